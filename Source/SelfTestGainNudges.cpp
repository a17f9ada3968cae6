// The self-check's opening group: gain nudges.

#include "SelfTest.h"

#include <cmath>
#include <vector>

// Checks that gain nudges accumulate, reach the audio and cancel out. A second of constant 0.5 is
// written to a temp folder and laid as the chapter, nudged up six times and then back down six;
// after each pass the chapter is rendered and one sample is measured. Everything after the laying
// depends on that step succeeding.
void lk::SelfTest::gainNudges()
{
    const auto folder = makeTempFolder ("lk-gain");
    const auto file = folder.getChildFile ("flat.wav");

    {
        std::vector<float> flat (44100, 0.5f);
        writeFloatWav (file, flat.data(), 44100, 44100.0);
    }

    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        Chapter chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;

        if (layFileAsChapter (chapter, formats, file) >= 0)
        {
            juce::AudioBuffer<float> render (1, 64);

            check (std::abs (gainDbAt (chapter, 0)) < 0.000001, "a fresh segment sits at 0 dB");

            double last = 0.0;

            for (int i = 0; i < 6; ++i)
                last = chapter.adjustGain (0, 44100, 0.5);

            check (std::abs (last - 3.0) < 0.0001, "six half-decibel nudges add up to " + juce::String (last, 3) + " dB");
            check (std::abs (gainDbAt (chapter, 22050) - 3.0) < 0.0001, "and the segment reports it");

            chapter.read (render, 64, 22050);
            const auto v = render.getSample (0, 32);
            // The file holds 0.5, so doubling the sample gives its ratio to the original: 0.7063
            // becomes 1.4125, or 3.0 dB. The floor keeps log10 finite if the render is silent.
            const auto change = 20.0 * std::log10 (2.0 * std::max ((double) v, 0.000000001));
            check (std::abs (change - 3.0) < 0.02, "and the audio really is " + juce::String (change, 2) + " dB louder");

            for (int i = 0; i < 6; ++i)
                chapter.adjustGain (0, 44100, -0.5);

            chapter.read (render, 64, 22050);
            check (std::abs (render.getSample (0, 32) - 0.5f) < 0.00001f,
                   "and scrolling back down returns it exactly to where it was");
        }
    }

    folder.deleteRecursively();
}

