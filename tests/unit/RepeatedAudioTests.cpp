// The repeated-audio check: which periods it accepts, what it says about files it
// cannot read or that do not read whole, lengths too short to probe, and what counts
// as a repeat in stereo.

#include <gtest/gtest.h>

#include "Chapter.h"
#include "DamagedFlac.h"
#include "Mastering.h"
#include "UnitHelpers.h"

namespace
{
    /** A noisy buzz, so no period repeats by itself. */
    float buzz (int i)
    {
        juce::Random random ((juce::int64) i * 7919 + 13);
        return 0.3f * std::sin ((float) i * 0.031f) + 0.001f * (random.nextFloat() - 0.5f);
    }

    /** The buzz with every fourth period of 256 samples delivered twice. */
    float doubled (int i)
    {
        const auto period = i / 256, offset = i % 256;
        const auto source = period - period / 5; // periods 4, 9, 14, ... repeat the one before
        return buzz (source * 256 + offset);
    }
}

TEST (RepeatedAudio, PeriodsOutsideTheDeviceRangeAreRefused)
{
    lkunit::TempFolder temp;
    const auto file = lkunit::writeWav (temp.folder.getChildFile ("take.wav"), 200000, buzz);

    struct Case { int period; bool refused; };

    for (auto c : { Case { 15, true }, Case { 16, false }, Case { 8192, false }, Case { 8193, true }, Case { -1, true } })
    {
        juce::String error;
        const auto fraction = lk::repeatedAudioFraction (file, c.period, error);
        EXPECT_EQ (error.isNotEmpty(), c.refused) << c.period;
        EXPECT_LT (fraction, 0.005) << c.period;

        if (c.refused)
        {
            EXPECT_EQ (error, "Not a plausible device period.");
            EXPECT_EQ (fraction, 0.0);
        }
    }
}

TEST (RepeatedAudio, UnreadableFilesAreNamedWithoutTheirFolder)
{
    lkunit::TempFolder temp;
    const auto notAudio = temp.folder.getChildFile ("notes.wav");
    notAudio.replaceWithText ("no audio here");

    juce::String error;
    EXPECT_EQ (lk::repeatedAudioFraction (notAudio, 480, error), 0.0);
    EXPECT_EQ (error, "Could not read notes.wav.");

    error.clear();
    EXPECT_EQ (lk::repeatedAudioFraction (temp.folder.getChildFile ("missing.wav"), 480, error), 0.0);
    EXPECT_EQ (error, "Could not read missing.wav.");
}

TEST (RepeatedAudio, TooShortToProbeIsZeroWithoutASentence)
{
    lkunit::TempFolder temp;

    // Under 8 periods nothing is looked at; from 8 to 13 no probe fits.
    for (auto length : { 480 * 7, 480 * 8, 480 * 12 + 479 })
    {
        const auto file = lkunit::writeWav (temp.folder.getChildFile ("short.wav"), length, doubled);
        juce::String error;
        EXPECT_EQ (lk::repeatedAudioFraction (file, 480, error), 0.0) << length;
        EXPECT_TRUE (error.isEmpty());
    }
}

TEST (RepeatedAudio, RepeatsAreFoundAtTheirPeriodOnly)
{
    lkunit::TempFolder temp;
    const auto file = lkunit::writeWav (temp.folder.getChildFile ("doubled.wav"), 256 * 2000, doubled);

    juce::String error;
    const auto atPeriod = lk::repeatedAudioFraction (file, 256, error);
    EXPECT_GT (atPeriod, 0.15);
    EXPECT_LT (atPeriod, 0.25);
    EXPECT_LT (lk::repeatedAudioFraction (file, 250, error), 0.005);
    EXPECT_TRUE (error.isEmpty());
}

TEST (RepeatedAudio, StereoNeedsBothChannelsToRepeat)
{
    lkunit::TempFolder temp;

    // The left channel repeats; the right carries noise of its own.
    const auto file = temp.folder.getChildFile ("stereo.wav");
    {
        juce::AudioBuffer<float> audio (2, 256 * 2000);
        juce::Random random (4);

        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            audio.setSample (0, i, doubled (i));
            audio.setSample (1, i, 0.2f * (random.nextFloat() - 0.5f));
        }

        juce::WavAudioFormat wav;
        auto stream = std::make_unique<juce::FileOutputStream> (file);
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 44100.0, 2, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    juce::String error;
    EXPECT_LT (lk::repeatedAudioFraction (file, 256, error), 0.005);

    // Both channels repeating count.
    const auto both = lkunit::writeWav (temp.folder.getChildFile ("both.wav"), 256 * 2000, doubled, 44100.0, 2);
    EXPECT_GT (lk::repeatedAudioFraction (both, 256, error), 0.15);
}

TEST (RepeatedAudio, ATakeThatDoesNotReadWholeIsNamedAndNotMeasured)
{
    // A FLAC frame that fails to decode left the decoder's integers in the probe's block,
    // taken as samples: the check now says the take does not read whole, and measures
    // nothing. The same file undamaged is measured without a sentence.
    lkunit::DamagedFlac flac;

    if (! flac.ok())
        GTEST_SKIP() << "sox is not installed (scripts/deps installs it)";

    juce::String error;
    EXPECT_EQ (lk::repeatedAudioFraction (flac.good, 480, error), 0.0);
    EXPECT_EQ (error, "");

    EXPECT_EQ (lk::repeatedAudioFraction (flac.damaged, 480, error), 0.0);
    EXPECT_TRUE (error.startsWith ("damaged.flac could not be read whole: the FLAC file is damaged at ")) << error;
}
