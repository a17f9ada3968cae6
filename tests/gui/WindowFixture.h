// The program's main window on the desktop, for the display tests that drive it: the
// main component in a window of its own (with the menu bar, where a test wants it),
// opened and closed as the program does.

#pragma once

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "MainComponent.h"
#include "Menus.h"
#include "Theme.h"

#include "DisplayTest.h"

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
            model = std::make_unique<lk::Menus> (*main);
            main->menus = model.get();
        }

        window = std::make_unique<juce::DocumentWindow> ("Marl Zor", lk::pal().window, juce::DocumentWindow::allButtons, true);
        window->setUsingNativeTitleBar (true);

        if (model != nullptr)
            window->setMenuBar (model.get());

        window->setContentNonOwned (main, true);
        window->setTopLeftPosition (20, 20);
        window->setVisible (true);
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
    }

    lk::MainComponent* main = nullptr;
    std::unique_ptr<lk::Menus> model;
    std::unique_ptr<juce::DocumentWindow> window;
};

} // namespace displaytest
