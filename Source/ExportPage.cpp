/*
 * Takes an export from the panel's buttons to a written file and back. show opens the panel on the
 * stored settings; write saves the choices and asks for a file; start copies the chapter, writes
 * it on the pool and turns the panel to its verdict, or back to its options on failure.
 * exportSelection takes the same road without the panel. The host's idle state is asked for again
 * at each stage, because other work may begin while a chooser or question is open, and each
 * beginJob is paired with an endJob in the step that runs after the pool work.
 */
#include "ExportPage.h"

#include "Chapter.h"
#include "Controls.h"
#include "JsonText.h"
#include "ChapterReaders.h"

namespace lk
{

ExportPage::ExportPage (FlowHost& h) : host (h) {}

ExportPage::~ExportPage() = default;

//==============================================================================
void ExportPage::show()
{
    auto* chapter = host.focusedChapter();

    // An open panel is left alone: its choices live in its own controls until write reads them, so
    // a fresh panel would throw them away.
    if (chapter == nullptr || chapter->length() < 1 || ! host.isIdle() || panel != nullptr)
        return;

    panel = std::make_unique<ExportPanel>();
    panel->setSettings (settings);
    panel->title = host.chapterTitle();
    panel->okButton.setVisible (false);
    panel->onExport = [this] { write(); };
    panel->onCancel = [this] { close(); };
    panel->onOk = [this] { close(); };
    host.addPanel (*panel);
    host.panelsChanged();
}

void ExportPage::close()
{
    if (panel == nullptr)
        return;

    // Called from the panel's own button: it goes once that click has finished.
    std::shared_ptr<ExportPanel> retired (panel.release());
    // release has already emptied panel, so isOpen says false from here on and a second close
    // returns at the top.
    host.removePanel (*retired);
    // callAsync keeps a std::function, which must be copyable, hence the shared_ptr. The empty
    // body has no work to do; the capture is what keeps the panel alive, and the panel goes with
    // its last copy.
    juce::MessageManager::callAsync ([retired] {});
    host.panelsChanged();
}

void ExportPage::write()
{
    if (panel == nullptr || ! host.isIdle())
        return;

    // Read before the save, so that the save sees the new choices. They stay in settings even when
    // the chooser is then dismissed.
    panel->readInto (settings);
    host.savePreferences();

    // Formats 0 and 1 are the WAV ones, the same split exportFileFor makes. A title such as "Part
    // 1/2" loses its slash in createLegalFileName, so format 2 offers "Part 12.mp3".
    const auto ext = settings.format <= 1 ? juce::String (".wav") : juce::String (".mp3");
    const auto startAt = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                             .getChildFile (juce::File::createLegalFileName (host.chapterTitle() + ext));

    host.chooseFileToSave ("Export the chapter", startAt, "*" + ext, [this] (const juce::File& chosen)
    {
        // The name follows the format; the chooser asked about the name typed.
        const auto file = exportFileFor (chosen, settings.format);

        // With format 2, a typed "ch1.wav" becomes "ch1.mp3", which the chooser never asked about,
        // so a file already there needs the question below. An unchanged name or a free one goes
        // straight on.
        if (file == chosen || ! file.exists())
        {
            start (file);
            return;
        }

        askTwoWay (juce::MessageBoxIconType::QuestionIcon, "Replace " + file.getFileName() + "?",
                   "The chosen format is written as " + file.getFileName() + ", and a file of that "
                   "name already exists. Replacing it overwrites it.",
                   "Replace", "Cancel",
                   [weak = juce::WeakReference<ExportPage> (this), file]
                   {
                       // The answer may come after the window (and its page) has gone.
                       if (auto* page = weak.get())
                           page->start (file);
                   },
                   [] {});
    });
}

void ExportPage::start (const juce::File& target)
{
    // Looked up again rather than carried along from show, as the focus may have moved while the
    // chooser was open.
    auto* chapter = host.focusedChapter();

    if (! host.isIdle() || chapter == nullptr)
        return;

    // The chapter is taken now, as a private copy of its edit list: a take kept or
    // punched in while the export runs cannot change it between blocks.
    std::shared_ptr<Chapter> copy (copyForReading (*chapter).release());

    // Tested before beginJob, so returning here leaves no job to end.
    if (copy == nullptr)
    {
        host.showAlert (juce::MessageBoxIconType::WarningIcon, "Could not export",
                        "A recording this chapter uses could not be opened again, so nothing was exported.");
        return;
    }

    host.beginJob ("Exporting");

    if (panel != nullptr)
        panel->showRunning ("Exporting");

    host.panelsChanged();

    // Filled by the pool job and read by the step after it. Both lambdas share ownership, so it
    // outlives start, which returns while the export is still running.
    struct Outcome
    {
        bool written = false;
        AcxResult measured;
        juce::String error;
    };

    auto outcome = std::make_shared<Outcome>();
    // A copy, because the pool job reads it while settings remains open to change on the message
    // thread.
    const auto chosen = settings;
    const auto progress = host.progressCallback();

    host.runOnPool ([copy, target, chosen, progress, outcome]
                    {
                        outcome->written = exportChapter (*copy, target, chosen, outcome->measured, outcome->error, progress);
                    },
                    [this, target, outcome]
                    {
                        // The job ends on success and failure alike, and before the panel changes
                        // face: write turns back while the host is not idle, so Export would do
                        // nothing on a panel shown too early.
                        host.endJob();

                        if (outcome->written)
                        {
                            if (panel != nullptr)
                                panel->showDone (outcome->measured, target.getFullPathName());
                        }
                        else
                        {
                            // "Stopped." is exportChapter's answer when progress returned false.
                            // That was asked for, so it raises no alert; the text must match
                            // exactly.
                            if (outcome->error.isNotEmpty() && outcome->error != "Stopped.")
                                host.showAlert (juce::MessageBoxIconType::WarningIcon, "Could not export", outcome->error);

                            if (panel != nullptr)
                                panel->showOptions (outcome->error);
                        }

                        host.panelsChanged();
                    });
}

//==============================================================================
void ExportPage::exportSelection (juce::int64 from, juce::int64 to)
{
    auto* chapter = host.focusedChapter();

    if (from >= to || ! host.isIdle() || chapter == nullptr)
        return;

    // The start time goes into the name as minutes and seconds: sample 2734200 at 44100 Hz is 62
    // s, giving "1-02". The hyphen stands in for a colon, which createLegalFileName would drop. A
    // negative start counts as 0, and a rate below 1 is taken as 1 to keep the division defined.
    const auto s = (juce::int64) ((double) juce::jmax<juce::int64> (from, 0) / juce::jmax (1.0, chapter->rate));
    const auto name = juce::File::createLegalFileName (host.chapterTitle() + " " + juce::String (s / 60) + "-"
                                                       + juce::String (s % 60).paddedLeft ('0', 2) + ".wav");
    const auto startAt = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile (name);

    host.chooseFileToSave ("Export the selection", startAt, "*.wav", [this, from, to] (const juce::File& file)
    {
        if (! host.isIdle())
            return;

        // The job writes a private copy of the edit list, so an edit made
        // meanwhile cannot change what it reads between blocks.
        auto* source = host.focusedChapter();
        // No focused chapter and a failed copy both end as null, and share the alert below.
        std::shared_ptr<Chapter> copy (source != nullptr ? copyForReading (*source).release() : nullptr);

        if (copy == nullptr)
        {
            host.showAlert (juce::MessageBoxIconType::WarningIcon, "Could not export the selection",
                            "A recording this chapter uses could not be opened again, so nothing was written.");
            return;
        }

        host.beginJob ("Exporting the selection");
        host.panelsChanged();

        auto error = std::make_shared<juce::String>();
        auto written = std::make_shared<bool> (false);

        host.runOnPool ([copy, from, to, file, error, written]
                        {
                            *written = exportRange (*copy, from, to, file, *error);
                        },
                        [this, error, written]
                        {
                            host.endJob();
                            host.panelsChanged();

                            // Success is silent here; with no panel involved, only a failure has
                            // something to show.
                            if (! *written)
                                host.showAlert (juce::MessageBoxIconType::WarningIcon, "Could not export the selection",
                                                *error);
                        });
    });
}

//==============================================================================
void ExportPage::refresh()
{
    if (panel == nullptr || ! panel->running)
        return;

    const auto p = juce::jlimit (0.0, 1.0, host.jobFraction());

    // Steps under 0.002 are not drawn, which spares repaints on the window's tick. The panel keeps
    // the last drawn value, so small steps add up: from 0.500, a tick at 0.501 draws nothing and
    // one at 0.503 does.
    if (std::abs (p - panel->progress) >= 0.002)
    {
        panel->progress = p;
        panel->repaint();
    }
}

void ExportPage::layOut (juce::Rectangle<int> area)
{
    // As tall as the strip: any less and the tops of the transport row's controls and
    // labels show, cut off, above the panel.
    if (panel != nullptr)
        panel->setBounds (area.removeFromBottom (juce::jmin (area.getHeight(), 168)));
}

//==============================================================================
void ExportPage::storeSettings (juce::DynamicObject& o) const
{
    // The five keys here must stay the same as those loadSettings asks for.
    o.setProperty ("format", (int) settings.format);
    o.setProperty ("mono", settings.mono);
    o.setProperty ("head", settings.head);
    o.setProperty ("tail", settings.tail);
    o.setProperty ("exportRate", settings.exportRate);
}

// Values go in as read, with no range check. The panel's setSettings later fits them to what its
// controls can show, and any number but 0 counts as mono.
void ExportPage::loadSettings (const jsontext::NumberReader& number)
{
    number ("format", [this] (double v) { settings.format = (juce::int32) v; });
    number ("mono", [this] (double v) { settings.mono = v != 0.0; });
    number ("head", [this] (double v) { settings.head = v; });
    number ("tail", [this] (double v) { settings.tail = v; });
    number ("exportRate", [this] (double v) { settings.exportRate = v; });
}

} // namespace lk
