#include "ChapterReaders.h"

#include "AudioFormats.h"
#include "TakeReading.h"

#include <juce_audio_formats/juce_audio_formats.h>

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
    : chapter (source)
{
    for (int i = 1; i < wanted; ++i)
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
    return index <= 0 ? chapter : *copies[(size_t) juce::jmin (index, size() - 1) - 1];
}

juce::String ChapterReaders::readFailure() const
{
    if (auto failure = chapter.readFailure(); failure.isNotEmpty())
        return failure;

    for (auto& copy : copies)
        if (auto failure = copy->readFailure(); failure.isNotEmpty())
            return failure;

    return {};
}

} // namespace lk
