// The *.MSG engine through the message-area facade: file names and numbering, the stored bytes,
// attribute patches, the renumbering and its last-read pointer, removal, and two processes writing
// into one area at once.
#include "fido/sdm.h"
#include "support/areatest.h"
#include "util/endian.h"

#include <gtest/gtest.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string Body(const TFidoMsg& m) {
    return std::string(m.GetTextStart(), m.GetTextLength());
}

// A stored message as other software writes it: header, text, NUL.
std::string Stored(const char* subject, uint16_t attr, const std::string& text) {
    std::string h(190, '\0');
    memcpy(&h[0], "Bob", 3);
    memcpy(&h[36], "Alice", 5);
    memcpy(&h[72], subject, strlen(subject));
    memcpy(&h[144], "01 Jan 26  10:00:00", 19);
    PutLe16((unsigned char*)&h[166], 2);   // dest node
    PutLe16((unsigned char*)&h[168], 1);   // orig node
    PutLe16((unsigned char*)&h[172], 999); // orig net
    PutLe16((unsigned char*)&h[174], 999); // dest net
    PutLe16((unsigned char*)&h[186], attr);
    return h + text + std::string(1, '\0');
}

class Sdm : public ::testing::Test {
protected:
    void SetUp() override {
        s.AddBase("SDM", 2, 4, s.dir / "msg");
        s.AddArea("NETMAIL", "SDM", "netmail");
        s.list.ReadAreaTags();
    }
    std::string Dir() const { return s.dir / "msg/netmail"; }
    std::string File(const std::string& name) const { return ReadFile(Dir() + "/" + name); }
    void Put(const std::string& name, const std::string& bytes) { WriteFileBytes(Dir() + "/" + name, bytes); }
    std::vector<std::string> Names() const {
        auto names = ListDir(Dir());
        std::sort(names.begin(), names.end());
        return names;
    }
    void MakeNet(TFidoMsg& msg, const char* subject) {
        msg.CreateMessage(TAddress(2, 999, 1, 0), TAddress(1, 2, 3, 4), "Alice Sender", "Bob Receiver",
                          subject, TFidoAttr::Private | TFidoAttr::Local);
        msg.Text.PutBlock("Hello Bob\rSecond line\r", 22);
    }
    TAreaSetup s;
};

// A stored message's lines end at CR: a kludge value holding one is written as one kludge still.
TEST_F(Sdm, KludgeValuesWithLineEndsStaySingle) {
    ExpectKludgeValuesStaySingle(s, "NETMAIL");
}

TEST_F(Sdm, SelectingCreatesTheDirectoryOnce) {
    {
        TMsgArea area(s.list, "NETMAIL");
        ASSERT_EQ(area.GetFormat(), 2);
    }
    struct stat st;
    ASSERT_EQ(stat(Dir().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_TRUE(s.log.Has("Directory created"));
    s.log.Clear();
    TMsgArea again(s.list, "NETMAIL");
    EXPECT_FALSE(s.log.Has("Directory created"));
}

TEST_F(Sdm, WritesLowerCaseNamesUpwardWithoutOverwriting) {
    TMsgArea area(s.list, "NETMAIL");
    TFidoMsg msg(s.log);
    MakeNet(msg, "First");
    ASSERT_TRUE(area.WriteMessage(msg));
    // 1.msg is other software's high-water mark: the first message of an empty area is 2.
    EXPECT_EQ(msg.MsgNum, 2u);
    // Another program takes 3.msg and 4.msg meanwhile: our next write goes past them.
    Put("3.msg", Stored("theirs 3", 0, "x"));
    Put("4.msg", Stored("theirs 4", 0, "y"));
    MakeNet(msg, "Second");
    ASSERT_TRUE(area.WriteMessage(msg));
    EXPECT_EQ(msg.MsgNum, 5u);
    EXPECT_EQ(Names(), (std::vector<std::string>{"2.msg", "3.msg", "4.msg", "5.msg"}));
    EXPECT_EQ(File("3.msg"), Stored("theirs 3", 0, "x"));
    // The stored bytes: the header fields at their places, the text after it, one NUL at the end.
    const std::string one = File("2.msg");
    ASSERT_GT(one.size(), 190u);
    EXPECT_STREQ(one.c_str(), "Alice Sender");
    EXPECT_STREQ(one.c_str() + 36, "Bob Receiver");
    EXPECT_STREQ(one.c_str() + 72, "First");
    EXPECT_EQ(GetLe16((const unsigned char*)one.data() + 168), 1);   // orig node
    EXPECT_EQ(GetLe16((const unsigned char*)one.data() + 172), 999); // orig net
    EXPECT_EQ(GetLe16((const unsigned char*)one.data() + 186), 0x0101);
    EXPECT_EQ(one.back(), '\0');
    EXPECT_NE(one.find("\001INTL 1:2/3 2:999/1\r"), std::string::npos);
    EXPECT_NE(one.find("Hello Bob\rSecond line\r"), std::string::npos);
    EXPECT_EQ(ListDir(Dir()).size(), 4u); // no temporary file left behind

    // An area holding 1.msg only continues at 2.
    for (const std::string& n : ListDir(Dir()))
        unlink((Dir() + "/" + n).c_str());
    Put("1.msg", Stored("high water", 0, ""));
    TMsgArea fresh(s.list, "NETMAIL");
    MakeNet(msg, "After the mark");
    ASSERT_TRUE(fresh.WriteMessage(msg));
    EXPECT_EQ(msg.MsgNum, 2u);
}

TEST_F(Sdm, RoundTripAndForeignNames) {
    TMsgArea area(s.list, "NETMAIL");
    TFidoMsg msg(s.log);
    MakeNet(msg, "Round trip");
    TFidoSubFields::SetLine(msg.SubFields.MsgId, "2:999/1 12345678");
    TFidoSubFields::SetLine(msg.SubFields.Reply, "1:2/3.4 abcdef01");
    ASSERT_TRUE(area.WriteMessage(msg));
    Put("0012.MSG", Stored("Twelve", 0x0002, "Body 12\r"));
    Put("abc.msg", Stored("Not a number", 0, ""));
    Put("0.msg", Stored("Zero", 0, ""));
    mkdir((Dir() + "/7.msg").c_str(), 0700);

    TMsgAreaLock lock(area);
    area.ScanMsgNumbers();
    ASSERT_EQ(area.GetNumMessages(), 2);
    TFidoMsg r(s.log);
    ASSERT_TRUE(area.ReadMessage(r, 0));
    EXPECT_EQ(r.MsgNum, 2u);
    EXPECT_STREQ(r.Header.subject, "Round trip");
    EXPECT_STREQ(r.Header.fromUserName, "Alice Sender");
    EXPECT_STREQ(r.Header.toUserName, "Bob Receiver");
    EXPECT_EQ(r.Orig, TAddress(2, 999, 1, 0));
    EXPECT_EQ(r.Dest, TAddress(1, 2, 3, 4));
    EXPECT_TRUE(r.Attr & TFidoAttr::Private);
    EXPECT_TRUE(r.Attr & TFidoAttr::Local);
    EXPECT_STREQ(TFidoSubFields::GetText(r.SubFields.MsgId), "2:999/1 12345678");
    EXPECT_STREQ(TFidoSubFields::GetText(r.SubFields.Reply), "1:2/3.4 abcdef01");
    EXPECT_EQ(Body(r).rfind("Hello Bob\rSecond line\r", 0), 0u) << Body(r);

    ASSERT_TRUE(area.ReadMessage(r, 1));
    EXPECT_EQ(r.MsgNum, 12u);
    EXPECT_STREQ(r.Header.subject, "Twelve");
    EXPECT_TRUE(r.Attr & TFidoAttr::Crash);
    EXPECT_EQ(Body(r), "Body 12\r");
    // The message under its own spelling is patched and deleted there.
    ASSERT_TRUE(area.MarkMessageSent(12));
    EXPECT_EQ(GetLe16((const unsigned char*)File("0012.MSG").data() + 186), 0x000A);
    ASSERT_TRUE(area.DeleteMessageIdx(1));
    EXPECT_EQ(ListDir(Dir()).size(), 4u); // 2.msg, abc.msg, 0.msg, the folder 7.msg
}

TEST_F(Sdm, AttributePatchesTouchOnlyTheWord) {
    TMsgArea area(s.list, "NETMAIL");
    Put("3.msg", Stored("Patch me", 0x0001, "The text stays\r"));
    const std::string before = File("3.msg");
    TMsgAreaLock lock(area);
    ASSERT_TRUE(area.MarkMessageSent(3));
    std::string after = File("3.msg");
    EXPECT_EQ(GetLe16((const unsigned char*)after.data() + 186), 0x0009);
    after[186] = before[186];
    EXPECT_EQ(after, before);
    ASSERT_TRUE(area.SetMessageAttr(3, TFidoAttr::Private | TFidoAttr::Crash, 1));
    EXPECT_EQ(GetLe16((const unsigned char*)File("3.msg").data() + 186), 0x0008);
    ASSERT_TRUE(area.SetMessageAttr(3, TFidoAttr::KillSent, 0));
    EXPECT_EQ(GetLe16((const unsigned char*)File("3.msg").data() + 186), 0x0088);
    // A header cut short is refused and left as it is.
    Put("4.msg", std::string(100, 'x'));
    EXPECT_FALSE(area.MarkMessageSent(4));
    EXPECT_EQ(File("4.msg"), std::string(100, 'x'));
    EXPECT_FALSE(area.MarkMessageSent(5)); // no such file
}

TEST_F(Sdm, RenumberingAndItsLastRead) {
    struct Case {
        std::vector<int> files;
        int lastRead;
        std::vector<std::string> names;
        int newLastRead; // -1: lastread untouched
        const char* line;
    } cases[] = {
        {{1, 5, 9, 10}, 9, {"1.msg", "2.msg", "3.msg", "4.msg", "lastread"}, 3, "): 4 messages"},
        {{1}, 1, {"1.msg", "lastread"}, -1, "): no messages"},
        {{3, 4}, 1, {"2.msg", "3.msg", "lastread"}, 0, "): 2 messages"},
        {{2, 3, 7}, 3, {"2.msg", "3.msg", "4.msg", "lastread"}, 3, "): 3 messages"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastRead);
        TMsgArea area(s.list, "NETMAIL");
        for (const std::string& n : ListDir(Dir()))
            unlink((Dir() + "/" + n).c_str());
        for (int f : c.files)
            Put(std::to_string(f) + ".msg", Stored(("Message " + std::to_string(f)).c_str(), 0, "t"));
        std::string lr(2, '\0');
        PutLe16((unsigned char*)lr.data(), (uint16_t)c.lastRead);
        Put("lastread", lr);
        s.log.Clear();
        area.PackMessages(area);
        EXPECT_EQ(Names(), c.names);
        EXPECT_TRUE(s.log.Has(c.line));
        const std::string now = File("lastread");
        ASSERT_EQ(now.size(), 2u);
        EXPECT_EQ(GetLe16((const unsigned char*)now.data()), c.newLastRead < 0 ? c.lastRead : c.newLastRead);
    }
    // The messages moved with their files: 9 became 3.
    EXPECT_STREQ(File("3.msg").c_str() + 72, "Message 3");
    TMsgArea area(s.list, "NETMAIL");
    for (const std::string& n : ListDir(Dir()))
        unlink((Dir() + "/" + n).c_str());
    for (int f : {1, 5, 9, 10})
        Put(std::to_string(f) + ".msg", Stored(("Message " + std::to_string(f)).c_str(), 0, "t"));
    area.PackMessages(area);
    EXPECT_STREQ(File("3.msg").c_str() + 72, "Message 9");
    EXPECT_STREQ(File("4.msg").c_str() + 72, "Message 10");
}

TEST_F(Sdm, LastReadRenameAndRemove) {
    TMsgArea area(s.list, "NETMAIL");
    TMsgAreaLock lock(area);
    TJamLRead r;
    ASSERT_TRUE(area.ReadLastRead(r, 7));
    EXPECT_EQ(r.LastRead, 0u);
    EXPECT_EQ(r.HighRead, 0u);
    EXPECT_EQ(r.UserId, 7u);
    r.LastRead = 0x12345;
    ASSERT_TRUE(area.WriteLastRead(r));
    EXPECT_EQ(File("lastread"), std::string("\x45\x23", 2));
    ASSERT_TRUE(area.ReadLastRead(r, 1));
    EXPECT_EQ(r.LastRead, 0x2345u);
    EXPECT_EQ(r.HighRead, 0x2345u);

    TFidoMsg msg(s.log);
    MakeNet(msg, "Gone soon");
    ASSERT_TRUE(area.WriteMessage(msg));
    EXPECT_TRUE(area.DeleteMessageIdx(0));
    TSdmMsgArea* engine = static_cast<TSdmMsgArea*>(area.GetEngine());
    EXPECT_TRUE(engine->DeleteMessage(2)); // already gone

    EXPECT_FALSE(area.RenameFiles("other"));
    char field[80];
    szcopy(field, area.GetFileNameField(), sizeof field);
    EXPECT_STREQ(field, "netmail");

    Put("8.msg", Stored("x", 0, ""));
    EXPECT_FALSE(area.Remove()); // lastread keeps the directory
    EXPECT_EQ(Names(), (std::vector<std::string>{"lastread"}));
    unlink((Dir() + "/lastread").c_str());
    EXPECT_TRUE(area.Remove());
    struct stat st;
    EXPECT_NE(stat(Dir().c_str(), &st), 0);
}

TEST_F(Sdm, NumbersOfNames) {
    struct {
        const char* name;
        unsigned long number;
    } table[] = {{"1.msg", 1},  {"0012.msg", 12},      {"40000.MSG", 40000}, {"abc.msg", 0},
                 {"0.msg", 0},  {".msg", 0},           {"12.msg.bak", 0},    {"1a.msg", 0},
                 {"12.pkt", 0}, {"99999999999.msg", 0}};
    for (const auto& t : table)
        EXPECT_EQ(TSdmMsgArea::NumberOfName(t.name), t.number) << t.name;
}

TEST_F(Sdm, TwoProcessesWritingAtOnceLoseNothing) {
    { TMsgArea area(s.list, "NETMAIL"); }
    pid_t kids[2];
    for (int k = 0; k < 2; k++) {
        kids[k] = fork();
        ASSERT_GE(kids[k], 0);
        if (kids[k] == 0) {
            TMsgArea area(s.list, "NETMAIL");
            TFidoMsg msg(s.log);
            for (int i = 0; i < 500; i++) {
                const std::string subject = "P" + std::to_string(k) + " " + std::to_string(i);
                MakeNet(msg, subject.c_str());
                if (!area.WriteMessage(msg)) _exit(1);
            }
            _exit(0);
        }
    }
    for (pid_t kid : kids) {
        int status = 0;
        ASSERT_EQ(waitpid(kid, &status, 0), kid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::set<std::string> subjects;
    for (const std::string& n : ListDir(Dir())) {
        ASSERT_NE(TSdmMsgArea::NumberOfName(n.c_str()), 0u) << n;
        subjects.insert(File(n).c_str() + 72);
    }
    EXPECT_EQ(subjects.size(), 1000u);
    EXPECT_TRUE(subjects.count("P0 499") && subjects.count("P1 0"));
}

} // namespace
