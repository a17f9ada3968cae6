/*
 * Builds the About page as a list of text blocks and shows it in a scrolling viewport. rebuild()
 * drives the work: build() fills blocks and links, a new Page gets pointers to those vectors,
 * layOut() measures and places everything, and then the viewport takes the page. Page::paint()
 * later draws the stored layouts, working out each position again from the same margins and
 * spacing. Text is drawn by the page while links are child components, so the two line up just as
 * long as both walks agree.
 */
#include "About.h"

#include "Paragraph.h"
#include "Theme.h"

#include <dlfcn.h>
#include <link.h>

namespace lk
{

namespace
{
    constexpr int pageWidth = 540;
    constexpr int textX = 30;
    constexpr int pageTextWidth = 480;
    constexpr int linkHeight = 20;

    /** The day the program was built, as year-month-day in digits. */
    juce::String buildDate()
    {
        // __DATE__ is "Mmm dd yyyy", fixed when this file is compiled.
        const juce::String date (__DATE__);
        const juce::StringArray months { "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
        const auto month = months.indexOf (date.substring (0, 3)) + 1;
        // A day under 10 is padded with a space: "Mar  5" gives " 5" here, trimmed to 5 and
        // written as "05" below.
        const auto day = date.substring (4, 6).trim().getIntValue();
        const auto year = date.substring (7).trim().getIntValue();
        return juce::String (year) + "-" + juce::String (month).paddedLeft ('0', 2) + "-"
             + juce::String (day).paddedLeft ('0', 2);
    }

    // Decodes the bytes as UTF-8. The plain const char* constructor of juce::String is meant for
    // ASCII, so a literal with other characters has to come through here.
    juce::String utf8 (const char* text)   { return juce::String (juce::CharPointer_UTF8 (text)); }

    // Makes the button for one hyperlink block. Its font and colour repeat what fontFor() and
    // colourFor() give for that kind, so a change in one place needs the other.
    std::unique_ptr<juce::Component> makeLink (const About::Block& block)
    {
        auto link = std::make_unique<juce::HyperlinkButton> (block.text, juce::URL (block.link));
        link->setFont (uiFont (12.0f, false), false, juce::Justification::centredLeft);
        link->setColour (juce::HyperlinkButton::textColourId, pal().blue.brighter (0.4f));
        link->setTooltip (block.link);
        link->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        return link;
    }
}

//==============================================================================
About::Page::Page (const std::vector<Block>& b, const std::vector<std::unique_ptr<juce::Component>>& l)
    : blocks (&b), links (&l)
{
    // Opaque holds because paint() starts by filling the whole clip; JUCE then skips painting what
    // lies behind the page.
    setOpaque (true);
}

juce::Font About::Page::fontFor (Block::Kind kind)
{
    switch (kind)
    {
        case Block::Kind::productName:  return uiFont (20.0f, true);
        case Block::Kind::strapline:    return uiFont (11.5f, false);
        case Block::Kind::heading:      return uiFont (15.0f, true);
        case Block::Kind::mono:         return monoFont (11.5f, false);
        case Block::Kind::hyperlink:    return uiFont (12.0f, false);
        case Block::Kind::smallPrint:   return uiFont (11.0f, false);
        case Block::Kind::body:         break;
    }

    return uiFont (12.5f, false);
}

juce::Colour About::Page::colourFor (Block::Kind kind)
{
    const auto& p = pal();

    switch (kind)
    {
        case Block::Kind::strapline:    return p.brightGreen;
        case Block::Kind::heading:      return p.accent;
        case Block::Kind::mono:         return p.dim;
        case Block::Kind::hyperlink:    return p.blue.brighter (0.4f);
        case Block::Kind::smallPrint:   return p.faint;
        case Block::Kind::productName:
        case Block::Kind::body:         break;
    }

    return p.text;
}

int About::Page::spaceAbove (Block::Kind kind)
{
    // This comes on top of the previous block's own space: a heading after a body block starts 12
    // + 22 = 34 px below it.
    return kind == Block::Kind::heading ? 22 : 0;
}

int About::Page::spaceAfter (Block::Kind kind)
{
    switch (kind)
    {
        case Block::Kind::productName:  return 2;
        case Block::Kind::strapline:    return 4;
        case Block::Kind::hyperlink:    return 2;
        case Block::Kind::heading:
        case Block::Kind::body:
        case Block::Kind::mono:
        case Block::Kind::smallPrint:   break;
    }

    return 12;
}

void About::Page::paint (juce::Graphics& g)
{
    g.fillAll (pal().page);

    // Must start at the same 30 as layOut() and advance by the same sum, or the text drifts away
    // from the link components placed there.
    int y = 30;

    const auto clip = g.getClipBounds();

    for (size_t i = 0; i < blocks->size() && i < heights.size() && i < layouts.size(); ++i)
    {
        const auto& block = (*blocks)[i];
        const auto top = y + spaceAbove (block.kind);
        const auto h = heights[i];
        y = top + h + spaceAfter (block.kind);

        // Blocks outside the clip are skipped but have already moved y on, so those below keep
        // their place. A hyperlink block is skipped too: its button paints itself and its layout
        // is empty.
        if (block.kind != Block::Kind::hyperlink && top + h >= clip.getY() && top <= clip.getBottom())
            layouts[i].draw (g, juce::Rectangle<float> ((float) textX, (float) top, (float) pageTextWidth, (float) h));
    }
}

//==============================================================================
About::About()
{
    viewport.setScrollBarsShown (true, false);
    addAndMakeVisible (viewport);
    rebuild();
    // The page exists before the size is set, so the resized() this triggers gives the viewport
    // its bounds with the content in place. The 16 px beyond the page's 540 leave room for the
    // vertical scroll bar.
    setSize (556, 620);
}

About::~About()
{
    // The viewport shows the page without owning it, and the links are the page's children.
    viewport.setViewedComponent (nullptr, false);
    pageComponent.reset();
    links.clear();
}

void About::rebuild()
{
    // The viewport lets go first, while the old page is still alive; false means it does not
    // delete the page, which pageComponent owns.
    viewport.setViewedComponent (nullptr, false);
    pageComponent.reset();
    blocks.clear();
    links.clear();

    build();

    // The page keeps pointers to these two vectors, not copies, so they have to outlive it.
    pageComponent = std::make_unique<Page> (blocks, links);

    for (auto& link : links)
        pageComponent->addAndMakeVisible (*link);

    layOut();
    viewport.setViewedComponent (pageComponent.get(), false);
}

// Walks the blocks once, appending one entry to heights and one to layouts for each, so index i
// means the same block in all three lists. Font and colour are fixed into the layouts here, so a
// changed palette reaches the text only through another rebuild().
void About::layOut()
{
    auto& heights = pageComponent->heights;
    auto& layouts = pageComponent->layouts;
    heights.clear();
    layouts.clear();

    if (blocks.empty())
    {
        pageComponent->setSize (pageWidth, 60);
        return;
    }

    int y = 30;
    // Links carry no index of their own: the nth hyperlink block takes the nth link, in the order
    // build() added them.
    size_t nextLink = 0;

    for (auto& block : blocks)
    {
        int h = linkHeight;
        layouts.emplace_back();

        if (block.kind == Block::Kind::hyperlink)
        {
            jassert (nextLink < links.size()); // build() makes one link per hyperlink block

            if (nextLink < links.size())
                links[nextLink++]->setBounds (textX, y, pageTextWidth, linkHeight);
        }
        else
        {
            layouts.back() = layParagraph (block.text, Page::fontFor (block.kind), Page::colourFor (block.kind),
                                           (float) pageTextWidth);
            h = layoutHeight (layouts.back());
        }

        heights.push_back (h);
        // A product name 26 px high at y = 30 puts the next block at 30 + 0 + 26 + 2 = 58; two
        // links in a row start 20 + 2 = 22 px apart.
        y += Page::spaceAbove (block.kind) + h + Page::spaceAfter (block.kind);
    }

    pageComponent->setSize (pageWidth, y + 30);
}

juce::String About::lameLocation()
{
    // The name the encoder asks the system's loader for; the loader says where it found it.
    constexpr const char* name = "libmp3lame.so.0";
    juce::String where;

    // Opening the library is how the loader is asked for its place. If the process already has it
    // loaded, dlopen gives that same one, and the dlclose below merely drops this extra reference.
    if (auto* handle = dlopen (name, RTLD_LAZY | RTLD_LOCAL))
    {
        link_map* map = nullptr;

        // l_name belongs to the loader and may go away with the handle, so it is copied into a
        // juce::String before dlclose.
        if (dlinfo (handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr)
            where = juce::String (juce::CharPointer_UTF8 (map->l_name));

        dlclose (handle);
    }

    if (where.isEmpty())
        return juce::String (name) + " -- not found on this computer, so MP3 export is unavailable";

    return where;
}

//==============================================================================
void About::build()
{
    using Kind = Block::Kind;

    // Appends one block and, for a hyperlink, its button in the same call, which keeps links in
    // step with the hyperlink blocks. The reference from blocks.back() is used at once, since the
    // next push_back may move the elements.
    const auto add = [this] (Kind kind, juce::String text, juce::String link = {})
    {
        blocks.push_back ({ kind, std::move (text), std::move (link) });

        if (kind == Kind::hyperlink)
            links.push_back (makeLink (blocks.back()));
    };

    const auto juceVersion = juce::String (JUCE_MAJOR_VERSION) + "." + juce::String (JUCE_MINOR_VERSION) + "."
                           + juce::String (JUCE_BUILDNUMBER);

    add (Kind::productName, "Marl");
    add (Kind::strapline, "POWERED BY LARKSPUR");
    add (Kind::mono, "Version 0.1.0" + utf8 ("  \xc2\xb7  built ") + buildDate());
    add (Kind::body, "An easy-to-use DAW for voiceover and audiobook production with a foolproof mastering chain");
    add (Kind::body, "This program connects to no network and sends no information anywhere. Your recordings, your "
                     "project files and your exported audio stay on your own computer.");

    add (Kind::heading, "MP3 encoding");
    add (Kind::body, "MP3 files are written with LAME, the LAME project's encoder, used under the terms of the GNU "
                     "Library General Public License, version 2 -- which is the licence LAME's own source carries, "
                     "and an older document than the Lesser GPL that replaced it.");
    add (Kind::hyperlink, "lame.sourceforge.io", "https://lame.sourceforge.io");
    add (Kind::hyperlink, "www.gnu.org/licenses/old-licenses/lgpl-2.0.html",
         "https://www.gnu.org/licenses/old-licenses/lgpl-2.0.html");
    add (Kind::body, "LAME is not modified and is not compiled into this program. It is the system's own library, "
                     "installed by the libmp3lame0 package, and it is loaded at run time from:");
    add (Kind::mono, lameLocation());
    add (Kind::body, "Put your own build of LAME there in place of that one, or start the program with "
                     "LD_LIBRARY_PATH naming a folder that holds your libmp3lame.so.0, and this program will use "
                     "yours instead. That is what the licence asks for, and it genuinely works.");
    add (Kind::body, "The library's complete source, exactly as it was compiled for this system, is Debian's lame "
                     "source package: \"apt-get source lame\" fetches it, with Debian's build configuration and "
                     "patches. Nothing in it was changed for this program.");
    add (Kind::body, "The encoder only. The library as Debian builds it also carries LAME's MP3 decoder; this "
                     "program never calls it.");
    add (Kind::body, "MP3 patents expired worldwide in 2017.");

    add (Kind::heading, "Other components");
    add (Kind::body, "JUCE " + juceVersion + ", Raw Material Software, from Debian's juce-modules-source package, "
                     "under the GNU General Public License, version 3, and with it Steinberg's VST3 SDK under the "
                     "same licence.");
    add (Kind::body, "This program is distributed under the GNU General Public License, version 3. The full licence "
                     "texts are on this computer in /usr/share/common-licenses (GPL-3 and LGPL-2), and each "
                     "package's own terms in its copyright file under /usr/share/doc.");
    add (Kind::smallPrint, "This program comes with ABSOLUTELY NO WARRANTY, to the extent permitted by law.");
}

void About::paint (juce::Graphics& g)
{
    g.fillAll (pal().page);
}

void About::resized()
{
    viewport.setBounds (getLocalBounds());
}

} // namespace lk
