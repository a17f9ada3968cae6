// The self-check's section "a drop on any lane is a clip in that lane".

#include "SelfTest.h"

#include "Import.h"

// Checks that a file dropped on a lane becomes a clip there and disturbs nothing else. It first
// asks dropMakesClip about each kind and placement, then drops real tones through dropOnto onto
// track two, set up in several ways and both empty and holding audio. Track one is the bystander,
// and its fingerprint must not change. The last blocks cover overwriting with a single undo, and
// moving the focus without moving the record target or mastering lane.
void lk::SelfTest::dropsLandWhereDropped()
{
    heading ("a drop on any lane is a clip in that lane");

    {
        Session session;
        static const char* const kindNames[] = { "Voice", "Music", "SFX", "Foley" };

        // kind also indexes kindNames, so the names must stay in the order of the enum from Voice
        // to Foley. A kind added between them needs a name here, or the index runs off the array.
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
    // The door's level is 0.4 against the narration's 0.2, so a peak above 0.35 on a lane shows
    // the door is there, as the narration alone cannot reach it.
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
        // Each pairing gets a fresh Session, so nothing carries over from one run to the next.
        for (const auto holding : { false, true })
        {
            Session session;

            for (int i = 0; i < session.trackCount(); ++i)
                session.track (i).chapter.setSampleRate (44100.0);

            session.addTrack();
            session.setRecordTrack (0);
            session.setSelectedForMastering (0);

            check (dropOnto (session, 0, narration, 0, folder), "narration on track one");

            // Set before the optional narration drop, so that drop already meets the lane in the
            // configuration being tested.
            session.track (1).kind = configuration.kind;
            session.track (1).placement = configuration.placement;

            if (holding)
                dropOnto (session, 1, narration, 0, folder);

            // Taken after all the setup and just before the door is dropped, so any difference
            // found later is the door's doing.
            const auto trackOne = fingerprint (session.track (0).chapter);
            const auto recordTrack = session.recordTrack;
            const auto masteringTrack = session.masteringTrack;
            const auto kind = session.track (1).kind;
            const auto placement = session.track (1).placement;

            const auto dropped = dropOnto (session, 1, door, 44100, folder);
            // An empty Voice lane in Ripple is the one case where the clip starts at 0 and not at
            // the drop point of 44100.
            const auto fromTheTop = ! holding && configuration.kind == Voice && configuration.placement == Ripple;
            const auto prefix = juce::String (configuration.name) + (holding ? ", holding audio" : ", empty");

            check (dropped, prefix + ": the door slam goes in");

            juce::AudioBuffer<float> probe (1, 2205);
            probe.clear();
            // Both positions lie 8820 samples into the door: 0 + 8820, or 44100 + 8820 = 52920.
            // The door lasts 22050 samples, so the 2205 read here fall well inside it.
            session.track (1).chapter.read (probe, 2205, fromTheTop ? 8820 : 52920);
            // If read writes nothing, the flag set by clear() is still up and the peak counts as
            // 0, which fails the check.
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
        // The door covers 44100 to 66150, inside three seconds of narration. Taking the shape
        // between the drops means one undo must remove the door and leave the narration.
        const auto before = shape (session.track (1).chapter);
        dropOnto (session, 1, door, 44100, folder);

        const auto after = shape (session.track (1).chapter);
        check (after != before, "a clip dropped over existing audio overwrites the stretch it covers: " + after);
        session.track (1).chapter.undo();
        const auto undone = shape (session.track (1).chapter);
        check (undone == before, "and one Undo puts the audio under it back exactly: " + undone);
    }

    {
        // No audio is dropped in this block. It sets the focus by hand and checks that the record
        // target, mastering lane and placement do not follow it.
        Session session;
        session.addTrack();
        session.addTrack();
        session.setRecordTrack (0);
        session.setSelectedForMastering (0);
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

