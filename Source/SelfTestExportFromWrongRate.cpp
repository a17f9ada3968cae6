// The self-check's section "a 48 kHz chapter exported for ACX".

#include "SelfTest.h"

#include "Export.h"
#include "Mastering.h"

#include <cmath>
#include <memory>
#include <vector>

// Synthesises 8 s of voice-like sound at 48 kHz, lays it into a chapter and exports that chapter
// at 44100 Hz, first as wav and then as mp3, to show the audio is converted and not merely
// relabelled. The wav is judged by its header, length and pitch, the mp3 by its frame header and
// size. A second chapter, already at 44.1 kHz, then goes out with no padding and has to come back
// sample for sample. The three exports share one temporary folder and one error string; the folder
// is deleted last, after the readers over its files are gone.
void lk::SelfTest::exportFromWrongRate()
{
    heading ("a 48 kHz chapter exported for ACX");

    const auto folder = makeTempFolder ("lk-rate");

    {
        const int total = 384000;
        std::vector<float> samples ((size_t) total);
        // A fixed seed gives the same noise on each run, so a failure can be repeated.
        juce::Random random (99);

        for (int i = 0; i < total; ++i)
        {
            const auto t = (double) i / 48000.0;
            double x = 0.0;

            // Voice for the first 1.4 s of each 2 s: 220 Hz (1382.3 / 2 pi) plus its harmonics up
            // to 1100 Hz. The gaps hold just the faint noise added below, and the last burst ends
            // at 7.4 s of the 8.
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

        Chapter flatChapter;
        flatChapter.setSampleRate (44100.0);
        flatChapter.channels = 1;

        // The premise of the section: were the chapter already at 44100 Hz, the export would have
        // nothing to convert and the checks below would prove nothing.
        check (std::abs (chapter.rate - 48000.0) < 1.0, "the chapter is at the rate the interface was running");

        ExportSettings wavSettings;
        wavSettings.format = 0;
        wavSettings.mono = true;
        wavSettings.head = 0.5;
        wavSettings.tail = 1.0;
        wavSettings.exportRate = 44100.0;

        auto mp3Settings = wavSettings;
        mp3Settings.format = 4;

        // No head or tail, so sample 0 of the file lines up with sample 0 of the chapter in the
        // exact comparison at the end.
        auto flatSettings = wavSettings;
        flatSettings.format = 1;
        flatSettings.head = 0.0;
        flatSettings.tail = 0.0;

        juce::String error;

        {
            AcxResult result;
            const auto wav = folder.getChildFile ("acx.wav");
            const auto ok = exportChapter (chapter, wav, wavSettings, result, error, {});
            check (ok, "it exports: " + (ok ? juce::String ("yes") : error));

            std::unique_ptr<juce::AudioFormatReader> reader (ok ? formats.createReaderFor (wav) : nullptr);

            // Skipped after a failed export, so one failure is not reported twice.
            if (ok)
                check (reader != nullptr, "and the file reads back");

            if (reader != nullptr)
            {
                const auto fileRate = reader->sampleRate;
                check (std::abs (fileRate - 44100.0) < 1.0,
                       "the file ACX receives is 44100 Hz, whatever the interface was doing: " + general (fileRate));
                check (std::abs (result.sampleRate - 44100.0) < 1.0, "and the ACX check agrees the rate is right");

                const auto seconds = (double) reader->lengthInSamples / fileRate;
                // 0.5 + 8 + 1 - 1 = 8.5 s. The 0.75 s of slack also admits 8.9 s, which is the
                // head, sound up to 7.4 s and the tail.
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

                // Lags 110 to 367 cover about 401 down to 120 Hz. The 220 Hz period is about 200.5
                // samples; half of it (100) and twice it (401) both fall outside, so the search
                // cannot land an octave off.
                for (int lag = 110; lag <= 367; ++lag)
                {
                    double r = 0.0;

                    if (n - lag > 0)
                    {
                        for (int j = 0; j + lag < n; ++j)
                            r += (double) data[j] * data[j + lag];

                        // Averaging over the n - lag products keeps longer lags, which have fewer
                        // terms, comparable with shorter ones.
                        r /= (double) (n - lag < 1 ? 1 : n - lag);
                    }

                    // The first lag is taken whatever its score, even a negative one; after that a
                    // tie keeps the shorter lag.
                    if (bestLag < 0 || r > best)
                    {
                        best = r;
                        bestLag = lag;
                    }
                }

                // Whole lags make the pitch coarse: lag 200 gives 220.5 Hz, about 4 cents sharp,
                // and lags 199 to 202 pass. Samples written at 44100 Hz without conversion would
                // sound near 202 Hz, about 147 cents flat, and fail.
                const auto f = 44100.0 / (double) (bestLag > 0 ? bestLag : 1);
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
                // Size stands in for length here: 8.5 s at 192 kbps is 204000 bytes. The bounds of
                // 175 and 210 correspond to roughly 7.75 and 9.3 s, much the same slack as the wav
                // gets.
                const auto kbps = (double) size * 8.0 / 8.5 / 1000.0;
                check (kbps > 175.0 && kbps < 210.0,
                       "and it is about the length it should be, by its size at 192 kbps: " + general (kbps) + " kbps");
            }
        }

        {
            // Three seconds of a 200 Hz tone with faint noise, written at the rate it will be
            // exported at.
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
                flatChapter.read (played, m, 0);

                double worst = 0.0;

                for (int i = 0; i < m; ++i)
                    worst = std::max (worst, (double) std::abs (file.getSample (0, i) - played.getSample (0, i)));

                // Exact equality is intended: any resampling, gain or rounding on the way to the
                // file would make worst non-zero.
                check (worst == 0.0, "a chapter already at 44.1 goes through bit for bit untouched: worst "
                                         + juce::String (worst, 10));
            }
        }
    }

    folder.deleteRecursively();
}

