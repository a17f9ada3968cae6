#include "Import.h"
#include "Resampling.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace lk
{

//==============================================================================
// File rate conversion

namespace
{
    constexpr int conversionBlock = 32768;

    /** Where a conversion is written until it is whole: dest's name, ".writing", its extension. */
    juce::File writingFileFor (const juce::File& dest)
    {
        return dest.getSiblingFile (dest.getFileNameWithoutExtension() + ".writing" + dest.getFileExtension());
    }
}

bool resampleFile (const juce::File& source, const juce::File& dest, double rate, juce::String& error,
                   const std::function<bool (double)>& progress)
{
    error.clear();

    if (! (rate > 0.0))
    {
        error = "No rate to convert to.";
        return false;
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (source.existsAsFile() ? formats.createReaderFor (source)
                                                                            : nullptr);

    if (reader == nullptr)
    {
        error = "Could not read " + source.getFileName();
        return false;
    }

    const auto sourceRate = reader->sampleRate;

    if (! (sourceRate > 0.0))
    {
        error = source.getFileName() + " does not say what rate it is.";
        return false;
    }

    // A stale file of the temporary name would be appended to, not replaced.
    const auto writing = writingFileFor (dest);
    writing.deleteFile();

    std::unique_ptr<juce::FileOutputStream> stream (writing.createOutputStream (32768));

    if (stream == nullptr || ! stream->openedOk())
    {
        error = "Could not write beside the project.";
        return false;
    }

    const auto channels = (int) juce::jlimit (1u, 2u, reader->numChannels);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned int) channels,
                                                                          24, {}, 0));
    if (writer == nullptr)
    {
        stream.reset();
        writing.deleteFile();
        error = "Could not write a wav at " + juce::String ((juce::int64) std::lround (rate)) + " Hz.";
        return false;
    }

    auto* file = stream.release(); // the writer owns it now

    // Every failure from here on throws the unfinished file away.
    auto fail = [&] (const juce::String& sentence)
    {
        writer.reset();
        writing.deleteFile();
        error = sentence;
        return false;
    };

    StreamResampler converter (sourceRate, rate, channels);
    const auto passThrough = converter.converter.isPassThrough();
    const auto outRoom = passThrough ? conversionBlock
                                     : (int) std::ceil (rate * conversionBlock / sourceRate) + 4;

    juce::AudioBuffer<float> in (channels, conversionBlock);
    juce::AudioBuffer<float> out (channels, outRoom);
    const auto length = reader->lengthInSamples;

    auto write = [&] (int frames)
    {
        return frames <= 0 || writer->writeFromAudioSampleBuffer (out, 0, frames);
    };

    for (juce::int64 position = 0; position < length; position += conversionBlock)
    {
        const auto frames = (int) juce::jmin ((juce::int64) conversionBlock, length - position);
        in.clear();

        if (! reader->read (&in, 0, frames, position, true, channels == 2))
            return fail ("Could not read " + source.getFileName());

        // A block can give more than the output holds only by a sample or two
        // of rounding; what is left comes out with the next drain.
        for (auto produced = converter.push (in, 0, frames, out); produced > 0;
             produced = produced == outRoom && ! passThrough ? converter.drain (out, false) : 0)
        {
            if (! write (produced))
                return fail ("Ran out of room writing the converted clip.");
        }

        if (progress != nullptr && ! progress ((double) (position + frames) / (double) length))
            return fail ("Stopped.");
    }

    if (! passThrough)
    {
        for (auto produced = converter.finish (length, out); produced > 0; produced = converter.drain (out, true))
            if (! write (produced))
                return fail ("Ran out of room writing the converted clip.");
    }

    // Completing the header pushes out the stream's buffer; a full disk shows
    // only in the stream's status.
    if (! writer->flush() || (file->flush(), file->getStatus().failed()))
        return fail ("Ran out of room writing the converted clip.");

    writer.reset();
    reader.reset(); // the source may be the file being replaced

    if (! writing.moveFileTo (dest))
    {
        writing.deleteFile();
        error = "Could not write beside the project.";
        return false;
    }

    return true;
}

} // namespace lk
