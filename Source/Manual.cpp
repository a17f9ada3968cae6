/*
 * Builds the manual as one tall page inside a scrolling viewport. The constructor runs build() for
 * the text, then lays out and measures each block once, leaving heights and layouts on the page
 * under the same index as the blocks. Painting does no layout: it walks down the blocks adding up
 * the same spacing, so the two walks must stay in step. show() hands a new manual to a window, and
 * a small listener deletes that window, with the manual inside it, once it is hidden.
 */
#include "Manual.h"

#include "Paragraph.h"
#include "Theme.h"

#include <cmath>

namespace lk
{

namespace
{
    /** Deletes a window once it has been hidden. The manual's window is not modal, and
        its close button and Escape only hide it, so nothing else would delete it. */
    struct DeleteWhenHidden : public juce::ComponentListener
    {
        void componentVisibilityChanged (juce::Component& window) override
        {
            // Being shown calls this too: show() adds the listener before its setVisible (true),
            // so that first call must do nothing.
            if (window.isVisible())
                return;

            // The delete waits for a later message because the window is still inside its own
            // visibility change here and would return into a deleted object. The SafePointer turns
            // null if the window goes first, or if a second hide queued a second delete, and
            // deleting null does nothing.
            juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<juce::Component> (&window)]
                                             { delete safe.getComponent(); });
        }

        // Ends the listener's life with the window's: show() makes it with new and keeps no
        // pointer to it, so it has to delete itself.
        void componentBeingDeleted (juce::Component& window) override
        {
            window.removeComponentListener (this);
            delete this;
        }
    };
}

//==============================================================================
Manual::Page::Page (const std::vector<Block>& b) : blocks (&b)
{
    // An opaque component promises to cover its whole area, which paint() keeps by filling the
    // clip before anything else. Without that fill, stale pixels would show between the blocks.
    setOpaque (true);
}

void Manual::Page::paint (juce::Graphics& g)
{
    const auto& p = pal();
    g.fillAll (p.page);

    // The same top margin the constructor starts from; a different value here would shift every
    // block against the page height worked out there.
    int y = 30;

    const auto clip = g.getClipBounds();

    // An index counts only when all three lists have it, so a page whose heights and layouts are
    // not filled in yet paints just its background.
    for (size_t i = 0; i < blocks->size() && i < heights.size() && i < layouts.size(); ++i)
    {
        const auto& block = (*blocks)[i];
        const auto top = y + spaceAbove (block.kind);
        const auto h = heights[i];
        // Moved on before the clip test, so a skipped block still pushes the later ones down. A
        // heading 20 px high reached at y = 200 has its top at 222 and leaves y at 254.
        y = top + h + spaceAfter (block.kind);

        // The note box reaches 10 px above and below its text.
        if (top + h + 10 < clip.getY() || top - 10 > clip.getBottom())
            continue;

        if (block.kind == Block::lockup)
        {
            // The lockup is drawn directly, as its layout is an empty placeholder. The 27 is the
            // size lockupHeight() measures for, so the two change together.
            drawLockup (g, juce::Rectangle<float> (30.0f, (float) top, 500.0f, (float) h), 27.0f, 1.0f, 1.0f, 46.0f);
        }
        else
        {
            if (block.kind == Block::noteBox)
            {
                g.setColour (p.panelTop);
                // The box runs from 18 to 542 on the 560 px page, an 18 px margin each side, and
                // its text from 42 to 518, 24 px inside the box.
                g.fillRoundedRectangle (18.0f, (float) top - 10.0f, 524.0f, (float) h + 20.0f, 8.0f);
                g.setColour (p.accentDark);
                // Inset by half a pixel on each side, so the 1 px line falls on whole pixels just
                // inside the edge of the fill.
                g.drawRoundedRectangle (18.5f, (float) top - 9.5f, 523.0f, juce::jmax ((float) h + 19.0f, 0.0f), 8.0f, 1.0f);
            }

            layouts[i].draw (g, juce::Rectangle<float> ((float) leftOf (block.kind), (float) top,
                                                        (float) widthOf (block.kind), (float) h));
        }
    }
}

//==============================================================================
Manual::Manual (const Keymap& keys) : keymap (keys)
{
    // The text has to be complete first: the loop below lays out what build() appended, and
    // nothing lays out blocks added later.
    build();

    // The page keeps a pointer to this vector, not a copy. The member order keeps that valid,
    // since blocks is declared before pageComponent and so is destroyed after it.
    pageComponent = std::make_unique<Page> (blocks);
    int y = 30;

    for (auto& block : blocks)
    {
        const auto isLockup = block.kind == Block::lockup;
        // The lockup gets an empty layout so that layouts, heights and blocks keep matching
        // indexes.
        pageComponent->layouts.push_back (isLockup ? juce::TextLayout() : layOut (block));
        const auto h = isLockup ? lockupHeight() : layoutHeight (pageComponent->layouts.back());
        pageComponent->heights.push_back (h);
        y += spaceAbove (block.kind) + h + spaceAfter (block.kind);
    }

    // The last 30 is the bottom margin. It comes on top of the final block's own space, so a
    // closing paragraph has 42 px beneath it.
    pageComponent->setSize (560, blocks.empty() ? 60 : y + 30);

    viewport.setScrollBarsShown (true, false);
    viewport.setViewedComponent (pageComponent.get(), false);
    addAndMakeVisible (viewport);
    // Done last, as it calls resized(), which fits the viewport to the new size. The window
    // content is 16 px wider than the page, which leaves room for the vertical scroll bar.
    setSize (576, 640);
}

Manual::~Manual()
{
    // The viewport shows the page without owning it: let go before the page goes.
    viewport.setViewedComponent (nullptr, false);
}

void Manual::show (const Keymap& keys)
{
    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = "How Marl works";
    options.dialogBackgroundColour = pal().page;
    // The window takes ownership of the manual, so deleting the window is enough to free both.
    options.content.setOwned (new Manual (keys));
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = true;
    options.useBottomRightCornerResizer = false;

    // Not launchAsync(): that makes the dialog modal, and the manual is read beside the
    // program while the user works in it.
    auto* window = options.create();
    // Added before the window is first shown, so no hide can be missed. The pointer is not kept
    // because the listener frees itself.
    window->addComponentListener (new DeleteWhenHidden());
    window->setVisible (true);
    window->toFront (true);
}

//==============================================================================
juce::Font Manual::fontFor (int kind)
{
    switch (kind)
    {
        case Block::heading:   return uiFont (15.0f, true);
        case Block::noteBox:   return uiFont (12.0f, false);
        default:               return uiFont (12.5f, false);
    }
}

// Left edge and width go together: 30 + 500 leaves a 30 px right margin, and the note's 42 + 476
// leaves 42.
int Manual::leftOf (int kind)       { return kind == Block::noteBox ? 42 : 30; }
int Manual::widthOf (int kind)      { return kind == Block::noteBox ? 476 : 500; }
int Manual::spaceAbove (int kind)   { return kind == Block::heading ? 22 : 0; }

// Adds to the next block's spaceAbove(), so a paragraph and the heading after it stand 12 + 22 =
// 34 px apart. The note's 24 leaves 14 px clear under its box, which reaches 10 px below the text.
int Manual::spaceAfter (int kind)
{
    switch (kind)
    {
        case Block::lockup:    return 26;
        case Block::noteBox:   return 24;
        default:               return 12;
    }
}

int Manual::lockupHeight()
{
    // 5.4 and 9.45 are 0.2 and 0.35 of 27, so a new lockup size means changing all three. Were
    // each font's height equal to its size, this would be 19.44 + 5.4 + 9.45 = 34.29, rounded up
    // to 35 so that nothing is cut short.
    return (int) std::ceil (0.72f * uiFont (27.0f, true).getHeight() + 5.4f + uiFont (9.45f, true).getHeight());
}

juce::TextLayout Manual::layOut (const Block& block)
{
    const auto& p = pal();
    // The colour is settled here, at layout time; paint() passes none when it draws the text.
    const auto colour = block.kind == Block::heading ? p.accent
                      : block.kind == Block::noteBox ? p.dim
                                                     : p.text;
    return layParagraph (block.text, fontFor (block.kind), colour, (float) widthOf (block.kind));
}

juce::String Manual::keyName (Action action) const
{
    const auto name = keymap.describe (action);
    return name.isNotEmpty() ? name : juce::String ("(unassigned)");
}

//==============================================================================
void Manual::build()
{
    // Blocks appear on the page in the order they are added. Nothing is cleared first, so a second
    // build() would append the whole text again.
    const auto add = [this] (int kind, juce::String text) { blocks.push_back ({ kind, std::move (text) }); };

    add (Block::lockup, {});
    add (Block::body, "Marl is a lightweight, easy-to-use DAW for voiceover and audiobook narration. It has everything you'll need, and nothing you won't, to deliver mastered, ACX-compliant files; no technical knowledge required. Please take a minute to read the tips below.");
    add (Block::heading, "Setting up");
    add (Block::body, "Marl will automatically select your recording and playback devices. If either needs to be changed, you can select these in settings. Just click the settings icon to the right.");
    add (Block::body, "Marl records at whatever sample rate your interface is running, and converts the finished file to the 44.1 kHz ACX requires when you export. There is nothing to set and nothing to check.");
    add (Block::heading, "Recording");
    // Only the key names are looked up. Other facts in the text, such as the 1 to 8 second
    // pre-roll here or the limit of 4 tracks below, are plain words to be kept true by hand.
    add (Block::body, juce::String ("Press ")
                        + keyName (Action::record)
                        + " to record, or "
                        + keyName (Action::punchAndRoll)
                        + " to punch and roll. The pre-roll knob beside the button allows you to adjust the length of the pre-roll from 1 to 8 seconds."
                        + " Placing the cursor anywhere in the waveform and pressing "
                        + keyName (Action::record)
                        + " will allow missed or additional audio to be inserted and move the following audio forward to accommodate it. Selecting a misread line and pressing "
                        + keyName (Action::record)
                        + " will record a new line over the selected audio. Hit "
                        + keyName (Action::playStop)
                        + " to stop recording and/or to play back a line.");
    add (Block::heading, "Editing on the go");
    add (Block::body, "Marl zooms in and out with your mouse's scroll wheel.");
    add (Block::body, "For simple spot-editing options on the go, select a portion of the waveform and right-click: Cut, Copy, Paste, Delete, Room tone, Volume, Spacing, Noise, Plosive, and Re-record. Re-record allows you to record pickups directly over the old audio.");
    add (Block::body, juce::String ("Volume and Spacing use the scroll wheel: click one to enable the scroll wheel, scroll, then click again or press escape to return. Noise and Plosive are buttons, and each click increases the attenuation. ")
                        + keyName (Action::playStop)
                        + " plays the selection while the panel is open, so you can hear the result.");
    add (Block::body, "Selections can be adjusted quickly by dragging the edges. This will also allow you to quickly scroll through the waveform.");
    add (Block::heading, "Plugins");
    add (Block::body, "Marl Zor supports VST plugins. Select Effects in the menu bar to scan your computer for available plugins, and select desired effects from the list after it populates.");
    add (Block::heading, "Tracks");
    add (Block::body, "Click Add track to add a track, (up to 4) and DELETE at the bottom of a track's header to remove it.");
    add (Block::body, "Each header has Solo and Mute, a button that names what the track is for, and -- on the tracks that can be mastered -- LK. Click the cycling button to change a track's purpose: Voice, Music, SFX, Foley.");
    add (Block::body, "Drag and drop clips or files onto any track. Voice and Foley tracks can be recorded into and mastered, and Music, Foley, and SFX tracks can have their contents dragged and placed throughout. Voice tracks in a multi-track scenario can be changed from ripple recording to spot recording with the button on the track header.");
    add (Block::body, "To master a Voice or Foley track, select the LK button on the track header and press Master to master that particular track.");
    add (Block::body, "Fade in, Fade out, and Crossfade clips are available in the Effects menu for production and music tracks.");
    add (Block::heading, "Immersion Mode");
    add (Block::body, "Immersion Mode is a novel feature that allows you to listen to one or more background tracks while simultaneously recording a Voice track or Foley track to accompany other audio. In a multi-track project, select the Immersion Mode button. Select the track(s) to play in output and the track to record into. Choices apply as you make them; press OK to close the panel.");
    add (Block::heading, "Mastering");
    add (Block::body, "Master opens the Larkspur mastering chain. Press play to make adjustments while listening to the results. The Listening switch beside it allows you to compare the processed audio with the untouched audio. When you like what you hear, verify levels on the compliance meter and hit Apply.");
    add (Block::body, "Every stage has a lamp in its top left corner, and clicking it switches that stage off. The De-esser and Low rolloff arrive switched off by default. For help adjusting the De-esser module, set the Listening button to Esses.");
    add (Block::body, "Marl's mastering chain is designed with best practices in mind and will predictably deliver ACX compliant audio. It shouldn't, however, be considered a fix for poor quality recording equipment, or poorly treated or noisy recording spaces. In the instance of a very high noise floor or other audio issues, ACX compliance may not be possible.");
    add (Block::heading, "Pickups after mastering");
    add (Block::body, "It is advisable to edit a chapter before mastering, but Marl allows you to record pickups into a mastered chapter as well. Pre-mastered audio appears in blue. Re-mastering the file will only apply the chain to the blue, pre-mastered audio and leave the rest untouched.");
    add (Block::body, "If further editing is desired, the right-click tools work the same on mastered audio as on raw.");
    add (Block::heading, "Exporting");
    add (Block::body, "Marl will export an Audible-ready MP3 with the head and tail trimmed (or lengthened) to the specs you indicate. Simply choose your settings and hit the Export button. The default head and tail lengths are the recommended ones.");
    add (Block::noteBox, "Always save a copy of your raw wavs.");
    add (Block::heading, "If anything goes wrong");
    add (Block::body, "Your recordings are auto-saved with every take. Project files are located in Marl / Project files. If your computer goes down, just start Marl again and pick up where you left off.");
    add (Block::heading, "Keyboard shortcuts");
    add (Block::body, "Hovering over any button will tell you its corresponding key. Keyboard shortcuts can be easily customized in the settings menu by selecting the Shortcuts tab.");

}

void Manual::paint (juce::Graphics& g)
{
    // Shows wherever the page does not reach, such as beside it when the window is made wider.
    g.fillAll (pal().page);
}

// Only the viewport follows the window. The page stays 560 px wide, so resizing never wraps the
// text again or changes a stored height.
void Manual::resized()
{
    viewport.setBounds (getLocalBounds());
}

} // namespace lk
