// The self-check's section "audio response, snapped to what the device offers".

#include "SelfTest.h"

#include "DevicePanel.h"

// Feeds the three latency targets through nearestBufferSize against lists of sizes a device might
// offer, from an ordinary range down to an empty list. The results for one device, kept in target
// order, are then what choiceForBufferSize looks a size up in.
void lk::SelfTest::audioResponseSnapping()
{
    heading ("audio response, snapped to what the device offers");

    const auto fast = latencyTargets[0], normal = latencyTargets[1], safe = latencyTargets[2];
    const juce::Array<int> ordinary { 32, 64, 128, 256, 512, 1024, 2048 };
    const juce::Array<int> coarse { 144, 288, 576, 1152 };
    const juce::Array<int> tie { 100, 200 };
    const juce::Array<int> single { 480 };
    const juce::Array<int> none;

    check (nearestBufferSize (fast, ordinary) == 128 && nearestBufferSize (normal, ordinary) == 256
               && nearestBufferSize (safe, ordinary) == 1024,
           "on an ordinary interface the three land exactly on 128, 256 and 1024");
    // 128 is 16 away from 144. For Safe, 1024 is 128 away from 1152 but 448 from 576, so the
    // answer may lie above the target as well as below.
    check (nearestBufferSize (fast, coarse) == 144, "an interface whose smallest is 144 gives 144 for Fast, not a claim of 128");
    check (nearestBufferSize (normal, coarse) == 288, "and 288 for Normal");
    check (nearestBufferSize (safe, coarse) == 1152, "and 1152 for Safe");

    {
        const int sizes[3] = { nearestBufferSize (fast, single), nearestBufferSize (normal, single), nearestBufferSize (safe, single) };
        // All three entries equal 480, and the lookup must give the first of them, index 0.
        check (sizes[0] == 480 && sizes[1] == 480 && sizes[2] == 480 && choiceForBufferSize (480, sizes) == 0,
               "an interface offering one size gives that size for all three, and the panel says so rather than "
               "lighting three different buttons");
    }

    // 150 is exactly 50 from both 100 and 200.
    const auto first = nearestBufferSize (150, tie);
    const auto second = nearestBufferSize (150, tie);
    const auto third = nearestBufferSize (150, tie);
    check (first == 100 && second == third,
           "a tie goes to the smaller, every time -- the lower latency of two equally close answers, and repeatable");

    // With no sizes to choose from, the target itself comes back.
    check (nearestBufferSize (fast, none) == 128 && nearestBufferSize (normal, none) == 256 && nearestBufferSize (safe, none) == 1024,
           "and a device that reports no sizes at all is taken at its word");
    check (fast < normal && normal < safe, "Fast, Normal and Safe are in that order");
    check (safe > 2 * normal, "and Safe is a real safety valve rather than one step down from Normal (" + juce::String (safe)
                                  + " against " + juce::String (normal) + ")");
}

