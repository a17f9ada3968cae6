// The voice-processing engine's numerical kernels: the radix-2 FFT and its
// real-input form, the natural logarithm and exponential of the per-sample
// paths, and the loops over arrays of doubles (windows, spectra, per-bin and
// per-sample gains) that the stages run two or four lanes at a time.
//
// Every kernel does exactly the IEEE operations of its plain form, in the same
// order and without fused multiply-adds, so the AVX2 path, the SSE2 path and a
// plain build give the same bits. The kernels are pure functions of their
// arguments and may run on any thread; an FFT object keeps its working space in
// itself, so one FFT serves one thread at a time (the engine that owns it).

#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <vector>

#if defined (__SSE2__) || defined (_M_X64)
 #include <emmintrin.h>
 #define LK_STRIP_SSE2 1
#else
 #define LK_STRIP_SSE2 0
#endif

namespace strip
{

namespace kernels
{
    constexpr double ln10Over20 = 0.11512925464970228420; // ln (10) / 20
    constexpr double ln10Over10 = 0.23025850929940456840; // ln (10) / 10
    constexpr double tenOverLn10 = 4.3429448190325182765; // 10 / ln (10)

   #if LK_STRIP_SSE2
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
   #endif
}

//==============================================================================
/** The natural logarithm and exponential that the engine's per-sample and per-bin paths
    use: within a unit or two in the last place of the library's, and the same on every
    machine. Inputs the polynomials do not cover (log of zero, negatives, subnormals,
    infinities and NaN; exp beyond +-708) give the library's answer.
*/
inline double naturalLog (double x) noexcept
{
   #if LK_STRIP_SSE2
    if (x >= std::numeric_limits<double>::min() && x <= std::numeric_limits<double>::max())
        return _mm_cvtsd_f64 (kernels::logPair (_mm_set_sd (x)));
   #endif
    return std::log (x);
}

inline double naturalExp (double x) noexcept
{
   #if LK_STRIP_SSE2
    if (x >= -708.0 && x <= 708.0)
        return _mm_cvtsd_f64 (kernels::expPair (_mm_set_sd (x)));
   #endif
    return std::exp (x);
}

//==============================================================================
/** A radix-2 complex FFT. Forward is unscaled; inverse divides by the size.
    One object serves one thread at a time (run() uses the object's working space).
*/
class FFT
{
public:
    /** size must be a power of two. */
    void init (int size);
    void run (std::complex<double>* data, bool inverse) const;

    int getSize() const noexcept    { return size; }

    /** The transform's own split working arrays, for callers that fill them directly: load
        the input in bit-reversed order, call transformSplit(), read the result in order.
    */
    double* splitReal() const noexcept              { return re.data(); }
    double* splitImag() const noexcept              { return im.data(); }
    int reversedIndex (int j) const noexcept        { return reversal[(size_t) j]; }
    void transformSplit() const noexcept;

    /** The four-lane (AVX2) forms are used where the processor has them; false keeps the
        two-lane forms, which give the same bits, so that the two can be compared.
        Returns whether the four-lane forms were in use before.
    */
    static bool useWideLanes (bool wide) noexcept;

private:
    /** Lengths 2 and 4 (or 2 alone for a size of 2); returns the first length still to do. */
    int firstStages() const noexcept;

    /** The stages of lengths 2h and 4h in one pass (h is the half-length of the first). */
    void radix4Pass (int h) const noexcept;

    /** The stage whose butterflies span `half` points. */
    void radix2Pass (int half) const noexcept;

    int size = 0;
    std::vector<std::complex<double>> twiddles;
    std::vector<int32_t> reversal;
    std::vector<double> stageCos, stageSin;

    // Working space of run(): an FFT belongs to one thread at a time, like the engine.
    mutable std::vector<double> re, im;
};

/** The transform of a real frame of N points through an N/2-point complex FFT:
    half the work of the full complex transform, for the per-hop analysis.
*/
class RealFFT
{
public:
    void init (int size);

    /** in: N reals. out: bins 0 .. N/2 (N/2 + 1 values). work: N/2 complex values. */
    void forward (const double* in, std::complex<double>* out, std::complex<double>* work) const;

    /** in: bins 0 .. N/2 of a Hermitian spectrum. out: N reals, scaled 1/N. work: N/2 complex values. */
    void inverse (const std::complex<double>* in, double* out, std::complex<double>* work) const;

    int getSize() const noexcept    { return size; }

private:
    int size = 0;
    FFT half;
    std::vector<std::complex<double>> post;
};

//==============================================================================
/** The loops over arrays that the stages hand whole blocks or frames to. */
namespace kernels
{
    /** 10^(db / 20) and 10 log10 (p) through naturalExp and naturalLog. */
    inline double fastDbToGain (double db) noexcept     { return naturalExp (db * ln10Over20); }
    inline double fastPowerToDb (double p) noexcept     { return tenOverLn10 * naturalLog (p); }

    /** |c|^2, infinite where either part is infinite. */
    inline double binPower (const std::complex<double>& c) noexcept
    {
        const auto re = c.real(), im = c.imag();
        if (std::isinf (re) || std::isinf (im))
            return std::numeric_limits<double>::infinity();
        return re * re + im * im;
    }

    /** v[i] = 10 log10 (max (floor, v[i])), in place: the same values as fastPowerToDb. */
    void powersToDb (double* v, int n, double floor) noexcept;

    /** v[i] = 10^(v[i] / 20) in place, with 0 dB exactly 1: the same values as fastDbToGain. */
    void dbsToGains (double* v, int n) noexcept;

    /** out[i] = ring[(start + i) & mask] * window[i], in at most two contiguous runs. */
    void windowFromRing (const double* ring, int mask, int64_t start, const double* window, double* out, int n) noexcept;

    /** ring[(start + i) & mask] += frame[i] * window[i], in at most two contiguous runs. */
    void overlapAdd (double* ring, int mask, int64_t start, const double* window, const double* frame, int n) noexcept;

    /** power[b] += binPower (spectrum[b]) * share for bins 0 .. bins - 1. */
    void addBinPowers (const std::complex<double>* spectrum, double* power, int bins, double share) noexcept;

    /** smoothed[b] = the mean of padded[b .. b + 8], summed left to right. */
    void smoothNine (const double* padded, double* smoothed, int bins) noexcept;

    /** The shape of the de-noiser's per-bin gain curve, and how a deeper gain is eased in. */
    struct GainShape
    {
        double closedRatio, openRatio, reduction, bottom, keep;
        bool firstGains;
    };

    /** The de-noiser's per-bin gains in dB from the smoothed power and the inverse noise
        profile, eased against the previous gains held in gainDb; true when any bin is cut.
    */
    bool spectralGains (const double* smoothed, const double* noiseInverse, double* gainDb, int bins,
                        const GainShape& shape) noexcept;

    /** gainLinear[b] = 10^(gainDb[b] / 20) - 1 for a cut bin, 0 for an uncut one, worked out
        only for the bins whose gain moved since gainLinearDb was recorded.
    */
    void gainFactors (const double* gainDb, double* gainLinearDb, double* gainLinear, int bins) noexcept;

    /** out[b] = spectrum[b] * gain[b]: complex bins times real gains. */
    void scaleBins (const std::complex<double>* spectrum, const double* gain, std::complex<double>* out, int bins) noexcept;

    /** v[i] = v[i]^exponent in place (exactly 1 for a state of 1), a gate's gains from its states.
        state and gain carry the last pair worked out from one call to the next: a run of equal
        states reuses it.
    */
    void gateGainsFromStates (double* v, int n, double exponent, double& state, double& gain) noexcept;
}

} // namespace strip
