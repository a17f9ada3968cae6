// The main window as its flows see it: the export page, the mastering page, the
// edit bar's visit and the flat copy reach the window only through this, so none
// of them needs the window's own header. The window implements it.
//
// Threads: message thread only. `runOnPool` hands work to the window's job pool
// and brings the completion back to the message thread, and only while the
// window is still there.

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace lk
{

class Chapter;

//==============================================================================
class FlowHost
{
public:
    virtual ~FlowHost() = default;

    //==========================================================================
    // The one visible job.

    /** True when no job is named in the footer. */
    virtual bool isIdle() const = 0;

    /** Names the job in the footer from now on, its progress at 0, and refreshes the buttons. */
    virtual void beginJob (const juce::String& name) = 0;

    /** The footer's job is over: its name goes and the buttons are refreshed. */
    virtual void endJob() = 0;

    /** How far the job in the footer has come, 0 to 1. */
    virtual double jobFraction() const = 0;

    /** A progress callback for a job on the pool: it answers false once the window is going. */
    virtual std::function<bool (double)> progressCallback() = 0;

    /** Runs work on the pool, then done on the message thread unless the window went first.
        work must reach its audio through what it captured, never through the window. */
    virtual void runOnPool (std::function<void()> work, std::function<void()> done) = 0;

    //==========================================================================
    // The transport and the chapters.

    /** Stops playback (a rolling take is closed and kept) for a flow that must not run beside it. */
    virtual void stopPlayback() = 0;

    /** The focused track's chapter, or null with no track. */
    virtual Chapter* focusedChapter() = 0;

    /** The lane mastering acts on, by the window's rule; -1 when there is no track. */
    virtual int masteringLane() const = 0;

    /** The working session folder, or an empty file before there is one. */
    virtual juce::File sessionFolder() const = 0;

    /** The chapter's name, as the title shows it. */
    virtual juce::String chapterTitle() const = 0;

    /** Measures the focused chapter again on the pool; with status as the visible job "Testing". */
    virtual void remeasure (bool withStatus) = 0;

    //==========================================================================
    // The window.

    virtual void refreshButtons() = 0;

    /** Repaints the focused lane's waveform. */
    virtual void repaintFocusedLane() = 0;

    /** The focused chapter's audio was changed here: its ACX reading is stale, and the
        window repaints and refreshes its buttons. */
    virtual void chapterEdited() = 0;

    /** A panel came, went or changed its face: the window lays itself out again and repaints. */
    virtual void panelsChanged() = 0;

    /** Shows a panel along the bottom of the window (it stays owned by the flow). */
    virtual void addPanel (juce::Component& panel) = 0;

    /** Takes a panel off the window. */
    virtual void removePanel (juce::Component& panel) = 0;

    /** Launches a call-out box holding content, pointing at a point on the screen. */
    virtual juce::CallOutBox& showCallOut (std::unique_ptr<juce::Component> content, juce::Point<int> screenPoint) = 0;

    virtual void showAlert (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& text) = 0;

    /** Writes the preferences file now. */
    virtual void savePreferences() = 0;

    /** The window's save chooser: picked is called with the file, unless none was chosen or
        the window went first. */
    virtual void chooseFileToSave (const juce::String& title, const juce::File& start, const juce::String& pattern,
                                   std::function<void (const juce::File&)> picked) = 0;
};

} // namespace lk
