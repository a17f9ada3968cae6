// The About page: its running layout with the two link components in it, a
// rebuild that replaces everything, what it says about this build, and its
// picture drawn whole as "--aboutshot" draws it.

#include <gtest/gtest.h>

#include "About.h"
#include "Theme.h"

namespace
{
    using Kind = lk::About::Block::Kind;

    // Walks the page's actual children instead of about.links, so a button left behind by an
    // earlier build would be found too.
    std::vector<juce::HyperlinkButton*> linksOf (const lk::About& about)
    {
        std::vector<juce::HyperlinkButton*> found;

        for (auto* child : about.pageComponent->getChildren())
            if (auto* link = dynamic_cast<juce::HyperlinkButton*> (child))
                found.push_back (link);

        return found;
    }
}

TEST (About, LinksSitWhereTheirBlocksAreInTheRunningLayout)
{
    lk::About about;
    EXPECT_EQ (about.getWidth(), 556);
    EXPECT_EQ (about.getHeight(), 620);
    EXPECT_EQ (about.pageComponent->getWidth(), 540);

    const auto& heights = about.pageComponent->heights;
    // The loop below indexes heights by block number, so a mismatch has to stop the test here.
    ASSERT_EQ (heights.size(), about.blocks.size());

    // Replays the layout by hand: y starts at the 30 px top margin and ends each pass where the
    // next block's space begins.
    int y = 30;
    size_t link = 0;
    int headingTop = -1;

    for (size_t i = 0; i < about.blocks.size(); ++i)
    {
        const auto kind = about.blocks[i].kind;
        const auto top = y + lk::About::Page::spaceAbove (kind);

        if (kind == Kind::hyperlink)
        {
            ASSERT_LT (link, about.links.size());
            // The width is the 540 px page less 30 px on either side. The top is y itself, so this
            // holds only while a link has no space above it.
            EXPECT_EQ (about.links[link]->getBounds(), juce::Rectangle<int> (30, y, 480, 20)) << "block " << i;
            EXPECT_EQ (heights[i], 20);
            ++link;
        }

        // Keeps the space above this one heading; if no block has exactly this text, headingTop
        // stays -1 and the check after the loop fails.
        if (about.blocks[i].text == "MP3 encoding")
            headingTop = top - y;

        y = top + heights[i] + lk::About::Page::spaceAfter (kind);
    }

    EXPECT_EQ (link, 2u);
    EXPECT_EQ (about.pageComponent->getHeight(), y + 30);
    EXPECT_EQ (headingTop, 22) << "a heading starts 22 px lower than a body block would";

    // Two links: the LAME project and the licence, opened over https, the address as tooltip.
    const auto links = linksOf (about);
    ASSERT_EQ (links.size(), 2u);
    EXPECT_EQ (links[0]->getURL().toString (false), "https://lame.sourceforge.io");
    EXPECT_EQ (links[0]->getButtonText(), "lame.sourceforge.io");
    EXPECT_TRUE (links[1]->getURL().toString (false).startsWith ("https://www.gnu.org/licenses/old-licenses/lgpl-2.0"));
    EXPECT_EQ (links[1]->getTooltip(), links[1]->getURL().toString (false));
}

TEST (About, RebuildLeavesOneSetOfLinks)
{
    lk::About about;
    const auto blocks = about.blocks.size();
    // The constructor has already built the page once, so links that were added but not removed
    // would number 4 after this call and 6 after the next.
    about.rebuild();
    about.rebuild();
    EXPECT_EQ (about.blocks.size(), blocks);
    EXPECT_EQ (about.links.size(), 2u);
    EXPECT_EQ (linksOf (about).size(), 2u);
    EXPECT_EQ (about.viewport.getViewedComponent(), about.pageComponent.get());
}

TEST (About, SaysWhatIsTrueOfThisBuild)
{
    lk::About about;
    juce::String all;

    for (auto& b : about.blocks)
        all << b.text << "\n";

    for (auto* untrue : { ".app", ".dylib", "lame-source.zip", "JUCE 8", "LICENSES.txt" })
        EXPECT_FALSE (all.contains (untrue)) << untrue;

    EXPECT_TRUE (all.contains ("JUCE 7.0.5"));
    EXPECT_TRUE (all.contains ("Debian's lame source package"));
    EXPECT_TRUE (all.contains ("GNU General Public License, version 3"));
    EXPECT_TRUE (all.contains ("Version 0.1.0"));

    // The loader's own answer: where the system's libmp3lame.so.0 is.
    const auto where = lk::About::lameLocation();
    EXPECT_TRUE (where.startsWithChar ('/') && where.endsWith ("libmp3lame.so.0")) << where;
    EXPECT_TRUE (juce::File (where).existsAsFile());
    EXPECT_TRUE (all.contains (where + "\n"));

    EXPECT_EQ (about.blocks.front().kind, Kind::productName);
    EXPECT_EQ (about.blocks.back().kind, Kind::smallPrint);
    EXPECT_TRUE (about.blocks.back().text.contains ("NO WARRANTY"));
}

TEST (About, TheWholePageDrawsWithItsOwnBackgroundAroundIt)
{
    lk::About about;
    // Taller than the page, so nothing is scrolled out of view and there is bare background below
    // it to sample.
    about.setSize (556, 4000);
    about.viewport.setBounds (0, 0, 556, 4000);

    // Starts fully transparent, so a pixel that nothing painted cannot equal the page colour.
    juce::Image image (juce::Image::ARGB, 556, 4000, true);
    {
        juce::Graphics g (image);
        about.paintEntireComponent (g, false);
    }

    const auto page = lk::pal().page;
    // x = 548 lies in the 16 px strip between the page's right edge at 540 and the window's at
    // 556.
    EXPECT_EQ (image.getPixelAt (548, 40).getARGB(), page.getARGB()) << "right of the 540 px page";
    EXPECT_EQ (image.getPixelAt (100, 3990).getARGB(), page.getARGB()) << "below the end of the page";

    // The product name is drawn in the text colour at the top left.
    int bright = 0;

    // Counts bright pixels in a 60 by 24 box at the page margins; needing just over 20 of 1440
    // leaves room for differences in font and smoothing.
    for (int y = 30; y < 54; ++y)
        for (int x = 30; x < 90; ++x)
            bright += image.getPixelAt (x, y).getBrightness() > 0.7f ? 1 : 0;

    EXPECT_GT (bright, 20);
}
