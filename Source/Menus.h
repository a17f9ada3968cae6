// The menu-bar model of the main window, and the rules its Effects menu follows.
// On Linux the bar sits inside the window (juce::DocumentWindow::setMenuBar); the
// window owns the model and removes it before the main component it serves is
// deleted.
//
// Threads: message thread only. MenuRules is a plain value and may be made anywhere.

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace lk
{

//==============================================================================
/**
    What the Effects menu offers, from five facts of the window. The menu is built
    from this value and the self-check states the same value for fixed states, so
    the two can never disagree.

    The effects (stages and plug-ins) ask only that nothing else is going on: their
    own Apply refuses an empty lane and names it. Master also needs raw audio in
    reach; the repairs and fades need a selection.
*/
struct MenuRules
{
    bool idle = false;           // the transport is stopped and no job runs
    bool panelOpen = false;      // a panel at the bottom, or a plug-in or stage window on the chapter
    bool audioInReach = false;   // audio on the focused lane or on the lane Master works on
    bool hasSel = false;         // a selection of at least one sample
    bool anyRaw = false;         // audio Master would still change

    bool ready() const noexcept     { return idle && ! panelOpen; }
    bool effect() const noexcept    { return ready(); }
    bool scan() const noexcept      { return ready(); }
    bool master() const noexcept    { return ready() && audioInReach && anyRaw; }
    bool acxTest() const noexcept   { return ready() && audioInReach; }
    bool repairs() const noexcept   { return ready() && hasSel; }
    bool fades() const noexcept     { return repairs(); }

    /** The greyed line at the top of the menu: the first thing in the way, or empty. */
    juce::String reason() const;

    /** The Macros menu asks one thing, whether the window is idle: empty when every item
        is open, else the line that greys them all. Nothing about the chapter. */
    static juce::String macrosReason (bool idle);
};

//==============================================================================
/** The plug-in groups of the Effects menu: the known types in the menu's order
    and, for each, the header to put before it (empty when it joins the group
    above). Index i of `types` is menu item 1000 + i. */
struct PluginMenuOrder
{
    juce::Array<juce::PluginDescription> types;
    juce::StringArray headers;

    static PluginMenuOrder of (const juce::Array<juce::PluginDescription>& known);
};

//==============================================================================
/** The bar's model. It holds no menus of its own: the window that owns it builds each
    one when it opens (buildMenu, given the top-level index) and runs what was chosen
    (runMenuItem, given the item's number). */
class Menus : public juce::MenuBarModel
{
public:
    Menus (std::function<juce::PopupMenu (int topLevelMenuIndex)> buildMenu,
           std::function<void (int menuItemID)> runMenuItem)
        : build (std::move (buildMenu)), run (std::move (runMenuItem)) {}

    ~Menus() override = default;

    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected (int menuItemID, int topLevelMenuIndex) override;

    /** The top-level entries of a menu as the menu dump prints them: separators,
        section headers and items with their number and a greyed mark. */
    static juce::String listing (const juce::PopupMenu& menu);

private:
    const std::function<juce::PopupMenu (int)> build;
    const std::function<void (int)> run;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Menus)
};

} // namespace lk
