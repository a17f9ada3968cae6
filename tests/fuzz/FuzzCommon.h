// What the fuzz targets need: a private scratch folder and small test takes.

#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <unistd.h>

namespace fuzz
{

/** A folder of this process's own under the temporary folder, emptied at exit. */
inline const juce::File& scratch()
{
    struct Folder
    {
        Folder()
        {
            folder.deleteRecursively();
            folder.createDirectory();
        }

        ~Folder()   { folder.deleteRecursively(); }

        juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("marl-fuzz-" + juce::String ((int) ::getpid())) };
    };

    static Folder f;
    return f.folder;
}

/** A 24-bit WAV of a slow ramp, mono or stereo. */
inline juce::File writeTake (const juce::File& file, int frames, int channels)
{
    file.deleteFile();
    std::unique_ptr<juce::FileOutputStream> stream (file.createOutputStream());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.release(), 44100.0,
                                                                          (unsigned int) channels, 24, {}, 0));
    juce::AudioBuffer<float> audio (channels, frames);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, (float) ((i % 200) - 100) / (200.0f + (float) c));

    writer->writeFromAudioSampleBuffer (audio, 0, frames);
    return file;
}

/** Writes a seed into the corpus folder named by MARL_FUZZ_SEEDS, when it is set. */
inline void addSeed (const juce::String& name, const juce::MemoryBlock& data)
{
    if (const char* dir = std::getenv ("MARL_FUZZ_SEEDS"))
    {
        const juce::File corpus { juce::String (juce::CharPointer_UTF8 (dir)) };
        corpus.createDirectory();
        corpus.getChildFile (name).replaceWithData (data.getData(), data.getSize());
    }
}

} // namespace fuzz
