// Fuzzes the waveform cache reader. The cache's stamp is set to the take's own
// size and time, as a cache written for it would be, so the input reaches the
// level blocks instead of stopping at the stamp.

#include "FuzzCommon.h"
#include "Peaks.h"

namespace
{

juce::File take()
{
    static const auto file = fuzz::writeTake (fuzz::scratch().getChildFile ("take.wav"), 70000, 2);
    return file;
}

void putInt64 (uint8_t* at, juce::int64 value)
{
    for (int i = 0; i < 8; ++i)
        at[i] = (uint8_t) ((juce::uint64) value >> (8 * i));
}

} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Seed: the real cache of the take.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (take()));
    lk::Peaks peaks;
    peaks.buildFrom (*reader);
    peaks.writeCache (take());

    juce::MemoryBlock data;
    lk::Peaks::cacheFileFor (take()).loadFileAsData (data);
    fuzz::addSeed ("take.lkpeaks", data);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes (data, data + size);

    if (bytes.size() >= 40)
    {
        juce::int64 takeSize = 0, modified = 0;
        lk::Peaks::takeStamp (take(), takeSize, modified);
        putInt64 (bytes.data() + 24, takeSize);
        putInt64 (bytes.data() + 32, modified);
    }

    {
        juce::FileOutputStream out (lk::Peaks::cacheFileFor (take()));
        out.setPosition (0);
        out.truncate();
        out.write (bytes.data(), bytes.size());
    }

    lk::Peaks peaks;

    if (peaks.readCache (take()))
    {
        // A cache that was accepted must be safe to draw at every zoom.
        lk::Bin bins[64];
        const auto total = peaks.total.load();

        for (int channel = 0; channel < 3; ++channel)
        {
            peaks.read (channel, 0, total, bins, 64);
            peaks.read (channel, total / 3, 1 + total / 5000, bins, 64);
            peaks.read (channel, total - 10, 4096, bins, 7);
        }
    }

    return 0;
}
