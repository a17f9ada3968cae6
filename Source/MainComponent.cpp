/*
 * Runs the main window: it lays out and paints the lanes, transport, header and footer, and turns
 * clicks, keys, menu choices and dropped files into edits on the session. Long work goes to one
 * pool; jobName marks the window busy, and a completion posted to the message thread clears it and
 * touches the window through a weak reference. A 50 ms timer folds edits into history, watches
 * device and disk, autosaves and repaints what changed. The constructor needs the working folder
 * and preferences before the audio device; the destructor stops the jobs before it decides what
 * becomes of the folder.
 */
#include "MainComponent.h"

#include "About.h"
#include "AudioFormats.h"
#include "ChannelFold.h"
#include "ChapterReaders.h"
#include "Fades.h"
#include "FileIdentity.h"
#include "FileWriting.h"
#include "FolderListing.h"
#include "JsonText.h"
#include "KeymapPanel.h"
#include "Manual.h"
#include "Menus.h"
#include "Mixdown.h"
#include "ProjectFiles.h"
#include "ProjectLock.h"
#include "RoomTone.h"
#include "SettingsPane.h"
#include "TakeFormat.h"
#include "TakeReading.h"
#include "TrackPanels.h"
#include "Theme.h"
#include "XmlText.h"

#if __has_include("DevicePanel.h")
 #include "DevicePanel.h"
 // Defined as 1 here and as 0 in the other branch, so it is tested with #if by value; an #ifdef
 // would be true either way. showDeviceSettings uses it to choose between the real device panel
 // and a plain label naming the input.
 #define LK_HAS_DEVICE_PANEL 1
#else
 #define LK_HAS_DEVICE_PANEL 0
#endif

#include <algorithm>
#include <cmath>

namespace lk
{

//==============================================================================
// class MeterStrip: the level meter, 120 px wide at the right of the lanes

const int MeterStrip::width = 120;

// The strip keeps plain pointers to the recorder and the session and reads them on every tick and
// paint, so both must outlive it. Nothing is pushed to the strip: it polls about thirty times a
// second and compares what it finds with what it last showed.
MeterStrip::MeterStrip (Recorder& r, Session& s)
    : recorder (&r), session (&s)
{
    startTimer (33);
}

MeterStrip::~MeterStrip()
{
    // The timer is stopped before the members go, so no tick can read the recorder through a
    // half-destroyed strip.
    stopTimer();
}

// A click anywhere on the strip clears the held peaks; the next tick sees the hold lines changed
// and repaints the columns, so no repaint is asked for here.
void MeterStrip::mouseDown (const juce::MouseEvent&)
{
    recorder->resetPeakHold();
}

// Works out the face the strip should have now and repaints the parts that differ from the one
// shown. The caption, its warning colour and the MIX OVER badge lie outside the columns, so a
// change in one of them repaints the whole strip; a level that moved repaints its own column.
void MeterStrip::timerCallback()
{
    const auto now = faceNow();

    if (now.playing != shown.playing || now.builtIn != shown.builtIn || now.over != shown.over)
    {
        repaint();
    }
    else
    {
        for (int channel = 0; channel < 2; ++channel)
            if (now.bar[channel] != shown.bar[channel] || now.hold[channel] != shown.hold[channel]
                || now.hot[channel] != shown.hot[channel])
                repaint (columnArea (channel));
    }

    // Stored on every tick, changed or not, so the next comparison is against what the pending
    // repaint will draw. Leaving it out would repaint the same columns on every tick.
    shown = now;
}

// Reduces the live values to what can be seen: bar and hold heights in whole pixels and a few
// flags. Level changes smaller than a pixel therefore compare as equal and cause no repaint. The
// sums must match those in paint and paintColumn, or the strip would change without being redrawn.
MeterStrip::Face MeterStrip::faceNow() const
{
    Face face;
    const auto transport = recorder->state.load();
    face.playing = transport == Playing || transport == Paused;
    // The built-in input is flagged while the caption reads Input. During playback or pause the
    // flag is false, as the caption then reads Play and keeps its plain colour.
    face.builtIn = ! face.playing && looksBuiltIn (recorder->inputDeviceName());
    face.over = session->mixPeak.load() > 1.0f;

    const auto h = scaleFor (getHeight()).height;

    for (int channel = 0; channel < 2; ++channel)
    {
        const auto n = (int) (fractionOf (recorder->meterLevel[channel].load()) * (float) h);
        // A bar under 2 px counts as none, as paintColumn draws nothing for it. With a scale of
        // 328 px, a level of 0.1 is -20 dB, a fraction of 0.8 and a bar of 262 px.
        face.bar[channel] = n >= 2 ? juce::jmin (n, h) : 0;

        const auto hold = recorder->peakHold[channel].load();
        const auto f = fractionOf (hold);
        // -1 stands for no hold line, which keeps silence apart from a hold at the foot of the
        // scale, whose height is 0.
        face.hold[channel] = f > 0.0f ? (int) (f * (float) h) : -1;
        // The hold line turns to the warning colour above -1 dB: a peak of 0.90 is about -0.9 dB
        // and is hot, one of 0.89 is about -1.01 dB and is not.
        face.hot[channel] = f > 0.0f && juce::jmax (-100.0f, 20.0f * std::log10 (hold)) > -1.0f;
    }

    return face;
}

// Finds a column by laying the columns out from the left and stopping at the one asked for. The
// scale's labels and ticks take 30 px and the columns 38, together the 68 px that are centred. In
// a 120 px strip channel 0 starts at 26 + 30 = 56 and channel 1 at 56 + 16 + 6 = 78, each 16 px
// wide.
juce::Rectangle<int> MeterStrip::columnArea (int channel) const
{
    const auto scale = scaleFor (getHeight());
    auto x = (juce::jmax (getWidth(), 0) - 68) / 2 + 30;
    auto share = 38;
    auto w = 0;

    for (int c = 0; c <= channel; ++c)
    {
        if (c > 0)
        {
            // Gap and width are both taken out of the remaining share, so the columns together
            // never exceed 38 px: 16, a gap of 6, then 16 use it up exactly.
            const auto gap = juce::jmin (share, 6);
            share -= gap;
            x += w + gap;
        }

        w = juce::jmin (share, 16);
        share -= w;
    }

    // The hold line is 2 px and may sit at the scale's foot.
    return { x, scale.top, w, scale.height + 2 };
}

// Splits the height between the caption, the badge, a gap and the scale, giving each what is left,
// so a low strip loses the scale first. At 400 px: 368 remain after the two 16 px margins, then
// 16, 14 and 6 go, leaving 332; the scale is 328 px high and starts at 54. paint repeats the first
// steps for its caption and badge rows, so the two must be changed together.
MeterStrip::Scale MeterStrip::scaleFor (int height) noexcept
{
    auto rest = juce::jmax (height - 32, 0);
    const auto caption = juce::jmin (rest, 16);
    rest -= caption;
    const auto badge = juce::jmin (rest, 14);
    rest -= badge;
    const auto gap = juce::jmin (rest, 6);
    rest -= gap;

    Scale s;
    // Four pixels are kept off the scale, two above it and two below. The jmax makes the result 0,
    // never negative, when fewer than four are left.
    s.height = juce::jmax (rest, 4) - 4;
    s.top = 16 + caption + badge + gap + 2;
    return s;
}

// Maps a linear level to its place on a scale from -100 dB to 0 dB: 1.0 gives 1.0, 0.1 is -20 dB
// and gives 0.8, 0.001 is -60 dB and gives 0.4. Levels above 1.0 stay at the top.
float MeterStrip::fractionOf (float linear) noexcept
{
    // Written as a negated comparison so that NaN is caught together with zero and negative
    // values; a plain "linear <= 0" would let NaN through to the logarithm and the cast to pixels.
    if (! (linear > 0.0f))
        return 0.0f;

    const auto db = 20.0f * std::log10 (linear);

    if (! (db > -100.0f))
        return 0.0f;

    return juce::jlimit (0.0f, 1.0f, (db + 100.0f) / 100.0f);
}

void MeterStrip::paint (juce::Graphics& g)
{
    const auto& p = pal();
    const auto W = juce::jmax (getWidth(), 0);
    const auto H = getHeight();

    // The parts that do not move with the level (ground, scale, wells) are drawn through the
    // background layer by paintStatic; the caption, the badge and the bars are drawn over it here.
    background.draw (g, getWidth(), H, [this] (juce::Graphics& layer) { paintStatic (layer); });

    const auto scale = scaleFor (H);
    const auto workTop = 16;
    auto rest = juce::jmax (H - 32, 0);
    const auto captionRow = juce::jmin (rest, 16);
    rest -= captionRow;
    const auto badgeRow = juce::jmin (rest, 14);

    const auto transport = recorder->state.load();
    const auto playing = transport == Playing || transport == Paused;
    const auto caption = playing ? juce::String ("Play") : juce::String ("Input");
    const auto captionColour = (! playing && looksBuiltIn (recorder->inputDeviceName())) ? p.bad : p.dim;
    drawLabel (g, { 0, workTop, W, captionRow }, caption, captionColour, 11.0f, juce::Justification::centred);

    if (session->mixPeak.load() > 1.0f)
    {
        // The badge is 54 by 12 px, centred in the row scaleFor sets aside for it. The row is
        // reserved whether or not the mix is over, so the scale does not jump when the badge
        // appears.
        const auto badge = juce::Rectangle<int> (0, workTop + captionRow, W, badgeRow)
                               .withSizeKeepingCentre (54, 12).toFloat();
        g.setColour (p.bad.withAlpha ((juce::uint8) 0x38));
        g.fillRoundedRectangle (badge, 6.0f);
        drawLabel (g, badge.toNearestInt(), "MIX OVER", p.bad, 9.0f, juce::Justification::centred);
    }

    for (int channel = 0; channel < 2; ++channel)
    {
        const auto column = columnArea (channel);
        paintColumn (g, column.getX(), column.getWidth(), scale, channel);
    }
}

// Holds what depends on size and palette alone. Anything that follows the recorder or the session
// belongs in paint, since this is drawn into the background layer and not with each level change.
void MeterStrip::paintStatic (juce::Graphics& g) const
{
    const auto& p = pal();
    const auto H = getHeight();

    g.fillAll (p.shade);
    g.setColour (p.outline);
    g.fillRect (0, 0, 1, H);

    const auto scale = scaleFor (H);
    paintScale (g, scale);

    for (int channel = 0; channel < 2; ++channel)
        paintWell (g, columnArea (channel), scale);
}

void MeterStrip::paintScale (juce::Graphics& g, const Scale& scale) const
{
    const auto& p = pal();
    const auto x0 = (juce::jmax (getWidth(), 0) - 68) / 2;
    const auto h = scale.height;
    const auto b = scale.bottom();
    // Labels are 12 px high, so they stand every 10 dB when that gives at least 13 px each, from a
    // scale of 130 px up, and every 20 dB below that.
    const auto step = h / 10 >= 13 ? 10 : 20;

    for (int db = 0; db >= -100; db -= step)
    {
        // The same mapping as fractionOf, written in decibels, so a mark lines up with a bar of
        // that level. On a scale of 328 px the -20 mark sits 262 px above the foot.
        const auto y = b - (int) ((float) (db + 100) / 100.0f * (float) h);
        g.setColour (p.faint);
        g.fillRect (x0 + 27, y, 3, 1);
        g.setColour (p.dim);
        g.setFont (monoFont (9.5f, false));
        g.drawText (juce::String (db), x0, y - 6, 24, 12, juce::Justification::centredRight, false);
    }
}

void MeterStrip::paintWell (juce::Graphics& g, juce::Rectangle<int> column, const Scale& scale) const
{
    const auto& p = pal();
    const auto x = column.getX(), w = column.getWidth();
    const auto t = scale.top, h = scale.height;

    g.setColour (p.well);
    g.fillRoundedRectangle ((float) x, (float) t, (float) w, (float) h, 4.0f);
    g.setColour (p.outline);
    // The outline is moved in by half a pixel and made one pixel smaller, so its 1 px stroke falls
    // on whole pixels inside the well. The jmax calls keep a collapsed strip from producing a
    // negative size.
    g.drawRoundedRectangle ((float) x + 0.5f, (float) t + 0.5f, (float) juce::jmax (w - 1, 0),
                            (float) juce::jmax (h - 1, 0), 4.0f, 1.0f);
}

// Draws one channel's moving parts in order: the bar, the marks at -20 and -6 dB over it, and the
// hold line on top, so neither the marks nor the hold are hidden by a high bar.
void MeterStrip::paintColumn (juce::Graphics& g, int x, int w, const Scale& scale, int channel) const
{
    const auto& p = pal();
    const auto h = scale.height, b = scale.bottom();

    const auto n = (int) (fractionOf (recorder->meterLevel[channel].load()) * (float) h);

    if (n >= 2)
    {
        const auto m = juce::jmin (n, h);
        // The bar is inset by 2 px on each side of the well. The gradient runs from the foot to
        // the current top of the bar, so the colours stretch with the level instead of standing at
        // fixed decibels. A bar of 2 to 4 px has no height left after the inset and draws nothing.
        g.setGradientFill (juce::ColourGradient (p.good, 0.0f, (float) (b - 2), p.warn, 0.0f, (float) (b + 2 - m), false));
        g.fillRect (x + 2, b + 2 - m, juce::jmax (w - 4, 0), juce::jmax (m - 4, 0));
    }

    for (const auto mark : { -20.0f, -6.0f })
    {
        g.setColour (mark < -10.0f ? p.faint : p.warn.withAlpha ((juce::uint8) 0x80));
        g.fillRect (x + 1, b - (int) ((mark + 100.0f) / 100.0f * (float) h), w - 2, 1);
    }

    const auto hold = recorder->peakHold[channel].load();
    const auto f = fractionOf (hold);

    if (f > 0.0f)
    {
        const auto holdDb = juce::jmax (-100.0f, 20.0f * std::log10 (hold));
        g.setColour (holdDb > -1.0f ? p.bad : p.text);
        g.fillRect (x + 2, b - (int) (f * (float) h), w - 4, 2);
    }
}

//==============================================================================
// class PlayPauseButton: the round transport buttons

PlayPauseButton::PlayPauseButton (const juce::String& name, int kindOfButton)
    : juce::Button (name), kind (kindOfButton)
{
}

// Defaulted here, in the source file; the button owns nothing that needs an order of its own at
// the end.
PlayPauseButton::~PlayPauseButton() = default;

// A middle click goes to its own callback and is kept from the base class, which would otherwise
// treat it as a press and fire onClick on release. Without a callback it falls through as an
// ordinary press.
void PlayPauseButton::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isMiddleButtonDown() && onMiddleClick != nullptr)
    {
        onMiddleClick();
        return;
    }

    juce::Button::mouseDown (e);
}

// Turns the wheel into a speed step. A notched wheel counts one tenth a notch whatever delta it
// reports; a smooth one (a trackpad) is scaled by its own movement. Movements of 0.0001 or less,
// sideways scrolling among them, are dropped.
void PlayPauseButton::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    const auto d = wheel.deltaY;

    if (onWheel == nullptr || std::abs (d) <= 0.0001f)
        return;

    onWheel (wheel.isSmooth ? d * 0.6f : (d > 0.0f ? 0.1f : -0.1f));
}

// Draws both transport buttons: kind 1 is the round record button with a dot or a stop square, any
// other kind is the rounded play button with a triangle or two bars. The symbol is asked for
// through isRecording and isPlaying at each paint, so whoever changes the state must also cause a
// repaint.
void PlayPauseButton::paintButton (juce::Graphics& g, bool isMouseOver, bool isButtonDown)
{
    const auto& p = pal();
    const auto shape = juce::Rectangle<float> (0.5f, 0.5f, (float) getWidth() - 1.0f, (float) getHeight() - 1.0f);
    // The centre of the half-pixel inset shape: for a width of 56 it is 55 / 2 + 0.5 = 28.
    const auto cx = ((float) getWidth() - 1.0f) / 2.0f + 0.5f;
    const auto cy = ((float) getHeight() - 1.0f) / 2.0f + 0.5f;

    auto fill = p.panelTop;

    if (isButtonDown)
        fill = p.outline;
    else if (isMouseOver)
        fill = juce::Colour::fromRGBA ((juce::uint8) (255.0f - (255.0f - fill.getRed()) / 1.12f),
                                       (juce::uint8) (255.0f - (255.0f - fill.getGreen()) / 1.12f),
                                       (juce::uint8) (255.0f - (255.0f - fill.getBlue()) / 1.12f),
                                       fill.getAlpha());

    g.setColour (fill);

    if (kind == 1)
        g.fillEllipse (shape);
    else
        g.fillRoundedRectangle (shape, 10.0f);

    g.setColour (p.accentDark);

    if (kind == 1)
        g.drawEllipse (shape, 1.0f);
    else
        g.drawRoundedRectangle (shape, 10.0f, 1.0f);

    if (kind == 1)
    {
        const auto enabled = isEnabled();
        g.setColour (enabled ? p.bad : p.faint);

        if (isRecording != nullptr && isRecording())
        {
            // The record symbols shrink as well as grey out when the button is disabled, so the
            // state can be told without colour.
            const auto side = enabled ? 16.0f : 13.0f;
            g.fillRoundedRectangle (cx - side / 2.0f, cy - side / 2.0f, side, side, 2.5f);
        }
        else
        {
            const auto r = enabled ? 9.0f : 7.0f;
            g.fillEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);
        }

        return;
    }

    g.setColour (p.accent);

    if (isPlaying != nullptr && isPlaying())
    {
        g.fillRoundedRectangle (cx - 6.5f, cy - 7.5f, 4.5f, 15.0f, 1.5f);
        g.fillRoundedRectangle (cx + 2.0f, cy - 7.5f, 4.5f, 15.0f, 1.5f);
    }
    else
    {
        juce::Path triangle;
        triangle.addTriangle (cx - 5.0f, cy - 8.0f, cx - 5.0f, cy + 8.0f, cx + 8.0f, cy);
        g.fillPath (triangle);
    }
}

//==============================================================================
// Construction and teardown

MainComponent::MainComponent()
{
    // The window itself takes the keys, for keyPressed; the buttons and lanes are told not to want
    // focus, so a click on one does not take the shortcuts away.
    setWantsKeyboardFocus (true);

    // The viewport shows the holder without owning it (the false), as the holder is a member here.
    // It scrolls vertically and never sideways: moving along the recording is done by the
    // timeline.
    lanesViewport.setViewedComponent (&laneHolder, false);
    lanesViewport.setScrollBarsShown (true, false);
    lanesViewport.setWantsKeyboardFocus (false);
    addAndMakeVisible (lanesViewport);

    // Comes before the meter strip is made: rebuildLanes lays the window out only once meterStrip
    // exists, and resized uses controls that are created further down.
    rebuildLanes();

    preRollKnob = std::make_unique<Knob> ("Pre-roll", 1.0, 8.0, 3.0, " s", 0);
    preRollKnob->setTooltip ("How much is played back before a roll-in");
    preRollKnob->onChange = [this] { recorder.preRollSeconds = (int) std::lround (preRollKnob->value); };
    addAndMakeVisible (*preRollKnob);

    meterStrip = std::make_unique<MeterStrip> (recorder, session);
    addAndMakeVisible (*meterStrip);

    addTrackButton.setTooltip ("Add another track, up to four");

    for (auto* b : { &addTrackButton, &immersionButton, &mixDownButton })
    {
        b->setWantsKeyboardFocus (false);
        addAndMakeVisible (*b);
    }

    addTrackButton.onClick = [this] { addTrack(); };
    immersionButton.onClick = [this] { showImmersion(); };
    mixDownButton.onClick = [this] { showMixdown(); };

    // The recorder reports through these callbacks, which use this window directly. Each ends in
    // an alert or starts a check on the pool; none answers the recorder.
    recorder.onTake = [this] (juce::File take) { checkTakeIntegrity (take); };
    // The buttons are refreshed before the alert goes up, as a start that failed may have left
    // them showing a take. startTake sends its own refusal through this same callback, so both
    // look alike.
    recorder.onError = [this] (const juce::String& sentence)
    {
        refreshButtons();
        repaint();
        showAlert (juce::MessageBoxIconType::WarningIcon, "Not recording", sentence);
    };
    recorder.onShortTake = [this] (juce::int64 saved, juce::int64 lost, double rate) { reportShortTake (saved, lost, rate); };
    recorder.onDropouts = [this] (juce::int64 lost, double rate, juce::int64 first, juce::int32 count)
    {
        reportDropouts (lost, rate, first, count);
    };

    lk::registerReadableFormats (formats);

    playButton = std::make_unique<PlayPauseButton> ("Transport", 0);
    playButton->setWantsKeyboardFocus (false);
    playButton->isPlaying = [this] { return recorder.state.load() == Playing; };
    playButton->onClick = [this] { playClicked(); };
    playButton->onWheel = [this] (float step)
    {
        const auto now = recorder.speed.load();
        // The speed is held in whole tenths between 1.0 and 3.0. A notch up from 1.2 gives
        // lround(13.0) = 13, stored as 1.3. Rounding on each step keeps errors from adding up, so
        // scrolling back down lands on exactly 1.0.
        const auto tenths = juce::jlimit (10L, 30L, std::lround ((now + (double) step) * 10.0));
        recorder.speed.store ((double) tenths / 10.0);
        refreshTooltips();
        repaint();
    };
    playButton->onMiddleClick = [this]
    {
        recorder.speed.store (1.0);
        refreshTooltips();
        repaint();
    };
    addAndMakeVisible (*playButton);

    recordButton = std::make_unique<PlayPauseButton> ("Transport", 1);
    recordButton->setWantsKeyboardFocus (false);
    recordButton->isRecording = [this]
    {
        // Pre-roll counts as recording here, so the stop square shows from the moment the roll-in
        // begins, when a click already ends the take.
        const auto s = recorder.state.load();
        return s == PreRoll || s == Recording;
    };
    recordButton->onClick = [this]
    {
        const auto s = recorder.state.load();

        if (s == PreRoll || s == Recording)
        {
            recorder.finishTake();
            repaint();
        }
        else
        {
            startTake (false);
        }
    };
    addAndMakeVisible (*recordButton);

    setUpButtons();
    refreshTooltips();
    setButtonCallbacks();
    setEditBarCommands();

    // Both broadcasters arrive in changeListenerCallback, which tells them apart: a device change
    // also writes the preferences. Change messages are delivered later on the message thread, not
    // from within the calls below.
    recorder.addChangeListener (this);
    recorder.deviceManager.addChangeListener (this);

    // The name holds the time to the second, so each start has a working folder of its own. It
    // must be set before openAudioDevice, which creates the folder and hands it to the recorder
    // for its takes.
    workingFolder = projectsFolder().getChildFile (juce::Time::getCurrentTime().formatted ("Session %Y-%m-%d %H-%M-%S")
                                                   + ".marlproj");

    // Plug-ins come before macros and preferences: the macros' steps are resolved against the
    // known list just below.
    pluginHost.initialise (supportFolder());
    macroStore.initialise (supportFolder());

    // A list that could not be read was set aside; the user hears of it once.
    tellUnreadable (pluginHost.unreadableList, "Plugin list reset",
                    "The list of your plugins could not be read, so it starts empty: Effects, "
                    "Scan for plugins finds them again.");
    tellUnreadable (macroStore.unreadable, "Macros could not be read",
                    macroStore.unreadable.partlyRead
                        ? "Some of your saved macros could not be read and were left out; the others are on the Macros menu."
                        : "Your saved macros could not be read, so the Macros menu starts empty.");

    // Every saved macro's plug-in steps are matched against the plug-ins known now.
    const auto known = pluginHost.sortedTypes();

    for (auto& macro : macroStore.macros)
        for (auto& step : macro.steps)
            MacroStore::resolveStep (step, known);

    // Read before the device opens, since the saved device state comes from here, and after every
    // page and button it sets values on has been made.
    loadPreferences();

    if (! seenManual)
        helpButton.startPulse();

    openAudioDevice();

    // A damaged preferences file was kept aside: it is written anew with what was read
    // (the device as it is now opened), so the next start finds it whole and says nothing.
    if (unreadablePreferences.found())
        savePreferences();

    refreshButtons();
    startTimer (50);
    // Last of all: it causes the first resized, which uses the strip, the knob and both transport
    // buttons, so all of them must exist.
    setSize (1280, 800);
}

// The order matters throughout. Jobs end first, then listeners and dialogs go, then a rolling take
// is finished while the session still stands, and only then is the working folder kept or thrown
// away. The project's lock is let go of last, so no other window can open the project while this
// one still writes.
MainComponent::~MainComponent()
{
    // Every job stops before anything is decided about the folder: from here on the
    // progress callbacks answer false and the completions find no window, and the
    // worker is waited for, so no job still writes into the folder.
    alive->store (false);
    // Weak references are cleared by hand at the start, so a completion that runs from here on
    // finds no window, rather than one whose members are going.
    masterReference.clear();
    stopTimer();
    // Asks running jobs to stop and waits without a time limit. Jobs hold plain pointers to
    // members such as jobProgress and pluginHost, so none may still run once the members are
    // destroyed.
    pool.removeAllJobs (true, -1);
    stopScan();

    // A bar still up goes with the window, and nothing it is told later reaches it.
    editBarVisit.dismiss();

    recorder.removeChangeListener (this);
    recorder.deviceManager.removeChangeListener (this);

    // The dialogs are windows of their own and may hold panels that refer to this window's
    // recorder or key map. Those still open are deleted here; an entry the user has closed is
    // already null.
    for (auto& dialog : dialogs)
        if (dialog != nullptr)
            delete dialog.getComponent();

    // A take still rolling is kept, never lost with the window.
    if (recorder.state.load() != Stopped)
        recorder.finishTake();

    if (leaving == Leaving::keep)
    {
        // Forced, so the last edits are written even if a recent failure has put off the next try.
        // No alert can come from it: autosave says nothing once alive is false.
        autosave (true);
        leaveWorkingFolder();
    }
    else
    {
        // Close without saving, or a save that put everything into the project.
        const auto takes = session.allTakeFiles();
        session.forgetHistory();

        for (auto& track : session.tracks)
            track->chapter.clear();

        projectfiles::discardSession (workingFolder, projectsFolder(), projectFolder, takes);
    }

    // The project is free for another window once this one is gone.
    projectfiles::unlockProject (projectFolder);
}

// Decides what stays of the working folder at an ordinary close. A folder without segments that
// holds nothing but the program's own small files is deleted; any other stays and gets a close
// marker, which tells a later start that the session ended in good order. A folder that does not
// exist needs neither.
void MainComponent::leaveWorkingFolder()
{
    if (! workingFolder.isDirectory())
        return;

    bool anySegment = false;

    for (auto& track : session.tracks)
        anySegment = anySegment || ! track->chapter.snapshot().empty();

    // A folder is thrown away only when nothing of the user's is in it: a take recorded
    // in this session stays even when every lane is empty again (an undone take).
    // A name the listing passed over is never one of the program's own.
    const auto listing = listFolder (workingFolder);
    // Starts from false when the listing skipped a name, so a folder that could not be read in
    // full is never taken for an empty one. A subfolder or an unknown file name also keeps it.
    bool onlyBookkeeping = ! listing.passedOverAny();

    for (const auto& entry : listing.entries)
    {
        static const juce::StringArray bookkeeping { "chapter.json", "chapter.writing", "closed", "project" };

        if (entry.isFolder || ! bookkeeping.contains (entry.file.getFileName()))
            onlyBookkeeping = false;
    }

    if (! anySegment && onlyBookkeeping)
    {
        deleteFolder (workingFolder);
        return;
    }

    const auto closed = workingFolder.getChildFile (projectfiles::closedMarkerName);
    replaceWithText (closed, writingFileFor (closed), juce::Time::getCurrentTime().toISO8601 (true).toStdString(),
                     false, 8);
}

juce::File MainComponent::projectsFolder()
{
    return projectfiles::projectsFolder();
}

// Creates the folder on every call, so callers can write into it at once. Creating one that is
// already there does no harm.
juce::File MainComponent::supportFolder()
{
    auto folder = projectfiles::supportFolder();
    folder.createDirectory();
    return folder;
}

// Colours the buttons and adds most of them to the window. Punch and Export get the accent; the
// rest look alike. The three lane buttons were added in the constructor, so they are coloured here
// and not added again.
void MainComponent::setUpButtons()
{
    const auto& p = pal();
    juce::Component* order[] = { &selectAllButton, &saveButton, &undoButton, &redoButton, &openButton, &gearButton,
                                 &helpButton, &masterButton, &punchButton, &exportButton, &deleteButton, &testButton };

    for (auto* c : order)
    {
        // The cast is unchecked: whatever is put into this array must really be a TextButton.
        auto* b = static_cast<juce::TextButton*> (c);
        const auto accented = b == &punchButton || b == &exportButton;
        b->setColour (juce::TextButton::buttonColourId, accented ? p.accent : p.panelTop);
        b->setColour (juce::TextButton::textColourOffId, accented ? p.page : p.text);
        b->setColour (juce::ComboBox::outlineColourId, accented ? p.accent : p.outline);
        b->setWantsKeyboardFocus (false);
        addAndMakeVisible (*b);
    }

    for (auto* b : { &immersionButton, &mixDownButton, &addTrackButton })
    {
        b->setColour (juce::TextButton::buttonColourId, p.panelTop);
        b->setColour (juce::TextButton::textColourOffId, p.text);
        b->setColour (juce::ComboBox::outlineColourId, p.outline);
    }
}

// Each callback runs one command of the window. The commands check for a running job or transport
// themselves, as menus, keys and the edit bar call the same ones and the enabled state of a button
// does not protect those ways in.
void MainComponent::setButtonCallbacks()
{
    punchButton.onClick = [this] { startTake (true); };
    selectAllButton.onClick = [this] { selectAll(); };
    undoButton.onClick = [this] { doUndo(); };
    deleteButton.onClick = [this] { doDelete(); };
    saveButton.onClick       = [this] { saveProjectFile ({}); };
    redoButton.onClick = [this] { doRedo(); };
    testButton.onClick = [this] { remeasure (true); };
    gearButton.onClick = [this] { showDeviceSettings (0); };
    helpButton.onClick = [this] { showManual(); };
    openButton.onClick = [this] { chooseAndOpen(); };
    masterButton.onClick = [this] { showStrip(); };
    exportButton.onClick = [this] { showExport(); };
}

//==============================================================================
// The audio device

void MainComponent::openAudioDevice()
{
    recorder.takesFolder = workingFolder;
    workingFolder.createDirectory();

    juce::String error;
    const auto opened = openSavedDevice();

    // The error text is filled in on this path alone; a saved device that opened leaves it empty.
    if (! opened)
        openDefaultDevice (error);

    recorder.deviceManager.addAudioCallback (&recorder);

    inputName = recorder.inputDeviceName();
    inputIsBuiltIn = looksBuiltIn (inputName);

    // No device at all says so, also when the device layer gave no reason.
    if (error.isEmpty() && recorder.deviceManager.getCurrentAudioDevice() == nullptr)
        error = "none was found";

    if (error.isNotEmpty())
        inputName = "no audio device: " + error;
}

// Answers true when a device is open at the end, not necessarily the saved one: the last argument
// of initialise lets JUCE choose a default if the saved one fails. No saved state, or state that
// does not parse, answers false and leaves the manager untouched for openDefaultDevice.
bool MainComponent::openSavedDevice()
{
    if (deviceState.isEmpty())
        return false;

    // Bounded as every XML text read back is: JUCE's parser recurses once a level.
    const auto xml = xmltext::parse (deviceState);

    if (xml == nullptr)
        return false;

    // A saved device that is gone falls back to the default one, which is kept as it opens.
    recorder.deviceManager.initialise (2, 2, xml.get(), true);
    return recorder.deviceManager.getCurrentAudioDevice() != nullptr;
}

// Opens JUCE's default device with up to two channels each way, moves to an outside input if there
// is one, and then asks for 44,100 Hz. The error is the one from the first step.
void MainComponent::openDefaultDevice (juce::String& error)
{
    auto& manager = recorder.deviceManager;
    error = manager.initialiseWithDefaultDevices (2, 2);

    chooseExternalInput();

    // Read again here because chooseExternalInput may just have changed the setup; writing back an
    // older copy would undo its choice.
    auto setup = manager.getAudioDeviceSetup();

    if (manager.getCurrentAudioDevice() != nullptr && setup.sampleRate != 44100.0)
    {
        setup.sampleRate = 44100.0;
        manager.setAudioDeviceSetup (setup, true);
    }
}

// Prefers an interface that is plugged in to the computer's own microphone. An input already
// chosen that does not look built in is left alone; otherwise the first such name in the list is
// taken, and with none the setup stays as it is.
void MainComponent::chooseExternalInput()
{
    auto& manager = recorder.deviceManager;
    const auto& types = manager.getAvailableDeviceTypes();
    juce::AudioIODeviceType* type = nullptr;

    for (auto* t : types)
        if (t->getTypeName() == manager.getCurrentAudioDeviceType())
            type = t;

    // The current type may match none by name, so the first in the list stands in; with no types
    // at all there is nothing to choose from.
    if (type == nullptr && ! types.isEmpty())
        type = types.getFirst();

    if (type == nullptr)
        return;

    // JUCE wants a type scanned before its device names are asked for.
    type->scanForDevices();
    const auto inputs = type->getDeviceNames (true);
    auto setup = manager.getAudioDeviceSetup();

    if (setup.inputDeviceName.isNotEmpty() && ! looksBuiltIn (setup.inputDeviceName))
        return;

    juce::String chosen;

    for (auto& name : inputs)
        if (chosen.isEmpty() && ! looksBuiltIn (name))
            chosen = name;

    if (chosen.isEmpty())
        return;

    setup.inputDeviceName = chosen;

    if (type->hasSeparateInputsAndOutputs())
    {
        // Looks for the output that belongs to the chosen input, so playback goes to the same
        // interface. Names need not be equal: "USB Codec" also matches "Speakers (USB Codec)". If
        // several match, the last one is used; if none does, the output stays as it was.
        for (auto& output : type->getDeviceNames (false))
            if (output == chosen || output.contains (chosen) || chosen.contains (output))
                setup.outputDeviceName = output;
    }
    else
    {
        setup.outputDeviceName = chosen;
    }

    // The channel masks of the former device may not suit the new one, so both sides go back to
    // the device's defaults.
    setup.useDefaultInputChannels = true;
    setup.useDefaultOutputChannels = true;
    manager.setAudioDeviceSetup (setup, true);
}

//==============================================================================
// Preferences

void MainComponent::savePreferences()
{
    // A file that could be neither read nor kept aside is never written over.
    if (unreadablePreferences.mustBeLeftAlone())
        return;

    auto* o = new juce::DynamicObject();
    // The var owns the object through its reference count, and the raw pointer beside it is for
    // filling it in. The nested objects below work the same way, which is why each gets a var at
    // once.
    const juce::var object (o);

    exportPage.storeSettings (*o);
    masteringPage.storeSettings (*o);
    o->setProperty ("keys", keymap.toVar());
    o->setProperty ("seenManual", seenManual);

    auto* plugins = new juce::DynamicObject();
    const juce::var pluginsVar (plugins);

    // States are stored as text under the plug-in's identifier. Empty states are skipped;
    // loadPreferences takes an empty text as no state.
    for (auto& [identifier, state] : pluginStates)
        if (state.getSize() > 0)
            plugins->setProperty (identifier, state.toBase64Encoding());

    o->setProperty ("pluginSettings", pluginsVar);

    auto* stages = new juce::DynamicObject();
    const juce::var stagesVar (stages);

    // Keys are the stages' own text keys, not their numbers. A stage without a key is left out, as
    // reading could not find it again.
    for (auto& [stage, settings] : larkspurSettings)
        if (larkspur::keyOf ((larkspur::Module) stage).isNotEmpty())
            stages->setProperty (larkspur::keyOf ((larkspur::Module) stage), settings.toVar ((larkspur::Module) stage));

    o->setProperty ("larkspurEffects", stagesVar);

    // With no device open the saved one is kept (it was checked as it was read), so a
    // device that is unplugged for a while is opened again when it is back.
    if (auto state = recorder.deviceManager.createStateXml())
        o->setProperty ("device", state->toString (juce::XmlElement::TextFormat().singleLine()));
    else if (deviceState.isNotEmpty())
        o->setProperty ("device", deviceState);

    const auto file = supportFolder().getChildFile ("settings.json");
    file.getParentDirectory().createDirectory();
    const auto textOf = [&object]
    {
        // Every line ending is brought to a bare newline first and then made CRLF. Replacing
        // newlines directly would double the return in text that already has CRLF.
        return juce::JSON::toString (object, false).replace ("\r\n", "\n").replace ("\n", "\r\n");
    };

    // Never a file the next start would refuse as damage: the largest plug-in states are
    // left out of it until it fits (they stay for this run).
    auto text = textOf();

    // Each pass removes one state and makes the text again, so the loop ends at the latest when no
    // plug-in state is left. Only this copy shrinks; pluginStates is not touched.
    while ((juce::int64) text.getNumBytesAsUTF8() > wholefile::settingsBytes && ! plugins->getProperties().isEmpty())
    {
        const auto& properties = plugins->getProperties();
        auto largest = 0;

        // Compares the lengths of the encoded texts, starting with the first as the largest; on a
        // tie the earlier one goes.
        for (int i = 1; i < properties.size(); ++i)
            if (properties.getValueAt (i).toString().length() > properties.getValueAt (largest).toString().length())
                largest = i;

        plugins->removeProperty (properties.getName (largest));
        text = textOf();
    }

    replaceWithText (file, writingFileFor (file), text.toStdString(), false, 8);
}

// Shows one sentence about a file that could not be read, and where its copy lies. Does nothing
// when the file was read, so callers need not ask first. The two endings differ because, without a
// copy, savePreferences also refuses to write over the original.
void MainComponent::tellUnreadable (const UnreadableFile& unreadable, const juce::String& title,
                                    const juce::String& sentence)
{
    if (! unreadable.found())
        return;

    showAlert (juce::MessageBoxIconType::WarningIcon, title,
               unreadable.keptAs != juce::File()
                   ? sentence + " The file as it was is kept as " + unreadable.keptAs.getFullPathName() + "."
                   : sentence + " The file could not be kept aside either, so it is left as it is and nothing is "
                                "written over it: " + unreadable.file.getFullPathName() + ".");
}

// Reads settings.json value by value. allRead starts with the reader's own verdict and turns false
// at each value that will not read; at the end one false sets a copy of the file aside and tells
// the user once. A missing file is an ordinary first start and says nothing.
void MainComponent::loadPreferences()
{
    const auto file = supportFolder().getChildFile ("settings.json");

    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return;

    // What cannot be read keeps its default, value by value; the file as it was is kept
    // beside it before the next save writes over it, and the user is told once.
    juce::var parsed;
    auto allRead = jsontext::readObject (file, wholefile::settingsBytes, parsed);
    // Points into parsed, which must live until the end of this method.
    auto* o = parsed.getDynamicObject();

    const auto setAside = [this, &file]
    {
        // The member is set before the message is shown, and stays set for this run: the
        // constructor reads it to decide on writing a fresh file, and savePreferences to see
        // whether it may write at all.
        unreadablePreferences = { file, keepCopyBeside (file, ".unreadable") };
        tellUnreadable (unreadablePreferences, "Preferences reset",
                        "Some of your preferences could not be read, so they were reset to their defaults.");
    };

    if (o == nullptr)
    {
        setAside();
        return;
    }

    // Hands a number to the given action if its key is there and readable. A missing key is no
    // damage, so it leaves both the default and allRead alone.
    const auto number = [o, &allRead] (const char* key, auto apply)
    {
        if (! o->hasProperty (key))
            return;

        const auto& value = o->getProperty (key);
        double number = 0.0;

        if (jsontext::readNumber (value, number))
            apply (number);
        else
            allRead = false;
    };

    // The pages take a std::function, which a generic lambda cannot be passed as for every kind of
    // action, so this wraps the one above with a fixed signature. It refers to the local lambda
    // and must not be kept beyond this method.
    const jsontext::NumberReader read = [&number] (const char* key, const std::function<void (double)>& apply)
    {
        number (key, apply);
    };

    exportPage.loadSettings (read);
    masteringPage.loadSettings (read);

    number ("seenManual", [this] (double v) { seenManual = v != 0.0; });

    if (o->hasProperty ("keys"))
    {
        if (o->getProperty ("keys").getDynamicObject() != nullptr)
            keymap.fromVar (o->getProperty ("keys"));
        else
            allRead = false;
    }

    // The device's state is XML in a string: kept only when it is plain XML nested no
    // deeper than ours, so a damaged one is told about here and never reaches the parser.
    if (o->hasProperty ("device"))
    {
        // openSavedDevice parses the same text again when the device is opened; the check here
        // decides whether the text is kept at all, and with it whether savePreferences may hand it
        // on while no device is open.
        if (o->getProperty ("device").isString() && xmltext::parse (o->getProperty ("device").toString()) != nullptr)
            deviceState = o->getProperty ("device").toString();
        else
            allRead = false;
    }

    // Cleared before the key is looked for, so a file without it leaves no states behind from an
    // earlier load.
    pluginStates.clear();

    if (o->hasProperty ("pluginSettings"))
    {
        if (auto* plugins = o->getProperty ("pluginSettings").getDynamicObject())
        {
            for (auto& property : plugins->getProperties())
            {
                juce::MemoryBlock state;

                // An empty text is no state, as the file is written; anything else must decode.
                if (property.value.toString().isEmpty())
                    continue;

                // One state that does not decode is dropped and marks the file as damaged; the
                // others are still taken.
                if (property.value.isString() && jsontext::decodeState (property.value.toString(), state))
                    pluginStates[property.name.toString()] = state;
                else
                    allRead = false;
            }
        }
        else
        {
            allRead = false;
        }
    }

    larkspurSettings.clear();

    if (o->hasProperty ("larkspurEffects"))
    {
        const auto stages = o->getProperty ("larkspurEffects");

        // Stages are looked up one by one by their text keys, so an unknown key in the file is
        // passed over and a stage missing from it keeps no remembered settings.
        for (int stage = 0; stage < 8; ++stage)
        {
            const auto key = larkspur::keyOf ((larkspur::Module) stage);

            if (auto* so = stages.getDynamicObject(); so != nullptr && so->hasProperty (key))
                larkspurSettings[stage] = larkspur::Settings::fromVar ((larkspur::Module) stage, so->getProperty (key));
        }

        if (stages.getDynamicObject() == nullptr)
            allRead = false;
    }

    if (! allRead)
        setAside();
}

//==============================================================================
// Quitting

bool MainComponent::askBeforeQuitting (std::function<void()> quit)
{
    if (quitQuestionShowing)
        return true;

    // A take under way goes into its chapter before anything is decided, so the very
    // first take of a session counts as audio at stake.
    if (recorder.state.load() != Stopped)
        recorder.finishTake();

    if (! anyTrackHasAudio())
        return false;

    quitQuestionShowing = true;

    const auto name = projectFolder.getFileNameWithoutExtension();
    const auto message = projectFolder.getFullPathName().isNotEmpty()
        ? "Save writes your changes to the project " + name + ".\n\nClose without saving throws away everything since "
              "you last saved it: the recordings and edits made since then are deleted. " + name
              + " itself stays exactly as it was saved."
        : juce::String ("Save keeps this session -- every track -- as a project file, which File > Open Project File "
                        "opens again.\n\nClose without saving throws it away: nothing here has been saved as a project "
                        "yet, so every recording and edit in this session is deleted.");

    juce::WeakReference<MainComponent> weak (this);

    std::function<void()> save = [weak, quit]
    {
        if (auto* self = weak.get())
        {
            // The flag stays up until the save has ended, so a second request to close meanwhile
            // does not ask again. A save that failed or was cancelled clears it and leaves the
            // window open.
            self->saveProjectFile ([weak, quit] (bool written)
            {
                if (auto* window = weak.get())
                {
                    window->quitQuestionShowing = false;

                    if (written)
                    {
                        // After a good save the project holds everything, so the working session
                        // can go the way of a discarded one: the destructor reads this and removes
                        // the session's folder instead of keeping it.
                        window->leaving = Leaving::discard;
                        quit();
                    }
                }
            });
        }
    };

    // Cancel does nothing but allow the question to be asked again. leaving is not touched, so a
    // later close starts from the same default.
    std::function<void()> stay = [weak]
    {
        if (auto* self = weak.get())
            self->quitQuestionShowing = false;
    };

    std::function<void()> discard = [weak, quit]
    {
        if (auto* self = weak.get())
        {
            self->quitQuestionShowing = false;
            self->leaving = Leaving::discard;
            quit();
        }
    };

   #if JUCE_MAC
    // The buttons stand in the order usual on each platform, and the actions are listed in the
    // same order. The last number is the position of Cancel in that list, so it has to move along
    // when the order changes.
    askThreeWay (juce::MessageBoxIconType::QuestionIcon, "Save before closing?", message,
                 { "Save", "Cancel", "Close without saving" }, { save, stay, discard }, 1);
   #else
    askThreeWay (juce::MessageBoxIconType::QuestionIcon, "Save before closing?", message,
                 { "Save", "Close without saving", "Cancel" }, { save, discard, stay }, 2);
   #endif

    return true;
}

//==============================================================================
// Saving, opening and the working session

juce::int32 MainComponent::editSignature() const
{
    // Eight to a chapter change, so a track coming or going never cancels an edit out.
    // A new title is an edit too: the working chapter.json keeps it.
    juce::int32 versions = titleEdits;

    for (auto& track : session.tracks)
        versions += track->chapter.version.load();

    return session.trackCount() + 8 * versions;
}

// Saves the session into the working folder when its signature differs from the last one written.
// force leaves out both the comparison and the wait after a failure, for moments that must not
// pass unsaved. A session without any audio is not written even when forced.
void MainComponent::autosave (bool force)
{
    const auto signature = editSignature();

    if ((! force && signature == lastSaved) || ! anyTrackHasAudio())
        return;

    // A save that failed is tried again every few seconds, not on every quiet tick: a
    // failing write can take a good part of a tick, and the window would stutter.
    const auto now = juce::Time::getMillisecondCounter();

    // The signed difference keeps working when the 32-bit millisecond counter wraps: a retry time
    // just past zero still compares as later than a counter just below its maximum.
    if (! force && autosaveFailureTold && (juce::int32) (autosaveRetryAt - now) > 0)
        return;

    juce::String error;

    if (saveSession (session, workingFolder, openName, error))
    {
        // The signature taken at the start is stored, not a new one, so an edit that came in since
        // then still counts as unsaved.
        lastSaved = signature;
        autosaveFailureTold = false;
        return;
    }

    autosaveRetryAt = now + 3000;

    // Said once: the cadence goes on trying on every quiet tick, and only a save that
    // writes lets a later failure be said again. Not while the window is going.
    if (autosaveFailureTold || ! alive->load())
        return;

    autosaveFailureTold = true;
    showAlert (juce::MessageBoxIconType::WarningIcon, "The chapter is not being saved",
               "The edits made since the last save are not saved: the chapter could not be written to its working "
               "folder (" + workingFolder.getFullPathName() + "). Free some space there; Marl Zor keeps trying and "
               "saves them as soon as it can.");
}

// Save for the project file. A session that already has a project is written there at once;
// otherwise the user picks a place first. done, if given, hears whether the project was written,
// and a refusal because of a running job or transport counts as not written.
void MainComponent::saveProjectFile (std::function<void (bool)> done)
{
    if (jobName.isNotEmpty() || recorder.state.load() != Stopped)
    {
        if (done != nullptr)
            done (false);
        return;
    }

    // A project saved or opened before is written again in place; the window is for the first time.
    const auto again = projectfiles::resaveTarget (projectFolder);

    if (again != juce::File())
    {
        writeProjectTo (again, done);
        return;
    }

    projectsFolder().createDirectory();
    const auto start = projectfiles::saveDefault (openName, projectFolder, projectsFolder());
    // The window keeps its choosers as members because an asynchronous chooser must live until it
    // has answered. The ordinary one is dropped here before the project chooser takes its place.
    chooser.reset();
    projectChooser = std::make_unique<ProjectChooser> ("Save the project", start, "*.marlproj",
                                                       juce::FileBrowserComponent::saveMode
                                                           | juce::FileBrowserComponent::canSelectFiles
                                                           | juce::FileBrowserComponent::warnAboutOverwriting);
    juce::WeakReference<MainComponent> weak (this);
    projectChooser->launchAsync ([weak, done] (const juce::File& answer)
    {
        if (auto* self = weak.get())
            self->writeProjectTo (projectfiles::saveTarget (answer), done);
    });
}

// Writes the session into the given project on the pool. The refusals come first, in order: no
// target, a project held by another window, and an existing project the user has not agreed to
// replace. Every path that leaves the window standing calls done, if it was given.
void MainComponent::writeProjectTo (const juce::File& project, std::function<void (bool)> done, bool replaceAgreed)
{
    if (project == juce::File())
    {
        if (done != nullptr)
            done (false);
        return;
    }

    // Another window's project is never written into: its next Save would drop this one's takes.
    projectfiles::LockHolder holder;

    // The project this window holds itself is left out of the check, since its lock is this
    // window's own.
    if (project != projectFolder && projectfiles::heldElsewhere (project, holder))
    {
        showAlert (juce::MessageBoxIconType::WarningIcon, "Could not save the project",
                   project.getFileNameWithoutExtension() + " is open in " + holder.describe()
                       + ". Saving here would replace that window's work; close the project there, or save under "
                         "another name.");

        if (done != nullptr)
            done (false);
        return;
    }

    // Another project saved over loses what was saved there: nothing is written until the user says so.
    // (The working folder is no project to replace: the write refuses it with its own sentence.)
    if (! replaceAgreed && projectfiles::isProjectFolder (project) && ! sameFile (project, projectFolder)
         && ! sameFile (project, workingFolder))
    {
        juce::WeakReference<MainComponent> weak (this);
        askTwoWay (juce::MessageBoxIconType::QuestionIcon, "Replace " + project.getFileNameWithoutExtension() + "?",
                   "A project of that name already exists in " + project.getParentDirectory().getFileName()
                       + ". Replacing it puts this session in its place, and the chapter saved there is lost.",
                   "Replace", "Cancel",
                   [weak, project, done]
                   {
                       if (auto* self = weak.get())
                           self->writeProjectTo (project, done, true);
                   },
                   [weak, done]
                   {
                       if (weak.get() != nullptr && done != nullptr)
                           done (false);
                   });
        return;
    }

    // The one place where saving names a session that nobody had named.
    const auto name = openName == "Untitled chapter" ? project.getFileNameWithoutExtension() : openName;
    // The session is turned into a self-contained value here, on the message thread, so the job
    // never reads the live tracks.
    auto json = sessionVar (session, name);

    jobName = "Saving";
    jobProgress.store (0.0);
    refreshButtons();
    repaint();

    juce::WeakReference<MainComponent> weak (this);
    const auto working = workingFolder;
    const auto previous = projectFolder;
    const juce::Array<juce::File> alsoFrom { intermediatesFolder ("masters"), intermediatesFolder ("effects") };
    auto progress = progressCallback();

    // Everything the write needs goes by value; the window is touched again only in the completion.
    pool.addJob ([weak, json, project, working, previous, copied = copiedTakes, name, done, alsoFrom, progress]() mutable
    {
        juce::String error;
        const auto written = projectfiles::write (json, project, working, previous, copied, error, progress, alsoFrom);

        juce::MessageManager::callAsync ([weak, written, error, project, copied, name, done]
        {
            auto* self = weak.get();

            if (self == nullptr)
                return;

            // Cleared before done is called, so whatever done starts next (closing the window, for
            // one) finds the window no longer busy.
            self->jobName.clear();

            if (written)
            {
                self->holdProject (project);
                self->copiedTakes = copied;
                self->openName = name;
                projectfiles::rememberProject (self->workingFolder, project);
            }
            else if (error != "Stopped.")
            {
                self->showAlert (juce::MessageBoxIconType::WarningIcon, "Could not save the project", error);
            }

            self->refreshButtons();
            self->repaint();

            if (done != nullptr)
                done (written);
        });
    });
}

// Saves a flat copy, which is separate from the project: neither projectFolder nor the autosave
// marks are changed here. The lambda writes it and reports through the progress function it is
// given.
void MainComponent::saveProject()
{
    // Written on the pool: the destructor waits for the job before the session goes, and
    // no track list changes while the window is busy with it.
    flatCopy.save (anyTrackHasAudio(), [this] (const juce::File& dest, bool& limited, juce::String& error,
                                               const std::function<bool (double)>& progress)
    {
        return saveFlatSession (session, dest, limited, error, progress);
    });
}

// Lets the user pick a project and hands it to openProjectFolder, which makes every further check.
// A cancelled chooser answers with an empty file and nothing happens.
void MainComponent::chooseAndOpenProject()
{
    if (jobName.isNotEmpty() || recorder.state.load() != Stopped)
        return;

    projectsFolder().createDirectory();
    chooser.reset();

    // Files are selectable as well as folders: a folder ending .marlproj is one item there.
    projectChooser = std::make_unique<ProjectChooser> ("Open a project", projectsFolder(), "*.marlproj",
                                                       juce::FileBrowserComponent::openMode
                                                           | juce::FileBrowserComponent::canSelectFiles
                                                           | juce::FileBrowserComponent::canSelectDirectories);
    juce::WeakReference<MainComponent> weak (this);
    projectChooser->launchAsync ([weak] (const juce::File& picked)
    {
        if (auto* self = weak.get(); self != nullptr && picked != juce::File())
            self->openProjectFolder (picked);
    });
}

// Checks a picked folder step by step before anything changes: it must not be this window's own
// session, it must be a project, and no other window may hold it. A window without audio opens it
// straight away; otherwise the user is asked first, as the open session is replaced.
void MainComponent::openProjectFolder (const juce::File& pick)
{
    if (jobName.isNotEmpty() || recorder.state.load() != Stopped)
        return;

    // The window's own working session is where it already is, saved there yet or not.
    const auto inWorking = [this] (const juce::File& f)
    {
        return f.getFullPathName().equalsIgnoreCase (workingFolder.getFullPathName()) || f.isAChildOf (workingFolder);
    };

    if (inWorking (pick))
        return;

    const auto folder = projectfiles::resolvePick (pick);

    if (folder == juce::File())
    {
        showAlert (juce::MessageBoxIconType::WarningIcon, "That is not a project",
                   pick.getFileName() + " is not a Marl project. A project is a folder ending .marlproj, made by Save "
                                        "when you close.");
        return;
    }

    // Asked a second time because the pick may have been a file or folder inside or beside a
    // project: the folder it resolves to can be the working folder even when the pick was not.
    if (inWorking (folder))
        return;

    projectfiles::LockHolder holder;

    if (projectfiles::heldElsewhere (folder, holder))
    {
        refuseHeldProject (folder, holder);
        return;
    }

    if (! anyTrackHasAudio())
    {
        adoptSaved (folder, true);
        return;
    }

    juce::WeakReference<MainComponent> weak (this);
    askTwoWay (juce::MessageBoxIconType::QuestionIcon, "Open " + folder.getFileNameWithoutExtension() + "?",
               "It replaces the session open here, every track of it. Anything here since your last Save is discarded.",
               "Open it", "Cancel",
               [weak, folder]
               {
                   // The answer may come after a take or a job began: then it opens nothing.
                   if (auto* self = weak.get(); self != nullptr && self->jobName.isEmpty()
                                                && self->recorder.state.load() == Stopped)
                       self->adoptSaved (folder, true);
               },
               [] {});
}

void MainComponent::refuseHeldProject (const juce::File& folder, const projectfiles::LockHolder& holder)
{
    showAlert (juce::MessageBoxIconType::WarningIcon, folder.getFileNameWithoutExtension() + " is open in another window",
               "It is open in " + holder.describe() + ". One project opens in one window at a time, so that "
               "neither window's Save drops the other's takes. Nothing was opened.\n\nClose it there, then open "
               "it here. If that window is no longer running, delete the file " + projectfiles::lockFileName
               + " in the project folder.");
}

// Makes a project this window's own and takes its lock. If the lock cannot be had, the window is
// left with no project, so the next Save asks for a place. The new lock is taken before the old
// one is given back; holding the same project again releases nothing. An empty file just lets go
// of the present project.
void MainComponent::holdProject (const juce::File& project)
{
    const auto previous = projectFolder;
    projectfiles::LockHolder holder;
    projectFolder = project == juce::File() || projectfiles::lockProject (project, holder) ? project : juce::File();

    if (previous != projectFolder)
        projectfiles::unlockProject (previous);
}

//==============================================================================
// Crash recovery and adopting a saved session

namespace
{
    /** A take counts as there when it holds more than a bare WAV header. */
    bool takeIsPresent (const juce::File& take)
    {
        return takeformat::holdsAudio (take);
    }
}

// Looks for a session that did not close in good order and offers it, once for each window. It
// waits until the window shows, so the question has something to stand over; the timer calls it
// until then.
void MainComponent::offerRecovery()
{
    if (recoveryOffered || ! isShowing())
        return;

    recoveryOffered = true;

    // The scan keeps every folder holding a half-written session file, a close marker, a
    // project note or audio; it only clears away folders with nothing of anyone's in them.
    const auto best = projectfiles::findRecoverable (projectsFolder(), workingFolder);

    if (best == juce::File())
        return;

    const auto chapterFile = best.getChildFile ("chapter.json");
    const auto noteFile = best.getChildFile (projectfiles::recordingNoteName);
    // The date shown is that of the chapter file, or of the recording note when a crash came
    // before the first save. With neither it is 0, the start of the computer's calendar.
    const auto when = chapterFile.existsAsFile() ? chapterFile.getLastModificationTime().toMilliseconds()
                    : noteFile.existsAsFile()    ? noteFile.getLastModificationTime().toMilliseconds()
                                                 : (juce::int64) 0;

    const auto interrupted = projectfiles::interruptedTake (best);
    const auto takePresent = takeIsPresent (interrupted.take);

    // The chapter is loaded into a throwaway first, to see that it reads and holds audio before
    // the user is asked. The live session is not touched; adoptSaved reads the folder again if the
    // answer is yes.
    Chapter scratch;
    juce::String title, error;
    const auto loaded = loadChapter (scratch, best, title, error) && scratch.length() > 0;

    // With neither a readable chapter nor a take there is nothing to offer, and the folder is left
    // as it is.
    if (! loaded && ! takePresent)
        return;

    const auto message = "There is a chapter from " + juce::Time (when).toString (true, true, true, false)
                       + " that was still open.\n\n" + (title.isNotEmpty() ? title : juce::String ("Untitled chapter"))
                       + "\n\nYour recordings are safe either way -- they are already on disk. This puts the edits "
                         "back as well."
                       + (takePresent ? " The take that was being recorded when it stopped is put back too." : "");

    juce::WeakReference<MainComponent> weak (this);

    askTwoWay (juce::MessageBoxIconType::QuestionIcon, "Marl Zor did not close properly", message,
               "Pick up where I left off", "Start fresh",
               [weak, best]
               {
                   if (auto* self = weak.get())
                       self->adoptSaved (best, false);
               },
               [weak, best]
               {
                   // Starting fresh closes the old session so that it is not offered again, as
                   // long as this window is still there when the answer comes.
                   if (weak.get() != nullptr)
                       projectfiles::closeSession (best);
               });
}

// Puts a saved session in place of the open one. As a project, the folder is only read and a new
// working folder is made for it; as a recovery, the folder itself becomes the working folder. When
// a recovered folder holds a take but no chapter file, the present tracks stay and the take is
// laid into them at the end.
void MainComponent::adoptSaved (const juce::File& folder, bool asProject)
{
    const auto interrupted = asProject ? projectfiles::Interrupted() : projectfiles::interruptedTake (folder);
    const auto takePresent = takeIsPresent (interrupted.take);
    const auto takeOnly = takePresent && ! folder.getChildFile ("chapter.json").existsAsFile();

    // The folder is read once, and the window changes only when all of it has read: one
    // that does not load leaves the window, its session and every folder as they were.
    juce::String title, error, mended;

    // The old folder, takes and project are noted before the load replaces the session, both to go
    // back to them on failure and to clear the old session away on success.
    const auto oldWorking = workingFolder;
    const auto oldTakes = session.allTakeFiles();
    const auto oldProject = projectFolder;

    // Just before the session is replaced: the lanes hold the chapters the load replaces,
    // so they go first and are made again.
    bool roomMade = false;
    // Given to the loader to be called at the moment it replaces the session. The lanes refer to
    // the chapters, so they must be gone by then. A load that fails earlier never calls it, and
    // roomMade tells the failure path whether the lanes have to be built again.
    const auto makeRoom = [this, takeOnly, &roomMade] (juce::String&)
    {
        if (recorder.state.load() != Stopped)
            recorder.abandonTake();

        // With a lone take the chapters are not replaced, so the lanes that show them can stay.
        if (! takeOnly)
        {
            waves.clear();
            heads.clear();
        }

        roomMade = true;
        return true;
    };

    // Takes of a lane at another rate are converted into the working folder, so a project
    // is only read: nothing is written into it but its lock.
    if (asProject)
    {
        workingFolder = projectsFolder().getNonexistentChildFile (juce::Time::getCurrentTime().formatted ("Session %Y-%m-%d %H-%M-%S"),
                                                                 ".marlproj", false);
        workingFolder.createDirectory();
        recorder.takesFolder = workingFolder;
    }

    if (takeOnly)
    {
        makeRoom (error);
        auto reader = openTakeReader (formats, interrupted.take);
        bool allEmpty = true;

        for (auto& track : session.tracks)
            allEmpty = allEmpty && track->chapter.length() == 0;

        // An empty session takes over the rate of the recovered take. As soon as one track holds
        // audio the rate stays, since that audio was laid out at it.
        if (reader != nullptr && allEmpty)
            for (auto& track : session.tracks)
                track->chapter.setSampleRate (reader->sampleRate);
    }
    else
    {
        // A project's lock is taken before it is read, and checked again once it has read.
        SessionLoad how;
        how.convertInto = asProject ? workingFolder : folder;
        how.beforeReplacing = makeRoom;
        projectfiles::LockHolder holder;
        auto outcome = projectfiles::ProjectOpen::opened;

        if (asProject)
            outcome = projectfiles::openProject (session, folder, how, title, error, holder);
        else if (! loadSession (session, folder, how, title, error))
            outcome = projectfiles::ProjectOpen::unreadable;

        // Says what the loader had to change in order to open the chapter; it is shown once the
        // session stands, as the chapter is open all the same.
        mended = how.mended;

        if (outcome != projectfiles::ProjectOpen::opened)
        {
            // The session is as it was, so the folders go back too.
            if (asProject)
            {
                // The folder just made for the project goes and the old one comes back, for the
                // recorder too; otherwise the next take would be written into a folder that is no
                // longer there.
                deleteFolder (workingFolder);
                workingFolder = oldWorking;
                workingFolder.createDirectory();
                recorder.takesFolder = workingFolder;
            }

            if (roomMade)
                rebuildLanes();

            if (outcome == projectfiles::ProjectOpen::heldElsewhere)
                refuseHeldProject (folder, holder);
            else if (outcome == projectfiles::ProjectOpen::lost)
                showAlert (juce::MessageBoxIconType::WarningIcon, folder.getFileNameWithoutExtension() + " was not opened", error);
            else
                showAlert (juce::MessageBoxIconType::WarningIcon, "Could not reopen that chapter", error);

            return;
        }
    }

    if (! takeOnly)
    {
        // The undo steps belong to the session that was replaced, so they go before the new lanes
        // are shown.
        session.forgetHistory();
        rebuildLanes();
    }

    warnAboutTrackRates();

    if (mended.isNotEmpty())
        showAlert (juce::MessageBoxIconType::WarningIcon, "Part of the chapter was changed as it opened", mended);

    // The clipboard's segments name takes of the old session, whose files may be removed just
    // below, so it is emptied with it.
    clipboard.clear();
    clipboardTakes.clear();

    if (asProject)
    {
        holdProject (folder);
        copiedTakes.clear();
        projectfiles::rememberProject (workingFolder, folder);
        // The old working folder is cleared away last, when the new session, its folder and its
        // lock are in place. Until then a failure could still go back to it.
        projectfiles::discardSession (oldWorking, projectsFolder(), folder, oldTakes);
    }
    else
    {
        // The picked-up folder becomes the working folder; the one it replaces is put
        // away by the same rule as at a close, never deleted whole.
        if (oldWorking != folder)
            projectfiles::discardSession (oldWorking, projectsFolder(), oldProject, oldTakes);

        workingFolder = folder;
        workingFolder.createDirectory();
        recorder.takesFolder = workingFolder;
        // The session is open again, so its close marker goes. If it stayed, a crash from now on
        // would look like an orderly close and the session would not be offered.
        folder.getChildFile (projectfiles::closedMarkerName).deleteFile();
        // A remembered project another window has open since is not taken: Save asks instead.
        holdProject (projectfiles::rememberedProject (folder));
        copiedTakes.clear();
    }

    // A folder with just a take brings no title of its own, so the session falls back to the
    // unnamed mark that writeProjectTo looks for.
    openName = title.isNotEmpty() && ! takeOnly ? title : juce::String ("Untitled chapter");
    // Both autosave marks are set to what was just loaded, so opening a session does not count as
    // an edit.
    lastSaved = lastSeen = editSignature();
    acxFresh = false;

    // An opened project's chapter is written into its new working folder at once: a
    // crash during the first take after opening would otherwise find only that take
    // there, and picking it up would put it alone in place of the project's chapter
    // (and the next Save would write that over the project).
    if (asProject)
        autosave (true);

    if (takePresent && session.trackCount() > 0)
    {
        // The track noted with the take is held to the tracks that exist now, so a note naming
        // track 4 in a session of two tracks puts the take on the second.
        const auto target = juce::jlimit (0, session.trackCount() - 1, (int) interrupted.track);
        auto& track = session.track (target);

        if (projectfiles::restoreInterruptedTake (track.chapter, interrupted, track.ripples()))
        {
            autosave (true);
            showAlert (juce::MessageBoxIconType::InfoIcon, "The take in progress was recovered",
                       "Marl Zor stopped while a take was being recorded. That take has been put back where it was "
                       "being read -- all but, at most, its last few seconds.\n\nUndo takes it out again if it is not "
                       "wanted.");
        }
    }

    recorder.setCursor (0);

    // While the transport runs the playhead belongs to playback, so it is moved back to the start
    // only when stopped.
    if (recorder.state.load() == Stopped)
        recorder.playhead.store (0);

    recorder.sendChangeMessage();
    recorder.clearSelection();
    recorder.sendChangeMessage();

    const auto f = juce::jlimit (0, juce::jmax (0, session.trackCount() - 1), session.focused);

    if (f < (int) waves.size() && waves[(size_t) f] != nullptr)
        waves[(size_t) f]->fitAll();

    refreshButtons();
    resized();
    repaint();
}

// Names the tracks that hold audio at a rate other than the first track's. A difference of up to 1
// Hz passes as rounding; empty tracks are skipped, as nothing on them can play wrongly. Tracks at
// 44,100 and 48,000 Hz would give "Track 2 at 48000 Hz" in one alert.
void MainComponent::warnAboutTrackRates()
{
    const auto sessionRate = session.trackCount() > 0 ? session.track (0).chapter.rate : 44100.0;
    juce::StringArray entries;

    for (int i = 0; i < session.trackCount(); ++i)
    {
        const auto& chapter = session.track (i).chapter;
        const auto rate = chapter.rate;

        if (chapter.length() > 0 && rate > 0 && sessionRate > 0 && std::abs (rate - sessionRate) > 1.0)
            entries.add ("Track " + juce::String (i + 1) + " at " + juce::String (juce::roundToInt (rate)) + " Hz");
    }

    if (entries.isEmpty())
        return;

    showAlert (juce::MessageBoxIconType::WarningIcon, "A track is at another sample rate",
               entries.joinIntoString (", ") + ", where this session runs at " + juce::String (juce::roundToInt (sessionRate))
                   + " Hz. It was saved that way by an earlier version and could not be converted just now, so it will "
                     "play at the wrong speed. Delete the clip and drop it in again and it will convert on the way in.");
}

//==============================================================================
// Files coming in: drags, drops and opening a file

bool MainComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
    static const juce::StringArray extensions { ".wav", ".aiff", ".aif", ".aifc", ".flac", ".mp3" };

    for (auto& path : files)
    {
        const juce::File file (path);

        if (projectfiles::isProjectFolder (file) || extensions.contains (file.getFileExtension().toLowerCase()))
            return true;
    }

    return false;
}

void MainComponent::fileDragEnter (const juce::StringArray&, int x, int y)
{
    noteDragOver (x, y);
}

void MainComponent::fileDragMove (const juce::StringArray&, int x, int y)
{
    noteDragOver (x, y);
}

void MainComponent::fileDragExit (const juce::StringArray&)
{
    dragHover = false;
    dropLane = -1;
    repaint();
}

// Takes the first usable thing from a drop. A project folder wins over audio and ends the drop;
// otherwise the first accepted file goes in, as a clip where it landed on a lane that takes clips,
// or as a whole chapter elsewhere. A drop during a job is ignored silently, one during playback or
// a read with an alert.
void MainComponent::filesDropped (const juce::StringArray& files, int x, int y)
{
    dragHover = false;
    dropLane = -1;
    repaint();

    if (jobName.isNotEmpty())
        return;

    // Unapplied edits of an open panel are given up before the drop changes the session beneath
    // them.
    abandonPanelEdits();

    for (auto& path : files)
    {
        const juce::File folder (path);

        if (projectfiles::isProjectFolder (folder))
        {
            // Opening a project replaces the session, so it waits for a stopped transport.
            if (recorder.state.load() != Stopped || opening.isNotEmpty())
                showAlert (juce::MessageBoxIconType::InfoIcon, "Nothing was opened",
                           folder.getFileName() + " arrived while Marl was recording, playing or busy with something, "
                           "so it was not opened and nothing has changed.\n\nStop, then drop it again.");
            else
                openProjectFolder (folder);

            return;
        }
    }

    juce::Array<juce::File> accepted;

    for (auto& path : files)
    {
        const juce::File file (path);

        // Folders are ruled out here, as a folder can have an audio ending in its name and project
        // folders were dealt with above.
        if (file.exists() && ! file.isDirectory() && isInterestedInFileDrag (juce::StringArray (path)))
            accepted.add (file);
    }

    if (accepted.isEmpty())
        return;

    const auto first = accepted.getFirst();

    if (recorder.state.load() != Stopped || opening.isNotEmpty())
    {
        showAlert (juce::MessageBoxIconType::InfoIcon, "Nothing was added",
                   first.getFileName() + " arrived while Marl was recording, playing or busy with something, so it "
                   "was left out and nothing has changed.\n\nStop, then drop it again.");
        return;
    }

    juce::int64 at = 0;
    // Fills at with the sample under the mouse when a lane was hit; outside the lanes it stays 0
    // and is not used.
    const auto lane = laneUnder (x, y, &at);
    // Null when the drop missed every lane; dropMakesClip is asked with that too, here and while
    // dragging, so the highlight and the result agree.
    const Track* target = lane >= 0 && lane < session.trackCount() ? &session.track (lane) : nullptr;

    if (dropMakesClip (target))
        dropClip (lane, first, at);
    else
        openDroppedChapter (first);

    if (accepted.size() > 1)
        showAlert (juce::MessageBoxIconType::InfoIcon, "Only one file was added",
                   "Only " + first.getFileName() + " was used. Files go in one at a time: drop the others where you "
                   "want each of them.");
}

// Follows the drag and repaints when the lane under it changes, not at every mouse move. -1 stands
// for no lane that would take a clip, which makes paintDropOverlay mark the whole window.
void MainComponent::noteDragOver (int x, int y)
{
    auto lane = laneUnder (x, y, nullptr);
    const Track* target = lane >= 0 && lane < session.trackCount() ? &session.track (lane) : nullptr;

    if (! dropMakesClip (target))
        lane = -1;

    if (dragHover && lane == dropLane)
        return;

    dragHover = true;
    dropLane = lane;
    repaint();
}

// Opens a dropped file as a chapter. With no audio in any track there is nothing to lose, so it
// opens at once; otherwise the question names the track whose contents would go. The track is
// fixed when the question is asked, so moving the focus meanwhile does not send the file
// elsewhere.
void MainComponent::openDroppedChapter (const juce::File& file)
{
    if (session.trackCount() == 0 || ! anyTrackHasAudio())
    {
        openFile (file, session.focused);
        return;
    }

    const auto focused = juce::jlimit (0, session.trackCount() - 1, session.focused);
    // Known only if the file opens. One that cannot be read gets the question without the line
    // about conversion, and openFile then says why it does not open.
    bool willConvert = false;

    if (auto reader = readerForRegularFile (file))
        willConvert = planImportFor (session, reader->sampleRate).convert;

    juce::WeakReference<MainComponent> weak (this);

    askTwoWay (juce::MessageBoxIconType::QuestionIcon, "Replace track " + juce::String (focused + 1) + "?",
               outsideDropMessage (file.getFileName(), focused + 1, session.track (focused).name, willConvert),
               "Open it", "Cancel",
               [weak, file, focused]
               {
                   if (auto* self = weak.get())
                       self->openFile (file, focused);
               },
               {});
}

// Builds the question's text from its parts and reads nothing from the window. The track's name
// and the line about conversion are added when they apply.
juce::String MainComponent::outsideDropMessage (const juce::String& fileName, int trackNumber,
                                                const juce::String& trackName, bool willConvert)
{
    const auto t = "track " + juce::String (trackNumber);
    auto text = fileName + " did not land on a track's waveform, so it opens as a chapter in "
              + "the track you are working in: " + t;

    if (trackName.isNotEmpty())
        text << " (" << trackName << ")";

    text << ".\n\n" << "Everything on " << t << " is replaced. The other tracks stay exactly as " << "they are.";

    if (willConvert)
        text << "\n\nIt will be converted to match the rest of the session.";

    text << "\n\nUndo puts " << t << " back.\n\n"
         << "To add it as a clip instead, drop it onto the waveform of the track you want.";
    return text;
}

// Places a file as a clip on a lane. If it already fits the session's rate it is prepared and
// placed at once; if it must be converted, that runs as a job and the clip is placed in the
// completion, after checking that it still fits.
void MainComponent::dropClip (int lane, const juce::File& file, juce::int64 at)
{
    if (recorder.state.load() != Stopped || jobName.isNotEmpty())
        return;

    DropRequest drop;

    {
        const auto reader = readerForRegularFile (file);

        if (reader == nullptr)
        {
            showAlert (juce::MessageBoxIconType::WarningIcon, "Cannot open that", unreadableFileSentence (file));
            return;
        }

        drop = { file, workingFolder, planImportFor (session, reader->sampleRate), (juce::int32) lane, at };
    }

    if (! drop.plan.convert)
    {
        PreparedImport prepared;
        juce::String error;

        if (prepareDrop (drop, prepared, error))
            placeDropped (drop, prepared);
        else
            showDropError (drop, error);

        return;
    }

    // The name alone, beside jobName, makes the footer show moving dots instead of a percentage
    // and the timer repaint that band.
    converting = file.getFileName();
    jobName = "Converting " + file.getFileName();
    jobProgress.store (0.0);
    refreshButtons();
    repaint();

    // The pool and the completion share these; whichever finishes last frees them.
    auto prepared = std::make_shared<PreparedImport>();
    auto error = std::make_shared<juce::String>();
    auto done = std::make_shared<bool> (false);
    juce::WeakReference<MainComponent> weak (this);

    pool.addJob ([weak, drop, prepared, error, done]
    {
        *done = prepareDrop (drop, *prepared, *error);

        juce::MessageManager::callAsync ([weak, drop, prepared, error, done]
        {
            auto* self = weak.get();

            if (self == nullptr)
                return;

            // The job has ended and posted this completion, so the shared values are read here
            // without a lock.
            const auto ok = *done;
            self->converting.clear();
            self->jobName.clear();
            self->refreshButtons();
            self->repaint();

            if (! ok)
            {
                showDropError (drop, *error);
                return;
            }

            const auto lane = drop.track;
            const auto takeStarted = self->recorder.state.load() == PreRoll || self->recorder.state.load() == Recording;
            const auto panelOpen = lane >= 0 && lane < self->session.trackCount()
                                && self->editBarVisit.isOpenOn (self->session.track (lane).chapter);
            // The session may have changed while the file was converted: the lane can be gone, a
            // take may be rolling or the edit bar may be open on that chapter. A reason given here
            // drops the clip instead of placing it by outdated numbers.
            const auto reason = dropNoLongerFits (self->session, drop, *prepared, takeStarted, panelOpen);

            if (reason.isNotEmpty())
            {
                self->showAlert (juce::MessageBoxIconType::InfoIcon, "Nothing was added",
                                 reason + " So " + drop.file.getFileName()
                                     + " was left out, and nothing has changed.\n\nDrop it again.");
                return;
            }

            self->placeDropped (drop, *prepared);
        });
    });
}

// Tells the user when a file with more channels was brought down to two. foldedSentence decides;
// an empty answer means nothing was folded and nothing is said.
void MainComponent::sayIfFolded (const juce::String& fileName, int channelsInFile)
{
    if (const auto folded = foldedSentence (fileName, channelsInFile); folded.isNotEmpty())
        showAlert (juce::MessageBoxIconType::InfoIcon, "Folded into stereo",
                   folded + "\n\nThe centre is heard on both sides and each surround on its own side, "
                            "3 dB down; the LFE channel is left out.");
}

// Lays the prepared clip into its track and brings the window up to date. The rate is taken over
// first, so the clip goes into chapters that already run at it. The edit is folded into history at
// once, so Undo takes out exactly this drop.
void MainComponent::placeDropped (const DropRequest& drop, PreparedImport& prepared)
{
    if (drop.plan.adoptRate)
        applyImportRate (drop.plan.rate);

    // A negative answer means the clip was not placed; nothing else is changed then.
    if (placeClip (session, drop.track, prepared, drop.at) < 0)
        return;

    session.focused = juce::jlimit (0, juce::jmax (0, session.trackCount() - 1), (int) drop.track);
    session.noticeEdits();
    rebuildLanes();
    remeasure (false);
    refreshButtons();
    repaint();
    sayIfFolded (drop.file.getFileName(), prepared.fileChannels);
}

// Chooses between two messages: one that names both rates when a conversion failed, and the plain
// reason otherwise. It needs no window, so the completion can call it without one.
void MainComponent::showDropError (const DropRequest& drop, const juce::String& error)
{
    const auto name = drop.file.getFileName();

    if (drop.plan.convert)
        juce::NativeMessageBox::showAsync (juce::MessageBoxOptions().withIconType (juce::MessageBoxIconType::WarningIcon)
                                               .withTitle ("That clip is at a different rate")
                                               .withMessage (name + " is at " + juce::String (std::lround (drop.plan.sourceRate))
                                                             + " Hz and this session is at "
                                                             + juce::String (std::lround (drop.plan.rate))
                                                             + " Hz, and it could not be converted: " + error
                                                             + "\n\nNothing was added.")
                                               .withButton ("OK"),
                                           nullptr);
    else
        juce::NativeMessageBox::showAsync (juce::MessageBoxOptions().withIconType (juce::MessageBoxIconType::WarningIcon)
                                               .withTitle ("Cannot open that").withMessage (error).withButton ("OK"),
                                           nullptr);
}

// Sets every track to one rate, empty ones included, so a session never mixes rates on account of
// an import.
void MainComponent::applyImportRate (double rate)
{
    for (auto& track : session.tracks)
        track->chapter.setSampleRate (rate);
}

// Opens a file as the whole contents of a track. The file is planned here, read on the pool, and
// put in by the completion if the session still matches. A track number outside the list, such as
// the -1 from chooseAndOpen, means the focused one.
void MainComponent::openFile (const juce::File& file, int track)
{
    // Opening replaces a lane, so a take in progress must end first; it is refused
    // rather than thrown away, as a drop is.
    if (recorder.state.load() != Stopped)
    {
        showAlert (juce::MessageBoxIconType::InfoIcon, "Nothing was opened",
                   file.getFileName() + " was not opened: Marl is recording or playing.\n\nStop, then open it again.");
        return;
    }

    if (track < 0 || track >= session.trackCount())
        track = session.focused;

    ImportPlan plan;

    {
        const auto reader = readerForRegularFile (file);

        if (reader == nullptr)
        {
            showAlert (juce::MessageBoxIconType::WarningIcon, "Cannot open that",
                       unreadableFileSentence (file));
            return;
        }

        // Made from the rate the file has; the read on the pool converts by this plan, so the
        // completion compares the rate that came out with what the session wants by then.
        plan = planImportFor (session, reader->sampleRate);
    }

    if (file.hasFileExtension (".mp3"))
        showAlert (juce::MessageBoxIconType::WarningIcon, "That is an mp3",
                   "Punching into an mp3 means the whole chapter is encoded a second time when it leaves here. Use "
                   "the wav master for pickup work if you have it.");

    // Shown in the title's place as "reading ..." and checked by filesDropped, so a second drop is
    // refused until this read has ended.
    opening = file.getFileName();
    repaint();

    auto prepared = std::make_shared<PreparedImport>();
    auto error = std::make_shared<juce::String>();
    auto done = std::make_shared<bool> (false);
    const auto folder = workingFolder;
    juce::WeakReference<MainComponent> weak (this);

    // No job name: the read simply queues behind whatever job runs.
    pool.addJob ([weak, file, plan, folder, track, prepared, error, done]
    {
        *done = prepareImport (file, plan, folder, *prepared, *error);

        juce::MessageManager::callAsync ([weak, file, track, prepared, error, done]
        {
            auto* self = weak.get();

            if (self == nullptr)
                return;

            self->opening.clear();
            self->repaint();

            if (! *done)
            {
                self->showAlert (juce::MessageBoxIconType::WarningIcon, "Could not open " + file.getFileName(),
                                 *error + "\n\nNothing was changed.");
                return;
            }

            auto& s = self->session;
            // Worth 0 when there is no reader; the rate checks below then pass and no rate is
            // taken over.
            const auto preparedRate = prepared->reader != nullptr ? prepared->reader->sampleRate : 0.0;
            // The plan is made again from the session as it is now. If a clip at 48,000 Hz came in
            // while this file was being read for an empty session at 44,100 Hz, the rates no
            // longer agree and the file is left out.
            const auto now = planImport (s.sampleRate(), sessionHoldsAudio (s), preparedRate);
            const auto changed = (preparedRate > 0.0 && now.rate > 0.0 && std::abs (preparedRate - now.rate) > 1.0)
                              || track < 0 || track >= s.trackCount() || self->recorder.state.load() != Stopped;

            if (changed)
            {
                self->showAlert (juce::MessageBoxIconType::InfoIcon, "Nothing was opened",
                                 "The session changed while " + file.getFileName()
                                     + " was being read, so it was not put in. Open it again and it will fit.");
                return;
            }

            // Replacing the lane removes what the clipboard's segments refer to, so it is emptied
            // first.
            self->clipboard.clear();
            self->clipboardTakes.clear();

            // Asked before the lane is replaced: afterwards the session would hold audio in any
            // case, and an empty one would not take over the file's rate.
            if (! sessionHoldsAudio (s) && preparedRate > 0.0)
                self->applyImportRate (preparedRate);

            replaceLane (s, track, *prepared, file);

            self->recorder.setCursor (0);
            self->recorder.playhead.store (0);
            self->recorder.sendChangeMessage();
            self->recorder.clearSelection();
            self->recorder.sendChangeMessage();

            const auto f = juce::jlimit (0, juce::jmax (0, s.trackCount() - 1), s.focused);

            if (f < (int) self->waves.size())
                self->waves[(size_t) f]->fitAll();

            self->acxFresh = false;
            self->refreshButtons();
            self->repaint();
            self->sayIfFolded (file.getFileName(), prepared->fileChannels);
        });
    });
}

// The chooser for Open Audio File and the Open button. -1 lets openFile pick the focused track
// when the answer comes, not when the chooser was opened.
void MainComponent::chooseAndOpen()
{
    if (recorder.state.load() != Stopped)
        return;

    chooser = std::make_unique<juce::FileChooser> ("Open a chapter", juce::File(), "*.wav;*.aiff;*.aif;*.aifc;*.flac;*.mp3");
    juce::WeakReference<MainComponent> weak (this);

    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [weak] (const juce::FileChooser& fc)
                          {
                              const auto file = fc.getResult();

                              if (auto* self = weak.get())
                                  if (file.existsAsFile())
                                      self->openFile (file, -1);
                          });
}

//==============================================================================
// The timer and change messages

void MainComponent::timerCallback()
{
    // A running macro makes many edits that belong together, so they are not folded into separate
    // steps while it works.
    if (! macroRunning)
        session.noticeEdits();

    if (converting.isNotEmpty())
    {
        const auto h = juce::jmin (getHeight(), 76);
        repaint (0, getHeight() - h, getWidth(), h);
    }

    // The keys go to the key map: focus left on the window itself (its title bar, a
    // button that was clicked) comes back here. A field inside this component, the
    // menu bar and every other window keep theirs, and a window in the background
    // never takes the focus from the one in front.
    if (auto* peer = getPeer(); peer != nullptr && isShowing() && peer->isFocused())
    {
        auto* holder = juce::Component::getCurrentlyFocusedComponent();
        const auto onMenuBar = holder != nullptr
            && (dynamic_cast<juce::MenuBarComponent*> (holder) != nullptr
                || holder->findParentComponentOfClass<juce::MenuBarComponent>() != nullptr);
        const auto inThisWindow = holder != nullptr && holder->getTopLevelComponent() == getTopLevelComponent();

        // Takes the focus back in two cases: nothing holds it, or something in this window outside
        // this component does, the menu bar excepted. A text field such as the title editor is a
        // child and keeps its focus.
        if (holder == nullptr || (inThisWindow && ! onMenuBar && holder != this && ! isParentOf (holder)))
            grabKeyboardFocus();
    }

    const auto panelGesture = editBarVisit.gestureOpen();

    if (panelAbandoned (panelGesture, editBarVisit.getBar() != nullptr))
        abandonPanelEdits();

    juce::int64 longest = 0;

    for (auto& track : session.tracks)
        longest = juce::jmax (longest, track->chapter.length());

    // Published for the audio side and the lanes, so that all lanes share the length of the
    // longest chapter.
    recorder.timelineLength.store (longest);

    if (recorder.state.load() == Stopped)
        recorder.followSessionRate();

    masteringPage.followMasteringLane();

    // A roll-in whose transport stopped with its gesture still open: the cut and what
    // followed stay, as one step. A take the device cut off is kept below, inside it.
    if (recorder.takeGestureOpen && recorder.state.load() == Stopped && ! recorder.keepPending.load()
        && session.trackCount() > 0)
    {
        session.track (juce::jlimit (0, session.trackCount() - 1, session.recordTrack)).chapter.endGesture();
        recorder.takeGestureOpen = false;
    }

    checkForStuckGesture();
    watchDevice();
    watchDisk();

    // The device stopped under a take: its writer is gone, and the take is kept here.
    if (recorder.keepPending.exchange (false))
        recorder.keepWhatWasRecorded (true);

    refreshButtons();

    if (menus != nullptr)
    {
        // The menu bar is rebuilt only when something that affects an item has changed, instead of
        // twenty times a second.
        const auto signature = commandSignature();

        if (signature != lastSignature)
        {
            lastSignature = signature;
            menus->menuItemsChanged();
        }
    }

    // The pace rules work on a copy of the four numbers and the results are written back.
    // lastSaved is not written back: it changes only when a save has succeeded.
    windowrules::AutosavePace pace { lastSeen, lastSaved, quietTicks, dirtyTicks };
    const auto due = windowrules::autosaveDue (pace, editSignature());
    lastSeen = pace.lastSeen;
    quietTicks = pace.quietTicks;
    dirtyTicks = pace.dirtyTicks;

    if (due)
        autosave (false);

    // Once, on the first tick the window shows (it marks itself offered).
    if (! recoveryOffered)
        offerRecovery();

    repaintWhatChanged();
}

// Hears both the recorder and the device manager. Only a device change writes the preferences; the
// recorder sends messages on many small occasions, where a file write each time would be wasted.
void MainComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &recorder.deviceManager)
        savePreferences();

    inputName = recorder.inputDeviceName();
    inputIsBuiltIn = looksBuiltIn (inputName);
    refreshButtons();
    repaint();

    const auto f = session.focused;

    if (f >= 0 && f < (int) waves.size())
        waves[(size_t) f]->repaint();
}

//==============================================================================
// The tick's watchdogs

void MainComponent::checkForStuckGesture()
{
    stuckTicks = lanewindow::stuckDragTicksNow (stuckTicks);

    if (lanewindow::dragIsStuck (stuckTicks))
    {
        stuckTicks = 0;
        releaseStuckGesture();
    }
}

// Ends a drag whose mouse-up never arrived. The lanes drop their gestures first, so the mouse-up
// that follows finds nothing left to complete.
void MainComponent::releaseStuckGesture()
{
    for (auto& wave : waves)
        wave->cancelGesture();

    // A button-less event through the peer makes JUCE's mouse state see the release it
    // missed, and send the mouse-up that goes with it.
    if (auto* peer = getPeer())
    {
        const auto screen = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
        const auto local = peer->globalToLocal (screen.toFloat());
        // The real modifiers are kept and the mouse buttons taken out; it is their absence that
        // tells JUCE the button was let go.
        const auto mods = juce::ModifierKeys::getCurrentModifiersRealtime().withoutMouseButtons();
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, local, mods,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                juce::Time::currentTimeMillis());
    }
}

// Compares the time of the last audio callback with now and stops the transport when the device
// has fallen silent. What was running is noted before the stop, since the message differs between
// a take and playback and the state is Stopped afterwards.
void MainComponent::watchDevice()
{
    const auto s = recorder.state.load();

    if (! Recorder::deviceLooksDead (s, recorder.lastCallbackMs.load(), juce::Time::getMillisecondCounter()))
        return;

    const auto rolling = s == PreRoll || s == Recording;

    // The take so far is kept, the transport stops and the clock is cleared, so the
    // alert comes once per stall.
    recorder.stopForDeadDevice();
    refreshButtons();

    const juce::String why ("This is usually a USB interface being put to sleep, a driver that has stopped, or another "
                            "program taking the device. Check it is awake, then pick it again under Settings.");
    showAlert (juce::MessageBoxIconType::WarningIcon, "The audio device stopped",
               rolling ? "Your interface stopped sending audio, so the take has been closed here. Everything that did "
                         "arrive is on disk and is in the chapter -- nothing recorded has been lost.\n\n" + why
                       : "Your interface stopped sending audio, so playback has been stopped.\n\n" + why);
}

// Checks the free space now and then while a take rolls, and ends the take while there is still
// room to keep it. The count is reset whenever nothing rolls, so each take starts with a full
// interval.
void MainComponent::watchDisk()
{
    const auto s = recorder.state.load();

    if (s != PreRoll && s != Recording)
    {
        diskTicks = 0;
        return;
    }

    // Lets one tick in diskCheckEvery through: with a value of 4 the counts 0, 1 and 2 return and
    // the fourth tick asks the disk, as that is too slow to do on every tick.
    if (diskTicks++ < windowrules::diskCheckEvery - 1)
        return;

    diskTicks = 0;

    if (! windowrules::diskTooFullToGoOn (recorder.takesFolder.getBytesFreeOnVolume()))
        return;

    recorder.finishTake();
    refreshButtons();

    const auto f = session.focused;

    if (f >= 0 && f < (int) waves.size())
        waves[(size_t) f]->repaint();

    showAlert (juce::MessageBoxIconType::WarningIcon, "The disk is nearly full",
               "The take has been stopped and kept, so nothing read so far is lost.\n\nThere is very little room left "
               "where takes are kept (" + workingFolder.getFullPathName() + "). Free some space before reading on.");
}

// A text of everything the menus' enabled items depend on, compared by the timer with the last
// one. A new condition in buildMenu or menuRules needs its flag here too, or the menu bar keeps
// showing the old state.
juce::String MainComponent::commandSignature() const
{
    const auto bit = [] (bool b) { return b ? "1" : "0"; };
    const auto s = recorder.state.load();
    const auto stopped = s == Stopped;
    const auto n = session.trackCount();
    const auto f = n > 0 ? juce::jlimit (0, n - 1, session.focused) : -1;
    const auto m = masteringLane();
    // Takes -1 for no lane, which f and m are when there are no tracks, and gives 0 instead of
    // reaching outside the list.
    const auto lengthOf = [this] (int i) { return i >= 0 ? session.track (i).chapter.length() : (juce::int64) 0; };

    const auto known = pluginHost.knownPlugins.getNumTypes();   // under the list's own lock

    // One flag for each thing that can be open over the window, each from its own member.
    juce::String text;
    text << bit (stopped) << bit (jobName.isNotEmpty()) << bit (masteringPage.isOpen()) << bit (exportPage.isOpen())
         << bit (pluginWindow != nullptr) << bit (stageWindow != nullptr)
         << bit (lengthOf (f) > 0) << bit (lengthOf (m) > 0)
         << bit (recorder.selectionEnd > recorder.selectionStart) << bit (stopped && ! session.undoSteps.empty())
         << bit (stopped && ! session.redoSteps.empty()) << bit (clipboard.empty())
         << "," << n << "," << session.focused << "," << m << "," << known << "," << (int) macroStore.macros.size();
    return text;
}

//==============================================================================
// Transport and edit commands

void MainComponent::startTake (bool withRoll)
{
    if (jobName.isNotEmpty())
        return;

    if (recorder.deviceManager.getCurrentAudioDevice() != nullptr)
    {
        recorder.punch (withRoll);
        repaint();
        return;
    }

    if (recorder.onError != nullptr)
        recorder.onError ("No audio device is open. Choose your interface under Settings, then try again.");
}

// Stops whatever the transport does. finishTake serves playback and takes alike, so a rolling take
// is kept, not dropped. All lanes are repainted, as each may show a playhead.
void MainComponent::stopPlayback()
{
    if (recorder.state.load() == Stopped)
        return;

    recorder.finishTake();
    refreshButtons();

    for (auto& wave : waves)
        wave->repaint();
}

// The play button's one click has four meanings: it stops and keeps a take, resumes a pause,
// pauses playback, or starts it. A preview that is being heard is stopped first, and the click
// then goes on to do its ordinary work.
void MainComponent::playClicked()
{
    if (recorder.isAuditioning())
    {
        recorder.stopAudition();
        recorder.sendChangeMessage();
    }

    const auto s = recorder.state.load();

    if (s == PreRoll || s == Recording)
    {
        recorder.finishTake();
        return;
    }

    if (s == Paused)
        recorder.resume();
    else if (s == Playing)
        recorder.pause();
    else
        recorder.play();
}

// Selects the whole of the focused lane. With no tracks there is no lane to select, so it returns
// early.
void MainComponent::selectAll()
{
    if (session.trackCount() == 0)
        return;

    lanewindow::selectWholeFocusedLane (recorder);

    const auto f = session.focused;

    if (f >= 0 && f < (int) waves.size())
        waves[(size_t) f]->repaint();
}

// Removes the selection from the focused chapter and leaves the cursor where the cut was made.
// Refuses without a selection, while the transport runs and during a job.
void MainComponent::doDelete()
{
    if (! (recorder.selectionStart < recorder.selectionEnd) || recorder.state.load() != Stopped || jobName.isNotEmpty()
        || session.trackCount() == 0)
        return;

    const auto f = juce::jlimit (0, session.trackCount() - 1, session.focused);
    session.track (f).chapter.replaceRange (recorder.selectionStart, recorder.selectionEnd, -1, 0, 0, false);
    // The cursor is placed before the selection is cleared, because its start is read from the
    // selection.
    recorder.setCursor (juce::jmax<juce::int64> (recorder.selectionStart, 0));
    recorder.clearSelection();
    // The level readouts describe the chapter before the cut. Marking them stale turns them to
    // "--" until the next measurement.
    acxFresh = false;

    if (f < (int) waves.size())
        waves[(size_t) f]->repaint();

    refreshButtons();
    repaint();
}

// Replaces the selection with room tone from the same chapter, rendered into the working folder.
// When that fails the reason is shown and the selection is left as it is.
void MainComponent::doRoomTone()
{
    if (! (recorder.selectionStart < recorder.selectionEnd) || recorder.state.load() != Stopped || jobName.isNotEmpty()
        || session.trackCount() == 0)
        return;

    const auto f = juce::jlimit (0, session.trackCount() - 1, session.focused);
    juce::String error;

    if (! insertRoomTone (session.track (f).chapter, workingFolder, recorder.selectionStart, recorder.selectionEnd, error))
    {
        showAlert (juce::MessageBoxIconType::WarningIcon, "Could not lay in room tone", error);
        return;
    }

    acxFresh = false;

    if (f < (int) waves.size())
        waves[(size_t) f]->repaint();

    refreshButtons();
    repaint();
}

// Runs an undo or redo step and then updates as much of the window as the step requires.
// shapeSerial changes when the list of tracks did: then the lanes are built anew, as they refer to
// chapters that may be gone. Otherwise a repaint of the focused lane is enough.
void MainComponent::undoOrRedo (std::function<void()> step)
{
    jassert (step != nullptr); // every caller hands one of the two steps

    if (jobName.isNotEmpty() || step == nullptr)
        return;

    const auto serial = session.shapeSerial;
    step();

    if (session.shapeSerial != serial)
    {
        rebuildLanes();
        remeasure (false);
        refreshButtons();
        repaint();
        return;
    }

    const auto f = session.focused;

    if (f >= 0 && f < (int) waves.size())
        waves[(size_t) f]->repaint();
}

void MainComponent::doUndo()
{
    undoOrRedo ([this]
    {
        if (recorder.state.load() != Stopped)
            return;

        // An edit of the last moment that no tick has folded in yet is its own step.
        session.noticeEdits();
        session.undo();
        collapseToCursorAfterHistory();
    });
}

void MainComponent::doRedo()
{
    undoOrRedo ([this]
    {
        if (recorder.state.load() != Stopped)
            return;

        // As in doUndo, an edit no tick has seen yet is folded in first; it then counts as a new
        // edit when the redo is asked for, instead of being mixed up with the step that is
        // restored.
        session.noticeEdits();
        session.redo();
        collapseToCursorAfterHistory();
    });
}

// After a history step the chapter may be shorter than before, so the cursor is pulled back to its
// end: a cursor at 90,000 in a chapter now 60,000 samples long goes to 60,000. Selection and
// playhead follow it.
void MainComponent::collapseToCursorAfterHistory()
{
    const auto n = session.trackCount();
    const auto length = n > 0 ? session.track (juce::jlimit (0, n - 1, session.focused)).chapter.length() : (juce::int64) 0;
    const auto p = juce::jmin (recorder.cursor.load(), length);
    recorder.cursor = p;
    recorder.selectionStart = recorder.selectionEnd = p;
    recorder.playhead = p;
    recorder.sendChangeMessage();
}

// Zooms around the middle of the focused lane. With a lane 828 px wide half is 400; at 100 samples
// a pixel from 0 the middle is sample 40,000. A factor of 0.6 gives 60 samples a pixel and a start
// of 40,000 - 24,000 = 16,000, so the middle stays put.
void MainComponent::zoomBy (double factor)
{
    const auto f = session.focused;

    if (f < 0 || f >= (int) waves.size())
        return;

    auto& lane = *waves[(size_t) f];
    const auto half = (double) (lane.getWidth() / 2 - 14);
    const auto anchor = timeline.viewStart + (juce::int64) (timeline.samplesPerPixel * half);
    timeline.samplesPerPixel *= factor;
    // Clamped once before the new start is worked out, so the start uses the zoom that is really
    // in force, and once after it, for the start itself.
    lane.clampView();
    timeline.viewStart = anchor - (juce::int64) (half * timeline.samplesPerPixel);
    lane.clampView();
    lane.repaint();
}

// Zooms so that the selection takes 80 percent of the lane, with a tenth free on each side. In a
// lane 828 px wide 800 px count: a selection of 64,000 samples gets 64,000 / 640 = 100 samples a
// pixel and the view starts 8,000 samples before it.
void MainComponent::fitTheSelection()
{
    const auto f = session.focused;
    const auto a = recorder.selectionStart, b = recorder.selectionEnd;

    if (f < 0 || f >= (int) waves.size() || b - a <= 0)
        return;

    auto& lane = *waves[(size_t) f];
    const auto area = (double) juce::jmax (lane.getWidth() - 28, 0);
    timeline.samplesPerPixel = (double) juce::jmax<juce::int64> (b - a, 1) / juce::jmax (0.8 * area, 1.0);
    timeline.viewStart = a - (juce::int64) (timeline.samplesPerPixel * area * 0.1);
    lane.clampView();
    lane.repaint();
}

void MainComponent::fitTheChapter()
{
    const auto f = session.focused;

    if (f >= 0 && f < (int) waves.size())
        waves[(size_t) f]->fitAll();
}

// Looks the key up in the key map and asks the window rules what to do with it: pass it on,
// swallow it while a job runs, or run it. True tells JUCE the key is used up; false lets it travel
// on to other components.
bool MainComponent::keyPressed (const juce::KeyPress& key)
{
    const auto action = keymap.find (key);

    switch (windowrules::keyAnswer ((int) action, jobName.isNotEmpty()))
    {
        case windowrules::KeyAnswer::pass:      return false;
        case windowrules::KeyAnswer::swallow:   return true;
        case windowrules::KeyAnswer::run:       break;
    }

    switch (action)
    {
        case playStop:          recorder.spaceKey(); break;
        case punchAndRoll:      startTake (true); break;
        case record:            startTake (false); break;
        case keepTake:          recorder.finishTake(); break;
        case abandonTake:       recorder.abandonTake(); break;
        case deleteSelection:   doDelete(); break;
        case roomTone:          doRoomTone(); break;
        // Written with its scope because the method selectAll hides the action of the same name
        // inside this class.
        case Action::selectAll: selectAll(); refreshButtons(); break;
        case undo:              doUndo(); break;
        case redo:              doRedo(); break;
        case zoomIn:            zoomBy (0.6); break;
        // The inverse of zoom in, 1 / 0.6, so one step in and one step out return to the same
        // scale.
        case zoomOut:           zoomBy (1.6666666666666667); break;
        case fitChapter:        fitTheChapter(); break;
        case fitSelection:      fitTheSelection(); break;
        case none:
        default:                return false;
    }

    return true;
}

//==============================================================================
// Menus

bool MainComponent::panelIsOpen() const
{
    // A page at the bottom, the edit bar, or a plug-in or stage window on the chapter;
    // a window open on a macro step does not count.
    return masteringPage.isOpen() || exportPage.isOpen() || editBarVisit.getBar() != nullptr || effectWindowOnChapter();
}

// Gathers the facts the menu items are enabled by, so that the rules can be stated in one place.
// With no tracks it returns early: the audio and mastering facts keep their defaults, since there
// is no lane to ask.
MenuRules MainComponent::menuRules() const
{
    MenuRules rules;
    rules.idle = recorder.state.load() == Stopped && jobName.isEmpty();
    rules.panelOpen = panelIsOpen();
    rules.hasSel = recorder.selectionEnd > recorder.selectionStart;

    if (session.trackCount() == 0)
        return rules;

    const auto f = juce::jlimit (0, session.trackCount() - 1, session.focused);
    const auto m = masteringLane();
    const auto hasAudio = session.track (f).chapter.length() > 0;
    // Either lane will do: an effect works on the focused one and mastering on its own, which can
    // be another.
    rules.audioInReach = hasAudio || (m >= 0 && session.track (m).chapter.length() > 0);

    if (m >= 0)
    {
        const auto& chapter = session.track (m).chapter;

        if (rules.hasSel)
        {
            // With a selection just the unmastered runs inside it count; without one every segment
            // of the mastering lane is looked at.
            rules.anyRaw = ! chapter.rawRunsWithin (recorder.selectionStart, recorder.selectionEnd).empty();
        }
        else
        {
            for (const auto& segment : chapter.snapshot())
                rules.anyRaw = rules.anyRaw || ! segment.mastered;   // a pause is raw until mastered, as for the button
        }
    }

    return rules;
}

// Builds one menu from the present state each time it is opened. The enabled flags are a help to
// the eye; runMenuItem and the commands check again, as the state can change while a menu is open.
juce::PopupMenu MainComponent::buildMenu (int menuIndex)
{
    juce::PopupMenu menu;
    const auto rules = menuRules();
    const auto idle = rules.idle;
    const auto ready = rules.ready();
    const auto hasSel = rules.hasSel;
    const auto f = juce::jlimit (0, juce::jmax (0, session.trackCount() - 1), session.focused);
    const auto hasAudio = session.trackCount() > 0 && session.track (f).chapter.length() > 0;

    // Adds one item and shows the key bound to its action, read from the key map at this moment,
    // so a changed shortcut appears without further work. Items without an action pass none.
    const auto add = [&menu, this] (int id, const juce::String& text, bool enabled, Action action = none)
    {
        juce::PopupMenu::Item item (text);
        item.itemID = id;
        item.isEnabled = enabled;

        if (action != none)
            item.shortcutKeyDescription = keymap.describe (action);

        menu.addItem (item);
    };

    const auto appName = juce::JUCEApplication::getInstance() != nullptr
        ? juce::JUCEApplication::getInstance()->getApplicationName() : juce::String ("Marl");

    switch (menuIndex)
    {
        case 0:   // File
            add (fileOpenProject, juce::String::fromUTF8 ("Open Project File\xe2\x80\xa6"), ready);
            add (fileOpen, juce::String::fromUTF8 ("Open Audio File\xe2\x80\xa6"), ready);
            add (fileSaveProjectFile, juce::String::fromUTF8 ("Save Project File\xe2\x80\xa6"), ready);
            add (fileSaveProject, juce::String::fromUTF8 ("Save a flat copy\xe2\x80\xa6"), idle && hasAudio);
            menu.addSeparator();
            add (fileExportChapter, juce::String::fromUTF8 ("Export chapter\xe2\x80\xa6"), ready && hasAudio);
            add (fileExportSelection, juce::String::fromUTF8 ("Export selection\xe2\x80\xa6"), ready && hasSel);
            menu.addSeparator();
            add (fileSettings, juce::String::fromUTF8 ("Settings\xe2\x80\xa6"), true);
            break;

        case 1:   // Edit
            add (editUndo, "Undo", ready && ! session.undoSteps.empty(), undo);
            add (editRedo, "Redo", ready && ! session.redoSteps.empty(), redo);
            menu.addSeparator();
            add (editCut, "Cut", ready && hasSel);
            add (editCopy, "Copy", ready && hasSel);
            add (editPaste, "Paste", ready && ! clipboard.empty());
            add (editDelete, "Delete", ready && hasSel, deleteSelection);
            menu.addSeparator();
            add (editSelectAll, "Select all", ready && hasAudio, Action::selectAll);
            menu.addSeparator();
            add (editRoomTone, "Replace with room tone", ready && hasSel, roomTone);
            add (editReRecord, "Re-record this part", ready, record);
            break;

        case 2:   // Effects
        {
            const auto hint = rules.reason();

            if (hint.isNotEmpty())
            {
                // Number 0 is what JUCE returns when nothing was chosen, so it can serve for a
                // disabled line of text that never runs a command.
                add (0, hint, false);
                menu.addSeparator();
            }

            for (int i = 0; i < larkspur::numModules; ++i)
                add (fxLarkspurBase + i, larkspur::nameOf ((larkspur::Module) i), rules.effect());

            menu.addSeparator();

            auto masterText = juce::String (hasSel ? "Master selection" : "Master");
            const auto m = masteringLane();

            // Says which track would be mastered when that is not the one in focus, so the user is
            // not surprised by a change on another lane. Tracks are counted from 1 on screen.
            if (session.trackCount() >= 2 && m >= 0 && m != f)
                masterText << " on track " << juce::String (m + 1);

            add (fxMaster, masterText, rules.master());
            add (fxTestAcx, "Test against the ACX levels", rules.acxTest());
            menu.addSeparator();
            add (fxRepairs, juce::String::fromUTF8 ("Repairs for the selection\xe2\x80\xa6"), rules.repairs());
            menu.addSeparator();
            add (fxFadeIn, "Fade in", rules.fades());
            add (fxFadeOut, "Fade out", rules.fades());
            add (fxCrossfade, "Crossfade clips", rules.fades());
            menu.addSeparator();
            add (fxScanPlugins, juce::String::fromUTF8 ("Scan for plugins\xe2\x80\xa6"), rules.scan());

            const auto order = PluginMenuOrder::of (pluginHost.knownPlugins.getTypes());

            for (int i = 0; i < order.types.size(); ++i)
            {
                if (order.headers[i].isNotEmpty())
                {
                    menu.addSeparator();
                    menu.addSectionHeader (order.headers[i]);
                }

                // The number is the item's place in this ordered list. openPlugin sorts the known
                // plug-ins in the same way before it looks the number up, so the two must use the
                // same order.
                add (fxPluginBase + i, order.types.getReference (i).name, rules.effect());
            }

            break;
        }

        case 3:   // Macros
            if (const auto why = MenuRules::macrosReason (idle); why.isNotEmpty())
            {
                add (0, why, false);
                menu.addSeparator();
            }

            add (macroOpenMaker, juce::String::fromUTF8 ("Macro Maker\xe2\x80\xa6"), idle);
            menu.addSeparator();

            for (int i = 0; i < (int) macroStore.macros.size(); ++i)
                add (macroBase + i, macroStore.macros[(size_t) i].name, idle);

            if (macroStore.macros.empty())
                add (0, "No macros saved yet", false);

            menu.addSeparator();
            add (macroImport, juce::String::fromUTF8 ("Import macro\xe2\x80\xa6"), idle);
            break;

        case 4:   // Help
            add (helpManual, "How " + appName + " works", true);
            add (helpShortcuts, juce::String::fromUTF8 ("Keyboard shortcuts\xe2\x80\xa6"), true);
            menu.addSeparator();
            add (helpAbout, "About " + appName, true);
            break;

        default:
            break;
    }

    return menu;
}

// Carries out a menu choice by its number. Most commands check the state themselves; scanning, the
// stages, the plug-ins and the macros depend on the idle flag taken here.
void MainComponent::runMenuItem (int id)
{
    const auto idle = recorder.state.load() == Stopped && jobName.isEmpty();

    switch (id)
    {
        case fileOpenProject:      chooseAndOpenProject(); break;
        case fileOpen:             chooseAndOpen(); break;
        case fileExportChapter:    showExport(); break;
        case fileExportSelection:  if (recorder.selectionStart < recorder.selectionEnd) exportSelection (recorder.selectionStart, recorder.selectionEnd); break;
        case fxMaster:             showStrip(); break;
        case fxRepairs:            showEditBarOnFocusedLane(); break;
        case fileSaveProject:     saveProject(); break;
        case fileSaveProjectFile: saveProjectFile ({}); break;
        case fileSettings:         showDeviceSettings (0); break;
        case fileQuit:             if (auto* app = juce::JUCEApplication::getInstance()) app->systemRequestedQuit(); break;
        case editUndo:             doUndo(); break;
        case editRedo:             doRedo(); break;
        case editCut:              doCut(); break;
        case editCopy:             doCopy(); break;
        case editPaste:            doPaste(); break;
        case editDelete:           doDelete(); break;
        case editSelectAll:        selectAll(); break;
        case editReRecord:         startTake (false); break;
        case editRoomTone:         doRoomTone(); break;
        case fxTestAcx:            remeasure (true); break;
        case fxFadeIn:             doFade (true); break;
        case fxFadeOut:            doFade (false); break;
        case fxCrossfade:          doCrossfade(); break;
        case fxScanPlugins:        if (idle) scanForPlugins(); break;
        case macroOpenMaker:       showMacroMaker(); break;
        case macroImport:          importMacro(); break;
        case helpManual:           showManual(); break;
        case helpShortcuts:        showDeviceSettings (1); break;
        case helpAbout:            showDeviceSettings (2); break;
        default:
        {
            // Plug-in and macro numbers are positions in lists looked up again now, in
            // the menu's own order, so a stale number beyond a list does nothing.
            if (id >= fxLarkspurBase && id < fxLarkspurBase + larkspur::numModules && idle)
                openLarkspur ((larkspur::Module) (id - fxLarkspurBase), -1);
            else if (id >= fxPluginBase && id < macroBase && idle)
                openPlugin (id - fxPluginBase);
            else if (id >= macroBase && idle)
                runMacro (id - macroBase);

            break;
        }
    }
}

//==============================================================================
// The one-job runner, fades and crossfades, and re-measuring

void MainComponent::runAudioJob (const juce::String& name, std::function<bool (juce::String&)> job)
{
    if (jobName.isNotEmpty() || job == nullptr)
        return;

    if (recorder.state.load() != Stopped)
    {
        stopPlayback();
        return;
    }

    jobName = name;
    jobProgress.store (0.0);
    refreshButtons();
    repaint();

    // The job (and whatever chapter it holds) is let go of by the completion, on the
    // message thread, unless the window went first.
    auto work = std::make_shared<std::function<bool (juce::String&)>> (std::move (job));
    juce::WeakReference<MainComponent> weak (this);

    pool.addJob ([weak, name, work]
    {
        juce::String error;
        const auto ok = (*work) (error);

        juce::MessageManager::callAsync ([weak, name, work, ok, error]
        {
            auto* self = weak.get();

            if (self == nullptr)
                return;

            self->jobName.clear();
            self->jobProgress.store (0.0);

            if (! ok)
                self->showAlert (juce::MessageBoxIconType::InfoIcon, name + " did not run",
                                 error + "\n\nNothing was changed.");

            // Measured again whether or not the job succeeded; quietly, so the window is free
            // again at once.
            self->remeasure (false);
            self->refreshButtons();

            const auto f = self->session.focused;

            if (f >= 0 && f < (int) self->waves.size())
                self->waves[(size_t) f]->repaint();

            self->repaint();
        });
    });
}

// The focused chapter with a hold on its track, so a job can go on reading it even if the track is
// removed meanwhile. Empty when there are no tracks.
std::shared_ptr<Chapter> MainComponent::holdFocusedChapter()
{
    const auto n = session.trackCount();

    if (n == 0)
        return {};

    return holdChapter (session.track (juce::jlimit (0, n - 1, session.focused)));
}

juce::File MainComponent::renderFolder() const
{
    return workingFolder.getFullPathName().isEmpty() ? intermediatesFolder ("effects") : workingFolder;
}

// Fades the selection of the focused lane in or out. Range, folder and chapter are copied into the
// job, so a selection moved while it runs has no effect on it.
void MainComponent::doFade (bool fadeIn)
{
    const auto from = recorder.selectionStart, to = recorder.selectionEnd;

    if (to <= from)
        return;

    auto chapter = holdFocusedChapter();

    if (chapter == nullptr)
        return;

    const auto folder = renderFolder();

    runAudioJob (fadeIn ? "Fade in" : "Fade out", [chapter, folder, from, to, fadeIn] (juce::String& error)
    {
        return fades::applyFade (*chapter, folder, from, to, fadeIn, error);
    });
}

// Crossfades the clips that meet within the selection. The plan is made here first, on a copy of
// the segments, so a selection with nothing to crossfade is answered at once instead of after a
// job.
void MainComponent::doCrossfade()
{
    const auto from = recorder.selectionStart, to = recorder.selectionEnd;

    if (to <= from)
        return;

    auto chapter = holdFocusedChapter();

    if (chapter == nullptr)
        return;

    const auto folder = renderFolder();
    const auto plan = fades::planCrossfade (chapter->snapshot(), from, to);

    if (plan.half <= 0 || plan.error.isNotEmpty())
    {
        showAlert (juce::MessageBoxIconType::InfoIcon, "Nothing to crossfade", plan.error);
        return;
    }

    // The job gets the range and not the plan; applyCrossfade works from the chapter itself.
    runAudioJob ("Crossfade", [chapter, folder, from, to] (juce::String& error)
    {
        return fades::applyCrossfade (*chapter, folder, from, to, error);
    });
}

// Measures the focused chapter's levels on the pool. With status it is a job of its own with
// progress and makes the window busy; without, it waits quietly behind other jobs, as after each
// edit. An empty chapter just marks the readouts stale.
void MainComponent::remeasure (bool withStatus)
{
    auto chapter = holdFocusedChapter();

    if (chapter == nullptr || chapter->length() <= 0)
    {
        acxFresh = false;
        repaint();
        return;
    }

    if (withStatus)
    {
        if (jobName.isNotEmpty())
            return;

        jobName = "Testing";
        jobProgress.store (0.0);
        refreshButtons();
        repaint();
    }

    // The figures describe this chapter at this version; the completion calls them
    // current only when the focused lane still shows exactly that.
    const auto version = chapter->version.load();
    const auto rate = chapter->rate;
    auto progress = withStatus ? progressCallback() : std::function<bool (double)>();
    juce::WeakReference<MainComponent> weak (this);

    pool.addJob ([weak, chapter, version, rate, progress, withStatus]
    {
        auto result = std::make_shared<AcxResult> (measureChapter (*chapter, rate, progress));

        juce::MessageManager::callAsync ([weak, chapter, version, result, withStatus]
        {
            auto* self = weak.get();

            if (self == nullptr)
                return;

            const auto n = self->session.trackCount();
            const auto f = n > 0 ? juce::jlimit (0, n - 1, self->session.focused) : -1;
            // Two conditions: the focused lane must still show this very chapter, and its version
            // must not have moved. After a further edit the figures are stored but shown as stale,
            // and the measurement that edit started replaces them.
            const auto same = f >= 0 && &self->session.track (f).chapter == chapter.get()
                              && chapter->version.load() == version;

            self->showReadouts (*result, same);

            if (withStatus)
            {
                self->jobName.clear();
                self->refreshButtons();
            }

            self->repaint();
        });
    });
}

//==============================================================================
// Immersion and mixdown

void MainComponent::showImmersion()
{
    if (auto* box = trackCallOut.getComponent())
        box->dismiss();

    auto panel = std::make_unique<ImmersionPanel> (session);
    const auto size = ImmersionPanel::wantedSize (session.trackCount());
    panel->setSize (size.first, size.second);
    panel->onChange = [this]
    {
        refreshHeads();
        refreshButtons();
        repaint();
    };
    panel->onClose = [this]
    {
        if (auto* box = trackCallOut.getComponent())
            box->dismiss();
    };

    trackCallOut = &juce::CallOutBox::launchAsynchronously (std::move (panel), immersionButton.getBounds(), this);
}

// Opens the mixdown panel the same way. It hands back the chosen tracks' numbers, and mixDown
// closes the call-out itself before it starts.
void MainComponent::showMixdown()
{
    if (auto* box = trackCallOut.getComponent())
        box->dismiss();

    auto panel = std::make_unique<MixdownPanel> (session);
    const auto size = MixdownPanel::wantedSize (session.trackCount());
    panel->setSize (size.first, size.second);
    panel->onMix = [this] (std::vector<int> picked) { mixDown (std::move (picked)); };
    panel->refresh();

    trackCallOut = &juce::CallOutBox::launchAsynchronously (std::move (panel), mixDownButton.getBounds(), this);
}

// Sums at least two tracks into a new file and puts one mixed lane in their place. The render
// works on held tracks; the session is changed in the completion. A failed render removes its file
// again.
void MainComponent::mixDown (std::vector<int> chosen)
{
    if (auto* box = trackCallOut.getComponent())
        box->dismiss();

    if (chosen.size() < 2 || jobName.isNotEmpty())
        return;

    // A rolling take ends and joins its track first; playback just stops.
    if (recorder.state.load() != Stopped)
        stopPlayback();

    // Sorted so the first number is the lowest: the mix is built from that track in the
    // completion, whatever order the boxes were ticked in.
    std::sort (chosen.begin(), chosen.end());
    jobName = "Mixing down";
    jobProgress.store (0.0);
    refreshButtons();
    repaint();

    // The time in milliseconds keeps the names of successive mixes apart, as an earlier mix may
    // still be needed by Undo.
    const auto file = workingFolder.getChildFile ("mix-" + juce::String (juce::Time::currentTimeMillis()) + ".wav");
    auto progress = progressCallback();
    juce::WeakReference<MainComponent> weak (this);

    // The chosen tracks are resolved and held here; the render never looks at the
    // session's track list.
    std::vector<std::shared_ptr<Track>> held;

    for (const auto index : chosen)
        if (index >= 0 && index < session.trackCount())
            held.push_back (holdTrack (session.track (index)));

    const auto rate = session.sampleRate();
    // The mix takes its channel count from the first track of the session, not from the first of
    // those chosen.
    const auto channels = session.trackCount() > 0 ? (int) session.track (0).chapter.channels : 1;

    pool.addJob ([weak, held, rate, channels, chosen, file, progress]
    {
        MixResult result;
        juce::String error;
        const auto rendered = renderMixdown (held, rate, channels, file, result, error, progress);

        // The holds go with the completion, so a track given up meanwhile is let go of
        // on the message thread.
        juce::MessageManager::callAsync ([weak, held, chosen, file, rendered, result, error]
        {
            auto* self = weak.get();

            if (self == nullptr)
                return;

            self->jobName.clear();

            if (! rendered)
            {
                file.deleteFile();

                if (error.isNotEmpty() && error != "Stopped.")
                    self->showAlert (juce::MessageBoxIconType::WarningIcon, "Could not mix down", error);

                self->refreshButtons();
                self->repaint();
                return;
            }

            const auto target = chosen.front();
            const auto len = result.length;
            const auto limited = result.limited;
            auto picked = chosen;
            auto lane = target < self->session.trackCount()
                            ? mixedLane (self->session.track (target), file, len, self->formats)
                            : std::unique_ptr<Track>();

            // If the track is gone, or the session refuses the swap, nothing is replaced and the
            // lanes stay as they were.
            if (lane == nullptr || ! self->session.replaceWithMix (picked, std::move (lane)))
            {
                self->refreshButtons();
                self->repaint();
                return;
            }

            self->recorder.setCursor (0);
            self->recorder.clearSelection();
            // The track list has changed, so the lanes are built anew before the view is fitted:
            // fitTheChapter works on the new ones.
            self->rebuildLanes();
            self->fitTheChapter();
            self->remeasure (false);
            self->refreshButtons();
            self->repaint();

            // Said only when the limiter caught the sum, in its own words.
            if (limited)
                self->showAlert (juce::MessageBoxIconType::InfoIcon, mixdownLimitedTitle(), mixdownLimitedMessage());
        });
    });
}

//==============================================================================
// The effect windows: the built-in stages and the plug-ins

namespace
{

/** The lane the effects act on: the focused one, held to the lanes. */
int focusedLaneOf (const Session& session)
{
    return juce::jlimit (0, juce::jmax (0, session.trackCount() - 1), session.focused);
}

/** An open output to hear a preview through. */
bool hasOutputFor (Recorder& recorder)
{
    auto* device = recorder.deviceManager.getCurrentAudioDevice();
    return device != nullptr && device->getCurrentBufferSizeSamples() > 0;
}

} // namespace

// True when an effect window is open on the chapter itself. One opened to set up a macro step
// changes no audio, so it does not lock the buttons and menus as a panel does.
bool MainComponent::effectWindowOnChapter() const
{
    return (pluginWindow != nullptr && pluginStep < 0) || (stageWindow != nullptr && stageStep < 0);
}

bool MainComponent::pageIsOpen() const
{
    return masteringPage.isOpen() || exportPage.isOpen();
}

// Tells an open effect window whether Apply can work, and if not why. refreshButtons calls it each
// time, so the reason follows the transport and the focus. Windows on a macro step may always
// apply, since that only stores settings.
void MainComponent::refreshEffectWindows()
{
    if (pluginWindow == nullptr && stageWindow == nullptr)
        return;

    const auto n = session.trackCount();
    const auto f = focusedLaneOf (session);
    const auto hasAudio = n > 0 && session.track (f).chapter.length() > 0;
    const auto idle = recorder.state.load() == Stopped && jobName.isEmpty();

    juce::String why;

    // The reasons are tried in the order in which the user has to deal with them: no audio first,
    // then a running job, then the transport.
    if (! hasAudio)
        why = n >= 2 ? "Track " + juce::String (f + 1) + " has nothing recorded on it. Click a lane to choose a different one."
                     : juce::String ("There is nothing recorded to run this over");
    else if (jobName.isNotEmpty())
        why = "Waiting for " + jobName.toLowerCase();
    else if (! idle)
        why = "Stop playback first";

    if (pluginWindow != nullptr)
    {
        if (pluginStep >= 0)
            pluginWindow->setCanApply (true, {});
        else
            pluginWindow->setCanApply (hasAudio && idle, why);

        pluginWindow->setPreviewing (recorder.isAuditioning());
    }

    if (stageWindow != nullptr)
    {
        auto& panel = stageWindow->panel();

        if (stageStep >= 0)
            panel.setCanApply (true, {});
        else
            panel.setCanApply (hasAudio && idle, why);

        // A render counts as a preview already, so the button offers Stop from the press on and
        // not just once sound is heard.
        panel.setPreviewing (larkspurPreview.isRendering() || recorder.isAuditioning());
    }
}

// Opens the window of one built-in stage, either on the chapter or, with macroStep 0 or more and
// the macro maker visible, on that step of the draft macro. One effect window is open at a time,
// so any other is closed first.
void MainComponent::openLarkspur (larkspur::Module m, int macroStep)
{
    if (recorder.state.load() != Stopped || jobName.isNotEmpty() || session.trackCount() == 0)
        return;

    closePluginWindow();
    closeLarkspurWindow();

    const auto forMacro = macroStep >= 0 && macroMaker != nullptr && macroMaker->isVisible();
    larkspur::Settings settings;

    if (forMacro)
    {
        // A step of the draft opens on its own settings, never on those last applied.
        const auto& steps = macroMaker->maker().draft().steps;

        // A number that does not name a built-in stage in the present draft opens nothing, as the
        // draft may have changed since the step was clicked.
        if (macroStep >= (int) steps.size() || ! steps[(size_t) macroStep].isLarkspur)
            return;

        settings = steps[(size_t) macroStep].settings;
    }
    else if (const auto last = larkspurSettings.find ((int) m); last != larkspurSettings.end())
    {
        settings = last->second;
    }

    const auto what = recorder.selectionEnd > recorder.selectionStart ? juce::String ("the selection")
                                                                      : juce::String ("the whole track");

    stageWindow = std::make_unique<LarkspurWindow> (m, settings, what);
    stageWindow->setBackgroundColour (juce::Colour (0xff17181c));
    stageStep = forMacro ? macroStep : -1;
    stageWindow->onClose = [this] { closeLarkspurWindow(); };

    auto& panel = stageWindow->panel();

    if (forMacro)
    {
        auto& maker = macroMaker->maker();
        maker.editingStep = macroStep;
        maker.chainList.repaint();
        maker.refreshButtons();

        panel.applyNote = "Apply keeps these settings in this step of the macro";
        panel.applyTip = "Keep these settings in this step. No audio is changed";
        panel.setCanApply (true, {});
        panel.onApply = [this] (larkspur::Settings chosen)
        {
            if (stageStep >= 0 && macroMaker != nullptr && macroMaker->isVisible())
            {
                // Copied because closing the window below sets stageStep back to -1, and used
                // twice, for the draft and for the maker's list.
                const auto at = stageStep;
                MacroStepEdit::applied (macroMaker->maker().draft(), at, chosen);
                macroMaker->maker().stepChanged (at);
            }

            closeLarkspurWindow();
        };
    }
    else
    {
        // Only Apply remembers: Preview and Cancel leave the last applied settings as they were.
        panel.onApply = [this, m] (larkspur::Settings chosen)
        {
            larkspurSettings[(int) m] = chosen;
            applyLarkspurEffect (m, chosen);
        };
    }

    panel.onPreview = [this, m] (larkspur::Settings chosen) { previewLarkspur (m, chosen); };
    panel.onStopPreview = [this] { stopLarkspurPreview(); };

    // Compression and Gate show the level they will work on, measured as the window opens.
    if (m == larkspur::Module::Compression || m == larkspur::Module::Gate)
    {
        const auto& chapter = session.track (focusedLaneOf (session)).chapter;
        const auto hasSelection = recorder.selectionEnd > recorder.selectionStart;
        const auto level = measureInputLevel (chapter, hasSelection ? recorder.selectionStart : 0,
                                              hasSelection ? recorder.selectionEnd : chapter.length());
        panel.inputLevel = level.level;
        panel.levelKnown = level.varied;
        panel.repaint();
    }

    refreshButtons();
}

// Closes the stage window and brings the macro maker out of its editing state. The preview is
// stopped while the window still exists, because that updates its panel.
void MainComponent::closeLarkspurWindow()
{
    if (stageWindow == nullptr)
        return;

    stopLarkspurPreview();

    if (stageStep >= 0 && macroMaker != nullptr)
    {
        auto& maker = macroMaker->maker();
        maker.editingStep = -1;
        maker.chainList.repaint();
        maker.refreshButtons();
    }

    stageStep = -1;

    // Usually called from one of the window's own buttons: it goes once that call has returned.
    auto* window = stageWindow.release();
    window->setVisible (false);
    juce::MessageManager::callAsync ([window] { delete window; });
    refreshButtons();
}

// Stops a stage's preview in either phase, rendering or sounding. Every caller may use it without
// asking which; with nothing running it just sets the button and the panel right.
void MainComponent::stopLarkspurPreview()
{
    // The render is not waited for: it sees its stop flag and gives up, and its
    // result can no longer play because its ticket is stale.
    if (larkspurPreview.stop())
    {
        // Cleared here only if a render was under way. Its completion will find its ticket stale
        // and return early, so without this the window would stay busy for good.
        jobName.clear();
        jobProgress = 0.0;
    }

    recorder.stopAudition();

    if (stageWindow != nullptr)
        stageWindow->panel().setPreviewing (false);

    refreshButtons();
    repaint();
}

// Renders a short stretch through the stage and plays it. The render is a job, so other work
// waits; the sound that follows is not. The chapter itself is never changed.
void MainComponent::previewLarkspur (larkspur::Module m, const larkspur::Settings& settings)
{
    // A press while one renders or plays is Stop: a second preview never starts over a first.
    if (larkspurPreview.isRendering() || recorder.isAuditioning())
    {
        stopLarkspurPreview();
        return;
    }

    if (jobName.isNotEmpty() || stageWindow == nullptr || session.trackCount() == 0)
        return;

    if (recorder.state.load() != Stopped)
    {
        stopPlayback();
        return;
    }

    // Held for the render, so the chapter outlives it whatever happens to the track.
    const auto chapter = holdFocusedChapter();
    const auto span = larkspur::previewSpan (chapter->rate, chapter->length(), recorder.cursor.load(),
                                             recorder.selectionStart, recorder.selectionEnd);

    if (span.isEmpty())
    {
        stageWindow->panel().setCanApply (false, "There is no audio at the cursor to preview.");
        return;
    }

    if (! hasOutputFor (recorder))
    {
        showAlert (juce::MessageBoxIconType::InfoIcon, "Nothing to play it through",
                   "There is no audio output open, so there is nothing for a preview to come out of.");
        return;
    }

    // The ticket marks this preview. Stopping, or starting another, makes it stale, and the
    // completion then does nothing.
    const auto started = larkspurPreview.start();
    jobName = "Previewing";
    jobProgress = 0.0;
    stageWindow->panel().setPreviewing (true);
    refreshButtons();
    repaint();

    const auto channels = juce::jlimit (1, 2, (int) chapter->channels);
    const auto name = larkspur::nameOf (m);
    const auto ticket = started.ticket;
    auto stop = started.stop;
    auto stillHere = alive;
    // A plain pointer into the window. It stays valid while the job runs because the destructor
    // waits for the pool before the members go.
    auto* progressOut = &jobProgress;
    juce::WeakReference<MainComponent> weak (this);

    pool.addJob ([weak, chapter, m, settings, span, ticket, stop, stillHere, progressOut, channels, name]
    {
        auto buffer = std::make_shared<juce::AudioBuffer<float>> (channels, (int) (span.end - span.start));
        // Cleared so that samples the stage does not deliver are silence and not whatever the
        // memory held.
        buffer->clear();
        int written = 0;

        const larkspur::Sink sink = [&buffer, &written] (const float* const* data, int delivered, int count)
        {
            // Takes no more than still fits, so a stage that delivers beyond the span cannot write
            // past the buffer. The surplus is dropped and the stage is told to go on.
            const auto n = juce::jmin (count, buffer->getNumSamples() - written);

            if (n <= 0 || delivered <= 0)
                return true;

            for (int c = 0; c < buffer->getNumChannels(); ++c)
                buffer->copyFrom (c, written, data[juce::jmin (c, delivered - 1)], n);

            written += n;
            return true;
        };

        larkspur::Readout readout;
        juce::String error;
        const auto ok = larkspur::runLarkspur (*chapter, m, settings, span.measureFrom, span.measureTo, span.runFrom,
                                               span.start, span.end, sink, readout, error,
                                               [stop, stillHere, progressOut] (double fraction)
                                               {
                                                   // Asked at each progress step. False ends the
                                                   // render, either because Stop was pressed or because
                                                   // the window is going.
                                                   if (stop->load() || ! stillHere->load())
                                                       return false;

                                                   progressOut->store (fraction);
                                                   return true;
                                               });

        juce::MessageManager::callAsync ([weak, chapter, ticket, ok, buffer, error, readout, name]
        {
            auto* self = weak.get();

            // Stopped or replaced meanwhile: nothing at all happens.
            if (self == nullptr || ! self->larkspurPreview.finished (ticket))
                return;

            self->jobName.clear();
            self->jobProgress = 0.0;

            if (ok)
            {
                if (self->stageWindow != nullptr)
                {
                    self->stageWindow->panel().readout = readout;
                    self->stageWindow->panel().repaint();
                }

                // A take or playback may have begun while this was rendering; then the preview is
                // not played over it.
                if (self->recorder.state.load() == Stopped && buffer->getNumSamples() > 0)
                    self->recorder.audition (*buffer);
            }
            else
            {
                if (self->stageWindow != nullptr)
                    self->stageWindow->panel().setPreviewing (false);

                self->showAlert (juce::MessageBoxIconType::InfoIcon, name + " could not be previewed", error);
            }

            self->refreshButtons();
            self->repaint();
        });
    });
}

// Applies a stage to the selection or the whole chapter. The window is closed first, since the
// settings are kept and applyToFocusedRange may refuse or just stop the transport.
void MainComponent::applyLarkspurEffect (larkspur::Module m, const larkspur::Settings& settings)
{
    // The panel's Apply has remembered the settings already; they outlast the window even when nothing runs.
    savePreferences();
    closeLarkspurWindow();

    applyToFocusedRange (larkspur::nameOf (m),
                         [m, settings] (Chapter& chapter, const juce::File& folder, juce::int64 from, juce::int64 to,
                                        juce::String& error, std::function<bool (double)> progress)
                         {
                             return larkspur::applyLarkspur (chapter, folder, m, settings, from, to, error, progress);
                         });
}

// Opens a plug-in's window by its place in the Effects menu. The plug-in is loaded at the focused
// chapter's rate, and at least at 8,000 Hz. A plug-in that will not load has already been reported
// by openInstance.
void MainComponent::openPlugin (int index)
{
    if (recorder.state.load() != Stopped || jobName.isNotEmpty() || session.trackCount() == 0)
        return;

    // The Effects menu's own order, so the number names the item that was chosen.
    const auto types = PluginMenuOrder::of (pluginHost.knownPlugins.getTypes()).types;

    if (index < 0 || index >= types.size())
        return;

    closePluginWindow();
    closeLarkspurWindow();

    const auto description = types.getReference (index);
    const auto rate = juce::jmax (8000.0, session.track (focusedLaneOf (session)).chapter.rate);
    auto instance = openInstance (description, rate);

    if (instance == nullptr)
        return;

    // The window opens on the last applied settings; only Apply remembers new ones.
    if (const auto last = pluginStates.find (description.createIdentifierString());
        last != pluginStates.end() && last->second.getSize() > 0)
        instance->setStateInformation (last->second.getData(), (int) last->second.getSize());

    // A member of its own, because the callbacks below outlive this method; they hand the
    // description on with the state the window gives them.
    shownPlugin = description;
    const auto what = recorder.selectionEnd > recorder.selectionStart ? juce::String ("the selection")
                                                                      : juce::String ("the whole track");

    pluginWindow = std::make_unique<PluginWindow> (std::move (instance), description, what);
    pluginWindow->onClose = [this] { closePluginWindow(); };
    pluginWindow->onApply = [this] (juce::MemoryBlock state) { applyOnePlugin (shownPlugin, std::move (state)); };
    pluginWindow->onPreview = [this] (juce::MemoryBlock state) { previewOnePlugin (shownPlugin, std::move (state)); };
    pluginWindow->onStopPreview = [this] { stopPluginPreview(); };
    refreshButtons();
}

// Loads a plug-in or tells the user why it would not load. Null means the message has been shown,
// so callers simply return.
std::unique_ptr<juce::AudioPluginInstance> MainComponent::openInstance (const juce::PluginDescription& description,
                                                                        double rate)
{
    juce::String error;
    auto instance = pluginHost.instantiate (description, rate, 1024, error);

    if (instance == nullptr)
        showAlert (juce::MessageBoxIconType::WarningIcon, description.name + " would not open",
                   error + "\n\nIt loaded when it was scanned, so something has changed since -- it may have been moved, "
                           "or it may want a licence it cannot find.");

    return instance;
}

// Ends the preview, frees the macro step that was being edited, and closes the window. Nothing is
// remembered here; settings are kept by applyOnePlugin alone.
void MainComponent::closePluginWindow()
{
    if (pluginWindow == nullptr)
        return;

    // A preview still rendering can no longer play: its ticket goes stale here.
    pluginPreview.stop();
    recorder.stopAudition();

    if (pluginStep >= 0 && macroMaker != nullptr)
    {
        auto& maker = macroMaker->maker();
        maker.editingStep = -1;
        maker.chainList.repaint();
        maker.refreshButtons();
    }

    pluginStep = -1;

    // Usually called from one of the window's own buttons: it goes once that call has returned.
    auto* window = pluginWindow.release();
    window->setVisible (false);
    juce::MessageManager::callAsync ([window] { delete window; });
    refreshButtons();
}

// Stops the sound of a plug-in's preview. Unlike the stages' preview, it leaves a render that is
// still running alone.
void MainComponent::stopPluginPreview()
{
    recorder.stopAudition();

    if (pluginWindow != nullptr)
        pluginWindow->setPreviewing (false);
}

// Renders the selection, or what follows the cursor, through one plug-in and plays it. At most
// previewSeconds are taken, and never more than the chapter still has.
void MainComponent::previewOnePlugin (const juce::PluginDescription& description, juce::MemoryBlock state)
{
    if (jobName.isNotEmpty() || session.trackCount() == 0)
        return;

    if (recorder.state.load() != Stopped)
    {
        stopPlayback();
        return;
    }

    const auto chapter = holdFocusedChapter();
    const auto rate = chapter->rate;
    const auto hasSelection = recorder.selectionEnd > recorder.selectionStart;
    const auto start = hasSelection ? recorder.selectionStart : recorder.cursor.load();
    const auto six = rate > 0.0 ? (juce::int64) std::lround (previewSeconds * rate) : (juce::int64) 264600;
    auto length = hasSelection ? juce::jmin (recorder.selectionEnd - recorder.selectionStart, six) : six;
    // The remainder may be zero or negative when the cursor stands at or beyond the end; the check
    // below then puts the reason in the window.
    length = juce::jmin (length, chapter->length() - start);

    if (length <= 0)
    {
        if (pluginWindow != nullptr)
            pluginWindow->setCanApply (false, "There is no audio at the cursor to preview.");

        return;
    }

    if (! hasOutputFor (recorder))
    {
        showAlert (juce::MessageBoxIconType::InfoIcon, "Nothing to play it through",
                   "There is no audio output open, so there is nothing for a preview to come out of. Choose an output "
                   "in Settings.\n\nApply still works -- it writes to the track rather than to the speakers.");
        return;
    }

    jobName = "Preview";
    jobProgress = 0.0;
    refreshButtons();
    repaint();

    const auto ticket = pluginPreview.start().ticket;
    const std::vector<PluginSlot> chain { PluginSlot { description, std::move (state), false } };
    auto* host = &pluginHost;
    const auto name = description.name;
    juce::WeakReference<MainComponent> weak (this);

    pool.addJob ([weak, chapter, host, chain, start, length, ticket, name]
    {
        auto buffer = std::make_shared<juce::AudioBuffer<float>>();
        juce::String error;
        const auto ok = renderThroughPlugins (*chapter, *host, chain, start, length, *buffer, error);

        juce::MessageManager::callAsync ([weak, chapter, ok, buffer, error, ticket, name]
        {
            auto* self = weak.get();

            if (self == nullptr)
                return;

            // Done before the ticket is looked at, since this job set the name. A preview that may
            // no longer play still has to free the window.
            self->jobName.clear();
            self->jobProgress = 0.0;

            // A preview whose window closed (or that was replaced) meanwhile plays nothing.
            if (self->pluginPreview.finished (ticket))
            {
                if (! ok)
                {
                    self->showAlert (juce::MessageBoxIconType::InfoIcon, name + " could not be previewed", error);
                }
                else if (self->recorder.state.load() == Stopped && buffer->getNumSamples() > 0)
                {
                    self->recorder.audition (*buffer);

                    if (self->pluginWindow != nullptr)
                        self->pluginWindow->setPreviewing (true);
                }
            }

            self->refreshButtons();
            self->repaint();
        });
    });
}

// Applies a plug-in with the given state to the selection or the whole chapter. The state is
// stored first, under the same identifier openPlugin looks it up by.
void MainComponent::applyOnePlugin (const juce::PluginDescription& description, juce::MemoryBlock state)
{
    // Remembered and closed first, always: the state outlasts the window even when nothing runs.
    pluginStates[description.createIdentifierString()] = state;
    savePreferences();
    closePluginWindow();

    // The state is moved into the chain, so it has to be stored above, before this line.
    const std::vector<PluginSlot> chain { PluginSlot { description, std::move (state), false } };
    auto* host = &pluginHost;

    applyToFocusedRange (description.name,
                         [host, chain] (Chapter& chapter, const juce::File& folder, juce::int64 from, juce::int64 to,
                                        juce::String& error, std::function<bool (double)> progress)
                         {
                             return applyPlugins (chapter, folder, *host, chain, from, to, error, progress);
                         });
}

// The common path of both kinds of effect: work out the range, run the given render on the pool,
// then report, measure again and repaint. Without a selection the whole chapter is meant. As in
// runAudioJob, a running transport is stopped and the effect is not run.
void MainComponent::applyToFocusedRange (const juce::String& name, RangeRender render)
{
    if (jobName.isNotEmpty() || session.trackCount() == 0)
        return;

    if (recorder.state.load() != Stopped)
    {
        stopPlayback();
        return;
    }

    const auto lane = focusedLaneOf (session);
    // Held by the job and by its completion, so the chapter outlives the render and is let go of
    // on the message thread.
    const auto chapter = holdFocusedChapter();
    const auto hasSelection = recorder.selectionEnd > recorder.selectionStart;
    const auto from = hasSelection ? recorder.selectionStart : (juce::int64) 0;
    const auto to = hasSelection ? recorder.selectionEnd : chapter->length();

    if (to <= from)
        return;

    jobName = name;
    jobProgress = 0.0;
    refreshButtons();
    repaint();

    const auto folder = renderFolder();
    auto progress = progressCallback();
    juce::WeakReference<MainComponent> weak (this);

    pool.addJob ([weak, chapter, folder, render, from, to, progress, name, lane]
    {
        juce::String error;
        const auto ok = render (*chapter, folder, from, to, error, progress);

        juce::MessageManager::callAsync ([weak, chapter, ok, error, name, lane]
        {
            auto* self = weak.get();

            if (self == nullptr)
                return;

            self->jobName.clear();
            self->jobProgress = 0.0;

            if (! ok && error != "Stopped.")
                self->showAlert (juce::MessageBoxIconType::WarningIcon, name + " did not run",
                                 error + "\n\nNothing was changed.");

            self->remeasure (false);
            self->refreshButtons();

            // Repaints the lane the effect was applied to, even if the focus has moved meanwhile,
            // provided that lane still exists.
            if (lane < (int) self->waves.size())
                self->waves[(size_t) lane]->repaint();

            self->repaint();
        });
    });
}

//==============================================================================
// The plug-in scan

namespace
{

/** The scan's modal progress window and its thread. It deletes itself once it has reported.

    Cancel stops the thread at once: the walk of the folders watches for it between two
    folders, and the scan of one file kills its child process within moments, so the window
    never waits out a walk or a file and never has JUCE kill a thread that may hold the
    known list's lock or own a child. */
class Scan : public juce::ThreadWithProgressWindow
{
public:
    // The owner is a weak reference because the scan may outlast the window; the host is a plain
    // reference, which is why stopScan waits for the thread before the host goes.
    Scan (PluginHost& hostToScan, bool everything, juce::WeakReference<MainComponent> mainWindow)
        : juce::ThreadWithProgressWindow ("Looking for plugins", true, true, waitWithoutKilling, "Cancel", nullptr),
          host (hostToScan),
          fullRescan (everything),
          owner (mainWindow)
    {
    }

    // Runs on the scan's thread. A full scan forgets both lists and tries every file; otherwise
    // files already known or refused are left out, so a new scan costs just the new ones.
    void run() override
    {
        juce::StringArray files;

        if (fullRescan)
        {
            host.knownPlugins.clear();
            host.clearRefused();
            files = host.allPluginFiles();
        }
        else
        {
            const auto known = host.knownPlugins.getTypes();

            for (const auto& file : host.allPluginFiles())
            {
                const auto isKnown = std::any_of (known.begin(), known.end(), [&file] (const juce::PluginDescription& d)
                                                  { return d.fileOrIdentifier == file; });

                if (! isKnown && ! host.isRefused (file))
                    files.add (file);
            }
        }

        for (int i = 0; i < files.size(); ++i)
        {
            // The share of files finished before this one: at the third of ten it shows 0.2. The
            // jmax guards the division, though with no files the loop does not run.
            setProgress ((double) i / (double) juce::jmax (1, files.size()));
            setStatusMessage (host.nameForDisplay (files[i]));

            if (threadShouldExit())
                break;

            juce::String error;
            host.scanOne (files[i], error, 30000);
        }

        // Asked to stop anywhere, in the walk of the folders or in a file: the lists are
        // what was learnt before it, and the report must not read as a finished scan.
        cancelled = threadShouldExit();
        // Saved also after Cancel, so what was learnt up to then need not be scanned again.
        host.save();
    }

    // Called on the message thread once the scan's thread has ended, so run's results can be read
    // here without a lock. The report comes first, as the object is gone after the delete.
    void threadComplete (bool) override
    {
        if (auto* main = owner.get())
        {
            main->reportScan (cancelled);
        }

        delete this;
    }

    // stopThread's wait after Cancel: the thread answers within moments (above), so it is
    // waited for rather than killed.
    static constexpr int waitWithoutKilling = -1;

    PluginHost& host;
    const bool fullRescan;
    juce::WeakReference<MainComponent> owner;
    bool cancelled = false;   // written by run, read by threadComplete once the thread has ended

    JUCE_DECLARE_NON_COPYABLE (Scan)
};

} // namespace

// Starts a scan of its own accord over everything when both lists are empty, and over new files
// otherwise. The scan object deletes itself, so the window keeps a pointer to it just for
// stopScan.
void MainComponent::scanForPlugins()
{
    const auto known = pluginHost.knownPlugins.getNumTypes();
    const auto everything = known == 0 && pluginHost.refusedFiles().isEmpty();

    auto* scan = new Scan (pluginHost, everything, juce::WeakReference<MainComponent> (this));
    runningScan = scan;
    scan->setStatusMessage ("Looking in the usual places...");
    scan->launchThread (juce::Thread::Priority::normal);
}

// Called by the destructor. -1 waits without a time limit, which is what keeps the host in place
// until the thread has let go of it.
void MainComponent::stopScan()
{
    // The window going while a scan runs: its thread must not outlive the host it scans
    // into. It stops within moments (the walk ends before its next folder, the file being
    // examined has its child killed); the scan then finds no window and only deletes itself.
    if (runningScan != nullptr)
        runningScan->stopThread (-1);

    runningScan = nullptr;
}

// Receives the result of a scan, tells the user, and brings everything that depends on the known
// list up to date: the saved macros' steps, the macro maker's lists and the menu.
void MainComponent::reportScan (bool cancelled)
{
    runningScan = nullptr;   // its thread has ended; it deletes itself next
    const auto n = pluginHost.knownPlugins.getNumTypes();
    const auto k = pluginHost.refusedFiles().size();

    juce::String text;

    // A cancelled scan has not looked everywhere, so it neither says that nothing is there
    // nor gives the advice for a search that found nothing; the lists stand as they are.
    if (cancelled)
    {
        text = "The scan was cancelled.";

        if (n > 0)
            text << "\n\n" << n << (n == 1 ? " effect is on the Effects menu now." : " effects are on the Effects menu now.");
    }
    else if (n == 0)
        text = "No VST3 effects were found. Marl Zor looks where VST3s are normally installed; if yours are somewhere "
               "else, move or copy them there.";
    else
        text << n << (n == 1 ? " effect is on the Effects menu now." : " effects are on the Effects menu now.");

    if (k > 0)
        text << "\n\n" << k
             << (k == 1 ? " file was refused because it would not load." : " files were refused because they would not load.")
             << " Each one was opened in a process of its own, so nothing it did reached this session.";

    showAlert (juce::MessageBoxIconType::InfoIcon, cancelled ? "Scan cancelled" : n == 0 ? "Nothing found" : "Scan finished", text);

    resolveSavedMacros();

    if (macroMaker != nullptr)
        macroMaker->maker().refreshLists();

    // An empty text differs from any real signature, so the next tick rebuilds the menus even when
    // the number of plug-ins is the same as before.
    lastSignature.clear();
}

//==============================================================================
// The recorder's reports

void MainComponent::reportDropouts (juce::int64 lostSamples, double rate, juce::int64 firstDropout, juce::int32 count)
{
    const auto t = (double) lostSamples / juce::jmax (rate, 1.0);

    if (firstDropout >= 0)
    {
        // The playhead follows when the transport is stopped; the selection collapses onto the
        // same spot, so a roll-in or a new take starts there.
        recorder.cursor = firstDropout;

        if (recorder.state.load() == Stopped)
            recorder.playhead = firstDropout;

        recorder.sendChangeMessage();
        recorder.selectionStart = recorder.selectionEnd = firstDropout;
        recorder.sendChangeMessage();

        const auto lane = focusedLaneOf (session);

        if (lane < (int) waves.size())
            waves[(size_t) lane]->repaint();
    }

    // Losses under a second are given in milliseconds: 4,410 samples at 44,100 Hz are 0.1 s and
    // read as 100 ms, while 88,200 read as 2.0 s.
    const auto length = t < 1.0 ? juce::String (t * 1000.0) + " ms" : juce::String (t, 1) + " s";
    juce::String text (length + " of audio was lost");

    if (count < 2)
        text << " at ";
    else
        text << " across " << count << " dropouts, the first at ";

    text << timecode (juce::jmax (firstDropout, (juce::int64) 0))
         << ". Cursor placed at dropout. Please re-record.\n\nIf dropouts persist, consider restarting computer to "
            "unburden a busy system.";

    showAlert (juce::MessageBoxIconType::WarningIcon, "Dropout in that take", text);
}

// Tells how much of a take reached the disk and how much did not, both in seconds. The rate is
// held to at least 1, so a rate of 0 cannot cause a division by zero.
void MainComponent::reportShortTake (juce::int64 savedSamples, juce::int64 lostSamples, double rate)
{
    const auto r = juce::jmax (rate, 1.0);

    showAlert (juce::MessageBoxIconType::WarningIcon, "Part of that take was not saved",
               "Only the first " + juce::String ((double) savedSamples / r, 1) + " seconds of that take reached the disk. "
               "The last " + juce::String ((double) lostSamples / r, 1) + " seconds were not saved and are not in the "
               "chapter.\n\nThis is almost always a full disk. Free some space where takes are kept ("
               + workingFolder.getFullPathName() + "), then read on from where the take now ends.");
}

// Looks through a finished take for audio that was delivered twice, which shows as exact copies
// one device buffer apart. It runs quietly on the pool and warns at most once in the life of the
// window. Without a device, or with a buffer of 15 samples or fewer, there is no usable distance
// to look for.
void MainComponent::checkTakeIntegrity (const juce::File& take)
{
    if (repeatWarned)
        return;

    auto* device = recorder.deviceManager.getCurrentAudioDevice();

    if (device == nullptr)
        return;

    const auto period = device->getCurrentBufferSizeSamples();

    if (period <= 15 || ! takeformat::holdsAudio (take))
        return;

    juce::WeakReference<MainComponent> weak (this);

    // No job name: the check waits behind any job and never makes the window busy.
    pool.addJob ([weak, take, period]
    {
        juce::String error;
        const auto fraction = repeatedAudioFraction (take, period, error);

        // Less than half a percent is let pass. The negated comparison also returns for NaN, which
        // no direct comparison with the limit would catch.
        if (! (fraction >= 0.005))
            return;

        juce::MessageManager::callAsync ([weak, fraction]
        {
            auto* self = weak.get();

            // Checked again here because several takes may have been queued before the first
            // result came in; only the first of them warns.
            if (self == nullptr || self->repeatWarned)
                return;

            self->repeatWarned = true;
            self->showAlert (juce::MessageBoxIconType::WarningIcon, "This take has repeated audio in it",
                "About " + juce::String (fraction * 100.0)
                + "% of what was just recorded is an exact copy of the audio a fraction of a second earlier.\n\n"
                  "A voice does not do that. It means the same audio was handed to Marl more than once, which leaves a "
                  "small click at every join -- a few hundred a minute, getting worse the longer you record.\n\n"
                  "Marl records at whatever rate your interface is running and converts on export, so this is not the "
                  "sample rate -- it is something between the interface and the machine handing the same audio over "
                  "twice.\n\nWorth trying, in order: a different USB port, no hub; the latest driver from the "
                  "manufacturer; and the Safe setting under AUDIO RESPONSE in Settings."
                  "\n\nThe take has been kept, but it is worth recording it again once that is sorted out.");
        });
    });
}

//==============================================================================
// The clipboard

void MainComponent::doCopy()
{
    if (! (recorder.selectionEnd > recorder.selectionStart) || session.trackCount() == 0)
        return;

    const auto f = juce::jlimit (0, session.trackCount() - 1, session.focused);
    auto& chapter = session.track (f).chapter;
    // Held over both steps, so that the segments and the take list they are looked up in belong to
    // the same state of the chapter.
    const juce::ScopedLock sl (chapter.lock);
    clipboard = chapter.extract (recorder.selectionStart, recorder.selectionEnd);
    clipboardTakes.clear();

    for (const auto& segment : clipboard)
        clipboardTakes.add (segment.take >= 0 && segment.take < (int) chapter.takes.size()
                                ? chapter.takes[(size_t) segment.take]->file : juce::File());

    refreshButtons();
}

// Copies the selection and then removes it. The order matters: after the removal there would be
// nothing left to copy. The cursor goes to the place of the cut, and the playhead with it when the
// transport is stopped.
void MainComponent::doCut()
{
    if (! (recorder.selectionEnd > recorder.selectionStart) || jobName.isNotEmpty() || session.trackCount() == 0)
        return;

    doCopy();

    const auto f = juce::jlimit (0, session.trackCount() - 1, session.focused);
    const auto from = recorder.selectionStart, to = recorder.selectionEnd;
    session.track (f).chapter.replaceRange (from, to, -1, 0, 0, false);

    const auto cursor = juce::jmax<juce::int64> (0, from);
    recorder.setCursor (cursor);

    if (recorder.state.load() == Stopped)
        recorder.playhead.store (cursor);

    recorder.sendChangeMessage();
    recorder.clearSelection();
    recorder.sendChangeMessage();
    acxFresh = false;
    repaint();
    refreshButtons();
}

// Turns the clipboard's take numbers into those of the target chapter. Say a segment is take 3,
// recorded in b.wav: if the target knows b.wav as take 0, the segment becomes take 0; if it does
// not, the file is opened, its peaks are built and it is added as a new take. The clipboard itself
// keeps its segments, so it can be pasted again elsewhere.
bool MainComponent::clipboardFor (Chapter& chapter, std::vector<Segment>& pieces, juce::String& error)
{
    pieces = clipboard;
    const juce::ScopedLock sl (chapter.lock);

    for (size_t i = 0; i < pieces.size(); ++i)
    {
        auto& piece = pieces[i];

        // Segments without a take carry no audio, so their number means the same in every chapter.
        if (piece.take < 0)
            continue;

        const auto file = clipboardTakes[(int) i];
        int found = -1;

        // The take at the same number first (the usual case: the same chapter), then any with that file.
        if (piece.take < (int) chapter.takes.size() && chapter.takes[(size_t) piece.take]->file == file)
            found = piece.take;

        for (int t = 0; found < 0 && t < (int) chapter.takes.size(); ++t)
            if (chapter.takes[(size_t) t]->file == file)
                found = t;

        if (found < 0)
        {
            auto reader = file == juce::File() ? nullptr : openTakeReader (formats, file);

            if (reader == nullptr)
            {
                error = "The audio on the clipboard (" + file.getFileName() + ") can no longer be read.";
                return false;
            }

            // An empty chapter takes audio at any rate; one that holds audio refuses a take more
            // than 1 Hz away from its own.
            if (chapter.length() > 0 && std::abs (reader->sampleRate - chapter.rate) > 1.0)
            {
                error = "The audio on the clipboard is at " + juce::String (juce::roundToInt (reader->sampleRate))
                      + " Hz and this track at " + juce::String (juce::roundToInt (chapter.rate))
                      + " Hz, so it would play at the wrong speed.";
                return false;
            }

            auto peaks = std::make_unique<Peaks>();
            peaks->buildFrom (*reader);
            found = chapter.addTake (file, std::move (reader), std::move (peaks));
        }

        // Every later segment of the same take goes to the same number.
        for (size_t j = i + 1; j < pieces.size(); ++j)
            if (pieces[j].take == piece.take && clipboardTakes[(int) j] == file)
                pieces[j].take = found;

        piece.take = found;
        clipboardTakes.set ((int) i, file);
    }

    return true;
}

// Puts the clipboard in place of the selection, or at the cursor when there is none. Nothing is
// changed if one of the pieces can no longer be read. The pasted stretch is selected afterwards,
// with the cursor at its start.
void MainComponent::doPaste()
{
    if (clipboard.empty() || jobName.isNotEmpty() || session.trackCount() == 0)
        return;

    const auto f = juce::jlimit (0, session.trackCount() - 1, session.focused);
    auto& chapter = session.track (f).chapter;
    const auto hasSel = recorder.selectionEnd > recorder.selectionStart;
    const auto from = hasSel ? recorder.selectionStart : recorder.cursor.load();
    const auto to = hasSel ? recorder.selectionEnd : from;

    std::vector<Segment> pieces;
    juce::String error;

    if (! clipboardFor (chapter, pieces, error))
    {
        showAlert (juce::MessageBoxIconType::WarningIcon, "Could not paste", error);
        return;
    }

    chapter.splice (from, to, pieces);

    // The selection's length is the sum of the pieces, not that of the range replaced: pasting
    // 3,000 samples over a selection of 1,000 leaves 3,000 selected.
    juce::int64 total = 0;

    for (const auto& piece : pieces)
        total += piece.len;

    recorder.setSelection (juce::jmax<juce::int64> (0, from), juce::jmax<juce::int64> (0, from + total));
    recorder.setCursor (juce::jmax<juce::int64> (0, from));
    recorder.sendChangeMessage();
    acxFresh = false;
    repaint();
    refreshButtons();
}

//==============================================================================
// The right-click edit bar and the selection export

Chapter* MainComponent::focusedChapter()
{
    if (session.trackCount() == 0)
        return nullptr;

    return &session.track (juce::jlimit (0, session.trackCount() - 1, session.focused)).chapter;
}

// Opens the edit bar from the menu, where there is no click to place it by, so it goes to the
// middle of the focused lane.
void MainComponent::showEditBarOnFocusedLane()
{
    const auto f = session.focused;

    if (f >= 0 && f < (int) waves.size())
        showEditBar (waves[(size_t) f]->getScreenBounds().getCentre());
}

// Gives the edit bar the window's own commands, so a click there obeys the same checks as the
// buttons and menus. The bar passes the range on for an export; the others read the selection
// themselves.
void MainComponent::setEditBarCommands()
{
    auto& c = editBarVisit.commands;
    c.deleteRange = [this] { doDelete(); };
    c.roomTone = [this] { doRoomTone(); };
    c.rerecord = [this] { startTake (false); };
    c.exportRange = [this] (juce::int64 from, juce::int64 to) { exportSelection (from, to); };
    c.cut = [this] { doCut(); };
    c.copy = [this] { doCopy(); };
    c.paste = [this] { doPaste(); };
    c.canPaste = [this] { return ! clipboard.empty(); };
}

//==============================================================================
// What the open panels show, and where they go

void MainComponent::refreshPanels()
{
    masteringPage.refresh();
    exportPage.refresh();
}

// Both pages work out their places from the whole window, over whatever resized has put there.
void MainComponent::layOutPanels()
{
    masteringPage.layOut (getLocalBounds());
    exportPage.layOut (getLocalBounds());
}

//==============================================================================
// Settings, manual and About

void MainComponent::showDeviceSettings (int tab)
{
    auto pane = std::make_unique<SettingsPane>();
    const auto& p = pal();

   #if LK_HAS_DEVICE_PANEL
    pane->tabs.addTab ("Audio", p.page, new DevicePanel (recorder.deviceManager), true);
   #else
    // Until the program's own device panel is in, the tab names the device in use.
    auto* audio = new juce::Label ({}, "Input: " + recorder.inputDeviceName());
    audio->setJustificationType (juce::Justification::topLeft);
    audio->setSize (580, 520);
    pane->tabs.addTab ("Audio", p.page, audio, true);
   #endif

    auto* keys = new KeymapPanel (keymap);
    juce::WeakReference<MainComponent> weak (this);
    // Runs at each change of a shortcut: the tooltips name the keys, so they are made again, and
    // the new map is saved at once. The weak reference covers a settings window that outlasts this
    // one.
    keys->onChange = [weak]
    {
        if (auto* self = weak.get())
        {
            self->refreshTooltips();
            self->savePreferences();
        }
    };
    pane->tabs.addTab ("Shortcuts", p.page, keys, true);
    pane->tabs.addTab ("About", p.page, new About(), true);

    pane->tabs.setCurrentTabIndex (juce::jlimit (0, 2, tab), true);
    pane->setSize (580, 560);

    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = "Settings";
    options.dialogBackgroundColour = p.page;
    options.content.setOwned (pane.release());
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    // Entries of dialogs closed since are taken out before the new one goes in; those that remain
    // are what the destructor closes.
    dialogs.removeIf ([] (auto& d) { return d == nullptr; });
    dialogs.add (options.launchAsync());
}

void MainComponent::showManual()
{
    markManualSeen();
    Manual::show (keymap);
}

// The first time the manual is opened, ends the help button's pulse and saves that, so it does not
// pulse at the next start. Later calls do nothing, so they write no file.
void MainComponent::markManualSeen()
{
    if (! seenManual)
    {
        seenManual = true;
        helpButton.stopTimer();

        if (helpButton.pulseLevel != 0.0f || helpButton.pulseCount >= 0)
        {
            // The pulse is put to its finished state and not just halted, as stopping the timer in
            // the middle would leave the button half lit.
            helpButton.pulseCount = HelpButton::finishedCount;
            helpButton.pulseLevel = 0.0f;
            helpButton.repaint();
        }

        savePreferences();
    }
}

// Stores a measurement and whether it is current; the footer shows the figures when fresh is true
// and "--" otherwise. The caller repaints.
void MainComponent::showReadouts (const AcxResult& result, bool fresh)
{
    acx = result;
    acxFresh = fresh;
}

void MainComponent::showAbout()
{
    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = "About Marl";
    options.dialogBackgroundColour = pal().page;
    options.content.setOwned (new About());
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = true;
    dialogs.add (options.launchAsync());
}

// One message with an OK button. It returns at once and nothing waits for the answer, so code
// after a call runs while the message is still up.
void MainComponent::showAlert (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& text)
{
    juce::NativeMessageBox::showAsync (juce::MessageBoxOptions().withIconType (icon).withTitle (title)
                                           .withMessage (text).withButton ("OK"),
                                       nullptr);
}

//==============================================================================
// The window as its flows see it

bool MainComponent::isIdle() const
{
    return jobName.isEmpty();
}

// Marks the window busy for work run elsewhere. It must be paired with endJob, as buttons, keys
// and edits stay blocked while the name is set.
void MainComponent::beginJob (const juce::String& name)
{
    jobName = name;
    jobProgress.store (0.0);
    refreshButtons();
}

void MainComponent::endJob()
{
    jobName.clear();
    refreshButtons();
}

double MainComponent::jobFraction() const
{
    return jobProgress.load();
}

// Runs work on the pool and done on the message thread after it. done is skipped if the window has
// gone; work is not, so work must hold on to everything it uses.
void MainComponent::runOnPool (std::function<void()> work, std::function<void()> done)
{
    juce::WeakReference<MainComponent> weak (this);

    pool.addJob ([weak, work = std::move (work), done = std::move (done)]
    {
        work();

        juce::MessageManager::callAsync ([weak, done]
        {
            if (weak.get() != nullptr)
                done();
        });
    });
}

juce::File MainComponent::sessionFolder() const
{
    return workingFolder;
}

juce::String MainComponent::chapterTitle() const
{
    return openName;
}

void MainComponent::repaintFocusedLane()
{
    if (session.focused >= 0 && session.focused < (int) waves.size())
        waves[(size_t) session.focused]->repaint();
}

void MainComponent::chapterEdited()
{
    acxFresh = false;
    repaint();
    refreshButtons();
}

// Opens a call-out pointing at a spot given in screen coordinates, converted to the window's own,
// with a 1 px area as its target.
juce::CallOutBox& MainComponent::showCallOut (std::unique_ptr<juce::Component> content, juce::Point<int> screenPoint)
{
    // Inside the window rather than on the desktop: the box's rounded, see-through
    // corners need no compositor there, and it is kept within the window's bounds.
    const auto at = getLocalPoint (nullptr, screenPoint);
    return juce::CallOutBox::launchAsynchronously (std::move (content), juce::Rectangle<int> (at.x, at.y, 1, 1), this);
}

void MainComponent::panelsChanged()
{
    resized();
    repaint();
}

void MainComponent::addPanel (juce::Component& panel)
{
    addAndMakeVisible (panel);
}

void MainComponent::removePanel (juce::Component& panel)
{
    removeChildComponent (&panel);
}

// Asks where to save and calls picked with the file. A cancelled chooser, or a window that has
// gone, calls nothing, so callers cannot count on an answer.
void MainComponent::chooseFileToSave (const juce::String& title, const juce::File& start, const juce::String& pattern,
                                      std::function<void (const juce::File&)> picked)
{
    chooser = std::make_unique<juce::FileChooser> (title, start, pattern);
    juce::WeakReference<MainComponent> weak (this);

    chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::warnAboutOverwriting,
                          [weak, picked = std::move (picked)] (const juce::FileChooser& fc)
                          {
                              const auto file = fc.getResult();

                              if (weak.get() != nullptr && file != juce::File())
                                  picked (file);
                          });
}

// Makes the function jobs report through. It stores the fraction for the footer and answers
// whether to go on. alive is shared and is asked first, because the progress value is a member of
// the window and must not be written once the window is closing.
std::function<bool (double)> MainComponent::progressCallback()
{
    auto stillHere = alive;
    auto* progress = &jobProgress;

    return [stillHere, progress] (double fraction)
    {
        if (! stillHere->load())
            return false;

        progress->store (fraction);
        return true;
    };
}

//==============================================================================
// Button states and tooltips

int MainComponent::masteringLane() const
{
    const auto n = session.trackCount();

    if (n == 0)
        return -1;

    const auto masterable = [this] (int i) { return canBeMastered (session.track (i).kind); };

    if (session.masteringTrack >= 0 && session.masteringTrack < n && masterable (session.masteringTrack))
        return session.masteringTrack;

    const auto f = juce::jlimit (0, n - 1, session.focused);

    if (masterable (f))
        return f;

    for (int i = 0; i < n; ++i)
        if (masterable (i))
            return i;

    return f;
}

bool MainComponent::anyTrackHasAudio() const
{
    for (auto& track : session.tracks)
        if (track->chapter.length() > 0)
            return true;

    return false;
}

// Adds the bound key to a tooltip, as in "Undo  (Ctrl+Z)". An action without a key leaves the text
// alone.
juce::String MainComponent::withKey (const juce::String& text, Action action) const
{
    const auto key = keymap.describe (action);
    return key.isEmpty() ? text : text + "  (" + key + ")";
}

// Sets every button from the present state. It runs on each tick and after most commands, so it
// must stay cheap and must not have side effects beyond the look of the controls. Open effect
// windows and panels are refreshed from here as well.
void MainComponent::refreshButtons()
{
    const auto s = recorder.state.load();
    const auto busy = jobName.isNotEmpty();
    const auto idle = s == Stopped && ! busy;
    const auto panelOpen = masteringPage.isOpen() || exportPage.isOpen() || effectWindowOnChapter();
    const auto ready = idle && ! panelOpen;
    const auto selection = recorder.selectionEnd > recorder.selectionStart;
    const auto n = session.trackCount();
    const auto f = juce::jlimit (0, juce::jmax (0, n - 1), session.focused);
    const auto focusedHasAudio = n > 0 && session.track (f).chapter.length() > 0;
    const auto lane = masteringLane();
    const auto laneHasAudio = lane >= 0 && session.track (lane).chapter.length() > 0;

    refreshEffectWindows();

    bool anyMasterable = false;

    for (auto& track : session.tracks)
        anyMasterable = anyMasterable || canBeMastered (track->kind);

    // The record button.
    const auto rolling = s == PreRoll || s == Recording;
    const auto recordText = rolling ? juce::String ("Stop, and keep the take") : juce::String ("Record at the cursor");

    // Compared by its beginning, since the full tooltip has the key in brackets after it. The text
    // and the symbol are renewed when the meaning changes, not on every tick.
    if (! recordButton->getTooltip().startsWith (recordText))
    {
        recordButton->setTooltip (withKey (recordText, rolling ? playStop : record));
        recordButton->repaint();
    }

    // A rolling take can always be stopped, even with a job running; a new one cannot be started
    // during a job.
    recordButton->setEnabled (rolling || ! busy);

    punchButton.setEnabled (! busy);
    undoButton.setEnabled (ready && ! session.undoSteps.empty());
    redoButton.setEnabled (ready && ! session.redoSteps.empty());
    deleteButton.setEnabled (selection && ! panelOpen && idle);
    saveButton.setEnabled (idle && anyTrackHasAudio());

    testButton.setEnabled (ready && anyMasterable && laneHasAudio);
    testButton.setTooltip (focusedHasAudio ? "Measure the chapter against the ACX levels" : "Nothing to measure yet");

    exportButton.setEnabled (ready && focusedHasAudio);

    // Immersion is lit when another track plays along while the record track records.
    juce::StringArray played;

    for (int i = 0; i < n; ++i)
        if (i != session.recordTrack && session.track (i).playsWhileRecording)
            played.add (juce::String (i + 1));

    const auto lit = session.immersion && ! played.isEmpty();
    const auto tracksOk = idle && ! panelOpen && n >= 2;

    immersionButton.setEnabled (tracksOk);
    immersionButton.setTooltip (n < 2 ? "Add a track to record against one"
                                : lit ? "Recording track " + juce::String (session.recordTrack + 1) + " while playing track"
                                            + (played.size() > 1 ? "s " : " ") + played.joinIntoString (" and ") + " in output"
                                      : juce::String ("Record one track while hearing the others"));

    const auto& p = pal();
    immersionButton.setColour (juce::TextButton::buttonColourId, lit ? p.accent : p.panelTop);
    immersionButton.setColour (juce::TextButton::textColourOffId, lit ? p.page : p.text);
    immersionButton.setColour (juce::ComboBox::outlineColourId, lit ? p.accent : p.outline);

    mixDownButton.setEnabled (tracksOk);
    mixDownButton.setTooltip (n < 2 ? "Nothing to mix: there is one track" : "Sum tracks together and carry on with one");

    bool anyRaw = false;

    if (selection && n > 0)
    {
        anyRaw = ! session.track (f).chapter.rawRunsWithin (recorder.selectionStart, recorder.selectionEnd).empty();
    }
    else if (lane >= 0)
    {
        for (auto& segment : session.track (lane).chapter.snapshot())
            anyRaw = anyRaw || ! segment.mastered;
    }

    // Needs something still unmastered: once every segment is, the button goes off until an edit
    // brings in raw audio.
    masterButton.setEnabled (ready && anyMasterable && laneHasAudio && anyRaw);
    const auto masterText = masterCaption (selection);

    if (masterButton.getButtonText() != masterText)
    {
        masterButton.setButtonText (masterText);
        masterButton.repaint();
    }

    refreshPanels();

}

// Sets the tooltips that name keys or the speed. It has to be called after a shortcut or the speed
// changes, since nothing else renews them.
void MainComponent::refreshTooltips()
{
    punchButton.setTooltip (withKey ("Roll in and record", punchAndRoll));
    undoButton.setTooltip (withKey ("Undo", undo));
    redoButton.setTooltip (withKey ("Redo", redo));
    deleteButton.setTooltip (withKey ("Remove the selection and close the gap", deleteSelection));
    selectAllButton.setTooltip (withKey ("Select the whole chapter", Action::selectAll));
    masterButton.setTooltip ("Run the Larkspur chain");
    exportButton.setTooltip ("Write the finished file");
    openButton.setTooltip ("Open a chapter, or drop one on the window");
    saveButton.setTooltip      ("Save this session as a project file");
    gearButton.setTooltip ("Audio device and shortcuts");
    helpButton.setTooltip ("How Marl works");
    recordButton->setTooltip (withKey ("Record at the cursor", record));

    const auto speed = recorder.speed.load();
    // The limit lies just above 1.0 rather than at it, so a stored speed that is 1.0 up to
    // rounding counts as normal.
    const auto hint = speed > 1.005
        ? juce::String::fromUTF8 ("  \xc2\xb7  proofing at ") + juce::String (speed, 1)
              + juce::String::fromUTF8 ("\xc3\x97, same pitch. Scroll down to get back to 1\xc3\x97")
        : juce::String::fromUTF8 ("  \xc2\xb7  scroll to proof faster, up to 3\xc3\x97");
    playButton->setTooltip (withKey ("Play from the cursor", playStop) + hint);
    preRollKnob->setTooltip ("How much is played back before a roll-in");
}

//==============================================================================
// Layout

int MainComponent::markSpan()
{
    static const int span = (int) std::ceil (lockupWidth (20.0f, 46.0f)) + 20;
    return span;
}

/** A control of the given size centred in its slot, never larger than the slot. */
static juce::Rectangle<int> centredIn (juce::Rectangle<int> slot, int w, int h)
{
    return slot.withSizeKeepingCentre (juce::jmin (w, slot.getWidth()), juce::jmin (h, slot.getHeight()));
}

juce::String MainComponent::masterCaption (bool selection)
{
    return selection ? juce::String ("Master selection") : juce::String ("Master");
}

// The width a text button needs for its caption, but at least the given one. The layout uses this
// width both for the slot and for the button.
int MainComponent::buttonWidth (const juce::TextButton& button, int atLeast) const
{
    // Master is laid out for the longer of its two captions, so it does not grow and
    // push Test along each time a selection comes or goes.
    const auto captions = &button == &masterButton ? juce::StringArray { masterCaption (false), masterCaption (true) }
                                                   : juce::StringArray { button.getButtonText() };
    return buttonWidthFor (captions, atLeast);
}

// Cuts the window from the outside in: 60 px of header, 76 of footer, 104 of transport, and the
// lanes get the rest. At 1280 by 800 that is 560 px of height, of which the meter strip takes 120
// px on the right and the lanes, inset by 18 all round, 1124 by 524. The jmin calls keep each band
// within a window that is too low.
void MainComponent::resized()
{
    const auto W = getWidth(), H = getHeight();
    auto area = getLocalBounds();

    auto header = area.removeFromTop (juce::jmin (H, 60));
    auto gearSlot = header.removeFromRight (54);
    gearSlot.removeFromRight (20);
    gearButton.setBounds (centredIn (gearSlot, 34, 34));
    auto helpSlot = header.removeFromRight (38);
    helpSlot.removeFromRight (4);
    helpButton.setBounds (centredIn (helpSlot, 34, 34));

    auto footer = area.removeFromBottom (juce::jmin (area.getHeight(), 76));
    auto row = area.removeFromBottom (juce::jmin (area.getHeight(), 104));
    auto lanes = area;

    meterStrip->setBounds (lanes.removeFromRight (MeterStrip::width));
    layOutLanes (lanes.reduced (18));
    layOutTransport (row);

    auto band = juce::Rectangle<int> (20, footer.getY() + 12, juce::jmax (W - 40, 0), juce::jmax (footer.getHeight() - 24, 0));
    const auto exportW = buttonWidth (exportButton, 108), masterW = buttonWidth (masterButton, 104);
    const auto testW = buttonWidth (testButton, 84);
    // Filled from the right edge inward, so Export stays in its corner whatever the other captions
    // need.
    exportButton.setBounds (centredIn (band.removeFromRight (exportW), exportW, 44));
    band.removeFromRight (10);
    masterButton.setBounds (centredIn (band.removeFromRight (masterW), masterW, 44));
    band.removeFromRight (8);
    testButton.setBounds (centredIn (band.removeFromRight (testW), testW, 44));

    layOutPanels();
    juce::ignoreUnused (H);
}

// Lays out the lane buttons, the overview and the lanes. In the 524 px above, 468 remain for
// lanes. Two lanes get (468 - 8) / 2 = 230 px each; four would get 111, so they are raised to 159
// and the holder becomes 4 * 159 + 3 * 8 = 660 px high and scrolls.
void MainComponent::layOutLanes (juce::Rectangle<int> area)
{
    auto buttons = area.removeFromTop (26);
    const auto addW = buttonWidth (addTrackButton, 104), immersionW = buttonWidth (immersionButton, 136);
    const auto mixW = buttonWidth (mixDownButton, 92);
    addTrackButton.setBounds (centredIn (buttons.removeFromRight (addW), addW, 24));
    immersionButton.setBounds (centredIn (buttons.removeFromLeft (immersionW), immersionW, 24));
    buttons.removeFromLeft (6);
    mixDownButton.setBounds (centredIn (buttons.removeFromLeft (mixW), mixW, 24));
    area.removeFromTop (4);

    if (overview != nullptr)
    {
        overview->setBounds (area.removeFromBottom (18));
        area.removeFromBottom (8);
    }

    lanesViewport.setBounds (area);

    // Lanes share the height; with more than one, none is lower than 159 px and the
    // holder scrolls, 9 px narrower for the scroll bar.
    const auto n = (int) waves.size();
    const auto gap = n > 1 ? 8 : 0;
    auto laneHeight = n > 0 ? (area.getHeight() - (n - 1) * gap) / n : 0;

    if (n > 1)
        laneHeight = juce::jmax (laneHeight, 159);

    const auto total = n * laneHeight + (n - 1) * gap;
    const auto scrolls = n > 0 && total > area.getHeight();
    laneHolder.setSize (scrolls ? juce::jmax (0, area.getWidth() - 9) : area.getWidth(), scrolls ? total : area.getHeight());

    if (overview != nullptr)
    {
        // Set again after the holder's width is known, so the overview stays as wide as the lanes
        // when the scroll bar takes its 9 px.
        overview->setSize (laneHolder.getWidth(), overview->getHeight());
        // The width of a track head and the gap after it, 96 + 8, so the overview's drawing lines
        // up with the waves. With one track there is no head and no inset. It must change together
        // with the numbers in the loop below.
        const auto inset = n > 1 ? 104 : 0;

        if (overview->inset != inset)
        {
            overview->inset = inset;
            overview->repaint();
        }
    }

    auto rest = laneHolder.getLocalBounds();

    for (int i = 0; i < n; ++i)
    {
        auto lane = rest.removeFromTop (juce::jmin (rest.getHeight(), laneHeight));
        rest.removeFromTop (juce::jmin (rest.getHeight(), 8));

        if (n > 1 && i < (int) heads.size())
        {
            heads[(size_t) i]->setBounds (lane.removeFromLeft (juce::jmin (lane.getWidth(), 96)));
            lane.removeFromLeft (juce::jmin (lane.getWidth(), 8));
        }

        waves[(size_t) i]->setBounds (lane);
    }
}

// Makes a wave and a head for each track anew. Waves refer to their chapters and the callbacks
// carry the track's number, so this has to follow every change to the track list; lanes left from
// before would point at the wrong track or at none.
void MainComponent::rebuildLanes()
{
    // An immersion or mixdown panel shows the track list as it was: it closes with it.
    if (auto* box = trackCallOut.getComponent())
        box->dismiss();

    // Taken out of the holder before they are destroyed, so the holder never has children that are
    // gone.
    for (auto& wave : waves)
        laneHolder.removeChildComponent (wave.get());

    for (auto& head : heads)
        laneHolder.removeChildComponent (head.get());

    waves.clear();
    heads.clear();

    for (int i = 0; i < session.trackCount(); ++i)
    {
        auto wave = std::make_unique<WaveView> (session.track (i).chapter, recorder, timeline);
        wave->setWantsKeyboardFocus (false);
        wave->showsRuler = i == 0;
        wave->onFocus = [this, i] { focusLane (i); };
        // Called after an edit made in the wave itself. The edit becomes a history step at once
        // instead of at the next tick, and the levels are measured again.
        wave->onEdited = [this]
        {
            session.noticeEdits();
            remeasure (false);
            refreshButtons();
            repaint();
        };
        wave->canEdit = [this] { return jobName.isEmpty(); };
        wave->onSelectAll = [this]
        {
            selectAll();
            refreshButtons();
            repaint();
        };
        wave->timelineLength = [this] { return recorder.timelineLength.load(); };
        wave->onRightClick = [this] (juce::Point<int> screen) { showEditBar (screen); };
        laneHolder.addAndMakeVisible (*wave);
        waves.push_back (std::move (wave));

        auto head = std::make_unique<TrackHead> (i + 1);
        head->setWantsKeyboardFocus (false);
        head->onButton = [this, i] (TrackHead::Button b) { headButton (i, b); };
        head->onFocus = [this, i]
        {
            if (session.trackCount() > 0)
                session.focused = juce::jlimit (0, session.trackCount() - 1, i);

            refreshHeads();
            repaint();
        };
        head->onLevel = [this, i] (float delta) { nudgeGain (i, delta); };
        head->onMenu = [this, i] (juce::Point<int> screen) { showTrackMenu (i, screen); };
        // Added without being shown; refreshHeads shows the heads when there are at least two
        // tracks.
        laneHolder.addChildComponent (*head);
        heads.push_back (std::move (head));
    }

    // Made once and kept: its callbacks look up the focused chapter and the lanes each time they
    // are called, so it needs no rebuilding when the tracks change.
    if (overview == nullptr)
    {
        overview = std::make_unique<Overview>();
        overview->view = &timeline;
        overview->chapter = [this]() -> Chapter*
        {
            const auto f = session.focused;
            return f >= 0 && f < session.trackCount() ? &session.track (f).chapter : nullptr;
        };
        overview->timelineLength = [this] { return recorder.timelineLength.load(); };
        // The 28 px are the wave's margins, 14 on each side, as zoomBy and fitTheSelection also
        // count them.
        overview->laneWidth = [this] { return waves.empty() ? 0 : juce::jmax (0, waves.front()->getWidth() - 28); };
        overview->onScrolled = [this] { for (auto& w : waves) w->repaint(); };
        addAndMakeVisible (*overview);
    }

    refreshHeads();

    // During construction the lanes come first; the first layout follows the size.
    if (meterStrip != nullptr)
        resized();

    repaint();
}

// Copies the tracks' state into the heads and waves, which hold no state of their own worth
// keeping. Call it after anything that changes focus, the record track, solo, mute or kind.
void MainComponent::refreshHeads()
{
    const auto n = session.trackCount();
    const auto stopped = recorder.state.load() == Stopped;

    for (int i = 0; i < (int) waves.size() && i < n; ++i)
    {
        const auto& track = session.track (i);

        auto& head = *heads[(size_t) i];
        head.setVisible (n >= 2);
        head.number = i + 1;
        head.solo = track.solo;
        head.mute = track.mute;
        head.mastering = track.selected;
        head.kind = track.kind;
        head.placement = track.placement;
        head.showPlacement = track.kind == Voice && n >= 2;
        head.canMaster = canBeMastered (track.kind);
        head.focused = i == session.focused;
        head.armed = i == session.recordTrack;
        head.playsWhileRecording = session.immersion && i != session.recordTrack && track.playsWhileRecording;
        head.canDelete = n >= 2 && stopped;

        // Differences below a millionth are left alone, so the level shown is not written again
        // for mere rounding.
        if (std::abs (head.level - track.gain) >= 1.0e-6f)
            head.level = track.gain;

        head.repaint();

        auto& wave = *waves[(size_t) i];
        wave.focused = i == session.focused;
        wave.armed = i == session.recordTrack;
        wave.positional = ! track.ripples();

        // One hint for each kind of track, picked by the kind's number, so the order must follow
        // that of the kinds. The jlimit keeps an unknown number within the four.
        static const char* const hints[] = { "Press R to record, or drop audio here",
                                             "Drop a music or background track here",
                                             "Use this track to place and arrange sound effects",
                                             "Use this track to record additional voices and/or background material" };
        const juce::String hint (hints[juce::jlimit (0, 3, track.kind)]);

        if (wave.hint != hint)
            wave.hint = hint;

        wave.repaint();
    }

    addTrackButton.setEnabled (n < Session::maxTracks);
}

//==============================================================================
// Tracks and lanes

void MainComponent::focusLane (int index)
{
    const auto n = session.trackCount();

    if (n == 0)
        return;

    if (! lanewindow::focusTrack (session, index, true))
        return;

    refreshHeads();
    refreshButtons();
    repaint();
}

// Handles a click on one of a head's buttons. The track gets the focus whichever button it was.
void MainComponent::headButton (int index, TrackHead::Button button)
{
    const auto n = session.trackCount();

    if (index < 0 || index >= n)
        return;

    session.focused = juce::jlimit (0, n - 1, index);
    auto& track = session.track (index);

    switch (button)
    {
        case TrackHead::Button::Solo:     session.toggleSolo (index); break;
        case TrackHead::Button::Mute:     track.mute = ! track.mute; break;
        case TrackHead::Button::Master:   session.toggleSelectedForMastering (index); break;
        case TrackHead::Button::Kind:     cycleKind (index); break;
        case TrackHead::Button::Record:   if (canRecordInto (track.kind)) session.setRecordTrack (index); break;
        // Returns instead of breaking out: removeTrack only asks a question here and refreshes the
        // window itself once the track has gone.
        case TrackHead::Button::Delete:   removeTrack (index); return;
        case TrackHead::Button::Ripple:   track.placement = Ripple; break;
        case TrackHead::Button::Spot:     track.placement = Spot; break;
        default:                          break;
    }

    refreshHeads();
    refreshButtons();
    repaint();
}

// Moves an empty track to its next kind. If the new kind cannot be recorded into, the track must
// also give up the roles that need recording: the record track moves to the first track of a
// fitting kind, and the mastering choice is cleared.
void MainComponent::cycleKind (int index)
{
    auto& track = session.track (index);

    if (track.chapter.length() >= 1)
    {
        showAlert (juce::MessageBoxIconType::InfoIcon, "There is audio on this track",
                   "What a track is for can only be changed while it is empty. A Voice track inserts when you record "
                   "into it and the others hold clips where you put them, so the audio is arranged differently.\n\n"
                   "Clear the track, or add another one and set that up instead.");
        return;
    }

    track.kind = windowrules::nextKind (track.kind);

    if (canRecordInto (track.kind))
        return;

    if (session.recordTrack == index)
    {
        // 0 is kept when no track fits, so recordTrack still names an existing lane.
        int target = 0;

        for (int i = 0; i < session.trackCount(); ++i)
        {
            const auto k = session.track (i).kind;

            if (k == Voice || k == Foley)
            {
                target = i;
                break;
            }
        }

        session.recordTrack = target;
    }

    if (track.selected || session.masteringTrack == index)
    {
        for (auto& t : session.tracks)
            t->selected = false;

        session.masteringTrack = -1;
    }
}

// Changes a track's level by a step from its head, within the bounds nudgedGain sets. The head is
// repainted alone, as a drag sends many of these.
void MainComponent::nudgeGain (int index, float delta)
{
    if (index < 0 || index >= session.trackCount() || index >= (int) heads.size())
        return;

    auto& track = session.track (index);
    track.gain = windowrules::nudgedGain (track.gain, delta);

    auto& head = *heads[(size_t) index];

    if (std::abs (head.level - track.gain) >= 1.0e-6f)
    {
        head.level = track.gain;
        head.repaint();
    }
}

// Adds a track unless a job runs or the session is full, which it reports with a negative number.
// The lanes are rebuilt only when a track was really added.
void MainComponent::addTrack()
{
    // The session appends under its track-list lock, so a mix on the read-ahead
    // thread never walks a list being grown.
    if (jobName.isEmpty() && session.addTrack() >= 0)
        rebuildLanes();

    refreshButtons();
}

// Deletes a track after asking. The conditions are checked twice, before the question and again in
// its answer, since the session can change while the question is up.
void MainComponent::removeTrack (int index)
{
    const auto n = session.trackCount();

    if (index < 0 || index >= n || jobName.isNotEmpty())
        return;

    if (n == 1)
    {
        showAlert (juce::MessageBoxIconType::InfoIcon, "That is the only track",
                   "A session always keeps at least one track. Add another first if you want to be rid of this one.");
        return;
    }

    if (recorder.state.load() != Stopped)
    {
        showAlert (juce::MessageBoxIconType::InfoIcon, "Stop first",
                   "Tracks cannot be removed while the transport is running. Press Stop and try again.");
        return;
    }

    juce::WeakReference<MainComponent> weak (this);

    askTwoWay (juce::MessageBoxIconType::QuestionIcon, "Delete this track?", {}, "Delete", "Cancel", [weak, index]
    {
        auto* self = weak.get();

        if (self == nullptr)
            return;

        auto& s = self->session;

        if (s.trackCount() < 2 || index >= s.trackCount() || self->recorder.state.load() != Stopped
            || self->jobName.isNotEmpty())
            return;

        if (! s.removeTrack (index, true))
            return;

        // The cursor is held to the longest chapter left, as the one removed may have been the
        // longest.
        juce::int64 longest = 0;

        for (auto& track : s.tracks)
            longest = juce::jmax (longest, track->chapter.length());

        self->recorder.setCursor (juce::jlimit ((juce::int64) 0, longest, self->recorder.cursor.load()));
        self->recorder.clearSelection();
        self->rebuildLanes();
        self->fitTheChapter();
        self->remeasure (false);
        self->refreshButtons();
        self->repaint();
    }, [] {});
}

// A track's context menu. The answer comes later, so the track's number is checked again before it
// is used; the choices that change the session end in a common refresh, while Delete leaves that
// to removeTrack.
void MainComponent::showTrackMenu (int index, juce::Point<int> screen)
{
    const auto n = session.trackCount();

    if (index < 0 || index >= n)
        return;

    const auto records = canRecordInto (session.track (index).kind);

    juce::PopupMenu menu;
    menu.addSectionHeader ("Track " + juce::String (index + 1));
    menu.addItem (1, "Record into this track", index != session.recordTrack);
    menu.addItem (2, "Select for mastering", records && index != session.masteringTrack);
    menu.addSeparator();
    menu.addItem (3, "Delete track " + juce::String (index + 1), n >= 2 && recorder.state.load() == Stopped);

    juce::WeakReference<MainComponent> weak (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea ({ screen.x, screen.y, 1, 1 }),
                        [weak, index] (int result)
                        {
                            auto* self = weak.get();

                            if (self == nullptr || index >= self->session.trackCount())
                                return;

                            switch (result)
                            {
                                case 1:   self->session.recordTrack = juce::jmax (0, index); break;
                                case 2:   self->session.setSelectedForMastering (index); break;
                                case 3:   self->removeTrack (index); return;
                                default:  return;
                            }

                            self->refreshHeads();
                            self->refreshButtons();
                            self->repaint();
                        });
}

// The number of the lane at a point of this window, or -1. When a lane is hit and sample is given,
// it also receives the position in that lane's audio; otherwise sample is left untouched, so the
// caller must set it first.
int MainComponent::laneUnder (int x, int y, juce::int64* sample) const
{
    std::vector<const juce::Component*> lanes;

    for (auto& wave : waves)
        lanes.push_back (wave.get());

    const auto index = lanewindow::laneUnder (*this, { x, y }, lanesViewport, lanes);

    if (index >= 0 && sample != nullptr)
        *sample = lanewindow::sampleUnder (*waves[(size_t) index], *this, { x, y });

    return index;
}

// Lays the transport out from left to right from a table, with Open and Save against the right
// edge. Starting at 20 the record button takes 56 px and a gap of 14, so play starts at 90 and
// ends at 134. The entry without a control keeps 200 px free for the clock, which paintClock draws
// there.
void MainComponent::layOutTransport (juce::Rectangle<int> row)
{
    auto band = juce::Rectangle<int> (20, row.getY() + 18, juce::jmax (getWidth() - 132, 0), juce::jmax (row.getHeight() - 36, 0));

    // A text button's slot is its caption's width where that is more than the row gives.
    const auto punchW = buttonWidth (punchButton, 150), undoW = buttonWidth (undoButton, 64);
    const auto redoW = buttonWidth (redoButton, 64), deleteW = buttonWidth (deleteButton, 80);
    const auto selectAllW = buttonWidth (selectAllButton, 96);

    struct Slot { juce::Component* control; int slot, w, h, gapAfter; };
    const Slot slots[] = { { recordButton.get(), 56, 56, 56, 14 },
                           { playButton.get(), 44, 44, 44, 10 },
                           { nullptr, 200, 0, 0, 0 },
                           { &punchButton, punchW, punchW, 44, 8 },
                           { preRollKnob.get(), 76, 76, 52, 14 },
                           { &undoButton, undoW, undoW, 44, 4 },
                           { &redoButton, redoW, redoW, 44, 14 },
                           { &deleteButton, deleteW, deleteW, 44, 4 },
                           { &selectAllButton, selectAllW, selectAllW, 44, 0 } };

    auto left = band;

    for (auto& s : slots)
    {
        const auto slot = left.removeFromLeft (s.slot);

        if (s.control != nullptr)
            s.control->setBounds (centredIn (slot, s.w, s.h));

        // Every step takes from what is left, so in a narrow window the last controls shrink
        // instead of overlapping the earlier ones.
        left.removeFromLeft (s.gapAfter);
    }

    const auto openW = buttonWidth (openButton, 80), saveW = buttonWidth (saveButton, 80);
    openButton.setBounds (centredIn (left.removeFromRight (openW), openW, 44));
    left.removeFromRight (8);
    saveButton.setBounds (centredIn (left.removeFromRight (saveW), saveW, 44));
}

//==============================================================================
// Painting

void MainComponent::paint (juce::Graphics& g)
{
    backdrop.draw (g, getWidth(), getHeight(), [this] (juce::Graphics& layer) { paintBackdrop (layer); });

    // A lane's frame comes here only for what lies behind its well's corners, between
    // the bands; the bands' texts have nothing to draw there.
    if (clipReachesTheBands (g))
    {
        paintHeader (g);
        paintFooter (g);
        paintClock (g);
    }

    if (dragHover)
        paintDropOverlay (g);
}

// Tells whether a repaint touches the header, the footer or the transport. During playback most
// repaints come from the lanes, and for those the texts need not be laid out. At 800 px of height
// the lanes' part lies between y 60 and 620.
bool MainComponent::clipReachesTheBands (const juce::Graphics& g) const
{
    // The header draws above y 60, the footer below its band's top and the clock from
    // just above the transport's buttons down.
    const auto clip = g.getClipBounds();
    const auto header = juce::jmin (getHeight(), 60);
    const auto footerY = getHeight() - juce::jmin (getHeight(), 76);
    const auto transportTop = juce::jmin (footerY - 104, playButton->getY() - 6);
    return clip.getY() < header || clip.getBottom() > transportTop;
}

// What depends on the window's size alone: the ground, the header panel, the logo and the footer's
// band. It is drawn through the backdrop layer, so nothing that follows the session may be added
// here.
void MainComponent::paintBackdrop (juce::Graphics& g) const
{
    const auto& p = pal();
    const auto W = getWidth();
    const auto hdr = juce::jmin (getHeight(), 60);
    const auto s = juce::jmin (markSpan(), juce::jmax (W - 40, 0));

    g.setGradientFill (juce::ColourGradient (p.page, 0.0f, 0.0f, p.window, 0.0f, (float) getHeight(), false));
    g.fillAll();

    drawPanel (g, juce::Rectangle<int> (0, 0, W, hdr).toFloat(), 0.0f);
    drawLockup (g, juce::Rectangle<int> (30, 0, juce::jmax (s - 10, 0), hdr).toFloat(), 20.0f, 1.0f, 1.0f, 46.0f);

    // The bands never overlap at a size the window can take, so the footer's band can
    // lie under the header's texts here.
    paintFooterBand (g);
}

/** The pill's OUT line: the output device's name, else the device's, else "--". */
static juce::String outputNameOf (const Recorder& recorder)
{
    auto name = recorder.deviceManager.getAudioDeviceSetup().outputDeviceName;

    if (name.isEmpty())
    {
        auto* device = recorder.deviceManager.getCurrentAudioDevice();
        name = device != nullptr ? device->getName() : juce::String ("--");
    }

    return name;
}

// Works out the header's places once for both paintHeader and faceAreas, so what is repainted is
// what was drawn. At 1280 px the pill is 320 px wide and ends at 1176, leaving 84 px for the two
// round buttons.
MainComponent::HeaderLayout MainComponent::headerLayout() const
{
    const auto W = getWidth();
    const auto hdr = juce::jmin (getHeight(), 60);
    const auto span = markSpan();
    const auto s = juce::jmin (span, juce::jmax (W - 40, 0));
    const auto r = lockupWidth (20.0f, 46.0f);   // what the backdrop's lockup takes

    auto inner = juce::Rectangle<int> (20, 0, juce::jmax (W - 40, 0), hdr);
    inner.removeFromLeft (s);
    inner.removeFromLeft (juce::jmin (juce::jmax (span - (int) std::ceil (r) - 20, 0) + 14, inner.getWidth()));

    // The right 84 px are the two header buttons': in a narrow window the title column
    // ends before them.
    HeaderLayout layout;
    layout.titleColumn = inner.removeFromLeft (juce::jmin (juce::jmax (inner.getWidth() - 84, 0), 280));

    // The device pill, with room kept for the two header buttons.
    inner.removeFromRight (juce::jmin (inner.getWidth(), 84));
    layout.pill = inner.removeFromRight (juce::jmin (inner.getWidth(), 320)).withTop (8).withBottom (juce::jmax (8, hdr - 8));

    // The pill's inside is 32 px high at the full header height, shared equally by the IN and OUT
    // rows, after 14 px on the left for the lamp.
    auto inside = layout.pill.reduced (12, 6);
    const auto lampColumn = inside.removeFromLeft (juce::jmin (inside.getWidth(), 14));
    layout.lamp = { (float) lampColumn.getX(), (float) lampColumn.getCentreY() - 3.5f, 7.0f, 7.0f };
    layout.inRow = inside.removeFromTop (inside.getHeight() / 2);
    layout.outRow = inside;
    return layout;
}

// The area of the title, for drawing, hovering, clicking and the rename editor alike. All four
// take it from here, so they agree on where the title is.
juce::Rectangle<int> MainComponent::titleZone() const
{
    // 300 px after the lockup, and in a narrow window less: the hover box, 6 px wider on
    // each side, ends where the header buttons' room (the inner width's right 84 px) begins.
    const auto x = markSpan() + 34;
    return { x, 12, juce::jlimit (0, 300, getWidth() - 20 - 84 - 6 - x), 26 };
}

// Asks for the mouse's true position instead of relying on mouse events, so the tick can notice
// that the mouse has left the window. While the title is being edited it never counts as hovered.
bool MainComponent::titleHovered() const
{
    if (titleEditor != nullptr)
        return false;

    const auto mouse = getLocalPoint (nullptr, juce::Desktop::getInstance().getMainMouseSource().getScreenPosition()).roundToInt();
    return titleZone().contains (mouse);
}

// Draws the title and the device pill. The title is left out while its editor is open over it.
// Everything shown here that can change has its counterpart in faceNow, without which it would not
// be repainted.
void MainComponent::paintHeader (juce::Graphics& g)
{
    const auto& p = pal();
    const auto hdr = juce::jmin (getHeight(), 60);
    const auto layout = headerLayout();
    const auto titleColumn = layout.titleColumn;

    if (titleEditor == nullptr)
    {
        const auto hovering = titleHovered();
        const auto zone = titleZone();

        if (hovering)
        {
            g.setColour (p.outline);
            g.fillRoundedRectangle (zone.expanded (6, 2).toFloat(), 6.0f);
        }

        g.setColour (p.text);
        g.setFont (uiFont (14.0f, true));
        g.drawText (opening.isNotEmpty() ? "reading " + opening : openName, zone, juce::Justification::centredLeft, true);

        if (hovering)
        {
            g.setColour (p.dim);
            g.setFont (uiFont (10.5f, false));
            g.drawText ("click to rename", zone.withY (27), juce::Justification::centredLeft, true);
        }
    }

    const auto labelled = [&g, &p] (juce::Rectangle<int> line, const juce::String& label, const juce::String& value,
                                    juce::Colour colour)
    {
        const auto labelArea = line.removeFromLeft (juce::jmin (line.getWidth(), 26));
        g.setColour (p.faint);
        g.setFont (uiFont (9.5f, true));
        g.drawText (label, labelArea, juce::Justification::centredLeft, false);
        g.setColour (colour);
        g.setFont (uiFont (11.5f, false));
        g.drawText (value, line, juce::Justification::centredLeft, true);
    };

    // Device pill.
    const auto pill = layout.pill;

    g.setColour (p.well);
    g.fillRoundedRectangle (pill.toFloat(), 14.0f);
    g.setColour (p.outline);
    g.drawRoundedRectangle (pill.toFloat().reduced (0.5f), 14.0f, 1.0f);

    // The lamp lights when the input is above -70 dB; faceNow uses the same limit.
    g.setColour (recorder.levelDb (0) > -70.0f ? p.good : p.faint);
    g.fillEllipse (layout.lamp);

    auto inRow = layout.inRow;
    const auto outRow = layout.outRow;
    auto* device = recorder.deviceManager.getCurrentAudioDevice();

    if (device != nullptr)
    {
        // Takes are always recorded from the device's first input.
        const juce::String which ("input 1");
        const auto font = uiFont (10.5f, true);
        // The slot is cut off the row before the device's name is drawn, so a long name is
        // shortened instead of running into it.
        const auto slot = inRow.removeFromRight (juce::jmin ((int) std::ceil (textWidth (which, font)) + 2, inRow.getWidth()));
        g.setColour (p.good);
        g.setFont (font);
        g.drawText (which, slot, juce::Justification::centredRight, false);
        inRow.removeFromRight (juce::jmin (8, inRow.getWidth()));
    }

    labelled (inRow, "IN", inputName, inputIsBuiltIn ? p.warn : p.text);

    labelled (outRow, "OUT", outputNameOf (recorder), p.dim);

    if (inputIsBuiltIn)
    {
        const auto top = juce::jmin (hdr, 34);
        g.setColour (p.warn);
        g.setFont (uiFont (11.0f, true));
        g.drawText ("recording from the computer's own microphone",
                    juce::Rectangle<int> (titleColumn.getX(), top + 12, titleColumn.getWidth(), hdr - top),
                    juce::Justification::topLeft, true);
    }
}

// Shows one of three things, in this order: a conversion with moving dots, a job with its
// percentage and bar, or the ACX readouts. The 604 px kept free on the right belong to the
// buttons; at 1280 px this leaves 636.
void MainComponent::paintFooter (juce::Graphics& g)
{
    const auto& p = pal();
    const auto W = getWidth(), H = getHeight();
    const auto fh = juce::jmin (H, 76);
    const auto footerY = H - fh;

    // The band itself is the backdrop's (paintFooterBand).
    const auto leftWidth = juce::jmax (W - 40 - 604, 0);
    const auto innerHeight = juce::jmax (fh - 24, 0);
    const auto left = juce::Rectangle<int> (20, footerY + 12, leftWidth, innerHeight);

    if (converting.isNotEmpty())
    {
        // Counts 0 to 3 and starts again, a step every 400 ms, so the dots need no state of their
        // own.
        const auto dots = (int) ((juce::Time::getMillisecondCounter() / 400) % 4);
        g.setColour (p.accent);
        g.setFont (uiFont (18.0f, true));
        g.drawText ("Converting " + converting + juce::String::repeatedString (".", dots), left,
                    juce::Justification::centredLeft, true);
        return;
    }

    if (jobName.isNotEmpty())
    {
        const auto progress = jobProgress.load();
        const auto barWidth = juce::jmin (leftWidth, 420);
        auto column = juce::Rectangle<int> (20, footerY + 12, barWidth, innerHeight);
        g.setColour (p.text);
        g.setFont (uiFont (13.0f, true));
        g.drawText (jobName + "  " + juce::String ((int) (progress * 100.0)) + "%",
                    column.removeFromTop (juce::jmin (innerHeight, 20)), juce::Justification::centredLeft, true);
        column.removeFromTop (juce::jmin (column.getHeight(), 4));
        const auto bar = column.removeFromTop (juce::jmin (column.getHeight(), 6));
        g.setColour (p.well);
        g.fillRoundedRectangle (bar.toFloat(), 3.0f);
        g.setColour (p.accent);
        // The filled part of the bar: at 420 px and a progress of 0.25 it is 105 px wide.
        g.fillRoundedRectangle (bar.withWidth (juce::jmax ((int) ((double) barWidth * progress), 0)).toFloat(), 3.0f);
        return;
    }

    drawLabel (g, { 20, footerY + 14, juce::jmin (leftWidth, 60), innerHeight - 2 }, "ACX", p.dim, 11.0f,
               juce::Justification::centredLeft);

    struct Readout { const char* name; double value; bool within; const char* limit; };
    // The limits the lamps go by: RMS from -23 to -18 dB, peak at most -3, noise floor at most
    // -60. An RMS of -20.4 is within, one of -17.9 is not. The text beside each must be changed
    // together with its test.
    const Readout readouts[] = { { "RMS", acx.rms, acx.rms >= -23.0 && acx.rms <= -18.0, "-23 to -18" },
                                 { "PEAK", acx.peak, acx.peak <= -3.0, "at or below -3" },
                                 { "NOISE FLOOR", acx.floor, acx.floor <= -60.0, "at or below -60" } };

    auto rest = left.withTrimmedLeft (juce::jmin (leftWidth, 60));
    // A third of the room for each readout less the gap of 8: with 576 px left after the ACX
    // label, 192 - 8 = 184. Below 112 px a column the later readouts are cut off at the edge
    // instead.
    const auto columnWidth = juce::jmax (rest.getWidth() / 3, 112) - 8;

    for (auto& readout : readouts)
    {
        auto column = rest.removeFromLeft (juce::jmin (columnWidth, rest.getWidth()));
        rest.removeFromLeft (juce::jmin (rest.getWidth(), 8));

        // The lamp stays inside its column: a window too narrow for the readouts shows
        // none of their lamps, rather than all three on one spot.
        const auto lampColumn = column.removeFromLeft (juce::jmin (column.getWidth(), 18));

        {
            juce::Graphics::ScopedSaveState state (g);
            g.reduceClipRegion (lampColumn);
            // Without current figures the lamp is neutral, neither good nor bad, and the value
            // reads "--".
            g.setColour (acxFresh ? (readout.within ? p.good : p.bad) : p.outline);
            g.fillEllipse ((float) lampColumn.getX(), (float) lampColumn.getCentreY() - 5.0f, 10.0f, 10.0f);
        }

        drawLabel (g, column.removeFromTop (juce::jmin (innerHeight, 14)), readout.name, p.dim, 10.0f,
                   juce::Justification::centredLeft);
        g.setColour (acxFresh ? p.text : p.faint);
        g.setFont (monoFont (16.0f, false));
        g.drawText (acxFresh ? juce::String (readout.value, 1) + " dB" : juce::String ("--"),
                    column.removeFromTop (juce::jmin (column.getHeight(), 20)), juce::Justification::centredLeft, false);
        g.setColour (p.faint);
        g.setFont (uiFont (10.0f, false));
        g.drawText (readout.limit, column, juce::Justification::topLeft, true);
    }
}

void MainComponent::paintFooterBand (juce::Graphics& g) const
{
    const auto& p = pal();
    const auto W = getWidth(), H = getHeight();
    const auto fh = juce::jmin (H, 76);
    const auto footerY = H - fh;

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff1b1c21), 0.0f, (float) footerY,
                                             juce::Colour (0xff131419), 0.0f, (float) H, false));
    g.fillRect (0, footerY, W, fh);
    g.setColour (p.outline);
    g.fillRect (0, footerY, W, 1);
    g.fillRect (0, footerY - 104, W, 1);
}

// Draws the clock, the transport's state below it and the speed when it is above normal. The place
// is taken from the play button, so it follows the transport's layout.
void MainComponent::paintClock (juce::Graphics& g)
{
    const auto& p = pal();
    const auto play = playButton->getBounds();
    const auto x = play.getRight() + 18;
    const auto s = recorder.state.load();
    // The playhead is ahead of what is heard by the latency, so this is taken off; at the very
    // start the difference would be negative and is held at 0.
    const auto position = juce::jmax<juce::int64> (recorder.playhead.load() - recorder.preview.publishedLatency.load(), 0);

    g.setColour (s == Recording ? p.bad : p.text);
    g.setFont (monoFont (30.0f, false));
    g.drawText (timecode (position), x, play.getY() - 6, 200, 34, juce::Justification::centredLeft, false);

    juce::String word;

    switch (s)
    {
        case Stopped:   word = "ready"; break;
        case Playing:   word = "playing"; break;
        case PreRoll:   word = "rolling in"; break;
        case Recording: word = "recording"; break;
        case Paused:    word = "paused"; break;
        default:        break;
    }

    word = word.toUpperCase();
    const auto font = uiFont (11.0f, true);
    g.setColour (p.dim);
    g.setFont (font);
    g.drawText (word, x, play.getBottom() - 10, 200, 16, juce::Justification::centredLeft, false);

    const auto speed = recorder.speed.load();

    if (speed > 1.005)
    {
        g.setColour (p.accent);
        g.drawText (juce::String::fromUTF8 ("\xc2\xb7  ") + juce::String (speed, 1) + juce::String::fromUTF8 ("\xc3\x97"),
                    x + (int) std::ceil (textWidth (word, font)) + 10, play.getBottom() - 10, 110, 16,
                    juce::Justification::centredLeft, false);
    }
}

// Marks where a dragged file would go: the one lane that would take it as a clip, or the whole
// window when it would open as a chapter. The lane's number is checked against both lists, as they
// may have changed during the drag.
void MainComponent::paintDropOverlay (juce::Graphics& g)
{
    const auto& p = pal();

    if (dropLane >= 0 && dropLane < (int) waves.size() && dropLane < session.trackCount())
    {
        const auto bounds = getLocalArea (waves[(size_t) dropLane].get(), waves[(size_t) dropLane]->getLocalBounds());
        g.setColour (p.accent.withAlpha ((juce::uint8) 0x1f));
        g.fillRect (bounds);
        g.setColour (p.accent);
        g.drawRoundedRectangle (bounds.toFloat().reduced (2.0f), 8.0f, 2.0f);
        g.setFont (uiFont (13.0f, true));
        g.drawText ("Drop into " + session.track (dropLane).name, bounds.reduced (10, 6), juce::Justification::topRight, true);
        return;
    }

    g.setColour (p.accent.withAlpha ((juce::uint8) 0x1a));
    g.fillAll();
    g.setColour (p.accent);
    g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (6.0f), 12.0f, 2.0f);
    g.setFont (uiFont (16.0f, true));
    g.drawText ("Drop a chapter here", getLocalBounds(), juce::Justification::centred, false);
}

//==============================================================================
// What the tick repaints

WindowFace MainComponent::faceNow() const
{
    WindowFace face;
    face.clock = timecode (juce::jmax<juce::int64> (recorder.playhead.load() - recorder.preview.publishedLatency.load(), 0));
    face.transport = recorder.state.load();

    if (const auto speed = recorder.speed.load(); speed > 1.005)
        face.speed = juce::String (speed, 1);

    face.lamp = recorder.levelDb (0) > -70.0f;
    face.hovering = titleHovered();

    if (titleEditor == nullptr)
        face.title = opening.isNotEmpty() ? "reading " + opening : openName;

    const auto hasDevice = recorder.deviceManager.getCurrentAudioDevice() != nullptr;
    face.device = inputName + "\n" + outputNameOf (recorder) + "\n" + (hasDevice ? "device" : "none")
                + (inputIsBuiltIn ? " built-in" : "");

    if (converting.isNotEmpty())
    {
        face.footer = "converting " + converting + " " + juce::String ((juce::Time::getMillisecondCounter() / 400) % 4);
    }
    else if (jobName.isNotEmpty())
    {
        const auto progress = jobProgress.load();
        const auto barWidth = juce::jmin (juce::jmax (getWidth() - 40 - 604, 0), 420);
        // Holds the percentage and also the bar's width in pixels, as either can change without
        // the other: on a 420 px bar one percent is about 4 px.
        face.footer = "job " + jobName + " " + juce::String ((int) (progress * 100.0)) + " "
                    + juce::String ((int) ((double) barWidth * progress));
    }
    else
    {
        face.footer = acxFresh ? "acx " + juce::String (acx.rms) + " " + juce::String (acx.peak) + " " + juce::String (acx.floor)
                               : juce::String ("acx --");
    }

    return face;
}

// The rectangles to repaint for each part of the face. They must cover all that the paint methods
// draw for that part, or old pixels would stay behind.
FaceAreas MainComponent::faceAreas() const
{
    // The transport word's line is as wide as the widest word with the speed tag after it.
    static const int wordLine = []
    {
        int widest = 0;

        for (auto* word : { "READY", "PLAYING", "ROLLING IN", "RECORDING", "PAUSED" })
            widest = juce::jmax (widest, (int) std::ceil (textWidth (word, uiFont (11.0f, true))));

        return juce::jmax (200, widest + 10 + 110);
    }();

    const auto W = getWidth(), H = getHeight();
    const auto play = playButton->getBounds();
    const auto x = play.getRight() + 18;
    const auto fh = juce::jmin (H, 76);
    const auto footerY = H - fh;

    FaceAreas areas;
    areas.header = { 0, 0, W, juce::jmin (H, 60) };
    areas.clock = juce::Rectangle<int> (x, play.getY() - 6, 200, 34).getUnion ({ x, play.getBottom() - 10, wordLine, 16 }).expanded (2);

    // The clock's text ends well inside its slot; the box runs on under Punch & roll,
    // which a clock tick need not repaint.
    if (punchButton.getX() > x)
        areas.clock.setRight (juce::jmin (areas.clock.getRight(), punchButton.getX()));

    areas.transportButtons = recordButton->getBounds().getUnion (play);
    areas.lamp = headerLayout().lamp.getSmallestIntegerContainer().expanded (1);
    areas.title = titleZone().expanded (6, 0).withY (10).withHeight (43);   // the hover box, the title and "click to rename" under it
    areas.footer = juce::Rectangle<int> (20, footerY + 12, juce::jmax (W - 40 - 604, 0), juce::jmax (fh - 24, 0)).expanded (2);
    return areas;
}

// Compares the present face with the one last shown and repaints the areas that differ. In a quiet
// window nothing differs, and the tick causes no painting here.
void MainComponent::repaintWhatChanged()
{
    auto face = faceNow();
    tickRepaints.clear();

    if (face != shownFace)
    {
        tickRepaints = changedAreas (shownFace, face, faceAreas());
        shownFace = std::move (face);
    }

    for (const auto& area : tickRepaints)
        repaint (area);

    if (overview != nullptr)
        overview->repaintIfMoved();
}

// Writes a position as hours, minutes and seconds with one decimal, at the focused chapter's rate.
// 164,294,550 samples at 44,100 Hz are 3,725.5 s and give 01:02:05.5. The rate is held to at least
// 1, so a chapter without one cannot divide by zero.
juce::String MainComponent::timecode (juce::int64 samples) const
{
    const auto n = session.trackCount();
    const auto rate = n > 0 ? session.track (juce::jlimit (0, n - 1, session.focused)).chapter.rate : 44100.0;
    const auto seconds = (double) samples / juce::jmax (rate, 1.0);
    const auto hours = (int) (seconds / 3600.0);
    const auto minutes = ((int) (seconds / 60.0)) % 60;
    return juce::String::formatted ("%02d:%02d:%04.1f", hours, minutes, seconds - 60.0 * std::floor (seconds / 60.0));
}

//==============================================================================
// The logo and the title

void MainComponent::mouseMove (const juce::MouseEvent& e)
{
    const auto span = markSpan();
    const auto inLogo = e.x >= 20 && e.x < span + 20 && e.y >= 0 && e.y <= 59;
    setMouseCursor (inLogo ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void MainComponent::mouseDown (const juce::MouseEvent& e)
{
    const auto span = markSpan();

    // The title is asked first and ends the click, so one click never both renames and opens
    // About.
    if (titleZone().contains (e.getPosition()))
    {
        beginRenaming();
        return;
    }

    if (e.x >= 20 && e.x < span + 20 && e.y >= 0 && e.y <= 59)
        showAbout();
}

// Puts a text editor over the title with the present name selected. Return and a loss of focus
// both keep the text, Escape drops it. A second click while it is open does nothing.
void MainComponent::beginRenaming()
{
    if (titleEditor != nullptr)
        return;

    titleEditor = std::make_unique<juce::TextEditor>();
    titleEditor->setBounds (titleZone());
    titleEditor->setFont (uiFont (14.0f, true));
    titleEditor->setText (openName, false);
    titleEditor->setSelectAllWhenFocused (true);
    titleEditor->onReturnKey = [this] { commitRename(); };
    titleEditor->onFocusLost = [this] { commitRename(); };
    titleEditor->onEscapeKey = [this] { cancelRename(); };
    addAndMakeVisible (*titleEditor);
    titleEditor->grabKeyboardFocus();
}

// Takes the editor's text as the new name and closes the editor. Closing can itself cause a focus
// loss that calls this again; the check at the top makes that second call do nothing.
void MainComponent::commitRename()
{
    if (titleEditor == nullptr)
        return;

    setChapterTitle (titleEditor->getText());
    cancelRename();
}

// Gives the chapter a name after trimming it and removing what a file name may not hold, since
// project files are named after it. A blank name is ignored, and the old one stays.
void MainComponent::setChapterTitle (const juce::String& title)
{
    const auto text = title.trim();

    if (text.isEmpty())
        return;

    const auto name = juce::File::createLegalFileName (text);

    if (name != openName)
    {
        openName = name;
        // Counted by editSignature, so a new name alone makes the next autosave due.
        ++titleEdits;
    }
}

// Closes the editor without keeping its text, and is also the last step of commitRename. The focus
// goes back to the window, so the shortcuts work again at once.
void MainComponent::cancelRename()
{
    if (titleEditor == nullptr)
        return;

    // The member is cleared first: the focus loss the deletion causes finds no editor.
    auto editor = std::move (titleEditor);
    editor.reset();
    grabKeyboardFocus();
    repaint();
}

} // namespace lk
