#include "ReadFailure.h"

#include "Mp3Reading.h"

namespace lk
{

juce::String whyReadFailed (const juce::AudioFormatReader& reader)
{
    if (auto* says = dynamic_cast<const SaysWhyReadFailed*> (&reader))
        return says->whyReadFailed();

    return mp3ReadFailure (reader);
}

} // namespace lk
