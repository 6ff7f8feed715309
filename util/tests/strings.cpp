// Tests of the bounded string helpers, the builder, owned string, tokenizer and tables.
#include "util/strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

// Checks that the size given to szcopy counts the terminator: size 4 keeps three characters,
// "abc". The buffer is filled with 'x' beforehand so that an untouched byte can be told from a
// written NUL.
TEST(Strings, SzcopyCutsTerminatesAndFillsWithNul) {
    char buf[8];
    memset(buf, 'x', sizeof buf);
    szcopy(buf, "abcdef", 4);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(buf[4], 'x') << "wrote past the given size";

    // Fill again, so that the zeros found at indices 2 to 7 must come from this copy.
    memset(buf, 'x', sizeof buf);
    szcopy(buf, "ab", sizeof buf);
    for (unsigned i = 2; i < sizeof buf; i++)
        EXPECT_EQ(buf[i], 0) << i;

    szcopy(buf, nullptr, sizeof buf);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(szcopy(nullptr, "a", 4), nullptr);
    // With size 0 there is no room even for a terminator, so nothing is written and the 'q' stays.
    buf[0] = 'q';
    szcopy(buf, "abc", 0);
    EXPECT_EQ(buf[0], 'q');
}

TEST(Strings, SzcatStaysInsideBuffer) {
    char buf[6] = "abc";
    // The size is that of the whole buffer, not the room left: 5 less the terminator less "abc"
    // leaves one character, hence "abcx". The next call finds no room and changes nothing.
    szcat(buf, "xy", 5);
    EXPECT_STREQ(buf, "abcx");
    szcat(buf, "zz", 5);
    EXPECT_STREQ(buf, "abcx");
    // A buffer without terminator inside the size is left alone.
    char full[4] = {'a', 'b', 'c', 'd'};
    szcat(full, "e", 4);
    EXPECT_EQ(memcmp(full, "abcd", 4), 0);
    char num[16] = "n";
    // The number overloads put a blank before the number. A literal 0 also converts to a null
    // pointer, so the " 0" below shows that a number overload was picked.
    szcat(num, -42L, sizeof num);
    EXPECT_STREQ(num, "n -42");
    szcat(num, 0, sizeof num);
    EXPECT_STREQ(num, "n -42 0");
    EXPECT_EQ(szcat(nullptr, "a", 3), nullptr);

    char def[8] = "";
    // szcopynew fills in a default: it writes while the target is empty and keeps a text already
    // there.
    szcopynew(def, "dflt", sizeof def);
    EXPECT_STREQ(def, "dflt");
    szcopynew(def, "other", sizeof def);
    EXPECT_STREQ(def, "dflt");
}

TEST(Strings, BlankHandling) {
    struct Case {
        char* (*fn)(char*);
        const char* in;
        const char* out;
    };
    // szstrip takes a second argument, so these captureless lambdas fix it and convert to the
    // plain function pointer the table holds.
    auto stripTrail = [](char* t) { return szstrip(t, 0); };
    auto stripBoth = [](char* t) { return szstrip(t, 1); };
    // A tab is not a blank for LeaveOneSpace, LeaveNoSpaces and szstrip; szblank drops tabs and
    // line ends too. So stripBoth stops at the tab in "  ab \t " and leaves it as the last
    // character.
    const Case cases[] = {
        {LeaveOneSpace, "  a   b  ", "a b"},  {LeaveOneSpace, "   ", ""},
        {LeaveOneSpace, "a\tb", "a\tb"},      {szblank, " a\tb\r\n", "ab"},
        {LeaveNoSpaces, " a\tb c ", "a\tbc"}, {stripTrail, "  ab  ", "  ab"},
        {stripBoth, "  ab \t ", "ab \t"},     {stripBoth, "    ", ""},
    };
    for (const Case& c : cases) {
        // The helpers change the text in place, so the literal is first copied into a writable
        // array; a new case must fit its 32 bytes.
        char buf[32];
        strcpy(buf, c.in);
        EXPECT_STREQ(c.fn(buf), c.out) << "input '" << c.in << "'";
    }
    EXPECT_EQ(szstrip(nullptr, 1), nullptr);
}

TEST(Strings, NextSequenceDupAndMemToStr) {
    // A sequence is a row of NUL-terminated texts; sznext steps over the first terminator to the
    // text behind it.
    char seq[] = "one\0two\0";
    EXPECT_STREQ(sznext(seq), "two");
    EXPECT_EQ(sznext(nullptr), nullptr);

    char* dup = sznewdup("copy");
    ASSERT_NE(dup, nullptr);
    EXPECT_STREQ(dup, "copy");
    // The copy belongs to the caller and is an array, so it needs delete[].
    delete[] dup;
    EXPECT_EQ(sznewdup(nullptr), nullptr);

    char buf[5];
    EXPECT_STREQ(MemToStr(buf, "abcdefgh", 8, sizeof buf), "abcd");
    // Size 0 sets no limit here, unlike in szcopy: both source bytes arrive, with a terminator.
    EXPECT_STREQ(MemToStr(buf, "ab\0d", 2, 0), "ab");
}

TEST(Strings, CaseInsensitiveCompareFoldsAsciiOnly) {
    EXPECT_EQ(szicmp("Crash", "CRASH"), 0);
    EXPECT_LT(szicmp("abc", "ABD"), 0);
    EXPECT_GT(szicmp("b", "A"), 0);
    // These two bytes differ by 0x20, just like 'a' and 'A', so folding by that bit without a
    // range check would make them equal.
    EXPECT_NE(szicmp("\xe4", "\xc4"), 0); // no folding outside a to z
    EXPECT_EQ(sznicmp("AREAfix", "areaFOO", 4), 0);
    EXPECT_LT(szicmp(nullptr, ""), 0);
}

TEST(Strings, HexDigits) {
    EXPECT_EQ(hex2digit('7'), 7);
    EXPECT_EQ(hex2digit('a'), 10);
    EXPECT_EQ(hex2digit('F'), 15);
    EXPECT_EQ(hex2digit('g'), -1);
    struct Case {
        const char* text;
        int n, result;
        unsigned short value;
    };
    // Exactly n digits are read: "ff0" with n = 2 gives 0xff = 255 and ignores the rest. Blanks,
    // signs and an "0x" prefix fail, as does a text that ends too early.
    const Case cases[] = {
        {"1F", 2, 1, 31}, {"1G", 2, 0, 0}, {"ff0", 2, 1, 255}, {"ABCD", 4, 1, 0xABCD},
        {" 1", 2, 0, 0},  {"+1", 2, 0, 0}, {"0x1", 3, 0, 0},   {"1", 2, 0, 0},
    };
    for (const Case& c : cases) {
        // The odd start value shows that a failed conversion stores 0 rather than leaving the
        // variable alone.
        unsigned short v = 777;
        EXPECT_EQ(hex2w(c.text, &v, c.n), c.result) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

// The limit itself is excluded, as for an array index: 10 of 10 becomes 9. A negative limit gives
// 0.
TEST(Strings, LimitMax) {
    EXPECT_EQ(LimitMax(5, 10), 5);
    EXPECT_EQ(LimitMax(10, 10), 9);
    EXPECT_EQ(LimitMax(0, 10), 0);
    EXPECT_EQ(LimitMax(3, -1), 0);
}

TEST(Strings, PascalConversions) {
    std::string longText(300, 'x');
    unsigned char pbuf[400];
    // The length byte holds at most 255, so 300 characters are cut even though the buffer has
    // room.
    CToPascal(longText.c_str(), pbuf, sizeof pbuf);
    EXPECT_EQ(pbuf[0], 255);
    // The size includes the length byte: 4 leaves room for "hel".
    CToPascal("hello", pbuf, 4);
    EXPECT_EQ(pbuf[0], 3);
    EXPECT_EQ(memcmp(pbuf + 1, "hel", 3), 0);
    pbuf[0] = 7;
    CToPascal("abc", pbuf, 1);
    EXPECT_EQ(pbuf[0], 0);

    unsigned char p10[11] = {10, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    char cbuf[5];
    PascalToC(p10, cbuf, sizeof cbuf);
    EXPECT_STREQ(cbuf, "0123");
    PascalToC(p10, cbuf, 1);
    EXPECT_STREQ(cbuf, "");

    // Converted in place, the seven characters move up by one and the length byte takes the room
    // of the terminator, so the array is exactly full.
    char inplace[8] = "abcdefg";
    CToPascal(inplace, sizeof inplace);
    EXPECT_EQ(inplace[0], 7);
    EXPECT_EQ(memcmp(inplace + 1, "abcdefg", 7), 0);
    PascalToC(inplace, sizeof inplace);
    EXPECT_STREQ(inplace, "abcdefg");
    // The length byte claims 9 characters but the array holds three; the size must bound the read
    // as well as the write.
    char cut[4] = {9, 'a', 'b', 'c'};
    PascalToC(cut, sizeof cut);
    EXPECT_STREQ(cut, "abc");
}

TEST(Strings, PluralWords) {
    struct Case {
        long n;
        const char* suffix;
        const char* text;
    };
    // The last two digits decide the suffix: 21 and 101 take none, 11 and 111 take "s". Words
    // replace the number for 0 and 1.
    const Case cases[] = {{0, "s", "no files"},    {1, "", "one file"},  {2, "s", "2 files"},
                          {11, "s", "11 files"},   {21, "", "21 file"},  {101, "", "101 file"},
                          {111, "s", "111 files"}, {-1, "s", "-1 files"}};
    for (const Case& c : cases) {
        EXPECT_STREQ(OneS(c.n), c.suffix) << c.n;
        char buf[32];
        EXPECT_STREQ(TPrintOneWord::Print(buf, sizeof buf, "file", c.n), c.text);
    }
    char small[6];
    EXPECT_STREQ(TPrintOneWord::Print(small, sizeof small, "message", 2), "2 mes");
}

TEST(StringCat, BoundedOverCallerBuffer) {
    char buf[10];
    TStringCat s(buf, sizeof buf);
    EXPECT_EQ(s.GetCapacity(), 9u);
    s.MemCat("01234567890123456789", 20);
    EXPECT_STREQ(buf, "012345678");
    EXPECT_EQ(s.GetLength(), 9u);
    s.CatChar('x').Cat("more").CatInt(5);
    EXPECT_STREQ(buf, "012345678");
    // "n=-123 " takes seven of the nine places, so just the first two digits of the long fit.
    s.Clear().Cat("n=").CatInt(-123).CatChar(' ').CatLong(2147483647L);
    EXPECT_STREQ(s.GetString(), "n=-123 21");
    s.Clear().Printf("%s-%d", "abcdef", 12345);
    EXPECT_STREQ(s.GetString(), "abcdef-12");
    EXPECT_EQ(s.GetLength(), 9u);

    TStringCat zero(buf, 0); // no room at all still gives a terminated text
    zero.Cat("a").CatChar('b');
    EXPECT_STREQ(zero.GetString(), "");
}

TEST(StringCat, OwnBufferAndFields) {
    TStringCat s(12);
    // For an own buffer the argument is the capacity itself; for a caller's buffer the terminator
    // is taken off, 10 giving 9.
    EXPECT_EQ(s.GetCapacity(), 12u);
    // Trailing blanks of a fixed-width field are dropped, and the width cuts "EXTRA" to "EXT". A
    // NUL ends a field early, as below.
    s.CatBlankPadded("NAME    ", 8).CatChar('.').CatBlankPadded("EXTRA", 3);
    EXPECT_STREQ(s.GetString(), "NAME.EXT");
    s.Clear().CatBlankPadded("AB\0CD", 5);
    EXPECT_STREQ(s.GetString(), "AB");
}

TEST(StringCat, TranslateHexString) {
    struct Case {
        const char* in;
        std::string out;
    };
    // A backslash and two hex digits become one byte. A code cut off by the end of the text is
    // dropped, and "zz" gives a NUL byte.
    const Case cases[] = {
        {"AT\\0d", "AT\r"},
        {"x\\4", "x"},
        {"\\41\\42c", "ABc"},
        {"plain", "plain"},
        {"a\\", "a"},
        {"\\7e~", "~~"},
        {"a\\zzb", std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        TStringCat s(32);
        s.TranslateHexString(c.in);
        // Compared by length, since the text may hold a NUL that would end a plain string
        // comparison early.
        EXPECT_EQ(std::string(s.GetString(), s.GetLength()), c.out) << c.in;
    }
}

TEST(ZazString, GrowsOnlyWhenNeeded) {
    TZazString z;
    EXPECT_EQ(z.GetString(), nullptr);
    z.Set("short");
    EXPECT_EQ(z.GetCapacity(), 40u);
    std::string big(100, 'b');
    z.Set(big.c_str());
    // This capacity counts the terminator: 100 + 1. The first allocation was 40 although "short"
    // needs 6, and a shorter text later keeps the larger buffer.
    EXPECT_EQ(z.GetCapacity(), 101u);
    EXPECT_EQ(big, z.GetString());
    z.Set("small again");
    EXPECT_EQ(z.GetCapacity(), 101u);
    EXPECT_STREQ(z.GetString(), "small again");
    // The source lies inside the string's own buffer, so Set must cope with overlap and must not
    // destroy the old text before copying.
    z.Set(z.GetString() + 6); // a tail of itself
    EXPECT_STREQ(z.GetString(), "again");
    TZazString copy(z);
    EXPECT_STREQ(copy.GetString(), "again");
    EXPECT_NE(copy.GetString(), z.GetString());
    EXPECT_EQ(z.Set(nullptr), nullptr);
    EXPECT_EQ(z.GetString(), nullptr);
}

TEST(StringParse, TokensAcrossDelimiterRuns) {
    const char* text = "a,,b ,c";
    TStringParse p;
    p.Init(text);
    std::vector<std::string> got;
    // A run of delimiters counts as one, so no empty tokens appear. The text itself stays
    // unchanged, as checked below.
    while (char* t = p.GetToken(", "))
        got.push_back(t);
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(p.GetToken(", "), nullptr);
    EXPECT_STREQ(text, "a,,b ,c");

    p.Init(" ,, ");
    EXPECT_EQ(p.GetToken(", "), nullptr);
    p.Init(nullptr);
    EXPECT_EQ(p.GetToken(", "), nullptr);
    // Delimiters may change between calls.
    p.Init("-T -S,x");
    // The delimiter that ends a token is consumed with it; otherwise the next call, which splits
    // at commas, would return " -S".
    EXPECT_STREQ(p.GetToken(" "), "-T");
    EXPECT_STREQ(p.GetToken(","), "-S");
    EXPECT_STREQ(p.GetToken(","), "x");
    EXPECT_EQ(p.GetToken(","), nullptr);
}

TEST(IntString, LookupsFallBackToFirstEntry) {
    // The entry with a null text ends the table, and the first entry is the answer for anything
    // not found.
    static const TIntString flavours[] = {
        {0, "Normal"}, {1, "Crash"}, {2, "Hold"}, {3, "Crash"}, {0, nullptr}};
    EXPECT_EQ(flavours->FindValue("CRASH"), 1);
    EXPECT_EQ(flavours->FindValue("hold"), 2);
    EXPECT_EQ(flavours->FindValue("Direct"), 0);
    EXPECT_EQ(flavours->FindValue(nullptr), 0);
    EXPECT_STREQ(flavours->FindString(2), "Hold");
    EXPECT_STREQ(flavours->FindString(9), "Normal");
    // Normalising a value through its text: 3 shares its text with 1.
    EXPECT_EQ(flavours->FindValue(flavours->FindString(3)), 1);
}

TEST(StripHighAscii, DropsCodesAndQuotes) {
    char buf[64];
    TStringCat out(buf, sizeof buf);
    // The character after Q gives the quote depth as its distance from a blank: '"' is 2, '!' is
    // 1, and a blank ends quoting. The depth holds for following lines until another code changes
    // it.
    TStripHighAscii::Strip("\x7fQ\"hi\nyo", out);
    EXPECT_STREQ(buf, "> > hi\n> > yo");
    TStripHighAscii::Strip("a\x7fXYb\x7fQ!c", out);
    EXPECT_STREQ(buf, "abc") << "a quote code takes effect at the next line start";
    TStripHighAscii::Strip("\x7fQ!x\n\x7fQ y", out);
    EXPECT_STREQ(buf, "> x\ny");
    TStripHighAscii::Strip("end\x7f", out);
    EXPECT_STREQ(buf, "end\x7f");
    // A code cut short by the end of the text is kept as it stands. The literal is split because
    // "\x7fa" would be read as one hex escape.
    TStripHighAscii::Strip("\xe4\xf6\x7f"
                           "a",
                           out);
    EXPECT_STREQ(buf, "\xe4\xf6\x7f"
                      "a");

    char small[6];
    TStringCat tiny(small, sizeof small);
    TStripHighAscii::Strip("\x7fQ#abcdef", tiny);
    EXPECT_STREQ(small, "> > >");

    // Quote marks can make the result longer than the input: eight characters in, nine wanted, so
    // the final 'd' is lost.
    char inplace[] = "\x7fQ!ab\ncd";
    TStripHighAscii::Strip(inplace);
    EXPECT_STREQ(inplace, "> ab\n> c") << "cut to the input's length";
}
