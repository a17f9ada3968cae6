// The self-check's opening group: chapter file.

#include "SelfTest.h"

#include "ProjectFiles.h"

#include <cmath>
#include <memory>
#include <vector>

// 11 chapter file: an edited chapter saved and read back.
void lk::SelfTest::chapterFile()
{
    auto folder = makeTempFolder ("lk-project");
    auto formats = std::make_unique<juce::AudioFormatManager>();
    formats->registerBasicFormats();

    auto writeTake = [&folder] (const juce::String& name, float level)
    {
        auto file = folder.getChildFile (name);
        // Each take is 88200 samples, 2 s at 44100, of one constant level. With 0.2 in the first
        // and 0.4 in the second, audio read from the wrong take shows up as a wrong value.
        std::vector<float> samples (88200, level);
        writeFloatWav (file, samples.data(), (int) samples.size(), 44100.0);
        return file;
    };

    const auto first = writeTake ("take1.wav", 0.2f);
    const auto second = writeTake ("take2.wav", 0.4f);

    auto saved = std::make_unique<Chapter>();
    saved->setSampleRate (44100.0);
    saved->channels = 1;

    const auto a = saved->addTake (first, std::unique_ptr<juce::AudioFormatReader> (formats->createReaderFor (first)), nullptr);
    const auto b = saved->addTake (second, std::unique_ptr<juce::AudioFormatReader> (formats->createReaderFor (second)), nullptr);

    // An empty range inserts without removing anything: the first take goes in at 0 and the second
    // at 88200, the end of the first, which makes 176400 samples in all.
    saved->replaceRange (0, 0, a, 0, 88200, false);
    saved->replaceRange (88200, 88200, b, 0, 88200, false);
    // The gain covers just the second take and the mastered mark just the first, so the two halves
    // differ in both respects when they are saved.
    saved->adjustGain (88200, 176400, 4.0);
    saved->markRangeMastered (0, 88200);

    auto allMastered = [] (const Chapter& c)
    {
        const juce::ScopedLock sl (c.lock);

        // Without this test the loop below would run zero times and call an empty chapter fully
        // mastered.
        if (c.segments.empty())
            return false;

        for (auto& s : c.segments)
            if (! s.mastered)
                return false;

        return true;
    };

    // These answers are taken before the save and held against the loaded chapter later. Sample
    // 88300 lies 100 samples past the join at 88200, so the gain is read inside the second take.
    const auto savedLength = saved->length();
    const auto savedGain = gainDbAt (*saved, 88300);
    const auto savedMastered = allMastered (*saved);

    {
        juce::String error, title;
        const auto wrote = saveChapter (*saved, folder, "A chapter with edits", error);
        check (wrote, "the project file writes: " + (error.isEmpty() ? juce::String ("yes") : error));

        const auto file = folder.getChildFile ("chapter.json");
        check (file.existsAsFile(), "and it is where the recovery would look for it");

        const auto size = file.existsAsFile() ? file.getSize() : (juce::int64) 0;
        // The takes hold 176400 samples, which could not fit in 8192 bytes even at one byte each,
        // so the limit leaves no room for the audio itself.
        check (size < 8192, "and it is small enough to write after every edit (" + juce::String (size) + " bytes)");

        Chapter loaded;
        // The string is shared with the save above, so it is emptied to make sure that a message
        // shown here comes from the load.
        error.clear();
        const auto read = loadChapter (loaded, folder, title, error);
        check (read, "it reads back into a fresh chapter: " + (read ? juce::String ("yes") : error));

        if (read)
        {
            check (title == "A chapter with edits", "with its name (" + title + ")");
            check (loaded.length() == savedLength,
                   "and its full length (" + juce::String (loaded.length()) + " samples)");

            const auto loadedGain = gainDbAt (loaded, 88300);
            check (std::abs (loadedGain - savedGain) < 0.01,
                   "and the volume change on the second take (" + juce::String (loadedGain, 2) + " dB)");
            check (allMastered (loaded) == savedMastered, "and which parts had already been mastered");

            juce::AudioBuffer<float> x (1, 16), y (1, 16);
            // Both buffers start at zero, so a sample that a read leaves untouched is compared as
            // silence and not as whatever was in memory. Position 89200 is 1000 samples into the
            // second take, where the gain change applies.
            x.clear();
            y.clear();
            saved->read (x, 16, 89200);
            loaded.read (y, 16, 89200);

            float worst = 0.0f;

            for (int i = 0; i < 16; ++i)
                worst = std::max (worst, std::abs (x.getSample (0, i) - y.getSample (0, i)));

            check (worst < 0.000001f,
                   "and it plays back the same samples (worst " + juce::String (worst, 8) + ")");
        }
    }

    folder.deleteRecursively();
    saved.reset();
    formats.reset();
}

