// Where a chapter's speech begins and ends, from the RMS and peak of each 20 ms frame:
// one rule for the head-and-tail measurement of a written file and for the export's
// cut of a chapter, so that the export lays its head and tail where the measurement
// of the file it writes will find them. The frames themselves are read by one meter
// (FrameMeter.h), for the measurement, the export's cut, room tone and the padding level.
//
// Speech is found where it stands well above the room tone; the soft start of a word
// (a fricative, a breath), the decay after its last syllable and the settling of a
// gate or de-noiser behind it lie under that and are still the voice, so the first and
// last speech frames then move outward over every frame joined to them that stands out
// of the room tone, until the level has settled into it. The room tone they are judged
// against is measured where there is neither speech nor settling: the quietest stretches
// of the chapter (its pauses), or the far side of a long lead-in or run-out. Never the
// stretch the edge is moving over, which may be the words themselves. Beyond the edges a
// stretch is cut only where it is room tone: a soft sentence far from the loud words is
// speech too. Frames are judged in the band where speech is (SpeechBandFilter), so that
// hum, rumble and infrasound never move an edge.
//
// Threads: plain functions and a meter over the caller's own readings; any thread.

#pragma once

#include "FrameMeter.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace lk
{

/** The length of a frame of the speech search at a rate: 20 ms, at least 64 samples. */
inline int speechFrameLength (double rate) noexcept
{
    return (int) std::max (64L, std::lround (0.02 * (rate > 0.0 ? rate : 44100.0)));
}

/** Below one step of 24-bit, so that a decoded MP3's silence counts as a WAV's zeros do. */
constexpr float digitalSilence = 1.0f / 8388608.0f;

/** The longest run of room tone inside a word's edge that the edge moves across: the
    closure of a stop before its burst (the "t" of "at last"), in seconds. A sound
    further from the words than this is a sound of its own, but for a soft last sound
    of the word's (findSpeechFrames). */
constexpr double wordGapSeconds = 0.06;

/** The longest a breath lasts, in seconds: a sound no longer than this, faint beside the
    words and apart from them, is not where the speech begins or ends. */
constexpr double breathSeconds = 0.55;

/** How far from the speech a breath may lie and still be passed over, in seconds: no
    more than the shortest head or tail ACX takes, so that it stays in the padding. */
constexpr double breathReachSeconds = 0.5;

/** How long a first word's soft onset may rise out of the room tone before its first
    frame stands out of it, in seconds: the frames just before the edge that lie over what
    the room tone's frames reach (their 95th percentile) and 1 dB over its middle, as room
    tone itself seldom does, are the onset's, and a cut with no head keeps them. Over
    rumble or a roar a hiss may lift the band where speech is that far and the full band
    hardly at all, so that no frame of it stands out (RoomLevels::standsOut). */
constexpr double softOnsetSeconds = 0.04;

/** How far from a word a gate or de-noiser may still be settling, and a soft onset
    still rising: the room tone beyond a lead-in or run-out is measured further out. */
constexpr double settlingSeconds = 0.3;

/** How long after a mastered chapter's last word its gate and de-noiser may hold the room
    tone at about its level before them, before they let go: the last edge moves back over
    no more than this, in seconds. */
constexpr double gateHoldSeconds = 1.0;

/** The stretch over which the room tone's level is judged: long enough that a word's
    edge cannot fill it, short enough to fit inside a pause. In seconds. */
constexpr double roomWindowSeconds = 0.2;

/** The stretch right beyond the settling whose room tone an edge is judged against where
    it stands a few dB over the far side's quietest (room tone that drifts), in seconds. */
constexpr double nearRoomSeconds = 0.5;

/** How far the room tone of a mastered chapter stands over the room tone its gate and
    de-noiser leave as they start to let go after its last word, at the least: 10 dB, the
    gate's own amount by default, as a gain. After the last word the search takes it as
    no more than the chapter's pauses show where they begin with the room tone landing
    less than 6 dB over it: a gate that hardly takes the room tone down. */
constexpr float gatedRoomLift = 3.1623f;

/** The first frame k of frames [from, to) that is loud and has at least 6 loud frames
    among k .. k + 9, or among k - 9 .. k when counted backwards from the end; -1 for none:
    where speech starts (or, backwards, ends), a breath or a click before it passed over.
    loud (k) says whether frame k is loud. Any thread. */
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

/** A run of loud frames: its far end and the RMS of its loudest frame. */
struct LoudRun
{
    int end = -1;
    float loudest = 0.0f;
};

/** The run of loud frames from loud frame k within [from, to), on (or, backwards, back)
    across no more than gap frames at a time that are not loud: how long a sound at an edge
    lasts and how loud it gets, to tell a breath before the words by (short, faint beside
    them, apart from them). loud (k) says whether frame k is loud; rms holds each frame's
    RMS. Any thread. */
template <typename Loud>
LoudRun loudRunFrom (const Loud& loud, const std::vector<float>& rms, int k, int from, int to, bool backwards, int gap)
{
    jassert (k >= from && k < to && loud (k)); // a run starts on a loud frame
    const auto step = backwards ? -1 : 1;
    LoudRun run { k, rms[(size_t) k] };

    for (int j = k + step, quiet = 0; j >= from && j < to && quiet <= gap; j += step)
    {
        if (loud (j))
        {
            run.end = j;
            run.loudest = std::max (run.loudest, rms[(size_t) j]);
            quiet = 0;
        }
        else
        {
            ++quiet;
        }
    }

    return run;
}

/** How many frames of frameSeconds a span of seconds holds, whole frames only. */
inline int framesIn (double seconds, double frameSeconds) noexcept
{
    return frameSeconds > 0.0 ? (int) std::floor (seconds / frameSeconds + 1.0e-9) : 0;
}

/** A second-order Butterworth high-pass's coefficients, as the bilinear transform gives
    them (JUCE's IIRCoefficients::makeHighPass), in double: a cutoff at a few tens of
    hertz puts the poles too near the unit circle for float. */
struct HighPassSection
{
    HighPassSection (double cutoffHz, double rate);

    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

/**
    The band where speech is, for judging frames by: a high-pass at 70 Hz (two second-order
    Butterworth sections) over one or two channels. Hum, rumble, wind and handling lie
    mostly under it; a voice's fundamental and everything above it pass. Frames of room
    tone whose power lies under 20 Hz then neither stand out nor move an edge.

    Beside it, the band a listener hears may be filtered in the same pass: a second-order
    Butterworth high-pass at 20 Hz, the lowest a listener hears. A room's rumble under
    that, which stitched room tone cannot hold, is then left out where padding is matched
    to the room's level.

    The state runs on from block to block; a stretch measured on its own is started
    warmUpSeconds before its first sample, after which the stretch reads as the same
    samples of one pass from the start do (to far under any level a frame is judged by),
    in both bands.

    The band a listener hears settles more slowly, to about a part in ten thousand. So the
    export's speech search, whose readings of the room tone as heard its padding is matched
    to, measures in parts of framesPerPart frames from the start, the filter started afresh
    on the warm-up before each part whether a thread begins there or reads on into it: what
    it reads is the same bit for bit however many threads share it, and an export writes
    the same file on every machine.
*/
class SpeechBandFilter
{
public:
    static constexpr double cutoffHz = 70.0;
    static constexpr double heardCutoffHz = 20.0;
    static constexpr double warmUpSeconds = 0.1;
    static constexpr int framesPerPart = 500; // of speechFrameLength(): 10 s

    explicit SpeechBandFilter (double rate);

    /** Filters n samples of each of numChannels (1 or 2) channels in place. */
    void process (float* const* channels, int numChannels, int n) noexcept;

    /** The same, and writes the samples as a listener hears them (through the 20 Hz
        high-pass) into heard, n of each channel: both in one pass over the samples, for
        the cost of little more than the band's alone. The band's samples are those the
        pass above gives. */
    void process (float* const* channels, float* const* heard, int numChannels, int n) noexcept;

    /** Back to rest, as before the first sample. */
    void reset() noexcept;

    /** The samples a stretch measured on its own is started before its first. */
    static int warmUpSamples (double rate) noexcept;

private:
    template <bool withHeard>
    void run (float* const* channels, float* const* heard, int numChannels, int n) noexcept;

    HighPassSection section, heardSection;
    double state[2][8] {}; // per channel: the last two inputs, each section's last two outputs, the heard band's
};

/** A frame's reading in the band where speech is, from its readings through the filter
    and over the full band: the filter rings on for a few milliseconds after a sound that
    stops at once, and a frame is never louder in the band than it is. */
inline void bandReadingOf (float fullRms, float fullPeak, float& bandRms, float& bandPeak) noexcept
{
    bandRms = std::min (bandRms, fullRms);
    bandPeak = std::min (bandPeak, fullPeak);
}

//==============================================================================
/** The frames a speech search looks at: the RMS and the peak of each. */
struct SpeechFrameReadings
{
    const std::vector<float>& rms;
    const std::vector<float>& peak;
    int frames = 0;       // frames [0, frames) are searched
    int counted = 0;      // the levels that set the threshold come from [0, counted): a last frame cut short is left out
    int seam = 0;         // [0, seam) and [seam, frames) are not neighbours (a long file held as its first and its last frames)
    double frameSeconds = 0.02;

    // The same frames over the full band, as they are heard, where rms and peak are those
    // of the band where speech is; none when they are the only readings.
    const std::vector<float>* heardRms = nullptr;
    const std::vector<float>* heardPeak = nullptr;

    // The frames are of a mastered chapter, whose gate and de-noiser take the room tone
    // down: after its last word the room tone drops at once to where it stood before
    // them, then falls for a few tenths of a second to the quieter room tone they leave.
    bool gated = false;

    // Frames at the start and at the end that fade in from silence and out to it (an
    // exported file's padding): quieter than the room tone they hold, they are no room
    // tone to judge the words by.
    int fadedIn = 0, fadedOut = 0;

    // The first frame wholly of the chapter's own samples: 0 of a chapter's readings, the
    // frame after the head's padding in an exported file; -1 where the frames begin inside
    // the chapter (a file cut after its start).
    int chapterStart = 0;

    /** The full-band readings as readings of their own; only when they are given. */
    SpeechFrameReadings heard() const
    {
        jassert (heardRms != nullptr && heardPeak != nullptr); // only where both are given
        return { *heardRms, *heardPeak, frames, counted, seam, frameSeconds, nullptr, nullptr, gated, fadedIn, fadedOut, chapterStart };
    }
};

/** The level of the room tone in a stretch of frames. */
struct RoomLevels
{
    float rms = 0.0f, peak = 0.0f;        // the middle of the room tone's frames
    float rmsTop = 0.0f, peakTop = 0.0f;  // how high they go: their 95th percentile
    bool found = false;                   // false when the stretch holds less than 0.2 s that is not digital silence
    int from = 0, to = 0;                 // the frames it was measured over

    /** Whether a frame stands out of this room tone: 3 dB over its middle and 3 dB over
        what its frames reach (their 95th percentile) in RMS, or 3 dB over its middle and
        2 dB over what they reach in peak. A frame of
        white, pink or brown room tone, raw or mastered, WAV or MP3, stays under both; a
        word's decay, or a gate or de-noiser settling behind it, 4 to 8 dB over the room
        tone in RMS or peak, does not. */
    bool standsOut (float frameRms, float framePeak) const noexcept
    {
        const auto lowRms = std::max ({ rms * 1.4125f, rmsTop * 1.4125f, digitalSilence });
        const auto lowPeak = std::max ({ peak * 1.4125f, peakTop * 1.2589f, digitalSilence });
        return frameRms > lowRms || framePeak > lowPeak;
    }

    /** Whether its frames reach less than 6 dB over its middle: room tone, not the
        quietest stretch of a voice that never stops or the onset of a word. */
    bool isSteady() const noexcept { return rmsTop < rms * 2.0f; }
};

/** The room tone among frames [from, to) of the readings (never across the seam): the
    frames of every 0.2 s stretch whose middle RMS is within 3 dB of the quietest such
    stretch's, but for the sounds in them (6 dB over it) and the 60 ms beside each,
    digital silence left out. Where the stretch also holds digital silence (a
    gate) its sound may be all speech, so the room tone is taken as no louder than the
    loudest ACX accepts (-60 dB RMS, -50 dB peak). */
RoomLevels roomLevelsOf (const SpeechFrameReadings& readings, int from, int to);

/** The first and last frames of the speech, both -1 when there is none, the room tone
    each edge was judged against, and the chapter's own (its quietest stretches), also
    where there is no speech: in the readings. keptFirst is the first frame a cut right at
    the speech keeps: the first, or the frames just before it that a soft onset lifts over
    the room tone the first edge was judged against, or the pauses' where they are quieter
    (softOnsetSeconds; a head is laid
    before the first frame all the same). keptLast is the last frame a cut right at
    the speech keeps: the last, or where a mastered chapter's gate lets go after its last
    word, the frames of its fall the last edge moved back over, and up to 0.12 s of the
    fall after the word that still stands out of the room tone, which may hold the word's
    last milliseconds (a tail is laid from the last frame
    all the same); or, where the room tone the gate holds after the word wobbles, as far
    as that room tone reaches. tailLevelsFrom is where a tail's levels begin: after the
    frames of the gate's fall the last edge moved back over where they lie under where the
    chapter's pauses landed, but not after room tone the gate holds, nor after a fall taken
    for the gate's by its shape alone, which are the tail's (-1: after the last frame). */
struct SpeechFrames
{
    int first = -1, last = -1, keptFirst = -1, keptLast = -1, tailLevelsFrom = -1;
    RoomLevels before, after, room;

    bool found() const noexcept { return first >= 0 && last >= first; }
};

/** The levels the speech search judges frames by: the room tone's RMS, the RMS a frame
    must stand over to be loud, and the loud frames' level (the 95th percentile of the RMS
    of the frames that are not digital silence), which faint sounds are held to. All 0
    when no frame is counted. */
struct SpeechLevels
{
    float floor = 0.0f, threshold = 0.0f, speech = 0.0f;
};

/** The room tone, the loudness threshold and the loud frames' level of findSpeechFrames,
    for the frames it would search. */
SpeechLevels speechLevelsOf (const SpeechFrameReadings& readings);

/** Where the speech lies in the frames. A frame is loud when its RMS is 10 dB above the
    chapter's room tone (roomLevelsOf over the counted frames), 6 dB over what its frames
    reach, and less than 40 dB under
    the loud frames (their 95th percentile); speech starts at the first loud frame with 6
    loud ones among the 10 from it and ends at the last with 6 among the 10 up to it, so a
    click or a knock is never speech. A faint run of loud frames (20 dB or more under the
    loud frames, apart from the speech) standing less than 6 dB over the second either side
    of it in power is room tone louder there than in the chapter's pauses (as where a
    leveller has lifted a long lead-in or run-out), and of gated readings one that stands
    out of the room tone lifted by gatedRoomLift for no more than 60 ms is a click the gate
    opened for: the search goes on beyond either. So it does beyond a run of gated readings,
    however loud, that lies wholly within a click the gate opened for: no more than 60 ms
    standing out of the lifted room tone, sprung 20 dB or more out of frames within 6 dB
    of the room tone's middle and as far over what the room tone's frames reach, with the
    0.3 s after it (the gate letting go) standing out of the lifted room tone nowhere, or
    a click as sharp as no word's frame is (its frame's peak 15 dB over its RMS and over
    the room tone's peaks just before it) behind which the room tone falls back within
    0.3 s to what it reached before, or is still falling where the chapter ends; such
    a click's frames are no soft sentence or short word either. Each edge then moves
    outward over every frame that stands out of the room tone (RoomLevels::standsOut),
    but a frame of a click the gate opened for, across runs of up to 60 ms that do not
    (so a breath before such a click, beyond the first word, stays in the head). The
    room tone is that of the far side of the lead-in or run-out, more than 0.3 s from the speech, where 0.2 s of it lies there (its
    half second nearest the speech, where that is steady room tone 3 to 6 dB over the
    rest's quietest with the half second beyond it no more than 3 dB under it: room tone
    that drifts, not a whisper that steps out of it); else the chapter's, but of readings
    whose lead-in is too short for that, the lead-in's own where it is steady and stands
    1.5 dB over the chapter's and all it leaves out is room tone (room tone that drifts,
    or a gate not yet taken hold), or, of gated readings, 6 dB over it; of gated readings
    whose first edge would move over all of such a lead-in, the chapter's lifted by
    gatedRoomLift where three frames or more of it, within 12 dB of each other and not
    rising 3 dB in power from its first half to its second, stand out of the chapter's but
    not of that (room tone the gate has not yet taken down); and of any readings, the quietest 0.1 s between the edge and the chapter's start
    or end (or digital silence) where every frame of it lies 6 dB under the chapter's
    middle (under what its frames reach, where they reach 6 dB over that): a chapter
    trimmed close to its words, whose quietest stretch is its softest syllables, with a
    lead-in or run-out too short to measure otherwise. Where none of these is found, an
    edge is judged against the room tone beyond the other edge, where that is steady and
    louder than the chapter's and all it leaves out of the speech, 0.1 s or more, lies
    within 3 dB of its middle in RMS and in peak: room tone that drifts, louder at both
    ends than in the pauses, beyond a run-out too short to measure. Where the readings hold the full
    band as well, a frame stands out only where it stands out of the room tone in both: rumble under the band does not, and neither
    does a word's faint end that only the band's quieter room tone would show. Beyond the
    edge so found, 0.2 s whose power stands 6 dB over the louder of the chapter's room tone and
    the stretch's own quietest, with 6 of its 10 frames standing out of that room tone, is
    a soft sentence where what stands out stands 6 dB over the quietest quarter of the
    second either side as well, and of the second beyond it, away from the words (room
    tone rising over a long run-out does not), and, where the readings hold the full band,
    what it adds over the room tone lies mostly in the band where speech is (half its power
    or more; what a mastered chapter's chain leaves over rumble before it takes hold does
    not), and the edge moves out over it in turn; so is a word on its own, 0.1 s up to a breath's length
    standing out without a break, three of its frames loud (or, of a voice that hardly
    reaches the loudness threshold, within 6 dB of the loud frames and 6 dB over the room
    tone) and the loudest less than 20 dB under the loud frames, or less than 12 dB under
    the loudest of the breathReachSeconds of words beside the edge (a first word a level
    rider left low before it rose). Of readings that are not
    gated, the last edge then moves out over a soft last sound of the word's: 80 ms or
    more standing out without a break, 4 dB in power over the louder of the room tone
    beyond and the one the edge was judged against, beginning no more than 0.12 s after
    the edge. Of gated readings (a mastered chapter), the last edge then moves back,
    by up to gateHoldSeconds, to the last frame that stands out of its room tone lifted by
    gatedRoomLift (by less where the chapter's pauses land less than 6 dB over it as they
    begin: the gate takes the room tone down no further; a lone frame standing out of it 20 dB
    or more under the loud frames, more than 60 ms after the frames before it that do, within
    0.3 s of them and with only frames as faint between, is not that frame), where the frames it leaves out follow
    a drop of 6 dB or more within
    0.3 s of that frame and never rise 3 dB over where the drop landed (where they last
    0.3 s or more, the loudest of the first 0.1 s after the drop: held room tone dips). A
    click over that fall is left out with it and is neither the word nor where the drop
    landed: a click the gate opened for, or a mouth click, a frame peaking 15 dB over its RMS
    and over the frames of a stop's closure before it, which lie 20 dB or more under the loud
    frames, with the quieter frame either side of it. Of gated readings too, the frames from the first that stand out of the
    room tone while its gate and de-noiser take hold (ending within settlingSeconds, 20 dB
    or more under the loud frames, never rising 3 dB over the quietest before them) are no
    speech. And of gated readings that hold a pause (0.45 s or more inside the loud core, 20
    dB or more under the loud frames), the last edge then moves back over the frames that
    do not stand out of the room tone of the quietest pause (or of the last one, louder where
    a leveller's gain drifts, over frames that hold steady: within 6 dB of each other, and
    not falling 2 dB from their first half to their second as a decay does), where it is
    louder than the room tone the edge was judged against, to the last frame that does
    with two more of the four before it: a gate left open after the last word, as through
    the pauses, is no word. Last, of a chapter that holds no room tone at all (less than
    0.2 s beyond each edge, no 0.45 s between them where nothing stands out of the room
    tone, and two or
    more frames beyond the edges 6 to 20 dB under its room tone in RMS and in peak, 16 to
    30 dB of gated readings: its quietest stretch is its softest syllables), each edge
    judged against the chapter's room tone moves out to the chapter's start or end, or to
    digital silence, and nothing is cut. Where no frame is loud and no frame is digital silence, the voice is a soft one:
    its edges are the outermost sounds, 0.1 s or more standing out of the room tone in the
    band without a break and 6 dB over it in power, or soft sentences further out, moved
    out as any edge; then beyond each, the chapter is cut only where every 0.2 s of it lies
    no more than 2 dB in power over the room tone's middle, what its frames reach and the
    stretch's own quietest 0.2 s; the edge moves out to the outermost frame over that, less
    than 0.2 s beyond it being judged as one stretch. A chapter whose room tone is not
    steady (its frames reaching 6 dB or more over its middle: the quietest stretch of a
    voice that never stops), or that holds no 0.5 s of room tone so judged, has no room
    tone to tell a soft voice by: none is found. The readings are those of the band where
    speech is. */
SpeechFrames findSpeechFrames (const SpeechFrameReadings& readings);

} // namespace lk
