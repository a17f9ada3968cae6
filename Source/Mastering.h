// Mastering and the offline voice renders over a chapter: measurement, the low
// roll-off filter, room tone, the sibilance finder, range repairs and pause
// spacing, the repeated-audio check, the naming of rendered takes, mastering.

#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>

namespace lk
{

//==============================================================================
// Low roll-off filter

/** The low roll-off ahead of the voice chain: a second-order Butterworth
    high-pass (12 dB an octave), or two identical sections in cascade (24 dB).
    Runs in place on float blocks with double-precision state per channel.
*/
class RollOff
{
public:
    enum Slope : int
    {
        Standard = 0,   // one section, 12 dB per octave
        Steep = 1       // two sections, 24 dB per octave
    };

    /** Rate (44100 when not above 0) and channels (1..2); coefficients for hz; state cleared. */
    void prepare (double sampleRate, int numChannels);

    /** Clamped to 20..200 Hz; the state stays, so the corner can move while audio runs. */
    void setCutoff (double newHz);

    /** Filters min (channels, numChannels) channels in place; a null channel is skipped. */
    void process (float* const* channelData, int numChannels, int numSamples) noexcept;

    double rate = 44100.0;
    double hz = 80.0;
    int channels = 1;
    Slope slope = Standard;
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double state[2][4] = {};

private:
    void computeCoefficients() noexcept;
};

//==============================================================================
// Sibilance finder

/** Reads `block.getNumSamples()` samples from `start` into every channel of the block. */
using SibilanceReader = std::function<void (juce::int64 start, juce::AudioBuffer<float>& block)>;

/** The frequency (3000..10000 Hz) where a voice's esses begin, measured from about
    a minute of audio spread over its whole length by comparing the frames richest
    in 3-11 kHz energy with the poorest; 0 when no esses stand out.
*/
double findSibilantHz (juce::int64 length, double rate, int channels, const SibilanceReader& read);

/** The same over audio held in memory. */
double findSibilantHz (const juce::AudioBuffer<float>& audio, double rate);

//==============================================================================
// Rendered takes

class Chapter;

/** A file in folder that does not exist yet, named after the chapter's project id and
    the next render number ("<id>-0001.wav"); makes the id when the chapter has none. */
juce::File nextIntermediate (const Chapter& chapter, const juce::File& folder);

/** The folder name inside the support folder, created if missing ("masters", "effects"). */
juce::File intermediatesFolder (const juce::String& name);

/** The sibling of a file named its name without the last extension, then ".larkspur". */
juce::File sidecarFor (const juce::File& file);

/** Writes audio as a new 32-bit float render in folder and adds it to the chapter as a take;
    the take's index, or -1 with the sentence set. Makes no edit. */
int addRenderedTake (Chapter& chapter, const juce::File& folder,
                     const juce::AudioBuffer<float>& audio, juce::String& error);

//==============================================================================
// Room tone

//==============================================================================
// Measurement

//==============================================================================
// Range repairs and pause spacing

//==============================================================================
// Repeated-audio check

//==============================================================================
// Mastering

} // namespace lk
