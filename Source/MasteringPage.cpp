#include "MasteringPage.h"

#include "FileWriting.h"
#include "JsonText.h"

namespace lk
{

MasteringPage::MasteringPage (FlowHost& h, Recorder& r, Session& s) : host (h), recorder (r), session (s) {}

MasteringPage::~MasteringPage() = default;

//==============================================================================
void MasteringPage::show()
{
    if (recorder.state.load() != Stopped || ! host.isIdle())
        return;

    if (strip == nullptr)
    {
        strip = std::make_unique<StripPanel>();
        strip->setSettings (settings);
        strip->onApply = [this] { apply(); };
        strip->onCancel = [this] { close(); };
        strip->onChange = [this] { changed(); };
        strip->onPlayFromCursor = [this] { play (false); };
        strip->onPlayFromStart = [this] { play (true); };
        host.addPanel (*strip);
    }

    seedLivePreview();
    pushPreview();

    const auto lane = host.masteringLane();
    recorder.setSplitLane (lane);
    recorder.setPreviewing (true);
    host.panelsChanged();
}

void MasteringPage::close()
{
    if (strip == nullptr)
        return;

    // A take running is closed and kept; plain playback just stops.
    host.stopPlayback();
    recorder.setPreviewing (false);
    recorder.setSplitLane (-1);

    // Called from the strip's own button: it goes once that click has finished.
    std::shared_ptr<StripPanel> retired (strip.release());
    host.removePanel (*retired);
    juce::MessageManager::callAsync ([retired] {});
    host.panelsChanged();
}

//==============================================================================
void MasteringPage::seedLivePreview()
{
    const auto lane = host.masteringLane();

    if (lane < 0)
        return;

    const auto& chapter = session.track (lane).chapter;
    const auto level = measureInputLevel (chapter, 0, chapter.length());

    // The engine's Level stage starts where offline mastering starts it, so what is heard is what is written.
    if (level.varied)
        recorder.preview.seedLevel (level.level, level.speechThreshold);
    else
        recorder.preview.clearLevelSeed();
}

void MasteringPage::pushPreview()
{
    auto& chain = recorder.preview;
    chain.rollOffOn.store (settings.roll);

    if (std::abs (chain.pendingRollOffHz.load() - settings.rollHz) > 1.0e-9)
    {
        chain.pendingRollOffHz.store (settings.rollHz);
        chain.rollOffChanged.store (true);
    }

    if (strip == nullptr)
        return;

    // The strip's own roll-off waits for Apply: the live one follows the applied settings.
    auto live = settings;
    strip->readInto (live);
    live.roll = settings.roll;
    live.rollHz = settings.rollHz;
    live.cAmt = (juce::int32) juce::jlimit (0, 3, juce::roundToInt (strip->cAmtKnob->value));

    const auto listening = strip->listeningChoice();
    chain.setPending (live, listening == 1, listening == 2);
}

void MasteringPage::followMasteringLane()
{
    // While the strip is open the live chain stays on the lane mastering acts on, as
    // tracks, kinds and focus change under it. A take sets it back to the whole mix
    // when it starts, and it comes back here once the transport rests.
    if (strip != nullptr && recorder.state.load() == Stopped && recorder.previewLane.load() != host.masteringLane())
        recorder.setSplitLane (host.masteringLane());
}

void MasteringPage::changed()
{
    if (strip != nullptr && ! sibilantMeasured && strip->deEsserModule->on)
    {
        // Measured once in the window's life: a search that finds nothing is not repeated.
        sibilantMeasured = true;

        if (auto* chapter = host.focusedChapter())
        {
            const auto hz = findSibilantHz (*chapter);

            if (hz > 0.0)
            {
                strip->deessHzKnob->setValue (hz);
                strip->note = "Frequency set to " + juce::String (juce::roundToInt (hz))
                            + " Hz, measured from your own voice -- move it if you disagree";
                strip->repaint();
            }
        }
    }

    pushPreview();
}

void MasteringPage::play (bool fromStart)
{
    if (! fromStart && recorder.state.load() != Stopped)
    {
        host.stopPlayback();
        return;
    }

    if (fromStart)
    {
        host.stopPlayback();

        recorder.setCursor (0);
        recorder.playhead.store (0);
        recorder.clearSelection();
    }

    recorder.play();

    host.repaintFocusedLane();
}

void MasteringPage::refresh()
{
    if (strip == nullptr)
        return;

    const auto playing = recorder.state.load() == Playing;

    if (strip->playing != playing)
    {
        strip->playing = playing;
        strip->playButton.setButtonText (playing ? "Stop" : "Play");
        strip->playButton.repaint();
        strip->repaint();
    }
}

void MasteringPage::layOut (juce::Rectangle<int> area)
{
    if (strip != nullptr)
        strip->setBounds (area.removeFromBottom (juce::jmin (area.getHeight(), 168)));
}

//==============================================================================
void MasteringPage::apply()
{
    if (strip == nullptr)
        return;

    strip->readInto (settings);
    settings.cAmt = (juce::int32) juce::roundToInt (strip->cAmtKnob->value);
    close();

    // Kept at once, so the next start has what was applied.
    host.savePreferences();

    const auto lane = host.masteringLane();

    if (recorder.state.load() != Stopped || ! host.isIdle() || lane < 0)
        return;

    auto chapter = holdChapter (session.track (lane));
    const auto length = chapter->length();

    if (length <= 0)
        return;

    const auto hasSel = recorder.selectionEnd > recorder.selectionStart;

    if (hasSel)
    {
        if (chapter->rawRunsWithin (recorder.selectionStart, recorder.selectionEnd).empty())
            return;
    }
    else
    {
        bool anyRaw = false;

        for (const auto& segment : chapter->snapshot())
            anyRaw = anyRaw || ! segment.mastered;

        if (! anyRaw)
            return;
    }

    host.beginJob (hasSel ? "Mastering the selection" : "Mastering");
    host.panelsChanged();

    const auto working = host.sessionFolder();
    const auto folder = working.getFullPathName().isEmpty() ? intermediatesFolder ("masters") : working;
    const auto from = hasSel ? recorder.selectionStart : (juce::int64) 0;
    const auto to = hasSel ? recorder.selectionEnd : length;
    const auto chosen = settings;
    const auto progress = host.progressCallback();

    struct Outcome
    {
        bool mastered = false;
        juce::String error;
    };

    auto outcome = std::make_shared<Outcome>();

    // The chapter is resolved and held here, and let go of by the completion on the
    // message thread: the job never looks at the session's track list.
    host.runOnPool ([chapter, folder, chosen, from, to, progress, outcome]
                    {
                        outcome->mastered = masterRawWithin (*chapter, folder, chosen, from, to, outcome->error, progress);
                    },
                    [this, chapter, outcome, hasSel]
                    {
                        host.endJob();

                        if (outcome->mastered)
                        {
                            if (hasSel)
                            {
                                recorder.clearSelection();
                                recorder.sendChangeMessage();
                            }

                            host.remeasure (false);
                        }
                        else if (outcome->error.isNotEmpty() && outcome->error != "Stopped.")
                        {
                            host.showAlert (juce::MessageBoxIconType::WarningIcon, "Could not master", outcome->error);
                        }

                        host.refreshButtons();
                        host.panelsChanged();
                    });
}

//==============================================================================
void MasteringPage::storeSettings (juce::DynamicObject& o) const
{
    for (const auto& field : masterFields)
        if (field.preference != nullptr)
            o.setProperty (field.preference, field.toVar (settings));
}

void MasteringPage::loadSettings (const jsontext::NumberReader& number)
{
    for (const auto& field : masterFields)
        if (field.preference != nullptr)
            number (field.preference, [this, &field] (double v) { field.set (settings, v); });
}

} // namespace lk
