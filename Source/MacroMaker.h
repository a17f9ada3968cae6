// The Macro Maker: where a macro is built from the eight built-in stages and the
// plug-ins on this computer, reordered, bypassed, saved, deleted and exported.
// On the left what can be added, in the middle the chain being edited (the
// draft), at the right the buttons that edit it, at the top the name and the
// saved macros, at the bottom save, delete, export and import with the status
// line. The owner (the main window) supplies the scan, the import, the settings
// window of a step and the Macros menu through the callbacks.
//
// Threads: message thread only. The questions and the export chooser answer
// later on the message thread and reach the Macro Maker through a weak
// reference, so an answer after it is gone does nothing.

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "KeptWindowImage.h"
#include "Larkspur.h"
#include "Macros.h"
#include "Plugins.h"

#include <functional>
#include <memory>

namespace lk
{

/** One row of either list: title, detail and an optional badge at the right. */
void paintRow (juce::Graphics& g, int width, int height, bool selected, float alpha, const juce::String& title,
               const juce::String& detail, const juce::String& badge, juce::Colour badgeColour);

/** A Macro Maker button's colours: the accent for the one main action, else plain. */
void dressButton (juce::TextButton& button, bool accent);

//==============================================================================
class MacroMaker : public juce::Component,
                   public juce::ListBoxModel
{
public:
    MacroMaker (PluginHost& host, MacroStore& store);
    ~MacroMaker() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // The left list: the eight stages, the known plug-ins, then the refused files.
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;
    void selectedRowsChanged (int lastRowSelected) override;

    /** Re-reads the host and the store, resolves the draft's steps again, refills the
        saved-macro chooser keeping its choice, and redraws. The status line stays. */
    void refreshLists();

    /** Applies the enabling rules and the Bypass button's text. */
    void refreshButtons();

    /** The draft, for the owner to write a step's new settings or state into. */
    Macro& draft() noexcept   { return draftMacro; }

    /** The control that takes the focus when the window gets it back without knowing
        which of its controls should have it, once; null when none is waiting. */
    juce::Component* takeFocusOnReturn() noexcept;

    /** The owner kept new settings in this step of the draft. */
    void stepChanged (int step);

    /** Opens the saved macro of that name (trimmed, case ignored) as the draft. */
    void loadSaved (const juce::String& name);

    // The actions of the buttons.
    void addSelected();
    void move (int delta);
    void removeSelected();
    void toggleBypass();
    void editSelected();
    void save();
    void deleteSaved();
    void exportDraft();

    /** The end of an export once a file was chosen: a name without an extension gets
        ".json", and when that makes it name a file the chooser did not ask about, the
        user is asked before it is replaced. */
    void exportChosen (const juce::File& chosen, const juce::String& name);

    /** Sets the status line; a warning is drawn in the warn colour. */
    void showStatus (const juce::String& text, bool warning);

    /** The list's first rows: one per built-in stage, in menu order. */
    static constexpr int stageRows = larkspur::numModules;

    std::function<void()> onScan;
    std::function<void (int step)> onEditStep;
    std::function<void()> onSavedChanged;
    std::function<void()> onImport;

    PluginHost& host;
    MacroStore& store;

    Macro draftMacro;
    juce::Array<juce::PluginDescription> types;
    juce::StringArray refused;
    int editingStep = -1;

    juce::TextEditor nameField;
    juce::ComboBox savedBox;
    juce::ListBox pluginList;

    /** The chain list's model: the draft's steps. */
    class ChainModel : public juce::ListBoxModel
    {
    public:
        explicit ChainModel (MacroMaker& ownerToUse) : owner (ownerToUse) {}
        ~ChainModel() override = default;

        int getNumRows() override;
        void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
        void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;
        void selectedRowsChanged (int lastRowSelected) override;

        MacroMaker& owner;
    };

    std::unique_ptr<ChainModel> chainModel;
    juce::ListBox chainList;

    juce::TextButton scanButton { "Scan" }, addButton { "Add" }, moveUpButton { "Move up" },
                     moveDownButton { "Move down" }, removeButton { "Remove" }, bypassButton { "Bypass" },
                     editButton { "Edit settings" }, saveButton { "Save" }, deleteButton { "Delete" },
                     exportButton { "Export" }, importButton { "Import" };

    juce::String status;
    bool statusIsWarning = false;

    std::unique_ptr<juce::FileChooser> chooser;

    using WeakRefMaster = juce::WeakReference<MacroMaker>::Master;
    WeakRefMaster masterReference;

private:
    friend class juce::WeakReference<MacroMaker>;

    void reallySave();
    void writeExport (const juce::File& file, const juce::String& name);
    void selectSavedNamed (const juce::String& name);
    bool hasSavedNamed (const juce::String& name) const;
    int selectedStep() const;

    // Set when a question hands the name back: the window's focus may come back later
    // than the field takes it, and JUCE then gives it to the window itself.
    juce::Component::SafePointer<juce::Component> focusOnReturn;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MacroMaker)
};

//==============================================================================
/** The Macro Maker's window. Closing it only hides it: the draft, the name and the
    selections are there again when it is next shown. */
class MacroMakerWindow : public juce::DocumentWindow
{
public:
    MacroMakerWindow (PluginHost& host, MacroStore& store);
    ~MacroMakerWindow() override;

    bool keyPressed (const juce::KeyPress&) override;
    void closeButtonPressed() override;
    void focusGained (FocusChangeType) override;

    MacroMaker& maker() noexcept   { return *content; }

    std::function<void()> onClose;

private:
    MacroMaker* content = nullptr;     // owned by the window as its content

    // A list opened by a click after a rest of 3 s would close again at once: see
    // KeptWindowImage.h.
    KeptWindowImage keptImage { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MacroMakerWindow)
};

/** The "--macroshot" picture: a Macro Maker over this host and store with the sample
    macro "Narration cleanup" stored and opened, drawn at its built size. */
juce::Image macroMakerPicture (PluginHost& host, MacroStore& store);

} // namespace lk
