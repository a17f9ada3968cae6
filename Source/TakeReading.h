// Reading takes and other audio files fast: every file reader of the program is
// opened here, over a stream that reads the disk in large pieces, and a pass can
// be shared out between threads (ChapterReaders.h gives each a chapter to read).

#pragma once

#include "CodedSampleReader.h"
#include "FileChecks.h"
#include "PcmSampleReader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>
#include <vector>

namespace lk
{

struct Mp3FrameIndex;
struct OggPageWalk;

//==============================================================================
/** What a file was at a moment, as the file system tells it: its device, inode, size,
    modification and status-change times (at full precision) and its count of names. Two
    equal stamps of one file: the same bytes, as far as anything can tell without reading
    them. The status-change time moves on with every write, cut, change of times or of
    names, and no tool can set it back. */
struct FileStamp
{
    juce::int64 device = 0, inode = 0, size = -1, modified = 0, statusChanged = 0, links = 0;

    /** The file's stamp now; an empty one (equal to no other) when it cannot be read. */
    static FileStamp of (const juce::File& file);

    /** The stamp of the file an open descriptor reads (whatever its path names now). */
    static FileStamp ofOpenFile (int descriptor);

    bool isEmpty() const noexcept                   { return size < 0; }
    bool operator== (const FileStamp& other) const noexcept;

    /** True when both stamp one file (its device and inode), whatever became of its bytes. */
    bool isSameFileAs (const FileStamp& other) const noexcept;
};

//==============================================================================
/** An open file held by a descriptor of its own, so that a reader made later reads that
    very file, whatever its path names by then, or whether it still has one. Closed with
    the last holder. Any thread. */
class HeldFile
{
public:
    /** The file an open descriptor reads, held by a duplicate; null when none can be made. */
    static std::shared_ptr<const HeldFile> of (int descriptor);

    ~HeldFile();

    int descriptor() const noexcept                 { return held; }

private:
    explicit HeldFile (int duplicate) noexcept : held (duplicate) {}

    const int held;

    JUCE_DECLARE_NON_COPYABLE (HeldFile)
};

//==============================================================================
/**
    A file input stream that reads the disk through one buffer of `bufferSize`
    bytes. Audio readers ask for a few kilobytes at a time and move the position
    before every request; here both are served from memory, so a pass over a
    take costs one system call per quarter megabyte.

    The buffer is made on the first read, so the many takes a chapter holds and
    never reads again cost no memory. One stream is used by one thread at a
    time, like the reader that owns it.

    A reader may be shown a few words of the header in place of the file's own
    (see checkHeader() in FileChecks.h): every read gives those bytes instead.

    The stream reads the file it opened, through its own descriptor: a file moved into
    its path later is not what it reads, and openedFile() stamps the one it does.

    A read that gives fewer bytes than the file held there when its header was checked
    (the file was cut short since, or the disk gave an error) is counted: the framework's
    WAV and AIFF readers read such a gap as silence and succeed, so whoever reads a take
    asks shortReads() around a read to know it failed.
*/
class TakeInputStream : public juce::InputStream
{
public:
    static constexpr int bufferSize = 256 * 1024;

    /** The stream of a file that was as openedAs says when its header was checked. Only
        a regular file opens (a FIFO is not waited on). */
    explicit TakeInputStream (const juce::File& file, std::vector<HeaderWord> shownInstead = {},
                              FileStamp openedAs = {});

    /** The same over a file held open (another stream's, for a pass's copy): whatever its
        path names now, this is the file read. */
    TakeInputStream (const HeldFile& file, std::vector<HeaderWord> shownInstead, FileStamp openedAs);

    ~TakeInputStream() override;

    /** False when the file could not be opened, or is no regular file. */
    bool openedOk() const noexcept                  { return descriptor >= 0; }

    /** The file this stream reads, as it is now. */
    FileStamp openedFile() const                    { return FileStamp::ofOpenFile (descriptor); }

    /** The file this stream reads, held for a reader made later; null when it cannot be. */
    std::shared_ptr<const HeldFile> holdFile() const    { return HeldFile::of (descriptor); }

    /** Gives the reader the words in place of the file's own bytes, for a file that was
        as checkedAs says when they were found. Only before a reader is given the stream. */
    void showInstead (std::vector<HeaderWord> shownInstead, FileStamp checkedAs);

    /** What the file was when its header was checked, and the words its reader is shown
        for it. Fixed once a reader has the stream, so any thread may ask while it lives. */
    const FileStamp& checkedAs() const noexcept                     { return stamp; }
    const std::vector<HeaderWord>& shownWords() const noexcept      { return words; }

    /** How many reads have given fewer bytes than the file held where they read when its
        header was checked. Only grows. Asked by the thread that reads the stream, or by one
        that keeps it out while it asks. */
    int shortReads() const noexcept                 { return shortfalls; }

    /** Why the latest of those fell short: 0 when the file ended before the end it had,
        else the error the disk gave (an errno value). */
    int shortReadError() const noexcept             { return shortfallError; }

    /** True when the file is now smaller than when its header was checked: it was cut
        short since (a reader may see that from its length, and read nothing). */
    bool isCutShort() const;

    juce::int64 getTotalLength() override;

    /** Costs no system call while the position lies inside the file as it was last sized:
        a FLAC decoder asks before every read, thousands of times a second. */
    bool isExhausted() override;
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override              { return position; }
    bool setPosition (juce::int64 newPosition) override;

private:
    /** Keeps the descriptor only when it reads a regular file, and reads it blocking. */
    void keepRegularFile();

    /** Fills the buffer from the file starting at start; false when it holds nothing: at
        the end of the file, or on an error, which is then put in error. */
    bool refill (juce::int64 start, int& error);

    /** Puts the words shown instead into the count bytes read from start into dest. */
    void showWords (juce::int64 start, char* dest, int count) const;

    /** Reads up to count bytes of the file from start; fewer only at its end or on an
        error, which is then put in error (an errno value). */
    int readFile (juce::int64 start, char* dest, int count, int& error) const;

    int descriptor = -1;
    juce::HeapBlock<char> buffer;
    juce::int64 bufferStart = 0;
    int bufferFill = 0;
    juce::int64 position = 0;
    std::vector<HeaderWord> words;
    FileStamp stamp;
    int shortfalls = 0;
    int shortfallError = 0;
    juce::int64 knownLength = 0;    // the file's size when last asked, or where a read last ended

    JUCE_DECLARE_NON_COPYABLE (TakeInputStream)
};

/** A reader for the file in the first of the manager's formats that takes it by its
    extension and its content, reading through a TakeInputStream; null when none does,
    or when the file is damaged: a WAV whose chunks run past its end, a FLAC whose frames
    are not what its header says, a WAV or AIFF whose frame its reader cannot read or
    whose samples it does not decode (see checkHeader() in FileChecks.h). The reader is
    shown the metadata it would parse as padding, samples of 12 or 20 bits as the 16 or 24
    they are stored in, and a WAV written to a pipe, or whose data size was left unwritten,
    as audio to the end of the file. A file of more than two channels is read folded into stereo
    (ChannelFold.h). The same formats and the same order as
    juce::AudioFormatManager::createReaderFor. */
std::unique_ptr<juce::AudioFormatReader> openTakeReader (juce::AudioFormatManager& formats, const juce::File& file);

/** The same with the basic formats registered. */
std::unique_ptr<juce::AudioFormatReader> openTakeReader (const juce::File& file);

/** How a reader of a take was opened: by which format, over what file, shown which words.
    Taken from the reader while it lives (any thread that keeps it alive); empty for a
    reader openTakeReader did not make. A folded reader's is its file's: a copy is opened
    as the file was, and folded again. The file itself is held, so a copy reads the file
    the reader reads even once another has been moved into its path. */
struct TakeOpening
{
    juce::String formatName;
    std::shared_ptr<const HeldFile> file;
    FileStamp stamp;
    std::vector<HeaderWord> words;
    juce::int64 length = 0;     // as the reader was given it (a piped WAV's counted to the end)
    std::shared_ptr<const Mp3FrameIndex> mp3Frames;     // an MP3's frames, counted once for every copy
    std::shared_ptr<const OggPageWalk> oggPages;        // an Ogg's pages, walked once for every copy
    PcmLayout pcmSamples;                               // samples the program's own reader decodes, where they lie

    static TakeOpening of (const juce::AudioFormatReader& reader);
};

/** Another reader of a take, for another thread: a pass opens one for each of its
    threads, over the very file the opening holds (file names it only for its format and
    for an empty opening). While that file is as it was when the first reader opened it,
    it is opened as that one was, without walking the header again (a FLAC's walk reads
    the whole file, and a FLAC that gives no length is shown the one its frames were
    counted to), counting an MP3's frames or walking an Ogg's pages again; otherwise as
    openTakeReader() opens a file, and for an empty opening, as it opens file. */
std::unique_ptr<juce::AudioFormatReader> reopenTakeReader (juce::AudioFormatManager& formats, const juce::File& file,
                                                           const TakeOpening& opening);

/** The stream a reader of a take reads its file through (under a fold, the one its
    file's reader reads); null for a reader openTakeReader did not make. Allocates
    nothing, so playback may ask. */
const TakeInputStream* takeStreamOf (const juce::AudioFormatReader& reader) noexcept;

//==============================================================================
/** Runs part (0 .. parts - 1) for every part, all at once on threads of their own with
    part 0 on the calling thread, and returns when all are done. A part whose thread
    cannot be started runs on the calling thread instead. */
void runParts (int parts, const std::function<void (int part)>& part);

/** How many threads a pass over a long chapter is shared between: one for each core the
    process may run on but one, and at most 8. Any thread. */
int readingThreads() noexcept;

} // namespace lk
