// The session file "chapter.json" and the project folders built around it:
// writing and reading a session or a single chapter, the naming of takes in
// the file, saving a project with copies of its takes, and the rules that
// decide where a save goes and which folder an Open means.
//
// Every file here is written beside its target first and renamed into place,
// so an interrupted or failed write never leaves less than there was before.

#pragma once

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

/** The project folder an Open answer or a dropped item means; none when it is no project. */
juce::File resolvePick (const juce::File& pick);

/** Records (or, for none, forgets) the project a working session belongs to. */
void rememberProject (const juce::File& working, const juce::File& project);

/** The recorded project while it is still a project; else none. */
juce::File rememberedProject (const juce::File& working);

} // namespace projectfiles
} // namespace lk
