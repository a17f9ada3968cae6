// The rate converters, the stretcher and file conversion where the self-check
// does not reach: bad input, stopped conversions, files left behind, odd block
// sizes and buffers, stereo.

#include <gtest/gtest.h>

#include "UnitHelpers.h"

#include "FileWriting.h"
#include "Import.h"
#include "Resampling.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{

using lkunit::TempFolder;

/** A 24-bit WAV of the given channels: channel c is a sine of 300 × (c + 1) Hz at 0.5 / (c + 1). */
juce::File writeWav (const juce::File& file, double rate, int channels, int frames)
{
    // Room for at least one sample even when frames is 0. The write below still uses frames, so
    // that case gives a WAV with a header and no audio.
    juce::AudioBuffer<float> audio (channels, juce::jmax (1, frames));
    audio.clear();

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, (float) (0.5 / (c + 1) * std::sin (juce::MathConstants<double>::twoPi * 300.0 * (c + 1) * i / rate)));

    // A JUCE output stream opens an existing file at its end, so without this the new WAV would
    // land behind the old bytes.
    file.deleteFile();
    std::unique_ptr<juce::FileOutputStream> stream (file.createOutputStream());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned int) channels, 24, {}, 0));
    EXPECT_NE (writer, nullptr);
    // The writer owns the stream once it has been created and deletes it itself. Keeping it here
    // as well would delete it twice.
    stream.release();
    // The writer goes out of scope on return, which completes the header and closes the file, so a
    // caller can open it straight away.
    writer->writeFromAudioSampleBuffer (audio, 0, frames);
    return file;
}

/** A 16-bit mono WAV whose header gives the rate as 0. */
juce::File writeRatelessWav (const juce::File& file)
{
    // Laid out by hand so that the zero rate is a deliberate part of an otherwise regular header.
    // writeInt and writeShort write little-endian, as WAV needs.
    juce::MemoryOutputStream out;
    const int frames = 1000;
    out.write ("RIFF", 4);
    // The RIFF size leaves out the first 8 bytes: 4 for WAVE, 24 for the format chunk, 8 for the
    // data chunk's head and 2000 of samples make 2036.
    out.writeInt (36 + frames * 2);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);   // PCM
    out.writeShort (1);   // channels
    out.writeInt (0);     // sample rate
    out.writeInt (0);     // bytes per second
    out.writeShort (2);   // block align
    out.writeShort (16);  // bits
    out.write ("data", 4);
    out.writeInt (frames * 2);

    // The largest value is 999 × 13 = 12987, which fits in 16 bits.
    for (int i = 0; i < frames; ++i)
        out.writeShort ((short) (i * 13));

    file.replaceWithData (out.getData(), out.getDataSize());
    return file;
}

// A file that cannot be opened leaves the zeros and an empty buffer, so a test fails on the rate
// or channel count and does not crash here.
struct ReadBack
{
    double rate = 0.0;
    int channels = 0;
    juce::AudioBuffer<float> audio;
};

ReadBack readBack (const juce::File& file)
{
    const auto reader = lkunit::openReader (file);
    ReadBack result;

    if (reader != nullptr)
    {
        result.rate = reader->sampleRate;
        result.channels = (int) reader->numChannels;
        result.audio.setSize (result.channels, (int) reader->lengthInSamples);
        reader->read (&result.audio, 0, result.audio.getNumSamples(), 0, true, true);
    }

    return result;
}

/** The folder's files, by name, so a test can see that nothing was left behind. */
juce::StringArray namesIn (const juce::File& folder)
{
    // The search does not go into subfolders. The names are sorted because the file system
    // promises no order and the lists are compared whole.
    juce::StringArray names;

    for (auto& f : folder.findChildFiles (juce::File::findFiles, false))
        names.add (f.getFileName());

    names.sort (false);
    return names;
}

/** Converts a whole buffer in one piece, the tail past its end included: the reference for streaming. */
juce::AudioBuffer<float> convertWhole (const juce::AudioBuffer<float>& input, double inRate, double outRate)
{
    // Built just for its converter, so the reference uses the same ratio and filter as the streams
    // it is compared with.
    lk::StreamResampler probe (inRate, outRate, input.getNumChannels());
    const auto& converter = probe.converter;
    const auto length = (int64_t) input.getNumSamples();

    // Outputs continue while the filter still reaches the input.
    int64_t count = 0;
    // Output n sits at input position n × ratio, and the filter reaches half samples back from
    // there. Going from 48000 to 44100 the ratio is about 1.0884; with 1000 input samples and a
    // half of, say, 50, output 964 sits at 1049 and still counts, while 965 sits at 1050 and does
    // not, so count ends at 965.
    while ((int64_t) std::floor ((double) count * converter.ratio) - converter.half < length)
        ++count;

    juce::AudioBuffer<float> out (input.getNumChannels(), (int) count);
    converter.process (input, 0, 0, (int) count, out, 0);
    return out;
}

juce::AudioBuffer<float> noise (int channels, int frames, int seed)
{
    // One generator runs on from channel to channel, so the channels differ and a swap would show.
    // The seed makes a failure repeatable.
    juce::Random random (seed);
    juce::AudioBuffer<float> audio (channels, frames);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, random.nextFloat() - 0.5f);

    return audio;
}

} // namespace

//==============================================================================
TEST (ResampleFile, RefusesBadInputAndWritesNothing)
{
    TempFolder temp;
    const auto good = writeWav (temp.folder.getChildFile ("good.wav"), 48000.0, 1, 4800);
    const auto notAudio = temp.folder.getChildFile ("notes.wav");
    notAudio.replaceWithText ("this is not a wav file");
    const auto rateless = writeRatelessWav (temp.folder.getChildFile ("rateless.wav"));
    const auto missing = temp.folder.getChildFile ("missing.wav");
    // The parent folder does not exist. The last check makes sure that the refused conversion did
    // not create it.
    const auto nowhere = temp.folder.getChildFile ("no such folder").getChildFile ("out.wav");

    struct Case { juce::File source, dest; double rate; juce::String error; };
    const Case cases[] = {
        { good,     temp.folder.getChildFile ("a.wav"), 0.0,                                 "No rate to convert to." },
        { good,     temp.folder.getChildFile ("b.wav"), -44100.0,                            "No rate to convert to." },
        { good,     temp.folder.getChildFile ("c.wav"), std::numeric_limits<double>::quiet_NaN(), "No rate to convert to." },
        { missing,  temp.folder.getChildFile ("d.wav"), 44100.0,                             "Could not read missing.wav" },
        { notAudio, temp.folder.getChildFile ("e.wav"), 44100.0,                             "Could not read notes.wav" },
        { temp.folder, temp.folder.getChildFile ("f.wav"), 44100.0,                          "Could not read " + temp.folder.getFileName() },
        // The WAV reader itself turns down a header without a rate, and the sentence says why.
        { rateless, temp.folder.getChildFile ("g.wav"), 44100.0,
          "rateless.wav says it runs at 0 Hz, a rate no audio interface uses." },
        { good,     nowhere,                            44100.0,                             "Could not write beside the project." },
    };

    // Taken after the inputs are written, so any difference later comes from the conversions, a
    // temporary file under another name included.
    const auto before = namesIn (temp.folder);

    for (auto& c : cases)
    {
        // Starts with old text to show that a refusal replaces the sentence and does not add to it
        // or leave it standing.
        juce::String error ("left over");
        EXPECT_FALSE (lk::resampleFile (c.source, c.dest, c.rate, error)) << c.error;
        EXPECT_EQ (error, c.error);
        EXPECT_FALSE (c.dest.exists()) << c.error;
    }

    EXPECT_EQ (namesIn (temp.folder), before);
    EXPECT_FALSE (nowhere.getParentDirectory().exists());
}

TEST (ResampleFile, StoppedConversionLeavesNoFileAndKeepsAnOldOne)
{
    TempFolder temp;
    // Several 32768-frame blocks, so there is a middle to stop in.
    const auto source = writeWav (temp.folder.getChildFile ("long.wav"), 48000.0, 2, 150000);
    const auto fresh = temp.folder.getChildFile ("fresh.wav");
    const auto old = temp.folder.getChildFile ("old.wav");
    old.replaceWithText ("an older file of that name");
    const auto before = namesIn (temp.folder);

    // With 0 the first progress report is refused; with 2 the first two pass and the third is
    // refused. 150000 frames make five blocks, so the third report still falls in the middle.
    for (int stopAfter : { 0, 2 })
    {
        for (auto& dest : { fresh, old })
        {
            int calls = 0;
            juce::String error;
            const auto ok = lk::resampleFile (source, dest, 44100.0, error,
                                              [&] (double) { return ++calls <= stopAfter; });
            EXPECT_FALSE (ok);
            EXPECT_EQ (error, "Stopped.");
            // Exactly one refused report: after a false the conversion must not call again.
            EXPECT_EQ (calls, stopAfter + 1);
        }

        // Checked after both destinations, so neither a half-written file nor its temporary one
        // may remain. The old file's text shows that the destination stays as it was until a
        // conversion has finished.
        EXPECT_EQ (namesIn (temp.folder), before);
        EXPECT_FALSE (fresh.exists());
        EXPECT_EQ (old.loadFileAsString(), "an older file of that name");
    }
}

TEST (ResampleFile, ConvertsChannelsLengthAndProgress)
{
    TempFolder temp;

    struct Case { double from, to; int channels, frames, expectChannels; };
    const Case cases[] = {
        { 48000.0, 44100.0, 2, 96000, 2 },   // two seconds, stereo
        { 44100.0, 48000.0, 1, 44100, 1 },   // one second, mono
        { 96000.0, 44100.0, 3, 70000, 2 },   // a third channel, the centre, is folded into both at -3 dB
        { 48000.0, 44100.0, 1, 0,     1 },   // nothing in, an empty WAV out
    };

    for (auto& c : cases)
    {
        // in.wav and out.wav are used again by each case, so a case also runs over the output of
        // the one before.
        const auto source = writeWav (temp.folder.getChildFile ("in.wav"), c.from, c.channels, c.frames);
        const auto dest = temp.folder.getChildFile ("out.wav");
        dest.replaceWithText ("stale content that must not stay in front of the new file");

        std::vector<double> fractions;
        juce::String error ("left over");
        ASSERT_TRUE (lk::resampleFile (source, dest, c.to, error, [&] (double f) { fractions.push_back (f); return true; }))
            << error;
        EXPECT_TRUE (error.isEmpty());

        const auto result = readBack (dest);
        EXPECT_EQ (result.rate, c.to);
        EXPECT_EQ (result.channels, c.expectChannels);

        // The length rule, plus the filter's tail past the end of the input.
        const auto expected = (int) std::llround (c.frames * c.to / c.from);
        const auto length = result.audio.getNumSamples();
        EXPECT_GE (length, expected);
        EXPECT_LE (length, expected + 64);

        if (c.frames > 0)
        {
            // Progress may repeat a value but not go back, and the last report must be exactly 1,
            // or a progress bar would stop short.
            ASSERT_FALSE (fractions.empty());
            EXPECT_TRUE (std::is_sorted (fractions.begin(), fractions.end()));
            EXPECT_DOUBLE_EQ (fractions.back(), 1.0);

            // Each channel is still its own tone at its own level, in the middle of the file,
            // with the centre's tone on both sides when there was one.
            const auto tone = [&c] (int ch, int i)
            {
                // The same formula as in writeWav, but with time counted at the new rate. A shift
                // in time, pitch or level would all show as a difference.
                return 0.5 / (ch + 1) * std::sin (juce::MathConstants<double>::twoPi * 300.0 * (ch + 1) * i / c.to);
            };

            for (int ch = 0; ch < result.channels; ++ch)
            {
                double worst = 0.0;

                // The first and last 400 samples are left out, because there the filter reaches
                // past the ends of the tone and the result rightly differs from an endless sine.
                for (int i = 400; i < expected - 400; ++i)
                    worst = juce::jmax (worst, std::abs (result.audio.getSample (ch, i) - tone (ch, i)
                                                         - (c.channels == 3 ? std::sqrt (0.5) * tone (2, i) : 0.0)));

                EXPECT_LT (worst, 0.001) << "channel " << ch << " from " << c.from << " to " << c.to;
            }
        }

        EXPECT_FALSE (lk::writingFileFor (dest).exists());
    }
}

TEST (ResampleFile, SameRateCopiesTheSamplesExactly)
{
    TempFolder temp;
    // 70001 frames do not fill whole blocks of 32768, so the copy has to deal with a short last
    // block.
    const auto source = writeWav (temp.folder.getChildFile ("in.wav"), 44100.0, 2, 70001);
    const auto dest = temp.folder.getChildFile ("same.wav");
    juce::String error;
    ASSERT_TRUE (lk::resampleFile (source, dest, 44100.0, error)) << error;

    const auto a = readBack (source), b = readBack (dest);
    // Compared before the samples, because the loop below indexes both buffers by the length of
    // the first.
    ASSERT_EQ (b.audio.getNumSamples(), a.audio.getNumSamples());
    ASSERT_EQ (b.channels, 2);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < a.audio.getNumSamples(); ++i)
            ASSERT_EQ (a.audio.getSample (c, i), b.audio.getSample (c, i)) << c << " " << i;
}

TEST (ResampleFile, AFileConvertedOntoItselfIsReplacedWhole)
{
    TempFolder temp;
    const auto file = writeWav (temp.folder.getChildFile ("clip.wav"), 48000.0, 1, 48000);
    juce::String error;
    // The source has to stay readable until the last block is converted, so the new audio can take
    // its place just at the end. One second goes in and one second comes out, give or take the
    // tail.
    ASSERT_TRUE (lk::resampleFile (file, file, 44100.0, error)) << error;

    const auto result = readBack (file);
    EXPECT_EQ (result.rate, 44100.0);
    EXPECT_NEAR (result.audio.getNumSamples(), 44100, 63);
    EXPECT_EQ (namesIn (temp.folder), juce::StringArray ("clip.wav"));
}

//==============================================================================
TEST (StreamResampler, AnyBlockSizeGivesTheOnePieceResult)
{
    const auto input = noise (2, 20000, 11);

    for (auto rates : { std::pair<double, double> { 48000.0, 44100.0 }, { 44100.0, 48000.0 }, { 96000.0, 44100.0 } })
    {
        const auto whole = convertWhole (input, rates.first, rates.second);

        // 1 and 7 are tiny, 5000 outgrows the history's first room.
        for (int block : { 1, 7, 512, 5000 })
        {
            lk::StreamResampler stream (rates.first, rates.second, 2);
            // Room for what one push can give, with a few to spare: 512 samples from 44100 to
            // 48000 make at most 558, so 562. The pushes below therefore need no draining in
            // between.
            juce::AudioBuffer<float> out (2, (int) std::ceil (block * rates.second / rates.first) + 4);
            std::vector<float> got[2];

            // The next call writes over out from its start, so the samples are copied away at
            // once.
            auto collect = [&] (int n)
            {
                for (int c = 0; c < 2; ++c)
                    got[c].insert (got[c].end(), out.getReadPointer (c), out.getReadPointer (c) + n);
            };

            // The last push is shorter when the block does not divide the input: 20000 is 39
            // blocks of 512 and then 32 samples.
            for (int start = 0; start < input.getNumSamples(); start += block)
                collect (stream.push (input, start, juce::jmin (block, input.getNumSamples() - start), out));

            // finish is told the full input length, so the stream knows where the audio ends and
            // can let out the tail. A small out takes the tail in several rounds, until a drain
            // gives 0.
            for (auto n = stream.finish (input.getNumSamples(), out); n > 0; n = stream.drain (out, true))
                collect (n);

            // Equality is exact here and below: where the input is cut must not change the
            // arithmetic, and a lost or doubled sample at a cut would shift all that follow.
            ASSERT_EQ ((int) got[0].size(), whole.getNumSamples()) << rates.first << " block " << block;

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < whole.getNumSamples(); ++i)
                    ASSERT_EQ (got[c][(size_t) i], whole.getSample (c, i)) << "channel " << c << " sample " << i << " block " << block;
        }
    }
}

TEST (StreamResampler, ASmallOutputBufferLosesNothing)
{
    const auto input = noise (1, 8192, 5);
    const auto whole = convertWhole (input, 48000.0, 44100.0);

    lk::StreamResampler stream (48000.0, 44100.0, 1);
    juce::AudioBuffer<float> out (1, 100);   // far less than a 4096-sample push gives
    std::vector<float> got;

    auto collect = [&] (int n) { got.insert (got.end(), out.getReadPointer (0), out.getReadPointer (0) + n); };

    // A push of 4096 gives about 3763 samples but out holds 100, so the rest is drained before the
    // next push. The false says that more input may follow; true is kept for after finish, when
    // the tail may come out as well.
    for (int start = 0; start < 8192; start += 4096)
        for (auto n = stream.push (input, start, 4096, out); n > 0; n = stream.drain (out, false))
            collect (n);

    for (auto n = stream.finish (8192, out); n > 0; n = stream.drain (out, true))
        collect (n);

    ASSERT_EQ ((int) got.size(), whole.getNumSamples());

    for (int i = 0; i < whole.getNumSamples(); ++i)
        ASSERT_EQ (got[(size_t) i], whole.getSample (0, i)) << i;
}

TEST (StreamResampler, MonoInputFeedsEveryChannelAndEqualRatesHoldNothing)
{
    const auto mono = noise (1, 2048, 3);

    lk::StreamResampler stream (44100.0, 48000.0, 2);
    juce::AudioBuffer<float> out (2, 4096);
    // 2048 samples give at most about 2230, well within out. The last few stay in the stream,
    // since finish is not called.
    const auto n = stream.push (mono, 0, 2048, out);
    ASSERT_GT (n, 0);

    for (int i = 0; i < n; ++i)
        ASSERT_EQ (out.getSample (0, i), out.getSample (1, i));

    lk::StreamResampler same (44100.0, 44100.0, 2);
    juce::AudioBuffer<float> copy (2, 2048);
    // At equal rates a push returns its whole input at once and finish has nothing to add, so no
    // delay is introduced. The mono input must still reach the second channel.
    EXPECT_EQ (same.push (mono, 0, 2048, copy), 2048);
    EXPECT_EQ (same.finish (2048, copy), 0);

    for (int i = 0; i < 2048; ++i)
        ASSERT_EQ (copy.getSample (1, i), mono.getSample (0, i));
}

TEST (Resampler, RatesThatCannotBeConvertedAreSafe)
{
    // No rate: nothing to divide by, so it copies rather than making infinities.
    for (auto rates : { std::pair<double, double> { 0.0, 44100.0 }, { 44100.0, 0.0 }, { -48000.0, 44100.0 } })
    {
        lk::Resampler converter (rates.first, rates.second, 48);
        EXPECT_TRUE (converter.isPassThrough());
        EXPECT_EQ (converter.outputLength (1000), 1000);
    }

    // A header claiming a gigahertz rate would otherwise ask for gigabytes of table.
    lk::Resampler absurd (4.0e9, 44100.0, 48);
    // The ratio is about 90703 input samples for one output, so a filter that widens with it needs
    // a ceiling. 8192 is twice the largest half.
    EXPECT_LE (absurd.half, 4096);
    EXPECT_LE (absurd.table.size(), (size_t) 1025 * 8192);

    const auto input = noise (1, 30000, 8);
    juce::AudioBuffer<float> out (1, 4);
    // From the second output on, the position is past the 30000 input samples by far more than the
    // filter's reach. The results must still be finite numbers.
    absurd.process (input, 0, 0, 4, out, 0);

    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE (std::isfinite (out.getSample (0, i)));
}

//==============================================================================
TEST (Stretcher, UnpreparedOrOverfedDoesNothing)
{
    lk::Stretcher idle;
    std::vector<float> samples (1000, 0.5f);
    const float* in[] = { samples.data() };
    // Without prepare there are no buffers to work in, so the input is dropped. inputFor then
    // answers with the 256 it was asked for, whatever the speed.
    idle.process (in, 1000, 2.0);
    EXPECT_EQ (idle.available(), 0);
    EXPECT_EQ (idle.inputFor (256, 2.0), 256);

    lk::Stretcher stretcher;
    stretcher.prepare (44100.0, 1, 256);
    // One sample more than the input buffer holds. The block must be refused whole: a part of it
    // taken in would show in carried.
    const auto overflow = stretcher.input.getNumSamples() + 1;
    std::vector<float> tooMuch ((size_t) overflow, 0.5f);
    const float* big[] = { tooMuch.data() };
    stretcher.process (big, overflow, 1.0);
    EXPECT_EQ (stretcher.available(), 0);
    EXPECT_EQ (stretcher.carried, 0);
}

TEST (Stretcher, StereoChannelsStayApart)
{
    // The right channel is the left one upside down; the stretch must keep it so.
    constexpr int length = 88200;
    std::vector<float> left (length), right (length);

    for (int i = 0; i < length; ++i)
    {
        left[(size_t) i] = 0.3f * (float) std::sin (juce::MathConstants<double>::twoPi * 150.0 * i / 44100.0);
        right[(size_t) i] = -left[(size_t) i];
    }

    for (auto speed : { 1.0, 1.7, 3.0 })
    {
        lk::Stretcher stretcher;
        stretcher.prepare (44100.0, 2, 512);
        float a[512], b[512];
        float* out[] = { a, b };
        // position counts input samples and pulled counts output samples. At the end they are
        // weighed up with what is still queued and with carried, which is input and so is divided
        // by the speed: at 1.7, 88200 samples should come to about 51882, within two grains.
        int position = 0, pulled = 0;

        while (position < length)
        {
            // The stretcher says how much input it wants for 512 samples of output; near the end
            // just the remainder is left to give.
            const auto n = juce::jmin (stretcher.inputFor (512, speed), length - position);
            const float* in[] = { left.data() + position, right.data() + position };
            stretcher.process (in, n, speed);
            position += n;

            const auto got = stretcher.pull (out, 2, 512);
            pulled += got;

            // Turning a sample upside down is exact in floating point, so the match can be exact
            // too. It holds as long as both channels are cut and joined at the same places; a
            // place chosen for one channel alone would break it.
            for (int i = 0; i < got; ++i)
                ASSERT_EQ (b[i], -a[i]) << speed;
        }

        // What is still queued or carried at the end was never asked for.
        EXPECT_NEAR (pulled + stretcher.available() + stretcher.carried / speed, length / speed, 2 * stretcher.grain) << speed;
    }
}

TEST (Stretcher, ResetEmptiesTheQueue)
{
    lk::Stretcher stretcher;
    stretcher.prepare (48000.0, 1, 512);
    std::vector<float> samples (3000, 0.25f);
    const float* in[] = { samples.data() };
    stretcher.process (in, 3000, 2.0);
    // Makes sure there is something queued, or the checks after the reset would prove nothing.
    ASSERT_GT (stretcher.available(), 0);

    stretcher.reset();
    EXPECT_EQ (stretcher.available(), 0);
    EXPECT_EQ (stretcher.carried, 0);
    EXPECT_FALSE (stretcher.started);

    // A speed that is not a number plays at 1x: the input comes straight back.
    stretcher.process (in, 512, std::numeric_limits<double>::quiet_NaN());
    float out[512];
    float* outs[] = { out };
    // All 512 samples come back from a single block, so at 1x nothing is held back. out is not
    // initialised, so the count has to be right before its last sample is read.
    ASSERT_EQ (stretcher.pull (outs, 1, 512), 512);
    EXPECT_EQ (out[511], 0.25f);
}
