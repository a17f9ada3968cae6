#include "Splash.h"

#include "ScreenScroll.h"
#include "Theme.h"

namespace lk
{

Splash::Splash()
{
    setSize (520, 240);
    setOpaque (false);
    setAlwaysOnTop (true);
    startTimer (16);
}

Splash* Splash::showOnDesktop (const juce::Displays::Display* display)
{
    auto* splash = new Splash();

    // Without a compositor a see-through window shows black wherever it is clear: there
    // the splash is opaque, and paint fills its corners too.
    splash->setOpaque (! juce::Desktop::canUseSemiTransparentWindows());
    splash->addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses);

    if (display != nullptr)
        splash->setCentrePosition (display->userArea.getCentre());

    splash->setVisible (true);
    splash->toFront (false);

    // The start-up keeps the message loop from turning for a while yet, and a window
    // that has not painted shows black: its first frame goes to the screen now.
    screenscroll::flushWindow (*splash);
    return splash;
}

void Splash::mouseDown (const juce::MouseEvent&)
{
    fadingOut = true;
}

void Splash::timerCallback()
{
    // The clock counts ticks, not wall-clock time, so a busy start shows every frame.
    elapsed += tickSeconds;

    if (! fadingOut)
    {
        if (elapsed < minimumSeconds || held)
        {
            repaint();
            return;
        }

        fadingOut = true;
    }

    fade += 1.0f / (float) fadeTicks;

    // The float sum of 18 eighteenths lands a hair under 1.
    if (fade >= 1.0f - 1.0e-5f)
    {
        stopTimer();
        delete this;
        return;
    }

    repaint();
}

void Splash::paint (juce::Graphics& g)
{
    const auto& p = pal();
    const auto W = (float) getWidth();
    const auto H = (float) getHeight();
    const auto a = 1.0f - juce::jlimit (0.0f, 1.0f, fade);
    const auto t = (float) elapsed;

    // An opaque splash (a desktop that cannot show see-through corners) is square, every
    // pixel its own.
    const auto corner = isOpaque() ? 0.0f : 18.0f;

    g.setGradientFill (juce::ColourGradient (brighterBy (p.panelTop, 0.03f), W / 2.0f, 1.0f, p.window, W / 2.0f, H - 1.0f, false));

    if (isOpaque())
        g.fillAll();
    else
        g.fillRoundedRectangle (1.0f, 1.0f, juce::jmax (W - 2.0f, 0.0f), juce::jmax (H - 2.0f, 0.0f), corner);

    g.setColour (alphaTimes (brighterBy (p.outline, 0.12f), a));
    g.drawRoundedRectangle (1.5f, 1.5f, juce::jmax (W - 3.0f, 0.0f), juce::jmax (H - 3.0f, 0.0f), corner, 1.0f);

    // The mark grows in over 0.55 s, slowing as it arrives; the text fades in after it.
    const auto x = juce::jlimit (0.0f, 1.0f, t / 0.55f);
    const auto m = 1.0f - (1.0f - x) * (1.0f - x) * (1.0f - x);
    const auto y = juce::jlimit (0.0f, 1.0f, (t - 0.3025f) / 0.45f);
    const auto q = 1.0f - (1.0f - y) * (1.0f - y);

    const auto L = lockupWidth (46.0f, 0.0f);

    {
        juce::Graphics::ScopedSaveState state (g);
        g.setOpacity (a);
        drawLockup (g, { W / 2.0f - L / 2.0f - 15.4f, H / 2.0f - 34.0f, L + 70.0f, 74.0f }, 46.0f, m, a * q, 70.0f);
    }

    const auto lineH = juce::jmin (H, 24.0f);
    g.setColour (alphaTimes (p.faint, a * q * 0.8f));
    g.setFont (uiFont (10.0f, false));
    g.drawText ("version " + juce::String (JUCE_APPLICATION_VERSION_STRING),
                juce::Rectangle<float> (28.0f, H - lineH, juce::jmax (W - 56.0f, 0.0f), lineH),
                juce::Justification::centred, false);
}

//==============================================================================
juce::Image splashSheet()
{
    static constexpr double times[] = { 0.08, 0.25, 0.45, 0.75, 1.1, 1.4 };

    juce::Image sheet (juce::Image::ARGB, 1624, 528, true);
    juce::Graphics g (sheet);
    g.fillAll (juce::Colour (0xff121316));

    for (int i = 0; i < 6; ++i)
    {
        const auto x = 16 + 536 * (i % 3);
        const auto y = 16 + 256 * (i / 3);

        juce::Image frame (juce::Image::ARGB, 520, 240, true);

        {
            Splash splash;
            splash.stopTimer();
            splash.elapsed = times[i];
            juce::Graphics fg (frame);
            splash.paintEntireComponent (fg, false);
        }

        g.drawImageAt (frame, x, y);
        g.setColour (pal().dim);
        g.setFont (uiFont (12.0f, false));
        g.drawText (juce::String (times[i], 2) + " s", juce::Rectangle<int> (x, y + 222, 520, 16),
                    juce::Justification::centred, false);
    }

    return sheet;
}

} // namespace lk
