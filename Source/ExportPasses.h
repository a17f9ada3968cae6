// The passes of a chapter export over its audio: finding the speech, and the
// write pass that renders, converts, meters and writes the file, measuring a
// WAV's samples as the file holds them on the way. Both share the chapter out
// between threads, and both give exactly the numbers and the bytes a single pass
// over the chapter in order gives. Beside them, what measures an MP3's head and
// tail while the file is written.
//
// Threads: everything here is made and driven by the exporting thread (the job
// thread), which alone writes the file and calls progress. The threads it starts
// are joined before the call that started them returns: the write pass's chunk
// makers (each reading through a ChapterReaders entry of its own, and measuring
// the frames of the chunks it made into a WrittenMeasure) and its meter,
// the parts of the speech search, and the MP3 decoder, which reads WrittenBytes
// while the exporting thread appends to it.

#pragma once

#include "Mastering.h"
#include "SpeechEdges.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace lk
{

class Chapter;
class ChapterReaders;
class Resampler;

//==============================================================================
/** Where the speech of a chapter begins and ends, in samples, the room tone each edge
    was judged against (none found where the whole chapter was taken) and the chapter's
    own (its quietest stretches; none found where the chapter is too short to judge), in
    the band where speech is; and the same room tone in the band a listener hears, above
    20 Hz (SpeechBandFilter::heardCutoffHz). */
struct SpeechSpan
{
    juce::int64 start = 0;
    juce::int64 end = 0;
    juce::int64 keptStart = 0; // where a cut right at the speech starts (SpeechFrames::keptFirst), start or before
    juce::int64 keptEnd = 0;   // where a cut right at the speech ends (SpeechFrames::keptLast), end or after
    RoomLevels before, after, room;
    RoomLevels beforeHeard, afterHeard, roomHeard;
};

/** Finds the speech as the head and tail of the written file are measured: from the RMS
    and peak of the chapter's 20 ms frames, with the channels folded into one when the
    output folds them (findSpeechFrames, SpeechEdges.h). The whole chapter when it is
    too short to judge or holds no speech. The frames are measured on as many threads as
    there are readers (at most one to SpeechBandFilter::framesPerPart frames), each over
    whole parts of that many, so that the span and its levels are the same bit for bit
    whatever the number of readers; a last frame cut short, measured by the last of them,
    is searched as the others are. A gated chapter is a mastered one
    (SpeechFrameReadings::gated). */
SpeechSpan findSpeech (const ChapterReaders& readers, juce::int64 length, int channels, bool fold, double rate,
                       bool gated = false);

//==============================================================================
/**
    The audio an export writes, as one stream at the chapter's rate: the head
    padding, the chapter from cutStart to cutEnd (folded to one channel when the
    output has one and the chapter two), then the tail padding. Any stretch of it
    can be rendered on its own, by any reader of the chapter.
*/
struct ExportAudio
{
    const juce::AudioBuffer<float>* head = nullptr;   // outChannels, may be empty
    const juce::AudioBuffer<float>* tail = nullptr;   // outChannels, may be empty
    juce::int64 cutStart = 0;
    juce::int64 cutEnd = 0;
    int chapterChannels = 1;
    int outChannels = 1;

    juce::int64 headLength() const noexcept;
    juce::int64 chapterLength() const noexcept      { return cutEnd - cutStart; }
    juce::int64 length() const noexcept;

    /** Writes samples [from, from + n) of the stream into out from sample 0: silence
        outside the stream. The chapter part is read from chapter, through scratch. */
    void render (const Chapter& chapter, juce::int64 from, int n, juce::AudioBuffer<float>& out,
                 juce::AudioBuffer<float>& scratch) const;
};

//==============================================================================
/**
    What the write pass measures of the samples exactly as the file holds them (a
    24-bit file's rounded to its 24 bits, a float file's as they are), so that the
    file need not be read back: each whole 20 ms frame as measureWrittenFile reads the
    file's (the band's filter started afresh on the 0.1 s before each chunk, as that
    reading starts it before each part), and how many of the ACX meter's 0.4 s blocks
    of the samples as they were before rounding it would count as sound.

    The caller sets shape and blockLength and sizes nothing; the pass's
    makers fill the readings, each over frames of its own, and the count. Read only
    once the pass is done.
*/
struct WrittenMeasure
{
    HeadAndTailFrames shape;        // every frame of the file held
    int blockLength = 17640;        // the ACX meter's block, a whole number of frames
    FileFrameReadings readings;
    std::atomic<juce::int64> soundBlocks { 0 };

    /** Whether the pass can measure a file of these frames and blocks: a whole number of
        frames to a block, and every frame of the file held. */
    bool measurable() const noexcept;

    /** seconds as the ACX meter reads them: its blocks of sound times 0.4. */
    double seconds() const noexcept     { return (double) soundBlocks.load() * 0.4; }
};

//==============================================================================
/**
    The write pass of an export: the stream converted to the export rate, heard
    by the meter sample by sample and written, in order.

    The converted stream is made in chunks by several threads at once, each
    making a few chunks in a row through a reader of the chapter of its own (every
    output sample of the converter depends only on its position and the input
    around it); one thread meters the chunks in order while the calling thread
    writes them in order.
    The writer is only ever used by the calling thread, and so is progress.
*/
class ExportWritePass
{
public:
    ExportWritePass (const ChapterReaders& readers, const ExportAudio& audio, const Resampler& converter);

    /** Runs the pass into writer and monitor (none when null), and measures what the
        file holds into measure (none when null; it must be measurable()). False with the
        sentence set when a write fails (diskStopped) or progress, called with the
        fraction of the chapter done, answers false ("Stopped."), or a take could not be
        read whole (the readers' readFailure() sentence: of the first chunk in the
        chapter's order whose read failed, whichever thread met its failure first). */
    bool run (juce::AudioFormatWriter& writer, strip::AcxMonitor* monitor, WrittenMeasure* measure,
              const std::function<bool (double)>& progress, juce::String& error);

    /** Samples of the converted stream, as the file holds them. */
    juce::int64 length() const noexcept     { return total; }

    static constexpr int chunkSize = 65536;

    /** How many chunks in a row a thread makes, reading on through its own readers: a
        compressed take's decoder then goes on where the thread's chunk before ended,
        instead of starting again from the frames before every chunk. */
    static constexpr int chunksInARow = 4;

    static constexpr const char* diskStopped = "The disk stopped accepting the file.";

private:
    struct Shared;

    /** Makes output chunk index into out, reading through chapter. */
    void makeChunk (const Chapter& chapter, juce::int64 index, juce::AudioBuffer<float>& out,
                    juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& scratch) const;

    /** Makes chunk index like makeChunk(), and says why it is not the chapter's audio:
        the sentence of a read that failed while it was made; empty when none did. On the
        thread that reads through chapter, which no other thread reads meanwhile. */
    juce::String makeChunkSayingFailure (const Chapter& chapter, juce::int64 index, juce::AudioBuffer<float>& out,
                                         juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& scratch) const;

    /** Why the file cannot count as exported once a chunk is written: a take changed
        under the pass, or the chunk's own failed read (unreadInChunk). A later chunk's
        failure, which another thread may have met first, waits for its chunk. On the
        writing thread. */
    juce::String failureAfterChunk (const juce::String& unreadInChunk) const;

    /** After the last chunk: a failure met through the readers that no chunk met (the
        speech search's, before the pass), which makes the file no less doubtful. */
    juce::String failureAfterLastChunk() const;

    /** Cuts the stream into chunks of whole blocks of the measure (chunkSize without one). */
    void chunksFor (const WrittenMeasure* measure) noexcept;

    /** The chunk's first sample and its length. */
    juce::int64 chunkStart (juce::int64 index) const noexcept   { return index * chunk; }
    int chunkLength (juce::int64 index) const noexcept;

    /** How far into the chapter the input is once output up to end has been made, 0..1. */
    double chapterFractionAt (juce::int64 end) const noexcept;

    /** The whole pass on the calling thread, for when no helper thread can be had. */
    bool runAlone (juce::AudioFormatWriter& writer, strip::AcxMonitor* monitor, WrittenMeasure* measure,
                   const std::function<bool (double)>& progress, juce::String& error);

    const ChapterReaders& readers;
    const ExportAudio& audio;
    const Resampler& converter;
    juce::int64 total = 0;      // samples of the converted stream
    int chunk = chunkSize;
    juce::int64 numChunks = 0;
};

//==============================================================================
/**
    The bytes of a file while it is written, handed on to one reader on another
    thread. The writing side appends and never waits; the reading side waits for
    bytes that have not come yet, until the writing is finished.
*/
class WrittenBytes
{
public:
    /** Called by the writing thread. */
    void append (const void* data, size_t size);
    void finish();

    /** A stream over the bytes for the reading thread, which waits where the file has
        not been written yet. It reads the bytes as the finished file will hold them,
        except that an MP3's first frame, which the encoder rewrites into its tag at the
        end, reads as a tag from the start. */
    std::unique_ptr<juce::InputStream> createReader();

private:
    class Reader;

    /** The end of what the reader may see: nothing until the first frame can be named. */
    juce::int64 visibleEnd() const noexcept;
    void forgetBefore (juce::int64 position);
    void nameFirstFrameAsTag();

    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<char> bytes;       // from `dropped` on
    juce::int64 dropped = 0;       // bytes the reader is past and will not ask for again
    bool finished = false;
};

/** An output stream that writes to the file stream it owns and hands every byte
    that lengthens the file on to a WrittenBytes; bytes written back over earlier
    ones (a header or a tag) only go to the file. */
class CopyingOutputStream : public juce::OutputStream
{
public:
    CopyingOutputStream (juce::OutputStream* fileStream, WrittenBytes& copy);

    void flush() override                           { target->flush(); }
    bool setPosition (juce::int64 newPosition) override;
    juce::int64 getPosition() override              { return position; }
    bool write (const void* data, size_t size) override;

private:
    std::unique_ptr<juce::OutputStream> target;
    WrittenBytes& copy;
    juce::int64 position = 0, end = 0;

    JUCE_DECLARE_NON_COPYABLE (CopyingOutputStream)
};

/**
    Measures the head and tail of an MP3 while it is written: a thread of its own
    decodes the written bytes as they come, in order, as measureHeadAndTail decodes
    the finished file, and measures each 20 ms frame from `skip` samples in, where a
    player begins to play it (openAsPlayed). Without its thread it does nothing and
    the finished file is measured as usual, and so it is where the file's LAME tag
    says its audio begins elsewhere.
*/
class Mp3HeadAndTail
{
public:
    Mp3HeadAndTail (WrittenBytes& bytes, juce::int64 skip);
    ~Mp3HeadAndTail();

    /** Once the file is finished and in place: fills the result as measureWrittenFile
        (file, result) would. */
    void measure (const juce::File& file, AcxResult& result);

private:
    void decode();

    WrittenBytes& bytes;
    const juce::int64 skip;       // samples decoded before the first a player plays
    std::atomic<juce::int64> limit { std::numeric_limits<juce::int64>::max() }; // frames to decode at most
    HeadAndTailReadings readings;
    HeadAndTailFrames shape;
    bool decoded = false;
    std::thread worker;

    JUCE_DECLARE_NON_COPYABLE (Mp3HeadAndTail)
};

} // namespace lk
