/*
 * Runs the answers to two-way and three-way questions, and draws and handles the app's own
 * controls: knobs, the modules that group them, segmented choosers and two icon buttons. A
 * question's raw result is first turned into a button index, then into the one action to run. Each
 * knob, module and chooser holds its own state: a mouse gesture changes it, repaints, then calls
 * the owner's callback, so the callback finds the new state in place. setValue() and setOn()
 * change it without calling back.
 */
#include "Controls.h"

namespace lk
{

//==============================================================================
// Questions

int pressedButton (int raw, int numButtons, bool remapped) noexcept
{
    // Gives the index of the button pressed, counted from 0 in the order they were added, or -1
    // when the result fits none. Results that are not remapped are that index already.
    jassert (numButtons >= 1);

    if (! remapped)
        return raw >= 0 && raw < numButtons ? raw : -1;

    // JUCE's alert window numbers its buttons 1, 2 ... and gives the last one 0, the
    // code that Esc and the window's close button give too.
    if (raw == 0)
        return numButtons - 1;

    // Of three buttons, 1 gives 0, 2 gives 1, the 0 handled above gives 2, and 3 gives -1.
    return raw >= 1 && raw < numButtons ? raw - 1 : -1;
}

int twoWayButton (int result, bool remapped) noexcept
{
    // Whatever is not the first button counts as the second, a result of -1 included, so a
    // question always ends in one of its two answers.
    return pressedButton (result, 2, remapped) == 0 ? 0 : 1;
}

void answerTwoWay (int result, bool remapped, const std::function<void()>& onFirst,
                   const std::function<void()>& onSecond)
{
    const auto& action = twoWayButton (result, remapped) == 0 ? onFirst : onSecond;

    // Either action may be left empty; calling an empty std::function would throw.
    if (action != nullptr)
        action();
}

int threeWayChoice (int button, int fallback) noexcept
{
    // The fallback is passed on unchecked: one outside 0 to 2 means that no action runs.
    return button >= 0 && button <= 2 ? button : fallback;
}

void answerThreeWay (int result, bool remapped, const std::array<std::function<void()>, 3>& actions, int fallback)
{
    // The fallback serves only a result that fits no button. When results are remapped, Esc comes
    // as 0 and so runs the third action, not the fallback.
    const auto choice = threeWayChoice (pressedButton (result, 3, remapped), fallback);

    if (choice >= 0 && choice <= 2 && actions[(size_t) choice] != nullptr)
        actions[(size_t) choice]();
}

void askTwoWay (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                const juce::String& first, const juce::String& second,
                std::function<void()> onFirst, std::function<void()> onSecond)
{
    const auto options = juce::MessageBoxOptions().withIconType (icon).withTitle (title).withMessage (message)
                             .withButton (first).withButton (second);

    // The box is shown and this returns at once. The actions are moved into the callback because
    // they run later, so whatever they refer to must still exist when the user answers.
    juce::NativeMessageBox::showAsync (options, [onFirst = std::move (onFirst), onSecond = std::move (onSecond)] (int result)
    {
        answerTwoWay (result, twoWayResultRemapped, onFirst, onSecond);
    });
}

void askThreeWay (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                  const std::array<juce::String, 3>& buttons, std::array<std::function<void()>, 3> actions,
                  int fallback)
{
    auto options = juce::MessageBoxOptions().withIconType (icon).withTitle (title).withMessage (message);

    for (auto& b : buttons)
        options = options.withButton (b);

    juce::NativeMessageBox::showAsync (options, [actions = std::move (actions), fallback] (int result)
    {
        answerThreeWay (result, twoWayResultRemapped, actions, fallback);
    });
}

//==============================================================================
// Knob

namespace
{
    // Clockwise from straight up, the arc starts at 225 degrees (lower left) and sweeps 270 to end
    // at 135 (lower right), leaving a quarter open at the bottom.
    constexpr float arcStart = 1.25f * juce::MathConstants<float>::pi;
    constexpr float arcSweep = 1.5f * juce::MathConstants<float>::pi;

    juce::Point<float> onCircle (juce::Point<float> centre, float radius, float angle)
    {
        // Angles run clockwise from straight up, as the framework's arcs measure them.
        return { centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle) };
    }

    void strokeArc (juce::Graphics& g, juce::Point<float> centre, float radius, float from, float to)
    {
        juce::Path arc;
        arc.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, from, to, true);
        g.strokePath (arc, juce::PathStrokeType (4.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}

Knob::Knob (juce::String knobName, double minimum, double maximum, double defaultVal, juce::String unit, int digits)
    : name (std::move (knobName)), suffix (std::move (unit)), min (minimum), max (maximum),
      value (defaultVal), defaultValue (defaultVal), decimals (digits)
{
    // paint() brightens the label and arc under the mouse, so entering and leaving must repaint.
    setRepaintsOnMouseActivity (true);
}

Knob::Knob (juce::String knobName, juce::StringArray steps, int)
    : name (std::move (knobName)), choices (std::move (steps))
{
    // Both start at the second choice; the owner sets the real value afterwards.
    min = 0.0;
    // The value is an index into the choices. An empty list gives a maximum of 0, not -1, which
    // keeps the limits in order; a single choice holds the start value at 0.
    max = (double) juce::jmax (0, choices.size() - 1);
    value = defaultValue = juce::jlimit (min, max, 1.0);
    setRepaintsOnMouseActivity (true);
}

// Does not call onChange, so an owner can load a value without hearing it back as a user's edit.
void Knob::setValue (double v)
{
    value = juce::jlimit (min, max, v);
    repaint();
}

juce::String Knob::valueText() const
{
    // The value itself is not snapped to a step while it is dragged; only the text rounds, so 1.4
    // shows choice 1 and 1.6 shows choice 2.
    if (! choices.isEmpty())
        return choices[juce::jlimit (0, choices.size() - 1, juce::roundToInt (value))];

    if (decimals >= 1)
        return juce::String (value, decimals) + suffix;

    // Rounded by hand, since juce::String given 0 decimal places chooses the number of digits
    // itself.
    return juce::String (juce::roundToInt (value)) + suffix;
}

// Every mouse gesture that sets the value ends here, after setting it. onChange is called even
// when the limits left the value as it was.
void Knob::changedByUser()
{
    repaint();

    if (onChange != nullptr)
        onChange();
}

void Knob::mouseDown (const juce::MouseEvent& e)
{
    // A drag is measured from the press, not from the last event, so rounding does not add up and
    // a drag back to the start restores the value.
    dragStartValue = value;
    dragStartY = e.getPosition().y;
}

void Knob::mouseDrag (const juce::MouseEvent& e)
{
    // The full range takes 120 pixels, or 500 with Shift. From 5 on a range of 0 to 10, 24 pixels
    // up gives 5 + 24 * 10 / 120 = 7. The span applies to the whole distance since the press, so
    // pressing Shift midway moves the value at once, here to 5.48.
    const auto span = e.mods.isShiftDown() ? 500.0 : 120.0;
    value = juce::jlimit (min, max, dragStartValue + (double) (dragStartY - e.getPosition().y) * (max - min) / span);
    changedByUser();
}

void Knob::mouseDoubleClick (const juce::MouseEvent&)
{
    value = juce::jlimit (min, max, defaultValue);
    changedByUser();
}

void Knob::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // A deltaY of 0.5 on a range of 100 moves the value by 4.
    value = juce::jlimit (min, max, value + (double) wheel.deltaY * (max - min) * 0.08);
    changedByUser();
}

void Knob::paint (juce::Graphics& g)
{
    const auto& p = pal();
    const auto w = getWidth();
    const auto h = getHeight();
    const auto over = isMouseOver();

    // The label takes the top 13 pixels, the value text the bottom 16 and the dial what is left.
    // Each is cut to the room there is: at a height of 20 the text gets 7 and the dial none.
    const auto labelH = juce::jmin (h, 13);
    label.draw (g, { 0, 0, w, labelH }, name, over ? p.text : p.dim, 9.5f, juce::Justification::centred);

    const auto valueH = juce::jmin (h - labelH, 16);
    const auto dialH = h - labelH - valueH;
    const auto d = (float) juce::jmin (w, dialH);
    const juce::Point<float> centre ((float) w / 2.0f, (float) labelH + (float) dialH / 2.0f);

    // The radius runs along the middle of a stroke 4 wide, so the arc's outer edge is at d / 2 -
    // 1, just inside the dial's square.
    const auto r = juce::jmax (d - 6.0f, 0.0f) / 2.0f;
    g.setColour (p.well);
    strokeArc (g, centre, r, arcStart, arcStart + arcSweep);

    // A knob with a single possible value would divide by zero.
    const auto proportion = max > min ? (float) ((value - min) / (max - min)) : 0.0f;
    const auto end = arcStart + arcSweep * proportion;

    // An arc of no length would still show as a dot, because the stroke has rounded ends.
    if (end > arcStart + 0.001f)
    {
        g.setColour (over ? brighterBy (p.accent, 0.15f) : p.accent);
        strokeArc (g, centre, r, arcStart, end);
    }

    // For a dial of 60 the arc's radius is 27 and the body's 21, which leaves 4 pixels clear
    // between the body and the arc's inner edge.
    const auto bd = juce::jmax (d - 6.0f - 12.0f, 0.0f);
    const auto body = juce::Rectangle<float> (bd, bd).withCentre (centre);
    g.setGradientFill (juce::ColourGradient (brighterBy (p.panelTop, 0.16f), centre.x, body.getY(),
                                             darkerBy (p.outline, 0.25f), centre.x, body.getBottom(), false));
    g.fillEllipse (body);
    g.setColour (p.outline);
    g.drawEllipse (body, 1.0f);

    g.setColour (p.text);
    // The pointer lies along the angle where the lit arc ends, from 32% to 86% of the body's
    // radius.
    g.drawLine (juce::Line<float> (onCircle (centre, 0.32f * bd / 2.0f, end), onCircle (centre, 0.86f * bd / 2.0f, end)), 2.0f);

    g.setFont (monoFont (11.0f, false));
    g.drawText (valueText(), juce::Rectangle<int> (0, h - valueH, w, valueH), juce::Justification::centred, false);
}

//==============================================================================
// Module

Module::Module (juce::String moduleTitle, bool isOn)
    : title (std::move (moduleTitle)), on (isOn)
{
}

// Keeps a plain pointer and takes no ownership: the knob must live as long as the module lays it
// out and dims it. It gets its bounds at the next resized(), not here.
void Module::add (Knob* knob)
{
    jassert (knob != nullptr);
    knobs.push_back (knob);
    addAndMakeVisible (knob);
    knob->setAlpha (on ? 1.0f : 0.4f);
}

// The knobs of a module that is off are only faded; they still take the mouse and can be set.
void Module::dimKnobs()
{
    for (auto* k : knobs)
        k->setAlpha (on ? 1.0f : 0.4f);
}

// Does not call onToggle; only a click on the header does.
void Module::setOn (bool shouldBeOn)
{
    on = shouldBeOn;
    dimKnobs();
    repaint();
}

void Module::mouseDown (const juce::MouseEvent& e)
{
    // Clicks on the empty space below the header come here too, and must not switch the module.
    if (e.getPosition().y > headerHeight)
        return;

    on = ! on;
    dimKnobs();
    repaint();

    if (onToggle != nullptr)
        onToggle();
}

void Module::paint (juce::Graphics& g)
{
    const auto& p = pal();
    const auto w = getWidth();
    const auto h = getHeight();
    // The half-pixel inset lets an outline 1 wide fall on whole pixels instead of blurring over
    // two.
    const juce::Rectangle<float> r (0.5f, 0.5f, (float) juce::jmax (w - 1, 0), (float) juce::jmax (h - 1, 0));

    g.setGradientFill (juce::ColourGradient (p.panelTop, 0.0f, r.getY(), p.panelBottom, 0.0f, r.getBottom(), false));
    g.fillRoundedRectangle (r, 9.0f);
    g.setColour (on ? p.accentDark : p.outline);
    g.drawRoundedRectangle (r, 9.0f, 1.0f);

    const auto hh = juce::jlimit (0, 26, h);
    const auto cy = (float) (hh / 2);

    g.setColour (on ? p.accent : p.faint);
    g.fillEllipse (7.0f, cy - 4.0f, 8.0f, 8.0f);

    if (on)
    {
        // The glow spans 4 to 18 across and the light 7 to 15, so both are centred on 11.
        g.setColour (atAlpha (p.accent, 0x40));
        g.fillEllipse (4.0f, cy - 7.0f, 14.0f, 14.0f);
    }

    const auto b = juce::jmax (w - 14, 0);
    // Room for the light, given up when the module is narrow. At a width of 100 the title starts
    // at 20 and is 73 wide, ending 7 short of the edge.
    const auto f = juce::jmin (b, 13);
    label.draw (g, { 7 + f, 0, b - f, hh }, title, on ? p.text : p.dim, 10.0f, juce::Justification::centredLeft);
}

void Module::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto areaW = juce::jmax (w - 12, 0);
    // Knobs start 30 down and end 4 above the bottom: a height of 100 leaves 66. At 34 or less
    // they get no height.
    const auto areaH = h - 26 > 8 ? h - 34 : 0;

    // Besides having nothing to place, an empty module would divide by zero below.
    if (knobs.empty())
        return;

    // Whole pixels, with any remainder left free at the right: a width of 112 gives an area of
    // 100, and three knobs get columns of 33, each knob 29 wide inside its column.
    const auto columnW = areaW / (int) knobs.size();
    auto x = 6;
    auto remaining = areaW;

    for (auto* k : knobs)
    {
        const auto thisW = juce::jmin (columnW, juce::jmax (remaining, 0));
        k->setBounds (x + 2, 30, juce::jmax (thisW - 4, 0), areaH);
        x += columnW;
        remaining -= columnW;
    }
}

//==============================================================================
// Segmented

Segmented::Segmented (juce::String chooserTitle, juce::StringArray chooserOptions, int initiallySelected, bool)
    : title (std::move (chooserTitle)), options (std::move (chooserOptions)), selected (initiallySelected)
{
    setRepaintsOnMouseActivity (true);
}

void Segmented::mouseDown (const juce::MouseEvent& e)
{
    const auto count = options.size();
    const auto sw = getWidth() / juce::jmax (count, 1);
    // Must split the width as paint() does. With three options over 100 pixels each is 33 wide; a
    // click at 99 gives 3, which is limited to 2, the last segment, which paint() stretches over
    // the spare pixel. The inner limits guard against no options and against a width smaller than
    // their count.
    const auto index = juce::jlimit (0, juce::jmax (count - 1, 0), e.getPosition().x / juce::jmax (sw, 1));

    // onChange is for a change of choice only, so a click on the selected one is silent.
    if (index == selected)
        return;

    selected = index;
    repaint();

    if (onChange != nullptr)
        onChange();
}

void Segmented::paint (juce::Graphics& g)
{
    const auto& p = pal();
    const auto w = getWidth();
    const auto h = getHeight();
    const auto count = options.size();

    const auto th = juce::jmin (h, 14);
    label.draw (g, { 0, 0, w, th }, title, p.dim, 10.0f, juce::Justification::centredLeft);

    const auto top = (float) th;
    const auto bh = (float) (h - th);
    const juce::Rectangle<float> box (0.5f, top + 0.5f, (float) juce::jmax (w - 1, 0), juce::jmax (bh - 1.0f, 0.0f));

    g.setColour (p.well);
    g.fillRoundedRectangle (box, 8.0f);

    const auto sw = juce::jmax (w / juce::jmax (count, 1), 1);

    for (int i = 0; i < count; ++i)
    {
        const auto x = i * sw;
        const auto segmentW = i == count - 1 ? juce::jmax (w - x, 0) : sw;
        const auto isSelected = i == selected;

        if (isSelected)
        {
            const juce::Rectangle<float> pill ((float) x + 2.0f, top + 2.0f, (float) juce::jmax (sw - 4, 0),
                                               juce::jmax (bh - 4.0f, 0.0f));
            g.setGradientFill (juce::ColourGradient (brighterBy (p.accent, 0.12f), 0.0f, pill.getY(),
                                                     darkerBy (p.accent, 0.12f), 0.0f, pill.getBottom(), false));
            g.fillRoundedRectangle (pill, 6.0f);
        }

        g.setColour (isSelected ? p.page : p.dim);
        g.setFont (uiFont (12.0f, isSelected));
        g.drawText (options[i], juce::Rectangle<float> ((float) x, top, (float) segmentW, bh),
                    juce::Justification::centred, false);
    }

    // Drawn last, so that the selected segment does not cover the outline.
    g.setColour (p.outline);
    g.drawRoundedRectangle (box, 8.0f, 1.0f);
}

//==============================================================================
// Gear and help buttons

namespace
{
    juce::Colour iconColour (const juce::Button& b, bool highlighted)
    {
        // Being disabled comes before the mouse: a disabled icon does not light up.
        if (! b.isEnabled())
            return pal().faint;

        return highlighted ? pal().text : pal().dim;
    }

    void drawLookBackground (juce::TextButton& b, juce::Graphics& g, bool highlighted, bool down)
    {
        // The current look draws the background, so these buttons match the text buttons around
        // them; their own text is empty and the icon goes on top.
        b.getLookAndFeel().drawButtonBackground (g, b, b.findColour (juce::TextButton::buttonColourId), highlighted, down);
    }
}

GearButton::GearButton()
    : juce::TextButton (juce::String())
{
    setWantsKeyboardFocus (false);
}

void GearButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    drawLookBackground (*this, g, highlighted, down);
    g.setColour (iconColour (*this, highlighted));

    const juce::Point<float> c ((float) (getWidth() / 2), (float) (getHeight() / 2) + (down ? 0.5f : 0.0f));

    for (int i = 0; i < 8; ++i)
    {
        juce::Path tooth;
        tooth.addRoundedRectangle (-1.7f, -8.4f, 3.4f, 4.2f, 1.2f);
        // The tooth is built around the origin, pointing up, so it has to be turned first and then
        // moved to the centre. Its inner end at 4.2 reaches under the ring, whose stroke covers
        // 4.4 to 6.4, so no gap shows.
        g.fillPath (tooth, juce::AffineTransform::rotation (juce::degreesToRadians (45.0f * (float) i)).translated (c));
    }

    g.drawEllipse (c.x - 5.4f, c.y - 5.4f, 10.8f, 10.8f, 2.0f);
    g.drawEllipse (c.x - 2.0f, c.y - 2.0f, 4.0f, 4.0f, 1.4f);
}

HelpButton::HelpButton()
    : juce::TextButton (juce::String())
{
    setWantsKeyboardFocus (false);
}

HelpButton::~HelpButton()
{
    stopTimer();
}

void HelpButton::startPulse()
{
    // A count of 0 or more means the pulse has begun; another call does not start it over.
    if (pulseCount >= 0)
        return;

    pulseCount = 0;
    startTimer (33);
}

void HelpButton::finishPulse()
{
    // Leaves the timer alone, so callers stop it first; a further tick would count on from here.
    pulseCount = finishedCount;
    pulseLevel = 0.0f;
    repaint();
}

void HelpButton::timerCallback()
{
    const auto previous = pulseCount;
    const auto n = previous + 1;
    pulseCount = n;

    if (previous < 131)
    {
        // One swell is half a sine wave over 44 ticks, about 1.5 seconds: 0 at the start, 1 at
        // tick 22, 0 again at 44. The 132nd tick ends the pulse after three swells.
        pulseLevel = std::sin ((float) (n % 44) / 44.0f * juce::MathConstants<float>::pi);
        repaint();
        return;
    }

    stopTimer();
    finishPulse();
}

void HelpButton::clicked()
{
    stopTimer();

    // A click before any pulse leaves the count at -1, so that startPulse() can still run later. A
    // click during the pulse ends it at once.
    if (pulseCount == -1 && pulseLevel == 0.0f)
        return;

    finishPulse();
}

void HelpButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto& p = pal();
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto pulsing = pulseLevel > 0.001f;

    drawLookBackground (*this, g, highlighted, down);

    if (pulsing)
    {
        g.setColour (p.accent.withAlpha (juce::jlimit (0.0f, 1.0f, 0.22f * pulseLevel)));
        g.fillRoundedRectangle (1.0f, 1.0f, juce::jmax (w - 2.0f, 0.0f), juce::jmax (h - 2.0f, 0.0f), 7.0f);
        g.setColour (p.accent.withAlpha (juce::jlimit (0.0f, 1.0f, 0.75f * pulseLevel)));
        g.drawRoundedRectangle (1.5f, 1.5f, juce::jmax (w - 3.0f, 0.0f), juce::jmax (h - 3.0f, 0.0f), 7.0f, 1.4f);
    }

    // The order decides: disabled, then under the mouse, then pulsing. Under the mouse the icon
    // keeps the plain text colour while the glow behind it goes on.
    if (! isEnabled())
        g.setColour (p.faint);
    else if (highlighted)
        g.setColour (p.text);
    else if (pulsing)
        g.setColour (p.dim.interpolatedWith (p.accent, pulseLevel));
    else
        g.setColour (p.dim);

    // The lens sits 1.5 up and left of the middle to make room for the handle: together they reach
    // from -8.5 to about +8.4 around it, so the icon looks centred.
    const juce::Point<float> c ((float) (getWidth() / 2) - 1.5f, (float) (getHeight() / 2) - 1.5f + (down ? 0.5f : 0.0f));

    g.drawEllipse (c.x - 7.0f, c.y - 7.0f, 14.0f, 14.0f, 1.7f);
    // 4.9 across and down is about 6.9 from the centre, so the handle starts on the ring of radius
    // 7.
    g.drawLine (c.x + 4.9f, c.y + 4.9f, c.x + 9.9f, c.y + 9.9f, 1.9f);
    // This dot and the bar below it form a small "i" inside the lens.
    g.fillEllipse (c.x - 0.9f, c.y - 4.2f, 1.9f, 1.9f);
    g.fillRoundedRectangle (c.x - 0.9f, c.y - 1.4f, 1.9f, 5.0f, 0.9f);
}

} // namespace lk
