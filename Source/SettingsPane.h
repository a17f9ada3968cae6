// The Settings window's content: the tabs (Audio, Shortcuts, About) the main component
// fills and shows in a dialog with a native title bar.
//
// Threads: message thread only.

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "KeptWindowImage.h"

namespace lk
{

class SettingsPane : public juce::Component
{
public:
    SettingsPane() : tabs (juce::TabbedButtonBar::TabsAtTop)
    {
        tabs.setOutline (0);
        addAndMakeVisible (tabs);
    }

    ~SettingsPane() override = default;

    void resized() override
    {
        tabs.setBounds (getLocalBounds());
    }

    juce::TabbedComponent tabs;

private:
    // Without it a list opened by a quick click after a rest of 3 s closed again at
    // once: see KeptWindowImage.h.
    KeptWindowImage keptImage { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsPane)
};

} // namespace lk
