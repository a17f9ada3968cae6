// Speed of mastering: a whole one-hour chapter end to end (read, chain,
// float WAV write, read-back and peaks), a Master press that picks up fifty
// pickups in a mastered chapter, and the command line's "--master" of an hour
// beside an ffmpeg chain and a SoX chain doing the same job.

#include "Bench.h"
#include "BenchTakes.h"

#include "Chapter.h"
#include "Mastering.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

constexpr double benchRate = 44100.0;

/** 20 seconds of narration-like sound: voiced harmonic syllables in phrases with
    pauses, over faint room noise. */
std::vector<float> narrationPattern (float level)
{
    const auto patternLength = (int) (20 * benchRate);
    std::vector<float> pattern ((size_t) patternLength);
    juce::Random random (5);
    double phase = 0.0;

    for (int i = 0; i < patternLength; ++i)
    {
        const auto t = i / benchRate;
        const auto inPhrase = std::fmod (t, 5.0) < 3.6;
        const auto syllable = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * 4.0 * t);
        const auto pitch = 120.0 + 25.0 * std::sin (juce::MathConstants<double>::twoPi * 0.7 * t);
        phase += juce::MathConstants<double>::twoPi * pitch / benchRate;

        double voice = 0.0;
        for (int h = 1; h <= 8; ++h)
            voice += std::sin (h * phase) / h;

        const auto noise = (random.nextFloat() * 2.0f - 1.0f) * 0.002f;
        pattern[(size_t) i] = (float) (inPhrase ? level * syllable * voice : 0.0) + noise;
    }

    return pattern;
}

/** The RMS level of the samples in dBFS. */
double rmsDbOf (const std::vector<float>& samples)
{
    double sum = 0.0;
    for (auto x : samples)
        sum += (double) x * x;

    return 10.0 * std::log10 (sum / (double) std::max<size_t> (1, samples.size()) + 1e-30);
}

/** Writes a 24-bit mono WAV of the narration pattern at the level, repeated. */
juce::File writeNarration (const juce::File& file, juce::int64 length, float level)
{
    const auto pattern = narrationPattern (level);
    const auto patternLength = (juce::int64) pattern.size();

    const auto ok = lk::bench::writeWav (file, benchRate, 1, length, [&] (juce::AudioBuffer<float>& block, juce::int64 pos, int n)
    {
        auto* x = block.getWritePointer (0);

        for (int i = 0; i < n; ++i)
            x[i] = pattern[(size_t) ((pos + i) % patternLength)];
    });

    return ok ? file : juce::File();
}

using lk::bench::openReader;

//==============================================================================
void masterChapterHour (const juce::File& scratch)
{
    const auto length = (juce::int64) (3600 * benchRate);
    const auto file = writeNarration (scratch.getChildFile ("mastering narration.wav"), length, 0.08f);

    lk::Chapter chapter;
    chapter.setSampleRate (benchRate);
    chapter.channels = 1;
    const auto take = chapter.addTake (file, openReader (file), nullptr);
    chapter.replaceRange (0, 0, take, 0, length, false);

    {
        const auto t0 = lk::bench::now();
        lk::measureInputLevel (chapter, 0, length);
        lk::bench::report ("measureInputLevel, one hour", (double) length / benchRate, lk::bench::now() - t0,
                           "(the pass's own first read)");
        const auto t1 = lk::bench::now();
        lk::measureChapter (chapter, 44100.0, nullptr);
        lk::bench::report ("measureChapter, one hour", (double) length / benchRate, lk::bench::now() - t1);
    }

    const auto folder = scratch.getChildFile ("masters");
    lk::AcxResult result;
    juce::String error;

    const auto start = lk::bench::now();
    const auto ok = lk::masterChapter (chapter, folder, lk::MasterSettings(), result, error, nullptr);
    const auto wall = lk::bench::now() - start;

    lk::bench::report ("masterChapter, one hour mono", (double) length / benchRate, wall,
                       ok ? juce::String::formatted ("rms %.2f peak %.2f floor %.2f  target 100x",
                                                     result.rms, result.peak, result.floor)
                          : "FAILED: " + error);

    folder.deleteRecursively();
    file.deleteFile();
}

void masterFiftyPickups (const juce::File& scratch)
{
    // A mastered half-hour chapter with fifty raw five-second pickups laid into it.
    const auto length = (juce::int64) (1800 * benchRate);
    const auto pickupLength = (juce::int64) (5 * benchRate);
    const auto mastered = writeNarration (scratch.getChildFile ("mastered.wav"), length, 0.1f);
    const auto pickups = writeNarration (scratch.getChildFile ("pickups.wav"), 50 * pickupLength, 0.03f);

    lk::Chapter chapter;
    chapter.setSampleRate (benchRate);
    chapter.channels = 1;
    const auto base = chapter.addTake (mastered, openReader (mastered), nullptr);
    const auto patch = chapter.addTake (pickups, openReader (pickups), nullptr);
    chapter.replaceRange (0, 0, base, 0, length, false);
    chapter.markRangeMastered (0, length);

    const auto spacing = length / 50;

    for (int k = 0; k < 50; ++k)
    {
        const auto at = k * spacing + spacing / 3;
        chapter.replaceRange (at, at + pickupLength, patch, k * pickupLength, pickupLength, false);
    }

    const auto folder = scratch.getChildFile ("pickups");
    juce::String error;

    const auto start = lk::bench::now();
    const auto ok = lk::masterRawWithin (chapter, folder, lk::MasterSettings(), 0, chapter.length(), error, nullptr);
    const auto wall = lk::bench::now() - start;

    lk::bench::report ("masterRawWithin, 50 pickups", (double) (50 * pickupLength) / benchRate, wall,
                       ok ? juce::String::formatted ("%.3f s for the press, %.1f ms a pickup", wall, 1000.0 * wall / 50.0)
                          : "FAILED: " + error);

    folder.deleteRecursively();
}

//==============================================================================
/** What one run of a program took: wall seconds, its peak resident memory in MiB, and
    whether it ended with exit code 0. */
struct ProgramRun
{
    double wall = 0.0, peakMiB = 0.0;
    bool ok = false;
};

/** Runs the command with its output thrown away and HOME at the given folder, and
    measures it: wait4 gives the child's own peak memory, which a ChildProcess does not. */
ProgramRun runProgram (const juce::StringArray& command, const juce::File& home)
{
    std::vector<std::string> words;
    for (auto& word : command)
        words.push_back (word.toStdString());

    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back (word.data());
    argv.push_back (nullptr);

    // The environment as it is, HOME aside, made before the fork: the child only execs.
    std::vector<std::string> settings { "HOME=" + home.getFullPathName().toStdString() };
    for (auto** e = environ; *e != nullptr; ++e)
        if (std::strncmp (*e, "HOME=", 5) != 0)
            settings.emplace_back (*e);

    std::vector<char*> envp;
    for (auto& setting : settings)
        envp.push_back (setting.data());
    envp.push_back (nullptr);

    ProgramRun run;
    const auto start = lk::bench::now();
    const auto child = ::fork();

    if (child < 0)
        return run;

    if (child == 0)
    {
        const auto quiet = ::open ("/dev/null", O_RDWR);
        ::dup2 (quiet, 0);
        ::dup2 (quiet, 1);
        ::dup2 (quiet, 2);
        ::execve (argv[0], argv.data(), envp.data());
        ::_exit (127);
    }

    int status = 0;
    struct rusage usage {};

    if (::wait4 (child, &status, 0, &usage) != child)
        return run;

    run.wall = lk::bench::now() - start;
    run.peakMiB = (double) usage.ru_maxrss / 1024.0;
    run.ok = WIFEXITED (status) && WEXITSTATUS (status) == 0;
    return run;
}

double medianOf (std::vector<double> values)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

/** "--master" of an hour of narration at about -28 dBFS RMS beside two peers on the same
    file, interleaved, three runs each: an ffmpeg chain that also meets ACX and a plain SoX
    chain that does not. Both peers write 32-bit float at 44.1 kHz, as "--master" does. */
void masterVersusPeers (const juce::File& scratch)
{
    constexpr const char* name = "master-vs-peers";
    constexpr int runs = 3;
    const auto marlzor = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("marlzor");
    const auto ffmpeg = lk::bench::findProgram ("ffmpeg"), sox = lk::bench::findProgram ("sox");

    if (! marlzor.existsAsFile())
    {
        std::printf ("%-32s no marlzor beside marlbench\n", name);
        return;
    }

    // The pattern's level scaled so that the whole hour reads about -28 dBFS RMS.
    const auto trial = 0.08f;
    const auto level = trial * (float) std::pow (10.0, (-28.0 - rmsDbOf (narrationPattern (trial))) / 20.0);
    const auto length = (juce::int64) (3600 * benchRate);
    const auto input = writeNarration (scratch.getChildFile ("peers narration.wav"), length, level);

    if (input == juce::File())
    {
        std::printf ("%-32s could not write the hour of test audio\n", name);
        return;
    }

    lk::bench::settleOnDisk (input);
    const auto work = scratch.getChildFile ("peers");
    const auto home = scratch.getChildFile ("peers home");
    home.createDirectory();

    struct Contender
    {
        const char* label;
        juce::File program;
        juce::StringArray arguments;   // IN and OUT stand for the files
        std::vector<double> walls, peaks;
        bool failed = false;
    };

    Contender contenders[] = {
        { "marlzor --master", marlzor, { "--master", "IN", "OUT" }, {}, {} },
        { "ffmpeg", ffmpeg, { "-nostdin", "-y", "-i", "IN", "-af",
                              "highpass=f=80,afftdn=nr=12:nf=-50,acompressor=threshold=-24dB:ratio=2:attack=5:release=80,"
                              "loudnorm=I=-20:TP=-3.5:LRA=11",
                              "-ar", "44100", "-c:a", "pcm_f32le", "OUT" }, {}, {} },
        { "sox", sox, { "IN", "-b", "32", "-e", "floating-point", "OUT", "rate", "44100", "highpass", "80",
                        "compand", "0.01,0.2", "-70,-70,-60,-40,-24,-22,0,-12", "-5", "-90", "0.05", "norm", "-3.5" }, {}, {} },
    };

    for (int run = 0; run < runs; ++run)
    {
        for (auto& c : contenders)
        {
            if (! c.program.existsAsFile() || c.failed)
                continue;

            // A fresh folder each run: "--master" leaves its intermediate beside the output.
            work.deleteRecursively();
            work.createDirectory();
            const auto output = work.getChildFile ("out.wav");

            juce::StringArray command { c.program.getFullPathName() };
            for (auto& a : c.arguments)
                command.add (a == "IN" ? input.getFullPathName() : a == "OUT" ? output.getFullPathName() : a);

            const auto result = runProgram (command, home);

            if (! result.ok)
            {
                c.failed = true;
                continue;
            }

            c.walls.push_back (result.wall);
            c.peaks.push_back (result.peakMiB);
        }
    }

    work.deleteRecursively();
    home.deleteRecursively();

    for (auto& c : contenders)
    {
        const auto label = juce::String (name) + ": " + c.label;

        if (c.walls.empty())
            std::printf ("%-32s %s\n", label.toRawUTF8(), c.program.existsAsFile() ? "FAILED" : "not installed");
        else
            lk::bench::report (label.toRawUTF8(), (double) length / benchRate, medianOf (c.walls),
                               juce::String::formatted ("median of %d, %.2f .. %.2f s  peak memory %.0f MiB",
                                                        (int) c.walls.size(),
                                                        *std::min_element (c.walls.begin(), c.walls.end()),
                                                        *std::max_element (c.walls.begin(), c.walls.end()),
                                                        *std::max_element (c.peaks.begin(), c.peaks.end())));
    }

    const auto ours = contenders[0].walls.empty() ? 0.0 : medianOf (contenders[0].walls);

    auto ratio = [&] (const Contender& peer, double target)
    {
        if (ours <= 0.0 || peer.walls.empty())
            return;

        const auto r = ours / medianOf (peer.walls);
        std::printf ("%-32s ours / %s %.3f  target <= %.1f  %s\n", name, peer.label, r, target,
                     r <= target ? "met" : "MISSED");
    };

    ratio (contenders[1], 0.1);
    ratio (contenders[2], 1.0);
}

lk::bench::Register registerMasterChapter ("masterChapter", masterChapterHour);
lk::bench::Register registerMasterRawWithin ("masterRawWithin", masterFiftyPickups);
lk::bench::Register registerMasterVersusPeers ("master-vs-peers", masterVersusPeers);

} // namespace
