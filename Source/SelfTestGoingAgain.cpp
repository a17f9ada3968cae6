// The self-check's section "going again at the same place".

#include "SelfTest.h"

#include <cmath>

//==============================================================================
void lk::SelfTest::goingAgain()
{
    heading ("going again at the same place");

    const auto folder = makeTempFolder ("lk-retake");
    auto session = sessionAt (44100.0, 1);
    session->prepare (1, 512);
    auto recorder = recorderInto (*session, folder);
    recorder->preRollSeconds = 1;

    juce::AudioBuffer<float> out (1, 512), in (1, 512);
    out.clear();
    const juce::AudioIODeviceCallbackContext context;
    auto& chapter = session->track (0).chapter;

    // Plays the audio device by hand: each block is a stretch of a continuous sine, phased by n *
    // 512 + j, pushed through the recorder's callback. Waiting for the take writer after each
    // block stops this loop, which is faster than real time, from running ahead of it.
    auto feed = [&] (int blocks)
    {
        for (int n = 0; n < blocks; ++n)
        {
            for (int j = 0; j < 512; ++j)
                in.setSample (0, j, 0.2f * std::sin ((float) (n * 512 + j) * 1130.9724f / 44100.0f));

            recorder->audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(), 1, 512, context);
            waitForTakeWriter (*recorder);
        }
    };

    auto take = [&] (bool roll, int blocks)
    {
        recorder->punch (roll);
        feed (blocks);
        recorder->finishTake();
    };

    // 258 blocks of 512 are 132096 frames, just under three seconds. There is no roll-in here, so
    // the chapter starts with one plain take to punch into.
    take (false, 258);
    const auto l1 = chapter.length();
    check (l1 > 0, "a take lands in the chapter: " + juce::String (l1) + " frames");

    // A third of the take puts the punch point about a second in, which leaves room for the
    // one-second pre-roll before it and recorded material after it.
    const auto p = l1 / 3;
    recorder->setCursor (juce::jmax (p, (juce::int64) 0));

    take (true, 258);
    check (recorder->cursor.load() == p, "after a roll-in take the cursor is back at the punch point, not at the end of the new audio: "
                                             + juce::String (recorder->cursor.load()) + ", punched at " + juce::String (p));
    // Of the roughly three seconds fed, one goes on the roll-in and about two are recorded, so the
    // length must pass the punch point by more than 44100 frames.
    const auto l2 = chapter.length();
    check (l2 > p + 44100, "and a real take went in -- more than a second of it past the punch point, so what follows is about a take "
                           "and not about a rounding error: " + juce::String (l2 - p) + " frames of it");

    take (true, 258);
    check (recorder->cursor.load() == p,
           "a second attempt needs no repositioning -- roll in again and the cursor is still where the line starts");
    const auto l3 = chapter.length();
    check (l3 == l2, "and it replaced the first attempt rather than stacking on top of it: " + juce::String (l3) + " frames, was " + juce::String (l2));

    take (true, 258);
    check (recorder->cursor.load() == p && chapter.length() == l2, "and a third, and a fourth, for as long as the line takes");

    const auto a = chapter.length();
    recorder->finishTake();
    const auto b = chapter.length();
    check (b == a, "stopping again changes nothing: the material after the cursor goes when the NEXT roll-in asks for it, not when a take ends");

    recorder->setCursor (juce::jmax (p, (juce::int64) 0));
    // 43 blocks, about half a second, without roll-in: an insert, whose cursor rule is the
    // opposite of the roll-in's.
    take (false, 43);
    check (recorder->cursor.load() > p, "an insert still leaves the cursor at the END of what it put in: R is the fixing tool, everything after "
                                        "moves along, and the start of the patch is a place you have finished with");

    folder.deleteRecursively();
    // The recorder was built on the session, so it goes first.
    recorder.reset();
    session.reset();
}

