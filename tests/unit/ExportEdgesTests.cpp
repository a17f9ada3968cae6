// The export's edges measured from outside: narrations over white, pink and brown room
// tone from -40 to -70 dB, with long, short or no lead-in and run-out, raw and mastered,
// soft openings, long decays, a knock, a chapter without a pause; exported as WAV 24,
// MP3 320 and MP3 192 with the head and tail lamp lit and dark, and decoded by ffmpeg.
// Every word stays in the file, the head and tail are as long as asked, nothing beside
// the words stands out of the room tone further out, padding is room tone or silence,
// and the verdict on the file is what an outside measure of it says.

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
#include <tuple>
#include <vector>

namespace
{

constexpr double rate = 44100.0;
constexpr int frame = 882;

double dbOf (double x) { return 20.0 * std::log10 (x + 1e-30); }

/** The RMS and peak of each 20 ms frame of n samples. */
void framesOf (const float* x, int n, std::vector<double>& rms, std::vector<double>& peak)
{
    rms.clear();
    peak.clear();

    for (int from = 0; from + frame <= n; from += frame)
    {
        double squares = 0.0, largest = 0.0;

        for (int i = from; i < from + frame; ++i)
        {
            squares += (double) x[i] * x[i];
            largest = std::max (largest, (double) std::abs (x[i]));
        }

        rms.push_back (std::sqrt (squares / frame));
        peak.push_back (largest);
    }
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

enum class Shape { plain, softOpening, decay1, decay2, knock, noPause };

struct Row
{
    const char* room;   // "white", "pinknoise", "brownnoise"
    double roomDb;
    double before, after;
    bool mastered;
    Shape shape;
    std::vector<int> formats; // 0 WAV 24, 2 MP3 320, 4 MP3 192
};

juce::String describe (const Row& row, int seed)
{
    const char* shapes[] = { "", ", soft opening", ", 1 s decay", ", 2 s decay", ", knock 1 s after", ", no pause" };
    return juce::String (row.room) + " at " + juce::String (row.roomDb, 1) + " dB, " + juce::String (row.before, 2)
         + " s before and " + juce::String (row.after, 2) + " s after" + (row.mastered ? ", mastered" : ", raw")
         + shapes[(int) row.shape] + ", seed " + juce::String (seed);
}

/** Two sentences spoken by espeak-ng, peaked at -6 dBFS. */
struct Sentences
{
    std::vector<float> first, second, runOn;
};

std::vector<float> peakedAtMinus6 (std::vector<float> words)
{
    float peak = 0.0f;

    for (auto x : words)
        peak = std::max (peak, std::abs (x));

    if (peak > 0.0f)
        for (auto& x : words)
            x *= 0.5f / peak;

    return words;
}

} // namespace

TEST (ExportEdges, EveryWordStaysAndTheEdgesAreRoomToneAsAnOutsideMeasureSeesThem)
{
    const auto ffmpeg = lkunit::findProgram ("ffmpeg");
    ASSERT_TRUE (ffmpeg.existsAsFile()) << "ffmpeg (scripts/deps) decodes the exports";

    lkunit::TempFolder temp;
    Sentences spoken;
    spoken.first = peakedAtMinus6 (lkunit::spokenWords ("Hush. The lamps go out along the street.", temp.folder));
    spoken.second = peakedAtMinus6 (lkunit::spokenWords ("Fifty feet of frost lay over the field, white and still.", temp.folder));
    spoken.runOn = peakedAtMinus6 (lkunit::spokenWords ("She sells sea shells by the sea shore and the tide comes in", temp.folder));
    ASSERT_FALSE (spoken.first.empty() || spoken.second.empty() || spoken.runOn.empty())
        << "espeak-ng and sox (scripts/deps) make the narration";

    constexpr double head = 0.75, tail = 3.5;
    const std::vector<int> wav { 0 }, wav320 { 0, 2 }, wav192 { 0, 4 }, all { 0, 2, 4 };

    const Row rows[] = {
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
        // Room tone at the ends only, and too little of it for a pause.
        { "white",      -64.0, 0.2,  0.5,  false, Shape::noPause,     wav320 },
        { "pinknoise",  -62.0, 0.2,  0.5,  true,  Shape::noPause,     wav },
    };

    // Each room tone once, long enough for every seed to take a stretch of its own.
    std::map<juce::String, std::vector<float>> noise;

    for (const auto* kind : { "white", "pinknoise", "brownnoise" })
    {
        noise[kind] = lkunit::roomTone (kind, (int) (60.0 * rate), 0.0, temp.folder);
        ASSERT_FALSE (noise[kind].empty()) << "sox (scripts/deps) makes the room tone";
    }

    for (const auto& row : rows)
    {
        for (int seed = 0; seed < 2; ++seed)
        {
            SCOPED_TRACE (describe (row, seed));

            // The voice: two sentences 0.6 s apart, or one that runs on without a pause, then
            // what follows the words; never the room tone or the knock.
            std::vector<float> voice (row.shape == Shape::noPause ? spoken.runOn : spoken.first);

            if (row.shape != Shape::noPause)
            {
                voice.resize (voice.size() + (size_t) (0.6 * rate), 0.0f);
                voice.insert (voice.end(), spoken.second.begin(), spoken.second.end());
            }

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
            const auto length = before + (int) voice.size() + after;
            const auto& tone = noise[row.room];
            const auto offset = (size_t) (seed * 20.0 * rate);
            ASSERT_LE (offset + (size_t) length, tone.size());

            // Where the voice stands 10 dB or more over the room tone, in 10 ms: those samples
            // are the words (and their decay) that the file must hold.
            int wordsFrom = -1, wordsTo = -1;
            {
                constexpr int block = 441;

                for (int from = 0; from + block <= (int) voice.size(); from += block)
                {
                    double squares = 0.0;

                    for (int i = from; i < from + block; ++i)
                        squares += (double) voice[(size_t) i] * voice[(size_t) i];

                    if (std::sqrt (squares / block) >= 3.1623 * roomRms)
                    {
                        if (wordsFrom < 0)
                            wordsFrom = before + from;

                        wordsTo = before + from + block;
                    }
                }
            }
            ASSERT_GE (wordsFrom, 0);

            const auto knockAt = before + wordsLength + (int) rate, knockLength = (int) (0.03 * rate);
            const auto source = lkunit::writeWav (temp.folder.getChildFile ("narration.wav"), length, [&] (int i)
            {
                const auto into = i - before;
                auto x = (into >= 0 && into < (int) voice.size() ? voice[(size_t) into] : 0.0f)
                       + (float) (roomRms * tone[offset + (size_t) i]);

                if (row.shape == Shape::knock && i >= knockAt && i < knockAt + knockLength)
                    x += 0.03f * std::sin ((float) (i - knockAt) * 0.11f) * (1.0f - (float) (i - knockAt) / (float) knockLength);

                return x;
            });
            lkunit::FileChapter c (source, rate, 1);
            juce::String error;

            if (row.mastered)
            {
                lk::AcxResult mastered;
                ASSERT_TRUE (lk::masterChapter (c.chapter, temp.folder.getChildFile ("masters"), {}, mastered, error, nullptr))
                    << error;
            }

            juce::AudioBuffer<float> played (1, length);
            c.chapter.read (played, length, 0);

            // The room tone as the chapter plays it where it has settled: the quietest of a
            // stretch of the pause between the sentences and of the far side of a long lead-in
            // or run-out; and the room tone at each end, where padding is laid beside it.
            std::vector<double> pauseRms, pausePeak;
            double roomLoudest = 0.0;                      // the loudest peak of any of those stretches
            double headRoomLevel = 0.0, tailRoomLevel = 0.0; // the middle RMS at each end
            {
                const auto stretch = (int) (0.25 * rate);
                const auto hasPause = row.shape != Shape::noPause;
                const auto longLeadIn = row.before >= 0.5;
                const auto longRunOut = length - (before + (int) voice.size()) >= 2 * stretch;
                std::vector<std::pair<int, char>> candidates;

                if (hasPause)
                    candidates.push_back ({ before + (int) spoken.first.size() + (int) (0.15 * rate), 'p' });

                if (longLeadIn)
                    candidates.push_back ({ 0, 'h' });

                if (longRunOut || candidates.empty())
                    candidates.push_back ({ length - stretch, 't' });

                for (const auto& [from, where] : candidates)
                {
                    std::vector<double> rms, peak;
                    framesOf (played.getReadPointer (0, from), stretch, rms, peak);
                    roomLoudest = std::max (roomLoudest, percentile (peak, 1.0));

                    if (pauseRms.empty() || percentile (rms, 0.5) < percentile (pauseRms, 0.5))
                    {
                        pauseRms = rms;
                        pausePeak = peak;
                    }

                    if (where == 'h')
                        headRoomLevel = percentile (rms, 0.5);

                    if (where == 't')
                        tailRoomLevel = percentile (rms, 0.5);
                }

                if (headRoomLevel <= 0.0)
                    headRoomLevel = percentile (pauseRms, 0.5);

                if (tailRoomLevel <= 0.0 || ! longRunOut)
                    tailRoomLevel = percentile (pauseRms, 0.5);
            }
            const auto pauseLevel = percentile (pauseRms, 0.5), pauseLoudest = percentile (pausePeak, 1.0);

            // The voice as the chapter plays it reaches on from the words until it has settled
            // into the room tone: mastering lifts their faint ends over its own quieter room tone,
            // and a gate or de-noiser settles behind them. In 10 ms, 6 dB over the room tone's
            // RMS or 3 dB over its loudest peak.
            auto standsOver = [&] (int from)
            {
                const auto levels = lkunit::levelsOf (played.getReadPointer (0, from), (size_t) std::min (441, length - from), 1);
                return levels.rmsDb >= dbOf (pauseLevel) + 6.0 || levels.peakDb >= dbOf (pauseLoudest) + 3.0;
            };

            // A word's last sounds may be a few tens of milliseconds apart (a stop's burst).
            auto voiceFrom = wordsFrom, voiceTo = wordsTo;

            for (auto at = voiceTo; at < length && at < voiceTo + 4 * 441; at += 441)
                if (standsOver (at))
                    voiceTo = std::min (length, at + 441);

            for (auto at = voiceFrom - 441; at >= 0 && at >= voiceFrom - 5 * 441; at -= 441)
                if (standsOver (at))
                    voiceFrom = at;

            // Lamp lit in each format, and dark as a WAV.
            struct Export { int format; bool lit; juce::File file; lk::AcxResult result; };
            std::vector<Export> exports;

            for (const auto format : row.formats)
                exports.push_back ({ format, true, temp.folder.getChildFile ("lit" + juce::String (format) + (format == 0 ? ".wav" : ".mp3")), {} });

            exports.push_back ({ 0, false, temp.folder.getChildFile ("dark.wav"), {} });

            std::vector<juce::File> files;

            for (auto& e : exports)
            {
                lk::ExportSettings settings;
                settings.format = e.format;
                settings.head = e.lit ? head : 0.0;
                settings.tail = e.lit ? tail : 0.0;
                ASSERT_TRUE (lk::exportChapter (c.chapter, e.file, settings, e.result, error, {})) << error;
                files.push_back (e.file);
            }

            std::vector<std::vector<float>> decoded;
            ASSERT_TRUE (decodeAll (ffmpeg, files, decoded));

            // A place inside the loud words.
            const auto loudAt = before + (int) (row.shape == Shape::noPause ? spoken.runOn : spoken.first).size() / 2;

            for (size_t k = 0; k < exports.size(); ++k)
            {
                const auto& e = exports[k];
                const auto& file = decoded[k];
                const auto n = (int) file.size();
                SCOPED_TRACE (juce::String (e.format == 0 ? "WAV 24" : e.format == 2 ? "MP3 320" : "MP3 192")
                              + (e.lit ? ", lamp lit" : ", lamp dark"));

                // The chapter's sample i is the file's sample i + shift: exactly (to 24 bits)
                // in a WAV; an MP3 is cut as the WAV of the same export is, and ffmpeg takes the
                // encoder's delay out of it.
                const auto shift = e.format == 0
                    ? shiftOf (file.data(), n, played.getReadPointer (0), length, loudAt, (int) (3.0 * rate), 1.0e-6f)
                    : shiftOf (decoded[0].data(), (int) decoded[0].size(), played.getReadPointer (0), length, loudAt,
                               (int) (3.0 * rate), 1.0e-6f);
                ASSERT_NE (shift, std::numeric_limits<int>::min()) << "the file holds the chapter's samples";

                if (e.format != 0)
                {
                    ASSERT_EQ (n, (int) decoded[0].size()) << "cut as the WAV is";
                }

                // Every word is in the file.
                EXPECT_GE (wordsFrom + shift, 0) << "words cut at the start: " << -(wordsFrom + shift) / rate << " s";
                EXPECT_LE (wordsTo + shift, n) << "words cut at the end: " << (wordsTo + shift - n) / rate << " s";

                const auto& r = e.result;

                if (! e.lit)
                {
                    // The file is the speech and little more: its edges lie at the words.
                    EXPECT_LE ((voiceFrom + shift) / rate, 0.1);
                    EXPECT_LE ((n - voiceTo - shift) / rate, 0.3);
                    continue;
                }

                // The head and tail as asked, by the outside measure and by the program's, which
                // reads an MP3 with the encoder's delay before it.
                const auto outsideHead = (voiceFrom + shift) / rate, outsideTail = (n - voiceTo - shift) / rate;
                EXPECT_GE (outsideHead, head - 0.03);
                EXPECT_LE (outsideHead, head + 0.1);
                EXPECT_GE (outsideTail, tail - 0.3);
                EXPECT_LE (outsideTail, tail + 0.25);

                int delay = 0, programLength = n;

                if (e.format != 0)
                {
                    auto reader = lkunit::openReader (e.file);
                    ASSERT_NE (reader, nullptr);
                    juce::AudioBuffer<float> ours (1, (int) reader->lengthInSamples);
                    reader->read (&ours, 0, ours.getNumSamples(), 0, true, false);
                    programLength = ours.getNumSamples();
                    delay = shiftOf (ours.getReadPointer (0), programLength, file.data(), n, loudAt + shift, 3000, 1.0e-4f);
                    ASSERT_TRUE (delay >= 0 && delay <= 3000) << "the program reads the MP3 as ffmpeg does, after the encoder's delay";
                }

                ASSERT_TRUE (r.edgesMeasured);
                // Within a frame, and the part of a frame by which the encoder's delay moves the
                // program's frames of an MP3 against the export's.
                EXPECT_NEAR (r.head, head + delay / rate, 0.021 + (delay % frame) / rate) << "the head the export laid";
                EXPECT_NEAR (r.tail, tail, 0.2) << "the tail the export laid";

                // Nothing beside the words stands out of the room tone further out: the first
                // 0.3 s of the head and tail the program measured, against the rest of them (or,
                // where that is silence, the chapter's pause).
                const auto headEnd = (int) std::lround (r.head * rate) - delay;
                const auto tailStart = programLength / frame * frame - (int) std::lround (r.tail * rate) - delay;
                const auto beside = (int) (0.3 * rate), fade = (int) (0.15 * rate);

                // An MP3 spreads a sound's coding noise up to a granule before it, and its peaks
                // stand a little over those of the samples it was made of.
                const auto peakSlack = e.format == 0 ? 4.0 : 5.0;

                auto besideIsRoomTone = [&] (int nearFrom, int farFrom, int farCount, const char* where)
                {
                    std::vector<double> nearRms, nearPeak, farRms, farPeak, soundingRms, soundingPeak;
                    framesOf (file.data() + nearFrom, beside, nearRms, nearPeak);
                    framesOf (file.data() + farFrom, std::max (0, farCount), farRms, farPeak);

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
                        soundingRms = pauseRms;
                        soundingPeak = pausePeak;
                    }

                    // Padding is matched to the room tone in the band where speech is: of brown room
                    // tone, whose rumble it lacks, the chapter's own frames reach higher.
                    const auto reach = std::max (percentile (soundingRms, 0.95), percentile (pauseRms, 0.95));
                    EXPECT_LE (dbOf (percentile (nearRms, 1.0)), dbOf (reach) + 4.0) << where << " in RMS";
                    EXPECT_LE (dbOf (percentile (nearPeak, 1.0)), dbOf (percentile (soundingPeak, 1.0)) + peakSlack) << where << " in peak";
                };

                if (row.shape != Shape::knock)
                    besideIsRoomTone (tailStart, tailStart + beside, n - tailStart - beside - fade, "the tail's start");

                besideIsRoomTone (headEnd - beside, fade, headEnd - beside - fade, "the head's end");

                // Padding is room tone at the chapter's own level, no louder than its pauses
                // (room tone stitched from grains peaks a little higher than one pause's 0.25 s
                // of it), or silence where the chapter has no pause.
                const auto headPadding = (int) (std::max (0.0, head - row.before) * rate);
                const auto tailPadding = (int) (std::max (0.0, tail - row.after) * rate);

                for (const auto& [from, count, besideLevel] : { std::tuple<int, int, double> { fade, headPadding - fade - frame, headRoomLevel },
                                                                std::tuple<int, int, double> { n - tailPadding + frame, tailPadding - fade - frame, tailRoomLevel } })
                {
                    if (count < 5 * frame)
                    {
                        continue;
                    }

                    std::vector<double> padRms, padPeak;
                    framesOf (file.data() + from, count, padRms, padPeak);

                    if (row.shape == Shape::noPause)
                    {
                        EXPECT_LT (dbOf (percentile (padPeak, 1.0)), -90.0) << "a chapter without a pause is padded with silence";
                    }
                    else if (dbOf (percentile (padPeak, 0.95)) > -90.0)
                    {
                        // Brown room tone has its rumble taken out of the padding, which then
                        // peaks higher: it is held to the room's peaks at a lower RMS.
                        EXPECT_LE (dbOf (percentile (padRms, 0.5)), dbOf (besideLevel) + 2.0) << "padding at the room tone's level";
                        EXPECT_GE (dbOf (percentile (padRms, 0.5)), dbOf (besideLevel) - 6.0) << "padding at the room tone's level";
                        EXPECT_LE (dbOf (percentile (padPeak, 0.95)), dbOf (roomLoudest) + peakSlack) << "padding no louder than the room tone";
                        EXPECT_LE (dbOf (percentile (padPeak, 1.0)), dbOf (roomLoudest) + 6.0) << "padding without a burst";
                    }
                }

                // The verdict is true: the head and tail pass where they pass by an outside measure
                // of the file, and fail where they fail by it (either may be said within 1 dB of
                // a limit), and a file that meets ACX is told so.
                const auto headLevels = lkunit::levelsOf (file.data(), (size_t) (voiceFrom + shift), 1);
                const auto tailLevels = lkunit::levelsOf (file.data() + voiceTo + shift, (size_t) (n - voiceTo - shift), 1);
                const auto lengthsPass = outsideHead >= 0.5 && outsideHead <= 1.0 && outsideTail >= 1.0 && outsideTail <= 5.0;
                auto levelsUnder = [&] (double margin)
                {
                    return headLevels.rmsDb <= -60.0 + margin && headLevels.peakDb <= -50.0 + margin
                        && tailLevels.rmsDb <= -60.0 + margin && tailLevels.peakDb <= -50.0 + margin;
                };
                const auto outsideEdgesPass = lengthsPass && levelsUnder (-1.0);
                const auto outsideEdgesFail = ! lengthsPass || ! levelsUnder (1.0);

                if (outsideEdgesPass || outsideEdgesFail)
                {
                    EXPECT_EQ (lk::headAndTailPass (r), outsideEdgesPass)
                        << "head " << r.head << " s (" << r.headFloor << " dB, peak " << r.headPeak << "), tail " << r.tail << " s ("
                        << r.tailFloor << " dB, peak " << r.tailPeak << "); outside: head " << outsideHead << " s (" << headLevels.rmsDb
                        << " dB, peak " << headLevels.peakDb << "), tail " << outsideTail << " s (" << tailLevels.rmsDb << " dB, peak "
                        << tailLevels.peakDb << ")";
                }

                EXPECT_NEAR (fileRmsDb (file.data(), n), r.rms, 0.3);
                const auto verdict = lk::acxVerdictOf (r);

                if (outsideEdgesPass && verdict.levelsPass)
                {
                    EXPECT_EQ (verdict.text, "Meets ACX specifications");
                }

                if (row.shape == Shape::knock)
                {
                    EXPECT_EQ (verdict.text, "There is something in the head or the tail") << "the knock is named";
                }
            }
        }
    }
}
