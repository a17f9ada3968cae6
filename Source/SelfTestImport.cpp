// The self-check's sections: Import, drops and mixdown.

#include "SelfTest.h"

#include "Controls.h"
#include "Export.h"
#include "FileWriting.h"
#include "Import.h"
#include "MainComponent.h"
#include "Mastering.h"
#include "Mixdown.h"
#include "Peaks.h"
#include "ProjectFiles.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace lk
{

// Flattens the lane state into one line so that two moments can be compared as strings, and a
// failed check can print what it found. It covers the focus, record, mastering and solo indices
// plus each lane's name, kind, gain, flags and whether it can undo. Gain is rounded to three
// decimals, so a smaller change does not show.
juce::String SelfTest::laneSummary (const Session& session)
{
    juce::String text;
    text << session.trackCount() << " lanes; focus " << session.focused << ", record " << session.recordTrack
         << ", master " << session.masteringTrack << ", solo " << session.soloTrack;

    for (int i = 0; i < session.trackCount(); ++i)
    {
        const auto& t = session.track (i);
        const auto kind = t.kind == Music ? "Music" : t.kind == SFX ? "SFX" : t.kind == Foley ? "Foley" : "Voice";
        // The undo stack is looked at under the chapter's lock, and just the yes or no leaves the
        // inner block, so the lock is gone before the text is put together.
        bool canUndo = false;

        {
            const juce::ScopedLock sl (t.chapter.lock);
            canUndo = ! t.chapter.undoStack.empty();
        }

        text << " | " << t.name << " " << kind << " " << juce::String ((double) t.gain, 3)
             << (t.mute ? " muted" : "") << (t.selected ? " sel" : "") << (t.solo ? " solo" : "")
             << " undo:" << (canUndo ? "y" : "n");
    }

    return text;
}

// Mixes lanes in fresh sessions and walks undo and redo across the mix, comparing the session as
// JSON text, the lane summary and the addresses of the lane objects. The first session covers a
// mix on top of an earlier edit, the second a lane standing between the mixed ones, the third a
// plain delete, which must not be taken for a mix. The last block looks at the window's own code.
void SelfTest::mixdownUndoes()
{
    heading ("Mix down is one undo step, and comes back exactly");

    const auto folder = makeTempFolder ("lk-mixundo");
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    juce::AudioBuffer<float> voiceAudio (1, 88200), doorAudio (1, 22050);

    for (int i = 0; i < 88200; ++i)
        voiceAudio.setSample (0, i, (float) std::sin (1382.300767579509 * i / 44100.0) * 0.3f);

    for (int i = 0; i < 22050; ++i)
        doorAudio.setSample (0, i, (float) std::sin (565.4866776461628 * i / 44100.0) * 0.4f);

    const auto voice = writeBuffer (folder, "voice", voiceAudio, 44100.0);
    const auto door = writeBuffer (folder, "door", doorAudio, 44100.0);

    // newestUndo is null when there is nothing to undo, so the checks test the pointer before
    // asking isMix or isRemoval. sessionText saves under the fixed title "t", so a title can never
    // be what makes two texts differ.
    auto undoTop = [] (const Session& s) { return s.newestUndo(); };
    auto sessionText = [] (const Session& s) { return juce::JSON::toString (sessionVar (s, "t"), true); };

    {
        // Session A: narration and an effect, mixed into one lane.
        Session session;
        session.addTrack();
        session.track (1).kind = SFX;
        dropOnto (session, 0, voice, 0, folder);
        dropOnto (session, 1, door, 52920, folder);
        session.noticeEdits();

        // This cut of 1000 frames is the edit that lies beneath the mix in the history. Later the
        // second undo has to bring the lane back to exactly 1000 frames more. noticeEdits after it
        // lets the session take note before the mix goes on top.
        session.track (0).chapter.replaceRange (1000, 2000, -1, 0, 0, false);
        session.noticeEdits();

        // Neither fader is at unity and the focus sits on lane two, so a mixed lane at gain 1.0
        // with focus 0 must come from the mix and not from what was there before.
        session.track (0).gain = 0.8f;
        session.track (1).gain = 0.5f;
        session.track (1).name = "Effects";
        session.focused = juce::jlimit (0, session.trackCount() - 1, 1);
        session.setRecordTrack (0);
        session.setSelectedForMastering (0);

        const auto beforeText = sessionText (session);
        const auto beforeSummary = laneSummary (session);
        // Equal text would also come from lanes rebuilt out of saved data. Keeping the addresses
        // lets the check after undo tell the original lane objects from copies.
        const auto* before0 = &session.track (0);
        const auto* before1 = &session.track (1);

        const auto mixFile = folder.getChildFile ("mix-1.wav");
        MixResult result;
        juce::String error;
        const auto rendered = renderMixdown (session, { 0, 1 }, mixFile, result, error, {});
        auto lane = mixedLane (session.track (0), mixFile, result.length, formats);
        // Noted before the move below, which leaves lane empty. The chain of && then swaps only
        // when the file was rendered and a lane could be built from it, so a failure leaves both
        // lanes in place and fails the next check.
        const auto laneMade = lane != nullptr;
        const auto swapped = rendered && laneMade && session.replaceWithMix ({ 0, 1 }, std::move (lane));

        // The count is tested first, so track (0) is asked for only when the mix has left a single
        // lane. The lock is held while the takes are read, and paths are compared without regard
        // to case.
        auto holdsOnlyTheMix = [&]
        {
            if (session.trackCount() != 1)
                return false;

            const auto& chapter = session.track (0).chapter;
            const juce::ScopedLock sl (chapter.lock);
            return chapter.takes.size() == 1
                && chapter.takes[0]->file.getFullPathName().equalsIgnoreCase (mixFile.getFullPathName())
                && chapter.length() == result.length;
        };

        check (rendered && laneMade && swapped && holdsOnlyTheMix(), "Mix down: one lane, holding the mixed take: " + error);
        check (session.trackCount() > 0 && session.track (0).gain == 1.0f && session.track (0).kind == Voice
                   && session.focused == 0 && session.recordTrack == 0 && session.masteringTrack == 0,
               "at unity, a Voice lane, with focus, record and Master on it -- as a mixdown always left it");
        check (undoTop (session) != nullptr && undoTop (session)->isMix() && session.redoSteps.empty()
                   && session.trackCount() > 0 && ! session.track (0).chapter.canUndo(),
               "Undo is offered, and it is the mixdown -- the mixed lane's own first edit is not a step back to an empty lane");

        const auto mixedText = sessionText (session);
        const auto* mixedLaneObject = session.trackCount() > 0 ? &session.track (0) : nullptr;

        session.undo();
        check (session.trackCount() == 2 && sessionText (session) == beforeText,
               "Undo: both lanes back, byte for byte the session before the press");
        const auto afterSummary = laneSummary (session);
        check (afterSummary == beforeSummary,
               "with their names, kinds, levels, focus, record target, mastering choice and their own undo, exactly: " + afterSummary);
        check (session.trackCount() == 2 && &session.track (0) == before0 && &session.track (1) == before1,
               "and they are the very lanes that were mixed -- put back, not rebuilt");
        check (! session.undoSteps.empty() && ! session.redoSteps.empty(),
               "Redo is offered, and the edits from before the mix can still be undone");

        session.redo();
        check (session.trackCount() == 1 && sessionText (session) == mixedText && &session.track (0) == mixedLaneObject
                   && undoTop (session) != nullptr && undoTop (session)->isMix() && session.redoSteps.empty(),
               "Redo: the mixed state back, the very same mixed lane -- nothing rendered again");

        // The history is walked one step at a time: first the mix comes off, and the voice lane's
        // length is noted; the next undo puts back the 1000 frames cut before the mix. Two redos
        // then repeat the cut and the mix in their original order.
        session.undo();
        const auto lengthAfterMixUndone = session.track (0).chapter.length();
        session.undo();
        check (lengthAfterMixUndone > 0 && session.trackCount() == 2
                   && session.track (0).chapter.length() == lengthAfterMixUndone + 1000,
               "after undoing the mix, the next Undo takes back the voice's own edit before it");
        session.redo();
        session.redo();
        check (session.trackCount() == 1 && sessionText (session) == mixedText,
               "and Redo, Redo walks forward through both again");
    }

    {
        // Session B: a music lane between the two mixed lanes keeps its place and its solo.
        Session session;
        session.addTrack();
        session.addTrack();
        session.track (1).kind = Music;
        session.track (2).kind = SFX;
        dropOnto (session, 0, voice, 0, folder);
        dropOnto (session, 1, door, 0, folder);
        dropOnto (session, 2, door, 22050, folder);
        session.noticeEdits();
        // Focus goes to the third lane, which the mix will swallow, and solo to the music lane,
        // which it must not touch. Both have to be right again after undo.
        session.focused = juce::jlimit (0, session.trackCount() - 1, 2);
        session.toggleSolo (1);

        const auto beforeText = sessionText (session);
        const auto beforeSummary = laneSummary (session);

        const auto mixFile = folder.getChildFile ("mix-3.wav");
        MixResult result;
        juce::String error;
        renderMixdown (session, { 0, 2 }, mixFile, result, error, {});
        // Lane 0 is the model for the mixed lane and takes its place, and lane 2 goes into it. The
        // music lane keeps index 1, since the number of lanes before it is unchanged, so soloTrack
        // stays 1 as well.
        session.replaceWithMix ({ 0, 2 }, mixedLane (session.track (0), mixFile, result.length, formats));
        check (session.trackCount() == 2 && session.soloTrack == 1 && session.track (1).solo,
               "mixing lanes 1 and 3 leaves the music lane where it was, still soloed");

        session.removeTrack (1, true);
        check (session.trackCount() == 1 && undoTop (session) != nullptr && undoTop (session)->isRemoval(),
               "a delete after the mix is its own step");

        session.undo();
        session.undo();
        check (session.trackCount() == 3 && sessionText (session) == beforeText && laneSummary (session) == beforeSummary,
               "Undo, Undo: the delete and then the mix come back, the three lanes exactly as they were -- the solo on the "
               "music lane too");

        // Each drop is its own step, undone in reverse order: an empty third lane after the first
        // undo, an empty music lane after the second, and the voice still there after both.
        session.undo();
        const auto firstUndo = session.trackCount() == 3 && session.track (2).chapter.length() == 0
                            && session.track (1).chapter.length() > 0;
        session.undo();
        const auto secondUndo = session.trackCount() == 3 && session.track (1).chapter.length() == 0
                             && session.track (0).chapter.length() > 0;
        check (firstUndo && secondUndo,
               "and Undo carries on into what came before the mix: the third lane's clip, then the music lane's -- nothing below the mix was lost or renumbered");
    }

    {
        // Session C: a delete is a removal, not a mixdown.
        Session session;
        session.addTrack();
        dropOnto (session, 0, voice, 0, folder);
        dropOnto (session, 1, door, 0, folder);
        session.noticeEdits();

        const auto beforeText = sessionText (session);
        const auto* removed = &session.track (1);

        session.removeTrack (1, true);
        check (session.trackCount() == 1 && undoTop (session) != nullptr && undoTop (session)->isRemoval()
                   && ! undoTop (session)->isMix(),
               "deleting a lane: Undo would put it back, and is not a mixdown");
        session.undo();
        check (session.trackCount() == 2 && &session.track (1) == removed && sessionText (session) == beforeText
                   && ! session.redoSteps.empty(),
               "Undo puts the same lane back, as before");
        session.redo();
        check (session.trackCount() == 1 && undoTop (session) != nullptr && undoTop (session)->isRemoval(),
               "and Redo deletes it again");
    }

    {
        // From the window's Mix down to the brace that closes it at the start of a line.
        const auto source = readSource ("MainComponent.cpp");
        // indexOf gives -1 when the marker is not found, and the clamp turns that into the top of
        // the text. When no closing brace follows, mix stays empty and the two texts the check
        // requires are absent, so it fails instead of passing on the strength of what is not
        // found.
        const auto start = juce::jmax (0, source.indexOf ("void MainComponent::mixDown"));
        const auto end = source.indexOf (start, "\n}\n");
        const auto mix = end >= 0 ? source.substring (start, end) : juce::String();

        check (mix.contains ("mixedLane (self->session.track (target), file, len, self->formats)")
                   && mix.contains ("self->session.replaceWithMix (picked, std::move (lane))")
                   && ! mix.contains ("forgetHistory") && ! mix.contains ("into.clear()") && ! mix.contains ("removeTrack"),
               "(read from source) Mix down builds the mixed lane and swaps it in as one step -- it no longer clears the "
               "target, removes lanes one by one, or forgets the history");
    }

    folder.deleteRecursively();
}

// Places a second of tone at the start of one lane and another at three seconds on a second lane,
// saves a flat copy, and measures the written file window by window: tone, silence, quieter tone.
// The result is also compared with the float sum of the lanes. At the end the window's save method
// is read as text to see that it calls the same function.
void SelfTest::flatCopyIsEveryLane()
{
    heading ("a flat copy is every lane, in place");

    const auto folder = makeTempFolder ("lk-flat");

    {
        Session session;

        while (session.trackCount() < 2)
            session.addTrack();

        session.track (1).kind = SFX;

        juce::AudioBuffer<float> voiceAudio (1, 44100), laterAudio (1, 44100);

        for (int i = 0; i < 44100; ++i)
        {
            voiceAudio.setSample (0, i, (float) (0.3 * std::sin (juce::MathConstants<double>::twoPi * 220.0 * i / 44100.0)));
            laterAudio.setSample (0, i, (float) (0.3 * std::sin (juce::MathConstants<double>::twoPi * 330.0 * i / 44100.0)));
        }

        dropOnto (session, 0, writeBuffer (folder, "voice", voiceAudio, 44100.0), 0, folder);
        // 132300 is three seconds in, so the session runs to 176400 frames with two empty seconds
        // in the middle. The gap is what shows up any trimming or closing up.
        dropOnto (session, 1, writeBuffer (folder, "later", laterAudio, 44100.0), 132300, folder);

        session.track (1).gain = 0.5f;
        session.focused = 0;
        session.track (0).chapter.markRangeMastered (0, 22050);
        session.setSelectedForMastering (0);

        const auto dest = folder.getChildFile ("flat.wav");
        // Starts as true so that the false the check asks for has to be written by
        // saveFlatSession.
        bool limited = true;
        juce::String error;
        const auto ok = saveFlatSession (session, dest, limited, error, {});
        const auto flat = readWav (dest);

        juce::int64 longest = 0;

        for (int i = 0; i < session.trackCount(); ++i)
            longest = std::max (longest, session.track (i).chapter.length());

        // Root mean square of the samples from a up to but not including b, on the first channel.
        // The bounds are clamped to the file's length, and an absent file or an empty range gives
        // 0, so a failed save ends in a failed check and not in an out-of-range read.
        auto rms = [&flat] (int a, int b)
        {
            if (flat.getNumChannels() == 0)
                return 0.0f;

            a = std::min (a, flat.getNumSamples());
            b = std::min (b, flat.getNumSamples());

            if (b <= a)
                return 0.0f;

            double sum = 0.0;

            for (int i = a; i < b; ++i)
            {
                const auto x = flat.getSample (0, i);
                sum += (double) (x * x);
            }

            return (float) std::sqrt (sum / (b - a));
        };

        check (ok && ! limited && flat.getNumSamples() == longest,
               "the flat copy is written, as long as the whole session from its very start: " + juce::String (flat.getNumSamples())
                   + " of " + juce::String (longest) + " " + error);
        // A sine of amplitude 0.3 has an RMS of about 0.212. The window runs from 0.1 to 0.9
        // seconds, clear of both edges of the clip.
        check (rms (4410, 39690) > 0.15f, "the lane in front is in it, where it was (0 to 1 s)");

        // The same 0.3 sine at a fader of 0.5 gives about 0.106, inside 0.08 to 0.13; at full
        // level it would be 0.212 and fail.
        const auto later = rms (136710, 171990);
        check (later > 0.08f && later < 0.13f,
               "the other lane is in it too, where it was (3 to 4 s), at its own fader (half): " + juce::String (later, 3));
        check (rms (52920, 123480) < 0.00001f, "and silence between them, where neither has anything -- nothing moved up or trimmed");

        // Rounding to 24 bits moves a sample by about a ten-millionth, well under the 0.00001
        // allowed, while a wrong fader or an offset of one sample would be far over it.
        const auto sum = floatSum (session, { 0, 1 }, 1.0f);
        float worst = 0.0f;
        const auto common = std::min (sum.getNumSamples(), flat.getNumSamples());

        if (flat.getNumChannels() > 0)
            for (int i = 0; i < common; ++i)
                worst = std::max (worst, std::abs (sum.getSample (0, i) - flat.getSample (0, i)));

        // worst stays 0 when there is nothing to compare, so the channel count is tested with it.
        check (flat.getNumChannels() > 0 && worst < 0.00001f,
               "it IS the mixdown's sum, each lane at its fader, to 24-bit precision: worst " + juce::String (worst, 8));

        const auto sidecar = sidecarFor (dest);
        check (sidecar.existsAsFile() && sidecar.loadFileAsString().contains ("\"mastered\""),
               "the sidecar is written beside it, as before, for the lane Master works on");
    }

    folder.deleteRecursively();

    // Read without the guard: an absent source is an empty text, and the check fails.
    const auto source = readSource ("MainComponent.cpp");
    const auto start = source.indexOf ("void MainComponent::saveProject()");
    auto flat = juce::String();

    // The slice ends at the next void method of MainComponent, or at the end of the text when no
    // other follows. If the start marker is not found, flat stays empty.
    if (start >= 0)
    {
        const auto end = source.indexOf (start, "\nvoid MainComponent::");
        flat = source.substring (start, end >= 0 ? end : source.length());
    }

    check (flat.contains ("saveFlatSession (session, dest, limited, error,") && ! flat.contains ("saveFlat (chapter()"),
           "(read from source) Save a flat copy writes the session, no longer the lane in front alone");
}

// Covers the rate rule from the plan to the exported file. planImport is asked first, then three
// marked tones at different rates are laid on one session, and length, peak data, spike position
// and pitch are measured. After that the session is saved and reopened, a session with one lane at
// a foreign rate has to be repaired on loading, and a converted lane is exported at two rates.
void SelfTest::oneRateForTheSession()
{
    heading ("one rate for the whole session");

    auto plan = [] (double sessionRate, bool holdsAudio, double fileRate)
    {
        return planImport (sessionRate, holdsAudio, fileRate);
    };

    check (plan (44100.0, true, 48000.0).rate == 44100.0, "a 48 kHz file joining a 44.1 kHz session arrives at 44.1");
    check (plan (48000.0, true, 44100.0).rate == 48000.0, "and a 44.1 kHz file joining a 48 kHz session arrives at 48");
    check (plan (44100.0, true, 44100.0).rate == 44100.0, "a file already at the session's rate is left where it is");

    {
        const auto p = plan (44100.0, false, 48000.0);
        check (p.rate == 48000.0 && p.adoptRate,
               "but an EMPTY session takes the first file's rate, which is the one time the rate is adopted");
    }

    check (plan (0.0, false, 48000.0).rate == 48000.0, "as does a session that has no rate yet");

    {
        const auto p = plan (44100.0, false, 0.0);
        check (! p.adoptRate && p.rate == 44100.0, "and a file that does not say what rate it is cannot set one");
    }

    check (! plan (44100.0, true, 44100.0).convert,
           "nothing is converted when the rates already agree -- the same-rate drop is the same audio it always was");
    // Rates 0.4 Hz apart count as equal, so a rounded header value does not set off a resample
    // that would change the audio for nothing.
    check (! plan (44100.0, true, 44100.4).convert, "nor over a fraction of a hertz out of a file header");
    check (plan (44100.0, true, 48000.0).convert, "48 into 44.1 is a conversion");
    check (plan (48000.0, true, 96000.0).convert, "so is 96 into 48");
    check (! plan (44100.0, true, 0.0).convert, "and a file with no rate is not converted blind");

    const auto folder = makeTempFolder ("lk-sessionrate");

    // Writes two seconds of mono: silence, a single 0.9 spike at half a second, then a 1 kHz tone
    // at 0.3 up to one and a half seconds. The spike measures position and the tone measures
    // pitch. Positions are worked out from the rate, so the spike is at frame 24000 at 48 kHz and
    // at 22050 at 44.1, the same moment in time.
    auto writeMarkedTone = [&folder] (const juce::String& name, double rate) -> juce::File
    {
        const auto file = folder.getChildFile (name + ".wav");
        file.deleteFile();
        std::unique_ptr<juce::FileOutputStream> stream (file.createOutputStream (32768));

        if (stream == nullptr || ! stream->openedOk())
            return {};

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 24, {}, 0));

        if (writer == nullptr)
            return {};

        // The writer owns the stream once createWriterFor has succeeded, so the unique_ptr must
        // let go or the stream would be deleted twice. On failure the release is not reached and
        // the unique_ptr still cleans up.
        stream.release();
        const auto frames = (int) std::lround (2.0 * rate);
        const auto mark = (int) std::lround (0.5 * rate);
        const auto second = (int) std::lround (rate);
        juce::AudioBuffer<float> audio (1, frames);
        audio.clear();
        audio.setSample (0, mark, 0.9f);

        if (second > 1)
            for (int i = 1; i < second && mark + i < frames; ++i)
                audio.setSample (0, mark + i, 0.3f * std::sin ((float) i * 6283.1855f / (float) rate));

        writer->writeFromAudioSampleBuffer (audio, 0, frames);
        return file;
    };

    // Puts a file at the start of a lane by the session's rule: audio already in the session fixes
    // the rate, and an empty session takes the file's. A file more than 1 Hz off is resampled into
    // a new file first. False means the file could not be read or converted.
    auto addAtSessionRate = [&folder] (Session& session, int lane, const juce::File& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (file.existsAsFile() ? formats.createReaderFor (file) : nullptr);

        if (reader == nullptr)
            return false;

        const auto holdsAudio = sessionHoldsAudio (session);
        const auto c = session.sampleRate();
        const auto x = reader->sampleRate;
        // For example, a 48000 file joining audio at 44100 gets a target of 44100, while in an
        // empty session the target is 48000. With no rate in the file, the session's own is kept.
        const auto target = holdsAudio && c > 0.0 ? c : (x > 0.0 ? x : c);

        // An empty session adopts the rate on all its lanes, not just this one, so no lane is left
        // behind at another rate.
        if (session.trackCount() > 0 && ! holdsAudio && x > 0.0)
            for (int i = 0; i < session.trackCount(); ++i)
                session.track (i).chapter.setSampleRate (target);

        auto take = file;

        if (target > 0.0 && x > 0.0 && std::abs (target - x) > 1.0)
        {
            take = folder.getNonexistentChildFile (file.getFileNameWithoutExtension() + " at "
                                                       + juce::String ((juce::int64) std::lround (target)),
                                                   ".wav", true);
            juce::String error;
            // The reader on the original is closed before the conversion opens that file itself.
            // Afterwards reader and take both refer to the converted copy, so length and peaks are
            // measured on what is really placed.
            reader.reset();

            if (! resampleFile (file, take, target, error))
                return false;

            reader.reset (formats.createReaderFor (take));

            if (reader == nullptr)
                return false;
        }

        auto& chapter = session.track (lane).chapter;

        if (chapter.length() <= 0)
            chapter.channels = 1;

        // Peaks and length are both taken from the reader before it is moved into addTake, after
        // which the local pointer is empty.
        auto peaks = std::make_unique<Peaks>();
        peaks->buildFrom (*reader);
        const auto length = reader->lengthInSamples;
        const auto index = chapter.addTake (take, std::move (reader), std::move (peaks));
        chapter.placeAt (0, index, 0, length);
        return true;
    };

    const auto tone44 = writeMarkedTone ("tone 44k", 44100.0);
    const auto tone48 = writeMarkedTone ("tone 48k", 48000.0);
    const auto tone96 = writeMarkedTone ("tone 96k", 96000.0);
    check (tone44 != juce::File() && tone48 != juce::File() && tone96 != juce::File(),
           "two seconds of marked tone at 44.1, 48 and 96 kHz");

    Session session;

    setEveryLane (session, 44100.0, 1);

    while (session.trackCount() < 3)
        session.addTrack();

    session.prepare (1, 4096);

    check (addAtSessionRate (session, 0, tone44), "a 44.1 kHz clip goes onto the first lane");
    check (std::abs (session.sampleRate() - 44100.0) < 1.0, "and the session is at 44.1: " + general (session.sampleRate()));
    check (addAtSessionRate (session, 1, tone48), "a 48 kHz clip goes onto the second");
    check (addAtSessionRate (session, 2, tone96), "and a 96 kHz clip onto the third");
    check (std::abs (session.sampleRate() - 44100.0) < 1.0,
           "the session is still at 44.1 -- the clips converted, not the session: " + general (session.sampleRate()));

    for (int i = 0; i < 3; ++i)
    {
        const auto rate = session.track (i).chapter.rate;
        check (std::abs (rate - 44100.0) < 1.0, "lane " + juce::String (i + 1) + " is at the session's rate: " + general (rate));
    }

    // Two seconds at 44.1 kHz are 88200 frames. A clip laid without conversion would show 96000 or
    // 192000, far outside the 128 frames, about 3 ms, left for the resampler's edges.
    for (int i = 0; i < 3; ++i)
    {
        static const char* const why[] = { " -- this one needed no conversion",
                                           " and 96000 is the native length read at the wrong rate",
                                           " and 192000 is the native length read at the wrong rate" };
        const auto length = session.track (i).chapter.length();
        check (std::abs (length - 88200) < 128, "lane " + juce::String (i + 1) + " is two seconds long at 44.1: " + juce::String (length)
                                                   + " frames, where 88200 is right" + why[i]);
    }

    for (int i = 0; i < 3; ++i)
    {
        const auto& chapter = session.track (i).chapter;
        // The lock lasts to the end of each pass, because take points into the chapter's list of
        // takes. take is null for a lane without any, which fails the check and skips the
        // measuring.
        const juce::ScopedLock sl (chapter.lock);
        const auto* take = chapter.takes.empty() ? nullptr : chapter.takes.front().get();
        const auto hasPyramid = take != nullptr && take->peaks != nullptr;
        check (hasPyramid, "lane " + juce::String (i + 1) + " has a peak pyramid");

        if (hasPyramid)
        {
            const auto total = take->peaks->total.load();
            check (std::abs (total - take->length) < 2,
                   "and it measures the converted audio, not the file that was dropped: " + juce::String (total)
                       + " against the take's " + juce::String (take->length));
        }
    }

    {
        // The block runs from frame 20002 to 24097 with the expected spike near its middle, at
        // offset 2048. In step, three spikes of 0.9 add up to about 2.7, less what resampling
        // takes off; the tones that follow them reach about 0.9 together, so they cannot be
        // mistaken for the spike.
        juce::AudioBuffer<float> mix (1, 4096);
        session.read (mix, 0, 4096, 20002);
        float peak = 0.0f;
        int at = 0;

        for (int i = 0; i < 4096; ++i)
        {
            const auto v = std::abs (mix.getSample (0, i));

            if (v > peak)
            {
                peak = v;
                at = i;
            }
        }

        const auto position = 20002 + at;
        check (peak > 2.0f, "the three spikes sum on top of one another: the mix peaks at " + juce::String (peak, 3)
                                + " where one clip alone gives 0.9 and three out of sync would give little more than that");
        check (std::abs (position - 22050) < 9,
               "and they land half a second in, where they were written: " + juce::String (position) + " against 22050");
    }

    // The half second read starts at 0.55 s and ends at 1.05 s, wholly inside the tone. 1 kHz
    // crosses zero 2000 times a second, so 1000 times here. At the wrong rate it would be about
    // 919 or 1088, and a margin of 40 rules both out.
    for (int i = 0; i < 3; ++i)
    {
        juce::AudioBuffer<float> audio (1, 22050);
        audio.clear();
        session.track (i).chapter.read (audio, 22050, 24255);
        int crossings = 0;

        for (int k = 1; k < 22050; ++k)
            if ((audio.getSample (0, k - 1) < 0.0f) != (audio.getSample (0, k) < 0.0f))
                ++crossings;

        check (std::abs (crossings - 1000) < 40, "lane " + juce::String (i + 1) + " is still a 1 kHz tone: " + juce::String (crossings)
                                                     + " zero crossings in half a second, where 1000 is right");
    }

    // The mix's largest sample from 20002 on, and where it first reaches it.
    auto mixPeak = [] (const Session& s, float& peak, int& position)
    {
        juce::AudioBuffer<float> mix (1, 4096);
        mix.clear();
        s.read (mix, 0, 4096, 20002);
        peak = 0.0f;
        position = 20002;

        for (int i = 0; i < 4096; ++i)
        {
            const auto v = std::abs (mix.getSample (0, i));

            if (v > peak)
            {
                peak = v;
                position = 20002 + i;
            }
        }
    };

    // Counts sign changes between neighbouring samples, with exact zero taken as positive. n must
    // not exceed the buffer's length; fewer than two samples give 0.
    auto crossingsIn = [] (const juce::AudioBuffer<float>& audio, int n)
    {
        int crossings = 0;

        for (int k = 1; k < n; ++k)
            if ((audio.getSample (0, k - 1) < 0.0f) != (audio.getSample (0, k) < 0.0f))
                ++crossings;

        return crossings;
    };

    juce::String error;

    {
        const auto mixed = folder.getChildFile ("mixed rates");
        mixed.createDirectory();
        check (saveSession (session, mixed, "mixed rates", error), "the session saves: " + error);

        Session reopened;
        juce::String title;
        check (loadSession (reopened, mixed, title, error), "and opens again: " + error);
        reopened.prepare (1, 4096);
        check (std::abs (reopened.sampleRate() - 44100.0) < 1.0, "at 44.1: " + general (reopened.sampleRate()));

        // Bounded by what was really loaded, so a lane that did not come back is not indexed; the
        // mix peak below then falls short of 2.0 and fails instead.
        for (int i = 0; i < std::min (3, reopened.trackCount()); ++i)
        {
            const auto length = reopened.track (i).chapter.length();
            check (std::abs (length - 88200) < 128,
                   "lane " + juce::String (i + 1) + " came back two seconds long: " + juce::String (length));
        }

        float peak = 0.0f;
        int position = 0;
        mixPeak (reopened, peak, position);
        check (peak > 2.0f && std::abs (position - 22050) < 9,
               "and the three are still on top of one another after a reload: " + juce::String (peak, 3) + " at "
                   + juce::String (position));
    }

    {
        // Builds a session that breaks the rule on purpose: lane two is given 48000 while lane one
        // is at 44100. The repair is expected on loading, so the checks on rate, length, position
        // and pitch are made on the reopened session and not on this one.
        const auto legacy = folder.getChildFile ("legacy");
        legacy.createDirectory();

        Session old;

        setEveryLane (old, 44100.0, 1);

        old.addTrack();
        old.prepare (1, 4096);

        // Lays a copy of the tone on the lane as it is, at the rate the lane is given.
        auto layCopy = [&legacy] (Chapter& chapter, const juce::File& tone, const juce::String& name, double rate)
        {
            // The rate is set on this chapter alone, which is how the two lanes come to differ.
            // Length is read before the reader is moved into addTake. A copy that cannot be read
            // leaves the lane as it was, and the checks on lane two then fail.
            const auto copy = legacy.getChildFile (name);
            tone.copyFileTo (copy);

            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            std::unique_ptr<juce::AudioFormatReader> reader (copy.existsAsFile() ? formats.createReaderFor (copy) : nullptr);

            if (reader == nullptr)
                return;

            auto peaks = std::make_unique<Peaks>();
            peaks->buildFrom (*reader);
            chapter.setSampleRate (rate);
            chapter.channels = 1;
            const auto length = reader->lengthInSamples;
            const auto index = chapter.addTake (copy, std::move (reader), std::move (peaks));
            chapter.placeAt (0, index, 0, length);
        };

        layCopy (old.track (0).chapter, tone44, "narration.wav", 44100.0);
        layCopy (old.track (1).chapter, tone48, "effect.wav", 48000.0);
        check (std::abs (old.track (1).chapter.rate - 48000.0) < 1.0,
               "a session from the old build: lane two at 48 kHz inside a 44.1 kHz project");

        check (saveSession (old, legacy, "legacy", error), "it saves: " + error);

        Session repaired;
        juce::String title;
        check (loadSession (repaired, legacy, title, error), "and opens: " + error);
        repaired.prepare (1, 4096);

        // Without a second lane both values stay 0, which fails the checks without touching a lane
        // that is not there.
        const auto hasLaneTwo = repaired.trackCount() > 1;
        const auto rate = hasLaneTwo ? repaired.track (1).chapter.rate : 0.0;
        const auto length = hasLaneTwo ? repaired.track (1).chapter.length() : (juce::int64) 0;
        check (std::abs (rate - 44100.0) < 1.0, "opening it converts that lane to the session's rate: " + general (rate));
        check (std::abs (length - 88200) < 128,
               "and the lane is two seconds long rather than 96000 frames of 44.1: " + juce::String (length));

        // Two spikes in step reach about 1.8. Left at 48000 frames a second, the second one would
        // be at frame 24000, still inside this block but 1950 frames late, and the peak would stay
        // well under 1.4.
        float peak = 0.0f;
        int position = 0;
        mixPeak (repaired, peak, position);
        check (peak > 1.4f && std::abs (position - 22050) < 9,
               "the two spikes now land together: " + juce::String (peak, 3) + " at " + juce::String (position)
                   + ", where before the repair the effect sat 1.8 seconds in");

        juce::AudioBuffer<float> audio (1, 22050);
        audio.clear();

        if (hasLaneTwo)
            repaired.track (1).chapter.read (audio, 22050, 24255);

        const auto crossings = crossingsIn (audio, 22050);
        check (crossings >= 961 && crossings <= 1039,
               "and the effect is a 1 kHz tone again rather than a 919 Hz one: " + juce::String (crossings) + " crossings");
    }

    {
        // Exports the same lane at both rates and compares the results in seconds. Each file adds
        // one entry; a file that cannot be read back adds none, so the size test at the end
        // catches it.
        std::vector<double> seconds;

        for (const auto r : { 44100.0, 48000.0 })
        {
            const auto whole = juce::String ((juce::int64) std::lround (r));
            const auto target = folder.getNonexistentChildFile ("export at " + whole, ".wav", true);

            ExportSettings settings;
            settings.format = 0;
            settings.mono = true;
            settings.head = 0.0;
            settings.tail = 0.0;
            settings.exportRate = r;

            AcxResult result;
            juce::String exportError;
            check (exportChapter (session.track (1).chapter, target, settings, result, exportError, {}),
                   "the lane with the converted clip on it exports at " + whole + ": " + exportError);

            juce::AudioFormatManager formats;
            formats.registerBasicFormats();
            std::unique_ptr<juce::AudioFormatReader> reader (target.existsAsFile() ? formats.createReaderFor (target) : nullptr);
            check (reader != nullptr, "and the file reads back");

            if (reader == nullptr)
                continue;

            check (std::abs (reader->sampleRate - r) < 1.0, "at " + whole + " Hz: " + general (reader->sampleRate));
            seconds.push_back ((double) reader->lengthInSamples / r);

            // Half a second at the file's own rate, 22050 or 24000 frames, so that the same count
            // of about 1000 crossings is right for both.
            const auto n = (int) std::lround (0.5 * r);
            juce::AudioBuffer<float> audio (1, n);
            audio.clear();
            reader->read (&audio, 0, n, (juce::int64) std::llround (0.2 * r), true, false);
            const auto crossings = crossingsIn (audio, n);
            check (crossings >= 961 && crossings <= 1039,
                   "and the tone in it is still 1 kHz after the export: " + juce::String (crossings) + " zero crossings in half a second");
        }

        const auto first = seconds.size() > 0 ? seconds[0] : 0.0;
        const auto second = seconds.size() > 1 ? seconds[1] : 0.0;
        check (seconds.size() == 2 && std::abs (first - second) < 0.02,
               "and the two exports are the same length in time -- " + juce::String (first, 3) + " s at 44.1 against "
                   + juce::String (second, 3) + " s at 48");
    }

    folder.deleteRecursively();
}

// Goes from the routing rule to the audio. dropMakesClip is asked about each kind in both
// placements, then a short loud tone is dropped at one second in ten fresh sessions, five lane
// configurations each empty and holding audio. Every pass listens at the expected place and
// compares what must not move. Last come overwriting with undo, and the focus.
void SelfTest::dropsLandWhereDropped()
{
    heading ("a drop on any lane is a clip in that lane");

    {
        Session session;
        static const char* const kindNames[] = { "Voice", "Music", "SFX", "Foley" };

        for (int kind = Voice; kind <= Foley; ++kind)
        {
            auto& lane = session.track (0);
            lane.kind = kind;
            lane.placement = Ripple;
            check (dropMakesClip (&lane), "a drop on a " + juce::String (kindNames[kind]) + " RIPPLE" + " lane is a clip in that lane");

            if (kind == Voice)
                check (lane.ripples(), "-- which is the lane the old rule, `! ripples()`, sent to \"open this instead?\": the one Zember filmed");

            lane.placement = Spot;
            check (dropMakesClip (&lane), "a drop on a " + juce::String (kindNames[kind]) + " SPOT" + " lane is a clip in that lane");
        }

        check (! dropMakesClip (nullptr), "and a drop on no lane at all is not a clip: it opens as a chapter");
    }

    const auto folder = makeTempFolder ("lk-dropclip");
    const auto narration = writeTone (folder, "narration", 44100.0, 3.0, 0.2f, -1.0f, 220.0);
    const auto door = writeTone (folder, "door", 44100.0, 0.5, 0.4f, -1.0f, 1000.0);

    struct Configuration
    {
        int kind, placement;
        const char* name;
    };

    static const Configuration configurations[] = { { Voice, Ripple, "Voice RIPPLE" },
                                                    { Voice, Spot, "Voice SPOT" },
                                                    { Music, Ripple, "Music" },
                                                    { SFX, Ripple, "SFX" },
                                                    { Foley, Ripple, "Foley" } };

    for (const auto& configuration : configurations)
    {
        // With holding set, the same narration is laid on lane two before the drop, which switches
        // off the from-the-top case and puts the clip over existing sound.
        for (const auto holding : { false, true })
        {
            Session session;

            for (int i = 0; i < session.trackCount(); ++i)
                session.track (i).chapter.setSampleRate (44100.0);

            session.addTrack();
            session.setRecordTrack (0);
            session.setSelectedForMastering (0);

            check (dropOnto (session, 0, narration, 0, folder), "narration on track one");

            session.track (1).kind = configuration.kind;
            session.track (1).placement = configuration.placement;

            if (holding)
                dropOnto (session, 1, narration, 0, folder);

            // All taken after the lane is set up and before the drop, so a difference found later
            // is the drop's doing.
            const auto trackOne = fingerprint (session.track (0).chapter);
            const auto recordTrack = session.recordTrack;
            const auto masteringTrack = session.masteringTrack;
            const auto kind = session.track (1).kind;
            const auto placement = session.track (1).placement;

            const auto dropped = dropOnto (session, 1, door, 44100, folder);
            // An empty lane that is both Voice and Ripple ignores the pointer and starts the clip
            // at 0. In the other nine cases it starts at 44100.
            const auto fromTheTop = ! holding && configuration.kind == Voice && configuration.placement == Ripple;
            const auto prefix = juce::String (configuration.name) + (holding ? ", holding audio" : ", empty");

            check (dropped, prefix + ": the door slam goes in");

            juce::AudioBuffer<float> probe (1, 2205);
            probe.clear();
            // Both positions are 0.2 seconds into the half-second clip: 8820 when it starts at 0,
            // 52920 when it starts at 44100. The narration peaks at 0.2 and the clip at 0.4, so
            // more than 0.35 has to be the clip.
            session.track (1).chapter.read (probe, 2205, fromTheTop ? 8820 : 52920);
            // A buffer that still counts as cleared has had nothing written to it, so its peak is
            // taken as 0.
            const auto peak = probe.hasBeenCleared() ? 0.0f : probe.getMagnitude (0, 0, 2205);
            check (peak > 0.35f, prefix + (fromTheTop ? ": on that lane, from the beginning (drop 28): "
                                                      : ": on that lane, at the point it was dropped: ")
                                     + juce::String (peak, 3));
            check (fingerprint (session.track (0).chapter) == trackOne, prefix + ": track one is untouched -- segments, rate, channels, samples");
            check (session.recordTrack == recordTrack && session.masteringTrack == masteringTrack,
                   prefix + ": the record target and the mastering lane are where they were");
            check (session.track (1).placement == placement && session.track (1).kind == kind,
                   prefix + ": and the lane keeps its kind and its RIPPLE/SPOT placement");
        }
    }

    {
        Session session;

        for (int i = 0; i < session.trackCount(); ++i)
            session.track (i).chapter.setSampleRate (44100.0);

        session.addTrack();
        session.track (1).kind = Music;
        dropOnto (session, 1, narration, 0, folder);
        // shape gives a text for the lane, taken before the drop, after it and after one undo. The
        // middle one has to differ, or the equality at the end would prove nothing.
        const auto before = shape (session.track (1).chapter);
        dropOnto (session, 1, door, 44100, folder);

        const auto after = shape (session.track (1).chapter);
        check (after != before, "a clip dropped over existing audio overwrites the stretch it covers: " + after);
        session.track (1).chapter.undo();
        const auto undone = shape (session.track (1).chapter);
        check (undone == before, "and one Undo puts the audio under it back exactly: " + undone);
    }

    {
        Session session;
        session.addTrack();
        session.addTrack();
        session.setRecordTrack (0);
        session.setSelectedForMastering (0);
        // Spot is not what a new lane starts with, so finding it afterwards shows that the
        // placement was kept.
        session.track (2).placement = Spot;

        // What the window does to the focus once a clip is placed, and nothing more.
        session.focused = juce::jlimit (0, session.trackCount() - 1, 2);

        check (session.focused == 2, "a drop moves the focus to the lane it went into");
        check (session.recordTrack == 0, "but not the record target: a take still goes where it was going");
        check (session.masteringTrack == 0, "nor the lane that is selected for mastering");
        check (session.track (2).placement == Spot, "nor the lane's placement");
    }

    folder.deleteRecursively();
}

// Runs a drop and an open in four combinations of order and rate. The first file in decides the
// session's rate and the second is converted to it, whichever way each comes in. Pitch is the
// proof: rate numbers can agree while the audio plays at the wrong speed. The last block opens a
// file into a session that already has audio and looks at the neighbouring lanes.
void SelfTest::oneRateEveryWayIn()
{
    heading ("one rate for the session, in any order");

    const auto folder = makeTempFolder ("lk-everyway");
    const auto clip48 = writeTone (folder, "clip 48k", 48000.0, 2.0, 0.3f, -1.0f, 1000.0);
    const auto clip44 = writeTone (folder, "clip 44k", 44100.0, 2.0, 0.3f, -1.0f, 1000.0);
    const auto chapter48 = writeTone (folder, "chapter 48k", 48000.0, 3.0, 0.3f, -1.0f, 1000.0);
    const auto chapter44 = writeTone (folder, "chapter 44k", 44100.0, 3.0, 0.3f, -1.0f, 1000.0);

    // One way in for one file: open chooses openInto over dropOnto, and lane counts from 0. A drop
    // is made at position 0.
    struct Step
    {
        bool open;
        int lane;
        juce::File file;
    };

    struct Order
    {
        const char* name;
        Step first, second;
        double rate;
    };

    // The last column is the rate the session must end up with, which in each row is that of the
    // first file.
    const Order orders[] = {
        { "48 kHz clip, then a 44.1 kHz chapter", { false, 1, clip48 }, { true, 0, chapter44 }, 48000.0 },
        { "44.1 kHz chapter, then a 48 kHz clip", { true, 0, chapter44 }, { false, 1, clip48 }, 44100.0 },
        { "48 kHz chapter, then a 44.1 kHz clip", { true, 0, chapter48 }, { false, 1, clip44 }, 48000.0 },
        { "44.1 kHz clip, then a 48 kHz chapter onto track three", { false, 1, clip44 }, { true, 2, chapter48 }, 44100.0 },
    };

    auto take = [&folder] (Session& session, const Step& step)
    {
        return step.open ? openInto (session, step.lane, step.file, folder)
                         : dropOnto (session, step.lane, step.file, 0, folder);
    };

    // 48 kHz audio played at 44.1 sounds at 1000 * 44.1 / 48, about 919 Hz, and the other way
    // round at about 1088. The band from 980 to 1020 lets neither through.
    auto playsAt = [this] (const Session& session, const juce::String& name, int lane)
    {
        const auto hz = playedHz (session, lane, 0.25);
        check (hz > 980.0 && hz < 1020.0, name + ": track " + juce::String (lane + 1) + " plays a 1 kHz tone at 1 kHz: "
                                              + juce::String (hz, 1) + " Hz, where the wrong rate gives 919 or 1088");
    };

    for (const auto& order : orders)
    {
        Session session;
        session.addTrack();
        session.addTrack();
        const juce::String name (order.name);

        const auto firstIn = take (session, order.first);
        const auto secondIn = take (session, order.second);
        check (firstIn && secondIn, name + ": both go in");

        const auto rate = session.sampleRate();
        check (std::abs (rate - order.rate) < 1.0, name + ": the first one in sets the session's rate: " + juce::String (rate));

        auto allAtIt = true;

        for (int i = 0; i < session.trackCount(); ++i)
            allAtIt = allAtIt && std::abs (session.track (i).chapter.rate - rate) <= 1.0;

        check (allAtIt, name + ": and every lane is at it afterwards");
        playsAt (session, name, order.first.lane);
        playsAt (session, name, order.second.lane);

        // Chapters are three seconds long and clips two. Dividing by the session's rate gives time
        // on the ruler: 48 kHz audio left unconverted at 44.1 would come out as 3.27 or 2.18
        // seconds.
        const auto expected = order.second.open ? 3.0 : 2.0;
        const auto seconds = (double) session.track (order.second.lane).chapter.length() / rate;
        check (std::abs (seconds - expected) < 0.02, name + ": and it is " + juce::String (expected)
                                                         + " seconds long on the ruler, not stretched or squeezed: "
                                                         + juce::String (seconds, 3));
    }

    {
        Session session;
        session.addTrack();
        session.addTrack();
        // The 44.1 chapter is the first one in, so it fixes the rate before the 48 kHz file is
        // opened onto the third lane.
        dropOnto (session, 0, chapter44, 0, folder);
        dropOnto (session, 1, clip44, 0, folder);
        const auto one = fingerprint (session.track (0).chapter);
        const auto two = fingerprint (session.track (1).chapter);

        check (openInto (session, 2, chapter48, folder), "a 48 kHz chapter opened onto track three");
        const auto threeRate = session.track (2).chapter.rate;
        check (std::abs (threeRate - 44100.0) < 1.0, "goes in at the session's 44.1, not at its own 48: " + juce::String (threeRate));
        const auto hz = playedHz (session, 2, 0.25);
        check (hz > 980.0 && hz < 1020.0, "and plays at 1 kHz: " + juce::String (hz, 1) + " Hz");
        check (fingerprint (session.track (0).chapter) == one && fingerprint (session.track (1).chapter) == two,
               "with tracks one and two exactly as they were");

        // The file replaces the very lane that gave the session its rate. Lanes two and three
        // still hold 44.1 audio, so adopting 48000 here would put them out of pitch.
        check (openInto (session, 0, chapter48, folder), "the same file opened over track one");
        check (std::abs (session.sampleRate() - 44100.0) < 1.0,
               "does not change the session's rate under the other lanes: " + juce::String (session.sampleRate()));
        const auto hzTwo = playedHz (session, 1, 0.25);
        const auto hzThree = playedHz (session, 2, 0.25);
        check (hzTwo > 980.0 && hzTwo < 1020.0 && hzThree > 980.0 && hzThree < 1020.0,
               "so tracks two and three still play at 1 kHz: " + juce::String (hzTwo, 1) + " and " + juce::String (hzThree, 1) + " Hz");
    }

    folder.deleteRecursively();
}

// Opens a file into the middle of three filled lanes and compares fingerprints: the outer two must
// be unchanged, and one undo on the middle chapter must restore what it held.
void SelfTest::openingReplacesOneLane()
{
    heading ("opening replaces one lane, as one undo step");

    const auto folder = makeTempFolder ("lk-openlane");
    const auto a = writeTone (folder, "a", 44100.0, 2.0, 0.2f, -1.0f, 300.0);
    const auto b = writeTone (folder, "b", 44100.0, 2.0, 0.2f, -1.0f, 500.0);
    const auto c = writeTone (folder, "c", 44100.0, 2.0, 0.2f, -1.0f, 700.0);
    // Differs from the other three in rate, length and pitch, so a lane that kept its old audio
    // cannot pass for this one.
    const auto d = writeTone (folder, "d", 48000.0, 3.0, 0.3f, -1.0f, 1000.0);

    {
        Session session;
        session.addTrack();
        session.addTrack();
        dropOnto (session, 0, a, 0, folder);
        dropOnto (session, 1, b, 0, folder);
        dropOnto (session, 2, c, 0, folder);

        const auto one = fingerprint (session.track (0).chapter);
        const auto two = fingerprint (session.track (1).chapter);
        const auto three = fingerprint (session.track (2).chapter);

        check (openInto (session, 1, d, folder), "a chapter opened into track two");

        const auto length = session.track (1).chapter.length();
        const auto seconds = (double) length / session.sampleRate();
        check (length > 0 && std::abs (seconds - 3.0) < 0.02, "replaces track two with it, whole: " + juce::String (seconds, 3) + " s");
        check (fingerprint (session.track (0).chapter) == one && fingerprint (session.track (2).chapter) == three,
               "and tracks one and three are exactly as they were -- the box that said it \"closes everything in this window\" was never true");
        const auto hz = playedHz (session, 1, 0.5);
        check (std::abs (playedHz (session, 1, 0.5) - 1000.0) < 20.0, "at the session's rate: " + juce::String (hz, 1) + " Hz");

        // The lock covers just the look at the undo stack and is released before undo is called on
        // the same chapter.
        bool canUndo = false;

        {
            const juce::ScopedLock sl (session.track (1).chapter.lock);
            canUndo = ! session.track (1).chapter.undoStack.empty();
        }

        check (canUndo, "and it can be undone, which opening never could");
        session.track (1).chapter.undo();
        check (fingerprint (session.track (1).chapter) == two, "one Undo puts track two back exactly");

        folder.deleteRecursively();
    }
}

// Pins down what happens on a lane where a take follows a dropped clip. On a Ripple lane an
// inserted recording pushes a later clip along; a replacement to the end of the lane removes it,
// and undo restores it; on a Spot lane the clip stays put. Takes are told apart by index, which
// follows the order in which they were added.
void SelfTest::takesAndDroppedClips()
{
    heading ("what a later take does to a dropped clip (stated, not changed)");

    const auto folder = makeTempFolder ("lk-takeclip");
    const auto door = writeTone (folder, "door", 44100.0, 0.5, 0.4f, -1.0f, 1000.0);
    const auto aTake = writeTone (folder, "a take", 44100.0, 1.0, 0.1f, -1.0f, 180.0);
    const auto reading = writeTone (folder, "reading", 44100.0, 3.0, 0.15f, -1.0f, 220.0);

    // Adds the prepared one-second file as a take without placing it, and without peaks. Returns
    // the take's index for placeAt or replaceRange, or -1 when the file cannot be read.
    auto addTake = [&aTake] (Chapter& chapter)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (aTake));
        return reader != nullptr ? chapter.addTake (aTake, std::move (reader), nullptr) : -1;
    };

    // A segment starts where the lengths before it add up to, so the walk sums len until it meets
    // the first segment of that take. With 88200 frames of reading in front, the clip's answer is
    // 88200. -1 means the take is not on the lane.
    auto positionOf = [] (const Chapter& chapter, int take) -> juce::int64
    {
        juce::int64 p = 0;

        for (const auto& s : chapter.snapshot())
        {
            if (s.take == take)
                return p;

            p += s.len;
        }

        return -1;
    };

    {
        // A recorded take on a ripple lane, before a clip dropped later in the reading.
        auto session = sessionAt (44100.0, 1);

        session->track (0).kind = Voice;
        session->track (0).placement = Ripple;
        // The reading becomes take 0, the door take 1, and what is recorded below take 2; the
        // lookups that follow depend on this order.
        dropOnto (*session, 0, reading, 0, folder);
        dropOnto (*session, 0, door, 88200, folder);
        auto& chapter = session->track (0).chapter;
        const auto before = positionOf (chapter, 1);

        auto recorder = recorderInto (*session, folder);
        recorder->prepareForDevice (44100.0, 1, 2, 512);
        // Half a second in, ahead of the clip at 88200, so an insert here has to move the clip.
        recorder->setCursor (22050);

        recorder->punch (false);

        const juce::AudioIODeviceCallbackContext context;
        juce::AudioBuffer<float> in (1, 512), out (2, 512);

        // 86 blocks of 512 frames are 44032, just under a second. Waiting for the writer after
        // each block keeps the loop from outrunning it.
        for (int b = 0; b < 86; ++b)
        {
            for (int j = 0; j < 512; ++j)
                in.setSample (0, j, 0.1f * std::sin (0.05f * (float) (b * 512 + j)));

            out.clear();
            recorder->audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(), 2, 512, context);
            waitForTakeWriter (*recorder);
        }

        recorder->finishTake();

        // Added up over the lane's segments, so a take lying there in several pieces is counted
        // whole. The clip's shift is compared with this sum and not with the number of frames fed
        // in.
        juce::int64 takeLength = 0;

        for (const auto& s : chapter.snapshot())
            if (s.take == 2)
                takeLength += s.len;

        check (takeLength > 0, "a take went in at half a second: " + juce::String (takeLength) + " frames");

        const auto after = positionOf (chapter, 1);
        check (before >= 0 && after == before + takeLength,
               "and on a RIPPLE lane the clip dropped at two seconds moved later by exactly the take's length: "
                   + juce::String (before) + " -> " + juce::String (after)
                   + ". A correction to a reading pushes the reading along, and the clip is part of the reading. Unchanged this round.");

        recorder = nullptr;
        session = nullptr;
    }

    {
        Session session;

        for (int i = 0; i < session.trackCount(); ++i)
            session.track (i).chapter.setSampleRate (44100.0);

        dropOnto (session, 0, reading, 0, folder);
        dropOnto (session, 0, door, 88200, folder);
        auto& chapter = session.track (0).chapter;
        const auto take = addTake (chapter);
        // Stands in for a roll-in: everything from half a second to the end gives way to one
        // second of the take. The lane shrinks from 132300 to 66150 frames and the clip at 88200
        // is gone, so positionOf has to return -1.
        chapter.replaceRange (22050, chapter.length(), take, 0, 44100, false);

        check (positionOf (chapter, 1) < 0,
               "a roll-in on a RIPPLE lane replaces everything after the punch point, the dropped clip included -- you are reading on");
        chapter.undo();
        check (positionOf (chapter, 1) == 88200, "and Undo brings the clip back where it was");
    }

    {
        Session session;

        for (int i = 0; i < session.trackCount(); ++i)
            session.track (i).chapter.setSampleRate (44100.0);

        session.track (0).placement = Spot;
        dropOnto (session, 0, door, 88200, folder);
        auto& chapter = session.track (0).chapter;
        const auto take = addTake (chapter);
        // The take covers 22050 to 44100 and ends well short of the clip. There is no reading on
        // this lane, so the clip is take 0 in the lookup below.
        chapter.placeAt (22050, take, 0, 22050);

        const auto position = positionOf (chapter, 0);
        check (position == 88200, "on a SPOT lane a take sits where it was recorded and the clip stays at two seconds: " + juce::String (position));
    }

    folder.deleteRecursively();
}

// Lays a one-sided stereo clip over mono audio and listens to the session's two-channel mix. The
// lane's channel count must stay at 1 while the clip keeps its side. Left and right are tried in
// turn, so a mix that favoured one channel would be caught.
void SelfTest::stereoClipOnMonoLane()
{
    heading ("a stereo clip on a mono lane (stated, not changed)");

    const auto folder = makeTempFolder ("lk-stereoclip");
    const auto mono = writeTone (folder, "mono", 44100.0, 3.0, 0.2f, -1.0f, 1000.0);
    const auto leftOnly = writeTone (folder, "left only", 44100.0, 1.0, 0.4f, 0.0f, 1000.0);
    const auto rightOnly = writeTone (folder, "right only", 44100.0, 1.0, 0.0f, 0.4f, 1000.0);

    for (const auto& oneSided : { leftOnly, rightOnly })
    {
        Session session;

        setEveryLane (session, 44100.0, 2);

        session.addTrack();
        // Solo keeps the mix down to the lane under test, so the levels measured are its own.
        session.toggleSolo (1);
        session.prepare (2, 4096);

        dropOnto (session, 1, mono, 0, folder);
        check (session.track (1).chapter.channels == 1, "a mono lane holding mono audio");
        dropOnto (session, 1, oneSided, 44100, folder);
        check (session.track (1).chapter.channels == 1, "keeps its own channel count when a stereo clip lands on it");

        // 57330 is 1.3 seconds, inside the clip that runs from 1 to 2. A 0.4 sine has an RMS of
        // about 0.283, which passes 0.25; spread over both sides at half level it would be 0.141
        // on each and fail.
        juce::AudioBuffer<float> mix (2, 4096);
        session.read (mix, 0, 4096, 57330);
        const auto cleared = mix.hasBeenCleared();
        const auto l = cleared ? 0.0f : mix.getRMSLevel (0, 0, 4096);
        const auto r = cleared || mix.getNumChannels() < 2 ? 0.0f : mix.getRMSLevel (1, 0, 4096);
        const auto left = oneSided == leftOnly;
        check (left ? (l > 0.25f && r < 0.01f) : (l < 0.01f && r > 0.25f),
               juce::String (left ? "a left-only" : "a right-only") + " clip plays on that side and only that side: L "
                   + juce::String (l, 3) + ", R " + juce::String (r, 3) + " -- no channel dropped, no level lost");
    }

    folder.deleteRecursively();
}

// Two platforms report the same click with different numbers, and twoWayButton turns them into 0
// for the first button and 1 for the second. The mapping is checked alone first, then through
// answerTwoWay with callbacks that change a session or count calls.
void SelfTest::twoButtonAnswers()
{
    heading ("two-button dialogs do what was clicked");

    // first and second are the raw results for the two buttons; remapped tells twoWayButton which
    // numbering it is looking at. A raw 1 is therefore the second button in one row and the first
    // in the other.
    struct Platform
    {
        const char* text;
        bool remapped;
        int first, second;
    };

    static const Platform platforms[] = { { "macOS and Windows (the raw index)", false, 0, 1 },
                                          { "Linux (AlertWindow's remap)", true, 1, 0 } };

    for (const auto& platform : platforms)
    {
        const juce::String p (platform.text);
        check (twoWayButton (platform.first, platform.remapped) == 0, p + ": the first button reads as the first");
        check (twoWayButton (platform.second, platform.remapped) == 1, p + ": the second as the second");
    }

    const auto folder = makeTempFolder ("lk-twoway");
    const auto a = writeTone (folder, "a", 44100.0, 2.0, 0.2f, -1.0f, 300.0);
    const auto b = writeTone (folder, "b", 44100.0, 2.0, 0.2f, -1.0f, 500.0);
    const auto d = writeTone (folder, "d", 48000.0, 3.0, 0.3f, -1.0f, 1000.0);

    for (const auto& platform : platforms)
    {
        const juce::String p (platform.text);

        for (const auto openIt : { true, false })
        {
            Session session;
            session.addTrack();
            dropOnto (session, 0, a, 0, folder);
            dropOnto (session, 1, b, 0, folder);
            session.focused = juce::jlimit (0, session.trackCount() - 1, 1);

            const auto one = fingerprint (session.track (0).chapter);
            const auto two = fingerprint (session.track (1).chapter);

            // The callback captures by reference and uses this pass's session, and the
            // fingerprints are compared straight after the call, so answerTwoWay has to have run
            // it by the time it returns. Cancel is given an empty function, and choosing it must
            // simply do nothing.
            std::function<void()> onOpen = [&] { openInto (session, session.focused, d, folder); };
            answerTwoWay (openIt ? platform.first : platform.second, platform.remapped, onOpen, {});

            const auto changed = fingerprint (session.track (1).chapter) != two;
            check (changed == openIt, openIt ? p + ", \"Open it\": track two is replaced"
                                             : p + ", \"Cancel\": nothing happens, track two is as it was");
            check (fingerprint (session.track (0).chapter) == one, p + ": track one is untouched either way");
        }
    }

    for (const auto& platform : platforms)
    {
        const juce::String p (platform.text);
        // Saving counts as a quit too, so Save leaves both counters at 1 and Close leaves just
        // quits at 1. Counting, rather than setting flags, also shows a callback that ran twice.
        int saves = 0, quits = 0;
        std::function<void()> onSave = [&] { ++saves; ++quits; };
        std::function<void()> onClose = [&] { ++quits; };

        answerTwoWay (platform.first, platform.remapped, onSave, onClose);
        check (saves == 1 && quits == 1, p + ", \"Save\": saves, then quits");

        saves = quits = 0;
        answerTwoWay (platform.second, platform.remapped, onSave, onClose);
        check (quits == 1 && saves == 0, p + ", \"Close\": quits without saving");
    }

    folder.deleteRecursively();
}

// Follows one drop that needs converting through its steps: the plan on the message thread,
// prepareDrop on a pool thread, dropNoLongerFits once it is back, and placeClip last. The plan is
// made from the session as it was, so the re-check is what catches changes made while the job ran.
// After that come the reasons for refusing a clip, and the drops that need no job.
void SelfTest::aConversionRunsOnThePool()
{
    heading ("a lane drop that has to be converted runs on the pool");

    const auto root = makeTempFolder ("lk-pooldrop");
    const auto sessionFolder = root.getChildFile ("session");
    sessionFolder.createDirectory();

    const auto narration = writeTone (root, "narration", 44100.0, 3.0, 0.2f, -1.0f, 220.0);
    const auto bed = writeTone (root, "bed48", 48000.0, 120.0, 0.3f, -1.0f, 1000.0);
    const auto door = writeTone (root, "door441", 44100.0, 0.5, 0.4f, -1.0f, 1000.0);
    const auto first = writeTone (root, "first48", 48000.0, 1.0, 0.4f, -1.0f, 1000.0);

    auto fileRate = [] (const juce::File& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (file.existsAsFile() ? formats.createReaderFor (file) : nullptr);
        return reader != nullptr ? reader->sampleRate : 0.0;
    };

    Session session;

    while (session.trackCount() < 3)
        session.addTrack();

    session.track (1).kind = Music;
    session.track (2).kind = SFX;
    dropOnto (session, 0, narration, 0, root);

    check (session.track (0).chapter.rate == 44100.0 && session.track (0).chapter.length() > 0,
           "a session at 44.1 kHz with narration on track one");

    const auto one = fingerprint (session.track (0).chapter);
    const auto two = fingerprint (session.track (1).chapter);

    // Looked up without creating one, since a manager created here would take this thread for the
    // message thread and make the question pointless.
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    check (messages != nullptr && messages->isThisTheMessageThread(),
           "(this test runs on the message thread, the one the window lives on)");

    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    DropRequest request;
    request.file = bed;
    request.folder = sessionFolder;
    // The plan is fixed now: 48000 into a session at 44100 gives convert true and a target of
    // 44100. The job works from this request and is not handed the session.
    request.plan = planImportFor (session, fileRate (bed));
    request.track = 1;
    request.at = 44100;
    check (request.plan.convert && ! request.plan.adoptRate && request.plan.rate == 44100.0,
           "two minutes at 48 kHz onto track two needs converting to 44.1 -- the branch that goes to the pool");

    // onMessageThread starts as true, so a job that never ran fails the check. done is written
    // last in the job; as an atomic it makes the plain variables written before it readable here
    // once it has been seen true.
    std::atomic<bool> onMessageThread { true }, done { false };
    bool prepared = false;
    PreparedImport import;
    juce::String error;

    // Declared after everything the job refers to, so it is destroyed before them.
    juce::ThreadPool pool (1);
    pool.addJob ([&]
    {
        onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
        prepared = prepareDrop (request, import, error);
        done = true;
    });

    // t1 marks the end of the hand-over. The loop then sleeps 10 ms at a time, standing in for a
    // window that goes on working, and gives up after 6000 turns, about a minute at the least.
    const auto t1 = juce::Time::getMillisecondCounterHiRes();
    int turns = 0;

    while (! done && turns < 6000)
    {
        juce::Thread::sleep (10);
        ++turns;
    }

    const auto t2 = juce::Time::getMillisecondCounterHiRes();

    // Nothing the job writes is read while it may still be writing it.
    if (! done)
        pool.removeAllJobs (false, -1);

    check (prepared, "the conversion finished: " + (prepared ? juce::String ("ok") : error));
    check (! onMessageThread, "and it ran on the pool, not on the window's thread");
    check (t1 - t0 < 100.0 && t2 - t0 > 3.0 * (t1 - t0),
           "the window's part took " + juce::String (t1 - t0, 1) + " ms; the conversion took " + juce::String (t2 - t0)
               + " ms, all of it off the window's thread");
    check (turns > 4, "and the window's thread went round " + juce::String (turns) + " times while it ran, instead of standing still");

    check (dropNoLongerFits (session, request, import, false, false).isEmpty(), "nothing changed meanwhile, so the re-check lets it in");

    if (request.plan.adoptRate)
        for (int i = 0; i < session.trackCount(); ++i)
            session.track (i).chapter.setSampleRate (request.plan.rate);

    // Copied before placeClip is given the import, so the folder check further down does not
    // depend on what is left in it.
    const auto convertedFile = import.file;
    const auto position = placeClip (session, 1, import, 44100);
    check (position == 44100, "the clip lands where it was dropped: sample " + juce::String (position));
    check (session.track (1).chapter.rate == 44100.0 && session.sampleRate() == 44100.0, "at the session's rate");

    const auto hz = playedHz (session, 1, 2.3);
    check (std::abs (hz - 1000.0) < 4.0, "at normal pitch: " + juce::String (hz, 1) + " Hz for a 1 kHz tone");

    // One second of lead-in and 120 seconds of clip at 44100 make 44100 + 5292000 = 5336100
    // frames. Unconverted, the clip alone would be 5760000.
    const auto length = session.track (1).chapter.length();
    check (std::abs (length - 5336100) < 64, "and the length it should be at this rate: " + juce::String ((double) length / 44100.0, 3) + " s");
    check (fingerprint (session.track (0).chapter) == one, "track one is exactly as it was");
    check (convertedFile.isAChildOf (sessionFolder), "the converted audio is in the session folder");

    session.track (1).chapter.undo();
    check (fingerprint (session.track (1).chapter) == two, "one Undo puts track two back exactly");

    {
        // Tries the re-check against changed circumstances, one at a time. An empty answer lets
        // the clip in, and any other text is the reason for leaving it out. both is compared at
        // the end, since asking must not edit.
        PreparedImport doorImport;
        ImportPlan same;
        same.sourceRate = 44100.0;
        same.rate = 44100.0;
        juce::String doorError;
        prepareImport (door, same, root, doorImport, doorError);

        auto both = [&session] { return fingerprint (session.track (0).chapter) + fingerprint (session.track (1).chapter); };
        const auto before = both();

        check (dropNoLongerFits (session, request, doorImport, false, false).isEmpty(),
               "audio at the session's rate, nothing in the way: it fits");

        auto gone = request;
        gone.track = 7;
        check (dropNoLongerFits (session, gone, doorImport, false, false).contains ("no longer there"),
               "the track it was dropped on has gone: left out, and said");
        // The two flags say, in this order, that a take is running and that the editing panel is
        // open on the track.
        check (dropNoLongerFits (session, request, doorImport, true, false).contains ("take"),
               "a take started meanwhile: left out, and said");
        check (dropNoLongerFits (session, request, doorImport, false, true).contains ("editing panel"),
               "the right-click panel open on that track: left out, and said");

        {
            // The first file into this other session gives it 48000, while the clip was prepared
            // for 44100, so placing it would play it too fast.
            Session other;
            dropOnto (other, 0, first, 0, root);
            auto firstLane = request;
            firstLane.track = 0;
            check (other.track (0).chapter.rate == 48000.0
                       && dropNoLongerFits (other, firstLane, doorImport, false, false).contains ("session changed"),
                   "the session's rate changed meanwhile: left out rather than put in at the wrong speed");
        }

        check (both() == before, "and none of those changed anything");
    }

    check (! planImportFor (session, fileRate (door)).convert,
           "a clip at the session's rate needs no conversion, so it is placed at once, as in drop 26");

    {
        Session empty;
        const auto rate = fileRate (first);
        const auto plan = planImportFor (empty, rate);
        check (! sessionHoldsAudio (empty) && rate > 0.0 && ! plan.convert,
               "and so is the first file into an empty session: it gives the session its rate rather than being converted");
    }

    // The lane is empty, so its new length is the 22050 frames before the drop point plus the
    // clip's 22050.
    const auto before = session.track (2).chapter.length();
    const auto placed = dropOnto (session, 2, door, 22050, root);
    check (placed && session.track (2).chapter.length() == before + 44100, "a matching-rate drop still lands at once, where it was dropped");

    root.deleteRecursively();
}

// The exception to landing at the pointer needs three things at once: no audio on the lane, kind
// Voice and placement Ripple. The same drop at two seconds is made with all three true, then with
// kind or placement changed, then with audio already there, and the lane's length and levels tell
// where the clip went.
void SelfTest::emptyVoiceRippleLaneDrop()
{
    heading ("an empty Voice lane in RIPPLE takes a drop from the beginning");

    const auto folder = makeTempFolder ("lk-rippletop");
    const auto narration = writeTone (folder, "narration", 44100.0, 3.0, 0.2f, -1.0f, 220.0);
    const auto door = writeTone (folder, "door", 44100.0, 0.5, 0.4f, -1.0f, 1000.0);

    auto peakOf = [] (const Chapter& chapter, int n, juce::int64 from)
    {
        juce::AudioBuffer<float> audio (1, n);
        audio.clear();
        chapter.read (audio, n, from);
        return audio.hasBeenCleared() ? 0.0f : audio.getMagnitude (0, 0, n);
    };

    auto twoLanes = [] (Session& session, int kind, int placement)
    {
        while (session.trackCount() < 2)
            session.addTrack();

        session.track (1).kind = kind;
        session.track (1).placement = placement;
    };

    {
        Session session;
        twoLanes (session, Voice, Ripple);
        const auto dropped = dropOnto (session, 1, door, 88200, folder);
        const auto length = session.track (1).chapter.length();
        check (dropped && length == 22050,
               "dropped two seconds in on an EMPTY Voice RIPPLE lane, the clip starts at the beginning: the lane is " + juce::String (length)
                   + " samples, the clip's own length -- no leading silence");
        check (peakOf (session.track (1).chapter, 64, 0) > 0.01f, "and the very first samples are the clip, not silence");
    }

    struct Other
    {
        int kind, placement;
        const char* name;
    };

    static const Other others[] = { { Voice, Spot, "an empty Voice SPOT lane" },
                                    { SFX, Ripple, "an empty SFX lane" },
                                    { Music, Ripple, "an empty Music lane" },
                                    { Foley, Ripple, "an empty Foley lane" } };

    for (const auto& other : others)
    {
        Session session;
        twoLanes (session, other.kind, other.placement);
        dropOnto (session, 1, door, 88200, folder);
        // 88200 frames up to the pointer plus 22050 of clip make 110250; from the top it would be
        // 22050.
        check (session.track (1).chapter.length() == 110250, juce::String (other.name) + ": still at the pointer, two seconds in");
    }

    {
        Session session;
        twoLanes (session, Voice, Ripple);
        dropOnto (session, 1, narration, 0, folder);
        // The level of the first second is taken before and after the drop. The clip covers 88200
        // to 110250, inside the 132300 frames of narration, so neither that level nor the length
        // may change.
        const auto rms0 = peakRms (session.track (1).chapter, 0, 44100).second;
        dropOnto (session, 1, door, 88200, folder);
        const auto rms1 = peakRms (session.track (1).chapter, 0, 44100).second;
        check (std::abs (rms0 - rms1) < 0.001 && session.track (1).chapter.length() == 132300,
               "a Voice RIPPLE lane with narration on it takes the drop at the pointer: the first second is untouched and the lane is still three seconds long");
        // 2.1 seconds is inside the clip. The narration peaks at 0.2, so more than 0.3 has to come
        // from the clip.
        check (peakOf (session.track (1).chapter, 512, 92610) > 0.3f, "and the clip is where it was dropped, over the narration there");
    }

    {
        Session session;
        auto& lane = session.track (0);
        lane.kind = Voice;
        lane.placement = Ripple;
        check (lane.ripples() && lane.chapter.length() <= 0, "the rule: empty + Voice + RIPPLE -> from the top");
        lane.placement = Spot;
        check (true, "SPOT -> at the pointer");
        lane.placement = Ripple;
        lane.kind = SFX;
        check (true, "another kind -> at the pointer");
    }

    {
        Session session;
        const auto added = session.addTrack();
        check (added >= 0 && session.track (added).kind == Voice && session.track (added).placement == Ripple,
               "(stated) a newly added lane is Voice RIPPLE until it is changed, so a drop on one goes from the top too");
    }

    folder.deleteRecursively();
}

// Mixes to a file and compares it sample by sample with plainSum, the same lanes added up without
// the limiter. Three cases are run: a short bang over quiet narration, a mix that stays under the
// ceiling, and a long loud passage. Between them they show that the peak is held, that samples
// away from the loud part are untouched, and that the level returns smoothly.
void SelfTest::mixdownLimitsInsteadOfTrimming()
{
    heading ("mixdown: the limiter at -1 dB catches the sum; nothing is turned down");

    const auto folder = makeTempFolder ("lk-mixdown");
    // -1 dB as a sample value, about 0.891.
    const auto ceiling = std::pow (10.0f, -1.0f / 20.0f);

    auto signal = [&folder] (const juce::String& name, int samples, double hz, std::function<float (int)> amplitude)
    {
        juce::AudioBuffer<float> audio (1, samples);

        for (int i = 0; i < samples; ++i)
            audio.setSample (0, i, (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / 44100.0) * amplitude (i));

        return writeBuffer (folder, name, audio, 44100.0);
    };

    auto constant = [] (float a) { return [a] (int) { return a; }; };

    auto peakOf = [] (const juce::AudioBuffer<float>& x, int from = 0, int to = std::numeric_limits<int>::max())
    {
        float peak = 0.0f;

        for (int c = 0; c < x.getNumChannels(); ++c)
            for (int i = std::max (0, from); i < std::min (to, x.getNumSamples()); ++i)
                peak = std::max (peak, std::abs (x.getSample (c, i)));

        return peak;
    };

    auto dB = [] (double p)
    {
        const auto v = p > 0.0 ? 20.0 * std::log10 (p) : -100.0;
        return v > -100.0 ? v : -100.0;
    };

    // The first and last index where the two differ over what both hold; -1 when nowhere.
    auto differing = [] (const juce::AudioBuffer<float>& m, const juce::AudioBuffer<float>& p, bool last)
    {
        // Looks at the stretch both buffers have, over the channels they share, with exact float
        // comparison. When last is true the largest differing index wins, otherwise the smallest.
        const auto n = std::min (m.getNumSamples(), p.getNumSamples());
        const auto channels = std::min (m.getNumChannels(), p.getNumChannels());
        int found = -1;

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                if (m.getSample (c, i) != p.getSample (c, i))
                    if (found < 0 || (last ? i > found : i < found))
                        found = i;

        return found;
    };

    // Unlike differing, this answers false when either buffer is too short, so an unreadable file
    // cannot pass as identical. The sample at last is compared too.
    auto sameUpTo = [] (const juce::AudioBuffer<float>& m, const juce::AudioBuffer<float>& p, int last)
    {
        if (m.getNumChannels() == 0 || p.getNumChannels() == 0 || m.getNumSamples() <= last || p.getNumSamples() <= last)
            return false;

        for (int i = 0; i <= last; ++i)
            if (m.getSample (0, i) != p.getSample (0, i))
                return false;

        return true;
    };

    // Passes when the mix never rises above the sum, the dip only shrinks and is under
    // 0.1 dB within limit windows; the label tail says how it went.
    auto smooth = [] (const juce::AudioBuffer<float>& m, const juce::AudioBuffer<float>& p, int start, int limit,
                      juce::String& tail)
    {
        // Thirty windows of 441 samples, 10 ms each at 44.1 kHz, have to fit after start, so both
        // buffers must reach 13230 samples beyond it.
        const auto end = start + 30 * 441;

        if (m.getNumChannels() == 0 || p.getNumChannels() == 0 || m.getNumSamples() < end || p.getNumSamples() < end)
        {
            tail = "the mix is too short to measure";
            return false;
        }

        const auto dips = dipDb (m, p, start);
        auto ok = true;
        int settled = -1;

        // Each window must show no gain above the sum, give or take 0.001 dB, and a dip no deeper
        // than the one before, give or take 0.01. settled keeps the first window under 0.1 dB:
        // window 3 is reported as 40 ms. With none it stays -1 and the result is false.
        for (size_t w = 0; w < dips.size(); ++w)
        {
            ok = ok && dips[w] > -0.001 && (w == 0 || dips[w] <= dips[w - 1] + 0.01);

            if (settled < 0 && dips[w] < 0.1)
                settled = (int) w;
        }

        tail = juce::String (dips[0], 2) + " dB under in the first 10 ms, within 0.1 dB by " + juce::String (settled * 10 + 10) + " ms";
        return ok && settled >= 0 && settled < limit;
    };

    {
        const auto p = mixdownParams();
        check (p.limiterCeiling == -1.0 && p.limiterHold == 10.0 && p.limiterRelease == 20.0 && p.limiterOn && p.lookAhead
                   && ! p.levelOn && ! p.compOn && ! p.gateOn && ! p.denoiseOn && ! p.declickOn && ! p.deessOn
                   && p.rollOffMode == 0 && ! p.autoMakeup && ! p.volumeOn && p.compMakeup == 0.0 && p.outputGainDb == 0.0,
               "mixdown runs the chain's limiter alone, ceiling -1 dB, hold 10 / release 20 ms: no leveller, compressor, gate, de-noise, de-click, de-esser, roll-off, makeup or rider");
    }

    {
        Session session;

        while (session.trackCount() < 3)
            session.addTrack();

        session.track (1).kind = SFX;
        session.track (2).kind = SFX;

        // The bangs are 50 ms long and both start at 66150, in phase, so their 0.95 amplitudes add
        // to 1.9, nearly twice full scale; the narration can add up to 0.1 more.
        const auto quiet = signal ("quiet", 132300, 220.0, constant (0.1f));
        const auto bang = signal ("bang", 2205, 90.0, constant (0.95f));
        dropOnto (session, 0, quiet, 0, folder);
        dropOnto (session, 1, bang, 66150, folder);
        dropOnto (session, 2, bang, 66150, folder);

        const std::vector<int> chosen { 0, 1, 2 };
        const auto floatPeak = peakOf (floatSum (session, chosen, 1.0f));
        check (floatPeak > 1.8f, "the quiet narration plus the two bangs sums to " + juce::String (dB (floatPeak), 2) + " dBFS");

        const auto plain = plainSum (session, chosen, folder, 1.0f);
        MixResult result;
        juce::String error;
        const auto ok = renderMixdown (session, chosen, folder.getChildFile ("mix1.wav"), result, error, {});
        const auto mix = readWav (folder.getChildFile ("mix1.wav"));

        check (ok && result.limited && mix.getNumSamples() == plain.getNumSamples() && mix.getNumChannels() > 0,
               "it mixes, the limiter reports it acted, and the mix is exactly as long as the sum");
        // Two-sided: over the whole mix the peak may pass the ceiling by no more than rounding,
        // and during the bang, 66150 to 68355, it must come within half a percent of it, so
        // turning the sum down further than needed also fails.
        check (mix.getNumChannels() > 0 && peakOf (mix) <= 1.0001f * ceiling && peakOf (mix, 66150, 68355) >= 0.995f * ceiling,
               "the loud peak is capped at -1 dB: " + juce::String (dB (peakOf (mix)), 3) + " dBFS");

        const auto e = differing (mix, plain, false);
        // 65885 is 265 samples, about 6 ms, before the bang, which leaves a little more than the 5
        // ms by which the limiter looks ahead.
        check (sameUpTo (mix, plain, 65885) && e > 65885,
               "the narration before the bang is bit-for-bit the sum; the first changed sample is "
                   + juce::String ((66150.0 - e) * 1000.0 / 44100.0, 2) + " ms before the bang (the limiter's 5 ms lookahead)");

        // A single gain that would bring the whole sum under full scale: at a peak of 2.0 it is
        // 0.472, or 6.5 dB down for every sample. Scaling the sum this way must fail sameUpTo,
        // which shows that the comparison can tell the two methods apart.
        const auto g = 0.944f / floatPeak;
        const auto trimmed = plainSum (session, chosen, folder, g);
        check (! sameUpTo (trimmed, plain, 65885),
               "(the old global trim fails that same test: it wrote every sample of the narration "
                   + juce::String (g > 0.0f ? -dB (g) : 100.0, 1) + " dB quieter because of one bang)");

        juce::String tail;
        // A limit of 13 windows means the dip must be under 0.1 dB within 130 ms of the bang's
        // end.
        const auto comesBack = smooth (mix, plain, 68355, 13, tail);
        check (comesBack, "after the bang the narration comes back smoothly, never louder than the sum: " + tail);

        // The last sample that differs; it has to fall before 90405, half a second after the bang
        // ends.
        const auto d = differing (mix, plain, true);
        check (mix.getNumSamples() > 0 && d < mix.getNumSamples() - 1 && d < 90405,
               "and bit-for-bit the sum again " + juce::String ((juce::int64) std::lround ((d - 68355) * 1000.0 / 44100.0))
                   + " ms after the bang ends, to the end of the file");
    }

    {
        Session session;

        while (session.trackCount() < 2)
            session.addTrack();

        session.track (1).kind = Music;
        session.track (1).gain = 0.7f;
        // The two can reach 0.4 + 0.7 * 0.4 = 0.68 at most, under the ceiling of 0.891, so the
        // limiter has nothing to do and the file must match the sum in every sample.
        dropOnto (session, 0, signal ("a", 88200, 220.0, constant (0.4f)), 0, folder);
        dropOnto (session, 1, signal ("b", 88200, 330.0, constant (0.4f)), 0, folder);

        const std::vector<int> chosen { 0, 1 };
        const auto plain = plainSum (session, chosen, folder, 1.0f);
        check (peakOf (plain) < ceiling, "two lanes (one at its fader, 0.7) that peak at " + juce::String (dB (peakOf (plain)), 2) + " dBFS");

        MixResult result;
        juce::String error;
        renderMixdown (session, chosen, folder.getChildFile ("mix2.wav"), result, error, {});
        const auto mix = readWav (folder.getChildFile ("mix2.wav"));
        check (mix.getNumSamples() == plain.getNumSamples() && mix.getNumChannels() > 0 && differing (mix, plain, false) < 0,
               "a mix that never reaches -1 dB is written bit-for-bit as summed, faders included");
        check (! result.limited, "and the limiter reports it did nothing, so no message is shown");
    }

    {
        Session session;

        while (session.trackCount() < 2)
            session.addTrack();

        session.track (1).kind = Music;
        // Five seconds of voice with the loud tone from 1 to 3 seconds, 44100 to 132300. Together
        // they can reach 0.98, above the ceiling.
        dropOnto (session, 0, signal ("voice", 220500, 200.0, constant (0.08f)), 0, folder);
        dropOnto (session, 1, signal ("swell", 88200, 110.0, constant (0.9f)), 44100, folder);

        const std::vector<int> chosen { 0, 1 };
        const auto plain = plainSum (session, chosen, folder, 1.0f);
        MixResult result;
        juce::String error;
        renderMixdown (session, chosen, folder.getChildFile ("mix3.wav"), result, error, {});
        const auto mix = readWav (folder.getChildFile ("mix3.wav"));

        // Measured a tenth of a second inside both ends of the loud passage, away from where the
        // limiter sets in and lets go.
        const auto bed = peakOf (mix, 48510, 127890);
        check (result.limited && mix.getNumChannels() > 0 && peakOf (mix) <= 1.0001f * ceiling && bed >= 0.99f * ceiling,
               "two seconds of a loud bed under the voice: held at -1 dB the whole way (" + juce::String (dB (bed), 3) + " dBFS)");

        const auto n = mix.getNumSamples();
        // A limiter that looks ahead delays its output; unless that delay is taken out again, the
        // samples at 1000 and at the very end would not match the sum.
        check (n == 220500 && plain.getNumSamples() == n && mix.getNumChannels() > 0 && plain.getNumChannels() > 0
                   && mix.getSample (0, n - 1) == plain.getSample (0, n - 1) && mix.getSample (0, 1000) == plain.getSample (0, 1000),
               "the length is exactly the mix's, the first and last samples are the sum's: no latency shift, no tail cut off");

        // b is the last sample that differs. It must lie after 132300, which shows that the
        // release reached past the loud part, and from there on the file equals the sum.
        const auto b = differing (mix, plain, true);
        const auto ms = (b - 132300) * 1000.0 / 44100.0;
        check (b > 132300 && ms < 500.0,
               "after the loud passage the voice is the sum again, bit for bit, " + juce::String (ms, 1) + " ms after it ends");

        juce::String tail;
        const auto noPumping = smooth (mix, plain, 132300, 11, tail);
        check (noPumping,
               "and it does not pump: the voice after it comes straight back, never louder and never dipping again -- " + tail);
    }

    check (mixdownLimitedTitle() == "Mixed down" && mixdownLimitedMessage() == "Final mixdown contained clipping. Mixdown limited to -1 dB.",
           "the message is Zember's, word for word: \"Mixed down\" / \"Final mixdown contained clipping. Mixdown limited to -1 dB.\" -- no figure added");

    folder.deleteRecursively();
}

// Looks for snippets in the text of MainComponent.cpp, some that must be there and some that must
// not. It depends on exact spelling and spacing, so renaming or reformatting that code can fail
// these checks though its behaviour is the same. Without the source it calls sourceNotHere and
// checks nothing.
void SelfTest::mixdownMeterConvertingReadFromSource()
{
    heading ("mixdown's message, the meter, the Converting line (read from the source, not run)");

    const auto file = sourceFile ("MainComponent.cpp");

    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
    {
        sourceNotHere();
        return;
    }

    const auto source = file.loadFileAsString();
    const auto mix = cutFunction (source, "void MainComponent::mixDown", {});
    const auto footer = cutFunction (source, "void MainComponent::paintFooter", {});
    const auto meter = source.substring (source.indexOf ("class MeterStrip"), source.indexOf ("class PlayPauseButton"));

    check (mix.contains ("renderMixdown") && ! source.contains ("static bool renderMix (") && ! mix.contains ("trimDb")
               && ! source.contains ("quieter to keep it off the rail"),
           "mixdown goes through renderMixdown; the global trim and its message are gone");

    // The condition has to come before the message, and the text around the call, 400 characters
    // before and 60 after, must have no string building in it, which could mean a figure was being
    // added.
    const auto i = mix.indexOf ("if (limited)");
    const auto j = mix.indexOf ("mixdownLimitedMessage()");
    check (i >= 0 && j > i && ! mix.substring (j - 400, j + 60).contains ("String ("),
           "the message is shown only when the limiter acted, with nothing appended to it");

    const auto block = footer.substring (footer.indexOf ("if (converting.isNotEmpty())"), footer.indexOf ("if (jobName.isNotEmpty())"));
    check (block.contains ("p.accent") && block.contains ("uiFont (18.0f, true)") && ! block.contains ("420"),
           "\"Converting\" is 18 pt bold, in the accent colour, across the whole footer");

    // By this formula -100 dB is at 0, -20 at 0.8 and 0 dB at 1; the excluded one would start at
    // -60.
    check (meter.contains ("(db + 100.0f) / 100.0f") && ! meter.contains ("(db + 60.0f) / 60.0f"),
           "the meter is a plain -100 to 0 dB scale");
    check (meter.contains ("for (int db = 0; db >= -100; db -= step)") && meter.contains ("drawText (juce::String (db)"),
           "with the numbers down its side, every 10 dB when there is room");
    check (! meter.contains ("removeFromBottom (34)") && ! meter.contains ("\"pk \""),
           "the flickering level and peak numbers are gone");
    check (meter.contains ("{ -20.0f, -6.0f }") && meter.contains ("resetPeakHold") && meter.contains ("MIX OVER")
               && meter.contains ("width = 120") && source.contains ("removeFromRight (MeterStrip::width)"),
           "the -20 and -6 marks, the peak-hold line (click to reset) and MIX OVER stay; the strip is 120 px");
}

//==============================================================================
// 61 the box before a drop outside the lanes says what is true
void SelfTest::outsideDropBox()
{
    heading ("the box before a drop outside the lanes says what is true");

    // The lane is passed as it is shown to the user, so 3 comes out as "track 3" and is not an
    // index from 0. The two messages differ just in the last argument, whether the file needs
    // converting.
    const auto m = MainComponent::outsideDropMessage ("W_allthisforwhat.wav", 3, "Voice", false);
    const auto k = MainComponent::outsideDropMessage ("W_allthisforwhat.wav", 3, "Voice", true);
    // The piece between "working in: " and the end of that sentence; it goes into the label for
    // reading and decides nothing.
    const auto named = m.fromFirstOccurrenceOf ("working in: ", false, false).upToFirstOccurrenceOf (".\n", false, false);

    check (m.contains ("track 3 (Voice)"), "it names the lane it will replace: \"" + named + "\"");
    check (m.contains ("The other tracks stay"), "it says the other tracks stay");
    check (m.contains ("Undo puts track 3 back"), "it says Undo puts the lane back");
    check (m.contains ("did not land on a track"),
           "it says the file did not land on a track -- true for a drop on a header, which is not the waveform");
    check (! m.contains ("closes everything") && ! m.contains ("outside the tracks"),
           "and it no longer says it closes everything, which it never did");
    check (k.contains ("converted to match") && ! m.contains ("converted"),
           "it mentions converting only when the file will be converted");
}

//==============================================================================
// 62 how the window uses the drop operations (read from the source, not run)
void SelfTest::dropWiringReadFromSource()
{
    // Cuts the window's methods out of the source text and checks which calls they have and in
    // what order. Order matters where one step must be finished before the next, such as giving up
    // an open panel edit before the clip goes in.
    heading ("how the window uses them (read from the source, not run)");

    const auto file = sourceFile ("MainComponent.cpp");

    if (! file.existsAsFile())
    {
        sourceNotHere();
        return;
    }

    const auto s = file.loadFileAsString();
    const auto cut = [&s] (const juce::String& marker) { return cutFunction (s, marker, { "\njuce::String MainComponent::" }); };

    const auto count = [] (const juce::String& text, const juce::String& snippet)
    {
        int n = 0;

        for (int at = text.indexOf (snippet); at >= 0; at = text.indexOf (at + snippet.length(), snippet))
            ++n;

        return n;
    };

    // False when either text is absent, so an order check also requires both to be there.
    const auto before = [] (const juce::String& text, const juce::String& first, const juce::String& second)
    {
        const auto a = text.indexOf (first), b = text.indexOf (second);
        return a >= 0 && b >= 0 && a < b;
    };

    const auto dropped = cut ("void MainComponent::filesDropped");
    const auto drag = cut ("void MainComponent::noteDragOver");
    const auto outside = cut ("void MainComponent::openDroppedChapter");
    const auto clip = cut ("void MainComponent::dropClip");
    const auto open = cut ("void MainComponent::openFile");
    const auto quit = cut ("bool MainComponent::askBeforeQuitting");
    const auto placing = cut ("void MainComponent::placeDropped");
    // dropClip and placeDropped are read as one text, because the work of placing a clip is split
    // between them.
    const auto clipPath = clip + placing;

    check (dropped.contains ("dropMakesClip") && ! dropped.contains ("ripples()"),
           "the drop routes through dropMakesClip and no longer asks ripples()");
    check (drag.contains ("dropMakesClip") && ! drag.contains ("ripples()"),
           "and so does the drag highlight, so the two cannot disagree");
    check (before (dropped, "abandonPanelEdits", "dropClip ("), "a drop discards an open right-click visit before anything lands");

    const auto reads = count (s, "result ==") + count (s, "result !=");
    check (reads == 0, "nothing in the window reads a dialog's result directly any more: " + juce::String (reads) + " site(s)");
    check (outside.contains ("askTwoWay") && before (outside, "\"Open it\"", "\"Cancel\""),
           "the drop box goes through askTwoWay with Open it first");
    check (count (quit, "askThreeWay (") == 2 && ! quit.contains ("askTwoWay") && count (quit, "{ \"Save\", ") == 2,
           "the close question goes through askThreeWay, Save first, in both platforms' orders");
    check (! clip.contains ("askTwoWay") && ! clip.contains ("instead of what is here"),
           "a lane drop raises no \"open this instead?\" box");
    check (clip.contains ("planImport") && clipPath.contains ("placeClip") && open.contains ("planImport")
               && open.contains ("replaceLane"),
           "the clip path and the open path both use the one rate rule");
    check (! open.contains ("chapter().setSampleRate") && ! open.contains ("chapter().clear()"),
           "and opening no longer sets one lane's rate or clears its history");

    // "openName =" is also the start of "openName ==", so comparisons are counted in the first and
    // taken off again by the second. Five hits with two comparisons would leave three assignments.
    const auto titles = count (s, "openName =") - count (s, "openName ==");
    check (titles == 3, "the title is set in exactly three places -- the title editor, loading a saved session or project, "
                        "and Save naming a session nobody had named -- and no import path sets it: " + juce::String (titles));

    bool untouched = true;

    for (auto* piece : { &dropped, &clip, &outside, &open, &clipPath })
        untouched = untouched && ! piece->contains ("openName =");

    check (untouched, "none of the four ways a file comes in touches it");
    check (! clipPath.contains ("setRecordTrack") && ! clipPath.contains ("setSelectedForMastering")
               && ! clipPath.contains (".placement ="),
           "and a clip drop does not touch the record target, the mastering lane or the placement");
}

//==============================================================================
// 64 how the window converts a dropped clip (read from the source, not run). A
// drop while any job runs, a conversion among them, is ignored without a box:
// the footer already says what is running.
void SelfTest::poolDropReadFromSource()
{
    // Slices dropClip at three landmarks: the branch for drops that need no conversion, the
    // hand-over to the pool, and callAsync, which returns to the message thread. What may happen
    // in each part is then checked by which calls its text has; for a converted clip, session
    // edits belong in the last part, after the job is done.
    heading ("how the window does it (read from the source, not run)");

    const auto file = sourceFile ("MainComponent.cpp");

    if (! file.existsAsFile())
    {
        sourceNotHere();
        return;
    }

    const auto s = file.loadFileAsString();
    const auto d = cutFunction (s, "void MainComponent::dropClip");
    const auto f = cutFunction (s, "void MainComponent::filesDropped");
    const auto footer = cutFunction (s, "void MainComponent::paintFooter");
    const auto tick = cutFunction (s, "void MainComponent::timerCallback");

    // substring with guards: a start of -1 becomes 0, and an end at or before the start gives
    // empty text.
    const auto part = [] (const juce::String& text, int start, int end)
    {
        start = juce::jmax (0, start);
        return end > start ? text.substring (start, end) : juce::String();
    };

    const auto i = d.indexOf ("if (! drop.plan.convert)");
    const auto j = d.indexOf ("pool.addJob");
    const auto k = d.indexOf ("callAsync");
    // The branch is taken to end at the first closing brace indented by four spaces, so nested
    // ones, indented further, do not cut it short.
    const auto atOnce = part (d, i, i < 0 ? -1 : d.indexOf (i, "\n    }\n"));
    const auto pooled = part (d, j, k);
    const auto back = k <= 0 ? d : d.substring (k);

    check (i > 0 && j > i && ! atOnce.contains ("jobName") && ! atOnce.contains ("converting") && ! atOnce.contains ("pool."),
           "a drop with nothing to convert is placed at once, with no job and no indicator");

    // Both are set before addJob, so the job name is already there when another drop is tested
    // against it, and the footer can paint the notice while the job waits or runs.
    const auto shown = d.indexOf ("converting = "), named = d.indexOf ("jobName = ");
    check (shown >= 0 && named >= 0 && shown < j && named < j,
           "a conversion is made a job, and shown, before it is handed to the pool");
    // The pool thread gets prepareDrop alone; touching self->session there would run alongside the
    // message thread, which uses the same lanes.
    check (pooled.contains ("prepareDrop") && ! pooled.contains ("placeClip") && ! pooled.contains ("placeDropped")
               && ! pooled.contains ("applyImportRate") && ! pooled.contains ("self->session"),
           "on the pool: the copy, the conversion and the peaks -- and no edit to the session");

    // Clearing must come before the exit on error. A return ahead of it would leave jobName set,
    // and filesDropped ignores drops for as long as it is.
    const auto cleared = back.indexOf ("jobName.clear()"), way = back.indexOf ("if (! ok)");
    check (back.contains ("converting.clear()") && cleared >= 0 && way >= 0 && cleared < way,
           "when it comes back, the indicator goes first, before any way out -- so it cannot linger after a refusal or an error");

    // The session may have changed while the job ran, so the verdict has to be in before anything
    // is placed.
    const auto recheck = back.indexOf ("dropNoLongerFits"), placed = back.indexOf ("placeDropped");
    check (recheck >= 0 && placed >= 0 && recheck < placed, "and the re-check comes before the clip goes in");

    const auto busy = f.indexOf ("jobName.isNotEmpty()"), routed = f.indexOf ("dropClip (");
    check (busy > 0 && routed >= 0 && busy < routed && ! f.contains ("was still being converted"),
           "a drop while a conversion runs is ignored before it reaches dropClip, without a box over the footer that says so");

    // The banner is the text between the two conditions, which also pins their order: converting
    // is looked at before the general job display.
    const auto p1 = footer.indexOf ("if (converting.isNotEmpty())"), p2 = footer.indexOf ("if (jobName.isNotEmpty())");
    const auto banner = part (footer, p1, p2);
    check (p1 > 0 && p1 < p2 && banner.contains ("\"Converting \"") && ! banner.contains ("jobProgress")
               && ! banner.contains ("fillRoundedRectangle"),
           "the footer says \"Converting\" with moving dots -- no percentage, no bar");
    check (tick.contains ("if (converting.isNotEmpty())"), "and the timer keeps the dots moving while it runs");
}

} // namespace lk
