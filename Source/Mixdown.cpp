#include "Mixdown.h"
#include "ChapterReaders.h"
#include "EngineInput.h"
#include "FileWriting.h"
#include "Mastering.h"
#include "Session.h"
#include "TakeReading.h"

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

namespace
{

/** The mix of the tracks written beside dest and renamed over it once whole, so an old
    file there stays until the new one is complete; notPlaced is the sentence for a
    rename that fails. */
bool renderChosen (const std::vector<const Track*>& chosen, double sessionRate, int sessionChannels, const juce::File& dest,
                   MixResult& result, juce::String& error, const std::function<bool (double)>& progress,
                   const juce::String& notPlaced)
{
    result = {};
    error.clear();

    const auto rate = juce::jmax (8000.0, sessionRate);
    const auto channels = juce::jlimit (1, 2, sessionChannels);
    juce::int64 longest = 0;

    for (const auto* t : chosen)
        longest = juce::jmax (longest, t->chapter.length());

    if (longest <= 0)
    {
        error = "There is no audio on those tracks.";
        return false;
    }

    // A device, a pipe or a folder under the name is never replaced by the mix.
    if (error = cannotReplaceSentence (dest); error.isNotEmpty())
        return false;

    const auto folder = dest.getParentDirectory();
    folder.createDirectory();

    WavFileWriter writer (dest, writingFileFor (dest), rate, channels, 24, false);

    if (! writer.openedOk())
    {
        error = "Could not write to " + folder.getFullPathName() + ".";
        return false;
    }

    if (! writer.isStarted())
    {
        error = "Could not open a writer for the mix.";
        return false;
    }

    auto engine = makeOfflineEngine (mixdownParams(), rate, channels);
    engine->monitorOn = false;

    const auto latency = (juce::int64) engine->latency();
    const auto total = longest + latency;
    auto toDrop = latency;

    juce::AudioBuffer<float> mix (channels, mixBlock);
    juce::AudioBuffer<float> scratch (channels, mixBlock);

    // Each lane is read through a copy of its own, so only the mix's reads can fail it.
    std::vector<std::unique_ptr<ChapterReaders>> sources;

    for (const auto* t : chosen)
        sources.push_back (std::make_unique<ChapterReaders> (t->chapter, 1));

    for (juce::int64 p = 0; p < total; p += mixBlock)
    {
        const auto n = (int) juce::jmin ((juce::int64) mixBlock, total - p);
        mix.clear();

        for (size_t i = 0; i < chosen.size(); ++i)
        {
            const auto* t = chosen[i];
            const auto length = t->chapter.length();

            if (p >= length)
                continue;

            scratch.clear();
            readForEngine ((*sources[i])[0], scratch, n, p);

            // Silence in place of audio that did not read is not the lane's mix.
            if (const auto unread = sources[i]->readFailure(); unread.isNotEmpty())
            {
                error = unread;
                return false;
            }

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

        if (n > skip && ! writer.writeFromAudioSampleBuffer (mix, skip, n - skip))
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

    // The header and the last buffer must reach the disk too.
    if (! writer.finish())
    {
        error = "Ran out of room writing the mix.";
        return false;
    }

    // A finished mix that cannot be moved stays beside dest.
    if (! writer.putInPlace())
    {
        writer.keep();
        error = notPlaced;
        return false;
    }

    result.length = longest;
    return true;
}

bool renderMixTo (Session& session, const std::vector<int>& tracks, const juce::File& dest,
                  MixResult& result, juce::String& error, const std::function<bool (double)>& progress,
                  const juce::String& notPlaced)
{
    const auto rate = session.trackCount() > 0 ? session.track (0).chapter.rate : 44100.0;
    const auto channels = session.trackCount() > 0 ? (int) session.track (0).chapter.channels : 1;

    // Indices that name no track are passed over rather than read.
    std::vector<const Track*> chosen;

    for (const auto index : tracks)
        if (index >= 0 && index < session.trackCount())
            chosen.push_back (&session.track (index));

    return renderChosen (chosen, rate, channels, dest, result, error, progress, notPlaced);
}

} // namespace

bool renderMixdown (const std::vector<std::shared_ptr<Track>>& tracks, double rate, int channels, const juce::File& dest,
                    MixResult& result, juce::String& error, const std::function<bool (double)>& progress)
{
    std::vector<const Track*> chosen;

    for (const auto& t : tracks)
        if (t != nullptr)
            chosen.push_back (t.get());

    return renderChosen (chosen, rate, channels, dest, result, error, progress,
                         "Could not write to " + dest.getParentDirectory().getFullPathName() + ".");
}

bool renderMixdown (Session& session, const std::vector<int>& tracks, const juce::File& dest,
                    MixResult& result, juce::String& error, const std::function<bool (double)>& progress)
{
    return renderMixTo (session, tracks, dest, result, error, progress,
                        "Could not write to " + dest.getParentDirectory().getFullPathName() + ".");
}

std::unique_ptr<Track> mixedLane (const Track& target, const juce::File& mixFile, juce::int64 length,
                                  juce::AudioFormatManager& formats)
{
    if (length <= 0 || ! mixFile.existsAsFile())
        return {};

    auto reader = openTakeReader (formats, mixFile);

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

    // One rename puts the new copy in place of the old: there is never a moment with
    // neither, and when it fails the old copy and the new render both stay.
    MixResult mix;

    if (! renderMixTo (session, chosen, dest, mix, error, progress, "Could not write " + dest.getFullPathName() + "."))
        return false;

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
    // One line of JSON, so no line ends to write. An old sidecar that cannot be replaced
    // would describe the copy that was there before, so it goes.
    const auto sidecarFile = sidecarFor (dest);

    if (! replaceWithText (sidecarFile, writingFileFor (sidecarFile),
                           juce::JSON::toString (juce::var (sidecar), true).toStdString(), false, 1))
        sidecarFile.deleteFile();

    if (progress != nullptr)
        progress (1.0);

    return true;
}

} // namespace lk
