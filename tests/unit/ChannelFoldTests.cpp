// Files of more than two channels read folded into stereo: files made by ffmpeg
// with speech in one place or another of their layout read as the usual downmix of
// it (centre and surrounds at -3 dB, LFE left out), in the order the file's format
// keeps; mono and stereo read as they are; the header check counts the file's
// own channels, and a waveform cache of the first two alone is not trusted.

#include <gtest/gtest.h>

#include "AudioFormats.h"
#include "ChannelFold.h"
#include "Ffmpeg.h"
#include "Import.h"
#include "OutsideAudio.h"
#include "Peaks.h"
#include "TakeReading.h"
#include "UnitHelpers.h"

#include <cmath>
#include <cstring>

namespace
{

constexpr double rate = 44100.0;
constexpr int frames = 66150; // 1.5 s: speech, then the start of a pause
const float minus3dB = (float) (1.0 / std::sqrt (2.0));

/** Voiced bursts with syllable movement, then a pause: a mono voice to place in a layout. */
float speech (int i)
{
    const auto t = i / rate;
    const auto pi2 = 2.0 * juce::MathConstants<double>::pi;
    const auto voiced = 0.12 * std::sin (pi2 * 140 * t) + 0.06 * std::sin (pi2 * 280 * t)
                      + 0.03 * std::sin (pi2 * 420 * t) + 0.02 * std::sin (pi2 * 1800 * t);
    const auto open = std::sin (pi2 * 0.45 * t) + 0.3 > 0.0 ? 1.0 : 0.0;
    return (float) (voiced * open * (0.6 + 0.4 * std::sin (pi2 * 4 * t)));
}

/** Runs ffmpeg on the mono voice with a channel filter, writing out with the codec arguments. */
bool placeWithFfmpeg (const juce::File& ffmpeg, const juce::File& voice, const juce::String& filter,
                      const juce::StringArray& codec, const juce::File& out)
{
    juce::StringArray arguments { ffmpeg.getFullPathName(), "-v", "error", "-nostdin", "-y",
                                  "-i", voice.getFullPathName(), "-af", filter };
    arguments.addArray (codec);
    arguments.add (out.getFullPathName());
    juce::String ignored;
    return lkunit::runProgram (arguments, ignored);
}

/** The whole file as the program reads it. */
juce::AudioBuffer<float> readAll (juce::AudioFormatReader& reader)
{
    juce::AudioBuffer<float> audio ((int) reader.numChannels, (int) reader.lengthInSamples);
    reader.read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

} // namespace

TEST (ChannelFold, FilesOfMoreChannelsReadAsTheUsualDownmixOfWhereTheirVoiceIs)
{
    const auto ffmpeg = lkunit::findProgram ("ffmpeg");

    if (! ffmpeg.existsAsFile())
        GTEST_SKIP() << "ffmpeg is not installed (scripts/deps installs it)";

    lkunit::TempFolder temp;
    const auto voice = lkunit::writeWav (temp.folder.getChildFile ("voice.wav"), frames, speech, rate);
    const juce::StringArray floatWav { "-c:a", "pcm_f32le" };
    const juce::StringArray flac16 { "-c:a", "flac", "-sample_fmt", "s16" };
    const auto half = 0.5f * minus3dB;

    struct Case
    {
        const char* what;
        const char* filter;             // where ffmpeg puts the voice (c0)
        juce::StringArray codec;
        int channels;                   // what the program reads
        float left, right;              // the voice's gain on each side
        float tolerance;
    };

    const Case cases[] = {
        { "5.1, the centre only",              "pan=5.1|FC=c0",                 floatWav, 2, minus3dB, minus3dB, 1.0e-6f },
        { "5.1, the left surround only",       "pan=5.1|BL=c0",                 floatWav, 2, minus3dB, 0.0f, 1.0e-6f },
        { "5.1, both surrounds, one at half",  "pan=5.1|BL=c0|BR=0.5*c0",       floatWav, 2, minus3dB, half, 1.0e-6f },
        { "5.1 with side surrounds",           "pan=5.1(side)|SR=c0",           floatWav, 2, 0.0f, minus3dB, 1.0e-6f },
        { "5.1, the LFE only",                 "pan=5.1|LFE=c0",                floatWav, 2, 0.0f, 0.0f, 1.0e-6f },
        // Three channels named by the mask (L R LFE), not the usual L R C: silent.
        { "2.1, the LFE only",                 "pan=2.1|LFE=c0",                floatWav, 2, 0.0f, 0.0f, 1.0e-6f },
        { "5.1, the fronts at full level",     "pan=5.1|FL=c0|FR=0.75*c0",       floatWav, 2, 1.0f, 0.75f, 1.0e-6f },
        { "7.1, a side and half the centre",   "pan=7.1|SL=c0|FC=0.5*c0",       floatWav, 2, minus3dB + half, half, 1.0e-6f },
        // (This ffmpeg's pan writes a 3.0 layout silent: the voice is merged in after a silent pair.)
        { "3 channels, the centre",            "asplit=2[a][b];[a]pan=stereo|c0=0*c0|c1=0*c0[s];[s][b]amerge=inputs=2",
                                                                                floatWav, 2, minus3dB, minus3dB, 1.0e-6f },
        { "4 channels, the back right",        "pan=quad|BR=c0|FL=0.5*c0",      floatWav, 2, 0.5f, minus3dB, 1.0e-6f },
        // FLAC names no layout: its channels lie in the usual order for the count.
        { "a 16-bit FLAC of 5.1, the centre",  "pan=5.1|FC=c0",                 flac16,   2, minus3dB, minus3dB, 1.0e-4f },
        { "a 16-bit FLAC of 5.1, a surround",  "pan=5.1|BR=c0|LFE=c0",          flac16,   2, 0.0f, minus3dB, 1.0e-4f },
        // One and two channels read as they are.
        { "mono",                              "pan=mono|c0=c0",                floatWav, 1, 1.0f, 1.0f, 0.0f },
        { "stereo",                            "pan=stereo|FL=c0|FR=0.5*c0",    floatWav, 2, 1.0f, 0.5f, 0.0f },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = temp.folder.getChildFile (c.codec.contains ("flac") ? "placed.flac" : "placed.wav");
        ASSERT_TRUE (placeWithFfmpeg (ffmpeg, voice, c.filter, c.codec, file));

        auto reader = lk::openTakeReader (file);
        ASSERT_NE (reader, nullptr);
        ASSERT_EQ ((int) reader->numChannels, c.channels);
        ASSERT_EQ (reader->lengthInSamples, frames);
        EXPECT_EQ (reader->sampleRate, rate);

        const auto audio = readAll (*reader);
        const float gains[] = { c.left, c.right };
        float worst = 0.0f;

        for (int side = 0; side < c.channels; ++side)
            for (int i = 0; i < frames; ++i)
                worst = std::max (worst, std::abs (audio.getSample (side, i) - gains[side] * speech (i)));

        EXPECT_LE (worst, c.tolerance);

        // A piece read on its own, across a step of the fold and from before the start,
        // is the same piece of the whole.
        juce::AudioBuffer<float> piece (c.channels, 5000);
        reader->read (&piece, 0, 5000, 4000, true, true);

        for (int side = 0; side < c.channels; ++side)
            for (int i = 0; i < 5000; i += 7)
                ASSERT_EQ (piece.getSample (side, i), audio.getSample (side, 4000 + i)) << side << " " << i;

        reader->read (&piece, 0, 100, -60, true, true);
        EXPECT_EQ (piece.getMagnitude (0, 60), 0.0f);
        EXPECT_EQ (piece.getSample (0, 60), audio.getSample (0, 0));
    }
}

TEST (ChannelFold, AWavWithNoChannelMaskAndAnOggKeepTheirFormatsOrders)
{
    lkunit::TempFolder temp;

    // An old-style WAV header gives the count and no layout: 6 is L R C LFE Ls Rs.
    // Written by the framework with a layout of no named places, which leaves the mask out.
    {
        const auto file = temp.folder.getChildFile ("no mask.wav");
        juce::AudioBuffer<float> audio (6, frames);
        audio.clear();

        for (int i = 0; i < frames; ++i)
        {
            audio.setSample (2, i, speech (i));           // C
            audio.setSample (3, i, 0.5f);                 // LFE: a constant nobody should hear
            audio.setSample (4, i, 0.25f * speech (i));   // Ls
        }

        juce::WavAudioFormat wav;
        juce::StringPairArray metadata;
        metadata.set ("AudioFormat", "float");
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate,
                                                                              juce::AudioChannelSet::discreteChannels (6),
                                                                              32, metadata, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (audio, 0, frames);
        writer.reset();

        auto reader = lk::openTakeReader (file);
        ASSERT_NE (reader, nullptr);
        ASSERT_EQ (reader->numChannels, 2u);
        EXPECT_EQ (lk::channelsInFile (*reader), 6);
        const auto folded = readAll (*reader);

        for (int i = 0; i < frames; i += 3)
        {
            ASSERT_NEAR (folded.getSample (0, i), 1.25f * minus3dB * speech (i), 1.0e-6f) << i;
            ASSERT_NEAR (folded.getSample (1, i), minus3dB * speech (i), 1.0e-6f) << i;
        }
    }

    // Vorbis keeps the centre second and the LFE last: a 5.1 Ogg of the centre alone is
    // heard equally on both sides, at -3 dB (within what the lossy code changes).
    const auto ffmpeg = lkunit::findProgram ("ffmpeg");

    if (! ffmpeg.existsAsFile())
        GTEST_SKIP() << "ffmpeg is not installed (scripts/deps installs it)";

    const auto voice = lkunit::writeWav (temp.folder.getChildFile ("voice.wav"), frames, speech, rate);
    const auto ogg = temp.folder.getChildFile ("centre.ogg");

    if (! placeWithFfmpeg (ffmpeg, voice, "pan=5.1|FC=c0", { "-c:a", "libvorbis", "-q:a", "8" }, ogg))
        GTEST_SKIP() << "this ffmpeg has no Vorbis encoder";

    auto reader = lk::openTakeReader (ogg);
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (lk::channelsInFile (*reader), 6);

    const auto folded = readAll (*reader);
    const auto n = std::min (folded.getNumSamples(), frames);
    double source = 0.0, sides[2] = {};

    for (int i = 0; i < n; ++i)
    {
        source += (double) speech (i) * speech (i);

        for (int side = 0; side < 2; ++side)
            sides[side] += (double) folded.getSample (side, i) * folded.getSample (side, i);
    }

    for (int side = 0; side < 2; ++side)
        EXPECT_NEAR (10.0 * std::log10 (sides[side] / source), -3.01, 0.5) << side;
}

TEST (ChannelFold, TheHeaderCheckCountsTheFilesOwnChannelsAndTheImportSaysItFolded)
{
    const auto ffmpeg = lkunit::findProgram ("ffmpeg");

    if (! ffmpeg.existsAsFile())
        GTEST_SKIP() << "ffmpeg is not installed (scripts/deps installs it)";

    lkunit::TempFolder temp;
    const auto voice = lkunit::writeWav (temp.folder.getChildFile ("voice.wav"), frames, speech, rate);
    const auto whole = temp.folder.getChildFile ("centre.wav");
    ASSERT_TRUE (placeWithFfmpeg (ffmpeg, voice, "pan=5.1|FC=c0", { "-c:a", "pcm_s16le" }, whole));

    // Cut to 40% of its bytes, the file holds less than its header counts: two channels'
    // worth of it would still fit, six do not.
    const auto cut = temp.folder.getChildFile ("cut.wav");
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (whole.loadFileAsData (bytes));
        cut.replaceWithData (bytes.getData(), bytes.getSize() * 2 / 5);
    }

    juce::String error;
    EXPECT_EQ (lk::openOutsideAudio (cut, error), nullptr);
    EXPECT_EQ (error, "cut.wav is cut short: it holds less audio than its header says.");

    // Opened in the window, the import reads two channels and knows the file had six.
    lk::PreparedImport prepared;
    lk::ImportPlan plan;
    plan.rate = rate;
    ASSERT_TRUE (lk::prepareImport (whole, plan, temp.folder, prepared, error)) << error;
    EXPECT_EQ (prepared.channels, 2);
    EXPECT_EQ (prepared.fileChannels, 6);
    EXPECT_EQ (lk::foldedSentence (whole.getFileName(), prepared.fileChannels),
               "centre.wav has 6 channels; they were folded into stereo.");
    ASSERT_NE (prepared.peaks, nullptr);
    EXPECT_GT (prepared.peaks->total.load(), 0);

    // Converted to another rate, the conversion is of the fold, and still says so.
    lk::PreparedImport converted;
    plan = lk::planImport (48000.0, true, rate);
    ASSERT_TRUE (plan.convert);
    ASSERT_TRUE (lk::prepareImport (whole, plan, temp.folder, converted, error)) << error;
    EXPECT_EQ (converted.fileChannels, 6);
    ASSERT_NE (converted.reader, nullptr);
    EXPECT_EQ (converted.reader->numChannels, 2u);
    EXPECT_EQ (lk::channelsInFile (*converted.reader), 2);
    EXPECT_GT (converted.reader->lengthInSamples, 0);

    juce::AudioBuffer<float> audio (2, 48000);
    converted.reader->read (&audio, 0, 48000, 0, true, true);
    EXPECT_NEAR (audio.getRMSLevel (0, 0, 48000), audio.getRMSLevel (1, 0, 48000), 1.0e-4f);
    EXPECT_GT (audio.getRMSLevel (0, 0, 48000), 0.02f);

    // A stereo file says nothing.
    const auto stereo = temp.folder.getChildFile ("stereo.wav");
    ASSERT_TRUE (placeWithFfmpeg (ffmpeg, voice, "pan=stereo|FL=c0|FR=c0", { "-c:a", "pcm_s16le" }, stereo));
    lk::PreparedImport plain;
    plan.convert = false;
    ASSERT_TRUE (lk::prepareImport (stereo, plan, temp.folder, plain, error)) << error;
    EXPECT_EQ (plain.fileChannels, 2);
    EXPECT_TRUE (lk::foldedSentence (stereo.getFileName(), plain.fileChannels).isEmpty());
}

TEST (ChannelFold, AWaveformCacheOfASurroundTakeIsDrawnAfreshFromTheFold)
{
    const auto ffmpeg = lkunit::findProgram ("ffmpeg");

    if (! ffmpeg.existsAsFile())
        GTEST_SKIP() << "ffmpeg is not installed (scripts/deps installs it)";

    lkunit::TempFolder temp;
    const auto voice = lkunit::writeWav (temp.folder.getChildFile ("voice.wav"), frames, speech, rate);
    const auto take = temp.folder.getChildFile ("centre.wav");
    ASSERT_TRUE (placeWithFfmpeg (ffmpeg, voice, "pan=5.1|FC=c0", { "-c:a", "pcm_s16le" }, take));

    // The cache a reader of its first two channels left beside it: a flat line.
    {
        auto plain = lkunit::openReader (take);
        ASSERT_NE (plain, nullptr);
        ASSERT_EQ (plain->numChannels, 6u);
        lk::Peaks stale;
        stale.buildFrom (*plain);
        stale.writeCache (take);
        ASSERT_TRUE (lk::Peaks::cacheFileFor (take).existsAsFile());
    }

    auto reader = lk::openTakeReader (take);
    ASSERT_NE (reader, nullptr);
    const auto peaks = lk::Peaks::forTake (take, *reader);
    ASSERT_NE (peaks, nullptr);

    for (int side = 0; side < 2; ++side)
    {
        lk::Bin bin;
        peaks->read (side, 0, frames, &bin, 1);
        EXPECT_NEAR (bin.max, minus3dB * 0.2f, 0.05f) << side;
    }
}

TEST (ChannelFold, AFailedReadLeavesSilenceWhereNothingWasDelivered)
{
    // A file reader of six channels whose reads fail from a damaged stretch on (as a FLAC
    // reader's do over a damaged frame). The fold's buffer held the last block it read:
    // what the failed read did not deliver must not be that.
    struct FailingReader : juce::AudioFormatReader
    {
        FailingReader() : juce::AudioFormatReader (nullptr, "FLAC file")
        {
            sampleRate = 44100.0;
            bitsPerSample = 16;
            lengthInSamples = 100000;
            numChannels = 6;
            usesFloatingPointData = true;
        }

        bool readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int count) override
        {
            for (int c = 0; c < numDest; ++c)
                if (dest[c] != nullptr)
                    juce::FloatVectorOperations::fill (reinterpret_cast<float*> (dest[c]) + offset, c == 2 ? 0.5f : 0.0f, count);

            return start + count <= damagedFrom;
        }

        juce::int64 damagedFrom = 50000;
    };

    lk::StereoFoldReader fold (std::make_unique<FailingReader>());
    const auto centre = 0.5f * minus3dB;
    juce::AudioBuffer<float> audio (2, 20000);

    // A read before the damage, then one across it into the same buffer, then one wholly
    // inside it.
    ASSERT_TRUE (fold.read (audio.getArrayOfWritePointers(), 2, 30000, 20000));
    EXPECT_EQ (audio.findMinMax (0, 0, 20000), juce::Range<float> (centre, centre));

    EXPECT_FALSE (fold.read (audio.getArrayOfWritePointers(), 2, 40000, 20000));

    for (int side = 0; side < 2; ++side)
    {
        int stale = 0;

        for (int i = 0; i < 20000; ++i)
            stale += audio.getSample (side, i) == centre && 40000 + i >= 50000 ? 1 : 0;

        EXPECT_EQ (stale, 0) << "side " << side << ": the earlier block's samples past the damage";
        EXPECT_EQ (audio.getSample (side, 19999), 0.0f);
    }

    for (int side = 0; side < 2; ++side)
        juce::FloatVectorOperations::fill (audio.getWritePointer (side), centre, 20000);

    EXPECT_FALSE (fold.read (audio.getArrayOfWritePointers(), 2, 60000, 20000));
    EXPECT_EQ (audio.findMinMax (0, 0, 20000), juce::Range<float> (0.0f, 0.0f));
    EXPECT_EQ (audio.findMinMax (1, 0, 20000), juce::Range<float> (0.0f, 0.0f));
}

namespace
{
    /** The bytes the calling thread has read through system calls so far. */
    juce::int64 bytesReadByThisThread()
    {
        const auto io = juce::File ("/proc/thread-self/io").loadFileAsString();
        return io.fromFirstOccurrenceOf ("rchar:", false, false).trim().getLargeIntValue();
    }
}

TEST (ChannelFold, ACopyOfASurroundTakeCostsWhatACopyOfAStereoOneDoes)
{
    // A pass opens a copy of every take for each of its threads. A FLAC's opening walks
    // all its frames; a copy is opened as the take was, without the walk, and a 5.1
    // take's copy was walked again, a pass over the whole file each.
    const auto sox = lkunit::findProgram ("sox");

    if (! sox.existsAsFile())
        GTEST_SKIP() << "sox is not installed (scripts/deps installs it)";

    lkunit::TempFolder temp;
    juce::AudioFormatManager formats;
    lk::registerReadableFormats (formats);
    juce::int64 copyBytes[2] = {};

    for (const auto channels : { 6, 2 })
    {
        SCOPED_TRACE (channels);
        const auto file = temp.folder.getChildFile (juce::String (channels) + ".flac");
        juce::String output;
        ASSERT_TRUE (lkunit::runProgram ({ sox.getFullPathName(), "-n", "-r", "44100", "-c", juce::String (channels), "-b", "16",
                                           file.getFullPathName(), "synth", "20", "whitenoise", "vol", "0.3" }, output)) << output;

        const auto beforeOpening = bytesReadByThisThread();
        auto take = lk::openTakeReader (formats, file);
        const auto openingBytes = bytesReadByThisThread() - beforeOpening;
        ASSERT_NE (take, nullptr);
        ASSERT_EQ (lk::channelsInFile (*take), channels);
        EXPECT_GE (openingBytes, file.getSize() / 2) << "the opening walks the frames";

        const auto beforeCopy = bytesReadByThisThread();
        auto copy = lk::reopenTakeReader (formats, file, lk::TakeOpening::of (*take));
        copyBytes[channels == 6 ? 0 : 1] = bytesReadByThisThread() - beforeCopy;
        ASSERT_NE (copy, nullptr);
        EXPECT_LT (copyBytes[channels == 6 ? 0 : 1], file.getSize() / 4) << "the copy is not walked";

        // The copy is folded as the take is, and reads what it reads.
        EXPECT_EQ (lk::channelsInFile (*copy), channels);
        EXPECT_EQ (copy->lengthInSamples, take->lengthInSamples);
        juce::AudioBuffer<float> fromTake (2, 4096), fromCopy (2, 4096);
        ASSERT_TRUE (take->read (&fromTake, 0, 4096, 400000, true, true));
        ASSERT_TRUE (copy->read (&fromCopy, 0, 4096, 400000, true, true));

        for (int side = 0; side < 2; ++side)
            EXPECT_EQ (0, std::memcmp (fromTake.getReadPointer (side), fromCopy.getReadPointer (side), 4096 * sizeof (float)));
    }

    EXPECT_LE (copyBytes[0], copyBytes[1] + 65536) << "a surround take's copy reads what a stereo one's does";
}
