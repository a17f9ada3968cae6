// The unit tests' entry: JUCE's message manager exists for the whole run, as
// it does in the program, so code that posts to the message thread works. Each
// test has a time limit, so a hang stops the run at once and names the test.

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "../TestTimeLimit.h"

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    // A few times the slowest test's usual run on a loaded machine.
    testlimit::limitEachTest (std::chrono::seconds (120));
    return RUN_ALL_TESTS();
}
