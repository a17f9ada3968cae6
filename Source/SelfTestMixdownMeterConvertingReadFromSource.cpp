// The self-check's section "mixdown's message, the meter, the Converting line (read from the source, not run)".

#include "SelfTest.h"

// Loads MainComponent.cpp as text, cuts out the mixdown function, the footer painter and the meter
// class, and looks in them for exact pieces of code. Nothing it describes is run, so a renamed
// variable or changed spacing in that file can fail a check even when the behaviour is the same.
// Without the source it says so and returns before checking anything.
void lk::SelfTest::mixdownMeterConvertingReadFromSource()
{
    heading ("mixdown's message, the meter, the Converting line (read from the source, not run)");

    const auto file = sourceFile ("MainComponent.cpp");

    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
    {
        sourceNotHere();
        return;
    }

    const auto source = file.loadFileAsString();
    const auto mix = cutFunction (source, "void MainComponent::mixDown", {});
    const auto footer = cutFunction (source, "void MainComponent::paintFooter", {});
    // Depends on MeterStrip standing before PlayPauseButton in the file; the other way round, the
    // cut is empty.
    const auto meter = source.substring (source.indexOf ("class MeterStrip"), source.indexOf ("class PlayPauseButton"));

    check (mix.contains ("renderMixdown") && ! source.contains ("static bool renderMix (") && ! mix.contains ("trimDb")
               && ! source.contains ("quieter to keep it off the rail"),
           "mixdown goes through renderMixdown; the global trim and its message are gone");

    const auto i = mix.indexOf ("if (limited)");
    const auto j = mix.indexOf ("mixdownLimitedMessage()");
    // The 400 characters before the message call and the 60 from it on must not build any text
    // from a number.
    check (i >= 0 && j > i && ! mix.substring (j - 400, j + 60).contains ("String ("),
           "the message is shown only when the limiter acted, with nothing appended to it");

    const auto block = footer.substring (footer.indexOf ("if (converting.isNotEmpty())"), footer.indexOf ("if (jobName.isNotEmpty())"));
    check (block.contains ("p.accent") && block.contains ("uiFont (18.0f, true)") && ! block.contains ("420"),
           "\"Converting\" is 18 pt bold, in the accent colour, across the whole footer");

    // On this scale -100 dB is 0, -20 dB is 0.8 and 0 dB is 1.
    check (meter.contains ("(db + 100.0f) / 100.0f") && ! meter.contains ("(db + 60.0f) / 60.0f"),
           "the meter is a plain -100 to 0 dB scale");
    check (meter.contains ("for (int db = 0; db >= -100; db -= step)") && meter.contains ("drawText (juce::String (db)"),
           "with the numbers down its side, every 10 dB when there is room");
    // An empty cut would pass this one, but not the meter checks above it, which need text to be
    // there.
    check (! meter.contains ("removeFromBottom (34)") && ! meter.contains ("\"pk \""),
           "the flickering level and peak numbers are gone");
    // The strip's place in the layout is looked for in the whole source, since it lies outside the
    // class.
    check (meter.contains ("{ -20.0f, -6.0f }") && meter.contains ("resetPeakHold") && meter.contains ("MIX OVER")
               && meter.contains ("width = 120") && source.contains ("removeFromRight (MeterStrip::width)"),
           "the -20 and -6 marks, the peak-hold line (click to reset) and MIX OVER stay; the strip is 120 px");
}

