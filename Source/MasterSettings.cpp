/*
 * Reads, writes and checks settings by walking the field table, whose member pointers lead to the
 * matching struct member, so a new table row needs no new code here.
 */
#include "MasterSettings.h"

#include <cmath>

namespace lk
{

void MasterField::set (MasterSettings& s, double value) const noexcept
{
    switch (kind)
    {
        case Kind::onOff:   s.*onOff = value != 0.0; break;
        case Kind::amount:  s.*amount = value; break;
        // Clamped before the cast, because converting a double outside the int32 range is
        // undefined. 2.9 stores 2, and NaN stores 0.
        case Kind::index:   s.*index = std::isfinite (value) ? (juce::int32) juce::jlimit (-1.0e9, 1.0e9, value) : 0; break;
    }
}

juce::var MasterField::toVar (const MasterSettings& s) const
{
    switch (kind)
    {
        case Kind::onOff:   return s.*onOff;
        case Kind::amount:  return s.*amount;
        case Kind::index:   return (int) (s.*index);
    }

    return {};
}

const MasterField* findMasterField (const juce::String& key) noexcept
{
    // The pointer returned leads into the constant table, so it stays valid and is not the
    // caller's to delete.
    for (const auto& f : masterFields)
        if (key == f.key)
            return &f;

    return nullptr;
}

MasterSettings defaultMasterSettings() noexcept
{
    MasterSettings s;

    for (const auto& f : masterFields)
        f.set (s, f.byDefault);

    return s;
}

juce::String masterSettingsProblem (const MasterSettings& s)
{
    // In key order; each range is its control's on the mastering strip.
    for (const auto& f : masterFields)
    {
        if (f.kind == MasterField::Kind::onOff)
            continue;

        const auto value = f.get (s);

        // Written as a negated "inside" test because NaN fails both comparisons and is therefore
        // reported too.
        if (! (value >= f.low && value <= f.high))
            return juce::String (f.key) + " takes a number from " + juce::String ((int) f.low) + " to "
                 + juce::String ((int) f.high) + ".";
    }

    return {};
}

} // namespace lk
