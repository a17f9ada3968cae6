// Plug-in hosting: the one object that knows which effect plug-ins exist on this
// computer and can load them, and the scan that learns about a plug-in file by
// loading it in a child process, so a plug-in that crashes or hangs costs the
// child and never the program.
//
// Here only VST3 is hosted (a bundle folder, Name.vst3/Contents/<arch>-linux/Name.so);
// Audio Unit identifiers are still named and sorted by the same rules, so lists
// written elsewhere read the same.

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "FileWriting.h"

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace lk
{

class Chapter;

/** The known effect plug-ins, the refused files and the formats that load them.

    Threads: the main window's scan thread calls allPluginFiles, nameForDisplay,
    scanOne and save while the message thread reads the lists. The known types
    are guarded by the list's own lock (getTypes and sortedTypes copy under it);
    the refused files are guarded by this host's lock, so read and change them
    only through refusedFiles, isRefused, refuse and clearRefused, never through
    knownPlugins' blacklist calls directly. instantiate runs on its caller's
    thread. initialise is called once, before anything else.
*/
class PluginHost
{
public:
    /** An empty host: no formats, no known types, no folder. */
    PluginHost();
    ~PluginHost();

    /** Remembers the folder, adds the hosted formats and reads folder/"plugins.xml".
        A list that is there but cannot be read whole (no regular file, bigger than
        wholefile::listBytes, not plain XML nested within xmltext::maxNesting, another
        root) is moved aside as "plugins.xml.unreadable" and the host starts with no
        known or refused files; unreadableList says so, for the window to tell. */
    void initialise (const juce::File& supportFolder);

    /** Writes folder/"plugins.xml" through a temporary file beside it; a failed
        write leaves the old file. Nothing happens without a folder, nor over a list
        that could be neither read nor moved aside. */
    void save();

    /** The list initialise found and could not read, and where it is kept. */
    UnreadableFile unreadableList;

    /** A bundle holding more files and folders than this is stamped by its first ones. */
    static constexpr int maxStampedEntries = 10000;

    /** True for an Audio Unit identifier whose type code is "aufx" (a plain effect). */
    static bool isAudioUnitEffect (const juce::String& identifier);

    /** A VST3 by its file's name without extension; an Audio Unit by the name its
        format gives, else "Audio Unit " and its codes. Never a file path for an AU. */
    juce::String nameForDisplay (const juce::String& fileOrIdentifier) const;

    /** Every plug-in file (and Audio Unit effect) the hosted formats find in their
        usual places: the input list of a scan. Only files a path can name are listed
        (none whose path would pass PATH_MAX). When the calling thread is asked to stop,
        the walk of the folders ends before its next folder and gives what it had found. */
    juce::StringArray allPluginFiles() const;

    /** The known types by maker, then name (case ignored on both), then file. */
    juce::Array<juce::PluginDescription> sortedTypes() const;

    /** Learns what a plug-in file holds by loading it in a child process of this
        program ("--scanplugin"), waiting at most timeoutMs. True when at least one
        effect was found (added to the known types; error untouched). False with
        the reason in error; the file is then refused, unless the calling thread
        was asked to stop, which kills the child at once and refuses nothing. */
    bool scanOne (const juce::String& fileOrIdentifier, juce::String& error, int timeoutMs);

    /** The sizes and times of a plug-in file (every file of a bundle) as one text, as the
        known list keeps it; empty for an identifier that names no file. Only a folder whose
        name ends ".vst3" (after following a link given as the bundle itself, too) is
        walked, and only inside it: a link in it is read for what it leads to but never
        walked into, and the walk stops after maxStampedEntries entries. Any other folder
        is stamped by its own time alone. So the stamp of any path is quick. */
    static juce::String fileStamp (const juce::String& fileOrIdentifier);

    /** True when the file is just as its last scan here found it (or names no file). */
    bool scannedAsItIs (const juce::String& fileOrIdentifier) const;

    /** How long a scan before loading may take: it runs while the user waits. */
    int rescanTimeoutMs = 15000;

    /** A new instance of a known type, or null with the format's reason. The caller owns it.
        A plug-in file that is not just as its scan found it (never scanned here, or its
        files' sizes or times changed since) is scanned again first, in a child, and its
        failure is a refusal like any scan's: the program never loads an unknown file. */
    std::unique_ptr<juce::AudioPluginInstance> instantiate (const juce::PluginDescription& description,
                                                            double sampleRate, int blockSize,
                                                            juce::String& error);

    /** A copy of the refused files, in the order they were refused. */
    juce::StringArray refusedFiles() const;
    bool isRefused (const juce::String& fileOrIdentifier) const;
    /** Adds the file once, exactly as given, and announces the change. */
    void refuse (const juce::String& fileOrIdentifier);
    void clearRefused();

    juce::AudioPluginFormatManager formatManager;
    juce::KnownPluginList knownPlugins;
    juce::File folder;

    /** The program scanOne starts as its child: this program. A test executable
        points it at the program, whose "--scanplugin" mode does the loading. */
    juce::File scanner;

private:
    void readList();

    juce::CriticalSection refusedLock;
    std::map<juce::String, juce::String> stamps; // each scanned file's fileStamp; guarded by refusedLock

    JUCE_DECLARE_NON_COPYABLE (PluginHost)
};

/** The plug-in's state once every parameter change made to it has reached its
    processor. A hosted VST3 hears a parameter change only with its next process
    call, and most plug-ins not made with JUCE save their state from the processor
    side, so the state of an instance that has run nothing since the change is the
    old one. One short silent block is run through it first (prepared, processed,
    released); its output is thrown away.

    Message thread only: a VST3 plug-in is prepared and saves its state there. */
juce::MemoryBlock settledState (juce::AudioPluginInstance& instance);

//==============================================================================
/** One plug-in of a chain: which plug-in, its saved state (restored before it
    runs when not empty), and whether it is left out. Copied by value. */
struct PluginSlot
{
    juce::PluginDescription description;
    juce::MemoryBlock state;
    bool bypassed = false;
};

/*  Rendering through a chain. The plug-ins run offline, their reported delay
    taken out so the result lines up sample for sample with what it replaces;
    the instances live for one render only.

    Threads: either call runs on its caller's thread, which in the window is the
    job pool's worker. JUCE's VST3 hosting makes instances and moves their state
    on the message thread, so a render on a worker needs a message loop that is
    free: the message thread never waits for such a job. */

/** The chain over count samples from start (held to the chapter) into out, which
    becomes the chapter's width by the range's length. */
bool renderThroughPlugins (const Chapter& chapter, PluginHost& host, const std::vector<PluginSlot>& chain,
                           juce::int64 start, juce::int64 count, juce::AudioBuffer<float>& out,
                           juce::String& error);

/** The chain over [from, to) into a new 32-bit float take in folder, put back as
    one undo step that keeps the range's mastered and raw pattern. On false the
    chapter is as it was, no new file is left, and error says why. */
bool applyPlugins (Chapter& chapter, const juce::File& folder, PluginHost& host,
                   const std::vector<PluginSlot>& chain, juce::int64 from, juce::int64 to,
                   juce::String& error, std::function<bool (double)> progress);

//==============================================================================
/** The child side of a scan: describes every plug-in type in the file and writes
    them to resultFile as one line of XML. Prints nothing. Returns the exit code:
    0 written, 2 no plug-in given or nothing found in it, 3 no result file given
    or it could not be written. */
int describePluginForScan (const juce::String& fileOrIdentifier, const juce::File& resultFile);

} // namespace lk
