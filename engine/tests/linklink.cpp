// The texts of the line link: arguments, replies and names from other systems.
#include "engine/linklink.h"

#include <gtest/gtest.h>

namespace {

using namespace kazlink;

// The last two commas delimit time and size, and whatever precedes them is the name. For
// "a,b,c.txt, 5, 6" that gives time 6, size 5 and the name "a,b,c.txt". An empty name or a number
// with other characters after it refuses the whole argument.
TEST(LineLink, QueryFileTakesSizeAndTimeFromTheEnd) {
    struct Case {
        const char* argument;
        bool ok;
        const char* name;
        // The parser has to check the 32-bit limit itself: where unsigned long has 64 bits,
        // 99999999999 would fit, although it exceeds 4294967295.
        unsigned long size, time;
    } cases[] = {
        {"file.zip, 1200, 900000000", true, "file.zip", 1200, 900000000},
        {"a,b,c.txt, 5, 6", true, "a,b,c.txt", 5, 6}, // commas in the name stay in it
        {"name,1,2", true, "name", 1, 2},
        {"my file, 0, 0", true, "my file", 0, 0},
        {"file.zip, 1200", false, "", 0, 0}, // the third field is missing
        {"file.zip", false, "", 0, 0},
        {", 1, 2", false, "", 0, 0},   // no name
        {"f, 1x, 2", false, "", 0, 0}, // a size that is no number
        {"f, 1, ", false, "", 0, 0},
        {"f, 99999999999, 2", false, "", 0, 0}, // beyond 32 bits
        {"", false, "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        TQueryFile q;
        EXPECT_EQ(ParseQueryFile(c.argument, q), c.ok);
        // Only the return value counts for a refused argument; the test expects nothing of what q
        // then holds.
        if (!c.ok) continue;
        EXPECT_EQ(q.name, c.name);
        EXPECT_EQ(q.size, c.size);
        EXPECT_EQ(q.time, c.time);
    }
    TQueryFile q;
    EXPECT_FALSE(ParseQueryFile(nullptr, q));
    // What the door builds reads back whole, commas and all.
    ASSERT_TRUE(ParseQueryFile(QueryFileArgument("x,y.pkt", 10, 20).c_str(), q));
    EXPECT_EQ(q.name, "x,y.pkt");
    EXPECT_EQ(QueryFileReply("/in/x.pkt", 7), "/in/x.pkt\r\n7\r\n");
}

// The reply is address, path and name joined by commas. The first comma ends the address and the
// last one starts the name, so commas in the path do no harm. A comma in the name would shift that
// last split, hence "odd,name.pkt" is written as "odd_name.pkt".
TEST(LineLink, SendFileReplyKeepsPathsWithCommas) {
    std::string reply = SendFileReply("2:5020/1.0", "/out/a,b/file.pkt", "odd,name.pkt");
    EXPECT_EQ(reply, "2:5020/1.0,/out/a,b/file.pkt,odd_name.pkt");
    TSendFileReply r;
    ASSERT_TRUE(ParseSendFileReply(reply.c_str(), r));
    EXPECT_EQ(r.address, "2:5020/1.0");
    EXPECT_EQ(r.localPath, "/out/a,b/file.pkt");
    EXPECT_EQ(r.remoteName, "odd_name.pkt");
    // A single comma yields two fields, one short of the three needed.
    EXPECT_FALSE(ParseSendFileReply("2:5020/1.0,only", r));
    EXPECT_FALSE(ParseSendFileReply(nullptr, r));
    EXPECT_EQ(CallAddressReply("2:5020/1.0", "7-095-1", "ATDT1"), "2:5020/1.0\r\n7-095-1\r\nATDT1\r\n");
}

// The line reads what the server answers as hostile: a reply that does not hold its fields, or is
// longer than any reply, is refused whole and the line takes the no-data path.
TEST(LineLink, RepliesAreReadOnlyWhenWhole) {
    // Each of these strings is one character over its limit, so a row built with one fails on
    // length while its other fields stay well formed.
    const std::string huge(ReplyChars + 1, 'x');
    const std::string longPhone(PhoneChars + 1, '1'), longDial(DialChars + 1, '9');
    const std::string longAddress(CallAddressChars + 1, '2');
    struct Case {
        const char* what;
        std::string reply;
        bool ok;
        // The defaults let the refused rows stop after the flag.
        const char* address = "";
        const char* phone = "";
        const char* dial = "";
    } calls[] = {
        {"whole", "2:5020/1.0\r\n7-095-1\r\nATDT1\r\n", true, "2:5020/1.0", "7-095-1", "ATDT1"},
        {"bare LF", "2:5020/1.0\n7-095-1\nATDT1\n", true, "2:5020/1.0", "7-095-1", "ATDT1"},
        {"empty", "", false},
        {"two lines", "2:5020/1.0\r\n7-095-1\r\n", false},
        {"an empty phone", "2:5020/1.0\r\n\r\nATDT1\r\n", false},
        {"address too long", longAddress + "\r\n1\r\nATDT1\r\n", false},
        {"phone too long", "2:5020/1\r\n" + longPhone + "\r\nATDT1\r\n", false},
        {"dial too long", "2:5020/1\r\n1\r\n" + longDial + "\r\n", false},
        {"past any reply", "2:5020/1\r\n1\r\nATDT" + huge + "\r\n", false},
    };
    // Lines may end in CRLF or in LF alone. An empty line counts as an empty field and is not
    // skipped, so a blank phone refuses the reply instead of moving the dial string up into its
    // place.
    for (const Case& c : calls) {
        SCOPED_TRACE(c.what);
        TCallAddressReply r;
        ASSERT_EQ(ParseCallAddressReply(c.reply.c_str(), r), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(r.address, c.address);
        EXPECT_EQ(r.phone, c.phone);
        EXPECT_EQ(r.dial, c.dial);
    }
    TCallAddressReply none;
    EXPECT_FALSE(ParseCallAddressReply(nullptr, none));

    // Path and offset each take a line. Offset 0 is a file begun anew, and 4096 one that continues
    // from there. The offset must be a number to its last character, so "12k" is refused and not
    // read as 12.
    struct Place {
        const char* what;
        std::string reply;
        bool ok;
        const char* path = "";
        unsigned long offset = 0;
    } places[] = {
        {"new file", QueryFileReply("/in/restart/a.pkt", 0), true, "/in/restart/a.pkt", 0},
        {"resumed", QueryFileReply("/in/restart/b.zip", 4096), true, "/in/restart/b.zip", 4096},
        {"empty", "", false},
        {"no offset", "/in/a.pkt\r\n", false},
        {"offset not a number", "/in/a.pkt\r\n12k\r\n", false},
        {"offset past 32 bits", "/in/a.pkt\r\n99999999999\r\n", false},
        {"past any reply", "/in/" + huge + "\r\n0\r\n", false},
    };
    for (const Place& c : places) {
        SCOPED_TRACE(c.what);
        TQueryFileReply r;
        ASSERT_EQ(ParseQueryFileReply(c.reply.c_str(), r), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(r.localPath, c.path);
        EXPECT_EQ(r.offset, c.offset);
    }

    TSendFileReply sent;
    EXPECT_TRUE(ParseSendFileReply(SendFileReply("2:5020/1.0", "/out/a.pkt", "a.pkt").c_str(), sent));
    EXPECT_FALSE(ParseSendFileReply("", sent));
    EXPECT_FALSE(ParseSendFileReply(",/out/a.pkt,a.pkt", sent)) << "no address";
    EXPECT_FALSE(ParseSendFileReply(("2:5020/1.0,/out/" + huge + ",a.pkt").c_str(), sent));

    // Starts at 7, so the 999 checked below can only have come from the parser.
    unsigned long minutes = 7;
    EXPECT_TRUE(ParseMinutesReply("999", minutes));
    EXPECT_EQ(minutes, 999u);
    // The whole text must be a number here, unlike Number(), which takes the leading 12 out of
    // "12abc".
    for (const char* bad : {"", "12 minutes", "-1", "abc"})
        EXPECT_FALSE(ParseMinutesReply(bad, minutes)) << bad;
    EXPECT_FALSE(ParseMinutesReply(nullptr, minutes));
}

// Everything up to the last slash, backslash or colon is dropped, a control character becomes an
// underscore, and dots and spaces at the end are cut. "trailing. " therefore loses the space and
// then the dot, while "." and ".." shrink to nothing. Callers must expect an empty result, which
// also comes from "dir/", an empty name and null.
TEST(LineLink, RemoteNamesBecomeSafeBaseNames) {
    struct Case {
        const char* remote;
        const char* base;
    } cases[] = {
        {"file.zip", "file.zip"},
        {"../../etc/passwd", "passwd"},
        {"C:\\DOS\\COMMAND.COM", "COMMAND.COM"},
        {"a:b", "b"},
        {"/abs/path/x.pkt", "x.pkt"},
        {"bell\x07.txt", "bell_.txt"},
        {"..", ""},
        {".", ""},
        {"dir/", ""},
        {"", ""},
        {"trailing. ", "trailing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remote);
        EXPECT_EQ(SafeBaseName(c.remote), c.base);
    }
    EXPECT_EQ(SafeBaseName(nullptr), "");
}

TEST(LineLink, NamesNumbersAndAdvises) {
    // Number() never reports an error: it reads leading digits and gives 0 for empty, null or
    // negative text, so a caller cannot tell these from a real 0.
    EXPECT_EQ(Number("3"), 3u);
    EXPECT_EQ(Number("12abc"), 12u);
    EXPECT_EQ(Number(""), 0u);
    EXPECT_EQ(Number(nullptr), 0u);
    EXPECT_EQ(Number("-4"), 0u);

    EXPECT_EQ(FindCommand("CallCompleted"), CmdCallCompleted);
    EXPECT_EQ(FindCommand("callcompleted"), CmdUnknown); // letter case counts
    EXPECT_EQ(FindCommand(nullptr), CmdUnknown);
    // Each command's name must lead back to its own index, which also rules out two commands
    // sharing a name.
    for (int i = 0; i < CommandCount; ++i)
        EXPECT_EQ(FindCommand(CommandName(i)), i);

    // Indexed by post kind, so the order must match the enumeration. A new kind needs its name
    // added at the same position, or the loops below read past the end.
    const char* names[] = {"None",           "OpenLine",       "CloseLine",     "Exit",
                           "CallPending",    "CallNotPending", "SendNextFile",  "InitNodelist",
                           "DeinitNodelist", "Behaviour",      "ExternalClosed"};
    for (int k = 0; k < PostKinds; ++k)
        EXPECT_STREQ(PostName(k), names[k]);
    EXPECT_STREQ(PostName(42), "None");
    // Starts at 1 because PostNone is also the answer for an unknown name, so finding it would
    // prove little.
    for (int k = 1; k < PostKinds; ++k)
        EXPECT_EQ(FindPost(names[k]), k);
    EXPECT_EQ(FindPost("None"), PostNone);
    EXPECT_EQ(FindPost("openline"), PostNone) << "letter case counts";

    EXPECT_EQ(AdviseText(PostBehaviour, "NIGHT"), "Behaviour NIGHT\r\n");
    // With no argument the separating space is left out too.
    EXPECT_EQ(AdviseText(PostBehaviour, ""), "Behaviour\r\n");
    EXPECT_EQ(AdviseText(PostExit), "Exit\r\n");
    std::string name, arg;
    ReadAdvise("Behaviour NIGHT SHIFT\r\n", name, arg);
    EXPECT_EQ(name, "Behaviour");
    EXPECT_EQ(arg, "NIGHT SHIFT");
    // arg still holds "NIGHT SHIFT" from the call before, so this also checks that it is cleared.
    ReadAdvise("OpenLine\r\n", name, arg);
    EXPECT_EQ(name, "OpenLine");
    EXPECT_EQ(arg, "");

    // Only the first space separates; the later spaces and the commas reach the argument
    // untouched, in the form ParseQueryFile reads.
    SplitRequest("QueryFile a b, 1, 2", name, arg);
    EXPECT_EQ(name, "QueryFile");
    EXPECT_EQ(arg, "a b, 1, 2");
    SplitRequest("GetSendFile", name, arg);
    EXPECT_EQ(name, "GetSendFile");
    EXPECT_EQ(arg, "");
}

} // namespace
