// The plug-in scan's walk of the folders under ~/.vst3: through folders nested far
// deeper than a path can name, and through links that make the walk as good as endless,
// where only the scan thread's stop ends it.

#include <gtest/gtest.h>

#include "UnitHelpers.h"

#include "FolderListing.h"
#include "Plugins.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>

namespace
{

/** A temporary folder standing as HOME while it lives, removed by rm, which goes as deep
    as any tree a test makes (the framework's removal goes by whole paths). */
struct HomeFolder : lkunit::TempFolder
{
    HomeFolder()
    {
        const auto* home = std::getenv ("HOME");
        oldHome = home != nullptr ? home : "";
        ::mkdir (vst3().c_str(), 0755);
        ::setenv ("HOME", path().c_str(), 1);
    }

    ~HomeFolder()
    {
        ::setenv ("HOME", oldHome.c_str(), 1);
        juce::ChildProcess rm;

        if (rm.start (juce::StringArray { "rm", "-rf", folder.getFullPathName() }))
            rm.waitForProcessToFinish (60000);
    }

    std::string path() const   { return folder.getFullPathName().toStdString(); }
    std::string vst3() const   { return path() + "/.vst3"; }

    std::string oldHome;
};

struct Bundle
{
    int level;          // 1 = inside the first folder of the chain
    std::string name;
    bool listed;        // by the scan
};

/** Makes top/name/name/... depth folders down, one step at a time (mkdir -p fails once the
    path passes PATH_MAX), with the bundle folders at their levels. Gives the whole paths
    of the bundles made. */
std::vector<std::string> makeChain (const std::string& top, const std::string& name, int depth,
                                    const std::vector<Bundle>& bundles)
{
    std::vector<std::string> made;
    std::string path = top;
    auto fd = ::open (top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    for (int level = 1; level <= depth && fd >= 0; ++level)
    {
        if (::mkdirat (fd, name.c_str(), 0755) != 0)
            break;

        const auto next = ::openat (fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close (fd);
        fd = next;
        path += "/" + name;

        for (const auto& bundle : bundles)
            if (bundle.level == level && fd >= 0 && ::mkdirat (fd, bundle.name.c_str(), 0755) == 0)
                made.push_back (path + "/" + bundle.name);
    }

    if (fd >= 0)
        ::close (fd);

    return made;
}

juce::StringArray pluginFilesUnder (const HomeFolder& home)
{
    lk::PluginHost host;
    host.initialise (home.folder.getChildFile ("support"));
    juce::StringArray found;

    for (const auto& file : host.allPluginFiles())
        if (file.startsWith (juce::String (home.vst3() + "/")))
            found.add (file);

    found.sort (false);
    return found;
}

TEST (PluginSearch, FindsBundlesInFoldersNested1600DeepAsFarAsAPathCanName)
{
    struct Row
    {
        const char* what;
        std::string name;   // of every folder of the chain
        std::vector<Bundle> bundles;
    };

    // One-letter names keep all 1600 levels inside PATH_MAX; "folder" passes it near level
    // 580, below which nothing could be opened by its path.
    const Row rows[] = {
        { "a bundle at the bottom of one-letter folders", "a", { { 1600, "Bottom.vst3", true } } },
        { "bundles above and below the level where the path passes PATH_MAX", "folder",
          { { 400, "Near.vst3", true }, { 1600, "Far.vst3", false } } },
    };

    for (const auto& row : rows)
    {
        HomeFolder home;
        const auto made = makeChain (home.vst3(), row.name, 1600, row.bundles);
        ASSERT_EQ (made.size(), row.bundles.size()) << row.what << ": the tree could not be made";

        juce::StringArray expected;

        for (size_t i = 0; i < made.size(); ++i)
            if (row.bundles[i].listed)
                expected.add (juce::String (made[i]));

        const auto found = pluginFilesUnder (home);
        EXPECT_EQ (found, expected) << row.what;

        for (const auto& file : found)
            EXPECT_TRUE (juce::File (file).isDirectory()) << row.what << ": listed under a path that opens it";
    }
}

TEST (PluginSearch, TheWalkEndsWithinMomentsOfTheScanThreadBeingAskedToStop)
{
    // Each folder of the maze holds two links to the next, so the walk goes down 2^30
    // ways: it never ends by itself. None is a link back up, so none is cut short.
    HomeFolder home;
    const auto maze = home.vst3() + "/maze";
    ASSERT_EQ (::mkdir (maze.c_str(), 0755), 0);
    constexpr int levels = 30;

    for (int i = 0; i <= levels; ++i)
        ASSERT_EQ (::mkdir ((maze + "/L" + std::to_string (i)).c_str(), 0755), 0);

    for (int i = 0; i < levels; ++i)
        for (const auto* link : { "/a", "/b" })
            ASSERT_EQ (::symlink (("../L" + std::to_string (i + 1)).c_str(), (maze + "/L" + std::to_string (i) + link).c_str()), 0);

    // Every way down reaches the last level within moments, where the bundle is found
    // under the links that led there.
    const auto early = maze + "/L" + std::to_string (levels) + "/Early.vst3";
    ASSERT_EQ (::mkdir (early.c_str(), 0755), 0);

    struct Walker : juce::Thread
    {
        explicit Walker (const HomeFolder& home) : juce::Thread ("walk")
        {
            host.initialise (home.folder.getChildFile ("support"));
        }

        void run() override   { files = host.allPluginFiles(); }

        lk::PluginHost host;
        juce::StringArray files;
    };

    // The two ways the scan's thread is stopped: Cancel sets the flag and the window waits
    // for the thread; the main window going stops it and waits.
    for (const auto byStopThread : { false, true })
    {
        Walker walker (home);
        ASSERT_TRUE (walker.startThread());
        juce::Thread::sleep (300);   // well into the walk
        ASSERT_TRUE (walker.isThreadRunning()) << "the maze was walked through";

        const auto asked = juce::Time::getMillisecondCounterHiRes();
        bool ended = false;

        if (byStopThread)
            ended = walker.stopThread (5000);
        else
        {
            walker.signalThreadShouldExit();
            ended = walker.waitForThreadToExit (5000);
        }

        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - asked) / 1000.0;
        EXPECT_TRUE (ended && seconds < 5.0) << (byStopThread ? "stopThread" : "the flag") << ": the walk went on "
                                             << seconds << " s past its stop";
        walker.stopThread (1000);
        EXPECT_TRUE (std::any_of (walker.files.begin(), walker.files.end(),
                                  [] (const juce::String& file) { return file.endsWith ("/Early.vst3"); }))
            << "what was found before the stop is kept";
    }
}

} // namespace
