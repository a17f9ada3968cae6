/*
 * Builds a row of eight processing modules with their knobs, a listening chooser and the play and
 * apply buttons, and moves values between those controls and a MasterSettings. The constructor
 * creates the controls in the order in which resized() lays them out. Toggles, knobs and the
 * chooser report through changed() to onChange, which carries no data, so the owner follows up
 * with readInto() and listeningChoice(). setSettings() is the opposite direction, from settings to
 * controls. Painting covers the header: title, hint or note, and the listening status, whose left
 * edge also limits the hint.
 */
#include "StripPanel.h"

#include "Theme.h"

#include <iterator>

namespace lk
{

namespace
{
    // The bytes are wrapped as UTF-8 because juce::String's plain char constructor expects ASCII.
    const juce::String twoBlanksDot (juce::CharPointer_UTF8 ("  \xc2\xb7  "));

    // Stops both tabbing and clicking from moving keyboard focus to the button, so focus stays
    // with the component that had it.
    void noFocus (juce::Button& b)
    {
        b.setWantsKeyboardFocus (false);
        b.setMouseClickGrabsKeyboardFocus (false);
    }

    // The owner may leave a callback unset; invoking an empty std::function would throw
    // std::bad_function_call.
    void call (const std::function<void()>& f)
    {
        if (f != nullptr)
            f();
    }

    /** A knob over a settings field's range, starting at its default. */
    std::unique_ptr<Knob> amountKnob (const juce::String& name, const char* key, const juce::String& suffix, int decimals)
    {
        // Range and default come from one table entry, the same table the module switches start
        // from.
        const auto& field = masterField (key);
        jassert (field.kind == MasterField::Kind::amount); // a switch or an index has no continuous knob
        return std::make_unique<Knob> (name, field.low, field.high, field.byDefault, suffix, decimals);
    }

    /** Whether a stage's switch starts on. */
    bool onByDefault (const char* key)    { return masterField (key).byDefault != 0.0; }

    /** The roll-off's two frequencies: a setting below 70 Hz is the lower one. */
    int rollOffChoice (double hz)    { return hz < 70.0 ? 0 : 1; }
}

//==============================================================================
MasterSettings StripPanel::defaults()
{
    return defaultMasterSettings();
}

StripPanel::StripPanel()
{
    for (auto* b : { &playFromStartButton, &playButton, &applyButton, &cancelButton, &defaultsButton })
    {
        noFocus (*b);
        addAndMakeVisible (*b);
    }

    playButton.setTooltip ("Play from the cursor  (space)");
    playFromStartButton.setTooltip ("Play the chapter from the top");
    applyButton.setColour (juce::TextButton::buttonColourId, pal().accent);
    applyButton.setColour (juce::TextButton::textColourOffId, pal().page);

    playButton.onClick = [this] { call (onPlayFromCursor); };
    playFromStartButton.onClick = [this] { call (onPlayFromStart); };
    applyButton.onClick = [this] { call (onApply); };
    cancelButton.onClick = [this] { call (onCancel); };
    // setSettings() is silent by contract, so onChange is called here, once for the whole reset
    // instead of once per control. The listening choice is not part of the settings and stays as
    // it was.
    defaultsButton.onClick = [this]
    {
        setSettings (defaults());
        call (onChange);
    };

    // The order of the addModule() calls is the left-to-right order on screen and the index into
    // the weights in resized(); move a module and its weight must move with it.
    rollOffModule = addModule ("Roll-off", onByDefault ("roll"));
    // This knob's value is a position in the list, 0 or 1, not a frequency; setSettings() and
    // readInto() translate.
    rollHzKnob = addKnob (*rollOffModule, std::make_unique<Knob> ("Frequency", juce::StringArray { "60 Hz", "80 Hz" },
                                                                  rollOffChoice (masterField ("rollHz").byDefault)));

    declickModule = addModule ("De-click", onByDefault ("dc"));
    dcAmtKnob = addKnob (*declickModule, amountKnob ("Sensitivity", "dcAmt", juce::String(), 1));

    denoiseModule = addModule ("De-noise", onByDefault ("nr"));
    nrDbKnob = addKnob (*denoiseModule, amountKnob ("Reduction", "nrDb", " dB", 1));

    compressorModule = addModule ("Compressor", onByDefault ("comp"));
    cAmtKnob = addKnob (*compressorModule,
                        std::make_unique<Knob> ("Amount", juce::StringArray { "Gentle", "Light", "Medium", "Heavy" },
                                                (int) masterField ("cAmt").byDefault));

    deEsserModule = addModule ("De-esser", onByDefault ("deess"));
    deessHzKnob = addKnob (*deEsserModule, amountKnob ("Frequency", "deessHz", " Hz", 0));
    deessAmtKnob = addKnob (*deEsserModule, amountKnob ("Amount", "deessAmt", " dB", 1));

    gateModule = addModule ("Gate", onByDefault ("gate"));
    gLevelKnob = addKnob (*gateModule, amountKnob ("Gate level", "gLevel", " dB", 1));
    gAmtKnob = addKnob (*gateModule, amountKnob ("Reduction", "gAmt", " dB", 1));

    volumeModule = addModule ("Volume", onByDefault ("vol"));
    targetKnob = addKnob (*volumeModule, amountKnob ("Target RMS level", "target", " dB", 1));

    limiterModule = addModule ("Limiter", onByDefault ("lim"));
    ceilingKnob = addKnob (*limiterModule, amountKnob ("Ceiling", "ceiling", " dB", 1));

    // The order of these choices is the meaning of listeningChoice() and indexes the text and
    // colour arrays in paintListeningStatus(). resized() and paint() dereference this pointer, so
    // the strip must not be given a size before it exists.
    listening = std::make_unique<Segmented> ("Listening", juce::StringArray { "Chain", "Raw", "Esses" }, 0, true);
    listening->setTooltip ("Chain and Raw compare the processed and untouched audio. Esses plays only what the "
                           "de-esser is listening to: sweep Frequency until the esses stand out.");
    listening->onChange = [this] { changed(); };
    addAndMakeVisible (*listening);
}

StripPanel::~StripPanel() = default;

// The modules vector owns the module. The returned pointer stays valid as the vector grows, since
// only the unique_ptrs move, not the modules.
Module* StripPanel::addModule (const juce::String& title, bool on)
{
    modules.push_back (std::make_unique<Module> (title, on));
    auto* m = modules.back().get();
    addAndMakeVisible (*m);
    m->onToggle = [this] { changed(); };
    return m;
}

// The strip owns the knob through its knobs vector and the module is handed a plain pointer, which
// is taken before the move empties the unique_ptr.
Knob* StripPanel::addKnob (Module& module, std::unique_ptr<Knob> knob)
{
    auto* k = knob.get();
    module.add (k);
    knobs.push_back (std::move (knob));
    k->onChange = [this] { changed(); };
    return k;
}

void StripPanel::changed()
{
    call (onChange);
}

//==============================================================================
void StripPanel::setSettings (const MasterSettings& s)
{
    rollOffModule->setOn (s.roll);
    // Snaps to one of two positions: 60 shows as 60 Hz, while 75 shows as 80 Hz and is read back
    // as 80.
    rollHzKnob->setValue ((double) rollOffChoice (s.rollHz));

    declickModule->setOn (s.dc);
    dcAmtKnob->setValue (s.dcAmt);

    denoiseModule->setOn (s.nr);
    nrDbKnob->setValue (s.nrDb);

    compressorModule->setOn (s.comp);
    // An index outside the four strengths is clamped, so 7 shows as Heavy.
    cAmtKnob->setValue ((double) juce::jlimit (0, 3, (int) s.cAmt));

    deEsserModule->setOn (s.deess);
    deessHzKnob->setValue (s.deessHz);
    deessAmtKnob->setValue (s.deessAmt);

    gateModule->setOn (s.gate);
    gLevelKnob->setValue (s.gLevel);
    gAmtKnob->setValue (s.gAmt);

    volumeModule->setOn (s.vol);
    targetKnob->setValue (s.target);

    limiterModule->setOn (s.lim);
    ceilingKnob->setValue (s.ceiling);

    repaint();
}

// Overwrites just the fields that have a control here; anything else in s keeps the caller's
// value. Values clamped or snapped by setSettings() come back as shown, not as originally passed.
void StripPanel::readInto (MasterSettings& s) const
{
    s.roll = rollOffModule->on;
    s.rollHz = juce::roundToInt (rollHzKnob->value) == 0 ? 60.0 : 80.0;
    s.dc = declickModule->on;
    s.dcAmt = dcAmtKnob->value;
    s.nr = denoiseModule->on;
    s.nrDb = nrDbKnob->value;
    s.comp = compressorModule->on;
    // Knob values are doubles, so the index is rounded before the cast: 2.9999 gives 3, where
    // truncation would give 2.
    s.cAmt = (juce::int32) juce::jlimit (0, 3, juce::roundToInt (cAmtKnob->value));
    s.deess = deEsserModule->on;
    s.deessHz = deessHzKnob->value;
    s.deessAmt = deessAmtKnob->value;
    s.gate = gateModule->on;
    s.gLevel = gLevelKnob->value;
    s.gAmt = gAmtKnob->value;
    s.vol = volumeModule->on;
    s.target = targetKnob->value;
    s.lim = limiterModule->on;
    s.ceiling = ceilingKnob->value;
}

//==============================================================================
void StripPanel::resized()
{
    // In module order; the wider fifth and sixth belong to the de-esser and gate, which hold two
    // knobs. The weights sum to 9.4, the divisor used for the unit width below, so change both
    // together.
    static const double weights[] = { 0.9, 1.0, 1.0, 1.0, 1.5, 2.0, 1.0, 1.0 };
    static_assert (std::size (weights) == 8, "one weight per module");
    jassert (modules.size() == std::size (weights)); // the constructor builds the whole chain, always

    const auto w = getWidth();
    const auto h = getHeight();
    const auto header = juce::jmin (h, 32);
    const auto bodyH = juce::jmax (h - header - 12, 0);
    const auto W = juce::jmax (w - 40, 0);

    // Top edge that centres a block of the given height below the header. At a height of 168 the
    // body is 124, so the 114 px button stack starts at 32 + 5 = 37.
    auto centredInBody = [header, bodyH] (int blockH) { return header + (bodyH - blockH) / 2; };

    // The button column at the right end.
    auto remaining = W;
    // Space is handed out from the right, so in a narrow window the buttons get theirs first, then
    // the listen column, and the modules shrink first.
    const auto buttonColumn = juce::jmin (W, 100);
    remaining -= buttonColumn;
    {
        const auto bx = 20 + remaining + (buttonColumn - 96) / 2;
        const auto top = centredInBody (114);
        defaultsButton.setBounds (bx, top, 96, 34);
        cancelButton.setBounds (bx, top + 40, 96, 34);
        applyButton.setBounds (bx, top + 80, 96, 34);
    }

    // The listen column left of it.
    remaining -= juce::jmin (12, remaining);
    const auto listenColumn = juce::jmin (remaining, 150);
    remaining -= listenColumn;
    {
        const auto cw = juce::jmin (150, listenColumn);
        const auto lx = 20 + remaining + (listenColumn - cw) / 2;
        const auto top = centredInBody (112);
        playFromStartButton.setBounds (lx, top, cw, 26);
        playButton.setBounds (lx, top + 30, cw, 30);
        listening->setBounds (lx, top + 66, cw, 46);
    }

    // The modules in what is left, by weight, at least 72 px a unit.
    remaining -= juce::jmin (12, remaining);
    const auto A = remaining;
    const auto count = (int) modules.size();
    // Width of one weight unit after the seven 6 px gaps. For a 1280 px strip, A is 966, so t =
    // 924 / 9.4, about 98.3, and the gate gets 197 px.
    const auto t = juce::jmax ((double) (A - 6 * (count - 1)) / 9.4, 72.0);
    auto x = 20;
    auto left = A;

    for (int i = 0; i < count; ++i)
    {
        if (i > 0)
        {
            const auto gap = juce::jmin (6, left);
            x += gap;
            left -= gap;
        }

        // Capped by what is left, because the 72 px minimum can ask for more than there is. With A
        // = 400 the first four modules fit, the de-esser gets the last 95 px and the remaining
        // three get zero width.
        const auto mw = juce::jmax (0, juce::jmin (juce::roundToInt (weights[i] * t), left));
        modules[(size_t) i]->setBounds (x, header, mw, bodyH);
        x += mw;
        left -= mw;
    }
}

void StripPanel::paint (juce::Graphics& g)
{
    const auto& p = pal();
    const auto w = getWidth();
    const auto h = getHeight();
    const auto W = juce::jmax (w - 40, 0);
    const auto H = juce::jmin (h, 32);

    drawPanelPage (g, w, h);

    const auto titleW = juce::jmin (W, 128);
    g.setFont (uiFont (14.0f, true));
    g.setColour (p.text);
    g.drawText ("Larkspur chain", juce::Rectangle<int> (20, 0, titleW, H), juce::Justification::centredLeft, false);

    // The hint ends before the listening status on the right; in a narrow window it is
    // cut short with an ellipsis rather than written over the status.
    const auto hintX = 20 + titleW;
    // Zero when the status starts too far left: at 400 px wide it begins at 128, giving 128 - 12 -
    // 148 = -32. The inner jmax keeps the upper limit from falling below the lower one, which
    // jlimit requires.
    const auto hintW = juce::jlimit (0, juce::jmax (0, W - titleW), listeningStatusX() - 12 - hintX);
    g.setFont (uiFont (12.0f, false));
    g.setColour (note.isNotEmpty() ? p.accent : p.dim);
    // A non-empty note replaces the standing hint. note and playing are plain fields, so whoever
    // sets them must also call repaint().
    g.drawText (note.isNotEmpty() ? note : "Scroll to adjust settings" + twoBlanksDot + "double-click to return to default",
                juce::Rectangle<int> (hintX, 0, hintW, H), juce::Justification::centredLeft, true);

    paintListeningStatus (g, H);
}

int StripPanel::listeningStatusX() const noexcept
{
    // Reserves the rightmost 280 px: 1008 for a 1280 px strip, and 8 once the strip is 280 px or
    // narrower.
    return getWidth() - juce::jmin (getWidth(), 280) + 8;
}

void StripPanel::paintListeningStatus (juce::Graphics& g, int H)
{
    const auto& p = pal();
    const auto w = getWidth();
    const auto dotX = listeningStatusX();
    const auto choice = listeningChoice();

    // Both arrays are indexed by the chooser's position, which listeningChoice() clamps to 0..2,
    // so they need three entries in the chooser's order.
    static const char* const hearing[] = { "hearing the chain", "hearing the raw audio", "hearing only the esses" };
    const juce::Colour dotColours[] = { p.brightGreen, p.dim, p.warn };

    g.setColour (playing ? dotColours[choice] : p.faint);
    // Subtracting half the 7 px diameter centres the dot in the header, from 12.5 to 19.5 when H
    // is 32.
    g.fillEllipse ((float) dotX, (float) H / 2.0f - 3.5f, 7.0f, 7.0f);

    const auto textX = dotX + 14;
    g.setFont (uiFont (11.5f, playing));
    g.setColour (playing ? p.text : p.faint);
    g.drawText (playing ? hearing[choice] : "press play to hear the chain as you work",
                juce::Rectangle<int> (textX, 0, juce::jmax (0, w - 8 - textX), H), juce::Justification::centredLeft, false);
}

//==============================================================================
juce::Image stripPicture()
{
    StripPanel strip;
    strip.setSize (1280, 168);

    juce::Image image (juce::Image::ARGB, 1280, 168, true);
    juce::Graphics g (image);
    strip.paintEntireComponent (g, false);
    return image;
}

} // namespace lk
