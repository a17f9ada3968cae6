// The gate a rendered preview passes before it may play: every start and every
// stop hands out a new ticket, so only the newest render can ever be heard, and
// a render that was stopped (or replaced) while it ran is thrown away unheard.
//
// Threads: the gate itself is touched on the message thread only. The stop flag
// is shared with the render it was handed to, which reads it on the job pool;
// a replaced flag stays valid for the render that still holds it.

#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

namespace lk
{

struct PreviewGate
{
    /** What a render takes with it: its ticket and the flag that tells it to give up. */
    struct Started
    {
        juce::int32 ticket = 0;
        std::shared_ptr<std::atomic<bool>> stop;
    };

    /** A new render begins: a new ticket and a fresh, lowered stop flag. */
    Started start()
    {
        rendering = true;
        ++ticket;
        stopFlag = std::make_shared<std::atomic<bool>> (false);
        return { ticket, stopFlag };
    }

    /** Every ticket handed out so far goes stale and the running render is told to
        give up. Never waits for it. Returns whether a render was running. */
    bool stop()
    {
        const auto was = rendering;
        rendering = false;
        ++ticket;

        if (stopFlag != nullptr)
            stopFlag->store (true);

        return was;
    }

    /** Asked by a render that has come back: true (once) when it is still the newest
        and nobody stopped it, so its result may play. */
    bool finished (juce::int32 renderTicket)
    {
        if (renderTicket != ticket || ! rendering)
            return false;

        rendering = false;
        return true;
    }

    bool isRendering() const noexcept   { return rendering; }

    juce::int32 ticket = 0;
    bool rendering = false;
    std::shared_ptr<std::atomic<bool>> stopFlag;
};

} // namespace lk
