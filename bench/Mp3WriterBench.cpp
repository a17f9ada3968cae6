// One hour of mono 44.1 kHz speech-like audio encoded at 320 kbps through
// lk::Mp3Writer to a file; when the lame command is installed, the same audio
// as a WAV through "lame -b 320 --cbr" for comparison.

#include "Bench.h"
#include "Mp3Writer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace
{

// Builds one synthetic minute in memory and feeds it sixty times to lk::Mp3Writer, timing that
// encode from opening the file to the flush. If lame is found, the same sixty minutes go to a WAV
// and the program is timed on it at two quality settings. The writer's time is kept and divided by
// each lame time for the report. Neither the synthesis nor the WAV writing falls inside a timed
// span.
constexpr double benchRate = 44100.0;
constexpr int minuteSamples = 60 * 44100;
constexpr int minutes = 60;
// A minute of 2646000 samples is 322 full blocks and a last one of 8176, so the writer also gets
// an uneven block each minute.
constexpr int blockSize = 8192;

/** A minute of something like a voice reading: voiced syllables with a moving
    pitch and two formants, fricative noise bursts, word and sentence pauses
    over a faint room noise. The same minute every time.
*/
juce::AudioBuffer<float> speechLikeMinute()
{
    juce::AudioBuffer<float> buffer (1, minuteSamples);
    auto* out = buffer.getWritePointer (0);
    juce::Random random (20261226);
    const double twoPi = juce::MathConstants<double>::twoPi;

    int i = 0;
    double phase = 0.0, lowpass = 0.0;

    // Cuts a segment to what is left of the minute, which keeps out[i] in bounds: with 1000
    // samples left, 0.12 s asks for 5292 and gets 1000. The shortest request is 0.05 s, so n is at
    // least 1 and the outer loop always advances.
    auto segment = [&] (double seconds) { return juce::jmin (minuteSamples - i, (int) (seconds * benchRate)); };

    while (i < minuteSamples)
    {
        // One draw picks the segment: 62% syllables, 16% fricatives, 22% pauses, counted by
        // segments and not by time.
        const float kind = random.nextFloat();

        if (kind < 0.62f)   // voiced syllable
        {
            const int n = segment (0.12 + 0.2 * random.nextDouble());
            const double f0Start = 95.0 + 90.0 * random.nextDouble();
            const double f0End = f0Start * (0.85 + 0.3 * random.nextDouble());
            const double formant1 = 300.0 + 500.0 * random.nextDouble();
            const double formant2 = 900.0 + 1500.0 * random.nextDouble();
            const double level = 0.08 + 0.12 * random.nextDouble();

            for (int s = 0; s < n; ++s, ++i)
            {
                const double t = (double) s / n;
                const double f0 = f0Start + (f0End - f0Start) * t;
                // Phase counts cycles, and adding to it per sample keeps the wave continuous while
                // the pitch glides. Wrapping at 1 does not disturb the harmonics because k is
                // whole: for k = 2, phases 1.25 and 0.25 give 2.5 and 0.5 cycles, the same sine.
                phase = std::fmod (phase + f0 / benchRate, 1.0);

                double v = 0.0;
                // The highest pitch is 185 * 1.15, about 213 Hz, which puts the 24th harmonic near
                // 5.1 kHz, far below the 22.05 kHz where it would alias.
                for (int k = 1; k <= 24 && k * f0 < 8000.0; ++k)
                {
                    const double f = k * f0;
                    // Each term is a resonance peak: the first is 1 at formant1 and 0.5 at 150 Hz
                    // to either side; the second is half as high and wider.
                    const double weight = 1.0 / (1.0 + std::pow ((f - formant1) / 150.0, 2.0))
                                        + 0.5 / (1.0 + std::pow ((f - formant2) / 250.0, 2.0));
                    v += weight / k * std::sin (twoPi * k * phase);
                }

                // The half-sine envelope starts at zero and ends near it, so segments join without
                // a click.
                out[i] = (float) (level * std::sin (juce::MathConstants<double>::pi * t) * v);
            }
        }
        else if (kind < 0.78f)   // fricative
        {
            const int n = segment (0.05 + 0.08 * random.nextDouble());

            for (int s = 0; s < n; ++s, ++i)
            {
                const double noise = random.nextDouble() * 2.0 - 1.0;
                // A one-pole low-pass follows the noise; subtracting it on the next line leaves
                // the hissing upper part.
                lowpass = 0.6 * lowpass + 0.4 * noise;
                out[i] = (float) (0.05 * std::sin (juce::MathConstants<double>::pi * s / n) * (noise - lowpass));
            }
        }
        else   // pause: between words, now and then a sentence's end
        {
            // Draws from 0.78 up to 0.95 pause for 0.05 to 0.15 s, those above for 0.4 to 0.9 s.
            const int n = segment (kind < 0.95f ? 0.05 + 0.1 * random.nextDouble() : 0.4 + 0.5 * random.nextDouble());

            for (int s = 0; s < n; ++s, ++i)
                out[i] = (float) (0.0005 * (random.nextDouble() * 2.0 - 1.0));
        }
    }

    return buffer;
}

// Callers must test problem, not the returned time: a failed flush sets problem and still returns
// the elapsed seconds, while the earlier failures return 0.
double encodeWithWriter (const juce::AudioBuffer<float>& minute, const juce::File& target, juce::String& problem)
{
    const auto start = lk::bench::now();
    auto stream = std::make_unique<juce::FileOutputStream> (target, 32768);

    if (! stream->openedOk())
    {
        problem = "could not open " + target.getFullPathName();
        return 0.0;
    }

    // release() gives up the pointer, so from here the stream is no longer this function's to
    // delete.
    lk::Mp3Writer writer (stream.release(), benchRate, 1, 320);

    if (writer.encoder == nullptr)
    {
        problem = writer.error;
        return 0.0;
    }

    for (int m = 0; m < minutes; ++m)
    {
        for (int i = 0; i < minuteSamples; i += blockSize)
        {
            const float* channels[1] = { minute.getReadPointer (0, i) };

            if (! writer.writeFromFloatArrays (channels, 1, juce::jmin (blockSize, minuteSamples - i)))
            {
                problem = "a write failed";
                return 0.0;
            }
        }
    }

    if (! writer.flush())
        problem = "the flush failed";

    return lk::bench::now() - start;
}

bool writeWav (const juce::AudioBuffer<float>& minute, const juce::File& target)
{
    juce::WavAudioFormat wav;
    // lame gets 16-bit samples, while Mp3Writer is fed the floats directly. The writer is local,
    // so its destruction on return completes the WAV header before lame opens the file.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (target, 32768),
                                                                          benchRate, 1, 16, {}, 0));
    if (writer == nullptr)
        return false;

    for (int m = 0; m < minutes; ++m)
        if (! writer->writeFromAudioSampleBuffer (minute, 0, minuteSamples))
            return false;

    return true;
}

const lk::bench::Register mp3WriterBench ("mp3writer", [] (const juce::File& scratch)
{
    const auto minute = speechLikeMinute();
    const double audioSeconds = minutes * 60.0;
    const auto ours = scratch.getChildFile ("hour.mp3");

    juce::String problem;
    const auto wall = encodeWithWriter (minute, ours, problem);

    if (problem.isNotEmpty())
    {
        std::printf ("%-32s could not run: %s\n", "mp3 writer 320k mono 1 h", problem.toRawUTF8());
        ours.deleteFile();
        return;
    }

    lk::bench::report ("mp3 writer 320k mono 1 h", audioSeconds, wall,
                       "file " + juce::String ((double) ours.getSize() / (1024.0 * 1024.0), 1) + " MiB");
    ours.deleteFile();

    const auto lame = lk::bench::findProgram ("lame");

    if (! lame.existsAsFile())
    {
        std::printf ("%-32s not installed, no comparison\n", "lame -b 320 --cbr");
        return;
    }

    const auto wavFile = scratch.getChildFile ("mp3writer hour.wav");
    const auto theirs = scratch.getChildFile ("hour-lame.mp3");

    // lame's own default quality is 3; the writer asks for 2, so both are timed.
    auto runLame = [&] (const char* name, juce::StringArray arguments)
    {
        // The list is a by-value copy, ordered as program, options, input, output.
        arguments.insert (0, lame.getFullPathName());
        arguments.addArray ({ wavFile.getFullPathName(), theirs.getFullPathName() });

        juce::ChildProcess process;
        const auto start = lk::bench::now();

        // Flags of 0 ask for no output pipe, so nothing has to be read while waiting. The exit
        // code is looked at only once the process has finished within 30 minutes.
        if (process.start (arguments, 0)
            && process.waitForProcessToFinish (30 * 60 * 1000)
            && process.getExitCode() == 0)
        {
            const auto lameWall = lk::bench::now() - start;
            // A ratio below 1 means the writer was quicker: 20 s against 40 s prints 0.50. lame's
            // time includes starting the process and reading the WAV.
            lk::bench::report (name, audioSeconds, lameWall,
                               "file " + juce::String ((double) theirs.getSize() / (1024.0 * 1024.0), 1)
                                 + " MiB  ours/lame time " + juce::String (wall / lameWall, 2));
        }
        else
        {
            std::printf ("%-32s did not finish\n", name);
        }

        // Removed after each run, so the size reported next belongs to that run's own output.
        theirs.deleteFile();
    };

    if (writeWav (minute, wavFile))
    {
        runLame ("lame -b 320 --cbr mono 1 h", { "--silent", "-b", "320", "--cbr" });
        runLame ("lame -b 320 --cbr -q 2 mono 1 h", { "--silent", "-b", "320", "--cbr", "-q", "2" });
    }
    else
    {
        std::printf ("%-32s could not write the WAV for it\n", "lame -b 320 --cbr");
    }

    wavFile.deleteFile();
    theirs.deleteFile();
});

} // namespace
