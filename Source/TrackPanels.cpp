/*
 * Builds and runs two pop-up panels that read as a sentence with rows of numbered chips set into
 * it. In the immersion panel a chip press edits the session first, then refresh() derives the look
 * of the chips and switch from the session, and only then is the owner told. The mixdown panel
 * keeps its choice in the chips' own selected flags and hands out track indices when its button is
 * pressed. In both, resized() stores the x positions that paint() later fits the words between, so
 * layout has to run before drawing. Once sessionGone is set, neither panel reads its session
 * reference again, which lets the box outlive the session.
 */
#include "TrackPanels.h"

#include "Theme.h"

#include <cmath>

namespace lk
{

namespace
{
    constexpr int chipSize = 26;
    // Chip width plus a gap of 5, so a row of n chips is 31 * n - 5 wide: four chips take 119. The
    // -5 terms further down take off the gap after the last chip.
    constexpr int chipPitch = 31;

    /** A sentence piece's width in the panels' face, rounded up. */
    int w (const juce::String& text)
    {
        // Rounding down could let a phrase run into the chips placed right after it.
        return (int) std::ceil (textWidth (text, uiFont (14.5f, false)));
    }

    // At the usual height of 140 the row starts at 48. In a panel under 64 high it moves up, and
    // it stops at 16.
    int chipRowY (int height)        { return std::min (32, std::max (0, height - 32)) + 16; }

    int sentenceY (int height)
    {
        const auto room = std::max (0, height - 32);
        const auto th = std::min (16, room);
        // Comes to the same y as chipRowY() at any height, since the title and the gap below it
        // take up to 16 each: 48 at height 140, 36 at height 52. With piece() drawing 26 high,
        // like a chip, words and numbers share a centre line.
        return 16 + th + std::min (16, room - th);
    }

    void placeBottomButton (juce::Component& b, int width, int height)
    {
        const auto bw = std::min (90, std::max (0, width - 40));
        const auto bh = std::min (34, std::max (0, height - 32));
        // Anchored to the bottom right corner: in a panel of 460 by 140 the button is 90 by 34 at
        // (350, 90), which leaves 16 below the chips.
        b.setBounds (width - 20 - bw, height - 16 - bh, bw, bh);
    }

    void paintTitle (juce::Graphics& g, int width, int height, const juce::String& title)
    {
        drawPanel (g, { 0.0f, 0.0f, (float) width, (float) height }, 10.0f);
        drawLabel (g, { 20, 16, std::max (0, width - 40), std::min (16, std::max (0, height - 32)) }, title,
                   pal().accent, 11.5f, juce::Justification::centredLeft);
    }

    void piece (juce::Graphics& g, const juce::String& text, int x0, int x1, int y)
    {
        g.drawText (text, x0, y, std::max (1, x1 - x0), 26, juce::Justification::centredLeft, false);
    }

    void keepKeysAway (juce::Button& b)
    {
        // Both calls are needed: the first keeps the button from taking focus at all, the second
        // keeps a click from moving it.
        b.setWantsKeyboardFocus (false);
        b.setMouseClickGrabsKeyboardFocus (false);
    }

    bool recordsInto (const Track& t)   { return t.kind != Music && t.kind != SFX; }
}

//==============================================================================
Chip::Chip (int n) : number (n) {}

Chip::~Chip() = default;

void Chip::mouseEnter (const juce::MouseEvent&)   { hover = true; repaint(); }
void Chip::mouseExit (const juce::MouseEvent&)    { hover = false; repaint(); }

void Chip::mouseDown (const juce::MouseEvent&)
{
    if (onClick)
        onClick();
}

void Chip::setFlags (bool nowSelected, bool nowDisabled)
{
    if (selected == nowSelected && disabled == nowDisabled)
        return;

    selected = nowSelected;
    disabled = nowDisabled;
    repaint();
}

void Chip::paint (juce::Graphics& g)
{
    const auto& p = pal();
    // The half pixel inset puts the one pixel outline on pixel centres, so it is drawn sharp and
    // stays inside the bounds.
    const juce::Rectangle<float> r (0.5f, 0.5f, (float) std::max (getWidth() - 1, 0), (float) std::max (getHeight() - 1, 0));
    const auto lit = hover && ! disabled;

    g.setColour (selected ? atAlpha (p.accent, 0x38) : lit ? brighterBy (p.well, 0.35f) : p.well);
    g.fillRoundedRectangle (r, 5.0f);
    g.setColour (selected ? p.accent : lit ? brighterBy (p.outline, 0.5f) : p.outline);
    g.drawRoundedRectangle (r, 5.0f, 1.0f);

    // The order decides: a selected chip keeps the accent even when it is disabled too, and a
    // disabled one stays faint under the mouse.
    g.setColour (selected ? p.accent : disabled ? p.faint : hover ? p.text : p.dim);
    g.setFont (monoFont (13.0f, selected));
    g.drawText (juce::String (number), getLocalBounds(), juce::Justification::centred, false);
}

//==============================================================================
ImmersionPanel::ImmersionPanel (Session& s) : session (s)
{
    keepKeysAway (toggle);
    keepKeysAway (okButton);

    for (int i = 0; i < session.trackCount(); ++i)
    {
        // The chips live on the heap, so these references stay valid while the vectors grow. The
        // handlers capture the index by value and look the track up again at each press.
        auto& record = *recordChips.emplace_back (std::make_unique<Chip> (i + 1));
        auto& play = *playChips.emplace_back (std::make_unique<Chip> (i + 1));
        record.disabled = ! recordsInto (session.track (i));
        record.onClick = [this, i] { recordChipClicked (i); };
        play.onClick = [this, i] { playChipClicked (i); };
        addAndMakeVisible (record);
        addAndMakeVisible (play);
    }

    toggle.onClick = [this] { switchClicked(); };
    addAndMakeVisible (toggle);

    okButton.setColour (juce::TextButton::buttonColourId, pal().accent);
    okButton.setColour (juce::TextButton::textColourOffId, pal().page);
    okButton.setTooltip ("Close this panel");
    okButton.onClick = [this]
    {
        if (onClose)
            onClose();
    };
    addAndMakeVisible (okButton);

    refresh();
}

ImmersionPanel::~ImmersionPanel() = default;

std::pair<int, int> ImmersionPanel::wantedSize (int trackCount)
{
    // Two rows of 31 * n - 5 make 62 * n - 10. The 48 added below covers the margins of 20 on each
    // side and 8 to spare.
    const auto u = w ("Record track ") + w ("  while playing track(s)  ") + w ("  in output.") + 62 * trackCount - 10;
    return { std::max (412, u) + 48, 140 };
}

bool ImmersionPanel::anotherTrackPlays() const
{
    for (int i = 0; i < session.trackCount(); ++i)
        if (i != session.recordTrack && session.track (i).playsWhileRecording)
            return true;

    return false;
}

void ImmersionPanel::changed()
{
    refresh();

    if (onChange)
        onChange();
}

void ImmersionPanel::recordChipClicked (int index)
{
    if (sessionGone)
        return;

    const auto n = session.trackCount();

    // The chips date from when the panel opened, so the index is compared with the present count
    // before the track is looked up. Disabled chips still call in here, hence the second test.
    if (index >= n || ! recordsInto (session.track (index)))
        return;

    session.recordTrack = juce::jlimit (0, n - 1, index);
    // A track being recorded into cannot also be played along. Clearing the flag also means it
    // does not start playing again when recording later moves to a different track.
    session.track (index).playsWhileRecording = false;
    changed();
}

void ImmersionPanel::playChipClicked (int index)
{
    if (sessionGone || index >= session.trackCount() || index == session.recordTrack)
        return;

    auto& t = session.track (index);
    t.playsWhileRecording = ! t.playsWhileRecording;

    // Choosing something to hear turns immersion on; the last one off leaves it on.
    if (anotherTrackPlays())
        session.immersion = true;

    changed();
}

void ImmersionPanel::switchClicked()
{
    if (sessionGone)
        return;

    // Switching off leaves the tracks' play flags alone, so switching on again brings back the
    // same choice.
    session.immersion = ! session.immersion;

    if (session.immersion && ! anotherTrackPlays())
    {
        for (int i = 0; i < session.trackCount(); ++i)
        {
            // With nothing chosen, the first other track that holds audio is picked. Recording
            // into track 1 with track 2 empty and track 3 filled picks track 3. When no other
            // track holds audio, immersion is on with nothing chosen.
            if (i != session.recordTrack && session.track (i).chapter.length() > 0)
            {
                session.track (i).playsWhileRecording = true;
                break;
            }
        }
    }

    changed();
}

void ImmersionPanel::refresh()
{
    if (sessionGone)
        return;

    const auto on = session.immersion;
    const juce::String text (on ? "On" : "Off");

    if (toggle.getButtonText() != text)
        toggle.setButtonText (text);

    toggle.setColour (juce::TextButton::buttonColourId, on ? pal().accent : pal().panelTop);
    toggle.setColour (juce::TextButton::textColourOffId, on ? pal().page : pal().dim);
    toggle.setTooltip (on ? "Stop playing other tracks while recording" : "Play the chosen tracks while recording");

    const auto n = session.trackCount();
    const auto r = session.recordTrack;

    for (size_t k = 0; k < recordChips.size(); ++k)
    {
        const auto i = (int) k;
        const auto exists = i < n;
        // The exists test comes first so that a chip whose track has gone is shown disabled
        // without the track being looked up.
        recordChips[k]->setFlags (exists && i == r, ! exists || ! recordsInto (session.track (i)));
        playChips[k]->setFlags (exists && i != r && session.track (i).playsWhileRecording, ! exists || i == r);
    }

    // setFlags() repaints the chips alone; the sentence takes its colour from the immersion state
    // and needs this one.
    repaint();
}

void ImmersionPanel::resized()
{
    const auto W = getWidth(), H = getHeight();
    const auto n = (int) recordChips.size();
    const auto y = chipRowY (H);

    recordX = 20 + w ("Record track ");
    // The record row's right edge plus the width of the words between the rows.
    playX = recordX + chipPitch * n + w ("  while playing track(s)  ") - 5;
    playEnd = playX + chipPitch * n - 5;

    for (int i = 0; i < n; ++i)
    {
        recordChips[(size_t) i]->setBounds (recordX + chipPitch * i, y, chipSize, chipSize);
        playChips[(size_t) i]->setBounds (playX + chipPitch * i, y, chipSize, chipSize);
    }

    const auto tw = std::min (62, std::max (0, W - 40));
    toggle.setBounds (W - 20 - tw, 16, tw, std::min (24, std::max (0, H - 32)));
    placeBottomButton (okButton, W, H);
}

void ImmersionPanel::paint (juce::Graphics& g)
{
    const auto W = getWidth(), H = getHeight();
    const auto n = (int) recordChips.size();
    paintTitle (g, W, H, "IMMERSION MODE");

    if (sessionGone)
        return;

    const auto y = sentenceY (H);
    g.setColour (session.immersion ? pal().text : pal().dim);
    g.setFont (uiFont (14.5f, false));
    piece (g, "Record track", 20, recordX, y);
    // Starts two spaces past the last record chip, matching the leading spaces measured into
    // playX.
    piece (g, "while playing track(s)", recordX + chipPitch * n + w ("  ") - 5, playX, y);
    piece (g, "in output.", playEnd + w ("  "), W - 20, y);
}

//==============================================================================
MixdownPanel::MixdownPanel (Session& s) : session (s)
{
    keepKeysAway (mixButton);

    for (int i = 0; i < session.trackCount(); ++i)
    {
        auto& chip = *chips.emplace_back (std::make_unique<Chip> (i + 1));
        const auto holdsAudio = session.track (i).chapter.length() > 0;
        chip.selected = holdsAudio;
        chip.disabled = ! holdsAudio;
        // Capturing the chip by reference holds because the panel owns it through a unique_ptr, so
        // its address does not change as more are added.
        chip.onClick = [this, &chip]
        {
            chip.selected = ! chip.selected;
            chip.repaint();
            refresh();
        };
        addAndMakeVisible (chip);
    }

    mixButton.onClick = [this]
    {
        // The choice is gathered at the press, so a track removed since the last refresh is left
        // out.
        if (onMix && ! sessionGone)
            onMix (chosen());
    };
    addAndMakeVisible (mixButton);

    refresh();
}

MixdownPanel::~MixdownPanel() = default;

std::pair<int, int> MixdownPanel::wantedSize (int trackCount)
{
    return { std::max (392, chipPitch * trackCount + w ("Mix track(s) ") - 5 + w ("  down into one.")) + 48, 140 };
}

std::vector<int> MixdownPanel::chosen() const
{
    std::vector<int> indices;

    if (sessionGone)
        return indices;
    const auto n = session.trackCount();

    // Chips stand in track order, so the result is ascending and its first entry is the lowest
    // chosen track.
    for (size_t k = 0; k < chips.size(); ++k)
        if (chips[k]->selected && (int) k < n)
            indices.push_back ((int) k);

    return indices;
}

void MixdownPanel::refresh()
{
    const auto c = chosen();
    const auto can = c.size() >= 2;

    mixButton.setEnabled (can);
    mixButton.setColour (juce::TextButton::buttonColourId, can ? pal().accent : pal().panelTop);
    mixButton.setColour (juce::TextButton::textColourOffId, can ? pal().page : pal().dim);
    // With chips 2 and 4 chosen, c is {1, 3} and the tooltip names track 2. c[0] is read only when
    // at least two are chosen.
    mixButton.setTooltip (can ? "Sum those tracks into track " + juce::String (c[0] + 1)
                              : juce::String ("Choose at least two tracks to mix"));
    repaint();
}

void MixdownPanel::resized()
{
    const auto n = (int) chips.size();
    const auto y = chipRowY (getHeight());
    chipsX = 20 + w ("Mix track(s) ");
    chipsEnd = chipsX + chipPitch * n - 5;

    for (int i = 0; i < n; ++i)
        chips[(size_t) i]->setBounds (chipsX + chipPitch * i, y, chipSize, chipSize);

    placeBottomButton (mixButton, getWidth(), getHeight());
}

void MixdownPanel::paint (juce::Graphics& g)
{
    const auto W = getWidth(), H = getHeight();
    paintTitle (g, W, H, "MIX DOWN");

    const auto y = sentenceY (H);
    // After forgetSession() this is empty, so the dim wording is drawn without reading the
    // session.
    const auto c = chosen();
    g.setFont (uiFont (14.5f, false));
    g.setColour (pal().text);
    piece (g, "Mix track(s)", 20, chipsX, y);

    if (c.size() >= 2)
    {
        piece (g, "down into track " + juce::String (c[0] + 1) + ".", chipsEnd + w ("  "), W - 20, y);
    }
    else
    {
        g.setColour (pal().dim);
        piece (g, "down into one.", chipsEnd + w ("  "), W - 20, y);
    }
}

//==============================================================================
bool dismissCallOutShowing (juce::CallOutBox* box, const Session& session)
{
    if (box == nullptr)
        return false;

    for (auto* child : box->getChildren())
    {
        // The panel is a direct child of the box. One that shows a different session is passed
        // over and stays open.
        if (auto* immersion = dynamic_cast<ImmersionPanel*> (child); immersion != nullptr && immersion->shows (session))
            immersion->forgetSession();
        else if (auto* mixdown = dynamic_cast<MixdownPanel*> (child); mixdown != nullptr && mixdown->shows (session))
            mixdown->forgetSession();
        else
            continue;

        // dismiss() only posts a message, so the box still exists on return. By then the panel has
        // already let go of the session, and hiding the box takes it off the screen at once.
        box->setVisible (false);
        box->dismiss();
        return true;
    }

    return false;
}

} // namespace lk
