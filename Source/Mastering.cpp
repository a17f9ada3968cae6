#include "Mastering.h"

#include "Chapter.h"
#include "Peaks.h"
#include "Strip.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <complex>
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
    const auto w = 2.0 * juce::MathConstants<double>::pi * hz / rate;
    const auto alpha = std::sin (w) / std::sqrt (2.0);
    const auto cw = std::cos (w);
    const auto a0 = 1.0 + alpha;
    b0 = (1.0 + cw) / 2.0 / a0;
    b1 = -(1.0 + cw) / a0;
    b2 = b0;
    a1 = -2.0 * cw / a0;
    a2 = (1.0 - alpha) / a0;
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

//==============================================================================
// Rendered takes

juce::File nextIntermediate (const Chapter& chapter, const juce::File& folder)
{
    folder.createDirectory();

    auto id = chapter.projectId.load();

    if (id == 0)
    {
        juce::Random random (juce::Time::getHighResolutionTicks()
                             ^ (juce::int64) reinterpret_cast<juce::pointer_sized_int> (&chapter.projectId));
        juce::int64 made = 0;

        while (made == 0)
        {
            const auto high = (juce::uint64) (juce::uint32) random.nextInt();
            const auto low = (juce::uint64) (juce::uint32) random.nextInt();
            made = (juce::int64) (((high << 32) | low) >> 1);
        }

        juce::int64 expected = 0;
        id = chapter.projectId.compare_exchange_strong (expected, made) ? made : expected;
    }

    for (int attempt = 0; attempt < 10000; ++attempt)
    {
        const auto n = chapter.renderSeq.fetch_add (1) + 1;
        const auto file = folder.getChildFile (juce::String (id) + "-" + juce::String (n).paddedLeft ('0', 4) + ".wav");

        if (! file.exists())
            return file;
    }

    return folder.getNonexistentChildFile (juce::String (id), ".wav", true);
}

juce::File intermediatesFolder (const juce::String& name)
{
    auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                      .getChildFile ("Marl Zor")
                      .getChildFile (name);
    folder.createDirectory();
    return folder;
}

juce::File sidecarFor (const juce::File& file)
{
    return file.getSiblingFile (file.getFileNameWithoutExtension() + ".larkspur");
}

int addRenderedTake (Chapter& chapter, const juce::File& folder,
                     const juce::AudioBuffer<float>& audio, juce::String& error)
{
    folder.createDirectory();
    const auto file = nextIntermediate (chapter, folder);

    {
        auto stream = std::make_unique<juce::FileOutputStream> (file, 32768);

        if (! stream->openedOk())
        {
            error = "Could not write to " + file.getFullPathName();
            return -1;
        }

        juce::StringPairArray metadata;
        metadata.set ("AudioFormat", "float");

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), chapter.rate,
                                 (unsigned int) juce::jmax (1, audio.getNumChannels()), 32, metadata, 0));

        if (writer == nullptr)
        {
            error = "Could not start a wav file.";
            return -1;
        }

        stream.release(); // the writer owns it now

        if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
        {
            writer.reset();
            file.deleteFile();
            error = "Could not write to " + file.getFullPathName();
            return -1;
        }
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
    {
        error = "The edit was written but could not be read back.";
        return -1;
    }

    auto peaks = std::make_unique<Peaks>();
    peaks->buildFrom (*reader);
    return chapter.addTake (file, std::move (reader), std::move (peaks));
}

//==============================================================================
// Room tone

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

namespace
{
    /** Feeds one block of one or two channels to the monitor, sample by sample. */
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
        chapter.read (block, n, pos);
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
        chapter.read (piece, n, pos);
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

//==============================================================================
// Repeated-audio check

//==============================================================================
// Mastering

} // namespace lk
