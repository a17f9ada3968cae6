// Sample-rate conversion and faster playback.
//
// Resampler is one windowed-sinc filter for a pair of rates that converts any
// stretch of input whose absolute position is known; StreamResampler keeps the
// recent input so that audio arriving block by block converts to exactly the
// samples a conversion in one piece would give. Stretcher plays audio up to
// three times faster at the same pitch, by waveform-similarity overlap-add.

#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace lk
{

/** The rates audio interfaces run at, from telephone speech to the fastest converters.
    A file or a setting outside them is damaged or is not audio. */
constexpr double lowestInterfaceRate = 8000.0;
constexpr double highestInterfaceRate = 768000.0;

//==============================================================================
/** A windowed-sinc converter between two fixed rates.

    Output sample k sits at input position k × ratio. Its value is the sum of
    `taps` input samples weighted by a Kaiser-windowed sinc, read from a table
    of 1025 fractional positions with a linear blend between neighbouring rows.
    Rates within 1e-6 Hz of each other build no table and copy.
*/
class Resampler
{
public:
    Resampler (double inRate, double outRate, int halfTaps);

    /** True when the rates count as equal and every operation copies. */
    bool isPassThrough() const noexcept             { return table.empty(); }

    /** The length of a whole converted piece of inputSamples samples. */
    int64_t outputLength (int64_t inputSamples) const noexcept;

    /** Writes output samples outPos .. outPos + count - 1 (absolute indices) into
        out from sample outStart, reading in, whose sample 0 is absolute input
        position inOrigin. Input outside in reads as silence. Channels: the
        smaller of the two buffers' counts.
    */
    void process (const juce::AudioBuffer<float>& in, int64_t inOrigin, int64_t outPos, int count,
                  juce::AudioBuffer<float>& out, int outStart) const;

    double inRate = 0.0;
    double outRate = 0.0;
    double ratio = 1.0;           // input samples per output sample
    double cutoff = 1.0;          // relative to the input's Nyquist frequency
    int half = 0;                 // taps each side of the centre
    int taps = 0;
    std::vector<float> table;     // 1025 rows, `stride` floats apart, zero past `taps`

    /** Distance between table rows: taps rounded up to whole vector lanes. */
    int stride = 0;

private:
    void convertRun (const juce::AudioBuffer<float>& in, int64_t inOrigin, int64_t outPos, int count,
                     juce::AudioBuffer<float>& out, int outStart, int firstChannel, int numChannels) const;
};

//==============================================================================
/** A Resampler fed block by block.

    It keeps the input that later output still needs, so the samples it gives
    are the ones a conversion of the whole input in one piece gives. Every
    history sample beyond `held` is zero, so a filter tap that reaches past the
    input reads silence, never left-over audio.
*/
class StreamResampler
{
public:
    StreamResampler (double inRate, double outRate, int channels);

    /** Feeds n samples of in from start and writes every output now possible
        into out from sample 0 (at most out's length); returns how many.
    */
    int push (const juce::AudioBuffer<float>& in, int start, int n, juce::AudioBuffer<float>& out);

    /** Adds input to the history without producing output. */
    void append (const juce::AudioBuffer<float>& in, int start, int n);

    /** Writes the output now possible (at most out's length) from sample 0 and
        forgets input no later output needs. With final set, output goes on past
        the end of the input (`end`) for as long as the filter still reaches it.
    */
    int drain (juce::AudioBuffer<float>& out, bool final);

    /** Ends the stream after totalInput samples and drains what is left (call
        again while it returns a full buffer). Returns 0 at equal rates, where
        nothing is held.
    */
    int finish (int64_t totalInput, juce::AudioBuffer<float>& out);

    Resampler converter;
    int channels = 1;
    juce::AudioBuffer<float> history;
    int held = 0;
    int64_t taken = 0;
    int64_t produced = 0;
    int64_t end = std::numeric_limits<int64_t>::max();
};

//==============================================================================
/** Faster playback (1x to 3x) at the same pitch.

    Grains of 40 ms are laid down every 20 ms of output while the input is
    stepped through 20 ms × speed at a time; each grain's start moves by up to
    13 ms to where its waveform best continues the last one. Once prepared it
    neither allocates nor locks: it is meant for the audio thread.
*/
class Stretcher
{
public:
    Stretcher() = default;

    /** Sizes everything for blocks of up to maxBlock output samples, then resets. */
    void prepare (double sampleRate, int numChannels, int maxBlock);

    /** Empties the output queue, the carried input and the grain state. */
    void reset();

    /** Takes n new input samples per channel (in may be null to feed silence,
        or n 0 to feed nothing) and queues the output they allow at this speed.
    */
    void process (const float* const* in, int n, double speed);

    /** How much input to hand over before taking one block of blockSize samples. */
    int inputFor (int blockSize, double speed) const noexcept;

    /** Output samples queued and not yet taken. */
    int available() const noexcept                  { return juce::jmax (0, outFill - outTaken); }

    /** Copies up to n queued samples of each channel (up to numChannels) into
        out and takes them from the queue; returns how many.
    */
    int pull (float* const* out, int numChannels, int n) noexcept;

    /** Where, within ±search of expected, the next grain best continues the last. */
    int bestOffset (const juce::AudioBuffer<float>& in, int expected, int total) const;

    /** Lays a grain from in at start onto the output, crossfading it with the last. */
    void appendGrain (const juce::AudioBuffer<float>& in, int start, bool first);

    /** The speeds it plays at: anything below is played at 1x, anything above at 3x. */
    static constexpr double slowest = 1.0;
    static constexpr double fastest = 3.0;

    /** Up to this speed the audio passes untouched. */
    static constexpr double passThroughBelow = 1.005;

    double rate = 44100.0;
    int channels = 1;
    int grain = 0;
    int overlap = 0;
    int search = 0;
    std::vector<float> window;
    juce::AudioBuffer<float> tail;
    juce::AudioBuffer<float> input;
    juce::AudioBuffer<float> output;
    juce::AudioBuffer<float> carry;
    int maxIn = 0;
    double position = 0.0;
    int outFill = 0;
    int outTaken = 0;
    int carried = 0;
    bool started = false;

private:
    // Work room of the grain search, sized in prepare: every fourth sample of
    // the search window and of the last grain's second half, per channel.
    mutable std::vector<float> coarseInput, coarseTail;
    int coarseTaps = 0, coarseRoom = 0;
};

} // namespace lk
