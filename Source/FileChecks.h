// What a damaged or hostile audio file could make a decoder do, checked from the
// file's own bytes before a decoder sees it: a WAV whose chunks claim more bytes
// than the file holds (JUCE's reader loops at the end of the stream over such a
// chunk, or sizes its memory from it), a FLAC whose header claims more frames
// than its frames hold (every reader of it would count silence up to the claim) or
// other channels or sample sizes than any of its frames has (the decoder crashes on it,
// or scales every sample wrongly). And what a reader is shown in place of the file's own
// bytes: the metadata a WAV or AIFF carries, which the framework's reader would parse
// (nested XML it recurses into, cue lists it spends minutes and gigabytes on) though
// the program uses none of it, as padding; a pipe's placeholder sizes, or the zero
// sizes a recorder that died left, as the audio running to the end of the file. And
// a WAV or AIFF whose frame the framework's readers cannot read: a channel count
// they take for a negative number (a crash), a frame wider than their buffer (a read
// that never ends), samples they do not decode (read as silence, or not at all), a
// header that cannot be what the file holds (a format chunk too short to say what its
// samples are, which they read on past into the next chunk's bytes), and what of a
// header they refuse without a word (no channels, a rate of 0). Its samples of a size
// that is no whole number of bytes (12 bits in 2 bytes, 20 in 3) are shown as the
// whole-byte samples they are stored as.
//
// Threads: plain functions that read the file through a stream of their own; any
// thread.

#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

namespace lk
{

/** Four bytes of a file's header that its reader is shown in place of the file's own
    (see TakeInputStream): a chunk's name or a chunk's size. */
struct HeaderWord
{
    juce::int64 offset = 0;
    std::array<juce::uint8, 4> bytes {};
};

/** The widest frame (one sample of every channel) of a WAV or AIFF that is read: the
    framework's readers read a whole number of frames at a time through a buffer of
    5760 bytes, and a wider frame never fits (2880 channels of 16 bits fit, 1920 of 24,
    1440 of 32). */
constexpr int widestReadableFrameBytes = 5760;

/** What one walk over an audio file's header found, before any reader sees the file. */
struct HeaderCheck
{
    enum class Damage
    {
        none,
        chunkPastTheEnd,        ///< a WAV chunk the reader reads by its size runs past the file's end
        framesUnlikeTheHeader,  ///< a FLAC with a frame of other channels, bits or rate than its STREAMINFO
        frameTooWide,           ///< a WAV or AIFF of 32768 channels or more, or of a frame wider than widestReadableFrameBytes
        samplesNotRead,         ///< a WAV or AIFF of samples no reader here decodes (see unreadSamples)
        headerUnlikeTheFile,    ///< a WAV or AIFF header that cannot be what the file holds (see fault)
        rateNotTaken            ///< a WAV or AIFF rate its reader does not take: 0 or less, or out of its range (see sampleRate)
    };

    Damage damage = Damage::none;

    /** For headerUnlikeTheFile: what in the header cannot be so. */
    enum class Fault
    {
        none,
        formatTooShort,         ///< a format chunk too short to hold what its samples are (the reader reads on into what follows it)
        noChannels,             ///< a format chunk of no channels
        noSampleSize,           ///< samples of 0 bits
        noAudioChunk,           ///< an AIFF that counts frames but has no sound chunk where its reader looks, or a WAV
                                ///< whose chunk walk leaves the chain of chunks (a size that lies) before it finds its audio
        audioPastItsEnd,        ///< an AIFF whose sound chunk's offset puts its audio past the chunk's end
        blockUnlikeItsCoding    ///< a WAV of compressed samples whose block size, samples a block or predictor
                                ///< table cannot be what its coding has
    };

    Fault fault = Fault::none;

    /** For a WAV or an AIFF: the rate its format chunk gives (NaN or infinite where it gives
        no finite number); for rateNotTaken, the rate refused. */
    double sampleRate = 0.0;

    /** How a WAV's or an AIFF's samples are stored, when they are of a kind the framework's
        readers do not decode and the program's own reader does (see PcmSampleReader): 64-bit
        floats (a WAV's little-endian, an AIFF-C's big-endian) and G.711 bytes. A µ-law or
        A-law WAV of other than 8 bits a sample stays refused. And a WAV's compressed blocks
        (see CodedSampleReader): IMA ADPCM of 4 bits, Microsoft ADPCM with the standard
        predictors and Yamaha ADPCM, each of one or two channels, and GSM 06.10 mono in
        65-byte blocks. And the plain integer
        or 32-bit float samples of a WAV whose chunks lie past zero bytes its reader cannot
        be shown as chunks (see words). */
    enum class Coding
    {
        framework,              ///< read by the framework's reader (or refused)
        float64LittleEndian,
        float64BigEndian,
        muLaw,
        aLaw,
        integerLittleEndian,
        float32LittleEndian,
        imaAdpcm,
        msAdpcm,
        yamahaAdpcm,
        gsm610
    };

    Coding coding = Coding::framework;

    /** For a WAV of compressed samples: the bytes a block takes and the frames a whole
        block holds (for Yamaha ADPCM, which has no blocks, a piece of the stream its
        reader reads at a time). */
    int blockBytes = 0, blockFrames = 0;

    /** What the walk took the file for, from its first bytes. */
    enum class Kind
    {
        other,
        wav,
        aiff
    };

    Kind kind = Kind::other;

    /** For a WAV or an AIFF: the channels and bits a sample its format chunk gives (the
        last one, as its reader takes it); 0 when it has none. */
    int channels = 0, bitsPerSample = 0;

    /** For samplesNotRead: what the samples are, in words for the sentence that refuses
        them ("µ-law", "A-law", "33-bit integer", "64-bit floating-point"). */
    juce::String unreadSamples;

    /** In order of offset, none overlapping. For a WAV or an AIFF, every metadata chunk the
        framework's reader would parse (the program uses none of them: cues, labels, lists,
        broadcast and iXML/axml XML, sampler and loop data, AIFF markers and comments) is
        renamed "JUNK", a padding chunk every reader skips (an empty one stays: it costs
        nothing). A sample size that is no whole number of bytes (a WAV's or AIFF's 12 or
        20 bits, stored left-justified in 2 or 3 bytes) is given as the bytes it fills (16,
        24), which is how its samples are read. A plain WAV's data size that is a pipe's
        placeholder (0xFFFFFFFF or 0x7FFFF000), under a RIFF size that also runs past the
        file's end or that is the file's own, is given as the bytes to the end of the file.
        So is a data size of 0 under a RIFF size of 0 (a recorder that died before it wrote
        either), whose RIFF size is given as the file's, and a data size of 0 under any other
        RIFF size when what follows it (to the RIFF's end when the RIFF size is the file's, else
        to the file's end) is no chain of chunks. An RF64 whose ds64 sizes are 0 (ffmpeg's on a
        pipe) is given the file's size and the bytes to its end; one whose ds64 data size is past
        what the file holds is given what it holds. A run of empty chunks (zero bytes between
        chunks walk as such) before the format or the audio, at which the reader would end its
        walk, is given as part of the chunk before it, or as padding. Zero bytes that are no
        whole number of empty chunks (a chunk's name that starts with a zero byte) are
        walked across to the next byte that is not zero, where a chunk named in printable
        characters is the next; the reader cannot be shown that, so such a file's samples
        are read by the program's own reader (see coding). A data size of fewer bytes
        than a frame is taken as a 0 is. An AIFF whose FORM size is 0
        (ffmpeg's on a pipe too) is given the file's, its sound chunk's size of 0 the bytes to the end of the
        file; an AIFF that counts no frames over a sound chunk that holds some, or more than a
        whole one holds, is given the frames the chunk holds; one whose sound chunk's size holds
        fewer frames than it counts, over the audio that follows it, the size of those frames.
        For a FLAC whose frames hold more samples than its STREAMINFO counts (or that counts
        none), the count is given as what the frames hold.
        Empty for any other file, and for a damaged one. */
    std::vector<HeaderWord> words;

    /** For a WAV or an AIFF whose reader would count its frames otherwise than its bytes
        hold them: the bytes of audio from the audio's start, which its reader is to count as
        its length. So for audio that runs to the end of the file (its data size a pipe's
        placeholder or a 0 left unwritten, see words): a RIFF size word holds no more than
        4 GiB, so past that only this says where the audio ends. And for a data chunk before
        the format chunk (which its reader counts as no frames), or one grown by the empty
        chunks after it (see words), and for an AIFF's frames counted as its sound chunk
        holds them. -1 for any other file. */
    juce::int64 audioBytes = -1;

    /** For a WAV or an AIFF: where the audio its reader reads starts (its data chunk's
        bytes, or where its sound chunk's offset points); -1 when the walk found none. */
    juce::int64 audioStart = -1;

    /** For an RF64 whose ds64 data size is past what the file holds: that size (at most the
        largest int64). Its reader is shown what the file holds, never the claim; the claim
        is what the check on what a header says judges. -1 for any other file. */
    juce::int64 audioBytesClaimed = -1;

    /** For a WAV or an AIFF: the bytes of audio its header counts as its reader is shown
        them (a WAV's data size, or its ds64's; an AIFF's frame count times its frame),
        which audioBytes overrides where it is not -1. -1 when the walk found none. */
    juce::int64 audioBytesCounted = -1;
};

/** The one walk over a WAV's chunks, an AIFF's chunks or a FLAC's header and every frame
    header that decides whether the file may be opened and what its reader is shown. A
    FLAC's walk reads the whole file once, in large pieces (under a tenth of a second for
    an hour of mono speech already in the page cache) and counts the samples its frames
    hold. A file of another kind, or one that cannot be opened, is not damaged and has no
    words. */
HeaderCheck checkHeader (const juce::File& file);

/** The same walk over a file already opened: what it finds is of the very bytes the
    stream reads, whatever has been put in the file's place since. */
HeaderCheck checkHeader (juce::InputStream& file);

/** For a RIFF or RF64 WAVE file: walks every chunk against the file's length, and is
    true unless a chunk the reader reads by its claimed size (metadata, cues, lists) runs
    past the file's end (a pad byte missing at the very end is allowed). The audio chunk
    may claim more than the file holds; the header check sees that. True for any other file. */
bool riffChunksFitTheFile (const juce::File& file);

/** For a FLAC file: the frames its last frames say it ends at, found by walking back
    from the end (through zeros or other bytes of any length, each searched once) to a
    frame header whose check byte holds and that follows on from the frame before it, or
    else to the first frame, right after the metadata (a file of one frame, or one cut
    short in its first). 0 when no frame header follows the metadata at all; -1 when the
    file is no FLAC or no such frame is found (frames too damaged to tell).
    With lastFrameWhole, that last frame counts only when it ends within the file (its
    closing check holds somewhere after its header): the place where the whole frames
    of a file cut short end, before a last frame that gives way to zeros or stops part
    way. Without, a last frame whose bytes are damaged is counted, and read as damage. */
juce::int64 flacFramesThatDecode (const juce::File& file, bool lastFrameWhole = false);

} // namespace lk
