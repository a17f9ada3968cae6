#include "AudioFormats.h"

#include "FlacReading.h"
#include "Mp3Reading.h"
#include "OggReading.h"

namespace lk
{

void registerReadableFormats (juce::AudioFormatManager& formats)
{
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new FlacAudioFormat(), false);
    formats.registerFormat (new OggVorbisFormat(), false);
    formats.registerFormat (new Mp3AudioFormat(), false);
}

} // namespace lk
