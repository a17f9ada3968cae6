/*
 * Shows the audio device settings and changes them through the shared device manager. The free
 * functions hold the arithmetic and the wording: which buffer size a latency choice asks for,
 * which choice a size stands for, and how the delay reads. A user's choice is written to the
 * manager and then read back, so the panel shows what the device settled on and not what was
 * requested. rebuild() refills the lists and ends in refresh(), which reads the selections, buffer
 * size and enabled state. Changes from elsewhere arrive as the manager's change message or are
 * found by a timer that compares a signature of the setup.
 */
#include "DevicePanel.h"

#include "Theme.h"

#include <cmath>
#include <cstdio>

namespace lk
{

//==============================================================================
int nearestBufferSize (int wanted, const juce::Array<int>& offered)
{
    // With nothing offered there is nothing to snap to, so the wanted size is passed on unchanged.
    if (offered.isEmpty())
        return wanted;

    auto best = offered.getFirst();

    for (auto size : offered)
    {
        const auto distance = std::abs (size - wanted);
        const auto bestDistance = std::abs (best - wanted);

        // A tie goes to the smaller size, whatever the order of the list: for 192 wanted with 128
        // and 256 offered, both are 64 away and 128 wins.
        if (distance < bestDistance || (distance == bestDistance && size < best))
            best = size;
    }

    return best;
}

int bufferSizeForChoice (int choice, bool deviceOpen, const juce::Array<int>& offered)
{
    // The clamp keeps the index inside the three targets: -1 reads as 0 and 7 as 2.
    const auto target = latencyTargets[juce::jlimit (0, 2, choice)];
    // A closed device has no list of sizes, so the bare target is used.
    return deviceOpen ? nearestBufferSize (target, offered) : target;
}

int choiceForBufferSize (int size, const int (&sizes)[3])
{
    // The first match wins. On a device offering only 256, all three choices resolve to 256, and a
    // size of 256 reports choice 0.
    for (int i = 0; i < 3; ++i)
        if (size == sizes[i])
            return i;

    return -1;
}

juce::String latencyReadout (int size, bool deviceOpen, int inputLatency, int outputLatency, double sampleRate)
{
    if (size <= 0)
        return "no device open";

    const juce::String samples = juce::String (size) + " samples";

    if (! deviceOpen)
        return samples;

    // The signal waits for one buffer on the way in and one on the way out, on top of the
    // latencies the device reports. With 32 + 32 reported, a size of 256 and 48000 Hz that is 576
    // samples, printed as 12 ms. The floor of 1.0 prevents a division by zero when the rate is 0.
    const auto ms = (double) (inputLatency + outputLatency + 2 * size) * 1000.0 / juce::jmax (1.0, sampleRate);

    if (! (ms > 0.0))
        return samples;

    // Six significant digits, no forced decimals: 24.6712, 5.80499, 12.
    char number[32];
    std::snprintf (number, sizeof (number), "%.6g", ms);
    return "about " + juce::String (number) + " ms behind your voice   " + juce::String (juce::CharPointer_UTF8 ("\xc2\xb7   ")) + samples;
}

bool isListedDriverType (const juce::String& typeName, const juce::String& currentTypeName)
{
    // The platform's own audio systems. On Linux these are ALSA and JACK; the other
    // systems' names stay so that a saved choice from them is still recognised.
    static const char* const platformTypes[] = { "ALSA", "JACK", "ASIO", "Windows Audio", "CoreAudio" };

    // Tested first, because an empty name would otherwise match an empty current type.
    if (typeName.isEmpty())
        return false;

    // The type in use is listed even when the table lacks it, so the driver box has an item to
    // select for it.
    if (typeName == currentTypeName)
        return true;

    for (auto* name : platformTypes)
        if (typeName == name)
            return true;

    return false;
}

//==============================================================================
DevicePanel::DevicePanel (juce::AudioDeviceManager& manager)
    : deviceManager (manager)
{
    setUpCombo (typeBox, typeLabel, "Driver");
    setUpCombo (inputBox, inputLabel, "Input");
    setUpCombo (outputBox, outputLabel, "Output");

    inputNote.setText ("Records from input 1.", juce::dontSendNotification);
    inputNote.setFont (uiFont (11.0f, false));
    inputNote.setColour (juce::Label::textColourId, pal().dim);
    inputNote.setJustificationType (juce::Justification::centredLeft);
    // A label's default border would push the text in from the left edge of the input box, which
    // resized() lines it up with.
    inputNote.setBorderSize ({});
    inputNote.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (inputNote);

    typeBox.onChange = [this] { driverChosen(); };
    inputBox.onChange = [this] { applyDevices(); };
    outputBox.onChange = [this] { applyDevices(); };

    latency = std::make_unique<Segmented> ("MONITORING LATENCY", juce::StringArray { "Fast", "Normal", "Safe" }, 1, true);
    latency->onChange = [this] { latencyChosen(); };
    addAndMakeVisible (*latency);

    testButton.setWantsKeyboardFocus (false);
    testButton.setMouseClickGrabsKeyboardFocus (false);
    testButton.setTooltip ("Play a tone through the output, to check it is the right one");
    testButton.onClick = [this] { deviceManager.playTestSound(); };
    addAndMakeVisible (testButton);

    deviceManager.addChangeListener (this);
    // Must follow the creation of the latency chooser, because rebuild() reaches it through
    // refresh() and resized(). The panel still has no size here; the clamps in resized() allow for
    // that.
    rebuild();
    startTimer (750);
    setSize (520, 300);
}

DevicePanel::~DevicePanel()
{
    // The manager belongs to the caller and can outlive the panel, so a listener left registered
    // could be called after its destruction.
    stopTimer();
    deviceManager.removeChangeListener (this);
}

void DevicePanel::setUpCombo (juce::ComboBox& box, juce::Label& label, const juce::String& text)
{
    const auto& p = pal();
    label.setText (text, juce::dontSendNotification);
    label.setFont (uiFont (11.0f, true));
    label.setColour (juce::Label::textColourId, p.dim);
    label.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (label);

    box.setColour (juce::ComboBox::backgroundColourId, p.well);
    box.setColour (juce::ComboBox::outlineColourId, p.outline);
    box.setColour (juce::ComboBox::textColourId, p.text);
    box.setColour (juce::ComboBox::arrowColourId, p.dim);
    box.setWantsKeyboardFocus (false);
    addAndMakeVisible (box);
}

//==============================================================================
void DevicePanel::rebuild()
{
    // refresh() opens a second scope inside this one, so Updating has to cope with nesting.
    const Updating scope (updating);

    const auto& types = deviceManager.getAvailableDeviceTypes();
    const auto current = deviceManager.getCurrentAudioDeviceType();
    const auto several = types.size() >= 2;

    typeBox.setVisible (several);
    typeLabel.setVisible (several);

    if (several)
    {
        typeBox.clear (juce::dontSendNotification);

        // The id is the type's index plus one, since a combo box keeps 0 for no selection.
        // Unlisted types leave gaps: types[2] gets id 3 even when types[1] is skipped.
        // driverChosen() therefore has to work from the id, not the row.
        for (int i = 0; i < types.size(); ++i)
            if (isListedDriverType (types[i]->getTypeName(), current))
                typeBox.addItem (types[i]->getTypeName(), i + 1);

        for (int i = 0; i < types.size(); ++i)
            if (types[i]->getTypeName() == current)
                typeBox.setSelectedId (i + 1, juce::dontSendNotification);
    }

    inputBox.clear (juce::dontSendNotification);
    outputBox.clear (juce::dontSendNotification);

    juce::AudioIODeviceType* type = nullptr;

    for (auto* t : types)
        if (t->getTypeName() == current)
            type = t;

    // If no type bears the current name, the first one supplies the device lists.
    if (type == nullptr && ! types.isEmpty())
        type = types.getFirst();

    if (type != nullptr)
    {
        auto fill = [] (juce::ComboBox& box, const juce::StringArray& names)
        {
            // Id 1 is reserved for no device and real devices start at 2; applyDevices() relies on
            // that split.
            box.addItem ("<none>", 1);

            for (int j = 0; j < names.size(); ++j)
                if (names[j].isNotEmpty())
                    box.addItem (names[j], j + 2);
        };

        fill (inputBox, type->getDeviceNames (true));
        fill (outputBox, type->getDeviceNames (false));
    }

    // Clearing the boxes dropped their selections, and refresh() puts them back from the manager's
    // setup.
    refresh();
    // Showing or hiding the driver row moves the rows below it, but the panel's size has not
    // changed, so nothing else would trigger the layout.
    resized();
}

void DevicePanel::refresh()
{
    const Updating scope (updating);

    const auto setup = deviceManager.getAudioDeviceSetup();
    auto* device = deviceManager.getCurrentAudioDevice();

    auto select = [] (juce::ComboBox& box, const juce::String& name)
    {
        for (int i = 0; i < box.getNumItems(); ++i)
        {
            if (box.getItemText (i) == name)
            {
                box.setSelectedItemIndex (i, juce::dontSendNotification);
                return;
            }
        }

        box.setSelectedId (1, juce::dontSendNotification);
    };

    select (inputBox, setup.inputDeviceName);
    select (outputBox, setup.outputDeviceName);

    // Kept for paint(), which reads it for the readout; 0 means no device is open.
    bufferSize = device != nullptr ? device->getCurrentBufferSizeSamples() : 0;

    const auto offered = device != nullptr ? device->getAvailableBufferSizes() : juce::Array<int>();
    // The sizes are resolved against the device's own list, as latencyChosen() does, so the
    // comparison is with what each choice would really request.
    const int sizes[3] = { bufferSizeForChoice (0, device != nullptr, offered),
                           bufferSizeForChoice (1, device != nullptr, offered),
                           bufferSizeForChoice (2, device != nullptr, offered) };

    const auto choice = choiceForBufferSize (bufferSize, sizes);

    // A size that belongs to no choice, such as one set elsewhere, leaves the chooser on its
    // previous segment.
    if (choice >= 0)
    {
        latency->selected = choice;
        latency->repaint();
    }

    // The chooser paints and handles clicks the same whether enabled or not, so a
    // closed device also takes its clicks away and dims it.
    latency->setEnabled (device != nullptr);
    latency->setInterceptsMouseClicks (device != nullptr, false);
    latency->setAlpha (device != nullptr ? 1.0f : 0.4f);
    testButton.setEnabled (device != nullptr);
    repaint();
}

void DevicePanel::applyDevices()
{
    // While the panel fills its own boxes, a change in them is not a user's choice and must not be
    // written back to the device.
    if (updating)
        return;

    // Starting from the current setup carries the sample rate and buffer size over to the new
    // devices.
    auto setup = deviceManager.getAudioDeviceSetup();
    // An empty name tells the manager to use no device in that direction.
    setup.inputDeviceName = inputBox.getSelectedId() > 1 ? inputBox.getText() : juce::String();
    setup.outputDeviceName = outputBox.getSelectedId() > 1 ? outputBox.getText() : juce::String();
    // Without the defaults, the channel selection made for the previous device would be applied to
    // the new one.
    setup.useDefaultInputChannels = true;
    setup.useDefaultOutputChannels = true;

    // What the device really did shows through the refresh; the error text is not shown.
    deviceManager.setAudioDeviceSetup (setup, true);
    refresh();
}

void DevicePanel::driverChosen()
{
    if (updating)
        return;

    const auto& types = deviceManager.getAvailableDeviceTypes();
    const auto id = typeBox.getSelectedId();

    // The id is 0 when nothing is selected, and the upper bound guards the index if the list has
    // become shorter.
    if (id >= 1 && id <= types.size())
        deviceManager.setCurrentAudioDeviceType (types[id - 1]->getTypeName(), true);

    // Each driver has its own devices, so the lists need refilling and not just reselecting.
    rebuild();
}

void DevicePanel::latencyChosen()
{
    if (updating)
        return;

    auto* device = deviceManager.getCurrentAudioDevice();
    const auto offered = device != nullptr ? device->getAvailableBufferSizes() : juce::Array<int>();

    auto setup = deviceManager.getAudioDeviceSetup();
    setup.bufferSize = bufferSizeForChoice (latency->selected, device != nullptr, offered);
    deviceManager.setAudioDeviceSetup (setup, true);
    // The device may run at another size than requested; the chooser and readout then follow the
    // device.
    refresh();
}

//==============================================================================
void DevicePanel::changeListenerCallback (juce::ChangeBroadcaster*)
{
    rebuild();
}

bool DevicePanel::anyListOpen() const
{
    return typeBox.isPopupActive() || inputBox.isPopupActive() || outputBox.isPopupActive();
}

juce::String DevicePanel::setupSignature() const
{
    const auto setup = deviceManager.getAudioDeviceSetup();
    auto* device = deviceManager.getCurrentAudioDevice();

    // A closed device contributes zeros for rate and size, so opening or closing one changes the
    // signature even if the names stay the same.
    return setup.inputDeviceName + "|" + setup.outputDeviceName + "|" + deviceManager.getCurrentAudioDeviceType()
         + "|" + juce::String (device != nullptr ? device->getCurrentSampleRate() : 0.0)
         + "|" + juce::String (device != nullptr ? device->getCurrentBufferSizeSamples() : 0);
}

void DevicePanel::timerCallback()
{
    // An open list is not rebuilt under the mouse.
    if (anyListOpen())
        return;

    const auto now = setupSignature();

    if (now != signature)
    {
        // The handlers leave the signature alone, so a change made in the panel is refreshed once
        // more at the next tick.
        signature = now;
        refresh();
    }
}

//==============================================================================
void DevicePanel::resized()
{
    const auto content = juce::Rectangle<int> (18, 14, juce::jmax (0, getWidth() - 36), juce::jmax (0, getHeight() - 28));
    const auto d = content.getWidth();
    const auto labelW = juce::jmin (92, d);
    auto y = content.getY();

    // Each row is 30 px high, less when the content runs out, followed by a gap.
    auto takeRow = [&] (int gapAfter)
    {
        const auto h = juce::jlimit (0, 30, content.getBottom() - y);
        const juce::Rectangle<int> row (content.getX(), y, d, h);
        // Each call moves y on, so the order of the calls is the order of the rows. The gap is
        // added even when a row has shrunk to nothing.
        y += h + gapAfter;
        return row;
    };

    auto place = [&] (juce::Label& label, juce::Component& control, juce::Rectangle<int> row, int trimRight)
    {
        label.setBounds (row.getX(), row.getY(), labelW, row.getHeight());
        // At full width this is 18 + 92 + 12 = 122, the x at which paint() draws the readout.
        const auto controlX = row.getX() + labelW + juce::jmin (12, d - labelW);
        const auto controlW = juce::jmax (0, row.getRight() - controlX - trimRight);
        control.setBounds (controlX, row.getY(), controlW, row.getHeight());
    };

    if (typeBox.isVisible())
        place (typeLabel, typeBox, takeRow (10), 0);

    const auto outputRow = takeRow (10);
    // Room for the test button is cut from the end of the output box. At 520 px wide the box ends
    // at 438 and the button spans 441 to 499, leaving 3 px on either side.
    const auto testSpace = juce::jmin (64, juce::jmax (0, d - labelW - 12));
    place (outputLabel, outputBox, outputRow, testSpace);
    testButton.setBounds (content.getX() + d - 64 + 3, outputRow.getY() + 1, 58, juce::jmin (28, outputRow.getHeight()));

    place (inputLabel, inputBox, takeRow (10), 0);
    inputNote.setBounds (inputBox.getX(), inputBox.getBottom() + 2, inputBox.getWidth(), 16);

    // With the row's gap of 10 the chooser starts 30 px below the input box. The note ends 18 px
    // below it, which leaves 12 px between them.
    y += 8 + 12;
    const auto indent = juce::jmin (104, d);
    latency->setBounds (content.getX() + indent, y, juce::jmin (3 * 62, d - indent),
                        juce::jlimit (0, 30, content.getBottom() - y));
}

void DevicePanel::paint (juce::Graphics& g)
{
    const auto& p = pal();
    const auto w = getWidth();
    const auto H = getHeight();
    const auto h = juce::jmax (0, H - 28);

    // The latency readout.
    const auto l = juce::jmin (typeBox.isVisible() ? 180 : 140, h);
    // The 180 or 140 above ends 10 px below the chooser, and the 40 px difference is the driver
    // row with its gap. These figures must change together with resized(). The gap shrinks with
    // the remaining height, so the readout's height cannot go negative.
    const auto gap = juce::jmin (30, h - l);
    auto* device = deviceManager.getCurrentAudioDevice();
    // The latencies and rate are read at paint time, while the buffer size dates from the last
    // refresh().
    const auto readout = device != nullptr
                           ? latencyReadout (bufferSize, true, device->getInputLatencyInSamples(),
                                             device->getOutputLatencyInSamples(), device->getCurrentSampleRate())
                           : latencyReadout (bufferSize, false, 0, 0, 0.0);

    g.setFont (uiFont (11.5f, false));
    g.setColour (p.faint);
    g.drawText (readout, juce::Rectangle<int> (122, 14 + l + gap, w - 36 > 104 ? w - 140 : 0, juce::jmin (46, h - l) - gap),
                juce::Justification::centredLeft, false);

    // The rate note at the bottom.
    const auto b = juce::jmin (54, H);
    // The note is anchored to the bottom edge with 6 px of margin: at 300 px high it runs from 252
    // to 294.
    const juce::Rectangle<float> note (18.0f, (float) (H - b + 6), (float) juce::jmax (0, w - 36), (float) juce::jmax (0, b - 12));
    g.setColour (p.panelTop);
    g.fillRoundedRectangle (note, 8.0f);
    g.setColour (p.outline);
    // The stroke is centred on its path, so the half-pixel inset keeps the line within the filled
    // shape.
    g.drawRoundedRectangle (note.reduced (0.5f), 8.0f, 1.0f);

    g.setFont (uiFont (11.0f, false));
    g.setColour (p.dim);
    g.drawFittedText ("Sample rate dictated by interface, converted to either 44100 or 48000 upon export.",
                      juce::Rectangle<int> (28, H - b + 10, w - 36 > 20 ? w - 56 : 0, b - 12 > 8 ? b - 20 : 0),
                      juce::Justification::centredLeft, 2);
}

} // namespace lk
