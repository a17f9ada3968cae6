// What the display tests (run under a virtual display with a window manager by
// tests/gui.sh) share: pumping the message loop, real X input through xdotool,
// clicks through a window's peer and the question box's buttons pressed so,
// waiting for a window, a list's box clicked once after a rest, screenshots and the
// question box showing, and their main.

#pragma once

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>

#include "../TestTimeLimit.h"

#include <cstdio>
#include <functional>
#include <utility>

namespace displaytest
{

/** How long one display test may run: a few times the slowest one's usual run on a
    loaded machine, well inside its binary's limit in ctest. */
inline constexpr std::chrono::seconds displayTestLimit { 120 };

using Until = std::function<bool()>;

/** The time the display tests wait and measure in, as the tests' limits count it
    (testlimit::CoreClock): on a machine busy with other work, a window that answers late
    for want of a core is neither given up on nor called slow. Every pump of the message
    loop advances it. Message thread only. */
inline std::chrono::milliseconds coreTime()
{
    static testlimit::CoreClock clock;
    return clock.advance();
}

inline void pumpFor (int ms)
{
    // In short steps, so the clock sees the machine's load as it changes.
    auto left = ms;

    do
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (juce::jmin (left, 100));
        coreTime();
    }
    while ((left -= 100) > 0);
}

/** Runs the message loop until done() or the time is up (in coreTime()); returns done(). */
inline bool pumpUntil (const Until& done, int ms)
{
    const auto end = coreTime() + std::chrono::milliseconds (ms);

    while (! done() && coreTime() < end)
        pumpFor (10);

    return done();
}

/** Seconds in coreTime() since it was made: how long something took a window, on a
    quiet machine or a busy one. */
class CoreStopwatch
{
public:
    double seconds() const { return (double) (coreTime() - start).count() / 1000.0; }

private:
    const std::chrono::milliseconds start = coreTime();
};

/** How long a gesture lets the events it made arrive: with an expected state, until
    it is there (up to upToMs, or 5 s when upToMs is 0) and thenMs more; with none,
    otherwiseMs. All zero, the default, waits only for an expected state. */
struct Settle
{
    int upToMs = 0;
    int thenMs = 0;
    int otherwiseMs = 0;
};

namespace detail
{
    /** Runs xdotool with these arguments, then settles; fails naming the gesture (what)
        when xdotool did not run, or when until did not come true in the time Settle gives. */
    inline ::testing::AssertionResult gesture (const juce::StringArray& arguments, const Until& until,
                                               const Settle& settle, const juce::String& what)
    {
        juce::StringArray command { "xdotool" };
        command.addArray (arguments);
        juce::ChildProcess process;
        const auto ok = process.start (command) && process.waitForProcessToFinish (10000) && process.getExitCode() == 0;
        const auto upToMs = settle.upToMs > 0 ? settle.upToMs : 5000;
        const auto cameTrue = until == nullptr || pumpUntil (until, upToMs);

        if (const auto ms = until != nullptr ? settle.thenMs : settle.otherwiseMs; ms > 0)
            pumpFor (ms);

        if (! ok)
            return ::testing::AssertionFailure() << what << " was not made: \"" << command.joinIntoString (" ") << "\" failed";

        if (! cameTrue)
            return ::testing::AssertionFailure() << what << " was made, but what it waits for did not come true within "
                                                 << upToMs << " ms";

        return ::testing::AssertionSuccess();
    }

    inline juce::String describe (juce::Component& c)
    {
        auto* b = dynamic_cast<juce::Button*> (&c);
        const auto name = b != nullptr && b->getButtonText().isNotEmpty() ? "the button \"" + b->getButtonText() + "\""
                        : c.getName().isNotEmpty()                        ? "\"" + c.getName() + "\""
                                                                          : juce::String ("the component");

        return c.getLocalBounds().isEmpty() ? name + " (which had no size)" : name;
    }

    inline juce::String clickOfButton (int button)
    {
        return button == 1 ? "the click" : button == 3 ? "the right click" : "the click of mouse button " + juce::String (button);
    }
} // namespace detail

/** Runs xdotool with these arguments (real input through the X server), then settles.
    Fails when xdotool did not run, or when until is given and did not come true in time;
    the result says which, so EXPECT_TRUE / ASSERT_TRUE at the call site report it there. */
inline ::testing::AssertionResult xdotool (const juce::StringArray& arguments, const Until& until = {}, const Settle& settle = {})
{
    return detail::gesture (arguments, until, settle, "xdotool " + arguments.joinIntoString (" "));
}

/** The pointer to p, and a pause for the window under it to see it there. */
inline juce::StringArray moveSteps (juce::Point<int> p)
{
    return { "mousemove", juce::String (p.x), juce::String (p.y), "sleep", "0.1" };
}

/** The pointer to p, then a click of that button there. */
inline juce::StringArray clickSteps (juce::Point<int> p, int button)
{
    auto steps = moveSteps (p);
    steps.addArray ({ "click", juce::String (button) });
    return steps;
}

/** A click of a button (1 the left, 4 and 5 the wheel) at a screen point. Not --sync:
    it waits for a movement that never comes when the pointer is already there.
    Fails, as xdotool does, when it was not made or until did not come true in time. */
inline ::testing::AssertionResult clickAt (juce::Point<int> screen, const Until& until = {}, const Settle& settle = {},
                                           int button = 1)
{
    return detail::gesture (clickSteps (screen, button), until, settle, detail::clickOfButton (button) + " at (" + screen.toString() + ") on the screen");
}

/** A click at a point of c, in c's own coordinates; fails as clickAt does, naming c. */
inline ::testing::AssertionResult clickOn (juce::Component& c, juce::Point<int> local, const Until& until = {},
                                           const Settle& settle = {}, int button = 1)
{
    return detail::gesture (clickSteps (c.localPointToGlobal (local), button), until, settle,
                            detail::clickOfButton (button) + " on " + detail::describe (c) + " at (" + local.toString() + ") in it");
}

/** A click that waits (--sync) for the pointer to arrive first. The pointer steps
    aside before: already at the target, --sync would wait for a move that never comes. */
inline bool clickAtSynced (juce::Point<int> screen)
{
    return xdotool ({ "mousemove", juce::String (screen.x + 3), juce::String (screen.y + 3) })
        && xdotool ({ "mousemove", "--sync", juce::String (screen.x), juce::String (screen.y), "click", "1" });
}

inline ::testing::AssertionResult pressKey (const juce::String& key, const Until& until = {}, const Settle& settle = {})
{
    return detail::gesture ({ "key", key }, until, settle, "the key " + key);
}

/** Rests the pointer on a list's box for 5 s, then clicks it once without a hold: the
    list must open and still be open a second later. On Linux the framework lets a
    window's image go after 3 s without a paint, and the click's paint that made it anew
    had the window manager answer in a way that closed the list within milliseconds. */
inline ::testing::AssertionResult oneClickAfterARestOpensTheList (juce::ComboBox& box)
{
    const auto listOpen = [&box]
    {
        return box.isPopupActive() && juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0;
    };

    if (auto moved = xdotool (moveSteps (box.getScreenBounds().getCentre())); ! moved)
        return moved;

    pumpFor (5000);   // the rest is what this looks at

    if (listOpen())
        return ::testing::AssertionFailure() << "the list was open before the click";

    if (auto clicked = xdotool ({ "click", "1" }, listOpen, { 3000, 0, 0 }); ! clicked)
        return ::testing::AssertionFailure() << "one click after a 5 s rest opened no list (" << clicked.message() << ")";

    // What closed it came within milliseconds: a second is far past that.
    pumpUntil ([&listOpen] { return ! listOpen(); }, 1000);

    if (! listOpen())
        return ::testing::AssertionFailure() << "the list opened after the rest, then closed again within a second";

    return ::testing::AssertionSuccess();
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

/** One whole click (a move there, the left button pressed, then released) handed to c's
    window through its peer, the path every mouse event of the program takes. The three
    events go in one go, with no turn of the message loop between them, so no real event
    comes between the press and its release, and the release is sent even when the press
    closed the window: the framework is never left holding a button. False when c has
    no window. */
inline bool pressThroughPeer (juce::Component& c, juce::Point<int> local)
{
    auto* peer = c.getPeer();

    if (peer == nullptr)
        return false;

    const auto at = peer->globalToLocal (c.localPointToGlobal (local).toFloat());
    const auto now = juce::Time::currentTimeMillis();
    const juce::ModifierKeys down (juce::ModifierKeys::leftButtonModifier);

    for (auto [mods, time] : { std::pair { juce::ModifierKeys(), now }, std::pair { down, now + 1 },
                               std::pair { juce::ModifierKeys(), now + 2 } })
    {
        if (! juce::ComponentPeer::isValidPeer (peer))
            peer = juce::ComponentPeer::getNumPeers() > 0 ? juce::ComponentPeer::getPeer (0) : nullptr;

        if (peer == nullptr)
            break;

        juce::ModifierKeys::currentModifiers = mods;
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, mods,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
    }

    return true;
}

inline bool pressThroughPeer (juce::Component& c)
{
    return pressThroughPeer (c, c.getLocalBounds().getCentre());
}

/** Presses the question's button of that text once, with one click through the box's
    peer (pressThroughPeer), and waits up to waitMs for the box to go. It is pressed in
    this one way only, never with a real X click as well: under the virtual display a
    real click on a box the window manager is still settling is sometimes lost and
    sometimes only late, and a late one landing between the events of another click
    left the framework holding a button, so that the next real click was taken for a
    drag. Fails saying which step did not happen. */
inline ::testing::AssertionResult clickButtonOf (juce::AlertWindow& alert, const juce::String& text, int waitMs = 5000)
{
    juce::Component::SafePointer<juce::AlertWindow> box (&alert);
    const auto question = "the question \"" + alert.getName() + "\"";
    auto* b = buttonOf (alert, text);

    if (b == nullptr)
        return ::testing::AssertionFailure() << question << " has no button \"" << text << "\"";

    if (! pressThroughPeer (*b))
        return ::testing::AssertionFailure() << question << " has no window to press \"" << text << "\" in";

    if (! pumpUntil ([box] { return box == nullptr || ! box->isShowing(); }, waitMs))
        return ::testing::AssertionFailure() << question << " stayed " << waitMs << " ms after its button \"" << text
                                             << "\" was pressed";

    return ::testing::AssertionSuccess();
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
    testlimit::limitEachTest (displayTestLimit);
    const auto result = RUN_ALL_TESTS();
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    return result;
}

} // namespace displaytest
