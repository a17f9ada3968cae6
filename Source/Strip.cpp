#include "Strip.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined (__SSE2__) || defined (_M_X64)
 #include <emmintrin.h>
#endif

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

namespace
{
    constexpr double pi = 3.14159265358979323846;
    constexpr double ln10Over20 = 0.11512925464970228420; // ln (10) / 20
    constexpr double ln10Over10 = 0.23025850929940456840; // ln (10) / 10

    inline double dbToGain (double db) noexcept        { return std::exp (db * ln10Over20); }
    inline double dbToPower (double db) noexcept       { return std::exp (db * ln10Over10); }

    // 10 log10 through the natural logarithm: the library's log has a fast FMA build that
    // its log10 lacks, and the per-sample and per-bin paths take many of them.
    inline double powerToDb (double p) noexcept        { return 4.3429448190325182765 * std::log (p); }
    inline float amplitudeDb (double a) noexcept       { return (float) (20.0 * std::log10 (std::max (1e-12, a))); }
    inline float powerDb (double p) noexcept           { return (float) (10.0 * std::log10 (std::max (1e-12, p))); }

   #if defined (__SSE2__) || defined (_M_X64)
    // Natural log and exp, two lanes at a time, for positive normal inputs (log) and
    // |x| <= 708 (exp); callers route everything else to the library. Plain SSE2 arithmetic
    // without fused operations, so every machine and either lane gives the same result.
    inline __m128d logPair (__m128d x) noexcept
    {
        const auto one = _mm_set1_pd (1.0);
        const auto bits = _mm_castpd_si128 (x);

        // x = m 2^e with m in [1, 2), then m halved above sqrt 2: log x = log (1 + f) + e log 2.
        auto m = _mm_or_pd (_mm_and_pd (x, _mm_castsi128_pd (_mm_set1_epi64x (0x000fffffffffffffLL))), one);
        const auto field = _mm_or_si128 (_mm_srli_epi64 (bits, 52), _mm_set1_epi64x (0x4330000000000000LL));
        auto e = _mm_sub_pd (_mm_castsi128_pd (field), _mm_set1_pd (4503599627370496.0 + 1023.0));
        const auto high = _mm_cmpgt_pd (m, _mm_set1_pd (1.4142135623730950488));
        m = _mm_sub_pd (m, _mm_and_pd (high, _mm_mul_pd (m, _mm_set1_pd (0.5))));
        e = _mm_add_pd (e, _mm_and_pd (high, one));
        const auto f = _mm_sub_pd (m, one);

        // log (1 + f) = 2 atanh s with s = f / (2 + f): f - f^2/2 + s (f^2/2 + R (s^2)).
        const auto s = _mm_div_pd (f, _mm_add_pd (_mm_set1_pd (2.0), f));
        const auto z = _mm_mul_pd (s, s);
        const auto w = _mm_mul_pd (z, z);
        auto t1 = _mm_mul_pd (w, _mm_set1_pd (1.531383769920937332e-01));
        t1 = _mm_mul_pd (w, _mm_add_pd (_mm_set1_pd (2.222219843214978396e-01), t1));
        t1 = _mm_mul_pd (w, _mm_add_pd (_mm_set1_pd (3.999999999940941908e-01), t1));
        auto t2 = _mm_mul_pd (w, _mm_set1_pd (1.479819860511658591e-01));
        t2 = _mm_mul_pd (w, _mm_add_pd (_mm_set1_pd (1.818357216161805012e-01), t2));
        t2 = _mm_mul_pd (w, _mm_add_pd (_mm_set1_pd (2.857142874366239149e-01), t2));
        t2 = _mm_mul_pd (z, _mm_add_pd (_mm_set1_pd (6.666666666666735130e-01), t2));
        const auto R = _mm_add_pd (t2, t1);
        const auto halfSquare = _mm_mul_pd (_mm_mul_pd (_mm_set1_pd (0.5), f), f);

        // e log 2 split in two, so that the sum loses nothing.
        const auto tail = _mm_add_pd (_mm_mul_pd (s, _mm_add_pd (halfSquare, R)),
                                      _mm_mul_pd (e, _mm_set1_pd (1.90821492927058770002e-10)));
        return _mm_sub_pd (_mm_mul_pd (e, _mm_set1_pd (6.93147180369123816490e-01)),
                           _mm_sub_pd (_mm_sub_pd (halfSquare, tail), f));
    }

    inline __m128d expPair (__m128d x) noexcept
    {
        const auto one = _mm_set1_pd (1.0);

        // x = n log 2 + r, |r| <= log 2 / 2; n = floor (x / log 2 + 0.5) without the rounding mode.
        const auto v = _mm_add_pd (_mm_mul_pd (x, _mm_set1_pd (1.4426950408889634073599)), _mm_set1_pd (0.5));
        auto n = _mm_cvtepi32_pd (_mm_cvttpd_epi32 (v));
        n = _mm_sub_pd (n, _mm_and_pd (_mm_cmpgt_pd (n, v), one));
        auto r = _mm_sub_pd (x, _mm_mul_pd (n, _mm_set1_pd (6.93145751953125e-1)));
        r = _mm_sub_pd (r, _mm_mul_pd (n, _mm_set1_pd (1.42860682030941723212e-6)));
        const auto rr = _mm_mul_pd (r, r);

        // exp r = 1 + 2 r P (r^2) / (Q (r^2) - r P (r^2)).
        auto p = _mm_set1_pd (1.26177193074810590878e-4);
        p = _mm_add_pd (_mm_mul_pd (p, rr), _mm_set1_pd (3.02994407707441961300e-2));
        p = _mm_add_pd (_mm_mul_pd (p, rr), _mm_set1_pd (9.99999999999999999910e-1));
        p = _mm_mul_pd (p, r);
        auto q = _mm_set1_pd (3.00198505138664455042e-6);
        q = _mm_add_pd (_mm_mul_pd (q, rr), _mm_set1_pd (2.52448340349684104192e-3));
        q = _mm_add_pd (_mm_mul_pd (q, rr), _mm_set1_pd (2.27265548208155028766e-1));
        q = _mm_add_pd (_mm_mul_pd (q, rr), _mm_set1_pd (2.00000000000000000009e0));
        auto y = _mm_div_pd (p, _mm_sub_pd (q, p));
        y = _mm_add_pd (one, _mm_add_pd (y, y));

        // Times 2^n, built in the exponent field.
        const auto biased = _mm_add_epi32 (_mm_cvttpd_epi32 (n), _mm_set1_epi32 (1023));
        const auto scale = _mm_slli_epi64 (_mm_unpacklo_epi32 (biased, _mm_setzero_si128()), 52);
        return _mm_mul_pd (y, _mm_castsi128_pd (scale));
    }

    /** Both lanes, any input: lanes outside the polynomial's range go to the library. */
    inline __m128d logOf (__m128d x) noexcept
    {
        const auto result = logPair (x);
        const auto inRange = _mm_and_pd (_mm_cmpge_pd (x, _mm_set1_pd (std::numeric_limits<double>::min())),
                                         _mm_cmple_pd (x, _mm_set1_pd (std::numeric_limits<double>::max())));
        if (_mm_movemask_pd (inRange) == 3)
            return result;

        alignas (16) double in[2], out[2];
        _mm_store_pd (in, x);
        _mm_store_pd (out, result);
        const auto mask = _mm_movemask_pd (inRange);
        for (int lane = 0; lane < 2; ++lane)
            if ((mask & (1 << lane)) == 0)
                out[lane] = std::log (in[lane]);
        return _mm_load_pd (out);
    }

    inline __m128d expOf (__m128d x) noexcept
    {
        const auto result = expPair (x);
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

    inline double fastLog (double x) noexcept
    {
        if (! (x >= std::numeric_limits<double>::min() && x <= std::numeric_limits<double>::max()))
            return std::log (x);
        return _mm_cvtsd_f64 (logPair (_mm_set_sd (x)));
    }

    inline double fastExp (double x) noexcept
    {
        if (! (x >= -708.0 && x <= 708.0))
            return std::exp (x);
        return _mm_cvtsd_f64 (expPair (_mm_set_sd (x)));
    }
   #else
    inline double fastLog (double x) noexcept          { return std::log (x); }
    inline double fastExp (double x) noexcept          { return std::exp (x); }
   #endif

    // The per-sample and per-bin forms of the conversions above.
    inline double fastDbToGain (double db) noexcept    { return fastExp (db * ln10Over20); }
    inline double fastPowerToDb (double p) noexcept    { return 4.3429448190325182765 * fastLog (p); }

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
        static std::atomic<bool> wide { cpuHasAvx2() && std::getenv ("MARL_STRIP_SSE2") == nullptr };
        return wide;
    }

    inline bool useAvx2() noexcept     { return wideLanes().load (std::memory_order_relaxed); }

    /** logPair, four lanes. */
    __attribute__ ((target ("avx2")))
    inline __m256d logQuad (__m256d x) noexcept
    {
        const auto one = _mm256_set1_pd (1.0);
        const auto bits = _mm256_castpd_si256 (x);

        auto m = _mm256_or_pd (_mm256_and_pd (x, _mm256_castsi256_pd (_mm256_set1_epi64x (0x000fffffffffffffLL))), one);
        const auto field = _mm256_or_si256 (_mm256_srli_epi64 (bits, 52), _mm256_set1_epi64x (0x4330000000000000LL));
        auto e = _mm256_sub_pd (_mm256_castsi256_pd (field), _mm256_set1_pd (4503599627370496.0 + 1023.0));
        const auto high = _mm256_cmp_pd (m, _mm256_set1_pd (1.4142135623730950488), _CMP_GT_OS);
        m = _mm256_sub_pd (m, _mm256_and_pd (high, _mm256_mul_pd (m, _mm256_set1_pd (0.5))));
        e = _mm256_add_pd (e, _mm256_and_pd (high, one));
        const auto f = _mm256_sub_pd (m, one);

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

        const auto v = _mm256_add_pd (_mm256_mul_pd (x, _mm256_set1_pd (1.4426950408889634073599)), _mm256_set1_pd (0.5));
        auto n = _mm256_cvtepi32_pd (_mm256_cvttpd_epi32 (v));
        n = _mm256_sub_pd (n, _mm256_and_pd (_mm256_cmp_pd (n, v, _CMP_GT_OS), one));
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
        auto y = _mm256_div_pd (p, _mm256_sub_pd (q, p));
        y = _mm256_add_pd (one, _mm256_add_pd (y, y));

        // Four 32-bit exponents, zero-extended to 64 bits as the unpack with zero does.
        const auto biased = _mm_add_epi32 (_mm256_cvttpd_epi32 (n), _mm_set1_epi32 (1023));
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
        const auto t0 = _mm256_unpacklo_pd (r0, r1), t1 = _mm256_unpackhi_pd (r0, r1);
        const auto t2 = _mm256_unpacklo_pd (r2, r3), t3 = _mm256_unpackhi_pd (r2, r3);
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
        int i = 0;

        for (; i + 16 <= n; i += 16)
        {
            auto r0 = _mm256_loadu_pd (xr + i), r1 = _mm256_loadu_pd (xr + i + 4);
            auto r2 = _mm256_loadu_pd (xr + i + 8), r3 = _mm256_loadu_pd (xr + i + 12);
            auto i0 = _mm256_loadu_pd (xi + i), i1 = _mm256_loadu_pd (xi + i + 4);
            auto i2 = _mm256_loadu_pd (xi + i + 8), i3 = _mm256_loadu_pd (xi + i + 12);
            transpose4 (r0, r1, r2, r3);
            transpose4 (i0, i1, i2, i3);

            const auto b0r = _mm256_add_pd (r0, r1), b0i = _mm256_add_pd (i0, i1);
            const auto b1r = _mm256_sub_pd (r0, r1), b1i = _mm256_sub_pd (i0, i1);
            const auto b2r = _mm256_add_pd (r2, r3), b2i = _mm256_add_pd (i2, i3);
            const auto b3r = _mm256_sub_pd (r2, r3), b3i = _mm256_sub_pd (i2, i3);
            r0 = _mm256_add_pd (b0r, b2r);  i0 = _mm256_add_pd (b0i, b2i);
            r2 = _mm256_sub_pd (b0r, b2r);  i2 = _mm256_sub_pd (b0i, b2i);
            r1 = _mm256_add_pd (b1r, b3i);  i1 = _mm256_sub_pd (b1i, b3r);
            r3 = _mm256_sub_pd (b1r, b3i);  i3 = _mm256_add_pd (b1i, b3r);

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
        const auto len = 2 * half;

        for (int start = 0; start < n; start += len)
        {
            double* __restrict lr = xr + start;
            double* __restrict li = xi + start;
            double* __restrict hr = lr + half;
            double* __restrict hi = li + half;

            for (int j = 0; j < half; j += 4)
            {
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
        const auto x0 = _mm256_loadu_pd (c), x1 = _mm256_loadu_pd (c + 4);
        const auto a = _mm256_permute2f128_pd (x0, x1, 0x20), b = _mm256_permute2f128_pd (x0, x1, 0x31);
        re = _mm256_unpacklo_pd (a, b);
        im = _mm256_unpackhi_pd (a, b);
    }

    /** RealFFT::forward's bins k .. k + 3 together while k + 3 < m; returns the next k. */
    __attribute__ ((target ("avx2")))
    int realForwardBinsAvx2 (const double* zr, const double* zi, const double* w, double* o, int k, int m) noexcept
    {
        const auto halfV = _mm256_set1_pd (0.5), minusHalf = _mm256_set1_pd (-0.5), sign = _mm256_set1_pd (-0.0);

        for (; k + 3 < m; k += 4)
        {
            // z[m - k] .. z[m - k - 3], reversed into lane order.
            const auto ar = _mm256_loadu_pd (zr + k), ai = _mm256_loadu_pd (zi + k);
            const auto br = _mm256_permute4x64_pd (_mm256_loadu_pd (zr + m - k - 3), 0x1b);
            const auto bi = _mm256_xor_pd (_mm256_permute4x64_pd (_mm256_loadu_pd (zi + m - k - 3), 0x1b), sign);
            const auto er = _mm256_mul_pd (halfV, _mm256_add_pd (ar, br)), ei = _mm256_mul_pd (halfV, _mm256_add_pd (ai, bi));
            const auto orr = _mm256_mul_pd (halfV, _mm256_sub_pd (ai, bi)), oi = _mm256_mul_pd (minusHalf, _mm256_sub_pd (ar, br));
            __m256d wr, wi;
            splitFour (w + 2 * k, wr, wi);
            const auto re = _mm256_add_pd (er, _mm256_sub_pd (_mm256_mul_pd (wr, orr), _mm256_mul_pd (wi, oi)));
            const auto im = _mm256_add_pd (ei, _mm256_add_pd (_mm256_mul_pd (wr, oi), _mm256_mul_pd (wi, orr)));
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
            const auto a = _mm256_permute2f128_pd (p, q, 0x31), b = _mm256_permute2f128_pd (p, q, 0x20);
            const auto cr = _mm256_unpacklo_pd (a, b), ci = _mm256_xor_pd (_mm256_unpackhi_pd (a, b), sign);

            const auto er = _mm256_mul_pd (halfV, _mm256_add_pd (xr, cr)), ei = _mm256_mul_pd (halfV, _mm256_add_pd (xi, ci));
            const auto dr = _mm256_sub_pd (xr, cr), di = _mm256_sub_pd (xi, ci);
            __m256d wr, wi;
            splitFour (w + 2 * k, wr, wi);
            wi = _mm256_xor_pd (wi, sign);
            const auto orr = _mm256_mul_pd (halfV, _mm256_sub_pd (_mm256_mul_pd (dr, wr), _mm256_mul_pd (di, wi)));
            const auto oi = _mm256_mul_pd (halfV, _mm256_add_pd (_mm256_mul_pd (dr, wi), _mm256_mul_pd (di, wr)));

            alignas (32) double re[4], im[4];
            _mm256_store_pd (re, _mm256_sub_pd (er, oi));
            _mm256_store_pd (im, _mm256_xor_pd (_mm256_add_pd (ei, orr), sign));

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
        int j = 0;

        for (; j + 4 <= m; j += 4)
        {
            // Each (even, odd) pair is one load; four pairs are then split into re and im.
            const auto p0 = _mm_loadu_pd (in + 2 * half.reversedIndex (j));
            const auto p1 = _mm_loadu_pd (in + 2 * half.reversedIndex (j + 1));
            const auto p2 = _mm_loadu_pd (in + 2 * half.reversedIndex (j + 2));
            const auto p3 = _mm_loadu_pd (in + 2 * half.reversedIndex (j + 3));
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
            const auto im = _mm256_mul_pd (_mm256_xor_pd (_mm256_loadu_pd (zi + i), sign), scaleV);
            const auto lo = _mm256_unpacklo_pd (re, im), hi = _mm256_unpackhi_pd (re, im);
            _mm256_storeu_pd (out + 2 * i, _mm256_permute2f128_pd (lo, hi, 0x20));
            _mm256_storeu_pd (out + 2 * i + 4, _mm256_permute2f128_pd (lo, hi, 0x31));
        }

        return i;
    }

    /** Denoise's nine-bin smoothing over the padded power, summed left to right, four bins at a time. */
    __attribute__ ((target ("avx2")))
    int smoothNineAvx2 (const double* padded, double* smoothed, int bins) noexcept
    {
        const auto ninth = _mm256_set1_pd (1.0 / 9.0);
        int b = 0;

        for (; b + 4 <= bins; b += 4)
        {
            const auto* q = padded + b;
            auto sum = _mm256_add_pd (_mm256_loadu_pd (q), _mm256_loadu_pd (q + 1));
            for (int t = 2; t < 9; ++t)
                sum = _mm256_add_pd (sum, _mm256_loadu_pd (q + t));
            _mm256_storeu_pd (smoothed + b, _mm256_mul_pd (sum, ninth));
        }

        return b;
    }

    /** Denoise: power[b] += |X[b]|^2 share (infinite where a part is infinite), four bins at a time. */
    __attribute__ ((target ("avx2")))
    int addPowerAvx2 (const double* c, double* power, int bins, double share) noexcept
    {
        const auto shareV = _mm256_set1_pd (share), infinity = _mm256_set1_pd (std::numeric_limits<double>::infinity());
        const auto magnitude = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL));
        int b = 0;

        for (; b + 4 <= bins; b += 4)
        {
            __m256d re, im;
            splitFour (c + 2 * b, re, im);
            const auto sum = _mm256_add_pd (_mm256_mul_pd (re, re), _mm256_mul_pd (im, im));
            const auto infinite = _mm256_or_pd (_mm256_cmp_pd (_mm256_and_pd (re, magnitude), infinity, _CMP_EQ_OQ),
                                                _mm256_cmp_pd (_mm256_and_pd (im, magnitude), infinity, _CMP_EQ_OQ));
            const auto p = _mm256_or_pd (_mm256_and_pd (infinite, infinity), _mm256_andnot_pd (infinite, sum));
            _mm256_storeu_pd (power + b, _mm256_add_pd (_mm256_loadu_pd (power + b), _mm256_mul_pd (p, shareV)));
        }

        return b;
    }

    /** What Denoise's gain loop needs, for its four-lane form. */
    struct GainShape
    {
        double closedRatio, openRatio, reduction, bottom, keep;
        bool firstGains;
    };

    /** Denoise's per-bin gains, four bins at a time; returns the next bin and ORs any cut into anyCut. */
    __attribute__ ((target ("avx2")))
    int gainsAvx2 (const double* smoothed, const double* noiseInverse, double* gainDb, int bins,
                   const GainShape& shape, bool& anyCut) noexcept
    {
        const auto closedV = _mm256_set1_pd (shape.closedRatio), openV = _mm256_set1_pd (shape.openRatio);
        const auto reductionV = _mm256_set1_pd (shape.reduction), bottomV = _mm256_set1_pd (shape.bottom);
        const auto keepV = _mm256_set1_pd (shape.keep), moveV = _mm256_set1_pd (1.0 - shape.keep);
        const auto smoothingOn = _mm256_castsi256_pd (_mm256_set1_epi64x (shape.firstGains ? 0 : -1));
        const auto zero = _mm256_setzero_pd(), one = _mm256_set1_pd (1.0), sign = _mm256_set1_pd (-0.0);
        auto cut = _mm256_setzero_pd();
        int b = 0;

        for (; b + 4 <= bins; b += 4)
        {
            const auto ratio = _mm256_add_pd (_mm256_mul_pd (_mm256_loadu_pd (smoothed + b), _mm256_loadu_pd (noiseInverse + b)),
                                              _mm256_set1_pd (1e-30));
            const auto closed = _mm256_cmp_pd (ratio, closedV, _CMP_LE_OS);
            const auto open = _mm256_cmp_pd (ratio, openV, _CMP_GE_OS);
            auto g = _mm256_xor_pd (reductionV, sign);

            if (_mm256_movemask_pd (_mm256_or_pd (closed, open)) != 15)
            {
                const auto snr = _mm256_mul_pd (_mm256_set1_pd (4.3429448190325182765), logOfQuad (ratio));
                auto x = _mm256_mul_pd (_mm256_sub_pd (snr, bottomV), _mm256_set1_pd (1.0 / 27.0));
                x = _mm256_max_pd (_mm256_min_pd (x, one), zero);
                const auto s = _mm256_mul_pd (_mm256_mul_pd (x, x), _mm256_sub_pd (_mm256_set1_pd (3.0), _mm256_add_pd (x, x)));
                const auto between = _mm256_mul_pd (_mm256_xor_pd (_mm256_sub_pd (one, s), sign), reductionV);
                g = _mm256_or_pd (_mm256_and_pd (closed, g), _mm256_andnot_pd (closed, between));
            }

            g = _mm256_andnot_pd (_mm256_andnot_pd (closed, open), g); // 0 where open

            const auto previous = _mm256_loadu_pd (gainDb + b);
            const auto deepen = _mm256_and_pd (smoothingOn, _mm256_cmp_pd (previous, g, _CMP_GT_OS));
            const auto eased = _mm256_add_pd (_mm256_mul_pd (g, moveV), _mm256_mul_pd (previous, keepV));
            g = _mm256_or_pd (_mm256_and_pd (deepen, eased), _mm256_andnot_pd (deepen, g));
            _mm256_storeu_pd (gainDb + b, g);
            cut = _mm256_or_pd (cut, _mm256_cmp_pd (g, zero, _CMP_LT_OS));
        }

        anyCut = anyCut || _mm256_movemask_pd (cut) != 0;
        return b;
    }

    /** Denoise's linear factors for the bins whose gain moved, four bins at a time; returns the next bin. */
    __attribute__ ((target ("avx2")))
    int factorsAvx2 (const double* gainDb, double* gainLinearDb, double* gainLinear, int bins) noexcept
    {
        int b = 0;

        for (; b + 4 <= bins; b += 4)
        {
            const auto g = _mm256_loadu_pd (gainDb + b);
            const auto moved = _mm256_cmp_pd (g, _mm256_loadu_pd (gainLinearDb + b), _CMP_NEQ_UQ);

            if (_mm256_movemask_pd (moved) != 0)
            {
                const auto factor = _mm256_sub_pd (expOfQuad (_mm256_mul_pd (g, _mm256_set1_pd (ln10Over20))), _mm256_set1_pd (1.0));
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
            _mm256_storeu_pd (out + 2 * b, _mm256_mul_pd (_mm256_loadu_pd (spectrum + 2 * b), g));
        }

        return b;
    }

    /** windowFromRing's and overlapAdd's runs, built for AVX2: the same products and sums per sample. */
    __attribute__ ((target ("avx2")))
    void windowRunAvx2 (const double* __restrict ring, const double* __restrict window, double* __restrict out, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            out[i] = ring[i] * window[i];
    }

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
        const auto floorV = _mm256_set1_pd (floor), scaleV = _mm256_set1_pd (4.3429448190325182765);
        int i = 0;
        for (; i + 4 <= n; i += 4)
            _mm256_storeu_pd (v + i, _mm256_mul_pd (scaleV, logOfQuad (_mm256_max_pd (_mm256_loadu_pd (v + i), floorV))));
        return i;
    }

    __attribute__ ((target ("avx2")))
    int dbsToGainsAvx2 (double* v, int n) noexcept
    {
        int i = 0;
        for (; i + 4 <= n; i += 4)
            _mm256_storeu_pd (v + i, expOfQuad (_mm256_mul_pd (_mm256_loadu_pd (v + i), _mm256_set1_pd (ln10Over20))));
        return i;
    }

    /** The gate's gains from its states, four at a time (see Engine::statesToGateGains); returns how far it got. */
    __attribute__ ((target ("avx2")))
    int gateGainsAvx2 (double* v, int n, double exponent, double& state, double& gain) noexcept
    {
        int i = 0;
        for (; i + 4 <= n; i += 4)
        {
            if (v[i] == state && v[i + 1] == state && v[i + 2] == state && v[i + 3] == state)
            {
                v[i] = v[i + 1] = v[i + 2] = v[i + 3] = gain;
                continue;
            }

            const auto states = _mm256_loadu_pd (v + i);
            const auto open = _mm256_cmp_pd (states, _mm256_set1_pd (1.0), _CMP_EQ_OQ);
            const auto g = expOfQuad (_mm256_mul_pd (_mm256_set1_pd (exponent), logOfQuad (states)));
            state = v[i + 3];
            _mm256_storeu_pd (v + i, _mm256_or_pd (_mm256_and_pd (open, _mm256_set1_pd (1.0)), _mm256_andnot_pd (open, g)));
            gain = v[i + 3];
        }
        return i;
    }
   #else
    inline bool useAvx2() noexcept     { return false; }
   #endif

    /** v[i] = 10 log10 (max (floor, v[i])), in place: the same values as fastPowerToDb. */
    inline void powersToDb (double* v, int n, double floor) noexcept
    {
        int i = 0;
       #if LK_STRIP_AVX2
        if (useAvx2())
            i = powersToDbAvx2 (v, n, floor);
       #endif
       #if defined (__SSE2__) || defined (_M_X64)
        const auto floorV = _mm_set1_pd (floor), scaleV = _mm_set1_pd (4.3429448190325182765);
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

    /** v[i] = 10^(v[i] / 20) in place, with 0 dB exactly 1: the same values as fastDbToGain. */
    inline void dbsToGains (double* v, int n) noexcept
    {
        int i = 0;
       #if LK_STRIP_AVX2
        if (useAvx2())
            i = dbsToGainsAvx2 (v, n);
       #endif
       #if defined (__SSE2__) || defined (_M_X64)
        for (; i + 2 <= n; i += 2)
            _mm_storeu_pd (v + i, expOf (_mm_mul_pd (_mm_loadu_pd (v + i), _mm_set1_pd (ln10Over20))));
       #endif
        for (; i < n; ++i)
            v[i] = fastDbToGain (v[i]);
    }


    /** 1 up to 50 kHz, 2 up to 100 kHz, 4 above: frame sizes grow with the rate. */
    inline int rateScale (double rate) noexcept        { return rate <= 50000.0 ? 1 : (rate <= 100000.0 ? 2 : 4); }

    /** out[i] = ring[(start + i) & mask] * window[i], in at most two contiguous runs. */
    inline void windowFromRing (const double* ring, int mask, int64_t start, const double* window, double* out, int n) noexcept
    {
        const auto first = (int) (start & mask);
        const auto run = std::min (n, mask + 1 - first);

        if (useAvx2())
        {
           #if LK_STRIP_AVX2
            windowRunAvx2 (ring + first, window, out, run);
            windowRunAvx2 (ring, window + run, out + run, n - run);
           #endif
            return;
        }

        for (int i = 0; i < run; ++i)
            out[i] = ring[first + i] * window[i];
        for (int i = run; i < n; ++i)
            out[i] = ring[i - run] * window[i];
    }

    /** ring[(start + i) & mask] += frame[i] * window[i], in at most two contiguous runs. */
    inline void overlapAdd (double* ring, int mask, int64_t start, const double* window, const double* frame, int n) noexcept
    {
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

    /** The delayed sample at position b of a repair's ring with the overlap-added correction
        laid on it (and taken off the ring, so the slot is clean for the next lap); 0 before the start.
    */
    inline double takeCorrected (const double* input, double* correction, const double* normaliserInverse,
                                 int ringMask, int hop, int64_t b) noexcept
    {
        if (b < 0)
            return 0.0;

        const auto j = (size_t) (b & ringMask);
        auto out = input[j];

        if (correction[j] != 0.0)
        {
            out += correction[j] * normaliserInverse[(size_t) (b & (hop - 1))];
            correction[j] = 0.0;
        }

        return out;
    }

    /** Flush-to-zero and denormals-are-zero for one scope, the caller's mode restored after. */
    struct NoDenormals
    {
       #if defined (__SSE2__) || defined (_M_X64)
        NoDenormals() noexcept : saved (_mm_getcsr())    { _mm_setcsr (saved | 0x8040); }
        ~NoDenormals() noexcept                          { _mm_setcsr (saved); }
        unsigned int saved;
       #endif
    };

    inline int nextPowerOfTwo (int atLeast) noexcept
    {
        int n = 1;
        while (n < atLeast)
            n <<= 1;
        return n;
    }

    inline double binPower (const std::complex<double>& c) noexcept
    {
        const auto re = c.real(), im = c.imag();
        if (std::isinf (re) || std::isinf (im))
            return std::numeric_limits<double>::infinity();
        return re * re + im * im;
    }

    /** The histogram bin of a level: 0.25 dB steps from -160 dB. */
    inline int levelBin (double db) noexcept
    {
        const auto v = (db + 160.0) * 4.0;
        if (! (v > 0.0))
            return 0;
        return v >= 719.0 ? 719 : (int) v;
    }
}

//==============================================================================
double naturalLog (double x) noexcept      { return fastLog (x); }
double naturalExp (double x) noexcept      { return fastExp (x); }

//==============================================================================
bool FFT::useWideLanes (bool wide) noexcept
{
   #if LK_STRIP_AVX2
    return wideLanes().exchange (wide && cpuHasAvx2(), std::memory_order_relaxed);
   #else
    (void) wide;
    return false;
   #endif
}

void FFT::init (int newSize)
{
    // Settle the lane choice here, off the audio thread.
    useAvx2();

    size = std::max (1, newSize);
    twiddles.resize ((size_t) std::max (1, size / 2));

    for (int k = 0; k < size / 2; ++k)
    {
        auto re = std::cos (2.0 * pi * k / size);
        auto im = -std::sin (2.0 * pi * k / size);
        twiddles[(size_t) k] = { std::isnan (re) ? 0.0 : re, std::isnan (im) ? 0.0 : im };
    }

    int bits = 0;
    while ((1 << bits) < size)
        ++bits;

    reversal.resize ((size_t) size);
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
    stageSin.assign ((size_t) std::max (2, size), 0.0);
    for (int h = 1; h < size; h <<= 1)
        for (int j = 0; j < h; ++j)
        {
            const auto& w = twiddles[(size_t) (j * (size / (2 * h)))];
            stageCos[(size_t) (h + j)] = w.real();
            stageSin[(size_t) (h + j)] = w.imag();
        }

    re.assign ((size_t) size, 0.0);
    im.assign ((size_t) size, 0.0);
}

void FFT::run (std::complex<double>* data, bool inverse) const
{
    const auto n = size;
    if (n <= 1 || data == nullptr)
        return;

    auto* d = reinterpret_cast<double*> (data);
    auto* xr = re.data();
    auto* xi = im.data();

    // The inverse is the forward transform of the conjugate, conjugated and scaled.
    const auto sign = inverse ? -1.0 : 1.0;
    for (int j = 0; j < n; ++j)
    {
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

void FFT::transformSplit() const noexcept
{
    const auto n = size;
    if (n <= 1)
        return;

    auto* xr = re.data();
    auto* xi = im.data();
    int len = 2;

    const auto wide = useAvx2();

    if (n >= 4)
    {
        int i = 0;

       #if LK_STRIP_AVX2
        if (wide)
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
        len = 8;
    }
    else
    {
        const auto ar = xr[0], ai = xi[0];
        xr[0] = ar + xr[1];  xi[0] = ai + xi[1];
        xr[1] = ar - xr[1];  xi[1] = ai - xi[1];
        len = 4;
    }

    // Two stages at a time (radix 4): half the passes over the data. The second stage's
    // upper twiddle is the lower one turned by -i, which is exact.
    for (; len * 2 <= n; len <<= 2)
    {
        const auto h = len / 2; // half-length of the first of the two stages
        const double* __restrict w1r = stageCos.data() + h;
        const double* __restrict w1i = stageSin.data() + h;
        const double* __restrict w2r = stageCos.data() + 2 * h;
        const double* __restrict w2i = stageSin.data() + 2 * h;

       #if LK_STRIP_AVX2
        if (wide && h % 4 == 0)
        {
            radix4PassAvx2 (xr, xi, n, h, w1r, w1i, w2r, w2i);
            continue;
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

           #if defined (__SSE2__) || defined (_M_X64)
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

    for (; len <= n; len <<= 1)
    {
        const auto half = len / 2;
        const double* __restrict wr = stageCos.data() + half;
        const double* __restrict wi = stageSin.data() + half;

       #if LK_STRIP_AVX2
        if (wide && half % 4 == 0)
        {
            radix2PassAvx2 (xr, xi, n, half, wr, wi);
            continue;
        }
       #endif

        for (int start = 0; start < n; start += len)
        {
            // The four ranges never overlap, which lets the compiler vectorise the butterflies.
            double* __restrict lr = xr + start;
            double* __restrict li = xi + start;
            double* __restrict hr = lr + half;
            double* __restrict hi = li + half;

           #if defined (__SSE2__) || defined (_M_X64)
            // Two butterflies at a time; half is a multiple of 4 from here on.
            for (int j = 0; j < half; j += 2)
            {
                const auto c = _mm_loadu_pd (wr + j), sn = _mm_loadu_pd (wi + j);
                const auto ur = _mm_loadu_pd (hr + j), ui = _mm_loadu_pd (hi + j);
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

}

//==============================================================================
void RealFFT::init (int newSize)
{
    size = std::max (2, newSize);
    half.init (size / 2);
    post.resize ((size_t) (size / 2 + 1));

    for (int k = 0; k <= size / 2; ++k)
        post[(size_t) k] = { std::cos (2.0 * pi * k / size), -std::sin (2.0 * pi * k / size) };
}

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
        const auto a = k == m ? 0 : k, b = k == 0 ? 0 : m - k;
        const auto ar = zr[a], ai = zi[a], br = zr[b], bi = -zi[b]; // z[k] and conj (z[m - k])
        const auto er = 0.5 * (ar + br), ei = 0.5 * (ai + bi);
        const auto orr = 0.5 * (ai - bi), oi = -0.5 * (ar - br); // (z - zc) / 2i
        const auto wr = post[(size_t) k].real(), wi = post[(size_t) k].imag();
        out[k] = { er + (wr * orr - wi * oi), ei + (wr * oi + wi * orr) };
    };

    bin (0);
    int k = 1;

   #if defined (__SSE2__) || defined (_M_X64)
    // Bins k and k + 1 together, each lane doing exactly what bin() does.
    const auto* w = reinterpret_cast<const double*> (post.data());
    auto* o = reinterpret_cast<double*> (out);
    const auto halfV = _mm_set1_pd (0.5), minusHalf = _mm_set1_pd (-0.5), sign = _mm_set1_pd (-0.0);

   #if LK_STRIP_AVX2
    if (useAvx2())
        k = realForwardBinsAvx2 (zr, zi, w, o, k, m);
   #endif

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

    for (; k <= m; ++k)
        bin (k);
}

void RealFFT::inverse (const std::complex<double>* in, double* out, std::complex<double>*) const
{
    const auto m = size / 2;
    auto* zr = half.splitReal();
    auto* zi = half.splitImag();

    auto bin = [&] (int k)
    {
        // The ends of a real signal's spectrum are real.
        const auto xr = in[k].real(), xi = k == 0 ? 0.0 : in[k].imag();
        const auto cr = in[m - k].real(), ci = k == 0 ? 0.0 : -in[m - k].imag();
        const auto er = 0.5 * (xr + cr), ei = 0.5 * (xi + ci);
        const auto dr = xr - cr, di = xi - ci;
        const auto wr = post[(size_t) k].real(), wi = -post[(size_t) k].imag(); // conjugate twiddle
        const auto orr = 0.5 * (dr * wr - di * wi), oi = 0.5 * (dr * wi + di * wr);

        // Even + i odd, conjugated for the inverse, placed in bit-reversed order.
        const auto at = half.reversedIndex (k);
        zr[at] = er - oi;
        zi[at] = -(ei + orr);
    };

    bin (0);
    int k = 1;

   #if defined (__SSE2__) || defined (_M_X64)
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
        _mm_storel_pd (zr + at0, re);
        _mm_storeh_pd (zr + at1, re);
        _mm_storel_pd (zi + at0, im);
        _mm_storeh_pd (zi + at1, im);
    }
   #endif

    for (; k < m; ++k)
        bin (k);

    half.transformSplit();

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
void Biquad::setHighPass (double w, double alphaDivisor)
{
    const auto alpha = std::sin (w) / alphaDivisor;
    const auto cw = std::cos (w);
    const auto a0 = 1.0 + alpha;
    b0 = (1.0 + cw) / 2.0 / a0;
    b1 = -(1.0 + cw) / a0;
    b2 = b0;
    a1 = -2.0 * cw / a0;
    a2 = (1.0 - alpha) / a0;
}

void Biquad::setLowPass (double w, double alphaDivisor)
{
    const auto alpha = std::sin (w) / alphaDivisor;
    const auto cw = std::cos (w);
    const auto a0 = 1.0 + alpha;
    b0 = (1.0 - cw) / 2.0 / a0;
    b1 = (1.0 - cw) / a0;
    b2 = b0;
    a1 = -2.0 * cw / a0;
    a2 = (1.0 - alpha) / a0;
}

//==============================================================================
void Leveler::prepare (double sampleRate)
{
    const auto r = sampleRate > 0.0 ? sampleRate : 44100.0;
    blockLength = std::max (1, (int) std::lround (0.01 * r));
    smoothing = std::exp (-1.0 / (0.1 * r));
    riseLimit = std::pow (10.0, 6.0 / (20.0 * r));
    history.assign (400, 0.0);
    reset();
}

void Leveler::reset()
{
    blockFill = 0;
    blocks = 0;
    blockSum = 0.0;
    meanPower = 0.0;
    historyIndex = 0;
    historyCount = 0;
    gain = 1.0;
    targetGain = 1.0;
    holding = false;
    std::fill (history.begin(), history.end(), 0.0);
}

void Leveler::closeBlock() noexcept
{
    const auto mean = blockSum / (double) std::max (1, blockLength);
    blockSum = 0.0;
    blockFill = 0;

    const auto level = 4.3429448190325182765 * std::log (1e-20 + mean); // 10 log10
    holding = level <= silence;

    if (guard)
    {
        const auto capacity = (int) history.size();

        if (level > floor)
        {
            if (capacity > 0)
            {
                history[(size_t) historyIndex] = level;
                if (++historyIndex >= capacity)
                    historyIndex = 0;
                historyCount = std::min (historyCount + 1, capacity);
            }

            auto lowest = 0.0, highest = 0.0;
            for (int i = 0; i < historyCount; ++i)
            {
                const auto h = history[(size_t) i];
                if (i == 0 || h < lowest)  lowest = h;
                if (i == 0 || h > highest) highest = h;
            }

            // Room tone alone is steady; speech varies. Hold until speech has been heard.
            if (historyCount < 50 || highest - lowest < 12.0)
                holding = true;
        }
        else if (historyCount <= 49)
        {
            holding = true;
        }
    }

    if (level > floor)
    {
        const auto k = std::min (std::max (speed / 0.01, 1.0), (double) blocks + 1.0);
        meanPower += (mean - meanPower) / k;
        ++blocks;
    }

    if (blocks > 0)
    {
        const auto g = std::max (-range, std::min (range, target - 4.3429448190325182765 * std::log (meanPower + 1e-20)));
        targetGain = std::exp (g * 0.11512925464970228420); // 10^(g/20)
    }
}

//==============================================================================
void AcxMonitor::clearRunningState() noexcept
{
    blockFill = 0;
    windowFill = 0;
    zeroCount = 0;
    ringIndex = 0;
    ringCount = 0;
    blockSum = 0.0;
    windowSum = 0.0;
    for (int i = 0; i < 5; ++i)
    {
        windowMeans[i] = 0.0;
        windowMostlyZero[i] = false;
    }
    dcPrevIn = 0.0;
    dcPrevOut = 0.0;
}

void AcxMonitor::takeResetRequest() noexcept
{
    if (resetRequested.load (std::memory_order_relaxed) && resetRequested.exchange (false))
    {
        sumOfBlockMeans.store (0.0);
        peak.store (0.0);
        floorMean.store (0.0);
        quietestBlock.store (0.0);
        blockCount.store (0);
        clearRunningState();
    }
}

void AcxMonitor::process (double meanSquare, double peakCandidate, double sample) noexcept
{
    takeResetRequest();
    Cursor cursor (*this);
    cursor.process (meanSquare, peakCandidate, sample);
    cursor.finish();
}

void AcxMonitor::closeWindow() noexcept
{
    windowMeans[ringIndex] = windowSum / (double) windowLength;
    windowMostlyZero[ringIndex] = 2 * zeroCount > windowLength;
    windowSum = 0.0;
    windowFill = 0;
    zeroCount = 0;
    ringIndex = (ringIndex + 1) % 5;
    ringCount = std::min (ringCount + 1, 5);

    if (ringCount == 5)
    {
        auto f = 0.0;
        auto marked = false;
        for (int i = 0; i < 5; ++i)
        {
            f += windowMeans[i];
            marked = marked || windowMostlyZero[i];
        }
        f /= 5.0;

        const auto current = floorMean.load (std::memory_order_relaxed);
        if (f >= 1e-12 && ! marked && (current <= 0.0 || f < current))
            floorMean.store (f);
    }
}

void AcxMonitor::closeBlock() noexcept
{
    const auto mean = blockSum / (double) blockLength;
    blockSum = 0.0;
    blockFill = 0;

    if (mean >= 1e-12)
    {
        sumOfBlockMeans.store (sumOfBlockMeans.load (std::memory_order_relaxed) + mean);
        const auto q = quietestBlock.load (std::memory_order_relaxed);
        if (q <= 0.0 || mean < q)
            quietestBlock.store (mean);
        blockCount.fetch_add (1);
    }
}

double AcxMonitor::rmsDb() const noexcept
{
    const auto count = blockCount.load();
    return count > 0 ? 10.0 * std::log10 (sumOfBlockMeans.load() / (double) count + 1e-30) : -200.0;
}

double AcxMonitor::peakDb() const noexcept
{
    return 20.0 * std::log10 (std::max (1e-12, peak.load()));
}

double AcxMonitor::floorDb() const noexcept
{
    const auto f = floorMean.load();
    if (f > 0.0)
        return 10.0 * std::log10 (f);

    const auto q = quietestBlock.load();
    return q > 0.0 ? 10.0 * std::log10 (q) : -200.0;
}

//==============================================================================
void DeClick::prepare (double sampleRate, int numChannels)
{
    const auto rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    channels = std::max (1, std::min (2, numChannels));
    scale = rateScale (rate);
    detectionHop = 128 * scale;
    detectionSize = 512 * scale;
    frameSize = 1024 * scale;
    hop = 256 * scale;
    bins = 512 * scale + 1;
    ringSize = nextPowerOfTwo (16128 * scale + 1);
    ringMask = ringSize - 1;

    lowBins = 0;
    highBin = detectionSize / 2 + 1;
    for (int i = 0; i <= detectionSize / 2; ++i)
    {
        const auto hz = i * rate / detectionSize;
        if (hz < 500.0)
            ++lowBins;
        if (hz >= 3000.0 && highBin > detectionSize / 2)
            highBin = i;
    }

    for (int ch = 0; ch < 2; ++ch)
    {
        input[ch].assign ((size_t) ringSize, 0.0);
        correction[ch].assign ((size_t) ringSize, 0.0);
        history[ch].assign ((size_t) (64 * bins), {});
    }
    mono.assign ((size_t) ringSize, 0.0);

    spectrum.assign ((size_t) bins, {});
    work.assign ((size_t) std::max (detectionSize, frameSize), {});
    frame.assign ((size_t) std::max (detectionSize, frameSize), 0.0);

    auto hann = [] (std::vector<double>& w, int n)
    {
        w.resize ((size_t) n);
        for (int i = 0; i < n; ++i)
            w[(size_t) i] = 0.5 - 0.5 * std::cos (2.0 * pi * i / (n - 1));
    };
    hann (analysisWindow, frameSize);
    hann (detectionWindow, detectionSize);

    normaliser.assign ((size_t) hop, 0.0);
    for (int i = 0; i < hop; ++i)
        for (int j = 0; j < frameSize / hop; ++j)
            normaliser[(size_t) i] += analysisWindow[(size_t) (i + j * hop)] * analysisWindow[(size_t) (i + j * hop)];

    normaliserInverse.resize ((size_t) hop);
    for (int i = 0; i < hop; ++i)
        normaliserInverse[(size_t) i] = 1.0 / normaliser[(size_t) i];

    frameFFT.init (frameSize);
    detectionFFT.init (detectionSize);

    histogramLength = std::max (1, (int) std::lround (30.0 * rate / detectionHop));
    minFrames = (int) std::lround (2.0 * rate / detectionHop);
    histogramRing.assign ((size_t) histogramLength, 0);

    reset();
}

void DeClick::reset()
{
    for (int ch = 0; ch < 2; ++ch)
    {
        std::fill (input[ch].begin(), input[ch].end(), 0.0);
        std::fill (correction[ch].begin(), correction[ch].end(), 0.0);
        std::fill (history[ch].begin(), history[ch].end(), std::complex<double>());
        std::fill (std::begin (historyFrame[ch]), std::end (historyFrame[ch]), (int64_t) -1);
    }
    std::fill (mono.begin(), mono.end(), 0.0);

    sampleCount = 0;
    nextDetectionFrame = 0;
    firstDetectionFrame = 0;
    firstRepairFrame = 1;
    highSum = 0.0;
    histogramFill = 0;
    histogramIndex = 0;
    std::fill (std::begin (histogram), std::end (histogram), 0);

    for (int i = 0; i < 512; ++i)
    {
        levels[i] = -240.0;
        highs[i] = 0.0;
        lows[i] = 0.0;
        onsets[i] = -1.0;
    }

    pendingHead = 0;
    pendingCount = 0;
    lastRepairFrame = -1000;
}

void DeClick::process (double* x, int n) noexcept
{
    double* const channelsOf[2] = { x, n > 1 ? x + 1 : x };
    process (channelsOf, n, 1);
}

void DeClick::process (double* const* x, int n, int count) noexcept
{
    if (input[0].empty())
        return;

    const auto delay = (int64_t) frameSize + 54 * (int64_t) hop;

    for (int done = 0; done < count;)
    {
        // Up to the end of the current hop, where a frame may be due.
        const auto run = (int) std::min<int64_t> (count - done, hop - (sampleCount & (hop - 1)));

        for (int s = done; s < done + run; ++s)
        {
            const auto i = (size_t) (sampleCount & ringMask);
            auto sum = 0.0;

            for (int ch = 0; ch < channels; ++ch)
            {
                const auto v = ch < n ? x[ch][s] : x[0][s];
                input[ch][i] = v;
                sum += v;
            }
            mono[i] = sum / channels;

            const auto b = sampleCount - delay;

            for (int ch = 0; ch < channels; ++ch)
            {
                const auto out = takeCorrected (input[ch].data(), correction[ch].data(), normaliserInverse.data(), ringMask, hop, b);

                if (ch < n)
                    x[ch][s] = out;
            }

            ++sampleCount;
        }

        done += run;

        if ((sampleCount & (hop - 1)) == 0 && sampleCount >= frameSize)
            step ((sampleCount - frameSize) / hop);
    }
}

void DeClick::step (int64_t k) noexcept
{
    // Every detection frame that ends by the end of this analysis frame.
    const auto end = k * hop + frameSize;
    while (nextDetectionFrame * detectionHop + detectionSize <= end)
        analyseDetectionFrame (nextDetectionFrame++);

    if (k < 54 || pendingCount == 0)
        return;

    const auto t = k - 54;

    while (pendingCount > 0 && pending[pendingHead] + 2 < t)
    {
        pendingHead = (pendingHead + 1) % 64;
        --pendingCount;
    }

    int near[64];
    int nearCount = 0;
    for (int p = 0; p < pendingCount; ++p)
    {
        const auto f = pending[(pendingHead + p) % 64];
        if (std::abs (f - t) <= 2)
            near[nearCount++] = (pendingHead + p) % 64;
    }

    if (nearCount == 0)
        return;

    for (int ch = 0; ch < channels; ++ch)
    {
        for (int p = 0; p < nearCount; ++p)
        {
            spectrumOf (ch, pending[near[p]] - 3);
            spectrumOf (ch, pending[near[p]] + 3);
        }

        const auto* now = spectrumOf (ch, t);

        for (int bin = 0; bin < bins; ++bin)
        {
            const auto X = now[bin];
            const auto m = std::abs (X);
            auto target = m;

            for (int p = 0; p < nearCount; ++p)
            {
                const auto f = pending[near[p]];
                const auto before = std::abs (history[ch][(size_t) (((f - 3) % 64) * bins + bin)]);
                const auto after = std::abs (history[ch][(size_t) (((f + 3) % 64) * bins + bin)]);
                const auto u = (double) (t - (f - 3)) / 6.0;
                target = std::min (target, after * u + before * (1.0 - u));
            }

            spectrum[(size_t) bin] = m > 0.0 ? X * (target / m - 1.0) : std::complex<double>();
        }

        frameFFT.inverse (spectrum.data(), frame.data(), work.data());

        overlapAdd (correction[ch].data(), ringMask, t * hop, analysisWindow.data(), frame.data(), frameSize);
    }
}

const std::complex<double>* DeClick::spectrumOf (int ch, int64_t k) noexcept
{
    // The input ring still holds every frame a repair can ask for (up to 59 hops back),
    // so a frame's spectrum is only worked out once something needs it.
    const auto slot = (int) (k % 64);
    auto* bins0 = history[ch].data() + (size_t) (slot * bins);

    if (historyFrame[ch][slot] != k)
    {
        windowFromRing (input[ch].data(), ringMask, k * hop, analysisWindow.data(), frame.data(), frameSize);
        frameFFT.forward (frame.data(), bins0, work.data());
        historyFrame[ch][slot] = k;
    }

    return bins0;
}

void DeClick::analyseDetectionFrame (int64_t a) noexcept
{
    const auto start = a * detectionHop;
    auto energy = 0.0;

    windowFromRing (mono.data(), ringMask, start, detectionWindow.data(), frame.data(), detectionSize);
    detectionFFT.forward (frame.data(), spectrum.data(), work.data());

    // Each sum is a chain of dependent adds in a fixed order; the energy's and the high band's
    // run side by side in one loop, so that the processor overlaps them.
    auto low = 0.0, high = 0.0;
    for (int i = 0; i < lowBins; ++i)
        low += binPower (spectrum[(size_t) i]);

    const auto lastBin = detectionSize / 2;
    const auto highBins = std::max (0, lastBin - highBin + 1);
    const auto both = std::min (detectionSize, highBins);
    for (int i = 0; i < both; ++i)
    {
        energy += frame[(size_t) i] * frame[(size_t) i];
        high += binPower (spectrum[(size_t) (highBin + i)]);
    }
    for (int i = both; i < detectionSize; ++i)
        energy += frame[(size_t) i] * frame[(size_t) i];
    for (int i = both; i < highBins; ++i)
        high += binPower (spectrum[(size_t) (highBin + i)]);

    const auto highCount = std::max (1, detectionSize / 2 - highBin + 1);
    const auto slot = (int) (a % 512);
    levels[slot] = 20.0 * std::log10 (std::sqrt (energy / detectionSize + 1e-12) + 1e-12);
    highs[slot] = std::sqrt (high / highCount + 1e-12);
    lows[slot] = std::sqrt (low / std::max (1, lowBins) + 1e-12);

    if (histogramFill == histogramLength)
        --histogram[histogramRing[(size_t) histogramIndex]];
    else
        ++histogramFill;

    const auto bin = levelBin (levels[slot]);
    histogramRing[(size_t) histogramIndex] = bin;
    ++histogram[bin];
    if (++histogramIndex >= histogramLength)
        histogramIndex = 0;

    highSum += highs[slot];
    if (a - 201 >= firstDetectionFrame)
        highSum -= highs[(a - 201) % 512];

    if (a - 101 >= firstDetectionFrame)
    {
        const auto mean = highSum / (double) (std::min<int64_t> (a - firstDetectionFrame, 200) + 1) + 1e-9;
        onsets[(a - 100) % 512] = std::max (0.0, highs[(a - 100) % 512] - highs[(a - 101) % 512]) / mean;
    }

    decide (a - 103);
}

double DeClick::percentile (double fraction, bool lowerEdge, double fallback) const noexcept
{
    const auto limit = fraction * (double) (histogramFill - 1);
    int64_t running = 0;

    for (int h = 0; h < 720; ++h)
    {
        running += histogram[h];
        if ((double) running > limit)
            return (h + (lowerEdge ? 0.5 : 1.0)) * 0.25 - 160.0;
    }

    return fallback;
}

void DeClick::decide (int64_t b) noexcept
{
    if (b - 10 < firstDetectionFrame || histogramFill < minFrames)
        return;

    const auto onset = onsets[b % 512];
    if (! (onset > threshold))
        return;

    for (int64_t j = b - 3; j <= b + 3; ++j)
        if (onsets[j % 512] > onset)
            return;

    if (! (highs[b % 512] / (lows[b % 512] + 1e-9) > 0.15))
        return;

    if (! (levels[b % 512] > percentile (0.10, true, 20.0) + 6.0))
        return;

    auto mean = 0.0;
    for (int64_t j = b - 10; j <= b + 10; ++j)
        mean += levels[j % 512];
    mean /= 21.0;

    if (! (mean < percentile (0.75, true, 20.0) - gapDepth))
        return;

    const auto m = (int64_t) std::llround ((double) (b * detectionHop - frameSize / 2) / (double) hop);
    if (m - 3 < firstRepairFrame || m == lastRepairFrame)
        return;

    lastRepairFrame = m;

    if (pendingCount <= 63)
    {
        pending[(pendingHead + pendingCount) % 64] = m;
        ++pendingCount;
    }

    repaired.fetch_add (1);
}

//==============================================================================
void Denoise::prepare (double rate, int numChannels)
{
    sampleRate = rate > 0.0 ? rate : 48000.0;
    channels = std::max (1, std::min (2, numChannels));
    const auto q = rateScale (sampleRate);
    fftSize = 2048 * q;
    hop = 512 * q;
    bins = 1024 * q + 1;
    ringSize = nextPowerOfTwo (4608 * q + 1);
    ringMask = ringSize - 1;
    histogramLength = std::max (1, (int) std::lround (20.0 * sampleRate / hop));
    averagingFrames = std::max (1, (int) std::lround (2.0 * sampleRate / hop));

    for (int ch = 0; ch < 2; ++ch)
    {
        input[ch].assign ((size_t) ringSize, 0.0);
        correction[ch].assign ((size_t) ringSize, 0.0);
        spectrum[ch].assign ((size_t) bins, {});
    }

    window.resize ((size_t) fftSize);
    windowEnergy = 0.0;
    for (int i = 0; i < fftSize; ++i)
    {
        window[(size_t) i] = 0.5 - 0.5 * std::cos (2.0 * pi * i / fftSize);
        windowEnergy += window[(size_t) i] * window[(size_t) i];
    }

    normaliser.assign ((size_t) hop, 0.0);
    for (int i = 0; i < hop; ++i)
        for (int j = 0; j < fftSize / hop; ++j)
            normaliser[(size_t) i] += window[(size_t) (i + j * hop)] * window[(size_t) (i + j * hop)];

    normaliserInverse.resize ((size_t) hop);
    for (int i = 0; i < hop; ++i)
        normaliserInverse[(size_t) i] = 1.0 / normaliser[(size_t) i];

    fft.init (fftSize);
    power.assign ((size_t) bins, 0.0);
    smoothed.assign ((size_t) bins, 0.0);
    noise.assign ((size_t) bins, 0.0);
    gainDb.assign ((size_t) bins, 0.0);
    gainLinear.assign ((size_t) bins, 0.0);
    gainLinearDb.assign ((size_t) bins, 0.0);
    noiseInverse.assign ((size_t) bins, 0.0);
    paddedPower.assign ((size_t) bins + 8, 0.0);
    bufferC.assign ((size_t) bins, {});
    work.assign ((size_t) fftSize, {});
    frame.assign ((size_t) fftSize, 0.0);
    histogramRing.assign ((size_t) histogramLength, 0);
    smoothing = std::exp (-1.0 / (0.081 * sampleRate / hop));

    reset();
}

void Denoise::reset()
{
    for (int ch = 0; ch < 2; ++ch)
    {
        std::fill (input[ch].begin(), input[ch].end(), 0.0);
        std::fill (correction[ch].begin(), correction[ch].end(), 0.0);
    }
    std::fill (noise.begin(), noise.end(), 0.0);
    std::fill (gainDb.begin(), gainDb.end(), 0.0);
    std::fill (gainLinearDb.begin(), gainLinearDb.end(), 0.0);
    std::fill (gainLinear.begin(), gainLinear.end(), 0.0);
    std::fill (std::begin (histogram), std::end (histogram), 0);
    histogramFill = 0;
    histogramIndex = 0;
    profileValid = false;
    firstGains = true;
    noiseDb = -300.0;
    sampleCount = 0;
    noiseFrames = 0;
    roomToneDb.store (-200.0f);
}

void Denoise::process (double* x, int n) noexcept
{
    double* const channelsOf[2] = { x, n > 1 ? x + 1 : x };
    process (channelsOf, n, 1);
}

void Denoise::process (double* const* x, int n, int count) noexcept
{
    if (input[0].empty())
        return;

    for (int done = 0; done < count;)
    {
        // Up to the end of the current hop, where a frame may be due.
        const auto run = (int) std::min<int64_t> (count - done, hop - (sampleCount & (hop - 1)));

        for (int s = done; s < done + run; ++s)
        {
            const auto i = (size_t) (sampleCount & ringMask);

            for (int ch = 0; ch < channels; ++ch)
                input[ch][i] = ch < n ? x[ch][s] : x[0][s];

            const auto b = sampleCount - fftSize;

            for (int ch = 0; ch < channels; ++ch)
            {
                const auto out = takeCorrected (input[ch].data(), correction[ch].data(), normaliserInverse.data(), ringMask, hop, b);

                if (ch < n)
                    x[ch][s] = out;
            }

            ++sampleCount;
        }

        done += run;

        if ((sampleCount & (hop - 1)) == 0 && sampleCount >= fftSize)
            step ((sampleCount - fftSize) / hop);
    }
}

void Denoise::step (int64_t k) noexcept
{
    const auto start = k * hop;
    std::fill (power.begin(), power.end(), 0.0);

    for (int ch = 0; ch < channels; ++ch)
    {
        windowFromRing (input[ch].data(), ringMask, start, window.data(), frame.data(), fftSize);
        fft.forward (frame.data(), spectrum[ch].data(), work.data());

        const auto share = 1.0 / channels;
        int b = 0;

       #if defined (__SSE2__) || defined (_M_X64)
        {
            // Two bins at a time; a bin with an infinite part has infinite power, as binPower() has it.
            const auto* c = reinterpret_cast<const double*> (spectrum[ch].data());
            const auto shareV = _mm_set1_pd (share), infinity = _mm_set1_pd (std::numeric_limits<double>::infinity());
            const auto magnitude = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL));

           #if LK_STRIP_AVX2
            if (useAvx2())
                b = addPowerAvx2 (c, power.data(), bins, share);
           #endif

            for (; b + 2 <= bins; b += 2)
            {
                const auto c0 = _mm_loadu_pd (c + 2 * b), c1 = _mm_loadu_pd (c + 2 * b + 2);
                const auto re = _mm_unpacklo_pd (c0, c1), im = _mm_unpackhi_pd (c0, c1);
                const auto sum = _mm_add_pd (_mm_mul_pd (re, re), _mm_mul_pd (im, im));
                const auto infinite = _mm_or_pd (_mm_cmpeq_pd (_mm_and_pd (re, magnitude), infinity),
                                                 _mm_cmpeq_pd (_mm_and_pd (im, magnitude), infinity));
                const auto p = _mm_or_pd (_mm_and_pd (infinite, infinity), _mm_andnot_pd (infinite, sum));
                _mm_storeu_pd (power.data() + b, _mm_add_pd (_mm_loadu_pd (power.data() + b), _mm_mul_pd (p, shareV)));
            }
        }
       #endif

        for (; b < bins; ++b)
            power[(size_t) b] += binPower (spectrum[ch][(size_t) b]) * share;
    }

    auto total = 0.0;
    for (int b = 0; b < bins; ++b)
        total += power[(size_t) b];

    const auto norm = (double) fftSize * windowEnergy;
    const auto t = 10.0 * std::log10 ((2.0 * total - power[0] - power[(size_t) bins - 1]) / norm + 1e-30);

    if (t > -100.0)
    {
        if (histogramFill == histogramLength)
            --histogram[histogramRing[(size_t) histogramIndex]];
        else
            ++histogramFill;

        const auto bin = levelBin (t);
        histogramRing[(size_t) histogramIndex] = bin;
        ++histogram[bin];
        if (++histogramIndex >= histogramLength)
            histogramIndex = 0;

        auto p10 = 20.0;
        const auto limit = 0.1 * (double) (histogramFill - 1);
        int64_t running = 0;
        for (int h = 0; h < 720; ++h)
        {
            running += histogram[h];
            if ((double) running > limit)
            {
                p10 = (h + 1) * 0.25 - 160.0;
                break;
            }
        }

        if (t <= p10 && (! profileValid || t <= noiseDb + 10.0))
        {
            // The very first frame is always taken as noise, so a stretch that opens on speech
            // would learn the voice as its room and take it down for the best part of a minute.
            // While the profile is still young, a noise frame far below it starts it afresh.
            if (profileValid && noiseFrames < averagingFrames && t < noiseDb - 10.0)
                profileValid = false;

            ++noiseFrames;

            if (profileValid)
            {
                const auto weight = 1.0 / (double) std::min<int64_t> (noiseFrames, averagingFrames);
                for (int b = 0; b < bins; ++b)
                    noise[(size_t) b] += (power[(size_t) b] - noise[(size_t) b]) * weight;
            }
            else
            {
                noise = power;
                noiseFrames = 1;
            }

            profileValid = true;

            auto noiseTotal = 0.0;
            for (int b = 0; b < bins; ++b)
                noiseTotal += noise[(size_t) b];

            noiseDb = 10.0 * std::log10 ((2.0 * noiseTotal - noise[0] - noise[(size_t) bins - 1]) / norm + 1e-30);

            for (int b = 0; b < bins; ++b)
                noiseInverse[(size_t) b] = 1.0 / (noise[(size_t) b] + 1e-30);
            roomToneDb.store ((float) noiseDb);
        }
    }

    if (! profileValid)
        return;

    // Nine-bin smoothing of the frame's power, the ends clamped (repeated into the padding).
    auto* padded = paddedPower.data();
    for (int j = 0; j < 4; ++j)
    {
        padded[j] = power[0];
        padded[bins + 4 + j] = power[(size_t) bins - 1];
    }
    std::copy (power.begin(), power.end(), padded + 4);

    int first = 0;

   #if LK_STRIP_AVX2
    if (useAvx2())
        first = smoothNineAvx2 (padded, smoothed.data(), bins);
   #endif

    for (int b = first; b < bins; ++b)
    {
        const auto* q = padded + b;
        smoothed[(size_t) b] = (q[0] + q[1] + q[2] + q[3] + q[4] + q[5] + q[6] + q[7] + q[8]) * (1.0 / 9.0);
    }

    // Full reduction at or below threshold - 2 dB, none from threshold + 25 dB.
    const auto closedRatio = dbToPower (threshold - 2.0);
    const auto openRatio = dbToPower (threshold + 25.0);
    const auto keep = firstGains ? 0.0 : smoothing;
    auto anyCut = false;
    int b = 0;

   #if LK_STRIP_AVX2
    if (useAvx2())
        b = gainsAvx2 (smoothed.data(), noiseInverse.data(), gainDb.data(), bins,
                       { closedRatio, openRatio, reduction, threshold - 2.0, keep, firstGains }, anyCut);
   #endif

   #if defined (__SSE2__) || defined (_M_X64)
    {
        // Two bins at a time: every branch is worked out and the right one kept.
        const auto closedV = _mm_set1_pd (closedRatio), openV = _mm_set1_pd (openRatio);
        const auto reductionV = _mm_set1_pd (reduction), bottomV = _mm_set1_pd (threshold - 2.0);
        const auto keepV = _mm_set1_pd (keep), moveV = _mm_set1_pd (1.0 - keep);
        const auto smoothingOn = _mm_castsi128_pd (_mm_set1_epi64x (firstGains ? 0 : -1));
        const auto zero = _mm_setzero_pd(), one = _mm_set1_pd (1.0), sign = _mm_set1_pd (-0.0);
        auto cut = _mm_setzero_pd();

        for (; b + 2 <= bins; b += 2)
        {
            const auto ratio = _mm_add_pd (_mm_mul_pd (_mm_loadu_pd (smoothed.data() + b), _mm_loadu_pd (noiseInverse.data() + b)),
                                           _mm_set1_pd (1e-30));
            const auto closed = _mm_cmple_pd (ratio, closedV);
            const auto open = _mm_cmpge_pd (ratio, openV);
            auto g = _mm_xor_pd (reductionV, sign);

            if (_mm_movemask_pd (_mm_or_pd (closed, open)) != 3)
            {
                const auto snr = _mm_mul_pd (_mm_set1_pd (4.3429448190325182765), logOf (ratio));
                auto x = _mm_mul_pd (_mm_sub_pd (snr, bottomV), _mm_set1_pd (1.0 / 27.0));
                x = _mm_max_pd (_mm_min_pd (x, one), zero);
                const auto shape = _mm_mul_pd (_mm_mul_pd (x, x), _mm_sub_pd (_mm_set1_pd (3.0), _mm_add_pd (x, x)));
                const auto between = _mm_mul_pd (_mm_xor_pd (_mm_sub_pd (one, shape), sign), reductionV);
                g = _mm_or_pd (_mm_and_pd (closed, g), _mm_andnot_pd (closed, between));
            }

            g = _mm_andnot_pd (_mm_andnot_pd (closed, open), g); // 0 where open

            const auto previous = _mm_loadu_pd (gainDb.data() + b);
            const auto deepen = _mm_and_pd (smoothingOn, _mm_cmpgt_pd (previous, g));
            const auto eased = _mm_add_pd (_mm_mul_pd (g, moveV), _mm_mul_pd (previous, keepV));
            g = _mm_or_pd (_mm_and_pd (deepen, eased), _mm_andnot_pd (deepen, g));
            _mm_storeu_pd (gainDb.data() + b, g);
            cut = _mm_or_pd (cut, _mm_cmplt_pd (g, zero));
        }

        anyCut = anyCut || _mm_movemask_pd (cut) != 0;
    }
   #endif

    for (; b < bins; ++b)
    {
        const auto ratio = smoothed[(size_t) b] * noiseInverse[(size_t) b] + 1e-30;
        double g;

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
            auto x = (snr - (threshold - 2.0)) * (1.0 / 27.0);
            x = x < 1.0 ? x : 1.0;
            x = x > 0.0 ? x : 0.0;
            g = -(1.0 - x * x * (3.0 - 2.0 * x)) * reduction;
        }

        auto& previous = gainDb[(size_t) b];
        if (! firstGains && previous > g)
            g = g * (1.0 - keep) + previous * keep;

        previous = g;
        anyCut = anyCut || g < 0.0;
    }

    firstGains = false;

    if (! anyCut)
        return;

    // A bin whose gain has not moved since the last frame keeps its factor.
    b = 0;

   #if LK_STRIP_AVX2
    if (useAvx2())
        b = factorsAvx2 (gainDb.data(), gainLinearDb.data(), gainLinear.data(), bins);
   #endif

   #if defined (__SSE2__) || defined (_M_X64)
    for (; b + 2 <= bins; b += 2)
    {
        const auto g = _mm_loadu_pd (gainDb.data() + b);
        const auto moved = _mm_cmpneq_pd (g, _mm_loadu_pd (gainLinearDb.data() + b));

        if (_mm_movemask_pd (moved) != 0)
        {
            const auto factor = _mm_sub_pd (expOf (_mm_mul_pd (g, _mm_set1_pd (ln10Over20))), _mm_set1_pd (1.0));
            const auto fresh = _mm_and_pd (_mm_cmplt_pd (g, _mm_setzero_pd()), factor);
            const auto old = _mm_loadu_pd (gainLinear.data() + b);
            _mm_storeu_pd (gainLinear.data() + b, _mm_or_pd (_mm_and_pd (moved, fresh), _mm_andnot_pd (moved, old)));
            _mm_storeu_pd (gainLinearDb.data() + b, g);
        }
    }
   #endif

    for (; b < bins; ++b)
    {
        const auto g = gainDb[(size_t) b];
        if (g != gainLinearDb[(size_t) b])
        {
            gainLinearDb[(size_t) b] = g;
            gainLinear[(size_t) b] = g < 0.0 ? fastDbToGain (g) - 1.0 : 0.0;
        }
    }

    for (int ch = 0; ch < channels; ++ch)
    {
        int b = 0;

       #if LK_STRIP_AVX2
        if (useAvx2())
            b = scaleBinsAvx2 (reinterpret_cast<const double*> (spectrum[ch].data()), gainLinear.data(),
                               reinterpret_cast<double*> (bufferC.data()), bins);
       #endif

        for (; b < bins; ++b)
            bufferC[(size_t) b] = spectrum[ch][(size_t) b] * gainLinear[(size_t) b];

        fft.inverse (bufferC.data(), frame.data(), work.data());
        overlapAdd (correction[ch].data(), ringMask, start, window.data(), frame.data(), fftSize);
    }
}

//==============================================================================
Engine::Engine()
{
    monitor.prepare (44100.0);
    monitor.requestReset();
}

void Engine::prepare (double rate, int numChannels)
{
    sampleRate = rate > 0.0 ? rate : 48000.0;
    channels = std::max (1, std::min (2, numChannels));
    const auto r = sampleRate;

    declick.prepare (r, channels);
    denoise.prepare (r, channels);
    levelRider.prepare (r);
    makeupRider.prepare (r);
    volumeRider.prepare (r);
    monitor.prepare (r);

    s3 = (int) std::lround (r * 3.0 / 1000.0) | 1;
    s10 = (int) std::lround (r * 10.0 / 1000.0) | 1;
    d5 = (int) std::lround (r * 5.0 / 1000.0);
    const auto g = 2 * s10 + s3 + (int) std::lround (r * 525.0 / 1000.0);

    const auto ms10 = (int) std::lround (r * 10.0 / 1000.0);
    compDetector.values.assign ((size_t) ms10 + 2, 0.0);
    compDetector.fill = 0.0;
    compDetector.setLength (ms10);
    compDetector.refill();

    const auto ms3 = (int) std::lround (r * 3.0 / 1000.0);
    deessDetector.values.assign ((size_t) ms3 + 2, 0.0);
    deessDetector.fill = 0.0;
    deessDetector.setLength (ms3);
    deessDetector.refill();

    const auto maxLatency = declick.latency() + denoise.latency() + 2 * d5 + gateDelayFor (true);

    for (int ch = 0; ch < 2; ++ch)
    {
        compDelay[ch].setCapacity (d5 + 4);
        limiterDelay[ch].setCapacity (d5 + 4);
        gateDelay[ch].setCapacity (g + 8);
        dry[ch].setCapacity (maxLatency + 8);
    }

    gatePeaks.assign ((size_t) g + 8, 0.0);
    gatePeakIndex = 0;
    gateMax3.setWindow (s3);
    gateMin10.setWindow (s10);
    gateEnvelopeMax.setCapacity (g + 10);
    limiterMin.setCapacity ((int) std::lround (r * 205.0 / 1000.0) + 6);
    limiterSmoother.values.assign ((size_t) d5 + 4, 1.0);
    limiterSmoother.fill = 1.0;
    limiterSmoother.setLength (1);
    limiterSmoother.refill();

    meanSquareCoeff = std::exp (-1.0 / (0.3 * r));
    gainCoeff = std::exp (-1.0 / (0.02 * r));
    coefficientsReady = false;
    rollOffCacheMode = -1;
    rollOffCacheHz = -1.0;

    updateCoefficients();
    reset();
}

void Engine::setRiders()
{
    levelRider.target = params.levelTarget;
    levelRider.speed = params.levelSpeed;
    levelRider.range = params.levelRange;
    levelRider.floor = levelSeeded ? seedFloor : -80.0;
    levelRider.silence = levelSeeded ? seedFloor : -1000.0;
    levelRider.guard = false;

    makeupRider.target = params.levelTarget;
    makeupRider.speed = params.levelSpeed;
    makeupRider.range = params.levelRange;
    makeupRider.floor = -80.0;
    makeupRider.silence = params.levelTarget - 10.0;
    makeupRider.guard = false;

    volumeRider.target = params.volumeTarget;
    volumeRider.speed = params.volumeSpeed;
    volumeRider.range = params.levelRange;
    volumeRider.floor = -120.0;
    volumeRider.silence = params.volumeTarget - 10.0;
    volumeRider.guard = false;
}

void Engine::applyLevelSeed()
{
    levelRider.blockSum = 0.0;
    levelRider.blockFill = 0;
    levelRider.meanPower = dbToPower (seedLevelDb);
    levelRider.blocks = std::max<int64_t> (1, seedBlocks);
    const auto g = std::max (-params.levelRange, std::min (params.levelRange, params.levelTarget - seedLevelDb));
    levelRider.gain = levelRider.targetGain = dbToGain (g);
    levelRider.floor = seedFloor;
    levelRider.silence = seedFloor;
}

void Engine::updateCoefficients()
{
    const auto r = sampleRate;

    if (! coefficientsReady || params.lookAhead != cachedLookAhead)
    {
        coefficientsReady = true;
        cachedLookAhead = params.lookAhead;
        lookAheadSamples = cachedLookAhead ? d5 : 0;

        limiterSmoother.setLength (std::max (1, std::min (lookAheadSamples + 1, (int) limiterSmoother.values.size())));
        limiterSmoother.fill = 1.0;
        limiterSmoother.refill();

        for (int ch = 0; ch < 2; ++ch)
        {
            compDelay[ch].clear();
            gateDelay[ch].clear();
            limiterDelay[ch].clear();
        }

        std::fill (gatePeaks.begin(), gatePeaks.end(), 0.0);
        gatePeakIndex = 0;
        gateMax3.clear();
        gateMin10.clear();
        gateEnvelopeMax.clear();
        limiterMin.clear();
        declick.reset();
        denoise.reset();
    }

    gateDelaySamples = gateDelayFor (cachedLookAhead);
    gateEnvelopeWindow = cachedLookAhead ? (int) std::lround (r * 25.0 / 1000.0) + s10 : 1;
    gatePeakLead = cachedLookAhead ? (int) std::lround (r * 15.0 / 1000.0) : 0;

    if (params.declickOn != cachedDeclickOn)
    {
        cachedDeclickOn = params.declickOn;
        declick.reset();
    }

    if (params.denoiseOn != cachedDenoiseOn)
    {
        cachedDenoiseOn = params.denoiseOn;
        denoise.reset();
    }

    denoise.reduction = std::max (0.0, params.denoiseReduction);
    denoise.threshold = params.denoiseThreshold;
    declick.threshold = 11.0 - std::max (1.0, std::min (10.0, params.declickSensitivity));
    declick.gapDepth = params.declickGapDepth;

    // Roll-off: coefficients follow the corner; states clear only on a change of shape.
    if (params.rollOffMode != rollOffCacheMode || std::abs (params.rollOffHz - rollOffCacheHz) > 1e-6)
    {
        const auto fc = std::max (10.0, std::min (0.45 * r, params.rollOffHz));
        const auto k = std::tan (pi * fc / r);

        for (int ch = 0; ch < 2; ++ch)
        {
            for (auto& section : modern[ch])
            {
                section.b0 = section.b1 = k / (k + 1.0);
                section.a1 = (k - 1.0) / (k + 1.0);
            }

            static const double qs[3] = { 0.5176380902, 0.7071067812, 1.9318516526 };
            for (int i = 0; i < 15; ++i)
                intense[ch][i].setHighPass (2.0 * pi * fc / r, 2.0 * qs[i % 3]);
        }

        if (params.rollOffMode != rollOffCacheMode)
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                for (auto& section : modern[ch])
                    section.xPrev = section.lpPrev = 0.0;
                for (auto& section : intense[ch])
                    section.clear();
            }
        }

        rollOffCacheMode = params.rollOffMode;
        rollOffCacheHz = params.rollOffHz;
    }

    setRiders();
    if (levelSeeded)
        applyLevelSeed();

    // Compressor
    compAttackCoeff = std::exp (-1.0 / (std::max (params.compAttack, 0.05) * r / 1000.0));
    compReleaseCoeff = std::exp (-1.0 / (std::max (params.compRelease, 0.05) * r / 1000.0));

    // De-esser
    const auto split = params.deessHz < 1000.0 ? 1000.0 : (params.deessHz > 0.45 * r ? 0.45 * r : params.deessHz);
    if (std::abs (split - deessCacheHz) > 1e-6)
    {
        deessCacheHz = split;
        const auto w = 2.0 * pi * split / r;
        for (int ch = 0; ch < 2; ++ch)
        {
            deessHigh[ch][0].setHighPass (w, 1.0823922002);
            deessHigh[ch][1].setHighPass (w, 2.6131259298);
            deessLow[ch].setLowPass (w, 1.4142135624);
        }
    }

    deessRise = std::exp (-1.0 / (1.0 * r));
    deessFall = std::exp (-1.0 / (10.0 * r));
    deessOver = std::exp (-1.0 / (30.0 * r));
    deessAttack = std::exp (-1.0 / (0.0005 * r));
    deessRelease = std::exp (-1.0 / (0.04 * r));

    // Gate
    if (params.gateMode != gateCacheMode)
    {
        gateCacheMode = params.gateMode;
        gateStateDb = 0.0;
        gateStateLinear = 1.0;
        std::fill (gatePeaks.begin(), gatePeaks.end(), 0.0);
        gatePeakIndex = 0;
        gateMax3.clear();
        gateMin10.clear();
        gateEnvelopeMax.clear();
    }

    gateHoldSamples = (int) std::lround (std::max (0.0, std::min (params.gateHold, maxHoldMs)) * r / 1000.0);
    gateThresholdLinear = dbToGain (params.gateThreshold);
    gateThresholdInverse = 1.0 / gateThresholdLinear;
    gateCachedState = -1.0;
    gateRatioMinusOne = std::max (params.gateRatio - 1.0, 0.05);
    gateFloorDb = -std::max (params.gateRange, 0.1) / gateRatioMinusOne;
    gateFloorLinear = dbToGain (gateFloorDb);
    const auto attackSamples = params.gateAttack * r / 1000.0;
    const auto releaseSamples = params.gateRelease * r / 1000.0;
    gateAttackStep = -gateFloorDb / std::max (attackSamples, 1.0);
    gateReleaseStep = -gateFloorDb / std::max (releaseSamples, 1.0);
    gateAttackCoeff = std::exp (-1.0 / std::max (attackSamples, 1e-9));
    gateReleaseCoeff = std::exp (-1.0 / std::max (releaseSamples, 1e-9));

    // Limiter
    limiterHoldSamples = (int) std::lround (std::max (params.limiterHold, 0.0) * r / 1000.0);
    limiterReleaseCoeff = std::exp (-1.0 / (std::max (params.limiterRelease, 0.1) * r / 1000.0));
}

void Engine::reset()
{
    for (int ch = 0; ch < 2; ++ch)
    {
        compDelay[ch].clear();
        gateDelay[ch].clear();
        limiterDelay[ch].clear();
        dry[ch].clear();

        for (auto& section : modern[ch])
            section.xPrev = section.lpPrev = 0.0;
        for (auto& section : intense[ch])
            section.clear();

        deessHigh[ch][0].clear();
        deessHigh[ch][1].clear();
        deessLow[ch].clear();
    }

    declick.reset();
    denoise.reset();
    levelRider.reset();
    makeupRider.reset();
    volumeRider.reset();

    // The volume rider starts as if it had heard 500 blocks at the level target.
    volumeRider.meanPower = dbToPower (params.levelTarget);
    volumeRider.blocks = 500;
    volumeRider.gain = volumeRider.targetGain
        = dbToGain (std::max (-params.levelRange, std::min (params.levelRange, params.volumeTarget - params.levelTarget)));

    if (levelSeeded)
        applyLevelSeed();

    compDetector.fill = 0.0;
    compDetector.refill();
    deessDetector.fill = 0.0;
    deessDetector.refill();
    limiterSmoother.fill = 1.0;
    limiterSmoother.refill();
    deessReference = -200.0;
    deessEnvelope = 0.0;
    gateMax3.clear();
    gateMin10.clear();
    gateEnvelopeMax.clear();
    limiterMin.clear();
    std::fill (gatePeaks.begin(), gatePeaks.end(), 0.0);
    gatePeakIndex = 0;
    compEnvelope = 0.0;
    gateStateDb = 0.0;
    gateStateLinear = 1.0;
    limiterGain = 1.0;
    leveledMeanSquare = 0.0;
    outputMeanSquare = 0.0;
    trimGain = dbToGain (params.levelTrim);
    makeupGain = dbToGain (params.compMakeup);
    outputGain = dbToGain (params.outputGainDb);
}

double Engine::processTone (int channel, double x) noexcept
{
    if (params.rollOffMode == 1)
    {
        for (auto& s : modern[channel])
        {
            const auto lp = s.b0 * x + s.b1 * s.xPrev - s.a1 * s.lpPrev;
            s.xPrev = x;
            s.lpPrev = lp;
            x -= lp;
        }
        return x;
    }

    if (params.rollOffMode == 2)
    {
        for (auto& s : intense[channel])
            x = s.process (x);
        return x;
    }

    return x;
}

void Engine::statesToGateGains (double* v, int n) noexcept
{
    // A closed or open gate sits still, so its gain is only worked out when the state moves.
    auto state = gateCachedState, gain = gateCachedGain;
    const auto exponent = gateRatioMinusOne;
    int i = 0;

   #if LK_STRIP_AVX2
    if (useAvx2())
        i = gateGainsAvx2 (v, n, exponent, state, gain);
   #endif

   #if defined (__SSE2__) || defined (_M_X64)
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
            gain = state == 1.0 ? 1.0 : fastExp (exponent * fastLog (state));
        }
        v[i] = gain;
    }

    gateCachedState = state;
    gateCachedGain = gain;
}

Meters Engine::process (float* const* data, int numChannels, int numSamples) noexcept
{
    if (numSamples <= 0 || data == nullptr || data[0] == nullptr || dry[0].buffer.size() <= 1)
        return {};

    // Decaying envelopes and filters would otherwise crawl through denormals after
    // long silence; flushing them the same way on every thread keeps renders identical.
    const NoDenormals noDenormals;

    const auto n = std::max (1, std::min (numChannels, channels));
    return channels == 1 ? processChannels<1> (data, n, numSamples) : processChannels<2> (data, n, numSamples);
}

template <int C>
Meters Engine::processChannels (float* const* data, int n, int numSamples) noexcept
{
    // Every stage depends only on the stream coming into it, so the chain runs stage by
    // stage over short chunks: the result is the same as sample by sample, and the
    // logarithms and exponentials of one stage no longer wait on each other.
    ChunkTotals totals;

    for (int at = 0; at < numSamples; at += chunkLength)
        processChunk<C> (data, n, at, std::min (chunkLength, numSamples - at), totals);

    const auto& p = params;
    Meters meters;

    if (totals.compMean >= 0.0)
        compLevel = 10.0 * std::log10 (std::max (1e-20, totals.compMean));
    if (totals.gateEnv >= 0.0)
        gateLevel = 20.0 * std::log10 (std::max (1e-12, totals.gateEnv));

    meters.inputPeakDb = amplitudeDb (totals.inputPeak);
    meters.leveledRmsDb = powerDb (leveledMeanSquare);
    meters.levelGainDb = p.levelOn && ! p.listenRaw ? amplitudeDb (levelRider.gain) : 0.0f;
    meters.compLevelDb = (float) compLevel;
    meters.makeupDb = p.compOn ? amplitudeDb (makeupGain) + (p.autoMakeup ? amplitudeDb (makeupRider.gain) : 0.0f) : 0.0f;
    meters.gateLevelDb = (float) gateLevel;
    meters.outputRmsDb = powerDb (outputMeanSquare);
    meters.volumeGainDb = p.volumeOn && ! p.listenRaw ? amplitudeDb (volumeRider.gain) : 0.0f;

    if (! p.listenRaw)
    {
        meters.compReductionDb = (float) totals.compDeepest;
        meters.gateGainDb = std::min (0.0f, amplitudeDb (totals.gateLowest));
        meters.deessGainDb = (float) totals.deessDeepest;
        meters.limiterGainDb = std::min (0.0f, amplitudeDb (totals.limiterLowest));
    }

    meters.outputPeakDb[0] = amplitudeDb (totals.outPeak[0]);
    meters.outputPeakDb[1] = C > 1 ? amplitudeDb (totals.outPeak[1]) : meters.outputPeakDb[0];
    return meters;
}

template <int C>
void Engine::processChunk (float* const* data, int n, int offset, int m, ChunkTotals& totals) noexcept
{
    const auto& p = params;
    const auto invChannels = 1.0 / C;
    auto& x = chunkSignal;
    auto& dryIn = chunkDry;

    // The de-esser starts clean whenever it is switched in or out.
    const auto deessWanted = p.deessOn || p.listenEsses;
    if (deessWanted != deessActive)
    {
        deessActive = deessWanted;
        for (int ch = 0; ch < 2; ++ch)
        {
            deessHigh[ch][0].clear();
            deessHigh[ch][1].clear();
            deessLow[ch].clear();
        }
        deessDetector.refill();
        deessReference = -200.0;
        deessEnvelope = 0.0;
    }

    // The three smoothed gains, sample by sample.
    {
        const auto trimTarget = dbToGain (p.levelTrim);
        const auto makeupTarget = dbToGain (p.compMakeup);
        const auto outputTarget = dbToGain (p.outputGainDb);

        const auto c = gainCoeff, move = 1.0 - gainCoeff;
        auto trim = trimGain, makeup = makeupGain, output = outputGain;

        // Gains that have settled on their targets stay where they are: one step that moves none of them means none moves again.
        if (c * trim + move * trimTarget == trim && c * makeup + move * makeupTarget == makeup
            && c * output + move * outputTarget == output)
        {
            std::fill (chunkTrim, chunkTrim + m, trim);
            std::fill (chunkMakeup, chunkMakeup + m, makeup);
            std::fill (chunkOutput, chunkOutput + m, output);
        }
        else
        {
            for (int i = 0; i < m; ++i)
            {
                trim = c * trim + move * trimTarget;
                makeup = c * makeup + move * makeupTarget;
                output = c * output + move * outputTarget;
                chunkTrim[i] = trim;
                chunkMakeup[i] = makeup;
                chunkOutput[i] = output;
            }
        }

        trimGain = trim;
        makeupGain = makeup;
        outputGain = output;
    }

    for (int ch = 0; ch < C; ++ch)
    {
        const auto* src = data[ch < n ? ch : 0];
        if (src == nullptr)
            src = data[0];

        auto peak = totals.inputPeak;
        for (int i = 0; i < m; ++i)
        {
            x[ch][i] = dryIn[ch][i] = (double) src[offset + i];
            peak = std::max (peak, std::abs (x[ch][i]));
        }
        totals.inputPeak = peak;
    }

    double* const signal[2] = { x[0], x[1] };

    if (p.lookAhead && p.declickOn)
        declick.process (signal, C, m);

    // Each section runs over the whole chunk in turn: its state sees the same stream as sample by sample.
    if (p.rollOffMode == 1)
    {
        // Both sections in one pass: the second's recursion runs alongside the first's.
        for (int ch = 0; ch < C; ++ch)
        {
            auto first = modern[ch][0], second = modern[ch][1];
            for (int i = 0; i < m; ++i)
            {
                const auto v = x[ch][i];
                const auto lp = first.b0 * v + first.b1 * first.xPrev - first.a1 * first.lpPrev;
                first.xPrev = v;
                first.lpPrev = lp;
                const auto u = v - lp;
                const auto lp2 = second.b0 * u + second.b1 * second.xPrev - second.a1 * second.lpPrev;
                second.xPrev = u;
                second.lpPrev = lp2;
                x[ch][i] = u - lp2;
            }
            modern[ch][0] = first;
            modern[ch][1] = second;
        }
    }
    else if (p.rollOffMode == 2)
    {
        for (int ch = 0; ch < C; ++ch)
            for (auto& section : intense[ch])
            {
                auto bq = section;
                for (int i = 0; i < m; ++i)
                    x[ch][i] = bq.process (x[ch][i]);
                section = bq;
            }
    }

    if (p.lookAhead && p.denoiseOn)
        denoise.process (signal, C, m);

    // From here on the chain runs as a few passes over the chunk. Within a pass every stage
    // takes its sample in turn with its state in locals (the cursors), so the recursions of
    // the stages run alongside each other; the logarithms and exponentials sit between the
    // passes, two at a time. Every value is worked out as sample by sample.
    const auto levelOn = p.levelOn, compOn = p.compOn, makeupOn = p.compOn && p.autoMakeup;
    const auto meanCoeff = meanSquareCoeff;

    // Pass 1: single precision, trim, the level rider and the compressor's detector.
    {
        auto& detected = chunkB;
        Leveler::Cursor rider (levelRider);
        MovingMean::Cursor detector (compDetector);
        auto leveled = leveledMeanSquare;

        for (int i = 0; i < m; ++i)
        {
            // The repaired signal goes on at single precision, so a render that runs the
            // repairs on threads of their own and hands their output on as float gives
            // these very samples (a no-op when neither repair ran).
            auto ms = 0.0;
            for (int ch = 0; ch < C; ++ch)
            {
                const auto v = (double) (float) x[ch][i] * chunkTrim[i];
                x[ch][i] = v;
                ms += v * v;
            }
            ms *= invChannels;

            if (levelOn)
            {
                const auto g = rider.process (ms);
                for (int ch = 0; ch < C; ++ch)
                    x[ch][i] *= g;
                ms *= g * g;
            }

            leveled = meanCoeff * leveled + (1.0 - meanCoeff) * ms;

            if (compOn)
            {
                auto msc = 0.0;
                for (int ch = 0; ch < C; ++ch)
                    msc += x[ch][i] * x[ch][i];
                detected[i] = detector.push (msc * invChannels);
            }
        }

        rider.finish();
        detector.finish();
        leveledMeanSquare = leveled;
    }

    // The compressor's gain: found from the undelayed signal, it acts on the delayed one.
    auto& compGain = chunkB;

    if (compOn)
    {
        const auto slope = 1.0 - 1.0 / std::max (p.compRatio, 1.0);
        const auto t = p.compThreshold, w = p.compKnee;
        const auto kneeBottom = w > 0.0 ? t - w / 2.0 : t;
        const auto quietPower = dbToPower (kneeBottom);
        auto& level = chunkA;
        const auto& detected = chunkB;

        totals.compMean = detected[m - 1];

        // A quiet detector needs no level: it is below the knee.
        std::copy (detected, detected + m, level);
        powersToDb (level, m, 1e-20);
        for (int i = 0; i < m; ++i)
            level[i] = detected[i] > quietPower ? level[i] : -1000.0;

        auto envelope = compEnvelope, deepest = totals.compDeepest;
        const auto attack = compAttackCoeff, release = compReleaseCoeff;
        const auto attackMove = 1.0 - attack, releaseMove = 1.0 - release;

        for (int i = 0; i < m; ++i)
        {
            const auto l = level[i];
            auto reduction = 0.0;

            if (l > -1000.0)
            {
                if (w <= 0.0)
                    reduction = l > t ? -slope * (l - t) : 0.0;
                else if (l <= t - w / 2.0)
                    reduction = 0.0;
                else if (l >= t + w / 2.0)
                    reduction = -slope * (l - t);
                else
                    reduction = -slope * (l - (t - w / 2.0)) * (l - (t - w / 2.0)) / (2.0 * w);
            }

            // Both moves are worked out and one is kept: the comparison then runs beside the arithmetic.
            const auto attacked = attack * envelope + attackMove * reduction;
            const auto released = release * envelope + releaseMove * reduction;
            envelope = reduction < envelope ? attacked : released;
            deepest = std::min (deepest, envelope);
            level[i] = envelope;
        }

        compEnvelope = envelope;
        totals.compDeepest = deepest;

        std::copy (level, level + m, compGain);
        dbsToGains (compGain, m);
        for (int i = 0; i < m; ++i)
            compGain[i] *= chunkMakeup[i];
    }

    // Pass 2: the compressor's delay and gain, the make-up rider, the de-esser's filters and detector.
    auto& esses = chunkEsses;
    auto& lows = chunkLows;
    auto& essLevel = chunkA;

    {
        DelayLine::Cursor delay0 (compDelay[0]), delay1 (compDelay[1]);
        DelayLine::Cursor* const delays[2] = { &delay0, &delay1 };
        Leveler::Cursor rider (makeupRider);
        MovingMean::Cursor detector (deessDetector);
        const auto la = lookAheadSamples;
        const auto deess = deessActive;

        // The de-esser's filters run on copies: their states then stay in registers.
        Biquad high0[C], high1[C], low[C];
        for (int ch = 0; ch < C; ++ch)
        {
            high0[ch] = deessHigh[ch][0];
            high1[ch] = deessHigh[ch][1];
            low[ch] = deessLow[ch];
        }

        for (int i = 0; i < m; ++i)
        {
            for (int ch = 0; ch < C; ++ch)
            {
                const auto delayed = delays[ch]->step (x[ch][i], la);
                x[ch][i] = compOn ? delayed * compGain[i] : delayed;
            }

            if (makeupOn)
            {
                auto msm = 0.0;
                for (int ch = 0; ch < C; ++ch)
                    msm += x[ch][i] * x[ch][i];
                const auto g = rider.process (msm * invChannels);
                for (int ch = 0; ch < C; ++ch)
                    x[ch][i] *= g;
            }

            if (deess)
            {
                auto mss = 0.0;
                for (int ch = 0; ch < C; ++ch)
                {
                    const auto in = x[ch][i];
                    const auto v = high1[ch].process (high0[ch].process (in));
                    esses[ch][i] = v;
                    lows[ch][i] = low[ch].process (in);
                    mss += v * v;
                }
                essLevel[i] = detector.push (mss * invChannels);
            }
        }

        for (int ch = 0; ch < C; ++ch)
        {
            delays[ch]->finish();
            deessHigh[ch][0] = high0[ch];
            deessHigh[ch][1] = high1[ch];
            deessLow[ch] = low[ch];
        }

        rider.finish();
        detector.finish();
    }

    // The de-esser's gain: only the band above the split is turned down.
    auto& essGain = chunkC;

    if (deessActive)
    {
        powersToDb (essLevel, m, 1e-20);
        auto deepest = totals.deessDeepest;
        auto reference = deessReference, envelope = deessEnvelope;
        const auto amount = p.deessAmount;
        const auto overCoeff = deessOver, fallCoeff = deessFall, riseCoeff = deessRise;
        const auto attackCoeff = deessAttack, releaseCoeff = deessRelease;

        for (int i = 0; i < m; ++i)
        {
            const auto l = essLevel[i];

            if (reference < -150.0 && l > -80.0)
                reference = l;

            const auto over = l - reference - 6.0;
            const auto target = over > 0.0 ? -amount * std::min (over / 12.0, 1.0) : 0.0;

            // Every move is worked out and one is kept, so the comparisons run beside the arithmetic.
            if (l > -80.0)
            {
                const auto overMove = overCoeff * reference + (1.0 - overCoeff) * l;
                const auto fallMove = fallCoeff * reference + (1.0 - fallCoeff) * l;
                const auto riseMove = riseCoeff * reference + (1.0 - riseCoeff) * l;
                reference = over > 0.0 ? overMove : (l <= reference ? fallMove : riseMove);
            }

            const auto attacked = attackCoeff * envelope + (1.0 - attackCoeff) * target;
            const auto released = releaseCoeff * envelope + (1.0 - releaseCoeff) * target;
            envelope = target < envelope ? attacked : released;
            deepest = std::min (deepest, envelope);
            essGain[i] = envelope;
        }

        deessReference = reference;
        deessEnvelope = envelope;
        totals.deessDeepest = deepest;

        if (! p.listenEsses)
            dbsToGains (essGain, m);
    }

    // Pass 3: the de-esser's output, the gate's detector and, in the smooth mode, its state.
    auto& gateEnv = chunkA;
    auto& gateGain = chunkB;
    const auto gateOn = p.gateOn, smoothGate = p.gateMode != 1;

    {
        const auto deess = deessActive, listen = p.listenEsses;
        FixedWindowExtreme<true>::Cursor max3 (gateMax3);
        FixedWindowExtreme<false>::Cursor min10 (gateMin10);
        SlidingExtreme<true>::Cursor hold (gateEnvelopeMax, smoothGate ? gateEnvelopeWindow + gateHoldSamples
                                                                       : gatePeakLead + gateHoldSamples + 1);
        auto* peaks = gatePeaks.data();
        const auto peaksCapacity = (int) gatePeaks.size();
        const auto peakLag = gatePeakLead - gateDelaySamples;
        auto peakAt = gatePeakIndex;
        auto state = gateStateLinear;
        const auto thresholdInverse = gateThresholdInverse, floorLinear = gateFloorLinear;
        const auto attack = gateAttackCoeff, release = gateReleaseCoeff;
        const auto attackMove = 1.0 - attack, releaseMove = 1.0 - release;

        for (int i = 0; i < m; ++i)
        {
            if (deess)
            {
                for (int ch = 0; ch < C; ++ch)
                {
                    const auto lp = lows[ch][i];
                    x[ch][i] = listen ? esses[ch][i] : lp + (x[ch][i] - lp) * essGain[i];
                }
            }

            if (gateOn)
            {
                auto pk = 0.0;
                for (int ch = 0; ch < C; ++ch)
                    pk = std::max (pk, std::abs (x[ch][i]));

                double env;

                if (smoothGate)
                {
                    const auto a = max3.push (pk);
                    env = hold.push (min10.push (a)); // a burst shorter than 10 ms disappears

                    const auto ratio = std::min (env * thresholdInverse, 1.0);
                    const auto v = std::max (floorLinear, ratio);
                    const auto opening = attack * state + attackMove * v;
                    const auto closing = release * state + releaseMove * v;
                    state = std::max (floorLinear, v > state ? opening : closing);
                    gateGain[i] = state;
                }
                else
                {
                    peaks[peakAt] = pk;
                    auto back = peakAt + peakLag;
                    if (back < 0)
                        back += peaksCapacity;
                    const auto delayed = peaks[back];
                    if (++peakAt >= peaksCapacity)
                        peakAt = 0;
                    env = hold.push (delayed);
                }

                gateEnv[i] = env;
            }
        }

        max3.finish();
        min10.finish();
        hold.finish();
        gatePeakIndex = peakAt;
        gateStateLinear = state;
    }

    auto lowestGate = totals.gateLowest;

    if (gateOn)
    {
        totals.gateEnv = gateEnv[m - 1];

        if (smoothGate)
        {
            statesToGateGains (gateGain, m);
        }
        else
        {
            auto stateDb = gateStateDb;
            const auto floorDb = gateFloorDb, attackStep = gateAttackStep, releaseStep = gateReleaseStep;
            const auto ratioMinusOne = gateRatioMinusOne, thresholdInverse = gateThresholdInverse;

            for (int i = 0; i < m; ++i)
            {
                const auto ratio = std::min (gateEnv[i] * thresholdInverse, 1.0);
                const auto t = ratio >= 1.0 ? 0.0 : std::max (floorDb, 2.0 * fastPowerToDb (std::max (1e-12, ratio)));
                if (t > stateDb)
                    stateDb = std::min (t, stateDb + attackStep);
                else
                    stateDb = std::max (t, stateDb - releaseStep);
                gateGain[i] = stateDb == 0.0 ? 1.0 : fastDbToGain (stateDb * ratioMinusOne);
            }

            gateStateDb = stateDb;
        }

        for (int i = 0; i < m; ++i)
            lowestGate = std::min (lowestGate, gateGain[i]);
    }

    totals.gateLowest = lowestGate;

    // Pass 4: the gate's delay and gain, the volume rider, the limiter, the output stage and the meters.
    {
        DelayLine::Cursor gate0 (gateDelay[0]), gate1 (gateDelay[1]);
        DelayLine::Cursor limit0 (limiterDelay[0]), limit1 (limiterDelay[1]);
        DelayLine::Cursor dry0 (dry[0]), dry1 (dry[1]);
        DelayLine::Cursor* const gateDelays[2] = { &gate0, &gate1 };
        DelayLine::Cursor* const limiterDelays[2] = { &limit0, &limit1 };
        DelayLine::Cursor* const dryDelays[2] = { &dry0, &dry1 };
        Leveler::Cursor rider (volumeRider);
        SlidingExtreme<false>::Cursor lowestNeed (limiterMin, lookAheadSamples + limiterHoldSamples + 1);
        MovingMean::Cursor smoother (limiterSmoother);

        if (monitorOn && ! p.listenRaw)
            monitor.beginRun();
        AcxMonitor::Cursor meter (monitor);
        const auto metering = monitorOn && ! p.listenRaw;

        const auto volumeOn = p.volumeOn, limiterOn = p.limiterOn, listenRaw = p.listenRaw;
        const auto gateDelayLength = gateDelaySamples, la = lookAheadSamples, latencyNow = latency();
        const auto aim = 0.99999 * dbToGain (p.limiterCeiling);
        const auto ceiling = dbToGain (p.limiterCeiling);
        const auto release = limiterReleaseCoeff;
        auto held = limiterGain, lowestLimit = totals.limiterLowest, outputMean = outputMeanSquare;
        double outPeak[2] = { totals.outPeak[0], totals.outPeak[1] };
        int64_t clips = 0;

        for (int i = 0; i < m; ++i)
        {
            const auto gg = gateOn ? gateGain[i] : 1.0;
            for (int ch = 0; ch < C; ++ch)
                x[ch][i] = gateDelays[ch]->step (x[ch][i], gateDelayLength) * gg;

            if (volumeOn)
            {
                auto msv = 0.0;
                for (int ch = 0; ch < C; ++ch)
                    msv += x[ch][i] * x[ch][i];
                const auto g = rider.process (msv * invChannels);
                for (int ch = 0; ch < C; ++ch)
                    x[ch][i] *= g;
            }

            // Limiter: the gain ramps down over the look-ahead before a peak leaves.
            auto limitGain = 1.0;

            if (limiterOn)
            {
                auto pk = 0.0;
                for (int ch = 0; ch < C; ++ch)
                    pk = std::max (pk, std::abs (x[ch][i]));

                const auto need = pk > aim ? aim / pk : 1.0;
                const auto mm = lowestNeed.push (need);
                held = held > mm ? mm : mm + (held - mm) * release;
                limitGain = smoother.push (held);
                lowestLimit = std::min (lowestLimit, limitGain);
            }

            // Output stage
            const auto og = chunkOutput[i];
            auto msOut = 0.0, peakOut = 0.0, meanOut = 0.0;

            for (int ch = 0; ch < C; ++ch)
            {
                const auto limited = limiterDelays[ch]->step (x[ch][i], la) * limitGain;
                const auto delayedDry = dryDelays[ch]->step (dryIn[ch][i], latencyNow);
                double y;

                if (listenRaw)
                {
                    y = delayedDry;
                }
                else
                {
                    y = limited * og;
                    const auto clip = ceiling * og;

                    if (limiterOn)
                    {
                        if (y > clip)       { y = clip;  ++clips; }
                        else if (y < -clip) { y = -clip; ++clips; }
                    }
                }

                if (ch < n)
                    data[ch][offset + i] = (float) y;

                outPeak[ch] = std::max (outPeak[ch], std::abs (y));
                msOut += y * y;
                meanOut += y;
                peakOut = std::max (peakOut, std::abs (y));
            }

            msOut *= invChannels;
            outputMean = meanCoeff * outputMean + (1.0 - meanCoeff) * msOut;

            if (metering)
                meter.process (msOut, peakOut, meanOut * invChannels);
        }

        for (int ch = 0; ch < C; ++ch)
        {
            gateDelays[ch]->finish();
            limiterDelays[ch]->finish();
            dryDelays[ch]->finish();
        }

        rider.finish();
        lowestNeed.finish();
        smoother.finish();
        if (metering)
            meter.finish();

        limiterGain = held;
        totals.limiterLowest = lowestLimit;
        outputMeanSquare = outputMean;
        totals.outPeak[0] = outPeak[0];
        totals.outPeak[1] = outPeak[1];
        safetyClips += clips;
    }
}

} // namespace strip
