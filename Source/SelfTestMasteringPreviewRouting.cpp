// The self-check's section "the mastering chain reaches only the lane being mastered".

#include "SelfTest.h"

#include "Preview.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

//==============================================================================
void lk::SelfTest::masteringPreviewRouting()
{
    heading ("the mastering chain reaches only the lane being mastered");

    const auto folder = makeTempFolder ("lk-routing");
    auto session = sessionAt (44100.0, 1);
    session->addTrack();
    session->prepare (1, 512);

    // Writes a four-second mono sine (176400 samples at 44100 Hz) to a 24-bit WAV and lays it on
    // the given lane. If the file or the writer can't be opened it returns early and the lane
    // stays empty, which the level checks further down then report as failures.
    auto toneLane = [&] (int lane, double hz, float level, const juce::String& name)
    {
        const auto file = folder.getChildFile (name + ".wav");
        std::unique_ptr<juce::FileOutputStream> stream (file.createOutputStream (32768));

        if (stream == nullptr || ! stream->openedOk())
            return;

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 44100.0, 1, 24, {}, 0));

        if (writer == nullptr)
            return;

        // On success the writer owns the stream and deletes it, so the unique_ptr has to let go
        // here or the stream would be deleted twice. On the early return above, the pointer still
        // owned it and freed it.
        stream.release();
        juce::AudioBuffer<float> audio (1, 176400);
        const auto w = (float) (hz * 2.0 * juce::MathConstants<double>::pi);

        for (int i = 0; i < 176400; ++i)
            audio.setSample (0, i, level * std::sin ((float) i * w / 44100.0f));

        writer->writeFromAudioSampleBuffer (audio, 0, 176400);
        // Destroying the writer completes the WAV header and closes the file, which has to happen
        // before layTake is given that file.
        writer.reset();

        auto& chapter = session->track (lane).chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;
        layTake (chapter, file, 176400);
    };

    toneLane (0, 180.0, 0.12f, "voice");
    toneLane (1, 1000.0, 0.10f, "music");
    session->setSelectedForMastering (0);

    auto recorder = recorderInto (*session, folder);
    recorder->prepareForDevice (44100.0, 1, 2, 512);

    juce::AudioBuffer<float> out (2, 512), in (1, 512);
    in.clear();
    const juce::AudioIODeviceCallbackContext context;

    // The lane is set before previewing goes on, and disarm undoes the two in reverse, so neither
    // leaves previewing on without a lane chosen. -1 stands for no lane.
    auto arm = [&] { recorder->setSplitLane (0); recorder->setPreviewing (true); };
    auto disarm = [&] { recorder->setPreviewing (false); recorder->setSplitLane (-1); };

    // Plays from the start by calling the device callback by hand, and returns the RMS of the left
    // output in dB. With a non-null pointer it also hands back the recorder's own meter reading.
    auto measure = [&] (float* meter)
    {
        recorder->setCursor (0);
        recorder->play();
        double sum = 0.0;
        int count = 0;

        // The first 129 blocks (66048 samples, about 1.5 s) are played but not counted, so the
        // chain can settle. Calls 130 to 258 are measured, and the run ends at sample 132096, well
        // inside the 176400-sample tone.
        for (int call = 1; call <= 258; ++call)
        {
            out.clear();
            recorder->audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(), 2, 512, context);
            // Gives other threads time to run between blocks; a block lasts about 11.6 ms, so the
            // test still runs faster than real time.
            std::this_thread::sleep_for (std::chrono::nanoseconds (2000000));

            if (call >= 130)
            {
                for (int i = 0; i < 512; ++i)
                    sum += (double) out.getSample (0, i) * out.getSample (0, i);

                count += 512;
            }
        }

        // Read while still playing, before stop can affect the meter.
        if (meter != nullptr)
            *meter = recorder->levelDb (0);

        recorder->stop();
        // The 1e-9 floor keeps silence from becoming the log of zero: it reads -180 dB.
        return count == 0 ? -99.0 : 20.0 * std::log10 (juce::jmax (std::sqrt (sum / count), 1e-9));
    };

    strip::Params settings;
    settings.declickOn = true; settings.declickSensitivity = 6.0; settings.declickGapDepth = 18.0;
    settings.rollOffMode = 0; settings.rollOffHz = 70.0;
    settings.denoiseOn = true; settings.denoiseReduction = 12.0; settings.denoiseThreshold = 0.0;
    settings.levelTrim = 0.0; settings.levelOn = true; settings.levelTarget = -20.5; settings.levelSpeed = 30.0; settings.levelRange = 24.0;
    settings.compOn = true; settings.compThreshold = -20.4; settings.compRatio = 2.0; settings.compKnee = 14.7;
    settings.compAttack = 12.0; settings.compRelease = 3.0; settings.compMakeup = 0.0;
    settings.autoMakeup = true;
    settings.gateOn = true; settings.gateMode = 1; settings.gateThreshold = -20.0; settings.gateRatio = 2.0; settings.gateRange = 10.0;
    settings.gateAttack = 1.0; settings.gateHold = 0.0; settings.gateRelease = 300.0;
    settings.deessOn = false; settings.deessHz = 6000.0; settings.deessAmount = 6.0;
    settings.listenEsses = false;
    settings.limiterOn = true; settings.limiterCeiling = -3.5; settings.limiterHold = 10.0; settings.limiterRelease = 20.0;
    settings.outputGainDb = 0.0;
    settings.lookAhead = true;
    settings.volumeOn = true; settings.volumeTarget = -20.5; settings.volumeSpeed = 10.0;
    settings.listenRaw = false;

    session->toggleSolo (1);
    const auto dryMusic = measure (nullptr);

    // The settings are copied under the lock and the flag is raised afterwards, so whoever sees
    // the flag finds a complete set waiting.
    enterSpinning (recorder->preview.settingsLock);
    recorder->preview.pending = settings;
    recorder->preview.settingsLock.exit();
    recorder->preview.settingsChanged = true;

    arm();
    const auto armedMusic = measure (nullptr);
    disarm();

    // A sine's RMS is its peak over the square root of two: 0.10 gives 0.0707, which is -23.01 dB.
    check (std::abs (dryMusic + 23.01) < 0.3, "a 0.10 sine reads -23.01 dB RMS on the edit page, which is what a 0.10 sine is: "
                                                  + juce::String (dryMusic, 2) + " -- the measurement itself is honest before it is used to judge anything");
    check (std::abs (armedMusic - dryMusic) < 0.1, "and the same lane soloed on the mastering page reads the same: " + juce::String (armedMusic, 2)
                                                       + " against " + juce::String (dryMusic, 2) + " dB, where the chain on the mix gave +4.37 dB");

    session->toggleSolo (1);
    session->toggleSolo (0);
    disarm();
    const auto dryVoice = measure (nullptr);

    // Nothing but arming changes between the dry and the chained reading, so the difference
    // between them is the chain's doing.
    arm();
    const auto chainedVoice = measure (nullptr);
    disarm();
    check (chainedVoice - dryVoice > 1.0, "the lane being mastered is still changed by the chain, by " + juce::String (chainedVoice - dryVoice, 2)
                                              + " dB: " + juce::String (dryVoice, 2) + " dry against " + juce::String (chainedVoice, 2) + " through the panel");

    session->toggleSolo (0);
    arm();
    float meter = -100.0f;
    // Both lanes sound now, so the returned output level is ignored and just the meter is judged.
    measure (&meter);
    disarm();
    check (std::abs (meter - chainedVoice) < 1.5, "with the bed playing underneath, the mastering page's meter still reads the mastered lane: "
                                                      + juce::String (meter, 2) + " dB against " + juce::String (chainedVoice, 2) + " for that lane alone");

    arm();
    check (recorder->previewLane.load() == 0, "the panel arms the split");
    recorder->punch (false);
    check (recorder->previewLane.load() < 0, "and starting a take takes it down again");

    recorder->abandonTake();
    recorder->setPreviewing (false);
    folder.deleteRecursively();
    // The recorder was built on the session, so it goes first.
    recorder.reset();
    session.reset();
}

