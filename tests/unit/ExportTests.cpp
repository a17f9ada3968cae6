// Chapter and selection export: the file holds what was asked for, failures
// leave the user's old file alone, bad settings cannot break the export, the
// ACX verdict reads as the panel needs, and an independent decoder agrees with
// what the export measured while it wrote an MP3.

#include <gtest/gtest.h>

#include "Chapter.h"
#include "Export.h"
#include "Ffmpeg.h"
#include "Mastering.h"
#include "Narration.h"
#include "UnitHelpers.h"

#include <cmath>
#include <iostream>
#include <limits>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace
{

/** A chapter of one raw segment over the whole of a file. */
struct FileChapter
{
    FileChapter (const juce::File& file, double rate, int channels)
    {
        chapter.rate = rate;
        chapter.channels = channels;
        auto reader = lkunit::openReader (file);

        if (reader != nullptr)
        {
            const auto length = reader->lengthInSamples;
            const auto take = chapter.addTake (file, std::move (reader), nullptr);
            chapter.replaceRange (0, 0, take, 0, length, false);
        }
    }

    lk::Chapter chapter;
};

/** Room noise of about -70 dB around a tone that speaks from `from` to `to` seconds. */
std::function<float (int)> voiceBetween (double rate, double from, double to, double hz = 300.0)
{
    auto random = std::make_shared<juce::Random> (4242);
    return [=] (int i)
    {
        const auto t = i / rate;
        auto x = (random->nextFloat() * 2.0f - 1.0f) * 0.0005f;

        if (t >= from && t < to)
            x += (float) (0.3 * std::sin (juce::MathConstants<double>::twoPi * hz * t));

        return x;
    };
}

/** RMS the way the ACX meter takes it: the mean of 0.4 s blocks' mean squares
    over the channels, leaving out blocks of digital silence. */
double meterRmsDb (const float* interleaved, size_t frames, int channels, double rate)
{
    const auto block = (size_t) std::lround (0.4 * rate);
    double sum = 0.0;
    int count = 0;

    for (size_t start = 0; start + block <= frames; start += block)
    {
        double squares = 0.0;

        for (size_t i = start * (size_t) channels; i < (start + block) * (size_t) channels; ++i)
            squares += (double) interleaved[i] * interleaved[i];

        const auto mean = squares / (double) (block * (size_t) channels);

        if (mean >= 1e-12)
        {
            sum += mean;
            ++count;
        }
    }

    return count > 0 ? 10.0 * std::log10 (sum / count + 1e-30) : -200.0;
}

std::unique_ptr<juce::AudioFormatReader> openFile (const juce::File& file)
{
    return lkunit::openReader (file);
}

juce::AudioBuffer<float> readAll (const juce::File& file)
{
    auto reader = openFile (file);

    if (reader == nullptr)
        return {};

    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

lk::ExportSettings floatWav (double head, double tail)
{
    lk::ExportSettings s;
    s.format = 1;
    s.head = head;
    s.tail = tail;
    return s;
}

} // namespace

//==============================================================================
TEST (ExportChapter, HeadAndTailAreCutOrPaddedToTheAskedLength)
{
    lkunit::TempFolder temp;
    const double rate = 44100.0;
    // 2 s of lead-in, 3 s of speech, 1 s of run-out.
    const auto source = lkunit::writeWav (temp.folder.getChildFile ("in.wav"), 264600, voiceBetween (rate, 2.0, 5.0));
    FileChapter c (source, rate, 1);

    lk::AcxResult result;
    juce::String error;
    const auto out = temp.folder.getChildFile ("out.wav");
    ASSERT_TRUE (lk::exportChapter (c.chapter, out, floatWav (0.75, 3.5), result, error, {})) << error;

    // Speech found at 88200..220500: 0.75 s before it is kept, all of the second
    // after it, and 2.5 s of padding follow.
    const auto file = readAll (out);
    ASSERT_EQ (file.getNumChannels(), 1);
    ASSERT_EQ (file.getNumSamples(), 264600 - 55125 + 110250);

    juce::AudioBuffer<float> played (1, 264600);
    c.chapter.read (played, 264600, 0);

    for (int i = 0; i < 264600 - 55125; ++i)
        ASSERT_EQ (file.getSample (0, i), played.getSample (0, 55125 + i)) << "sample " << i;

    const auto padding = file.getNumSamples() - 110250;
    EXPECT_LT (file.getMagnitude (0, padding, 110250), 0.003f) << "the padding is quiet";
    EXPECT_LT (file.getMagnitude (0, file.getNumSamples() - 8, 8), 1.0e-5f) << "and fades to silence at the end";

    EXPECT_EQ (result.sampleRate, 44100.0);
    EXPECT_FALSE (lk::writingFileFor (out).exists());
}

TEST (ExportChapter, WithoutHeadAndTailTheFileIsMeasuredAsStartingAndEndingOnSpeech)
{
    lkunit::TempFolder temp;
    const double rate = 44100.0;
    // 0.75 s of lead-in, two sentences with a pause between them and 3.5 s of run-out;
    // lead-in and run-out are both cut by an export that adds none.
    auto first = voiceBetween (rate, 0.75, 3.0), second = voiceBetween (rate, 4.0, 6.0);
    const auto source = lkunit::writeWav (temp.folder.getChildFile ("in.wav"), 418950,
                                          [&] (int i) { return i < 154350 ? first (i) : second (i); });
    FileChapter c (source, rate, 1);

    lk::AcxResult result;
    juce::String error;
    ASSERT_TRUE (lk::exportChapter (c.chapter, temp.folder.getChildFile ("out.wav"), floatWav (0.0, 0.0), result, error, {}))
        << error;

    EXPECT_TRUE (result.edgesMeasured);
    EXPECT_EQ (result.head, 0.0);
    EXPECT_EQ (result.tail, 0.0);
    EXPECT_EQ (lk::acxVerdictOf (result).text, "The head is 0.00 s; ACX wants 0.5 to 1");
}

TEST (ExportChapter, WithoutHeadAndTailAChapterThatEndsOnAWordKeepsItsLastPartialBlock)
{
    // 50 ms blocks of 2205 samples; the chapter is 100 of them and 481 or 5 samples more.
    // Speech from 0.75 s (block 15) runs to the very end, or stops where the whole
    // blocks do and leaves the partial block to room tone, or to the decay of its last
    // word at about -44 dB: a level that stands out of the room tone only when the
    // partial block is taken as the mean of the samples it has.
    struct Case { const char* what; int length; double speechTo; bool decay; int fileEnd; };
    const Case cases[] = {
        { "ends on a word", 220981, 10.0, false, 220981 },
        { "ends in room tone", 220981, 220500 / 44100.0, false, 220500 },
        { "ends on a word in a 5-sample block", 220505, 10.0, false, 220505 },
        { "ends on a word's decay in a 5-sample block", 220505, 220500 / 44100.0, true, 220505 },
    };

    for (const auto& c : cases)
    {
        lkunit::TempFolder temp;
        const double rate = 44100.0;
        auto voice = voiceBetween (rate, 0.75, c.speechTo);
        const auto source = lkunit::writeWav (temp.folder.getChildFile ("in.wav"), c.length, [&] (int i)
        {
            const auto x = voice (i);
            return c.decay && i >= 220500 ? x + ((i & 1) != 0 ? 0.006f : -0.006f) : x;
        });
        FileChapter chapter (source, rate, 1);

        lk::AcxResult result;
        juce::String error;
        const auto out = temp.folder.getChildFile ("out.wav");
        ASSERT_TRUE (lk::exportChapter (chapter.chapter, out, floatWav (0.0, 0.0), result, error, {})) << error;

        const auto file = readAll (out);
        ASSERT_EQ (file.getNumSamples(), c.fileEnd - 33075) << c.what;

        juce::AudioBuffer<float> played (1, c.length);
        chapter.chapter.read (played, c.length, 0);

        for (int i = 0; i < file.getNumSamples(); ++i)
            ASSERT_EQ (file.getSample (0, i), played.getSample (0, 33075 + i)) << c.what << ", sample " << i;
    }
}

TEST (ExportChapter, PaddingIsRoomToneFadedAtTheFileEnds)
{
    lkunit::TempFolder temp;
    const double rate = 44100.0;

    // 0.1 s of lead-in, speech with a two-second pause in it, 0.2 s of run-out:
    // both ends need padding, and the pause has room tone to give.
    auto first = voiceBetween (rate, 0.1, 1.5), second = voiceBetween (rate, 3.5, 5.0);
    const auto source = lkunit::writeWav (temp.folder.getChildFile ("in.wav"), 229320,
                                          [&] (int i) { return i < 154350 ? first (i) : second (i); }, rate, 2);
    FileChapter c (source, rate, 2);

    auto settings = floatWav (0.75, 3.5);
    settings.mono = true;
    lk::AcxResult result;
    juce::String error;
    const auto out = temp.folder.getChildFile ("out.wav");
    ASSERT_TRUE (lk::exportChapter (c.chapter, out, settings, result, error, {})) << error;

    const auto file = readAll (out);
    ASSERT_EQ (file.getNumChannels(), 1);

    const int headPadding = 33075 - 4410, tailPadding = 154350 - 8820;
    ASSERT_EQ (file.getNumSamples(), headPadding + 229320 + tailPadding);

    // Room tone, not silence, and no louder than the room.
    const auto tailStart = file.getNumSamples() - tailPadding;
    const auto middle = file.getRMSLevel (0, tailStart + 10000, tailPadding - 20000);
    EXPECT_GT (middle, 1.0e-5f);
    EXPECT_LT (middle, 0.001f);

    // Each end of the file fades in or out over 110 ms of padding.
    EXPECT_LT (std::abs (file.getSample (0, 0)), 1.0e-5f);
    EXPECT_LT (std::abs (file.getSample (0, file.getNumSamples() - 1)), 1.0e-5f);
    EXPECT_LT (file.getRMSLevel (0, 0, 200), file.getRMSLevel (0, 6000, 4000));
    EXPECT_LT (file.getRMSLevel (0, file.getNumSamples() - 200, 200),
               file.getRMSLevel (0, file.getNumSamples() - 10000, 4000));

    // The chapter's own audio is not faded: it follows the head padding as it plays, folded.
    juce::AudioBuffer<float> played (2, 100);
    c.chapter.read (played, 100, 0);

    for (int i = 0; i < 100; ++i)
        ASSERT_EQ (file.getSample (0, headPadding + i), played.getSample (0, i) * 0.5f + played.getSample (1, i) * 0.5f);

    EXPECT_TRUE (result.head > 0.5 && result.head < 1.0) << result.head;
    EXPECT_TRUE (result.tail > 3.0 && result.tail < 4.0) << result.tail;
}

TEST (ExportChapter, ChannelsFollowTheMonoSetting)
{
    lkunit::TempFolder temp;
    const double rate = 44100.0;
    auto tone = [] (int i) { return 0.4f * std::sin ((float) i * 0.05f); };
    const auto stereoFile = lkunit::writeWav (temp.folder.getChildFile ("stereo.wav"), 8820, tone, rate, 2);
    const auto monoFile = lkunit::writeWav (temp.folder.getChildFile ("mono.wav"), 8820, tone, rate, 1);
    FileChapter stereo (stereoFile, rate, 2), mono (monoFile, rate, 1);

    struct Case { lk::Chapter* chapter; bool foldToMono; int channels; const char* what; };
    const Case cases[] = { { &stereo.chapter, true, 1, "stereo folded" },
                           { &stereo.chapter, false, 2, "stereo kept" },
                           { &mono.chapter, false, 1, "mono stays mono" } };

    for (auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        auto settings = floatWav (0.0, 0.0);
        settings.mono = k.foldToMono;
        lk::AcxResult result;
        juce::String error;
        const auto out = temp.folder.getChildFile ("out.wav");
        ASSERT_TRUE (lk::exportChapter (*k.chapter, out, settings, result, error, {})) << error;

        const auto file = readAll (out);
        ASSERT_EQ (file.getNumChannels(), k.channels);
        ASSERT_EQ (file.getNumSamples(), 8820);

        juce::AudioBuffer<float> played (2, 8820);
        k.chapter->read (played, 8820, 0);

        for (int i = 0; i < 8820; ++i)
        {
            if (k.foldToMono)
            {
                ASSERT_EQ (file.getSample (0, i), played.getSample (0, i) * 0.5f + played.getSample (1, i) * 0.5f);
            }
            else
            {
                for (int ch = 0; ch < k.channels; ++ch)
                    ASSERT_EQ (file.getSample (ch, i), played.getSample (ch, i));
            }
        }
    }
}

TEST (ExportChapter, SettingsOutsideTheirRangeStillExportSafely)
{
    lkunit::TempFolder temp;
    const double rate = 44100.0;
    const auto source = lkunit::writeWav (temp.folder.getChildFile ("in.wav"), 22050,
                                          [] (int i) { return 0.3f * std::sin ((float) i * 0.03f); });
    FileChapter c (source, rate, 1);
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();

    // A short chapter (under two 50 ms blocks it would be judged whole anyway;
    // this one sounds throughout) keeps all of itself; the edges are padded.
    struct Case { double head, tail, exportRate; int expectedLength; const char* what; };
    const Case cases[] = { { 0.0, 0.0, 0.0, 22050, "rate 0 means 44100" },
                           { 0.0, 0.0, -48000.0, 22050, "a negative rate means 44100" },
                           { 0.0, 0.0, nan, 22050, "no rate at all means 44100" },
                           { nan, -2.0, 44100.0, 22050, "no head and a negative tail add nothing" },
                           { 0.5, inf, 44100.0, 22050 + 22050 + 60 * 44100, "an endless tail stops at a minute" } };

    for (auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        auto settings = floatWav (k.head, k.tail);
        settings.exportRate = k.exportRate;
        lk::AcxResult result;
        juce::String error;
        const auto out = temp.folder.getChildFile ("out.wav");
        ASSERT_TRUE (lk::exportChapter (c.chapter, out, settings, result, error, {})) << error;

        auto reader = openFile (out);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->sampleRate, 44100.0);
        EXPECT_EQ (reader->lengthInSamples, k.expectedLength);
        EXPECT_EQ (result.sampleRate, 44100.0);
    }
}

TEST (ExportChapter, WavFormatsAreWhatTheyClaim)
{
    lkunit::TempFolder temp;
    const auto source = lkunit::writeWav (temp.folder.getChildFile ("in.wav"), 4410,
                                          [] (int i) { return (i % 3 == 0 ? 1.5f : 0.25f); });
    FileChapter c (source, 44100.0, 1);

    for (int format : { 0, 1 })
    {
        SCOPED_TRACE ("format " + juce::String (format));
        lk::ExportSettings settings = floatWav (0.0, 0.0);
        settings.format = format;
        lk::AcxResult result;
        juce::String error;
        const auto out = temp.folder.getChildFile ("out.wav");
        ASSERT_TRUE (lk::exportChapter (c.chapter, out, settings, result, error, {})) << error;

        auto reader = openFile (out);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ ((int) reader->bitsPerSample, format == 0 ? 24 : 32);
        EXPECT_EQ (reader->usesFloatingPointData, format == 1);

        // 24-bit clips beyond full scale; float keeps the value.
        juce::AudioBuffer<float> audio (1, 3);
        reader->read (&audio, 0, 3, 0, true, false);
        EXPECT_NEAR (audio.getSample (0, 0), format == 0 ? 1.0f : 1.5f, 1.0e-6f);
        EXPECT_NEAR (audio.getSample (0, 1), 0.25f, 1.0e-6f);
    }
}

//==============================================================================
// Failures: nothing half-written is left as the target, and the user's old
// file survives every failure.

TEST (ExportFailures, RefusalsLeaveNothingBehind)
{
    lkunit::TempFolder temp;
    lk::Chapter empty;
    lk::AcxResult result;
    juce::String error;

    const auto out = temp.folder.getChildFile ("out.wav");
    EXPECT_FALSE (lk::exportChapter (empty, out, floatWav (0.75, 3.5), result, error, {}));
    EXPECT_EQ (error, "There is nothing to export yet.");
    EXPECT_FALSE (out.exists());
    EXPECT_FALSE (lk::writingFileFor (out).exists());
    EXPECT_EQ (result.rms, -200.0);

    const auto source = lkunit::writeWav (temp.folder.getChildFile ("in.wav"), 4410,
                                          [] (int i) { return 0.3f * std::sin ((float) i * 0.03f); });
    FileChapter c (source, 44100.0, 1);
    const auto nowhere = temp.folder.getChildFile ("missing").getChildFile ("out.mp3");
    EXPECT_FALSE (lk::exportChapter (c.chapter, nowhere, floatWav (0.75, 3.5), result, error, {}));
    EXPECT_EQ (error, "Could not write to " + nowhere.getParentDirectory().getFullPathName());
    EXPECT_FALSE (nowhere.getParentDirectory().exists());

    // An encoder that refuses the rate names it, and the old file stays.
    const auto old = temp.folder.getChildFile ("old.mp3");
    ASSERT_TRUE (old.replaceWithText ("the user's previous export"));
    auto tooHigh = floatWav (0.75, 3.5);
    tooHigh.format = 2;
    tooHigh.exportRate = 100000.0;
    EXPECT_FALSE (lk::exportChapter (c.chapter, old, tooHigh, result, error, {}));
    EXPECT_EQ (error, "The mp3 encoder would not accept 320 kbps at 100.0 kHz.");
    EXPECT_EQ (old.loadFileAsString(), "the user's previous export");
    EXPECT_FALSE (lk::writingFileFor (old).exists());

    EXPECT_FALSE (lk::exportRange (c.chapter, 0, 100, nowhere, error));
    EXPECT_EQ (error, "Could not write to " + nowhere.getParentDirectory().getFullPathName());

    for (auto range : { std::make_pair<juce::int64, juce::int64> (5000, 9000),
                        std::make_pair<juce::int64, juce::int64> (-500, 0),
                        std::make_pair<juce::int64, juce::int64> (300, 200) })
    {
        const auto clip = temp.folder.getChildFile ("clip.wav");
        EXPECT_FALSE (lk::exportRange (c.chapter, range.first, range.second, clip, error));
        EXPECT_EQ (error, "Select the part you want before exporting it.");
        EXPECT_FALSE (clip.exists());
        EXPECT_FALSE (lk::writingFileFor (clip).exists());
    }
}

TEST (ExportFailures, StoppingKeepsTheOldFile)
{
    lkunit::TempFolder temp;
    const auto source = lkunit::writeWav (temp.folder.getChildFile ("in.wav"), 88200, voiceBetween (44100.0, 0.5, 1.5));
    FileChapter c (source, 44100.0, 1);

    for (int format : { 1, 2 })
    {
        const auto out = temp.folder.getChildFile (format == 1 ? "old.wav" : "old.mp3");
        ASSERT_TRUE (out.replaceWithText ("the user's previous export"));

        auto settings = floatWav (0.75, 3.5);
        settings.format = format;
        lk::AcxResult result;
        juce::String error;
        int calls = 0;

        EXPECT_FALSE (lk::exportChapter (c.chapter, out, settings, result, error,
                                         [&] (double) { return ++calls < 3; }));
        EXPECT_EQ (error, "Stopped.");
        EXPECT_EQ (calls, 3);
        EXPECT_EQ (out.loadFileAsString(), "the user's previous export");
        EXPECT_FALSE (lk::writingFileFor (out).exists());
        EXPECT_EQ (result.rms, -200.0) << "the result is left alone";
    }
}

TEST (ExportFailures, AFailedMoveLeavesTheTargetAndKeepsTheNewFile)
{
    lkunit::TempFolder temp;
    const auto source = lkunit::writeWav (temp.folder.getChildFile ("in.wav"), 44100, voiceBetween (44100.0, 0.2, 0.8));
    FileChapter c (source, 44100.0, 1);

    // A target that a file cannot be renamed over, made while the export runs (one there
    // before is refused at once): a folder holding the user's work.
    const auto target = temp.folder.getChildFile ("chapter.wav");
    const auto madeFolder = [target] (double)
    {
        if (! target.isDirectory())
            target.createDirectory() && target.getChildFile ("keep.txt").replaceWithText ("precious");

        return true;
    };

    lk::AcxResult result;
    juce::String error;
    EXPECT_FALSE (lk::exportChapter (c.chapter, target, floatWav (0.75, 3.5), result, error, madeFolder));
    EXPECT_EQ (error, "Wrote the file but could not put it in place.");
    EXPECT_EQ (target.getChildFile ("keep.txt").loadFileAsString(), "precious");

    const auto written = lk::writingFileFor (target);
    ASSERT_TRUE (written.existsAsFile()) << "the new file stays for the user";
    EXPECT_NE (openFile (written), nullptr);
    EXPECT_GT (result.rms, -200.0) << "the result of what was written is filled";
}

TEST (ExportFailures, AnOutputThatIsNotAFileIsRefusedBeforeAnythingIsWritten)
{
    lkunit::TempFolder temp;
    const auto source = lkunit::writeWav (temp.folder.getChildFile ("in.wav"), 44100, voiceBetween (44100.0, 0.2, 0.8));
    FileChapter c (source, 44100.0, 1);

    const auto pipe = temp.folder.getChildFile ("pipe.wav");
    const auto folder = temp.folder.getChildFile ("folder.wav");
    const auto device = temp.folder.getChildFile ("device.wav");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0644), 0);
    ASSERT_TRUE (folder.createDirectory());

    // A device node made here, never in /dev; only a process that may make one does.
    std::vector<std::pair<juce::File, juce::String>> targets { { pipe, "a named pipe" }, { folder, "a folder" } };

    if (::mknod (device.getFullPathName().toRawUTF8(), S_IFCHR | 0644, makedev (1, 3)) == 0)
        targets.push_back ({ device, "a device" });
    else
        std::cout << "skip  a device node as the export: this process may not make one\n";

    const auto kindOf = [] (const juce::File& f)
    {
        struct stat info;
        return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (info.st_mode & S_IFMT) : (mode_t) 0;
    };

    for (const auto& [target, what] : targets)
    {
        SCOPED_TRACE (target.getFileName());
        const auto kind = kindOf (target);
        const auto sentence = target.getFullPathName() + " is " + what + ": the output must be a file.";

        for (int format : { 0, 2 })
        {
            auto settings = floatWav (0.75, 3.5);
            settings.format = format;
            lk::AcxResult result;
            juce::String error;
            int calls = 0;
            EXPECT_FALSE (lk::exportChapter (c.chapter, target, settings, result, error, [&calls] (double) { return ++calls > 0; }));
            EXPECT_EQ (error, sentence);
            EXPECT_EQ (calls, 0) << "nothing was exported";
        }

        juce::String error;
        EXPECT_FALSE (lk::exportRange (c.chapter, 0, 20000, target, error));
        EXPECT_EQ (error, sentence);
        EXPECT_EQ (kindOf (target), kind);
        EXPECT_FALSE (lk::writingFileFor (target).exists());
    }

    // A link as the output is replaced by the export, and what it led to is left.
    const auto link = temp.folder.getChildFile ("link.wav");
    ASSERT_EQ (::symlink ("pipe.wav", link.getFullPathName().toRawUTF8()), 0);
    lk::AcxResult result;
    juce::String error;
    EXPECT_TRUE (lk::exportChapter (c.chapter, link, floatWav (0.75, 3.5), result, error, {})) << error;
    EXPECT_EQ (kindOf (link), (mode_t) S_IFREG);
    EXPECT_EQ (kindOf (pipe), (mode_t) S_IFIFO);
}

TEST (ExportFailures, AnExportKilledOverAnOldFileLeavesItAndTheNextExportClearsWhatWasLeft)
{
    lkunit::TempFolder temp;

    if (! lkunit::keepsWritingMarks (temp.folder))
        GTEST_SKIP() << "this file system keeps no extended attributes: a killed export's temporary stays";

    const auto source = lkunit::writeWav (temp.folder.getChildFile ("in.wav"), 88200, voiceBetween (44100.0, 0.5, 1.5));
    FileChapter c (source, 44100.0, 1);
    const auto target = temp.folder.getChildFile ("chapter.wav");
    ASSERT_TRUE (target.replaceWithText ("the user's previous export"));

    // Killed in the middle of writing, as a window closed from outside would be.
    EXPECT_TRUE (lkunit::diesOfAKill ([&c, target]
    {
        lk::AcxResult result;
        juce::String error;
        int calls = 0;
        lk::exportChapter (c.chapter, target, floatWav (0.75, 3.5), result, error, [&calls] (double)
        {
            if (++calls == 3)
                lkunit::killThisProcess();

            return true;
        });
    }));

    EXPECT_EQ (target.loadFileAsString(), "the user's previous export");
    ASSERT_TRUE (lk::writingFileFor (target).existsAsFile()) << "the kill left the export's temporary";

    lk::AcxResult result;
    juce::String error;
    ASSERT_TRUE (lk::exportChapter (c.chapter, target, floatWav (0.75, 3.5), result, error, {})) << error;
    EXPECT_NE (openFile (target), nullptr);

    juce::StringArray names;

    for (const auto& entry : juce::RangedDirectoryIterator (temp.folder, false, "*", juce::File::findFiles))
        names.add (entry.getFile().getFileName());

    names.sort (false);
    EXPECT_EQ (names, juce::StringArray ({ "chapter.wav", "in.wav" })) << names.joinIntoString (" ");
}

TEST (ExportFailures, ASuccessfulExportReplacesTheOldFileWhole)
{
    lkunit::TempFolder temp;
    const auto source = lkunit::writeWav (temp.folder.getChildFile ("in.wav"), 44100, voiceBetween (44100.0, 0.2, 0.8));
    FileChapter c (source, 44100.0, 1);

    for (int which : { 0, 1 })
    {
        const auto target = temp.folder.getChildFile (which == 0 ? "chapter.wav" : "clip.wav");
        ASSERT_TRUE (target.replaceWithText (juce::String::repeatedString ("old", 300000)));

        lk::AcxResult result;
        juce::String error;
        auto settings = floatWav (0.75, 3.5);
        settings.format = 0;
        ASSERT_TRUE (which == 0 ? lk::exportChapter (c.chapter, target, settings, result, error, {})
                                : lk::exportRange (c.chapter, 0, 44100, target, error)) << error;

        auto reader = openFile (target);
        ASSERT_NE (reader, nullptr);
        const auto data = (juce::int64) reader->lengthInSamples * reader->numChannels * reader->bitsPerSample / 8;
        EXPECT_GE (target.getSize(), data);
        EXPECT_LT (target.getSize(), data + 1024) << "nothing of the old, longer file is left at its end";
        EXPECT_FALSE (lk::writingFileFor (target).exists());
    }
}

TEST (ExportRange, StereoAtItsOwnRate)
{
    lkunit::TempFolder temp;
    const auto source = lkunit::writeWav (temp.folder.getChildFile ("in.wav"), 48000,
                                          [] (int i) { return 0.5f * std::sin ((float) i * 0.01f); }, 48000.0, 2);
    FileChapter c (source, 48000.0, 2);

    juce::String error;
    const auto clip = temp.folder.getChildFile ("clip.wav");
    ASSERT_TRUE (lk::exportRange (c.chapter, 1000, 3000, clip, error)) << error;

    auto reader = openFile (clip);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    EXPECT_EQ ((int) reader->numChannels, 2);
    EXPECT_EQ ((int) reader->bitsPerSample, 24);
    ASSERT_EQ (reader->lengthInSamples, 2000);

    juce::AudioBuffer<float> file (2, 2000), played (2, 2000);
    reader->read (&file, 0, 2000, 0, true, true);
    c.chapter.read (played, 2000, 1000);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 2000; ++i)
            ASSERT_NEAR (file.getSample (ch, i), played.getSample (ch, i), 1.0 / 8388608.0 + 1e-9);
}

//==============================================================================
TEST (AcxVerdict, ReadsAsThePanelSaysIt)
{
    auto good = []
    {
        lk::AcxResult r;
        r.rms = -19.4;
        r.peak = -3.5;
        r.floor = -62.0;
        r.seconds = 60.0;
        r.head = 0.75;
        r.tail = 3.5;
        r.edgesMeasured = true;
        r.headFloor = r.tailFloor = -70.0;
        r.headPeak = r.tailPeak = -58.0;
        return r;
    };

    struct Case { std::function<void (lk::AcxResult&)> change; bool passes; const char* text; };
    const Case cases[] = {
        { [] (lk::AcxResult&) {}, true, "Meets ACX specifications" },
        { [] (lk::AcxResult& r) { r.edgesMeasured = false; r.head = r.tail = 0.0; }, true, "Meets ACX specifications" },
        { [] (lk::AcxResult& r) { r.head = r.tail = 0.0; }, false, "The head is 0.00 s; ACX wants 0.5 to 1" },
        { [] (lk::AcxResult& r) { r.sampleRate = 48000.0; }, false, "48 kHz master -- not an ACX file" },
        { [] (lk::AcxResult& r) { r.sampleRate = 48000.0; r.rms = -40.0; }, false, "48 kHz master -- not an ACX file" },
        { [] (lk::AcxResult& r) { r.head = 0.4; }, false, "The head is 0.40 s; ACX wants 0.5 to 1" },
        { [] (lk::AcxResult& r) { r.tail = 5.2; }, false, "The tail is 5.20 s; ACX wants 1 to 5" },
        { [] (lk::AcxResult& r) { r.tailPeak = -36.0; }, false, "There is something in the head or the tail" },
        { [] (lk::AcxResult& r) { r.headFloor = -55.0; }, false, "There is something in the head or the tail" },
        { [] (lk::AcxResult& r) { r.rms = -24.0; }, false, "Does not meet ACX specifications" },
        { [] (lk::AcxResult& r) { r.rms = -24.0; r.head = 2.0; }, false, "The head is 2.00 s; ACX wants 0.5 to 1" },
        { [] (lk::AcxResult& r) { r.rms = -23.0; r.peak = -3.0; r.floor = -60.0; }, true, "Meets ACX specifications" },
        { [] (lk::AcxResult& r) { r.rms = -18.0; r.head = 0.45; r.tail = 5.05; }, true, "Meets ACX specifications" },
        { [] (lk::AcxResult& r) { r.sampleRate = 44100.9; }, true, "Meets ACX specifications" },
    };

    for (auto& k : cases)
    {
        auto r = good();
        k.change (r);
        const auto v = lk::acxVerdictOf (r);
        EXPECT_EQ (v.passes, k.passes) << k.text;
        EXPECT_EQ (v.text, k.text);
    }

    // An unmeasured result fails its levels but not its rate.
    const auto unmeasured = lk::acxVerdictOf (lk::AcxResult());
    EXPECT_TRUE (unmeasured.ratePasses);
    EXPECT_FALSE (unmeasured.levelsPass);
    EXPECT_FALSE (unmeasured.edgesMeasured);
}

//==============================================================================
TEST (ExportChapter, ANarrationsHeadAndTailEndWhereItsWordsDo)
{
    // Sentences that open and close on soft sounds (a fricative, a breath, the burst
    // after a stop's closure), 0.75 s after the start of white room tone and 3.5 s before
    // its end, mastered with the defaults and exported with a head of 0.75 s and a tail
    // of 3.5 s: the head ends and the tail starts where the words do, so neither holds
    // more than room tone, and a chapter whose levels pass meets the ACX specifications.
    constexpr double rate = 44100.0, head = 0.75, tail = 3.5, frame = 0.02;
    const auto headSamples = (int) (head * rate), tailSamples = (int) (tail * rate);
    lkunit::TempFolder temp;

    for (const auto& sentence : lkunit::softEdgedNarrations())
    {
        const auto words = lkunit::spokenWords (sentence, temp.folder);
        ASSERT_FALSE (words.empty()) << "espeak-ng and sox (scripts/deps) make the narration \"" << sentence << "\"";
        const auto wordsSeconds = (double) words.size() / rate;

        for (const auto room : { -64.0, -66.0, -68.0 })
        {
            const auto what = sentence.substring (0, 16) + " over " + juce::String ((int) room) + " dB";
            SCOPED_TRACE (what);

            // Uniform white noise of this RMS, over the words too.
            const auto amplitude = (float) (std::sqrt (3.0) * std::pow (10.0, room / 20.0));
            auto random = std::make_shared<juce::Random> (1234);
            const auto length = headSamples + (int) words.size() + tailSamples;
            const auto source = lkunit::writeWav (temp.folder.getChildFile ("narration.wav"), length, [&] (int i)
            {
                const auto into = i - headSamples;
                const auto voice = into >= 0 && into < (int) words.size() ? words[(size_t) into] : 0.0f;
                return voice + amplitude * (random->nextFloat() * 2.0f - 1.0f);
            });
            FileChapter c (source, rate, 1);

            lk::AcxResult mastered;
            juce::String error;
            ASSERT_TRUE (lk::masterChapter (c.chapter, temp.folder.getChildFile ("masters"), {}, mastered, error, nullptr))
                << error;

            for (const auto format : { 0, 2 }) // WAV and MP3
            {
                SCOPED_TRACE (format == 0 ? "WAV" : "MP3");
                lk::ExportSettings settings;
                settings.format = format;
                settings.head = head;
                settings.tail = tail;

                lk::AcxResult r;
                const auto out = temp.folder.getChildFile (format == 0 ? "out.wav" : "out.mp3");
                ASSERT_TRUE (lk::exportChapter (c.chapter, out, settings, r, error, {})) << error;

                // The words were placed in the file at 0.75 s, as the export was asked to;
                // the file lasts them and its tail (an MP3 a little longer, its decoder's delay).
                const auto fileSeconds = (double) openFile (out)->lengthInSamples / rate;
                EXPECT_TRUE (r.edgesMeasured);
                EXPECT_NEAR (r.head, head, frame);
                EXPECT_NEAR (r.tail, fileSeconds - head - wordsSeconds, format == 0 ? 0.1 : 0.15);
                EXPECT_LE (r.headPeak, -50.0) << "the head holds room tone only";
                EXPECT_LE (r.tailPeak, -50.0) << "the tail holds room tone only";
                EXPECT_LE (r.headFloor, -60.0);
                EXPECT_LE (r.tailFloor, -60.0);

                const auto verdict = lk::acxVerdictOf (r);
                if (verdict.levelsPass)
                {
                    EXPECT_EQ (verdict.text, "Meets ACX specifications")
                        << "rms " << r.rms << ", peak " << r.peak << ", floor " << r.floor << ", head " << r.head
                        << " (" << r.headPeak << " dB peak), tail " << r.tail << " (" << r.tailPeak << " dB peak)";
                }
            }

            // Without a head and tail the file is cut at the 50 ms blocks (2205 samples) that
            // hold the words' first and last samples, or at most one block further out where
            // the mastering spread a word into the room tone beside it: never into the words.
            constexpr int block = 2205;
            juce::AudioBuffer<float> played (1, length);
            c.chapter.read (played, length, 0);

            lk::AcxResult darkResult;
            const auto dark = temp.folder.getChildFile ("dark.wav");
            ASSERT_TRUE (lk::exportChapter (c.chapter, dark, floatWav (0.0, 0.0), darkResult, error, {})) << error;
            const auto file = readAll (dark);
            ASSERT_GT (file.getNumSamples(), 64);

            auto startsAt = [&] (int from)
            {
                for (int i = 0; i < 64; ++i)
                    if (file.getSample (0, i) != played.getSample (0, from + i))
                        return false;
                return true;
            };

            int cut = -1;
            for (int k = 0; k * block < length - 64 && cut < 0; ++k)
                if (startsAt (k * block))
                    cut = k * block;

            const auto wordsFrom = headSamples, wordsTo = headSamples + (int) words.size();
            const auto lastBlockEnd = ((wordsTo - 1) / block + 1) * block;
            EXPECT_GE (cut, wordsFrom - block);
            EXPECT_LE (cut, wordsFrom);
            EXPECT_GE (cut + file.getNumSamples(), lastBlockEnd);
            EXPECT_LE (cut + file.getNumSamples(), lastBlockEnd + block);
        }
    }
}

//==============================================================================
// The MP3 path, checked with a decoder that is not ours.

TEST (ExportMp3Decoded, IndependentDecoderAgreesWithTheMeter)
{
    const auto ffprobe = lkunit::findProgram ("ffprobe");
    const auto ffmpeg = lkunit::findProgram ("ffmpeg");

    if (! ffprobe.existsAsFile() || ! ffmpeg.existsAsFile())
        GTEST_SKIP() << "ffmpeg is not installed (scripts/deps installs it)";

    lkunit::TempFolder temp;

    struct Case { int format; double chapterRate; int chapterChannels; bool mono; double exportRate; double head, tail; };
    const Case cases[] = { { 2, 44100.0, 1, true, 44100.0, 0.0, 0.0 },
                           { 3, 44100.0, 2, false, 48000.0, 0.5, 1.0 },
                           { 4, 48000.0, 2, true, 44100.0, 0.75, 3.5 },
                           { 2, 48000.0, 1, false, 48000.0, 0.5, 1.0 } };

    for (auto& k : cases)
    {
        const auto kbps = lk::mp3BitRateFor (k.format);
        const auto exportChannels = k.mono ? 1 : k.chapterChannels;
        SCOPED_TRACE (juce::String (kbps) + " kbps from " + juce::String (k.chapterRate) + " Hz x"
                      + juce::String (k.chapterChannels) + " to " + juce::String (k.exportRate) + " Hz x"
                      + juce::String (exportChannels));

        // 4 s of tone with 0.2 s of room noise at each end.
        const auto length = (int) (4.4 * k.chapterRate);
        const auto source = lkunit::writeWav (temp.folder.getChildFile ("in.wav"), length,
                                              voiceBetween (k.chapterRate, 0.2, 4.2, 220.0), k.chapterRate,
                                              k.chapterChannels);
        FileChapter c (source, k.chapterRate, k.chapterChannels);

        lk::ExportSettings settings;
        settings.format = k.format;
        settings.mono = k.mono;
        settings.exportRate = k.exportRate;
        settings.head = k.head;
        settings.tail = k.tail;

        lk::AcxResult result;
        juce::String error;
        const auto mp3 = temp.folder.getChildFile ("out.mp3");
        ASSERT_TRUE (lk::exportChapter (c.chapter, mp3, settings, result, error, {})) << error;
        EXPECT_EQ (result.sampleRate, k.exportRate);

        // The tag frame was written back over the placeholder: a frame sync at byte 0.
        juce::MemoryBlock bytes;
        ASSERT_TRUE (mp3.loadFileAsData (bytes));
        ASSERT_GT (bytes.getSize(), 4u);
        auto* b = static_cast<const juce::uint8*> (bytes.getData());
        EXPECT_TRUE (b[0] == 0xff && (b[1] & 0xe0) == 0xe0) << "frame sync at byte 0";

        auto stream = lkunit::probe (ffprobe, mp3, "stream=codec_name,sample_rate,channels,bit_rate");
        EXPECT_EQ (stream["codec_name"], "mp3");
        EXPECT_EQ (stream["sample_rate"].getIntValue(), (int) k.exportRate);
        EXPECT_EQ (stream["channels"].getIntValue(), exportChannels);
        EXPECT_EQ (stream["bit_rate"].getIntValue(), kbps * 1000);

        const auto frameBytes = 144000 * kbps / (int) k.exportRate;
        const auto sizes = lkunit::packetSizes (ffprobe, mp3);
        EXPECT_FALSE (sizes.empty());

        for (auto size : sizes)
            EXPECT_TRUE (size == frameBytes || size == frameBytes + 1) << "a frame of " << size << " bytes";

        juce::MemoryBlock decoded;
        ASSERT_TRUE (lkunit::decodeToFloats (ffmpeg, mp3, temp.folder.getChildFile ("out.f32"), decoded));
        const auto samples = decoded.getSize() / sizeof (float);
        ASSERT_GT (samples, 0u);

        // The meter heard the file's samples before they were encoded.
        const auto* pcm = static_cast<const float*> (decoded.getData());
        const auto levels = lkunit::levelsOf (pcm, samples, 1);
        EXPECT_NEAR (meterRmsDb (pcm, samples / (size_t) exportChannels, exportChannels, k.exportRate), result.rms, 0.3);
        EXPECT_NEAR (levels.peakDb, result.peak, 0.3);

        // And it lasts what the export made of it.
        const auto seconds = (double) samples / exportChannels / k.exportRate;
        const auto expected = k.head + 4.0 + k.tail;
        EXPECT_NEAR (seconds, expected, 0.06);
    }
}
