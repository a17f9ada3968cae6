#include "RecordingNote.h"

namespace lk
{
namespace projectfiles
{

void noteRecording (const juce::File& folder, const juce::File& take,
                    juce::int64 at, juce::int64 to, juce::int32 track)
{
    if (folder.getFullPathName().isEmpty())
        return;

    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
        return;

    auto* note = new juce::DynamicObject();
    note->setProperty ("take", take.getFileName());
    note->setProperty ("at", (double) at);
    note->setProperty ("to", (double) to);
    note->setProperty ("track", (int) track);

    const auto text = juce::JSON::toString (juce::var (note), false);

    // Written whole through a temporary sibling, so a crash mid-write never
    // leaves half a note.
    const auto target = folder.getChildFile (recordingNoteName);
    juce::TemporaryFile temp (target);

    // The program's text files use "\r\n" line ends.
    if (temp.getFile().replaceWithText (text, false, false, "\r\n"))
        temp.overwriteTargetFileWithTemporary();
}

void clearRecording (const juce::File& folder)
{
    if (folder.getFullPathName().isEmpty())
        return;

    folder.getChildFile (recordingNoteName).deleteFile();
}

Interrupted interruptedTake (const juce::File& folder)
{
    Interrupted result;

    if (folder.getFullPathName().isEmpty())
        return result;

    const auto noteFile = folder.getChildFile (recordingNoteName);

    if (! noteFile.existsAsFile())
        return result;

    const auto parsed = juce::JSON::parse (noteFile.loadFileAsString());

    if (! parsed.isObject())
        return result;

    // A legal file name has no separators, so the note can only ever name a
    // file inside the folder, whatever it holds.
    const auto name = juce::File::createLegalFileName (parsed.getProperty ("take", {}).toString());

    if (name.isEmpty() || name == "." || name == "..")
        return result;

    result.take = folder.getChildFile (name);
    result.at = (juce::int64) (double) parsed.getProperty ("at", 0.0);
    result.to = (juce::int64) (double) parsed.getProperty ("to", 0.0);
    result.track = (juce::int32) (int) parsed.getProperty ("track", 0);
    return result;
}

} // namespace projectfiles
} // namespace lk
