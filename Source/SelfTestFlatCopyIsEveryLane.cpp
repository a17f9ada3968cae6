// The self-check's section "a flat copy is every lane, in place".

#include "SelfTest.h"

#include "FileWriting.h"
#include "Mixdown.h"

#include <cmath>

// Saves a two-lane session as one flat WAV and compares the file with what the lanes hold. One
// second of tone sits at the start of the first lane and another three seconds into the second, so
// loudness in three windows shows presence, position and fader level. The file is then compared
// sample by sample with the mixdown's own sum. A last check reads the text of saveProject to see
// which save function it calls.
void lk::SelfTest::flatCopyIsEveryLane()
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
        dropOnto (session, 1, writeBuffer (folder, "later", laterAudio, 44100.0), 132300, folder);

        // A sine with a peak of 0.3 has an RMS of 0.212, and this fader brings it to 0.106, inside
        // the 0.08 to 0.13 checked below; full level or silence would fall outside.
        session.track (1).gain = 0.5f;
        session.focused = 0;
        session.track (0).chapter.markRangeMastered (0, 22050);
        session.setSelectedForMastering (0);

        const auto dest = folder.getChildFile ("flat.wav");
        // Starts as true, so the check passes only if the save sets it to false.
        bool limited = true;
        juce::String error;
        const auto ok = saveFlatSession (session, dest, limited, error, {});
        const auto flat = readWav (dest);

        juce::int64 longest = 0;

        for (int i = 0; i < session.trackCount(); ++i)
            longest = std::max (longest, session.track (i).chapter.length());

        // RMS of the first channel from a up to b. With no channels or an empty range it returns
        // 0, which also avoids dividing by zero; both ends are held to the file's length.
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
        check (rms (4410, 39690) > 0.15f, "the lane in front is in it, where it was (0 to 1 s)");

        // The window keeps 4410 samples clear of both ends of the clip, which runs from 132300 to
        // 176400.
        const auto later = rms (136710, 171990);
        check (later > 0.08f && later < 0.13f,
               "the other lane is in it too, where it was (3 to 4 s), at its own fader (half): " + juce::String (later, 3));
        check (rms (52920, 123480) < 0.00001f, "and silence between them, where neither has anything -- nothing moved up or trimmed");

        const auto sum = floatSum (session, { 0, 1 }, 1.0f);
        float worst = 0.0f;
        const auto common = std::min (sum.getNumSamples(), flat.getNumSamples());

        if (flat.getNumChannels() > 0)
            for (int i = 0; i < common; ++i)
                worst = std::max (worst, std::abs (sum.getSample (0, i) - flat.getSample (0, i)));

        // The channel count is tested again because worst stays at 0 when there was nothing to
        // compare.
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

    if (start >= 0)
    {
        // The search begins at the function's own "void", after its line break, so the first match
        // is the next function's heading.
        const auto end = source.indexOf (start, "\nvoid MainComponent::");
        flat = source.substring (start, end >= 0 ? end : source.length());
    }

    // The match is on exact text, spacing included. If the function was not found, flat is empty
    // and the first condition fails.
    check (flat.contains ("saveFlatSession (session, dest, limited, error,") && ! flat.contains ("saveFlat (chapter()"),
           "(read from source) Save a flat copy writes the session, no longer the lane in front alone");
}

