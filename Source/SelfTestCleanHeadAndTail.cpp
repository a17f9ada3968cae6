// The self-check's section "the head and tail of an exported file".

#include "SelfTest.h"

#include "Export.h"
#include "Mastering.h"
#include "RoomTone.h"

#include <cmath>

// Checks that a breath in a pause stays out of the padding put around an exported chapter. It
// synthesizes 24 s of tone, room noise and one breath, lays the file out as a chapter, takes room
// tone from it, then exports it and judges the measured head and tail. A second file with a breath
// planted in its tail goes straight to the measuring code and has to fail, which shows that the
// earlier passes mean something. All the noise comes from one seeded generator, so the order in
// which the signals are built decides their samples.
void lk::SelfTest::cleanHeadAndTail()
{
    heading ("the head and tail of an exported file");

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vorived-headtail");
    // The folder name is fixed, so whatever an earlier run left there goes first.
    folder.deleteRecursively();
    folder.createDirectory();

    // The fixed seed repeats the same noise on each run. One more call to the generator anywhere
    // shifts every value drawn after it, in the second file too.
    juce::Random random (20261011);
    // Uniform noise within 0.0005 either way peaks at about -66 dB and has an RMS near -71 dB,
    // which leaves room under the -50 dB peak and -60 dB floor limits used below.
    auto noise = [&random] { return (random.nextFloat() * 2.0f - 1.0f) * 0.0005f; };
    // 1130.97 radians a second is a 180 Hz sine; at 0.12 it peaks near -18 dB, far above the
    // noise.
    auto voice = [] (double t) { return std::sin ((float) t * 1130.973388671875f) * 0.12f; };

    auto db = [] (double x)
    {
        // Zero has no logarithm, so silence is given as -200 dB, and smaller results are held at
        // that same value.
        const auto value = x > 0.0 ? 20.0 * std::log10 (x) : -200.0;
        return value < -200.0 ? -200.0 : value;
    };

    // Voice from 1 to 6, 9 to 11 and 17 to 22 s over room noise, and a breath at 12 s.
    const auto source = folder.getChildFile ("source.wav");
    juce::AudioBuffer<float> audio (1, 1058400);

    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const auto t = (double) i / 44100.0;
        auto x = noise();

        if ((t > 1.0 && t < 6.0) || (t > 9.0 && t < 11.0) || (t > 17.0 && t < 22.0))
            x += voice (t);

        audio.setSample (0, i, x);
    }

    // 1323 samples are 30 ms, starting at 529200, which is 12 s. The half sine fades the breath in
    // and out, and its height of 0.0158 is about -36 dB, well over the -50 dB limit, so tone that
    // picked it up would fail.
    for (int k = 0; k < 1323; ++k)
        audio.addSample (0, 529200 + k,
                         std::sin ((float) k * juce::MathConstants<float>::pi / 1323.0f) * 0.0158f
                             * (random.nextFloat() * 2.0f - 1.0f));

    if (! writeWav24 (source, audio, 44100.0))
    {
        check (false, "could not write the test audio");
        return;
    }

    {
        // The chapter and the format manager live in this block, so they are gone before the
        // folder is deleted at the end; Windows refuses to delete a file that is still open.
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        Chapter chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;
        layFileAsChapter (chapter, formats, source);
        check (chapter.length() == 1058400, "the test chapter is built");

        juce::AudioBuffer<float> tone;
        // The last argument is the very sample where the breath begins, inside the pause from 11
        // to 17 s.
        const auto found = makeRoomTone (chapter, 132300, tone, 529200);
        check (found, "room tone is found in the pauses");

        if (found)
        {
            const auto count = tone.getNumSamples();
            // Peak and RMS are both needed: a single sample at -36 dB among 132300 would raise the
            // RMS by only about 0.1 dB, but it sets the peak.
            double peak = 0.0, squares = 0.0;

            for (int i = 0; i < count; ++i)
            {
                const auto x = (double) tone.getSample (0, i);
                peak = std::max (peak, std::abs (x));
                squares += x * x;
            }

            const auto peakDb = db (peak);
            const auto rmsDb = db (std::sqrt (squares / std::max (count, 1)));
            check (peakDb < -50.0, "and not one sample of it is the breath: peak " + juce::String (peakDb, 1) + " dB");
            check (rmsDb < -60.0, "its level is a noise floor ACX will accept: " + juce::String (rmsDb, 1) + " dB");
        }

        ExportSettings settings;
        settings.format = 0;
        settings.mono = true;
        settings.head = 0.75;
        settings.tail = 3.5;
        settings.exportRate = 44100.0;

        AcxResult result;
        juce::String error;
        const auto ok = exportChapter (chapter, folder.getChildFile ("chapter.wav"), settings, result, error, {});
        check (ok, ok ? juce::String ("the chapter exports") : "it did not export: " + error);

        if (ok)
        {
            check (result.head > 0.0 && result.tail > 0.0,
                   "the written file is measured at both ends: head " + juce::String (result.head, 2) + " s, tail "
                       + juce::String (result.tail, 2) + " s");
            // The limits are the 0.5 to 1 s of the message with 0.05 s of slack at either end; the
            // 0.75 s asked for in the settings sits in the middle. The tail is treated the same
            // way, with 3.5 s inside 0.95 to 5.05.
            check (result.head >= 0.45 && result.head <= 1.05,
                   "the head is the length ACX asks for (0.5 to 1 s): " + juce::String (result.head, 2) + " s");
            check (result.tail >= 0.95 && result.tail <= 5.05,
                   "and the tail (1 to 5 s): " + juce::String (result.tail, 2) + " s");
            check (result.headFloor <= -60.0,
                   "the head's noise floor is one ACX accepts: " + juce::String (result.headFloor, 1) + " dB");
            check (result.tailFloor <= -60.0, "and the tail's: " + juce::String (result.tailFloor, 1) + " dB");
            check (result.tailPeak <= -50.0,
                   "no single sample in the tail is the breath: peak " + juce::String (result.tailPeak, 1) + " dB");
            check (result.headPeak <= -50.0, "nor in the head: peak " + juce::String (result.headPeak, 1) + " dB");
            check (headAndTailPass (result), "so the padding passes as a whole");
        }
    }

    // A file whose tail still holds a breath, 1.5 s after the voice ends.
    juce::AudioBuffer<float> dirty (1, 352800);

    for (int i = 0; i < dirty.getNumSamples(); ++i)
    {
        auto x = noise();

        // 44101 to 220499 are the samples strictly between 1 and 5 s. The file is 8 s long, so a 3
        // s tail follows the voice.
        if (i >= 44101 && i <= 220499)
            x += voice ((double) i / 44100.0);

        dirty.setSample (0, i, x);
    }

    // 286650 is 6.5 s, and with both ends included the loop covers 1323 samples, or 30 ms. The
    // values reach up to 0.0158, while -50 dB is about 0.0032, so the peak stands out clearly.
    for (int i = 286650; i <= 287972; ++i)
        dirty.addSample (0, i, 0.0158f * (random.nextFloat() * 2.0f - 1.0f));

    const auto dirtyFile = folder.getChildFile ("dirty.wav");

    if (writeWav24 (dirtyFile, dirty, 44100.0))
    {
        AcxResult measured;
        measureHeadAndTail (dirtyFile, measured);
        check (measured.tailPeak > -50.0,
               "a breath left in a tail IS seen: peak " + juce::String (measured.tailPeak, 1) + " dB");
        check (! headAndTailPass (measured), "and the file is failed for it, which is what the real one should have done");
    }

    folder.deleteRecursively();
}

