/*
 * Carries one save from the chooser's answer to its result: the writer fills a shared outcome on
 * the pool, then the completion ends the job and shows at most one alert.
 */
#include "FlatCopy.h"

#include <memory>

namespace lk
{

FlatCopy::FlatCopy (FlowHost& h) : host (h) {}

void FlatCopy::save (bool hasAudio, Writer write)
{
    if (! hasAudio || ! host.isIdle())
        return;

    // Characters a file name cannot hold are dropped from the title: "Part 1/2" suggests "Part 12
    // working.wav".
    const auto suggested = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                               .getChildFile (juce::File::createLegalFileName (host.chapterTitle() + " working.wav"));

    host.chooseFileToSave ("Save the chapter", suggested, "*.wav", [this, write] (const juce::File& file)
    {
        // The answer may come after another job began: then nothing is written.
        if (! host.isIdle())
            return;

        host.beginJob ("Saving");
        host.panelsChanged();

        struct Outcome
        {
            bool ok = false;
            bool limited = false;
            juce::String error;
        };

        // Held by both lambdas, so it outlives this callback and the work can still write to it if
        // the completion never runs.
        auto outcome = std::make_shared<Outcome>();
        auto progress = host.progressCallback();

        host.runOnPool ([write, file, progress, outcome]
                        {
                            outcome->ok = write (file, outcome->limited, outcome->error, progress);
                        },
                        [this, outcome]
                        {
                            host.endJob();
                            host.panelsChanged();

                            // The text must match the writer's "Stopped." exactly, or a stop would
                            // be shown as a failure; a failure with an empty error shows nothing.
                            if (! outcome->ok && outcome->error.isNotEmpty() && outcome->error != "Stopped.")
                                host.showAlert (juce::MessageBoxIconType::WarningIcon, "Could not save", outcome->error);
                            else if (outcome->ok && outcome->limited)
                                host.showAlert (juce::MessageBoxIconType::InfoIcon, "Flat copy saved",
                                                "The flat copy contained clipping. It was limited to -1 dB.");
                        });
    });
}

} // namespace lk
