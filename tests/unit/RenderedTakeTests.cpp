// Naming and writing of rendered takes: never an existing file, numbering that
// goes on after a reopen, and a render that really is a take of the chapter.

#include <gtest/gtest.h>

#include "Chapter.h"
#include "FileWriting.h"
#include "UnitHelpers.h"

TEST (RenderedTakes, NamesCountOnAndNeverOverwrite)
{
    lkunit::TempFolder temp;
    const auto folder = temp.folder.getChildFile ("renders");

    lk::Chapter chapter;
    EXPECT_EQ (chapter.projectId.load(), 0);
    const auto first = lk::nextIntermediate (chapter, folder);
    const auto id = chapter.projectId.load();
    EXPECT_GT (id, 0);
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_EQ (first.getFileName(), juce::String (id) + "-0001.wav");
    EXPECT_EQ (lk::nextIntermediate (chapter, folder).getFileName(), juce::String (id) + "-0002.wav");

    // A copied project with its counter back at the start walks past existing names.
    folder.getChildFile (juce::String (id) + "-0001.wav").create();
    folder.getChildFile (juce::String (id) + "-0002.wav").create();
    lk::Chapter copy;
    copy.projectId = id;
    EXPECT_EQ (lk::nextIntermediate (copy, folder).getFileName(), juce::String (id) + "-0003.wav");
    EXPECT_EQ (copy.renderSeq.load(), 3);

    lk::Chapter other;
    lk::nextIntermediate (other, folder);
    EXPECT_NE (other.projectId.load(), id);

    // Past 9999 the number grows a digit; with every number used the id alone is next.
    lk::Chapter full;
    full.projectId = 77;

    for (int n = 1; n <= 10000; ++n)
        folder.getChildFile ("77-" + juce::String (n).paddedLeft ('0', 4) + ".wav").create();

    EXPECT_EQ (lk::nextIntermediate (full, folder).getFileName(), "77.wav");
    folder.getChildFile ("77.wav").create();
    full.renderSeq = 0;
    EXPECT_EQ (lk::nextIntermediate (full, folder).getFileName(), "77(2).wav");
    full.renderSeq = 10000;
    EXPECT_EQ (lk::nextIntermediate (full, folder).getFileName(), "77-10001.wav");

    EXPECT_EQ (lk::sidecarFor (folder.getChildFile ("a.b.wav")), folder.getChildFile ("a.b.larkspur"));
}

TEST (RenderedTakes, AddRenderedTakeWritesFloatAndAddsNoEdit)
{
    lkunit::TempFolder temp;
    lk::Chapter chapter;
    chapter.setSampleRate (48000.0);

    juce::AudioBuffer<float> audio (2, 1000);

    for (int i = 0; i < 1000; ++i)
    {
        audio.setSample (0, i, (float) i / 1000.0f);
        audio.setSample (1, i, -0.123456789f);
    }

    juce::String error;
    const auto take = lk::addRenderedTake (chapter, temp.folder, audio, error);
    ASSERT_EQ (take, 0) << error;
    EXPECT_TRUE (chapter.snapshot().empty());
    EXPECT_FALSE (chapter.canUndo());

    auto& t = *chapter.takes[0];
    EXPECT_EQ (t.length, 1000);
    ASSERT_NE (t.reader, nullptr);
    EXPECT_EQ (t.reader->sampleRate, 48000.0);
    EXPECT_EQ (t.reader->numChannels, 2u);
    EXPECT_TRUE (t.reader->usesFloatingPointData);
    ASSERT_NE (t.peaks, nullptr);
    EXPECT_EQ (t.peaks->total.load(), 1000);

    juce::AudioBuffer<float> back (2, 1000);
    t.reader->read (&back, 0, 1000, 0, true, true);
    EXPECT_EQ (back.getSample (1, 500), -0.123456789f) << "32-bit float keeps every bit";

    const auto blocked = temp.folder.getChildFile ("not a folder");
    blocked.create();
    EXPECT_EQ (lk::addRenderedTake (chapter, blocked, audio, error), -1);
    EXPECT_TRUE (error.startsWith ("Could not write to " + blocked.getFullPathName())) << error;
    EXPECT_EQ (chapter.takes.size(), (size_t) 1);
}
