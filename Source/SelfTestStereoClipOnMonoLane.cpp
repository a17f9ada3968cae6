// The self-check's section "a stereo clip on a mono lane (stated, not changed)".

#include "SelfTest.h"

// Drops a one-sided stereo tone onto lane 1, where a mono tone already lies, once with only the
// left side sounding and once with only the right. It then mixes the session and measures each
// output side. The lane must go on reporting one channel while the clip still sounds on its own
// side alone.
void lk::SelfTest::stereoClipOnMonoLane()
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
        session.toggleSolo (1);
        session.prepare (2, 4096);

        dropOnto (session, 1, mono, 0, folder);
        check (session.track (1).chapter.channels == 1, "a mono lane holding mono audio");
        dropOnto (session, 1, oneSided, 44100, folder);
        check (session.track (1).chapter.channels == 1, "keeps its own channel count when a stereo clip lands on it");

        juce::AudioBuffer<float> mix (2, 4096);
        // The clip covers frames 44100 to 88200, so this window, 57330 to 61426, lies wholly
        // inside it and clear of both edges.
        session.read (mix, 0, 4096, 57330);
        const auto cleared = mix.hasBeenCleared();
        const auto l = cleared ? 0.0f : mix.getRMSLevel (0, 0, 4096);
        const auto r = cleared || mix.getNumChannels() < 2 ? 0.0f : mix.getRMSLevel (1, 0, 4096);
        const auto left = oneSided == leftOnly;
        // A sine of peak 0.4 has an RMS of about 0.283, so a clip played at half level would miss
        // the 0.25 mark.
        check (left ? (l > 0.25f && r < 0.01f) : (l < 0.01f && r > 0.25f),
               juce::String (left ? "a left-only" : "a right-only") + " clip plays on that side and only that side: L "
                   + juce::String (l, 3) + ", R " + juce::String (r, 3) + " -- no channel dropped, no level lost");
    }

    folder.deleteRecursively();
}

