// Writing files safely: the temporary name a file is written under, a file
// written new and put in place only once every byte is on the disk, the WAV
// and text files built on it, and the writing of rendered takes.
//
// Every file the program writes goes through here, so every write has the same
// guarantees: the file is made new (never opened through a link planted under
// its name, never appended to a file that was already there), a short write or
// a full disk is an error rather than a cut-short file reported as written, and
// the target's old contents stay until one rename replaces them.
//
// Threads: a FileWrite, WavFileWriter or the stream of a FileWrite belongs to the
// one thread that writes it at a time (a job, the read-ahead thread, the message
// thread); the free functions may be called from any thread.

#pragma once

#include "WholeFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>
#include <string>

namespace lk
{

//==============================================================================
// Temporary names and putting a file in place

/** The sibling a file is written as until it is whole: hidden, its name without its
    extension, then ".writing", then the extension, so the extension stays last
    (".book.writing.wav"). A FileWrite that finds the name taken writes under
    another one of the same form instead (see isWritingFileName()). */
juce::File writingFileFor (const juce::File& target);

/** The sentence for a file that could not be made: the name when it is too long for the
    file system, the folder otherwise. openError is the FileWrite's. */
juce::String cannotWriteSentence (const juce::File& target, int openError);

/** True for a name writingFileFor() or a FileWrite makes: a file of that name in one of
    the program's own folders is a write that never finished. */
bool isWritingFileName (const juce::String& fileName);

/** Removes what writes that never finished left in one of the program's own folders (not
    its subfolders): the files named as isWritingFileName() says. Only for a folder no
    write is under way in. */
void clearUnfinishedWrites (const juce::File& folder);

/** Removes what this program's writes under the temporary name left when they were cut
    off (a kill, a crash, a power cut): the file of that name and the tagged ones of its
    form a FileWrite falls back to, each only while it still carries the mark a FileWrite
    puts on a temporary until it is whole, and only when no write holds it open. Anyone
    else's file under such a name is left alone, and so is everything on a file system
    that keeps no marks. Every FileWrite to a temporary sibling calls this first. */
void clearUnfinishedWritesAs (const juce::File& temporary);

/** Empty when target may be written over as an output: a missing name, a regular file,
    or a symbolic link (the link is replaced, never what it points to). Otherwise the
    sentence that refuses it, naming its path: a folder, a device, a named pipe or a
    socket is never replaced by a file. Every output is asked this before anything is
    made for it. */
juce::String cannotReplaceSentence (const juce::File& target);

/** The first name beside file that nothing has (not even a dangling link): its name and
    suffix, else that and "-2", "-3" ... up to "-99"; an empty File when all are taken. */
juce::File freeNameBeside (const juce::File& file, const juce::String& suffix);

/** Moves whatever is under file's name (a file, a FIFO, a device node, a link: the link
    itself, not what it leads to) to freeNameBeside (file, suffix), never replacing
    anything and never reading it; the new name, or an empty File when nothing could be
    moved (nothing there, every name taken, a folder that will not let it). */
juce::File moveAside (const juce::File& file, const juce::String& suffix);

/** A file the program found under one of its own names and could not read, and where it
    was moved or copied so that nothing written later goes over it. */
struct UnreadableFile
{
    juce::File file;        ///< where it was found; empty when there was nothing to say
    juce::File keptAs;      ///< where it is kept now; empty when it could not be kept
    bool partlyRead = false; ///< what could be read of it was taken, the rest left out

    /** True when a file was found that could not be read. */
    bool found() const      { return file != juce::File(); }

    /** True when it could be neither read nor kept: nothing may be written over it. */
    bool mustBeLeftAlone() const   { return found() && keptAs == juce::File(); }
};

/** A regular file bigger than this is moved aside rather than copied: no file that is
    kept this way (the preferences, the macros) is read when it is bigger. */
constexpr juce::int64 maxCopiedBeside = wholefile::settingsBytes;

/** Keeps what the file held before it is written over: a copy under freeNameBeside
    (file, suffix), so an earlier copy is kept too. What is no regular file of at most
    maxCopiedBeside (a FIFO, a device or a link to one), and a file whose copy cannot be
    made (one this user may not read, a disk with no room for it), is moved aside instead
    (moveAside). The copy or the moved name, or an empty File when neither could be made. */
juce::File keepCopyBeside (const juce::File& file, const juce::String& suffix);

/** Renames temporary over target: up to attempts tries, 25 ms apart, so a virus
    scanner, backup or sync client that holds the target open for a moment costs a
    retry instead of the save. rename(2) replaces the target in one step: the old
    file stays until the new one is there. False without trying when the target is
    something cannotReplaceSentence() refuses (a device, a pipe...). */
bool replaceFileWithRetries (const juce::File& temporary, const juce::File& target, int attempts = 8);

/** Puts source's bytes in place as target without writing them again: a hard link to
    source made under target's writing sibling (another of the same form when that name is
    taken, which is left alone) and renamed over target. False, with nothing new under
    either name, where the file system cannot link the two (the caller then copies). */
bool linkIntoPlace (const juce::File& source, const juce::File& target);

//==============================================================================
/**
    One file being written: made new, filled through a buffer, checked, then put
    in place.

    The bytes go to `temporary`, which is the target itself for a file that is new
    in its own right (a render, a take) and a sibling otherwise. The file is created
    with O_CREAT | O_EXCL | O_NOFOLLOW, so a link planted under its name is never
    followed and a file that appeared meanwhile is never written into. A sibling
    whose name is taken (by anyone's file, a link, or a write of an earlier run) is
    left alone, and the bytes go to a hidden name of the same form with a random tag
    instead: a write never removes a file it did not make. A temporary carries a mark
    and a lock until it is whole, so the next write to the same name clears what a
    killed write of this program left (clearUnfinishedWritesAs) and nothing else.

    Every byte is accounted for: a write the disk takes only in part fails the
    write and every later one, and finish() compares the file's size with the
    furthest byte written after the last flush. A write that is destroyed before
    it was put in place (or kept) removes the file it made, so a failure leaves
    nothing new under either name.

    It is itself an OutputStream for callers that write bytes; createStream() gives
    a writer (which owns the stream it is given) a stream into the same file.
*/
class FileWrite final : public juce::OutputStream
{
public:
    /** Opens temporary for writing target; see openedOk(). */
    FileWrite (const juce::File& target, const juce::File& temporary, size_t bufferSize = 32768);

    /** Removes the file when it was not put in place or kept. */
    ~FileWrite() override;

    /** False when the file could not be made (folder missing or read-only, a folder or
        link of that name, a name in use by someone else). */
    bool openedOk() const noexcept                  { return created; }

    /** The error number of the last attempt to make the file; 0 once it is made. */
    int openError() const noexcept                  { return openErrno; }

    /** Where the bytes go. */
    const juce::File& getFile() const noexcept      { return file; }

    /** Where the file ends up. */
    const juce::File& getTargetFile() const noexcept { return target; }

    /** A stream into this file for a writer to own; deleting it leaves the file as it
        is. It must be deleted (with its writer) before finish(). */
    std::unique_ptr<juce::OutputStream> createStream();

    /** Writes out the buffer and checks that the file holds every byte written; when
        durable, puts it on the disk too (fsync). The file is closed afterwards, whatever
        the answer. A file written under its own name is in place once this succeeds. */
    bool finish (bool durable = false);

    /** After a successful finish(): renames the file over the target (replaceFileWithRetries
        with the given attempts) and, for a durable write, flushes the folder's entries.
        Nothing to move when the file is the target itself. */
    bool putInPlace (int attempts = 1);

    /** After a successful finish(): renames the file to the target, which must still be
        free (a render under the name nextIntermediate() chose): a file that took the
        name meanwhile is never replaced, and the answer is then false. */
    bool putInPlaceAsNew();

    /** Leaves the file where it is when this is destroyed (a temporary that could not be
        moved, kept for the next save). */
    void keep() noexcept                            { kept = true; }

    //==============================================================================
    void flush() override;
    juce::int64 getPosition() override              { return position; }
    bool setPosition (juce::int64 newPosition) override;
    bool write (const void* data, size_t numBytes) override;

private:
    class Stream;

    bool writeOut (const char* data, size_t numBytes, juce::int64 at);
    bool flushBuffer();
    void close() noexcept;

    const juce::File target;
    juce::File file;
    int descriptor = -1, openErrno = 0;
    bool created = false, writeFailed = false, finished = false, durable = false, placed = false, kept = false,
         marked = false;
    juce::HeapBlock<char> buffer;
    size_t bufferSize = 0, bufferUsed = 0;
    juce::int64 bufferStart = 0, position = 0, furthest = 0;
    int streamsOpen = 0;

    JUCE_DECLARE_NON_COPYABLE (FileWrite)
};

/** A stream on a new file (O_CREAT | O_EXCL | O_NOFOLLOW) that owns it and keeps it
    when deleted, for a writer that cannot report back how it ended (the recorder's
    take: whatever reached the disk is read back at its real length). Null when the
    file cannot be made. */
std::unique_ptr<juce::OutputStream> createNewFileStream (const juce::File& file, size_t bufferSize = 32768);

/** The whole text (its line ends already in it) as target, through temporary renamed
    into place with up to attempts tries; durable puts the file and the folder's entry
    on the disk. False, with nothing new under either name, when any byte did not reach
    the disk or the rename failed. */
bool replaceWithText (const juce::File& target, const juce::File& temporary, const std::string& text,
                      bool durable, int attempts);

/** Copies every byte of source into a new file written through `write`; false when the
    source is no regular file (openRegularFile, WholeFile.h: a FIFO or a device is never
    read), could not be read to its end, a write failed, or afterEachBlock (given the
    bytes so far) answered false. The caller finishes and puts the file in place. */
bool copyInto (const juce::File& source, FileWrite& write, int blockSize,
               const std::function<bool (juce::int64)>& afterEachBlock = {});

/** Overwrites bytes of an existing regular file in place, never through a link; false
    when the file is not a regular file of its own name or not every byte was written. */
bool overwriteInPlace (const juce::File& file, juce::int64 at, const void* data, size_t numBytes);

//==============================================================================
/**
    A WAV writer on a FileWrite: the samples, the header and the file's own check
    all have to succeed for finish() to say yes.
*/
class WavFileWriter
{
public:
    /** A WAV of the given format, written to temporary for target (the same file for a
        new file in place). floatSamples asks for IEEE float ("AudioFormat" = "float"). */
    WavFileWriter (const juce::File& target, const juce::File& temporary, double rate, int channels,
                   int bitsPerSample, bool floatSamples, size_t bufferSize = 32768);

    /** The file could be made. */
    bool openedOk() const noexcept              { return file.openedOk(); }

    /** FileWrite::openError. */
    int openError() const noexcept              { return file.openError(); }

    /** The WAV writer could be made over it. */
    bool isStarted() const noexcept             { return writer != nullptr; }

    bool writeFromAudioSampleBuffer (const juce::AudioBuffer<float>& source, int startSample, int numSamples);
    bool writeFromFloatArrays (const float* const* channels, int numChannels, int numSamples);

    /** Completes the header and closes the writer, then checks the file (finish()). */
    bool finish (bool durable = false);

    /** FileWrite::putInPlace. */
    bool putInPlace (int attempts = 1)          { return file.putInPlace (attempts); }

    /** FileWrite::putInPlaceAsNew. */
    bool putInPlaceAsNew()                      { return file.putInPlaceAsNew(); }

    /** FileWrite::keep. */
    void keep() noexcept                        { file.keep(); }

private:
    FileWrite file;                              // declared first: the writer goes before it
    std::unique_ptr<juce::AudioFormatWriter> writer;

    JUCE_DECLARE_NON_COPYABLE (WavFileWriter)
};

//==============================================================================
// Rendered takes (naming one after its chapter and adding it: Chapter.h)

/** The folder name inside the support folder, created if missing ("masters", "effects"). */
juce::File intermediatesFolder (const juce::String& name);

/** The sibling of a file named its name without the last extension, then ".larkspur". */
juce::File sidecarFor (const juce::File& file);

/** A 32-bit float WAV written new as file (which must not exist yet), as every render is
    written; null with the sentence set when it cannot be made. The file is removed
    unless finish() succeeds. With a temporary, the bytes go there until the caller puts
    the finished file in place (putInPlaceAsNew), so a render cut off by a kill is never
    left under a name that looks finished. */
std::unique_ptr<WavFileWriter> createFloatWavWriter (const juce::File& file, double rate, int channels,
                                                     juce::String& error, const juce::File& temporary = {});

} // namespace lk
