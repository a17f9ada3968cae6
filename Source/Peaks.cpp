/*
 * Builds a waveform pyramid from audio, answers column queries from it, and saves it beside the
 * take. append gathers samples into one open bin per channel; a full bin goes to pushBin, which
 * folds groups of four upwards. read picks a level to suit the column width. forTake tries
 * readCache first and otherwise builds the pyramid and writes the cache. Changes to the levels,
 * the open bins and their fill count are made with the lock held for writing, and pushBin relies
 * on append holding it.
 */
#include "Peaks.h"
#include "ChannelFold.h"

#include "FileWriting.h"
#include "WholeFile.h"

#include <sys/stat.h>

#include <cmath>
#include <cstring>

#if ! JUCE_LITTLE_ENDIAN
 #error "the peak cache is read straight into memory on little-endian machines only"
#endif

namespace lk
{

using juce::int64;

// readCache copies file bytes straight into vectors of Bin, so padding or another field would
// shift the values. A change to Bin needs binBytes and cacheVersion changed with it.
static_assert (sizeof (Bin) == 12, "bins are three packed floats");

namespace
{
    // 4 bytes of tag, three 4-byte ints and three 8-byte ints: 4 + 12 + 24.
    constexpr int headerSize = 40;
    constexpr int binBytes = 12;
    constexpr int cacheVersion = 1;
    constexpr int blockFrames = 65536;

    void writeInt32 (juce::OutputStream& out, bool& ok, int v)      { ok = ok && out.writeInt (v); }
    void writeInt64 (juce::OutputStream& out, bool& ok, int64 v)    { ok = ok && out.writeInt64 (v); }

    int64 readInt64 (const char* p) noexcept
    {
        return (int64) juce::ByteOrder::littleEndianInt64 (p);
    }

    int readInt32 (const char* p) noexcept
    {
        return (int) juce::ByteOrder::littleEndianInt (p);
    }
}

//==============================================================================
void Peaks::reset (int numChannels)
{
    const juce::ScopedWriteLock sl (lock);
    channels = juce::jlimit (1, 2, numChannels);

    // Both channels get their level slots even when one is stored. append, read and writeCache
    // take a missing set of slots to mean that nothing has been prepared yet.
    for (auto& slot : levels)
    {
        slot.clear();
        slot.resize ((size_t) numLevels);
    }

    openBin[0] = openBin[1] = {};
    openFill = 0;
    total = 0;
}

// Call with the write lock held. The 16th bottom bin makes the count 16, so level 1 gets its 4th
// bin, which in turn gives level 2 its 1st; 1 is no multiple of four and the loop stops. Bins of
// an unfinished group are not yet seen on the level above.
void Peaks::pushBin (int c, const Bin& bin)
{
    auto& slot = levels[c];
    slot[0].push_back (bin);

    // Fold four bins into one, level by level, while the level just pushed to
    // completes a group of four.
    for (int k = 0; k < numLevels - 1 && (slot[(size_t) k].size() & 3) == 0; ++k)
    {
        const auto* b = slot[(size_t) k].data() + slot[(size_t) k].size() - 4;
        Bin up;
        up.min = std::min (std::min (b[0].min, b[1].min), std::min (b[2].min, b[3].min));
        up.max = std::max (std::max (b[0].max, b[1].max), std::max (b[2].max, b[3].max));
        // The four cover equal numbers of samples, so their plain average is the mean square of
        // the whole.
        up.meanSquare = (b[0].meanSquare + b[1].meanSquare + b[2].meanSquare + b[3].meanSquare) * 0.25f;
        slot[(size_t) k + 1].push_back (up);
    }
}

void Peaks::append (const float* const* data, int numChannels, int n)
{
    if (n <= 0 || numChannels <= 0 || data == nullptr)
        return;

    const juce::ScopedWriteLock sl (lock);
    const int stored = channels.load();

    if (stored == 0 || levels[0].size() != (size_t) numLevels)
        return;

    int done = 0;

    while (done < n)
    {
        // Stops at the bin's edge: with openFill at 200, 100 new samples split into 56 that fill
        // the bin and 44 that open the next.
        const auto piece = std::min (binSize - openFill, n - done);

        for (int c = 0; c < stored; ++c)
        {
            const auto* x = data[std::min (c, numChannels - 1)] + done;
            auto& bin = openBin[c];

            if (openFill == 0)
            {
                // Seeded from a sample, not from 0, or a bin lying wholly between 0.2 and 0.5
                // would claim a minimum of 0.
                bin.min = bin.max = x[0];
                bin.meanSquare = 0.0f;
            }

            // Min and max do not depend on order; the sum of squares runs strictly in
            // sample order, so the pieces append is called with never change a bin.
            auto range = juce::FloatVectorOperations::findMinAndMax (x, piece);
            bin.min = std::min (bin.min, range.getStart());
            bin.max = std::max (bin.max, range.getEnd());

            auto sum = bin.meanSquare;

            for (int i = 0; i < piece; ++i)
                sum += x[i] * x[i];

            bin.meanSquare = sum;
        }

        openFill += piece;
        done += piece;

        if (openFill == binSize)
        {
            for (int c = 0; c < stored; ++c)
            {
                // Until now meanSquare held the sum of squares; the division is done on a copy as
                // the bin closes.
                auto bin = openBin[c];
                bin.meanSquare = bin.meanSquare * (1.0f / (float) binSize);
                pushBin (c, bin);
            }

            openFill = 0;
        }
    }

    total += n;
}

void Peaks::buildFrom (juce::AudioFormatReader& reader)
{
    const auto numChannels = juce::jlimit (1, 2, (int) reader.numChannels);
    reset (numChannels);

    const auto length = reader.lengthInSamples;

    if (length <= 0)
        return;

    juce::AudioBuffer<float> buffer (numChannels, (int) std::min ((int64) blockFrames, length));

    // The lock is taken inside append, block by block, and not during the file reads, so another
    // thread can draw what is there so far.
    for (int64 pos = 0; pos < length; pos += blockFrames)
    {
        const auto n = (int) std::min ((int64) blockFrames, length - pos);
        // A block that did not read plays as silence, and is drawn as it plays: what a
        // failed read leaves in the buffer is an earlier block's samples.
        if (! reader.read (buffer.getArrayOfWritePointers(), numChannels, pos, n))
            buffer.clear (0, n);

        if ((int) reader.numChannels < numChannels)
            buffer.copyFrom (1, 0, buffer, 0, 0, n);

        append (buffer.getArrayOfReadPointers(), numChannels, n);
    }
}

void Peaks::read (int channel, int64 start, int64 len, Bin* out, int count) const
{
    if (count <= 0 || out == nullptr)
        return;

    // Cleared first, so that the early returns and the skipped columns below leave zeros.
    std::fill (out, out + count, Bin());

    if (len <= 0)
        return;

    const juce::ScopedReadLock sl (lock);
    const int stored = channels.load();

    if (stored == 0)
        return;

    const auto c = juce::jlimit (0, stored - 1, channel);
    const auto& slot = levels[c];

    if (slot.size() != (size_t) numLevels)
        return;

    const auto h = (double) len / (double) count;
    int level = 0;

    // Takes the coarsest filled level whose bin is no wider than a column. 1,000,000 samples over
    // 500 columns are 2000 each: level 2's 4096 is too wide, level 1's 1024 fits. Columns under
    // 1024 samples use level 0.
    for (int k = numLevels - 1; k >= 1; --k)
    {
        if ((double) ((int64) binSize << (2 * k)) <= h && ! slot[(size_t) k].empty())
        {
            level = k;
            break;
        }
    }

    const auto m = (int64) binSize << (2 * level);
    const auto& bins = slot[(size_t) level];
    const auto B = (int64) bins.size();

    for (int i = 0; i < count; ++i)
    {
        // o and e are the first and last bin the column touches. In that example column 1 covers
        // samples 2000 to 3999, so bins 1 to 3; a bin on a border counts for both columns.
        auto o = (start + (int64) ((double) i * (double) len / (double) count)) / m;

        if (o >= B)
            continue;

        auto e = ((int64) ((double) (i + 1) * (double) len / (double) count) + start - 1) / m;
        // A column narrower than one sample can end before it begins: from 1024, with 100 samples
        // over 400 columns, column 0 has o = 4 and e = 3.
        e = std::max (e, o);

        if (e < 0)
            continue;

        e = std::min (e, B - 1);
        o = std::max (o, (int64) 0);

        if (e < o)
            continue;

        Bin result = bins[(size_t) o];
        float sum = 0.0f;

        for (auto j = o; j <= e; ++j)
        {
            const auto& b = bins[(size_t) j];
            result.min = std::min (result.min, b.min);
            result.max = std::max (result.max, b.max);
            sum += b.meanSquare;
        }

        result.meanSquare = sum / (float) (e - o + 1);
        out[i] = result;
    }
}

//==============================================================================
std::unique_ptr<Peaks> Peaks::forTake (const juce::File& take, juce::AudioFormatReader& reader)
{
    auto peaks = std::make_unique<Peaks>();

    // A file of more channels than it is read with is read folded, and a cache written
    // before folding was done holds only its first two: its waveform is drawn afresh.
    const auto folded = channelsInFile (reader) > (int) reader.numChannels;

    // A readCache that fails halfway leaves a part-filled pyramid; buildFrom resets it before use.
    if (folded || ! peaks->readCache (take))
    {
        peaks->buildFrom (reader);
        peaks->writeCache (take);
    }

    return peaks;
}

std::unique_ptr<Peaks> Peaks::forTake (const juce::File& take, juce::AudioFormatReader* reader,
                                       juce::String& error)
{
    if (reader == nullptr)
    {
        error = "The file " + take.getFileName() + " could not be opened as audio.";
        return {};
    }

    return forTake (take, *reader);
}

juce::File Peaks::cacheFileFor (const juce::File& take)
{
    // Takes that differ only in extension share a cache name; the stamp in the header then tells
    // whose it is.
    return take.getSiblingFile (take.getFileNameWithoutExtension() + ".lkpeaks");
}

void Peaks::takeStamp (const juce::File& take, int64& size, int64& modifiedMs)
{
    size = 0;
    modifiedMs = 0;

    // JUCE gives whole seconds here; the cache wants milliseconds.
    struct stat info;

    if (::stat (take.getFullPathName().toRawUTF8(), &info) != 0)
        return;

    size = (int64) info.st_size;
    modifiedMs = (int64) info.st_mtim.tv_sec * 1000 + (int64) info.st_mtim.tv_nsec / 1000000;
}

void Peaks::writeCache (const juce::File& take) const
{
    if (! take.existsAsFile())
        return;

    const juce::ScopedReadLock sl (lock);
    const int stored = channels.load();

    if (stored == 0 || levels[0].size() != (size_t) numLevels)
        return;

    const auto cache = cacheFileFor (take);

    // Written under a temporary name and renamed over the old cache only when every
    // byte is on the disk; a failed write leaves nothing new behind.
    FileWrite out (cache, writingFileFor (cache), 32768);

    if (! out.openedOk())
        return;

    int64 takeSize = 0, takeModified = 0;
    // The stamp is of the file as it is now, so the take must be finished: a later change to it
    // makes readCache refuse this cache.
    takeStamp (take, takeSize, takeModified);

    bool ok = out.write ("LKPK", 4);
    writeInt32 (out, ok, cacheVersion);
    writeInt32 (out, ok, stored);
    writeInt32 (out, ok, numLevels);
    writeInt64 (out, ok, total.load());
    writeInt64 (out, ok, takeSize);
    writeInt64 (out, ok, takeModified);

    // Order on disk: channel by channel, level by level, a count and then that many bins.
    // readCache walks it the same way. The open bin is not saved.
    for (int c = 0; c < stored && ok; ++c)
    {
        for (auto& level : levels[c])
        {
            writeInt64 (out, ok, (int64) level.size());

            for (auto& b : level)
            {
                ok = ok && out.writeFloat (b.min) && out.writeFloat (b.max) && out.writeFloat (b.meanSquare);

                if (! ok)
                    break;
            }

            if (! ok)
                break;
        }
    }

    if (ok && out.finish())
        out.putInPlace();
}

bool Peaks::readCache (const juce::File& take)
{
    const auto cache = cacheFileFor (take);

    if (! cache.existsAsFile() || ! take.existsAsFile())
        return false;

    // Only a regular file is opened: a FIFO under the cache's name would wait for a writer.
    const auto stream = openRegularFile (cache);

    if (stream == nullptr)
        return false;

    auto& in = *stream;
    char header[headerSize];

    if (in.read (header, headerSize) != headerSize)
        return false;

    int64 takeSize = 0, takeModified = 0;
    takeStamp (take, takeSize, takeModified);

    const auto storedChannels = readInt32 (header + 8);
    const auto levelCount = readInt32 (header + 12);
    const auto totalSamples = readInt64 (header + 16);

    if (std::memcmp (header, "LKPK", 4) != 0
        || readInt32 (header + 4) != cacheVersion
        || readInt64 (header + 24) != takeSize
        || readInt64 (header + 32) != takeModified
        || storedChannels < 1 || storedChannels > 2
        || levelCount < 1 || levelCount > numLevels
        || totalSamples < 0)
        return false;

    // The header is judged before this point, so a stale cache leaves the pyramid as it was. A
    // failure after it leaves the pyramid part-filled, and the caller has to rebuild.
    const juce::ScopedWriteLock sl (lock);
    channels = storedChannels;

    for (auto& slot : levels)
        slot.clear();

    openBin[0] = openBin[1] = {};
    openFill = 0;
    total = 0;

    // The bottom level holds at most one bin per 256 samples and the levels above fewer, with 16
    // to spare: 1,000,000 samples allow 3906 + 16.
    const auto maxCount = (juce::uint64) (totalSamples / binSize) + 16;
    const auto fileSize = in.getTotalLength();

    for (int c = 0; c < storedChannels; ++c)
    {
        auto& slot = levels[c];
        slot.resize ((size_t) numLevels);

        for (int k = 0; k < levelCount; ++k)
        {
            char countBytes[8];

            if (in.read (countBytes, 8) != 8)
                return false;

            // The count has to fit the stated total and the bytes left in the file,
            // so a damaged header can never ask for more memory than the file holds.
            const auto count = (juce::uint64) readInt64 (countBytes);
            const auto left = (juce::uint64) std::max ((int64) 0, fileSize - in.getPosition());

            // A negative count turns into a huge unsigned one and fails here. Dividing left,
            // rather than multiplying count, cannot overflow.
            if (count > maxCount || count > left / binBytes)
                return false;

            auto& level = slot[(size_t) k];
            level.resize ((size_t) count);

            // Bins are three packed little-endian floats on disk, as in memory here.
            auto* dest = reinterpret_cast<char*> (level.data());
            auto remaining = count * (juce::uint64) binBytes;

            while (remaining > 0)
            {
                // read takes an int length, so a large level comes in pieces of at most 16 MiB.
                const auto chunk = (int) std::min (remaining, (juce::uint64) (1 << 24));

                if (in.read (dest, chunk) != chunk)
                    return false;

                dest += chunk;
                remaining -= (juce::uint64) chunk;
            }
        }
    }

    // Every stored channel keeps all 14 level slots; the second slot of a one-channel
    // pyramid stays empty.
    total = totalSamples;
    openFill = 0;
    return true;
}

} // namespace lk
