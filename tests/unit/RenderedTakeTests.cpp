// Naming and writing of rendered takes: never an existing file, numbering that
// goes on after a reopen, a render that really is a take of the chapter, and one
// laid beside the audio it was made from without a step at either end.

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "Chapter.h"
#include "Fades.h"
#include "FileWriting.h"
#include "Larkspur.h"
#include "Mastering.h"
#include "RepairsFixture.h"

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

TEST (RenderedTakes, AProjectIdIsDrawnAgainUntilItIsNewAndNotZero)
{
    // A generator that repeats itself, as one seeded alike for two chapters would: the
    // id it gave first, then 0, then the same again, and only then another.
    const std::vector<juce::uint32> words { 0x12345678u, 0x9abcdef0u, 0u, 0u, 0u, 1u,
                                            0x12345678u, 0x9abcdef0u, 0x0badcafeu, 0x00c0ffeeu };
    size_t next = 0;
    const auto generator = [&words, &next] { return words[next++ % words.size()]; };

    std::set<juce::int64> drawn;
    const auto first = lk::drawProjectId (generator, drawn);
    EXPECT_EQ (first, (juce::int64) (0x123456789abcdef0ull >> 1));
    EXPECT_EQ (next, 2u);

    // Two words of 0 make an id of 0 (no id at all); 0:1 makes 0 as well, its low bit
    // dropped; the first id again is taken already.
    const auto second = lk::drawProjectId (generator, drawn);
    EXPECT_EQ (second, (juce::int64) (0x0badcafe00c0ffeeull >> 1));
    EXPECT_EQ (next, 10u);
    EXPECT_EQ (drawn, (std::set<juce::int64> { first, second }));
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

TEST (RenderedTakes, NoneStepsAtEitherEndBesideItsSource)
{
    // Each edit renders a stretch of a steady two-tone chapter into a new take and lays
    // it over the stretch, beside the audio it was made from. Its ends fall where the
    // tones stand near their peaks, so a join that drops to half level there shows.
    using Edit = std::function<bool (lk::Chapter&, const juce::File&, juce::int64, juce::int64, juce::String&)>;
    const lk::larkspur::Settings stage;
    const std::pair<const char*, Edit> edits[] = {
        { "a fade in", [] (lk::Chapter& c, const juce::File& f, juce::int64 a, juce::int64 b, juce::String& e)
                       { return lk::fades::applyFade (c, f, a, b, true, e); } },
        { "a fade out", [] (lk::Chapter& c, const juce::File& f, juce::int64 a, juce::int64 b, juce::String& e)
                        { return lk::fades::applyFade (c, f, a, b, false, e); } },
        { "mastering a stretch", [] (lk::Chapter& c, const juce::File& f, juce::int64 a, juce::int64 b, juce::String& e)
                                 { return lk::masterRange (c, f, {}, a, b, e, nullptr); } },
        { "a stage over a stretch partly mastered",
          [&stage] (lk::Chapter& c, const juce::File& f, juce::int64 a, juce::int64 b, juce::String& e)
          {
              c.markRangeMastered (0, (a + b) / 2);
              return lk::larkspur::applyLarkspur (c, f, lk::larkspur::Module::Limiter, stage, a, b, e, nullptr);
          } },
        { "a de-noise repair", [] (lk::Chapter& c, const juce::File& f, juce::int64 a, juce::int64 b, juce::String& e)
                               { return lk::denoiseRange (c, f, a, b, 12.0, e); } },
        { "a de-plosive repair", [] (lk::Chapter& c, const juce::File& f, juce::int64 a, juce::int64 b, juce::String& e)
                                 { return lk::deplosiveRange (c, f, a, b, 1.0, e); } },
    };

    constexpr int length = 176400;
    constexpr juce::int64 from = 44150, to = 88250;

    for (auto& [what, edit] : edits)
    {
        SCOPED_TRACE (what);
        lkunit::TempFolder temp;
        auto chapter = lkunit::chapterOf (temp.folder, length, lkunit::twoTones);
        ASSERT_EQ (chapter->length(), length);
        const auto own = lkunit::largestStep (lkunit::render (*chapter, 0, length)).size;

        juce::String error;
        ASSERT_TRUE (edit (*chapter, temp.folder.getChildFile ("renders"), from, to, error)) << error;
        ASSERT_EQ (chapter->length(), length);

        // A repair's own blend back into the untouched audio swells a little on a tone.
        const auto step = lkunit::largestStep (lkunit::render (*chapter, 0, length));
        EXPECT_LE (step.size, 1.25f * own) << "at sample " << step.at << ", where the material steps " << own;
    }
}
