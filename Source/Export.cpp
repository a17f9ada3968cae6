#include "Export.h"

#include "Chapter.h"
#include "Mp3Writer.h"
#include "Resampling.h"
#include "Strip.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace lk
{

int mp3BitRateFor (int format) noexcept
{
    return format >= 2 && format <= 4 ? 320 - 64 * (format - 2) : 0;
}

namespace
{
    constexpr int exportBlock = 8192;
    constexpr int rangeBlock = 16384;

    // Head and tail come from the preferences, which nothing checks on load:
    // anything that is not a sane number of seconds must not reach a buffer size.
    constexpr double longestEdge = 60.0;

    double edgeSeconds (double seconds) noexcept
    {
        return std::isnan (seconds) ? 0.0 : juce::jlimit (0.0, longestEdge, seconds);
    }

    /** The temporary file beside the target, made new; the sentence is set when it cannot be. */
    bool openedForWriting (const FileWrite& file, juce::String& error)
    {
        if (file.openedOk())
            return true;

        error = "Could not write to " + file.getTargetFile().getParentDirectory().getFullPathName();
        return false;
    }

    /** Makes the writer write out everything it holds, then checks that the disk took
        every byte of it. The writer is gone afterwards. */
    bool finishWriting (std::unique_ptr<juce::AudioFormatWriter>& writer, FileWrite& file)
    {
        const auto flushed = writer->flush();
        writer.reset();
        return file.finish() && flushed;
    }

    /** Puts the finished file over the target in one rename, so the user's old file stays
        until the new one is there; a finished file that cannot be moved is kept. */
    bool putInPlace (FileWrite& file, juce::String& error)
    {
        if (file.putInPlace())
            return true;

        file.keep();
        error = "Wrote the file but could not put it in place.";
        return false;
    }

    /** The padding laid before or after the chapter: room tone from the chapter's
        own pauses near its middle, or silence with the chapter's channels when it
        has none to give. */
    juce::AudioBuffer<float> paddingFor (const Chapter& chapter, juce::int64 count, int channels, juce::int64 near)
    {
        juce::AudioBuffer<float> padding;

        if (makeRoomTone (chapter, count, padding, near) && padding.getNumChannels() > 0
            && padding.getNumSamples() == (int) count)
            return padding;

        padding.setSize (channels, (int) count);
        padding.clear();
        return padding;
    }

    /** Where the speech of a chapter begins and ends, in samples. */
    struct SpeechSpan
    {
        juce::int64 start = 0;
        juce::int64 end = 0;
    };

    /** Finds the speech from 50 ms block levels: blocks well above a gate set
        25 dB under the typical loud block. The whole chapter when it is too short
        to judge or has no blocks that stand out. */
    SpeechSpan findSpeech (const Chapter& chapter, juce::int64 length, int channels, double rate)
    {
        const SpeechSpan whole { 0, length };
        const auto block = (juce::int64) std::max (1L, std::lround (0.05 * std::max (rate, 1.0)));

        if (length < 2 * block)
            return whole;

        std::vector<double> levels;
        levels.reserve ((size_t) (length / block));

        juce::AudioBuffer<float> piece (channels, exportBlock);
        double sum = 0.0;
        juce::int64 fill = 0;

        for (juce::int64 pos = 0; pos < length;)
        {
            const auto n = (int) std::min<juce::int64> (exportBlock, length - pos);
            chapter.read (piece, n, pos);

            const auto* a = piece.getReadPointer (0);
            const auto* b = channels > 1 ? piece.getReadPointer (1) : nullptr;

            for (int i = 0; i < n; ++i)
            {
                const auto x0 = (double) a[i];
                double e = x0 * x0;

                if (b != nullptr)
                {
                    const auto x1 = (double) b[i];
                    e = (e + x1 * x1) / 2.0;
                }

                sum += e;

                if (++fill == block)
                {
                    levels.push_back (10.0 * std::log10 (sum / (double) block + 1e-20));
                    sum = 0.0;
                    fill = 0;
                }
            }

            pos += n;
        }

        const auto count = levels.size();

        if (count < 2)
            return whole;

        auto sorted = levels;
        std::sort (sorted.begin(), sorted.end());
        const auto p95 = sorted[std::min ((size_t) std::lround (0.95 * (double) (count - 1)), count - 1)];

        std::vector<double> loud;

        for (auto level : levels)
            if (level > p95 - 15.0)
                loud.push_back (level);

        if (loud.empty())
            return whole;

        std::sort (loud.begin(), loud.end());
        const auto gate = loud[loud.size() / 2] - 25.0;

        juce::int64 first = -1, last = -1;

        for (size_t k = 0; k < count; ++k)
        {
            if (levels[k] > gate)
            {
                if (first < 0)
                    first = (juce::int64) k;

                last = (juce::int64) k;
            }
        }

        if (first < 0)
            return whole;

        return { first * block, std::min (length, (last + 1) * block) };
    }

    /** Brings a padding buffer to the output's channels: (L + R) / 2 when folding. */
    void fitChannels (juce::AudioBuffer<float>& padding, int outChannels)
    {
        if (padding.getNumChannels() == outChannels)
            return;

        juce::AudioBuffer<float> fitted (outChannels, padding.getNumSamples());

        if (outChannels == 1)
        {
            fitted.copyFrom (0, 0, padding.getReadPointer (0), padding.getNumSamples(), 0.5f);
            fitted.addFrom (0, 0, padding, 1, 0, padding.getNumSamples(), 0.5f);
        }
        else
        {
            for (int c = 0; c < outChannels; ++c)
                fitted.copyFrom (c, 0, padding, juce::jmin (c, padding.getNumChannels() - 1), 0, padding.getNumSamples());
        }

        std::swap (padding, fitted);
    }

    /** A quarter-sine fade over the first (fadeIn) or the last samples of the padding. */
    void fadePadding (juce::AudioBuffer<float>& padding, int fadeLength, bool fadeIn)
    {
        const auto size = padding.getNumSamples();
        const auto n = std::min (size / 2, fadeLength);

        if (n < 2)
            return;

        for (int c = 0; c < padding.getNumChannels(); ++c)
        {
            auto* x = padding.getWritePointer (c);

            for (int i = 0; i < n; ++i)
            {
                const auto g = std::sin (((float) i + 0.5f) / (float) n * juce::MathConstants<float>::halfPi);
                x[fadeIn ? i : size - 1 - i] *= g;
            }
        }
    }
}

//==============================================================================
bool exportChapter (const Chapter& chapter, const juce::File& target, const ExportSettings& settings,
                    AcxResult& result, juce::String& error, std::function<bool (double)> progress)
{
    const auto length = chapter.length();

    if (length < 1)
    {
        error = "There is nothing to export yet.";
        return false;
    }

    const auto chapterRate = chapter.rate;
    const auto chapterChannels = juce::jlimit (1, 2, (int) chapter.channels);
    const auto exportRate = std::isfinite (settings.exportRate) && settings.exportRate > 0.0 ? settings.exportRate
                                                                                              : 44100.0;

    // The preferences are not checked on load: a rate no interface runs at would size
    // the conversion's buffers from nonsense.
    if (exportRate < lowestInterfaceRate || exportRate > highestInterfaceRate)
    {
        error = "The export rate, " + juce::String (exportRate) + " Hz, is not a rate audio interfaces use.";
        return false;
    }
    const auto outChannels = settings.mono ? 1 : chapterChannels;
    const auto writing = writingFileFor (target);

    // The file and its writer (declared after it, so it goes first).
    FileWrite file (target, writing);

    if (! openedForWriting (file, error))
        return false;

    auto stream = file.createStream();
    std::unique_ptr<juce::AudioFormatWriter> writer;

    if (settings.format == 0 || settings.format == 1)
    {
        const auto isFloat = settings.format == 1;
        juce::StringPairArray metadata;

        if (isFloat)
            metadata.set ("AudioFormat", "float");

        juce::WavAudioFormat wav;
        writer.reset (wav.createWriterFor (stream.get(), exportRate, (unsigned int) outChannels, isFloat ? 32 : 24,
                                           metadata, 0));
        if (writer == nullptr)
        {
            error = "Could not start " + target.getFileName() + ".";
            return false;
        }

        stream.release(); // the writer owns it now
    }
    else
    {
        auto mp3 = std::make_unique<Mp3Writer> (stream.release(), exportRate, outChannels,
                                                mp3BitRateFor (settings.format));
        if (mp3->encoder == nullptr)
        {
            error = mp3->error;
            mp3.reset();
            writing.deleteFile();
            return false;
        }

        writer = std::move (mp3);
    }

    auto fail = [&] (const juce::String& sentence)
    {
        writer.reset();
        writing.deleteFile();
        error = sentence;
        return false;
    };

    const juce::String diskFull ("The disk stopped accepting the file.");

    // What to keep of the chapter, and how much to add at each end.
    const auto speech = findSpeech (chapter, length, chapterChannels, chapterRate);
    const auto headSamples = (juce::int64) std::llround (edgeSeconds (settings.head) * chapterRate);
    const auto tailSamples = (juce::int64) std::llround (edgeSeconds (settings.tail) * chapterRate);

    const auto cutStart = std::max<juce::int64> (0, speech.start - headSamples);
    const auto headPadding = std::max<juce::int64> (0, headSamples - speech.start);
    const auto cutEnd = std::min (length, speech.end + std::min (tailSamples, length - speech.end));
    const auto tailPadding = std::max<juce::int64> (0, tailSamples - (length - speech.end));

    const auto fadeLength = (int) std::max (2L, std::lround (0.11 * chapterRate));

    auto makePadding = [&] (juce::int64 count, bool fadeIn)
    {
        if (count <= 0)
            return juce::AudioBuffer<float>();

        auto padding = paddingFor (chapter, count, chapterChannels, length / 2);
        fitChannels (padding, outChannels);
        fadePadding (padding, fadeLength, fadeIn);
        return padding;
    };

    const auto headBuffer = makePadding (headPadding, true);
    const auto tailBuffer = makePadding (tailPadding, false);

    // The meter hears exactly what goes into the file, at the file's rate.
    strip::AcxMonitor monitor;
    monitor.prepare (exportRate);
    monitor.requestReset();

    StreamResampler converter (chapterRate, exportRate, outChannels);
    const auto passThrough = converter.converter.isPassThrough();
    const auto outRoom = passThrough ? exportBlock
                                     : (int) std::ceil (exportBlock * exportRate / chapterRate) + 4;
    juce::AudioBuffer<float> converted (outChannels, outRoom);

    auto meterAndWrite = [&] (int count)
    {
        if (count <= 0)
            return true;

        feedMonitor (monitor, converted, outChannels, count);
        return writer->writeFromFloatArrays (converted.getArrayOfReadPointers(), outChannels, count);
    };

    // Everything goes through the converter, block by block, so one output buffer serves.
    auto writePiece = [&] (const juce::AudioBuffer<float>& in, int start, int n)
    {
        auto produced = converter.push (in, start, n, converted);

        for (;;)
        {
            if (! meterAndWrite (produced))
                return false;

            if (passThrough || produced < outRoom)
                return true;

            produced = converter.drain (converted, false);
        }
    };

    auto writePadding = [&] (const juce::AudioBuffer<float>& padding)
    {
        bool ok = true;

        for (int pos = 0; pos < padding.getNumSamples(); pos += exportBlock)
            ok = writePiece (padding, pos, std::min (exportBlock, padding.getNumSamples() - pos)) && ok;

        return ok;
    };

    // A failed padding write is reported once the rest has been written.
    auto paddingWritten = writePadding (headBuffer);

    juce::AudioBuffer<float> block (chapterChannels, exportBlock);
    juce::AudioBuffer<float> folded (1, exportBlock);
    const auto fold = chapterChannels == 2 && outChannels == 1;
    const auto span = (double) std::max<juce::int64> (1, cutEnd - cutStart);

    for (auto pos = cutStart; pos < cutEnd;)
    {
        const auto n = (int) std::min<juce::int64> (exportBlock, cutEnd - pos);
        chapter.read (block, n, pos);

        if (fold)
        {
            folded.copyFrom (0, 0, block.getReadPointer (0), n, 0.5f);
            folded.addFrom (0, 0, block, 1, 0, n, 0.5f);
        }

        // The converter maps the channels: output channel c takes input channel min (c, last).
        if (! writePiece (fold ? folded : block, 0, n))
            return fail (diskFull);

        pos += n;

        if (progress != nullptr && ! progress ((double) (pos - cutStart) / span))
            return fail ("Stopped.");
    }

    paddingWritten = writePadding (tailBuffer) && paddingWritten;

    if (! passThrough)
    {
        auto produced = converter.finish (headPadding + (cutEnd - cutStart) + tailPadding, converted);

        for (;;)
        {
            if (! meterAndWrite (produced))
                return fail (diskFull);

            if (produced < outRoom)
                break;

            produced = converter.drain (converted, true);
        }
    }

    if (! paddingWritten)
        return fail (diskFull);

    // The writer's last bytes (the WAV header, the MP3's final frames and tag)
    // must reach the disk too before the file counts as written.
    if (! finishWriting (writer, file))
        return fail (diskFull);

    auto measured = acxResultFrom (monitor);
    measured.sampleRate = exportRate;
    measured.head = measured.tail = 0.0;
    measured.headFloor = measured.tailFloor = measured.headPeak = measured.tailPeak = -200.0;
    result = measured;

    if (! putInPlace (file, error))
        return false;

    measureHeadAndTail (target, result);
    return true;
}

//==============================================================================
bool exportRange (const Chapter& chapter, juce::int64 from, juce::int64 to, const juce::File& target,
                  juce::String& error)
{
    const auto length = chapter.length();
    const auto start = juce::jlimit<juce::int64> (0, length, from);
    const auto end = juce::jlimit<juce::int64> (0, length, to);

    if (start >= end)
    {
        error = "Select the part you want before exporting it.";
        return false;
    }

    const auto writing = writingFileFor (target);
    FileWrite file (target, writing);

    if (! openedForWriting (file, error))
        return false;

    auto stream = file.createStream();
    const auto channels = juce::jlimit (1, 2, (int) chapter.channels);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), chapter.rate,
                                                                          (unsigned int) channels, 24, {}, 0));
    if (writer == nullptr)
    {
        error = "Could not start " + target.getFileName() + ".";
        return false;
    }

    stream.release(); // the writer owns it now

    auto outOfRoom = [&]
    {
        writer.reset();
        writing.deleteFile();
        error = "Ran out of room while writing " + target.getFileName() + ".";
        return false;
    };

    juce::AudioBuffer<float> buffer (channels, rangeBlock);

    for (auto pos = start; pos < end;)
    {
        const auto n = (int) std::min<juce::int64> (rangeBlock, end - pos);
        chapter.read (buffer, n, pos);

        if (! writer->writeFromAudioSampleBuffer (buffer, 0, n))
            return outOfRoom();

        pos += n;
    }

    if (! finishWriting (writer, file))
        return outOfRoom();

    return putInPlace (file, error);
}

//==============================================================================
bool headAndTailPass (const AcxResult& r) noexcept
{
    return r.head >= 0.45 && r.head <= 1.05
        && r.tail >= 0.95 && r.tail <= 5.05
        && r.headFloor <= -60.0 && r.tailFloor <= -60.0
        && r.headPeak <= -50.0 && r.tailPeak <= -50.0;
}

AcxVerdict acxVerdictOf (const AcxResult& r)
{
    AcxVerdict v;
    v.rmsPasses = r.rms >= -23.0 && r.rms <= -18.0;
    v.peakPasses = r.peak <= -3.0;
    v.floorPasses = r.floor <= -60.0;
    v.levelsPass = v.rmsPasses && v.peakPasses && v.floorPasses;
    v.ratePasses = std::abs (r.sampleRate - 44100.0) < 1.0;
    v.edgesMeasured = r.head > 0.0 || r.tail > 0.0;
    v.edgeLevelsPass = r.headFloor <= -60.0 && r.tailFloor <= -60.0 && r.headPeak <= -50.0 && r.tailPeak <= -50.0;
    v.passes = v.ratePasses && v.levelsPass && (! v.edgesMeasured || headAndTailPass (r));

    if (! v.ratePasses)
        v.text = "48 kHz master -- not an ACX file";
    else if (v.passes)
        v.text = "Meets ACX specifications";
    else if (v.edgesMeasured && ! (r.head >= 0.45 && r.head <= 1.05))
        v.text = "The head is " + juce::String (r.head, 2) + " s; ACX wants 0.5 to 1";
    else if (v.edgesMeasured && ! (r.tail >= 0.95 && r.tail <= 5.05))
        v.text = "The tail is " + juce::String (r.tail, 2) + " s; ACX wants 1 to 5";
    else if (v.edgesMeasured && ! v.edgeLevelsPass)
        v.text = "There is something in the head or the tail";
    else
        v.text = "Does not meet ACX specifications";

    return v;
}

} // namespace lk
