// What the self-check's shared helpers do with files they did not write
// themselves: these feed many checks, so a wrong answer here hides faults there.

#include <gtest/gtest.h>

#include "UnitHelpers.h"

#include "SelfTest.h"

namespace
{

using lkunit::TempFolder;

void writeBytes (const juce::File& file, std::initializer_list<int> bytes)
{
    juce::MemoryBlock block;
    // Takes one byte from the address of each int, which is its low byte on a little-endian
    // machine, so the listed values must stay within 0 to 255.
    for (auto b : bytes)
        block.append (&b, 1);
    file.replaceWithData (block.getData(), block.getSize());
}

} // namespace

TEST (SelfTestHelpers, Mp3RateOfHeaders)
{
    TempFolder temp;
    auto file = temp.folder.getChildFile ("x.mp3");

    struct Case { std::initializer_list<int> bytes; int rate; const char* what; };
    // The first row puts a stray byte before the header, so a reader that looks only at offset 0
    // fails. The reserved-version row has a usable header behind the bad one, so the search must
    // go on after a rejection. The four-byte row is the first row's header cut short, and yields 0
    // instead of 44100.
    const Case cases[] = {
        { { 0x00, 0xff, 0xfb, 0x90, 0x00, 0x00 }, 44100, "MPEG-1 layer III at index 0" },
        { { 0xff, 0xfb, 0x94, 0x00, 0x00 },       48000, "MPEG-1 at index 1" },
        { { 0xff, 0xf3, 0x90, 0x00, 0x00 },       22050, "MPEG-2 halves the rate" },
        { { 0xff, 0xe3, 0x90, 0x00, 0x00 },       11025, "MPEG-2.5 quarters it" },
        { { 0xff, 0xeb, 0x90, 0x00, 0x00, 0xff, 0xfb, 0x94, 0x00, 0x00 }, 48000, "reserved version skipped" },
        { { 0xff, 0xfd, 0x90, 0x00, 0x00 },       0,     "layer II is not layer III" },
        { { 0xff, 0xfb, 0x9c, 0x00, 0x00 },       0,     "rate index 3 is reserved" },
        { { 0xff, 0xfb, 0x90, 0x00 },             0,     "four bytes are too few" },
        { { 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc }, 0,     "no header at all" },
    };

    for (auto& c : cases)
    {
        // Each pass replaces the whole content of the one file, so a short row cannot pick up
        // bytes from a longer one before it.
        writeBytes (file, c.bytes);
        EXPECT_EQ (lk::SelfTest::mp3RateOf (file), c.rate) << c.what;
    }

    EXPECT_EQ (lk::SelfTest::mp3RateOf (temp.folder.getChildFile ("missing.mp3")), 0);
}

TEST (SelfTestHelpers, ToneRoundTripsAndReadWavRefusesNonAudio)
{
    TempFolder temp;
    // 0.1 s at 44100 Hz gives the 4410 samples expected below, and 0.45 is half of 0.9, hence the
    // factor 0.5 between the channels.
    auto stereo = lk::SelfTest::writeTone (temp.folder, "t", 44100.0, 0.1, 0.9f, 0.45f, 1000.0);
    auto audio = lk::SelfTest::readWav (stereo);
    ASSERT_EQ (audio.getNumChannels(), 2);
    ASSERT_EQ (audio.getNumSamples(), 4410);

    // The tolerance is far below a 16-bit step (about 3.1e-5), so storing the tone at that depth
    // would fail here.
    for (int i = 0; i < audio.getNumSamples(); ++i)
        ASSERT_NEAR (audio.getSample (1, i), 0.5f * audio.getSample (0, i), 2.0e-7f);

    // A right level of -1 asks for no second channel, where 0 would be a legal level.
    auto mono = lk::SelfTest::writeTone (temp.folder, "m", 48000.0, 0.01, 0.5f, -1.0f, 440.0);
    EXPECT_EQ (lk::SelfTest::readWav (mono).getNumChannels(), 1);

    auto junk = temp.folder.getChildFile ("junk.wav");
    // The extension and the first four characters look like a WAV, so neither may be enough for
    // readWav, which reports failure as a buffer with no channels.
    junk.replaceWithText ("RIFF, but not really");
    EXPECT_EQ (lk::SelfTest::readWav (junk).getNumChannels(), 0);

    auto unwritable = lk::SelfTest::writeTone (temp.folder.getChildFile ("no/such/folder"), "t", 44100.0, 0.1, 0.5f, -1.0f, 100.0);
    EXPECT_EQ (unwritable, juce::File());
}

TEST (SelfTestHelpers, CutFunctionStopsAtTheNextMember)
{
    // a() appears twice, and the first match must win. The line break before the next member is
    // not part of the cut.
    const juce::String text = "int x;\nvoid MainComponent::a()\n{ one }\nbool MainComponent::b()\n{ two }\n"
                              "void MainComponent::a()\n{ again }\n";

    EXPECT_EQ (lk::SelfTest::cutFunction (text, "void MainComponent::a"), "void MainComponent::a()\n{ one }");
    EXPECT_EQ (lk::SelfTest::cutFunction (text, "bool MainComponent::b"), "bool MainComponent::b()\n{ two }");
    EXPECT_EQ (lk::SelfTest::cutFunction (text, "nowhere"), "");
    // An empty signature matches at the very start; only the beginning of the result is pinned
    // down.
    EXPECT_TRUE (lk::SelfTest::cutFunction (text, "").startsWith ("int x;"));
    EXPECT_EQ (lk::SelfTest::cutFunction ("juce::String MainComponent::z() {}\nvoid MainComponent::q() {}", "juce::String MainComponent::z"),
               "juce::String MainComponent::z() {}");
}
