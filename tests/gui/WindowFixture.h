// The program's main window on the desktop, for the display tests that drive it: the
// main component in a window of its own (with the menu bar, where a test wants it),
// opened and closed as the program does.

#pragma once

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "MainComponent.h"
#include "Menus.h"
#include "Peaks.h"
#include "StrandedEvents.h"
#include "Theme.h"

#include "DisplayTest.h"

#include <cmath>
#include <functional>

namespace displaytest
{

class MainWindowTest : public ::testing::Test
{
protected:
    /** Clears the projects folder and opens the window, returning once it shows. With
        withMenuBar, the bar the program's own window carries; prepare, when given, sees
        the new component before anything else does. */
    void openWindow (bool withMenuBar, const std::function<void (lk::MainComponent&)>& prepare = {})
    {
        lk::MainComponent::projectsFolder().deleteRecursively();
        main = new lk::MainComponent();

        if (prepare != nullptr)
            prepare (*main);

        if (withMenuBar)
        {
            model = std::make_unique<lk::Menus> ([m = main] (int index) { return m->buildMenu (index); },
                                                 [m = main] (int id) { m->runMenuItem (id); });
            main->setMenus (model.get());
        }

        window = std::make_unique<juce::DocumentWindow> ("Marl Zor", lk::pal().window, juce::DocumentWindow::allButtons, false);
        window->setUsingNativeTitleBar (true);

        if (model != nullptr)
            window->setMenuBar (model.get());

        window->setContentNonOwned (main, true);
        window->setTopLeftPosition (20, 20);
        // On the desktop once it has its size and place, as the program's window is.
        window->addToDesktop();
        window->setVisible (true);

        // As the program has it beside its window: X input read in with another request's
        // reply reaches its window, rather than waiting for the next event to arrive.
        strandedEvents = std::make_unique<lk::StrandedEvents>();
        pumpUntil ([this] { return main->isShowing(); }, 5000);
    }

    /** On a loaded machine the window manager's first answer about the window's size
        can arrive late and shrink it; the program's own size is asked for once more. */
    void keepProgramSize()
    {
        if (main->getWidth() != 1280 || main->getHeight() != 800)
        {
            window->setContentComponentSize (1280, 800);
            pumpUntil ([this] { return main->getWidth() == 1280 && main->getHeight() == 800; }, 3000);
        }
    }

    /** Deletes the component as the program's window does: the window first lets go. */
    void closeWindow()
    {
        if (window != nullptr)
        {
            if (model != nullptr)
                window->setMenuBar (nullptr);

            window->clearContentComponent();
        }

        window.reset();
        model.reset();
        delete main;
        main = nullptr;
        strandedEvents.reset();
    }

    lk::MainComponent* main = nullptr;
    std::unique_ptr<lk::Menus> model;
    std::unique_ptr<juce::DocumentWindow> window;
    std::unique_ptr<lk::StrandedEvents> strandedEvents;
};

/** Writes a mono 24-bit tone of n samples into folder, for a lane to hold. */
inline juce::File writeLaneTone (const juce::File& folder, const juce::String& name, int n)
{
    const auto file = folder.getChildFile (name);
    juce::AudioBuffer<float> audio (1, n);

    for (int i = 0; i < n; ++i)
        audio.setSample (0, i, 0.3f * std::sin ((float) i * 0.05f));

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 44100.0, 1, 24, {}, 0));

    if (writer != nullptr)
        writer->writeFromAudioSampleBuffer (audio, 0, n);

    return file;
}

/** Lays a tone over the start of a lane, as a take recorded there would be. */
inline void layLaneTone (lk::MainComponent& main, int lane, int n)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto file = writeLaneTone (main.getWorkingFolder(), "take" + juce::String (lane + 1) + ".wav", n);
    auto& chapter = main.getSession().track (lane).chapter;
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    auto peaks = std::make_unique<lk::Peaks>();
    peaks->buildFrom (*reader);
    const auto take = chapter.addTake (file, std::move (reader), std::move (peaks));
    chapter.replaceRange (0, 0, take, 0, n, false);
}

} // namespace displaytest
