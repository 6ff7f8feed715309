// Netmail tossed twice: a packet sent again after its line was killed brings the same netmail, and
// only the second copy of the same message is skipped, never a message that merely looks like one.
#include "support/tosstest.h"

#include "tools/testkit/files.h"

#include <fstream>
#include <gtest/gtest.h>

using namespace tosstest;

namespace {

const TAddress OtherOrigin(2, 999, 5, 0);

struct TNet {
    const char* msgId; // nullptr: none
    TAddress orig, dest;
    const char* date;
    const char* text;
};

void WriteNet(TPacketMaker& maker, const TNet& n, const char* subject) {
    TFidoMsg& m = maker.msg;
    m.CreateMessage(n.orig, n.dest, "Alice Sender", "Test Sysop", subject, 0);
    TFidoSubFields::SetLine(m.SubFields.MsgId, n.msgId);
    szcopy(m.Header.DateTime, n.date, sizeof m.Header.DateTime);
    m.Text.PutBlock(n.text, (unsigned)strlen(n.text));
    maker.pkt->WriteMessage(m);
}

// One packet of one netmail, tossed.
void TossOne(TTossSetup& setup, const TNet& n, const char* subject, TCaptureLog* out = nullptr) {
    TPacketMaker maker(setup.Path("in"));
    WriteNet(maker, n, subject);
    maker.Close();
    TTossRun run(setup);
    ASSERT_TRUE(run.Toss()) << Joined(run.log);
    if (out) *out = run.log;
}

} // namespace

TEST(NetmailDupes, OnlyTheSameMessageAgainIsSkipped) {
    const TNet first{"2:999/1 12345678", Uplink, Own, "01 Jan 26  10:00:00", "Netmail text\r"};
    struct TCase {
        const char* name;
        TNet second;
        bool skipped;
    } cases[] = {
        {"same MSGID, same origin", first, true},
        {"same MSGID, another origin",
         {"2:999/1 12345678", OtherOrigin, Own, "01 Jan 26  10:00:00", "Netmail text\r"},
         false},
        {"no MSGID, same header and text",
         {nullptr, Uplink, Own, "01 Jan 26  10:00:00", "Netmail text\r"},
         true},
        {"no MSGID, another text", {nullptr, Uplink, Own, "01 Jan 26  10:00:00", "Netmail text!\r"}, false},
        {"no MSGID, another recipient",
         {nullptr, Uplink, TAddress(2, 999, 2, 1), "01 Jan 26  10:00:00", "Netmail text\r"},
         false},
        {"no MSGID, another date", {nullptr, Uplink, Own, "01 Jan 26  10:00:02", "Netmail text\r"}, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        kaztest::TPrivateRunDirectory run;
        TTossSetup setup;
        // The first of each pair as it was tossed, then the second in a packet of its own; both
        // with one subject, as a copy has it.
        TNet earlier = first;
        if (!c.second.msgId) earlier.msgId = nullptr;
        TossOne(setup, earlier, "Hello");
        TCaptureLog log;
        TossOne(setup, c.second, "Hello", &log);
        EXPECT_EQ(setup.Subjects("Netmail").size(), c.skipped ? 1u : 2u);
        EXPECT_EQ(log.Has("Duplicate netmail skipped: from Alice Sender ("), c.skipped) << Joined(log);
    }
}

// A MSGID compares without regard to case, as for echomail: the same serial written in capitals is
// the same message.
TEST(NetmailDupes, AMsgIdInOtherCaseIsTheSameMessage) {
    kaztest::TPrivateRunDirectory run;
    TTossSetup setup;
    TossOne(setup, {"2:999/1 1234abcd", Uplink, Own, "", "Text\r"}, "First");
    TossOne(setup, {"2:999/1 1234ABCD", Uplink, Own, "", "Text\r"}, "Second");
    EXPECT_EQ(setup.Subjects("Netmail"), std::vector<std::string>{"First"});
}

// Netmail has no other guard: the check holds with the echomail check switched off.
TEST(NetmailDupes, APacketSentTwiceStoresItsNetmailOnceWithoutTheEchomailCheck) {
    kaztest::TPrivateRunDirectory run;
    TTossSetup setup;
    setup.options.dupeCheck = 0;
    setup.WriteOptions();
    std::string copy;
    {
        TPacketMaker maker(setup.Path("in"));
        maker.Net("One");
        maker.Net("Two");
        WriteNet(maker, {nullptr, Uplink, Own, "01 Jan 26  10:00:00", "No MSGID\r"}, "Three");
        copy = kaztest::ReadFile(maker.Close());
    }
    {
        TTossRun r(setup);
        ASSERT_TRUE(r.Toss());
    }
    std::ofstream(setup.Path("in/00000002.pkt"), std::ios::binary) << copy;
    TTossRun r(setup);
    ASSERT_TRUE(r.Toss()) << Joined(r.log);
    EXPECT_EQ(setup.Subjects("Netmail"), (std::vector<std::string>{"One", "Two", "Three"}));
    EXPECT_EQ(
        std::count_if(r.log.lines.begin(), r.log.lines.end(),
                      [](const std::string& l) { return l.find("Duplicate netmail skipped") != l.npos; }),
        3);
}

// The table keeps two generations of its size: a full generation rolls over, the messages of the
// one before stay known, and the files do not grow past two generations.
TEST(NetmailDupes, TheTableIsBoundedAndKeepsTheGenerationBefore) {
    kaztest::TPrivateRunDirectory run;
    TTossSetup setup;
    setup.options.DupeTableSize = 1000;
    setup.WriteOptions();
    std::string copy;
    const int n = 1500;
    {
        TPacketMaker maker(setup.Path("in"));
        for (int i = 0; i < n; i++) {
            char id[40], subject[20];
            snprintf(id, sizeof id, "2:999/1 %08x", i + 1);
            snprintf(subject, sizeof subject, "N%d", i);
            WriteNet(maker, {id, Uplink, Own, "01 Jan 26  10:00:00", "Text\r"}, subject);
        }
        copy = kaztest::ReadFile(maker.Close());
    }
    {
        TTossRun r(setup);
        ASSERT_TRUE(r.Toss());
        EXPECT_EQ(r.tosser.Count.NetIn, (unsigned long)n);
    }
    std::ofstream(setup.Path("in/00000002.pkt"), std::ios::binary) << copy;
    TTossRun r(setup);
    ASSERT_TRUE(r.Toss()) << Joined(r.log);
    EXPECT_EQ(r.tosser.Count.NetIn, 0u) << "every netmail of both generations is known";
    EXPECT_EQ(setup.Subjects("Netmail").size(), (size_t)n);
    // Two generations of 1000 entries of 8 bytes at most, after the header.
    struct stat st;
    ASSERT_EQ(stat((setup.root / "data/dupex.k~z").c_str(), &st), 0);
    EXPECT_LE(st.st_size, (off_t)(TDupeCheck::HeaderSize + 2 * 1000 * 8));
}
