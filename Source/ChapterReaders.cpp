#include "ChapterReaders.h"

#include "AudioFormats.h"
#include "TakeReading.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>

namespace lk
{

namespace
{
    struct TakeInfo
    {
        juce::File file;
        juce::int64 length = 0;
        int channels = 0;
        bool used = false;
        TakeOpening opening;
        TakeChange change = TakeChange::none;
    };

    /** What became of a take's file since its reader opened it, judged by what opening it
        again gave (null when nothing did). A file that is gone, or that is just as it was
        and would not open now, is no change: the take's own reader still reads it. */
    TakeChange changeOf (const TakeInfo& take, const juce::AudioFormatReader* reopened)
    {
        const auto& was = take.opening.stamp;

        if (was.isEmpty())
            return TakeChange::none;

        // The stamp of the file the new reader reads, not of whatever the path names now.
        const auto now = reopened != nullptr ? TakeOpening::of (*reopened).stamp : FileStamp::of (take.file);

        if (now.isEmpty() || (reopened == nullptr && now == was))
            return TakeChange::none;

        if (! now.isSameFileAs (was))
            return TakeChange::replaced;

        // A WAV cut short still opens, at the length its header gives, and reads what is
        // gone as silence.
        if (now.size < was.size || (reopened != nullptr && reopened->lengthInSamples < take.length))
            return TakeChange::shorter;

        if (reopened == nullptr || (int) reopened->numChannels != take.channels)
            return TakeChange::rewritten;

        return TakeChange::none;
    }
}

std::unique_ptr<Chapter> copyForReading (const Chapter& chapter)
{
    auto copy = std::make_unique<Chapter>();
    std::vector<TakeInfo> infos;

    {
        const juce::ScopedLock sl (chapter.lock);
        copy->rate = chapter.rate;
        copy->channels = chapter.channels;
        copy->segments = chapter.segments;

        for (auto& take : chapter.takes)
            infos.push_back ({ take->file, take->length,
                               take->reader != nullptr ? (int) take->reader->numChannels : 0, false,
                               take->reader != nullptr ? TakeOpening::of (*take->reader) : TakeOpening(),
                               take->change });
    }

    for (auto& s : copy->segments)
        if (s.take >= 0 && (size_t) s.take < infos.size())
            infos[(size_t) s.take].used = true;

    juce::AudioFormatManager formats;
    lk::registerReadableFormats (formats);

    for (auto& info : infos)
    {
        std::unique_ptr<juce::AudioFormatReader> reader;

        if (info.used && info.channels > 0 && info.change == TakeChange::none)
        {
            reader = reopenTakeReader (formats, info.file, info.opening);

            // A file that is no longer the one opened is not read as if it were: the copy's
            // take fails every read, so the pass that reads it fails, saying so, and a pass
            // that does not read it is not held up.
            info.change = changeOf (info, reader.get());

            if (info.change != TakeChange::none)
                reader.reset();
            else if (reader == nullptr || reader->lengthInSamples < info.length
                     || (int) reader->numChannels != info.channels)
                return {};
        }

        copy->addTake (info.file, std::move (reader), nullptr);
        copy->takes.back()->length = info.length;
        copy->takes.back()->change = info.change;
    }

    return copy;
}

ChapterReaders::ChapterReaders (const Chapter& source, int wanted)
    : chapter (source), failedBefore (source.failedReadCount())
{
    for (int i = 0; i < std::max (1, wanted); ++i)
    {
        auto copy = copyForReading (source);

        if (copy == nullptr)
            break;

        copies.push_back (std::move (copy));
    }
}

ChapterReaders::~ChapterReaders() = default;

const Chapter& ChapterReaders::operator[] (int index) const
{
    jassert (index >= 0 && index < size()); // one reader for each thread, no more

    if (copies.empty())
        return chapter;

    return *copies[(size_t) juce::jlimit (0, size() - 1, index)];
}

juce::String ChapterReaders::readFailure() const
{
    return failure().reason;
}

ReadFailure ChapterReaders::failure() const
{
    ReadFailure found;

    if (copies.empty())
    {
        if (chapter.failedReadCount() != failedBefore)
            found = chapter.latestFailure();
    }
    else
    {
        // A take changed under the pass is the reason, whatever its reads then met.
        for (auto& copy : copies)
            if (found = copy->changedTakeFailure(); found.failed())
                break;

        for (auto& copy : copies)
            if (! found.failed() && copy->failedReadCount() != 0)
                found = copy->latestFailure();
    }

    if (found.failed())
        chapter.notePassFailure (found);

    return found;
}

} // namespace lk
