// Support and bookkeeping files that are damaged or hostile: a FIFO, a link to an
// endless device, XML or JSON nested tens of thousands deep, a file cut off part
// way. Every reader returns at once with its defaults; the support lists
// (plugins.xml, Macros.json) are set aside under a name that says so and never
// written over; the bundle stamp of any path is quick. A FIFO that a broken reader
// would wait on is let go after a time limit, so the run itself never hangs.

#include <gtest/gtest.h>

#include "FileWriting.h"
#include "JsonText.h"
#include "Macros.h"
#include "Peaks.h"
#include "Plugins.h"
#include "ProjectFiles.h"
#include "ProjectLock.h"
#include "TakeReading.h"
#include "UnitHelpers.h"
#include "WholeFile.h"
#include "WithoutReadOverride.h"
#include "XmlText.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pf = lk::projectfiles;

namespace
{

/** What a hostile file under the reader's name is. */
enum class Hostile { fifo, linkToZero, deepXml, deepJson, cutOffJson, notUtf8 };

// The text goes into SCOPED_TRACE, so a failure inside a loop over the kinds says which hostile
// file caused it. The switch has no default; a new enumerator needs a line here, or it comes out
// as the empty string below.
const char* nameOf (Hostile h)
{
    switch (h)
    {
        case Hostile::fifo:        return "a FIFO";
        case Hostile::linkToZero:  return "a link to /dev/zero";
        case Hostile::deepXml:     return "XML nested 50,000 deep";
        case Hostile::deepJson:    return "JSON nested 100,000 deep";
        case Hostile::cutOffJson:  return "JSON cut off part way";
        case Hostile::notUtf8:     return "bytes that are no UTF-8";
    }

    return "";
}

// The nested elements sit inside root, so the document opens with the element name its reader
// expects and is 50,001 levels deep in all. Each tag is closed again: the text is well formed, and
// depth is the one ground for refusing it.
juce::String deepXml (const juce::String& root)
{
    return "<" + root + ">" + juce::String::repeatedString ("<a>", 50000) + juce::String::repeatedString ("</a>", 50000)
         + "</" + root + ">";
}

/** Makes the hostile file under file's name (whatever was there goes first). */
void make (Hostile h, const juce::File& file, const juce::String& xmlRoot = "KNOWNPLUGINS")
{
    ::unlink (file.getFullPathName().toRawUTF8());
    // The hostile file may belong in a folder that does not exist yet, as a cache file's may not,
    // and mkfifo and symlink create no folders.
    file.getParentDirectory().createDirectory();

    // ASSERT_ macros return from the function they stand in, so they need this one to be void. A
    // failure here leaves make() and is reported, but the calling test carries on.
    switch (h)
    {
        case Hostile::fifo:
            // mkfifo fails if the name is taken, even by a dangling link, which is why the name is
            // unlinked above.
            ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);
            break;
        case Hostile::linkToZero:
            // Reading through this link never reaches an end of file, so a reader that goes on
            // until the end would fill memory.
            ASSERT_EQ (::symlink ("/dev/zero", file.getFullPathName().toRawUTF8()), 0);
            break;
        case Hostile::deepXml:
            ASSERT_TRUE (file.replaceWithText (deepXml (xmlRoot)));
            break;
        case Hostile::deepJson:
            // Valid JSON: 100,000 openings of five characters, the value 1 and 100,000 closing
            // braces, 600,001 bytes. A parser that calls itself for each object would go 100,000
            // calls deep.
            ASSERT_TRUE (file.replaceWithText (juce::String::repeatedString ("{\"a\":", 100000) + "1"
                                               + juce::String::repeatedString ("}", 100000)));
            break;
        case Hostile::cutOffJson:
            // The text stops inside a string, with the objects and arrays around it still open, as
            // a write broken off half way would leave it.
            ASSERT_TRUE (file.replaceWithText ("{\"macros\": [{\"name\": \"Cut\", \"steps\": [{\"larkspur\": \"ga"));
            break;
        case Hostile::notUtf8:
            // The element at the front is complete, so a reader that stopped after it would see a
            // good, empty list. The bytes behind it make the file as a whole invalid: 0xff and
            // 0xfe occur nowhere in UTF-8, and 0xc0 0x80 is an overlong form.
            ASSERT_TRUE (file.replaceWithText ("<KNOWNPLUGINS/>") && file.appendData ("\xff\xfe\xc0\x80", 4));
            break;
    }
}

// The plug-in list and macro tests run through this array, so each also meets the other's format:
// XML where JSON belongs, and the reverse. An enumerator added to Hostile has to be added here by
// hand.
constexpr Hostile everyKind[] = { Hostile::fifo, Hostile::linkToZero, Hostile::deepXml, Hostile::deepJson,
                                  Hostile::cutOffJson, Hostile::notUtf8 };

/** True when what lies under the name (not what it leads to) is a FIFO or a link. */
bool isFifoOrLink (const juce::File& file)
{
    struct stat info;
    // lstat looks at the name itself. stat would follow the link to /dev/zero and report a
    // character device, and this would then be false for a link still in its place.
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && (S_ISFIFO (info.st_mode) || S_ISLNK (info.st_mode));
}

// Through lstat a dangling link still counts as something under the name, where a check that
// follows links would call the name free.
bool nothingUnder (const juce::File& file)
{
    struct stat info;
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) != 0;
}

/** Runs work on a thread of its own and waits up to ms for it. A reader that waits on a
    FIFO (what these tests look for) is then let go by opening every FIFO among
    fifos for writing, so a failing test fails instead of hanging the run. */
bool returnsWithin (int ms, std::function<void()> work, const juce::Array<juce::File>& fifos)
{
    // The async policy forces a real thread; a deferred task would run only when asked for its
    // result, and wait_for would never report it ready. The future's destructor also waits for the
    // thread, so a stuck reader has to be released before this function can return.
    auto done = std::async (std::launch::async, std::move (work));

    if (done.wait_for (std::chrono::milliseconds (ms)) == std::future_status::ready)
    {
        // get() hands on an exception thrown by work, so it surfaces in the test's own thread.
        done.get();
        return true;
    }

    // A reader let go once may open the FIFO again, so the release is repeated about every 50 ms
    // until work ends. The loop has no other way out: fifos must name each path the FIFO may be
    // waited on under, including the one it may have been moved to.
    while (done.wait_for (std::chrono::milliseconds (50)) != std::future_status::ready)
    {
        for (auto& fifo : fifos)
        {
            // Opening for writing completes a reader's blocked open, and closing again gives that
            // reader an end of file. Without O_NONBLOCK this open would itself wait on a FIFO that
            // has no reader; with it, the open fails at once and the next round tries again.
            const auto fd = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);

            if (fd >= 0)
                ::close (fd);
        }
    }

    // By now work has ended, late or not, so the locals its lambda captured by reference were
    // never outlived. The answer is still false, as the time limit was missed.
    done.get();
    return false;
}

// Ten seconds, in milliseconds. It tells a reader that waits for good from one that is merely slow
// on a busy machine; tests that care about speed measure it themselves against 1,000 or 2,000 ms.
constexpr int prompt = 10000;

// A rename keeps the inode number and a copy gets a new one, so comparing numbers before and after
// tells the two apart. Zero stands for a name with nothing under it.
ino_t inodeOf (const juce::File& file)
{
    struct stat info;
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_ino : 0;
}

/** The most memory this process has held since resetPeakMemory(), in bytes (its peak
    resident set, which the kernel lets a process start again from where it is now). */
juce::int64 peakMemory()
{
    const auto status = juce::File ("/proc/self/status").loadFileAsString();
    // The kernel gives this figure in kB, and number parsing stops at the first character that is
    // no digit, so the rest of the status text does no harm. "VmHWM: 20480 kB" gives 20480 * 1024
    // = 20,971,520. Without such a line the result is 0.
    return status.fromFirstOccurrenceOf ("VmHWM:", false, false).trim().getLargeIntValue() * 1024;
}

bool resetPeakMemory()
{
    // Writing 5 to clear_refs sets the peak back to the present resident size. Where the file
    // cannot be opened or written the answer is false, and the caller has to leave its memory
    // check out, since an older and higher peak would hide any growth.
    const auto fd = ::open ("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    const auto reset = fd >= 0 && ::write (fd, "5", 1) == 1;

    if (fd >= 0)
        ::close (fd);

    return reset;
}

} // namespace

//==============================================================================
TEST (WholeFile, ReadsOnlyARegularFileWithinItsBound)
{
    lkunit::TempFolder temp;
    const auto file = temp.folder.getChildFile ("note.txt");
    // Three bytes of byte-order mark and eight of text make the 11 that the bounds below are
    // measured against.
    ASSERT_TRUE (file.appendData ("\xef\xbb\xbf" "one line", 11));

    juce::MemoryBlock bytes;
    juce::String text;
    // The bound is inclusive: 11 bytes pass a bound of 11 and fail one of 10. The mark counts
    // towards the size here, though readWholeText leaves it out of the text.
    EXPECT_TRUE (lk::readWholeFile (file, 11, bytes));
    EXPECT_EQ (bytes.getSize(), 11u);
    EXPECT_FALSE (lk::readWholeFile (file, 10, bytes)) << "one byte past the bound";
    EXPECT_TRUE (lk::readWholeText (file, 100, text));
    EXPECT_EQ (text, "one line") << "the byte-order mark is passed over";

    const auto linked = temp.folder.getChildFile ("link to note");
    ASSERT_EQ (::symlink (file.getFullPathName().toRawUTF8(), linked.getFullPathName().toRawUTF8()), 0);
    EXPECT_TRUE (lk::readWholeText (linked, 100, text)) << "a link to a regular file is read";
    EXPECT_TRUE (lk::isRegularFile (linked));

    // These are refused for what they are, not for how much they hold: /dev/null would end at once
    // as an empty file, and is still no regular file. "/" stands for folders.
    for (auto* path : { "/dev/zero", "/dev/null", "/" })
    {
        EXPECT_FALSE (lk::readWholeFile (juce::File (path), 100, bytes)) << path;
        EXPECT_EQ (lk::openRegularFile (juce::File (path)), nullptr) << path;
    }

    EXPECT_FALSE (lk::readWholeFile (temp.folder.getChildFile ("missing"), 100, bytes));

    // A stream reads, seeks and reports its length as a file stream does.
    auto stream = lk::openRegularFile (file);
    // ASSERT, not EXPECT, because the lines below dereference the stream.
    ASSERT_NE (stream, nullptr);
    EXPECT_EQ (stream->getTotalLength(), 11);
    char head[3] = {};
    EXPECT_EQ (stream->read (head, 3), 3);
    EXPECT_EQ (stream->getPosition(), 3);
    EXPECT_TRUE (stream->setPosition (7));
    // Positions count from the first byte of the file, the mark included: bytes 0 to 2 are the
    // mark, 3 to 6 "one " and 7 to 10 "line".
    EXPECT_EQ (stream->readEntireStreamAsString(), "line");
    EXPECT_TRUE (stream->isExhausted());

    // A byte that UTF-8 never uses, an overlong encoding of zero, and an encoded surrogate. None
    // holds a zero byte, so strlen below gives the full length.
    for (auto* bad : { "a\xff", "a\xc0\x80", "\xed\xa0\x80" })
    {
        const auto damaged = temp.folder.getChildFile ("damaged.txt");
        // appendData adds to what is there, so the sample from the round before has to go first.
        damaged.deleteFile();
        ASSERT_TRUE (damaged.appendData (bad, std::strlen (bad)));
        EXPECT_FALSE (lk::readWholeText (damaged, 100, text)) << "not UTF-8";
    }
}

// Each reader gets a FIFO and then a link to /dev/zero under the very name it reads, runs on its
// own thread under the time limit, and must come back with its defaults and leave the file in
// place. Kinds that are merely bad content are left to the parser tests.
TEST (WholeFile, EveryReaderOfAWholeFileRefusesAFifoOrADeviceAtOnce)
{
    lkunit::TempFolder temp;

    struct Reader
    {
        const char* what;
        juce::File file;                           // where the hostile file goes
        std::function<bool()> readsNothing;        // true when it returned its defaults
    };

    // The lock is read from one project folder; the other holds a real take, because some readers
    // need a genuine session or recording beside the hostile file.
    const auto project = temp.folder.getChildFile ("Book.marlproj");
    const auto session = temp.folder.getChildFile ("Session.marlproj");
    session.createDirectory();
    // A true recording, so that when the waveform cache is refused it is for the cache file and
    // not for a missing take. The samples repeat the seven values from 0 to 6/7.
    const auto take = lkunit::writeWav (session.getChildFile ("take1.wav"), 4410, [] (int i) { return (float) (i % 7) / 7.0f; });
    ASSERT_TRUE (take.existsAsFile());
    project.createDirectory();

    // The path in each row must be the one its lambda reads. If they drifted apart the reader
    // would find no file, return its defaults and pass without meeting the hostile one. The
    // lambdas capture the locals by reference, so the table cannot outlive this test.
    const Reader readers[] = {
        { "readObject", temp.folder.getChildFile ("settings.json"),
          [&] { juce::var v; return ! lk::jsontext::readObject (temp.folder.getChildFile ("settings.json"), v); } },
        { "the XML reader", temp.folder.getChildFile ("list.xml"),
          [&] { return lk::xmltext::readFile (temp.folder.getChildFile ("list.xml"), lk::wholefile::listBytes) == nullptr; } },
        { "the recording note", session.getChildFile (pf::recordingNoteName),
          [&] { return pf::interruptedTake (session).take == juce::File(); } },
        { "the project's lock", project.getChildFile (pf::lockFileName),
          [&] { pf::LockHolder holder; return ! pf::readLock (project, holder); } },
        { "the remembered project", session.getChildFile ("project"),
          [&] { return pf::rememberedProject (session) == juce::File(); } },
        { "the waveform cache", lk::Peaks::cacheFileFor (take),
          [&] { lk::Peaks peaks; return ! peaks.readCache (take); } },
        { "a take's reader", session.getChildFile ("take2.wav"),
          [&] { return lk::openTakeReader (session.getChildFile ("take2.wav")) == nullptr; } },
        { "a copy", temp.folder.getChildFile ("source.bin"),
          [&]
          {
              // Here the hostile file is the source of the copy, and the target is an ordinary new
              // name.
              const auto target = temp.folder.getChildFile ("copy.bin");
              lk::FileWrite write (target, target);
              return ! lk::copyInto (temp.folder.getChildFile ("source.bin"), write, 4096);
          } },
    };

    for (auto& reader : readers)
    {
        for (const auto kind : { Hostile::fifo, Hostile::linkToZero })
        {
            SCOPED_TRACE (juce::String (reader.what) + ", " + nameOf (kind));
            make (kind, reader.file);
            bool nothing = false;
            // The worker thread writes nothing, and returnsWithin has waited for that thread by
            // the time it returns, in time or not, so reading the flag afterwards is no race.
            EXPECT_TRUE (returnsWithin (prompt, [&] { nothing = reader.readsNothing(); }, { reader.file }))
                << "it waited on the file";
            EXPECT_TRUE (nothing);
            EXPECT_TRUE (isFifoOrLink (reader.file)) << "a reader leaves the file where it is";
            ::unlink (reader.file.getFullPathName().toRawUTF8());
            // Whatever a copy may have left under the target's name goes, so the next kind starts
            // without it.
            temp.folder.getChildFile ("copy.bin").deleteFile();
        }
    }
}

//==============================================================================
TEST (XmlText, PlainXmlParsesAsJuceParsesIt)
{
    // The list and the device element go through JUCE's own writer, with quotes, angle brackets,
    // an ampersand, a tab and line ends in the values, so the texts hold the escapes that real
    // support files hold.
    juce::KnownPluginList list;
    juce::PluginDescription d;
    d.name = "\"Quoted\" <Thing> & 'more'";
    // The literal is split after \xa9 because a hex escape takes in as many hex digits as follow,
    // and the d of the next word is one.
    d.manufacturerName = juce::String (juce::CharPointer_UTF8 ("Z\xc3\xa9" "d\ttabs\r\nlines"));
    d.pluginFormatName = "VST3";
    d.fileOrIdentifier = "/usr/lib/vst3/Thing.vst3";
    list.addType (d);
    list.addToBlacklist ("/usr/lib/vst3/Bad.vst3");

    juce::XmlElement device ("DEVICESETUP");
    device.setAttribute ("deviceType", "ALSA");
    device.createNewChildElement ("MIDIINPUT")->setAttribute ("name", "a < b");

    // The same list is written over several lines and on one, since white space between elements
    // differs. The handwritten text adds what JUCE's writer does not put in these: both kinds of
    // quote, the five named entities, a decimal and a hex reference (&#65; is A, &#x42; is B),
    // CDATA, a processing instruction, and spaces before a closing bracket.
    const juce::String texts[] = {
        list.createXml()->toString(),
        list.createXml()->toString (juce::XmlElement::TextFormat().singleLine()),
        device.toString (juce::XmlElement::TextFormat().singleLine()),
        "<?xml version=\"1.0\"?>\n<!-- a comment -->\n<a x='1' y=\"&amp;&lt;&gt;&quot;&apos;&#65;&#x42;\">"
        "text<![CDATA[ <not> &a tag; ]]><?pi here?><!-- more --><b/><c >t</c ></a>trailing text JUCE never reads",
        "<KNOWNPLUGINS/>",
    };

    for (auto& text : texts)
    {
        SCOPED_TRACE (text);
        auto ours = lk::xmltext::parse (text);
        auto juces = juce::parseXML (text);
        ASSERT_NE (ours, nullptr);
        ASSERT_NE (juces, nullptr);
        // With false, attributes must come in the same order as well as have the same names and
        // values.
        EXPECT_TRUE (ours->isEquivalentTo (juces.get(), false));
    }
}

// A plug-in path that came back changed by even one byte would no longer name its file. Each name
// is therefore taken through JUCE's writer and this parser and compared as raw bytes.
TEST (XmlText, ANameThatIsNoUtf8ReadsBackAsTheSameBytes)
{
    // A folder's name is whatever bytes it was given; JUCE keeps them, writes each odd
    // character as a numeric reference, and its parser turns that back into the bytes.
    const char* names[] = {
        "/home/me/.vst3/\xed\xa0\x80/Fake.vst3",         // a lone surrogate: &#55296;
        "/home/me/.vst3/\xed\xbf\xbf/Fake.vst3",         // the last one: &#57343;
        "/home/me/.vst3/\xf4\x90\x80\x80/Fake.vst3",    // past U+10FFFF: &#1114112;
        "/home/me/.vst3/\xff\xbf\xbf\xbf/Fake.vst3",    // the most JUCE reads from four bytes
        "/home/me/.vst3/caf\xc3\xa9 & <co>/Fake.vst3",
    };

    for (auto* name : names)
    {
        SCOPED_TRACE (name);
        const juce::String path { juce::CharPointer_UTF8 (name) };
        // Checks the ground the rest stands on: if JUCE changed the bytes on the way in, the
        // comparison at the end would say nothing about the parser.
        ASSERT_EQ (std::strcmp (path.toRawUTF8(), name), 0) << "JUCE holds the bytes as they are";

        juce::XmlElement root ("KNOWNPLUGINS");
        root.createNewChildElement ("BLACKLISTED")->setAttribute ("id", path);
        const auto text = root.toString();
        const auto read = lk::xmltext::parse (text);
        ASSERT_NE (read, nullptr) << text;
        ASSERT_NE (read->getChildByName ("BLACKLISTED"), nullptr);
        // strcmp on the raw UTF-8 compares byte by byte, with no decoding that might treat two odd
        // sequences as equal.
        EXPECT_EQ (std::strcmp (read->getChildByName ("BLACKLISTED")->getStringAttribute ("id").toRawUTF8(), name), 0);
    }
}

// The parser takes a narrower XML than JUCE does. These cases pin both edges: the deepest nesting
// still allowed, and texts that must give a null result instead of a guess.
TEST (XmlText, RefusesWhatIsDeepOrNotPlain)
{
    const auto nested = [] (int depth)
    {
        return juce::String::repeatedString ("<a>", depth) + juce::String::repeatedString ("</a>", depth);
    };

    // The outermost element counts as a level, so exactly maxNesting elements pass and one more is
    // refused.
    EXPECT_NE (lk::xmltext::parse (nested (lk::xmltext::maxNesting)), nullptr);
    EXPECT_EQ (lk::xmltext::parse (nested (lk::xmltext::maxNesting + 1)), nullptr);
    EXPECT_EQ (lk::xmltext::parse (deepXml ("KNOWNPLUGINS")), nullptr) << "refused before JUCE's parser recurses";

    // Several entries hide extra elements where JUCE's parser and a plain reading of the text
    // would disagree about where a tag or a value ends; a nesting count made on one reading would
    // not hold for the other. The two large references are one number, 0x400000 and 4194304, so
    // that the hex and the decimal form both meet the limit.
    const char* refused[] = {
        "",
        "just text",
        "<!DOCTYPE a [<!ENTITY e \"&e;\">]><a>&e;</a>",              // a DTD and its entities
        "<!DOCTYPE a SYSTEM \"/dev/zero\"><a/>",                        // a DTD that names a file
        "<a>&unknown;</a>",
        "<a>&<a><a><a>;</a>",                                            // JUCE parses an unknown entity's text
        "<a \"><a><a><a></a></a></a></a>",                               // JUCE reads on after a stray quote
        "<a x=\"&#x1\"><a></a></a>",                                     // JUCE steps over the closing quote
        "<a x=y><b/></a>",
        "<a><b></a></b>",
        "<a>< b/></a>",
        "<a><b/>",
        "<a><!-- never closed </a>",
        "<a><![CDATA[ never closed </a>",
        "<a x=\"1\"/ >",
        "<a>&#0;</a>",
        "<a>&#x400000;</a>",                                             // past anything JUCE writes
        "<a>&#4194304;</a>",
        "<a x=\"1\" <!-- --> y=\"2\"/>",
    };

    // EXPECT goes on after a failure, so one run shows each text that was wrongly accepted.
    for (auto* text : refused)
        EXPECT_EQ (lk::xmltext::parse (text), nullptr) << text;
}

//==============================================================================
TEST (PluginList, AHostileListIsSetAsideAndTheHostStartsEmpty)
{
    for (const auto kind : everyKind)
    {
        SCOPED_TRACE (nameOf (kind));
        lkunit::TempFolder temp;
        const auto list = temp.folder.getChildFile ("plugins.xml");
        const auto kept = temp.folder.getChildFile ("plugins.xml.unreadable");
        make (kind, list);

        {
            // The block ends the first host before the next one starts, so what the second knows
            // came from the disk.
            lk::PluginHost host;
            // Both names are passed because a FIFO already moved aside could still be waited on
            // under its new one.
            ASSERT_TRUE (returnsWithin (prompt, [&] { host.initialise (temp.folder); }, { list, kept }));
            EXPECT_EQ (host.knownPlugins.getNumTypes(), 0);
            EXPECT_TRUE (host.refusedFiles().isEmpty());
            EXPECT_EQ (host.unreadableList.file, list);
            EXPECT_EQ (host.unreadableList.keptAs, kept);
            EXPECT_TRUE (nothingUnder (list)) << "moved aside, not copied";
            EXPECT_FALSE (nothingUnder (kept));

            // The lambda is called on the spot to build the description. Saving it must create a
            // fresh plugins.xml under the name just freed and leave the kept file alone.
            host.knownPlugins.addType ([] { juce::PluginDescription d; d.name = "Gate"; d.pluginFormatName = "VST3";
                                            d.fileOrIdentifier = "/usr/lib/vst3/Gate.vst3"; return d; }());
            host.save();
        }

        // The next start reads the new list and has nothing to say.
        lk::PluginHost again;
        again.initialise (temp.folder);
        EXPECT_EQ (again.knownPlugins.getNumTypes(), 1);
        EXPECT_FALSE (again.unreadableList.found());
        EXPECT_FALSE (nothingUnder (kept)) << "what was kept is still there";
        ::unlink (kept.getFullPathName().toRawUTF8());
    }
}

// With .unreadable and .unreadable-2 to -99 all taken by folders, the damaged list has nowhere to
// go. The host must then mark it as to be left alone, and save() must give up its own list sooner
// than destroy the user's.
TEST (PluginList, AListThatCanNeitherBeReadNorMovedIsNeverWrittenOver)
{
    lkunit::TempFolder temp;
    const auto list = temp.folder.getChildFile ("plugins.xml");
    // Cut off inside a tag, so no plug-in can be read from it.
    ASSERT_TRUE (list.replaceWithText ("<KNOWNPLUGINS><PLUGIN"));

    // Every name it could be moved to is taken.
    for (int n = 1; n <= 99; ++n)
        temp.folder.getChildFile ("plugins.xml.unreadable" + (n > 1 ? "-" + juce::String (n) : juce::String())).createDirectory();

    lk::PluginHost host;
    host.initialise (temp.folder);
    EXPECT_TRUE (host.unreadableList.mustBeLeftAlone());
    host.save();
    EXPECT_EQ (list.loadFileAsString(), "<KNOWNPLUGINS><PLUGIN");
}

// The stamp opens with a count of files and their bytes, so its beginning shows what was walked.
// Only that beginning is compared; what follows depends on when the files were made.
TEST (PluginList, TheStampOfAnyPathIsQuickAndStaysInsideTheBundle)
{
    lkunit::TempFolder temp;
    const auto bundle = temp.folder.getChildFile ("Thing.vst3");
    const auto so = bundle.getChildFile ("Contents/x86_64-linux/Thing.so");
    ASSERT_TRUE (so.getParentDirectory().createDirectory());
    ASSERT_TRUE (so.replaceWithText ("12345"));
    const auto before = lk::PluginHost::fileStamp (bundle.getFullPathName());
    // The one file of five characters is counted; the folders on the way to it are not.
    EXPECT_TRUE (before.startsWith ("1 files, 5 bytes, ")) << before;

    // A link out of the bundle to a folder is never walked into; a link to a file counts
    // as that file.
    const auto outside = temp.folder.getChildFile ("outside");
    ASSERT_TRUE (outside.createDirectory());
    ASSERT_TRUE (outside.getChildFile ("big.bin").replaceWithText (juce::String::repeatedString ("x", 1000)));
    // Two traps: a link to the root of the file system, which would make the walk enormous, and
    // one to a folder whose 1,000 byte file would show up in the count. The stamp must begin as it
    // did before they were made.
    ASSERT_EQ (::symlink ("/", bundle.getChildFile ("Contents/root").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink (outside.getFullPathName().toRawUTF8(), bundle.getChildFile ("Contents/out").getFullPathName().toRawUTF8()), 0);
    EXPECT_TRUE (lk::PluginHost::fileStamp (bundle.getFullPathName()).startsWith ("1 files, 5 bytes, "));
    ASSERT_EQ (::symlink (outside.getChildFile ("big.bin").getFullPathName().toRawUTF8(),
                          bundle.getChildFile ("Contents/big.bin").getFullPathName().toRawUTF8()), 0);
    // Now the file itself is linked: 5 + 1,000 = 1,005 bytes in two files.
    EXPECT_TRUE (lk::PluginHost::fileStamp (bundle.getFullPathName()).startsWith ("2 files, 1005 bytes, "));

    // A bundle of more entries than the bound is stamped by its first ones.
    const auto crowded = temp.folder.getChildFile ("Crowded.vst3");
    ASSERT_TRUE (crowded.createDirectory());

    // Fifty entries more than the bound. All are files directly in the bundle, so the count in the
    // stamp must come to exactly maxStampedEntries.
    for (int i = 0; i < lk::PluginHost::maxStampedEntries + 50; ++i)
        ASSERT_TRUE (crowded.getChildFile (juce::String (i)).create().wasOk());

    const auto crowdedStamp = lk::PluginHost::fileStamp (crowded.getFullPathName());
    EXPECT_TRUE (crowdedStamp.startsWith (juce::String (lk::PluginHost::maxStampedEntries) + " files, ")) << crowdedStamp;

    // "/" and other folders that are no bundle, and a link named as a bundle that leads to
    // one, are not walked at all: their stamps are their own times, at once.
    const auto disguised = temp.folder.getChildFile ("Disguised.vst3");
    ASSERT_EQ (::symlink ("/", disguised.getFullPathName().toRawUTF8()), 0);

    for (const auto& path : { juce::String ("/"), juce::String ("/proc"), disguised.getFullPathName() })
    {
        juce::String stamp;
        const auto started = juce::Time::getMillisecondCounterHiRes();
        // The empty list says there is no FIFO to release: here the time limit guards against a
        // walk that is long, not one that waits.
        ASSERT_TRUE (returnsWithin (prompt, [&] { stamp = lk::PluginHost::fileStamp (path); }, {})) << path;
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 1000.0) << path;
        // No files and no bytes show that the folder was not walked, which a short time alone
        // would not prove on a fast machine.
        EXPECT_TRUE (stamp.startsWith ("0 files, 0 bytes, ")) << path << ": " << stamp;
    }
}

//==============================================================================
TEST (MacroStore, AHostileFileIsSetAsideAndNeverWrittenOver)
{
    for (const auto kind : everyKind)
    {
        SCOPED_TRACE (nameOf (kind));
        lkunit::TempFolder temp;
        const auto file = temp.folder.getChildFile ("Macros.json");
        const auto kept = temp.folder.getChildFile ("Macros.json.unreadable");
        make (kind, file, "macros");

        juce::MemoryBlock was;
        const auto regular = lk::isRegularFile (file);

        // The contents are noted only for a regular file. The test's own read would otherwise wait
        // on the FIFO or never finish with /dev/zero, so those two kinds skip the byte comparison
        // further down as well.
        if (regular)
        {
            ASSERT_TRUE (file.loadFileAsData (was));
        }

        {
            lk::MacroStore store;
            ASSERT_TRUE (returnsWithin (prompt, [&] { store.initialise (temp.folder); }, { file, kept }));
            EXPECT_TRUE (store.macros.empty());
            EXPECT_EQ (store.unreadable.file, file);
            EXPECT_EQ (store.unreadable.keptAs, kept);
            // partlyRead is for a file of which some macros could be used; here none could.
            EXPECT_FALSE (store.unreadable.partlyRead);
            EXPECT_TRUE (nothingUnder (file)) << "moved aside before anything is written";

            if (regular)
            {
                juce::MemoryBlock now;
                ASSERT_TRUE (kept.loadFileAsData (now));
                EXPECT_TRUE (now == was) << "kept byte for byte";
            }

            lk::Macro macro;
            macro.name = "New";
            macro.steps.push_back (lk::MacroStore::larkspurStep ((lk::larkspur::Module) 0));
            // Adding a macro must work again at once, because the old file is out of the way. The
            // store ends with this block, so the macro found below was read from the file.
            EXPECT_TRUE (store.put (macro));
        }

        lk::MacroStore again;
        again.initialise (temp.folder);
        EXPECT_EQ (again.macros.size(), 1u);
        EXPECT_FALSE (again.unreadable.found()) << "told once";
        EXPECT_FALSE (nothingUnder (kept));
        ::unlink (kept.getFullPathName().toRawUTF8());
    }
}

// The JSON as a whole parses and just one macro in it is bad. The good one is kept, but writing
// the file again would lose the other for good, so a copy of the original has to exist first.
TEST (MacroStore, ADamagedMacroIsLeftOutAndTheFileKeptFirst)
{
    lkunit::TempFolder temp;
    const auto file = temp.folder.getChildFile ("Macros.json");
    const juce::String text (R"({"macros": [{"name": "Good", "steps": [{"larkspur": "gate"}]},
                                            {"name": "Bad", "steps": [{"plugin": "VST3-A-1-2", "state": "-1.AAAA"}]}]})");
    ASSERT_TRUE (file.replaceWithText (text));
    // Read back the same way as the kept copy is below, so the two strings can be compared
    // directly.
    const auto bytes = file.loadFileAsString();

    // An earlier copy is kept too: the new one takes the next free name.
    const auto earlier = temp.folder.getChildFile ("Macros.json.unreadable");
    // Takes the first name, so the copy has to go to the next: numbering starts at -2, there is no
    // -1.
    ASSERT_TRUE (earlier.replaceWithText ("from before"));

    {
        lk::MacroStore store;
        store.initialise (temp.folder);
        // Stops here if the count is wrong, as the next line indexes the first macro.
        ASSERT_EQ (store.macros.size(), 1u);
        EXPECT_EQ (store.macros[0].name, "Good");
        EXPECT_TRUE (store.unreadable.partlyRead);
        EXPECT_EQ (store.unreadable.keptAs, temp.folder.getChildFile ("Macros.json.unreadable-2"));
        EXPECT_EQ (store.unreadable.keptAs.loadFileAsString(), bytes);
        EXPECT_EQ (earlier.loadFileAsString(), "from before");
    }

    lk::MacroStore again;
    again.initialise (temp.folder);
    EXPECT_EQ (again.macros.size(), 1u);
    EXPECT_FALSE (again.unreadable.found()) << "the file was written again with what was read, so it is told once";
}

// The counterpart of the plug-in list test: no free name is left for the damaged file, so put()
// must refuse. The list in memory must stay empty too, or the user would see a macro that is gone
// at the next start.
TEST (MacroStore, AFileThatCanNeitherBeReadNorKeptIsNeverWrittenOver)
{
    lkunit::TempFolder temp;
    const auto file = temp.folder.getChildFile ("Macros.json");
    ASSERT_TRUE (file.replaceWithText ("{\"macros\": [{\"na"));

    for (int n = 1; n <= 99; ++n)
        temp.folder.getChildFile ("Macros.json.unreadable" + (n > 1 ? "-" + juce::String (n) : juce::String())).createDirectory();

    lk::MacroStore store;
    store.initialise (temp.folder);
    EXPECT_TRUE (store.unreadable.mustBeLeftAlone());

    lk::Macro macro;
    macro.name = "New";
    macro.steps.push_back (lk::MacroStore::larkspurStep ((lk::larkspur::Module) 0));
    EXPECT_FALSE (store.put (macro));
    EXPECT_TRUE (store.macros.empty());
    EXPECT_EQ (file.loadFileAsString(), "{\"macros\": [{\"na");
}

//==============================================================================
TEST (KeepCopyBeside, CopiesARegularFileAndMovesAnythingElseAside)
{
    lkunit::TempFolder temp;
    const auto file = temp.folder.getChildFile ("settings.json");

    ASSERT_TRUE (file.replaceWithText ("{\"a\": 1"));
    // The suffix goes after the whole file name, extension included, and the path returned is
    // where the copy really went, which callers need once a number has been added.
    const auto first = lk::keepCopyBeside (file, ".unreadable");
    EXPECT_EQ (first, temp.folder.getChildFile ("settings.json.unreadable"));
    EXPECT_EQ (first.loadFileAsString(), "{\"a\": 1");
    EXPECT_TRUE (file.existsAsFile()) << "a copy leaves the file in place";
    EXPECT_EQ (lk::keepCopyBeside (file, ".unreadable"), temp.folder.getChildFile ("settings.json.unreadable-2"))
        << "an earlier copy is kept";

    // Neither kind has contents that could be copied to an end, so both must be moved. The other
    // suffix has no earlier copies beside it, so its plain name is free in each round.
    for (const auto kind : { Hostile::fifo, Hostile::linkToZero })
    {
        SCOPED_TRACE (nameOf (kind));
        make (kind, file);
        juce::File kept;
        ASSERT_TRUE (returnsWithin (prompt, [&] { kept = lk::keepCopyBeside (file, ".odd"); }, { file }));
        EXPECT_EQ (kept, temp.folder.getChildFile ("settings.json.odd"));
        EXPECT_TRUE (nothingUnder (file));
        EXPECT_TRUE (isFifoOrLink (kept)) << "moved as it is, never read";
        ::unlink (kept.getFullPathName().toRawUTF8());
    }
}

// Renaming needs write permission on the folder, not read permission on the file. The first half
// therefore expects a move even though no copy can be made; the second takes the folder's
// permission away too and expects an empty path.
TEST (KeepCopyBeside, AFileThisUserMayNotReadIsMovedAsideWholeOrLeftAsItIs)
{
    lkunit::TempFolder temp;
    const auto file = temp.folder.getChildFile ("settings.json");
    const auto kept = temp.folder.getChildFile ("settings.json.unreadable");
    const auto path = file.getFullPathName().toStdString();
    const auto folder = temp.folder.getFullPathName().toStdString();

    // Left owned by someone else (root, after a run with sudo), readable by no one else.
    ASSERT_TRUE (file.replaceWithText ("{\"format\": 1}"));
    // Mode 0 gives nobody read permission, but a privileged thread may read regardless, which is
    // what the block below deals with.
    ASSERT_EQ (::chmod (path.c_str(), 0), 0);
    const auto before = inodeOf (file);

    {
        // In force for this block only. The check that follows makes sure permissions really bind
        // this thread; otherwise the file would be copied, not moved, and the test would fail for
        // the wrong reason.
        lkunit::WithoutReadOverride asAnotherUser;

        if (! asAnotherUser.permissionsHoldFor (path.c_str()))
            GTEST_SKIP() << "this thread reads a file no one may read: its permissions cannot be made to hold";

        EXPECT_EQ (lk::keepCopyBeside (file, ".unreadable"), kept);
        EXPECT_TRUE (nothingUnder (file)) << "moved, so a new file can take the name";
        EXPECT_EQ (inodeOf (kept), before) << "the very file, not a copy";
    }

    EXPECT_EQ (kept.loadFileAsString(), "{\"format\": 1}");

    // In a folder that user may not change either, it can be neither read nor kept: it
    // stays as it is, and nothing is left beside it.
    ASSERT_TRUE (file.replaceWithText ("{\"format\": 2}"));
    ASSERT_EQ (::chmod (path.c_str(), 0), 0);
    // 0555 lets the folder be listed and entered, but no name in it can be added, removed or
    // changed.
    ASSERT_EQ (::chmod (folder.c_str(), 0555), 0);

    {
        lkunit::WithoutReadOverride asAnotherUser;
        // The empty File tells the caller that nothing was kept, so the original must not be
        // written over.
        EXPECT_EQ (lk::keepCopyBeside (file, ".unreadable"), juce::File());
    }

    // Write permission has to come back, or the temporary folder could not be emptied when the
    // test ends.
    ASSERT_EQ (::chmod (folder.c_str(), 0755), 0);
    EXPECT_EQ (file.loadFileAsString(), "{\"format\": 2}");
    EXPECT_EQ (temp.folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 2)
        << "the file and what was kept before, nothing else";
}

// Each reader meets a 900 MB file in place of its own. Time, peak memory and the inode number
// together show that it was refused by its size, never read in, and renamed if it was moved at
// all.
TEST (SupportFiles, AFileFarPastItsBoundIsRefusedAtOnceAndMovedAsideWhole)
{
    lkunit::TempFolder temp;
    const auto sessionFolder = temp.folder.getChildFile ("Session.marlproj");
    ASSERT_TRUE (sessionFolder.createDirectory());

    struct Case
    {
        const char* what;
        juce::File file;
        bool movedAside;                    // else it is left where it is
        std::function<juce::File()> read;   // reads as the program does; where the file was kept
    };

    // The preferences row calls keepCopyBeside itself, since readObject only reports failure; the
    // macro store and the plug-in host move their own file inside initialise(). A session is
    // refused with a message and stays, so its row returns an empty File.
    const Case cases[] = {
        { "the preferences, kept as the window keeps them", temp.folder.getChildFile ("settings.json"), true,
          [&]
          {
              juce::var parsed;
              EXPECT_FALSE (lk::jsontext::readObject (temp.folder.getChildFile ("settings.json"), lk::wholefile::settingsBytes, parsed));
              return lk::keepCopyBeside (temp.folder.getChildFile ("settings.json"), ".unreadable");
          } },
        { "the macros", temp.folder.getChildFile ("Macros.json"), true,
          [&]
          {
              lk::MacroStore store;
              store.initialise (temp.folder);
              EXPECT_TRUE (store.macros.empty());
              return store.unreadable.keptAs;
          } },
        { "the plug-in list", temp.folder.getChildFile ("plugins.xml"), true,
          [&]
          {
              lk::PluginHost host;
              host.initialise (temp.folder);
              EXPECT_EQ (host.knownPlugins.getNumTypes(), 0);
              return host.unreadableList.keptAs;
          } },
        { "a session file", sessionFolder.getChildFile ("chapter.json"), false,
          [&]
          {
              lk::Session session;
              juce::String title, error;
              EXPECT_FALSE (lk::loadSession (session, sessionFolder, title, error));
              EXPECT_EQ (error, "That session file could not be read.");
              return juce::File();
          } },
    };

    // 900 MB that take no room on the disk: a reader that read them would hold them all.
    constexpr off_t hugeBytes = (off_t) 900 << 20;

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // One byte is written and truncate then stretches the file to 943,718,400 bytes. The
        // stretch is a hole that reads as zeros without taking up blocks.
        ASSERT_TRUE (c.file.replaceWithText ("{"));
        ASSERT_EQ (::truncate (c.file.getFullPathName().toRawUTF8(), hugeBytes), 0);
        const auto before = inodeOf (c.file);
        // The peak is reset before it is read. Otherwise a high mark from an earlier case or test
        // would be the starting point, and growth below that mark would go unseen.
        const auto measured = resetPeakMemory();
        const auto peakBefore = peakMemory();
        const auto started = juce::Time::getMillisecondCounterHiRes();

        const auto kept = c.read();

        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 2000.0) << "refused by its size, unread";

        if (measured)
        {
            // 64 MB leaves room for the program's ordinary work and is far below the 900 MB that a
            // reader holding the file would add.
            EXPECT_LT (peakMemory() - peakBefore, (juce::int64) 64 << 20) << "memory stays small";
        }

        if (c.movedAside)
        {
            EXPECT_EQ (kept, c.file.getSiblingFile (c.file.getFileName() + ".unreadable"));
            EXPECT_TRUE (nothingUnder (c.file));
            // A copy would have a new inode number, and could write the hole out as 900 MB of real
            // zeros.
            EXPECT_EQ (inodeOf (kept), before) << "renamed, not copied out densely";
            kept.deleteFile();
        }
        else
        {
            EXPECT_EQ (inodeOf (c.file), before) << "left where it is";
            c.file.deleteFile();
        }
    }
}

// What put() writes must fit the bound that initialise() reads with. A macro too large for it
// would be saved without complaint and make the entire file unreadable at the next start, the
// other macros included.
TEST (MacroStore, WritesOnlyWhatItCanReadBack)
{
    lkunit::TempFolder temp;

    const auto withState = [] (const char* name, size_t bytes)
    {
        lk::Macro macro;
        macro.name = name;
        lk::MacroStep step;
        step.plugin = "VST3-Big-1-2";
        step.name = "Big";
        step.state.setSize (bytes);
        juce::Random random (7);
        // The fixed seed gives the same bytes on each run, and random bytes have no pattern that
        // would make the state smaller to store than its size.
        random.fillBitsRandomly (step.state.getData(), step.state.getSize());
        macro.steps.push_back (step);
        return macro;
    };

    // A plug-in state of some megabytes, as a convolution reverb's may be, is kept.
    {
        lk::MacroStore store;
        store.initialise (temp.folder);
        // 4 << 20 is 4,194,304 bytes; the next block checks that all of them come back.
        ASSERT_TRUE (store.put (withState ("Reverb", (size_t) 4 << 20)));
    }

    const auto file = temp.folder.getChildFile ("Macros.json");
    const auto written = file.loadFileAsString();

    // One the next start could not read is refused, and the file stays as it was.
    {
        lk::MacroStore store;
        store.initialise (temp.folder);
        ASSERT_EQ (store.macros.size(), 1u);
        EXPECT_FALSE (store.unreadable.found());
        EXPECT_EQ (store.macros[0].steps[0].state.getSize(), (size_t) 4 << 20);
        // Base64 takes four characters for three bytes, so three quarters of the bound already
        // fills it. With a bound of 4,000, a state of 3,000 bytes would come to 4,000 characters,
        // and the extra 4,096 bytes add some 5,460 more, well past the limit.
        EXPECT_FALSE (store.put (withState ("Huge", (size_t) lk::wholefile::settingsBytes / 4 * 3 + 4096)));
        // The refused macro must not stay in memory either, or the list would differ from the
        // file.
        EXPECT_EQ (store.macros.size(), 1u);
    }

    // The text is compared with what the first store wrote, so even a rewrite that dropped the
    // large macro but changed something else would show.
    EXPECT_EQ (file.loadFileAsString(), written);
    lk::MacroStore again;
    again.initialise (temp.folder);
    EXPECT_EQ (again.macros.size(), 1u);
    EXPECT_FALSE (again.unreadable.found());
}
