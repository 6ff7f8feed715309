// JAM bases shared with an independent tosser: crashmail tosses into a base we created and we read
// every message back; crashmail scans messages we wrote and exports them; each side's lock keeps the
// other out. And a writer killed at random moments leaves a base whose every indexed message is whole.
#include "fido/packet.h"
#include "support/areatest.h"
#include "util/endian.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

bool HaveProgram(const char* name) {
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        if (access((dirs.substr(start, end - start) + "/" + name).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Starts a program without a shell under a time limit, output to a file; its pid.
pid_t StartProgram(const std::vector<std::string>& args, const std::string& cwd, const std::string& output) {
    std::vector<std::string> all = {"timeout", "60"};
    all.insert(all.end(), args.begin(), args.end());
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        int in = open("/dev/null", O_RDONLY);
        if (fd >= 0) dup2(fd, 1), dup2(fd, 2);
        if (in >= 0) dup2(in, 0);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

int WaitProgram(pid_t pid) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Lines(const TKludge& kind) {
    std::string out;
    TKludgeLines walk(kind);
    while (const char* l = walk.GetNext())
        out += std::string(out.empty() ? "" : "|") + l;
    return out;
}

std::string Body(const TFidoMsg& m) {
    return std::string(m.GetTextStart(), m.GetTextLength());
}

// The subfields of each message of a JAM base in index order, read straight from its .jdx and .jhr
// bytes, without our reader: subfield id to the first value of that id.
std::vector<std::map<int, std::string>> StoredSubfields(const std::string& base) {
    std::vector<std::map<int, std::string>> out;
    const std::string jdx = ReadFile(base + ".jdx"), jhr = ReadFile(base + ".jhr");
    auto at = [&](size_t offset) { return reinterpret_cast<const unsigned char*>(jhr.data()) + offset; };
    constexpr size_t HeaderSize = 76;
    for (size_t i = 0; i + 8 <= jdx.size(); i += 8) {
        const size_t header = GetLe32(reinterpret_cast<const unsigned char*>(jdx.data()) + i + 4);
        std::map<int, std::string> fields;
        if (header + HeaderSize > jhr.size() || jhr.compare(header, 4, std::string("JAM\0", 4)) != 0) {
            out.push_back(fields);
            continue;
        }
        const size_t end = std::min(jhr.size(), header + HeaderSize + GetLe32(at(header + 8)));
        for (size_t f = header + HeaderSize; f + 8 <= end;) {
            const int id = GetLe16(at(f));
            const size_t length = GetLe32(at(f + 4));
            if (f + 8 + length > end) break;
            fields.emplace(id, jhr.substr(f + 8, length));
            f += 8 + length;
        }
        out.push_back(fields);
    }
    return out;
}

// crashmail's MSGID and REPLY as it stores them under the C library at hand: the value sent, or
// that value with one character dropped and the last doubled, as its overlapping string copy
// leaves it with some releases (PEERS.md). true when stored is one of the two.
bool StoredAsCrashmailDoes(const std::string& stored, const std::string& sent) {
    if (stored == sent) return true;
    if (stored.size() != sent.size() || sent.empty() || stored.back() != sent.back()) return false;
    for (size_t k = 0; k < sent.size(); k++)
        if (stored == sent.substr(0, k) + sent.substr(k + 1) + sent.back()) return true;
    return false;
}

class TPassword : public TFidoPacketNodes {
public:
    int GetPacketOptions(const TAddress&, char* password, unsigned size) override {
        snprintf(password, size, "SECRET");
        return 0;
    }
};

class JamCrashmail : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveProgram("crashmail"))
            GTEST_SKIP() << "crashmail is not installed (Debian package crashmail)";
        T = s.dir.Path();
        for (const char* d : {"log", "inb", "outb", "tmp", "bad", "qqq"})
            mkdir((s.dir / d).c_str(), 0700);
        s.StandardJam();
        WriteFileBytes(s.dir / "crashmail.prefs", Prefs());
        TJamMsgArea::LockWait() = 300;
    }

    std::string Prefs() const {
        return "SYSOP \"Crash Tester\"\nLOGFILE \"" + T + "/log/crashmail.log\"\nLOGLEVEL 5\nSTATSFILE \"" +
               T + "/log/stats\"\nDUPEFILE \"" + T +
               "/log/dupes\" 200\nDUPEMODE BAD\nLOOPMODE LOG\nDEFAULTZONE 2\n" + "INBOUND \"" + T +
               "/inb\"\nOUTBOUND \"" + T + "/outb\"\nPACKETDIR \"" + T + "/outb\"\nTEMPDIR \"" + T +
               "/tmp\"\nCREATEPKTDIR \"" + T + "/tmp\"\nFORCEINTL\nNOROUTE\nIMPORTSEENBY\nAKA 2:999/2\n" +
               "DOMAIN \"fidonet\"\nNODE 2:999/1 \"\" \"SECRET\"\nNODE 2:999/3 \"\" \"\"\nJAM_HIGHWATER\n" +
               "NETMAIL \"NETMAIL\" 2:999/2 JAM \"" + T + "/msg/netmail\"\nAREA \"BAD\" 2:999/2 MSG \"" + T +
               "/bad\"\nAREA \"TEST.ECHO\" 2:999/2 JAM \"" + T + "/msg/testecho\"\nEXPORT 2:999/1 2:999/3\n";
    }
    pid_t Start(const char* mode) {
        return StartProgram({"crashmail", "SETTINGS", T + "/crashmail.prefs", mode}, T, T + "/log/output");
    }
    std::string CrashLog() const { return ReadFile(s.dir / "log/crashmail.log"); }

    // A packet from 2:999/1 into crashmail's inbound: echomail with a REPLY and a netmail.
    void WritePacket(int echoes) {
        TPassword nodes;
        TFidoPacketsWrite set(s.log, &nodes);
        set.SetPktDirectory((s.dir / "inb").c_str(), (s.dir / "qqq").c_str());
        const TAddress own(2, 999, 1, 0), link(2, 999, 2, 0);
        TFidoPacketWrite* pkt = set.CreatePacket(own, link);
        ASSERT_TRUE(pkt);
        TFidoMsg msg(s.log);
        for (int i = 0; i < echoes; i++) {
            const std::string subject = "Echo " + std::to_string(i + 1);
            const std::string body = "Body of echo " + std::to_string(i + 1) + "\rSecond line\r";
            MakeEcho(msg, subject.c_str(), body.c_str(), own);
            TZazTime t;
            t.SetTime(2026, 12, 20, 10, 11, (unsigned)(i % 60));
            msg.Header.SetDateWritten(t);
            TFidoSubFields::SetLine(msg.SubFields.MsgId, ("2:999/1 " + std::to_string(10000000 + i)).c_str());
            TFidoSubFields::SetLine(msg.SubFields.Reply, "2:999/3 0badf00d");
            msg.Attr = TFidoAttr(0);
            ASSERT_TRUE(pkt->WriteMessage(msg));
        }
        msg.CreateMessage(own, link, "Alice Sender", "Crash Tester", "Private netmail", TFidoAttr::Private);
        TZazTime t;
        t.SetTime(2026, 12, 19, 8, 9, 10);
        msg.Header.SetDateWritten(t);
        TFidoSubFields::SetLine(msg.SubFields.MsgId, "2:999/1 5eed5eed");
        msg.Text.PutBlock("Just for you\r", 13);
        ASSERT_TRUE(pkt->WriteMessage(msg));
        ASSERT_TRUE(set.ClosePacket(pkt));
    }

    // The three echoes crashmail tossed, read with our reader; MSGID and REPLY as the bytes stored.
    void ReadEchoesBack(int MsgId, int Reply) {
        const auto stored = StoredSubfields(T + "/msg/testecho");
        ASSERT_EQ(stored.size(), 3u);
        TMsgArea echo(s.list, "TEST.ECHO");
        TMsgAreaLock lock(echo);
        ASSERT_EQ(echo.GetNumMessages(), 3) << CrashLog();
        for (int i = 0; i < 3; i++) {
            TFidoMsg m(s.log);
            ASSERT_TRUE(echo.ReadMessage(m, i)) << i;
            SCOPED_TRACE(i);
            EXPECT_EQ(m.MsgNum, (unsigned long)i + 1);
            EXPECT_EQ(std::string(m.Header.subject), "Echo " + std::to_string(i + 1));
            EXPECT_STREQ(m.Header.fromUserName, "Alice Sender");
            EXPECT_STREQ(m.Header.toUserName, "All");
            EXPECT_EQ(m.Orig, TAddress(2, 999, 1, 0));
            ASSERT_EQ(stored[i].count(MsgId), 1u);
            ASSERT_EQ(stored[i].count(Reply), 1u);
            EXPECT_EQ(std::string(TFidoSubFields::GetText(m.SubFields.MsgId)), stored[i].at(MsgId));
            EXPECT_EQ(std::string(TFidoSubFields::GetText(m.SubFields.Reply)), stored[i].at(Reply));
            EXPECT_TRUE(StoredAsCrashmailDoes(stored[i].at(MsgId), "2:999/1 " + std::to_string(10000000 + i)))
                << stored[i].at(MsgId);
            EXPECT_TRUE(StoredAsCrashmailDoes(stored[i].at(Reply), "2:999/3 0badf00d"))
                << stored[i].at(Reply);
            EXPECT_STREQ(TFidoSubFields::GetText(m.SubFields.Tid), "Kazorin 0.400");
            char want[20];
            snprintf(want, sizeof want, "20 Dec 26  10:11:%02d", i);
            EXPECT_STREQ(m.Header.DateTime, want);
            EXPECT_EQ(Body(m).rfind("Body of echo " + std::to_string(i + 1) + "\rSecond line\r", 0), 0u)
                << Body(m);
            EXPECT_NE(Body(m).find(" * Origin: Kazorin test (2:999/1)"), std::string::npos);
            EXPECT_EQ(Lines(m.SubFields.SeenBy), "999/1 2 3");
            EXPECT_EQ(Lines(m.SubFields.Path), "999/1 2");
            EXPECT_FALSE(m.Attr & TFidoAttr::Local);
            EXPECT_TRUE(m.Attr & TFidoAttr::Sent); // crashmail stores tossed echomail as sent
        }
    }

    // crashmail overflows a buffer of its own on long paths (it aborts with "buffer overflow
    // detected"): the shared base lies in a short folder.
    TAreaSetup s{true};
    std::string T;
};

// The mangled forms PEERS.md records are taken, and nothing else passes for the value sent.
TEST(JamCrashmailStored, OnlyTheValueSentOrItsKnownMangledFormPass) {
    struct Case {
        const char *stored, *sent;
        bool taken;
    } cases[] = {
        {"2:999/1 10000001", "2:999/1 10000001", true}, {"2:999/1 10000011", "2:999/1 10000001", true},
        {"2:999/3 0baf00dd", "2:999/3 0badf00d", true}, {"2:999/1 10000002", "2:999/1 10000001", false},
        {"2:999/1 1000001", "2:999/1 10000001", false}, {"2:999/1 10000010", "2:999/1 10000001", false},
        {"2:999/3 0badf00", "2:999/3 0badf00d", false}, {"", "2:999/1 5eed5eed", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StoredAsCrashmailDoes(c.stored, c.sent), c.taken) << c.stored << " for " << c.sent;
}

TEST_F(JamCrashmail, TossesIntoOurBaseAndWeReadEveryField) {
    {
        TMsgArea echo(s.list, "TEST.ECHO"), net(s.list, "NETMAIL");
        ASSERT_TRUE(echo.Create(1));
        ASSERT_TRUE(net.Create(1));
    }
    WritePacket(3);
    ASSERT_EQ(WaitProgram(Start("TOSS")), 0) << ReadFile(s.dir / "log/output");
    ASSERT_TRUE(ListDir(s.dir / "bad").empty()) << CrashLog();

    // MSGID and REPLY: our reading must give the bytes crashmail stored, read here without our
    // reader; the packet's value is checked where crashmail stored it intact. With libc6
    // 2.36-9+deb12u15 crashmail mangles these values itself on some machines (PEERS.md): the second
    // pass reads the base as such a crashmail leaves it (same lengths, so the base stays whole).
    constexpr int MsgId = 4, Reply = 5;
    for (bool mangled : {false, true}) {
        SCOPED_TRACE(mangled ? "stored as a mangling crashmail stores it" : "stored as crashmail stored it");
        if (mangled) {
            std::string jhr = ReadFile(T + "/msg/testecho.jhr");
            for (auto [sent, left] :
                 {std::pair<std::string, std::string>{"2:999/1 10000001", "2:999/1 10000011"},
                  {"2:999/3 0badf00d", "2:999/3 0baf00dd"}})
                for (size_t at = jhr.find(sent); at != std::string::npos; at = jhr.find(sent, at))
                    jhr.replace(at, sent.size(), left);
            WriteFileBytes(T + "/msg/testecho.jhr", jhr);
        }
        ASSERT_NO_FATAL_FAILURE(ReadEchoesBack(MsgId, Reply));
    }

    TMsgArea net(s.list, "NETMAIL");
    TMsgAreaLock netLock(net);
    ASSERT_EQ(net.GetNumMessages(), 1);
    TFidoMsg n(s.log);
    ASSERT_TRUE(net.ReadMessage(n, 0));
    EXPECT_STREQ(n.Header.subject, "Private netmail");
    EXPECT_STREQ(n.Header.toUserName, "Crash Tester");
    EXPECT_EQ(n.Orig, TAddress(2, 999, 1, 0));
    EXPECT_EQ(n.Dest, TAddress(2, 999, 2, 0));
    const auto storedNet = StoredSubfields(T + "/msg/netmail");
    ASSERT_EQ(storedNet.size(), 1u);
    ASSERT_EQ(storedNet[0].count(MsgId), 1u);
    EXPECT_EQ(std::string(TFidoSubFields::GetText(n.SubFields.MsgId)), storedNet[0].at(MsgId));
    EXPECT_TRUE(StoredAsCrashmailDoes(storedNet[0].at(MsgId), "2:999/1 5eed5eed")) << storedNet[0].at(MsgId);
    EXPECT_STREQ(n.Header.DateTime, "19 Dec 26  08:09:10");
    EXPECT_TRUE(n.Attr & TFidoAttr::Private);
    EXPECT_EQ(Body(n).rfind("Just for you\r", 0), 0u) << Body(n);
}

TEST_F(JamCrashmail, ScansWhatWeWroteAndExportsIt) {
    {
        TMsgArea echo(s.list, "TEST.ECHO");
        TFidoMsg msg(s.log);
        // One message: crashmail's scan of a JAM area exports only the first new message of a run.
        for (int i = 0; i < 1; i++) {
            const std::string subject = "L" + std::to_string(i + 1);
            // Written here, at crashmail's address: it adds the links' SEEN-BY and its PATH.
            msg.CreateMessage(TAddress(2, 999, 2, 0), TAddress(2, 999, 0, 0), "Sy", "All", subject.c_str(),
                              TFidoAttr::Local);
            msg.Echomail = 1;
            // crashmail's scan cannot read a message whose subfields take 128 bytes or more, even
            // one it stored itself: these messages keep them short (short names, MSGID only).
            msg.SubFields.Chrs.Flush();
            msg.SubFields.Pid.Flush();
            msg.SubFields.Tzutc.Flush();
            msg.SubFields.SetTear(nullptr);
            msg.SubFields.SetOrigin("Kazorin test", TAddress(2, 999, 2, 0));
            const std::string body = "Written locally " + std::to_string(i + 1) + "\r";
            msg.Text.PutBlock(body.data(), body.size());
            // An odd second, which a two-second date would lose. crashmail reads the bytes of a
            // JAM date as signed: a date none of whose three low bytes has its top bit set.
            szcopy(msg.Header.DateTime, "20 Dec 26  16:19:13", sizeof msg.Header.DateTime);
            msg.Header.CheckDateWritten();
            ASSERT_TRUE(echo.WriteMessage(msg));
        }
    }
    ASSERT_EQ(WaitProgram(Start("SCAN")), 0) << ReadFile(s.dir / "log/output");

    std::map<std::string, int> seen;
    TFidoPackets set(s.log, nullptr);
    set.SetReadDirectory((s.dir / "outb").c_str());
    TFidoPacket pkt(s.log);
    int packets = 0;
    for (bool ok = set.OpenFirstPacket(pkt); ok; ok = set.OpenNextPacket(pkt)) {
        packets++;
        EXPECT_EQ(pkt.Header.Key.From, TAddress(2, 999, 2, 0));
        TFidoMsg m(s.log);
        while (pkt.IsMessage() && pkt.ReadMessage(m)) {
            SCOPED_TRACE(m.Header.subject);
            seen[m.Header.subject]++;
            EXPECT_STREQ(TFidoSubFields::GetText(m.SubFields.AreaLine), "TEST.ECHO");
            EXPECT_STREQ(m.Header.fromUserName, "Sy");
            EXPECT_STREQ(m.Header.DateTime, "20 Dec 26  16:19:13");
            EXPECT_EQ(std::string(TFidoSubFields::GetText(m.SubFields.MsgId)).rfind("2:999/2 ", 0), 0u);
            EXPECT_EQ(Body(m).rfind(std::string("Written locally ") + (m.Header.subject + 1) + "\r", 0), 0u)
                << Body(m);
            EXPECT_EQ(Body(m).find("AREA:"), std::string::npos);
            EXPECT_STREQ(TFidoSubFields::GetText(m.SubFields.Origin), "Kazorin test (2:999/2)");
            EXPECT_EQ(Lines(m.SubFields.SeenBy), "999/1 2 3");
            EXPECT_EQ(Lines(m.SubFields.Path), "999/2");
        }
        pkt.ClosePacket();
    }
    EXPECT_EQ(packets, 2) << CrashLog();
    EXPECT_EQ(seen, (std::map<std::string, int>{{"L1", 2}})) << CrashLog();

    // crashmail marked them sent in our base.
    TMsgArea echo(s.list, "TEST.ECHO");
    TMsgAreaLock lock(echo);
    ASSERT_EQ(echo.GetNumMessages(), 1);
    TFidoMsg r(s.log);
    ASSERT_TRUE(echo.ReadMessage(r, 0));
    EXPECT_TRUE(r.Attr & TFidoAttr::Sent);
}

TEST_F(JamCrashmail, EachSidesLockKeepsTheOtherOut) {
    {
        TMsgArea echo(s.list, "TEST.ECHO");
        ASSERT_TRUE(echo.Create(1));
    }
    WritePacket(1);
    // While we hold the lock crashmail cannot store: it waits, and goes on once we let go.
    {
        TMsgArea echo(s.list, "TEST.ECHO");
        TMsgAreaLock lock(echo);
        ASSERT_TRUE(echo.IsLocked());
        const pid_t pid = Start("TOSS");
        int status = 0;
        pid_t done = 0;
        for (int i = 0; i < 20 && done == 0; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            done = waitpid(pid, &status, WNOHANG);
        }
        EXPECT_EQ(done, 0) << "crashmail finished while we held the lock";
        echo.ScanMsgNumbers();
        EXPECT_EQ(echo.GetNumMessages(), 0);
        echo.Unlock(); // the guard's lock: let crashmail in
        if (done == 0) {
            EXPECT_EQ(WaitProgram(pid), 0);
        }
        echo.Lock();
    }
    {
        TMsgArea echo(s.list, "TEST.ECHO");
        EXPECT_EQ(echo.GetNumMessages(), 0) << "closed: not scanned";
        TMsgAreaLock lock(echo);
        EXPECT_EQ(echo.GetNumMessages(), 1) << CrashLog();
    }

    // While crashmail holds the lock (a large toss) ours gives up after its wait and says so.
    WritePacket(20000);
    const pid_t pid = Start("TOSS");
    TMsgArea echo(s.list, "TEST.ECHO");
    TJamMsgArea::LockWait() = 20;
    bool refused = false;
    int status = 0;
    while (!refused && waitpid(pid, &status, WNOHANG) == 0) {
        s.log.Clear();
        if (!echo.Lock()) refused = s.log.Has("Unable to lock message area: TEST.ECHO");
        echo.Unlock();
    }
    if (refused) {
        EXPECT_EQ(WaitProgram(pid), 0);
    }
    EXPECT_TRUE(refused) << "never met crashmail's lock";
}

// A child writes 1,000 messages and is killed at a random moment; whatever the index holds must be
// whole, for us and for any JAM reader that follows index, header and text offsets.
TEST(JamCrash, KilledWriterLeavesEveryIndexedMessageWhole) {
    auto writeAll = [](TAreaSetup& s) {
        TMsgArea area(s.list, "TEST.ECHO");
        TFidoMsg msg(s.log);
        for (int i = 0; i < 1000; i++) {
            const std::string subject = "Number " + std::to_string(i);
            std::string body;
            for (int k = 0; k < 1 + i % 7; k++)
                body += "Line " + std::to_string(k) + " of message " + std::to_string(i) + "\r";
            body += "END " + std::to_string(i) + "\r";
            MakeEcho(msg, subject.c_str(), body.c_str());
            if (!area.WriteMessage(msg)) _exit(2);
        }
        _exit(0);
    };
    // How long a whole run takes here and now: the kills fall anywhere within it.
    long full = 0;
    {
        TAreaSetup s;
        s.StandardJam();
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = fork();
        if (child == 0) writeAll(s);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        full = (long)std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                           start)
                   .count();
    }
    std::mt19937 random(std::random_device{}());
    int torn = 0;
    for (int round = 0; round < 24; round++) {
        SCOPED_TRACE(round);
        TAreaSetup s;
        s.StandardJam();
        const pid_t child = fork();
        if (child == 0) writeAll(s);
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<long>(0, full)(random)));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);

        const std::string hdr = ReadFile(s.dir / "msg/testecho.jhr"),
                          idx = ReadFile(s.dir / "msg/testecho.jdx"),
                          txt = ReadFile(s.dir / "msg/testecho.jdt");
        if (hdr.size() < 1024) continue; // killed before the base existed
        const size_t count = idx.size() / 8;
        if (count > 0 && count < 1000) torn++;
        for (size_t k = 0; k < count; k++) {
            const uint32_t off = GetLe32((const unsigned char*)idx.data() + k * 8 + 4);
            ASSERT_LE((size_t)off + 76, hdr.size()) << k;
            ASSERT_EQ(hdr.substr(off, 4), std::string("JAM\0", 4)) << k;
            const uint32_t sub = GetLe32((const unsigned char*)hdr.data() + off + 8);
            const uint32_t to = GetLe32((const unsigned char*)hdr.data() + off + 60);
            const uint32_t tl = GetLe32((const unsigned char*)hdr.data() + off + 64);
            ASSERT_LE((size_t)off + 76 + sub, hdr.size()) << k;
            ASSERT_LE((size_t)to + tl, txt.size()) << k;
        }
        TMsgArea area(s.list, "TEST.ECHO");
        TMsgAreaLock lock(area);
        ASSERT_TRUE(area.IsLocked()) << "the lock died with the writer";
        ASSERT_EQ(area.GetNumMessages(), (int)count);
        TFidoMsg m(s.log);
        for (int i = 0; i < (int)count; i++) {
            ASSERT_TRUE(area.ReadMessage(m, i)) << i;
            EXPECT_EQ(std::string(m.Header.subject), "Number " + std::to_string(i));
            EXPECT_NE(Body(m).find("END " + std::to_string(i) + "\r"), std::string::npos) << i;
        }
        // And the base takes new messages after the torn end.
        MakeEcho(m, "After", "After the crash\r");
        ASSERT_TRUE(area.WriteMessage(m));
        area.ScanMsgNumbers();
        ASSERT_TRUE(area.ReadMessage(m, (int)count));
        EXPECT_STREQ(m.Header.subject, "After");
    }
    EXPECT_GT(torn, 0) << "no kill fell inside a write run";
}

} // namespace
