// The voice-processing engine: de-click, de-noise, roll-off, the three gain
// riders, compressor, de-esser, gate, limiter and the output stage, with the
// ACX meter on its output. Every mastering, every single stage, the live
// preview and the mixdown limiter run through one strip::Engine.
//
// Everything is carried in double precision per sample. Nothing allocates or
// locks once prepare() has run, so process() is safe on the audio thread.
//
// Threads: an engine, with every stage and record in it, belongs to one thread at
// a time, the one that calls process() (the audio thread for the live preview, a
// job or render thread offline). prepare(), updateCoefficients(), reset() and
// seedLevel() run on that thread, or while no process() runs; the live preview
// hands new settings over as a whole Params block under its own lock (Preview.h).
// Nothing here locks. What other threads may read while an engine runs are the
// atomics alone: the monitor's totals (and its reset request, which any thread may
// make and the processing thread carries out), the de-click's count of repaired
// clicks and the de-noiser's room-tone level.

#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "StripFft.h"

namespace strip
{

//==============================================================================
/** The engine's parameter block, copied whole. Levels in dB, times in ms,
    averaging times in s, frequencies in Hz. The order of the fields is fixed.
*/
struct Params
{
    bool   declickOn          = true;
    double declickSensitivity = 6.0;
    double declickGapDepth    = 18.0;
    int32_t rollOffMode       = 0;
    double rollOffHz          = 70.0;
    bool   denoiseOn          = true;
    double denoiseReduction   = 12.0;
    double denoiseThreshold   = 0.0;
    double levelTrim          = 0.0;
    bool   levelOn            = true;
    double levelTarget        = -20.5;
    double levelSpeed         = 30.0;
    double levelRange         = 24.0;
    bool   compOn             = true;
    double compThreshold      = -20.4;
    double compRatio          = 2.0;
    double compKnee           = 14.7;
    double compAttack         = 12.0;
    double compRelease        = 3.0;
    double compMakeup         = 0.0;
    bool   autoMakeup         = true;
    bool   gateOn             = true;
    int32_t gateMode          = 0;
    double gateThreshold      = -38.0;
    double gateRatio          = 6.0;
    double gateRange          = 10.0;
    double gateAttack         = 10.0;
    double gateHold           = 50.0;
    double gateRelease        = 100.0;
    bool   deessOn            = false;
    double deessHz            = 6000.0;
    double deessAmount        = 6.0;
    bool   listenEsses        = false;
    bool   limiterOn          = true;
    double limiterCeiling     = -3.5;
    double limiterHold        = 10.0;
    double limiterRelease     = 20.0;
    double outputGainDb       = 0.0;
    bool   lookAhead          = true;
    bool   volumeOn           = false;
    double volumeTarget       = -20.5;
    double volumeSpeed        = 10.0;
    bool   listenRaw          = false;
};

/** What one process() call reports: levels and gains in dB. */
struct Meters
{
    float inputPeakDb     = -240.0f;
    float leveledRmsDb    = -120.0f;
    float levelGainDb     = 0.0f;
    float compLevelDb     = -120.0f;
    float compReductionDb = 0.0f;
    float makeupDb        = 0.0f;
    float gateLevelDb     = -120.0f;
    float gateGainDb      = 0.0f;
    float deessGainDb     = 0.0f;
    float limiterGainDb   = 0.0f;
    float outputRmsDb     = -120.0f;
    float volumeGainDb    = 0.0f;
    float outputPeakDb[2] = { -240.0f, -240.0f };
};

//==============================================================================
/** A ring of past samples: one step writes, then reads d places back. */
struct DelayLine
{
    std::vector<double> buffer;
    int32_t index = 0;

    void setCapacity (int capacity)     { buffer.assign ((size_t) std::max (1, capacity), 0.0); index = 0; }
    void clear()                        { std::fill (buffer.begin(), buffer.end(), 0.0); index = 0; }

    /** The line's position held in a local across a run of steps; finish() hands it back. */
    struct Cursor
    {
        explicit Cursor (DelayLine& l) noexcept
            : line (l), data (l.buffer.data()), capacity ((int) l.buffer.size()), at (l.index) {}

        double step (double x, int d) noexcept
        {
            data[at] = x;
            auto r = at - d;
            if (r < 0)
                r += capacity;
            const auto y = data[r];
            if (++at >= capacity)
                at = 0;
            return y;
        }

        void finish() noexcept              { line.index = at; }

        DelayLine& line;
        double* data;
        int capacity, at;
    };

    double step (double x, int d) noexcept
    {
        Cursor cursor (*this);
        const auto y = cursor.step (x, d);
        cursor.finish();
        return y;
    }
};

/** A moving mean whose sum is recomputed exactly once per lap, so it never drifts. */
struct MovingMean
{
    std::vector<double> values;
    int32_t index = 0;
    int32_t length = 1;
    double sum = 0.0;
    double fill = 0.0;
    double inverseLength = 1.0;

    void setCapacity (int capacity, double fillValue)
    {
        values.assign ((size_t) std::max (1, capacity), fillValue);
        fill = fillValue;
        length = std::min (length, (int) values.size());
        inverseLength = 1.0 / (double) length;
        refill();
    }

    void setLength (int newLength)
    {
        length = std::max (1, std::min (newLength, (int) values.size()));
        inverseLength = 1.0 / (double) length;
    }

    void refill()
    {
        std::fill (values.begin(), values.end(), fill);
        index = 0;
        sum = (double) length * fill;
    }

    double mean() const noexcept        { return sum * inverseLength; }

    /** The running sum and position held in locals across a run of pushes; finish() hands them back. */
    struct Cursor
    {
        explicit Cursor (MovingMean& m) noexcept
            : owner (m), v (m.values.data()), length (m.length), at (m.index), sum (m.sum), inverse (m.inverseLength) {}

        /** push() and then mean(). */
        double push (double x) noexcept
        {
            sum += x - v[at];
            v[at] = x;

            if (++at >= length)
            {
                at = 0;
                double exact = 0.0;
                for (int i = 0; i < length; ++i)
                    exact += v[i];
                sum = exact;
            }

            return sum * inverse;
        }

        void finish() noexcept              { owner.sum = sum; owner.index = at; }

        MovingMean& owner;
        double* v;
        int length, at;
        double sum, inverse;
    };

    void push (double x) noexcept
    {
        Cursor cursor (*this);
        cursor.push (x);
        cursor.finish();
    }
};

/** A second-order section in transposed direct form II. */
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;

    double process (double x) noexcept
    {
        const auto y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    void clear() noexcept               { z1 = z2 = 0.0; }
    void setHighPass (double w, double alphaDivisor);
    void setLowPass (double w, double alphaDivisor);
};

/** The maximum (or minimum) of the last `window` values, as a monotonic queue. */
template <bool keepMax>
struct SlidingExtreme
{
    struct Item
    {
        int64_t index;
        double value;
    };

    std::vector<Item> ring;
    int32_t head = 0;
    int32_t size = 0;
    int64_t count = 0;

    void setCapacity (int capacity)     { ring.assign ((size_t) std::max (3, capacity), Item { 0, 0.0 }); clear(); }
    void clear() noexcept               { head = 0; size = 0; count = 0; }

    /** The queue's ends held in locals across a run of pushes with one window; finish() hands them back. */
    struct Cursor
    {
        Cursor (SlidingExtreme& q, int windowLength) noexcept
            : owner (q), r (q.ring.data()), capacity ((int) q.ring.size()),
              window (std::max (1, std::min (windowLength, (int) q.ring.size() - 2))),
              h (q.head), s (q.size), c (q.count) {}

        double push (double value) noexcept
        {
            while (s > 0)
            {
                auto back = h + s - 1;
                if (back >= capacity)
                    back -= capacity;

                const auto b = r[back].value;
                if (keepMax ? (value >= b) : (value <= b))
                    --s;
                else
                    break;
            }

            auto at = h + s;
            if (at >= capacity)
                at -= capacity;
            r[at] = { c, value };
            ++s;

            while (s > 0 && r[h].index <= c - window)
            {
                if (++h >= capacity)
                    h = 0;
                --s;
            }

            ++c;
            return r[h].value;
        }

        void finish() noexcept              { owner.head = h; owner.size = s; owner.count = c; }

        SlidingExtreme& owner;
        Item* r;
        int capacity, window, h, s;
        int64_t c;
    };

    double push (double value, int window) noexcept
    {
        Cursor cursor (*this, window);
        const auto extreme = cursor.push (value);
        cursor.finish();
        return extreme;
    }
};

/** The maximum (or minimum) of the last `window` values for a window fixed at setup:
    the same values as SlidingExtreme, found from a running prefix extreme of the current
    block and the suffix extremes of the block before, with no data-dependent branches.
    Until `window` values have been pushed since a clear, only those pushed count.
*/
template <bool keepMax>
struct FixedWindowExtreme
{
    std::vector<double> values, suffix;
    int32_t window = 1;
    int32_t position = 0;
    double prefix = 0.0;

    static constexpr double none = keepMax ? -1.0e308 : 1.0e308;

    void setWindow (int w)
    {
        window = std::max (1, w);
        values.assign ((size_t) window, none);
        suffix.assign ((size_t) window + 1, none);
        clear();
    }

    void clear() noexcept
    {
        std::fill (suffix.begin(), suffix.end(), none);
        position = 0;
        prefix = none;
    }

    /** The running extreme and position held in locals across a run of pushes; finish() hands them back. */
    struct Cursor
    {
        explicit Cursor (FixedWindowExtreme& e) noexcept
            : owner (e), v (e.values.data()), after (e.suffix.data()), window (e.window), at (e.position), running (e.prefix) {}

        double push (double value) noexcept
        {
            running = at == 0 ? value : pick (running, value);
            v[at] = value;
            const auto result = pick (running, after[at + 1]);

            if (++at == window)
            {
                auto back = none;
                for (int i = window - 1; i >= 0; --i)
                    after[i] = back = pick (back, v[i]);
                after[window] = none;
                at = 0;
            }

            return result;
        }

        void finish() noexcept              { owner.prefix = running; owner.position = at; }

        FixedWindowExtreme& owner;
        double* v;
        double* after;
        int window, at;
        double running;
    };

    double push (double value) noexcept
    {
        Cursor cursor (*this);
        const auto extreme = cursor.push (value);
        cursor.finish();
        return extreme;
    }

private:
    static double pick (double a, double b) noexcept    { return keepMax ? (a > b ? a : b) : (a < b ? a : b); }
};

//==============================================================================
/** An automatic gain rider: measures the speech level over `speed` seconds in
    10 ms blocks and steers a gain towards the target, falling at 100 ms and
    rising no faster than 6 dB a second, holding in pauses at or below `silence`.
    A plain value: its fields may be set directly.
*/
struct Leveler
{
    double target = -20.5;
    double speed = 30.0;
    double range = 24.0;
    double floor = -80.0;
    double silence = -1000.0;
    bool guard = false;
    int32_t blockLength = 441;
    int32_t blockFill = 0;
    int64_t blocks = 0;
    bool holding = false;
    std::vector<double> history = std::vector<double> (400, 0.0);
    int32_t historyIndex = 0;
    int32_t historyCount = 0;
    double blockSum = 0.0;
    double meanPower = 0.0;
    double gain = 1.0;
    double targetGain = 1.0;
    double smoothing = std::exp (-1.0 / 4410.0);
    double riseLimit = std::pow (10.0, 6.0 / (20.0 * 44100.0));

    /** Block length, smoothing and rise limit for the rate; history and running state cleared. */
    void prepare (double sampleRate);

    /** Clears the running state; the settings, floor and silence survive. */
    void reset();

    /** One sample's mean square in; the gain to apply to that sample out. */
    double process (double meanSquare) noexcept;

    /** The block sum, gain and target held in locals across a run of samples; finish() hands them back. */
    struct Cursor
    {
        explicit Cursor (Leveler& l) noexcept
            : owner (l), sum (l.blockSum), gain (l.gain), target (l.targetGain), smoothing (l.smoothing),
              riseLimit (l.riseLimit), fill (l.blockFill), length (l.blockLength), holding (l.holding) {}

        /** process(): one sample's mean square in, the gain for that sample out. */
        double process (double meanSquare) noexcept
        {
            sum += meanSquare;

            if (++fill >= length)
            {
                owner.blockSum = sum;
                owner.closeBlock();
                sum = 0.0;
                fill = 0;
                holding = owner.holding;
                target = owner.targetGain;
            }

            if (! holding)
                gain = std::min (gain * riseLimit, smoothing * gain + (1.0 - smoothing) * target);

            return gain;
        }

        void finish() noexcept              { owner.blockSum = sum; owner.blockFill = fill; owner.gain = gain; }

        Leveler& owner;
        double sum, gain, target, smoothing, riseLimit;
        int fill, length;
        bool holding;
    };

    /** The end of a 10 ms block: the level measured, the target and holding brought up to date. */
    void closeBlock() noexcept;
};

inline double Leveler::process (double meanSquare) noexcept
{
    Cursor cursor (*this);
    const auto g = cursor.process (meanSquare);
    cursor.finish();
    return g;
}

//==============================================================================
/** The ACX meter: RMS over 0.4 s blocks, peak, and the noise floor as the
    quietest half second (five 100 ms windows) of the 10 Hz high-passed mono
    mix, skipping stretches of digital silence. Totals are atomics that other
    threads may read while it runs.
*/
class AcxMonitor
{
public:
    AcxMonitor()                        { prepare (44100.0); }

    void prepare (double sampleRate)
    {
        blockLength = std::max (1, (int) std::lround (0.4 * sampleRate));
        windowLength = std::max (1, (int) std::lround (0.1 * sampleRate));
        const auto rc = 1.0 / (20.0 * 3.14159265358979323846);
        dcCoefficient = rc / (rc + 1.0 / std::max (sampleRate, 1.0));
        clearRunningState();
    }

    void requestReset() noexcept        { resetRequested.store (true); }

    /** One multichannel sample: mean square over channels, largest |x|, mean of the channels. */
    void process (double meanSquare, double peakCandidate, double sample) noexcept;

    /** The running sums held in locals across a run of samples. Start a run with beginRun(),
        which carries out a reset asked for meanwhile; finish() hands the sums back and
        raises the peak to the largest the run saw.
    */
    struct Cursor
    {
        explicit Cursor (AcxMonitor& m) noexcept
            : owner (m), prevIn (m.dcPrevIn), prevOut (m.dcPrevOut), windowSum (m.windowSum), blockSum (m.blockSum),
              coefficient (m.dcCoefficient), windowFill (m.windowFill), windowLength (m.windowLength),
              zeroCount (m.zeroCount), blockFill (m.blockFill), blockLength (m.blockLength) {}

        /** process() for one multichannel sample. */
        void process (double meanSquare, double peakCandidate, double sample) noexcept
        {
            highest = std::max (highest, peakCandidate);

            const auto y = (prevOut + sample - prevIn) * coefficient;
            prevIn = sample;
            prevOut = y;
            windowSum += y * y;
            zeroCount += sample == 0.0 ? 1 : 0;

            if (++windowFill >= windowLength)
            {
                owner.windowSum = windowSum;
                owner.zeroCount = zeroCount;
                owner.closeWindow();
                windowSum = 0.0;
                windowFill = 0;
                zeroCount = 0;
            }

            blockSum += meanSquare;

            if (++blockFill >= blockLength)
            {
                owner.blockSum = blockSum;
                owner.closeBlock();
                blockSum = 0.0;
                blockFill = 0;
            }
        }

        void finish() noexcept
        {
            owner.dcPrevIn = prevIn;
            owner.dcPrevOut = prevOut;
            owner.windowSum = windowSum;
            owner.windowFill = windowFill;
            owner.zeroCount = zeroCount;
            owner.blockSum = blockSum;
            owner.blockFill = blockFill;

            if (highest > owner.peak.load (std::memory_order_relaxed))
                owner.peak.store (highest);
        }

        AcxMonitor& owner;
        double prevIn, prevOut, windowSum, blockSum, coefficient, highest = 0.0;
        int32_t windowFill, windowLength, zeroCount, blockFill, blockLength;
    };

    /** Carries out a reset asked for meanwhile: call on the feeding thread before a Cursor is made. */
    void beginRun() noexcept            { takeResetRequest(); }

    double rmsDb() const noexcept;
    double peakDb() const noexcept;
    double floorDb() const noexcept;
    double seconds() const noexcept     { return (double) blockCount.load() * 0.4; }

    // Any thread may request a reset; the running state below belongs to the feeding thread.
    std::atomic<bool> resetRequested { true };
    int32_t blockLength = 17640;
    int32_t blockFill = 0;
    int32_t windowLength = 4410;
    int32_t windowFill = 0;
    double blockSum = 0.0;
    double windowSum = 0.0;
    double windowMeans[5] = {};
    bool windowMostlyZero[5] = {};
    int32_t ringIndex = 0;
    int32_t ringCount = 0;
    int32_t zeroCount = 0;
    double dcCoefficient = 0.9985772684758797;
    double dcPrevIn = 0.0;
    double dcPrevOut = 0.0;

    // The totals: written by the feeding thread, read by any (each on its own, no lock ties them).
    std::atomic<double> sumOfBlockMeans { 0.0 };
    std::atomic<double> peak { 0.0 };
    std::atomic<double> floorMean { 0.0 };
    std::atomic<double> quietestBlock { 0.0 };
    std::atomic<int64_t> blockCount { 0 };

private:
    void clearRunningState() noexcept;
    void takeResetRequest() noexcept;
    void closeWindow() noexcept;
    void closeBlock() noexcept;
};

//==============================================================================
/** Removes mouth clicks from the pauses: a burst of high-frequency energy that
    stands out of a quiet gap is pulled down, bin by bin, to a line between the
    frames three hops either side. Works on a delayed copy (one frame plus 54 hops).
    Runs on one thread at a time: its engine's, or a render stage of its own.
*/
class DeClick
{
public:
    void prepare (double sampleRate, int channels);
    void reset();

    /** One multichannel sample in place; channels past n are taken from x[0] and not written. */
    void process (double* x, int n) noexcept;

    /** count consecutive samples in place, channel ch at x[ch]: the same as one call per sample. */
    void process (double* const* x, int n, int count) noexcept;

    int latency() const noexcept        { return frameSize + 54 * hop; }

    double threshold = 5.0;
    double gapDepth = 18.0;
    std::atomic<int64_t> repaired { 0 };   // counted by the processing thread, read by any; reset() leaves it

private:
    /** The work of one hop: the detection frames now complete, then the frame due for repair. */
    void step (int64_t frame) noexcept;

    /** Frame t pulled down, bin by bin, wherever an accepted click lies within two frames of it. */
    void repair (int64_t frame) noexcept;

    void analyseDetectionFrame (int64_t frame) noexcept;
    void decide (int64_t frame) noexcept;
    const std::complex<double>* spectrumOf (int channel, int64_t frame) noexcept;
    double percentile (double fraction, bool lowerEdge, double fallback) const noexcept;

    int32_t channels = 1;
    int32_t scale = 1;
    int32_t detectionHop = 128;
    int32_t detectionSize = 512;
    int32_t frameSize = 1024;
    int32_t hop = 256;
    int32_t bins = 513;
    int32_t ringSize = 16384;
    int32_t ringMask = 16383;
    int32_t lowBins = 6;
    int32_t highBin = 35;
    int64_t sampleCount = 0;

    std::vector<double> input[2], correction[2], mono;
    std::vector<std::complex<double>> history[2];
    int64_t historyFrame[2][64] = {};  // the frame each history slot holds, -1 for none
    std::vector<std::complex<double>> spectrum, work;
    std::vector<double> frame, analysisWindow, detectionWindow, normaliser, normaliserInverse;
    RealFFT frameFFT, detectionFFT;

    int64_t nextDetectionFrame = 0, firstDetectionFrame = 0, firstRepairFrame = 1;
    double levels[512], highs[512], lows[512], onsets[512];
    double highSum = 0.0;

    int32_t histogramLength = 10336, minFrames = 689, histogramFill = 0, histogramIndex = 0;
    std::vector<int32_t> histogramRing;
    int32_t histogram[720] = {};

    int64_t pending[64] = {};
    int32_t pendingHead = 0, pendingCount = 0;
    int64_t lastRepairFrame = -1000;
};

//==============================================================================
/** A spectral gate that learns the room's noise from the quietest frames of the
    recording and attenuates every bin that does not rise clearly above it.
    Latency: one FFT frame. Runs on one thread at a time: its engine's, or a render
    stage of its own.
*/
class Denoise
{
public:
    Denoise() = default;

    void prepare (double sampleRate, int channels);
    void reset();

    /** One multichannel sample in place; channels past n are taken from x[0] and not written. */
    void process (double* x, int n) noexcept;

    /** count consecutive samples in place, channel ch at x[ch]: the same as one call per sample. */
    void process (double* const* x, int n, int count) noexcept;

    int latency() const noexcept        { return fftSize; }

    double reduction = 12.0;
    double threshold = 0.0;
    std::atomic<float> roomToneDb { -200.0f };   // written by the processing thread, read by any

private:
    /** The work of one hop, frame k starting at sample k x hop: the steps below in turn. */
    void step (int64_t frame) noexcept;

    /** Each channel's frame windowed and transformed; the bins' power, averaged over channels. */
    void analyseFrame (int64_t start) noexcept;

    /** The mean square in dB of the frame whose bin powers these are. */
    double levelOf (const std::vector<double>& binPowers) const noexcept;

    /** A frame above digital silence enters the level histogram and, when it is among the
        quietest and not far above the profile, the noise profile. */
    void learnNoise (double level) noexcept;
    void countLevel (double level) noexcept;
    double tenthPercentile() const noexcept;
    void takeAsNoise (double level) noexcept;

    /** The frame's power smoothed over nine bins. */
    void smoothPower() noexcept;

    /** The per-bin gains for this frame; true when any bin is cut. */
    bool updateGains() noexcept;

    /** The cut bins' correction, transformed back and overlap-added into each channel's ring. */
    void applyGains (int64_t start) noexcept;

    double sampleRate = 48000.0;
    double windowEnergy = 1.0;
    double smoothing = 0.0;
    double noiseDb = -300.0;
    int32_t channels = 2, fftSize = 2048, hop = 512, bins = 1025, ringSize = 8192, ringMask = 8191;
    int32_t histogramLength = 1, averagingFrames = 1, histogramFill = 0, histogramIndex = 0;
    int64_t sampleCount = 0, noiseFrames = 0;
    bool profileValid = false, firstGains = true;

    std::vector<double> input[2], correction[2];
    std::vector<double> window, normaliser, normaliserInverse;
    std::vector<double> power, smoothed, noise, gainDb, gainLinear, gainLinearDb, noiseInverse, paddedPower;
    std::vector<std::complex<double>> spectrum[2], work, bufferC;
    std::vector<double> frame;
    std::vector<int32_t> histogramRing;
    int32_t histogram[720] = {};
    RealFFT fft;
};

//==============================================================================
/** The whole voice chain as one value object. Fill params, call
    updateCoefficients() and prepare(), then process() consecutive blocks.

    Every member belongs to the thread that runs process() (see the top of this file);
    monitor's totals, declick.repaired and denoise.roomToneDb may be read from any thread.
*/
class Engine
{
public:
    static constexpr double maxHoldMs = 500.0;

    Engine();

    void prepare (double sampleRate, int channels);
    void updateCoefficients();
    Meters process (float* const* data, int numChannels, int numSamples) noexcept;

    /** The chain from its repairs on, for a render that runs de-click and de-noise on threads
        of their own (the engine's own de-click, de-noise and roll-off switched off): repaired
        holds their output in double precision, as the chain carries it, and data the untouched
        input of the same samples, which the output replaces. The output and the meters are
        those of process() with the repairs on, sample for sample; listenRaw is not offered.
    */
    Meters processRepaired (const double* const* repaired, float* const* data, int numChannels, int numSamples) noexcept;

    /** What the front half of the chain hands the back half, sample for sample: the signal
        (the repaired doubles going in, the de-essed signal coming out, in place) and, while
        the gate runs, its detector's envelope and its state. */
    struct Handoff
    {
        double* signal[2] = {};
        double* gateEnvelope = nullptr;
        double* gateState = nullptr;
    };

    /** processRepaired() in two halves, for a render that runs them on two threads: the
        front (trim, the level rider, compressor, make-up rider, de-esser, the gate's detector)
        on one engine, the back (the gate's gain, volume rider, limiter, output stage and the
        monitor) on another made and prepared alike. Each block goes through the front and
        then, the same block with the same length, through the back; the output is
        processRepaired()'s to the bit. The front seeds and rides the level, the back's
        monitor measures the output; no meters are offered.
    */
    void processFront (Handoff& handoff, int numSamples) noexcept;

    /** The back half: data holds the block's untouched input, which the output replaces. */
    void processBack (const Handoff& handoff, float* const* data, int numChannels, int numSamples) noexcept;

    void reset();

    /** Samples of delay between input and output for the current switches. */
    int latency() const noexcept
    {
        if (! params.lookAhead)
            return 0;

        return (params.declickOn ? declick.latency() : 0) + (params.denoiseOn ? denoise.latency() : 0)
             + 2 * d5 + gateDelayFor (true);
    }

    /** Starts the level rider as if it had heard speech at `level` dB, counting blocks above `floor`. */
    void seedLevel (double level, double floor)
    {
        seedLevelDb = level;
        seedFloor = floor;
        seedBlocks = 500;
        levelSeeded = true;
        applyLevelSeed();
    }

    /** The level rider starts from rest again, as if it had never been seeded. */
    void clearLevelSeed()
    {
        levelSeeded = false;
        levelRider.reset();
    }

    double processTone (int channel, double x) noexcept;

    AcxMonitor monitor;
    int64_t safetyClips = 0;
    bool monitorOn = true;
    double sampleRate = 48000.0;
    int32_t channels = 2;
    Params params;
    DeClick declick;
    Denoise denoise;
    Leveler levelRider, makeupRider, volumeRider;

private:
    int gateDelayFor (bool lookAheadOn) const noexcept
    {
        return lookAheadOn ? (s10 - 1) + (s10 - 1) / 2 + (int) std::lround (sampleRate * 25.0 / 1000.0) + (s3 - 1) / 2
                           : 0;
    }

    void applyLevelSeed();
    void setRiders();

    // The steps of updateCoefficients(), in its order.
    void followLookAhead();
    void followRepairSwitches();
    void updateRollOff();
    void updateCompressor();
    void updateDeesser();
    void updateGate();
    void updateLimiter();

    static constexpr int chunkLength = 256;

    struct ChunkTotals
    {
        double inputPeak = 0.0, compDeepest = 0.0, deessDeepest = 0.0, gateLowest = 1.0, limiterLowest = 1.0;
        double outPeak[2] = { 0.0, 0.0 };
        double compMean = -1.0, gateEnv = -1.0;
    };

    template <int C>
    Meters processChannels (float* const* data, const double* const* repaired, int n, int numSamples) noexcept;

    /** One chunk of at most chunkLength samples through the whole chain: the steps below in turn. */
    template <int C>
    void processChunk (float* const* data, const double* const* repaired, int n, int offset, int m,
                       ChunkTotals& totals) noexcept;

    /** The chunk's passes up to the gate's detector, and the rest: where the chain's two halves meet. */
    template <int C> void frontPasses (int m, ChunkTotals& totals) noexcept;
    template <int C> void backPasses (float* const* data, int n, int offset, int m, ChunkTotals& totals) noexcept;

    template <int C> void frontOfChunk (Handoff& handoff, int offset, int m, ChunkTotals& totals) noexcept;
    template <int C> void backOfChunk (const Handoff& handoff, float* const* data, int n, int offset, int m,
                                       ChunkTotals& totals) noexcept;
    bool canRunHalves (const Handoff& handoff, int numSamples) const noexcept;

    void restartDeesserWhenSwitched() noexcept;
    void smoothGains (int m) noexcept;
    template <int C> void readInput (float* const* data, int n, int offset, int m, ChunkTotals& totals) noexcept;
    template <int C> void runRepairs (int m) noexcept;
    template <int C> void takeRepaired (const double* const* repaired, int n, int offset, int m) noexcept;
    template <int C> void rollOffChunk (int m) noexcept;

    // The fused passes, with the per-chunk gain curves worked out between them.
    template <int C> void levelPass (int m) noexcept;
    void compressorGains (int m, ChunkTotals& totals) noexcept;
    template <int C> void compressorPass (int m) noexcept;
    void deesserGains (int m, ChunkTotals& totals) noexcept;
    template <int C> void gatePass (int m) noexcept;
    void gateGains (int m, ChunkTotals& totals) noexcept;
    void statesToGateGains (double* states, int n) noexcept;
    void slewGateGains (int m) noexcept;
    template <int C> void outputPass (float* const* data, int n, int offset, int m, ChunkTotals& totals) noexcept;

    // Working space of one chunk: the signal, the dry input, the de-esser's band and per-sample gains.
    // The rows A, B and C serve the passes in turn, each dead before its next use: A holds the
    // compressor's level, then the de-esser's detector, then the gate's envelope; B the
    // compressor's detector and gain, then the gate's gains; C the de-esser's gains.
    double chunkSignal[2][chunkLength] = {}, chunkDry[2][chunkLength] = {}, chunkEsses[2][chunkLength] = {},
           chunkLows[2][chunkLength] = {};
    double chunkTrim[chunkLength] = {}, chunkMakeup[chunkLength] = {}, chunkOutput[chunkLength] = {};
    double chunkA[chunkLength] = {}, chunkB[chunkLength] = {}, chunkC[chunkLength] = {};

    bool levelSeeded = false;
    double seedLevelDb = -20.5, seedFloor = -80.0;
    int64_t seedBlocks = 500;

    DelayLine dry[2];

    // Engine roll-off: Modern (two first-order sections per channel) and Intense (fifteen biquads per channel).
    struct OnePole { double b0 = 0, b1 = 0, a1 = 0, xPrev = 0, lpPrev = 0; };
    OnePole modern[2][2];
    Biquad intense[2][15];
    int32_t rollOffCacheMode = -1;
    double rollOffCacheHz = -1.0;

    // Compressor
    MovingMean compDetector;
    DelayLine compDelay[2];
    int32_t lookAheadSamples = 0;
    double compEnvelope = 0.0, compAttackCoeff = 0.0, compReleaseCoeff = 0.0, compLevel = -120.0;

    // De-esser
    Biquad deessHigh[2][2];
    Biquad deessLow[2];
    MovingMean deessDetector;
    double deessReference = -200.0, deessEnvelope = 0.0;
    double deessRise = 0.0, deessFall = 0.0, deessOver = 0.0, deessAttack = 0.0, deessRelease = 0.0;
    double deessCacheHz = -1.0;
    bool deessActive = false;

    // Gate
    FixedWindowExtreme<true> gateMax3;
    SlidingExtreme<true> gateEnvelopeMax;
    FixedWindowExtreme<false> gateMin10;
    DelayLine gateDelay[2];
    std::vector<double> gatePeaks;
    int32_t gatePeakIndex = 0;
    int32_t s3 = 133, s10 = 441, d5 = 221;
    int32_t gateHoldSamples = 0;
    double gateThresholdLinear = 1.0, gateFloorDb = -2.0, gateFloorLinear = 0.0, gateRatioMinusOne = 5.0;
    double gateAttackStep = 0.0, gateReleaseStep = 0.0;
    double gateStateDb = 0.0, gateAttackCoeff = 0.0, gateReleaseCoeff = 0.0, gateStateLinear = 1.0;
    double gateLevel = -120.0;
    double gateThresholdInverse = 1.0, gateCachedState = -1.0, gateCachedGain = 1.0;
    int32_t gateCacheMode = 0;
    int32_t gateDelaySamples = 0;
    int32_t gateEnvelopeWindow = 1;
    int32_t gatePeakLead = 0;

    // Limiter
    SlidingExtreme<false> limiterMin;
    MovingMean limiterSmoother;
    DelayLine limiterDelay[2];
    int32_t limiterHoldSamples = 0;
    double limiterGain = 1.0, limiterReleaseCoeff = 0.0;

    // Output and meters
    double trimGain = 1.0, makeupGain = 1.0, outputGain = 1.0;
    double leveledMeanSquare = 0.0, outputMeanSquare = 0.0;
    double meanSquareCoeff = 0.0, gainCoeff = 0.0;
    bool coefficientsReady = false, cachedLookAhead = true, cachedDeclickOn = true, cachedDenoiseOn = true;
};

} // namespace strip
