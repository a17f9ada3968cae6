// The window's menus under a real display (tests/gui.sh runs this under Xvfb with a
// window manager): what each menu offers in each state of the window, the clipboard
// between tracks, the dispatcher's refusals, a project saved and opened again
// through the menu commands, and each menu opened on screen by a real click.
// With MARL_SHOTS set to a folder, a picture of each open menu is written there.

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <csignal>

#include "Controls.h"
#include "MainComponent.h"
#include "Menus.h"
#include "ProjectFiles.h"
#include "ProjectLock.h"
#include "Theme.h"

#include "../gui/DisplayTest.h"
#include "../gui/WindowFixture.h"

namespace
{

//==============================================================================
using namespace displaytest;



/** The enabled flag of item id in a menu, or -1 when the menu has no such item. */
int enabledOf (const juce::PopupMenu& menu, int id)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().itemID == id && ! it.getItem().isSeparator)
            return it.getItem().isEnabled ? 1 : 0;

    return -1;
}

juce::String textOf (const juce::PopupMenu& menu, int id)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().itemID == id && ! it.getItem().isSeparator)
            return it.getItem().text;

    return {};
}

/** The disabled line at the top of a menu (number 0), or empty. */
juce::String hintOf (const juce::PopupMenu& menu)
{
    juce::PopupMenu::MenuItemIterator it (menu);
    return it.next() && it.getItem().itemID == 0 && ! it.getItem().isSeparator ? it.getItem().text : juce::String();
}

void shoot (const juce::String& name)
{
    const auto folder = juce::SystemStats::getEnvironmentVariable ("MARL_SHOTS", {});

    if (folder.isEmpty())
        return;

    juce::ChildProcess process;
    process.start (juce::StringArray { "import", "-window", "root", juce::File (folder).getChildFile (name + ".png").getFullPathName() });
    process.waitForProcessToFinish (10000);
}


/** Drives the recorder by hand through a take of the given number of 512-sample blocks. */
void recordSomething (lk::MainComponent& m, int blocks)
{
    m.getRecorder().prepareForDevice (44100.0, 1, 2, 512);
    m.getRecorder().punch (false);
    juce::AudioBuffer<float> in (1, 512), out (2, 512);
    const juce::AudioIODeviceCallbackContext context;

    for (int block = 0; block < blocks; ++block)
    {
        for (int i = 0; i < 512; ++i)
            in.setSample (0, i, 0.2f * std::sin ((float) (block * 512 + i) * 0.05f));

        m.getRecorder().audioDeviceIOCallbackWithContext (in.getArrayOfReadPointers(), 1, out.getArrayOfWritePointers(), 2, 512, context);
        pumpFor (2);
    }
}

/** Two lanes with audio; an edit on the first undone, then a fresh edit on the second,
    each noticed as the window's own commands notice them. */
void undoThenEditAnotherLane (lk::MainComponent& m)
{
    layLaneTone (m, 0, 44100);
    m.getSession().addTrack();
    layLaneTone (m, 1, 44100);
    m.getSession().noticeEdits();
    m.getSession().track (0).chapter.replaceRange (0, 100, -1, 0, 0, false);
    m.getSession().noticeEdits();
    m.doUndo();
    m.getSession().track (1).chapter.replaceRange (0, 100, -1, 0, 0, false);
    m.getSession().noticeEdits();
}

/** The child of the crash test: a window's component records, then the process dies
    mid-take, with no chance to tidy anything. */
int recordAndCrash()
{
    juce::ScopedJuceInitialiser_GUI gui;
    auto* main = new lk::MainComponent();
    recordSomething (*main, 120);
    pumpFor (1500);
    std::raise (SIGKILL);
    return 1;
}


//==============================================================================
/** The program's own window: the main component with the menu bar inside it. */
class Menus : public MainWindowTest
{
protected:
    void SetUp() override
    {
        openWindow (true);
        pumpFor (200);
        keepProgramSize();
    }

    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        dismissAlerts();
        closeWindow();
        lk::MainComponent::projectsFolder().deleteRecursively();
    }
};

//==============================================================================
TEST_F (Menus, eachMenuOffersWhatTheStateOfTheWindowAllows)
{
    using M = lk::MainComponent;

    struct Row
    {
        const char* state;
        std::function<void (M&)> setUp;
        const char* hint;
        // Larkspur stage, Master, ACX test, Repairs, Fade in, Scan, Open Project, flat copy, Cut, Macro Maker,
        // Export chapter, Export selection, Select all, Re-record, the manual,
        // Copy, Paste, Delete, Undo, Redo, Room tone
        std::array<int, 21> enabled;
    };

    const std::array<int, 21> ids { M::fxLarkspurBase, M::fxMaster, M::fxTestAcx, M::fxRepairs, M::fxFadeIn,
                                    M::fxScanPlugins, M::fileOpenProject, M::fileSaveProject, M::editCut,
                                    M::macroOpenMaker, M::fileExportChapter, M::fileExportSelection,
                                    M::editSelectAll, M::editReRecord, M::helpManual,
                                    M::editCopy, M::editPaste, M::editDelete, M::editUndo, M::editRedo, M::editRoomTone };

    const auto withSelection = [] (M& m) { layLaneTone (m, 0, 44100); m.getRecorder().setSelection (100, 900); };

    const std::vector<Row> rows {
        { "idle, nothing recorded", [] (M&) {}, "No audio on this track yet",
          { 1, 0, 0, 0, 0, 1, 1, 0, 0, 1,   0, 0, 0, 1, 1,   0, 0, 0, 0, 0, 0 } },
        { "audio, no selection", [] (M& m) { layLaneTone (m, 0, 44100); },
          "Select part of the waveform for the rest", { 1, 1, 1, 0, 0, 1, 1, 1, 0, 1,   1, 0, 1, 1, 1,   0, 0, 0, 1, 0, 0 } },
        { "audio and a selection", withSelection,
          "", { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,   1, 1, 1, 1, 1,   1, 0, 1, 1, 0, 1 } },
        { "a job running", [withSelection] (M& m) { withSelection (m); m.beginJob ("Mastering"); },
          "Stop the transport first", { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,   0, 0, 0, 0, 1,   0, 0, 0, 0, 0, 0 } },
        { "the transport running", [] (M& m) { layLaneTone (m, 0, 44100); m.getRecorder().state.store (lk::Playing); },
          "Stop the transport first", { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,   0, 0, 0, 0, 1,   0, 0, 0, 0, 0, 0 } },
        // A panel at the bottom greys everything that edits; the flat copy and the macros ask only for idle.
        { "the mastering strip open", [withSelection] (M& m) { withSelection (m); m.showStrip(); },
          "Close the panel at the bottom first", { 0, 0, 0, 0, 0, 0, 0, 1, 0, 1,   0, 0, 0, 0, 1,   0, 0, 0, 0, 0, 0 } },
        { "the export panel open", [withSelection] (M& m) { withSelection (m); m.showExport(); },
          "Close the panel at the bottom first", { 0, 0, 0, 0, 0, 0, 0, 1, 0, 1,   0, 0, 0, 0, 1,   0, 0, 0, 0, 0, 0 } },
        { "nothing raw left to master",
          [] (M& m) { layLaneTone (m, 0, 44100); m.getSession().track (0).chapter.markRangeMastered (0, 44100); },
          "Select part of the waveform for the rest", { 1, 0, 1, 0, 0, 1, 1, 1, 0, 1,   1, 0, 1, 1, 1,   0, 0, 0, 1, 0, 0 } },
        // A pause not yet mastered is raw, as Master's button and the mastering itself count it.
        { "mastered audio and a pause not yet mastered",
          [] (M& m) { layLaneTone (m, 0, 44100); auto& c = m.getSession().track (0).chapter; c.markRangeMastered (0, 44100);
                      c.replaceRange (44100, 44100, -1, 0, 4410, false); },
          "Select part of the waveform for the rest", { 1, 1, 1, 0, 0, 1, 1, 1, 0, 1,   1, 0, 1, 1, 1,   0, 0, 0, 1, 0, 0 } },
        { "raw audio in reach on the mastering lane, the focused lane empty",
          [] (M& m) { layLaneTone (m, 0, 44100); m.getSession().addTrack(); m.getSession().setSelectedForMastering (0); m.getSession().focused = 1; },
          "Select part of the waveform for the rest", { 1, 1, 1, 0, 0, 1, 1, 0, 0, 1,   0, 0, 0, 1, 1,   0, 0, 0, 1, 0, 0 } },
        { "a clipboard and no selection", [withSelection] (M& m) { withSelection (m); m.doCopy(); m.getRecorder().clearSelection(); },
          "Select part of the waveform for the rest", { 1, 1, 1, 0, 0, 1, 1, 1, 0, 1,   1, 0, 1, 1, 1,   0, 1, 0, 1, 0, 0 } },
        { "an edit undone", [] (M& m) { layLaneTone (m, 0, 44100); m.getSession().noticeEdits();
                                        m.getSession().track (0).chapter.replaceRange (0, 100, -1, 0, 0, false);
                                        m.getSession().noticeEdits(); m.getSession().undo(); },
          "Select part of the waveform for the rest", { 1, 1, 1, 0, 0, 1, 1, 1, 0, 1,   1, 0, 1, 1, 1,   0, 0, 0, 1, 1, 0 } },
        // A fresh edit, here on another lane, ends what Redo offers.
        { "an edit undone, then a fresh edit on another lane", [] (M& m) { undoThenEditAnotherLane (m); },
          "Select part of the waveform for the rest", { 1, 1, 1, 0, 0, 1, 1, 1, 0, 1,   1, 0, 1, 1, 1,   0, 0, 0, 1, 0, 0 } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.state);
        TearDown();
        SetUp();
        row.setUp (*main);
        main->getSession().noticeEdits();    // as the timer's next tick does

        const juce::PopupMenu menus[] = { main->buildMenu (0), main->buildMenu (1), main->buildMenu (2), main->buildMenu (3),
                                          main->buildMenu (4) };
        EXPECT_EQ (hintOf (menus[2]), juce::String (row.hint));

        for (size_t i = 0; i < ids.size(); ++i)
        {
            int found = -1;

            for (auto& menu : menus)
                if (found < 0)
                    found = enabledOf (menu, ids[i]);

            EXPECT_EQ (found, row.enabled[i]) << "item " << ids[i];
        }

        EXPECT_EQ (enabledOf (menus[0], M::fileSettings), 1) << "Settings is always there";
        EXPECT_EQ (hintOf (menus[3]), juce::String (row.enabled[9] ? "" : "Stop the transport first"));
        main->getRecorder().state.store (lk::Stopped);
        main->endJob();
    }
}

TEST_F (Menus, masterNamesTheTrackItWorksOn)
{
    layLaneTone (*main, 0, 44100);
    main->getSession().addTrack();
    layLaneTone (*main, 1, 44100);
    main->getSession().setSelectedForMastering (1);
    main->getSession().focused = 0;
    EXPECT_EQ (textOf (main->buildMenu (2), lk::MainComponent::fxMaster), "Master on track 2");

    main->getRecorder().setSelection (0, 100);
    EXPECT_EQ (textOf (main->buildMenu (2), lk::MainComponent::fxMaster), "Master selection on track 2");

    main->getSession().focused = 1;
    EXPECT_EQ (textOf (main->buildMenu (2), lk::MainComponent::fxMaster), "Master selection");
}

TEST_F (Menus, numbersBeyondTheirListsAndUnknownNumbersDoNothing)
{
    layLaneTone (*main, 0, 44100);
    const auto before = main->getSession().track (0).chapter.version.load();

    for (const auto id : { 1500, 2500, 999, 358, 0, 105 + 1000000 })
        main->runMenuItem (id);

    pumpFor (200);
    EXPECT_EQ (main->getSession().track (0).chapter.version.load(), before);
    EXPECT_EQ (showing<juce::AlertWindow>(), nullptr);
    EXPECT_EQ (main->buildMenu (5).getNumItems(), 0);
}

TEST_F (Menus, cutAndPasteMoveAudioAndPasteCarriesTakesToAnotherTrack)
{
    using M = lk::MainComponent;
    layLaneTone (*main, 0, 44100);
    auto& first = main->getSession().track (0).chapter;

    // Cut with the transport stopped: cursor, playhead and selection at the old start.
    main->getRecorder().setSelection (1000, 3000);
    main->runMenuItem (M::editCut);
    EXPECT_EQ (first.length(), 44100 - 2000);
    EXPECT_EQ (main->getRecorder().cursor.load(), 1000);
    EXPECT_EQ (main->getRecorder().playhead.load(), 1000);
    EXPECT_EQ (main->getRecorder().selectionStart, main->getRecorder().selectionEnd);

    // Paste at the cursor inserts and selects exactly what was pasted.
    main->runMenuItem (M::editPaste);
    EXPECT_EQ (first.length(), 44100);
    EXPECT_EQ (main->getRecorder().selectionStart, 1000);
    EXPECT_EQ (main->getRecorder().selectionEnd, 3000);

    // Over a selection of 500 samples, 2000 go in.
    main->getRecorder().setSelection (5000, 5500);
    main->runMenuItem (M::editPaste);
    EXPECT_EQ (first.length(), 44100 + 1500);

    // Into a second track whose chapter has no takes: the take comes across, by its file.
    main->getSession().addTrack();
    main->getSession().focused = 1;
    auto& second = main->getSession().track (1).chapter;
    main->getRecorder().clearSelection();
    main->getRecorder().setCursor (0);
    main->runMenuItem (M::editPaste);
    ASSERT_EQ (second.length(), 2000);
    const auto pieces = second.snapshot();
    ASSERT_FALSE (pieces.empty());
    ASSERT_GE (pieces[0].take, 0);
    ASSERT_LT (pieces[0].take, (int) second.takes.size());
    EXPECT_EQ (second.takes[(size_t) pieces[0].take]->file, first.takes[0]->file);

    juce::AudioBuffer<float> a (1, 2000), b (1, 2000);
    first.read (a, 2000, 1000);
    second.read (b, 2000, 0);

    for (int i = 0; i < 2000; i += 97)
        EXPECT_FLOAT_EQ (a.getSample (0, i), b.getSample (0, i));
}

TEST_F (Menus, pasteRefusesATakeThatCanNoLongerBeRead)
{
    using M = lk::MainComponent;
    layLaneTone (*main, 0, 44100);
    main->getRecorder().setSelection (0, 1000);
    main->runMenuItem (M::editCopy);

    main->getSession().addTrack();
    main->getSession().focused = 1;
    main->getRecorder().clearSelection();
    main->getSession().track (0).chapter.clear();
    ASSERT_TRUE (main->getWorkingFolder().getChildFile ("take1.wav").deleteFile());

    main->runMenuItem (M::editPaste);
    EXPECT_EQ (main->getSession().track (1).chapter.length(), 0) << "nothing half-pasted";
    auto* alert = pumpUntil ([] { return showing<juce::AlertWindow>() != nullptr; }, 3000) ? showing<juce::AlertWindow>() : nullptr;
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), "Could not paste");
}

TEST_F (Menus, aProjectSavedThroughTheMenuOpensAgain)
{
    using M = lk::MainComponent;
    layLaneTone (*main, 0, 30000);
    main->setChapterTitle ("Round trip");
    const auto project = lk::MainComponent::projectsFolder().getChildFile ("Round trip.marlproj");

    // The first save asks where: answer the save window with the name typed in.
    main->runMenuItem (M::fileSaveProjectFile);
    ASSERT_TRUE (pumpUntil ([&] { return main->getProjectChooser() != nullptr; }, 3000));
    pumpFor (800);
    xdotool ({ "key", "--clearmodifiers", "Return" });
    ASSERT_TRUE (pumpUntil ([&] { return main->isIdle() && project.getChildFile ("chapter.json").existsAsFile(); },
                            10000))
        << "no project was written";
    EXPECT_EQ (main->getProjectFolder(), project);

    // Something else in the window, then the project opened through its folder: the
    // lane holds audio, so it asks first.
    main->getSession().track (0).chapter.clear();
    layLaneTone (*main, 0, 5000);
    main->openProjectFolder (project);
    auto* question = pumpUntil ([] { return showing<juce::AlertWindow>() != nullptr; }, 3000) ? showing<juce::AlertWindow>() : nullptr;
    ASSERT_NE (question, nullptr);
    ASSERT_TRUE (clickButtonOf (*question, "Open it"));
    EXPECT_EQ (main->getSession().track (0).chapter.length(), 30000);
    EXPECT_EQ (main->getProjectFolder(), project);
    EXPECT_TRUE (main->getClipboard().empty());

    // A folder that does not load leaves everything as it was, and says why.
    const auto broken = lk::MainComponent::projectsFolder().getChildFile ("Broken.marlproj");
    broken.createDirectory();
    broken.getChildFile ("chapter.json").replaceWithText ("{ not json");
    const auto working = main->getWorkingFolder();
    main->openProjectFolder (broken);
    question = pumpUntil ([] { return showing<juce::AlertWindow>() != nullptr; }, 3000) ? showing<juce::AlertWindow>() : nullptr;
    ASSERT_NE (question, nullptr);
    ASSERT_TRUE (clickButtonOf (*question, "Open it"));
    EXPECT_EQ (main->getSession().track (0).chapter.length(), 30000);
    EXPECT_EQ (main->getWorkingFolder(), working);
    EXPECT_EQ (main->getProjectFolder(), project);
    ASSERT_TRUE (pumpUntil ([] { return showing<juce::AlertWindow>() != nullptr; }, 3000));
}

//==============================================================================
/** The project window on screen, once its list has been read. */
lk::ProjectChooser* projectWindow (lk::MainComponent& m)
{
    const auto shown = [&m] { return m.getProjectChooser() != nullptr && m.getProjectChooser()->window() != nullptr
                                     && m.getProjectChooser()->window()->isShowing(); };
    return pumpUntil (shown, 5000) ? m.getProjectChooser() : nullptr;
}

/** The window manager may map a new window under the one that has the focus; it is
    raised first, as a person clicks on it to bring it up. */
void raiseWindow (juce::Component& window)
{
    if (auto* peer = window.getPeer())
        xdotool ({ "windowactivate", "--sync", juce::String ((juce::pointer_sized_int) peer->getNativeHandle()) },
                 {}, { 0, 0, 200 });
}

/** The row of the project window's list that shows name; -1 once the time is up. The
    list is read on a thread of its own, so the row is looked for until it is there. */
int rowOf (lk::ProjectChooser& chooser, const juce::String& name)
{
    auto* list = dynamic_cast<juce::ListBox*> (chooser.browser().getDisplayComponent());
    int found = -1;

    pumpUntil ([&]
    {
        for (int i = 0; list != nullptr && i < list->getModel()->getNumRows() && found < 0; ++i)
        {
            list->selectRow (i);

            if (chooser.browser().getHighlightedFile().getFileName() == name)
                found = i;
        }

        return found >= 0;
    }, 5000);

    if (list != nullptr)
        list->deselectAllRows();

    return found;
}

/** Double-clicks the named item in the project window's list with a real double click;
    true when the window went. */
bool doubleClickItem (lk::MainComponent& m, const juce::String& name)
{
    auto* chooser = projectWindow (m);

    if (chooser == nullptr)
        return false;

    const auto row = rowOf (*chooser, name);
    auto* list = dynamic_cast<juce::ListBox*> (chooser->browser().getDisplayComponent());

    if (row < 0 || list == nullptr)
        return false;

    waitForShowing (*chooser->window(), 300);
    const auto gone = [&m] { return m.getProjectChooser() == nullptr || ! m.getProjectChooser()->window()->isShowing(); };

    // A double click that reaches a window still settling arrives as two single clicks,
    // which only select the item, or lands where the window was before the window
    // manager placed it: it is made again then, at where the row is now.
    for (int attempt = 0; attempt < 3 && ! gone(); ++attempt)
    {
        const auto at = list->localPointToGlobal (list->getRowPosition (row, true).getCentre());

        raiseWindow (*chooser->window());

        if (attempt == 0)
            screenshot ("chooser " + name + ".png");

        // The pointer steps aside first: already there, --sync would wait for a move that never comes.
        xdotool ({ "mousemove", juce::String (at.x + 3), juce::String (at.y + 3) });
        xdotool ({ "mousemove", "--sync", juce::String (at.x), juce::String (at.y), "click", "--repeat", "2", "--delay", "80", "1" },
                 gone, { 2000, 200 });
    }

    if (! gone())
        screenshot ("chooser-stuck.png");

    return gone();
}

/** The question on screen, waited for. */
juce::AlertWindow* questionShown()
{
    return pumpUntil ([] { return showing<juce::AlertWindow>() != nullptr; }, 5000) ? showing<juce::AlertWindow>() : nullptr;
}

/** The text of an alert's message. */
juce::String messageOf (juce::AlertWindow& alert)
{
    juce::String text;

    for (auto* child : alert.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            text << label->getText();

    return text.isNotEmpty() ? text : alert.getName();
}

/** Writes a one-lane project of n samples named title at folder, as Save writes one. */
void writeProject (const juce::File& folder, const juce::String& title, int n)
{
    lk::Session saved;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    folder.createDirectory();
    const auto file = writeLaneTone (folder, "take1.wav", n);
    auto& chapter = saved.track (0).chapter;
    chapter.replaceRange (0, 0, chapter.addTake (file, std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file)), nullptr),
                          0, n, false);
    juce::String error;
    ASSERT_TRUE (lk::saveSession (saved, folder, title, error)) << error;
}

TEST_F (Menus, theFirstSaveOfAnUntitledSessionIsNamedAfterItsFolder)
{
    layLaneTone (*main, 0, 20000);
    main->refreshButtons();
    ASSERT_EQ (main->chapterTitle(), "Untitled chapter");

    ASSERT_TRUE (clickOn (main->getSaveButton(), main->getSaveButton().getLocalBounds().getCentre(),
                          [this] { return main->getProjectChooser() != nullptr; }, { 3000, 0 }))
        << "no window asked where to save the project";
    auto* chooser = projectWindow (*main);
    ASSERT_NE (chooser, nullptr);
    EXPECT_EQ (chooser->window()->getName(), "Save the project");

    auto* nameBox = findChild<juce::TextEditor> (*chooser->window());
    ASSERT_NE (nameBox, nullptr);
    EXPECT_EQ (nameBox->getText(), "Untitled chapter");

    // The name typed over the offered one, as a person does.
    waitForShowing (*chooser->window(), 300);
    raiseWindow (*chooser->window());
    ASSERT_TRUE (clickAtSynced (nameBox->getScreenBounds().getCentre()));
    pumpUntil ([nameBox] { return nameBox->hasKeyboardFocus (true); }, 3000);
    xdotool ({ "key", "--clearmodifiers", "ctrl+a" });
    xdotool ({ "type", "--delay", "20", "Chapter 12" });
    pumpUntil ([nameBox] { return nameBox->getText() == "Chapter 12"; }, 3000);
    xdotool ({ "key", "--clearmodifiers", "Return" });

    const auto project = lk::MainComponent::projectsFolder().getChildFile ("Chapter 12.marlproj");
    ASSERT_TRUE (pumpUntil ([&] { return main->isIdle() && main->getProjectFolder() == project; }, 10000))
        << "no project: " << main->getProjectFolder().getFullPathName();
    EXPECT_EQ (main->chapterTitle(), "Chapter 12");

    lk::Session reopened;
    juce::String title, error;
    ASSERT_TRUE (lk::loadSession (reopened, project, title, error)) << error;
    EXPECT_EQ (title, "Chapter 12") << "the file carries the folder's name, not \"Untitled chapter\"";
    EXPECT_EQ (reopened.track (0).chapter.length(), 20000);

    // An opened project whose title is empty reads as untitled, not as its folder.
    const auto untitled = lk::MainComponent::projectsFolder().getChildFile ("Chapter 13.marlproj");
    writeProject (untitled, "", 5000);
    main->getSession().track (0).chapter.clear();
    main->openProjectFolder (untitled);
    EXPECT_EQ (main->getProjectFolder(), untitled);
    EXPECT_EQ (main->chapterTitle(), "Untitled chapter");
}

/** What a folder holds, file by file: its path within, size and modification time. */
juce::StringArray filesIn (const juce::File& folder)
{
    juce::StringArray listed;

    for (auto& f : folder.findChildFiles (juce::File::findFiles, true))
        listed.add (f.getRelativePathFrom (folder) + " " + juce::String (f.getSize()) + " "
                    + juce::String (f.getLastModificationTime().toMilliseconds()));

    listed.sort (false);
    return listed;
}

TEST_F (Menus, savingOverAnotherProjectAsksAndCancelWritesNothing)
{
    // A narrator who never names chapters saves the first session as offered.
    layLaneTone (*main, 0, 20000);
    main->refreshButtons();
    const auto project = lk::MainComponent::projectsFolder().getChildFile ("Untitled chapter.marlproj");
    ASSERT_TRUE (clickOn (main->getSaveButton(), main->getSaveButton().getLocalBounds().getCentre(),
                          [this] { return main->getProjectChooser() != nullptr; }, { 3000, 0 }));
    auto* chooser = projectWindow (*main);
    ASSERT_NE (chooser, nullptr);
    auto* saveButton = findChild<juce::TextButton> (*chooser->window(), [] (juce::TextButton& b) { return b.getButtonText() == "Save"; });
    ASSERT_NE (saveButton, nullptr);
    waitForShowing (*chooser->window(), 300);
    raiseWindow (*chooser->window());
    ASSERT_TRUE (clickAtSynced (saveButton->getScreenBounds().getCentre()));
    ASSERT_TRUE (pumpUntil ([&] { return main->isIdle() && main->getProjectFolder() == project; }, 10000))
        << "the first save wrote no project";
    EXPECT_EQ (showing<juce::AlertWindow>(), nullptr) << "nothing there yet to ask about";

    // The next session, in a window of its own (which starts from an empty projects
    // folder: the first project waits outside meanwhile).
    closeWindow();
    const auto aside = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kept aside.marlproj");
    ASSERT_TRUE (project.moveFileTo (aside));
    openWindow (true);
    ASSERT_TRUE (aside.moveFileTo (project));
    layLaneTone (*main, 0, 30000);
    main->refreshButtons();

    juce::MemoryBlock first;
    ASSERT_TRUE (project.getChildFile ("chapter.json").loadFileAsData (first));
    const auto before = filesIn (project);

    // Every way the save window names that project leads to the same question.
    struct Round
    {
        const char* how;
        const char* answer;
    };

    for (const auto& round : { Round { "the offered name, saved", "Cancel" },
                               Round { "a click on the project, then Save", "Cancel" },
                               Round { "a double click on the project", "Cancel" },
                               Round { "the project's name typed, then Return", "Replace" } })
    {
        const juce::String how (round.how), answer (round.answer);
        SCOPED_TRACE (how + ", " + answer);

        // Cancel is a save that did not happen, as the quit question sees it.
        bool answered = false, written = true;

        if (answer == "Cancel")
            main->saveProjectFile ([&] (bool w) { answered = true; written = w; });
        else
            ASSERT_TRUE (clickOn (main->getSaveButton(), main->getSaveButton().getLocalBounds().getCentre(),
                                  [this] { return main->getProjectChooser() != nullptr; }, { 3000, 0 }));

        chooser = projectWindow (*main);
        ASSERT_NE (chooser, nullptr);
        EXPECT_EQ (chooser->window()->getName(), "Save the project");
        auto* nameBox = findChild<juce::TextEditor> (*chooser->window());
        saveButton = findChild<juce::TextButton> (*chooser->window(), [] (juce::TextButton& b) { return b.getButtonText() == "Save"; });
        ASSERT_NE (nameBox, nullptr);
        ASSERT_NE (saveButton, nullptr);
        EXPECT_EQ (nameBox->getText(), "Untitled chapter");
        waitForShowing (*chooser->window(), 300);
        raiseWindow (*chooser->window());

        if (how.startsWith ("the offered name"))
        {
            ASSERT_TRUE (clickAtSynced (saveButton->getScreenBounds().getCentre()));
        }
        else if (how.startsWith ("a click"))
        {
            const auto row = rowOf (*chooser, project.getFileName());
            auto* list = dynamic_cast<juce::ListBox*> (chooser->browser().getDisplayComponent());
            ASSERT_GE (row, 0);
            ASSERT_NE (list, nullptr);
            const auto picked = [&] { return nameBox->getText() == project.getFileName() && saveButton->isEnabled(); };

            // A click that reaches a window still settling is made again, at where the row is now.
            for (int attempt = 0; attempt < 3 && ! picked(); ++attempt)
            {
                ASSERT_TRUE (clickAtSynced (list->localPointToGlobal (list->getRowPosition (row, true).getCentre())));
                pumpUntil (picked, 2000);
            }

            ASSERT_TRUE (picked()) << "the project is not the one item to save as: " << nameBox->getText();
            waitForShowing (*chooser->window(), 100);
            screenshot ("save-picks-project.png");
            ASSERT_TRUE (clickAtSynced (saveButton->getScreenBounds().getCentre()));
        }
        else if (how.startsWith ("a double click"))
        {
            ASSERT_TRUE (doubleClickItem (*main, project.getFileName())) << "the window stayed";
        }
        else
        {
            ASSERT_TRUE (clickAtSynced (nameBox->getScreenBounds().getCentre()));
            pumpUntil ([nameBox] { return nameBox->hasKeyboardFocus (true); }, 3000);
            xdotool ({ "key", "--clearmodifiers", "ctrl+a" });
            xdotool ({ "type", "--delay", "20", project.getFileName() });
            ASSERT_TRUE (pumpUntil ([&] { return nameBox->getText() == project.getFileName(); }, 3000)) << nameBox->getText();
            EXPECT_TRUE (saveButton->isEnabled()) << "Save is lit for the typed project";
            xdotool ({ "key", "--clearmodifiers", "Return" });
        }

        auto* question = questionShown();
        ASSERT_NE (question, nullptr) << "no question";
        EXPECT_EQ (question->getName(), "Replace Untitled chapter?");
        EXPECT_TRUE (messageOf (*question).contains ("already exists in Project files")) << messageOf (*question);
        EXPECT_NE (buttonOf (*question, "Replace"), nullptr);
        EXPECT_NE (buttonOf (*question, "Cancel"), nullptr);
        EXPECT_EQ (main->getJobName(), "") << "nothing is written while it asks";
        waitForShowing (*question, 300);
        screenshot ("replace-question.png");
        ASSERT_TRUE (clickButtonOf (*question, answer));

        if (answer == "Cancel")
        {
            ASSERT_TRUE (pumpUntil ([&] { return answered; }, 5000)) << "the save never ended";
            EXPECT_FALSE (written);
            EXPECT_EQ (main->getJobName(), "") << "no write was started";
            EXPECT_EQ (main->getProjectFolder(), juce::File());
            EXPECT_EQ (main->chapterTitle(), "Untitled chapter");
            EXPECT_EQ (main->getSession().track (0).chapter.length(), 30000);

            juce::MemoryBlock now;
            ASSERT_TRUE (project.getChildFile ("chapter.json").loadFileAsData (now));
            EXPECT_TRUE (now == first) << "the first project's chapter.json changed";
            EXPECT_EQ (filesIn (project), before) << "something was written into the first project";
            EXPECT_EQ (showing<juce::AlertWindow>(), nullptr);
        }
        else
        {
            ASSERT_TRUE (pumpUntil ([&] { return main->isIdle() && main->getProjectFolder() == project; }, 10000))
                << "the project was not replaced";
            lk::Session reopened;
            juce::String title, error;
            ASSERT_TRUE (lk::loadSession (reopened, project, title, error)) << error;
            EXPECT_EQ (reopened.track (0).chapter.length(), 30000) << "the second session is in its place";
            EXPECT_EQ (title, "Untitled chapter");
        }
    }

    // The window's own project is saved again in place, without the question.
    bool again = false;
    main->saveProjectFile ([&again] (bool w) { again = w; });
    ASSERT_TRUE (pumpUntil ([&] { return again && main->isIdle(); }, 10000));
    EXPECT_EQ (showing<juce::AlertWindow>(), nullptr);

    // Nor is replacing offered for the window's working folder, which is never written as a project.
    main->autosave (true);
    ASSERT_TRUE (main->getWorkingFolder().getChildFile ("chapter.json").existsAsFile());
    bool refused = false;
    main->writeProjectTo (main->getWorkingFolder(), [&refused] (bool w) { refused = ! w; });
    auto* alert = questionShown();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), "Could not save the project");
    ASSERT_TRUE (pumpUntil ([&] { return refused; }, 5000));
}

TEST_F (Menus, aLongSaveRunsAsTheSavingJobAndGreysTheCommands)
{
    using M = lk::MainComponent;
    layLaneTone (*main, 0, 20000);
    const auto project = lk::MainComponent::projectsFolder().getChildFile ("Chapter 8.marlproj");
    writeProject (project, "Chapter 8", 4000);
    main->openProjectFolder (project);
    ASSERT_TRUE (pumpUntil ([] { return showing<juce::AlertWindow>() != nullptr; }, 3000));
    ASSERT_TRUE (clickButtonOf (*showing<juce::AlertWindow>(), "Open it"));
    main->getSession().track (0).chapter.clear();
    layLaneTone (*main, 0, 30000);
    main->refreshButtons();

    // A slow disk: the one worker is busy for as long as the test says.
    juce::WaitableEvent diskReady;
    main->getJobPool().addJob ([&diskReady] { diskReady.wait (30000); });

    ASSERT_TRUE (clickOn (main->getSaveButton(), main->getSaveButton().getLocalBounds().getCentre(),
                          [this] { return main->getJobName() == "Saving"; }, { 3000, 300 }))
        << "the save did not start as the saving job";
    EXPECT_EQ (main->getProjectChooser(), nullptr) << "a saved project is written again without a window";
    EXPECT_FALSE (main->getSaveButton().isEnabled());
    const auto file = main->buildMenu (0);
    EXPECT_EQ (enabledOf (file, M::fileOpenProject), 0);
    EXPECT_EQ (enabledOf (file, M::fileSaveProjectFile), 0);
    screenshot ("saving.png");

    // Meanwhile a second Save and an Open are refused without a word.
    int refused = 0;
    main->saveProjectFile ([&refused] (bool written) { refused += written ? 100 : 1; });
    EXPECT_EQ (refused, 1);
    main->openProjectFolder (project);
    pumpFor (300);
    EXPECT_EQ (showing<juce::AlertWindow>(), nullptr);

    diskReady.signal();
    ASSERT_TRUE (pumpUntil ([this] { return main->isIdle(); }, 10000));
    EXPECT_TRUE (main->getSaveButton().isEnabled());
    EXPECT_EQ (enabledOf (main->buildMenu (0), M::fileOpenProject), 1);

    lk::Session reopened;
    juce::String title, error;
    ASSERT_TRUE (lk::loadSession (reopened, project, title, error)) << error;
    EXPECT_EQ (reopened.track (0).chapter.length(), 30000);
    EXPECT_EQ (title, "Chapter 8");
}

TEST_F (Menus, openingOverUnsavedWorkAsksAndCancelKeepsIt)
{
    using M = lk::MainComponent;
    const auto project = lk::MainComponent::projectsFolder().getChildFile ("Chapter 5.marlproj");
    writeProject (project, "Chapter 5", 30000);
    main->openProjectFolder (project);
    ASSERT_EQ (main->getProjectFolder(), project) << "an empty window opens it without asking";
    ASSERT_EQ (showing<juce::AlertWindow>(), nullptr);

    // A second take, not saved.
    recordSomething (*main, 60);
    main->getRecorder().stop();
    pumpUntil ([this] { return main->getRecorder().state.load() == lk::Stopped; }, 3000);
    const auto recorded = main->getSession().track (0).chapter.length();
    ASSERT_GT (recorded, 30000);
    const auto working = main->getWorkingFolder();
    const auto takes = working.findChildFiles (juce::File::findFiles, false, "take*.wav");
    ASSERT_FALSE (takes.isEmpty());

    // The window's own working session is not a project to open, saved there yet or not
    // (an open writes the chapter there at once; a fresh session's first autosave is later).
    for (const bool autosaved : { false, true })
    {
        if (autosaved)
            main->autosave (true);
        else
            working.getChildFile ("chapter.json").deleteFile();

        ASSERT_EQ (working.getChildFile ("chapter.json").existsAsFile(), autosaved);
        main->openProjectFolder (autosaved ? working.getChildFile ("chapter.json") : working);
        pumpFor (300);
        EXPECT_EQ (showing<juce::AlertWindow>(), nullptr) << autosaved;
        EXPECT_EQ (main->getWorkingFolder(), working);
        EXPECT_EQ (main->getSession().track (0).chapter.length(), recorded);
    }

    for (const juce::String answer : { "Cancel", "Open it" })
    {
        SCOPED_TRACE (answer);
        main->runMenuItem (M::fileOpenProject);
        auto* chooser = projectWindow (*main);
        ASSERT_NE (chooser, nullptr);
        EXPECT_EQ (chooser->window()->getName(), "Open a project");
        EXPECT_EQ (chooser->browser().getRoot(), lk::MainComponent::projectsFolder());

        // The project is one item: a double click picks it rather than going into it.
        ASSERT_TRUE (doubleClickItem (*main, "Chapter 5.marlproj")) << "the window stayed";
        auto* question = questionShown();
        ASSERT_NE (question, nullptr);
        EXPECT_EQ (question->getName(), "Open Chapter 5?");
        EXPECT_TRUE (messageOf (*question).contains ("Anything here since your last Save is discarded.")) << messageOf (*question);
        waitForShowing (*question, 300);
        screenshot ("open-question.png");
        ASSERT_TRUE (clickButtonOf (*question, answer));
        pumpFor (200);

        if (answer == "Cancel")
        {
            EXPECT_EQ (main->getSession().track (0).chapter.length(), recorded) << "the lane as it was";
            EXPECT_EQ (main->getWorkingFolder(), working);

            for (auto& take : takes)
                EXPECT_TRUE (take.existsAsFile()) << take.getFullPathName() << " is still on disk";
        }
        else
        {
            EXPECT_EQ (main->getSession().track (0).chapter.length(), 30000) << "the project as it was saved";
            EXPECT_EQ (main->getProjectFolder(), project);
            EXPECT_NE (main->getWorkingFolder(), working);
        }
    }
}

TEST_F (Menus, aFolderThatIsNoProjectIsRefusedWithItsName)
{
    const auto plain = lk::MainComponent::projectsFolder().getChildFile ("Notes");
    plain.createDirectory();
    main->runMenuItem (lk::MainComponent::fileOpenProject);
    ASSERT_TRUE (doubleClickItem (*main, "Notes") == false) << "a plain folder is browsed into";
    ASSERT_NE (main->getProjectChooser(), nullptr);
    ASSERT_TRUE (pumpUntil ([this, plain] { return main->getProjectChooser()->browser().getRoot() == plain; }, 3000));

    // Open with nothing chosen there picks the folder itself.
    auto* open = findChild<juce::TextButton> (*main->getProjectChooser()->window(),
                                              [] (juce::TextButton& b) { return b.getButtonText() == "Open"; });
    ASSERT_NE (open, nullptr);
    raiseWindow (*main->getProjectChooser()->window());
    ASSERT_TRUE (clickAtSynced (open->getScreenBounds().getCentre()));
    auto* alert = questionShown();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), "That is not a project");
    EXPECT_TRUE (messageOf (*alert).contains ("Notes is not a Marl project. A project is a folder ending .marlproj"))
        << messageOf (*alert);
}

/** The child of the lock test: a second window, under a home of its own, opens the
    project and keeps it open until it is killed. */
int holdProject (const juce::String& path)
{
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("second home");
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    juce::ScopedJuceInitialiser_GUI gui;
    auto* main = new lk::MainComponent();
    main->openProjectFolder (juce::File (path));
    pumpFor (60000);
    delete main;
    return 0;
}

TEST_F (Menus, aProjectOpenInAnotherWindowIsRefusedUntilThatWindowIsGone)
{
    const auto shared = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("shared folder");
    const auto project = shared.getChildFile ("Chapter 5.marlproj");
    writeProject (project, "Chapter 5", 30000);
    const auto lock = project.getChildFile (lk::projectfiles::lockFileName);

    // Another process, with a home of its own, has it open.
    juce::ChildProcess other;
    ASSERT_TRUE (other.start (juce::StringArray { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                                  "--hold-project", project.getFullPathName() }, 0));
    lk::projectfiles::LockHolder holder;
    ASSERT_TRUE (pumpUntil ([&] { return lk::projectfiles::readLock (project, holder); }, 20000)) << "the other window never opened it";
    EXPECT_FALSE (lk::projectfiles::isOurs (holder));

    layLaneTone (*main, 0, 5000);
    const auto working = main->getWorkingFolder();
    main->openProjectFolder (project);
    auto* alert = questionShown();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), "Chapter 5 is open in another window");
    EXPECT_TRUE (messageOf (*alert).contains ("process " + juce::String (holder.process))) << messageOf (*alert);
    waitForShowing (*alert, 300);
    screenshot ("open-elsewhere.png");
    ASSERT_TRUE (clickButtonOf (*alert, "OK"));
    EXPECT_EQ (main->getSession().track (0).chapter.length(), 5000) << "nothing was opened";
    EXPECT_EQ (main->getWorkingFolder(), working);
    EXPECT_EQ (main->getProjectFolder(), juce::File());

    // Saving into it is refused as well.
    bool written = true;
    main->writeProjectTo (project, [&written] (bool w) { written = w; });
    EXPECT_FALSE (written);
    alert = questionShown();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), "Could not save the project");
    ASSERT_TRUE (clickButtonOf (*alert, "OK"));

    // The other window dies without tidying up: its lock is stale, and taken over.
    ASSERT_TRUE (other.kill());
    other.waitForProcessToFinish (10000);
    ASSERT_TRUE (lock.existsAsFile());
    main->getSession().track (0).chapter.clear();
    main->openProjectFolder (project);
    EXPECT_EQ (main->getProjectFolder(), project);
    EXPECT_EQ (main->getSession().track (0).chapter.length(), 30000);
    ASSERT_TRUE (lk::projectfiles::readLock (project, holder));
    EXPECT_TRUE (lk::projectfiles::isOurs (holder));

    // Closing the window lets it go.
    closeWindow();
    EXPECT_FALSE (lock.exists());
    shared.deleteRecursively();
}

TEST_F (Menus, aProjectAskingForAudioPastItsTakesOpensMendedAndSaysSoOnce)
{
    // Save's own project, then edited by hand: the clip runs a second past its take's
    // end, at a gain no dial reaches.
    const auto project = lk::MainComponent::projectsFolder().getChildFile ("Chapter 14.marlproj");
    writeProject (project, "Chapter 14", 30000);
    const auto file = project.getChildFile ("chapter.json");
    auto json = juce::JSON::parse (file);
    auto segment = json["tracks"][0]["chapter"]["segments"][0];
    ASSERT_TRUE (segment.isObject());
    segment.getDynamicObject()->setProperty ("len", 30000 + 44100);
    segment.getDynamicObject()->setProperty ("gain", 1.0e38);
    ASSERT_TRUE (file.replaceWithText (juce::JSON::toString (json)));

    main->openProjectFolder (project);
    auto* alert = questionShown();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), "Part of the chapter was changed as it opened");
    EXPECT_TRUE (messageOf (*alert).contains ("on track 1, the piece at 0.00 s ran past the end of take1.wav and was cut there."))
        << messageOf (*alert);
    EXPECT_TRUE (messageOf (*alert).contains ("on track 1, the piece at 0.00 s has a gain of 1.0e38 and plays at +12 dB."))
        << messageOf (*alert);
    waitForShowing (*alert, 300);
    screenshot ("open-mended.png");
    ASSERT_TRUE (clickButtonOf (*alert, "OK"));
    pumpFor (300);
    EXPECT_EQ (showing<juce::AlertWindow>(), nullptr) << "said once";

    EXPECT_EQ (main->getProjectFolder(), project);
    const auto& chapter = main->getSession().track (0).chapter;
    EXPECT_EQ (chapter.length(), 30000);
    ASSERT_EQ (chapter.snapshot().size(), (size_t) 1);
    EXPECT_FLOAT_EQ (chapter.snapshot()[0].gain, std::pow (10.0f, 0.6f)) << "held to +12 dB";
}

const juce::StringArray menuNames { "File", "Edit", "Effects", "Macros", "Help" };

/** The screen centre of a menu's name on the bar, which lays its names out by their measured widths. */
juce::Point<int> menuNameCentre (juce::Component& bar, int index)
{
    const auto font = juce::LookAndFeel::getDefaultLookAndFeel().getMenuBarFont (*dynamic_cast<juce::MenuBarComponent*> (&bar), 0, "File");
    int x = 0;

    for (int i = 0; i < index; ++i)
        x += font.getStringWidth (menuNames[i]) + bar.getHeight();

    const auto width = font.getStringWidth (menuNames[index]) + bar.getHeight();
    return bar.localPointToGlobal (juce::Point<int> (x + width / 2, bar.getHeight() / 2));
}

/** The item of that text in the open menu's window (its accessible title is the item's text). */
juce::Component* openMenuItem (const juce::String& text)
{
    auto* window = juce::ModalComponentManager::getInstance()->getModalComponent (0);

    if (window == nullptr)
        return nullptr;

    for (auto* child : window->getChildren())
        if (auto* handler = child->getAccessibilityHandler())
            if (handler->getTitle() == text)
                return child;

    return nullptr;
}

TEST_F (Menus, eachMenuOpensOnScreenFromTheBar)
{
    layLaneTone (*main, 0, 44100);
    auto* bar = window->getMenuBarComponent();
    ASSERT_NE (bar, nullptr);
    const auto& names = menuNames;

    for (int i = 0; i < names.size(); ++i)
    {
        const auto centre = menuNameCentre (*bar, i);

        ASSERT_TRUE (clickAtSynced (centre));
        ASSERT_TRUE (pumpUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }, 3000))
            << names[i] << " did not open";
        pumpFor (300);
        shoot ("menu-" + names[i]);
        xdotool ({ "key", "Escape" });
        pumpUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }, 3000);
        pumpFor (200);
    }
}

// After 3 s without a paint the framework lets its image of the window go. The click's
// repaint of the title made the image anew, which sends the window's bounds to the X
// server again, and the window manager's answer closed the menu the click had opened
// a few milliseconds before. The pointer rests on the title, as a person's hand does,
// and then clicks once without moving.
TEST_F (Menus, oneClickOnATitleThePointerHasRestedOnOpensItsMenu)
{
    auto* bar = window->getMenuBarComponent();
    ASSERT_NE (bar, nullptr);
    const auto menuOpen = [] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; };

    // Nothing paints during the rest once the help button's first-start pulse is over.
    ASSERT_TRUE (pumpUntil ([this] { return main->getHelpButton().pulseCount == lk::HelpButton::finishedCount; }, 15000));

    const std::pair<int, const char*> titles[] { { 0, "Open Audio File\xe2\x80\xa6" }, { 3, "Macro Maker\xe2\x80\xa6" } };

    for (const auto& [title, item] : titles)
    {
        SCOPED_TRACE (menuNames[title]);
        const auto centre = menuNameCentre (*bar, title);

        ASSERT_TRUE (xdotool (moveSteps (centre), [bar] { return bar->isMouseOver(); }));
        pumpFor (5000);   // the rest itself
        ASSERT_FALSE (menuOpen());

        ASSERT_TRUE (clickAt (centre, menuOpen, { 3000 })) << "one click after the rest opens the menu";

        // What closed it came within milliseconds: a second is far past that.
        pumpUntil ([menuOpen] { return ! menuOpen(); }, 1000);
        EXPECT_TRUE (menuOpen()) << "the menu stays open";
        EXPECT_NE (openMenuItem (juce::String::fromUTF8 (item)), nullptr) << "the menu open is " << menuNames[title] << "'s";
        shoot ("menu-" + menuNames[title] + "-after-a-rest");

        ASSERT_TRUE (xdotool ({ "key", "Escape" }, [menuOpen] { return ! menuOpen(); }));
    }
}

// A greyed item pressed with a real click does nothing; the enabled one beside it,
// pressed the same way, acts, so the click is known to reach the menu.
TEST_F (Menus, aGreyedItemPressedInTheRealMenuDoesNothing)
{
    using M = lk::MainComponent;
    undoThenEditAnotherLane (*main);
    main->rebuildLanes();
    auto& first = main->getSession().track (0).chapter;
    auto& second = main->getSession().track (1).chapter;
    ASSERT_EQ (first.length(), 44100);
    ASSERT_EQ (second.length(), 44000);
    ASSERT_EQ (enabledOf (main->buildMenu (1), M::editRedo), 0) << "Redo is greyed after the fresh edit";

    auto* bar = window->getMenuBarComponent();
    ASSERT_NE (bar, nullptr);
    const auto menuOpen = [] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; };
    ASSERT_TRUE (clickAtSynced (menuNameCentre (*bar, 1)));
    ASSERT_TRUE (pumpUntil ([] { return openMenuItem ("Redo") != nullptr && openMenuItem ("Undo") != nullptr; }, 3000));
    pumpFor (300);
    shoot ("menu-Edit-after-a-fresh-edit");

    const auto redoCentre = openMenuItem ("Redo")->getScreenBounds().getCentre();
    ASSERT_TRUE (clickAtSynced (redoCentre));
    pumpUntil ([menuOpen] { return ! menuOpen(); }, 500);
    EXPECT_TRUE (menuOpen()) << "a greyed item keeps the menu open";
    EXPECT_EQ (first.length(), 44100) << "the first lane's undone edit stays undone";
    EXPECT_EQ (second.length(), 44000);

    auto* undo = openMenuItem ("Undo");
    ASSERT_NE (undo, nullptr);
    ASSERT_TRUE (clickAtSynced (undo->getScreenBounds().getCentre()));
    EXPECT_TRUE (pumpUntil ([&second] { return second.length() == 44100; }, 3000)) << "Undo, pressed the same way, takes the fresh edit back";
    EXPECT_EQ (first.length(), 44100);
}

//==============================================================================
TEST (Recovery, aTakeCutOffByACrashIsOfferedAndPutBackOrLeftClosed)
{
    for (const juce::String answer : { "Pick up where I left off", "Start fresh" })
    {
        SCOPED_TRACE (answer);
        const auto projects = lk::MainComponent::projectsFolder();
        projects.deleteRecursively();

        // A real process records and is killed in the middle of its take.
        juce::ChildProcess child;
        ASSERT_TRUE (child.start (juce::StringArray { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                                      "--record-and-crash" }));
        ASSERT_TRUE (child.waitForProcessToFinish (30000));

        const auto folders = projects.findChildFiles (juce::File::findDirectories, false, "*.marlproj");
        ASSERT_EQ (folders.size(), 1);
        const auto crashed = folders[0];
        ASSERT_TRUE (crashed.getChildFile ("recording.json").existsAsFile()) << "the child died before its take began";
        ASSERT_FALSE (crashed.getChildFile ("closed").exists());

        // The program starts again: its window asks once it shows.
        auto* main = new lk::MainComponent();
        auto window = std::make_unique<juce::DocumentWindow> ("Marl Zor", lk::pal().window, juce::DocumentWindow::allButtons, false);
        window->setUsingNativeTitleBar (true);
        window->setContentNonOwned (main, true);
        window->setTopLeftPosition (20, 20);
        // The offer waits until the window manager has placed the new window, as it
        // has long done by the time a person looks at it.
        main->setRecoveryOffered (true);
        window->addToDesktop();
        window->setVisible (true);
        pumpUntil ([main] { return main->isShowing(); }, 5000);
        pumpFor (700);
        main->setRecoveryOffered (false);

        const auto question = [] { return showing<juce::AlertWindow> ([] (juce::AlertWindow& a) { return a.getName() == "Marl Zor did not close properly"; }); };
        ASSERT_TRUE (pumpUntil ([&] { return question() != nullptr; }, 8000)) << "no recovery question";
        pumpFor (400);

        if (answer == "Start fresh")
            shoot ("recovery-question");

        // A first click may only give the new window the focus.
        for (int attempt = 0; attempt < 5 && question() != nullptr; ++attempt)
        {
            // The window manager may still be placing the box: click once it has settled.
            auto* box = question();
            pumpUntil ([box] { return box->getPeer() != nullptr && box->getPeer()->isFocused(); }, 1500);
            ASSERT_TRUE (clickButtonOf (*box, answer));
            pumpUntil ([&] { return question() == nullptr; }, 1500);
        }

        if (question() != nullptr)
        {
            juce::String what;
            auto& desktop = juce::Desktop::getInstance();

            for (int i = 0; i < desktop.getNumComponents(); ++i)
                what << desktop.getComponent (i)->getName() << " (" << (int) desktop.getComponent (i)->isShowing() << ") ";

            what << "modal " << juce::ModalComponentManager::getInstance()->getNumModalComponents() << " at "
                 << question()->getScreenBounds().toString() << " mouse " << juce::Desktop::getMousePosition().toString();
            shoot ("recovery-stuck");
            FAIL() << "the answer did not take: " << what;
        }
        pumpFor (300);

        if (answer == "Start fresh")
        {
            EXPECT_TRUE (crashed.getChildFile ("closed").existsAsFile()) << "never offered again";
            EXPECT_NE (main->getWorkingFolder(), crashed);
            EXPECT_EQ (main->getSession().track (0).chapter.length(), 0);
            EXPECT_TRUE (crashed.getChildFile ("take1.wav").existsAsFile()) << "the recording itself is kept";
        }
        else
        {
            EXPECT_EQ (main->getWorkingFolder(), crashed);
            EXPECT_EQ (main->getRecorder().takesFolder, crashed);
            EXPECT_GT (main->getSession().track (0).chapter.length(), 44100) << "the take is back";
            EXPECT_FALSE (crashed.getChildFile ("closed").exists());
            const auto told = [] { return showing<juce::AlertWindow> ([] (juce::AlertWindow& a) { return a.getName() == "The take in progress was recovered"; }); };
            EXPECT_TRUE (pumpUntil ([&] { return told() != nullptr; }, 3000));

            if (auto* alert = told())
                alert->exitModalState (0);
        }

        pumpFor (200);
        window->clearContentComponent();
        window.reset();
        delete main;

        // Only the answered folder is there, and nothing is offered at the next start.
        EXPECT_EQ (lk::projectfiles::findRecoverable (projects, {}), juce::File());
    }

    lk::MainComponent::projectsFolder().deleteRecursively();
}

} // namespace

int main (int argc, char** argv)
{
    if (argc > 1 && juce::String (argv[1]) == "--record-and-crash")
        return recordAndCrash();

    if (argc > 2 && juce::String (argv[1]) == "--hold-project")
        return holdProject (juce::String::fromUTF8 (argv[2]));

    return displaytest::runAllTests<lk::LookAndFeel> (argc, argv);
}
