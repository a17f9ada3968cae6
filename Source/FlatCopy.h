// The flat copy: File > "Save a flat copy" asks for a WAV and writes every lane of
// the session, mixed, into it as the job "Saving", then says when the mix had to
// be limited or could not be written. The window owns one and shows it through
// `FlowHost`; what is written is the window's, since the session is.
//
// Threads: `save` and everything it shows run on the message thread. The writer
// the window hands over runs on the window's pool, once, while the window waits
// for that job before its session goes.

#pragma once

#include "FlowHost.h"

#include <functional>

namespace lk
{

//==============================================================================
class FlatCopy
{
public:
    /** Writes the session into dest on the pool: true once written; limited when the mix had
        to be held at -1 dB; otherwise error says why ("Stopped." when progress said stop). */
    using Writer = std::function<bool (const juce::File& dest, bool& limited, juce::String& error,
                                       const std::function<bool (double)>& progress)>;

    explicit FlatCopy (FlowHost& host);

    /** Asks for the WAV and writes it with write as a job; nothing without audio or while a job runs. */
    void save (bool hasAudio, Writer write);

private:
    FlowHost& host;

    JUCE_DECLARE_NON_COPYABLE (FlatCopy)
};

} // namespace lk
