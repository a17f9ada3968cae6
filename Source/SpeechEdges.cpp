#include "SpeechEdges.h"

#include <limits>

namespace lk
{

namespace
{
    /** Below one step of 24-bit, so that a decoded MP3's silence counts as a WAV's zeros do. */
    constexpr float digitalSilence = 1.0f / 8388608.0f;

    /** The first frame k of frames [from, to) that is loud and has at least 6 loud frames
        among k .. k + 9, or among k - 9 .. k when counted backwards from the end; -1 for none. */
    template <typename Loud>
    int firstSpeechFrame (const Loud& loud, int from, int to, bool backwards)
    {
        for (int step = 0; step < to - from; ++step)
        {
            const auto k = backwards ? to - 1 - step : from + step;

            if (! loud (k))
                continue;

            const auto lo = backwards ? std::max (from, k - 9) : k;
            const auto hi = backwards ? k + 1 : std::min (to, k + 10);
            int count = 0;

            for (int j = lo; j < hi; ++j)
                count += loud (j) ? 1 : 0;

            if (count >= 6)
                return k;
        }

        return -1;
    }
}

SpeechLevels speechLevelsOf (const SpeechFrameReadings& readings)
{
    const auto& rms = readings.rms;
    const auto& peak = readings.peak;
    const auto frames = readings.frames;
    const auto counted = std::min (readings.counted, frames);

    jassert ((int) rms.size() >= frames && (int) peak.size() >= frames); // one reading per frame

    if (counted < 1)
        return {};

    // Frames of digital silence (a gated input, pauses replaced by zeros) are left out of
    // the floor: counted, they make it 0.
    std::vector<float> sorted;
    sorted.reserve ((size_t) counted);

    for (int k = 0; k < counted; ++k)
        if (peak[(size_t) k] >= digitalSilence)
            sorted.push_back (rms[(size_t) k]);

    const auto silenceLeftOut = ! sorted.empty() && (int) sorted.size() < counted;

    if (sorted.empty())
        sorted.assign (rms.begin(), rms.begin() + counted);

    std::sort (sorted.begin(), sorted.end());
    auto quietest = [&] (int fraction) { return sorted[(size_t) (std::max ((int) sorted.size() / fraction, 1) - 1)]; };
    auto noiseFloor = quietest (10);
    const auto speechLevel = sorted[(size_t) ((double) (sorted.size() - 1) * 0.95)];

    // Where the quietest tenth stands within 25 dB of the loud frames (their 95th
    // percentile), nothing could be loud: either there is no speech, or it fills more
    // than nine tenths of the frames (a chapter cut close round its words), and then the
    // quietest hundredth is its room tone.
    if (noiseFloor * 17.8f >= speechLevel)
        noiseFloor = quietest (100);

    // Without its silence, a file gated to zeros everywhere but its speech has a floor
    // of speech: none is louder than the loudest room tone ACX takes (-60 dB).
    if (silenceLeftOut)
        noiseFloor = std::min (noiseFloor, 0.001f);

    // The pauses inside a chapter may lie far below the room tone at its ends (a gate,
    // de-noise, a clean input), so the floor alone can put the threshold under that room
    // tone. Speech is also held to its own level: nothing 40 dB or more under the loud
    // frames is speech, which puts the threshold some 35 dB under the speech's RMS:
    // under a soft first consonant, over room tone that ACX takes (-60 dB) beside speech
    // it takes (-23 dB).
    const auto threshold = std::max ({ 1e-5f, noiseFloor * 17.8f, speechLevel * 0.01f });
    return { noiseFloor, threshold };
}

SpeechFrames findSpeechFrames (const SpeechFrameReadings& readings)
{
    const auto& rms = readings.rms;
    const auto& peak = readings.peak;
    const auto frames = readings.frames;
    const auto counted = std::min (readings.counted, frames);
    const auto seam = juce::jlimit (0, frames, readings.seam);

    if (counted < 1)
        return {};

    const auto levels = speechLevelsOf (readings);
    const auto noiseFloor = levels.floor, threshold = levels.threshold;

    auto loud = [&] (int k) { return rms[(size_t) k] > threshold; };

    // Speech is looked for in the first frames, and only where they hold none in the
    // last ones; its end likewise from the real end. A run of frames is never counted
    // across the jump between the two, which are not neighbours.
    SpeechFrames speech;
    speech.first = firstSpeechFrame (loud, 0, seam, false);
    if (speech.first < 0)
        speech.first = firstSpeechFrame (loud, seam, frames, false);

    speech.last = firstSpeechFrame (loud, seam, frames, true);
    if (speech.last < 0)
        speech.last = firstSpeechFrame (loud, 0, seam, true);

    if (! speech.found())
        return {};

    // The edges move outward over what stands out of the room tone beside them. 10 dB in
    // RMS and 8 dB in peak are over the most that a frame of white, pink or brown room
    // tone stands over the middle of the half second beside it (under 8 dB in RMS and
    // 6 dB in peak, mastered or not, WAV or MP3). The peak takes a frame that holds only
    // the first or last few milliseconds of a word, a soft fricative's first among them
    // (10 dB leaves it in the head), and a frame left beside the speech has a peak at most
    // 8 dB over the room tone's. Nothing bounds the move by the speech's own level: a long
    // decay and the settling of a gate or de-noiser behind the last word are the word's,
    // however far under it they lie. Once an edge has moved, the room tone beyond its new
    // place is what it stands out of: the half second beside a long decay holds more decay
    // than room tone. A side too short to tell its room tone by is held to the floor, and
    // no edge moves across the seam.
    const auto gap = framesIn (wordGapSeconds, readings.frameSeconds);
    const auto beside = framesIn (roomBesideSeconds, readings.frameSeconds);
    constexpr float overRoomRms = 3.1623f, overRoomPeak = 2.5119f;
    constexpr int shortestSide = 5;

    auto widened = [&] (int edge, int limit)
    {
        for (;;)
        {
            const EdgeSide side (edge, limit, beside);
            const auto known = side.size() >= shortestSide;
            const auto roomRms = known ? medianOf (rms, side.from, side.to) : noiseFloor;
            const auto roomPeak = known ? medianOf (peak, side.from, side.to) : std::numeric_limits<float>::max();
            const auto lowRms = std::max (roomRms * overRoomRms, digitalSilence);
            const auto lowPeak = std::max (roomPeak * overRoomPeak, digitalSilence);

            const auto moved = widenedSpeechEdge ([&] (int k) { return rms[(size_t) k] > lowRms || peak[(size_t) k] > lowPeak; },
                                                  edge, limit, gap);
            if (moved == edge)
                return edge;

            edge = moved;
        }
    };

    speech.first = widened (speech.first, speech.first < seam ? 0 : seam);
    speech.last = widened (speech.last, speech.last < seam ? seam - 1 : frames - 1);
    return speech;
}

} // namespace lk
