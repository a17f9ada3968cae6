#include "Keymap.h"

namespace lk
{

namespace
{
    /** Key codes below 256 compare ignoring case, as juce::KeyPress compares them. */
    bool sameKeyCode (int a, int b) noexcept
    {
        return a == b
            || (a < 256 && b < 256
                && juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) a)
                     == juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) b));
    }

    /** A key press of the code alone: no modifiers, no text character. */
    juce::KeyPress plain (int keyCode)
    {
        // With no text character on one side, juce::KeyPress compares only code and modifiers, so
        // such a key matches a real press whatever text that press carries.
        return juce::KeyPress (keyCode, juce::ModifierKeys(), 0);
    }

    /** The shifted characters that find the action on their unshifted key. */
    struct ShiftedKey
    {
        juce::juce_wchar shifted;
        int unshifted;
    };

    constexpr ShiftedKey shiftedKeys[] = { { '<', ',' }, { '>', '.' }, { '+', '=' }, { '~', '`' } };
}

//==============================================================================
juce::KeyPress Keymap::defaultKey (Action action)
{
    switch (action)
    {
        case playStop:        return plain (juce::KeyPress::spaceKey);
        case punchAndRoll:    return plain ('`');
        case record:          return plain ('r');
        case keepTake:        return plain (juce::KeyPress::returnKey);
        case abandonTake:     return plain (juce::KeyPress::escapeKey);
        case deleteSelection: return plain (juce::KeyPress::deleteKey);
        case roomTone:        return plain ('t');
        case selectAll:       return plain ('a');
        case undo:            return plain (',');
        case redo:            return plain ('.');
        case zoomIn:          return plain ('=');
        case zoomOut:         return plain ('-');
        case fitChapter:      return plain ('0');
        case fitSelection:    return plain ('f');
        // An action without a default falls through to an invalid key, whose code is 0; the
        // lookups treat that as unbound.
        case none:            break;
    }

    return {};
}

void Keymap::resetToDefaults()
{
    // Written straight into the slots, without set: the defaults are all different, so none can
    // clash.
    for (int i = 0; i < numActions; ++i)
        keys[(size_t) i] = defaultKey ((Action) i);
}

void Keymap::set (Action action, const juce::KeyPress& key)
{
    jassert (action >= 0 && action < numActions); // none has no slot

    // The assertion is gone in a release build, so the range is tested again before it is used as
    // an index.
    if (action < 0 || action >= numActions)
        return;

    // Giving the key of one action to another leaves the first with none: after set (record, t),
    // roomTone is unbound until it gets a new key.
    for (int i = 0; i < numActions; ++i)
        if (i != action && keys[(size_t) i] == key)
            keys[(size_t) i] = juce::KeyPress();

    keys[(size_t) action] = key;
}

//==============================================================================
Action Keymap::findExact (const juce::KeyPress& press) const
{
    // Unbound slots are passed over, or an empty press would match the first of them.
    for (int i = 0; i < numActions; ++i)
        if (keys[(size_t) i].getKeyCode() != 0 && keys[(size_t) i] == press)
            return (Action) i;

    return none;
}

// Looks only at keys bound without modifiers, so a typed r does not set off an action bound to
// ctrl and r.
Action Keymap::findPlainCharacter (juce::juce_wchar c) const
{
    for (int i = 0; i < numActions; ++i)
    {
        const auto& key = keys[(size_t) i];

        if (key.getKeyCode() != 0 && ! key.getModifiers().isAnyModifierKeyDown()
            && sameKeyCode (key.getKeyCode(), (int) c))
            return (Action) i;
    }

    return none;
}

Action Keymap::findBound (const juce::KeyPress& press) const
{
    const auto exact = findExact (press);

    if (exact != none)
        return exact;

    // Backspace deletes as long as forward delete is bound and backspace is not.
    if (press.getKeyCode() == juce::KeyPress::backspaceKey)
    {
        const auto asDelete = findBound (plain (juce::KeyPress::deleteKey));

        if (asDelete != none)
            return asDelete;
    }

    // A shifted punctuation key still finds the action on its unshifted key.
    const auto text = juce::CharacterFunctions::toLowerCase (press.getTextCharacter());

    for (auto& s : shiftedKeys)
    {
        // Either the key code or the text may carry the shifted character, so both are tested.
        // With the default keys, '+' is looked up as '=' and finds zoomIn. No unshifted key in the
        // table is also a shifted one, so this recursion is one step deep.
        if (press.getKeyCode() == (int) s.shifted || text == s.shifted)
        {
            const auto asUnshifted = findBound (plain (s.unshifted));

            if (asUnshifted != none)
                return asUnshifted;
        }
    }

    return none;
}

Action Keymap::find (const juce::KeyPress& press) const
{
    const auto bound = findBound (press);

    if (bound != none)
        return bound;

    // A typed character finds the action on that plain character, whatever modifier
    // produced it (shift and r still records).
    const auto text = juce::CharacterFunctions::toLowerCase (press.getTextCharacter());

    // A press without text has character 0 and is left out, as is anything beyond ASCII.
    if (text >= 1 && text <= 127)
        return findPlainCharacter (text);

    return none;
}

//==============================================================================
juce::String Keymap::describe (Action action) const
{
    if (action < 0 || action >= numActions)
        return {};

    const auto& key = keys[(size_t) action];
    const auto code = key.getKeyCode();

    // An empty text means that no key is bound.
    if (code == 0)                                 return {};
    if (code == juce::KeyPress::tabKey)            return "tab";
    if (code == juce::KeyPress::returnKey)         return "return";
    if (code == juce::KeyPress::escapeKey)         return "esc";
    if (code == juce::KeyPress::spaceKey)          return "space";
    if (code == juce::KeyPress::backspaceKey)      return "backspace";
    if (code == juce::KeyPress::deleteKey)         return "delete";

    // The keycap of the key under escape is marked with the tilde.
    if (code == '`' || key.getTextCharacter() == '`')
        return "~";

    // JUCE joins modifiers with " + ", so "ctrl + shift + R" is shown as "ctrl shift R".
    return key.getTextDescription()
              .replace ("command + ", "cmd ")
              .replace ("shift + ", "shift ")
              .replace ("option + ", "opt ")
              .replace ("alt + ", "alt ")
              .replace ("ctrl + ", "ctrl ");
}

//==============================================================================
bool Keymap::differsFromDefault (Action action) const
{
    const auto& key = keys[(size_t) action];

    // No default has a modifier, so a modifier alone makes a key different. This must change if a
    // default ever gets one.
    if (key.getModifiers().isAnyModifierKeyDown())
        return true;

    const auto code = key.getKeyCode();
    const auto wanted = defaultKey (action).getKeyCode();

    // Among character codes case is ignored, so R in place of r is no change. An unbound action
    // has code 0, which matches no default, and counts as different.
    if (code <= 255 && wanted <= 255)
        return ! sameKeyCode (code, wanted);

    return code != wanted;
}

juce::var Keymap::toVar() const
{
    auto* object = new juce::DynamicObject();
    juce::var result (object);

    for (int i = 0; i < numActions; ++i)
    {
        if (! differsFromDefault ((Action) i))
            continue;

        const auto& key = keys[(size_t) i];
        // The property name is the action's number, so renumbering the actions would move saved
        // keys to other actions. An empty text records a key that was taken away; a missing
        // property means the default.
        object->setProperty (juce::String (i), key.getKeyCode() == 0 ? juce::String() : key.getTextDescription());
    }

    return result;
}

void Keymap::fromVar (const juce::var& v)
{
    // Comes first, so a value that is not an object leaves the defaults in place and not the
    // previous keys.
    resetToDefaults();

    auto* object = v.getDynamicObject();

    if (object == nullptr)
        return;

    // Swapped keys survive one at a time: with record on t and roomTone on r, the first set clears
    // the other action's default, and the second fills that slot again. Where two actions name one
    // key, the higher number keeps it.
    for (int i = 0; i < numActions; ++i)
    {
        const juce::Identifier name { juce::String (i) };

        if (! object->hasProperty (name))
            continue;

        const auto& value = object->getProperty (name);

        if (value.isMethod())
            continue;

        const auto text = value.toString();

        // Through set, so a hand-edited file that gives two actions one key still leaves
        // each key on one action; a file this keymap wrote loads back exactly.
        set ((Action) i, text.isEmpty() ? juce::KeyPress() : juce::KeyPress::createFromDescription (text));
    }
}

} // namespace lk
