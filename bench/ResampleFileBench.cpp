// Converting a one-hour stereo file between 48 kHz and 44.1 kHz, beside SoX's
// very-high-quality converter on the same file when sox is installed.

#include "Bench.h"
#include "BenchTakes.h"

#include "Import.h"

namespace
{

constexpr double benchSeconds = 3600.0;

/** One hour of stereo 24-bit test audio: a gliding tone over soft noise. */
bool writeHour (const juce::File& file, double rate)
{
    file.deleteFile();
    juce::Random random (7);
    double phase = 0.0;

    // Phase and random are captured by reference so that they carry on from one block to the next;
    // the file would otherwise restart its tone at each block.
    return lk::bench::writeWav (file, rate, 2, (juce::int64) std::llround (benchSeconds * rate),
                                [&] (juce::AudioBuffer<float>& audio, juce::int64 done, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            const auto t = (double) (done + i) / rate;
            // The frequency glides between 50 and 350 Hz. Adding up the phase sample by sample
            // keeps the tone continuous while the frequency changes.
            phase += juce::MathConstants<double>::twoPi * (200.0 + 150.0 * std::sin (0.7 * t)) / rate;
            const auto tone = 0.3f * (float) std::sin (phase);
            // Each channel draws its own noise, so the right one is not just a quieter copy of the
            // left. The peak stays near 0.31, far from clipping.
            audio.setSample (0, i, tone + 0.02f * (random.nextFloat() - 0.5f));
            audio.setSample (1, i, 0.8f * tone + 0.02f * (random.nextFloat() - 0.5f));
        }
    });
}

/** Seconds SoX's very-high-quality converter takes over the same conversion; below 0 when it failed. */
double timeSox (const juce::File& sox, const juce::File& source, const juce::File& dest, double rate)
{
    dest.deleteFile();
    juce::ChildProcess child;
    // The arguments are passed as a list, so the spaces in a name such as "hour at 48000.wav" do
    // not split it.
    const juce::StringArray arguments { sox.getFullPathName(), source.getFullPathName(), "-b", "24",
                                        dest.getFullPathName(), "rate", "-v", juce::String ((int) rate) };
    const auto start = lk::bench::now();

    if (! child.start (arguments, juce::ChildProcess::wantStdErr))
        return -1.0;

    // The output is drained before the wait, because a child that fills its pipe with nobody
    // reading would block and never finish.
    child.readAllProcessOutput();
    // Success needs both an end within 600000 ms, ten minutes, and an exit code of 0.
    const auto ok = child.waitForProcessToFinish (600000) && child.getExitCode() == 0;
    const auto seconds = lk::bench::now() - start;
    dest.deleteFile();
    return ok ? seconds : -1.0;
}

void convertHour (const juce::File& scratch, double fromRate, double toRate, const char* name)
{
    const auto source = scratch.getChildFile ("hour at " + juce::String ((int) fromRate) + ".wav");
    const auto dest = scratch.getChildFile ("hour converted.wav");

    if (! writeHour (source, fromRate))
    {
        std::printf ("%-32s could not write the test file in %s\n", name, scratch.getFullPathName().toRawUTF8());
        source.deleteFile();
        return;
    }

    juce::String error;
    const auto start = lk::bench::now();
    const auto ok = lk::resampleFile (source, dest, toRate, error);
    const auto wall = lk::bench::now() - start;
    // The result is deleted once the clock has stopped, whether the conversion worked or not; SoX
    // later writes to the same path.
    dest.deleteFile();

    if (! ok)
    {
        std::printf ("%-32s failed: %s\n", name, error.toRawUTF8());
        source.deleteFile();
        return;
    }

    juce::String extra ("stereo 24-bit");
    const auto sox = lk::bench::findProgram ("sox");

    if (sox == juce::File())
    {
        extra << ", sox not installed";
    }
    else
    {
        const auto soxSeconds = timeSox (sox, source, dest, toRate);

        // A negative time marks a failed SoX run. If SoX took 20 s and ours 10 s, the text reads
        // 180.0x for SoX and 2.00x its speed for ours.
        if (soxSeconds < 0.0)
            extra << ", sox rate -v failed";
        else
            extra << juce::String::formatted (", sox rate -v %.2f s (%.1fx), ours %.2fx its speed",
                                              soxSeconds, benchSeconds / soxSeconds, soxSeconds / wall);
    }

    source.deleteFile();
    lk::bench::report (name, benchSeconds, wall, extra);
}

const lk::bench::Register down ("resampleFile 48k->44.1k", [] (const juce::File& scratch)
{
    convertHour (scratch, 48000.0, 44100.0, "resampleFile 48k->44.1k");
});

const lk::bench::Register up ("resampleFile 44.1k->48k", [] (const juce::File& scratch)
{
    convertHour (scratch, 44100.0, 48000.0, "resampleFile 44.1k->48k");
});

} // namespace
