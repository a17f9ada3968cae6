#include "FolderListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

bool deleteFolder (const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    return path.isEmpty() || removeTree (AT_FDCWD, path.toRawUTF8());
}

} // namespace lk
