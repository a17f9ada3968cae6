// The menu-bar model of the main window. On Linux the bar sits inside the
// window (juce::DocumentWindow::setMenuBar); the window owns the model and
// removes it before the main component it serves is deleted.
//
// Threads: message thread only.

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lk
{

class MainComponent;

class Menus : public juce::MenuBarModel
{
public:
    explicit Menus (MainComponent& owner) : main (owner) {}
    ~Menus() override = default;

    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected (int menuItemID, int topLevelMenuIndex) override;

    MainComponent& main;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Menus)
};

} // namespace lk
