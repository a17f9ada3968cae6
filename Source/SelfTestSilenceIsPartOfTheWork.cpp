// The self-check's section "silence is part of the work".

#include "SelfTest.h"

#include "Peaks.h"
#include "ProjectFiles.h"

#include <memory>

// 38
void lk::SelfTest::silenceIsPartOfTheWork()
{
    // Silences the middle of a take, saves the chapter, loads it into a second one, and compares
    // length, segments and samples.
    heading ("silence is part of the work");

    const auto folder = makeTempFolder ("lk-silence");
    const auto takeFile = folder.getChildFile ("take.wav");

    // Nothing later makes sense without a take, so this is recorded as a failure and the section
    // ends, removing its folder on the way out.
    if (! writeLevelWav (takeFile, 6000, 0.3f, 44100.0))
    {
        check (false, "the test could not write a take");
        folder.deleteRecursively();
        return;
    }

    auto formats = std::make_unique<juce::AudioFormatManager>();
    formats->registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats->createReaderFor (takeFile));

    if (reader == nullptr)
    {
        check (false, "the test could not read its own take back");
        folder.deleteRecursively();
        return;
    }

    {
        auto peaks = std::make_unique<Peaks>();
        // Has to read through the reader while this function still owns it; addTake receives it a
        // few lines down.
        peaks->buildFrom (*reader);

        Chapter chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;
        const auto take = chapter.addTake (takeFile, std::move (reader), std::move (peaks));
        chapter.replaceRange (0, 0, take, 0, 6000, false);
        // Take -1 with a length of 1000 puts silence where 1000 frames were: 6000 - 1000 + 1000 =
        // 6000. With a length of 0 it would be a cut, leaving 5000.
        chapter.replaceRange (2000, 3000, -1, 0, 1000, false);

        const auto before = Chapter::textOf (chapter.snapshot());
        check (chapter.length() == 6000, "silencing a stretch leaves the length alone: " + juce::String (chapter.length()));

        juce::String error, title;
        check (saveChapter (chapter, folder, "A reading", error), "a chapter with a silenced patch writes: " + error);

        Chapter second;
        error.clear();
        check (loadChapter (second, folder, title, error), "and reads back: " + error);
        check (second.length() == 6000,
               "and comes back the length it was, rather than short by the gap: " + juce::String (second.length()));

        // Equal lengths could hide a gap that had moved, so the segments themselves are compared
        // as text.
        const auto after = Chapter::textOf (second.snapshot());
        check (after == before, "segment for segment, silence included: " + after + ", was " + before);

        juce::AudioBuffer<float> buffer (1, 200);
        buffer.clear();
        // Frames 2500 to 2700 lie wholly inside the silenced 2000 to 3000, so even one sample of
        // the 0.3 take would fail the check.
        second.read (buffer, 200, 2500);
        const auto p = buffer.getMagnitude (0, 0, 200);
        check (p == 0.0f, "and reads as silence: " + general (p));
    }

    folder.deleteRecursively();
}

