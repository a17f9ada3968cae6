#include "Mastering.h"

#include "AudioFormats.h"
#include "Chapter.h"
#include "ChapterReaders.h"
#include "EngineInput.h"
#include "FileWriting.h"
#include "FrameMeter.h"
#include "Mp3Frames.h"
#include "Peaks.h"
#include "RoomTone.h"
#include "SpeechEdges.h"
#include "Strip.h"
#include "TakeReading.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cmath>
#include <complex>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

namespace lk
{

//==============================================================================
// Low roll-off filter

void RollOff::prepare (double sampleRate, int numChannels)
{
    rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    channels = juce::jlimit (1, 2, numChannels);
    computeCoefficients();

    for (auto& channelState : state)
        for (auto& s : channelState)
            s = 0.0;
}

void RollOff::setCutoff (double newHz)
{
    const auto clamped = juce::jlimit (20.0, 200.0, newHz);

    if (std::abs (clamped - hz) >= 1e-9)
    {
        hz = clamped;
        computeCoefficients();
    }
}

void RollOff::computeCoefficients() noexcept
{
    // A Butterworth (Q = 1/sqrt 2) section, as the engine's own high-pass works it out.
    strip::Biquad section;
    section.setHighPass (2.0 * juce::MathConstants<double>::pi * hz / rate, std::sqrt (2.0));
    b0 = section.b0;
    b1 = section.b1;
    b2 = section.b2;
    a1 = section.a1;
    a2 = section.a2;
}

void RollOff::process (float* const* channelData, int numChannels, int numSamples) noexcept
{
    if (channelData == nullptr)
        return;

    const auto sections = slope == Steep ? 2 : 1;

    // A state this small is set to exactly 0, so the filter settles to true silence
    // instead of running on in denormals.
    auto settle = [] (double v) { return std::abs (v) <= 1e-25 ? 0.0 : v; };

    for (int ch = 0; ch < juce::jmin (channels, numChannels); ++ch)
    {
        auto* samples = channelData[ch];
        if (samples == nullptr)
            continue;

        auto* z = state[ch];

        for (int i = 0; i < numSamples; ++i)
        {
            auto x = (double) samples[i];

            for (int s = 0; s < sections; ++s)
            {
                auto& z1 = z[2 * s];
                auto& z2 = z[2 * s + 1];
                const auto y = b0 * x + z1;
                z1 = settle (b1 * x - a1 * y + z2);
                z2 = settle (b2 * x - a2 * y);
                x = y;
            }

            samples[i] = (float) x;
        }
    }
}

//==============================================================================
// Sibilance finder

namespace
{
    struct SibilantFrame
    {
        double share = 0.0;
        double level = 0.0;
        std::vector<float> spectrum;
    };
}

double findSibilantHz (juce::int64 length, double rate, int channels, const SibilanceReader& read)
{
    constexpr int frameSize = 2048;
    constexpr int bins = 1025;

    if (rate < 8000.0 || length < 16384 || read == nullptr)
        return 0.0;

    const auto hops = (length - frameSize) / 1024;
    const auto budget = std::max<juce::int64> (1, (juce::int64) (60.0 * rate / 1024.0));
    const auto step = std::max<juce::int64> (1, hops / budget);

    const auto first = (int) std::floor (6144000.0 / rate);
    const auto last = std::min (1024, (int) std::ceil (22528000.0 / rate));

    if (! (first + 4 < last))
        return 0.0;

    std::vector<double> window (frameSize);
    for (int i = 0; i < frameSize; ++i)
        window[(size_t) i] = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / 2047.0);

    const auto numChannels = juce::jlimit (1, 2, channels);
    juce::AudioBuffer<float> block (numChannels, frameSize);
    std::vector<std::complex<double>> data (frameSize);
    strip::FFT fft;
    fft.init (frameSize);

    std::vector<SibilantFrame> frames;

    for (juce::int64 h = 0; h < hops; h += step)
    {
        block.clear();
        read (h * 1024, block);

        for (int i = 0; i < frameSize; ++i)
        {
            auto sum = (double) block.getSample (0, i);
            if (numChannels > 1)
                sum += (double) block.getSample (1, i);
            data[(size_t) i] = { sum / numChannels * window[(size_t) i], 0.0 };
        }

        fft.run (data.data(), false);

        SibilantFrame frame;
        frame.spectrum.resize (bins);
        auto total = 0.0, band = 0.0;

        for (int k = 0; k < bins; ++k)
        {
            const auto re = data[(size_t) k].real(), im = data[(size_t) k].imag();
            const auto p = (std::isinf (re) || std::isinf (im)) ? std::numeric_limits<double>::infinity()
                                                                 : re * re + im * im;
            frame.spectrum[(size_t) k] = (float) p;
            total += p;
            if (k >= first && k <= last)
                band += p;
        }

        if (total > 1e-18)
        {
            frame.share = band / total;
            frame.level = 10.0 * std::log10 (total / 1025.0 + 1e-20);
            frames.push_back (std::move (frame));
        }
    }

    if (frames.size() < 40)
        return 0.0;

    // The louder two thirds: the pauses drop out.
    std::vector<double> levels;
    for (auto& f : frames)
        levels.push_back (f.level);
    std::sort (levels.begin(), levels.end());
    const auto loudFrom = levels[levels.size() / 3];

    std::vector<const SibilantFrame*> loud;
    for (auto& f : frames)
        if (f.level >= loudFrom)
            loud.push_back (&f);

    if (loud.size() < 24)
        return 0.0;

    std::stable_sort (loud.begin(), loud.end(),
                      [] (const SibilantFrame* a, const SibilantFrame* b) { return a->share > b->share; });

    const auto count = loud.size();
    const auto sibilantCount = std::max<size_t> (8, count / 12);
    const auto plainCount = count / 2;

    std::vector<double> a (bins, 0.0), b (bins, 0.0);
    for (size_t i = 0; i < sibilantCount; ++i)
        for (int k = 0; k < bins; ++k)
            a[(size_t) k] += loud[i]->spectrum[(size_t) k];
    for (size_t i = count - plainCount; i < count; ++i)
        for (int k = 0; k < bins; ++k)
            b[(size_t) k] += loud[i]->spectrum[(size_t) k];

    auto sumA = 0.0, sumB = 0.0;
    for (int k = 0; k < bins; ++k)
    {
        sumA += a[(size_t) k];
        sumB += b[(size_t) k];
    }

    if (! (sumA > 0.0) || ! (sumB > 0.0))
        return 0.0;

    // Where, in proportion to their whole spectra, the sibilant frames carry more power.
    std::vector<double> excess (bins, 0.0), smooth (bins, 0.0);
    for (int k = first; k <= last; ++k)
        excess[(size_t) k] = std::max (0.0, a[(size_t) k] / sumA - b[(size_t) k] / sumB);

    auto total = 0.0;
    for (int bin = first; bin <= last; ++bin)
    {
        const auto from = std::max (first, bin - 2), to = std::min (last, bin + 2);
        auto s = 0.0;
        for (int k = from; k <= to; ++k)
            s += excess[(size_t) k];
        smooth[(size_t) bin] = s / (to - from + 1);
        total += smooth[(size_t) bin];
    }

    if (! (total >= 0.01))
        return 0.0;

    auto answer = first;
    auto running = 0.0;
    for (int bin = first; bin <= last; ++bin)
    {
        running += smooth[(size_t) bin];
        if (running >= 0.1 * total)
        {
            answer = bin;
            break;
        }
    }

    return juce::jlimit (3000.0, 10000.0, rate * answer / 2048.0);
}

double findSibilantHz (const juce::AudioBuffer<float>& audio, double rate)
{
    const auto length = (juce::int64) audio.getNumSamples();
    const auto channels = juce::jlimit (1, 2, audio.getNumChannels());

    if (audio.getNumChannels() == 0)
        return 0.0;

    return findSibilantHz (length, rate, channels, [&audio, length, channels] (juce::int64 start, juce::AudioBuffer<float>& block)
    {
        const auto count = (int) juce::jmin ((juce::int64) block.getNumSamples(), length - start);
        if (count <= 0)
            return;

        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            block.copyFrom (ch, 0, audio, juce::jmin (ch, channels - 1), (int) start, count);
    });
}

double findSibilantHz (const Chapter& chapter)
{
    return findSibilantHz (chapter.length(), chapter.rate, juce::jlimit (1, 2, (int) chapter.channels),
                           [&chapter] (juce::int64 start, juce::AudioBuffer<float>& block)
                           {
                               chapter.read (block, block.getNumSamples(), start);
                           });
}

//==============================================================================
// Measurement

AcxResult acxResultFrom (const strip::AcxMonitor& monitor)
{
    AcxResult r;
    r.rms = monitor.rmsDb();
    r.peak = monitor.peakDb();
    r.floor = monitor.floorDb();
    r.seconds = monitor.seconds();
    return r;
}

void feedMonitor (strip::AcxMonitor& monitor, const juce::AudioBuffer<float>& block, int channels, int n) noexcept
{
    const auto* a = block.getReadPointer (0);

    // One run for the whole block keeps the monitor's sums in registers; the
    // sums are the ones sample-by-sample processing gives.
    monitor.beginRun();
    strip::AcxMonitor::Cursor cursor (monitor);

    if (channels > 1)
    {
        const auto* b = block.getReadPointer (1);

        for (int i = 0; i < n; ++i)
        {
            const auto x0 = (double) a[i], x1 = (double) b[i];
            cursor.process ((x0 * x0 + x1 * x1) / 2.0, std::max (std::abs (x0), std::abs (x1)), (x0 + x1) / 2.0);
        }
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            const auto x0 = (double) a[i];
            cursor.process (x0 * x0, std::abs (x0), x0);
        }
    }

    cursor.finish();
}

namespace
{
    double levelOf (double x)
    {
        if (x > 0.0)
        {
            const auto db = 20.0 * std::log10 (x);
            if (db > -200.0)
                return db;
        }

        return -200.0;
    }
}

AcxResult measureChapter (const Chapter& chapter, double /*rate*/, std::function<bool (double)> progress)
{
    const auto length = chapter.length();

    if (length <= 0)
        return {};

    strip::AcxMonitor monitor;
    monitor.prepare (chapter.rate);
    monitor.requestReset();

    const auto channels = juce::jlimit (1, 2, (int) chapter.channels);
    constexpr int blockSize = 8192;
    juce::AudioBuffer<float> block (channels, blockSize);

    for (juce::int64 pos = 0; pos < length;)
    {
        const auto n = (int) std::min<juce::int64> (blockSize, length - pos);
        readForEngine (chapter, block, n, pos);
        feedMonitor (monitor, block, channels, n);
        pos += n;

        if (progress != nullptr && ! progress ((double) pos / (double) length))
            break;
    }

    return acxResultFrom (monitor);
}

namespace
{
    /** The levels of the 10 ms blocks [first, last) of the stretch from `from`, each block's
        sum taken over its samples in order, as one pass from the start takes it. */
    void inputBlockLevels (const Chapter& chapter, int channels, juce::int64 blockLength, juce::int64 from,
                           juce::int64 first, juce::int64 last, double* levels)
    {
        constexpr int pieceSize = 8192;
        juce::AudioBuffer<float> piece (channels, pieceSize);
        double sum = 0.0;
        juce::int64 fill = 0;
        const auto to = from + last * blockLength;

        for (auto pos = from + first * blockLength; pos < to;)
        {
            const auto n = (int) std::min<juce::int64> (pieceSize, to - pos);
            readForEngine (chapter, piece, n, pos);
            const auto* a = piece.getReadPointer (0);
            const auto* b = channels > 1 ? piece.getReadPointer (1) : nullptr;

            for (int i = 0; i < n; ++i)
            {
                const auto x0 = (double) a[i];
                if (b != nullptr)
                {
                    const auto x1 = (double) b[i];
                    sum += (x0 * x0 + x1 * x1) / 2.0;
                }
                else
                {
                    sum += x0 * x0;
                }

                if (++fill >= blockLength)
                {
                    *levels++ = 10.0 * std::log10 (sum / (double) blockLength + 1e-20);
                    sum = 0.0;
                    fill = 0;
                }
            }

            pos += n;
        }
    }
}

InputLevel measureInputLevel (const Chapter& chapter, juce::int64 from, juce::int64 to)
{
    InputLevel result;

    const auto channels = juce::jlimit (1, 2, (int) chapter.channels);
    const auto blockLength = (juce::int64) std::max (1L, std::lround (0.01 * chapter.rate));

    // A final partial block is dropped, as one pass in order drops it.
    const auto numBlocks = to > from ? (to - from) / blockLength : 0;
    std::vector<double> levels ((size_t) numBlocks);

    // Every block sums on its own, so a long stretch is shared out in whole blocks between
    // threads, each writing its own blocks' places: the levels are those of one pass.
    constexpr juce::int64 leastBlocksEach = 3000; // 30 s: less is not worth a thread
    const auto wanted = (int) juce::jlimit<juce::int64> (1, readingThreads(), numBlocks / leastBlocksEach);

    // Through copies even when one thread reads: a copy reads nothing of a take changed
    // since it was opened, where the chapter's own reader would decode whatever is there now
    // (a FLAC's decoder searches zeros for frames, block after block). The render that
    // follows judges the change.
    if (numBlocks > 0)
    {
        const ChapterReaders readers (chapter, wanted);
        const auto parts = readers.size();

        runParts (parts, [&] (int part)
        {
            const auto first = numBlocks * part / parts, last = numBlocks * (part + 1) / parts;
            inputBlockLevels (readers[part], channels, blockLength, from, first, last, levels.data() + first);
        });
    }

    if (levels.empty())
        return result;

    auto meanPowerDb = [] (const std::vector<double>& dbs, double above, bool& any)
    {
        double total = 0.0;
        size_t count = 0;

        for (auto db : dbs)
        {
            if (db > above)
            {
                total += std::pow (10.0, db / 10.0);
                ++count;
            }
        }

        any = count > 0;
        return any ? 10.0 * std::log10 (total / (double) count + 1e-20) : 0.0;
    };

    bool any = false;
    const auto l1 = meanPowerDb (levels, -80.0, any);

    if (! any)
    {
        result.level = -80.0;
        result.speechThreshold = -80.0;
        result.spread = 0.0;
        result.varied = false;
        return result;
    }

    const auto l2 = meanPowerDb (levels, l1 - 10.0, any);
    result.level = any ? l2 : l1;
    result.speechThreshold = result.level - 10.0;

    auto sorted = levels;
    std::sort (sorted.begin(), sorted.end());
    const auto last = (double) (sorted.size() - 1);
    result.spread = sorted[(size_t) (0.95 * last)] - sorted[(size_t) (0.1 * last)];
    result.varied = result.spread >= 12.0;
    return result;
}

namespace
{
    /** Where the readings of frames go: full band for the levels, the band where speech
        is for the edges; reading j of each is the frame `first` + j. */
    struct FramesInto
    {
        float* rms;
        float* peak;
        float* bandRms;
        float* bandPeak;

        FramesInto operator+ (int offset) const noexcept
        {
            return { rms + offset, peak + offset, bandRms + offset, bandPeak + offset };
        }
    };

    FramesInto framesInto (FileFrameReadings& readings) noexcept
    {
        return { readings.rms.data(), readings.peak.data(), readings.bandRms.data(), readings.bandPeak.data() };
    }

    /** The full-band and speech-band RMS and peak of frame `frame` of the reader's file,
        whose frames begin `from` samples in; the band's filter runs on from the frames
        before. False when the reader ran out. */
    bool measureOneFrame (juce::AudioFormatReader& reader, int channels, int frameLength, juce::int64 from,
                          juce::int64 frame, juce::AudioBuffer<float>& buffer, SpeechBandFilter& band, FramesInto into)
    {
        buffer.clear();
        const auto whole = reader.read (&buffer, 0, frameLength, from + frame * frameLength, true, channels > 1);
        measureFrame (buffer.getArrayOfReadPointers(), channels, frameLength, *into.rms, *into.peak);
        band.process (buffer.getArrayOfWritePointers(), channels, frameLength);
        measureFrame (buffer.getArrayOfReadPointers(), channels, frameLength, *into.bandRms, *into.bandPeak);
        bandReadingOf (*into.rms, *into.peak, *into.bandRms, *into.bandPeak);
        return whole;
    }

    /** Settles the band's filter over the samples before frame `first`, as one pass from
        the start of the file would have. */
    void warmUpBefore (juce::AudioFormatReader& reader, int channels, int frameLength, double rate, juce::int64 first,
                       SpeechBandFilter& band)
    {
        const auto start = first * frameLength;
        const auto from = std::max<juce::int64> (0, start - SpeechBandFilter::warmUpSamples (rate));

        if (from >= start)
            return;

        juce::AudioBuffer<float> before (channels, (int) (start - from));
        before.clear();
        reader.read (&before, 0, before.getNumSamples(), from, true, channels > 1);
        band.process (before.getArrayOfWritePointers(), channels, before.getNumSamples());
    }

    /** The readings of file frames [first, last) of frameLength samples, read from reader;
        false when the reader ran out. */
    bool measureFrames (juce::AudioFormatReader& reader, const HeadAndTailFrames& shape, juce::int64 first,
                        juce::int64 last, FramesInto into)
    {
        juce::AudioBuffer<float> frame (shape.channels, shape.frameLength);
        SpeechBandFilter band (shape.rate);
        warmUpBefore (reader, shape.channels, shape.frameLength, shape.rate, first, band);
        auto whole = true;

        for (auto k = first; k < last; ++k)
            whole = measureOneFrame (reader, shape.channels, shape.frameLength, 0, k, frame, band, into + (int) (k - first)) && whole;

        return whole;
    }

    /** Measures held frames [first, last), which may lie on both sides of the jump from
        the file's first frames to its last. */
    void measureHeldFrames (juce::AudioFormatReader& reader, const HeadAndTailFrames& shape, int first, int last,
                            FramesInto into)
    {
        const auto seam = juce::jlimit (first, last, shape.headFrames);
        measureFrames (reader, shape, first, seam, into);

        if (seam < last)
            measureFrames (reader, shape, shape.frameOf (seam), shape.frameOf (last - 1) + 1, into + (seam - first));
    }

    /** Measures every held frame of the file. A WAV reads the same at any position, so its
        frames are shared out between threads, each with a reader of its own; any other
        file is decoded once, in order, as it decodes for playing. */
    void measureAllFrames (const juce::File& file, juce::AudioFormatReader& reader, const HeadAndTailFrames& shape,
                           FileFrameReadings& readings)
    {
        const auto frames = shape.frames;

        for (auto* v : { &readings.rms, &readings.peak, &readings.bandRms, &readings.bandPeak })
            v->assign ((size_t) frames, 0.0f);

        const auto parts = reader.getFormatName() == "WAV file" ? std::min (readingThreads(), frames) : 1;
        std::vector<char> measured ((size_t) parts, 0);

        auto framesOf = [&] (int part, juce::AudioFormatReader& from)
        {
            const auto first = (int) ((juce::int64) frames * part / parts);
            const auto last = (int) ((juce::int64) frames * (part + 1) / parts);
            measureHeldFrames (from, shape, first, last, framesInto (readings) + first);
            measured[(size_t) part] = 1;
        };

        runParts (parts, [&] (int part)
        {
            if (part == 0)
            {
                framesOf (part, reader);
                return;
            }

            // A reader that does not open again as the first did leaves its part to the first.
            auto own = openAsPlayed (file);

            if (own != nullptr && own->numChannels == reader.numChannels && own->lengthInSamples == reader.lengthInSamples)
                framesOf (part, *own);
        });

        for (int part = 1; part < parts; ++part)
            if (measured[(size_t) part] == 0)
                framesOf (part, reader);
    }
}

void HeadAndTailFrames::holdFramesOf (juce::int64 wholeFrames, int room) noexcept
{
    jassert (room >= 2); // a ring needs a head and a tail to hold
    fileFrames = std::max<juce::int64> (0, wholeFrames);
    frames = (int) std::min<juce::int64> (fileFrames, room);
    headFrames = frames;

    if (fileFrames > room)
    {
        headFrames = room / 2;
        frames = room - slackFor (room);
    }
}

HeadAndTailFrames headAndTailFramesFor (const juce::AudioFormatReader& reader)
{
    HeadAndTailFrames shape;
    shape.rate = reader.sampleRate > 0.0 ? reader.sampleRate : 44100.0;
    shape.channels = juce::jlimit (1, 2, (int) reader.numChannels);
    shape.frameLength = speechFrameLength (shape.rate);
    shape.holdFramesOf (std::max<juce::int64> (0, reader.lengthInSamples) / shape.frameLength);
    return shape;
}

HeadAndTailFrameReader::HeadAndTailFrameReader (juce::AudioFormatReader& fileReader, const HeadAndTailFrames& frameShape,
                                                juce::int64 firstSample)
    : reader (fileReader), shape (frameShape), from (std::max<juce::int64> (0, firstSample)),
      buffer (frameShape.channels, frameShape.frameLength), band (frameShape.rate)
{
}

bool HeadAndTailFrameReader::measureNext (float& rms, float& peak, float& bandRms, float& bandPeak)
{
    return measureOneFrame (reader, shape.channels, shape.frameLength, from, next++, buffer, band, { &rms, &peak, &bandRms, &bandPeak });
}

//==============================================================================
HeadAndTailReadings::HeadAndTailReadings (int roomForReadings)
    : room (roomForReadings), head (roomForReadings / 2)
{
    jassert (room >= 2); // a ring needs a head and a tail to hold
    for (auto* readings : { &rms, &peak, &bandRms, &bandPeak })
        readings->reserve ((size_t) room);
}

void HeadAndTailReadings::add (float frameRms, float framePeak)
{
    add (frameRms, framePeak, frameRms, framePeak);
}

void HeadAndTailReadings::add (float frameRms, float framePeak, float frameBandRms, float frameBandPeak)
{
    if (count < room)
    {
        rms.push_back (frameRms);
        peak.push_back (framePeak);
        bandRms.push_back (frameBandRms);
        bandPeak.push_back (frameBandPeak);
    }
    else
    {
        const auto slot = (size_t) (head + (count - head) % (room - head));
        rms[slot] = frameRms;
        peak[slot] = framePeak;
        bandRms[slot] = frameBandRms;
        bandPeak[slot] = frameBandPeak;
    }

    ++count;
}

bool HeadAndTailReadings::arrangeFor (const HeadAndTailFrames& shape)
{
    if (count < shape.fileFrames || shape.frames > room)
        return false;

    if (shape.fileFrames <= room)
        return count <= room; // held in order, unless the ring has gone round over them

    const auto ring = room - head;
    const auto tailHeld = shape.frames - shape.headFrames;
    const auto ranOn = count - shape.fileFrames; // frames decoded past the file's last

    if (shape.headFrames != head || ranOn > ring - tailHeld)
        return false;

    // Oldest first: the ring's oldest reading is the next one it would overwrite. The
    // file's last tailHeld frames then end ranOn readings before the ring's end.
    const auto oldest = (std::ptrdiff_t) ((count - head) % ring);
    const auto from = (std::ptrdiff_t) (ring - tailHeld - ranOn);

    for (auto* readings : { &rms, &peak, &bandRms, &bandPeak })
    {
        std::rotate (readings->begin() + head, readings->begin() + head + oldest, readings->end());
        std::copy (readings->begin() + head + from, readings->begin() + head + from + tailHeld, readings->begin() + head);
    }

    return true;
}

//==============================================================================
namespace
{
    /** The frames of the file and their readings; false when it cannot be measured. */
    bool readFileFrames (const juce::File& file, HeadAndTailFrames& shape, FileFrameReadings& readings)
    {
        auto reader = openAsPlayed (file);

        if (reader == nullptr || reader->lengthInSamples <= 0)
            return false;

        shape = headAndTailFramesFor (*reader);

        if (shape.frames <= 3)
            return false;

        measureAllFrames (file, *reader, shape, readings);
        return true;
    }
}

std::unique_ptr<juce::AudioFormatReader> openAsPlayed (const juce::File& file, juce::int64* skipped)
{
    if (skipped != nullptr)
        *skipped = 0;

    auto reader = openTakeReader (file);

    if (reader == nullptr || readableFormatOf (*reader) != ReadableFormat::mp3)
        return reader;

    juce::FileInputStream stream (file);

    if (! stream.openedOk())
        return reader;

    // The tag's claim holds where the frames hold what it counts. Frames beyond them (a
    // file joined to another) play on past its padding, as a player plays them.
    const auto span = mp3PlayedSpanOf (stream);
    const auto frames = reader->lengthInSamples;

    if (! span.found || frames < span.counted)
        return reader;

    if (skipped != nullptr)
        *skipped = span.start;

    const auto length = frames == span.counted ? span.length : frames - span.start;
    return std::make_unique<juce::AudioSubsectionReader> (reader.release(), span.start, length, true);
}

void measureHeadAndTail (const juce::File& file, AcxResult& result)
{
    HeadAndTailFrames shape;
    FileFrameReadings readings;

    if (readFileFrames (file, shape, readings))
        headAndTailFromFrames (readings, shape, result);
}

void measureWrittenFile (const juce::File& file, AcxResult& result)
{
    HeadAndTailFrames shape;
    FileFrameReadings readings;

    if (! readFileFrames (file, shape, readings))
        return;

    fileLevelsFromFrames (readings, shape, result);
    headAndTailFromFrames (readings, shape, result);
}

void fileLevelsFromFrames (const FileFrameReadings& readings, const HeadAndTailFrames& shape, AcxResult& result)
{
    // A file longer than the frames held keeps the levels its writing was metered at.
    if (shape.frames <= 0 || shape.fileFrames != shape.frames)
        return;

    const auto frames = shape.frames;
    jassert ((int) readings.rms.size() >= frames && (int) readings.peak.size() >= frames); // one reading per frame

    // The mean power of every frame, digital silence included, as an outside measure of
    // the whole file takes it; the loudest sample; the quietest half second.
    std::vector<double> power ((size_t) frames);
    double total = 0.0;
    float largest = 0.0f;

    for (int k = 0; k < frames; ++k)
    {
        power[(size_t) k] = (double) readings.rms[(size_t) k] * (double) readings.rms[(size_t) k];
        total += power[(size_t) k];
        largest = std::max (largest, readings.peak[(size_t) k]);
    }

    const auto window = std::min (frames, std::max (1, (int) std::lround (0.5 * shape.rate / shape.frameLength)));
    double sum = 0.0;

    for (int k = 0; k < window; ++k)
        sum += power[(size_t) k];

    auto quietest = sum;

    for (int k = window; k < frames; ++k)
    {
        sum += power[(size_t) k] - power[(size_t) (k - window)];
        quietest = std::min (quietest, sum);
    }

    auto powerDb = [] (double p) { return p > 1.0e-20 ? 10.0 * std::log10 (p) : -200.0; };
    result.rms = powerDb (total / frames);
    result.peak = 20.0 * std::log10 (std::max (1.0e-12, (double) largest));
    result.floor = powerDb (std::max (0.0, quietest) / window);
}

void headAndTailFromFrames (const FileFrameReadings& readings, const HeadAndTailFrames& shape, AcxResult& result)
{
    const auto& rms = readings.rms;
    const auto& peak = readings.peak;
    const auto frames = shape.frames;
    const auto frameLength = shape.frameLength;
    const auto rate = shape.rate;

    jassert ((int) rms.size() >= frames && (int) peak.size() >= frames);                                   // one reading per frame
    jassert ((int) readings.bandRms.size() >= frames && (int) readings.bandPeak.size() >= frames);         // in both bands
    jassert (shape.headFrames > 0 && shape.headFrames <= frames);                                          // the head part holds frame 0

    if (frames <= 3)
        return;

    // The frames a stretch from the file's start (or up to its end) reaches into: a fade,
    // or the head's padding before the chapter's own samples.
    auto framesReaching = [&] (double seconds) { return (int) std::ceil (seconds * rate / frameLength - 1.0e-9); };

    // The edges are judged in the band where speech is; readings past the last frame (a
    // decoder that ran on) are not the file's.
    const auto speech = findSpeechFrames ({ readings.bandRms, readings.bandPeak, frames, frames, shape.headFrames,
                                            (double) frameLength / rate, &rms, &peak, result.gated,
                                            framesReaching (result.fadedInSeconds), framesReaching (result.fadedOutSeconds),
                                            result.chapterStartSeconds < 0.0 ? -1 : framesReaching (result.chapterStartSeconds) });

    if (! speech.found())
        return;

    const auto start = speech.first, end = speech.last;

    result.edgesMeasured = true;
    result.head = (double) shape.frameOf (start) * frameLength / rate;
    result.tail = (double) (shape.fileFrames - 1 - shape.frameOf (end)) * frameLength / rate;

    // Of a head or tail longer than the frames held on its side, the levels are those of the frames held.
    auto levels = [&] (int from, int to, double& floorDb, double& peakDb)
    {
        if (to <= from)
        {
            floorDb = peakDb = -200.0;
            return;
        }

        double squares = 0.0;
        float largest = 0.0f;

        for (int k = from; k < to; ++k)
        {
            squares += (double) rms[(size_t) k] * (double) rms[(size_t) k];
            largest = std::max (largest, peak[(size_t) k]);
        }

        floorDb = levelOf (std::sqrt (squares / (double) (to - from)));
        peakDb = levelOf ((double) largest);
    };

    // The tail's length begins at the word; its levels leave out the frames of a gate's
    // fall the last edge moved back over after the word, which may hold its last
    // milliseconds, but not the room tone the gate holds there (SpeechFrames::tailLevelsFrom).
    levels (0, start, result.headFloor, result.headPeak);
    levels (std::max (end + 1, speech.tailLevelsFrom), frames, result.tailFloor, result.tailPeak);
}

//==============================================================================
// Range repairs and pause spacing

bool renderRange (Chapter& chapter, const juce::File& folder, const juce::String& label,
                  juce::int64 from, juce::int64 to, double handleSeconds,
                  const RangeProcess& process, juce::String& error)
{
    juce::ignoreUnused (label);

    const auto length = chapter.length();
    from = std::max ((juce::int64) 0, from);
    to = std::min (to, length);

    if (from >= to)
    {
        error = "Nothing is selected.";
        return false;
    }

    const auto n64 = to - from;
    const auto rate = chapter.rate > 0.0 ? chapter.rate : 44100.0;
    const auto channels = juce::jlimit (1, 2, (int) chapter.channels);
    const auto handle = std::max ((juce::int64) 0, (juce::int64) (handleSeconds * rate));
    const auto a = std::max ((juce::int64) 0, from - handle);
    const auto b = std::min (length, to + handle);

    // The buffers are indexed by int; a longer selection is refused rather than wrapped.
    if (b - a > (juce::int64) std::numeric_limits<int>::max())
    {
        error = "The selection is too long to repair in one go.";
        return false;
    }

    const auto n = (int) n64;
    juce::AudioBuffer<float> buffer (channels, (int) (b - a));
    buffer.clear();

    // Read through a copy of its own, so only the repair's own reads can fail it; silence
    // where the audio did not read is not the range, repaired or not.
    const ChapterReaders source (chapter, 1);
    readForEngine (source[0], buffer, buffer.getNumSamples(), a);

    if (const auto unread = source.readFailure(); unread.isNotEmpty())
    {
        error = unread;
        return false;
    }

    if (process != nullptr)
        process (buffer, (int) (from - a), n);

    juce::AudioBuffer<float> result (channels, n);

    for (int c = 0; c < channels; ++c)
        result.copyFrom (c, 0, buffer, c, (int) (from - a), n);

    buffer.setSize (0, 0);

    // Equal-power blends at both edges, so the repair starts and ends on the untouched audio.
    const auto f = (int) std::min ((juce::int64) std::lround (0.008 * rate), (juce::int64) (n / 2));

    if (f > 1)
    {
        juce::AudioBuffer<float> untouched (channels, n);
        untouched.clear();
        readForEngine (source[0], untouched, n, from);

        if (const auto unread = source.readFailure(); unread.isNotEmpty())
        {
            error = unread;
            return false;
        }

        for (int c = 0; c < channels; ++c)
        {
            auto* out = result.getWritePointer (c);
            const auto* dry = untouched.getReadPointer (c);

            for (int k = 0; k < f; ++k)
            {
                const auto theta = ((float) k + 0.5f) / (float) f * juce::MathConstants<float>::halfPi;
                const auto wet = std::sin (theta), plain = std::cos (theta);
                out[k] = out[k] * wet + dry[k] * plain;
                out[n - 1 - k] = out[n - 1 - k] * wet + dry[n - 1 - k] * plain;
            }
        }
    }

    const auto take = addRenderedTake (chapter, folder, result, error);

    if (take < 0)
        return false;

    const juce::ScopedLock sl (chapter.lock);
    chapter.replaceRange (from, to, take, 0, n, layInMastered (chapter));
    return true;
}

bool denoiseRange (Chapter& chapter, const juce::File& folder, juce::int64 from, juce::int64 to,
                   double reductionDb, juce::String& error)
{
    if (reductionDb <= 0.01)
        return true;

    const auto rate = chapter.rate > 0.0 ? chapter.rate : 44100.0;
    const auto channels = juce::jlimit (1, 2, (int) chapter.channels);

    return renderRange (chapter, folder, "denoise", from, to, 1.5,
                        [rate, channels, reductionDb] (juce::AudioBuffer<float>& buffer, int, int)
    {
        auto params = stagesOffParams();
        params.denoiseOn = true;
        params.denoiseReduction = reductionDb;

        auto engine = makeOfflineEngine (params, rate, channels);

        // The engine delays what it hears by its latency. It runs on over that much silence
        // past the buffer, so a range with no handle after it (the chapter's end) still
        // gets its last stretch out; then the result is lined up with its input again.
        const auto numSamples = buffer.getNumSamples();
        const auto latency = std::max (0, engine->latency());
        juce::AudioBuffer<float> padded (buffer.getNumChannels(), numSamples + latency);
        padded.clear();

        for (int c = 0; c < buffer.getNumChannels(); ++c)
            padded.copyFrom (c, 0, buffer, c, 0, numSamples);

        engine->process (padded.getArrayOfWritePointers(), padded.getNumChannels(), padded.getNumSamples());

        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.copyFrom (c, 0, padded, c, latency, numSamples);
    }, error);
}

bool deplosiveRange (Chapter& chapter, const juce::File& folder, juce::int64 from, juce::int64 to,
                     double amount, juce::String& error)
{
    amount = juce::jlimit (0.0, 1.0, amount);

    if (amount <= 0.01)
        return true;

    const auto rate = chapter.rate > 0.0 ? chapter.rate : 44100.0;
    const auto corner = 60.0 + 80.0 * amount;
    const auto passes = (int) std::lround (3.0 * amount) + 1;
    const auto g = std::exp (-2.0 * juce::MathConstants<double>::pi * corner / rate);

    return renderRange (chapter, folder, "plosive", from, to, 0.25,
                        [g, passes] (juce::AudioBuffer<float>& buffer, int, int)
    {
        const auto numSamples = buffer.getNumSamples();

        for (int c = 0; c < std::min (2, buffer.getNumChannels()); ++c)
        {
            auto* x = buffer.getWritePointer (c);

            for (int pass = 0; pass < passes && numSamples > 0; ++pass)
            {
                // A one-pole high-pass: y[k] = g (y[k-1] + x[k] - x[k-1]), starting at 0.
                auto previousIn = (double) x[0];
                auto previousOut = 0.0;
                x[0] = 0.0f;

                for (int k = 1; k < numSamples; ++k)
                {
                    const auto in = (double) x[k];
                    previousOut = g * (previousOut + in - previousIn);
                    previousIn = in;
                    x[k] = (float) previousOut;
                }
            }
        }
    }, error);
}

bool setGapLength (Chapter& chapter, const juce::File& folder, juce::int64 at,
                   const std::vector<Segment>& gap, juce::int64 oldLen, juce::int64 newLen,
                   juce::String& error)
{
    juce::int64 gapLength = 0;

    for (auto& s : gap)
        gapLength += s.len;

    if (gapLength < 0)
    {
        error = "Nothing is selected.";
        return false;
    }

    // Every call starts from the pause as it first was, so steps never pile up. A pause
    // still as it first was is left alone: putting it back would only be an undo step
    // that changes nothing, and a failure after it would leave one behind.
    if (oldLen != gapLength || Chapter::textOf (chapter.extract (at, at + oldLen)) != Chapter::textOf (gap))
        chapter.splice (at, at + oldLen, gap);

    const auto wanted = std::max ((juce::int64) 0, newLen);

    if (wanted == gapLength)
        return true;

    if (wanted < gapLength)
    {
        chapter.replaceRange (at + wanted / 2, at + wanted / 2 + (gapLength - wanted), -1, 0, 0, false);
        return true;
    }

    juce::AudioBuffer<float> tone;
    juce::String unread;
    const auto handle = roomToneHandleFor (chapter.rate);

    // Over audio that does not read, the read's sentence: the room tone may be there.
    if (! makeRoomTone (chapter, wanted - gapLength + 2 * handle, tone, at, unread))
    {
        error = unread.isNotEmpty() ? unread : juce::String (noRoomToneToStretch);
        return false;
    }

    const auto take = addRenderedTake (chapter, folder, tone, error);

    if (take < 0)
        return false;

    const juce::ScopedLock sl (chapter.lock);
    chapter.replaceRange (at + gapLength / 2, at + gapLength / 2, take, handle, wanted - gapLength, layInMastered (chapter));
    return true;
}

//==============================================================================
// Repeated-audio check

double repeatedAudioFraction (const juce::File& file, int period, juce::String& error)
{
    if (period < 16 || period > 8192)
    {
        error = "Not a plausible device period.";
        return 0.0;
    }

    juce::AudioFormatManager formats;
    lk::registerReadableFormats (formats);
    auto reader = openTakeReader (formats, file);

    if (reader == nullptr)
    {
        error = "Could not read " + file.getFileName() + ".";
        return 0.0;
    }

    const auto length = reader->lengthInSamples;

    if (length < 8 * (juce::int64) period)
        return 0.0;

    const auto channels = reader->numChannels >= 2 ? 2 : 1;
    const auto probe = 13 * period;
    juce::AudioBuffer<float> block (channels, probe);

    juce::int64 repeated = 0, compared = 0;

    for (int i = 0; i < 200; ++i)
    {
        const auto t = (juce::int64) ((double) (length - probe) * i / 199.0);

        if (t < 0 || t + probe > length)
            continue;

        block.clear();

        // A failed read leaves what the decoder had (a FLAC's integers, taken as floats) in
        // the block: no measure is made of a file that does not read whole.
        if (! reader->read (&block, 0, probe, t, true, channels > 1))
        {
            error = Chapter::unreadSentence (file.getFileName(), *reader);
            return 0.0;
        }

        double sum = 0.0;
        for (int c = 0; c < channels; ++c)
            for (int j = 0; j < probe; ++j)
                sum += (double) block.getSample (c, j) * (double) block.getSample (c, j);

        // Digital silence repeats itself trivially and says nothing.
        if (std::sqrt (sum / ((double) channels * probe)) < 1e-5)
            continue;

        const auto* x0 = block.getReadPointer (0);
        const auto* x1 = block.getReadPointer (channels - 1);
        juce::int64 run = 0;

        for (int j = period; j < probe; ++j)
        {
            if (x0[j] == x0[j - period] && x1[j] == x1[j - period])
            {
                ++run;
                continue;
            }

            if (run >= period)
                repeated += run;

            run = 0;
        }

        if (run >= period)
            repeated += run;

        compared += 12 * (juce::int64) period;
    }

    return compared > 0 ? (double) repeated / (double) compared : 0.0;
}

//==============================================================================
// Mastering

double ratioFor (int amount)
{
    static const double ratios[] = { 1.5, 2.0, 3.0, 4.0 };
    return ratios[juce::jlimit (0, 3, amount)];
}

strip::Params masterParams (const MasterSettings& s)
{
    strip::Params p;
    p.declickOn = s.dc;
    p.declickSensitivity = s.dcAmt;
    p.declickGapDepth = 18.0;
    p.rollOffMode = 0;
    p.rollOffHz = 70.0;
    p.denoiseOn = s.nr;
    p.denoiseReduction = s.nrDb;
    p.denoiseThreshold = 0.0;
    p.levelTrim = 0.0;
    p.levelOn = true;
    p.levelTarget = -20.5;
    p.levelSpeed = 30.0;
    p.levelRange = 24.0;
    p.compOn = s.comp;
    p.compThreshold = -20.4;
    p.compRatio = ratioFor (s.cAmt);
    p.compKnee = 14.7;
    p.compAttack = 12.0;
    p.compRelease = 3.0;
    p.compMakeup = 0.0;
    p.autoMakeup = true;
    p.gateOn = s.gate;
    p.gateMode = 1;
    p.gateThreshold = s.gLevel;
    p.gateRatio = 2.0;
    p.gateRange = s.gAmt;
    p.gateAttack = 1.0;
    p.gateHold = 0.0;
    p.gateRelease = 300.0;
    p.deessOn = s.deess;
    p.deessHz = s.deessHz;
    p.deessAmount = s.deessAmt;
    p.listenEsses = false;
    p.limiterOn = s.lim;
    p.limiterCeiling = s.ceiling;
    p.limiterHold = 10.0;
    p.limiterRelease = 20.0;
    p.outputGainDb = 0.0;
    p.lookAhead = true;
    p.volumeOn = s.vol;
    p.volumeTarget = s.target;
    p.volumeSpeed = 10.0;
    p.listenRaw = false;
    return p;
}

strip::Params stagesOffParams()
{
    strip::Params p;
    p.declickOn = false;
    p.denoiseOn = false;
    p.levelOn = false;
    p.compOn = false;
    p.autoMakeup = false;
    p.gateOn = false;
    p.deessOn = false;
    p.limiterOn = false;
    p.volumeOn = false;
    p.listenEsses = false;
    p.listenRaw = false;
    p.rollOffMode = 0;
    p.lookAhead = true;
    p.outputGainDb = 0.0;
    return p;
}

std::unique_ptr<strip::Engine> makeOfflineEngine (const strip::Params& params, double rate, int channels)
{
    // The block goes in before prepare, which settles the engine's state for it, and once
    // more after, as a change of settings would reach a running engine.
    auto engine = std::make_unique<strip::Engine>();
    engine->params = params;
    engine->updateCoefficients();
    engine->prepare (rate, channels);
    engine->params = params;
    engine->updateCoefficients();
    return engine;
}

namespace
{

    /** A fixed ring of blocks handed along a line of stages, each on its own thread.
        Stage 0 fills a slot once the last stage has finished with it; every other stage
        takes a block once the stage before it is done with it. All the memory is
        allocated up front; a stage waits only when the ring is full or empty. */
    class BlockRing
    {
    public:
        static constexpr int blockSize = 8192;
        static constexpr int numSlots = 64;   // about 25 ms of every stage's work: a stage held up by the
                                              // scheduler does not hold up the others
        static constexpr int maxStages = 9;

        /** One block on its way: the float input (the output once the chain is through),
            the chain's doubles, what the de-noiser's analysis hands its correction, and
            what the gate hands across the rest of the chain's parts. */
        struct Slot
        {
            juce::AudioBuffer<float> audio;
            std::vector<double> work[2], gateEnvelope, gateState, esses[2], lows[2], essGain;
            strip::Denoise::Frames denoiseFrames;

            strip::Engine::Handoff handoff() noexcept
            {
                strip::Engine::Handoff h;
                h.signal[0] = work[0].data();
                h.signal[1] = work[1].data();
                h.gateEnvelope = gateEnvelope.data();
                h.gateState = gateState.data();

                for (int ch = 0; ch < 2; ++ch)
                {
                    h.esses[ch] = esses[ch].empty() ? nullptr : esses[ch].data();
                    h.lows[ch] = lows[ch].empty() ? nullptr : lows[ch].data();
                }

                h.essGain = essGain.empty() ? nullptr : essGain.data();
                return h;
            }
        };

        /** With a de-noiser given, each slot has room for the frames of its block; with
            deessing, for the de-esser's band and gains. */
        BlockRing (int channels, juce::int64 totalSamples, int stageCount, const strip::Denoise* denoise, bool deessing)
            : total (totalSamples), numBlocks ((totalSamples + blockSize - 1) / blockSize),
              numStages (juce::jlimit (1, maxStages, stageCount))
        {
            for (auto& slot : slots)
            {
                slot.audio.setSize (channels, blockSize);

                if (denoise != nullptr)
                    denoise->prepareFrames (slot.denoiseFrames, blockSize);

                if (deessing)
                {
                    for (int ch = 0; ch < channels; ++ch)
                    {
                        slot.esses[ch].assign ((size_t) blockSize, 0.0);
                        slot.lows[ch].assign ((size_t) blockSize, 0.0);
                    }

                    slot.essGain.assign ((size_t) blockSize, 0.0);
                }

                // A mono chain never reads a second channel's doubles.
                for (auto* row : { &slot.work[0], &slot.work[1], &slot.gateEnvelope, &slot.gateState })
                    if (row != &slot.work[1] || channels > 1)
                        row->assign ((size_t) blockSize, 0.0);
            }
        }

        juce::int64 blocks() const noexcept             { return numBlocks; }
        int lengthOf (juce::int64 block) const noexcept  { return (int) std::min<juce::int64> (blockSize, total - block * blockSize); }
        Slot& slotOf (juce::int64 block)                 { return slots[(size_t) (block % numSlots)]; }

        /** Waits until `stage` may work on `block`; false once the pass is abandoned. */
        bool waitFor (int stage, juce::int64 block)
        {
            std::unique_lock<std::mutex> lock (mutex);
            changed[stage].wait (lock, [&] { return abandoned || ready (stage, block); });
            return ! abandoned;
        }

        /** `stage` has finished one more block: only the stage that waits on it is woken
            (the first stage waits on the last), so a block costs each stage one wake-up. */
        void finished (int stage)
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                ++done[stage];
            }
            changed[(stage + 1) % numStages].notify_one();
        }

        void abandon()
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                abandoned = true;
            }

            for (auto& c : changed)
                c.notify_all();
        }

    private:
        bool ready (int stage, juce::int64 block) const noexcept
        {
            if (stage == 0)
                return block - done[numStages - 1] < numSlots;

            return block < done[stage - 1];
        }

        const juce::int64 total, numBlocks;
        const int numStages;
        std::array<Slot, numSlots> slots;
        std::mutex mutex;
        std::condition_variable changed[maxStages];   // stage s waits on changed[s]
        juce::int64 done[maxStages] = {};
        bool abandoned = false;
    };

    //==========================================================================
    /** The mastering engine taken apart at its two spectral stages, the de-noiser once
        more between its analysis and its correction, and the rest of the chain at the
        de-esser's gains, the gate's detector and its gains, so that each part can run on a thread of its own:
        the same processing, in the same order and in double precision throughout, as one
        strip::Engine with these settings, so the output is that engine's to the bit. */
    class SplitChain
    {
    public:
        SplitChain (const MasterSettings& settings, double rate, int numChannels)
            : channels (juce::jlimit (1, 2, numChannels))
        {
            const auto whole = masterParams (settings);
            declickOn = whole.lookAhead && whole.declickOn;
            denoiseOn = whole.lookAhead && whole.denoiseOn;

            // The engine's own roll-off would sit between the two repairs; mastering's runs in front.
            jassert (whole.rollOffMode == 0);

            auto rest = whole;
            rest.declickOn = false;
            rest.denoiseOn = false;

            // The four parts each on an engine of its own, made alike.
            deessing = rest.deessOn || rest.listenEsses;
            front = makeOfflineEngine (rest, rate, channels);
            detector = makeOfflineEngine (rest, rate, channels);
            gate = makeOfflineEngine (rest, rate, channels);
            back = makeOfflineEngine (rest, rate, channels);

            // Set up as the engine sets up its own.
            declick = std::make_unique<strip::DeClick>();
            declick->prepare (front->sampleRate, channels);
            declick->threshold = 11.0 - std::max (1.0, std::min (10.0, whole.declickSensitivity));
            declick->gapDepth = whole.declickGapDepth;

            // The analysis and the correction each on a de-noiser of its own, made alike.
            for (auto* d : { &denoiseAnalysis, &denoise })
            {
                *d = std::make_unique<strip::Denoise>();
                (*d)->prepare (front->sampleRate, channels);
                (*d)->reduction = std::max (0.0, whole.denoiseReduction);
                (*d)->threshold = whole.denoiseThreshold;
            }
        }

        /** The whole chain's lag, in samples: the same as the one engine's. */
        int latency() const noexcept
        {
            return (declickOn ? declick->latency() : 0) + (denoiseOn ? denoise->latency() : 0) + back->latency();
        }

        /** Float input to double, through the de-click. */
        void runDeclick (BlockRing::Slot& slot, int n) noexcept
        {
            for (int c = 0; c < channels; ++c)
            {
                const auto* in = slot.audio.getReadPointer (c);
                std::copy (in, in + n, slot.work[c].data());
            }

            if (declickOn)
            {
                double* const x[2] = { slot.work[0].data(), slot.work[1].data() };
                declick->process (x, channels, n);
            }
        }

        /** The de-noise's frames of the de-clicked doubles, worked out into the slot. */
        void runDenoiseAnalysis (BlockRing::Slot& slot, int n) noexcept
        {
            if (! denoiseOn)
                return;

            double* const x[2] = { slot.work[0].data(), slot.work[1].data() };
            denoiseAnalysis->analyse (x, channels, n, slot.denoiseFrames);
        }

        /** The de-clicked doubles corrected by those frames, in place. */
        void runDenoise (BlockRing::Slot& slot, int n) noexcept
        {
            if (! denoiseOn)
                return;

            double* const x[2] = { slot.work[0].data(), slot.work[1].data() };
            denoise->apply (x, channels, n, slot.denoiseFrames);
        }

        /** The rest of the chain up to the de-esser's gains, on the repaired doubles in place. */
        void runFront (BlockRing::Slot& slot, int n) noexcept
        {
            auto handoff = slot.handoff();
            front->processToDeesser (handoff, n);
        }

        /** The de-esser's output and the gate's detector. */
        void runGateDetector (BlockRing::Slot& slot, int n) noexcept
        {
            auto handoff = slot.handoff();
            detector->processGateDetector (handoff, n);
        }

        /** The gate's state in the slot turned into its gains. */
        void runGateGains (BlockRing::Slot& slot, int n) noexcept
        {
            auto handoff = slot.handoff();
            gate->processGateGains (handoff, n);
        }

        /** The rest of the back half; the block's input becomes its output. */
        void runBack (BlockRing::Slot& slot, int n) noexcept
        {
            back->processOutput (slot.handoff(), slot.audio.getArrayOfWritePointers(), channels, n);
        }

        const int channels;
        bool declickOn = false, denoiseOn = false, deessing = false;
        std::unique_ptr<strip::DeClick> declick;
        std::unique_ptr<strip::Denoise> denoiseAnalysis, denoise;
        std::unique_ptr<strip::Engine> front, detector, gate, back;   // the level rider is the front's, the monitor the back's
    };

    /** One pass of the chain over [from, to): renders a new take of exactly that length
        and returns its index, or -1 with the sentence set. When result is given the
        engine's monitor measures the output into it. */
    int masterPass (Chapter& chapter, const juce::File& folder, const MasterSettings& settings,
                    juce::int64 from, juce::int64 to, AcxResult* result, const juce::String& readBackMessage,
                    juce::String& error, const std::function<bool (double)>& progress, TakePeaks takePeaks,
                    const juce::File& temporary = {})
    {
        const auto rate = chapter.rate;
        const auto channels = juce::jlimit (1, 2, (int) chapter.channels);
        const auto span = to - from;

        // Measured before anything is written, so a failed pass leaves no trace.
        const auto input = measureInputLevel (chapter, from, to);

        const auto file = nextIntermediate (chapter, folder);
        auto writer = createFloatWavWriter (file, rate, channels, error, temporary);

        if (writer == nullptr)
            return -1;

        DcBlocker dcBlocker;
        dcBlocker.prepare (rate, channels);

        RollOff rollOff;
        rollOff.prepare (rate, channels);
        rollOff.setCutoff (settings.rollHz);

        SplitChain chain (settings, rate, channels);
        auto& metered = *chain.back;

        chain.front->monitorOn = false;
        chain.detector->monitorOn = false;
        chain.gate->monitorOn = false;
        metered.monitorOn = result != nullptr;
        if (result != nullptr)
        {
            metered.monitor.prepare (rate);
            metered.monitor.requestReset();
        }

        if (input.varied)
            chain.front->seedLevel (input.level, input.speechThreshold);

        // The chain's output lags its input by the latency: process that much past the
        // span and drop as much from the front, so the render lines up sample for sample.
        const auto latency = (juce::int64) chain.latency();
        const auto total = span + latency;

        // Stages: 0 read, 1 de-click, 2 de-noise's analysis, 3 its correction, 4 the chain up
        // to the de-esser's gains, 5 the gate's detector, 6 its gains, 7 the rest of the chain
        // (this thread), 8 write.
        BlockRing ring (channels, total, 9, chain.denoiseOn ? chain.denoise.get() : nullptr, chain.deessing);
        std::unique_ptr<Peaks> peaks;

        if (takePeaks == TakePeaks::build)
        {
            peaks = std::make_unique<Peaks>();
            peaks->reset (channels);
        }
        std::atomic<bool> writeFailed { false };

        auto stage = [&ring] (int index, std::function<void (BlockRing::Slot&, juce::int64, int)> work)
        {
            return std::thread ([&ring, index, work]
            {
                for (juce::int64 b = 0; b < ring.blocks(); ++b)
                {
                    if (! ring.waitFor (index, b))
                        return;

                    work (ring.slotOf (b), b, ring.lengthOf (b));
                    ring.finished (index);
                }
            });
        };

        juce::int64 silenced = 0; // written by the read stage only, read after it has joined

        // The render reads through a copy of its own, so only its own reads can fail it.
        const ChapterReaders source (chapter, 1);

        auto reader = stage (0, [&] (BlockRing::Slot& slot, juce::int64 b, int n)
        {
            silenced += readForEngine (source[0], slot.audio, n, from + b * BlockRing::blockSize);
            dcBlocker.process (slot.audio.getArrayOfWritePointers(), channels, n);

            if (settings.roll)
                rollOff.process (slot.audio.getArrayOfWritePointers(), channels, n);
        });

        auto declicker = stage (1, [&] (BlockRing::Slot& slot, juce::int64, int n) { chain.runDeclick (slot, n); });
        auto analyser = stage (2, [&] (BlockRing::Slot& slot, juce::int64, int n) { chain.runDenoiseAnalysis (slot, n); });
        auto denoiser = stage (3, [&] (BlockRing::Slot& slot, juce::int64, int n) { chain.runDenoise (slot, n); });
        auto fronter = stage (4, [&] (BlockRing::Slot& slot, juce::int64, int n) { chain.runFront (slot, n); });
        auto detector = stage (5, [&] (BlockRing::Slot& slot, juce::int64, int n) { chain.runGateDetector (slot, n); });
        auto gater = stage (6, [&] (BlockRing::Slot& slot, juce::int64, int n) { chain.runGateGains (slot, n); });

        auto skip = latency;
        auto writerThread = stage (8, [&] (BlockRing::Slot& slot, juce::int64, int n)
        {
            const auto dropped = (int) std::min<juce::int64> (n, skip);
            skip -= dropped;

            if (n > dropped && ! writeFailed)
            {
                const float* out[2] = { slot.audio.getReadPointer (0) + dropped,
                                        channels > 1 ? slot.audio.getReadPointer (1) + dropped : nullptr };

                if (! writer->writeFromFloatArrays (out, channels, n - dropped))
                {
                    writeFailed = true;
                    ring.abandon();
                    return;
                }

                if (peaks != nullptr)
                    peaks->append (out, channels, n - dropped);
            }
        });

        bool stopped = false;

        for (juce::int64 b = 0; b < ring.blocks(); ++b)
        {
            if (! ring.waitFor (7, b))
                break;

            const auto n = ring.lengthOf (b);
            chain.runBack (ring.slotOf (b), n);
            ring.finished (7);

            // A block that did not read makes the render worthless: no need to master the
            // rest of a long chapter before saying so.
            if (source.anyReadFailed())
            {
                ring.abandon();
                break;
            }

            const auto pos = b * BlockRing::blockSize + n;

            if (progress != nullptr && ! progress ((double) pos / (double) total))
            {
                stopped = true;
                ring.abandon();
                break;
            }
        }

        reader.join();
        declicker.join();
        analyser.join();
        denoiser.join();
        fronter.join();
        detector.join();
        gater.join();
        writerThread.join();

        // A block a take could not be read into is not the chapter's audio.
        const auto unread = source.readFailure();

        if (stopped || writeFailed || unread.isNotEmpty())
        {
            writer.reset(); // removes the file it made
            error = stopped ? "Stopped." : (writeFailed ? "The disk stopped accepting the master." : unread);
            return -1;
        }

        if (result != nullptr)
        {
            *result = acxResultFrom (metered.monitor);
            result->sampleRate = rate;
            result->silencedSamples = silenced;
        }

        if (! writer->finish())
        {
            error = "The disk stopped accepting the master.";
            return -1;
        }

        if (! writer->putInPlaceAsNew())
        {
            error = "Could not write to " + file.getFullPathName();
            return -1;
        }

        // The file must read back whole before it joins the chapter; its pyramid (when it
        // has one) was built from the very samples written to it.
        juce::AudioFormatManager formats;
        lk::registerReadableFormats (formats);
        auto readBack = openTakeReader (formats, file);

        if (readBack == nullptr || readBack->lengthInSamples != span)
        {
            readBack.reset();
            file.deleteFile(); // made new above, so it is no one else's
            error = readBackMessage;
            return -1;
        }

        return chapter.addTake (file, std::move (readBack), std::move (peaks));
    }
}

bool masterChapter (Chapter& chapter, const juce::File& folder, const MasterSettings& settings,
                    AcxResult& result, juce::String& error, std::function<bool (double)> progress,
                    TakePeaks takePeaks, const juce::File& temporary)
{
    const auto length = chapter.length();

    if (length < 1)
    {
        error = "There is nothing to master yet.";
        return false;
    }

    error = masterSettingsProblem (settings);

    if (error.isNotEmpty())
        return false;

    AcxResult measured;
    const auto take = masterPass (chapter, folder, settings, 0, length, &measured,
                                  "The master was written but could not be read back.", error, progress, takePeaks,
                                  temporary);

    if (take < 0)
        return false;

    result = measured;

    const juce::ScopedLock sl (chapter.lock);
    chapter.replaceRange (0, chapter.length(), take, 0, chapter.takes[(size_t) take]->length, false);
    chapter.version.fetch_add (1);

    for (auto& segment : chapter.segments)
        segment.mastered = true;

    return true;
}

namespace
{
    /** [from, to) (clamped) mastered as a pickup into a new take of the chapter, laid
        nowhere yet; the take's index, or -1 with the sentence. */
    int masteredPickup (Chapter& chapter, const juce::File& folder, const MasterSettings& settings,
                        juce::int64& from, juce::int64& to, juce::String& error,
                        const std::function<bool (double)>& progress)
    {
        from = std::max<juce::int64> (from, 0);
        to = std::min (to, chapter.length());

        if (from >= to)
        {
            error = "Nothing is selected.";
            return -1;
        }

        error = masterSettingsProblem (settings);

        if (error.isNotEmpty())
            return -1;

        return masterPass (chapter, folder, settings, from, to, nullptr,
                           "The pickup was written but could not be read back.", error, progress,
                           TakePeaks::build);
    }
}

bool masterRange (Chapter& chapter, const juce::File& folder, const MasterSettings& settings,
                  juce::int64 from, juce::int64 to, juce::String& error, std::function<bool (double)> progress)
{
    const auto take = masteredPickup (chapter, folder, settings, from, to, error, progress);

    if (take < 0)
        return false;

    chapter.replaceRange (from, to, take, 0, to - from, true);
    return true;
}

bool masterRawWithin (Chapter& chapter, const juce::File& folder, const MasterSettings& settings,
                      juce::int64 from, juce::int64 to, juce::String& error, std::function<bool (double)> progress)
{
    const auto runs = chapter.rawRunsWithin (from, to);

    if (runs.empty())
    {
        error = "Everything in that selection has already been mastered.";
        return false;
    }

    juce::int64 total = 0;
    for (auto& run : runs)
        total += run.second - run.first;

    // Every run is rendered before any is laid in, so a master that fails or is stopped
    // part way has changed nothing: no edit, no undo step. (Runs do not overlap, and a
    // render reads only its own run and what follows it, so the order changes no sample.)
    struct Pickup
    {
        juce::int64 from, to;
        int take;
    };

    std::vector<Pickup> pickups;
    juce::int64 done = 0;

    for (auto& run : runs)
    {
        auto a = run.first, b = run.second;
        auto part = [&] (double f)
        {
            if (progress == nullptr)
                return true;

            return progress ((double) ((juce::int64) ((double) (b - a) * f) + done) / (double) std::max<juce::int64> (total, 1));
        };

        const auto take = masteredPickup (chapter, folder, settings, a, b, error, part);

        if (take < 0)
            return false;

        pickups.push_back ({ a, b, take });
        done += b - a;
    }

    chapter.beginGesture();

    for (const auto& pickup : pickups)
        chapter.replaceRange (pickup.from, pickup.to, pickup.take, 0, pickup.to - pickup.from, true);

    chapter.endGesture();
    return true;
}

//==============================================================================
void DcBlocker::prepare (double rate, int numChannels)
{
    pole = std::exp (-juce::MathConstants<double>::twoPi * 5.0 / (rate > 0.0 ? rate : 44100.0));
    channels = juce::jlimit (1, 2, numChannels);
    primed = false;
}

void DcBlocker::process (float* const* data, int numChannels, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    for (int c = 0; c < juce::jmin (channels, numChannels); ++c)
    {
        auto* x = data[c];

        if (! primed)
        {
            previousIn[c] = (double) x[0];
            previousOut[c] = 0.0;
        }

        auto xi = previousIn[c], yo = previousOut[c];

        for (int i = 0; i < numSamples; ++i)
        {
            const auto in = (double) x[i];
            yo = in - xi + pole * yo;
            xi = in;
            x[i] = (float) yo;
        }

        previousIn[c] = xi;
        previousOut[c] = yo;
    }

    primed = true;
}

} // namespace lk
