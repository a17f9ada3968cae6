// The window of one built-in voice stage: its knobs (and the Roll-off's shape
// chooser), the static curve of Compression and Gate, what the last preview
// measured, and Preview, Default, Cancel and Apply. The panel assembles a whole
// settings record from its controls and hands it to its owner; it renders
// nothing and changes no audio itself.
//
// Threads: message thread only.

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "KeptWindowImage.h"
#include "Controls.h"
#include "Larkspur.h"

#include <functional>
#include <memory>
#include <vector>

namespace lk
{

//==============================================================================
/** The content of a stage window. The owner writes applyNote, applyTip, readout,
    levelKnown and inputLevel directly and repaints; only the buttons call back. */
class LarkspurPanel : public juce::Component
{
public:
    LarkspurPanel (larkspur::Module module, const larkspur::Settings& settings, const juce::String& what);
    ~LarkspurPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The opening settings with this stage's fields read from the controls. */
    larkspur::Settings currentSettings() const;

    /** Puts the settings on the controls (clamped to their ranges); calls nothing. */
    void showSettings (const larkspur::Settings& settings);

    /** Every control back to the stage's built-in defaults; calls nothing, applies nothing. */
    void restoreDefaults();

    void setCanApply (bool can, const juce::String& whyNot);
    void setPreviewing (bool on);

    /** Preview is on, in the accent colour, and reads "Stop". */
    bool previewLooksLit() const;

    /** The panel's height for a stage (600 wide). */
    static int heightFor (larkspur::Module module);

    /** One knob of a stage: what it shows and which field it edits. */
    struct KnobSpec
    {
        const char* name;
        double min, max;
        const char* suffix;
        int decimals;
        double larkspur::Settings::* field;
        double offset;      // knob value = stored value + offset
    };

    /** The knobs of a stage, in the order they are made and laid out. */
    static std::vector<KnobSpec> knobsOf (larkspur::Module module);

    static constexpr int panelWidth = 600;
    static constexpr int headerHeight = 60;
    static constexpr int footerHeight = 44;

    std::function<void (larkspur::Settings)> onPreview;
    std::function<void()> onStopPreview;
    std::function<void (larkspur::Settings)> onApply;
    std::function<void()> onCancel;

    larkspur::Module module;
    larkspur::Settings opening;
    juce::String what;
    juce::String why;
    juce::String applyNote;
    juce::String applyTip;
    bool previewing = false;

    std::vector<std::unique_ptr<Knob>> knobs;
    std::vector<double larkspur::Settings::*> fields;
    std::vector<double> offsets;
    std::unique_ptr<Segmented> shapeChooser;

    larkspur::Readout readout;
    bool levelKnown = false;
    double inputLevel = -120.0;

    juce::Rectangle<int> graphArea, readoutArea;

    juce::TextButton previewButton { "Preview" }, defaultButton { "Default" },
                     cancelButton { "Cancel" }, applyButton { "Apply" };

private:
    void build();
    bool hasCurve() const noexcept;
    bool hasReadout() const noexcept;

    /** The static gain change g(x) of the curve, in dB, for an input level in dB. */
    double curveGain (const larkspur::Settings& s, double x) const;

    void paintHeader (juce::Graphics&);
    void paintCurve (juce::Graphics&);
    void paintReadout (juce::Graphics&);
    void paintFooter (juce::Graphics&);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LarkspurPanel)
};

//==============================================================================
/** The native-titled window around one stage's panel. It never hides or deletes
    itself: its close button, Escape and Cancel call onClose, and the owner acts. */
class LarkspurWindow : public juce::DocumentWindow
{
public:
    LarkspurWindow (larkspur::Module module, const larkspur::Settings& settings, const juce::String& what);
    ~LarkspurWindow() override;

    bool keyPressed (const juce::KeyPress&) override;
    void closeButtonPressed() override;

    LarkspurPanel& panel() noexcept   { return *content; }

    std::function<void()> onClose;

private:
    LarkspurPanel* content = nullptr;     // owned by the window as its content

    // A list opened by a click after a rest of 3 s would close again at once: see
    // KeptWindowImage.h.
    KeptWindowImage keptImage { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LarkspurWindow)
};

} // namespace lk
