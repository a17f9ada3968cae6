// The self-check's section "the plugin chain, where it refuses".

#include "SelfTest.h"

#include "Plugins.h"

#include <cmath>
#include <memory>

// Builds a chapter from 8000 samples of a sine wave, then asks applyPlugins for four things it
// must turn down: an empty chain, a bypassed one, a plugin that cannot be found and an empty
// range. The chapter's version and length are noted after the take goes in and compared once all
// four calls are done, so one comparison covers them all. The folder is searched last for stray
// audio, and deleted after the inner block has destroyed the chapter and the host.
void lk::SelfTest::pluginRefusals()
{
    heading ("the plugin chain, where it refuses");

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vorived-fxrefuse");
    folder.deleteRecursively();
    folder.createDirectory();

    {
        juce::AudioBuffer<float> audio (1, 8000);

        for (int n = 0; n < 8000; ++n)
            audio.setSample (0, n, 0.25f * std::sin ((float) n * 0.01f));

        writeWav24 (folder.getChildFile ("source.wav"), audio, 44100.0);

        Chapter chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        // createReaderFor hands over a raw pointer, null when no format can read the file, so it
        // is wrapped at once and then moved on with the take.
        if (auto reader = std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (folder.getChildFile ("source.wav"))))
        {
            const auto take = chapter.addTake (folder.getChildFile ("source.wav"), std::move (reader), nullptr);
            chapter.replaceRange (0, 0, take, 0, 8000, false);
        }

        PluginHost host;
        host.initialise (folder);
        check (host.knownPlugins.getNumTypes() == 0, "a host with nothing scanned knows no plugins");

        const auto version = chapter.version.load();
        const auto length = chapter.length();
        juce::String error;

        check (! applyPlugins (chapter, folder, host, {}, 0, chapter.length(), error, {}), "an empty chain is refused");

        PluginSlot bypassed;
        bypassed.description.name = "Nothing";
        bypassed.bypassed = true;
        check (! applyPlugins (chapter, folder, host, { bypassed }, 0, chapter.length(), error, {}),
               "so is a chain where everything is bypassed");
        check (error.isNotEmpty(), "and it says why rather than failing quietly");

        PluginSlot absent;
        absent.description.name = "Not installed";
        absent.description.fileOrIdentifier = folder.getChildFile ("nope.vst3").getFullPathName();
        check (! applyPlugins (chapter, folder, host, { absent }, 0, chapter.length(), error, {}),
               "so is a plugin that is not installed");
        check (error.contains ("Not installed"), "naming the one that could not be loaded: " + error);

        check (! applyPlugins (chapter, folder, host, { absent }, 500, 500, error, {}),
               "and an empty selection, before anything is loaded at all");
        check (chapter.version.load() == version && chapter.length() == length,
               "and after every one of those the chapter is untouched: no edit, no change of length");

        // Only .wav files at the top level count, because the host was given this same folder and
        // may keep files of its own there.
        bool onlySource = true;

        for (auto& f : folder.findChildFiles (juce::File::findFiles, false))
            if (f.hasFileExtension (".wav") && f.getFileName() != "source.wav")
                onlySource = false;

        check (onlySource, "nor any half-written audio in the folder");
    }

    folder.deleteRecursively();
}

