// The pyramid in memory: how it grows, and that the pieces it is fed in never
// change the picture (a recorded take is fed block by block, a loaded one whole).

#include <gtest/gtest.h>

#include "Peaks.h"

#include <cmath>

namespace
{

// The sine and cosine stay within 0.6, and the i % 13 term adds a small sawtooth of up to 0.012.
std::vector<float> wave (int n)
{
    std::vector<float> x ((size_t) n);

    for (int i = 0; i < n; ++i)
        x[(size_t) i] = 0.6f * std::sin ((float) i * 0.0037f) * std::cos ((float) i * 0.00011f) + 1e-3f * (float) (i % 13);

    return x;
}

// Appends the whole signal as one channel, going round the list of piece sizes and cutting the
// last piece to what is left. The list must not be empty and needs a size above zero, or the loop
// would not end.
void feed (lk::Peaks& p, const std::vector<float>& x, const std::vector<int>& pieces)
{
    size_t at = 0;
    size_t k = 0;

    while (at < x.size())
    {
        const auto n = std::min ((size_t) pieces[k++ % pieces.size()], x.size() - at);
        const float* data[] = { x.data() + at };
        p.append (data, 1, (int) n);
        at += n;
    }
}

} // namespace

TEST (Peaks, GrowsLevelByLevel)
{
    lk::Peaks p;
    const auto x = wave (2048);
    const float* data[] = { x.data() };

    p.append (data, 1, 100);
    EXPECT_EQ (p.total.load(), 0) << "nothing before reset";

    p.reset (1);
    p.append (data, 1, 300);
    const float* rest[] = { x.data() + 300 };
    // 300 samples fill one bin and leave 44 open; these 212 complete the second (44 + 212 = 256).
    // A bin one level up takes four of these, so that level is still empty.
    p.append (rest, 1, 212);
    EXPECT_EQ (p.levels[0][0].size(), (size_t) 2);
    EXPECT_TRUE (p.levels[0][1].empty());

    const float* more[] = { x.data() + 512 };
    p.append (more, 1, 512);
    EXPECT_EQ (p.levels[0][0].size(), (size_t) 4);
    EXPECT_EQ (p.levels[0][1].size(), (size_t) 1);
    EXPECT_EQ (p.total.load(), 1024);

    lk::Peaks big;
    big.reset (2);
    const auto y = wave (1 << 20);
    feed (big, y, { 65536 });

    for (int k = 0; k < lk::Peaks::numLevels; ++k)
    {
        // Level k holds one bin per 256 * 4^k samples: 4096 at level 0, 1024 at level 1, and a
        // single one at level 6. Any level above that expects 0, by the integer division.
        EXPECT_EQ (big.levels[0][(size_t) k].size(), (size_t) ((1LL << 20) / (256LL << (2 * k)))) << k;
        EXPECT_EQ (big.levels[1][(size_t) k].size(), big.levels[0][(size_t) k].size()) << "a mono source feeds both";
    }
}

TEST (Peaks, PiecesDoNotChangeThePicture)
{
    const auto x = wave (300000);
    lk::Peaks whole, bits;
    whole.reset (1);
    bits.reset (1);
    feed (whole, x, { 300000 });
    // 1 + 255 ends exactly on a bin edge, while 4096 spans many bins at once. One round adds up to
    // 5688 samples, 56 past a multiple of 256, so each round meets the bin edges at other places.
    feed (bits, x, { 1, 255, 3, 4096, 77, 256, 1000 });
    ASSERT_EQ (bits.total.load(), whole.total.load());

    std::vector<lk::Bin> a (640), b (640);

    for (juce::int64 width : { 1, 7, 256, 1000, 4096, 100000 })
    {
        // Starting at 123 keeps the columns off the bin edges, and the widest read covers 64
        // million samples, far past the end.
        whole.read (0, 123, 640 * width, a.data(), 640);
        bits.read (0, 123, 640 * width, b.data(), 640);

        for (size_t i = 0; i < a.size(); ++i)
        {
            ASSERT_EQ (a[i].min, b[i].min) << width << " " << i;
            ASSERT_EQ (a[i].max, b[i].max) << width << " " << i;
            ASSERT_EQ (a[i].meanSquare, b[i].meanSquare) << width << " " << i;
        }
    }
}

TEST (Peaks, ReadEdges)
{
    lk::Peaks none;
    // Starts at ones, so that a zero afterwards proves read wrote to it.
    lk::Bin bin { 1.0f, 1.0f, 1.0f };
    none.read (0, 0, 1000, &bin, 1);
    EXPECT_EQ (bin.max, 0.0f) << "a pyramid with no channels reads zeros";

    lk::Peaks p;
    p.reset (1);
    const auto x = wave (1000); // three full bins and an open one
    feed (p, x, { 1000 });

    std::vector<lk::Bin> cols (40);
    p.read (0, 0, 10, cols.data(), 40); // more columns than samples
    for (auto& c : cols)
        EXPECT_NE (c.max, 0.0f);

    p.read (5, 0, 1000, cols.data(), 40); // a channel beyond the stored ones reads the last
    std::vector<lk::Bin> same (40);
    p.read (0, 0, 1000, same.data(), 40);
    EXPECT_EQ (cols[3].max, same[3].max);
    // Each column covers 25 samples, so the last begins at 975, while the three full bins end at
    // 768.
    EXPECT_EQ (same[39].max, 0.0f) << "past the last full bin is zero";

    p.read (0, 0, 0, cols.data(), 40);
    EXPECT_EQ (cols[0].max, 0.0f);
    p.read (0, 0, 1000, nullptr, 0); // nothing to fill: nothing happens
}
