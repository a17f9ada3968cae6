// One lane's content: an edit list of segments over takes that are never
// rewritten, with whole-list undo, gestures, click-free rendering of the
// joins, its JSON record and the clip operations of spot lanes.

#pragma once

#include "Peaks.h"
#include "ReadFailure.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace lk
{

/** One run of the edit list: a stretch of one take, or silence (take -1). */
struct Segment
{
    juce::int32 take = -1;
    juce::int64 start = 0;
    juce::int64 len = 0;
    bool mastered = false;
    float gain = 1.0f;
};

struct FileStamp;

/** How a take's file differs from the one its reader opened (takeChangeOf()). */
enum class TakeChange
{
    none,
    shorter,        ///< cut short: part of its audio is gone
    longer,         ///< something has added to it
    changed         ///< its contents, or only its times or permissions, were changed
};

/** Whether a take's file is still what its reader opened, from the stamp it had then and
    the stamp of the very file the reader reads now (TakeInputStream::openedFile()). The one
    rule every pass judges its takes by, as it starts, as it reads and as it ends. Judged by
    size, modification time and status-change time, which no tool can set back: a take
    touched, or written over with its times put back, has changed. A name made or removed
    (a hard link, a rename, another file moved into its path, its deletion) moves the
    status-change time too, but no byte: where the count of its names moved, or its path no
    longer leads to it, a status change alone is none. Any thread. */
TakeChange takeChangeOf (const juce::File& path, const FileStamp& opened, const FileStamp& now);

/** The same for a take's reader: none for one that reads no file of openTakeReader()'s. */
TakeChange takeChangeOf (const juce::File& path, const juce::AudioFormatReader& reader);

/** The longest fade with which Chapter::read smooths a join, in samples at the rate: a
    tenth of a second and a little more. Room tone laid into a chapter reaches this far
    past each end of the stretch it fills (roomToneHandleFor()). Any thread. */
int longestJoinFade (double rate) noexcept;

/** A chapter's record of one audio file. Members go in reverse order, so the
    peaks are destroyed before the reader, and the reader before the file. */
struct Take
{
    juce::File file;
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::unique_ptr<Peaks> peaks;
    juce::int64 length = 0;
    std::atomic<TakeChange> change { TakeChange::none };    // not none: every read of the take fails, saying so
    bool watched = false;       // a pass's copy: every read first asks whether the file is still what was opened
    mutable std::atomic<juce::uint32> reads { 0 };      // how many reads have asked for its audio
};

/** How a read of a take failed, kept as it fails (playback reads too, so numbers, not a
    sentence): the file is no longer the one opened, the file gave fewer bytes than it held
    (cut short since), the disk gave an error, or the reader could not decode what it read. */
enum class ReadCause { reader, changed, fellShort, diskError };

/** The latest read of a chapter's that failed: which take, how, and the disk's error for a
    cause that has one. One record, so the three always tell of the same read. */
struct TakeReadFailure
{
    int take = -1;      // -1 before any
    ReadCause cause = ReadCause::reader;
    int error = 0;      // an errno value
};

/** What reading a chapter record changed from what the record says, one list of phrases
    for each kind, so the open can say each kind once ("the piece at 2.27 s ..."). */
struct RecordMends
{
    juce::StringArray pastTakeEnds;     // cut at its take's end, or left out starting past it
    juce::StringArray gainsHeld;        // a gain the edit bar cannot set, held to its range
    juce::StringArray missingTakes;     // naming a take the record does not list: left out
};

//==============================================================================
/**
    The content of one lane. Every public operation holds `lock` (recursive,
    priority-inheriting) for its whole duration; `version`, `projectId` and
    `renderSeq` are atomics read without it (the members below say who may
    touch what). Positions given to edits are clamped, never rejected.
*/
class Chapter
{
public:
    static constexpr int maxUndo = 512;

    Chapter();
    ~Chapter();

    //==========================================================================
    /** Empties edit list, history and takes; identity fields stay. */
    void clear();

    void setSampleRate (double newRate)       { rate = newRate; }

    /** Appends a take owning both pointers (either may be empty); returns its index. */
    int addTake (const juce::File& file, std::unique_ptr<juce::AudioFormatReader> reader,
                 std::unique_ptr<Peaks> peaks);

    juce::int64 length() const;
    std::vector<Segment> snapshot() const;

    //==========================================================================
    // Ripple edits.

    /** Replaces [from, to) by one segment, or deletes it when len <= 0. The gain
        argument is accepted for callers that pass one; the new segment has gain 1. */
    void replaceRange (juce::int64 from, juce::int64 to, int take, juce::int64 takeStart,
                       juce::int64 len, bool mastered = false, float gain = 1.0f);

    /** Replaces [from, to) by the given segments, each kept as given. */
    void splice (juce::int64 from, juce::int64 to, const std::vector<Segment>& pieces);

    /** The segments covering [from, to), cut at both ends. */
    std::vector<Segment> extract (juce::int64 from, juce::int64 to) const;

    /** Keeps only [0, pos); always one undo push. */
    void truncate (juce::int64 pos);

    /** Multiplies the gain over the range by the dB step; returns the last changed gain in dB. */
    double adjustGain (juce::int64 from, juce::int64 to, double dB);

    /** Flags everything in the range mastered; no undo push. */
    void markRangeMastered (juce::int64 from, juce::int64 to);

    /** The merged stretches of [from, to) that are not mastered. */
    std::vector<std::pair<juce::int64, juce::int64>> rawRunsWithin (juce::int64 from, juce::int64 to) const;

    /** The loudest mastered audio in the range, after segment gain, from the takes' peaks. */
    bool masteredPeak (juce::int64 from, juce::int64 to, float& peak) const;

    //==========================================================================
    // Undo, redo and gestures.

    void beginGesture();
    void endGesture();
    void abandonGesture();
    void undo();
    void redo();
    void dropUndos (int n);
    void foldUndos (int n);
    bool canUndo() const;

    /** How many undo snapshots have been pushed since the chapter was made; an edit
        folded into an open gesture adds none, and undo, redo, fold and drop leave it
        alone. The difference across a run is the number of steps the run made. */
    juce::int32 undoPushCount() const;

    bool canRedo() const;

    //==========================================================================
    /** Renders [pos, pos + numSamples) into out's samples [0, numSamples), joins smoothed. */
    void read (juce::AudioBuffer<float>& out, int numSamples, juce::int64 pos) const;

    /** How many reads of a take have not delivered its audio (a damaged file, one cut
        short since it was opened, an error of the disk) since the chapter was made. Only
        ever grows: a pass takes it as it starts and compares it as it ends, as a device's
        xrun count is read, so a failure met before the pass, or by another reader, is not
        the pass's. */
    juce::uint32 failedReadCount() const noexcept   { return failedReads.load(); }

    /** The sentence of the latest read that failed, naming the take and saying why
        ("take.flac could not be read whole: ...", or for a file that is no longer the one
        opened "take.wav has changed since it was opened: ..."); empty before any has. */
    juce::String latestReadFailure() const;

    /** The same with its kind, as it was when the read failed, and the take's file. */
    ReadFailure latestFailure() const;

    /** A take read since readsBefore were counted (takeReadCounts(); a take past their end
        counts as unread before) whose file is no longer what its reader opened, by the one
        rule (takeChangeOf()), as a failure of kind changed; none while every such take is as
        it was. A take that changed but was not read fails nothing. Asks the file system
        once for each take read. Takes no lock, so a pass may ask between the reads its
        threads make: only for a chapter whose takes nobody adds or opens again meanwhile
        (a pass's own copy), or while holding the lock. */
    ReadFailure changedTakeFailure (const std::vector<juce::uint32>& readsBefore = {}) const;

    /** How many reads each take has had, in take order. Takes the lock. */
    std::vector<juce::uint32> takeReadCounts() const;

    /** True when the sentence is one that says a take file of this name could not be read
        whole or has changed since it was opened (latestReadFailure()'s sentences): a run's
        error that says so failed on its input, not on the disk it wrote to. */
    static bool saysTakeUnread (const juce::String& sentence, const juce::String& fileName);

    /** The start of every such sentence for a take file of this name. */
    static juce::String unreadSentenceStart (const juce::String& fileName);

    /** The whole such sentence for a file of this name whose reader failed a read: its start
        and the reader's own reason (whyReadFailed()), or a plain one where it gives none. */
    static juce::String unreadSentence (const juce::String& fileName, const juce::AudioFormatReader& reader);

    /** The start of the sentence for a take file of this name that changed since it was opened. */
    static juce::String changedSentenceStart (const juce::String& fileName);

    //==========================================================================
    /** The chapter record, built under the lock. */
    juce::var toVar (const juce::String& title) const;

    /** Replaces the content with a record read from folder; false with a sentence on failure.
        Segment gains are held to what the window can set. A segment that reaches past its
        take's end is cut there, or left out when it starts at or past it; one naming a take
        the record does not list is left out. Each such change is described in mended, when
        given, by a phrase ("the piece at 2.27 s ran past the end of take1.wav and was cut
        there"). */
    bool fromVar (const juce::var& record, const juce::File& folder, juce::String& error,
                  RecordMends* mended = nullptr);

    //==========================================================================
    // Clip operations of spot lanes.

    /** Puts len samples of the take at pos, overwriting; pads with silence past the end.
        The last argument is accepted for callers that pass one and not read. */
    void placeAt (juce::int64 pos, int take, juce::int64 start, juce::int64 len, bool unused = false);

    /** The clip under pos: false over silence or outside the chapter. */
    bool clipAt (juce::int64 pos, juce::int64& from, juce::int64& to) const;

    /** Moves the clip under pos to start at newStart, leaving silence behind. */
    bool moveClip (juce::int64 pos, juce::int64 newStart);

    /** Where a dragged clip should land: flush against a neighbour or the lane head
        when one is within radius, else proposed. */
    juce::int64 snapClipMove (juce::int64 clipStart, juce::int64 clipLen,
                              juce::int64 proposed, juce::int64 radius) const;

    //==========================================================================
    /** The text form of an edit list: "[take:start+len]" for each segment. */
    static juce::String textOf (const std::vector<Segment>& list);

    /** True when a name stored in a record is a bare file name: no separators, not "." or "..". */
    static bool isBareFileName (const juce::String& name);

    //==========================================================================
    // Steps of the edits above, for callers that make several under one hold
    // of `lock`: the caller holds it.

    /** Merges neighbours that continue one another. */
    void coalesce();

    /** Cuts the segment that strictly contains pos in two. */
    void splitAt (juce::int64 pos);

    /** Snapshot before an edit (folded while a gesture is open). */
    void pushUndo();

    //==========================================================================
    /*  Who may touch what. The first block are atomics that any thread may
        use without the lock. The second is set by the chapter's owner on the message thread
        while nothing renders it. Everything after `lock` is read and written
        only by a thread that holds it: every public operation does, for its
        whole duration, and so must any caller of the steps above.
    */

    // Any thread, without the lock (edits step the version under it).
    std::atomic<juce::int32> version { 0 };
    // Naming a render changes only these two, so it works on a const chapter.
    mutable std::atomic<juce::int64> projectId { 0 };
    mutable std::atomic<juce::int32> renderSeq { 0 };
    // Reads that failed.
    mutable std::atomic<juce::uint32> failedReads { 0 };

    // Message thread, while nothing renders.
    double rate = 44100.0;
    juce::int32 channels = 1;

    // Under the lock.
    juce::CriticalSection lock; // recursive, with priority inheritance on Linux
    std::vector<std::unique_ptr<Take>> takes;
    std::vector<Segment> segments;
    std::vector<std::vector<Segment>> undoStack;
    std::vector<std::vector<Segment>> redoStack;
    bool gestureOpen = false;
    juce::int32 undoPushes = 0;
    mutable juce::AudioBuffer<float> outgoingScratch;   // read's join smoothing
    mutable juce::AudioBuffer<float> incomingScratch;
    mutable TakeReadFailure unread;                     // the latest read that failed

private:
    struct RenderWindow;
    struct JoinLengths;

    juce::int64 lengthLocked() const noexcept;

    /** read()'s plain render: each segment's audio at its gain, cut hard at its joins. */
    void renderSegments (const RenderWindow& window) const;

    /** read()'s join smoothing over what renderSegments() wrote: each join whose fade
        reaches the window, in list order (a later join's fade stands where two overlap). */
    void smoothJoins (const RenderWindow& window) const;

    /** The fade of one join between the segments either side of joinAt, where it falls in
        the window: a gain ramp inside one stretch of a take, a short fade against silence,
        else a crossfade between the takes carried past their cuts. */
    void smoothJoin (const Segment& outgoing, const Segment& incoming, juce::int64 joinAt,
                     const JoinLengths& lengths, const RenderWindow& window) const;

    /** How long the crossfade of a join between two takes is, by the loudness either side
        of it: the shortest fade where it is loud, up to analysisLength where it is quiet. */
    int crossfadeLength (const Segment& outgoing, const Segment& incoming, int analysisLength,
                         const JoinLengths& lengths, int numDest) const;

    void readTake (int take, juce::int64 takePos, float* const* dest, int numDest,
                   int destOffset, int n) const;

    JUCE_DECLARE_NON_COPYABLE (Chapter)
};

//==============================================================================
// Rendered takes

/** A new project id: 63 bits from two words of nextWord (the high one first), drawn
    again while it is 0 or already among drawn, then added to drawn. The caller keeps
    drawn for the whole process and lets one thread at a time at it. */
juce::int64 drawProjectId (const std::function<juce::uint32()>& nextWord, std::set<juce::int64>& drawn);

/** A file in folder that does not exist yet, named after the chapter's project id and
    the next render number ("<id>-0001.wav"); makes the id when the chapter has none and
    the folder when it is missing. */
juce::File nextIntermediate (const Chapter& chapter, const juce::File& folder);

/** Writes audio as a new 32-bit float render in folder and adds it to the chapter as a take;
    the take's index, or -1 with the sentence set. Makes no edit. */
int addRenderedTake (Chapter& chapter, const juce::File& folder,
                     const juce::AudioBuffer<float>& audio, juce::String& error);

/** The flag a repair or room tone is laid in with: mastered only when the chapter holds
    something and all of it is mastered. The caller holds the chapter's lock. */
bool layInMastered (const Chapter& chapter);

} // namespace lk
