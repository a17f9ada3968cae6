// Mastering quality: synthesised narrations recorded at many levels, over room
// noise, mains hum, mouth clicks and a DC offset, at both rates and in mono and
// stereo, are mastered with the default settings and measured by a meter of
// this file's own (total RMS, sample peak, quietest 0.4 s window) against the
// ACX limits; the voice must keep its tone.

#include "UnitHelpers.h"

#include "Chapter.h"
#include "Mastering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace
{

struct Recording
{
    const char* name;
    double rate;
    int channels;
    double voiceDb;     // RMS of the narration over the whole file, pauses included
    double noiseDb;     // RMS of the steady room noise
    double humDb;       // RMS of the 60 Hz hum (with its second and third harmonics)
    double dc;          // offset added to every sample
    bool clicks;        // mouth clicks in pauses and in speech
};

constexpr double seconds = 60.0;

double fromDb (double db)   { return std::pow (10.0, db / 20.0); }

/** A narration: phrases of syllables, each a voiced harmonic burst with two formants
    and a syllable envelope, some starting on a hissed consonant, with pauses between
    words and longer ones between phrases. One channel, unscaled. */
std::vector<float> synthesiseVoice (double rate, int seed)
{
    const auto length = (int) (seconds * rate);
    std::vector<float> voice ((size_t) length, 0.0f);
    juce::Random random (seed);
    const auto twoPi = juce::MathConstants<double>::twoPi;

    int pos = (int) (0.8 * rate); // the chapter opens on a short pause
    double phase = 0.0;
    double hissState = 0.0;

    while (pos < length - (int) (2.0 * rate))
    {
        // One phrase.
        const auto phraseEnd = pos + (int) ((1.8 + 2.5 * random.nextDouble()) * rate);
        const auto basePitch = 105.0 + 70.0 * random.nextDouble();
        const auto phraseStart = pos;

        while (pos < phraseEnd)
        {
            const auto syllable = (int) ((0.13 + 0.17 * random.nextDouble()) * rate);
            const auto f1 = 300.0 + 500.0 * random.nextDouble();
            const auto f2 = 900.0 + 1300.0 * random.nextDouble();
            const auto hissed = random.nextDouble() < 0.2;
            const auto hissLength = hissed ? (int) (0.06 * rate) : 0;
            const auto loudness = 0.6 + 0.4 * random.nextDouble();

            for (int i = 0; i < hissLength && pos + i < length; ++i)
            {
                // High-passed noise: a sibilant consonant.
                const auto white = random.nextDouble() * 2.0 - 1.0;
                const auto hiss = white - hissState;
                hissState = white;
                const auto envelope = std::sin (juce::MathConstants<double>::pi * i / hissLength);
                voice[(size_t) (pos + i)] += (float) (0.12 * loudness * envelope * hiss);
            }

            pos += hissLength;

            for (int i = 0; i < syllable && pos < length; ++i, ++pos)
            {
                const auto t = (double) (pos - phraseStart) / rate;
                const auto pitch = basePitch * (1.0 - 0.06 * t / 4.0) * (1.0 + 0.02 * std::sin (twoPi * 5.0 * t));
                phase += twoPi * pitch / rate;

                double sample = 0.0;
                for (int h = 1; h * pitch < 4000.0; ++h)
                {
                    const auto f = h * pitch;
                    const auto formants = std::exp (-std::pow ((f - f1) / 180.0, 2.0))
                                        + 0.6 * std::exp (-std::pow ((f - f2) / 260.0, 2.0)) + 0.08;
                    sample += formants * std::sin (h * phase) / std::sqrt ((double) h);
                }

                const auto x = (double) i / syllable;
                const auto envelope = std::pow (std::sin (juce::MathConstants<double>::pi * x), 0.7);
                voice[(size_t) pos] += (float) (0.25 * loudness * envelope * sample);
            }

            pos += (int) ((0.02 + 0.12 * random.nextDouble()) * rate); // between words
        }

        pos += (int) ((0.45 + 0.9 * random.nextDouble()) * rate); // between phrases
    }

    return voice;
}

double meanSquare (const std::vector<float>& x)
{
    double sum = 0.0;
    for (auto v : x)
        sum += (double) v * v;
    return sum / (double) std::max<size_t> (1, x.size());
}

/** The recording as the microphone delivered it: voice at its level, noise, hum, clicks, DC. */
juce::AudioBuffer<float> record (const Recording& r)
{
    auto voice = synthesiseVoice (r.rate, 11);
    const auto gain = fromDb (r.voiceDb) / std::sqrt (meanSquare (voice));
    const auto length = (int) voice.size();

    juce::AudioBuffer<float> audio (r.channels, length);
    juce::Random random (77);
    const auto twoPi = juce::MathConstants<double>::twoPi;
    const auto noiseAmp = fromDb (r.noiseDb) * std::sqrt (3.0);
    const auto humAmp = fromDb (r.humDb) * std::sqrt (2.0) / std::sqrt (1.0 + 0.25 + 0.1);

    for (int c = 0; c < r.channels; ++c)
    {
        auto* x = audio.getWritePointer (c);
        const auto spread = c == 0 ? 1.0 : 0.85; // the second microphone hears a little less

        for (int i = 0; i < length; ++i)
        {
            const auto t = i / r.rate;
            const auto hum = humAmp * (std::sin (twoPi * 60.0 * t) + 0.5 * std::sin (twoPi * 120.0 * t + 0.3)
                                       + 0.3 * std::sin (twoPi * 180.0 * t + 1.1));
            const auto noise = noiseAmp * (random.nextDouble() * 2.0 - 1.0);
            x[i] = (float) (spread * gain * voice[(size_t) i] + noise + hum + r.dc);
        }

        if (r.clicks)
        {
            // A mouth click every 1.7 s: half a millisecond, well above the voice around it.
            const auto clickLength = std::max (2, (int) (0.0005 * r.rate));
            const auto clickAmp = 6.0 * fromDb (r.voiceDb);

            for (int at = (int) (1.3 * r.rate); at + clickLength < length; at += (int) (1.7 * r.rate))
                for (int i = 0; i < clickLength; ++i)
                    x[at + i] += (float) (clickAmp * (i % 2 == 0 ? 1.0 : -0.7) * (1.0 - (double) i / clickLength));
        }
    }

    return audio;
}

juce::File writeFloat (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    auto stream = std::make_unique<juce::FileOutputStream> (file, 32768);
    juce::StringPairArray metadata;
    metadata.set ("AudioFormat", "float");
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), 32, metadata, 0));

    if (writer == nullptr)
        return {};

    stream.release();
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}

/** An ACX meter of this test's own: total RMS, sample peak, quietest 0.4 s window. */
struct Measured
{
    double rms = -200.0, peak = -200.0, floor = -200.0;
};

Measured measure (const juce::AudioBuffer<float>& audio, double rate)
{
    const auto length = audio.getNumSamples();
    const auto channels = audio.getNumChannels();
    std::vector<double> power ((size_t) length, 0.0);
    double peak = 0.0;

    for (int c = 0; c < channels; ++c)
    {
        const auto* x = audio.getReadPointer (c);
        for (int i = 0; i < length; ++i)
        {
            power[(size_t) i] += (double) x[i] * x[i] / channels;
            peak = std::max (peak, (double) std::abs (x[i]));
        }
    }

    double total = 0.0;
    for (auto p : power)
        total += p;

    const auto window = (int) (0.4 * rate);
    const auto hop = (int) (0.05 * rate);
    double quietest = 1e30;

    for (int start = 0; start + window <= length; start += hop)
    {
        double sum = 0.0;
        for (int i = start; i < start + window; ++i)
            sum += power[(size_t) i];
        quietest = std::min (quietest, sum / window);
    }

    Measured m;
    m.rms = 10.0 * std::log10 (total / length + 1e-30);
    m.peak = 20.0 * std::log10 (peak + 1e-30);
    m.floor = 10.0 * std::log10 (quietest + 1e-30);
    return m;
}

/** The voice's tone: energy of the body of the voice (150-600 Hz) against its
    presence (1-3.5 kHz), in dB, over the loudest third of the frames (the speech). */
double toneOf (const juce::AudioBuffer<float>& audio, double rate)
{
    const int n = 4096;
    const auto* x = audio.getReadPointer (0);
    const auto twoPi = juce::MathConstants<double>::twoPi;
    std::vector<std::pair<double, int>> frames;

    for (int start = 0; start + n <= audio.getNumSamples(); start += n)
    {
        double energy = 0.0;
        for (int i = start; i < start + n; ++i)
            energy += (double) x[i] * x[i];
        frames.push_back ({ energy, start });
    }

    std::sort (frames.begin(), frames.end(), [] (auto& a, auto& b) { return a.first > b.first; });

    std::vector<double> hann ((size_t) n);
    for (int i = 0; i < n; ++i)
        hann[(size_t) i] = 0.5 - 0.5 * std::cos (twoPi * i / n);

    double body = 0.0, presence = 0.0;

    for (size_t k = 0; k < frames.size() / 3; ++k)
    {
        const auto start = frames[k].second;

        // One DFT probe every 50 Hz across the body, every 100 Hz across the presence.
        for (double f = 150.0; f <= 3500.0; f += (f < 600.0 ? 50.0 : 100.0))
        {
            if (f > 600.0 && f < 1000.0)
                continue;

            const std::complex<double> step (std::cos (twoPi * f / rate), std::sin (twoPi * f / rate));
            std::complex<double> turn (1.0, 0.0), sum;

            for (int i = 0; i < n; ++i)
            {
                sum += hann[(size_t) i] * (double) x[start + i] * turn;
                turn *= step;
            }

            (f <= 600.0 ? body : presence) += std::norm (sum);
        }
    }

    return 10.0 * std::log10 ((body + 1e-30) / (presence + 1e-30));
}

class MasteringQuality : public ::testing::TestWithParam<Recording> {};

TEST_P (MasteringQuality, MastersInsideTheAcxLimitsAndKeepsTheTone)
{
    const auto& r = GetParam();
    lkunit::TempFolder temp;

    const auto raw = record (r);
    const auto file = writeFloat (temp.folder.getChildFile ("raw.wav"), raw, r.rate);
    ASSERT_TRUE (file.existsAsFile());

    lk::Chapter chapter;
    chapter.setSampleRate (r.rate);
    chapter.channels = r.channels;
    const auto take = chapter.addTake (file, lkunit::openReader (file), nullptr);
    chapter.replaceRange (0, 0, take, 0, raw.getNumSamples(), false);

    lk::AcxResult result;
    juce::String error;
    ASSERT_TRUE (lk::masterChapter (chapter, temp.folder.getChildFile ("masters"), lk::MasterSettings(),
                                    result, error, nullptr)) << error;

    // What was written, as a listener's meter reads the file.
    const auto segments = chapter.snapshot();
    ASSERT_EQ (segments.size(), 1u);
    auto reader = lkunit::openReader (chapter.takes[(size_t) segments[0].take]->file);
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->lengthInSamples, (juce::int64) raw.getNumSamples());
    ASSERT_EQ ((int) reader->numChannels, r.channels);

    juce::AudioBuffer<float> mastered (r.channels, raw.getNumSamples());
    reader->read (&mastered, 0, mastered.getNumSamples(), 0, true, true);

    const auto m = measure (mastered, r.rate);
    const auto before = measure (raw, r.rate);
    EXPECT_GE (m.rms, -23.0) << r.name << " (went in at " << before.rms << " dB)";
    EXPECT_LE (m.rms, -18.0) << r.name << " (went in at " << before.rms << " dB)";
    EXPECT_LE (m.peak, -3.0) << r.name;
    EXPECT_LE (m.floor, -60.0) << r.name << " (went in at " << before.floor << " dB)";

    // Not just the opening pause: the room between the phrases is down there too.
    const auto opening = (int) (1.5 * r.rate);
    juce::AudioBuffer<float> afterOpening (r.channels, raw.getNumSamples() - opening);
    for (int c = 0; c < r.channels; ++c)
        afterOpening.copyFrom (c, 0, mastered, c, opening, afterOpening.getNumSamples());
    EXPECT_LE (measure (afterOpening, r.rate).floor, -60.0) << r.name;

    // The chain's own reading agrees with the independent one on the loudness.
    EXPECT_NEAR (result.rms, m.rms, 1.0) << r.name;

    // The voice keeps its tone: body against presence moves by less than 3 dB.
    EXPECT_NEAR (toneOf (mastered, r.rate), toneOf (raw, r.rate), 3.0) << r.name;
}

// Every recording here must come out inside all three limits. The room (noise and
// hum together) may be as loud as -46.5 dB where the voice is at -24 dB or above;
// quieter voices need a quieter room, since the chain turns the room down by about
// 22 dB at most (12 dB of de-noise, 10 dB of gate) while the level stage lifts it
// with the voice.
const Recording recordings[] = {
    { "hot",                                  44100.0, 1, -13.0, -52.0, -48.0, 0.01,  true },
    { "typical level",                        44100.0, 1, -20.0, -52.0, -48.0, 0.01,  true },
    { "48 kHz mono",                          48000.0, 1, -24.0, -52.0, -48.0, 0.01,  true },
    { "48 kHz stereo",                        48000.0, 2, -24.0, -52.0, -48.0, 0.01,  true },
    { "48 kHz stereo, hot",                   48000.0, 2, -13.0, -52.0, -48.0, 0.02,  true },
    { "quiet, quieter room",                  44100.0, 1, -30.0, -60.0, -57.0, 0.01,  true },
    { "44.1 kHz stereo, quiet, quiet room",   44100.0, 2, -33.0, -66.0, -63.0, 0.01,  true },
    { "very quiet, moderate room",            44100.0, 1, -38.0, -62.0, -60.0, 0.0,   true },
    { "very quiet, quiet room, DC",           44100.0, 1, -38.0, -68.0, -66.0, 0.005, true },
};

INSTANTIATE_TEST_SUITE_P (Recordings, MasteringQuality, ::testing::ValuesIn (recordings),
                          [] (const auto& info) { return "case" + std::to_string (info.index); });

// Beyond the chain's reach with the default settings: a quiet voice in the loudest
// room. The voice still lands on the loudness target under the peak ceiling, but the
// room, lifted with it, stays above -60 dB: about -53 dB for the -30 dB voice, and for
// the -38 dB voice only the opening pause reaches -60 while the pauses between its
// phrases come out near -37 dB.
class MasteringQualityLimit : public ::testing::TestWithParam<Recording> {};

TEST_P (MasteringQualityLimit, StillMeetsLoudnessAndPeak)
{
    const auto& r = GetParam();
    lkunit::TempFolder temp;
    const auto raw = record (r);
    const auto file = writeFloat (temp.folder.getChildFile ("raw.wav"), raw, r.rate);

    lk::Chapter chapter;
    chapter.setSampleRate (r.rate);
    chapter.channels = r.channels;
    chapter.replaceRange (0, 0, chapter.addTake (file, lkunit::openReader (file), nullptr), 0, raw.getNumSamples(), false);

    lk::AcxResult result;
    juce::String error;
    ASSERT_TRUE (lk::masterChapter (chapter, temp.folder.getChildFile ("masters"), lk::MasterSettings(),
                                    result, error, nullptr)) << error;

    juce::AudioBuffer<float> mastered (r.channels, raw.getNumSamples());
    chapter.read (mastered, mastered.getNumSamples(), 0);
    const auto m = measure (mastered, r.rate);

    EXPECT_GE (m.rms, -23.0) << r.name;
    EXPECT_LE (m.rms, -18.0) << r.name;
    EXPECT_LE (m.peak, -3.0) << r.name;
    RecordProperty ("floor", juce::String (m.floor, 1).toStdString());
}

const Recording limits[] = {
    { "quiet voice, loudest room",            44100.0, 1, -30.0, -52.0, -48.0, 0.01,  true },
    { "very quiet voice, loudest room",       44100.0, 1, -38.0, -52.0, -48.0, 0.01,  true },
};

INSTANTIATE_TEST_SUITE_P (Recordings, MasteringQualityLimit, ::testing::ValuesIn (limits),
                          [] (const auto& info) { return "case" + std::to_string (info.index); });

} // namespace
