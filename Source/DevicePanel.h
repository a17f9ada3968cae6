// The "Audio" tab of the Settings dialog: the driver, the output and input
// devices, the monitoring latency as three buffer sizes, and a test tone.
//
// Threads: message thread only. The panel works directly on the recorder's
// device manager; its change broadcasts and the 750 ms poll both arrive on the
// message thread.

#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "Controls.h"

#include <memory>

namespace lk
{

//==============================================================================
/** The offered buffer size nearest to the wanted one; a tie goes to the smaller size
    (the lower latency) whatever the list's order. An empty list gives wanted itself. */
int nearestBufferSize (int wanted, const juce::Array<int>& offered);

/** The buffer sizes the latency choices ask for: Fast, Normal and Safe. */
constexpr int latencyTargets[3] = { 128, 256, 1024 };

/** The buffer size a latency choice (0 Fast, 1 Normal, 2 Safe) stands for on a device
    offering these sizes, or the target itself without a device. */
int bufferSizeForChoice (int choice, bool deviceOpen, const juce::Array<int>& offered);

/** The choice a current buffer size lights among the three sizes, matched in the order
    Fast, Normal, Safe; -1 when it matches none. */
int choiceForBufferSize (int bufferSize, const int (&sizes)[3]);

/** The line under the latency chooser: how far monitoring lags the voice, in ms and
    samples, or "no device open". Latencies and the buffer size are in samples. */
juce::String latencyReadout (int bufferSize, bool deviceOpen, int inputLatency, int outputLatency, double sampleRate);

/** Whether a driver type is offered in the Driver list: the platform's own types and
    whatever type is current. */
bool isListedDriverType (const juce::String& typeName, const juce::String& currentTypeName);

//==============================================================================
/** The device settings. It has no callbacks to the window: every change goes to the
    device manager, and the window listens to the same manager. */
class DevicePanel : public juce::Component,
                    public juce::ChangeListener,
                    public juce::Timer
{
public:
    explicit DevicePanel (juce::AudioDeviceManager& manager);
    ~DevicePanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;

    /** Refills the three lists from the manager, then refreshes and lays out. */
    void rebuild();

    /** Selects the current devices, reads the buffer size, lights the latency choice and
        sets what is enabled. */
    void refresh();

    /** Sends the chosen input and output to the manager. */
    void applyDevices();

    juce::AudioDeviceManager& deviceManager;
    juce::ComboBox typeBox, inputBox, outputBox;
    juce::Label typeLabel, inputLabel, outputLabel;
    juce::Label inputNote;
    std::unique_ptr<Segmented> latency;
    juce::TextButton testButton { "Test" };
    bool updating = false;
    int bufferSize = 0;
    juce::String signature;

private:
    /** Sets `updating` for one scope and puts back what it was. */
    struct Updating
    {
        explicit Updating (bool& f) : flag (f), was (f)   { flag = true; }
        ~Updating()                                       { flag = was; }
        bool& flag;
        const bool was;
    };

    void setUpCombo (juce::ComboBox& box, juce::Label& label, const juce::String& text);
    void driverChosen();
    void latencyChosen();
    juce::String setupSignature() const;
    bool anyListOpen() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DevicePanel)
};

} // namespace lk
