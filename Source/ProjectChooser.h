// The save and open windows for projects.
//
// A project is a folder ending ".marlproj". The Mac's own window shows such a
// folder as one package, never browsed into; this is the same window for Linux,
// drawn by JUCE: a project folder is one item (choosing it, double-clicking it or
// typing its name picks it), and every other folder is browsed as usual. It is
// JUCE's own chooser (juce::FileChooserDialogBox) around a browser that knows
// packages; the other choosers of the program stay plain juce::FileChooser.
//
// Threads: message thread only.

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace lk
{

/** True for a folder the choosers show as one item: its name ends ".marlproj". */
bool isPackageFolder (const juce::File& folder);

//==============================================================================
/** A file browser that treats package folders as single items. */
class PackageBrowser : public juce::FileBrowserComponent
{
public:
    PackageBrowser (int flags, const juce::File& start, const juce::FileFilter* filter);

    /** True in a save window whose name names an existing package: a document to save
        over, which JUCE's browser alone takes for a folder it cannot choose. */
    bool namesPackage() const;

    /** Called when a package is double-clicked or its name entered: the owner picks it. */
    std::function<void()> onPackagePicked;

    /** @internal */
    void fileDoubleClicked (const juce::File&) override;
    /** @internal */
    void selectionChanged() override;
};

//==============================================================================
/**
    One project window, kept alive by its owner while it shows; destroying it takes
    the window down without calling back.
*/
class ProjectChooser
{
public:
    /** pattern is a wildcard for the files listed beside the folders ("*.marlproj"). */
    ProjectChooser (const juce::String& title, const juce::File& start, const juce::String& pattern, int flags);
    ~ProjectChooser();

    /** Shows the window; done receives the chosen file, or none for Cancel. */
    void launchAsync (std::function<void (const juce::File&)> done);

    /** The window while it shows, else null. */
    juce::FileChooserDialogBox* window() const noexcept { return box.get(); }
    PackageBrowser& browser() noexcept { return *browserComponent; }

private:
    class Filter;
    class ChangeFollower;

    std::unique_ptr<Filter> filter;
    std::unique_ptr<PackageBrowser> browserComponent;
    std::unique_ptr<ChangeFollower> follower;
    std::unique_ptr<juce::FileChooserDialogBox> box;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProjectChooser)
};

} // namespace lk
