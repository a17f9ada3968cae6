/*
 * Turns var trees into JSON text and JSON text back into var trees, with file loading and two
 * value decoders built on top. Writing recurses through write, which appends to one growing
 * string. Reading is a recursive descent over a byte range: the Reader's methods share one cursor,
 * and each moves it past what it accepts. A false result ends the whole read, so nothing tries to
 * recover the cursor. The functions that callers use build their result in a local and assign out
 * only on success, because the tree inside a failed read may be half filled.
 */
#include "JsonText.h"

#include "WholeFile.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

namespace lk::jsontext
{

namespace
{

namespace text
{

/** True when the bytes are well-formed UTF-8 with no NUL in them. JUCE's own decoder walks
    past the end of a broken sequence, so a damaged file must never reach it. */
bool isWellFormedUtf8 (const std::string& bytes)
{
    return lk::isWellFormedUtf8 (bytes.data(), bytes.size());
}

// Walks the UTF-8 bytes up to the terminating NUL. Only quotes, backslashes and control characters
// are escaped; bytes from 0x80 up are copied as they are, so accented text stays raw UTF-8 in the
// file.
void writeString (std::string& out, const juce::String& s)
{
    out += '"';

    for (auto* p = s.toRawUTF8(); *p != 0; ++p)
    {
        // Unsigned, because where char is signed a byte from 0x80 up would be negative and fall
        // into the control-character branch below.
        const auto c = (unsigned char) *p;

        switch (c)
        {
            case '"':   out += "\\\""; break;
            case '\\':  out += "\\\\"; break;
            case '\n':  out += "\\n"; break;
            case '\r':  out += "\\r"; break;
            case '\t':  out += "\\t"; break;

            default:
                if (c < 0x20)
                {
                    char escaped[8];
                    std::snprintf (escaped, sizeof (escaped), "\\u%04x", c);
                    out += escaped;
                }
                else
                {
                    out += (char) c;
                }
        }
    }

    out += '"';
}

void writeNumber (std::string& out, double d)
{
    // JSON has no notation for infinity or NaN. The null written here reads back as an empty var,
    // not as a number.
    if (! std::isfinite (d))
    {
        out += "null";
        return;
    }

    char digits[64];

    // Sample counts and rates are whole numbers: exact, and plainly a floating value.
    if (d == std::floor (d) && std::abs (d) < 9.0e15)
    {
        // 44100.0 becomes "44100.0": the digits come from an integer conversion, and the ".0"
        // makes readNumber return a double instead of an int. The bound of 9.0e15 keeps the cast
        // within long long and lies below 2^53, up to which a double holds whole numbers exactly.
        const auto whole = std::to_chars (digits, digits + sizeof (digits), (long long) d);
        out.append (digits, whole.ptr);
        out += ".0";
        return;
    }

    // Without a precision, to_chars gives the shortest digits that read back as the same double,
    // so 0.1 stays "0.1" and repeated saves do not drift.
    const auto result = std::to_chars (digits, digits + sizeof (digits), d);
    out.append (digits, result.ptr);
}

// Plain values take no lines of their own; write uses this to choose between its one-line and
// multi-line layouts.
bool isPlain (const juce::var& v)
{
    return v.getArray() == nullptr && v.getDynamicObject() == nullptr;
}

// indent is the column of the line the value starts on. The caller has already placed the value,
// so only children (indent + 2) and a closing bracket (back at indent) begin new lines.
void write (std::string& out, const juce::var& v, int indent)
{
    const auto newLine = [&out] (int spaces)
    {
        out += "\r\n";
        out.append ((size_t) spaces, ' ');
    };

    if (auto* list = v.getArray())
    {
        // Ends here so that the closing test further down can look at element 0.
        if (list->isEmpty())
        {
            out += "[]";
            return;
        }

        // Flat means each item is a plain value or an object of plain values. One nested array, as
        // in [1, [2]], makes the list not flat, and then every item gets its own line.
        const auto flat = std::all_of (list->begin(), list->end(), [] (const juce::var& item)
        {
            return isPlain (item) || (item.getDynamicObject() != nullptr
                                       && std::all_of (item.getDynamicObject()->getProperties().begin(),
                                                       item.getDynamicObject()->getProperties().end(),
                                                       [] (const juce::NamedValueSet::NamedValue& p) { return isPlain (p.value); }));
        });

        out += '[';

        for (int i = 0; i < list->size(); ++i)
        {
            if (i > 0)
                out += ',';

            // [1, 2, 3] stays on one line, with a space after each comma. Objects in a flat list
            // still start a new line each, which gives one line per object.
            if (flat && isPlain ((*list)[i]))
                out += i > 0 ? " " : "";
            else
                newLine (indent + 2);

            write (out, list->getReference (i), indent + 2);
        }

        // The first item decides where the bracket goes: after a plain one in a flat list it
        // follows directly, otherwise it stands on its own line.
        if (! (flat && isPlain ((*list)[0])))
            newLine (indent);

        out += ']';
        return;
    }

    if (auto* object = v.getDynamicObject())
    {
        auto& properties = object->getProperties();

        if (properties.isEmpty())
        {
            out += "{}";
            return;
        }

        const auto oneLine = std::all_of (properties.begin(), properties.end(),
                                          [] (const juce::NamedValueSet::NamedValue& p) { return isPlain (p.value); });
        out += '{';
        bool first = true;

        for (auto& p : properties)
        {
            if (! first)
                out += ',';

            // Each member on one line is led by a space, and one more goes before the closing
            // brace: { "a": 1, "b": 2 }.
            if (oneLine)
                out += ' ';
            else
                newLine (indent + 2);

            first = false;
            writeString (out, p.name.toString());
            out += ": ";
            write (out, p.value, indent + 2);
        }

        if (oneLine)
            out += ' ';
        else
            newLine (indent);

        out += '}';
        return;
    }

    // Integers are written without a fraction and doubles through writeNumber, which is how the
    // reader tells the types apart. Whatever has no JSON form, such as an empty var or binary
    // data, becomes null.
    if (v.isBool())
        out += (bool) v ? "true" : "false";
    else if (v.isInt() || v.isInt64())
        out += std::to_string ((juce::int64) v);
    else if (v.isDouble())
        writeNumber (out, (double) v);
    else if (v.isString())
        writeString (out, v.toString());
    else
        out += "null";
}

//==============================================================================
/** A strict reader of one JSON value into a var tree; false on anything malformed. */
class Reader
{
public:
    // Keeps pointers into the caller's text, which must outlive the Reader. The text needs no NUL
    // at its end, so the cursor is compared with last before every read through it. One Reader
    // reads one document, since the cursor is not rewound.
    Reader (const char* begin, const char* end) : p (begin), last (end) {}

    bool readDocument (juce::var& out)
    {
        skipSpace();

        if (! readValue (out, 0))
            return false;

        skipSpace();
        // Anything left after the value fails the document: "{} x" stops at the x.
        return p == last;
    }

private:
    // Picks the reader from the first byte. The outermost value has depth 0 and each container
    // passes depth + 1 to its members, so a value at depth 64 is read and one at 65 is refused.
    // This bounds the recursion, and with it the stack a hostile or damaged text can use.
    bool readValue (juce::var& out, int depth)
    {
        if (depth > maxNesting || p == last)
            return false;

        switch (*p)
        {
            case '{':  return readObject (out, depth);
            case '[':  return readArray (out, depth);
            case '"':
            {
                std::string s;

                if (! readString (s) || ! isWellFormedUtf8 (s))
                    return false;

                out = juce::String::fromUTF8 (s.data(), (int) s.size());
                return true;
            }
            case 't':  return readWord ("true", true, out);
            case 'f':  return readWord ("false", false, out);
            case 'n':  return readWord ("null", juce::var(), out);
            default:   return readNumber (out);
        }
    }

    bool readWord (const char* word, const juce::var& value, juce::var& out)
    {
        const auto n = std::strlen (word);

        // The length is tested first, so memcmp stays inside the text. What follows the word is
        // left to the caller: in "truex" the x is neither a comma, a closing bracket nor the end,
        // and the read fails there.
        if ((size_t) (last - p) < n || std::memcmp (p, word, n) != 0)
            return false;

        p += n;
        out = value;
        return true;
    }

    bool readObject (juce::var& out, int depth)
    {
        ++p; // '{'
        auto* object = new juce::DynamicObject();
        // The var takes hold of the object at once, so every early return below frees it when out
        // goes. The raw pointer is good for as long as out is not reassigned.
        out = juce::var (object);
        skipSpace();

        if (p != last && *p == '}')
        {
            ++p;
            return true;
        }

        for (;;)
        {
            skipSpace();
            std::string key;

            // A key is required after each comma as well as at the start, so {"a": 1,} is refused.
            if (p == last || *p != '"' || ! readString (key) || ! isWellFormedUtf8 (key))
                return false;

            skipSpace();

            if (p == last || *p++ != ':')
                return false;

            skipSpace();
            juce::var value;

            if (! readValue (value, depth + 1))
                return false;

            // setProperty replaces an existing value, so of duplicate keys the last one wins.
            object->setProperty (identifierFor (key), value);
            skipSpace();

            if (p == last)
                return false;

            const auto c = *p++;

            if (c == '}')
                return true;

            if (c != ',')
                return false;
        }
    }

    bool readArray (juce::var& out, int depth)
    {
        ++p; // '['
        juce::Array<juce::var> items;
        skipSpace();

        if (p != last && *p == ']')
        {
            ++p;
            out = items;
            return true;
        }

        for (;;)
        {
            skipSpace();
            juce::var value;

            // After a comma a value must follow: in [1,] the ']' reaches readNumber, which refuses
            // it.
            if (! readValue (value, depth + 1))
                return false;

            items.add (std::move (value));
            skipSpace();

            if (p == last)
                return false;

            const auto c = *p++;

            if (c == ']')
            {
                out = std::move (items);
                return true;
            }

            if (c != ',')
                return false;
        }
    }

    // Checks the shape by hand first and converts afterwards. The scan demands a digit at the
    // start (after an optional minus), after a point and in an exponent, so ".5", "1." and "+1"
    // fail, and so do "inf" and "nan", which from_chars would accept.
    bool readNumber (juce::var& out)
    {
        const auto* start = p;
        bool integral = true;

        if (p != last && *p == '-')
            ++p;

        if (p == last || ! isDigit (*p))
            return false;

        while (p != last && isDigit (*p))
            ++p;

        if (p != last && *p == '.')
        {
            integral = false;
            ++p;

            if (p == last || ! isDigit (*p))
                return false;

            while (p != last && isDigit (*p))
                ++p;
        }

        if (p != last && (*p == 'e' || *p == 'E'))
        {
            integral = false;
            ++p;

            if (p != last && (*p == '+' || *p == '-'))
                ++p;

            if (p == last || ! isDigit (*p))
                return false;

            while (p != last && isDigit (*p))
                ++p;
        }

        if (integral)
        {
            juce::int64 value = 0;
            const auto r = std::from_chars (start, p, value);

            if (r.ec == std::errc() && r.ptr == p)
            {
                // The narrower type is used where it fits: 2147483647 becomes an int, 2147483648
                // an int64.
                if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
                    out = (int) value;
                else
                    out = value;

                return true;
            }
        }

        // Decimals, exponents and integers past 64 bits; past the double range is infinite.
        double value = 0.0;
        const auto r = std::from_chars (start, p, value);

        if (r.ec == std::errc::result_out_of_range)
            value = *start == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        else if (r.ec != std::errc() || r.ptr != p)
            return false;

        out = value;
        return true;
    }

    // Enters with the cursor on the opening quote and leaves it past the closing one; text that
    // ends before that quote is refused. Bytes are copied without a check of their encoding, so
    // callers must test s with isWellFormedUtf8 before making a juce::String of it.
    bool readString (std::string& s)
    {
        ++p; // '"'

        while (p != last)
        {
            const auto c = (unsigned char) *p++;

            if (c == '"')
                return true;

            // JSON requires control characters to be escaped, as writeString does, so a raw line
            // break inside a string is malformed.
            if (c < 0x20)
                return false;

            if (c != '\\')
            {
                s += (char) c;
                continue;
            }

            if (p == last)
                return false;

            switch (*p++)
            {
                case '"':  s += '"'; break;
                case '\\': s += '\\'; break;
                case '/':  s += '/'; break;
                case 'b':  s += '\b'; break;
                case 'f':  s += '\f'; break;
                case 'n':  s += '\n'; break;
                case 'r':  s += '\r'; break;
                case 't':  s += '\t'; break;
                case 'u':
                {
                    juce::uint32 code = 0;

                    if (! readHex (code))
                        return false;

                    // A surrogate pair makes one character; a lone half stands for nothing readable.
                    if (code >= 0xd800 && code < 0xdc00 && last - p >= 6 && p[0] == '\\' && p[1] == 'u')
                    {
                        // Steps over the second backslash and u, leaving readHex on the digits.
                        // The test for six bytes covers those two and the four digits.
                        p += 2;
                        juce::uint32 low = 0;

                        if (! readHex (low))
                            return false;

                        code = (low >= 0xdc00 && low < 0xe000) ? 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00)
                                                               : 0xfffd;
                    }
                    else if (code >= 0xd800 && code < 0xe000)
                    {
                        code = 0xfffd;
                    }

                    // A NUL becomes the replacement character too, since isWellFormedUtf8 would
                    // otherwise refuse the whole string because of it.
                    appendUtf8 (s, code == 0 ? 0xfffd : code);
                    break;
                }
                default:
                    return false;
            }
        }

        return false;
    }

    // Shifts four digits into code, which must be 0 on entry: "00e9" gives 0xe9. Upper and lower
    // case digits both count.
    bool readHex (juce::uint32& code)
    {
        if (last - p < 4)
            return false;

        for (int i = 0; i < 4; ++i)
        {
            const auto digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) *p++);

            if (digit < 0)
                return false;

            code = (code << 4) | (juce::uint32) digit;
        }

        return true;
    }

    // Encodes one code point in one to four bytes: 0xe9 gives c3 a9. The caller has already
    // replaced lone surrogates, which have no valid UTF-8 form.
    static void appendUtf8 (std::string& s, juce::uint32 c)
    {
        if (c < 0x80)
        {
            s += (char) c;
        }
        else if (c < 0x800)
        {
            s += (char) (0xc0 | (c >> 6));
            s += (char) (0x80 | (c & 0x3f));
        }
        else if (c < 0x10000)
        {
            s += (char) (0xe0 | (c >> 12));
            s += (char) (0x80 | ((c >> 6) & 0x3f));
            s += (char) (0x80 | (c & 0x3f));
        }
        else
        {
            s += (char) (0xf0 | (c >> 18));
            s += (char) (0x80 | ((c >> 12) & 0x3f));
            s += (char) (0x80 | ((c >> 6) & 0x3f));
            s += (char) (0x80 | (c & 0x3f));
        }
    }

    // The reference stays good while later names are added, because a std::map does not move its
    // entries. The map belongs to the Reader, so names are shared across all objects of one
    // document.
    const juce::Identifier& identifierFor (const std::string& key)
    {
        // Every segment repeats the same five keys: look each name up in the pool once.
        auto found = identifiers.find (key);

        if (found == identifiers.end())
        {
            // An Identifier cannot be empty; no key of ours is, so "" only has to stay apart.
            const auto name = key.empty() ? juce::String ("\"\"") : juce::String::fromUTF8 (key.data(), (int) key.size());
            found = identifiers.emplace (key, juce::Identifier (name)).first;
        }

        return found->second;
    }

    void skipSpace()
    {
        while (p != last && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t'))
            ++p;
    }

    static bool isDigit (char c)   { return c >= '0' && c <= '9'; }

    // The next unread byte; it never passes last, which is one past the end of the text.
    const char* p;
    const char* last;
    std::map<std::string, juce::Identifier> identifiers;
};

} // namespace text

} // namespace

//==============================================================================
std::string toText (const juce::var& value)
{
    std::string out;
    // Room for 64 KB at once, so a small file is written without the string growing step by step.
    out.reserve (1 << 16);
    text::write (out, value, 0);
    out += "\r\n";
    return out;
}

bool parse (const char* begin, const char* end, juce::var& out)
{
    juce::var parsed;

    if (! text::Reader (begin, end).readDocument (parsed))
        return false;

    out = parsed;
    return true;
}

bool readObject (const juce::File& file, juce::var& out)
{
    return readObject (file, maxFileBytes, out);
}

bool readObject (const juce::File& file, juce::int64 maxBytes, juce::var& out)
{
    juce::MemoryBlock data;

    // Only a regular file is read, and only up to the bound: a FIFO would wait for a
    // writer, and a link to a device would never end.
    if (! readWholeFile (file, maxBytes, data))
        return false;

    // The block has no terminating NUL, so the text is passed on as a range. An empty file gives
    // begin equal to end, which the reader refuses.
    auto* begin = static_cast<const char*> (data.getData());
    auto* end = begin + data.getSize();

    // A byte-order mark is not ours, but it says nothing against the text after it.
    if (data.getSize() >= 3 && std::memcmp (begin, "\xef\xbb\xbf", 3) == 0)
        begin += 3;

    juce::var parsed;

    // JUCE's var::isObject() is true for arrays as well.
    if (! parse (begin, end, parsed) || parsed.getDynamicObject() == nullptr)
        return false;

    out = parsed;
    return true;
}

bool readNumber (const juce::var& value, double& out)
{
    double number = 0.0;

    // true counts as 1 and false as 0.
    if (value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
    {
        number = (double) value;
    }
    else if (value.isString())
    {
        const auto text = value.toString().trim().toStdString();
        char* end = nullptr;

        // Without this test an empty text would pass as 0: strtod would stop at the start, which
        // is also the end.
        if (text.empty())
            return false;

        number = std::strtod (text.c_str(), &end);

        // strtod takes the longest number it finds at the front, so "12abc" stops at the a and is
        // refused here.
        if (end != text.c_str() + text.size())
            return false;
    }
    else
    {
        return false;
    }

    // Stops "inf" and "nan" as text, and also the infinity that Reader gives for a number such as
    // 1e999.
    if (! std::isfinite (number))
        return false;

    out = number;
    return true;
}

// JUCE's own reader sizes the block from the count alone, whatever follows ("-1." asks
// for 2^64 bytes), so the count is checked against the text before anything is allocated.
bool decodeState (const juce::String& text, juce::MemoryBlock& out)
{
    static const juce::String digits ("0123456789");
    // JUCE's own 64 characters, not the standard base64 set. They include '.', so only the first
    // dot in the text separates the count; later ones are data.
    static const juce::String sixBit (".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+");

    const auto dot = text.indexOfChar ('.');

    // Refuses a missing dot (-1) and an empty count (0). Ten digits at most keep the count far
    // inside 64 bits.
    if (dot <= 0 || dot > 10)
        return false;

    const auto count = text.substring (0, dot);

    if (! count.containsOnly (digits))
        return false;

    const auto bytes = count.getLargeIntValue();

    if (bytes < 0 || bytes > maxStateBytes)
        return false;

    const auto encoded = text.substring (dot + 1);

    // Six bits go into each character, rounded up: 3 bytes take (24 + 5) / 6 = 4 characters, and 4
    // bytes take (32 + 5) / 6 = 6.
    if ((juce::int64) encoded.length() != (bytes * 8 + 5) / 6 || ! encoded.containsOnly (sixBit))
        return false;

    juce::MemoryBlock decoded;

    if (! decoded.fromBase64Encoding (text) || (juce::int64) decoded.getSize() != bytes)
        return false;

    out = std::move (decoded);
    return true;
}

} // namespace lk::jsontext
