/*
 * Keeps the session's list of tracks, mixes them for playback or recording, and runs one undo
 * history across the lanes. Structural changes and the mix both take trackListLock, so the mix
 * does not meet a half-changed list. seenVersions runs parallel to tracks: noticeEdits compares it
 * with the chapters' versions and turns a difference into a Step that holds just a track index,
 * because the chapter keeps the edit itself. Removing a track or replacing several with a mix
 * pushes a Step that owns the tracks taken out. Undo and redo pass steps between two stacks, and a
 * held Track outlives its owner until the last hold ends.
 */
#include "Session.h"

#include <algorithm>

namespace lk
{

// Returns a pointer to the chapter that shares ownership of the track's hold, so the whole Track
// stays alive for as long as a copy of this pointer exists.
std::shared_ptr<Chapter> holdChapter (Track& track)
{
    const auto held = holdTrack (track);
    return std::shared_ptr<Chapter> (held, &held->chapter);
}

// Counts a hold on the track and returns a pointer whose deleter gives it back. The hold does not
// own the track: if the owner lets go first, the track is parked in life->givenUp and the last
// hold deletes it; if the holds end first, givenUp is null and the owner deletes it later as
// usual.
std::shared_ptr<Track> holdTrack (Track& track)
{
    auto life = track.life;

    {
        const std::lock_guard<std::mutex> g (life->lock);
        ++life->holds;
    }

    return std::shared_ptr<Track> (&track, [life] (Track*)
    {
        Track* toDelete = nullptr;

        {
            const std::lock_guard<std::mutex> g (life->lock);
            jassert (life->holds > 0); // a hold is let go of once

            if (--life->holds == 0)
                std::swap (toDelete, life->givenUp);
        }

        // Done after the lock is released, so a track's destructor does not run under the mutex.
        // Deleting null does nothing.
        delete toDelete;
    });
}

Session::Session()
{
    addTrack();
    track (0).name = "Narration";
}

Session::~Session()
{
    // Waits for a mix in progress to finish before the tracks go.
    const juce::ScopedLock sl (trackListLock);
    redoSteps.clear();
    undoSteps.clear();
    seenVersions.clear();
    tracks.clear();
}

double Session::sampleRate() const
{
    return tracks.empty() ? 44100.0 : tracks.front()->chapter.rate;
}

//==============================================================================
void Session::insertTrack (int index, std::unique_ptr<Track> t)
{
    // Read before t is moved into the list, where it becomes null. Storing the current version as
    // seen keeps a track that is put back from looking like a fresh edit.
    const auto version = t->chapter.version.load();
    const juce::ScopedLock sl (trackListLock);
    tracks.insert (tracks.begin() + index, std::move (t));
    seenVersions.insert (seenVersions.begin() + index, version);
}

// Hands ownership of the track to the caller and drops its seen version, so both lists stay the
// same length. The index must be valid; it is not checked here.
std::unique_ptr<Track> Session::takeOutTrack (int index)
{
    const juce::ScopedLock sl (trackListLock);
    auto t = std::move (tracks[(size_t) index]);
    tracks.erase (tracks.begin() + index);
    seenVersions.erase (seenVersions.begin() + index);
    return t;
}

// Appends an empty track and returns its index, or -1 at maxTracks. The new track follows the
// first one's sample rate, with channels brought to one or two. No undo step is recorded for it.
int Session::addTrack()
{
    if (trackCount() >= maxTracks)
        return -1;

    auto t = std::make_unique<Track>();
    t->name = "Track " + juce::String (trackCount() + 1);

    if (! tracks.empty())
    {
        const auto& first = tracks.front()->chapter;
        t->chapter.rate = first.rate;
        t->chapter.channels = first.channels < 2 ? 1 : 2;
    }

    const juce::ScopedLock sl (trackListLock);
    tracks.push_back (std::move (t));
    seenVersions.push_back (0);
    return trackCount() - 1;
}

// Moves the track into an undo step and brings the stored indices in line with the shorter list.
// The last remaining track cannot be removed. Pass freshEdit as false when redo repeats a removal,
// or the redo steps still waiting would be cleared. The methods called here lock again, which a
// juce::CriticalSection allows on the same thread.
bool Session::removeTrack (int index, bool freshEdit)
{
    // The mix reads the indices too: change them where it cannot be looking.
    const juce::ScopedLock sl (trackListLock);

    if (index < 0 || index >= trackCount() || trackCount() < 2)
        return false;

    auto removed = takeOutTrack (index);
    // Runs before the new step is pushed, because that step's index is the place to put the track
    // back and must not be shifted.
    shiftIndicesForRemoval (index);

    if (soloTrack == index)        soloTrack = -1;
    else if (soloTrack > index)    --soloTrack;

    const auto hadMastering = masteringTrack >= 0;

    if (masteringTrack == index)        masteringTrack = -1;
    else if (masteringTrack > index)    --masteringTrack;

    if (recordTrack == index)        recordTrack = 0;
    else if (recordTrack > index)    --recordTrack;

    recordTrack = std::max (0, recordTrack);

    // A focused lane that was itself removed keeps its number, so focus falls on the lane that
    // moved up; the clamp covers removal of the last one. Mastering takes this value below, so
    // focus has to be settled first.
    if (focused > index)
        --focused;

    focused = juce::jlimit (0, trackCount() - 1, focused);

    // The removed lane was the mastering choice: it passes to the focused lane.
    if (hadMastering && masteringTrack == -1)
        masteringTrack = focused;

    if (trackCount() == 1)
        track (0).placement = Ripple;

    Step step;
    step.track = index;
    step.removed = std::move (removed);
    pushUndo (std::move (step));

    if (freshEdit)
        redoSteps.clear();

    ++shapeSerial;
    return true;
}

void Session::toggleSolo (int index)
{
    const juce::ScopedLock sl (trackListLock);

    if (index < 0 || index >= trackCount())
        return;

    // Clearing the flags first leaves at most one track flagged, in agreement with soloTrack.
    for (auto& t : tracks)
        t->solo = false;

    if (index == soloTrack)
    {
        soloTrack = -1;
    }
    else
    {
        soloTrack = index;
        track (index).solo = true;
    }
}

// Makes one track the mastering choice; a negative index clears it. An index past the end, or a
// track whose kind cannot be mastered, leaves the present choice as it was.
void Session::setSelectedForMastering (int index)
{
    if (index >= trackCount())
        return;

    if (index >= 0 && ! canBeMastered (track (index).kind))
        return;

    for (int i = 0; i < trackCount(); ++i)
        track (i).selected = (i == index);

    masteringTrack = index >= 0 ? index : -1;
}

void Session::toggleSelectedForMastering (int index)
{
    setSelectedForMastering (index == masteringTrack ? -1 : index);
}

void Session::setRecordTrack (int index)
{
    // The inner max keeps the upper limit from dropping to -1 when there are no tracks.
    recordTrack = juce::jlimit (0, std::max (0, trackCount() - 1), index);
}

//==============================================================================
void Session::prepare (int numChannels, int numSamples)
{
    numChannels = std::max (1, numChannels);
    numSamples = std::max (1, numSamples);

    if (scratch.getNumChannels() == numChannels && scratch.getNumSamples() == numSamples)
        return;

    // Storage only grows, so a later prepare with smaller sizes never reallocates.
    scratch.setSize (numChannels, numSamples, false, true, true);
}

// Grows whichever dimension is too small and keeps the other: a 2 x 512 scratch asked for 1 x 1024
// becomes 2 x 1024.
void Session::ensureScratch (int numChannels, int numSamples) const
{
    if (scratch.getNumChannels() < numChannels || scratch.getNumSamples() < numSamples)
        scratch.setSize (std::max (numChannels, scratch.getNumChannels()),
                         std::max (numSamples, scratch.getNumSamples()), false, true, true);
}

// Adds one track to the buffer at its gain. The chapter is read into scratch first, so scratch
// needs at least the buffer's channel count and n samples, which mixTracks sees to. A chapter that
// ends at or before pos adds nothing.
void Session::mixTrack (const Track& t, juce::AudioBuffer<float>& buffer, int start, int n, juce::int64 pos) const
{
    if (t.chapter.length() <= pos)
        return;

    t.chapter.read (scratch, n, pos);

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        juce::FloatVectorOperations::addWithMultiply (buffer.getWritePointer (c, start),
                                                      scratch.getReadPointer (c), t.gain, n);
}

// A template rather than a std::function: the read-ahead thread must not allocate.
template <typename Heard>
void Session::mixTracks (juce::AudioBuffer<float>& buffer, int start, int n, juce::int64 pos, Heard&& heard) const
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        juce::FloatVectorOperations::clear (buffer.getWritePointer (c, start), n);

    if (n < 1)
        return;

    // Held for the whole mix: it keeps the track list still and also stops two mixes from using
    // the shared scratch at once.
    const juce::ScopedLock sl (trackListLock);
    ensureScratch (buffer.getNumChannels(), n);

    for (int i = 0; i < trackCount(); ++i)
        if (heard (i))
            mixTrack (track (i), buffer, start, n, pos);
}

void Session::read (juce::AudioBuffer<float>& buffer, int start, int n, juce::int64 pos) const
{
    // Solo beats mute on the same track: a soloed track is heard even when muted.
    mixTracks (buffer, start, n, pos, [this] (int i)
    {
        return (soloTrack == -1 && ! track (i).mute) || i == soloTrack;
    });

    if (n < 1)
        return;

    float peak = 0.0f;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        peak = std::max (peak, buffer.getMagnitude (c, start, n));

    auto seen = mixPeak.load();

    // Raises mixPeak without a lock. A failed exchange reloads seen, so the loop ends once another
    // thread has stored something as high: with 0.8 here and 0.9 just stored, 0.9 stays.
    while (peak > seen && ! mixPeak.compare_exchange_weak (seen, peak))
    {}
}

void Session::readForRecording (juce::AudioBuffer<float>& buffer, int start, int n, juce::int64 pos) const
{
    // The record track stays out however it is flagged: its own signal would feed back.
    mixTracks (buffer, start, n, pos, [this] (int i)
    {
        // Solo is not consulted here, unlike in read, and mixPeak is left alone.
        const auto& t = track (i);
        return i != recordTrack && t.playsWhileRecording && ! t.mute;
    });
}

// Lists each take file once, including those of tracks that exist only in undo or redo steps,
// since a step can still bring them back.
juce::Array<juce::File> Session::allTakeFiles() const
{
    juce::Array<juce::File> files;

    auto addTrackFiles = [&files] (const Track* t)
    {
        if (t == nullptr)
            return;

        const juce::ScopedLock sl (t->chapter.lock);

        for (auto& take : t->chapter.takes)
            files.addIfNotAlreadyThere (take->file);
    };

    for (auto& t : tracks)
        addTrackFiles (t.get());

    for (auto* stack : { &undoSteps, &redoSteps })
    {
        for (auto& step : *stack)
        {
            addTrackFiles (step.removed.get());

            // A mixdown's record owns only the side that is not in the session: the sources while
            // it waits in undo, the mix while it waits in redo. The other side is null, and
            // addTrackFiles skips it.
            if (step.mix != nullptr)
            {
                addTrackFiles (step.mix->mix.get());

                for (auto& source : step.mix->sources)
                    addTrackFiles (source.track.get());
            }
        }
    }

    return files;
}

//==============================================================================
void Session::pushUndo (Step step)
{
    undoSteps.push_back (std::move (step));

    // Dropping the oldest step also gives up a track it owns, so that removal can no longer be
    // undone.
    if ((int) undoSteps.size() > maxSteps)
        undoSteps.erase (undoSteps.begin());
}

// Turns chapter edits made since the last call into undo steps. However far a version has moved,
// say from 7 to 10, the lane gets one step, so call this between edits that should be undone
// separately.
void Session::noticeEdits()
{
    for (int i = 0; i < trackCount(); ++i)
    {
        auto& chapter = track (i).chapter;
        const auto version = chapter.version.load();

        if (version == seenVersions[(size_t) i])
            continue;

        {
            // A chapter another thread is editing, or with a gesture open, is taken when
            // it is done: everything the gesture did is then the one step it is.
            const juce::ScopedTryLock sl (chapter.lock);

            // Skipping leaves the seen version as it was, so a later call still finds the
            // difference.
            if (! sl.isLocked() || chapter.gestureOpen)
                continue;
        }

        // The history's own undo and redo store their chapter's new version as
        // seen, so whatever differs here is a fresh edit: it is a step, and it
        // ends what redo offers on every lane.
        seenVersions[(size_t) i] = version;

        Step step;
        step.track = i;
        pushUndo (std::move (step));
        redoSteps.clear();
    }
}

// Accepts the chapter's present version as known, so the change behind it does not become an undo
// step.
void Session::takeAsSeen (int index)
{
    if (index >= 0 && index < trackCount())
        seenVersions[(size_t) index] = track (index).chapter.version.load();
}

void Session::forgetHistory()
{
    undoSteps.clear();
    redoSteps.clear();

    // Without this, an edit not yet noticed would come back as the first step of the emptied
    // history.
    for (int i = 0; i < trackCount(); ++i)
        seenVersions[(size_t) i] = track (i).chapter.version.load();
}

Session::Where Session::where() const
{
    Where w;
    w.focused = focused;
    w.soloTrack = soloTrack;
    w.masteringTrack = masteringTrack;
    w.recordTrack = recordTrack;

    // Solo goes in the high byte and selected in the low one: both set gives 257, solo alone 256.
    for (auto& t : tracks)
        w.flags.push_back ((juce::int16) (((t->solo ? 1 : 0) << 8) | (t->selected ? 1 : 0)));

    return w;
}

// Expects the track layout that was present when w was taken, so swap the tracks first. Focus and
// record track are clamped because they must name a track; solo and mastering are copied as they
// are, since -1 means none.
void Session::restore (const Where& w)
{
    const auto last = std::max (0, trackCount() - 1);
    focused = juce::jlimit (0, last, w.focused);
    recordTrack = juce::jlimit (0, last, w.recordTrack);
    soloTrack = w.soloTrack;
    masteringTrack = w.masteringTrack;

    for (size_t i = 0; i < tracks.size() && i < w.flags.size(); ++i)
    {
        tracks[i]->selected = (w.flags[i] & 0xff) != 0;
        tracks[i]->solo = ((w.flags[i] >> 8) & 0xff) != 0;
    }
}

void Session::swapMixOut (MixSwap& record)
{
    // Goes from the highest index down, so a removal does not shift the sources still to come.
    // With sources 1 and 3 of four tracks, 3 leaves, then 1, and the mix goes in at 1: old 0, mix,
    // old 2. This relies on the sources being in ascending order.
    for (auto s = record.sources.rbegin(); s != record.sources.rend(); ++s)
        s->track = takeOutTrack (s->index);

    insertTrack (record.at, std::move (record.mix));
    ++shapeSerial;
}

// Swaps two or more source tracks for one mix at the lowest source's place, as a single undo step.
// Repeated indices count once. A null mix, fewer than two distinct sources or an index out of
// range returns false with the session unchanged; the mix was passed by value, so it is given up
// then.
bool Session::replaceWithMix (std::vector<int> sources, std::unique_ptr<Track> mix)
{
    const juce::ScopedLock sl (trackListLock);

    std::sort (sources.begin(), sources.end());
    sources.erase (std::unique (sources.begin(), sources.end()), sources.end());

    if (mix == nullptr || sources.size() < 2 || sources.front() < 0 || sources.back() >= trackCount())
        return false;

    auto record = std::make_unique<MixSwap>();
    record->at = sources.front();
    record->before = where();
    record->mix = std::move (mix);

    for (auto index : sources)
        record->sources.push_back ({ index, nullptr });

    // Solo survives only on a track that is not a source. With sources 0 and 2 and solo on 3, one
    // source besides the lowest lies below it, so solo becomes 2: mix, old 1, old 3.
    int newSolo = -1;

    if (soloTrack != -1 && std::find (sources.begin(), sources.end(), soloTrack) == sources.end())
    {
        // The lowest source's slot is taken by the mix, so it does not count.
        const auto below = std::count_if (sources.begin() + 1, sources.end(),
                                          [this] (int s) { return s < soloTrack; });
        newSolo = soloTrack - (int) below;
    }

    swapMixOut (*record);

    focused = recordTrack = masteringTrack = record->at;
    soloTrack = newSolo;

    for (int i = 0; i < trackCount(); ++i)
    {
        track (i).solo = (i == newSolo);
        track (i).selected = (i == record->at);
    }

    if (trackCount() == 1)
        track (0).placement = Ripple;

    // Taken once the new indices and flags are in place, because redo restores exactly this.
    record->after = where();

    Step step;
    step.track = record->at;
    step.mix = std::move (record);
    pushUndo (std::move (step));
    redoSteps.clear();
    return true;
}

// Returns the first step newer than the latest mixdown, or the start of the stack if there is
// none. The base of a reverse iterator points one past its element, which is the step after the
// mix.
std::vector<Session::Step>::iterator Session::afterNewestMix (std::vector<Step>& stack)
{
    for (auto s = stack.rbegin(); s != stack.rend(); ++s)
        if (s->mix != nullptr)
            return s.base();

    return stack.begin();
}

void Session::shiftIndicesForRemoval (int index)
{
    for (auto* stack : { &undoSteps, &redoSteps })
    {
        // Only the steps newer than the newest mixdown know the present layout.
        auto first = afterNewestMix (*stack);

        // Drops edit steps of the removed track, since its index will mean another lane. A step
        // that owns a removed track stays even at the same index, where the number is only a place
        // to reinsert. Removing track 1 turns steps on 0, 1, 2 into 0, 1.
        auto end = std::remove_if (first, stack->end(), [index] (const Step& s)
                                   {
                                       return s.removed == nullptr && s.track == index;
                                   });
        stack->erase (end, stack->end());

        for (auto s = first; s != stack->end(); ++s)
            if (s->track > index)
                --s->track;
    }
}

//==============================================================================
void Session::undo()
{
    const juce::ScopedLock sl (trackListLock);

    if (undoSteps.empty())
        return;

    auto& newest = undoSteps.back();

    if (newest.mix != nullptr)
    {
        auto& record = *newest.mix;

        // Putting the sources back must not go past four tracks: the session
        // file keeps only four, so a fifth would be lost. Refuse and keep the step.
        if (trackCount() - 1 + (int) record.sources.size() > maxTracks)
            return;

        // The reference named newest ends with the pop, but record stays valid: it refers to the
        // MixSwap itself, and moving the step moves only the pointer to it.
        auto step = std::move (undoSteps.back());
        undoSteps.pop_back();

        record.mix = takeOutTrack (record.at);

        // Ascending order, the reverse of swapMixOut, puts each source back at its old index.
        for (auto& source : record.sources)
            insertTrack (source.index, std::move (source.track));

        ++shapeSerial;
        restore (record.before);

        Step redoStep;
        redoStep.track = record.at;
        redoStep.mix = std::move (step.mix);
        redoSteps.push_back (std::move (redoStep));
        return;
    }

    if (newest.removed != nullptr)
    {
        // With four tracks present there is no room: refuse rather than destroy the track.
        if (trackCount() >= maxTracks)
            return;

        auto step = std::move (undoSteps.back());
        undoSteps.pop_back();

        const auto at = juce::jlimit (0, trackCount(), step.track);
        insertTrack (at, std::move (step.removed));

        // Steps at or above the reinserted track move up by one, as do the session's indices
        // below: with a track back at 1, focus on 1 becomes 2 and stays on the same lane.
        for (auto* stack : { &undoSteps, &redoSteps })
        {
            auto first = afterNewestMix (*stack);

            for (auto s = first; s != stack->end(); ++s)
                if (s->track >= at)
                    ++s->track;
        }

        if (soloTrack >= 0 && soloTrack >= at)             ++soloTrack;
        if (masteringTrack >= 0 && masteringTrack >= at)   ++masteringTrack;
        if (recordTrack >= at)                             ++recordTrack;
        if (focused >= at)                                 ++focused;

        recordTrack = juce::jlimit (0, trackCount() - 1, recordTrack);
        focused = juce::jlimit (0, trackCount() - 1, focused);
        ++shapeSerial;

        // Pushed after the loop above, which would otherwise shift this step's index too.
        Step redoStep;
        redoStep.track = step.track;
        redoStep.removesTrack = true;
        redoSteps.push_back (std::move (redoStep));
        return;
    }

    moveChapterStep (undoSteps, redoSteps, true);
}

void Session::redo()
{
    const juce::ScopedLock sl (trackListLock);

    if (redoSteps.empty())
        return;

    auto& newest = redoSteps.back();

    if (newest.mix != nullptr)
    {
        auto step = std::move (redoSteps.back());
        redoSteps.pop_back();

        swapMixOut (*step.mix);
        restore (step.mix->after);

        Step undoStep;
        undoStep.track = step.mix->at;
        undoStep.mix = std::move (step.mix);
        undoSteps.push_back (std::move (undoStep));
        return;
    }

    if (newest.removesTrack)
    {
        // Copied before the pop, which destroys the step that newest refers to.
        const auto index = newest.track;
        redoSteps.pop_back();

        // removeTrack pushes the matching undo step itself, so none is added here.
        if (index >= 0 && index < trackCount())
            removeTrack (index, false);

        return;
    }

    moveChapterStep (redoSteps, undoSteps, false);
}

// Undoes or redoes one edit in the chapter named by the newest step and puts a matching step on
// the other stack. The from stack must not be empty, which undo and redo check first.
void Session::moveChapterStep (std::vector<Step>& from, std::vector<Step>& to, bool backwards)
{
    const auto t = from.back().track;
    from.pop_back();

    // A step whose track is gone, or whose chapter has nothing to give, is dropped.
    if (t < 0 || t >= trackCount())
        return;

    auto& chapter = track (t).chapter;

    if (! (backwards ? chapter.canUndo() : chapter.canRedo()))
        return;

    if (backwards)
        chapter.undo();
    else
        chapter.redo();

    // The change is the history's own: seen, so the next noticeEdits does not record it.
    seenVersions[(size_t) t] = chapter.version.load();

    Step step;
    step.track = t;
    to.push_back (std::move (step));
}

} // namespace lk

// Runs when a unique_ptr lets go of a Track. With a hold still open, the track is parked in
// life->givenUp for the last hold to delete, so a thread using it through holdTrack keeps a live
// object. Without holds it is deleted at once.
void std::default_delete<lk::Track>::operator() (lk::Track* track) const noexcept
{
    if (track == nullptr)
        return;

    {
        // This copy is declared before the guard, so the mutex is unlocked before the copy goes.
        auto life = track->life;
        const std::lock_guard<std::mutex> g (life->lock);

        if (life->holds > 0)
        {
            jassert (life->givenUp == nullptr); // a track has one owner at a time
            life->givenUp = track;
            return;
        }
    }

    // The guard's block has ended by now, so the mutex is not locked while the track is destroyed.
    delete track;
}
