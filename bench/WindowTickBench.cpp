// The main window's own cost between events: a minute of its 50 ms tick and of the
// meter strip's 33 ms tick, at rest and while a take records, with the window's
// repaints painted as the platform's window does it (the dirty region through the
// peer, by the software renderer into a 24-bit image of the window). The window is
// the real main component at 1280 x 800 with a ten-minute chapter in its lane, on a
// peer of the bench's own that collects what is asked to be repainted; its audio
// device is closed, and the bench sets the transport, the playhead and the levels a
// take would. The figure is the share of one core the minute took (the targets: at
// most 3 % at rest and at most 10 % while recording). The lanes' own 16 ms frames
// are not part of it: lanePaint times those.

#include "Bench.h"
#include "BenchTakes.h"

#include "MainComponent.h"
#include "Theme.h"

#include <cmath>
#include <cstdlib>
#include <memory>

namespace
{

/** A window that is never shown: it keeps the region it is asked to repaint and
    paints it on request, as the platform's window does on its repaint timer. */
class OffscreenPeer : public juce::ComponentPeer
{
public:
    explicit OffscreenPeer (juce::Component& c) : juce::ComponentPeer (c, 0) {}

    /** Paints what was asked for since the last call; returns how many pixels that was. */
    juce::int64 paintPending()
    {
        pending.clipTo (bounds.withZeroOrigin());

        if (pending.isEmpty())
            return 0;

        if (image.getWidth() != bounds.getWidth() || image.getHeight() != bounds.getHeight())
            image = juce::Image (juce::Image::RGB, bounds.getWidth(), bounds.getHeight(), true, juce::SoftwareImageType());

        juce::int64 pixels = 0;

        for (const auto& r : pending)
            pixels += (juce::int64) r.getWidth() * r.getHeight();

        {
            juce::LowLevelGraphicsSoftwareRenderer context (image, {}, pending);
            handlePaint (context);
        }

        pending.clear();
        return pixels;
    }

    void* getNativeHandle() const override                                { return nullptr; }
    void setVisible (bool) override                                       {}
    void setTitle (const juce::String&) override                          {}
    void setBounds (const juce::Rectangle<int>& r, bool) override         { bounds = r; }
    juce::Rectangle<int> getBounds() const override                       { return bounds; }
    juce::Point<float> localToGlobal (juce::Point<float> p) override      { return p + bounds.getPosition().toFloat(); }
    juce::Point<float> globalToLocal (juce::Point<float> p) override      { return p - bounds.getPosition().toFloat(); }
    void setMinimised (bool) override                                     {}
    bool isMinimised() const override                                     { return false; }
    void setFullScreen (bool) override                                    {}
    bool isFullScreen() const override                                    { return false; }
    void setIcon (const juce::Image&) override                            {}
    bool contains (juce::Point<int> p, bool) const override               { return bounds.withZeroOrigin().contains (p); }
    OptionalBorderSize getFrameSizeIfPresent() const override             { return {}; }
    juce::BorderSize<int> getFrameSize() const override                   { return {}; }
    bool setAlwaysOnTop (bool) override                                   { return false; }
    void toFront (bool) override                                          {}
    void toBehind (juce::ComponentPeer*) override                         {}
    bool isFocused() const override                                       { return false; }
    void grabFocus() override                                             {}
    void textInputRequired (juce::Point<int>, juce::TextInputTarget&) override {}
    void repaint (const juce::Rectangle<int>& area) override              { pending.add (area); }
    void performAnyPendingRepaintsNow() override                          {}
    void setAlpha (float) override                                        {}
    juce::StringArray getAvailableRenderingEngines() override             { return { "Software Renderer" }; }

private:
    juce::Rectangle<int> bounds;
    juce::RectangleList<int> pending;
    juce::Image image;
};

/** The desktop window holding the main component, on the bench's own peer. */
class Desk : public juce::Component
{
public:
    juce::ComponentPeer* createNewPeer (int, void*) override   { return new OffscreenPeer (*this); }
};

/** The speech-like level of a voice at t seconds: syllables at 4 Hz, a breath every 7 s. */
float voiceLevel (double t)
{
    const auto syllable = 0.5 + 0.5 * std::sin (t * 25.1);
    const auto phrase = std::fmod (t, 7.0) < 5.5 ? 1.0 : 0.003;
    return (float) (0.35 * syllable * phrase + 0.0005);
}

struct Minute
{
    double tickSeconds = 0.0, paintSeconds = 0.0;
    juce::int64 pixels = 0;
    int paints = 0;
};

/** A stretch of both ticks, each followed by the paint of what it asked for. */
Minute runTicks (lk::MainComponent& main, OffscreenPeer& peer, bool recording, int durationMs = 60000)
{
    constexpr double rate = 44100.0;
    auto& recorder = main.recorder;
    Minute m;
    float hold[2] { 0.0f, 0.0f };

    recorder.state = recording ? lk::Recording : lk::Stopped;
    peer.paintPending();

    for (int ms = 0; ms < durationMs; ++ms)
    {
        const auto windowTick = ms % 50 == 0, meterTick = ms % 33 == 0;

        if (! windowTick && ! meterTick)
            continue;

        if (recording)
        {
            const auto t = (double) ms / 1000.0;
            recorder.playhead = recorder.punchPoint + (juce::int64) (t * rate);

            for (int c = 0; c < 2; ++c)
            {
                const auto level = voiceLevel (t + 0.01 * c);
                hold[c] = std::max (hold[c], level);
                recorder.meterLevel[c] = level;
                recorder.peakHold[c] = hold[c];
            }
        }

        const auto t0 = lk::bench::now();

        if (windowTick)
            main.timerCallback();

        if (meterTick)
            main.meterStrip->timerCallback();

        const auto t1 = lk::bench::now();
        const auto pixels = peer.paintPending();
        const auto t2 = lk::bench::now();

        m.tickSeconds += t1 - t0;
        m.paintSeconds += t2 - t1;
        m.pixels += pixels;
        m.paints += pixels > 0 ? 1 : 0;
    }

    recorder.state = lk::Stopped;
    recorder.meterLevel[0] = recorder.meterLevel[1] = 0.0f;
    recorder.peakHold[0] = recorder.peakHold[1] = 0.0f;
    return m;
}

void printMinute (const char* name, const Minute& m, double targetPercent)
{
    const auto share = 100.0 * (m.tickSeconds + m.paintSeconds) / 60.0;
    std::printf ("%-32s %.1f %% of one core (target at most %.0f %%, %s): ticks %.0f ms, painting %.0f ms a minute; "
                 "%d paints, %.1f Mpx\n",
                 name, share, targetPercent, share <= targetPercent ? "met" : "NOT met",
                 m.tickSeconds * 1000.0, m.paintSeconds * 1000.0, m.paints, (double) m.pixels / 1.0e6);
}

const lk::bench::Register windowTick ("windowTick", [] (const juce::File& scratch)
{
    // The window keeps its folders and settings under HOME: here, the scratch folder.
    const auto home = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    const auto fakeHome = scratch.getChildFile ("window home");
    fakeHome.createDirectory();
    setenv ("HOME", fakeHome.getFullPathName().toRawUTF8(), 1);

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    {
        lk::LookAndFeel look;
        juce::LookAndFeel::setDefaultLookAndFeel (&look);

        auto main = std::make_unique<lk::MainComponent>();
        main->recorder.deviceManager.closeAudioDevice();

        // Ten minutes in the lane, and a take rolling on at its end when recording.
        constexpr double rate = 44100.0;
        constexpr juce::int64 length = (juce::int64) (rate * 600.0);
        auto& chapter = main->session.track (0).chapter;
        chapter.setSampleRate (rate);
        const auto take = chapter.addTake (juce::File(), nullptr, lk::bench::speechPeaks (length, 7));
        chapter.replaceRange (0, 0, take, 0, length, false);
        main->session.noticeEdits();
        main->recorder.punchPoint = length;
        main->recorder.takePeaks = lk::bench::speechPeaks ((juce::int64) (rate * 60.0), 8);

        Desk desk;
        desk.setSize (1280, 800);
        desk.addAndMakeVisible (*main);
        main->setBounds (desk.getLocalBounds());
        desk.addToDesktop (0);
        desk.setVisible (true);
        auto* peer = dynamic_cast<OffscreenPeer*> (desk.getPeer());

        if (peer == nullptr)
        {
            std::printf ("%-32s the bench's window could not be made\n", "windowTick");
        }
        else
        {
            // The first ticks settle the window (recovery offered, menus, the first full paint).
            runTicks (*main, *peer, false, 2000);
            printMinute ("windowTick at rest", runTicks (*main, *peer, false), 3.0);
            printMinute ("windowTick while recording", runTicks (*main, *peer, true), 10.0);
        }

        main->recorder.takePeaks.reset();
        desk.removeFromDesktop();
        desk.removeChildComponent (main.get());
        main.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    setenv ("HOME", home.toRawUTF8(), 1);
});

} // namespace
