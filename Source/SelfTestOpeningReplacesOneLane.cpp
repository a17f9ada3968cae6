// The self-check's section "opening replaces one lane, as one undo step".

#include "SelfTest.h"

#include <cmath>

// Fills three lanes with different tones, opens a fourth file into the middle one, and checks that
// only that lane changed and that a single undo restores it. Fingerprints taken before the opening
// are the reference for both claims, so they have to be read before openInto runs. Length and
// played pitch then show that the new audio was fitted to the session's rate.
void lk::SelfTest::openingReplacesOneLane()
{
    heading ("opening replaces one lane, as one undo step");

    const auto folder = makeTempFolder ("lk-openlane");
    const auto a = writeTone (folder, "a", 44100.0, 2.0, 0.2f, -1.0f, 300.0);
    const auto b = writeTone (folder, "b", 44100.0, 2.0, 0.2f, -1.0f, 500.0);
    const auto c = writeTone (folder, "c", 44100.0, 2.0, 0.2f, -1.0f, 700.0);
    // This tone differs from the others in rate, length and pitch. In a 44100 Hz session, its
    // 144000 samples left unconverted would last 3.27 s and sound at about 919 Hz, outside both
    // tolerances below.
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

        bool canUndo = false;

        {
            // The lock covers only the look at undoStack and is released before undo() is called.
            const juce::ScopedLock sl (session.track (1).chapter.lock);
            canUndo = ! session.track (1).chapter.undoStack.empty();
        }

        check (canUndo, "and it can be undone, which opening never could");
        session.track (1).chapter.undo();
        // Were the opening stored as two steps, one undo would stop halfway and the fingerprint
        // would differ from the one taken at the start.
        check (fingerprint (session.track (1).chapter) == two, "one Undo puts track two back exactly");

        folder.deleteRecursively();
    }
}

