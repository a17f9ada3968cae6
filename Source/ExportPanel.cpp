/*
 * Shows one of three faces, picked by the running and done flags: the options, the progress bar or
 * the ACX verdict. showRunning, showDone and showOptions each set both flags, show the controls
 * belonging to that face, then lay out and repaint, so flags and controls change together.
 * setSettings and readInto translate between ExportSettings and the positions of the choosers, and
 * the buttons only pass clicks on to the callbacks the owner has set. The verdict face draws a
 * stored measurement through acxVerdict and acxCards.
 */
#include "ExportPanel.h"

#include "Theme.h"

#include <cmath>

namespace lk
{

//==============================================================================
namespace
{
    // Both ends count, so -23.0 and -18.0 pass; a NaN compares false and fails.
    bool within (double v, double lo, double hi)   { return v >= lo && v <= hi; }

    // The bound itself is out: 44100.5 is accepted, 44101 is not.
    bool isAcxRate (const AcxResult& r)            { return std::abs (r.sampleRate - 44100.0) < 1.0; }

    // Calling an empty std::function throws, so a button whose callback was not set does nothing
    // instead.
    void call (const std::function<void()>& f)
    {
        if (f != nullptr)
            f();
    }
}

juce::String acxVerdict (const AcxResult& r)
{
    // One verdict for the panel, the export and the self-check.
    return acxVerdictOf (r).text;
}

// The head and tail card shows the louder of its two floors: -70 and -62 dB read as -62.0 dB.
std::vector<AcxCard> acxCards (const AcxResult& r)
{
    // Each limit stands twice, in the test and in the text the card prints, and again in the rule
    // behind acxVerdict's headline. A change to one must reach them all, or the cards and the
    // headline above them disagree.
    std::vector<AcxCard> cards {
        { "RMS", r.rms, within (r.rms, -23.0, -18.0), "-23 to -18" },
        { "PEAK", r.peak, r.peak <= -3.0, "at or below -3" },
        { "NOISE FLOOR", r.floor, r.floor <= -60.0, "at or below -60" },
    };

    // The card judges the head and tail as the verdict does, lengths and levels both: a
    // missing head reads -200 dB, which is no pass.
    if (r.edgesMeasured)
        cards.push_back ({ "HEAD / TAIL", juce::jmax (r.headFloor, r.tailFloor), headAndTailPass (r), "at or below -60" });

    return cards;
}

//==============================================================================
ExportPanel::ExportPanel()
{
    headTail = std::make_unique<Module> ("Add/Trim head and tail", false);
    // Both ranges lie inside what headAndTailPass accepts, 0.45 to 1.05 s and 0.95 to 5.05 s,
    // which leaves 0.05 s for the measured length to differ. The 0.75 and 3.5 match the defaults
    // in ExportSettings.
    headKnob = std::make_unique<Knob> ("Head", 0.5, 1.0, 0.75, " s", 2);
    tailKnob = std::make_unique<Knob> ("Tail", 1.0, 5.0, 3.5, " s", 2);
    headTail->add (headKnob.get());
    headTail->add (tailKnob.get());
    addAndMakeVisible (*headTail);

    // The position of a segment is the format number that gets stored, so reordering these names
    // would change what saved settings mean.
    formatChooser = std::make_unique<Segmented> ("Format", juce::StringArray { "WAV 24", "WAV 32f", "MP3 320", "MP3 256", "MP3 192" }, 2, true);
    channelsChooser = std::make_unique<Segmented> ("Channels", juce::StringArray { "Mono", "Stereo" }, 0, true);
    rateChooser = std::make_unique<Segmented> ("Sample rate", juce::StringArray { "44.1 kHz", "48 kHz" }, 0, true);

    formatChooser->setTooltip ("WAV for a master, MP3 for a proof");
    channelsChooser->setTooltip ("ACX wants mono unless the book was recorded in stereo");
    rateChooser->setTooltip ("44.1 kHz is required for ACX. 48 kHz suits anything going to video, where 48 is the "
                             "standard and converting later would be a resampling you did not choose.");

    // The header shows the extension, so a new format is seen at once.
    formatChooser->onChange = [this] { repaint(); };
    rateChooser->onChange = [this] { repaint(); };

    for (auto* c : { formatChooser.get(), channelsChooser.get(), rateChooser.get() })
        addAndMakeVisible (*c);

    // The buttons leave keyboard focus where it was. They are added hidden, and Export and Cancel
    // are then shown, which makes the options the starting face.
    for (auto* b : { &exportButton, &cancelButton, &okButton })
    {
        b->setWantsKeyboardFocus (false);
        b->setMouseClickGrabsKeyboardFocus (false);
        addChildComponent (*b);
    }

    for (auto* b : { &exportButton, &okButton })
    {
        b->setColour (juce::TextButton::buttonColourId, pal().accent);
        b->setColour (juce::TextButton::textColourOffId, pal().page);
    }

    exportButton.setVisible (true);
    cancelButton.setVisible (true);

    // The callbacks are looked up at the click, not now, so the owner can set them after
    // construction, as ExportPage::show does.
    exportButton.onClick = [this] { call (onExport); };
    cancelButton.onClick = [this] { call (onCancel); };
    okButton.onClick = [this] { call (onOk); };
}

ExportPanel::~ExportPanel() = default;

//==============================================================================
void ExportPanel::setSettings (const ExportSettings& s)
{
    // A stored format outside the list is held to its ends: 7 shows as the last segment, and
    // readInto then writes 4.
    formatChooser->selected = juce::jlimit (0, 4, (int) s.format);
    channelsChooser->selected = s.mono ? 0 : 1;
    // Two segments stand for every rate: 96000 shows as 48 kHz, while 22050 or 0 shows as 44.1
    // kHz, and readInto writes back the rate shown.
    rateChooser->selected = s.exportRate > 46000.0 ? 1 : 0;

    // A stored 0 means "leave the edges alone": the lamp is dark and each knob shows
    // the stored length held to its range.
    headKnob->setValue (s.head);
    tailKnob->setValue (s.tail);
    // One lamp serves both lengths, and either one above 0 lights it.
    headTail->setOn (s.head > 0.0 || s.tail > 0.0);

    for (auto* c : { formatChooser.get(), channelsChooser.get(), rateChooser.get() })
        c->repaint();

    repaint();
}

void ExportPanel::readInto (ExportSettings& s) const
{
    s.format = (juce::int32) juce::jlimit (0, 4, formatChooser->selected);
    s.mono = channelsChooser->selected == 0;
    s.exportRate = rateChooser->selected == 1 ? 48000.0 : 44100.0;
    // A dark lamp writes 0 for both lengths whatever the knobs show, and setSettings turns those
    // zeros back into a dark lamp.
    s.head = headTail->on ? headKnob->value : 0.0;
    s.tail = headTail->on ? tailKnob->value : 0.0;
}

// Built from the chooser rather than the stored settings, so the header follows a click before
// anything is saved.
juce::String ExportPanel::fileName() const
{
    return title + (formatChooser->selected <= 1 ? ".wav" : ".mp3");
}

void ExportPanel::showOptionControls (bool shouldShow)
{
    // The casts give the list one element type, as Module and Segmented pointers would not deduce
    // to a common one. The knobs sit inside headTail and are hidden with it.
    for (juce::Component* c : { (juce::Component*) headTail.get(), (juce::Component*) formatChooser.get(),
                                (juce::Component*) channelsChooser.get(), (juce::Component*) rateChooser.get() })
        c->setVisible (shouldShow);
}

void ExportPanel::showRunning (const juce::String& text)
{
    running = true;
    done = false;
    jobText = text;
    progress = 0.0;
    failure.clear();
    // This hides the rate chooser too, so the line that shows it again has to come after.
    showOptionControls (false);

    // The rate stays in view below the progress: it says what kind of file is coming.
    rateChooser->setVisible (true);

    for (auto* b : { &exportButton, &cancelButton, &okButton })
        b->setVisible (false);

    resized();
    repaint();
}

void ExportPanel::showDone (const AcxResult& written, const juce::String& path)
{
    running = false;
    done = true;
    // Kept as a member because paint works out the headline and the cards from it on each repaint.
    result = written;
    exportedPath = path;
    showOptionControls (false);
    exportButton.setVisible (false);
    cancelButton.setVisible (false);
    okButton.setVisible (true);
    resized();
    repaint();
}

void ExportPanel::showOptions (const juce::String& error)
{
    running = false;
    done = false;
    progress = 0.0;
    // A stop is no failure to report, so the header goes back to the file name. Any other text is
    // drawn there in the warning colour until the next showRunning clears it.
    failure = error == "Stopped." ? juce::String() : error;
    showOptionControls (true);
    exportButton.setVisible (true);
    cancelButton.setVisible (true);
    okButton.setVisible (false);
    resized();
    repaint();
}

//==============================================================================
void ExportPanel::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto W = juce::jmax (w - 40, 0);
    const auto header = juce::jmin (h, 32);
    const auto bodyH = juce::jmax (h - header - 12, 0);
    // Centres a block in the space under the header. At a height of 168 the header takes 32 and
    // the body 124, so a 40-high button starts at 32 + 42 = 74.
    const auto middle = [header, bodyH] (int blockH) { return header + (bodyH - blockH) / 2; };

    // The rate chooser keeps the place it had among the options. In a panel 168 high that is y 98,
    // clear of the bar at 44 to 62 and the percentage at 70 to 88.
    if (running)
        return;

    if (done)
    {
        okButton.setBounds (20 + W - 96, middle (40), 96, 40);
        return;
    }

    const auto buttonArea = juce::jmin (200, W);
    const auto exportX = 20 + W - juce::jmin (96, buttonArea);
    exportButton.setBounds (exportX, middle (40), juce::jmin (96, buttonArea), 40);
    // Cancel gives way before Export does. With W at 150, Export keeps its 96 and Cancel gets 150
    // - 96 - 8 = 46; with W at 104 or less it has no width.
    const auto cancelW = juce::jlimit (0, 88, buttonArea - 96 - 8);
    cancelButton.setBounds (exportX - 8 - cancelW, middle (40), cancelW, 40);

    const auto A = juce::jmax (W - buttonArea - 16, 0);
    // The 270 holds back room for the head and tail box, 250 plus a gap of 16, so the format
    // chooser shrinks first. A panel 760 wide has W 720 and A 504, giving a chooser of 234 instead
    // of 330 and a box still 250 wide.
    const auto formatW = juce::jmax (0, juce::jmin (5 * 66, A - 270, A));
    const auto top = middle (46 + 8 + 46);
    formatChooser->setBounds (20, top, formatW, 46);

    // Channels and rate share the width of the format chooser above them. At 234, channels takes
    // 132, the gap 10 and the rate the remaining 92 of its usual 144.
    const auto channelsW = juce::jmin (2 * 66, formatW);
    channelsChooser->setBounds (20, top + 54, channelsW, 46);
    const auto rateGap = juce::jmin (10, formatW - channelsW);
    rateChooser->setBounds (20 + channelsW + rateGap, top + 54, juce::jmax (0, juce::jmin (2 * 72, formatW - channelsW - rateGap)), 46);

    const auto boxGap = juce::jmin (16, A - formatW);
    headTail->setBounds (20 + formatW + boxGap, header, juce::jmax (0, juce::jmin (250, A - formatW - boxGap)), bodyH);
}

void ExportPanel::paint (juce::Graphics& g)
{
    const auto& p = pal();
    const auto w = getWidth();
    const auto h = getHeight();
    const auto W = juce::jmax (w - 40, 0);
    const auto H = juce::jmin (h, 32);

    drawPanelPage (g, w, h);

    juce::String first, second;
    // The width reserved for the headline; the second text starts right after it, so a longer
    // headline needs a larger figure here.
    int firstW = 0;
    auto secondColour = p.dim;

    if (done)
    {
        first = acxVerdict (result);
        firstW = juce::jmin (W, 320);
        second = juce::File (exportedPath).getFileName();
    }
    else if (running)
    {
        first = jobText;
        firstW = juce::jmin (W, 120);
        second = fileName();
    }
    else
    {
        first = "Export";
        firstW = juce::jmin (W, 70);

        if (failure.isNotEmpty())
        {
            second = failure;
            secondColour = p.bad;
        }
        else
        {
            second = fileName();
        }
    }

    g.setFont (uiFont (14.0f, true));
    g.setColour (p.text);
    g.drawText (first, juce::Rectangle<int> (20, 0, firstW, H), juce::Justification::centredLeft, false);
    g.setFont (uiFont (12.0f, false));
    g.setColour (secondColour);
    // The last argument lets this text end in dots when it is too long, as a file name or an error
    // sentence may be. The headline is drawn without them.
    g.drawText (second, juce::Rectangle<int> (20 + firstW, 0, W - firstW, H), juce::Justification::centredLeft, true);

    if (running)
        paintRunning (g, W);
    else if (done)
        paintDone (g, W);
}

void ExportPanel::paintRunning (juce::Graphics& g, int W)
{
    const auto& p = pal();
    const auto shown = juce::jlimit (0.0, 1.0, progress);

    g.setColour (p.well);
    g.fillRoundedRectangle (20.0f, 44.0f, (float) W, 18.0f, 9.0f);

    const auto filled = (float) W * (float) shown;

    // A sliver narrower than this is left out, as the rounded ends are 9 px in radius. With W at
    // 960 the fill appears just above 0.4 percent.
    if (filled > 4.0f)
    {
        g.setGradientFill (juce::ColourGradient (brighterBy (p.accent, 0.1f), 0.0f, 44.0f, darkerBy (p.accent, 0.12f), 0.0f, 62.0f, false));
        g.fillRoundedRectangle (20.0f, 44.0f, filled, 18.0f, 9.0f);
    }

    g.setColour (p.outline);
    // The half-pixel inset puts the 1 px outline on whole pixels, which is why the size is one
    // less than the bar's.
    g.drawRoundedRectangle (20.5f, 44.5f, (float) (W - 1), 17.0f, 9.0f, 1.0f);

    g.setFont (monoFont (12.0f, false));
    g.setColour (p.dim);
    // Rounded to the nearest whole, so 0.996 already reads 100%.
    g.drawText (juce::String (juce::roundToInt (shown * 100.0)) + "%", juce::Rectangle<int> (20, 70, W, 18),
                juce::Justification::centredLeft, false);
}

void ExportPanel::paintDone (juce::Graphics& g, int W)
{
    const auto& p = pal();
    const auto h = getHeight();
    const auto cards = acxCards (result);
    const auto n = (int) cards.size();
    // The 120 on the right is left for the OK button, 96 wide, and a gap of 24.
    const auto area = W < 120 ? 0 : W - 120;
    // acxCards returns at least three cards, so n is never 0. With W at 960 and four cards, each
    // gets 840 / 4 - 10 = 200, and the row with its three gaps takes 830 of the 840.
    const auto cardW = juce::jmax (area / n, 140) - 10;
    // The well starts at y 50 and ends 14 above the bottom: 50 to 154 in a panel 168 high. The
    // text area, 56 to 148, stays 6 px inside it at top and bottom.
    const auto cardH = h <= 56 ? 0 : juce::jmax (0, h - 64);
    const auto innerH = juce::jmax (0, h - 76);
    const auto acxRate = isAcxRate (result);

    auto x = 20;
    auto left = area;

    for (int i = 0; i < n; ++i)
    {
        if (i > 0)
        {
            const auto gap = juce::jmin (10, left);
            x += gap;
            left -= gap;
        }

        // The minimum card width can ask for more than there is, so the later cards take what is
        // left. With W at 500 and three cards, the 380 is shared as 130, 130 and 100 after the
        // gaps.
        const auto cw = juce::jmax (0, juce::jmin (cardW, left));
        const auto& card = cards[(size_t) i];
        drawWell (g, juce::Rectangle<float> ((float) x, 50.0f, (float) cw, (float) cardH), 9.0f);

        const juce::Rectangle<int> inner (x + 14, 56, juce::jmax (0, cw - 28), innerH);
        // A missed limit is marked bad only on a 44.1 kHz file. At another rate the verdict fails
        // on the rate already, so the dot stays dim.
        const auto dotColour = card.passes ? p.good : acxRate ? p.bad : p.dim;
        const auto cy = (float) inner.getCentreY();
        const auto dx = (float) inner.getX();

        g.setColour (atAlpha (dotColour, 0x40));
        g.fillEllipse (dx + 5.0f - 9.0f, cy - 9.0f, 18.0f, 18.0f);
        g.setColour (dotColour);
        g.fillEllipse (dx, cy - 5.0f, 10.0f, 10.0f);

        // Each removeFromTop shortens text, so the drawing order is the layout: 14 for the label,
        // 22 for the value, and the rest for the rule.
        auto text = inner.withTrimmedLeft (20);
        drawLabel (g, text.removeFromTop (juce::jmin (14, text.getHeight())), card.label, p.dim, 10.0f,
                   juce::Justification::centredLeft);

        g.setFont (monoFont (17.0f, false));
        g.setColour (p.text);
        g.drawText (juce::String (card.value, 1) + " dB", text.removeFromTop (juce::jmin (22, text.getHeight())),
                    juce::Justification::centredLeft, false);

        g.setFont (uiFont (10.5f, false));
        g.setColour (p.faint);
        g.drawText (card.rule, text, juce::Justification::topLeft, false);

        x += cw;
        left -= cw;
    }
}

} // namespace lk
