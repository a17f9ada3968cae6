// The self-check's section "a chapter that opens on a pause".

#include "SelfTest.h"

#include "MasterSettings.h"
#include "Mastering.h"

#include <cmath>

// Builds a test recording for each of six pause lengths, masters it, and measures the result on
// both sides of the point where the voice starts. The same room noise runs through the pause and
// under the voice, so a level stage that lifts the pause towards the voice target shows up as
// louder room tone. Each recording passes from a generated WAV through layFile and masterChapter
// in one temporary folder, emptied before the run and removed after it.
void lk::SelfTest::openingPause()
{
    heading ("a chapter that opens on a pause");

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zaraduv-ezora");
    folder.deleteRecursively();
    folder.createDirectory();

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    auto levelOf = [] (const Chapter& chapter, juce::int64 from, juce::int64 to)
    {
        if (from >= to)
            return -200.0;

        juce::AudioBuffer<float> buffer (1, (int) (to - from));
        buffer.clear();
        chapter.read (buffer, (int) (to - from), from);

        double sum = 0.0;
        const auto* x = buffer.getReadPointer (0);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            sum += (double) x[i] * (double) x[i];

        // The 1e-20 makes pure silence read -200 dB instead of minus infinity, the same figure an
        // empty range gets.
        return 10.0 * std::log10 (sum / (double) (to - from) + 1e-20);
    };

    const double pauses[] = { 0.5, 2.0, 10.0, 30.0, 60.0, 120.0 };
    // Evenly spread noise between -room and +room has an RMS of room / sqrt(3) = 0.00178, which is
    // -55 dB, the level the room check quotes.
    constexpr double room = 0.0030800702882410225;

    for (auto p : pauses)
    {
        const auto n = (int) (p * 44100.0);
        const auto total = n + 2646000;
        const auto file = folder.getChildFile ("pause" + juce::String (p) + ".wav");

        {
            juce::AudioBuffer<float> signal (1, total);
            juce::Random random (24601);

            for (int i = 0; i < n; ++i)
                signal.setSample (0, i, (float) ((2.0 * random.nextDouble() - 1.0) * room));

            for (int k = 0; k < 2646000; ++k)
            {
                const auto t = k / 44100.0;
                // The gate opens and shuts about every 6.25 s and is open for some 60% of that, so
                // the voice has gaps in which the room noise alone is heard.
                const auto g = std::sin (1.005309648 * t) > -0.3 ? 0.08680817527473284 : 0.0;
                const auto r1 = random.nextDouble();
                const auto r2 = random.nextDouble();
                const auto v = ((g * (0.5 * std::sin (20.73451149 * t) + 0.5)) * (2.0 * r1 - 1.0)) * 1.8
                             + (2.0 * r2 - 1.0) * room;
                signal.setSample (0, n + k, (float) v);
            }

            if (! writeWav24 (file, signal, 44100.0))
            {
                check (false, "could not write the test audio");
                continue;
            }
        }

        Chapter chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;
        layFile (chapter, formats, file, total);

        AcxResult result;
        juce::String error;

        if (! masterChapter (chapter, folder, MasterSettings(), result, error, nullptr))
        {
            check (false, "the chapter masters: " + error);
            continue;
        }

        // The window stops 11025 samples, a quarter of a second, before the voice, which keeps the
        // change of level at the boundary out of the reading. For the 0.5 s pause, n is 22050 and
        // the first 11025 samples are measured.
        const auto roomLevel = levelOf (chapter, 0, std::max (n, 11026) - 11025);
        check (roomLevel <= -54.0, "after a " + juce::String (p, 1) + " s opening pause the room tone comes out at "
                                       + juce::String (roomLevel, 1) + " dB, no louder than the "
                                       + juce::String (-55.0, 1) + " it went in at");

        const auto voice = levelOf (chapter, (juce::int64) ((p + 20.0) * 44100.0), (juce::int64) ((p + 50.0) * 44100.0));
        check (std::abs (voice + 20.5) < 3.0, "the voice after it sits at " + juce::String (voice, 1)
                                                  + " dB, on target, however long the pause was");

        // The voice lasts 60 s, so a near-silent pause pulls the average down by the share of time
        // it takes. From a voice at -20.5 dB, 30 s of pause costs 1.8 dB and gives about -22.3,
        // still in range, while 60 s costs 3 dB and gives about -23.5.
        if (p <= 30.0)
            check (result.rms >= -23.0 && result.rms <= -18.0,
                   "and the file measures " + juce::String (result.rms, 1) + " dB RMS, inside ACX's -23 to -18");
        else
            check (result.rms < -21.0, "and with " + juce::String (p) + " s of dead air at the top the file average is dragged to "
                                           + juce::String (result.rms, 1)
                                           + " dB, which is the honest answer rather than a lifted room");
    }

    folder.deleteRecursively();
}

