// Fuzzes the session and chapter readers: any bytes as "chapter.json" beside
// real takes. Whatever the file says, loading either works or refuses with a
// sentence, and what it loaded can be measured, rendered and written again.
// The session file's text reader is also fed the bytes directly: whatever it
// accepts, written out again, it reads back.

#include "FuzzCommon.h"
#include "JsonText.h"
#include "ProjectFiles.h"

namespace
{

void exercise (const lk::Chapter& chapter)
{
    juce::AudioBuffer<float> out (2, 64);
    out.clear();
    const auto length = chapter.length();
    chapter.read (out, 64, 0);
    chapter.read (out, 64, std::max<juce::int64> (0, length - 32));
    juce::ignoreUnused (chapter.toVar ("again"));
}

} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    const auto& folder = fuzz::scratch();
    fuzz::writeTake (folder.getChildFile ("take1.wav"), 3000, 1);
    fuzz::writeTake (folder.getChildFile ("take2.wav"), 1000, 2);

    // Seeds: a two-lane session with a clip, silence and a gain change, and a chapter file.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    lk::Session session;

    for (int lane = 0; lane < 2; ++lane)
    {
        if (lane == 1)
            session.addTrack();

        auto& chapter = session.track (lane).chapter;
        const auto file = folder.getChildFile (lane == 0 ? "take1.wav" : "take2.wav");
        const auto take = chapter.addTake (file, std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file)),
                                           nullptr);
        chapter.replaceRange (0, 0, take, 0, 900, false);
        chapter.replaceRange (300, 400, -1, 0, 100, false);
        chapter.adjustGain (0, 200, -3.0);
    }

    session.track (1).kind = lk::Music;
    session.track (1).placement = lk::Spot;
    session.toggleSolo (1);
    juce::String error;

    if (lk::saveSession (session, folder, "seed", error))
    {
        juce::MemoryBlock data;
        folder.getChildFile ("chapter.json").loadFileAsData (data);
        fuzz::addSeed ("session.json", data);
    }

    if (lk::saveChapter (session.track (0).chapter, folder, "seed", error))
    {
        juce::MemoryBlock data;
        folder.getChildFile ("chapter.json").loadFileAsData (data);
        fuzz::addSeed ("chapter.json", data);
    }

    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    {
        const auto* text = reinterpret_cast<const char*> (data);
        juce::var parsed;

        if (lk::jsontext::parse (text, text + size, parsed))
        {
            const auto written = lk::jsontext::toText (parsed);
            juce::var again;

            if (! lk::jsontext::parse (written.data(), written.data() + written.size(), again))
                __builtin_trap(); // the writer wrote something its own reader refuses
        }
    }

    const auto& folder = fuzz::scratch();
    const auto file = folder.getChildFile ("chapter.json");

    {
        juce::FileOutputStream out (file);
        out.setPosition (0);
        out.truncate();
        out.write (data, size);
    }

    {
        lk::Session session;
        juce::String title, error;

        if (lk::loadSession (session, folder, title, error))
        {
            for (auto& t : session.tracks)
                exercise (t->chapter);

            juce::ignoreUnused (juce::JSON::toString (lk::sessionVar (session, title)));
        }
        else if (error.isEmpty())
        {
            __builtin_trap(); // a refusal must say why
        }
    }

    {
        lk::Chapter chapter;
        juce::String title, error;

        if (lk::loadChapter (chapter, folder, title, error))
            exercise (chapter);
        else if (error.isEmpty())
            __builtin_trap();
    }

    // The record reader on its own, as the session reader calls it, once the record
    // has passed the loader's check.
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
    juce::var parsed;

    // JUCE's parser recurses once per level: keep to what a file of ours could hold.
    const auto opens = std::count_if (data, data + size, [] (uint8_t c) { return c == '[' || c == '{'; });

    if (opens < 64 && juce::JSON::parse (text, parsed).wasOk() && lk::projectfiles::recordIsSound (parsed))
    {
        lk::Chapter chapter;
        juce::String error;

        if (chapter.fromVar (parsed, folder, error))
            exercise (chapter);
    }

    return 0;
}
