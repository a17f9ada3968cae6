/*
 * Takes blocks of one or two channels through a fixed voice chain: click repair, low-cut roll-off
 * and noise reduction, then trim, level rider, compressor, make-up rider, de-esser, gate, volume
 * rider, limiter and output gain, with a monitor measuring what leaves. Engine::prepare sizes the
 * buffers, updateCoefficients turns the parameters into working values, and process cuts a block
 * into chunks for frontPasses and backPasses. The passes hand their values on in chunkA, chunkB
 * and chunkC, which change meaning from pass to pass, so the order of the passes is fixed.
 * processRepaired enters the chain after the repairs, and processFront and processBack run its two
 * halves apart through a Handoff. Without a prepare first, processing calls return at once and
 * leave the audio as it is.
 */
#include "Strip.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace strip
{

using kernels::fastDbToGain;
using kernels::fastPowerToDb;
using kernels::binPower;

namespace
{
    constexpr double pi = 3.14159265358979323846;
    using kernels::ln10Over20;
    using kernels::ln10Over10;

    inline double dbToGain (double db) noexcept        { return std::exp (db * ln10Over20); }
    inline double dbToPower (double db) noexcept       { return std::exp (db * ln10Over10); }
    // The floor of 1e-12 goes in before the logarithm, so an amplitude of zero reads -240 dB and
    // not minus infinity.
    inline float amplitudeDb (double a) noexcept       { return (float) (20.0 * std::log10 (std::max (1e-12, a))); }
    // The same floor on a power reads -120 dB, since the factor here is 10 and not 20.
    inline float powerDb (double p) noexcept           { return (float) (10.0 * std::log10 (std::max (1e-12, p))); }

    /** 1 up to 50 kHz, 2 up to 100 kHz, 4 above: frame sizes grow with the rate. */
    inline int rateScale (double rate) noexcept        { return rate <= 50000.0 ? 1 : (rate <= 100000.0 ? 2 : 4); }

    /** The delayed sample at position b of a repair's ring with the overlap-added correction
        laid on it (and taken off the ring, so the slot is clean for the next lap); 0 before the start.
    */
    inline double takeCorrected (const double* input, double* correction, const double* normaliserInverse,
                                 int ringMask, int hop, int64_t b) noexcept
    {
        // Until the delay has filled, the position is negative; masked, it would land on a slot
        // near the ring's end that has nothing to do with it.
        if (b < 0)
            return 0.0;

        // Masking stands in for a modulo, which holds only because both repairs round their ring
        // size up to a power of two.
        const auto j = (size_t) (b & ringMask);
        auto out = input[j];

        // Where no repair touched the sample it leaves bit for bit as it came in, only later.
        if (correction[j] != 0.0)
        {
            // Frames start on multiples of the hop, so the sum of the overlapping squared windows
            // repeats every hop and the position within the hop is enough to look up its inverse.
            out += correction[j] * normaliserInverse[(size_t) (b & (hop - 1))];
            correction[j] = 0.0;
        }

        return out;
    }

    /** Flush-to-zero and denormals-are-zero for one scope, the caller's mode restored after. */
    struct NoDenormals
    {
       #if LK_STRIP_SSE2
        // Bit 15 (0x8000) flushes denormal results to zero and bit 6 (0x0040) reads denormal
        // operands as zero; the caller's other bits, such as its rounding mode, stay as they are.
        NoDenormals() noexcept : saved (_mm_getcsr())    { _mm_setcsr (saved | 0x8040); }
        ~NoDenormals() noexcept                          { _mm_setcsr (saved); }
        unsigned int saved;
       #endif
    };

    // The smallest power of two not below the argument: 16129 gives 16384, 16384 gives itself, and
    // anything up to 1 gives 1.
    inline int nextPowerOfTwo (int atLeast) noexcept
    {
        int n = 1;
        while (n < atLeast)
            n <<= 1;
        return n;
    }

    /** The histogram bin of a level: 0.25 dB steps from -160 dB. */
    inline int levelBin (double db) noexcept
    {
        // A level of -60 dB gives (-60 + 160) * 4 = 400, so bin 400 covers -60 up to -59.75 dB.
        const auto v = (db + 160.0) * 4.0;
        // Written as a negated comparison so that a NaN lands in bin 0 too, along with everything
        // at or below -160 dB; a NaN cast to int would be undefined.
        if (! (v > 0.0))
            return 0;
        // The last of the 720 bins, from 19.75 dB, takes every louder level as well, so the result
        // can index the histograms without a further check.
        return v >= 719.0 ? 719 : (int) v;
    }
}

//==============================================================================
void Biquad::setHighPass (double w, double alphaDivisor)
{
    // The divisor stands where 2Q does in the usual second-order section, so 1.4142 means a Q of
    // 0.7071; w is the corner in radians per sample. Everything is divided by a0, and the three b
    // taps add up to zero, so a constant input dies away completely.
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
    // The same poles as setHighPass with other zeros. The b taps add up to 2(1 - cos w) / a0, the
    // same as 1 + a1 + a2, so a constant passes at a gain of exactly one.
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
    // A rate of zero or less falls back to 44100, which keeps the divisions below finite.
    const auto r = sampleRate > 0.0 ? sampleRate : 44100.0;
    // Blocks of 10 ms: 441 samples at 44.1 kHz, 480 at 48 kHz.
    blockLength = std::max (1, (int) std::lround (0.01 * r));
    smoothing = std::exp (-1.0 / (0.1 * r));
    // A factor per sample that compounds to 6 dB over one second: multiplied r times it comes to
    // 10^(6/20), about 1.995.
    riseLimit = std::pow (10.0, 6.0 / (20.0 * r));
    // 400 block levels, which is four seconds of blocks louder than the floor.
    history.assign (400, 0.0);
    reset();
}

// Clears what has been heard but not the settings (target, speed, range, floor, silence, guard).
// With blocks at 0 the target gain stays at 1 until a block above the floor has been counted.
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

// Ends a 10 ms block. Its level decides first whether the rider holds; then, if it is above the
// floor, it moves the running mean power, and the target gain is worked out again from that mean.
void Leveler::closeBlock() noexcept
{
    const auto mean = blockSum / (double) std::max (1, blockLength);
    blockSum = 0.0;
    blockFill = 0;

    // The added 1e-20 puts a block of pure zeros at -200 dB, the lowest level this can give.
    const auto level = 4.3429448190325182765 * std::log (1e-20 + mean); // 10 log10
    // Decided afresh for each block, so a hold lasts no longer than the blocks that ask for it.
    holding = level <= silence;

    if (guard)
    {
        const auto capacity = (int) history.size();

        if (level > floor)
        {
            if (capacity > 0)
            {
                // A ring: once it is full, each new level replaces the oldest. Only levels above
                // the floor go in, so pauses do not push the speech out.
                history[(size_t) historyIndex] = level;
                if (++historyIndex >= capacity)
                    historyIndex = 0;
                historyCount = std::min (historyCount + 1, capacity);
            }

            // The filled entries are always the first historyCount ones, and a lowest and highest
            // need no order, so the place where the ring wraps does not matter here.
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
            // A quiet block holds as well until 50 louder ones, half a second, are in. After that
            // the silence test above decides alone for quiet blocks.
            holding = true;
        }
    }

    if (level > floor)
    {
        // A plain average at first, then a slow follower. With a speed of 3 s the limit is 300
        // blocks: the first block counts fully, the tenth by a tenth, and from the 300th on each
        // counts 1/300. Speeds under 10 ms behave as 10 ms.
        const auto k = std::min (std::max (speed / 0.01, 1.0), (double) blocks + 1.0);
        meanPower += (mean - meanPower) / k;
        ++blocks;
    }

    // With nothing counted yet meanPower is 0 and would ask for the full range upwards, so the
    // gain's target is left alone.
    if (blocks > 0)
    {
        // The distance from the mean level to the target, kept within the range either way: a mean
        // of -26 dB and a target of -20 ask for +6 dB, a gain of about 1.995.
        const auto g = std::max (-range, std::min (range, target - 4.3429448190325182765 * std::log (meanPower + 1e-20)));
        targetGain = std::exp (g * 0.11512925464970228420); // 10^(g/20)
    }
}

//==============================================================================
void AcxMonitor::clearRunningState() noexcept
{
    // Drops the half-filled block and window and the ring of past windows. The figures that rmsDb,
    // peakDb and floorDb read are not cleared here; takeResetRequest zeroes them just before it
    // calls this.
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
    // The plain load keeps the usual case, no request, free of a locked operation. The exchange
    // takes a request exactly once, and one made after it waits for the next call.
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
    // A pending reset is served before the cursor is made on this monitor, so the sample counts
    // towards the new measurement and not the old one.
    takeResetRequest();
    Cursor cursor (*this);
    cursor.process (meanSquare, peakCandidate, sample);
    cursor.finish();
}

// Ends a window and looks for a new noise floor: the lowest mean over five windows in a row,
// leaving out any stretch that holds digital silence.
void AcxMonitor::closeWindow() noexcept
{
    windowMeans[ringIndex] = windowSum / (double) windowLength;
    // Marked when more than half its samples were zero: in a window of 1000, 501 zeros mark it and
    // 500 do not.
    windowMostlyZero[ringIndex] = 2 * zeroCount > windowLength;
    windowSum = 0.0;
    windowFill = 0;
    zeroCount = 0;
    // The ring's order is of no account below, since the mean and the mark are taken over all five
    // entries.
    ringIndex = (ringIndex + 1) % 5;
    ringCount = std::min (ringCount + 1, 5);

    // No floor is given until five whole windows have been heard since the state was cleared.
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

        // Zero stands for no floor yet, so the first stretch that qualifies is taken whatever its
        // level. Means under 1e-12 (-120 dB) are left out, and one marked window rules out all
        // five stretches it belongs to.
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

    // Blocks under -120 dB count neither in the sum nor in the number, so digital silence does not
    // pull the average down.
    if (mean >= 1e-12)
    {
        sumOfBlockMeans.store (sumOfBlockMeans.load (std::memory_order_relaxed) + mean);
        const auto q = quietestBlock.load (std::memory_order_relaxed);
        if (q <= 0.0 || mean < q)
            quietestBlock.store (mean);
        // Raised only after the sum has been stored. rmsDb reads the count before the sum, so
        // while blocks are being added its sum holds at least the blocks it divides by.
        blockCount.fetch_add (1);
    }
}

double AcxMonitor::rmsDb() const noexcept
{
    // Blocks are of equal length, so the mean of their means is the mean power of all that was
    // counted; -200 stands for nothing measured.
    const auto count = blockCount.load();
    return count > 0 ? 10.0 * std::log10 (sumOfBlockMeans.load() / (double) count + 1e-30) : -200.0;
}

double AcxMonitor::peakDb() const noexcept
{
    return 20.0 * std::log10 (std::max (1e-12, peak.load()));
}

double AcxMonitor::floorDb() const noexcept
{
    // The five-window floor comes first. Until there is one, the quietest single block stands in
    // for it, and -200 means that neither has been found.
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
    // 16128 is 1024 + 59 * 256: a whole frame and the 59 hops a repair reaches back. At scale 1
    // the ring rounds up to 16384 samples.
    ringSize = nextPowerOfTwo (16128 * scale + 1);
    ringMask = ringSize - 1;

    // The rings are read back by mask, and a repair reaches back to the frame three hops
    // before the one it mends, which is mended 54 hops after it was analysed.
    jassert ((hop & (hop - 1)) == 0);
    jassert (ringSize > frameSize + 59 * hop);

    lowBins = 0;
    // One past the last bin means not found yet, which the loop tests so as to keep only the first
    // bin at or above 3 kHz. At 48 kHz the bins lie 93.75 Hz apart, so lowBins ends at 6 and
    // highBin at 32.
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
        // Spectra of 64 frames side by side, frame k in slot k % 64; historyFrame tells which
        // frame a slot holds.
        history[ch].assign ((size_t) (64 * bins), {});
    }
    mono.assign ((size_t) ringSize, 0.0);

    spectrum.assign ((size_t) bins, {});
    // Both transforms share these two buffers, so they take the larger size. Nothing in them may
    // be counted on after another call that transforms.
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

    // The window goes on twice, before the transform and again in the overlap-add, so the squares
    // are summed. Four frames cover each position; at the first one a window term is zero, but the
    // other three keep the sum above zero for the division below.
    normaliser.assign ((size_t) hop, 0.0);
    for (int i = 0; i < hop; ++i)
        for (int j = 0; j < frameSize / hop; ++j)
            normaliser[(size_t) i] += analysisWindow[(size_t) (i + j * hop)] * analysisWindow[(size_t) (i + j * hop)];

    normaliserInverse.resize ((size_t) hop);
    for (int i = 0; i < hop; ++i)
        normaliserInverse[(size_t) i] = 1.0 / normaliser[(size_t) i];

    frameFFT.init (frameSize);
    detectionFFT.init (detectionSize);

    // 30 seconds of detection frames, 11250 at 48 kHz. decide waits for minFrames of them, two
    // seconds or 750, before it trusts the percentiles.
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
        // Frames count from 0, so -1 matches none and the first request for any frame works its
        // spectrum out.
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
        // A worked-out onset is zero or more, so -1 marks a slot that has none and cannot outdo a
        // real one in decide.
        onsets[i] = -1.0;
    }

    pendingHead = 0;
    pendingCount = 0;
    // Far below any frame number, so the first repair is not taken for a repeat.
    lastRepairFrame = -1000;
}

void DeClick::process (double* x, int n) noexcept
{
    double* const channelsOf[2] = { x, n > 1 ? x + 1 : x };
    process (channelsOf, n, 1);
}

void DeClick::process (double* const* x, int n, int count) noexcept
{
    // Before prepare the rings are empty, and the signal passes through unchanged and undelayed.
    if (input[0].empty())
        return;

    // 1024 + 54 * 256 = 14848 samples at scale 1, about 0.31 s at 48 kHz. When step(k) returns,
    // the next sample to leave is the first one of frame k - 54, which that very step has mended,
    // so a shorter delay would let samples out before their repair.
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
                // A channel the caller did not pass is fed channel 0, so every ring keeps moving.
                const auto v = ch < n ? x[ch][s] : x[0][s];
                // The ring keeps the signal as it came in, and repairs collect in the separate
                // correction ring. Spectra worked out later are therefore not affected by repairs
                // already made.
                input[ch][i] = v;
                sum += v;
            }
            mono[i] = sum / channels;

            const auto b = sampleCount - delay;

            for (int ch = 0; ch < channels; ++ch)
            {
                // Called for channels with no output too, because reading is also what empties the
                // correction slot for the next lap.
                const auto out = takeCorrected (input[ch].data(), correction[ch].data(), normaliserInverse.data(), ringMask, hop, b);

                if (ch < n)
                    x[ch][s] = out;
            }

            ++sampleCount;
        }

        done += run;

        // The first step comes when one whole frame is in: at scale 1, step(0) after 1024 samples,
        // then one more every 256.
        if ((sampleCount & (hop - 1)) == 0 && sampleCount >= frameSize)
            step ((sampleCount - frameSize) / hop);
    }
}

void DeClick::step (int64_t k) noexcept
{
    // Every detection frame that ends by the end of this analysis frame.
    const auto end = k * hop + frameSize;
    // At scale 1 the first step analyses five detection frames (0 to 4) and each later one two.
    // This has to come before the repair: the detections made in step k can ask for frame k - 52,
    // whose first affected frame, k - 54, is mended in the same step.
    while (nextDetectionFrame * detectionHop + detectionSize <= end)
        analyseDetectionFrame (nextDetectionFrame++);

    // A frame is mended 54 hops after it was analysed, once every detection near it is in.
    if (k >= 54 && pendingCount > 0)
        repair (k - 54);
}

// Works out the correction for analysis frame t from the clicks found near it. In each bin the
// magnitude is brought down to a line drawn between the frames three before and three after the
// click.
void DeClick::repair (int64_t t) noexcept
{
    // Repairs run in rising frame order, and so does the queue, so a click more than two frames
    // back is done with and can leave from the head.
    while (pendingCount > 0 && pending[pendingHead] + 2 < t)
    {
        pendingHead = (pendingHead + 1) % 64;
        --pendingCount;
    }

    // Holds slots in the pending queue, not frame numbers; at most 64, as many as the queue has.
    int near[64];
    int nearCount = 0;
    for (int p = 0; p < pendingCount; ++p)
    {
        const auto f = pending[(pendingHead + p) % 64];
        // Each click affects five frames, the two on either side of its own included.
        if (std::abs (f - t) <= 2)
            near[nearCount++] = (pendingHead + p) % 64;
    }

    if (nearCount == 0)
        return;

    for (int ch = 0; ch < channels; ++ch)
    {
        for (int p = 0; p < nearCount; ++p)
        {
            // These calls are made for their effect: they see to it that history holds both
            // neighbours before the bin loop reads it directly. All the frames involved lie within
            // a few of each other, so none shares a slot.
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
                // Where t lies between the two neighbours: 1/6 at f - 2, 1/2 at f, 5/6 at f + 2.
                const auto u = (double) (t - (f - 3)) / 6.0;
                // Starting from the bin's own magnitude and taking the lowest makes a repair only
                // ever turn a bin down. With 2 before, 4 after and 9 now at t = f, the target is
                // 3.
                target = std::min (target, after * u + before * (1.0 - u));
            }

            // The difference from the target, in the bin's own phase, since the result is added to
            // the untouched input: 9 down to 3 gives X times -2/3. A zero bin would divide by
            // zero.
            spectrum[(size_t) bin] = m > 0.0 ? X * (target / m - 1.0) : std::complex<double>();
        }

        frameFFT.inverse (spectrum.data(), frame.data(), work.data());

        kernels::overlapAdd (correction[ch].data(), ringMask, t * hop, analysisWindow.data(), frame.data(), frameSize);
    }
}

// The pointer leads into history and holds good until a frame 64 away is asked for in the same
// channel. The call overwrites the shared frame and work buffers when it has to transform.
const std::complex<double>* DeClick::spectrumOf (int ch, int64_t k) noexcept
{
    // The input ring still holds every frame a repair can ask for (up to 59 hops back),
    // so a frame's spectrum is only worked out once something needs it.
    const auto slot = (int) (k % 64);
    auto* bins0 = history[ch].data() + (size_t) (slot * bins);

    if (historyFrame[ch][slot] != k)
    {
        kernels::windowFromRing (input[ch].data(), ringMask, k * hop, analysisWindow.data(), frame.data(), frameSize);
        frameFFT.forward (frame.data(), bins0, work.data());
        historyFrame[ch][slot] = k;
    }

    return bins0;
}

// Measures one short frame of the channels' average: its level and its low-band and high-band
// strength. From these come the sliding statistics and, 100 frames later, the onset that decide
// looks at.
void DeClick::analyseDetectionFrame (int64_t a) noexcept
{
    const auto start = a * detectionHop;
    auto energy = 0.0;

    kernels::windowFromRing (mono.data(), ringMask, start, detectionWindow.data(), frame.data(), detectionSize);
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
    // The floor inside the root puts silence at about -120 dB, well within the histogram's range.
    levels[slot] = 20.0 * std::log10 (std::sqrt (energy / detectionSize + 1e-12) + 1e-12);
    highs[slot] = std::sqrt (high / highCount + 1e-12);
    lows[slot] = std::sqrt (low / std::max (1, lowBins) + 1e-12);

    // Once 30 seconds are in, the oldest level leaves the histogram as the new one enters, so the
    // percentiles follow the recent signal.
    if (histogramFill == histogramLength)
        --histogram[histogramRing[(size_t) histogramIndex]];
    else
        ++histogramFill;

    const auto bin = levelBin (levels[slot]);
    histogramRing[(size_t) histogramIndex] = bin;
    ++histogram[bin];
    if (++histogramIndex >= histogramLength)
        histogramIndex = 0;

    // A running sum over the last 201 frames, a - 200 to a. The 512 slots still hold the frame
    // that drops out, 201 back.
    highSum += highs[slot];
    if (a - 201 >= firstDetectionFrame)
        highSum -= highs[(a - 201) % 512];

    // The onset is worked out 100 frames late so that the mean it is measured against lies evenly
    // on both sides of it. The second index needs the frame before, hence 101.
    if (a - 101 >= firstDetectionFrame)
    {
        const auto mean = highSum / (double) (std::min<int64_t> (a - firstDetectionFrame, 200) + 1) + 1e-9;
        // Only a rise counts, and as a multiple of the surrounding mean, so the test does not
        // depend on how loud the recording is.
        onsets[(a - 100) % 512] = std::max (0.0, highs[(a - 100) % 512] - highs[(a - 101) % 512]) / mean;
    }

    // The newest frame whose neighbours up to three ahead have their onsets: that of a - 100 was
    // set just above.
    decide (a - 103);
}

double DeClick::percentile (double fraction, bool lowerEdge, double fallback) const noexcept
{
    // With 1001 levels and a fraction of 0.10 the limit is 100, so the answer is the first bin at
    // which more than 100 levels have been passed.
    const auto limit = fraction * (double) (histogramFill - 1);
    int64_t running = 0;

    for (int h = 0; h < 720; ++h)
    {
        running += histogram[h];
        // With lowerEdge set the answer is the middle of the bin, otherwise its upper edge: bin
        // 400 gives -59.875 or -59.75 dB.
        if ((double) running > limit)
            return (h + (lowerEdge ? 0.5 : 1.0)) * 0.25 - 160.0;
    }

    return fallback;
}

// Puts frame b through a row of tests, any of which can turn it down: a strong onset, the highest
// nearby, enough treble, clearly above the room, and lying in a quiet stretch. What passes is
// queued for repair.
void DeClick::decide (int64_t b) noexcept
{
    // The level mean below reaches ten frames back, and the percentiles need two seconds of levels
    // behind them.
    if (b - 10 < firstDetectionFrame || histogramFill < minFrames)
        return;

    const auto onset = onsets[b % 512];
    if (! (onset > threshold))
        return;

    // Only the highest of seven onsets goes on, so one click is not found several times. Equal
    // onsets do not rule each other out; the check on lastRepairFrame below catches those that map
    // to the same frame.
    for (int64_t j = b - 3; j <= b + 3; ++j)
        if (onsets[j % 512] > onset)
            return;

    // A click is bright: the band from 3 kHz has to reach 15 % of the strength of the band under
    // 500 Hz, which keeps low thumps out.
    if (! (highs[b % 512] / (lows[b % 512] + 1e-9) > 0.15))
        return;

    // At least 6 dB above the level that a tenth of the frames stay under, so the room's own noise
    // is not repaired.
    if (! (levels[b % 512] > percentile (0.10, true, 20.0) + 6.0))
        return;

    // The mean of 21 frames, about 56 ms at 48 kHz. With a 75th percentile of -25 dB and a
    // gapDepth of 10 it has to lie below -35, which leaves clicks inside running speech alone.
    auto mean = 0.0;
    for (int64_t j = b - 10; j <= b + 10; ++j)
        mean += levels[j % 512];
    mean /= 21.0;

    if (! (mean < percentile (0.75, true, 20.0) - gapDepth))
        return;

    // From detection frames to analysis frames: the one whose centre lies nearest to the start of
    // detection frame b. At scale 1, b = 100 starts at sample 12800 and gives (12800 - 512) / 256
    // = 48, a frame that runs from 12288 to 13311.
    const auto m = (int64_t) std::llround ((double) (b * detectionHop - frameSize / 2) / (double) hop);
    // The repair compares with the frame three before, which has to exist. Two detection frames
    // can round to the same analysis frame, and the second is dropped.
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
    // 4609 rounds up to 8192 at the lowest scale, room for a whole frame of 2048 and more than the
    // hop after it.
    ringSize = nextPowerOfTwo (4608 * q + 1);
    ringMask = ringSize - 1;
    jassert ((hop & (hop - 1)) == 0 && ringSize > fftSize + hop); // the rings are read by mask and hold a whole frame
    // 20 seconds of frames for the level histogram, 1875 at 48 kHz, and two seconds, 188 frames,
    // as the longest average for the noise profile.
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
        // Divided by fftSize, not by fftSize - 1 as DeClick's windows are: with four overlapping
        // frames the squares then add up to 1.5 at every position.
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
    // Four extra places at either end for the nine-bin smoothing.
    paddedPower.assign ((size_t) bins + 8, 0.0);
    bufferC.assign ((size_t) bins, {});
    work.assign ((size_t) fftSize, {});
    frame.assign ((size_t) fftSize, 0.0);
    histogramRing.assign ((size_t) histogramLength, 0);
    // A time constant of 81 ms counted in frames: at 48 kHz that is about 7.6 frames, a
    // coefficient near 0.877.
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
    // A gain of 0 dB goes with a factor of 0, not 1, because the scaled spectrum becomes a
    // correction added to the input: no change in gain means nothing to add. The two arrays have
    // to be reset together.
    std::fill (gainLinear.begin(), gainLinear.end(), 0.0);
    std::fill (std::begin (histogram), std::end (histogram), 0);
    histogramFill = 0;
    histogramIndex = 0;
    // Until a noise frame has been taken, step returns before any gain is worked out and the
    // signal is only delayed.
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

            // A delay of one frame, 2048 samples or about 43 ms at 48 kHz. After step(k) the next
            // sample to leave is the first of frame k, and all four frames that cover it have been
            // added by then.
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
    analyseFrame (start);

    // Digital silence stays out of the statistics.
    const auto level = levelOf (power);
    if (level > -100.0)
        learnNoise (level);

    if (! profileValid)
        return;

    smoothPower();

    // When no bin is cut there is nothing to add, so the inverse transforms are skipped and the
    // frame leaves as it came in.
    if (updateGains())
        applyGains (start);
}

void Denoise::analyseFrame (int64_t start) noexcept
{
    std::fill (power.begin(), power.end(), 0.0);

    for (int ch = 0; ch < channels; ++ch)
    {
        kernels::windowFromRing (input[ch].data(), ringMask, start, window.data(), frame.data(), fftSize);
        fft.forward (frame.data(), spectrum[ch].data(), work.data());
        // Powers are averaged over the channels, so one set of gains serves both.
        kernels::addBinPowers (spectrum[ch].data(), power.data(), bins, 1.0 / channels);
    }
}

double Denoise::levelOf (const std::vector<double>& binPowers) const noexcept
{
    // The mean square of the frame the bins came from: every bin but the two ends stands for two.
    auto total = 0.0;
    for (int b = 0; b < bins; ++b)
        total += binPowers[(size_t) b];

    // The transform spreads the windowed energy over fftSize bins and the window takes its share
    // away; dividing by both brings the sum back to the signal's mean square.
    const auto norm = (double) fftSize * windowEnergy;
    return 10.0 * std::log10 ((2.0 * total - binPowers[0] - binPowers[(size_t) bins - 1]) / norm + 1e-30);
}

void Denoise::learnNoise (double level) noexcept
{
    // Counted before it is judged, so a frame is part of the tenth it is compared with. The very
    // first frame lies in the only filled bin and passes.
    countLevel (level);

    // Once there is a profile, a frame may exceed it by at most 10 dB: with noise at -60, a frame
    // at -52 in the lowest tenth still counts and one at -45 does not, so a stretch without pauses
    // does not teach it the voice.
    if (level <= tenthPercentile() && (! profileValid || level <= noiseDb + 10.0))
        takeAsNoise (level);
}

void Denoise::countLevel (double level) noexcept
{
    if (histogramFill == histogramLength)
        --histogram[histogramRing[(size_t) histogramIndex]];
    else
        ++histogramFill;

    const auto bin = levelBin (level);
    histogramRing[(size_t) histogramIndex] = bin;
    ++histogram[bin];
    if (++histogramIndex >= histogramLength)
        histogramIndex = 0;
}

// Taking the bin's upper edge lets a level pass its own bin: -59.9 dB falls in bin 400, whose edge
// is -59.75.
double Denoise::tenthPercentile() const noexcept
{
    // The upper edge of the bin in which the running count passes a tenth of the frames.
    const auto limit = 0.1 * (double) (histogramFill - 1);
    int64_t running = 0;

    for (int h = 0; h < 720; ++h)
    {
        running += histogram[h];
        if ((double) running > limit)
            return (h + 1) * 0.25 - 160.0;
    }

    return 20.0;
}

void Denoise::takeAsNoise (double level) noexcept
{
    // The very first frame is always taken as noise, so a stretch that opens on speech
    // would learn the voice as its room and take it down for the best part of a minute.
    // While the profile is still young, a noise frame far below it starts it afresh.
    if (profileValid && noiseFrames < averagingFrames && level < noiseDb - 10.0)
        profileValid = false;

    ++noiseFrames;

    if (profileValid)
    {
        // The second noise frame weighs a half, the third a third; from averagingFrames on the
        // weight stays put, and the profile follows a slowly changing room.
        const auto weight = 1.0 / (double) std::min<int64_t> (noiseFrames, averagingFrames);
        for (int b = 0; b < bins; ++b)
            noise[(size_t) b] += (power[(size_t) b] - noise[(size_t) b]) * weight;
    }
    else
    {
        // A new start copies this frame whole and counts it as the first, so whatever was learned
        // before has no part in the average.
        noise = power;
        noiseFrames = 1;
    }

    profileValid = true;
    // Measured from the averaged profile and not taken from this frame's level, as later frames
    // are compared with the average.
    noiseDb = levelOf (noise);

    // Worked out here because the profile changes only here, while the gains need the inverse for
    // each frame. The tiny addend keeps an empty bin from dividing by zero.
    for (int b = 0; b < bins; ++b)
        noiseInverse[(size_t) b] = 1.0 / (noise[(size_t) b] + 1e-30);
    roomToneDb.store ((float) noiseDb);
}

void Denoise::smoothPower() noexcept
{
    // Nine-bin smoothing of the frame's power, the ends clamped (repeated into the padding).
    auto* padded = paddedPower.data();
    for (int j = 0; j < 4; ++j)
    {
        padded[j] = power[0];
        padded[bins + 4 + j] = power[(size_t) bins - 1];
    }
    std::copy (power.begin(), power.end(), padded + 4);

    // Bin b sits at padded[b + 4], so even the first and the last bin have four neighbours on
    // either side.
    kernels::smoothNine (padded, smoothed.data(), bins);
}

bool Denoise::updateGains() noexcept
{
    // Full reduction at or below threshold - 2 dB, none from threshold + 25 dB.
    const kernels::GainShape shape { dbToPower (threshold - 2.0), dbToPower (threshold + 25.0), reduction,
                                     threshold - 2.0, firstGains ? 0.0 : smoothing, firstGains };
    const auto anyCut = kernels::spectralGains (smoothed.data(), noiseInverse.data(), gainDb.data(), bins, shape);
    // Only the first frame after a reset goes in with no smoothing: its gains start at their
    // targets, and do not creep down from 0 dB while the noise is heard.
    firstGains = false;
    return anyCut;
}

void Denoise::applyGains (int64_t start) noexcept
{
    // A bin whose gain has not moved since the last frame keeps its factor.
    kernels::gainFactors (gainDb.data(), gainLinearDb.data(), gainLinear.data(), bins);

    for (int ch = 0; ch < channels; ++ch)
    {
        // The scaled copy goes to bufferC. Both channels take the same factors, which keeps the
        // balance between them.
        kernels::scaleBins (spectrum[ch].data(), gainLinear.data(), bufferC.data(), bins);
        fft.inverse (bufferC.data(), frame.data(), work.data());
        kernels::overlapAdd (correction[ch].data(), ringMask, start, window.data(), frame.data(), fftSize);
    }
}

//==============================================================================
Engine::Engine()
{
    // Gives the monitor a rate to work with from the start; prepare sets the real one.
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

    // The last bit is set to make both windows odd, so that they have a middle sample: 145 and 481
    // at 48 kHz. The compressor's and the limiter's look-ahead, d5, is 240 there.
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

    // The dry line has to hold the longest latency the chain can have, look-ahead and both repairs
    // included, because those can be switched later without another prepare.
    const auto maxLatency = declick.latency() + denoise.latency() + 2 * d5 + gateDelayFor (true);
    jassert (gateDelayFor (true) < g + 8); // the gate's delay fits its line and its peak ring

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
    // These three values force the look-ahead and roll-off steps of updateCoefficients to run in
    // full: a new rate changes their results even when no parameter has changed.
    coefficientsReady = false;
    rollOffCacheMode = -1;
    rollOffCacheHz = -1.0;

    // Comes before reset, which refills the limiter's smoother at the length that is set here.
    updateCoefficients();
    reset();
}

void Engine::setRiders()
{
    levelRider.target = params.levelTarget;
    levelRider.speed = params.levelSpeed;
    levelRider.range = params.levelRange;
    levelRider.floor = levelSeeded ? seedFloor : -80.0;
    // With no seed the silence level is out of reach: a block's level does not go under -200 dB,
    // so the level rider does not hold. With a seed the floor and the silence level are the same,
    // and a block either counts or holds.
    levelRider.silence = levelSeeded ? seedFloor : -1000.0;
    levelRider.guard = false;

    makeupRider.target = params.levelTarget;
    makeupRider.speed = params.levelSpeed;
    makeupRider.range = params.levelRange;
    makeupRider.floor = -80.0;
    // The make-up rider holds on blocks 10 dB or more below the target, at -30 for a target of
    // -20. Above the floor of -80 such blocks still go into its mean.
    makeupRider.silence = params.levelTarget - 10.0;
    makeupRider.guard = false;

    volumeRider.target = params.volumeTarget;
    volumeRider.speed = params.volumeSpeed;
    // The volume rider has no range of its own and shares the level rider's.
    volumeRider.range = params.levelRange;
    volumeRider.floor = -120.0;
    volumeRider.silence = params.volumeTarget - 10.0;
    volumeRider.guard = false;
}

// Puts the level rider where it would be after hearing seedBlocks blocks at the seed level. While
// levelSeeded is set, each updateCoefficients does this again, so a change of parameters also
// takes the rider back to the seed.
void Engine::applyLevelSeed()
{
    levelRider.blockSum = 0.0;
    levelRider.blockFill = 0;
    levelRider.meanPower = dbToPower (seedLevelDb);
    // At least one block, so that the rider counts as having a mean and the next block is averaged
    // with the seed and does not replace it.
    levelRider.blocks = std::max<int64_t> (1, seedBlocks);
    const auto g = std::max (-params.levelRange, std::min (params.levelRange, params.levelTarget - seedLevelDb));
    // Gain and target are set together, so there is no ramp at the start. A target of -20, a seed
    // of -32 and a range of 10 give +10 dB, a gain of about 3.162.
    levelRider.gain = levelRider.targetGain = dbToGain (g);
    levelRider.floor = seedFloor;
    levelRider.silence = seedFloor;
}

// Runs on each change of the parameters. The steps that clear filters, delays or detectors first
// compare with a cached setting, so moving one control does not interrupt the others' state.
void Engine::updateCoefficients()
{
    followLookAhead();
    followRepairSwitches();
    updateRollOff();

    setRiders();
    if (levelSeeded)
        applyLevelSeed();

    updateCompressor();
    updateDeesser();
    updateGate();
    updateLimiter();
}

void Engine::followLookAhead()
{
    // A change of look-ahead changes every delay, so the lines start empty.
    if (! coefficientsReady || params.lookAhead != cachedLookAhead)
    {
        coefficientsReady = true;
        cachedLookAhead = params.lookAhead;
        lookAheadSamples = cachedLookAhead ? d5 : 0;

        // One longer than the look-ahead, 241 at 48 kHz, which outputPass relies on to have the
        // gain fully down when a peak leaves. Without look-ahead the length is 1 and nothing is
        // smoothed.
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

    const auto r = sampleRate;
    gateDelaySamples = gateDelayFor (cachedLookAhead);
    // With look-ahead, 25 ms and the 10 ms window: 1200 + 481 = 1681 samples at 48 kHz.
    gateEnvelopeWindow = cachedLookAhead ? (int) std::lround (r * 25.0 / 1000.0) + s10 : 1;
    gatePeakLead = cachedLookAhead ? (int) std::lround (r * 15.0 / 1000.0) : 0;
    jassert (gateDelaySamples - gatePeakLead < (int) gatePeaks.size() || gatePeaks.empty()); // the peak ring spans the gate's delay
}

void Engine::followRepairSwitches()
{
    // A repair switched in or out starts from its reset state.
    if (params.declickOn != cachedDeclickOn)
    {
        cachedDeclickOn = params.declickOn;
        // Its rings would otherwise still hold the audio from when it last ran, and play it on
        // being switched in.
        declick.reset();
    }

    if (params.denoiseOn != cachedDenoiseOn)
    {
        cachedDenoiseOn = params.denoiseOn;
        // This also drops the learned noise profile, so reduction begins again only after the next
        // noise frame.
        denoise.reset();
    }

    denoise.reduction = std::max (0.0, params.denoiseReduction);
    denoise.threshold = params.denoiseThreshold;
    // A higher sensitivity means a lower bar for the onset: 1 gives 10, 8 gives 3 and 10 gives 1.
    // Values outside 1 to 10 are brought to the nearest end.
    declick.threshold = 11.0 - std::max (1.0, std::min (10.0, params.declickSensitivity));
    declick.gapDepth = params.declickGapDepth;
}

void Engine::updateRollOff()
{
    // Coefficients follow the corner; states clear only on a change of shape.
    if (params.rollOffMode == rollOffCacheMode && std::abs (params.rollOffHz - rollOffCacheHz) <= 1e-6)
        return;

    const auto r = sampleRate;
    const auto fc = std::max (10.0, std::min (0.45 * r, params.rollOffHz));
    const auto k = std::tan (pi * fc / r);

    for (int ch = 0; ch < 2; ++ch)
    {
        for (auto& section : modern[ch])
        {
            // A first-order low-pass with a gain of one at 0 Hz; the section's output is the input
            // minus this, which makes it a high-pass. For 80 Hz at 48 kHz, k is about 0.00524 and
            // a1 about -0.9896.
            section.b0 = section.b1 = k / (k + 1.0);
            section.a1 = (k - 1.0) / (k + 1.0);
        }

        // These are the three Qs of a sixth-order Butterworth filter. The 15 sections are that
        // filter five times over, each time 3 dB down at the corner, so the whole is about 15 dB
        // down there.
        static const double qs[3] = { 0.5176380902, 0.7071067812, 1.9318516526 };
        for (int i = 0; i < 15; ++i)
            intense[ch][i].setHighPass (2.0 * pi * fc / r, 2.0 * qs[i % 3]);
    }

    if (params.rollOffMode != rollOffCacheMode)
    {
        // Only the sections of the chosen mode run, so the others hold an old stream. Both kinds
        // are cleared, and the new shape starts from silence.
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

void Engine::updateCompressor()
{
    const auto r = sampleRate;
    // Times under 0.05 ms count as 0.05 ms, so that a setting of zero does not divide by zero.
    compAttackCoeff = std::exp (-1.0 / (std::max (params.compAttack, 0.05) * r / 1000.0));
    compReleaseCoeff = std::exp (-1.0 / (std::max (params.compRelease, 0.05) * r / 1000.0));
}

void Engine::updateDeesser()
{
    const auto r = sampleRate;
    // The split is kept between 1 kHz and 0.45 of the sample rate, under the highest frequency the
    // filters can be set to.
    const auto split = params.deessHz < 1000.0 ? 1000.0 : (params.deessHz > 0.45 * r ? 0.45 * r : params.deessHz);

    if (std::abs (split - deessCacheHz) > 1e-6)
    {
        deessCacheHz = split;
        const auto w = 2.0 * pi * split / r;
        for (int ch = 0; ch < 2; ++ch)
        {
            // As Qs these are 0.5412 and 1.3066, the pair that makes a fourth-order Butterworth
            // high-pass when run in a row; the low-pass is a single section with a Q of 0.7071.
            deessHigh[ch][0].setHighPass (w, 1.0823922002);
            deessHigh[ch][1].setHighPass (w, 2.6131259298);
            deessLow[ch].setLowPass (w, 1.4142135624);
        }
    }

    // Time constants of 1, 10 and 30 seconds for the reference level that deesserGains follows;
    // the two below, 0.5 and 40 ms, shape the gain itself.
    deessRise = std::exp (-1.0 / (1.0 * r));
    deessFall = std::exp (-1.0 / (10.0 * r));
    deessOver = std::exp (-1.0 / (30.0 * r));
    deessAttack = std::exp (-1.0 / (0.0005 * r));
    deessRelease = std::exp (-1.0 / (0.04 * r));
}

void Engine::updateGate()
{
    // A change of mode starts the gate open, with its detectors empty.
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

    const auto r = sampleRate;
    gateHoldSamples = (int) std::lround (std::max (0.0, std::min (params.gateHold, maxHoldMs)) * r / 1000.0);
    gateThresholdLinear = dbToGain (params.gateThreshold);
    gateThresholdInverse = 1.0 / gateThresholdLinear;
    // A gate state is not negative, so -1 makes the gain cached for the last state invalid; it was
    // worked out with the old ratio.
    gateCachedState = -1.0;
    gateRatioMinusOne = std::max (params.gateRatio - 1.0, 0.05);
    // The state is kept in dB below the threshold, and the gain is that times ratio - 1. A range
    // of 40 dB at a ratio of 3 therefore puts the state's floor at -20, where the gain is -40.
    gateFloorDb = -std::max (params.gateRange, 0.1) / gateRatioMinusOne;
    gateFloorLinear = dbToGain (gateFloorDb);
    const auto attackSamples = params.gateAttack * r / 1000.0;
    const auto releaseSamples = params.gateRelease * r / 1000.0;
    // Steps for mode 1, in dB per sample, cross the whole way to the floor in the set time: 20 dB
    // in 240 samples is 0.083 a sample. The coefficients below are for the other mode, which moves
    // exponentially.
    gateAttackStep = -gateFloorDb / std::max (attackSamples, 1.0);
    gateReleaseStep = -gateFloorDb / std::max (releaseSamples, 1.0);
    gateAttackCoeff = std::exp (-1.0 / std::max (attackSamples, 1e-9));
    gateReleaseCoeff = std::exp (-1.0 / std::max (releaseSamples, 1e-9));
}

void Engine::updateLimiter()
{
    const auto r = sampleRate;
    limiterHoldSamples = (int) std::lround (std::max (params.limiterHold, 0.0) * r / 1000.0);
    limiterReleaseCoeff = std::exp (-1.0 / (std::max (params.limiterRelease, 0.1) * r / 1000.0));
}

// Clears what has been heard and keeps the settings. The riders are reset before their starting
// values go in, as their own reset would wipe those out.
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
    // The clamped way from the level target to the volume target: -20 to -18 starts the rider at
    // +2 dB, so the first words are not at the wrong level.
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
    // Anything under -150 means there is no reference yet; deesserGains then jumps to the first
    // level above -80 dB.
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
    // The smoothed gains start on their targets, so the stream does not open with a fade.
    trimGain = dbToGain (params.levelTrim);
    makeupGain = dbToGain (params.compMakeup);
    outputGain = dbToGain (params.outputGainDb);
}

// The roll-off for one sample of one channel, with the same arithmetic and the same states as
// rollOffChunk. Any mode but 1 and 2 leaves the sample alone.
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

Meters Engine::process (float* const* data, int numChannels, int numSamples) noexcept
{
    jassert (dry[0].buffer.size() > 1); // prepare() sizes every buffer before the first block

    if (numSamples <= 0 || data == nullptr || data[0] == nullptr || dry[0].buffer.size() <= 1)
        return {};

    // Decaying envelopes and filters would otherwise crawl through denormals after
    // long silence; flushing them the same way on every thread keeps renders identical.
    const NoDenormals noDenormals;

    // Channels beyond those the engine was prepared for are neither read nor written; one the
    // engine has but the caller lacks follows channel 0.
    const auto n = std::max (1, std::min (numChannels, channels));
    return channels == 1 ? processChannels<1> (data, nullptr, n, numSamples)
                         : processChannels<2> (data, nullptr, n, numSamples);
}

// Enters the chain after the repairs: the signal comes from repaired, while data is still read for
// the input meter and the dry line and then receives the output.
Meters Engine::processRepaired (const double* const* repaired, float* const* data, int numChannels, int numSamples) noexcept
{
    jassert (dry[0].buffer.size() > 1); // prepare() sizes every buffer before the first block

    // The repairs and the roll-off between them are the caller's; without them the dry
    // line's delay would not be the whole chain's, so the untouched input is not offered.
    jassert (! (params.lookAhead && (params.declickOn || params.denoiseOn)) && params.rollOffMode == 0);
    jassert (! params.listenRaw);

    if (numSamples <= 0 || data == nullptr || data[0] == nullptr || repaired == nullptr || repaired[0] == nullptr
        || dry[0].buffer.size() <= 1)
        return {};

    const NoDenormals noDenormals;

    const auto n = std::max (1, std::min (numChannels, channels));
    return channels == 1 ? processChannels<1> (data, repaired, n, numSamples)
                         : processChannels<2> (data, repaired, n, numSamples);
}

// The check both halves share: processFront and processBack do nothing when it fails. With the
// gate on, its two hand-over arrays are needed as well as the signal.
bool Engine::canRunHalves (const Handoff& handoff, int numSamples) const noexcept
{
    jassert (dry[0].buffer.size() > 1); // prepare() sizes every buffer before the first block

    // As for processRepaired: the repairs are the caller's, and so is the untouched input.
    jassert (! (params.lookAhead && (params.declickOn || params.denoiseOn)) && params.rollOffMode == 0);
    jassert (! params.listenRaw);
    jassert (! params.gateOn || (handoff.gateEnvelope != nullptr && handoff.gateState != nullptr)); // the gate's hand-over

    return numSamples > 0 && handoff.signal[0] != nullptr && dry[0].buffer.size() > 1
        && (! params.gateOn || (handoff.gateEnvelope != nullptr && handoff.gateState != nullptr));
}

void Engine::processFront (Handoff& handoff, int numSamples) noexcept
{
    if (! canRunHalves (handoff, numSamples))
        return;

    const NoDenormals noDenormals;
    // The passes need somewhere to put their totals, but the halves return no meters, so these end
    // with the call.
    ChunkTotals totals;

    // The same chunks as processChannels, so each pass sees the stream cut where it always is.
    for (int at = 0; at < numSamples; at += chunkLength)
    {
        const auto m = std::min (chunkLength, numSamples - at);

        if (channels == 1)
            frontOfChunk<1> (handoff, at, m, totals);
        else
            frontOfChunk<2> (handoff, at, m, totals);
    }
}

// The second half: gate gain, volume rider, limiter, output and monitor. Both halves advance the
// smoothed gains and use the same chunk buffers, so each half needs an Engine of its own for those
// gains to move once per sample.
void Engine::processBack (const Handoff& handoff, float* const* data, int numChannels, int numSamples) noexcept
{
    if (data == nullptr || data[0] == nullptr || ! canRunHalves (handoff, numSamples))
        return;

    const NoDenormals noDenormals;
    ChunkTotals totals;
    const auto n = std::max (1, std::min (numChannels, channels));

    for (int at = 0; at < numSamples; at += chunkLength)
    {
        const auto m = std::min (chunkLength, numSamples - at);

        if (channels == 1)
            backOfChunk<1> (handoff, data, n, at, m, totals);
        else
            backOfChunk<2> (handoff, data, n, at, m, totals);
    }
}

template <int C>
void Engine::frontOfChunk (Handoff& handoff, int offset, int m, ChunkTotals& totals) noexcept
{
    jassert (m > 0 && m <= chunkLength); // the working space holds one chunk

    // processChunk's steps up to the gate's detector; the smoothed gains run on both
    // halves alike, each taking the ones it applies.
    restartDeesserWhenSwitched();
    smoothGains (m);

    const double* const repaired[2] = { handoff.signal[0], handoff.signal[1] };
    // The hand-over holds one signal for each of the engine's channels, so C is passed and no
    // channel falls back on the first.
    takeRepaired<C> (repaired, C, offset, m);

    frontPasses<C> (m, totals);

    for (int ch = 0; ch < C; ++ch)
        std::copy (chunkSignal[ch], chunkSignal[ch] + m, handoff.signal[ch] + offset);

    if (params.gateOn)
    {
        // The gate's envelope and its smoothed state. In mode 1 gatePass writes no state, so the
        // second array carries leftovers, which slewGateGains overwrites in the back half.
        std::copy (chunkA, chunkA + m, handoff.gateEnvelope + offset);
        std::copy (chunkB, chunkB + m, handoff.gateState + offset);
    }
}

template <int C>
void Engine::backOfChunk (const Handoff& handoff, float* const* data, int n, int offset, int m,
                          ChunkTotals& totals) noexcept
{
    jassert (m > 0 && m <= chunkLength); // the working space holds one chunk

    smoothGains (m);
    readInput<C> (data, n, offset, m, totals); // the dry line's input

    for (int ch = 0; ch < C; ++ch)
        std::copy (handoff.signal[ch] + offset, handoff.signal[ch] + offset + m, chunkSignal[ch]);

    if (params.gateOn)
    {
        std::copy (handoff.gateEnvelope + offset, handoff.gateEnvelope + offset + m, chunkA);
        std::copy (handoff.gateState + offset, handoff.gateState + offset + m, chunkB);
    }

    backPasses<C> (data, n, offset, m, totals);
}

template <int C>
Meters Engine::processChannels (float* const* data, const double* const* repaired, int n, int numSamples) noexcept
{
    // Every stage depends only on the stream coming into it, so the chain runs stage by
    // stage over short chunks: the result is the same as sample by sample, and the
    // logarithms and exponentials of one stage no longer wait on each other.
    ChunkTotals totals;

    for (int at = 0; at < numSamples; at += chunkLength)
        processChunk<C> (data, repaired, n, at, std::min (chunkLength, numSamples - at), totals);

    const auto& p = params;
    Meters meters;

    // A negative total means that the stage did not run in this block; the meter then keeps its
    // last reading.
    if (totals.compMean >= 0.0)
        compLevel = 10.0 * std::log10 (std::max (1e-20, totals.compMean));
    if (totals.gateEnv >= 0.0)
        gateLevel = 20.0 * std::log10 (std::max (1e-12, totals.gateEnv));

    meters.inputPeakDb = amplitudeDb (totals.inputPeak);
    meters.leveledRmsDb = powerDb (leveledMeanSquare);
    meters.levelGainDb = p.levelOn && ! p.listenRaw ? amplitudeDb (levelRider.gain) : 0.0f;
    meters.compLevelDb = (float) compLevel;
    // In dB the fixed make-up and the rider's gain simply add: 3 dB and 2 dB show as 5.
    meters.makeupDb = p.compOn ? amplitudeDb (makeupGain) + (p.autoMakeup ? amplitudeDb (makeupRider.gain) : 0.0f) : 0.0f;
    meters.gateLevelDb = (float) gateLevel;
    meters.outputRmsDb = powerDb (outputMeanSquare);
    meters.volumeGainDb = p.volumeOn && ! p.listenRaw ? amplitudeDb (volumeRider.gain) : 0.0f;

    // While the raw input is heard, the gain changes are not part of the output, so these meters
    // keep their starting values.
    if (! p.listenRaw)
    {
        meters.compReductionDb = (float) totals.compDeepest;
        meters.gateGainDb = std::min (0.0f, amplitudeDb (totals.gateLowest));
        meters.deessGainDb = (float) totals.deessDeepest;
        meters.limiterGainDb = std::min (0.0f, amplitudeDb (totals.limiterLowest));
    }

    meters.outputPeakDb[0] = amplitudeDb (totals.outPeak[0]);
    // A mono engine shows its one peak on both sides.
    meters.outputPeakDb[1] = C > 1 ? amplitudeDb (totals.outPeak[1]) : meters.outputPeakDb[0];
    return meters;
}

template <int C>
void Engine::processChunk (float* const* data, const double* const* repaired, int n, int offset, int m,
                           ChunkTotals& totals) noexcept
{
    jassert (m > 0 && m <= chunkLength); // the working space holds one chunk

    restartDeesserWhenSwitched();
    smoothGains (m);
    readInput<C> (data, n, offset, m, totals);

    if (repaired == nullptr)
        runRepairs<C> (m);
    else
        takeRepaired<C> (repaired, n, offset, m);

    // From here on the chain runs as a few passes over the chunk. Within a pass every stage
    // takes its sample in turn with its state in locals (the cursors), so the recursions of
    // the stages run alongside each other; the logarithms and exponentials sit between the
    // passes, two at a time. Every value is worked out as sample by sample.
    frontPasses<C> (m, totals);
    backPasses<C> (data, n, offset, m, totals);
}

template <int C>
void Engine::frontPasses (int m, ChunkTotals& totals) noexcept
{
    // How the shared buffers travel: levelPass leaves the detector's power in chunkB,
    // compressorGains turns it into gains there, compressorPass leaves the de-esser's power in
    // chunkA, deesserGains writes chunkC, and gatePass ends with the envelope in chunkA and its
    // state in chunkB. No pass can move without checking what it would overwrite.
    levelPass<C> (m);
    compressorGains (m, totals);
    compressorPass<C> (m);
    deesserGains (m, totals);
    gatePass<C> (m);
}

template <int C>
void Engine::backPasses (float* const* data, int n, int offset, int m, ChunkTotals& totals) noexcept
{
    // Turns chunkB from the gate's state into its gain in place, so it has to run exactly once
    // before outputPass reads it.
    gateGains (m, totals);
    outputPass<C> (data, n, offset, m, totals);
}

void Engine::restartDeesserWhenSwitched() noexcept
{
    // The de-esser starts clean whenever it is switched in or out.
    const auto deessWanted = params.deessOn || params.listenEsses;
    if (deessWanted == deessActive)
        return;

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

void Engine::smoothGains (int m) noexcept
{
    // The three smoothed gains, sample by sample.
    const auto trimTarget = dbToGain (params.levelTrim);
    const auto makeupTarget = dbToGain (params.compMakeup);
    const auto outputTarget = dbToGain (params.outputGainDb);

    // A time constant of 20 ms: a step in a gain has covered about 63 % of its way after that
    // time, which avoids clicks when a control moves.
    const auto c = gainCoeff, move = 1.0 - gainCoeff;
    auto trim = trimGain, makeup = makeupGain, output = outputGain;

    // Gains that have settled on their targets stay where they are: one step that moves none of them means none moves again.
    if (c * trim + move * trimTarget == trim && c * makeup + move * makeupTarget == makeup
        && c * output + move * outputTarget == output)
    {
        // The arrays are filled even when nothing moves, as the passes read them sample by sample
        // either way.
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

template <int C>
void Engine::readInput (float* const* data, int n, int offset, int m, ChunkTotals& totals) noexcept
{
    // A channel the caller did not pass follows channel 0.
    for (int ch = 0; ch < C; ++ch)
    {
        const auto* src = data[ch < n ? ch : 0];
        if (src == nullptr)
            src = data[0];

        auto peak = totals.inputPeak;
        for (int i = 0; i < m; ++i)
        {
            // The dry copy is taken now because outputPass writes over data, and the raw signal is
            // still wanted for the dry line then.
            chunkSignal[ch][i] = chunkDry[ch][i] = (double) src[offset + i];
            peak = std::max (peak, std::abs (chunkSignal[ch][i]));
        }
        totals.inputPeak = peak;
    }
}

template <int C>
void Engine::takeRepaired (const double* const* repaired, int n, int offset, int m) noexcept
{
    // The signal goes on from the caller's repairs, as it would from the engine's own.
    for (int ch = 0; ch < C; ++ch)
    {
        const auto* src = repaired[ch < n ? ch : 0];
        if (src == nullptr)
            src = repaired[0];

        // Only chunkSignal is replaced; chunkDry keeps the caller's untouched input from
        // readInput.
        std::copy (src + offset, src + offset + m, chunkSignal[ch]);
    }
}

template <int C>
void Engine::runRepairs (int m) noexcept
{
    double* const signal[2] = { chunkSignal[0], chunkSignal[1] };

    // The repairs run only with look-ahead on, as they delay the signal by 14848 and 2048 samples
    // at the lowest scale. The roll-off sits between them, so the noise profile is learned without
    // the rumble it removes.
    if (params.lookAhead && params.declickOn)
        declick.process (signal, C, m);

    rollOffChunk<C> (m);

    if (params.lookAhead && params.denoiseOn)
        denoise.process (signal, C, m);
}

template <int C>
void Engine::rollOffChunk (int m) noexcept
{
    auto& x = chunkSignal;

    // Each section runs over the whole chunk in turn: its state sees the same stream as sample by sample.
    if (params.rollOffMode == 1)
    {
        // Both sections in one pass: the second's recursion runs alongside the first's.
        for (int ch = 0; ch < C; ++ch)
        {
            // Local copies, written back after the loop, let the compiler keep the states in
            // registers while it writes to x.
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
    else if (params.rollOffMode == 2)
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
}

template <int C>
void Engine::levelPass (int m) noexcept
{
    // Pass 1: trim, the level rider and the compressor's detector.
    auto& x = chunkSignal;
    auto& detected = chunkB;
    const auto invChannels = 1.0 / C;
    const auto levelOn = params.levelOn, compOn = params.compOn;
    const auto meanCoeff = meanSquareCoeff;
    Leveler::Cursor rider (levelRider);
    MovingMean::Cursor detector (compDetector);
    auto leveled = leveledMeanSquare;

    for (int i = 0; i < m; ++i)
    {
        auto ms = 0.0;
        for (int ch = 0; ch < C; ++ch)
        {
            const auto v = x[ch][i] * chunkTrim[i];
            x[ch][i] = v;
            ms += v * v;
        }
        // The mean over the channels, so both get one gain and the stereo picture stays put.
        ms *= invChannels;

        if (levelOn)
        {
            const auto g = rider.process (ms);
            for (int ch = 0; ch < C; ++ch)
                x[ch][i] *= g;
            // A gain of g changes the power by its square, which saves summing the channels again.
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

    // The cursors hold the running state during the loop and finish ends their run; a path that
    // left before it would lose what this chunk had added.
    rider.finish();
    detector.finish();
    leveledMeanSquare = leveled;
}

void Engine::compressorGains (int m, ChunkTotals& totals) noexcept
{
    // The compressor's gain: found from the undelayed signal, it acts on the delayed one.
    if (! params.compOn)
        return;

    const auto& p = params;
    // The share of the overshoot that is taken away: a ratio of 4 gives 0.75, and ratios of 1 or
    // less give 0, no compression.
    const auto slope = 1.0 - 1.0 / std::max (p.compRatio, 1.0);
    const auto t = p.compThreshold, w = p.compKnee;
    const auto kneeBottom = w > 0.0 ? t - w / 2.0 : t;
    const auto quietPower = dbToPower (kneeBottom);
    auto& level = chunkA;
    const auto& detected = chunkB;
    // Input and output share chunkB. That works because the detector values are read to the end
    // before the gains are copied over them.
    auto& compGain = chunkB;

    totals.compMean = detected[m - 1];

    // A quiet detector needs no level: it is below the knee.
    std::copy (detected, detected + m, level);
    kernels::powersToDb (level, m, 1e-20);
    // -1000 marks a sample below the knee, which the loop below takes as no reduction.
    for (int i = 0; i < m; ++i)
        level[i] = detected[i] > quietPower ? level[i] : -1000.0;

    auto envelope = compEnvelope, deepest = totals.compDeepest;
    const auto attack = compAttackCoeff, release = compReleaseCoeff;
    const auto attackMove = 1.0 - attack, releaseMove = 1.0 - release;

    for (int i = 0; i < m; ++i)
    {
        const auto l = level[i];
        // For a threshold of -20, a ratio of 4 and a knee of 6 dB: a level of -20 gives 0.75 * 3 *
        // 3 / 12 = 0.56 dB of reduction, and -17 gives 2.25 dB by the curve and by the straight
        // line alike, so the two meet without a step.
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
        // Reductions are negative dB, so a lower value means more compression and takes the
        // attack; everything else is release.
        envelope = reduction < envelope ? attacked : released;
        deepest = std::min (deepest, envelope);
        level[i] = envelope;
    }

    compEnvelope = envelope;
    totals.compDeepest = deepest;

    std::copy (level, level + m, compGain);
    kernels::dbsToGains (compGain, m);
    // The make-up gain rides along in the same array, so it has no effect while the compressor is
    // off.
    for (int i = 0; i < m; ++i)
        compGain[i] *= chunkMakeup[i];
}

template <int C>
void Engine::compressorPass (int m) noexcept
{
    // Pass 2: the compressor's delay and gain, the make-up rider, the de-esser's filters and detector.
    auto& x = chunkSignal;
    auto& esses = chunkEsses;
    auto& lows = chunkLows;
    auto& essLevel = chunkA;
    const auto& compGain = chunkB;
    const auto invChannels = 1.0 / C;
    const auto compOn = params.compOn, makeupOn = params.compOn && params.autoMakeup;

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
            // The gain comes from samples up to 5 ms newer than those it acts on, so it is already
            // moving when a loud one arrives. The delay runs with the compressor off too, which
            // keeps the latency the same.
            const auto delayed = delays[ch]->step (x[ch][i], la);
            x[ch][i] = compOn ? delayed * compGain[i] : delayed;
        }

        if (makeupOn)
        {
            auto msm = 0.0;
            for (int ch = 0; ch < C; ++ch)
                msm += x[ch][i] * x[ch][i];
            // Measured after the compression, so the rider makes up for what the compressor really
            // took away.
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

void Engine::deesserGains (int m, ChunkTotals& totals) noexcept
{
    // The de-esser's gain: only the band above the split is turned down.
    if (! deessActive)
        return;

    auto& essLevel = chunkA;
    auto& essGain = chunkC;

    kernels::powersToDb (essLevel, m, 1e-20);
    auto deepest = totals.deessDeepest;
    auto reference = deessReference, envelope = deessEnvelope;
    const auto amount = params.deessAmount;
    const auto overCoeff = deessOver, fallCoeff = deessFall, riseCoeff = deessRise;
    const auto attackCoeff = deessAttack, releaseCoeff = deessRelease;

    for (int i = 0; i < m; ++i)
    {
        const auto l = essLevel[i];

        // The first sound above -80 dB sets the reference at once; following it up from -200 would
        // take seconds, with every sound counted as an ess until then.
        if (reference < -150.0 && l > -80.0)
            reference = l;

        const auto over = l - reference - 6.0;
        // Nothing happens up to 6 dB above the reference, and the full amount is reached 12 dB
        // further up. With a reference of -40, a level of -28 and an amount of 8 the target is -4
        // dB.
        const auto target = over > 0.0 ? -amount * std::min (over / 12.0, 1.0) : 0.0;

        // Every move is worked out and one is kept, so the comparisons run beside the arithmetic.
        if (l > -80.0)
        {
            const auto overMove = overCoeff * reference + (1.0 - overCoeff) * l;
            const auto fallMove = fallCoeff * reference + (1.0 - fallCoeff) * l;
            const auto riseMove = riseCoeff * reference + (1.0 - riseCoeff) * l;
            // During an ess the reference moves slowest, over 30 s, so a row of them does not
            // become the new normal. It falls over 10 s and rises over 1 s otherwise, and stands
            // still at or under -80 dB.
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

    // When only the esses are heard, gatePass does not use the gain, so it can stay in dB.
    if (! params.listenEsses)
        kernels::dbsToGains (essGain, m);
}

template <int C>
void Engine::gatePass (int m) noexcept
{
    // Pass 3: the de-esser's output, the gate's detector and, in the smooth mode, its state.
    auto& x = chunkSignal;
    const auto& esses = chunkEsses;
    const auto& lows = chunkLows;
    const auto& essGain = chunkC;
    auto& gateEnv = chunkA;
    auto& gateGain = chunkB;
    const auto gateOn = params.gateOn, smoothGate = params.gateMode != 1;
    const auto deess = deessActive, listen = params.listenEsses;

    FixedWindowExtreme<true>::Cursor max3 (gateMax3);
    FixedWindowExtreme<false>::Cursor min10 (gateMin10);
    // How long a peak is held. In mode 1 it covers the 15 ms by which the detector runs ahead,
    // then the hold time, so the gate does not start to close before the peak has passed through.
    SlidingExtreme<true>::Cursor hold (gateEnvelopeMax, smoothGate ? gateEnvelopeWindow + gateHoldSamples
                                                                   : gatePeakLead + gateHoldSamples + 1);
    auto* peaks = gatePeaks.data();
    const auto peaksCapacity = (int) gatePeaks.size();
    // Zero or negative: how far behind the newest peak the detector reads. The audio leaves the
    // gate's delay gateDelaySamples late, so this reading lies gatePeakLead, 15 ms with
    // look-ahead, ahead of it.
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
                // The upper band is the input minus the low-pass, so a gain of 1 gives the input
                // back, and a lower one turns down only what lies above the split.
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
                // The 3 ms maximum bridges the zero crossings of a low voice, which the minimum
                // over 10 ms would otherwise take for gaps.
                const auto a = max3.push (pk);
                env = hold.push (min10.push (a)); // a burst shorter than 10 ms disappears

                // Anything at or above the threshold counts as 1, so how far a sound exceeds it
                // does not change how fast the gate opens.
                const auto ratio = std::min (env * thresholdInverse, 1.0);
                const auto v = std::max (floorLinear, ratio);
                const auto opening = attack * state + attackMove * v;
                const auto closing = release * state + releaseMove * v;
                state = std::max (floorLinear, v > state ? opening : closing);
                gateGain[i] = state;
            }
            else
            {
                // Written before it is read, so that a lag of 0 gives this very sample. One wrap
                // is enough, as the ring is longer than the lag.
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

void Engine::gateGains (int m, ChunkTotals& totals) noexcept
{
    if (! params.gateOn)
        return;

    auto& gateGain = chunkB;
    // The gate's meter shows the envelope at the chunk's last sample.
    totals.gateEnv = chunkA[m - 1];

    if (params.gateMode != 1)
        statesToGateGains (gateGain, m);
    else
        slewGateGains (m);

    auto lowest = totals.gateLowest;
    for (int i = 0; i < m; ++i)
        lowest = std::min (lowest, gateGain[i]);
    totals.gateLowest = lowest;
}

void Engine::statesToGateGains (double* v, int n) noexcept
{
    // The last state and its gain are kept from chunk to chunk, so a gate resting on one state
    // need not work its gain out again; updateGate makes the pair invalid when the settings
    // change.
    kernels::gateGainsFromStates (v, n, gateRatioMinusOne, gateCachedState, gateCachedGain);
}

void Engine::slewGateGains (int m) noexcept
{
    // The dB-slewing mode: the state moves towards the detector's level by at most a step a sample.
    const auto& gateEnv = chunkA;
    auto& gateGain = chunkB;
    auto stateDb = gateStateDb;
    const auto floorDb = gateFloorDb, attackStep = gateAttackStep, releaseStep = gateReleaseStep;
    const auto ratioMinusOne = gateRatioMinusOne, thresholdInverse = gateThresholdInverse;

    for (int i = 0; i < m; ++i)
    {
        const auto ratio = std::min (gateEnv[i] * thresholdInverse, 1.0);
        // The kernel takes a power, so doubling its result gives the dB of an amplitude. An
        // envelope at half the threshold is -6 dB, which at a ratio of 3 becomes a gain of -12 dB.
        const auto t = ratio >= 1.0 ? 0.0 : std::max (floorDb, 2.0 * fastPowerToDb (std::max (1e-12, ratio)));
        if (t > stateDb)
            stateDb = std::min (t, stateDb + attackStep);
        else
            stateDb = std::max (t, stateDb - releaseStep);
        // An open gate takes exactly 1 and skips the approximation, so it leaves the samples as
        // they are.
        gateGain[i] = stateDb == 0.0 ? 1.0 : fastDbToGain (stateDb * ratioMinusOne);
    }

    gateStateDb = stateDb;
}

template <int C>
void Engine::outputPass (float* const* data, int n, int offset, int m, ChunkTotals& totals) noexcept
{
    // Pass 4: the gate's delay and gain, the volume rider, the limiter, the output stage and the meters.
    const auto& p = params;
    auto& x = chunkSignal;
    const auto& dryIn = chunkDry;
    const auto& gateGain = chunkB;
    const auto invChannels = 1.0 / C;
    const auto gateOn = p.gateOn;
    const auto meanCoeff = meanSquareCoeff;

    DelayLine::Cursor gate0 (gateDelay[0]), gate1 (gateDelay[1]);
    DelayLine::Cursor limit0 (limiterDelay[0]), limit1 (limiterDelay[1]);
    DelayLine::Cursor dry0 (dry[0]), dry1 (dry[1]);
    DelayLine::Cursor* const gateDelays[2] = { &gate0, &gate1 };
    DelayLine::Cursor* const limiterDelays[2] = { &limit0, &limit1 };
    DelayLine::Cursor* const dryDelays[2] = { &dry0, &dry1 };
    Leveler::Cursor rider (volumeRider);
    // A peak's need stays the lowest for the look-ahead, the hold and the sample itself, so the
    // gain cannot start to rise before the peak has left.
    SlidingExtreme<false>::Cursor lowestNeed (limiterMin, lookAheadSamples + limiterHoldSamples + 1);
    MovingMean::Cursor smoother (limiterSmoother);

    // The monitor's run begins before its cursor is made, and not at all while the raw input is
    // heard, so the figures describe the processed output only.
    if (monitorOn && ! p.listenRaw)
        monitor.beginRun();
    AcxMonitor::Cursor meter (monitor);
    const auto metering = monitorOn && ! p.listenRaw;

    const auto volumeOn = p.volumeOn, limiterOn = p.limiterOn, listenRaw = p.listenRaw;
    const auto gateDelayLength = gateDelaySamples, la = lookAheadSamples, latencyNow = latency();
    jassert (latencyNow < (int) dry[0].buffer.size()); // the dry line holds the longest latency
    // Aims a hair under the ceiling, so that rounding in the moving average does not push peaks
    // into the clip below.
    const auto aim = 0.99999 * dbToGain (p.limiterCeiling);
    const auto ceiling = dbToGain (p.limiterCeiling);
    const auto release = limiterReleaseCoeff;
    auto held = limiterGain, lowestLimit = totals.limiterLowest, outputMean = outputMeanSquare;
    double outPeak[2] = { totals.outPeak[0], totals.outPeak[1] };
    int64_t clips = 0;

    for (int i = 0; i < m; ++i)
    {
        const auto gg = gateOn ? gateGain[i] : 1.0;
        // The delay runs with the gate off as well, at a gain of 1, so switching the gate does not
        // shift the audio in time.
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

            // The gain this peak calls for: a peak of 2 under a ceiling of 1 needs 0.499995. The
            // louder channel decides for both.
            const auto need = pk > aim ? aim / pk : 1.0;
            const auto mm = lowestNeed.push (need);
            // Drops at once to the lowest need and comes back exponentially, without ever passing
            // it.
            held = held > mm ? mm : mm + (held - mm) * release;
            // A peak leaves the limiter's delay la samples after its need went in. The average
            // then covers la + 1 values, all of them at or under that need, so the gain is low
            // enough by that moment and got there as a ramp.
            limitGain = smoother.push (held);
            lowestLimit = std::min (lowestLimit, limitGain);
        }

        // Output stage
        const auto og = chunkOutput[i];
        auto msOut = 0.0, peakOut = 0.0, meanOut = 0.0;

        for (int ch = 0; ch < C; ++ch)
        {
            const auto limited = limiterDelays[ch]->step (x[ch][i], la) * limitGain;
            // Delayed by the whole chain's latency, so the raw input and the processed sound line
            // up when one is switched for the other.
            const auto delayedDry = dryDelays[ch]->step (dryIn[ch][i], latencyNow);
            double y;

            if (listenRaw)
            {
                // The chain has still run on this sample, so its riders and envelopes are up to
                // date when the processed sound comes back.
                y = delayedDry;
            }
            else
            {
                y = limited * og;
                // The ceiling holds before the output gain, so the clip level is scaled by that
                // gain: a ceiling of 0.5 and an output gain of 2 clip at 1.
                const auto clip = ceiling * og;

                if (limiterOn)
                {
                    if (y > clip)       { y = clip;  ++clips; }
                    else if (y < -clip) { y = -clip; ++clips; }
                }
            }

            // A channel the caller did not pass is worked out and metered but written nowhere.
            if (ch < n)
                data[ch][offset + i] = (float) y;

            outPeak[ch] = std::max (outPeak[ch], std::abs (y));
            msOut += y * y;
            meanOut += y;
            peakOut = std::max (peakOut, std::abs (y));
        }

        msOut *= invChannels;
        outputMean = meanCoeff * outputMean + (1.0 - meanCoeff) * msOut;

        // The monitor gets one value of each kind per moment: the channels' mean power, the higher
        // peak and their average sample.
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
    // Counts the samples the final clip had to catch, added once per chunk.
    safetyClips += clips;
}

} // namespace strip
