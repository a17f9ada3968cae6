// The export page: the export panel along the bottom of the window and the
// settings it keeps, the chapter export it starts, and the export of a selection
// to a WAV. The window owns one and shows it through `FlowHost`.
//
// Threads: message thread only. The exports run on the window's pool over a
// private copy of the chapter's edit list and come back through `FlowHost::runOnPool`.

#pragma once

#include "Export.h"
#include "ExportPanel.h"
#include "FlowHost.h"
#include "JsonText.h"

#include <memory>

namespace lk
{

//==============================================================================
class ExportPage
{
public:
    explicit ExportPage (FlowHost& host);
    ~ExportPage();

    /** The export panel along the bottom, on the stored settings; nothing while a job runs,
        with nothing to export, or with the panel already open. */
    void show();

    /** The panel's Export: stores and saves its choices, then asks for the file. */
    void write();

    /** Exports the focused chapter to target as a job; the panel shows its progress and verdict. */
    void start (const juce::File& target);

    /** Takes the panel away (after the click that asked has finished). */
    void close();

    /** Asks for a file and writes [from, to) of the focused chapter as a WAV, on the pool. */
    void exportSelection (juce::int64 from, juce::int64 to);

    /** The panel's progress bar, from the job's progress; called by the window's tick. */
    void refresh();

    /** Places the panel along the bottom of the window's area. */
    void layOut (juce::Rectangle<int> area);

    bool isOpen() const noexcept                        { return panel != nullptr; }

    /** The panel while it is open, else null. */
    ExportPanel* getPanel() const noexcept              { return panel.get(); }

    ExportSettings& getSettings() noexcept              { return settings; }
    const ExportSettings& getSettings() const noexcept  { return settings; }

    /** The settings' preference fields, written into and read from the preferences object. */
    void storeSettings (juce::DynamicObject& preferences) const;
    void loadSettings (const jsontext::NumberReader& number);

private:
    FlowHost& host;
    std::unique_ptr<ExportPanel> panel;
    ExportSettings settings;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ExportPage)
    JUCE_DECLARE_NON_COPYABLE (ExportPage)
};

} // namespace lk
