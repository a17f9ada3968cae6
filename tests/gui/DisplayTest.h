// What the display tests (run under a virtual display with a window manager by
// tests/gui.sh) share: pumping the message loop, real X input through xdotool,
// waiting for a window, screenshots and the question box showing, and their main.

#pragma once

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>

#include <cstdio>
#include <functional>

namespace displaytest
{

using Until = std::function<bool()>;

inline void pumpFor (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** Runs the message loop until done() or the time is up; returns done(). */
inline bool pumpUntil (const Until& done, int ms)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;

    while (! done() && juce::Time::getMillisecondCounter() < end)
        pumpFor (10);

    return done();
}

/** How long a gesture lets the events it made arrive: with an expected state, until
    it is there (up to upToMs) and thenMs more; with none, otherwiseMs. All zero, the
    default, waits for nothing. */
struct Settle
{
    int upToMs = 0;
    int thenMs = 0;
    int otherwiseMs = 0;
};

/** Runs xdotool with these arguments (real input through the X server), then settles. */
inline bool xdotool (const juce::StringArray& arguments, const Until& until = {}, const Settle& settle = {})
{
    juce::StringArray command { "xdotool" };
    command.addArray (arguments);
    juce::ChildProcess process;
    const auto ok = process.start (command) && process.waitForProcessToFinish (10000) && process.getExitCode() == 0;

    if (until != nullptr)
        pumpUntil (until, settle.upToMs);

    if (const auto ms = until != nullptr ? settle.thenMs : settle.otherwiseMs; ms > 0)
        pumpFor (ms);

    return ok;
}

/** The pointer to p, and a pause for the window under it to see it there. */
inline juce::StringArray moveSteps (juce::Point<int> p)
{
    return { "mousemove", juce::String (p.x), juce::String (p.y), "sleep", "0.1" };
}

/** A click of a button (1 the left, 4 and 5 the wheel) at a screen point. Not --sync:
    it waits for a movement that never comes when the pointer is already there. */
inline bool clickAt (juce::Point<int> screen, const Until& until = {}, const Settle& settle = {}, int button = 1)
{
    auto steps = moveSteps (screen);
    steps.addArray ({ "click", juce::String (button) });
    return xdotool (steps, until, settle);
}

inline bool clickOn (juce::Component& c, juce::Point<int> local, const Until& until = {}, const Settle& settle = {},
                     int button = 1)
{
    return clickAt (c.localPointToGlobal (local), until, settle, button);
}

/** A click that waits (--sync) for the pointer to arrive first. The pointer steps
    aside before: already at the target, --sync would wait for a move that never comes. */
inline bool clickAtSynced (juce::Point<int> screen)
{
    return xdotool ({ "mousemove", juce::String (screen.x + 3), juce::String (screen.y + 3) })
        && xdotool ({ "mousemove", "--sync", juce::String (screen.x), juce::String (screen.y), "click", "1" });
}

inline bool pressKey (const juce::String& key, const Until& until = {}, const Settle& settle = {})
{
    return xdotool ({ "key", key }, until, settle);
}

/** Waits for c to show on a peer, then settleMs more for the window manager to place
    and focus its window: a window's state must be seen before the next gesture. */
inline bool waitForShowing (juce::Component& c, int settleMs)
{
    return pumpUntil ([&c] { return c.isShowing() && c.getPeer() != nullptr; }, 5000) && (pumpFor (settleMs), true);
}

/** Keeps a screenshot of the whole screen when MARL_SHOT_DIR names a folder. */
inline void screenshot (const juce::String& name)
{
    const auto dir = juce::SystemStats::getEnvironmentVariable ("MARL_SHOT_DIR", {});

    if (dir.isEmpty())
        return;

    juce::ChildProcess process;

    if (process.start (juce::StringArray { "import", "-window", "root", dir + "/" + name }))
        process.waitForProcessToFinish (10000);
}

/** The question box on the screen, if one shows. */
inline juce::AlertWindow* showingAlert()
{
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
            if (alert->isShowing())
                return alert;

    return nullptr;
}

/** The first showing window on the desktop of this type that wanted accepts. */
template <typename Type>
Type* showing (const std::function<bool (Type&)>& wanted = {})
{
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = dynamic_cast<Type*> (desktop.getComponent (i)))
            if (c->isShowing() && (wanted == nullptr || wanted (*c)))
                return c;

    return nullptr;
}

/** The first child of parent, at any depth, of this type that matches accepts (any, without matches). */
template <typename Type>
Type* findChild (juce::Component& parent, const std::function<bool (Type&)>& matches = {})
{
    for (auto* child : parent.getChildren())
    {
        if (auto* t = dynamic_cast<Type*> (child))
            if (matches == nullptr || matches (*t))
                return t;

        if (auto* deeper = findChild<Type> (*child, matches))
            return deeper;
    }

    return nullptr;
}

/** Every alert still up goes, the top one first. */
inline void dismissAlerts()
{
    while (auto* alert = showingAlert())
    {
        alert->exitModalState (0);
        pumpFor (50);
    }
}

inline juce::TextButton* buttonOf (juce::Component& parent, const juce::String& text)
{
    for (auto* child : parent.getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*> (child))
            if (b->getButtonText() == text)
                return b;

    return nullptr;
}

/** The program, as a standalone application, has JUCE install an X error handler that
    lets an error pass (a request about a window the server has just destroyed, say, is
    answered with BadWindow in the ordinary course of things). A test binary is not a
    standalone application, so JUCE installs none and Xlib's own handler ends the whole
    test process with exit code 1 and no report. The tests get the program's handler,
    which only notes each error, so they fail only for what they check. */
inline void letXErrorsPassAsTheProgramDoes()
{
    using Handler = int (*) (void*, void*);
    using SetHandler = Handler (*) (Handler);

    if (auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL))
        if (auto setHandler = reinterpret_cast<SetHandler> (dlsym (x11, "XSetErrorHandler")))
            setHandler ([] (void*, void*) -> int
            {
                std::fprintf (stderr, "note: an X error was let pass, as the program does\n");
                return 0;
            });
}

/** A display test's main: the tests run with Look (the program's, or a test's own kind
    of it) as the default look and feel. */
template <typename Look>
int runAllTests (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    letXErrorsPassAsTheProgramDoes();
    Look look;
    juce::LookAndFeel::setDefaultLookAndFeel (&look);
    ::testing::InitGoogleTest (&argc, argv);
    const auto result = RUN_ALL_TESTS();
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    return result;
}

} // namespace displaytest
