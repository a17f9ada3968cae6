// Reading an hour's MP3 as playback reads it: 2048 samples at a time over its first
// two minutes, through the reader a take holds and through a pass's copy of it. The
// slowest read is what the audio callback may wait on; a file with lame's info frame
// must read as steadily as the same frames without one. And 2048 samples from random
// starts, as playback through edit joins reads: a low-rate stereo file (24 kHz, 48 kbit,
// whose frames are small) must cost about what the 44.1 kHz file does.

#include "Bench.h"

#include "AudioFormats.h"
#include "TakeReading.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <vector>

namespace
{

constexpr int blockSize = 2048;
constexpr double rate = 44100.0;

/** Runs a shell command line; true when it exits with 0. */
bool runShell (const juce::String& command)
{
    juce::ChildProcess process;

    if (! process.start (juce::StringArray { "/bin/sh", "-c", command }, 0))
        return false;

    return process.waitForProcessToFinish (20 * 60 * 1000) && process.getExitCode() == 0;
}

/** The same frames without the first one (lame's info frame): what lame -t writes. */
bool writeWithoutTheFirstFrame (const juce::File& from, const juce::File& to)
{
    juce::MemoryBlock bytes;

    if (! from.loadFileAsData (bytes) || bytes.getSize() < 4)
        return false;

    const auto* data = static_cast<const juce::uint8*> (bytes.getData());

    // MPEG-1 layer III at 44.1 kHz, as lame wrote it: 144 * bit rate / rate bytes, and the padding byte.
    static constexpr int kbits[] = { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0 };
    const auto size = (size_t) (144000 * kbits[data[2] >> 4] / 44100 + ((data[2] >> 1) & 1));

    if (data[0] != 0xff || size <= 4 || size >= bytes.getSize())
        return false;

    return to.replaceWithData (data + size, bytes.getSize() - size);
}

/** The slowest and the mean of the reads, in seconds. */
struct Reads
{
    double slowest = 0.0, mean = 0.0;
    bool ok = true;
};

Reads timeReads (juce::AudioFormatReader& reader)
{
    Reads reads;
    juce::AudioBuffer<float> block ((int) reader.numChannels, blockSize);
    const auto upTo = std::min<juce::int64> (reader.lengthInSamples, (juce::int64) (120.0 * rate));
    int count = 0;

    for (juce::int64 at = 0; at < upTo; at += blockSize)
    {
        const auto start = lk::bench::now();
        reads.ok = reader.read (&block, 0, blockSize, at, true, true) && reads.ok;
        const auto wall = lk::bench::now() - start;
        reads.slowest = std::max (reads.slowest, wall);
        reads.mean += wall;
        ++count;
    }

    reads.mean /= std::max (1, count);
    return reads;
}

/** Reads of 2048 samples from random starts over the whole file, the same starts for every run. */
Reads timeRandomReads (const juce::File& file)
{
    auto reader = lk::openTakeReader (file);

    if (reader == nullptr || reader->lengthInSamples <= blockSize)
        return { 0.0, 0.0, false };

    Reads reads;
    juce::AudioBuffer<float> block ((int) reader->numChannels, blockSize);
    juce::Random random (62);
    constexpr int count = 400;

    for (int i = 0; i < count; ++i)
    {
        const auto at = (juce::int64) (random.nextDouble() * (double) (reader->lengthInSamples - blockSize));
        const auto start = lk::bench::now();
        reads.ok = reader->read (&block, 0, blockSize, at, true, true) && reads.ok;
        const auto wall = lk::bench::now() - start;
        reads.slowest = std::max (reads.slowest, wall);
        reads.mean += wall;
    }

    reads.mean /= count;
    return reads;
}

/** The slowest read through the take's reader and through a pass's copy of it. */
Reads timeFile (const juce::File& file)
{
    juce::AudioFormatManager formats;
    lk::registerReadableFormats (formats);
    auto reader = lk::openTakeReader (formats, file);

    if (reader == nullptr)
        return { 0.0, 0.0, false };

    auto copy = lk::reopenTakeReader (formats, file, lk::TakeOpening::of (*reader));

    if (copy == nullptr)
        return { 0.0, 0.0, false };

    const auto own = timeReads (*reader);
    const auto copied = timeReads (*copy);
    return { std::max (own.slowest, copied.slowest), 0.5 * (own.mean + copied.mean), own.ok && copied.ok };
}

const lk::bench::Register mp3Reads ("mp3 reads 1 h", [] (const juce::File& scratch)
{
    const char* name = "mp3 read 2048, 1 h 64k";
    const auto lame = lk::bench::findProgram ("lame");
    const auto ffmpeg = lk::bench::findProgram ("ffmpeg");

    if (! lame.existsAsFile() || ! ffmpeg.existsAsFile())
    {
        std::printf ("%-32s could not run: lame or ffmpeg is not installed\n", name);
        return;
    }

    const auto tagged = scratch.getChildFile ("mp3 reads hour.mp3");
    const auto bare = scratch.getChildFile ("mp3 reads hour t.mp3");

    // An hour of soft pink noise, which every frame must code, at lame's default with its info frame.
    const auto made = runShell (ffmpeg.getFullPathName().quoted() + " -v error -nostdin -f lavfi -i "
                                "anoisesrc=color=pink:amplitude=0.05:sample_rate=44100:duration=3600 "
                                "-ac 1 -c:a pcm_s16le -f wav - | "
                                + lame.getFullPathName().quoted() + " --quiet -b 64 - " + tagged.getFullPathName().quoted())
                   && writeWithoutTheFirstFrame (tagged, bare);

    // The same hour as a 24 kHz stereo file at 48 kbit, each channel its own noise.
    const auto lowRate = scratch.getChildFile ("mp3 reads hour 24k.mp3");
    const auto madeLowRate = made && runShell (ffmpeg.getFullPathName().quoted() + " -v error -nostdin "
                                               "-f lavfi -i anoisesrc=color=pink:amplitude=0.05:sample_rate=24000:duration=3600:seed=1 "
                                               "-f lavfi -i anoisesrc=color=pink:amplitude=0.05:sample_rate=24000:duration=3600:seed=2 "
                                               "-filter_complex amerge=inputs=2 -c:a pcm_s16le -f wav - | "
                                               + lame.getFullPathName().quoted() + " --quiet -m j -b 48 - "
                                               + lowRate.getFullPathName().quoted());

    const auto withInfo = made ? timeFile (tagged) : Reads { 0.0, 0.0, false };
    const auto without = made ? timeFile (bare) : Reads { 0.0, 0.0, false };
    const auto randomFull = made ? timeRandomReads (tagged) : Reads { 0.0, 0.0, false };
    const auto randomLow = madeLowRate ? timeRandomReads (lowRate) : Reads { 0.0, 0.0, false };
    tagged.deleteFile();
    bare.deleteFile();
    lowRate.deleteFile();

    if (! withInfo.ok || ! without.ok || ! randomFull.ok || ! randomLow.ok)
    {
        std::printf ("%-32s could not run: the hour could not be made or read\n", name);
        return;
    }

    lk::bench::report (name, 0.0, withInfo.slowest,
                       "slowest read " + juce::String (withInfo.slowest * 1000.0, 3) + " ms with its info frame, "
                           + juce::String (without.slowest * 1000.0, 3) + " ms without (mean "
                           + juce::String (withInfo.mean * 1000.0, 3) + " / " + juce::String (without.mean * 1000.0, 3)
                           + " ms; target <= 1 ms and <= 2x without)");

    lk::bench::report ("mp3 read 2048 at random, 1 h", 0.0, randomLow.mean,
                       "mean " + juce::String (randomLow.mean * 1000.0, 3) + " ms at 24 kHz stereo 48k, "
                           + juce::String (randomFull.mean * 1000.0, 3) + " ms at 44.1 kHz mono 64k (slowest "
                           + juce::String (randomLow.slowest * 1000.0, 3) + " / " + juce::String (randomFull.slowest * 1000.0, 3)
                           + " ms; target: mean at 24 kHz <= 2x the 44.1 kHz mean)");
});

} // namespace
