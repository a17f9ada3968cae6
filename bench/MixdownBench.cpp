// The mixdown of four one-hour tracks through the -1 dB limiter into one
// 24-bit WAV.

#include "Bench.h"

#include "Mixdown.h"
#include "Session.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{

constexpr double hourSeconds = 3600.0;

/** One hour of mono 24-bit 44.1 kHz audio whose level swells past full scale when four are summed. */
bool writeHour (const juce::File& file, double hz)
{
    file.deleteFile();
    std::unique_ptr<juce::FileOutputStream> stream (file.createOutputStream (1 << 20));

    if (stream == nullptr || ! stream->openedOk())
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 44100.0, 1, 24, {}, 0));

    if (writer == nullptr)
        return false;

    stream.release();

    const int block = 65536;
    const auto total = (juce::int64) std::llround (hourSeconds * 44100.0);
    juce::AudioBuffer<float> audio (1, block);

    for (juce::int64 done = 0; done < total; done += block)
    {
        const auto n = (int) juce::jmin ((juce::int64) block, total - done);

        for (int i = 0; i < n; ++i)
        {
            const auto t = (double) (done + i) / 44100.0;
            const auto swell = 0.2 + 0.2 * std::sin (0.2 * t);
            audio.setSample (0, i, (float) (swell * std::sin (juce::MathConstants<double>::twoPi * hz * t)));
        }

        if (! writer->writeFromAudioSampleBuffer (audio, 0, n))
            return false;
    }

    return true;
}

const lk::bench::Register mixFour ("mixdown 4 x 1 h tracks", [] (const juce::File& scratch)
{
    const char* name = "mixdown 4 x 1 h tracks";
    const auto folder = scratch.getChildFile ("mixdown");
    folder.createDirectory();

    lk::Session session;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    static const double tones[] = { 110.0, 220.0, 330.0, 440.0 };

    for (int i = 0; i < 4; ++i)
    {
        if (i > 0)
            session.addTrack();

        const auto file = folder.getChildFile ("track " + juce::String (i + 1) + ".wav");
        std::unique_ptr<juce::AudioFormatReader> reader (writeHour (file, tones[i]) ? formats.createReaderFor (file) : nullptr);

        if (reader == nullptr)
        {
            std::printf ("%-32s could not write the test files in %s\n", name, folder.getFullPathName().toRawUTF8());
            folder.deleteRecursively();
            return;
        }

        auto& chapter = session.track (i).chapter;
        const auto length = reader->lengthInSamples;
        const auto take = chapter.addTake (file, std::move (reader), nullptr);
        chapter.replaceRange (0, 0, take, 0, length, false);
        session.track (i).gain = 0.9f;
    }

    lk::MixResult result;
    juce::String error;
    const auto start = lk::bench::now();
    const auto ok = lk::renderMixdown (session, { 0, 1, 2, 3 }, folder.getChildFile ("mix-1.wav"), result, error, {});
    const auto wall = lk::bench::now() - start;

    if (! ok)
        std::printf ("%-32s failed: %s\n", name, error.toRawUTF8());
    else
        lk::bench::report (name, hourSeconds, wall,
                           juce::String::formatted ("%.1f track-hours a second, limiter %s",
                                                    4.0 * hourSeconds / wall / 3600.0, result.limited ? "acted" : "idle"));

    folder.deleteRecursively();
});

} // namespace
