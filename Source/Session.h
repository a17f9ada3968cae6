// The four-track session: its lanes, the playback and monitor mixes, and one
// undo history over chapter edits, removed tracks and mixdowns.

#pragma once

#include "Chapter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace lk
{

/** What a lane is for. Voice and Foley lanes record and can be mastered. */
enum TrackKind : int
{
    Voice = 0,
    Music = 1,
    SFX = 2,
    Foley = 3
};

/** The mastering chain is for speech: Voice and Foley lanes, never a file somebody else mastered. */
inline bool canBeMastered (int kind) noexcept   { return kind == Voice || kind == Foley; }

/** Takes are recorded into Voice and Foley lanes; Music and SFX lanes hold files. */
inline bool canRecordInto (int kind) noexcept   { return kind != Music && kind != SFX; }

/** How a take lands on a lane: Ripple closes up behind itself, Spot overwrites. */
enum Placement : int
{
    Ripple = 0,
    Spot = 1
};

//==============================================================================
struct Track;

/** What lets a job on the pool keep a track's chapter alive: how many holds there
    are, and the track itself once its owner has let go of it while held. The
    message thread takes holds; the last one let go of (on any thread) deletes a
    track that was given up meanwhile. */
struct TrackLife
{
    std::mutex lock;
    int holds = 0;
    Track* givenUp = nullptr;
};

/** One lane: a chapter with its name, kind, placement and mixer settings. */
struct Track
{
    Chapter chapter;
    juce::String name;
    int kind = Voice;
    bool mute = false;
    bool solo = false;
    bool selected = false;          // chosen for mastering
    float gain = 1.0f;              // linear playback gain, 0 to 2
    bool playsWhileRecording = false;
    int placement = Ripple;

    /** True for a Voice lane in ripple placement: what follows a replaced stretch moves. */
    bool ripples() const noexcept   { return kind == Voice && placement == Ripple; }

    /** Shared with every hold on this track (holdChapter). */
    std::shared_ptr<TrackLife> life = std::make_shared<TrackLife>();
};

/** Keeps the track's chapter alive for as long as the returned pointer (or a copy of
    it) lives, even when the session, its history or a replaced session lets go of
    the track meanwhile: a job resolves its chapter on the message thread, holds it
    like this, and never looks at the session's track list from the pool. */
std::shared_ptr<Chapter> holdChapter (Track& track);

/** The same hold on the whole track, for a job that reads several lanes (a mixdown). */
std::shared_ptr<Track> holdTrack (Track& track);

} // namespace lk

/** Every owner of a track (the session's lanes, its history, a mix waiting in a redo
    step) lets go of it through here: a track that a job still holds is handed to the
    last hold instead of being deleted under the job. */
template <>
struct std::default_delete<lk::Track>
{
    constexpr default_delete() noexcept = default;
    void operator() (lk::Track* track) const noexcept;
};

namespace lk
{

//==============================================================================
/** One to four tracks, mixed for playback, with a session-wide undo history.

    Every change happens on the message thread. The read-ahead thread mixes
    through read() and readForRecording(); those and every change of the track
    list take trackListLock, so a mix never walks a list that is being
    reallocated or a track that is being freed.
*/
class Session
{
public:
    /** The session's indices and flags at one moment. */
    struct Where
    {
        int focused = 0;
        int soloTrack = -1;
        int masteringTrack = -1;
        int recordTrack = 0;
        std::vector<juce::int16> flags;     // per track: (solo << 8) | selected
    };

    /** One mixdown: the sources while the mix is in place, or the mix while it is undone. */
    struct MixSwap
    {
        struct Source
        {
            int index = 0;
            std::unique_ptr<Track> track;
        };

        int at = 0;
        std::vector<Source> sources;
        std::unique_ptr<Track> mix;
        Where before, after;
    };

    /** One entry of the session history. */
    struct Step
    {
        int track = 0;
        std::unique_ptr<Track> removed;     // undo stack: the track a removal took out
        bool removesTrack = false;          // redo stack: redo removes `track` again
        std::unique_ptr<MixSwap> mix;       // a mixdown

        bool isMix() const noexcept       { return mix != nullptr; }
        bool isRemoval() const noexcept   { return removed != nullptr; }
    };

    static constexpr int maxTracks = 4;
    static constexpr int maxSteps = 512;

    Session();
    ~Session();

    //==========================================================================
    Track& track (int index)                      { return *tracks[(size_t) index]; }
    const Track& track (int index) const          { return *tracks[(size_t) index]; }
    int trackCount() const noexcept               { return (int) tracks.size(); }

    /** The session's rate: the first lane's chapter rate (44100 with no lanes). */
    double sampleRate() const;

    /** Appends a Voice track; its index, or -1 when four tracks exist. No history step. */
    int addTrack();

    /** Removes a track as one undoable step; false when nothing was removed. */
    bool removeTrack (int index, bool freshEdit);

    void toggleSolo (int index);
    void setSelectedForMastering (int index);
    void toggleSelectedForMastering (int index);
    void setRecordTrack (int index);

    //==========================================================================
    /** Sizes the mixing scratch so that mixing on the read-ahead thread does not allocate. */
    void prepare (int numChannels, int numSamples);

    /** The playback mix of session samples [pos, pos + n) into buffer samples [start, start + n). */
    void read (juce::AudioBuffer<float>& buffer, int start, int n, juce::int64 pos) const;

    /** The monitor mix while a take records: the lanes that play while recording, not the record track. */
    void readForRecording (juce::AudioBuffer<float>& buffer, int start, int n, juce::int64 pos) const;

    /** Every take file the session or its history can still reach, each once. */
    juce::Array<juce::File> allTakeFiles() const;

    /** Taken by every mix and every change of the track list. */
    juce::CriticalSection& getTrackListLock() const noexcept   { return trackListLock; }

    //==========================================================================
    // The session history.

    /** Records a chapter step for every track whose chapter changed since the last call. */
    void noticeEdits();

    /** Takes one track's chapter as it is now as seen, with no step: an abandoned
        gesture put it back as the history already holds it. */
    void takeAsSeen (int index);

    /** Empties both stacks and takes the chapters' present state as seen. */
    void forgetHistory();

    void undo();
    void redo();

    /** Puts the mix in place of the sources as one undo step; false when refused. */
    bool replaceWithMix (std::vector<int> sources, std::unique_ptr<Track> mix);

    Where where() const;

    /** Takes a mix record's source tracks out of the session and puts its held mix in. */
    void swapMixOut (MixSwap& record);

    /** Renumbers both stacks for a track removed at index. */
    void shiftIndicesForRemoval (int index);

    /** The newest step of each stack, or nullptr when it is empty. */
    const Step* newestUndo() const noexcept   { return undoSteps.empty() ? nullptr : &undoSteps.back(); }
    const Step* newestRedo() const noexcept   { return redoSteps.empty() ? nullptr : &redoSteps.back(); }

    //==========================================================================
    bool immersion = false;
    std::vector<std::unique_ptr<Track>> tracks;
    int focused = 0;
    int soloTrack = -1;
    mutable std::atomic<float> mixPeak { 0.0f };
    int masteringTrack = 0;
    int recordTrack = 0;
    std::vector<Step> undoSteps;
    std::vector<Step> redoSteps;
    int shapeSerial = 0;
    std::vector<int> seenVersions;

private:
    void mixTrack (const Track&, juce::AudioBuffer<float>& buffer, int start, int n, juce::int64 pos) const;
    template <typename Heard>
    void mixTracks (juce::AudioBuffer<float>& buffer, int start, int n, juce::int64 pos, Heard&& heard) const;
    void ensureScratch (int numChannels, int numSamples) const;
    void restore (const Where&);
    void pushUndo (Step step);
    void insertTrack (int index, std::unique_ptr<Track> track);
    std::unique_ptr<Track> takeOutTrack (int index);

    /** Undoes or redoes the chapter step on top of `from` and records its mirror on `to`. */
    void moveChapterStep (std::vector<Step>& from, std::vector<Step>& to, bool backwards);

    /** The first step newer than the newest mixdown (all steps when there is none). */
    static std::vector<Step>::iterator afterNewestMix (std::vector<Step>& stack);

    mutable juce::AudioBuffer<float> scratch;
    mutable juce::CriticalSection trackListLock;

    JUCE_DECLARE_NON_COPYABLE (Session)
};

} // namespace lk
