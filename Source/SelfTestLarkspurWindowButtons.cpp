// The self-check's section "the Larkspur window: Default, Cancel, Apply, remembered settings, Preview's light".

#include "SelfTest.h"

#include "Larkspur.h"
#include "LarkspurWindow.h"
#include "Mastering.h"

#include <cmath>
#include <limits>
#include <memory>

//==============================================================================
void lk::SelfTest::larkspurWindowButtons()
{
    heading ("the Larkspur window: Default, Cancel, Apply, remembered settings, Preview's light");

    // Equal within one double epsilon, relative to the larger value: about 4.6e-15 at 20.5. The a
    // == b test comes first because two equal infinities would give a NaN difference.
    auto approx = [] (double a, double b)
    {
        const auto d = std::abs (a - b);
        return a == b || d <= std::numeric_limits<double>::min()
            || d <= std::numeric_limits<double>::epsilon() * std::max (std::abs (a), std::abs (b));
    };

    // An index past the last knob reads as 0.0 instead of running off the end of the vector.
    auto knobValue = [] (const LarkspurPanel& panel, size_t i)
    {
        return i < panel.knobs.size() ? panel.knobs[i]->value : 0.0;
    };

    // An absolute tolerance, for readings that have been through the knob's offset arithmetic.
    auto near = [] (double a, double b) { return std::abs (a - b) <= 1e-9; };
    const larkspur::Settings defaults;

    {
        auto p1 = std::make_unique<LarkspurPanel> (larkspur::Module::Level, defaults, "the whole chapter");

        // The Target knob shows 4.5 dB less than the setting it stores: -20.5 is stored and -25.0
        // is shown.
        check (near (knobValue (*p1, 0), -25.0) && approx (p1->currentSettings().levelTarget, -20.5),
               "Level's default aims the voice at -20.5 and its Target knob reads -25.0 -- what the file's RMS "
               "typically comes out at");

        // The same offset in the other direction: a knob turned to -20.5 must store -20.5 + 4.5 =
        // -16.0.
        if (! p1->knobs.empty())
            p1->knobs[0]->setValue (-20.5);

        const auto turned = p1->currentSettings().levelTarget;
        check (near (turned, -16.0), "turned to read -20.5, the stage aims the voice at -16.0: " + juce::String (turned, 2));

        // An older stored target has to survive a trip through the knob. -18.0 is shown as -18.0 -
        // 4.5 = -22.5, and reading it back adds the 4.5 again.
        auto older = defaults;
        older.levelTarget = -18.0;
        p1->showSettings (older);
        check (near (knobValue (*p1, 0), -22.5) && approx (p1->currentSettings().levelTarget, -18.0),
               "settings saved before the change open where they were and are stored back unchanged: -18.0 reads "
               "-22.5 and comes back as -18.0");

        p1->restoreDefaults();
        check (near (knobValue (*p1, 0), -25.0), "Default puts it back to read -25.0");
        // These three have no offset, so the knob and the setting hold the same number.
        check (near (knobValue (*p1, 1), 30.0) && near (knobValue (*p1, 2), 24.0) && near (knobValue (*p1, 3), 0.0),
               "Speed, Range and Trim read what they store, as before");

        auto p2 = std::make_unique<LarkspurPanel> (larkspur::Module::Compression, defaults, "the whole chapter");
        const auto threshold = knobValue (*p2, 0);
        check (near (threshold, -20.4),
               "and no other stage's knobs are moved: Compression's threshold reads " + juce::String (threshold, 1));

        p2.reset();
        p1.reset();
    }

    // For each module at least one of its values here must differ from the default, or the saved
    // != defaultsText check below fails for that module. A new module needs a line of its own.
    larkspur::Settings applied;
    applied.shape = 2;
    applied.rollOffHz = 120;
    applied.declickSensitivity = 3;     applied.declickGapDepth = 25;
    applied.denoiseReduction = 20;      applied.denoiseThreshold = 4;
    applied.levelTarget = -18;          applied.levelSpeed = 10;       applied.levelRange = 12;   applied.levelTrim = -3;
    applied.compThreshold = -30;        applied.compRatio = 4;         applied.compKnee = 6;
    applied.compAttack = 5;             applied.compRelease = 50;      applied.compMakeup = 3;
    applied.deessFrequency = 7000;      applied.deessAmount = 9;
    applied.gateThreshold = -50;        applied.gateRatio = 3;         applied.gateRange = 20;
    applied.gateAttack = 2;             applied.gateHold = 100;        applied.gateRelease = 500;
    applied.limiterCeiling = -6;        applied.limiterHold = 20;      applied.limiterRelease = 100;

    for (int m = 0; m < larkspur::numModules; ++m)
    {
        const auto module = (larkspur::Module) m;
        const auto name = larkspur::nameOf (module);
        // Settings are compared as JSON text, so one string comparison covers whatever toVar
        // writes for the module.
        auto textOf = [module] (const larkspur::Settings& s) { return juce::JSON::toString (s.toVar (module)); };

        const auto saved = textOf (applied);
        // The settings go out to text and are parsed back, so a value lost or altered on either
        // leg shows up as a different string later.
        const auto readBack = larkspur::Settings::fromVar (module, juce::JSON::parse (saved));
        const auto defaultsText = textOf (defaults);

        auto a = std::make_unique<LarkspurPanel> (module, readBack, "the whole track");
        // Taken before the Default button is pressed further down, which changes what a holds.
        const auto openedA = a->currentSettings();
        auto b = std::make_unique<LarkspurPanel> (module, defaults, "the whole track");

        check (textOf (b->currentSettings()) == defaultsText, name + ": the first opening shows the defaults");
        check (textOf (openedA) == saved && saved != defaultsText,
               name + ": saved, read back from the settings file and reopened, it shows the last-applied settings");

        // The callbacks only count, so the checks can tell which one a click reached and that the
        // others stayed quiet.
        int applies = 0, cancels = 0, previews = 0, stops = 0;
        a->onApply = [&applies] (larkspur::Settings) { ++applies; };
        a->onCancel = [&cancels] { ++cancels; };
        a->onPreview = [&previews] (larkspur::Settings) { ++previews; };
        a->onStopPreview = [&stops] { ++stops; };

        // The click handler is called directly, so no mouse event or message loop is needed.
        a->defaultButton.onClick();
        check (textOf (a->currentSettings()) == defaultsText && applies == 0,
               name + ": Default puts every knob back and applies nothing");

        if (module == larkspur::Module::RollOff)
        {
            a->cancelButton.onClick();
            check (cancels == 1 && applies == 0, "Cancel says cancel and nothing else -- no Apply, nothing kept");
            check (! a->previewLooksLit(), "Preview is not lit before it is pressed");

            a->previewButton.onClick();
            check (previews == 1 && stops == 0, "pressed once: a preview");

            // The test plays the window's owner here: it tells the panel that a preview is
            // running, and that state is what turns the next click into Stop.
            a->setPreviewing (true);
            check (a->previewLooksLit(), "while it renders or plays, the button is lit in the accent colour and reads Stop");

            a->previewButton.onClick();
            // The count of previews has to stay at 1 while stops goes from 0 to 1.
            check (previews == 1 && stops == 1, "pressed again while it runs: Stop -- never a second preview over the first");

            // Apply is barred while the preview still runs, which is the one time the same button
            // has to stay usable as Stop.
            a->setCanApply (false, "Waiting for previewing");
            check (a->previewButton.isEnabled(), "and Stop is never greyed, even when Apply is");

            a->setPreviewing (false);
            check (! a->previewLooksLit() && a->previewButton.getButtonText() == "Preview", "stopped, it goes back to Preview");
        }

        b.reset();
        // The panel was declared before the counters its callbacks refer to, so at the end of the
        // scope the counters would go first. Resetting it here destroys it while they still exist.
        a.reset();
    }
}

