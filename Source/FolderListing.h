// Reading what a folder holds, and removing a folder with everything in it. JUCE's
// own iterator makes each entry's juce::String by measuring the name as it decodes it
// and then copying the raw bytes, so a name the decoder reads as fewer bytes than it
// has (a lone 0x80, a sequence cut short by another lead byte, an overlong C0 80 or
// E0 80 80) writes past the string it allocated. Every folder the program looks into
// is read here instead, straight from readdir, and a name becomes a juce::File only
// when juce::String holds it byte for byte: UTF-8, and also the bytes of a lone
// surrogate or of a character past U+10FFFF, which JUCE writes back as they were (the
// plug-in scan has always found bundles under such names). Any other name is passed
// over and counted, for the caller to treat as a file it cannot name.
//
// Threads: plain functions, safe on any thread; nothing is shared between calls.

#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace lk
{

/** True, with the name in out, when juce::String holds these bytes of a name or path
    from the system (up to their NUL) as they are; false, with out unchanged, for bytes
    it would misread. The one way the program makes a string of such bytes. */
bool nameAsString (const char* bytes, juce::String& out);

/** One entry of a folder. */
struct FolderEntry
{
    juce::File file;
    bool isFolder = false;   // a folder, or a link that leads to one
    bool isLink = false;     // a symbolic link, wherever it leads
};

/** What listFolder found: each folder's entries in the order the system gave them, a
    folder's own entries right after it when the listing goes down into folders. */
struct FolderListing
{
    std::vector<FolderEntry> entries;
    int namesPassedOver = 0;   // entries whose names juce::String cannot hold as they are

    bool passedOverAny() const noexcept   { return namesPassedOver > 0; }
};

/** Every entry of folder but "." and ".." (hidden ones too); with intoFolders, those of
    every folder below as well, links to folders followed but no folder walked twice, so
    a link back up ends there. A folder whose name is passed over is counted, not walked.
    A folder that cannot be read gives no entries. */
FolderListing listFolder (const juce::File& folder, bool intoFolders = false);

/** What walkFolders met on its way. */
struct FolderWalk
{
    int namesPassedOver = 0;   // entries whose names juce::String cannot hold: not handed on, not walked
    int pathsTooLong = 0;      // entries whose whole path would pass PATH_MAX: nothing could open them by it
    bool stopped = false;      // shouldStop answered true before the walk was through
};

/** Hands visit every entry of folder but "." and ".." (hidden ones too), and goes down
    into each folder (or link to one) for which visit answers true, handing on its
    entries in turn. Each folder, told by its device and inode, is handed on and walked
    once, under the first path that reaches it: a link to a folder already met (a link
    back up, a loop, a second link to the same folder, one to the folder walked) is
    passed over, so the walk ends however the links cross. Folders are read through descriptors
    of the folders above, so a step down costs the same however deep it is; no more than
    one descriptor for every few levels is held. Entries whose names are passed over, or
    whose paths would not fit in PATH_MAX, are counted, not handed on. shouldStop is
    asked before each folder is read and every so many entries within one, and ends the
    walk as soon as it answers true. A folder that cannot be read gives no entries. */
FolderWalk walkFolders (const juce::File& folder,
                        const std::function<bool (const FolderEntry&)>& visit,
                        const std::function<bool()>& shouldStop);

/** Removes what the name leads to, and when it is a folder everything in it, whatever
    the names inside are; a link is removed, never followed. True when nothing of it is
    left (also when there was nothing to begin with). */
bool deleteFolder (const juce::File& folder);

} // namespace lk
