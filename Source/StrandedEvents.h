// Input the X reader has not been woken for. The framework reads the X connection
// only when poll() says the socket has data. A round trip made anywhere else on the
// message thread (the tooltip's look at the pointer every 123 ms, a timer asking
// whether the window has the focus) reads every event that came before its reply
// into Xlib's own queue, and leaves the socket empty: those events then wait, unseen,
// until something more arrives. In a quiet window that is the next movement of the
// pointer, so a click made then does nothing, and is delivered late, with the next.
// This watches Xlib's queue and runs the reader when events wait in it.
//
// Threads: message thread only.

#pragma once

#include <juce_events/juce_events.h>

namespace lk
{

class StrandedEvents : private juce::Timer
{
public:
    /** Starts watching; does nothing where there is no X display. */
    StrandedEvents();
    ~StrandedEvents() override;

    /** How many X events wait in Xlib's queue, read but not yet handed to the windows. */
    static int waiting();

    /** When events wait, runs the framework's reader of the X connection as poll() would
        have, and it hands each to its window; the timer calls this every 20 ms. Not from
        inside an X event's handling, where the reader is already running. */
    static void handOver();

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE (StrandedEvents)
};

} // namespace lk
