// The editor windows as a person uses them, under a virtual display with a window
// manager (tests/gui.sh): real X mouse clicks, typing and key presses (xdotool)
// on the Macro Maker, a plug-in window on the Probe and a stage window. Set
// MARL_SHOT_DIR to a folder to keep screenshots of the screen.

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "Controls.h"
#include "LarkspurWindow.h"
#include "MacroMaker.h"
#include "PluginWindow.h"
#include "Theme.h"

#include "../gui/DisplayTest.h"

namespace
{

//==============================================================================
// The shared pumping and finding; the gestures below are this test's own, each
// settling after its events as these editor windows need.
using displaytest::findChild;
using displaytest::pressThroughPeer;
using displaytest::pumpFor;
using displaytest::pumpUntil;
using displaytest::screenshot;
using displaytest::showing;
using displaytest::Until;

/** Runs xdotool, then lets its events arrive: until the expected state (up to 3 s)
    when one is given, else for a quarter second. */
const displaytest::Settle settle { 3000, 50, 250 };

::testing::AssertionResult xdotool (const juce::StringArray& arguments, const Until& until = {})
{
    // The wrappers here carry the same names as the displaytest functions, which is why those are
    // not among the using-declarations above. Each one adds this file's settle times, so a test
    // gives only the gesture and, if it has one, the state to wait for.
    return displaytest::xdotool (arguments, until, settle);
}

::testing::AssertionResult clickAt (juce::Point<int> screen, const Until& until = {})
{
    return displaytest::clickAt (screen, until, settle);
}

::testing::AssertionResult clickOn (juce::Component& c, const Until& until = {})
{
    return displaytest::clickOn (c, c.getLocalBounds().getCentre(), until, settle);
}

::testing::AssertionResult clickRow (juce::ListBox& list, int row, const Until& until = {})
{
    // The row's rectangle is relative to the list's own corner, so the list converts its centre to
    // a screen point for the real pointer. Nothing scrolls here: a row outside the visible part
    // would give a point outside the list.
    return clickAt (list.localPointToGlobal (list.getRowPosition (row, true).getCentre()), until);
}

::testing::AssertionResult pressKey (const juce::String& key, const Until& until = {})
{
    return xdotool ({ "key", key }, until);
}

/** Replaces the focused field's text by typing, as a person does. */
bool typeInto (juce::Component& field, const juce::String& text)
{
    // The click gives the field the focus, ctrl+a selects what it holds, and the first typed
    // character replaces that. The steps stop at the first one that fails, and the caller gets
    // only false, not that step's message.
    return clickOn (field) && pressKey ("ctrl+a") && xdotool ({ "type", "--delay", "20", text });
}

// Waits up to 5 s for the component to be on screen inside a native window. The comma expression
// adds half a second only after success, time for the window manager to finish placing the window,
// because clicks are aimed at screen positions. A timeout returns false at once.
bool waitForShowing (juce::Component& c)
{
    return pumpUntil ([&c] { return c.isShowing() && c.getPeer() != nullptr; }, 5000) && (pumpFor (500), true);
}

// The text must match exactly, capitals included. Callers test the result for nullptr, which means
// that no such button was found.
juce::TextButton* buttonIn (juce::Component& parent, const juce::String& text)
{
    return findChild<juce::TextButton> (parent, [&text] (juce::TextButton& b) { return b.getButtonText() == text; });
}

/** Waits for a question and presses one of its buttons. */
::testing::AssertionResult answer (const juce::String& button, const juce::String& expectedTitle)
{
    if (! pumpUntil ([] { return showing<juce::AlertWindow>() != nullptr; }, 5000))
        return ::testing::AssertionFailure() << "no question appeared";

    pumpFor (300);
    auto* alert = showing<juce::AlertWindow>();

    // A box with another title is left unanswered, so a wrong question fails the test instead of
    // being agreed to. In the Macro Maker tests, closeLeftovers then clears it away.
    if (alert->getName() != expectedTitle)
        return ::testing::AssertionFailure() << "the question was \"" << alert->getName() << "\"";

    // The texts are collected first so that a failure can list what the box really offered. Only
    // direct children are looked at.
    juce::StringArray buttons;
    for (auto* child : alert->getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*> (child))
            buttons.add (b->getButtonText());

    const auto index = buttons.indexOf (button);

    // Each question asked in these tests offers exactly two choices, such as Cancel and Delete. A
    // third button, or a reworded one, fails here before anything is pressed.
    if (buttons.size() != 2 || index < 0)
        return ::testing::AssertionFailure() << "the question's buttons are " << buttons.joinIntoString (", ").toRawUTF8();

    auto* b = buttonIn (*alert, button);

    if (b == nullptr || ! pressThroughPeer (*b))
        return ::testing::AssertionFailure() << "the box has no window or no button " << button;

    // The wait's own result is not used; the check after the short pause decides. That check looks
    // for any alert, so a second box opened by the answer also counts as the question having
    // stayed.
    pumpUntil ([] { return showing<juce::AlertWindow>() == nullptr; }, 3000);
    pumpFor (100);
    return showing<juce::AlertWindow>() == nullptr ? ::testing::AssertionSuccess()
                                                   : ::testing::AssertionFailure() << "the question stayed";
}

/** Closes what a failed check may have left open, so the next test's clicks land. */
void closeLeftovers()
{
    // A loop, because one box may lie behind another. exitModalState takes effect through the
    // message loop, so without the pumping below the same box would be found again on the next
    // round.
    while (auto* alert = showing<juce::AlertWindow>())
    {
        alert->exitModalState (0);
        pumpFor (50);
    }
}

//==============================================================================
struct MacroMakerUi : public ::testing::Test
{
    // An assertion that fails in here makes GoogleTest skip the test body but still run TearDown,
    // which therefore has to cope with a window that was not made yet.
    void SetUp() override
    {
        // createTempFile only picks an unused name and creates nothing, so the folder has to be
        // made before the host and the store are pointed at it. Each test thus works in a folder
        // of its own.
        folder = juce::File::createTempFile ("lk-makerui");
        folder.createDirectory();
        host.initialise (folder);
        store.initialise (folder);
        juce::LookAndFeel::setDefaultLookAndFeel (&look);

        // One saved macro is in the store before the window opens. The tests count on it: it
        // supplies the name that clashes, the entry in the saved list, and the count of 1 that
        // must remain when a save is refused.
        lk::Macro other;
        other.name = "Morning read";
        other.steps = { lk::MacroStore::larkspurStep (lk::larkspur::Module::Limiter) };
        ASSERT_TRUE (store.put (other));

        window = std::make_unique<lk::MacroMakerWindow> (host, store);
        window->setVisible (true);
        window->toFront (true);
        ASSERT_TRUE (waitForShowing (window->maker()));
    }

    void TearDown() override
    {
        // Boxes go first, then the window, and only then the look it is drawn with and the folder
        // its store writes to.
        closeLeftovers();
        window.reset();
        // JUCE keeps a pointer to the default look without owning it. The look is a member of this
        // fixture and dies with it, so the default is put back before then.
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        folder.deleteRecursively();
    }

    lk::MacroMaker& maker()   { return window->maker(); }

    // The chain's names in order, for comparing the order and the bypass marks in one string: a
    // bypassed Roll-off reads "Larkspur Roll-off (bypassed)". It reads the draft, not the rows
    // drawn in the list.
    juce::StringArray chainNames()
    {
        juce::StringArray names;
        for (auto& s : maker().draft().steps)
            names.add (s.name + (s.bypassed ? " (bypassed)" : ""));
        return names;
    }

    juce::File folder;
    lk::PluginHost host;
    lk::MacroStore store;
    lk::LookAndFeel look;
    // Declared last, so it is destroyed first even without TearDown, while the host, the store and
    // the look it uses still exist.
    std::unique_ptr<lk::MacroMakerWindow> window;
};

// One long session in which each part starts from the state the part before left: the chain, the
// selected row, the typed name and the store. A step moved or removed changes what the later
// checks should expect.
TEST_F (MacroMakerUi, buildingAChainWithClicks)
{
    auto& m = maker();

    // Add: highlight a stage and press Add; a double-click adds at once.
    ASSERT_TRUE (clickRow (m.pluginList, 0, [&] { return m.pluginList.getSelectedRow() == 0; }));
    ASSERT_TRUE (clickOn (m.addButton, [&] { return m.draft().steps.size() == 1; }));
    ASSERT_TRUE (clickRow (m.pluginList, 3, [&] { return m.pluginList.getSelectedRow() == 3; }));
    ASSERT_TRUE (clickOn (m.addButton, [&] { return m.draft().steps.size() == 2; }));
    // Both clicks go out in one xdotool call, 80 ms apart, so they arrive close enough together to
    // count as a double-click; two separate calls would each wait for their events in between. The
    // chain's names checked next show whether it worked.
    const auto row7 = m.pluginList.localPointToGlobal (m.pluginList.getRowPosition (7, true).getCentre());
    xdotool ({ "mousemove", juce::String (row7.x), juce::String (row7.y), "sleep", "0.1", "click", "--repeat", "2",
               "--delay", "80", "1" },
             [&] { return m.draft().steps.size() == 3; });

    EXPECT_EQ (chainNames().joinIntoString (", "), "Larkspur Roll-off, Larkspur Level, Larkspur Limiter");
    // The step just added is the selected one: with three steps that is row 2. The Move up below
    // relies on it, as no row is clicked first.
    EXPECT_EQ (m.chainList.getSelectedRow(), 2);
    EXPECT_EQ (m.status, "Larkspur Limiter added. Highlight it and press Edit settings to set it.");

    // Move: the last up, then the first down; Move up on the first does nothing.
    ASSERT_TRUE (clickOn (m.moveUpButton, [&] { return m.chainList.getSelectedRow() == 1; }));
    EXPECT_EQ (chainNames().joinIntoString (", "), "Larkspur Roll-off, Larkspur Limiter, Larkspur Level");
    ASSERT_TRUE (clickRow (m.chainList, 0, [&] { return m.chainList.getSelectedRow() == 0; }));
    EXPECT_FALSE (m.moveUpButton.isEnabled());
    // Roll-off goes from row 0 to row 1 and Limiter takes its place. Row 1 stays selected, so the
    // bypass clicks that follow act on Roll-off.
    ASSERT_TRUE (clickOn (m.moveDownButton, [&] { return m.chainList.getSelectedRow() == 1; }));
    EXPECT_EQ (chainNames().joinIntoString (", "), "Larkspur Limiter, Larkspur Roll-off, Larkspur Level");

    // Bypass and back.
    ASSERT_TRUE (clickOn (m.bypassButton, [&] { return m.draft().steps[1].bypassed; }));
    EXPECT_EQ (m.bypassButton.getButtonText(), "Un-bypass");
    ASSERT_TRUE (clickOn (m.bypassButton, [&] { return ! m.draft().steps[1].bypassed; }));
    EXPECT_EQ (m.bypassButton.getButtonText(), "Bypass");
    // The third press leaves Roll-off bypassed on purpose, so the check after the removal can show
    // that the mark stays with its step.
    ASSERT_TRUE (clickOn (m.bypassButton, [&] { return m.draft().steps[1].bypassed; }));

    // Remove the last row: the new last row is selected; removing all leaves no selection.
    ASSERT_TRUE (clickRow (m.chainList, 2, [&] { return m.chainList.getSelectedRow() == 2; }));
    // The row removed was the last of three, index 2, so the selection falls back to index 1, the
    // new last row.
    ASSERT_TRUE (clickOn (m.removeButton, [&] { return m.draft().steps.size() == 2; }));
    EXPECT_EQ (m.chainList.getSelectedRow(), 1);
    EXPECT_EQ (chainNames().joinIntoString (", "), "Larkspur Limiter, Larkspur Roll-off (bypassed)");
    screenshot ("macro-maker-chain.png");

    // Save under a new name, with blanks around it.
    ASSERT_TRUE (typeInto (m.nameField, "  Evening read  "));
    ASSERT_TRUE (clickOn (m.saveButton, [&] { return store.find ("Evening read") >= 0; }));
    EXPECT_EQ (m.status, "Evening read saved. It is on the Macros menu now.");
    // find ignores capitals, as the lookup of "evening read" further down shows, so the stored
    // name is compared by itself. It proves that the blanks were dropped and the capitals kept.
    EXPECT_EQ (store.macros[(size_t) store.find ("Evening read")].name, "Evening read");
    EXPECT_EQ (m.savedBox.getText(), "Evening read");
    EXPECT_EQ (store.macros[(size_t) store.find ("Evening read")].steps.size(), 2u);

    // Saving again under its own name, typed in another case, asks nothing.
    ASSERT_TRUE (clickOn (m.removeButton, [&] { return m.draft().steps.size() == 1; }));
    ASSERT_TRUE (typeInto (m.nameField, "EVENING READ"));
    ASSERT_TRUE (clickOn (m.saveButton, [&] { return store.macros[(size_t) store.find ("evening read")].steps.size() == 1; }));
    EXPECT_EQ (showing<juce::AlertWindow>(), nullptr);

    // The name of another saved macro asks: Rename changes nothing and hands the name back.
    ASSERT_TRUE (typeInto (m.nameField, "Morning read"));
    // No state is waited for, since the expected result is a question, and answer waits for that
    // itself.
    ASSERT_TRUE (clickOn (m.saveButton));
    ASSERT_TRUE (answer ("Rename", "There is already a macro called Morning read"));
    pumpUntil ([&] { return m.nameField.hasKeyboardFocus (true); }, 5000);
    EXPECT_EQ (m.status, "Not saved. Give it a different name.");
    EXPECT_EQ (store.macros[(size_t) store.find ("Morning read")].steps[0].module, lk::larkspur::Module::Limiter);
    // The window manager hands the window the focus back in its own time, and JUCE
    // gives it to a component a moment after that; once the window has it, the name
    // field is the one that holds it.
    if (window->getPeer() != nullptr && window->getPeer()->isFocused())
    {
        pumpUntil ([&] { return m.nameField.hasKeyboardFocus (true); }, 2000);
        EXPECT_TRUE (m.nameField.hasKeyboardFocus (true));
    }
    // The whole name is highlighted, so typing at once replaces it. This is checked whether or not
    // the window has its focus back.
    EXPECT_EQ (m.nameField.getHighlightedText(), "Morning read");

    // ... and Replace replaces it.
    ASSERT_TRUE (clickOn (m.saveButton));
    ASSERT_TRUE (answer ("Replace", "There is already a macro called Morning read"));
    EXPECT_EQ (m.status, "Morning read saved. It is on the Macros menu now.");
    EXPECT_EQ (store.macros[(size_t) store.find ("Morning read")].steps[0].module, lk::larkspur::Module::Limiter);
    EXPECT_EQ (store.macros[(size_t) store.find ("Morning read")].steps.size(), 1u);
    // Morning read and Evening read: replacing put the new version in the old one's place and
    // added no third entry.
    EXPECT_EQ (store.macros.size(), 2u);

    // Delete, first cancelled, then meant: the chain and the name stay.
    int menuRebuilds = 0;
    m.onSavedChanged = [&] { ++menuRebuilds; };
    ASSERT_TRUE (clickOn (m.deleteButton));
    ASSERT_TRUE (answer ("Cancel", "Delete Morning read?"));
    EXPECT_GE (store.find ("Morning read"), 0);
    EXPECT_EQ (menuRebuilds, 0);

    ASSERT_TRUE (clickOn (m.deleteButton));
    ASSERT_TRUE (answer ("Delete", "Delete Morning read?"));
    EXPECT_LT (store.find ("Morning read"), 0);
    EXPECT_EQ (menuRebuilds, 1);
    EXPECT_EQ (m.status, "Morning read deleted.");
    EXPECT_EQ (m.nameField.getText(), "Morning read");
    EXPECT_EQ (m.draft().steps.size(), 1u);
    // In a JUCE combo box an id of 0 means that nothing is selected. With no saved macro chosen,
    // Delete has nothing to act on and is disabled.
    EXPECT_EQ (m.savedBox.getSelectedId(), 0);
    EXPECT_FALSE (m.deleteButton.isEnabled());

    // Saved again right away, without a question.
    ASSERT_TRUE (clickOn (m.saveButton, [&] { return store.find ("Morning read") >= 0; }));
    EXPECT_EQ (showing<juce::AlertWindow>(), nullptr);

    // Escape with the chain focused hides the window (with shift it does not), keeping
    // the chain, the name and the status line.
    ASSERT_TRUE (clickRow (m.chainList, 0, [&] { return m.chainList.hasKeyboardFocus (true); }));
    // Nothing should happen, so there is no state to wait for. The default quarter second gives
    // the key time to arrive before the window is checked; without it the check could pass too
    // early.
    pressKey ("shift+Escape");
    EXPECT_TRUE (window->isVisible());
    pressKey ("Escape", [&] { return ! window->isVisible(); });
    EXPECT_FALSE (window->isVisible());
    // The same window is shown again rather than a new one made, so the draft and the typed name
    // must have outlived the hiding.
    window->setVisible (true);
    EXPECT_EQ (m.nameField.getText(), "Morning read");
    EXPECT_EQ (m.draft().steps.size(), 1u);
}

// The name is checked before the chain: with both missing, the message is about the name, and only
// once there is a name does it ask for a plugin. A refused Save also moves the focus to the name
// field, while a refused Export leaves it where it was.
TEST_F (MacroMakerUi, savingAndExportingWithNothingToSaveExplainWhy)
{
    auto& m = maker();
    ASSERT_TRUE (clickOn (m.exportButton));
    EXPECT_EQ (m.status, "Give the macro a name first.");
    EXPECT_TRUE (m.statusIsWarning);
    EXPECT_FALSE (m.nameField.hasKeyboardFocus (true));

    ASSERT_TRUE (clickOn (m.saveButton));
    EXPECT_EQ (m.status, "Give the macro a name first.");
    EXPECT_TRUE (m.nameField.hasKeyboardFocus (true));

    // Typed without a click on the field first, so the text arrives only because the refused Save
    // put the focus there.
    ASSERT_TRUE (xdotool ({ "type", "--delay", "20", "Empty" }));
    ASSERT_TRUE (clickOn (m.saveButton));
    EXPECT_EQ (m.status, "Add at least one plugin to the chain first.");
    EXPECT_EQ (store.macros.size(), 1u);
}

TEST_F (MacroMakerUi, theSavedMacrosListOpensAtOneClickAfterARest)
{
    auto& m = maker();
    // With an empty list there would be nothing to open, so this is settled before the click is
    // tried.
    ASSERT_GT (m.savedBox.getNumItems(), 0) << "the stored macro is offered";

    ASSERT_TRUE (displaytest::oneClickAfterARestOpensTheList (m.savedBox));
    screenshot ("macro-maker-saved-list-after-a-rest.png");
    ASSERT_TRUE (pressKey ("Escape", [&m] { return ! m.savedBox.isPopupActive(); }));
    EXPECT_TRUE (m.draft().steps.empty()) << "nothing was opened";
}

TEST_F (MacroMakerUi, exportingAddsJsonAndAsksBeforeReplacingThatFile)
{
    // On Linux, JUCE can hand file choosing to one of these programs when it is installed. Its
    // window then belongs to another process, and showing and findChild, which look through this
    // program's own components, cannot reach it.
    if (juce::File ("/usr/bin/zenity").exists() || juce::File ("/usr/bin/kdialog").exists())
        GTEST_SKIP() << "the file chooser here is another program's";

    auto& m = maker();
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    ASSERT_TRUE (documents.createDirectory());
    const auto target = documents.getChildFile ("Narration.json");
    // The text is no macro at all, so one look at the file tells whether the export has touched
    // it.
    ASSERT_TRUE (target.replaceWithText ("somebody's other macro"));

    ASSERT_TRUE (clickRow (m.pluginList, 4));
    ASSERT_TRUE (clickOn (m.addButton, [&] { return m.draft().steps.size() == 1; }));
    ASSERT_TRUE (typeInto (m.nameField, "Chapter pass"));

    // Opens the chooser, types a name and presses Save, and ends once the chooser is gone. A
    // question about an existing file comes after that and is left to the caller, which answers it
    // or checks that none was asked.
    auto exportAs = [&] (const juce::String& typed) -> ::testing::AssertionResult
    {
        if (! clickOn (m.exportButton, [] { return showing<juce::FileChooserDialogBox>() != nullptr; }))
            return ::testing::AssertionFailure() << "xdotool failed";

        auto* box = showing<juce::FileChooserDialogBox>();

        if (box == nullptr)
            return ::testing::AssertionFailure() << "no chooser opened";

        pumpFor (500);
        // The name field is recognised by its content ending in ".json", which also proves that
        // the extension is offered. The full name is compared next, and it must be the macro's own
        // on each export, not the file name typed the time before.
        auto* nameBox = findChild<juce::TextEditor> (*box, [] (juce::TextEditor& t) { return t.getText().endsWith (".json"); });

        if (nameBox == nullptr)
            return ::testing::AssertionFailure() << "the chooser does not offer the macro's name";

        if (nameBox->getText() != "Chapter pass.json")
            return ::testing::AssertionFailure() << "the chooser offers " << nameBox->getText();

        typeInto (*nameBox, typed);
        auto* save = buttonIn (*box, "Save");

        if (save == nullptr)
            return ::testing::AssertionFailure() << "the chooser has no Save button";

        pressThroughPeer (*save);
        pumpUntil ([] { return showing<juce::FileChooserDialogBox>() == nullptr; }, 3000);

        if (showing<juce::FileChooserDialogBox>() != nullptr)
        {
            screenshot ("chooser-stuck.png");
            return ::testing::AssertionFailure() << "the chooser stayed";
        }

        return ::testing::AssertionSuccess();
    };

    // Typed without its extension: the file it becomes is there, so the user is asked.
    ASSERT_TRUE (exportAs ("Narration"));
    ASSERT_TRUE (answer ("Cancel", "There is already a file called Narration.json"));
    EXPECT_EQ (target.loadFileAsString(), "somebody's other macro");
    // Cancel must leave no trace under either name: the existing file keeps its text, and the name
    // as typed, without the extension, has not become a file.
    EXPECT_FALSE (documents.getChildFile ("Narration").exists());

    ASSERT_TRUE (exportAs ("Narration"));
    ASSERT_TRUE (answer ("Replace", "There is already a file called Narration.json"));
    EXPECT_EQ (m.status, "Exported to Narration.json.");

    lk::Macro back;
    // The file is read back through the program's own reader, so this checks that the export can
    // be loaded again and not merely that something was written.
    ASSERT_TRUE (lk::Macro::fromVar (juce::JSON::parse (target), back));
    EXPECT_EQ (back.name, "Chapter pass");     // the typed name, not the draft's
    ASSERT_EQ (back.steps.size(), 1u);
    EXPECT_EQ (back.steps[0].module, lk::larkspur::Module::Compression);

    // A new name gets ".json" without a question; a chosen extension stays.
    ASSERT_TRUE (exportAs ("Fresh"));
    EXPECT_EQ (showing<juce::AlertWindow>(), nullptr);
    EXPECT_TRUE (documents.getChildFile ("Fresh.json").existsAsFile());
    ASSERT_TRUE (exportAs ("Kept.txt"));
    EXPECT_TRUE (documents.getChildFile ("Kept.txt").existsAsFile());
    EXPECT_EQ (m.status, "Exported to Kept.txt.");
    // Exporting uses the name in the field but does not store it in the draft, which has not been
    // saved in this test and so still has no name.
    EXPECT_TRUE (m.draft().name.isEmpty());
}

//==============================================================================
/** The order things are deleted in, written by a plug-in and its editor. */
struct Log
{
    // The plug-in and its editor hold references to the log and write to it in their destructors,
    // so a test declares it before the window and lets it live longer.
    juce::StringArray events;
};

struct LoggedEditor : public juce::AudioProcessorEditor
{
    // The size is kept narrow on purpose: 300 is less than the 540 the window is expected to have,
    // so the width test shows the window's own minimum and not the editor's width.
    LoggedEditor (juce::AudioProcessor& p, Log& l) : juce::AudioProcessorEditor (p), log (l)   { setSize (300, 120); }
    ~LoggedEditor() override   { log.events.add ("editor"); }
    Log& log;
};

/** A plug-in of our own with an editor, so the window's ownership can be watched. */
struct LoggedPlugin : public juce::AudioPluginInstance
{
    explicit LoggedPlugin (Log& l) : log (l) {}

    // The processor still reports an active editor if one was opened and has not been given up. A
    // wrong order of deletion is therefore named in the log, as well as showing in the order of
    // its entries.
    ~LoggedPlugin() override   { log.events.add (getActiveEditor() == nullptr ? "instance" : "instance with its editor alive"); }

    void fillInPluginDescription (juce::PluginDescription& d) const override   { d.name = "Logged"; }
    const juce::String getName() const override                      { return "Logged"; }
    void prepareToPlay (double, int) override                         {}
    void releaseResources() override                                  {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override                      { return 0; }
    bool acceptsMidi() const override                                 { return false; }
    bool producesMidi() const override                                { return false; }
    juce::AudioProcessorEditor* createEditor() override               { return new LoggedEditor (*this, log); }
    bool hasEditor() const override                                   { return true; }
    int getNumPrograms() override                                     { return 1; }
    int getCurrentProgram() override                                  { return 0; }
    void setCurrentProgram (int) override                             {}
    const juce::String getProgramName (int) override                  { return {}; }
    void changeProgramName (int, const juce::String&) override        {}
    // Writes the level as a single float in place of whatever the block held, since the second
    // argument turns appending off. The stream is a temporary, so the block is complete when the
    // statement ends.
    void getStateInformation (juce::MemoryBlock& m) override          { juce::MemoryOutputStream (m, false).writeFloat (level); }
    void setStateInformation (const void*, int) override              {}

    Log& log;
    float level = 0.5f;
};

TEST (PluginWindowUi, itsOwnEditorIsDeletedBeforeTheInstance)
{
    // Outside the inner block, so the entries made while the window is destroyed at its closing
    // brace can be read afterwards.
    Log log;
    {
        juce::PluginDescription d;
        d.name = "Logged";
        lk::PluginWindow window (std::make_unique<LoggedPlugin> (log), d, "the selection");
        ASSERT_TRUE (waitForShowing (window));
        // The cast shows that the plug-in's own editor was taken, not a generic one.
        EXPECT_NE (dynamic_cast<LoggedEditor*> (window.holder->editor.get()), nullptr);
        EXPECT_EQ (window.getName(), "Logged");
        EXPECT_EQ (window.getContentComponent()->getBounds().getWidth(), 540);
    }
    EXPECT_EQ (log.events.joinIntoString (", "), "editor, instance");
}

TEST (PluginWindowUi, theFooterFollowsTheOwnersStates)
{
    // The rule behind the rows: Apply follows can alone, while Preview is enabled if can is true
    // or a preview is playing. A preview must be stoppable even when nothing can be applied, as in
    // the last row: Stop enabled, Apply not.
    struct Row { bool previewing, can; const char* text; bool previewEnabled, applyEnabled; };
    const Row rows[] = { { false, true, "Preview", true, true }, { false, false, "Preview", false, false },
                         { true, true, "Stop", true, true },     { true, false, "Stop", true, false } };

    Log log;
    juce::PluginDescription d;
    d.name = "Logged";
    lk::PluginWindow window (std::make_unique<LoggedPlugin> (log), d, "the whole track");

    // One window serves all four rows, so each row also tests the change from the state before it.
    // The window is not shown; the components are read directly.
    for (const auto& row : rows)
    {
        window.setPreviewing (row.previewing);
        window.setCanApply (row.can, "Stop playback first");
        auto& h = *window.holder;
        // Names the row in a failure message, for example "previewing cannot".
        const auto label = juce::String (row.previewing ? "previewing" : "idle") + (row.can ? " can" : " cannot");
        EXPECT_EQ (h.previewButton.getButtonText(), row.text) << label;
        EXPECT_EQ (h.previewButton.isEnabled(), row.previewEnabled) << label;
        EXPECT_EQ (h.applyButton.isEnabled(), row.applyEnabled) << label;
        EXPECT_EQ (h.why, row.can ? "" : "Stop playback first") << label;
        EXPECT_EQ (h.applyButton.getTooltip(), row.can ? "Run this over the whole track" : "Stop playback first") << label;
        EXPECT_FALSE (h.previewButton.getToggleState()) << label;
    }

    // The same value again changes nothing visible.
    window.setPreviewing (true);
    // An implementation that flipped the state instead of setting it would be back at "Preview"
    // after this second call.
    window.setPreviewing (true);
    EXPECT_EQ (window.holder->previewButton.getButtonText(), "Stop");
    EXPECT_TRUE (window.holder->previewButton.isEnabled());
}

TEST (PluginWindowUi, theProbeOpensWithTheGenericEditorAndHandsOverItsStateAtTheClick)
{
    const auto folder = juce::File::createTempFile ("lk-probeui");
    folder.createDirectory();
    // Removed however the test ends, a failed assertion included: a leftover would fail the run twice.
    const juce::ScopeGuard removeFolder { [folder] { folder.deleteRecursively(); } };
    {
        // The host and everything made from it live in the inner block, so they are gone before
        // the guard outside it deletes the folder.
        lk::PluginHost host;
        host.initialise (folder);
        host.scanner = juce::File (MARL_PROGRAM);
        juce::String error;
        ASSERT_TRUE (host.scanOne (juce::String (MARL_PLUGINS_DIR) + "/Probe.vst3", error, 30000)) << error;
        const auto type = host.sortedTypes().getFirst();
        auto instance = host.instantiate (type, 44100.0, 1024, error);
        ASSERT_NE (instance, nullptr) << error;
        // Taken before the instance is moved into the window, which owns it from then on. The
        // pointer is good only while the window lives.
        auto* plugin = instance.get();

        juce::MemoryBlock opening;
        plugin->getStateInformation (opening);

        lk::PluginWindow window (std::move (instance), type, "the selection");
        ASSERT_TRUE (waitForShowing (window));
        ASSERT_NE (dynamic_cast<juce::GenericAudioProcessorEditor*> (window.holder->editor.get()), nullptr);
        EXPECT_EQ (window.getName(), "Probe");
        EXPECT_GE (window.holder->getWidth(), 540);
        EXPECT_EQ (window.holder->getHeight(), window.holder->editor->getHeight() + 44);

        // The states are kept whole, not just counted, so the tests can compare what each button
        // handed over with the plug-in's state at that moment.
        std::vector<juce::MemoryBlock> applied, previewed;
        int stops = 0, closes = 0;
        window.onApply = [&] (juce::MemoryBlock m) { applied.push_back (std::move (m)); };
        window.onPreview = [&] (juce::MemoryBlock m) { previewed.push_back (std::move (m)); };
        window.onStopPreview = [&] { ++stops; };
        window.onClose = [&] { ++closes; };
        // With no preview playing, both Preview and Apply are disabled until the owner says that
        // the effect can be applied.
        window.setCanApply (true, {});

        // Move the gain with a real click on its slider, then Preview and Apply.
        auto* gain = findChild<juce::Slider> (*window.holder->editor);
        ASSERT_NE (gain, nullptr);
        const auto before = gain->getValue();
        // The plug-in's own editor is a window's content like any other, so its slider
        // is pressed the way the boxes are.
        ASSERT_TRUE (pressThroughPeer (*gain, { gain->getWidth() / 5, gain->getHeight() / 2 }));
        pumpUntil ([&] { return gain->getValue() != before; }, 3000);
        ASSERT_NE (gain->getValue(), before);
        pumpFor (300);

        juce::MemoryBlock now;
        plugin->getStateInformation (now);
        // If the state were still the opening one, a window that handed over the state it was
        // opened with would pass the comparisons below.
        ASSERT_NE (now, opening);

        ASSERT_TRUE (clickOn (window.holder->previewButton, [&] { return previewed.size() == 1; }));
        // The click's condition only says what to wait for; this stops the test before the first
        // element of an empty vector is read.
        ASSERT_EQ (previewed.size(), 1u);
        EXPECT_EQ (previewed[0], now);

        // While it previews, Preview reads Stop and only asks to stop.
        window.setPreviewing (true);
        window.setCanApply (false, "Waiting for previewing");
        pumpFor (300);
        EXPECT_EQ (window.holder->previewButton.getButtonText(), "Stop");
        EXPECT_TRUE (window.holder->previewButton.isEnabled());
        EXPECT_FALSE (window.holder->applyButton.isEnabled());
        screenshot ("plugin-window-previewing.png");
        ASSERT_TRUE (clickOn (window.holder->previewButton, [&] { return stops == 1; }));
        EXPECT_EQ (previewed.size(), 1u);
        window.setPreviewing (false);
        window.setCanApply (true, {});

        ASSERT_TRUE (clickOn (window.holder->applyButton, [&] { return applied.size() == 1; }));
        ASSERT_EQ (applied.size(), 1u);
        EXPECT_EQ (applied[0], now);
        // Apply hands over the state and does not ask to be closed; what happens to the window
        // then is the owner's decision.
        EXPECT_EQ (closes, 0);

        // Escape with shift is the editor's business; plain Escape and Cancel close.
        pressKey ("shift+Escape");
        EXPECT_EQ (closes, 0);
        // The owner's handler only counts, so the window stays up after Escape and Cancel can
        // still be clicked for the second count.
        pressKey ("Escape", [&] { return closes == 1; });
        EXPECT_EQ (closes, 1);
        ASSERT_TRUE (clickOn (window.holder->cancelButton, [&] { return closes == 2; }));
        EXPECT_EQ (closes, 2);
        EXPECT_TRUE (window.isVisible());   // the owner hides and deletes it, never the window itself
    }
}

//==============================================================================
TEST (LarkspurWindowUi, theStageWindowTakesClicksAndClosesOnEscape)
{
    // Declared outside the block so that the window is destroyed before it, and taken off as the
    // default at the end, before it goes itself.
    lk::LookAndFeel look;
    juce::LookAndFeel::setDefaultLookAndFeel (&look);
    {
        lk::larkspur::Settings s;
        // The two values are set here and checked again in what Apply hands over, so the settings
        // are followed all the way through the window.
        s.compThreshold = -26.0;
        s.compRatio = 3.0;
        lk::LarkspurWindow window (lk::larkspur::Module::Compression, s, "the selection");
        auto& panel = window.panel();
        panel.levelKnown = true;
        panel.inputLevel = -21.3;
        panel.setCanApply (true, {});
        ASSERT_TRUE (waitForShowing (window));
        EXPECT_EQ (window.getName(), "Larkspur Compression");
        EXPECT_EQ (panel.getHeight(), 566);

        std::vector<lk::larkspur::Settings> applied, previewed;
        int closes = 0;
        panel.onApply = [&] (lk::larkspur::Settings x) { applied.push_back (x); };
        panel.onPreview = [&] (lk::larkspur::Settings x) { previewed.push_back (x); };
        window.onClose = [&] { ++closes; };

        ASSERT_TRUE (clickOn (panel.previewButton, [&] { return previewed.size() == 1; }));
        // As with the plug-in window, the owner reports that the preview started. Applying is
        // still allowed, so the next click lands on an enabled button while the preview shows as
        // playing.
        panel.setPreviewing (true);
        pumpFor (200);
        screenshot ("stage-window-compression.png");

        ASSERT_TRUE (clickOn (panel.applyButton, [&] { return applied.size() == 1; }));
        ASSERT_EQ (applied.size(), 1u);
        EXPECT_DOUBLE_EQ (applied[0].compThreshold, -26.0);
        EXPECT_DOUBLE_EQ (applied[0].compRatio, 3.0);

        pressKey ("ctrl+Escape");
        EXPECT_EQ (closes, 0);
        pressKey ("Escape", [&] { return closes == 1; });
        EXPECT_EQ (closes, 1);
        ASSERT_TRUE (clickOn (panel.cancelButton, [&] { return closes == 2; }));
        EXPECT_EQ (closes, 2);
        // Neither Escape nor Cancel may apply anything: the one entry is still the one from the
        // click on Apply.
        EXPECT_TRUE (applied.size() == 1);
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

} // namespace

int main (int argc, char** argv)
{
    return displaytest::runAllTests<lk::LookAndFeel> (argc, argv);
}
