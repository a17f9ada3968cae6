/*
 * Draws the control strip of one track and turns mouse input on it into callbacks. layout()
 * derives the control rectangles and visibility flags from the current size and state, and both
 * paint() and cellAt() call it afresh, so the picture and the hit areas agree. cellAt() gives the
 * spot under the mouse a code, which mouseDown(), tooltipFor(), hoverCell and the paint helpers
 * share, so a changed code has to change in all of them. Clicks and scrolls leave the track's
 * state alone here and go out through the callbacks. headsPicture() sets the fields itself and
 * paints sample heads into an image.
 */
#include "TrackHead.h"

#include "Theme.h"

#include <cmath>

namespace lk
{

// A row's index is the code cellAt() returns for that square and its position in the places array
// of paintSquares(), so the order must match in all three. The first number is cast to Button in
// mouseDown() and must stay a valid value of that enum.
const TrackHead::Cell TrackHead::cells[3] = {
    { 1, "Solo", "Hear this track on its own" },
    { 2, "Mute", "Leave this track out of playback" },
    { 3, "LK", "Master this track: the Larkspur chain works on it" },
};

namespace
{
    // The index is clamped, so a kind outside 0 to 3 reads an end of the table instead of memory
    // beyond it: 7 gives "Foley", -1 gives "Voice".
    const char* kindName (int kind)
    {
        static const char* names[] = { "Voice", "Music", "SFX", "Foley" };
        return names[juce::jlimit (0, 3, kind)];
    }

    // Kind 0 has no case of its own and takes the default. The hue rotation is a fraction of the
    // full colour wheel, so 0.08 turns the green by about 29 degrees.
    juce::Colour kindColour (int kind)
    {
        switch (kind)
        {
            case 1:  return brighterBy (pal().blue, 0.25f);
            case 2:  return pal().brightGreen.withRotatedHue (0.08f);
            case 3:  return pal().warn;
            default: return pal().accent;
        }
    }

    // A 1-px stroke is centred on its path. Moving the path in by half a pixel puts the stroke on
    // whole pixels: an edge at x = 4 is stroked from 4 to 5 instead of blurring over 3.5 to 4.5.
    juce::Rectangle<float> insetHalf (juce::Rectangle<int> r)
    {
        return r.toFloat().reduced (0.5f);
    }
}

TrackHead::TrackHead (int n) : number (n) {}

TrackHead::~TrackHead() = default;

//==============================================================================
TrackHead::Layout TrackHead::layout() const
{
    const auto w = getWidth(), h = getHeight();
    const auto c = compact();
    // Zero when there is no record button. The rows below are placed from recH, so they move up by
    // its height, and the empty record rectangle contains no point.
    const auto recH = records() ? (c ? 18 : 22) : 0;
    // The 14 is two 4-px margins plus two 3-px gaps. At width 96 each square is 82 / 3 = 27 wide,
    // starting at x = 4, 34 and 64. The 11 in the next line is the same margins plus one 3-px gap,
    // giving halves of 42.
    const auto sq = (w - 14) / 3;
    const auto m = (w - 11) / 2;
    const auto rowH = c ? 16 : 22;

    Layout l;
    l.number = { 4, c ? 2 : 3, c ? 22 : 24, c ? 16 : 19 };
    l.level = { c ? 28 : 30, c ? 2 : 3, c ? w - 32 : w - 34, c ? 16 : 19 };
    l.record = { 4, c ? 20 : 26, w - 8, recH };

    // Rows are stacked from here with fixed gaps. With the tall rows and recH = 22, the squares
    // start at y = 52, the kind row at 78 and the placement row at 104.
    const auto sy = c ? recH + 22 : recH + 30;
    l.solo = { 4, sy, sq, rowH };
    l.mute = { sq + 7, sy, sq, rowH };
    l.master = { 2 * sq + 10, sy, sq, rowH };

    const auto ky = c ? recH + 40 : recH + 56;
    l.kind = { 4, ky, w - 8, rowH };

    const auto py = c ? ky + 20 : ky + 26;
    l.ripple = { 4, py, m, 16 };
    // Measured from the right edge, so a pixel lost in halving an odd width widens the middle gap
    // and both outer margins stay at 4.
    l.spot = { w - m - 4, py, m, 16 };

    // DELETE's place does not depend on whether RIPPLE/SPOT is offered.
    const auto dy = std::min (h - 22, py + 36);
    l.remove = { 4, dy, w - 8, 18 };

    l.showRecord = records();
    l.showLevel = h >= (c ? 18 : 22);
    // The button sits 36 px below the placement row's top, or is pushed up by a short head, and is
    // dropped once it would come within 3 px of that row's 16-px boxes. With py = 104, a height of
    // 150 puts it at 128 and shows it; 140 would put it at 118, under the limit of 123, and hides
    // it.
    l.showDelete = dy >= py + 19;
    l.showPlacement = showPlacement && py + 16 <= h - 4;
    l.showMaster = canMaster;
    return l;
}

// Returns 0 to 2 for the squares (an index into cells), -2 number, -3 level, -4 record, -5 delete,
// -6 kind, -7 ripple, -8 spot, and -1 for none of them. Controls that are not offered are skipped,
// so they get neither hover nor click.
int TrackHead::cellAt (juce::Point<int> p) const
{
    const auto l = layout();
    const auto w = getWidth();
    const auto c = compact();

    if (l.solo.contains (p))   return 0;
    if (l.mute.contains (p))   return 1;
    if (canMaster && l.master.contains (p))  return 2;

    if (p.x >= 4 && p.x < w - 4 && p.y >= l.kind.getY() && p.y < l.kind.getBottom())
        return -6;

    if (showPlacement && l.showPlacement)
    {
        if (l.ripple.contains (p))  return -7;
        if (l.spot.contains (p))    return -8;
    }

    if (l.number.contains (p))
        return -2;

    if (records() && l.record.contains (p) && p.x < w - 4)
        return -4;

    if (l.showDelete && l.remove.contains (p) && p.x < w - 4)
        return -5;

    // The whole band counts as the level, both the 4-px bar and the percentage under it, because
    // the bar alone would be a thin target.
    const auto top = c ? 2 : 3, bottom = c ? 18 : 22;

    if (l.showLevel && p.y >= top && p.y < bottom && p.x >= (c ? 28 : 30) && p.x < w - 4)
        return -3;

    return -1;
}

juce::String TrackHead::tooltipFor (int cell) const
{
    const auto n = juce::String (number);

    switch (cell)
    {
        case 0: case 1: case 2: return cells[cell].tooltip;
        case -2: return "Track " + n + (armed ? ": recording lands here" : "");
        case -3: return "Playback level for track " + n + ": scroll to change. What you hear, not what is on disk.";
        case -4: return armed ? "Recording lands in track " + n
                              : "Record into track " + n + " instead: the next take lands here";
        case -5: return canDelete ? "Delete track " + n + ". This cannot be undone."
                                  : "A session always keeps at least one track";
        // The modulo wraps the offer round: on kind 3, (3 + 1) % 4 = 0, so Foley offers Voice.
        case -6: return juce::String (kindName (kind)) + " track. Click to change it to "
                        + kindName ((kind + 1) % 4) + ".";
        case -7: return "Ripple: a take closes up behind itself, so a correction never leaves a hole. The audiobook setting.";
        case -8: return "Spot: a take stays exactly where you recorded it. For productions where music or effects fill the gaps.";
        default: return {};
    }
}

//==============================================================================
void TrackHead::mouseDown (const juce::MouseEvent& e)
{
    // The track is focused before its menu opens, and the return keeps a right-click or Ctrl-click
    // from also pressing the control under it.
    if (e.mods.isRightButtonDown() || e.mods.isCtrlDown())
    {
        if (onFocus)
            onFocus();

        if (onMenu)
            onMenu (e.getScreenPosition());

        return;
    }

    auto press = [this] (Button b)
    {
        if (onButton)
            onButton (b);
    };

    switch (const auto cell = cellAt (e.getPosition()))
    {
        case 0: case 1: case 2: press ((Button) cells[cell].action); break;
        case -6: press (Button::Kind); break;
        case -4: press (Button::Record); break;
        case -5: press (Button::Delete); break;   // even when it cannot: the window explains
        case -7: press (Button::Ripple); break;
        case -8: press (Button::Spot); break;
        // The number, the level and the bare background only focus the track; the level itself
        // answers to the wheel.
        default:
            if (onFocus)
                onFocus();
            break;
    }
}

// Works anywhere on the head, not just over the bar, as long as the level is shown. onLevel
// receives a change, not a new level; the field is not touched here.
void TrackHead::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Without the deltaY test, a purely sideways scroll on a notched wheel would fall into the
    // negative branch below and lower the level.
    if (! layout().showLevel || std::abs (wheel.deltaY) < 0.0001f)
        return;

    // A smooth device scales with its movement, while a notched wheel gives a fixed 5 points per
    // event whatever its size. Shift cuts either to a fifth, so a notch becomes 1 point.
    auto delta = wheel.isSmooth ? wheel.deltaY * 0.3f : (wheel.deltaY > 0.0f ? 0.05f : -0.05f);

    if (e.mods.isShiftDown())
        delta *= 0.2f;

    if (onLevel)
        onLevel (delta);
}

void TrackHead::mouseMove (const juce::MouseEvent& e)
{
    const auto cell = cellAt (e.getPosition());

    // Acting only on a change of cell avoids a repaint for each pixel the mouse travels.
    if (cell != hoverCell)
    {
        hoverCell = cell;
        setTooltip (tooltipFor (cell));
        repaint();
    }
}

void TrackHead::mouseExit (const juce::MouseEvent&)
{
    if (hoverCell != -1)
    {
        hoverCell = -1;
        setTooltip ({});
        repaint();
    }
}

//==============================================================================
void TrackHead::drawWordButton (juce::Graphics& g, juce::Rectangle<int> r, const char* text, juce::Colour colour,
                                bool on, bool hover, bool enabled) const
{
    const auto& p = pal();
    juce::Colour fill, line, ink;

    // The order sets the priority: disabled beats on, and on beats hover. Each branch sets all
    // three colours.
    if (! enabled)       { fill = p.well; line = darkerBy (p.outline, 0.3f); ink = p.faint; }
    else if (on)         { fill = atAlpha (colour, 0x38); line = colour; ink = colour; }
    else if (hover)      { fill = brighterBy (p.well, 0.35f); line = atAlpha (colour, 0xb2); ink = p.text; }
    else                 { fill = p.well; line = p.outline; ink = p.dim; }

    g.setColour (fill);
    g.fillRoundedRectangle (r.toFloat(), 5.0f);
    g.setColour (line);
    g.drawRoundedRectangle (insetHalf (r), 5.0f, 1.0f);
    g.setColour (ink);
    g.setFont (uiFont (10.5f, enabled && (on || hover)));
    g.drawText (text, r, juce::Justification::centred, false);
}

void TrackHead::paint (juce::Graphics& g)
{
    const auto& p = pal();
    const auto w = getWidth(), h = getHeight();
    const auto c = compact();
    const auto l = layout();
    // The half-pixel origin keeps the 1-px outline crisp, and the max() keeps a zero-sized head
    // from giving a negative width.
    const juce::Rectangle<float> back (0.5f, 0.5f, (float) std::max (w - 1, 0), (float) std::max (h - 1, 0));

    g.setColour (focused ? brighterBy (p.panelTop, 0.06f) : p.panelTop);
    g.fillRoundedRectangle (back, 8.0f);
    g.setColour (focused ? p.accentDark : p.outline);
    g.drawRoundedRectangle (back, 8.0f, 1.0f);

    g.setColour (armed ? p.bad : focused ? p.text : p.dim);
    g.setFont (monoFont (c ? 12.0f : 13.0f, focused || armed));
    g.drawText (juce::String (number), l.number, juce::Justification::centred, false);

    if (l.showLevel)
        paintLevel (g, l);

    if (records())
        drawWordButton (g, l.record, "RECORD", p.bad, armed, hoverCell == -4, true);

    paintSquares (g, l);
    paintKind (g, l);

    if (l.showPlacement)
        paintPlacement (g, l);

    if (l.showDelete)
        drawWordButton (g, l.remove, "DELETE", p.bad, false, hoverCell == -5 && canDelete, canDelete);
}

void TrackHead::paintLevel (juce::Graphics& g, const Layout& l) const
{
    const auto& p = pal();
    const auto c = compact();
    const auto r = l.level;

    g.setColour (p.well);
    g.fillRoundedRectangle ((float) r.getX(), (float) r.getY(), (float) r.getWidth(), 4.0f, 2.0f);

    // The bar spans 0 to 200 %, so 100 % lies at the centre tick. A level of 1.4 gives 0.7, which
    // fills 43 px of a 62-px bar. Above 2.0 the bar stays full while the percentage keeps
    // counting.
    const auto f = juce::jlimit (0.0f, 1.0f, level * 0.5f);
    const auto fillBase = playsWhileRecording ? p.accent : level > 1.0f ? brighterBy (p.blue, 0.2f) : p.blue;
    // Transparent at zero, because the bar below is at least 2 px wide and would otherwise still
    // show a stub for a silent track.
    const auto fill = level <= 0.0f ? juce::Colours::transparentBlack : atAlpha (fillBase, 0xd9);

    g.setColour (fill);
    g.fillRoundedRectangle ((float) r.getX(), (float) r.getY(),
                            (float) std::max (2, (int) (f * (float) r.getWidth())), 4.0f, 2.0f);

    g.setColour (brighterBy (p.outline, 0.4f));
    g.fillRect (r.getX() + r.getWidth() / 2, r.getY() - 1, 1, 6);

    const auto hovered = hoverCell == -3;
    g.setColour (level <= 0.0f ? p.bad : hovered ? p.text : playsWhileRecording ? fill : p.dim);
    g.setFont (monoFont (c ? 10.0f : 11.0f, hovered || playsWhileRecording));
    g.drawText (juce::String (std::lround (level * 100.0f)) + "%", r.getX(), c ? 6 : 7, r.getWidth(), c ? 12 : 15,
                juce::Justification::centred, false);
}

void TrackHead::paintSquares (juce::Graphics& g, const Layout& l) const
{
    const auto& p = pal();
    const auto c = compact();
    const juce::Rectangle<int> places[] = { l.solo, l.mute, l.master };

    for (int row = 0; row < (canMaster ? 3 : 2); ++row)
    {
        const auto r = places[row];
        const auto on = row == 0 ? solo : row == 1 ? mute : mastering;
        const auto hovered = hoverCell == row;
        const auto base = row == 1 ? p.bad : p.accent;
        const juce::String label (cells[row].label);

        g.setColour (on ? atAlpha (base, 0x38) : hovered ? brighterBy (p.well, 0.3f) : p.well);
        g.fillRoundedRectangle (r.toFloat(), 5.0f);
        g.setColour (on ? base : hovered ? brighterBy (p.outline, 0.5f) : p.outline);
        g.drawRoundedRectangle (insetHalf (r), 5.0f, 1.0f);

        const auto size = label.length() > 1 ? (c ? 8.5f : 10.0f) : (c ? 10.5f : 12.0f);
        g.setColour (on ? base : hovered ? p.text : p.dim);
        g.setFont (uiFont (size, on));
        g.drawText (label, r, juce::Justification::centred, false);
    }
}

void TrackHead::paintKind (juce::Graphics& g, const Layout& l) const
{
    const auto& p = pal();
    const auto c = compact();
    const auto w = getWidth();
    const auto r = l.kind;
    const auto kc = kindColour (kind);
    const auto hovered = hoverCell == -6;

    g.setColour (atAlpha (kc, hovered ? 0x57 : 0x38));
    g.fillRoundedRectangle (r.toFloat(), 5.0f);
    g.setColour (kc);
    g.fillRoundedRectangle (4.0f, (float) r.getY(), 3.0f, (float) r.getHeight(), 1.5f);

    g.setColour (hovered ? p.text : brighterBy (kc, 0.35f));
    g.setFont (uiFont (c ? 9.0f : 10.5f, true));
    // Text runs from x = 11 to 18 px short of the right edge, clear of the dots. At a width of 29
    // or less its width becomes 0 rather than negative.
    g.drawText (juce::String (kindName (kind)).toUpperCase(), 11, r.getY(), w - 15 <= 14 ? 0 : w - 29, r.getHeight(),
                juce::Justification::centredLeft, false);

    for (int k = 0; k < 4; ++k)
    {
        // The offsets -7.5, -2.5, 2.5 and 7.5 centre the four dots on the row's middle.
        const auto cy = (float) r.getY() + (float) r.getHeight() / 2.0f - 7.5f + 5.0f * (float) k;
        g.setColour (k == kind ? kc : brighterBy (p.outline, 0.5f));
        g.fillEllipse ((float) (w - 13) - 1.6f, cy - 1.6f, 3.2f, 3.2f);
    }
}

void TrackHead::paintPlacement (juce::Graphics& g, const Layout& l) const
{
    const auto& p = pal();
    const juce::Rectangle<int> boxes[] = { l.ripple, l.spot };
    const char* words[] = { "RIPPLE", "SPOT" };

    for (int i = 0; i < 2; ++i)
    {
        // The loop index doubles as the placement value, 0 for ripple and 1 for spot, so both
        // arrays must keep that order.
        const auto on = placement == i;
        const auto hovered = hoverCell == (i == 0 ? -7 : -8);
        const auto r = boxes[i];

        g.setColour (on ? atAlpha (p.accent, 0x42) : hovered ? brighterBy (p.well, 0.35f) : p.well);
        g.fillRoundedRectangle (r.toFloat(), 4.0f);

        if (on)
        {
            g.setColour (atAlpha (p.accent, 0xbf));
            g.drawRoundedRectangle (insetHalf (r), 4.0f, 1.0f);
        }

        g.setColour (on || hovered ? p.text : p.faint);
        g.setFont (uiFont (8.5f, on));
        g.drawText (words[i], r, juce::Justification::centred, false);
    }
}

//==============================================================================
juce::Image headsPicture()
{
    struct Shot
    {
        int height;
        const char* caption;
        int kind, placement;
        float level;
        bool solo, mute, mastering, armed, focused, showPlacement, canMaster;
    };

    // The rows are positional and follow the field order of Shot. The loop below and the image
    // width are written for five of them, each taking 122 px.
    static const Shot shots[] = {
        { 273, "Voice", 0, 0, 1.0f,  false, false, true,  true,  true,  true,  true },
        { 179, "Music", 1, 0, 1.4f,  true,  false, false, false, false, false, false },
        { 179, "SFX",   2, 0, 0.55f, false, true,  false, false, false, false, false },
        { 152, "Foley", 3, 0, 1.0f,  false, false, false, false, true,  false, true },
        { 152, "Spot",  0, 1, 1.0f,  false, false, false, false, false, true,  true },
    };

    juce::Image image (juce::Image::ARGB, 630, 334, true);
    juce::Graphics g (image);
    g.fillAll (pal().window);

    for (int i = 0; i < 5; ++i)
    {
        const auto& s = shots[i];
        TrackHead head (i + 1);
        head.setSize (96, s.height);
        head.kind = s.kind;
        head.placement = s.placement;
        head.level = s.level;
        head.solo = s.solo;
        head.mute = s.mute;
        head.mastering = s.mastering;
        head.armed = s.armed;
        head.focused = s.focused;
        head.showPlacement = s.showPlacement;
        head.canMaster = s.canMaster;
        head.canDelete = true;
        head.playsWhileRecording = false;

        {
            // Restores the origin before the caption is drawn. Without it the offsets would add up
            // and push later heads and captions out of place.
            juce::Graphics::ScopedSaveState save (g);
            g.setOrigin ({ 20 + 122 * i, 28 });
            head.paintEntireComponent (g, false);
        }

        g.setColour (pal().dim);
        g.setFont (uiFont (11.0f, false));
        g.drawText (juce::String (s.caption) + " / " + juce::String (s.height), 8 + 122 * i, 6, 122, 16,
                    juce::Justification::centredLeft, false);
    }

    return image;
}

} // namespace lk
