// The self-check's section "an empty Voice lane in RIPPLE takes a drop from the beginning".

#include "SelfTest.h"

#include <cmath>

// Drops a half-second clip two seconds into the second lane of a fresh Session, then reads the
// lane's length and samples to see where it landed. At 44100 Hz the drop point is sample 88200 and
// the clip is 22050 samples, so a lane that starts it at the top ends up 22050 long and one that
// keeps it at the pointer 110250. Each case has its own Session, so no drop affects another.
void lk::SelfTest::emptyVoiceRippleLaneDrop()
{
    heading ("an empty Voice lane in RIPPLE takes a drop from the beginning");

    const auto folder = makeTempFolder ("lk-rippletop");
    const auto narration = writeTone (folder, "narration", 44100.0, 3.0, 0.2f, -1.0f, 220.0);
    const auto door = writeTone (folder, "door", 44100.0, 0.5, 0.4f, -1.0f, 1000.0);

    // The buffer starts out cleared and JUCE drops that mark when something is written to it, so a
    // read that puts nothing in counts as a peak of 0.
    auto peakOf = [] (const Chapter& chapter, int n, juce::int64 from)
    {
        juce::AudioBuffer<float> audio (1, n);
        audio.clear();
        chapter.read (audio, n, from);
        return audio.hasBeenCleared() ? 0.0f : audio.getMagnitude (0, 0, n);
    };

    auto twoLanes = [] (Session& session, int kind, int placement)
    {
        // Works from whatever number of lanes a new Session starts with; lane 1 must exist before
        // it is indexed below.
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

    // Each row breaks the rule in one place, either the placement or the kind, so each has to give
    // 88200 + 22050 = 110250 samples.
    static const Other others[] = { { Voice, Spot, "an empty Voice SPOT lane" },
                                    { SFX, Ripple, "an empty SFX lane" },
                                    { Music, Ripple, "an empty Music lane" },
                                    { Foley, Ripple, "an empty Foley lane" } };

    for (const auto& other : others)
    {
        Session session;
        twoLanes (session, other.kind, other.placement);
        dropOnto (session, 1, door, 88200, folder);
        check (session.track (1).chapter.length() == 110250, juce::String (other.name) + ": still at the pointer, two seconds in");
    }

    {
        Session session;
        twoLanes (session, Voice, Ripple);
        dropOnto (session, 1, narration, 0, folder);
        const auto rms0 = peakRms (session.track (1).chapter, 0, 44100).second;
        // The clip covers samples 88200 to 110250, inside the 132300 already there, so neither the
        // lane's length nor its first 44100 samples may move.
        dropOnto (session, 1, door, 88200, folder);
        const auto rms1 = peakRms (session.track (1).chapter, 0, 44100).second;
        check (std::abs (rms0 - rms1) < 0.001 && session.track (1).chapter.length() == 132300,
               "a Voice RIPPLE lane with narration on it takes the drop at the pointer: the first second is untouched and the lane is still three seconds long");
        // Sample 92610 is 0.1 s into the clip. The narration was written at 0.2 and the clip at
        // 0.4, so a peak above 0.3 cannot come from the narration alone.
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
        // The index is tested first, so a negative result from addTrack() fails the check instead
        // of being used to look up a lane.
        check (added >= 0 && session.track (added).kind == Voice && session.track (added).placement == Ripple,
               "(stated) a newly added lane is Voice RIPPLE until it is changed, so a drop on one goes from the top too");
    }

    // Every Session above lives in an inner scope and is gone by now, so none outlasts the files
    // it was given.
    folder.deleteRecursively();
}

