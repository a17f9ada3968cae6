#include "ExportPasses.h"

#include "Chapter.h"
#include "FrameMeter.h"
#include "Mastering.h"
#include "Mp3Reading.h"
#include "Resampling.h"
#include "SpeechEdges.h"
#include "Strip.h"
#include "ChapterReaders.h"
#include "TakeReading.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#if JUCE_LINUX
 #include <sys/resource.h>
 #include <sys/syscall.h>
 #include <unistd.h>
#endif

namespace lk
{

namespace
{
    constexpr int readBlock = 8192;

    /** floor() as the converter takes it for an output sample's input position. */
    juce::int64 floorOf (double x) noexcept
    {
        const auto i = (juce::int64) x;
        return (double) i > x ? i - 1 : i;
    }

    /** Float samples as juce::AudioFormatWriter::writeFromFloatArrays hands them to a
        fixed-point writer: full scale is the largest int, and beyond it clips. */
    void toFixedPoint (const float* source, int* dest, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
        {
            const double sample = source[i];

            if (sample <= -1.0)
                dest[i] = std::numeric_limits<int>::min();
            else if (sample >= 1.0)
                dest[i] = std::numeric_limits<int>::max();
            else
                dest[i] = juce::roundToInt (std::numeric_limits<int>::max() * sample);
        }
    }

    /** The samples a reader of a 24-bit WAV gives back for samples written to it as ints:
        the writer keeps their top 24 bits, the reader scales those back by the largest int. */
    void asWritten24Bit (const int* source, float* dest, int n) noexcept
    {
        constexpr auto scale = 1.0f / (float) 0x7fffffff;

        for (int i = 0; i < n; ++i)
            dest[i] = (float) (source[i] & ~0xff) * scale;
    }

    /** The mean square over the channels of sample i, as the ACX meter is fed it. */
    inline double meanSquareOf (const float* a, const float* b, int channels, int i) noexcept
    {
        const auto x0 = (double) a[i];

        if (channels > 1)
        {
            const auto x1 = (double) b[i];
            return (x0 * x0 + x1 * x1) / 2.0;
        }

        return x0 * x0;
    }

    /** How many of the whole blocks of blockLength samples from the start of n samples the
        ACX meter counts as sound: the mean square over the channels summed in order from
        each block's first sample, as the meter sums a block, at least 1e-12. Four blocks
        are summed side by side, each still in its own order. */
    juce::int64 soundBlocksOf (const juce::AudioBuffer<float>& audio, int channels, int n, int blockLength) noexcept
    {
        const auto* a = audio.getReadPointer (0);
        const auto* b = audio.getReadPointer (channels > 1 ? 1 : 0);
        const auto blocks = n / blockLength;
        juce::int64 count = 0;
        int block = 0;

        auto counted = [&] (double sum) { return sum / (double) blockLength >= 1e-12 ? 1 : 0; };

        for (; block + 4 <= blocks; block += 4)
        {
            double sums[4] {};
            const auto from = block * blockLength;

            for (int i = from; i < from + blockLength; ++i)
                for (int k = 0; k < 4; ++k)
                    sums[k] += meanSquareOf (a, b, channels, i + k * blockLength);

            for (auto sum : sums)
                count += counted (sum);
        }

        for (; block < blocks; ++block)
        {
            double sum = 0.0;

            for (int i = block * blockLength; i < (block + 1) * blockLength; ++i)
                sum += meanSquareOf (a, b, channels, i);

            count += counted (sum);
        }

        return count;
    }

    /** Measures the whole frames of n samples of the file from sample `start` (a frame's
        first) into the measure, as the file's reading measures them: the full band, then
        the band where speech is through a filter started afresh on the warmLength samples
        before them (none at the file's start) and run on frame by frame. */
    void measureChunkFrames (WrittenMeasure& measure, const juce::AudioBuffer<float>& audio, int n, juce::int64 start,
                             const float* const* warm, int warmLength, juce::AudioBuffer<float>& band)
    {
        const auto& shape = measure.shape;
        const auto frameLength = shape.frameLength;
        const auto channels = shape.channels;
        const auto first = start / frameLength;
        const auto frames = (int) std::min<juce::int64> (n / frameLength, shape.fileFrames - first);

        if (frames <= 0)
            return;

        auto& r = measure.readings;
        const auto at = [first] (int j) { return (size_t) (first + j); };

        for (int j = 0; j < frames; ++j)
        {
            const float* full[2] = { audio.getReadPointer (0, j * frameLength),
                                     audio.getReadPointer (channels - 1, j * frameLength) };
            measureFrame (full, channels, frameLength, r.rms[at (j)], r.peak[at (j)]);
        }

        const auto needed = std::max (warmLength, frames * frameLength);

        if (band.getNumChannels() != channels || band.getNumSamples() < needed)
            band.setSize (channels, needed, false, false, true);

        SpeechBandFilter filter (shape.rate);

        if (warmLength > 0)
        {
            for (int c = 0; c < channels; ++c)
                band.copyFrom (c, 0, warm[c], warmLength);

            filter.process (band.getArrayOfWritePointers(), channels, warmLength);
        }

        for (int c = 0; c < channels; ++c)
            band.copyFrom (c, 0, audio, c, 0, frames * frameLength);

        for (int j = 0; j < frames; ++j)
        {
            float* x[2] = { band.getWritePointer (0, j * frameLength), band.getWritePointer (channels - 1, j * frameLength) };
            filter.process (x, channels, frameLength);
            const float* measured[2] = { x[0], x[1] };
            measureFrame (measured, channels, frameLength, r.bandRms[at (j)], r.bandPeak[at (j)]);
            bandReadingOf (r.rms[at (j)], r.peak[at (j)], r.bandRms[at (j)], r.bandPeak[at (j)]);
        }
    }

    /** The frames' readings frameReadings() gives: in the band where speech is, over the
        full band, and over the band a listener hears. */
    struct FrameReadings
    {
        std::vector<float> rms, peak, fullRms, fullPeak, heardRms, heardPeak;
    };

    /** The RMS and peak of the frames of frameLength samples each from frame `first` up
        to sample `end` in the band where speech is, as the file's head and tail are
        measured, and over the full band and the band a listener hears: over both channels,
        or over the one the output folds them into. A last frame that `end` cuts short is
        measured over the samples it has. `first` begins a part of the pass (a multiple of
        SpeechBandFilter::framesPerPart), and the band's filter starts afresh on the
        warm-up before every part, this one's and each it reads on into. */
    void frameReadings (const Chapter& chapter, int channels, bool fold, int frameLength, double rate, juce::int64 first,
                        juce::int64 end, FrameReadings& into)
    {
        jassert (first % SpeechBandFilter::framesPerPart == 0); // a pass is cut only where a part begins

        auto& rms = into.rms;
        auto& peak = into.peak;
        auto& fullRms = into.fullRms;
        auto& fullPeak = into.fullPeak;
        const auto count = (size_t) std::max<juce::int64> (0, (end + frameLength - 1) / frameLength - first);
        rms.clear();
        peak.clear();
        rms.reserve (count);
        peak.reserve (count);

        const auto warmLength = SpeechBandFilter::warmUpSamples (rate);
        const auto partLength = (juce::int64) SpeechBandFilter::framesPerPart * frameLength;
        jassert (warmLength <= partLength); // a part's warm-up lies within the part before it

        juce::AudioBuffer<float> piece (channels, readBlock), full (channels, readBlock), heard (channels, readBlock);
        juce::AudioBuffer<float> warm (channels, warmLength); // the input before the next part, folded

        for (auto* readings : { &fullRms, &fullPeak, &into.heardRms, &into.heardPeak })
        {
            readings->clear();
            readings->reserve (count);
        }

        FrameMeter meter (frameLength, rms, peak), fullMeter (frameLength, fullRms, fullPeak),
            heardMeter (frameLength, into.heardRms, into.heardPeak);
        SpeechBandFilter band (rate);
        const auto measured = fold ? 1 : channels;

        // The input, folded, into piece, and kept in full as it was before any filter.
        auto readInput = [&] (juce::int64 pos, int n)
        {
            chapter.read (piece, n, pos);

            if (fold)
            {
                // (L + R) / 2, as the output's channel is made.
                piece.applyGain (0, 0, n, 0.5f);
                piece.addFrom (0, 0, piece, 1, 0, n, 0.5f);
            }

            for (int c = 0; c < measured; ++c)
                full.copyFrom (c, 0, piece, c, 0, n);
        };

        auto readFolded = [&] (juce::int64 pos, int n)
        {
            readInput (pos, n);
            band.process (piece.getArrayOfWritePointers(), heard.getArrayOfWritePointers(), measured, n);
        };

        // The filter started afresh on the n samples before a part, in the pieces a read of
        // them would take.
        auto startBandOn = [&] (const juce::AudioBuffer<float>& before, int n)
        {
            band.reset();

            for (int done = 0; done < n;)
            {
                const auto k = std::min (readBlock, n - done);

                for (int c = 0; c < measured; ++c)
                    piece.copyFrom (c, 0, before, c, done, k);

                band.process (piece.getArrayOfWritePointers(), heard.getArrayOfWritePointers(), measured, k);
                done += k;
            }
        };

        // This part's warm-up is read here; the parts it reads on into start on the input
        // just read before them.
        const auto start = first * frameLength;
        const auto warmFrom = std::max<juce::int64> (0, start - warmLength);

        for (auto pos = warmFrom; pos < start;)
        {
            const auto n = (int) std::min<juce::int64> (readBlock, start - pos);
            readInput (pos, n);

            for (int c = 0; c < measured; ++c)
                warm.copyFrom (c, (int) (pos - warmFrom), full, c, 0, n);

            pos += n;
        }

        startBandOn (warm, (int) (start - warmFrom));

        // Reads end where the next part's warm-up begins and where the part begins, so a
        // part read on into is read in the pieces of one read from its start.
        for (auto pos = start; pos < end;)
        {
            const auto nextPart = (pos / partLength + 1) * partLength;
            const auto nextWarm = nextPart - warmLength;
            const auto stop = std::min ({ end, pos + readBlock, pos < nextWarm ? nextWarm : nextPart });
            const auto n = (int) (stop - pos);
            readFolded (pos, n);
            meter.add (piece.getArrayOfReadPointers(), measured, n);
            fullMeter.add (full.getArrayOfReadPointers(), measured, n);
            heardMeter.add (heard.getArrayOfReadPointers(), measured, n);

            if (pos >= nextWarm)
                for (int c = 0; c < measured; ++c)
                    warm.copyFrom (c, (int) (pos - nextWarm), full, c, 0, n);

            pos = stop;

            if (pos == nextPart && pos < end)
                startBandOn (warm, warmLength);
        }

        meter.finish();
        fullMeter.finish();
        heardMeter.finish();

        for (size_t k = 0; k < rms.size(); ++k)
            bandReadingOf (fullRms[k], fullPeak[k], rms[k], peak[k]);
    }
}

SpeechSpan findSpeech (const ChapterReaders& readers, juce::int64 length, int channels, bool fold, double rate, bool gated)
{
    const auto frameRate = rate > 0.0 ? rate : 44100.0;
    const auto frameLength = speechFrameLength (frameRate);
    const auto wholeFrames = length / frameLength;

    // Too short to tell speech from room tone by, as the file's measurement is.
    if (wholeFrames <= 3 || wholeFrames > (juce::int64) std::numeric_limits<int>::max() / 2)
        return { 0, length, 0, length, {}, {}, {}, {}, {}, {} };

    // The threads share out the whole frames in runs of the band's parts, so that what
    // they read does not depend on how many there are; the last reads on to the chapter's
    // end, so a last frame cut short is measured too.
    const auto perPart = (juce::int64) SpeechBandFilter::framesPerPart;
    const auto bandParts = (wholeFrames + perPart - 1) / perPart;
    const auto parts = (int) std::min<juce::int64> (readers.size(), bandParts);
    std::vector<FrameReadings> ofPart ((size_t) parts);

    runParts (parts, [&] (int part)
    {
        const auto first = bandParts * part / parts * perPart;
        const auto end = part == parts - 1 ? length : bandParts * (part + 1) / parts * perPart * frameLength;
        frameReadings (readers[part], channels, fold && channels > 1, frameLength, frameRate, first, end,
                       ofPart[(size_t) part]);
    });

    auto joined = [&] (std::vector<float> FrameReadings::* readingsOf)
    {
        std::vector<float> all;
        all.reserve ((size_t) wholeFrames + 1);

        for (const auto& part : ofPart)
            all.insert (all.end(), (part.*readingsOf).begin(), (part.*readingsOf).end());

        return all;
    };

    const auto rms = joined (&FrameReadings::rms), peak = joined (&FrameReadings::peak);
    const auto fullRms = joined (&FrameReadings::fullRms), fullPeak = joined (&FrameReadings::fullPeak);
    const auto heardRms = joined (&FrameReadings::heardRms), heardPeak = joined (&FrameReadings::heardPeak);

    jassert (rms.size() == (size_t) wholeFrames || rms.size() == (size_t) wholeFrames + 1); // at most one frame cut short

    // The threshold comes from the whole frames; a last frame cut short is speech as the
    // others are, as a chapter may end on a word.
    const auto frames = (int) rms.size();
    const auto frameSeconds = (double) frameLength / frameRate;
    const auto speech = findSpeechFrames ({ rms, peak, frames, (int) wholeFrames, frames, frameSeconds, &fullRms, &fullPeak, gated });

    // The same stretches of room tone as a listener hears them, above 20 Hz: padding is
    // matched to them, and the rumble under that its stitched tone cannot hold.
    const SpeechFrameReadings heard { heardRms, heardPeak, frames, (int) wholeFrames, frames, frameSeconds, nullptr, nullptr };
    auto heardOver = [&] (const RoomLevels& band) { return band.found ? roomLevelsOf (heard, band.from, band.to) : RoomLevels(); };

    // Without speech there is no edge, but the chapter's own room tone is known.
    if (! speech.found())
        return { 0, length, 0, length, {}, {}, speech.room, {}, {}, heardOver (speech.room) };

    return { (juce::int64) speech.first * frameLength, std::min (length, (juce::int64) (speech.last + 1) * frameLength),
             (juce::int64) speech.keptFirst * frameLength, std::min (length, (juce::int64) (speech.keptLast + 1) * frameLength),
             speech.before, speech.after,
             speech.room, heardOver (speech.before), heardOver (speech.after), heardOver (speech.room) };
}

//==============================================================================
juce::int64 ExportAudio::headLength() const noexcept
{
    return head != nullptr ? head->getNumSamples() : 0;
}

juce::int64 ExportAudio::length() const noexcept
{
    return headLength() + chapterLength() + (tail != nullptr ? tail->getNumSamples() : 0);
}

void ExportAudio::render (const Chapter& chapter, juce::int64 from, int n, juce::AudioBuffer<float>& out,
                          juce::AudioBuffer<float>& scratch) const
{
    jassert (out.getNumChannels() == outChannels && out.getNumSamples() >= n); // the caller sizes the buffer

    const auto to = from + n;
    const auto headEnd = headLength();
    const auto chapterEnd = headEnd + chapterLength();

    // Silence where the stream is not; the chapter's own read clears what it covers.
    const auto chapterFrom = juce::jlimit<juce::int64> (from, to, std::max (from, headEnd));
    const auto chapterTo = juce::jlimit<juce::int64> (chapterFrom, to, std::min (to, chapterEnd));

    for (int c = 0; c < outChannels; ++c)
    {
        auto* x = out.getWritePointer (c);
        juce::FloatVectorOperations::clear (x, (int) (chapterFrom - from));
        juce::FloatVectorOperations::clear (x + (chapterTo - from), (int) (to - chapterTo));
    }

    auto copyPadding = [&] (const juce::AudioBuffer<float>* padding, juce::int64 start, juce::int64 end)
    {
        const auto a = std::max (from, start), b = std::min (to, end);

        if (padding == nullptr || a >= b)
            return;

        for (int c = 0; c < outChannels; ++c)
            juce::FloatVectorOperations::copy (out.getWritePointer (c, (int) (a - from)),
                                               padding->getReadPointer (c, (int) (a - start)), (int) (b - a));
    };

    copyPadding (head, 0, headEnd);

    const auto a = std::max (from, headEnd), b = std::min (to, chapterEnd);

    if (a < b)
    {
        const auto m = (int) (b - a);
        const auto at = (int) (a - from);

        if (chapterChannels == 2 && outChannels == 1)
        {
            if (scratch.getNumChannels() != chapterChannels || scratch.getNumSamples() < m)
                scratch.setSize (chapterChannels, m, false, false, true);

            chapter.read (scratch, m, cutStart + (a - headEnd));
            out.copyFrom (0, at, scratch.getReadPointer (0), m, 0.5f);
            out.addFrom (0, at, scratch, 1, 0, m, 0.5f);
        }
        else
        {
            // The same channels: the chapter renders straight into the output.
            jassert (outChannels == chapterChannels); // only a fold changes the channel count
            float* channels[2] = { out.getWritePointer (0, at), out.getWritePointer (outChannels - 1, at) };
            juce::AudioBuffer<float> view (channels, outChannels, m);
            chapter.read (view, m, cutStart + (a - headEnd));
        }
    }

    copyPadding (tail, chapterEnd, length());
}

//==============================================================================
/** The chunks in flight between the threads: each slot holds one chunk from the
    time a maker takes it until the meter and the writer are both done with it.

    One lock guards every slot's flags, but each slot has a condition of its own, and a
    thread waits only on the slot whose flags it reads: a flag set wakes the few threads
    that wait on that chunk, not every maker. Woken all at once for every chunk, the
    makers held the lock against the writer for longer than it took to write. */
struct ExportWritePass::Shared
{
    struct Slot
    {
        juce::AudioBuffer<float> audio;
        std::vector<int> ints[2];   // the chunk as a fixed-point writer takes it
        juce::int64 chunk = -1;
        bool made = false, metered = false, written = false;
        bool shaped = false;    // audio holds the samples as the file holds them
        bool followed = false;  // the next chunk's measure has taken the samples it starts from
        juce::String unread;    // the sentence of a read that failed while the chunk was made
        std::condition_variable changed;    // a flag of this slot was set, or the pass stopped
    };

    Shared (int numSlots, int channels, bool fixedPoint, int chunkLength)
        : slots ((size_t) numSlots)
    {
        for (auto& slot : slots)
        {
            slot.audio.setSize (channels, chunkLength);

            if (fixedPoint)
                for (int c = 0; c < channels; ++c)
                    slot.ints[c].resize ((size_t) chunkLength);
        }
    }

    Slot& slotFor (juce::int64 chunk) noexcept      { return slots[(size_t) (chunk % (juce::int64) slots.size())]; }

    /** Waits, under the lock, until ready() (which reads only the flags of slot) or the
        pass stops; false when it stopped. */
    template <typename Ready>
    bool waitFor (Slot& slot, Ready ready)
    {
        std::unique_lock<std::mutex> hold (mutex);
        slot.changed.wait (hold, [&] { return stopping || ready(); });
        return ! stopping;
    }

    /** Waits until every thread has started, or the pass stops; false when it stopped. */
    bool waitUntilOpen()
    {
        std::unique_lock<std::mutex> hold (mutex);
        opened.wait (hold, [&] { return stopping || open; });
        return ! stopping;
    }

    /** Sets a flag of a slot under the lock and wakes the threads waiting on that slot. */
    void mark (bool Slot::* flag, Slot& slot)
    {
        {
            const std::lock_guard<std::mutex> hold (mutex);
            slot.*flag = true;
        }

        slot.changed.notify_all();
    }

    /** Whether chunk index's audio is as the file holds it, without waiting. */
    bool isShaped (juce::int64 index)
    {
        auto& slot = slotFor (index);
        const std::lock_guard<std::mutex> hold (mutex);
        return slot.chunk == index && slot.shaped;
    }

    void openToAll()
    {
        setUnderLock (open);
    }

    void stop()
    {
        setUnderLock (stopping);
    }

    std::mutex mutex;
    std::vector<Slot> slots;
    std::atomic<juce::int64> nextRow { 0 };     // of chunksInARow chunks, the next to be taken
    bool stopping = false;
    bool open = false;  // every thread has started

private:
    /** Sets a flag every thread waits on, under the lock, and wakes them all. */
    void setUnderLock (bool& flag)
    {
        {
            const std::lock_guard<std::mutex> hold (mutex);
            flag = true;
        }

        opened.notify_all();

        for (auto& slot : slots)
            slot.changed.notify_all();
    }

    std::condition_variable opened;
};

ExportWritePass::ExportWritePass (const ChapterReaders& chapterReaders, const ExportAudio& exportAudio,
                                  const Resampler& resampler)
    : readers (chapterReaders), audio (exportAudio), converter (resampler)
{
    const auto input = audio.length();

    if (converter.isPassThrough())
    {
        total = input;
    }
    else
    {
        // The stream ends where the filter no longer reaches the input.
        const auto reachesInput = [&] (juce::int64 o) { return floorOf ((double) o * converter.ratio) - converter.half < input; };
        auto o = std::max<juce::int64> (0, (juce::int64) std::ceil ((double) (input + converter.half) / converter.ratio));

        while (o > 0 && ! reachesInput (o - 1))
            --o;

        while (reachesInput (o))
            ++o;

        total = o;
    }

    chunksFor (nullptr);
}

void ExportWritePass::chunksFor (const WrittenMeasure* measure) noexcept
{
    // A measure's frames and blocks never straddle two chunks, so each chunk is measured
    // whole by the thread that made it.
    const auto block = measure != nullptr ? std::max (1, measure->blockLength) : 1;
    chunk = block > 1 ? std::max (1, (chunkSize + block / 2) / block) * block : chunkSize;
    numChunks = (total + chunk - 1) / chunk;
}

int ExportWritePass::chunkLength (juce::int64 index) const noexcept
{
    return (int) std::min<juce::int64> (chunk, total - chunkStart (index));
}

//==============================================================================
bool WrittenMeasure::measurable() const noexcept
{
    return shape.frames > 3 && shape.frames == shape.fileFrames && shape.frameLength > 0 && blockLength > 0
        && blockLength % shape.frameLength == 0;
}

double ExportWritePass::chapterFractionAt (juce::int64 end) const noexcept
{
    const auto consumed = converter.isPassThrough() ? end : floorOf ((double) end * converter.ratio);
    const auto done = juce::jlimit<juce::int64> (0, audio.chapterLength(), consumed - audio.headLength());
    return (double) done / (double) std::max<juce::int64> (1, audio.chapterLength());
}

void ExportWritePass::makeChunk (const Chapter& chapter, juce::int64 index, juce::AudioBuffer<float>& out,
                                 juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& scratch) const
{
    const auto start = chunkStart (index);
    const auto n = chunkLength (index);

    if (converter.isPassThrough())
    {
        audio.render (chapter, start, n, out, scratch);
        return;
    }

    // Every input sample the chunk's filter taps reach, with a little to spare.
    const auto first = floorOf ((double) start * converter.ratio) + 1 - converter.half - 2;
    const auto last = floorOf ((double) (start + n - 1) * converter.ratio) + 1 - converter.half + converter.stride + 2;
    const auto needed = (int) (last - first);

    if (input.getNumChannels() != audio.outChannels || input.getNumSamples() < needed)
        input.setSize (audio.outChannels, needed, false, false, true);

    audio.render (chapter, first, needed, input, scratch);
    converter.process (input, first, start, n, out, 0);
}

juce::String ExportWritePass::makeChunkSayingFailure (const Chapter& chapter, juce::int64 index, juce::AudioBuffer<float>& out,
                                                    juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& scratch) const
{
    const auto failedBefore = chapter.failedReadCount();
    makeChunk (chapter, index, out, input, scratch);

    // Kept with the chunk: the sentence names where this chunk's read failed, which a
    // later read through the same reader would overwrite.
    return chapter.failedReadCount() != failedBefore ? chapter.latestReadFailure() : juce::String();
}

juce::String ExportWritePass::failureAfterChunk (const juce::String& unreadInChunk) const
{
    if (const auto failure = readers.failure(); failure.kind == ReadFailure::Kind::changed)
        return failure.reason;

    return unreadInChunk;
}

juce::String ExportWritePass::failureAfterLastChunk() const
{
    return readers.readFailure();
}

bool ExportWritePass::runAlone (juce::AudioFormatWriter& writer, strip::AcxMonitor* monitor, WrittenMeasure* measure,
                                const std::function<bool (double)>& progress, juce::String& error)
{
    juce::AudioBuffer<float> chunkAudio (audio.outChannels, chunk), input, scratch, band, warm;
    std::vector<int> ints[2];
    const auto fixedPoint = measure != nullptr && ! writer.isFloatingPoint();
    const auto warmLength = measure != nullptr ? SpeechBandFilter::warmUpSamples (measure->shape.rate) : 0;

    if (fixedPoint)
        for (int c = 0; c < audio.outChannels; ++c)
            ints[c].resize ((size_t) chunk);

    for (juce::int64 index = 0; index < numChunks; ++index)
    {
        const auto n = chunkLength (index);
        const auto unread = makeChunkSayingFailure (readers[0], index, chunkAudio, input, scratch);

        if (monitor != nullptr)
            feedMonitor (*monitor, chunkAudio, audio.outChannels, n);

        auto written = true;

        if (measure != nullptr)
        {
            measure->soundBlocks += soundBlocksOf (chunkAudio, audio.outChannels, n, measure->blockLength);

            if (fixedPoint)
                for (int c = 0; c < audio.outChannels; ++c)
                    toFixedPoint (chunkAudio.getReadPointer (c), ints[c].data(), n);

            const int* intChannels[3] = { ints[0].data(), audio.outChannels > 1 ? ints[1].data() : nullptr, nullptr };
            written = fixedPoint ? writer.write (intChannels, n)
                                 : writer.writeFromFloatArrays (chunkAudio.getArrayOfReadPointers(), audio.outChannels, n);

            if (fixedPoint)
                for (int c = 0; c < audio.outChannels; ++c)
                    asWritten24Bit (ints[c].data(), chunkAudio.getWritePointer (c), n);

            measureChunkFrames (*measure, chunkAudio, n, chunkStart (index), warm.getArrayOfReadPointers(),
                                index > 0 ? warmLength : 0, band);

            // The samples the next chunk's band filter starts from (only a last chunk is shorter).
            if (n >= warmLength)
            {
                warm.setSize (audio.outChannels, warmLength, false, false, true);

                for (int c = 0; c < audio.outChannels; ++c)
                    warm.copyFrom (c, 0, chunkAudio, c, n - warmLength, warmLength);
            }
        }
        else
        {
            written = writer.writeFromFloatArrays (chunkAudio.getArrayOfReadPointers(), audio.outChannels, n);
        }

        if (! written)
        {
            error = diskStopped;
            return false;
        }

        if (const auto failure = failureAfterChunk (unread); failure.isNotEmpty())
        {
            error = failure;
            return false;
        }

        if (progress != nullptr && ! progress (chapterFractionAt (chunkStart (index) + n)))
        {
            error = "Stopped.";
            return false;
        }
    }

    error = failureAfterLastChunk();
    return error.isEmpty();
}

bool ExportWritePass::run (juce::AudioFormatWriter& writer, strip::AcxMonitor* monitor, WrittenMeasure* measure,
                           const std::function<bool (double)>& progress, juce::String& error)
{
    jassert (measure == nullptr || measure->measurable()); // every frame held, whole frames to a block
    chunksFor (measure);

    if (measure != nullptr)
        for (auto* v : { &measure->readings.rms, &measure->readings.peak, &measure->readings.bandRms, &measure->readings.bandPeak })
            v->assign ((size_t) measure->shape.frames, 0.0f);

    const auto makers = readers.size();

    // A fixed-point writer is handed samples already converted by the makers, so the
    // one thread that writes only packs and writes them.
    const auto fixedPoint = ! writer.isFloatingPoint();
    // Slots enough for every maker to have a row in hand while the writer goes through
    // the row before theirs.
    Shared shared (chunksInARow * (makers + 1) + 2, audio.outChannels, fixedPoint, chunk);
    const auto warmLength = measure != nullptr ? SpeechBandFilter::warmUpSamples (measure->shape.rate) : 0;
    jassert (warmLength <= chunk); // the samples a chunk's band filter starts from are the chunk before's

    // A chunk's frames are measured from the end of the chunk before, which stays in its
    // slot until this chunk has followed it. True once the chunk counts as made.
    auto measureAfterTheOneBefore = [&] (juce::int64 index, Shared::Slot& slot, juce::AudioBuffer<float>& band)
    {
        Shared::Slot* before = nullptr;

        if (index > 0)
        {
            before = &shared.slotFor (index - 1);

            if (! shared.waitFor (*before, [&] { return before->chunk == index - 1 && before->shaped; }))
                return false;
        }

        const float* warm[2] = {};

        if (before != nullptr)
            for (int c = 0; c < audio.outChannels; ++c)
                warm[c] = before->audio.getReadPointer (c, chunk - warmLength);

        measureChunkFrames (*measure, slot.audio, chunkLength (index), chunkStart (index), warm,
                            before != nullptr ? warmLength : 0, band);

        if (before != nullptr)
            shared.mark (&Shared::Slot::followed, *before);

        shared.mark (&Shared::Slot::made, slot);
        return true;
    };

    auto make = [&] (int maker)
    {
        juce::AudioBuffer<float> input, scratch, band;

        if (! shared.waitUntilOpen())
            return;

        for (;;)
        {
            const auto first = shared.nextRow++ * chunksInARow;

            if (first >= numChunks)
                return;

            const auto end = std::min (numChunks, first + chunksInARow);

            // The row's first chunk is measured from the end of the row before, another
            // maker's: where that is not shaped yet, as soon as it is between this row's
            // chunks, and at the latest once the rest of this row is made.
            Shared::Slot* firstWaiting = nullptr;

            auto measureFirstOnceReady = [&] (bool wait)
            {
                if (firstWaiting == nullptr || ! (wait || shared.isShaped (first - 1)))
                    return true;

                const auto measured = measureAfterTheOneBefore (first, *firstWaiting, band);
                firstWaiting = nullptr;
                return measured;
            };

            for (auto index = first; index < end; ++index)
            {
                auto& slot = shared.slotFor (index);
                const auto previous = index - (juce::int64) shared.slots.size();

                if (! shared.waitFor (slot, [&] { return previous < 0 ? slot.chunk < 0
                                                                      : slot.chunk == previous && (slot.metered || monitor == nullptr)
                                                                            && slot.written && (slot.followed || measure == nullptr); }))
                    return;

                {
                    const std::lock_guard<std::mutex> hold (shared.mutex);
                    slot.chunk = index;
                    slot.made = slot.metered = slot.written = slot.shaped = slot.followed = false;
                }

                slot.unread = makeChunkSayingFailure (readers[maker], index, slot.audio, input, scratch);
                const auto n = chunkLength (index);

                if (measure != nullptr)
                    measure->soundBlocks += soundBlocksOf (slot.audio, audio.outChannels, n, measure->blockLength);

                if (fixedPoint)
                    for (int c = 0; c < audio.outChannels; ++c)
                        toFixedPoint (slot.audio.getReadPointer (c), slot.ints[c].data(), n);

                if (measure == nullptr)
                {
                    shared.mark (&Shared::Slot::made, slot);
                    continue;
                }

                // From here on the chunk's audio is what the file holds.
                if (fixedPoint)
                    for (int c = 0; c < audio.outChannels; ++c)
                        asWritten24Bit (slot.ints[c].data(), slot.audio.getWritePointer (c), n);

                shared.mark (&Shared::Slot::shaped, slot);

                if (index == first && index > 0 && ! shared.isShaped (index - 1))
                    firstWaiting = &slot;
                else if (! measureAfterTheOneBefore (index, slot, band) || ! measureFirstOnceReady (false))
                    return;
            }

            if (! measureFirstOnceReady (true))
                return;
        }
    };

    auto meter = [&]
    {
        if (! shared.waitUntilOpen())
            return;

        for (juce::int64 index = 0; index < numChunks; ++index)
        {
            auto& slot = shared.slotFor (index);

            if (! shared.waitFor (slot, [&] { return slot.chunk == index && slot.made; }))
                return;

            feedMonitor (*monitor, slot.audio, audio.outChannels, chunkLength (index));
            shared.mark (&Shared::Slot::metered, slot);
        }
    };

    // Every helper starts, or none runs: a pass half on threads could not be finished.
    std::vector<std::thread> helpers;

    try
    {
        if (monitor != nullptr)
            helpers.emplace_back (meter);

        for (int maker = 0; maker < makers; ++maker)
            helpers.emplace_back (make, maker);
    }
    catch (const std::system_error&)
    {
        shared.stop();

        for (auto& helper : helpers)
            helper.join();

        if (measure != nullptr)
            measure->soundBlocks = 0;

        return runAlone (writer, monitor, measure, progress, error);
    }

    shared.openToAll();

    bool ok = true;

    for (juce::int64 index = 0; index < numChunks && ok; ++index)
    {
        auto& slot = shared.slotFor (index);

        if (! shared.waitFor (slot, [&] { return slot.chunk == index && slot.made; }))
            break;

        const auto n = chunkLength (index);

        const int* ints[3] = { slot.ints[0].data(), audio.outChannels > 1 ? slot.ints[1].data() : nullptr, nullptr };
        const auto written = fixedPoint ? writer.write (ints, n)
                                        : writer.writeFromFloatArrays (slot.audio.getArrayOfReadPointers(), audio.outChannels, n);

        if (! written)
        {
            error = diskStopped;
            ok = false;
            break;
        }

        // A chunk a take could not be read into is not the chapter: the file must not
        // count as exported. Each chunk's own failure is said in the chapter's order, so
        // the place named is the first, whichever thread met its failure first.
        const auto failure = failureAfterChunk (slot.unread);
        shared.mark (&Shared::Slot::written, slot);

        if (failure.isNotEmpty())
        {
            error = failure;
            ok = false;
            break;
        }

        if (progress != nullptr && ! progress (chapterFractionAt (chunkStart (index) + n)))
        {
            error = "Stopped.";
            ok = false;
        }
    }

    // The meter finishes the last chunk before the pass counts as done.
    if (ok && monitor != nullptr)
        helpers.front().join();

    if (ok)
    {
        error = failureAfterLastChunk();
        ok = error.isEmpty();
    }

    shared.stop();

    for (auto& helper : helpers)
        if (helper.joinable())
            helper.join();

    return ok;
}

//==============================================================================
/** The reading side of WrittenBytes. */
class WrittenBytes::Reader : public juce::InputStream
{
public:
    explicit Reader (WrittenBytes& source) : owner (source) {}

    juce::int64 getTotalLength() override           { return -1; } // not known until the writing ends
    juce::int64 getPosition() override              { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        const std::lock_guard<std::mutex> hold (owner.mutex);
        jassert (newPosition >= owner.dropped); // the decoder only steps back a little
        position = std::max (owner.dropped, newPosition);
        return newPosition >= owner.dropped;
    }

    bool isExhausted() override
    {
        std::unique_lock<std::mutex> hold (owner.mutex);
        owner.arrived.wait (hold, [&] { return owner.finished || owner.visibleEnd() > position; });
        return position >= owner.visibleEnd();
    }

    int read (void* destBuffer, int maxBytesToRead) override
    {
        std::unique_lock<std::mutex> hold (owner.mutex);
        owner.arrived.wait (hold, [&] { return owner.finished || owner.visibleEnd() >= position + maxBytesToRead; });

        const auto n = (int) juce::jlimit<juce::int64> (0, maxBytesToRead, owner.visibleEnd() - position);

        if (n > 0)
            std::memcpy (destBuffer, owner.bytes.data() + (position - owner.dropped), (size_t) n);

        position += n;
        owner.forgetBefore (position);
        return n;
    }

private:
    WrittenBytes& owner;
    juce::int64 position = 0;
};

namespace
{
    /** Where a frame's tag name sits, counted from the frame's first byte, as the
        decoder looks for it: after the header and the side information. */
    int tagNameOffset (const char* frame) noexcept
    {
        const auto mpeg1 = ((frame[1] >> 3) & 1) != 0;
        const auto mono = ((frame[3] >> 6) & 3) == 3;
        return mpeg1 ? (mono ? 21 : 36) : (mono ? 13 : 21);
    }

    bool isFrameSync (const char* frame) noexcept
    {
        return (unsigned char) frame[0] == 0xff && ((unsigned char) frame[1] & 0xe0) == 0xe0;
    }

    bool isTagName (const char* at) noexcept
    {
        return std::memcmp (at, "Info", 4) == 0 || std::memcmp (at, "Xing", 4) == 0;
    }

    constexpr juce::int64 patchedLength = 36 + 12;
}

juce::int64 WrittenBytes::visibleEnd() const noexcept
{
    // The first frame is shown only once it is whole enough to carry its tag name.
    const auto end = dropped + (juce::int64) bytes.size();
    return finished || end >= patchedLength ? end : 0;
}

void WrittenBytes::forgetBefore (juce::int64 position)
{
    // The decoder steps back by less than its own 8 KiB buffer; a megabyte is plenty.
    constexpr juce::int64 keep = 1 << 20;

    if (position - dropped > 2 * keep)
    {
        const auto drop = (size_t) (position - keep - dropped);
        bytes.erase (bytes.begin(), bytes.begin() + (std::ptrdiff_t) drop);
        dropped += (juce::int64) drop;
    }
}

void WrittenBytes::nameFirstFrameAsTag()
{
    // LAME writes an empty frame where its tag goes and fills it in at the end; the
    // decoder passes over a tag but would play an empty frame. Naming it a tag here
    // (with a frame count, as a tag has) makes the bytes decode as the file will.
    auto* frame = bytes.data();

    if (! isFrameSync (frame))
        return;

    auto* name = frame + tagNameOffset (frame);

    if (isTagName (name))
        return;

    const unsigned char fields[] = { 'I', 'n', 'f', 'o', 0, 0, 0, 1, 0x40, 0, 0, 0 };
    std::memcpy (name, fields, sizeof (fields));
}

void WrittenBytes::append (const void* data, size_t size)
{
    {
        const std::lock_guard<std::mutex> hold (mutex);
        const auto before = dropped + (juce::int64) bytes.size();
        bytes.insert (bytes.end(), static_cast<const char*> (data), static_cast<const char*> (data) + size);

        if (before < patchedLength && before + (juce::int64) size >= patchedLength)
            nameFirstFrameAsTag();
    }

    arrived.notify_all();
}

void WrittenBytes::finish()
{
    {
        const std::lock_guard<std::mutex> hold (mutex);
        finished = true;
    }

    arrived.notify_all();
}

std::unique_ptr<juce::InputStream> WrittenBytes::createReader()
{
    return std::make_unique<Reader> (*this);
}

//==============================================================================
CopyingOutputStream::CopyingOutputStream (juce::OutputStream* fileStream, WrittenBytes& bytes)
    : target (fileStream), copy (bytes), position (fileStream->getPosition()), end (position)
{
}

bool CopyingOutputStream::setPosition (juce::int64 newPosition)
{
    if (! target->setPosition (newPosition))
        return false;

    position = newPosition;
    return true;
}

bool CopyingOutputStream::write (const void* data, size_t size)
{
    const auto ok = target->write (data, size);
    jassert (position <= end); // bytes are only ever written over, or after the end

    const auto from = std::max (position, end);
    const auto to = position + (juce::int64) size;

    if (to > from)
        copy.append (static_cast<const char*> (data) + (from - position), (size_t) (to - from));

    position = to;
    end = std::max (end, position);
    return ok;
}

//==============================================================================
Mp3HeadAndTail::Mp3HeadAndTail (WrittenBytes& written, juce::int64 samplesBeforeTheAudio)
    : bytes (written), skip (std::max<juce::int64> (0, samplesBeforeTheAudio))
{
    try
    {
        worker = std::thread ([this] { decode(); });
    }
    catch (const std::system_error&)
    {
        // The finished file is measured instead.
    }
}

Mp3HeadAndTail::~Mp3HeadAndTail()
{
    limit.store (0);
    bytes.finish();

    if (worker.joinable())
        worker.join();
}

void Mp3HeadAndTail::decode()
{
   #if JUCE_LINUX
    // The decoder has the whole encode to keep up in, and the encoder is what the
    // export waits for: on a busy machine the encoder goes first.
    ::setpriority (PRIO_PROCESS, (id_t) ::syscall (SYS_gettid), 10);
   #endif

    // The reader the finished file is measured with: the readings must be the ones it gives.
    Mp3AudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (bytes.createReader().release(), true));

    if (reader == nullptr)
        return;

    // Only the rate, channels and frame length count here: the file's length is known once it is finished.
    shape = headAndTailFramesFor (*reader);

    // Every frame up to the end of the written bytes; a frame the bytes end inside is not a whole one.
    // From where a player begins to play the file.
    HeadAndTailFrameReader frames (*reader, shape, skip);

    for (juce::int64 k = 0; k < limit.load(); ++k)
    {
        float frameRms = 0.0f, framePeak = 0.0f, bandRms = 0.0f, bandPeak = 0.0f;

        if (! frames.measureNext (frameRms, framePeak, bandRms, bandPeak))
            break;

        readings.add (frameRms, framePeak, bandRms, bandPeak);
    }

    decoded = true;
}

void Mp3HeadAndTail::measure (const juce::File& file, AcxResult& result)
{
    bytes.finish();
    juce::int64 skipped = 0;
    auto reader = openAsPlayed (file, &skipped);

    if (reader == nullptr || reader->lengthInSamples <= 0)
        return;

    const auto frames = headAndTailFramesFor (*reader);
    reader.reset();

    if (frames.frames <= 3)
        return;

    limit.store (frames.fileFrames);

    if (worker.joinable())
        worker.join();

    const auto same = decoded && skipped == skip && shape.rate == frames.rate && shape.channels == frames.channels
                   && shape.frameLength == frames.frameLength && readings.arrangeFor (frames);

    if (same)
    {
        const auto held = readings.held();
        fileLevelsFromFrames (held, frames, result);
        headAndTailFromFrames (held, frames, result);
    }
    else
    {
        measureWrittenFile (file, result);
    }
}

} // namespace lk
