#include "XmlText.h"

#include "WholeFile.h"

#include <cstring>
#include <vector>

namespace lk::xmltext
{

namespace
{
    using Text = juce::String::CharPointerType;

    // Narrower than JUCE's own sets (its white space and its name characters take in
    // more of Unicode): where the two differ the walk meets a character it does not
    // expect and refuses the text, so it never reads a structure JUCE would not.
    bool isSpace (juce::juce_wchar c)      { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    bool isNameChar (juce::juce_wchar c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '_' || c == '-' || c == ':' || c == '.';
    }

    void skipSpace (Text& p)
    {
        while (isSpace (*p))
            ++p;
    }

    bool startsWith (Text p, const char* ascii)
    {
        for (; *ascii != 0; ++ascii, ++p)
            if (*p != (juce::juce_wchar) (unsigned char) *ascii)
                return false;

        return true;
    }

    void skip (Text& p, int count)
    {
        while (count-- > 0)
            ++p;
    }

    /** Moves past the first occurrence of the ASCII mark; false when the text ends first. */
    bool skipPast (Text& p, const char* mark)
    {
        const auto length = (int) std::strlen (mark);

        for (;;)
        {
            if (startsWith (p, mark))
            {
                skip (p, length);
                return true;
            }

            if (*p == 0)
                return false;

            ++p;
        }
    }

    int hexValue (juce::juce_wchar c)
    {
        if (c >= '0' && c <= '9')   return (int) (c - '0');
        if (c >= 'a' && c <= 'f')   return (int) (c - 'a') + 10;
        if (c >= 'A' && c <= 'F')   return (int) (c - 'A') + 10;
        return -1;
    }

    /** The largest character JUCE's UTF-8 reader makes of any bytes (a lead byte's low
        four bits, then three continuation bytes' six each), so the largest its XML writer
        ever puts in a numeric reference. A name that is no UTF-8 (a folder named with the
        bytes of a lone surrogate, or of a character past U+10FFFF) is written that way and
        must read back: JUCE's writer turns each such character back into the same bytes. */
    constexpr juce::int64 largestWrittenCharacter = 0x3fffff;

    /** At '&': one of the five named entities or a numeric one of a character JUCE's
        writer can write (above), as JUCE reads them, and p moves past it; false for
        anything else. */
    bool entity (Text& p)
    {
        ++p;

        for (auto* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        {
            if (startsWith (p, name))
            {
                skip (p, (int) std::strlen (name));
                return true;
            }
        }

        if (*p != '#')
            return false;

        ++p;
        const auto hex = *p == 'x' || *p == 'X';

        if (hex)
            ++p;

        juce::int64 code = 0;
        int digits = 0;

        for (; *p != ';'; ++p)
        {
            const auto digit = hex ? hexValue (*p) : (*p >= '0' && *p <= '9' ? (int) (*p - '0') : -1);

            if (digit < 0 || ++digits > (hex ? 8 : 12))
                return false;

            code = code * (hex ? 16 : 10) + digit;
        }

        ++p;
        return digits > 0 && code >= 1 && code <= largestWrittenCharacter;
    }

    struct Name
    {
        Text start, end;

        bool operator== (const Name& other) const
        {
            auto a = start, b = other.start;

            for (; a != end && b != other.end; ++a, ++b)
                if (*a != *b)
                    return false;

            return a == end && b == other.end;
        }
    };

    Name readName (Text& p)
    {
        const auto start = p;

        while (isNameChar (*p))
            ++p;

        return { start, p };
    }
}

bool isPlainAndShallow (const juce::String& text, int maxDepth)
{
    auto p = text.getCharPointer();

    // Before the root: white space, comments and processing instructions (the XML
    // declaration among them), as JUCE passes over them. A DOCTYPE is refused.
    for (;;)
    {
        skipSpace (p);

        if (startsWith (p, "<!--"))
        {
            skip (p, 4);

            if (! skipPast (p, "-->"))
                return false;
        }
        else if (startsWith (p, "<?"))
        {
            skip (p, 2);

            if (! skipPast (p, "?>"))
                return false;
        }
        else
        {
            break;
        }
    }

    std::vector<Name> open;

    /** p just past '<' at a name: the tag up to its '>' ("/>" closes it at once). */
    const auto readTag = [&p, &open, maxDepth]
    {
        const auto name = readName (p);

        for (;;)
        {
            skipSpace (p);
            const auto c = *p;

            if (c == '/')
            {
                ++p;

                if (*p != '>')
                    return false;

                ++p;
                return true;
            }

            if (c == '>')
            {
                ++p;
                open.push_back (name);
                return (int) open.size() <= maxDepth;
            }

            if (! isNameChar (c))
                return false;

            readName (p);
            skipSpace (p);

            if (*p != '=')
                return false;

            ++p;
            skipSpace (p);
            const auto quote = *p;

            if (quote != '"' && quote != '\'')
                return false;

            for (++p; *p != quote;)
            {
                if (*p == 0)
                    return false;

                if (*p == '&')
                {
                    if (! entity (p))
                        return false;
                }
                else
                {
                    ++p;
                }
            }

            ++p;
        }
    };

    if (*p != '<')
        return false;

    ++p;

    if (! isNameChar (*p) || ! readTag())
        return false;

    // Inside the root until it closes; what follows it JUCE never reads.
    while (! open.empty())
    {
        const auto c = *p;

        if (c == 0)
            return false;

        if (c == '&')
        {
            if (! entity (p))
                return false;

            continue;
        }

        if (c != '<')
        {
            ++p;
            continue;
        }

        if (startsWith (p, "<!--"))
        {
            skip (p, 4);

            if (! skipPast (p, "-->"))
                return false;
        }
        else if (startsWith (p, "<![CDATA["))
        {
            skip (p, 9);

            if (! skipPast (p, "]]>"))
                return false;
        }
        else if (startsWith (p, "<?"))
        {
            skip (p, 2);

            if (! skipPast (p, "?>"))
                return false;
        }
        else if (startsWith (p, "</"))
        {
            skip (p, 2);
            const auto name = readName (p);
            skipSpace (p);

            if (*p != '>' || ! (name == open.back()))
                return false;

            ++p;
            open.pop_back();
        }
        else
        {
            ++p;

            if (! isNameChar (*p) || ! readTag())
                return false;
        }
    }

    return true;
}

std::unique_ptr<juce::XmlElement> parse (const juce::String& text, int maxDepth)
{
    if (! isPlainAndShallow (text, maxDepth))
        return {};

    // From the text alone: a document made on a file could open the files it names.
    juce::XmlDocument document (text);
    return document.getDocumentElement();
}

std::unique_ptr<juce::XmlElement> readFile (const juce::File& file, juce::int64 maxBytes)
{
    juce::String text;

    if (! readWholeText (file, maxBytes, text))
        return {};

    return parse (text);
}

} // namespace lk::xmltext
