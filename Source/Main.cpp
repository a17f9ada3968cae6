// The application object and its command-line modes.

#include <juce_gui_basics/juce_gui_basics.h>

#include "About.h"
#include "AudioFormats.h"
#include "ChannelFold.h"
#include "Chapter.h"
#include "ChapterReaders.h"
#include "EditBar.h"
#include "Export.h"
#include "FileIdentity.h"
#include "FileWriting.h"
#include "FolderListing.h"
#include "Import.h"
#include "MacroMaker.h"
#include "MainComponent.h"
#include "Macros.h"
#include "Mastering.h"
#include "Menus.h"
#include "Peaks.h"
#include "PluginTest.h"
#include "PluginWindow.h"
#include "ProjectFiles.h"
#include "Plugins.h"
#include "SelfTest.h"
#include "Splash.h"
#include "StrandedEvents.h"
#include "StripPanel.h"
#include "TakeReading.h"
#include "Theme.h"
#include "TrackHead.h"
#include "WholeFile.h"
#include "WindowPlacing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

#if defined (__SANITIZE_ADDRESS__)
 #define MARL_LEAK_CHECKED 1
#elif defined (__has_feature)
 #if __has_feature (address_sanitizer) || __has_feature (leak_sanitizer)
  #define MARL_LEAK_CHECKED 1
 #endif
#endif

#if MARL_LEAK_CHECKED
 #include <sanitizer/lsan_interface.h>
#endif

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
/** A command-line mode's exit code, fixed once the mode has printed its verdict.

    The teardown after a mode still talks to the X server when there is one, and Xlib
    ends the process with exit code 1 from inside any call that finds the display gone
    (JUCE's handler only notes it): a self-check that printed "all passed" would then
    fail. Kept here, the code is the one the process ends with, whether main returns
    or a library calls exit() on the way. A crash still shows as one.
*/
struct ModeExit
{
    /** Fixes the process's exit code: called once, on the message thread, after the
        mode's last line. */
    static void keep (int code)
    {
        std::fflush (stdout);
        kept = code;
        std::atexit (endWithKeptCode);
    }

private:
    static void endWithKeptCode()
    {
       #if MARL_LEAK_CHECKED
        // The end-of-process leak check would run after this handler, which does not return.
        __lsan_do_leak_check();
       #endif
        std::fflush (stdout);
        std::fflush (stderr);
        std::_Exit (kept);
    }

    static inline int kept = 0;
};

//==============================================================================
/** One command-line mode: its switch and what it runs. The result is the exit code. */
struct Mode
{
    const char* switchText;
    int (*run) (const CommandLine&);
};

//==============================================================================
/** Opens a mode's input file as any file from outside is opened (openOutsideAudio()). Null, after
    the line that says why, when it cannot be read (the sentence naming the file, or, for
    a path that names no file, "cannot read" and the full path), its header cannot be
    believed or it holds no audio (the sentence naming the file). foldNote is given the sentence that says the
    file's channels were folded into stereo, which the mode prints once its work is done:
    a run that fails says only why. */
static std::unique_ptr<juce::AudioFormatReader> openInput (const juce::File& file, juce::String& foldNote)
{
    foldNote.clear();

    juce::String error;
    auto reader = openOutsideAudio (file, error);

    if (reader == nullptr)
    {
        // A path that names no file has no file name to give: its whole path is told.
        if (! isRegularFile (file))
            std::printf ("cannot read %s\n", file.getFullPathName().toRawUTF8());
        else
            std::printf ("%s\n", error.toRawUTF8());

        return {};
    }

    foldNote = foldedSentence (file.getFileName(), *reader);
    return reader;
}

/** Prints the note openInput() gave, if it gave one. */
static void printFoldNote (const juce::String& foldNote)
{
    if (foldNote.isNotEmpty())
        std::printf ("%s\n", foldNote.toRawUTF8());
}

/** Loads a file as a chapter whose only take is the file, laid over its whole length;
    false after the line that says why. */
static bool loadAsChapter (const juce::File& file, Chapter& chapter, juce::String& foldNote)
{
    auto reader = openInput (file, foldNote);

    if (reader == nullptr)
        return false;

    chapter.rate = reader->sampleRate;
    chapter.channels = juce::jlimit (1, 2, (int) reader->numChannels);
    const auto length = reader->lengthInSamples;
    const auto take = chapter.addTake (file, std::move (reader), nullptr);
    chapter.replaceRange (0, 0, take, 0, length, false);
    return true;
}

/** A mode's exit code for a run over input that failed saying error: 2 (unreadable input)
    when the error says the input could not be read whole or changed since it was opened,
    as for one refused at opening; else 3 (the disk, nothing to export, stopped). The code
    follows the sentence printed, whatever else the run met before it. */
static int failureExitCode (const juce::String& error, const juce::File& input)
{
    return Chapter::saysTakeUnread (error, input.getFileName()) ? 2 : 3;
}

/** Writes the chapter as a 32-bit float WAV through a temporary sibling moved into place.
    Every block is checked; on failure nothing partial is left and the sentence says why. */
static bool writeFloatWav (const Chapter& chapter, const juce::File& target, juce::String& error)
{
    const auto cannotWrite = "Could not write to " + target.getParentDirectory().getFullPathName() + ".";
    const auto channels = juce::jlimit (1, 2, (int) chapter.channels);
    WavFileWriter writer (target, writingFileFor (target), chapter.rate, channels, 32, true);

    if (! writer.isStarted())
    {
        error = writer.openedOk() ? cannotWrite : cannotWriteSentence (target, writer.openError());
        return false;
    }

    const auto length = chapter.length();
    juce::AudioBuffer<float> block (channels, 8192);
    const ChapterReaders source (chapter, 1);
    bool ok = true;

    for (juce::int64 pos = 0; pos < length && ok; pos += block.getNumSamples())
    {
        const auto n = (int) std::min<juce::int64> (block.getNumSamples(), length - pos);
        source[0].read (block, n, pos);

        // Silence where the audio did not read is not the chapter: nothing is put in place.
        if (const auto unread = source.readFailure(); unread.isNotEmpty())
        {
            error = unread;
            return false;
        }

        ok = writer.writeFromAudioSampleBuffer (block, 0, n);
    }

    if (! (writer.finish() && ok))
    {
        error = "The disk stopped accepting " + target.getFileName() + ".";
        return false;
    }

    if (! writer.putInPlace())
    {
        error = cannotWrite;
        return false;
    }

    return true;
}

/** One "--master" setting applied to the settings; false when the key is not known.
    The value must be finite: a bool takes any number, and the compressor amount is
    rounded only once it is known to fit an int, so the range check sees it. */
static bool applySetting (MasterSettings& s, const juce::String& key, double value)
{
    jassert (std::isfinite (value)); // the caller refuses the rest

    const auto* field = findMasterField (key);

    if (field == nullptr)
        return false;

    // The compressor amount rounds half up from the command line.
    field->set (s, field->kind == MasterField::Kind::index ? value + 0.5 : value);
    return true;
}

/** Reads a "--master" setting's value: true when the text, white space around it aside,
    is wholly a decimal number ("-20", "2.5", ".5", "1e-3"), or an infinity or a NaN for
    the finite check to refuse by name. Text after a number ("-20dB", "2.5x"), a word or
    nothing at all is no number: read as its leading digits it would master quietly with
    a value nobody gave. */
static bool readSettingValue (const juce::String& text, double& value)
{
    const auto number = text.trim().toStdString();
    const auto negative = ! number.empty() && number[0] == '-';
    size_t i = ! number.empty() && (number[0] == '+' || number[0] == '-') ? 1 : 0;

    const auto word = juce::String (number.substr (i)).toLowerCase();

    if (word == "inf" || word == "infinity" || word == "nan")
    {
        value = word == "nan" ? std::numeric_limits<double>::quiet_NaN()
                              : (negative ? -1.0 : 1.0) * std::numeric_limits<double>::infinity();
        return true;
    }

    const auto digitsFrom = [&number] (size_t& at)
    {
        const auto from = at;

        while (at < number.size() && number[at] >= '0' && number[at] <= '9')
            ++at;

        return at - from;
    };

    auto digits = digitsFrom (i);

    if (i < number.size() && number[i] == '.')
        digits += digitsFrom (++i);

    if (digits == 0)
        return false;

    if (i < number.size() && (number[i] == 'e' || number[i] == 'E'))
    {
        if (++i < number.size() && (number[i] == '+' || number[i] == '-'))
            ++i;

        if (digitsFrom (i) == 0)
            return false;
    }

    if (i != number.size())
        return false;

    value = juce::String (number).getDoubleValue();
    return true;
}

/** The shared start of the two file modes: the input and output arguments, and the input
    loaded as a chapter (foldNote as openInput() gives it). 0 when both are there, else the
    exit code (after its line). */
static int loadFileMode (const CommandLine& commandLine, const char* switchText, const char* usage,
                         Chapter& chapter, juce::File& input, juce::File& output, juce::String& foldNote)
{
    if (commandLine.countAfter (switchText) < 2)
    {
        std::puts (usage);
        return 1;
    }

    input = CommandLine::fileFrom (commandLine.argumentAfter (switchText, 1));
    output = CommandLine::fileFrom (commandLine.argumentAfter (switchText, 2));

    if (! loadAsChapter (input, chapter, foldNote))
        return 2;

    return 0;
}

/** Whether output may be written from input: it must be a file other than the input,
    however either is named, and the name it is written under until it is whole must not
    be the input's either (a stale file of that name is cleared before writing). A device,
    a pipe or a socket is never replaced by the output. False after the line that says why. */
static bool outputSpares (const juce::File& input, const juce::File& output, const juce::File& temporary)
{
    if (const auto refused = cannotReplaceSentence (output); refused.isNotEmpty())
    {
        std::printf ("%s\n", refused.toRawUTF8());
        return false;
    }

    // A link is replaced, but one that leads to a folder is taken for the folder. (The
    // framework's isDirectory() is also true of a socket.)
    struct stat info;

    if (::stat (output.getFullPathName().toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode))
    {
        std::printf ("%s is a folder: the output must be a file.\n", output.getFullPathName().toRawUTF8());
        return false;
    }

    if (sameFile (output, input))
    {
        std::printf ("%s is the input: the output must be another file\n", output.getFullPathName().toRawUTF8());
        return false;
    }

    if (sameFile (temporary, input))
    {
        std::printf ("%s is where %s is written until it is whole: the output needs another name\n",
                     input.getFullPathName().toRawUTF8(), output.getFileName().toRawUTF8());
        return false;
    }

    return true;
}

/** The render a whole-chapter master left as the chapter's only segment, when the chapter
    reads as that file holds it: the whole take at unity gain, a 32-bit float WAV of the
    chapter's rate and channels. Null for any other edit list. */
static const Take* renderHoldingChapter (const Chapter& chapter)
{
    const juce::ScopedLock sl (chapter.lock);

    if (chapter.segments.size() != 1)
        return nullptr;

    const auto& s = chapter.segments.front();

    if (s.take < 0 || (size_t) s.take >= chapter.takes.size() || s.start != 0 || s.gain != 1.0f)
        return nullptr;

    const auto* take = chapter.takes[(size_t) s.take].get();
    const auto* reader = take->reader.get();

    if (reader == nullptr || readableFormatOf (*reader) != ReadableFormat::wav || ! reader->usesFloatingPointData
        || reader->bitsPerSample != 32 || (int) reader->numChannels != juce::jlimit (1, 2, (int) chapter.channels)
        || channelsInFile (*reader) != (int) reader->numChannels
        || reader->sampleRate != chapter.rate || reader->lengthInSamples != s.len || take->length != s.len)
        return nullptr;

    return take;
}

/** The mastered chapter as output: a link to the render it was mastered into, which holds
    the very bytes writing the chapter out would write, or the chapter written out where no
    link can be made. */
static bool placeMaster (const Chapter& chapter, const juce::File& output, juce::String& error)
{
    if (const auto* render = renderHoldingChapter (chapter))
        if (linkIntoPlace (render->file, output))
            return true;

    return writeFloatWav (chapter, output, error);
}

/** "--master in.wav out.wav [key=value ...]": masters a file with the mastering chain. */
static int runMaster (const CommandLine& commandLine)
{
    Chapter chapter;
    juce::File input, output;
    juce::String foldNote;

    if (const auto refused = loadFileMode (commandLine, "--master", "usage: --master in.wav out.wav [key=value ...]", chapter, input,
                                           output, foldNote))
        return refused;

    // Every setting is checked before anything is mastered or written.
    MasterSettings settings;

    for (int n = 3; n <= commandLine.countAfter ("--master"); ++n)
    {
        const auto token = commandLine.argumentAfter ("--master", n);

        if (! token.containsChar ('='))
        {
            std::printf ("%s is not key=value\n", token.toRawUTF8());
            return 1;
        }

        const auto key = token.upToFirstOccurrenceOf ("=", false, false);
        double value = 0.0;

        if (! readSettingValue (token.fromFirstOccurrenceOf ("=", false, false), value))
        {
            std::printf ("bad setting %s: the value is not a number.\n", token.toRawUTF8());
            return 1;
        }

        // A NaN or an infinity would reach every sample; out of range, it would reach
        // a filter the strip never builds.
        if (! std::isfinite (value))
        {
            std::printf ("bad setting %s: the value is not a finite number.\n", token.toRawUTF8());
            return 1;
        }

        if (! applySetting (settings, key, value))
        {
            std::printf ("unknown setting %s\n", key.toRawUTF8());
            return 1;
        }

        // Every token before this one passed, so a problem now is this one's.
        const auto problem = masterSettingsProblem (settings);

        if (problem.isNotEmpty())
        {
            std::printf ("bad setting %s: %s\n", token.toRawUTF8(), problem.toRawUTF8());
            return 1;
        }
    }

    if (! outputSpares (input, output, writingFileFor (output)))
        return 1;

    AcxResult result;
    juce::String error;
    const auto takesBefore = chapter.takes.size();

    // Nothing paints this chapter, so its render needs no waveform pyramid. The render is
    // written under the output's own temporary name until it is whole: a kill leaves
    // nothing that looks finished, and the next master to this output clears it.
    if (! masterChapter (chapter, output.getParentDirectory(), settings, result, error, nullptr, TakePeaks::skip,
                         writingFileFor (output))
        || ! placeMaster (chapter, output, error))
    {
        // The render is kept beside a master that was written, and only then: a failure
        // (a full disk, most often) leaves nothing behind.
        for (auto t = takesBefore; t < chapter.takes.size(); ++t)
        {
            const auto render = chapter.takes[t]->file;
            chapter.takes[t]->reader.reset();
            render.deleteFile();
        }

        std::printf ("%s\n", error.toRawUTF8());
        return failureExitCode (error, input);
    }

    printFoldNote (foldNote);

    if (result.silencedSamples == 1)
        std::printf ("1 sample of %s was not a number and was mastered as silence\n", input.getFileName().toRawUTF8());
    else if (result.silencedSamples > 1)
        std::printf ("%lld samples of %s were not numbers and were mastered as silence\n",
                     (long long) result.silencedSamples, input.getFileName().toRawUTF8());

    std::printf ("rms=%.2f peak=%.2f floor=%.2f seconds=%.1f\n", result.rms, result.peak, result.floor, result.seconds);
    return 0;
}


/** "--exportwav in.wav out": the export path with fixed settings. */
static int runExportWav (const CommandLine& commandLine)
{
    Chapter chapter;
    juce::File input, output;
    juce::String foldNote;

    if (const auto refused = loadFileMode (commandLine, "--exportwav", "usage: --exportwav in.wav out.wav", chapter, input, output,
                                           foldNote))
        return refused;

    if (! outputSpares (input, output, writingFileFor (output)))
        return 1;

    ExportSettings settings;
    settings.format = 0;
    settings.mono = true;
    settings.head = 0.75;
    settings.tail = 3.5;
    settings.exportRate = 44100.0;

    AcxResult result;
    juce::String error;
    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    const auto ok = exportChapter (chapter, output, settings, result, error, nullptr);
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - t0) * 0.001;
    const auto audioSeconds = (double) chapter.length() / chapter.rate;

    // A failed export has no speed to tell: the sentence that says why stands alone.
    if (! ok)
    {
        std::printf ("%s\n", error.toRawUTF8());
        return failureExitCode (error, input);
    }

    printFoldNote (foldNote);
    std::printf ("ok  %.1f s of audio at %.0f Hz -> %.0f Hz in %.1f s (%.0fx real time)\n",
                 audioSeconds, chapter.rate, result.sampleRate, seconds, seconds > 0.0 ? audioSeconds / seconds : 0.0);
    return 0;
}

/** A take file argument's size in bytes; 0 when it does not exist. */
static juce::int64 sizeOf (const juce::File& f)
{
    return f.existsAsFile() ? f.getSize() : 0;
}

/** "--peakbench take": the pyramid built from the audio against read back from its cache. */
static int runPeakBench (const CommandLine& commandLine)
{
    const auto take = CommandLine::fileFrom (commandLine.argumentAfter ("--peakbench", 1));
    juce::String foldNote;
    auto reader = openInput (take, foldNote);

    if (reader == nullptr)
        return 2;

    // Cleared so the first pass builds it. (A take is opened by its extension, so it is
    // never the cache itself.)
    Peaks::cacheFileFor (take).deleteFile();

    juce::AudioFormatManager formats;
    lk::registerReadableFormats (formats);

    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    auto built = Peaks::forTake (take, *reader);
    const auto t1 = juce::Time::getMillisecondCounterHiRes();
    built.reset();
    reader = openTakeReader (formats, take);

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

    printFoldNote (foldNote);
    std::printf ("%.1f MB take: pyramid built from the audio in %.0f ms, read back from the cache in %.0f ms (%.0fx), "
                 "cache is %.1f MB (%.2f%% of the take)\n",
                 takeBytes / 1000000.0, buildMs, readMs, readMs > 0.0 ? buildMs / readMs : 0.0,
                 cacheBytes / 1000000.0, 100.0 * cacheBytes / std::max (1.0, takeBytes));
    return 0;
}

/** "--repeatcheck file [period]": how much of a file repeats itself period by period.
    A check that could not be made ends with a non-zero code, so a script sees it. */
static int runRepeatCheck (const CommandLine& commandLine)
{
    if (commandLine.countAfter ("--repeatcheck") < 1)
    {
        std::puts ("usage: --repeatcheck file [period]");
        return 1;
    }

    const auto file = CommandLine::fileFrom (commandLine.argumentAfter ("--repeatcheck", 1));
    const auto periodText = commandLine.argumentAfter ("--repeatcheck", 2);
    const auto period = commandLine.countAfter ("--repeatcheck") >= 2 ? std::atoi (periodText.toRawUTF8()) : 480;

    // Only a regular file is opened, as the other modes open theirs: a FIFO would wait
    // for a writer for good (after the period, which is looked at first).
    if (period >= 16 && period <= 8192 && ! isRegularFile (file))
    {
        std::printf ("Could not read %s.\n", file.getFileName().toRawUTF8());
        return 2;
    }

    // A file no reader opens, or whose header cannot be believed, is refused as the other
    // modes refuse it (after the period, which is looked at first).
    if (period >= 16 && period <= 8192)
    {
        auto reader = readerForRegularFile (file);
        juce::String why;

        if (reader == nullptr)
            why = unreadableFileSentence (file);
        else
            headerCanBeTrusted (file, *reader, why);

        if (why.isNotEmpty())
        {
            std::printf ("%s\n", why.toRawUTF8());
            return 2;
        }
    }

    juce::String error;
    const auto fraction = repeatedAudioFraction (file, period, error);

    if (error.isEmpty())
    {
        std::printf ("period %d: %.2f%% of the joins are exact repeats\n", period, fraction * 100.0);
        return 0;
    }

    std::printf ("%s\n", error.toRawUTF8());

    if (period < 16 || period > 8192)
        return 1;

    // Past a period it takes, the check fails only for the file: it opens no more, or a
    // read of it failed.
    return 2;
}

/** "--spacingbench take": one notch of the pause-spacing wheel on a long chapter, timed. */
static int runSpacingBench (const CommandLine& commandLine)
{
    const auto takeFile = CommandLine::fileFrom (commandLine.argumentAfter ("--spacingbench", 1));
    juce::String foldNote;
    auto reader = openInput (takeFile, foldNote);

    if (reader == nullptr)
        return 2;

    const auto rate = reader->sampleRate;
    const auto length = reader->lengthInSamples;
    auto folder = juce::File::createTempFile ("lk-bench");
    folder.createDirectory();
    int result = 0;

    {
        Chapter chapter;
        chapter.rate = rate;
        chapter.channels = 1;
        const auto take = chapter.addTake (takeFile, std::move (reader), nullptr);
        chapter.replaceRange (0, 0, take, 0, length, false);

        const auto at = length / 2;
        const auto gap = (juce::int64) (0.5 * rate);
        const auto step = (juce::int64) (0.1 * rate);
        const auto segments = chapter.extract (at, at + gap);

        double total = 0.0, worst = 0.0;
        juce::String firstError;

        for (int k = 0; k < 10; ++k)
        {
            juce::String error;
            const auto t0 = juce::Time::getMillisecondCounterHiRes();

            if (! setGapLength (chapter, folder, at, segments, gap + k * step, gap + (k + 1) * step, error)
                && firstError.isEmpty())
                firstError = error.isNotEmpty() ? error : juce::String ("A notch of the spacing wheel failed.");

            const auto ms = juce::Time::getMillisecondCounterHiRes() - t0;
            total += ms;
            worst = std::max (worst, ms);
        }

        printFoldNote (foldNote);
        std::printf ("%.1f min chapter: one notch of the spacing wheel takes %.0f ms on average, worst %.0f ms\n",
                     (double) length / rate / 60.0, total / 10.0, worst);

        // The timing stands, but a notch that failed must not read as a clean run.
        if (firstError.isNotEmpty())
        {
            std::printf ("%s\n", firstError.toRawUTF8());
            result = 3;
        }
    }

    deleteFolder (folder);
    return result;
}

/** A picture mode's ending: the picture written to its argument (or the default name),
    "wrote" and the full path printed; a picture that cannot be written is said and ends
    with exit code 3, so a script does not take it for done. */
static int writePicture (const juce::Image& picture, const CommandLine& commandLine, const char* switchText,
                         const char* defaultName)
{
    const auto argument = commandLine.argumentAfter (switchText, 1);
    const auto file = CommandLine::fileFrom (argument.isNotEmpty() ? argument : juce::String (defaultName));
    juce::String error;

    if (! writePng (picture, file, error))
    {
        std::printf ("%s\n", error.toRawUTF8());
        return 3;
    }

    std::printf ("wrote %s\n", file.getFullPathName().toRawUTF8());
    return 0;
}

/** "--splashshot [picture]": six moments of the splash animation. */
static int runSplashShot (const CommandLine& commandLine)
{
    return writePicture (splashSheet(), commandLine, "--splashshot", "splash.png");
}

/** "--markshot [picture]": the logo lockup as the top bar draws it. */
static int runMarkShot (const CommandLine& commandLine)
{
    return writePicture (markPicture(), commandLine, "--markshot", "mark.png");
}

/** "--aboutshot [picture]": the whole About page, drawn off screen, as a PNG. Prints
    nothing when written; a picture that cannot be written is said, with exit code 3. */
static int runAboutShot (const CommandLine& commandLine)
{
    const auto argument = commandLine.argumentAfter ("--aboutshot", 1);
    const auto picture = CommandLine::fileFrom (argument.isNotEmpty() ? argument : juce::String ("about.png"));

    About about;
    about.setSize (556, 4000);
    about.viewport.setBounds (0, 0, 556, 4000);

    juce::Image image (juce::Image::ARGB, 556, 4000, true);
    {
        juce::Graphics g (image);
        about.paintEntireComponent (g, false);
    }

    juce::String error;

    if (! writePng (image, picture, error))
    {
        std::printf ("%s\n", error.toRawUTF8());
        return 3;
    }

    return 0;
}

/** The file a picture mode writes: its argument, or the default name in the working folder. */
static juce::File pictureFile (const CommandLine& commandLine, const char* switchText, const char* defaultName)
{
    const auto argument = commandLine.argumentAfter (switchText, 1);
    return CommandLine::fileFrom (argument.isNotEmpty() ? argument : juce::String (defaultName));
}

/** "--stripshot [picture]": the mastering strip as constructed. Prints nothing when written. */
static int runStripShot (const CommandLine& commandLine)
{
    juce::String error;

    if (! writePng (stripPicture(), pictureFile (commandLine, "--stripshot", "strip.png"), error))
    {
        std::printf ("%s\n", error.toRawUTF8());
        return 3;
    }

    return 0;
}

/** "--headshot [picture]": five track headers. Prints nothing when written. */
static int runHeadShot (const CommandLine& commandLine)
{
    juce::String error;

    if (! writePng (headsPicture(), pictureFile (commandLine, "--headshot", "head.png"), error))
    {
        std::printf ("%s\n", error.toRawUTF8());
        return 3;
    }

    return 0;
}

/** "--editshot [picture]": two edit bars, and beside the picture a second one of the help
    and gear buttons, named after it ("edit.png" gives "edit-icons.png"). */
static int runEditShot (const CommandLine& commandLine)
{
    const auto main = pictureFile (commandLine, "--editshot", "edit.png");
    const auto icons = main.getSiblingFile (main.getFileNameWithoutExtension() + "-icons.png");
    juce::String error;

    if (! writePng (iconsPicture(), icons, error))
    {
        std::printf ("%s\n", error.toRawUTF8());
        return 3;
    }

    return writePicture (editBarsPicture(), commandLine, "--editshot", "edit.png");
}

/** "--barshot [picture]": the edit bar with and without a selection. */
static int runBarShot (const CommandLine& commandLine)
{
    return writePicture (barPicture(), commandLine, "--barshot", "bar.png");
}

/** A folder of this run's own in the temporary folder, made empty: two runs at once
    never share one, so neither deletes the other's. */
static juce::File freshRunFolder (const juce::String& tag)
{
    auto folder = juce::File::createTempFile (tag);
    folder.createDirectory();
    return folder;
}

/** Writes a picture mode's PNG without a "wrote" line; a picture that cannot be written
    is said, with exit code 3. */
static int writeQuietPicture (const juce::Image& picture, const CommandLine& commandLine, const char* switchText,
                              const char* defaultName)
{
    const auto argument = commandLine.argumentAfter (switchText, 1).unquoted();
    const auto file = CommandLine::fileFrom (argument.isNotEmpty() ? argument : juce::String (defaultName));
    juce::String error;

    if (writePng (picture, file, error))
        return 0;

    std::printf ("%s\n", error.toRawUTF8());
    return 3;
}

/** "--fxshot [picture] [plugin]": the plug-in's generic editor in the plug-in window's
    content. No plug-in, nothing found in it, or no instance: no picture, exit code 0. */
static int runFxShot (const CommandLine& commandLine)
{
    const auto plugin = commandLine.argumentAfter ("--fxshot", 2).unquoted();
    const auto folder = freshRunFolder ("vorived-fxshot");
    int result = 0;
    {
        PluginHost host;
        host.initialise (folder);
        juce::String error;

        if (plugin.isNotEmpty() && host.scanOne (plugin, error, 30000))
        {
            const auto types = host.sortedTypes();

            if (auto instance = types.isEmpty() ? nullptr : host.instantiate (types.getReference (0), 44100.0, 512, error))
                result = writeQuietPicture (pluginEditorPicture (*instance), commandLine, "--fxshot", "fx.png");
        }
    }
    deleteFolder (folder);
    return result;
}

/** "--macroshot [picture] [plugin]": the Macro Maker with a sample macro open. */
static int runMacroShot (const CommandLine& commandLine)
{
    const auto plugin = commandLine.argumentAfter ("--macroshot", 2).unquoted();
    LookAndFeel look;
    juce::LookAndFeel::setDefaultLookAndFeel (&look);

    const auto folder = freshRunFolder ("lk-macroshot");
    int result = 0;
    {
        PluginHost host;
        host.initialise (folder);
        juce::String error;

        if (plugin.isNotEmpty())
            host.scanOne (plugin, error, 30000);

        // A file that only looks like a plug-in, so the picture shows a refused row.
        const auto broken = folder.getChildFile ("Broken Reverb.vst3");
        replaceWithText (broken, writingFileFor (broken), "not a plugin", false, 1);
        host.scanOne (broken.getFullPathName(), error, 10000);

        MacroStore store;
        store.initialise (folder);
        result = writeQuietPicture (macroMakerPicture (host, store), commandLine, "--macroshot", "macro.png");
    }
    deleteFolder (folder);
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    return result;
}

/** "--scanplugin plugin result": the scan's child, started by the program itself. */
static int runScanPlugin (const CommandLine& commandLine)
{
    return describePluginForScan (commandLine.argumentAfter ("--scanplugin", 1),
                                  CommandLine::fileFrom (commandLine.argumentAfter ("--scanplugin", 2)));
}

/** "--fxtest plugin": the plug-in hosting checked end to end against a test plug-in. */
static int runFxTest (const CommandLine& commandLine)
{
    return runPluginTest (commandLine.argumentAfter ("--fxtest", 1));
}

static int runSelfTest (const CommandLine&)
{
    SelfTest test;
    return test.run();
}

/** The modes, in the order they are tested: the first one present runs. "--menudump"
    has no run of its own here: it outlives initialise, so the application starts it. */
static const Mode modes[] =
{
    { "--splashshot",   runSplashShot },
    { "--aboutshot",    runAboutShot },
    { "--stripshot",    runStripShot },
    { "--headshot",     runHeadShot },
    { "--fxshot",       runFxShot },
    { "--editshot",     runEditShot },
    { "--barshot",      runBarShot },
    { "--markshot",     runMarkShot },
    { "--exportwav",    runExportWav },
    { "--peakbench",    runPeakBench },
    { "--spacingbench", runSpacingBench },
    { "--master",       runMaster },
    { "--repeatcheck",  runRepeatCheck },
    { "--scanplugin",   runScanPlugin },
    { "--menudump",     nullptr },
    { "--macroshot",    runMacroShot },
    { "--fxtest",       runFxTest },
    { "--selftest",     runSelfTest },
};

//==============================================================================
class RecorderApplication : public juce::JUCEApplication
{
public:
    /** The main window: the main component as its content and the menu bar inside it.

        It goes on the desktop only once it has its opening size (putOnDesktopCentred). */
    class Window : public juce::DocumentWindow
    {
    public:
        Window()
            : juce::DocumentWindow ("Marl Zor", pal().window, juce::DocumentWindow::allButtons, false)
        {
            setUsingNativeTitleBar (true);
            auto* main = new MainComponent();
            menuModel = std::make_unique<Menus> ([main] (int index) { return main->buildMenu (index); },
                                                 [main] (int id) { main->runMenuItem (id); });
            main->setMenus (menuModel.get());

            // The bar is part of the window here, so the limits and the opening size count it.
            setMenuBar (menuModel.get());
            setContentOwned (main, true);
            setResizable (true, false);

            const auto bar = getMenuBarComponent() != nullptr ? getMenuBarComponent()->getHeight() : 0;
            setResizeLimits (560, 600 + bar, 4000, 3000 + bar);
        }

        void moved() override
        {
            juce::DocumentWindow::moved();
            keepLimitsClearOfTheFrame();
        }

        void resized() override
        {
            juce::DocumentWindow::resized();
            keepLimitsClearOfTheFrame();
        }

        ~Window() override
        {
            // The model goes before the component it points to.
            setMenuBar (nullptr);
            menuModel.reset();
        }

        void closeButtonPressed() override
        {
            if (auto* app = juce::JUCEApplication::getInstance())
                app->systemRequestedQuit();
        }

    private:
        /** The framework hands the window manager the limits less the native frame, and
            the manager holds the window inside its frame to them: under openbox the window
            went 2 x 25 px below its limits. Once the frame is known it is added to the
            limits, so that what the manager is told is the window's own 560 x 600 and
            more; the framework tells it again with the window's next move or resize. */
        void keepLimitsClearOfTheFrame()
        {
            auto* peer = getPeer();
            auto* limits = getConstrainer();

            if (peer == nullptr || limits == nullptr || ! isUsingNativeTitleBar())
                return;

            const auto known = peer->getFrameSizeIfPresent();
            const auto frame = known ? *known : juce::BorderSize<int>();
            const auto bar = getMenuBarComponent() != nullptr ? getMenuBarComponent()->getHeight() : 0;
            const auto w = 560 + frame.getLeftAndRight(), h = 600 + bar + frame.getTopAndBottom();

            if (limits->getMinimumWidth() != w || limits->getMinimumHeight() != h)
                limits->setSizeLimits (w, h, 4000 + frame.getLeftAndRight(), 3000 + bar + frame.getTopAndBottom());
        }

        std::unique_ptr<Menus> menuModel;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Window)
    };

    RecorderApplication() = default;

    ~RecorderApplication() override
    {
        mainWindow.reset();
        tooltips.reset();
        strandedEvents.reset();
    }

    const juce::String getApplicationName() override      { return "Marl Zor"; }
    const juce::String getApplicationVersion() override   { return "0.1.0"; }

    bool moreThanOneInstanceAllowed() override
    {
        // JUCE's own single-instance lock lives in /var/tmp on Linux, one for the whole
        // machine: one person's window would stop every other user's start. The window
        // takes a lock of its own, one per user, in initialise; a start with a switch
        // (the plug-in scanner child above all) never looks at it.
        return true;
    }

    void initialise (const juce::String&) override
    {
        const CommandLine commandLine (getCommandLineParameterArray());

        if (auto* mode = findMode (commandLine); mode != nullptr && mode->run == nullptr)
        {
            startMenuDump (commandLine);
            return;
        }

        if (auto* mode = findMode (commandLine))
        {
            // A process exit status keeps only 8 bits: 256 failures must not read as success.
            const auto result = juce::jlimit (0, 255, mode->run (commandLine));
            ModeExit::keep (result);
            setApplicationReturnValue (result);
            quit();
            return;
        }

        // A plain second start hands over to the window already open and ends.
        const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();
        windowLock = std::make_unique<juce::InterProcessLock> ("marlzor-window-" + juce::String::toHexString (home.hashCode64()));

        if (! windowLock->enter (0))
        {
            windowLock.reset();
            std::puts ("Marl Zor is already open; its window is kept.");
            std::fflush (stdout);
            quit();
            return;
        }

        startWindow();
    }

    void shutdown() override
    {
        menuDump.reset();
        mainWindow.reset();
        tooltips.reset();
        strandedEvents.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            if (auto* main = dynamic_cast<MainComponent*> (mainWindow->getContentComponent()))
                if (main->askBeforeQuitting ([] { juce::JUCEApplication::quit(); }))
                    return;

        quit();
    }

private:
    static const Mode* findMode (const CommandLine& commandLine)
    {
        for (auto& m : modes)
            if (commandLine.has (m.switchText))
                return &m;

        return nullptr;
    }

    /** The display the window goes on, or nullptr once the sentence is printed and the
        run set to end with exit code 1. Without an X display named there is nothing to
        connect to: said before the desktop is asked, so the sentence is all a script sees. */
    const juce::Displays::Display* displayOrRefusal (const char* sentence)
    {
        const auto named = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
        const auto* display = named ? juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() : nullptr;

        if (display == nullptr)
        {
            std::puts (sentence);
            std::fflush (stdout);
            setApplicationReturnValue (1);
            quit();
        }

        return display;
    }

    void startWindow()
    {
        const auto* display = displayOrRefusal ("Marl Zor needs a display to open its window; the command-line modes run without one.");

        if (display == nullptr)
            return;

        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

        juce::Component::SafePointer<Splash> heldSplash (Splash::showOnDesktop (display));

        tooltips = std::make_unique<juce::TooltipWindow> (nullptr, 550);

        // The tooltip looks at the pointer by a round trip to the X server every 123 ms;
        // a click that came just before is read with the reply and would wait unseen.
        strandedEvents = std::make_unique<StrandedEvents>();

        auto window = std::make_unique<Window>();
        auto width = window->getWidth(), height = window->getHeight();

        if (display != nullptr)
        {
            // The limit is the content's: here the menu bar lies inside the window, where a
            // Mac puts it at the top of the screen, so it is added on top of the content's
            // height rather than taken out of it.
            const auto area = display->userArea;
            const auto content = window->getContentComponent() != nullptr ? window->getContentComponent()->getHeight() : height;
            const auto menuBar = height - content;
            width = area.getWidth() < 620 ? 560 : juce::jmin (width, area.getWidth() - 60);
            height = (area.getHeight() < 690 ? 600 : juce::jmin (content, area.getHeight() - 90)) + menuBar;
        }

        putOnDesktopCentred (*window, width, height);
        window->setVisible (true);
        mainWindow = std::move (window);

        if (heldSplash != nullptr)
            heldSplash->held = false;
    }

    //==========================================================================
    /** "--menudump [plug-in]": the Effects and Macros menus of a window that is never
        shown, then four menu commands, then a pause while the message loop runs.

        It works on a temporary home folder holding a copy of the user's plug-in list
        and macros, so the scan and the two sample macros never touch the user's own
        support folder, and the window's working session lands there too. */
    class MenuDump : private juce::Timer
    {
    public:
        explicit MenuDump (const CommandLine& commandLine)
        {
            const auto userSupport = projectfiles::supportFolder();
            home = juce::File::createTempFile ("lk-menudump");
            home.createDirectory();
            ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

            const auto support = MainComponent::supportFolder();

            for (auto* name : { "plugins.xml", MacroStore::fileName, "settings.json" })
                if (isRegularFile (userSupport.getChildFile (name)))
                    userSupport.getChildFile (name).copyFileTo (support.getChildFile (name));

            const auto plugin = commandLine.argumentAfter ("--menudump", 1).unquoted();

            if (plugin.isNotEmpty())
                addSampleMacros (support, plugin);

            main = std::make_unique<MainComponent>();
            main->setSize (1280, 800);

            std::printf ("\n[%s]\n%s", "Effects", Menus::listing (main->buildMenu (2)).toRawUTF8());
            std::printf ("\n[%s]\n%s", "Macros", Menus::listing (main->buildMenu (3)).toRawUTF8());
            std::fflush (stdout);

            for (const auto id : { 500, 2000, 2500, 1500 })
                main->runMenuItem (id);

            startTimer (800);
        }

        ~MenuDump() override
        {
            main.reset();
            deleteFolder (home);
        }

    private:
        static void addSampleMacros (const juce::File& support, const juce::String& plugin)
        {
            PluginHost host;
            host.initialise (support);
            juce::String error;

            if (! host.scanOne (plugin, error, 30000))
                std::printf ("scan: %s\n", error.toRawUTF8());

            host.save();

            MacroStore store;
            store.initialise (support);

            for (auto* name : { "Narration cleanup", "A quick tidy" })
            {
                Macro macro;
                macro.name = name;

                for (const auto& type : host.sortedTypes())
                {
                    MacroStep step;
                    step.plugin = type.createIdentifierString();
                    step.name = type.name;
                    step.description = type;
                    macro.steps.push_back (step);
                }

                if (! macro.steps.empty())
                    store.put (macro);
            }
        }

        void timerCallback() override
        {
            stopTimer();
            std::printf ("\nopened the Macro Maker and chose a macro with nothing recorded: still here\n");
            std::fflush (stdout);
            main.reset();
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
            juce::JUCEApplication::quit();
        }

        juce::File home;
        std::unique_ptr<MainComponent> main;
    };

    void startMenuDump (const CommandLine& commandLine)
    {
        // The dump builds a window's menus and runs its commands: without a display it
        // would fall over inside the framework.
        if (displayOrRefusal ("--menudump needs a display: it lists the menus of a window that is never shown.") == nullptr)
            return;

        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
        menuDump = std::make_unique<MenuDump> (commandLine);
    }

    std::unique_ptr<MenuDump> menuDump;

    LookAndFeel lookAndFeel;
    std::unique_ptr<juce::InterProcessLock> windowLock;
    std::unique_ptr<juce::TooltipWindow> tooltips;
    std::unique_ptr<StrandedEvents> strandedEvents;
    std::unique_ptr<Window> mainWindow;
};

//==============================================================================
/** The argument with each byte that is not part of a valid UTF-8 character written as
    \xHH; empty when the whole argument is valid UTF-8 (no overlong forms, surrogates or
    code points past U+10FFFF). */
static std::string escapedUnlessUtf8 (const char* text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (text);
    std::string escaped;
    bool valid = true;

    for (size_t i = 0; bytes[i] != 0;)
    {
        const auto b = bytes[i];
        const auto extra = b < 0x80 ? 0 : b >= 0xc2 && b <= 0xdf ? 1 : b >= 0xe0 && b <= 0xef ? 2 : b >= 0xf0 && b <= 0xf4 ? 3 : -1;
        auto ok = extra >= 0;
        juce::uint32 code = extra == 0 ? b : (juce::uint32) (b & (0x3f >> juce::jmax (0, extra)));

        for (int k = 1; ok && k <= extra; ++k)
        {
            ok = (bytes[i + (size_t) k] & 0xc0) == 0x80;
            code = (code << 6) | (bytes[i + (size_t) k] & 0x3f);
        }

        ok = ok && ! (extra == 2 && (code < 0x800 || (code >= 0xd800 && code <= 0xdfff)))
                && ! (extra == 3 && (code < 0x10000 || code > 0x10ffff));

        if (ok)
        {
            escaped.append (text + i, (size_t) extra + 1);
            i += (size_t) extra + 1;
            continue;
        }

        char hex[8];
        std::snprintf (hex, sizeof (hex), "\\x%02x", (unsigned int) b);
        escaped += hex;
        valid = false;
        ++i;
    }

    return valid ? std::string() : escaped;
}

/** The framework reads every argument as UTF-8 and cannot hold other bytes as they are
    (a name with them is cut short, or runs into the next), so an argument that is not
    UTF-8 is refused before the framework sees it, shown with its bytes as given. So is
    a working folder whose name is not UTF-8 when an argument may be a name inside it:
    anything but a full path, a mode's switch or a setting after the files of "--master"
    (a name may well begin with "-" or hold "="). Exit code 1 after the line, or 0 when
    everything can be read. */
static int refuseNamesNotInUtf8 (int argc, char* argv[])
{
    bool relative = false;
    int masterAt = -1, token = 0;

    for (int i = 1; i < argc; ++i)
    {
        const auto escaped = escapedUnlessUtf8 (argv[i]);

        if (! escaped.empty())
        {
            std::printf ("%s is not UTF-8: Marl Zor takes file and folder names only in UTF-8.\n", escaped.c_str());
            std::fflush (stdout);
            return 1;
        }

        // Counted as the modes count their arguments: blank ones are dropped.
        const std::string argument (argv[i]);

        if (argument.find_first_not_of (" \t\r\n") == std::string::npos)
            continue;

        const auto isSwitch = std::any_of (std::begin (modes), std::end (modes),
                                           [&argument] (const Mode& m) { return argument == m.switchText; });
        const auto isSetting = masterAt >= 0 && token > masterAt + 2 && argument.find ('=') != std::string::npos;

        if (masterAt < 0 && argument == "--master")
            masterAt = token;

        relative = relative || (argument[0] != '/' && argument[0] != '~' && ! isSwitch && ! isSetting);
        ++token;
    }

    char folder[4096];

    if (relative && ::getcwd (folder, sizeof (folder)) != nullptr)
    {
        const auto escaped = escapedUnlessUtf8 (folder);

        if (! escaped.empty())
        {
            std::printf ("The working folder %s is not UTF-8: Marl Zor takes file and folder names only in UTF-8, "
                         "so give the files by their full paths.\n", escaped.c_str());
            std::fflush (stdout);
            return 1;
        }
    }

    return 0;
}

} // namespace lk

// The application's own start, so that its arguments are looked at before the framework reads them.
JUCE_CREATE_APPLICATION_DEFINE (lk::RecorderApplication)

extern "C" int main (int argc, char* argv[])
{
    if (const auto refused = lk::refuseNamesNotInUtf8 (argc, argv))
        return refused;

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
