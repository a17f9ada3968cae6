#include "ProjectFiles.h"

#include "AudioFormats.h"
#include "FileIdentity.h"
#include "FileWriting.h"
#include "FolderListing.h"
#include "Import.h"
#include "JsonText.h"
#include "Peaks.h"
#include "TakeFormat.h"
#include "TakeReading.h"
#include "WholeFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>

#include <sys/stat.h>

namespace lk
{

using juce::int64;

namespace
{

const char* const sessionFileName = "chapter.json";
const char* const writingFileName = "chapter.writing";

// Our files nest five levels deep; anything far deeper is not ours, and the
// reader and the walker below both recurse once per level.
constexpr int maxNesting = 64;

// A chapter longer than a week at its rate, or at a rate no audio interface runs
// at, is not a recording but a broken file.
constexpr double maxSeconds = 7.0 * 24.0 * 3600.0;
constexpr double minRate = lowestInterfaceRate;
constexpr double maxRate = highestInterfaceRate;

//==============================================================================
/** One take entry of a JSON tree: the matching elements of a "takes" and a
    "takePaths" array. Valid while the tree lives and keeps its shape. */
struct Entry
{
    juce::Array<juce::var>* names = nullptr;
    juce::Array<juce::var>* paths = nullptr;
    int index = 0;

    juce::String path() const   { return (*paths)[index].toString(); }
    juce::String name() const   { return (*names)[index].toString(); }
};

void collect (const juce::var& node, std::vector<Entry>& out, int depth = 0)
{
    if (depth > maxNesting)
        return;

    if (auto* list = node.getArray())
    {
        for (auto& item : *list)
            collect (item, out, depth + 1);

        return;
    }

    auto* object = node.getDynamicObject();

    if (object == nullptr)
        return;

    static const juce::Identifier takesKey ("takes"), takePathsKey ("takePaths");
    auto* names = object->getProperty (takesKey).getArray();
    auto* paths = object->getProperty (takePathsKey).getArray();

    if (names != nullptr && paths != nullptr)
        for (int i = 0; i < std::min (names->size(), paths->size()); ++i)
            out.push_back ({ names, paths, i });

    for (auto& property : object->getProperties())
        if (property.name != takesKey && property.name != takePathsKey
             && (property.value.getArray() != nullptr || property.value.getDynamicObject() != nullptr))
            collect (property.value, out, depth + 1);
}

//==============================================================================
/** A JSON object; JUCE's var::isObject() is true for arrays as well. */
bool isObject (const juce::var& v)
{
    return v.getDynamicObject() != nullptr;
}

/** The saved file in folder read as one JSON object; false with the sentence set, naming
    what was looked for ("session", "chapter"), when it is missing or unreadable. */
bool readSavedFile (const juce::File& folder, const juce::String& what, juce::var& json, juce::String& error)
{
    const auto file = folder.getChildFile (sessionFileName);

    if (! file.existsAsFile())
    {
        error = "There is no saved " + what + " in " + folder.getFullPathName();
        return false;
    }

    if (! jsontext::readObject (file, wholefile::sessionBytes, json))
    {
        error = "That " + what + " file could not be read.";
        return false;
    }

    return true;
}

//==============================================================================
/** The text of a session file, put on the disk before it is renamed into place so that a
    file renamed over another is whole even after a power cut. */
bool writeDurably (FileWrite& file, const std::string& text)
{
    return file.write (text.data(), text.size()) && file.finish (true);
}

/** A small file's whole text, written beside it and renamed into place. */
bool replaceTextSafely (const juce::File& file, const juce::String& text)
{
    return replaceWithText (file, writingFileFor (file), text.toStdString(), true, 8);
}

/** The sentence for a session file's text that the next open would refuse for its size
    (wholefile::sessionBytes); empty when it fits. Such a text is never written. */
juce::String tooLargeSentence (const std::string& text)
{
    if ((juce::int64) text.size() <= wholefile::sessionBytes)
        return {};

    return "This session is too large to save: its file would be more than "
         + juce::String (wholefile::sessionBytes >> 20) + " MB, and a larger one could not be opened again.";
}

/** Writes json as folder/"chapter.json": the whole text to "chapter.writing" first. When
    it cannot be put in place, "chapter.writing" stays with the complete new text. */
bool writeSessionFile (const juce::var& json, const juce::File& folder, const juce::String& movedMessage,
                       juce::String& error)
{
    // A save cut off before its rename left its text under the program's own name; this
    // save takes its place.
    const auto text = jsontext::toText (json);

    if (error = tooLargeSentence (text); error.isNotEmpty())
        return false;

    folder.getChildFile (writingFileName).deleteFile();
    FileWrite writing (folder.getChildFile (sessionFileName), folder.getChildFile (writingFileName));

    if (! writeDurably (writing, text))
    {
        error = "Could not write to " + folder.getFullPathName();
        return false;
    }

    if (! writing.putInPlace (8))
    {
        writing.keep();
        error = movedMessage;
        return false;
    }

    return true;
}

/** Compared as the file system compares them: letter case counts, and two spellings
    of one file or folder are the same. */
bool pathsEqual (const juce::File& a, const juce::File& b)
{
    return sameFile (a, b);
}

bool liesWithin (const juce::File& file, const juce::File& folder)
{
    return folder.getFullPathName().isNotEmpty() && file.isAChildOf (folder);
}

//==============================================================================
bool isNumber (const juce::var& v)
{
    return v.isInt() || v.isInt64() || v.isDouble();
}

/** A JSON integer held to [low, high]; fallback when it is absent or no finite number. */
int clampedInt (const juce::var& v, int fallback, int low, int high)
{
    if (! isNumber (v) && ! v.isBool())
        return juce::jlimit (low, high, fallback);

    const auto d = (double) v;

    if (! std::isfinite (d))
        return juce::jlimit (low, high, fallback);

    return (int) juce::jlimit ((double) low, (double) high, d);
}

//==============================================================================
/** Moves a loaded chapter's content into another; the source is left with the old one. */
void adoptChapter (Chapter& into, Chapter& from)
{
    const juce::ScopedLock a (into.lock);
    const juce::ScopedLock b (from.lock);

    std::swap (into.takes, from.takes);
    std::swap (into.segments, from.segments);
    into.undoStack.clear();
    into.redoStack.clear();
    into.rate = from.rate;
    into.channels = from.channels;
    into.projectId = from.projectId.load();
    into.renderSeq = from.renderSeq.load();

    // A failed read of the old takes names none of the new ones: each side keeps its own.
    std::swap (into.unread, from.unread);
    ++into.version;
}

/** Moves a loaded session's lanes and indices into another, with an empty history. */
void adoptSession (Session& into, Session& from)
{
    {
        const juce::ScopedLock a (into.getTrackListLock());
        const juce::ScopedLock b (from.getTrackListLock());

        std::swap (into.tracks, from.tracks);
        std::swap (into.seenVersions, from.seenVersions);
        into.focused = from.focused;
        into.soloTrack = from.soloTrack;
        into.masteringTrack = from.masteringTrack;
        into.recordTrack = from.recordTrack;
        into.immersion = from.immersion;
        ++into.shapeSerial;
    }

    into.forgetHistory();
}

/** Reads a chapter record into a scratch chapter; the record is checked first. */
bool readRecord (Chapter& chapter, const juce::var& record, const juce::File& folder, juce::String& error,
                 RecordMends* mended = nullptr)
{
    if (! projectfiles::recordIsSound (record))
    {
        error = "That chapter could not be read.";
        return false;
    }

    return chapter.fromVar (record, folder, error, mended);
}

/** At most this many mended pieces of a kind are named; the rest are counted. */
constexpr int mendedNamed = 6;

/** The one sentence naming the pieces of one kind, after its opening; empty for none. */
juce::String mendedSentence (const juce::String& opening, const juce::StringArray& pieces)
{
    if (pieces.isEmpty())
        return {};

    juce::StringArray named;

    for (int i = 0; i < std::min (pieces.size(), mendedNamed); ++i)
        named.add (pieces[i]);

    auto list = named.joinIntoString ("; ");

    if (pieces.size() > mendedNamed)
        list << "; and " << (pieces.size() - mendedNamed) << " more like them";

    return opening + list + ".";
}

/** What the load changed from what the file says, one sentence for each kind; empty for none. */
juce::String mendedSentences (const RecordMends& mends)
{
    juce::StringArray sentences;
    sentences.add (mendedSentence ("The session file asks for audio past the end of its takes, where there is none: ",
                                   mends.pastTakeEnds));
    sentences.add (mendedSentence ("The session file gives gains past what the edit bar sets (-40 dB to +12 dB), so "
                                   "they were held to it: ", mends.gainsHeld));
    sentences.add (mendedSentence ("The session file names takes its lanes do not list, so those pieces were left "
                                   "out: ", mends.missingTakes));
    sentences.removeEmptyStrings();
    return sentences.joinIntoString ("\n\n");
}

/** Adds a lane's mends to the session's, each phrase saying which track it is on. */
void addLaneMends (RecordMends& into, const RecordMends& lane, int track)
{
    const auto onTrack = "on track " + juce::String (track + 1) + ", ";

    for (auto [to, from] : { std::pair (&into.pastTakeEnds, &lane.pastTakeEnds),
                             std::pair (&into.gainsHeld, &lane.gainsHeld),
                             std::pair (&into.missingTakes, &lane.missingTakes) })
        for (auto& piece : *from)
            to->add (onTrack + piece);
}

//==============================================================================
// Rate unification on load

/** Converts every take of the chapter to rate r0 into folder and rebuilds its edit list;
    the chapter is left exactly as it was when any take cannot be converted. */
void convertLane (Chapter& chapter, double r0, const juce::File& folder)
{
    std::vector<std::unique_ptr<Take>> converted;
    juce::AudioFormatManager formats;
    lk::registerReadableFormats (formats);

    const auto oldRate = chapter.rate;

    for (auto& take : chapter.takes)
    {
        if (take->file == juce::File())
            return;

        const auto dest = folder.getNonexistentChildFile (take->file.getFileNameWithoutExtension()
                                                              + " (" + juce::String (std::lround (r0)) + ")",
                                                          ".wav", true);
        juce::String error;

        if (! resampleFile (take->file, dest, r0, error))
            return;

        auto reader = openTakeReader (formats, dest);

        if (reader == nullptr)
            return;

        auto t = std::make_unique<Take>();
        t->file = dest;
        t->length = reader->lengthInSamples;
        t->peaks = Peaks::forTake (dest, *reader);
        t->reader = std::move (reader);
        converted.push_back (std::move (t));
    }

    const auto ratio = r0 / oldRate;
    std::vector<Segment> rebuilt;
    int64 oldEnd = 0, newEnd = 0;

    for (auto s : chapter.snapshot())
    {
        oldEnd += s.len;
        const auto end = (int64) std::llround ((double) oldEnd * ratio);
        auto len = end - newEnd;
        newEnd = end;

        if (s.take >= 0)
        {
            const auto takeLength = s.take < (int) converted.size() ? converted[(size_t) s.take]->length : 0;
            s.start = juce::jlimit ((int64) 0, takeLength, (int64) std::llround ((double) s.start * ratio));
            len = std::min (len, takeLength - s.start);
        }

        s.len = len;

        if (s.len > 0)
            rebuilt.push_back (s);
    }

    chapter.clear();
    chapter.setSampleRate (r0);

    for (auto& t : converted)
    {
        const auto length = t->length;
        const auto index = chapter.addTake (t->file, std::move (t->reader), std::move (t->peaks));
        chapter.takes[(size_t) index]->length = length;
    }

    chapter.splice (0, 0, rebuilt);
    chapter.undoStack.clear();
    chapter.redoStack.clear();
}

void unifyRates (Session& session, const juce::File& folder)
{
    const auto r0 = session.track (0).chapter.rate;

    if (! (r0 > 0.0))
        return;

    for (int i = 1; i < session.trackCount(); ++i)
    {
        auto& chapter = session.track (i).chapter;
        const auto r = chapter.rate;

        if (! (r > 0.0) || std::abs (r - r0) <= 1.0)
            continue;

        if (chapter.takes.empty())
            chapter.setSampleRate (r0);
        else
            convertLane (chapter, r0, folder);
    }
}

//==============================================================================
const char* kindWord (int kind)
{
    switch (kind)
    {
        case Music:  return "music";
        case SFX:    return "sfx";
        case Foley:  return "foley";
        default:     return "voice";
    }
}

int kindFromWord (const juce::var& word)
{
    const auto name = word.isString() ? word.toString() : juce::String();

    if (name == "music")  return Music;
    if (name == "sfx")    return SFX;
    if (name == "foley")  return Foley;
    return Voice;
}

bool flag (const juce::var& object, const char* key, bool fallback)
{
    const auto& v = object[key];
    return v.isVoid() || v.isUndefined() ? fallback : (bool) v;
}

int mainLane (const Session& session)
{
    const auto recordsOrMasters = [&session] (int i)
    {
        const auto kind = session.track (i).kind;
        return kind == Voice || kind == Foley;
    };

    const auto m = session.masteringTrack;

    if (m >= 0 && m < session.trackCount() && recordsOrMasters (m))
        return m;

    for (int i = 0; i < session.trackCount(); ++i)
        if (recordsOrMasters (i) && session.track (i).chapter.length() > 0)
            return i;

    return 0;
}

} // namespace

//==============================================================================
juce::var sessionVar (const Session& session, const juce::String& title)
{
    if (session.trackCount() == 0)
        return {};

    auto json = session.track (mainLane (session)).chapter.toVar (title);
    auto* top = json.getDynamicObject();

    if (top == nullptr)
        return {};

    juce::Array<juce::var> tracks;

    for (int i = 0; i < session.trackCount(); ++i)
    {
        const auto& t = session.track (i);
        auto* object = new juce::DynamicObject();
        object->setProperty ("name", t.name);
        object->setProperty ("kind", kindWord (t.kind));
        object->setProperty ("gain", (double) t.gain);
        object->setProperty ("solo", t.solo);
        object->setProperty ("mute", t.mute);
        object->setProperty ("selected", t.selected);
        object->setProperty ("spot", t.placement == Spot);
        object->setProperty ("playsWhileRecording", t.playsWhileRecording);
        object->setProperty ("chapter", t.chapter.toVar (t.name));
        tracks.add (juce::var (object));
    }

    top->setProperty ("tracks", tracks);
    top->setProperty ("focused", session.focused);
    top->setProperty ("recordTrack", session.recordTrack);
    top->setProperty ("immersion", session.immersion);
    return json;
}

bool saveSession (const Session& session, const juce::File& folder, const juce::String& title, juce::String& error)
{
    folder.createDirectory();
    auto json = sessionVar (session, title);

    if (! isObject (json))
    {
        error = "Could not build the session file.";
        return false;
    }

    projectfiles::fixTakeNames (json, folder);
    return writeSessionFile (json, folder,
                             "Wrote the session but could not put it in place. Something else on this computer is "
                             "holding the project file open -- antivirus, a backup or a sync client are the usual ones.",
                             error);
}

bool saveChapter (const Chapter& chapter, const juce::File& folder, const juce::String& title, juce::String& error)
{
    folder.createDirectory();
    auto json = chapter.toVar (title);
    projectfiles::fixTakeNames (json, folder);
    return writeSessionFile (json, folder,
                             "Wrote the chapter but could not put it in place. Something else on this computer is "
                             "holding the project file open -- antivirus, a backup or a sync client are the usual ones.",
                             error);
}

bool loadSession (Session& session, const juce::File& folder, juce::String& title, juce::String& error)
{
    SessionLoad how;
    return loadSession (session, folder, how, title, error);
}

bool loadSession (Session& session, const juce::File& folder, SessionLoad& how, juce::String& title,
                  juce::String& error)
{
    how.mended.clear();
    juce::var json;

    if (! readSavedFile (folder, "session", json, error))
        return false;

    // A copy or save killed part way left its temporary; nothing writes here while a
    // folder is opened.
    clearUnfinishedWrites (folder);

    const auto convertInto = how.convertInto.getFullPathName().isNotEmpty() ? how.convertInto : folder;
    const auto* list = json["tracks"].getArray();

    if (list == nullptr || list->isEmpty())
    {
        // A single-chapter file: the first lane takes it and keeps its name and settings.
        Chapter loaded;
        RecordMends mends;

        if (! readRecord (loaded, json, folder, error, &mends))
            return false;

        if (how.beforeReplacing != nullptr && ! how.beforeReplacing (error))
            return false;

        how.mended = mendedSentences (mends);

        while (session.trackCount() > 1)
            session.removeTrack (session.trackCount() - 1, true);

        if (session.trackCount() == 0)
            session.addTrack();

        adoptChapter (session.track (0).chapter, loaded);
        session.focused = 0;
        session.recordTrack = 0;
        session.forgetHistory();

        if (json.hasProperty ("title"))
            title = json["title"].toString();

        return true;
    }

    // Built aside and moved in only once every lane has read.
    Session fresh;
    const auto count = std::min (list->size(), Session::maxTracks);
    RecordMends mends;

    while (fresh.trackCount() < count)
        fresh.addTrack();

    for (int i = 0; i < count; ++i)
    {
        const auto& element = (*list)[i];
        auto& t = fresh.track (i);

        t.name = element["name"].isVoid() ? juce::String() : element["name"].toString();
        t.kind = kindFromWord (element["kind"]);

        const auto gain = isNumber (element["gain"]) ? (double) element["gain"] : 1.0;
        t.gain = std::isfinite (gain) ? (float) juce::jlimit (0.0, 2.0, gain) : 1.0f;

        t.mute = flag (element, "mute", false);
        t.playsWhileRecording = flag (element, "playsWhileRecording", true);
        t.placement = flag (element, "spot", false) ? Spot : Ripple;
        t.solo = false;
        t.selected = false;

        RecordMends lane;

        if (! readRecord (t.chapter, element["chapter"], folder, error, &lane))
            return false;

        addLaneMends (mends, lane, i);
    }

    if (fresh.trackCount() >= 2)
        unifyRates (fresh, convertInto);

    for (int i = 0; i < count; ++i)
    {
        const auto& element = (*list)[i];

        if (flag (element, "solo", false))
            fresh.toggleSolo (i);

        if (flag (element, "selected", false))
            fresh.setSelectedForMastering (i);
    }

    fresh.recordTrack = clampedInt (json["recordTrack"], 0, 0, count - 1);
    fresh.focused = clampedInt (json["focused"], 0, 0, count - 1);
    fresh.immersion = flag (json, "immersion", false);

    if (how.beforeReplacing != nullptr && ! how.beforeReplacing (error))
        return false;

    how.mended = mendedSentences (mends);
    adoptSession (session, fresh);

    if (json.hasProperty ("title"))
        title = json["title"].toString();

    return true;
}

bool loadChapter (Chapter& chapter, const juce::File& folder, juce::String& title, juce::String& error)
{
    juce::var json;

    if (! readSavedFile (folder, "chapter", json, error))
        return false;

    Chapter loaded;

    if (! readRecord (loaded, json, folder, error))
        return false;

    adoptChapter (chapter, loaded);

    if (json.hasProperty ("title"))
        title = json["title"].toString();

    return true;
}

//==============================================================================
namespace projectfiles
{

juce::File documentsFolder()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto support = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);

    // A desktop that sets its documents folder to the home folder would put the support
    // folder (and with it the renders) inside Documents.
    if (documents.getFullPathName().isEmpty() || documents == home
         || documents == support || support.isAChildOf (documents))
        documents = home.getChildFile ("Documents");

    return documents;
}

juce::File projectsFolder()
{
    return documentsFolder().getChildFile ("Marl Zor").getChildFile ("Project files");
}

juce::File supportFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Marl Zor");
}

//==============================================================================
void fixTakeNames (juce::var& json, const juce::File& folder)
{
    std::vector<Entry> entries;
    collect (json, entries);

    for (auto& e : entries)
    {
        const auto path = e.path();

        if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
            continue;

        const juce::File take (path);

        if (pathsEqual (take.getParentDirectory(), folder))
        {
            e.names->set (e.index, take.getFileName());
            continue;
        }

        const auto name = e.name();

        if (name.isEmpty() || ! Chapter::isBareFileName (name))
            continue;

        const auto inFolder = folder.getChildFile (name);

        if (! inFolder.exists() || pathsEqual (inFolder, take))
            continue;

        for (int n = 1;; ++n)
        {
            const auto other = "elsewhere " + juce::String (n) + " " + name;

            if (! folder.getChildFile (other).exists())
            {
                e.names->set (e.index, other);
                break;
            }
        }
    }
}

bool recordIsSound (const juce::var& record)
{
    if (! isObject (record))
        return false;

    auto rate = 44100.0;

    if (record.hasProperty ("rate"))
    {
        if (! isNumber (record["rate"]))
            return false;

        rate = (double) record["rate"];

        if (! std::isfinite (rate) || rate < minRate || rate > maxRate)
            return false;
    }

    const auto& segments = record["segments"];

    if (segments.isVoid() || segments.isUndefined())
        return true;

    const auto* list = segments.getArray();

    if (list == nullptr)
        return false;

    const auto longest = rate * maxSeconds;
    double total = 0.0;

    for (auto& item : *list)
    {
        if (! isObject (item))
            return false;

        static const juce::Identifier keys[] = { "take", "start", "len", "gain" };

        for (auto& key : keys)
        {
            const auto& v = item[key];

            if (v.isVoid() || v.isUndefined())
                continue;

            if (! isNumber (v) || ! std::isfinite ((double) v))
                return false;
        }

        const auto len = (double) item[keys[2]];
        const auto start = (double) item[keys[1]];

        if (len < 0.0 || start < 0.0 || start > longest)
            return false;

        total += len;

        if (total > longest)
            return false;
    }

    return true;
}

//==============================================================================
namespace
{
    /** True when both files hold the same bytes, compared in blocks of 64 KiB. */
    bool sameContent (const juce::File& a, const juce::File& b)
    {
        // Only regular files are compared: a FIFO would wait for a writer.
        const auto streamA = openRegularFile (a), streamB = openRegularFile (b);

        if (streamA == nullptr || streamB == nullptr || streamA->getTotalLength() != streamB->getTotalLength())
            return false;

        auto& inA = *streamA;
        auto& inB = *streamB;

        juce::HeapBlock<char> blockA (65536), blockB (65536);

        for (;;)
        {
            const auto n = inA.read (blockA, 65536);
            const auto m = inB.read (blockB, 65536);

            if (n != m || n < 0)
                return false;

            if (n == 0)
                return true;

            if (std::memcmp (blockA, blockB, (size_t) n) != 0)
                return false;
        }
    }

    /** Copies src to dest in blocks of 1 MiB through a temporary sibling that is renamed
        into place once every byte is on the disk, so a copy cut short by a crash never
        stands under the take's name. Nothing is left behind on failure or a stop. */
    bool copyTake (const juce::File& src, const juce::File& dest, int64& done, int64 total,
                   const std::function<bool (double)>& progress)
    {
        FileWrite copy (dest, writingFileFor (dest), 16384);
        const auto before = done;

        const auto copied = copyInto (src, copy, 1 << 20, [&] (int64 soFar)
        {
            done = before + soFar;
            return total <= 0 || progress == nullptr || progress ((double) done / (double) total);
        });

        // The name was free when it was chosen; a file that took it since is not replaced.
        return copied && copy.finish (true) && ! dest.exists() && copy.putInPlace();
    }
}

bool write (juce::var json, const juce::File& project, const juce::File& working, const juce::File& previous,
            std::map<juce::String, juce::String>& copied, juce::String& error,
            std::function<bool (double)> progress, const juce::Array<juce::File>& alsoFrom)
{
    if (project.getFullPathName().isEmpty())
    {
        error = "No name was given for the project.";
        return false;
    }

    const auto hasWorking = working.getFullPathName().isNotEmpty();

    if (hasWorking && (pathsEqual (project, working) || project.isAChildOf (working) || working.isAChildOf (project)))
    {
        error = "That is the folder Marl keeps this session in while you work. Save the project under another "
                "name or in another place.";
        return false;
    }

    // A device or a pipe under the project file's name is never replaced by the save.
    if (error = cannotReplaceSentence (project.getChildFile (sessionFileName)); error.isNotEmpty())
        return false;

    if (! project.createDirectory() || ! project.isDirectory())
    {
        error = "Could not make the project folder " + project.getFullPathName();
        return false;
    }

    // A save killed part way left its temporary beside the takes it copied.
    clearUnfinishedWrites (project);

    // The tree is ours from here on: the caller's copy must not see the rewritten names.
    json = json.clone();

    std::vector<Entry> entries;
    collect (json, entries);

    const auto previousCounts = previous.getFullPathName().isNotEmpty() && previous.isDirectory()
                                 && ! pathsEqual (previous, project);

    juce::StringArray chosen;
    int64 total = 0;

    for (auto& e : entries)
    {
        const auto path = e.path();

        if (path.isEmpty() || ! juce::File::isAbsolutePath (path) || chosen.contains (path))
            continue;

        const juce::File take (path);

        if (! take.existsAsFile() || take.isAChildOf (project))
            continue;

        bool ours = (hasWorking && take.isAChildOf (working)) || (previousCounts && take.isAChildOf (previous));

        for (auto& folder : alsoFrom)
            ours = ours || liesWithin (take, folder);

        if (! ours)
            continue;

        chosen.add (path);
        total += take.getSize();
    }

    std::map<juce::String, juce::String> placed;
    int64 done = 0;

    for (auto& path : chosen)
    {
        const juce::File src (path);
        const auto size = src.getSize();
        const auto key = path + "|" + project.getFullPathName();

        if (auto known = copied.find (key); known != copied.end())
        {
            const juce::File dest (known->second);

            if (dest.existsAsFile() && dest.getSize() == size)
            {
                placed[path] = dest.getFullPathName();
                done += size;
                continue;
            }
        }

        auto dest = project.getChildFile (src.getFileName());

        if (dest.exists())
        {
            if (dest.existsAsFile() && dest.getSize() == size && sameContent (src, dest))
            {
                placed[path] = dest.getFullPathName();
                copied[key] = dest.getFullPathName();
                done += size;
                continue;
            }

            // The file already there is never touched.
            dest = project.getNonexistentChildFile (src.getFileNameWithoutExtension(), src.getFileExtension(), true);
        }

        if (! copyTake (src, dest, done, total, progress))
        {
            error = "Could not copy " + src.getFileName() + " into the project. Is the disk full, or is the folder "
                    "read-only?";
            return false;
        }

        placed[path] = dest.getFullPathName();
        copied[key] = dest.getFullPathName();
    }

    for (auto& e : entries)
    {
        if (auto p = placed.find (e.path()); p != placed.end())
        {
            e.paths->set (e.index, p->second);
            e.names->set (e.index, juce::File (p->second).getFileName());
        }
    }

    fixTakeNames (json, project);
    const auto text = jsontext::toText (json);

    if (error = tooLargeSentence (text); error.isNotEmpty())
        return false;

    project.getChildFile (writingFileName).deleteFile();
    FileWrite writing (project.getChildFile (sessionFileName), project.getChildFile (writingFileName));

    if (! writeDurably (writing, text) || ! writing.putInPlace (8))
    {
        error = "Could not write the project file in " + project.getFullPathName() + ". Something else on this "
                "computer may be holding it open -- antivirus, a backup or a sync client are the usual ones.";
        return false;
    }

    replaceTextSafely (project.getChildFile ("closed"), "saved project");

    if (progress != nullptr)
        progress (1.0);

    return true;
}

//==============================================================================
bool isProjectFolder (const juce::File& folder)
{
    return folder.getFullPathName().isNotEmpty() && folder.isDirectory()
            && folder.getChildFile (sessionFileName).existsAsFile();
}

ProjectOpen openProject (Session& session, const juce::File& project, SessionLoad& how,
                         juce::String& title, juce::String& error, LockHolder& holder)
{
    how.mended.clear();
    // A project this window holds already (opened again to go back to its saved state)
    // stays held whatever comes of this open.
    LockHolder found;
    const auto heldBefore = readLock (project, found) && isOurs (found)
                             && found.folder == project.getFullPathName();

    // Taken before a byte is read: of two windows opening it at once, one is refused here
    // rather than both showing it while only one holds it.
    if (! lockProject (project, holder))
        return ProjectOpen::heldElsewhere;

    // A folder that cannot take the lock file is opened unmarked; there is nothing to lose.
    const auto marked = readLock (project, found) && isOurs (found);
    auto outcome = ProjectOpen::unreadable;

    SessionLoad checked = how;
    checked.beforeReplacing = [&] (juce::String& sentence)
    {
        LockHolder now;
        const auto readable = readLock (project, now);

        if (! marked || (readable && isOurs (now)))
            return how.beforeReplacing == nullptr || how.beforeReplacing (sentence);

        outcome = ProjectOpen::lost;
        const auto name = project.getFileNameWithoutExtension();

        if (readable)
        {
            holder = now;
            sentence = name + " was taken by " + now.describe() + " while it was opening here, so it was not opened: "
                       "one project opens in one window at a time.";
        }
        else
        {
            sentence = "The mark that kept " + name + " to this window was removed while it was opening, so it was "
                       "not opened; open it again to take it.";
        }

        return false;
    };

    if (loadSession (session, project, checked, title, error))
    {
        how.mended = checked.mended;
        return ProjectOpen::opened;
    }

    if (! heldBefore)
        unlockProject (project);

    return outcome;
}

juce::File resaveTarget (const juce::File& project)
{
    return isProjectFolder (project) ? project : juce::File();
}

juce::File saveDefault (const juce::String& name, const juce::File& current, const juce::File& projectsFolder)
{
    juce::File parent;
    juce::String base;

    if (isProjectFolder (current))
    {
        parent = current.getParentDirectory();
        base = current.getFileNameWithoutExtension();
    }
    else
    {
        parent = projectsFolder;
        base = juce::File::createLegalFileName (name.trim());

        if (base.trim().isEmpty())
            base = "Untitled chapter";
    }

    auto result = parent.getChildFile (base);

    if (result.isDirectory())
        result = parent.getChildFile (base + ".marlproj");

    return result;
}

namespace
{
    /** The nearest folder above file named "*.marlproj" that exists and, when asked,
        holds "chapter.json"; none at the root. */
    juce::File enclosingProject (const juce::File& file, bool needsSessionFile)
    {
        for (auto d = file.getParentDirectory(); d.getParentDirectory() != d; d = d.getParentDirectory())
            if (d.hasFileExtension (".marlproj") && d.isDirectory()
                 && (! needsSessionFile || d.getChildFile (sessionFileName).existsAsFile()))
                return d;

        return {};
    }
}

juce::File saveTarget (const juce::File& chosen)
{
    if (chosen.getFullPathName().isEmpty())
        return {};

    if (auto enclosing = enclosingProject (chosen, false); enclosing != juce::File())
        return enclosing;

    if (chosen.hasFileExtension (".marlproj"))
        return chosen;

    // Appended, never substituted: "Chapter 1.5" has no extension to replace.
    return chosen.getSiblingFile (chosen.getFileName() + ".marlproj");
}

juce::File resolvePick (const juce::File& pick)
{
    if (pick.getFullPathName().isEmpty())
        return {};

    if (isProjectFolder (pick))
        return pick;

    if (pick.getFileName() == sessionFileName && isProjectFolder (pick.getParentDirectory()))
        return pick.getParentDirectory();

    return enclosingProject (pick, true);
}

void rememberProject (const juce::File& working, const juce::File& project)
{
    const auto note = working.getChildFile ("project");

    if (project.getFullPathName().isEmpty())
    {
        note.deleteFile();
        return;
    }

    if (! working.isDirectory() && ! working.createDirectory())
        return;

    replaceTextSafely (note, project.getFullPathName());
}

juce::File rememberedProject (const juce::File& working)
{
    const auto note = working.getChildFile ("project");

    if (! note.existsAsFile())
        return {};

    // A note of one line, read only as a regular file of a note's size.
    juce::String text;

    if (! readWholeText (note, wholefile::noteBytes, text))
        return {};

    const auto path = text.trim();

    if (! juce::File::isAbsolutePath (path))
        return {};

    const juce::File project (path);
    return isProjectFolder (project) ? project : juce::File();
}

} // namespace projectfiles
} // namespace lk

//==============================================================================
//==============================================================================
// The recording note and crash recovery

namespace lk
{
namespace projectfiles
{

namespace
{

/** A regular file under its own name: not a link, a folder or a device. */
bool isPlainFile (const juce::File& file)
{
    struct stat info;
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

bool holdsMoreThanAHeader (const juce::File& file)
{
    return takeformat::holdsAudio (file);
}

/** The names of the program's own bookkeeping files, exact and case-sensitive. */
const juce::StringArray& bookkeeping()
{
    static const juce::StringArray names { "chapter.json", "chapter.writing", "closed", "project",
                                           "recording.json", ".DS_Store", "Thumbs.db", "desktop.ini" };
    return names;
}

void writeClosedMarker (const juce::File& folder)
{
    // The text is for people; only the file's existence is ever tested.
    replaceTextSafely (folder.getChildFile (closedMarkerName), juce::Time::getCurrentTime().toISO8601 (true));
}

/** True when every file in the folder, at any depth, is one the program makes. The
    recorder writes its takes into the session folder itself, so a take name further
    down is someone else's file. */
bool holdsOnlyProgramFiles (const juce::File& folder, const juce::Array<juce::File>& listed)
{
    const auto listing = listFolder (folder, true);

    // A name the listing passed over is never the program's own.
    if (listing.passedOverAny())
        return false;

    for (const auto& entry : listing.entries)
    {
        if (entry.isFolder)
            continue;

        const auto& file = entry.file;

        if (! isProgramFile (file, listed))
            return false;

        if (isRecorderTakeName (file.getFileName()) && ! listed.contains (file)
             && ! pathsEqual (file.getParentDirectory(), folder))
            return false;
    }

    return true;
}

/** Whether a file name is one an audio file goes by: a take's, or any audio format's. */
bool looksLikeAudio (const juce::String& name)
{
    static const juce::StringArray extensions { ".wav", ".wave", ".bwf", ".rf64", ".aif", ".aiff", ".aifc",
                                                ".flac", ".mp3", ".ogg", ".oga", ".opus", ".m4a", ".aac",
                                                ".caf", ".w64", ".wma" };

    if (name.startsWithIgnoreCase ("take") && name.endsWithIgnoreCase (".wav"))
        return true;

    const auto dot = name.lastIndexOfChar ('.');
    return dot > 0 && extensions.contains (name.substring (dot), true);
}

/** Any audio file in the folder at any depth: takes are work wherever they lie. A name
    the listing passed over cannot be looked at, so it may be audio too. */
bool holdsAudioFiles (const juce::File& folder)
{
    const auto listing = listFolder (folder, true);

    if (listing.passedOverAny())
        return true;

    for (const auto& entry : listing.entries)
        if (! entry.isFolder && looksLikeAudio (entry.file.getFileName()))
            return true;

    return false;
}

juce::uint32 readLittle32 (const juce::uint8* p) noexcept
{
    return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24);
}

void writeLittle32 (juce::uint8* p, juce::uint32 v) noexcept
{
    for (int i = 0; i < 4; ++i)
        p[i] = (juce::uint8) (v >> (8 * i));
}

} // namespace

//==============================================================================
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

    // The program's text files use "\r\n" line ends.
    const auto text = juce::JSON::toString (juce::var (note), false).replace ("\r\n", "\n").replace ("\n", "\r\n");

    // Written whole through a temporary sibling, so a crash mid-write never
    // leaves half a note.
    const auto target = folder.getChildFile (recordingNoteName);
    replaceWithText (target, writingFileFor (target), text.toStdString(), false, 1);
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

    juce::var parsed;

    // Read only as a regular file of a note's size: a FIFO under its name would wait.
    if (! jsontext::readObject (noteFile, wholefile::noteBytes, parsed))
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

//==============================================================================
bool isRecorderTakeName (const juce::String& fileName)
{
    // "take12.wav", or "take12(2).wav" (the framework's numbering, which the recorder and
    // the project's copies use) or "take12 (2).wav" when the plain name was taken.
    const juce::String prefix (takeformat::namePrefix), extension (takeformat::extension);

    if (! fileName.startsWithIgnoreCase (prefix) || ! fileName.endsWithIgnoreCase (extension)
         || fileName.length() < prefix.length() + extension.length())
        return false;

    auto middle = fileName.substring (prefix.length(), fileName.length() - extension.length());
    int digits = 0;

    while (digits < middle.length() && juce::CharacterFunctions::isDigit (middle[digits]))
        ++digits;

    if (digits == 0)
        return false;

    middle = middle.substring (digits);

    if (middle.isEmpty())
        return true;

    if (middle.startsWithChar (' '))
        middle = middle.substring (1);

    if (! middle.startsWithChar ('(') || ! middle.endsWithChar (')') || middle.length() < 3)
        return false;

    return middle.substring (1, middle.length() - 1).containsOnly ("0123456789");
}

bool isProgramFile (const juce::File& file, const juce::Array<juce::File>& listed)
{
    for (const auto& take : listed)
        if (take == file)
            return true;

    const auto name = file.getFileName();

    return bookkeeping().contains (name)
        || name.startsWith ("._")
        || isWritingFileName (name)
        || file.hasFileExtension (".lkpeaks")
        || isRecorderTakeName (name);
}

//==============================================================================
bool completeCutOffWav (const juce::File& file)
{
    // Only the first few KiB are looked at: the recorder's header chunks are tiny.
    constexpr int headLimit = takeformat::headerSearchBytes;
    const auto fileSize = file.getSize();

    // Only a regular file is opened: a FIFO would wait for a writer.
    const auto stream = openRegularFile (file);

    if (stream == nullptr || fileSize < 12)
        return false;

    auto& in = *stream;

    juce::HeapBlock<juce::uint8> head ((size_t) headLimit, true);
    const auto got = in.read (head.get(), headLimit);

    if (got < 12 || std::memcmp (head.get(), "RIFF", 4) != 0 || std::memcmp (head.get() + 8, "WAVE", 4) != 0)
        return false;

    int64 pos = 12;
    int blockAlign = 0;

    while (pos + 8 <= got)
    {
        const auto* chunk = head.get() + pos;
        const auto size = (int64) readLittle32 (chunk + 4);

        if (std::memcmp (chunk, "fmt ", 4) == 0 && pos + 8 + 16 <= got)
            blockAlign = (int) chunk[8 + 12] | ((int) chunk[8 + 13] << 8);

        if (std::memcmp (chunk, "data", 4) == 0)
        {
            if (blockAlign <= 0)
                return false;

            const auto dataStart = pos + 8;
            const auto onDisk = ((fileSize - dataStart) / blockAlign) * blockAlign;

            // Only ever grows the count to what is really there, and stays a plain RIFF.
            if (size >= onDisk || dataStart + onDisk > takeformat::largestPlainRiff)
                return false;

            // A writer that stopped mid-file leaves the data chunk last: the RIFF ends
            // where the data says it ends. Anything else (a chunk after the audio) is
            // a finished file of another kind and is not touched.
            if ((int64) readLittle32 (head.get() + 4) + 8 != dataStart + size + (size & 1))
                return false;

            juce::uint8 dataSize[4], riffSize[4];
            writeLittle32 (dataSize, (juce::uint32) onDisk);
            writeLittle32 (riffSize, (juce::uint32) (dataStart - 8 + onDisk));

            // Patched in place, never through a link.
            return overwriteInPlace (file, 4, riffSize, 4) && overwriteInPlace (file, pos + 4, dataSize, 4);
        }

        pos += 8 + size + (size & 1);
    }

    return false;
}

//==============================================================================
bool restoreInterruptedTake (Chapter& chapter, const Interrupted& take, bool ripple)
{
    // Restoring rewrites the take's header: only a plain file of the folder's own,
    // never a link planted under the take's name that points elsewhere.
    if (! isPlainFile (take.take))
        return false;

    if (! holdsMoreThanAHeader (take.take))
        return false;

    const auto folder = take.take.getParentDirectory();
    bool hasTakes = false;

    // The take list is read one entry at a time under the chapter's lock.
    for (size_t i = 0;; ++i)
    {
        const juce::ScopedLock sl (chapter.lock);

        if (i >= chapter.takes.size())
            break;

        hasTakes = true;

        if (chapter.takes[i] != nullptr && pathsEqual (chapter.takes[i]->file, take.take))
        {
            clearRecording (folder);
            return false;
        }
    }

    // A take cut off by a crash still has the header of its last flush; the
    // audio after it is on disk and belongs to the take.
    completeCutOffWav (take.take);

    juce::String unreadable;
    auto reader = openOutsideAudio (take.take, unreadable);

    if (reader == nullptr || reader->lengthInSamples <= 0)
    {
        clearRecording (folder);
        return false;
    }

    if (! hasTakes)
    {
        chapter.setSampleRate (reader->sampleRate);
        chapter.channels = (juce::int32) juce::jlimit (1, 2, (int) reader->numChannels);
    }

    const auto length = chapter.length();
    const auto from = juce::jlimit ((int64) 0, length, take.at);
    const auto end = juce::jlimit (from, length, take.to);
    const auto n = reader->lengthInSamples;

    auto peaks = Peaks::forTake (take.take, *reader);
    const auto index = chapter.addTake (take.take, std::move (reader), std::move (peaks));

    if (ripple)
        chapter.replaceRange (from, end, index, 0, n, false);
    else
        chapter.placeAt (juce::jmax ((int64) 0, take.at), index, 0, n);

    clearRecording (folder);
    return true;
}

//==============================================================================
juce::File findRecoverable (const juce::File& root, const juce::File& current)
{
    juce::File best;
    int64 bestTime = 0;  // nanoseconds

    for (const auto& entry : listFolder (root).entries)
    {
        if (! entry.isFolder || ! entry.file.hasFileExtension (".marlproj"))
            continue;

        const auto& folder = entry.file;

        if (pathsEqual (folder, current))
            continue;

        auto marker = folder.getChildFile (sessionFileName);

        if (! marker.existsAsFile())
        {
            if (holdsMoreThanAHeader (interruptedTake (folder).take))
            {
                marker = folder.getChildFile (recordingNoteName);
            }
            else
            {
                // A half-written session file may be the newest record of the
                // session, and audio at any depth is work: either keeps the folder.
                const auto keep = folder.getChildFile (writingFileName).exists() || holdsAudioFiles (folder);

                if (! keep && holdsOnlyProgramFiles (folder, {}))
                    deleteFolder (folder);

                continue;
            }
        }

        if (folder.getChildFile (closedMarkerName).existsAsFile())
            continue;

        // Two sessions saved within one second are told apart only at the file
        // system's own precision.
        const auto time = modificationNanos (marker);

        if (best == juce::File() || bestTime < time)
        {
            best = folder;
            bestTime = time;
        }
    }

    return best;
}

void closeSession (const juce::File& folder)
{
    if (folder.isDirectory())
        writeClosedMarker (folder);
}

bool discardSession (const juce::File& folder, const juce::File& root, const juce::File& current,
                     const juce::Array<juce::File>& listed)
{
    if (folder.getFullPathName().isEmpty() || ! folder.isDirectory())
        return true;

    // Nothing outside the projects folder and no saved project is ever deleted.
    const auto deletable = pathsEqual (folder.getParentDirectory(), root)
                        && folder.hasFileExtension (".marlproj")
                        && ! pathsEqual (folder, current)
                        && ! (current.getFullPathName().isNotEmpty() && current.isAChildOf (folder));

    if (! deletable || ! holdsOnlyProgramFiles (folder, listed))
    {
        writeClosedMarker (folder);
        return false;
    }

    return deleteFolder (folder);
}

} // namespace projectfiles
} // namespace lk
