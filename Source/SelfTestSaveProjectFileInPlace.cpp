// The self-check's section "Save Project File, the Save button, and saving again in place".

#include "SelfTest.h"

#include "FileWriting.h"
#include "ProjectFiles.h"
#include "ProjectLock.h"

#include <unistd.h>

// 31
void lk::SelfTest::saveProjectFileInPlace()
{
    heading ("Save Project File, the Save button, and saving again in place");

    const auto folder = makeTempFolder ("lk-resave");
    const auto project = folder.getChildFile ("Chapter 3.marlproj");
    project.createDirectory();
    // This folder has both the extension and a chapter.json, the plain one below has neither, so
    // the pair shows the outcome but not which of the two signs resaveTarget goes by.
    project.getChildFile ("chapter.json").replaceWithText ("{}");
    const auto plain = folder.getChildFile ("Some folder");
    plain.createDirectory();

    check (projectfiles::resaveTarget (project) == project,
           "a project saved or opened before is saved again in place, without the window");
    check (projectfiles::resaveTarget ({}) == juce::File() && projectfiles::resaveTarget (plain) == juce::File(),
           "never saved: the save window asks, as for any first Save");

    // The File value stays the same while the folder disappears, so the answer has to come from
    // the disk at the time of the call.
    project.deleteRecursively();
    check (projectfiles::resaveTarget (project) == juce::File(),
           "and if the project has been moved or deleted since, it asks again rather than writing somewhere that is "
           "not there");

    folder.deleteRecursively();

    // From here many checks match literal text in MainComponent.cpp. Renaming, rewording or even
    // respacing the quoted lines there makes them fail, so both places have to be changed
    // together.
    const auto source = readSource ("MainComponent.cpp");

    if (source.isEmpty())
    {
        // The return ends the whole section, lock checks included. The first temporary folder has
        // already been removed by then.
        sourceNotHere();
        return;
    }

    const auto fileStart = source.indexOf ("case 0:   // File");
    const auto fileEnd = source.indexOf ("case 1:   // Edit");
    // If the end marker is missing or comes before the start, the text is empty, so the searches
    // below find nothing and the menu check fails.
    const auto fileMenu = fileEnd < 0 || fileEnd < fileStart ? juce::String()
                                                             : source.substring (juce::jmax (0, fileStart), fileEnd);

    // A function runs from its marker to the first closing brace at the start of a line.
    const auto definition = [&source] (const juce::String& marker)
    {
        const auto start = source.indexOf (marker);

        // An unknown marker gives an empty string, which fails the contains tests made on it.
        // Renaming a function in the window therefore shows up here as a failed check.
        if (start < 0)
            return juce::String();

        // The search starts a little past the marker, and the closing brace itself is left out.
        // Without any such brace the rest of the source is returned.
        const auto end = source.indexOf (start + 10, "\n}\n");
        return source.substring (start, end < 0 ? source.length() : end);
    };

    const auto save = definition ("void MainComponent::saveProjectFile");
    const auto write = definition ("void MainComponent::writeProjectTo");

    // Only the first position needs comparing with zero: the other two must each be larger than
    // the one before, which a missing entry's -1 cannot be.
    const auto openAt = fileMenu.indexOf ("Open Audio File");
    const auto saveAt = fileMenu.indexOf ("Save Project File");
    const auto flatAt = fileMenu.indexOf ("Save a flat copy");
    check (fileMenu.contains ("add (fileSaveProjectFile, juce::String::fromUTF8 (\"Save Project File\\xe2\\x80\\xa6\"), ready);")
               && openAt >= 0 && saveAt > openAt && flatAt > saveAt
               && source.contains ("case fileSaveProjectFile: saveProjectFile ({}); break;"),
           "(read from source) File > Save Project File... sits after the two Opens, greyed exactly as they are, and "
           "does the close question's Save");

    int flatCalls = 0;

    // Counts calls of the flat save in the whole source; the expected single one is the menu case.
    // Calls of saveProjectFile do not match, since the text after saveProject differs. Moving on
    // by one character keeps the loop from finding the same place for ever.
    for (auto at = source.indexOf ("saveProject();"); at >= 0; at = source.indexOf (at + 1, "saveProject();"))
        ++flatCalls;

    check (source.contains ("saveButton.onClick       = [this] { saveProjectFile ({}); };")
               && source.contains ("saveButton.setTooltip      (\"Save this session as a project file\");")
               && flatCalls == 1 && source.contains ("case fileSaveProject:     saveProject(); break;"),
           "(read from source) the Save button saves the project too, and says so; the flat copy is on the File menu only");

    // The position of the resave lookup before the chooser stands for the order in the function: a
    // known project is tried first, and the window comes up only after that.
    const auto resaveAt = save.indexOf ("projectfiles::resaveTarget (projectFolder)");
    const auto chooserAt = save.indexOf ("std::make_unique<ProjectChooser> (\"Save the project\", start, \"*.marlproj\"");
    check (resaveAt >= 0 && chooserAt > resaveAt && save.contains ("writeProjectTo (again, done);")
               && save.contains ("writeProjectTo (projectfiles::saveTarget (answer), done);")
               && write.contains ("projectfiles::write ("),
           "(read from source) a project saved before is written again straight away; the window is only for the first "
           "time; both write the same way");
    check (save.contains ("juce::FileBrowserComponent::saveMode") && save.contains ("juce::FileBrowserComponent::canSelectFiles")
               && save.contains ("juce::FileBrowserComponent::warnAboutOverwriting"),
           "(read from source) the save window is \"Save the project\", for *.marlproj, and warns before overwriting");

    // The write: named first, then a "Saving" job on the pool whose completion alone
    // touches the window again.
    check (appearInOrder (write, { "openName == \"Untitled chapter\" ? project.getFileNameWithoutExtension() : openName",
                                   "sessionVar (session, name)", "jobName = \"Saving\";", "pool.addJob (",
                                   "projectfiles::write (json, project, working, previous, copied, error, progress, alsoFrom)",
                                   "juce::MessageManager::callAsync (" }),
           "(read from source) the first save of an untitled session writes the folder's name as the title, and the "
           "copying runs as the job \"Saving\" on the pool");
    // Cuts the text from the asynchronous callback onward, so that what follows is looked for in
    // the completion and not in the code that starts the job.
    const auto completion = write.substring (juce::jmax (0, write.indexOf ("juce::MessageManager::callAsync (")));
    const auto successAt = completion.indexOf ("if (written)");
    const auto failureAt = completion.indexOf ("\"Could not save the project\", error");
    // The conditions are evaluated from left to right, so substring is used only once both
    // positions are known to be in order. Finding the assignments between them shows that they
    // belong to the success branch.
    check (completion.contains ("if (self == nullptr)\n                return;") && completion.contains ("self->jobName.clear();")
               && successAt >= 0 && failureAt > successAt
               && completion.substring (successAt, failureAt).contains ("self->copiedTakes = copied;")
               && completion.substring (successAt, failureAt).contains ("self->openName = name;"),
           "(read from source) the completion does nothing for a window that is gone, and only a success changes the "
           "project, the copied takes and the title");

    // One project, one window: the lock file in the project folder.
    {
        const auto locks = makeTempFolder ("lk-lock");
        const auto chapter = locks.getChildFile ("Chapter 4.marlproj");
        chapter.createDirectory();
        const auto lock = chapter.getChildFile (projectfiles::lockFileName);
        projectfiles::LockHolder holder;

        // The order inside the condition matters: lockProject creates the file, then readLock
        // fills holder from it, and only then are the process and host compared.
        check (projectfiles::lockProject (chapter, holder) && lock.existsAsFile()
                   && projectfiles::readLock (chapter, holder) && projectfiles::isOurs (holder)
                   && holder.process == (int) ::getpid()
                   && holder.host == juce::SystemStats::getComputerName(),
               "a project opened here is marked in its folder with this process and host");
        // Taking the lock twice must work, because saving again in place goes through a project
        // this process already holds.
        check (projectfiles::lockProject (chapter, holder) && ! projectfiles::heldElsewhere (chapter, holder),
               "and the window that holds it may take it again");

        const auto plant = [&lock, &chapter] (int process, const juce::String& host, const juce::File& folder)
        {
            // Writes a lock as another window would have left it, replacing whatever the previous
            // case put there. The path goes through JSON::toString so that quotes or backslashes
            // in it are escaped.
            lock.replaceWithText ("{ \"process\": " + juce::String (process) + ", \"host\": \"" + host
                                  + "\", \"user\": \"someone\", \"folder\": " + juce::JSON::toString (folder.getFullPathName()) + " }");
            juce::ignoreUnused (chapter);
        };

        struct Case { const char* what; int process; bool otherHost; bool otherFolder; bool held; };
        // The parent process serves as the live stranger: it is running and is not this process.
        // 0x7ffffff0 lies far above the process numbers Linux and macOS hand out, so it stands for
        // one that has ended. On another host that cannot be looked up, and the lock counts as
        // held.
        const Case cases[] =
        {
            { "a live window of this host",                 (int) ::getppid(), false, false, true },
            { "a window whose process has gone",            0x7ffffff0,        false, false, false },
            { "a window on another host (nothing tells)",   0x7ffffff0,        true,  false, true },
            { "a lock copied along with the folder",        (int) ::getppid(), false, true,  false },
        };

        for (const auto& c : cases)
        {
            plant (c.process, c.otherHost ? juce::String ("elsewhere.example") : juce::SystemStats::getComputerName(),
                   c.otherFolder ? locks.getChildFile ("Old place.marlproj") : chapter);
            projectfiles::LockHolder found;
            // Has to be asked before lockProject, which on success replaces the planted lock with
            // our own and would change the answer.
            const auto held = projectfiles::heldElsewhere (chapter, found);
            const auto taken = projectfiles::lockProject (chapter, found);
            projectfiles::LockHolder after;
            const auto nowOurs = projectfiles::readLock (chapter, after) && projectfiles::isOurs (after);

            // All three results follow from held. For the ended process it is false, so the lock
            // is taken and read back as ours; for the live one it is true, the attempt is refused,
            // the file still names the stranger, and the description must contain its process
            // number.
            check (held == c.held && taken == ! c.held && nowOurs == ! c.held
                       && (! c.held || found.describe().contains (juce::String (c.process))),
                   juce::String (c.what) + (c.held ? ": refused, and the holder named" : ": taken over"));
        }

        // The same folder reached through a link is the same project, still held.
        const auto link = locks.getChildFile ("Linked.marlproj");

        // Where the file system allows no links this check is left out and does not count as a
        // failure.
        if (chapter.createSymbolicLink (link, true))
        {
            // The lock names the link's path while the question is asked about the real folder.
            // Comparing the two as text would take this for a copied folder and hand the lock
            // over.
            plant ((int) ::getppid(), juce::SystemStats::getComputerName(), link);
            projectfiles::LockHolder found;
            check (projectfiles::heldElsewhere (chapter, found) && ! projectfiles::lockProject (chapter, found),
                   "a live window that opened the folder through a link still holds it");
            link.deleteFile();
        }

        // Text cut off in the middle names no holder. Refusing it would keep the project closed to
        // everyone until somebody deleted the file by hand.
        lock.replaceWithText ("{ cut sh");
        check (projectfiles::lockProject (chapter, holder) && projectfiles::readLock (chapter, holder)
                   && projectfiles::isOurs (holder),
               "a damaged lock is taken over");

        plant ((int) ::getppid(), juce::SystemStats::getComputerName(), chapter);
        // The planted lock belongs to the parent process, so unlockProject must look at the owner
        // before it deletes anything.
        projectfiles::unlockProject (chapter);
        check (lock.existsAsFile(), "closing a window never removes another window's lock");
        // Cleared by hand because unlockProject has just left it in place; the next two calls then
        // start without a lock.
        lock.deleteFile();
        projectfiles::lockProject (chapter, holder);
        projectfiles::unlockProject (chapter);
        // The folder held nothing but the lock, so an empty listing also shows that no temporary
        // file stays behind from writing it.
        check (! lock.exists() && chapter.findChildFiles (juce::File::findFiles, false).isEmpty(),
               "and removes its own, leaving nothing behind");

        locks.deleteRecursively();
    }

    const auto hold = definition ("void MainComponent::holdProject");
    const auto destructor = definition ("MainComponent::~MainComponent()");
    // These are tests for presence, not order: holdProject must contain both the lock on the new
    // project and the release of the previous one, but which comes first is not checked here.
    check (write.contains ("projectfiles::heldElsewhere (project, holder)") && write.contains ("self->holdProject (project);")
               && hold.contains ("projectfiles::lockProject (project, holder)") && hold.contains ("projectfiles::unlockProject (previous);")
               && destructor.contains ("projectfiles::unlockProject (projectFolder);"),
           "(read from source) a save never writes into another window's project, takes the lock on success, and the "
           "window lets its project go when it closes");
}

