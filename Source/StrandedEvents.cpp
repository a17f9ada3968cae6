// The framework's X declarations (its X window system and the Xlib functions it
// loads) come with the module's header only when asked for, before anything
// includes it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "StrandedEvents.h"

#if JUCE_LINUX || JUCE_BSD
 // The run loop's own way to call the callback of one of its file descriptors.
 #include <juce_events/native/juce_linux_EventLoopInternal.h>
#endif

namespace lk
{

namespace
{
    // A click waits at most this long; far below what a hand can notice.
    constexpr int checkEveryMs = 20;

   #if JUCE_LINUX || JUCE_BSD
    ::Display* xDisplay()
    {
        auto* x = juce::XWindowSystem::getInstanceWithoutCreating();
        return x != nullptr ? x->getDisplay() : nullptr;
    }
   #endif
}

StrandedEvents::StrandedEvents()
{
    startTimer (checkEveryMs);
}

StrandedEvents::~StrandedEvents()
{
    stopTimer();
}

int StrandedEvents::waiting()
{
   #if JUCE_LINUX || JUCE_BSD
    auto* display = xDisplay();

    if (display == nullptr)
        return 0;

    // QueuedAlready counts what Xlib holds; it neither reads the socket nor flushes.
    juce::XWindowSystemUtilities::ScopedXLock lock;
    return juce::X11Symbols::getInstance()->xEventsQueued (display, QueuedAlready);
   #else
    return 0;
   #endif
}

void StrandedEvents::handOver()
{
   #if JUCE_LINUX || JUCE_BSD
    auto* display = xDisplay();

    if (display == nullptr || waiting() == 0)
        return;

    const auto fd = [display]
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        return juce::X11Symbols::getInstance()->xConnectionNumber (display);
    }();

    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
   #endif
}

void StrandedEvents::timerCallback()
{
    // The message thread is between callbacks here, so no reader is running: anything
    // queued waits for a poll() that the empty socket will not answer.
    handOver();
}

} // namespace lk
