// The editor windows' contents without a display: the stage panel's heights,
// layout, knob offsets and footer states; the plug-in holder's sizing and
// layout; the Macro Maker's layout, enabling rules and the rows' texts.

#include <gtest/gtest.h>

#include "LarkspurWindow.h"
#include "MacroMaker.h"
#include "PluginWindow.h"
#include "Theme.h"

namespace
{

using lk::LarkspurPanel;
using Stage = lk::larkspur::Module;

//==============================================================================
TEST (StagePanel, eachStageHasItsHeightAndItsKnobsInTableOrder)
{
    // Here `knobs` is the knobs' names joined with single spaces, so a knob missing, added or out
    // of order changes the string. The three flags say whether the stage has a curve, a readout
    // and a shape chooser.
    struct Row { Stage stage; int height; const char* knobs; bool curve, readout, shape; };
    const Row rows[] = {
        { Stage::RollOff,     288, "Frequency",                                   false, false, true },
        { Stage::DeClick,     292, "Sensitivity Gap depth",                       false, true,  false },
        { Stage::DeNoise,     292, "Reduction Threshold",                         false, true,  false },
        { Stage::Level,       292, "Target Speed Range Trim",                     false, true,  false },
        { Stage::Compression, 566, "Threshold Ratio Knee Attack Release Makeup",  true,  true,  false },
        { Stage::DeEsser,     228, "Frequency Amount",                            false, false, false },
        { Stage::Gate,        566, "Threshold Range Ratio Attack Hold Release",   true,  true,  false },
        { Stage::Limiter,     292, "Ceiling Hold Release",                        false, true,  false },
    };

    for (const auto& row : rows)
    {
        LarkspurPanel panel (row.stage, {}, "the whole track");
        const auto name = lk::larkspur::nameOf (row.stage);
        EXPECT_EQ (panel.getWidth(), 600) << name;
        EXPECT_EQ (panel.getHeight(), row.height) << name;
        // The static heightFor must give the height a built panel really has, so a caller can size
        // a window before it makes the panel.
        EXPECT_EQ (LarkspurPanel::heightFor (row.stage), row.height) << name;

        juce::StringArray names;
        for (auto& k : panel.knobs)
            names.add (k->name);
        EXPECT_EQ (names.joinIntoString (" "), row.knobs) << name;

        // A stage without a curve or a readout leaves that rectangle empty, and one without a
        // shape chooser leaves the pointer null. Both must be tested before use.
        EXPECT_EQ (! panel.graphArea.isEmpty(), row.curve) << name;
        EXPECT_EQ (! panel.readoutArea.isEmpty(), row.readout) << name;
        EXPECT_EQ (panel.shapeChooser != nullptr, row.shape) << name;

        // The footer's four buttons, 24 px high, 10 px below the footer's top.
        EXPECT_EQ (panel.applyButton.getBounds(), juce::Rectangle<int> (508, row.height - 34, 78, 24)) << name;
        // The row is laid from the right. Apply ends at 508 + 78 = 586, 14 px short of the panel's
        // 600; Cancel ends at 494, 14 px before Apply; Default ends at 400 and Preview at 306,
        // each 8 px before its neighbour.
        EXPECT_EQ (panel.cancelButton.getBounds(), juce::Rectangle<int> (408, row.height - 34, 86, 24)) << name;
        EXPECT_EQ (panel.defaultButton.getBounds(), juce::Rectangle<int> (314, row.height - 34, 86, 24)) << name;
        EXPECT_EQ (panel.previewButton.getBounds(), juce::Rectangle<int> (220, row.height - 34, 86, 24)) << name;

        // Nothing laid out runs into the footer.
        for (auto& k : panel.knobs)
            EXPECT_LE (k->getBottom(), row.height - 44) << name;
        EXPECT_LE (panel.readoutArea.getBottom(), row.height - 44) << name;
    }
}

TEST (StagePanel, knobsSitInCentredRowsOfFour)
{
    LarkspurPanel compression (Stage::Compression, {}, "the selection");
    // Content starts under the 60 px header; the curve takes 150 + 12.
    EXPECT_EQ (compression.graphArea, juce::Rectangle<int> (20, 60, 560, 150));
    // Each knob is 92 px wide in a cell of 104, so 6 px in from the cell's edge. Four cells take
    // 416 of the 560, leaving 72 on each side: 20 + 72 + 6 = 98. The fourth knob is three cells
    // on, at 98 + 312 = 410. The top is 60 + 150 + 12 = 222.
    EXPECT_EQ (compression.knobs[0]->getBounds(), juce::Rectangle<int> (98, 222, 92, 104));
    EXPECT_EQ (compression.knobs[3]->getBounds(), juce::Rectangle<int> (410, 222, 92, 104));
    // The second row holds two knobs, centred: 208 px in 560.
    EXPECT_EQ (compression.knobs[4]->getBounds(), juce::Rectangle<int> (202, 334, 92, 104));
    // The second row of knobs ends at 334 + 104 = 438, and the readout starts 16 px below it. It
    // ends at 510, 12 px above the footer's top at 566 - 44 = 522.
    EXPECT_EQ (compression.readoutArea, juce::Rectangle<int> (20, 454, 560, 56));

    LarkspurPanel rollOff (Stage::RollOff, {}, "the selection");
    // The chooser is centred in the panel, (600 - 360) / 2 = 120, and ends at 112, so the knob row
    // starts 8 px lower at 120. The single knob's cell is centred by the same sum as above: 20 +
    // (560 - 104) / 2 + 6 = 254.
    EXPECT_EQ (rollOff.shapeChooser->getBounds(), juce::Rectangle<int> (120, 60, 360, 52));
    EXPECT_EQ (rollOff.knobs[0]->getBounds(), juce::Rectangle<int> (254, 120, 92, 104));
}

// The Target knob shows the stored level less 4.5 dB and adds the 4.5 back when the settings are
// read. The knob runs from -34.5 to -16.5, which is -30 to -12 as stored.
TEST (StagePanel, theTargetKnobReadsFourAndAHalfUnderWhatItStores)
{
    lk::larkspur::Settings older;
    older.levelTarget = -18.0;

    // As an example of the clamp, a stored -40 would show as -44.5, is held at -34.5, and comes
    // back as -34.5 + 4.5 = -30. Opening a panel and reading its settings can therefore change a
    // value that was out of range, but not one within it.
    struct Case { double stored; double shown; double handedBack; };
    const Case cases[] = {
        { -20.5, -25.0, -20.5 },    // the default
        { -18.0, -22.5, -18.0 },    // stored before the knob read the file's level
        { -40.0, -34.5, -30.0 },    // below the range: clamped, and the clamped value is handed over
        {  -5.0, -16.5, -12.0 },    // above it
    };

    for (const auto& c : cases)
    {
        lk::larkspur::Settings s;
        s.levelTarget = c.stored;
        LarkspurPanel panel (Stage::Level, s, "the whole track");
        EXPECT_DOUBLE_EQ (panel.knobs[0]->value, c.shown) << c.stored;
        EXPECT_DOUBLE_EQ (panel.currentSettings().levelTarget, c.handedBack) << c.stored;
        EXPECT_EQ (panel.knobs[0]->valueText(), juce::String (c.shown, 1) + " dB");
    }

    LarkspurPanel panel (Stage::Level, older, "the whole track");
    // Setting the knob takes the shown scale, not the stored one: -20.5 on the knob is stored as
    // -20.5 + 4.5 = -16. The same number is the stored default, so mixing up the two scales would
    // show here.
    panel.knobs[0]->setValue (-20.5);
    EXPECT_DOUBLE_EQ (panel.currentSettings().levelTarget, -16.0);

    // Speed, Range and Trim read what they store.
    panel.showSettings (older);
    EXPECT_DOUBLE_EQ (panel.knobs[1]->value, older.levelSpeed);
    EXPECT_DOUBLE_EQ (panel.knobs[2]->value, older.levelRange);
    EXPECT_DOUBLE_EQ (panel.knobs[3]->value, older.levelTrim);
    // showSettings replaces what the knob was set to above, so the -16 is gone and the stored -18
    // comes back unchanged after its trip through the shown scale.
    EXPECT_DOUBLE_EQ (panel.currentSettings().levelTarget, -18.0);
}

TEST (StagePanel, defaultPutsThisStageBackAndLeavesTheOthersAlone)
{
    // Three fields are moved off their defaults: two that belong to the stage on show, and one of
    // another stage that the panel has no control for and must still hand back.
    lk::larkspur::Settings s;
    s.shape = 7;                // outside 0..2: opens clamped
    s.rollOffHz = 130;
    s.gateThreshold = -55;      // another stage's field rides along untouched

    LarkspurPanel panel (Stage::RollOff, s, "the selection");
    EXPECT_EQ (panel.shapeChooser->selected, 2);
    // The clamped choice is what the panel hands back, so the 7 does not survive being opened.
    EXPECT_EQ (panel.currentSettings().shape, 2);

    // One counter serves all three callbacks, because Default changes the panel's own controls and
    // must not apply, preview or close anything. A count of 0 proves that none of them was called.
    int calls = 0;
    panel.onApply = [&] (lk::larkspur::Settings) { ++calls; };
    panel.onPreview = [&] (lk::larkspur::Settings) { ++calls; };
    panel.onCancel = [&] { ++calls; };

    // The handler is called directly, so the test needs neither a mouse click nor a running
    // message loop.
    panel.defaultButton.onClick();
    const auto back = panel.currentSettings();
    EXPECT_EQ (calls, 0);
    EXPECT_EQ (back.shape, 0);
    EXPECT_DOUBLE_EQ (back.rollOffHz, 80.0);
    EXPECT_DOUBLE_EQ (back.gateThreshold, -55.0);

    // A knob's double-click goes to the built-in default, not to where it opened.
    LarkspurPanel level (Stage::Level, [] { lk::larkspur::Settings t; t.levelTarget = -18; return t; }(), "x");
    // The event is built by hand with a click count of 2 and passed straight to the knob. The
    // result tells the two possible targets apart: the default of -20.5 shows as -25, while the
    // -18 it opened with would show as -22.5.
    level.knobs[0]->mouseDoubleClick (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f,
                                                        0, 0, 0, 0, level.knobs[0].get(), level.knobs[0].get(),
                                                        juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(),
                                                        2, false));
    EXPECT_DOUBLE_EQ (level.knobs[0]->value, -25.0);
}

/** The footer's Apply and Preview by state: previewing x Apply possible. */
struct FooterRow
{
    // Apply is enabled exactly when applying is possible, and the reason is shown exactly when it
    // is not. Preview is enabled when either flag is set, since a running preview must still be
    // stoppable after applying has become impossible.
    bool previewing, can;
    const char* previewText;
    bool previewEnabled, applyEnabled;
    bool reasonShown;
};

const FooterRow footerTable[] = {
    { false, true,  "Preview", true,  true,  false },
    { false, false, "Preview", false, false, true },
    { true,  true,  "Stop",    true,  true,  false },
    { true,  false, "Stop",    true,  false, true },
};

TEST (StagePanel, footerStatesFollowTheTable)
{
    for (const auto& row : footerTable)
    {
        // Both orders of the owner's two calls end in the same state.
        for (int order = 0; order < 2; ++order)
        {
            // A fresh panel for each order keeps the state left by one pass from hiding a mistake
            // in the next.
            LarkspurPanel panel (Stage::Gate, {}, "the selection");

            if (order == 0) { panel.setPreviewing (row.previewing); panel.setCanApply (row.can, "Stop playback first"); }
            else            { panel.setCanApply (row.can, "Stop playback first"); panel.setPreviewing (row.previewing); }

            const auto label = juce::String (row.previewing ? "previewing" : "idle") + (row.can ? ", can apply" : ", cannot")
                             + " order " + juce::String (order);
            EXPECT_EQ (panel.previewButton.getButtonText(), row.previewText) << label;
            EXPECT_EQ (panel.previewButton.isEnabled(), row.previewEnabled) << label;
            EXPECT_EQ (panel.applyButton.isEnabled(), row.applyEnabled) << label;
            EXPECT_EQ (panel.why.isNotEmpty(), row.reasonShown) << label;
            EXPECT_EQ (panel.previewLooksLit(), row.previewing) << label;
            // The tooltip is built from the scope's name given to the constructor, here "the
            // selection". When applying is not possible, the reason passed to setCanApply takes
            // its place.
            EXPECT_EQ (panel.applyButton.getTooltip(), row.can ? "Run this over the selection" : "Stop playback first") << label;
        }
    }

    LarkspurPanel step (Stage::Gate, {}, "the selection");
    // A caller's own applyTip replaces the sentence about running over the scope, for a panel that
    // edits a macro's step and processes no audio.
    step.applyTip = "Keep these settings in this step. No audio is changed";
    step.setCanApply (true, {});
    EXPECT_EQ (step.applyButton.getTooltip(), step.applyTip);
}

TEST (StagePanel, previewPressedWhilePreviewingOnlyAsksToStop)
{
    LarkspurPanel panel (Stage::Limiter, {}, "the selection");
    int previews = 0, stops = 0;
    panel.onPreview = [&] (lk::larkspur::Settings) { ++previews; };
    panel.onStopPreview = [&] { ++stops; };

    // The panel does not learn from its own click that a preview has begun: the owner reports it
    // with setPreviewing. From then on each click calls onStopPreview and none calls onPreview, so
    // three clicks give one preview and two stops.
    panel.previewButton.onClick();
    panel.setPreviewing (true);
    panel.previewButton.onClick();
    panel.previewButton.onClick();
    EXPECT_EQ (previews, 1);
    EXPECT_EQ (stops, 2);
    EXPECT_TRUE (panel.previewing);   // only the owner's setPreviewing ends it
}

//==============================================================================
struct Silent : public juce::AudioProcessor
{
    // The smallest processor that can be instantiated, there because an AudioProcessorEditor needs
    // one to refer to. Its createEditor returns null since the tests make their editors
    // themselves.
    const juce::String getName() const override                      { return "Silent"; }
    void prepareToPlay (double, int) override                         {}
    void releaseResources() override                                  {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override                      { return 0; }
    bool acceptsMidi() const override                                 { return false; }
    bool producesMidi() const override                                { return false; }
    juce::AudioProcessorEditor* createEditor() override               { return nullptr; }
    bool hasEditor() const override                                   { return false; }
    int getNumPrograms() override                                     { return 1; }
    int getCurrentProgram() override                                  { return 0; }
    void setCurrentProgram (int) override                             {}
    const juce::String getProgramName (int) override                  { return {}; }
    void changeProgramName (int, const juce::String&) override        {}
    void getStateInformation (juce::MemoryBlock&) override            {}
    void setStateInformation (const void*, int) override              {}
};

// An editor of a chosen size, set in the constructor as JUCE expects, so that the holder can read
// it as soon as it is given the editor.
struct SizedEditor : public juce::AudioProcessorEditor
{
    SizedEditor (juce::AudioProcessor& p, int w, int h) : juce::AudioProcessorEditor (p)   { setSize (w, h); }
};

TEST (PluginHolder, followsTheEditorNeverNarrowerThan540AndAlways44Taller)
{
    // Declared before the holders, so it is destroyed after them. The editors keep a reference to
    // it.
    Silent processor;

    struct Case { int w, h; int holderW; int editorX; };
    // The holder is as wide as the editor or 540, whichever is more, and a narrower editor is
    // centred with the half pixel dropped: (540 - 301) / 2 = 119.
    const Case cases[] = { { 300, 200, 540, 120 }, { 301, 10, 540, 119 }, { 540, 80, 540, 0 }, { 800, 400, 800, 0 } };

    for (const auto& c : cases)
    {
        lk::PluginEditorHolder holder (new SizedEditor (processor, c.w, c.h), "the selection");
        EXPECT_EQ (holder.getWidth(), c.holderW) << c.w;
        EXPECT_EQ (holder.getHeight(), c.h + 44) << c.w;
        EXPECT_EQ (holder.editor->getPosition(), juce::Point<int> (c.editorX, 0)) << c.w;
        // The buttons keep fixed distances from the holder's right edge, so they move with its
        // width. Apply ends 14 px short of that edge, as in the stage panel.
        EXPECT_EQ (holder.applyButton.getBounds(), juce::Rectangle<int> (c.holderW - 92, c.h + 10, 78, 24));
        EXPECT_EQ (holder.cancelButton.getBounds(), juce::Rectangle<int> (c.holderW - 192, c.h + 10, 86, 24));
        EXPECT_EQ (holder.previewButton.getBounds(), juce::Rectangle<int> (c.holderW - 286, c.h + 10, 86, 24));
        EXPECT_FALSE (holder.applyButton.getWantsKeyboardFocus());
    }

    lk::PluginEditorHolder holder (new SizedEditor (processor, 300, 200), "the whole track");
    // A position other than the origin shows that the holder, when its editor changes size,
    // resizes in place and keeps its top left corner.
    holder.setTopLeftPosition (7, 9);
    holder.editor->setSize (700, 260);
    EXPECT_EQ (holder.getBounds(), juce::Rectangle<int> (7, 9, 700, 304));
    holder.editor->setSize (200, 100);
    // The holder shrinks again as well as growing, but stops at 540 wide. The height has no such
    // floor: 100 + 44 = 144. The editor is centred anew at (540 - 200) / 2 = 170.
    EXPECT_EQ (holder.getBounds(), juce::Rectangle<int> (7, 9, 540, 144));
    EXPECT_EQ (holder.editor->getX(), 170);

    // A move that keeps the size changes nothing.
    holder.editor->setTopLeftPosition (3, 3);
    EXPECT_EQ (holder.getBounds(), juce::Rectangle<int> (7, 9, 540, 144));
    EXPECT_EQ (holder.previewButton.getTooltip(),
               "Hear a few seconds of the whole track through this, without changing anything");
}

//==============================================================================
/** A host and a store on a fresh folder, with no plug-ins known. */
struct MakerFixture : public ::testing::Test
{
    void SetUp() override
    {
        // createTempFile picks an unused name without creating anything, so the folder has to be
        // made before the host and the store are pointed at it.
        folder = juce::File::createTempFile ("lk-maker");
        folder.createDirectory();
        host.initialise (folder);
        store.initialise (folder);
    }

    // This runs while the host and the store still exist, since googletest destroys the fixture's
    // members after TearDown.
    void TearDown() override   { folder.deleteRecursively(); }

    juce::File folder;
    lk::PluginHost host;
    lk::MacroStore store;
};

TEST_F (MakerFixture, theLayoutAtItsBuiltSize)
{
    lk::MacroMaker maker (host, store);
    ASSERT_EQ (maker.getBounds(), juce::Rectangle<int> (0, 0, 780, 520));

    // The margin is 16 px all round: the saved box, the column of step buttons and Save all end at
    // 764 in a width of 780. The Scan and Add buttons end at 456, level with the bottom of the
    // chain list.
    const std::pair<juce::Component*, juce::Rectangle<int>> expected[] = {
        { &maker.nameField,      { 16, 16, 508, 34 } },   { &maker.savedBox,       { 534, 16, 230, 34 } },
        { &maker.pluginList,     { 16, 84, 290, 330 } },  { &maker.scanButton,     { 16, 422, 90, 34 } },
        { &maker.addButton,      { 196, 422, 110, 34 } }, { &maker.chainList,      { 322, 84, 308, 372 } },
        { &maker.editButton,     { 640, 84, 124, 34 } },  { &maker.bypassButton,   { 640, 126, 124, 34 } },
        { &maker.moveUpButton,   { 640, 178, 124, 34 } }, { &maker.moveDownButton, { 640, 220, 124, 34 } },
        { &maker.removeButton,   { 640, 262, 124, 34 } }, { &maker.importButton,   { 388, 468, 84, 36 } },
        { &maker.exportButton,   { 480, 468, 84, 36 } },  { &maker.deleteButton,   { 572, 468, 84, 36 } },
        { &maker.saveButton,     { 664, 468, 100, 36 } },
    };

    for (auto& [component, bounds] : expected)
        EXPECT_EQ (component->getBounds(), bounds) << component->getName() << " " << bounds.toString();

    // With no plug-ins known, the list holds just the eight built-in stages. The tests below rely
    // on their order, in which row 3 is Level and row 6 is Gate.
    EXPECT_EQ (maker.getNumRows(), 8);
}

TEST_F (MakerFixture, theButtonsFollowTheEnablingRules)
{
    lk::Macro saved;
    saved.name = "Tidy";
    saved.steps = { lk::MacroStore::larkspurStep (Stage::Gate) };
    ASSERT_TRUE (store.put (saved));

    lk::MacroMaker maker (host, store);
    // Nothing is highlighted yet, so there is nothing to add. Delete is off although "Tidy" is in
    // the store, because the name field does not hold that name.
    EXPECT_FALSE (maker.addButton.isEnabled());
    EXPECT_TRUE (maker.saveButton.isEnabled());
    EXPECT_TRUE (maker.exportButton.isEnabled());
    EXPECT_FALSE (maker.deleteButton.isEnabled());

    maker.pluginList.selectRow (3);
    EXPECT_TRUE (maker.addButton.isEnabled());
    maker.addSelected();
    maker.pluginList.selectRow (6);
    maker.addSelected();
    ASSERT_EQ (maker.draft().steps.size(), 2u);
    // A step just added becomes the highlighted one. Here it is the last of two, which is why it
    // can move up but not down.
    EXPECT_EQ (maker.chainList.getSelectedRow(), 1);
    EXPECT_EQ (maker.status, "Larkspur Gate added. Highlight it and press Edit settings to set it.");
    EXPECT_TRUE (maker.moveUpButton.isEnabled());
    EXPECT_FALSE (maker.moveDownButton.isEnabled());
    EXPECT_TRUE (maker.editButton.isEnabled());

    maker.toggleBypass();
    // The button's text follows the highlighted step, not the last action: step 1 is now bypassed,
    // and highlighting step 0, which is not, turns the text back.
    EXPECT_EQ (maker.bypassButton.getButtonText(), "Un-bypass");
    maker.chainList.selectRow (0);
    EXPECT_EQ (maker.bypassButton.getButtonText(), "Bypass");

    // Delete follows the typed name, ignoring case and outer blanks.
    maker.nameField.setText ("  tIDY ", true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);   // the field reports its change from the loop
    EXPECT_TRUE (maker.deleteButton.isEnabled());

    // While a step's window is open only the lists stay usable.
    maker.editingStep = 0;
    maker.refreshButtons();
    for (auto* b : { &maker.scanButton, &maker.addButton, &maker.moveUpButton, &maker.moveDownButton, &maker.removeButton,
                     &maker.bypassButton, &maker.editButton, &maker.saveButton, &maker.deleteButton, &maker.exportButton,
                     &maker.importButton })
        EXPECT_FALSE (b->isEnabled()) << b->getButtonText();
    EXPECT_FALSE (maker.nameField.isEnabled());
    EXPECT_FALSE (maker.savedBox.isEnabled());
    EXPECT_TRUE (maker.pluginList.isEnabled());
    EXPECT_TRUE (maker.chainList.isEnabled());

    // These are called directly, past the disabled buttons, so each must refuse by itself while a
    // step is being edited. Loading "Tidy" would have left a single Gate step, and moving the
    // highlighted Level down would have put Gate first.
    maker.addSelected();
    maker.move (1);
    maker.removeSelected();
    maker.loadSaved ("Tidy");
    EXPECT_EQ (maker.draft().steps.size(), 2u);
    EXPECT_EQ (maker.draft().steps[0].module, Stage::Level);
}

TEST_F (MakerFixture, aRefusedFileCanBeHighlightedButNeverAdded)
{
    // The path is just recorded as refused; no such file exists in the folder. It adds a ninth
    // row, at index 8 after the built-in stages.
    host.refuse (folder.getChildFile ("Broken Reverb.vst3").getFullPathName());
    lk::MacroMaker maker (host, store);
    ASSERT_EQ (maker.getNumRows(), 9);

    maker.pluginList.selectRow (8);
    EXPECT_EQ (maker.pluginList.getSelectedRow(), 8);
    EXPECT_FALSE (maker.addButton.isEnabled());
    // The disabled button is not the sole guard: calling the method with a refused row highlighted
    // must leave the draft empty too.
    maker.addSelected();
    EXPECT_TRUE (maker.draft().steps.empty());
}

TEST_F (MakerFixture, openingASavedMacroSaysHowManyStepsAreMissing)
{
    // Makes a step for a plug-in that the fixture's host, which starts with none known, cannot
    // find.
    auto pluginStep = [] (const juce::String& name)
    {
        lk::MacroStep step;
        step.plugin = "VST3-" + name + "-1-2";
        step.name = name;
        return step;
    };

    lk::Macro one, two;
    one.name = "One gone";
    one.steps = { lk::MacroStore::larkspurStep (Stage::Level), pluginStep ("Far Away") };
    two.name = "Two gone";
    two.steps = { pluginStep ("Far Away"), pluginStep ("Further") };
    // A bypassed step still counts as missing, so this macro reports two and not one.
    two.steps[1].bypassed = true;
    ASSERT_TRUE (store.put (one) && store.put (two));

    lk::MacroMaker maker (host, store);
    // The name is matched without regard to case or the trailing blank, and the name field then
    // shows it as it was saved.
    maker.loadSaved ("one GONE ");
    EXPECT_TRUE (maker.statusIsWarning);
    EXPECT_EQ (maker.status, "1 step is for a plugin that is not on this computer. The macro will not run until it is "
                             "installed and scanned.");
    EXPECT_EQ (maker.nameField.getText(), "One gone");

    maker.loadSaved ("Two gone");
    EXPECT_EQ (maker.status, "2 steps are for a plugin that is not on this computer. The macro will not run until it is "
                             "installed and scanned.");
    maker.chainList.selectRow (1);
    EXPECT_FALSE (maker.editButton.isEnabled());   // a missing plug-in has no window to open
    EXPECT_TRUE (maker.bypassButton.isEnabled());
}

} // namespace
