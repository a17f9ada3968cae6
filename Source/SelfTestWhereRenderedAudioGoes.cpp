// The self-check's section "where rendered audio goes, and what it is called".

#include "SelfTest.h"

#include "Export.h"
#include "FileWriting.h"
#include "MasterSettings.h"
#include "Mastering.h"
#include "ProjectFiles.h"
#include "ProjectLock.h"

#include <cmath>

// 45
void lk::SelfTest::whereRenderedAudioGoes()
{
    heading ("where rendered audio goes, and what it is called");

    const auto masters = intermediatesFolder ("masters");
    const auto effects = intermediatesFolder ("effects");
    const auto appData = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    const auto documents = projectfiles::documentsFolder();

    check (masters.isAChildOf (appData), "intermediates live in the application-data folder: " + masters.getFullPathName());
    check (! masters.isAChildOf (documents), "and not in Documents, where somebody looking for their work looks");
    check (masters.isDirectory(), "the folder is made rather than assumed");
    // Compared without regard to case, because on Windows two paths that differ only in case are
    // the same folder.
    check (! effects.getFullPathName().equalsIgnoreCase (masters.getFullPathName()) && ! effects.isAChildOf (documents),
           "effects and masters are separate folders, and both are out of Documents -- the audit found the second one, "
           "which the note did not name");

    const auto names = makeTempFolder ("lk-names");

    Chapter naming;
    naming.setSampleRate (44100.0);
    // Zero means no id yet. This has to be checked before the first nextIntermediate call, which
    // assigns one.
    check (naming.projectId.load() == 0, "a fresh chapter has no project id until it needs one");

    const auto firstRender = nextIntermediate (naming, names);
    // Read after the call, because nextIntermediate stores the new id in the chapter while it
    // builds the name.
    const auto id = naming.projectId.load();
    check (id != 0, "rendering assigns one: " + juce::String (id));
    // The number starts at 1 and is padded to four digits: an id of 1234 would give 1234-0001.wav.
    check (firstRender.getFileName() == juce::String (id) + "-0001.wav",
           "and the file is named after the project, with a number: " + firstRender.getFileName());

    // The name should carry only the id and the number, so words for kinds of processing and for a
    // missing title are each looked for, in either letter case.
    for (auto* word : { "master", "pickup", "roomtone", "crossfade", "fadein", "effects", "untitled" })
        check (! firstRender.getFileName().containsIgnoreCase (word),
               "a search for \"" + juce::String (word) + "\" does not find it");

    juce::String error, title;
    check (saveChapter (naming, names, "Chapter One", error), "the project saves: " + error);

    {
        Chapter reopened;
        error.clear();
        check (loadChapter (reopened, names, title, error), "and opens: " + error);
        // This is a separate Chapter, and a fresh one starts at id 0, so a match can only have
        // come from the saved project.
        check (reopened.projectId.load() == id,
               "with the same id, so renaming a chapter does not rename its files: " + juce::String (reopened.projectId.load()));
        check (reopened.renderSeq.load() == naming.renderSeq.load(),
               "and the same sequence, so reopening does not start numbering again");
    }

    {
        Chapter other;
        other.setSampleRate (44100.0);
        nextIntermediate (other, names);
        // Both chapters render into the same folder, so the id is what tells their files apart.
        check (other.projectId.load() != id, "a different project gets a different id: " + juce::String (other.projectId.load()));
    }

    {
        // Puts a real file at the first name. The duplicate below has the same id and a counter of
        // 0, so counting alone would lead to number 0001 again; the file on disk is what makes
        // that name taken.
        firstRender.replaceWithText ("x", false, false, "\r\n");
        Chapter duplicate;
        duplicate.setSampleRate (44100.0);
        duplicate.projectId = id;
        duplicate.renderSeq = 0;
        const auto handed = nextIntermediate (duplicate, names);
        check (! handed.getFullPathName().equalsIgnoreCase (firstRender.getFullPathName()),
               "and a duplicated project file, with the same id and the counter back at the start, is handed a free name "
               "rather than overwriting: " + handed.getFileName());
    }

    {
        const auto roundTrip = makeTempFolder ("lk-roundtrip");
        const auto renders = makeTempFolder ("lk-renders");

        juce::AudioBuffer<float> tone (1, 132300);
        // The fixed seed gives the same noise on each run.
        juce::Random random (11);

        // Three seconds of a 180 Hz sine (1130.9724 / 2 pi) with an amplitude of 0.2, plus noise
        // of at most 0.001 either way.
        for (int i = 0; i < 132300; ++i)
            tone.setSample (0, i, (float) std::sin (1130.9724 * i / 44100.0) * 0.2f
                                      + (float) ((random.nextDouble() - 0.5) * 0.002));

        const auto take = writeBuffer (roundTrip, "take1", tone, 44100.0);

        Chapter mastering;
        mastering.setSampleRate (44100.0);
        mastering.channels = 1;
        layTake (mastering, take, 132300);

        AcxResult measured;
        error.clear();
        check (masterChapter (mastering, renders, MasterSettings(), measured, error, {}),
               "a chapter masters into the renders folder: " + error);

        // The folder was made for this block alone, so a .wav found in it comes from
        // masterChapter.
        const auto wavs = renders.findChildFiles (juce::File::findFiles, false, "*.wav");
        check (wavs.size() == 1 && wavs[0].getFileName().startsWith (juce::String (mastering.projectId.load())),
               "and the file it wrote is named after the project: " + (wavs.isEmpty() ? juce::String ("none")
                                                                                       : wavs[0].getFileName()));

        error.clear();
        // The project is saved in roundTrip while the mastered audio stays in renders, so loading
        // cannot rely on the project's own folder to find it.
        check (saveChapter (mastering, roundTrip, "Chapter One", error), "the project saves: " + error);

        Chapter reopened;
        error.clear();
        check (loadChapter (reopened, roundTrip, title, error),
               "and reopens, finding audio that is in neither folder it looks in first: " + error);
        check (reopened.length() == mastering.length(),
               "whole: " + juce::String (reopened.length()) + " against " + juce::String (mastering.length()));

        juce::AudioBuffer<float> a (1, 1024), b (1, 1024);
        // AudioBuffer does not clear its memory on construction; without this, leftover contents
        // could show up as a difference.
        a.clear();
        b.clear();
        // Reads 1024 samples starting one second in, well inside the three-second take.
        mastering.read (a, 1024, 44100);
        reopened.read (b, 1024, 44100);
        float difference = 0.0f;

        for (int i = 0; i < 1024; ++i)
            difference = std::max (difference, std::abs (a.getSample (0, i) - b.getSample (0, i)));

        // No tolerance is allowed, since both chapters should be reading the same rendered file.
        check (difference == 0.0f, "and sample for sample the same audio: " + juce::String (difference));

        const auto exported = roundTrip.getChildFile ("export.wav");
        AcxResult exportResult;
        error.clear();
        check (exportChapter (reopened, exported, ExportSettings(), exportResult, error, {}), "and it exports: " + error);
        // A WAV header alone is far smaller than this, so passing means samples were written too.
        check (exported.getSize() > 44100, "to a file with audio in it: " + juce::String (exported.getSize()) + " bytes");

        roundTrip.deleteRecursively();
        renders.deleteRecursively();
    }

    {
        const auto oldFolder = makeTempFolder ("lk-oldid");
        // The text has neither an id nor a render sequence, and loading has to accept their
        // absence.
        oldFolder.getChildFile ("chapter.json")
            .replaceWithText ("{ \"title\": \"An old chapter\", \"rate\": 44100.0, \"channels\": 1, \"takes\": [], \"segments\": [] }",
                              false, false, "\r\n");

        Chapter old;
        error.clear();
        check (loadChapter (old, oldFolder, title, error), "a project written before any of this opens: " + error);
        check (old.projectId.load() == 0, "with no id");

        // Loading left the id at 0; asking for a render name is what assigns it.
        const auto render = nextIntermediate (old, oldFolder);
        check (old.projectId.load() != 0 && render.getFileName().startsWith (juce::String (old.projectId.load())),
               "and gets one the first time it renders something: " + render.getFileName());
        oldFolder.deleteRecursively();
    }

    // Kept until now because the reopening, second-project and duplicate blocks all work in this
    // folder.
    names.deleteRecursively();
}

