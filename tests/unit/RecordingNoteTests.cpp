// The recording note's file: its exact form, and notes that are missing,
// broken or hostile.

#include <gtest/gtest.h>

#include "ProjectFiles.h"
#include "UnitHelpers.h"

using lk::projectfiles::clearRecording;
using lk::projectfiles::interruptedTake;
using lk::projectfiles::noteRecording;

TEST (RecordingNote, WritesTheFourKeysInOrderWithCrLfAndReadsThemBack)
{
    lkunit::TempFolder temp;
    noteRecording (temp.folder, temp.folder.getChildFile ("take7.wav"), 441000, 882000, 2);

    const auto file = temp.folder.getChildFile ("recording.json");
    ASSERT_TRUE (file.existsAsFile());

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.contains ("\r\n"));
    // With the CR LF pairs taken out no LF may be left, so a single bare line break among them
    // fails here.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));

    const auto take = text.indexOf ("\"take\"");
    const auto at = text.indexOf ("\"at\"");
    const auto to = text.indexOf ("\"to\"");
    const auto track = text.indexOf ("\"track\"");
    // indexOf returns -1 for a key that is absent; take >= 0 and the rising chain rule that out
    // for all four keys. The closing quote in the search text keeps "take" from matching inside
    // "take7.wav".
    EXPECT_TRUE (take >= 0 && take < at && at < to && to < track) << text;
    EXPECT_TRUE (text.contains ("\"take7.wav\"")) << "only the name, never the folder: " << text;

    const auto back = interruptedTake (temp.folder);
    EXPECT_EQ (back.take, temp.folder.getChildFile ("take7.wav"));
    EXPECT_EQ (back.at, 441000);
    EXPECT_EQ (back.to, 882000);
    EXPECT_EQ (back.track, 2);

    // Nothing but the note is left in the folder: the temporary copy is gone.
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

    clearRecording (temp.folder);
    EXPECT_FALSE (file.exists());
}

TEST (RecordingNote, CreatesAMissingFolderAndIsSilentWhenItCannot)
{
    lkunit::TempFolder temp;
    const auto inner = temp.folder.getChildFile ("session.marlproj");
    // The folder does not exist yet at this point, so noteRecording has to create it before it can
    // write the note.
    noteRecording (inner, inner.getChildFile ("take1.wav"), 0, 0, 0);
    EXPECT_TRUE (inner.getChildFile ("recording.json").existsAsFile());

    // A file where the folder should be: nothing is written, nothing fails loudly.
    const auto blocker = temp.folder.getChildFile ("not a folder");
    blocker.replaceWithText ("x");
    noteRecording (blocker, blocker.getChildFile ("take1.wav"), 0, 0, 0);
    EXPECT_TRUE (blocker.existsAsFile());
    EXPECT_EQ (blocker.loadFileAsString(), "x");

    // An empty path is no folder at all.
    noteRecording (juce::File(), juce::File(), 1, 2, 3);
    clearRecording (juce::File());
    EXPECT_EQ (interruptedTake (juce::File()).take, juce::File());
}

TEST (RecordingNote, BrokenNotesReadAsNoTake)
{
    const struct { const char* text; } cases[] = {
        { "" },
        { "not json at all" },
        { "[1, 2, 3]" },
        { "\"take1.wav\"" },
        { "{ \"take\": \"\", \"at\": 5, \"to\": 6, \"track\": 1 }" },
        { "{ \"at\": 5 }" },
        { "{ \"take\": \"..\", \"at\": 5 }" },
        { "{ \"take\": \".\", \"at\": 5 }" },
    };

    for (auto& c : cases)
    {
        lkunit::TempFolder temp;
        temp.folder.getChildFile ("recording.json").replaceWithText (c.text);
        const auto back = interruptedTake (temp.folder);
        // The numbers are dropped together with an unusable take name: the fifth note carries at
        // 5, to 6 and track 1, yet all of them must read back as 0.
        EXPECT_EQ (back.take, juce::File()) << c.text;
        EXPECT_EQ (back.at, 0) << c.text;
        EXPECT_EQ (back.to, 0) << c.text;
        EXPECT_EQ (back.track, 0) << c.text;
    }

    // A folder without any note gives the same empty result as a broken one.
    lkunit::TempFolder empty;
    EXPECT_EQ (interruptedTake (empty.folder).take, juce::File());
}

TEST (RecordingNote, ANoteNeverPointsOutsideItsFolder)
{
    const char* hostile[] = { "../../etc/passwd", "/etc/passwd", "sub/take1.wav", "..\\..\\take1.wav", "a:b*c?.wav" };

    for (auto* name : hostile)
    {
        lkunit::TempFolder temp;
        // DynamicObject is reference counted: the juce::var built around it below takes the
        // ownership, so there is no delete here.
        auto* note = new juce::DynamicObject();
        note->setProperty ("take", name);
        note->setProperty ("at", 10.0);
        // Writing through JSON::toString escapes the backslashes of the fourth name, so the note
        // itself is valid JSON and the name alone is put to the test.
        temp.folder.getChildFile ("recording.json").replaceWithText (juce::JSON::toString (juce::var (note)));

        const auto back = interruptedTake (temp.folder);
        // Unlike ".." and "." in the broken notes, these names are not refused. They must come
        // back as some file, and that file must lie directly in the note's folder: "sub/take1.wav"
        // may not even lead into a subfolder.
        ASSERT_NE (back.take, juce::File()) << name;
        EXPECT_EQ (back.take.getParentDirectory(), temp.folder) << name << " -> " << back.take.getFullPathName();
        EXPECT_EQ (back.at, 10) << name;
    }
}
