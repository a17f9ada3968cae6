/*
 * Builds the stage window from one table: knobsOf lists a stage's knobs, build turns them into
 * controls, and showSettings and currentSettings carry values between those controls and a
 * settings record. Painting reads the same controls back, so a turned knob needs only a repaint
 * for the curve to follow. The owner is reached through callbacks and answers through setCanApply
 * and setPreviewing, which keep the footer and the buttons in step. The window around the panel
 * sends its close button, Escape and Cancel down one path to onClose.
 */
#include "LarkspurWindow.h"

#include "Theme.h"
#include "WindowKeys.h"
#include "WindowPlacing.h"

#include <cmath>

namespace lk
{

using Stage = larkspur::Module;
using larkspur::Settings;

namespace
{
    // Stands in the readout wherever there is no measured value to show. It goes through fromUTF8
    // because the plain juce::String constructor expects ASCII from a char literal.
    const juce::String emDash = juce::String::fromUTF8 ("\xe2\x80\x94");

    const char* const shapeTip = "Gentle is Marl's own roll-off -- the one Master uses. Modern is a lean, upfront "
                                 "shelf; Intense is a tight, steep cut.";

    /** Buttons in the stage and plug-in windows leave the keys to the window. */
    void keepKeysAway (juce::Button& b)
    {
        b.setWantsKeyboardFocus (false);
        b.setMouseClickGrabsKeyboardFocus (false);
    }
}

//==============================================================================
std::vector<LarkspurPanel::KnobSpec> LarkspurPanel::knobsOf (Stage module)
{
    // Each entry gives name, minimum, maximum, suffix, decimals, field and offset. The minimum and
    // maximum are in what the knob shows, not in what is stored: Level's Target runs from -34.5 to
    // -16.5 with an offset of -4.5, so the stored field runs from -30 to -12. List order is also
    // screen order, four knobs to a row, and heightFor counts the entries to find its rows.
    switch (module)
    {
        case Stage::RollOff:
            return { { "Frequency", 40, 150, " Hz", 0, &Settings::rollOffHz, 0 } };
        case Stage::DeClick:
            return { { "Sensitivity", 1, 10, "", 1, &Settings::declickSensitivity, 0 },
                     { "Gap depth", 6, 30, " dB", 1, &Settings::declickGapDepth, 0 } };
        case Stage::DeNoise:
            return { { "Reduction", 0, 30, " dB", 1, &Settings::denoiseReduction, 0 },
                     { "Threshold", -10, 10, " dB", 1, &Settings::denoiseThreshold, 0 } };
        case Stage::Level:
            // The knob reads what the finished file's RMS typically comes out at, 4.5 dB
            // under what the stage aims the voice at.
            return { { "Target", -34.5, -16.5, " dB", 1, &Settings::levelTarget, -4.5 },
                     { "Speed", 1, 60, " s", 0, &Settings::levelSpeed, 0 },
                     { "Range", 0, 36, " dB", 1, &Settings::levelRange, 0 },
                     { "Trim", -24, 24, " dB", 1, &Settings::levelTrim, 0 } };
        case Stage::Compression:
            return { { "Threshold", -50, 0, " dB", 1, &Settings::compThreshold, 0 },
                     { "Ratio", 1, 10, " : 1", 1, &Settings::compRatio, 0 },
                     { "Knee", 0, 24, " dB", 1, &Settings::compKnee, 0 },
                     { "Attack", 0.5, 50, " ms", 1, &Settings::compAttack, 0 },
                     { "Release", 1, 200, " ms", 1, &Settings::compRelease, 0 },
                     { "Makeup", 0, 24, " dB", 1, &Settings::compMakeup, 0 } };
        case Stage::DeEsser:
            return { { "Frequency", 3000, 10000, " Hz", 0, &Settings::deessFrequency, 0 },
                     { "Amount", 0, 20, " dB", 1, &Settings::deessAmount, 0 } };
        case Stage::Gate:
            // Laid out Threshold, Range, Ratio, whatever order the fields are in.
            return { { "Threshold", -80, -10, " dB", 1, &Settings::gateThreshold, 0 },
                     { "Range", 0, 40, " dB", 1, &Settings::gateRange, 0 },
                     { "Ratio", 1, 10, " : 1", 1, &Settings::gateRatio, 0 },
                     { "Attack", 0.5, 50, " ms", 1, &Settings::gateAttack, 0 },
                     { "Hold", 0, 200, " ms", 0, &Settings::gateHold, 0 },
                     { "Release", 20, 1000, " ms", 0, &Settings::gateRelease, 0 } };
        case Stage::Limiter:
            return { { "Ceiling", -12, 0, " dB", 1, &Settings::limiterCeiling, 0 },
                     { "Hold", 0, 50, " ms", 0, &Settings::limiterHold, 0 },
                     { "Release", 1, 200, " ms", 0, &Settings::limiterRelease, 0 } };
    }

    // Reached only by a value outside the listed stages; the panel then simply has no knobs.
    return {};
}

// Adds up the heights that resized hands out, so the two must change together. The curve adds 162
// (150 plus a gap of 12), the readout 64 (8 plus 56), a knob row 112 and the shape chooser 60.
// Compression has six knobs, (6 + 3) / 4 = 2 rows, hence 136 + 206 + 224 = 566. It is static and
// so repeats the stage tests of hasCurve and hasReadout.
int LarkspurPanel::heightFor (Stage module)
{
    const auto narrowTop = module == Stage::RollOff || module == Stage::DeEsser;
    const auto curve = module == Stage::Compression || module == Stage::Gate;
    const auto rows = ((int) knobsOf (module).size() + 3) / 4;

    return (narrowTop ? 72 : 136) + (curve ? 206 : 44) + 112 * rows + (module == Stage::RollOff ? 60 : 0);
}

//==============================================================================
LarkspurPanel::LarkspurPanel (Stage m, const Settings& settings, const juce::String& whatApplyCovers)
    : module (m), opening (settings), what (whatApplyCovers)
{
    for (auto* b : { &previewButton, &defaultButton, &cancelButton, &applyButton })
    {
        keepKeysAway (*b);
        addAndMakeVisible (*b);
    }

    // One button both starts and stops. The click does not touch previewing itself: the owner
    // reports the real state through setPreviewing, and until it does a second click asks for a
    // start again.
    previewButton.onClick = [this]
    {
        if (previewing)
        {
            if (onStopPreview != nullptr)
                onStopPreview();
        }
        else if (onPreview != nullptr)
        {
            onPreview (currentSettings());
        }
    };

    defaultButton.onClick = [this] { restoreDefaults(); };
    cancelButton.onClick = [this] { if (onCancel != nullptr) onCancel(); };
    applyButton.onClick = [this] { if (onApply != nullptr) onApply (currentSettings()); };

    // The knobs, and for Roll-off the chooser, have to exist before showSettings writes to them
    // and before setSize triggers resized, which places them.
    build();

    if (module == Stage::RollOff)
    {
        shapeChooser = std::make_unique<Segmented> ("Shape", juce::StringArray { "Gentle", "Modern", "Intense" }, 0, true);
        shapeChooser->setTooltip (shapeTip);
        shapeChooser->onChange = [this] { repaint(); };
        addAndMakeVisible (*shapeChooser);
    }

    showSettings (settings);

    previewButton.setTooltip ("Hear up to thirty seconds of " + what
                              + " through this, without changing anything. Press again to stop.");
    defaultButton.setTooltip ("Put every knob back where it starts. Nothing is applied.");
    cancelButton.setTooltip ("Close without changing the audio");

    setSize (panelWidth, heightFor (module));
}

LarkspurPanel::~LarkspurPanel() = default;

// Fills knobs, fields and offsets side by side, so index i means the same knob in all three.
// showSettings and currentSettings depend on that.
void LarkspurPanel::build()
{
    // A default-made record supplies the stage defaults. Each knob gets its default with the
    // offset already added, which is why restoreDefaults can use defaultValue as it stands. The
    // opening values come later, from showSettings.
    const Settings defaults;

    for (const auto& spec : knobsOf (module))
    {
        auto knob = std::make_unique<Knob> (spec.name, spec.min, spec.max, defaults.*spec.field + spec.offset,
                                            spec.suffix, spec.decimals);
        knob->onChange = [this] { repaint(); };
        addAndMakeVisible (*knob);
        knobs.push_back (std::move (knob));
        fields.push_back (spec.field);
        offsets.push_back (spec.offset);
    }
}

// Starts from a copy of the opening record, so fields that belong to other stages pass through
// unchanged. The offset is taken off again here: a Target knob at -22.5 with offset -4.5 stores
// -18.
Settings LarkspurPanel::currentSettings() const
{
    auto s = opening;

    for (size_t i = 0; i < knobs.size(); ++i)
        s.*fields[i] = knobs[i]->value - offsets[i];

    if (shapeChooser != nullptr)
        s.shape = shapeChooser->selected;

    return s;
}

// Only the controls change; opening keeps the record given to the constructor. Fields without a
// control here are therefore not taken over from the settings passed in, and currentSettings goes
// on returning the opening ones.
void LarkspurPanel::showSettings (const Settings& settings)
{
    for (size_t i = 0; i < knobs.size(); ++i)
        knobs[i]->setValue (settings.*fields[i] + offsets[i]);

    if (shapeChooser != nullptr)
    {
        // The number is held to 0..2 and then to the last option, so a stored 7 selects Intense
        // and a stored -1 selects Gentle.
        shapeChooser->selected = juce::jmin (juce::jlimit (0, 2, (int) settings.shape), shapeChooser->options.size() - 1);
        shapeChooser->repaint();
    }

    repaint();
}

// Roll-off's shape has no default value of its own to read back, so index 0, Gentle, is written
// out here and has to match the chooser's starting choice in the constructor.
void LarkspurPanel::restoreDefaults()
{
    for (auto& knob : knobs)
        knob->setValue (knob->defaultValue);

    if (shapeChooser != nullptr)
    {
        shapeChooser->selected = 0;
        shapeChooser->repaint();
    }

    repaint();
}

// The reason for a refusal goes both to the footer, through why, and to Apply's tooltip. applyTip
// is read only at this point, so an owner that changes it must call this again for the tooltip to
// follow; applyNote is read at each paint instead. Preview stays enabled while one is running, or
// it could not be stopped.
void LarkspurPanel::setCanApply (bool can, const juce::String& whyNot)
{
    why = can ? juce::String() : whyNot;
    applyButton.setEnabled (can);
    applyButton.setTooltip (can ? (applyTip.isNotEmpty() ? applyTip : "Run this over " + what) : whyNot);
    previewButton.setEnabled (can || previewing);
    repaint();
}

void LarkspurPanel::setPreviewing (bool on)
{
    if (on == previewing)
        return;

    previewing = on;
    previewButton.setButtonText (on ? "Stop" : "Preview");
    previewButton.setToggleState (on, juce::dontSendNotification);

    // Both the off and the on colours are set, so the lit look does not depend on which pair the
    // look and feel picks for the toggle state. Removing the same four ids later returns the
    // button to its inherited colours.
    const int ids[] = { juce::TextButton::buttonColourId, juce::TextButton::buttonOnColourId,
                        juce::TextButton::textColourOffId, juce::TextButton::textColourOnId };

    if (on)
    {
        previewButton.setColour (ids[0], pal().accent);
        previewButton.setColour (ids[1], pal().accent);
        previewButton.setColour (ids[2], pal().page);
        previewButton.setColour (ids[3], pal().page);
        // A running preview can always be stopped.
        previewButton.setEnabled (true);
    }
    else
    {
        for (auto id : ids)
            previewButton.removeColour (id);

        // Apply's enabled state carries the answer of the last setCanApply, including one that
        // came while the preview was running and left this button alone.
        previewButton.setEnabled (applyButton.isEnabled());
    }

    repaint();
}

// Asks the button itself rather than the previewing flag, so it tells what is on show. The colour
// is compared with the palette as it is now.
bool LarkspurPanel::previewLooksLit() const
{
    return previewButton.getToggleState()
        && previewButton.findColour (juce::TextButton::buttonColourId) == pal().accent
        && previewButton.getButtonText() == "Stop";
}

bool LarkspurPanel::hasCurve() const noexcept
{
    return module == Stage::Compression || module == Stage::Gate;
}

// Must name the same stages as the early return in paintReadout and narrowTop in heightFor.
bool LarkspurPanel::hasReadout() const noexcept
{
    return module != Stage::RollOff && module != Stage::DeEsser;
}

//==============================================================================
void LarkspurPanel::resized()
{
    auto area = getLocalBounds();
    area.removeFromTop (headerHeight);
    auto footer = area.removeFromBottom (footerHeight);
    auto content = area.reduced (20, 0);
    content.setWidth (juce::jmax (getWidth() - 40, 0));

    // Cleared on every layout, because paint takes an empty readoutArea to mean that the stage has
    // no readout.
    graphArea = {};
    readoutArea = {};

    if (hasCurve())
    {
        graphArea = content.removeFromTop (150);
        content.removeFromTop (12);
    }

    if (shapeChooser != nullptr)
    {
        auto row = content.removeFromTop (52);
        shapeChooser->setBounds (row.withSizeKeepingCentre (juce::jmin (row.getWidth(), 360), 52));
        content.removeFromTop (8);
    }

    // Up to four cells of 104 per row, centred as a group. Six knobs make a full row, 416 wide in
    // the 560 of content, and then a row of two, 208 wide. The last row's count comes from what is
    // left, so the index cannot pass the end.
    for (size_t first = 0; first < knobs.size(); first += 4)
    {
        const auto n = (int) juce::jmin ((size_t) 4, knobs.size() - first);
        auto row = content.removeFromTop (104);
        content.removeFromTop (8);
        auto cells = row.withSizeKeepingCentre (juce::jmin (n * 104, row.getWidth()), row.getHeight());

        for (int i = 0; i < n; ++i)
            knobs[first + (size_t) i]->setBounds (cells.removeFromLeft (104).reduced (6, 0)
                                                      .withSizeKeepingCentre (92, juce::jmin (104, row.getHeight())));
    }

    if (hasReadout())
    {
        content.removeFromTop (8);
        readoutArea = content.removeFromTop (56);
    }

    // The buttons are cut from the right edge inwards: Apply, Cancel, Default, Preview. At 600
    // wide Preview starts at x 220, so the four take up the right-hand 380 pixels, a figure
    // paintFooter uses for its text.
    footer.removeFromTop (10);
    footer.setHeight (juce::jmax (footer.getHeight() - 10, 0));
    auto applyCell = footer.removeFromRight (106);
    applyButton.setBounds (applyCell.reduced (14, 0));
    cancelButton.setBounds (footer.removeFromRight (86));
    defaultButton.setBounds (footer.removeFromRight (94).removeFromLeft (86));
    previewButton.setBounds (footer.removeFromRight (94).removeFromLeft (86));
}

//==============================================================================
void LarkspurPanel::paint (juce::Graphics& g)
{
    g.fillAll (pal().page);
    paintHeader (g);

    if (hasCurve())
        paintCurve (g);

    if (! readoutArea.isEmpty())
        paintReadout (g);

    paintFooter (g);
}

void LarkspurPanel::paintHeader (juce::Graphics& g)
{
    const auto& p = pal();
    const auto w = getWidth();
    const auto h = juce::jmin (getHeight(), 48);
    const auto wordWidth = juce::jmin (w - 40, 110);

    g.setFont (uiFont (17.0f, true));
    g.setColour (p.text);
    g.drawText ("LARKSPUR", 20, 0, wordWidth, h, juce::Justification::centredLeft, false);

    // Only the part after "Larkspur " is shown, since the word itself has just been drawn in
    // another colour. A name without that prefix would give an empty string and no stage title.
    auto stage = larkspur::nameOf (module).fromFirstOccurrenceOf ("Larkspur ", false, false).toUpperCase();
    g.setColour (p.accent);
    g.drawText (stage, 20 + wordWidth, 0, juce::jmax (w - 20 - (20 + wordWidth), 0), h,
                juce::Justification::centredLeft, true);

    g.setColour (p.outline);
    g.fillRect (0, 48, w, 1);
}

double LarkspurPanel::curveGain (const Settings& s, double x) const
{
    if (module == Stage::Gate)
    {
        // The gate lowers the signal by ratio - 1 dB for each dB below the threshold, down to the
        // range. With threshold -50, ratio 3 and range 12, an input of -53 gets 2 * -3 = -6 dB,
        // and -60 would get -20 but stops at -12. The lower limits on e and r keep the division
        // valid at ratio 1 and the range above zero.
        const auto e = juce::jmax (s.gateRatio - 1.0, 0.05);
        const auto r = juce::jmax (s.gateRange, 0.1);
        return e * juce::jmax (-r / e, juce::jmin (x - s.gateThreshold, 0.0));
    }

    const auto t = s.compThreshold;
    // Gain per dB over the threshold: ratio 4 gives -0.75, so 10 dB over means -7.5 dB.
    const auto slope = -(1.0 - 1.0 / juce::jmax (s.compRatio, 1.0));
    const auto k = s.compKnee;
    double gain = 0.0;

    // A zero knee is handled first because the last branch divides by it. That branch is a
    // parabola meeting both straight parts: with threshold -20, knee 6 and ratio 4, it gives 0 at
    // -23 and -0.75 * 36 / 12 = -2.25 at -17, the same as the line above the knee.
    if (k <= 0.0)
        gain = x > t ? slope * (x - t) : 0.0;
    else if (x <= t - k / 2.0)
        gain = 0.0;
    else if (x >= t + k / 2.0)
        gain = slope * (x - t);
    else
        gain = slope * std::pow (x - t + k / 2.0, 2.0) / (2.0 * k);

    return gain + s.compMakeup;
}

void LarkspurPanel::paintCurve (juce::Graphics& g)
{
    const auto& p = pal();
    drawWell (g, graphArea.toFloat(), 8.0f);

    const auto plot = graphArea.reduced (12).toFloat();
    g.setColour (p.outline);

    for (auto f : { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f })
    {
        // Quarter lines, 20 dB apart on the 80 dB scale, cut to whole pixels so that they stay one
        // pixel sharp.
        g.fillRect ((float) (int) (plot.getX() + plot.getWidth() * f), plot.getY(), 1.0f, plot.getHeight());
        g.fillRect (plot.getX(), (float) (int) (plot.getBottom() - plot.getHeight() * f), plot.getWidth(), 1.0f);
    }

    const auto s = currentSettings();
    // Both axes run from -80 to 0 dB: -20 lies three quarters of the way along. The y axis is
    // turned over because screen y grows downwards.
    auto xOf = [&] (double in) { return plot.getX() + plot.getWidth() * (float) ((in + 80.0) / 80.0); };
    auto yOf = [&] (double out) { return plot.getBottom() - plot.getHeight() * (float) ((out + 80.0) / 80.0); };

    juce::Path curve;

    // 161 points, half a dB apart. The output is held to the scale, so makeup gain flattens the
    // curve at the top instead of drawing it out of the plot.
    for (int i = 0; i <= 160; ++i)
    {
        const auto x = -80.0 + 0.5 * i;
        const juce::Point<float> point { xOf (x), yOf (juce::jlimit (-80.0, 0.0, x + curveGain (s, x))) };

        if (i == 0)
            curve.startNewSubPath (point);
        else
            curve.lineTo (point);
    }

    g.setColour (p.accent);
    g.strokePath (curve, juce::PathStrokeType (2.0f));

    const auto t = module == Stage::Gate ? s.gateThreshold : s.compThreshold;
    // The gate's gain is 0 at its threshold, so its dot sits on the diagonal. The compressor's dot
    // adds the gain there, which includes makeup and the knee's part.
    const juce::Point<float> knee { xOf (t), yOf (module == Stage::Gate ? t : t + curveGain (s, t)) };
    g.setColour (atAlpha (p.accent, 0x59));
    g.fillEllipse (juce::Rectangle<float> (12.0f, 12.0f).withCentre (knee));
    g.setColour (p.accent);
    g.fillEllipse (juce::Rectangle<float> (6.0f, 6.0f).withCentre (knee));

    // inputLevel counts only once levelKnown is set. A level below -80 is drawn at the left edge.
    if (levelKnown)
    {
        g.setColour (atAlpha (p.good, 0x99));
        g.fillRect (xOf (juce::jlimit (-80.0, 0.0, inputLevel)), plot.getY(), 1.0f, plot.getHeight());
    }

    const auto labels = plot.reduced (4.0f);
    g.setColour (p.faint);
    g.setFont (uiFont (9.5f, false));
    g.drawText ("OUT", labels, juce::Justification::topLeft, false);
    g.drawText ("IN", labels, juce::Justification::bottomRight, false);
}

void LarkspurPanel::paintReadout (juce::Graphics& g)
{
    const auto& p = pal();
    drawWell (g, readoutArea.toFloat(), 8.0f);

    juce::String label, value = emDash, note = "from the last preview";

    switch (module)
    {
        case Stage::DeClick:
            label = "Repaired";
            if (readout.valid) value = juce::String (readout.repaired);
            break;
        case Stage::DeNoise:
            label = "Room tone";
            // A reading of -150 or lower counts as no reading and leaves the dash.
            if (readout.valid && readout.roomTone > -150.0f) value = juce::String (readout.roomTone, 1) + " dB";
            break;
        case Stage::Level:
            label = "Auto gain";
            if (readout.valid) value = juce::String (readout.autoGain >= 0.0f ? "+" : "") + juce::String (readout.autoGain, 1) + " dB";
            break;
        case Stage::Compression:
        case Stage::Gate:
            label = "Voice level";
            note = "what Apply covers, measured on opening";
            if (levelKnown) value = juce::String (inputLevel, 1) + " dB";
            break;
        case Stage::Limiter:
            label = "Safety clips";
            if (readout.valid) value = juce::String (readout.safetyClips);
            break;
        // These stages have no readoutArea, so paint does not come here for them. The cases keep
        // the switch complete.
        case Stage::RollOff:
        case Stage::DeEsser:
            return;
    }

    auto inner = readoutArea.reduced (14, 8);
    auto rest = inner;
    drawLabel (g, rest.removeFromTop (juce::jmin (14, rest.getHeight())), label, p.dim, 9.5f, juce::Justification::centredLeft);

    g.setColour (p.text);
    g.setFont (uiFont (18.0f, true));
    g.drawText (value, rest, juce::Justification::centredLeft, false);

    g.setColour (p.faint);
    g.setFont (uiFont (10.5f, false));
    g.drawText (note, inner, juce::Justification::centredRight, false);
}

void LarkspurPanel::paintFooter (juce::Graphics& g)
{
    const auto& p = pal();
    const auto w = getWidth();
    const auto f = juce::jmin (getHeight(), footerHeight);
    const auto top = getHeight() - f;

    g.setColour (p.panelTop);
    g.fillRect (0, top, w, f);
    g.setColour (p.outline);
    g.fillRect (0, top, w, 1);

    // 408 is the 380 pixels of buttons plus 14 on each side: a 600 wide panel leaves 192 for the
    // text, which ends 14 short of Preview. A panel too narrow for both gets no text.
    const auto textWidth = w - 28 > 380 ? w - 408 : 0;
    g.setFont (uiFont (12.0f, false));

    if (why.isNotEmpty())
    {
        g.setColour (p.warn);
        g.drawText (why, 14, top, textWidth, f, juce::Justification::centredLeft, true);
    }
    else
    {
        g.setColour (p.dim);
        g.drawText (applyNote.isNotEmpty() ? applyNote : "Apply runs this over " + what, 14, top, textWidth, f,
                    juce::Justification::centredLeft, true);
    }
}

//==============================================================================
LarkspurWindow::LarkspurWindow (Stage module, const Settings& settings, const juce::String& what)
    : juce::DocumentWindow (larkspur::nameOf (module), pal().page, juce::DocumentWindow::closeButton, false)
{
    setUsingNativeTitleBar (true);
    setResizable (false, false);

    // setContentOwned takes the panel over and fits the window to its size, which has to happen
    // before the window is centred by its own width and height. The pointer kept here is only for
    // access.
    content = new LarkspurPanel (module, settings, what);
    content->onCancel = [this] { closeButtonPressed(); };
    setContentOwned (content, true);
    putOnDesktopCentred (*this, getWidth(), getHeight());
    setVisible (true);
    toFront (true);
}

LarkspurWindow::~LarkspurWindow()
{
    // Deletes the panel while the window is still whole; the pointer is cleared so that it does
    // not outlast it.
    clearContentComponent();
    content = nullptr;
}

bool LarkspurWindow::keyPressed (const juce::KeyPress& key)
{
    // Returning false lets other keys travel on to whoever else handles them.
    if (! isPlainEscape (key))
        return false;

    closeButtonPressed();
    return true;
}

void LarkspurWindow::closeButtonPressed()
{
    if (onClose != nullptr)
        onClose();
}

} // namespace lk
