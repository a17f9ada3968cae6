/*
 * Decodes three ADPCM codings to interleaved 16-bit samples. The block decoders get their frame
 * count from imaBlockFrames() or msBlockFrames(), read each channel's starting state from the
 * block's header, then run each 4-bit code through that channel's expand(), which changes the
 * state for the next code, so the order of the codes matters throughout. decodeYamaha() reads no
 * header and instead carries its state between calls in the caller's YamahaState.
 */
#include "AdpcmBlocks.h"

namespace lk
{
namespace adpcm
{

namespace
{
    // Indexed by the whole nibble; bit 3 is the sign, so the two halves repeat.
    const int imaIndexTable[16] = { -1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8 };

    const int imaStepTable[89] =
    {
        7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 21, 23, 25, 28, 31, 34, 37, 41, 45,
        50, 55, 60, 66, 73, 80, 88, 97, 107, 118, 130, 143, 157, 173, 190, 209, 230, 253, 279, 307,
        337, 371, 408, 449, 494, 544, 598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552, 1707, 1878, 2066,
        2272, 2499, 2749, 3024, 3327, 3660, 4026, 4428, 4871, 5358, 5894, 6484, 7132, 7845, 8630, 9493, 10442, 11487, 12635, 13899,
        15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767
    };

    const int msAdaptation[16] = { 230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230 };

    const int yamahaDifference[16] = { 1, 3, 5, 7, 9, 11, 13, 15, -1, -3, -5, -7, -9, -11, -13, -15 };
    const int yamahaScale[16] = { 230, 230, 230, 230, 307, 409, 512, 614, 230, 230, 230, 230, 307, 409, 512, 614 };

    int clip16 (int v) noexcept       { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

    int le16 (const juce::uint8* p) noexcept    { return (juce::int16) (p[0] | (p[1] << 8)); }

    struct ImaChannel
    {
        int predictor = 0, index = 0;

        // ffmpeg multiplies where the reference code adds shifted steps: the rounding differs.
        int expand (int nibble) noexcept
        {
            // The step is read before the index moves. From predictor 0 and index 0, nibble 7
            // gives step 7, diff = (15 * 7) >> 3 = 13, and index 8 for the next nibble.
            const auto step = imaStepTable[index];
            index = juce::jlimit (0, 88, index + imaIndexTable[nibble]);
            const auto diff = ((2 * (nibble & 7) + 1) * step) >> 3;
            predictor = clip16 ((nibble & 8) != 0 ? predictor - diff : predictor + diff);
            return predictor;
        }
    };

    struct MsChannel
    {
        int coefficient1 = 0, coefficient2 = 0, delta = 0, sample1 = 0, sample2 = 0;

        // The predictor is divided (toward zero), as ffmpeg does, not shifted.
        int expand (int nibble) noexcept
        {
            // The coefficients come already divided by 4, hence 64 here rather than 256. A shift
            // would turn -65 / 64 into -2 where the division gives -1.
            auto predicted = (sample1 * coefficient1 + sample2 * coefficient2) / 64;
            predicted += ((nibble & 8) != 0 ? nibble - 16 : nibble) * delta;
            sample2 = sample1;
            sample1 = clip16 (predicted);
            delta = (msAdaptation[nibble] * delta) >> 8;
            // The upper limit keeps the next product with the largest adaptation, 768, inside an
            // int; the lower one keeps delta from sinking to 0.
            delta = juce::jlimit (16, 0x7fffffff / 768, delta);
            return sample1;
        }
    };
}

const int msStandardCoefficients[7][2] =
{
    { 256, 0 }, { 512, -256 }, { 0, 0 }, { 192, 64 }, { 240, 0 }, { 460, -208 }, { 392, -232 }
};

int imaBlockFrames (int blockBytes, int channels) noexcept
{
    if (channels <= 0 || blockBytes < 4 * channels)
        return 0;

    // 256 bytes in mono: 252 / 4 = 63 groups, so 1 + 63 * 8 = 505 frames. Dividing before
    // multiplying drops an incomplete group at the end.
    return 1 + (blockBytes - 4 * channels) / (4 * channels) * 8;
}

int msBlockFrames (int blockBytes, int channels) noexcept
{
    if (channels < 1 || channels > 2 || blockBytes < 7 * channels)
        return 0;

    // The header takes 7 bytes a channel but 6 are subtracted: the seventh stands for the two
    // samples the header itself holds. 256 bytes in mono give 250 * 2 = 500 frames.
    return (blockBytes - 6 * channels) * 2 / channels;
}

bool decodeImaBlock (const juce::uint8* block, int blockBytes, int channels, juce::int16* frames) noexcept
{
    const auto count = imaBlockFrames (blockBytes, channels);

    if (count == 0 || channels > 2)
        return false;

    ImaChannel state[2];

    for (int ch = 0; ch < channels; ++ch)
    {
        const auto* header = block + 4 * ch;
        state[ch].predictor = le16 (header);

        // The index and the reserved byte are one 16-bit word to ffmpeg: either out of range is damage.
        const auto index = le16 (header + 2);

        if (index < 0 || index > 88)
            return false;

        state[ch].index = index;
        frames[ch] = (juce::int16) state[ch].predictor;
    }

    // Each channel's 4 bytes hold its next 8 samples, low nibble first.
    const auto* p = block + 4 * channels;

    for (int group = 0; group < (count - 1) / 8; ++group)
        for (int ch = 0; ch < channels; ++ch)
        {
            // Frame 0 came from the header, so in stereo group 1 of the second channel starts at
            // (1 + 8) * 2 + 1 = 19.
            auto* out = frames + (1 + group * 8) * channels + ch;

            for (int i = 0; i < 4; ++i, ++p)
            {
                out[(2 * i) * channels] = (juce::int16) state[ch].expand (*p & 0x0f);
                out[(2 * i + 1) * channels] = (juce::int16) state[ch].expand (*p >> 4);
            }
        }

    return true;
}

bool decodeMsBlock (const juce::uint8* block, int blockBytes, int channels, juce::int16* frames) noexcept
{
    const auto count = msBlockFrames (blockBytes, channels);

    if (count == 0)
        return false;

    MsChannel state[2];
    const auto* p = block;

    for (int ch = 0; ch < channels; ++ch, ++p)
    {
        if (*p > 6)
            return false;

        state[ch].coefficient1 = msStandardCoefficients[*p][0] / 4;
        state[ch].coefficient2 = msStandardCoefficients[*p][1] / 4;
    }

    // The header goes field by field, not channel by channel, so each field needs its own pass
    // over the channels.
    for (int ch = 0; ch < channels; ++ch, p += 2)  state[ch].delta = le16 (p);
    for (int ch = 0; ch < channels; ++ch, p += 2)  state[ch].sample1 = le16 (p);
    for (int ch = 0; ch < channels; ++ch, p += 2)  state[ch].sample2 = le16 (p);

    // The header gives the two samples newest first.
    for (int ch = 0; ch < channels; ++ch)
    {
        frames[ch] = (juce::int16) state[ch].sample2;
        frames[channels + ch] = (juce::int16) state[ch].sample1;
    }

    // The high nibble first; in stereo it is the left channel's, the low one the right's.
    auto* out = frames + 2 * channels;
    const auto bytes = (count - 2) * channels / 2;

    // In mono channels - 1 is 0, so both nibbles feed the one state.
    for (int i = 0; i < bytes; ++i, ++p)
    {
        *out++ = (juce::int16) state[0].expand (*p >> 4);
        *out++ = (juce::int16) state[channels - 1].expand (*p & 0x0f);
    }

    return true;
}

int yamahaFrames (int bytes, int channels) noexcept
{
    return channels == 1 || channels == 2 ? juce::jmax (0, bytes) * 2 / channels : 0;
}

void decodeYamaha (const juce::uint8* bytes, int numBytes, int channels, YamahaState& state, juce::int16* frames) noexcept
{
    const auto expand = [&state] (int ch, int nibble)
    {
        // A step of 0 is a stream's start.
        if (state.step[ch] == 0)
        {
            state.predictor[ch] = 0;
            state.step[ch] = 127;
        }

        state.predictor[ch] = clip16 (state.predictor[ch] + (state.step[ch] * yamahaDifference[nibble]) / 8);
        // The floor of 127 means a running stream does not get back to the step of 0 that marks a
        // start. From a fresh state, nibble 7 gives predictor 127 * 15 / 8 = 238 and step (127 *
        // 614) >> 8 = 304.
        state.step[ch] = juce::jlimit (127, 24576, (state.step[ch] * yamahaScale[nibble]) >> 8);
        return (juce::int16) state.predictor[ch];
    };

    const auto second = channels == 2 ? 1 : 0;

    for (int i = 0; i < numBytes; ++i)
    {
        *frames++ = expand (0, bytes[i] & 0x0f);
        *frames++ = expand (second, bytes[i] >> 4);
    }
}

} // namespace adpcm
} // namespace lk
