// Edit-list cases the self-check does not state, as a table of edits and the
// list they leave; then the undo bounds, and the render of joins.

#include <gtest/gtest.h>

#include "Chapter.h"
#include "RepairsFixture.h"
#include "UnitHelpers.h"

#include <cmath>

namespace
{

juce::String text (const lk::Chapter& c) { return lk::Chapter::textOf (c.snapshot()); }

void base (lk::Chapter& c) { c.replaceRange (0, 0, 0, 0, 100, false); }

} // namespace

TEST (ChapterEdits, TextFormTable)
{
    struct Case
    {
        const char* what;
        std::function<void (lk::Chapter&)> edit;
        const char* expected;
        juce::int64 length;
    };

    const Case cases[] = {
        { "an empty chapter prints nothing", [] (lk::Chapter& c) { c.clear(); }, "", 0 },
        { "positions are clamped: a start below 0 is 0",
          [] (lk::Chapter& c) { c.replaceRange (-50, 10, 1, 0, 5, false); }, "[1:0+5][0:10+90]", 95 },
        { "an end before the start inserts",
          [] (lk::Chapter& c) { c.replaceRange (60, 20, 1, 0, 5, false); }, "[0:0+60][1:0+5][0:60+40]", 105 },
        { "a start past the end appends",
          [] (lk::Chapter& c) { c.replaceRange (500, 900, 1, 3, 5, false); }, "[0:0+100][1:3+5]", 105 },
        { "a take below -1 is silence",
          [] (lk::Chapter& c) { c.replaceRange (0, 0, -7, 0, 5, false); }, "[-1:0+5][0:0+100]", 105 },
        { "a replace across three segments keeps both outer pieces",
          [] (lk::Chapter& c) { c.replaceRange (40, 40, 1, 0, 20, false);
                                c.replaceRange (30, 70, 2, 0, 5, false); }, "[0:0+30][2:0+5][0:50+50]", 85 },
        { "a deleted and spliced-back cut coalesces",
          [] (lk::Chapter& c) { auto cut = c.extract (20, 30); c.replaceRange (20, 30, -1, 0, 0, false);
                                c.splice (20, 20, cut); }, "[0:0+100]", 100 },
        { "extract of a range outside the chapter is empty, splicing it deletes",
          [] (lk::Chapter& c) { auto none = c.extract (200, 300); c.splice (10, 20, none); }, "[0:0+10][0:20+80]", 90 },
        { "a gain change keeps neighbours apart",
          [] (lk::Chapter& c) { c.adjustGain (50, 100, 1.0); }, "[0:0+50][0:50+50]", 100 },
        { "so does a mastered flag",
          [] (lk::Chapter& c) { c.markRangeMastered (0, 30); }, "[0:0+30][0:30+70]", 100 },
        { "truncate past the end changes nothing",
          [] (lk::Chapter& c) { c.truncate (1000); }, "[0:0+100]", 100 },
        { "truncate at 0 empties",
          [] (lk::Chapter& c) { c.truncate (0); }, "", 0 },
        { "placing past the end pads with silence",
          [] (lk::Chapter& c) { c.placeAt (150, 1, 0, 10); }, "[0:0+100][-1:0+50][1:0+10]", 160 },
        { "placing over the middle overwrites without moving",
          [] (lk::Chapter& c) { c.placeAt (90, 1, 0, 30); }, "[0:0+90][1:0+30]", 120 },
        { "moving a clip onto itself changes nothing",
          [] (lk::Chapter& c) { c.moveClip (10, 0); }, "[0:0+100]", 100 },
        { "an undo with nothing left does nothing, so one redo brings the base back",
          [] (lk::Chapter& c) { c.undo(); c.undo(); c.redo(); }, "[0:0+100]", 100 },
    };

    for (auto& c : cases)
    {
        lk::Chapter chapter;
        base (chapter);
        c.edit (chapter);
        EXPECT_EQ (text (chapter), juce::String (c.expected)) << c.what;
        EXPECT_EQ (chapter.length(), c.length) << c.what;
    }
}

TEST (ChapterEdits, GainLimitsAndRawRuns)
{
    lk::Chapter c;
    base (c);
    const auto versionBefore = c.version.load();
    EXPECT_EQ (c.adjustGain (50, 50, 3.0), 0.0);
    EXPECT_EQ (c.adjustGain (200, 300, 3.0), 0.0);
    EXPECT_EQ (c.version.load(), versionBefore) << "an empty range pushes nothing";
    EXPECT_NEAR (c.adjustGain (0, 100, 40.0), 12.0, 0.01);
    EXPECT_NEAR (c.adjustGain (0, 100, -100.0), -40.0, 0.01);
    EXPECT_NEAR (c.adjustGain (0, 100, -3.0), -40.0, 0.01) << "held at the floor";

    lk::Chapter r;
    base (r);
    r.markRangeMastered (20, 40);
    r.markRangeMastered (60, 80);
    using Runs = std::vector<std::pair<juce::int64, juce::int64>>;
    EXPECT_EQ (r.rawRunsWithin (0, 100), (Runs { { 0, 20 }, { 40, 60 }, { 80, 100 } }));
    EXPECT_EQ (r.rawRunsWithin (25, 35), Runs {});
    EXPECT_EQ (r.rawRunsWithin (30, 50), (Runs { { 40, 50 } }));

    float peak = -1.0f;
    r.markRangeMastered (0, 100);
    EXPECT_FALSE (r.masteredPeak (0, 100, peak)) << "mastered but no pyramid";
    EXPECT_EQ (peak, -1.0f);
}

TEST (ChapterUndo, BoundsFoldsAndDrops)
{
    lk::Chapter c;

    for (int i = 0; i < 513; ++i)
        c.replaceRange (0, 0, i, 0, 1, false);

    EXPECT_EQ (c.undoStack.size(), (size_t) 512);
    EXPECT_EQ (c.undoPushes, 513);
    EXPECT_EQ (c.undoStack.front().size(), (size_t) 1) << "the oldest, empty list was dropped";

    lk::Chapter d;
    base (d);
    d.replaceRange (0, 0, 1, 0, 5, false);
    d.replaceRange (0, 0, 2, 0, 5, false);
    d.replaceRange (0, 0, 3, 0, 5, false);
    const auto v = d.version.load();
    d.dropUndos (0);
    d.foldUndos (1);
    EXPECT_EQ (d.version.load(), v);
    d.foldUndos (2);
    d.undo();
    EXPECT_EQ (text (d), "[1:0+5][0:0+100]") << "one undo goes back past both folded edits";
    d.redo();
    EXPECT_EQ (text (d), "[3:0+5][2:0+5][1:0+5][0:0+100]");
    d.dropUndos (99);
    EXPECT_EQ (text (d), "") << "dropping more than the depth restores the oldest list";
    EXPECT_FALSE (d.canRedo());

    lk::Chapter g;
    base (g);
    g.beginGesture();
    g.beginGesture();
    EXPECT_EQ (g.undoStack.size(), (size_t) 2);
    g.replaceRange (0, 0, 1, 0, 5, false);
    g.undo(); // inside an open gesture undo still acts on the stack
    EXPECT_TRUE (g.gestureOpen);
    g.endGesture();
    g.endGesture();
    EXPECT_FALSE (g.gestureOpen);
}

//==============================================================================
namespace
{

struct Takes
{
    lkunit::TempFolder temp;
    lk::Chapter chapter;

    int add (const juce::String& name, int length, std::function<float (int)> f)
    {
        auto file = lkunit::writeWav (temp.folder.getChildFile (name + ".wav"), length, f);
        return chapter.addTake (file, lkunit::openReader (file), nullptr);
    }

    juce::AudioBuffer<float> render (juce::int64 from, int n, int channels = 1) const
    {
        juce::AudioBuffer<float> out (channels, n);
        chapter.read (out, n, from);
        return out;
    }
};

float noise (int i) { return 0.5f * ((float) ((i * 1103515245u + 12345u) >> 8 & 0xffff) / 32768.0f - 1.0f); }

int countDiffering (const juce::AudioBuffer<float>& audio, float from, float within = 1e-6f)
{
    int n = 0;

    for (int i = 0; i < audio.getNumSamples(); ++i)
        if (std::abs (audio.getSample (0, i) - from) > within)
            ++n;

    return n;
}

} // namespace

TEST (ChapterRender, JoinFadeLengthsFollowLoudness)
{
    struct Case { const char* what; float level; juce::int64 segmentLength; bool silence; int expected; };
    const Case cases[] = {
        { "a loud join gets 12 ms",                      0.5f,   20000, false, 529 },
        { "a quiet join gets the longest fade",          0.001f, 20000, false, 4851 },
        { "but never longer than the shorter segment",   0.001f, 3000,  false, 3000 },
        { "nor shorter than 12 ms",                      0.001f, 300,   false, 529 },
        { "a join against silence gets 5 ms",            0.5f,   20000, true,  221 },
    };

    for (auto& c : cases)
    {
        Takes t;
        const auto level = c.level;
        const auto a = t.add ("a", 40000, [level] (int) { return level; });
        const auto b = t.add ("b", 40000, [level] (int) { return level; });
        const auto len = c.segmentLength;
        t.chapter.replaceRange (0, 0, c.silence ? -1 : a, 10000, len, false);
        t.chapter.replaceRange (len, len, b, 10000, len, false);

        // Both takes hold the same level, so only the crossfade region departs from it;
        // against silence everything before the join differs too, and the fade starts
        // half of it (110 samples) before the join.
        auto audio = t.render (0, (int) (2 * len));
        const auto differing = c.silence ? countDiffering (audio, level) - (int) len + 110
                                         : countDiffering (audio, level, level * 1e-4f);
        EXPECT_EQ (differing, c.expected) << c.what;
    }
}

TEST (ChapterRender, WindowIndependentAndSeamless)
{
    Takes t;
    const auto a = t.add ("a", 50000, noise);
    const auto b = t.add ("b", 50000, [] (int i) { return noise (i + 777); });
    t.chapter.replaceRange (0, 0, a, 0, 50000, false);
    t.chapter.replaceRange (10000, 12000, b, 3000, 2000, false);    // two real joins close together
    t.chapter.replaceRange (30000, 30000, -1, 0, 100, false);        // a silence shorter than its fades
    t.chapter.adjustGain (40000, 45000, -6.0);                       // two gain ramps

    const auto whole = t.render (0, 50100);

    for (int block : { 1, 37, 512, 4096 })
    {
        for (juce::int64 pos = 0; pos < 50100; pos += block)
        {
            const auto n = (int) std::min ((juce::int64) block, 50100 - pos);
            auto part = t.render (pos, n);

            for (int i = 0; i < n; ++i)
                ASSERT_EQ (part.getSample (0, i), whole.getSample (0, (int) pos + i)) << "block " << block << " at " << pos + i;
        }
    }

    // Cutting and pasting in place renders exactly the untouched take.
    Takes u;
    const auto only = u.add ("a", 50000, noise);
    u.chapter.replaceRange (0, 0, only, 0, 50000, false);
    const auto before = u.render (0, 50000);
    const auto cut = u.chapter.extract (20000, 25000);
    u.chapter.replaceRange (20000, 25000, -1, 0, 0, false);
    u.chapter.splice (20000, 20000, cut);
    u.chapter.adjustGain (0, 10000, 0.0); // a split with equal gains
    const auto after = u.render (0, 50000);

    for (int i = 0; i < 50000; ++i)
        ASSERT_EQ (after.getSample (0, i), before.getSample (0, i)) << i;
}

TEST (ChapterRender, GainRampAndChannelsAndMissingTakes)
{
    Takes t;
    const auto a = t.add ("a", 20000, [] (int) { return 0.5f; });
    t.chapter.replaceRange (0, 0, a, 0, 20000, false);
    t.chapter.adjustGain (10000, 20000, 20.0 * std::log10 (2.0));

    auto audio = t.render (9000, 2000);
    EXPECT_FLOAT_EQ (audio.getSample (0, 0), 0.5f);
    EXPECT_NEAR (audio.getSample (0, 1000), 0.75f, 0.002f) << "the ramp is centred on the change";
    EXPECT_NEAR (audio.getSample (0, 1999), 1.0f, 1e-5f);

    for (int i = 1; i < 2000; ++i)
        ASSERT_GE (audio.getSample (0, i), audio.getSample (0, i - 1)) << "a linear ramp only rises";

    auto stereo = t.render (0, 100, 2);
    EXPECT_EQ (stereo.getSample (1, 50), stereo.getSample (0, 50)) << "a mono take fills both channels";

    auto tail = t.render (19990, 20);
    EXPECT_EQ (tail.getSample (0, 15), 0.0f) << "past the end is silence";

    lk::Chapter empty;
    empty.addTake (juce::File(), nullptr, nullptr);
    empty.replaceRange (0, 0, 0, 0, 1000, false);
    empty.replaceRange (500, 500, 9, 0, 1000, false);
    juce::AudioBuffer<float> out (1, 2000);
    out.clear();
    out.setSample (0, 10, 1.0f);
    empty.read (out, 2000, 0);
    EXPECT_EQ (out.getMagnitude (0, 2000), 0.0f) << "a take without reader, or beyond the list, is silence";
}

TEST (ChapterRender, AFadeBesideATakesEdgeStaysWhereThereIsAudio)
{
    // A take laid from its first sample, or to its last, has no audio past that end to
    // crossfade with: the fade lies on the side where both takes have audio, whatever
    // the window, and a join with no audio past either cut is left as it is.
    Takes t;
    const auto a = t.add ("a", 50000, noise);
    const auto b = t.add ("b", 3000, [] (int i) { return noise (i + 777); });
    const auto c = t.add ("c", 20000, [] (int i) { return noise (i + 4242); });
    t.chapter.replaceRange (0, 0, a, 0, 10000, false);
    t.chapter.replaceRange (10000, 10000, b, 0, 3000, false);       // the whole of b: edges both ends
    t.chapter.replaceRange (13000, 13000, a, 13000, 7000, false);
    t.chapter.replaceRange (20000, 20000, c, 0, 300, false);        // shorter than its fades
    t.chapter.replaceRange (20300, 20300, a, 20300, 5000, false);
    t.chapter.replaceRange (25300, 25300, -1, 0, 1000, false);
    t.chapter.replaceRange (26300, 26300, c, 19000, 1000, false);   // to c's end
    t.chapter.replaceRange (27300, 27300, b, 0, 2000, false);       // c's end to b's start
    t.chapter.replaceRange (29300, 29300, b, 1000, 2000, false);    // to b's end
    t.chapter.replaceRange (31300, 31300, -1, 0, 500, false);       // then silence

    const int total = 31800;
    const auto whole = t.render (0, total);

    for (int block : { 1, 37, 512, 4096 })
    {
        for (juce::int64 pos = 0; pos < total; pos += block)
        {
            const auto n = (int) std::min ((juce::int64) block, total - pos);
            auto part = t.render (pos, n);

            for (int i = 0; i < n; ++i)
                ASSERT_EQ (part.getSample (0, i), whole.getSample (0, (int) pos + i)) << "block " << block << " at " << pos + i;
        }
    }

    const auto at = [&whole] (int i) { return whole.getSample (0, i); };

    // Up to the join with b the outgoing take plays untouched, and from b's end on so
    // does the incoming one: each fade lies inside b.
    EXPECT_EQ (at (9999), noise (9999));
    EXPECT_EQ (at (13000), noise (13000));
    EXPECT_NE (at (10000), noise (777)) << "the fade into b starts at b";
    EXPECT_EQ (at (12000), noise (777 + 2000)) << "clear of both fades b plays as itself";

    // No audio past either cut where c's end meets b's start, so that join is left hard;
    // at b's end the fade to silence is over by the join.
    EXPECT_EQ (at (27299), noise (4242 + 19999)) << "c's last sample";
    EXPECT_EQ (at (27300), noise (777)) << "b's first sample";
    EXPECT_EQ (at (31300 - 222), noise (777 + 2778));
    EXPECT_NEAR (at (31299), 0.0f, 0.01f);
    EXPECT_EQ (at (31300), 0.0f);
}

TEST (ChapterRender, PiecesOfATakeMarkedDifferentlyPlayAsTheTake)
{
    // The mastered flag is bookkeeping only: a stage applied over part of a mastered
    // stretch leaves its take in pieces marked differently, and they play as one.
    Takes t;
    const auto a = t.add ("a", 30000, [] (int i) { return 0.5f * std::sin (0.031f * (float) i); });
    t.chapter.replaceRange (0, 0, a, 0, 30000, false);
    const auto before = t.render (0, 30000);
    t.chapter.markRangeMastered (10000, 20000);
    ASSERT_EQ (t.chapter.snapshot().size(), 3u);
    const auto after = t.render (0, 30000);

    for (int i = 0; i < 30000; ++i)
        ASSERT_EQ (after.getSample (0, i), before.getSample (0, i)) << i;
}

TEST (ChapterRender, FadesCloserThanTheirLengthFollowOnWithoutAStep)
{
    // A piece shorter than the fades at its two ends: the later fade begins from what the
    // earlier one left there, not from the take alone.
    Takes t;
    const auto smooth = lkunit::smoothNoise (40000);
    const auto x = t.add ("x", 40000, [smooth] (int i) { return smooth (0, i); });
    const auto y = t.add ("y", 40000, [smooth] (int i) { return smooth (1, i); });
    t.chapter.replaceRange (0, 0, y, 0, 40000, false);
    const auto ofY = lkunit::largestStep (t.render (0, 40000)).size;
    t.chapter.replaceRange (0, 40000, x, 0, 40000, false);
    const auto ofX = lkunit::largestStep (t.render (0, 40000)).size;

    t.chapter.replaceRange (10000, 10000, y, 5000, 300, false);
    t.chapter.replaceRange (10300, 30300, -1, 0, 0, false);         // x again from 30000
    ASSERT_EQ (t.chapter.snapshot().size(), 3u);

    const auto step = lkunit::largestStep (t.render (0, 20000));
    EXPECT_LE (step.size, 1.5f * std::max (ofX, ofY)) << "at " << step.at;
}

TEST (ChapterRender, ARenderLaidBesideItsSourceMeetsItWithoutASwell)
{
    // A render begins and ends at its file's edges, so the fades of its joins lie inside it,
    // over audio that is the source's own: the hand-over there must sum to the source, not
    // swell over it as an equal-power sum of the same audio would (by up to 3 dB, or the
    // 1.25 dB of a curve normalised wrong).
    Takes t;
    const auto source = t.add ("source", 60000, noise);
    const auto render = t.add ("render", 20000, [] (int i) { return noise (20000 + i); });
    t.chapter.replaceRange (0, 0, source, 0, 60000, false);
    t.chapter.replaceRange (20000, 40000, render, 0, 20000, false);
    ASSERT_EQ (t.chapter.snapshot().size(), 3u);

    const auto whole = t.render (0, 60000);
    float worst = 0.0f;
    int at = -1;

    for (int i = 0; i < 60000; ++i)
    {
        if (const auto d = std::abs (whole.getSample (0, i) - noise (i)); d > worst)
        {
            worst = d;
            at = i;
        }
    }

    EXPECT_LT (worst, 1.0e-5f) << "at " << at << ", where the source is " << (at >= 0 ? noise (at) : 0.0f);
}
