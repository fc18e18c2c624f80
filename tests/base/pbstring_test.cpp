// Byte-string wrapper.
#include <gtest/gtest.h>

#include <clocale>
#include <stdexcept>

#include "base/pbstring.h"

using velmor::PbString;

namespace {
// Pins down the byte-string wrapper by comparing its results with plain std::string values.
// Lengths and positions count bytes, so zero bytes and multi-byte characters get no special
// treatment outside the UTF-8 check. The split table goes through this helper, which turns a list
// of wrappers into std::strings that compare as one vector.
std::vector<std::string> strings(const std::vector<PbString>& list)
{
    std::vector<std::string> out;
    for (const auto& s : list)
        out.push_back(s.toStdString());
    return out;
}
} // namespace

TEST(PbString, ConstructionCopiesAndKeepsZeroBytes)
{
    // The explicit length keeps the zero byte and the b after it. The same literal passed as a C
    // string ends at the zero, which gives size 1 below.
    const std::string withZero("a\0b", 3);
    PbString a(withZero);
    EXPECT_EQ(a.size(), 3);
    PbString fromC("a\0b");
    EXPECT_EQ(fromC.size(), 1);
    PbString copy(a);
    copy = "changed";
    EXPECT_EQ(a.toStdString(), withZero);
    PbString assigned;
    assigned = a;
    assigned.replace("a", "x");
    EXPECT_EQ(a, withZero);
    EXPECT_NE(assigned, a);
    EXPECT_TRUE(PbString().isEmpty());
    EXPECT_TRUE(PbString(static_cast<const char*>(nullptr)).isEmpty());
    EXPECT_TRUE(PbString("abc") == "abc");
    EXPECT_TRUE(PbString("abc") != std::string("abcd"));
}

TEST(PbString, PrefixSuffixAndContains)
{
    PbString s("clip.mp4");
    EXPECT_TRUE(s.startWith(""));
    EXPECT_TRUE(s.startWith("clip"));
    EXPECT_FALSE(s.startWith("clip.mp4.x"));
    EXPECT_TRUE(s.endWith(".mp4"));
    EXPECT_TRUE(s.endWith(""));
    EXPECT_FALSE(s.endWith("x.clip.mp4"));
    EXPECT_TRUE(s.contains(""));
    EXPECT_TRUE(s.contains("p.m"));
    EXPECT_FALSE(s.contains("mp5"));
}

TEST(PbString, SplitUsesTheFirstSeparatorByteAndDropsATrailingEmptyField)
{
    // A longer separator is cut down to its first byte, so both ;; and ;x split a;b at the
    // semicolon. An empty separator yields no fields at all, not the whole text.
    struct Case {
        const char* text;
        const char* separator;
        std::vector<std::string> fields;
    } cases[] = {
        { "a,,b", ",", { "a", "", "b" } },
        { ",a", ",", { "", "a" } },
        { "a,b,", ",", { "a", "b" } },
        { "abc", ",", { "abc" } },
        { "a;b", ";;", { "a", "b" } },
        { "a;b", ";x", { "a", "b" } },
        { "", ",", {} },
        { "a,b", "", {} },
        { ",", ",", { "" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.separator);
        EXPECT_EQ(strings(PbString(c.text).split(c.separator)), c.fields);
    }
}

TEST(PbString, SubstringsAndTheirRangeErrors)
{
    PbString s("hello");
    EXPECT_EQ(s.left(-1), "hello");
    EXPECT_EQ(s.left(0), "");
    EXPECT_EQ(s.left(2), "he");
    EXPECT_EQ(s.left(9), "hello");
    EXPECT_EQ(s.mid(2, -1), "llo");
    EXPECT_EQ(s.mid(1, 2), "el");
    EXPECT_EQ(s.mid(3, 10), "lo");
    // A start equal to the size is still in range and gives an empty string, while 6 is past the
    // end and throws.
    EXPECT_EQ(s.mid(5, 1), "");
    EXPECT_THROW(s.mid(6, 1), std::out_of_range);
    EXPECT_THROW(s.mid(-1, 1), std::out_of_range);
    EXPECT_EQ(s.right(5), "hello");
    EXPECT_EQ(s.right(0), "");
    EXPECT_EQ(s.right(3), "llo");
    // Unlike left(), which returns the whole string for a negative or too large count, right()
    // throws for both.
    EXPECT_THROW(s.right(6), std::out_of_range);
    EXPECT_THROW(s.right(-1), std::out_of_range);
    EXPECT_EQ(s, "hello");
}

TEST(PbString, RemoveAndReplaceDoNotRescanTheirOwnResult)
{
    EXPECT_EQ(PbString("xabyab").remove("ab"), "xy");
    // Removing the middle ab joins the outer a and b into a new ab, which must stay.
    EXPECT_EQ(PbString("aabb").remove("ab"), "ab");
    EXPECT_EQ(PbString("V1.2v").remove("V").remove("v"), "1.2");
    EXPECT_EQ(PbString("abc").remove(""), "abc");
    // The search has to go on after the inserted text, since rescanning it would find a new a each
    // time and never end.
    EXPECT_EQ(PbString("aa").replace("a", "aa"), "aaaa");
    EXPECT_EQ(PbString("C:\\a\\b").replace("\\", "/"), "C:/a/b");
    // Matches are taken from the left without overlap: bytes 0 and 1 become b, and the last a has
    // no partner.
    EXPECT_EQ(PbString("aaa").replace("aa", "b"), "ba");
    EXPECT_EQ(PbString("abc").replace("", "x"), "abc");
    EXPECT_EQ(PbString("abc").replace("b", ""), "ac");
}

TEST(PbString, CaseConversionIsBytewiseInTheCLocale)
{
    // Case mapping depends on the process-wide locale. In the C locale only ASCII letters change,
    // so the two bytes of the accented letter stay as they are.
    std::setlocale(LC_CTYPE, "C");
    EXPECT_EQ(PbString("abc-\xc3\xa9").toUpper(), "ABC-\xc3\xa9");
    EXPECT_EQ(PbString("ABC-\xc3\x89").toLower(), "abc-\xc3\x89");
}

TEST(PbString, Utf8FormCheck)
{
    const std::string longValid = std::string(200, 'a') + "\x80\xff";
    struct Case {
        std::string text;
        bool utf8;
    } cases[] = {
        { "", true }, { "plain ascii", true }, { "caf\xc3\xa9", true },
        { "cut \xe2\x82", true }, // last character cut short
        { longValid, true }, // broken only after 200 bytes
        { "\x80start", false }, { "a\xc3(", false }, { "\xfe", false }, { "\xff", false },
        { std::string("ok\0\xff", 4), true }, // stops at the zero byte
        { "\xf8\x88\x80\x80\x80", true }, // five-byte form is accepted
    };
    for (const auto& c : cases) {
        // The form check looks at lead and continuation bytes: \xc3 announces one continuation
        // byte, which an opening parenthesis is not, so that text is refused.
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PbString::is_utf8_string(c.text), c.utf8);
    }
    EXPECT_EQ(PbString::stringToWstring("/tmp/\xc3\xa9"), "/tmp/\xc3\xa9");
}
