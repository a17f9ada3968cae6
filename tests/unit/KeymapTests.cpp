// The keyboard map: the lookup of key presses as the X11 peer delivers them (key
// code, modifiers, text character), the keycap names, and the "keys" object
// through JSON text and back.

#include <gtest/gtest.h>

#include "Keymap.h"
#include "KeymapPanel.h"
#include "Theme.h"

namespace
{
    using juce::KeyPress;
    using juce::ModifierKeys;

    constexpr int shift = ModifierKeys::shiftModifier;
    constexpr int ctrl = ModifierKeys::ctrlModifier;
    constexpr int alt = ModifierKeys::altModifier;

    // Key code and text character are separate arguments so that a row can give one without the
    // other. A text of 0 means the press carries no character.
    KeyPress key (int code, int mods = 0, juce::juce_wchar text = 0)
    {
        return KeyPress (code, ModifierKeys (mods), text);
    }

    // The value none is answered before the table is indexed, so it needs no row in entries.
    juce::String nameOf (lk::Action a)
    {
        return a == lk::none ? juce::String ("none") : juce::String (lk::entries[a].name);
    }

    /** The saved object as the preferences file holds it: JSON text, parsed back. */
    juce::var throughJsonText (const juce::var& keys)
    {
        return juce::JSON::parse (juce::JSON::toString (keys, true));
    }
}

TEST (Keymap, TheActionTableIsInActionOrder)
{
    // Names and hints are looked up by using the action as an index, as nameOf does, so row i has
    // to hold action i. A row inserted out of order would give actions each other's names.
    for (int i = 0; i < lk::numActions; ++i)
    {
        EXPECT_EQ (lk::entries[i].action, i);
        EXPECT_NE (juce::String (lk::entries[i].name), "");
    }
}

// Runs find over a fresh, const map: the lookup needs no set call first and cannot change the
// bindings. Rows with key code 0 show that the text character alone can match, and the "capital F"
// row, with text 0, shows that the key code alone can match too.
TEST (Keymap, FindOnTheDefaults)
{
    const lk::Keymap map;

    struct Row { const char* what; KeyPress press; lk::Action wanted; };

    const Row rows[] =
    {
        // As the X11 peer delivers them: the plain keys carry their own character.
        { "space",                      key (' ', 0, ' '),                             lk::playStop },
        { "the key under escape",       key ('`', 0, '`'),                             lk::punchAndRoll },
        { "r",                          key ('r', 0, 'r'),                             lk::record },
        { "shift and r types R",        key ('R', shift, 'R'),                         lk::record },
        { "return",                     key (KeyPress::returnKey, 0, '\r'),            lk::keepTake },
        { "escape",                     key (KeyPress::escapeKey, 0, 27),              lk::abandonTake },
        { "forward delete (text DEL)",  key (KeyPress::deleteKey, 0, 127),             lk::deleteSelection },
        { "backspace",                  key (KeyPress::backspaceKey, 0, 8),            lk::deleteSelection },
        { "shift and backspace",        key (KeyPress::backspaceKey, shift, 8),        lk::deleteSelection },
        { "shift and comma",            key ('<', shift, '<'),                         lk::undo },
        { "'<' by text alone",          key (0, shift, '<'),                           lk::undo },
        { "shift and period",           key ('>', shift, '>'),                         lk::redo },
        { "plus",                       key ('+', shift, '+'),                         lk::zoomIn },
        { "shift and the grave: tilde", key ('~', shift, '~'),                         lk::punchAndRoll },
        { "'~' by text alone",          key (0, shift, '~'),                           lk::punchAndRoll },
        { "minus",                      key ('-', 0, '-'),                             lk::zoomOut },
        { "zero",                       key ('0', 0, '0'),                             lk::fitChapter },
        { "capital F by key code",      key ('F', 0, 0),                               lk::fitSelection },
        // Ctrl and a letter is a menu command, not the letter: its text is a control code.
        { "ctrl and r",                 key ('r', ctrl, 0x12),                         lk::none },
        { "an unbound letter",          key ('q', 0, 'q'),                             lk::none },
        { "a cursor key",               key (KeyPress::leftKey, 0, 0),                 lk::none },
        { "the empty key press",        KeyPress(),                                    lk::none },
    };

    for (auto& r : rows)
        EXPECT_EQ (nameOf (map.find (r.press)), nameOf (r.wanted)) << r.what;
}

TEST (Keymap, BackspaceFallsBackOnlyWhileDeleteIsBoundAndBackspaceIsNot)
{
    lk::Keymap map;
    // Assigned directly instead of through set, so no other binding is touched. With
    // deleteSelection empty, backspace has nothing to fall back to.
    map.keys[lk::deleteSelection] = KeyPress();
    EXPECT_EQ (map.find (key (KeyPress::backspaceKey, 0, 8)), lk::none);

    map.set (lk::deleteSelection, key (KeyPress::deleteKey));
    // Now both keys are bound, each to its own action. An explicit binding of backspace wins over
    // the fallback, while the delete key still finds deleteSelection.
    map.set (lk::roomTone, key (KeyPress::backspaceKey));
    EXPECT_EQ (map.find (key (KeyPress::backspaceKey, 0, 8)), lk::roomTone);
    EXPECT_EQ (map.find (key (KeyPress::deleteKey, 0, 127)), lk::deleteSelection);
}

TEST (Keymap, SetMovesAKeyAndTheEmptyKeyUnbinds)
{
    lk::Keymap map;
    // The key r belongs to record by default. Setting it on playStop empties record's slot, so one
    // key never answers for two actions, and space finds nothing because an action holds a single
    // key.
    map.set (lk::playStop, key ('r'));
    EXPECT_EQ (map.find (key ('r', 0, 'r')), lk::playStop);
    EXPECT_EQ (map.keys[lk::record].getKeyCode(), 0);
    EXPECT_EQ (map.find (key (' ', 0, ' ')), lk::none);

    // A modified key is a different key: ctrl and t leaves room tone on t.
    map.set (lk::record, key ('t', ctrl, 0x14));
    EXPECT_EQ (map.find (key ('t', 0, 't')), lk::roomTone);
    EXPECT_EQ (map.find (key ('t', ctrl, 0x14)), lk::record);
    EXPECT_EQ (map.keys[lk::record].getTextCharacter(), 0x14); // kept exactly as given

    // An empty KeyPress given to set clears the action: its old key finds nothing and its
    // description is an empty string.
    map.set (lk::record, KeyPress());
    EXPECT_EQ (map.find (key ('t', ctrl, 0x14)), lk::none);
    EXPECT_EQ (map.describe (lk::record), "");

    // The reset restores both sides of the earlier move: r goes back to record and space to
    // playStop.
    map.resetToDefaults();
    EXPECT_EQ (map.find (key ('r', 0, 'r')), lk::record);
    EXPECT_EQ (map.describe (lk::playStop), "space");
}

TEST (Keymap, DescribeNamesKeysAsTheirKeycapsAreMarked)
{
    struct Row { KeyPress k; const char* wanted; };

    const Row rows[] =
    {
        { key (' '),                              "space" },
        { key ('`'),                              "~" },
        { key (0x0060 + 0x10000, 0, '`'),         "~" },          // any key typing the backtick
        { key (KeyPress::returnKey),              "return" },
        { key (KeyPress::escapeKey),              "esc" },
        { key (KeyPress::tabKey),                 "tab" },
        { key (KeyPress::backspaceKey),           "backspace" },
        { key (KeyPress::deleteKey),              "delete" },
        { key (KeyPress::deleteKey, shift),       "delete" },     // modifiers are not shown for these
        { key ('r'),                              "R" },
        { key (','),                              "," },
        { key ('z', ctrl, 0x1a),                  "ctrl Z" },
        { key ('z', ModifierKeys::commandModifier), "ctrl Z" },   // command is Ctrl here
        { key ('S', ctrl | shift),                "ctrl shift S" },
        { key ('x', alt),                         "alt X" },
        { key (KeyPress::F5Key),                  "F5" },
        { key (KeyPress::leftKey),                "cursor left" },
        { KeyPress(),                             "" },
    };

    for (auto& r : rows)
    {
        lk::Keymap map;
        // Written straight into the slot, so the description is taken from exactly this KeyPress,
        // including the empty one, and no other action gives up a key.
        map.keys[lk::record] = r.k;
        EXPECT_EQ (map.describe (lk::record), juce::String (r.wanted)) << r.k.getTextDescription();
    }

    // The value none is accepted as an argument and yields an empty string instead of reading a
    // slot.
    EXPECT_EQ (lk::Keymap().describe (lk::none), "");
}

TEST (Keymap, TheKeysObjectHoldsOnlyTheChanges)
{
    lk::Keymap map;
    // A map at its defaults saves as an empty object, so an action missing from the file means
    // "use the default".
    EXPECT_EQ (juce::JSON::toString (map.toVar(), true), "{}");

    // Case alone is no change; a modifier is.
    map.keys[lk::record] = key ('R');
    EXPECT_EQ (juce::JSON::toString (map.toVar(), true), "{}");

    map.keys[lk::selectAll] = key ('a', shift);
    // Record is still on R here, and set compares letters without case, so record loses its key.
    // With the slots changed around this line, four entries differ: record and abandonTake are
    // empty strings at 2 and 4, roomTone is "R" at 6 and selectAll is "shift + A" at 7. The empty
    // string keeps an unbound action apart from an unchanged one.
    map.set (lk::roomTone, key ('r'));
    map.keys[lk::abandonTake] = KeyPress();
    EXPECT_EQ (juce::JSON::toString (map.toVar(), true),
               "{\"2\": \"\", \"4\": \"\", \"6\": \"R\", \"7\": \"shift + A\"}");

    map.resetToDefaults();
    EXPECT_EQ (juce::JSON::toString (map.toVar(), true), "{}");
}

// Saves a map with one changed key, loads it into a fresh one and compares every action. The kinds
// cover control codes as text, function and cursor keys, the number pad, punctuation, a letter
// outside ASCII and digits.
TEST (Keymap, EveryKindOfKeySurvivesTheSettingsFile)
{
    const KeyPress kinds[] =
    {
        key ('z', ctrl, 0x1a), key ('R', shift, 'R'), key (KeyPress::F5Key), key (KeyPress::F12Key, ctrl),
        key (KeyPress::deleteKey, shift), key (KeyPress::backspaceKey), key (KeyPress::leftKey, alt),
        key (KeyPress::pageDownKey), key (KeyPress::numberPad5), key ('.', alt, '.'), key ('#'),
        key (0xe9, 0, 0xe9), key (' ', ctrl), key (KeyPress::tabKey, shift), key ('9'),
    };

    for (auto& k : kinds)
    {
        lk::Keymap map;
        map.set (lk::record, k);
        lk::Keymap loaded;
        // The loaded map starts at the defaults and fromVar applies the saved changes to it, so
        // keys that were not saved still have to come out right.
        loaded.fromVar (throughJsonText (map.toVar()));

        // Back as the same key (letters compare ignoring case), without its text character.
        const auto& back = loaded.keys[lk::record];
        // KeyPress equality ignores the text character when either side has none, so the expected
        // key is built without one. The modifiers are compared again below as raw flags.
        EXPECT_TRUE (back == key (k.getKeyCode(), k.getModifiers().getRawFlags())) << k.getTextDescription();
        EXPECT_EQ (back.getModifiers().getRawFlags(), k.getModifiers().getRawFlags()) << k.getTextDescription();
        // The press used for the lookup still has its text character, although the loaded binding
        // has lost it.
        EXPECT_EQ (loaded.find (k), lk::record) << k.getTextDescription();

        for (int i = 0; i < lk::numActions; ++i)
        {
            if (i == lk::record)
                continue;

            // This includes any action that set emptied because its key went to record. Such an
            // action must load as empty and not return to its default.
            EXPECT_EQ (loaded.keys[(size_t) i], map.keys[(size_t) i]) << k.getTextDescription() << " action " << i;
        }
    }
}

TEST (Keymap, LoadingIsForgivingOfWhatItDidNotWrite)
{
    struct Row { const char* what; juce::var v; };

    // A DynamicObject is reference counted. The var made from it in the last row takes the
    // reference and frees the object when the rows go out of scope.
    auto* withMethod = new juce::DynamicObject();
    // None of these four properties may bind anything: "0" is a usable index but holds a method,
    // 14 and -1 are not accepted as indices, and the last one is a name where a number is
    // expected.
    withMethod->setMethod ("0", [] (const juce::var::NativeFunctionArgs&) { return juce::var(); });
    withMethod->setProperty ("14", "Q");
    withMethod->setProperty ("-1", "Q");
    withMethod->setProperty ("record", "Q");

    const Row rows[] =
    {
        { "nothing",                 juce::var() },
        { "a string",                "ctrl + Z" },
        { "an array",                juce::JSON::parse ("[\"Q\", \"W\"]") },
        { "a number",                42 },
        { "no action names",         juce::var (withMethod) },
    };

    for (auto& r : rows)
    {
        lk::Keymap map;
        // The map is moved away from its defaults first. The "{}" below then shows that loading
        // starts from the defaults even when the value is no object at all, so playStop does not
        // stay on P.
        map.set (lk::playStop, key ('p'));
        map.fromVar (r.v);
        EXPECT_EQ (juce::JSON::toString (map.toVar(), true), "{}") << r.what;
    }

    // A hand-edited file that gives two actions one key: the later one keeps it.
    lk::Keymap map;
    map.fromVar (juce::JSON::parse ("{\"0\": \"Q\", \"1\": \"Q\", \"3\": 7}"));
    EXPECT_EQ (map.find (key ('q', 0, 'q')), lk::punchAndRoll);
    EXPECT_EQ (map.keys[lk::playStop].getKeyCode(), 0);
    // The JSON number 7 is read as the text "7", so the key code is that of the character '7' and
    // not the value 7.
    EXPECT_EQ (map.keys[lk::keepTake].getKeyCode(), '7');
}

TEST (KeymapPanel, ANarrowPanelStillDrawsTheKeyCaps)
{
    lk::Keymap map;
    lk::KeymapPanel panel (map);
    EXPECT_EQ (panel.getWidth(), 460);
    EXPECT_EQ (panel.getHeight(), 516);
    // The button ends at x = 294 + 150 = 444 and y = 468 + 32 = 500, which leaves 16 px to the
    // right and bottom edges of the 460 x 516 panel.
    EXPECT_EQ (panel.resetButton.getBounds(), juce::Rectangle<int> (294, 468, 150, 32));
    EXPECT_FALSE (panel.resetButton.getWantsKeyboardFocus());
    EXPECT_EQ (panel.rowAt ({ 20, 36 }), 0);
    // Rows are 30 px high and start at y = 36, so row 13 covers y = 426 to 455 and this point is
    // its last pixel line. The first line above row 0, and x = 444 where the right margin begins,
    // belong to no row.
    EXPECT_EQ (panel.rowAt ({ 20, 36 + 30 * 13 + 29 }), 13);
    EXPECT_EQ (panel.rowAt ({ 20, 35 }), -1);
    EXPECT_EQ (panel.rowAt ({ 444, 50 }), -1);

    // 184 px leaves nothing for names and hints; the caps are at x = 40, 128 wide.
    panel.setSize (184, 516);
    const auto image = panel.createComponentSnapshot (panel.getLocalBounds(), false);
    const auto& p = lk::pal();
    // Row 4 starts at y = 36 + 30 * 4 = 156, so both points lie 8 px below its top. x = 45 is
    // inside the cap and must have the cap's fill; x = 30 is left of it and must still be bare
    // page.
    EXPECT_EQ (image.getPixelAt (45, 36 + 30 * 4 + 8).getARGB(), p.well.getARGB());
    EXPECT_EQ (image.getPixelAt (30, 36 + 30 * 4 + 8).getARGB(), p.page.getARGB()) << "no name drawn";
}

TEST (KeymapPanel, EveryHintIsShownWholeInItsRowAtTheSettingsPagesWidth)
{
    // The Shortcuts page fills the 580 px settings dialog.
    lk::Keymap map;
    lk::KeymapPanel panel (map);
    panel.setSize (580, 516);

    for (int i = 0; i < lk::numActions; ++i)
    {
        // The characters are read back from the finished glyph layout, so a hint that was
        // shortened to fit would show up as different text.
        auto layout = panel.hintLayout (i);
        juce::String shown;

        for (int g = 0; g < layout.getNumGlyphs(); ++g)
            shown << juce::String::charToString (layout.getGlyph (g).getCharacter());

        const juce::String hint (lk::entries[i].hint);
        // Spaces are dropped on both sides because a hint wrapped onto a second line may lose the
        // space at the break. Only the visible characters have to agree.
        EXPECT_EQ (shown.removeCharacters (" "), hint.removeCharacters (" ")) << hint;

        const auto bounds = layout.getBoundingBox (0, -1, true);
        const auto row = panel.rowBounds (i).toFloat();
        EXPECT_GE (bounds.getY(), row.getY()) << hint;
        EXPECT_LE (bounds.getBottom(), row.getBottom()) << hint;
        // 144 px is the 128 px cap plus its 16 px margin, so the text has to end at x = 436 or
        // before.
        EXPECT_LE (bounds.getRight(), 580.0f - 144.0f) << hint << ": clear of the key cap";
    }
}
