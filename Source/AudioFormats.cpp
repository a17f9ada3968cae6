#include "AudioFormats.h"

#include "FlacReading.h"
#include "Mp3Reading.h"
#include "OggReading.h"

namespace lk
{

namespace
{
    /** The framework's AIFF format, taking ".aifc" files too: the same reader reads their
        uncompressed and float kinds, which it alone tells from the bytes. */
    class AiffAndAifcFormat : public juce::AiffAudioFormat
    {
    public:
        juce::StringArray getFileExtensions() const override
        {
            auto extensions = juce::AiffAudioFormat::getFileExtensions();
            extensions.addIfNotAlreadyThere (".aifc");
            return extensions;
        }
    };
}

void registerReadableFormats (juce::AudioFormatManager& formats)
{
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new AiffAndAifcFormat(), false);
    formats.registerFormat (new FlacAudioFormat(), false);
    formats.registerFormat (new OggVorbisFormat(), false);
    formats.registerFormat (new Mp3AudioFormat(), false);
}

ReadableFormat readableFormatNamed (const juce::String& formatName) noexcept
{
    // The names the formats above give themselves.
    if (formatName == "WAV file")           return ReadableFormat::wav;
    if (formatName == "AIFF file")          return ReadableFormat::aiff;
    if (formatName == "FLAC file")          return ReadableFormat::flac;
    if (formatName == "Ogg-Vorbis file")    return ReadableFormat::oggVorbis;
    if (formatName == "MP3 file")           return ReadableFormat::mp3;
    return ReadableFormat::other;
}

ReadableFormat readableFormatOf (const juce::AudioFormatReader& reader) noexcept
{
    return readableFormatNamed (reader.getFormatName());
}

} // namespace lk
