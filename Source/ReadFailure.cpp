#include "ReadFailure.h"

namespace lk
{

juce::String whyReadFailed (const juce::AudioFormatReader& reader)
{
    if (auto* says = dynamic_cast<const SaysWhyReadFailed*> (&reader))
        return says->whyReadFailed();

    return {};
}

ReadFailure readFailureOf (const juce::AudioFormatReader& reader)
{
    if (auto* says = dynamic_cast<const SaysWhyReadFailed*> (&reader))
        return says->readFailure();

    return {};
}

juce::String describeTime (double seconds)
{
    // Tenths, rounded down, so a place is never said to lie past where it is.
    const auto tenths = (juce::int64) std::floor (juce::jmax (0.0, seconds) * 10.0);
    const auto wholeSeconds = tenths / 10;
    const auto hours = wholeSeconds / 3600;
    const auto minutes = (wholeSeconds / 60) % 60;
    const auto secondsPart = juce::String (wholeSeconds % 60).paddedLeft ('0', 2) + "." + juce::String (tenths % 10);

    if (hours > 0)
        return juce::String (hours) + ":" + juce::String (minutes).paddedLeft ('0', 2) + ":" + secondsPart;

    return juce::String (minutes) + ":" + secondsPart;
}

juce::String describeTime (juce::int64 sample, double sampleRate)
{
    jassert (sampleRate > 0.0); // a reader that opened has a rate
    return describeTime (sampleRate > 0.0 ? (double) sample / sampleRate : 0.0);
}

} // namespace lk
