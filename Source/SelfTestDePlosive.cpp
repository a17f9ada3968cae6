// The self-check's opening group: de-plosive.

#include "SelfTest.h"

#include "Mastering.h"

#include <cmath>
#include <vector>

// Measures how far a de-plosive pass cuts a low tone while leaving a higher one alone. A
// two-second WAV holding 40 Hz and 700 Hz sines is laid into a chapter, and the strength of each
// tone is measured over the second half-second before and after deplosiveRange edits that same
// stretch. A further stretch is then treated on the already edited chapter, to show that repeated
// passes keep its length and leave audio behind.
void lk::SelfTest::dePlosive()
{
    const auto folder = makeTempFolder ("lk-plosive");
    const auto file = folder.getChildFile ("pop.wav");

    {
        std::vector<float> pop (88200);
        for (size_t i = 0; i < pop.size(); ++i)
        {
            const auto t = (double) i / 44100.0;
            pop[i] = (float) (0.35 * std::sin (251.327412 * t) + 0.3 * std::sin (4398.22971 * t));
        }

        writeFloatWav (file, pop.data(), (int) pop.size(), 44100.0);
    }

    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        Chapter chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;

        if (layFileAsChapter (chapter, formats, file) >= 0)
        {
            // Correlating against both sine and cosine makes the result independent of phase, and
            // 2/N scales it to a peak amplitude, about 0.35 and 0.3 here. The 22050 samples hold
            // 20 whole cycles of 40 Hz and 350 of 700 Hz, so neither tone leaks noticeably into
            // the other's reading. The chapter is captured by reference, so a later call measures
            // the edited audio.
            auto amplitudeAt = [&chapter] (double w)
            {
                juce::AudioBuffer<float> stretch (1, 22050);
                chapter.read (stretch, 22050, 22050);
                double s = 0.0, c = 0.0;

                for (int k = 0; k < 22050; ++k)
                {
                    const auto u = (double) k / 44100.0;
                    const auto x = (double) stretch.getSample (0, k);
                    s += x * std::sin (w * u);
                    c += x * std::cos (w * u);
                }

                return 2.0 * std::sqrt (s * s + c * c) / 22050.0;
            };

            const auto thump = 251.327412, voice = 4398.22971;
            const auto thumpBefore = amplitudeAt (thump), voiceBefore = amplitudeAt (voice);
            // The later limits are ratios of these two readings, so they mean something only if
            // both tones came through at a fair level.
            check (thumpBefore > 0.2 && voiceBefore > 0.2, "the test signal has a thump and a voice in it ("
                                                               + juce::String (thumpBefore, 2) + " / "
                                                               + juce::String (voiceBefore, 2) + ")");

            juce::String error;
            const auto ran = deplosiveRange (chapter, folder, 22050, 44100, 1.0, error);
            check (ran, "de-plosive runs: " + (ran ? juce::String ("yes") : error));

            if (ran)
            {
                const auto thumpAfter = amplitudeAt (thump), voiceAfter = amplitudeAt (voice);
                // From about 0.35 the thump must fall below roughly 0.12, while the voice, from
                // about 0.3, must stay above 0.24.
                check (thumpAfter < 0.35 * thumpBefore, "the thump is cut from " + juce::String (thumpBefore, 3)
                                                            + " to " + juce::String (thumpAfter, 3));
                check (voiceAfter > 0.8 * voiceBefore, "and the voice survives it (" + juce::String (voiceBefore, 3)
                                                           + " to " + juce::String (voiceAfter, 3) + ")");
                check (chapter.length() == 88200, "and the chapter is the length it was ("
                                                      + juce::String (chapter.length()) + ")");
            }

            // Cleared so that a message from the first run cannot show up as the reason for the
            // second.
            error.clear();
            const auto second = deplosiveRange (chapter, folder, 55125, 77175, 0.5, error);
            check (second, "a second stretch treats too: " + (second ? juce::String ("yes") : error));
            check (chapter.length() == 88200, "and the chapter is STILL the length it was ("
                                                  + juce::String (chapter.length()) + ")");

            // 59221 is 4096 samples into the second stretch. The voice alone would give an RMS
            // near 0.21, so 0.05 only separates audio from near silence.
            juce::AudioBuffer<float> inside (1, 512);
            chapter.read (inside, 512, 59221);
            const auto rms = (double) inside.getRMSLevel (0, 0, 512);
            check (rms > 0.05, "and there is still audio in it (" + juce::String (rms, 3) + ")");
        }
    }

    folder.deleteRecursively();
}

