// The export's edges measured from outside: narrations over white, pink and brown room
// tone from -40 to -70 dB, with long, short or no lead-in and run-out, raw and mastered,
// soft openings, long decays, a knock, mouth clicks, a chapter without a pause,
// soft voices over hum, HVAC and a whine, rumble below 20 Hz, room tone near silence,
// gaps grown inside a sentence; exported as WAV 24, MP3 320 and MP3 192 with the head
// and tail lamp lit and dark, and decoded by ffmpeg.
// Every word stays in the file, the head and tail are as long as asked, nothing beside
// the words stands out of the room tone further out, padding is room tone or silence,
// and the verdict on the file is what an outside measure of it says. Chapters over rumble
// are measured as they are heard, above 20 Hz.

#include <gtest/gtest.h>

#include "Chapter.h"
#include "Export.h"
#include "Ffmpeg.h"
#include "Mastering.h"
#include "Narration.h"
#include "UnitHelpers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

namespace
{

constexpr double rate = 44100.0;
constexpr int frame = 882;

double dbOf (double x) { return 20.0 * std::log10 (x + 1e-30); }

/** The RMS and peak of each 20 ms frame of n samples. Of samples as heard (heardOf), given
    the samples they were heard from as well, no frame reads louder than it is there: the
    high-pass rings on for a few milliseconds after a word that stops at once. */
void framesOf (const float* x, int n, std::vector<double>& rms, std::vector<double>& peak, const float* unheard = nullptr)
{
    rms.clear();
    peak.clear();

    for (int from = 0; from + frame <= n; from += frame)
    {
        double squares = 0.0, largest = 0.0, unheardSquares = 0.0, unheardLargest = 0.0;

        for (int i = from; i < from + frame; ++i)
        {
            squares += (double) x[i] * x[i];
            largest = std::max (largest, (double) std::abs (x[i]));

            if (unheard != nullptr)
            {
                unheardSquares += (double) unheard[i] * unheard[i];
                unheardLargest = std::max (unheardLargest, (double) std::abs (unheard[i]));
            }
        }

        rms.push_back (std::sqrt ((unheard != nullptr ? std::min (squares, unheardSquares) : squares) / frame));
        peak.push_back (unheard != nullptr ? std::min (largest, unheardLargest) : largest);
    }
}

/** The samples as a listener hears them: through JUCE's second-order Butterworth high-pass
    at 20 Hz, the lowest a listener hears, run from the first sample. */
std::vector<float> heardOf (const float* x, int n)
{
    std::vector<float> y (x, x + std::max (0, n));
    juce::IIRFilter highPass;
    highPass.setCoefficients (juce::IIRCoefficients::makeHighPass (rate, 20.0));
    highPass.processSamples (y.data(), (int) y.size());
    return y;
}

double percentile (std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    return values[(size_t) std::lround (fraction * (double) (values.size() - 1))];
}

/** The RMS of the whole file as an outside measure takes it: every sample, digital
    silence included. */
double fileRmsDb (const float* x, int n)
{
    double squares = 0.0;

    for (int i = 0; i < n; ++i)
        squares += (double) x[i] * x[i];

    return n > 0 ? 10.0 * std::log10 (squares / n + 1e-30) : -200.0;
}

/** The shift s nearest 0 in [-reach, reach] for which a[at + s + i] is b[at + i] within
    tolerance over 256 samples; std::numeric_limits<int>::min() when there is none. */
int shiftOf (const float* a, int aLength, const float* b, int bLength, int at, int reach, float tolerance)
{
    for (int distance = 0; distance <= reach; ++distance)
    {
        for (const auto s : { distance, -distance })
        {
            if (at + s < 0 || at + s + 256 > aLength || at + 256 > bLength)
                continue;

            int i = 0;
            while (i < 256 && std::abs (a[at + s + i] - b[at + i]) <= tolerance)
                ++i;

            if (i == 256)
                return s;
        }
    }

    return std::numeric_limits<int>::min();
}

/** Decodes the files with one run of ffmpeg to 32-bit float samples; false when any fails. */
bool decodeAll (const juce::File& ffmpeg, const std::vector<juce::File>& files, std::vector<std::vector<float>>& decoded)
{
    std::vector<juce::MemoryBlock> blocks;

    if (! lkunit::decodeAllToFloats (ffmpeg, files, blocks))
        return false;

    decoded.assign (files.size(), {});

    for (size_t k = 0; k < files.size(); ++k)
    {
        const auto* x = static_cast<const float*> (blocks[k].getData());
        decoded[k].assign (x, x + blocks[k].getSize() / sizeof (float));
    }

    return true;
}

enum class Shape { plain, softOpening, decay1, decay2, knock, noPause, softFar, grownGap, grownAtCursor, clicks };

struct Row
{
    const char* room;   // "white", "pinknoise", "brownnoise", "hum", "hvac", "air", "whine", "drift", "rumble"
    double roomDb;
    double before, after;
    bool mastered;
    Shape shape;
    std::vector<int> formats; // 0 WAV 24, 2 MP3 320, 4 MP3 192
    double voicePeakDb = -6.0; // the words' peak; of softFar, the first sentence's only
};

/** Rumble's power lies mostly under 20 Hz, where nobody hears it: its chapters are measured
    from outside as they are heard (heardOf), where the words start and end, what stands
    beside them and the padding's level. Every other room tone is measured over the full
    band, which holds little under 20 Hz. The verdict's levels are the file's own, as ACX
    measures them. */
bool measuredAsHeard (const Row& row) { return juce::String (row.room) == "rumble"; }

/** The n samples from x as the row is measured from outside. */
std::vector<float> asMeasured (const Row& row, const float* x, int n)
{
    return measuredAsHeard (row) ? heardOf (x, n) : std::vector<float> (x, x + std::max (0, n));
}

juce::String describe (const Row& row, int seed)
{
    const char* shapes[] = { "", ", soft opening", ", 1 s decay", ", 2 s decay", ", knock 1 s after", ", no pause",
                             ", soft sentence 3 s before the loud one", ", 0.11 s gap grown by 0.5 s",
                             ", 0.5 s added at a cursor in a 0.11 s gap", ", mouth clicks 0.45 s before and 1.2 s after" };
    return juce::String (row.room) + " at " + juce::String (row.roomDb, 1) + " dB, " + juce::String (row.before, 2)
         + " s before and " + juce::String (row.after, 2) + " s after" + (row.mastered ? ", mastered" : ", raw")
         + shapes[(int) row.shape] + (row.voicePeakDb != -6.0 ? ", words peaking at " + juce::String (row.voicePeakDb, 1) + " dBFS" : "")
         + ", seed " + juce::String (seed);
}

bool growsAGap (Shape shape) { return shape == Shape::grownGap || shape == Shape::grownAtCursor; }

/** The sentences spoken by espeak-ng, peaked at -6 dBFS; the gap's two words are "Nobody"
    and the rest of its sentence. */
struct Sentences
{
    std::vector<float> first, second, runOn, gapBefore, gapAfter;
};

std::vector<float> peakedAt (std::vector<float> words, double db)
{
    float peak = 0.0f;

    for (auto x : words)
        peak = std::max (peak, std::abs (x));

    if (peak > 0.0f)
        for (auto& x : words)
            x *= (float) std::pow (10.0, db / 20.0) / peak;

    return words;
}

std::vector<float> peakedAtMinus6 (std::vector<float> words) { return peakedAt (std::move (words), -6.0); }

/** Room tone the program makes no other way, of an RMS of 0 dB: mains hum (50 Hz and its
    harmonics over a little hiss), HVAC (a low roar over hiss), an air system's roar (noise
    under 150 Hz, falling steeply above it, over hiss: its level in the band where speech
    is swells and sinks from one frame to the next), a whine (a 4 kHz tone over hiss), a
    drift (hiss whose level swells and sinks slowly), and rumble whose power lies mostly below 20 Hz (a 1/f amplitude spectrum from 2 Hz up, as
    of wind or a building). */
std::vector<float> madeRoomTone (const juce::String& kind, int length)
{
    std::vector<double> x ((size_t) length);
    juce::Random random (4321);
    auto white = [&] { return random.nextDouble() * 2.0 - 1.0; };
    double low = 0.0;
    const auto pi = juce::MathConstants<double>::pi;
    juce::IIRFilter steep[2];

    for (auto& filter : steep)
        filter.setCoefficients (juce::IIRCoefficients::makeLowPass (rate, 150.0));

    for (int i = 0; i < length; ++i)
    {
        const auto t = i / rate;

        if (kind == "hum")
        {
            double hum = 0.0;

            for (int h = 1; h <= 5; ++h)
                hum += std::sin (2.0 * pi * 50.0 * h * t + h) / h;

            x[(size_t) i] = hum + 0.05 * white();
        }
        else if (kind == "air")
        {
            // The roar 15 dB over the hiss.
            x[(size_t) i] = 12.0 * steep[1].processSingleSampleRaw (steep[0].processSingleSampleRaw ((float) white())) + 0.18 * white();
        }
        else if (kind == "hvac")
        {
            low += (1.0 - std::exp (-2.0 * pi * 250.0 / rate)) * (white() - low);
            x[(size_t) i] = low + 0.1 * white();
        }
        else if (kind == "drift")
        {
            // Hiss under 1 kHz over white, swelling 2 dB over its middle and sinking as far
            // under it every 10 s: louder in a short lead-in than in the pause after.
            low += (1.0 - std::exp (-2.0 * pi * 1000.0 / rate)) * (white() - low);
            x[(size_t) i] = (low + 0.3 * white()) * std::pow (10.0, 0.1 * std::cos (2.0 * pi * t / 10.0));
        }
        else if (kind == "whine")
        {
            x[(size_t) i] = std::sin (2.0 * pi * 4000.0 * t + 0.3 * std::sin (2.0 * pi * 0.5 * t)) + 0.3 * white();
        }
        else // rumble
        {
            low = std::exp (-2.0 * pi * 2.0 / rate) * low + white();
            x[(size_t) i] = low;
        }
    }

    double squares = 0.0;

    for (auto v : x)
        squares += v * v;

    const auto gain = 1.0 / std::sqrt (squares / std::max (1, length));
    std::vector<float> tone ((size_t) length);

    for (size_t i = 0; i < x.size(); ++i)
        tone[i] = (float) (x[i] * gain);

    return tone;
}

/** A mouth click i samples in: 4 ms of a 3 kHz tone dying away, peaking 14 dB under the
    words. */
float clickAt (int i)
{
    if (i < 0 || i >= (int) (0.004 * rate))
        return 0.0f;

    const auto t = i / rate;
    return (float) (0.126 * std::sin (2.0 * juce::MathConstants<double>::pi * 3000.0 * t) * std::exp (-t / 0.0007));
}

/** A chapter made for a row, in the samples it plays once edited and mastered. Its words
    lie at [wordsFrom, wordsTo) of them; a grown gap's room tone at [grownFrom, grownTo). */
struct Made
{
    std::unique_ptr<lkunit::FileChapter> c;
    juce::AudioBuffer<float> played;
    std::vector<float> heard; // played, as the row is measured from outside (asMeasured)
    int length = 0, wordsFrom = -1, wordsTo = -1;
    int pauseAt = -1;   // inside the pause between the sentences, clear of its edges
    int loudAt = 0;     // inside the loud words
    int grownFrom = 0, grownTo = 0;
    // Of a mastered row: the middle RMS and the loudest peak of the pause's room tone before
    // mastering, at the level mastering brought the words to.
    double unmasteredRoom = 0.0, unmasteredRoomPeak = 0.0;
};

/** The middle RMS and the loudest peak of the 20 ms frames of n samples. */
void roomLevelsOf (const float* x, int n, double& middleRms, double& loudestPeak, const float* unheard = nullptr)
{
    std::vector<double> rms, peak;
    framesOf (x, n, rms, peak, unheard);
    middleRms = percentile (rms, 0.5);
    loudestPeak = percentile (peak, 1.0);
}

/** The RMS of the samples [from, to). */
double wordsRmsOf (const float* x, int from, int to)
{
    double squares = 0.0;

    for (int i = from; i < to; ++i)
        squares += (double) x[i] * x[i];

    return std::sqrt (squares / std::max (1, to - from));
}

/** Lays the row's voice over its room tone, writes it, opens it as a chapter, grows its
    gap and masters it as the row asks, and plays it. */
void makeChapter (const Row& row, int seed, const Sentences& spoken, const std::vector<float>& tone,
                  const juce::File& folder, Made& made)
{
    SCOPED_TRACE ("making the chapter");

    // The voice: two sentences 0.6 s apart (3 s apart where the first is soft and far from
    // the second), or one that runs on without a pause, then what follows the words; never
    // the room tone or the knock. Of a grown gap, "Nobody" 0.11 s before the rest of its
    // sentence.
    const auto& opening = growsAGap (row.shape) ? spoken.gapBefore : row.shape == Shape::noPause ? spoken.runOn : spoken.first;
    std::vector<float> voice (row.shape == Shape::softFar ? opening : peakedAt (opening, row.voicePeakDb));
    int gapMiddle = -1;

    if (growsAGap (row.shape))
    {
        gapMiddle = (int) voice.size() + (int) (0.055 * rate);
        voice.resize (voice.size() + (size_t) (0.11 * rate), 0.0f);
        const auto rest = peakedAt (spoken.gapAfter, row.voicePeakDb);
        voice.insert (voice.end(), rest.begin(), rest.end());
    }

    const auto firstLength = (int) voice.size();

    if (row.shape != Shape::noPause)
    {
        voice.resize (voice.size() + (size_t) ((row.shape == Shape::softFar ? 3.0 : 0.6) * rate), 0.0f);
        const auto second = row.shape == Shape::softFar ? spoken.second : peakedAt (spoken.second, row.voicePeakDb);
        voice.insert (voice.end(), second.begin(), second.end());
    }

    if (row.shape == Shape::softFar)
        for (int i = 0; i < firstLength; ++i)
            voice[(size_t) i] *= (float) std::pow (10.0, (row.voicePeakDb + 6.0) / 20.0);

    const auto wordsLength = (int) voice.size();

    if (row.shape == Shape::softOpening)
        for (int i = 0; i < 3 * frame; ++i)
            voice[(size_t) i] *= 0.2f; // the first 60 ms, 14 dB softer

    if (row.shape == Shape::decay1 || row.shape == Shape::decay2)
    {
        // A 1 s decay falling 60 dB from the level the words end at, or a soft 2 s
        // one falling 30 dB a second from -30 dB.
        double squares = 0.0;

        for (int i = wordsLength - 2048; i < wordsLength; ++i)
            squares += (double) voice[(size_t) i] * voice[(size_t) i];

        const auto longDecay = row.shape == Shape::decay2;
        const auto from = longDecay ? std::sqrt (3.0) * 0.0316 : std::sqrt (3.0 * squares / 2048.0);
        const auto dbPerSecond = longDecay ? 30.0 : 60.0;
        juce::Random random (99 + seed);

        for (int i = 0; i < (int) ((longDecay ? 2.0 : 1.0) * rate); ++i)
            voice.push_back ((float) (from * std::pow (10.0, -dbPerSecond / 20.0 * i / rate)
                                      * (random.nextFloat() * 2.0f - 1.0f)));
    }

    const auto roomRms = std::pow (10.0, row.roomDb / 20.0);
    const auto before = (int) (row.before * rate), after = (int) (row.after * rate);
    const auto sourceLength = before + (int) voice.size() + after;
    const auto offset = (size_t) (seed * 20.0 * rate);
    ASSERT_LE (offset + (size_t) sourceLength, tone.size());

    // Where the voice stands 6 dB or more over the room tone, in 10 ms: those samples
    // are the words (and their decay) that the file must hold, a soft voice's softest
    // word among them.
    {
        constexpr int block = 441;

        for (int from = 0; from + block <= (int) voice.size(); from += block)
        {
            double squares = 0.0;

            for (int i = from; i < from + block; ++i)
                squares += (double) voice[(size_t) i] * voice[(size_t) i];

            if (std::sqrt (squares / block) >= 2.0 * roomRms)
            {
                if (made.wordsFrom < 0)
                    made.wordsFrom = before + from;

                made.wordsTo = before + from + block;
            }
        }
    }
    ASSERT_GE (made.wordsFrom, 0);

    const auto knockAt = before + wordsLength + (int) rate, knockLength = (int) (0.03 * rate);
    const auto source = lkunit::writeWav (folder.getChildFile ("narration.wav"), sourceLength, [&] (int i)
    {
        const auto into = i - before;
        auto x = (into >= 0 && into < (int) voice.size() ? voice[(size_t) into] : 0.0f)
               + (float) (roomRms * tone[offset + (size_t) i]);

        if (row.shape == Shape::knock && i >= knockAt && i < knockAt + knockLength)
            x += 0.03f * std::sin ((float) (i - knockAt) * 0.11f) * (1.0f - (float) (i - knockAt) / (float) knockLength);

        if (row.shape == Shape::clicks)
            x += clickAt (i - (made.wordsFrom - (int) (0.45 * rate))) + clickAt (i - (made.wordsTo + (int) (1.2 * rate)));

        return x;
    });
    made.c = std::make_unique<lkunit::FileChapter> (source, rate, 1);
    auto& chapter = made.c->chapter;
    juce::String error;

    // The gap grown by 0.5 s from its middle on: as a pause whose length is set, or from a
    // cursor in it. Everything after its middle moves on by as much.
    int grown = 0;

    if (growsAGap (row.shape))
    {
        grown = (int) (0.5 * rate);
        const auto gapStart = (juce::int64) (before + gapMiddle - (int) (0.055 * rate)), gapLength = (juce::int64) (0.11 * rate);

        const auto laid = row.shape == Shape::grownGap
            ? lk::setGapLength (chapter, folder, gapStart, chapter.extract (gapStart, gapStart + gapLength), gapLength,
                                gapLength + grown, error)
            : lk::setGapLength (chapter, folder, before + gapMiddle, {}, 0, grown, error);
        ASSERT_TRUE (laid) << error;

        made.grownFrom = before + gapMiddle;
        made.grownTo = made.grownFrom + grown;
    }

    const auto at = [&] (int i) { return growsAGap (row.shape) && i > made.grownFrom ? i + grown : i; };
    made.wordsTo = at (made.wordsTo);
    made.length = sourceLength + grown;
    made.pauseAt = row.shape == Shape::noPause ? -1 : at (before + firstLength + (int) (0.15 * rate));
    made.loudAt = at (before + (row.shape == Shape::softFar ? firstLength + (int) (3.0 * rate) + (int) spoken.second.size() / 2
                                                             : firstLength / 2));

    // Where the room tone stood before the gate and de-noiser took it down, at the level
    // mastering brings the words' last 0.1 s to: the room tone letting go after the last
    // word starts there.
    const auto stretch = (int) (0.25 * rate);
    const auto roomAt = made.pauseAt >= 0 ? made.pauseAt : made.length - stretch;
    auto roomAndWords = [&] (double& roomRms, double& roomPeak, double& wordsRms)
    {
        juce::AudioBuffer<float> played (1, made.length);
        chapter.read (played, made.length, 0);
        const auto heard = asMeasured (row, played.getReadPointer (0), made.length);
        roomLevelsOf (heard.data() + roomAt, stretch, roomRms, roomPeak, played.getReadPointer (0, roomAt));
        wordsRms = wordsRmsOf (heard.data(), std::max (made.wordsFrom, made.wordsTo - (int) (0.1 * rate)), made.wordsTo);
    };
    double rawRoom = 0.0, rawRoomPeak = 0.0, rawWords = 0.0;

    if (row.mastered)
        roomAndWords (rawRoom, rawRoomPeak, rawWords);

    if (row.mastered)
    {
        lk::AcxResult mastered;
        ASSERT_TRUE (lk::masterChapter (chapter, folder.getChildFile ("masters"), {}, mastered, error, nullptr)) << error;
        double masteredRoom = 0.0, masteredRoomPeak = 0.0, masteredWords = 0.0;
        roomAndWords (masteredRoom, masteredRoomPeak, masteredWords);
        const auto gain = masteredWords / std::max (1.0e-9, rawWords);
        made.unmasteredRoom = rawRoom * gain;
        made.unmasteredRoomPeak = rawRoomPeak * gain;
    }

    juce::AudioBuffer<float> played (1, made.length);
    chapter.read (played, made.length, 0);
    made.heard = asMeasured (row, played.getReadPointer (0), made.length);
    made.played = std::move (played); // a row whose chapter failed to be made has none
}

/** The chapter's room tone and the reach of its voice, as an outside measure sees them. */
struct Room
{
    std::vector<double> pauseRms, pausePeak;
    double roomLoudest = 0.0;                       // the loudest peak of any stretch measured
    double headRoomLevel = 0.0, tailRoomLevel = 0.0; // the middle RMS at each end
    double pauseLevel = 0.0, pauseLoudest = 0.0;
    double unmasteredRoom = 0.0, unmasteredRoomPeak = 0.0; // Made's
    int voiceFrom = 0, voiceTo = 0;
};

/** The room tone as the chapter plays it where it has settled: the quietest of a stretch
    of the pause between the sentences and of the far side of a long lead-in or run-out;
    the room tone at each end, where padding is laid beside it; and where the voice stands
    out of it. */
Room measureChapter (const Row& row, const Made& made)
{
    Room room;
    const auto length = made.length;
    const auto* played = made.heard.data();
    const auto* unheard = made.played.getReadPointer (0);
    const auto stretch = (int) (0.25 * rate);
    const auto voiceEnd = made.length - (int) (row.after * rate);
    const auto longLeadIn = row.before >= 0.5;
    const auto longRunOut = length - voiceEnd >= 2 * stretch;
    std::vector<std::pair<int, char>> candidates;

    if (made.pauseAt >= 0)
        candidates.push_back ({ made.pauseAt, 'p' });

    if (longLeadIn)
        candidates.push_back ({ 0, 'h' });

    if (longRunOut || candidates.empty())
        candidates.push_back ({ length - stretch, 't' });

    for (const auto& [from, where] : candidates)
    {
        std::vector<double> rms, peak;
        framesOf (played + from, stretch, rms, peak, unheard + from);
        room.roomLoudest = std::max (room.roomLoudest, percentile (peak, 1.0));

        if (room.pauseRms.empty() || percentile (rms, 0.5) < percentile (room.pauseRms, 0.5))
        {
            room.pauseRms = rms;
            room.pausePeak = peak;
        }

        if (where == 'h')
            room.headRoomLevel = percentile (rms, 0.5);

        if (where == 't')
            room.tailRoomLevel = percentile (rms, 0.5);
    }

    // A lead-in too short to hold a settled stretch still holds the room tone beside the
    // words' start: padding is laid beside it, and its peaks are room tone.
    if (! longLeadIn && row.before >= 0.3)
    {
        std::vector<double> rms, peak;
        framesOf (played, stretch, rms, peak, unheard);
        room.roomLoudest = std::max (room.roomLoudest, percentile (peak, 1.0));
        room.headRoomLevel = percentile (rms, 0.5);
    }

    if (room.headRoomLevel <= 0.0)
        room.headRoomLevel = percentile (room.pauseRms, 0.5);

    if (room.tailRoomLevel <= 0.0 || ! longRunOut)
        room.tailRoomLevel = percentile (room.pauseRms, 0.5);

    // Of a mastered chapter, a short run-out and the pause hold the gate and de-noiser
    // letting go after the words: where the lead-in's room tone is quieter, they have taken
    // hold there, and that is the room tone the tail is padded with.
    if (row.mastered && ! longRunOut)
        room.tailRoomLevel = std::min (room.tailRoomLevel, room.headRoomLevel);

    room.pauseLevel = percentile (room.pauseRms, 0.5);
    room.unmasteredRoom = made.unmasteredRoom;
    room.unmasteredRoomPeak = made.unmasteredRoomPeak;
    room.pauseLoudest = percentile (room.pausePeak, 1.0);

    // The voice as the chapter plays it reaches on from the words until it has settled
    // into the room tone: mastering lifts their faint ends over its own quieter room tone.
    // In 10 ms, 6 dB over the room tone's RMS or 3 dB over its loudest peak; of a mastered
    // chapter whose words stop, over the room tone as it was before mastering too, for
    // the gate and de-noiser letting go behind them start from there and are no voice (a
    // decay is).
    const auto lettingGo = row.mastered && row.shape != Shape::decay1 && row.shape != Shape::decay2;
    auto standsOver = [&] (int from)
    {
        const auto count = (size_t) std::min (441, length - from);
        auto levels = lkunit::levelsOf (played + from, count, 1);
        const auto unheardLevels = lkunit::levelsOf (unheard + from, count, 1);
        levels.rmsDb = std::min (levels.rmsDb, unheardLevels.rmsDb);
        levels.peakDb = std::min (levels.peakDb, unheardLevels.peakDb);
        const auto rms = std::max (room.pauseLevel, lettingGo ? room.unmasteredRoom : 0.0);
        const auto peak = std::max (room.pauseLoudest, lettingGo ? room.unmasteredRoomPeak : 0.0);
        return levels.rmsDb >= dbOf (rms) + 6.0 || levels.peakDb >= dbOf (peak) + 3.0;
    };

    // A word's last sounds may be a few tens of milliseconds apart (a stop's burst).
    room.voiceFrom = made.wordsFrom;
    room.voiceTo = made.wordsTo;

    for (auto at = room.voiceTo; at < length && at < room.voiceTo + 4 * 441; at += 441)
        if (standsOver (at))
            room.voiceTo = std::min (length, at + 441);

    // Its first sounds run up to it unbroken (a soft onset, a breath caught on it): a loud
    // moment of the room tone with quieter room tone between it and the word is not the
    // word's, however near it lies.
    for (auto at = room.voiceFrom - 441; at >= 0 && at >= room.voiceFrom - 5 * 441 && standsOver (at); at -= 441)
        room.voiceFrom = at;

    return room;
}

constexpr double head = 0.75, tail = 3.5;

struct Export { int format; bool lit; juce::File file; lk::AcxResult result; };

/** One export of the file as written and decoded by ffmpeg, placed against the chapter. */
struct Written
{
    const Export& e;
    const std::vector<float>& file;     // as the row is measured from outside (measuredAsHeard)
    const std::vector<float>& written;  // as decoded: what ACX and the verdict measure
    int n = 0;
    int shift = 0;          // the chapter's sample i is the file's i + shift
    double outsideHead = 0.0, outsideTail = 0.0;
    int delay = 0;          // the encoder's delay, before the audio where the program reads an MP3 for edits
    double peakSlack = 4.0;
    int smear = 0;          // how far an MP3 spreads a word's coding noise beyond it: a granule
};

/** Every word is in the file; false where some are cut, and the file is then too far from
    the chapter for the other checks to measure it. */
bool checkEveryWordStays (const Made& made, const Written& w)
{
    SCOPED_TRACE ("check: every word stays");
    EXPECT_GE (made.wordsFrom + w.shift, 0) << "words cut at the start: " << -(made.wordsFrom + w.shift) / rate << " s";
    EXPECT_LE (made.wordsTo + w.shift, w.n) << "words cut at the end: " << (made.wordsTo + w.shift - w.n) / rate << " s";
    return made.wordsFrom + w.shift >= 0 && made.wordsTo + w.shift <= w.n;
}

/** The head and tail as asked, by the outside measure and by the program's, which measures
    an MP3 as a player plays it, as ffmpeg decodes it (without the encoder's delay). */
void checkEdgeLengths (const Written& w)
{
    SCOPED_TRACE ("check: head and tail lengths");
    EXPECT_GE (w.outsideHead, head - 0.03);
    EXPECT_LE (w.outsideHead, head + 0.1);
    EXPECT_GE (w.outsideTail, tail - 0.3);
    EXPECT_LE (w.outsideTail, tail + 0.25);

    const auto& r = w.e.result;
    ASSERT_TRUE (r.edgesMeasured);
    EXPECT_NEAR (r.head, head, 0.021) << "the head the export laid, within a frame";
    EXPECT_NEAR (r.tail, tail, 0.2) << "the tail the export laid";
}

/** Nothing beside the words stands out of the room tone further out: the first 0.3 s of
    the head and tail the program measured, against the rest of them (or, where that is
    silence, the chapter's pause). Of a mastered chapter, the room tone beside the words
    may stand as high as it did before the gate and de-noiser took it down, as it does
    while they let go after a word: a word cut by the edge stands 20 dB over even that. */
void checkBesideIsRoomTone (const Row& row, const Room& room, const Written& w)
{
    SCOPED_TRACE ("check: beside the words is room tone");
    const auto& r = w.e.result;
    const auto headEnd = (int) std::lround (r.head * rate);
    const auto tailStart = w.n / frame * frame - (int) std::lround (r.tail * rate);
    const auto beside = (int) (0.3 * rate), fade = (int) (0.15 * rate);

    auto besideIsRoomTone = [&] (int nearFrom, int farFrom, int farCount, const char* where)
    {
        if (nearFrom < 0 || nearFrom + beside > w.n)
        {
            ADD_FAILURE() << where << " lies outside the file: the edges are far from the words";
            return;
        }

        std::vector<double> nearRms, nearPeak, farRms, farPeak, soundingRms, soundingPeak;
        framesOf (w.file.data() + nearFrom, beside, nearRms, nearPeak, w.written.data() + nearFrom);
        framesOf (w.file.data() + farFrom, std::max (0, farCount), farRms, farPeak, w.written.data() + farFrom);

        for (size_t j = 0; j < farRms.size(); ++j)
        {
            if (farPeak[j] > 1.0e-6)
            {
                soundingRms.push_back (farRms[j]);
                soundingPeak.push_back (farPeak[j]);
            }
        }

        if (soundingRms.size() < 5)
        {
            soundingRms = room.pauseRms;
            soundingPeak = room.pausePeak;
        }

        // Padding is matched to the room tone in the band where speech is: of brown room
        // tone, whose rumble it lacks, the chapter's own frames reach higher.
        const auto reach = std::max ({ percentile (soundingRms, 0.95), percentile (room.pauseRms, 0.95),
                                       row.mastered ? room.unmasteredRoom : 0.0 });
        EXPECT_LE (dbOf (percentile (nearRms, 1.0)), dbOf (reach) + 4.0) << where << " in RMS";
        const auto loudest = std::max (percentile (soundingPeak, 1.0), row.mastered ? room.unmasteredRoomPeak : 0.0);
        EXPECT_LE (dbOf (percentile (nearPeak, 1.0)), dbOf (loudest) + w.peakSlack) << where << " in peak";
    };

    if (row.shape != Shape::knock && row.shape != Shape::clicks)
        besideIsRoomTone (tailStart, tailStart + beside, w.n - tailStart - beside - fade, "the tail's start");

    besideIsRoomTone (headEnd - beside, fade, headEnd - beside - fade, "the head's end");
}

/** Padding is room tone at the chapter's own level, no louder than its pauses (room tone
    stitched from grains peaks a little higher than one pause's 0.25 s of it), or silence
    where the chapter has no pause; room tone, not silence, where the chapter's pause is
    room tone. */
void checkPadding (const Row& row, const Room& room, const Written& w)
{
    SCOPED_TRACE ("check: padding");
    const auto fade = (int) (0.15 * rate);
    const auto headPadding = (int) (std::max (0.0, head - row.before) * rate);
    const auto tailPadding = (int) (std::max (0.0, tail - row.after) * rate);
    const auto pauseIsRoomTone = row.shape != Shape::noPause && room.pauseLoudest > 1.0e-5;

    for (const auto& [from, count, besideLevel] : { std::tuple<int, int, double> { fade, headPadding - fade - frame, room.headRoomLevel },
                                                    std::tuple<int, int, double> { w.n - tailPadding + frame, tailPadding - fade - frame, room.tailRoomLevel } })
    {
        if (count < 5 * frame)
        {
            continue;
        }

        std::vector<double> padRms, padPeak;
        framesOf (w.file.data() + from, count, padRms, padPeak, w.written.data() + from);

        if (row.shape == Shape::noPause)
        {
            EXPECT_LT (dbOf (percentile (padPeak, 1.0)), -90.0) << "a chapter without a pause is padded with silence";
            continue;
        }

        if (pauseIsRoomTone)
        {
            EXPECT_GT (dbOf (percentile (padPeak, 0.05)), -90.0) << "padding of room tone, not silence, beside a pause of room tone";
        }

        if (dbOf (percentile (padPeak, 0.95)) > -90.0)
        {
            // Brown room tone has its rumble taken out of the padding, which then peaks
            // higher: it is held to the room's peaks at a lower RMS.
            EXPECT_LE (dbOf (percentile (padRms, 0.5)), dbOf (besideLevel) + 2.0) << "padding at the room tone's level";
            EXPECT_GE (dbOf (percentile (padRms, 0.5)), dbOf (besideLevel) - 6.0) << "padding at the room tone's level";
            EXPECT_LE (dbOf (percentile (padPeak, 0.95)), dbOf (room.roomLoudest) + w.peakSlack) << "padding no louder than the room tone";
            EXPECT_LE (dbOf (percentile (padPeak, 1.0)), dbOf (room.roomLoudest) + 6.0) << "padding without a burst";
        }
    }
}

/** A grown gap holds room tone only: no 10 ms of it stands 10 dB over the room tone, and
    of a raw chapter its middle lies no more than 3 dB under the pause's (a mastered
    chapter's gate takes the gap down as it lets go after the word before it). */
void checkGrownGap (const Row& row, const Made& made, const Room& room, const Written& w)
{
    SCOPED_TRACE ("check: the grown gap is room tone");
    constexpr int block = 441;
    ASSERT_TRUE (made.grownFrom + w.shift >= 0 && made.grownTo + w.shift <= w.n) << "the file holds the grown gap";
    std::vector<double> levels;

    for (auto from = made.grownFrom + w.shift; from + block <= made.grownTo + w.shift; from += block)
        levels.push_back (lkunit::levelsOf (w.file.data() + from, (size_t) block, 1).rmsDb);

    ASSERT_FALSE (levels.empty());
    EXPECT_LE (percentile (levels, 1.0), dbOf (room.pauseLevel) + 10.0) << "the grown gap holds words";

    if (! row.mastered)
    {
        EXPECT_GE (percentile (levels, 0.5), dbOf (room.pauseLevel) - 3.0) << "the grown gap is a hole in the room tone";
    }
}

/** The verdict is true: the head and tail pass where they pass by an outside measure of the
    file, and fail where they fail by it, its RMS is the file's, and a file that meets ACX is
    told so. Either may be said within 1 dB of a limit, and of an MP3 where what decides it
    lies within a granule of the words: the word's own coding noise spreads that far, and
    whether it is the word's or the tail's depends on where the frames fall. */
void checkVerdict (const Row& row, const Room& room, const Written& w)
{
    SCOPED_TRACE ("check: the verdict");
    const auto& r = w.e.result;
    const auto headLevels = lkunit::levelsOf (w.written.data(), (size_t) (room.voiceFrom + w.shift), 1);
    const auto tailLevels = lkunit::levelsOf (w.written.data() + room.voiceTo + w.shift, (size_t) (w.n - room.voiceTo - w.shift), 1);
    const auto headEnd = std::max (0, room.voiceFrom + w.shift - w.smear), tailFrom = std::min (w.n, room.voiceTo + w.shift + w.smear);
    const auto headBeyond = lkunit::levelsOf (w.written.data(), (size_t) headEnd, 1);
    const auto tailBeyond = lkunit::levelsOf (w.written.data() + tailFrom, (size_t) (w.n - tailFrom), 1);
    const auto lengthsPass = w.outsideHead >= 0.5 && w.outsideHead <= 1.0 && w.outsideTail >= 1.0 && w.outsideTail <= 5.0;
    auto levelsUnder = [] (const lkunit::Levels& h, const lkunit::Levels& t, double margin)
    {
        return h.rmsDb <= -60.0 + margin && h.peakDb <= -50.0 + margin && t.rmsDb <= -60.0 + margin && t.peakDb <= -50.0 + margin;
    };
    const auto outsideEdgesPass = lengthsPass && levelsUnder (headLevels, tailLevels, -1.0);
    const auto outsideEdgesFail = ! lengthsPass || ! levelsUnder (headBeyond, tailBeyond, 1.0);

    if (outsideEdgesPass || outsideEdgesFail)
    {
        EXPECT_EQ (lk::headAndTailPass (r), outsideEdgesPass)
            << "head " << r.head << " s (" << r.headFloor << " dB, peak " << r.headPeak << "), tail " << r.tail << " s ("
            << r.tailFloor << " dB, peak " << r.tailPeak << "); outside: head " << w.outsideHead << " s (" << headLevels.rmsDb
            << " dB, peak " << headLevels.peakDb << "), tail " << w.outsideTail << " s (" << tailLevels.rmsDb << " dB, peak "
            << tailLevels.peakDb << ")";
    }

    EXPECT_NEAR (fileRmsDb (w.written.data(), w.n), r.rms, 0.3) << "the verdict's RMS is the file's";
    const auto verdict = lk::acxVerdictOf (r);

    if (outsideEdgesPass && verdict.levelsPass)
    {
        EXPECT_EQ (verdict.text, "Meets ACX specifications");
    }

    if (row.shape == Shape::knock || row.shape == Shape::clicks)
    {
        EXPECT_EQ (verdict.text, "There is something in the head or the tail") << "the sound beside the words is named";
    }
}

/** Exports the chapter lamp lit in each of the row's formats, and dark as a WAV, decodes
    every file with ffmpeg and checks each against the chapter. */
void exportAndCheck (const Row& row, Made& made, const Room& room, const juce::File& ffmpeg, const juce::File& folder)
{
    std::vector<Export> exports;

    for (const auto format : row.formats)
        exports.push_back ({ format, true, folder.getChildFile ("lit" + juce::String (format) + (format == 0 ? ".wav" : ".mp3")), {} });

    exports.push_back ({ 0, false, folder.getChildFile ("dark.wav"), {} });

    std::vector<juce::File> files;
    juce::String error;

    for (auto& e : exports)
    {
        lk::ExportSettings settings;
        settings.format = e.format;
        settings.head = e.lit ? head : 0.0;
        settings.tail = e.lit ? tail : 0.0;
        ASSERT_TRUE (lk::exportChapter (made.c->chapter, e.file, settings, e.result, error, {})) << error;
        files.push_back (e.file);
    }

    std::vector<std::vector<float>> decoded;
    ASSERT_TRUE (decodeAll (ffmpeg, files, decoded));

    for (size_t k = 0; k < exports.size(); ++k)
    {
        const auto& e = exports[k];
        const auto heard = measuredAsHeard (row) ? heardOf (decoded[k].data(), (int) decoded[k].size()) : std::vector<float>();
        Written w { e, measuredAsHeard (row) ? heard : decoded[k], decoded[k] };
        w.n = (int) w.file.size();
        SCOPED_TRACE (juce::String (e.format == 0 ? "WAV 24" : e.format == 2 ? "MP3 320" : "MP3 192")
                      + (e.lit ? ", lamp lit" : ", lamp dark"));

        // The chapter's sample i is the file's sample i + shift: exactly (to 24 bits) in a
        // WAV; an MP3 is cut as the WAV of the same export is, and ffmpeg takes the encoder's
        // delay out of it.
        const auto* played = made.played.getReadPointer (0);
        w.shift = e.format == 0
            ? shiftOf (w.written.data(), w.n, played, made.length, made.loudAt, (int) (3.0 * rate), 1.0e-6f)
            : shiftOf (decoded[0].data(), (int) decoded[0].size(), played, made.length, made.loudAt, (int) (3.0 * rate), 1.0e-6f);
        ASSERT_NE (w.shift, std::numeric_limits<int>::min()) << "the file holds the chapter's samples";

        if (e.format != 0)
        {
            ASSERT_EQ (w.n, (int) decoded[0].size()) << "cut as the WAV is";
        }

        if (! checkEveryWordStays (made, w))
            continue;

        if (growsAGap (row.shape))
            checkGrownGap (row, made, room, w);

        if (! e.lit)
        {
            // The file is the speech and little more: its edges lie at the words.
            SCOPED_TRACE ("check: the dark lamp's edges lie at the words");
            EXPECT_LE ((room.voiceFrom + w.shift) / rate, 0.1);
            EXPECT_LE ((w.n - room.voiceTo - w.shift) / rate, 0.3);
            continue;
        }

        w.outsideHead = (room.voiceFrom + w.shift) / rate;
        w.outsideTail = (w.n - room.voiceTo - w.shift) / rate;
        if (e.format != 0)
        {
            auto reader = lkunit::openReader (e.file);
            ASSERT_NE (reader, nullptr);
            juce::AudioBuffer<float> ours (1, (int) reader->lengthInSamples);
            reader->read (&ours, 0, ours.getNumSamples(), 0, true, false);
            w.delay = shiftOf (ours.getReadPointer (0), ours.getNumSamples(), w.written.data(), w.n, made.loudAt + w.shift, 3000, 1.0e-4f);
            ASSERT_TRUE (w.delay >= 0 && w.delay <= 3000) << "the program reads the MP3 as ffmpeg does, after the encoder's delay";
        }

        // An MP3 spreads a sound's coding noise up to a granule before it, and its peaks
        // stand a little over those of the samples it was made of.
        w.peakSlack = e.format == 0 ? 4.0 : 5.0;
        w.smear = e.format == 0 ? 0 : 576;

        checkEdgeLengths (w);

        if (! e.result.edgesMeasured)
            continue;

        checkBesideIsRoomTone (row, room, w);
        checkPadding (row, room, w);
        checkVerdict (row, room, w);
    }
}

const std::vector<int> wav { 0 }, wav320 { 0, 2 }, wav192 { 0, 4 }, all { 0, 2, 4 };

/** The chapters the export gets right. */
const std::vector<Row>& heldRows()
{
    static const std::vector<Row> rows {
        // Loud room tone, where the words' soft parts lie under the loudness threshold.
        { "white",      -40.0, 0.3,  0.3,  false, Shape::plain,       wav192 },
        { "pinknoise",  -45.0, 0.3,  0.3,  false, Shape::plain,       wav320 },
        { "brownnoise", -45.0, 0.75, 3.5,  true,  Shape::plain,       wav },
        { "pinknoise",  -50.0, 0.75, 0.75, false, Shape::plain,       wav },
        // Chapters that start and end on a word.
        { "pinknoise",  -50.0, 0.0,  0.0,  false, Shape::plain,       wav },
        { "white",      -53.0, 0.0,  0.0,  false, Shape::plain,       wav },
        { "pinknoise",  -55.0, 0.0,  0.0,  false, Shape::plain,       wav },
        { "brownnoise", -60.0, 0.0,  0.0,  false, Shape::plain,       wav320 },
        // Near the floor ACX takes, mastered with the defaults.
        { "brownnoise", -60.0, 0.75, 3.5,  true,  Shape::plain,       all },
        { "pinknoise",  -60.5, 0.75, 3.5,  true,  Shape::plain,       all },
        { "brownnoise", -61.0, 0.75, 3.5,  true,  Shape::plain,       all },
        { "pinknoise",  -63.0, 2.0,  2.0,  true,  Shape::plain,       wav320 },
        { "white",      -70.0, 0.1,  0.1,  true,  Shape::plain,       wav192 },
        { "brownnoise", -70.0, 2.0,  0.1,  false, Shape::plain,       wav },
        // The words' own soft edges and what follows them.
        { "brownnoise", -63.0, 0.75, 3.5,  true,  Shape::softOpening, wav320 },
        { "pinknoise",  -62.0, 0.75, 3.5,  true,  Shape::decay1,      all },
        { "white",      -66.0, 0.75, 0.3,  false, Shape::decay2,      wav320 },
        { "pinknoise",  -62.0, 0.75, 3.5,  true,  Shape::decay2,      wav192 },
        { "pinknoise",  -62.0, 0.75, 3.5,  true,  Shape::knock,       all },
        // Mouth clicks in the lead-in and the run-out of a mastered chapter: its gate opens
        // for each and lets go over a few tenths of a second, which stand out of the room
        // tone it leaves as a soft word would.
        { "white",      -62.0, 0.75, 2.0,  true,  Shape::clicks,      wav320 },
        { "white",      -48.0, 0.75, 2.0,  true,  Shape::clicks,      wav192 },
        { "pinknoise",  -48.0, 2.0,  2.0,  true,  Shape::clicks,      wav },
        // Room tone louder in a short lead-in than in the pause, where mastering's gate and
        // de-noiser have not yet taken hold over it, louder still once mastered.
        { "drift",      -56.0, 0.3,  2.0,  true,  Shape::plain,       all },
        { "drift",      -70.0, 0.3,  2.0,  true,  Shape::plain,       wav },
        // Room tone that drifts 2 to 4 dB louder over a short lead-in than over the pause, raw
        // and mastered, with no run-out beyond the last word to judge the room tone by.
        { "drift",      -56.0, 0.3,  0.0,  false, Shape::plain,       wav320 },
        { "drift",      -70.0, 0.3,  0.0,  false, Shape::plain,       wav },
        { "drift",      -62.0, 0.3,  0.0,  true,  Shape::plain,       wav },
        // Room tone at the ends only, and too little of it for a pause.
        { "white",      -64.0, 0.2,  0.5,  false, Shape::noPause,     wav320 },
        { "pinknoise",  -62.0, 0.2,  0.5,  true,  Shape::noPause,     wav },
        // A soft voice, peaking 26 dB over mains hum; a soft sentence, its first word alone
        // before a pause, 3 s before the loud one.
        { "hum",        -46.0, 0.75, 3.5,  false, Shape::plain,       wav,    -20.0 },
        { "pinknoise",  -48.0, 0.1,  2.0,  false, Shape::softFar,     wav,    -26.0 },
        // Soft voices peaking 22 to 26 dB over white or pink room tone, raw and mastered,
        // whose pauses are room tone to pad with.
        { "pinknoise",  -48.0, 0.1,  2.0,  false, Shape::plain,       wav,    -26.0 },
        { "white",      -46.0, 0.3,  0.3,  false, Shape::plain,       wav320, -22.0 },
        { "pinknoise",  -50.0, 0.1,  2.0,  true,  Shape::plain,       wav320, -24.0 },
        // A soft voice peaking 22 dB over the low roar of HVAC, whose first word ("Hush.")
        // stands alone before a pause and no louder than the rest of its words.
        { "hvac",       -47.0, 0.75, 3.5,  false, Shape::plain,       wav,    -25.0 },
        // Soft voices peaking 20 to 21 dB over mains hum and a whine, padded with tone
        // stitched from the pauses (its grains in phase, its level as steady as the room's);
        // the whine's "Hush." stands only 8 dB over it.
        { "hum",        -50.0, 0.1,  2.0,  false, Shape::plain,       wav,    -28.0 },
        { "whine",      -49.0, 0.1,  2.0,  false, Shape::plain,       wav,    -29.0 },
        // Rumbling room tone, its power mostly below 20 Hz, raw and mastered, measured as
        // it is heard.
        { "rumble",     -50.0, 0.75, 3.5,  false, Shape::plain,       wav },
        { "rumble",     -62.0, 0.3,  0.3,  false, Shape::plain,       wav320 },
        { "rumble",     -60.0, 0.1,  0.1,  true,  Shape::plain,       wav },
        { "rumble",     -62.0, 0.3,  0.3,  true,  Shape::plain,       all },
        { "rumble",     -55.0, 0.75, 3.5,  true,  Shape::plain,       wav320 },
        // Rumble near silence, its swells in the band a listener hears 6 dB over its
        // quietest quarter second: padding matched to its level over the full band would
        // lie 3 dB over that quarter second, held there by the band's cap.
        { "rumble",     -70.0, 0.1,  2.0,  false, Shape::plain,       wav },
        // A fan's roar, mastered, its lead-in and run-out short: the gate leaves the ends far
        // quieter than the pauses, over 1 kHz too, where the room tone is judged for breaths.
        { "hvac",       -40.0, 0.3,  0.1,  true,  Shape::plain,       wav },
        // An air system's roar, its words from the first sample: the head's padding, faded
        // in from silence, is the file's quietest stretch but no room tone to judge by.
        { "air",        -40.0, 0.0,  4.0,  true,  Shape::plain,       wav320 },
        // Room tone near silence, where padding decides the verdict's levels: room tone
        // beside a pause, silence without one.
        { "pinknoise",  -75.0, 0.1,  0.3,  false, Shape::plain,       wav320 },
        { "white",      -75.0, 0.1,  0.3,  false, Shape::plain,       wav },
        { "pinknoise",  -75.0, 0.75, 3.5,  true,  Shape::plain,       wav320 },
        { "pinknoise",  -75.0, 0.1,  0.3,  true,  Shape::plain,       wav320 },
        { "pinknoise",  -75.0, 0.2,  0.5,  false, Shape::noPause,     wav },
        // The same mastered: its 0.2 s lead-in after the padding's silence stands 3 to 6 dB
        // over the run-out's room tone, where the gate has taken hold.
        { "white",      -75.0, 0.2,  0.5,  true,  Shape::noPause,     wav },
        // A 0.11 s gap inside a sentence grown by 0.5 s, or 0.5 s added at a cursor in it,
        // then exported, raw and mastered.
        { "pinknoise",  -66.0, 0.75, 3.5,  false, Shape::grownGap,      wav },
        { "white",      -40.0, 0.3,  0.3,  false, Shape::grownGap,      wav },
        { "pinknoise",  -44.0, 0.3,  0.3,  false, Shape::grownAtCursor, wav },
        { "pinknoise",  -62.0, 0.3,  0.3,  true,  Shape::grownAtCursor, wav },
        // The same over loud room tone with a long lead-in and run-out: a pause grown with
        // tone held 10 dB under the room would be the chapter's quietest stretch, and all the
        // rest would stand out of it as speech.
        { "pinknoise",  -46.0, 0.75, 3.5,  false, Shape::grownGap,      wav320 },
        { "white",      -40.0, 0.75, 3.5,  false, Shape::grownAtCursor, wav },
    };
    return rows;
}

/** Makes, measures, exports and checks each row's chapter over two stretches of its room
    tone. */
void runRows (const std::vector<Row>& rows)
{
    const auto ffmpeg = lkunit::findProgram ("ffmpeg");
    ASSERT_TRUE (ffmpeg.existsAsFile()) << "ffmpeg (scripts/deps) decodes the exports";

    lkunit::TempFolder temp;
    Sentences spoken;
    spoken.first = peakedAtMinus6 (lkunit::spokenWords ("Hush. The lamps go out along the street.", temp.folder));
    spoken.second = peakedAtMinus6 (lkunit::spokenWords ("Fifty feet of frost lay over the field, white and still.", temp.folder));
    spoken.runOn = peakedAtMinus6 (lkunit::spokenWords ("She sells sea shells by the sea shore and the tide comes in", temp.folder));
    spoken.gapBefore = peakedAtMinus6 (lkunit::spokenWords ("Nobody", temp.folder));
    spoken.gapAfter = peakedAtMinus6 (lkunit::spokenWords ("answered the letter.", temp.folder));
    ASSERT_FALSE (spoken.first.empty() || spoken.second.empty() || spoken.runOn.empty() || spoken.gapBefore.empty()
                  || spoken.gapAfter.empty())
        << "espeak-ng and sox (scripts/deps) make the narration";

    // Each room tone once, long enough for every seed to take a stretch of its own.
    std::map<juce::String, std::vector<float>> noise;

    for (const auto* kind : { "white", "pinknoise", "brownnoise" })
    {
        noise[kind] = lkunit::roomTone (kind, (int) (60.0 * rate), 0.0, temp.folder);
        ASSERT_FALSE (noise[kind].empty()) << "sox (scripts/deps) makes the room tone";
    }

    for (const auto* kind : { "hum", "hvac", "whine", "rumble", "air", "drift" })
        noise[kind] = madeRoomTone (kind, (int) (60.0 * rate));

    for (const auto& row : rows)
    {
        for (int seed = 0; seed < 2; ++seed)
        {
            SCOPED_TRACE (describe (row, seed));
            Made made;
            makeChapter (row, seed, spoken, noise[row.room], temp.folder, made);

            if (made.played.getNumSamples() == made.length && made.length > 0)
                exportAndCheck (row, made, measureChapter (row, made), ffmpeg, temp.folder);
        }
    }
}

} // namespace

TEST (ExportEdges, EveryWordStaysAndTheEdgesAreRoomToneAsAnOutsideMeasureSeesThem)
{
    runRows (heldRows());
}
