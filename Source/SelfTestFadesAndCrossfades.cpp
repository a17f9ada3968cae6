// The self-check's section "fades, and crossfading two clips".

#include "SelfTest.h"

#include "Fades.h"

#include <array>
#include <cmath>
#include <memory>
#include <vector>

// Checks the fade and crossfade arithmetic first and then the edits built on it. Local copies of
// the gain curves are tested on their own, then hand-made segment lists go through findJoin and
// planCrossfade, where no audio is needed. After that, two one-second files of constant level are
// written to a temporary folder and placed on real lanes, and applyCrossfade and applyFade are
// judged by reading single samples back. Constant levels make each expected sample a plain product
// of level and gain. Each lane lives in its own block, so no edit carries over into the next case.
void lk::SelfTest::fadesAndCrossfades()
{
    heading ("fades, and crossfading two clips");

    // The curves the fades use, written out here.
    auto fadeGain = [] (int i, int n, bool fadeIn)
    {
        // A fade of one sample has no slope and n - 1 would be a zero divisor, so it takes the
        // value the fade ends on: 1 going in, 0 going out.
        if (n < 2)
            return fadeIn ? 1.0f : 0.0f;

        // Dividing by n - 1 puts the last sample exactly on the end: with n = 5, i = 4 gives 4 / 4
        // = 1.0, where dividing by n would stop at 0.8.
        const auto t = juce::jlimit (0.0, 1.0, (double) i / (double) (n - 1));
        return (float) (fadeIn ? t : 1.0 - t);
    };

    const auto halfPi = juce::MathConstants<double>::halfPi;
    // Sine in and cosine out, because their squares add up to 1 at every t, which is what holds
    // the power steady.
    auto gainIn = [halfPi] (double t) { return (float) std::sin (juce::jlimit (0.0, 1.0, t) * halfPi); };
    auto gainOut = [halfPi] (double t) { return (float) std::cos (juce::jlimit (0.0, 1.0, t) * halfPi); };

    constexpr int n = 5;
    check (fadeGain (0, n, true) == 0.0f, "a fade in starts at silence");
    check (fadeGain (n - 1, n, true) == 1.0f, "and reaches full level at the last sample, not one short of it");
    check (fadeGain (0, n, false) == 1.0f, "a fade out starts at full level");
    check (fadeGain (n - 1, n, false) == 0.0f, "and ends at silence");
    // Exact comparison works here because n is odd: n / 2 is 2, and 2 / 4 is 0.5 without rounding.
    check (fadeGain (n / 2, n, true) == 0.5f && fadeGain (n / 2, n, false) == 0.5f,
           "halfway through a fade is half the amplitude -- a straight line");

    float worstPower = 0.0f;
    // Dividing by 999 makes the thousand points include both ends, t = 0 and t = 1.
    for (int i = 0; i < 1000; ++i)
    {
        const auto t = i / 999.0;
        const auto in = gainIn (t), out = gainOut (t);
        worstPower = std::max (worstPower, std::abs (in * in + out * out - 1.0f));
    }

    check (worstPower < 0.0001f, "the crossfade curves hold the power level all the way through: worst error "
                                     + juce::String ((double) worstPower, 6));
    check (gainOut (0.0) == 1.0f && gainIn (0.0) == 0.0f, "at the start of a crossfade you hear the first clip and nothing else");
    // The cosine of a rounded half pi is a tiny number rather than zero, so this end gets a
    // tolerance where the start can be compared exactly.
    check (gainIn (1.0) == 1.0f && std::abs (gainOut (1.0)) < 1.0e-6f, "and at the end the second clip and nothing else");

    // Each triple is the take's index, the start inside that take and the length; an index of -1
    // stands for silence.
    auto list = [] (std::initializer_list<std::array<juce::int64, 3>> pieces)
    {
        std::vector<Segment> segments;
        for (auto& p : pieces)
            segments.push_back ({ (juce::int32) p[0], p[1], p[2], false, 1.0f });
        return segments;
    };

    const auto E1 = list ({ { 0, 0, 1000 }, { 1, 0, 1000 } });
    // The first two entries are one unbroken clip, 0 to 600 and then 600 to 1000 of the same take,
    // so the only real join is at 1000.
    const auto E2 = list ({ { 0, 0, 600 }, { 0, 600, 400 }, { 1, 0, 1000 } });
    const auto E3 = list ({ { 0, 0, 1000 }, { -1, 0, 500 }, { 1, 0, 1000 } });
    const auto E4 = list ({ { 0, 0, 1000 }, { 1, 0, 1000 }, { 2, 0, 1000 } });
    const auto E5 = list ({ { 0, 0, 1000 }, { 1, 0, 60 } });

    {
        const auto j = fades::findJoin (E1, 900, 1100);
        check (j.found && j.joinPos == 1000 && j.leftLen == 1000 && j.rightLen == 1000,
               "the join between two butted clips is found, with both sides");
    }
    {
        // The selection holds the seam at 600 and nothing else. Both flags must be false, since
        // "none" and "too many" are different answers.
        const auto j = fades::findJoin (E2, 400, 800);
        check (! j.found && ! j.moreThanOne, "a clip held in two entries has no join inside it -- crossfading a music bed "
                                             "with itself is not a thing anybody asked for");
    }
    {
        // leftLen has to add the two entries together, 600 + 400; the nearest one alone would give
        // 400.
        const auto j = fades::findJoin (E2, 900, 1100);
        check (j.found && j.joinPos == 1000 && j.leftLen == 1000,
               "and the clip before a real join is measured whole, all 1000 of it, not just the entry nearest the join: "
                   + juce::String (j.leftLen));
    }
    check (! fades::findJoin (E1, 100, 400).found, "a selection inside one clip has no join in it");
    check (! fades::findJoin (E1, 1000, 1500).found, "nor does one that starts exactly on the join -- a boundary on the "
                                                     "edge of a selection is as likely to be the clip you are selecting away from");
    check (! fades::findJoin (E1, 500, 1000).found, "or one that ends exactly on it");
    // This selection covers both edges of the silence, at 1000 and at 1500, and neither may count.
    check (! fades::findJoin (E3, 900, 1600).found, "a clip against silence is an edge, not a join: there is nothing on "
                                                    "the other side to fade into");
    {
        const auto j = fades::findJoin (E4, 900, 2100);
        check (j.moreThanOne && ! j.found, "two joins in one selection is a question, not an instruction, and it says so "
                                           "rather than picking one");
    }

    check (fades::planCrossfade (E1, 800, 1200).half == 200, "an even selection gives a crossfade as long as each side of it");
    // The join at 1000 leaves 50 samples to the left and 400 to the right, and the smaller one is
    // the half.
    check (fades::planCrossfade (E1, 950, 1400).half == 50, "a lopsided one is held to the shorter side -- a crossfade is "
                                                            "symmetrical or it is not a crossfade");
    {
        // The selection offers 200 samples on the left and the whole 60-sample second clip on the
        // right; the expected half stays one short of that clip's length.
        const auto plan = fades::planCrossfade (E5, 800, 1060);
        check (plan.half == 59, "and neither clip can give more than it has: " + juce::String (plan.half));
    }
    {
        const auto plan = fades::planCrossfade (E1, 999, 1001);
        auto refused = plan.half <= 0 || plan.error.isNotEmpty();

        // A half of zero or less is not enough by itself: the plan must also carry an error text,
        // or the check fails.
        if (refused)
            refused = fades::planCrossfade (E1, 999, 1001).error.isNotEmpty();

        check (refused, "too little of either side and it refuses with something to do about it");
    }

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vorived-fades");
    // The folder has a fixed name, so whatever an interrupted run left in it is cleared before
    // anything is written.
    folder.deleteRecursively();
    folder.createDirectory();
    const auto rendered = folder.getChildFile ("rendered");

    auto writeClip = [&folder] (const juce::String& name, float level)
    {
        return writeBuffer (folder, name, constantAudio (1, 44100, level, 0.0f), 44100.0);
    };

    const auto loud = writeClip ("loud", 0.5f);
    const auto quiet = writeClip ("quiet", 0.25f);
    check (loud.existsAsFile() && quiet.existsAsFile(), "two clips to fade");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    auto makeLane = []
    {
        auto lane = std::make_unique<Chapter>();
        lane->setSampleRate (44100.0);
        lane->channels = 1;
        return lane;
    };

    // Gives the take's index on that lane, or -1 when no reader can be made for the file. The
    // reader's ownership passes to the lane.
    auto addClip = [&formats] (Chapter& lane, const juce::File& file)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        return reader != nullptr ? lane.addTake (file, std::move (reader), nullptr) : -1;
    };

    auto sampleAt = [] (const Chapter& lane, juce::int64 at)
    {
        // A new AudioBuffer holds undefined values, so it is cleared before the one sample is read
        // into it.
        juce::AudioBuffer<float> one (1, 1);
        one.clear();
        lane.read (one, 1, at);
        return one.getSample (0, 0);
    };

    {
        auto lane = makeLane();
        const auto l = addClip (*lane, loud), q = addClip (*lane, quiet), l2 = addClip (*lane, loud);
        // The lane is loud from 0 to 44100, quiet to 88200, empty to 132300 and loud again to
        // 176400. The last clip is there to show any shift downstream.
        lane->placeAt (0, l, 0, 44100);
        lane->placeAt (44100, q, 0, 44100);
        lane->placeAt (132300, l2, 0, 44100);
        const auto before = lane->length();
        check (before == 176400, "four seconds of lane to start with: " + juce::String (before));

        juce::String error;
        // The join is at 44100 and the selection reaches 11025 samples to each side, a quarter of
        // a second.
        const auto crossfaded = fades::applyCrossfade (*lane, rendered, 33075, 55125, error);
        check (crossfaded, "the crossfade runs: " + error);

        if (crossfaded)
        {
            check (lane->length() == before, "THE LANE IS THE SAME LENGTH IT WAS. The second clip slid back by a quarter "
                                             "second and the gap that opened at its end was left as silence, so nothing "
                                             "downstream moved: " + juce::String (lane->length()));
            check (std::abs (sampleAt (*lane, 154350) - 0.5f) < 0.01f, "and the clip two seconds further along has not budged");

            // The overlap runs from 33075 to 44100, so its middle is about 38588. Both gains are
            // 0.7071 there, and (0.5 + 0.25) x 0.7071 = 0.5303.
            const auto middle = sampleAt (*lane, 38588);
            check (std::abs (middle - 0.5303325f) < 0.02f, "the middle of the crossfade is both clips at equal power: "
                                                               + juce::String ((double) middle, 4) + ", wanted "
                                                               + juce::String (0.5303325, 4));
            check (middle > 0.3f, "which is to say it does NOT go to silence in the middle, which is what fading one down "
                                  "and the other up would have done");
            check (std::abs (sampleAt (*lane, 66150) - 0.25f) < 0.01f, "past the crossfade the second clip is itself again");
            // The quiet clip now ends at 77175, and 82688 is the middle of the gap from there to
            // its old end at 88200.
            check (std::abs (sampleAt (*lane, 82688)) < 0.00001f, "and where it used to end there is silence");

            lane->undo();
            // The tolerance of 0.01 tells the loud clip's own 0.5 from the crossfade's 0.5303 at
            // the same place.
            check (std::abs (sampleAt (*lane, 38588) - 0.5f) < 0.01f && lane->length() == before,
                   "one undo takes the whole crossfade back");
        }
    }

    {
        auto lane = makeLane();
        lane->placeAt (0, addClip (*lane, loud), 0, 44100);

        juce::String error;
        const auto faded = fades::applyFade (*lane, rendered, 0, 44100, false, error);
        check (faded, "a fade out runs: " + error);

        if (faded)
        {
            juce::AudioBuffer<float> render (1, 44100);
            render.clear();
            lane->read (render, 44100, 0);

            check (lane->length() == 44100, "the fade is exactly as long as what it replaced, so nothing moved");
            check (std::abs (render.getSample (0, 0) - 0.5f) < 0.05f,
                   "it starts at full level: " + juce::String ((double) render.getSample (0, 0), 3));
            // The fade is a straight line, so the middle sample is half of 0.5.
            check (std::abs (render.getSample (0, 22050) - 0.25f) < 0.02f,
                   "is half way down in the middle: " + juce::String ((double) render.getSample (0, 22050), 3));
            check (std::abs (render.getSample (0, 44099)) < 0.01f, "and arrives at silence");
        }
    }

    {
        auto lane = makeLane();
        lane->placeAt (44100, addClip (*lane, loud), 0, 44100);

        juce::String error;
        // The clip covers 44100 to 88200, and the fade is drawn half a second beyond it on both
        // sides.
        const auto faded = fades::applyFade (*lane, rendered, 22050, 110250, true, error);
        check (faded, "a fade drawn past both ends of a clip runs: " + error);

        if (faded)
        {
            juce::int64 start = 0, end = 0;
            const auto found = lane->clipAt (66150, start, end);
            check (found && start == 44100 && end == 88200, "the clip is still one clip, with the edges it had: "
                                                                 + juce::String (start) + " to " + juce::String (end));

            juce::int64 a = 0, b = 0;
            // 33075 and 99225 are the middles of the two overhanging stretches, where a fade
            // rendered over its whole range would have left a clip.
            check (! lane->clipAt (33075, a, b), "the air before it is still air, not a second clip with a handle on it");
            check (! lane->clipAt (99225, a, b), "and so is the air after it");
            check (lane->length() == 88200, "and the lane is the length it was: " + juce::String (lane->length()));
        }
    }

    folder.deleteRecursively();
}

