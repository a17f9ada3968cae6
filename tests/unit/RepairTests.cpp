// Range repairs and pause spacing: the edge blends, amounts that do nothing, the
// mastered flag, refusals, and pause steps that always start from the first pause.

#include <gtest/gtest.h>

#include "Mastering.h"
#include "RepairsFixture.h"

namespace
{
    // Ignores the sample index, so a flat take has one value throughout, and anything other than
    // that value in a render comes from the repair or its edge blend.
    auto constant (float level)   { return [level] (int) { return level; }; }
}

TEST (RangeRepairs, EdgesBlendFromTheUntouchedAudio)
{
    lkunit::TempFolder temp;
    auto chapter = lkunit::makeChapter();
    lkunit::appendTake (*chapter, temp.folder.getChildFile ("flat.wav"), 88200, constant (0.5f));

    // Processing to silence leaves only the untouched side of each edge blend.
    juce::String error;
    ASSERT_TRUE (lk::renderRange (*chapter, temp.folder, "test", 22050, 66150, 0.25,
                                  [] (juce::AudioBuffer<float>& b, int, int) { b.clear(); }, error)) << error;

    // 0.008 × 44100 is 352.8, which rounds to 353. The blend therefore covers samples 0 to 352 of
    // the take and its mirror image at the end.
    const auto f = 353; // 8 ms at 44.1 kHz
    const auto reader = lkunit::openReader (chapter->takes.back()->file);
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->lengthInSamples, 44100);

    juce::AudioBuffer<float> take (1, 44100);
    reader->read (&take, 0, 44100, 0, true, false);
    // The blend takes its gain at the middle of a sample: cos (pi/2 × (i + 0.5) / f), which at i =
    // 0 is cos (pi / (4f)). That makes the edge about 0.4999988. A plain 0.5 would be off by about
    // 1.2e-6, so the 1.0e-6 tolerance still tells a blended first sample from an untouched one.
    const auto edge = 0.5f * std::cos (juce::MathConstants<float>::pi / (4.0f * f));
    EXPECT_NEAR (take.getSample (0, 0), edge, 1.0e-6f);
    EXPECT_NEAR (take.getSample (0, 44099), edge, 1.0e-6f);
    // Sample 353 is the first one past the blend. It must be exactly 0, because none of the
    // untouched 0.5 may leak into the processed part.
    EXPECT_EQ (take.getSample (0, f), 0.0f);
    EXPECT_EQ (take.getSample (0, 22050), 0.0f);
    EXPECT_EQ (chapter->length(), 88200);
}

TEST (RangeRepairs, ARangeOfThreeSamplesGetsNoBlend)
{
    lkunit::TempFolder temp;
    auto chapter = lkunit::makeChapter();
    lkunit::appendTake (*chapter, temp.folder.getChildFile ("flat.wav"), 44100, constant (0.5f));

    juce::String error;
    // A real call cannot give -1, so the checks below also fail if the processing function is
    // never called.
    int seenStart = -1, seenCount = -1;
    ASSERT_TRUE (lk::renderRange (*chapter, temp.folder, "test", 0, 3, 0.25,
                                  [&] (juce::AudioBuffer<float>& b, int start, int count)
                                  {
                                      seenStart = start;
                                      seenCount = count;
                                      b.clear();
                                  }, error));

    // At the very start there is no handle before the range.
    EXPECT_EQ (seenStart, 0);
    // The function is told the length of the range itself. With all three samples cleared and no
    // blend, the take must be fully silent; a blend would have left some of the 0.5 behind.
    EXPECT_EQ (seenCount, 3);
    const auto& take = *chapter->takes.back();
    juce::AudioBuffer<float> three (1, 3);
    take.reader->read (&three, 0, 3, 0, true, false);
    EXPECT_EQ (three.getMagnitude (0, 3), 0.0f);
}

TEST (RangeRepairs, SmallAmountsAndEmptyRangesChangeNothing)
{
    lkunit::TempFolder temp;
    auto chapter = lkunit::makeChapter();
    lkunit::appendTake (*chapter, temp.folder.getChildFile ("voice.wav"), 88200, lkunit::voiceWithPauses());
    const auto before = lk::Chapter::textOf (chapter->snapshot());

    juce::String error;
    // An amount too small to matter counts as success: true, no error text, and neither the
    // segment list nor the takes change. A negative amount is treated the same way.
    EXPECT_TRUE (lk::denoiseRange (*chapter, temp.folder, 0, 44100, 0.01, error));
    EXPECT_TRUE (lk::deplosiveRange (*chapter, temp.folder, 0, 44100, 0.01, error));
    EXPECT_TRUE (lk::deplosiveRange (*chapter, temp.folder, 0, 44100, -3.0, error));
    EXPECT_TRUE (error.isEmpty());
    EXPECT_EQ (lk::Chapter::textOf (chapter->snapshot()), before);
    // The segment list alone would not show a take that was rendered and then left unused, so the
    // takes are counted too.
    EXPECT_EQ (chapter->takes.size(), 1u);

    EXPECT_FALSE (lk::deplosiveRange (*chapter, temp.folder, 50000, 50000, 1.0, error));
    EXPECT_EQ (error, "Nothing is selected.");
    // Cleared so that the next check cannot pass on the sentence left by the call before. The next
    // range, 90000 to 95000, lies wholly past the end at 88200 and is refused like an empty one.
    error.clear();
    EXPECT_FALSE (lk::denoiseRange (*chapter, temp.folder, 90000, 95000, 12.0, error));
    EXPECT_EQ (error, "Nothing is selected.");
    EXPECT_EQ (lk::Chapter::textOf (chapter->snapshot()), before);
}

TEST (RangeRepairs, RepairIsMasteredOnlyInsideAFullyMasteredChapter)
{
    struct Case { bool first, second, expected; };

    // The repaired range, 1000 to 20000, lies inside the first take, which is mastered in both
    // cases. The second take alone decides the result, so the flag follows the whole chapter and
    // not just the range.
    for (auto c : { Case { true, true, true }, Case { true, false, false } })
    {
        lkunit::TempFolder temp;
        auto chapter = lkunit::makeChapter();
        lkunit::appendTake (*chapter, temp.folder.getChildFile ("a.wav"), 44100, lkunit::voiceWithPauses (1), c.first);
        lkunit::appendTake (*chapter, temp.folder.getChildFile ("b.wav"), 44100, lkunit::voiceWithPauses (2), c.second);

        juce::String error;
        ASSERT_TRUE (lk::deplosiveRange (*chapter, temp.folder, 1000, 20000, 1.0, error)) << error;
        // A repair adds its render as the last take, so this index picks out the segments that
        // play the repair.
        const auto rendered = (int) chapter->takes.size() - 1;

        for (auto& s : chapter->snapshot())
        {
            if (s.take == rendered)
            {
                EXPECT_EQ (s.mastered, c.expected);
            }
        }
    }
}

TEST (RangeRepairs, DenoiseQuietensSteadyNoiseAndKeepsTheLength)
{
    lkunit::TempFolder temp;
    auto chapter = lkunit::makeChapter();
    // Shared because std::function needs a callable it can copy; the copies then draw from one
    // sequence. The fixed seed gives the same hiss on each run.
    auto random = std::make_shared<juce::Random> (9);
    lkunit::appendTake (*chapter, temp.folder.getChildFile ("hiss.wav"), 441000,
                        [random] (int) { return 0.01f * (2.0f * random->nextFloat() - 1.0f); });

    // The measured second, 220500 to 264600, starts and ends 44100 samples inside the repaired
    // range, so the edge blends do not touch the level.
    const auto before = lkunit::render (*chapter, 220500, 44100).getRMSLevel (0, 0, 44100);
    juce::String error;
    ASSERT_TRUE (lk::denoiseRange (*chapter, temp.folder, 176400, 308700, 12.0, error)) << error;
    EXPECT_EQ (chapter->length(), 441000);
    const auto after = lkunit::render (*chapter, 220500, 44100).getRMSLevel (0, 0, 44100);
    // A factor of 0.7 is a drop of about 3 dB. The check after it rules out a repair that reaches
    // this by muting.
    EXPECT_LT (after, before * 0.7f) << before << " to " << after;
    EXPECT_GT (after, 0.0f);
}

TEST (PauseSpacing, StepsStartFromTheFirstPauseAndComeBackExactly)
{
    lkunit::TempFolder temp;
    auto chapter = lkunit::makeChapter();
    lkunit::appendTake (*chapter, temp.folder.getChildFile ("voice.wav"), 441000, lkunit::voiceWithPauses());
    const auto list = lk::Chapter::textOf (chapter->snapshot());
    const auto whole = lkunit::render (*chapter, 0, 441000);

    // The pause from 0.6 s to 1.2 s, grown, shrunk below its length and grown again.
    const auto at = (juce::int64) 26460;
    // The pause as it was before the first step. The same list goes into each call, so a step is
    // built from this and not from the result of the step before.
    const auto gap = chapter->extract (at, at + 26460);
    juce::String error;
    juce::int64 current = 26460;

    for (auto target : { 30870, 48510, 13230, 0, 35280, 26460 })
    {
        // current must be the length the pause has now, as that is what gets replaced. The first
        // step gives 441000 - 26460 + 30870 = 445410 samples, and the step to 0 gives 414540. The
        // step to 35280 then has to grow a pause that is no longer there.
        ASSERT_TRUE (lk::setGapLength (*chapter, temp.folder, at, gap, current, target, error)) << error;
        EXPECT_EQ (chapter->length(), 441000 - 26460 + target);
        current = target;
    }

    // Back at 26460 the list must match as text, so no extra splits or room tone may remain, and
    // the audio must match to the bit.
    EXPECT_EQ (lk::Chapter::textOf (chapter->snapshot()), list);
    EXPECT_EQ (lkunit::worstDifference (whole, lkunit::render (*chapter, 0, 441000)), 0.0f);

    // A negative length counts as nothing.
    ASSERT_TRUE (lk::setGapLength (*chapter, temp.folder, at, gap, current, -500, error));
    EXPECT_EQ (chapter->length(), 441000 - 26460);
}

TEST (PauseSpacing, RefusalsLeaveThePauseAtItsStartingLength)
{
    lkunit::TempFolder temp;
    auto chapter = lkunit::makeChapter();
    // A steady tone has no pause to make room tone from.
    lkunit::appendTake (*chapter, temp.folder.getChildFile ("tone.wav"), 441000,
                        [] (int i) { return 0.3f * std::sin ((float) i * 0.05f); });
    const auto gap = chapter->extract (100000, 110000);

    juce::String error;
    EXPECT_FALSE (lk::setGapLength (*chapter, temp.folder, 100000, gap, 10000, 20000, error));
    EXPECT_EQ (error, "There is no room tone in this chapter to stretch the pause with.");
    EXPECT_EQ (chapter->length(), 441000);

    // A shrunk pause that cannot be grown again is put back first.
    ASSERT_TRUE (lk::setGapLength (*chapter, temp.folder, 100000, gap, 10000, 4000, error));
    // The step before left the chapter at 435000 samples. This one fails for lack of room tone,
    // and the length of 441000 shows that the pause went back to its starting 10000, not to 4000.
    EXPECT_FALSE (lk::setGapLength (*chapter, temp.folder, 100000, gap, 4000, 15000, error));
    EXPECT_EQ (chapter->length(), 441000);

    error.clear();
    // The negative number makes the starting list unusable. It is turned down before the chapter
    // changes.
    std::vector<lk::Segment> broken { { 0, 0, -10, false, 1.0f } };
    EXPECT_FALSE (lk::setGapLength (*chapter, temp.folder, 100000, broken, 0, 100, error));
    EXPECT_EQ (error, "Nothing is selected.");
    EXPECT_EQ (chapter->length(), 441000);
}

TEST (RangeRepairs, DenoiseAtTheEndOfTheChapterKeepsItsLastStretch)
{
    lkunit::TempFolder temp;
    auto chapter = lkunit::makeChapter();
    auto random = std::make_shared<juce::Random> (9);
    lkunit::appendTake (*chapter, temp.folder.getChildFile ("hiss.wav"), 441000,
                        [random] (int i) { return 0.2f * std::sin ((float) i * 0.03f) + 0.01f * (2.0f * random->nextFloat() - 1.0f); });

    // No handle after the range: the engine's delay must not leave a hole at the end.
    juce::String error;
    ASSERT_TRUE (lk::denoiseRange (*chapter, temp.folder, 396900, 441000, 12.0, error)) << error;
    EXPECT_EQ (chapter->length(), 441000);

    // The last 90 ms before the edge blend play like the middle of the repair, not silence.
    const auto middle = lkunit::render (*chapter, 410000, 4000).getRMSLevel (0, 0, 4000);
    // Covers 436600 to 440600, ending 400 samples before the end and so clear of the 353-sample
    // edge blend.
    const auto tail = lkunit::render (*chapter, 441000 - 4400, 4000).getRMSLevel (0, 0, 4000);
    // Makes sure the middle holds real sound; otherwise the comparison below could pass between
    // two nearly silent stretches.
    EXPECT_GT (middle, 0.01f);
    EXPECT_GT (tail, 0.5f * middle) << middle;
}
