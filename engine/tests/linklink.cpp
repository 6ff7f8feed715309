// The texts of the line link: arguments, replies and names from other systems.
#include "engine/linklink.h"

#include <gtest/gtest.h>

namespace {

using namespace kazlink;

TEST(LineLink, QueryFileTakesSizeAndTimeFromTheEnd) {
    struct Case {
        const char* argument;
        bool ok;
        const char* name;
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

TEST(LineLink, SendFileReplyKeepsPathsWithCommas) {
    std::string reply = SendFileReply("2:5020/1.0", "/out/a,b/file.pkt", "odd,name.pkt");
    EXPECT_EQ(reply, "2:5020/1.0,/out/a,b/file.pkt,odd_name.pkt");
    TSendFileReply r;
    ASSERT_TRUE(ParseSendFileReply(reply.c_str(), r));
    EXPECT_EQ(r.address, "2:5020/1.0");
    EXPECT_EQ(r.localPath, "/out/a,b/file.pkt");
    EXPECT_EQ(r.remoteName, "odd_name.pkt");
    EXPECT_FALSE(ParseSendFileReply("2:5020/1.0,only", r));
    EXPECT_FALSE(ParseSendFileReply(nullptr, r));
    EXPECT_EQ(CallAddressReply("2:5020/1.0", "7-095-1", "ATDT1"), "2:5020/1.0\r\n7-095-1\r\nATDT1\r\n");
}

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
    EXPECT_EQ(Number("3"), 3u);
    EXPECT_EQ(Number("12abc"), 12u);
    EXPECT_EQ(Number(""), 0u);
    EXPECT_EQ(Number(nullptr), 0u);
    EXPECT_EQ(Number("-4"), 0u);

    EXPECT_EQ(FindCommand("CallCompleted"), CmdCallCompleted);
    EXPECT_EQ(FindCommand("callcompleted"), CmdUnknown); // letter case counts
    EXPECT_EQ(FindCommand(nullptr), CmdUnknown);
    for (int i = 0; i < CommandCount; ++i)
        EXPECT_EQ(FindCommand(CommandName(i)), i);

    const char* names[] = {"None",           "OpenLine",       "CloseLine",     "Exit",
                           "CallPending",    "CallNotPending", "SendNextFile",  "InitNodelist",
                           "DeinitNodelist", "Behaviour",      "ExternalClosed"};
    for (int k = 0; k < PostKinds; ++k)
        EXPECT_STREQ(PostName(k), names[k]);
    EXPECT_STREQ(PostName(42), "None");

    EXPECT_EQ(AdviseText(PostBehaviour, "NIGHT"), "Behaviour NIGHT\r\n");
    EXPECT_EQ(AdviseText(PostBehaviour, ""), "Behaviour\r\n");
    EXPECT_EQ(AdviseText(PostExit), "Exit\r\n");
    std::string name, arg;
    ReadAdvise("Behaviour NIGHT SHIFT\r\n", name, arg);
    EXPECT_EQ(name, "Behaviour");
    EXPECT_EQ(arg, "NIGHT SHIFT");
    ReadAdvise("OpenLine\r\n", name, arg);
    EXPECT_EQ(name, "OpenLine");
    EXPECT_EQ(arg, "");

    SplitRequest("QueryFile a b, 1, 2", name, arg);
    EXPECT_EQ(name, "QueryFile");
    EXPECT_EQ(arg, "a b, 1, 2");
    SplitRequest("GetSendFile", name, arg);
    EXPECT_EQ(name, "GetSendFile");
    EXPECT_EQ(arg, "");
}

} // namespace
