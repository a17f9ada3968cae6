// The export panel: the options (format, channels, rate, head and tail) with
// Export and Cancel; the progress while the export runs; and after a successful
// export, the ACX verdict on the written file with OK. It holds controls and
// figures only; the main window runs the export and writes the results in.
//
// Threads: message thread only.

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "Controls.h"
#include "Export.h"
#include "Mastering.h"

#include <functional>
#include <memory>
#include <vector>

namespace lk
{

//==============================================================================
/** The one-line ACX verdict on a written file. Every "within" bound is inclusive. */
juce::String acxVerdict (const AcxResult& r);

/** One readout card of the verdict face. */
struct AcxCard
{
    juce::String label;
    double value = 0.0;
    bool passes = false;
    juce::String rule;
};

/** The cards left to right; the head and tail card only when a head or tail was measured. */
std::vector<AcxCard> acxCards (const AcxResult& r);

//==============================================================================
class ExportPanel : public juce::Component
{
public:
    ExportPanel();
    ~ExportPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Shows the stored settings in the choosers, knobs and lamp. Calls no callback. */
    void setSettings (const ExportSettings& s);

    /** Writes what the options show into the settings. */
    void readInto (ExportSettings& s) const;

    /** The running face: the option controls but the sample rate, and every button, hidden; progress 0. */
    void showRunning (const juce::String& text);

    /** The verdict face after a successful export: only OK shown. */
    void showDone (const AcxResult& written, const juce::String& path);

    /** Back to the options face with Export and Cancel, after a failed or stopped export;
        the error is said in the header ("Stopped." says nothing). */
    void showOptions (const juce::String& error);

    /** The written file's name as the header shows it: the title and the format's extension. */
    juce::String fileName() const;

    std::function<void()> onExport;
    std::function<void()> onCancel;
    std::function<void()> onOk;

    juce::String title { "Untitled chapter" };

    std::unique_ptr<Module> headTail;
    std::unique_ptr<Knob> headKnob, tailKnob;
    std::unique_ptr<Segmented> formatChooser, channelsChooser, rateChooser;

    juce::TextButton exportButton { "Export" }, cancelButton { "Cancel" }, okButton { "OK" };

    bool done = false;
    bool running = false;
    juce::String jobText;
    double progress = 0.0;
    AcxResult result;
    juce::String exportedPath;

    /** Why the last export did not finish; empty when there is nothing to say. */
    juce::String failure;

private:
    void showOptionControls (bool shouldShow);
    void paintRunning (juce::Graphics&, int W);
    void paintDone (juce::Graphics&, int W);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ExportPanel)
};

} // namespace lk
