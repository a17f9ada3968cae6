/*
 * Edits one draft chain of macro steps, taken from a list of built-in stages and scanned plug-ins,
 * and saves, opens, deletes or exports it. The maker is itself the model of the left list, while
 * ChainModel shows the draft's steps directly, so a change to the draft has to be followed by an
 * update of the chain list and by refreshButtons. The store is addressed by macro name, and its
 * index plus one serves as the id in the saved box. Questions and the file chooser answer later,
 * so their callbacks hold weak references. The window adds Escape, closing, and handing the focus
 * back after a question.
 */
#include "MacroMaker.h"

#include "Controls.h"
#include "Theme.h"
#include "WindowKeys.h"
#include "WindowPlacing.h"

namespace lk
{

namespace
{
    // Picks the verb by number: "1 step is", "2 steps are".
    juce::String missingStepsWarning (int n)
    {
        return juce::String (n) + (n == 1 ? " step is" : " steps are")
             + " for a plugin that is not on this computer. The macro will not run until it is installed and scanned.";
    }

    // A blank or all-space manufacturer becomes "Other", so a row's second line is never empty.
    juce::String makerOf (const juce::PluginDescription& d)
    {
        const auto maker = d.manufacturerName.trim();
        return maker.isNotEmpty() ? maker : juce::String ("Other");
    }

    void dressList (juce::ListBox& list)
    {
        // Fits what paintRow draws: the title from 4 to 22, the detail from 21 to 36 and the
        // dividing line on the last pixel.
        list.setRowHeight (40);
        list.setColour (juce::ListBox::backgroundColourId, pal().well);
        list.setColour (juce::ListBox::outlineColourId, pal().outline);
        list.setOutlineThickness (1);
    }
}

//==============================================================================
void paintRow (juce::Graphics& g, int width, int height, bool selected, float alpha, const juce::String& title,
               const juce::String& detail, const juce::String& badge, juce::Colour badgeColour)
{
    // Draws a row for both lists. The alpha fades the title and detail only; the badge keeps its
    // full colour, so a faded row still shows clearly why it is faded.
    const auto& p = pal();

    if (selected)
    {
        g.setColour (atAlpha (p.accent, 0x21));
        g.fillRect (0, 0, width, height);
        g.setColour (p.accent);
        g.fillRect (0, 0, 3, height);
    }

    g.setColour (p.outline);
    g.fillRect (0, height - 1, width, 1);

    // A badge takes 80 pixels off the text. In a row 290 wide the title then ends at 198 and the
    // badge box starts at 200, so the two cannot overlap.
    const auto t = badge.isNotEmpty() ? 80 : 0;

    g.setFont (uiFont (13.5f, false));
    g.setColour (alphaTimes (p.text, alpha));
    g.drawText (title, 12, 4, width - t - 24, 18, juce::Justification::centredLeft, true);

    g.setFont (uiFont (11.0f, false));
    g.setColour (alphaTimes (p.dim, alpha));
    g.drawText (detail, 12, 21, width - t - 24, 15, juce::Justification::centredLeft, true);

    if (badge.isNotEmpty())
    {
        g.setFont (uiFont (11.0f, true));
        g.setColour (badgeColour);
        g.drawText (badge, width - t - 10, 0, 80, height, juce::Justification::centredRight, false);
    }
}

void dressButton (juce::TextButton& button, bool accent)
{
    const auto& p = pal();
    button.setColour (juce::TextButton::buttonColourId, accent ? p.accent : p.panelTop);
    button.setColour (juce::TextButton::buttonOnColourId, p.accentDark);
    button.setColour (juce::TextButton::textColourOffId, accent ? p.page : p.text);
    button.setColour (juce::TextButton::textColourOnId, p.text);
    // The stock JUCE look and feel takes a text button's outline from the ComboBox id, which is
    // why that id is set on a button.
    button.setColour (juce::ComboBox::outlineColourId, accent ? p.accent : p.outline);
}

//==============================================================================
MacroMaker::MacroMaker (PluginHost& pluginHost, MacroStore& macroStore)
    : host (pluginHost), store (macroStore)
{
    const auto& p = pal();

    for (auto* b : { &scanButton, &addButton, &moveUpButton, &moveDownButton, &removeButton, &bypassButton,
                     &editButton, &deleteButton, &exportButton, &importButton })
    {
        dressButton (*b, false);
        addAndMakeVisible (*b);
    }

    dressButton (saveButton, true);
    addAndMakeVisible (saveButton);

    // A click on a button leaves the focus where it was, so the name field keeps it
    // through a Save and gets it back when a question about the name closes.
    for (auto* b : { &scanButton, &addButton, &moveUpButton, &moveDownButton, &removeButton, &bypassButton,
                     &editButton, &saveButton, &deleteButton, &exportButton, &importButton })
        b->setMouseClickGrabsKeyboardFocus (false);

    scanButton.setTooltip ("Look for VST3 plugins on this computer. The same scan as on the Effects menu");
    addButton.setTooltip ("Add the highlighted plugin to the end of the chain");
    bypassButton.setTooltip ("Keep the step in the chain but skip it when the macro runs");
    editButton.setTooltip ("Open this step's own settings. They are saved with the macro, and nothing done with the "
                           "plugin elsewhere changes them");
    saveButton.setTooltip ("Save the chain under this name. It appears on the Macros menu at once");
    deleteButton.setTooltip ("Remove the saved macro of this name");
    exportButton.setTooltip ("Write this chain to a file, to use on another computer");
    importButton.setTooltip ("Read a macro from a file");

    scanButton.onClick = [this] { if (onScan != nullptr) onScan(); };
    addButton.onClick = [this] { addSelected(); };
    moveUpButton.onClick = [this] { move (-1); };
    moveDownButton.onClick = [this] { move (1); };
    removeButton.onClick = [this] { removeSelected(); };
    bypassButton.onClick = [this] { toggleBypass(); };
    editButton.onClick = [this] { editSelected(); };
    saveButton.onClick = [this] { save(); };
    deleteButton.onClick = [this] { deleteSaved(); };
    exportButton.onClick = [this] { exportDraft(); };
    importButton.onClick = [this] { if (onImport != nullptr) onImport(); };

    nameField.setFont (uiFont (15.0f, false));
    nameField.setJustification (juce::Justification::centredLeft);
    nameField.setIndents (10, 0);
    nameField.setTextToShowWhenEmpty ("Name this macro", p.faint);
    nameField.setColour (juce::TextEditor::backgroundColourId, p.well);
    nameField.setColour (juce::TextEditor::textColourId, p.text);
    nameField.setColour (juce::TextEditor::outlineColourId, p.outline);
    nameField.setColour (juce::TextEditor::focusedOutlineColourId, p.accent);
    nameField.setInputRestrictions (80);
    // Delete depends on whether the typed name matches a saved macro, so each edit of the name has
    // to recheck the buttons.
    nameField.onTextChange = [this] { refreshButtons(); };
    addAndMakeVisible (nameField);

    savedBox.setTextWhenNothingSelected ("Open a saved macro");
    savedBox.setTextWhenNoChoicesAvailable ("No macros saved yet");
    savedBox.setColour (juce::ComboBox::backgroundColourId, p.panelTop);
    savedBox.setColour (juce::ComboBox::textColourId, p.text);
    savedBox.setColour (juce::ComboBox::outlineColourId, p.outline);
    savedBox.setColour (juce::ComboBox::arrowColourId, p.dim);
    // An id of 0 means nothing is selected. Code here that selects an item itself passes
    // dontSendNotification, because this handler would otherwise reload the macro over the draft.
    savedBox.onChange = [this]
    {
        if (savedBox.getSelectedId() > 0 && savedBox.getText().isNotEmpty())
            loadSaved (savedBox.getText());
    };
    addAndMakeVisible (savedBox);

    // Has to exist before chainList is given the pointer, and to stay until the destructor takes
    // it away again.
    chainModel = std::make_unique<ChainModel> (*this);

    pluginList.setModel (this);
    dressList (pluginList);
    addAndMakeVisible (pluginList);

    chainList.setModel (chainModel.get());
    dressList (chainList);
    addAndMakeVisible (chainList);

    setSize (780, 520);
    // Fills both lists and the saved box for the first time and sets the buttons to suit an empty
    // draft.
    refreshLists();
}

MacroMaker::~MacroMaker()
{
    // The lists hold plain pointers to their models, this object and chainModel, so they are let
    // go before either is torn down.
    pluginList.setModel (nullptr);
    chainList.setModel (nullptr);
    // Questions still open and a chooser still showing find nothing from here on.
    masterReference.clear();
}

//==============================================================================
void MacroMaker::refreshLists()
{
    // Brings everything on show into line with the host and the store, and so belongs after a scan
    // or a change to the saved macros. The draft's steps are matched against the new types as
    // well, so a step marked missing can lose the mark, or gain it, without the macro being opened
    // again.
    types = host.sortedTypes();
    refused = host.refusedFiles();

    for (auto& step : draftMacro.steps)
        MacroStore::resolveStep (step, types);

    // Clearing the box loses its selection, so the text is noted first and looked up again below.
    const auto shown = savedBox.getText();
    savedBox.clear (juce::dontSendNotification);

    // The id is the place in the store plus one, because 0 means no selection in a ComboBox.
    // Unnamed macros are left out but still use up their number: with A, an unnamed one and B, the
    // ids are 1 and 3. selectSavedNamed counts on this.
    for (size_t i = 0; i < store.macros.size(); ++i)
        if (store.macros[i].name.isNotEmpty())
            savedBox.addItem (store.macros[i].name, (int) i + 1);

    // Found again by name, not by id, since a deletion moves the later macros down by one. If the
    // name has gone, the box stays without a selection.
    for (int k = 0; k < savedBox.getNumItems(); ++k)
        if (savedBox.getItemText (k).equalsIgnoreCase (shown))
        {
            savedBox.setSelectedId (savedBox.getItemId (k), juce::dontSendNotification);
            break;
        }

    // updateContent picks up a new row count. The repaint covers the case where the count is the
    // same but the rows read differently.
    pluginList.updateContent();
    pluginList.repaint();
    chainList.updateContent();
    chainList.repaint();
    refreshButtons();
}

int MacroMaker::selectedStep() const
{
    return chainList.getSelectedRow();
}

// The store's find gives a negative index when no macro has the name.
bool MacroMaker::hasSavedNamed (const juce::String& name) const
{
    return store.find (name) >= 0;
}

// The one place that decides what can be pressed. It is called after each change of selection,
// name or chain. While editingStep is 0 or more, everything it controls is off, so the chain
// cannot shift under the step being edited.
void MacroMaker::refreshButtons()
{
    const auto free = editingStep < 0;
    const auto p = pluginList.getSelectedRow();
    const auto s = selectedStep();
    const auto count = (int) draftMacro.steps.size();
    const auto hasStep = s >= 0 && s < count;
    const auto name = nameField.getText().trim();

    scanButton.setEnabled (free);
    // Rows past the stages and the scanned types are refused files, which can be highlighted but
    // not added.
    addButton.setEnabled (free && p >= 0 && p < stageRows + types.size());
    moveUpButton.setEnabled (free && hasStep && s > 0);
    moveDownButton.setEnabled (free && hasStep && s + 1 < count);
    removeButton.setEnabled (free && hasStep);
    bypassButton.setEnabled (free && hasStep);
    // A built-in stage can always be edited; a plug-in step only when its plug-in was found, since
    // there would be nothing to open.
    editButton.setEnabled (free && hasStep
                           && (draftMacro.steps[(size_t) s].isLarkspur || ! draftMacro.steps[(size_t) s].missing));
    // Left on without a name or steps, because save answers those cases with a message saying what
    // is needed.
    saveButton.setEnabled (free);
    deleteButton.setEnabled (free && name.isNotEmpty() && hasSavedNamed (name));
    exportButton.setEnabled (free);
    importButton.setEnabled (free);
    savedBox.setEnabled (free);
    nameField.setEnabled (free);

    const juce::String bypassText = hasStep && draftMacro.steps[(size_t) s].bypassed ? "Un-bypass" : "Bypass";

    // Touches the button only when its text really changes, as this runs on each keystroke in the
    // name field.
    if (bypassButton.getButtonText() != bypassText)
    {
        bypassButton.setButtonText (bypassText);
        bypassButton.repaint();
    }
}

// The text is not a component of its own: paint draws it, so the whole maker is repainted. It
// stays until the next message replaces it.
void MacroMaker::showStatus (const juce::String& text, bool warning)
{
    status = text;
    statusIsWarning = warning;
    repaint();
}

//==============================================================================
// Editing the draft

void MacroMaker::addSelected()
{
    // Checks the row and editingStep again although the button is already off in those cases,
    // because a double-click on the list comes here without passing the button.
    const auto p = pluginList.getSelectedRow();

    if (p < 0 || p >= stageRows + types.size() || editingStep >= 0)
        return;

    MacroStep step;

    // The first rows are the built-in stages, and the row number is used directly as the module
    // value. paintListBoxItem makes the same cast, so the row that is read and the step that is
    // added agree.
    if (p < stageRows)
    {
        step = MacroStore::larkspurStep ((larkspur::Module) p);
    }
    else
    {
        // The identifier is what a later scan can match the step by. The description is put in at
        // once, so the new step shows its maker without waiting for resolveStep.
        const auto& type = types.getReference (p - stageRows);
        step.plugin = type.createIdentifierString();
        step.name = type.name;
        step.description = type;
    }

    draftMacro.steps.push_back (step);
    // The list must learn of the new row before it can select it: ListBox ignores a row beyond the
    // count it last took.
    chainList.updateContent();
    chainList.selectRow ((int) draftMacro.steps.size() - 1);
    showStatus (step.name + " added. Highlight it and press Edit settings to set it.", false);
    refreshButtons();
}

// Swaps the step with its neighbour, above for -1 and below for 1. The highlight moves along, so
// repeated presses carry the same step further.
void MacroMaker::move (int delta)
{
    const auto s = selectedStep();
    const auto target = s + delta;

    // s is tested on its own because with nothing selected it is -1, and a delta of 1 would make
    // the target 0, a row that may well exist.
    if (s < 0 || target < 0 || target >= (int) draftMacro.steps.size() || editingStep >= 0)
        return;

    std::swap (draftMacro.steps[(size_t) s], draftMacro.steps[(size_t) target]);
    chainList.selectRow (target);
    chainList.repaint();
    refreshButtons();
}

// The highlight stays at the same row, which is now the step that followed, or goes to the new
// last one: removing row 2 of three steps selects min (2, 1) = 1. Pressing Remove repeatedly thus
// works its way through the chain.
void MacroMaker::removeSelected()
{
    const auto s = selectedStep();

    if (s < 0 || s >= (int) draftMacro.steps.size() || editingStep >= 0)
        return;

    draftMacro.steps.erase (draftMacro.steps.begin() + s);
    chainList.updateContent();

    if (draftMacro.steps.empty())
        chainList.deselectAllRows();
    else
        chainList.selectRow (juce::jmin (s, (int) draftMacro.steps.size() - 1));

    chainList.repaint();
    repaint();     // the empty-chain hint
    refreshButtons();
}

// The step and its settings stay in the draft; only the flag turns. refreshButtons then changes
// the button's text between "Bypass" and "Un-bypass".
void MacroMaker::toggleBypass()
{
    const auto s = selectedStep();

    if (s < 0 || s >= (int) draftMacro.steps.size())
        return;

    draftMacro.steps[(size_t) s].bypassed = ! draftMacro.steps[(size_t) s].bypassed;
    chainList.repaint();
    refreshButtons();
}

// The maker opens nothing itself: it passes the row number to its owner, which does the editing.
void MacroMaker::editSelected()
{
    if (onEditStep != nullptr)
        onEditStep (selectedStep());
}

// For reporting that a step's settings were changed. It updates the message and the rows but does
// not save; an index outside the chain gives no message.
void MacroMaker::stepChanged (int step)
{
    if (step >= 0 && step < (int) draftMacro.steps.size())
        showStatus (draftMacro.steps[(size_t) step].name + ": settings kept in this step. Save the macro to keep the change.",
                    false);

    chainList.repaint();
}

// Replaces the whole draft, unsaved changes included, without asking. An unknown name, or a step
// still being edited, leaves everything as it was.
void MacroMaker::loadSaved (const juce::String& name)
{
    const auto index = store.find (name.trim());

    if (index < 0 || editingStep >= 0)
        return;

    draftMacro = store.macros[(size_t) index];

    // What is missing depends on this computer's scan, so the steps are matched against the
    // current types before the missing ones are counted.
    for (auto& step : draftMacro.steps)
        MacroStore::resolveStep (step, types);

    // Set without a change message, so refreshButtons is called at the end, once the draft and the
    // list are both in place.
    nameField.setText (draftMacro.name, false);

    const auto missing = draftMacro.missingSteps().size();

    if (missing > 0)
        showStatus (missingStepsWarning (missing), true);
    else
        showStatus ("Opened " + draftMacro.name + ".", false);

    // The old highlight belonged to another chain, and keeping its row number would point the
    // buttons at an unrelated step.
    chainList.updateContent();
    chainList.deselectAllRows();
    chainList.repaint();
    refreshButtons();
}

//==============================================================================
// Saving, deleting, exporting

void MacroMaker::save()
{
    // Decides whether a question is needed before reallySave. A new name is saved at once, and so
    // is the draft's own name, compared without regard to case: a draft opened as "Podcast" and
    // typed as "podcast" is replaced silently. A name that belongs to another saved macro asks
    // first.
    const auto name = nameField.getText().trim();

    if (name.isEmpty())
    {
        showStatus ("Give the macro a name first.", true);
        nameField.grabKeyboardFocus();
        return;
    }

    if (draftMacro.steps.empty())
    {
        showStatus ("Add at least one plugin to the chain first.", true);
        return;
    }

    // Saving again the macro that was opened or last saved replaces it without a question.
    if (! hasSavedNamed (name) || (draftMacro.name.isNotEmpty() && draftMacro.name.trim().equalsIgnoreCase (name)))
    {
        reallySave();
        return;
    }

    // The answer comes after this function has returned, when the maker may already be gone. The
    // weak reference then gives null and the answer does nothing.
    juce::WeakReference<MacroMaker> self (this);

    askTwoWay (juce::MessageBoxIconType::QuestionIcon, "There is already a macro called " + name,
               "Replace it with this chain, or go back and give this one a different name?", "Replace", "Rename",
               [self]
               {
                   if (auto* maker = self.get())
                       maker->reallySave();
               },
               [self]
               {
                   if (auto* maker = self.get())
                       maker->showStatus ("Not saved. Give it a different name.", false);

                   // Once the box has gone and handed the focus back, the name is the user's again.
                   juce::MessageManager::callAsync ([self]
                   {
                       if (auto* maker = self.get())
                       {
                           if (auto* window = maker->getTopLevelComponent(); window != nullptr && window->isOnDesktop())
                               window->toFront (true);

                           // Noted before the direct grab, in case the window manager gives the
                           // focus to the window afterwards: focusGained then collects the field
                           // from here and passes the focus on.
                           maker->focusOnReturn = &maker->nameField;
                           maker->nameField.grabKeyboardFocus();
                           maker->nameField.selectAll();
                       }
                   });
               });
}

// Gives its answer once. The note is cleared even when the component is no longer showing, so a
// later, unrelated return of the focus cannot jump to the name field.
juce::Component* MacroMaker::takeFocusOnReturn() noexcept
{
    auto* c = focusOnReturn.getComponent();
    focusOnReturn = nullptr;
    return c != nullptr && c->isShowing() ? c : nullptr;
}

void MacroMaker::reallySave()
{
    // The store files a macro under its own name, so the typed name has to be in the draft before
    // put is called.
    draftMacro.name = nameField.getText().trim();

    if (! store.put (draftMacro))
    {
        showStatus ("The macro could not be written to disk.", true);
        return;
    }

    showStatus (draftMacro.name + " saved. It is on the Macros menu now.", false);
    // The box is rebuilt first, because the id to select exists only once the saved macro is among
    // its items. The owner is told last, when this side already shows the new state.
    refreshLists();
    selectSavedNamed (draftMacro.name);

    if (onSavedChanged != nullptr)
        onSavedChanged();
}

// Relies on refreshLists giving each item its store index plus one.
void MacroMaker::selectSavedNamed (const juce::String& name)
{
    const auto index = store.find (name);

    if (index >= 0)
        savedBox.setSelectedId (index + 1, juce::dontSendNotification);
}

// Goes by the name field, not by the selection in the saved box. The name is captured with the
// question, so the macro deleted is the one the question named.
void MacroMaker::deleteSaved()
{
    const auto name = nameField.getText().trim();

    if (name.isEmpty() || ! hasSavedNamed (name))
        return;

    juce::WeakReference<MacroMaker> self (this);

    askTwoWay (juce::MessageBoxIconType::WarningIcon, "Delete " + name + "?",
               "The saved macro is removed from the Macros menu. The chain stays in this window until you close it, "
               "in case you did not mean to.",
               "Delete", "Cancel",
               [self, name]
               {
                   auto* maker = self.get();

                   if (maker == nullptr || ! maker->store.remove (name))
                       return;

                   // The draft no longer stands for a saved macro. With its name empty, save
                   // cannot take the way that replaces a macro without asking. The steps and the
                   // typed name stay.
                   maker->draftMacro.name = {};
                   maker->showStatus (name + " deleted.", false);
                   maker->refreshLists();

                   if (maker->onSavedChanged != nullptr)
                       maker->onSavedChanged();
               },
               {});
}

// Exports the draft as it is on screen, saved or not. A name is needed because it goes into the
// file and is also the suggested file name.
void MacroMaker::exportDraft()
{
    const auto name = nameField.getText().trim();

    if (name.isEmpty())
    {
        showStatus ("Give the macro a name first.", true);
        return;
    }

    if (draftMacro.steps.empty())
    {
        showStatus ("Add at least one plugin to the chain first.", true);
        return;
    }

    const auto start = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                           .getChildFile (juce::File::createLegalFileName (name) + ".json");

    // Kept in a member because a FileChooser has to live until its asynchronous callback has run;
    // a local one would be gone as soon as this function returned.
    chooser = std::make_unique<juce::FileChooser> ("Export the macro", start, "*.json");

    juce::WeakReference<MacroMaker> self (this);
    const auto flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                     | juce::FileBrowserComponent::warnAboutOverwriting;

    chooser->launchAsync (flags, [self, name] (const juce::FileChooser& fc)
    {
        auto* maker = self.get();
        const auto chosen = fc.getResult();

        // An empty File is how the chooser reports that it was cancelled.
        if (maker == nullptr || chosen == juce::File())
            return;

        maker->exportChosen (chosen, name);
    });
}

// Adds ".json" only when the chosen name has no extension: "Podcast" becomes "Podcast.json", while
// "take.v2" is kept, since ".v2" counts as an extension.
void MacroMaker::exportChosen (const juce::File& chosen, const juce::String& name)
{
    const auto file = chosen.getFileExtension().isEmpty() ? chosen.withFileExtension (".json") : chosen;

    // The chooser asked about the name as typed; with ".json" added it may name
    // another file that is already there, which nobody has been asked about.
    if (file != chosen && file.exists())
    {
        // This question outlives the call as well, so the file and the name travel in the callback
        // and the maker is reached weakly.
        juce::WeakReference<MacroMaker> self (this);

        askTwoWay (juce::MessageBoxIconType::QuestionIcon, "There is already a file called " + file.getFileName(),
                   "Replace it with this macro?", "Replace", "Cancel",
                   [self, file, name]
                   {
                       if (auto* maker = self.get())
                           maker->writeExport (file, name);
                   },
                   {});
        return;
    }

    writeExport (file, name);
}

// Takes the steps as they are at the moment of writing, under the name given when the export
// began. A separate macro carries them, so the draft's own name is not changed by an export.
void MacroMaker::writeExport (const juce::File& file, const juce::String& name)
{
    Macro exported;
    exported.name = name;
    exported.steps = draftMacro.steps;

    if (MacroStore::exportTo (exported, file))
        showStatus ("Exported to " + file.getFileName() + ".", false);
    else
        showStatus ("The file could not be written.", true);
}

//==============================================================================
// The left list

int MacroMaker::getNumRows()
{
    // Three bands in a fixed order: stages, types, refused files. addSelected and paintListBoxItem
    // split the row number in the same order.
    return stageRows + types.size() + refused.size();
}

void MacroMaker::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    const auto& p = pal();

    if (row < 0)
        return;

    if (row < stageRows)
    {
        paintRow (g, width, height, selected, 1.0f, larkspur::nameOf ((larkspur::Module) row), "Built in", {}, p.dim);
        return;
    }

    // Takes off one band at a time. With 8 stages and 5 types, row 13 gives type index 5, which is
    // past the types, and so refused index 0.
    const auto typeIndex = row - stageRows;

    if (typeIndex < types.size())
    {
        const auto& type = types.getReference (typeIndex);
        paintRow (g, width, height, selected, 1.0f, type.name, makerOf (type), {}, p.dim);
        return;
    }

    const auto refusedIndex = typeIndex - types.size();

    // A refused file can be highlighted but never looks chosen: it cannot be added.
    if (refusedIndex < refused.size())
        paintRow (g, width, height, false, 0.45f, host.nameForDisplay (refused[refusedIndex]),
                  "Would not load when it was scanned", "REJECTED", p.bad);
}

// Selects the row first, because addSelected reads the selection. Its own checks make a
// double-click on a refused file do nothing.
void MacroMaker::listBoxItemDoubleClicked (int row, const juce::MouseEvent&)
{
    pluginList.selectRow (row);
    addSelected();
}

void MacroMaker::selectedRowsChanged (int)
{
    refreshButtons();
}

//==============================================================================
// The chain list

int MacroMaker::ChainModel::getNumRows()
{
    // Read straight from the draft, so a change in the number of steps must be followed by
    // chainList.updateContent before rows are selected.
    return (int) owner.draftMacro.steps.size();
}

void MacroMaker::ChainModel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    // The list may still ask for a row that the draft has just lost.
    if (row < 0 || row >= (int) owner.draftMacro.steps.size())
        return;

    const auto& p = pal();
    const auto& step = owner.draftMacro.steps[(size_t) row];
    // The missing flag counts for plug-ins only; a built-in stage is there on any computer.
    const auto missing = step.missing && ! step.isLarkspur;

    const auto detail = step.isLarkspur ? juce::String ("Built in")
                      : missing         ? juce::String ("Not on this computer")
                                        : makerOf (step.description);

    juce::String badge;
    auto badgeColour = p.dim;

    // One badge at most, the most serious first: a step both missing and bypassed reads MISSING,
    // and one being edited while bypassed reads BYPASSED.
    if (missing)                          { badge = "MISSING";  badgeColour = p.bad; }
    else if (step.bypassed)               { badge = "BYPASSED"; badgeColour = p.warn; }
    else if (row == owner.editingStep)    { badge = "EDITING";  badgeColour = p.accent; }

    paintRow (g, width, height, selected, (missing || step.bypassed) ? 0.45f : 1.0f,
              juce::String (row + 1) + ".  " + step.name, detail, badge, badgeColour);
}

void MacroMaker::ChainModel::listBoxItemDoubleClicked (int row, const juce::MouseEvent&)
{
    // Selecting the row runs refreshButtons through selectedRowsChanged, so the Edit button's
    // state on the next line already speaks for this row. That saves repeating the rules for what
    // can be edited.
    owner.chainList.selectRow (row);

    if (owner.editButton.isEnabled() && owner.onEditStep != nullptr)
        owner.onEditStep (row);
}

void MacroMaker::ChainModel::selectedRowsChanged (int)
{
    owner.refreshButtons();
}

//==============================================================================
void MacroMaker::resized()
{
    // Cuts strips off the edges and gives the chain list what is left. At 780 by 520 that is 748
    // by 488 inside the margin, and the chain list ends up 748 - 290 - 16 - 124 - 10 = 308 wide.
    auto area = getLocalBounds().reduced (16);

    auto top = area.removeFromTop (34);
    savedBox.setBounds (top.removeFromRight (230));
    top.removeFromRight (10);
    nameField.setBounds (top);

    area.removeFromTop (14);

    auto bottom = area.removeFromBottom (36);
    saveButton.setBounds (bottom.removeFromRight (100));
    for (auto* b : { &deleteButton, &exportButton, &importButton })
    {
        bottom.removeFromRight (8);
        b->setBounds (bottom.removeFromRight (84));
    }

    area.removeFromBottom (12);
    // paint puts each heading 20 pixels above its list with a height of 16, so this strip must not
    // become smaller than that.
    area.removeFromTop (20);     // the headings

    auto left = area.removeFromLeft (290);
    auto scanRow = left.removeFromBottom (34);
    // withWidth does not cut scanRow, so Add can still be taken from its right end. The gap left
    // between the two buttons is where paint writes its note about no plug-ins.
    scanButton.setBounds (scanRow.withWidth (juce::jmin (90, scanRow.getWidth())));
    addButton.setBounds (scanRow.removeFromRight (110));
    left.removeFromBottom (8);
    pluginList.setBounds (left);

    area.removeFromLeft (16);

    auto column = area.removeFromRight (124);
    editButton.setBounds (column.removeFromTop (34));
    column.removeFromTop (8);
    bypassButton.setBounds (column.removeFromTop (34));
    column.removeFromTop (18);
    moveUpButton.setBounds (column.removeFromTop (34));
    column.removeFromTop (8);
    moveDownButton.setBounds (column.removeFromTop (34));
    column.removeFromTop (8);
    removeButton.setBounds (column.removeFromTop (34));

    area.removeFromRight (10);
    chainList.setBounds (area);
}

void MacroMaker::paint (juce::Graphics& g)
{
    const auto& p = pal();
    g.fillAll (p.page);

    // Placed from the list's own bounds, so the headings follow whatever resized decides.
    auto headingOver = [&] (const juce::Component& list, const char* text)
    {
        drawLabel (g, { list.getX(), list.getY() - 20, list.getWidth(), 16 }, text, p.dim, 10.5f,
                   juce::Justification::centredLeft);
    };

    headingOver (pluginList, "LARKSPUR STAGES, THEN PLUGINS ON THIS COMPUTER");
    headingOver (chainList, "THE CHAIN, IN THE ORDER IT RUNS");

    if (types.isEmpty() && refused.isEmpty())
    {
        // At the usual size the gap runs from 114 to 188, 8 pixels clear of either button. The
        // width cannot go below zero if the buttons come closer.
        const auto x = scanButton.getRight() + 8;
        g.setColour (p.faint);
        g.setFont (uiFont (11.5f, false));
        g.drawFittedText ("No plugins found yet", x, scanButton.getY(), juce::jmax (addButton.getX() - 8 - x, 0),
                          scanButton.getHeight(), juce::Justification::centred, 2, 1.0f);
    }

    if (draftMacro.steps.empty())
    {
        g.setColour (p.faint);
        g.setFont (uiFont (12.5f, false));
        g.drawFittedText ("Highlight a stage or a plugin on the left and press Add, or double-click it.",
                          chainList.getBounds().reduced (16), juce::Justification::centred, 3, 1.0f);
    }

    if (status.isNotEmpty())
    {
        g.setColour (statusIsWarning ? p.warn : p.dim);
        g.setFont (uiFont (12.0f, false));
        // Shares the bottom row with the buttons: y 468 and height 36 in a window 520 high. Import
        // starts at 388, so the text gets 360 and stops 12 short of it.
        g.drawFittedText (status, 16, getHeight() - 52, juce::jmax (importButton.getX() - 28, 0), 36,
                          juce::Justification::centredLeft, 2, 1.0f);
    }
}

//==============================================================================
MacroMakerWindow::MacroMakerWindow (PluginHost& host, MacroStore& store)
    : juce::DocumentWindow ("Macro Maker", pal().page, juce::DocumentWindow::closeButton, false)
{
    setUsingNativeTitleBar (true);
    setResizable (false, false);
    // The window owns the maker through setContentOwned and takes its size from it before being
    // centred. Nothing here makes the window visible, so that is left to the caller.
    content = new MacroMaker (host, store);
    setContentOwned (content, true);
    putOnDesktopCentred (*this, getWidth(), getHeight());
}

MacroMakerWindow::~MacroMakerWindow()
{
    // Deletes the maker now, while the window is still complete.
    clearContentComponent();
    content = nullptr;
}

bool MacroMakerWindow::keyPressed (const juce::KeyPress& key)
{
    // A key other than plain Escape is passed on as not handled.
    if (! isPlainEscape (key))
        return false;

    closeButtonPressed();
    return true;
}

void MacroMakerWindow::focusGained (FocusChangeType cause)
{
    // The window's focus came back from the window manager after a question, and the
    // framework gave it to the window, not knowing which control had it: the control
    // the question handed back takes it. A click on the window's background keeps it.
    if (cause == focusChangedDirectly)
        if (auto* c = content != nullptr ? content->takeFocusOnReturn() : nullptr)
            c->grabKeyboardFocus();
}

void MacroMakerWindow::closeButtonPressed()
{
    // Runs before the window is hidden, so onClose must not delete the window: setVisible is still
    // called on it afterwards. Closing only hides it, and the draft is still there when it is
    // shown again.
    if (onClose != nullptr)
        onClose();

    setVisible (false);
}

//==============================================================================
juce::Image macroMakerPicture (PluginHost& host, MacroStore& store)
{
    // Draws the maker into an image without putting it on the desktop. The store passed in is
    // really changed: the sample macro is put into it and not taken out again.
    MacroMaker maker (host, store);

    const auto known = host.sortedTypes();
    Macro sample;
    sample.name = "Narration cleanup";

    for (int n = 1; n <= 3; ++n)
    {
        MacroStep step;

        // With a scanned plug-in at hand, all three steps use the first one, so they resolve as
        // present. Otherwise invented identifiers fill the chain.
        if (! known.isEmpty())
        {
            step.plugin = known.getReference (0).createIdentifierString();
            step.name = known.getReference (0).name;
        }
        else
        {
            step.plugin = "VST3-Example " + juce::String (n) + "-0-0";
            step.name = "Example " + juce::String (n);
        }

        // Bypasses the middle step, so the picture also shows a faded row with its badge.
        step.bypassed = n == 2;
        sample.steps.push_back (step);
    }

    MacroStep elsewhere;
    elsewhere.plugin = "VST3-Somebody Else's Reverb-deadbeef-12345678";
    elsewhere.name = "Somebody Else's Reverb";
    sample.steps.push_back (elsewhere);

    // The order matters: loadSaved finds the sample by name in the store, and refreshLists puts it
    // into the saved box and brings the types up to date.
    store.put (sample);
    maker.refreshLists();
    maker.loadSaved (sample.name);
    // The left list ends with the plug-ins and the refused files: show that end.
    maker.pluginList.scrollToEnsureRowIsOnscreen (maker.getNumRows() - 1);

    juce::Image image (juce::Image::ARGB, maker.getWidth(), maker.getHeight(), true);
    {
        // The inner block ends the Graphics object before the image is returned, so that its
        // drawing is finished by then.
        juce::Graphics g (image);
        maker.paintEntireComponent (g, false);
    }
    return image;
}

} // namespace lk
