// The X headers come with the framework's window system; they stay in this file.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "ScreenScroll.h"

#if JUCE_LINUX
 #include <dlfcn.h>
#endif

namespace lk::screenscroll
{

#if JUCE_LINUX

namespace
{

/** The area lies wholly inside the component's ancestors and nothing of its own window
    lies over it. */
bool nothingInTheWindowCovers (const juce::Component& component, juce::Rectangle<int> area)
{
    // Visibility is read from the components alone: asking the window whether it is
    // minimised takes a round trip to the server, and a copy inside a window that is not
    // mapped changes nothing anyone sees (it is painted whole when it shows again).
    if (component.getNumChildComponents() > 0 || ! component.isVisible())
        return false;

    const auto* child = &component;
    auto r = area;

    for (auto* parent = component.getParentComponent(); parent != nullptr;
         child = parent, parent = parent->getParentComponent())
    {
        r = parent->getLocalArea (child, r);

        if (! parent->isVisible() || ! parent->getLocalBounds().contains (r))
            return false;

        for (auto i = parent->getIndexOfChildComponent (child) + 1; i < parent->getNumChildComponents(); ++i)
            if (const auto* above = parent->getChildComponent (i); above->isVisible() && above->getBounds().intersects (r))
                return false;
    }

    return true;
}

/** None of the program's other windows (a tooltip, a menu, a call-out, a dialog) lies
    over the area, and all of it is on a display. */
bool nothingOnTheDesktopCovers (const juce::Component& component, juce::Rectangle<int> area)
{
    const auto onScreen = component.localAreaToGlobal (area);
    const auto* window = component.getTopLevelComponent();
    auto& desktop = juce::Desktop::getInstance();

    if (! desktop.getDisplays().getRectangleList (false).containsRectangle (onScreen))
        return false;

    for (auto i = 0; i < desktop.getNumComponents(); ++i)
        if (const auto* other = desktop.getComponent (i);
            other != window && other->isVisible() && other->getScreenBounds().intersects (onScreen))
            return false;

    return true;
}

using CopyArea = int (*) (::Display*, ::Drawable, ::Drawable, ::GC, int, int, unsigned int, unsigned int, int, int);

/** The library's own copy call, from the library the framework has already loaded. */
CopyArea copyAreaCall()
{
    static const auto call = []
    {
        auto* library = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
        return library != nullptr ? reinterpret_cast<CopyArea> (dlsym (library, "XCopyArea")) : nullptr;
    }();

    return call;
}

/** One graphics context for the copies, made against the first window it serves (every
    window of the program has the same screen and depth). Made without exposure events:
    the framework's event loop would not read them. */
::GC copyContext (::Display* display, ::Window window)
{
    static ::Display* madeFor = nullptr;
    static ::GC context = nullptr;

    if (madeFor != display)
    {
        ::XGCValues values {};
        values.graphics_exposures = False;
        context = juce::X11Symbols::getInstance()->xCreateGC (display, window, GCGraphicsExposures, &values);
        madeFor = display;
    }

    return context;
}

/** How long a scroll waits for the window's last frame to reach the server. */
constexpr double frameWaitMs = 3.0;

juce::ComponentPeer* peerOnTheScreen (juce::Component& component)
{
    auto* peer = component.getPeer();

    if (peer == nullptr || peer->getPlatformScaleFactor() != 1.0
        || component.getTopLevelComponent()->getDesktopScaleFactor() != 1.0f)
        return nullptr;

    return peer;
}

} // namespace

bool flushWindow (juce::Component& component)
{
    auto* peer = peerOnTheScreen (component);
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();

    if (peer == nullptr || system == nullptr || system->getDisplay() == nullptr)
        return false;

    const auto window = (::Window) peer->getNativeHandle();

    // The last frame was sent; the server confirms it within a fraction of a millisecond.
    for (const auto until = juce::Time::getMillisecondCounterHiRes() + frameWaitMs;;)
    {
        {
            juce::XWindowSystemUtilities::ScopedXLock lock;
            juce::X11Symbols::getInstance()->xFlush (system->getDisplay());
        }

        system->processPendingPaintsForWindow (window);

        if (system->getNumPaintsPendingForWindow (window) == 0)
            break;

        if (juce::Time::getMillisecondCounterHiRes() >= until)
            return false;

        juce::Thread::sleep (0);
    }

    peer->performAnyPendingRepaintsNow();

    // Sent now, the frame reaches the server at once and its completion is back long
    // before the next one is due.
    juce::XWindowSystemUtilities::ScopedXLock lock;
    juce::X11Symbols::getInstance()->xFlush (system->getDisplay());
    return true;
}

bool moveShownPixels (juce::Component& component, juce::Rectangle<int> area, int dx)
{
    area = area.getIntersection (component.getLocalBounds());
    auto* peer = peerOnTheScreen (component);
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    const auto copy = copyAreaCall();

    if (dx == 0 || std::abs (dx) >= area.getWidth() || peer == nullptr || system == nullptr || copy == nullptr
        || ! nothingInTheWindowCovers (component, area) || ! nothingOnTheDesktopCovers (component, area))
        return false;

    auto* display = system->getDisplay();
    const auto window = (::Window) peer->getNativeHandle();
    const auto inWindow = peer->getComponent().getLocalArea (&component, area);

    if (display == nullptr || window == 0 || inWindow.getWidth() != area.getWidth() || inWindow.getHeight() != area.getHeight())
        return false;

    const auto width = (unsigned int) (inWindow.getWidth() - std::abs (dx));
    const auto from = inWindow.getX() + std::max (0, -dx);
    const auto to = inWindow.getX() + std::max (0, dx);

    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto* context = copyContext (display, window);

    if (context == nullptr)
        return false;

    copy (display, window, window, context, from, inWindow.getY(), width, (unsigned int) inWindow.getHeight(), to, inWindow.getY());
    return true;
}

#else

bool flushWindow (juce::Component&)                                   { return false; }
bool moveShownPixels (juce::Component&, juce::Rectangle<int>, int)    { return false; }

#endif

} // namespace lk::screenscroll
