#include "Export.h"

#include "Chapter.h"
#include "ExportPasses.h"
#include "FrameMeter.h"
#include "Mp3Frames.h"
#include "Mp3Writer.h"
#include "Resampling.h"
#include "RoomTone.h"
#include "SpeechEdges.h"
#include "Strip.h"
#include "ChapterReaders.h"
#include "TakeReading.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace lk
{

int mp3BitRateFor (int format) noexcept
{
    return format >= 2 && format <= 4 ? 320 - 64 * (format - 2) : 0;
}

juce::File exportFileFor (const juce::File& chosen, int format)
{
    const juce::String wanted = format == 0 || format == 1 ? ".wav" : ".mp3";
    const auto extension = chosen.getFileExtension().toLowerCase();

    if (extension == wanted)
        return chosen;

    if (extension == ".wav" || extension == ".mp3")
        return chosen.withFileExtension (wanted);

    return chosen.getSiblingFile (chosen.getFileName() + wanted);
}

namespace
{

    // Head and tail come from the preferences, which nothing checks on load:
    // anything that is not a sane number of seconds must not reach a buffer size.
    constexpr double longestEdge = 60.0;

    double edgeSeconds (double seconds) noexcept
    {
        return std::isnan (seconds) ? 0.0 : juce::jlimit (0.0, longestEdge, seconds);
    }

    /** Whether the target may be written over; the sentence is set when it may not (a
        device, a pipe, a folder: never replaced by the export). */
    bool mayReplace (const juce::File& target, juce::String& error)
    {
        error = cannotReplaceSentence (target);
        return error.isEmpty();
    }

    /** The temporary file beside the target, made new; the sentence is set when it cannot be. */
    bool openedForWriting (const FileWrite& file, juce::String& error)
    {
        if (file.openedOk())
            return true;

        error = cannotWriteSentence (file.getTargetFile(), file.openError());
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

    /** The padding laid before or after the chapter: the room tone made for it from the
        chapter's own pauses near its middle, or silence with the chapter's channels when
        the chapter has none to give. */
    juce::AudioBuffer<float> paddingFor (juce::AudioBuffer<float>&& tone, juce::int64 count, int channels)
    {
        if (tone.getNumChannels() > 0 && tone.getNumSamples() == (int) count)
            return std::move (tone);

        juce::AudioBuffer<float> padding (channels, (int) count);
        padding.clear();
        return padding;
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

    /** The padding's levels: of the room tone in it, as the speech search reads the
        chapter's (the RMS and peak readings of its whole 20 ms frames in the band where
        speech is), and the middle RMS of the same frames in the band a listener hears (0
        when it holds none). Both bands come of one pass of the filter. */
    struct PaddingLevels
    {
        RoomLevels band;
        float heardRms = 0.0f;
    };

    PaddingLevels paddingLevelsOf (const juce::AudioBuffer<float>& audio, double rate)
    {
        const auto frameLength = speechFrameLength (rate);
        const auto n = audio.getNumSamples() / frameLength * frameLength;
        const auto channels = juce::jlimit (1, 2, audio.getNumChannels());
        juce::AudioBuffer<float> band, heard (channels, audio.getNumSamples());
        band.makeCopyOf (audio);
        SpeechBandFilter (rate).process (band.getArrayOfWritePointers(), heard.getArrayOfWritePointers(), channels,
                                         audio.getNumSamples());

        std::vector<float> rms, peak, fullRms, fullPeak, heardRms, heardPeak;
        FrameMeter meter (frameLength, rms, peak), fullMeter (frameLength, fullRms, fullPeak),
            heardMeter (frameLength, heardRms, heardPeak);
        meter.add (band.getArrayOfReadPointers(), channels, n);
        fullMeter.add (audio.getArrayOfReadPointers(), channels, n);
        heardMeter.add (heard.getArrayOfReadPointers(), channels, n);

        for (size_t k = 0; k < rms.size(); ++k)
            bandReadingOf (fullRms[k], fullPeak[k], rms[k], peak[k]);

        PaddingLevels levels;

        if (rms.empty())
            return levels;

        levels.band.found = true;
        levels.band.rms = medianOf (rms, 0, (int) rms.size());
        std::sort (peak.begin(), peak.end());
        levels.band.peakTop = peak[(size_t) std::lround (0.95 * (double) (peak.size() - 1))];
        levels.heardRms = medianOf (heardRms, 0, (int) heardRms.size());
        return levels;
    }

    /** Brings the padding to the level of the room tone the speech edge beside it was judged
        against: the chapter's own room tone where it has settled, in RMS as it sounds (above
        20 Hz: the rumble under that, which stitched tone lacks, is not heard), but
        never more than 3 dB over or under it in the band where speech is, where the edges
        are judged (a few frames of room tone read as it sounds may stray further than
        that), and never with peaks there more than 2 dB over what that room tone's reach (tone
        stitched from grains, without the room's rumble, may peak higher than the room at the
        same RMS: brown room tone most of all). Quieter padding would be heard as a hole in
        the room tone, and make the room tone between it and the words stand out of it.
        Nothing changes where that room tone is not known. */
    void matchRoomLevel (juce::AudioBuffer<float>& padding, const RoomLevels& band, const RoomLevels& heard, double rate)
    {
        const auto levels = paddingLevelsOf (padding, rate);
        const auto& own = levels.band;

        if (! band.found || ! own.found || band.rms <= digitalSilence || own.rms <= digitalSilence)
            return;

        auto gain = band.rms / own.rms;

        if (heard.found && heard.rms > digitalSilence && levels.heardRms > digitalSilence)
            gain = juce::jlimit (0.7079f * gain, 1.4125f * gain, heard.rms / levels.heardRms);

        if (band.peakTop > digitalSilence && own.peakTop > digitalSilence)
            gain = std::min (gain, 1.2589f * band.peakTop / own.peakTop);

        padding.applyGain (gain);
    }

    /** The samples fadePadding() fades at one end of a padding of size samples: none
        where the padding is too short to fade. */
    int paddingFadeLength (juce::int64 size, int fadeLength)
    {
        const auto n = (int) std::min<juce::int64> (size / 2, fadeLength);
        return n >= 2 ? n : 0;
    }

    /** A quarter-sine fade over the first (fadeIn) or the last samples of the padding. */
    void fadePadding (juce::AudioBuffer<float>& padding, int fadeLength, bool fadeIn)
    {
        const auto size = padding.getNumSamples();
        const auto n = paddingFadeLength (size, fadeLength);

        if (n == 0)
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

    if (! mayReplace (target, error))
        return false;

    // The file and its writer (declared after it, so it goes first).
    FileWrite file (target, writingFileFor (target));

    if (! openedForWriting (file, error))
        return false;

    // An MP3 is decoded for its head and tail while it is written (the decoder is
    // slow, the encoder slower), so these outlive the writer that feeds them.
    WrittenBytes mp3Bytes;
    std::unique_ptr<Mp3HeadAndTail> mp3HeadAndTail;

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
        auto mp3 = std::make_unique<Mp3Writer> (new CopyingOutputStream (stream.release(), mp3Bytes), exportRate,
                                                outChannels, mp3BitRateFor (settings.format));
        if (mp3->encoder == nullptr)
        {
            error = mp3->error;
            mp3.reset();
            return false;
        }

        // A player skips the encoder's delay and the decoder's, and so does the verdict.
        const auto delay = mp3->encoderDelay();
        const auto beforeTheAudio = delay >= 0 ? delay + mp3DecoderDelay : 0;
        writer = std::move (mp3);
        mp3HeadAndTail = std::make_unique<Mp3HeadAndTail> (mp3Bytes, beforeTheAudio);
    }

    auto fail = [&] (const juce::String& sentence)
    {
        writer.reset();
        error = sentence;
        return false;
    };

    const juce::String diskFull (ExportWritePass::diskStopped);

    // What to keep of the chapter, and how much to add at each end. Each pass over
    // the chapter is shared out between threads reading through copies of it.
    const ChapterReaders readers (chapter, readingThreads());
    const auto gated = length > 0 && chapter.rawRunsWithin (0, length).empty();
    const auto headSamples = (juce::int64) std::llround (edgeSeconds (settings.head) * chapterRate);
    const auto tailSamples = (juce::int64) std::llround (edgeSeconds (settings.tail) * chapterRate);

    // The room tone padding is made of is sought while the speech is, wherever an end may
    // want padding: how much each end wants is known only once the speech is found.
    std::optional<RoomToneSearch> roomTone;

    if (headSamples > 0 || tailSamples > 0)
        roomTone.emplace (chapter, length / 2);

    const auto speech = findSpeech (readers, length, chapterChannels, outChannels < chapterChannels, chapterRate, gated);

    // A head shorter than a soft onset's frames keeps them, which may hold the first
    // word's first milliseconds; a longer one is laid from the word.
    const auto cutStart = std::max<juce::int64> (0, std::min (speech.keptStart, speech.start - headSamples));
    const auto headPadding = std::max<juce::int64> (0, headSamples - speech.start);
    // A tail shorter than the frame a mastered word's gate lets go in keeps that frame,
    // which may hold the word's last milliseconds; a longer one is laid from the word.
    const auto cutEnd = std::max (speech.keptEnd, std::min (length, speech.end + std::min (tailSamples, length - speech.end)));
    const auto tailPadding = std::max<juce::int64> (0, tailSamples - (length - speech.end));

    const auto fadeLength = (int) std::max (2L, std::lround (0.11 * chapterRate));

    // Padding lies beyond the chapter's own room tone at that end, at the level of the room
    // tone that end's speech edge was judged against: quieter padding would make the room
    // tone between it and the words stand out of it in the written file. Where no edge was
    // judged (the whole chapter taken) it is the level of the chapter's own room tone. Both
    // ends' tones come of one search for the chapter's room tone, which reads the chapter.
    const auto& headRoom = speech.before.found ? speech.before : speech.room;
    const auto& headHeard = speech.before.found ? speech.beforeHeard : speech.roomHeard;
    const auto& tailRoom = speech.after.found ? speech.after : speech.room;
    const auto& tailHeard = speech.after.found ? speech.afterHeard : speech.roomHeard;

    juce::String unreadPadding;
    std::vector<juce::AudioBuffer<float>> tones (2);

    if (headPadding > 0 || tailPadding > 0)
    {
        jassert (roomTone.has_value()); // padding is only wanted where an end was asked for
        roomTone->makeTones ({ headPadding, tailPadding }, tones, unreadPadding);
    }

    auto makePadding = [&] (juce::AudioBuffer<float>&& tone, juce::int64 count, bool fadeIn, const RoomLevels& room,
                            const RoomLevels& heard)
    {
        if (count <= 0)
            return juce::AudioBuffer<float>();

        auto padding = paddingFor (std::move (tone), count, chapterChannels);
        fitChannels (padding, outChannels);
        matchRoomLevel (padding, room, heard, chapterRate);
        fadePadding (padding, fadeLength, fadeIn);
        return padding;
    };

    const auto headBuffer = makePadding (std::move (tones[0]), headPadding, true, headRoom, headHeard);
    const auto tailBuffer = makePadding (std::move (tones[1]), tailPadding, false, tailRoom, tailHeard);

    // Padding made where the chapter did not read would hide a damaged file.
    if (unreadPadding.isNotEmpty())
        return fail (unreadPadding);

    // The meter hears exactly what goes into the file, at the file's rate.
    strip::AcxMonitor monitor;
    monitor.prepare (exportRate);
    monitor.requestReset();

    const StreamResampler converter (chapterRate, exportRate, outChannels);

    ExportAudio audio;
    audio.head = &headBuffer;
    audio.tail = &tailBuffer;
    audio.cutStart = cutStart;
    audio.cutEnd = cutEnd;
    audio.chapterChannels = chapterChannels;
    audio.outChannels = outChannels;

    ExportWritePass pass (readers, audio, converter.converter);

    // A WAV's samples are measured as they are written, exactly as the file will read
    // back, so the file is not read again; the meter then only counts its seconds. An MP3
    // is decoded for that instead, and a file too long to hold every frame of, or at a
    // rate the header would not hold to the hertz, is read back as it was written.
    WrittenMeasure written;
    written.shape.rate = exportRate;
    written.shape.channels = outChannels;
    written.shape.frameLength = speechFrameLength (exportRate);
    written.shape.holdFramesOf (pass.length() / written.shape.frameLength);
    written.blockLength = monitor.blockLength;

    const auto measuredOnTheWay = (settings.format == 0 || settings.format == 1) && exportRate == std::floor (exportRate)
                               && written.measurable();
    auto* measure = measuredOnTheWay ? &written : nullptr;

    juce::String failure;
    const auto passed = pass.run (*writer, measure != nullptr ? nullptr : &monitor, measure, progress, failure);

    if (! passed)
        return fail (failure);

    // The writer's last bytes (the WAV header, the MP3's final frames and tag)
    // must reach the disk too before the file counts as written.
    if (! finishWriting (writer, file))
        return fail (diskFull);

    mp3Bytes.finish();

    AcxResult measured;

    if (measure != nullptr)
    {
        measured.seconds = measure->seconds();
        fileLevelsFromFrames (measure->readings, measure->shape, measured);
    }
    else
    {
        measured = acxResultFrom (monitor);
    }

    measured.sampleRate = exportRate;
    measured.head = measured.tail = 0.0;
    measured.edgesMeasured = false;
    measured.headFloor = measured.tailFloor = measured.headPeak = measured.tailPeak = -200.0;
    measured.gated = gated; // the file's edges are measured as the chapter's were found

    measured.fadedInSeconds = paddingFadeLength (headPadding, fadeLength) / chapterRate;
    measured.fadedOutSeconds = paddingFadeLength (tailPadding, fadeLength) / chapterRate;
    measured.chapterStartSeconds = cutStart == 0 ? (double) headPadding / chapterRate : -1.0;
    result = measured;

    if (! putInPlace (file, error))
        return false;

    // The verdict is on the file as it was written: its levels and edges measured on it.
    if (mp3HeadAndTail != nullptr)
        mp3HeadAndTail->measure (target, result);
    else if (measure != nullptr)
        headAndTailFromFrames (measure->readings, measure->shape, result);
    else
        measureWrittenFile (target, result);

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

    if (! mayReplace (target, error))
        return false;

    FileWrite file (target, writingFileFor (target));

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
        error = "Ran out of room while writing " + target.getFileName() + ".";
        return false;
    };

    // The stretch as the chapter plays it, shared out between readers like an export.
    const ChapterReaders readers (chapter, readingThreads());
    const Resampler sameRate (chapter.rate, chapter.rate, 1);

    ExportAudio audio;
    audio.cutStart = start;
    audio.cutEnd = end;
    audio.chapterChannels = channels;
    audio.outChannels = channels;

    ExportWritePass pass (readers, audio, sameRate);
    juce::String failure;
    const auto passed = pass.run (*writer, nullptr, nullptr, {}, failure);

    // A take that did not read is said as the pass says it, at the first place in the
    // chapter's order; any other failure of the pass is the disk's.
    if (! passed && failure != ExportWritePass::diskStopped)
    {
        writer.reset();
        error = failure;
        return false;
    }

    if (! passed)
        return outOfRoom();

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
    v.edgesMeasured = r.edgesMeasured;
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
