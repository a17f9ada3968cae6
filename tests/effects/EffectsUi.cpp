// The effect flows of the main window as a person uses them, under a virtual
// display with a window manager (tests/gui.sh) and a JACK server on its dummy
// backend (tests/jack.sh), so previews have an output to play through: the Probe
// and a stage opened from the Effects menu, previewed, applied and closed in the
// middle of a preview; a knob turned by a click in the window of the Probe and of
// the split Probe (whose processor hears a change only when it processes), and in
// a macro step's window, heard in the preview, rendered into the take and kept;
// a mono-only plug-in refused on the stereo chapter; a macro run from the Macros
// menu; macros imported through the file chooser; the plug-in scan over a folder
// of misbehaving plug-ins, and cancelled, also in a walk of folders that never ends, or
// left by closing the window; the reports of a take with a dropout and
// of a take the disk cut short. Set MARL_SHOT_DIR to a folder to keep screenshots
// of the screen.

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>


#include "Controls.h"
#include "FolderListing.h"
#include "MainComponent.h"
#include "Menus.h"
#include "Peaks.h"
#include "Theme.h"

#include "../gui/DisplayTest.h"
#include "../gui/WindowFixture.h"
#include "../unit/UnitHelpers.h"

namespace
{

using namespace displaytest;

const juce::File pluginsFolder { MARL_PLUGINS_DIR };

//==============================================================================
/** The program's look, which also keeps each alert's message where a test can read it. */
class ReadableAlerts : public lk::LookAndFeel
{
public:
    juce::AlertWindow* createAlertWindow (const juce::String& title, const juce::String& message, const juce::String& b1,
                                          const juce::String& b2, const juce::String& b3, juce::MessageBoxIconType icon,
                                          int numButtons, juce::Component* associated) override
    {
        auto* box = lk::LookAndFeel::createAlertWindow (title, message, b1, b2, b3, icon, numButtons, associated);
        box->getProperties().set ("message", message);
        return box;
    }
};

juce::AlertWindow* alertTitled (const juce::String& title)
{
    return showing<juce::AlertWindow> ([&title] (juce::AlertWindow& a) { return a.getName() == title; });
}

juce::String messageOf (juce::AlertWindow* alert)
{
    return alert == nullptr ? juce::String() : alert->getProperties()["message"].toString();
}

/** Presses the alert's button of that text, and waits for the box to go (clickButtonOf). */
::testing::AssertionResult answer (juce::AlertWindow& alert, const juce::String& text)
{
    return clickButtonOf (alert, text);
}

/** Every alert, chooser or other modal box still up goes, so the next test starts clean. */
void dismissModals()
{
    auto& modal = *juce::ModalComponentManager::getInstance();

    for (int i = 0; i < 40 && (showing<juce::AlertWindow>() != nullptr || modal.getNumModalComponents() > 0); ++i)
    {
        if (auto* alert = showing<juce::AlertWindow>())
            alert->exitModalState (0);
        else if (auto* top = modal.getModalComponent (0))
            top->exitModalState (0);

        pumpFor (50);
    }
}

/** Lays a tone over the start of a lane, as a take recorded there would be, with no
    undo step left for it: the effects' own steps are then the only ones. */
void layTone (lk::MainComponent& main, int lane, int n)
{
    layLaneTone (main, lane, n);
    main.getSession().noticeEdits();
    main.getSession().undoSteps.clear();
}

/** Samples of a lane, for telling whether an effect changed them. */
std::vector<float> samplesOf (lk::Chapter& chapter, int from, int n)
{
    juce::AudioBuffer<float> buffer (1, n);
    buffer.clear();
    chapter.read (buffer, n, from);
    return { buffer.getReadPointer (0), buffer.getReadPointer (0) + n };
}

/** The first showing component on the desktop whose accessible title is text. */
juce::Component* findTitled (juce::Component& parent, const juce::String& text)
{
    for (auto* child : parent.getChildren())
    {
        if (child->isShowing())
            if (auto* handler = child->getAccessibilityHandler())
                if (handler->getTitle() == text)
                    return child;

        if (auto* deeper = findTitled (*child, text))
            return deeper;
    }

    return nullptr;
}

juce::Component* menuItemTitled (const juce::String& text)
{
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c->isShowing() && c->getName() == "menu")
            if (auto* item = findTitled (*c, text))
                return item;

    return nullptr;
}

/** The first showing component of that kind inside parent, depth first. */
template <typename Kind>
Kind* firstShowingIn (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* found = dynamic_cast<Kind*> (child); found != nullptr && found->isShowing())
            return found;

        if (auto* deeper = firstShowingIn<Kind> (*child))
            return deeper;
    }

    return nullptr;
}

/** The setting of the plug-in's first parameter (the Probe's Gain), 0 to 1. */
float firstParameterOf (juce::AudioPluginInstance& instance)
{
    const auto& parameters = instance.getParameters();
    return parameters.isEmpty() ? -1.0f : parameters[0]->getValue();
}

using lkunit::DiskRoom;

//==============================================================================
/** The program's window: the main component with the menu bar inside it, its device
    on the JACK server the run started, and the Probe known. */
class Effects : public MainWindowTest
{
protected:
    void SetUp() override
    {
        for (const auto* name : { "plugins.xml", "Macros.json", "settings.json" })
            lk::MainComponent::supportFolder().getChildFile (name).deleteFile();

        openWindow (true, [] (lk::MainComponent& m) { m.getPluginHost().scanner = juce::File (MARL_PROGRAM); });

        // The window manager places and focuses the new window before anything is clicked.
        pumpUntil ([this] { return window->getPeer() != nullptr && window->getPeer()->isFocused(); }, 3000);
        pumpFor (700);
    }

    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        dismissModals();
        closeWindow();
        pumpFor (100);
        lk::MainComponent::projectsFolder().deleteRecursively();
    }

    void knowTheProbe()     { know ("Probe"); }

    void know (const juce::String& name)
    {
        juce::String error;
        ASSERT_TRUE (main->getPluginHost().scanOne (pluginsFolder.getChildFile (name + ".vst3").getFullPathName(), error, 30000))
            << error;
    }

    juce::PluginDescription knownType (const juce::String& name) const
    {
        for (auto& type : main->getPluginHost().sortedTypes())
            if (type.name == name)
                return type;

        return {};
    }

    /** The Gain (0 to 1) that a saved state gives a fresh instance of the plug-in. */
    float gainIn (const juce::String& name, const juce::MemoryBlock& state)
    {
        juce::String error;
        auto instance = main->getPluginHost().instantiate (knownType (name), 44100.0, 1024, error);

        if (instance == nullptr || state.isEmpty())
            return -1.0f;

        instance->setStateInformation (state.getData(), (int) state.getSize());
        return firstParameterOf (*instance);
    }

    /** Clicks the plug-in window's first slider (the Gain of either Probe's generic
        editor) a quarter of the way along, as a person sets it; the Gain it set. */
    float turnTheGain (lk::PluginWindow& w)
    {
        auto* slider = firstShowingIn<juce::Slider> (*w.holder->editor);

        if (slider == nullptr)
            return -1.0f;

        // A click at one place sets one value however often it lands, so a click lost
        // while the window manager still places the new window is simply made again.
        const auto before = firstParameterOf (*w.instance);
        const auto area = slider->getLocalBounds();

        for (int attempt = 0; attempt < 3; ++attempt)
        {
            clickAtSynced (slider->localPointToGlobal (juce::Point<int> (area.getX() + area.getWidth() / 4, area.getCentreY())));

            if (pumpUntil ([&w, before] { return firstParameterOf (*w.instance) != before; }, 3000))
                break;
        }

        return firstParameterOf (*w.instance);
    }

    bool hasOutput() const
    {
        auto* device = main->getRecorder().deviceManager.getCurrentAudioDevice();
        return device != nullptr && device->getCurrentBufferSizeSamples() > 0;
    }

    /** Opens menu number index of the bar and presses its item of that text (until done
        shows it took, when given), as a keyboard
        or assistive-software user does: the bar's own showMenu, then the item's accessible
        press. (The popup polls the mouse button, so a synthetic X click on an item is lost
        whenever it is over before a poll; opening the bar by a real click is the menus
        test's.) */
    bool choose (int index, const juce::String& item, const Until& done = {})
    {
        auto* bar = dynamic_cast<juce::MenuBarComponent*> (window->getMenuBarComponent());

        if (bar == nullptr)
            return false;

        for (int attempt = 0; attempt < 3; ++attempt)
        {
            bar->showMenu (index);

            if (pumpUntil ([&item] { return menuItemTitled (item) != nullptr; }, 3000))
            {
                pumpFor (100);

                if (auto* target = menuItemTitled (item))
                    if (auto* handler = target->getAccessibilityHandler())
                        handler->getActions().invoke (juce::AccessibilityActionType::press);

                // The menu can also go for a reason of its own (the window manager moving the
                // focus), so the press counts once what it was for is seen.
                if (pumpUntil ([&item] { return menuItemTitled (item) == nullptr; }, 2000)
                    && (done == nullptr || pumpUntil (done, 3000)))
                {
                    pumpFor (100);
                    return true;
                }
            }

            screenshot ("menu-missed-" + juce::String (attempt) + ".png");
            juce::PopupMenu::dismissAllActiveMenus();
            pumpFor (300);
        }

        return false;
    }

    bool click (juce::Component& c, const Until& until, int ms = 5000)
    {
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            clickAtSynced (c.getScreenBounds().getCentre());

            if (pumpUntil (until, ms))
                return true;
        }

        return false;
    }

    lk::Chapter& chapter()  { return main->getSession().track (0).chapter; }

    /** The gain a plug-in's knob was turned to, set by a click in its window, is the
        one the preview plays, the one Apply renders into the take and the one kept in
        "pluginSettings", and the window opens on it again. */
    void turnPreviewApplyAndReadBack (const juce::String& name)
    {
        ASSERT_TRUE (hasOutput()) << "this test plays through a JACK server (tests/jack.sh): " << main->getInputName();
        know (name);
        constexpr int length = 44100 * 3;
        layTone (*main, 0, length);
        const auto before = samplesOf (chapter(), 0, length);

        ASSERT_TRUE (choose (2, name, [this] { return main->getOpenPanel<lk::PluginWindow>() != nullptr; }));
        auto* w = main->getOpenPanel<lk::PluginWindow>();
        ASSERT_TRUE (waitForShowing (*w, 500));
        EXPECT_EQ (w->holder->what, "the whole track");

        const auto turned = turnTheGain (*w);
        ASSERT_GT (turned, 0.05f);
        ASSERT_LT (turned, 0.45f) << "a quarter of the way along a slider that starts half way";
        screenshot (name.toLowerCase() + "-turned.png");
        const auto gain = 2.0f * turned;

        auto worstAgainst = [&before, gain] (const float* audio, int from, int to)
        {
            float worst = 0.0f;

            for (int i = from; i < to; ++i)
                worst = std::max (worst, std::abs (audio[i] - gain * before[(size_t) i]));

            return worst;
        };

        // Preview: what plays is the tone at the turned gain, from the cursor.
        ASSERT_EQ (main->getRecorder().cursor.load(), 0);
        ASSERT_TRUE (click (w->holder->previewButton, [this] { return main->getRecorder().isAuditioning(); }, 8000))
            << messageOf (showing<juce::AlertWindow>());
        {
            const juce::SpinLock::ScopedLockType lock (main->getRecorder().auditionLock);
            const auto& heard = main->getRecorder().auditionBuffer;
            ASSERT_EQ (heard.getNumSamples(), length);
            EXPECT_LT (worstAgainst (heard.getReadPointer (0), 0, length), 1e-5f) << "the preview plays the turned gain";
        }
        ASSERT_TRUE (click (w->holder->previewButton, [this] { return ! main->getRecorder().isAuditioning(); }));

        // Apply: the take holds the tone at the turned gain (clear of the joins' smoothing).
        ASSERT_TRUE (click (w->holder->applyButton, [this] { return main->getOpenPanel<lk::PluginWindow>() == nullptr && main->isIdle(); },
                            10000));
        ASSERT_TRUE (pumpUntil ([this] { return main->getSession().undoSteps.size() == 1; }, 2000));
        EXPECT_EQ (showing<juce::AlertWindow>(), nullptr) << messageOf (showing<juce::AlertWindow>());
        const auto after = samplesOf (chapter(), 0, length);
        EXPECT_LT (worstAgainst (after.data(), 6000, length - 6000), 1e-5f) << "the take has the turned gain";

        // The state kept in settings.json gives a fresh instance the turned gain.
        const auto id = knownType (name).createIdentifierString();
        juce::MemoryBlock kept;
        ASSERT_TRUE (kept.fromBase64Encoding (preferences()["pluginSettings"][juce::Identifier (id)].toString()))
            << juce::JSON::toString (preferences());
        EXPECT_NEAR (gainIn (name, kept), turned, 1e-6f);

        // And the window opens on it again.
        ASSERT_TRUE (choose (2, name, [this] { return main->getOpenPanel<lk::PluginWindow>() != nullptr; }));
        EXPECT_NEAR (firstParameterOf (*main->getOpenPanel<lk::PluginWindow>()->instance), turned, 1e-6f);
        ASSERT_TRUE (click (main->getOpenPanel<lk::PluginWindow>()->holder->cancelButton, [this] { return main->getOpenPanel<lk::PluginWindow>() == nullptr; }));
    }

    /** Saves a macro of one step of the plug-in, opens the Macro Maker from the Macros
        menu and opens the macro in it. */
    bool openAOneStepMacro (const juce::PluginDescription& plugin, const juce::String& macroName)
    {
        lk::Macro macro;
        macro.name = macroName;
        lk::MacroStep step;
        step.plugin = plugin.createIdentifierString();
        step.name = plugin.name;
        step.description = plugin;
        macro.steps.push_back (step);

        if (! main->getMacroStore().put (macro)
            || ! choose (3, juce::String::fromUTF8 ("Macro Maker\xe2\x80\xa6"), [this] { return main->getMacroMaker() != nullptr; })
            || ! pumpUntil ([this] { return main->getMacroMaker() != nullptr && main->getMacroMaker()->isShowing(); }, 5000)
            || ! waitForShowing (*main->getMacroMaker(), 500))
            return false;

        main->getMacroMaker()->maker().loadSaved (macroName);
        return main->getMacroMaker()->maker().draft().steps.size() == 1;
    }

    /** Highlights the Macro Maker's first step and presses Edit settings, as a person does. */
    bool openTheFirstStep()
    {
        auto& maker = main->getMacroMaker()->maker();
        auto& chain = maker.chainList;
        clickAtSynced (chain.localPointToGlobal (chain.getRowPosition (0, true).getCentre()));
        return pumpUntil ([&chain] { return chain.getSelectedRow() == 0; }, 3000)
            && click (maker.editButton, [this] { return main->getOpenPanel<lk::PluginWindow>() != nullptr; })
            && waitForShowing (*main->getOpenPanel<lk::PluginWindow>(), 500);
    }

    /** A plug-in step of a macro, edited from the Macro Maker: the gain turned in its
        window is the one the step keeps, and the step's window opens on it again. */
    void turnAStepsKnobAndReadBack (const juce::String& name)
    {
        know (name);
        ASSERT_TRUE (openAOneStepMacro (knownType (name), name + " only"));
        auto& maker = main->getMacroMaker()->maker();

        ASSERT_TRUE (openTheFirstStep());
        EXPECT_EQ (main->getPluginStep(), 0);
        const auto turned = turnTheGain (*main->getOpenPanel<lk::PluginWindow>());
        ASSERT_GT (turned, 0.05f);
        ASSERT_LT (turned, 0.45f);
        screenshot (name.toLowerCase() + "-step-turned.png");

        ASSERT_TRUE (click (main->getOpenPanel<lk::PluginWindow>()->holder->applyButton, [this] { return main->getOpenPanel<lk::PluginWindow>() == nullptr; }));
        EXPECT_NEAR (gainIn (name, maker.draft().steps[0].state), turned, 1e-6f) << "the step keeps the turned gain";
        EXPECT_TRUE (main->getPluginStates().empty()) << "nothing is remembered for the plug-in on its own";

        ASSERT_TRUE (openTheFirstStep());
        EXPECT_NEAR (firstParameterOf (*main->getOpenPanel<lk::PluginWindow>()->instance), turned, 1e-6f) << "the step opens on it again";
        ASSERT_TRUE (click (main->getOpenPanel<lk::PluginWindow>()->holder->cancelButton, [this] { return main->getOpenPanel<lk::PluginWindow>() == nullptr; }));
    }

    juce::var preferences() const
    {
        return juce::JSON::parse (lk::MainComponent::supportFolder().getChildFile ("settings.json"));
    }
};

//==============================================================================
TEST_F (Effects, theProbeFromTheEffectsMenuPreviewsAppliesAsOneStepAndIsRemembered)
{
    ASSERT_TRUE (hasOutput()) << "this test plays through a JACK server (tests/jack.sh): " << main->getInputName();
    knowTheProbe();
    layTone (*main, 0, 44100 * 10);
    main->getRecorder().setSelection (44100, 3 * 44100);
    const auto before = samplesOf (chapter(), 44100, 4410);

    ASSERT_TRUE (choose (2, "Probe", [this] { return main->getOpenPanel<lk::PluginWindow>() != nullptr; }));
    ASSERT_TRUE (pumpUntil ([this] { return main->getOpenPanel<lk::PluginWindow>() != nullptr && main->getOpenPanel<lk::PluginWindow>()->isShowing(); }, 5000));
    auto* probe = main->getOpenPanel<lk::PluginWindow>();
    ASSERT_TRUE (waitForShowing (*probe, 500));
    EXPECT_EQ (probe->getName(), "Probe");
    EXPECT_EQ (probe->holder->what, "the selection");
    EXPECT_TRUE (probe->holder->applyButton.isEnabled()) << probe->holder->why;
    EXPECT_TRUE (main->panelIsOpen()) << "an effect window on the chapter counts as open";
    screenshot ("probe-window.png");

    // The knob is turned; Preview renders six seconds at most and plays them.
    probe->instance->getParameters()[0]->setValueNotifyingHost (0.25f);
    ASSERT_TRUE (click (probe->holder->previewButton, [this] { return main->getRecorder().isAuditioning(); }, 8000));
    EXPECT_EQ (probe->holder->previewButton.getButtonText(), "Stop");
    EXPECT_TRUE (main->isIdle());
    ASSERT_TRUE (click (probe->holder->previewButton, [this] { return ! main->getRecorder().isAuditioning(); }));
    EXPECT_EQ (samplesOf (chapter(), 44100, 4410), before) << "a preview changes no audio";

    // Apply: the window goes at once and the job is one undo step of the session.
    ASSERT_TRUE (click (probe->holder->applyButton, [this] { return main->getOpenPanel<lk::PluginWindow>() == nullptr && main->isIdle(); },
                        10000));
    ASSERT_TRUE (pumpUntil ([this] { return main->getSession().undoSteps.size() == 1; }, 2000));
    pumpFor (300);
    EXPECT_EQ (main->getSession().undoSteps.size(), 1u);
    EXPECT_NE (samplesOf (chapter(), 44100, 4410), before);
    EXPECT_FALSE (main->panelIsOpen());

    // The state is in the preferences, under the plug-in's identifier.
    const auto id = main->getPluginHost().sortedTypes().getFirst().createIdentifierString();
    const auto saved = preferences()["pluginSettings"][juce::Identifier (id)].toString();
    EXPECT_TRUE (saved.isNotEmpty()) << juce::JSON::toString (preferences());

    // Opened again, it shows the applied settings.
    ASSERT_TRUE (choose (2, "Probe", [this] { return main->getOpenPanel<lk::PluginWindow>() != nullptr; }));
    EXPECT_NEAR (firstParameterOf (*main->getOpenPanel<lk::PluginWindow>()->instance), 0.25f, 1e-3f);
    ASSERT_TRUE (click (main->getOpenPanel<lk::PluginWindow>()->holder->cancelButton, [this] { return main->getOpenPanel<lk::PluginWindow>() == nullptr; }));

    // One click of Undo puts the audio back.
    ASSERT_TRUE (click (main->getUndoButton(), [this] { return main->getSession().undoSteps.empty(); }));
    EXPECT_EQ (samplesOf (chapter(), 44100, 4410), before);
}

TEST_F (Effects, aKnobTurnedInTheProbesWindowPreviewsAppliesAndIsKept)
{
    turnPreviewApplyAndReadBack ("Probe");
}

// The split Probe's processor hears a change only when it processes, as a plug-in
// with an edit controller of its own does.
TEST_F (Effects, aKnobTurnedInTheSplitProbesWindowPreviewsAppliesAndIsKept)
{
    turnPreviewApplyAndReadBack ("SplitProbe");
}

TEST_F (Effects, aMonoOnlyPluginAppliedToAStereoChapterSaysWhyItDidNotRun)
{
    know ("MonoOnly");
    layTone (*main, 0, 44100 * 2);
    ASSERT_EQ (chapter().channels, 2) << "the window's chapter is as wide as its two inputs";
    const auto before = samplesOf (chapter(), 0, 44100);

    ASSERT_TRUE (choose (2, "MonoOnly", [this] { return main->getOpenPanel<lk::PluginWindow>() != nullptr; }));
    ASSERT_TRUE (waitForShowing (*main->getOpenPanel<lk::PluginWindow>(), 500));
    ASSERT_TRUE (click (main->getOpenPanel<lk::PluginWindow>()->holder->applyButton,
                        [] { return alertTitled ("MonoOnly did not run") != nullptr; }, 10000));
    auto* alert = alertTitled ("MonoOnly did not run");
    ASSERT_TRUE (waitForShowing (*alert, 300));
    screenshot ("mono-only-refused.png");
    EXPECT_EQ (messageOf (alert), "MonoOnly: It runs only in mono, and this chapter is stereo.\n\nNothing was changed.");
    EXPECT_TRUE (answer (*alert, "OK"));
    EXPECT_TRUE (main->getSession().undoSteps.empty());
    EXPECT_EQ (samplesOf (chapter(), 0, 44100), before);
}

TEST_F (Effects, closingTheProbeWhileItsPreviewRendersPlaysNothing)
{
    ASSERT_TRUE (hasOutput()) << main->getInputName();
    knowTheProbe();
    layTone (*main, 0, 44100 * 10);

    bool closedMidRender = false;

    // The preview renders on the pool while the message thread is free; Preview and
    // Close go in one stroke of the mouse, so the window closes before it comes back.
    for (int attempt = 0; attempt < 4 && ! closedMidRender; ++attempt)
    {
        ASSERT_TRUE (choose (2, "Probe", [this] { return main->getOpenPanel<lk::PluginWindow>() != nullptr; }));
        auto* probe = main->getOpenPanel<lk::PluginWindow>();
        ASSERT_TRUE (waitForShowing (*probe, 500));

        auto close = probe->onClose;
        juce::String jobAtClose = "(not closed)";
        probe->onClose = [this, close, &jobAtClose] { jobAtClose = main->getJobName(); close(); };

        const auto preview = probe->holder->previewButton.getScreenBounds().getCentre();
        const auto cancel = probe->holder->cancelButton.getScreenBounds().getCentre();
        xdotool ({ "mousemove", juce::String (preview.x), juce::String (preview.y), "sleep", "0.2" });
        xdotool ({ "click", "1", "mousemove", juce::String (cancel.x), juce::String (cancel.y), "click", "1" });

        ASSERT_TRUE (pumpUntil ([this] { return main->getOpenPanel<lk::PluginWindow>() == nullptr; }, 5000));
        closedMidRender = jobAtClose == "Preview";
        ASSERT_TRUE (pumpUntil ([this] { return main->isIdle(); }, 10000));

        // Long enough for the render's completion and for anything it might start.
        for (int look = 0; look < 20; ++look)
        {
            pumpFor (50);
            EXPECT_FALSE (main->getRecorder().isAuditioning()) << "a preview whose window closed played";
        }
    }

    EXPECT_TRUE (closedMidRender) << "the window never closed while its preview rendered";
}

TEST_F (Effects, aStageWindowOverASelectionAppliesAsOneStepAndIsRemembered)
{
    layTone (*main, 0, 44100 * 10);
    main->getRecorder().setSelection (2 * 44100, 6 * 44100);
    const auto before = samplesOf (chapter(), 3 * 44100, 4410);

    ASSERT_TRUE (choose (2, "Larkspur Limiter", [this] { return main->getOpenPanel<lk::LarkspurWindow>() != nullptr; }));
    ASSERT_TRUE (pumpUntil ([this] { return main->getOpenPanel<lk::LarkspurWindow>() != nullptr && main->getOpenPanel<lk::LarkspurWindow>()->isShowing(); }, 5000));
    auto* stage = main->getOpenPanel<lk::LarkspurWindow>();
    ASSERT_TRUE (waitForShowing (*stage, 500));
    EXPECT_EQ (stage->getName(), "Larkspur Limiter");
    EXPECT_EQ (stage->panel().what, "the selection");
    EXPECT_TRUE (stage->panel().applyButton.isEnabled()) << stage->panel().why;
    EXPECT_TRUE (main->panelIsOpen());
    screenshot ("stage-window.png");

    // The ceiling goes down a long way, so the change shows.
    ASSERT_FALSE (stage->panel().knobs.empty());
    stage->panel().knobs[0]->setValue (-12.0);
    const auto chosen = stage->panel().currentSettings().limiterCeiling;

    ASSERT_TRUE (click (stage->panel().applyButton, [this] { return main->getOpenPanel<lk::LarkspurWindow>() == nullptr && main->isIdle(); },
                        10000));
    ASSERT_TRUE (pumpUntil ([this] { return main->getSession().undoSteps.size() == 1; }, 2000));
    pumpFor (300);
    EXPECT_EQ (main->getSession().undoSteps.size(), 1u);
    EXPECT_NE (samplesOf (chapter(), 3 * 44100, 4410), before);

    const auto limiter = preferences()["larkspurEffects"]["limiter"];
    EXPECT_TRUE (limiter.isObject()) << juce::JSON::toString (preferences());
    EXPECT_NEAR ((double) limiter["ceiling"], chosen, 1e-9) << juce::JSON::toString (limiter);

    // Opened again it shows what was applied, not the defaults.
    ASSERT_TRUE (choose (2, "Larkspur Limiter", [this] { return main->getOpenPanel<lk::LarkspurWindow>() != nullptr; }));
    EXPECT_NEAR (main->getOpenPanel<lk::LarkspurWindow>()->panel().currentSettings().limiterCeiling, chosen, 1e-9);
    ASSERT_TRUE (click (main->getOpenPanel<lk::LarkspurWindow>()->panel().cancelButton, [this] { return main->getOpenPanel<lk::LarkspurWindow>() == nullptr; }));
}

TEST_F (Effects, aStagePreviewPlaysAndOneStoppedOrLeftByItsWindowNeverDoes)
{
    ASSERT_TRUE (hasOutput()) << main->getInputName();
    layTone (*main, 0, 44100 * 40);
    main->getRecorder().setCursor (44100 * 35);

    ASSERT_TRUE (choose (2, "Larkspur De-noise", [this] { return main->getOpenPanel<lk::LarkspurWindow>() != nullptr; }));
    ASSERT_TRUE (waitForShowing (*main->getOpenPanel<lk::LarkspurWindow>(), 500));
    auto* panel = &main->getOpenPanel<lk::LarkspurWindow>()->panel();

    // It plays, Preview reads Stop, and a second press stops it.
    ASSERT_TRUE (click (panel->previewButton, [this] { return main->getRecorder().isAuditioning(); }, 10000));
    EXPECT_TRUE (panel->previewLooksLit());
    ASSERT_TRUE (click (panel->previewButton, [this] { return ! main->getRecorder().isAuditioning(); }));
    EXPECT_FALSE (panel->previewLooksLit());
    EXPECT_TRUE (main->isIdle());

    // Preview, then Cancel while it renders: the render is left to give up, and plays nothing.
    bool closedMidRender = false;
    auto close = main->getOpenPanel<lk::LarkspurWindow>()->onClose;
    main->getOpenPanel<lk::LarkspurWindow>()->onClose = [this, close, &closedMidRender] { closedMidRender = main->getJobName() == "Previewing"; close(); };

    const auto preview = panel->previewButton.getScreenBounds().getCentre();
    const auto cancel = panel->cancelButton.getScreenBounds().getCentre();
    xdotool ({ "mousemove", juce::String (preview.x), juce::String (preview.y), "sleep", "0.2" });
    xdotool ({ "click", "1", "mousemove", juce::String (cancel.x), juce::String (cancel.y), "click", "1" });

    ASSERT_TRUE (pumpUntil ([this] { return main->getOpenPanel<lk::LarkspurWindow>() == nullptr; }, 5000));
    EXPECT_TRUE (closedMidRender) << "the window closed after its preview had finished";
    EXPECT_TRUE (main->isIdle()) << "Stop does not wait for the render";

    for (int look = 0; look < 30; ++look)
    {
        pumpFor (50);
        EXPECT_FALSE (main->getRecorder().isAuditioning()) << "a preview whose window closed played";
    }

    EXPECT_FALSE (main->getStagePreview().isRendering());
}

TEST_F (Effects, aPluginStepEditedFromTheMacroMakerKeepsItsSettingsInTheStepOnly)
{
    knowTheProbe();
    ASSERT_TRUE (openAOneStepMacro (main->getPluginHost().sortedTypes().getFirst(), "Probe only"));
    auto& maker = main->getMacroMaker()->maker();
    ASSERT_TRUE (openTheFirstStep());
    EXPECT_EQ (main->getPluginStep(), 0);
    EXPECT_EQ (maker.editingStep, 0);
    EXPECT_FALSE (main->panelIsOpen()) << "a window on a macro step is not open on the chapter";
    EXPECT_TRUE (main->getOpenPanel<lk::PluginWindow>()->holder->applyButton.isEnabled()) << "Apply keeps settings, so it needs no audio";

    main->getOpenPanel<lk::PluginWindow>()->instance->getParameters()[0]->setValueNotifyingHost (0.75f);
    juce::MemoryBlock chosen;
    main->getOpenPanel<lk::PluginWindow>()->instance->getStateInformation (chosen);

    ASSERT_TRUE (click (main->getOpenPanel<lk::PluginWindow>()->holder->applyButton, [this] { return main->getOpenPanel<lk::PluginWindow>() == nullptr; }));
    EXPECT_EQ (maker.draft().steps[0].state, chosen) << "the step holds the window's settings";
    EXPECT_EQ (maker.editingStep, -1);
    EXPECT_TRUE (main->getPluginStates().empty()) << "nothing is remembered for the plug-in on its own";
    EXPECT_TRUE (main->getSession().undoSteps.empty());
    EXPECT_EQ (main->getMacroStore().macros[(size_t) main->getMacroStore().find ("Probe only")].steps[0].state.getSize(), 0u)
        << "the saved macro changes only when the draft is saved";
}

TEST_F (Effects, aKnobTurnedInAMacroStepOfTheSplitProbeIsTheOneTheStepKeeps)
{
    turnAStepsKnobAndReadBack ("SplitProbe");
}

TEST_F (Effects, aMacroOfAStageAndTheProbeRunsFromTheMacrosMenuAsOneUndoStep)
{
    knowTheProbe();
    layTone (*main, 0, 44100 * 6);
    const auto before = samplesOf (chapter(), 44100, 4410);

    const auto probe = main->getPluginHost().sortedTypes().getFirst();
    lk::Macro macro;
    macro.name = "Hold and probe";
    macro.steps.push_back (lk::MacroStore::larkspurStep (lk::larkspur::Module::Limiter));
    macro.steps[0].settings.limiterCeiling = -12.0;

    lk::MacroStep plugin;
    plugin.plugin = probe.createIdentifierString();
    plugin.name = probe.name;
    plugin.description = probe;
    macro.steps.push_back (plugin);
    ASSERT_TRUE (main->getMacroStore().put (macro));

    ASSERT_TRUE (choose (3, "Hold and probe", [this] { return ! main->isIdle() || ! main->getSession().undoSteps.empty(); }));
    ASSERT_TRUE (pumpUntil ([this] { return main->isIdle() && ! main->isMacroRunning(); }, 20000));
    ASSERT_TRUE (pumpUntil ([this] { return main->getSession().undoSteps.size() == 1; }, 2000));
    pumpFor (300);
    EXPECT_EQ (main->getSession().undoSteps.size(), 1u) << "the whole run is one step";
    EXPECT_EQ (showing<juce::AlertWindow>(), nullptr) << messageOf (showing<juce::AlertWindow>());
    EXPECT_NE (samplesOf (chapter(), 44100, 4410), before);

    ASSERT_TRUE (click (main->getUndoButton(), [this] { return main->getSession().undoSteps.empty(); }));
    EXPECT_EQ (samplesOf (chapter(), 44100, 4410), before) << "one Undo takes the whole macro back";
}

TEST_F (Effects, aMacroWhoseSecondStageFailsLeavesNoUndoStep)
{
    // The stage changes the chapter; the mono-only plug-in after it refuses the stereo
    // chapter. The stage's edit is taken back, and the history is left as it was.
    know ("MonoOnly");
    layTone (*main, 0, 44100 * 2);
    ASSERT_EQ (chapter().channels, 2);
    const auto before = samplesOf (chapter(), 0, 44100);

    lk::Macro macro;
    macro.name = "Hold then mono";
    macro.steps.push_back (lk::MacroStore::larkspurStep (lk::larkspur::Module::Limiter));
    macro.steps[0].settings.limiterCeiling = -12.0;

    const auto monoOnly = knownType ("MonoOnly");
    lk::MacroStep plugin;
    plugin.plugin = monoOnly.createIdentifierString();
    plugin.name = monoOnly.name;
    plugin.description = monoOnly;
    macro.steps.push_back (plugin);
    ASSERT_TRUE (main->getMacroStore().put (macro));

    ASSERT_TRUE (choose (3, "Hold then mono", [] { return alertTitled ("Hold then mono did not run") != nullptr; }));
    auto* alert = alertTitled ("Hold then mono did not run");
    ASSERT_TRUE (waitForShowing (*alert, 300));
    EXPECT_TRUE (messageOf (alert).endsWith ("the chapter is as it was. Nothing was changed.")) << messageOf (alert);
    EXPECT_TRUE (answer (*alert, "OK"));

    // The ticks that take an edit as a step find none.
    pumpFor (300);
    EXPECT_TRUE (main->getSession().undoSteps.empty());
    EXPECT_FALSE (main->getUndoButton().isEnabled());
    EXPECT_EQ (samplesOf (chapter(), 0, 44100), before);
}

TEST_F (Effects, importingAMacroWithAMissingPluginAndOneWhoseNameClashes)
{
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    documents.createDirectory();

    lk::Macro faraway;
    faraway.name = "Far away";
    lk::MacroStep gone;
    gone.plugin = "VST3-Elsewhere-1-2";
    gone.name = "Elsewhere";
    gone.description.name = "Elsewhere";
    gone.description.pluginFormatName = "VST3";
    gone.description.fileOrIdentifier = "/nowhere/Elsewhere.vst3";
    faraway.steps.push_back (gone);
    faraway.steps.push_back (lk::MacroStore::larkspurStep (lk::larkspur::Module::Gate));
    ASSERT_TRUE (lk::MacroStore::exportTo (faraway, documents.getChildFile ("faraway.json")));

    lk::Macro tidy;
    tidy.name = "Tidy";
    tidy.steps.push_back (lk::MacroStore::larkspurStep (lk::larkspur::Module::Limiter));
    ASSERT_TRUE (main->getMacroStore().put (tidy));
    auto other = tidy;
    other.name = "tidy";
    other.steps.push_back (lk::MacroStore::larkspurStep (lk::larkspur::Module::Gate));
    ASSERT_TRUE (lk::MacroStore::exportTo (other, documents.getChildFile ("tidy.json")));

    // Import macro..., and the file typed into the chooser as a person would.
    const auto importFile = [this] (const juce::String& name)
    {
        if (! choose (3, juce::String::fromUTF8 ("Import macro\xe2\x80\xa6"),
                      [] { return showing<juce::FileChooserDialogBox>() != nullptr; }))
            return false;

        if (! pumpUntil ([] { return showing<juce::FileChooserDialogBox>() != nullptr; }, 5000))
            return false;

        auto* box = showing<juce::FileChooserDialogBox>();
        waitForShowing (*box, 500);
        auto* field = firstShowingIn<juce::TextEditor> (*box);

        if (field == nullptr)
            return false;

        clickAtSynced (field->getScreenBounds().getCentre());
        pumpFor (200);
        xdotool ({ "key", "ctrl+a" });
        xdotool ({ "type", "--delay", "20", name });
        pumpFor (200);
        xdotool ({ "key", "Return" });
        pumpFor (300);

        if (showing<juce::FileChooserDialogBox>() != nullptr)
            xdotool ({ "key", "Return" });

        return pumpUntil ([] { return showing<juce::FileChooserDialogBox>() == nullptr; }, 3000);
    };

    // A plug-in this computer does not have: asked, and kept marked missing.
    ASSERT_TRUE (importFile ("faraway.json"));
    const auto missingTitle = juce::String ("Far away uses plugins this computer does not have");
    ASSERT_TRUE (pumpUntil ([&] { return alertTitled (missingTitle) != nullptr; }, 5000));
    EXPECT_EQ (messageOf (alertTitled (missingTitle)),
               "Missing: Elsewhere.\n\nIf you import it, that step stays in the chain, marked as missing, and the macro "
               "will not run until you install the plugin and scan.");
    ASSERT_TRUE (answer (*alertTitled (missingTitle), "Import anyway"));
    ASSERT_TRUE (pumpUntil ([this] { return main->getMacroStore().find ("Far away") >= 0; }, 3000));
    const auto& imported = main->getMacroStore().macros[(size_t) main->getMacroStore().find ("Far away")];
    ASSERT_EQ (imported.steps.size(), 2u);
    EXPECT_TRUE (imported.steps[0].missing);

    // Running it names what is missing.
    layTone (*main, 0, 44100);
    ASSERT_TRUE (choose (3, "Far away", [] { return alertTitled ("Far away was not run") != nullptr; }));
    ASSERT_TRUE (pumpUntil ([] { return alertTitled ("Far away was not run") != nullptr; }, 5000));
    EXPECT_TRUE (messageOf (alertTitled ("Far away was not run")).contains ("Elsewhere"));
    dismissModals();

    // A name that clashes in other capitals: Keep both gives it the next free number.
    ASSERT_TRUE (importFile ("tidy.json"));
    const auto clashTitle = juce::String ("There is already a macro called tidy");
    ASSERT_TRUE (pumpUntil ([&] { return alertTitled (clashTitle) != nullptr; }, 5000));
    ASSERT_TRUE (answer (*alertTitled (clashTitle), "Keep both"));
    ASSERT_TRUE (pumpUntil ([this] { return main->getMacroStore().find ("tidy (2)") >= 0; }, 3000));
    EXPECT_EQ (main->getMacroStore().macros[(size_t) main->getMacroStore().find ("tidy (2)")].steps.size(), 2u);
    EXPECT_EQ (main->getMacroStore().macros[(size_t) main->getMacroStore().find ("Tidy")].steps.size(), 1u) << "the saved one is kept";
    EXPECT_TRUE (lk::MainComponent::supportFolder().getChildFile ("Macros.json").loadFileAsString().contains ("tidy (2)"));
}

TEST_F (Effects, theScanFindsTheProbeRefusesTheRestAndStopsAtOnceWhenCancelled)
{
    const auto vst3 = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3");
    vst3.deleteRecursively();
    vst3.createDirectory();

    for (const auto* name : { "Probe", "Synth", "Abort", "TalkAbort" })
        ASSERT_TRUE (pluginsFolder.getChildFile (juce::String (name) + ".vst3")
                         .copyDirectoryTo (vst3.getChildFile (juce::String (name) + ".vst3")));

    // A saved macro names the Probe before this computer knows it.
    {
        lk::PluginHost elsewhere;
        elsewhere.initialise (juce::File::createTempFile ("lk-elsewhere"));
        elsewhere.scanner = juce::File (MARL_PROGRAM);
        juce::String error;
        ASSERT_TRUE (elsewhere.scanOne (vst3.getChildFile ("Probe.vst3").getFullPathName(), error, 30000)) << error;
        const auto probe = elsewhere.sortedTypes().getFirst();
        elsewhere.folder.deleteRecursively();

        lk::Macro macro;
        macro.name = "Probe later";
        lk::MacroStep step;
        step.plugin = probe.createIdentifierString();
        step.name = probe.name;
        macro.steps.push_back (step);
        lk::MacroStore::resolveStep (macro.steps[0], {});
        ASSERT_TRUE (main->getMacroStore().put (macro));
        ASSERT_TRUE (main->getMacroStore().macros[(size_t) main->getMacroStore().find ("Probe later")].steps[0].missing);
    }

    ASSERT_TRUE (choose (2, juce::String::fromUTF8 ("Scan for plugins\xe2\x80\xa6"),
                         [] { return showing<juce::AlertWindow>() != nullptr; }));
    ASSERT_TRUE (pumpUntil ([] { return alertTitled ("Scan finished") != nullptr; }, 120000));
    pumpFor (500);
    screenshot ("scan-report.png");
    EXPECT_FALSE (main->getMacroStore().macros[(size_t) main->getMacroStore().find ("Probe later")].steps[0].missing)
        << "a saved macro finds the plug-in the scan found, without a restart";

    EXPECT_EQ (messageOf (alertTitled ("Scan finished")),
               "1 effect is on the Effects menu now.\n\n3 files were refused because they would not load. Each one was "
               "opened in a process of its own, so nothing it did reached this session.");

    auto refused = main->getPluginHost().refusedFiles();
    refused.sort (false);
    juce::StringArray expected;

    for (const auto* name : { "Abort.vst3", "Synth.vst3", "TalkAbort.vst3" })
        expected.add (vst3.getChildFile (name).getFullPathName());

    EXPECT_EQ (refused.joinIntoString ("\n"), expected.joinIntoString ("\n"));
    EXPECT_EQ (main->getPluginHost().sortedTypes().getFirst().name, "Probe");
    EXPECT_TRUE (lk::MainComponent::supportFolder().getChildFile ("plugins.xml").existsAsFile());
    ASSERT_TRUE (answer (*alertTitled ("Scan finished"), "OK"));

    // The Probe is on the Effects menu at once.
    ASSERT_TRUE (choose (2, "Probe", [this] { return main->getOpenPanel<lk::PluginWindow>() != nullptr; }));
    main->closePluginWindow();
    pumpFor (200);

    // A plug-in that hangs while it loads: Cancel stops its child at once.
    ASSERT_TRUE (pluginsFolder.getChildFile ("Hang.vst3").copyDirectoryTo (vst3.getChildFile ("Hang.vst3")));
    ASSERT_TRUE (choose (2, juce::String::fromUTF8 ("Scan for plugins\xe2\x80\xa6"),
                         [] { return showing<juce::AlertWindow>() != nullptr; }));
    auto* progress = showing<juce::AlertWindow>();
    EXPECT_EQ (progress->getName(), "Looking for plugins");
    pumpFor (1500);

    const displaytest::CoreStopwatch took;
    ASSERT_TRUE (answer (*progress, "Cancel"));
    ASSERT_TRUE (pumpUntil ([] { return alertTitled ("Scan cancelled") != nullptr; }, 20000));
    const auto seconds = took.seconds();
    EXPECT_LT (seconds, 3.0) << "the scan did not stop at once";
    EXPECT_TRUE (messageOf (alertTitled ("Scan cancelled"))
                     .startsWith ("The scan was cancelled.\n\n1 effect is on the Effects menu now.\n\n3 files were refused"))
        << messageOf (alertTitled ("Scan cancelled"));
    EXPECT_FALSE (main->getPluginHost().isRefused (vst3.getChildFile ("Hang.vst3").getFullPathName()))
        << "a file the scan was stopped in is not refused: nothing is known about it";
}

TEST_F (Effects, cancelOrQuitDuringAScanThatWouldNeverEndStopsIt)
{
    // Each folder of the maze holds two links to the next: 2^30 ways down below ~/.vst3,
    // walked once each folder. At the bottom a plug-in that hangs while it loads, so the
    // scan never finishes by itself.
    const auto vst3 = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3");
    ASSERT_TRUE (lk::deleteFolder (vst3));
    const auto maze = vst3.getChildFile ("maze");
    constexpr int levels = 30;

    for (int i = 0; i <= levels; ++i)
        ASSERT_TRUE (maze.getChildFile ("L" + juce::String (i)).createDirectory());

    for (int i = 0; i < levels; ++i)
        for (const auto* link : { "a", "b" })
            ASSERT_EQ (::symlink (("../L" + juce::String (i + 1)).toRawUTF8(),
                                  maze.getChildFile ("L" + juce::String (i)).getChildFile (link).getFullPathName().toRawUTF8()), 0);

    ASSERT_TRUE (pluginsFolder.getChildFile ("Hang.vst3")
                     .copyDirectoryTo (maze.getChildFile ("L" + juce::String (levels)).getChildFile ("Hang.vst3")));

    const auto scanning = [this]() -> juce::AlertWindow*
    {
        if (! choose (2, juce::String::fromUTF8 ("Scan for plugins\xe2\x80\xa6"),
                      [] { return alertTitled ("Looking for plugins") != nullptr; }))
            return nullptr;

        auto* progress = alertTitled ("Looking for plugins");
        return waitForShowing (*progress, 300) ? progress : nullptr;
    };

    // Cancel, by a click on it: the window goes, and the report says the scan was
    // cancelled, not that nothing was there.
    {
        auto* progress = scanning();
        ASSERT_NE (progress, nullptr);
        juce::Component::SafePointer<juce::AlertWindow> box (progress);
        auto* cancel = buttonOf (*progress, "Cancel");
        ASSERT_NE (cancel, nullptr);

        const displaytest::CoreStopwatch took;
        ASSERT_TRUE (click (*cancel, [box] { return box == nullptr || ! box->isShowing(); }, 5000))
            << "the progress window stayed after Cancel";
        ASSERT_TRUE (pumpUntil ([] { return alertTitled ("Scan cancelled") != nullptr; }, 20000));
        const auto seconds = took.seconds();
        EXPECT_LT (seconds, 5.0) << "the scan went on after Cancel";
        screenshot ("scan-cancelled.png");

        EXPECT_EQ (messageOf (alertTitled ("Scan cancelled")), "The scan was cancelled.");
        EXPECT_EQ (alertTitled ("Nothing found"), nullptr);
        EXPECT_EQ (alertTitled ("Scan finished"), nullptr);
        EXPECT_TRUE (lk::MainComponent::supportFolder().getChildFile ("plugins.xml").existsAsFile())
            << "a cancelled scan still keeps its lists";
        ASSERT_TRUE (answer (*alertTitled ("Scan cancelled"), "OK"));
    }

    // The window closing in the middle of the scan: its thread stops and the window goes
    // without waiting it out, and nothing is reported to the closed window.
    {
        ASSERT_NE (scanning(), nullptr);
        const displaytest::CoreStopwatch took;
        closeWindow();
        const auto seconds = took.seconds();
        EXPECT_LT (seconds, 5.0) << "closing the window waited for the scan";
        EXPECT_TRUE (pumpUntil ([] { return showing<juce::AlertWindow>() == nullptr; }, 5000))
            << "the progress window outlived its scan";
    }

    lk::deleteFolder (vst3);
}

TEST_F (Effects, aTakeWithADropoutAndATakeTheDiskCutShortAreReported)
{
    // The recorder is driven by hand, as the audio device drives it.
    main->getRecorder().deviceManager.closeAudioDevice();
    main->getRecorder().prepareForDevice (44100.0, 1, 2, 512);
    const juce::AudioIODeviceCallbackContext context;

    const auto feed = [this, &context] (int n)
    {
        juce::AudioBuffer<float> in (1, n), out (2, n);
        in.clear();

        for (int i = 0; i < n; ++i)
            in.setSample (0, i, 0.2f * std::sin ((float) i * 0.05f));

        main->getRecorder().audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(), 2, n,
                                                         context);
        pumpFor (2);
    };

    // A block bigger than the writer's queue is lost: one dropout of 140000 samples.
    main->getRecorder().punch (false);

    for (int b = 0; b < 4; ++b)
        feed (512);

    feed (140000);

    for (int b = 0; b < 4; ++b)
        feed (512);

    main->getRecorder().finishTake();
    ASSERT_TRUE (pumpUntil ([] { return alertTitled ("Dropout in that take") != nullptr; }, 5000));
    EXPECT_EQ (messageOf (alertTitled ("Dropout in that take")),
               "3.2 s of audio was lost at 00:00:00.0. Cursor placed at dropout. Please re-record.\n\nIf dropouts persist, "
               "consider restarting computer to unburden a busy system.");
    EXPECT_EQ (main->getRecorder().cursor.load(), 2048) << "the cursor is where the audio went missing";
    EXPECT_EQ (main->getRecorder().selectionEnd, main->getRecorder().selectionStart);
    ASSERT_TRUE (answer (*alertTitled ("Dropout in that take"), "OK"));

    // The disk takes about 20000 frames of the 51200 sent.
    {
        DiskRoom room (60000);
        ASSERT_TRUE (room.ok);
        main->getRecorder().punch (false);

        for (int b = 0; b < 100; ++b)
            feed (512);

        main->getRecorder().finishTake();
    }

    ASSERT_TRUE (pumpUntil ([] { return alertTitled ("Part of that take was not saved") != nullptr; }, 5000));
    const auto text = messageOf (alertTitled ("Part of that take was not saved"));
    EXPECT_TRUE (text.startsWith ("Only the first 0.")) << text;
    EXPECT_TRUE (text.contains (" seconds of that take reached the disk. The last ")) << text;
    EXPECT_TRUE (text.contains ("(" + main->getWorkingFolder().getFullPathName() + ")")) << text;
    EXPECT_EQ (alertTitled ("Dropout in that take"), nullptr) << "nothing was dropped on the way in";
}

} // namespace

int main (int argc, char** argv)
{
    return displaytest::runAllTests<ReadableAlerts> (argc, argv);
}
