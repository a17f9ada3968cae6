// The session file's JSON reader: text that is not well-formed UTF-8 is refused
// before any of it becomes a juce::String, and well-formed text keeps its letters.

#include "JsonText.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

bool parses (const std::string& text, juce::var& out)
{
    // The end pointer comes from the string's size, so the parser is given an explicit range and
    // need not look for a terminating zero.
    return lk::jsontext::parse (text.data(), text.data() + text.size(), out);
}

} // namespace

TEST (JsonText, RefusesStringsThatAreNotWellFormedUtf8)
{
    struct Case { const char* what; std::string bytes; };

    const Case cases[] = {
        { "a lone continuation byte",       "\x80" },
        { "a lead byte cut short",          "ab\xe2\x82" },
        { "a lead byte at the very end",    "\xc3" },
        { "an overlong slash",              "\xc0\xaf" },
        { "an overlong three-byte form",    "\xe0\x80\xaf" },
        { "a UTF-16 surrogate",             "\xed\xa0\x80" },
        { "past U+10FFFF",                  "\xf4\x90\x80\x80" },
        { "a five-byte lead",               "\xf8\x88\x80\x80\x80" },
    };

    // Each sequence stands directly before the closing quote. A lead byte that still expects more
    // bytes, such as "ab\xe2\x82", therefore meets the quote character 0x22, which is no
    // continuation byte. Keys and values are tried separately, so a check made on only one of them
    // would fail here.
    for (const auto& c : cases)
    {
        juce::var out;
        EXPECT_FALSE (parses ("{\"takePaths\": [\"" + c.bytes + "\"]}", out)) << c.what << " in a value";
        EXPECT_FALSE (parses ("{\"" + c.bytes + "\": 1}", out)) << c.what << " in a key";
    }
}

TEST (JsonText, KeepsWellFormedLettersOfEveryLength)
{
    // One letter each of two, three and four bytes, with ASCII around them.
    const std::string name = "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\x99 take1.wav";
    juce::var out;

    ASSERT_TRUE (parses ("{\"name\": \"" + name + "\"}", out));
    EXPECT_EQ (out["name"].toString(), juce::String::fromUTF8 (name.data(), (int) name.size()));
    EXPECT_EQ (out["name"].toString().toStdString(), name);
}
