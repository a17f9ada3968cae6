#include "Menus.h"

#include "MainComponent.h"

namespace lk
{

juce::StringArray Menus::getMenuBarNames()
{
    return { "File", "Edit", "Effects", "Macros", "Help" };
}

juce::PopupMenu Menus::getMenuForIndex (int topLevelMenuIndex, const juce::String&)
{
    return main.buildMenu (topLevelMenuIndex);
}

void Menus::menuItemSelected (int menuItemID, int)
{
    main.runMenuItem (menuItemID);
}

} // namespace lk
