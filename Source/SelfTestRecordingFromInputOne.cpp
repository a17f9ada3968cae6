// The self-check's section "recording from input 1, on both sides".

#include "SelfTest.h"

#include "DevicePanel.h"

#include <cmath>
#include <memory>

// Calls the recorder's device callback directly with computed input blocks, then checks that the
// meters, the monitoring output and the take files follow input 1, whatever the other inputs
// carry. Each recorder section has its own temp folder, session and recorder, and runs in one
// order: prepare for a device, punch, feed blocks, finish the take, read the WAV back. The signal
// depends only on a running sample number and a level, so a take can be held against the formula.
// The last sections check the Audio tab's layout and the order of statements in two source files.
void lk::SelfTest::recordingFromInputOne()
{
    heading ("recording from input 1, on both sides");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const juce::AudioIODeviceCallbackContext context;

    // The test signal as a function of sample number n and level a. The first 4800 samples, 0.1 s
    // at 48 kHz, are a product of two sines scaled by 0.01, so at a = 0.3 they cannot pass 0.003.
    // After that comes a plain 180 Hz sine that peaks at a.
    auto voice = [] (int n, float a) -> float
    {
        if (n < 4800)
            return (float) std::sin (0.071 * n) * ((float) std::sin (1.3 * n) * (float) (0.01 * a));

        return (float) std::sin (n * 1130.9733552923256 / 48000.0) * a;
    };

    auto readTakeFile = [&formats] (const juce::File& file, juce::AudioBuffer<float>& buffer)
    {
        // Emptied first, so a file that will not open leaves no old audio behind: the caller gets
        // 0 channels and an empty buffer, which sidesEqual then rejects.
        buffer.setSize (0, 0);
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader == nullptr)
            return 0;

        buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
        return (int) reader->numChannels;
    };

    auto sidesEqual = [] (const juce::AudioBuffer<float>& b)
    {
        // Compares bits, so there is no tolerance. A mono, missing or empty take gives false
        // before memcmp is reached, which would call two empty channels equal.
        return b.getNumChannels() == 2 && b.getNumSamples() > 0
            && std::memcmp (b.getReadPointer (0), b.getReadPointer (1), (size_t) b.getNumSamples() * sizeof (float)) == 0;
    };

    auto peakOf = [] (const juce::AudioBuffer<float>& b, int channel, int count)
    {
        // A channel the buffer does not have counts as silence, so a peak of 0 does not by itself
        // prove that a silent take was read.
        if (b.getNumChannels() <= channel)
            return 0.0f;

        float peak = 0.0f;
        const auto* x = b.getReadPointer (channel);

        for (int i = 0; i < juce::jmin (count, b.getNumSamples()); ++i)
            peak = juce::jmax (peak, std::abs (x[i]));

        return peak;
    };

    auto sameBits = [] (const float* a, const float* b, int n)
    {
        return std::memcmp (a, b, (size_t) n * sizeof (float)) == 0;
    };

    auto db1 = [] (double x) { return juce::String (x, 1); };

    // Two inputs.
    {
        const auto folder = makeTempFolder ("lk-input1");
        auto session = std::make_unique<Session>();
        auto recorder = recorderInto (*session, folder);
        recorder->prepareForDevice (48000.0, 2, 2, 512);
        auto& chapter = session->track (0).chapter;

        check (chapter.channels == 2, "a two-input interface: the chapter is still two channels, as before");

        juce::AudioBuffer<float> in (2, 512), out (2, 512);
        int n = 0;
        bool outputsEqual = true, outputIsInput = true, outputsSilent = true;

        // Feeds the blocks as fast as the loop goes, with waitForTakeWriter after each one. n is
        // shared and carries on from call to call, so successive takes continue the signal unless
        // the caller sets n back to 0. The three flags speak only for the latest call.
        auto feedInputs = [&] (int blocks, float level1, float level2)
        {
            outputsEqual = outputIsInput = outputsSilent = true;

            for (int b = 0; b < blocks; ++b)
            {
                for (int j = 0; j < 512; ++j)
                {
                    in.setSample (0, j, voice (n + j, level1));
                    // Input 2 runs 777 samples ahead of input 1, so the two differ in shape and
                    // not only in level.
                    in.setSample (1, j, voice (n + j + 777, level2));
                }

                out.clear();
                recorder->audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 2, out.getArrayOfWritePointers(), 2, 512, context);
                waitForTakeWriter (*recorder);

                outputsEqual = outputsEqual && sameBits (out.getReadPointer (0), out.getReadPointer (1), 512);
                outputIsInput = outputIsInput && sameBits (out.getReadPointer (0), in.getReadPointer (0), 512);

                if (out.getMagnitude (0, 0, 512) > 0.0f || out.getMagnitude (1, 0, 512) > 0.0f)
                    outputsSilent = false;

                n += 512;
            }
        };

        n = 0;
        // 20 blocks are 10240 samples, well past the quiet first 4800, so the meter is reading the
        // 0.3 tone when it is checked.
        feedInputs (20, 0.3f, 0.0f);
        check (recorder->levelDb (0) > -40.0f && recorder->levelDb (1) == recorder->levelDb (0),
               "idle, mic on input 1: the meter shows the same level on both sides: " + db1 (recorder->levelDb (0))
                   + " / " + db1 (recorder->levelDb (1)) + " dB");

        // Back to 0 so that sample i of take 1 is voice (i, 0.3), quiet opening included. The
        // comparison with the file below depends on it.
        n = 0;
        recorder->punch (false);
        feedInputs (190, 0.3f, 0.0f);
        check (recorder->levelDb (0) > -40.0f && recorder->levelDb (1) == recorder->levelDb (0)
                   && recorder->peakDb (1) == recorder->peakDb (0),
               "recording: level and peak the same on both sides, not voice left and nothing right: "
                   + db1 (recorder->levelDb (0)) + " / " + db1 (recorder->levelDb (1)) + " dB");
        check (outputsEqual && outputIsInput, "recording: monitoring is input 1 in both ears");

        recorder->finishTake();
        // 190 blocks of 512 samples are 97280, so one lost or doubled block would show as 512
        // samples off.
        check (chapter.length() == 97280, "the take is exactly as long as the reading -- nothing dropped, nothing held back: "
                                              + juce::String (chapter.length()) + " of " + "97280");

        {
            juce::AudioBuffer<float> take;
            const auto channels = readTakeFile (folder.getChildFile ("take1.wav"), take);
            check (channels == 2, "the take on disk has two channels: " + juce::String (channels));
            check (sidesEqual (take), "take 1, mic on input 1: left and right are the same, sample for sample");

            // Starts at 1.0 when the take could not be read, so a loop that never runs fails the
            // check instead of reporting no difference.
            double worst = take.getNumChannels() > 0 ? 0.0 : 1.0;

            for (int i = 0; i < juce::jmin (take.getNumSamples(), 97280) && take.getNumChannels() > 0; ++i)
                worst = juce::jmax (worst, (double) std::abs (take.getSample (0, i) - voice (i, 0.3f)));

            // One step of 24-bit audio is about 0.00000012, so the limit leaves room for a few
            // steps of rounding but not for a shift by one sample.
            check (worst < 0.000001, "and it is input 1 exactly, to 24-bit precision, from the first sample: worst "
                                         + juce::String (worst, 9));

            // The first 4800 samples hold the quiet opening alone, whose ceiling is 0.01 x 0.3 =
            // 0.003, about -50 dB. A muted opening would fall below 0.0005, and one cut short
            // would let the 0.3 tone into this window and break the upper limit.
            const auto soft = peakOf (take, 0, 4800);
            const auto softDb = soft > 0.0f ? juce::jmax (-100.0, 20.0 * std::log10 ((double) soft)) : -100.0;
            check (soft > 0.0005f && soft < 0.004f, "the soft first sound is there, at its own quiet level: peak "
                                                        + db1 (softDb) + " dB");
        }

        {
            recorder->setCursor (0);
            recorder->play();
            juce::Thread::sleep (300);

            bool equal = true;
            float peak = 0.0f;

            // 300 blocks are 153600 samples, more than the 97280 in the take, so the loop runs on
            // past its end. A block lasts 10.7 ms at 48 kHz but is followed by a pause of only 3
            // ms.
            for (int b = 0; b < 300; ++b)
            {
                // The input is silent, so sound in the output is the take being played and not
                // monitoring.
                in.clear();
                out.clear();
                recorder->audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 2, out.getArrayOfWritePointers(), 2, 512, context);
                equal = equal && sameBits (out.getReadPointer (0), out.getReadPointer (1), 512);
                peak = juce::jmax (peak, out.getMagnitude (0, 0, 512));
                juce::Thread::sleep (3);
            }

            recorder->stop();
            check (equal && peak > 0.25f, "playback: the take is heard, the same in both ears: peak " + juce::String (peak, 3)
                                              + (equal ? ", left == right" : ", left != right"));
        }

        // The cursor goes to the end of the chapter, so the new take is added after the earlier
        // audio instead of landing on it.
        recorder->setCursor (juce::jmax ((juce::int64) 0, chapter.length()));
        recorder->punch (false);
        // n is not reset, so this take and the next two begin in the steady 180 Hz part. Input 1
        // is fed at level 0, so sound in the output could only come from input 2.
        feedInputs (60, 0.0f, 0.3f);
        check (outputsSilent, "mic on input 2: the narrator hears silence while recording -- the signal to move it");
        recorder->finishTake();

        {
            juce::AudioBuffer<float> take;
            readTakeFile (folder.getChildFile ("take2.wav"), take);
            // Both halves are needed: an unreadable file has peak 0 too, but sidesEqual turns it
            // down.
            check (sidesEqual (take) && peakOf (take, 0, take.getNumSamples()) == 0.0f,
                   "and the take is silence, both sides -- input 1, always, never sensed or switched");
        }

        recorder->setCursor (juce::jmax ((juce::int64) 0, chapter.length()));
        recorder->punch (false);
        // The levels are a factor of ten apart, so the peak tells which input was taken: 0.05 for
        // input 1, 0.5 for input 2. A sum or an average of the two also lies far above the upper
        // limit of 0.055.
        feedInputs (60, 0.05f, 0.5f);
        check (outputsEqual && outputIsInput, "two mics: monitoring is input 1 only, both ears");
        recorder->finishTake();

        {
            juce::AudioBuffer<float> take;
            readTakeFile (folder.getChildFile ("take3.wav"), take);
            const auto peak = peakOf (take, 0, take.getNumSamples());
            check (sidesEqual (take) && peak > 0.045f && peak < 0.055f,
                   "two mics: the take is input 1 alone, both sides -- not the louder, not a mix: peak " + juce::String (peak, 3)
                       + ", input 1 is 0.05 and input 2 is 0.5");
        }

        recorder->setCursor (juce::jmax ((juce::int64) 0, chapter.length()));
        recorder->punch (false);
        feedInputs (60, 0.3f, 0.0f);
        recorder->finishTake();

        {
            juce::AudioBuffer<float> take;
            readTakeFile (folder.getChildFile ("take4.wav"), take);
            check (sidesEqual (take) && peakOf (take, 0, take.getNumSamples()) > 0.25f,
                   "mic back on input 1: the next take has it, nothing changed in between");
        }

        {
            // Four takes were punched and finished in this folder, so exactly four files are
            // expected. A stray extra take would fail the count.
            const auto files = folder.findChildFiles (juce::File::findFiles, false, "take*.wav");
            int matching = 0;

            for (auto& f : files)
            {
                juce::AudioBuffer<float> take;
                readTakeFile (f, take);

                if (sidesEqual (take))
                    ++matching;
            }

            check (files.size() == 4 && matching == 4, "every take, L == R: " + juce::String (matching) + " of " + juce::String (files.size()));
        }

        folder.deleteRecursively();
        recorder.reset();
        session.reset();
    }

    // Four inputs.
    {
        const auto folder = makeTempFolder ("lk-input1-four");
        auto session = std::make_unique<Session>();
        auto recorder = recorderInto (*session, folder);
        recorder->prepareForDevice (48000.0, 4, 2, 512);
        recorder->punch (false);

        juce::AudioBuffer<float> in (4, 512), out (2, 512);

        for (int b = 0, n = 0; b < 40; ++b, n += 512)
        {
            // The four inputs get levels 0.1, 0.2, 0.3 and 0.4 and start 100 samples apart, so the
            // peak of the take tells which input it came from.
            for (int k = 0; k < 4; ++k)
                for (int j = 0; j < 512; ++j)
                    in.setSample (k, j, voice (n + j + 100 * k, 0.1f * (float) (k + 1)));

            out.clear();
            recorder->audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 4, out.getArrayOfWritePointers(), 2, 512, context);
        }

        recorder->finishTake();
        juce::AudioBuffer<float> take;
        readTakeFile (folder.getChildFile ("take1.wav"), take);
        const auto peak = peakOf (take, 0, take.getNumSamples());
        check (sidesEqual (take) && peak > 0.095f && peak < 0.105f,
               "four inputs offered: the take is input 1, both sides: peak " + juce::String (peak, 3));

        folder.deleteRecursively();
        recorder.reset();
        session.reset();
    }

    // An existing stereo chapter at another rate.
    {
        const auto folder = makeTempFolder ("lk-input1-stereo");
        auto session = sessionAt (44100.0, 2);
        auto recorder = recorderInto (*session, folder);
        auto& chapter = session->track (0).chapter;

        // Left and right hold different constants, so old audio that was folded together or had
        // its sides swapped would show when it is read back.
        const auto old = writeBuffer (folder, "old stereo", constantAudio (2, 44100, 0.25f, -0.125f), 44100.0);
        layTake (chapter, old, 44100);

        juce::MemoryBlock before;
        old.loadFileAsData (before);

        recorder->prepareForDevice (48000.0, 2, 2, 512);
        check (std::abs (recorder->workRate - 44100.0) < 1.0 && chapter.channels == 2,
               "an existing stereo chapter at 44.1 on a 48 kHz two-input interface keeps its shape and rate");

        // 44100 is the end of the one-second old take, so the recording goes in after it and must
        // leave it alone.
        recorder->setCursor (44100);
        recorder->punch (false);

        juce::AudioBuffer<float> in (2, 512), out (2, 512);
        bool equal = true;

        for (int b = 0, n = 0; b < 100; ++b, n += 512)
        {
            for (int j = 0; j < 512; ++j)
            {
                in.setSample (0, j, voice (n + j, 0.3f));
                in.setSample (1, j, 0.0f);
            }

            out.clear();
            recorder->audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 2, out.getArrayOfWritePointers(), 2, 512, context);
            equal = equal && sameBits (out.getReadPointer (0), out.getReadPointer (1), 512);
        }

        recorder->finishTake();
        check (equal, "through the rate converter: monitoring in both ears");

        {
            juce::AudioBuffer<float> rendered (2, 44100);
            rendered.clear();
            chapter.read (rendered, 44100, 0);

            bool intact = true;

            // Covers the first 0.9 s, 39690 samples, and leaves out the last 0.1 s next to the
            // join with the new take.
            for (int i = 0; i < 39690; ++i)
                intact = intact && std::abs (rendered.getSample (0, i) - 0.25f) < 0.000001f
                                && std::abs (rendered.getSample (1, i) + 0.125f) < 0.000001f;

            juce::MemoryBlock after;
            old.loadFileAsData (after);
            // The size test matters because two failed loads would give two empty blocks, which
            // compare equal.
            check (intact && before.getSize() > 0 && before == after,
                   "the old stereo audio is exactly as it was: left 0.25, right -0.125, and its file byte for byte the same");
        }

        {
            juce::AudioBuffer<float> take;
            const auto channels = readTakeFile (folder.getChildFile ("take1.wav"), take);
            check (channels == 2 && sidesEqual (take) && peakOf (take, 0, take.getNumSamples()) > 0.25f,
                   "and the new take, converted to 44.1, is input 1 on both sides, sample for sample");
        }

        folder.deleteRecursively();
        recorder.reset();
        session.reset();
    }

    // One input.
    {
        const auto folder = makeTempFolder ("lk-input1-one");
        auto session = std::make_unique<Session>();
        auto recorder = recorderInto (*session, folder);
        recorder->prepareForDevice (48000.0, 1, 2, 512);
        check (session->track (0).chapter.channels == 1, "a one-input device: a one-channel chapter, as before");

        recorder->punch (false);
        juce::AudioBuffer<float> in (1, 512), out (2, 512);
        bool equal = true, isInput = true;

        for (int b = 0, n = 0; b < 60; ++b, n += 512)
        {
            for (int j = 0; j < 512; ++j)
                in.setSample (0, j, voice (n + j, 0.3f));

            out.clear();
            recorder->audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(), 2, 512, context);
            equal = equal && sameBits (out.getReadPointer (0), out.getReadPointer (1), 512);
            isInput = isInput && sameBits (out.getReadPointer (0), in.getReadPointer (0), 512);
        }

        recorder->finishTake();
        juce::AudioBuffer<float> take;
        const auto channels = readTakeFile (folder.getChildFile ("take1.wav"), take);
        double worst = take.getNumSamples() > 0 ? 0.0 : 1.0;

        // n started at 0 in this section, so sample i is held against voice (i, 0.3) over the
        // whole take, 60 x 512 = 30720 samples.
        for (int i = 0; i < take.getNumSamples(); ++i)
            worst = juce::jmax (worst, (double) std::abs (take.getSample (0, i) - voice (i, 0.3f)));

        check (channels == 1 && take.getNumSamples() == 30720 && worst < 0.000001,
               "the take is one channel, the input exactly, the whole length: " + juce::String (channels) + " channel, "
                   + juce::String (take.getNumSamples()) + " samples");
        check (equal && isInput, "and monitoring is the input in both ears, as before");

        folder.deleteRecursively();
        recorder.reset();
        session.reset();
    }

    {
        // The Audio tab over a device manager on which no device was ever opened.
        auto devices = std::make_unique<juce::AudioDeviceManager>();
        auto panel = std::make_unique<DevicePanel> (*devices);
        // Gives the panel a size, because a JUCE component lays out its children when its size
        // changes. The positions compared below depend on that layout.
        panel->setBounds (panel->getX(), panel->getY(), 520, 300);

        juce::Label* note = nullptr;

        // The label is found by its exact text, so rewording it in the panel breaks this check and
        // the one on its position.
        for (auto* child : panel->getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                if (label->getText() == "Records from input 1.")
                    note = label;

        check (note != nullptr && note->isVisible(), "the Audio tab: \"Records from input 1.\" is there");

        juce::Rectangle<int> inputBox;

        // Takes the lowest combo box as the Input box, since each one further down replaces the
        // one before. A box added below it would be picked instead. The rectangle starts at y = 0,
        // so a box at the very top is not picked.
        for (auto* child : panel->getChildren())
            if (dynamic_cast<juce::ComboBox*> (child) != nullptr && child->getY() > inputBox.getY())
                inputBox = child->getBounds();

        // -1 stands for a missing label and fails the lower limit. Otherwise this is the gap in
        // pixels between box and label, allowed from 0 to 11.
        const auto below = note != nullptr ? note->getY() - inputBox.getBottom() : -1;
        check (note != nullptr && below >= 0 && below <= 11 && note->getX() == inputBox.getX(),
               "right below the Input box, lined up with it");

        panel.reset();
        devices.reset();
    }

    // The device pill's check on input 1 joins here once the main window exists.

    {
        // Checks the order of statements by their position in the text. The search for r4 starts
        // one character after r2, so it would find a second assignment, and -1 is the wanted
        // answer. For the others -1 means the text was not found, which breaks the chain r1 < r2 <
        // r3. The strings must match the source exactly, spacing included.
        const auto text = readSource ("Recorder.cpp");
        const auto r1 = text.indexOf ("void Recorder::audioDeviceIOCallbackWithContext");
        const auto r2 = text.indexOf ("inputOne[0] = inputOne[1] = inputChannelData[0];");
        const auto r3 = r1 < 0 ? -1 : text.indexOf (r1, "processAtWorkRate (inputChannelData");
        const auto r4 = r2 < 0 ? -1 : text.indexOf (r2 + 1, "inputOne[0] =");
        check (r1 > 0 && r1 < r2 && r2 < r3 && r4 == -1,
               "(read from source) input 1 is chosen once, at the top of the device callback, before the writer, the meters, "
               "monitoring or the rate converter sees the input");
    }

    {
        // The later searches start at the marker comment, so a match earlier in the file does not
        // count. m2 and m3 must come in that order, while m4 only has to follow the marker.
        const auto text = readSource ("MainComponent.cpp");
        const auto m1 = text.indexOf ("// Device pill.");
        const auto m2 = m1 < 0 ? -1 : text.indexOf (m1, "const juce::String which (\"input 1\");");
        const auto m3 = m1 < 0 ? -1 : text.indexOf (m1, "labelled (inRow, \"IN\"");
        const auto m4 = m1 < 0 ? -1 : text.indexOf (m1, "recorder.levelDb (0) > -70.0f ? p.good : p.faint");
        check (m1 > 0 && m2 > m1 && m3 > m2 && m4 > m1,
               "(read from source) the device pill names input 1 on its IN line, and its lamp still follows input 1's level");
    }
}

