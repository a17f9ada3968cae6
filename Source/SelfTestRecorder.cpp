// The self-check's sections: The recorder and the live preview.

#include "SelfTest.h"

#include "DevicePanel.h"
#include "Mastering.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace lk
{

// Drives the recorder, the session and the live mastering preview with made-up audio and reports
// every finding through check with a sentence that says what should hold. The sections share no
// state: each one makes its own temp folder and deletes it at the end. Where a Recorder is used,
// the section stands in for the audio device by calling the device callback block by block,
// between a punch and a finishTake or between a play and a stop. It then reads output buffers,
// meters, chapter lengths and the take files on disk. A recorder is built over a session, so it is
// released before that session.
void SelfTest::recordingFromInputOne()
{
    // The same rule is tried over several device shapes: two inputs, four inputs, a stereo chapter
    // behind a rate converter, and a single input. Each block builds a new session and recorder,
    // so a cursor or a take from one cannot reach the next. The last blocks look at the Audio tab
    // and at source text, where no audio runs.
    heading ("recording from input 1, on both sides");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const juce::AudioIODeviceCallbackContext context;

    // The test signal is a pure function of the sample index, so a recorded take can be recomputed
    // and compared without keeping the input. The first 4800 samples, 100 ms at 48 kHz, are a
    // hundred times quieter than the rest: with a = 0.3 they stay at or below 0.003. A recorder
    // that gated or missed a soft beginning would show up there. After that comes a steady tone of
    // full level a.
    auto voice = [] (int n, float a) -> float
    {
        if (n < 4800)
            return (float) std::sin (0.071 * n) * ((float) std::sin (1.3 * n) * (float) (0.01 * a));

        return (float) std::sin (n * 1130.9733552923256 / 48000.0) * a;
    };

    // Returns the channel count, or 0 with an empty buffer when the file can't be opened. The
    // buffer is emptied first so that a failed read can't leave the previous take's samples behind
    // for the next check to pass on.
    auto readTakeFile = [&formats] (const juce::File& file, juce::AudioBuffer<float>& buffer)
    {
        buffer.setSize (0, 0);
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

        if (reader == nullptr)
            return 0;

        buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
        return (int) reader->numChannels;
    };

    // Compares the two channels as raw bytes, with no tolerance. A mono buffer or an empty one
    // counts as not equal, so a take that is missing fails the check instead of passing on
    // nothing.
    auto sidesEqual = [] (const juce::AudioBuffer<float>& b)
    {
        return b.getNumChannels() == 2 && b.getNumSamples() > 0
            && std::memcmp (b.getReadPointer (0), b.getReadPointer (1), (size_t) b.getNumSamples() * sizeof (float)) == 0;
    };

    // Looks at no more than count samples and no more than the buffer holds. A channel that isn't
    // there gives 0, the same as silence, which is why the silence check further down also asks
    // for sidesEqual.
    auto peakOf = [] (const juce::AudioBuffer<float>& b, int channel, int count)
    {
        if (b.getNumChannels() <= channel)
            return 0.0f;

        float peak = 0.0f;
        const auto* x = b.getReadPointer (channel);

        for (int i = 0; i < juce::jmin (count, b.getNumSamples()); ++i)
            peak = juce::jmax (peak, std::abs (x[i]));

        return peak;
    };

    // Bit for bit on purpose: monitoring is expected to copy input 1, so even a rounding
    // difference from a gain or a converter should fail.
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
        // The arguments are the device's rate, its inputs, its outputs and its block size. The
        // input count decides the chapter's shape here: two inputs give a two-channel chapter, one
        // input gives one channel further down.
        recorder->prepareForDevice (48000.0, 2, 2, 512);
        auto& chapter = session->track (0).chapter;

        check (chapter.channels == 2, "a two-input interface: the chapter is still two channels, as before");

        juce::AudioBuffer<float> in (2, 512), out (2, 512);
        int n = 0;
        bool outputsEqual = true, outputIsInput = true, outputsSilent = true;

        // Plays the device for a number of blocks. The three flags start true on every call and
        // can only fall, so after a call they describe that whole run and nothing before it. The
        // sample counter n lives outside and carries on from call to call, so the signal is
        // continuous unless the caller sets n back to 0.
        auto feedInputs = [&] (int blocks, float level1, float level2)
        {
            outputsEqual = outputIsInput = outputsSilent = true;

            for (int b = 0; b < blocks; ++b)
            {
                for (int j = 0; j < 512; ++j)
                {
                    in.setSample (0, j, voice (n + j, level1));
                    // Input 2 runs 777 samples ahead of input 1, so the two differ in content as
                    // well as in level. A swap or a mix can't look like input 1 by chance.
                    in.setSample (1, j, voice (n + j + 777, level2));
                }

                out.clear();
                recorder->audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 2, out.getArrayOfWritePointers(), 2, 512, context);
                // The loop sends blocks as fast as it can run rather than at the device's pace, so
                // it waits on the take writer before going on. The length and sample checks below
                // are exact and leave no room for a dropped block.
                waitForTakeWriter (*recorder);

                outputsEqual = outputsEqual && sameBits (out.getReadPointer (0), out.getReadPointer (1), 512);
                outputIsInput = outputIsInput && sameBits (out.getReadPointer (0), in.getReadPointer (0), 512);

                // Silence is judged by magnitude and not by bytes, because zero times a sine can
                // come out as negative zero, which has different bits from plain zero but is just
                // as silent.
                if (out.getMagnitude (0, 0, 512) > 0.0f || out.getMagnitude (1, 0, 512) > 0.0f)
                    outputsSilent = false;

                n += 512;
            }
        };

        n = 0;
        // No take is running yet: this asks whether the meter already follows input 1 on both
        // sides while input 2 is at zero.
        feedInputs (20, 0.3f, 0.0f);
        check (recorder->levelDb (0) > -40.0f && recorder->levelDb (1) == recorder->levelDb (0),
               "idle, mic on input 1: the meter shows the same level on both sides: " + db1 (recorder->levelDb (0))
                   + " / " + db1 (recorder->levelDb (1)) + " dB");

        // The counter goes back to 0 right before the punch, so sample i of the take is voice (i,
        // 0.3). The sample comparison below depends on that.
        n = 0;
        recorder->punch (false);
        // 190 blocks of 512 are 97280 samples, about two seconds at 48 kHz. That number comes back
        // as the exact chapter length and as the limit of the comparison loop, so a change to the
        // block count has to reach all of them.
        feedInputs (190, 0.3f, 0.0f);
        check (recorder->levelDb (0) > -40.0f && recorder->levelDb (1) == recorder->levelDb (0)
                   && recorder->peakDb (1) == recorder->peakDb (0),
               "recording: level and peak the same on both sides, not voice left and nothing right: "
                   + db1 (recorder->levelDb (0)) + " / " + db1 (recorder->levelDb (1)) + " dB");
        check (outputsEqual && outputIsInput, "recording: monitoring is input 1 in both ears");

        recorder->finishTake();
        check (chapter.length() == 97280, "the take is exactly as long as the reading -- nothing dropped, nothing held back: "
                                              + juce::String (chapter.length()) + " of " + "97280");

        {
            juce::AudioBuffer<float> take;
            const auto channels = readTakeFile (folder.getChildFile ("take1.wav"), take);
            check (channels == 2, "the take on disk has two channels: " + juce::String (channels));
            check (sidesEqual (take), "take 1, mic on input 1: left and right are the same, sample for sample");

            // Starts at 1.0 when nothing could be read, which is far over the limit. Otherwise an
            // unreadable take would skip the loop and pass with a worst error of 0.
            double worst = take.getNumChannels() > 0 ? 0.0 : 1.0;

            for (int i = 0; i < juce::jmin (take.getNumSamples(), 97280) && take.getNumChannels() > 0; ++i)
                worst = juce::jmax (worst, (double) std::abs (take.getSample (0, i) - voice (i, 0.3f)));

            // One step of a 24-bit sample is about 0.00000012 of full scale, so the limit allows a
            // few steps of rounding but no gain change, fade or shift by a sample.
            check (worst < 0.000001, "and it is input 1 exactly, to 24-bit precision, from the first sample: worst "
                                         + juce::String (worst, 9));

            const auto soft = peakOf (take, 0, 4800);
            // Only for the message: the floor of -100 dB keeps a peak of zero out of the
            // logarithm.
            const auto softDb = soft > 0.0f ? juce::jmax (-100.0, 20.0 * std::log10 ((double) soft)) : -100.0;
            // The soft part can reach 0.003 at most, so the window accepts it at its own level.
            // Below 0.0005 it was lost, and above 0.004 it was raised or the loud tone began too
            // early.
            check (soft > 0.0005f && soft < 0.004f, "the soft first sound is there, at its own quiet level: peak "
                                                        + db1 (softDb) + " dB");
        }

        {
            // Playback is started and given 300 ms before the first block is asked for. The blocks
            // are then spaced by 3 ms instead of being pulled at full speed, which leaves time
            // between callbacks for work on other threads.
            recorder->setCursor (0);
            recorder->play();
            juce::Thread::sleep (300);

            bool equal = true;
            float peak = 0.0f;

            for (int b = 0; b < 300; ++b)
            {
                // The input is cleared on every pass, so whatever reaches the output has to come
                // from the chapter and not from a microphone still being monitored.
                in.clear();
                out.clear();
                recorder->audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 2, out.getArrayOfWritePointers(), 2, 512, context);
                equal = equal && sameBits (out.getReadPointer (0), out.getReadPointer (1), 512);
                peak = juce::jmax (peak, out.getMagnitude (0, 0, 512));
                juce::Thread::sleep (3);
            }

            recorder->stop();
            // The take's tone is at 0.3, so a peak above 0.25 means the loud part was heard. The
            // 300 blocks are 153600 samples against a take of 97280, so the comparison of the ears
            // also covers the run past its end.
            check (equal && peak > 0.25f, "playback: the take is heard, the same in both ears: peak " + juce::String (peak, 3)
                                              + (equal ? ", left == right" : ", left != right"));
        }

        // The cursor goes to the end of the chapter, so this take is added after the last one. The
        // counter n is not reset here or for the later takes, so they begin well past the 4800
        // soft samples and are at full level from their first sample.
        recorder->setCursor (juce::jmax ((juce::int64) 0, chapter.length()));
        recorder->punch (false);
        // The levels trade places: input 1 is at zero and input 2 has the voice.
        feedInputs (60, 0.0f, 0.3f);
        check (outputsSilent, "mic on input 2: the narrator hears silence while recording -- the signal to move it");
        recorder->finishTake();

        {
            juce::AudioBuffer<float> take;
            readTakeFile (folder.getChildFile ("take2.wav"), take);
            // Both halves are needed. peakOf also gives 0 for an empty buffer, and sidesEqual is
            // what proves that there were two channels of audio to look at.
            check (sidesEqual (take) && peakOf (take, 0, take.getNumSamples()) == 0.0f,
                   "and the take is silence, both sides -- input 1, always, never sensed or switched");
        }

        recorder->setCursor (juce::jmax ((juce::int64) 0, chapter.length()));
        recorder->punch (false);
        // Input 2 is ten times louder than input 1, so the three possible results are far apart:
        // input 1 alone peaks at 0.05, the louder one at 0.5, and a sum or an average lands well
        // outside the window of 0.045 to 0.055.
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
        // The recorder isn't prepared again and no setting is touched between the silent take and
        // this one; only the input levels have changed.
        feedInputs (60, 0.3f, 0.0f);
        recorder->finishTake();

        {
            juce::AudioBuffer<float> take;
            readTakeFile (folder.getChildFile ("take4.wav"), take);
            check (sidesEqual (take) && peakOf (take, 0, take.getNumSamples()) > 0.25f,
                   "mic back on input 1: the next take has it, nothing changed in between");
        }

        {
            // Goes by what is on disk rather than by the names used above: there must be four take
            // files, one for each punch in this block, and all four must have equal sides.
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
        // Four inputs offered with the same two outputs, to show that the choice of input 1
        // doesn't rest on there being exactly two.
        recorder->prepareForDevice (48000.0, 4, 2, 512);
        recorder->punch (false);

        juce::AudioBuffer<float> in (4, 512), out (2, 512);

        for (int b = 0, n = 0; b < 40; ++b, n += 512)
        {
            // The inputs get 0.1, 0.2, 0.3 and 0.4, each shifted by another 100 samples. A peak
            // between 0.095 and 0.105 can then only be input 1 on its own. The 40 blocks are 20480
            // samples, so the loud part after sample 4800 is in the take.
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
        // The session is at 44.1 kHz and the device below at 48 kHz, so this take goes through the
        // rate converter. That is the case where the two sides could drift apart if they were
        // converted from different inputs.
        auto session = sessionAt (44100.0, 2);
        auto recorder = recorderInto (*session, folder);
        auto& chapter = session->track (0).chapter;

        // The old audio has a different constant on each side, 0.25 and -0.125. If the rule for
        // new takes were applied to existing audio, the right side would no longer read -0.125.
        const auto old = writeBuffer (folder, "old stereo", constantAudio (2, 44100, 0.25f, -0.125f), 44100.0);
        layTake (chapter, old, 44100);

        // The bytes of the old file are kept from before the device is prepared, so the later
        // comparison covers everything the recorder does from here on.
        juce::MemoryBlock before;
        old.loadFileAsData (before);

        recorder->prepareForDevice (48000.0, 2, 2, 512);
        check (std::abs (recorder->workRate - 44100.0) < 1.0 && chapter.channels == 2,
               "an existing stereo chapter at 44.1 on a 48 kHz two-input interface keeps its shape and rate");

        // The cursor is set to frame 44100, the end of the old second of audio, so the new take
        // follows it and none of the old frames should move.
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
            // Left is compared with right only, and not with the input as in the two-input block
            // above.
            equal = equal && sameBits (out.getReadPointer (0), out.getReadPointer (1), 512);
        }

        recorder->finishTake();
        check (equal, "through the rate converter: monitoring in both ears");

        {
            juce::AudioBuffer<float> rendered (2, 44100);
            rendered.clear();
            chapter.read (rendered, 44100, 0);

            bool intact = true;

            // Compares 39690 of the 44100 old frames. The last 4410, a tenth of a second before
            // the join with the new take, are left out of this check.
            for (int i = 0; i < 39690; ++i)
                intact = intact && std::abs (rendered.getSample (0, i) - 0.25f) < 0.000001f
                                && std::abs (rendered.getSample (1, i) + 0.125f) < 0.000001f;

            juce::MemoryBlock after;
            old.loadFileAsData (after);
            // The size is checked too, because two failed loads would give two empty blocks, and
            // those are equal.
            check (intact && before.getSize() > 0 && before == after,
                   "the old stereo audio is exactly as it was: left 0.25, right -0.125, and its file byte for byte the same");
        }

        {
            juce::AudioBuffer<float> take;
            const auto channels = readTakeFile (folder.getChildFile ("take1.wav"), take);
            // The converted samples aren't compared with voice, since they sit at other points in
            // time than the ones fed in. What must hold is that both sides are identical and that
            // the loud tone is there.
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

        // With one input the take stays one channel wide, so sidesEqual can't be used here: it
        // asks for two. The take is compared with the input itself instead.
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
        // As above, an empty take starts at 1.0 so that it fails.
        double worst = take.getNumSamples() > 0 ? 0.0 : 1.0;

        for (int i = 0; i < take.getNumSamples(); ++i)
            worst = juce::jmax (worst, (double) std::abs (take.getSample (0, i) - voice (i, 0.3f)));

        // 60 blocks of 512 are 30720 samples, and the whole take is compared, the soft beginning
        // included.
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
        // The panel needs a size before its children have positions, and the layout checks below
        // read those positions.
        panel->setBounds (panel->getX(), panel->getY(), 520, 300);

        juce::Label* note = nullptr;

        // The note is found by its exact text, since the panel's members aren't used here. A
        // change to the wording in the panel has to be made here as well.
        for (auto* child : panel->getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                if (label->getText() == "Records from input 1.")
                    note = label;

        check (note != nullptr && note->isVisible(), "the Audio tab: \"Records from input 1.\" is there");

        // Takes the lowest combo box in the panel as the Input box, by keeping the one with the
        // largest y. The empty rectangle starts at y = 0, so a box at the very top is not picked.
        // Another combo box added below the Input box would be taken in its place.
        juce::Rectangle<int> inputBox;

        for (auto* child : panel->getChildren())
            if (dynamic_cast<juce::ComboBox*> (child) != nullptr && child->getY() > inputBox.getY())
                inputBox = child->getBounds();

        // The gap between the bottom of the box and the top of the note. It must be 0 to 11
        // pixels, so the note neither overlaps the box nor drifts away from it. With no note the
        // value is -1, which fails.
        const auto below = note != nullptr ? note->getY() - inputBox.getBottom() : -1;
        check (note != nullptr && below >= 0 && below <= 11 && note->getX() == inputBox.getX(),
               "right below the Input box, lined up with it");

        // The panel was given a reference to the device manager, so it goes first.
        panel.reset();
        devices.reset();
    }

    // The device pill's check on input 1 joins here once the main window exists.

    {
        // This part reads the text of Recorder.cpp and compares positions in it; nothing is run.
        // The strings have to match to the letter, so renaming or respacing those lines fails the
        // check even when the behaviour is the same.
        const auto text = readSource ("Recorder.cpp");
        const auto r1 = text.indexOf ("void Recorder::audioDeviceIOCallbackWithContext");
        const auto r2 = text.indexOf ("inputOne[0] = inputOne[1] = inputChannelData[0];");
        // The search starts at the callback, so a mention of the same call earlier in the file
        // doesn't count. The guard keeps a failed first search, -1, from being used as a start
        // index.
        const auto r3 = r1 < 0 ? -1 : text.indexOf (r1, "processAtWorkRate (inputChannelData");
        // Starts one character after the assignment that was found, so it doesn't find that one
        // again. Anything else it finds is a second assignment later in the file, which is why -1
        // is the result wanted here.
        const auto r4 = r2 < 0 ? -1 : text.indexOf (r2 + 1, "inputOne[0] =");
        // The chain of comparisons also covers strings that were not found: -1 can't be larger
        // than the position before it, so any of the first three missing makes the check fail.
        check (r1 > 0 && r1 < r2 && r2 < r3 && r4 == -1,
               "(read from source) input 1 is chosen once, at the top of the device callback, before the writer, the meters, "
               "monitoring or the rate converter sees the input");
    }

    {
        // The same kind of text check on the window's code. Its anchor is a comment in
        // MainComponent.cpp, so editing that comment fails this check too.
        const auto text = readSource ("MainComponent.cpp");
        const auto m1 = text.indexOf ("// Device pill.");
        const auto m2 = m1 < 0 ? -1 : text.indexOf (m1, "const juce::String which (\"input 1\");");
        const auto m3 = m1 < 0 ? -1 : text.indexOf (m1, "labelled (inRow, \"IN\"");
        const auto m4 = m1 < 0 ? -1 : text.indexOf (m1, "recorder.levelDb (0) > -70.0f ? p.good : p.faint");
        check (m1 > 0 && m2 > m1 && m3 > m2 && m4 > m1,
               "(read from source) the device pill names input 1 on its IN line, and its lamp still follows input 1's level");
    }
}

//==============================================================================
void SelfTest::monitoringBypassesConverter()
{
    // The session is at 44.1 kHz and the device at 48, so a converter sits between them. Feeding a
    // constant 0.5 makes its trace easy to see: a converter whose window is still filling would
    // give a rising start, while a direct path gives 0.5 from the first samples.
    heading ("monitoring stays out of the converter");

    const auto folder = makeTempFolder ("lk-monitor");
    auto session = sessionAt (44100.0, 1);
    auto recorder = recorderInto (*session, folder);
    recorder->preRollSeconds = 1;

    recorder->prepareForDevice (48000.0, 1, 2, 256);

    juce::AudioBuffer<float> in (1, 256), out (2, 256);
    const juce::AudioIODeviceCallbackContext context;

    // Runs one device block and returns the louder of the two output peaks. The output buffer
    // keeps that block until the next call, and the sample checks below make use of this.
    auto block = [&]
    {
        juce::FloatVectorOperations::fill (in.getWritePointer (0), 0.5f, 256);
        out.clear();
        recorder->audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(), 2, 256, context);
        return (double) juce::jmax (out.getMagnitude (0, 0, 256), out.getMagnitude (1, 0, 256));
    };

    // This has to come before the punch: it shows that the 0.5 at the input isn't let through by
    // itself, so hearing it later is due to the take.
    const auto idle = block();
    check (idle < 0.0001, "nothing is monitored while idle: " + juce::String (idle));

    recorder->punch (false);
    // This is the very first block after the punch, and s8 and s200 are read from the same block.
    // Another call to block in between would overwrite it and hide a slow start.
    const auto rolling = block();
    const auto s8 = (double) out.getSample (1, 8);
    const auto s200 = (double) out.getSample (1, 200);
    check (rolling > 0.45, "and the moment a take is rolling it is there, in the first block, at full level: " + juce::String (rolling));
    // A peak alone would pass if only the end of the block had arrived, so one sample near the
    // start and one near the end are checked as well, both in the right ear.
    check (s8 > 0.45 && s200 > 0.45, "all the way across the block, not fading in as a converter's window fills: "
                                         + juce::String (s8) + " at the start, " + juce::String (s200) + " near the end");

    // The take is abandoned rather than finished, because only the monitoring matters here.
    recorder->abandonTake();
    const auto after = block();
    check (after < 0.0001, "and it stops when the take does");

    folder.deleteRecursively();
    recorder.reset();
    session.reset();
}

//==============================================================================
void SelfTest::anInterfaceAtAnotherRate()
{
    // Counts frames on both sides of the converter. Every expected number is given at 44.1 kHz,
    // and the limits are chosen so that a count at the device's 48 kHz falls outside them, for
    // recording and for playback.
    heading ("an interface at one rate, a chapter at another");

    const auto folder = makeTempFolder ("lk-rates");
    auto session = sessionAt (44100.0, 1);
    auto recorder = recorderInto (*session, folder);
    recorder->preRollSeconds = 1;
    auto& chapter = session->track (0).chapter;

    // The chapter gets a second of audio at its own rate before the device arrives, so there is an
    // existing rate to keep. The file name doesn't begin with "take", which keeps it out of the
    // search for new takes below.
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

    // 281 blocks of 512 are 143872 device samples, just under three seconds at 48 kHz. The counter
    // n runs on across blocks, so the tone has no jumps at the block edges.
    for (int b = 0, n = 0; b < 281; ++b)
    {
        for (int j = 0; j < 512; ++j, ++n)
            in.setSample (0, j, 0.2f * std::sin ((float) n * 1382.2996826171875f / 48000.0f));

        out.clear();
        recorder->audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(), 2, 512, context);
        waitForTakeWriter (*recorder);
    }

    recorder->finishTake();
    // 143872 samples at 48 kHz come to about 132182 frames at 44.1, inside the limits. These lie a
    // tenth of a second either side of 132300. Without conversion 143872 frames would be added,
    // which is well over the upper one.
    const auto added = chapter.length() - 44100;
    check (added >= 127891 && added <= 136709,
           "and three seconds of reading is three seconds of chapter, at 44.1: " + juce::String (added)
               + " frames, where 132300 is three seconds and 144000 would be the conversion missing");
    check (std::abs (chapter.rate - 44100.0) < 1.0, "the chapter is still at its own rate afterwards: " + juce::String (chapter.rate, 0));

    // The pattern matches names that begin with "take", so the earlier audio laid above isn't
    // picked up by mistake.
    const auto takes = folder.findChildFiles (juce::File::findFiles, false, "take*.wav");
    check (takes.size() > 0, "the take is on disk");

    if (takes.size() > 0)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (takes[0]));
        // A file that can't be opened gives a rate of 0 for the message, and the check fails on
        // the missing reader.
        const auto rate = reader != nullptr ? reader->sampleRate : 0.0;
        check (reader != nullptr && std::abs (rate - 44100.0) < 1.0, "and the wav says 44100, not 48000: " + juce::String (rate, 0));
    }

    // Playback starts at frame 44100, where the new take begins, and the same number is taken off
    // the playhead below to get the distance covered.
    recorder->setCursor (44100);
    recorder->play();
    check (recorder->state.load() == Playing, "playback starts");

    for (int b = 0; b < 20; ++b)
    {
        out.clear();
        recorder->audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(), 2, 512, context);
    }

    // 20 blocks of 512 are 10240 device samples, or about 9408 frames at 44.1 kHz. The upper limit
    // of 10099 keeps 10240 out.
    const auto moved = recorder->playhead.load() - 44100;
    check (moved >= 8001 && moved <= 10099,
           "and the playhead moves at the chapter's rate rather than the interface's: " + juce::String (moved)
               + " after 213 ms, where 9400 is right and 10240 would be the device's samples counted as the chapter's");

    recorder->stop();
    folder.deleteRecursively();
    recorder.reset();
    session.reset();
}

//==============================================================================
void SelfTest::aDeviceThatStopsSilently()
{
    // There are two ways for a device to go: it stops calling without a word, or it announces that
    // it has stopped. The first is found by the time since the last callback, the second arrives
    // as audioDeviceStopped. In both cases the reading has to end up in the chapter, but by
    // different routes.
    heading ("a device that stops without saying so");

    // deviceLooksDead is given the state, the time of the last callback and the present time, all
    // in milliseconds, so the rule can be tried with made-up times and without waiting. A last
    // time of 0 means that no callback has come yet.
    const juce::uint32 now = 1000000;
    check (! Recorder::deviceLooksDead (Stopped, 1, now),
           "an idle program with no callbacks is not a fault: nothing is rolling and nothing is being lost");
    check (! Recorder::deviceLooksDead (Recording, 0, now),
           "and a device that has never called yet is not one either -- that is the moment before the first block, not a dead interface");
    check (! Recorder::deviceLooksDead (Recording, now - 333, now),
           "a third of a second of nothing is a hitch, not a death. No buffer size anybody uses is close to it");
    // Together with the check before it, this places the limit: 333 ms is still alive, and exactly
    // 2000 ms already counts as dead.
    check (Recorder::deviceLooksDead (Recording, now - 2000, now),
           "two seconds of nothing while recording is tens of thousands of missed blocks, and that is the device gone");

    const auto folder = makeTempFolder ("lk-quiet");
    const juce::AudioIODeviceCallbackContext context;

    auto makeSession = []
    {
        auto session = sessionAt (44100.0, 1);
        session->prepare (1, 512);
        return session;
    };

    auto sessionA = makeSession();
    auto recorderA = recorderInto (*sessionA, folder);
    recorderA->preRollSeconds = 1;

    juce::AudioBuffer<float> out (1, 512), in (1, 512);
    out.clear();

    // Sends a constant level for a number of blocks. It takes the recorder as an argument because
    // two of them are used in turn, both with the same in and out buffers.
    auto feed = [&] (Recorder& recorder, int blocks, float level)
    {
        for (int b = 0; b < blocks; ++b)
        {
            juce::FloatVectorOperations::fill (in.getWritePointer (0), level, 512);
            recorder.audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(), 1, 512, context);
        }
    };

    recorderA->punch (false);
    feed (*recorderA, 200, 0.2f);
    check (recorderA->state.load() == Recording, "a take is running");
    // The same 2000 ms as in the rule above, this time measured by the recorder's own clock after
    // real callbacks.
    check (recorderA->msSinceCallback() < 2000, "and the device has just called, so nothing is suspected");

    // Unlike audioDeviceStopped further down, this call puts the take in the chapter itself, so
    // the length can be read right after it.
    recorderA->stopForDeadDevice();
    check (recorderA->state.load() == Stopped, "the transport stops claiming to be recording something that is not arriving");
    const auto lengthA = sessionA->track (0).chapter.length();
    check (lengthA > 0, "and the take is in the chapter rather than thrown away: " + juce::String (lengthA) + " frames of what did arrive");
    // A time of 0 is also what stands for no callback yet, so a caller that asks again gets the
    // answer for a device that isn't suspected.
    check (recorderA->msSinceCallback() == 0, "the clock is reset, so one dead device is reported once rather than twenty times a second");

    {
        auto sessionB = makeSession();
        auto recorderB = recorderInto (*sessionB, folder);

        recorderB->punch (false);
        feed (*recorderB, 100, 0.15f);
        // Stopping and keeping are two steps here. The call ends the take and leaves keepPending
        // set, and the chapter stays empty until keepWhatWasRecorded is called from elsewhere.
        recorderB->audioDeviceStopped();
        check (recorderB->state.load() == Stopped, "a device that announces itself going also stops the take");
        check (sessionB->track (0).chapter.length() == 0,
               "and cannot put it in the chapter itself, because it is not on a thread that may");

        // Stands in for the window's part. exchange reads the flag and clears it in one step, so
        // only one caller can see it set and the take can be kept only once. A separate read and
        // write would leave a gap between the two.
        auto keepLater = [&]
        {
            if (recorderB->keepPending.exchange (false))
                recorderB->keepWhatWasRecorded (true);
        };

        keepLater();
        const auto first = sessionB->track (0).chapter.length();
        check (first > 0, "so the window does it a moment later, and the reading is in the chapter rather than an orphan wav in the session folder: "
                              + juce::String (first) + " frames");

        keepLater();
        // The flag was cleared by the first call, so this one does nothing and the length stays as
        // it was.
        check (sessionB->track (0).chapter.length() == first, "and asking twice does not put it in twice");

        recorderB.reset();
        sessionB.reset();
    }

    folder.deleteRecursively();
    recorderA.reset();
    sessionA.reset();
}

//==============================================================================
void SelfTest::spaceOverASelection()
{
    // Uses one take of about four seconds and plays it twice: first the second quarter as a
    // selection, then the last second with no selection. Both runs must end by themselves, so the
    // loop that plays them counts blocks and gives up at a limit.
    heading ("space over a selection plays the selection");

    const auto folder = makeTempFolder ("lk-selplay");
    auto session = sessionAt (44100.0, 1);
    session->prepare (1, 512);
    auto recorder = recorderInto (*session, folder);
    recorder->preRollSeconds = 1;

    const juce::AudioIODeviceCallbackContext context;
    juce::AudioBuffer<float> out (1, 512);
    out.clear();

    auto tone = [] (juce::AudioBuffer<float>& in, int from)
    {
        for (int j = 0; j < 512; ++j)
            in.setSample (0, j, 0.2f * std::sin (2.0f * juce::MathConstants<float>::pi * 180.0f * (float) (from + j) / 44100.0f));
    };

    recorder->punch (false);

    {
        juce::AudioBuffer<float> in (1, 512);

        // 344 blocks of 512 are 176128 frames. The start index passed to tone grows by 512 per
        // block, which keeps the sine continuous across them.
        for (int b = 0; b < 344; ++b)
        {
            tone (in, 512 * b);
            recorder->audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(), 1, 512, context);
            waitForTakeWriter (*recorder);
        }
    }

    recorder->finishTake();
    const auto length = session->track (0).chapter.length();
    check (length > 88200, "a take to audition: " + juce::String (length) + " frames");

    const auto half = length / 2;
    const auto quarter = length / 4;
    recorder->setCursor (half);
    // The ends are given in reverse, as a drag from right to left would leave them, with the
    // cursor at the later one. The selection must come out in order: with 176128 frames it is
    // 44032 to 88064.
    recorder->setSelection (half, quarter);

    // Returns how many blocks passed before the transport left Playing. The limit ends the loop if
    // it never does, and the state check after the call then fails instead of the test hanging.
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
    // The lower limit allows one block less than the selection. The upper one allows 4096 frames
    // more, eight blocks, since the transport can only be looked at between blocks.
    check (played >= half - quarter - 512 && played <= half - quarter + 4096,
           "within a block or two of the selection's end: played " + juce::String (played) + " frames for a selection of "
               + juce::String (half - quarter));
    check (recorder->selectionStart == quarter && recorder->selectionEnd == half && recorder->selectionEnd > recorder->selectionStart,
           "the selection is still there afterwards, so the next press plays it again");
    check (recorder->cursor.load() == quarter,
           "and the cursor is back at its start rather than at the end of what was heard: " + juce::String (recorder->cursor.load()));

    recorder->clearSelection();
    // One second before the end of the chapter. Taking the larger of the length and 44100 first
    // keeps the result at 0 or above for a chapter shorter than a second.
    recorder->setCursor (juce::jmax (length, (juce::int64) 44100) - 44100);
    recorder->spaceKey();
    check (recorder->state.load() == Playing, "with no selection space plays from the cursor");

    blocks = 0;

    if (recorder->state.load() == Playing)
        blocks = runWhilePlaying (258);

    check (recorder->state.load() != Playing, "and stops at the end of the chapter, as it always did");
    // A second is a little over 86 blocks, so at least 85 must have been played. Without this a
    // transport that stopped at once would pass the check before it.
    check (blocks > 84, "having played the second that was left rather than stopping at once: " + juce::String (blocks * 512) + " frames");

    folder.deleteRecursively();
    recorder.reset();
    session.reset();
}

//==============================================================================
void SelfTest::masteringPreviewRouting()
{
    // Two lanes carry different tones: lane 0 is the voice being mastered and lane 1 is music. The
    // level of each is measured alone with the preview off and then on. The music must not change
    // and the voice must, and with both playing the meter must still follow the voice.
    heading ("the mastering chain reaches only the lane being mastered");

    const auto folder = makeTempFolder ("lk-routing");
    auto session = sessionAt (44100.0, 1);
    session->addTrack();
    session->prepare (1, 512);

    // Writes a four-second tone as a 24-bit mono wav and lays it on a lane. If the file can't be
    // made the lane stays empty, and the level checks below then fail.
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

        // From here the writer owns the stream and will delete it, so the pointer has to let go.
        // This must wait until the writer is known to exist: when createWriterFor fails, the
        // stream is still ours to delete.
        stream.release();
        juce::AudioBuffer<float> audio (1, 176400);
        const auto w = (float) (hz * 2.0 * juce::MathConstants<double>::pi);

        for (int i = 0; i < 176400; ++i)
            audio.setSample (0, i, level * std::sin ((float) i * w / 44100.0f));

        writer->writeFromAudioSampleBuffer (audio, 0, 176400);
        // Closing the writer completes the wav header and the file, so it has to happen before the
        // chapter is given the file to read.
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

    // The lane is set before previewing goes on, and disarm goes the other way round, so neither
    // step leaves previewing on with no lane chosen. A lane of -1 means no split.
    auto arm = [&] { recorder->setSplitLane (0); recorder->setPreviewing (true); };
    auto disarm = [&] { recorder->setPreviewing (false); recorder->setSplitLane (-1); };

    // Plays from the start and returns the left output's RMS level in dB. If a meter pointer is
    // given, it also gets the recorder's own meter reading.
    auto measure = [&] (float* meter)
    {
        recorder->setCursor (0);
        recorder->play();
        double sum = 0.0;
        int count = 0;

        // 258 blocks are 132096 frames, so the four-second tones of 176400 frames never run out
        // during a measurement.
        for (int call = 1; call <= 258; ++call)
        {
            out.clear();
            recorder->audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(), 2, 512, context);
            std::this_thread::sleep_for (std::chrono::nanoseconds (2000000));

            // The first 129 blocks, about a second and a half, are played but not counted, so the
            // chain can settle. The sum then covers the other 129.
            if (call >= 130)
            {
                for (int i = 0; i < 512; ++i)
                    sum += (double) out.getSample (0, i) * out.getSample (0, i);

                count += 512;
            }
        }

        // Read before stop, while the meter still shows what was just played.
        if (meter != nullptr)
            *meter = recorder->levelDb (0);

        recorder->stop();
        // The floor of 1e-9 turns total silence into -180 dB instead of the logarithm of zero.
        return count == 0 ? -99.0 : 20.0 * std::log10 (juce::jmax (std::sqrt (sum / count), 1e-9));
    };

    // The values are all written out here, so this test doesn't move when the program's defaults
    // change. What matters below is only that together they change a 0.12 sine by more than 1 dB.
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

    // With lane 1 on solo, the output is the music lane alone.
    session->toggleSolo (1);
    const auto dryMusic = measure (nullptr);

    // The settings are a whole struct, so they are copied under the lock to keep the audio side
    // from reading them half written. The changed flag goes up only after the copy is complete and
    // the lock is free.
    enterSpinning (recorder->preview.settingsLock);
    recorder->preview.pending = settings;
    recorder->preview.settingsLock.exit();
    recorder->preview.settingsChanged = true;

    arm();
    const auto armedMusic = measure (nullptr);
    disarm();

    // A sine's RMS is its peak divided by the square root of two: 0.10 gives 0.0707, which is
    // -23.01 dB. This is checked first because the later checks only compare measurements with
    // each other.
    check (std::abs (dryMusic + 23.01) < 0.3, "a 0.10 sine reads -23.01 dB RMS on the edit page, which is what a 0.10 sine is: "
                                                  + juce::String (dryMusic, 2) + " -- the measurement itself is honest before it is used to judge anything");
    check (std::abs (armedMusic - dryMusic) < 0.1, "and the same lane soloed on the mastering page reads the same: " + juce::String (armedMusic, 2)
                                                       + " against " + juce::String (dryMusic, 2) + " dB, where the chain on the mix gave +4.37 dB");

    // Solo is a toggle, so lane 1 has to be switched off before lane 0 goes on, or both would be
    // heard.
    session->toggleSolo (1);
    session->toggleSolo (0);
    disarm();
    const auto dryVoice = measure (nullptr);

    arm();
    const auto chainedVoice = measure (nullptr);
    disarm();
    // The dry voice is a 0.12 sine, about -21.4 dB RMS. The rise shows that the chain was really
    // running, without which the unchanged music above would prove nothing.
    check (chainedVoice - dryVoice > 1.0, "the lane being mastered is still changed by the chain, by " + juce::String (chainedVoice - dryVoice, 2)
                                              + " dB: " + juce::String (dryVoice, 2) + " dry against " + juce::String (chainedVoice, 2) + " through the panel");

    // Ends the last solo, so both lanes now play together and the meter has two signals to choose
    // between.
    session->toggleSolo (0);
    arm();
    float meter = -100.0f;
    measure (&meter);
    disarm();
    // The limit is wider than the one for the music, because this sets the recorder's meter
    // against an RMS worked out in the test, and the two aren't the same kind of reading.
    check (std::abs (meter - chainedVoice) < 1.5, "with the bed playing underneath, the mastering page's meter still reads the mastered lane: "
                                                      + juce::String (meter, 2) + " dB against " + juce::String (chainedVoice, 2) + " for that lane alone");

    // Previewing is armed at the moment of the punch, so that the recorder has a split to take
    // down.
    arm();
    check (recorder->previewLane.load() == 0, "the panel arms the split");
    recorder->punch (false);
    check (recorder->previewLane.load() < 0, "and starting a take takes it down again");

    recorder->abandonTake();
    recorder->setPreviewing (false);
    folder.deleteRecursively();
    recorder.reset();
    session.reset();
}

//==============================================================================
void SelfTest::deviceEdgeFollowsSessionRate()
{
    // workRate is the rate on the session's side of the converter. The test changes the session's
    // rate under a running recorder and watches when workRate moves: only when followSessionRate
    // is called, and not while a take is running.
    heading ("the device edge follows the session's rate");

    const auto folder = makeTempFolder ("lk-followrate");
    auto session = std::make_unique<Session>();

    // Sets the rate on all tracks, so no lane is left behind at the old one. With oneChannel false
    // the channel counts stay as they are.
    auto setRate = [&] (double rate, bool oneChannel)
    {
        for (auto& track : session->tracks)
        {
            track->chapter.setSampleRate (rate);

            if (oneChannel)
                track->chapter.channels = 1;
        }
    };

    setRate (44100.0, true);
    auto recorder = recorderInto (*session, folder);

    layTake (session->track (0).chapter, writeBuffer (folder, "seed", constantAudio (1, 44100, 0.1f, 0.0f), 44100.0), 44100);

    recorder->prepareForDevice (48000.0, 1, 2, 512);
    // A function and not a value: workRate changes during the test, and each message has to show
    // it as it is at that moment.
    const auto rate = [&] { return general (recorder->workRate); };
    check (std::abs (recorder->workRate - 44100.0) < 1.0, "the edge is built at the session's rate, not the interface's: " + rate());

    recorder->followSessionRate();
    check (std::abs (recorder->workRate - 44100.0) < 1.0, "and asking again while they agree changes nothing");

    // Changing the chapters alone doesn't reach the recorder. The check right after this shows the
    // state in which session and edge disagree, which is what followSessionRate is there to end.
    setRate (48000.0, false);
    check (std::abs (recorder->workRate - 44100.0) < 1.0,
           "a session opened at 48 kHz leaves the edge converting from a rate the session no longer has -- which is the bug");

    recorder->followSessionRate();
    check (std::abs (recorder->workRate - 48000.0) < 1.0, "the timer catches it and the edge follows: " + rate());

    recorder->punch (false);
    check (recorder->state.load() == Recording, "a take starts");

    // The session goes back to 44.1 in the middle of a take. Rebuilding the converter now would
    // change the rate partway through the audio, so the edge has to stay at 48 until the take is
    // over.
    setRate (44100.0, false);
    recorder->followSessionRate();
    check (std::abs (recorder->workRate - 48000.0) < 1.0, "a rate change during a take is ignored until the take ends: " + rate());

    // Nothing needs to remember the rate change that was ignored: the rates still differ, so the
    // next call finds the difference again and acts on it.
    recorder->abandonTake();
    recorder->followSessionRate();
    check (std::abs (recorder->workRate - 44100.0) < 1.0, "and is picked up as soon as it has: " + rate());

    using Follow = Recorder::RateFollow;
    check (Recorder::followDecision (48000.0, 44100.0, Stopped, true) == Follow::rebuild,
           "with a device open and the rates apart, the edge is rebuilt");
    check (Recorder::followDecision (48000.0, 44100.0, Stopped, false) == Follow::remember,
           "with no device open there is nothing to rebuild, so the rate is just remembered");
    check (Recorder::followDecision (44100.0, 44100.0, Stopped, true) == Follow::nothing
               && Recorder::followDecision (44100.0, 44100.0, Stopped, false) == Follow::nothing,
           "rates that agree are left alone");
    // Rates are compared with some slack. Differences of 0.5 and 0.6 Hz count as equal, so small
    // rounding can't set off a rebuild.
    check (Recorder::followDecision (44100.5, 44100.0, Stopped, true) == Follow::nothing
               && Recorder::followDecision (44100.0, 44100.6, Stopped, false) == Follow::nothing,
           "as are rates that agree to within a fraction of a hertz");
    // The roll-in before a take counts as part of it, so PreRoll holds the rebuild back just as
    // Recording does.
    check (Recorder::followDecision (48000.0, 44100.0, Recording, true) == Follow::nothing
               && Recorder::followDecision (48000.0, 44100.0, Recording, false) == Follow::nothing
               && Recorder::followDecision (48000.0, 44100.0, PreRoll, true) == Follow::nothing,
           "and nothing is rebuilt while a take is running, whatever the rates say");
    // The first argument is the session's rate, the one to follow. Zero there means that no rate
    // is known, and neither a rebuild nor remembering it makes sense.
    check (Recorder::followDecision (0.0, 44100.0, Stopped, true) == Follow::nothing
               && Recorder::followDecision (0.0, 44100.0, Stopped, false) == Follow::nothing,
           "a rate of nothing is not a rate to follow");

    // followSessionRate isn't called this time: preparing the device reads the session's rate by
    // itself, so a detach and a new prepare is enough.
    setRate (48000.0, false);
    recorder->audioDeviceStopped();
    recorder->prepareForDevice (48000.0, 1, 2, 512);
    check (std::abs (recorder->workRate - 48000.0) < 1.0,
           "detaching the callback and putting it back rebuilds the edge at the new rate: " + rate());

    folder.deleteRecursively();
    recorder.reset();
    session.reset();
}

//==============================================================================
void SelfTest::goingAgain()
{
    // Sets the two kinds of take against each other. A roll-in take replaces what follows the
    // cursor and leaves the cursor at the punch point, while an insert pushes the later audio
    // along and leaves the cursor after what it put in.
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

    // The index n starts at 0 on each call, so every attempt gets the same signal and the same
    // number of blocks. Equal lengths below are then a fair sign that one attempt replaced
    // another.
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

    // One whole attempt: roll chooses between a roll-in take and a plain insert at the cursor.
    auto take = [&] (bool roll, int blocks)
    {
        recorder->punch (roll);
        feed (blocks);
        recorder->finishTake();
    };

    take (false, 258);
    const auto l1 = chapter.length();
    check (l1 > 0, "a take lands in the chapter: " + juce::String (l1) + " frames");

    // A third of the way in, about one second into the first take, so there is audio before the
    // punch point to roll in over and audio after it to be replaced.
    const auto p = l1 / 3;
    recorder->setCursor (juce::jmax (p, (juce::int64) 0));

    take (true, 258);
    check (recorder->cursor.load() == p, "after a roll-in take the cursor is back at the punch point, not at the end of the new audio: "
                                             + juce::String (recorder->cursor.load()) + ", punched at " + juce::String (p));
    const auto l2 = chapter.length();
    // The 258 blocks are about three seconds and the roll-in is set to one, so some two seconds
    // remain for the take itself. The check asks for more than one.
    check (l2 > p + 44100, "and a real take went in -- more than a second of it past the punch point, so what follows is about a take "
                           "and not about a rounding error: " + juce::String (l2 - p) + " frames of it");

    // There is no setCursor before this take on purpose; it relies on where the last one left the
    // cursor.
    take (true, 258);
    check (recorder->cursor.load() == p,
           "a second attempt needs no repositioning -- roll in again and the cursor is still where the line starts");
    const auto l3 = chapter.length();
    // The same feed from the same place must end at the same frame. Had the attempt been added
    // instead, the chapter would be longer by about a whole take.
    check (l3 == l2, "and it replaced the first attempt rather than stacking on top of it: " + juce::String (l3) + " frames, was " + juce::String (l2));

    take (true, 258);
    check (recorder->cursor.load() == p && chapter.length() == l2, "and a third, and a fourth, for as long as the line takes");

    // finishTake is called again with no take running, to show that it leaves the chapter alone in
    // that case.
    const auto a = chapter.length();
    recorder->finishTake();
    const auto b = chapter.length();
    check (b == a, "stopping again changes nothing: the material after the cursor goes when the NEXT roll-in asks for it, not when a take ends");

    recorder->setCursor (juce::jmax (p, (juce::int64) 0));
    // 43 blocks are about half a second of insert, and the cursor has to move on past p.
    take (false, 43);
    check (recorder->cursor.load() > p, "an insert still leaves the cursor at the END of what it put in: R is the fixing tool, everything after "
                                        "moves along, and the start of the patch is a place you have finished with");

    folder.deleteRecursively();
    recorder.reset();
    session.reset();
}

//==============================================================================
void SelfTest::immersion()
{
    // No recorder is needed here. The session is asked directly for its two mixes, the one heard
    // while recording and the one for ordinary playback, and then for its rules on lane kinds,
    // record target, removal and undo.
    heading ("immersion mode and levels");

    const auto folder = makeTempFolder ("lk-immersion");
    auto session = sessionAt (44100.0, 1);
    session->prepare (1, 1024);
    session->addTrack();
    session->addTrack();

    juce::AudioBuffer<float> mix (1, 4096);

    // Each lane holds one constant value, so the first sample of the mix is already the sum of the
    // lanes that are let through.
    auto monitor = [&]
    {
        session->readForRecording (mix, 0, 4096, 0);
        return (double) mix.getSample (0, 0);
    };

    auto playback = [&]
    {
        session->read (mix, 0, 4096, 0);
        return (double) mix.getSample (0, 0);
    };

    auto near = [] (double value, double expected) { return std::abs (value - expected) < 1e-6; };
    // One more decimal place than the expected sums need, for the messages.
    auto v4 = [] (double value) { return juce::String (value, 4); };

    // The levels 0.25, 0.5 and 0.9 used below give a different sum for each combination of lanes,
    // so a wrong mix also tells which lane is missing or extra.
    auto lay = [&] (int lane, float level, const juce::String& name)
    {
        const auto file = writeBuffer (folder, name, constantAudio (1, 4096, level, 0.0f), 44100.0);

        if (file == juce::File())
            return false;

        auto& chapter = session->track (lane).chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;
        return layTake (chapter, file, 4096);
    };

    // The lane rules: Voice and Foley lanes take a microphone.
    auto records = [] (const Track& t) { return t.kind == Voice || t.kind == Foley; };

    check (session->recordTrack == 0, "recording starts on the top track");
    // Focus and record target are separate. The focus goes to lane 2 here, and the target must
    // stay at 0.
    session->focused = juce::jmin (2, session->trackCount() - 1);
    check (session->recordTrack == 0, "and moving the focus does not move it -- a take has to land where you left it, not where the pointer went");
    session->addTrack();
    check (session->focused == 2 && session->recordTrack == 0, "nor does adding a track steal either one");
    session->setRecordTrack (2);
    check (session->recordTrack == 2, "it moves when it is told to");

    const auto laid = lay (0, 0.25f, "a") && lay (1, 0.5f, "b") && lay (2, 0.9f, "c");
    check (laid, "three tracks with audio on them");

    bool anyFlagged = false;

    for (int t = 0; t < session->trackCount(); ++t)
        if (t != session->recordTrack && session->track (t).playsWhileRecording)
            anyFlagged = true;

    // Checked before any flag is set, so the silence that follows is due to the flags and not to
    // lanes without audio.
    check (! anyFlagged, "nothing plays while recording until something is asked to");
    check (std::abs (monitor()) < 1e-6, "so the monitor mix is silent");

    session->track (0).playsWhileRecording = true;
    auto value = monitor();
    check (near (value, 0.25), "one track chosen, and that is what comes back: " + v4 (value));

    session->track (1).playsWhileRecording = true;
    value = monitor();
    check (near (value, 0.75), "two tracks sum: " + v4 (value));

    session->track (2).playsWhileRecording = true;
    // Lane 2 is the record target and holds 0.9. If its flag counted, the mix would read 1.65.
    check (near (monitor(), 0.75),
           "the track being recorded into stays out of its own monitor mix however it is flagged -- that is the feedback loop");

    session->track (0).mute = true;
    value = monitor();
    check (near (value, 0.5), "a muted track is still muted here: " + v4 (value));

    session->track (0).mute = false;
    session->toggleSolo (1);
    value = monitor();
    // With solo obeyed, only lane 1 would be left and the result would be 0.5.
    check (near (value, 0.75), "and solo does not reach into it: " + v4 (value));

    session->toggleSolo (1);
    session->track (0).gain = 0.2f;
    value = monitor();
    // 0.2 times 0.25 is 0.05, and with lane 1 at 0.5 that makes 0.55.
    check (near (value, 0.55), "the scrolled level applies to the monitor mix, which is what it is for: " + v4 (value));

    value = playback();
    // The same 0.55 plus the record lane's 0.9 makes 1.45. It is over 1.0, so this also shows that
    // the mix isn't clipped at this point.
    check (near (value, 1.45), "and to ordinary playback, where the record track comes back in: " + v4 (value));

    session->track (0).gain = 1.0f;
    check (session->track (0).kind == Voice && session->track (0).placement == Ripple && records (session->track (0))
               && session->track (0).ripples(),
           "a Voice lane records, ripples and masters");

    session->track (1).kind = Music;
    check (! records (session->track (1)) && ! session->track (1).ripples(), "a Music lane does neither");

    session->track (2).kind = Foley;
    check (records (session->track (2)) && ! session->track (2).ripples(),
           "a Foley lane records but does not ripple -- a take stays where it was recorded, which is the whole point of it");

    session->track (3).kind = SFX;
    check (! records (session->track (3)), "and an SFX lane takes no microphone");
    // The 4 is the number of lane kinds and Foley is the last of them. A new kind would need the
    // number changed here.
    check ((Foley + 1) % 4 == Voice, "the kind button cycles back round to the start");

    session->setRecordTrack (2);
    check (session->recordTrack == 2, "a Foley lane can be the record target");

    session->setSelectedForMastering (0);
    // Choosing sets the lane whatever was chosen before, while toggling clears it when the same
    // lane is named again. -1 stands for no lane.
    check (session->masteringTrack == 0, "LK marks a lane for mastering");
    session->toggleSelectedForMastering (0);
    check (session->masteringTrack == -1, "clicking the lit one turns it off -- nothing chosen is a real state, and a button you can only hand "
                                          "to another button is not a button");
    session->toggleSelectedForMastering (2);
    check (session->masteringTrack == 2, "and clicking another lights that one");

    session->setSelectedForMastering (-1);
    session->setRecordTrack (3);
    // The target is lane 3, and taking out lane 1 moves the lanes after it up by one. The index
    // has to drop to 2 to keep meaning the same lane.
    session->removeTrack (1, true);
    check (session->recordTrack == 2, "removing a track above the record target brings it down with it");

    session->setRecordTrack (1);
    // Now the target itself is removed. Its index must end on a lane that exists, and here it goes
    // to 0.
    session->removeTrack (1, true);
    check (session->recordTrack == 0 && session->trackCount() >= 1, "and removing the record target itself leaves it somewhere real");

    // Replaces the first 100 frames with nothing, a plain deletion, with -1 in place of a take.
    // The session is then told to notice the edit, and after that it has something to undo.
    session->track (0).chapter.replaceRange (0, 100, -1, 0, 0, false);
    session->noticeEdits();
    check (session->newestUndo() != nullptr, "an edit gives undo something to do");

    session->forgetHistory();
    check (session->newestUndo() == nullptr && session->newestRedo() == nullptr,
           "and forgetting the history takes it all away rather than leaving half a path back");

    // Forgetting must not switch the history off, so a second edit of the same kind has to be
    // recorded again.
    session->track (0).chapter.replaceRange (0, 100, -1, 0, 0, false);
    session->noticeEdits();
    check (session->newestUndo() != nullptr, "while the next edit after one starts the history again");

    folder.deleteRecursively();
    session.reset();
}

//==============================================================================
// 6 preview chain: what the live preview of the mastering strip is worth
// against the file that mastering writes.
void SelfTest::previewAgainstTheMaster()
{
    // Speech-like audio is mastered to a file and also played through the preview chain, and the
    // two are compared sample by sample from several starting points. Then Raw is compared with
    // the untouched input, and the warm-up is timed.
    constexpr double rate = 44100.0;
    constexpr int total = 3307500; // 75 s
    constexpr int blockSize = 512;

    const auto folder = makeTempFolder ("lk-preview");
    const auto file = folder.getChildFile ("speech.wav");

    {
        // Speech-like noise: 3.7 Hz syllables inside phrases of about 5.6 s, with
        // room noise in the pauses between them.
        std::vector<float> speech ((size_t) total);
        // A fixed seed, so the noise and all the levels measured from it are the same on every
        // run.
        juce::Random random (99);

        for (int i = 0; i < total; ++i)
        {
            const auto t = (double) i / rate;
            const auto noise = 2.0 * (double) random.nextFloat() - 1.0;
            const auto envelope = 0.5 + 0.5 * std::sin (23.24778561 * t);
            // Phrases are 50 times louder than the pauses, 34 dB, which gives level-dependent
            // processing both speech and room noise to tell apart.
            const auto phrase = std::sin (1.130973354 * t) > -0.35 ? 0.035 : 0.0007;
            speech[(size_t) i] = (float) (noise * envelope * phrase);
        }

        writeFloatWav (file, speech.data(), total, rate);
    }

    auto formats = std::make_unique<juce::AudioFormatManager>();
    formats->registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats->createReaderFor (file));

    if (reader != nullptr)
    {
        auto chapter = std::make_unique<Chapter>();
        chapter->setSampleRate (rate);
        chapter->channels = 1;
        // The chapter takes over the reader here, so the pointer must not be used after this line.
        const auto take = chapter->addTake (file, std::move (reader), nullptr);
        chapter->replaceRange (0, 0, take, 0, total, false);

        // The unprocessed audio and its measured level are taken before mastering. After
        // masterChapter a read from the chapter gives the mastered audio, and there would be
        // nothing left to feed the preview with.
        auto original = std::make_unique<juce::AudioBuffer<float>> (1, total);
        chapter->read (*original, total, 0);
        const auto input = measureInputLevel (*chapter, 0, total);

        const MasterSettings settings;
        AcxResult acx;
        juce::String error;
        const auto mastered = masterChapter (*chapter, folder, settings, acx, error, {});
        check (mastered, "the chapter masters: " + (mastered ? juce::String ("yes") : error));

        // A fresh chain, prepared and switched on as the window does it.
        auto makeChain = [&] (bool raw, bool reset)
        {
            auto chain = std::make_unique<PreviewChain>();
            chain->prepare (rate, 1);

            if (! chain->enabled.load())
            {
                // The reset is asked for before the chain is enabled, so that it is already
                // waiting when processing begins.
                chain->resetPending = true;
                chain->enabled = true;
            }

            chain->setPending (settings, raw, false);

            if (reset)
                chain->resetPending = true;

            return chain;
        };

        // Plays [start, total) of the file through the chain in playback-sized blocks.
        auto play = [&] (PreviewChain& chain, int start, int end)
        {
            std::vector<float> out;
            out.reserve ((size_t) (end - start));
            juce::AudioBuffer<float> block (1, blockSize);

            for (int pos = start; pos < end; pos += blockSize)
            {
                // The last block is shorter: 75 seconds are 6459 whole blocks and 492 samples
                // more.
                const auto n = juce::jmin (blockSize, end - pos);
                block.clear();
                block.copyFrom (0, 0, *original, 0, pos, n);
                chain.process (block.getArrayOfWritePointers(), 1, n);
                out.insert (out.end(), block.getReadPointer (0), block.getReadPointer (0) + n);
            }

            return out;
        };

        struct Comparison
        {
            float worst = 0.0f;
            double levelDifference = 0.0, differenceLevel = 0.0;
        };

        // The preview started at a point, after a warm-up over the audio before it, against
        // the mastered chapter from that point on, aligned by the latency the chain publishes.
        auto measure = [&] (double startSeconds, double warmUpSeconds)
        {
            Comparison result;
            const auto s = (int) (startSeconds * rate);
            // The warm-up can't reach back past the start of the file, so it is cut to the audio
            // that lies before the starting point. At 0 seconds there is none.
            const auto w = juce::jmin ((int) (warmUpSeconds * rate), s);

            auto chain = makeChain (false, false);

            // The chain is told the level measured over the whole chapter, as far as that
            // measurement found variation to go by. It then doesn't have to find the level from
            // the audio it has heard so far.
            if (input.varied)
                chain->seedLevel (input.level, input.speechThreshold);

            // The reset is set before the warm-up and not after it, where it would wipe out what
            // the warm-up built.
            chain->resetPending = true;

            if (w > 0)
            {
                juce::AudioBuffer<float> leadIn (1, w);
                leadIn.copyFrom (0, 0, *original, 0, s - w, w);
                chain->warmUp (leadIn);
            }

            const auto out = play (*chain, s, total);
            const auto latency = chain->publishedLatency.load();
            // The chain's output comes late by its latency, so the last stretch of the file never
            // leaves it during this run. That many samples are taken off the comparison, which
            // keeps the index into out within its size.
            const auto count = (total - s) - latency;

            if (count <= 0)
                return result;

            double sumMastered = 0.0, sumPreview = 0.0, sumDifference = 0.0;
            juce::AudioBuffer<float> block (1, 4096);

            for (int k = 0; k < count; k += 4096)
            {
                const auto n = juce::jmin (4096, count - k);
                chapter->read (block, n, s + k);
                const auto* m = block.getReadPointer (0);

                for (int i = 0; i < n; ++i)
                {
                    const auto a = (double) m[i];
                    // Sample i of the mastered block came out of the preview latency samples
                    // later, and this offset lines the two up. Without it, even an identical
                    // preview would show a large difference.
                    const auto b = (double) out[(size_t) (latency + k + i)];
                    result.worst = juce::jmax (result.worst, (float) std::abs (a - b));
                    sumMastered += a * a;
                    sumPreview += b * b;
                    sumDifference += (a - b) * (a - b);
                }
            }

            // Mean power in dB, with a floor of -120 dB so that a difference of exactly zero can
            // go through the logarithm.
            auto meanDb = [count] (double sum) { return 10.0 * std::log10 (juce::jmax (sum / count, 0.000000000001)); };
            const auto fileLevel = meanDb (sumMastered);
            result.levelDifference = meanDb (sumPreview) - fileLevel;
            // Given relative to the mastered audio's own level: -30 means that the error lies 30
            // dB below the programme.
            result.differenceLevel = meanDb (sumDifference) - fileLevel;
            return result;
        };

        if (mastered)
        {
            const auto fromStart = measure (0.0, 0.0);
            // Exactly zero and no tolerance: from the first sample the preview and the master must
            // do the same arithmetic on the same state.
            check (fromStart.worst == 0.0f, "played from the start, the preview is the file, sample for sample");

            const auto cold = measure (50.0, 0.0);
            const auto warm = measure (50.0, 30.0);
            // Both runs start at 50 seconds and differ only in the 30 seconds of lead-in. The warm
            // one has to be better by more than 15 dB.
            check (cold.differenceLevel - 15.0 > warm.differenceLevel,
                   "the warm-up is still worth having: it puts the difference "
                       + juce::String (cold.differenceLevel - warm.differenceLevel, 1) + " dB further down than a cold start");
            check (warm.differenceLevel < -30.0,
                   "after a warm-up it is " + juce::String (-warm.differenceLevel, 1) + " dB under, which is below the room tone");
            check (std::abs (warm.levelDifference) < 0.25,
                   "and the level matches the file to " + juce::String (std::abs (warm.levelDifference), 2) + " dB");

            {
                constexpr int rawLength = 220500; // 5 s
                auto chain = makeChain (true, true);
                const auto out = play (*chain, 0, rawLength);
                const auto latency = chain->publishedLatency.load();
                const auto* in = original->getReadPointer (0);

                float worst = 0.0f;
                double sumOut = 0.0, sumIn = 0.0;

                // Raw still comes out with the chain's latency, so the same offset is used here,
                // and the loop stops that many samples early.
                for (int k = 0; k < rawLength - latency; ++k)
                {
                    const auto o = out[(size_t) (latency + k)];
                    worst = juce::jmax (worst, std::abs (in[k] - o));
                    sumOut += (double) o * o;
                    sumIn += (double) in[k] * in[k];
                }

                // The sums aren't divided by the count, because both cover the same samples and
                // the count would cancel out in the difference.
                const auto difference = 10.0 * std::log10 (juce::jmax (sumOut, 0.000000000001))
                                      - 10.0 * std::log10 (juce::jmax (sumIn, 0.000000000001));

                check (worst < 0.000001f, "Raw passes the audio through untouched (worst " + juce::String (worst, 8) + ")");
                check (std::abs (difference) < 0.01, "and at the level it came in at, so the A/B is a fair one ("
                                                         + juce::String (difference >= 0.0 ? "+" : "")
                                                         + juce::String (difference, 3) + " dB)");
            }

            {
                // Wall-clock time for warming up on 30 seconds of audio. The limit of two seconds
                // depends on the speed and load of the machine, unlike the other checks here.
                auto chain = makeChain (false, false);
                juce::AudioBuffer<float> leadIn (1, 1323000); // 30 s
                leadIn.copyFrom (0, 0, *original, 0, 0, 1323000);

                const auto started = juce::Time::getMillisecondCounterHiRes();
                chain->warmUp (leadIn);
                const auto elapsed = juce::Time::getMillisecondCounterHiRes() - started;

                check (elapsed < 2000.0, "and the warm-up itself costs " + juce::String (elapsed) + " ms on this machine");
            }
        }

        error = {};
        original.reset();
        // The chapter holds the reader on speech.wav, so it is released before the folder with
        // that file is deleted.
        chapter.reset();
    }

    folder.deleteRecursively();
    formats.reset();
}

} // namespace lk
