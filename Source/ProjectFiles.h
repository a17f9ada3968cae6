// The session file "chapter.json" and the project folders built around it:
// writing and reading a session or a single chapter, the naming of takes in
// the file, saving a project with copies of its takes, and the rules that
// decide where a save goes and which folder an Open means.
//
// Every file here is written beside its target first and renamed into place,
// so an interrupted or failed write never leaves less than there was before.

#pragma once

#include "ProjectLock.h"
#include "Session.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>

namespace lk
{

//==============================================================================
// The session file

/** The whole "chapter.json" object of the session under that title; a void var when
    the main lane's record is not an object. */
juce::var sessionVar (const Session& session, const juce::String& title);

/** Writes folder/"chapter.json" for the session (through "chapter.writing"). */
bool saveSession (const Session& session, const juce::File& folder, const juce::String& title,
                  juce::String& error);

/** Writes one chapter, with no tracks, as folder/"chapter.json". */
bool saveChapter (const Chapter& chapter, const juce::File& folder, const juce::String& title,
                  juce::String& error);

/** Reads folder/"chapter.json" into the session. On failure the session is left as it was. */
bool loadSession (Session& session, const juce::File& folder, juce::String& title, juce::String& error);

/** How a session folder is read beyond its file, and what the reading found. */
struct SessionLoad
{
    /** Where takes of a lane at another rate than the first lane's are converted to: the
        folder the session will be worked in. None means the folder read. */
    juce::File convertInto;

    /** Asked once every lane has read, just before the session given is replaced: false
        ends the load there with its sentence, leaving the session as it was. */
    std::function<bool (juce::String& error)> beforeReplacing;

    /** Set by the load: what it changed from what the file says, one sentence for the user
        for each kind (segments that reached past their takes' ends and were cut or left out,
        gains held to the edit bar's range, segments naming takes not listed and left out),
        apart by a blank line; empty when there was nothing. */
    juce::String mended;
};

/** Reads folder/"chapter.json" into the session as `how` says. On failure the session is
    left as it was; conversions already written into how.convertInto stay there. */
bool loadSession (Session& session, const juce::File& folder, SessionLoad& how, juce::String& title,
                  juce::String& error);

/** Reads only the main lane's chapter of folder/"chapter.json". On failure the chapter is
    left as it was. */
bool loadChapter (Chapter& chapter, const juce::File& folder, juce::String& title, juce::String& error);

namespace projectfiles
{

//==============================================================================
// Where things live

/** The user's documents folder; never the home folder itself, where the support folder
    would lie inside it (then ~/Documents). */
juce::File documentsFolder();

/** The documents folder's "Marl Zor"/"Project files". Not created here. */
juce::File projectsFolder();

/** The user's application-data folder's "Marl Zor". Not created here. */
juce::File supportFolder();

//==============================================================================
// Takes in the file

/** Names every take of every chapter record in json as the folder's reader will look
    for it: a bare name for a take in the folder, "elsewhere N name" for a take elsewhere
    whose name a different file in the folder already has. */
void fixTakeNames (juce::var& json, const juce::File& folder);

/** True when a record's numbers are ones a chapter can hold: a sensible rate, finite
    segment values and a length that fits. Records that fail are refused on load. */
bool recordIsSound (const juce::var& record);

//==============================================================================
// Project folders

/** Saves the session record json as the project folder, copying in the takes that live
    in the working folder, in previous or in one of alsoFrom. Runs on the job thread. */
bool write (juce::var json, const juce::File& project, const juce::File& working,
            const juce::File& previous, std::map<juce::String, juce::String>& copied,
            juce::String& error, std::function<bool (double)> progress,
            const juce::Array<juce::File>& alsoFrom);

/** A folder holding an existing file "chapter.json". */
bool isProjectFolder (const juce::File& folder);

/** project when it is still a project folder to save into without asking; else none. */
juce::File resaveTarget (const juce::File& project);

/** The file the save window starts at. */
juce::File saveDefault (const juce::String& name, const juce::File& current, const juce::File& projectsFolder);

/** The project folder a save window's answer means; none for no answer. */
juce::File saveTarget (const juce::File& chosen);

/** What came of opening a project into a window's session. */
enum class ProjectOpen
{
    opened,          // the session holds the project, and the project's lock is this process's
    heldElsewhere,   // another live window has it: nothing was read
    lost,            // the lock was taken from this process while the project was read
    unreadable       // the folder did not load: error says why
};

/** Opens project into session for this window: takes the project's lock first, reads the
    project once with takes at another rate converted into how.convertInto (the working
    folder, never the project), and replaces the session only when the lock is still this
    process's once all of it has read; how.beforeReplacing, when set, is asked after that.
    Anything but opened leaves the session as it was and lets go of a lock taken here;
    holder names the other window for heldElsewhere (and for lost, when its lock reads),
    error gives the sentence for lost and unreadable. Message thread. */
ProjectOpen openProject (Session& session, const juce::File& project, SessionLoad& how,
                         juce::String& title, juce::String& error, LockHolder& holder);

/** The project folder an Open answer or a dropped item means; none when it is no project. */
juce::File resolvePick (const juce::File& pick);

/** Records (or, for none, forgets) the project a working session belongs to. */
void rememberProject (const juce::File& working, const juce::File& project);

/** The recorded project while it is still a project; else none. */
juce::File rememberedProject (const juce::File& working);

} // namespace projectfiles
} // namespace lk

//==============================================================================
//==============================================================================
// The recording note and crash recovery
//
// "recording.json" names the take being recorded, so a take cut off by a crash
// can be found and put back; "closed" marks a session folder that was put away
// and must never be offered for recovery.

namespace lk
{
namespace projectfiles
{

/** What a recording note names; the defaults when there is none. */
struct Interrupted
{
    juce::File take;
    juce::int64 at = 0;
    juce::int64 to = 0;
    juce::int32 track = 0;
};

/** The note's file name inside a session folder. */
static constexpr const char* recordingNoteName = "recording.json";

/** The clean-close marker's file name inside a session folder. */
static constexpr const char* closedMarkerName = "closed";

/** Writes folder/"recording.json" for a take starting. Failures are silent:
    recording goes on without the note. */
void noteRecording (const juce::File& folder, const juce::File& take,
                    juce::int64 at, juce::int64 to, juce::int32 track);

/** Deletes folder/"recording.json"; nothing for an empty folder path. */
void clearRecording (const juce::File& folder);

/** The take the note names (always inside the folder), or the defaults. */
Interrupted interruptedTake (const juce::File& folder);

/** Puts the interrupted take into the chapter: over [at, to) on a ripple lane, at its
    own position otherwise. True when it went in; the note is cleared then, and also
    when the take holds no audio or is already in the chapter. */
bool restoreInterruptedTake (Chapter& chapter, const Interrupted& take, bool ripple);

/** The session folder directly in root (other than current) to offer after a crash,
    or none: of those that did not close, the one whose session file changed last, told
    apart at the file system's own precision. Folders are compared as the file system
    compares them (letter case counts). A folder with nothing of the session's or the
    user's in it is removed; one holding audio at any depth never is. */
juce::File findRecoverable (const juce::File& root, const juce::File& current);

/** Marks an existing folder "closed", so it is never offered for recovery. */
void closeSession (const juce::File& folder);

/** Puts a working session away for good: deleted when it holds nothing of the user's,
    else marked "closed" and kept. True when the folder is gone afterwards. */
bool discardSession (const juce::File& folder, const juce::File& root, const juce::File& current,
                     const juce::Array<juce::File>& listed);

/** True for a file the program makes in a session folder: a listed take, the
    bookkeeping files, peak caches and the recorder's own take names. */
bool isProgramFile (const juce::File& file, const juce::Array<juce::File>& listed);

/** True for the recorder's take names: "take" + digits, an optional " (N)", ".wav". */
bool isRecorderTakeName (const juce::String& fileName);

/** Makes a WAV whose writer never closed readable to its end: when the data chunk
    says less than the whole frames that follow it on disk, the RIFF and data sizes
    are rewritten to cover them. True when the header was changed. */
bool completeCutOffWav (const juce::File& file);

} // namespace projectfiles
} // namespace lk
