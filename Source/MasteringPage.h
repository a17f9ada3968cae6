// The mastering page: the strip along the bottom of the window with its live
// preview on the lane mastering acts on, the master settings it keeps (and their
// preference fields), the de-esser's one measurement of the voice, and Apply,
// which masters the raw audio of that lane (or of the selection in it) as a job.
// The window owns one and shows it through `FlowHost`.
//
// Threads: message thread only. The live preview's chain is handed its settings
// through the recorder's atomics; the mastering job runs on the window's pool on
// a held chapter and comes back through `FlowHost::runOnPool`.

#pragma once

#include "FlowHost.h"
#include "JsonText.h"
#include "Mastering.h"
#include "Recorder.h"
#include "Session.h"
#include "StripPanel.h"

#include <memory>

namespace lk
{

//==============================================================================
class MasteringPage
{
public:
    MasteringPage (FlowHost& host, Recorder& recorder, Session& session);
    ~MasteringPage();

    /** The strip along the bottom, with the live preview on the mastering lane; nothing
        while the transport runs or a job does. */
    void show();

    /** Stops the transport, ends the live preview and takes the strip away (after the
        click that asked has finished). */
    void close();

    /** The strip's Apply: keeps its settings, closes it and masters the raw audio. */
    void apply();

    /** A control of the strip moved: the first time the de-esser is on, its frequency is
        measured from the voice; then the live preview follows. */
    void changed();

    /** The strip's Play (from the cursor: a second press stops) and Play from start. */
    void play (bool fromStart);

    /** Copies the strip's controls into the live preview chain. */
    void pushPreview();

    /** Starts the live chain's Level stage where offline mastering would start it. */
    void seedLivePreview();

    /** Keeps the live chain on the mastering lane as tracks and focus change while the
        strip is open; called by the window's tick. */
    void followMasteringLane();

    /** The strip's Play button, from the transport; called by the window's tick. */
    void refresh();

    /** Places the strip along the bottom of the window's area. */
    void layOut (juce::Rectangle<int> area);

    bool isOpen() const noexcept                        { return strip != nullptr; }

    /** The strip while it is open, else null. */
    StripPanel* getStrip() const noexcept               { return strip.get(); }

    MasterSettings& getSettings() noexcept              { return settings; }
    const MasterSettings& getSettings() const noexcept  { return settings; }

    /** The settings' preference fields, written into and read from the preferences object. */
    void storeSettings (juce::DynamicObject& preferences) const;
    void loadSettings (const jsontext::NumberReader& number);

private:
    FlowHost& host;
    Recorder& recorder;
    Session& session;
    std::unique_ptr<StripPanel> strip;
    MasterSettings settings;
    bool sibilantMeasured = false;

    JUCE_DECLARE_NON_COPYABLE (MasteringPage)
};

} // namespace lk
