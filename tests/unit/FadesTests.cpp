// Fades and crossfades beyond the self-check: flags and gains carried through, the
// read-back sentence, refusals that leave the edit list alone, stereo, and a crossfade
// that steps at neither of its ends whatever the lengths of the cut and the crossfade.

#include <gtest/gtest.h>

#include "Fades.h"
#include "Ffmpeg.h"
#include "Mastering.h"
#include "RepairsFixture.h"
#include "TakeReading.h"

namespace
{
    auto constant (float level)   { return [level] (int) { return level; }; }
}

TEST (Fades, AFadeKeepsMasteredFlagsAndBakesInTheGain)
{
    lkunit::TempFolder temp;
    auto chapter = lkunit::makeChapter();
    lkunit::appendTake (*chapter, temp.folder.getChildFile ("a.wav"), 44100, constant (0.5f), true);
    lkunit::appendTake (*chapter, temp.folder.getChildFile ("b.wav"), 44100, constant (0.25f), false);
    chapter->adjustGain (0, 44100, -6.0);

    juce::String error;
    ASSERT_TRUE (lk::fades::applyFade (*chapter, temp.folder, 22050, 66150, false, error)) << error;
    EXPECT_EQ (chapter->length(), 88200);

    // Each replaced piece keeps its own flag; the new pieces play at unity, the old gain
    // being in the render already.
    const auto fade = (int) chapter->takes.size() - 1;
    juce::int64 p = 0;

    for (auto& s : chapter->snapshot())
    {
        if (s.take == fade)
        {
            EXPECT_EQ (s.gain, 1.0f);
            EXPECT_EQ (s.mastered, p < 44100);
        }

        p += s.len;
    }

    // Clear of the smoothing at the joins: the first clip's lowered level under the fade.
    const auto gain = 1.0f - 5000.0f / 44099.0f;
    const auto inside = lkunit::render (*chapter, 22050 + 5000, 1).getSample (0, 0);
    EXPECT_NEAR (inside, 0.5f * std::pow (10.0f, -6.0f / 20.0f) * gain, 0.001f);

    // One undo takes it back whole.
    chapter->undo();
    EXPECT_EQ (chapter->snapshot().size(), 2u);
}

TEST (Fades, RefusalsAndUnwritableFoldersChangeNothing)
{
    lkunit::TempFolder temp;
    auto chapter = lkunit::makeChapter();
    lkunit::appendTake (*chapter, temp.folder.getChildFile ("a.wav"), 44100, constant (0.5f));
    lkunit::appendTake (*chapter, temp.folder.getChildFile ("b.wav"), 44100, constant (0.25f));
    const auto list = lk::Chapter::textOf (chapter->snapshot());
    const auto blocker = temp.folder.getChildFile ("plain-file");
    blocker.replaceWithText ("x");
    const auto nowhere = blocker.getChildFile ("renders");

    juce::String error;
    EXPECT_FALSE (lk::fades::applyFade (*chapter, temp.folder, 100, 101, true, error));
    EXPECT_EQ (error, "Select the stretch the fade should happen over.");

    EXPECT_FALSE (lk::fades::applyFade (*chapter, nowhere, 0, 1000, true, error));
    EXPECT_TRUE (error.startsWith ("Could not write to " + nowhere.getFullPathName())) << error;

    EXPECT_FALSE (lk::fades::applyCrossfade (*chapter, nowhere, 40000, 48200, error));
    EXPECT_TRUE (error.startsWith ("Could not write to " + nowhere.getFullPathName())) << error;

    EXPECT_FALSE (lk::fades::applyCrossfade (*chapter, temp.folder, 100, 4000, error));
    EXPECT_TRUE (error.startsWith ("Select across the point where two clips meet")) << error;

    EXPECT_EQ (lk::Chapter::textOf (chapter->snapshot()), list);
    EXPECT_EQ (chapter->undoStack.size(), 2u);
}

TEST (Fades, AFileThatCannotBeReadBackSaysSo)
{
    lkunit::TempFolder temp;
    auto chapter = lkunit::makeChapter();
    juce::int64 length = 5;
    juce::String error;

    EXPECT_EQ (lk::fades::adoptTake (*chapter, temp.folder.getChildFile ("gone.wav"), length, error), -1);
    EXPECT_EQ (error, "The rendered audio was written but could not be read back.");
    EXPECT_EQ (length, 5);
    EXPECT_TRUE (chapter->takes.empty());
}

TEST (Fades, ACrossfadeCarriesEitherClipsMasteredFlag)
{
    struct Case { bool left, right; };

    for (auto c : { Case { true, false }, Case { false, true }, Case { false, false } })
    {
        lkunit::TempFolder temp;
        auto chapter = lkunit::makeChapter();
        lkunit::appendTake (*chapter, temp.folder.getChildFile ("a.wav"), 44100, constant (0.5f), c.left);
        lkunit::appendTake (*chapter, temp.folder.getChildFile ("b.wav"), 44100, constant (0.25f), c.right);

        juce::String error;
        ASSERT_TRUE (lk::fades::applyCrossfade (*chapter, temp.folder, 40000, 50000, error)) << error;

        const auto list = chapter->snapshot();
        ASSERT_GE (list.size(), 3u);
        EXPECT_EQ (list[1].take, (int) chapter->takes.size() - 1);
        EXPECT_EQ (list[1].len, 4100);
        EXPECT_EQ (list[1].mastered, c.left || c.right);
        EXPECT_EQ (list.back().take, -1);
        EXPECT_EQ (list.back().len, 4100);
        EXPECT_EQ (chapter->length(), 88200);
    }
}

TEST (Fades, StereoIsFadedOnBothChannels)
{
    lkunit::TempFolder temp;
    auto chapter = lkunit::makeChapter (2);
    lkunit::appendTake (*chapter, temp.folder.getChildFile ("s.wav"), 44100, constant (0.5f), false, 2);

    juce::String error;
    ASSERT_TRUE (lk::fades::applyFade (*chapter, temp.folder, 0, 44100, true, error)) << error;
    EXPECT_EQ (chapter->takes.back()->reader->numChannels, 2u);

    const auto middle = lkunit::render (*chapter, 22050, 1);
    EXPECT_NEAR (middle.getSample (0, 0), 0.25f, 0.001f);
    EXPECT_NEAR (middle.getSample (1, 0), 0.125f, 0.001f);
}

TEST (Fades, JoinFieldsAreZeroWhenThereIsMoreThanOne)
{
    std::vector<lk::Segment> three { { 0, 0, 100, true, 1.0f }, { 1, 0, 100, true, 1.0f }, { 2, 0, 100, true, 1.0f } };
    const auto j = lk::fades::findJoin (three, 50, 250);
    EXPECT_TRUE (j.moreThanOne);
    EXPECT_FALSE (j.found || j.leftMastered || j.rightMastered);
    EXPECT_EQ (j.joinPos + j.leftStart + j.leftLen + j.rightLen, 0);

    const auto one = lk::fades::findJoin (three, 50, 150);
    EXPECT_TRUE (one.found && one.leftMastered && one.rightMastered);
    EXPECT_EQ (one.leftStart, 0);
    EXPECT_EQ (one.rightLen, 100);
}

TEST (Fades, NeitherEndOfACrossfadeStepsFurtherThanTheMaterial)
{
    // A cut, then a crossfade over its join; lengths in samples at 44.1 kHz. The
    // crossfade's take sits beside the clips it was made from, and nothing at either of
    // its ends may step further from one sample to the next than the material does.
    struct Case { const char* what; int cutAt, cutLength, half; };
    const Case cases[] = {
        { "half a second cut, crossfaded as long",        86568, 24169, 24123 },
        { "a second cut, a quarter second crossfade",     66150, 44100, 11025 },
        { "a cut of a few samples",                       52920, 130,   17640 },
        { "a crossfade shorter than the join's own fade", 44100, 13230, 220 },
        { "a crossfade of four samples",                  48510, 8820,  4 },
        { "a crossfade as long as the clip before it",    39690, 2205,  39690 },
        { "the clip after keeps one sample of its own",   132300, 22050, 22049 },
    };

    constexpr int length = 176400;
    const std::pair<const char*, std::function<float (int, int)>> materials[] = {
        { "two tones", lkunit::twoTones },
        { "smooth noise", lkunit::smoothNoise (length) },
    };

    for (auto& [name, material] : materials)
    {
        for (auto& c : cases)
        {
            SCOPED_TRACE (juce::String (name) + ", " + c.what);
            lkunit::TempFolder temp;
            auto chapter = lkunit::chapterOf (temp.folder, length, material);
            ASSERT_EQ (chapter->length(), length);
            const auto own = lkunit::largestStep (lkunit::render (*chapter, 0, length)).size;

            chapter->replaceRange (c.cutAt, c.cutAt + c.cutLength, -1, 0, 0, false);
            const auto cut = chapter->length();
            ASSERT_EQ (lk::fades::planCrossfade (chapter->snapshot(), c.cutAt - c.half, c.cutAt + c.half).half, c.half);

            juce::String error;
            ASSERT_TRUE (lk::fades::applyCrossfade (*chapter, temp.folder, c.cutAt - c.half, c.cutAt + c.half, error)) << error;
            EXPECT_EQ (chapter->length(), cut);

            // A short crossfade steps by its own design, from one clip to the other within
            // a few samples: what it wrote is material as much as the clips are. The
            // equal-power sum of two stretches in step may be up to 1.41 times either.
            const auto written = lkunit::openReader (chapter->takes.back()->file);
            ASSERT_NE (written, nullptr);
            juce::AudioBuffer<float> crossfade (2, c.half);
            written->read (&crossfade, 0, c.half, 0, true, true);
            const auto allowed = 1.5f * std::max (own, lkunit::largestStep (crossfade).size);

            const auto step = lkunit::largestStep (lkunit::render (*chapter, 0, (int) cut));
            EXPECT_LE (step.size, allowed) << "at sample " << step.at << " (crossfade from " << c.cutAt - c.half
                                           << " to " << c.cutAt << "), where the material steps " << own;
        }
    }
}

TEST (Fades, CrossfadedCutsAcrossAnMp3NeverStep)
{
    // Twenty cuts across a stereo MP3 that lame made of a steady tone (220 Hz left,
    // 330 Hz right, 0.5), each followed by a crossfade over its join, of lengths that
    // vary from one to the next.
    const auto sox = lkunit::findProgram ("sox"), lame = lkunit::findProgram ("lame");

    if (! sox.existsAsFile() || ! lame.existsAsFile())
        GTEST_SKIP() << "sox or lame is not installed (scripts/deps installs them)";

    lkunit::TempFolder temp;
    const auto wav = temp.folder.getChildFile ("tone.wav"), mp3 = temp.folder.getChildFile ("tone.mp3");
    juce::String output;
    ASSERT_TRUE (lkunit::runProgram ({ sox.getFullPathName(), "-n", "-r", "44100", "-c", "2", "-b", "16",
                                       wav.getFullPathName(), "synth", "40", "sine", "220", "sine", "330", "vol", "0.5" },
                                     output));
    ASSERT_TRUE (lkunit::runProgram ({ lame.getFullPathName(), "--quiet", "-b", "192", wav.getFullPathName(),
                                       mp3.getFullPathName() }, output));

    auto chapter = lkunit::makeChapter (2);
    auto reader = lk::openTakeReader (mp3);
    ASSERT_NE (reader, nullptr);
    const auto length = reader->lengthInSamples;
    chapter->replaceRange (0, 0, chapter->addTake (mp3, std::move (reader), nullptr), 0, length, false);
    const auto own = lkunit::largestStep (lkunit::render (*chapter, 0, (int) length)).size;

    juce::Random random (69);

    for (int k = 0; k < 20; ++k)
    {
        const auto at = (juce::int64) (44100 * (1.5 + 1.2 * k)) + random.nextInt (4410);
        const auto cut = 441 + random.nextInt (26460);
        const auto half = 2 + random.nextInt (22050);
        chapter->replaceRange (at, at + cut, -1, 0, 0, false);

        juce::String error;
        ASSERT_TRUE (lk::fades::applyCrossfade (*chapter, temp.folder, at - half, at + half, error)) << k << ": " << error;
    }

    ASSERT_TRUE (lk::fades::findJoin (chapter->snapshot(), 0, chapter->length()).moreThanOne);
    const auto step = lkunit::largestStep (lkunit::render (*chapter, 0, (int) chapter->length()));
    EXPECT_LE (step.size, 1.5f * own) << "at sample " << step.at << ", where the tone steps " << own;
}
