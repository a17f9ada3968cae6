#include "ChapterReaders.h"

#include "AudioFormats.h"
#include "TakeReading.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>

namespace lk
{

std::unique_ptr<Chapter> copyForReading (const Chapter& chapter)
{
    struct TakeInfo
    {
        juce::File file;
        juce::int64 length = 0;
        int channels = 0;
        bool used = false;
        TakeOpening opening;
    };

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
                               take->reader != nullptr ? TakeOpening::of (*take->reader) : TakeOpening() });
    }

    for (auto& s : copy->segments)
        if (s.take >= 0 && (size_t) s.take < infos.size())
            infos[(size_t) s.take].used = true;

    juce::AudioFormatManager formats;
    lk::registerReadableFormats (formats);

    for (auto& info : infos)
    {
        std::unique_ptr<juce::AudioFormatReader> reader;

        if (info.used && info.channels > 0)
        {
            reader = reopenTakeReader (formats, info.file, info.opening);

            if (reader == nullptr || reader->lengthInSamples < info.length
                || (int) reader->numChannels != info.channels)
                return {};
        }

        copy->addTake (info.file, std::move (reader), nullptr);
        copy->takes.back()->length = info.length;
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
    if (copies.empty())
        return chapter.failedReadCount() != failedBefore ? chapter.latestReadFailure() : juce::String();

    for (auto& copy : copies)
        if (copy->failedReadCount() != 0)
            return copy->latestReadFailure();

    return {};
}

} // namespace lk
