/*
 * Converts audio between sample rates with a table of filter rows, and speeds audio up without
 * changing its pitch by overlapping short grains. Resampler's constructor builds the table;
 * process splits the channels into pairs for convertRun, which turns output positions into Frames
 * and passes them to filterFrames, where the vector path is chosen. StreamResampler slides a
 * history buffer under one Resampler: append fills it, drain converts from it and drops what is
 * spent, and finish sets the end. Stretcher must be prepared before process does anything; process
 * lays grains into the output queue with bestOffset and appendGrain, which share tail, and pull
 * empties that queue.
 */
#include "Resampling.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined (__SSE2__) || defined (_M_X64)
 #include <emmintrin.h>
 #define LK_RESAMPLER_SSE 1
#else
 #define LK_RESAMPLER_SSE 0
#endif

// Where the compiler can build a function for a wider unit than the target's
// baseline, the converter picks the AVX form at run time.
#if defined (__x86_64__) && (defined (__GNUC__) || defined (__clang__))
 #include <immintrin.h>
 #define LK_RESAMPLER_AVX 1
#else
 #define LK_RESAMPLER_AVX 0
#endif

namespace lk
{

namespace
{
    // The blend reads rows m and m + 1 with m at most 1023, so the extra row 1024 gives the last
    // interval its upper neighbour.
    constexpr int tableRows = 1024;     // fractional positions i / 1024, plus the row for 1
    // A larger value lowers the filter's side lobes but widens its transition band.
    constexpr double kaiserBeta = 8.6;
    constexpr double equalRates = 1e-6;
    constexpr int lanes = 8;            // table rows are padded to whole groups of this many

    // A table this wide is already far past any real pair of rates (384 kHz to
    // 8 kHz needs under 2400 a side); it keeps a file whose header claims an
    // absurd rate from asking for gigabytes of coefficients.
    constexpr int mostHalfTaps = 4096;

    // Power series of the modified Bessel function: each term is the one before times (x / 2k)².
    // For x = 2 the terms run 1, 1, 0.25, 0.0278, and the sum nears 2.2796. It stops once a term
    // no longer changes a double.
    double besselI0 (double x)
    {
        double sum = 1.0, term = 1.0;

        for (int k = 1; k <= 39; ++k)
        {
            const auto q = x / (2.0 * k);
            term *= q * q;
            sum += term;

            if (term < sum * 1e-16)
                break;
        }

        return sum;
    }

    /** floor() without a library call, for positions well inside the int64 range. */
    inline int64_t floorToInt (double x) noexcept
    {
        // The cast truncates towards zero, so negative fractions need the correction: -2.5 becomes
        // -2, which is above x, and gives -3. A whole -2.0 stays -2.
        const auto i = (int64_t) x;
        return (double) i > x ? i - 1 : i;
    }

    /** The eight lanes of a filter sum, added in one fixed order so that every
        path through the converter gives the same bits for the same input.
    */
    inline float sumLanes (const float* v) noexcept
    {
        return ((v[0] + v[1]) + (v[2] + v[3])) + ((v[4] + v[5]) + (v[6] + v[7]));
    }

    /** One output sample: where its taps start in the input, its filter row
        and the blend towards the next row.
    */
    struct Frame
    {
        // Start of the lower table row. The upper row begins one stride later, so it needs no
        // pointer of its own.
        const float* r0;
        // Borrowed pointers: the input or edge buffer behind them must stay unchanged until the
        // frame has been filtered.
        const float* x[2];
        float a;
        // Offset from the start of the destination run. Because each frame carries it, frames may
        // be filtered in a different order from the output's.
        int index;
    };

    // An even number, so a full batch goes through the AVX path in pairs with no single frame left
    // over.
    constexpr int framesPerBatch = 32;

    /** Output samples of up to two channels: each frame's rows r0 and r0 +
        stride blended by a, against its inputs x[c][0 .. stride - 1]. Lane by
        lane the arithmetic is the same on every vector unit, so the results are
        the same bits everywhere.
    */
    template <int numChannels>
    void filterPortable (const Frame* frames, int count, int stride, float* const* dest) noexcept
    {
        for (int f = 0; f < count; ++f)
        {
            const auto& frame = frames[f];
            const auto* r0 = frame.r0;
            const auto* r1 = r0 + stride;

           #if LK_RESAMPLER_SSE
            const auto va = _mm_set1_ps (frame.a);
            // Two registers of four stand for the eight lanes of the AVX form; one register of
            // four would add the taps in another order and round differently.
            __m128 acc[numChannels][2];

            for (int c = 0; c < numChannels; ++c)
                acc[c][0] = acc[c][1] = _mm_setzero_ps();

            for (int j = 0; j < stride; j += lanes)
            {
                const auto a0 = _mm_loadu_ps (r0 + j), a1 = _mm_loadu_ps (r0 + j + 4);
                const auto b0 = _mm_loadu_ps (r1 + j), b1 = _mm_loadu_ps (r1 + j + 4);
                // Multiply and add stay separate steps here and in the AVX form. A fused
                // multiply-add rounds once instead of twice and could change the last bits.
                const auto w0 = _mm_add_ps (a0, _mm_mul_ps (va, _mm_sub_ps (b0, a0)));
                const auto w1 = _mm_add_ps (a1, _mm_mul_ps (va, _mm_sub_ps (b1, a1)));

                for (int c = 0; c < numChannels; ++c)
                {
                    acc[c][0] = _mm_add_ps (acc[c][0], _mm_mul_ps (w0, _mm_loadu_ps (frame.x[c] + j)));
                    acc[c][1] = _mm_add_ps (acc[c][1], _mm_mul_ps (w1, _mm_loadu_ps (frame.x[c] + j + 4)));
                }
            }

            for (int c = 0; c < numChannels; ++c)
            {
                alignas (16) float v[lanes];
                _mm_store_ps (v, acc[c][0]);
                _mm_store_ps (v + 4, acc[c][1]);
                dest[c][frame.index] = sumLanes (v);
            }
           #else
            // Eight separate sums per channel copy the vector lanes; a single running sum would
            // round differently from the SSE and AVX paths.
            float acc[numChannels][lanes] = {};

            for (int j = 0; j < stride; j += lanes)
            {
                float w[lanes];

                for (int k = 0; k < lanes; ++k)
                    w[k] = r0[j + k] + frame.a * (r1[j + k] - r0[j + k]);

                for (int c = 0; c < numChannels; ++c)
                    for (int k = 0; k < lanes; ++k)
                        acc[c][k] = acc[c][k] + w[k] * frame.x[c][j + k];
            }

            for (int c = 0; c < numChannels; ++c)
                dest[c][frame.index] = sumLanes (acc[c]);
           #endif
        }
    }

   #if LK_RESAMPLER_AVX
    /** The same sums eight lanes at a time. Two frames go through the loop
        together: each lane's sum is a chain of dependent adds, and a second
        frame's chains fill the time the first one waits.
    */
    template <int numChannels, int together>
    __attribute__ ((target ("avx")))
    inline void filterAvxFrames (const Frame* frames, int stride, float* const* dest) noexcept
    {
        __m256 acc[together][numChannels];
        __m256 va[together];

        for (int f = 0; f < together; ++f)
        {
            va[f] = _mm256_set1_ps (frames[f].a);

            for (int c = 0; c < numChannels; ++c)
                acc[f][c] = _mm256_setzero_ps();
        }

        for (int j = 0; j < stride; j += lanes)
        {
            for (int f = 0; f < together; ++f)
            {
                const auto a0 = _mm256_loadu_ps (frames[f].r0 + j);
                const auto b0 = _mm256_loadu_ps (frames[f].r0 + stride + j);
                const auto w = _mm256_add_ps (a0, _mm256_mul_ps (va[f], _mm256_sub_ps (b0, a0)));

                for (int c = 0; c < numChannels; ++c)
                    acc[f][c] = _mm256_add_ps (acc[f][c], _mm256_mul_ps (w, _mm256_loadu_ps (frames[f].x[c] + j)));
            }
        }

        for (int f = 0; f < together; ++f)
        {
            for (int c = 0; c < numChannels; ++c)
            {
                alignas (32) float v[lanes];
                _mm256_store_ps (v, acc[f][c]);
                dest[c][frames[f].index] = sumLanes (v);
            }
        }
    }

    template <int numChannels>
    __attribute__ ((target ("avx")))
    void filterAvx (const Frame* frames, int count, int stride, float* const* dest) noexcept
    {
        int f = 0;

        // Five frames, for example, run as (0, 1), (2, 3) and then frame 4 alone through the
        // one-frame form.
        for (; f + 2 <= count; f += 2)
            filterAvxFrames<numChannels, 2> (frames + f, stride, dest);

        if (f < count)
            filterAvxFrames<numChannels, 1> (frames + f, stride, dest);
    }

    bool haveAvx() noexcept
    {
        // The processor is asked once, on the first call; later calls read the stored answer.
        static const bool have = __builtin_cpu_supports ("avx");
        return have;
    }
   #endif

    void filterFrames (const Frame* frames, int count, int stride, int numChannels, float* const* dest) noexcept
    {
        // The closing flush in convertRun arrives here with no frames when the last batch was just
        // emptied or when all frames lay at an edge.
        if (count <= 0)
            return;

       #if LK_RESAMPLER_AVX
        if (haveAvx())
        {
            if (numChannels == 2)
                filterAvx<2> (frames, count, stride, dest);
            else
                filterAvx<1> (frames, count, stride, dest);

            return;
        }
       #endif

        if (numChannels == 2)
            filterPortable<2> (frames, count, stride, dest);
        else
            filterPortable<1> (frames, count, stride, dest);
    }
}

//==============================================================================
Resampler::Resampler (double in, double out, int halfTaps)
    : inRate (in), outRate (out)
{
    // A rate that is not above 0 has nothing to convert to or from: copy.
    if (! (inRate > 0.0) || ! (outRate > 0.0))
        return;

    ratio = inRate / outRate;
    // When converting down, the cutoff sits a little under the output's Nyquist frequency to limit
    // aliasing. From 48 kHz to 44.1 kHz it is 0.91875 × 0.965 = 0.8866; when converting up it is
    // 1.
    cutoff = outRate / inRate < 1.0 ? outRate / inRate * 0.965 : 1.0;

    // Returning here leaves the table empty, which is the state isPassThrough tests, and half
    // stays 0.
    if (std::abs (inRate - outRate) < equalRates)
        return;

    // A lower cutoff stretches the sinc, so the filter grows in proportion. With 48 taps a side
    // from 48 kHz to 44.1 kHz, 48 / 0.8866 rounds up to 55 a side, giving 110 taps and a stride of
    // 112.
    half = juce::jlimit (1, mostHalfTaps, (int) std::ceil (juce::jmax (1, halfTaps) / cutoff));
    taps = 2 * half;
    stride = (taps + lanes - 1) / lanes * lanes;

    // The zero fill matters for the padding: the filter loops read whole groups of eight, and
    // coefficients past taps must add nothing.
    table.assign ((size_t) (tableRows + 1) * (size_t) stride, 0.0f);

    const auto i0Beta = besselI0 (kaiserBeta);
    std::vector<double> row ((size_t) taps);

    for (int i = 0; i <= tableRows; ++i)
    {
        const auto f = (double) i / tableRows;
        double sum = 0.0;

        for (int j = 0; j < taps; ++j)
        {
            // Distance in input samples from the output position to tap j. With half = 2 and f =
            // 0.5 the four taps lie at -1.5, -0.5, 0.5 and 1.5.
            const auto t = (double) (j - half + 1) - f;
            const auto ct = cutoff * t;
            // At the centre the quotient would be 0 / 0, so the sinc's limit, 1, stands in for it.
            const auto s = std::abs (ct) < 1e-9 ? 1.0 : std::sin (juce::MathConstants<double>::pi * ct)
                                                           / (juce::MathConstants<double>::pi * ct);
            const auto r = t / half;
            // The window ends at |r| = 1. The test also keeps the square root's argument positive,
            // as for the last tap of row 0, where r is exactly 1.
            const auto w = std::abs (r) < 1.0 ? besselI0 (kaiserBeta * std::sqrt (1.0 - r * r)) / i0Beta : 0.0;

            row[(size_t) j] = cutoff * s * w;
            sum += row[(size_t) j];
        }

        // Unit gain at 0 Hz for every fractional position.
        auto* dest = table.data() + (size_t) i * (size_t) stride;

        for (int j = 0; j < taps; ++j)
            dest[j] = (float) (sum > 1e-12 ? row[(size_t) j] / sum : row[(size_t) j]);
    }
}

int64_t Resampler::outputLength (int64_t inputSamples) const noexcept
{
    if (isPassThrough())
        return inputSamples;

    // Rounds to the nearest sample: 1000 samples from 48 kHz to 44.1 kHz give 918.75, so 919.
    return (int64_t) std::llround ((double) inputSamples * outRate / inRate);
}

void Resampler::process (const juce::AudioBuffer<float>& in, int64_t inOrigin, int64_t outPos, int count,
                         juce::AudioBuffer<float>& out, int outStart) const
{
    const auto numChannels = juce::jmin (in.getNumChannels(), out.getNumChannels());
    outStart = juce::jmax (0, outStart);
    // If outStart lies past the end of out, count turns negative and the test below ends the call.
    count = juce::jmin (count, out.getNumSamples() - outStart);

    if (numChannels <= 0 || count <= 0)
        return;

    if (isPassThrough())
    {
        const auto inLength = (int64_t) in.getNumSamples();
        // Request start relative to in. With in holding 100 samples from position 1000, and 20
        // samples wanted from 990, from is -10, first is 10 and last is 20: ten zeros, then the
        // first ten samples of in.
        const auto from = outPos - inOrigin;

        // The part of the request that lies inside in; the rest is silence.
        const auto first = juce::jlimit<int64_t> (0, count, -from);
        // The lower bound of first keeps last from falling behind it when the request lies wholly
        // past in; the closing fill then silences the whole run.
        const auto last = juce::jlimit<int64_t> (first, count, inLength - from);

        for (int c = 0; c < numChannels; ++c)
        {
            auto* dest = out.getWritePointer (c, outStart);
            std::fill (dest, dest + first, 0.0f);

            if (last > first)
                std::memcpy (dest + first, in.getReadPointer (c) + from + first, (size_t) (last - first) * sizeof (float));

            std::fill (dest + last, dest + count, 0.0f);
        }

        return;
    }

    // Three channels, for example, become a run of two and a run of one.
    for (int c = 0; c < numChannels; c += 2)
        convertRun (in, inOrigin, outPos, count, out, outStart, c, juce::jmin (2, numChannels - c));
}

void Resampler::convertRun (const juce::AudioBuffer<float>& in, int64_t inOrigin, int64_t outPos, int count,
                            juce::AudioBuffer<float>& out, int outStart, int firstChannel, int numChannels) const
{
    const auto inLength = (int64_t) in.getNumSamples();
    // For a run of one channel both entries point to that same channel, so the second pointer
    // stays valid.
    const float* source[2] = { in.getReadPointer (firstChannel), in.getReadPointer (firstChannel + numChannels - 1) };
    float* dest[2] = { out.getWritePointer (firstChannel, outStart),
                       out.getWritePointer (firstChannel + numChannels - 1, outStart) };

    // Near the edges of in, the taps are gathered here with silence outside
    // it: on the stack for any usual pair of rates, so the audio thread never
    // allocates, and on the heap only for extreme down-conversions.
    constexpr int stackTaps = 1024;
    float stackEdge[2 * stackTaps];
    std::vector<float> heapEdge;
    // Stays null for a stride above 1024 until an edge frame turns up, so a run wholly inside the
    // input allocates nothing even then.
    float* edge = stride <= stackTaps ? stackEdge : nullptr;

    // Frames whose taps lie wholly inside in are gathered into batches and
    // filtered together, on the widest vector unit there is.
    Frame batch[framesPerBatch];
    int batched = 0;

    auto flush = [&]
    {
        filterFrames (batch, batched, stride, numChannels, dest);
        batched = 0;
    };

    for (int i = 0; i < count; ++i)
    {
        // Computed from the absolute output index rather than by adding ratio repeatedly, so
        // rounding errors do not pile up and a sample's position does not depend on where blocks
        // begin.
        const auto x = (double) (outPos + i) * ratio;
        const auto l = floorToInt (x);
        // Fraction measured in table rows. For x = 10.3 this is 307.2, so the frame blends row 307
        // with row 308 at a = 0.2.
        const auto p = (x - (double) l) * tableRows;
        const auto m = juce::jmin (tableRows - 1, (int) p);

        // The next free batch slot. An edge frame fills it without advancing batched, so the
        // following frame overwrites it.
        auto& frame = batch[batched];
        frame.r0 = table.data() + (size_t) m * (size_t) stride;
        frame.a = (float) (p - m);
        frame.index = i;

        // Index in in of the first tap, half - 1 samples before l. With l = 10, half = 55 and
        // inOrigin 0 it is -44, an edge frame.
        const auto base = l + 1 - half - inOrigin;

        // The test uses stride, not taps, because the filter also loads the input samples that
        // fall under the zero padding.
        if (base >= 0 && base + stride <= inLength)
        {
            frame.x[0] = source[0] + base;
            frame.x[1] = source[1] + base;

            if (++batched == framesPerBatch)
                flush();

            continue;
        }

        if (edge == nullptr)
        {
            heapEdge.resize ((size_t) stride * 2);
            edge = heapEdge.data();
        }

        for (int c = 0; c < numChannels; ++c)
        {
            auto* e = edge + (size_t) c * (size_t) stride;

            for (int j = 0; j < stride; ++j)
            {
                const auto at = base + j;
                e[j] = (at >= 0 && at < inLength) ? source[c][at] : 0.0f;
            }

            frame.x[c] = e;
        }

        // The one-channel filter reads only x[0]; this gives the second pointer a defined value
        // before the frame is copied.
        if (numChannels == 1)
            frame.x[1] = frame.x[0];

        // The gathered taps are reused by the next edge frame: filter this one now.
        const auto edgeFrame = frame;
        // Written ahead of frames still waiting in the batch, which is harmless because index
        // picks the destination.
        filterFrames (&edgeFrame, 1, stride, numChannels, dest);
    }

    flush();
}

//==============================================================================
StreamResampler::StreamResampler (double inRate, double outRate, int numChannels)
    : converter (inRate, outRate, 48),
      channels (juce::jmax (1, numChannels))
{
    // Clearing sets up the rule that samples beyond held are zero; append, drain and finish keep
    // it.
    history.setSize (channels, 4096 + 4 * converter.half);
    history.clear();
}

int StreamResampler::push (const juce::AudioBuffer<float>& in, int start, int n, juce::AudioBuffer<float>& out)
{
    if (! converter.isPassThrough())
    {
        append (in, start, n);
        return drain (out, false);
    }

    // Equal rates bypass the history and its counters, so out needs room for all n samples: those
    // that do not fit are not kept for a later call. When converting, surplus input waits in the
    // history instead.
    n = juce::jmin (juce::jmax (0, n), out.getNumSamples());
    const auto available = juce::jlimit (0, n, in.getNumSamples() - start);
    const auto numChannels = juce::jmin (channels, out.getNumChannels());

    for (int c = 0; c < numChannels; ++c)
    {
        auto* dest = out.getWritePointer (c);

        // The channel index stops at the input's last channel, so a mono input feeds all channels
        // of the stream.
        if (in.getNumChannels() > 0 && start >= 0 && available > 0)
            std::memcpy (dest, in.getReadPointer (juce::jmin (c, in.getNumChannels() - 1), start),
                         (size_t) available * sizeof (float));

        std::fill (dest + juce::jmax (0, available), dest + n, 0.0f);
    }

    return n;
}

void StreamResampler::append (const juce::AudioBuffer<float>& in, int start, int n)
{
    if (n <= 0)
        return;

    // Twice the needed size is taken so that growth, which allocates, stays rare: 5000 held plus
    // 4000 new makes room for 18000.
    if (held + n > history.getNumSamples())
    {
        juce::AudioBuffer<float> bigger (channels, 2 * (held + n));
        bigger.clear();

        for (int c = 0; c < channels; ++c)
            bigger.copyFrom (c, 0, history, c, 0, held);

        std::swap (history, bigger);
    }

    // Input that is not there (no channels, or past in's end) is silence,
    // which is what the history already holds beyond `held`.
    const auto available = juce::jlimit (0, n, in.getNumSamples() - start);

    if (in.getNumChannels() > 0 && start >= 0 && available > 0)
        for (int c = 0; c < channels; ++c)
            history.copyFrom (c, held, in, juce::jmin (c, in.getNumChannels() - 1), start, available);

    // Both counters grow by n even where input was missing, which keeps history sample 0 at
    // absolute position taken - held.
    held += n;
    taken += n;
}

int StreamResampler::drain (juce::AudioBuffer<float>& out, bool final)
{
    if (converter.isPassThrough())
        return 0;

    const auto room = out.getNumSamples();
    const auto ratio = converter.ratio;
    const auto half = (int64_t) converter.half;
    int count = 0;

    for (auto o = produced; count < room; ++o, ++count)
    {
        const auto centre = floorToInt ((double) o * ratio);

        // The last tap reads input centre + half, so this waits for one sample more than strictly
        // needed: with half = 48, output 0 needs 50 samples taken. In the final drain, output
        // stops once the filter's whole reach lies past end.
        if (final ? centre - half >= end : taken < centre + half + 2)
            break;
    }

    if (count > 0)
    {
        converter.process (history, taken - held, produced, count, out, 0);
        produced += count;
    }

    // Forget the input before the first sample the next output reads.
    const auto firstNeeded = floorToInt ((double) produced * ratio) - half;
    // At the start firstNeeded is negative and the lower limit prevents a drop; the upper limit
    // keeps the drop within what is held.
    const auto drop = (int) juce::jlimit<int64_t> (0, held, firstNeeded - (taken - held));

    if (drop > 0)
    {
        const auto keep = held - drop;

        for (int c = 0; c < channels; ++c)
        {
            auto* h = history.getWritePointer (c);
            std::memmove (h, h + drop, (size_t) keep * sizeof (float));
            // The vacated samples must be zeroed, or old audio would sit beyond held and could
            // reach a later filter sum.
            std::fill (h + keep, h + held, 0.0f);
        }

        held = keep;
    }

    return count;
}

int StreamResampler::finish (int64_t totalInput, juce::AudioBuffer<float>& out)
{
    // Counted in absolute input samples, like taken, and read only by the final drain.
    end = totalInput;

    if (converter.isPassThrough())
        return 0;

    // The filter's tail reads past the input: it must find silence there.
    for (int c = 0; c < channels; ++c)
        if (held < history.getNumSamples())
            history.clear (c, held, history.getNumSamples() - held);

    return drain (out, true);
}

//==============================================================================
namespace
{
    void sizeBuffer (juce::AudioBuffer<float>& buffer, int numChannels, int room)
    {
        // An unchanged shape is left alone, so preparing again with the same settings does not
        // resize these buffers.
        if (buffer.getNumChannels() != numChannels || buffer.getNumSamples() != room)
        {
            buffer.setSize (numChannels, room);
            buffer.clear();
        }
    }

    /** How many samples of a grain's start the search compares with the last grain. */
    int comparedLength (int overlap) noexcept     { return juce::jmax (64, overlap / 2); }

    /** Adds the sums of t[i] × x[i] and of x[i]² over n samples, four lanes at a time. */
    void correlate (const float* t, const float* x, int n, double& dot, double& energy) noexcept
    {
        float d[4] = {}, e[4] = {};
        int i = 0;

       #if LK_RESAMPLER_SSE
        auto vd = _mm_setzero_ps(), ve = _mm_setzero_ps();

        for (; i + 4 <= n; i += 4)
        {
            const auto vx = _mm_loadu_ps (x + i);
            vd = _mm_add_ps (vd, _mm_mul_ps (_mm_loadu_ps (t + i), vx));
            ve = _mm_add_ps (ve, _mm_mul_ps (vx, vx));
        }

        _mm_storeu_ps (d, vd);
        _mm_storeu_ps (e, ve);
       #else
        for (; i + 4 <= n; i += 4)
        {
            for (int k = 0; k < 4; ++k)
            {
                d[k] = d[k] + t[i + k] * x[i + k];
                e[k] = e[k] + x[i + k] * x[i + k];
            }
        }
       #endif

        // Leftover samples go into lane 0: for n = 10, two groups of four and then two single
        // samples.
        for (; i < n; ++i)
        {
            d[0] = d[0] + t[i] * x[i];
            e[0] = e[0] + x[i] * x[i];
        }

        dot += (double) ((d[0] + d[1]) + (d[2] + d[3]));
        energy += (double) ((e[0] + e[1]) + (e[2] + e[3]));
    }

    double clampSpeed (double speed) noexcept
    {
        // NaN plays at 1x, like any other speed that is not above 1.
        return speed > Stretcher::slowest ? juce::jmin (speed, Stretcher::fastest) : Stretcher::slowest;
    }
}

void Stretcher::prepare (double sampleRate, int numChannels, int maxBlock)
{
    rate = juce::jmax (sampleRate, 8000.0);
    channels = juce::jlimit (1, 2, numChannels);
    // At 48 kHz a grain is 1920 samples, overlap 960 and search 624.
    grain = juce::jmax (4, (int) std::lround (0.040 * rate));
    overlap = grain / 2;
    search = juce::jmax (4, (int) std::lround (0.013 * rate));
    maxBlock = juce::jmax (1, maxBlock);
    // inputFor asks for at most twice the input of one block at 3x. For maxBlock 512 that is 2 ×
    // 1536, plus 2 to spare.
    maxIn = 2 * (int) std::ceil (3.0 * maxBlock) + 2;

    sizeBuffer (tail, channels, grain + 8);
    // Equals the room of carry plus maxIn, so carried input and a new block fit together as long
    // as n is at most maxIn.
    sizeBuffer (input, channels, maxIn + 2 * search + grain + 64);
    sizeBuffer (output, channels, maxBlock + 2 * maxIn + 4 * grain);
    sizeBuffer (carry, channels, 2 * search + grain + 64);

    window.resize ((size_t) overlap);

    coarseTaps = (comparedLength (overlap) + 3) / 4;
    // The widest search has 2 × search / 4 + 1 coarse starts. At 48 kHz that is 313, and with 120
    // coarse taps the room is 433 samples per channel.
    coarseRoom = (2 * search) / 4 + 1 + coarseTaps;
    coarseTail.assign ((size_t) (channels * coarseTaps), 0.0f);
    coarseInput.assign ((size_t) (channels * coarseRoom), 0.0f);

    // Rising half of a raised cosine: 0 at the first sample and 0.5 halfway.
    for (int i = 0; i < overlap; ++i)
        window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * i / overlap));

    reset();
}

void Stretcher::reset()
{
    tail.clear();
    output.clear();
    carry.clear();
    position = 0.0;
    outFill = 0;
    outTaken = 0;
    carried = 0;
    started = false;
}

void Stretcher::process (const float* const* in, int n, double speed)
{
    if (grain <= 0)
        return;

    // Moves the samples not yet pulled to the front, so the room left in output can be measured
    // from outFill alone.
    if (outTaken > 0)
    {
        const auto left = juce::jmax (0, outFill - outTaken);

        for (int c = 0; c < channels; ++c)
        {
            auto* o = output.getWritePointer (c);
            std::memmove (o, o + outTaken, (size_t) left * sizeof (float));
        }

        outFill = left;
        outTaken = 0;
    }

    n = juce::jmax (0, n);
    const auto total = carried + n;

    // A block that does not fit is refused whole; the carried input and the queued samples stay as
    // they were.
    if (total > input.getNumSamples())
        return;

    for (int c = 0; c < channels; ++c)
    {
        auto* work = input.getWritePointer (c);
        std::memcpy (work, carry.getReadPointer (c), (size_t) carried * sizeof (float));

        const auto* source = in != nullptr ? in[c] : nullptr;

        if (source != nullptr)
            std::memcpy (work + carried, source, (size_t) n * sizeof (float));
        else
            std::fill (work + carried, work + total, 0.0f);
    }

    speed = clampSpeed (speed);
    int consumed = total;

    // Carried samples go out along with the new ones and consumed stays at total, so no carry
    // remains. Clearing started makes the next faster stretch begin with a grain that has no
    // crossfade.
    if (speed <= passThroughBelow)
    {
        const auto count = juce::jmin (total, output.getNumSamples() - outFill);

        for (int c = 0; c < channels; ++c)
            std::memcpy (output.getWritePointer (c, outFill), input.getReadPointer (c), (size_t) count * sizeof (float));

        outFill += count;
        position = 0.0;
        started = false;
        tail.clear();
    }
    else
    {
        auto p = (int) position;

        // Requires a full grain even at the latest start the search may choose. At 48 kHz the
        // first grain waits for 624 + 1920 = 2544 samples.
        while (total >= p + search + grain && outFill + overlap <= output.getNumSamples())
        {
            if (started)
                p = bestOffset (input, p, total);

            appendGrain (input, p, ! started);
            started = true;
            // Advances from the nominal position, not from the start bestOffset chose, so the
            // shifts do not add up and change the speed. At 1.5x and 48 kHz, each 960 output
            // samples step 1440 input samples.
            position += overlap * speed;
            p = (int) position;
        }

        // Keeps search samples before the next nominal start, since the next search may look back
        // that far. With p = 2880 and search 624, 2256 samples are dropped and position becomes
        // 624.
        consumed = juce::jlimit (0, total, p - search);
        position -= consumed;
    }

    carried = juce::jlimit (0, carry.getNumSamples(), total - consumed);

    for (int c = 0; c < channels; ++c)
        std::memcpy (carry.getWritePointer (c), input.getReadPointer (c, consumed), (size_t) carried * sizeof (float));
}

int Stretcher::inputFor (int blockSize, double speed) const noexcept
{
    speed = clampSpeed (speed);

    if (grain <= 0 || speed <= passThroughBelow)
        return blockSize;

    const auto cost = (int) std::ceil (blockSize * speed);
    const auto held = available();

    if (held >= blockSize + overlap + cost)
        return 0;

    // Adds the shortfall against one block plus one overlap, capped at cost so that the queue
    // fills over several blocks. For a block of 512 at 1.5x with overlap 960 and 1000 queued, that
    // is 768 + 472 = 1240.
    return cost + juce::jlimit (0, cost, blockSize + overlap - held);
}

int Stretcher::pull (float* const* out, int numChannels, int n) noexcept
{
    const auto count = juce::jlimit (0, available(), n);

    if (out != nullptr)
        for (int c = 0; c < juce::jmin (numChannels, channels); ++c)
            if (out[c] != nullptr)
                std::memcpy (out[c], output.getReadPointer (c, outTaken), (size_t) count * sizeof (float));

    // Advances even when out is null, which discards the samples. A return below n means the queue
    // ran dry and the rest of out was not written.
    outTaken += count;
    return count;
}

// Although const, this writes the shared coarse buffers, so two threads must not search with the
// same Stretcher at once.
int Stretcher::bestOffset (const juce::AudioBuffer<float>& in, int expected, int total) const
{
    const auto lo = juce::jmax (0, expected - search);
    // A start past total - grain would leave appendGrain without a whole grain to read.
    const auto hi = juce::jmin (expected + search, total - grain);

    if (hi <= lo || coarseTaps <= 0)
        return juce::jlimit (0, juce::jmax (0, total - grain), expected);

    const auto length = comparedLength (overlap);
    const auto candidates = (hi - lo) / 4 + 1;

    // The coarse pass compares every fourth sample at every fourth start, so
    // it reads only every fourth input sample: gathered once, they make each
    // comparison a run of neighbouring samples.
    for (int c = 0; c < channels; ++c)
    {
        const auto* t = tail.getReadPointer (c, overlap);
        const auto* x = in.getReadPointer (c, lo);
        auto* coarseT = coarseTail.data() + (size_t) c * (size_t) coarseTaps;
        auto* coarseX = coarseInput.data() + (size_t) c * (size_t) coarseRoom;

        for (int i = 0; i < coarseTaps; ++i)
            coarseT[i] = t[4 * i];

        for (int i = 0; i < candidates + coarseTaps - 1; ++i)
            coarseX[i] = x[4 * i];
    }

    // Normalised cross-correlation of the last grain's second half with a candidate's start.
    auto score = [] (double dot, double energy) { return dot / std::sqrt (1e-9 + energy); };

    auto best = juce::jlimit (lo, hi, expected);
    auto bestScore = -1e30;

    for (int k = 0; k < candidates; ++k)
    {
        double dot = 0.0, energy = 0.0;

        // The channels add into one score and so move by the same offset, which keeps them aligned
        // with each other.
        for (int c = 0; c < channels; ++c)
            correlate (coarseTail.data() + (size_t) c * (size_t) coarseTaps,
                       coarseInput.data() + (size_t) c * (size_t) coarseRoom + k, coarseTaps, dot, energy);

        // The tail's own energy is left out because it is the same for all candidates and cannot
        // change their order. The small constant in score prevents division by zero in silence,
        // where all scores are 0 and the earliest start wins.
        const auto v = score (dot, energy);

        if (v > bestScore)
        {
            bestScore = v;
            best = lo + 4 * k;
        }
    }

    // Rechecks at most nine starts around the coarse winner, now with neighbouring samples.
    // bestScore is reset because scores from thinned and full data cannot be compared.
    const auto from = juce::jmax (lo, best - 4), to = juce::jmin (hi, best + 4);
    bestScore = -1e30;

    for (int s = from; s <= to; ++s)
    {
        double dot = 0.0, energy = 0.0;

        for (int c = 0; c < channels; ++c)
            correlate (tail.getReadPointer (c, overlap), in.getReadPointer (c, s), length, dot, energy);

        const auto v = score (dot, energy);

        if (v > bestScore)
        {
            bestScore = v;
            best = s;
        }
    }

    return best;
}

void Stretcher::appendGrain (const juce::AudioBuffer<float>& in, int start, bool first)
{
    for (int c = 0; c < channels; ++c)
    {
        const auto* x = in.getReadPointer (c, start);
        auto* o = output.getWritePointer (c, outFill);
        auto* t = tail.getWritePointer (c, overlap);

        if (first)
        {
            std::memcpy (o, x, (size_t) overlap * sizeof (float));
        }
        else
        {
            // The two weights add up to 1 at each sample, so a steady signal that matches in both
            // grains keeps its level.
            for (int j = 0; j < overlap; ++j)
                o[j] = window[(size_t) j] * x[j] + (1.0f - window[(size_t) j]) * t[j];
        }

        // Only the grain's first half is output now. The second half waits in tail, where
        // bestOffset compares against it and the next call fades it out.
        std::memcpy (t, x + overlap, (size_t) overlap * sizeof (float));
    }

    // Moved on only after all channels are written, since they share this one write position.
    outFill += overlap;
}

} // namespace lk
