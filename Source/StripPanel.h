// The mastering strip ("Larkspur chain"): the eight stages of the mastering
// chain with their lamps and knobs, the Listening chooser, the two listen
// buttons and Apply, Cancel and Defaults. It holds controls only; the main
// window reads them back to master and to feed the live preview.
//
// Threads: message thread only.

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "Controls.h"
#include "MasterSettings.h"

#include <functional>
#include <memory>
#include <vector>

namespace lk
{

class StripPanel : public juce::Component
{
public:
    StripPanel();
    ~StripPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Shows the settings in the lamps and knobs (clamped to each knob's range). Calls no
        callback. */
    void setSettings (const MasterSettings& s);

    /** Writes what the lamps and knobs show into the settings. */
    void readInto (MasterSettings& s) const;

    /** The Listening choice, clamped: 0 the chain, 1 the raw audio, 2 only the esses. */
    int listeningChoice() const noexcept   { return juce::jlimit (0, 2, listening->selected); }

    /** What "Defaults" restores. */
    static MasterSettings defaults();

    std::function<void()> onApply;
    std::function<void()> onCancel;
    std::function<void()> onChange;
    std::function<void()> onPlayFromCursor;
    std::function<void()> onPlayFromStart;

    juce::String note;

    std::vector<std::unique_ptr<Module>> modules;
    std::vector<std::unique_ptr<Knob>> knobs;

    Module* rollOffModule = nullptr;
    Module* declickModule = nullptr;
    Module* denoiseModule = nullptr;
    Module* compressorModule = nullptr;
    Module* deEsserModule = nullptr;
    Module* gateModule = nullptr;
    Module* volumeModule = nullptr;
    Module* limiterModule = nullptr;

    Knob* rollHzKnob = nullptr;
    Knob* dcAmtKnob = nullptr;
    Knob* nrDbKnob = nullptr;
    Knob* cAmtKnob = nullptr;
    Knob* deessHzKnob = nullptr;
    Knob* deessAmtKnob = nullptr;
    Knob* gLevelKnob = nullptr;
    Knob* gAmtKnob = nullptr;
    Knob* targetKnob = nullptr;
    Knob* ceilingKnob = nullptr;

    std::unique_ptr<Segmented> listening;

    juce::TextButton playFromStartButton { "Play from beginning" };
    juce::TextButton playButton { "Play" };
    bool playing = false;
    juce::TextButton applyButton { "Apply" }, cancelButton { "Cancel" }, defaultsButton { "Defaults" };

private:
    Module* addModule (const juce::String& title, bool on);
    Knob* addKnob (Module& module, std::unique_ptr<Knob> knob);
    void changed();
    void paintListeningStatus (juce::Graphics&, int headerHeight);

    /** Where the listening status (its dot) begins in the header. */
    int listeningStatusX() const noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StripPanel)
};

/** The "--stripshot" picture: a strip as constructed, 1280 x 168. */
juce::Image stripPicture();

} // namespace lk
