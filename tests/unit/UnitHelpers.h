// Small fixtures shared by the chapter and peak tests: a temporary folder and
// WAV files of known content.

#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <vector>

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace lkunit
{

/** While this lives, no file may grow past the given size: a write that would is cut
    short and the next one fails, as when the disk fills. */
class DiskRoom
{
public:
    explicit DiskRoom (juce::int64 bytes)
    {
        std::signal (SIGXFSZ, SIG_IGN); // the write fails instead of the process ending
        ::getrlimit (RLIMIT_FSIZE, &old);
        auto limited = old;
        limited.rlim_cur = (rlim_t) bytes;
        limited.rlim_max = old.rlim_max;
        ok = ::setrlimit (RLIMIT_FSIZE, &limited) == 0;
    }

    ~DiskRoom()     { ::setrlimit (RLIMIT_FSIZE, &old); }

    bool ok = false;

private:
    rlimit old {};
};

/** While this lives, the calling thread (and every thread it starts) may run on only the
    first `count` of the cores it was allowed, as under a taskset or a container's cpuset.
    enough is false where it was allowed fewer, and ok false where the cores could not be
    read or narrowed: nothing changed then. */
class NarrowedCores
{
public:
    explicit NarrowedCores (int count)
    {
        CPU_ZERO (&allowed);

        if (::sched_getaffinity (0, sizeof (allowed), &allowed) != 0)
            return;

        std::vector<int> cores;

        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET (cpu, &allowed))
                cores.push_back (cpu);

        enough = (int) cores.size() >= count;

        if (! enough)
            return;

        cpu_set_t some;
        CPU_ZERO (&some);

        for (int i = 0; i < count; ++i)
            CPU_SET (cores[(size_t) i], &some);

        ok = ::sched_setaffinity (0, sizeof (some), &some) == 0;
    }

    ~NarrowedCores()
    {
        if (ok)
            ::sched_setaffinity (0, sizeof (allowed), &allowed);
    }

    bool enough = true, ok = false;

private:
    cpu_set_t allowed;
};

struct TempFolder
{
    TempFolder()  { folder.createDirectory(); }
    ~TempFolder() { folder.deleteRecursively(); }
    juce::File folder { juce::File::createTempFile ("lk-unit") };
};

/** Writes a mono 32-bit float WAV whose sample i is f (i). */
inline juce::File writeWav (const juce::File& file, int numSamples, std::function<float (int)> f,
                            double rate = 44100.0, int channels = 1)
{
    file.deleteFile();
    juce::AudioBuffer<float> audio (channels, numSamples);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < numSamples; ++i)
            audio.setSample (c, i, f (i) * (c == 0 ? 1.0f : 0.5f));

    auto stream = std::make_unique<juce::FileOutputStream> (file, 32768);

    if (! stream->openedOk())
        return {};

    juce::StringPairArray metadata;
    metadata.set ("AudioFormat", "float");
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned int) channels,
                                                                          32, metadata, 0));
    if (writer == nullptr)
        return {};

    stream.release();
    writer->writeFromAudioSampleBuffer (audio, 0, numSamples);
    return file;
}

inline std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));
}

/** Ends this process at once, as a kill does: no destructor runs and nothing is tidied. */
[[noreturn]] inline void killThisProcess()
{
    std::raise (SIGKILL);
    std::_Exit (1);
}

/** Runs work in a child process; work ends it with killThisProcess() where a write is
    to be cut off. True when the child died of the kill within 30 seconds (it is killed
    from here after that). */
inline bool diesOfAKill (std::function<void()> work)
{
    const auto child = ::fork();

    if (child == 0)
    {
        work();
        std::_Exit (1); // it was to be killed before this
    }

    int status = 0;

    for (int waited = 0; child > 0 && waited < 3000; ++waited)
    {
        if (::waitpid (child, &status, WNOHANG) == child)
            return WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL;

        ::usleep (10000);
    }

    if (child > 0)
    {
        ::kill (child, SIGKILL);
        ::waitpid (child, &status, 0);
    }

    return false;
}

/** Whether the folder's file system keeps the mark a write under way carries (a user
    extended attribute); where it keeps none, what a killed write left is never cleared. */
inline bool keepsWritingMarks (const juce::File& folder)
{
    const auto probe = folder.getChildFile ("mark probe");
    probe.replaceWithText ("probe");
    const auto kept = ::setxattr (probe.getFullPathName().toRawUTF8(), "user.marlzor.probe", "1", 1, 0) == 0;
    probe.deleteFile();
    return kept;
}

} // namespace lkunit
