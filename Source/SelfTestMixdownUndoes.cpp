// The self-check's section "Mix down is one undo step, and comes back exactly".

#include "SelfTest.h"

#include "Mixdown.h"
#include "ProjectFiles.h"

#include <cmath>

// Drives three sessions through edits, a mixdown or a lane delete, and then Undo and Redo,
// checking that each step restores the earlier state exactly. State is compared in three ways: the
// session written out as JSON, this one-line summary of lanes and selections, and the addresses of
// the lane objects, which show that a lane was put back and not rebuilt. The snapshots must be
// taken before the step under test. A last part reads the window's source to check that it uses
// the same calls.
juce::String lk::SelfTest::laneSummary (const Session& session)
{
    juce::String text;
    text << session.trackCount() << " lanes; focus " << session.focused << ", record " << session.recordTrack
         << ", master " << session.masteringTrack << ", solo " << session.soloTrack;

    for (int i = 0; i < session.trackCount(); ++i)
    {
        const auto& t = session.track (i);
        const auto kind = t.kind == Music ? "Music" : t.kind == SFX ? "SFX" : t.kind == Foley ? "Foley" : "Voice";
        // The undo stack is read under the chapter's lock, which is let go before the text is
        // built.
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

// Each session stands in its own block with its own history, while the two audio files and the
// folder are shared. Many checks depend on the Undo and Redo calls before them, so moving or
// adding one shifts the state that all later checks in that block see.
void lk::SelfTest::mixdownUndoes()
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

    // The step that Undo would take next, or null when there is none, so the checks test for null
    // first.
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

        // Cuts samples 1000 to 2000 out of the voice by replacing them with no take (-1). This
        // makes the lane 1000 samples shorter, which is how the test later recognises that this
        // edit was undone.
        session.track (0).chapter.replaceRange (1000, 2000, -1, 0, 0, false);
        session.noticeEdits();

        // Levels, a name and the focus are set to values of their own, so that a restored state
        // can be told from a fresh one.
        session.track (0).gain = 0.8f;
        session.track (1).gain = 0.5f;
        session.track (1).name = "Effects";
        session.focused = juce::jlimit (0, session.trackCount() - 1, 1);
        session.setRecordTrack (0);
        session.setSelectedForMastering (0);

        const auto beforeText = sessionText (session);
        const auto beforeSummary = laneSummary (session);
        // These pointers are compared later but not followed.
        const auto* before0 = &session.track (0);
        const auto* before1 = &session.track (1);

        const auto mixFile = folder.getChildFile ("mix-1.wav");
        MixResult result;
        juce::String error;
        const auto rendered = renderMixdown (session, { 0, 1 }, mixFile, result, error, {});
        auto lane = mixedLane (session.track (0), mixFile, result.length, formats);
        // Noted before the lane is moved into the session, because the unique pointer is null
        // afterwards.
        const auto laneMade = lane != nullptr;
        // If the render failed or no lane was made, the swap isn't tried and the session keeps its
        // two lanes.
        const auto swapped = rendered && laneMade && session.replaceWithMix ({ 0, 1 }, std::move (lane));

        // True when a single lane is left whose single take is the rendered file, at the rendered
        // length. The chapter's lock is held while its takes are read.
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
        // Two things are checked: the newest step is the mix, and the new lane has no undo of its
        // own. Otherwise a first Undo could empty the mixed lane and leave it standing.
        check (undoTop (session) != nullptr && undoTop (session)->isMix() && session.redoSteps.empty()
                   && session.trackCount() > 0 && ! session.track (0).chapter.canUndo(),
               "Undo is offered, and it is the mixdown -- the mixed lane's own first edit is not a step back to an empty lane");

        // Kept for the Redo checks, which expect the same text and the same lane object.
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

        session.undo();
        // Measured between the two Undos. The first takes back the mix, the second the cut, so the
        // length must then grow by exactly 1000.
        const auto lengthAfterMixUndone = session.track (0).chapter.length();
        session.undo();
        check (lengthAfterMixUndone > 0 && session.trackCount() == 2
                   && session.track (0).chapter.length() == lengthAfterMixUndone + 1000,
               "after undoing the mix, the next Undo takes back the voice's own edit before it");
        // The first Redo repeats the cut and the second the mix.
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
        session.focused = juce::jlimit (0, session.trackCount() - 1, 2);
        // Solo is on the lane that isn't mixed, so its index has to survive the swap and later
        // come back with it.
        session.toggleSolo (1);

        const auto beforeText = sessionText (session);
        const auto beforeSummary = laneSummary (session);

        const auto mixFile = folder.getChildFile ("mix-3.wav");
        MixResult result;
        juce::String error;
        renderMixdown (session, { 0, 2 }, mixFile, result, error, {});
        // Lanes 0 and 2 become one lane at 0, and the music lane stays at 1. The returned value
        // isn't kept; the lane count below shows whether the swap happened.
        session.replaceWithMix ({ 0, 2 }, mixedLane (session.track (0), mixFile, result.length, formats));
        check (session.trackCount() == 2 && session.soloTrack == 1 && session.track (1).solo,
               "mixing lanes 1 and 3 leaves the music lane where it was, still soloed");

        session.removeTrack (1, true);
        check (session.trackCount() == 1 && undoTop (session) != nullptr && undoTop (session)->isRemoval(),
               "a delete after the mix is its own step");

        // Steps come back newest first: the deleted music lane, then the three lanes from before
        // the mix.
        session.undo();
        session.undo();
        check (session.trackCount() == 3 && sessionText (session) == beforeText && laneSummary (session) == beforeSummary,
               "Undo, Undo: the delete and then the mix come back, the three lanes exactly as they were -- the solo on the "
               "music lane too");

        session.undo();
        // Taken before the next Undo changes the session. The clips were dropped on lanes 0, 1 and
        // 2 in that order, so lane 2 empties first while lane 1 still has its clip.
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
        // The address shows after Undo that the same lane object returned.
        const auto* removed = &session.track (1);

        session.removeTrack (1, true);
        // A removal and a mix both take lanes away, so the step has to be one kind and not the
        // other.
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
        // indexOf gives -1 when the function isn't found, and the clamp then starts the search at
        // the top of the file.
        const auto start = juce::jmax (0, source.indexOf ("void MainComponent::mixDown"));
        const auto end = source.indexOf (start, "\n}\n");
        // Without a closing brace the text is empty, and the check fails on the pieces it must
        // contain.
        const auto mix = end >= 0 ? source.substring (start, end) : juce::String();

        check (mix.contains ("mixedLane (self->session.track (target), file, len, self->formats)")
                   && mix.contains ("self->session.replaceWithMix (picked, std::move (lane))")
                   && ! mix.contains ("forgetHistory") && ! mix.contains ("into.clear()") && ! mix.contains ("removeTrack"),
               "(read from source) Mix down builds the mixed lane and swaps it in as one step -- it no longer clears the "
               "target, removes lanes one by one, or forgets the history");
    }

    // Every session that used these files was closed at the end of its block.
    folder.deleteRecursively();
}

