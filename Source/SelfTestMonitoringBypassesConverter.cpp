// The self-check's section "monitoring stays out of the converter".

#include "SelfTest.h"

//==============================================================================
void lk::SelfTest::monitoringBypassesConverter()
{
    heading ("monitoring stays out of the converter");

    const auto folder = makeTempFolder ("lk-monitor");
    auto session = sessionAt (44100.0, 1);
    auto recorder = recorderInto (*session, folder);
    recorder->preRollSeconds = 1;

    // The device runs at 48000 while the session is at 44100, so the two rates differ, and
    // monitoring that passed through a converter would show up below as a late or fading start.
    recorder->prepareForDevice (48000.0, 1, 2, 256);

    juce::AudioBuffer<float> in (1, 256), out (2, 256);
    const juce::AudioIODeviceCallbackContext context;

    auto block = [&]
    {
        juce::FloatVectorOperations::fill (in.getWritePointer (0), 0.5f, 256);
        // Clearing first means that a level left over from the previous block cannot be mistaken
        // for monitored sound.
        out.clear();
        recorder->audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(), 2, 256, context);
        return (double) juce::jmax (out.getMagnitude (0, 0, 256), out.getMagnitude (1, 0, 256));
    };

    const auto idle = block();
    check (idle < 0.0001, "nothing is monitored while idle: " + juce::String (idle));

    recorder->punch (false);
    const auto rolling = block();
    // Channel 1 is the second output, so these two samples also show the single input reaching the
    // other side.
    const auto s8 = (double) out.getSample (1, 8);
    const auto s200 = (double) out.getSample (1, 200);
    check (rolling > 0.45, "and the moment a take is rolling it is there, in the first block, at full level: " + juce::String (rolling));
    check (s8 > 0.45 && s200 > 0.45, "all the way across the block, not fading in as a converter's window fills: "
                                         + juce::String (s8) + " at the start, " + juce::String (s200) + " near the end");

    recorder->abandonTake();
    const auto after = block();
    check (after < 0.0001, "and it stops when the take does");

    folder.deleteRecursively();
    // The recorder was built on the session, so it is let go first.
    recorder.reset();
    session.reset();
}

