// Reading takes through the buffered take stream: the bytes and the samples are
// the ones a plain file stream gives whatever the pattern of reads and seeks, a
// copy of a chapter renders as the chapter does, and every part of a parallel
// run runs once.

#include <gtest/gtest.h>

#include "Chapter.h"
#include "ChapterReaders.h"
#include "Ffmpeg.h"
#include "OutsideAudio.h"
#include "ReadFailure.h"
#include "TakeReading.h"
#include "LyingFiles.h"
#include "UnitHelpers.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cmath>
#include <system_error>
#include <vector>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace
{

/** A file of `size` bytes whose byte i is a function of i, so any misplaced byte shows. */
juce::File writeBytes (const juce::File& file, int size)
{
    juce::MemoryBlock block ((size_t) size);

    for (int i = 0; i < size; ++i)
        static_cast<char*> (block.getData())[i] = (char) ((i * 131 + (i >> 9)) & 0xff);

    file.replaceWithData (block.getData(), block.getSize());
    return file;
}

/** A 24-bit WAV of a tone with noise, as a take is written. */
juce::File writeTake24 (const juce::File& file, int numSamples, int channels, double rate)
{
    file.deleteFile();
    juce::Random random (7);
    juce::AudioBuffer<float> audio (channels, numSamples);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < numSamples; ++i)
            audio.setSample (c, i, (float) (0.4 * std::sin (0.01 * i * (c + 1)) + 0.01 * (random.nextFloat() - 0.5f)));

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate,
                                                                          (unsigned int) channels, 24, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, numSamples);
    return file;
}

} // namespace

TEST (TakeReading, StreamGivesTheFileBytesForEveryPatternOfReadsAndSeeks)
{
    lkunit::TempFolder temp;
    constexpr int size = 3 * lk::TakeInputStream::bufferSize + 1234;
    const auto file = writeBytes (temp.folder.getChildFile ("bytes.bin"), size);

    struct Step { juce::int64 seek; int count; };

    // Small reads across a buffer's end, a read larger than the buffer, a seek back
    // into the last buffer, a seek far back, reads past the end and a negative seek.
    const std::vector<Step> steps {
        { 0, 4 }, { -1, 5760 }, { lk::TakeInputStream::bufferSize - 3, 10 }, { -1, 2 * lk::TakeInputStream::bufferSize + 7 },
        { 100, 300 }, { lk::TakeInputStream::bufferSize + 5, 1 }, { size - 10, 100 }, { size + 50, 10 }, { -5, 8 },
        { 2 * lk::TakeInputStream::bufferSize - 1, lk::TakeInputStream::bufferSize }
    };

    lk::TakeInputStream ours (file);
    juce::FileInputStream plain (file);
    ASSERT_TRUE (ours.openedOk());

    for (size_t k = 0; k < steps.size(); ++k)
    {
        if (steps[k].seek != -1)
        {
            const auto to = std::max<juce::int64> (0, steps[k].seek);
            ours.setPosition (steps[k].seek);
            plain.setPosition (to);
        }

        std::vector<char> a ((size_t) steps[k].count, 1), b ((size_t) steps[k].count, 2);
        const auto gotOurs = ours.read (a.data(), steps[k].count);
        const auto gotPlain = plain.read (b.data(), steps[k].count);

        ASSERT_EQ (gotOurs, gotPlain) << "step " << k;
        EXPECT_TRUE (std::equal (a.begin(), a.begin() + gotOurs, b.begin())) << "step " << k;
        EXPECT_EQ (ours.getPosition(), plain.getPosition()) << "step " << k;
        EXPECT_EQ (ours.isExhausted(), plain.isExhausted()) << "step " << k;
    }

    EXPECT_EQ (ours.getTotalLength(), (juce::int64) size);
}

TEST (TakeReading, StreamShowsItsWordsInPlaceOfTheFilesBytesInEveryRead)
{
    lkunit::TempFolder temp;
    constexpr int size = 2 * lk::TakeInputStream::bufferSize + 100;
    const auto file = writeBytes (temp.folder.getChildFile ("bytes.bin"), size);

    // At the start, across the first buffer's end, inside a read larger than the buffer,
    // and at the very end; given out of order.
    const juce::int64 offsets[] = { lk::TakeInputStream::bufferSize - 2, 0, size - 4, lk::TakeInputStream::bufferSize + 4000, 12 };
    std::vector<lk::HeaderWord> words;

    for (auto offset : offsets)
    {
        lk::HeaderWord word;
        word.offset = offset;
        word.bytes = { 'J', 'U', 'N', 'K' };
        words.push_back (word);
    }

    juce::MemoryBlock expected;
    file.loadFileAsData (expected);

    for (auto offset : offsets)
        std::memcpy (static_cast<char*> (expected.getData()) + offset, "JUNK", 4);

    struct Step { juce::int64 seek; int count; };
    const std::vector<Step> steps {
        { 0, 14 }, { 14, 2 }, { lk::TakeInputStream::bufferSize - 3, 1 }, { lk::TakeInputStream::bufferSize - 1, 3 },
        { lk::TakeInputStream::bufferSize - 2, 1 }, { 100, lk::TakeInputStream::bufferSize + 8000 }, { size - 6, 10 },
        { 0, size }
    };

    lk::TakeInputStream stream (file, words);
    ASSERT_TRUE (stream.openedOk());

    for (size_t k = 0; k < steps.size(); ++k)
    {
        stream.setPosition (steps[k].seek);
        std::vector<char> got ((size_t) steps[k].count, 1);
        const auto n = stream.read (got.data(), steps[k].count);
        ASSERT_EQ ((juce::int64) n, std::min ((juce::int64) steps[k].count, size - steps[k].seek)) << "step " << k;
        EXPECT_EQ (0, std::memcmp (got.data(), static_cast<const char*> (expected.getData()) + steps[k].seek, (size_t) n)) << "step " << k;
    }
}

TEST (TakeReading, ReaderGivesTheSamplesOfThePlainReaderAndRefusesWhatIsNotAudio)
{
    lkunit::TempFolder temp;

    const std::vector<juce::File> files {
        writeTake24 (temp.folder.getChildFile ("mono24.wav"), 300000, 1, 44100.0),
        writeTake24 (temp.folder.getChildFile ("stereo24.wav"), 200001, 2, 48000.0),
        lkunit::writeWav (temp.folder.getChildFile ("float.wav"), 150000, [] (int i) { return (float) std::sin (i * 0.003); })
    };

    for (auto& file : files)
    {
        auto ours = lk::openTakeReader (file);
        auto plain = lkunit::openReader (file);
        ASSERT_NE (ours, nullptr) << file.getFileName();
        ASSERT_NE (plain, nullptr);
        EXPECT_EQ (ours->lengthInSamples, plain->lengthInSamples);
        EXPECT_EQ (ours->numChannels, plain->numChannels);
        EXPECT_EQ (ours->sampleRate, plain->sampleRate);

        // Reads of uneven sizes at uneven places, backwards as well as forwards.
        const auto length = (int) plain->lengthInSamples;
        const std::vector<std::pair<int, int>> reads { { 0, 8192 }, { 77777, 40000 }, { 10, 3 }, { length - 500, 1000 },
                                                       { 123456 % length, 65536 } };

        for (auto [start, count] : reads)
        {
            juce::AudioBuffer<float> a ((int) plain->numChannels, count), b ((int) plain->numChannels, count);
            a.clear();
            b.clear();
            ours->read (&a, 0, count, start, true, true);
            plain->read (&b, 0, count, start, true, true);

            for (int c = 0; c < a.getNumChannels(); ++c)
                EXPECT_EQ (0, std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) count))
                    << file.getFileName() << " at " << start;
        }
    }

    EXPECT_EQ (lk::openTakeReader (writeBytes (temp.folder.getChildFile ("noise.wav"), 5000)), nullptr);
    EXPECT_EQ (lk::openTakeReader (temp.folder.getChildFile ("missing.wav")), nullptr);
}

TEST (TakeReading, CopyRendersAsTheChapterAndEveryPartRunsOnce)
{
    lkunit::TempFolder temp;
    const auto a = writeTake24 (temp.folder.getChildFile ("a.wav"), 200000, 1, 44100.0);
    const auto b = lkunit::writeWav (temp.folder.getChildFile ("b.wav"), 100000, [] (int i) { return 0.3f * (float) std::cos (i * 0.02); });

    lk::Chapter chapter;
    const auto ta = chapter.addTake (a, lk::openTakeReader (a), nullptr);
    const auto tb = chapter.addTake (b, lk::openTakeReader (b), nullptr);
    chapter.replaceRange (0, 0, ta, 0, 200000);
    chapter.replaceRange (50000, 60000, tb, 1000, 30000);
    chapter.adjustGain (100000, 150000, -6.0);

    const lk::ChapterReaders readers (chapter, 3);
    ASSERT_EQ (readers.size(), 3);

    const auto length = (int) chapter.length();
    juce::AudioBuffer<float> original (1, length), copied (1, length);
    chapter.read (original, length, 0);
    readers[2].read (copied, length, 0);
    EXPECT_EQ (0, std::memcmp (original.getReadPointer (0), copied.getReadPointer (0), sizeof (float) * (size_t) length));

    // A copy over a take that is gone reads the file its reader opened, as the chapter does.
    lk::Chapter lost;
    const auto gone = temp.folder.getChildFile ("gone.wav");
    writeTake24 (gone, 1000, 1, 44100.0);
    lost.replaceRange (0, 0, lost.addTake (gone, lk::openTakeReader (gone), nullptr), 0, 1000);
    gone.deleteFile();
    const lk::ChapterReaders lostReaders (lost, 4);
    ASSERT_EQ (lostReaders.size(), 4);
    juce::AudioBuffer<float> kept (1, 1000), copiedKept (1, 1000);
    lost.read (kept, 1000, 0);
    lostReaders[3].read (copiedKept, 1000, 0);
    EXPECT_EQ (0, std::memcmp (kept.getReadPointer (0), copiedKept.getReadPointer (0), sizeof (float) * 1000));
    EXPECT_EQ (lostReaders.readFailure(), "");

    std::vector<std::atomic<int>> runs (6);
    lk::runParts (6, [&] (int part) { ++runs[(size_t) part]; });

    for (auto& count : runs)
        EXPECT_EQ (count.load(), 1);
}

TEST (TakeReading, APassIsSharedBetweenTheCoresTheProgramMayRunOnButOne)
{
    // The machine's count of its cores says nothing of a container's cpuset or a taskset:
    // a pass given 8 cores of 16 must not start threads for 8 more, nor one given all of
    // a machine of 8 leave half of them idle.
    struct Row { int cores, threads; };

    for (const auto row : { Row { 1, 1 }, Row { 2, 1 }, Row { 4, 3 }, Row { 8, 7 }, Row { 12, 8 } })
    {
        const lkunit::NarrowedCores narrowed (row.cores);

        if (! narrowed.enough)
            continue; // the machine has fewer

        ASSERT_TRUE (narrowed.ok) << "the cores could be narrowed";

        EXPECT_EQ (lk::readingThreads(), row.threads) << "on " << row.cores << " cores";
    }
}

TEST (TakeReading, ACopysReaderIsOpenedAsTheTakesWasOnlyWhileTheFileIsAsItWas)
{
    // A pass's copies open their readers without walking the header again (a FLAC's walk
    // reads the whole file), but a file changed since the take was opened is not read at
    // all: here a FLAC rewritten with a stream header that gives 24 bits a sample over
    // frames of 16.
    lkunit::TempFolder temp;
    const auto file = lkunit::flacWithStreamHeader (temp.folder.getChildFile ("take.flac"), 1, 16);
    lk::Chapter chapter;
    auto reader = lk::openTakeReader (file);
    ASSERT_NE (reader, nullptr);
    const auto length = reader->lengthInSamples;
    chapter.replaceRange (0, 0, chapter.addTake (file, std::move (reader), nullptr), 0, length);

    {
        const lk::ChapterReaders readers (chapter, 3);
        ASSERT_EQ (readers.size(), 3);
        juce::AudioBuffer<float> original (1, (int) length), copied (1, (int) length);
        chapter.read (original, (int) length, 0);
        readers[2].read (copied, (int) length, 0);
        EXPECT_EQ (0, std::memcmp (original.getReadPointer (0), copied.getReadPointer (0), sizeof (float) * (size_t) length));
    }

    // Rewritten in place first (the same inode and size, a later modification time), then
    // replaced by another file in its path.
    const auto before = lk::FileStamp::of (file);
    const auto damaged = lkunit::flacWithStreamHeader (temp.folder.getChildFile ("24 bits.flac"), 1, 24);
    juce::MemoryBlock rewritten;
    ASSERT_TRUE (damaged.loadFileAsData (rewritten));

    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk() && out.setPosition (0) && out.write (rewritten.getData(), rewritten.getSize()));
    }

    ASSERT_TRUE (file.setLastModificationTime (file.getLastModificationTime() + juce::RelativeTime::seconds (2)));
    const auto after = lk::FileStamp::of (file);
    ASSERT_EQ (after.inode, before.inode);
    ASSERT_EQ (after.size, before.size);
    ASSERT_NE (lk::damagedFileSentence (file), "");

    // A copy's take is then one that fails every read, saying why.
    const auto failureOfACopy = [&]
    {
        const lk::ChapterReaders readers (chapter, 3);
        juce::AudioBuffer<float> block (1, 4096);
        readers[readers.size() - 1].read (block, 4096, 0);
        return readers.readFailure();
    };

    EXPECT_EQ (failureOfACopy(), "take.flac has changed since it was opened: its contents, or only its times or permissions, "
                                 "were changed, so it may no longer hold the audio that was opened.")
        << "no copy over the file rewritten in place";

    lkunit::flacWithStreamHeader (file, 1, 24);
    EXPECT_TRUE (failureOfACopy().startsWith ("take.flac has changed since it was opened: ")) << "no copy over the file as it is now";
}

TEST (TakeReading, WavsWhoseSizesWereNeverWrittenAifcFilesAndSamplesOfPartBytesReadAsFfmpegDecodesThem)
{
    // Stereo from other writers: ffmpeg's WAV and RF64 on a pipe (its placeholder sizes, and
    // the RF64's sizes 0: "cannot read" before, and ffmpeg itself decodes nothing), SoX's and
    // ffmpeg's WAVs with their RIFF and data sizes 0 (a recorder that died before it went
    // back to write them: "cannot read" before), ffmpeg's WAV with only its data size a
    // placeholder or 0 under a true RIFF size ("cut short", and nothing to export, before),
    // SoX's AIFF-C, 16-bit and float (refused for its ".aifc" before), and samples of 7, 12,
    // 20 and 25 to 31 bits stored in 1, 2, 3 and 4 bytes (silence before, and the 20-bit WAV
    // half as long again). Each reads sample for sample as ffmpeg decodes the file it was made
    // from (or, marked with fewer bits, the file itself), to its true length.
    const auto ffmpeg = lkunit::findProgram ("ffmpeg");
    const auto sox = lkunit::findProgram ("sox");

    if (! ffmpeg.existsAsFile() || ! sox.existsAsFile())
        GTEST_SKIP() << "ffmpeg or sox is not installed (scripts/deps installs them)";

    lkunit::TempFolder temp;
    const auto folder = temp.folder;
    juce::String ignored;

    const auto soxTone = [&] (const juce::String& name, const juce::StringArray& format)
    {
        const auto file = folder.getChildFile (name);
        juce::StringArray arguments { sox.getFullPathName(), "-n", "-r", "44100", "-c", "2" };
        arguments.addArray (format);
        arguments.addArray ({ file.getFullPathName(), "synth", "1.5", "sine", "300", "sine", "470" });
        EXPECT_TRUE (lkunit::runProgram (arguments, ignored)) << name;
        return file;
    };

    // The copy of a WAV with its RIFF size and its data chunk's size made 0.
    const auto sizesZeroed = [&] (const juce::File& wav, const juce::String& name)
    {
        juce::MemoryBlock bytes;
        EXPECT_TRUE (wav.loadFileAsData (bytes));
        auto* data = static_cast<char*> (bytes.getData());
        const char* const id = "data";
        const auto dataAt = (int) (std::search (data + 12, data + bytes.getSize(), id, id + 4) - data);
        EXPECT_LT (dataAt + 8, (int) bytes.getSize());
        std::memset (data + 4, 0, 4);
        std::memset (data + dataAt + 4, 0, 4);
        const auto file = folder.getChildFile (name);
        file.replaceWithData (bytes.getData(), bytes.getSize());
        return file;
    };

    // The copy of a file with the bytes given put at an offset from the first chunk named id.
    const auto patched = [&] (const juce::File& source, const juce::String& name, const char* id, int offset,
                              std::initializer_list<juce::uint8> patch)
    {
        juce::MemoryBlock bytes;
        EXPECT_TRUE (source.loadFileAsData (bytes));
        auto* data = static_cast<char*> (bytes.getData());
        const auto at = (size_t) (std::search (data + 12, data + bytes.getSize(), id, id + 4) - data) + (size_t) offset;
        EXPECT_LE (at + patch.size(), bytes.getSize()) << name;

        if (at + patch.size() <= bytes.getSize())
            std::copy (patch.begin(), patch.end(), data + at);

        const auto file = folder.getChildFile (name);
        file.replaceWithData (bytes.getData(), bytes.getSize());
        return file;
    };

    const auto source16 = soxTone ("source 16.wav", { "-b", "16" });
    const auto source24 = soxTone ("source 24.wav", { "-b", "24" });
    const auto sox32Aiff = soxTone ("sox 32.aiff", { "-b", "32" });

    const auto piped = folder.getChildFile ("ffmpeg pipe.wav");
    EXPECT_TRUE (lkunit::runProgram ({ "/bin/sh", "-c", "\"$0\" -v error -nostdin -i \"$1\" -ac 2 -f wav pipe:1 > \"$2\"",
                                       ffmpeg.getFullPathName(), source16.getFullPathName(), piped.getFullPathName() },
                                     ignored));
    const auto pipedRf64 = folder.getChildFile ("ffmpeg rf64 pipe.wav");
    EXPECT_TRUE (lkunit::runProgram ({ "/bin/sh", "-c", "\"$0\" -v error -nostdin -i \"$1\" -ac 2 -rf64 always -f wav pipe:1 > \"$2\"",
                                       ffmpeg.getFullPathName(), source16.getFullPathName(), pipedRf64.getFullPathName() },
                                     ignored));
    const auto ffmpegWav = folder.getChildFile ("ffmpeg.wav");
    EXPECT_TRUE (lkunit::runProgram ({ ffmpeg.getFullPathName(), "-v", "error", "-nostdin", "-i", source16.getFullPathName(),
                                       "-c:a", "pcm_s16le", ffmpegWav.getFullPathName() }, ignored));

    struct Case
    {
        const char* what;
        juce::File file, decodedAs;
    };

    const Case cases[] = {
        { "ffmpeg's stereo WAV on a pipe", piped, source16 },
        { "ffmpeg's RF64 on a pipe, its sizes 0", pipedRf64, source16 },
        { "SoX's 16-bit WAV, sizes 0", sizesZeroed (source16, "sox 16 died.wav"), source16 },
        { "SoX's 24-bit extensible WAV, sizes 0", sizesZeroed (source24, "sox 24 died.wav"), source24 },
        { "ffmpeg's WAV with its LIST chunk, sizes 0", sizesZeroed (ffmpegWav, "ffmpeg died.wav"), source16 },
        { "SoX's 16-bit AIFF-C", soxTone ("sox 16.aifc", { "-b", "16" }), {} },
        { "SoX's float AIFF-C", soxTone ("sox float.aifc", { "-e", "floating-point", "-b", "32" }), {} },
        { "ffmpeg's WAV, its data size 0xFFFFFFFF under its true RIFF size",
          patched (ffmpegWav, "ffmpeg data unsized.wav", "data", 4, { 0xff, 0xff, 0xff, 0xff }), source16 },
        { "ffmpeg's WAV, its data size 0 under its true RIFF size",
          patched (ffmpegWav, "ffmpeg data 0.wav", "data", 4, { 0, 0, 0, 0 }), source16 },
        // A COMM chunk's sample size is 6 bytes into its body; a "fmt " chunk's 14, an
        // extensible one's valid bits 18.
        { "SoX's 8-bit AIFF marked 7 bits", patched (soxTone ("sox 8.aiff", { "-b", "8" }), "sox 7.aiff", "COMM", 14, { 0, 7 }), {} },
        { "SoX's 16-bit AIFF marked 12 bits", patched (soxTone ("sox 16.aiff", { "-b", "16" }), "sox 12.aiff", "COMM", 14, { 0, 12 }), {} },
        { "SoX's 24-bit AIFF marked 20 bits", patched (soxTone ("sox 24.aiff", { "-b", "24" }), "sox 20.aiff", "COMM", 14, { 0, 20 }), {} },
        { "SoX's 32-bit AIFF marked 25 bits", patched (sox32Aiff, "sox 25.aiff", "COMM", 14, { 0, 25 }), {} },
        { "SoX's 32-bit AIFF marked 31 bits", patched (sox32Aiff, "sox 31.aiff", "COMM", 14, { 0, 31 }), {} },
        { "SoX's 24-bit extensible WAV of 20 valid bits", patched (source24, "sox 20 valid.wav", "fmt ", 26, { 20, 0 }), {} },
        { "SoX's 24-bit extensible WAV marked 20 bits a sample",
          patched (patched (source24, "sox 20 a.wav", "fmt ", 22, { 20, 0 }), "sox 20 b.wav", "fmt ", 26, { 20, 0 }), {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::MemoryBlock decoded;
        ASSERT_TRUE (lkunit::decodeToFloats (ffmpeg, c.decodedAs == juce::File() ? c.file : c.decodedAs,
                                             folder.getChildFile ("decoded.f32"), decoded));
        const auto frames = (int) (decoded.getSize() / (2 * sizeof (float)));
        ASSERT_EQ (frames, 66150);

        juce::String error;
        auto reader = lk::openOutsideAudio (c.file, error);
        ASSERT_NE (reader, nullptr) << error;
        ASSERT_EQ (reader->numChannels, 2u);
        ASSERT_EQ (reader->lengthInSamples, frames);

        juce::AudioBuffer<float> audio (2, frames);
        reader->read (&audio, 0, frames, 0, true, true);
        const auto* expected = static_cast<const float*> (decoded.getData());
        int wrong = 0;

        for (int i = 0; i < frames; ++i)
            for (int side = 0; side < 2; ++side)
                wrong += audio.getSample (side, i) == expected[2 * i + side] ? 0 : 1;

        EXPECT_EQ (wrong, 0);
    }
}

TEST (TakeReading, ATakeCutShortAfterItWasOpenedFailsTheReadsOfWhatIsGone)
{
    // A minute of noise as SoX and lame write each format, cut to a tenth of its size once
    // the chapter has it open. The program's own FLAC, Ogg Vorbis and MP3 readers fail such
    // a read themselves; the framework's WAV and AIFF readers read silence and succeed, and
    // the take's stream tells the chapter. The read lies past what the stream holds from
    // the opening (its start, and the end of a file whose frames were walked).
    const auto sox = lkunit::findProgram ("sox");
    const auto lame = lkunit::findProgram ("lame");

    if (! sox.existsAsFile() || ! lame.existsAsFile())
        GTEST_SKIP() << "sox or lame is not installed (scripts/deps installs them)";

    lkunit::TempFolder temp;
    const auto source = temp.folder.getChildFile ("source.wav");
    juce::String output;
    ASSERT_TRUE (lkunit::runProgram ({ sox.getFullPathName(), "-n", "-r", "44100", "-c", "1", "-b", "16", source.getFullPathName(),
                                       "synth", "60", "whitenoise", "vol", "0.3" }, output)) << output;

    struct Case
    {
        const char* name;
        juce::StringArray writing;  // the command that writes it
        bool readerFails;           // the format's reader fails the read itself
    };

    const auto in = source.getFullPathName();
    const auto out = [&] (const char* name) { return temp.folder.getChildFile (name).getFullPathName(); };
    const Case cases[] = {
        { "take.wav", { sox.getFullPathName(), in, out ("take.wav") }, false },
        { "take.aiff", { sox.getFullPathName(), in, out ("take.aiff") }, false },
        { "take.flac", { sox.getFullPathName(), in, out ("take.flac") }, true },
        { "take.ogg", { sox.getFullPathName(), in, "-C", "10", out ("take.ogg") }, true },
        { "take.mp3", { lame.getFullPathName(), "--quiet", "-b", "320", in, out ("take.mp3") }, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = temp.folder.getChildFile (c.name);
        ASSERT_TRUE (lkunit::runProgram (c.writing, output)) << output;

        lk::Chapter chapter;
        auto opened = lk::openTakeReader (file);
        ASSERT_NE (opened, nullptr);
        const auto length = opened->lengthInSamples;
        chapter.replaceRange (0, 0, chapter.addTake (file, std::move (opened), nullptr), 0, length);
        auto& reader = *chapter.takes[0]->reader;

        ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) (file.getSize() / 10)), 0);
        const auto at = length * 3 / 10;
        juce::AudioBuffer<float> block (1, 8192);

        if (c.readerFails)
        {
            EXPECT_FALSE (reader.read (&block, 0, 8192, at, true, false)) << "the reader's own read";
        }

        chapter.read (block, 8192, at + 20000);
        EXPECT_GT (chapter.failedReadCount(), 0u);
        EXPECT_EQ (chapter.latestReadFailure(),
                   juce::String (c.name) + " has changed since it was opened: it is shorter than it was, so part of its audio is gone.");
        EXPECT_EQ (block.findMinMax (0, 0, 8192), juce::Range<float> (0.0f, 0.0f));
    }
}

TEST (TakeReading, TheStreamReadsBlockingAndCountsAReadTheDiskFailedAsShort)
{
    lkunit::TempFolder temp;
    const auto file = writeBytes (temp.folder.getChildFile ("bytes.bin"), 5000);

    // Opened without waiting (a FIFO in a take's place would hold the opening), then read
    // as any regular file is: a read that would wait is no end of the data.
    {
        lk::TakeInputStream stream (file);
        ASSERT_TRUE (stream.openedOk());
        int found = 0;

        for (const auto& link : juce::File ("/proc/self/fd").findChildFiles (juce::File::findFiles, false))
        {
            if (link.getLinkedTarget() != file)
                continue;

            const auto flags = ::fcntl (link.getFileName().getIntValue(), F_GETFL);
            EXPECT_EQ (flags & O_NONBLOCK, 0);
            ++found;
        }

        EXPECT_EQ (found, 1);

        char bytes[100];
        EXPECT_EQ (stream.read (bytes, 100), 100);
        stream.setPosition (4950);
        EXPECT_EQ (stream.read (bytes, 100), 50) << "the end of the file";
        EXPECT_EQ (stream.shortReads(), 0) << "the end is no failure";
    }

    // A read the disk answers with an error (a process's memory, at an address it does
    // not map, gives EIO) is counted, with its error: it is no end of the data.
    lk::TakeInputStream memory (juce::File ("/proc/self/mem"));
    ASSERT_TRUE (memory.openedOk());
    char bytes[100];
    EXPECT_EQ (memory.read (bytes, 100), 0);
    EXPECT_EQ (memory.shortReads(), 1);
    EXPECT_EQ (memory.shortReadError(), EIO);
}

TEST (TakeReading, AFailedReadSaysWhyItFailedNotWhyAnEarlierReadOfTheTakeDid)
{
    // A 30-second FLAC of hiss by SoX with one frame's CRC-16 changed near its middle, far
    // past what the stream's buffer holds from the opening.
    const auto sox = lkunit::findProgram ("sox");
    ASSERT_TRUE (sox.existsAsFile()) << "sox is needed to make the take";
    lkunit::TempFolder temp;
    const auto source = lkunit::writeWav (temp.folder.getChildFile ("source.wav"), 30 * 44100,
                                          [] (int i) { return 0.4f * ((float) (((juce::uint32) i * 2654435761u) >> 16) / 65536.0f - 0.5f); });
    const auto clean = temp.folder.getChildFile ("clean.flac");
    juce::String output;
    ASSERT_TRUE (lkunit::runProgram ({ sox.getFullPathName(), source.getFullPathName(), "-b", "16", clean.getFullPathName() }, output))
        << output;

    juce::MemoryBlock data;
    ASSERT_TRUE (clean.loadFileAsData (data));
    size_t metadataBytes = 0;
    auto frames = lkunit::flacFrames (data, metadataBytes);
    ASSERT_GT (frames.size(), 200u);
    const auto damagedFrame = frames.size() / 2;
    juce::MemoryOutputStream damaged;
    damaged.write (data.getData(), metadataBytes);

    for (size_t k = 0; k < frames.size(); ++k)
    {
        if (k == damagedFrame)
            frames[k][frames[k].getSize() - 1] = (char) (frames[k][frames[k].getSize() - 1] ^ 0x5a);

        damaged.write (frames[k].getData(), frames[k].getSize());
    }

    const auto take = temp.folder.getChildFile ("take.flac");
    ASSERT_TRUE (take.replaceWithData (damaged.getData(), damaged.getDataSize()));
    ASSERT_GT (take.getSize(), 4 * (juce::int64) lk::TakeInputStream::bufferSize);

    lk::Chapter chapter;
    auto opened = lk::openTakeReader (take);
    ASSERT_NE (opened, nullptr);
    const auto length = opened->lengthInSamples;
    const auto block = length / (juce::int64) frames.size() + 1;    // sox's frames are all of one size
    chapter.replaceRange (0, 0, chapter.addTake (take, std::move (opened), nullptr), 0, length);

    // The take's descriptor made to answer with an error of the disk for a while (a
    // process's memory at an address it does not map gives EIO), then given back.
    std::vector<int> descriptors;

    for (const auto& link : juce::File ("/proc/self/fd").findChildFiles (juce::File::findFiles, false))
        if (link.getLinkedTarget() == take)
            descriptors.push_back (link.getFileName().getIntValue());

    ASSERT_EQ (descriptors.size(), 1u);
    const auto takeDescriptor = descriptors[0];
    const auto kept = ::dup (takeDescriptor);
    const auto memory = ::open ("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    ASSERT_TRUE (kept >= 0 && memory >= 0);

    // Played on from 20 s: the reads go to the disk once the stream's buffer is used up.
    juce::AudioBuffer<float> audio (1, 4096);
    auto at = (juce::int64) 20 * 44100;
    chapter.read (audio, 4096, at);
    ASSERT_EQ (chapter.failedReadCount(), 0u);
    ASSERT_EQ (::dup2 (memory, takeDescriptor), takeDescriptor);

    while (chapter.failedReadCount() == 0 && at < length - 8192)
        chapter.read (audio, 4096, at += 4096);

    ASSERT_EQ (::dup2 (kept, takeDescriptor), takeDescriptor);
    ::close (kept);
    ::close (memory);

    const auto diskError = chapter.latestFailure();
    EXPECT_EQ (diskError.kind, lk::ReadFailure::Kind::diskError);
    EXPECT_EQ (diskError.reason, "take.flac could not be read whole: the disk gave an error reading it ("
                                     + juce::String (std::generic_category().message (EIO)) + ").");
    EXPECT_EQ (diskError.file, take);

    // The disk answers again: the audio before the damage reads, and a read of the damaged
    // frame fails for its damage, said where it is.
    const auto failedBefore = chapter.failedReadCount();
    chapter.read (audio, 4096, (juce::int64) (damagedFrame - 20) * block);
    EXPECT_EQ (chapter.failedReadCount(), failedBefore);

    chapter.read (audio, 4096, (juce::int64) damagedFrame * block + 100);
    EXPECT_EQ (chapter.failedReadCount(), failedBefore + 1);
    const auto damage = chapter.latestFailure();
    EXPECT_EQ (damage.kind, lk::ReadFailure::Kind::damaged);
    EXPECT_EQ (damage.reason, "take.flac could not be read whole: the FLAC file is damaged at "
                                  + lk::describeTime ((juce::int64) damagedFrame * block, 44100.0)
                                  + ": its audio there cannot be read.");
}

TEST (TakeReading, TheStreamEndsWhereTheFileDoesAsItGrowsOrIsCutShort)
{
    // Whether the stream has ended is asked before every read a FLAC decoder makes: it is
    // answered from the size last seen, and the file is asked again only at that end.
    lkunit::TempFolder temp;
    const auto file = writeBytes (temp.folder.getChildFile ("bytes.bin"), 5000);
    lk::TakeInputStream stream (file);
    ASSERT_TRUE (stream.openedOk());
    char bytes[3000];

    EXPECT_FALSE (stream.isExhausted());
    stream.setPosition (5000);
    EXPECT_TRUE (stream.isExhausted());

    // A take still being written grows past where it ended.
    {
        juce::FileOutputStream more (file);
        ASSERT_TRUE (more.openedOk());
        more.writeRepeatedByte (7, 1000);
    }

    EXPECT_FALSE (stream.isExhausted());
    EXPECT_EQ (stream.read (bytes, 3000), 1000);
    EXPECT_TRUE (stream.isExhausted());

    // One cut short ends where a read finds its end, though the size last seen is larger.
    stream.setPosition (1000);
    EXPECT_FALSE (stream.isExhausted());
    ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), 2000), 0);
    EXPECT_EQ (stream.read (bytes, 3000), 1000);
    EXPECT_TRUE (stream.isExhausted());
    stream.setPosition (1500);
    EXPECT_FALSE (stream.isExhausted());
}

TEST (TakeReading, APlaceInAFileIsSaidInTenthsRoundedDown)
{
    // The sentences that name where a file's audio ends or is missing say so in tenths,
    // never past where it is, with hours from an hour on.
    struct Case { juce::int64 sample; double rate; const char* said; };
    const Case cases[] = {
        { 0, 44100.0, "0:00.0" },
        { 110592, 44100.0, "0:02.5" },          // 2.5077 s
        { 44099, 44100.0, "0:00.9" },
        { 2645999, 44100.0, "0:59.9" },
        { 158759999, 44100.0, "59:59.9" },
        { 238140000, 44100.0, "1:30:00.0" },    // an hour and a half
        { 1728000000, 48000.0, "10:00:00.0" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (lk::describeTime (c.sample, c.rate), c.said) << c.sample;
}
