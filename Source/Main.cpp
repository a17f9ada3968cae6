// The application object and its command-line modes.

#include <juce_gui_basics/juce_gui_basics.h>

#include "Peaks.h"
#include "SelfTest.h"

#include <cstdio>

namespace lk
{

//==============================================================================
/** The process's arguments, as the modes read them.

    Each argument is one token exactly as the process received it: the
    framework's single command-line string would wrap a path holding a space in
    double quotes, which then could not be opened, and a switch found as a
    substring would fire inside a file name such as "take--selftest.wav". So a
    switch counts only when a whole argument equals it.
*/
class CommandLine
{
public:
    explicit CommandLine (const juce::StringArray& arguments)
    {
        for (auto& a : arguments)
            if (a.trim().isNotEmpty())
                tokens.add (a);
    }

    /** Index of the first argument that equals the switch, or -1. */
    int indexOf (const juce::String& switchText) const   { return tokens.indexOf (switchText); }
    bool has (const juce::String& switchText) const      { return indexOf (switchText) >= 0; }

    /** The n-th argument after the switch (n from 1); empty when missing. */
    juce::String argumentAfter (const juce::String& switchText, int n) const
    {
        const auto i = indexOf (switchText);
        return i >= 0 ? tokens[i + n] : juce::String();
    }

    /** How many arguments follow the switch. */
    int countAfter (const juce::String& switchText) const
    {
        const auto i = indexOf (switchText);
        return i >= 0 ? tokens.size() - i - 1 : 0;
    }

    /** An argument as a file: absolute as given, "~" from home, else from the working folder. */
    static juce::File fileFrom (const juce::String& text)
    {
        if (text.isEmpty())
            return {};

        if (text.startsWithChar ('~'))
            return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                       .getChildFile (text.substring (text.startsWith ("~/") ? 2 : 1));

        return juce::File::getCurrentWorkingDirectory().getChildFile (text);
    }

    juce::StringArray tokens;
};

//==============================================================================
/** One command-line mode: its switch and what it runs. The result is the exit code. */
struct Mode
{
    const char* switchText;
    int (*run) (const CommandLine&);
};

/** A take file argument's size in bytes; 0 when it does not exist. */
static juce::int64 sizeOf (const juce::File& f)
{
    return f.existsAsFile() ? f.getSize() : 0;
}

/** "--peakbench take": the pyramid built from the audio against read back from its cache. */
static int runPeakBench (const CommandLine& commandLine)
{
    const auto take = CommandLine::fileFrom (commandLine.argumentAfter ("--peakbench", 1));

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    Peaks::cacheFileFor (take).deleteFile();

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (take));

    if (reader == nullptr)
    {
        std::printf ("cannot read %s\n", take.getFullPathName().toRawUTF8());
        return 2;
    }

    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    auto built = Peaks::forTake (take, *reader);
    const auto t1 = juce::Time::getMillisecondCounterHiRes();
    built.reset();
    reader.reset (formats.createReaderFor (take));

    double readMs = 0.0;

    if (reader != nullptr)
    {
        const auto t2 = juce::Time::getMillisecondCounterHiRes();
        auto cached = Peaks::forTake (take, *reader);
        readMs = juce::Time::getMillisecondCounterHiRes() - t2;
    }

    const auto buildMs = t1 - t0;
    const auto cacheBytes = (double) sizeOf (Peaks::cacheFileFor (take));
    const auto takeBytes = (double) sizeOf (take);

    std::printf ("%.1f MB take: pyramid built from the audio in %.0f ms, read back from the cache in %.0f ms (%.0fx), "
                 "cache is %.1f MB (%.2f%% of the take)\n",
                 takeBytes / 1000000.0, buildMs, readMs, readMs > 0.0 ? buildMs / readMs : 0.0,
                 cacheBytes / 1000000.0, 100.0 * cacheBytes / std::max (1.0, takeBytes));
    return 0;
}

static int runSelfTest (const CommandLine&)
{
    SelfTest test;
    return test.run();
}

/** The modes, in the order they are tested: the first one present runs. */
static const Mode modes[] =
{
    { "--peakbench", runPeakBench },
    { "--selftest",  runSelfTest },
};

//==============================================================================
class RecorderApplication : public juce::JUCEApplication
{
public:
    RecorderApplication() = default;
    ~RecorderApplication() override = default;

    const juce::String getApplicationName() override      { return "Marl Zor"; }
    const juce::String getApplicationVersion() override   { return "0.1.0"; }

    bool moreThanOneInstanceAllowed() override
    {
        // A command-line mode may run beside the window.
        return findMode (CommandLine (getCommandLineParameterArray())) != nullptr;
    }

    void initialise (const juce::String&) override
    {
        const CommandLine commandLine (getCommandLineParameterArray());

        if (auto* mode = findMode (commandLine))
        {
            const auto result = mode->run (commandLine);
            // A process exit status keeps only 8 bits: 256 failures must not read as success.
            setApplicationReturnValue (juce::jlimit (0, 255, result));
            std::fflush (stdout);
            quit();
            return;
        }

        // The window does not exist yet: say what this build can do.
        std::puts ("Marl Zor runs in one of these modes:");
        for (auto& m : modes)
            std::printf ("  %s\n", m.switchText);
        std::fflush (stdout);
        setApplicationReturnValue (1);
        quit();
    }

    void shutdown() override {}

    void systemRequestedQuit() override   { quit(); }

private:
    static const Mode* findMode (const CommandLine& commandLine)
    {
        for (auto& m : modes)
            if (commandLine.has (m.switchText))
                return &m;

        return nullptr;
    }
};

} // namespace lk

START_JUCE_APPLICATION (lk::RecorderApplication)
