#include "Mastering.h"

#include "Chapter.h"
#include "Peaks.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace lk
{

//==============================================================================
// Low roll-off filter

//==============================================================================
// Sibilance finder

//==============================================================================
// Rendered takes

juce::File nextIntermediate (const Chapter& chapter, const juce::File& folder)
{
    folder.createDirectory();

    auto id = chapter.projectId.load();

    if (id == 0)
    {
        juce::Random random (juce::Time::getHighResolutionTicks()
                             ^ (juce::int64) reinterpret_cast<juce::pointer_sized_int> (&chapter.projectId));
        juce::int64 made = 0;

        while (made == 0)
        {
            const auto high = (juce::uint64) (juce::uint32) random.nextInt();
            const auto low = (juce::uint64) (juce::uint32) random.nextInt();
            made = (juce::int64) (((high << 32) | low) >> 1);
        }

        juce::int64 expected = 0;
        id = chapter.projectId.compare_exchange_strong (expected, made) ? made : expected;
    }

    for (int attempt = 0; attempt < 10000; ++attempt)
    {
        const auto n = chapter.renderSeq.fetch_add (1) + 1;
        const auto file = folder.getChildFile (juce::String (id) + "-" + juce::String (n).paddedLeft ('0', 4) + ".wav");

        if (! file.exists())
            return file;
    }

    return folder.getNonexistentChildFile (juce::String (id), ".wav", true);
}

juce::File intermediatesFolder (const juce::String& name)
{
    auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                      .getChildFile ("Marl Zor")
                      .getChildFile (name);
    folder.createDirectory();
    return folder;
}

juce::File sidecarFor (const juce::File& file)
{
    return file.getSiblingFile (file.getFileNameWithoutExtension() + ".larkspur");
}

int addRenderedTake (Chapter& chapter, const juce::File& folder,
                     const juce::AudioBuffer<float>& audio, juce::String& error)
{
    folder.createDirectory();
    const auto file = nextIntermediate (chapter, folder);

    {
        auto stream = std::make_unique<juce::FileOutputStream> (file, 32768);

        if (! stream->openedOk())
        {
            error = "Could not write to " + file.getFullPathName();
            return -1;
        }

        juce::StringPairArray metadata;
        metadata.set ("AudioFormat", "float");

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), chapter.rate,
                                 (unsigned int) juce::jmax (1, audio.getNumChannels()), 32, metadata, 0));

        if (writer == nullptr)
        {
            error = "Could not start a wav file.";
            return -1;
        }

        stream.release(); // the writer owns it now

        if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
        {
            writer.reset();
            file.deleteFile();
            error = "Could not write to " + file.getFullPathName();
            return -1;
        }
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
    {
        error = "The edit was written but could not be read back.";
        return -1;
    }

    auto peaks = std::make_unique<Peaks>();
    peaks->buildFrom (*reader);
    return chapter.addTake (file, std::move (reader), std::move (peaks));
}

} // namespace lk
