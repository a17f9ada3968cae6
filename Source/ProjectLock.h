// The mark a window leaves in the project it has open, so that a second window
// (another instance, another user on a shared folder) does not open the same
// project and lose a take when both save.
//
// The mark is the file "open.lock" in the project folder, naming the holder's
// process, host and user. It is made in one step that fails when the file is
// already there (a link to a finished temporary), so two windows taking the same
// project at once cannot both succeed. A mark whose process is gone on this host,
// or that was copied along with the folder to another place, is stale and taken
// over.
//
// Threads: any; the window calls these on the message thread.

#pragma once

#include <juce_core/juce_core.h>

namespace lk
{
namespace projectfiles
{

/** The lock file's name inside a project folder. */
static constexpr const char* lockFileName = "open.lock";

/** Who holds a project, as its lock file says. */
struct LockHolder
{
    int process = 0;
    juce::String host;
    juce::String user;
    juce::String folder;   // the project's path as the holder saw it

    /** "Marl Zor on <host> (process <n>, user <user>)": for the refusal's sentence. */
    juce::String describe() const;
};

/** The holder named in project's lock file; false when there is none or it cannot be read. */
bool readLock (const juce::File& project, LockHolder& holder);

/** True when the holder is this process on this host. */
bool isOurs (const LockHolder& holder);

/** True when the holder can be shown to be gone: its process no longer runs on this
    host, or its lock names another folder (the folder was copied or moved with it).
    A holder on another host is never stale: nothing here can tell. */
bool isStale (const LockHolder& holder, const juce::File& project);

/** True, with holder filled, when another live window has project open. */
bool heldElsewhere (const juce::File& project, LockHolder& holder);

/** Marks project as open in this process. True when it was free, stale or already
    ours, and when the folder cannot take the file at all (then nothing can be saved
    there either); false, with holder filled, when another live window has it. */
bool lockProject (const juce::File& project, LockHolder& holder);

/** Removes project's lock file when it is this process's; another's is left alone. */
void unlockProject (const juce::File& project);

} // namespace projectfiles
} // namespace lk
