// The mastering settings: the record the eight voice stages are mastered with,
// and the one table of its fields (the "--master" key, the name in the
// preferences file, the range its control offers, the default) that the
// command line, the range check, the mastering strip and the preferences all
// read, so a field is described once.
//
// Threads: plain values and pure functions, usable on any thread.

#pragma once

#include <juce_core/juce_core.h>

#include <array>

namespace lk
{

/** The mastering chain's switches and amounts; the fields are named by the "--master" keys. */
struct MasterSettings
{
    bool roll = false;
    double rollHz = 80.0;
    bool dc = true;
    double dcAmt = 6.0;
    bool nr = true;
    double nrDb = 12.0;
    bool comp = true;
    juce::int32 cAmt = 1;
    bool deess = false;
    double deessHz = 6000.0;
    double deessAmt = 6.0;
    bool gate = true;
    double gLevel = -20.0;
    double gAmt = 10.0;
    bool vol = true;
    double target = -20.5;
    bool lim = true;
    double ceiling = -3.5;
};

//==============================================================================
/** One field of MasterSettings, described once. */
struct MasterField
{
    enum class Kind
    {
        onOff,    // a stage's switch
        amount,   // a number, with the range its control offers
        index     // a whole number: the compressor's amount, 0 to 3
    };

    const char* key;          // the "--master" key, and the field's name
    const char* preference;   // its name in the preferences file; nullptr when it is not kept there
    Kind kind;
    double low, high;         // the range an amount or index is held to (unused for a switch)
    double byDefault;         // the value a fresh MasterSettings holds

    bool MasterSettings::* onOff = nullptr;
    double MasterSettings::* amount = nullptr;
    juce::int32 MasterSettings::* index = nullptr;

    /** The field's value in s, as a number (a switch is 1 or 0). */
    constexpr double get (const MasterSettings& s) const noexcept
    {
        return kind == Kind::onOff ? (s.*onOff ? 1.0 : 0.0) : kind == Kind::amount ? s.*amount : (double) (s.*index);
    }

    /** Stores value: a switch as value != 0, an amount as it is, an index truncated
        toward zero (held to a range an int32 holds; not a finite number stores 0). No
        range is checked here: that is masterSettingsProblem's job. */
    void set (MasterSettings& s, double value) const noexcept;

    /** The field's value in s as the preferences file keeps it: a bool, a double or an int. */
    juce::var toVar (const MasterSettings& s) const;
};

/** Every field, in the order of MasterSettings (which is also the keys' order). */
inline constexpr std::array<MasterField, 18> masterFields {{
    { "roll",     "rollOffOn",  MasterField::Kind::onOff,  0.0,     1.0,     0.0,    &MasterSettings::roll },
    { "rollHz",   "rollOffHz",  MasterField::Kind::amount, 20.0,    200.0,   80.0,   nullptr, &MasterSettings::rollHz },
    { "dc",       "declickOn",  MasterField::Kind::onOff,  0.0,     1.0,     1.0,    &MasterSettings::dc },
    { "dcAmt",    "declickAmt", MasterField::Kind::amount, 1.0,     10.0,    6.0,    nullptr, &MasterSettings::dcAmt },
    { "nr",       "denoiseOn",  MasterField::Kind::onOff,  0.0,     1.0,     1.0,    &MasterSettings::nr },
    { "nrDb",     "denoiseDb",  MasterField::Kind::amount, 0.0,     24.0,    12.0,   nullptr, &MasterSettings::nrDb },
    { "comp",     "compOn",     MasterField::Kind::onOff,  0.0,     1.0,     1.0,    &MasterSettings::comp },
    { "cAmt",     "compAmount", MasterField::Kind::index,  0.0,     3.0,     1.0,    nullptr, nullptr, &MasterSettings::cAmt },
    // Every start has the de-esser off at its defaults: these three are not kept.
    { "deess",    nullptr,      MasterField::Kind::onOff,  0.0,     1.0,     0.0,    &MasterSettings::deess },
    { "deessHz",  nullptr,      MasterField::Kind::amount, 3000.0,  10000.0, 6000.0, nullptr, &MasterSettings::deessHz },
    { "deessAmt", nullptr,      MasterField::Kind::amount, 0.0,     12.0,    6.0,    nullptr, &MasterSettings::deessAmt },
    { "gate",     "gateOn",     MasterField::Kind::onOff,  0.0,     1.0,     1.0,    &MasterSettings::gate },
    { "gLevel",   "gateLevel",  MasterField::Kind::amount, -80.0,   0.0,     -20.0,  nullptr, &MasterSettings::gLevel },
    { "gAmt",     "gateAmount", MasterField::Kind::amount, 0.0,     60.0,    10.0,   nullptr, &MasterSettings::gAmt },
    { "vol",      "volumeOn",   MasterField::Kind::onOff,  0.0,     1.0,     1.0,    &MasterSettings::vol },
    { "target",   "target",     MasterField::Kind::amount, -30.0,   -12.0,   -20.5,  nullptr, &MasterSettings::target },
    { "lim",      "limiterOn",  MasterField::Kind::onOff,  0.0,     1.0,     1.0,    &MasterSettings::lim },
    { "ceiling",  "ceiling",    MasterField::Kind::amount, -12.0,   0.0,     -3.5,   nullptr, &MasterSettings::ceiling },
}};

namespace detail
{
    constexpr bool sameText (const char* a, const char* b)
    {
        while (*a != 0 && *a == *b)
            ++a, ++b;

        return *a == *b;
    }

    constexpr bool defaultsAgree()
    {
        const MasterSettings fresh;

        for (const auto& f : masterFields)
            if (f.get (fresh) != f.byDefault)
                return false;

        return true;
    }

    constexpr int fieldIndex (const char* key)
    {
        for (int i = 0; i < (int) masterFields.size(); ++i)
            if (sameText (masterFields[(size_t) i].key, key))
                return i;

        return -1;
    }
}

static_assert (detail::defaultsAgree(), "the table's defaults are a fresh MasterSettings' values");

/** The field a key names; the key must be one of the table's. */
inline const MasterField& masterField (const char* key)
{
    const auto i = detail::fieldIndex (key);
    jassert (i >= 0); // a key that is not in the table
    return masterFields[(size_t) juce::jmax (i, 0)];
}

/** The field a "--master" key names, or nullptr when it names none. */
const MasterField* findMasterField (const juce::String& key) noexcept;

/** The settings a fresh start holds: every field at its default. */
MasterSettings defaultMasterSettings() noexcept;

/** Why these settings cannot be mastered with: the first amount, in key order, that is
    not a finite number inside what its control offers (the roll-off: the band it is
    held to), as a sentence that names its key and range; empty when every one is. */
juce::String masterSettingsProblem (const MasterSettings& settings);

} // namespace lk
