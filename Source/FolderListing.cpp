#include "FolderListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <utility>

namespace lk
{

namespace
{
    using FolderIdentity = std::pair<dev_t, ino_t>;

    bool isDotOrDotDot (const char* name) noexcept
    {
        return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
    }

    /** True when juce::String holds the name byte for byte: each character a whole
        sequence of the length its lead byte gives, in its shortest form. JUCE's decoder
        takes a lead byte's low four bits and three continuation bytes' six each, so the
        four-byte forms go up to 0x3fffff and its encoder writes each back the same. */
    bool heldByteForByte (const char* name, size_t length) noexcept
    {
        const auto* p = reinterpret_cast<const unsigned char*> (name);
        const auto* end = p + length;

        while (p < end)
        {
            const auto lead = *p++;

            if (lead < 0x80)
            {
                if (lead == 0)
                    return false;

                continue;
            }

            // A continuation byte alone, or the lead of an overlong two-byte form.
            if (lead < 0xc2)
                return false;

            const int extra = lead < 0xe0 ? 1 : lead < 0xf0 ? 2 : 3;

            if (end - p < extra)
                return false;

            uint32_t code = lead & (extra == 1 ? 0x1fu : 0x0fu);

            for (int i = 0; i < extra; ++i)
            {
                if ((p[i] & 0xc0) != 0x80)
                    return false;

                code = (code << 6) | (p[i] & 0x3fu);
            }

            p += extra;

            if ((extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000))
                return false;
        }

        return true;
    }

    void listInto (FolderListing& listing, const juce::File& folder, bool intoFolders, std::set<FolderIdentity>& walked)
    {
        auto* dir = ::opendir (folder.getFullPathName().toRawUTF8());

        if (dir == nullptr)
            return;

        struct stat self;

        if (intoFolders && (::fstat (::dirfd (dir), &self) != 0 || ! walked.insert ({ self.st_dev, self.st_ino }).second))
        {
            ::closedir (dir);
            return;
        }

        std::vector<FolderEntry> here;

        while (const auto* entry = ::readdir (dir))
        {
            const auto* name = entry->d_name;

            if (isDotOrDotDot (name))
                continue;

            juce::String held;

            if (! nameAsString (name, held))
            {
                ++listing.namesPassedOver;
                continue;
            }

            FolderEntry found;
            found.file = folder.getChildFile (held);

            struct stat info;

            if (::fstatat (::dirfd (dir), name, &info, AT_SYMLINK_NOFOLLOW) == 0)
                found.isLink = S_ISLNK (info.st_mode);

            found.isFolder = ::fstatat (::dirfd (dir), name, &info, 0) == 0 && S_ISDIR (info.st_mode);
            here.push_back (std::move (found));
        }

        // Closed before going down, so a deep tree does not hold a descriptor per level.
        ::closedir (dir);

        for (auto& found : here)
        {
            const auto walkInto = intoFolders && found.isFolder;
            const auto child = found.file;
            listing.entries.push_back (std::move (found));

            if (walkInto)
                listInto (listing, child, true, walked);
        }
    }

    //==============================================================================
    // The walk below a folder.

    /** One level of every this many holds a descriptor; the levels between are opened by
        their names from the nearest one above: short enough a lookup to stay well inside
        the system's limit on the links one lookup may follow, and few enough descriptors
        for any depth a path can name. */
    constexpr size_t levelsPerDescriptor = 16;

    /** Entries read between two questions to the walk's shouldStop. */
    constexpr int entriesPerStopCheck = 1024;

    struct WalkEntry
    {
        FolderEntry entry;
        std::string name;             // its bytes, as the folder holds them
        FolderIdentity identity {};   // of the folder it is or leads to
    };

    struct WalkLevel
    {
        std::string name;                 // its name in the folder above; empty for the first
        int fd = -1;                      // held on every levelsPerDescriptor-th level only
        std::vector<WalkEntry> entries;
        size_t next = 0;
    };

    /** The entry's file, joined by hand: getChildFile takes a name beginning with "~" or
        "../" as a path of its own. */
    juce::File childOf (const juce::File& folder, const juce::String& name)
    {
        const auto path = folder.getFullPathName();
        return juce::File::createFileWithoutCheckingPath (path.endsWithChar ('/') ? path + name : path + "/" + name);
    }

    /** Reads the entries of the folder open as fd (left open) into level. False when the
        walk was told to stop on the way. */
    bool readEntries (int fd, const juce::File& folder, WalkLevel& level, FolderWalk& walk,
                      const std::function<bool()>& shouldStop)
    {
        const auto copy = ::fcntl (fd, F_DUPFD_CLOEXEC, 0);
        auto* dir = copy >= 0 ? ::fdopendir (copy) : nullptr;

        if (dir == nullptr)
        {
            if (copy >= 0)
                ::close (copy);

            return true;
        }

        const auto folderBytes = (size_t) folder.getFullPathName().getNumBytesAsUTF8();
        int sinceCheck = 0;
        bool stopped = false;

        while (const auto* entry = ::readdir (dir))
        {
            if (++sinceCheck == entriesPerStopCheck)
            {
                sinceCheck = 0;

                if (shouldStop())
                {
                    stopped = true;
                    break;
                }
            }

            const auto* name = entry->d_name;

            if (isDotOrDotDot (name))
                continue;

            juce::String held;

            if (! nameAsString (name, held))
            {
                ++walk.namesPassedOver;
                continue;
            }

            // Its path, a separator and the NUL must fit, or nothing could open it by name.
            if (folderBytes + 1 + std::strlen (name) >= PATH_MAX)
            {
                ++walk.pathsTooLong;
                continue;
            }

            WalkEntry found;
            found.name = name;
            found.entry.file = childOf (folder, held);

            struct stat info;

            if (::fstatat (fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0)
                found.entry.isLink = S_ISLNK (info.st_mode);

            found.entry.isFolder = ::fstatat (fd, name, &info, 0) == 0 && S_ISDIR (info.st_mode);

            if (found.entry.isFolder)
                found.identity = { info.st_dev, info.st_ino };

            level.entries.push_back (std::move (found));
        }

        ::closedir (dir);
        return ! stopped;
    }

    /** Opens the folder named name inside the deepest level, from the nearest level above
        that holds a descriptor. */
    int openBelow (const std::vector<WalkLevel>& levels, const std::string& name)
    {
        auto from = levels.size() - 1;

        while (levels[from].fd < 0)
        {
            jassert (from > 0);   // the first level always holds its descriptor
            --from;
        }

        std::string relative;

        for (auto i = from + 1; i < levels.size(); ++i)
            relative += levels[i].name + "/";

        relative += name;
        return ::openat (levels[from].fd, relative.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }

    void leaveAll (std::vector<WalkLevel>& levels)
    {
        for (auto& level : levels)
            if (level.fd >= 0)
                ::close (level.fd);

        levels.clear();
    }

    /** Removes name inside the folder open as parent (or the path itself with AT_FDCWD). */
    bool removeTree (int parent, const char* name)
    {
        struct stat info;

        if (::fstatat (parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT;

        if (! S_ISDIR (info.st_mode))
            return ::unlinkat (parent, name, 0) == 0 || errno == ENOENT;

        const auto fd = ::openat (parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

        if (fd < 0)
            return false;

        auto* dir = ::fdopendir (fd);

        if (dir == nullptr)
        {
            ::close (fd);
            return false;
        }

        // The names are read first: removing entries while reading may make readdir skip some.
        std::vector<std::string> names;

        while (const auto* entry = ::readdir (dir))
            if (! isDotOrDotDot (entry->d_name))
                names.emplace_back (entry->d_name);

        bool all = true;

        for (const auto& child : names)
            all = removeTree (::dirfd (dir), child.c_str()) && all;

        ::closedir (dir);
        return (::unlinkat (parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT) && all;
    }
}

bool nameAsString (const char* bytes, juce::String& out)
{
    const auto length = std::strlen (bytes);

    if (! heldByteForByte (bytes, length))
        return false;

    // Made from the two ends, so the bytes are copied as they are, by their count.
    out = juce::String (juce::CharPointer_UTF8 (bytes), juce::CharPointer_UTF8 (bytes + length));
    return true;
}

FolderListing listFolder (const juce::File& folder, bool intoFolders)
{
    FolderListing listing;

    if (folder.getFullPathName().isNotEmpty())
    {
        std::set<FolderIdentity> walked;
        listInto (listing, folder, intoFolders, walked);
    }

    return listing;
}

FolderWalk walkFolders (const juce::File& folder,
                        const std::function<bool (const FolderEntry&)>& visit,
                        const std::function<bool()>& shouldStop)
{
    FolderWalk walk;
    const auto path = folder.getFullPathName();

    if (path.isEmpty())
        return walk;

    std::vector<WalkLevel> levels;

    // Every folder met so far, however it was reached: each is handed on and walked once,
    // so neither a link back up nor folders linked to from many places multiply the walk.
    std::set<FolderIdentity> met;
    const std::function<bool()> stopNow = [&shouldStop] { return shouldStop != nullptr && shouldStop(); };

    // Enters the folder open as fd, which its entry told as expected (null for the first):
    // false, and fd closed, when the walk is to stop, or when fd is another folder than its
    // entry told (the tree changed under the walk) and one already met.
    const auto enter = [&] (int fd, std::string name, const juce::File& file, const FolderIdentity* expected)
    {
        walk.stopped = stopNow();
        struct stat self;

        if (walk.stopped || ::fstat (fd, &self) != 0)
        {
            ::close (fd);
            return false;
        }

        const FolderIdentity identity { self.st_dev, self.st_ino };

        if ((expected == nullptr || identity != *expected) && ! met.insert (identity).second)
        {
            ::close (fd);
            return false;
        }

        WalkLevel level;
        level.name = std::move (name);
        walk.stopped = ! readEntries (fd, file, level, walk, stopNow);

        if (levels.size() % levelsPerDescriptor == 0)
            level.fd = fd;
        else
            ::close (fd);

        levels.push_back (std::move (level));
        return ! walk.stopped;
    };

    const auto first = ::open (path.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (first < 0 || ! enter (first, {}, folder, nullptr))
    {
        leaveAll (levels);
        return walk;
    }

    while (! levels.empty())
    {
        auto& level = levels.back();

        if (level.next == level.entries.size())
        {
            if (level.fd >= 0)
                ::close (level.fd);

            levels.pop_back();
            continue;
        }

        const auto& found = level.entries[level.next++];

        // A folder already met by another way is passed over, its entries with it.
        if (found.entry.isFolder && ! met.insert (found.identity).second)
            continue;

        if (! visit (found.entry) || ! found.entry.isFolder)
            continue;

        // Copied out: entering the folder moves the levels.
        const auto name = found.name;
        const auto file = found.entry.file;
        const auto identity = found.identity;
        const auto fd = openBelow (levels, name);

        if (fd >= 0 && ! enter (fd, name, file, &identity) && walk.stopped)
            break;
    }

    leaveAll (levels);
    return walk;
}

bool deleteFolder (const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    return path.isEmpty() || removeTree (AT_FDCWD, path.toRawUTF8());
}

} // namespace lk
