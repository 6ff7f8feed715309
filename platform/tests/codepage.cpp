// ANSI/OEM conversion: known characters of both pages, the substitute, in-place and bounded forms,
// and choosing another OEM page.
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Checks the conversions against fixed byte values and then against each other. The cases share
// one piece of state, the selected OEM page: the first test requires CP437 and the later ones rely
// on it too, so the test that switches pages selects 437 again at its end. Buffers are mostly
// converted in place, with source and destination the same.
struct Pair {
    unsigned char from, to;
    const char* what;
};

TEST(CodePage, Cp437BothWays) {
    ASSERT_EQ(kazplat::OemCodePage(), "CP437");
    const Pair toOem[] = {
        {'A', 'A', "ASCII"},
        {0xE9, 0x82, "e acute"},
        {0xC4, 0x8E, "A umlaut"},
        {0xDF, 0xE1, "sharp s"},
        {0xA3, 0x9C, "pound"},
        {0x80, '?', "euro: none in CP437"},
        {0xC1, '?', "A acute: none in CP437"},
        {0x81, '?', "undefined in Windows-1252"},
    };
    for (const Pair& p : toOem) {
        // The output starts as nonzero bytes, so the zero checked at out[1] must have been written
        // by the call.
        char in[2] = {char(p.from), 0}, out[2] = {1, 1};
        EXPECT_EQ(AnsiToOem(in, out), 1);
        EXPECT_EQ((unsigned char)out[0], p.to) << p.what;
        EXPECT_EQ(out[1], 0);
    }
    const Pair toAnsi[] = {
        {0x82, 0xE9, "e acute"},   {0x9B, 0xA2, "cent"},
        {0xE1, 0xDF, "sharp s"},   {0xB0, '?', "shade block: none in Windows-1252"},
        {0xC9, '?', "box corner"},
    };
    for (const Pair& p : toAnsi) {
        char buf[2] = {char(p.from), 0};
        OemToAnsi(buf, buf); // in place
        EXPECT_EQ((unsigned char)buf[0], p.to) << p.what;
    }
}

TEST(CodePage, BuffFormsConvertExactlyTheirLength) {
    char buf[6] = {char(0xE9), 0, char(0xE9), char(0xE9), 'x', 'y'};
    AnsiToOemBuff(buf, buf, 4); // past the embedded terminator, stopping at 4
    EXPECT_EQ((unsigned char)buf[0], 0x82);
    EXPECT_EQ(buf[1], 0);
    EXPECT_EQ((unsigned char)buf[2], 0x82);
    EXPECT_EQ((unsigned char)buf[3], 0x82);
    EXPECT_EQ(buf[4], 'x');
    // Only three bytes go back, so buf[3] keeps the 0x82 from the first call, which shows where
    // the count stops.
    OemToAnsiBuff(buf, buf, 3);
    EXPECT_EQ((unsigned char)buf[0], 0xE9);
    EXPECT_EQ((unsigned char)buf[2], 0xE9);
    EXPECT_EQ((unsigned char)buf[3], 0x82);
}

TEST(CodePage, BoundedFormsCutAndTerminate) {
    char out[4];
    memset(out, 'z', sizeof out);
    // Four bytes of room hold three characters and the terminator, so the five-character source is
    // cut to "caf" and the result is 3.
    EXPECT_EQ(kazplat::AnsiToOemBounded("caf\xE9s", out, sizeof out), 3u);
    EXPECT_STREQ(out, "caf");
    EXPECT_EQ(kazplat::OemToAnsiBounded("\x82", out, sizeof out), 1u);
    EXPECT_STREQ(out, "\xE9");
    EXPECT_EQ(kazplat::AnsiToOemBounded(nullptr, out, sizeof out), 0u);
    EXPECT_STREQ(out, "");
    out[0] = 'q';
    // With no room at all, not even a terminator may be written; the 'q' must survive.
    EXPECT_EQ(kazplat::AnsiToOemBounded("abc", out, 0), 0u);
    EXPECT_EQ(out[0], 'q');
}

TEST(CodePage, AnotherOemPage) {
    EXPECT_FALSE(kazplat::SetOemCodePage("no-such-page"));
    EXPECT_FALSE(kazplat::SetOemCodePage("CP437//TRANSLIT")) << "only a plain page name";
    EXPECT_FALSE(kazplat::SetOemCodePage(""));
    EXPECT_EQ(kazplat::OemCodePage(), "CP437");

    // A bare number is accepted and reported back with the CP prefix.
    ASSERT_TRUE(kazplat::SetOemCodePage("850"));
    EXPECT_EQ(kazplat::OemCodePage(), "CP850");
    char buf[] = "\xC1\xE9";
    AnsiToOem(buf, buf);
    EXPECT_STREQ(buf, "\xB5\x82") << "A acute exists in CP850";

    ASSERT_TRUE(kazplat::SetOemCodePage("CP866"));
    char cyr[] = "\xE9";
    AnsiToOem(cyr, cyr);
    EXPECT_STREQ(cyr, "?");
    ASSERT_TRUE(kazplat::SetOemCodePage("437"));
}

TEST(CodePage, EveryByteRoundTripsOrBecomesTheSubstitute) {
    // Whatever the table says, a mapped byte comes back as itself.
    for (int b = 1; b < 256; ++b) {
        char s[2] = {char(b), 0};
        AnsiToOem(s, s);
        // A '?' from another byte means it has no mapping and cannot come back; a real '?' (0x3F)
        // must still round-trip.
        if (s[0] == '?' && b != '?') continue;
        OemToAnsi(s, s);
        EXPECT_EQ((unsigned char)s[0], b) << "byte " << b;
    }
}

} // namespace
