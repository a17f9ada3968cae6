// The self-check's section "one rate for the session, in any order".

#include "SelfTest.h"

#include <cmath>

// Puts pairs of files with different sample rates into a session, by opening and by dropping, and
// checks that the first one in fixes the rate whichever way it came. A table of orders drives the
// loop, with a fresh session for each entry, and pitch and length are both measured because a
// wrong rate shifts both. A last block fills two lanes at 44.1 and opens a 48 kHz chapter beside
// them, then over the first, to show that the other lanes are left alone.
void lk::SelfTest::oneRateEveryWayIn()
{
    heading ("one rate for the session, in any order");

    const auto folder = makeTempFolder ("lk-everyway");
    const auto clip48 = writeTone (folder, "clip 48k", 48000.0, 2.0, 0.3f, -1.0f, 1000.0);
    const auto clip44 = writeTone (folder, "clip 44k", 44100.0, 2.0, 0.3f, -1.0f, 1000.0);
    const auto chapter48 = writeTone (folder, "chapter 48k", 48000.0, 3.0, 0.3f, -1.0f, 1000.0);
    const auto chapter44 = writeTone (folder, "chapter 44k", 44100.0, 3.0, 0.3f, -1.0f, 1000.0);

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

    // The last column is the rate of the first file, which is what the session should settle on.
    // Lanes count from zero, so lane 2 is the "track three" of the name.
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

    auto playsAt = [this] (const Session& session, const juce::String& name, int lane)
    {
        // A 48 kHz file played as 44.1 sounds at 1000 * 44100 / 48000 = 919 Hz, and the reverse
        // gives 1088, so a window of 20 Hz either way shuts out both.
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

        // Chapter files last three seconds and clips two. Unconverted, the 48 kHz clip's 96000
        // frames would measure 2.18 s at 44.1, far outside the 0.02 allowed.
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
        dropOnto (session, 0, chapter44, 0, folder);
        dropOnto (session, 1, clip44, 0, folder);
        // Taken before the third track is filled, so that the comparison below can catch a change
        // to either lane.
        const auto one = fingerprint (session.track (0).chapter);
        const auto two = fingerprint (session.track (1).chapter);

        check (openInto (session, 2, chapter48, folder), "a 48 kHz chapter opened onto track three");
        const auto threeRate = session.track (2).chapter.rate;
        check (std::abs (threeRate - 44100.0) < 1.0, "goes in at the session's 44.1, not at its own 48: " + juce::String (threeRate));
        const auto hz = playedHz (session, 2, 0.25);
        check (hz > 980.0 && hz < 1020.0, "and plays at 1 kHz: " + juce::String (hz, 1) + " Hz");
        check (fingerprint (session.track (0).chapter) == one && fingerprint (session.track (1).chapter) == two,
               "with tracks one and two exactly as they were");

        // Track one already holds audio here, and so do two and three. Adopting the new file's 48
        // kHz would leave those two playing at the wrong pitch, which the last check listens for.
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

