/*
 * Reads a packet from its first bit to its last and refuses it, with a sentence, at the first
 * value that breaks a rule. One reader passes through codebooks, floors, residues, mappings and
 * modes in turn, and later sections are held against the books and counts read before them, so
 * neither the order nor the width of a read may change. A read past the end gives -1 and so does
 * each one after it, which lets several reads run in a row with only the last one tested. Many
 * counts are stored one too low, so after the + 1 a failed read shows as 0.
 */
#include "VorbisSetup.h"

#include <algorithm>
#include <cmath>

namespace lk
{

namespace
{
    /** A header packet's bits, read least significant first as libogg's oggpack_read
        reads them: a read past the end gives -1, and so does every read after it. */
    class HeaderBits
    {
    public:
        explicit HeaderBits (const std::vector<juce::uint8>& packet) : bytes (packet), total ((juce::int64) packet.size() * 8) {}

        // A field may straddle bytes, its later bits landing higher in the value. With the bytes
        // 0xB4 0x01, read (4) gives 4, and read (5) then gives 11 from the rest of the first byte
        // plus 16 from the second, 27. A count of 0 gives 0 unless a read has already failed.
        juce::int64 read (int count)
        {
            jassert (count >= 0 && count <= 32); // as oggpack_read takes them

            if (failed || position + count > total)
            {
                failed = true;
                return -1;
            }

            juce::int64 value = 0;

            for (int i = 0; i < count; ++i, ++position)
                if ((bytes[(size_t) (position >> 3)] >> (position & 7)) & 1)
                    value |= (juce::int64) 1 << i;

            return value;
        }

        /** Passes over bits; false (and every read after it fails) past the end. */
        bool skip (juce::int64 count)
        {
            if (failed || count < 0 || position + count > total)
            {
                failed = true;
                return false;
            }

            position += count;
            return true;
        }

        /** The whole bytes after the bits read so far, as libvorbis counts them (the
            packet's size less oggpack_bytes) to hold a codebook's claims to the packet. */
        juce::int64 bytesLeft() const noexcept      { return (total - position) / 8; }

    private:
        // Held by reference, so the packet must outlive the reader.
        const std::vector<juce::uint8>& bytes;
        juce::int64 total, position = 0;
        bool failed = false;
    };

    /** The codeword lengths of a codebook, taken as libvorbis's _make_words takes them to
        build its decoding tables: it refuses a code that overfills the tree or leaves a
        branch free (but for the one-entry code). A refused code leaves libvorbis's tables
        half made, and the next decode over them divides by zero. */
    class CodeTree
    {
    public:
        /** False when this length overfills the tree. */
        bool add (int length)
        {
            // marker[length] is the next free codeword of that length, and once it no longer fits
            // in length bits the tree is full there. After two lengths of 1, marker[1] is 2, and a
            // third gives 2 >> 1 = 1 and is refused. Length 32 is left out because shifting 32
            // bits by 32 is undefined; lengths must lie in 1 to 32 to index the array.
            auto entry = marker[length];

            if (length < 32 && (entry >> length) != 0)
                return false;

            // Moves this length and the shorter ones past the codeword just taken. An even marker
            // steps to its sibling and the walk goes on to the parent, which is no longer free as
            // a whole. An odd one has used up its parent, so the next codeword hangs from the next
            // free one a level up and the walk ends.
            for (int j = length; j > 0; --j)
            {
                if ((marker[j] & 1) != 0)
                {
                    if (j == 1)
                        ++marker[1];
                    else
                        marker[j] = marker[j - 1] << 1;

                    break;
                }

                ++marker[j];
            }

            // Longer codewords that were to grow from the one just taken are hung from the new
            // free branch instead. After a first length of 1, marker[2] goes from 0 to 2 and
            // marker[3] from 0 to 4.
            for (int j = length + 1; j < 33; ++j)
            {
                if ((marker[j] >> 1) != entry)
                    break;

                entry = marker[j];
                marker[j] = marker[j - 1] << 1;
            }

            ++used;
            return true;
        }

        /** Whether the lengths added make a code libvorbis builds (no code at all is one). */
        bool isWhole() const noexcept
        {
            // A lone codeword of length 1 leaves marker[2] at 2 and passes though half the tree is
            // free. A lone one of length 2 leaves it at 1 and is refused by the loop below.
            if (used == 0 || (used == 1 && marker[2] == 2))
                return true;

            // In a full tree each marker stands just past the last codeword of its length, so its
            // low i bits are zero. Lengths 1, 2, 2 leave 2, 4, 8 and so on; lengths 1, 2 leave
            // marker[2] at 3, a branch still free.
            for (int i = 1; i < 33; ++i)
                if ((marker[i] & (0xffffffffu >> (32 - i))) != 0)
                    return false;

            return true;
        }

        juce::int64 usedEntries() const noexcept    { return used; }

    private:
        juce::uint32 marker[33] {};
        juce::int64 used = 0;
    };

    /** The greatest value whose dim-th power is at most entries (libvorbis's
        _book_maptype1_quantvals, for dim of 1 or more and entries of 1 or more). */
    juce::int64 latticeValues (juce::int64 entries, juce::int64 dim)
    {
        if (entries < 1)
            return 0;

        const auto fits = [entries, dim] (juce::int64 v)
        {
            juce::int64 power = 1;

            for (juce::int64 i = 0; i < dim; ++i)
                if ((power *= v) > entries)
                    return false;

            return true;
        };

        // The floating-point root is only a first guess and may land one off, as when the cube
        // root of 1000 comes out just under 10. The two loops settle it with whole numbers.
        auto v = std::max<juce::int64> (1, (juce::int64) std::floor (std::pow ((double) entries, 1.0 / (double) dim)));

        while (v > 1 && ! fits (v))
            --v;

        while (fits (v + 1))
            ++v;

        return v;
    }

    struct Codebook
    {
        juce::int64 dim = 0, entries = 0;
        int mapType = 0;
    };

    /** The most codebook values (entries times dimensions, over every book) a setup
        header may ask for. libvorbis makes tables of them all before it decodes, and a
        few kilobytes of header can ask for 256 books of millions of entries (2 GB of
        tables); the encoders write some 60,000 values in all. */
    constexpr juce::int64 mostCodebookValues = 1 << 22;

    /** Reads one codebook; empty, with the book, when libvorbis can build it and decode
        with it; the sentence otherwise. valuesSoFar counts the values of the books before. */
    juce::String readCodebook (HeaderBits& bits, Codebook& book, juce::int64& valuesSoFar)
    {
        if (bits.read (24) != 0x564342)
            return setupSentence;

        book.dim = bits.read (16);
        book.entries = bits.read (24);

        // Both reads are covered by the test on entries, since a failed dim makes it fail too. The
        // bit counts hold entries times dim below 2^24: 8 dimensions take 4 bits, so 2^20 entries,
        // taking 21, are refused, while one entry fewer passes.
        if (book.entries < 0 || bitsIn (book.dim) + bitsIn (book.entries) > 24)
            return setupSentence;

        // The total runs over all the books and is tested before any lengths are read. A book of
        // no dimension still counts its entries.
        valuesSoFar += book.entries * std::max<juce::int64> (1, book.dim);

        if (valuesSoFar > mostCodebookValues)
            return "The Ogg Vorbis file is damaged: the headers at its start ask for far larger decoding tables than any encoder writes.";

        CodeTree tree;

        const auto addLength = [&tree] (juce::int64 length)
        {
            return length <= 0 || tree.add ((int) length);
        };

        const auto ordered = bits.read (1);

        if (ordered == 0)
        {
            const auto sparse = bits.read (1) != 0;

            // The least the lengths can take must be in the packet before the loop starts, so a
            // huge entry count in a short packet is refused at once. 100 entries that are not
            // sparse need 500 bits, 63 bytes.
            if ((book.entries * (sparse ? 1 : 5) + 7) / 8 > bits.bytesLeft())
                return setupSentence;

            for (juce::int64 i = 0; i < book.entries; ++i)
            {
                // An entry flagged 0 is unused and gets no codeword. A failed flag is -1, not 0,
                // and so goes on to the length read, which fails and refuses the book.
                if (sparse && bits.read (1) == 0)
                    continue;

                const auto length = bits.read (5);

                if (length < 0 || ! addLength (length + 1))
                    return setupSentence;
            }
        }
        else if (ordered == 1)
        {
            auto length = bits.read (5) + 1;

            if (length == 0)
                return setupSentence;

            // Here entries come sorted by length, and each read says how many share the current
            // one. The field narrows as entries are used up: with 6 left it takes 3 bits, with 3
            // left it takes 2. A count of 0 only moves on to the next length, and the limit of 32
            // ends a run of them.
            for (juce::int64 i = 0; i < book.entries; ++length)
            {
                const auto count = bits.read (bitsIn (book.entries - i));

                // The shift refuses more codewords than the length has room for: at length 2, a
                // count of 4 gives 3 >> 1 = 1 and passes, while 5 gives 4 >> 1 = 2 and does not.
                // The limit on length must be tested first.
                if (count < 0 || length > 32 || count > book.entries - i || (count > 0 && ((count - 1) >> (length - 1)) > 1))
                    return setupSentence;

                for (juce::int64 k = 0; k < count; ++k, ++i)
                    if (! addLength (length))
                        return setupSentence;
            }
        }
        else
        {
            return setupSentence;
        }

        book.mapType = (int) bits.read (4);

        if (book.mapType == 1 || book.mapType == 2)
        {
            bits.skip (64);
            const auto quantBits = bits.read (4) + 1;

            // This one test also catches a failure in the skip or in quantBits above.
            if (bits.read (1) < 0)
                return setupSentence;

            // A lattice book of no dimension: libvorbis's count of its values never ends.
            if (book.mapType == 1 && book.dim == 0 && tree.usedEntries() > 0)
                return setupSentence;

            // Type 1 stores a short list that all dimensions share, type 2 a value for each
            // dimension of each entry. For 81 entries of 4 dimensions that is 3 values (3 to the
            // 4th is 81) against 324.
            const auto values = book.mapType == 1 ? (book.dim == 0 ? 0 : latticeValues (book.entries, book.dim))
                                                  : book.entries * book.dim;

            // The need is rounded up to bytes and what is left rounded down, so this can refuse
            // values whose bits would just fit: 12 bits need 2 bytes, while 15 bits left count as
            // 1.
            if ((values * quantBits + 7) / 8 > bits.bytesLeft() || ! bits.skip (values * quantBits))
                return setupSentence;
        }
        else if (book.mapType != 0)
        {
            return setupSentence;
        }

        return tree.isWhole() ? juce::String() : juce::String (setupSentence);
    }

    bool readFloor (HeaderBits& bits, const std::vector<Codebook>& books)
    {
        const auto count = (juce::int64) books.size();
        const auto type = bits.read (16);

        if (type == 0)
        {
            // Declarators in one statement run from left to right, so these reads keep the
            // header's order. Made as arguments of one call, they might not.
            const auto order = bits.read (8), rate = bits.read (16), barkMap = bits.read (16);
            bits.skip (14);
            const auto numBooks = bits.read (4) + 1;

            if (order < 1 || rate < 1 || barkMap < 1 || numBooks < 1)
                return false;

            for (juce::int64 j = 0; j < numBooks; ++j)
            {
                const auto b = bits.read (8);

                if (b < 0 || b >= count || books[(size_t) b].mapType == 0 || books[(size_t) b].dim < 1)
                    return false;
            }

            return true;
        }

        if (type != 1)
            return false;

        // If this read fails, the count is -1, neither loop below runs, and the test on rangeBits
        // refuses the floor.
        const auto partitions = bits.read (5);
        std::vector<juce::int64> partitionClass;
        juce::int64 maxClass = -1;

        for (juce::int64 j = 0; j < partitions; ++j)
        {
            partitionClass.push_back (bits.read (4));

            if (partitionClass.back() < 0)
                return false;

            // The header describes each class up to the highest one used, including those no
            // partition names. A class number has 4 bits, so 15 is the highest and classDim has
            // room for it.
            maxClass = std::max (maxClass, partitionClass.back());
        }

        juce::int64 classDim[16] {};

        for (juce::int64 j = 0; j <= maxClass; ++j)
        {
            classDim[j] = bits.read (3) + 1;
            const auto subs = bits.read (2);

            if (subs < 0)
                return false;

            const auto classBook = subs != 0 ? bits.read (8) : 0;

            if (classBook < 0 || classBook >= count)
                return false;

            for (juce::int64 k = 0; k < ((juce::int64) 1 << subs); ++k)
            {
                // Stored one above the book's number: 0 becomes -1, which means no book and is
                // allowed, while a failed read becomes -2 and is refused.
                const auto sub = bits.read (8) - 1;

                if (sub < -1 || sub >= count)
                    return false;
            }
        }

        bits.skip (2);
        const auto rangeBits = bits.read (4);

        if (rangeBits < 0)
            return false;

        // The two ends of the range are posts that the header does not store. With 7 range bits
        // they are 0 and 128, so a stored post at 0 repeats one and is refused by the search at
        // the end.
        std::vector<juce::int64> posts { 0, (juce::int64) 1 << rangeBits };

        for (auto c : partitionClass)
        {
            // The two ends are left out of the count, so at most 63 posts may come from the
            // packet.
            if ((juce::int64) posts.size() - 2 + classDim[c] > 63)
                return false;

            for (juce::int64 k = 0; k < classDim[c]; ++k)
            {
                const auto x = bits.read ((int) rangeBits);

                if (x < 0 || x >= ((juce::int64) 1 << rangeBits))
                    return false;

                posts.push_back (x);
            }
        }

        std::sort (posts.begin(), posts.end());
        return std::adjacent_find (posts.begin(), posts.end()) == posts.end();
    }

    bool readResidue (HeaderBits& bits, const std::vector<Codebook>& books)
    {
        const auto count = (juce::int64) books.size();
        const auto type = bits.read (16);

        if (type < 0 || type > 2)
            return false;

        bits.skip (72); // begin, end, grouping: clamped or never 0 once read whole
        const auto partitions = bits.read (6) + 1;
        const auto groupBook = bits.read (8);

        if (groupBook < 0)
            return false;

        int stages = 0;

        for (juce::int64 j = 0; j < partitions; ++j)
        {
            // Each set bit stands for one stage that has a book. Low bits of 5 with high bits of 2
            // make 5 | 16 = 21, binary 10101, three stages. The test on the next read covers a
            // failure here.
            auto cascade = bits.read (3);
            const auto more = bits.read (1);

            if (more < 0)
                return false;

            if (more != 0)
            {
                const auto high = bits.read (5);

                if (high < 0)
                    return false;

                cascade |= high << 3;
            }

            for (auto c = (juce::uint32) cascade; c != 0; c >>= 1)
                stages += (int) (c & 1);
        }

        std::vector<juce::int64> stageBooks;

        for (int j = 0; j < stages; ++j)
        {
            stageBooks.push_back (bits.read (8));

            if (stageBooks.back() < 0)
                return false;
        }

        if (groupBook >= count)
            return false;

        // libvorbis checks that a stage book has values, not that they have a dimension:
        // its residue decoding divides by it.
        for (auto b : stageBooks)
            if (b >= count || books[(size_t) b].mapType == 0 || books[(size_t) b].dim < 1)
                return false;

        const auto& group = books[(size_t) groupBook];

        if (group.dim < 1)
            return false;

        // One codeword of the group book gives the classes of dim partitions at once, so each
        // combination needs an entry: 10 classes in 2 dimensions need 100. Leaving at the first
        // excess keeps the product small.
        juce::int64 words = 1;

        for (juce::int64 d = 0; d < group.dim; ++d)
            if ((words *= partitions) > group.entries)
                return false;

        return true;
    }

    bool readMapping (HeaderBits& bits, int channels, juce::int64 floors, juce::int64 residues)
    {
        if (bits.read (16) != 0)
            return false;

        const auto hasSubmaps = bits.read (1);

        if (hasSubmaps < 0)
            return false;

        const auto submaps = hasSubmaps != 0 ? bits.read (4) + 1 : 1;
        const auto coupled = bits.read (1);

        if (submaps <= 0 || coupled < 0)
            return false;

        if (coupled != 0)
        {
            const auto steps = bits.read (8) + 1;
            // Just wide enough for the highest channel number: 1 bit for two channels, 3 for six.
            // Six channels leave 6 and 7 readable, so the range is tested as well. For one channel
            // the width is 0, both reads give 0, and coupling is refused because the two are
            // equal.
            const auto width = bitsIn (channels - 1);

            if (steps <= 0)
                return false;

            for (juce::int64 i = 0; i < steps; ++i)
            {
                const auto magnitude = bits.read (width), angle = bits.read (width);

                if (magnitude < 0 || angle < 0 || magnitude == angle || magnitude >= channels || angle >= channels)
                    return false;
            }
        }

        if (bits.read (2) != 0)
            return false;

        // With a single submap the header holds no list of channels, so reading one would put each
        // later field out of step.
        if (submaps > 1)
            for (int c = 0; c < channels; ++c)
                if (const auto mux = bits.read (4); mux < 0 || mux >= submaps)
                    return false;

        for (juce::int64 i = 0; i < submaps; ++i)
        {
            bits.skip (8);
            const auto floor = bits.read (8), residue = bits.read (8);

            if (floor < 0 || floor >= floors || residue < 0 || residue >= residues)
                return false;
        }

        return true;
    }
} // namespace

//==============================================================================
int bitsIn (juce::int64 value) noexcept
{
    int bits = 0;

    // 0 takes no bits, 1 takes one, 4 takes three. A negative value is cast to a large unsigned
    // one and counts as 32.
    for (auto v = (juce::uint32) value; v != 0; v >>= 1)
        ++bits;

    return bits;
}

juce::String checkSetup (const std::vector<juce::uint8>& packet, int channels, SetupFacts& facts)
{
    HeaderBits bits (packet);

    if (bits.read (8) != 5)
        return setupSentence;

    for (auto c : { 'v', 'o', 'r', 'b', 'i', 's' })
        if (bits.read (8) != c)
            return setupSentence;

    // A failed read makes an empty list, which the test on times and floors below refuses.
    std::vector<Codebook> books ((size_t) (bits.read (8) + 1));
    juce::int64 values = 0;

    for (auto& book : books)
        if (const auto trouble = readCodebook (bits, book, values); trouble.isNotEmpty())
            return trouble;

    const auto times = bits.read (6) + 1;

    for (juce::int64 i = 0; i < times; ++i)
        if (bits.read (16) != 0)
            return setupSentence;

    const auto floors = bits.read (6) + 1;

    if (times <= 0 || floors <= 0)
        return setupSentence;

    for (juce::int64 i = 0; i < floors; ++i)
        if (! readFloor (bits, books))
            return setupSentence;

    const auto residues = bits.read (6) + 1;

    if (residues <= 0)
        return setupSentence;

    for (juce::int64 i = 0; i < residues; ++i)
        if (! readResidue (bits, books))
            return setupSentence;

    const auto mappings = bits.read (6) + 1;

    if (mappings <= 0)
        return setupSentence;

    for (juce::int64 i = 0; i < mappings; ++i)
        if (! readMapping (bits, channels, floors, residues))
            return setupSentence;

    const auto modes = bits.read (6) + 1;

    if (modes <= 0)
        return setupSentence;

    // The list is filled as the modes are read, so a refusal from here on can leave it partly
    // filled. Use it only when the returned sentence is empty.
    facts.longModes.clear();

    for (juce::int64 i = 0; i < modes; ++i)
    {
        const auto longBlock = bits.read (1);
        const auto window = bits.read (16), transform = bits.read (16), mapping = bits.read (8);

        if (window != 0 || transform != 0 || mapping < 0 || mapping >= mappings)
            return setupSentence;

        facts.longModes.push_back (longBlock == 1);
    }

    // The closing bit must be 1, so a packet that ends just short of it is refused. Bytes after it
    // are not looked at.
    return bits.read (1) == 1 ? juce::String() : juce::String (setupSentence);
}

} // namespace lk
