/*
 * Builds the window around a plug-in's editor and turns its button clicks into calls to the owner.
 * A click runs from a button through the holder's callback to a lambda set by the window, which
 * reads the plug-in's state where one is needed and passes it on. The owner answers through
 * setCanApply and setPreviewing, which write straight into the holder's fields and buttons. Size
 * travels outwards: the editor picks its own, and the holder and then the window follow.
 */
#include "PluginWindow.h"

#include "Plugins.h"
#include "Theme.h"
#include "WindowKeys.h"
#include "WindowPlacing.h"

namespace lk
{

namespace
{
    /** Keys go to the plug-in's editor, and those it does not take on to the window. */
    void keepKeysAway (juce::Button& b)
    {
        b.setWantsKeyboardFocus (false);
        // Without this a click on the button could still move the focus to a parent, out of the
        // editor.
        b.setMouseClickGrabsKeyboardFocus (false);
    }
}

//==============================================================================
PluginEditorHolder::PluginEditorHolder (juce::AudioProcessorEditor* ownedEditor, const juce::String& whatApplyCovers)
    : editor (ownedEditor), what (whatApplyCovers)
{
    jassert (editor != nullptr); // the window falls back on the generic editor, so there is always one

    if (editor != nullptr)
        addAndMakeVisible (*editor);

    for (auto* b : { &applyButton, &cancelButton, &previewButton })
    {
        keepKeysAway (*b);
        addAndMakeVisible (*b);
    }

    // The callbacks are tested at the click, so they may be set after construction, as the window
    // does.
    applyButton.onClick = [this] { if (onApplyClicked != nullptr) onApplyClicked(); };
    cancelButton.onClick = [this] { if (onCancelClicked != nullptr) onCancelClicked(); };
    previewButton.onClick = [this] { if (onPreviewClicked != nullptr) onPreviewClicked(); };

    cancelButton.setTooltip ("Close without changing the audio");
    previewButton.setTooltip ("Hear a few seconds of " + what + " through this, without changing anything");

    if (editor != nullptr)
        editorSize = { editor->getWidth(), editor->getHeight() };

    fitToEditor();
}

PluginEditorHolder::~PluginEditorHolder()
{
    if (editor != nullptr)
        removeChildComponent (editor.get());

    editor.reset();
}

void PluginEditorHolder::fitToEditor()
{
    // An editor of 400 x 300 gives a holder of 540 x 344.
    setSize (juce::jmax (editorSize.width, minimumWidth), editorSize.height + footerHeight);
}

void PluginEditorHolder::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto f = juce::jmin (h, footerHeight);

    auto row = juce::Rectangle<int> (0, h - f, w, f);
    row.removeFromTop (10);
    // A full footer of 44 leaves buttons 24 high with 10 above and below; under 20 the height
    // stops at 0.
    row.setHeight (juce::jmax (f - 20, 0));

    // At a width of 540 Apply spans 448 to 526, Cancel 348 to 434 and Preview 254 to 340.
    applyButton.setBounds (row.removeFromRight (106).reduced (14, 0));
    cancelButton.setBounds (row.removeFromRight (86));
    previewButton.setBounds (row.removeFromRight (94).removeFromLeft (86));

    if (editor != nullptr)
        editor->setTopLeftPosition (juce::jmax ((w - editor->getWidth()) / 2, 0), 0);
}

void PluginEditorHolder::childBoundsChanged (juce::Component* child)
{
    if (child == nullptr || child != editor.get())
        return;

    const Size now { editor->getWidth(), editor->getHeight() };

    // Moves arrive here too, including the one resized() makes itself; stopping at an unchanged
    // size keeps the two from calling each other on and on.
    if (! (now != editorSize))
        return;

    // Stored before fitToEditor, whose setSize leads through resized() back into this method.
    editorSize = now;

    // setSize does nothing when the size stays the same. An editor growing from 400 to 500 wide at
    // one height leaves the holder at 540, so resized() is called directly to move it from x 70 to
    // 20.
    if (getWidth() != juce::jmax (now.width, minimumWidth) || getHeight() != now.height + footerHeight)
        fitToEditor();
    else
        resized();
}

void PluginEditorHolder::paint (juce::Graphics& g)
{
    const auto& p = pal();
    const auto w = getWidth();
    const auto h = getHeight();
    const auto f = juce::jmin (h, footerHeight);

    g.setColour (p.panelTop);
    g.fillRect (0, h - f, w, f);

    if (w > 0)
    {
        g.setColour (p.outline);
        g.fillRect (0, h - f, w, 1);
    }

    // The text ends 28 px short of Preview: at 540 it is 212 wide, from 14 to 226. At 328 or less
    // it gets no width.
    const auto textWidth = w - 28 > 300 ? w - 328 : 0;
    g.setFont (uiFont (12.0f, false));

    if (why.isNotEmpty())
    {
        g.setColour (p.warn);
        g.drawText (why, 14, h - f, textWidth, f, juce::Justification::centredLeft, true);
    }
    else
    {
        g.setColour (p.dim);
        g.drawText (applyNote.isNotEmpty() ? applyNote : "Apply runs this over " + what, 14, h - f, textWidth, f,
                    juce::Justification::centredLeft, true);
    }
}

//==============================================================================
juce::AudioProcessorEditor* PluginWindow::editorFor (juce::AudioPluginInstance& plugin)
{
    // Its own editor when it has one and none is showing yet; otherwise the generic
    // list of its parameters, so the window is never empty.
    juce::AudioProcessorEditor* own = nullptr;

    // With an editor already active, createEditorIfNeeded would return that same one, and two
    // owners would delete it.
    if (plugin.hasEditor() && plugin.getActiveEditor() == nullptr)
        own = plugin.createEditorIfNeeded();

    if (own != nullptr)
        return own;

    return new juce::GenericAudioProcessorEditor (plugin);
}

PluginWindow::PluginWindow (std::unique_ptr<juce::AudioPluginInstance> plugin, const juce::PluginDescription& description,
                            const juce::String& what)
    : juce::DocumentWindow (description.name, pal().page, juce::DocumentWindow::closeButton, false),
      instance (std::move (plugin))
{
    jassert (instance != nullptr); // the owner opens a window only on an instance it made

    setUsingNativeTitleBar (true);
    setResizable (false, false);

    if (instance != nullptr)
    {
        holder = new PluginEditorHolder (editorFor (*instance), what);

        holder->onApplyClicked = [this]
        {
            auto state = currentState();

            if (onApply != nullptr)
                onApply (std::move (state));
        };

        holder->onCancelClicked = [this] { closeButtonPressed(); };

        holder->onPreviewClicked = [this]
        {
            // The window's own flag decides, not the button's text; stopping needs no state, so
            // none is read.
            if (previewing)
            {
                if (onStopPreview != nullptr)
                    onStopPreview();

                return;
            }

            auto state = currentState();

            if (onPreview != nullptr)
                onPreview (std::move (state));
        };

        // The window now owns the holder and, through the second argument, resizes whenever the
        // holder does.
        setContentOwned (holder, true);
    }

    putOnDesktopCentred (*this, getWidth(), getHeight());
    setVisible (true);
    toFront (true);
}

PluginWindow::~PluginWindow()
{
    // The editor talks to its processor as it goes: it must go first.
    clearContentComponent();
    holder = nullptr;
    instance.reset();
}

// Each call prepares the instance, runs 64 silent samples and releases it; without an instance the
// block is empty.
juce::MemoryBlock PluginWindow::currentState()
{
    // The knobs just turned reach a plug-in's processor only when it next runs.
    return instance != nullptr ? settledState (*instance) : juce::MemoryBlock();
}

bool PluginWindow::keyPressed (const juce::KeyPress& key)
{
    if (! isPlainEscape (key))
        return false;

    closeButtonPressed();
    return true;
}

void PluginWindow::closeButtonPressed()
{
    if (onClose != nullptr)
        onClose();
}

void PluginWindow::setCanApply (bool can, const juce::String& whyNot)
{
    if (holder == nullptr)
        return;

    holder->why = can ? juce::String() : whyNot;
    holder->applyButton.setEnabled (can);
    holder->applyButton.setTooltip (can ? (holder->applyTip.isNotEmpty() ? holder->applyTip : "Run this over " + holder->what)
                                        : whyNot);
    // During a preview this button is the only Stop, so it stays enabled even when Apply is not.
    holder->previewButton.setEnabled (can || holder->previewing);
    holder->repaint();
}

void PluginWindow::setPreviewing (bool on)
{
    // Set before the early return, because the click handler reads this copy.
    previewing = on;

    if (holder == nullptr || holder->previewing == on)
        return;

    holder->previewing = on;
    holder->previewButton.setButtonText (on ? "Stop" : "Preview");
    // If Apply was disabled during the preview, Preview goes disabled here once it stops.
    holder->previewButton.setEnabled (on || holder->applyButton.isEnabled());
}

//==============================================================================
juce::Image pluginEditorPicture (juce::AudioPluginInstance& instance)
{
    PluginEditorHolder holder (new juce::GenericAudioProcessorEditor (instance), "the selection");

    juce::Image image (juce::Image::ARGB, holder.getWidth(), holder.getHeight(), true);
    {
        juce::Graphics g (image);
        // The holder paints only its footer, so the area around a narrow editor needs this fill.
        g.fillAll (pal().page);
        holder.paintEntireComponent (g, false);
    }
    return image;
}

} // namespace lk
