// Folders holding entries whose names are not UTF-8: JUCE's own iterator overruns the
// string it makes for some of them (a lone 0x80, C0 80, E0 80 80), so every listing of
// the program's goes through lk::listFolder. Run under AddressSanitizer, a listing that
// went back to the framework's iterator fails here.

#include <gtest/gtest.h>

#include "UnitHelpers.h"

#include "FolderListing.h"
#include "Plugins.h"
#include "ProjectFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace
{

namespace pf = lk::projectfiles;

// Long enough that an overrun passes the slack JUCE's string allocation keeps.
const std::string tail = " and then a good many more bytes after it";

/** A temporary folder removed by the program's own walk: the framework's would overrun
    on the names these tests make. */
struct OddNamesFolder : lkunit::TempFolder
{
    // A derived destructor runs before its base's, so the odd names are gone before TempFolder's
    // own destructor starts.
    ~OddNamesFolder()   { lk::deleteFolder (folder); }

    std::string path() const   { return folder.getFullPathName().toStdString(); }
};

// Goes straight to the system calls so that the bytes of the name reach the disk unchanged. A file
// already there is accepted and keeps its contents; a missing parent folder gives false.
bool makeFile (const std::string& path)
{
    const auto fd = ::open (path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    return fd >= 0 && ::close (fd) == 0;
}

std::string bytesOf (const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

// Compares full paths byte by byte, so an entry whose name was altered on the way in does not
// match. Returns a copy, or nothing when no entry has that path.
std::optional<lk::FolderEntry> entryNamed (const lk::FolderListing& listing, const std::string& path)
{
    for (const auto& entry : listing.entries)
        if (bytesOf (entry.file) == path)
            return entry;

    return std::nullopt;
}

struct Name
{
    const char* what;
    std::string bytes;
    // Not the same as being valid UTF-8: the surrogate bytes ED A0 80 and the out-of-range F4 90
    // 80 80 are invalid, yet must come through unchanged.
    bool held;      // listed under its own bytes, or passed over
};

// Built from tail while statics are initialised, which follows the order of definition, so tail
// must stay above. One test makes all of these in a single folder, so each must differ from the
// others and hold no slash. In a literal, a hex digit straight after an escape such as \x80 would
// be read as part of it.
const Name names[] = {
    { "a lone continuation byte after ASCII (Latin-1)", "caf\xa9" + tail, false },
    { "a lone 0x80", "\x80" + tail, false },
    { "a lone continuation byte first", "\xa0x" + tail, false },
    { "an overlong NUL in two bytes", "\xc0\x80" + tail, false },
    { "an overlong NUL in three bytes", "\xe0\x80\x80" + tail, false },
    { "an overlong NUL in four bytes", "\xf0\x80\x80\x80" + tail, false },
    { "overlong letters", std::string ("\xc1\xa9\xc1\xa9\xc1\xa9\xc1\xa9\xc1\xa9\xc1\xa9\xc1\xa9\xc1\xa9") + tail, false },
    { "a sequence cut short by a letter", "\xe2\x82x" + tail, false },
    { "a lead byte at the end", tail + "\xc3", false },
    { "UTF-8", "caf\xc3\xa9 \xe2\x80\x94 take.wav", true },
    { "the bytes of a lone surrogate", "\xed\xa0\x80" + tail, true },
    { "the bytes of a character past U+10FFFF", "\xf4\x90\x80\x80" + tail, true },
};

TEST (FolderListing, EachNameIsListedUnderItsOwnBytesOrPassedOverAndCounted)
{
    for (const auto& name : names)
    {
        SCOPED_TRACE (name.what);
        OddNamesFolder temp;
        const auto file = temp.path() + "/" + name.bytes;
        // The same bytes are tried as a file and as a folder, here behind a readable start, so the
        // trouble also comes in the middle of a name.
        const auto folder = temp.path() + "/folder " + name.bytes;
        ASSERT_TRUE (makeFile (temp.path() + "/plain.txt"));
        ASSERT_TRUE (makeFile (file));
        ASSERT_EQ (::mkdir (folder.c_str(), 0755), 0);
        ASSERT_TRUE (makeFile (folder + "/inside.txt"));

        const auto top = lk::listFolder (temp.folder);
        EXPECT_TRUE (entryNamed (top, temp.path() + "/plain.txt").has_value());
        // A held name gives plain.txt, the file and the folder, so three. Otherwise only plain.txt
        // is listed and the other two are counted as passed over.
        EXPECT_EQ (top.entries.size(), name.held ? 3u : 1u);
        EXPECT_EQ (top.namesPassedOver, name.held ? 0 : 2);
        EXPECT_EQ (top.passedOverAny(), ! name.held);

        const auto down = lk::listFolder (temp.folder, true);
        EXPECT_EQ (down.namesPassedOver, name.held ? 0 : 2) << "a folder passed over is not walked";
        EXPECT_EQ (entryNamed (down, folder + "/inside.txt").has_value(), name.held);

        if (name.held)
        {
            const auto listed = entryNamed (top, file);
            // An ASSERT, since the lines after it dereference the optional.
            ASSERT_TRUE (listed.has_value());
            EXPECT_FALSE (listed->isFolder);
            EXPECT_TRUE (listed->file.existsAsFile()) << "the name leads back to the file";
            EXPECT_TRUE (entryNamed (top, folder).has_value() && entryNamed (top, folder)->isFolder);
        }
    }
}

TEST (FolderListing, GoesDownThroughLinksButWalksNoFolderTwice)
{
    OddNamesFolder temp;
    const auto root = temp.path() + "/root";
    const auto outside = temp.path() + "/outside";

    // mkdir makes only the last part of a path, so parents come before children in this list.
    for (const auto& folder : { root, root + "/a", root + "/a/b", outside })
        ASSERT_EQ (::mkdir (folder.c_str(), 0755), 0);

    ASSERT_TRUE (makeFile (root + "/.hidden"));
    ASSERT_TRUE (makeFile (root + "/a/b/deep.txt"));
    ASSERT_TRUE (makeFile (outside + "/there.txt"));
    // A relative link is resolved from the folder holding it, so from root/a/b this leads back to
    // root. A walk that followed it blindly would go on through a/b/up/a/b/up.
    ASSERT_EQ (::symlink ("../..", (root + "/a/b/up").c_str()), 0);
    ASSERT_EQ (::symlink (outside.c_str(), (root + "/elsewhere").c_str()), 0);
    ASSERT_EQ (::symlink ("nowhere", (root + "/dangling").c_str()), 0);

    const auto down = lk::listFolder (juce::File (juce::String (root)), true);

    for (const auto* path : { "/.hidden", "/a", "/a/b", "/a/b/deep.txt", "/a/b/up", "/elsewhere", "/elsewhere/there.txt", "/dangling" })
        EXPECT_TRUE (entryNamed (down, root + path).has_value()) << path;

    // The loop above found eight different paths, so a total of eight also rules out repeats and
    // an entry for root itself.
    EXPECT_EQ (down.entries.size(), 8u) << "the link back up is listed, not walked";
    // For a link, isFolder speaks of the target: true for the one to outside, false for the one
    // that leads nowhere.
    EXPECT_TRUE (entryNamed (down, root + "/elsewhere")->isLink && entryNamed (down, root + "/elsewhere")->isFolder);
    EXPECT_TRUE (entryNamed (down, root + "/dangling")->isLink && ! entryNamed (down, root + "/dangling")->isFolder);
    EXPECT_FALSE (entryNamed (down, root + "/a")->isLink);

    // Without going down, only .hidden, a, elsewhere and dangling are left.
    EXPECT_EQ (lk::listFolder (juce::File (juce::String (root))).entries.size(), 4u);
    EXPECT_TRUE (lk::listFolder (temp.folder.getChildFile ("no such folder"), true).entries.empty());
    EXPECT_TRUE (lk::listFolder (juce::File (juce::String (root + "/.hidden"))).entries.empty()) << "a file lists nothing";
}

TEST (FolderListing, DeleteFolderRemovesEveryNameButNothingALinkLeadsTo)
{
    OddNamesFolder temp;
    const auto doomed = temp.path() + "/doomed";
    const auto outside = temp.path() + "/outside";
    ASSERT_EQ (::mkdir (doomed.c_str(), 0755), 0);
    ASSERT_EQ (::mkdir (outside.c_str(), 0755), 0);
    ASSERT_TRUE (makeFile (outside + "/keep.txt"));

    for (const auto& name : names)
    {
        // Each odd name is both a folder and a file within it. Most of them are passed over by a
        // listing, but a folder can't be removed until it is empty, so the deletion has to reach
        // those as well.
        ASSERT_EQ (::mkdir ((doomed + "/" + name.bytes).c_str(), 0755), 0);
        ASSERT_TRUE (makeFile (doomed + "/" + name.bytes + "/file " + name.bytes));
    }

    // This link must be removed as a link. Following it would take keep.txt, which is checked
    // below.
    ASSERT_EQ (::symlink (outside.c_str(), (doomed + "/link to outside").c_str()), 0);

    const juce::File doomedFolder { juce::String (doomed) }, outsideFolder { juce::String (outside) };
    EXPECT_TRUE (lk::deleteFolder (doomedFolder));
    EXPECT_FALSE (doomedFolder.exists());
    EXPECT_TRUE (outsideFolder.getChildFile ("keep.txt").existsAsFile());

    // A link given itself goes, what it leads to stays.
    const auto link = temp.folder.getChildFile ("link");
    ASSERT_TRUE (outsideFolder.createSymbolicLink (link, false));
    EXPECT_TRUE (lk::deleteFolder (link));
    // The link led to a folder, for which existsAsFile() is false anyway; isSymbolicLink() is the
    // half that would notice a link left behind.
    EXPECT_FALSE (link.existsAsFile() || link.isSymbolicLink());
    EXPECT_TRUE (outsideFolder.getChildFile ("keep.txt").existsAsFile());

    EXPECT_TRUE (lk::deleteFolder (temp.folder.getChildFile ("never made"))) << "nothing was there";
}

TEST (FolderListing, ASessionFolderHoldingANameItCannotReadIsKept)
{
    // Three names the listing passes over, each tried alone, so that a single unreadable entry is
    // enough to keep the folder.
    for (const auto& bytes : { "\x80" + tail, "\xc0\x80" + tail, "\xe0\x80\x80" + tail })
    {
        OddNamesFolder temp;
        const auto root = temp.folder.getChildFile ("Project files");
        const auto session = root.getChildFile ("Session 2026-12-01 10-00-00.marlproj");
        ASSERT_TRUE (session.createDirectory());
        ASSERT_TRUE (session.getChildFile ("project").replaceWithText ("/nowhere"));
        // The raw bytes are joined on as a std::string, so this name never goes through a
        // juce::File.
        ASSERT_TRUE (makeFile (bytesOf (session) + "/" + bytes));

        // A crashed session folder of the same odd name beside it is never offered.
        const auto oddSession = bytesOf (root) + "/" + bytes + ".marlproj";
        ASSERT_EQ (::mkdir (oddSession.c_str(), 0755), 0);

        // An empty File means nothing was offered, neither the readable session nor the oddly
        // named one beside it.
        EXPECT_EQ (pf::findRecoverable (root, {}), juce::File());
        EXPECT_TRUE (session.getChildFile ("project").existsAsFile()) << "bookkeeping beside a file of someone's stays";
        EXPECT_EQ (lk::listFolder (session).namesPassedOver, 1);

        // Refused because of the one odd file, yet the session is still marked with "closed", and
        // the count afterwards shows that the odd file was left alone.
        EXPECT_FALSE (pf::discardSession (session, root, {}, {}));
        EXPECT_TRUE (session.getChildFile ("closed").existsAsFile());
        EXPECT_EQ (lk::listFolder (session).namesPassedOver, 1);

        // Without the odd name the same folder is the program's own and goes.
        ::unlink ((bytesOf (session) + "/" + bytes).c_str());
        // The same call with the same arguments now succeeds, so the odd name alone was what held
        // it back.
        EXPECT_TRUE (pf::discardSession (session, root, {}, {}));
        EXPECT_FALSE (session.exists());
    }
}

TEST (FolderListing, ThePluginSearchFindsBundlesPastNamesItCannotRead)
{
    OddNamesFolder temp;
    const auto home = temp.path() + "/home";
    const auto vst3 = home + "/.vst3";
    // Copied into a string because setenv may invalidate the pointer getenv returned. The null
    // test is needed since a std::string can't be made from a null pointer.
    const auto oldHome = std::string (std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "");

    // Parents again come before their children. Good, Deep, Odd, Home and Tilde are to be found;
    // the bundle whose own name can't be read, and Hidden beneath such a folder, are not.
    for (const auto& folder : { home, vst3, vst3 + "/Good.vst3", vst3 + "/Maker", vst3 + "/Maker/Deep.vst3",
                                vst3 + "/\x80" + tail + ".vst3", vst3 + "/\xc0\x80" + tail,
                                vst3 + "/\xc0\x80" + tail + "/Hidden.vst3",
                                vst3 + "/\xed\xa0\x80" + tail, vst3 + "/\xed\xa0\x80" + tail + "/Odd.vst3",
                                vst3 + "/~", vst3 + "/~/Home.vst3", vst3 + "/~Maker", vst3 + "/~Maker/Tilde.vst3" })
        ASSERT_EQ (::mkdir (folder.c_str(), 0755), 0);

    // Two ways to go round in circles: "loop" is Maker itself and "back up" is .vst3. Following
    // them without a check would find Deep.vst3 again as Maker/loop/Deep.vst3, which the exact
    // comparison below would show.
    ASSERT_EQ (::symlink (".", (vst3 + "/Maker/loop").c_str()), 0);
    ASSERT_EQ (::symlink ("..", (vst3 + "/Maker/back up").c_str()), 0);
    // A plain file this time, with an unreadable name that ends like a bundle's.
    ASSERT_TRUE (makeFile (vst3 + "/\xe0\x80\x80" + tail + ".vst3"));

    ::setenv ("HOME", home.c_str(), 1);
    juce::StringArray found;

    {
        // The inner scope ends the host's life while HOME still points into the temporary folder.
        lk::PluginHost host;
        host.initialise (temp.folder.getChildFile ("support"));

        // Keeps only what lies under the folder made here, so plug-ins installed on the machine
        // can't change the result.
        for (const auto& file : host.allPluginFiles())
            if (file.startsWith (juce::String (vst3)))
                found.add (file);
    }

    ::setenv ("HOME", oldHome.c_str(), 1);
    // Both lists are sorted the same way, so the order in which the search meets the folders
    // doesn't matter.
    found.sort (false);

    juce::StringArray expected { juce::String (vst3 + "/Good.vst3"), juce::String (vst3 + "/Maker/Deep.vst3"),
                                 juce::String (juce::CharPointer_UTF8 ((vst3 + "/\xed\xa0\x80" + tail + "/Odd.vst3").c_str())),
                                 // A name beginning with "~" is a name here, not the way to a home folder.
                                 juce::String (vst3 + "/~/Home.vst3"), juce::String (vst3 + "/~Maker/Tilde.vst3") };
    expected.sort (false);
    EXPECT_EQ (found, expected);

    for (const auto& file : found)
        EXPECT_TRUE (juce::File (file).isDirectory()) << "each found under its own bytes";
}

TEST (FolderListing, PathsThatLeadThroughAnOddlyNamedFolderAreNotMisread)
{
    OddNamesFolder temp;
    const auto odd = temp.path() + "/\x80" + tail;
    const auto bundle = odd + "/Real.vst3";
    ASSERT_EQ (::mkdir (odd.c_str(), 0755), 0);
    ASSERT_EQ (::mkdir (bundle.c_str(), 0755), 0);
    // The one-byte file is written under a readable path and then moved by a system call, so JUCE
    // never has to open a path through the odd folder. That single "x" is the "1 files, 1 bytes"
    // expected below.
    ASSERT_TRUE (juce::File (juce::String (temp.path() + "/plain.txt")).replaceWithText ("x"));
    ASSERT_EQ (::rename ((temp.path() + "/plain.txt").c_str(), (bundle + "/inside.so").c_str()), 0);
    // The link's own name is readable, while the path it leads to runs through the odd folder.
    ASSERT_EQ (::symlink (bundle.c_str(), (temp.path() + "/Plug.vst3").c_str()), 0);

    // A bundle given by a link is stamped by what the link leads to.
    EXPECT_TRUE (lk::PluginHost::fileStamp (juce::String (temp.path() + "/Plug.vst3")).startsWith ("1 files, 1 bytes"));

    for (const auto& name : names)
    {
        // Filled beforehand to show that a refused name leaves the output as it was. For "\x80"
        // plus the tail the call gives false and the word stays; for the UTF-8 name it is replaced
        // by exactly the bytes passed in.
        juce::String out ("untouched");
        const auto made = lk::nameAsString (name.bytes.c_str(), out);
        EXPECT_EQ (made, name.held) << name.what;
        EXPECT_EQ (out.toStdString(), made ? name.bytes : std::string ("untouched")) << name.what;
    }
}

} // namespace
