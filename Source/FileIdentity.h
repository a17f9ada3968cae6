// Telling files apart as the file system does. Paths are compared with the
// file system's own rule for letter case (on Linux "Take1.wav" and "take1.wav"
// are two files), and two spellings of one file (a link, "..", a second hard
// link) are found to be the same by the device and inode they lead to.
// Modification times are read at the file system's full precision, not the
// whole seconds juce::File reports on Linux.
//
// Plain functions of the file system: safe on any thread.

#pragma once

#include <juce_core/juce_core.h>

#include <sys/stat.h>

namespace lk
{

/** True when a and b name the same file: the same path, or, when both exist, the
    same device and inode however each is spelled. */
inline bool sameFile (const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;

    if (a.getFullPathName().isEmpty() || b.getFullPathName().isEmpty())
        return false;

    struct stat sa, sb;

    return ::stat (a.getFullPathName().toRawUTF8(), &sa) == 0
        && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0
        && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

/** The file's modification time in nanoseconds since 1970, as precisely as the file
    system keeps it; 0 when it cannot be read. */
inline juce::int64 modificationNanos (const juce::File& file)
{
    struct stat info;

    if (file.getFullPathName().isEmpty() || ::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return 0;

    return (juce::int64) info.st_mtim.tv_sec * 1000000000 + (juce::int64) info.st_mtim.tv_nsec;
}

} // namespace lk
