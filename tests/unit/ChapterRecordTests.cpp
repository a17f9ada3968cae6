// The chapter record read back: a round trip keeps everything but history, and
// names in a record are outside input, so they never reach outside the folder
// and no cache is written beside a file that is not the session's.

#include <gtest/gtest.h>

#include "Chapter.h"
#include "UnitHelpers.h"

namespace
{

// A sawtooth that climbs from 0 to 0.499 and starts over every 500 samples, so sample 750 holds
// 0.25. It does not go negative.
float ramp (int i) { return (float) (i % 500) / 1000.0f; }

juce::var parse (const juce::String& json) { return juce::JSON::parse (json); }

// Builds the smallest record that has to resolve a take: one name, one stored path and a
// 100-sample segment, well within the 1000-sample files the tests write. Only the name and path
// vary, so a load that fails does so because of them.
juce::var recordWithTake (const juce::String& name, const juce::String& path)
{
    juce::String json;
    // Both strings go through the JSON writer so that quotes and backslashes are escaped. A name
    // such as ..\outside.wav then reaches the loader exactly as given instead of breaking the
    // parse.
    json << "{ \"title\": \"x\", \"rate\": 44100.0, \"channels\": 1, \"takes\": [" << juce::JSON::toString (name)
         << "], \"takePaths\": [" << juce::JSON::toString (path) << "],"
         << " \"segments\": [ { \"take\": 0, \"start\": 0.0, \"len\": 100.0 } ] }";
    return parse (json);
}

} // namespace

TEST (ChapterRecord, RoundTripKeepsContentButNotHistory)
{
    lkunit::TempFolder temp;
    const auto a = lkunit::writeWav (temp.folder.getChildFile ("take1.wav"), 3000, ramp);
    const auto b = lkunit::writeWav (temp.folder.getChildFile ("take2.wav"), 2000, ramp);

    lk::Chapter chapter;
    chapter.setSampleRate (48000.0);
    chapter.channels = 2;
    chapter.projectId = 123456789012LL;
    chapter.renderSeq = 7;
    const auto ta = chapter.addTake (a, lkunit::openReader (a), nullptr);
    const auto tb = chapter.addTake (b, lkunit::openReader (b), nullptr);
    chapter.replaceRange (0, 0, ta, 0, 3000, false);
    // This insert splits the first take at 1000. The silence then splits its front piece at 200
    // and the gain change splits it again at 100, giving lengths 100, 100, 300, 800, 1500 and
    // 2000. The second take starts at 5 so that a lost source offset would show.
    chapter.replaceRange (1000, 1000, tb, 5, 1500, true);
    chapter.replaceRange (200, 200, -1, 0, 300, false);
    chapter.adjustGain (0, 100, -3.0);
    chapter.markRangeMastered (200, 500); // a mastered silence reads back raw

    // The record goes out as text and is parsed again below, so values must survive being printed.
    // The project id, for one, is too large for 32 bits.
    const auto text = juce::JSON::toString (chapter.toVar ("Chapter One"));

    lk::Chapter back;
    juce::String error;
    ASSERT_TRUE (back.fromVar (parse (text), temp.folder, error)) << error;

    EXPECT_EQ (back.rate, 48000.0);
    EXPECT_EQ (back.channels, 2);
    EXPECT_EQ (back.projectId.load(), 123456789012LL);
    EXPECT_EQ (back.renderSeq.load(), 7);
    ASSERT_EQ (back.takes.size(), (size_t) 2);
    EXPECT_EQ (back.takes[0]->file, a);
    EXPECT_EQ (back.takes[1]->file, b);
    EXPECT_NE (back.takes[0]->peaks, nullptr);
    EXPECT_TRUE (lk::Peaks::cacheFileFor (a).existsAsFile()) << "takes in the folder keep a cache";
    EXPECT_FALSE (back.canUndo());
    EXPECT_FALSE (back.canRedo());

    auto original = chapter.snapshot();
    auto loaded = back.snapshot();
    // Equal counts are asserted first because the loop indexes both lists with the same i.
    ASSERT_EQ (loaded.size(), original.size());

    for (size_t i = 0; i < loaded.size(); ++i)
    {
        EXPECT_EQ (loaded[i].take, original[i].take) << i;
        // Silence has no source position, so its start reads back as 0 whatever the edited list
        // held.
        EXPECT_EQ (loaded[i].start, original[i].take < 0 ? 0 : original[i].start) << i;
        EXPECT_EQ (loaded[i].len, original[i].len) << i;
        EXPECT_EQ (loaded[i].mastered, original[i].take < 0 ? false : original[i].mastered) << i;
        EXPECT_EQ (loaded[i].gain, original[i].gain) << i;
    }
}

TEST (ChapterRecord, OldAndOddRecords)
{
    lkunit::TempFolder temp;

    // A field left out of the record takes its default: rate 44100, one channel, id 0. Channels
    // are held to 1 or 2, so 5 and 1e300 both give 2 and 0 gives 1. An id may be a string, of
    // which the leading digits count.
    struct Case { const char* json; double rate; int channels; juce::int64 id; int segments; };
    const Case cases[] = {
        { R"({ "title": "An old chapter", "rate": 44100.0, "channels": 1, "takes": [], "segments": [] })", 44100.0, 1, 0, 0 },
        { R"({ "channels": 5 })", 44100.0, 2, 0, 0 },
        { R"({ "channels": 0, "rate": 48000 })", 48000.0, 1, 0, 0 },
        { R"({ "channels": 1e300, "projectId": "123456789012" })", 44100.0, 2, 123456789012LL, 0 },
        { R"({ "projectId": "42abc" })", 44100.0, 1, 42, 0 },
        // Segments that name no take, have no length or impossible numbers are skipped;
        // silence stays.
        { R"({ "segments": [ { "take": 0, "len": 10 }, { "take": -1, "len": 0 }, { "take": -5, "start": 9, "len": 20 },
                             { "take": 1e12, "len": 5 }, { "take": -1, "len": 1e300 } ] })", 44100.0, 1, 0, 2 },
    };

    for (auto& c : cases)
    {
        lk::Chapter chapter;
        juce::String error;
        ASSERT_TRUE (chapter.fromVar (parse (c.json), temp.folder, error)) << c.json << ": " << error;
        EXPECT_EQ (chapter.rate, c.rate) << c.json;
        EXPECT_EQ (chapter.channels, c.channels) << c.json;
        EXPECT_EQ (chapter.projectId.load(), c.id) << c.json;
        EXPECT_EQ ((int) chapter.snapshot().size(), c.segments) << c.json;

        // Whatever survives must be plain silence in one form: a take of -5 with start 9 may not
        // come through with either number.
        for (auto& s : chapter.snapshot())
        {
            EXPECT_EQ (s.take, -1);
            EXPECT_EQ (s.start, 0);
            EXPECT_GT (s.len, 0);
        }
    }

    lk::Chapter chapter;
    juce::String error;
    EXPECT_FALSE (chapter.fromVar (juce::var ("not an object"), temp.folder, error));
    EXPECT_EQ (error, "That chapter could not be read.");
}

TEST (ChapterRecord, HostileTakeNamesStayInsideTheFolder)
{
    lkunit::TempFolder temp;
    // The session sits one level below the temp folder so that "../outside.wav" names a file that
    // really exists. A lookup that followed it would succeed, and the case would catch it.
    const auto session = temp.folder.getChildFile ("Session.marlproj");
    const auto elsewhere = temp.folder.getChildFile ("elsewhere");
    session.createDirectory();
    elsewhere.createDirectory();

    const auto inside = lkunit::writeWav (session.getChildFile ("take1.wav"), 1000, ramp);
    const auto outside = lkunit::writeWav (temp.folder.getChildFile ("outside.wav"), 1000, ramp);
    const auto recordedElsewhere = lkunit::writeWav (elsewhere.getChildFile ("take9.wav"), 1000, ramp);

    struct Case
    {
        const char* what;
        juce::String name, path;
        juce::File expected; // empty: the load fails
    };

    // The name is tried first and the stored path only after it. An absolute name needs refusing
    // explicitly, since getChildFile returns an absolute path as it is instead of placing it under
    // the folder.
    const Case cases[] = {
        { "a bare name is found in the folder, whatever the path says", "take1.wav", outside.getFullPathName(), inside },
        { "a name that climbs out is not looked up by name", "../outside.wav", inside.getFullPathName(), inside },
        { "nor with nowhere else to look", "../outside.wav", "", {} },
        { "an absolute name is not a name in the folder", outside.getFullPathName(), "", {} },
        { "a name with a backslash is not bare", "..\\outside.wav", "", {} },
        { "a dot is not a file", ".", "", {} },
        { "a relative stored path is not used", "missing.wav", "../outside.wav", {} },
        { "a take never copied in is found where it was recorded", "take9.wav", recordedElsewhere.getFullPathName(), recordedElsewhere },
    };

    for (auto& c : cases)
    {
        // The files are shared by all cases, so a cache left by one would be blamed on the next.
        lk::Peaks::cacheFileFor (outside).deleteFile();
        lk::Peaks::cacheFileFor (recordedElsewhere).deleteFile();

        lk::Chapter chapter;
        juce::String error;
        const auto ok = chapter.fromVar (recordWithTake (c.name, c.path), session, error);

        if (c.expected == juce::File())
        {
            EXPECT_FALSE (ok) << c.what;
            // The message quotes the name as the record spells it, not the path that was tried.
            EXPECT_EQ (error, "A take is missing: " + c.name) << c.what;
        }
        else
        {
            ASSERT_TRUE (ok) << c.what << ": " << error;
            ASSERT_EQ (chapter.takes.size(), (size_t) 1) << c.what;
            EXPECT_EQ (chapter.takes[0]->file, c.expected) << c.what;
            ASSERT_NE (chapter.takes[0]->peaks, nullptr) << c.what;
            // The peaks cover the whole 1000-sample file, not just the 100 samples the segment
            // uses, and are complete when the load returns. This holds for the take elsewhere too,
            // whose peaks exist without a cache file.
            EXPECT_EQ (chapter.takes[0]->peaks->total.load(), 1000) << c.what;
        }

        // Checked after failed loads as well, since a refused name must not leave a cache behind
        // either.
        EXPECT_FALSE (lk::Peaks::cacheFileFor (outside).exists()) << c.what << ": no cache beside a file outside";
        EXPECT_FALSE (lk::Peaks::cacheFileFor (recordedElsewhere).exists()) << c.what << ": nor beside a take elsewhere";
    }

    EXPECT_TRUE (lk::Chapter::isBareFileName ("take 3.wav"));
    EXPECT_FALSE (lk::Chapter::isBareFileName (""));
    EXPECT_FALSE (lk::Chapter::isBareFileName (".."));
    EXPECT_FALSE (lk::Chapter::isBareFileName ("a/b.wav"));
}

TEST (ChapterRecord, AMissingTakeLeavesTheTakesBeforeIt)
{
    lkunit::TempFolder temp;
    lkunit::writeWav (temp.folder.getChildFile ("a.wav"), 500, ramp);

    // Takes load in order and the first missing one ends the load, so the second "a.wav" is not
    // added. The segment is valid for take 0, which shows that segments are not filled in after a
    // failure.
    const auto record = parse (R"({ "takes": [ "a.wav", "gone.wav", "a.wav" ],
                                    "segments": [ { "take": 0, "len": 100 } ] })");
    lk::Chapter chapter;
    // Gives the chapter a segment and an undo step beforehand, so the empty list and empty history
    // below show that a failed load still discards the old content.
    chapter.replaceRange (0, 0, 0, 0, 50, false);
    juce::String error;
    EXPECT_FALSE (chapter.fromVar (record, temp.folder, error));
    EXPECT_EQ (error, "A take is missing: gone.wav");
    EXPECT_EQ (chapter.takes.size(), (size_t) 1);
    EXPECT_TRUE (chapter.snapshot().empty());
    EXPECT_FALSE (chapter.canUndo());
}
