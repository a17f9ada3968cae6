#include "Mixdown.h"
#include "EngineInput.h"
#include "Mastering.h"
#include "Session.h"

#include <cstdio>

namespace lk
{

namespace
{
    constexpr int mixBlock = 32768;
}

strip::Params mixdownParams()
{
    // Nothing but the safety limiter, at -1 dB.
    auto p = stagesOffParams();
    p.limiterOn = true;
    p.limiterCeiling = -1.0;
    p.limiterHold = 10.0;
    p.limiterRelease = 20.0;
    return p;
}

juce::String mixdownLimitedTitle()
{
    return "Mixed down";
}

juce::String mixdownLimitedMessage()
{
    return "Final mixdown contained clipping. Mixdown limited to -1 dB.";
}

bool renderMixdown (Session& session, const std::vector<int>& tracks, const juce::File& dest,
                    MixResult& result, juce::String& error, const std::function<bool (double)>& progress)
{
    result = {};
    error.clear();

    const auto rate = session.trackCount() > 0 ? juce::jmax (8000.0, session.track (0).chapter.rate) : 44100.0;
    const auto channels = session.trackCount() > 0 ? juce::jlimit (1, 2, (int) session.track (0).chapter.channels) : 1;

    // Indices that name no track are passed over rather than read.
    std::vector<const Track*> chosen;

    for (const auto index : tracks)
        if (index >= 0 && index < session.trackCount())
            chosen.push_back (&session.track (index));

    juce::int64 longest = 0;

    for (const auto* t : chosen)
        longest = juce::jmax (longest, t->chapter.length());

    if (longest <= 0)
    {
        error = "There is no audio on those tracks.";
        return false;
    }

    const auto folder = dest.getParentDirectory();
    folder.createDirectory();
    dest.deleteFile();

    std::unique_ptr<juce::FileOutputStream> stream (dest.createOutputStream (32768));

    if (stream == nullptr || ! stream->openedOk())
    {
        error = "Could not write to " + folder.getFullPathName() + ".";
        return false;
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned int) channels,
                                                                          24, {}, 0));
    if (writer == nullptr)
    {
        error = "Could not open a writer for the mix.";
        return false;
    }

    auto* file = stream.release(); // the writer owns it now

    auto engine = makeOfflineEngine (mixdownParams(), rate, channels);
    engine->monitorOn = false;

    const auto latency = (juce::int64) engine->latency();
    const auto total = longest + latency;
    auto toDrop = latency;

    juce::AudioBuffer<float> mix (channels, mixBlock);
    juce::AudioBuffer<float> scratch (channels, mixBlock);

    for (juce::int64 p = 0; p < total; p += mixBlock)
    {
        const auto n = (int) juce::jmin ((juce::int64) mixBlock, total - p);
        mix.clear();

        for (const auto* t : chosen)
        {
            const auto length = t->chapter.length();

            if (p >= length)
                continue;

            scratch.clear();
            readForEngine (t->chapter, scratch, n, p);

            for (int c = 0; c < channels; ++c)
                mix.addFrom (c, 0, scratch, juce::jmin (c, scratch.getNumChannels() - 1), 0, n, t->gain);
        }

        // The run-out past the end flushes the look-ahead with silence.
        if (p + n > longest)
        {
            const auto from = (int) juce::jmax ((juce::int64) 0, longest - p);
            for (int c = 0; c < channels; ++c)
                mix.clear (c, from, n - from);
        }

        const auto meters = engine->process (mix.getArrayOfWritePointers(), channels, n);

        if (meters.limiterGainDb < 0.0f || engine->safetyClips > 0)
            result.limited = true;

        const auto skip = (int) juce::jmin ((juce::int64) n, toDrop);
        toDrop -= skip;

        if (n > skip && ! writer->writeFromAudioSampleBuffer (mix, skip, n - skip))
        {
            error = "Ran out of room writing the mix.";
            return false;
        }

        if (progress != nullptr && ! progress ((double) (p + n) * 0.95 / (double) total))
        {
            error = "Stopped.";
            return false;
        }
    }

    // A full disk shows only in the stream's status once its buffer is pushed out.
    if (! writer->flush() || (file->flush(), file->getStatus().failed()))
    {
        error = "Ran out of room writing the mix.";
        return false;
    }

    writer.reset();
    result.length = longest;
    return true;
}

std::unique_ptr<Track> mixedLane (const Track& target, const juce::File& mixFile, juce::int64 length,
                                  juce::AudioFormatManager& formats)
{
    if (length <= 0 || ! mixFile.existsAsFile())
        return {};

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (mixFile));

    if (reader == nullptr)
        return {};

    auto peaks = std::make_unique<Peaks>();
    peaks->buildFrom (*reader);

    auto lane = std::make_unique<Track>();
    lane->name = target.name;
    lane->kind = Voice;
    lane->gain = 1.0f;
    lane->mute = target.mute;
    lane->solo = false;
    lane->selected = false;
    lane->playsWhileRecording = target.playsWhileRecording;
    lane->placement = target.placement;

    auto& chapter = lane->chapter;
    chapter.rate = reader->sampleRate;
    chapter.channels = juce::jlimit (1, 2, (int) reader->numChannels);

    const auto take = chapter.addTake (mixFile, std::move (reader), std::move (peaks));
    chapter.replaceRange (0, 0, take, 0, length, false);

    // The lane starts with no history: its first Undo is the session's mixdown step.
    {
        const juce::ScopedLock sl (chapter.lock);
        chapter.undoStack.clear();
        chapter.redoStack.clear();
    }

    return lane;
}

bool saveFlatSession (Session& session, const juce::File& dest, bool& limited, juce::String& error,
                      const std::function<bool (double)>& progress)
{
    limited = false;
    error.clear();

    std::vector<int> chosen;

    for (int i = 0; i < session.trackCount(); ++i)
        chosen.push_back (i);

    const auto writing = dest.getSiblingFile (dest.getFileNameWithoutExtension() + ".writing" + dest.getFileExtension());
    MixResult mix;

    if (! renderMixdown (session, chosen, writing, mix, error, progress))
    {
        writing.deleteFile();
        return false;
    }

    // One rename puts the new copy in place of the old: there is never a moment with
    // neither, and when it fails the old copy and the new render both stay.
    if (std::rename (writing.getFullPathName().toRawUTF8(), dest.getFullPathName().toRawUTF8()) != 0)
    {
        error = "Could not write " + dest.getFullPathName() + ".";
        return false;
    }

    limited = mix.limited;

    const auto lane = session.masteringTrack >= 0 ? session.masteringTrack : session.focused;
    juce::Array<juce::var> mastered;
    double chapterRate = session.sampleRate();

    if (lane >= 0 && lane < session.trackCount())
    {
        const auto& chapter = session.track (lane).chapter;
        chapterRate = chapter.rate;
        juce::int64 from = 0;

        for (const auto& segment : chapter.snapshot())
        {
            if (segment.mastered)
            {
                auto* range = new juce::DynamicObject();
                range->setProperty ("from", (double) from);
                range->setProperty ("to", (double) (from + segment.len));
                mastered.add (juce::var (range));
            }

            from += segment.len;
        }
    }

    auto* sidecar = new juce::DynamicObject();
    sidecar->setProperty ("rate", chapterRate);
    sidecar->setProperty ("mastered", mastered);
    sidecarFor (dest).replaceWithText (juce::JSON::toString (juce::var (sidecar), true), false, false, "\r\n");

    if (progress != nullptr)
        progress (1.0);

    return true;
}

} // namespace lk
