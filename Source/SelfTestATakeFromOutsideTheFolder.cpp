// The self-check's section "a take that is not in the session folder".

#include "SelfTest.h"

#include "Peaks.h"
#include "ProjectFiles.h"

#include <cmath>
#include <memory>

// 37
void lk::SelfTest::aTakeFromOutsideTheFolder()
{
    heading ("a take that is not in the session folder");

    const auto library = makeTempFolder ("lk-library");
    const auto projectFolder = makeTempFolder ("lk-project");
    auto formats = std::make_unique<juce::AudioFormatManager>();
    formats->registerBasicFormats();

    const auto original = library.getChildFile ("door slam.wav");
    // The original holds a constant 0.4 and the later copy a constant 0.2, so a single sample is
    // enough to tell which file a chapter is reading.
    check (writeLevelWav (original, 4000, 0.4f, 44100.0), "an effect in a library folder");

    std::unique_ptr<juce::AudioFormatReader> reader (formats->createReaderFor (original));
    check (reader != nullptr, "that reads");

    if (reader != nullptr)
    {
        juce::String error, title;

        {
            Chapter chapter;
            chapter.setSampleRate (44100.0);
            chapter.channels = 1;
            auto peaks = std::make_unique<Peaks>();
            // The peaks are built while the reader is still held here; the next statement moves
            // both into the chapter, and reader is null from then on.
            peaks->buildFrom (*reader);
            const auto take = chapter.addTake (original, std::move (reader), std::move (peaks));
            chapter.placeAt (10000, take, 0, 4000);

            const auto saved = saveChapter (chapter, projectFolder, "A production", error);
            check (saved, "and a project that uses it: " + error);
        }

        {
            // A new chapter is loaded, so what it holds can only come from the saved project, not
            // from the one that wrote it.
            Chapter chapter;
            error.clear();
            const auto opened = loadChapter (chapter, projectFolder, title, error);
            check (opened, "the project opens even though the take is somewhere else entirely: " + error);
            // The clip was placed at 10000 and is 4000 frames long, so the chapter ends at 14000;
            // a take that failed to load could not be excused by an empty chapter.
            check (chapter.length() == 14000,
                   "with the clip at the position it was placed: " + juce::String (chapter.length()) + " frames");
        }

        // The copy has the same file name as the original, which is what lets it take the
        // original's place, but a different length and level.
        check (writeLevelWav (projectFolder.getChildFile ("door slam.wav"), 9000, 0.2f, 44100.0),
               "a copy of it beside the project");

        {
            Chapter chapter;
            error.clear();
            const auto opened = loadChapter (chapter, projectFolder, title, error);
            check (opened, "which also opens: " + error);

            juce::AudioBuffer<float> buffer (1, 64);
            buffer.clear();
            // Position 10500 is 500 samples into the clip. Anything before 10000 is the silent gap
            // and would say nothing about the source.
            chapter.read (buffer, 64, 10500);
            const auto v = buffer.getSample (0, 0);
            // The tolerance is far wider than a 24-bit rounding step and far narrower than the 0.2
            // between the two files' levels.
            check (std::abs (v - 0.2f) < 0.0001f,
                   "and it is the copy that is used, not the library original -- a session that holds its own media "
                   "must not reach back out to where the audio came from: read " + general (v));
        }
    }

    library.deleteRecursively();
    projectFolder.deleteRecursively();
}

