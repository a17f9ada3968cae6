// A take's waveform pyramid: one bin of min, max and mean square per 256
// samples at the bottom level, each level above folding four bins into one,
// and the cache file that keeps a finished take's pyramid beside it.

#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>
#include <vector>

namespace lk
{

/** One bin of a pyramid level. */
struct Bin
{
    float min = 0.0f;
    float max = 0.0f;
    float meanSquare = 0.0f;
};

//==============================================================================
/**
    The waveform pyramid of one take: 14 levels per channel, level k holding
    one bin per 256 * 4^k samples. The recorder appends while the lanes read,
    so writers take the lock for writing and readers for reading.
*/
class Peaks
{
public:
    static constexpr int numLevels = 14;
    static constexpr int binSize = 256;

    Peaks() = default;

    /** Empties the pyramid for 1 or 2 channels (clamped). */
    void reset (int numChannels);

    /** Adds n samples; stored channel c takes source channel min (c, numChannels - 1). */
    void append (const float* const* data, int numChannels, int n);

    /** Resets to the reader's channel count and appends the whole file. */
    void buildFrom (juce::AudioFormatReader& reader);

    /** One combined bin per column over [start, start + len); zeros where there is nothing. */
    void read (int channel, juce::int64 start, juce::int64 len, Bin* out, int count) const;

    /** The take's pyramid: from its cache when that is valid, else built from the reader
        and cached. A take read folded into stereo (ChannelFold.h) is always built afresh. */
    static std::unique_ptr<Peaks> forTake (const juce::File& take, juce::AudioFormatReader& reader);

    /** As above, for a reader that may be missing: with no reader there is no pyramid,
        and the sentence says why. */
    static std::unique_ptr<Peaks> forTake (const juce::File& take, juce::AudioFormatReader* reader,
                                           juce::String& error);

    /** The cache beside a take: its name without extension, then ".lkpeaks". */
    static juce::File cacheFileFor (const juce::File& take);

    /** Writes this pyramid as the take's cache; failures are silent. */
    void writeCache (const juce::File& take) const;

    /** Loads the take's cache when it is valid for the take as it is now. */
    bool readCache (const juce::File& take);

    /** The take's size and modification time (ms since 1970) as the cache stores them;
        zeros when they cannot be read. */
    static void takeStamp (const juce::File& take, juce::int64& size, juce::int64& modifiedMs);

    //==========================================================================
    mutable juce::ReadWriteLock lock;
    std::atomic<int> channels { 0 };
    std::vector<std::vector<Bin>> levels[2];
    Bin openBin[2];
    int openFill = 0;
    std::atomic<juce::int64> total { 0 };

private:
    void pushBin (int channel, const Bin& bin);

    JUCE_DECLARE_NON_COPYABLE (Peaks)
};

} // namespace lk
