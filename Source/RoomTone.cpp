#include "RoomTone.h"

#include "AudioFormats.h"
#include "Chapter.h"
#include "FileWriting.h"
#include "Peaks.h"
#include "ChapterReaders.h"
#include "SpeechEdges.h"
#include "TakeReading.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <optional>
#include <system_error>
#include <thread>

namespace lk
{

void mc::Buf::setSize (int numChannels, juce::int64 numSamples)
{
    channels = std::max (1, numChannels);
    samples = std::max ((juce::int64) 0, numSamples);
    data.assign ((size_t) channels, std::vector<float> ((size_t) samples, 0.0f));
}

ChapterReader readerFor (const Chapter& chapter)
{
    return [&chapter] (float* const* channels, int count, juce::int64 position)
    {
        if (channels == nullptr || count <= 0)
            return;

        const auto numChannels = juce::jlimit (1, 2, (int) chapter.channels);
        float* pointers[2] = { channels[0], numChannels > 1 ? channels[1] : nullptr };

        for (int c = 0; c < numChannels; ++c)
            juce::FloatVectorOperations::clear (pointers[c], count);

        // Wraps the caller's memory, so the chapter renders straight into it.
        juce::AudioBuffer<float> view (pointers, numChannels, count);
        chapter.read (view, count, position);
    };
}

namespace
{
    using juce::int64;

    /** One scored window of the grain search. */
    struct GrainCandidate
    {
        double energy = 0.0;
        double peak = 0.0;
        int64 start = 0;
    };

    /** The samples of a grain of this many seconds: at least 256. */
    int64 grainLengthFor (double grainSeconds, double rate)
    {
        return std::max ((int64) 256, (int64) (grainSeconds * rate));
    }

    /** The search's scan step: a quarter second whatever the grain length. */
    int64 scanStepFor (double rate)
    {
        return std::max ((int64) 1, (int64) (0.25 * rate));
    }

    /** The bands the grain search judges windows and frames in. */
    enum class Band
    {
        full,       // as the room sounds
        speech,     // where speech is (SpeechBandFilter): hum and rumble mostly under it
        presence    // over 1 kHz, where a breath, a whisper or a fricative stands out of room
                    // tone whose power lies lower (a fan, traffic, rumble, hum)
    };

    /** A high-pass at 1 kHz (two second-order Butterworth sections) over one or two
        channels, its state running on from block to block. */
    class PresenceBandFilter
    {
    public:
        explicit PresenceBandFilter (double rate) : section (1000.0, rate) {}

        void process (float* const* channels, int numChannels, int n) noexcept
        {
            const auto [b0, b1, b2, a1, a2] = section;

            for (int c = 0; c < juce::jlimit (1, 2, numChannels); ++c)
            {
                auto* x = channels[c];
                auto& s = state[c];

                for (int i = 0; i < n; ++i)
                {
                    const auto x0 = (double) x[i];
                    const auto y0 = b0 * x0 + b1 * s[0] + b2 * s[1] - a1 * s[2] - a2 * s[3];
                    const auto z0 = b0 * y0 + b1 * s[2] + b2 * s[3] - a1 * s[4] - a2 * s[5];
                    s[1] = s[0];
                    s[0] = x0;
                    s[3] = s[2];
                    s[2] = y0;
                    s[5] = s[4];
                    s[4] = z0;
                    x[i] = (float) z0;
                }

                for (auto& v : s)
                    if (std::abs (v) < 1.0e-30)
                        v = 0.0;
            }
        }

        void reset() noexcept
        {
            for (auto& channel : state)
                std::fill (std::begin (channel), std::end (channel), 0.0);
        }

    private:
        HighPassSection section;
        double state[2][6] {}; // per channel: the last two inputs, each section's last two outputs
    };

    /**
        A reader of the chapter through a filter (SpeechBandFilter, PresenceBandFilter),
        for judging windows and frames by where hum or rumble fills the full band. A read
        that follows on from the one before runs the filter on; any other starts it afresh
        warmUpSamples before it. The grains themselves are read over the full band. Each
        reader keeps its own filter, so one reader serves one thread.
    */
    template <typename Filter>
    ChapterReader filteredReaderOf (ChapterReader full, int channels, Filter filter, int warmUpLength)
    {
        struct Filtering
        {
            explicit Filtering (Filter f) : filter (std::move (f)) {}

            Filter filter;
            int64 next = -1;
            std::vector<float> warmUp[2];
        };

        auto filtering = std::make_shared<Filtering> (std::move (filter));
        const auto numChannels = juce::jlimit (1, 2, channels);

        return [full = std::move (full), filtering, warmUpLength, numChannels] (float* const* out, int count,
                                                                                 int64 position)
        {
            if (out == nullptr || count <= 0)
                return;

            auto& f = *filtering;

            if (position != f.next)
            {
                f.filter.reset();
                const auto from = std::max ((int64) 0, position - warmUpLength);

                if (const auto n = (int) (position - from); n > 0)
                {
                    for (auto& channel : f.warmUp)
                        channel.resize ((size_t) n);

                    float* warm[2] = { f.warmUp[0].data(), f.warmUp[1].data() };
                    full (warm, n, from);
                    f.filter.process (warm, numChannels, n);
                }
            }

            full (out, count, position);
            f.filter.process (out, numChannels, count);
            f.next = position + count;
        };
    }

    /** A reader of the chapter in a band other than the full one. */
    ChapterReader bandReaderOf (ChapterReader full, int channels, double rate, Band band)
    {
        jassert (band != Band::full); // the full band is the chapter's own reader
        const auto warmUpLength = SpeechBandFilter::warmUpSamples (rate);

        if (band == Band::presence)
            return filteredReaderOf (std::move (full), channels, PresenceBandFilter (rate), warmUpLength);

        return filteredReaderOf (std::move (full), channels, SpeechBandFilter (rate), warmUpLength);
    }

    /** The sum of the squares of n samples from offset, over the channels, in double. */
    double scanSquares (float* const* channels, int numChannels, int offset, int n) noexcept
    {
        double total = 0.0;

        for (int c = 0; c < numChannels; ++c)
        {
            // Four running sums, so the additions do not wait on one another.
            const auto* x = channels[c] + offset;
            double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
            int i = 0;

            for (; i + 4 <= n; i += 4)
            {
                const auto a = (double) x[i], b = (double) x[i + 1], c2 = (double) x[i + 2], d = (double) x[i + 3];
                s0 += a * a;
                s1 += b * b;
                s2 += c2 * c2;
                s3 += d * d;
            }

            for (; i < n; ++i)
                s0 += (double) x[i] * (double) x[i];

            total += (s0 + s1) + (s2 + s3);
        }

        return total;
    }

    /** The largest absolute value of n samples from offset, over the channels. */
    double scanPeak (float* const* channels, int numChannels, int offset, int n) noexcept
    {
        if (n <= 0)
            return 0.0;

        float largest = 0.0f;

        for (int c = 0; c < numChannels; ++c)
        {
            const auto range = juce::FloatVectorOperations::findMinAndMax (channels[c] + offset, n);
            largest = std::max ({ largest, -range.getStart(), range.getEnd() });
        }

        return (double) largest;
    }

    /** The 20 ms frames of a scanned range, as the speech search reads frames: the RMS
        and peak of each, over the channels. A last frame cut short is measured over the
        samples it has. */
    struct RangeFrames
    {
        std::vector<float> rms, peak;
        int whole = 0;          // the frames that are whole
        int frameLength = 882;
    };

    /** The windows of each grain length scored over a range, and the frames of the range. */
    struct RangeScan
    {
        std::vector<std::vector<GrainCandidate>> byGrain;
        RangeFrames frames;
    };

    /**
        Scores every window of [rangeStart, rangeEnd) that starts on the quarter-second grid, for several
        grain lengths at once, in one pass over the range, and measures the range's frames
        on the way. The range is read in large blocks and summed per step of the grid and
        per frame, so each sample is read once however far the windows overlap; a window's
        energy and peak are then put together from the steps it covers.
    */
    RangeScan scoreWindows (const std::vector<ChapterReader>& readers, int64 rangeStart, int64 rangeEnd,
                            int64 step, int channels, double rate, const std::vector<int64>& grainLengths)
    {
        RangeScan scan;
        auto& result = scan.byGrain;
        result.resize (grainLengths.size());

        int64 longest = 0;
        for (auto grainLength : grainLengths)
            if (rangeEnd - rangeStart >= grainLength)
                longest = std::max (longest, grainLength);

        if (longest == 0 || step <= 0 || readers.empty())
            return scan;

        // The whole range is read, the samples beyond the last window too: its frames tell
        // how long a run-out reaching the end of the range is.
        const auto end = rangeEnd;
        const auto numSteps = (size_t) ((end - rangeStart + step - 1) / step);

        // Per step of the grid: its energy and peak, and the same over its first r samples
        // for each remainder r that a grain length leaves over whole steps.
        std::vector<int64> remainders;
        for (auto grainLength : grainLengths)
            remainders.push_back (grainLength % step);

        std::vector<double> stepEnergy (numSteps, 0.0), stepPeak (numSteps, 0.0);
        std::vector<std::vector<double>> headEnergy (remainders.size(), std::vector<double> (numSteps, 0.0));
        std::vector<std::vector<double>> headPeak (remainders.size(), std::vector<double> (numSteps, 0.0));
        const auto numChannels = juce::jlimit (1, 2, channels);

        const auto frameLength = (int64) speechFrameLength (rate);
        const auto numFrames = (size_t) ((end - rangeStart + frameLength - 1) / frameLength);
        std::vector<double> frameEnergy (numFrames, 0.0);
        std::vector<float> framePeak (numFrames, 0.0f);

        // A frame may straddle the steps where two parts meet: each part sums its frames
        // on its own, and the sums are put together once the parts are done.
        struct PartFrames
        {
            size_t first = 0;
            std::vector<double> energy;
            std::vector<float> peak;
        };

        const auto parts = std::max ((size_t) 1, std::min (readers.size(), numSteps));
        std::vector<PartFrames> partFrames (parts);

        // Scans the steps [firstStep, lastStep); parts running at once write disjoint steps.
        auto scanPart = [&] (const ChapterReader& reader, size_t firstStep, size_t lastStep, PartFrames& frames)
        {
            constexpr int blockSize = 1 << 16;
            std::vector<float> scratch[2] = { std::vector<float> (blockSize), std::vector<float> (blockSize) };
            float* pointers[2] = { scratch[0].data(), scratch[1].data() };
            const auto partStart = rangeStart + (int64) firstStep * step;
            const auto partEnd = std::min (end, rangeStart + (int64) lastStep * step);

            if (partEnd <= partStart)
                return;

            frames.first = (size_t) ((partStart - rangeStart) / frameLength);
            const auto lastFrame = (size_t) ((partEnd - 1 - rangeStart) / frameLength);
            frames.energy.assign (lastFrame - frames.first + 1, 0.0);
            frames.peak.assign (lastFrame - frames.first + 1, 0.0f);

            // Blocks keep to one grid from the range start whatever the parts, so every step is summed in
            // the same pieces and the scores do not depend on the number of threads.
            for (auto pos = partStart; pos < partEnd;)
            {
                const auto blockEnd = std::min (partEnd, rangeStart + ((pos - rangeStart) / blockSize + 1) * blockSize);
                const auto n = (int) (blockEnd - pos);
                reader (pointers, n, pos);

                // Each run ends where a step, a frame or the head of a step ends, so its sums
                // go whole into every one of them that it lies in.
                for (int i = 0; i < n;)
                {
                    const auto at = pos + i - rangeStart;
                    const auto index = (size_t) (at / step);
                    const auto inStep = at % step;
                    auto run = std::min ({ (int64) (n - i), step - inStep, frameLength - at % frameLength });

                    for (auto r : remainders)
                        if (r > inStep)
                            run = std::min (run, r - inStep);

                    const auto squares = scanSquares (pointers, numChannels, i, (int) run);
                    const auto peak = scanPeak (pointers, numChannels, i, (int) run);

                    stepEnergy[index] += squares;
                    stepPeak[index] = std::max (stepPeak[index], peak);

                    for (size_t r = 0; r < remainders.size(); ++r)
                    {
                        if (remainders[r] > inStep)
                        {
                            headEnergy[r][index] += squares;
                            headPeak[r][index] = std::max (headPeak[r][index], peak);
                        }
                    }

                    const auto frame = (size_t) (at / frameLength) - frames.first;
                    frames.energy[frame] += squares;
                    frames.peak[frame] = std::max (frames.peak[frame], (float) peak);
                    i += (int) run;
                }

                pos = blockEnd;
            }
        };

        if (parts <= 1)
        {
            scanPart (readers[0], 0, numSteps, partFrames[0]);
        }
        else
        {
            std::vector<std::thread> helpers;

            for (size_t part = 1; part < parts; ++part)
            {
                const auto first = numSteps * part / parts, last = numSteps * (part + 1) / parts;

                try
                {
                    helpers.emplace_back (scanPart, std::cref (readers[part]), first, last, std::ref (partFrames[part]));
                }
                catch (const std::system_error&)
                {
                    scanPart (readers[part], first, last, partFrames[part]); // no thread to spare: do it here
                }
            }

            scanPart (readers[0], 0, numSteps / parts, partFrames[0]);

            for (auto& helper : helpers)
                helper.join();
        }

        for (const auto& part : partFrames)
        {
            for (size_t j = 0; j < part.energy.size(); ++j)
            {
                frameEnergy[part.first + j] += part.energy[j];
                framePeak[part.first + j] = std::max (framePeak[part.first + j], part.peak[j]);
            }
        }

        auto& frames = scan.frames;
        frames.frameLength = (int) frameLength;
        frames.whole = (int) ((end - rangeStart) / frameLength);
        frames.rms.resize (numFrames);
        frames.peak = std::move (framePeak);

        for (size_t k = 0; k < numFrames; ++k)
        {
            const auto samples = std::min (frameLength, end - rangeStart - (int64) k * frameLength);
            frames.rms[k] = (float) std::sqrt (frameEnergy[k] / (double) (numChannels * samples));
        }

        for (size_t g = 0; g < grainLengths.size(); ++g)
        {
            const auto grainLength = grainLengths[g];

            if (rangeEnd - rangeStart < grainLength)
                continue;

            const auto whole = (size_t) (grainLength / step);
            const auto r = remainders[g];
            auto& list = result[g];
            list.reserve ((size_t) ((rangeEnd - rangeStart - grainLength) / step + 1));

            for (int64 p = rangeStart; p + grainLength <= rangeEnd; p += step)
            {
                const auto first = (size_t) ((p - rangeStart) / step);
                GrainCandidate candidate;
                candidate.start = p;

                for (size_t j = 0; j < whole; ++j)
                {
                    candidate.energy += stepEnergy[first + j];
                    candidate.peak = std::max (candidate.peak, stepPeak[first + j]);
                }

                if (r > 0)
                {
                    candidate.energy += headEnergy[g][first + whole];
                    candidate.peak = std::max (candidate.peak, headPeak[g][first + whole]);
                }

                list.push_back (candidate);
            }
        }

        return scan;
    }

    /** Where the words begin (or, backwards, end) beyond the sound at frame edge, where that
        is a breath loud enough to count as theirs: no longer than a breath (breathSeconds),
        its loudest frame 20 dB or more under wordsLevel (the loud frames' level,
        SpeechLevels::speech), and 0.1 s or more of frames that are not loud between it and
        the words. Else edge: a sound with no words beyond it, or as long or as loud as a
        word, is theirs. loud (k) says whether frame k is loud. */
    template <typename LoudFrame>
    int wordsBeyondABreath (const RangeFrames& frames, const LoudFrame& loud, int edge, bool backwards,
                            double frameSeconds, float wordsLevel)
    {
        const auto apart = std::max (1, framesIn (0.1, frameSeconds));

        // The sound at edge: its loud frames, up to the first 0.1 s that holds none.
        const auto sound = loudRunFrom (loud, frames.rms, edge, 0, frames.whole, backwards, apart - 1);

        if (std::abs (sound.end - edge) + 1 > framesIn (breathSeconds, frameSeconds) || sound.loudest > 0.1f * wordsLevel)
            return edge;

        const auto words = backwards ? firstSpeechFrame (loud, 0, sound.end - apart + 1, true)
                                     : firstSpeechFrame (loud, sound.end + apart, frames.whole, false);
        return words >= 0 ? words : edge;
    }

    /**
        The pauses of a scanned range, and the room tone measured over them. A pause is a
        run of frames none of which is loud by the speech search, digital silence, or
        stands out of the range's quietest stretches (roomLevelsOf, judged 3 dB looser: a
        pause may breathe a little more than the room tone an edge stops at): 0.2 s or more
        of them between sounds, none of them 10 dB over the room tone's middle, reaching
        into the frames of sound beside it up to their first sample over its peaks; 0.7 s
        or more at an end of the range (a lead-in or run-out: a short one may be all a
        word's decay, or the settling of a de-noiser at the start of a file, with nothing
        beyond it to tell; a mastered run-out of a little under a second, its gate settled,
        is room tone and may be all a chapter holds of it), or as much as between sounds
        where the lead-in or run-out it lies in is that long (a breath or a click in it
        leaves room tone on both sides, too short at an end by itself; it is measured to the
        words beyond a breath loud enough to count as theirs, far under them). A range without
        speech has no pauses: where nothing stands out of the quietest stretches, they may
        be the words.

        Room tone is taken from the pauses only, and only where it passes a positive test:
        every frame of it as quiet as the room tone measured over all of the range's
        pauses (RoomLevels::standsOut), not only over its single quietest stretch, so that
        a room whose tone drifts is judged by its pauses, and a breath or the edge of a word
        left in a pause is not taken for it.

        Found betweenWords, the quietest stretches are sought only from where the words start
        to where they end (6 of 10 frames loud, as the speech search has them): a mastered
        chapter's lead-in and run-out may lie well under the room tone of its pauses, where
        a gate or de-noiser goes on closing beyond the words, too short to be pauses
        themselves and so quiet that every pause stands out of them. Only where the quietest
        stretch between the words is 3 dB or more louder than the range's are pauses found
        against it; else there are none this way.

        Found for a softVoice (frames read in a band: where speech is, for a range no
        other search found room tone in, or over 1 kHz, to judge a window by), a frame 6 dB
        over the quietest stretches' middle is loud: a soft voice may stand no more than
        that over hum or a whine.
    */
    class PausesInRange
    {
    public:
        PausesInRange (const RangeFrames& frames, double rate, int64 rangeStart, int64 rangeEnd,
                       const ChapterReader& reader, int channels, bool betweenWords, bool softVoice)
            : start (rangeStart), frameLength (frames.frameLength)
        {
            const auto count = (int) frames.rms.size();
            const SpeechFrameReadings readings { frames.rms, frames.peak, count, frames.whole, count,
                                                 (double) frameLength / rate };

            if (frames.whole < 1)
                return;

            auto quietest = roomLevelsOf (readings, 0, frames.whole);
            const auto levels = speechLevelsOf (readings);
            auto threshold = levels.threshold;

            if (softVoice && quietest.found)
                threshold = std::min (threshold, 2.0f * quietest.rms);

            const auto loud = [threshold] (float r) { return r > threshold; };
            const auto speaks = std::any_of (frames.rms.begin(), frames.rms.begin() + frames.whole, loud);

            if (! speaks || ! quietest.found)
                return;

            // The words start where 6 of 10 frames are loud, as the speech search has them:
            // a breath or a click before them is no word to measure from.
            const auto loudFrame = [&] (int k) { return loud (frames.rms[(size_t) k]); };
            const auto first = firstSpeechFrame (loudFrame, 0, frames.whole, false);
            const auto last = firstSpeechFrame (loudFrame, 0, frames.whole, true);

            if (betweenWords)
            {
                if (first < 0 || first >= last)
                    return;

                const auto inside = roomLevelsOf (readings, first, last + 1);

                if (! inside.found || inside.rms <= quietest.rms * 1.4125f)
                    return;

                quietest = inside;
            }

            for (auto* level : { &quietest.rms, &quietest.peak, &quietest.rmsTop, &quietest.peakTop })
                *level *= 1.4125f;

            // Nor does room tone stand 10 dB over its own middle, as the speech search's loud
            // frames do: what its frames reach may be measured too high where the chapter's
            // only room tone lies in gaps too short to measure it by, among soft words.
            auto isQuiet = [&] (int k, const RoomLevels& levels)
            {
                const auto rms = frames.rms[(size_t) k], peak = frames.peak[(size_t) k];
                return rms <= threshold && rms <= 3.1622777f * levels.rms && peak >= digitalSilence
                    && ! levels.standsOut (rms, peak);
            };

            const auto between = std::max (1, framesIn (roomWindowSeconds, readings.frameSeconds));
            const auto atAnEnd = std::max (1, framesIn (0.7, readings.frameSeconds));

            // A lead-in or run-out that long, a breath or a click in it, is room tone on both
            // sides of it: the run at the end is no word's decay, nor all there is to tell.
            // It is measured to the words themselves: a breath may be loud enough to count
            // as their start or end (wordsBeyondABreath).
            const auto leadIn = first < 0 ? 0 : wordsBeyondABreath (frames, loudFrame, first, false,
                                                                    readings.frameSeconds, levels.speech);
            const auto runOut = last < 0 ? 0 : frames.whole - 1 - wordsBeyondABreath (frames, loudFrame, last, true,
                                                                                      readings.frameSeconds, levels.speech);
            const auto shortestRun = [&] (int k, int end)
            {
                if (k > 0 && end < frames.whole)
                    return between;

                const auto beyondWords = k == 0 && end == frames.whole ? 0 : (k == 0 ? leadIn : runOut);
                return beyondWords >= atAnEnd ? between : atAnEnd;
            };

            auto runsOf = [&] (const RoomLevels& levels)
            {
                std::vector<std::pair<int, int>> runs;

                for (int k = 0; k < frames.whole;)
                {
                    if (! isQuiet (k, levels))
                    {
                        ++k;
                        continue;
                    }

                    auto end = k;
                    while (end < frames.whole && isQuiet (end, levels))
                        ++end;

                    if (end - k >= shortestRun (k, end))
                        runs.push_back ({ k, end });

                    k = end;
                }

                return runs;
            };

            // The frames of sound beside a pause hold some of its room tone too: the pause
            // reaches into them up to the first sample over the room tone's peaks.
            auto pausesOf = [&] (const std::vector<std::pair<int, int>>& runs, float peakTop)
            {
                const auto limit = std::max (peakTop, digitalSilence);
                std::vector<std::pair<int64, int64>> found;

                for (const auto& [first, end] : runs)
                {
                    auto pauseStart = rangeStart + (int64) first * frameLength;
                    auto pauseEnd = std::min (rangeEnd, rangeStart + (int64) end * frameLength);

                    if (first > 0)
                        pauseStart = reachBack (reader, channels, pauseStart, frameLength, limit);

                    if (end < count)
                        pauseEnd = reachOn (reader, channels, pauseEnd, (int) std::min ((int64) frameLength, rangeEnd - pauseEnd), limit);

                    found.push_back ({ pauseStart, pauseEnd });
                }

                return found;
            };

            const auto runs = runsOf (quietest);
            const auto liesBetweenSounds = [&] (const std::pair<int, int>& run)
            {
                return run.first > 0 && run.second < frames.whole;
            };

            // What a listener hears as something in the room tone: a frame 6 dB over its
            // middle and over what its frames reach, in RMS or in peak.
            auto countHeard = [&] (const RoomLevels& levels)
            {
                const auto rmsLimit = 2.0f * std::max (levels.rms, levels.rmsTop);
                const auto peakLimit = 2.0f * std::max (levels.peak, levels.peakTop);
                heardBefore.assign ((size_t) count + 1, 0);

                for (int k = 0; k < count; ++k)
                {
                    const auto heard = k < frames.whole
                                    && (frames.rms[(size_t) k] > rmsLimit || frames.peak[(size_t) k] > peakLimit);
                    heardBefore[(size_t) k + 1] = heardBefore[(size_t) k] + (heard ? 1 : 0);
                }
            };

            // With no pause, a frame is heard by the quietest stretches.
            if (runs.empty())
            {
                countHeard (quietest);
                return;
            }

            pauses[0] = pausesOf (runs, quietest.peakTop);

            // The room tone of all those pauses: a room whose tone varies more than its
            // quietest stretch shows (brown room tone, a drift) has pauses the first search
            // broke up; they are found again against it.
            const auto room = levelsOver (frames, runs);
            const auto wideRuns = runsOf (room);
            pauses[1] = pausesOf (wideRuns, room.peakTop);

            for (const auto* found : { &runs, &wideRuns })
                for (const auto& run : *found)
                    if (liesBetweenSounds (run))
                        longestBetweenSounds = std::max (longestBetweenSounds,
                                                         (double) (run.second - run.first) * readings.frameSeconds);

            loudBefore.assign ((size_t) count + 1, 0);

            for (int k = 0; k < count; ++k)
                loudBefore[(size_t) k + 1] = loudBefore[(size_t) k] + (k < frames.whole && isQuiet (k, room) ? 0 : 1);

            countHeard (room);
        }

        /** Where a window of length samples at from lies wholly inside a pause that it
            reaches into: where it is, when a frame of the pause is left at each side of it,
            else in the middle of the pause, as far from the words as it can be; -1 when
            no such pause can hold it, or the window is not room tone there. The pauses
            are those found against the quietest stretches, or (wide) against the room
            tone of all of them. */
        int64 placeInPause (int64 from, int64 length, bool wide) const noexcept
        {
            const auto& pauses = this->pauses[wide ? 1 : 0];
            auto pause = std::upper_bound (pauses.begin(), pauses.end(), from,
                                           [] (int64 at, const std::pair<int64, int64>& p) { return at < p.second; });

            for (; pause != pauses.end() && pause->first < from + length; ++pause)
            {
                if (pause->second - pause->first < length)
                    continue;

                const auto at = from >= pause->first + frameLength && from + length <= pause->second - frameLength
                                  ? from
                                  : pause->first + (pause->second - pause->first - length) / 2;

                return isRoomTone (at, length) ? at : -1;
            }

            return -1;
        }

        /** Whether no whole frame of a window stands 6 dB out of the room tone of the
            pauses here, or where there is none, of the quietest stretches; true where the
            range shows no room tone to judge it by (judgesFrames). A window placed in
            another band is asked this of the pauses found over 1 kHz: rumble, a fan or hum
            may hide a breath or a whispered word in the band it was placed by. */
        bool holdsRoomTone (int64 from, int64 length) const noexcept
        {
            return ! judgesFrames() || noneCountedIn (heardBefore, from, length);
        }

        /** Whether the range shows room tone to judge a frame by: it speaks, and its
            quietest stretches (between its words, where those were asked for) are found. */
        bool judgesFrames() const noexcept { return ! heardBefore.empty(); }

        /** Whether a pause lies between sounds, not only before or after all of them. */
        bool hasPauseBetweenSounds() const noexcept { return longestBetweenSounds > 0.0; }

        /** The longest pause that lies between sounds, in seconds of whole frames; 0 where none does. */
        double longestPauseBetweenSounds() const noexcept { return longestBetweenSounds; }

    private:
        /** Whether every whole frame of the window is as quiet as the pauses' room tone. The
            frames it only reaches into lie at a pause's edge, already read sample by sample. */
        bool isRoomTone (int64 from, int64 length) const noexcept
        {
            return noneCountedIn (loudBefore, from, length);
        }

        /** Whether none of the whole frames of a window is among those counted before each
            frame (loudBefore, heardBefore). */
        bool noneCountedIn (const std::vector<int>& countedBefore, int64 from, int64 length) const noexcept
        {
            jassert (! countedBefore.empty()); // a count holds one entry more than the range's frames
            const auto last = (int64) countedBefore.size() - 1;
            const auto first = juce::jlimit ((int64) 0, last, (from - start + frameLength - 1) / frameLength);
            const auto end = juce::jlimit (first, last, (from + length - start) / frameLength);
            return countedBefore[(size_t) end] == countedBefore[(size_t) first];
        }

        /** The room tone's levels over the frames of the runs: the middle and the 95th
            percentile of their RMS and of their peaks. */
        static RoomLevels levelsOver (const RangeFrames& frames, const std::vector<std::pair<int, int>>& over)
        {
            std::vector<float> rms, peak;

            for (const auto& [first, end] : over)
            {
                rms.insert (rms.end(), frames.rms.begin() + first, frames.rms.begin() + end);
                peak.insert (peak.end(), frames.peak.begin() + first, frames.peak.begin() + end);
            }

            auto at = [] (std::vector<float>& values, double fraction)
            {
                const auto place = values.begin() + (std::ptrdiff_t) std::lround (fraction * (double) (values.size() - 1));
                std::nth_element (values.begin(), place, values.end());
                return *place;
            };

            RoomLevels levels;
            levels.found = true;
            levels.rms = at (rms, 0.5);
            levels.rmsTop = at (rms, 0.95);
            levels.peak = at (peak, 0.5);
            levels.peakTop = at (peak, 0.95);
            return levels;
        }

        /** The first sample of the n before `at` from which on none stands over `limit`. */
        static int64 reachBack (const ChapterReader& reader, int channels, int64 at, int n, float limit)
        {
            const auto samples = readBeside (reader, channels, at - n, n);
            auto from = n;

            while (from > 0 && samples[(size_t) from - 1] <= limit)
                --from;

            return at - n + from;
        }

        /** The first sample from `at` on, among the n after it, that stands over `limit`. */
        static int64 reachOn (const ChapterReader& reader, int channels, int64 at, int n, float limit)
        {
            const auto samples = readBeside (reader, channels, at, n);
            int to = 0;

            while (to < n && samples[(size_t) to] <= limit)
                ++to;

            return at + to;
        }

        /** The largest magnitude over the channels of each of n samples from `at`. */
        static std::vector<float> readBeside (const ChapterReader& reader, int channels, int64 at, int n)
        {
            std::vector<float> scratch[2] = { std::vector<float> ((size_t) std::max (1, n)), std::vector<float> ((size_t) std::max (1, n)) };
            float* pointers[2] = { scratch[0].data(), scratch[1].data() };
            reader (pointers, n, at);

            for (int i = 0; i < n; ++i)
                scratch[0][(size_t) i] = std::max (std::abs (scratch[0][(size_t) i]), channels > 1 ? std::abs (scratch[1][(size_t) i]) : 0.0f);

            return scratch[0];
        }

        const int64 start;
        const int frameLength;
        std::vector<std::pair<int64, int64>> pauses[2]; // [start, end) in samples, in order: narrow and wide
        std::vector<int> loudBefore;                 // frames that are not room tone, before each frame
        std::vector<int> heardBefore;                // frames heard standing out of it, before each frame
        double longestBetweenSounds = 0.0;
    };

    /** The RMS of the quiet reference window: the tenth-percentile of the windows, sorted
        quietest first. */
    double quietRmsOf (const std::vector<GrainCandidate>& sorted, int channels, int64 grainLength)
    {
        jassert (! sorted.empty()); // the caller has windows to choose among
        const auto& quiet = sorted[std::max (sorted.size() / 10, (size_t) 1) - 1];
        return std::sqrt (quiet.energy / ((double) channels * (double) grainLength));
    }

    /** The quiet reference's RMS over windows not yet sorted; 0 where there are none. */
    double quietRmsAmong (std::vector<GrainCandidate> candidates, int channels, int64 grainLength)
    {
        if (candidates.empty())
            return 0.0;

        std::stable_sort (candidates.begin(), candidates.end(),
                          [] (const GrainCandidate& a, const GrainCandidate& b) { return a.energy < b.energy; });
        return quietRmsOf (candidates, channels, grainLength);
    }

    /** The pauses of the range the candidates were scored over, found when first asked for:
        against the range's quietest stretches, or (betweenWords) those between its words. */
    using PausesOf = std::function<const PausesInRange& (bool betweenWords)>;

    /** Whether a window of length samples at from, placed in a pause, is room tone over
        1 kHz too (Band::presence), by the pauses found there against the range's quietest
        stretches or (betweenWords) between its words. */
    using HeardOverPresence = std::function<bool (int64 from, int64 length, bool betweenWords)>;

    /** Whether a window is room tone in a band, by the band's pauses (pausesIn (band,
        betweenWords)): those between the words where they were asked for and judge frames,
        else those against the range's quietest stretches. */
    template <typename PausesIn>
    bool heardAsRoomTone (const PausesIn& pausesIn, Band band, int64 at, int64 samples, bool betweenWords)
    {
        const auto* pauses = &pausesIn (band, betweenWords);

        if (betweenWords && ! pauses->judgesFrames())
            pauses = &pausesIn (band, false);

        return pauses->holdsRoomTone (at, samples);
    }

    /** The shortest pause between sounds that a range judged by its pauses alone must hold: a
        word's quiet syllables may stay as quiet as the room for a fifth of a second, not for
        this long. */
    constexpr double pauseBetweenWordsSeconds = 0.45;

    /** What the grain search judges a range's windows against: the speech level, the
        loudest window, or the pauses alone. */
    enum class Judged
    {
        bySpeech,       // windows under the middle of those within 15 dB of the loudest
        byLoudest,      // windows 6 dB under the loudest, where a pause lies between sounds
        byPausesAlone   // any window wholly in a pause, where one of 0.45 s lies between sounds
    };

    /** The selection of the grain search over scored windows of grainLength samples of a range.
        byLoudest takes the loudest window for the speech level, for a range the first
        selection found no room tone in: where a soft voice stands within 15 dB of its room
        tone and room tone fills most of the range, the middle of the windows within 15 dB
        of the loudest is room tone itself, and no window lies under it. byPausesAlone, for
        a range judged in the band where speech is that neither found room tone in, takes
        what lies in its pauses at whatever level: beside a soft voice over hum or a whine,
        every window of it may lie within a few dB of every other. However it is judged, a
        window is taken only where every frame of it is room tone over 1 kHz too
        (heardOverPresence): a breath or a whisper under rumble or a fan, a soft word under
        hum, hardly shows in the band a range is judged in. */
    bool chooseGrains (const ChapterReader& reader, std::vector<GrainCandidate> candidates, const PausesOf& pausesOf,
                       const HeardOverPresence& heardOverPresence, int64 grainLength, int channels, Judged judged,
                       std::vector<mc::Buf>& grains, double& quietRms)
    {
        quietRms = 0.0;

        if (candidates.empty())
            return false;

        std::stable_sort (candidates.begin(), candidates.end(),
                          [] (const GrainCandidate& a, const GrainCandidate& b) { return a.energy < b.energy; });

        const auto numCandidates = candidates.size();
        const auto loudest = candidates.back().energy;

        // The speech level: the middle of the windows within 15 dB of the loudest.
        size_t numLoud = 0;
        while (numLoud < numCandidates && candidates[numCandidates - 1 - numLoud].energy > 0.03162277660168379 * loudest)
            ++numLoud;

        const auto speech = numLoud > 0 ? candidates[numCandidates - numLoud + numLoud / 2].energy : loudest;

        quietRms = quietRmsOf (candidates, channels, grainLength);

        const auto energyLimit = 0.01 * speech;
        const auto peakLimit = 7.943282347242816 * quietRms;

        // Room tone is made of pauses only, never of words nor of the decay or settling
        // beside them: a window is taken only where it lies wholly inside a pause, every
        // frame of it as quiet as the room tone of the pauses (PausesInRange); a window
        // that reaches into a pause long enough to hold it is moved inside it. In a
        // chapter with no pause anywhere (cut close round its words) none is left, and
        // the caller pads with silence. The windows 20 dB under the speech, without a
        // peak 18 dB over the quiet reference, are taken first; where none of them lies
        // in a pause (a room whose tone is loud beside the speech, a pause with a click
        // in it) windows 10 dB under the speech are enough, in the pauses found against
        // the room tone of all of them: a loud room is still a room, where a chapter
        // with no pause, whose softest stretches are words, has no window that far
        // under its speech. The pauses are found only once a window has passed the
        // other tests: a range of one steady sound has no pause, and costs no search
        // for one. Where no window lies in the pauses found against the range's quietest
        // stretches, both passes are made again in those found between its words
        // (PausesInRange): a mastered chapter's ends may be far quieter than its pauses.
        std::vector<int64> chosen;
        bool betweenWords = false;

        auto pass = [&] (bool strict, double ceiling)
        {
            for (const auto& c : candidates)
            {
                if (chosen.size() >= 24 || c.energy > ceiling)
                    break;

                if (strict && c.peak > peakLimit)
                    continue;

                const auto at = pausesOf (betweenWords).placeInPause (c.start, grainLength, ! strict);

                // A window put in a pause is room tone only where it is over 1 kHz too, where
                // a listener hears a breath or a whispered word that rumble hides.
                if (at >= 0 && ! heardOverPresence (at, grainLength, betweenWords))
                    continue;

                const auto overlaps = std::any_of (chosen.begin(), chosen.end(),
                                                   [&] (int64 s) { return std::abs (at - s) < grainLength; });
                if (at >= 0 && ! overlaps)
                    chosen.push_back (at);
            }
        };

        if (judged == Judged::byPausesAlone)
        {
            for (const auto among : { false, true })
            {
                betweenWords = among;

                if (chosen.empty() && pausesOf (betweenWords).longestPauseBetweenSounds() >= pauseBetweenWordsSeconds)
                    pass (false, loudest);
            }
        }
        else if (judged == Judged::byLoudest)
        {
            // The soft voice's pauses, 6 dB under its loudest window, are found as below; only
            // where one lies between its sounds. A range with none may be one word after a
            // lead-in that holds a breath, whose room tone is then the breath. A range with no
            // window that far under the loudest (one steady sound) costs no search for pauses.
            const auto ceiling = 0.25 * loudest;

            for (const auto among : { false, true })
            {
                betweenWords = among;

                if (chosen.empty() && candidates.front().energy <= ceiling
                    && pausesOf (betweenWords).hasPauseBetweenSounds())
                    pass (false, ceiling);
            }
        }
        else
        {
            for (const auto among : { false, true })
            {
                betweenWords = among;

                if (chosen.empty())
                    pass (true, energyLimit);

                if (chosen.empty())
                    pass (false, 10.0 * energyLimit);
            }

            // A soft voice may stand only 6 dB over its room tone: its pauses are room tone
            // all the same, found against the room tone of every window that far under it.
            for (const auto among : { false, true })
            {
                betweenWords = among;

                if (chosen.empty())
                    pass (false, 25.0 * energyLimit);
            }
        }

        if (chosen.empty())
            return false;

        grains.clear();
        grains.reserve (chosen.size());

        // A reader may fill a second channel even for a mono grain; that goes here.
        std::vector<float> spare (channels > 1 ? 0 : (size_t) grainLength);

        for (auto start : chosen)
        {
            mc::Buf grain;
            grain.setSize (channels, grainLength);
            float* pointers[2] = { grain.data[0].data(), channels > 1 ? grain.data[1].data() : spare.data() };
            reader (pointers, (int) grainLength, start);
            grains.push_back (std::move (grain));
        }

        return true;
    }

    /** [near - seconds, near + seconds) in samples, without overflowing for any near. */
    std::pair<int64, int64> searchRange (int64 near, double seconds, double rate)
    {
        constexpr int64 limit = (int64) 1 << 61;
        const auto centre = juce::jlimit (-limit, limit, near);
        const auto reach = (int64) (seconds * rate);
        return { centre - reach, centre + reach };
    }
}

bool collectGrains (const ChapterReader& reader, juce::int64 length, double rate, int channels,
                    double grainSeconds, juce::int64 from, juce::int64 to,
                    std::vector<mc::Buf>& grains, double& quietRms)
{
    quietRms = 0.0;

    if (reader == nullptr)
        return false;

    const auto grainLength = grainLengthFor (grainSeconds, rate);
    const auto rangeStart = juce::jlimit ((int64) 0, std::max ((int64) 0, length), from);
    const auto rangeEnd = juce::jlimit (rangeStart, std::max (rangeStart, length), to);

    if (rangeEnd - rangeStart < 3 * grainLength)
        return false;

    const auto numChannels = juce::jlimit (1, 2, channels);
    double heardQuietRms = 0.0;

    // Each band's scan and pauses, made when first asked for: every window is also judged
    // by the pauses over 1 kHz.
    struct BandScan
    {
        ChapterReader judgedBy;
        std::optional<RangeScan> scan;
        std::optional<PausesInRange> pauses[2];
    };

    BandScan bands[3] = { { reader, {}, {} },
                          { bandReaderOf (reader, numChannels, rate, Band::speech), {}, {} },
                          { bandReaderOf (reader, numChannels, rate, Band::presence), {}, {} } };

    auto scanIn = [&] (Band band) -> const RangeScan&
    {
        auto& scanned = bands[(int) band];

        if (! scanned.scan.has_value())
            scanned.scan = scoreWindows ({ scanned.judgedBy }, rangeStart, rangeEnd, scanStepFor (rate), numChannels, rate,
                                         { grainLength });

        return *scanned.scan;
    };

    auto pausesIn = [&] (Band band, bool betweenWords) -> const PausesInRange&
    {
        auto& found = bands[(int) band].pauses[betweenWords ? 1 : 0];

        if (! found.has_value())
            found.emplace (scanIn (band).frames, rate, rangeStart, rangeEnd, bands[(int) band].judgedBy, numChannels,
                           betweenWords, band != Band::full);

        return *found;
    };

    const HeardOverPresence heardOverPresence = [&] (int64 at, int64 samples, bool betweenWords)
    {
        return heardAsRoomTone (pausesIn, Band::presence, at, samples, betweenWords);
    };

    // Where every selection over the full band fails, the range's windows and pauses are
    // judged in the band where speech is, by its pauses alone and a soft voice's: hum or a
    // whine may fill the full band so evenly that a soft voice's pauses do not show in it.
    // The grains are read over the full band, as the room sounds, and the quiet reference
    // is the full band's.
    for (const auto inBand : { false, true })
    {
        const auto band = inBand ? Band::speech : Band::full;
        const PausesOf pausesOf = [&, band] (bool betweenWords) -> const PausesInRange& { return pausesIn (band, betweenWords); };

        const auto choices = inBand ? std::vector<Judged> { Judged::byPausesAlone }
                                    : std::vector<Judged> { Judged::bySpeech, Judged::byLoudest };

        for (const auto judged : choices)
        {
            if (chooseGrains (reader, scanIn (band).byGrain[0], pausesOf, heardOverPresence,
                              grainLength, numChannels, judged, grains, quietRms))
            {
                if (inBand)
                    quietRms = heardQuietRms;

                return true;
            }
        }

        if (! inBand)
            heardQuietRms = quietRms;
    }

    quietRms = heardQuietRms;
    return false;
}

namespace
{
    /** The grains a tone is made from, and the RMS of the quiet reference window. */
    struct ToneGrains
    {
        std::vector<mc::Buf> grains;
        double quietRms = 0.0;
    };

    /**
        The searches for grains, nearest first: 0.5 s grains within 30 s of near, then
        150 s, then the whole chapter, then the same with 0.25 s grains; where none finds
        room tone, all of them again judged by the loudest window (a soft voice's range,
        chooseGrains). A search near near must find 8 grains to count, the whole chapter
        one. Where still none does, the search within 30 s of near is made once more with
        the windows and pauses judged in the band where speech is (hum or a whine may fill
        the full band so evenly that a soft voice's pauses do not show in it), taking one
        grain as the whole chapter's does: no further, so a chapter of an hour of room tone
        alone costs no more than a minute of it filtered.
        Every search writes the one set of grains and the one quiet level, so what is
        left is the accepted search's; the quiet level is always the full band's. Searches
        over one range share one scan of it for both grain lengths. A window any search
        takes is room tone only where it is over 1 kHz too (Band::presence): the range is
        scanned there once a window is to be judged so.
    */
    class GrainSearch
    {
    public:
        explicit GrainSearch (const Chapter& source)
            : chapter (source),
              own (source, 1),
              channels (juce::jlimit (1, 2, (int) source.channels)),
              reader (readerFor (own[0])),
              length (source.length()),
              rate (source.rate > 0.0 ? source.rate : 44100.0),
              step (scanStepFor (rate)),
              grainLengths { grainLengthFor (0.5, rate), grainLengthFor (0.25, rate) },
              readers { reader }
        {
        }

        /** Runs the searches until one is accepted; false when none is, or once abandoned
            is set (checked before each search: one under way runs to its end). */
        bool run (int64 near, ToneGrains& found, const std::atomic<bool>& abandoned)
        {
            const auto near30 = searchRange (near, 30.0, rate);
            const auto near150 = searchRange (near, 150.0, rate);

            auto accepted = [&] (int grain, std::pair<int64, int64> range, size_t fewest, Judged judged)
            {
                return ! abandoned.load() && search (grain, range.first, range.second, fewest, judged, found);
            };

            for (const auto judged : { Judged::bySpeech, Judged::byLoudest })
                for (int grain = 0; grain < 2; ++grain)
                    if (accepted (grain, near30, 8, judged) || accepted (grain, near150, 8, judged)
                        || accepted (grain, { 0, length }, 1, judged))
                        return true;

            for (int grain = 0; grain < 2; ++grain)
                if (accepted (grain, near30, 1, Judged::byPausesAlone))
                    return true;

            return false;
        }

        /** The sentence of a read of the search's that failed; empty while none has. */
        juce::String readFailure() const
        {
            if (auto failure = own.readFailure(); failure.isNotEmpty())
                return failure;

            return shared != nullptr ? shared->readFailure() : juce::String();
        }

    private:
        /** A range scanned once for both grain lengths, over the full band or in a band
            where speech is, and the pauses found in it once asked for. */
        struct Scan
        {
            const int64 rangeStart, rangeEnd;
            const Band band;
            const ChapterReader judgedBy; // what its windows were read by, and its pauses are
            RangeScan windows;
            std::optional<PausesInRange> pauses[2]; // against the range's quietest stretches, and between its words
        };

        /** One search; judged byPausesAlone, in the band where speech is. */
        bool search (int grainIndex, int64 from, int64 to, size_t fewest, Judged judged, ToneGrains& found)
        {
            const auto inBand = judged == Judged::byPausesAlone;
            const auto band = inBand ? Band::speech : Band::full;
            const auto grainLength = grainLengths[(size_t) grainIndex];
            const auto rangeStart = juce::jlimit ((int64) 0, length, from);
            const auto rangeEnd = juce::jlimit (rangeStart, std::max (rangeStart, length), to);

            if (rangeEnd - rangeStart < 3 * grainLength)
                return false;

            auto& scan = scanOf (rangeStart, rangeEnd, band);
            const PausesOf pausesOf = [&] (bool betweenWords) -> const PausesInRange& { return pausesIn (scan, betweenWords); };

            // The range is scanned over 1 kHz only once a window is to be judged there.
            const auto pausesInBand = [&] (Band inBand, bool betweenWords) -> const PausesInRange&
            {
                return pausesIn (scanOf (rangeStart, rangeEnd, inBand), betweenWords);
            };
            const HeardOverPresence heardOverPresence = [&] (int64 at, int64 samples, bool betweenWords)
            {
                return heardAsRoomTone (pausesInBand, Band::presence, at, samples, betweenWords);
            };

            if (! chooseGrains (reader, scan.windows.byGrain[(size_t) grainIndex], pausesOf,
                                heardOverPresence, grainLength, channels, judged, found.grains,
                                found.quietRms)
                || found.grains.size() < fewest)
                return false;

            // The tone is kept under the quiet level of the room as it sounds.
            if (inBand)
                found.quietRms = quietRmsAmong (scanOf (rangeStart, rangeEnd, Band::full).windows.byGrain[(size_t) grainIndex],
                                                channels, grainLength);

            return true;
        }

        /** The pauses of a scanned range, found when first asked for. */
        const PausesInRange& pausesIn (Scan& scan, bool betweenWords)
        {
            auto& pauses = scan.pauses[betweenWords ? 1 : 0];

            if (! pauses.has_value())
                pauses.emplace (scan.windows.frames, rate, scan.rangeStart, scan.rangeEnd, scan.judgedBy, channels,
                                betweenWords, scan.band != Band::full);

            return *pauses;
        }

        /** The range scanned for both grain lengths, in a band, and its pauses: each range
            is read once for each band. */
        Scan& scanOf (int64 rangeStart, int64 rangeEnd, Band band)
        {
            for (auto& scan : scans)
                if (scan.rangeStart == rangeStart && scan.rangeEnd == rangeEnd && scan.band == band)
                    return scan;

            if (rangeEnd - rangeStart >= (int64) (600.0 * rate))
                shareOutReading();

            std::vector<ChapterReader> judgedBy;

            for (const auto& each : readers)
                judgedBy.push_back (band == Band::full ? each : bandReaderOf (each, channels, rate, band));

            scans.push_back ({ rangeStart, rangeEnd, band, judgedBy[0],
                               scoreWindows (judgedBy, rangeStart, rangeEnd, step, channels, rate, grainLengths), {} });
            return scans.back();
        }

        /** A long range is shared out between a few threads, each over its own copy. */
        void shareOutReading()
        {
            if (readers.size() > 1 || readingThreads() < 2)
                return;

            shared = std::make_unique<ChapterReaders> (chapter, readingThreads() - 1);

            // Without copies of its own the one reader is the chapter, already read here.
            if (&(*shared)[0] == &chapter)
                return;

            for (int thread = 0; thread < shared->size(); ++thread)
                readers.push_back (readerFor ((*shared)[thread]));
        }

        const Chapter& chapter;
        const ChapterReaders own;
        std::unique_ptr<ChapterReaders> shared;
        const int channels;
        const ChapterReader reader;
        const int64 length;
        const double rate;
        const int64 step;
        const std::vector<int64> grainLengths;
        std::deque<Scan> scans; // never moved, so a scan handed out stays put
        std::vector<ChapterReader> readers;
    };

    /** How far a window's offset in its grain may move to continue the window before it
        (bestContinuation), in samples: half a period of 50 Hz mains hum. */
    int64 continuationReachFor (double rate)
    {
        return (int64) (0.01 * rate);
    }

    /** The normalised cross-correlation of length samples of a from aFrom and of b from
        bFrom, over every channel, taking every stride-th sample: 1 where they are one
        waveform, near 0 for noise. */
    double correlationOf (const mc::Buf& a, int64 aFrom, const mc::Buf& b, int64 bFrom, int64 length, int64 stride = 1)
    {
        double cross = 0.0, aEnergy = 0.0, bEnergy = 0.0;

        for (int c = 0; c < a.channels; ++c)
        {
            const auto* x = a.data[(size_t) c].data() + aFrom;
            const auto* y = b.data[(size_t) c].data() + bFrom;

            for (int64 j = 0; j < length; j += stride)
            {
                cross += (double) x[j] * (double) y[j];
                aEnergy += (double) x[j] * (double) x[j];
                bEnergy += (double) y[j] * (double) y[j];
            }
        }

        return aEnergy > 0.0 && bEnergy > 0.0 ? cross / std::sqrt (aEnergy * bEnergy) : 0.0;
    }

    /** Where within reach of offset a window of grain best continues the window laid
        before it, of previous from previousOffset: the start whose first samples
        correlate best with what that window goes on with where the new one fades in (a
        coarse pass over every fourth start and sample, then a fine one around the
        best). Room tone of noise is the same wherever it is cut; a hum or a whine is a
        tone, and windows of it in no particular phase would beat against each other as
        they cross, the level swelling and sinking by several dB from one window to the
        next. */
    int64 bestContinuation (const mc::Buf& previous, int64 previousOffset, const mc::Buf& grain, int64 offset,
                            int64 hop, int64 windowLength, double rate)
    {
        const auto last = grain.samples - windowLength;
        const auto reach = continuationReachFor (rate);
        const auto lo = std::max ((int64) 0, offset - reach), hi = std::min (last, offset + reach);
        const auto compared = std::min (hop, std::max ((int64) 64, (int64) (0.025 * rate)));
        jassert (previousOffset + hop + compared <= previous.samples); // the window laid before has that much left

        auto bestAmong = [&] (int64 from, int64 to, int64 step)
        {
            auto best = from;
            auto bestScore = -2.0;

            for (auto start = from; start <= to; start += step)
            {
                const auto score = correlationOf (previous, previousOffset + hop, grain, start, compared, step);

                if (score > bestScore)
                {
                    best = start;
                    bestScore = score;
                }
            }

            return best;
        };

        const auto coarse = bestAmong (lo, hi, 4);
        return bestAmong (std::max (lo, coarse - 4), std::min (hi, coarse + 4), 1);
    }

    /** Evens out the level where two windows cross, over the hop samples of the tone from
        p on: the sine windows keep the level of grains that are uncorrelated, but two that
        continue one waveform (correlation up to 1) add in amplitude and would swell by up
        to 3 dB in the middle of the crossing. Only samples inside the tone are touched. */
    void evenOutCrossing (mc::Buf& tone, int64 p, int64 hop, const std::vector<float>& window, double correlation)
    {
        const auto r = juce::jlimit (0.0, 1.0, correlation);

        if (r <= 0.0)
            return;

        const auto jFrom = std::max ((int64) 0, -p), jTo = std::min (hop, tone.samples - p);

        for (auto j = jFrom; j < jTo; ++j)
        {
            const auto rising = (double) window[(size_t) j], falling = (double) window[(size_t) (j + hop)];
            const auto gain = (float) (1.0 / std::sqrt (1.0 + 2.0 * r * rising * falling));

            for (auto& channel : tone.data)
                channel[(size_t) (p + j)] *= gain;
        }
    }

    /**
        count samples (at most 2147483647) of windows of random grains at random
        offsets, laid half a window apart from half a window before the start, so
        that every sample lies under two windows. A grain never plays twice in a row
        when there are two or more. Each window's offset then moves by up to 10 ms to
        where it best continues the window before it (bestContinuation), so a window
        leaves that much of its grain unused, and where the two are correlated the
        level is evened out where they cross. The same grains give the same tone
        every time.
    */
    mc::Buf stitchGrains (const std::vector<mc::Buf>& grains, int64 count, double rate)
    {
        const auto grainLength = grains[0].samples;
        const auto channels = grains[0].channels;
        const auto windowLength = std::max ((int64) 64, std::min (grainLength - 2 * continuationReachFor (rate),
                                                                  (int64) (0.25 * rate)));
        const auto hop = windowLength / 2;

        // A sine window: two of them half a window apart add up to one in power, so
        // uncorrelated grains hold a steady level with no flutter at the hop rate.
        std::vector<float> window ((size_t) windowLength);
        for (int64 j = 0; j < windowLength; ++j)
            window[(size_t) j] = (float) std::sin (((double) j + 0.5) * juce::MathConstants<double>::pi
                                                   / (double) windowLength);

        const auto toneLength = std::min (count, (int64) 2147483647);
        mc::Buf tone;
        tone.setSize (channels, toneLength);

        juce::Random random (246132748);
        const auto numGrains = (int) grains.size();
        const auto canMove = grainLength - windowLength >= 1;
        int previous = -1;
        int64 previousOffset = 0;

        for (int64 p = -hop; p < toneLength; p += hop)
        {
            auto index = random.nextInt (numGrains);

            if (index == previous)
                index = (previous + 1) % numGrains;

            auto offset = canMove ? (int64) random.nextInt ((int) (grainLength - windowLength + 1)) : (int64) 0;

            if (previous >= 0 && canMove)
                offset = bestContinuation (grains[(size_t) previous], previousOffset, grains[(size_t) index], offset,
                                           hop, windowLength, rate);

            const auto jFrom = std::max ((int64) 0, -p);
            const auto jTo = std::min (windowLength, toneLength - p);

            for (int c = 0; c < channels; ++c)
            {
                const auto* grain = grains[(size_t) index].data[(size_t) c].data() + offset;
                auto* dest = tone.data[(size_t) c].data() + p;

                for (auto j = jFrom; j < jTo; ++j)
                    dest[j] += grain[j] * window[(size_t) j];
            }

            if (previous >= 0)
                evenOutCrossing (tone, p, hop, window,
                                 correlationOf (grains[(size_t) previous], previousOffset + hop,
                                                grains[(size_t) index], offset, hop));

            previous = index;
            previousOffset = offset;
        }

        return tone;
    }

    /** Low cut at 40 Hz, so no rumble builds up from the stitched grains; the first
        sample of each channel becomes exactly 0. */
    void cutRumble (mc::Buf& tone, double rate)
    {
        const auto b = std::exp (-2.0 * juce::MathConstants<double>::pi * 40.0 / rate);

        for (auto& channel : tone.data)
        {
            if (channel.empty())
                continue;

            double state = channel[0];

            for (auto& x : channel)
            {
                state = (1.0 - b) * (double) x + b * state;
                x = (float) ((double) x - state);
            }
        }
    }

    /** Only ever turned down: the tone's RMS ends no higher than the quiet reference's.
        Not its peak: room tone peaks 10 dB or more over its RMS, and a tone held under it
        would lie that far under the room, a hole in a grown pause or a selection laid
        over with it. */
    void keepUnderQuietLevel (mc::Buf& tone, double quietRms)
    {
        if (! (quietRms > 0.0) || tone.samples <= 0)
            return;

        double squares = 0.0;

        for (auto& channel : tone.data)
        {
            auto* samples = channel.data();
            squares += scanSquares (&samples, 1, 0, (int) channel.size());
        }

        const auto rms = std::sqrt (squares / ((double) tone.channels * (double) tone.samples));

        if (rms > quietRms)
        {
            const auto scale = (float) (quietRms / rms);

            for (auto& channel : tone.data)
                juce::FloatVectorOperations::multiply (channel.data(), scale, (int) channel.size());
        }
    }
}

namespace
{
    /** What a search for grains came to: the grains, whether one was accepted, and the
        sentence of a read it made that failed. */
    struct SearchOutcome
    {
        ToneGrains found;
        bool accepted = false;
        juce::String unread;
    };

    SearchOutcome searchForGrains (const Chapter& chapter, int64 near, const std::atomic<bool>& abandoned)
    {
        SearchOutcome outcome;
        GrainSearch search (chapter);
        outcome.accepted = search.run (near, outcome.found, abandoned);
        outcome.unread = search.readFailure();
        return outcome;
    }

    /** The tones of the counts stitched from what the search found, as makeRoomTones says. */
    bool tonesFrom (const SearchOutcome& outcome, double chapterRate, const std::vector<juce::int64>& counts,
                    std::vector<juce::AudioBuffer<float>>& outs, juce::String& unread)
    {
        const auto& found = outcome.found;

        // Grains from a stretch that did not read are not the room's tone.
        unread = outcome.unread;

        if (! outcome.accepted || unread.isNotEmpty() || found.grains.empty())
            return false;

        const auto rate = chapterRate > 0.0 ? chapterRate : 44100.0;
        outs.assign (counts.size(), {});

        for (size_t i = 0; i < counts.size(); ++i)
        {
            if (counts[i] <= 0)
                continue;

            // Each tone is stitched afresh, so it is the tone a search of its own would give.
            auto tone = stitchGrains (found.grains, counts[i], rate);
            cutRumble (tone, rate);
            keepUnderQuietLevel (tone, found.quietRms);

            auto& out = outs[i];
            out.setSize (tone.channels, (int) tone.samples, false, false, true);

            for (int c = 0; c < tone.channels; ++c)
                out.copyFrom (c, 0, tone.data[(size_t) c].data(), (int) tone.samples);
        }

        return true;
    }
}

bool makeRoomTones (const Chapter& chapter, const std::vector<juce::int64>& counts,
                    std::vector<juce::AudioBuffer<float>>& outs, juce::int64 near, juce::String& unread)
{
    const std::atomic<bool> never { false };
    return tonesFrom (searchForGrains (chapter, near, never), chapter.rate, counts, outs, unread);
}

//==============================================================================
struct RoomToneSearch::Outcome
{
    SearchOutcome searched;
    bool done = false;
};

RoomToneSearch::RoomToneSearch (const Chapter& source, juce::int64 nearPosition)
    : chapter (source), near (nearPosition), outcome (std::make_unique<Outcome>())
{
    try
    {
        searching = std::thread ([this] { search(); });
    }
    catch (const std::system_error&)
    {
        // No thread to be had: the search is made when the tones are asked for.
    }
}

void RoomToneSearch::search()
{
    outcome->searched = searchForGrains (chapter, near, abandoned);
    outcome->done = true;
}

RoomToneSearch::~RoomToneSearch()
{
    abandoned = true;

    if (searching.joinable())
        searching.join();
}

bool RoomToneSearch::makeTones (const std::vector<juce::int64>& counts, std::vector<juce::AudioBuffer<float>>& outs,
                                juce::String& unread)
{
    if (searching.joinable())
        searching.join();

    if (! outcome->done)
        search();

    return tonesFrom (outcome->searched, chapter.rate, counts, outs, unread);
}

//==============================================================================
bool makeRoomTone (const Chapter& chapter, juce::int64 count, juce::AudioBuffer<float>& out, juce::int64 near,
                   juce::String& unread)
{
    std::vector<juce::AudioBuffer<float>> tones;

    if (! makeRoomTones (chapter, { count }, tones, near, unread) || count <= 0)
        return false;

    std::swap (out, tones.front());
    return true;
}

bool makeRoomTone (const Chapter& chapter, juce::int64 count, juce::AudioBuffer<float>& out, juce::int64 near)
{
    juce::String unread;
    return makeRoomTone (chapter, count, out, near, unread);
}

juce::int64 roomToneHandleFor (double rate)
{
    return longestJoinFade (rate);
}

bool insertRoomTone (Chapter& chapter, const juce::File& folder, juce::int64 from, juce::int64 to,
                     juce::String& error)
{
    from = std::max ((int64) 0, from);
    to = std::min (to, chapter.length());

    if (from >= to)
    {
        error = "Nothing is selected.";
        return false;
    }

    juce::AudioBuffer<float> tone;
    juce::String unread;
    const auto handle = roomToneHandleFor (chapter.rate);

    if (! makeRoomTone (chapter, to - from + 2 * handle, tone, chapter.length() / 2, unread))
    {
        error = unread.isNotEmpty() ? unread : juce::String ("This chapter is too short to find any room tone in.");
        return false;
    }

    const auto file = nextIntermediate (chapter, folder);

    {
        auto writer = createFloatWavWriter (file, chapter.rate, tone.getNumChannels(), error);

        if (writer == nullptr)
            return false;

        const auto n = (int) std::min ((int64) tone.getNumSamples(), to - from + 2 * handle);

        // A tone cut short by a full disk would shorten the chapter without a word.
        if (! writer->writeFromAudioSampleBuffer (tone, 0, n) || ! writer->finish())
        {
            writer.reset();
            file.deleteFile();
            error = "Could not write to " + file.getFullPathName();
            return false;
        }
    }

    juce::AudioFormatManager formats;
    lk::registerReadableFormats (formats);
    auto reader = openTakeReader (formats, file);

    if (reader == nullptr)
    {
        error = "The room tone was written but could not be read back.";
        return false;
    }

    const auto played = std::min (to - from, reader->lengthInSamples - 2 * handle);
    auto peaks = std::make_unique<Peaks>();
    peaks->buildFrom (*reader);
    const auto take = chapter.addTake (file, std::move (reader), std::move (peaks));

    const juce::ScopedLock sl (chapter.lock);
    chapter.replaceRange (from, to, take, handle, played, layInMastered (chapter));
    return true;
}

} // namespace lk
