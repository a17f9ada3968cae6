#include "FileChecks.h"

#include "AdpcmBlocks.h"
#include "GsmFrames.h"
#include "WholeFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

namespace lk
{

namespace
{
    juce::uint32 littleEndian32 (const juce::uint8* p) noexcept
    {
        return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24);
    }

    juce::uint64 littleEndian64 (const juce::uint8* p) noexcept
    {
        return (juce::uint64) littleEndian32 (p) | ((juce::uint64) littleEndian32 (p + 4) << 32);
    }

    juce::uint32 bigEndian32 (const juce::uint8* p) noexcept
    {
        return ((juce::uint32) p[0] << 24) | ((juce::uint32) p[1] << 16) | ((juce::uint32) p[2] << 8) | (juce::uint32) p[3];
    }

    juce::uint32 bigEndian24 (const juce::uint8* p) noexcept
    {
        return ((juce::uint32) p[0] << 16) | ((juce::uint32) p[1] << 8) | (juce::uint32) p[2];
    }

    bool isId (const juce::uint8* p, const char* id) noexcept
    {
        return std::memcmp (p, id, 4) == 0;
    }

    /** The chunks JUCE's WAV reader reads by the size they claim: all of them metadata
        the program never uses. */
    bool readBySize (const juce::uint8* id) noexcept
    {
        for (auto* known : { "LIST", "bext", "smpl", "inst", "INST", "cue ", "axml", "iXML", "acid", "Trkn" })
            if (isId (id, known))
                return true;

        return false;
    }

    /** Every chunk JUCE's WAV reader knows by name: it walks on past an empty one of these,
        and ends its walk at an empty one of any other name. */
    bool knownToTheReader (const juce::uint8* id) noexcept
    {
        return isId (id, "fmt ") || isId (id, "data") || readBySize (id);
    }

    /** The chunks JUCE's AIFF reader parses besides the format and the audio: markers,
        comments, instrument, loop and category data, none of which the program uses. */
    bool aiffMetadata (const juce::uint8* id) noexcept
    {
        for (auto* known : { "MARK", "COMT", "INST", "basc", "cate" })
            if (isId (id, known))
                return true;

        return false;
    }

    /** The size a writer on a pipe leaves in a WAV's header, unable to go back and fill it
        in: ffmpeg's 0xFFFFFFFF, SoX's 0x7FFFF000. */
    bool isPipePlaceholder (juce::int64 claimed) noexcept
    {
        return claimed == 0xffffffffLL || claimed == 0x7ffff000LL;
    }

    /** Whether a plain WAV whose data size is a pipe's placeholder was written to a pipe,
        given where the data and RIFF sizes say they end: short of both, the writer stopped
        before it reached them; past both (its RIFF ending with the audio, as a writer that
        cannot seek leaves it), the audio ran on past what a size word can hold. A true size
        that happens to be a placeholder is followed by the file's end, or by more chunks
        inside the RIFF. */
    bool writtenToAPipe (juce::int64 dataEnd, juce::int64 riffEnd, juce::int64 size) noexcept
    {
        return (dataEnd > size && riffEnd > size) || (dataEnd < size && riffEnd <= dataEnd);
    }

    HeaderWord wordOf (juce::int64 offset, const char* text) noexcept
    {
        HeaderWord word;
        word.offset = offset;
        std::memcpy (word.bytes.data(), text, 4);
        return word;
    }

    HeaderWord littleEndianWord (juce::int64 offset, juce::uint32 value) noexcept
    {
        HeaderWord word;
        word.offset = offset;

        for (int i = 0; i < 4; ++i)
            word.bytes[(size_t) i] = (juce::uint8) ((value >> (8 * i)) & 0xff);

        return word;
    }

    /** The words in the order of their offsets, as the stream that shows them looks them up. */
    void inOffsetOrder (std::vector<HeaderWord>& words)
    {
        std::sort (words.begin(), words.end(), [] (const HeaderWord& a, const HeaderWord& b) { return a.offset < b.offset; });
    }

    /** Reads exactly numBytes at the offset; false when the file holds fewer. */
    bool readAt (juce::InputStream& in, juce::int64 at, void* dest, int numBytes)
    {
        return in.setPosition (at) && in.read (dest, numBytes) == numBytes;
    }

    /** Notes the channels and sample size a format chunk gives, and whether the framework's
        reader can read frames of them. It takes both as signed 16-bit numbers, so 32768
        channels or more become billions (the memory sized from them ends the program),
        and it reads whole frames through a buffer of widestReadableFrameBytes: a wider one
        never fits, and the read never ends. frameBytes is the frame as it counts it. */
    void noteFrame (juce::uint32 channels, juce::uint32 bits, juce::int64 frameBytes, HeaderCheck& check)
    {
        check.channels = (int) channels;
        check.bitsPerSample = (int) bits;

        if (channels >= 32768 || frameBytes > widestReadableFrameBytes)
        {
            check.damage = HeaderCheck::Damage::frameTooWide;
            check.words.clear();
        }
    }

    /** Refuses the file for samples no reader here decodes: the framework's readers read
        integers of 8, 16, 24 and 32 bits and 32-bit floats, and give silence, or nothing,
        for anything else. */
    void refuseSamples (const juce::String& what, HeaderCheck& check)
    {
        check.damage = HeaderCheck::Damage::samplesNotRead;
        check.unreadSamples = what;
        check.words.clear();
    }

    /** Refuses the file for a header that cannot be what the file holds. */
    void refuseHeader (HeaderCheck::Fault fault, HeaderCheck& check)
    {
        check.damage = HeaderCheck::Damage::headerUnlikeTheFile;
        check.fault = fault;
        check.words.clear();
    }

    /** Refuses the file for a rate its reader does not take (it opens nothing, or nothing
        that plays). */
    void refuseRate (double rate, HeaderCheck& check)
    {
        check.damage = HeaderCheck::Damage::rateNotTaken;
        check.sampleRate = rate;
        check.words.clear();
    }

    juce::String integerSamples (juce::uint32 bits)
    {
        return juce::String (bits) + "-bit integer";
    }

    juce::String floatingPointSamples (juce::uint32 bits)
    {
        return juce::String (bits) + "-bit floating-point";
    }

    /** An integer sample size as the bytes that store it: 12 bits sit left-justified in 2
        bytes, 20 in 3, so read as 16 and 24 bits they are the same samples. */
    juce::uint32 wholeByteBits (juce::uint32 bits) noexcept
    {
        return (bits + 7) / 8 * 8;
    }

    bool isWholeBytes (juce::uint32 bits) noexcept
    {
        return bits == 8 || bits == 16 || bits == 24 || bits == 32;
    }

    /** Reads up to numBytes at the offset, leaving zeros where the file ends (as a reader's
        reads past the end give). */
    void readOrZeros (juce::InputStream& in, juce::int64 at, juce::uint8* dest, int numBytes)
    {
        std::memset (dest, 0, (size_t) numBytes);

        if (in.setPosition (at))
            in.read (dest, numBytes);
    }

    /** Whether the bytes from `at` to `end` walk as a chain of chunks (each named in
        printable characters) that ends at `end`: what follows a true empty data chunk
        does; audio taken for chunks runs past the end, or names one in bytes no name has.
        An AIFF's chunks give their sizes big-endian. */
    bool chunksRunTo (juce::InputStream& in, juce::int64 at, juce::int64 end, bool bigEndianSizes = false)
    {
        for (int chunks = 0; at + 8 <= end && chunks < 100000; ++chunks)
        {
            juce::uint8 chunk[8];

            if (! readAt (in, at, chunk, 8))
                return false;

            for (int i = 0; i < 4; ++i)
                if (chunk[i] < 0x20 || chunk[i] > 0x7e)
                    return false;

            const auto chunkEnd = at + 8 + (juce::int64) (bigEndianSizes ? bigEndian32 (chunk + 4) : littleEndian32 (chunk + 4));

            if (chunkEnd == end)
                return true;

            at = chunkEnd + (chunkEnd & 1);
        }

        return at == end;
    }

    /** Where the first chunk named "data" starts, walking the chunks from a RIFF's first one
        to the end of the file whatever its RIFF size says; -1 when none is found (or the walk
        meets bytes no chunk is named in). */
    juce::int64 dataChunkAt (juce::InputStream& in, juce::int64 size)
    {
        juce::int64 at = 12;

        for (int chunks = 0; at + 8 <= size && chunks < 100000; ++chunks)
        {
            juce::uint8 chunk[8];

            if (! readAt (in, at, chunk, 8))
                break;

            if (isId (chunk, "data"))
                return at;

            for (int i = 0; i < 4; ++i)
                if (chunk[i] < 0x20 || chunk[i] > 0x7e)
                    return -1;

            const auto chunkEnd = at + 8 + (juce::int64) littleEndian32 (chunk + 4);
            at = chunkEnd + (chunkEnd & 1);
        }

        return -1;
    }

    /** The WAV format tags of Ogg Vorbis audio, which the framework's WAV reader hands to
        its Ogg Vorbis reader. */
    bool isOggVorbisInWav (juce::uint32 tag) noexcept
    {
        return tag == 0x674f || tag == 0x6750 || tag == 0x6751 || tag == 0x676f || tag == 0x6770 || tag == 0x6771;
    }

    //==========================================================================
    /** The format tag an extensible WAV's sub-format stands for: the tag its GUID carries
        on the base GUID of WAV's tags, 1 for integers of ambisonic channels (which its
        reader reads as such), -1 for any other kind, which the reader reads as nothing. */
    int subFormatTag (const juce::uint8* guid) noexcept
    {
        static constexpr juce::uint8 baseTail[12] = { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
        static constexpr juce::uint8 ambisonic[16] = { 0x01, 0x00, 0x00, 0x00, 0x21, 0x07, 0xd3, 0x11,
                                                       0x86, 0x44, 0xc8, 0xc1, 0xca, 0x00, 0x00, 0x00 };
        if (std::memcmp (guid, ambisonic, 16) == 0)
            return 1;

        if (guid[2] == 0 && guid[3] == 0 && std::memcmp (guid + 4, baseTail, 12) == 0)
            return guid[0] | (guid[1] << 8);

        return -1;
    }

    /** The words a sentence names a WAV's samples by, for a format tag the reader reads as
        nothing. */
    juce::String wavCodecSamples (juce::uint32 tag)
    {
        if (tag == 7)
            return juce::CharPointer_UTF8 ("\xc2\xb5-law");

        if (tag == 6)
            return "A-law";

        return "compressed (WAV format 0x" + juce::String::toHexString ((int) tag).paddedLeft ('0', 4) + ")";
    }

    /** The bytes of Yamaha ADPCM, which has no blocks, its reader decodes at a time. */
    constexpr int yamahaPiece = 4096;

    /** A WAV's format chunk of compressed samples the program's own reader decodes (tag
        0x11 IMA ADPCM, 0x02 Microsoft ADPCM, 0x20 Yamaha ADPCM, 0x31 GSM 06.10), at `at`,
        claiming `claimed` bytes: the block its block size gives must hold the frames its extra bytes count
        (ffmpeg, which decodes by the block size alone, and sox, which goes by the count,
        would read another file), and a Microsoft table of predictors must be the standard
        one (ffmpeg decodes by that whatever the table says). */
    void checkCodedFormat (juce::InputStream& in, juce::int64 at, juce::int64 claimed, juce::uint32 tag,
                           int channels, int blockAlign, juce::uint32 bits, HeaderCheck& check)
    {
        if (claimed < 16)
            return refuseHeader (HeaderCheck::Fault::formatTooShort, check);

        // After the 16 bytes of a PCM format: the extra bytes' size, the frames a block, and
        // a Microsoft table's count and its pairs.
        juce::uint8 extra[6 + 4 * 7];
        const auto extraBytes = (int) juce::jlimit ((juce::int64) 0, (juce::int64) sizeof (extra), claimed - 16);
        readOrZeros (in, at + 8 + 16, extra, (int) sizeof (extra));

        const auto word = [&extra] (int offset) { return (int) (juce::int16) (extra[offset] | (extra[offset + 1] << 8)); };
        const auto extraSize = extraBytes >= 2 ? (int) (juce::uint16) word (0) : 0;
        const auto countedFrames = extraBytes >= 4 && extraSize >= 2 ? (int) (juce::uint16) word (2) : -1;
        const auto channelsOf = [channels] (const char* coding) { return juce::String (channels) + "-channel " + coding; };

        auto frames = 0;
        auto coding = HeaderCheck::Coding::framework;

        if (tag == 0x11)
        {
            if (bits != 4)
                return refuseSamples (juce::String (bits) + "-bit IMA ADPCM", check);

            // ffmpeg decodes no more channels of it; nor of Microsoft's, below, whose blocks of
            // more it lays out otherwise than sox writes them.
            if (channels > 2)
                return refuseSamples (channelsOf ("IMA ADPCM"), check);

            frames = adpcm::imaBlockFrames (blockAlign, channels);
            coding = HeaderCheck::Coding::imaAdpcm;
        }
        else if (tag == 2)
        {
            if (bits != 4)
                return refuseSamples (juce::String (bits) + "-bit Microsoft ADPCM", check);

            if (channels > 2)
                return refuseSamples (channelsOf ("Microsoft ADPCM"), check);

            frames = adpcm::msBlockFrames (blockAlign, channels);
            coding = HeaderCheck::Coding::msAdpcm;

            if (extraBytes >= 6 && extraSize >= 4)
            {
                const auto predictors = (int) (juce::uint16) word (4);
                auto standard = predictors >= 7 && extraBytes >= 6 + 4 * 7 && extraSize >= 4 + 4 * 7;

                for (int i = 0; standard && i < 7; ++i)
                    standard = word (6 + 4 * i) == adpcm::msStandardCoefficients[i][0]
                            && word (8 + 4 * i) == adpcm::msStandardCoefficients[i][1];

                if (! standard)
                    return refuseHeader (HeaderCheck::Fault::blockUnlikeItsCoding, check);
            }
        }
        else if (tag == 0x20)
        {
            if (bits != 4)
                return refuseSamples (juce::String (bits) + "-bit Yamaha ADPCM", check);

            if (channels > 2)
                return refuseSamples (channelsOf ("Yamaha ADPCM"), check);

            // No blocks: its state runs on through the stream, read a piece at a time.
            check.coding = HeaderCheck::Coding::yamahaAdpcm;
            check.blockBytes = yamahaPiece;
            check.blockFrames = adpcm::yamahaFrames (yamahaPiece, channels);
            return;
        }
        else
        {
            if (channels != 1)
                return refuseSamples (channelsOf ("GSM 06.10"), check);

            if (! GsmDecoder::available())
                return refuseSamples ("GSM 06.10 (the system's libgsm is missing)", check);

            frames = blockAlign == GsmDecoder::blockBytes ? GsmDecoder::blockFrames : 0;
            coding = HeaderCheck::Coding::gsm610;
        }

        if (frames <= 0 || (countedFrames >= 0 && countedFrames != frames))
            return refuseHeader (HeaderCheck::Fault::blockUnlikeItsCoding, check);

        check.coding = coding;
        check.blockBytes = blockAlign;
        check.blockFrames = frames;
    }

    /** A WAV's "fmt " chunk at `at`, claiming `claimed` bytes, as the framework's reader
        reads it: the 16 bytes of a PCM format whatever the size word says (past a short
        chunk, the bytes that follow it), and an extensible format's sub-format when the
        chunk holds one. Notes its frame, refuses samples the reader does not decode and a
        format that cannot be what the file holds, names what the reader refuses without a
        word, and shows a sample size that is no whole number of bytes as the bytes it fills. */
    void checkWavFormat (juce::InputStream& in, juce::int64 at, juce::int64 claimed, HeaderCheck& check)
    {
        juce::uint8 format[16];
        readOrZeros (in, at + 8, format, 16);

        auto tag = (juce::uint32) (format[0] | (format[1] << 8));
        const auto channels = (juce::uint32) (format[2] | (format[3] << 8));
        const auto rate = (juce::int32) littleEndian32 (format + 4);
        const auto bytesPerSecond = (juce::int32) littleEndian32 (format + 8);
        const auto blockAlign = (juce::int64) (format[12] | (format[13] << 8));
        const auto bitsWord = (juce::uint32) (format[14] | (format[15] << 8));

        // The reader takes the sample size as a signed number: past 64 bits it takes the
        // frame from the byte rate, and the sample size from the frame.
        const auto fromByteRate = (juce::int16) bitsWord > 64 || (juce::int16) bitsWord < 0;
        const auto fromRateFrame = rate != 0 ? (juce::int64) (bytesPerSecond / rate) : 0;
        const auto bits = fromByteRate ? (channels != 0 && rate != 0 ? (juce::uint32) (8 * fromRateFrame) / channels : bitsWord)
                                       : bitsWord;

        // An extensible format says what its samples are in its sub-format.
        auto subFormatKnown = true;

        if (tag == 0xfffe && claimed >= 40)
        {
            juce::uint8 subFormat[16];
            readOrZeros (in, at + 8 + 24, subFormat, 16);
            const auto subTag = subFormatTag (subFormat);
            subFormatKnown = subTag >= 0;
            tag = subFormatKnown ? (juce::uint32) subTag : 0;
        }

        // Whole-byte samples the reader reads as they are; others as the bytes they fill,
        // when the size word lies inside the chunk to be shown so.
        const auto integer = tag == 1;
        const auto shownBits = integer && ! fromByteRate && claimed >= 15 && bits >= 1 && bits < 32 ? wholeByteBits (bits) : bits;
        const auto frameBytes = fromByteRate ? fromRateFrame : (juce::int64) channels * (juce::int64) shownBits / 8;
        const auto codec = subFormatKnown && tag != 1 && tag != 3 && tag != 0xfffe && ! isOggVorbisInWav (tag);

        // Shorter than the 16 bytes the reader reads, the chunk's samples are told by the
        // bytes after it: what they make of them cannot be what the file holds. (Short by
        // one, the byte after it is its pad byte, the top of a sample size under 256: read
        // as it is when the frame it makes is the block the chunk gives.) A compressed kind
        // is told by its tag, at the chunk's start.
        if (claimed < 16 && ! (claimed >= 2 && codec))
            if (! (claimed == 15 && (tag == 1 || tag == 3) && blockAlign > 0 && frameBytes == blockAlign))
                return refuseHeader (HeaderCheck::Fault::formatTooShort, check);

        noteFrame (channels, bits, frameBytes, check);

        if (check.damage != HeaderCheck::Damage::none || isOggVorbisInWav (tag))
            return; // an Ogg Vorbis stream says what it is in its own headers

        // An extensible chunk too short to hold its sub-format, which the reader reads as nothing.
        if (tag == 0xfffe)
            return refuseHeader (HeaderCheck::Fault::formatTooShort, check);

        if (channels == 0)
            return refuseHeader (HeaderCheck::Fault::noChannels, check);

        if (rate <= 0)
            return refuseRate ((double) rate, check);

        check.sampleRate = (double) rate;

        // G.711 bytes, one a sample, the program's own reader decodes; a format chunk too
        // short for a whole PCM format is no header to trust them by.
        if ((tag == 6 || tag == 7) && bitsWord == 8 && claimed >= 16)
        {
            check.coding = tag == 7 ? HeaderCheck::Coding::muLaw : HeaderCheck::Coding::aLaw;
            return;
        }

        if (tag == 0x11 || tag == 2 || tag == 0x20 || tag == 0x31)
            return checkCodedFormat (in, at, claimed, tag, (int) channels, (int) blockAlign, bitsWord, check);

        if (codec)
            return refuseSamples (wavCodecSamples (tag), check);

        if (! subFormatKnown)
            return refuseSamples ("compressed", check);

        if (bits == 0)
            return refuseHeader (HeaderCheck::Fault::noSampleSize, check);

        // 64-bit floats the program's own reader reads.
        if (tag == 3 && bits == 64 && ! fromByteRate && claimed >= 16)
        {
            check.coding = HeaderCheck::Coding::float64LittleEndian;
            return;
        }

        // The reader reads 32-bit floats, and any other size of them as if it were one.
        if (tag == 3 && bits != 32)
            return refuseSamples (floatingPointSamples (bits), check);

        // Beyond 32 bits, or in a size word the chunk does not hold, the reader gives silence.
        if (integer && ! isWholeBytes (shownBits))
            return refuseSamples (integerSamples (bits), check);

        if (frameBytes <= 0)
            return refuseHeader (HeaderCheck::Fault::noSampleSize, check);

        if (shownBits != bits)
            check.words.push_back ({ at + 8 + 12, { format[12], format[13], (juce::uint8) shownBits, 0 } });
    }

    /** The data chunk whose header is at `at` is shown as the audio up to `end`, and
        counted to it (past 4 GiB too, though the size word shown cannot say so). */
    void readToTheEnd (juce::int64 at, juce::int64 end, HeaderCheck& check)
    {
        check.audioStart = at + 8;
        check.audioBytes = end - (at + 8);
        const auto toTheEnd = juce::jmin (check.audioBytes, (juce::int64) 0xfffffffeLL);
        check.words.push_back (littleEndianWord (at + 4, (juce::uint32) toTheEnd));
    }

    /** An RF64's data chunk, whose header is at `at`, shown through its ds64 chunk (at
        ds64At) as `bytes` of audio, and the RIFF as the whole file. */
    void showRf64Sizes (juce::int64 ds64At, juce::int64 at, juce::int64 bytes, juce::int64 size, HeaderCheck& check)
    {
        check.audioStart = at + 8;
        check.audioBytes = bytes;
        const auto riffBytes = (juce::uint64) (size - 8), dataBytes = (juce::uint64) bytes;
        check.words.push_back (littleEndianWord (ds64At + 8, (juce::uint32) riffBytes));
        check.words.push_back (littleEndianWord (ds64At + 12, (juce::uint32) (riffBytes >> 32)));
        check.words.push_back (littleEndianWord (ds64At + 16, (juce::uint32) dataBytes));
        check.words.push_back (littleEndianWord (ds64At + 20, (juce::uint32) (dataBytes >> 32)));
    }

    /** A chunk the walk has passed: where its header is, and what it is. */
    struct WalkedChunk
    {
        juce::int64 at = -1;            ///< -1: none (the walk is at the RIFF's first chunk)
        std::array<juce::uint8, 4> id {};
        juce::int64 claimed = 0;
    };

    /** Shows the reader the run of empty chunks from `from` to `to` (zero bytes between two
        chunks walk as such: 8 bytes, a name of zeros and a size of 0) as part of the chunk
        before it, or, with none before it, as one chunk of padding: the reader ends its walk
        at an empty chunk of a name it does not know, before the format or the audio that
        lie beyond. The run starts at an even distance from the chunk before it, so that
        chunk grown by the run still ends on a pad boundary. A data chunk grown so is counted
        by its own size all the same; an RF64's data size is its ds64's, which no run grows. */
    void showEmptyChunksAsPadding (const WalkedChunk& before, juce::int64 from, juce::int64 to, bool rf64, HeaderCheck& check)
    {
        if (before.at < 0)
        {
            // A padding chunk of no bytes ends the walk too; an empty LIST does not.
            check.words.push_back (wordOf (from, to - from >= 16 ? "JUNK" : "LIST"));

            if (to - from >= 16)
                check.words.push_back (littleEndianWord (from + 4, (juce::uint32) (to - from - 8)));

            return;
        }

        const auto isData = isId (before.id.data(), "data");

        if (isData && rf64)
            return;

        // Metadata of no bytes was left under its name (see words); grown, it would be parsed.
        if (readBySize (before.id.data()) && before.claimed == 0)
            check.words.push_back (wordOf (before.at, "JUNK"));

        check.words.push_back (littleEndianWord (before.at + 4, (juce::uint32) (to - (before.at + 8))));

        if (isData)
            check.audioBytes = before.claimed;
    }

    //==========================================================================
    /** What a WAV's walk across zero bytes found: whether it walked across any that are no
        empty chunks, where it first did and what the reader was to be shown of the chunks
        before them, and where the last format chunk is. */
    struct ZeroBytesWalked
    {
        bool across = false;
        juce::int64 firstAt = -1;
        std::vector<HeaderWord> wordsBefore;
        juce::int64 formatAt = -1, formatClaimed = 0;
    };

    bool isPrintableId (const juce::uint8* id) noexcept
    {
        for (int i = 0; i < 4; ++i)
            if (id[i] < 0x20 || id[i] > 0x7e)
                return false;

        return true;
    }

    /** The first byte from `at` (before `end`) that is not zero; `end` when there is none. */
    juce::int64 pastZeros (juce::InputStream& in, juce::int64 at, juce::int64 end)
    {
        juce::uint8 piece[4096];

        while (at < end)
        {
            const auto wanted = (int) juce::jmin ((juce::int64) sizeof (piece), end - at);

            if (! readAt (in, at, piece, wanted))
                return end;

            for (int i = 0; i < wanted; ++i)
                if (piece[i] != 0)
                    return at + i;

            at += wanted;
        }

        return end;
    }

    /** The tag of a WAV's format chunk at `at`, an extensible one's sub-format's (-1 when
        it names none known). */
    int wavFormatTag (juce::InputStream& in, juce::int64 at, juce::int64 claimed)
    {
        juce::uint8 format[2];
        readOrZeros (in, at + 8, format, 2);
        const auto tag = format[0] | (format[1] << 8);

        if (tag != 0xfffe || claimed < 40)
            return tag;

        juce::uint8 subFormat[16];
        readOrZeros (in, at + 8 + 24, subFormat, 16);
        return subFormatTag (subFormat);
    }

    void walkRiffChunks (juce::InputStream& in, juce::int64 size, const juce::uint8* head, HeaderCheck& check,
                         ZeroBytesWalked& zeros);

    /** A RIFF or RF64 WAVE file (head holds its first 12 bytes): the chunk walk of JUCE's
        reader, against the file's length. Where it walked across zero bytes the reader
        cannot be shown as chunks, the samples are left to the program's own reader, which
        reads them from where the walk found them: the words for the framework's go. */
    void walkRiff (juce::InputStream& in, juce::int64 size, const juce::uint8* head, HeaderCheck& check)
    {
        ZeroBytesWalked zeros;
        walkRiffChunks (in, size, head, check, zeros);

        if (! zeros.across || check.damage != HeaderCheck::Damage::none)
            return;

        // With no audio or no format found, the framework's reader opens the file and finds
        // nothing to read. It is shown an empty chunk where the zeros begin, which ends its
        // walk there: zeros that end an odd distance from the chunk before them cannot be
        // shown it as padding (it reads on past a pad byte), and a walk that went on from a
        // byte past them could meet metadata the walk never checked, claiming gigabytes.
        if (check.audioStart < 0 || zeros.formatAt < 0)
        {
            check.words = std::move (zeros.wordsBefore);
            check.words.push_back (littleEndianWord (zeros.firstAt + 4, 0));
            inOffsetOrder (check.words);
            return;
        }

        check.words.clear();

        if (check.coding != HeaderCheck::Coding::framework)
            return;

        const auto tag = wavFormatTag (in, zeros.formatAt, zeros.formatClaimed);

        if (tag == 1 && check.bitsPerSample >= 1 && check.bitsPerSample <= 32)
            check.coding = HeaderCheck::Coding::integerLittleEndian;
        else if (tag == 3 && check.bitsPerSample == 32)
            check.coding = HeaderCheck::Coding::float32LittleEndian;
        else
            refuseHeader (HeaderCheck::Fault::noAudioChunk, check);
    }

    void walkRiffChunks (juce::InputStream& in, juce::int64 size, const juce::uint8* head, HeaderCheck& check,
                         ZeroBytesWalked& zeros)
    {
        const auto rf64 = isId (head, "RF64");
        const auto riffClaim = (juce::int64) littleEndian32 (head + 4) + 8;

        // A RIFF of no size cannot be true (its "WAVE" alone is inside it): a recorder that
        // died before it went back to write its sizes left them 0, and its chunks run to
        // the file's end. The reader, which would find none, is shown the file's size.
        const auto sizesNeverWritten = ! rf64 && riffClaim == 8;

        // One that ends before the data chunk starts cannot be true either (the writer counts
        // the audio in): the reader, which would find no audio, is shown the file's size too.
        const auto dataAt = rf64 || sizesNeverWritten || riffClaim >= size ? (juce::int64) -1 : dataChunkAt (in, size);
        const auto endsBeforeTheAudio = dataAt >= riffClaim;

        if ((sizesNeverWritten || endsBeforeTheAudio) && size > 8)
            check.words.push_back (littleEndianWord (4, (juce::uint32) juce::jmin (size - 8, (juce::int64) 0xffffffffLL)));

        // The reader walks chunks up to the RIFF size's end or the file's, whichever it meets first.
        const auto riffEnd = rf64 || sizesNeverWritten || endsBeforeTheAudio ? size : juce::jmin (size, riffClaim);

        // A RIFF size that ends with the file (or a pad byte before its end) was written
        // when the file was done, and tells where the audio ends when the data size does not.
        const auto riffIsTrue = ! rf64 && ! sizesNeverWritten && (riffClaim == size || riffClaim + 1 == size);
        juce::int64 rf64DataBytes = -1, ds64At = -1, ds64Chunk = -1;
        juce::uint64 rf64DataClaim = 0;
        juce::int64 at = 12;

        const auto damaged = [&check]
        {
            check.damage = HeaderCheck::Damage::chunkPastTheEnd;
            check.words.clear();
        };

        const auto inOrder = [&check] { inOffsetOrder (check.words); };

        // A walk that meets bytes no chunk is named in has left the chain of chunks (a size
        // word that lies): when it has found no audio, its reader finds none either.
        auto sawFormat = false, sawData = false, offTheChain = false;

        // The reader counts a data chunk before the format chunk as no frames: it is counted
        // by its bytes instead.
        juce::int64 dataBeforeTheFormat = -1;
        juce::int64 frameBytes = 0;
        WalkedChunk before;
        juce::int64 emptyRunFrom = -1;

        while (at + 8 <= riffEnd)
        {
            juce::uint8 chunk[8];

            if (! readAt (in, at, chunk, 8))
                return damaged();

            // No chunk's name starts with a zero byte: zero bytes that are no whole number of
            // empty chunks lie before the next one, as ffmpeg finds it, when a name in
            // printable characters follows them. (Past both the format and the audio the
            // reader has what it reads, and the walk goes on as it did.)
            if (chunk[0] == 0 && ! rf64 && ! (sawFormat && sawData)
                 && (littleEndian32 (chunk) != 0 || littleEndian32 (chunk + 4) != 0))
                if (const auto next = pastZeros (in, at, riffEnd); next + 8 <= riffEnd)
                    if (juce::uint8 id[4]; readAt (in, next, id, 4) && isPrintableId (id))
                    {
                        if (! zeros.across)
                        {
                            zeros.firstAt = at;
                            zeros.wordsBefore = check.words;
                        }

                        zeros.across = true;

                        if (emptyRunFrom < 0)
                            emptyRunFrom = at;

                        at = next;
                        continue;
                    }

            const auto claimed = (juce::int64) littleEndian32 (chunk + 4);
            auto bytes = claimed;

            for (int i = 0; i < 4; ++i)
                offTheChain = offTheChain || chunk[i] < 0x20 || chunk[i] > 0x7e;

            const auto isDs64 = rf64 && isId (chunk, "ds64");

            // Zero bytes between chunks, or an empty chunk the reader does not know, end its
            // walk; until it has both the format and the audio, the run is shown as padding.
            if (claimed == 0 && ! isDs64 && ! knownToTheReader (chunk))
            {
                if (emptyRunFrom < 0)
                    emptyRunFrom = at;

                at += 8;
                continue;
            }

            if (emptyRunFrom >= 0 && ! (sawFormat && sawData))
                showEmptyChunksAsPadding (before, emptyRunFrom, at, rf64, check);

            emptyRunFrom = -1;

            if (isDs64)
            {
                juce::uint8 sizes[16];

                if (claimed < 28 || ! readAt (in, at + 8, sizes, 16))
                    return damaged();

                rf64DataClaim = littleEndian64 (sizes + 8);
                rf64DataBytes = rf64DataClaim > (juce::uint64) size ? size : (juce::int64) rf64DataClaim;
                ds64Chunk = at;
                ds64At = littleEndian64 (sizes) == 0 ? at : -1;
            }

            if (isId (chunk, "fmt "))
            {
                sawFormat = true;
                zeros.formatAt = at;
                zeros.formatClaimed = claimed;
                checkWavFormat (in, at, claimed, check);

                if (check.damage != HeaderCheck::Damage::none)
                    return;

                frameBytes = (juce::int64) check.channels * wholeByteBits ((juce::uint32) check.bitsPerSample) / 8;
            }

            if (isId (chunk, "data"))
            {
                sawData = true;
                check.audioStart = at + 8;

                // Fewer bytes than a frame: no audio, unless what follows is no chain of chunks.
                const auto holdsNoFrame = claimed == 0 || (frameBytes > 0 && claimed < frameBytes);
                const auto afterTheClaim = at + 8 + claimed + (claimed & 1);

                if (rf64 && rf64DataBytes == 0 && ds64At > 0 && at + 8 < size)
                {
                    // ffmpeg on a pipe leaves the RF64 sizes 0, which its reader takes for a
                    // file of nothing: the audio runs to the end of the file.
                    showRf64Sizes (ds64At, at, size - (at + 8), size, check);
                    return inOrder();
                }

                if (rf64 && ds64Chunk > 0 && rf64DataBytes >= 0 && rf64DataBytes < juce::jmax ((juce::int64) 1, frameBytes)
                     && at + 8 < size && ! chunksRunTo (in, at + 8 + rf64DataBytes + (rf64DataBytes & 1), size))
                {
                    // A ds64 data size of less than a frame over audio: the audio runs to the
                    // end of the file.
                    showRf64Sizes (ds64Chunk, at, size - (at + 8), size, check);
                    return inOrder();
                }

                if (rf64 && rf64DataBytes > 0)
                {
                    bytes = rf64DataBytes;

                    // A ds64 size past what the file holds is no size the reader may be given
                    // (one near 2^63 overflows its sums): it is shown what the file holds, and
                    // the claim is left for the check on what the header says to judge.
                    if (rf64DataClaim > (juce::uint64) (size - (at + 8)))
                    {
                        bytes = size - (at + 8);
                        showRf64Sizes (ds64Chunk, at, bytes, size, check);
                        check.audioBytesClaimed = (juce::int64) juce::jmin (rf64DataClaim, (juce::uint64) std::numeric_limits<juce::int64>::max());
                    }
                }
                else if (! rf64 && ((isPipePlaceholder (claimed) && writtenToAPipe (at + 8 + claimed, riffClaim, size))
                                    || (sizesNeverWritten && claimed == 0)))
                {
                    // Written to a pipe, which cannot go back to fill in the sizes, or by a
                    // recorder that died before it could: every sample is there, and the
                    // audio runs to the end of the file (past 4 GiB too, though the size word
                    // shown cannot say so).
                    readToTheEnd (at, size, check);
                    return inOrder();
                }

                // A placeholder under a true RIFF size (a writer that went back for the RIFF's
                // size but not the data's) leaves the audio running to the RIFF's end. So does
                // a data size of less than a frame there, unless what follows in the RIFF walks
                // as chunks to its end: then the data chunk is empty indeed. (Nothing else in a
                // RIFF holds its bytes; the writer that made it counted them in.)
                if (! rf64 && riffIsTrue && at + 8 < riffEnd
                     && ((isPipePlaceholder (claimed) && at + 8 + claimed > size)
                         || (holdsNoFrame && ! chunksRunTo (in, afterTheClaim, riffEnd))))
                {
                    readToTheEnd (at, riffEnd, check);
                    return inOrder();
                }

                // A data size of less than a frame under a RIFF size that is not the file's (the
                // writer went back for neither, or wrote a placeholder for the RIFF alone) leaves
                // the audio running to the file's end, unless what follows walks as chunks to that end.
                if (! rf64 && ! riffIsTrue && holdsNoFrame && at + 8 < size && ! chunksRunTo (in, afterTheClaim, size))
                {
                    readToTheEnd (at, size, check);
                    return inOrder();
                }

                check.audioBytesCounted = bytes;

                if (! sawFormat)
                    dataBeforeTheFormat = bytes;

                // Audio that runs past the end is the header check's to judge; the reader
                // looks for nothing beyond it.
                if (at + 8 + bytes > size)
                    return inOrder();
            }

            const auto end = at + 8 + bytes;
            const auto padded = end + (bytes & 1);

            // A chunk the reader reads by its size (into memory, or walking its entries to
            // its end) must lie inside the file: past the end that walk never ends, and the
            // memory is sized from the claim. A last chunk that only lacks its pad byte is
            // read whole, except a LIST, whose walk looks for that byte. Any other chunk the
            // reader skips, and skipping past the end only ends its walk: a file cut off
            // inside one is judged by what it holds, as before.
            if (padded > size && readBySize (chunk) && ! (end == size && ! isId (chunk, "LIST")))
                return damaged();

            // The reader is shown the metadata it would parse as padding, which it skips. (An
            // empty chunk stays: the reader ends its walk at an empty chunk it does not know,
            // and parses nothing from an empty one it does.)
            if (readBySize (chunk) && claimed > 0)
                check.words.push_back (wordOf (at, "JUNK"));

            if (! isDs64)
            {
                before.at = at;
                std::memcpy (before.id.data(), chunk, 4);
                before.claimed = bytes;
            }

            at = padded;
        }

        if (sawFormat && ! sawData && offTheChain)
            return refuseHeader (HeaderCheck::Fault::noAudioChunk, check);

        if (sawFormat && dataBeforeTheFormat >= 0)
            check.audioBytes = dataBeforeTheFormat;

        inOrder();
    }

    /** What an AIFF's COMM chunk says of the sound chunk: its frames and the bytes a frame
        takes as its reader reads it. */
    struct AiffFormat
    {
        juce::int64 at = -1;            ///< the COMM chunk's header; -1 when there is none
        juce::uint32 frames = 0;
        juce::int64 frameBytes = 0;
    };

    /** The rate an AIFF gives in 80-bit extended precision, as a double: NaN or infinite
        where its exponent says so. */
    double aiffRate (const juce::uint8* p) noexcept
    {
        const auto exponent = ((p[0] & 0x7f) << 8) | p[1];
        juce::uint64 mantissa = 0;

        for (int i = 2; i < 10; ++i)
            mantissa = (mantissa << 8) | p[i];

        if (exponent == 0x7fff)
            return (mantissa << 1) == 0 ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();

        const auto value = std::ldexp ((double) mantissa, exponent - 16383 - 63);
        return (p[0] & 0x80) != 0 ? -value : value;
    }

    /** Whether the framework's AIFF reader takes the rate: it reads only a positive
        exponent of up to 30 bits (2 to some billions), in whole hertz. */
    bool aiffRateIsTaken (const juce::uint8* p) noexcept
    {
        if ((p[0] & 0x80) != 0 || p[0] != 0x40 || p[1] > 0x1c)
            return false;

        return (bigEndian32 (p + 2) >> (16414 - ((p[0] << 8) | p[1]))) > 0;
    }

    /** An AIFF's COMM chunk at `at`, claiming `claimed` bytes, as the framework's reader
        reads it: channels, frames, sample size and rate whatever the size word says, and
        an AIFC's compression type when the chunk holds one. Notes its frame, refuses
        samples the reader does not decode and a format that cannot be what the file holds,
        names what the reader refuses without a word, and shows a sample size that is no
        whole number of bytes as the bytes it fills. */
    void checkAiffFormat (juce::InputStream& in, juce::int64 at, juce::int64 claimed, HeaderCheck& check, AiffFormat& aiff)
    {
        juce::uint8 format[22];
        readOrZeros (in, at + 8, format, 22);

        const auto channels = (juce::uint32) ((format[0] << 8) | format[1]);
        const auto bits = (juce::uint32) ((format[6] << 8) | format[7]);
        const auto compression = claimed > 18 ? juce::String::fromUTF8 ((const char*) format + 18, 4) : juce::String ("NONE");
        const auto integer = compression == "NONE" || compression == "twos" || compression == "sowt";
        const auto floating = compression == "fl32" || compression == "FL32";
        const auto shownBits = integer && claimed >= 18 && bits >= 1 && bits < 32 ? wholeByteBits (bits) : bits;

        // Samples the program's own reader decodes take a size of their own, whatever the
        // sample size says (an AIFF-C's µ-law and A-law give the 16 bits they decode to).
        const auto coding = compression == "ulaw" || compression == "ULAW" ? HeaderCheck::Coding::muLaw
                          : compression == "alaw" || compression == "ALAW" ? HeaderCheck::Coding::aLaw
                          : compression == "fl64" || compression == "FL64" ? HeaderCheck::Coding::float64BigEndian
                                                                             : HeaderCheck::Coding::framework;
        const auto codedBytes = coding == HeaderCheck::Coding::float64BigEndian ? 8 : 1;

        // The reader's count: both taken as signed 16-bit numbers, their product in 32
        // unsigned bits (a sample size of 32768 bits or more makes it another number).
        const auto asTheReaderTakes = [] (juce::uint32 v) { return (juce::uint32) (juce::int32) (juce::int16) v; };
        const auto frameBytes = coding != HeaderCheck::Coding::framework
                                  ? (juce::int64) channels * codedBytes
                                  : (juce::int64) ((asTheReaderTakes (channels) * asTheReaderTakes (shownBits)) >> 3);
        noteFrame (channels, coding != HeaderCheck::Coding::framework ? (juce::uint32) codedBytes * 8 : bits,
                   juce::jmax (frameBytes, coding != HeaderCheck::Coding::framework ? frameBytes : (juce::int64) channels * shownBits / 8),
                   check);

        aiff.at = at;
        aiff.frames = bigEndian32 (format + 2);
        aiff.frameBytes = frameBytes;

        if (check.damage != HeaderCheck::Damage::none)
            return;

        // Shorter than the 18 bytes the reader reads, the chunk's rate (or more) is made of
        // the bytes after it.
        if (claimed < 18)
            return refuseHeader (HeaderCheck::Fault::formatTooShort, check);

        if (channels == 0)
            return refuseHeader (HeaderCheck::Fault::noChannels, check);

        if (! aiffRateIsTaken (format + 8))
            return refuseRate (aiffRate (format + 8), check);

        check.sampleRate = aiffRate (format + 8);
        check.audioBytesCounted = (juce::int64) aiff.frames * frameBytes;

        if (coding != HeaderCheck::Coding::framework)
        {
            check.coding = coding;
            return;
        }

        if (! integer && ! floating)
            return refuseSamples (compression.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ")
                                    ? "compressed (" + compression.trim() + ")" : juce::String ("compressed"), check);

        if (bits == 0)
            return refuseHeader (HeaderCheck::Fault::noSampleSize, check);

        // The reader reads 32-bit floats, and any other size of them as if it were one.
        if (floating && bits != 32)
            return refuseSamples (floatingPointSamples (bits), check);

        // Beyond 32 bits the reader gives silence.
        if (integer && ! isWholeBytes (shownBits))
            return refuseSamples (integerSamples (bits), check);

        if (shownBits != bits)
            check.words.push_back ({ at + 8 + 6, { (juce::uint8) (shownBits >> 8), (juce::uint8) shownBits, format[8], format[9] } });
    }

    HeaderWord bigEndianWord (juce::int64 offset, juce::uint32 value) noexcept
    {
        HeaderWord word;
        word.offset = offset;

        for (int i = 0; i < 4; ++i)
            word.bytes[(size_t) i] = (juce::uint8) ((value >> (24 - 8 * i)) & 0xff);

        return word;
    }

    /** An AIFF's sound chunk at `at`, claiming `claimed` bytes, against what its COMM chunk
        counts. The reader reads the frames the COMM chunk counts, up to the sound chunk's
        size over its frame (a size that also counts the chunk's offset and block words and
        the bytes its offset skips, so it may count past the chunk's audio), from where the
        offset says its audio starts, and reads silence for anything past the file's end.
        So the walk finds what the chunk truly holds and shows the reader that:
        - where the file's sizes were never written (ffmpeg's on a pipe leaves the FORM and
          sound chunk sizes 0), the sound runs to the end of the file;
        - a sound chunk whose size holds fewer frames than are counted, followed by bytes
          that are no chain of chunks, holds the audio it is followed by: it is shown the
          size of the frames counted;
        - a count of 0 (left so by a writer that could not go back to it) over a chunk that
          holds frames is shown as the frames it holds, and a count past the frames a whole
          chunk holds as the frames it holds;
        - an offset that puts the audio past the chunk's end cannot be what the file holds.
        A chunk cut off by the file's end is left to the check on what the header says. */
    void checkAiffSound (juce::InputStream& in, juce::int64 at, juce::int64 claimed, juce::int64 size, bool sizesNeverWritten,
                         const AiffFormat& aiff, HeaderCheck& check)
    {
        if (aiff.at < 0 || aiff.frameBytes <= 0 || check.damage != HeaderCheck::Damage::none)
            return;

        juce::uint8 offset[4];
        readOrZeros (in, at + 8, offset, 4);
        const auto audioStart = at + 16 + (juce::int64) bigEndian32 (offset);
        const auto chunkEnd = at + 8 + claimed;
        const auto toTheEnd = sizesNeverWritten && claimed == 0;
        const auto counted = (juce::int64) aiff.frames;
        check.audioStart = audioStart;

        const auto sizeHoldsTheCount = audioStart + counted * aiff.frameBytes <= chunkEnd;
        const auto audioFollows = chunkEnd < size && ! chunksRunTo (in, chunkEnd + (chunkEnd & 1), size, true);

        if (! toTheEnd && counted > 0 && ! sizeHoldsTheCount && audioFollows)
        {
            const auto shown = audioStart + counted * aiff.frameBytes - (at + 8);
            check.words.push_back (bigEndianWord (at + 4, (juce::uint32) juce::jmin (shown, (juce::int64) 0xffffffffLL)));
            return;
        }

        const auto audioEnd = toTheEnd ? size : juce::jmin (size, chunkEnd);

        if (audioStart > audioEnd)
            return refuseHeader (HeaderCheck::Fault::audioPastItsEnd, check);

        const auto frames = (audioEnd - audioStart) / aiff.frameBytes;

        if (toTheEnd)
            check.words.push_back (bigEndianWord (at + 4, (juce::uint32) juce::jmin (size - (at + 8), (juce::int64) 0xffffffffLL)));

        // The reader takes the count as a signed number.
        const auto wholeChunk = toTheEnd || chunkEnd <= size;

        if ((counted == 0 && frames > 0) || (wholeChunk && counted > frames && counted <= 0x7fffffff))
        {
            check.words.push_back (bigEndianWord (aiff.at + 10, (juce::uint32) juce::jmin (frames, (juce::int64) 0x7fffffff)));
            check.audioBytes = frames * aiff.frameBytes;
        }
    }

    /** An AIFF or AIFC file (head holds its first 12 bytes): the chunk walk of JUCE's reader. */
    void walkAiff (juce::InputStream& in, juce::int64 size, const juce::uint8* head, HeaderCheck& check)
    {
        // A FORM of no size cannot be true (its "AIFF" alone is inside it): ffmpeg on a pipe
        // leaves it so, and its chunks run to the file's end. The reader, which would find
        // none, is shown the file's size (as a signed number, which is how it takes it).
        const auto formClaim = bigEndian32 (head + 4);
        const auto sizesNeverWritten = formClaim == 0 && size > 12;

        if (sizesNeverWritten)
            check.words.push_back (bigEndianWord (4, (juce::uint32) juce::jmin (size - 8, (juce::int64) 0x7fffffff)));

        // The reader takes the FORM size as a signed number and walks while it is inside it.
        const auto formEnd = sizesNeverWritten ? size : (juce::int64) (juce::int32) formClaim + 8;
        AiffFormat aiff;
        auto sawSound = false;
        juce::int64 at = 12;

        while (at < formEnd && at + 8 <= size)
        {
            juce::uint8 chunk[8];

            if (! readAt (in, at, chunk, 8))
                break;

            // A chunk of markers or comments is parsed by the counts it gives, whatever its
            // size: shown as padding it is skipped by its size. (An unknown chunk ends the
            // reader's walk only once the format and the audio are found.)
            if (aiffMetadata (chunk))
                check.words.push_back (wordOf (at, "JUNK"));

            const auto claimed = (juce::int64) bigEndian32 (chunk + 4);

            if (isId (chunk, "COMM"))
            {
                checkAiffFormat (in, at, claimed, check, aiff);

                if (check.damage != HeaderCheck::Damage::none)
                    return;
            }

            if (isId (chunk, "SSND"))
            {
                sawSound = true;
                checkAiffSound (in, at, claimed, size, sizesNeverWritten, aiff, check);
            }

            const auto chunkEnd = at + 8 + claimed;
            at = chunkEnd + (chunkEnd & 1);
        }

        // Counted frames with no sound chunk are read from wherever the reader's position
        // was left: the file's first bytes, taken for audio.
        if (aiff.at >= 0 && aiff.frames > 0 && ! sawSound)
            return refuseHeader (HeaderCheck::Fault::noAudioChunk, check);

        inOffsetOrder (check.words);
    }
}

//==============================================================================
namespace
{
    struct FlacFrame
    {
        juce::int64 start = 0, length = 0;
        juce::int64 at = 0;             ///< where its header is in the file
    };

    juce::uint8 crc8 (const juce::uint8* data, size_t numBytes) noexcept
    {
        juce::uint8 crc = 0;

        for (size_t i = 0; i < numBytes; ++i)
        {
            crc ^= data[i];

            for (int bit = 0; bit < 8; ++bit)
                crc = (juce::uint8) ((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
        }

        return crc;
    }

    /** Whether what follows a FLAC frame's closing check can come after a frame: the
        file's end, the next frame's sync, zeros, or a tag. The coded audio of a frame cut
        short matches a check by chance about once in 65536 bytes, and what follows such a
        place is more of its coded audio. */
    bool mayFollowAFlacFrame (const juce::uint8* next, size_t count) noexcept
    {
        // A file may also end part way into what follows (the first byte of a sync).
        if (count == 0 || (next[0] == 0xff && (count == 1 || (next[1] & 0xfe) == 0xf8)))
            return true;

        auto startsWith = [&] (const char* text)
        {
            const auto length = juce::jmin (count, std::strlen (text));
            return std::memcmp (next, text, length) == 0;
        };

        if (startsWith ("TAG") || startsWith ("ID3") || startsWith ("APETAGEX"))
            return true;

        const auto zerosLookedAt = juce::jmin (count, (size_t) 64);
        return std::all_of (next, next + zerosLookedAt, [] (juce::uint8 b) { return b == 0; });
    }

    /** Whether the FLAC frame whose header is at `at` ends within the file: somewhere
        after its header its closing check (CRC-16 of every byte before it) holds, and
        what follows may follow a frame. A frame that gives way to zeros, or stops part
        way, has no such place. mostBytes: the largest frame. */
    bool flacFrameEndsWithin (juce::InputStream& in, juce::int64 at, juce::int64 mostBytes)
    {
        // Past the largest frame, a few bytes more show what follows its end.
        constexpr juce::int64 lookedPast = 64;
        const auto inFile = in.getTotalLength() - at;
        const auto available = juce::jmin (inFile, mostBytes + lookedPast);

        if (available < 8 || available > std::numeric_limits<int>::max())
            return false;

        std::vector<juce::uint8> bytes ((size_t) available);

        if (! readAt (in, at, bytes.data(), (int) bytes.size()))
            return false;

        juce::uint16 crc = 0;

        const auto frameBytes = (size_t) juce::jmin (available, mostBytes);

        for (size_t i = 0; i + 2 <= frameBytes; ++i)
        {
            if (i >= 6 && crc == (juce::uint16) ((bytes[i] << 8) | bytes[i + 1])
                && mayFollowAFlacFrame (bytes.data() + i + 2, bytes.size() - i - 2))
                return true;

            crc ^= (juce::uint16) (bytes[i] << 8);

            for (int bit = 0; bit < 8; ++bit)
                crc = (juce::uint16) ((crc & 0x8000) != 0 ? (crc << 1) ^ 0x8005 : crc << 1);
        }

        return false;
    }

    /** Where a FLAC's first frame starts: past "fLaC" and every metadata block; -1 where
        the blocks run past the file. */
    juce::int64 flacFirstFrameAt (juce::InputStream& in)
    {
        juce::int64 at = 4;

        for (;;)
        {
            juce::uint8 block[4];

            if (! readAt (in, at, block, 4))
                return -1;

            at += 4 + (juce::int64) ((block[1] << 16) | (block[2] << 8) | block[3]);

            if ((block[0] & 0x80) != 0)
                return at <= in.getTotalLength() ? at : -1;
        }
    }

    /** What a FLAC frame's header says of the frame. */
    struct FlacFrameHeader
    {
        bool variable = false;
        juce::uint64 number = 0;        ///< the frame's number, or its first sample's for a variable block size
        juce::int64 block = 0;          ///< its frames
        int channels = 0;
        int bits = 0;                   ///< 0: the stream header's; -1: a reserved code
        juce::int64 rate = 0;           ///< 0: the stream header's

        /** The number the frame after this one carries. */
        juce::uint64 nextNumber() const noexcept    { return variable ? number + (juce::uint64) block : number + 1; }

        /** True when this frame carries the number the one given says comes next: a false
            sync in the coded audio would also have to carry that number. */
        bool followsOn (const FlacFrameHeader& before) const noexcept
        {
            return variable == before.variable && number == before.nextNumber();
        }
    };

    /** The frame header that starts at p (at most available bytes); false when these bytes
        are no whole frame header whose check byte holds. */
    bool parseFlacFrameHeader (const juce::uint8* p, size_t available, FlacFrameHeader& out)
    {
        if (available < 6 || p[0] != 0xff || (p[1] & 0xfe) != 0xf8)
            return false;

        const auto variable = (p[1] & 1) != 0;
        const auto blockCode = p[2] >> 4, rateCode = p[2] & 15;
        const auto channelCode = p[3] >> 4, bitsCode = (p[3] >> 1) & 7;

        if (blockCode == 0 || rateCode == 15 || channelCode > 10 || (p[3] & 1) != 0)
            return false;

        // The frame (or, for a variable block size, sample) number in UTF-8's coding.
        size_t n = 4;
        juce::uint64 number = p[n];
        int following = 0;

        if (number < 0x80)                  following = 0;
        else if ((number & 0xe0) == 0xc0)   { following = 1; number &= 0x1f; }
        else if ((number & 0xf0) == 0xe0)   { following = 2; number &= 0x0f; }
        else if ((number & 0xf8) == 0xf0)   { following = 3; number &= 0x07; }
        else if ((number & 0xfc) == 0xf8)   { following = 4; number &= 0x03; }
        else if ((number & 0xfe) == 0xfc)   { following = 5; number &= 0x01; }
        else if (number == 0xfe && variable) { following = 6; number = 0; }
        else return false;

        ++n;

        for (int i = 0; i < following; ++i, ++n)
        {
            if (n >= available || (p[n] & 0xc0) != 0x80)
                return false;

            number = (number << 6) | (p[n] & 0x3f);
        }

        juce::int64 block = 0;

        if (blockCode == 1)        block = 192;
        else if (blockCode <= 5)   block = (juce::int64) 576 << (blockCode - 2);
        else if (blockCode == 6)   { if (n + 1 > available) return false; block = p[n] + 1; n += 1; }
        else if (blockCode == 7)   { if (n + 2 > available) return false; block = ((p[n] << 8) | p[n + 1]) + 1; n += 2; }
        else                       block = (juce::int64) 256 << (blockCode - 8);

        static constexpr juce::int64 rates[] = { 0, 88200, 176400, 192000, 8000, 16000, 22050, 24000, 32000, 44100, 48000, 96000 };
        juce::int64 rate = 0;

        if (rateCode <= 11)        rate = rates[rateCode];
        else if (rateCode == 12)   { if (n + 1 > available) return false; rate = (juce::int64) p[n] * 1000; n += 1; }
        else                       { if (n + 2 > available) return false; rate = ((p[n] << 8) | p[n + 1]) * (rateCode == 14 ? 10 : 1); n += 2; }

        if (n >= available || crc8 (p, n) != p[n])
            return false;

        static constexpr int bits[] = { 0, 8, 12, -1, 16, 20, 24, 32 };
        out.variable = variable;
        out.number = number;
        out.block = block;
        out.channels = channelCode < 8 ? channelCode + 1 : 2;
        out.bits = bits[bitsCode];
        out.rate = rate;
        return true;
    }

    /** The frame whose header starts at p (at most available bytes), given the stream's
        fixed block size; false when these bytes are no whole frame header. */
    bool readFlacFrameHeader (const juce::uint8* p, size_t available, juce::int64 fixedBlock, FlacFrame& out)
    {
        FlacFrameHeader header;

        if (! parseFlacFrameHeader (p, available, header))
            return false;

        if (! header.variable && fixedBlock <= 0)
            return false;

        out.start = header.variable ? (juce::int64) header.number : (juce::int64) header.number * fixedBlock;
        out.length = header.block;
        return true;
    }

    //==========================================================================
    /** What a FLAC's STREAMINFO says every frame holds. */
    struct FlacStreamFormat
    {
        int channels = 0, bits = 0;
        juce::int64 rate = 0;
        juce::int64 fixedBlock = 0;     ///< the block size of a stream of fixed blocks; 0 when its blocks vary

        /** The first sample of a frame, as the decoder numbers it; -1 when it cannot tell. */
        juce::int64 firstSampleOf (const FlacFrameHeader& frame) const noexcept
        {
            if (frame.variable)
                return (juce::int64) frame.number;

            return fixedBlock > 0 ? (juce::int64) frame.number * fixedBlock : -1;
        }

        bool matches (const FlacFrameHeader& frame) const noexcept
        {
            return frame.channels == channels && (frame.bits <= 0 || frame.bits == bits) && (frame.rate <= 0 || frame.rate == rate);
        }
    };

    /** Walks every frame header from the first frame at or after `at` to the end of the
        file, and is false when one of them is unlike the stream header. A frame header is
        found by its sync code, which the coded audio also holds by chance: a header is
        believed only when its check byte holds and it carries the number that follows on
        from the last frame believed, or from one of the few headers just before it (a run
        of frames numbered afresh, as from another file, is believed from its second frame);
        past the first frame, one believed header unlike the stream is a change of it only
        when the one that follows on from it is unlike it too (the program's FLAC reader
        fails the read of a lone frame unlike the stream).
        The first frame is the first header within a megabyte of `at`, where the decoder
        starts. Read in large pieces and searched with memchr: it costs about as much as
        reading the file. samplesHeld is set to where the last believed frame ends (-1 when
        no frame was found, or the frames' numbers give no sample). */
    bool everyFlacFrameIsLike (juce::InputStream& in, juce::int64 at, juce::int64 size, const FlacStreamFormat& format,
                               juce::int64& samplesHeld)
    {
        constexpr size_t pieceBytes = 1 << 20;
        constexpr size_t longestHeader = 16;        // sync, codes, a 7-byte number, 2 + 2 bytes, check byte
        constexpr juce::int64 farthestFirst = 1 << 20;
        constexpr size_t recentCount = 8;

        std::vector<juce::uint8> piece (pieceBytes);
        std::array<FlacFrameHeader, recentCount> recent;
        size_t recentFill = 0, recentNext = 0;
        FlacFrameHeader last, unlike;
        bool haveFirst = false, haveUnlike = false, countable = true;
        const auto from = at;
        samplesHeld = -1;

        while (at < size)
        {
            const auto wanted = (size_t) juce::jmin ((juce::int64) pieceBytes, size - at);

            if (! in.setPosition (at) || in.read (piece.data(), (int) wanted) != (int) wanted)
                return true; // what cannot be read the decoder cannot read either (nor count)

            const auto atTheEnd = at + (juce::int64) wanted >= size;

            // A header that starts near the piece's end is looked at again at the next one's start.
            const auto searched = atTheEnd ? wanted : wanted - longestHeader;
            const auto* const data = piece.data();
            size_t i = 0;

            while (i + 1 < searched)
            {
                const auto* found = static_cast<const juce::uint8*> (std::memchr (data + i, 0xff, searched - 1 - i));

                if (found == nullptr)
                    break;

                i = (size_t) (found - data);
                FlacFrameHeader frame;

                if ((data[i + 1] & 0xfe) != 0xf8 || ! parseFlacFrameHeader (data + i, wanted - i, frame))
                {
                    ++i;
                    continue;
                }

                bool believed = ! haveFirst || frame.followsOn (last);

                for (size_t r = 0; r < recentFill && ! believed; ++r)
                    believed = frame.followsOn (recent[r]);

                if (believed)
                {
                    // The first frame is where the metadata ends. A later header unlike the
                    // stream may still be a false sync whose check byte and number hold by
                    // chance (noise coded at length meets one in about a hundred files): it
                    // is taken for the stream changing only when the header that follows on
                    // from it is unlike the stream too.
                    if (! format.matches (frame))
                    {
                        if (! haveFirst || (haveUnlike && frame.followsOn (unlike)))
                            return false;

                        unlike = frame;
                        haveUnlike = true;
                    }

                    haveFirst = true;
                    last = frame;

                    const auto first = format.firstSampleOf (frame);
                    countable = countable && first >= 0;
                    samplesHeld = countable ? juce::jmax (samplesHeld, first + frame.block) : -1;
                }

                recent[recentNext] = frame;
                recentNext = (recentNext + 1) % recentCount;
                recentFill = juce::jmin (recentCount, recentFill + 1);
                ++i;
            }

            at += (juce::int64) searched;

            if (atTheEnd || (! haveFirst && at - from >= farthestFirst))
                break;
        }

        return true;
    }

    /** A FLAC file ("fLaC", perhaps after an ID3v2 tag): damaged when one of its frames has
        other channels, another sample size or another rate than STREAMINFO says. The
        decoder sizes its work from the stream header and decodes each frame by its own:
        more channels in the header than in a frame crashes it, another sample size
        scales every sample wrongly, another rate plays it at the wrong speed. Any other
        file is left alone. The stream header and metadata are read through `in`, the
        frames straight from `source` in large pieces. */
    void checkFlacFrames (juce::InputStream& in, juce::InputStream& source, juce::int64 size, HeaderCheck& check)
    {
        juce::int64 start = 0;
        juce::uint8 tag[10];

        // An ID3v2 tag, which the decoder skips: ten bytes, a size in 7-bit bytes, a footer of ten.
        if (readAt (in, 0, tag, 10) && std::memcmp (tag, "ID3", 3) == 0)
            start = 10 + (((juce::int64) (tag[6] & 0x7f) << 21) | ((tag[7] & 0x7f) << 14) | ((tag[8] & 0x7f) << 7) | (tag[9] & 0x7f))
                  + ((tag[5] & 0x10) != 0 ? 10 : 0);

        juce::uint8 head[26];

        // "fLaC", then STREAMINFO (always the first block, of at least 34 bytes).
        if (! readAt (in, start, head, 26) || std::memcmp (head, "fLaC", 4) != 0 || (head[4] & 0x7f) != 0
             || bigEndian24 (head + 5) < 34)
            return;

        const auto* info = head + 8;
        FlacStreamFormat format;
        format.rate = ((juce::int64) info[10] << 12) | ((juce::int64) info[11] << 4) | (info[12] >> 4);
        format.channels = ((info[12] >> 1) & 7) + 1;
        format.bits = (((info[12] & 1) << 4) | (info[13] >> 4)) + 1;

        // The decoder numbers a fixed block's frames by the size STREAMINFO gives as both
        // the smallest and the largest block.
        const auto minBlock = (info[0] << 8) | info[1], maxBlock = (info[2] << 8) | info[3];
        format.fixedBlock = minBlock == maxBlock ? maxBlock : 0;
        const auto claimed = ((juce::int64) (info[13] & 0x0f) << 32) | (juce::int64) bigEndian32 (info + 14);

        // The metadata blocks, each a 4-byte header and its length, up to the one marked last.
        auto at = start + 4;

        for (int blocks = 0;; ++blocks)
        {
            juce::uint8 block[4];

            if (blocks > 100000 || ! readAt (in, at, block, 4))
                return; // the decoder finds no audio either

            at += 4 + bigEndian24 (block + 1);

            if ((block[0] & 0x80) != 0)
                break;
        }

        juce::int64 held = -1;

        if (! everyFlacFrameIsLike (source, at, size, format, held))
        {
            check.damage = HeaderCheck::Damage::framesUnlikeTheHeader;
            return;
        }

        // Frames past the samples STREAMINFO counts (a count of 0 is none: a writer on a pipe
        // cannot go back to fill it in) are audio all the same: the reader is shown the
        // count the frames hold, so it reads and seeks to the last of them without counting
        // them itself. A count past the frames stays for the cut-short check to judge.
        if (held > claimed && held < ((juce::int64) 1 << 36))
        {
            const auto streamInfo = start + 8;
            HeaderWord rateAndCount, count;
            rateAndCount.offset = streamInfo + 10;
            rateAndCount.bytes = { info[10], info[11], info[12], (juce::uint8) ((info[13] & 0xf0) | (held >> 32)) };
            count.offset = streamInfo + 14;

            for (int i = 0; i < 4; ++i)
                count.bytes[(size_t) i] = (juce::uint8) ((held >> (24 - 8 * i)) & 0xff);

            check.words = { rateAndCount, count };
        }
    }
}

//==============================================================================
HeaderCheck checkHeader (const juce::File& file)
{
    if (! isRegularFile (file))
        return {}; // nothing reads it as audio either

    juce::FileInputStream source (file);

    if (! source.openedOk())
        return {}; // nothing will read it either

    return checkHeader (source);
}

HeaderCheck checkHeader (juce::InputStream& source)
{
    HeaderCheck check;

    // The walk reads a few bytes at many places: through a buffer, that costs a system call
    // for every 8 KB walked, however many chunks a file holds.
    juce::BufferedInputStream in (source, 8192);
    const auto size = source.getTotalLength();
    juce::uint8 head[12];

    if (! readAt (in, 0, head, 12))
        return check;

    if ((isId (head, "RIFF") || isId (head, "RF64")) && isId (head + 8, "WAVE"))
    {
        check.kind = HeaderCheck::Kind::wav;
        walkRiff (in, size, head, check);
    }
    else if (isId (head, "FORM") && (isId (head + 8, "AIFF") || isId (head + 8, "AIFC")))
    {
        check.kind = HeaderCheck::Kind::aiff;
        walkAiff (in, size, head, check);
    }
    else
        checkFlacFrames (in, source, size, check);

    return check;
}

bool riffChunksFitTheFile (const juce::File& file)
{
    return checkHeader (file).damage != HeaderCheck::Damage::chunkPastTheEnd;
}

juce::int64 flacFramesThatDecode (const juce::File& file, bool lastFrameWhole)
{
    if (! isRegularFile (file))
        return -1;

    juce::FileInputStream in (file);
    juce::uint8 head[26];

    // "fLaC", then STREAMINFO (always the first block): its block sizes follow its 4-byte header.
    if (! in.openedOk() || ! readAt (in, 0, head, 26) || std::memcmp (head, "fLaC", 4) != 0 || (head[4] & 0x7f) != 0)
        return -1;

    const auto minBlock = (juce::int64) ((head[8] << 8) | head[9]);
    const auto maxBlock = (juce::int64) ((head[10] << 8) | head[11]);
    const auto fixedBlock = minBlock == maxBlock ? maxBlock : -1;

    // The last frames are looked for from the end back, a megabyte at a time, as far as
    // they lie: after the frames of a file cut short there may be zeros or other bytes of
    // any length (a disk that filled, a copy that stopped). Each byte is searched once.
    constexpr juce::int64 pieceBytes = 1 << 20;
    constexpr juce::int64 longestHeader = 16;
    const auto size = in.getTotalLength();
    std::vector<juce::uint8> piece;

    // A header is believed when one before it ends where it starts: a false sync in the
    // coded audio would also have to carry the right number and check byte. Where the
    // headers found later in the file start, and the farthest each of those ends, are
    // kept for the ones found before them.
    std::map<juce::int64, FlacFrame> farthestOfStartsAfter;
    FlacFrame lastFrame;
    juce::int64 last = -1;
    bool anyHeader = false;

    for (auto to = size; to > 26 && last < 0;)
    {
        const auto from = juce::jmax ((juce::int64) 26, to - pieceBytes);

        // A header that starts near the piece's end runs on into the bytes after it.
        const auto readTo = juce::jmin (size, to + longestHeader);
        piece.resize ((size_t) (readTo - from));

        if (! readAt (in, from, piece.data(), (int) piece.size()))
            return -1;

        std::vector<FlacFrame> found;
        const auto searched = (size_t) (to - from);

        for (size_t i = 0; i + 1 < searched;)
        {
            const auto* hit = static_cast<const juce::uint8*> (std::memchr (piece.data() + i, 0xff, searched - 1 - i));

            if (hit == nullptr)
                break;

            i = (size_t) (hit - piece.data());
            FlacFrame frame;

            if (readFlacFrameHeader (piece.data() + i, piece.size() - i, fixedBlock, frame))
            {
                frame.at = from + (juce::int64) i;
                found.push_back (frame);
            }

            ++i;
        }

        // Back from the piece's last header: each is believed when a header after it
        // (in this piece or a later one) starts where it ends.
        for (auto f = found.rbegin(); f != found.rend(); ++f)
        {
            const auto end = f->start + f->length;

            if (const auto next = farthestOfStartsAfter.find (end);
                next != farthestOfStartsAfter.end() && next->second.start + next->second.length > last)
            {
                lastFrame = next->second;
                last = lastFrame.start + lastFrame.length;
            }

            auto& farthest = farthestOfStartsAfter[f->start];

            if (farthest.length == 0 || end > farthest.start + farthest.length)
                farthest = *f;
        }

        anyHeader = anyHeader || ! found.empty();
        to = from;
    }

    // No frame follows on from another: the first frame alone, right after the metadata,
    // is believed (a file of one frame, or one cut short in its first).
    if (last < 0)
    {
        const auto first = farthestOfStartsAfter.find (0);

        if (first == farthestOfStartsAfter.end() || first->second.at != flacFirstFrameAt (in))
            return anyHeader ? -1 : 0; // no frame header anywhere after the metadata: no audio at all

        lastFrame = first->second;
        last = lastFrame.start + lastFrame.length;
    }

    // The largest frame STREAMINFO gives (24 bits from byte 15; 0 when not known), else
    // that of 8 channels of 32-bit samples in a block of 65535 held as they are.
    const auto maxFrame = (juce::int64) ((head[15] << 16) | (head[16] << 8) | head[17]);
    const auto mostFrameBytes = (maxFrame > 0 ? maxFrame : (juce::int64) 8 * 4 * 65535) + 16;

    if (lastFrameWhole && ! flacFrameEndsWithin (in, lastFrame.at, mostFrameBytes))
        return lastFrame.start;

    return last;
}

} // namespace lk
