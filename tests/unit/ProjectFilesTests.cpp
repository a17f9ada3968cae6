// The session file and project folders: damaged or hostile "chapter.json"
// files refused without touching what is loaded, the replace step that never
// leaves a folder without its session file, and the project save's edges that
// the self-check does not state.

#include <gtest/gtest.h>

#include "UnitHelpers.h"

#include "FileWriting.h"
#include "ProjectFiles.h"

#include <atomic>
#include <functional>
#include <thread>

namespace
{

using lkunit::TempFolder;

// Writes a mono 24-bit file at 44.1 kHz in which each sample has the same level, and hands the
// path back so that a call can sit inside another call's arguments. The file is complete only once
// the function has returned, because the writer finishes it when it is destroyed.
juce::File writeWav (const juce::File& file, int frames, float level)
{
    // Lets a caller name a file in a folder that does not exist yet, as the project tests do with
    // their working folder.
    file.getParentDirectory().createDirectory();
    // A JUCE file output stream opens an existing file at its end, so without the delete a second
    // call for the same path would append to the old audio.
    file.deleteFile();
    std::unique_ptr<juce::FileOutputStream> stream (file.createOutputStream());
    juce::WavAudioFormat wav;
    // The writer takes over the stream, hence the release. Its destructor writes the final header
    // and closes the file.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.release(), 44100.0, 1, 24, {}, 0));
    juce::AudioBuffer<float> audio (1, frames);

    for (int i = 0; i < frames; ++i)
        audio.setSample (0, i, level);

    writer->writeFromAudioSampleBuffer (audio, 0, frames);
    return file;
}

// Appends the whole file to the end of the chapter as one more take and one more piece, so calls
// add up: clips of 500 and 400 frames give a chapter of 900. A failed assertion in here ends only
// this helper, and the calling test goes on.
void addClip (lk::Chapter& chapter, const juce::File& file)
{
    auto reader = lkunit::openReader (file);
    ASSERT_NE (reader, nullptr);
    // Read before the next statement, which moves the reader away and leaves the pointer null.
    const auto length = reader->lengthInSamples;
    const auto take = chapter.addTake (file, std::move (reader), nullptr);
    // Both ends of the range are the current end of the chapter, so nothing is replaced and the
    // clip is purely added.
    chapter.replaceRange (chapter.length(), chapter.length(), take, 0, length, false);
}

/** What a session looks like from outside, to see that a failed load changed nothing. */
juce::String describe (const lk::Session& s)
{
    // Only what is put into this text is compared. A change to a field left out of it, such as a
    // track's gain or kind, would pass unnoticed.
    juce::String text;
    text << s.trackCount() << " " << s.focused << " " << s.recordTrack << " " << s.soloTrack << "|";

    for (auto& t : s.tracks)
        text << t->name << ":" << t->chapter.length() << ":" << (int) t->chapter.takes.size() << ":"
             << t->chapter.rate << ":" << lk::Chapter::textOf (t->chapter.snapshot()) << "|";

    return text;
}

/** A good one-track record around a take, with parts of it replaced by the caller. */
juce::String record (const juce::String& rate = "44100.0", const juce::String& segments = "[ { \"take\": 0, \"start\": 0, \"len\": 100 } ]",
                     const juce::String& takes = "[ \"take1.wav\" ]")
{
    // The pieces are pasted in as raw JSON, so a caller can pass a value of the wrong type or one
    // no number can hold. The result has no braces of its own, which lets the same text stand at
    // the top level of a file or inside a track's chapter object.
    return "\"rate\": " + rate + ", \"channels\": 1, \"takes\": " + takes + ", \"segments\": " + segments;
}

// Puts the same record in the file twice: at the top level, where loadChapter looks, and inside
// the only track, where loadSession looks. One damaged record therefore reaches both readers.
juce::String sessionText (const juce::String& chapterRecord)
{
    return "{ \"title\": \"t\", " + chapterRecord + ", \"tracks\": [ { \"name\": \"A\", \"chapter\": { "
           + chapterRecord + " } } ] }";
}

/** A file's bytes, given as text or as raw bytes that need not be UTF-8. */
struct Bytes
{
    // Keeps the bytes just as they stand, up to the first zero byte. Going through juce::String
    // would not do for the row whose bytes are not valid UTF-8. Both constructors are implicit so
    // that table rows can mix literals and built strings.
    Bytes (const char* raw) : data (raw) {}
    Bytes (const juce::String& text) : data (text.toStdString()) {}
    std::string data;
};

} // namespace

//==============================================================================
TEST (SessionFile, DamagedFilesAreRefusedAndChangeNothing)
{
    TempFolder temp;
    const auto& folder = temp.folder;
    const auto take = writeWav (folder.getChildFile ("take1.wav"), 1000, 0.25f);

    // A whole file, cut short: the first half of what saveSession writes.
    juce::String whole;
    {
        // One filled lane and one empty lane, saved for real, so that the text being cut is the
        // program's own output. Half of it leaves the outer object unclosed.
        lk::Session s;
        addClip (s.track (0).chapter, take);
        s.addTrack();
        juce::String error;
        ASSERT_TRUE (lk::saveSession (s, folder, "Cut", error)) << error;
        whole = folder.getChildFile ("chapter.json").loadFileAsString();
    }

    // The two sentences tell how far the load got: the first is for text that does not give a JSON
    // object at all, the second for an object whose track or chapter record cannot be used.
    const juce::String unreadableSession = "That session file could not be read.";
    const juce::String unreadableChapter = "That chapter could not be read.";

    struct Case
    {
        const char* what;
        Bytes text;
        juce::String error;     // the start of the sentence expected
    };

    // The rows go from text that is no session object, through tracks of the wrong shape, to
    // numbers out of range and takes that cannot be found. 1e999 overflows a double to infinity.
    // 1.4e16 frames at 44100 Hz is about 3.2e11 seconds, or ten thousand years. Two lengths of
    // 2e10 make 4e10 frames, about ten and a half days, so the sum has to be checked as well as
    // each length. The 200000 open brackets must end in a refusal and not exhaust the stack of a
    // recursive parser.
    const Case cases[] = {
        { "only white space",             "  \r\n",                                             unreadableSession },
        { "truncated",                    whole.substring (0, whole.length() / 2),              unreadableSession },
        { "not JSON",                     "this is not a session",                             unreadableSession },
        { "a JSON array",                 "[ 1, 2, 3 ]",                                        unreadableSession },
        { "a JSON number",                "44100",                                              unreadableSession },
        { "bad bytes, cut off",           "{ \"title\": \"\xff\xfe\xfd",                            unreadableSession },
        { "an object inside an array",    "[ { \"tracks\": [] } ]",                                unreadableSession },
        { "nested past any file of ours", juce::String::repeatedString ("[", 200000),           unreadableSession },
        { "a track that is a number",     "{ \"tracks\": [ 5 ] }",                              unreadableChapter },
        { "a track with no chapter",      "{ \"tracks\": [ { \"name\": \"A\" } ] }",            unreadableChapter },
        { "a chapter that is text",       "{ \"tracks\": [ { \"chapter\": \"take1.wav\" } ] }", unreadableChapter },
        { "a chapter that is a list",     "{ \"tracks\": [ { \"chapter\": [ 1 ] } ] }",         unreadableChapter },
        { "rate of 0",                    sessionText (record ("0")),                           unreadableChapter },
        { "negative rate",                sessionText (record ("-44100")),                      unreadableChapter },
        { "infinite rate",                sessionText (record ("1e999")),                       unreadableChapter },
        { "a rate of 1 Hz",               sessionText (record ("1")),                           unreadableChapter },
        { "a rate of 2 MHz",              sessionText (record ("2000000")),                     unreadableChapter },
        { "rate as text",                 sessionText (record ("\"fast\"")),                    unreadableChapter },
        { "segments as text",             sessionText (record ("44100", "\"many\"")),           unreadableChapter },
        { "a segment that is a number",   sessionText (record ("44100", "[ 7 ]")),              unreadableChapter },
        { "negative length",              sessionText (record ("44100", "[ { \"take\": 0, \"start\": 0, \"len\": -5 } ]")), unreadableChapter },
        { "infinite length",              sessionText (record ("44100", "[ { \"take\": 0, \"start\": 0, \"len\": 1e999 } ]")), unreadableChapter },
        { "a length of ten thousand years", sessionText (record ("44100", "[ { \"take\": -1, \"len\": 1.4e16 } ]")), unreadableChapter },
        { "lengths that add up past any chapter",
          sessionText (record ("44100", "[ { \"take\": -1, \"len\": 2e10 }, { \"take\": -1, \"len\": 2e10 } ]")), unreadableChapter },
        { "negative start",               sessionText (record ("44100", "[ { \"take\": 0, \"start\": -3, \"len\": 5 } ]")), unreadableChapter },
        { "length as text",               sessionText (record ("44100", "[ { \"take\": 0, \"len\": \"100\" } ]")), unreadableChapter },
        { "gain as text",                 sessionText (record ("44100", "[ { \"take\": 0, \"len\": 100, \"gain\": \"loud\" } ]")), unreadableChapter },
        { "a missing take",               sessionText (record ("44100", "[]", "[ \"gone.wav\" ]")), "A take is missing: gone.wav" },
        { "a take name that climbs out",  sessionText (record ("44100", "[]", "[ \"../take1.wav\" ]")), "A take is missing: ../take1.wav" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Written by pointer and size, so no text conversion touches the bytes. Each row
        // overwrites the file of the row before.
        folder.getChildFile ("chapter.json").replaceWithData (c.text.data.data(), c.text.data.size());

        // Something already loaded, which a failed load must leave exactly as it is.
        lk::Session session;
        // The names, the second track and the focus on it all differ from a new session, so a load
        // that reset the session before failing would show up in describe.
        session.track (0).name = "Kept";
        addClip (session.track (0).chapter, take);
        session.addTrack();
        session.track (1).name = "Also kept";
        session.focused = 1;
        const auto before = describe (session);

        // The title is passed by reference as well, and a refused load must leave it alone just
        // like the tracks.
        juce::String title = "Old title", error;
        EXPECT_FALSE (lk::loadSession (session, folder, title, error));
        EXPECT_TRUE (error.startsWith (c.error)) << error;
        EXPECT_EQ (describe (session), before);
        EXPECT_EQ (title, "Old title");

        // The chapter reader looks only at the top level; where it refuses, it keeps its chapter too.
        lk::Chapter chapter;
        addClip (chapter, take);
        const auto shape = lk::Chapter::textOf (chapter.snapshot());
        // Emptied so that the check below sees only what loadChapter itself wrote, not the
        // sentence left by loadSession.
        error.clear();

        // Success is not counted as a failure here, since a file damaged only inside "tracks" may
        // hold nothing this reader objects to.
        if (! lk::loadChapter (chapter, folder, title, error))
        {
            EXPECT_FALSE (error.isEmpty());
            EXPECT_EQ (lk::Chapter::textOf (chapter.snapshot()), shape);
            // Still the one take added above: takes read from the file before the refusal must not
            // stay behind in the chapter.
            EXPECT_EQ ((int) chapter.takes.size(), 1);
        }
    }
}

TEST (SessionFile, OddButReadableFilesOpenAsTheFileSays)
{
    TempFolder temp;
    const auto& folder = temp.folder;
    writeWav (folder.getChildFile ("take1.wav"), 1000, 0.25f);

    // The same good chapter of 100 frames goes into each lane of each row, so the odd part of a
    // row is only what stands around it.
    const auto chapter = "\"chapter\": { " + record() + " }";

    struct Case
    {
        const char* what;
        juce::String tracks;
        // Pasted straight after the closing bracket of "tracks", so it must begin with a comma
        // unless it is empty.
        juce::String extra;
        int lanes, focused, recordTrack, kind;
        float gain;
        bool playsWhileRecording;
    };

    // Where a row leaves a field out, its expected value is the default: kind Voice, gain 1,
    // playing while recording. With two lanes the valid indices are 0 and 1, so a recordTrack of 9
    // becomes 1 and a focused of -3 becomes 0. A value that is text or infinite becomes 0 instead
    // of the nearest lane. Gain is held between 0 and 2, so 70 gives 2 and -1 gives 0. Kinds are
    // matched with regard to case.
    const Case cases[] = {
        { "six tracks open four", juce::String::repeatedString ("{ " + chapter + " }, ", 5) + "{ " + chapter + " }",
          "", 4, 0, 0, lk::Voice, 1.0f, true },
        { "indices out of range are held to the lanes", "{ " + chapter + " }, { " + chapter + " }",
          ", \"recordTrack\": 9, \"focused\": -3", 2, 0, 1, lk::Voice, 1.0f, true },
        { "indices of the wrong type read as 0", "{ " + chapter + " }, { " + chapter + " }",
          ", \"recordTrack\": \"one\", \"focused\": 1e999", 2, 0, 0, lk::Voice, 1.0f, true },
        { "a capital kind reads as Voice", "{ \"kind\": \"Music\", " + chapter + " }", "", 1, 0, 0, lk::Voice, 1.0f, true },
        { "a known kind", "{ \"kind\": \"foley\", " + chapter + " }", "", 1, 0, 0, lk::Foley, 1.0f, true },
        { "a fader past its end is held to it", "{ \"gain\": 70, \"playsWhileRecording\": false, " + chapter + " }",
          "", 1, 0, 0, lk::Voice, 2.0f, false },
        { "a fader below zero is held to zero", "{ \"gain\": -1, " + chapter + " }", "", 1, 0, 0, lk::Voice, 0.0f, true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        folder.getChildFile ("chapter.json").replaceWithText ("{ \"title\": \"odd\", " + record()
                                                              + ", \"tracks\": [ " + c.tracks + " ]" + c.extra + " }");
        // A new session for each row, so no value can be carried over from the previous load.
        lk::Session session;
        juce::String title, error;
        ASSERT_TRUE (lk::loadSession (session, folder, title, error)) << error;
        EXPECT_EQ (title, "odd");
        EXPECT_EQ (session.trackCount(), c.lanes);
        EXPECT_EQ (session.focused, c.focused);
        EXPECT_EQ (session.recordTrack, c.recordTrack);
        EXPECT_EQ (session.track (0).kind, c.kind);
        EXPECT_FLOAT_EQ (session.track (0).gain, c.gain);
        EXPECT_EQ (session.track (0).playsWhileRecording, c.playsWhileRecording);
        EXPECT_EQ (session.track (0).chapter.length(), 100);
        // Loading is not an edit: there must be no undo step leading back to the state before the
        // file was opened.
        EXPECT_FALSE (session.track (0).chapter.canUndo());
    }
}

/** Adds the file as a take of the chapter without laying it anywhere. */
int addTakeOnly (lk::Chapter& chapter, const juce::File& file)
{
    // Returns the take's index in the chapter, or -1 if the file cannot be opened. A segment uses
    // -1 for silence, so a caller should check the result before building segments from it, or a
    // failed take would turn into a silent piece.
    auto reader = lkunit::openReader (file);
    return reader == nullptr ? -1 : chapter.addTake (file, std::move (reader), nullptr);
}

/** A saved session of three lanes: a 44.1 kHz narration, a lane at 48 kHz over two takes
    ("a" a 1 kHz sine of one second, "b" half a second of 0.25) and an empty lane at 96 kHz. */
void saveMixedRateSession (const juce::File& folder, const juce::String& thirdTake = {})
{
    // The lanes are built in memory and then saved, so the file has the form saveSession really
    // writes. When thirdTake is given, the third lane is not empty but holds that one take of 4800
    // frames at 48 kHz.
    lk::Session session;
    session.addTrack();
    session.addTrack();

    addClip (session.track (0).chapter, writeWav (folder.getChildFile ("narration.wav"), 44100, 0.1f));

    auto& music = session.track (1).chapter;
    music.setSampleRate (48000.0);
    // The sine peaks at 0.5, which gives an RMS level of 0.5 / sqrt(2), about 0.354, for the
    // converted audio to be measured against.
    const auto a = addTakeOnly (music, lkunit::writeWav (folder.getChildFile ("a.wav"), 48000, [] (int i)
                                                         { return 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / 48000.0); },
                                                         48000.0));
    const auto b = addTakeOnly (music, lkunit::writeWav (folder.getChildFile ("b.wav"), 24000, [] (int) { return 0.25f; }, 48000.0));
    // The segments below and the tests that read this session back rely on "a" being take 0 and
    // "b" being take 1.
    ASSERT_EQ (a, 0);
    ASSERT_EQ (b, 1);

    // The pieces end at 9000, 13800, 37800, 38295 and 38296. Times 44100/48000 = 0.91875, the last
    // two ends are 35183.53 and 35184.45, which both round to 35184, so the one-sample piece has
    // no length left after conversion.
    music.splice (0, 0, { { a, 1000, 9000, true, 1.0f },     // mastered stretch of the sine
                          { -1, 0, 4800, false, 1.0f },      // silence
                          { b, 0, 24000, false, 0.5f },      // all of b, at half gain
                          { a, 47500, 495, false, 1.0f },    // near the sine's end
                          { b, 100, 1, false, 1.0f } });     // one sample: rounds to nothing

    session.track (2).chapter.setSampleRate (96000.0);

    if (thirdTake.isNotEmpty())
    {
        // Replaces the 96 kHz set above, so this lane needs a real conversion of audio and not
        // just a new rate.
        auto& third = session.track (2).chapter;
        third.setSampleRate (48000.0);
        const auto c = addTakeOnly (third, lkunit::writeWav (folder.getChildFile (thirdTake), 4800, [] (int) { return 0.25f; }, 48000.0));
        third.splice (0, 0, { { c, 0, 4800, false, 1.0f } });
    }

    juce::String error;
    ASSERT_TRUE (lk::saveSession (session, folder, "Mixed", error)) << error;
}

TEST (SessionFile, ALaneAtAnotherRateIsConvertedToTheFirstLanesRateOnLoad)
{
    TempFolder temp;
    const auto& folder = temp.folder;
    saveMixedRateSession (folder);

    lk::Session session;
    juce::String title, error;
    ASSERT_TRUE (lk::loadSession (session, folder, title, error)) << error;
    ASSERT_EQ (session.trackCount(), 3);

    auto& music = session.track (1).chapter;
    // The first lane decides: its 44.1 kHz becomes the rate of the lanes after it.
    EXPECT_EQ (music.rate, 44100.0);
    EXPECT_EQ (session.track (2).chapter.rate, 44100.0);      // no takes: simply takes the session's rate
    EXPECT_FALSE (music.canUndo());

    // Both takes were written anew at 44.1 kHz beside the project, in their old order.
    ASSERT_EQ (music.takes.size(), (size_t) 2);
    EXPECT_EQ (music.takes[0]->file, folder.getChildFile ("a (44100).wav"));
    EXPECT_EQ (music.takes[1]->file, folder.getChildFile ("b (44100).wav"));
    EXPECT_TRUE (folder.getChildFile ("a.wav").existsAsFile());     // the originals are never touched

    for (auto& take : music.takes)
    {
        ASSERT_NE (take->reader, nullptr);
        EXPECT_EQ (take->reader->sampleRate, 44100.0);
        // A converted take needs its own peaks too, as the old ones were for a file with a
        // different number of frames.
        EXPECT_NE (take->peaks, nullptr);
    }

    // 48000 frames times 0.91875 is 44100 and 24000 is 22050. The bounds below allow up to 64
    // frames more.
    const auto aLength = music.takes[0]->length, bLength = music.takes[1]->length;
    // The length rule, plus the filter's tail past the end of the input.
    EXPECT_GE (aLength, 44100);
    EXPECT_LE (aLength, 44100 + 64);
    EXPECT_GE (bLength, 22050);
    EXPECT_LE (bLength, 22050 + 64);

    // Every boundary lands on the rounded converted place of the old cumulative end
    // (ratio 0.91875), and the one-sample piece that rounds to nothing is gone.
    const auto list = music.snapshot();
    ASSERT_EQ (list.size(), (size_t) 4);
    // Each length is the difference between two rounded ends, not a rounded length, so rounding
    // errors cannot build up along the lane. The ends 8268.75, 12678.75, 34728.75 and 35183.53
    // round to 8269, 12679, 34729 and 35184, which gives lengths of 8269, 4410, 22050 and 455. The
    // std::min keeps a piece within its converted take; at the take lengths checked above it
    // changes nothing.
    const struct { int take; juce::int64 start, len; bool mastered; float gain; } expected[] = {
        { 0, 919, 8269, true, 1.0f },            // start 918.75, end 8268.75
        { -1, 0, 4410, false, 1.0f },            // end 12678.75
        { 1, 0, std::min<juce::int64> (22050, bLength), false, 0.5f },   // end 34728.75
        { 0, 43641, std::min<juce::int64> (455, aLength - 43641), false, 1.0f },   // start 43640.625, end 35183.53125
    };

    for (size_t i = 0; i < list.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (list[i].take, expected[i].take);
        EXPECT_EQ (list[i].start, expected[i].start);
        EXPECT_EQ (list[i].len, expected[i].len);
        EXPECT_EQ (list[i].mastered, expected[i].mastered);
        EXPECT_FLOAT_EQ (list[i].gain, expected[i].gain);
    }

    // The converted audio is the same sound: the sine keeps its level, b its value and gain.
    juce::AudioBuffer<float> out (1, 4000);
    // Reads 4000 frames from position 2000, well inside the sine, which now fills 0 to 8269. That
    // is about 90 cycles, enough for the part cycle at the end to matter little to the RMS level.
    music.read (out, 4000, 2000);
    EXPECT_NEAR (out.getRMSLevel (0, 0, 4000), 0.5 / std::sqrt (2.0), 0.01);
    // From 20000 to 24000 lies within b, which now runs from 12679 to 34729. Its value of 0.25 at
    // a gain of 0.5 should read 0.125.
    music.read (out, 4000, 20000);
    EXPECT_NEAR (out.getMagnitude (0, 0, 4000), 0.125f, 0.002f);
    // The magnitude above is an absolute peak and would be met by a single sample or by inverted
    // audio. This sample checks the sign and the middle of the stretch.
    EXPECT_NEAR (out.getSample (0, 2000), 0.125f, 0.002f);

    // Saved again, the session is all at one rate and loads with no further conversion.
    ASSERT_TRUE (lk::saveSession (session, folder, title, error)) << error;
    // Counted after the first load has added its converted files and before the second load, so an
    // equal count at the end means that no further file was written.
    const auto wavs = folder.getNumberOfChildFiles (juce::File::findFiles, "*.wav");
    lk::Session again;
    ASSERT_TRUE (lk::loadSession (again, folder, title, error)) << error;
    EXPECT_EQ (lk::Chapter::textOf (again.track (1).chapter.snapshot()), lk::Chapter::textOf (list));
    EXPECT_EQ (again.track (1).chapter.takes[0]->file, folder.getChildFile ("a (44100).wav"));
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "*.wav"), wavs);
}

TEST (SessionFile, ALaneThatCannotBeConvertedKeepsItsOwnRateAndTheLoadGoesOn)
{
    TempFolder temp;
    const auto& folder = temp.folder;
    saveMixedRateSession (folder, "c.wav");

    // A disk with room for the third lane's short conversion but not for the second's.
    lk::Session before;
    juce::String title, error;

    {
        // 64 KiB is 65536 bytes. The one second of "a" at 44.1 kHz needs at least 88200 bytes even
        // at 16 bits, while the 4410 frames of "c" need at most 17640 even at 32 bits. So the
        // first conversion cannot fit and the last one can. The block ends straight after the
        // load, so the checks run without the limit.
        lkunit::DiskRoom room (64 * 1024);
        // Without the limit in force each lane would convert, and the checks below would fail for
        // a reason that has nothing to do with the loader.
        ASSERT_TRUE (room.ok);
        // A lane that cannot be converted does not make the load fail; it still reports success.
        ASSERT_TRUE (lk::loadSession (before, folder, title, error)) << error;
    }

    auto& music = before.track (1).chapter;
    EXPECT_EQ (music.rate, 48000.0);      // left exactly as it was: rate, takes and list
    ASSERT_EQ (music.takes.size(), (size_t) 2);
    EXPECT_EQ (music.takes[0]->file, folder.getChildFile ("a.wav"));
    EXPECT_EQ (music.takes[1]->file, folder.getChildFile ("b.wav"));
    // All five pieces are here, including the single sample that a conversion would have dropped,
    // so no part of the list was rescaled before the failure.
    EXPECT_EQ (lk::Chapter::textOf (music.snapshot()),
               lk::Chapter::textOf ({ { 0, 1000, 9000, true, 1.0f }, { -1, 0, 4800, false, 1.0f },
                                      { 1, 0, 24000, false, 0.5f }, { 0, 47500, 495, false, 1.0f },
                                      { 1, 100, 1, false, 1.0f } }));
    EXPECT_EQ (music.length(), 9000 + 4800 + 24000 + 495 + 1);
    EXPECT_FALSE (folder.getChildFile ("a (44100).wav").exists());          // nothing half written stays

    // The next lane still converts.
    auto& third = before.track (2).chapter;
    EXPECT_EQ (third.rate, 44100.0);
    ASSERT_EQ (third.takes.size(), (size_t) 1);
    EXPECT_EQ (third.takes[0]->file, folder.getChildFile ("c (44100).wav"));
    // 4800 frames times 0.91875 is exactly 4410. The take behind the piece may be a little longer
    // because of the filter's tail.
    EXPECT_EQ (third.length(), 4410);
    EXPECT_GE (third.takes[0]->length, 4410);
}

//==============================================================================
TEST (SessionFile, TheOldFileIsThereAtEveryMomentOfARewrite)
{
    // A reader (the recovery scan, a backup) that looks while the autosave runs
    // must always find a whole session file, never a gap between delete and move.
    TempFolder temp;
    const auto take = writeWav (temp.folder.getChildFile ("take1.wav"), 1000, 0.25f);
    lk::Session session;
    addClip (session.track (0).chapter, take);

    juce::String error;
    ASSERT_TRUE (lk::saveSession (session, temp.folder, "Steady", error)) << error;

    // The flag and the counters are shared between the saving thread and the reading thread, so
    // they have to be atomic.
    std::atomic<bool> stop { false };
    std::atomic<int> missing { 0 }, looks { 0 };
    const auto file = temp.folder.getChildFile ("chapter.json");

    std::thread reader ([&]
    {
        while (! stop)
        {
            // A file that is absent, empty or half written does not parse to an object, so one
            // test catches both a gap and a partial write.
            if (! juce::JSON::parse (file.loadFileAsString()).isObject())
                ++missing;

            ++looks;
        }
    });

    // The title changes with each pass, so each save puts new content in place while the reader
    // keeps looking.
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE (lk::saveSession (session, temp.folder, "Steady " + juce::String (i), error)) << error;

    // Must come before the join: the reader's loop ends only on this flag.
    stop = true;
    reader.join();
    // If the reader had never looked, a count of zero missing files would prove nothing.
    EXPECT_GT (looks.load(), 0);
    EXPECT_EQ (missing.load(), 0);
    EXPECT_FALSE (temp.folder.getChildFile ("chapter.writing").exists());
}

TEST (SessionFile, AMoveThatCannotHappenKeepsBothFilesAndSaysSo)
{
    TempFolder temp;
    lk::Session session;

    // A folder where the session file should be: rename can never put a file over it.
    const auto blocker = temp.folder.getChildFile ("chapter.json");
    blocker.createDirectory();
    // A file inside keeps the folder from being empty, and it shows afterwards that the save did
    // not clear away what stood in its path.
    blocker.getChildFile ("keep.txt").replaceWithText ("mine");

    juce::String error;
    EXPECT_FALSE (lk::saveSession (session, temp.folder, "Blocked", error));
    EXPECT_TRUE (error.startsWith ("Wrote the session but could not put it in place.")) << error;
    EXPECT_TRUE (blocker.getChildFile ("keep.txt").existsAsFile());
    // The new session stays whole under the name it was written to, so a failed move loses neither
    // the old content nor the new.
    EXPECT_TRUE (juce::JSON::parse (temp.folder.getChildFile ("chapter.writing").loadFileAsString())["title"] == "Blocked");

    error.clear();
    // The single-chapter save meets the same obstacle and must report it as well, in its own
    // wording.
    EXPECT_FALSE (lk::saveChapter (session.track (0).chapter, temp.folder, "Blocked", error));
    EXPECT_TRUE (error.startsWith ("Wrote the chapter but could not put it in place.")) << error;

    // Once the way is clear, the next save writes both again and leaves no leftover.
    blocker.deleteRecursively();
    error.clear();
    // The chapter.writing left by the failed saves is still there at this point and must not get
    // in the way of a new save.
    EXPECT_TRUE (lk::saveSession (session, temp.folder, "Clear", error)) << error;
    EXPECT_FALSE (temp.folder.getChildFile ("chapter.writing").exists());
    EXPECT_TRUE (juce::JSON::parse (temp.folder.getChildFile ("chapter.json").loadFileAsString())["title"] == "Clear");
}

TEST (SessionFile, OneTooLargeToOpenAgainIsNeverWritten)
{
    TempFolder temp;
    lk::Session session;
    juce::String error;
    ASSERT_TRUE (lk::saveSession (session, temp.folder, "Before", error)) << error;
    const auto before = temp.folder.getChildFile ("chapter.json").loadFileAsString();

    // A title past the bound makes a file the next open would refuse as damage.
    const auto huge = juce::String::repeatedString ("x", (int) lk::wholefile::sessionBytes);
    // Each "x" is one byte in UTF-8, so the title alone fills the whole bound, and the JSON around
    // it takes the file over.
    EXPECT_FALSE (lk::saveSession (session, temp.folder, huge, error));
    EXPECT_EQ (error, "This session is too large to save: its file would be more than 64 MB, and a larger "
                      "one could not be opened again.");
    // The refusal has to come before anything on disk changes: the earlier session file is the
    // same text, and no temporary file appears.
    EXPECT_EQ (temp.folder.getChildFile ("chapter.json").loadFileAsString(), before);
    EXPECT_FALSE (temp.folder.getChildFile ("chapter.writing").exists());

    // One a little smaller is written, and opens again.
    const auto large = juce::String::repeatedString ("x", (int) lk::wholefile::sessionBytes - 4096);
    // The 4096 bytes taken off leave room for the rest of the record of this otherwise empty
    // session.
    ASSERT_TRUE (lk::saveSession (session, temp.folder, large, error)) << error;
    lk::Session again;
    juce::String title;
    ASSERT_TRUE (lk::loadSession (again, temp.folder, title, error)) << error;
    EXPECT_EQ (title.length(), large.length());
}

TEST (SessionFile, TheFileIsUtf8WithWindowsLineEnds)
{
    TempFolder temp;
    lk::Session session;
    juce::String error;
    ASSERT_TRUE (lk::saveSession (session, temp.folder, juce::String::fromUTF8 ("Kapitel f\xc3\xbcnf"), error));

    // Loaded as raw bytes because reading the file as a string could hide a byte-order mark.
    juce::MemoryBlock bytes;
    temp.folder.getChildFile ("chapter.json").loadFileAsData (bytes);
    const auto text = bytes.toString();
    EXPECT_NE ((unsigned char) bytes[0], 0xef);                       // no byte-order mark
    EXPECT_TRUE (text.contains ("\r\n"));
    // With each CR LF pair removed, a line feed that remains must have been written without its
    // carriage return.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));
    juce::String title, error2;
    lk::Session back;
    ASSERT_TRUE (lk::loadSession (back, temp.folder, title, error2)) << error2;
    EXPECT_EQ (title, juce::String::fromUTF8 ("Kapitel f\xc3\xbcnf"));
}

TEST (SessionFile, TextsAndNumbersComeBackAsWritten)
{
    TempFolder temp;
    // Characters that JSON has to escape, a control character, sequences of two, three and four
    // UTF-8 bytes, and the empty title, which must come back empty and not as some default name.
    const juce::String titles[] = {
        "plain",
        "quotes \" and \\ backslashes / slashes",
        "tab\tnew line\ncarriage\rend",
        juce::String::fromUTF8 ("Kapitel f\xc3\xbcnf \xe2\x80\x94 \xf0\x9f\x8e\x99 \xe6\x9c\x97\xe8\xaa\xad"),
        juce::String::charToString (1) + "control",
        "",
    };

    for (auto& t : titles)
    {
        lk::Session session;
        session.track (0).name = t;
        session.track (0).gain = 0.123456789f;
        juce::String error, title;
        ASSERT_TRUE (lk::saveSession (session, temp.folder, t, error)) << error;

        lk::Session back;
        ASSERT_TRUE (lk::loadSession (back, temp.folder, title, error)) << error;
        EXPECT_EQ (title, t);
        EXPECT_EQ (back.track (0).name, t);
        // Compared exactly and not within a tolerance, so the file must hold enough digits to give
        // back the very same float.
        EXPECT_EQ (back.track (0).gain, 0.123456789f);
    }

    // Escapes and forms that other writers use, and a byte-order mark in front.
    const auto file = temp.folder.getChildFile ("chapter.json");
    const std::string other = "\xef\xbb\xbf{ \"title\": \"\\u00fc\\ud83c\\udf99\\/x\", \"rate\": 4.41E4, \"channels\": 2, "
                              "\"projectId\": \"123456789012\", \"renderSeq\": 7, \"segments\": [ { \"take\": -1, \"len\": 1e2 } ] }";
    file.replaceWithData (other.data(), other.size());

    lk::Chapter chapter;
    juce::String title, error;
    ASSERT_TRUE (lk::loadChapter (chapter, temp.folder, title, error)) << error;
    EXPECT_EQ (title, juce::String::fromUTF8 ("\xc3\xbc\xf0\x9f\x8e\x99/x"));
    EXPECT_EQ (chapter.rate, 44100.0);
    EXPECT_EQ (chapter.channels, 2);
    EXPECT_EQ (chapter.projectId.load(), 123456789012LL);
    EXPECT_EQ (chapter.renderSeq.load(), 7);
    EXPECT_EQ (chapter.length(), 100);
}

//==============================================================================
TEST (TakeNames, ATakeElsewhereNeverTakesTheNameOfAFileInTheFolder)
{
    TempFolder temp;
    const auto folder = temp.folder.getChildFile ("project");
    const auto outside = writeWav (temp.folder.getChildFile ("outside").getChildFile ("take1.wav"), 300, 0.6f);
    const auto inside = writeWav (folder.getChildFile ("take2.wav"), 200, 0.2f);
    // A different recording under the same bare name as the outside take. Opening "take1.wav" from
    // this folder would silently give the wrong audio.
    writeWav (folder.getChildFile ("take1.wav"), 100, 0.1f);
    writeWav (folder.getChildFile ("elsewhere 1 take1.wav"), 100, 0.1f);

    // "takes" and "takePaths" belong together by index. The four entries are a file outside the
    // folder, a file inside it recorded under a wrong name, an entry with no path, and a path that
    // is not absolute. The track's own chapter repeats the outside file.
    juce::var json = juce::JSON::parse ("{ \"takes\": [ \"take1.wav\", \"x.wav\", \"\", \"take1.wav\" ], \"takePaths\": [ \""
                                        + outside.getFullPathName() + "\", \"" + inside.getFullPathName()
                                        + "\", \"\", \"relative/take1.wav\" ], \"tracks\": [ { \"chapter\": "
                                        "{ \"takes\": [ \"take1.wav\" ], \"takePaths\": [ \"" + outside.getFullPathName()
                                        + "\" ] } } ] }");
    // Changes the names inside the given record itself; the checks below read the same variable.
    lk::projectfiles::fixTakeNames (json, folder);

    EXPECT_EQ (json["takes"][0].toString(), "elsewhere 2 take1.wav");  // 1 is taken by a real file
    EXPECT_EQ (json["takes"][1].toString(), "take2.wav");              // in the folder: its bare name
    EXPECT_EQ (json["takes"][2].toString(), "");                       // no path: left alone
    EXPECT_EQ (json["takes"][3].toString(), "take1.wav");              // not a full path: left alone
    // The nested chapter must give the same outside file the same name as the top level does, so
    // that both refer to one take.
    EXPECT_EQ (json["tracks"][0]["chapter"]["takes"][0].toString(), "elsewhere 2 take1.wav");
    // Only names are rewritten. The full path stays, and it is what still leads to the outside
    // file.
    EXPECT_EQ (json["takePaths"][0].toString(), outside.getFullPathName());
}

//==============================================================================
TEST (ProjectSave, RefusalsNameTheProblem)
{
    TempFolder temp;
    const auto working = temp.folder.getChildFile ("Session.marlproj");
    working.createDirectory();
    lk::Session session;
    const auto json = lk::sessionVar (session, "t");
    std::map<juce::String, juce::String> copied;

    const juce::String workingFolder = "That is the folder Marl keeps this session in while you work.";
    const auto linkToWorking = temp.folder.getChildFile ("Link.marlproj");
    // Gives the working folder a second path, so comparing path text alone would not recognise it.
    ASSERT_TRUE (working.createSymbolicLink (linkToWorking, true));

    struct Case
    {
        const char* what;
        juce::File project;
        juce::String error;
    };

    // The working folder is refused as a target by its own path, through the link, as a parent of
    // the target and as a child of it. The last row, temp.folder, is the folder that contains the
    // working folder.
    const Case cases[] = {
        { "no name",                      juce::File(),                                            "No name was given for the project." },
        { "the working folder",           working,                                                 workingFolder },
        { "the working folder, by a link", linkToWorking,                                          workingFolder },
        { "inside it",                    working.getChildFile ("a").getChildFile ("b.marlproj"),  workingFolder },
        { "around it",                    temp.folder,                                             workingFolder },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::String error;
        EXPECT_FALSE (lk::projectfiles::write (json, c.project, working, {}, copied, error, nullptr, {}));
        EXPECT_TRUE (error.startsWith (c.error)) << error;
    }

    // A folder that cannot be made: a file stands where it would go.
    const auto file = temp.folder.getChildFile ("plain");
    // A plain file already has the target's name, so no folder can be created there. The message
    // must carry the full path.
    file.replaceWithText ("x");
    juce::String error;
    EXPECT_FALSE (lk::projectfiles::write (json, file, working, {}, copied, error, nullptr, {}));
    EXPECT_EQ (error, "Could not make the project folder " + file.getFullPathName());
}

TEST (ProjectSave, AStoppedSaveLeavesNoHalfCopyAndTheOldProjectWhole)
{
    TempFolder temp;
    const auto working = temp.folder.getChildFile ("Session.marlproj");
    const auto project = temp.folder.getChildFile ("Book.marlproj");
    lk::Session session;
    // Thirty seconds are 1323000 frames, almost 4 MB at 24 bits.
    addClip (session.track (0).chapter, writeWav (working.getChildFile ("take1.wav"), 44100 * 30, 0.3f));

    std::map<juce::String, juce::String> copied;
    juce::String error;
    ASSERT_TRUE (lk::projectfiles::write (lk::sessionVar (session, "Book"), project, working, {}, copied, error,
                                          nullptr, {}));
    // The session file of the first complete save, kept to show that the stopped save does not
    // alter it.
    const auto saved = project.getChildFile ("chapter.json").loadFileAsString();

    addClip (session.track (0).chapter, writeWav (working.getChildFile ("take2.wav"), 44100 * 30, 0.2f));
    std::vector<double> seen;
    // Returning false asks the save to stop. It lets the copy run while the fraction is below 0.5
    // and stops it at the first report of 0.5 or more. Each fraction is recorded first, the last
    // one included.
    const auto stopHalfWay = [&seen] (double f) { seen.push_back (f); return f < 0.5; };

    EXPECT_FALSE (lk::projectfiles::write (lk::sessionVar (session, "Book"), project, working, {}, copied, error,
                                           stopHalfWay, {}));
    // A stop asked for by the callback ends in the same message as a copy that failed by itself.
    EXPECT_EQ (error, "Could not copy take2.wav into the project. Is the disk full, or is the folder read-only?");
    EXPECT_FALSE (project.getChildFile ("take2.wav").exists());
    EXPECT_FALSE (lk::writingFileFor (project.getChildFile ("take2.wav")).exists());
    EXPECT_FALSE (project.getChildFile ("chapter.writing").exists());
    EXPECT_EQ (project.getChildFile ("chapter.json").loadFileAsString(), saved);
    ASSERT_FALSE (seen.empty());
    // The reported progress may stand still but must not go backwards.
    EXPECT_TRUE (std::is_sorted (seen.begin(), seen.end()));

    // Let through, it reports up to 1 and copies only what is new.
    seen.clear();
    // An unchanged modification time after the next save shows that take1.wav, already in the
    // project, was not copied a second time.
    const auto take1Time = project.getChildFile ("take1.wav").getLastModificationTime();
    EXPECT_TRUE (lk::projectfiles::write (lk::sessionVar (session, "Book"), project, working, {}, copied, error,
                                          [&seen] (double f) { seen.push_back (f); return true; }, {}));
    EXPECT_EQ (seen.back(), 1.0);
    EXPECT_TRUE (project.getChildFile ("take2.wav").existsAsFile());
    EXPECT_EQ (project.getChildFile ("take2.wav").getSize(), working.getChildFile ("take2.wav").getSize());
    EXPECT_EQ (project.getChildFile ("take1.wav").getLastModificationTime(), take1Time);
    EXPECT_EQ (project.getNumberOfChildFiles (juce::File::findFiles, "*.writing"), 0);
}

TEST (ProjectSave, WhatAKilledSaveLeftIsClearedWhenTheProjectIsOpenedOrSavedAgain)
{
    TempFolder temp;
    const auto working = temp.folder.getChildFile ("Session.marlproj");
    const auto project = temp.folder.getChildFile ("Book.marlproj");
    lk::Session session;
    addClip (session.track (0).chapter, writeWav (working.getChildFile ("take1.wav"), 4410, 0.3f));

    std::map<juce::String, juce::String> copied;
    juce::String error;
    ASSERT_TRUE (lk::projectfiles::write (lk::sessionVar (session, "Book"), project, working, {}, copied, error, nullptr, {}));

    // A copy killed part way (under the name the copy writes under, and under a tagged one),
    // beside files the user put there under names like it.
    const auto plantLeftovers = [&project]
    {
        // One leftover has the exact name the copy writes under, the other a name with a tag, and
        // neither holds playable audio. This is a function because the opening clears them away,
        // and they have to be planted again before the save.
        const auto leftover = lk::writingFileFor (project.getChildFile ("take2.wav"));
        EXPECT_TRUE (leftover.replaceWithData (juce::HeapBlock<char> (65536, true).get(), 65536));
        EXPECT_TRUE (leftover.getSiblingFile (".take3.writing-0123456789abcdef.wav").replaceWithText ("cut off"));
    };
    // Its name also contains "writing", so a cleanup that matched only on that word would delete
    // the user's file.
    const auto usersOwn = project.getChildFile ("notes.writing.txt");
    ASSERT_TRUE (usersOwn.replaceWithText ("mine"));

    // Collects the names in the project that contain "writing" and requires exactly one, the
    // user's own file with its text unchanged. This fails both when a leftover stays and when the
    // cleanup goes too far. The search flag does not leave out hidden files, so the leftover whose
    // name begins with a dot is seen too.
    const auto leftoversAreGone = [&project, &usersOwn]
    {
        juce::StringArray left;

        for (const auto& entry : juce::RangedDirectoryIterator (project, false, "*", juce::File::findFiles))
            if (entry.getFile().getFileName().contains ("writing"))
                left.add (entry.getFile().getFileName());

        return left == juce::StringArray ({ usersOwn.getFileName() }) && usersOwn.loadFileAsString() == "mine";
    };

    plantLeftovers();
    lk::Session opened;
    juce::String title;
    ASSERT_TRUE (lk::loadSession (opened, project, title, error)) << error;
    EXPECT_TRUE (leftoversAreGone()) << "on opening";

    plantLeftovers();
    ASSERT_TRUE (lk::projectfiles::write (lk::sessionVar (session, "Book"), project, working, project, copied, error, nullptr, {}))
        << error;
    EXPECT_TRUE (leftoversAreGone()) << "on saving";
}

TEST (ProjectSave, TheCallersRecordKeepsItsOwnPaths)
{
    // The window builds the record once; the job's rewriting must not reach it.
    TempFolder temp;
    const auto working = temp.folder.getChildFile ("Session.marlproj");
    const auto take = writeWav (working.getChildFile ("take1.wav"), 500, 0.3f);
    lk::Session session;
    addClip (session.track (0).chapter, take);

    // A juce::var that holds an object is a counted reference to it, so copying the var shares the
    // same object. The save has to rewrite the paths in a deep copy, or these takePaths would
    // change under the caller.
    const auto json = lk::sessionVar (session, "t");
    std::map<juce::String, juce::String> copied;
    juce::String error;
    ASSERT_TRUE (lk::projectfiles::write (json, temp.folder.getChildFile ("P.marlproj"), working, {}, copied, error,
                                          nullptr, {}));
    EXPECT_EQ (json["takePaths"][0].toString(), take.getFullPathName());
    // The nested record is a separate object, so a copy of the top level alone would pass the
    // check above and fail here.
    EXPECT_EQ (json["tracks"][0]["chapter"]["takePaths"][0].toString(), take.getFullPathName());
}

TEST (ProjectSave, ACopyUnderAnotherNameIsFoundAgainAndRendersAreCarried)
{
    TempFolder temp;
    const auto working = temp.folder.getChildFile ("Session.marlproj");
    const auto renders = temp.folder.getChildFile ("masters");
    const auto project = temp.folder.getChildFile ("Crowded.marlproj");
    const auto theirs = writeWav (project.getChildFile ("take1.wav"), 77, 0.9f);    // someone else's take1.wav
    const auto theirSize = theirs.getSize();

    lk::Session session;
    addClip (session.track (0).chapter, writeWav (working.getChildFile ("take1.wav"), 500, 0.3f));
    // This take lies in neither the working folder nor the project. Its folder is handed to the
    // save in the last argument below.
    addClip (session.track (0).chapter, writeWav (renders.getChildFile ("123-0001.wav"), 400, 0.1f));

    // The same map goes into all three saves.
    std::map<juce::String, juce::String> copied;
    juce::String error;

    // Repeating the save is the point. If the earlier copy were not found again, each pass would
    // need another free name for take1.wav and the number of files would grow.
    for (int save = 0; save < 3; ++save)
        ASSERT_TRUE (lk::projectfiles::write (lk::sessionVar (session, "c"), project, working, {}, copied, error,
                                              nullptr, { renders })) << error;

    // One copy under a bracketed name, however often it is saved; the render came along.
    EXPECT_EQ (project.getNumberOfChildFiles (juce::File::findFiles, "*.wav"), 3);
    EXPECT_TRUE (project.getChildFile ("take1(2).wav").existsAsFile());
    EXPECT_TRUE (project.getChildFile ("123-0001.wav").existsAsFile());
    // The stranger's take1.wav must not be overwritten, although the session's own take has that
    // name.
    EXPECT_EQ (theirs.getSize(), theirSize);

    lk::Session opened;
    juce::String title;
    ASSERT_TRUE (lk::loadSession (opened, project, title, error)) << error;
    // The opened session must refer to the bracketed copy inside the project. Taking the bare name
    // would have played the stranger's 77 frames instead.
    EXPECT_EQ (opened.track (0).chapter.takes[0]->file, project.getChildFile ("take1(2).wav"));
    EXPECT_EQ (opened.track (0).chapter.takes[1]->file, project.getChildFile ("123-0001.wav"));
    EXPECT_EQ (opened.track (0).chapter.length(), 900);
}

//==============================================================================
TEST (ProjectFolders, TheRememberedProjectMustStillBeOne)
{
    TempFolder temp;
    const auto working = temp.folder.getChildFile ("Session.marlproj");
    const auto project = temp.folder.getChildFile ("Book.marlproj");
    project.createDirectory();
    // An empty object is enough here, as the folder only needs to contain its session file to
    // count as a project.
    project.getChildFile ("chapter.json").replaceWithText ("{}");

    lk::projectfiles::rememberProject (working, project);
    // The reminder is a plain text file in the working folder that holds nothing but the full
    // path.
    EXPECT_EQ (working.getChildFile ("project").loadFileAsString(), project.getFullPathName());
    EXPECT_EQ (lk::projectfiles::rememberedProject (working), project);

    // An empty reminder, a relative path, blank lines only, and a full path where nothing exists:
    // each must give an empty File.
    for (auto* text : { "", "relative/Book.marlproj", "\n\n", "/no/such/place.marlproj" })
    {
        working.getChildFile ("project").replaceWithText (text);
        EXPECT_EQ (lk::projectfiles::rememberedProject (working), juce::File()) << text;
    }

    // Puts the good path back after the loop, so the missing session file is the only reason left
    // for refusing the project.
    lk::projectfiles::rememberProject (working, project);
    project.getChildFile ("chapter.json").deleteFile();
    EXPECT_EQ (lk::projectfiles::rememberedProject (working), juce::File());
}

TEST (ProjectFolders, DocumentsIsNeverTheHomeFolder)
{
    // A desktop that points Documents at the home folder would put the support folder,
    // and every render in it, inside Documents.
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // This is the settings file of the account running the test, from which JUCE on Linux looks up
    // the Documents folder. It is changed for a moment and has to be put back.
    const auto dirs = home.getChildFile (".config").getChildFile ("user-dirs.dirs");
    ASSERT_TRUE (dirs.getParentDirectory().createDirectory());
    // Loading a file that does not exist gives an empty string, so the old text alone could not
    // tell a missing file from an empty one.
    const auto had = dirs.existsAsFile();
    const auto old = dirs.loadFileAsString();

    dirs.replaceWithText ("XDG_DOCUMENTS_DIR=\"$HOME/\"\n");
    // Confirms first that the setting took effect and JUCE now answers with the home folder.
    // Otherwise the next check could pass without meeting the case.
    EXPECT_EQ (juce::File::getSpecialLocation (juce::File::userDocumentsDirectory), home);
    EXPECT_EQ (lk::projectfiles::documentsFolder(), home.getChildFile ("Documents"));
    EXPECT_FALSE (lk::projectfiles::supportFolder().isAChildOf (lk::projectfiles::documentsFolder()));
    EXPECT_EQ (lk::projectfiles::projectsFolder(),
               home.getChildFile ("Documents").getChildFile ("Marl Zor").getChildFile ("Project files"));

    // The checks above are EXPECTs, which do not end the test when they fail, so this restore
    // still runs and later tests do not inherit the setting.
    if (had)
        dirs.replaceWithText (old);
    else
        dirs.deleteFile();
}
