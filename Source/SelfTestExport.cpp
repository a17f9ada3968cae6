// The self-check's sections: Export and MP3.

#include "SelfTest.h"

#include "Export.h"
#include "Mastering.h"
#include "RoomTone.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace lk
{

// Synthesises chapters as WAV files in temporary folders, lays them into Chapter objects, exports
// them and measures the files that come out: length, edges, level, pitch, rate and single samples.
// The test of the ACX verdict is the exception, as it works on a result filled in by hand and
// touches no files. Noise comes from fixed seeds, so each run sees the same audio. The methods
// share helpers but no audio or folders, so they do not depend on one another's order.
void SelfTest::exportPadding()
{
    ExportSettings settings;
    settings.format = 1;
    settings.mono = true;
    settings.head = 0.75;
    settings.tail = 3.5;
    settings.exportRate = 44100.0;

    // Where the sound starts and stops in whole 50 ms blocks: head and tail in seconds.
    auto measureEdges = [] (const Chapter& chapter, double& head, double& tail)
    {
        // Both stay at 0 when no block is loud enough, so a silent export fails the comparison
        // with the lengths asked for.
        head = tail = 0.0;
        const auto length = chapter.length();
        constexpr int block = 2205;
        juce::AudioBuffer<float> render (1, block);
        juce::int64 firstLoud = -1, lastLoudEnd = -1;

        // Only whole blocks are measured. A remainder of up to 2204 samples at the end is never
        // tested for sound, but it still counts towards the tail, because that is taken from the
        // chapter's full length.
        for (juce::int64 start = 0; start + block <= length; start += block)
        {
            chapter.read (render, block, start);
            double sum = 0.0;

            for (int i = 0; i < block; ++i)
                sum += (double) render.getSample (0, i) * render.getSample (0, i);

            // Mean square in dB, hence 10 and not 20 times the logarithm. The tiny addend keeps
            // log10 away from zero and puts digital silence at -200 dB. The noise made below, at
            // most 0.0008 either way, averages about -67 dB and so stays well under the -45 dB
            // line.
            if (10.0 * std::log10 (sum / block + 0.00000000000000000001) > -45.0)
            {
                if (firstLoud < 0)
                    firstLoud = start;

                // Overwritten by each later loud block, so pauses between the bursts do not end
                // the sound early.
                lastLoudEnd = start + block;
            }
        }

        if (firstLoud >= 0)
        {
            head = (double) firstLoud / 44100.0;
            tail = (double) (length - lastLoudEnd) / 44100.0;
        }
    };

    struct PadCase { const char* words; int head; int tail; };
    // Samples at 44100 Hz: 0.1 s before and 0.2 s after in the first case, 2.5 s and 6 s in the
    // second. With 0.75 s and 3.5 s asked for, the first must be lengthened and the second cut.
    const PadCase cases[] = { { "with too little", 4410, 8820 },
                              { "with too much room tone", 110250, 264600 } };

    for (auto& k : cases)
    {
        const auto folder = makeTempFolder ("lk-pad");

        {
            const auto total = k.head + 264600 + k.tail;
            std::vector<float> samples ((size_t) total);
            juce::Random random (7);

            for (int i = 0; i < total; ++i)
            {
                // Time counts from the start of the voice, not of the file, so the burst pattern
                // is the same whatever the head.
                const auto t = (float) (i - k.head) / 44100.0f;
                // Noise lies under every sample, voice or not, so the pauses hold a room tone that
                // the export can draw on.
                auto x = (2.0f * random.nextFloat() - 1.0f) * 0.0008f;

                // Bursts of 1.3 s in every 2 s over a 6 s stretch. The last one stops at 5.3 s,
                // which leaves another 0.7 s of room noise in front of the tail given in the case.
                if (i >= k.head && i < k.head + 264600 && std::fmod (t, 2.0f) < 1.3f)
                {
                    const auto r2 = random.nextFloat();
                    x += (2.0f * r2 - 1.0f) * 0.22f * (float) (0.5 + 0.5 * std::sin (18.8495559 * (double) t));
                }

                samples[(size_t) i] = x;
            }

            writeFloatWav (folder.getChildFile ("padded.wav"), samples.data(), total, 44100.0);
        }

        {
            juce::AudioFormatManager formats;
            // Without registered formats the manager has nothing to open a WAV with, and
            // createReaderFor would give null.
            formats.registerBasicFormats();

            Chapter chapter;
            chapter.setSampleRate (44100.0);
            chapter.channels = 1;

            if (layFileAsChapter (chapter, formats, folder.getChildFile ("padded.wav")) >= 0)
            {
                AcxResult result;
                juce::String error;
                const auto out = folder.getChildFile ("out.wav");
                const auto ok = exportChapter (chapter, out, settings, result, error, {});
                check (ok, "a chapter " + juce::String (k.words) + " exports: " + (ok ? juce::String ("yes") : error));

                Chapter exported;
                exported.setSampleRate (44100.0);
                exported.channels = 1;

                if (ok && layFileAsChapter (exported, formats, out) >= 0)
                {
                    double head = 0.0, tail = 0.0;
                    measureEdges (exported, head, tail);

                    // Edges are only known to the 50 ms grid, so a correct export can still be off
                    // by about a block. The tolerance of 0.2 s is four blocks.
                    check (std::abs (head - settings.head) < 0.2,
                           "  head came out at " + juce::String (head, 2) + " s against the "
                               + juce::String (settings.head, 2) + " asked for");
                    check (std::abs (tail - settings.tail) < 0.3,
                           "  tail came out at " + juce::String (tail, 2) + " s against the "
                               + juce::String (settings.tail, 2) + " asked for");
                }
            }
        }

        // The chapters and the format manager are out of scope here, so the folder goes after the
        // objects that worked on its files.
        folder.deleteRecursively();
    }

    // A chapter with no pauses has no room tone to give: its tail must be silence.
    const auto folder = makeTempFolder ("lk-dense");

    {
        const int total = 352800;
        std::vector<float> samples ((size_t) total);
        juce::Random random (11);

        // Eight seconds of steady noise up to 0.2, about -19 dB, without a single gap that could
        // serve as room tone.
        for (auto& x : samples)
            x = (2.0f * random.nextFloat() - 1.0f) * 0.2f;

        writeFloatWav (folder.getChildFile ("dense.wav"), samples.data(), total, 44100.0);
    }

    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        Chapter chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;

        if (layFileAsChapter (chapter, formats, folder.getChildFile ("dense.wav")) >= 0)
        {
            AcxResult result;
            juce::String error;
            const auto out = folder.getChildFile ("dense_out.wav");
            const auto ok = exportChapter (chapter, out, settings, result, error, {});
            check (ok, "a chapter with no pauses in it still exports: " + (ok ? juce::String ("yes") : error));

            std::unique_ptr<juce::AudioFormatReader> reader (ok ? formats.createReaderFor (out) : nullptr);

            if (reader != nullptr)
            {
                // The last 2 s at 44100 Hz, less than the 3.5 s tail asked for, so the window
                // should hold padding alone. The minimum keeps the start position from going
                // negative on a shorter file.
                const auto n = (int) std::min<juce::int64> (reader->lengthInSamples, 88200);
                // At least one sample even when n is 0, so the buffer is never empty; the divisor
                // below is guarded in the same way.
                juce::AudioBuffer<float> last (1, std::max (n, 1));
                last.clear();
                reader->read (&last, 0, n, reader->lengthInSamples - n, true, false);

                double sum = 0.0;

                for (int i = 0; i < n; ++i)
                    sum += (double) last.getSample (0, i) * last.getSample (0, i);

                const auto level = 10.0 * std::log10 (sum / std::max (n, 1) + 0.00000000000000000001);
                // The chapter's own noise would read about -19 dB here, so -60 dB clearly
                // separates silence from a tail filled with chapter audio.
                check (level < -60.0, "and the tail it wrote is silence rather than speech (" + juce::String (level, 1) + " dB)");
            }
        }
    }

    folder.deleteRecursively();
}

void SelfTest::mp3ExportAndKeptFolder()
{
    const auto folder = makeTempFolder ("lk-mp3");
    writeTone (folder, "tone", 44100.0, 4.0, 0.25f, -1.0f, 1000.0);

    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        Chapter chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;

        if (layFileAsChapter (chapter, formats, folder.getChildFile ("tone.wav")) >= 0)
        {
            ExportSettings settings;
            // This format is held to 320 kbps below; the mp3 in exportFromWrongRate uses format 4
            // and is held to 192.
            settings.format = 2;
            settings.mono = true;
            // No padding, so the file should last the 4 s of the tone and its size can be turned
            // straight into a bit rate.
            settings.head = 0.0;
            settings.tail = 0.0;
            settings.exportRate = 44100.0;

            AcxResult result;
            juce::String error;
            const auto mp3 = folder.getChildFile ("tone.mp3");
            const auto ok = exportChapter (chapter, mp3, settings, result, error, {});
            check (ok, "an mp3 exports with the built-in encoder: " + (ok ? juce::String ("yes") : error));

            if (ok)
            {
                const auto size = mp3.existsAsFile() ? mp3.getSize() : (juce::int64) 0;
                check (mp3.existsAsFile() && size > 1000,
                       "and the file has something in it (" + juce::String (size / 1024) + " KB)");

                // Zeros first, so a file that will not open, or is too short, ends up as "neither"
                // and fails the check.
                juce::uint8 first[4] = {};
                juce::FileInputStream in (mp3);

                if (in.openedOk())
                    in.read (first, 4);

                // An mp3 frame begins with eleven set bits: 0xff, then a byte whose top three bits
                // are set, which means 0xe0 or more. 0xfb passes, for example, and 0xdf does not.
                const juce::String finding = (first[0] == 'I' && first[1] == 'D' && first[2] == '3') ? "ID3 tag"
                                           : (first[0] == 0xff && first[1] > 0xdf)                   ? "frame sync"
                                                                                                     : "neither";
                check (finding != "neither", "and it begins like an mp3 (" + finding + ")");

                // Bytes to kilobits per second over 4 s, with 0.25 as the division by four. At 320
                // kbps the file is about 160000 bytes: 160000 * 8 * 0.25 / 1000 = 320. The margin
                // leaves room for tags and for the padding an encoder adds.
                const auto kbps = (double) size * 8.0 * 0.25 / 1000.0;
                check (kbps > 300.0 && kbps < 340.0,
                       "and it came out at " + general (kbps) + " kbps, against the 320 that was asked for");
            }
        }
    }

    // Any non-empty value keeps the folder and prints its path, so the mp3 can be listened to;
    // otherwise it is deleted.
    const auto keep = juce::SystemStats::getEnvironmentVariable ("LK_KEEP", {});

    if (keep.isNotEmpty())
        std::printf ("kept: %s\n", folder.getFullPathName().toRawUTF8());
    else
        folder.deleteRecursively();
}

void SelfTest::acxCheckKnowsTheRate()
{
    heading ("the ACX check knows about the sample rate");

    // Levels that pass on their own, so that the rate is the only thing left that can change the
    // verdict.
    AcxResult inLimits;
    inLimits.rms = -20.0;
    inLimits.peak = -4.0;
    inLimits.floor = -65.0;
    inLimits.seconds = 600.0;

    // The result is captured by value and copied again inside, so each call starts from the same
    // levels and changes nothing but the rate.
    auto at = [inLimits] (double rate)
    {
        auto r = inLimits;
        r.sampleRate = rate;
        return acxVerdictOf (r);
    };

    check (at (44100.0).levelsPass, "a chapter inside all three levels passes those three");
    check (at (44100.0).passes, "and at 44.1 kHz it passes outright");
    check (at (48000.0).levelsPass, "the same chapter at 48 kHz still has the same levels");
    // levelsPass, ratePasses and passes are tested apart because a wrong rate has to fail the
    // whole without turning the levels red.
    check (! at (48000.0).ratePasses, "but the rate is not one ACX takes");
    check (! at (48000.0).passes,
           "so it does NOT pass -- which is the whole point of checking the rate, because every other lamp is green");
    // Together with the next check this pins the tolerance: being 0.1 Hz off must pass and being
    // 100 Hz off must not.
    check (at (44099.9).ratePasses, "44099.9 is 44.1 kHz with rounding, and passes");
    check (! at (44000.0).ratePasses, "44000 is a different rate, and does not");
    check (! at (96000.0).ratePasses, "nor does 96000, high as it is");
    check (acxVerdictOf (AcxResult()).ratePasses,
           "an unmeasured result defaults to 44.1 rather than to a failure, so an empty chapter does not show a red "
           "lamp for a rate nobody has set yet");
}

void SelfTest::exportFromWrongRate()
{
    heading ("a 48 kHz chapter exported for ACX");

    const auto folder = makeTempFolder ("lk-rate");

    {
        // Eight seconds at 48000 Hz. The length check further down counts on that 8.0.
        const int total = 384000;
        std::vector<float> samples ((size_t) total);
        juce::Random random (99);

        for (int i = 0; i < total; ++i)
        {
            const auto t = (double) i / 48000.0;
            double x = 0.0;

            // Bursts of 1.4 s in every 2 s, the last ending at 7.4 s. The tone is 220 Hz with four
            // weaker harmonics, so its waveform repeats at the 220 Hz period that the pitch check
            // looks for.
            if (std::fmod (t, 2.0) < 1.4)
                x = 0.18 * (std::sin (1382.300767579509 * t) + 0.5 * std::sin (2764.601535159018 * t)
                            + std::sin (4146.902302738527 * t) / 3.0 + 0.25 * std::sin (5529.203070318036 * t)
                            + std::sin (6911.503837897545 * t) / 5.0);

            x += (random.nextDouble() - 0.5) * 0.0006;
            samples[(size_t) i] = (float) x;
        }

        writeFloatWav (folder.getChildFile ("take.wav"), samples.data(), total, 48000.0);
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    {
        Chapter chapter;
        chapter.setSampleRate (48000.0);
        chapter.channels = 1;
        layFileAsChapter (chapter, formats, folder.getChildFile ("take.wav"));

        // Set up here but given its audio only further down, once flat.wav has been written.
        Chapter flatChapter;
        flatChapter.setSampleRate (44100.0);
        flatChapter.channels = 1;

        check (std::abs (chapter.rate - 48000.0) < 1.0, "the chapter is at the rate the interface was running");

        ExportSettings wavSettings;
        wavSettings.format = 0;
        wavSettings.mono = true;
        wavSettings.head = 0.5;
        wavSettings.tail = 1.0;
        wavSettings.exportRate = 44100.0;

        auto mp3Settings = wavSettings;
        mp3Settings.format = 4;

        auto flatSettings = wavSettings;
        flatSettings.format = 1;
        // With no head or tail, sample 0 of the file is sample 0 of the chapter, which the
        // sample-by-sample comparison needs.
        flatSettings.head = 0.0;
        flatSettings.tail = 0.0;

        juce::String error;

        {
            AcxResult result;
            const auto wav = folder.getChildFile ("acx.wav");
            const auto ok = exportChapter (chapter, wav, wavSettings, result, error, {});
            check (ok, "it exports: " + (ok ? juce::String ("yes") : error));

            std::unique_ptr<juce::AudioFormatReader> reader (ok ? formats.createReaderFor (wav) : nullptr);

            if (ok)
                check (reader != nullptr, "and the file reads back");

            if (reader != nullptr)
            {
                // Taken from the file itself; result.sampleRate is checked separately, so the file
                // and the verdict cannot disagree unnoticed.
                const auto fileRate = reader->sampleRate;
                check (std::abs (fileRate - 44100.0) < 1.0,
                       "the file ACX receives is 44100 Hz, whatever the interface was doing: " + general (fileRate));
                check (std::abs (result.sampleRate - 44100.0) < 1.0, "and the ACX check agrees the rate is right");

                const auto seconds = (double) reader->lengthInSamples / fileRate;
                // 0.5 + 8 + 1 - 1 = 8.5 s, and the margin accepts 7.75 to 9.25 s. The voice ends
                // at 7.4 s, so head, voice and tail alone make 8.9 s, which is inside it.
                const auto expected = wavSettings.head + 8.0 + wavSettings.tail - 1.0;
                check (std::abs (seconds - expected) < 0.75,
                       "it lasts what it should: " + juce::String (seconds, 2) + " s against about "
                           + juce::String (expected, 2));

                // The pitch by autocorrelation, 1.2 s in: inside the first burst of voice.
                const auto n = (int) std::min<juce::int64> (reader->lengthInSamples, 60000);
                juce::AudioBuffer<float> x (1, std::max (n, 1));
                x.clear();
                reader->read (&x, 0, n, (juce::int64) (fileRate * 1.2), true, false);
                const auto* data = x.getReadPointer (0);

                int bestLag = -1;
                double best = 0.0;

                // Lags of 110 to 367 samples cover about 401 down to 120 Hz. A 220 Hz tone also
                // matches itself at two periods, about 401 samples, and this range leaves that lag
                // out, so the answer cannot land an octave low.
                for (int lag = 110; lag <= 367; ++lag)
                {
                    double r = 0.0;

                    if (n - lag > 0)
                    {
                        for (int j = 0; j + lag < n; ++j)
                            r += (double) data[j] * data[j + lag];

                        // Divided by the number of products, since a longer lag has fewer of them
                        // and would otherwise lose to a shorter one on count alone.
                        r /= (double) (n - lag < 1 ? 1 : n - lag);
                    }

                    // The first lag is taken unconditionally, so best holds a real correlation
                    // even if all of them are negative.
                    if (bestLag < 0 || r > best)
                    {
                        best = r;
                        bestLag = lag;
                    }
                }

                const auto f = 44100.0 / (double) (bestLag > 0 ? bestLag : 1);
                // One period of 220 Hz is 200.45 samples, so the nearest whole lag, 200, gives
                // 220.5 Hz or about 4 cents sharp. Lags 199 to 202 stay within the 20 cents. Audio
                // written at 44100 Hz without resampling would sound near 202 Hz, almost 147 cents
                // flat.
                const auto cents = 1200.0 * std::log2 (f / 220.0);
                check (std::abs (cents) < 20.0,
                       "and it comes out at the pitch it went in at: " + juce::String (f, 1) + " Hz against "
                           + juce::String (220.0, 1) + " Hz (" + juce::String (cents, 1) + " cents)");
            }
        }

        {
            AcxResult result;
            const auto mp3 = folder.getChildFile ("acx.mp3");
            const auto ok = exportChapter (chapter, mp3, mp3Settings, result, error, {});
            check (ok, "the same chapter exports as mp3: " + (ok ? juce::String ("yes") : error));

            if (ok)
            {
                const auto rate = mp3RateOf (mp3);
                check (rate == 44100, "and the mp3's own frame header says 44100 Hz: " + juce::String (rate));

                const auto size = mp3.existsAsFile() ? mp3.getSize() : (juce::int64) 0;
                // Uses the 8.5 s expected of the WAV. At a steady 192 kbps the accepted range of
                // 175 to 210 amounts to a length of about 7.75 to 9.3 s, so a file of the wrong
                // length falls outside it.
                const auto kbps = (double) size * 8.0 / 8.5 / 1000.0;
                check (kbps > 175.0 && kbps < 210.0,
                       "and it is about the length it should be, by its size at 192 kbps: " + general (kbps) + " kbps");
            }
        }

        {
            // Three seconds at 44100 Hz of a 200 Hz tone with faint noise, already at the export
            // rate so that no conversion is called for.
            const int total = 132300;
            std::vector<float> samples ((size_t) total);
            juce::Random random (7);

            for (int i = 0; i < total; ++i)
                samples[(size_t) i] = (float) (0.2 * std::sin ((double) i * 1256.6370614359173 / 44100.0)
                                               + (random.nextDouble() - 0.5) * 0.0005);

            writeFloatWav (folder.getChildFile ("flat.wav"), samples.data(), total, 44100.0);
        }

        layFileAsChapter (flatChapter, formats, folder.getChildFile ("flat.wav"));

        AcxResult result;
        const auto flatOut = folder.getChildFile ("flat-out.wav");

        if (! exportChapter (flatChapter, flatOut, flatSettings, result, error, {}))
        {
            check (false, "the 44.1 chapter exports: " + error);
        }
        else
        {
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (flatOut));

            // An export that said it worked and left nothing readable is a failure too.
            if (reader == nullptr)
                check (false, "the 44.1 chapter's export reads back");
            else
            {
                const auto m = (int) std::min<juce::int64> (reader->lengthInSamples, 132300);
                juce::AudioBuffer<float> file (1, std::max (m, 1)), played (1, std::max (m, 1));
                file.clear();
                reader->read (&file, 0, m, 0, true, false);
                // The reference is what the chapter plays, not flat.wav, so the comparison covers
                // the export step and nothing before it.
                flatChapter.read (played, m, 0);

                double worst = 0.0;

                for (int i = 0; i < m; ++i)
                    worst = std::max (worst, (double) std::abs (file.getSample (0, i) - played.getSample (0, i)));

                // Exactly zero is demanded: a resampling pass, dither or gain, however slight,
                // would leave some sample different.
                check (worst == 0.0, "a chapter already at 44.1 goes through bit for bit untouched: worst "
                                         + juce::String (worst, 10));
            }
        }
    }

    folder.deleteRecursively();
}

void SelfTest::exportSelectionRange()
{
    heading ("exporting a selection");

    const auto folder = makeTempFolder ("lk-clip");
    const auto takeFile = folder.getChildFile ("take.wav");

    {
        const int total = 264600;
        std::vector<float> samples ((size_t) total);
        juce::Random random (20261007);

        for (int i = 0; i < total; ++i)
        {
            const auto t = (double) i / 44100.0;
            samples[(size_t) i] = (float) (0.3 * (std::sin (823.0972752405258 * t) + 0.5 * std::sin (1646.1945504810517 * t)
                                                  + std::sin (2469.2918257215774 * t) / 3.0
                                                  + 0.25 * std::sin (3292.3891009621034 * t)
                                                  + std::sin (4115.486376202629 * t) / 5.0)
                                           + (random.nextDouble() - 0.5) * 0.001);
        }

        writeFloatWav (takeFile, samples.data(), total, 44100.0);
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    {
        Chapter chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;
        layFileAsChapter (chapter, formats, takeFile);

        check (chapter.length() == 264600, "the test chapter is the length it should be");

        // 1.5 s to 3.25 s, which is 77175 samples. Both ends fall well inside the 6 s take, so
        // audio from outside the range would show up as extra length.
        const juce::int64 from = 66150, to = 143325;
        // The returned gain, not the 4.0 passed in, is what the lift is compared with at the end.
        // The check therefore still holds if the chapter settles on another value.
        const auto g = chapter.adjustGain (from, to, 4.0);

        juce::String error;
        const auto clip = folder.getChildFile ("clip.wav");
        const auto ok = exportRange (chapter, from, to, clip, error);
        check (ok, "the selection exports: " + (ok ? juce::String ("yes") : error));

        if (ok)
        {
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (clip));
            check (reader != nullptr, "and the file that came out can be read back");

            if (reader != nullptr)
            {
                const auto length = reader->lengthInSamples;
                check (length == 77175, "it is exactly as long as the selection, with nothing added at either end: "
                                            + juce::String (length) + " of " + "77175");
                check (std::abs (reader->sampleRate - 44100.0) < 1.0, "and at the chapter's own rate");

                const auto n = (int) std::min<juce::int64> (length, 77175);
                juce::AudioBuffer<float> file (1, std::max (n, 1)), played (1, std::max (n, 1)), take (1, std::max (n, 1));
                file.clear();
                take.clear();
                reader->read (&file, 0, n, 0, true, false);
                // Read from the start of the selection, to line up with sample 0 of the clip.
                chapter.read (played, n, from);

                double worst = 0.0;

                for (int i = 0; i < n; ++i)
                    worst = std::max (worst, (double) std::abs (file.getSample (0, i) - played.getSample (0, i)));

                // The limit is just over 2^-23, about 1.192e-07, which is the size of one step of
                // a 24-bit sample.
                check (worst <= 1.2020928955078125e-07,
                       "and it is the audio the chapter plays over that range, to the bit: worst " + juce::String (worst, 9));

                {
                    std::unique_ptr<juce::AudioFormatReader> original (formats.createReaderFor (takeFile));

                    // The take as recorded, over the same range but without the gain. If it cannot
                    // be opened the buffer stays silent, the ratio becomes huge and the lift check
                    // fails.
                    if (original != nullptr)
                        original->read (&take, 0, n, from, true, false);
                }

                double fileRms = 0.0, takeRms = 0.0;

                // A quarter of a second is left out at each end, so whatever happens at the edges
                // of the gain does not colour the average. At 22051 samples exactly one is left to
                // measure; below that both levels stay 0 and the lift comes out as -100 dB, which
                // fails.
                if (n >= 22051)
                {
                    double fileSum = 0.0, takeSum = 0.0;

                    for (int i = 11025; i < n - 11025; ++i)
                    {
                        fileSum += (double) file.getSample (0, i) * file.getSample (0, i);
                        takeSum += (double) take.getSample (0, i) * take.getSample (0, i);
                    }

                    fileRms = std::sqrt (fileSum / (double) (n - 22050));
                    takeRms = std::sqrt (takeSum / (double) (n - 22050));
                }

                // The lower bound on the divisor avoids dividing by zero when the take is silent.
                // A lift of 4 dB is a ratio of about 1.585.
                const auto ratio = fileRms / std::max (takeRms, 0.000000001);
                auto lift = ratio > 0.0 ? 20.0 * std::log10 (ratio) : -100.0;

                if (lift < -100.0)
                    lift = -100.0;

                check (std::abs (lift - g) < 0.1, "the lift on the selection came through: " + juce::String (lift, 2)
                                                      + " dB against the " + juce::String (g, 2)
                                                      + " dB the chapter says it carries");
            }
        }

        const auto nothing = folder.getChildFile ("nothing.wav");
        // An empty range has to return false and also leave no file, so a caller can rely on the
        // return value alone.
        check (! exportRange (chapter, from, from, nothing, error), "a selection of nothing is refused rather than written");
        check (! nothing.existsAsFile(), "and no file is left behind when it is");

        const auto length = chapter.length();
        const auto tail = folder.getChildFile ("tail.wav");

        // Starts 1000 samples before the end and asks for 50000 beyond it, so only 1000 exist to
        // be written.
        if (! exportRange (chapter, length - 1000, length + 50000, tail, error))
        {
            check (false, "a selection running past the end exports: " + error);
        }
        else
        {
            std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (tail));
            // -1 stands for a file that cannot be read, a length that can never match 1000.
            const auto tailLength = reader != nullptr ? reader->lengthInSamples : (juce::int64) -1;
            check (tailLength == 1000, "a selection running past the end stops at the end: " + juce::String (tailLength));
        }

        folder.deleteRecursively();
    }
}

void SelfTest::cleanHeadAndTail()
{
    heading ("the head and tail of an exported file");

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vorived-headtail");
    // The folder has a fixed name, so anything an earlier run left there is removed before it is
    // created again.
    folder.deleteRecursively();
    folder.createDirectory();

    juce::Random random (20261011);
    // Captured by reference so that every call moves the one generator on; the breaths draw from
    // it too. The noise peaks at about -66 dB and averages about -71 dB.
    auto noise = [&random] { return (random.nextFloat() * 2.0f - 1.0f) * 0.0005f; };
    auto voice = [] (double t) { return std::sin ((float) t * 1130.973388671875f) * 0.12f; };

    // Silence and anything below it read as -200 dB, which keeps log10 away from zero and the
    // messages printable.
    auto db = [] (double x)
    {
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

    // The breath lasts 1323 samples, 30 ms, from sample 529200, under a half-sine that rises from
    // nothing and falls back. Its peak of 0.0158 is about -36 dB: far below the voice, yet well
    // above the room noise.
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
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        Chapter chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;
        layFileAsChapter (chapter, formats, source);
        check (chapter.length() == 1058400, "the test chapter is built");

        juce::AudioBuffer<float> tone;
        // The last argument is the very sample where the breath begins, so room tone taken blindly
        // from that spot would carry the breath with it.
        const auto found = makeRoomTone (chapter, 132300, tone, 529200);
        check (found, "room tone is found in the pauses");

        if (found)
        {
            const auto count = tone.getNumSamples();
            double peak = 0.0, squares = 0.0;

            for (int i = 0; i < count; ++i)
            {
                const auto x = (double) tone.getSample (0, i);
                peak = std::max (peak, std::abs (x));
                squares += x * x;
            }

            const auto peakDb = db (peak);
            const auto rmsDb = db (std::sqrt (squares / std::max (count, 1)));
            // The noise peaks near -66 dB and the breath near -36 dB, so a limit of -50 dB tells
            // them apart with room on both sides.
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
            // The 0.5 to 1 s of the message widened by 0.05 s each way, to allow for how finely an
            // edge can be measured; the tail's limits are widened likewise.
            check (result.head >= 0.45 && result.head <= 1.05,
                   "the head is the length ACX asks for (0.5 to 1 s): " + juce::String (result.head, 2) + " s");
            check (result.tail >= 0.95 && result.tail <= 5.05,
                   "and the tail (1 to 5 s): " + juce::String (result.tail, 2) + " s");
            check (result.headFloor <= -60.0,
                   "the head's noise floor is one ACX accepts: " + juce::String (result.headFloor, 1) + " dB");
            check (result.tailFloor <= -60.0, "and the tail's: " + juce::String (result.tailFloor, 1) + " dB");
            // Peak is checked as well as floor because a sound of 30 ms can hardly move an average
            // taken over seconds, while it stands out at once in the peak.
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

        // Voice from just after 1 s to just before 5 s of an 8 s file, which leaves 3 s of tail.
        if (i >= 44101 && i <= 220499)
            x += voice ((double) i / 44100.0);

        dirty.setSample (0, i, x);
    }

    // Again 1323 samples, from 6.5 s, but at full strength throughout with no fade in or out.
    for (int i = 286650; i <= 287972; ++i)
        dirty.addSample (0, i, 0.0158f * (random.nextFloat() * 2.0f - 1.0f));

    const auto dirtyFile = folder.getChildFile ("dirty.wav");

    if (writeWav24 (dirtyFile, dirty, 44100.0))
    {
        AcxResult measured;
        // Measured directly, not by way of exportChapter, which would write padding of its own.
        // This shows that the measurement can fail a file, without which the passes above would
        // prove little.
        measureHeadAndTail (dirtyFile, measured);
        check (measured.tailPeak > -50.0,
               "a breath left in a tail IS seen: peak " + juce::String (measured.tailPeak, 1) + " dB");
        check (! headAndTailPass (measured), "and the file is failed for it, which is what the real one should have done");
    }

    folder.deleteRecursively();
}

} // namespace lk
