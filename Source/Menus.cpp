/*
 * Turns plain state into what the menu bar shows: the line explaining greyed items, and the
 * plug-in list sorted and grouped by maker. The bar model itself only forwards, asking one
 * callback for a menu when it opens and handing the chosen number to the other. A text listing of
 * a finished menu can be made without displaying it.
 */
#include "Menus.h"

#include <cstdio>

namespace lk
{

//==============================================================================
juce::String MenuRules::reason() const
{
    // The order sets which obstacle is named when several hold: a running transport with no
    // selection reports the transport.
    if (! idle)
        return "Stop the transport first";

    if (panelOpen)
        return "Close the panel at the bottom first";

    if (! audioInReach)
        return "No audio on this track yet";

    // Only the repairs and fades wait on this, so Master may already be open while this line
    // shows.
    if (! hasSel)
        return "Select part of the waveform for the rest";

    return {};
}

juce::String MenuRules::macrosReason (bool idle)
{
    return idle ? juce::String() : juce::String ("Stop the transport first");
}

//==============================================================================
PluginMenuOrder PluginMenuOrder::of (const juce::Array<juce::PluginDescription>& known)
{
    PluginMenuOrder order;
    order.types = known;

    if (order.types.size() >= 2)
        std::stable_sort (order.types.begin(), order.types.end(),
                          [] (const juce::PluginDescription& a, const juce::PluginDescription& b)
                          {
                              const auto byMaker = a.manufacturerName.compareIgnoreCase (b.manufacturerName);

                              if (byMaker != 0)
                                  return byMaker < 0;

                              return a.name.compareIgnoreCase (b.name) < 0;
                          });

    juce::String groupMaker;

    for (int i = 0; i < order.types.size(); ++i)
    {
        const auto maker = order.types.getReference (i).manufacturerName.trim();

        // The first entry needs its own test: an empty maker sorts first and would match the still
        // empty groupMaker, losing its header. Makers "", "acme", "Acme" give headers "Other",
        // "acme", "".
        if (i == 0 || ! maker.equalsIgnoreCase (groupMaker))
        {
            groupMaker = maker;
            order.headers.add (maker.isEmpty() ? juce::String ("Other") : maker);
        }
        else
        {
            // An empty header keeps both arrays the same length, so one index serves both.
            order.headers.add ({});
        }
    }

    return order;
}

//==============================================================================
juce::StringArray Menus::getMenuBarNames()
{
    return { "File", "Edit", "Effects", "Macros", "Help" };
}

juce::PopupMenu Menus::getMenuForIndex (int topLevelMenuIndex, const juce::String&)
{
    return build != nullptr ? build (topLevelMenuIndex) : juce::PopupMenu();
}

void Menus::menuItemSelected (int menuItemID, int)
{
    if (run != nullptr)
        run (menuItemID);
}

juce::String Menus::listing (const juce::PopupMenu& menu)
{
    juce::String text;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();

        if (item.isSeparator)
        {
            text << "  ----\n";
        }
        else if (item.isSectionHeader)
        {
            text << "  == " << item.text << " ==\n";
        }
        else
        {
            char line[1024];
            // Output longer than the buffer is cut at 1023 bytes, losing the newline too; the
            // 44-column padding counts bytes, not characters.
            std::snprintf (line, sizeof (line), "  %-44s id %-5d %s\n", item.text.toRawUTF8(), item.itemID,
                           item.isEnabled ? "" : "(greyed)");
            text << juce::String::fromUTF8 (line);
        }
    }

    return text;
}

} // namespace lk
