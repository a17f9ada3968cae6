#include "ReadFailure.h"

namespace lk
{

juce::String whyReadFailed (const juce::AudioFormatReader& reader)
{
    if (auto* says = dynamic_cast<const SaysWhyReadFailed*> (&reader))
        return says->whyReadFailed();

    return {};
}

} // namespace lk
