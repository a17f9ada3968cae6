// The main window's own cost between events: a minute of its 50 ms tick and of the
// meter strip's 33 ms tick, at rest and while a take records, with the window's
// repaints painted as the platform's window does it (the dirty region through the
// peer, by the software renderer into a 24-bit image of the window). The window is
// the real main component at 1280 x 800 with a ten-minute chapter in its lane, on a
// peer of the bench's own that collects what is asked to be repainted; its audio
// device is closed, and the bench sets the transport, the playhead and the levels a
// take would. The figure is the share of one core the minute took (the targets: at
// most 3 % at rest and at most 10 % while recording). The lanes' own 16 ms frames
// are not part of it: lanePaint times those. A second case, windowAtRest, reads the
// CPU time the program itself takes at rest in a real window on a virtual display, and
// how many messages a second its message thread handles there.

#include "Bench.h"
#include "BenchTakes.h"

#include "MainComponent.h"
#include "Theme.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <utility>

#include <unistd.h>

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

/** A stretch of the window's, the meter's and the lanes' ticks, each followed by the paint
    of what it asked for. The lanes' 16 ms ticks are where the view follows the playhead. */
Minute runTicks (lk::MainComponent& main, OffscreenPeer& peer, bool recording, int durationMs = 60000)
{
    constexpr double rate = 44100.0;
    auto& recorder = main.getRecorder();
    Minute m;
    float hold[2] { 0.0f, 0.0f };

    recorder.state = recording ? lk::Recording : lk::Stopped;
    peer.paintPending();

    for (int ms = 0; ms < durationMs; ++ms)
    {
        const auto windowTick = ms % 50 == 0, meterTick = ms % 33 == 0, laneTick = ms % 16 == 0;

        if (! windowTick && ! meterTick && ! laneTick)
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
            main.getMeterStrip()->timerCallback();

        if (laneTick)
            for (int i = 0; i < main.getNumLanes(); ++i)
                main.getLane (i)->timerCallback();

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
        main->getRecorder().deviceManager.closeAudioDevice();

        // Ten minutes in the lane, and a take rolling on at its end when recording.
        constexpr double rate = 44100.0;
        constexpr juce::int64 length = (juce::int64) (rate * 600.0);
        auto& chapter = main->getSession().track (0).chapter;
        chapter.setSampleRate (rate);
        const auto take = chapter.addTake (juce::File(), nullptr, lk::bench::speechPeaks (length, 7));
        chapter.replaceRange (0, 0, take, 0, length, false);
        main->getSession().noticeEdits();
        main->getRecorder().punchPoint = length;
        main->getRecorder().takePeaks = lk::bench::speechPeaks ((juce::int64) (rate * 60.0), 8);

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

        main->getRecorder().takePeaks.reset();
        desk.removeFromDesktop();
        desk.removeChildComponent (main.get());
        main.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    setenv ("HOME", home.toRawUTF8(), 1);
});


//==============================================================================
// The program itself at rest in a real window: started on a virtual display of its
// own (Xvfb) with a fresh HOME, left alone until the splash and the help button's
// pulse are over, then the CPU time it takes over 20 s is read from /proc, and the
// messages its message thread handles in that time: the timers' messages above all.

/** User plus system time of a process in seconds, from /proc; -1 when it cannot be read. */
double cpuSecondsOf (int pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", "");

    // After the command's name: state is field 3, utime 14 and stime 15 (counted from 1).
    if (fields.size() < 13)
        return -1.0;

    return (double) (fields[11].getLargeIntValue() + fields[12].getLargeIntValue()) / (double) sysconf (_SC_CLK_TCK);
}

/** The read calls the main thread of a process has made, from /proc; -1 when they cannot
    be read. At rest in the window these are its message queue's, one for each message
    it handles: the X connection is read with recvmsg, which is not counted. */
juce::int64 messageReadsOf (int pid)
{
    const auto io = juce::File ("/proc/" + juce::String (pid) + "/task/" + juce::String (pid) + "/io").loadFileAsString();

    for (const auto& line : juce::StringArray::fromLines (io))
        if (line.startsWith ("syscr:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();

    return -1;
}

/** What the window took at rest: a share of one core, and messages handled a second. */
struct Rest
{
    double share = 0.0, messagesPerSecond = -1.0;
};

/** Prints the messages a second beside their target: no more than the window handled
    before its image was kept at rest, about 240 a second here (50 of them the 20 ms
    watch of Xlib's queue). */
void printMessages (const char* name, const Rest& rest, const juce::String& where)
{
    constexpr double target = 250.0;

    if (rest.messagesPerSecond < 0.0)
        std::printf ("%-32s the messages handled could not be read from /proc\n", name);
    else
        std::printf ("%-32s %.0f messages a second (target at most %.0f, %s): %s, its message thread, 20 s at rest\n",
                     name, rest.messagesPerSecond, target, rest.messagesPerSecond <= target ? "met" : "NOT met", where.toRawUTF8());
}

/** The pid of the process showing the main window on the display, 0 while none shows. */
int windowPid (const juce::String& display)
{
    juce::ChildProcess search;

    if (! search.start (juce::StringArray { "env", "DISPLAY=" + display, "xdotool", "search", "--onlyvisible", "--name",
                                            "^Marl Zor$", "getwindowpid", "%1" }))
        return 0;

    return search.readAllProcessOutput().trim().getIntValue();
}

const lk::bench::Register windowReal ("windowReal", [] (const juce::File& scratch)
{
    const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("marlzor");

    if (! program.existsAsFile() || lk::bench::findProgram ("Xvfb") == juce::File() || lk::bench::findProgram ("xdotool") == juce::File())
    {
        std::printf ("%-32s skipped: needs marlzor beside marlbench, Xvfb and xdotool\n", "windowAtRest");
        return;
    }

    // The display picks its own free number and writes it into a file.
    const auto displayFile = scratch.getChildFile ("display");
    juce::ChildProcess server;
    server.start (juce::StringArray { "/bin/sh", "-c",
                                      "exec Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>\"$0\" >/dev/null 2>&1",
                                      displayFile.getFullPathName() });

    const auto waitFor = [] (const std::function<bool()>& done, double seconds)
    {
        for (const auto end = lk::bench::now() + seconds; ! done() && lk::bench::now() < end;)
            juce::Thread::sleep (50);

        return done();
    };

    const auto numbered = waitFor ([&] { return displayFile.loadFileAsString().trim().isNotEmpty(); }, 10.0);
    const auto display = ":" + displayFile.loadFileAsString().trim();

    // A window manager where there is one, as on a person's desktop (the window then has the focus).
    juce::ChildProcess manager;
    auto managed = false;

    if (numbered && lk::bench::findProgram ("openbox") != juce::File() && lk::bench::findProgram ("xprop") != juce::File()
        && manager.start (juce::StringArray { "env", "DISPLAY=" + display, "openbox", "--sm-disable" }, 0))
    {
        managed = waitFor ([&]
        {
            juce::ChildProcess check;
            return check.start (juce::StringArray { "env", "DISPLAY=" + display, "xprop", "-root", "_NET_SUPPORTING_WM_CHECK" })
                && check.readAllProcessOutput().contains ("window id");
        }, 10.0);
    }
    // The CPU time the program takes over 20 s, as a share of one core, and the messages it handles.
    const auto restOver20s = [] (int pid)
    {
        const auto before = cpuSecondsOf (pid);
        const auto readsBefore = messageReadsOf (pid);
        const auto t0 = lk::bench::now();
        juce::Thread::sleep (20000);
        const auto seconds = lk::bench::now() - t0;
        const auto reads = messageReadsOf (pid);
        Rest rest;
        rest.share = 100.0 * (cpuSecondsOf (pid) - before) / seconds;

        if (readsBefore >= 0 && reads >= readsBefore)
            rest.messagesPerSecond = (double) (reads - readsBefore) / seconds;

        return rest;
    };

    // The program on the display with a fresh HOME (and a JACK server, when named); its pid once its window shows.
    const auto startProgram = [&] (juce::ChildProcess& marl, const juce::String& name, const juce::StringArray& extra)
    {
        const auto home = scratch.getChildFile (name);
        home.createDirectory();
        juce::StringArray command { "env", "DISPLAY=" + display, "HOME=" + home.getFullPathName(),
                                    "XDG_CONFIG_HOME=" + home.getChildFile (".config").getFullPathName(),
                                    "XDG_DATA_HOME=" + home.getChildFile (".local/share").getFullPathName(),
                                    "TMPDIR=" + scratch.getFullPathName() };
        command.addArray (extra);
        command.add (program.getFullPathName());
        int pid = 0;

        if (! numbered || ! marl.start (command, 0) || ! waitFor ([&] { return (pid = windowPid (display)) > 0; }, 30.0))
            return 0;

        juce::Thread::sleep (6000);   // the splash (1.4 s) and the help button's pulse (4.4 s) run out
        return pid;
    };

    const juce::String where = managed ? "the program in a window on Xvfb with openbox" : "the program in a window on Xvfb";

    {
        juce::ChildProcess marl;

        if (const auto pid = startProgram (marl, "at rest", {}); pid > 0)
        {
            const auto rest = restOver20s (pid);
            std::printf ("%-32s %.1f %% of one core (target at most 3 %%, %s): %s, no audio device, 20 s at rest\n",
                         "windowAtRest (real window)", rest.share, rest.share <= 3.0 ? "met" : "NOT met", where.toRawUTF8());
            printMessages ("windowAtRest, messages", rest, where + ", no audio device");
        }
        else
        {
            std::printf ("%-32s the program's window did not show on %s\n", "windowAtRest", display.toRawUTF8());
        }

        marl.kill();
    }

    // Again on a JACK server (the dummy backend, silent input): at rest, then recording from the R key.
    if (lk::bench::findProgram ("jackd") == juce::File() || lk::bench::findProgram ("jack_lsp") == juce::File())
    {
        std::printf ("%-32s skipped: needs jackd and jack_lsp\n", "windowRecording");
    }
    else
    {
        const auto jackName = "marlbench-" + juce::String (juce::Random::getSystemRandom().nextInt (1000000));
        const juce::StringArray jackEnv { "JACK_DEFAULT_SERVER=" + jackName, "JACK_NO_AUDIO_RESERVATION=1" };
        juce::ChildProcess jack;
        auto jackCommand = juce::StringArray { "env" };
        jackCommand.addArray (jackEnv);
        jackCommand.addArray ({ "jackd", "--no-realtime", "--name", jackName, "--timeout", "5000", "-d", "dummy", "-r", "44100", "-p", "256" });

        const auto jackUp = jack.start (jackCommand, 0) && waitFor ([&]
        {
            juce::ChildProcess lsp;
            auto command = juce::StringArray { "env" };
            command.addArray (jackEnv);
            command.add ("jack_lsp");
            return lsp.start (command, 0) && lsp.waitForProcessToFinish (5000) && lsp.getExitCode() == 0;
        }, 10.0);

        juce::ChildProcess marl;
        const auto pid = jackUp ? startProgram (marl, "recording", jackEnv) : 0;

        if (pid <= 0)
        {
            std::printf ("%-32s the JACK server or the program's window did not come up\n", "windowRecording");
        }
        else
        {
            const auto idle = restOver20s (pid);
            std::printf ("%-32s %.1f %% of one core (target at most 3 %%, %s): %s, on JACK, 20 s at rest\n",
                         "windowAtRest (real window, JACK)", idle.share, idle.share <= 3.0 ? "met" : "NOT met", where.toRawUTF8());
            printMessages ("windowAtRest, messages (JACK)", idle, where + ", on JACK");

            // A take starts from the R key; it is rolling once a WAV grows in the working folder.
            const auto takes = scratch.getChildFile ("recording");
            const auto takeBytes = [&takes]
            {
                juce::int64 bytes = 0;

                for (const auto& f : takes.findChildFiles (juce::File::findFiles, true, "*.wav"))
                    bytes += f.getSize();

                return bytes;
            };

            juce::ChildProcess key;
            key.start (juce::StringArray { "env", "DISPLAY=" + display, "xdotool", "search", "--onlyvisible", "--name",
                                           "^Marl Zor$", "windowactivate", "--sync", "%1", "key", "r" });
            key.waitForProcessToFinish (10000);
            const auto before = takeBytes();

            if (! waitFor ([&] { return takeBytes() > before + 200000; }, 20.0))
            {
                std::printf ("%-32s the take did not start from the R key\n", "windowRecording");
            }
            else
            {
                // The take is about 1.5 s long here. A fresh lane shows about 12.7 s (512 samples a
                // pixel), so for the first 5 s the playhead moves inside the page; from about 8.5 s
                // on the view follows it pixel by pixel, and each step repaints the whole lane.
                const auto t0 = lk::bench::now();
                const auto c0 = cpuSecondsOf (pid);
                const auto cpuAt = [&] (double seconds)
                {
                    juce::Thread::sleep (juce::jmax (0, (int) ((t0 + seconds - lk::bench::now()) * 1000.0)));
                    return std::pair<double, double> { lk::bench::now(), cpuSecondsOf (pid) };
                };
                const auto [t1, c1] = cpuAt (5.0);
                const auto [t2, c2] = cpuAt (8.0);
                const auto [t3, c3] = cpuAt (20.0);
                const auto share = 100.0 * (c3 - c0) / (t3 - t0);
                std::printf ("%-32s %.1f %% of one core (target at most 10 %%, %s): %s, on JACK, 20 s of a take "
                             "(the lanes' frames and the take's writing included)\n",
                             "windowRecording (real window)", share, share <= 10.0 ? "met" : "NOT met", where.toRawUTF8());
                std::printf ("%-32s %.1f %% of one core while the playhead moves inside the page (5 s), "
                             "%.1f %% while the view follows it (12 s)\n",
                             "windowRecording, by phase", 100.0 * (c1 - c0) / (t1 - t0), 100.0 * (c3 - c2) / (t3 - t2));
            }
        }

        marl.kill();

        // Asked to stop, the server removes its entry from the shared registry; killed, it
        // leaves the entry behind, and enough of those make the next server refuse to start.
        juce::ChildProcess stop;

        if (stop.start (juce::StringArray { "pkill", "-TERM", "-f", "--", "--name " + jackName }, 0))
            stop.waitForProcessToFinish (5000);

        if (! jack.waitForProcessToFinish (5000))
            jack.kill();
    }

    manager.kill();
    server.kill();
});

} // namespace
