// The plug-in scan's walk of the folders under ~/.vst3: through folders nested far
// deeper than a path can name, through links that lead to the same folders many times
// over (each folder walked once), and its stop.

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

/** Makes the folders (paths relative to top) and the links (each a path relative to top
    and what it holds). */
bool makeTree (const std::string& top, const std::vector<std::string>& folders,
               const std::vector<std::pair<std::string, std::string>>& links)
{
    for (const auto& folder : folders)
        if (::mkdir ((top + "/" + folder).c_str(), 0755) != 0)
            return false;

    for (const auto& [link, target] : links)
        if (::symlink (target.c_str(), (top + "/" + link).c_str()) != 0)
            return false;

    return true;
}

/** The maze below ~/.vst3: each of its levels holds two links to the next, so a walk
    that went down every way would go down 2^levels of them. A bundle at the first, the
    middle and the last level. */
bool makeMaze (const HomeFolder& home, int levels)
{
    std::vector<std::string> folders { "maze" };
    std::vector<std::pair<std::string, std::string>> links;

    for (int i = 0; i <= levels; ++i)
        folders.push_back ("maze/L" + std::to_string (i));

    for (int i = 0; i < levels; ++i)
        for (const auto* link : { "/a", "/b" })
            links.push_back ({ "maze/L" + std::to_string (i) + link, "../L" + std::to_string (i + 1) });

    for (const auto level : { 0, levels / 2, levels })
        folders.push_back ("maze/L" + std::to_string (level) + "/At" + std::to_string (level) + ".vst3");

    return makeTree (home.vst3(), folders, links);
}

/** What the scan finds below ~/.vst3, on a thread of its own: empty, and a failure, when
    it is still walking after a minute (it is asked to stop then). */
juce::StringArray pluginFilesWithinAMinute (const HomeFolder& home)
{
    struct Walker : juce::Thread
    {
        explicit Walker (const HomeFolder& h) : juce::Thread ("walk"), home (h) {}
        void run() override   { files = pluginFilesUnder (home); }

        const HomeFolder& home;
        juce::StringArray files;
    };

    Walker walker (home);

    if (! walker.startThread())
    {
        ADD_FAILURE() << "no thread for the walk";
        return {};
    }

    const auto ended = walker.waitForThreadToExit (60000);
    EXPECT_TRUE (ended) << "the walk did not end by itself";
    walker.stopThread (5000);
    return ended ? walker.files : juce::StringArray();
}

/** The names of the files found (the paths they are found under depend on the order
    the system lists the folders in). */
juce::StringArray namesOf (const juce::StringArray& files)
{
    juce::StringArray names;

    for (const auto& file : files)
        names.add (juce::File (file).getFileName());

    names.sort (false);
    return names;
}

/** The entries a walk hands on below the folder, going into every folder; a walk that
    goes on past a hundred thousand is stopped there. */
int entriesWalked (const std::string& folder)
{
    int count = 0;
    lk::walkFolders (juce::File (juce::String (folder)),
                     [&count] (const lk::FolderEntry& entry) { ++count; return entry.isFolder; },
                     [&count] { return count > 100000; });
    return count;
}

TEST (PluginSearch, EachFolderIsWalkedOnceHoweverManyLinksLeadToIt)
{
    // The maze ends by itself, each bundle in it found once, under the first way down to it.
    {
        HomeFolder home;
        ASSERT_TRUE (makeMaze (home, 30));
        const auto found = pluginFilesWithinAMinute (home);
        EXPECT_EQ (namesOf (found).joinIntoString (" ").toStdString(), "At0.vst3 At15.vst3 At30.vst3");

        for (const auto& file : found)
            EXPECT_TRUE (juce::File (file).isDirectory()) << file;

        // Each level once, by whichever way reaches it first, and the three bundles.
        EXPECT_EQ (entriesWalked (home.vst3() + "/maze"), 31 + 3);
    }

    // A link to the root of a system, here a small one of its own reached twice: a
    // folder whose every link leads to the same place, and one leading back to its top.
    {
        HomeFolder home;
        const auto root = home.path() + "/root";
        ASSERT_EQ (::mkdir (root.c_str(), 0755), 0);
        ASSERT_TRUE (makeTree (root, { "usr", "usr/lib", "usr/lib/vst3", "usr/lib/vst3/System.vst3", "sys", "sys/devices",
                                       "sys/devices/card", "sys/class" },
                               { { "sys/class/one", "../devices/card" }, { "sys/class/two", "../devices/card" },
                                 { "sys/devices/card/subsystem", "../../class" }, { "sys/devices/card/top", "../../.." },
                                 { "lib", "usr/lib" } }));
        ASSERT_TRUE (makeTree (home.vst3(), {}, { { "root", root }, { "again", root } }));

        EXPECT_EQ (namesOf (pluginFilesWithinAMinute (home)).joinIntoString (" ").toStdString(), "System.vst3");
        const auto alone = entriesWalked (root);
        EXPECT_EQ (entriesWalked (home.vst3()), 1 + alone) << "the second link to it adds nothing";

        // usr, lib, vst3, System.vst3, sys, devices, card and class, each once.
        EXPECT_EQ (alone, 8);
    }

    // A link to a folder the walk has met already adds nothing, and a bundle given by two
    // links is found once.
    {
        HomeFolder home;
        ASSERT_TRUE (makeTree (home.vst3(), { "Maker", "Maker/Plug.vst3", "Other" }, {}));
        const auto without = entriesWalked (home.vst3());
        ASSERT_TRUE (makeTree (home.vst3(), {}, { { "Other/maker", "../Maker" }, { "Other/plug.vst3", "../Maker/Plug.vst3" },
                                                  { "Same.vst3", "Maker/Plug.vst3" } }));
        EXPECT_EQ (entriesWalked (home.vst3()), without);
        EXPECT_EQ (pluginFilesWithinAMinute (home).size(), 1);
    }
}

TEST (PluginSearch, TheWalkEndsWhereItIsAskedToStop)
{
    // Asked before each folder it reads, and every so many entries in one: from the
    // question answered yes on, nothing more is handed on.
    HomeFolder home;
    ASSERT_TRUE (makeMaze (home, 30));

    for (const auto stopAt : { 1, 2, 10, 25 })
    {
        int questions = 0, visitsAfterStop = 0;
        juce::StringArray visited;
        const auto walk = lk::walkFolders (juce::File (juce::String (home.vst3())),
                                           [&] (const lk::FolderEntry& entry)
                                           {
                                               visitsAfterStop += questions >= stopAt ? 1 : 0;
                                               visited.add (entry.file.getFullPathName());
                                               return entry.isFolder;
                                           },
                                           [&] { return ++questions >= stopAt; });
        EXPECT_TRUE (walk.stopped) << stopAt;
        EXPECT_EQ (questions, stopAt) << "asked again after it said stop";
        EXPECT_EQ (visitsAfterStop, 0) << stopAt;
        EXPECT_LT (visited.size(), entriesWalked (home.vst3())) << stopAt;
    }

    // Never asked to stop, the same walk goes through.
    EXPECT_FALSE (lk::walkFolders (juce::File (juce::String (home.vst3())), [] (const lk::FolderEntry&) { return true; },
                                   [] { return false; }).stopped);
}

} // namespace
