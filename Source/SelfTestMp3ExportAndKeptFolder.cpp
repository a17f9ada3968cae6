// The self-check's opening group: MP3 export and the kept folder.

#include "SelfTest.h"

#include "Export.h"
#include "Mastering.h"

#include <cstdio>

// Writes a four-second tone, lays it on a mono chapter and exports that as an MP3, then judges the
// result from outside: by its size, its opening bytes and the bitrate its size implies. The later
// checks run only if the export reports success. The temporary folder is deleted at the end unless
// LK_KEEP is set to something, in which case its path is printed and the files stay.
void lk::SelfTest::mp3ExportAndKeptFolder()
{
    const auto folder = makeTempFolder ("lk-mp3");
    writeTone (folder, "tone", 44100.0, 4.0, 0.25f, -1.0f, 1000.0);

    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        Chapter chapter;
        chapter.setSampleRate (44100.0);
        chapter.channels = 1;

        if (layFileAsChapter (chapter, formats, folder.getChildFile ("tone.wav")) >= 0)
        {
            ExportSettings settings;
            settings.format = 2;
            settings.mono = true;
            settings.head = 0.0;
            settings.tail = 0.0;
            settings.exportRate = 44100.0;

            AcxResult result;
            juce::String error;
            const auto mp3 = folder.getChildFile ("tone.mp3");
            const auto ok = exportChapter (chapter, mp3, settings, result, error, {});
            check (ok, "an mp3 exports with the built-in encoder: " + (ok ? juce::String ("yes") : error));

            if (ok)
            {
                const auto size = mp3.existsAsFile() ? mp3.getSize() : (juce::int64) 0;
                check (mp3.existsAsFile() && size > 1000,
                       "and the file has something in it (" + juce::String (size / 1024) + " KB)");

                // Starts as zeros, so a file that cannot be opened or read ends up as "neither"
                // and fails the check.
                juce::uint8 first[4] = {};
                juce::FileInputStream in (mp3);

                if (in.openedOk())
                    in.read (first, 4);

                // An MPEG frame opens with eleven set bits: 0xff, then a byte of 0xe0 or above.
                const juce::String finding = (first[0] == 'I' && first[1] == 'D' && first[2] == '3') ? "ID3 tag"
                                           : (first[0] == 0xff && first[1] > 0xdf)                   ? "frame sync"
                                                                                                     : "neither";
                check (finding != "neither", "and it begins like an mp3 (" + finding + ")");

                // Bytes to bits, over four seconds (the 0.25), then to thousands: 160000 bytes
                // gives 320. The window leaves room for tags and padding.
                const auto kbps = (double) size * 8.0 * 0.25 / 1000.0;
                check (kbps > 300.0 && kbps < 340.0,
                       "and it came out at " + general (kbps) + " kbps, against the 320 that was asked for");
            }
        }
    }

    const auto keep = juce::SystemStats::getEnvironmentVariable ("LK_KEEP", {});

    if (keep.isNotEmpty())
        std::printf ("kept: %s\n", folder.getFullPathName().toRawUTF8());
    else
        folder.deleteRecursively();
}

