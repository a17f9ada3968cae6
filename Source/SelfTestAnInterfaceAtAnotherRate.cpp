// The self-check's section "an interface at one rate, a chapter at another".

#include "SelfTest.h"

#include <cmath>
#include <memory>

//==============================================================================
void lk::SelfTest::anInterfaceAtAnotherRate()
{
    // Plays the part of a 48 kHz device against a 44.1 kHz chapter by calling the audio callback
    // directly. The same recorder first takes a recording and then plays it, and both directions
    // are judged by how many chapter frames they cover.
    heading ("an interface at one rate, a chapter at another");

    const auto folder = makeTempFolder ("lk-rates");
    auto session = sessionAt (44100.0, 1);
    auto recorder = recorderInto (*session, folder);
    recorder->preRollSeconds = 1;
    auto& chapter = session->track (0).chapter;

    // The chapter must hold audio before the device is prepared, because this second of 44.1 kHz
    // material is what gives the recorder a chapter rate to work at.
    layTake (chapter, writeBuffer (folder, "earlier take", constantAudio (1, 44100, 0.1f, 0.0f), 44100.0), 44100);
    check (chapter.length() == 44100, "a second of chapter already at 44.1: " + juce::String (chapter.length()));

    recorder->prepareForDevice (48000.0, 1, 2, 512);
    check (std::abs (recorder->workRate - 44100.0) < 1.0,
           "the program works at the chapter's rate, not the interface's: " + juce::String (recorder->workRate, 0));
    check (std::abs (recorder->deviceRate - 48000.0) < 1.0,
           "while the interface goes on running at its own: " + juce::String (recorder->deviceRate, 0));

    recorder->punch (false);
    check (recorder->state.load() == Recording, "a take starts, where it used to be refused outright");

    juce::AudioBuffer<float> in (1, 512), out (2, 512);
    const juce::AudioIODeviceCallbackContext context;

    // 281 blocks of 512 are 143872 device samples, or 2.997 s at 48 kHz, which is about 132182
    // frames once converted to 44.1 kHz. n runs on across the blocks, so the sine has no jump at a
    // block's edge.
    for (int b = 0, n = 0; b < 281; ++b)
    {
        for (int j = 0; j < 512; ++j, ++n)
            in.setSample (0, j, 0.2f * std::sin ((float) n * 1382.2996826171875f / 48000.0f));

        out.clear();
        recorder->audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(), 2, 512, context);
        // Nothing paces this loop as a device's clock would, so it waits for the take writer after
        // each block.
        waitForTakeWriter (*recorder);
    }

    recorder->finishTake();
    const auto added = chapter.length() - 44100;
    // The bounds are 132300 give or take 4409 frames, a tenth of a second, which leaves 143872
    // unconverted samples well outside.
    check (added >= 127891 && added <= 136709,
           "and three seconds of reading is three seconds of chapter, at 44.1: " + juce::String (added)
               + " frames, where 132300 is three seconds and 144000 would be the conversion missing");
    check (std::abs (chapter.rate - 44100.0) < 1.0, "the chapter is still at its own rate afterwards: " + juce::String (chapter.rate, 0));

    // The wildcard is anchored at the start of the name, so "earlier take" does not fit it.
    const auto takes = folder.findChildFiles (juce::File::findFiles, false, "take*.wav");
    check (takes.size() > 0, "the take is on disk");

    if (takes.size() > 0)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (takes[0]));
        const auto rate = reader != nullptr ? reader->sampleRate : 0.0;
        check (reader != nullptr && std::abs (rate - 44100.0) < 1.0, "and the wav says 44100, not 48000: " + juce::String (rate, 0));
    }

    recorder->setCursor (44100);
    recorder->play();
    check (recorder->state.load() == Playing, "playback starts");

    // 20 blocks of 512 are 10240 device samples, and 10240 * 44100 / 48000 is 9408 chapter frames.
    // The upper bound of 10099 sits below 10240, so an unconverted count fails.
    for (int b = 0; b < 20; ++b)
    {
        out.clear();
        recorder->audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(), 2, 512, context);
    }

    const auto moved = recorder->playhead.load() - 44100;
    check (moved >= 8001 && moved <= 10099,
           "and the playhead moves at the chapter's rate rather than the interface's: " + juce::String (moved)
               + " after 213 ms, where 9400 is right and 10240 would be the device's samples counted as the chapter's");

    recorder->stop();
    folder.deleteRecursively();
    // The recorder was built on the session, so it goes first.
    recorder.reset();
    session.reset();
}

