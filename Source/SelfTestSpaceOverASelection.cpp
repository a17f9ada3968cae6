// The self-check's section "space over a selection plays the selection".

#include "SelfTest.h"

#include <cmath>

//==============================================================================
void lk::SelfTest::spaceOverASelection()
{
    // Records a take by calling the audio callback directly, then plays it twice, first with a
    // selection and then without, counting blocks to see where playback stops.
    heading ("space over a selection plays the selection");

    const auto folder = makeTempFolder ("lk-selplay");
    auto session = sessionAt (44100.0, 1);
    session->prepare (1, 512);
    auto recorder = recorderInto (*session, folder);
    recorder->preRollSeconds = 1;

    const juce::AudioIODeviceCallbackContext context;
    juce::AudioBuffer<float> out (1, 512);
    out.clear();

    // The starting frame is passed in so the phase carries on from block to block and the recorded
    // tone has no jumps.
    auto tone = [] (juce::AudioBuffer<float>& in, int from)
    {
        for (int j = 0; j < 512; ++j)
            in.setSample (0, j, 0.2f * std::sin (2.0f * juce::MathConstants<float>::pi * 180.0f * (float) (from + j) / 44100.0f));
    };

    recorder->punch (false);

    {
        juce::AudioBuffer<float> in (1, 512);

        // 344 blocks of 512 are 176128 frames, just under four seconds at 44100.
        for (int b = 0; b < 344; ++b)
        {
            tone (in, 512 * b);
            recorder->audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(), 1, 512, context);
            // The loop hands over blocks faster than a real device would, so it waits for the
            // writer each time round.
            waitForTakeWriter (*recorder);
        }
    }

    recorder->finishTake();
    const auto length = session->track (0).chapter.length();
    check (length > 88200, "a take to audition: " + juce::String (length) + " frames");

    const auto half = length / 2;
    const auto quarter = length / 4;
    recorder->setCursor (half);
    // Given end first, as in a drag from right to left, with the cursor left at the far end. The
    // later checks expect the start to be the smaller of the two.
    recorder->setSelection (half, quarter);

    // Plays until the recorder leaves Playing by itself. The limit keeps a playback that never
    // stops from hanging the check.
    auto runWhilePlaying = [&] (int limit)
    {
        int blocks = 0;
        juce::AudioBuffer<float> in (1, 512);

        while (recorder->state.load() == Playing && blocks < limit)
        {
            tone (in, 0);
            recorder->audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(), 1, 512, context);
            ++blocks;
        }

        return blocks;
    };

    recorder->spaceKey();
    check (recorder->state.load() == Playing, "space starts it");
    check (recorder->cursor.load() == quarter, "from the start of the selection, not from the cursor the drag left behind: "
                                                   + juce::String (recorder->cursor.load()) + ", selection begins at " + juce::String (quarter));

    int blocks = 0;

    if (recorder->state.load() == Playing)
        blocks = runWhilePlaying ((int) ((half + 44100) / 512));

    const auto played = (juce::int64) blocks * 512;
    check (recorder->state.load() != Playing,
           "and it stops on its own, at the end of the selection rather than carrying on to the end of the chapter");
    // Playback is counted in whole blocks, hence the margin. With a selection of 44032 frames,
    // 43520 to 48128 is accepted.
    check (played >= half - quarter - 512 && played <= half - quarter + 4096,
           "within a block or two of the selection's end: played " + juce::String (played) + " frames for a selection of "
               + juce::String (half - quarter));
    check (recorder->selectionStart == quarter && recorder->selectionEnd == half && recorder->selectionEnd > recorder->selectionStart,
           "the selection is still there afterwards, so the next press plays it again");
    check (recorder->cursor.load() == quarter,
           "and the cursor is back at its start rather than at the end of what was heard: " + juce::String (recorder->cursor.load()));

    // A selection that is still set would decide where space starts, so it goes before the cursor
    // is tried.
    recorder->clearSelection();
    // Puts the cursor one second before the end. For a chapter shorter than that, jmax makes the
    // result 0 rather than negative.
    recorder->setCursor (juce::jmax (length, (juce::int64) 44100) - 44100);
    recorder->spaceKey();
    check (recorder->state.load() == Playing, "with no selection space plays from the cursor");

    blocks = 0;

    if (recorder->state.load() == Playing)
        blocks = runWhilePlaying (258);

    check (recorder->state.load() != Playing, "and stops at the end of the chapter, as it always did");
    // One second is a little over 86 blocks of 512, so more than 84 means nearly all of it was
    // played.
    check (blocks > 84, "having played the second that was left rather than stopping at once: " + juce::String (blocks * 512) + " frames");

    folder.deleteRecursively();
    // The recorder was made from this session, so it is released first.
    recorder.reset();
    session.reset();
}

