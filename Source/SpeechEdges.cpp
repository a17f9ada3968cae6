#include "SpeechEdges.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <tuple>
#include <utility>

namespace lk
{

//==============================================================================
HighPassSection::HighPassSection (double cutoffHz, double rate)
{
    const auto fs = rate > 0.0 ? rate : 44100.0;
    const auto k = std::tan (juce::MathConstants<double>::pi * std::min (cutoffHz, 0.45 * fs) / fs);
    const auto norm = 1.0 / (1.0 + juce::MathConstants<double>::sqrt2 * k + k * k);
    b0 = norm;
    b1 = -2.0 * norm;
    b2 = norm;
    a1 = 2.0 * (k * k - 1.0) * norm;
    a2 = (1.0 - juce::MathConstants<double>::sqrt2 * k + k * k) * norm;
}

namespace
{
    /** Far under any sample a file holds: kept as zeros, not as denormals. */
    double settled (double v) noexcept { return std::abs (v) < 1.0e-30 ? 0.0 : v; }
}

//==============================================================================
SpeechBandFilter::SpeechBandFilter (double rate)
    : section (cutoffHz, rate), heardSection (heardCutoffHz, rate)
{
}

void SpeechBandFilter::process (float* const* channels, int numChannels, int n) noexcept
{
    run<false> (channels, nullptr, numChannels, n);
}

void SpeechBandFilter::process (float* const* channels, float* const* heard, int numChannels, int n) noexcept
{
    run<true> (channels, heard, numChannels, n);
}

template <bool withHeard>
void SpeechBandFilter::run (float* const* channels, float* const* heard, int numChannels, int n) noexcept
{
    jassert (numChannels == 1 || numChannels == 2); // state for two channels
    jassert (! withHeard || heard != nullptr);      // the heard band's samples go somewhere
    const auto measured = juce::jlimit (1, 2, numChannels);
    const auto [b0, b1, b2, a1, a2] = section;
    const auto [h0, h1, h2, g1, g2] = heardSection;

    for (int c = 0; c < measured; ++c)
    {
        auto* x = channels[c];
        auto* w = withHeard ? heard[c] : nullptr;
        auto& s = state[c];
        auto x1 = s[0], x2 = s[1], y1 = s[2], y2 = s[3], z1 = s[4], z2 = s[5], v1 = s[6], v2 = s[7];

        // Both sections in one loop, in direct form: each output waits on one product and
        // one sum of the output before it, and the second section's recursion runs beside
        // the first's rather than after it, as the heard band's does beside both. This
        // filter is most of an export's work.
        for (int i = 0; i < n; ++i)
        {
            const auto x0 = (double) x[i];
            const auto y0 = (b0 * x0 + b1 * x1 + b2 * x2 - a2 * y2) - a1 * y1;
            const auto z0 = (b0 * y0 + b1 * y1 + b2 * y2 - a2 * z2) - a1 * z1;

            if constexpr (withHeard)
            {
                const auto v0 = (h0 * x0 + h1 * x1 + h2 * x2 - g2 * v2) - g1 * v1;
                v2 = v1;
                v1 = v0;
                w[i] = (float) v0;
            }

            x2 = x1;
            x1 = x0;
            y2 = y1;
            y1 = y0;
            z2 = z1;
            z1 = z0;
            x[i] = (float) z0;
        }

        s[0] = x1;
        s[1] = x2;
        s[2] = settled (y1);
        s[3] = settled (y2);
        s[4] = settled (z1);
        s[5] = settled (z2);
        s[6] = settled (v1);
        s[7] = settled (v2);
    }
}

void SpeechBandFilter::reset() noexcept
{
    for (auto& channel : state)
        std::fill (std::begin (channel), std::end (channel), 0.0);
}

int SpeechBandFilter::warmUpSamples (double rate) noexcept
{
    return (int) std::lround (warmUpSeconds * (rate > 0.0 ? rate : 44100.0));
}

//==============================================================================
namespace
{
    /** Where the value a fraction 0..1 of the way up the sorted values lies once sorted. */
    std::vector<float>::iterator percentilePlace (std::vector<float>& values, double fraction)
    {
        jassert (! values.empty()); // a percentile of something
        return values.begin() + (std::ptrdiff_t) std::lround (fraction * (double) (values.size() - 1));
    }

    /** The value at a fraction 0..1 of the way up the sorted values; they are reordered. */
    float percentileOf (std::vector<float>& values, double fraction)
    {
        const auto at = percentilePlace (values, fraction);
        std::nth_element (values.begin(), at, values.end());
        return *at;
    }

    /** Takes out of the sorted values the first that is not under `out` and puts `in` in
        after the last that is not over it, as lower_bound and upper_bound place them. A
        window's few values are counted through and moved along by one in place, which
        costs less than a search and an erase and an insert: it runs once for every frame
        of a long chapter. */
    void replaceInSorted (std::vector<float>& sorted, float out, float in) noexcept
    {
        auto* v = sorted.data();
        const auto n = sorted.size();
        size_t at = 0, notOver = 0;

        for (size_t i = 0; i < n; ++i)
        {
            at += v[i] < out ? 1 : 0;
            notOver += v[i] <= in ? 1 : 0;
        }

        jassert (at < n); // out is one of the values
        const auto to = notOver - (v[at] <= in ? 1 : 0); // among the values once out is taken

        if (to >= at)
            for (auto i = at; i < to; ++i)
                v[i] = v[i + 1];
        else
            for (auto i = at; i > to; --i)
                v[i] = v[i - 1];

        v[to] = in;
    }

    /** The values at two fractions of the way up the sorted values, as percentileOf gives
        each, for little more than the cost of one; they are reordered. */
    std::pair<float, float> percentilesOf (std::vector<float>& values, double lower, double upper)
    {
        jassert (lower <= upper); // the two in order
        const auto low = percentilePlace (values, lower), high = percentilePlace (values, upper);
        std::nth_element (values.begin(), low, values.end());

        // Every value after the lower one is at least it: the upper is picked out of those.
        if (high > low)
            std::nth_element (low + 1, high, values.end());

        return { *low, *high };
    }

    /** The 95th percentile of the RMS of the counted frames that are not digital silence:
        the level of the loud speech. */
    float speechLevelOf (const SpeechFrameReadings& readings, int counted)
    {
        std::vector<float> sounding;
        sounding.reserve ((size_t) counted);

        for (int k = 0; k < counted; ++k)
            if (readings.peak[(size_t) k] >= digitalSilence)
                sounding.push_back (readings.rms[(size_t) k]);

        return sounding.empty() ? 0.0f : percentileOf (sounding, 0.95);
    }

    /** The core of the speech: the threshold a frame must pass to be loud. Room tone never
        holds six frames in ten standing 10 dB over its middle and 6 dB over what its frames
        reach, where a short word does ("Hush." over room tone at -40 dB); and nothing 40 dB
        under the loud frames is speech: pauses a gate or de-noise took far under the room
        tone at the chapter's ends would otherwise put the threshold under that room tone. */
    float loudnessThreshold (const RoomLevels& room, float speechLevel) noexcept
    {
        return std::max ({ 1e-5f, room.rms * 3.1623f, room.rmsTop * 1.9953f, speechLevel * 0.01f });
    }

    /** The frames over which a soft sentence is told from room tone: 0.2 s of a steady
        voice, held three times over (0.6 s, longer than a breath), or 0.5 s of syllables. */
    constexpr int softWindowFrames = 10, steadyVoiceFrames = 3 * softWindowFrames, syllableWindowFrames = 25;
    constexpr int shortWordFrames = 5;

    /** The room tone an edge is judged against, in the band where speech is and, where the
        readings hold it, over the full band (not found where they do not). */
    struct EdgeRoom
    {
        RoomLevels band, heard;

        bool standsOut (const SpeechFrameReadings& r, int k) const noexcept
        {
            if (! band.standsOut (r.rms[(size_t) k], r.peak[(size_t) k]))
                return false;

            return ! heard.found || r.heardRms == nullptr
                || heard.standsOut ((*r.heardRms)[(size_t) k], (*r.heardPeak)[(size_t) k]);
        }
    };

    /** Each level the louder of the two. */
    RoomLevels louderOf (RoomLevels a, const RoomLevels& b) noexcept
    {
        if (! b.found)
            return a;

        a.rms = std::max (a.rms, b.rms);
        a.rmsTop = std::max (a.rmsTop, b.rmsTop);
        a.peak = std::max (a.peak, b.peak);
        a.peakTop = std::max (a.peakTop, b.peakTop);
        return a;
    }

    /** The room tone with each of its levels lifted by a gain. */
    EdgeRoom liftedBy (EdgeRoom room, float gain) noexcept
    {
        for (auto* levels : { &room.band, &room.heard })
            for (auto* level : { &levels->rms, &levels->rmsTop, &levels->peak, &levels->peakTop })
                *level *= gain;

        return room;
    }

    /** Which frames beside a stretch: the second either side of it, or the second before
        or after it alone. */
    enum class Beside { eitherSide, before, after };

    /** The power (RMS squared) a fraction 0..1 of the way up the frames of the second beside
        frames [a, b], on their side of the seam and leaving out digital silence; -1 where
        less than 0.2 s of them lies there (a narration gated to silence between its words,
        or the chapter's start or end), which says nothing of the room tone around them. */
    double powerAround (const SpeechFrameReadings& readings, int a, int b, double fraction, Beside beside = Beside::eitherSide)
    {
        const auto& rms = readings.rms;
        const auto counted = std::min (readings.counted, readings.frames);
        const auto seam = juce::jlimit (0, readings.frames, readings.seam);
        const auto around = framesIn (1.0, readings.frameSeconds);
        const auto sideFrom = a < seam ? 0 : seam, sideTo = a < seam ? seam : counted;
        const auto from = std::max (sideFrom, beside == Beside::after ? b + 1 : a - around);
        const auto to = std::min (sideTo, beside == Beside::before ? a : b + 1 + around);
        std::vector<float> levels;

        for (int j = from; j < to; ++j)
            if ((j < a || j > b) && readings.peak[(size_t) j] >= digitalSilence)
                levels.push_back (rms[(size_t) j] * rms[(size_t) j]);

        if ((int) levels.size() < framesIn (roomWindowSeconds, readings.frameSeconds))
            return -1.0;

        return (double) percentileOf (levels, fraction);
    }

    /** Whether frames [a, b] stand less than 6 dB over the middle of the frames of the second
        either side of them, in power: room tone loud only beside the chapter's pauses, as
        where a leveller has lifted a long lead-in or run-out whose pauses a gate took down.
        A word stands over the room tone around it, however faint. */
    bool isNoLouderThanAround (const SpeechFrameReadings& readings, int a, int b)
    {
        const auto around = powerAround (readings, a, b, 0.5);

        if (around < 0.0)
            return false;

        double power = 0.0;

        for (int j = a; j <= b; ++j)
            power += (double) readings.rms[(size_t) j] * (double) readings.rms[(size_t) j];

        return power / (b - a + 1) < 4.0 * around;
    }

    /** How many of frames [a, b] stand out of the room tone. */
    int framesStandingOut (const SpeechFrameReadings& readings, const EdgeRoom& room, int a, int b)
    {
        int standing = 0;

        for (int j = a; j <= b; ++j)
            standing += room.standsOut (readings, j) ? 1 : 0;

        return standing;
    }

    /** Of a mastered chapter, whether frames [a, b] stand out of its room tone lifted by
        gatedRoomLift for no more than 60 ms: a click or a knock that opened the gate, with
        the gate letting go behind it, which stands out of the room tone the gate leaves
        for longer, but is no word. */
    bool isClickTheGateOpenedFor (const SpeechFrameReadings& readings, const EdgeRoom& chapterRooms, int a, int b)
    {
        if (! readings.gated)
            return false;

        const auto lifted = liftedBy (chapterRooms, gatedRoomLift);
        return framesStandingOut (readings, lifted, a, b) <= framesIn (wordGapSeconds, readings.frameSeconds);
    }

    /** Of a mastered chapter, whether frame k, over the gate's fall after the last word, is
        a mouth click's: a frame whose peak stands 15 dB over its own RMS (a sound of a few
        milliseconds, as sharp as no word's frame is) and 15 dB over the peaks of the frames
        before it for as long as a stop's closure lasts, which lie 20 dB or more under the
        loud frames (speechLevel), or a quieter frame either side of it (the click may begin
        in the frame before, and rings on into the one after). A stop's burst lies closer to
        its word, and is no sharper than the word's own frames: it stays. Frames [sideFrom,
        sideTo) are k's side of the seam. */
    bool isMouthClickOverTheFall (const SpeechFrameReadings& readings, float speechLevel, int sideFrom, int sideTo, int k)
    {
        const auto& rms = readings.rms;
        const auto& peak = readings.peak;
        const auto closure = framesIn (wordGapSeconds, readings.frameSeconds) + 1;

        for (auto click = std::max (sideFrom + closure + 1, k - 1); click <= std::min (sideTo - 1, k + 1); ++click)
        {
            if (peak[(size_t) click] < rms[(size_t) click] * 5.6234f || (click != k && rms[(size_t) k] >= rms[(size_t) click]))
                continue;

            auto before = 0.0f;
            auto faint = true;

            for (auto j = click - 1 - closure; j < click - 1 && faint; ++j)
            {
                before = std::max (before, peak[(size_t) j]);
                faint = rms[(size_t) j] < speechLevel * 0.1f;
            }

            if (faint && peak[(size_t) click] >= before * 5.6234f)
                return true;
        }

        return false;
    }

    /** Of a mastered chapter, marks in click the frames of each click whose gate lets go
        behind it more slowly than clicksTheGateOpenedFor allows: the click's frame peaks 15
        dB or more over its own RMS (a sound of a few milliseconds in a 20 ms frame, as sharp
        as no word's frame is) and 15 dB over the peaks of the 0.1 s of room tone before it;
        behind it the room tone stands over what that room tone's frames reached, 3 dB or more
        under the click's frame, and falls back to it within the settling, never rising 1.5 dB
        over where it stood right after the click until it is within 3 dB of it, and never 6 dB
        over it after. Where the chapter ends before it is back, it is still falling there.
        The click's frames are the two before it (the gate may open ahead of it), its own, the
        fall, and the room tone after it to the end of the settling that stays within 3 dB of
        where it was. A word that opens on a burst rises into its vowel; a word's last burst
        after a closure has the word's own frames, not room tone, before it. */
    void markClicksTheGateLetsGoAfter (const SpeechFrameReadings& readings, std::vector<char>& click)
    {
        const auto& rms = readings.rms;
        const auto& peak = readings.peak;
        const auto frames = readings.frames;
        const auto seam = juce::jlimit (0, frames, readings.seam);
        const auto before = framesIn (0.1, readings.frameSeconds);
        const auto lettingGo = framesIn (settlingSeconds, readings.frameSeconds);

        jassert ((int) click.size() == frames); // one mark per frame

        for (int k = 0; k < frames; ++k)
        {
            const auto sideFrom = k < seam ? 0 : seam, sideTo = k < seam ? seam : frames;
            const auto from = k - 1 - before;

            if (click[(size_t) k] != 0 || from < sideFrom || peak[(size_t) k] < rms[(size_t) k] * 5.6234f)
                continue;

            const auto roomRms = *std::max_element (rms.begin() + from, rms.begin() + (k - 1));
            const auto roomPeak = *std::max_element (peak.begin() + from, peak.begin() + (k - 1));

            if (roomRms <= digitalSilence || peak[(size_t) k] < roomPeak * 5.6234f)
                continue;

            // The fall: never 1.5 dB over where it stood right after the click until it is
            // within 3 dB of the room tone, however the de-noiser rings on the way; there, where
            // quiet room tone jitters by a few dB from frame to frame, never 6 dB over it again.
            const auto back = roomRms * 1.1885f, near = roomRms * 1.4125f, over = roomRms * 2.0f;
            const auto highest = std::min (rms[(size_t) k] * 0.7079f, k + 1 < sideTo ? rms[(size_t) (k + 1)] * 1.1885f : 0.0f);
            auto end = k;
            auto fellBack = false, rose = false, nearly = false;

            for (auto j = k + 1; j < sideTo && j <= k + lettingGo && ! fellBack && ! rose; ++j)
            {
                const auto r = rms[(size_t) j];
                fellBack = r <= back;
                rose = ! fellBack && (nearly ? r > over : r > highest);
                nearly = nearly || r <= near;

                if (! fellBack && ! rose)
                    end = j;
            }

            // Still falling where the chapter ends before the settling is over.
            const auto cutShort = ! fellBack && ! rose && k + lettingGo >= sideTo;

            if (! fellBack && ! cutShort)
                continue;

            // Once back, the room tone to the end of the settling is the click's too where it
            // stays within 3 dB of where it was: no more than its jitter.
            while (end + 1 < sideTo && end + 1 <= k + lettingGo && rms[(size_t) (end + 1)] <= near)
                ++end;

            std::fill (click.begin() + std::max (sideFrom, k - 2), click.begin() + (end + 1), (char) 1);
        }
    }

    /** Of a mastered chapter, the frames of each click its gate opened for: no more than
        60 ms standing out of its room tone lifted by gatedRoomLift, sprung 20 dB or more
        out of room tone and as far over what the room tone's frames reach (the frame just
        before may hold the gate opening ahead of it), and the gate letting go over the
        settling after it, where nothing more stands out of the lifted room tone. The gate's
        letting go stands out of the room tone it leaves for a few tenths of a second, as a
        soft word would. A soft sentence under the gate never stands out of the lifted room
        tone; one loud enough to open it rises to it out of its own soft onset, or keeps it
        open longer. Empty for readings that are not gated. */
    std::vector<char> clicksTheGateOpenedFor (const SpeechFrameReadings& readings, const EdgeRoom& chapterRooms)
    {
        std::vector<char> click;

        if (! readings.gated)
            return click;

        const auto frames = readings.frames;
        const auto seam = juce::jlimit (0, frames, readings.seam);
        const auto longest = framesIn (wordGapSeconds, readings.frameSeconds);
        const auto lettingGo = framesIn (settlingSeconds, readings.frameSeconds);
        const auto lifted = liftedBy (chapterRooms, gatedRoomLift);
        click.assign ((size_t) frames, 0);

        for (int k = 0; k < frames;)
        {
            if (! lifted.standsOut (readings, k))
            {
                ++k;
                continue;
            }

            const auto sideFrom = k < seam ? 0 : seam, sideTo = k < seam ? seam : frames;
            auto end = k;

            while (end + 1 < sideTo && lifted.standsOut (readings, end + 1))
                ++end;

            // The click 20 dB or more over what the room tone's frames reach; the two frames
            // before the one the gate may open ahead in within 6 dB of the room tone's
            // middle, and 20 dB or more under the click. Where no room tone was found but
            // the words' softest stretch, a word's first syllable out of the file's quiet
            // start stands no higher over it.
            auto loudest = 0.0f;

            for (int j = k; j <= end; ++j)
                loudest = std::max (loudest, readings.rms[(size_t) j]);

            auto isRoomToneUnder = [&] (int j)
            {
                const auto r = readings.rms[(size_t) j];
                return r <= chapterRooms.band.rms * 2.0f && r * 10.0f <= loudest;
            };

            const auto sprung = k - 3 >= sideFrom && isRoomToneUnder (k - 3) && isRoomToneUnder (k - 2)
                                  && loudest >= chapterRooms.band.rmsTop * 10.0f;
            const auto letGo = end + lettingGo < sideTo
                                 && framesStandingOut (readings, lifted, end + 1, end + lettingGo) == 0;

            if (end - k + 1 <= longest && sprung && letGo)
                std::fill (click.begin() + (k - 1), click.begin() + (end + lettingGo + 1), (char) 1);

            k = end + 1;
        }

        markClicksTheGateLetsGoAfter (readings, click);
        return click;
    }

    /** The mean power (RMS squared) of frames [lo, lo + size). */
    double meanPowerOf (const SpeechFrameReadings& readings, int lo, int size)
    {
        jassert (size > 0); // a mean of some frames
        double power = 0.0;

        for (int j = lo; j < lo + size; ++j)
            power += (double) readings.rms[(size_t) j] * (double) readings.rms[(size_t) j];

        return power / size;
    }

    /** The most power a stretch of room tone has: 2 dB over its middle, or what its frames
        reach where that is more. */
    double roomTonePowerLimit (const RoomLevels& room)
    {
        const auto level = std::max ({ room.rms * 1.2589f, room.rmsTop, digitalSilence });
        return (double) level * (double) level;
    }

    /** The outermost 0.2 s of frames [from, to), from the start or (backwards) from the
        end and never across the seam, that lies more than 2 dB in power over the room
        tone's middle and what its frames reach, and, where the frames hold 0.5 s or more,
        over their own quietest 0.2 s (room tone there louder than the chapter's quietest,
        as a written file's lead-in beside padding quieter than it): its first frame over
        that level, or backwards its last; -1 where every 0.2 s there is room tone. Frames
        too few to hold 0.2 s are judged as one stretch. */
    int outermostNotRoomTone (const SpeechFrameReadings& readings, const RoomLevels& room, int from, int to, bool backwards)
    {
        struct Window { int first, size; double power; };

        const auto seam = juce::jlimit (0, readings.frames, readings.seam);
        const auto hop = softWindowFrames / 2;
        from = std::max (0, from);
        to = std::min (to, readings.frames);

        auto windowAt = [&] (int lo, int size) { return Window { lo, size, meanPowerOf (readings, lo, size) }; };

        // The power of each 0.2 s, by its first frame; none that lies across the seam.
        std::vector<Window> windows;

        for (int lo = from; lo + softWindowFrames <= to; lo += hop)
            if (! (lo < seam && lo + softWindowFrames > seam))
                windows.push_back (windowAt (lo, softWindowFrames));

        if (windows.empty() && from < to)
            windows.push_back (windowAt (from, to - from));

        auto loudest = roomTonePowerLimit (room);

        // The frames' own quietest only where there are enough of them that it need not
        // hold the sound itself.
        if (to - from >= 5 * hop && ! windows.empty())
        {
            auto quietest = windows.front().power;

            for (const auto& w : windows)
                quietest = std::min (quietest, w.power);

            loudest = std::max (loudest, quietest * 1.5849);
        }

        for (size_t i = 0; i < windows.size(); ++i)
        {
            const auto& w = windows[backwards ? windows.size() - 1 - i : i];

            if (w.power <= loudest)
                continue;

            // Within it, the outermost frame over that level.
            const auto frameLevel = (float) std::sqrt (loudest);

            for (int j = 0; j < w.size; ++j)
            {
                const auto k = backwards ? w.first + w.size - 1 - j : w.first + j;

                if (readings.rms[(size_t) k] > frameLevel)
                    return k;
            }

            return backwards ? w.first + w.size - 1 : w.first;
        }

        return -1;
    }

    /** Whether frames [0, counted) hold 0.5 s, on one side of the seam, every 0.2 s of
        which lies no more than 2 dB in power over the room tone's middle and what its
        frames reach, of a room tone that is steady (its frames reaching less than 6 dB over
        its middle): room tone the room tone's level was measured in, not the quietest
        stretch of a voice that never stops. */
    bool holdsRoomTone (const SpeechFrameReadings& readings, const RoomLevels& room)
    {
        if (! room.isSteady())
            return false;

        const auto counted = std::min (readings.counted, readings.frames);
        const auto seam = juce::jlimit (0, counted, readings.seam);
        const auto hop = softWindowFrames / 2;
        const auto loudest = roomTonePowerLimit (room);
        int run = 0;

        for (int lo = 0; lo + softWindowFrames <= counted; lo += hop)
        {
            const auto acrossTheSeam = lo < seam && lo + softWindowFrames > seam;
            run = meanPowerOf (readings, lo, softWindowFrames) <= loudest && ! acrossTheSeam ? run + 1 : 0;

            if (run >= 4)
                return true;
        }

        return false;
    }

    /** The speech's first edge as search (from, to, true) finds it in frames [headFrom, seam),
        else in [seam, frames); its last as search (from, to, false) finds it in [seam, frames),
        else in [headFrom, seam): a long file's first and last frames are searched from
        either end. */
    template <typename Search>
    SpeechFrames edgesEitherSideOfTheSeam (const Search& search, int headFrom, int seam, int frames)
    {
        SpeechFrames edges;
        edges.first = search (headFrom, seam, true);
        if (edges.first < 0)
            edges.first = search (seam, frames, true);

        edges.last = search (seam, frames, false);
        if (edges.last < 0)
            edges.last = search (headFrom, seam, false);

        return edges;
    }

    /** The counted frames [from, to) that lie on one side of the seam. */
    struct Stretch
    {
        int from = 0, to = 0;
        int size() const noexcept { return std::max (0, to - from); }
    };
}

RoomLevels roomLevelsOf (const SpeechFrameReadings& readings, int from, int to)
{
    const auto& rms = readings.rms;
    const auto& peak = readings.peak;
    const auto counted = std::min (readings.counted, readings.frames);
    from = juce::jlimit (0, counted, from);
    to = juce::jlimit (from, counted, to);

    jassert ((int) rms.size() >= readings.frames && (int) peak.size() >= readings.frames); // one reading per frame

    const auto seam = juce::jlimit (from, to, readings.seam);
    const auto window = std::max (1, framesIn (roomWindowSeconds, readings.frameSeconds));

    // The frames that are not digital silence, each side of the seam: the room tone is
    // judged over runs of them, never across the jump between the two sides. Frames
    // fading in from silence or out to it are left out of the runs.
    std::vector<int> sides[2];
    bool silenceBetweenSounds = false;
    int silentSince = -1;
    const auto faded = [&] (int k) { return k < readings.fadedIn || k >= readings.frames - readings.fadedOut; };

    for (int k = from; k < to; ++k)
    {
        if (faded (k))
            continue;

        if (peak[(size_t) k] >= digitalSilence)
        {
            silenceBetweenSounds = silenceBetweenSounds || (silentSince >= 0 && ! sides[k < seam ? 0 : 1].empty());
            silentSince = -1;
            sides[k < seam ? 0 : 1].push_back (k);
        }
        else if (silentSince < 0)
        {
            silentSince = k;
        }
    }

    // The middle RMS of every window of consecutive frames. A few frames between sound and
    // silence (a decoded MP3's last whisper before its zeros) are no room tone to go by.
    struct Window { int side = 0, first = 0, count = 0; float middle = 0.0f; };
    std::vector<Window> windows;
    std::vector<float> scratch;
    windows.reserve (sides[0].size() + sides[1].size());

    for (int s = 0; s < 2; ++s)
    {
        const auto n = (int) sides[s].size();

        if (n < window)
            continue;

        const auto size = window;
        const auto rmsAt = [&] (int j) { return rms[(size_t) sides[s][(size_t) j]]; };

        // The window's values kept in order as it slides along, one value out and one in:
        // its middle is the value percentileOf (0.5) picks out of it.
        const auto middle = (size_t) std::lround (0.5 * (double) (size - 1));
        scratch.clear();

        for (int j = 0; j < size; ++j)
            scratch.push_back (rmsAt (j));

        std::sort (scratch.begin(), scratch.end());

        for (int first = 0; first + size <= n; ++first)
        {
            if (first > 0)
                replaceInSorted (scratch, rmsAt (first - 1), rmsAt (first + size - 1));

            windows.push_back ({ s, first, size, scratch[middle] });
        }
    }

    RoomLevels room;

    if (windows.empty())
        return room;

    const auto* quietestWindow = &windows.front();

    for (const auto& w : windows)
        if (w.middle < quietestWindow->middle)
            quietestWindow = &w;

    const auto quietest = quietestWindow->middle;

    scratch.clear();

    for (int j = quietestWindow->first; j < quietestWindow->first + quietestWindow->count; ++j)
        scratch.push_back (peak[(size_t) sides[quietestWindow->side][(size_t) j]]);

    const auto quietestPeak = percentileOf (scratch, 0.5);

    // The frames of the windows near the quietest are room tone, but for the sounds in
    // them, 6 dB over the quietest window in RMS or peak, and the 60 ms beside each sound,
    // which may hold its soft onset or the start of its decay (a window is room tone when
    // half of it is): the quietest window alone would leave out the room's own louder
    // moments, and its neighbours a word's edge.
    std::vector<char> isRoom ((size_t) (to - from), 0);
    const auto loudestRms = quietest * 1.9953f, loudestPeak = quietestPeak * 1.9953f;

    for (const auto& w : windows)
        if (w.middle <= quietest * 1.4125f)
            for (int j = w.first; j < w.first + w.count; ++j)
                isRoom[(size_t) (sides[w.side][(size_t) j] - from)] = 1;

    const auto besideSound = framesIn (0.06, readings.frameSeconds);

    for (int k = from; k < to; ++k)
    {
        if (rms[(size_t) k] > loudestRms || peak[(size_t) k] > loudestPeak)
        {
            const auto near = std::max (from, k - besideSound), far = std::min (to, k + besideSound + 1);
            std::fill (isRoom.begin() + (near - from), isRoom.begin() + (far - from), (char) 0);
        }
    }

    std::vector<float> roomRms, roomPeak;

    for (int k = from; k < to; ++k)
    {
        if (isRoom[(size_t) (k - from)] != 0)
        {
            roomRms.push_back (rms[(size_t) k]);
            roomPeak.push_back (peak[(size_t) k]);
        }
    }

    if (roomRms.empty())
    {
        // Sound everywhere: the quietest window's own frames are all there is to go by.
        for (int j = quietestWindow->first; j < quietestWindow->first + quietestWindow->count; ++j)
        {
            roomRms.push_back (rms[(size_t) sides[quietestWindow->side][(size_t) j]]);
            roomPeak.push_back (peak[(size_t) sides[quietestWindow->side][(size_t) j]]);
        }
    }

    room.found = true;
    room.from = from;
    room.to = to;
    std::tie (room.rms, room.rmsTop) = percentilesOf (roomRms, 0.5, 0.95);
    std::tie (room.peak, room.peakTop) = percentilesOf (roomPeak, 0.5, 0.95);

    // A stretch gated to zeros everywhere but its speech has only speech to measure. Zeros
    // at its ends only (an export padded with silence) say nothing of its pauses.
    if (silenceBetweenSounds)
    {
        constexpr float loudestRoomRms = 0.001f, loudestRoomPeak = 0.0031623f;
        room.rms = std::min (room.rms, loudestRoomRms);
        room.rmsTop = std::min (room.rmsTop, loudestRoomRms);
        room.peak = std::min (room.peak, loudestRoomPeak);
        room.peakTop = std::min (room.peakTop, loudestRoomPeak);
    }

    return room;
}

SpeechLevels speechLevelsOf (const SpeechFrameReadings& readings)
{
    const auto counted = std::min (readings.counted, readings.frames);

    if (counted < 1)
        return {};

    const auto room = roomLevelsOf (readings, 0, counted);
    const auto speech = speechLevelOf (readings, counted);
    return { room.rms, loudnessThreshold (room, speech), speech };
}

SpeechFrames findSpeechFrames (const SpeechFrameReadings& readings)
{
    const auto& rms = readings.rms;
    const auto& peak = readings.peak;
    const auto frames = readings.frames;
    const auto counted = std::min (readings.counted, frames);
    const auto seam = juce::jlimit (0, frames, readings.seam);

    jassert ((int) rms.size() >= frames && (int) peak.size() >= frames); // one reading per frame

    if (counted < 1)
        return {};

    const auto hasHeard = readings.heardRms != nullptr && readings.heardPeak != nullptr;
    const auto heard = hasHeard ? readings.heard() : readings;

    auto roomOver = [&] (int from, int to)
    {
        return EdgeRoom { roomLevelsOf (readings, from, to), hasHeard ? roomLevelsOf (heard, from, to) : RoomLevels() };
    };

    auto chapterRooms = roomOver (0, counted);
    auto& chapterRoom = chapterRooms.band;
    const auto speechLevel = speechLevelOf (readings, counted);
    const auto clicks = clicksTheGateOpenedFor (readings, chapterRooms);
    auto isClickFrame = [&] (int k) { return ! clicks.empty() && clicks[(size_t) k] != 0; };

    auto isOnlyAClick = [&] (int lo, int hi)
    {
        for (int j = lo; j <= hi; ++j)
            if (! isClickFrame (j))
                return false;

        return true;
    };

    // Speech is looked for in the first frames, and only where they hold none in the
    // last ones; its end likewise from the real end. A run of frames is never counted
    // across the jump between the two, which are not neighbours.
    const auto wordGap = framesIn (wordGapSeconds, readings.frameSeconds);
    const auto breathFrames = framesIn (breathSeconds, readings.frameSeconds);
    const auto settling = framesIn (settlingSeconds, readings.frameSeconds);

    // A mastered chapter's gate and de-noiser take hold over its first tenths of a second:
    // its room tone falls there from where it stood to where they leave it. The frames
    // from the first that stand out so (ending within the settling, faint beside the
    // words, never rising 3 dB over the quietest before them) are no speech: the first
    // edge is looked for after them.
    const auto headFrom = [&]
    {
        const auto limit = std::min (seam, settling);

        if (! readings.gated)
            return 0;

        auto quietest = rms[0];
        int k = 0;

        for (; k < limit && chapterRooms.standsOut (readings, k); ++k)
        {
            if (rms[(size_t) k] > quietest * 1.4125f || rms[(size_t) k] >= speechLevel * 0.1f)
                return 0;

            quietest = std::min (quietest, rms[(size_t) k]);
        }

        return k < limit ? k : 0;
    }();

    auto coreOf = [&] (const RoomLevels& room)
    {
        const auto threshold = loudnessThreshold (room, speechLevel);
        auto loud = [&] (int k) { return rms[(size_t) k] > threshold; };

        // A breath before the first word (or after the last) is loud for a moment and
        // faint beside the words: a run of loud frames that short, 20 dB under the loud
        // speech and apart from what follows, is passed over. A soft sentence lasts longer.
        // Only where the whole run lies within breathReachSeconds of the speech, so that
        // it stays in the head or tail laid beside it: a faint short word further off is
        // speech, never cut.
        const auto reach = framesIn (breathReachSeconds, readings.frameSeconds);

        std::function<int (int, int, bool)> firstOf = [&] (int from, int to, bool backwards) -> int
        {
            // Runs that are no speech are passed over one after another in this loop, not
            // by a call for each, however many a long lead-in holds.
            for (auto k = firstSpeechFrame (loud, from, to, backwards);;)
            {
                if (k < 0)
                    return k;

                const auto [end, loudest] = loudRunFrom (loud, rms, k, from, to, backwards, wordGap);
                const auto brief = std::abs (end - k) + 1 <= breathFrames;
                const auto apart = backwards ? end - 1 - wordGap >= from : end + 1 + wordGap < to;
                const auto faint = loudest < speechLevel * 0.1f;

                // A faint run no louder than the room tone around it, or a click a mastered
                // chapter's gate opened for (faint, or however loud where the gate let go
                // right after it), is no speech however far it lies from the words:
                // the search goes on beyond it. Where nothing loud lies beyond, it is judged as
                // any run is.
                const auto lo = std::min (k, end), hi = std::max (k, end);

                if (apart && ((faint && (isNoLouderThanAround (readings, lo, hi) || isClickTheGateOpenedFor (readings, chapterRooms, lo, hi)))
                              || isOnlyAClick (lo, hi)))
                {
                    const auto beyondFrom = backwards ? from : end + 1, beyondTo = backwards ? end : to;

                    if (const auto beyond = firstSpeechFrame (loud, beyondFrom, beyondTo, backwards); beyond >= 0)
                    {
                        from = beyondFrom;
                        to = beyondTo;
                        k = beyond;
                        continue;
                    }
                }

                if (! (brief && apart && faint))
                    return k;

                // Anything loud further off than the reach makes this run the edge, so the
                // search beyond it goes no deeper than a few runs.
                const auto next = backwards ? firstSpeechFrame (loud, from, end, true) : firstSpeechFrame (loud, end + 1, to, false);

                if (next < 0 || std::abs (next - k) > reach)
                    return k;

                const auto words = backwards ? firstOf (from, end, true) : firstOf (end + 1, to, false);

                return words >= 0 && std::abs (words - k) <= reach ? words : k;
            }
        };

        return edgesEitherSideOfTheSeam ([&] (int from, int to, bool first) { return firstOf (from, to, ! first); },
                                         headFrom, seam, frames);
    };

    auto speech = coreOf (chapterRoom);

    // Where nothing stands out and the rest is digital silence, every sound there is the
    // speech (a clip on a silent lane, a file gated to zeros at its ends): its room tone
    // is taken as no louder than the loudest ACX accepts. Where nothing is loud and
    // nothing is silence, the voice may be a soft one, looked for below.
    const auto silent = ! speech.found()
                        && std::any_of (peak.begin(), peak.begin() + counted, [] (float p) { return p < digitalSilence; });
    const auto softOnly = ! speech.found() && ! silent;

    if (! speech.found() && silent)
    {
        for (auto* room : { &chapterRooms.band, &chapterRooms.heard })
        {
            for (auto* level : { &room->rms, &room->rmsTop })
                *level = std::min (*level, 0.001f);

            for (auto* level : { &room->peak, &room->peakTop })
                *level = std::min (*level, 0.0031623f);
        }

        speech = coreOf (chapterRoom);

        if (! speech.found())
            return {};
    }

    // The room tone each edge is judged against: beyond the settling, where 0.2 s of the
    // lead-in or run-out lies; else the chapter's quietest stretches (its pauses). Never
    // the frames right beside the edge, which may be the word it has not yet reached.
    const auto window = std::max (1, framesIn (roomWindowSeconds, readings.frameSeconds));

    auto roomBeyond = [&] (Stretch far)
    {
        far.to = std::min (far.to, counted);
        return far.size() >= window ? roomOver (far.from, far.to) : EdgeRoom();
    };

    // What the room tone's frames reach is taken from the chapter's pauses as well, up to
    // 10 dB over the far side's middle: a few tenths of a second of it (or the padding of
    // an exported file) may not show the room's louder moments.
    auto withChapterRoom = [&] (EdgeRoom side)
    {
        if (! side.band.found)
            return chapterRooms;

        auto reach = [] (RoomLevels& levels, const RoomLevels& chapter)
        {
            if (! levels.found || ! chapter.found)
                return;

            levels.rmsTop = std::max (levels.rmsTop, std::min (chapter.rmsTop, levels.rms * 3.1623f));
            levels.peakTop = std::max (levels.peakTop, std::min (chapter.peakTop, levels.peak * 3.1623f));
        };

        reach (side.band, chapterRooms.band);
        reach (side.heard, chapterRooms.heard);
        return side;
    };

    // Each edge moves outward over what stands out of its room tone, across the short
    // runs inside a word that do not, and never across the seam. A click a mastered
    // chapter's gate opened for, and its letting go, stand out of the room tone the gate
    // leaves but are no word's: the edge does not move over them to a breath beyond.
    const auto gap = wordGap;

    auto widened = [&] (int edge, int limit, const EdgeRoom& room)
    {
        const auto step = limit < edge ? -1 : 1;
        auto moved = edge;
        int quiet = 0;

        for (auto k = edge; k != limit;)
        {
            k += step;

            if (room.standsOut (readings, k) && ! isClickFrame (k))
            {
                moved = k;
                quiet = 0;
            }
            else if (++quiet > gap)
            {
                break;
            }
        }

        return moved;
    };

    // A mastered chapter's gate and de-noiser may not yet have taken hold over a lead-in
    // too short to measure beyond the settling: its room tone there stands over that of the
    // pauses, and every frame of it would stand out of theirs. Where the lead-in's own room
    // tone (its quietest stretch, but for the sounds in it) stands 6 dB or more over the
    // pauses', and is steady (its frames reaching less than 6 dB over its middle, where a
    // word's onset rises), the first edge of gated readings is judged against it; none
    // otherwise.
    //
    // A lead-in 1.5 to 6 dB over the pauses, gated or not (room tone that drifts is louder
    // there than in the pauses too), has enough frames standing out of theirs for the
    // edge to creep over it (after padding of silence, all of it), and is judged against
    // its own room tone too, but only where everything it leaves out of the speech is
    // room tone by it: no frame between the edge the pauses would give and the edge it
    // gives stands 6 dB over its middle, in RMS or in peak, as the sounds its room tone
    // was measured without do. A soft onset, a click or a breath the lead-in holds does,
    // and the pauses' edge then stands, sound and all.
    auto leadInLouderThanThePauses = [&] (Stretch leadIn)
    {
        const auto own = roomBeyond (leadIn);

        if (! own.band.found || ! own.band.isSteady() || own.band.rms < chapterRooms.band.rms * 1.1885f)
            return EdgeRoom();

        if (own.band.rms >= chapterRooms.band.rms * 2.0f)
            return readings.gated ? own : EdgeRoom();

        const auto judged = withChapterRoom (own);
        const auto byThePauses = widened (leadIn.to, leadIn.from, chapterRooms);
        const auto byItsOwn = widened (leadIn.to, leadIn.from, judged);

        for (auto k = byThePauses; k < byItsOwn; ++k)
            if (rms[(size_t) k] > own.band.rms * 2.0f || peak[(size_t) k] > own.band.peak * 2.0f)
                return EdgeRoom();

        return own;
    };

    // Room tone that drifts stands a few dB over the far side's quietest stretch in the
    // half second right beyond the settling: an edge judged against the far side alone
    // creeps out over it. Where that half second is steady room tone 3 to 6 dB over the
    // far side's, and the half second beyond it no more than 3 dB under it (the room tone
    // drifts there, it does not step), the edge is judged against it. A soft word filling
    // it stands 6 dB over the room tone, is not steady, or steps up out of the room tone
    // beyond it (a soft first word after the padding of an exported file), and is not
    // taken for it.
    const auto nearFrames = framesIn (nearRoomSeconds, readings.frameSeconds);

    auto withNearRoom = [&] (EdgeRoom beyond, Stretch far, bool first)
    {
        const auto nearFar = first ? Stretch { std::max (far.from, far.to - nearFrames), far.to }
                                   : Stretch { far.from, std::min (far.to, far.from + nearFrames) };
        const auto further = first ? Stretch { std::max (far.from, nearFar.from - nearFrames), nearFar.from }
                                   : Stretch { nearFar.to, std::min (far.to, nearFar.to + nearFrames) };

        if (! beyond.band.found || nearFar.size() >= far.size())
            return beyond;

        const auto near = roomBeyond (nearFar);
        const auto isSteadyRoomTone = near.band.found && near.band.isSteady()
                                      && near.band.rms >= beyond.band.rms * 1.4125f && near.band.rms <= beyond.band.rms * 2.0f;

        if (! isSteadyRoomTone)
            return beyond;

        if (const auto next = roomBeyond (further); ! (next.band.found && next.band.rms * 1.4125f >= near.band.rms))
            return beyond;

        return EdgeRoom { louderOf (beyond.band, near.band), near.heard.found ? louderOf (beyond.heard, near.heard) : beyond.heard };
    };

    // An edge with no far side to judge it by is judged against the chapter's quietest
    // stretch. Of a chapter trimmed close to words that never pause, that is its softest
    // syllables, and the start of its first word or the faint end of its last stands out
    // of nothing there. The frames between such an edge and the chapter's start or end (or
    // digital silence: the padding of an exported file) may still hold a short lead-in or
    // run-out: their quietest 0.1 s, where every frame of it lies 6 dB or more under the
    // chapter's room tone, is room tone, and the edge is judged against it. (Where the
    // chapter ends on the word itself and holds no room tone anywhere, nothing tells its
    // end from the softest syllables: withEdgesOnTheChaptersEnds keeps it all.)
    auto restBeyond = [&] (int edge, int limit, bool first)
    {
        auto rest = first ? Stretch { limit, edge } : Stretch { edge + 1, limit + 1 };
        const auto step = first ? -1 : 1;

        for (auto k = first ? edge - 1 : edge + 1; k >= rest.from && k < rest.to; k += step)
        {
            if (peak[(size_t) k] < digitalSilence)
            {
                if (first)
                    rest.from = k + 1;
                else
                    rest.to = k;

                break;
            }
        }

        return rest;
    };

    auto roomOfTheRest = [&] (Stretch rest)
    {
        EdgeRoom room;

        if (rest.size() < shortWordFrames)
            return room;

        // The quietest 0.1 s by its loudest frame, so that none of it is a word's.
        float quietest = 0.0f;
        int quietestFrom = -1;

        for (int lo = rest.from; lo + shortWordFrames <= rest.to; ++lo)
        {
            const auto loudest = *std::max_element (rms.begin() + lo, rms.begin() + lo + shortWordFrames);

            if (quietestFrom < 0 || loudest < quietest)
                std::tie (quietest, quietestFrom) = std::make_pair (loudest, lo);
        }

        // Under the chapter's room tone: its middle, or where its frames reach 6 dB over
        // that (words among them, as in a written file whose quietest stretch runs from
        // its words into the padding's silence), what they reach.
        if (quietest * 2.0f > (chapterRoom.isSteady() ? chapterRoom.rms : chapterRoom.rmsTop))
            return room;

        std::vector<float> levels (rms.begin() + quietestFrom, rms.begin() + quietestFrom + shortWordFrames);
        std::vector<float> peaks (peak.begin() + quietestFrom, peak.begin() + quietestFrom + shortWordFrames);
        room.band.found = true;
        room.band.from = quietestFrom;
        room.band.to = quietestFrom + shortWordFrames;
        std::tie (room.band.rms, room.band.rmsTop) = percentilesOf (levels, 0.5, 1.0);
        std::tie (room.band.peak, room.band.peakTop) = percentilesOf (peaks, 0.5, 1.0);
        return room;
    };

    // Room tone that drifts may lie a few dB over the chapter's pauses at its start and
    // its end alike. An edge with no room tone of its own beyond it (a lead-in or run-out
    // too short to measure) is judged against the room tone beyond the other edge, where
    // that is steady and louder than the pauses', but only where all it leaves out of the
    // speech lies within 3 dB of that room tone's middle, in RMS and in peak, over 0.1 s or
    // more: a word's faint end decays through it, and fewer frames at the chapter's very
    // start or end may be the last of the word.
    std::pair<int, int> coreEdges { -1, -1 }; // the edges before either moves out

    // How far out an edge may move (never across the seam), and the far side of the
    // lead-in or run-out beyond it, past the settling, where its room tone is measured.
    auto outerLimitOf = [&] (int edge, bool first)
    {
        return first ? (edge < seam ? headFrom : seam) : (edge < seam ? seam - 1 : frames - 1);
    };

    auto farSideOf = [&] (int edge, bool first)
    {
        const auto limit = outerLimitOf (edge, first);
        return first ? Stretch { limit, edge - settling } : Stretch { edge + 1 + settling, limit + 1 };
    };

    auto roomBeyondTheOtherEdge = [&] (int edge, int limit, bool first)
    {
        const auto [coreFirst, coreLast] = coreEdges;

        if ((coreFirst < seam) != (coreLast < seam))
            return EdgeRoom();

        const auto far = first ? farSideOf (coreLast, false) : farSideOf (coreFirst, true);
        const auto other = withNearRoom (roomBeyond (far), far, ! first);

        if (! other.band.found || ! other.band.isSteady() || other.band.rms <= chapterRooms.band.rms)
            return EdgeRoom();

        const auto byThePauses = widened (edge, limit, chapterRooms);
        const auto byTheOther = widened (edge, limit, withChapterRoom (other));
        const auto step = first ? -1 : 1;
        const auto leftOut = (byThePauses - byTheOther) * step;

        if (leftOut <= 0)
            return other;

        if (leftOut < shortWordFrames)
            return EdgeRoom();

        for (auto k = byTheOther + step; k != byThePauses + step; k += step)
            if (rms[(size_t) k] > other.band.rms * 1.4125f || peak[(size_t) k] > other.band.peak * 1.4125f)
                return EdgeRoom();

        return other;
    };

    // A lead-in too short to measure beyond the settling may hold room tone a mastered
    // chapter's gate and de-noiser have not yet taken down: it stands out of the room tone
    // they leave all through, and the first edge creeps over it to the chapter's start (or
    // the frame after it), with the head padded before that. Where it does not stand out
    // of that room tone lifted by gatedRoomLift over three frames or more, holding within
    // 12 dB and not rising (its second half no more than 3 dB over its first in power, as
    // a word's onset rises), it is that room tone: the edge stays at the first frame that
    // stands out of the lifted room tone. A cut with no head still keeps the frames just
    // before the edge that rise over the room tone (keptBeforeTheFirst).
    // In an exported file the lead-in follows the head's padding and is judged the same
    // way, so that the verdict measures the head the export laid; a file cut after the
    // chapter's start holds no lead-in.
    auto pastRoomToneNotYetGated = [&] (int edge, int limit, const EdgeRoom& room, int moved)
    {
        if (! readings.gated || readings.chapterStart < 0)
            return moved;

        const auto leadInFrom = std::max (limit, readings.chapterStart);

        if (edge - leadInFrom >= settling || moved > leadInFrom + 1)
            return moved;

        // Judged from its first frame wholly the chapter's: the one before may hold padding.
        const auto lifted = widened (edge, limit, liftedBy (room, gatedRoomLift));
        const auto from = std::max (moved, leadInFrom);
        const auto size = lifted - from;

        if (size < 3)
            return moved;

        const auto [lowest, highest] = std::minmax_element (rms.begin() + from, rms.begin() + lifted);
        const auto half = size / 2;

        if (*highest > *lowest * 4.0f || meanPowerOf (readings, from + half, size - half) > meanPowerOf (readings, from, half) * 2.0)
            return moved;

        return lifted;
    };

    // Once an edge has moved, the room tone beyond its new place is what it stands out of:
    // the far side of the first place may still have held the end of a long decay. A far
    // side too short to tell leaves the room tone the edge was last judged against.
    auto settledEdge = [&] (int edge, bool first, RoomLevels& judgedAgainst)
    {
        const auto limit = outerLimitOf (edge, first);
        auto room = chapterRooms;

        for (int round = 0; round < 4; ++round)
        {
            const auto far = farSideOf (edge, first);
            auto beyond = withNearRoom (roomBeyond (far), far, first);

            if (! beyond.band.found && first && round == 0)
                beyond = leadInLouderThanThePauses (Stretch { limit, edge });

            if (! beyond.band.found && round == 0)
                beyond = roomOfTheRest (restBeyond (edge, limit, first));

            if (! beyond.band.found && round == 0)
                beyond = roomBeyondTheOtherEdge (edge, limit, first);

            if (beyond.band.found)
                room = withChapterRoom (beyond);
            else if (round > 0)
                break;

            auto moved = widened (edge, limit, room);

            if (first)
                moved = pastRoomToneNotYetGated (edge, limit, room, moved);

            if (moved == edge)
                break;

            edge = moved;
        }

        judgedAgainst = room.band;
        return edge;
    };

    // Beyond each settled edge, a stretch is cut only where it is room tone: a soft
    // sentence far from the loud words (a voice that starts low, a whisper) is speech
    // where it stands 6 dB over the room tone over 0.2 s and most of its frames stand
    // out of it, or where its syllables do over half a second (a click, a knock, a
    // breath or a surge of the room tone is one sound, not several). The room tone it is held to
    // is the louder of the chapter's pauses and the quietest of the stretch itself, so
    // that room tone at the ends louder than pauses a gate or de-noiser took down is not
    // taken for words. wordsBeside is the loudest frame of the words beside the edge the
    // stretch lies beyond; 0 where it lies beside none (a soft voice's own search).
    auto softSpeechIn = [&] (int from, int to, bool first, float wordsBeside) -> int
    {
        if (to - from < softWindowFrames)
            return -1;

        // Over the whole chapter (a soft voice's search) that is the chapter's own, as measured.
        const auto own = from == 0 && to >= counted ? chapterRooms : roomOver (from, std::min (to, counted));
        const EdgeRoom room { louderOf (chapterRooms.band, own.band), louderOf (chapterRooms.heard, own.heard) };

        // A click a mastered chapter's gate opened for is no word however it stands out.
        auto standsOut = [&] (int j) { return ! isClickFrame (j) && room.standsOut (readings, j); };

        // 6 dB over the room tone, in power; and as the loud core, never 40 dB or more under
        // the loud frames (a gate or de-noiser settling at the start of a file).
        const auto level = std::max ({ room.band.rms * 2.0f, room.band.rmsTop * 2.0f, speechLevel * 0.01f, digitalSilence });
        const auto softest = (double) level * (double) level;

        // Syllables come and go, so their level is held to the room tone's middle: what the
        // room tone's frames reach does not come and go with them.
        const auto syllableLevel = std::max ({ room.band.rms * 2.0f, speechLevel * 0.01f, digitalSilence });
        const auto softestSyllables = (double) syllableLevel * (double) syllableLevel;

        // Frames [lo, lo + 10) holding a soft sentence's steady voice (a whisper).
        auto isSoftVoice = [&] (int lo)
        {
            double power = 0.0;
            int standing = 0;

            for (int j = lo; j < lo + softWindowFrames; ++j)
            {
                power += (double) rms[(size_t) j] * (double) rms[(size_t) j];
                standing += standsOut (j) ? 1 : 0;
            }

            return standing >= 6 && power / softWindowFrames >= softest;
        };

        // Frames [lo, lo + 25) holding a soft sentence's syllables: two runs or more of frames
        // standing out of the room tone, 8 frames in all, 6 dB over it. A surge of the room
        // tone, a breath or a knock is one run. A run is a syllable only where its loudest
        // frame stands 6 dB over the room tone: room tone that flickers out of its frames
        // for a moment beside a breath is no second syllable.
        auto isSoftSyllables = [&] (int lo)
        {
            double power = 0.0;
            float runLoudest = 0.0f;
            int standing = 0, runs = 0, run = 0;

            auto endRun = [&]
            {
                runs += run >= 2 && runLoudest >= syllableLevel ? 1 : 0;
                run = 0;
                runLoudest = 0.0f;
            };

            for (int j = lo; j < lo + syllableWindowFrames; ++j)
            {
                if (standsOut (j))
                {
                    power += (double) rms[(size_t) j] * (double) rms[(size_t) j];
                    runLoudest = std::max (runLoudest, rms[(size_t) j]);
                    ++standing;
                    ++run;
                    continue;
                }

                endRun();
            }

            endRun();
            return runs >= 2 && standing >= 8 && power / standing >= softestSyllables;
        };

        // A short word on its own (a soft "So." before a pause): 0.1 s or more standing out
        // of the room tone without a break, no longer than a breath, three frames of it
        // loud, and as loud as the words rather than faint beside them as a breath is. A
        // click or a knock is over sooner; a surge of the room tone lasts longer. Loud is
        // as loud as the loud core's frames, or, of a voice so soft that its words hardly
        // reach that (10 dB over the room tone), within 6 dB of its words and 6 dB over the
        // room tone: its first word alone ("Hush.") is no louder than the rest of its words.
        const auto threshold = std::min (loudnessThreshold (room.band, speechLevel), std::max (speechLevel * 0.5f, level));

        auto isShortWord = [&] (int k)
        {
            const auto step = first ? 1 : -1;
            int standing = 0, loud = 0;
            float loudest = 0.0f;

            // A run longer than a breath is no short word however it goes on: it is
            // followed no further, so a long surge costs no more than a breath's frames.
            for (auto j = k; j >= from && j < to && standing <= breathFrames && standsOut (j); j += step)
            {
                ++standing;
                loud += rms[(size_t) j] > threshold ? 1 : 0;
                loudest = std::max (loudest, rms[(size_t) j]);
            }

            // Faint beside the loud words, and beside the words right by the edge as well: a
            // mastered chapter whose level rider starts low leaves its first word far under
            // the loud words seconds later, but no breath stands within 12 dB of the words
            // it lies before.
            return standing >= shortWordFrames && standing <= breathFrames && loud >= 3
                   && (loudest >= speechLevel * 0.1f || loudest >= wordsBeside * 0.2512f);
        };

        // A soft sentence's voice or syllables count only where what stands out of the room
        // tone stands 6 dB over the quietest quarter of the second either side, and of the
        // second beyond it (away from the words), in power: room tone a leveller lifts over a
        // long lead-in or run-out stands over the chapter's pauses, but not over itself, and
        // where it rises steadily away from the words, not over the second beyond it. A soft
        // sentence stands over the room tone around it and beyond it. (The second nearer
        // the words may hold them, and a soft first syllable a moment before them.)
        auto standsOverAround = [&] (int a, int b)
        {
            const auto around = std::max (powerAround (readings, a, b, 0.25),
                                          powerAround (readings, a, b, 0.25, first ? Beside::before : Beside::after));

            if (around < 0.0)
                return true;

            double power = 0.0;
            int standing = 0;

            for (int j = a; j <= b; ++j)
            {
                if (standsOut (j))
                {
                    power += (double) rms[(size_t) j] * (double) rms[(size_t) j];
                    ++standing;
                }
            }

            return standing > 0 && power / standing >= 4.0 * around;
        };

        // A soft sentence adds to the room tone in the band where speech is: as heard, it
        // adds hardly more. What a mastered chapter's chain leaves over rumbling room tone in
        // its first second, before it has taken the room tone down, lies mostly under that
        // band: frames [a, b] count only where the power they add over the room tone in the
        // band is half or more of what they add as heard. Readings with no heard band count.
        auto addsMostlyInTheBand = [&] (int a, int b)
        {
            if (! hasHeard || ! room.heard.found)
                return true;

            const auto band = meanPowerOf (readings, a, b - a + 1) - (double) room.band.rms * (double) room.band.rms;
            const auto asHeard = meanPowerOf (heard, a, b - a + 1) - (double) room.heard.rms * (double) room.heard.rms;
            return asHeard <= 0.0 || band >= 0.5 * asHeard;
        };

        // The outermost frame that stands out and begins (or, after the speech, ends) one.
        for (int step = 0; step < to - from; ++step)
        {
            const auto k = first ? from + step : to - 1 - step;

            if (! standsOut (k))
                continue;

            if (isShortWord (k))
                return k;

            for (const auto size : { steadyVoiceFrames, syllableWindowFrames })
            {
                const auto lo = first ? k : k - size + 1;

                if (lo < from || lo + size > to)
                    continue;

                // A breath before a word is a steady sound too, but never for so long.
                const auto soft = size == steadyVoiceFrames
                                      ? isSoftVoice (lo) && isSoftVoice (lo + softWindowFrames) && isSoftVoice (lo + 2 * softWindowFrames)
                                      : isSoftSyllables (lo);

                if (soft && standsOverAround (lo, lo + size - 1) && addsMostlyInTheBand (lo, lo + size - 1))
                    return k;
            }
        }

        return -1;
    };

    // The loudest frame of the words within a breath's reach of an edge, on its side of the
    // seam: from the first frame of the speech on, or up to its last.
    auto loudestBeside = [&] (int edge, bool first)
    {
        const auto reach = framesIn (breathReachSeconds, readings.frameSeconds);
        const auto lo = first ? edge : std::max (edge < seam ? 0 : seam, edge - reach + 1);
        const auto hi = first ? std::min (edge < seam ? seam : frames, edge + reach) : edge + 1;
        float loudest = 0.0f;

        for (int j = lo; j < hi; ++j)
            loudest = std::max (loudest, rms[(size_t) j]);

        return loudest;
    };

    auto softSpeechBeyond = [&] (int edge, bool first)
    {
        return first ? softSpeechIn (edge < seam ? headFrom : seam, edge, true, loudestBeside (edge, true))
                     : softSpeechIn (edge + 1, edge < seam ? seam : frames, false, loudestBeside (edge, false));
    };

    // Where no frame stands 10 dB over the room tone, the voice is a soft one: its edges are
    // the outermost sounds, 0.1 s or more standing out of the room tone without a break and
    // 6 dB over it in power (a click is over sooner), or soft sentences further out, and
    // move out from there as any edge does. A soft voice's words are kept whole, with any
    // sound beside them; only room tone is left out. Without one the chapter holds no
    // speech, and the room tone is all; nor can a chapter be cut that holds no 0.5 s of
    // room tone to tell it by (one sentence that never stops): it is kept whole.
    auto outermostSoundIn = [&] (int from, int to, bool first)
    {
        const auto level = std::max ({ chapterRooms.band.rms * 2.0f, chapterRooms.band.rmsTop, digitalSilence });
        const auto softest = (double) level * (double) level;
        const auto step = first ? 1 : -1;

        // In the band alone: a soft voice over hum or a whine may stand out of it nowhere
        // over the full band.
        auto standsOut = [&] (int j) { return ! isClickFrame (j) && chapterRoom.standsOut (rms[(size_t) j], peak[(size_t) j]); };

        for (auto k = first ? from : to - 1; k >= from && k < to; k += step)
        {
            double power = 0.0;
            int run = 0;

            for (auto j = k; j >= from && j < to && standsOut (j); j += step, ++run)
                power += (double) rms[(size_t) j] * (double) rms[(size_t) j];

            if (run >= shortWordFrames && power / run >= softest)
                return k;

            k += step * run;
        }

        return -1;
    };

    auto outermostOf = [] (int a, int b, bool first) { return a < 0 ? b : b < 0 ? a : first ? std::min (a, b) : std::max (a, b); };

    auto softEdgeIn = [&] (int from, int to, bool first)
    {
        return outermostOf (outermostSoundIn (from, to, first), softSpeechIn (from, to, first, 0.0f), first);
    };

    if (softOnly)
    {
        if (holdsRoomTone (readings, chapterRoom))
            speech = edgesEitherSideOfTheSeam (softEdgeIn, headFrom, seam, frames);

        if (! speech.found())
        {
            SpeechFrames none;
            none.room = chapterRoom;
            return none;
        }
    }

    // The room tone beyond a last edge: its far side's, more than the settling from it,
    // where 0.2 s of it lies there; else that of a run-out too short for that, where it is
    // far quieter than the chapter's (roomOfTheRest); else the chapter's.
    auto roomAfter = [&] (int edge)
    {
        const auto limit = edge < seam ? seam - 1 : frames - 1;

        if (const auto beyond = roomBeyond (Stretch { edge + 1 + settling, limit + 1 }); beyond.band.found)
            return withChapterRoom (beyond);

        const auto rest = roomOfTheRest (restBeyond (edge, limit, false));
        return rest.band.found ? withChapterRoom (rest) : chapterRooms;
    };

    // The pauses of a mastered chapter, as frames [from, to): each stretch inside its loud
    // core that lies 20 dB or more under the loud frames for 0.45 s or more, a pause between
    // sentences, not the gap between two words.
    auto forEachPause = [&] (auto&& pause)
    {
        const auto pauseFrames = framesIn (0.45, readings.frameSeconds);
        const auto faint = speechLevel * 0.1f;
        const auto end = std::min (speech.last + 1, counted);
        int runFrom = -1;

        auto endRun = [&] (int k)
        {
            if (runFrom >= 0 && k - runFrom >= pauseFrames)
                pause (runFrom, k);

            runFrom = -1;
        };

        for (int k = speech.first; k < end; ++k)
        {
            if (k == seam)
                endRun (k);

            if (rms[(size_t) k] >= faint)
                endRun (k);
            else if (runFrom < 0)
                runFrom = k;
        }

        endRun (end);
    };

    // Where the room tone stands as a mastered chapter's pauses begin, about where it stood
    // before the gate and de-noiser took it down: the frame after a drop of 6 dB within the
    // first 0.1 s of each pause, the loudest such landing; 0 where no pause begins so.
    const auto pausesLanding = [&]
    {
        auto loudest = 0.0f;

        if (! readings.gated || ! speech.found())
            return loudest;

        const auto landingFrames = framesIn (0.1, readings.frameSeconds);

        forEachPause ([&] (int from, int to)
        {
            for (auto k = std::max (speech.first, from - 1); k + 1 < std::min (to, from + landingFrames); ++k)
            {
                if (rms[(size_t) k] >= rms[(size_t) (k + 1)] * 1.9953f)
                {
                    loudest = std::max (loudest, rms[(size_t) (k + 1)]);
                    return;
                }
            }
        });

        return loudest;
    }();

    // After the last word of a mastered chapter its gate and de-noiser let go: the room
    // tone drops from the word to about where it stood before them, may hold there for up
    // to a second, then falls for a few tenths of a second into the quieter room tone they
    // leave. That stands out of the room tone but is no word: the edge moves back to the
    // last frame that stands out of the room tone as it was before them, but only over
    // frames that follow such a drop and never rise 3 dB over where it landed; or, where the
    // drop comes right after that frame, over frames that rise and fall as they will (a
    // rumbling room tone's frames wobble by more than 3 dB while the gate holds it), which a
    // cut with no tail keeps, as they may yet hold a soft end of the word's. A word's own
    // decay falls without a drop, and stays. A click over the fall (one the gate opened for,
    // or a mouth click: isMouthClickOverTheFall) opens the gate again for a moment: it is no
    // word either, and its own drop is not the word's. Where the pauses show the room tone
    // stood higher before the gate than it is taken to, the fall's first frames still stand
    // out of it: where they lie under where the pauses landed and 20 dB under the loud frames
    // (or, after a word that ends sharply, fall steadily; where no pause shows it, fall
    // steadily and on past them), the word ends before them, and the tail is laid from up to
    // 80 ms nearer it (a longer fall may hold the word's own decay as the gate takes it
    // down). A cut with no tail keeps them all the same, and up to 0.12 s of the fall after
    // the word: they may hold its last milliseconds.
    struct LettingGo
    {
        int word, kept; // where the tail is laid from, and the word's last frame
        int keptLast;   // the last frame a cut with no tail keeps
        int levelsFrom; // where the tail's levels begin
    };

    auto beforeTheLettingGo = [&] (int edge) -> LettingGo
    {
        if (! readings.gated)
            return { edge, edge, edge, edge + 1 };

        const auto side = edge < seam ? 0 : seam;
        const auto beyond = roomAfter (edge);

        // The gate takes the room tone down by up to gatedRoomLift. Where its pauses show it
        // hardly does (landing less than 6 dB over the room tone beyond the edge), it takes
        // it down by no more than that: a soft voice's last syllable then stands no further
        // out of the room tone lifted by gatedRoomLift than the room tone's fall would. A
        // pause that lands higher says the gate is at work, and its fall after the last
        // word, which follows louder words, may land higher still.
        const auto shown = pausesLanding > 0.0f && beyond.band.rms > 0.0f ? pausesLanding / beyond.band.rms : gatedRoomLift;
        const auto lift = shown < 1.9953f ? std::max (1.0f, shown) : gatedRoomLift;
        const auto room = liftedBy (beyond, lift);
        const auto held = framesIn (gateHoldSeconds, readings.frameSeconds);

        const auto sideTo = edge < seam ? seam : frames;
        auto isClick = [&] (int k) { return isClickFrame (k) || isMouthClickOverTheFall (readings, speechLevel, side, sideTo, k); };
        auto isWordOrGate = [&] (int k) { return room.standsOut (readings, k) && ! isClick (k); };

        // A word that ends sharply, its level falling 20 dB or more within two frames, leaves
        // nothing of its decay to the frames after the drop: where they fall steadily from
        // there (no frame 1 dB over the one before it), they are the gate letting go, however
        // far over where the pauses landed they begin (after the last word, louder than the
        // words before the pauses, the gate's fall may start higher).
        auto fallsSteadilyAfterASharpEnd = [&] (int from, int to)
        {
            if (from - 2 < side || std::max (rms[(size_t) (from - 1)], rms[(size_t) (from - 2)]) < rms[(size_t) from] * 10.0f)
                return false;

            for (auto j = from; j <= to; ++j)
                if (rms[(size_t) j] >= speechLevel * 0.1f || (j > from && rms[(size_t) j] > rms[(size_t) (j - 1)] * 1.122f))
                    return false;

            return true;
        };

        // A gate letting go falls on smoothly past the frame where the fall sinks under the
        // room tone lifted by gatedRoomLift; a word's soft end stops, and drops 6 dB or more
        // again within 60 ms into the room tone the gate leaves.
        auto fallsOnPast = [&] (int k)
        {
            for (auto j = k; j <= k + 2 && j + 1 < sideTo; ++j)
                if (rms[(size_t) (j + 1)] * 1.9953f <= rms[(size_t) j])
                    return false;

            return true;
        };

        // Frames after a drop that lie under where the pauses landed are room tone falling
        // as the gate lets go; 20 dB under the loud frames, the drop is the word's end and
        // not a syllable's inside it. Where no pause shows where the room tone stood before
        // the gate, two frames or more falling steadily after a sharp end, and on past the
        // last of them, are the gate's fall all the same.
        auto isTheGatesFall = [&] (int from, int to)
        {
            if (pausesLanding <= 0.0f)
                return to > from && fallsSteadilyAfterASharpEnd (from, to) && fallsOnPast (to);

            if (fallsSteadilyAfterASharpEnd (from, to))
                return true;

            for (auto j = from; j <= to; ++j)
                if ((rms[(size_t) j] >= speechLevel * 0.1f || rms[(size_t) j] >= pausesLanding) && ! isClick (j))
                    return false;

            return true;
        };

        const auto nearer = framesIn (0.08, readings.frameSeconds);

        // A cut with no tail keeps up to 0.12 s of the fall after the word's last frame,
        // as far as it stands out of the room tone the gate leaves: a word's soft end (a
        // fricative fading out, a voice trailing off) may lie under the room tone as it
        // stood before the gate, alike in the frames, and a tenth of a second of room tone
        // costs less than its last syllable.
        const auto decayKept = framesIn (0.12, readings.frameSeconds);

        auto lastStandingFrom = [&] (int k)
        {
            while (k > std::max (side, edge - held) && ! isWordOrGate (k))
                --k;

            return k;
        };

        // A lone frame standing out of that room tone in the fall, faint beside the words,
        // more than a word's gap after the frames before it that do, within the settling of
        // them and with nothing but faint frames between (a moment of rumble, a click the
        // gate let through), is no sound of the word's: the word ends at those frames before
        // it. A stop's burst after its closure is one frame too, but louder.
        auto beforeALoneFrame = [&] (int k)
        {
            if (k - gap - 1 <= side || rms[(size_t) k] >= speechLevel * 0.1f)
                return k;

            for (auto j = k - 1; j >= k - gap - 1; --j)
                if (isWordOrGate (j))
                    return k;

            const auto before = lastStandingFrom (k - 1);

            if (! isWordOrGate (before) || before < k - settling)
                return k;

            for (auto j = before + 1; j < k; ++j)
                if (rms[(size_t) j] >= speechLevel * 0.1f)
                    return k;

            return before;
        };

        auto word = lastStandingFrom (edge);

        if (isWordOrGate (word))
            word = beforeALoneFrame (word);

        if (word == edge || ! isWordOrGate (word))
            return { edge, edge, edge, edge + 1 };

        // Room tone held for longer than it takes to settle has frames that dip well under
        // its level, the one it lands on among them: where it landed is then the loudest of
        // its first 0.1 s. A shorter stretch after the word may be the word's soft end.
        const auto landingFrames = edge - word >= settling ? framesIn (0.1, readings.frameSeconds) : 1;
        auto highest = 0.0f;

        for (int k = edge; k > word; --k)
            if (! isClick (k))
                highest = std::max (highest, rms[(size_t) k]);

        for (int k = word; k >= std::max (side, word - settling); --k)
        {
            // A click's own drop is not the word's.
            if (isClick (k) || isClick (k + 1))
                continue;

            const auto landing = rms[(size_t) (k + 1)];
            auto landed = landing;

            for (auto j = k + 2; j < std::min (edge + 1, k + 1 + landingFrames); ++j)
                if (! isClick (j))
                    landed = std::max (landed, rms[(size_t) j]);

            // Further back than the word's last frame, a drop may lie between two syllables:
            // the frames after it must not rise 3 dB over where it landed.
            const auto steady = highest <= landed * 1.4125f;

            if (rms[(size_t) k] >= landing * 1.9953f && (steady || k == word))
            {
                // The verdict leaves the fall's first frames out of the tail's levels where
                // they lie under where the pauses landed, as they may hold the word's end;
                // taken for the gate's by their shape alone, they are the tail's.
                const auto laidFrom = isTheGatesFall (k + 1, word) ? std::max (k, word - nearer) : word;
                return { laidFrom, word, steady ? std::min (edge, word + decayKept) : edge, pausesLanding > 0.0f ? word + 1 : laidFrom + 1 };
            }

            highest = std::max (highest, landing);
        }

        return { edge, edge, edge, edge + 1 };
    };

    // The room tone of a mastered chapter's pauses (forEachPause): the quietest of them, and
    // the last, as the leveller's gain drifts over a chapter and the room tone its gate holds
    // after the last word stands where it stood in the pause before it, which may lie well
    // over the quietest. None where it holds no such pause: the quietest stretch inside one
    // sentence may be its softest syllables.
    struct PauseRooms { EdgeRoom quietest, last; };

    const auto pauseRooms = [&]
    {
        PauseRooms rooms;

        if (! readings.gated || ! speech.found())
            return rooms;

        forEachPause ([&] (int from, int to)
        {
            if (auto room = roomOver (from, to); room.band.found)
            {
                if (! rooms.quietest.band.found || room.band.rms < rooms.quietest.band.rms)
                    rooms.quietest = room;

                rooms.last = room;
            }
        });

        return rooms;
    }();

    // Whether frames [from, to) hold steady, as room tone a gate holds does: within 6 dB of
    // each other, their second half no more than 2 dB under their first in power, where
    // a decay falls.
    auto isHeldSteady = [&] (int from, int to)
    {
        const auto [lowest, highest] = std::minmax_element (rms.begin() + from, rms.begin() + to);

        if (*highest > *lowest * 2.0f)
            return false;

        if (to - from < 2)
            return true; // one frame has no halves to fall between

        const auto half = (to - from) / 2;
        return meanPowerOf (readings, from, half) <= meanPowerOf (readings, from + half, to - from - half) * 1.5849;
    };

    // A mastered chapter's gate may stay open for a second or more after its last word, as
    // it does through its pauses: the room tone there stands out of the quieter room tone
    // the gate leaves once it closes, but not out of the pauses'. Where the pauses' is the
    // louder, the last edge moves back over it to the last frame that stands out of it with
    // two more of the four before it: a lone frame of room tone louder than most is no word.
    // The pauses' is the quietest pause's, or the last one's where that takes the edge
    // further back over frames that hold steady: a word's decay falls through it. (Before
    // the first word the same test would take a soft onset under the pauses' room tone,
    // which a leveller may have lifted, for room tone; there the edge stays.)
    auto beforeThePausesRoomTone = [&] (int edge, const RoomLevels& judgedAgainst)
    {
        const auto& quietest = pauseRooms.quietest;

        if (! quietest.band.found || quietest.band.rms <= judgedAgainst.rms)
            return edge;

        const auto side = edge < seam ? 0 : seam;

        auto lastStandingOutOf = [&] (const EdgeRoom& room)
        {
            for (int k = edge; k > std::max (side, speech.first); --k)
                if (room.standsOut (readings, k) && framesStandingOut (readings, room, std::max (side, k - 4), k) >= 3)
                    return k;

            return edge;
        };

        const auto byTheQuietest = lastStandingOutOf (quietest);
        const EdgeRoom louder { louderOf (quietest.band, pauseRooms.last.band), louderOf (quietest.heard, pauseRooms.last.heard) };
        const auto byTheLast = lastStandingOutOf (louder);

        if (byTheLast >= byTheQuietest)
            return byTheQuietest;

        return isHeldSteady (byTheLast + 1, byTheQuietest + 1) ? byTheLast : byTheQuietest;
    };

    // A word may end on a soft sound of its own after a closure longer than an edge moves
    // across (a final "s" or "t" said slowly): 80 ms or more standing out of the room tone
    // without a break, 4 dB over it in power, and beginning no more than 0.12 s after the
    // word. It is the word's, and the tail is laid after it. Its power is judged against
    // the louder of the far side's room tone and the one the edge was judged against: room
    // tone that drifts down over a long run-out stands that far over its far side right
    // after the word. Only of an unmastered chapter: after a mastered chapter's last word
    // its gate lets go, which is no sound of the word's.
    auto afterASoftLastSound = [&] (int edge, const RoomLevels& judgedAgainst)
    {
        if (readings.gated)
            return edge;

        const auto limit = edge < seam ? seam - 1 : frames - 1;
        const auto room = roomAfter (edge);
        const auto beside = std::max (room.band.rms, judgedAgainst.rms);
        const auto level = (double) beside * (double) beside * 2.5119;
        const auto closure = framesIn (0.12, readings.frameSeconds);
        const auto shortest = framesIn (0.08, readings.frameSeconds);

        for (auto k = edge + 1; k <= std::min (limit, edge + 1 + closure); ++k)
        {
            double power = 0.0;
            int n = 0;

            for (; k + n <= limit && room.standsOut (readings, k + n); ++n)
                power += (double) rms[(size_t) (k + n)] * (double) rms[(size_t) (k + n)];

            if (n >= shortest && power / n >= level)
                return widened (k + n - 1, limit, room);

            k += n;
        }

        return edge;
    };

    auto outermostEdge = [&] (int edge, bool first, RoomLevels& room)
    {
        edge = settledEdge (edge, first, room);

        for (auto soft = softSpeechBeyond (edge, first); soft >= 0; soft = softSpeechBeyond (edge, first))
            edge = settledEdge (soft, first, room);

        if (first)
            return edge;

        const auto soft = afterASoftLastSound (edge, room);
        const auto lettingGo = beforeTheLettingGo (soft);
        const auto last = beforeThePausesRoomTone (lettingGo.kept, room);

        // The gate may begin to let go inside the word's faint end: the frames after the
        // word may still hold its last milliseconds, and a cut with no tail keeps them.
        if (lettingGo.kept < soft && last == lettingGo.kept)
        {
            speech.keptLast = lettingGo.keptLast;
            speech.tailLevelsFrom = lettingGo.levelsFrom; // after the word, held room tone or not
            return lettingGo.word;
        }

        // Where the pauses' room tone takes the edge back into the fall, a cut with no tail
        // still keeps the frames the letting-go search found may hold the word's end.
        if (lettingGo.kept < soft && last < lettingGo.kept && last >= lettingGo.word)
            speech.keptLast = std::max (speech.keptLast, lettingGo.keptLast);

        return last;
    };

    // A chapter that starts and ends on its words and never pauses holds no room tone to
    // measure: its quietest stretch is its softest syllables, and the first word's soft
    // onset or the last one's faint end lies under that. Frames 6 to 20 dB under the
    // chapter's room tone beyond an edge, in RMS and in peak (two or more, and none of
    // them silence; of a mastered chapter 16 to 30 dB) show it: room tone has no frames
    // that far under its own middle. (A frame half digital silence has the room tone's
    // peaks in its other half.) Nothing there is room tone by any test then, so nothing
    // is cut: each edge judged against that stretch moves out to the chapter's start or
    // end (or to digital silence, the padding of an exported file). A lead-in or run-out
    // of 0.2 s, a pause of 0.45 s where nothing stands out of the room tone, or room tone
    // found beyond an edge (roomOfTheRest) is room tone to go by, and the edges stand.
    auto withEdgesOnTheChaptersEnds = [&] (SpeechFrames found)
    {
        if (! found.found())
            return found;

        const auto firstLimit = found.first < seam ? headFrom : seam;
        const auto lastLimit = found.last < seam ? seam - 1 : frames - 1;
        const auto before = restBeyond (found.first, firstLimit, true);
        const auto after = restBeyond (found.last, lastLimit, false);

        if (before.size() >= window || after.size() >= window)
            return found;

        const auto pauseFrames = framesIn (0.45, readings.frameSeconds);

        for (int k = found.first, run = 0; k <= std::min (found.last, counted - 1); ++k)
        {
            run = k == seam || chapterRooms.standsOut (readings, k) ? 0 : run + 1;

            if (run >= pauseFrames)
                return found;
        }

        // A mastered chapter's gate takes the room tone of a lead-in or run-out as far under
        // its pauses' as it goes (gatedRoomLift): only what lies that much further under shows it.
        const auto lift = readings.gated ? gatedRoomLift : 1.0f;

        auto underTheRoomTone = [&] (Stretch rest)
        {
            int under = 0;

            for (auto k = rest.from; k < rest.to; ++k)
                if (rms[(size_t) k] * lift < chapterRoom.rms * 0.5f && rms[(size_t) k] * lift > chapterRoom.rms * 0.1f
                    && peak[(size_t) k] * lift < chapterRoom.peak * 0.5f)
                    ++under;

            return under;
        };

        if (underTheRoomTone (before) + underTheRoomTone (after) < 2)
            return found;

        // Only an edge judged against the chapter's own quietest stretch: one judged against
        // room tone beyond it (however short what is left of that past the edge) stands.
        auto judgedByTheChapter = [&] (const RoomLevels& judged) { return judged.from == chapterRoom.from && judged.to == chapterRoom.to; };

        if (before.size() > 0 && judgedByTheChapter (found.before))
            found.first = before.from;

        if (after.size() > 0 && judgedByTheChapter (found.after))
            found.last = after.to - 1;

        return found;
    };

    speech.room = chapterRoom;
    coreEdges = { speech.first, speech.last };
    speech.first = outermostEdge (speech.first, true, speech.before);
    speech.last = outermostEdge (speech.last, false, speech.after);

    // A soft voice's edges are doubtful: beyond each, the chapter is cut only where every
    // 0.2 s of it is room tone (no more than 2 dB over its middle, what its frames reach
    // and the stretch's own quietest), and the edge moves out to the outermost frame that
    // is not: the start of a word lost in hum lifts the room tone so little that no frame
    // of it stands out.
    if (softOnly)
    {
        if (const auto k = outermostNotRoomTone (readings, chapterRoom, headFrom, speech.first - wordGap, false); k >= 0)
            speech.first = k;

        if (const auto k = outermostNotRoomTone (readings, chapterRoom, speech.last + 1 + wordGap, frames, true); k >= 0)
            speech.last = k;
    }

    // A soft onset lifts the room tone over what its frames reach for a frame or two
    // before the first edge, where it does not yet stand out of it: a cut right at the
    // speech keeps those frames, which may hold the first word's first milliseconds.
    // The onset is judged against the quieter of that room tone and the pauses': where the
    // edge was judged against room tone louder than the pauses' (beyond a lead-in, or beyond
    // the other edge where room tone drifts), the frames the pauses show rising are kept as
    // well, so that a cut with no head does not start later for it.
    auto keptBeforeTheFirst = [&] (const SpeechFrames& found)
    {
        const auto& room = found.before.found && (! chapterRoom.found || found.before.rms <= chapterRoom.rms) ? found.before : chapterRoom;
        const auto limit = std::max (found.first < seam ? headFrom : seam,
                                     found.first - framesIn (softOnsetSeconds, readings.frameSeconds));
        auto k = found.first;

        if (! room.found)
            return k;

        while (k > limit && rms[(size_t) (k - 1)] > std::max ({ room.rmsTop, room.rms * 1.122f, digitalSilence }))
            --k;

        return k;
    };

    speech = withEdgesOnTheChaptersEnds (speech);
    speech.keptFirst = keptBeforeTheFirst (speech);
    speech.keptLast = std::max (speech.keptLast, speech.last);
    return speech;
}

} // namespace lk
