#include "ProjectLock.h"

#include "FileWriting.h"
#include "FolderListing.h"
#include "JsonText.h"
#include "WholeFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace lk
{
namespace projectfiles
{

namespace
{
    juce::String thisHost()
    {
        return juce::SystemStats::getComputerName();
    }

    int thisProcess()
    {
        return (int) ::getpid();
    }

    bool processRuns (int pid)
    {
        if (pid <= 0)
            return false;

        // EPERM: it runs, under another user.
        return ::kill ((pid_t) pid, 0) == 0 || errno == EPERM;
    }

    /** The folder's path with every link resolved; the path itself when it cannot be
        (nor when what it resolves to is a name the program cannot hold). */
    juce::String resolvedPath (const juce::File& folder)
    {
        char resolved[PATH_MAX];
        juce::String path;

        return ::realpath (folder.getFullPathName().toRawUTF8(), resolved) != nullptr && nameAsString (resolved, path)
                 ? path
                 : folder.getFullPathName();
    }

    /** True when the lock's folder is this one, reached by the same path or through a link. */
    bool namesFolder (const LockHolder& holder, const juce::File& project)
    {
        const juce::File named (holder.folder);
        return named == project || resolvedPath (named) == resolvedPath (project);
    }

    juce::String lockText (const juce::File& project)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("process", thisProcess());
        object->setProperty ("host", thisHost());
        object->setProperty ("user", juce::SystemStats::getLogonName());
        object->setProperty ("folder", project.getFullPathName());
        return juce::JSON::toString (juce::var (object));
    }

    enum class Made { made, taken, cannot };

    /** Makes the lock file directly, failing when it exists; for folders where the
        temporary cannot be linked. */
    Made createInPlace (const juce::File& lock, const std::string& text)
    {
        const auto fd = ::open (lock.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);

        if (fd < 0)
            return errno == EEXIST ? Made::taken : Made::cannot;

        const auto written = ::write (fd, text.data(), text.size()) == (ssize_t) text.size() && ::fsync (fd) == 0;
        ::close (fd);

        if (written)
            return Made::made;

        lock.deleteFile();
        return Made::cannot;
    }

    /** Makes the lock file in one step that fails when it exists: the whole text goes
        into a temporary first, which is then linked under the lock's name, so nobody
        ever reads a lock half written. */
    Made createLock (const juce::File& project)
    {
        const auto lock = project.getChildFile (lockFileName);
        const auto text = lockText (project).toStdString();

        // Under a writing name of its own, which goes when `temporary` does.
        FileWrite temporary (lock, writingFileFor (lock));

        if (! temporary.write (text.data(), text.size()) || ! temporary.finish())
            return Made::cannot;

        if (::link (temporary.getFile().getFullPathName().toRawUTF8(), lock.getFullPathName().toRawUTF8()) == 0)
            return Made::made;

        if (errno == EEXIST)
            return Made::taken;

        // A file system without hard links (FAT on a memory stick, some shares) still
        // makes a file exclusively: the lock is written in place there, so two windows
        // are kept apart on it as anywhere else.
        return createInPlace (lock, text);
    }
}

juce::String LockHolder::describe() const
{
    auto text = "Marl Zor on " + (host.isNotEmpty() ? host : juce::String ("another computer"));

    if (process > 0)
        text << " (process " << process << (user.isNotEmpty() ? ", user " + user : juce::String()) << ")";

    return text;
}

bool readLock (const juce::File& project, LockHolder& holder)
{
    juce::var json;

    // Read only as a regular file of a note's size: a FIFO under its name would wait.
    if (! jsontext::readObject (project.getChildFile (lockFileName), wholefile::noteBytes, json))
        return false;

    holder.process = (int) json.getProperty ("process", 0);
    holder.host = json.getProperty ("host", {}).toString();
    holder.user = json.getProperty ("user", {}).toString();
    holder.folder = json.getProperty ("folder", {}).toString();
    return true;
}

bool isOurs (const LockHolder& holder)
{
    return holder.process == thisProcess() && holder.host == thisHost();
}

bool isStale (const LockHolder& holder, const juce::File& project)
{
    if (holder.host != thisHost())
        return false;

    return ! processRuns (holder.process) || ! namesFolder (holder, project);
}

bool heldElsewhere (const juce::File& project, LockHolder& holder)
{
    LockHolder found;

    if (! readLock (project, found) || isOurs (found) || isStale (found, project))
        return false;

    holder = found;
    return true;
}

bool lockProject (const juce::File& project, LockHolder& holder)
{
    holder = {};

    if (! project.isDirectory())
        return true;

    // A few rounds: a stale lock is removed and the race for the free folder run again.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        const auto made = createLock (project);

        // A folder that cannot take the file (read-only media) is opened unmarked:
        // nothing can be saved into it either, so no take can be lost there.
        if (made != Made::taken)
            return true;

        LockHolder found;

        // Locks appear whole, so one that does not read is damaged: taken over.
        const auto readable = readLock (project, found);

        if (readable && isOurs (found) && namesFolder (found, project))
            return true;

        if (readable && ! isOurs (found) && ! isStale (found, project))
        {
            holder = found;
            return false;
        }

        project.getChildFile (lockFileName).deleteFile();
    }

    holder.host = "another window";
    return false;
}

void unlockProject (const juce::File& project)
{
    if (project.getFullPathName().isEmpty())
        return;

    LockHolder found;

    if (readLock (project, found) && isOurs (found) && namesFolder (found, project))
        project.getChildFile (lockFileName).deleteFile();
}

} // namespace projectfiles
} // namespace lk
