// The self-check's opening group: keyboard map.

#include "SelfTest.h"

#include "Keymap.h"

// 10 keyboard map: the default keys and the words shown for them, the lookup's
// fallbacks, a key moved to another action, and the preferences form saved and
// loaded back. No audio and no files.
void lk::SelfTest::keyboardMap()
{
    // Builds a key with no modifiers and no text character, so the lookups below have just the key
    // code to go on.
    const auto press = [] (int keyCode) { return juce::KeyPress (keyCode, juce::ModifierKeys(), 0); };

    Keymap map {};
    map.resetToDefaults();
    check (map.find (press (juce::KeyPress::spaceKey)) == Action::playStop, "space plays and stops out of the box");
    const auto playName = map.describe (Action::playStop);
    check (playName == "space", "and says so in words a tooltip can use (" + playName + ")");
    check (map.find (press ('`')) == Action::punchAndRoll, "the key under escape punches and rolls");
    const auto punchName = map.describe (Action::punchAndRoll);
    check (punchName == "~", "and is written the way the keycap is marked (" + punchName + ")");
    // The bare '<' arrives without a shift flag, so this exercises the lookup by the character
    // that shift and comma produce.
    check (map.find (press ('<')) == Action::undo, "shift and comma still undoes");
    check (map.find (press (juce::KeyPress::backspaceKey)) == Action::deleteSelection, "and backspace deletes, like delete");

    map.set (Action::roomTone, press ('r'));
    check (map.find (press ('r')) == Action::roomTone, "a key moved to another action follows it");
    // A default KeyPress has key code 0, which is how an unbound action is recognised here.
    check (map.keys[Action::record].getKeyCode() == 0, "and comes off the one that had it, rather than doing both");

    // Written straight into the table rather than through set. Record has already lost r, so
    // nobody owns it now.
    map.keys[Action::roomTone] = juce::KeyPress();
    check (map.find (press ('r')) == Action::none, "an unbound key does nothing");

    map.set (Action::fitChapter, press ('9'));
    const auto saved = map.toVar();

    Keymap reloaded {};
    // The defaults must be in place before fromVar, because the saved form holds just the changes
    // and is laid over them.
    reloaded.resetToDefaults();
    reloaded.fromVar (saved);
    check (reloaded.find (press ('9')) == Action::fitChapter, "a changed key survives being saved and loaded");
    check (reloaded.find (press (juce::KeyPress::spaceKey)) == Action::playStop, "and the ones left alone are still themselves");

    // Stays empty if the saved form is not an object, so the check below fails instead of reading
    // through a null pointer.
    juce::String count;

    if (auto* object = saved.getDynamicObject())
        count = juce::String (object->getProperties().size());

    // The three are record, which lost r, roomTone, which was emptied, and fitChapter, which took
    // 9.
    check (count == "3", "and only the changes are written down (" + count + " of them)");

    Keymap reset {};
    reset.resetToDefaults();
    reset.fromVar (saved);
    reset.resetToDefaults();
    const auto& fit = reset.keys[Action::fitChapter];
    const auto code = fit.getKeyCode();
    // Codes above 255 are kept out of the character conversion, so a special key cannot be taken
    // for a character.
    check (! fit.getModifiers().isAnyModifierKeyDown()
               && (code == '0' || (code <= 255 && juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) code) == '0')),
           "putting the keys back restores the defaults");
}

