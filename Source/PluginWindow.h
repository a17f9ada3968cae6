// The window of one audio plug-in: the plug-in's own editor (or a generic list
// of its parameters) above a footer with Preview, Cancel and Apply. The window
// owns the instance, renders nothing and changes no audio: Apply and Preview
// read the plug-in's state at the click and hand it to the owner.
//
// Threads: message thread only. The instance in the window processes only one
// short silent block before its state is read, so the changes made in its editor
// are in that state; previews and Apply render through instances of their own.

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "KeptWindowImage.h"

#include <functional>
#include <memory>

namespace lk
{

//==============================================================================
/** The window's content: the editor at the top, centred, and the footer below it.
    It follows the editor's size: never narrower than 540 px, always 44 px taller. */
class PluginEditorHolder : public juce::Component
{
public:
    /** Takes ownership of the editor. */
    PluginEditorHolder (juce::AudioProcessorEditor* editor, const juce::String& what);
    ~PluginEditorHolder() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void childBoundsChanged (juce::Component* child) override;

    static constexpr int footerHeight = 44;
    static constexpr int minimumWidth = 540;

    struct Size
    {
        int width = 0, height = 0;
        bool operator!= (const Size& other) const noexcept   { return width != other.width || height != other.height; }
    };

    std::function<void()> onApplyClicked;
    std::function<void()> onCancelClicked;
    std::function<void()> onPreviewClicked;

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    Size editorSize;

    juce::TextButton applyButton { "Apply" }, cancelButton { "Cancel" }, previewButton { "Preview" };

    juce::String what;
    juce::String why;
    juce::String applyNote;
    juce::String applyTip;
    bool previewing = false;

private:
    void fitToEditor();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEditorHolder)
};

//==============================================================================
/** The native-titled window that owns the plug-in instance and its editor. It never
    hides or deletes itself: the close button, Escape and Cancel call onClose. */
class PluginWindow : public juce::DocumentWindow
{
public:
    /** Takes the instance, whose state the owner has already restored. */
    PluginWindow (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::PluginDescription& description,
                  const juce::String& what);

    /** Deletes the editor (with the content) before the instance. */
    ~PluginWindow() override;

    bool keyPressed (const juce::KeyPress&) override;
    void closeButtonPressed() override;

    /** Apply's state and the reason shown when it cannot run. Calls nothing. */
    void setCanApply (bool can, const juce::String& whyNot);

    /** Whether a preview renders or plays: Preview then reads "Stop". Calls nothing. */
    void setPreviewing (bool on);

    std::function<void (juce::MemoryBlock)> onApply;
    std::function<void (juce::MemoryBlock)> onPreview;
    std::function<void()> onStopPreview;
    std::function<void()> onClose;

    std::unique_ptr<juce::AudioPluginInstance> instance;
    PluginEditorHolder* holder = nullptr;     // owned by the window as its content
    bool previewing = false;

private:
    /** The plug-in's state now, with every change made in the window in it. */
    juce::MemoryBlock currentState();

    static juce::AudioProcessorEditor* editorFor (juce::AudioPluginInstance& instance);

    // A list opened by a click after a rest of 3 s would close again at once: see
    // KeptWindowImage.h.
    KeptWindowImage keptImage { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginWindow)
};

/** The "--fxshot" picture: the plug-in's generic parameter editor in a holder that
    says Apply covers "the selection", on the page colour, at the holder's own size.
    The editor is gone again before this returns. */
juce::Image pluginEditorPicture (juce::AudioPluginInstance& instance);

} // namespace lk
