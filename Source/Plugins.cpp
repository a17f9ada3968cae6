#include "Plugins.h"

#include "AudioFormats.h"
#include "Chapter.h"
#include "ChapterReaders.h"
#include "FileIdentity.h"
#include "FileWriting.h"
#include "FolderListing.h"
#include "Peaks.h"
#include "TakeReading.h"
#include "WholeFile.h"
#include "XmlText.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lk
{

/** The formats this program hosts, in the order they are asked: VST3, then Audio
    Unit where the platform has it. */
static void addHostedFormats (juce::AudioPluginFormatManager& formats)
{
   #if JUCE_PLUGINHOST_VST3
    formats.addFormat (new juce::VST3PluginFormat());
   #endif
   #if JUCE_PLUGINHOST_AU && JUCE_MAC
    formats.addFormat (new juce::AudioUnitPluginFormat());
   #endif
}

//==============================================================================
namespace
{

/** One child process whose standard output and error share one pipe.

    The pipe is read while the child runs, so a child that prints more than a
    pipe holds never stalls on it; only the start of what it said is kept (the
    report shows no more), and the reading after it ends is bounded, so a helper
    that inherited the pipe cannot hold the scan. Used by one thread at a time.
*/
class ChildWithTalk
{
public:
    ChildWithTalk() = default;

    ~ChildWithTalk()
    {
        if (pid > 0 && ! ended)
            kill();

        closePipe();
    }

    /** Starts arguments[0] with the rest as its arguments; false when it cannot run. */
    bool start (const juce::StringArray& arguments)
    {
        int fds[2];

        if (::pipe2 (fds, O_CLOEXEC) != 0)
            return false;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2 (&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2 (&actions, fds[1], 2);

        std::vector<std::string> text;
        for (auto& a : arguments)
            text.push_back (a.toStdString());

        std::vector<char*> argv;
        for (auto& t : text)
            argv.push_back (t.data());
        argv.push_back (nullptr);

        const auto result = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        ::close (fds[1]);

        if (result != 0)
        {
            pid = -1;
            ::close (fds[0]);
            return false;
        }

        fd = fds[0];
        ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) | O_NONBLOCK);
        return true;
    }

    /** True while the child runs; once it has ended its status is kept. */
    bool isRunning()
    {
        if (pid <= 0 || ended)
            return false;

        int status = 0;
        const auto reaped = ::waitpid (pid, &status, WNOHANG);

        if (reaped == pid)
            noteEnd (status);
        else if (reaped < 0 && errno == ECHILD)
            ended = true; // reaped elsewhere: gone, how it ended is not known

        return ! ended;
    }

    /** Ends the child at once (SIGKILL) and waits for it to go. */
    void kill()
    {
        if (pid <= 0 || ended)
            return;

        ::kill (pid, SIGKILL);
        int status = 0;

        while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}

        noteEnd (status);
    }

    /** Waits up to ms for talk and keeps what arrived. */
    void listen (int ms)
    {
        if (fd < 0)
        {
            juce::Thread::sleep (ms);
            return;
        }

        pollfd p { fd, POLLIN, 0 };

        if (::poll (&p, 1, ms) > 0)
            readAvailable();
    }

    /** After the end: reads until the pipe closes or ms have passed. */
    void readRest (int ms)
    {
        const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) ms;

        while (fd >= 0)
        {
            const auto now = juce::Time::getMillisecondCounter();

            if (now >= until)
                break;

            listen ((int) (until - now));
        }

        closePipe();
    }

    /** The exit status when the child exited, 0 when a signal ended it. */
    int exitCode() const   { return exited ? exitStatus : 0; }

    /** What it said, trimmed; no more of it than the report can show. */
    juce::String talk() const
    {
        auto bytes = kept;

        if (cutShort)
            dropBrokenLastCharacter (bytes);

        auto text = juce::CharPointer_UTF8::isValidString (bytes.data(), (int) bytes.size())
                      ? juce::String::fromUTF8 (bytes.data(), (int) bytes.size())
                      : asciiOnly (bytes);

        // What was cut off goes on past the end, so the end is not trimmed then.
        return cutShort ? text.trimStart() : text.trim();
    }

private:
    // 400 characters of at most four bytes each, with room to spare.
    static constexpr size_t keepBytes = 4096;

    void readAvailable()
    {
        char buffer[8192];

        for (;;)
        {
            const auto n = ::read (fd, buffer, sizeof (buffer));

            if (n > 0)
            {
                keep (buffer, (size_t) n);
                continue;
            }

            if (n < 0 && errno == EINTR)
                continue;

            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                closePipe(); // every writer has gone, or the pipe broke

            return;
        }
    }

    void keep (const char* data, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
        {
            if (kept.empty() && juce::CharacterFunctions::isWhitespace (data[i]))
                continue; // leading white space is trimmed anyway

            if (kept.size() >= keepBytes)
            {
                cutShort = true;
                return;
            }

            kept.push_back (data[i]);
        }
    }

    void noteEnd (int status)
    {
        ended = true;
        exited = WIFEXITED (status);
        exitStatus = exited ? WEXITSTATUS (status) : 0;
    }

    void closePipe()
    {
        if (fd >= 0)
            ::close (fd);

        fd = -1;
    }

    /** Drops a multi-byte character that the cut left incomplete. */
    static void dropBrokenLastCharacter (std::string& bytes)
    {
        size_t start = bytes.size();

        while (start > 0 && bytes.size() - start < 4 && (((unsigned char) bytes[start - 1]) & 0xc0) == 0x80)
            --start;

        if (start == 0)
            return;

        const auto lead = (unsigned char) bytes[start - 1];
        const auto needed = lead >= 0xf0 ? 4u : lead >= 0xe0 ? 3u : lead >= 0xc0 ? 2u : 1u;

        if (bytes.size() - (start - 1) < needed)
            bytes.resize (start - 1);
    }

    /** Text that is not UTF-8 keeps its ASCII; every other byte becomes '?'. */
    static juce::String asciiOnly (const std::string& bytes)
    {
        std::string clean;

        for (auto c : bytes)
            clean.push_back ((unsigned char) c < 0x80 ? c : '?');

        return juce::String (clean.data(), clean.size());
    }

    pid_t pid = -1;
    int fd = -1;
    bool ended = false, exited = false;
    int exitStatus = 0;
    std::string kept;
    bool cutShort = false;
};

} // namespace

//==============================================================================
PluginHost::PluginHost()
    : scanner (juce::File::getSpecialLocation (juce::File::currentExecutableFile))
{
}

PluginHost::~PluginHost() = default;

void PluginHost::initialise (const juce::File& supportFolder)
{
    jassert (formatManager.getNumFormats() == 0); // once per host: the formats would be added twice
    folder = supportFolder;
    addHostedFormats (formatManager);
    readList();
}

void PluginHost::readList()
{
    const auto file = folder.getChildFile ("plugins.xml");
    struct stat info;

    // No file (not even a link of that name), or a folder no list is written over:
    // nothing known yet, and nothing to say.
    if (file.getFullPathName().isEmpty() || ::lstat (file.getFullPathName().toRawUTF8(), &info) != 0
        || S_ISDIR (info.st_mode))
        return;

    knownPlugins.clear();
    clearRefused();

    {
        const juce::ScopedLock lock (refusedLock);
        stamps.clear();
    }

    // A list that cannot be read whole goes aside before any save could write over it,
    // and the host starts with nothing known; a scan finds the plug-ins again.
    const auto xml = xmltext::readFile (file, wholefile::listBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("KNOWNPLUGINS"))
    {
        unreadableList = { file, moveAside (file, ".unreadable") };
        return;
    }

    for (auto* child : xml->getChildIterator())
    {
        if (child->getTagName().equalsIgnoreCase ("BLACKLISTED"))
        {
            const auto id = child->getStringAttribute ("id");

            if (id.isNotEmpty())
                refuse (id);

            continue;
        }

        // An entry without a file or a format could never be loaded or matched: skipped as unreadable.
        juce::PluginDescription description;

        if (description.loadFromXml (*child)
            && description.fileOrIdentifier.isNotEmpty()
            && description.pluginFormatName.isNotEmpty())
        {
            knownPlugins.addType (description);

            if (child->hasAttribute ("fileStamp"))
            {
                const juce::ScopedLock lock (refusedLock);
                stamps[description.fileOrIdentifier] = child->getStringAttribute ("fileStamp");
            }
        }
    }
}

void PluginHost::save()
{
    if (folder == juce::File() || unreadableList.mustBeLeftAlone())
        return;

    folder.createDirectory();

    juce::XmlElement root ("KNOWNPLUGINS");

    for (auto& type : knownPlugins.getTypes())
    {
        auto element = type.createXml();
        const juce::ScopedLock lock (refusedLock);

        if (const auto stamp = stamps.find (type.fileOrIdentifier); stamp != stamps.end())
            element->setAttribute ("fileStamp", stamp->second);

        root.addChildElement (element.release());
    }

    for (auto& id : refusedFiles())
        root.createNewChildElement ("BLACKLISTED")->setAttribute ("id", id);

    // Written beside the list and renamed over it, so a failed write leaves the old list;
    // and never a list the next start would refuse as damage.
    const auto target = folder.getChildFile ("plugins.xml");
    const auto text = root.toString().toStdString();

    if ((juce::int64) text.size() <= wholefile::listBytes)
        replaceWithText (target, writingFileFor (target), text, true, 8);
}

//==============================================================================
bool PluginHost::isAudioUnitEffect (const juce::String& identifier)
{
    return identifier.startsWith ("AudioUnit:")
        && identifier.fromFirstOccurrenceOf ("/", false, false).startsWith ("aufx,");
}

juce::String PluginHost::nameForDisplay (const juce::String& fileOrIdentifier) const
{
    if (! fileOrIdentifier.startsWith ("AudioUnit:"))
    {
        auto path = fileOrIdentifier;

        while (path.length() > 1 && path.endsWithChar ('/'))
            path = path.dropLastCharacters (1);

        return juce::File::createFileWithoutCheckingPath (path).getFileNameWithoutExtension();
    }

    for (auto* format : formatManager.getFormats())
    {
        if (! format->fileMightContainThisPluginType (fileOrIdentifier))
            continue;

        const auto name = format->getNameOfPluginFromIdentifier (fileOrIdentifier);

        if (name.isNotEmpty() && name != fileOrIdentifier)
            return name;
    }

    return "Audio Unit " + fileOrIdentifier.fromFirstOccurrenceOf ("/", false, false);
}

namespace
{
    /** The plug-in files in folder and, below a folder that is not one, in every folder
        under it, as the format's own search finds them but read through walkFolders: the
        framework's search makes a juce::String of every name it meets (some names that are
        not UTF-8 overrun it), and goes by whole paths, which cost more the deeper they go.
        Each folder is walked once however many links lead to it, and a bundle is found
        under the first path that reaches it. The walk ends between
        two folders once the calling thread is asked to stop (the scan's Cancel, or the
        window closing), leaving files with what was found so far. */
    void searchFolderForPlugins (juce::AudioPluginFormat& format, const juce::File& folder, juce::StringArray& files)
    {
        walkFolders (folder,
                     [&format, &files] (const FolderEntry& entry)
                     {
                         const auto path = entry.file.getFullPathName();

                         if (format.fileMightContainThisPluginType (path))
                         {
                             files.add (path);
                             return false;
                         }

                         return entry.isFolder;
                     },
                     [] { return juce::Thread::currentThreadShouldExit(); });
    }
}

juce::StringArray PluginHost::allPluginFiles() const
{
    juce::StringArray files;

    for (auto* format : formatManager.getFormats())
    {
        // Audio Units are asked of the system, not looked for in folders.
        if (format->getName() == "AudioUnit")
        {
            for (auto& found : format->searchPathsForPlugins (format->getDefaultLocationsToSearch(), true, false))
                if (isAudioUnitEffect (found))
                    files.add (found);

            continue;
        }

        const auto locations = format->getDefaultLocationsToSearch();

        for (int i = 0; i < locations.getNumPaths() && ! juce::Thread::currentThreadShouldExit(); ++i)
            searchFolderForPlugins (*format, locations[i], files);
    }

    return files;
}

juce::Array<juce::PluginDescription> PluginHost::sortedTypes() const
{
    struct ByMakerThenName
    {
        static int compareElements (const juce::PluginDescription& a, const juce::PluginDescription& b)
        {
            if (const auto maker = a.manufacturerName.compareIgnoreCase (b.manufacturerName))
                return maker;

            if (const auto name = a.name.compareIgnoreCase (b.name))
                return name;

            if (const auto file = a.fileOrIdentifier.compare (b.fileOrIdentifier))
                return file;

            // Several types in one file: their ids keep the order the same every time.
            return a.uniqueId != b.uniqueId ? (a.uniqueId < b.uniqueId ? -1 : 1)
                                            : (a.deprecatedUid < b.deprecatedUid ? -1 : a.deprecatedUid > b.deprecatedUid ? 1 : 0);
        }
    };

    auto types = knownPlugins.getTypes();
    ByMakerThenName order;
    types.sort (order, true);
    return types;
}

std::unique_ptr<juce::AudioPluginInstance> PluginHost::instantiate (const juce::PluginDescription& description,
                                                                    double sampleRate, int blockSize,
                                                                    juce::String& error)
{
    error.clear();

    if (! scannedAsItIs (description.fileOrIdentifier))
    {
        juce::String why;

        if (! scanOne (description.fileOrIdentifier, why, rescanTimeoutMs))
        {
            error = "It changed since it was last looked at, and looking at it again failed. " + why;
            return {};
        }

        save();
    }

    auto instance = formatManager.createPluginInstance (description, sampleRate, blockSize, error);

    if (instance == nullptr && error.isEmpty())
        error = "It would not load.";

    return instance;
}

namespace
{
    /** A folder named as a VST3 bundle is, also once a link given as the bundle is followed. */
    bool isBundleFolder (const juce::File& folder)
    {
        if (! folder.hasFileExtension (".vst3"))
            return false;

        // The resolved path's bytes are looked at as they are: a folder on the way may be
        // named with bytes a juce::String cannot hold.
        char resolved[PATH_MAX];

        if (::realpath (folder.getFullPathName().toRawUTF8(), resolved) == nullptr)
            return false;

        const auto length = std::strlen (resolved);
        return length > 5 && ::strcasecmp (resolved + length - 5, ".vst3") == 0;
    }

    struct BundleCount
    {
        juce::int64 bytes = 0, newest = 0;
        int files = 0;
    };

    /** Every regular file inside the bundle, a link to one counted as the file it leads to;
        no link is walked into, and the walk ends after PluginHost::maxStampedEntries entries. */
    BundleCount stampBundle (const juce::File& bundle)
    {
        BundleCount count;
        std::vector<std::string> folders { bundle.getFullPathName().toStdString() };
        int entries = 0;

        while (! folders.empty() && entries < PluginHost::maxStampedEntries)
        {
            const auto path = folders.back();
            folders.pop_back();

            auto* dir = ::opendir (path.c_str());

            if (dir == nullptr)
                continue;

            while (auto* entry = ::readdir (dir))
            {
                const std::string name (entry->d_name);

                if (name == "." || name == "..")
                    continue;

                if (++entries > PluginHost::maxStampedEntries)
                    break;

                const auto child = path + "/" + name;
                struct stat info;

                if (::lstat (child.c_str(), &info) != 0)
                    continue;

                // A folder of the bundle's own is walked; a link is looked through once.
                if (S_ISDIR (info.st_mode))
                {
                    folders.push_back (child);
                    continue;
                }

                if (S_ISLNK (info.st_mode) && ::stat (child.c_str(), &info) != 0)
                    continue;

                if (! S_ISREG (info.st_mode))
                    continue;

                count.bytes += (juce::int64) info.st_size;
                count.newest = juce::jmax (count.newest, (juce::int64) info.st_mtim.tv_sec * 1000000000
                                                          + (juce::int64) info.st_mtim.tv_nsec);
                ++count.files;
            }

            ::closedir (dir);
        }

        return count;
    }
}

juce::String PluginHost::fileStamp (const juce::String& fileOrIdentifier)
{
    if (! juce::File::isAbsolutePath (fileOrIdentifier))
        return {};

    const juce::File file (fileOrIdentifier);
    juce::int64 bytes = 0, newest = modificationNanos (file);
    int files = 0;

    if (file.isDirectory())
    {
        // Only a bundle is walked, and only what is inside it: "/" in a damaged list once
        // walked the whole tree, /proc's links and all, while the window waited.
        if (isBundleFolder (file))
        {
            const auto counted = stampBundle (file);
            bytes = counted.bytes;
            files = counted.files;
            newest = juce::jmax (newest, counted.newest);
        }
    }
    else
    {
        bytes = file.getSize();
        files = file.existsAsFile() ? 1 : 0;
    }

    return juce::String (files) + " files, " + juce::String (bytes) + " bytes, " + juce::String (newest);
}

bool PluginHost::scannedAsItIs (const juce::String& fileOrIdentifier) const
{
    const auto now = fileStamp (fileOrIdentifier);

    if (now.isEmpty())
        return true;

    const juce::ScopedLock lock (refusedLock);
    const auto known = stamps.find (fileOrIdentifier);
    return known != stamps.end() && known->second == now;
}

juce::MemoryBlock settledState (juce::AudioPluginInstance& instance)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Short, so a click on Apply stays a click; a block of no samples is not one
    // every plug-in takes.
    constexpr int settleBlock = 64;
    const auto rate = instance.getSampleRate() > 0.0 ? instance.getSampleRate() : 44100.0;

    instance.prepareToPlay (rate, settleBlock);

    juce::AudioBuffer<float> silence (juce::jmax (1, instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()),
                                      settleBlock);
    silence.clear();
    juce::MidiBuffer midi;
    instance.processBlock (silence, midi);

    juce::MemoryBlock state;
    instance.getStateInformation (state);
    instance.releaseResources();
    return state;
}

//==============================================================================
juce::StringArray PluginHost::refusedFiles() const
{
    const juce::ScopedLock lock (refusedLock);
    return knownPlugins.getBlacklistedFiles();
}

bool PluginHost::isRefused (const juce::String& fileOrIdentifier) const
{
    const juce::ScopedLock lock (refusedLock);
    return knownPlugins.getBlacklistedFiles().contains (fileOrIdentifier);
}

void PluginHost::refuse (const juce::String& fileOrIdentifier)
{
    const juce::ScopedLock lock (refusedLock);
    knownPlugins.addToBlacklist (fileOrIdentifier); // adds only what it does not hold yet
}

void PluginHost::clearRefused()
{
    const juce::ScopedLock lock (refusedLock);
    knownPlugins.clearBlacklistedFiles();
}

//==============================================================================
/** The reason, followed by the start of what the child said when it said anything. */
static void withTalk (juce::String& error, const juce::String& message, const juce::String& talk)
{
    error = talk.isEmpty() ? message : message + "\n\nIt said: " + talk.substring (0, 400);
}

bool PluginHost::scanOne (const juce::String& fileOrIdentifier, juce::String& error, int timeoutMs)
{
    // How long the talk may keep coming once the child has gone.
    constexpr int lastReadMs = 250;

    // Taken before the child looks, so a file changed while it does is looked at again.
    const auto stamp = fileStamp (fileOrIdentifier);
    auto result = juce::File::createTempFile (".lkscan");
    result.deleteFile();

    // A child stopped while it wrote leaves its temporary beside the result: that goes too.
    const struct RemoveLeftovers
    {
        ~RemoveLeftovers()   { writingFileFor (file).deleteFile(); }
        juce::File file;
    } removeLeftovers { result };

    ChildWithTalk child;

    if (! child.start ({ scanner.getFullPathName(), "--scanplugin", fileOrIdentifier, result.getFullPathName() }))
    {
        error = "Could not start a process to look at this plugin.";
        refuse (fileOrIdentifier);
        result.deleteFile();
        return false;
    }

    const auto started = juce::Time::getMillisecondCounter();
    bool timedOut = false, stopped = false;

    while (child.isRunning())
    {
        if (juce::Thread::currentThreadShouldExit())
        {
            child.kill();
            stopped = true;
            break;
        }

        if (juce::Time::getMillisecondCounter() - started > (juce::uint32) juce::jmax (0, timeoutMs))
        {
            child.kill();
            timedOut = true;
            break;
        }

        child.listen (20);
    }

    if (stopped)
    {
        // Nothing is known about the file: it is not refused, and a later scan tries it again.
        result.deleteFile();
        error = "Stopped.";
        return false;
    }

    child.readRest (lastReadMs);
    const auto talk = child.talk();

    if (timedOut)
    {
        withTalk (error, "It did not answer within " + juce::String (timeoutMs / 1000) + " seconds, so it was stopped.", talk);
        refuse (fileOrIdentifier);
        result.deleteFile();
        return false;
    }

    // The child's answer is read only as a regular file of a list's size, and parsed only
    // when it is plain XML nested no deeper than ours.
    juce::MemoryBlock answer;
    const auto answered = readWholeFile (result, wholefile::listBytes, answer) && answer.getSize() > 0;
    result.deleteFile();

    const auto* bytes = static_cast<const char*> (answer.getData());
    const auto xml = answered && isWellFormedUtf8 (bytes, answer.getSize())
                         ? xmltext::parse (juce::String::fromUTF8 (bytes, (int) answer.getSize()))
                         : nullptr;

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("LARKSPURSCAN"))
    {
        const auto code = child.exitCode();

        if (answered)
            withTalk (error, "It loaded but described itself in a way we could not read.", talk);
        else if (code == 2)
            withTalk (error, "It is not a plugin this program can load.", talk); // the child found no type in it
        else
            withTalk (error, "It stopped before it could say what it was (exit code " + juce::String (code)
                               + "). That usually means it crashed while loading.", talk);

        refuse (fileOrIdentifier);
        return false;
    }

    int effects = 0;

    for (auto* element : xml->getChildIterator())
    {
        juce::PluginDescription description;

        if (! description.loadFromXml (*element) || description.isInstrument)
            continue;

        knownPlugins.addType (description);
        ++effects;
    }

    if (effects > 0)
    {
        const juce::ScopedLock lock (refusedLock);
        stamps[fileOrIdentifier] = stamp;
        return true;
    }

    error = "It is not an audio effect, so there is nothing here it could do.";
    refuse (fileOrIdentifier);
    return false;
}

//==============================================================================
namespace
{

/** Where a render hands its finished samples: the work buffer, and the start and
    count of the finished samples in it. False stops the render. */
using ChainSink = std::function<bool (const juce::AudioBuffer<float>&, int, int)>;

/** The live instances of one chain for one render: loaded, restored, given a bus
    layout and prepared, then run block by block with their delay taken out.
    Everything runs on the rendering thread; the instances go with the object. */
class PreparedChain
{
public:
    static constexpr int blockSize = 1024;
    static constexpr int latencyLimit = 1 << 20;

    ~PreparedChain()
    {
        for (auto& p : plugins)
            p.instance->releaseResources();
    }

    /** Loads every slot that is not bypassed; false with the sentence when one will not run. */
    bool prepare (PluginHost& host, const std::vector<PluginSlot>& chain, double rate, int chapterChannels,
                  juce::String& error)
    {
        channels = juce::jmax (1, chapterChannels);

        for (auto& slot : chain)
        {
            if (slot.bypassed)
                continue;

            juce::String why;
            auto instance = host.formatManager.createPluginInstance (slot.description, rate, blockSize, why);

            if (instance == nullptr)
            {
                error = slot.description.name + " would not load: " + (why.isNotEmpty() ? why : juce::String ("It would not load."));
                return false;
            }

            if (! slot.state.isEmpty())
                instance->setStateInformation (slot.state.getData(), (int) slot.state.getSize());

            const auto width = negotiateLayout (*instance);

            if (width == 0)
            {
                error = slot.description.name + ": " + whyNoLayout (*instance);
                return false;
            }

            instance->setPlayHead (nullptr);
            instance->setNonRealtime (true);
            instance->prepareToPlay (rate, blockSize);
            plugins.push_back ({ std::move (instance), width });

            const auto latency = plugins.back().instance->getLatencySamples();

            if (latency > latencyLimit)
            {
                error = slot.description.name + ": It reports " + juce::String (latency)
                          + " samples of delay, which is too much to work around.";
                return false;
            }
        }

        if (plugins.empty())
        {
            error = "Every effect in the chain is bypassed, so there is nothing to do.";
            return false;
        }

        input.setSize (channels, blockSize);
        work.setSize (juce::jmax (channels, widest()), blockSize);
        return true;
    }

    /** Runs n samples from start through the chain, reading through source's first
        reader; each finished piece goes to the sink. A read that fails ends it with the
        read's sentence. */
    bool render (const ChapterReaders& source, juce::int64 start, juce::int64 n, const ChainSink& sink,
                 juce::String& error, const std::function<bool (double)>& progress)
    {
        const auto& chapter = source[0];

        const auto toPush = n + totalLatency();
        auto toSkip = totalLatency();
        juce::int64 pushed = 0, skipped = 0, delivered = 0;
        bool stopped = false;
        juce::MidiBuffer midi;

        while (pushed < toPush && delivered < n && ! stopped)
        {
            const auto block = (int) std::min<juce::int64> (blockSize, toPush - pushed);
            readInput (chapter, start, n, pushed, block);

            // Silence where the audio did not read is not the chapter, processed or not.
            if (const auto unread = source.readFailure(); unread.isNotEmpty())
            {
                error = unread;
                return false;
            }

            runBlock (block, midi);
            pushed += block;

            // A delay that grows mid-render must still come out; one that shrinks is not undone.
            toSkip = std::max (toSkip, totalLatency());

            int from = 0;

            if (skipped < toSkip)
            {
                from = (int) std::min<juce::int64> (block, toSkip - skipped);
                skipped += from;
            }

            const auto count = (int) std::min<juce::int64> (block - from, n - delivered);

            if (count > 0)
            {
                if (! sink (work, from, count))
                {
                    stopped = true;
                    if (error.isEmpty())
                        error = "Stopped.";
                }

                delivered += count;
            }

            if (! stopped && progress != nullptr && ! progress ((double) pushed / (double) std::max<juce::int64> (1, toPush)))
            {
                stopped = true;
                error = "Stopped.";
            }
        }

        if (stopped)
            return false;

        if (delivered < n)
        {
            error = "The chain gave back " + juce::String (n - delivered) + " samples less than it was given, "
                    "so the result would not have lined up with the rest of the chapter.";
            return false;
        }

        return true;
    }

private:
    struct Live
    {
        std::unique_ptr<juce::AudioPluginInstance> instance;
        int width = 0;
    };

    /** One bus in and one out of this width; false when the instance refuses it. */
    static bool tryWidth (juce::AudioPluginInstance& instance, const juce::AudioChannelSet& set)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        return instance.setBusesLayout (layout);
    }

    /** The chapter's width, else stereo; the width it runs at, or 0 when it takes neither. */
    int negotiateLayout (juce::AudioPluginInstance& instance) const
    {
        if (tryWidth (instance, channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo()))
            return channels == 1 ? 1 : 2;

        return tryWidth (instance, juce::AudioChannelSet::stereo()) ? 2 : 0;
    }

    /** Why an instance that took neither width is refused. A mono-only plug-in does
        run, only not on a stereo chapter, and the sentence says that. */
    juce::String whyNoLayout (juce::AudioPluginInstance& instance) const
    {
        if (channels > 1 && tryWidth (instance, juce::AudioChannelSet::mono()))
            return "It runs only in mono, and this chapter is stereo.";

        return "It will not run in mono or stereo, so there is nothing sensible to hand it.";
    }

    int widest() const
    {
        int w = 0;

        for (auto& p : plugins)
            w = juce::jmax (w, p.width);

        return w;
    }

    juce::int64 totalLatency() const
    {
        juce::int64 sum = 0;

        for (auto& p : plugins)
            sum += juce::jmax (0, p.instance->getLatencySamples());

        return sum;
    }

    /** The next block of the range, silent past its end so the plug-ins' delay flushes out. */
    void readInput (const Chapter& chapter, juce::int64 start, juce::int64 n, juce::int64 pushed, int block)
    {
        input.clear();

        if (pushed < n)
            chapter.read (input, (int) std::min<juce::int64> (block, n - pushed), start + pushed);

        // Every work channel is overwritten here, so it needs no clearing first.
        for (int k = 0; k < work.getNumChannels(); ++k)
            work.copyFrom (k, 0, input, juce::jmin (k, channels - 1), 0, block);
    }

    void runBlock (int block, juce::MidiBuffer& midi)
    {
        for (auto& p : plugins)
        {
            juce::AudioBuffer<float> view (work.getArrayOfWritePointers(), p.width, block);
            midi.clear();
            p.instance->processBlock (view, midi);
        }
    }

    int channels = 1;
    std::vector<Live> plugins;
    juce::AudioBuffer<float> input, work;
};

/** The chain's shared start: prepared, then rendered into the sink. */
bool runChain (const Chapter& chapter, PluginHost& host, const std::vector<PluginSlot>& chain,
               juce::int64 start, juce::int64 n, const ChainSink& sink, juce::String& error,
               const std::function<bool (double)>& progress)
{
    PreparedChain prepared;

    if (! prepared.prepare (host, chain, chapter.rate, (int) chapter.channels, error))
        return false;

    // Read through a copy of its own, so only the chain's own reads can fail it.
    const ChapterReaders source (chapter, 1);
    return prepared.render (source, start, n, sink, error, progress);
}

} // namespace

bool renderThroughPlugins (const Chapter& chapter, PluginHost& host, const std::vector<PluginSlot>& chain,
                           juce::int64 start, juce::int64 count, juce::AudioBuffer<float>& out,
                           juce::String& error)
{
    start = std::max<juce::int64> (0, start);
    const auto n = std::min (start + std::max<juce::int64> (0, count), chapter.length()) - start;

    if (n <= 0)
    {
        error = "There is nothing there to listen to.";
        return false;
    }

    const auto channels = juce::jmax (1, (int) chapter.channels);
    out.setSize (channels, (int) n);
    out.clear();
    int written = 0;

    return runChain (chapter, host, chain, start, n,
                     [&] (const juce::AudioBuffer<float>& work, int from, int pieceLength)
                     {
                         const auto fits = juce::jmin (pieceLength, out.getNumSamples() - written);

                         for (int c = 0; c < channels; ++c)
                             out.copyFrom (c, written, work, c, from, fits);

                         written += fits;
                         return true;
                     },
                     error, {});
}

bool applyPlugins (Chapter& chapter, const juce::File& folder, PluginHost& host,
                   const std::vector<PluginSlot>& chain, juce::int64 from, juce::int64 to,
                   juce::String& error, std::function<bool (double)> progress)
{
    from = std::max<juce::int64> (0, from);
    to = std::min (to, chapter.length());

    if (to <= from)
    {
        error = "Nothing is selected.";
        return false;
    }

    const auto file = nextIntermediate (chapter, folder);
    const auto channels = juce::jmax (1, (int) chapter.channels);
    bool rendered = false;

    {
        auto writer = createFloatWavWriter (file, chapter.rate, channels, error);

        if (writer == nullptr)
        {
            file.deleteFile();
            return false;
        }

        rendered = runChain (chapter, host, chain, from, to - from,
                             [&] (const juce::AudioBuffer<float>& work, int start, int count)
                             {
                                 // The chapter's channels of the finished piece, written where they lie.
                                 const juce::AudioBuffer<float> piece (const_cast<float* const*> (work.getArrayOfReadPointers()),
                                                                       channels, start, count);

                                 if (writer->writeFromAudioSampleBuffer (piece, 0, count))
                                     return true;

                                 error = "The disk refused part of the write, so the result was thrown away "
                                         "rather than kept half finished.";
                                 return false;
                             },
                             error, progress);

        if (rendered && ! writer->finish())
        {
            error = "The disk refused part of the write, so the result was thrown away rather than kept half finished.";
            rendered = false;
        }
    }

    // An unfinished writer removes its file; nothing half written is left either way.
    if (! rendered)
    {
        file.deleteFile();
        return false;
    }

    juce::AudioFormatManager formats;
    lk::registerReadableFormats (formats);
    auto reader = openTakeReader (formats, file);

    if (reader == nullptr)
    {
        error = "The processed audio was written but could not be read back.";
        return false;
    }

    auto peaks = Peaks::forTake (file, *reader);
    const auto length = reader->lengthInSamples;
    const auto take = chapter.addTake (file, std::move (reader), std::move (peaks));

    // Noted before the edit: the stretches of the range that were not mastered stay raw.
    const auto raw = chapter.rawRunsWithin (from, to);

    chapter.beginGesture();
    chapter.replaceRange (from, to, take, 0, length, true);

    for (auto& run : raw)
    {
        const auto a = std::max (run.first, from), b = std::min (run.second, to);

        if (b > a)
            chapter.replaceRange (a, b, take, a - from, b - a, false);
    }

    chapter.endGesture();
    return true;
}

//==============================================================================
int describePluginForScan (const juce::String& fileOrIdentifier, const juce::File& resultFile)
{
    if (fileOrIdentifier.isEmpty())
        return 2;

    // A plug-in that crashes here is expected now and then: it leaves no core file behind.
    const rlimit noCore { 0, 0 };
    ::setrlimit (RLIMIT_CORE, &noCore);

    juce::AudioPluginFormatManager formats;
    addHostedFormats (formats);

    juce::OwnedArray<juce::PluginDescription> found;

    for (auto* format : formats.getFormats())
        if (format->fileMightContainThisPluginType (fileOrIdentifier))
            format->findAllTypesForFile (found, fileOrIdentifier);

    if (found.isEmpty())
        return 2;

    juce::XmlElement root ("LARKSPURSCAN");

    for (auto* description : found)
        root.addChildElement (description->createXml().release());

    if (resultFile.getFullPathName().isEmpty())
        return 3;

    const auto text = root.toString (juce::XmlElement::TextFormat().singleLine()).toStdString();
    return replaceWithText (resultFile, writingFileFor (resultFile), text, false, 1) ? 0 : 3;
}

} // namespace lk
