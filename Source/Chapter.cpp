#include "Chapter.h"
#include "AudioFormats.h"
#include "FileWriting.h"
#include "OutsideAudio.h"
#include "ReadFailure.h"

#include "TakeReading.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <random>
#include <set>
#include <system_error>

namespace lk
{

using juce::int64;

namespace
{
    /** Steps from one history to the other: the present layout goes onto `to` and the
        newest of `from` becomes the present. False, with nothing changed, when `from` is empty. */
    bool stepHistory (std::vector<std::vector<Segment>>& from, std::vector<std::vector<Segment>>& to,
                      std::vector<Segment>& present)
    {
        if (from.empty())
            return false;

        to.push_back (std::move (present));
        present = std::move (from.back());
        from.pop_back();
        return true;
    }

    int64 clampPos (int64 v, int64 lo, int64 hi) noexcept
    {
        return v < lo ? lo : (v > hi ? hi : v);
    }

    /** How much audio a take holds before and after a place in it. */
    struct TakeAudio
    {
        int64 before = 0, after = 0;
    };

    /** Where a join's fade lies: how long it is and how much of it comes before the join. */
    struct FadePlace
    {
        int length = 0;         // below 2 when there is no room for one
        int before = 0;
        bool centred = true;    // where it was wanted, whole and centred on the join
    };

    /** A join's fade is centred on the join, reaching past each cut into the audio the
        take holds beyond it. Where a take holds too little there (a rendered take begins
        and ends at its file's edges) the fade moves to the side where both takes have
        audio, and is shortened to what they have; crossfading into audio that is not
        there would drop the level by half at the join. */
    FadePlace placeFade (TakeAudio outgoing, TakeAudio incoming, int wanted) noexcept
    {
        const auto room = [wanted] (int64 a, int64 b) { return (int) std::clamp (std::min (a, b), (int64) 0, (int64) wanted); };
        const auto maxBefore = room (outgoing.before, incoming.before);
        const auto maxAfter = room (outgoing.after, incoming.after);

        FadePlace place;
        place.length = std::min (wanted, maxBefore + maxAfter);
        place.before = std::clamp (place.length / 2, place.length - maxAfter, maxBefore);
        place.centred = place.length == wanted && place.before == wanted / 2;
        return place;
    }

    /** How alike two stretches are: 1 for the same audio at any gain, 0 for unrelated
        (or opposed) audio. */
    float likeness (const float* const* x, const float* const* y, int channels, int n) noexcept
    {
        double xx = 0.0, yy = 0.0, xy = 0.0;

        for (int c = 0; c < channels; ++c)
        {
            for (int i = 0; i < n; ++i)
            {
                xx += (double) x[c][i] * x[c][i];
                yy += (double) y[c][i] * y[c][i];
                xy += (double) x[c][i] * y[c][i];
            }
        }

        if (xx <= 1.0e-30 || yy <= 1.0e-30)
            return 0.0f;

        return (float) juce::jlimit (0.0, 1.0, xy / std::sqrt (xx * yy));
    }

    /** A fade or window length in samples for a rate: lround (seconds * rate), at least 2. */
    int lengthFor (double seconds, double rate) noexcept
    {
        const auto r = (rate > 0.0 && std::isfinite (rate)) ? rate : 44100.0;
        return (int) std::max (2L, std::lround (seconds * std::min (r, 1.0e7)));
    }

    /** A sample count stored as a JSON number, truncated; NaN and absurd values are
        held to a range whose sums cannot overflow. */
    int64 countFrom (const juce::var& v, int64 fallback) noexcept
    {
        if (v.isVoid() || v.isUndefined())
            return fallback;

        const auto d = (double) v;

        if (! std::isfinite (d))
            return 0;

        constexpr double limit = 4.0e15; // about 2.8 years at 44.1 kHz, far below 2^62
        return (int64) juce::jlimit (-limit, limit, d);
    }

    /** The quietest and loudest a segment may be made: the edit bar's clip gain runs from
        -40 dB to +12 dB, and a record may hold no more than that. */
    constexpr float lowestGain = 0.01f;

    float highestGain() noexcept
    {
        return std::pow (10.0f, 0.6f);
    }

    /** A segment's stored gain held to the range above; 1 when absent or no finite number.
        held is set when the stored value was not one the range holds. */
    float gainFrom (const juce::var& v, bool& held) noexcept
    {
        held = false;

        if (v.isVoid() || v.isUndefined())
            return 1.0f;

        const auto d = (double) v;

        if (! std::isfinite (d))
        {
            held = true;
            return 1.0f;
        }

        // Bounded as a double: a value past float's range must not become infinite first.
        // The bounds themselves, as this program writes them, are held to nothing.
        const auto bounded = juce::jlimit ((double) lowestGain, (double) highestGain(), d);
        held = bounded != d;
        return (float) bounded;
    }

    /** A gain in decibels to a tenth, for a sentence: "+12 dB", "-40 dB", "0 dB". */
    juce::String decibelsOf (float gain)
    {
        const auto dB = std::round (20.0 * std::log10 ((double) gain) * 10.0) / 10.0;
        return (dB > 0.0 ? "+" : "") + juce::String (dB, dB == std::floor (dB) ? 0 : 1) + " dB";
    }

    /** An integer stored as a JSON number, held to the int range. */
    int intFrom (const juce::var& v, int fallback) noexcept
    {
        if (v.isVoid() || v.isUndefined())
            return fallback;

        const auto d = (double) v;

        if (! std::isfinite (d))
            return fallback;

        return (int) juce::jlimit ((double) std::numeric_limits<int>::min(),
                                   (double) std::numeric_limits<int>::max(), d);
    }
}

//==============================================================================
Chapter::Chapter() = default;
Chapter::~Chapter() = default;

void Chapter::clear()
{
    const juce::ScopedLock sl (lock);
    ++version;
    segments.clear();
    undoStack.clear();
    redoStack.clear();
    takes.clear();
    unread = {};    // its index would name a take of what comes next
}

int Chapter::addTake (const juce::File& file, std::unique_ptr<juce::AudioFormatReader> reader,
                      std::unique_ptr<Peaks> peaks)
{
    auto take = std::make_unique<Take>();
    take->file = file;

    if (reader != nullptr)
        take->length = reader->lengthInSamples;
    else if (peaks != nullptr)
        take->length = peaks->total.load();

    take->reader = std::move (reader);
    take->peaks = std::move (peaks);

    const juce::ScopedLock sl (lock);
    takes.push_back (std::move (take));
    return (int) takes.size() - 1;
}

int64 Chapter::lengthLocked() const noexcept
{
    int64 sum = 0;

    for (auto& s : segments)
        sum += s.len;

    return sum;
}

int64 Chapter::length() const
{
    const juce::ScopedLock sl (lock);
    return lengthLocked();
}

std::vector<Segment> Chapter::snapshot() const
{
    const juce::ScopedLock sl (lock);
    return segments;
}

//==============================================================================
void Chapter::replaceRange (int64 from, int64 to, int take, int64 takeStart, int64 len, bool mastered, float)
{
    const juce::ScopedLock sl (lock);
    const auto L = lengthLocked();
    const auto f = clampPos (from, 0, L);
    const auto t = clampPos (to, f, L);

    pushUndo();

    std::vector<Segment> list;
    list.reserve (segments.size() + 2);

    const Segment fresh { std::max (take, -1), takeStart, len, mastered, 1.0f };
    bool inserted = len <= 0;
    int64 p = 0;

    for (auto& s : segments)
    {
        const auto e = p + s.len;

        if (p < f)
        {
            auto head = s;
            head.len = std::min (s.len, f - p);
            list.push_back (head);
        }

        if (e > t)
        {
            const auto offset = std::max (t - p, (int64) 0);
            auto tail = s;
            tail.start += offset;
            tail.len = s.len - offset;

            if (! inserted)
            {
                list.push_back (fresh);
                inserted = true;
            }

            list.push_back (tail);
        }

        p = e;
    }

    if (! inserted)
        list.push_back (fresh);

    segments.swap (list);
    coalesce();

    // What was taken out and what was put in account for the whole change of length.
    jassert (lengthLocked() == L - (t - f) + std::max (len, (int64) 0));
}

void Chapter::splice (int64 from, int64 to, const std::vector<Segment>& pieces)
{
    const juce::ScopedLock sl (lock);
    const auto L = lengthLocked();
    const auto e = clampPos (from, 0, L);
    const auto t = clampPos (to, e, L);

    pushUndo();
    splitAt (e);
    splitAt (t);

    std::vector<Segment> list;
    list.reserve (segments.size() + pieces.size());

    int64 p = 0;
    size_t i = 0;

    for (; i < segments.size() && p + segments[i].len <= e; ++i)
    {
        list.push_back (segments[i]);
        p += segments[i].len;
    }

    for (auto& piece : pieces)
        if (piece.len > 0) // an empty piece would only be a hole in the list
            list.push_back (piece);

    for (; i < segments.size(); ++i)
    {
        if (p >= t)
            list.push_back (segments[i]);

        p += segments[i].len;
    }

    segments.swap (list);
    coalesce();
    redoStack.clear();
}

std::vector<Segment> Chapter::extract (int64 from, int64 to) const
{
    const juce::ScopedLock sl (lock);
    const auto f = std::max (from, (int64) 0);
    const auto t = std::min (to, lengthLocked());

    std::vector<Segment> out;

    if (f >= t)
        return out;

    int64 p = 0;

    for (auto& s : segments)
    {
        const auto e = p + s.len;

        if (e > f && p < t)
        {
            auto piece = s;
            const auto a = std::max (p, f);
            piece.start += a - p;
            piece.len = std::min (e, t) - a;
            out.push_back (piece);
        }

        if (e >= t)
            break;

        p = e;
    }

    return out;
}

void Chapter::truncate (int64 pos)
{
    const juce::ScopedLock sl (lock);
    pushUndo();

    if (pos <= 0)
    {
        segments.clear();
        return;
    }

    std::vector<Segment> list;
    list.reserve (segments.size());
    int64 p = 0;

    for (auto& s : segments)
    {
        if (p >= pos)
            break;

        auto piece = s;
        piece.len = std::min (s.len, pos - p);
        list.push_back (piece);
        p += s.len;
    }

    segments.swap (list);
}

double Chapter::adjustGain (int64 from, int64 to, double dB)
{
    const juce::ScopedLock sl (lock);
    const auto f = std::max (from, (int64) 0);
    const auto t = std::min (to, lengthLocked());

    if (f >= t)
        return 0.0;

    pushUndo();
    splitAt (f);
    splitAt (t);

    const auto step = (float) dB;
    const auto factor = step > -100.0f ? std::pow (10.0f, step * 0.05f) : 0.0f;
    const auto lowest = lowestGain;
    const auto highest = highestGain();

    bool changed = false;
    float last = 1.0f;
    int64 p = 0;

    for (auto& s : segments)
    {
        const auto e = p + s.len;

        if (p >= f && e <= t)
        {
            s.gain = juce::jlimit (lowest, highest, s.gain * factor);
            last = s.gain;
            changed = true;
        }

        p = e;
    }

    if (! changed)
        return 0.0;

    if (! (last > 0.0f))
        return -100.0;

    const auto result = 20.0 * std::log10 ((double) last);
    return result > -100.0 ? result : -100.0;
}

void Chapter::markRangeMastered (int64 from, int64 to)
{
    const juce::ScopedLock sl (lock);
    ++version;
    splitAt (from);
    splitAt (to);

    int64 p = 0;

    for (auto& s : segments)
    {
        const auto e = p + s.len;

        if (p >= from && e <= to)
            s.mastered = true;

        p = e;
    }
}

std::vector<std::pair<int64, int64>> Chapter::rawRunsWithin (int64 from, int64 to) const
{
    const juce::ScopedLock sl (lock);
    std::vector<std::pair<int64, int64>> runs;
    int64 p = 0;

    for (auto& s : segments)
    {
        const auto e = p + s.len;

        if (! s.mastered)
        {
            const auto a = std::max (p, from);
            const auto b = std::min (e, to);

            if (a < b)
            {
                if (! runs.empty() && runs.back().second == a)
                    runs.back().second = b;
                else
                    runs.emplace_back (a, b);
            }
        }

        p = e;
    }

    return runs;
}

bool Chapter::masteredPeak (int64 from, int64 to, float& peak) const
{
    const juce::ScopedLock sl (lock);
    const auto f = std::max (from, (int64) 0);
    const auto t = std::min (to, lengthLocked());

    if (f >= t)
        return false;

    float best = 0.0f;
    bool found = false;
    int64 p = 0;

    for (auto& s : segments)
    {
        const auto e = p + s.len;

        if (e > f && p < t && s.mastered && s.take >= 0 && s.take < (int) takes.size())
        {
            const auto* peaks = takes[(size_t) s.take]->peaks.get();

            if (peaks != nullptr && peaks->channels.load() > 0)
            {
                const auto a = std::max (p, f);
                const auto overlap = std::min (e, t) - a;

                for (int c = 0; c < peaks->channels.load(); ++c)
                {
                    Bin bin;
                    peaks->read (c, s.start + (a - p), overlap, &bin, 1);
                    best = std::max (best, std::max (std::abs (bin.min), std::abs (bin.max)) * s.gain);
                    found = true;
                }
            }
        }

        if (e >= t)
            break;

        p = e;
    }

    if (found)
        peak = best;

    return found;
}

void Chapter::coalesce()
{
    if (segments.size() < 2)
        return;

    std::vector<Segment> list;
    list.reserve (segments.size());

    for (auto& s : segments)
    {
        jassert (s.len > 0); // every edit and the record reader drop empty segments

        if (! list.empty())
        {
            auto& last = list.back();

            if (last.take == s.take && last.start + last.len == s.start
                && last.gain == s.gain && last.mastered == s.mastered)
            {
                last.len += s.len;
                continue;
            }
        }

        list.push_back (s);
    }

    segments.swap (list);
}

void Chapter::splitAt (int64 pos)
{
    if (pos <= 0)
        return;

    int64 p = 0;

    for (size_t i = 0; i < segments.size(); ++i)
    {
        const auto e = p + segments[i].len;

        if (p < pos && pos < e)
        {
            auto second = segments[i];
            second.start += pos - p;
            second.len = e - pos;
            segments[i].len = pos - p;
            segments.insert (segments.begin() + (std::ptrdiff_t) i + 1, second);
            return;
        }

        if (e >= pos)
            return;

        p = e;
    }
}

//==============================================================================
void Chapter::pushUndo()
{
    ++version;

    if (gestureOpen)
        return;

    undoStack.push_back (segments);
    ++undoPushes;

    if (undoStack.size() > (size_t) maxUndo)
        undoStack.erase (undoStack.begin());

    redoStack.clear();
}

void Chapter::beginGesture()
{
    const juce::ScopedLock sl (lock);

    if (gestureOpen)
        return;

    pushUndo();
    gestureOpen = true;
}

void Chapter::endGesture()
{
    const juce::ScopedLock sl (lock);
    gestureOpen = false;
}

void Chapter::abandonGesture()
{
    const juce::ScopedLock sl (lock);

    if (! gestureOpen)
        return;

    if (! undoStack.empty())
    {
        segments = std::move (undoStack.back());
        undoStack.pop_back();
    }

    ++version;
    gestureOpen = false;
}

void Chapter::undo()
{
    const juce::ScopedLock sl (lock);

    if (stepHistory (undoStack, redoStack, segments))
        ++version;
}

void Chapter::redo()
{
    const juce::ScopedLock sl (lock);

    if (stepHistory (redoStack, undoStack, segments))
        ++version;
}

void Chapter::dropUndos (int n)
{
    const juce::ScopedLock sl (lock);
    n = std::min (n, (int) undoStack.size());

    if (n <= 0)
        return;

    segments = std::move (undoStack[undoStack.size() - (size_t) n]);
    undoStack.resize (undoStack.size() - (size_t) n);
    redoStack.clear();
    ++version;
}

void Chapter::foldUndos (int n)
{
    const juce::ScopedLock sl (lock);
    const auto c = std::min (n, (int) undoStack.size());

    if (c >= 2)
        undoStack.resize (undoStack.size() - (size_t) (c - 1));
}

bool Chapter::canUndo() const
{
    const juce::ScopedLock sl (lock);
    return ! undoStack.empty();
}

bool Chapter::canRedo() const
{
    const juce::ScopedLock sl (lock);
    return ! redoStack.empty();
}

juce::int32 Chapter::undoPushCount() const
{
    const juce::ScopedLock sl (lock);
    return undoPushes;
}

//==============================================================================
void Chapter::readTake (int take, int64 takePos, float* const* dest, int numDest, int destOffset, int n) const
{
    // Reads n samples from takePos into dest at destOffset: before the take's start
    // and past its end stay as they are (zeros), so does a take with no reader.
    if (n <= 0 || take < 0 || take >= (int) takes.size())
        return;

    auto& t = *takes[(size_t) take];

    if (t.reader == nullptr && t.change == TakeChange::none)
        return;

    int skip = 0;

    if (takePos < 0)
    {
        skip = (int) std::min (-takePos, (int64) n);
        takePos = 0;
    }

    const auto count = (int) std::min (t.length - takePos, (int64) (n - skip));

    if (count <= 0)
        return;

    float* chans[2] = { dest[0] + destOffset + skip,
                        numDest > 1 ? dest[1] + destOffset + skip : nullptr };
    const auto wanted = std::min (numDest, 2);

    // A WAV or AIFF reader reads what its file no longer gives as silence, and succeeds:
    // its stream counts the bytes that fell short.
    const auto* stream = t.reader != nullptr ? takeStreamOf (*t.reader) : nullptr;
    const auto shortBefore = stream != nullptr ? stream->shortReads() : 0;

    // A pass's copy reads nothing of a file that is no longer the one opened: what it would
    // read is not the take, and a decoder fed what took its place may search it for good.
    if (t.watched && stream != nullptr && t.change.load() == TakeChange::none)
        t.change = takeChangeOf (t.file, stream->checkedAs(), stream->openedFile());

    ++t.reads;
    const auto change = t.change.load();
    const auto readerFailed = change == TakeChange::none && ! t.reader->read (chans, wanted, takePos, count);
    const auto fellShort = stream != nullptr && stream->shortReads() != shortBefore;

    if (change != TakeChange::none || readerFailed || fellShort)
    {
        // What the reader left is not the take's audio: silence at least, and said.
        for (int c = 0; c < wanted; ++c)
            if (chans[c] != nullptr)
                juce::FloatVectorOperations::clear (chans[c], count);

        // Counted, not said: playback reads here and must not allocate. The sentence is
        // made when a pass asks for it, from why this read failed (kept now: an earlier or
        // a later failure of the take may have another reason).
        unread.take = take;
        unread.cause = change != TakeChange::none ? ReadCause::changed
                     : fellShort ? (stream->shortReadError() != 0 ? ReadCause::diskError : ReadCause::fellShort)
                                 : ReadCause::reader;
        unread.error = fellShort ? stream->shortReadError() : 0;
        ++failedReads;
    }

    if (wanted > 1 && (t.reader == nullptr || (int) t.reader->numChannels < 2))
        juce::FloatVectorOperations::copy (chans[1], chans[0], count);
}

juce::String Chapter::unreadSentenceStart (const juce::String& fileName)
{
    return fileName + " could not be read whole: ";
}

juce::String Chapter::changedSentenceStart (const juce::String& fileName)
{
    return fileName + " has changed since it was opened: ";
}

namespace
{
    /** What became of a take's file, as a phrase ending its sentence. */
    juce::String changePhrase (TakeChange change)
    {
        switch (change)
        {
            case TakeChange::shorter:   return "it is shorter than it was, so part of its audio is gone.";
            case TakeChange::longer:    return "it is longer than it was, so something has added to it.";
            case TakeChange::changed:   return "its contents, or only its times or permissions, were changed, "
                                               "so it may no longer hold the audio that was opened.";
            case TakeChange::none:      break;
        }

        return {};
    }
}

juce::String Chapter::latestReadFailure() const
{
    return latestFailure().reason;
}

ReadFailure Chapter::latestFailure() const
{
    // Under the lock no read is under way, so the take's reader may be asked.
    const juce::ScopedLock sl (lock);
    const auto take = unread.take;

    if (take < 0)
        return {};

    if ((size_t) take >= takes.size())
        return { ReadFailure::Kind::damaged, unreadSentenceStart ("A take") + "part of its audio is damaged or missing.", {} };

    const auto& t = *takes[(size_t) take];
    const auto name = t.file.getFileName();
    const auto* stream = t.reader != nullptr ? takeStreamOf (*t.reader) : nullptr;
    ReadFailure failure;
    failure.file = t.file;

    switch (unread.cause)
    {
        case ReadCause::changed:
            failure.kind = ReadFailure::Kind::changed;
            failure.reason = changedSentenceStart (name) + changePhrase (t.change.load());
            return failure;

        case ReadCause::diskError:
            failure.kind = ReadFailure::Kind::diskError;
            failure.reason = unreadSentenceStart (name) + "the disk gave an error reading it ("
                           + juce::String (std::generic_category().message (unread.error)) + ").";
            return failure;

        case ReadCause::fellShort:
            failure.kind = ReadFailure::Kind::changed;
            failure.reason = changedSentenceStart (name) + changePhrase (TakeChange::shorter);
            return failure;

        case ReadCause::reader:
            break;
    }

    // A reader that read what its file still gave may have met the end of a file cut short
    // since: that is no damage of the file it opened (a FLAC's frame cut in two).
    if (stream != nullptr && stream->isCutShort())
    {
        failure.kind = ReadFailure::Kind::changed;
        failure.reason = changedSentenceStart (name) + changePhrase (TakeChange::shorter);
        return failure;
    }

    if (t.reader == nullptr)
    {
        failure.kind = ReadFailure::Kind::damaged;
        failure.reason = unreadSentenceStart (name) + "part of its audio is damaged or missing.";
        return failure;
    }

    failure.kind = readFailureOf (*t.reader).kind;

    if (failure.kind == ReadFailure::Kind::none)
        failure.kind = ReadFailure::Kind::damaged;

    failure.reason = unreadSentence (name, *t.reader);
    return failure;
}

ReadFailure Chapter::changedTakeFailure (const std::vector<juce::uint32>& readsBefore) const
{
    for (size_t i = 0; i < takes.size(); ++i)
    {
        const auto& t = *takes[i];

        if (t.reads.load() == (i < readsBefore.size() ? readsBefore[i] : 0u))
            continue;

        auto change = t.change.load();

        if (change == TakeChange::none && t.reader != nullptr)
            change = takeChangeOf (t.file, *t.reader);

        if (change != TakeChange::none)
            return { ReadFailure::Kind::changed, changedSentenceStart (t.file.getFileName()) + changePhrase (change), t.file };
    }

    return {};
}

std::vector<juce::uint32> Chapter::takeReadCounts() const
{
    const juce::ScopedLock sl (lock);
    std::vector<juce::uint32> counts;

    for (auto& t : takes)
        counts.push_back (t->reads.load());

    return counts;
}

bool Chapter::saysTakeUnread (const juce::String& sentence, const juce::String& fileName)
{
    return sentence.startsWith (unreadSentenceStart (fileName)) || sentence.startsWith (changedSentenceStart (fileName));
}

TakeChange takeChangeOf (const juce::File& path, const FileStamp& opened, const FileStamp& now)
{
    if (opened.isEmpty() || now.isEmpty() || now == opened)
        return TakeChange::none;

    if (! now.isSameFileAs (opened))
        return TakeChange::changed;

    if (now.size != opened.size)
        return now.size < opened.size ? TakeChange::shorter : TakeChange::longer;

    // Written to, or its times set (touched): which, its stamp cannot tell.
    if (now.modified != opened.modified)
        return TakeChange::changed;

    if (now.statusChanged == opened.statusChanged)
        return TakeChange::none;

    // Only its status changed. A name made or removed is no change of its audio, and the
    // reader reads the file it opened whatever names it.
    if (now.links != opened.links || ! FileStamp::of (path).isSameFileAs (now))
        return TakeChange::none;

    return TakeChange::changed;
}

TakeChange takeChangeOf (const juce::File& path, const juce::AudioFormatReader& reader)
{
    const auto* stream = takeStreamOf (reader);
    return stream != nullptr ? takeChangeOf (path, stream->checkedAs(), stream->openedFile()) : TakeChange::none;
}

juce::String Chapter::unreadSentence (const juce::String& fileName, const juce::AudioFormatReader& reader)
{
    auto why = whyReadFailed (reader);

    if (why.isEmpty())
        why = "part of its audio is damaged or missing.";
    else if (why.length() > 1 && juce::CharacterFunctions::isLowerCase (why[1]))
        why = why.substring (0, 1).toLowerCase() + why.substring (1);   // the reason goes on the sentence

    return unreadSentenceStart (fileName) + why;
}

/** Where a render writes: the destination's channels, how many of them hold a take's own
    channels (the rest copy them), and the chapter positions [start, end) it covers. */
struct Chapter::RenderWindow
{
    float* const* dest;
    int numOut, numDest;
    int64 start, end;
};

/** The lengths the join smoothing works with, in samples at the chapter's rate. */
struct Chapter::JoinLengths
{
    int shortestFade, longestFade, loudnessWindow, fadeAgainstSilence;

    static JoinLengths at (double rate) noexcept
    {
        return { lengthFor (0.012, rate), longestJoinFade (rate), lengthFor (0.02, rate), lengthFor (0.005, rate) };
    }
};

int longestJoinFade (double rate) noexcept
{
    return lengthFor (0.11, rate);
}

void Chapter::read (juce::AudioBuffer<float>& out, int numSamples, int64 pos) const
{
    const juce::ScopedLock sl (lock);

    numSamples = std::min (numSamples, out.getNumSamples());

    if (numSamples <= 0)
        return;

    const auto numOut = out.getNumChannels();

    for (int c = 0; c < numOut; ++c)
        juce::FloatVectorOperations::clear (out.getWritePointer (c), numSamples);

    if (numOut == 0)
        return;

    const RenderWindow window { out.getArrayOfWritePointers(), numOut, std::min (numOut, 2), pos, pos + numSamples };
    renderSegments (window);

    if (window.numDest < numOut)
        for (int c = window.numDest; c < numOut; ++c)
            juce::FloatVectorOperations::copy (window.dest[c], window.dest[c % window.numDest], numSamples);

    if (segments.size() >= 2)
        smoothJoins (window);
}

void Chapter::renderSegments (const RenderWindow& window) const
{
    const auto numSamples = (int) (window.end - window.start);
    int u = 0;
    int64 p = 0;

    for (auto& s : segments)
    {
        if (u >= numSamples)
            break;

        const auto e = p + s.len;

        if (e > window.start + u)
        {
            const auto offset = std::max (window.start + u - p, (int64) 0);
            const auto n = (int) std::min ((int64) (numSamples - u), s.len - offset);

            if (n > 0)
            {
                readTake (s.take, s.start + offset, window.dest, window.numDest, u, n);

                if (s.gain != 1.0f)
                    for (int c = 0; c < window.numDest; ++c)
                        juce::FloatVectorOperations::multiply (window.dest[c] + u, s.gain, n);

                u += n;
            }
        }

        p = e;
    }
}

void Chapter::smoothJoins (const RenderWindow& window) const
{
    const auto lengths = JoinLengths::at (rate);
    const auto longest = lengths.longestFade;
    const auto scratchLength = std::max (longest, lengths.loudnessWindow);

    if (outgoingScratch.getNumChannels() != window.numDest || outgoingScratch.getNumSamples() < longest)
        outgoingScratch.setSize (window.numDest, scratchLength, false, false, true);

    if (incomingScratch.getNumChannels() != window.numDest || incomingScratch.getNumSamples() < longest)
        incomingScratch.setSize (window.numDest, scratchLength, false, false, true);

    int64 joinAt = 0;

    for (size_t i = 0; i + 1 < segments.size(); ++i)
    {
        joinAt += segments[i].len;

        if (joinAt - longest > window.end)
            break; // every later join lies further right still

        smoothJoin (segments[i], segments[i + 1], joinAt, lengths, window);
    }
}

int Chapter::crossfadeLength (const Segment& outgoing, const Segment& incoming, int analysisLength,
                              const JoinLengths& lengths, int numDest) const
{
    // The loudness on both sides of the join, over a short window of each.
    const auto loudnessLength = std::min (lengths.loudnessWindow, analysisLength);
    auto* const* before = outgoingScratch.getArrayOfWritePointers();
    auto* const* after = incomingScratch.getArrayOfWritePointers();

    for (int c = 0; c < numDest; ++c)
    {
        juce::FloatVectorOperations::clear (before[c], loudnessLength);
        juce::FloatVectorOperations::clear (after[c], loudnessLength);
    }

    readTake (outgoing.take, outgoing.start + outgoing.len - loudnessLength, before, numDest, 0, loudnessLength);
    readTake (incoming.take, incoming.start, after, numDest, 0, loudnessLength);

    double sum = 0.0;

    for (int c = 0; c < numDest; ++c)
    {
        for (int m = 0; m < loudnessLength; ++m)
        {
            const auto x = (double) (before[c][m] * outgoing.gain);
            const auto y = (double) (after[c][m] * incoming.gain);
            sum += x * x + y * y;
        }
    }

    // Loud joins (-25 dB mean square and above) get the shortest fade, quiet ones (-45 dB
    // and below) the analysis length.
    const auto meanSquare = sum / std::max (loudnessLength * numDest * 2, 1) + 1e-20;
    const auto loudness = juce::jlimit (0.0, 1.0, (10.0 * std::log10 (meanSquare) + 45.0) / 20.0);
    return (int) std::max (2L, std::lround (analysisLength + loudness * (lengths.shortestFade - analysisLength)));
}

void Chapter::smoothJoin (const Segment& outgoing, const Segment& incoming, int64 joinAt, const JoinLengths& lengths,
                          const RenderWindow& window) const
{
    const auto analysisLength = (int) std::max ((int64) lengths.shortestFade,
                                                std::min ({ outgoing.len, incoming.len, (int64) lengths.longestFade }));

    // The fade is at most the analysis length long and lies within it of the join either
    // way (it moves off centre where a take has no audio past its cut).
    if (joinAt + analysisLength <= window.start || joinAt - analysisLength >= window.end)
        return;

    // The mastered flag is bookkeeping: two pieces of one take that continue one
    // another sound as the take does, whatever their flags say.
    const bool continuous = outgoing.take == incoming.take && outgoing.start + outgoing.len == incoming.start;

    if (continuous && outgoing.gain == incoming.gain)
        return;

    const auto wanted = outgoing.take < 0 || incoming.take < 0
                            ? lengths.fadeAgainstSilence
                            : crossfadeLength (outgoing, incoming, analysisLength, lengths, window.numDest);

    // The take audio before and after a place in a take; silence, or a take that reads
    // as silence, has silence on both sides without end.
    const auto takeAudioAround = [this, &lengths] (int take, int64 at) -> TakeAudio
    {
        if (take < 0 || take >= (int) takes.size())
            return { lengths.longestFade, lengths.longestFade };

        return { at, takes[(size_t) take]->length - at };
    };

    const auto place = placeFade (takeAudioAround (outgoing.take, outgoing.start + outgoing.len),
                                  takeAudioAround (incoming.take, incoming.start), wanted);

    if (place.length < 2)
        return; // neither take holds audio past the cut: the join stays as it is

    const auto fadeLength = place.length;
    const auto fadeStart = joinAt - place.before;

    if (fadeStart + fadeLength <= window.start || fadeStart >= window.end)
        return;

    // The outgoing take carried on past its cut, the incoming one begun before its cut.
    auto* const* carried = outgoingScratch.getArrayOfWritePointers();
    auto* const* begun = incomingScratch.getArrayOfWritePointers();

    for (int c = 0; c < window.numDest; ++c)
    {
        juce::FloatVectorOperations::clear (carried[c], fadeLength);
        juce::FloatVectorOperations::clear (begun[c], fadeLength);
    }

    readTake (outgoing.take, outgoing.start + outgoing.len - place.before, carried, window.numDest, 0, fadeLength);
    readTake (incoming.take, incoming.start - place.before, begun, window.numDest, 0, fadeLength);

    for (int c = 0; c < window.numDest; ++c)
    {
        if (outgoing.gain != 1.0f)
            juce::FloatVectorOperations::multiply (carried[c], outgoing.gain, fadeLength);

        if (incoming.gain != 1.0f)
            juce::FloatVectorOperations::multiply (begun[c], incoming.gain, fadeLength);
    }

    const auto firstInWindow = (int) std::max ((int64) 0, window.start - fadeStart);
    const auto endInWindow = (int) std::min ((int64) fadeLength, window.end - fadeStart);
    const auto halfPi = juce::MathConstants<float>::halfPi;

    // Off centre beside a take's edge, the take is most often a render of the very
    // audio on the other side (a crossfade, a fade, a master or a repair laid beside
    // its source): an equal-power sum of the two would swell by up to 3 dB. There the
    // curve follows how alike the two sides are, a straight hand-over for the same
    // audio and equal power for unrelated audio.
    const bool matched = ! place.centred && ! continuous && outgoing.take >= 0 && incoming.take >= 0;
    const auto alike = matched ? likeness (carried, begun, window.numDest, fadeLength) : 0.0f;

    for (int m = firstInWindow; m < endInWindow; ++m)
    {
        const auto t = ((float) m + 0.5f) / (float) fadeLength;
        float wIn, wOut;

        if (continuous)
        {
            wIn = t;
            wOut = 1.0f - t;
        }
        else if (matched)
        {
            const auto norm = 1.0f / std::sqrt (t * t + (1.0f - t) * (1.0f - t) + 2.0f * alike * t * (1.0f - t));
            wIn = t * norm;
            wOut = (1.0f - t) * norm;
        }
        else
        {
            wIn = std::sin (t * halfPi);
            wOut = std::cos (t * halfPi);
        }

        const auto at = (int) (fadeStart + m - window.start);

        // Before the join the fade starts from what plays there: the outgoing take, or
        // where the fade of a join close before this one still runs, that fade, so the
        // two follow on without a step.
        const bool played = fadeStart + m < joinAt;

        for (int c = 0; c < window.numOut; ++c)
        {
            const auto src = std::min (c, window.numDest - 1);
            window.dest[c][at] = begun[src][m] * wIn + (played ? window.dest[c][at] : carried[src][m]) * wOut;
        }
    }
}

//==============================================================================
juce::var Chapter::toVar (const juce::String& title) const
{
    const juce::ScopedLock sl (lock);
    auto* record = new juce::DynamicObject();
    juce::var result (record);

    record->setProperty ("title", title);
    record->setProperty ("rate", rate);
    record->setProperty ("channels", (int) channels);

    juce::Array<juce::var> names, paths;

    for (auto& t : takes)
    {
        names.add (t->file.getFileName());
        paths.add (t->file.getFullPathName());
    }

    record->setProperty ("takes", names);
    record->setProperty ("takePaths", paths);
    record->setProperty ("projectId", juce::String (projectId.load()));
    record->setProperty ("renderSeq", (int) renderSeq.load());

    juce::Array<juce::var> list;

    for (auto& s : segments)
    {
        auto* seg = new juce::DynamicObject();
        seg->setProperty ("take", (int) s.take);
        seg->setProperty ("start", (double) s.start);
        seg->setProperty ("len", (double) s.len);
        seg->setProperty ("mastered", s.mastered);
        seg->setProperty ("gain", (double) s.gain);
        list.add (juce::var (seg));
    }

    record->setProperty ("segments", list);
    return result;
}

bool Chapter::isBareFileName (const juce::String& name)
{
    return name.isNotEmpty() && name != "." && name != ".."
        && ! name.containsChar ('/') && ! name.containsChar ('\\') && ! name.containsChar (0);
}

bool Chapter::fromVar (const juce::var& record, const juce::File& folder, juce::String& error,
                       RecordMends* mended)
{
    if (! record.isObject())
    {
        error = "That chapter could not be read.";
        return false;
    }

    clear();

    projectId = record.hasProperty ("projectId") ? record["projectId"].toString().getLargeIntValue() : 0;
    renderSeq = intFrom (record["renderSeq"], 0);

    {
        const juce::ScopedLock sl (lock);
        rate = record.hasProperty ("rate") ? (double) record["rate"] : 44100.0;
        channels = juce::jlimit (1, 2, intFrom (record["channels"], 1));
    }

    if (auto* names = record["takes"].getArray())
    {
        const auto* paths = record["takePaths"].getArray();

        for (int i = 0; i < names->size(); ++i)
        {
            const auto name = (*names)[i].toString();

            // Only a bare name is looked up in the folder: "../x" or an absolute name
            // would otherwise reach outside it.
            juce::File f;

            if (isBareFileName (name))
                f = folder.getChildFile (name);

            if (! f.existsAsFile() && paths != nullptr && i < paths->size())
            {
                const auto path = (*paths)[i].toString();

                if (juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile())
                    f = juce::File (path);
            }

            auto reader = readerForRegularFile (f);

            if (reader == nullptr)
            {
                // A take that is there but refused says why, as the same file would
                // dropped or opened.
                error = f.existsAsFile() ? unreadableFileSentence (f) : "A take is missing: " + name;
                return false;
            }

            // The take may come from anywhere: its header is held to what the file can
            // hold before the pyramid below reads through it.
            if (! headerCanBeTrusted (f, *reader, error))
                return false;

            // A cache is kept only beside takes inside the session folder; a take that
            // lives elsewhere gets its pyramid built in memory.
            std::unique_ptr<Peaks> peaks;

            if (f.getParentDirectory() == folder || f.isAChildOf (folder))
            {
                peaks = Peaks::forTake (f, *reader);
            }
            else
            {
                peaks = std::make_unique<Peaks>();
                peaks->buildFrom (*reader);
            }

            addTake (f, std::move (reader), std::move (peaks));
        }
    }

    const juce::ScopedLock sl (lock);
    segments.clear();
    undoStack.clear();
    redoStack.clear();

    if (auto* list = record["segments"].getArray())
    {
        segments.reserve ((size_t) list->size());
        int64 at = 0;

        // Where a mended piece lies in the chapter as it opens, for the phrases naming it.
        const auto pieceHere = [this, &at]
        {
            return "the piece at " + juce::String (rate > 0.0 ? (double) at / rate : 0.0, 2) + " s ";
        };

        const auto piece = [this, &pieceHere] (int take, bool cut)
        {
            const auto name = takes[(size_t) take]->file.getFileName();
            return pieceHere() + (cut ? "ran past the end of " + name + " and was cut there"
                                      : "started past the end of " + name + " and was left out");
        };

        const auto takeCount = (int) takes.size();
        const auto listed = takeCount == 0 ? juce::String ("no takes")
                                           : juce::String (takeCount) + (takeCount == 1 ? " take" : " takes");

        for (auto& item : *list)
        {
            Segment s;
            bool gainHeld = false;
            s.take = intFrom (item["take"], 0);
            s.start = countFrom (item["start"], 0);
            s.len = countFrom (item["len"], 0);
            s.mastered = item.hasProperty ("mastered") && (bool) item["mastered"];
            s.gain = gainFrom (item["gain"], gainHeld);

            if (s.take < 0)
            {
                s.take = -1;
                s.start = 0;
                s.mastered = false;
            }

            if (s.len <= 0)
                continue;

            // A take the record does not list has no audio to give: the lane would be
            // missing the piece without a word.
            if (s.take >= takeCount)
            {
                if (mended != nullptr)
                    mended->missingTakes.add (pieceHere() + "names take " + juce::String (s.take)
                                              + " and the lane lists " + listed);

                continue;
            }

            // A take holds nothing past its end: what a segment asks for there would play
            // as silence nobody put in, so the segment keeps only what the take holds.
            if (s.take >= 0)
            {
                const auto takeLength = takes[(size_t) s.take]->length;

                if (s.start >= takeLength)
                {
                    if (mended != nullptr)
                        mended->pastTakeEnds.add (piece (s.take, false));

                    continue;
                }

                if (s.len > takeLength - s.start)
                {
                    if (mended != nullptr)
                        mended->pastTakeEnds.add (piece (s.take, true));

                    s.len = takeLength - s.start;
                }
            }

            // Silence plays nothing at any gain.
            if (gainHeld && s.take >= 0 && mended != nullptr)
                mended->gainsHeld.add (pieceHere() + "has a gain of " + item["gain"].toString()
                                       + " and plays at " + decibelsOf (s.gain));

            segments.push_back (s);
            at += s.len;
        }
    }

    return true;
}

//==============================================================================
void Chapter::placeAt (int64 pos, int take, int64 start, int64 len, bool)
{
    if (take < 0 || len <= 0)
        return;

    const juce::ScopedLock sl (lock);
    const auto p = std::max (pos, (int64) 0);

    if (! gestureOpen)
        beginGesture();

    const auto L = lengthLocked();

    if (p > L)
        replaceRange (L, L, -1, 0, p - L, false);

    replaceRange (p, p + len, take, start, len, false);
    endGesture();
}

bool Chapter::clipAt (int64 pos, int64& from, int64& to) const
{
    const juce::ScopedLock sl (lock);

    if (pos < 0)
        return false;

    int64 p = 0;
    size_t i = 0;

    for (; i < segments.size(); ++i)
    {
        if (pos < p + segments[i].len)
            break;

        p += segments[i].len;
    }

    if (i >= segments.size() || segments[i].take < 0)
        return false;

    auto first = i;
    auto chapterStart = p;

    while (first > 0 && segments[first - 1].take == segments[first].take
           && segments[first - 1].start + segments[first - 1].len == segments[first].start)
    {
        --first;
        chapterStart -= segments[first].len;
    }

    auto last = i;
    auto chapterEnd = p + segments[i].len;

    while (last + 1 < segments.size() && segments[last + 1].take == segments[last].take
           && segments[last].start + segments[last].len == segments[last + 1].start)
    {
        ++last;
        chapterEnd += segments[last].len;
    }

    from = chapterStart;
    to = chapterEnd;
    return true;
}

bool Chapter::moveClip (int64 pos, int64 newStart)
{
    const juce::ScopedLock sl (lock);
    int64 from = 0, to = 0;

    if (! clipAt (pos, from, to))
        return false;

    const auto pieces = extract (from, to);

    if (to <= from || pieces.empty())
        return false;

    const auto d = std::max (newStart, (int64) 0);

    if (d == from)
        return true;

    if (! gestureOpen)
        beginGesture();

    replaceRange (from, to, -1, 0, to - from, false);

    const auto end = d + (to - from);
    const auto L = lengthLocked();

    if (L < end)
        replaceRange (L, L, -1, 0, end - L, false);

    splice (d, end, pieces);
    endGesture();
    return true;
}

int64 Chapter::snapClipMove (int64 clipStart, int64 clipLen, int64 proposed, int64 radius) const
{
    const juce::ScopedLock sl (lock);
    const auto p = std::max (proposed, (int64) 0);

    if (clipLen <= 0 || radius <= 0)
        return p;

    int64 best = p, bestDistance = radius + 1;

    if (p <= radius)
    {
        best = 0;
        bestDistance = p;
    }

    int64 s = 0;

    for (auto& seg : segments)
    {
        const auto e = s + seg.len;

        if (s != clipStart && seg.take >= 0)
        {
            if (std::abs (p - e) < bestDistance)
            {
                best = e;
                bestDistance = std::abs (p - e);
            }

            const auto before = s - clipLen;

            if (before >= 0 && std::abs (p - before) < bestDistance)
            {
                best = before;
                bestDistance = std::abs (p - before);
            }
        }

        s = e;
    }

    return best;
}

//==============================================================================
juce::String Chapter::textOf (const std::vector<Segment>& list)
{
    juce::String text;

    for (auto& s : list)
        text << "[" << (int) s.take << ":" << s.start << "+" << s.len << "]";

    return text;
}

//==============================================================================
// Rendered takes

/** 64 bits from the system's random source, or 0 where it has none. */
static juce::int64 systemRandomSeed()
{
    try
    {
        std::random_device source;
        return (juce::int64) (((juce::uint64) source() << 32) | (juce::uint64) source());
    }
    catch (const std::exception&)
    {
        return 0;
    }
}

juce::int64 drawProjectId (const std::function<juce::uint32()>& nextWord, std::set<juce::int64>& drawn)
{
    juce::int64 made = 0;

    while (made == 0 || drawn.count (made) > 0)
    {
        const auto high = (juce::uint64) nextWord();
        const auto low = (juce::uint64) nextWord();
        made = (juce::int64) (((high << 32) | low) >> 1);
    }

    drawn.insert (made);
    return made;
}

juce::File nextIntermediate (const Chapter& chapter, const juce::File& folder)
{
    folder.createDirectory();

    auto id = chapter.projectId.load();

    if (id == 0)
    {
        // The tick count and the field's address alone can repeat a seed between two
        // chapters (the generator keeps 48 bits of it), so the system's random source
        // is mixed in, and an id this process has already drawn is drawn again.
        static std::mutex drawnLock;
        static std::set<juce::int64> drawn;
        const std::lock_guard<std::mutex> hold (drawnLock);

        juce::Random random (juce::Time::getHighResolutionTicks()
                             ^ (juce::int64) reinterpret_cast<juce::pointer_sized_int> (&chapter.projectId)
                             ^ systemRandomSeed());
        const auto made = drawProjectId ([&random] { return (juce::uint32) random.nextInt(); }, drawn);

        juce::int64 expected = 0;
        id = chapter.projectId.compare_exchange_strong (expected, made) ? made : expected;
    }

    for (int attempt = 0; attempt < 10000; ++attempt)
    {
        const auto n = chapter.renderSeq.fetch_add (1) + 1;
        const auto file = folder.getChildFile (juce::String (id) + "-" + juce::String (n).paddedLeft ('0', 4) + ".wav");

        if (! file.exists())
            return file;
    }

    return folder.getNonexistentChildFile (juce::String (id), ".wav", true);
}

int addRenderedTake (Chapter& chapter, const juce::File& folder,
                     const juce::AudioBuffer<float>& audio, juce::String& error)
{
    const auto file = nextIntermediate (chapter, folder);

    {
        auto writer = createFloatWavWriter (file, chapter.rate, juce::jmax (1, audio.getNumChannels()), error);

        if (writer == nullptr)
            return -1;

        if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()) || ! writer->finish())
        {
            error = "Could not write to " + file.getFullPathName();
            return -1;
        }
    }

    juce::AudioFormatManager formats;
    lk::registerReadableFormats (formats);
    auto reader = openTakeReader (formats, file);

    if (reader == nullptr)
    {
        error = "The edit was written but could not be read back.";
        return -1;
    }

    auto peaks = std::make_unique<Peaks>();
    peaks->buildFrom (*reader);
    return chapter.addTake (file, std::move (reader), std::move (peaks));
}

bool layInMastered (const Chapter& chapter)
{
    return ! chapter.segments.empty()
        && std::all_of (chapter.segments.begin(), chapter.segments.end(),
                        [] (const Segment& s) { return s.mastered; });
}

} // namespace lk
