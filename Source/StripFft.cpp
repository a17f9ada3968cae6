/*
 * Computes complex and real FFTs on split real and imaginary scratch arrays, plus the loops that
 * window frames and turn spectra into powers, gains and scaled spectra. RealFFT packs a real frame
 * into a half-length FFT, fills that FFT's scratch itself in bit-reversed order, calls
 * transformSplit, then reads the result back from the same arrays. Many loops run in up to three
 * steps sharing one index: four AVX2 lanes if a process-wide switch allows, two SSE2 lanes, then
 * scalar code for the rest. init must come before any transform.
 */
#include "StripFft.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

// Where the compiler can build a function for a wider unit than the target's baseline,
// the FFT and the per-bin loops pick their AVX2 form at run time.
#if defined (__x86_64__) && (defined (__GNUC__) || defined (__clang__))
 #include <immintrin.h>
 #define LK_STRIP_AVX2 1
#else
 #define LK_STRIP_AVX2 0
#endif

namespace strip
{

using kernels::ln10Over20;
using kernels::fastDbToGain;
using kernels::fastPowerToDb;

namespace
{
    constexpr double pi = 3.14159265358979323846;

   #if LK_STRIP_SSE2
    using kernels::logPair;
    using kernels::expPair;

    /** Both lanes, any input: lanes outside the polynomial's range go to the library. */
    inline __m128d logOf (__m128d x) noexcept
    {
        // Both lanes go through the polynomial even if one is out of range; a bad lane's value is
        // overwritten below.
        const auto result = logPair (x);
        // Zero, negatives, subnormals, infinity and NaN all fail this test, NaN because an ordered
        // comparison with it is false.
        const auto inRange = _mm_and_pd (_mm_cmpge_pd (x, _mm_set1_pd (std::numeric_limits<double>::min())),
                                         _mm_cmple_pd (x, _mm_set1_pd (std::numeric_limits<double>::max())));
        if (_mm_movemask_pd (inRange) == 3)
            return result;

        // The aligned store and load forms need 16-byte alignment, hence alignas.
        alignas (16) double in[2], out[2];
        _mm_store_pd (in, x);
        _mm_store_pd (out, result);
        const auto mask = _mm_movemask_pd (inRange);
        for (int lane = 0; lane < 2; ++lane)
            if ((mask & (1 << lane)) == 0)
                out[lane] = std::log (in[lane]);
        return _mm_load_pd (out);
    }

    // e^x with the same fallback scheme as logOf: the fast result is kept where it holds and
    // single lanes are redone by std::exp, so minus infinity gives exactly 0.
    inline __m128d expOf (__m128d x) noexcept
    {
        const auto result = expPair (x);
        // Within these bounds e^x is a normal double, about 3.3e-308 to 3.0e307, so the power of
        // two can be built straight from exponent bits. NaN fails both comparisons and goes to the
        // library.
        const auto inRange = _mm_and_pd (_mm_cmpge_pd (x, _mm_set1_pd (-708.0)), _mm_cmple_pd (x, _mm_set1_pd (708.0)));
        if (_mm_movemask_pd (inRange) == 3)
            return result;

        alignas (16) double in[2], out[2];
        _mm_store_pd (in, x);
        _mm_store_pd (out, result);
        const auto mask = _mm_movemask_pd (inRange);
        for (int lane = 0; lane < 2; ++lane)
            if ((mask & (1 << lane)) == 0)
                out[lane] = std::exp (in[lane]);
        return _mm_load_pd (out);
    }
   #endif

   #if LK_STRIP_AVX2
    //==============================================================================
    // Four-lane AVX2 forms of the hot per-bin and FFT loops, picked at run time. Each lane
    // does exactly the IEEE operations of the two-lane form, in the same order and with no
    // fused multiply-add, so the output is the same to the bit on either path.

    bool cpuHasAvx2() noexcept
    {
        static const bool have = __builtin_cpu_supports ("avx2");
        return have;
    }

    /** Whether the four-lane forms are in use; MARL_STRIP_SSE2 in the environment keeps the
        two-lane ones, so the two paths can be compared on one machine.
    */
    std::atomic<bool>& wideLanes() noexcept
    {
        // Read once, on the first call: a later change of the environment has no effect. The
        // variable only has to exist; its value is not looked at.
        static std::atomic<bool> wide { cpuHasAvx2() && std::getenv ("MARL_STRIP_SSE2") == nullptr };
        return wide;
    }

    // Calls from baseline code into the AVX2 functions sit behind this test, because a CPU without
    // AVX2 would fault on them. Relaxed order is enough: the flag guards no other data.
    inline bool useAvx2() noexcept     { return wideLanes().load (std::memory_order_relaxed); }

    /** logPair, four lanes. */
    __attribute__ ((target ("avx2")))
    inline __m256d logQuad (__m256d x) noexcept
    {
        const auto one = _mm256_set1_pd (1.0);
        // Works on the raw IEEE bits, so x must be a positive normal double; logOfQuad replaces
        // the other lanes.
        const auto bits = _mm256_castpd_si256 (x);

        // Keeps the 52 fraction bits and puts the exponent of 1.0 over them, which gives m in [1,
        // 2).
        auto m = _mm256_or_pd (_mm256_and_pd (x, _mm256_castsi256_pd (_mm256_set1_epi64x (0x000fffffffffffffLL))), one);
        // AVX2 has no 64-bit integer to double conversion. Placing the exponent field in the low
        // bits of the pattern for 2^52 makes the double 2^52 + field; subtracting 2^52 + 1023 then
        // leaves the unbiased exponent. For x = 3 the field is 1024, so e = 1.
        const auto field = _mm256_or_si256 (_mm256_srli_epi64 (bits, 52), _mm256_set1_epi64x (0x4330000000000000LL));
        auto e = _mm256_sub_pd (_mm256_castsi256_pd (field), _mm256_set1_pd (4503599627370496.0 + 1023.0));
        // An m above sqrt 2 is halved and e raised by one, so f stays small on both sides of 0.
        // For x = 3, m = 1.5 becomes 0.75 and e becomes 2, and 0.75 * 2^2 is still 3.
        const auto high = _mm256_cmp_pd (m, _mm256_set1_pd (1.4142135623730950488), _CMP_GT_OS);
        m = _mm256_sub_pd (m, _mm256_and_pd (high, _mm256_mul_pd (m, _mm256_set1_pd (0.5))));
        e = _mm256_add_pd (e, _mm256_and_pd (high, one));
        const auto f = _mm256_sub_pd (m, one);

        // s = f / (2 + f) turns log (1 + f) into a series in odd powers of s. t1 and t2 gather
        // alternate terms in w = s^4, and the order of the sums must match logPair for equal bits.
        const auto s = _mm256_div_pd (f, _mm256_add_pd (_mm256_set1_pd (2.0), f));
        const auto z = _mm256_mul_pd (s, s);
        const auto w = _mm256_mul_pd (z, z);
        auto t1 = _mm256_mul_pd (w, _mm256_set1_pd (1.531383769920937332e-01));
        t1 = _mm256_mul_pd (w, _mm256_add_pd (_mm256_set1_pd (2.222219843214978396e-01), t1));
        t1 = _mm256_mul_pd (w, _mm256_add_pd (_mm256_set1_pd (3.999999999940941908e-01), t1));
        auto t2 = _mm256_mul_pd (w, _mm256_set1_pd (1.479819860511658591e-01));
        t2 = _mm256_mul_pd (w, _mm256_add_pd (_mm256_set1_pd (1.818357216161805012e-01), t2));
        t2 = _mm256_mul_pd (w, _mm256_add_pd (_mm256_set1_pd (2.857142874366239149e-01), t2));
        t2 = _mm256_mul_pd (z, _mm256_add_pd (_mm256_set1_pd (6.666666666666735130e-01), t2));
        const auto R = _mm256_add_pd (t2, t1);
        const auto halfSquare = _mm256_mul_pd (_mm256_mul_pd (_mm256_set1_pd (0.5), f), f);

        // ln 2 is split into a large and a tiny part. The tiny part times e is added to the other
        // small terms first, so its low bits are not lost against e times the large part.
        const auto tail = _mm256_add_pd (_mm256_mul_pd (s, _mm256_add_pd (halfSquare, R)),
                                         _mm256_mul_pd (e, _mm256_set1_pd (1.90821492927058770002e-10)));
        return _mm256_sub_pd (_mm256_mul_pd (e, _mm256_set1_pd (6.93147180369123816490e-01)),
                              _mm256_sub_pd (_mm256_sub_pd (halfSquare, tail), f));
    }

    /** expPair, four lanes; the integer steps widen to the same values. */
    __attribute__ ((target ("avx2")))
    inline __m256d expQuad (__m256d x) noexcept
    {
        const auto one = _mm256_set1_pd (1.0);

        // Rounds x / ln 2 to the nearest integer n, as the floor of v. Then e^x = 2^n * e^r with r
        // at most about half of ln 2 in size.
        const auto v = _mm256_add_pd (_mm256_mul_pd (x, _mm256_set1_pd (1.4426950408889634073599)), _mm256_set1_pd (0.5));
        auto n = _mm256_cvtepi32_pd (_mm256_cvttpd_epi32 (v));
        // The conversion truncates towards zero, which is one too high for negative fractions. For
        // x = -1, v is about -0.943 and truncates to 0; 0 > v, so n becomes -1.
        n = _mm256_sub_pd (n, _mm256_and_pd (_mm256_cmp_pd (n, v, _CMP_GT_OS), one));
        // n ln 2 is taken off in two steps, a short constant and its small remainder, so r keeps
        // its precision when n is large. For x = -1, r is about -0.307.
        auto r = _mm256_sub_pd (x, _mm256_mul_pd (n, _mm256_set1_pd (6.93145751953125e-1)));
        r = _mm256_sub_pd (r, _mm256_mul_pd (n, _mm256_set1_pd (1.42860682030941723212e-6)));
        const auto rr = _mm256_mul_pd (r, r);

        auto p = _mm256_set1_pd (1.26177193074810590878e-4);
        p = _mm256_add_pd (_mm256_mul_pd (p, rr), _mm256_set1_pd (3.02994407707441961300e-2));
        p = _mm256_add_pd (_mm256_mul_pd (p, rr), _mm256_set1_pd (9.99999999999999999910e-1));
        p = _mm256_mul_pd (p, r);
        auto q = _mm256_set1_pd (3.00198505138664455042e-6);
        q = _mm256_add_pd (_mm256_mul_pd (q, rr), _mm256_set1_pd (2.52448340349684104192e-3));
        q = _mm256_add_pd (_mm256_mul_pd (q, rr), _mm256_set1_pd (2.27265548208155028766e-1));
        q = _mm256_add_pd (_mm256_mul_pd (q, rr), _mm256_set1_pd (2.00000000000000000009e0));
        // e^r as the rational form 1 + 2p / (q - p), where p is odd and q even in r.
        auto y = _mm256_div_pd (p, _mm256_sub_pd (q, p));
        y = _mm256_add_pd (one, _mm256_add_pd (y, y));

        // Four 32-bit exponents, zero-extended to 64 bits as the unpack with zero does.
        const auto biased = _mm_add_epi32 (_mm256_cvttpd_epi32 (n), _mm_set1_epi32 (1023));
        // Shifting n + 1023 into the exponent field builds 2^n without a table. For |x| up to 708,
        // n lies within -1021 to 1021 and the field within 2 to 2044, so it never reaches the
        // patterns for zero, subnormals or infinity.
        const auto scale = _mm256_slli_epi64 (_mm256_cvtepu32_epi64 (biased), 52);
        return _mm256_mul_pd (y, _mm256_castsi256_pd (scale));
    }

    /** logOf, four lanes: lanes outside the polynomial's range go to the library. */
    __attribute__ ((target ("avx2")))
    inline __m256d logOfQuad (__m256d x) noexcept
    {
        const auto result = logQuad (x);
        const auto inRange = _mm256_and_pd (_mm256_cmp_pd (x, _mm256_set1_pd (std::numeric_limits<double>::min()), _CMP_GE_OS),
                                            _mm256_cmp_pd (x, _mm256_set1_pd (std::numeric_limits<double>::max()), _CMP_LE_OS));
        // One bit per lane; 15 means all four lanes can keep the polynomial's result, which skips
        // the trip through memory.
        const auto mask = _mm256_movemask_pd (inRange);
        if (mask == 15)
            return result;

        alignas (32) double in[4], out[4];
        _mm256_store_pd (in, x);
        _mm256_store_pd (out, result);
        for (int lane = 0; lane < 4; ++lane)
            if ((mask & (1 << lane)) == 0)
                out[lane] = std::log (in[lane]);
        return _mm256_load_pd (out);
    }

    // expOf, four lanes, with the same bounds of -708 and 708 and the same library fallback for
    // each lane outside them.
    __attribute__ ((target ("avx2")))
    inline __m256d expOfQuad (__m256d x) noexcept
    {
        const auto result = expQuad (x);
        const auto inRange = _mm256_and_pd (_mm256_cmp_pd (x, _mm256_set1_pd (-708.0), _CMP_GE_OS),
                                            _mm256_cmp_pd (x, _mm256_set1_pd (708.0), _CMP_LE_OS));
        const auto mask = _mm256_movemask_pd (inRange);
        if (mask == 15)
            return result;

        alignas (32) double in[4], out[4];
        _mm256_store_pd (in, x);
        _mm256_store_pd (out, result);
        for (int lane = 0; lane < 4; ++lane)
            if ((mask & (1 << lane)) == 0)
                out[lane] = std::exp (in[lane]);
        return _mm256_load_pd (out);
    }

    /** A 4x4 block of doubles, one row per register, transposed in place. */
    __attribute__ ((target ("avx2")))
    inline void transpose4 (__m256d& r0, __m256d& r1, __m256d& r2, __m256d& r3) noexcept
    {
        // The unpacks work inside each 128-bit half: with rows a, b, c, d, t0 is (a0, b0, a2, b2)
        // and t2 is (c0, d0, c2, d2).
        const auto t0 = _mm256_unpacklo_pd (r0, r1), t1 = _mm256_unpackhi_pd (r0, r1);
        const auto t2 = _mm256_unpacklo_pd (r2, r3), t3 = _mm256_unpackhi_pd (r2, r3);
        // 0x20 joins the low halves, giving column 0 as (a0, b0, c0, d0); 0x31 joins the high
        // halves, giving column 2 as (a2, b2, c2, d2).
        r0 = _mm256_permute2f128_pd (t0, t2, 0x20);
        r1 = _mm256_permute2f128_pd (t1, t3, 0x20);
        r2 = _mm256_permute2f128_pd (t0, t2, 0x31);
        r3 = _mm256_permute2f128_pd (t1, t3, 0x31);
    }

    /** The FFT's first pass (lengths 2 and 4) over groups of four points, four groups at a
        time: a transpose puts each group's point p in lane g of register p. Returns where the
        caller goes on.
    */
    __attribute__ ((target ("avx2")))
    int firstPassAvx2 (double* xr, double* xi, int n) noexcept
    {
        // For n of 4 or 8 the loop never runs and 0 is returned, so the caller's scalar loop does
        // all the groups. From 16 up, a power of two leaves nothing over.
        int i = 0;

        for (; i + 16 <= n; i += 16)
        {
            auto r0 = _mm256_loadu_pd (xr + i), r1 = _mm256_loadu_pd (xr + i + 4);
            auto r2 = _mm256_loadu_pd (xr + i + 8), r3 = _mm256_loadu_pd (xr + i + 12);
            auto i0 = _mm256_loadu_pd (xi + i), i1 = _mm256_loadu_pd (xi + i + 4);
            auto i2 = _mm256_loadu_pd (xi + i + 8), i3 = _mm256_loadu_pd (xi + i + 12);
            // After this r0 holds point 0 of four groups, r1 point 1 and so on, so one register
            // operation does the same step in four groups.
            transpose4 (r0, r1, r2, r3);
            transpose4 (i0, i1, i2, i3);

            const auto b0r = _mm256_add_pd (r0, r1), b0i = _mm256_add_pd (i0, i1);
            const auto b1r = _mm256_sub_pd (r0, r1), b1i = _mm256_sub_pd (i0, i1);
            const auto b2r = _mm256_add_pd (r2, r3), b2i = _mm256_add_pd (i2, i3);
            const auto b3r = _mm256_sub_pd (r2, r3), b3i = _mm256_sub_pd (i2, i3);
            r0 = _mm256_add_pd (b0r, b2r);  i0 = _mm256_add_pd (b0i, b2i);
            r2 = _mm256_sub_pd (b0r, b2r);  i2 = _mm256_sub_pd (b0i, b2i);
            // Point 1 is b1 + (-i) b3. Multiplying by -i swaps the parts and negates the new
            // imaginary one, which is why b3i goes into the real sum and b3r is taken from the
            // imaginary one. Point 3 has the opposite signs.
            r1 = _mm256_add_pd (b1r, b3i);  i1 = _mm256_sub_pd (b1i, b3r);
            r3 = _mm256_sub_pd (b1r, b3i);  i3 = _mm256_add_pd (b1i, b3r);

            // Transposes back, so that each group's four points are adjacent in memory again for
            // the next pass.
            transpose4 (r0, r1, r2, r3);
            transpose4 (i0, i1, i2, i3);
            _mm256_storeu_pd (xr + i, r0);       _mm256_storeu_pd (xr + i + 4, r1);
            _mm256_storeu_pd (xr + i + 8, r2);   _mm256_storeu_pd (xr + i + 12, r3);
            _mm256_storeu_pd (xi + i, i0);       _mm256_storeu_pd (xi + i + 4, i1);
            _mm256_storeu_pd (xi + i + 8, i2);   _mm256_storeu_pd (xi + i + 12, i3);
        }

        return i;
    }

    /** One radix-4 pass (two stages) of FFT::transformSplit, four butterflies at a time; h is a multiple of 4. */
    __attribute__ ((target ("avx2")))
    void radix4PassAvx2 (double* xr, double* xi, int n, int h,
                         const double* __restrict w1r, const double* __restrict w1i,
                         const double* __restrict w2r, const double* __restrict w2i) noexcept
    {
        for (int start = 0; start < n; start += 4 * h)
        {
            // The four quarters are h long and do not overlap, so __restrict holds. All eight
            // values are loaded before the first store, which makes the pass work in place.
            double* __restrict ar = xr + start;
            double* __restrict ai = xi + start;
            double* __restrict br = ar + h;
            double* __restrict bi = ai + h;
            double* __restrict cr = ar + 2 * h;
            double* __restrict ci = ai + 2 * h;
            double* __restrict dr = ar + 3 * h;
            double* __restrict di = ai + 3 * h;

            for (int j = 0; j < h; j += 4)
            {
                const auto c1 = _mm256_loadu_pd (w1r + j), s1 = _mm256_loadu_pd (w1i + j);
                const auto c2 = _mm256_loadu_pd (w2r + j), s2 = _mm256_loadu_pd (w2i + j);
                const auto Ar = _mm256_loadu_pd (ar + j), Ai = _mm256_loadu_pd (ai + j);
                const auto Br = _mm256_loadu_pd (br + j), Bi = _mm256_loadu_pd (bi + j);
                const auto Cr = _mm256_loadu_pd (cr + j), Ci = _mm256_loadu_pd (ci + j);
                const auto Dr = _mm256_loadu_pd (dr + j), Di = _mm256_loadu_pd (di + j);

                // The real part is c * re - s * im and the imaginary part c * im + s * re. A fused
                // multiply-add here would round once instead of twice and break bit equality with
                // the two-lane form.
                const auto tbr = _mm256_sub_pd (_mm256_mul_pd (c1, Br), _mm256_mul_pd (s1, Bi));
                const auto tbi = _mm256_add_pd (_mm256_mul_pd (c1, Bi), _mm256_mul_pd (s1, Br));
                const auto tdr = _mm256_sub_pd (_mm256_mul_pd (c1, Dr), _mm256_mul_pd (s1, Di));
                const auto tdi = _mm256_add_pd (_mm256_mul_pd (c1, Di), _mm256_mul_pd (s1, Dr));
                const auto a1r = _mm256_add_pd (Ar, tbr), a1i = _mm256_add_pd (Ai, tbi);
                const auto b1r = _mm256_sub_pd (Ar, tbr), b1i = _mm256_sub_pd (Ai, tbi);
                const auto c1r = _mm256_add_pd (Cr, tdr), c1i = _mm256_add_pd (Ci, tdi);
                const auto d1r = _mm256_sub_pd (Cr, tdr), d1i = _mm256_sub_pd (Ci, tdi);

                const auto tcr = _mm256_sub_pd (_mm256_mul_pd (c2, c1r), _mm256_mul_pd (s2, c1i));
                const auto tci = _mm256_add_pd (_mm256_mul_pd (c2, c1i), _mm256_mul_pd (s2, c1r));
                const auto ter = _mm256_sub_pd (_mm256_mul_pd (c2, d1r), _mm256_mul_pd (s2, d1i));
                const auto tei = _mm256_add_pd (_mm256_mul_pd (c2, d1i), _mm256_mul_pd (s2, d1r));
                _mm256_storeu_pd (ar + j, _mm256_add_pd (a1r, tcr));
                _mm256_storeu_pd (ai + j, _mm256_add_pd (a1i, tci));
                _mm256_storeu_pd (cr + j, _mm256_sub_pd (a1r, tcr));
                _mm256_storeu_pd (ci + j, _mm256_sub_pd (a1i, tci));
                // b and d are the upper half of the second stage, index j + h. Its twiddle is
                // w2[j] times -i, so only the first h entries of w2 are read and the turn costs no
                // multiplication.
                _mm256_storeu_pd (br + j, _mm256_add_pd (b1r, tei));
                _mm256_storeu_pd (bi + j, _mm256_sub_pd (b1i, ter));
                _mm256_storeu_pd (dr + j, _mm256_sub_pd (b1r, tei));
                _mm256_storeu_pd (di + j, _mm256_add_pd (b1i, ter));
            }
        }
    }

    /** One radix-2 stage of FFT::transformSplit, four butterflies at a time; half is a multiple of 4. */
    __attribute__ ((target ("avx2")))
    void radix2PassAvx2 (double* xr, double* xi, int n, int half,
                         const double* __restrict wr, const double* __restrict wi) noexcept
    {
        // Points j and j + half of each block of len form one butterfly, with twiddle j of the
        // stage.
        const auto len = 2 * half;

        for (int start = 0; start < n; start += len)
        {
            double* __restrict lr = xr + start;
            double* __restrict li = xi + start;
            double* __restrict hr = lr + half;
            double* __restrict hi = li + half;

            for (int j = 0; j < half; j += 4)
            {
                // Both inputs of each butterfly are in registers before either output is stored,
                // so lr and hr can be overwritten.
                const auto c = _mm256_loadu_pd (wr + j), sn = _mm256_loadu_pd (wi + j);
                const auto ur = _mm256_loadu_pd (hr + j), ui = _mm256_loadu_pd (hi + j);
                const auto tr = _mm256_sub_pd (_mm256_mul_pd (c, ur), _mm256_mul_pd (sn, ui));
                const auto ti = _mm256_add_pd (_mm256_mul_pd (c, ui), _mm256_mul_pd (sn, ur));
                const auto ar = _mm256_loadu_pd (lr + j), ai = _mm256_loadu_pd (li + j);
                _mm256_storeu_pd (hr + j, _mm256_sub_pd (ar, tr));
                _mm256_storeu_pd (hi + j, _mm256_sub_pd (ai, ti));
                _mm256_storeu_pd (lr + j, _mm256_add_pd (ar, tr));
                _mm256_storeu_pd (li + j, _mm256_add_pd (ai, ti));
            }
        }
    }

    /** Complex values (re, im pairs) of four bins as separate re and im registers. */
    __attribute__ ((target ("avx2")))
    inline void splitFour (const double* c, __m256d& re, __m256d& im) noexcept
    {
        // With bins (r0, i0, r1, i1) and (r2, i2, r3, i3), the permutes give (r0, i0, r2, i2) and
        // (r1, i1, r3, i3), and the unpacks then put the lanes in bin order. Unpacking alone would
        // leave them as 0, 2, 1, 3.
        const auto x0 = _mm256_loadu_pd (c), x1 = _mm256_loadu_pd (c + 4);
        const auto a = _mm256_permute2f128_pd (x0, x1, 0x20), b = _mm256_permute2f128_pd (x0, x1, 0x31);
        re = _mm256_unpacklo_pd (a, b);
        im = _mm256_unpackhi_pd (a, b);
    }

    /** RealFFT::forward's bins k .. k + 3 together while k + 3 < m; returns the next k. */
    __attribute__ ((target ("avx2")))
    int realForwardBinsAvx2 (const double* zr, const double* zi, const double* w, double* o, int k, int m) noexcept
    {
        // XOR with -0.0 flips only the sign bit, which negates without arithmetic.
        const auto halfV = _mm256_set1_pd (0.5), minusHalf = _mm256_set1_pd (-0.5), sign = _mm256_set1_pd (-0.0);

        // Starting from k = 1, the mirrored reads cover m - k - 3 to m - k, which stay within 1 to
        // m - 1. Bins 0 and m, which both need z[0], are left to the caller.
        for (; k + 3 < m; k += 4)
        {
            // z[m - k] .. z[m - k - 3], reversed into lane order.
            const auto ar = _mm256_loadu_pd (zr + k), ai = _mm256_loadu_pd (zi + k);
            // The load runs upwards from m - k - 3, and 0x1b reverses the four lanes, so lane 0
            // holds z[m - k].
            const auto br = _mm256_permute4x64_pd (_mm256_loadu_pd (zr + m - k - 3), 0x1b);
            const auto bi = _mm256_xor_pd (_mm256_permute4x64_pd (_mm256_loadu_pd (zi + m - k - 3), 0x1b), sign);
            const auto er = _mm256_mul_pd (halfV, _mm256_add_pd (ar, br)), ei = _mm256_mul_pd (halfV, _mm256_add_pd (ai, bi));
            const auto orr = _mm256_mul_pd (halfV, _mm256_sub_pd (ai, bi)), oi = _mm256_mul_pd (minusHalf, _mm256_sub_pd (ar, br));
            __m256d wr, wi;
            splitFour (w + 2 * k, wr, wi);
            const auto re = _mm256_add_pd (er, _mm256_sub_pd (_mm256_mul_pd (wr, orr), _mm256_mul_pd (wi, oi)));
            const auto im = _mm256_add_pd (ei, _mm256_add_pd (_mm256_mul_pd (wr, oi), _mm256_mul_pd (wi, orr)));
            // Undoes splitFour: the unpacks pair re with im but leave the bins as (0, 2) and (1,
            // 3), and the permutes put them back in memory order.
            const auto lo = _mm256_unpacklo_pd (re, im), hi = _mm256_unpackhi_pd (re, im);
            _mm256_storeu_pd (o + 2 * k, _mm256_permute2f128_pd (lo, hi, 0x20));
            _mm256_storeu_pd (o + 2 * k + 4, _mm256_permute2f128_pd (lo, hi, 0x31));
        }

        return k;
    }

    /** RealFFT::inverse's bins k .. k + 3 together while k + 3 < m; returns the next k. */
    __attribute__ ((target ("avx2")))
    int realInverseBinsAvx2 (const double* c, const double* w, double* zr, double* zi, const FFT& half, int k, int m) noexcept
    {
        const auto halfV = _mm256_set1_pd (0.5), sign = _mm256_set1_pd (-0.0);

        for (; k + 3 < m; k += 4)
        {
            __m256d xr, xi;
            splitFour (c + 2 * k, xr, xi);

            // Bins m - k .. m - k - 3 in lane order: p holds (m - k - 1, m - k), q (m - k - 3, m - k - 2).
            const auto p = _mm256_loadu_pd (c + 2 * (m - k - 1)), q = _mm256_loadu_pd (c + 2 * (m - k - 3));
            // The high halves of p and q hold bins m - k and m - k - 2, the low halves m - k - 1
            // and m - k - 3. Unpacking a with b interleaves them into descending bin order,
            // matching lanes k to k + 3.
            const auto a = _mm256_permute2f128_pd (p, q, 0x31), b = _mm256_permute2f128_pd (p, q, 0x20);
            const auto cr = _mm256_unpacklo_pd (a, b), ci = _mm256_xor_pd (_mm256_unpackhi_pd (a, b), sign);

            const auto er = _mm256_mul_pd (halfV, _mm256_add_pd (xr, cr)), ei = _mm256_mul_pd (halfV, _mm256_add_pd (xi, ci));
            const auto dr = _mm256_sub_pd (xr, cr), di = _mm256_sub_pd (xi, ci);
            __m256d wr, wi;
            splitFour (w + 2 * k, wr, wi);
            // The table holds the forward twiddles; the inverse needs their conjugates.
            wi = _mm256_xor_pd (wi, sign);
            const auto orr = _mm256_mul_pd (halfV, _mm256_sub_pd (_mm256_mul_pd (dr, wr), _mm256_mul_pd (di, wi)));
            const auto oi = _mm256_mul_pd (halfV, _mm256_add_pd (_mm256_mul_pd (dr, wi), _mm256_mul_pd (di, wr)));

            alignas (32) double re[4], im[4];
            _mm256_store_pd (re, _mm256_sub_pd (er, oi));
            _mm256_store_pd (im, _mm256_xor_pd (_mm256_add_pd (ei, orr), sign));

            // AVX2 has no scatter store, so the lanes go out one by one. Bit reversal is its own
            // inverse, so writing bin k to slot reversed (k) gives the same order as the gather in
            // forward.
            for (int lane = 0; lane < 4; ++lane)
            {
                const auto at = half.reversedIndex (k + lane);
                zr[at] = re[lane];
                zi[at] = im[lane];
            }
        }

        return k;
    }

    /** RealFFT::forward's load: even samples to re, odd to im, in bit-reversed order, four at a time. */
    __attribute__ ((target ("avx2")))
    int loadReversedAvx2 (const double* in, double* zr, double* zi, const FFT& half, int m) noexcept
    {
        // The pairs are read from scattered places but written in sequence, so only whole groups
        // of four are done and the returned j lets the scalar loop finish. With m below 4 it
        // returns 0.
        int j = 0;

        for (; j + 4 <= m; j += 4)
        {
            // Each (even, odd) pair is one load; four pairs are then split into re and im.
            const auto p0 = _mm_loadu_pd (in + 2 * half.reversedIndex (j));
            const auto p1 = _mm_loadu_pd (in + 2 * half.reversedIndex (j + 1));
            const auto p2 = _mm_loadu_pd (in + 2 * half.reversedIndex (j + 2));
            const auto p3 = _mm_loadu_pd (in + 2 * half.reversedIndex (j + 3));
            // Pairs 0 and 2 share one register and 1 and 3 the other, because the unpacks
            // interleave within 128-bit halves; this way re and im come out in the order j to j +
            // 3.
            const auto a = _mm256_insertf128_pd (_mm256_castpd128_pd256 (p0), p2, 1);
            const auto b = _mm256_insertf128_pd (_mm256_castpd128_pd256 (p1), p3, 1);
            _mm256_storeu_pd (zr + j, _mm256_unpacklo_pd (a, b));
            _mm256_storeu_pd (zi + j, _mm256_unpackhi_pd (a, b));
        }

        return j;
    }

    /** RealFFT::inverse's output: out = (re, -im) times scale, interleaved, four points at a time. */
    __attribute__ ((target ("avx2")))
    int storeScaledAvx2 (const double* zr, const double* zi, double scale, double* out, int m) noexcept
    {
        const auto scaleV = _mm256_set1_pd (scale), sign = _mm256_set1_pd (-0.0);
        int i = 0;

        for (; i + 4 <= m; i += 4)
        {
            const auto re = _mm256_mul_pd (_mm256_loadu_pd (zr + i), scaleV);
            // Flipping the sign undoes the conjugate that inverse put in before the forward
            // transform.
            const auto im = _mm256_mul_pd (_mm256_xor_pd (_mm256_loadu_pd (zi + i), sign), scaleV);
            const auto lo = _mm256_unpacklo_pd (re, im), hi = _mm256_unpackhi_pd (re, im);
            _mm256_storeu_pd (out + 2 * i, _mm256_permute2f128_pd (lo, hi, 0x20));
            _mm256_storeu_pd (out + 2 * i + 4, _mm256_permute2f128_pd (lo, hi, 0x31));
        }

        return i;
    }

    /** smoothNine over the padded power, summed left to right, four bins at a time. */
    __attribute__ ((target ("avx2")))
    int smoothNineAvx2 (const double* padded, double* smoothed, int bins) noexcept
    {
        const auto ninth = _mm256_set1_pd (1.0 / 9.0);
        int b = 0;

        // Bin b reads padded[b] to padded[b + 8], so padded must hold bins + 8 values. Smoothed
        // bin b is centred on padded[b + 4].
        for (; b + 4 <= bins; b += 4)
        {
            const auto* q = padded + b;
            auto sum = _mm256_add_pd (_mm256_loadu_pd (q), _mm256_loadu_pd (q + 1));
            // Adds one neighbour at a time, in the order of the scalar sum. Pairing the terms or
            // keeping a running sum would round differently and give other bits.
            for (int t = 2; t < 9; ++t)
                sum = _mm256_add_pd (sum, _mm256_loadu_pd (q + t));
            _mm256_storeu_pd (smoothed + b, _mm256_mul_pd (sum, ninth));
        }

        return b;
    }

    /** addBinPowers: power[b] += |X[b]|^2 share (infinite where a part is infinite), four bins at a time. */
    __attribute__ ((target ("avx2")))
    int addPowerAvx2 (const double* c, double* power, int bins, double share) noexcept
    {
        const auto shareV = _mm256_set1_pd (share), infinity = _mm256_set1_pd (std::numeric_limits<double>::infinity());
        // Everything but the sign bit, so that minus infinity also matches the test against
        // infinity.
        const auto magnitude = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
        int b = 0;

        for (; b + 4 <= bins; b += 4)
        {
            __m256d re, im;
            splitFour (c + 2 * b, re, im);
            const auto sum = _mm256_add_pd (_mm256_mul_pd (re, re), _mm256_mul_pd (im, im));
            // An infinite part next to a NaN part would make the plain sum NaN. The mask forces
            // such a bin to infinity, while a NaN with no infinite part stays NaN.
            const auto infinite = _mm256_or_pd (_mm256_cmp_pd (_mm256_and_pd (re, magnitude), infinity, _CMP_EQ_OQ),
                                                _mm256_cmp_pd (_mm256_and_pd (im, magnitude), infinity, _CMP_EQ_OQ));
            const auto p = _mm256_or_pd (_mm256_and_pd (infinite, infinity), _mm256_andnot_pd (infinite, sum));
            _mm256_storeu_pd (power + b, _mm256_add_pd (_mm256_loadu_pd (power + b), _mm256_mul_pd (p, shareV)));
        }

        return b;
    }

    /** spectralGains, four bins at a time; returns the next bin and ORs any cut into anyCut. */
    __attribute__ ((target ("avx2")))
    int gainsAvx2 (const double* smoothed, const double* noiseInverse, double* gainDb, int bins,
                   const kernels::GainShape& shape, bool& anyCut) noexcept
    {
        const auto closedV = _mm256_set1_pd (shape.closedRatio), openV = _mm256_set1_pd (shape.openRatio);
        const auto reductionV = _mm256_set1_pd (shape.reduction), bottomV = _mm256_set1_pd (shape.bottom);
        const auto keepV = _mm256_set1_pd (shape.keep), moveV = _mm256_set1_pd (1.0 - shape.keep);
        // All ones or all zeros in each lane. On the first gains it switches the easing off, so
        // whatever gainDb held before does not affect the result.
        const auto smoothingOn = _mm256_castsi256_pd (_mm256_set1_epi64x (shape.firstGains ? 0 : -1));
        const auto zero = _mm256_setzero_pd(), one = _mm256_set1_pd (1.0), sign = _mm256_set1_pd (-0.0);
        auto cut = _mm256_setzero_pd();
        int b = 0;

        for (; b + 4 <= bins; b += 4)
        {
            // The tiny offset keeps the ratio above zero, so a silent bin has a finite logarithm:
            // a product of 0 gives -300 dB instead of minus infinity.
            const auto ratio = _mm256_add_pd (_mm256_mul_pd (_mm256_loadu_pd (smoothed + b), _mm256_loadu_pd (noiseInverse + b)),
                                              _mm256_set1_pd (1e-30));
            const auto closed = _mm256_cmp_pd (ratio, closedV, _CMP_LE_OS);
            const auto open = _mm256_cmp_pd (ratio, openV, _CMP_GE_OS);
            // Starts from the full cut, which is right for closed lanes. The other lanes are
            // replaced in the steps below.
            auto g = _mm256_xor_pd (reductionV, sign);

            // The logarithm is the costly part, so it is skipped when each lane is either closed
            // or open.
            if (_mm256_movemask_pd (_mm256_or_pd (closed, open)) != 15)
            {
                const auto snr = _mm256_mul_pd (_mm256_set1_pd (4.3429448190325182765), logOfQuad (ratio));
                // x runs from 0 at bottom to 1 at 27 dB above it, and s = x^2 (3 - 2x) smooths
                // both ends. At 13.5 dB above bottom x and s are 0.5, so a reduction of 12 gives
                // -6 dB.
                auto x = _mm256_mul_pd (_mm256_sub_pd (snr, bottomV), _mm256_set1_pd (1.0 / 27.0));
                // min and max return their second operand if the first is NaN, so a NaN ratio ends
                // at x = 1, which means no cut. Swapping the operands would change that.
                x = _mm256_max_pd (_mm256_min_pd (x, one), zero);
                const auto s = _mm256_mul_pd (_mm256_mul_pd (x, x), _mm256_sub_pd (_mm256_set1_pd (3.0), _mm256_add_pd (x, x)));
                const auto between = _mm256_mul_pd (_mm256_xor_pd (_mm256_sub_pd (one, s), sign), reductionV);
                g = _mm256_or_pd (_mm256_and_pd (closed, g), _mm256_andnot_pd (closed, between));
            }

            // The inner andnot leaves lanes that are open but not closed, so closed wins if both
            // hold, as in the scalar branch order.
            g = _mm256_andnot_pd (_mm256_andnot_pd (closed, open), g); // 0 where open

            const auto previous = _mm256_loadu_pd (gainDb + b);
            // Only a move to a lower gain is eased; a rising gain is taken at once. With keep =
            // 0.75, previous = 0 and a target of -12, the gain goes to -3 and on the next call to
            // -5.25.
            const auto deepen = _mm256_and_pd (smoothingOn, _mm256_cmp_pd (previous, g, _CMP_GT_OS));
            const auto eased = _mm256_add_pd (_mm256_mul_pd (g, moveV), _mm256_mul_pd (previous, keepV));
            g = _mm256_or_pd (_mm256_and_pd (deepen, eased), _mm256_andnot_pd (deepen, g));
            _mm256_storeu_pd (gainDb + b, g);
            cut = _mm256_or_pd (cut, _mm256_cmp_pd (g, zero, _CMP_LT_OS));
        }

        // ORs into the flag instead of setting it, so that the loops for the remaining bins can
        // add to it. A gain of -0.0 does not count as a cut.
        anyCut = anyCut || _mm256_movemask_pd (cut) != 0;
        return b;
    }

    /** gainFactors: the linear factors for the bins whose gain moved, four bins at a time; returns the next bin. */
    __attribute__ ((target ("avx2")))
    int factorsAvx2 (const double* gainDb, double* gainLinearDb, double* gainLinear, int bins) noexcept
    {
        int b = 0;

        for (; b + 4 <= bins; b += 4)
        {
            const auto g = _mm256_loadu_pd (gainDb + b);
            // gainLinearDb remembers the gain each factor was made from. The unordered comparison
            // counts NaN as moved, as != does in the scalar loop.
            const auto moved = _mm256_cmp_pd (g, _mm256_loadu_pd (gainLinearDb + b), _CMP_NEQ_UQ);

            if (_mm256_movemask_pd (moved) != 0)
            {
                const auto factor = _mm256_sub_pd (expOfQuad (_mm256_mul_pd (g, _mm256_set1_pd (ln10Over20))), _mm256_set1_pd (1.0));
                // The stored factor is the linear gain minus one, so 0 means no change. At -20 dB
                // it is 0.1 - 1 = -0.9; gains of 0 dB and above give 0.
                const auto fresh = _mm256_and_pd (_mm256_cmp_pd (g, _mm256_setzero_pd(), _CMP_LT_OS), factor);
                const auto old = _mm256_loadu_pd (gainLinear + b);
                _mm256_storeu_pd (gainLinear + b, _mm256_or_pd (_mm256_and_pd (moved, fresh), _mm256_andnot_pd (moved, old)));
                _mm256_storeu_pd (gainLinearDb + b, g);
            }
        }

        return b;
    }

    /** out[b] = spectrum[b] * gain[b] for complex bins and real gains, two bins per register. */
    __attribute__ ((target ("avx2")))
    int scaleBinsAvx2 (const double* spectrum, const double* gain, double* out, int bins) noexcept
    {
        int b = 0;

        for (; b + 2 <= bins; b += 2)
        {
            // (g0, g0, g1, g1): each part of a bin times its real gain.
            const auto g = _mm256_permute4x64_pd (_mm256_castpd128_pd256 (_mm_loadu_pd (gain + b)), 0x50);
            // The load comes before the store to the same bins, so out may be the spectrum itself.
            _mm256_storeu_pd (out + 2 * b, _mm256_mul_pd (_mm256_loadu_pd (spectrum + 2 * b), g));
        }

        return b;
    }

    /** windowFromRing's and overlapAdd's runs, built for AVX2: the same products and sums per sample. */
    __attribute__ ((target ("avx2")))
    void windowRunAvx2 (const double* __restrict ring, const double* __restrict window, double* __restrict out, int n) noexcept
    {
        // n is 0 when the ring does not wrap, and the loop then does nothing. The three ranges
        // must not overlap, as __restrict promises the compiler.
        for (int i = 0; i < n; ++i)
            out[i] = ring[i] * window[i];
    }

    // Adds to the ring and does not overwrite it, so frames that overlap build up in the same
    // samples.
    __attribute__ ((target ("avx2")))
    void addRunAvx2 (double* __restrict ring, const double* __restrict window, const double* __restrict frame, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            ring[i] += frame[i] * window[i];
    }

    /** powersToDb's and dbsToGains's four-lane runs; each returns how far it got, the rest is left to the two-lane form. */
    __attribute__ ((target ("avx2")))
    int powersToDbAvx2 (double* v, int n, double floor) noexcept
    {
        // The scale is 10 / ln 10, which turns a natural logarithm into decibels of power: 0.01
        // gives -20. The floor is the second operand of max so that a NaN becomes the floor.
        const auto floorV = _mm256_set1_pd (floor), scaleV = _mm256_set1_pd (4.3429448190325182765);
        int i = 0;
        for (; i + 4 <= n; i += 4)
            _mm256_storeu_pd (v + i, _mm256_mul_pd (scaleV, logOfQuad (_mm256_max_pd (_mm256_loadu_pd (v + i), floorV))));
        return i;
    }

    __attribute__ ((target ("avx2")))
    int dbsToGainsAvx2 (double* v, int n) noexcept
    {
        // e^(dB ln 10 / 20) is 10^(dB / 20), the amplitude gain: -20 gives 0.1. Minus infinity
        // falls outside expQuad's range and becomes 0 through the library.
        int i = 0;
        for (; i + 4 <= n; i += 4)
            _mm256_storeu_pd (v + i, expOfQuad (_mm256_mul_pd (_mm256_loadu_pd (v + i), _mm256_set1_pd (ln10Over20))));
        return i;
    }

    /** The gate's gains from its states, four at a time (see gateGainsFromStates); returns how far it got. */
    __attribute__ ((target ("avx2")))
    int gateGainsAvx2 (double* v, int n, double exponent, double& state, double& gain) noexcept
    {
        int i = 0;
        for (; i + 4 <= n; i += 4)
        {
            // state and gain belong together: gain is the result for state. A run that sits at
            // that state takes the known gain and skips log and exp; a NaN never matches and is
            // worked out each time.
            if (v[i] == state && v[i + 1] == state && v[i + 2] == state && v[i + 3] == state)
            {
                v[i] = v[i + 1] = v[i + 2] = v[i + 3] = gain;
                continue;
            }

            const auto states = _mm256_loadu_pd (v + i);
            // States of exactly 1 are given exactly 1 by the mask instead of whatever exp and log
            // round to.
            const auto open = _mm256_cmp_pd (states, _mm256_set1_pd (1.0), _CMP_EQ_OQ);
            // state^exponent, so a state of 0.5 with exponent 2 gives 0.25. A state of 0 goes
            // through log = minus infinity to a gain of 0 when the exponent is positive.
            const auto g = expOfQuad (_mm256_mul_pd (_mm256_set1_pd (exponent), logOfQuad (states)));
            // Must come before the store, which overwrites the states with gains in the same
            // array.
            state = v[i + 3];
            _mm256_storeu_pd (v + i, _mm256_or_pd (_mm256_and_pd (open, _mm256_set1_pd (1.0)), _mm256_andnot_pd (open, g)));
            gain = v[i + 3];
        }
        return i;
    }
   #else
    // windowFromRing and overlapAdd call this outside any #if, so builds without the AVX2 forms
    // need it too. As a constant it lets the compiler drop their wide branch.
    inline bool useAvx2() noexcept     { return false; }
   #endif
}

//==============================================================================
bool FFT::useWideLanes (bool wide) noexcept
{
   #if LK_STRIP_AVX2
    // Returns the former setting, so a caller can put it back. A request for wide lanes is ANDed
    // with what the CPU supports, so it cannot switch them on where they would fault. The switch
    // covers all FFT objects and the kernels.
    return wideLanes().exchange (wide && cpuHasAvx2(), std::memory_order_relaxed);
   #else
    (void) wide;
    // There is nothing to switch in this build, and the two-lane or scalar forms stay in use.
    return false;
   #endif
}

// Builds the tables and scratch for one size. The vectors may allocate here, so that the
// transforms themselves do not have to; calling it again rebuilds them all for the new size.
void FFT::init (int newSize)
{
    // Settle the lane choice here, off the audio thread.
    useAvx2();

    size = std::max (1, newSize);
    jassert ((size & (size - 1)) == 0); // the radix-2 passes and the bit reversal need a power of two
    twiddles.resize ((size_t) std::max (1, size / 2));

    // Twiddle k is e^(-2 pi i k / size), and half a turn is enough because each butterfly gets the
    // other half by subtraction.
    for (int k = 0; k < size / 2; ++k)
    {
        auto re = std::cos (2.0 * pi * k / size);
        auto im = -std::sin (2.0 * pi * k / size);
        twiddles[(size_t) k] = { std::isnan (re) ? 0.0 : re, std::isnan (im) ? 0.0 : im };
    }

    // bits ends as log2 of the size: 3 for a size of 8.
    int bits = 0;
    while ((1 << bits) < size)
        ++bits;

    reversal.resize ((size_t) size);
    // Mirrors the lowest bits of j. For a size of 8, j = 1 (001) maps to 4 (100) and j = 3 (011)
    // to 6 (110).
    for (int j = 0; j < size; ++j)
    {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            if ((j >> b) & 1)
                r |= 1 << (bits - 1 - b);
        reversal[(size_t) j] = r;
    }

    // The twiddles of the stage of half-length h sit contiguously at [h, 2h), so the
    // butterflies read them in order; real and imaginary parts are kept apart.
    stageCos.assign ((size_t) std::max (2, size), 1.0);
    // Half-lengths 1, 2, 4 up to size / 2 fill slots 1 to size - 1. Slot 0 belongs to no stage and
    // keeps its fill value.
    stageSin.assign ((size_t) std::max (2, size), 0.0);
    for (int h = 1; h < size; h <<= 1)
        for (int j = 0; j < h; ++j)
        {
            // A stage of length 2h needs every size / (2h)-th twiddle. With size 8 and h = 2 the
            // step is 2, so j = 1 takes twiddle 2, which is -i, and lands in slot 3.
            const auto& w = twiddles[(size_t) (j * (size / (2 * h)))];
            stageCos[(size_t) (h + j)] = w.real();
            stageSin[(size_t) (h + j)] = w.imag();
        }

    // The const transforms write here, so const does not make an FFT object shareable: two threads
    // running one object at once would mix their data.
    re.assign ((size_t) size, 0.0);
    im.assign ((size_t) size, 0.0);
}

// Transforms size values in place, in natural order at both ends. The inverse is scaled by 1 /
// size, so a forward run followed by an inverse one gives the input back up to rounding.
void FFT::run (std::complex<double>* data, bool inverse) const
{
    const auto n = size;
    // A transform of one point is the identity, so there is nothing to do.
    if (n <= 1 || data == nullptr)
        return;

    // The standard lets an array of std::complex<double> be read as (re, im) pairs of doubles.
    auto* d = reinterpret_cast<double*> (data);
    auto* xr = re.data();
    auto* xi = im.data();

    // The inverse is the forward transform of the conjugate, conjugated and scaled.
    const auto sign = inverse ? -1.0 : 1.0;
    for (int j = 0; j < n; ++j)
    {
        // Reordering while copying into the scratch costs no extra pass, and the butterflies then
        // leave their output in natural order.
        const auto r = reversal[(size_t) j];
        xr[j] = d[2 * r];
        xi[j] = sign * d[2 * r + 1];
    }

    transformSplit();

    if (inverse)
    {
        const auto scale = 1.0 / n;
        for (int j = 0; j < n; ++j)
        {
            d[2 * j] = xr[j] * scale;
            d[2 * j + 1] = -xi[j] * scale;
        }
    }
    else
    {
        for (int j = 0; j < n; ++j)
        {
            d[2 * j] = xr[j];
            d[2 * j + 1] = xi[j];
        }
    }
}

// Expects re and im already filled in bit-reversed order and leaves the unscaled forward transform
// there in natural order. run and RealFFT do the loading, conjugating and scaling around it.
void FFT::transformSplit() const noexcept
{
    if (size <= 1)
        return;

    // len is the length of the next stage still to do. For size 32 the first pass covers 2 and 4,
    // radix4Pass (4) covers 8 and 16, and radix2Pass (16) covers 32. For size 16 no radix-2 stage
    // is left.
    auto len = firstStages();

    // Two stages at a time (radix 4) while both fit: half the passes over the data.
    for (; len * 2 <= size; len <<= 2)
        radix4Pass (len / 2);

    // Runs at most once: the loop above stops only when fewer than two stages are left.
    for (; len <= size; len <<= 1)
        radix2Pass (len / 2);
}

// Does the stages that need no twiddle multiplication and returns the length of the next one. The
// vector passes cannot do these, since their inner loops need a half-length of at least 2.
int FFT::firstStages() const noexcept
{
    const auto n = size;
    auto* xr = re.data();
    auto* xi = im.data();

    // Only size 2 gets here, because transformSplit returns early for size 1 and sizes are powers
    // of two.
    if (n < 4)
    {
        // Point 0 is copied because its slot is overwritten before the difference is taken.
        const auto ar = xr[0], ai = xi[0];
        xr[0] = ar + xr[1];  xi[0] = ai + xi[1];
        xr[1] = ar - xr[1];  xi[1] = ai - xi[1];
        // The next length would be 4, which is more than the size, so both loops in transformSplit
        // end at once.
        return 4;
    }

    // Groups that the wide pass has finished are skipped: i comes back as n from 16 points up and
    // as 0 for 4 or 8.
    int i = 0;

   #if LK_STRIP_AVX2
    if (useAvx2())
        i = firstPassAvx2 (xr, xi, n);
   #endif

    // Lengths 2 and 4 in one pass: their twiddles are 1 and -i.
    for (; i < n; i += 4)
    {
        const auto b0r = xr[i] + xr[i + 1],     b0i = xi[i] + xi[i + 1];
        const auto b1r = xr[i] - xr[i + 1],     b1i = xi[i] - xi[i + 1];
        const auto b2r = xr[i + 2] + xr[i + 3], b2i = xi[i + 2] + xi[i + 3];
        const auto b3r = xr[i + 2] - xr[i + 3], b3i = xi[i + 2] - xi[i + 3];
        xr[i] = b0r + b2r;      xi[i] = b0i + b2i;
        xr[i + 2] = b0r - b2r;  xi[i + 2] = b0i - b2i;
        xr[i + 1] = b1r + b3i;  xi[i + 1] = b1i - b3r;
        xr[i + 3] = b1r - b3i;  xi[i + 3] = b1i + b3r;
    }

    return 8;
}

// Does the stages of length 2h and 4h together, loading and storing each value once. h is the
// half-length of the first of the two, so the stage tables are read from slot h and slot 2h.
void FFT::radix4Pass (int h) const noexcept
{
    // The second stage's upper twiddle is the lower one turned by -i, which is exact.
    const auto n = size;
    auto* xr = re.data();
    auto* xi = im.data();
    const double* __restrict w1r = stageCos.data() + h;
    const double* __restrict w1i = stageSin.data() + h;
    const double* __restrict w2r = stageCos.data() + 2 * h;
    const double* __restrict w2i = stageSin.data() + 2 * h;
    jassert (h % 2 == 0 && 4 * h <= n); // the two-lane butterflies below take pairs

   #if LK_STRIP_AVX2
    // The wide form steps by 4 and would run past the quarter if h were 2. transformSplit passes
    // 4, 16, 64 and so on, so it passes this test.
    if (useAvx2() && h % 4 == 0)
    {
        radix4PassAvx2 (xr, xi, n, h, w1r, w1i, w2r, w2i);
        return;
    }
   #endif

    for (int start = 0; start < n; start += 4 * h)
    {
        double* __restrict ar = xr + start;
        double* __restrict ai = xi + start;
        double* __restrict br = ar + h;
        double* __restrict bi = ai + h;
        double* __restrict cr = ar + 2 * h;
        double* __restrict ci = ai + 2 * h;
        double* __restrict dr = ar + 3 * h;
        double* __restrict di = ai + 3 * h;

       #if LK_STRIP_SSE2
        for (int j = 0; j < h; j += 2)
        {
            const auto c1 = _mm_loadu_pd (w1r + j), s1 = _mm_loadu_pd (w1i + j);
            const auto c2 = _mm_loadu_pd (w2r + j), s2 = _mm_loadu_pd (w2i + j);
            const auto Ar = _mm_loadu_pd (ar + j), Ai = _mm_loadu_pd (ai + j);
            const auto Br = _mm_loadu_pd (br + j), Bi = _mm_loadu_pd (bi + j);
            const auto Cr = _mm_loadu_pd (cr + j), Ci = _mm_loadu_pd (ci + j);
            const auto Dr = _mm_loadu_pd (dr + j), Di = _mm_loadu_pd (di + j);

            // First stage: (a, b) and (c, d) with the same twiddle.
            const auto tbr = _mm_sub_pd (_mm_mul_pd (c1, Br), _mm_mul_pd (s1, Bi));
            const auto tbi = _mm_add_pd (_mm_mul_pd (c1, Bi), _mm_mul_pd (s1, Br));
            const auto tdr = _mm_sub_pd (_mm_mul_pd (c1, Dr), _mm_mul_pd (s1, Di));
            const auto tdi = _mm_add_pd (_mm_mul_pd (c1, Di), _mm_mul_pd (s1, Dr));
            const auto a1r = _mm_add_pd (Ar, tbr), a1i = _mm_add_pd (Ai, tbi);
            const auto b1r = _mm_sub_pd (Ar, tbr), b1i = _mm_sub_pd (Ai, tbi);
            const auto c1r = _mm_add_pd (Cr, tdr), c1i = _mm_add_pd (Ci, tdi);
            const auto d1r = _mm_sub_pd (Cr, tdr), d1i = _mm_sub_pd (Ci, tdi);

            // Second stage: (a, c) with w2, (b, d) with -i w2.
            const auto tcr = _mm_sub_pd (_mm_mul_pd (c2, c1r), _mm_mul_pd (s2, c1i));
            const auto tci = _mm_add_pd (_mm_mul_pd (c2, c1i), _mm_mul_pd (s2, c1r));
            const auto ter = _mm_sub_pd (_mm_mul_pd (c2, d1r), _mm_mul_pd (s2, d1i));
            const auto tei = _mm_add_pd (_mm_mul_pd (c2, d1i), _mm_mul_pd (s2, d1r));
            _mm_storeu_pd (ar + j, _mm_add_pd (a1r, tcr));
            _mm_storeu_pd (ai + j, _mm_add_pd (a1i, tci));
            _mm_storeu_pd (cr + j, _mm_sub_pd (a1r, tcr));
            _mm_storeu_pd (ci + j, _mm_sub_pd (a1i, tci));
            _mm_storeu_pd (br + j, _mm_add_pd (b1r, tei));  // b + (-i) t = (b.r + t.i, b.i - t.r)
            _mm_storeu_pd (bi + j, _mm_sub_pd (b1i, ter));
            _mm_storeu_pd (dr + j, _mm_sub_pd (b1r, tei));
            _mm_storeu_pd (di + j, _mm_add_pd (b1i, ter));
        }
       #else
        // The same two stages one butterfly at a time, for targets without SSE2. The results go to
        // locals first because the four outputs overwrite the inputs.
        for (int j = 0; j < h; ++j)
        {
            const auto tbr = w1r[j] * br[j] - w1i[j] * bi[j], tbi = w1r[j] * bi[j] + w1i[j] * br[j];
            const auto tdr = w1r[j] * dr[j] - w1i[j] * di[j], tdi = w1r[j] * di[j] + w1i[j] * dr[j];
            const auto a1r = ar[j] + tbr, a1i = ai[j] + tbi, b1r = ar[j] - tbr, b1i = ai[j] - tbi;
            const auto c1r = cr[j] + tdr, c1i = ci[j] + tdi, d1r = cr[j] - tdr, d1i = ci[j] - tdi;
            const auto tcr = w2r[j] * c1r - w2i[j] * c1i, tci = w2r[j] * c1i + w2i[j] * c1r;
            const auto ter = w2r[j] * d1r - w2i[j] * d1i, tei = w2r[j] * d1i + w2i[j] * d1r;
            ar[j] = a1r + tcr;  ai[j] = a1i + tci;
            cr[j] = a1r - tcr;  ci[j] = a1i - tci;
            br[j] = b1r + tei;  bi[j] = b1i - ter;
            dr[j] = b1r - tei;  di[j] = b1i + ter;
        }
       #endif
    }
}

// Does the one stage of length 2 * half. From transformSplit this is the last stage, left over
// when the stages after the first pass are odd in number, so half is size / 2 and there is a
// single block.
void FFT::radix2Pass (int half) const noexcept
{
    const auto n = size, len = 2 * half;
    auto* xr = re.data();
    auto* xi = im.data();
    const double* __restrict wr = stageCos.data() + half;
    const double* __restrict wi = stageSin.data() + half;
    jassert (half % 2 == 0 && len <= n); // the two-lane butterflies below take pairs

   #if LK_STRIP_AVX2
    if (useAvx2() && half % 4 == 0)
    {
        radix2PassAvx2 (xr, xi, n, half, wr, wi);
        return;
    }
   #endif

    for (int start = 0; start < n; start += len)
    {
        // The four ranges never overlap, which lets the compiler vectorise the butterflies.
        double* __restrict lr = xr + start;
        double* __restrict li = xi + start;
        double* __restrict hr = lr + half;
        double* __restrict hi = li + half;

       #if LK_STRIP_SSE2
        for (int j = 0; j < half; j += 2)
        {
            const auto c = _mm_loadu_pd (wr + j), sn = _mm_loadu_pd (wi + j);
            const auto ur = _mm_loadu_pd (hr + j), ui = _mm_loadu_pd (hi + j);
            // t is the upper point times its twiddle; the outputs are a + t in the lower slot and
            // a - t in the upper.
            const auto tr = _mm_sub_pd (_mm_mul_pd (c, ur), _mm_mul_pd (sn, ui));
            const auto ti = _mm_add_pd (_mm_mul_pd (c, ui), _mm_mul_pd (sn, ur));
            const auto ar = _mm_loadu_pd (lr + j), ai = _mm_loadu_pd (li + j);
            _mm_storeu_pd (hr + j, _mm_sub_pd (ar, tr));
            _mm_storeu_pd (hi + j, _mm_sub_pd (ai, ti));
            _mm_storeu_pd (lr + j, _mm_add_pd (ar, tr));
            _mm_storeu_pd (li + j, _mm_add_pd (ai, ti));
        }
       #else
        for (int j = 0; j < half; ++j)
        {
            const auto tr = wr[j] * hr[j] - wi[j] * hi[j];
            const auto ti = wr[j] * hi[j] + wi[j] * hr[j];
            const auto ar = lr[j], ai = li[j];
            hr[j] = ar - tr;
            hi[j] = ai - ti;
            lr[j] = ar + tr;
            li[j] = ai + ti;
        }
       #endif
    }
}

//==============================================================================
void RealFFT::init (int newSize)
{
    // The smallest size is 2, so the half transform has at least one point. The half size must be
    // a power of two, as FFT::init asserts.
    size = std::max (2, newSize);
    half.init (size / 2);
    // Twiddles for bins 0 to size / 2 inclusive: forward also works out the last bin, whose
    // twiddle is -1 up to rounding.
    post.resize ((size_t) (size / 2 + 1));

    for (int k = 0; k <= size / 2; ++k)
        post[(size_t) k] = { std::cos (2.0 * pi * k / size), -std::sin (2.0 * pi * k / size) };
}

// Reads size samples and writes size / 2 + 1 bins. Each bin is E + w O, where E and O are the
// spectra of the even and odd samples, both recovered from one half-length transform through the
// symmetry of real signals. For (1, 2, 3, 4) the half transform gives 4 + 6i and -2 - 2i, and the
// bins come out as 10, -2 + 2i and -2.
void RealFFT::forward (const double* in, std::complex<double>* out, std::complex<double>*) const
{
    const auto m = size / 2;
    auto* zr = half.splitReal();
    auto* zi = half.splitImag();

    // Even samples as the real part, odd as the imaginary, straight into bit-reversed order.
    int j = 0;

   #if LK_STRIP_AVX2
    if (useAvx2())
        j = loadReversedAvx2 (in, zr, zi, half, m);
   #endif

    for (; j < m; ++j)
    {
        const auto r = half.reversedIndex (j);
        zr[j] = in[2 * r];
        zi[j] = in[2 * r + 1];
    }

    half.transformSplit();

    auto bin = [&] (int k)
    {
        // The half transform repeats after m points, so bin m reads z[0], and so does the mirror
        // of bin 0.
        const auto a = k == m ? 0 : k, b = k == 0 ? 0 : m - k;
        const auto ar = zr[a], ai = zi[a], br = zr[b], bi = -zi[b]; // z[k] and conj (z[m - k])
        const auto er = 0.5 * (ar + br), ei = 0.5 * (ai + bi);
        const auto orr = 0.5 * (ai - bi), oi = -0.5 * (ar - br); // (z - zc) / 2i
        const auto wr = post[(size_t) k].real(), wi = post[(size_t) k].imag();
        out[k] = { er + (wr * orr - wi * oi), ei + (wr * oi + wi * orr) };
    };

    // Bin 0 is done alone because its mirror index m would lie beyond the scratch arrays. The
    // vector loops start at 1, where the mirror is at most m - 1.
    bin (0);
    int k = 1;

   #if LK_STRIP_SSE2
    // Bins k and k + 1 together, each lane doing exactly what bin() does.
    const auto* w = reinterpret_cast<const double*> (post.data());
    auto* o = reinterpret_cast<double*> (out);
    const auto halfV = _mm_set1_pd (0.5), minusHalf = _mm_set1_pd (-0.5), sign = _mm_set1_pd (-0.0);

   #if LK_STRIP_AVX2
    if (useAvx2())
        k = realForwardBinsAvx2 (zr, zi, w, o, k, m);
   #endif

    // Goes on from where the wide loop stopped. With m = 8 the four-lane form takes bins 1 to 4,
    // this one 5 and 6, and the scalar loop 7 and 8.
    for (; k + 1 < m; k += 2)
    {
        const auto ar = _mm_loadu_pd (zr + k), ai = _mm_loadu_pd (zi + k);
        const auto br = _mm_shuffle_pd (_mm_loadu_pd (zr + m - k - 1), _mm_loadu_pd (zr + m - k - 1), 1);
        const auto bi = _mm_xor_pd (_mm_shuffle_pd (_mm_loadu_pd (zi + m - k - 1), _mm_loadu_pd (zi + m - k - 1), 1), sign);
        const auto er = _mm_mul_pd (halfV, _mm_add_pd (ar, br)), ei = _mm_mul_pd (halfV, _mm_add_pd (ai, bi));
        const auto orr = _mm_mul_pd (halfV, _mm_sub_pd (ai, bi)), oi = _mm_mul_pd (minusHalf, _mm_sub_pd (ar, br));
        const auto w0 = _mm_loadu_pd (w + 2 * k), w1 = _mm_loadu_pd (w + 2 * k + 2);
        const auto wr = _mm_unpacklo_pd (w0, w1), wi = _mm_unpackhi_pd (w0, w1);
        const auto re = _mm_add_pd (er, _mm_sub_pd (_mm_mul_pd (wr, orr), _mm_mul_pd (wi, oi)));
        const auto im = _mm_add_pd (ei, _mm_add_pd (_mm_mul_pd (wr, oi), _mm_mul_pd (wi, orr)));
        _mm_storeu_pd (o + 2 * k, _mm_unpacklo_pd (re, im));
        _mm_storeu_pd (o + 2 * k + 2, _mm_unpackhi_pd (re, im));
    }
   #endif

    // Runs up to and including m, which the vector loops leave out.
    for (; k <= m; ++k)
        bin (k);
}

// Undoes forward: rebuilds the half transform's input from bins 0 to size / 2, then reads even and
// odd samples from its real and imaginary parts. The whole spectrum is read before the first
// sample is written.
void RealFFT::inverse (const std::complex<double>* in, double* out, std::complex<double>*) const
{
    const auto m = size / 2;
    auto* zr = half.splitReal();
    auto* zi = half.splitImag();

    auto bin = [&] (int k)
    {
        // The ends of a real signal's spectrum are real.
        const auto xr = in[k].real(), xi = k == 0 ? 0.0 : in[k].imag();
        // With k = 0 the mirror is the last bin, m. This is the one place where that bin is read,
        // and its imaginary part is ignored.
        const auto cr = in[m - k].real(), ci = k == 0 ? 0.0 : -in[m - k].imag();
        const auto er = 0.5 * (xr + cr), ei = 0.5 * (xi + ci);
        // The difference holds w O, so multiplying by the conjugate twiddle leaves O alone. In the
        // example of forward, bins 10 and -2 give E = 4 and O = 6, the parts of 4 + 6i.
        const auto dr = xr - cr, di = xi - ci;
        const auto wr = post[(size_t) k].real(), wi = -post[(size_t) k].imag(); // conjugate twiddle
        const auto orr = 0.5 * (dr * wr - di * wi), oi = 0.5 * (dr * wi + di * wr);

        // Even + i odd, conjugated for the inverse, placed in bit-reversed order.
        const auto at = half.reversedIndex (k);
        zr[at] = er - oi;
        zi[at] = -(ei + orr);
    };

    // Also keeps k = 0 out of the vector loops, which would take its imaginary parts as they are.
    bin (0);
    int k = 1;

   #if LK_STRIP_SSE2
    // Bins k and k + 1 together, each lane doing exactly what bin() does.
    const auto* c = reinterpret_cast<const double*> (in);
    const auto* w = reinterpret_cast<const double*> (post.data());
    const auto halfV = _mm_set1_pd (0.5), sign = _mm_set1_pd (-0.0);

   #if LK_STRIP_AVX2
    if (useAvx2())
        k = realInverseBinsAvx2 (c, w, zr, zi, half, k, m);
   #endif

    for (; k + 1 < m; k += 2)
    {
        const auto x0 = _mm_loadu_pd (c + 2 * k), x1 = _mm_loadu_pd (c + 2 * k + 2);
        const auto xr = _mm_unpacklo_pd (x0, x1), xi = _mm_unpackhi_pd (x0, x1);
        const auto c0 = _mm_loadu_pd (c + 2 * (m - k)), c1 = _mm_loadu_pd (c + 2 * (m - k - 1));
        const auto cr = _mm_unpacklo_pd (c0, c1), ci = _mm_xor_pd (_mm_unpackhi_pd (c0, c1), sign);
        const auto er = _mm_mul_pd (halfV, _mm_add_pd (xr, cr)), ei = _mm_mul_pd (halfV, _mm_add_pd (xi, ci));
        const auto dr = _mm_sub_pd (xr, cr), di = _mm_sub_pd (xi, ci);
        const auto w0 = _mm_loadu_pd (w + 2 * k), w1 = _mm_loadu_pd (w + 2 * k + 2);
        const auto wr = _mm_unpacklo_pd (w0, w1), wi = _mm_xor_pd (_mm_unpackhi_pd (w0, w1), sign);
        const auto orr = _mm_mul_pd (halfV, _mm_sub_pd (_mm_mul_pd (dr, wr), _mm_mul_pd (di, wi)));
        const auto oi = _mm_mul_pd (halfV, _mm_add_pd (_mm_mul_pd (dr, wi), _mm_mul_pd (di, wr)));
        const auto re = _mm_sub_pd (er, oi), im = _mm_xor_pd (_mm_add_pd (ei, orr), sign);

        const auto at0 = half.reversedIndex (k), at1 = half.reversedIndex (k + 1);
        // The two lanes belong at unrelated places in bit-reversed order, so each half is stored
        // by itself.
        _mm_storel_pd (zr + at0, re);
        _mm_storeh_pd (zr + at1, re);
        _mm_storel_pd (zi + at0, im);
        _mm_storeh_pd (zi + at1, im);
    }
   #endif

    // Stops before m, unlike forward: the half transform has only m points, and bin m has already
    // gone into point 0.
    for (; k < m; ++k)
        bin (k);

    half.transformSplit();

    // The scale is 1 / m and not 1 / size, because the halving in er, ei, orr and oi already
    // accounts for the factor of two.
    const auto scale = 1.0 / m;
    int i = 0;

   #if LK_STRIP_AVX2
    if (useAvx2())
        i = storeScaledAvx2 (zr, zi, scale, out, m);
   #endif

    for (; i < m; ++i)
    {
        out[2 * i] = zr[i] * scale;
        out[2 * i + 1] = -zi[i] * scale;
    }
}

//==============================================================================
namespace kernels
{

void powersToDb (double* v, int n, double floor) noexcept
{
    // Each form takes up i where the one before stopped. With n = 7 and wide lanes on, AVX2 takes
    // 4 values, SSE2 2 and the scalar loop 1.
    int i = 0;
   #if LK_STRIP_AVX2
    if (useAvx2())
        i = powersToDbAvx2 (v, n, floor);
   #endif
   #if LK_STRIP_SSE2
    const auto floorV = _mm_set1_pd (floor), scaleV = _mm_set1_pd (tenOverLn10);
    for (; i + 2 <= n; i += 2)
    {
        // max (floor, x) as std::max has it: a NaN becomes the floor.
        const auto x = _mm_loadu_pd (v + i);
        _mm_storeu_pd (v + i, _mm_mul_pd (scaleV, logOf (_mm_max_pd (x, floorV))));
    }
   #endif
    for (; i < n; ++i)
        v[i] = fastPowerToDb (std::max (floor, v[i]));
}

// Works in place: each decibel value is replaced by its amplitude gain.
void dbsToGains (double* v, int n) noexcept
{
    int i = 0;
   #if LK_STRIP_AVX2
    if (useAvx2())
        i = dbsToGainsAvx2 (v, n);
   #endif
   #if LK_STRIP_SSE2
    for (; i + 2 <= n; i += 2)
        _mm_storeu_pd (v + i, expOf (_mm_mul_pd (_mm_loadu_pd (v + i), _mm_set1_pd (ln10Over20))));
   #endif
    for (; i < n; ++i)
        v[i] = fastDbToGain (v[i]);
}

// Copies n samples out of a ring of mask + 1 values, each times its window value. mask must be one
// less than a power of two, so that start & mask is the position in the ring, however far start
// has counted.
void windowFromRing (const double* ring, int mask, int64_t start, const double* window, double* out, int n) noexcept
{
    jassert (n <= mask + 1); // a run longer than the ring would overlap itself
    const auto first = (int) (start & mask);
    // The part before the ring wraps. With mask = 1023, start = 1020 and n = 8, first is 1020 and
    // run is 4: four samples come from the end and four from index 0.
    const auto run = std::min (n, mask + 1 - first);

    if (useAvx2())
    {
       #if LK_STRIP_AVX2
        windowRunAvx2 (ring + first, window, out, run);
        windowRunAvx2 (ring, window + run, out + run, n - run);
       #endif
        // The wide runs have already covered all n samples, so no rest is passed on to the loops
        // below.
        return;
    }

    for (int i = 0; i < run; ++i)
        out[i] = ring[first + i] * window[i];
    for (int i = run; i < n; ++i)
        out[i] = ring[i - run] * window[i];
}

// The counterpart of windowFromRing: windows the frame and adds it into the ring at start, split
// at the wrap in the same way. The sums only come out right if the ring slots were cleared before
// their first frame.
void overlapAdd (double* ring, int mask, int64_t start, const double* window, const double* frame, int n) noexcept
{
    jassert (n <= mask + 1); // a run longer than the ring would overlap itself
    const auto first = (int) (start & mask);
    const auto run = std::min (n, mask + 1 - first);

    if (useAvx2())
    {
       #if LK_STRIP_AVX2
        addRunAvx2 (ring + first, window, frame, run);
        addRunAvx2 (ring, window + run, frame + run, n - run);
       #endif
        return;
    }

    for (int i = 0; i < run; ++i)
        ring[first + i] += frame[i] * window[i];
    for (int i = run; i < n; ++i)
        ring[i - run] += frame[i] * window[i];
}

// Adds |X|^2 times share to what power already holds, so several spectra can be summed; power must
// be cleared before the first.
void addBinPowers (const std::complex<double>* spectrum, double* power, int bins, double share) noexcept
{
    int b = 0;

   #if LK_STRIP_SSE2
    // Two bins at a time; a bin with an infinite part has infinite power, as binPower() has it.
    const auto* c = reinterpret_cast<const double*> (spectrum);
    const auto shareV = _mm_set1_pd (share), infinity = _mm_set1_pd (std::numeric_limits<double>::infinity());
    // Clears the sign bit, so one comparison finds infinities of both signs.
    const auto magnitude = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL));

   #if LK_STRIP_AVX2
    if (useAvx2())
        b = addPowerAvx2 (c, power, bins, share);
   #endif

    for (; b + 2 <= bins; b += 2)
    {
        const auto c0 = _mm_loadu_pd (c + 2 * b), c1 = _mm_loadu_pd (c + 2 * b + 2);
        const auto re = _mm_unpacklo_pd (c0, c1), im = _mm_unpackhi_pd (c0, c1);
        const auto sum = _mm_add_pd (_mm_mul_pd (re, re), _mm_mul_pd (im, im));
        const auto infinite = _mm_or_pd (_mm_cmpeq_pd (_mm_and_pd (re, magnitude), infinity),
                                         _mm_cmpeq_pd (_mm_and_pd (im, magnitude), infinity));
        const auto p = _mm_or_pd (_mm_and_pd (infinite, infinity), _mm_andnot_pd (infinite, sum));
        _mm_storeu_pd (power + b, _mm_add_pd (_mm_loadu_pd (power + b), _mm_mul_pd (p, shareV)));
    }
   #endif

    for (; b < bins; ++b)
        power[b] += binPower (spectrum[b]) * share;
}

// A nine-point moving average. padded carries four extra values on each side of the bins, so no
// bin needs an edge case.
void smoothNine (const double* padded, double* smoothed, int bins) noexcept
{
    int b = 0;

   #if LK_STRIP_AVX2
    if (useAvx2())
        b = smoothNineAvx2 (padded, smoothed, bins);
   #endif

    for (; b < bins; ++b)
    {
        const auto* q = padded + b;
        smoothed[b] = (q[0] + q[1] + q[2] + q[3] + q[4] + q[5] + q[6] + q[7] + q[8]) * (1.0 / 9.0);
    }
}

// Turns each bin's ratio of smoothed power to noise into a gain in dB, between -reduction and 0.
// gainDb is input as well as output: it must still hold the last call's gains unless
// shape.firstGains is set. Returns whether a bin ended up below 0 dB.
bool spectralGains (const double* smoothed, const double* noiseInverse, double* gainDb, int bins,
                    const GainShape& shape) noexcept
{
    const auto closedRatio = shape.closedRatio, openRatio = shape.openRatio;
    const auto reduction = shape.reduction, bottom = shape.bottom, keep = shape.keep;
    const auto firstGains = shape.firstGains;
    auto anyCut = false;
    int b = 0;

   #if LK_STRIP_AVX2
    if (useAvx2())
        b = gainsAvx2 (smoothed, noiseInverse, gainDb, bins, shape, anyCut);
   #endif

   #if LK_STRIP_SSE2
    {
        // Two bins at a time: every branch is worked out and the right one kept.
        const auto closedV = _mm_set1_pd (closedRatio), openV = _mm_set1_pd (openRatio);
        const auto reductionV = _mm_set1_pd (reduction), bottomV = _mm_set1_pd (bottom);
        const auto keepV = _mm_set1_pd (keep), moveV = _mm_set1_pd (1.0 - keep);
        const auto smoothingOn = _mm_castsi128_pd (_mm_set1_epi64x (firstGains ? 0 : -1));
        const auto zero = _mm_setzero_pd(), one = _mm_set1_pd (1.0), sign = _mm_set1_pd (-0.0);
        auto cut = _mm_setzero_pd();

        for (; b + 2 <= bins; b += 2)
        {
            const auto ratio = _mm_add_pd (_mm_mul_pd (_mm_loadu_pd (smoothed + b), _mm_loadu_pd (noiseInverse + b)),
                                           _mm_set1_pd (1e-30));
            const auto closed = _mm_cmple_pd (ratio, closedV);
            const auto open = _mm_cmpge_pd (ratio, openV);
            auto g = _mm_xor_pd (reductionV, sign);

            if (_mm_movemask_pd (_mm_or_pd (closed, open)) != 3)
            {
                const auto snr = _mm_mul_pd (_mm_set1_pd (tenOverLn10), logOf (ratio));
                auto x = _mm_mul_pd (_mm_sub_pd (snr, bottomV), _mm_set1_pd (1.0 / 27.0));
                // The operand order makes a NaN become 1, as the scalar comparisons below do.
                x = _mm_max_pd (_mm_min_pd (x, one), zero);
                const auto curve = _mm_mul_pd (_mm_mul_pd (x, x), _mm_sub_pd (_mm_set1_pd (3.0), _mm_add_pd (x, x)));
                const auto between = _mm_mul_pd (_mm_xor_pd (_mm_sub_pd (one, curve), sign), reductionV);
                g = _mm_or_pd (_mm_and_pd (closed, g), _mm_andnot_pd (closed, between));
            }

            g = _mm_andnot_pd (_mm_andnot_pd (closed, open), g); // 0 where open

            const auto previous = _mm_loadu_pd (gainDb + b);
            const auto deepen = _mm_and_pd (smoothingOn, _mm_cmpgt_pd (previous, g));
            const auto eased = _mm_add_pd (_mm_mul_pd (g, moveV), _mm_mul_pd (previous, keepV));
            g = _mm_or_pd (_mm_and_pd (deepen, eased), _mm_andnot_pd (deepen, g));
            _mm_storeu_pd (gainDb + b, g);
            cut = _mm_or_pd (cut, _mm_cmplt_pd (g, zero));
        }

        // Keeps a cut that the wide loop may already have found.
        anyCut = anyCut || _mm_movemask_pd (cut) != 0;
    }
   #endif

    for (; b < bins; ++b)
    {
        const auto ratio = smoothed[b] * noiseInverse[b] + 1e-30;
        double g;

        // Both limits are compared as power ratios, so a bin outside them costs no logarithm.
        if (ratio <= closedRatio)
        {
            g = -reduction;
        }
        else if (ratio >= openRatio)
        {
            g = 0.0;
        }
        else
        {
            const auto snr = fastPowerToDb (ratio);
            auto x = (snr - bottom) * (1.0 / 27.0);
            x = x < 1.0 ? x : 1.0;
            x = x > 0.0 ? x : 0.0;
            g = -(1.0 - x * x * (3.0 - 2.0 * x)) * reduction;
        }

        auto& previous = gainDb[b];
        // Only a falling gain is eased, so a cut sets in gradually but is released at once. The
        // eased value is stored as the start for the next call.
        if (! firstGains && previous > g)
            g = g * (1.0 - keep) + previous * keep;

        previous = g;
        anyCut = anyCut || g < 0.0;
    }

    return anyCut;
}

// Converts gains to factors only where they have changed since the last call. gainLinearDb and
// gainLinear must agree on entry; both filled with 0 is a valid start, since 0 dB has the factor
// 0.
void gainFactors (const double* gainDb, double* gainLinearDb, double* gainLinear, int bins) noexcept
{
    int b = 0;

   #if LK_STRIP_AVX2
    if (useAvx2())
        b = factorsAvx2 (gainDb, gainLinearDb, gainLinear, bins);
   #endif

   #if LK_STRIP_SSE2
    for (; b + 2 <= bins; b += 2)
    {
        const auto g = _mm_loadu_pd (gainDb + b);
        const auto moved = _mm_cmpneq_pd (g, _mm_loadu_pd (gainLinearDb + b));

        if (_mm_movemask_pd (moved) != 0)
        {
            const auto factor = _mm_sub_pd (expOf (_mm_mul_pd (g, _mm_set1_pd (ln10Over20))), _mm_set1_pd (1.0));
            const auto fresh = _mm_and_pd (_mm_cmplt_pd (g, _mm_setzero_pd()), factor);
            const auto old = _mm_loadu_pd (gainLinear + b);
            // A lane that has not moved keeps its old factor, even when its neighbour forced the
            // exponential.
            _mm_storeu_pd (gainLinear + b, _mm_or_pd (_mm_and_pd (moved, fresh), _mm_andnot_pd (moved, old)));
            _mm_storeu_pd (gainLinearDb + b, g);
        }
    }
   #endif

    for (; b < bins; ++b)
    {
        const auto g = gainDb[b];
        if (g != gainLinearDb[b])
        {
            gainLinearDb[b] = g;
            // The factor is the gain minus one, so a bin at 0 dB gets 0 and not 1.
            gainLinear[b] = g < 0.0 ? fastDbToGain (g) - 1.0 : 0.0;
        }
    }
}

// Multiplies both parts of each bin by one real number, which leaves its phase alone for positive
// factors and turns it by half a turn for negative ones.
void scaleBins (const std::complex<double>* spectrum, const double* gain, std::complex<double>* out, int bins) noexcept
{
    int b = 0;

   #if LK_STRIP_AVX2
    if (useAvx2())
        b = scaleBinsAvx2 (reinterpret_cast<const double*> (spectrum), gain, reinterpret_cast<double*> (out), bins);
   #endif

    for (; b < bins; ++b)
        out[b] = spectrum[b] * gain[b];
}

// Replaces each state in v by state^exponent. lastState and lastGain carry the latest pair from
// call to call and must match the exponent in use, because a held state reuses lastGain without
// looking at the exponent.
void gateGainsFromStates (double* v, int n, double exponent, double& lastState, double& lastGain) noexcept
{
    // A closed or open gate sits still, so its gain is only worked out when the state moves.
    auto state = lastState, gain = lastGain;
    int i = 0;

   #if LK_STRIP_AVX2
    if (useAvx2())
        i = gateGainsAvx2 (v, n, exponent, state, gain);
   #endif

   #if LK_STRIP_SSE2
    for (; i + 2 <= n; i += 2)
    {
        if (v[i] == state && v[i + 1] == state)
        {
            v[i] = v[i + 1] = gain;
            continue;
        }

        const auto states = _mm_loadu_pd (v + i);
        const auto open = _mm_cmpeq_pd (states, _mm_set1_pd (1.0));
        const auto g = expOf (_mm_mul_pd (_mm_set1_pd (exponent), logOf (states)));
        // Saved before the store below turns the states into gains; gain is then read back from
        // the same slot after it.
        state = v[i + 1];
        _mm_storeu_pd (v + i, _mm_or_pd (_mm_and_pd (open, _mm_set1_pd (1.0)), _mm_andnot_pd (open, g)));
        gain = v[i + 1];
    }
   #endif

    for (; i < n; ++i)
    {
        if (v[i] != state)
        {
            state = v[i];
            // A fully open gate gets exactly 1 without going through log and exp.
            gain = state == 1.0 ? 1.0 : naturalExp (exponent * naturalLog (state));
        }
        v[i] = gain;
    }

    // Written back once at the end, so that the next call starts from the last sample's pair. With
    // n = 0 both keep their values.
    lastState = state;
    lastGain = gain;
}

} // namespace kernels

} // namespace strip
