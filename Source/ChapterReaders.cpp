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
            infos.push_back ({ take->file, take->length, 0, false, {}, take->change.load() });

        for (auto& s : copy->segments)
            if (s.take >= 0 && (size_t) s.take < infos.size())
                infos[(size_t) s.take].used = true;

        // The opening holds the file the reader reads, so the copy reads it too whatever the
        // path names by the time it is opened; whether it is still what was opened is asked
        // as the pass starts, by the rule its reads are judged by. Only the takes the edit
        // list plays are held: a chapter may hold hundreds.
        for (size_t i = 0; i < infos.size(); ++i)
        {
            auto& info = infos[i];
            const auto* reader = chapter.takes[i]->reader.get();

            if (reader != nullptr)
                info.channels = (int) reader->numChannels;

            if (reader != nullptr && info.used)
            {
                info.opening = TakeOpening::of (*reader);

                if (info.change == TakeChange::none)
                    info.change = takeChangeOf (info.file, *reader);
            }
        }
    }

    juce::AudioFormatManager formats;
    lk::registerReadableFormats (formats);

    for (auto& info : infos)
    {
        std::unique_ptr<juce::AudioFormatReader> reader;

        // A file that is no longer the one opened is not read as if it were: the copy's take
        // fails every read, so a pass that reads it fails, saying so, and a pass that does
        // not read it is not held up.
        if (info.used && info.channels > 0 && info.change == TakeChange::none)
        {
            // Without a hold on the file opened (no descriptor to spare), its path might
            // lead to another: no copy, and the pass reads the chapter itself.
            if (info.opening.formatName.isNotEmpty() && info.opening.file == nullptr)
                return {};

            reader = reopenTakeReader (formats, info.file, info.opening);
            info.opening.file.reset(); // the copy's reader holds it now

            // Changed between the look and the opening: the copy's reader read it anew.
            if (const auto* stream = reader != nullptr ? takeStreamOf (*reader) : nullptr)
                info.change = takeChangeOf (info.file, info.opening.stamp, stream->openedFile());

            if (info.change != TakeChange::none)
                reader.reset();
            else if (reader == nullptr || reader->lengthInSamples < info.length
                     || (int) reader->numChannels != info.channels)
                return {};
        }

        copy->addTake (info.file, std::move (reader), nullptr);
        auto& take = *copy->takes.back();
        take.length = info.length;
        take.change = info.change;
        take.watched = true;
    }

    return copy;
}

ChapterReaders::ChapterReaders (const Chapter& source, int wanted)
    : chapter (source), failedBefore (source.failedReadCount()), readsBefore (source.takeReadCounts())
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
    if (copies.empty())
    {
        // The pass read the chapter itself: its takes read since the pass began are judged
        // by the same rule, then its reads.
        const juce::ScopedLock sl (chapter.lock);

        if (const auto changed = chapter.changedTakeFailure (readsBefore); changed.failed())
            return changed;

        return chapter.failedReadCount() != failedBefore ? chapter.latestFailure() : ReadFailure();
    }

    // A take changed under the pass is the reason, whatever its reads then met.
    for (auto& copy : copies)
        if (const auto changed = copy->changedTakeFailure(); changed.failed())
            return changed;

    for (auto& copy : copies)
        if (copy->failedReadCount() != 0)
            return copy->latestFailure();

    return {};
}

bool ChapterReaders::anyReadFailed() const noexcept
{
    for (auto& copy : copies)
        if (copy->failedReadCount() != 0)
            return true;

    return false;
}

} // namespace lk
