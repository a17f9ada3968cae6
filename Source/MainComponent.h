// The main window's content and controller: it owns the session, the recorder
// with the audio device, the plug-in host, the keyboard map, the preferences
// and the job pool, and every control the window shows; beside it the two
// round transport buttons and the level meter. Four flows have rooms of their
// own, owned here and reaching the window through `FlowHost`: the export page
// (ExportPage), the mastering page (MasteringPage), the edit bar's visit
// (EditBarVisit) and the flat copy (FlatCopy).
//
// Threads: the message thread does all of it (construction, teardown, the
// 50 ms timer, the meter's and the help button's 33 ms timers, every callback
// and every answer). The pool's one worker ("Pool") runs the jobs; it reaches
// the component only through `jobProgress` and callbacks posted back to the
// message thread that check a weak reference first. A job resolves the chapter
// or tracks it works on here, on the message thread, and holds them
// (holdChapter, holdTrack), so the session may let go of them meanwhile.

#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "CachedLayer.h"
#include "Controls.h"
#include "EditBar.h"
#include "EditBarVisit.h"
#include "Export.h"
#include "ExportPage.h"
#include "ExportPanel.h"
#include "FlatCopy.h"
#include "FlowHost.h"
#include "Import.h"
#include "KeptWindowImage.h"
#include "Keymap.h"
#include "Larkspur.h"
#include "LarkspurWindow.h"
#include "MacroMaker.h"
#include "Macros.h"
#include "Menus.h"
#include "Mastering.h"
#include "MasteringPage.h"
#include "Overview.h"
#include "PluginWindow.h"
#include "Plugins.h"
#include "PreviewGate.h"
#include "ProjectChooser.h"
#include "ProjectLock.h"
#include "Recorder.h"
#include "Session.h"
#include "StripPanel.h"
#include "TrackHead.h"
#include "WaveView.h"
#include "WindowFace.h"
#include "WindowRules.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <type_traits>
#include <vector>

namespace lk
{

class Menus;

//==============================================================================
/** The round transport button: play (a triangle, or pause bars while playing) or
    record (a red circle, or a stop square while a take runs). The play button also
    takes the wheel for the listening speed and a middle click to reset it. */
class PlayPauseButton : public juce::Button
{
public:
    PlayPauseButton (const juce::String& name, int kindOfButton);
    ~PlayPauseButton() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paintButton (juce::Graphics&, bool isMouseOver, bool isButtonDown) override;

    int kind = 0;                               // 0 play, 1 record
    std::function<bool()> isPlaying;
    std::function<bool()> isRecording;
    std::function<void (float)> onWheel;
    std::function<void()> onMiddleClick;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlayPauseButton)
};

//==============================================================================
/** The input (or playback) meter at the right of the lanes: two channels on a
    -100 to 0 dB scale with marks at -20 and -6 dB and peak-hold lines. It reads the
    recorder's atomics without a lock every 33 ms and repaints what moved: a column
    whose bar or hold line changed by a pixel, or the whole strip when its caption or
    its MIX OVER badge did. The strip's background, scale and wells are one cached layer. */
class MeterStrip : public juce::Component,
                   public juce::Timer
{
public:
    MeterStrip (Recorder& recorder, Session& session);
    ~MeterStrip() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void timerCallback() override;

    /** Where the scale sits: its top and height, from the strip's height. */
    struct Scale
    {
        int top = 0, height = 0;
        int bottom() const noexcept   { return top + height; }
    };

    static Scale scaleFor (int height) noexcept;

    /** A level on the scale, 0 to 1. */
    static float fractionOf (float linear) noexcept;

    /** The strip's width in pixels. */
    static const int width;

    Recorder* recorder;
    Session* session;

    /** What the strip shows that moves, as it would be drawn now. */
    struct Face
    {
        bool playing = false, builtIn = false, over = false;
        int bar[2] { -1, -1 };      // the level bar's height in pixels (0 when none is drawn)
        int hold[2] { -1, -1 };     // the hold line's height in pixels (-1 when none is drawn)
        bool hot[2] { false, false };   // the hold line is above -1 dB
    };

    Face faceNow() const;

    /** One channel's column, with room for a hold line at its foot. */
    juce::Rectangle<int> columnArea (int channel) const;

private:
    void paintStatic (juce::Graphics&) const;
    void paintScale (juce::Graphics&, const Scale&) const;
    void paintWell (juce::Graphics&, juce::Rectangle<int> column, const Scale&) const;
    void paintColumn (juce::Graphics&, int x, int w, const Scale&, int channel) const;

    CachedLayer background;
    Face shown;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeterStrip)
};

//==============================================================================
class MainComponent : public juce::Component,
                      public juce::FileDragAndDropTarget,
                      public juce::Timer,
                      public juce::ChangeListener,
                      public FlowHost
{
public:
    using WeakRefMaster = juce::WeakReference<MainComponent>::Master;

    /** How the destructor leaves the working session folder. */
    enum class Leaving : juce::int32
    {
        keep = 0,
        discard = 1
    };

    /** The menu command numbers, shared by the menus and the dispatcher. */
    enum MenuCommandId : int
    {
        fileOpen = 100,
        fileSaveProject = 101,
        fileExportChapter = 102,
        fileExportSelection = 103,
        fileSettings = 104,
        fileQuit = 105,
        fileOpenProject = 106,
        fileSaveProjectFile = 107,
        editUndo = 200,
        editRedo = 201,
        editCut = 202,
        editCopy = 203,
        editPaste = 204,
        editDelete = 205,
        editSelectAll = 206,
        editRoomTone = 207,
        editReRecord = 208,
        fxMaster = 300,
        fxTestAcx = 301,
        fxRepairs = 302,
        fxFadeIn = 303,
        fxFadeOut = 304,
        fxCrossfade = 305,
        fxScanPlugins = 306,
        fxLarkspurBase = 350,
        helpManual = 400,
        helpShortcuts = 401,
        helpAbout = 402,
        macroOpenMaker = 500,
        macroImport = 501,
        fxPluginBase = 1000,
        macroBase = 2000
    };

    MainComponent();
    ~MainComponent() override;

    //==========================================================================
    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragMove (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    void timerCallback() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    //==========================================================================
    /** The user's documents folder's "Marl Zor"/"Project files". Not created here. */
    static juce::File projectsFolder();

    /** The user's application-data folder's "Marl Zor", created when missing. */
    static juce::File supportFolder();

    /** The header's lockup span, computed once. */
    static int markSpan();

    void savePreferences() override;
    void loadPreferences();

    /** The quit question; true when it has taken the quit request over. */
    bool askBeforeQuitting (std::function<void()> quit);

    /** Saves the session as a project: in place when it has one, else through the save window. */
    void saveProjectFile (std::function<void (bool)> done);

    /** Writes the session into the project folder (none: done (false)); says why when it fails.
        Another existing project is replaced only after the user answers Replace, unless
        replaceAgreed says that answer was given already. */
    void writeProjectTo (const juce::File& project, std::function<void (bool)> done, bool replaceAgreed = false);

    /** "Save a flat copy": every track mixed into one WAV the user names, as a job. */
    void saveProject();

    /** The "Open a project" window; a chosen folder or file goes to openProjectFolder. */
    void chooseAndOpenProject();

    /** Opens the project that pick names, after asking when a lane holds audio; refuses a
        pick that is no project, this window's own working folder, and a project another
        window has open. */
    void openProjectFolder (const juce::File& pick);

    /** The refusal of a project another window has open, naming that window. */
    void refuseHeldProject (const juce::File& folder, const projectfiles::LockHolder& holder);

    /** Makes project the current one and marks it open here, letting the previous one
        go; a project another window has open is not taken (none becomes current). */
    void holdProject (const juce::File& project);

    /** Writes the working session when it changed (or always when forced), if a track holds audio. */
    void autosave (bool force);

    void showDeviceSettings (int tab);
    void showManual();
    void showAbout();

    void refreshButtons() override;
    void refreshTooltips();
    juce::String withKey (const juce::String& text, Action action) const;

    juce::String timecode (juce::int64 samples) const;
    void beginRenaming();

    void startTake (bool withRoll);
    void playClicked();

    /** Stops the transport for a flow that must not run beside it. A rolling take is
        closed and kept, never left with its writer open; every flow that stops playback
        comes through here. */
    void stopPlayback() override;
    void selectAll();
    void doDelete();
    void undoOrRedo (std::function<void()> step);

    juce::PopupMenu buildMenu (int menuIndex);
    void runMenuItem (int id);

    /** The Effects menu's rules for the window as it is now. */
    MenuRules menuRules() const;

    /** A page at the bottom, or a plug-in or stage window open on the chapter. */
    bool panelIsOpen() const;

    void doCut();
    void doCopy();
    void doPaste();

    /** The clipboard's segments with take numbers of the chapter; a take the chapter
        does not hold yet is opened and added. False with the reason when one cannot be. */
    bool clipboardFor (Chapter& chapter, std::vector<Segment>& pieces, juce::String& error);

    /** Once, when the window first shows: offers a session that did not close. */
    void offerRecovery();

    /** Loads a saved session folder into the window: a project, or a session picked up after a crash. */
    void adoptSaved (const juce::File& folder, bool asProject);

    /** One warning naming every track with audio at a rate other than the session's. */
    void warnAboutTrackRates();

    /** The take file behind each clipboard segment (empty for silence), so a paste
        into another chapter finds or brings the takes it needs. */
private:
    juce::Array<juce::File> clipboardTakes;

public:

    /** Makes one lane (head and waveform) per track, and the overview, from the session. */
    void rebuildLanes();

    /** The heads' and lanes' shown state, from the session. */
    void refreshHeads();

    /** The lane mastering acts on, by the window's rule; -1 when there is no track. */
    int masteringLane() const override;

    /** True when any track's chapter holds audio. */
    bool anyTrackHasAudio() const;

    //==========================================================================
    // The window at work: the one-job runner, fades, re-measuring, keys and edits,
    // tracks and lanes, immersion and mixdown.

    /** Runs job on the pool under name when the window is idle; a running transport is
        stopped instead and nothing is queued. The job must reach its audio through what
        it captured (a held chapter), never through the session's track list. */
    void runAudioJob (const juce::String& name, std::function<bool (juce::String&)> job);

    /** The focused track's chapter, held for a job (null with no track). */
    std::shared_ptr<Chapter> holdFocusedChapter();

    /** Where fades and crossfades are rendered: the working folder, else the "effects" folder. */
    juce::File renderFolder() const;

    void doFade (bool fadeIn);
    void doCrossfade();

    /** Measures the focused chapter on the pool; with status as the visible job "Testing". */
    void remeasure (bool withStatus) override;

    void doUndo();
    void doRedo();
    void doRoomTone();

    /** Zooms the shared view about the middle of the focused lane's waveform area. */
    void zoomBy (double factor);
    void fitTheSelection();
    void fitTheChapter();

    /** The tick's watchdogs. */
    void checkForStuckGesture();
    void releaseStuckGesture();
    void watchDevice();
    void watchDisk();

    /** The tick's record of the command state, twelve flags and five counts. */
    juce::String commandSignature() const;

    /** Lane i asked for the focus: it is focused, and armed when it can record. */
    void focusLane (int index);
    void headButton (int index, TrackHead::Button button);
    void cycleKind (int index);
    void nudgeGain (int index, float delta);
    void addTrack();
    void removeTrack (int index);
    void showTrackMenu (int index, juce::Point<int> screen);

    /** The lane under a window point, or -1; the sample under it when asked. */
    int laneUnder (int x, int y, juce::int64* sample) const;

    void showImmersion();
    void showMixdown();
    void mixDown (std::vector<int> chosen);

    //==========================================================================
    // What the window holds, for its owner, the benches and the tests to look at.
    // Each is for the message thread only, like everything the window owns; the
    // recorder's own members say which of them its audio thread touches.

    /** The open session: its tracks, their chapters and the undo history. Message thread. */
    Session& getSession() noexcept                           { return session; }
    const Session& getSession() const noexcept               { return session; }

    /** The transport, the audio device and the take being recorded. Message thread. */
    Recorder& getRecorder() noexcept                         { return recorder; }
    const Recorder& getRecorder() const noexcept             { return recorder; }

    /** The zoom and scroll every lane and the overview share. Message thread. */
    TimelineView& getTimeline() noexcept                     { return timeline; }

    /** The lanes, one per track (index = track), with their heads; null past the last. Message thread. */
    int getNumLanes() const noexcept                         { return (int) waves.size(); }
    WaveView* getLane (int index) const noexcept
    {
        return juce::isPositiveAndBelow (index, (int) waves.size()) ? waves[(size_t) index].get() : nullptr;
    }

    TrackHead* getTrackHead (int index) const noexcept
    {
        return juce::isPositiveAndBelow (index, (int) heads.size()) ? heads[(size_t) index].get() : nullptr;
    }

    /** The viewport the lanes scroll in, the overview strip and the meter. Message thread. */
    juce::Viewport& getLanesViewport() noexcept              { return lanesViewport; }
    Overview* getOverview() const noexcept                   { return overview.get(); }
    MeterStrip* getMeterStrip() const noexcept               { return meterStrip.get(); }

    /** The immersion or mixdown call-out while it is open, else null. Message thread. */
    juce::CallOutBox* getTrackCallOut() const noexcept       { return trackCallOut.getComponent(); }

    /** What is open over the chapter, by kind: the edit bar (EditBar), a page at the
        bottom (ExportPanel, StripPanel), or a plug-in or stage window (PluginWindow,
        LarkspurWindow); null when that one is not open. Message thread. */
    template <class Panel>
    Panel* getOpenPanel() const noexcept
    {
        if constexpr (std::is_same_v<Panel, EditBar>)             return editBarVisit.getBar();
        else if constexpr (std::is_same_v<Panel, ExportPanel>)    return exportPage.getPanel();
        else if constexpr (std::is_same_v<Panel, StripPanel>)     return masteringPage.getStrip();
        else if constexpr (std::is_same_v<Panel, PluginWindow>)   return pluginWindow.get();
        else if constexpr (std::is_same_v<Panel, LarkspurWindow>) return stageWindow.get();
        else static_assert (! std::is_same_v<Panel, Panel>, "the window opens no panel of this kind");
    }

    /** The Macro Maker window once it has been made (it is kept, hidden, when closed). Message thread. */
    MacroMakerWindow* getMacroMaker() const noexcept         { return macroMaker.get(); }

    /** The macro step the plug-in window edits, or -1 when it works on the audio. Message thread. */
    int getPluginStep() const noexcept                       { return pluginStep; }

    /** A macro run is in progress; the stage window's preview state. Message thread. */
    bool isMacroRunning() const noexcept                     { return macroRunning; }
    const PreviewGate& getStagePreview() const noexcept      { return larkspurPreview; }

    /** The known plug-ins, the saved macros and the keyboard map. Message thread. */
    PluginHost& getPluginHost() noexcept                     { return pluginHost; }
    MacroStore& getMacroStore() noexcept                     { return macroStore; }
    Keymap& getKeymap() noexcept                             { return keymap; }

    /** The last applied state of each plug-in and settings of each stage, kept in the
        preferences. Message thread. */
    const std::map<juce::String, juce::MemoryBlock>& getPluginStates() const noexcept { return pluginStates; }
    const std::map<juce::int32, larkspur::Settings>& getStageSettings() const noexcept { return larkspurSettings; }

    /** The pool the window's jobs run on, one at a time. Message thread. */
    juce::ThreadPool& getJobPool() noexcept                  { return pool; }

    /** The job the footer names ("Mastering", "Exporting", ...); empty when idle. Message thread. */
    const juce::String& getJobName() const noexcept          { return jobName; }

    /** The running job's fraction done, 0 to 1. Any thread: the job writes it from the pool. */
    double getJobProgress() const noexcept                   { return jobProgress.load(); }

    /** The working session folder, and the project last saved or opened (none: empty). Message thread. */
    const juce::File& getWorkingFolder() const noexcept      { return workingFolder; }
    const juce::File& getProjectFolder() const noexcept      { return projectFolder; }

    /** How the destructor will leave the working folder. Message thread. */
    Leaving getLeaving() const noexcept                      { return leaving; }

    /** The chapter's title, in the header. Message thread. */
    juce::String chapterTitle() const override;

    /** Names the chapter as the header's rename does: what a file name cannot hold is
        taken out, and a title of only spaces leaves the old one. Message thread. */
    void setChapterTitle (const juce::String& title);

    /** True while the header's title is being edited in place. Message thread. */
    bool isRenaming() const noexcept                         { return titleEditor != nullptr; }

    /** The input device's name on the header's pill, or why no device opened. Message thread. */
    const juce::String& getInputName() const noexcept        { return inputName; }

    /** The footer's ACX readouts, and whether they describe the chapter as it is now. Message thread. */
    const AcxResult& getReadouts() const noexcept            { return acx; }
    bool readoutsAreFresh() const noexcept                   { return acxFresh; }

    /** Takes readouts for the footer (a measurement's answer); stale ones show as such. Message thread. */
    void showReadouts (const AcxResult& result, bool fresh);

    /** The manual counts as opened once: the help button stops pulsing, and the
        preferences keep it. Message thread. */
    void markManualSeen();
    bool hasSeenManual() const noexcept                      { return seenManual; }

    /** Marks the crash-recovery offer as made; set before the window shows, the offer
        waits until it is cleared. Message thread. */
    void setRecoveryOffered (bool offered) noexcept          { recoveryOffered = offered; }

    /** The menu-bar model, set by the application's window (not owned; null: none). Message thread. */
    void setMenus (Menus* model) noexcept                    { menus = model; }

    /** A file drag over the window: whether one hovers, the lane it would land in (-1 none),
        the dropped file being converted and the file an open is reading (empty: none). Message thread. */
    bool isDragHovering() const noexcept                     { return dragHover; }
    int getDropLane() const noexcept                         { return dropLane; }
    const juce::String& getConvertingName() const noexcept   { return converting; }
    const juce::String& getOpeningName() const noexcept      { return opening; }

    /** The segments of the last Cut or Copy. Message thread. */
    const std::vector<Segment>& getClipboard() const noexcept { return clipboard; }

    /** The open file chooser and project window, else null. Message thread. */
    juce::FileChooser* getFileChooser() const noexcept       { return chooser.get(); }
    ProjectChooser* getProjectChooser() const noexcept       { return projectChooser.get(); }

    /** The tick's watchdog counters: ticks towards the free-space check, and ticks a
        pressed button has looked stuck. Message thread. */
    int getDiskTicks() const noexcept                        { return diskTicks; }
    int getStuckTicks() const noexcept                       { return stuckTicks; }

    /** The "Save before closing?" question is on screen. Message thread. */
    bool isQuitQuestionShowing() const noexcept              { return quitQuestionShowing; }

    /** The repeated-audio warning has been shown (no later take is checked). Message thread. */
    bool repeatWarningShown() const noexcept                 { return repeatWarned; }

    /** What the last tick asked to repaint. Message thread. */
    const juce::RectangleList<int>& getTickRepaints() const noexcept { return tickRepaints; }

    /** The window's controls, for its owner and the tests to press and read where a
        person does. Message thread. */
    juce::TextButton& getAddTrackButton() noexcept           { return addTrackButton; }
    juce::TextButton& getImmersionButton() noexcept          { return immersionButton; }
    juce::TextButton& getMixDownButton() noexcept            { return mixDownButton; }
    PlayPauseButton& getRecordButton() noexcept              { return *recordButton; }
    PlayPauseButton& getPlayButton() noexcept                { return *playButton; }
    juce::TextButton& getPunchButton() noexcept              { return punchButton; }
    juce::TextButton& getSaveButton() noexcept               { return saveButton; }
    juce::TextButton& getUndoButton() noexcept               { return undoButton; }
    juce::TextButton& getRedoButton() noexcept               { return redoButton; }
    juce::TextButton& getSelectAllButton() noexcept          { return selectAllButton; }
    juce::TextButton& getDeleteButton() noexcept             { return deleteButton; }
    juce::TextButton& getOpenButton() noexcept               { return openButton; }
    GearButton& getGearButton() noexcept                     { return gearButton; }
    HelpButton& getHelpButton() noexcept                     { return helpButton; }
    const HelpButton& getHelpButton() const noexcept         { return helpButton; }
    juce::TextButton& getTestButton() noexcept               { return testButton; }
    juce::TextButton& getMasterButton() noexcept             { return masterButton; }
    juce::TextButton& getExportButton() noexcept             { return exportButton; }
    Knob& getPreRollKnob() noexcept                          { return *preRollKnob; }

private:
    //==========================================================================
    bool quitQuestionShowing = false;
    juce::int32 dropLane = -1;
    juce::String deviceState;
    UnreadableFile unreadablePreferences; // a damaged settings.json loadPreferences found: kept aside, or never written over
    bool repeatWarned = false;
    juce::int32 diskTicks = 0;
    Session session;
    Recorder recorder { session };
    TimelineView timeline;
    std::vector<std::unique_ptr<WaveView>> waves;
    std::vector<std::unique_ptr<TrackHead>> heads;
    juce::Viewport lanesViewport;
    juce::Component laneHolder;
    std::unique_ptr<Overview> overview;

    // The window's controls; its owner and the tests reach them through the accessors above.
    juce::TextButton addTrackButton { "Add track" };
    juce::TextButton immersionButton { "Immersion Mode" };
    juce::TextButton mixDownButton { "Mix down" };
    juce::Component::SafePointer<juce::CallOutBox> trackCallOut;
    std::unique_ptr<MeterStrip> meterStrip;
    std::unique_ptr<PlayPauseButton> recordButton;
    std::unique_ptr<PlayPauseButton> playButton;
    juce::TextButton punchButton { "Punch & roll" };
    juce::TextButton saveButton { "Save" };
    juce::TextButton undoButton { "Undo" };
    juce::TextButton redoButton { "Redo" };
    juce::TextButton selectAllButton { "Select all" };
    juce::TextButton deleteButton { "Delete" };
    juce::TextButton openButton { "Open" };
    GearButton gearButton;
    HelpButton helpButton;
    bool seenManual = false;
    juce::TextButton testButton { "Test" };
    juce::TextButton masterButton { "Master" };
    juce::TextButton exportButton { "Export" };
    std::unique_ptr<Knob> preRollKnob;
    PluginHost pluginHost;
    MacroStore macroStore;
    juce::int32 pluginStep = -1;
    juce::int32 stageStep = -1;
    bool macroRunning = false;
    Menus* menus = nullptr;
    juce::String lastSignature;
    juce::int32 stuckTicks = 0;
    juce::PluginDescription shownPlugin;
    std::map<juce::String, juce::MemoryBlock> pluginStates;
    std::map<juce::int32, larkspur::Settings> larkspurSettings;
    std::vector<Segment> clipboard;
    juce::AudioFormatManager formats;
    juce::ThreadPool pool { 1 };
    std::unique_ptr<juce::FileChooser> chooser;
    std::unique_ptr<ProjectChooser> projectChooser;   // the project windows (one item per project)
    juce::String openName { "Untitled chapter" };
    std::unique_ptr<juce::TextEditor> titleEditor;
    juce::String opening;
    bool dragHover = false;
    juce::String inputName;
    bool inputIsBuiltIn = false;
    Keymap keymap;
    AcxResult acx;
    bool acxFresh = false;
    std::atomic<double> jobProgress { 0.0 };
    juce::String converting;
    juce::File workingFolder;
    juce::int32 lastSaved = -1, lastSeen = -1;
    juce::int32 titleEdits = 0;       // renames, which the autosave counts as edits
    juce::int32 quietTicks = 0, dirtyTicks = 0;
    bool autosaveFailureTold = false; // since the last autosave that wrote
    juce::uint32 autosaveRetryAt = 0;  // a failing save waits before it tries again
    bool recoveryOffered = false;
    juce::File projectFolder;
    std::map<juce::String, juce::String> copiedTakes;
    Leaving leaving = Leaving::keep;

public:
    //==========================================================================
    // The effect windows, the macros, the plug-in scan and the recorder's reports.
    // Message thread only; the renders run on `pool` and come back through a weak
    // reference, the stop flags of the gates being all they share with it.

    /** The length of a plug-in preview, in seconds; a stage preview has its own 30. */
    static constexpr double previewSeconds = 6.0;

    /** Opens the stage's window on the audio (macroStep -1) or on a Macro Maker draft step. */
    void openLarkspur (larkspur::Module m, int macroStep);
    void closeLarkspurWindow();
    void stopLarkspurPreview();
    void previewLarkspur (larkspur::Module m, const larkspur::Settings& settings);
    void applyLarkspurEffect (larkspur::Module m, const larkspur::Settings& settings);

    /** Opens plug-in number index of the known list in the Effects menu's order. */
    void openPlugin (int index);
    void closePluginWindow();
    void stopPluginPreview();
    void previewOnePlugin (const juce::PluginDescription& description, juce::MemoryBlock state);
    void applyOnePlugin (const juce::PluginDescription& description, juce::MemoryBlock state);

    /** What an Apply runs on the pool: the held chapter's [from, to), rendered in folder. */
    using RangeRender = std::function<bool (Chapter&, const juce::File& folder, juce::int64 from, juce::int64 to,
                                            juce::String& error, std::function<bool (double)> progress)>;

    /** Both windows' Apply once they have closed: render over the focused track's selection
        (the whole track without one) as the visible job name, then re-measure and repaint.
        A running transport is stopped instead and nothing runs. */
    void applyToFocusedRange (const juce::String& name, RangeRender render);

    /** The plug-in made ready to run at rate, or null once the window has said why it would not open. */
    std::unique_ptr<juce::AudioPluginInstance> openInstance (const juce::PluginDescription& description, double rate);

    /** The modal scan of the plug-in files in their usual places, then its report. */
    void scanForPlugins();

    /** The scan's report once its thread has ended: the counts (saying so when it was
        cancelled before it was through), and the lists brought up to date. */
    void reportScan (bool cancelled);

    /** Stops a scan still running (the window is going); it then deletes itself unreported. */
    void stopScan();

    // The macro flows (MainMacros.cpp).
    void showMacroMaker();
    void editMacroStep (int step);
    void importMacro();
    void adoptImported (Macro macro);
    void runMacro (int index);

    /** Every saved macro's steps matched again against the plug-ins known now. */
    void resolveSavedMacros();

    // The recorder's reports, set as its callbacks by the constructor.
    void reportDropouts (juce::int64 lostSamples, double rate, juce::int64 firstDropout, juce::int32 count);
    void reportShortTake (juce::int64 savedSamples, juce::int64 lostSamples, double rate);
    void checkTakeIntegrity (const juce::File& take);

    /** A plug-in or stage window open on the chapter (not on a macro step). */
    bool effectWindowOnChapter() const;

    /** The mastering strip or the export panel at the bottom: what keeps a macro from running. */
    bool pageIsOpen() const;

    /** What the open plug-in or stage window may offer now: Apply and its reason, Preview's light. */
    void refreshEffectWindows();

private:
    std::unique_ptr<PluginWindow> pluginWindow;
    std::unique_ptr<MacroMakerWindow> macroMaker;
    std::unique_ptr<LarkspurWindow> stageWindow;
    PreviewGate larkspurPreview;

    /** The scan while its thread runs (it owns itself); null otherwise. */
    juce::ThreadWithProgressWindow* runningScan = nullptr;

    /** A plug-in preview's ticket: one that comes back after its window closed plays nothing. */
    PreviewGate pluginPreview;

    /** The Settings and About dialogs still open; closed with the window. */
    juce::Array<juce::Component::SafePointer<juce::DialogWindow>> dialogs;

    /** Cleared first by the destructor: every progress callback then answers false. */
    std::shared_ptr<std::atomic<bool>> alive { std::make_shared<std::atomic<bool>> (true) };

public:

    //==========================================================================
    // Files coming in, the right-click edit bar, the export and the mastering
    // strip. Message thread only; their jobs run on `pool` and come back
    // through a weak reference.

    /** Where the pointer is over a drag: which lane it would land in. */
    void noteDragOver (int x, int y);

    /** Opens an audio file as the whole chapter of a track (-1: the focused one). */
    void openFile (const juce::File& file, int track);

    /** The "Open Audio File" chooser; the file opens into the focused track. */
    void chooseAndOpen();

    /** A file dropped off every waveform: it opens into the focused track, asking first
        when the session holds audio. */
    void openDroppedChapter (const juce::File& file);

    /** The text of the question a file dropped off every waveform raises. */
    static juce::String outsideDropMessage (const juce::String& fileName, int trackNumber,
                                            const juce::String& trackName, bool willConvert);

    /** A file dropped on a lane becomes a clip there, converted on the pool first when
        its rate is not the session's. */
    void dropClip (int lane, const juce::File& file, juce::int64 at);

    /** Lays a prepared drop into its lane, as one session undo step. */
    void placeDropped (const DropRequest& drop, PreparedImport& prepared);

    static void showDropError (const DropRequest& drop, const juce::String& error);

    /** Every track's chapter takes this rate (an empty session adopting a file's). */
    void applyImportRate (double rate);

    /** The right-click edit bar over the selection, or at the cursor, at a screen point. */
    void showEditBar (juce::Point<int> screenPoint)          { editBarVisit.show (screenPoint); }

    /** True exactly when an edit-bar gesture is open and the bar is no longer shown. */
    static bool panelAbandoned (bool gestureOpen, bool barShown) noexcept
    {
        return EditBarVisit::abandoned (gestureOpen, barShown);
    }

    /** Throws an edit-bar visit away: the chapter goes back to how it was before it. */
    void abandonPanelEdits()                                 { editBarVisit.abandon(); }

    /** Closes the visit's gesture as one undo step: the bar's own exit only. */
    void endPanelGesture()                                   { editBarVisit.endGesture(); }

    /** Carries out the Noise or Plosive render waiting, if any. */
    void flushPendingRender()                                { editBarVisit.flushPendingRender(); }

    /** The edit bar's visit: its gesture and what its dials stand at. */
    const EditBarVisit& getEditBarVisit() const noexcept     { return editBarVisit; }

    /** Asks for a file and writes [from, to) of the focused chapter as a WAV, on the pool. */
    void exportSelection (juce::int64 from, juce::int64 to)  { exportPage.exportSelection (from, to); }

    /** The export panel along the bottom. */
    void showExport()                                        { exportPage.show(); }

    /** The panel's Export: stores and saves its choices, then asks for the file. */
    void writeExport()                                       { exportPage.write(); }

    void closeExport()                                       { exportPage.close(); }

    /** The focused track's chapter, or null with no track. */
    Chapter* focusedChapter() override;

    /** True when no job runs (the footer names none). */
    bool isIdle() const override;

    /** Names a job in the footer, its progress at 0, and refreshes the buttons. */
    void beginJob (const juce::String& name) override;

    /** The footer's job is over: its name goes and the buttons are refreshed. */
    void endJob() override;

    /** The export choices the panel opens on, kept in the preferences. */
    ExportSettings& exportSettings() noexcept                { return exportPage.getSettings(); }
    const ExportSettings& exportSettings() const noexcept    { return exportPage.getSettings(); }

    /** The mastering strip along the bottom, with the live preview on the mastering lane. */
    void showStrip()                                         { masteringPage.show(); }

    /** Copies the strip's controls into the live preview chain. */
    void pushPreview()                                       { masteringPage.pushPreview(); }

    /** The strip's Apply: keeps its settings, closes it and masters the raw audio. */
    void doMaster()                                          { masteringPage.apply(); }

    void closeStrip()                                        { masteringPage.close(); }

    /** The master settings the strip opens on and Master applies, kept in the preferences. */
    MasterSettings& masterSettings() noexcept                { return masteringPage.getSettings(); }
    const MasterSettings& masterSettings() const noexcept    { return masteringPage.getSettings(); }


    /** What the header, the clock and the footer show now, and where each part is. */
    WindowFace faceNow() const;
    FaceAreas faceAreas() const;

    /** The tick's repaint: the parts of the face that changed since the last tick, the
        overview when what it shows moved. What the last tick asked to repaint is kept
        in tickRepaints. */
    void repaintWhatChanged();

private:
    WindowFace shownFace;
    juce::RectangleList<int> tickRepaints;

    friend class juce::WeakReference<MainComponent>;

    void openAudioDevice();
    bool openSavedDevice();
    void openDefaultDevice (juce::String& error);
    void chooseExternalInput();
    void setUpButtons();
    void setButtonCallbacks();
    void leaveWorkingFolder();
    void collapseToCursorAfterHistory();
    juce::int32 editSignature() const;
    void layOutLanes (juce::Rectangle<int> area);
    void layOutTransport (juce::Rectangle<int> row);

    /** The Master button's caption, with or without a selection. */
    static juce::String masterCaption (bool selection);

    /** A text button's width: what its layout gives it, or more when one of the captions
        it can show needs it. */
    int buttonWidth (const juce::TextButton& button, int atLeast) const;
    /** The layers under everything, which change only with the size: the page, the
        header's panel and lockup, the footer's band and its two lines. */
    void paintBackdrop (juce::Graphics&) const;
    void paintFooterBand (juce::Graphics&) const;

    /** Where the header's title column and device pill sit, and the pill's lamp and lines. */
    struct HeaderLayout
    {
        juce::Rectangle<int> titleColumn, pill;
        juce::Rectangle<float> lamp;
        juce::Rectangle<int> inRow, outRow;
    };

    HeaderLayout headerLayout() const;

    /** The title's text, its click zone and its editor: (span + 34, 12, 300, 26), narrower
        where the header buttons' room begins. */
    juce::Rectangle<int> titleZone() const;
    bool titleHovered() const;

    /** False when the clip lies wholly between the header and the transport bar, where
        the header, footer and clock draw nothing. */
    bool clipReachesTheBands (const juce::Graphics&) const;
    void paintHeader (juce::Graphics&);
    void paintFooter (juce::Graphics&);
    void paintClock (juce::Graphics&);
    void paintDropOverlay (juce::Graphics&);
    void commitRename();
    void cancelRename();
    void showAlert (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& text) override;

    /** Says once that a file of more than two channels came in folded into stereo; nothing
        for a file of one or two. */
    void sayIfFolded (const juce::String& fileName, int channelsInFile);
    std::function<bool (double)> progressCallback() override;

    /** A support file found at the start that could not be read: a warning with the title,
        the sentence and where the file is kept (or that it is left alone); nothing when
        none was found. Its reader moved it aside, so it is told once. */
    void tellUnreadable (const UnreadableFile& unreadable, const juce::String& title, const juce::String& sentence);

    // Steps of the flows above.
    void showEditBarOnFocusedLane();
    void setEditBarCommands();
    void refreshPanels();
    void layOutPanels();
    // The window as its flows see it.
    double jobFraction() const override;
    void runOnPool (std::function<void()> work, std::function<void()> done) override;
    juce::File sessionFolder() const override;
    void repaintFocusedLane() override;
    void chapterEdited() override;
    juce::CallOutBox& showCallOut (std::unique_ptr<juce::Component> content, juce::Point<int> screenPoint) override;
    void panelsChanged() override;
    void addPanel (juce::Component& panel) override;
    void removePanel (juce::Component& panel) override;
    void chooseFileToSave (const juce::String& title, const juce::File& start, const juce::String& pattern,
                           std::function<void (const juce::File&)> picked) override;

    ExportPage exportPage { *this };
    FlatCopy flatCopy { *this };
    MasteringPage masteringPage { *this, recorder, session };
    EditBarVisit editBarVisit { *this, recorder, session, keymap, masteringPage.getSettings() };

    /** The job the footer names; empty when the window is idle. */
    juce::String jobName;

    CachedLayer backdrop;

    // Without it a click on a menu title after a rest of 3 s repainted the title, and the
    // framework's new image of the window closed the menu it had just opened.
    KeptWindowImage keptImage { *this };
    WeakRefMaster masterReference;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};

} // namespace lk
