// The keyboard map: the fourteen actions a key can trigger, one rebindable key
// each, the default keys, the lookup of a key press with its forgiving
// fallbacks, the keycap names shown in tooltips, menus and the manual, and the
// "keys" object the preferences file keeps.
//
// Message thread only: key events, painting and saving preferences all happen
// there. The key codes are JUCE's own constants, so on Linux backspace is
// juce::KeyPress::backspaceKey and forward delete juce::KeyPress::deleteKey, and
// "command" is the Ctrl key.

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace lk
{

/** The keyboard actions, in the order the keymap panel lists them; none means no action. */
enum Action : int
{
    playStop = 0,
    punchAndRoll,
    record,
    keepTake,
    abandonTake,
    deleteSelection,
    roomTone,
    selectAll,
    undo,
    redo,
    zoomIn,
    zoomOut,
    fitChapter,
    fitSelection,
    none
};

/** The number of actions that carry a key (every action but none). */
constexpr int numActions = (int) none;

/** One row of the action table: its number, its display name and a one-line hint. */
struct ActionEntry
{
    int action;
    const char* name;
    const char* hint;
};

/** The actions in action order, as the keymap panel lists them. */
inline constexpr ActionEntry entries[numActions] =
{
    { playStop,        "Play / stop",       "Plays from the cursor, or stops a take and keeps it" },
    { punchAndRoll,    "Punch and roll",    "Rolls in and records over everything after the cursor" },
    { record,          "Record",            "Records at the cursor, or over the selection" },
    { keepTake,        "Keep take",         "Ends the take and keeps it" },
    { abandonTake,     "Abandon take",      "Ends the take and throws it away" },
    { deleteSelection, "Delete",            "Removes the selection and closes the gap" },
    { roomTone,        "Room tone",         "Replaces the selection with the silence from your room" },
    { selectAll,       "Select all",        "Selects the whole chapter" },
    { undo,            "Undo",              "Takes back the last edit" },
    { redo,            "Redo",              "Puts it back" },
    { zoomIn,          "Zoom in",           "Closer in on the waveform" },
    { zoomOut,         "Zoom out",          "Further out" },
    { fitChapter,      "Fit the chapter",   "Shows the whole chapter at once" },
    { fitSelection,    "Fit the selection", "Fills the window with what is selected" },
};

//==============================================================================
/** One key for every action. An unbound action holds the empty key press (key code 0,
    no modifiers, no text character). A new keymap holds the defaults.

    The slots are public: the keymap panel unbinds an action by writing the empty key
    press into its slot, without taking the key off any other action.
*/
class Keymap
{
public:
    Keymap()   { resetToDefaults(); }

    /** The key an action has out of the box: a plain key, no modifiers, no text character. */
    static juce::KeyPress defaultKey (Action action);

    /** Binds every action to its default key. */
    void resetToDefaults();

    /** Binds the action to the key exactly as given and takes that key off every other
        action, so one key never triggers two. The empty key press unbinds the action. */
    void set (Action action, const juce::KeyPress& key);

    /** The action a key press triggers, or none. Forgiving: backspace finds the action on
        forward delete, the shifted '<', '>' and '+' find the actions on ',', '.' and '=',
        and a typed character finds the action bound to that plain character. */
    Action find (const juce::KeyPress& press) const;

    /** The key's name as its keycap is marked ("space", "~", "esc", "ctrl Z"); empty when
        the action is unbound. */
    juce::String describe (Action action) const;

    /** True when the action's key is not its default: any modifier, or another key code. */
    bool differsFromDefault (Action action) const;

    /** The "keys" object of the preferences: one property per action that differs from
        its default, named by the action's number, holding the key's description (empty
        for an unbound action). A keymap at its defaults gives an empty object. */
    juce::var toVar() const;

    /** Restores the keymap from a "keys" object: the defaults, then every action the
        object names. A value that is not an object leaves the defaults. */
    void fromVar (const juce::var& v);

    std::array<juce::KeyPress, numActions> keys;

private:
    /** Steps 1 and 2 of the lookup: an exact match, then the fallback presses. */
    Action findBound (const juce::KeyPress& press) const;

    /** The first action whose key equals the press, or none. */
    Action findExact (const juce::KeyPress& press) const;

    /** The first action bound without modifiers to the plain character c, or none. */
    Action findPlainCharacter (juce::juce_wchar c) const;
};

} // namespace lk
