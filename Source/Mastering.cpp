#include "Mastering.h"

#include "Chapter.h"
#include "EngineInput.h"
#include "FileWriting.h"
#include "Peaks.h"
#include "Strip.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cmath>
#include <complex>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

namespace lk
{

//==============================================================================
// Low roll-off filter

void RollOff::prepare (double sampleRate, int numChannels)
{
    rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    channels = juce::jlimit (1, 2, numChannels);
    computeCoefficients();

    for (auto& channelState : state)
        for (auto& s : channelState)
            s = 0.0;
}

void RollOff::setCutoff (double newHz)
{
    const auto clamped = juce::jlimit (20.0, 200.0, newHz);

    if (std::abs (clamped - hz) >= 1e-9)
    {
        hz = clamped;
        computeCoefficients();
    }
}

void RollOff::computeCoefficients() noexcept
{
    // A Butterworth (Q = 1/sqrt 2) section, as the engine's own high-pass works it out.
    strip::Biquad section;
    section.setHighPass (2.0 * juce::MathConstants<double>::pi * hz / rate, std::sqrt (2.0));
    b0 = section.b0;
    b1 = section.b1;
    b2 = section.b2;
    a1 = section.a1;
    a2 = section.a2;
}

void RollOff::process (float* const* channelData, int numChannels, int numSamples) noexcept
{
    if (channelData == nullptr)
        return;

    const auto sections = slope == Steep ? 2 : 1;

    // A state this small is set to exactly 0, so the filter settles to true silence
    // instead of running on in denormals.
    auto settle = [] (double v) { return std::abs (v) <= 1e-25 ? 0.0 : v; };

    for (int ch = 0; ch < juce::jmin (channels, numChannels); ++ch)
    {
        auto* samples = channelData[ch];
        if (samples == nullptr)
            continue;

        auto* z = state[ch];

        for (int i = 0; i < numSamples; ++i)
        {
            auto x = (double) samples[i];

            for (int s = 0; s < sections; ++s)
            {
                auto& z1 = z[2 * s];
                auto& z2 = z[2 * s + 1];
                const auto y = b0 * x + z1;
                z1 = settle (b1 * x - a1 * y + z2);
                z2 = settle (b2 * x - a2 * y);
                x = y;
            }

            samples[i] = (float) x;
        }
    }
}

//==============================================================================
// Sibilance finder

namespace
{
    struct SibilantFrame
    {
        double share = 0.0;
        double level = 0.0;
        std::vector<float> spectrum;
    };
}

double findSibilantHz (juce::int64 length, double rate, int channels, const SibilanceReader& read)
{
    constexpr int frameSize = 2048;
    constexpr int bins = 1025;

    if (rate < 8000.0 || length < 16384 || read == nullptr)
        return 0.0;

    const auto hops = (length - frameSize) / 1024;
    const auto budget = std::max<juce::int64> (1, (juce::int64) (60.0 * rate / 1024.0));
    const auto step = std::max<juce::int64> (1, hops / budget);

    const auto first = (int) std::floor (6144000.0 / rate);
    const auto last = std::min (1024, (int) std::ceil (22528000.0 / rate));

    if (! (first + 4 < last))
        return 0.0;

    std::vector<double> window (frameSize);
    for (int i = 0; i < frameSize; ++i)
        window[(size_t) i] = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / 2047.0);

    const auto numChannels = juce::jlimit (1, 2, channels);
    juce::AudioBuffer<float> block (numChannels, frameSize);
    std::vector<std::complex<double>> data (frameSize);
    strip::FFT fft;
    fft.init (frameSize);

    std::vector<SibilantFrame> frames;

    for (juce::int64 h = 0; h < hops; h += step)
    {
        block.clear();
        read (h * 1024, block);

        for (int i = 0; i < frameSize; ++i)
        {
            auto sum = (double) block.getSample (0, i);
            if (numChannels > 1)
                sum += (double) block.getSample (1, i);
            data[(size_t) i] = { sum / numChannels * window[(size_t) i], 0.0 };
        }

        fft.run (data.data(), false);

        SibilantFrame frame;
        frame.spectrum.resize (bins);
        auto total = 0.0, band = 0.0;

        for (int k = 0; k < bins; ++k)
        {
            const auto re = data[(size_t) k].real(), im = data[(size_t) k].imag();
            const auto p = (std::isinf (re) || std::isinf (im)) ? std::numeric_limits<double>::infinity()
                                                                 : re * re + im * im;
            frame.spectrum[(size_t) k] = (float) p;
            total += p;
            if (k >= first && k <= last)
                band += p;
        }

        if (total > 1e-18)
        {
            frame.share = band / total;
            frame.level = 10.0 * std::log10 (total / 1025.0 + 1e-20);
            frames.push_back (std::move (frame));
        }
    }

    if (frames.size() < 40)
        return 0.0;

    // The louder two thirds: the pauses drop out.
    std::vector<double> levels;
    for (auto& f : frames)
        levels.push_back (f.level);
    std::sort (levels.begin(), levels.end());
    const auto loudFrom = levels[levels.size() / 3];

    std::vector<const SibilantFrame*> loud;
    for (auto& f : frames)
        if (f.level >= loudFrom)
            loud.push_back (&f);

    if (loud.size() < 24)
        return 0.0;

    std::stable_sort (loud.begin(), loud.end(),
                      [] (const SibilantFrame* a, const SibilantFrame* b) { return a->share > b->share; });

    const auto count = loud.size();
    const auto sibilantCount = std::max<size_t> (8, count / 12);
    const auto plainCount = count / 2;

    std::vector<double> a (bins, 0.0), b (bins, 0.0);
    for (size_t i = 0; i < sibilantCount; ++i)
        for (int k = 0; k < bins; ++k)
            a[(size_t) k] += loud[i]->spectrum[(size_t) k];
    for (size_t i = count - plainCount; i < count; ++i)
        for (int k = 0; k < bins; ++k)
            b[(size_t) k] += loud[i]->spectrum[(size_t) k];

    auto sumA = 0.0, sumB = 0.0;
    for (int k = 0; k < bins; ++k)
    {
        sumA += a[(size_t) k];
        sumB += b[(size_t) k];
    }

    if (! (sumA > 0.0) || ! (sumB > 0.0))
        return 0.0;

    // Where, in proportion to their whole spectra, the sibilant frames carry more power.
    std::vector<double> excess (bins, 0.0), smooth (bins, 0.0);
    for (int k = first; k <= last; ++k)
        excess[(size_t) k] = std::max (0.0, a[(size_t) k] / sumA - b[(size_t) k] / sumB);

    auto total = 0.0;
    for (int m = first; m <= last; ++m)
    {
        const auto from = std::max (first, m - 2), to = std::min (last, m + 2);
        auto s = 0.0;
        for (int k = from; k <= to; ++k)
            s += excess[(size_t) k];
        smooth[(size_t) m] = s / (to - from + 1);
        total += smooth[(size_t) m];
    }

    if (! (total >= 0.01))
        return 0.0;

    auto answer = first;
    auto running = 0.0;
    for (int m = first; m <= last; ++m)
    {
        running += smooth[(size_t) m];
        if (running >= 0.1 * total)
        {
            answer = m;
            break;
        }
    }

    return juce::jlimit (3000.0, 10000.0, rate * answer / 2048.0);
}

double findSibilantHz (const juce::AudioBuffer<float>& audio, double rate)
{
    const auto length = (juce::int64) audio.getNumSamples();
    const auto channels = juce::jlimit (1, 2, audio.getNumChannels());

    if (audio.getNumChannels() == 0)
        return 0.0;

    return findSibilantHz (length, rate, channels, [&audio, length, channels] (juce::int64 start, juce::AudioBuffer<float>& block)
    {
        const auto count = (int) juce::jmin ((juce::int64) block.getNumSamples(), length - start);
        if (count <= 0)
            return;

        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            block.copyFrom (ch, 0, audio, juce::jmin (ch, channels - 1), (int) start, count);
    });
}

double findSibilantHz (const Chapter& chapter)
{
    return findSibilantHz (chapter.length(), chapter.rate, juce::jlimit (1, 2, (int) chapter.channels),
                           [&chapter] (juce::int64 start, juce::AudioBuffer<float>& block)
                           {
                               chapter.read (block, block.getNumSamples(), start);
                           });
}

//==============================================================================
// Room tone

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

    /**
        Scores every window of [m, S) that starts on the quarter-second grid, for several
        grain lengths at once, in one pass over the range. The range is read in large
        blocks and summed per step of the grid, so each sample is read once however far
        the windows overlap; a window's energy and peak are then put together from the
        steps it covers.
    */
    std::vector<std::vector<GrainCandidate>> scoreWindows (const std::vector<ChapterReader>& readers, int64 m, int64 S,
                                                      int64 step, int channels, const std::vector<int64>& grainLengths)
    {
        std::vector<std::vector<GrainCandidate>> result (grainLengths.size());

        int64 longest = 0;
        for (auto G : grainLengths)
            if (S - m >= G)
                longest = std::max (longest, G);

        if (longest == 0 || step <= 0 || readers.empty())
            return result;

        // Only the samples some window covers are read.
        const auto lastStart = m + ((S - m - std::min (longest, S - m)) / step) * step;
        const auto end = std::min (S, lastStart + longest);
        const auto numSteps = (size_t) ((end - m + step - 1) / step);

        // Per step of the grid: its energy and peak, and the same over its first r samples
        // for each remainder r that a grain length leaves over whole steps.
        std::vector<int64> remainders;
        for (auto G : grainLengths)
            remainders.push_back (G % step);

        std::vector<double> stepEnergy (numSteps, 0.0), stepPeak (numSteps, 0.0);
        std::vector<std::vector<double>> headEnergy (remainders.size(), std::vector<double> (numSteps, 0.0));
        std::vector<std::vector<double>> headPeak (remainders.size(), std::vector<double> (numSteps, 0.0));
        const auto numChannels = juce::jlimit (1, 2, channels);

        // Scans the steps [firstStep, lastStep); parts running at once write disjoint steps.
        auto scanPart = [&] (const ChapterReader& reader, size_t firstStep, size_t lastStep)
        {
            constexpr int blockSize = 1 << 16;
            std::vector<float> scratch[2] = { std::vector<float> (blockSize), std::vector<float> (blockSize) };
            float* pointers[2] = { scratch[0].data(), scratch[1].data() };
            const auto partEnd = std::min (end, m + (int64) lastStep * step);

            // Blocks keep to one grid from m whatever the parts, so every step is summed in
            // the same pieces and the scores do not depend on the number of threads.
            for (auto pos = m + (int64) firstStep * step; pos < partEnd;)
            {
                const auto blockEnd = std::min (partEnd, m + ((pos - m) / blockSize + 1) * blockSize);
                const auto n = (int) (blockEnd - pos);
                reader (pointers, n, pos);

                for (int i = 0; i < n;)
                {
                    const auto at = pos + i - m;
                    const auto index = (size_t) (at / step);
                    const auto inStep = at % step;
                    const auto run = (int) std::min ((int64) (n - i), step - inStep);

                    stepEnergy[index] += scanSquares (pointers, numChannels, i, run);
                    stepPeak[index] = std::max (stepPeak[index], scanPeak (pointers, numChannels, i, run));

                    for (size_t r = 0; r < remainders.size(); ++r)
                    {
                        if (remainders[r] > inStep)
                        {
                            const auto head = (int) std::min ((int64) run, remainders[r] - inStep);
                            headEnergy[r][index] += scanSquares (pointers, numChannels, i, head);
                            headPeak[r][index] = std::max (headPeak[r][index], scanPeak (pointers, numChannels, i, head));
                        }
                    }

                    i += run;
                }

                pos = blockEnd;
            }
        };

        const auto parts = std::min (readers.size(), numSteps);

        if (parts <= 1)
        {
            scanPart (readers[0], 0, numSteps);
        }
        else
        {
            std::vector<std::thread> helpers;

            for (size_t part = 1; part < parts; ++part)
            {
                const auto first = numSteps * part / parts, last = numSteps * (part + 1) / parts;

                try
                {
                    helpers.emplace_back (scanPart, std::cref (readers[part]), first, last);
                }
                catch (const std::system_error&)
                {
                    scanPart (readers[part], first, last); // no thread to spare: do it here
                }
            }

            scanPart (readers[0], 0, numSteps / parts);

            for (auto& helper : helpers)
                helper.join();
        }

        for (size_t g = 0; g < grainLengths.size(); ++g)
        {
            const auto G = grainLengths[g];

            if (S - m < G)
                continue;

            const auto whole = (size_t) (G / step);
            const auto r = remainders[g];
            auto& list = result[g];
            list.reserve ((size_t) ((S - m - G) / step + 1));

            for (int64 p = m; p + G <= S; p += step)
            {
                const auto first = (size_t) ((p - m) / step);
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

        return result;
    }

    /** The selection of the grain search over scored windows of G samples. */
    bool chooseGrains (const ChapterReader& reader, std::vector<GrainCandidate> candidates, int64 G, int channels,
                       std::vector<mc::Buf>& grains, double& quietRms)
    {
        quietRms = 0.0;

        if (candidates.empty())
            return false;

        std::stable_sort (candidates.begin(), candidates.end(),
                          [] (const GrainCandidate& a, const GrainCandidate& b) { return a.energy < b.energy; });

        const auto N = candidates.size();
        const auto loudest = candidates.back().energy;

        // The speech level: the middle of the windows within 15 dB of the loudest.
        size_t K = 0;
        while (K < N && candidates[N - 1 - K].energy > 0.03162277660168379 * loudest)
            ++K;

        const auto speech = K > 0 ? candidates[N - K + K / 2].energy : loudest;

        const auto& quiet = candidates[std::max (N / 10, (size_t) 1) - 1];
        quietRms = std::sqrt (quiet.energy / ((double) channels * (double) G));

        const auto energyLimit = 0.01 * speech;
        const auto peakLimit = 7.943282347242816 * quietRms;

        std::vector<int64> chosen;

        auto pass = [&] (bool strict)
        {
            for (auto& c : candidates)
            {
                if (chosen.size() >= 24 || c.energy > energyLimit)
                    break;

                if (strict && c.peak > peakLimit)
                    continue;

                const auto overlaps = std::any_of (chosen.begin(), chosen.end(),
                                                   [&] (int64 s) { return std::abs (c.start - s) < G; });
                if (! overlaps)
                    chosen.push_back (c.start);
            }
        };

        pass (true);

        if (chosen.empty())
            pass (false);

        if (chosen.empty())
            return false;

        grains.clear();
        grains.reserve (chosen.size());

        // A reader may fill a second channel even for a mono grain; that goes here.
        std::vector<float> spare (channels > 1 ? 0 : (size_t) G);

        for (auto start : chosen)
        {
            mc::Buf grain;
            grain.setSize (channels, G);
            float* pointers[2] = { grain.data[0].data(), channels > 1 ? grain.data[1].data() : spare.data() };
            reader (pointers, (int) G, start);
            grains.push_back (std::move (grain));
        }

        return true;
    }

    /**
        A private copy of the chapter's edit list over its own readers of the same take
        files, so that another thread can render it while this one renders the chapter.
        Null when a take in use cannot be opened again just as it is.
    */
    std::unique_ptr<Chapter> copyForReading (const Chapter& chapter)
    {
        struct TakeInfo
        {
            juce::File file;
            int64 length = 0;
            int channels = 0;
            bool used = false;
        };

        auto copy = std::make_unique<Chapter>();
        std::vector<TakeInfo> infos;

        {
            const juce::ScopedLock sl (chapter.lock);
            copy->rate = chapter.rate;
            copy->channels = chapter.channels;
            copy->segments = chapter.segments;

            for (auto& take : chapter.takes)
                infos.push_back ({ take->file, take->length,
                                   take->reader != nullptr ? (int) take->reader->numChannels : 0, false });
        }

        for (auto& s : copy->segments)
            if (s.take >= 0 && (size_t) s.take < infos.size())
                infos[(size_t) s.take].used = true;

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        for (auto& info : infos)
        {
            std::unique_ptr<juce::AudioFormatReader> reader;

            if (info.used && info.channels > 0)
            {
                reader.reset (formats.createReaderFor (info.file));

                if (reader == nullptr || reader->lengthInSamples < info.length
                    || (int) reader->numChannels != info.channels)
                    return {};
            }

            copy->addTake (info.file, std::move (reader), nullptr);
            copy->takes.back()->length = info.length;
        }

        return copy;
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

    const auto G = grainLengthFor (grainSeconds, rate);
    const auto m = juce::jlimit ((int64) 0, std::max ((int64) 0, length), from);
    const auto S = juce::jlimit (m, std::max (m, length), to);

    if (S - m < 3 * G)
        return false;

    const auto numChannels = juce::jlimit (1, 2, channels);
    auto scored = scoreWindows ({ reader }, m, S, scanStepFor (rate), numChannels, { G });
    return chooseGrains (reader, std::move (scored[0]), G, numChannels, grains, quietRms);
}

bool makeRoomTone (const Chapter& chapter, juce::int64 count, juce::AudioBuffer<float>& out, juce::int64 near)
{
    const auto channels = juce::jlimit (1, 2, (int) chapter.channels);
    const auto reader = readerFor (chapter);
    const auto length = chapter.length();
    const auto rate = chapter.rate > 0.0 ? chapter.rate : 44100.0;
    const auto step = scanStepFor (rate);

    // Searches over one range share one pass over it, for both grain lengths.
    struct Scan
    {
        int64 m = 0, S = 0;
        std::vector<std::vector<GrainCandidate>> byGrain;
    };

    std::vector<Scan> scans;
    std::vector<std::unique_ptr<Chapter>> copies;
    std::vector<ChapterReader> readers { reader };
    std::vector<mc::Buf> grains;
    double quietRms = 0.0;
    const std::vector<int64> grainLengths { grainLengthFor (0.5, rate), grainLengthFor (0.25, rate) };

    auto search = [&] (int grainIndex, int64 from, int64 to, size_t fewest)
    {
        const auto G = grainLengths[(size_t) grainIndex];
        const auto m = juce::jlimit ((int64) 0, length, from);
        const auto S = juce::jlimit (m, std::max (m, length), to);

        if (S - m < 3 * G)
            return false;

        auto found = std::find_if (scans.begin(), scans.end(), [&] (const Scan& s) { return s.m == m && s.S == S; });

        if (found == scans.end())
        {
            // A long range is shared out between a few threads, each over its own copy.
            if (S - m >= (int64) (600.0 * rate) && readers.size() == 1)
            {
                const auto threads = (int) juce::jlimit (1u, 4u, std::thread::hardware_concurrency());

                for (int t = 1; t < threads; ++t)
                {
                    auto copy = copyForReading (chapter);

                    if (copy == nullptr)
                        break;

                    readers.push_back (readerFor (*copy));
                    copies.push_back (std::move (copy));
                }
            }

            scans.push_back ({ m, S, scoreWindows (readers, m, S, step, channels, grainLengths) });
            found = scans.end() - 1;
        }

        return chooseGrains (reader, found->byGrain[(size_t) grainIndex], G, channels, grains, quietRms)
            && grains.size() >= fewest;
    };

    const auto near30 = searchRange (near, 30.0, rate);
    const auto near150 = searchRange (near, 150.0, rate);

    bool accepted = false;

    for (int g = 0; g < 2 && ! accepted; ++g)
        accepted = search (g, near30.first, near30.second, 8)
                || search (g, near150.first, near150.second, 8)
                || search (g, 0, length, 1);

    if (! accepted || count <= 0 || grains.empty())
        return false;

    const auto G = grains[0].samples;
    const auto C = grains[0].channels;
    const auto h = std::max ((int64) 64, std::min (G, (int64) (0.25 * rate)));
    const auto hop = h / 2;

    // A sine window: two of them half a window apart add up to one in power, so
    // uncorrelated grains hold a steady level with no flutter at the hop rate.
    std::vector<float> window ((size_t) h);
    for (int64 j = 0; j < h; ++j)
        window[(size_t) j] = (float) std::sin (((double) j + 0.5) * juce::MathConstants<double>::pi / (double) h);

    const auto N = std::min (count, (int64) 2147483647);
    mc::Buf tone;
    tone.setSize (C, N);

    juce::Random random (246132748);
    const auto n = (int) grains.size();
    int previous = -1;

    for (int64 p = -hop; p < N; p += hop)
    {
        auto index = random.nextInt (n);

        if (index == previous)
            index = (previous + 1) % n;

        previous = index;
        const auto offset = G - h >= 1 ? (int64) random.nextInt ((int) (G - h + 1)) : (int64) 0;

        const auto jFrom = std::max ((int64) 0, -p);
        const auto jTo = std::min (h, N - p);

        for (int c = 0; c < C; ++c)
        {
            const auto* grain = grains[(size_t) index].data[(size_t) c].data() + offset;
            auto* dest = tone.data[(size_t) c].data() + p;

            for (auto j = jFrom; j < jTo; ++j)
                dest[j] += grain[j] * window[(size_t) j];
        }
    }

    // Low cut at 40 Hz, so no rumble builds up from the stitched grains.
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

    // Only ever turned down: the tone's peak ends no higher than the quiet reference's RMS.
    if (quietRms > 0.0)
    {
        float peak = 0.0f;

        for (auto& channel : tone.data)
            for (auto x : channel)
                peak = std::max (peak, std::abs (x));

        if (peak > (float) quietRms)
        {
            const auto scale = (float) (quietRms / peak);

            for (auto& channel : tone.data)
                juce::FloatVectorOperations::multiply (channel.data(), scale, (int) channel.size());
        }
    }

    out.setSize (C, (int) N, false, false, true);

    for (int c = 0; c < C; ++c)
        out.copyFrom (c, 0, tone.data[(size_t) c].data(), (int) N);

    return true;
}

namespace
{
    /** The flag a repair or room tone is laid in with: mastered only when the chapter
        holds something and all of it is mastered. The caller holds the lock. */
    bool layInMastered (const Chapter& chapter)
    {
        return ! chapter.segments.empty()
            && std::all_of (chapter.segments.begin(), chapter.segments.end(),
                            [] (const Segment& s) { return s.mastered; });
    }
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

    if (! makeRoomTone (chapter, to - from, tone, chapter.length() / 2))
    {
        error = "This chapter is too short to find any room tone in.";
        return false;
    }

    const auto file = nextIntermediate (chapter, folder);

    {
        auto writer = createFloatWavWriter (file, chapter.rate, tone.getNumChannels(), error);

        if (writer == nullptr)
            return false;

        const auto n = (int) std::min ((int64) tone.getNumSamples(), to - from);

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
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
    {
        error = "The room tone was written but could not be read back.";
        return false;
    }

    const auto written = reader->lengthInSamples;
    auto peaks = std::make_unique<Peaks>();
    peaks->buildFrom (*reader);
    const auto take = chapter.addTake (file, std::move (reader), std::move (peaks));

    const juce::ScopedLock sl (chapter.lock);
    chapter.replaceRange (from, to, take, 0, written, layInMastered (chapter));
    return true;
}

//==============================================================================
// Measurement

AcxResult acxResultFrom (const strip::AcxMonitor& monitor)
{
    AcxResult r;
    r.rms = monitor.rmsDb();
    r.peak = monitor.peakDb();
    r.floor = monitor.floorDb();
    r.seconds = monitor.seconds();
    return r;
}

void feedMonitor (strip::AcxMonitor& monitor, const juce::AudioBuffer<float>& block, int channels, int n) noexcept
{
    const auto* a = block.getReadPointer (0);

    if (channels > 1)
    {
        const auto* b = block.getReadPointer (1);

        for (int i = 0; i < n; ++i)
        {
            const auto x0 = (double) a[i], x1 = (double) b[i];
            monitor.process ((x0 * x0 + x1 * x1) / 2.0, std::max (std::abs (x0), std::abs (x1)), (x0 + x1) / 2.0);
        }
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            const auto x0 = (double) a[i];
            monitor.process (x0 * x0, std::abs (x0), x0);
        }
    }
}

namespace
{
    double levelOf (double x)
    {
        if (x > 0.0)
        {
            const auto db = 20.0 * std::log10 (x);
            if (db > -200.0)
                return db;
        }

        return -200.0;
    }
}

AcxResult measureChapter (const Chapter& chapter, double /*rate*/, std::function<bool (double)> progress)
{
    const auto length = chapter.length();

    if (length <= 0)
        return {};

    strip::AcxMonitor monitor;
    monitor.prepare (chapter.rate);
    monitor.requestReset();

    const auto channels = juce::jlimit (1, 2, (int) chapter.channels);
    constexpr int blockSize = 8192;
    juce::AudioBuffer<float> block (channels, blockSize);

    for (juce::int64 pos = 0; pos < length;)
    {
        const auto n = (int) std::min<juce::int64> (blockSize, length - pos);
        readForEngine (chapter, block, n, pos);
        feedMonitor (monitor, block, channels, n);
        pos += n;

        if (progress != nullptr && ! progress ((double) pos / (double) length))
            break;
    }

    return acxResultFrom (monitor);
}

InputLevel measureInputLevel (const Chapter& chapter, juce::int64 from, juce::int64 to)
{
    InputLevel result;

    const auto channels = juce::jlimit (1, 2, (int) chapter.channels);
    const auto blockLength = (juce::int64) std::max (1L, std::lround (0.01 * chapter.rate));

    std::vector<double> levels;

    if (to > from)
        levels.reserve ((size_t) ((to - from) / blockLength + 1));

    constexpr int pieceSize = 8192;
    juce::AudioBuffer<float> piece (channels, pieceSize);
    double sum = 0.0;
    juce::int64 fill = 0;

    for (auto pos = from; pos < to;)
    {
        const auto n = (int) std::min<juce::int64> (pieceSize, to - pos);
        readForEngine (chapter, piece, n, pos);
        const auto* a = piece.getReadPointer (0);
        const auto* b = channels > 1 ? piece.getReadPointer (1) : nullptr;

        for (int i = 0; i < n; ++i)
        {
            const auto x0 = (double) a[i];
            if (b != nullptr)
            {
                const auto x1 = (double) b[i];
                sum += (x0 * x0 + x1 * x1) / 2.0;
            }
            else
            {
                sum += x0 * x0;
            }

            if (++fill >= blockLength)
            {
                levels.push_back (10.0 * std::log10 (sum / (double) blockLength + 1e-20));
                sum = 0.0;
                fill = 0;
            }
        }

        pos += n;
    }

    if (levels.empty())
        return result;

    auto meanPowerDb = [] (const std::vector<double>& dbs, double above, bool& any)
    {
        double total = 0.0;
        size_t count = 0;

        for (auto db : dbs)
        {
            if (db > above)
            {
                total += std::pow (10.0, db / 10.0);
                ++count;
            }
        }

        any = count > 0;
        return any ? 10.0 * std::log10 (total / (double) count + 1e-20) : 0.0;
    };

    bool any = false;
    const auto l1 = meanPowerDb (levels, -80.0, any);

    if (! any)
    {
        result.level = -80.0;
        result.speechThreshold = -80.0;
        result.spread = 0.0;
        result.varied = false;
        return result;
    }

    const auto l2 = meanPowerDb (levels, l1 - 10.0, any);
    result.level = any ? l2 : l1;
    result.speechThreshold = result.level - 10.0;

    auto sorted = levels;
    std::sort (sorted.begin(), sorted.end());
    const auto last = (double) (sorted.size() - 1);
    result.spread = sorted[(size_t) (0.95 * last)] - sorted[(size_t) (0.1 * last)];
    result.varied = result.spread >= 12.0;
    return result;
}

void measureHeadAndTail (const juce::File& file, AcxResult& result)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr || reader->lengthInSamples <= 0)
        return;

    const auto rate = reader->sampleRate > 0.0 ? reader->sampleRate : 44100.0;
    const auto channels = juce::jlimit (1, 2, (int) reader->numChannels);
    const auto frameLength = (int) std::max (64L, std::lround (0.02 * rate));
    const auto frames = (int) std::min<juce::int64> (reader->lengthInSamples / frameLength, 200000);

    if (frames <= 3)
        return;

    std::vector<float> rms ((size_t) frames), peak ((size_t) frames);
    juce::AudioBuffer<float> frame (channels, frameLength);

    for (int k = 0; k < frames; ++k)
    {
        frame.clear();
        reader->read (&frame, 0, frameLength, (juce::int64) k * frameLength, true, channels > 1);

        double squares = 0.0;
        float largest = 0.0f;

        for (int c = 0; c < channels; ++c)
        {
            const auto* x = frame.getReadPointer (c);
            for (int i = 0; i < frameLength; ++i)
            {
                squares += (double) x[i] * (double) x[i];
                largest = std::max (largest, std::abs (x[i]));
            }
        }

        rms[(size_t) k] = (float) std::sqrt (squares / (double) (channels * frameLength));
        peak[(size_t) k] = largest;
    }

    auto sorted = rms;
    std::sort (sorted.begin(), sorted.end());
    const auto noiseFloor = sorted[(size_t) (std::max (frames / 10, 1) - 1)];
    const auto threshold = std::max (1e-5f, noiseFloor * 17.8f);

    auto loud = [&] (int k) { return rms[(size_t) k] > threshold; };

    int start = -1, end = -1;

    for (int k = 0; k < frames && start < 0; ++k)
    {
        if (! loud (k))
            continue;

        int count = 0;
        for (int j = k; j < std::min (frames, k + 10); ++j)
            count += loud (j) ? 1 : 0;

        if (count >= 6)
            start = k;
    }

    for (int k = frames - 1; k >= 0 && end < 0; --k)
    {
        if (! loud (k))
            continue;

        int count = 0;
        for (int j = std::max (0, k - 9); j <= k; ++j)
            count += loud (j) ? 1 : 0;

        if (count >= 6)
            end = k;
    }

    if (start < 0 || end < 0 || end < start)
        return;

    result.head = (double) start * frameLength / rate;
    result.tail = (double) (frames - 1 - end) * frameLength / rate;

    auto levels = [&] (int from, int to, double& floorDb, double& peakDb)
    {
        if (to <= from)
        {
            floorDb = peakDb = -200.0;
            return;
        }

        double squares = 0.0;
        float largest = 0.0f;

        for (int k = from; k < to; ++k)
        {
            squares += (double) rms[(size_t) k] * (double) rms[(size_t) k];
            largest = std::max (largest, peak[(size_t) k]);
        }

        floorDb = levelOf (std::sqrt (squares / (double) (to - from)));
        peakDb = levelOf ((double) largest);
    };

    levels (0, start, result.headFloor, result.headPeak);
    levels (end + 1, frames, result.tailFloor, result.tailPeak);
}

//==============================================================================
// Range repairs and pause spacing

bool renderRange (Chapter& chapter, const juce::File& folder, const juce::String& label,
                  juce::int64 from, juce::int64 to, double handleSeconds,
                  const RangeProcess& process, juce::String& error)
{
    juce::ignoreUnused (label);

    const auto length = chapter.length();
    from = std::max ((juce::int64) 0, from);
    to = std::min (to, length);

    if (from >= to)
    {
        error = "Nothing is selected.";
        return false;
    }

    const auto n64 = to - from;
    const auto rate = chapter.rate > 0.0 ? chapter.rate : 44100.0;
    const auto channels = juce::jlimit (1, 2, (int) chapter.channels);
    const auto handle = std::max ((juce::int64) 0, (juce::int64) (handleSeconds * rate));
    const auto a = std::max ((juce::int64) 0, from - handle);
    const auto b = std::min (length, to + handle);

    // The buffers are indexed by int; a longer selection is refused rather than wrapped.
    if (b - a > (juce::int64) std::numeric_limits<int>::max())
    {
        error = "The selection is too long to repair in one go.";
        return false;
    }

    const auto n = (int) n64;
    juce::AudioBuffer<float> buffer (channels, (int) (b - a));
    buffer.clear();
    readForEngine (chapter, buffer, buffer.getNumSamples(), a);

    if (process != nullptr)
        process (buffer, (int) (from - a), n);

    juce::AudioBuffer<float> result (channels, n);

    for (int c = 0; c < channels; ++c)
        result.copyFrom (c, 0, buffer, c, (int) (from - a), n);

    buffer.setSize (0, 0);

    // Equal-power blends at both edges, so the repair starts and ends on the untouched audio.
    const auto f = (int) std::min ((juce::int64) std::lround (0.008 * rate), (juce::int64) (n / 2));

    if (f > 1)
    {
        juce::AudioBuffer<float> untouched (channels, n);
        untouched.clear();
        readForEngine (chapter, untouched, n, from);

        for (int c = 0; c < channels; ++c)
        {
            auto* out = result.getWritePointer (c);
            const auto* dry = untouched.getReadPointer (c);

            for (int k = 0; k < f; ++k)
            {
                const auto theta = ((float) k + 0.5f) / (float) f * juce::MathConstants<float>::halfPi;
                const auto wet = std::sin (theta), plain = std::cos (theta);
                out[k] = out[k] * wet + dry[k] * plain;
                out[n - 1 - k] = out[n - 1 - k] * wet + dry[n - 1 - k] * plain;
            }
        }
    }

    const auto take = addRenderedTake (chapter, folder, result, error);

    if (take < 0)
        return false;

    const juce::ScopedLock sl (chapter.lock);
    chapter.replaceRange (from, to, take, 0, n, layInMastered (chapter));
    return true;
}

bool denoiseRange (Chapter& chapter, const juce::File& folder, juce::int64 from, juce::int64 to,
                   double reductionDb, juce::String& error)
{
    if (reductionDb <= 0.01)
        return true;

    const auto rate = chapter.rate > 0.0 ? chapter.rate : 44100.0;
    const auto channels = juce::jlimit (1, 2, (int) chapter.channels);

    return renderRange (chapter, folder, "denoise", from, to, 1.5,
                        [rate, channels, reductionDb] (juce::AudioBuffer<float>& buffer, int, int)
    {
        auto params = stagesOffParams();
        params.denoiseOn = true;
        params.denoiseReduction = reductionDb;

        auto engine = makeOfflineEngine (params, rate, channels);

        // The engine delays what it hears by its latency. It runs on over that much silence
        // past the buffer, so a range with no handle after it (the chapter's end) still
        // gets its last stretch out; then the result is lined up with its input again.
        const auto numSamples = buffer.getNumSamples();
        const auto latency = std::max (0, engine->latency());
        juce::AudioBuffer<float> padded (buffer.getNumChannels(), numSamples + latency);
        padded.clear();

        for (int c = 0; c < buffer.getNumChannels(); ++c)
            padded.copyFrom (c, 0, buffer, c, 0, numSamples);

        engine->process (padded.getArrayOfWritePointers(), padded.getNumChannels(), padded.getNumSamples());

        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.copyFrom (c, 0, padded, c, latency, numSamples);
    }, error);
}

bool deplosiveRange (Chapter& chapter, const juce::File& folder, juce::int64 from, juce::int64 to,
                     double amount, juce::String& error)
{
    amount = juce::jlimit (0.0, 1.0, amount);

    if (amount <= 0.01)
        return true;

    const auto rate = chapter.rate > 0.0 ? chapter.rate : 44100.0;
    const auto corner = 60.0 + 80.0 * amount;
    const auto passes = (int) std::lround (3.0 * amount) + 1;
    const auto g = std::exp (-2.0 * juce::MathConstants<double>::pi * corner / rate);

    return renderRange (chapter, folder, "plosive", from, to, 0.25,
                        [g, passes] (juce::AudioBuffer<float>& buffer, int, int)
    {
        const auto numSamples = buffer.getNumSamples();

        for (int c = 0; c < std::min (2, buffer.getNumChannels()); ++c)
        {
            auto* x = buffer.getWritePointer (c);

            for (int pass = 0; pass < passes && numSamples > 0; ++pass)
            {
                // A one-pole high-pass: y[k] = g (y[k-1] + x[k] - x[k-1]), starting at 0.
                auto previousIn = (double) x[0];
                auto previousOut = 0.0;
                x[0] = 0.0f;

                for (int k = 1; k < numSamples; ++k)
                {
                    const auto in = (double) x[k];
                    previousOut = g * (previousOut + in - previousIn);
                    previousIn = in;
                    x[k] = (float) previousOut;
                }
            }
        }
    }, error);
}

bool setGapLength (Chapter& chapter, const juce::File& folder, juce::int64 at,
                   const std::vector<Segment>& gap, juce::int64 oldLen, juce::int64 newLen,
                   juce::String& error)
{
    juce::int64 L = 0;

    for (auto& s : gap)
        L += s.len;

    if (L < 0)
    {
        error = "Nothing is selected.";
        return false;
    }

    // Every call starts from the pause as it first was, so steps never pile up.
    chapter.splice (at, at + oldLen, gap);

    const auto T = std::max ((juce::int64) 0, newLen);

    if (T == L)
        return true;

    if (T < L)
    {
        chapter.replaceRange (at + T / 2, at + T / 2 + (L - T), -1, 0, 0, false);
        return true;
    }

    juce::AudioBuffer<float> tone;

    if (! makeRoomTone (chapter, T - L, tone, at))
    {
        error = "There is no room tone in this chapter to stretch the pause with.";
        return false;
    }

    const auto take = addRenderedTake (chapter, folder, tone, error);

    if (take < 0)
        return false;

    const juce::ScopedLock sl (chapter.lock);
    chapter.replaceRange (at + L / 2, at + L / 2, take, 0, T - L, layInMastered (chapter));
    return true;
}

//==============================================================================
// Repeated-audio check

double repeatedAudioFraction (const juce::File& file, int period, juce::String& error)
{
    if (period < 16 || period > 8192)
    {
        error = "Not a plausible device period.";
        return 0.0;
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
    {
        error = "Could not read " + file.getFileName() + ".";
        return 0.0;
    }

    const auto length = reader->lengthInSamples;

    if (length < 8 * (juce::int64) period)
        return 0.0;

    const auto channels = reader->numChannels >= 2 ? 2 : 1;
    const auto probe = 13 * period;
    juce::AudioBuffer<float> block (channels, probe);

    juce::int64 repeated = 0, compared = 0;

    for (int i = 0; i < 200; ++i)
    {
        const auto t = (juce::int64) ((double) (length - probe) * i / 199.0);

        if (t < 0 || t + probe > length)
            continue;

        block.clear();
        reader->read (&block, 0, probe, t, true, channels > 1);

        double sum = 0.0;
        for (int c = 0; c < channels; ++c)
            for (int j = 0; j < probe; ++j)
                sum += (double) block.getSample (c, j) * (double) block.getSample (c, j);

        // Digital silence repeats itself trivially and says nothing.
        if (std::sqrt (sum / ((double) channels * probe)) < 1e-5)
            continue;

        const auto* x0 = block.getReadPointer (0);
        const auto* x1 = block.getReadPointer (channels - 1);
        juce::int64 run = 0;

        for (int j = period; j < probe; ++j)
        {
            if (x0[j] == x0[j - period] && x1[j] == x1[j - period])
            {
                ++run;
                continue;
            }

            if (run >= period)
                repeated += run;

            run = 0;
        }

        if (run >= period)
            repeated += run;

        compared += 12 * (juce::int64) period;
    }

    return compared > 0 ? (double) repeated / (double) compared : 0.0;
}

//==============================================================================
// Mastering

double ratioFor (int amount)
{
    static const double ratios[] = { 1.5, 2.0, 3.0, 4.0 };
    return ratios[juce::jlimit (0, 3, amount)];
}

juce::String masterSettingsProblem (const MasterSettings& s)
{
    struct Amount { const char* key; double value, low, high; };

    // In key order; each range is its control's on the mastering strip.
    const Amount amounts[] = { { "rollHz", s.rollHz, 20.0, 200.0 },     { "dcAmt", s.dcAmt, 1.0, 10.0 },
                               { "nrDb", s.nrDb, 0.0, 24.0 },           { "cAmt", (double) s.cAmt, 0.0, 3.0 },
                               { "deessHz", s.deessHz, 3000.0, 10000.0 }, { "deessAmt", s.deessAmt, 0.0, 12.0 },
                               { "gLevel", s.gLevel, -80.0, 0.0 },      { "gAmt", s.gAmt, 0.0, 60.0 },
                               { "target", s.target, -30.0, -12.0 },    { "ceiling", s.ceiling, -12.0, 0.0 } };

    for (const auto& a : amounts)
        if (! (a.value >= a.low && a.value <= a.high))
            return juce::String (a.key) + " takes a number from " + juce::String ((int) a.low) + " to "
                 + juce::String ((int) a.high) + ".";

    return {};
}

strip::Params masterParams (const MasterSettings& s)
{
    strip::Params p;
    p.declickOn = s.dc;
    p.declickSensitivity = s.dcAmt;
    p.declickGapDepth = 18.0;
    p.rollOffMode = 0;
    p.rollOffHz = 70.0;
    p.denoiseOn = s.nr;
    p.denoiseReduction = s.nrDb;
    p.denoiseThreshold = 0.0;
    p.levelTrim = 0.0;
    p.levelOn = true;
    p.levelTarget = -20.5;
    p.levelSpeed = 30.0;
    p.levelRange = 24.0;
    p.compOn = s.comp;
    p.compThreshold = -20.4;
    p.compRatio = ratioFor (s.cAmt);
    p.compKnee = 14.7;
    p.compAttack = 12.0;
    p.compRelease = 3.0;
    p.compMakeup = 0.0;
    p.autoMakeup = true;
    p.gateOn = s.gate;
    p.gateMode = 1;
    p.gateThreshold = s.gLevel;
    p.gateRatio = 2.0;
    p.gateRange = s.gAmt;
    p.gateAttack = 1.0;
    p.gateHold = 0.0;
    p.gateRelease = 300.0;
    p.deessOn = s.deess;
    p.deessHz = s.deessHz;
    p.deessAmount = s.deessAmt;
    p.listenEsses = false;
    p.limiterOn = s.lim;
    p.limiterCeiling = s.ceiling;
    p.limiterHold = 10.0;
    p.limiterRelease = 20.0;
    p.outputGainDb = 0.0;
    p.lookAhead = true;
    p.volumeOn = s.vol;
    p.volumeTarget = s.target;
    p.volumeSpeed = 10.0;
    p.listenRaw = false;
    return p;
}

strip::Params stagesOffParams()
{
    strip::Params p;
    p.declickOn = false;
    p.denoiseOn = false;
    p.levelOn = false;
    p.compOn = false;
    p.autoMakeup = false;
    p.gateOn = false;
    p.deessOn = false;
    p.limiterOn = false;
    p.volumeOn = false;
    p.listenEsses = false;
    p.listenRaw = false;
    p.rollOffMode = 0;
    p.lookAhead = true;
    p.outputGainDb = 0.0;
    return p;
}

std::unique_ptr<strip::Engine> makeOfflineEngine (const strip::Params& params, double rate, int channels)
{
    // The block goes in before prepare, which settles the engine's state for it, and once
    // more after, as a change of settings would reach a running engine.
    auto engine = std::make_unique<strip::Engine>();
    engine->params = params;
    engine->updateCoefficients();
    engine->prepare (rate, channels);
    engine->params = params;
    engine->updateCoefficients();
    return engine;
}

namespace
{

    /** A fixed ring of blocks handed along a line of stages, each on its own thread.
        Stage 0 fills a slot once the last stage has finished with it; every other stage
        takes a block once the stage before it is done with it. All the memory is
        allocated up front; a stage waits only when the ring is full or empty. */
    class BlockRing
    {
    public:
        static constexpr int blockSize = 8192;
        static constexpr int numSlots = 16;
        static constexpr int maxStages = 5;

        struct Slot
        {
            juce::AudioBuffer<float> audio;
            std::vector<double> work[2];
        };

        BlockRing (int channels, juce::int64 totalSamples, int stageCount)
            : total (totalSamples), numBlocks ((totalSamples + blockSize - 1) / blockSize),
              numStages (juce::jlimit (1, maxStages, stageCount))
        {
            for (auto& slot : slots)
            {
                slot.audio.setSize (channels, blockSize);
                slot.work[0].assign ((size_t) blockSize, 0.0);
                slot.work[1].assign ((size_t) blockSize, 0.0);
            }
        }

        juce::int64 blocks() const noexcept             { return numBlocks; }
        int lengthOf (juce::int64 block) const noexcept  { return (int) std::min<juce::int64> (blockSize, total - block * blockSize); }
        Slot& slotOf (juce::int64 block)                 { return slots[(size_t) (block % numSlots)]; }

        /** Waits until `stage` may work on `block`; false once the pass is abandoned. */
        bool waitFor (int stage, juce::int64 block)
        {
            std::unique_lock<std::mutex> lock (mutex);
            changed.wait (lock, [&] { return abandoned || ready (stage, block); });
            return ! abandoned;
        }

        /** `stage` has finished one more block. */
        void finished (int stage)
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                ++done[stage];
            }
            changed.notify_all();
        }

        void abandon()
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                abandoned = true;
            }
            changed.notify_all();
        }

    private:
        bool ready (int stage, juce::int64 block) const noexcept
        {
            if (stage == 0)
                return block - done[numStages - 1] < numSlots;

            return block < done[stage - 1];
        }

        const juce::int64 total, numBlocks;
        const int numStages;
        std::array<Slot, numSlots> slots;
        std::mutex mutex;
        std::condition_variable changed;
        juce::int64 done[maxStages] = {};
        bool abandoned = false;
    };

    //==========================================================================
    /** The mastering engine taken apart at its two spectral stages, so that de-click,
        de-noise and the rest of the chain can each run on a thread of their own: the
        same processing, in the same order and in double precision throughout, as one
        strip::Engine with these settings, so the output is that engine's to the bit. */
    class SplitChain
    {
    public:
        SplitChain (const MasterSettings& settings, double rate, int numChannels)
            : channels (juce::jlimit (1, 2, numChannels))
        {
            const auto whole = masterParams (settings);
            declickOn = whole.lookAhead && whole.declickOn;
            denoiseOn = whole.lookAhead && whole.denoiseOn;

            // The engine's own roll-off would sit between the two repairs; mastering's runs in front.
            jassert (whole.rollOffMode == 0);

            auto rest = whole;
            rest.declickOn = false;
            rest.denoiseOn = false;

            engine = makeOfflineEngine (rest, rate, channels);

            // Set up as the engine sets up its own.
            declick = std::make_unique<strip::DeClick>();
            declick->prepare (engine->sampleRate, channels);
            declick->threshold = 11.0 - std::max (1.0, std::min (10.0, whole.declickSensitivity));
            declick->gapDepth = whole.declickGapDepth;

            denoise = std::make_unique<strip::Denoise>();
            denoise->prepare (engine->sampleRate, channels);
            denoise->reduction = std::max (0.0, whole.denoiseReduction);
            denoise->threshold = whole.denoiseThreshold;
        }

        /** The whole chain's lag, in samples: the same as the one engine's. */
        int latency() const noexcept
        {
            return (declickOn ? declick->latency() : 0) + (denoiseOn ? denoise->latency() : 0) + engine->latency();
        }

        /** Float input to double, through the de-click. */
        void runDeclick (BlockRing::Slot& slot, int n) noexcept
        {
            for (int c = 0; c < 2; ++c)
            {
                const auto* in = slot.audio.getReadPointer (juce::jmin (c, channels - 1));
                std::copy (in, in + n, slot.work[c].data());
            }

            if (declickOn)
            {
                double* const x[2] = { slot.work[0].data(), slot.work[1].data() };
                declick->process (x, channels, n);
            }
        }

        /** The de-clicked doubles through the de-noise, in place. */
        void runDenoise (BlockRing::Slot& slot, int n) noexcept
        {
            if (! denoiseOn)
                return;

            double* const x[2] = { slot.work[0].data(), slot.work[1].data() };
            denoise->process (x, channels, n);
        }

        /** The rest of the chain from the repaired doubles; the block's input becomes its output. */
        void runRest (BlockRing::Slot& slot, int n) noexcept
        {
            const double* const repaired[2] = { slot.work[0].data(), slot.work[1].data() };
            engine->processRepaired (repaired, slot.audio.getArrayOfWritePointers(), channels, n);
        }

        const int channels;
        bool declickOn = false, denoiseOn = false;
        std::unique_ptr<strip::DeClick> declick;
        std::unique_ptr<strip::Denoise> denoise;
        std::unique_ptr<strip::Engine> engine;
    };

    /** One pass of the chain over [from, to): renders a new take of exactly that length
        and returns its index, or -1 with the sentence set. When result is given the
        engine's monitor measures the output into it. */
    int masterPass (Chapter& chapter, const juce::File& folder, const MasterSettings& settings,
                    juce::int64 from, juce::int64 to, AcxResult* result, const juce::String& readBackMessage,
                    juce::String& error, const std::function<bool (double)>& progress)
    {
        const auto rate = chapter.rate;
        const auto channels = juce::jlimit (1, 2, (int) chapter.channels);
        const auto span = to - from;

        // Measured before anything is written, so a failed pass leaves no trace.
        const auto input = measureInputLevel (chapter, from, to);

        const auto file = nextIntermediate (chapter, folder);
        auto writer = createFloatWavWriter (file, rate, channels, error);

        if (writer == nullptr)
            return -1;

        DcBlocker dcBlocker;
        dcBlocker.prepare (rate, channels);

        RollOff rollOff;
        rollOff.prepare (rate, channels);
        rollOff.setCutoff (settings.rollHz);

        SplitChain chain (settings, rate, channels);
        auto& engine = *chain.engine;

        engine.monitorOn = result != nullptr;
        if (result != nullptr)
        {
            engine.monitor.prepare (rate);
            engine.monitor.requestReset();
        }

        if (input.varied)
            engine.seedLevel (input.level, input.speechThreshold);

        // The chain's output lags its input by the latency: process that much past the
        // span and drop as much from the front, so the render lines up sample for sample.
        const auto latency = (juce::int64) chain.latency();
        const auto total = span + latency;

        // Stages: 0 read, 1 de-click, 2 de-noise, 3 the rest of the chain (this thread), 4 write.
        BlockRing ring (channels, total, 5);
        auto peaks = std::make_unique<Peaks>();
        peaks->reset (channels);
        std::atomic<bool> writeFailed { false };

        auto stage = [&ring] (int index, std::function<void (BlockRing::Slot&, juce::int64, int)> work)
        {
            return std::thread ([&ring, index, work]
            {
                for (juce::int64 b = 0; b < ring.blocks(); ++b)
                {
                    if (! ring.waitFor (index, b))
                        return;

                    work (ring.slotOf (b), b, ring.lengthOf (b));
                    ring.finished (index);
                }
            });
        };

        juce::int64 silenced = 0; // written by the read stage only, read after it has joined

        auto reader = stage (0, [&] (BlockRing::Slot& slot, juce::int64 b, int n)
        {
            silenced += readForEngine (chapter, slot.audio, n, from + b * BlockRing::blockSize);
            dcBlocker.process (slot.audio.getArrayOfWritePointers(), channels, n);

            if (settings.roll)
                rollOff.process (slot.audio.getArrayOfWritePointers(), channels, n);
        });

        auto declicker = stage (1, [&] (BlockRing::Slot& slot, juce::int64, int n) { chain.runDeclick (slot, n); });
        auto denoiser = stage (2, [&] (BlockRing::Slot& slot, juce::int64, int n) { chain.runDenoise (slot, n); });

        auto skip = latency;
        auto writerThread = stage (4, [&] (BlockRing::Slot& slot, juce::int64, int n)
        {
            const auto dropped = (int) std::min<juce::int64> (n, skip);
            skip -= dropped;

            if (n > dropped && ! writeFailed)
            {
                const float* out[2] = { slot.audio.getReadPointer (0) + dropped,
                                        channels > 1 ? slot.audio.getReadPointer (1) + dropped : nullptr };

                if (! writer->writeFromFloatArrays (out, channels, n - dropped))
                {
                    writeFailed = true;
                    ring.abandon();
                    return;
                }

                peaks->append (out, channels, n - dropped);
            }
        });

        bool stopped = false;

        for (juce::int64 b = 0; b < ring.blocks(); ++b)
        {
            if (! ring.waitFor (3, b))
                break;

            const auto n = ring.lengthOf (b);
            chain.runRest (ring.slotOf (b), n);
            ring.finished (3);

            const auto pos = b * BlockRing::blockSize + n;

            if (progress != nullptr && ! progress ((double) pos / (double) total))
            {
                stopped = true;
                ring.abandon();
                break;
            }
        }

        reader.join();
        declicker.join();
        denoiser.join();
        writerThread.join();

        if (stopped || writeFailed)
        {
            writer.reset();
            file.deleteFile();
            error = stopped ? "Stopped." : "The disk stopped accepting the master.";
            return -1;
        }

        if (result != nullptr)
        {
            *result = acxResultFrom (engine.monitor);
            result->sampleRate = rate;
            result->silencedSamples = silenced;
        }

        if (! writer->finish())
        {
            error = "The disk stopped accepting the master.";
            return -1;
        }

        // The file must read back whole before it joins the chapter; its pyramid was
        // built from the very samples written to it.
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> readBack (formats.createReaderFor (file));

        if (readBack == nullptr || readBack->lengthInSamples != span)
        {
            error = readBackMessage;
            return -1;
        }

        return chapter.addTake (file, std::move (readBack), std::move (peaks));
    }
}

bool masterChapter (Chapter& chapter, const juce::File& folder, const MasterSettings& settings,
                    AcxResult& result, juce::String& error, std::function<bool (double)> progress)
{
    const auto length = chapter.length();

    if (length < 1)
    {
        error = "There is nothing to master yet.";
        return false;
    }

    error = masterSettingsProblem (settings);

    if (error.isNotEmpty())
        return false;

    AcxResult measured;
    const auto take = masterPass (chapter, folder, settings, 0, length, &measured,
                                  "The master was written but could not be read back.", error, progress);

    if (take < 0)
        return false;

    result = measured;

    const juce::ScopedLock sl (chapter.lock);
    chapter.replaceRange (0, chapter.length(), take, 0, chapter.takes[(size_t) take]->length, false);
    chapter.version.fetch_add (1);

    for (auto& segment : chapter.segments)
        segment.mastered = true;

    return true;
}

bool masterRange (Chapter& chapter, const juce::File& folder, const MasterSettings& settings,
                  juce::int64 from, juce::int64 to, juce::String& error, std::function<bool (double)> progress)
{
    from = std::max<juce::int64> (from, 0);
    to = std::min (to, chapter.length());

    if (from >= to)
    {
        error = "Nothing is selected.";
        return false;
    }

    error = masterSettingsProblem (settings);

    if (error.isNotEmpty())
        return false;

    const auto take = masterPass (chapter, folder, settings, from, to, nullptr,
                                  "The pickup was written but could not be read back.", error, progress);

    if (take < 0)
        return false;

    chapter.replaceRange (from, to, take, 0, to - from, true);
    return true;
}

bool masterRawWithin (Chapter& chapter, const juce::File& folder, const MasterSettings& settings,
                      juce::int64 from, juce::int64 to, juce::String& error, std::function<bool (double)> progress)
{
    const auto runs = chapter.rawRunsWithin (from, to);

    if (runs.empty())
    {
        error = "Everything in that selection has already been mastered.";
        return false;
    }

    juce::int64 total = 0;
    for (auto& run : runs)
        total += run.second - run.first;

    chapter.beginGesture();
    juce::int64 done = 0;

    for (auto& run : runs)
    {
        const auto a = run.first, b = run.second;
        auto part = [&] (double f)
        {
            if (progress == nullptr)
                return true;

            return progress ((double) ((juce::int64) ((double) (b - a) * f) + done) / (double) std::max<juce::int64> (total, 1));
        };

        if (! masterRange (chapter, folder, settings, a, b, error, part))
        {
            chapter.endGesture();
            return false;
        }

        done += b - a;
    }

    chapter.endGesture();
    return true;
}

//==============================================================================
void DcBlocker::prepare (double rate, int numChannels)
{
    pole = std::exp (-juce::MathConstants<double>::twoPi * 5.0 / (rate > 0.0 ? rate : 44100.0));
    channels = juce::jlimit (1, 2, numChannels);
    primed = false;
}

void DcBlocker::process (float* const* data, int numChannels, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    for (int c = 0; c < juce::jmin (channels, numChannels); ++c)
    {
        auto* x = data[c];

        if (! primed)
        {
            previousIn[c] = (double) x[0];
            previousOut[c] = 0.0;
        }

        auto xi = previousIn[c], yo = previousOut[c];

        for (int i = 0; i < numSamples; ++i)
        {
            const auto in = (double) x[i];
            yo = in - xi + pole * yo;
            xi = in;
            x[i] = (float) yo;
        }

        previousIn[c] = xi;
        previousOut[c] = yo;
    }

    primed = true;
}

} // namespace lk
