// The peak cache is outside input: whatever is in a ".lkpeaks" file, reading
// it must refuse what is wrong, never crash or allocate on a damaged count, and
// forTake must then rebuild the pyramid and leave a good cache behind.

#include <gtest/gtest.h>

#include "Peaks.h"
#include "UnitHelpers.h"

#include <cmath>

namespace
{

// A bottom-level bin covers 256 samples, so this take fills 1171 of them (300000 / 256 = 1171.9)
// and leaves one open, with enough bins to fill several levels above.
constexpr int takeLength = 300000;

// A sine with a repeating jitter of -0.001 to 0.001 on top. The product is taken unsigned because
// it outgrows an int near the end of the take: 299999 * 7919 is about 2.38e9.
float testSignal (int i)
{
    return 0.4f * std::sin ((float) i * 0.013f) + 0.001f * (float) ((int) (((unsigned) i * 7919u) % 101u) - 50) / 50.0f;
}

// Overwrites four bytes in place, in little-endian order on every machine. copyFrom clips to the
// block and never grows it, so a damaged copy keeps its length and differs only in this field.
void putInt32 (juce::MemoryBlock& data, size_t at, int v)
{
    const auto le = juce::ByteOrder::swapIfBigEndian ((juce::uint32) v);
    data.copyFrom (&le, (int) at, 4);
}

void putInt64 (juce::MemoryBlock& data, size_t at, juce::int64 v)
{
    const auto le = juce::ByteOrder::swapIfBigEndian ((juce::uint64) v);
    data.copyFrom (&le, (int) at, 8);
}

// Compares channel 0 of two pyramids at eleven column widths, 1, 4, 16 and so on up to 1 << 20
// samples. The widest reads run far past a take of 300000 samples, so the zeros after its end are
// compared as well. The floats must match exactly: a cache has to give back the very values that
// were built.
bool samePicture (const lk::Peaks& a, const lk::Peaks& b)
{
    std::vector<lk::Bin> x (300), y (300);

    for (juce::int64 width = 1; width <= 1 << 20; width *= 4)
    {
        a.read (0, 0, 300 * width, x.data(), 300);
        b.read (0, 0, 300 * width, y.data(), 300);

        for (size_t i = 0; i < x.size(); ++i)
            if (x[i].min != y[i].min || x[i].max != y[i].max || x[i].meanSquare != y[i].meanSquare)
                return false;
    }

    return true;
}

} // namespace

// Only the last extension is exchanged, so "a.b.wav" keeps its inner dot. None of these files has
// to exist, as the name is worked out from the path alone.
TEST (PeakCache, NamedBesideTheTake)
{
    const juce::File folder ("/tmp/somewhere");
    EXPECT_EQ (lk::Peaks::cacheFileFor (folder.getChildFile ("take3.wav")), folder.getChildFile ("take3.lkpeaks"));
    EXPECT_EQ (lk::Peaks::cacheFileFor (folder.getChildFile ("take")), folder.getChildFile ("take.lkpeaks"));
    EXPECT_EQ (lk::Peaks::cacheFileFor (folder.getChildFile ("a.b.wav")), folder.getChildFile ("a.b.lkpeaks"));
}

TEST (PeakCache, DamagedCachesAreRefusedAndRebuilt)
{
    lkunit::TempFolder temp;
    const auto take = lkunit::writeWav (temp.folder.getChildFile ("take.wav"), takeLength, testSignal);
    ASSERT_TRUE (take.existsAsFile());

    auto reader = lkunit::openReader (take);
    ASSERT_NE (reader, nullptr);

    lk::Peaks built;
    // This pyramid comes straight from the audio and is the reference for each comparison below;
    // the cache written from it supplies the good bytes that the cases damage.
    built.buildFrom (*reader);
    built.writeCache (take);

    const auto cache = lk::Peaks::cacheFileFor (take);
    juce::MemoryBlock good;
    ASSERT_TRUE (cache.loadFileAsData (good));
    // The header takes 40 bytes, the first bin count 8 and one bin 12, so anything above 60 holds
    // at least one bin. The cases rely on it: they write up to byte 48 and subtract 48 from an
    // unsigned size.
    ASSERT_GT (good.getSize(), (size_t) 60);

    {
        lk::Peaks back;
        ASSERT_TRUE (back.readCache (take));
        EXPECT_EQ (back.total.load(), (juce::int64) takeLength);
        EXPECT_TRUE (samePicture (built, back));
    }

    struct Case
    {
        const char* what;
        // A std::function, since some of the lambdas capture firstCount and others capture
        // nothing, which makes each a type of its own.
        std::function<void (juce::MemoryBlock&)> damage;
    };

    // The header before it is four 4-byte fields (magic, version, channels, levels) and three
    // 8-byte ones (total samples, take size, take time): 16 + 24 = 40.
    const auto firstCount = (size_t) 40;
    // Each case breaks one rule and leaves the other fields good, so that no other check refuses
    // the file first. The last two must raise the total as well, or the count would already be
    // refused for exceeding it.
    const Case cases[] = {
        { "empty file",                [] (juce::MemoryBlock& d) { d.setSize (0); } },
        { "cut inside the header",     [] (juce::MemoryBlock& d) { d.setSize (20); } },
        { "header only",               [] (juce::MemoryBlock& d) { d.setSize (40); } },
        { "cut inside a count",        [] (juce::MemoryBlock& d) { d.setSize (44); } },
        { "cut inside the bins",       [] (juce::MemoryBlock& d) { d.setSize (d.getSize() / 2); } },
        { "one byte short",            [] (juce::MemoryBlock& d) { d.setSize (d.getSize() - 1); } },
        { "wrong magic",               [] (juce::MemoryBlock& d) { d[0] = 'X'; } },
        { "wrong version",             [] (juce::MemoryBlock& d) { putInt32 (d, 4, 2); } },
        { "no channels",               [] (juce::MemoryBlock& d) { putInt32 (d, 8, 0); } },
        { "three channels",            [] (juce::MemoryBlock& d) { putInt32 (d, 8, 3); } },
        { "no levels",                 [] (juce::MemoryBlock& d) { putInt32 (d, 12, 0); } },
        { "fifteen levels",            [] (juce::MemoryBlock& d) { putInt32 (d, 12, 15); } },
        { "negative sample count",     [] (juce::MemoryBlock& d) { putInt64 (d, 16, -1); } },
        { "stale take size",           [] (juce::MemoryBlock& d) { putInt64 (d, 24, 12345); } },
        { "stale take time",           [] (juce::MemoryBlock& d) { putInt64 (d, 32, 1000); } },
        { "count beyond the total",    [=] (juce::MemoryBlock& d) { putInt64 (d, firstCount, takeLength / 256 + 17); } },
        { "negative count",            [=] (juce::MemoryBlock& d) { putInt64 (d, firstCount, -1); } },
        // A huge stated total lets a huge count pass the total rule: only the bytes
        // left in the file can refuse it before memory is asked for.
        { "huge total and count",      [=] (juce::MemoryBlock& d) { putInt64 (d, 16, (juce::int64) 1 << 62);
                                                                    // Exactly as many bins as the stated total allows:
                                                                    // 2^62 / 256 = 2^54.
                                                                    putInt64 (d, firstCount, (juce::int64) 1 << 54); } },
        { "count just past the file",  [=] (juce::MemoryBlock& d) { putInt64 (d, 16, (juce::int64) 1 << 40);
                                                                    // One bin more than the bytes after the first count
                                                                    // can hold. The total of 2^40 would allow 2^32 bins,
                                                                    // so it does not get in the way.
                                                                    putInt64 (d, firstCount, (juce::int64) (d.getSize() - 48) / 12 + 1); } },
    };

    for (auto& c : cases)
    {
        // A fresh copy each time, so the damage of one case never reaches the next.
        auto damaged = good;
        c.damage (damaged);
        ASSERT_TRUE (cache.replaceWithData (damaged.getData(), damaged.getSize()) || damaged.getSize() == 0) << c.what;

        // Given no bytes, replaceWithData deletes the file instead of emptying it. Creating it
        // again keeps this a case of an empty cache and not of a missing one.
        if (damaged.getSize() == 0)
            cache.create();

        // replaceWithData must not move the take's own stamp: the take is untouched.
        lk::Peaks refused;
        EXPECT_FALSE (refused.readCache (take)) << c.what;

        auto again = lkunit::openReader (take);
        ASSERT_NE (again, nullptr);
        // The damaged cache is still on disk here, so forTake has to refuse it, build from the
        // reader and write a new cache, which the read at the end of the loop then finds.
        auto rebuilt = lk::Peaks::forTake (take, *again);
        ASSERT_NE (rebuilt, nullptr) << c.what;
        EXPECT_EQ (rebuilt->total.load(), (juce::int64) takeLength) << c.what;
        EXPECT_TRUE (samePicture (built, *rebuilt)) << c.what;

        lk::Peaks fresh;
        EXPECT_TRUE (fresh.readCache (take)) << c.what << ": the rebuilt cache is good again";
    }
}

TEST (PeakCache, TouchingOrGrowingTheTakeRefusesTheCache)
{
    lkunit::TempFolder temp;
    const auto take = lkunit::writeWav (temp.folder.getChildFile ("t.wav"), 5000, testSignal);
    auto reader = lkunit::openReader (take);
    ASSERT_NE (reader, nullptr);
    auto first = lk::Peaks::forTake (take, *reader);
    ASSERT_TRUE (lk::Peaks::cacheFileFor (take).existsAsFile());

    {
        lk::Peaks p;
        EXPECT_TRUE (p.readCache (take));
    }

    // A few milliseconds later is a different take as far as the cache knows.
    juce::int64 size = 0, modified = 0;
    // Fetches the stamp the cache is checked against. The time is in milliseconds, so the 1000
    // added below moves it by a whole second, which also shows on a file system that keeps only
    // seconds.
    lk::Peaks::takeStamp (take, size, modified);
    take.setLastModificationTime (juce::Time (modified + 1000));
    {
        lk::Peaks p;
        EXPECT_FALSE (p.readCache (take));
    }

    reader.reset();
    // The stream opens an existing file at its end, so the take grows by four bytes. Being a
    // temporary, it is flushed and closed by the end of this statement, before the cache is read.
    juce::FileOutputStream (take).write ("more", 4);
    {
        lk::Peaks p;
        EXPECT_FALSE (p.readCache (take));
    }

    EXPECT_FALSE (lk::Peaks().readCache (temp.folder.getChildFile ("missing.wav")));
}

// With a null reader, forTake must return null, fill in a message naming the file without its
// folder, and write no cache beside it.
TEST (PeakCache, ForTakeWithoutAudioGivesNoPyramidAndSaysWhy)
{
    lkunit::TempFolder temp;
    const auto notAudio = temp.folder.getChildFile ("notes.wav");
    notAudio.replaceWithText ("this is not a wav file");

    auto reader = lkunit::openReader (notAudio);
    EXPECT_EQ (reader, nullptr);

    juce::String error;
    auto peaks = lk::Peaks::forTake (notAudio, reader.get(), error);
    EXPECT_EQ (peaks, nullptr);
    EXPECT_EQ (error, "The file notes.wav could not be opened as audio.");
    EXPECT_FALSE (lk::Peaks::cacheFileFor (notAudio).exists());
}

TEST (PeakCache, StereoRoundTripKeepsBothChannels)
{
    lkunit::TempFolder temp;
    const auto take = lkunit::writeWav (temp.folder.getChildFile ("s.wav"), 70000, testSignal, 44100.0, 2);
    auto reader = lkunit::openReader (take);
    ASSERT_NE (reader, nullptr);

    lk::Peaks built;
    built.buildFrom (*reader);
    built.writeCache (take);

    lk::Peaks back;
    ASSERT_TRUE (back.readCache (take));
    EXPECT_EQ (back.channels.load(), 2);

    lk::Bin left, right;
    back.read (0, 0, 70000, &left, 1);
    back.read (1, 0, 70000, &right, 1);
    // The right channel is expected at half the level of the left, about 0.2 against 0.4, so
    // channels swapped or copied over each other on the way through the file would miss by far
    // more than the tolerance.
    EXPECT_NEAR (right.max, left.max * 0.5f, 1e-4f);
}
