// Packet files: reading, writing under ".qqq" and final names, bad packets, damaged data and the
// Type 2000 form.
#include "fido/packet.h"

#include "prof/aka.h"
#include "prof/nodes.h"
#include "prof/zaz.h"
#include "support/fidotest.h"
#include "tools/testkit/childtest.h"
#include "tools/testkit/peer.h"
#include "util/datetime.h"
#include "util/strings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace {

// Node options by destination, as the node records would give them.
class TNodes : public TFidoPacketNodes {
public:
    // Keyed by node number alone, so zone, net and point play no part. A test fills it before
    // asking for a packet, and a node left out gets option 0.
    std::map<uint16_t, int> TypeByNode;
    // The password is derived from the node number, so a test can tell whose record was asked for:
    // node 2 gives "PW2". It is written even for nodes missing from the map, and snprintf cuts it
    // to the caller's buffer, NUL included.
    int GetPacketOptions(const TAddress& node, char* password, unsigned size) override {
        snprintf(password, size, "PW%u", node.Node);
        auto i = TypeByNode.find(node.Node);
        return i == TypeByNode.end() ? 0 : i->second;
    }
    // Zone 2 alone has a name; other zones get an empty string rather than null, so callers can
    // copy the result directly.
    const char* GetDomainName(uint16_t zone) override { return zone == 2 ? "fidonet" : ""; }
};

// The real header builder makes the 58 bytes, with no password, from 2:5020/1 to 2:5020/2. The
// version is then patched in afterwards, so a test can ask for a value the builder would not
// write. Only the low byte at offset 18 is replaced, which is enough for small versions such as 1.
std::string Header58(uint16_t version = 2) {
    TCaptureLog log;
    TFidoPacketHeader h(log);
    TFidoPacketKey key;
    key.Set(PktType2Plus, TAddress(2, 5020, 1, 0), TAddress(2, 5020, 2, 0), "");
    h.BuildRaw(key);
    h.Raw[18] = (unsigned char)version;
    return std::string((const char*)h.Raw, 58);
}

// One message in the Type 2 layout, little-endian: signature 2, nodes 1 and 2, net 0x139C (5020)
// twice, then attribute and cost words of 0. The strings add 20 + 3 + 5 + 5 = 33 bytes, so the
// text starts at offset 47. Both literals are given explicit lengths because they hold NULs, where
// a plain conversion to std::string would stop.
std::string Packed(const std::string& text) {
    return std::string("\x02\x00\x01\x00\x02\x00\x9c\x13\x9c\x13\x00\x00\x00\x00", 14) +
           std::string("01 Jan 24  00:00:00\0To\0From\0Subj\0", 33) + text + std::string(1, '\0');
}

class PacketTest : public ::testing::Test {
protected:
    TCaptureLog log;
    TScratchDir dir;
    TNodes nodes;
    TFidoMsg msg{log};

    // Fills the shared msg anew, so a second call replaces the message of the first and a test
    // must write msg out before calling again. The body goes in by strlen, so it cannot hold a
    // NUL. CreateMessage has to come before SetOrigin, which takes the address from msg.Orig.
    void MakeEcho(const char* area, const char* body) {
        msg.CreateMessage(TAddress(2, 5020, 1, 0), TAddress(2, 5020, 2, 0), "Alice", "All", "Topic",
                          TFidoAttr::Private | TFidoAttr::Crash);
        TFidoSubFields::SetLine(msg.SubFields.AreaLine, area);
        msg.Echomail = 1;
        msg.SubFields.SetTear(nullptr);
        msg.SubFields.SetOrigin("Test system", msg.Orig);
        msg.Text.PutBlock(body, strlen(body));
    }
    // Reads every message of the one packet in the folder.
    std::vector<std::string> ReadAll(const std::string& folder, TFidoPacket& pkt) {
        std::vector<std::string> subjects;
        TFidoPackets in(log, &nodes);
        in.SetReadDirectory(folder.c_str());
        if (!in.OpenFirstPacket(pkt)) return subjects;
        TFidoMsg m(log);
        while (pkt.IsMessage() && pkt.ReadMessage(m))
            subjects.emplace_back(m.Header.subject);
        return subjects;
    }
};

TEST_F(PacketTest, WrittenUnderQqqAndRenamedWhenComplete) {
    // With a separate temporary folder, the two listings show where the file is at each stage: in
    // tmp while open, in out once closed.
    const std::string out = dir / "out", tmp = dir / "tmp";
    TFidoPacketsWrite set(log, &nodes);
    set.SetPktDirectory(out.c_str(), tmp.c_str());
    TFidoPacketWrite* p = set.CreatePacket(TAddress(2, 5020, 1, 0), TAddress(2, 5020, 2, 0));
    ASSERT_TRUE(p);
    // As long as a packet is open, asking again for the same pair of addresses must give the same
    // object; otherwise each message would land in a file of its own.
    EXPECT_EQ(set.CreatePacket(TAddress(2, 5020, 1, 0), TAddress(2, 5020, 2, 0)), p);
    MakeEcho("AREA.ONE", "first\r");
    ASSERT_TRUE(p->WriteMessage(msg));
    MakeEcho("AREA.TWO", "second\r");
    ASSERT_TRUE(p->WriteMessage(msg));
    auto names = ListDir(tmp);
    ASSERT_EQ(names.size(), 1u);
    // The base name is eight characters long, so the extension starts at index 8 and a full name
    // such as 0000000a.pkt has 12.
    EXPECT_EQ(names[0].substr(8), ".qqq");
    EXPECT_TRUE(ListDir(out).empty());
    ASSERT_TRUE(set.ClosePacket(p));
    EXPECT_TRUE(ListDir(tmp).empty());
    names = ListDir(out);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].size(), 12u);
    EXPECT_EQ(names[0].substr(8), ".pkt");
    // A new call after the close starts a new file.
    TFidoPacketWrite* q = set.CreatePacket(TAddress(2, 5020, 1, 0), TAddress(2, 5020, 2, 0));
    ASSERT_TRUE(q);
    EXPECT_STREQ(q->Header.Key.Password, "PW2");
    ASSERT_TRUE(set.ClosePacket(q));
    EXPECT_EQ(ListDir(out).size(), 2u);

    // names still holds the listing taken before the second packet was closed, so names[0] is
    // surely the file with the two messages and not the empty one.
    const std::string bytes = ReadFile(out + "/" + names[0]);
    // A closed packet ends with a zero word. The text before it ends in a carriage return and its
    // own NUL, so without the end word the last two bytes would be "\r\0" and this would fail.
    EXPECT_EQ(bytes.substr(bytes.size() - 2), std::string(2, '\0'));
    TFidoPacket pkt(log);
    TFidoPackets in(log, &nodes);
    in.SetReadDirectory(out.c_str());
    ASSERT_TRUE(pkt.OpenPacket((out + "/" + names[0]).c_str()));
    EXPECT_EQ(pkt.Header.Key.Type, PktType2Plus);
    EXPECT_STREQ(pkt.Header.Key.Password, "PW2");
    TFidoMsg m(log);
    ASSERT_TRUE(pkt.IsMessage());
    ASSERT_TRUE(pkt.ReadMessage(m));
    EXPECT_STREQ(TFidoSubFields::GetText(m.SubFields.AreaLine), "AREA.ONE");
    // The body was put in as "first\r" and is expected back with one more carriage return. The
    // tear and origin lines are absent because reading moves them out of the text into SubFields.
    EXPECT_EQ(std::string(m.GetTextStart(), m.GetTextLength()), "first\r\r");
    EXPECT_EQ(m.Attr.Bits, TFidoAttr::Private | TFidoAttr::Crash);
    EXPECT_NE(m.Header.dateArrived.date, 0);
    ASSERT_TRUE(pkt.ReadMessage(m));
    EXPECT_STREQ(TFidoSubFields::GetText(m.SubFields.AreaLine), "AREA.TWO");
    EXPECT_FALSE(pkt.IsMessage());
    // The streamed part of a gtest macro is evaluated only when the check fails, so log.lines[0]
    // is not touched while the list is empty.
    EXPECT_TRUE(log.lines.empty()) << log.lines[0];
}

// A clock that stands still. It has the signature SetClockOverride takes and returns the same
// second on each call (14 November 2023, 22:13:20 UTC).
unsigned long FixedNow() {
    return 1700000000UL;
}

// Started by FinishedPacketReachesTheDiskBeforeItsName: writes one packet into $KAZ_PACKET_DIR.
TEST_F(PacketTest, ChildWritesOnePacket) {
    // In a normal run of the whole program this test skips itself. It does its work only in the
    // process that the next test starts with KAZ_PACKET_CHILD set.
    if (!kaztest::IsChildTest("KAZ_PACKET_CHILD")) GTEST_SKIP() << "started by FinishedPacketReachesTheDisk";
    TFidoPacketsWrite set(log, &nodes);
    // A null temporary folder makes the ".qqq" file grow in the final folder itself, so closing
    // the packet is a rename within one directory.
    set.SetPktDirectory(getenv("KAZ_PACKET_DIR"), nullptr);
    TFidoPacketWrite* p = set.CreatePacket(TAddress(2, 5020, 1, 0), TAddress(2, 5020, 2, 0));
    ASSERT_TRUE(p);
    MakeEcho("AREA.ONE", "first\r");
    ASSERT_TRUE(p->WriteMessage(msg));
    ASSERT_TRUE(set.ClosePacket(p));
}

// Runs this same program under strace, limited to the child test, and reads the order of system
// calls from the trace. A name that appears before the data is synced could, after a power loss,
// belong to an empty or partial packet, and looking at the folder afterwards could not show that.
TEST_F(PacketTest, FinishedPacketReachesTheDiskBeforeItsName) {
    if (!kaztest::HaveProgram("strace")) GTEST_SKIP() << "strace is not installed (Debian package strace)";
    // An installed strace may still be barred from tracing, for example inside a container, so a
    // trial run on "true" decides between skipping and testing.
    if (kaztest::RunPeer({"strace", "-qq", "-o", "/dev/null", "true"}, 30) != 0)
        GTEST_SKIP() << "strace cannot trace here";
    char self[4096] = {};
    // readlink does not add a NUL. The zeroed array and the size reduced by one make sure the path
    // is terminated.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string out = dir / "out", trace = dir / "trace";
    // The child inherits the environment, so both variables must be set before RunPeer starts it.
    setenv("KAZ_PACKET_CHILD", "1", 1);
    setenv("KAZ_PACKET_DIR", out.c_str(), 1);
    // The -y option prints the path behind each file descriptor. Without it an fsync line would
    // show only a number, and the search for ".qqq" below would drop it. The -f option also
    // follows threads and child processes.
    const int rc = kaztest::RunPeer({"strace", "-f", "-qq", "-y", "-o", trace, "-e",
                                     "trace=fsync,fdatasync,rename,renameat,renameat2,link,linkat", self,
                                     "--gtest_filter=PacketTest.ChildWritesOnePacket"},
                                    120, dir / "child.out");
    // Cleared before the first check on the result, because a failing ASSERT leaves the test at
    // once and would keep the variables set for whatever runs later in this process.
    unsetenv("KAZ_PACKET_CHILD");
    unsetenv("KAZ_PACKET_DIR");
    ASSERT_EQ(rc, 0) << ReadFile(dir / "child.out");
    ASSERT_EQ(ListDir(out).size(), 1u);
    std::stringstream lines(ReadFile(trace));
    bool synced = false, renamed = false;
    for (std::string line; std::getline(lines, line);) {
        // Keeps only calls on the unfinished packet. A rename still matches, since its old name
        // ends in ".qqq", while syncs of other files cannot count as the packet's own.
        if (line.find(".qqq") == std::string::npos) continue;
        // "sync(" is the common tail of fsync( and fdatasync(, so either call is accepted.
        if (line.find("sync(") != std::string::npos) synced = true;
        if (line.find("rename") != std::string::npos || line.find("link") != std::string::npos) {
            renamed = true;
            EXPECT_TRUE(synced) << "renamed before its bytes were synced: " << line;
            break;
        }
    }
    // Guards the loop: if no rename or link showed up in the trace, the order check inside it
    // would not have run and the test would pass without proving anything.
    EXPECT_TRUE(renamed) << ReadFile(trace);
}

// Names are drawn as rising hexadecimal numbers. If the probe draws 0000000a, the close would take
// 0000000b next; that number is occupied as 0000000B.PKT, so the packet must end up as
// 0000000c.pkt. The upper case matters because a case-sensitive file system would allow both
// spellings side by side.
TEST_F(PacketTest, FinalNameTakenMeanwhileIsPassedOver) {
    TZazTime::SetClockOverride(FixedNow); // no jump of the counter between the draws below
    const std::string out = dir / "out";
    TFidoPacketsWrite set(log, &nodes);
    set.SetPktDirectory(out.c_str(), nullptr);
    TFidoPacketWrite* p = set.CreatePacket(TAddress(2, 5020, 1, 0), TAddress(2, 5020, 2, 0));
    ASSERT_TRUE(p);
    MakeEcho("AREA.ONE", "first\r");
    ASSERT_TRUE(p->WriteMessage(msg));
    // Learn the next number, then let another program take the one after it, in upper case.
    TUniqueFileName probe(".pkt", out.c_str());
    TPath drawn;
    ASSERT_EQ(probe.GetFileName(drawn, nullptr), 1);
    // GetFileName leaves a file behind under the drawn name. It is removed so that the folder ends
    // with exactly the two files counted below.
    ASSERT_EQ(drawn.Remove(), 1);
    // strtoul stops at the dot, so the extension does not disturb the number.
    const unsigned long n = strtoul(drawn.GetName(), nullptr, 16);
    char taken[20], expected[20];
    snprintf(taken, sizeof taken, "%08lX.PKT", n + 1);
    snprintf(expected, sizeof expected, "%08lx.pkt", n + 2);
    WriteFileBytes(out + "/" + taken, "someone else's");
    ASSERT_TRUE(set.ClosePacket(p));
    // The override is not part of the fixture and would outlast this test, so the real clock is
    // put back as soon as the close has drawn its name.
    TZazTime::SetClockOverride(nullptr);
    const auto names = ListDir(out);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], taken);
    EXPECT_EQ(names[1], expected);
    EXPECT_EQ(ReadFile(out + "/" + taken), "someone else's");
    TFidoPacket pkt(log);
    ASSERT_TRUE(pkt.OpenPacket((out + "/" + expected).c_str()));
    TFidoMsg m(log);
    ASSERT_TRUE(pkt.ReadMessage(m));
    EXPECT_EQ(std::string(m.GetTextStart(), m.GetTextLength()), "first\r\r");
    EXPECT_TRUE(log.lines.empty()) << log.lines[0];
}

// A set destroyed with a packet still open must not make it look finished: the file keeps its
// ".qqq" name and gets no end word, so it is not taken for a complete packet.
TEST_F(PacketTest, OpenSetLeavesQqqWithoutEndWord) {
    const std::string out = dir / "out";
    {
        TFidoPacketsWrite set(log, &nodes);
        set.SetPktDirectory(out.c_str(), nullptr);
        TFidoPacketWrite* p = set.CreatePacket(TAddress(2, 5020, 1, 0), TAddress(2, 5020, 2, 0));
        ASSERT_TRUE(p);
        MakeEcho("A", "x\r");
        ASSERT_TRUE(p->WriteMessage(msg));
    }
    auto names = ListDir(out);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].substr(8), ".qqq");
    const std::string bytes = ReadFile(out + "/" + names[0]);
    EXPECT_EQ(bytes.back(), '\0'); // the message text's NUL, not an end word after it
    EXPECT_NE(bytes[bytes.size() - 2], '\0');
}

// Of the three options only 2100 selects Type 2000; 0 and 1 both give Type 2+. The extension
// follows the type, .p2k or .pkt, which is what the count at the end relies on.
TEST_F(PacketTest, NodeOptionChoosesType) {
    nodes.TypeByNode = {{2, 0}, {3, 2100}, {4, 1}};
    TFidoPacketsWrite set(log, &nodes);
    set.SetPktDirectory((dir / "out").c_str(), nullptr);
    for (uint16_t node : {2, 3, 4}) {
        TFidoPacketWrite* p = set.CreatePacket(TAddress(2, 5020, 1, 0), TAddress(2, 5020, node, 0));
        ASSERT_TRUE(p);
        EXPECT_EQ(p->Header.Key.Type, node == 3 ? PktType2000 : PktType2Plus);
        ASSERT_TRUE(set.ClosePacket(p));
    }
    int p2k = 0, pkt = 0;
    // Both branches of the conditional are int variables, so the increment applies to whichever
    // one the extension selects.
    for (const std::string& n : ListDir(dir / "out"))
        (n.substr(8) == ".p2k" ? p2k : pkt)++;
    EXPECT_EQ(p2k, 1);
    EXPECT_EQ(pkt, 2);
}

TEST_F(PacketTest, NodeRecordsAndDomainsFromTheConfiguration) {
    // The packet type option and packet password come from the destination's node record, the
    // domain names of a Type 2000 header from the AKA list.
    const std::string ini = dir / "ini";
    mkdir(ini.c_str(), 0700);
    // Zone 2 is listed under the fidonet domain, and both packet addresses lie in zone 2, so both
    // domain fields of the header are expected to be "fidonet".
    WriteFileBytes(ini + "/zaz.ini", "[System]\r\nMainAddress=2:5020/1\r\n[Domain]\r\nfidonet=FidoNet\r\n"
                                     "[Domainfidonet]\r\nZones=1 2 3\r\nDomainName=fidonet\r\n");
    TProfileFullPath path(ini.c_str());
    TNodeProfile profile(path);
    // Value-initialised, so the options not set here are zero when the record is written. The tag
    // is the address by which the packet set later finds the record, so it must be the text form
    // of the destination, 2:5020/3.
    TNodeOptions n{};
    szcopy(n.tag, "2:5020/3", sizeof n.tag);
    szcopy(n.PacketPassword, "PKTPW", sizeof n.PacketPassword);
    n.AltPktType = 2100;
    profile.WriteData(n);
    TMailerProfile mailer(path);
    TAkaList akas(log, mailer);
    // The AKA list is read before the packet set is used, because CreatePacket builds the Type
    // 2000 header, domain names included, at once.
    akas.ReadAkas();

    TFidoPacketsWrite set(log, profile, &akas);
    set.SetPktDirectory((dir / "out").c_str(), nullptr);
    TFidoPacketWrite* p2k = set.CreatePacket(TAddress(2, 5020, 1, 0), TAddress(2, 5020, 3, 0));
    ASSERT_TRUE(p2k);
    EXPECT_EQ(p2k->Header.Key.Type, PktType2000);
    EXPECT_STREQ(p2k->Header.Key.Password, "PKTPW");
    EXPECT_STREQ(p2k->Header.Raw2000.OrigDomain, "fidonet");
    EXPECT_STREQ(p2k->Header.Raw2000.DestDomain, "fidonet");
    TFidoPacketWrite* plain = set.CreatePacket(TAddress(2, 5020, 1, 0), TAddress(2, 5020, 4, 0));
    ASSERT_TRUE(plain); // no node record: Type 2+ without password
    EXPECT_EQ(plain->Header.Key.Type, PktType2Plus);
    EXPECT_STREQ(plain->Header.Key.Password, "");
}

// A full round trip through a Type 2000 packet. The message's addresses differ from the packet's
// in zone, net and point, so values wrongly taken from the packet header would show up.
TEST_F(PacketTest, Type2000KeepsEveryField) {
    nodes.TypeByNode = {{2, 2100}};
    TFidoPacketsWrite set(log, &nodes);
    set.SetPktDirectory((dir / "out").c_str(), nullptr);
    TFidoPacketWrite* p = set.CreatePacket(TAddress(2, 5020, 1, 0), TAddress(2, 5020, 2, 0));
    ASSERT_TRUE(p);
    MakeEcho("P2K.AREA", "Body line\r");
    msg.Orig = TAddress(2, 5020, 1, 7);
    msg.Dest = TAddress(3, 600, 2, 9);
    TFidoSubFields::SetLine(msg.SubFields.Reply, "2:5020/9 1234abcd");
    TFidoSubFields::SetLine(msg.SubFields.RfcId, "<x@y>");
    TFidoSubFields::SetLine(msg.SubFields.OtherKludge, "ODD thing");
    TFidoSubFields::SetLine(msg.SubFields.Tid, "Tosser 2");
    msg.SubFields.AddVia();
    msg.AddSeenList(TAddressList(4, 4));
    msg.Imp->SeenByIn.Add(TAddressX(1, 100, 1, 0));
    msg.Imp->PathIn.Add(TAddressX(2, 5030, 3, 0));
    // Adds the system's own addresses to the lists prepared above. The path keeps travel order:
    // 2:5030/3 was there first, so 2:5020/1 is expected at index 1, and SEEN-BY grows from one
    // entry to three.
    msg.SetSeenPathKludges(TAddress(2, 5020, 1, 0), TAddress(2, 5020, 2, 0));
    // The message id and the time zone are made when the message is created and differ from run to
    // run, so they are copied here to compare with after reading.
    const std::string msgId = TFidoSubFields::GetText(msg.SubFields.MsgId);
    const std::string tz = TFidoSubFields::GetText(msg.SubFields.Tzutc);
    ASSERT_TRUE(p->WriteMessage(msg));
    // The same message is written twice. The second copy shows that writing did not use up msg,
    // and that the reader stops exactly at the end of the first message.
    ASSERT_TRUE(p->WriteMessage(msg));
    ASSERT_TRUE(set.ClosePacket(p));
    auto names = ListDir(dir / "out");
    ASSERT_EQ(names.size(), 1u);

    TFidoPacket pkt(log);
    ASSERT_TRUE(pkt.OpenPacket((dir / "out/" + names[0]).c_str()));
    EXPECT_EQ(pkt.Header.Key.Type, PktType2000);
    EXPECT_STREQ(pkt.Header.Raw2000.OrigDomain, "fidonet");
    EXPECT_STREQ(pkt.Header.Key.Password, "PW2");
    for (int i = 0; i < 2; i++) {
        TFidoMsg m(log);
        ASSERT_TRUE(pkt.ReadMessage(m));
        EXPECT_EQ(m.Orig, TAddress(2, 5020, 1, 7));
        EXPECT_EQ(m.Dest, TAddress(3, 600, 2, 9));
        EXPECT_STREQ(m.Header.fromUserName, "Alice");
        EXPECT_STREQ(m.Header.toUserName, "All");
        EXPECT_STREQ(m.Header.subject, "Topic");
        EXPECT_STREQ(m.Header.DateTime, msg.Header.DateTime);
        EXPECT_EQ(m.Attr.Bits, TFidoAttr::Private | TFidoAttr::Crash);
        TFidoSubFields& s = m.SubFields;
        EXPECT_STREQ(TFidoSubFields::GetText(s.AreaLine), "P2K.AREA");
        // One side is a std::string, so EXPECT_EQ compares the characters; the checks with two C
        // strings need EXPECT_STREQ, as EXPECT_EQ would compare pointers.
        EXPECT_EQ(TFidoSubFields::GetText(s.MsgId), msgId);
        EXPECT_STREQ(TFidoSubFields::GetText(s.Reply), "2:5020/9 1234abcd");
        EXPECT_STREQ(TFidoSubFields::GetText(s.RfcId), "<x@y>");
        EXPECT_STREQ(TFidoSubFields::GetText(s.OtherKludge), "ODD thing");
        EXPECT_STREQ(TFidoSubFields::GetText(s.Pid), "Kazorin 0.400");
        EXPECT_STREQ(TFidoSubFields::GetText(s.Tid), "Tosser 2");
        EXPECT_EQ(TFidoSubFields::GetText(s.Tzutc), tz);
        EXPECT_STREQ(TFidoSubFields::GetText(s.Chrs), "IBMPC 2");
        EXPECT_STREQ(TFidoSubFields::GetText(s.Tear), "Kazorin 0.400");
        EXPECT_STREQ(TFidoSubFields::GetText(s.Origin), "Test system (2:5020/1)");
        EXPECT_EQ(s.Via.GetLineCount(), 0); // Via lines do not travel in this form
        EXPECT_EQ(std::string(m.GetTextStart(), m.GetTextLength()), "Body line\r\r");
        ASSERT_EQ(m.Imp->SeenByIn.GetItemsInContainer(), 3);
        EXPECT_EQ(m.Imp->SeenByIn.GetItem(0), TAddress(1, 100, 1, 0));
        ASSERT_EQ(m.Imp->PathIn.GetItemsInContainer(), 2);
        EXPECT_EQ(m.Imp->PathIn.GetItem(1), TAddress(2, 5020, 1, 0));
    }
    EXPECT_FALSE(pkt.IsMessage());
    EXPECT_TRUE(log.lines.empty()) << log.lines[0];
}

// Four names and a folder, of which two count as packets. The extension is matched without regard
// to case, and it must be the last part of the name, so "0000000c.pkt.old" is passed over. The
// extension also decides the expected format, which is why the same valid bytes fail as ".p2k".
TEST_F(PacketTest, DirectoryListsPacketsOnly) {
    const std::string in = dir / "in";
    mkdir(in.c_str(), 0700);
    // A valid header followed directly by the end word: a packet without messages, which still
    // opens.
    const std::string good = Header58() + std::string(2, '\0');
    for (const char* name : {"0000000a.PKT", "0000000b.p2k", "0000000c.pkt.old", "0000000d"})
        WriteFileBytes(in + "/" + name, good);
    mkdir((in + "/dir.pkt").c_str(), 0700);
    TFidoPackets set(log, &nodes);
    set.SetReadDirectory(in.c_str());
    TFidoPacket pkt(log);
    std::vector<std::string> opened;
    for (bool ok = set.OpenFirstPacket(pkt); ok; ok = set.OpenNextPacket(pkt))
        opened.push_back(pkt.GetName());
    // The p2k file has no Type 2000 header: it is set aside, the other one opens.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_NE(opened[0].find("0000000a.PKT"), std::string::npos);
    EXPECT_TRUE(log.Has("Can't read packet header"));
    EXPECT_TRUE(log.Has("0000000b.p2b"));
}

TEST_F(PacketTest, RelativeAndOverlongInboundDirectories) {
    const std::string in = dir / "in";
    mkdir(in.c_str(), 0700);
    WriteFileBytes(in + "/0000000a.pkt", Header58() + Packed("text") + std::string(2, '\0'));
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    TFidoPackets set(log, &nodes);
    set.SetReadDirectory("in");
    TFidoPacket pkt(log);
    // The results are copied into local variables and the packet is closed, so that the old
    // working directory is back before the EXPECT lines judge them.
    const bool found = set.OpenFirstPacket(pkt);
    const std::string name = found ? pkt.GetName() : "";
    pkt.ClosePacket();
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_TRUE(found);
    // The name keeps the relative folder as it was given and is not made absolute.
    EXPECT_EQ(name, "in/0000000a.pkt");

    // A folder longer than the field is refused by name, not cut into another (or the current) one.
    log.Clear();
    // The last component alone has 256 characters, so the path passes the limit however short the
    // scratch folder's own path is.
    set.SetReadDirectory((in + "/" + std::string(256, 'x')).c_str());
    EXPECT_FALSE(set.OpenFirstPacket(pkt));
    EXPECT_TRUE(log.Has("Inbound directory longer than 255 bytes refused: "));

    // A folder that fits, but whose packet's path would not: the packet stays, and the log says why.
    log.Clear();
    std::string deep = in + "/";
    // Builds a path of 250 or 251 characters from components of at most 100, since common file
    // systems limit a single name to 255. From 40 characters it grows to 141, then 242, then adds
    // 8 and a slash to reach 251. The folder fits, but the 12 characters of the packet name bring
    // it to 263.
    while (deep.size() < 250)
        deep += std::string(std::min<size_t>(100, 250 - deep.size()), 'd') + "/";
    std::filesystem::create_directories(deep);
    const std::string kept = deep + "0000000b.pkt";
    ASSERT_GT(kept.size(), 255u);
    WriteFileBytes(kept, Header58() + Packed("text") + std::string(2, '\0'));
    set.SetReadDirectory(deep.c_str());
    EXPECT_FALSE(set.OpenFirstPacket(pkt));
    EXPECT_TRUE(log.Has("Packet 0000000b.pkt not tossed: its path would pass 255 bytes"));
    // The packet was skipped, not judged bad, so it must still be there under its own name.
    EXPECT_TRUE(std::filesystem::exists(kept));
}

// Two ways for a header to fail: a complete one with version 1, and one cut to 40 of its 58 bytes.
// Each is renamed to .bad, and the walk through the folder goes on to the good packet.
TEST_F(PacketTest, BadHeadersAreSetAside) {
    const std::string in = dir / "in";
    mkdir(in.c_str(), 0700);
    WriteFileBytes(in + "/00000001.pkt", Header58(1) + std::string(2, '\0'));
    WriteFileBytes(in + "/00000002.pkt", Header58().substr(0, 40));
    WriteFileBytes(in + "/00000003.pkt", Header58() + Packed("ok") + std::string(2, '\0'));
    // Packets come in the order the directory lists them, which differs between file systems:
    // go through every one, so both bad headers are met wherever the good packet stands.
    TFidoPacket pkt(log);
    TFidoPackets set(log, &nodes);
    set.SetReadDirectory(in.c_str());
    std::vector<std::string> subjects;
    TFidoMsg m(log);
    for (bool ok = set.OpenFirstPacket(pkt); ok; ok = set.OpenNextPacket(pkt))
        while (pkt.IsMessage() && pkt.ReadMessage(m))
            subjects.emplace_back(m.Header.subject);
    EXPECT_EQ(subjects, std::vector<std::string>{"Subj"});
    // The good packet keeps its name, since reading alone neither removes nor renames it.
    auto names = ListDir(in);
    EXPECT_EQ(names, (std::vector<std::string>{"00000001.bad", "00000002.bad", "00000003.pkt"}));
    EXPECT_TRUE(log.Has("Unknown packet format version: 0x0001"));
    EXPECT_TRUE(log.Has("Short packet header"));
    EXPECT_TRUE(log.Has("Packet renamed to 'bad'"));
}

TEST_F(PacketTest, EndOfPacket) {
    // What may follow the last message. After the end word, 20 zero bytes pass as padding, 150
    // zeros are reported, and so is a single non-zero byte after only five zeros. With no tail the
    // end word is missing, and the value 3 is neither an end word nor a message signature.
    struct {
        std::string tail;
        const char* line; // null: no line
        bool readsOne;
    } table[] = {
        {std::string(2, '\0') + std::string(20, '\0'), nullptr, true},
        {std::string(2, '\0') + std::string(150, '\0'), "Extra bytes at the end of packet", true},
        {std::string(2, '\0') + std::string(5, '\0') + "x", "Extra bytes at the end of packet", true},
        {"", "Unexpected end of packet", true},
        {std::string("\x03\x00", 2), "Wrong message signature", true},
    };
    for (auto& t : table) {
        log.Clear();
        const std::string name = dir / "t.pkt";
        WriteFileBytes(name, Header58() + Packed("text") + t.tail);
        TFidoPacket pkt(log);
        ASSERT_TRUE(pkt.OpenPacket(name.c_str()));
        TFidoMsg m(log);
        ASSERT_TRUE(pkt.IsMessage());
        ASSERT_TRUE(pkt.ReadMessage(m));
        // A word of 3 is not zero, so IsMessage takes it for the start of a message and only
        // ReadMessage finds the signature wrong. In the other rows IsMessage itself recognises the
        // end, and logs it where needed.
        if (t.tail.size() == 2 && t.tail[0] == 3) {
            EXPECT_TRUE(pkt.IsMessage());
            EXPECT_FALSE(pkt.ReadMessage(m));
            EXPECT_FALSE(pkt.IsMessage()); // a loop that does not look at ReadMessage ends
            EXPECT_TRUE(pkt.IsDamaged());
        } else {
            EXPECT_FALSE(pkt.IsMessage());
        }
        if (t.line)
            EXPECT_TRUE(log.Has(t.line)) << t.line;
        else
            EXPECT_TRUE(log.lines.empty()) << log.lines[0];
    }
}

// Messages broken off in the middle. The first row has the signature and two more bytes, and the
// log counts only those after the signature, hence "2 bytes read". The second has the whole fixed
// part, but its date string ends at the end of the file without a NUL.
TEST_F(PacketTest, DamagedMessagesFailWithoutOverrun) {
    struct {
        std::string body;
        const char* line;
    } table[] = {
        {std::string("\x02\x00\x01\x00", 4), "Error reading message header (2 bytes read)"},
        {std::string("\x02\x00", 2) + std::string(12, '\0') + "01 Jan 24  00:00:00",
         "Unexpected end of message"},
    };
    for (auto& t : table) {
        log.Clear();
        const std::string name = dir / "d.pkt";
        WriteFileBytes(name, Header58() + t.body);
        TFidoPacket pkt(log);
        ASSERT_TRUE(pkt.OpenPacket(name.c_str()));
        TFidoMsg m(log);
        EXPECT_TRUE(pkt.IsMessage());
        EXPECT_FALSE(pkt.ReadMessage(m));
        EXPECT_TRUE(log.Has(t.line)) << t.line;
        // Renamed explicitly here, to show that d.pkt becomes d.bad on request even after a failed
        // read.
        pkt.RenameToBad();
        EXPECT_TRUE(ReadFile(dir / "d.bad").size() > 0);
        remove((dir / "d.bad").c_str());
    }
    // A text that runs to the end of the file without its NUL is no message.
    log.Clear();
    const std::string name = dir / "e.pkt";
    // The fixed part and the strings take 14 + 33 = 47 bytes, so this keeps the first two letters
    // of the text and drops its NUL and the end word.
    WriteFileBytes(name, Header58() + Packed("text").substr(0, 47 + 2));
    TFidoPacket pkt(log);
    ASSERT_TRUE(pkt.OpenPacket(name.c_str()));
    TFidoMsg m(log);
    EXPECT_FALSE(pkt.ReadMessage(m));
    EXPECT_TRUE(log.Has("Unexpected end of message: its text has no end"));
    EXPECT_FALSE(pkt.IsMessage());
    EXPECT_TRUE(pkt.IsDamaged());
}

// Every message a reader gets from a packet cut at each byte: the loop that never checks
// ReadMessage's answer ends, only whole messages come out, and the packet is kept as bad.
struct TCutRead {
    // Texts of the messages for which ReadMessage returned true, in packet order.
    std::vector<std::string> Texts;
    bool Damaged = false;
    // True once IsMessage has answered false within the allowed number of tries. It stays false if
    // the packet would not open, so the callers' check on it also catches that case.
    bool Ended = false;
};

// Plays a careless caller: it goes on after a failed read and then asks for the packet to be
// removed. The callers use it to prove that damage still ends the loop and still keeps the file.
TCutRead ReadCut(TCaptureLog& log, const std::string& name) {
    TCutRead r;
    TFidoPacket pkt(log);
    if (!pkt.OpenPacket(name.c_str())) return r;
    TFidoMsg m(log);
    // The bound turns an endless loop into a failed check. It is well above the three messages of
    // the longest packet used here.
    for (int tries = 0; tries < 20; ++tries) {
        if (!pkt.IsMessage()) {
            r.Ended = true;
            break;
        }
        if (pkt.ReadMessage(m)) r.Texts.emplace_back(m.GetTextStart(), m.GetTextLength());
    }
    // The state is taken before RemovePacket, which closes the matter of the file. A damaged
    // packet is not deleted by that call but kept under its bad extension, and the callers look
    // for it there.
    r.Damaged = pkt.IsDamaged();
    pkt.RemovePacket();
    return r;
}

// The messages take 62, 59 and 54 bytes, so they end at 120, 179 and 233 of 235. A cut at 119 must
// give no text and one at 120 exactly one. At 233 and 234 all three are whole, but the packet
// still counts as damaged because its end word is missing or halved.
TEST_F(PacketTest, PacketCutAnywhereGivesOnlyItsWholeMessages) {
    const std::vector<std::string> texts = {"first message\r", "second one\r", "third\r"};
    std::string bytes = Header58();
    std::vector<size_t> ends;
    for (const std::string& t : texts) {
        bytes += Packed(t);
        ends.push_back(bytes.size());
    }
    bytes += std::string(2, '\0');
    const std::string name = dir / "c.pkt";
    for (size_t cut = 58; cut < bytes.size(); ++cut) {
        log.Clear();
        WriteFileBytes(name, bytes.substr(0, cut));
        const TCutRead r = ReadCut(log, name);
        const size_t whole =
            size_t(std::count_if(ends.begin(), ends.end(), [&](size_t e) { return e <= cut; }));
        ASSERT_TRUE(r.Ended) << "cut at " << cut;
        ASSERT_EQ(r.Texts.size(), whole) << "cut at " << cut;
        for (size_t i = 0; i < whole; ++i)
            EXPECT_EQ(r.Texts[i], texts[i]) << "cut at " << cut;
        EXPECT_TRUE(r.Damaged) << "cut at " << cut;
        EXPECT_FALSE(log.lines.empty()) << "cut at " << cut;
        EXPECT_EQ(ReadFile(dir / "c.bad"), bytes.substr(0, cut)) << "cut at " << cut;
        // Removed so that a file left by this cut cannot satisfy the check for the next one.
        remove((dir / "c.bad").c_str());
    }
}

// Like Packed, but with names and subject chosen by the test. The date is 19 characters and its
// NUL, hence the length of 20. No width is enforced here, so fields may be longer than a header
// can hold.
std::string PackedWith(const std::string& to, const std::string& from, const std::string& subject) {
    return std::string("\x02\x00\x01\x00\x02\x00\x9c\x13\x9c\x13\x00\x00\x00\x00", 14) +
           std::string("01 Jan 24  00:00:00\0", 20) + to + '\0' + from + '\0' + subject + '\0' + "text" +
           '\0';
}

// Names and subject come from outside and may hold line ends or terminal escapes. Printed raw, a
// CR LF in a name could start a log line that looks genuine, so control bytes must appear as text,
// with CR LF shown as \x0D\x0A.
TEST_F(PacketTest, OutsideTextNeitherBreaksNorForgesLogLines) {
    const std::string name = dir / "h.pkt";
    WriteFileBytes(name,
                   Header58() +
                       PackedWith("To\r\n! 27 Dec 10:00:00 forged", "From\x1b[2J", "Subj\rsecond\nthird") +
                       std::string(2, '\0'));
    TFidoPacket pkt(log);
    ASSERT_TRUE(pkt.OpenPacket(name.c_str()));
    TFidoMsg m(log);
    ASSERT_TRUE(pkt.ReadMessage(m));
    // Drops whatever reading logged, so that the checks below see only the lines of the two
    // PrintHeader calls.
    log.Clear();
    m.PrintHeader(log, 1);
    m.Header.PrintHeader(log, 1);
    ASSERT_FALSE(log.lines.empty());
    for (const std::string& line : log.lines)
        for (char c : line)
            EXPECT_FALSE((unsigned char)c < 0x20 || c == 0x7f) << line;
    EXPECT_TRUE(log.Has("From\\x1B[2J (2:5020/1) -> To\\x0D\\x0A! 27 Dec 10:00:00 forged")) << log.lines[0];
    EXPECT_TRUE(log.Has("Subj\\x0Dsecond\\x0Athird"));
}

TEST_F(PacketTest, OverlongHeaderFieldsAreCutWithOneLogLine) {
    const std::string name = dir / "l.pkt";
    WriteFileBytes(name, Header58() + PackedWith("To", std::string(500, 'f'), std::string(100000, 's')) +
                             Packed("next") + std::string(2, '\0'));
    TFidoPacket pkt(log);
    ASSERT_TRUE(pkt.OpenPacket(name.c_str()));
    TFidoMsg m(log);
    ASSERT_TRUE(pkt.ReadMessage(m));
    // The subject field has 72 bytes and the name fields 36, one of them for the NUL, so 71 and 35
    // characters remain.
    EXPECT_EQ(std::string(m.Header.subject), std::string(71, 's'));
    EXPECT_EQ(std::string(m.Header.fromUserName), std::string(35, 'f'));
    EXPECT_EQ(std::string(m.GetTextStart(), m.GetTextLength()), "text");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_TRUE(log.Has("Message header fields longer than their width were cut: from, subject"));
    ASSERT_TRUE(pkt.ReadMessage(m));
    // The second message can only be found if the surplus of the first one's fields was read
    // through to their NULs and not left in the stream.
    EXPECT_EQ(std::string(m.GetTextStart(), m.GetTextLength()), "next");
    EXPECT_EQ(log.lines.size(), 1u);
}

// Type 2000 messages built by hand, for damaged and oversized fields.
std::string P2kHeader(uint16_t minor = 100) {
    TCaptureLog log;
    TFidoPacketHeader h(log);
    TFidoPacketKey key;
    key.Set(PktType2000, TAddress(2, 1, 1, 0), TAddress(2, 1, 2, 0), "");
    h.Build2000(key, "", "");
    // Build2000 sets its own minor version, so the wanted one has to be put in after it and before
    // Pack turns the structure into bytes.
    h.Raw2000.PktVersionMinor = minor;
    unsigned char raw[AType2000HeaderV100::Size];
    h.Raw2000.Pack(raw);
    return std::string((const char*)raw, sizeof raw);
}

// Lays out a Type 2000 message: 76 fixed bytes, seven strings, a two-byte kludge count, the
// kludges, the SEEN-BY entries and the text. The count and text length in the header come from
// parameters, and textBytes may disagree with the text to imitate damage. Strings and kludges
// carry a one-byte length, so each can have at most 255 characters.
std::string P2kMessage(uint16_t seenBys, uint32_t textBytes, const std::string& text, const std::string& subj,
                       const std::vector<std::string>& kludges = {}, const std::string& msgId = "") {
    std::string h(76, '\0');
    memcpy(&h[0], "P2K", 3);
    // The year is little-endian: 0xE8, 0x07 is 0x07E8, or 2024. The bytes after the day stay zero,
    // which reads as midnight.
    h[27] = (char)0xE8, h[28] = 0x07, h[29] = 1, h[30] = 2; // 2024-01-02
    h[36] = (char)(seenBys & 0xFF), h[37] = (char)(seenBys >> 8);
    for (int i = 0; i < 4; i++)
        h[40 + i] = (char)(textBytes >> (8 * i));
    std::string s = h;
    for (const std::string& str :
         {std::string(), msgId, std::string("F"), std::string("T"), subj, std::string(), std::string()})
        s += (char)str.size() + str;
    s += (char)kludges.size() + std::string(1, '\0');
    for (const std::string& k : kludges)
        s += (char)k.size() + k;
    // Each entry is four 16-bit words, 2, 1, i and 0, so it takes 8 bytes; the damage test below
    // counts on that size.
    for (uint16_t i = 0; i < seenBys; i++)
        s += std::string("\x02\x00\x01\x00", 4) + (char)(i & 0xFF) + (char)(i >> 8) + std::string(2, '\0');
    return s + text;
}

TEST_F(PacketTest, Type2000LimitsAndDamage) {
    const std::string name = dir / "a.p2k";
    // Both limits are passed at once: 1100 SEEN-BY entries, of which 1000 are kept, and 70000
    // bytes of text, of which 65000 are kept and 5000 skipped. The small second message shows that
    // the surplus was read past and the next message is found at its proper place.
    WriteFileBytes(name, P2kHeader() + P2kMessage(1100, 70000, std::string(70000, 'x'), "big") +
                             P2kMessage(0, 5, "hello", "next"));
    TFidoPacket pkt(log);
    ASSERT_TRUE(pkt.OpenPacket(name.c_str()));
    TFidoMsg m(log);
    ASSERT_TRUE(pkt.ReadMessage(m));
    EXPECT_EQ(m.Imp->SeenByIn.GetItemsInContainer(), 1000);
    EXPECT_TRUE(log.Has("Message truncated (5000 bytes skipped)"));
    ASSERT_TRUE(pkt.ReadMessage(m));
    EXPECT_STREQ(m.Header.subject, "next");
    EXPECT_EQ(std::string(m.GetTextStart(), m.GetTextLength()), "hello");
    // The area string built by P2kMessage is empty, and a message without an area counts as
    // netmail.
    EXPECT_TRUE(m.IsNetmail());
    EXPECT_FALSE(pkt.IsMessage());

    // Each row breaks off in another section. With a one-letter subject the strings take 10 bytes
    // and the kludge count 2, so 76 + 12 + 80 leaves 10 of the 50 promised SEEN-BY entries. 76 + 5
    // ends right after the length byte of the recipient, before its letter.
    struct {
        std::string body;
        const char* line;
    } table[] = {
        {P2kMessage(0, 1000, "short", "s"), "Error reading message text"},
        {P2kMessage(50, 0, "", "s").substr(0, 76 + 12 + 80), "Error reading SeenBys"},
        {P2kMessage(0, 0, "", "subject").substr(0, 76 + 5), "Error reading message header strings"},
        {std::string("XYZ") + P2kMessage(0, 0, "", "s").substr(3), "Bad message header ID"},
    };
    for (auto& t : table) {
        log.Clear();
        WriteFileBytes(name, P2kHeader() + t.body);
        TFidoPacket bad(log);
        ASSERT_TRUE(bad.OpenPacket(name.c_str()));
        ASSERT_TRUE(bad.IsMessage());
        EXPECT_FALSE(bad.ReadMessage(m));
        EXPECT_TRUE(log.Has(t.line)) << t.line;
    }
    // A minor version other than 100 is refused when the packet is opened, and the file is set
    // aside as .p2b, the Type 2000 counterpart of .bad.
    WriteFileBytes(name, P2kHeader(101));
    TFidoPacket refused(log);
    EXPECT_FALSE(refused.OpenPacket(name.c_str()));
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"a.p2b"});
}

TEST_F(PacketTest, Type2000PacketCutAnywhereGivesOnlyItsWholeMessages) {
    const std::vector<std::string> texts = {"hello", "world!"};
    std::string bytes = P2kHeader();
    const size_t start = bytes.size();
    std::vector<size_t> ends;
    for (const std::string& t : texts) {
        bytes += P2kMessage(1, (uint32_t)t.size(), t, "s", {"PID: x"});
        ends.push_back(bytes.size());
    }
    const std::string name = dir / "c.p2k";
    // Starts one byte past the header, because a header alone is a valid empty packet in this
    // form. The first message has 76 + 10 + 2 + 7 + 8 + 5 = 108 bytes, so 107 of them must give no
    // text and all 108 give "hello".
    for (size_t cut = start + 1; cut < bytes.size(); ++cut) {
        log.Clear();
        WriteFileBytes(name, bytes.substr(0, cut));
        const TCutRead r = ReadCut(log, name);
        const size_t whole =
            size_t(std::count_if(ends.begin(), ends.end(), [&](size_t e) { return e <= cut; }));
        ASSERT_TRUE(r.Ended) << "cut at " << cut;
        ASSERT_EQ(r.Texts.size(), whole) << "cut at " << cut;
        for (size_t i = 0; i < whole; ++i)
            EXPECT_EQ(r.Texts[i], texts[i]) << "cut at " << cut;
        // Without an end mark, a cut between two messages cannot be told from the end.
        if (cut == ends[0]) continue;
        EXPECT_TRUE(r.Damaged) << "cut at " << cut;
        EXPECT_FALSE(log.lines.empty()) << "cut at " << cut;
        EXPECT_EQ(ReadFile(dir / "c.p2b"), bytes.substr(0, cut)) << "cut at " << cut;
        remove((dir / "c.p2b").c_str());
    }
}

TEST_F(PacketTest, Type2000OverlongSubjectIsCutWithALogLine) {
    const std::string name = dir / "l.p2k";
    // 200 characters still fit the one-byte length, so the field is valid in the packet and is cut
    // only when copied into the 72-byte subject.
    WriteFileBytes(name, P2kHeader() + P2kMessage(0, 2, "hi", std::string(200, 's')));
    TFidoPacket pkt(log);
    ASSERT_TRUE(pkt.OpenPacket(name.c_str()));
    TFidoMsg m(log);
    ASSERT_TRUE(pkt.ReadMessage(m));
    EXPECT_EQ(std::string(m.Header.subject), std::string(71, 's'));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_TRUE(log.Has("Message header fields longer than their width were cut: subject"));
}

// Fixes the text of both dumps, including the length printed after each string. For the password
// only the length, (6), may appear, so that logs do not reveal it.
TEST_F(PacketTest, Type2000DumpsNameEveryField) {
    TFidoPacketHeader h(log);
    TFidoPacketKey key;
    key.Set(PktType2000, TAddress(2, 5020, 1, 7), TAddress(2, 5020, 2, 0), "SECRET");
    h.Build2000(key, "fidonet", "");
    h.Raw2000.Dump(log);
    const std::vector<std::string> head(log.lines.begin(), log.lines.begin() + 8);
    EXPECT_EQ(head,
              (std::vector<std::string>{"   Id:               'P2K'", "   MainHeaderLen:    129",
                                        "   SubHeaderLen:     76", "   OrigAddr:         2:5020/1.7",
                                        "   OrigDomain:       'fidonet' (7)", "   DestAddr:         2:5020/2",
                                        "   DestDomain:       '' (0)", "   Password:         (6)"}));
    EXPECT_EQ(log.lines.back(), "   PktVersionMinor:  100");
    EXPECT_FALSE(log.Has("SECRET"));

    log.Clear();
    const std::string m = P2kMessage(3, 5, "hello", "Sub\rject");
    // In the order the strings have in a packet. The dump takes them from this array and only the
    // fixed fields from m: the id shown is "2:5020/1 abcd" although the one inside m is empty.
    const char* const strings[7] = {"", "2:5020/1 abcd", "F", "T", "Sub\rject", "AREA", "Org"};
    DumpPkt2000MessageHeader(log, reinterpret_cast<const unsigned char*>(m.data()), strings);
    EXPECT_TRUE(log.Has("   Written:          2024-01-02 00:00:00"));
    EXPECT_TRUE(log.Has("   SeenBys:          3"));
    EXPECT_TRUE(log.Has("   TextBytes:        5"));
    EXPECT_TRUE(log.Has("   MsgId:            '2:5020/1 abcd' (13)"));
    // The length counts the original eight bytes, while the carriage return is shown as four
    // visible characters.
    EXPECT_TRUE(log.Has("   MsgSubj:          'Sub\\x0Dject' (8)"));
    EXPECT_EQ(log.lines.back(), "   Organization:     'Org' (3)");
}

TEST_F(PacketTest, Type2000KludgesOfTextAndListAreBothKept) {
    // Another writer may leave kludge lines at the start of the text; they count as much as the list.
    const std::string name = dir / "k.p2k";
    // Three kludge lines, each opened by ^A and closed by a carriage return, stand before the
    // body. A hex escape takes in every hex digit that follows, so a kludge name beginning with A
    // to F could not be written straight after \x01 in one literal.
    const std::string text = "\x01INTL 2:1/2 2:1/1\r\x01MSGID: 2:1/1 abcd\r\x01X-ODD 1\rBody\r";
    WriteFileBytes(name, P2kHeader() +
                             P2kMessage(0, (uint32_t)text.size(), text, "s", {"PID: Other 1", "FLAGS DIR"}));
    TFidoPacket pkt(log);
    ASSERT_TRUE(pkt.OpenPacket(name.c_str()));
    TFidoMsg m(log);
    ASSERT_TRUE(pkt.ReadMessage(m));
    TFidoSubFields& s = m.SubFields;
    EXPECT_STREQ(TFidoSubFields::GetText(s.Intl), "2:1/2 2:1/1");
    EXPECT_STREQ(TFidoSubFields::GetText(s.MsgId), "2:1/1 abcd"); // the empty string takes nothing away
    EXPECT_STREQ(TFidoSubFields::GetText(s.OtherKludge), "X-ODD 1");
    EXPECT_STREQ(TFidoSubFields::GetText(s.Pid), "Other 1");
    // FLAGS DIR from the kludge list is turned into an attribute bit and does not remain as a
    // line.
    EXPECT_EQ(m.Attr.Bits, TFidoAttr::Direct);
    EXPECT_EQ(std::string(m.GetTextStart(), m.GetTextLength()), "Body\r");
}

// Counted fields of a Type 2000 message hold what a Type 2 packet cannot: a NUL inside the text (and
// after it the bytes of a packed message) and line ends inside kludge values. Passed on into a Type 2
// packet, the message stays one message with the kludges it had.
TEST_F(PacketTest, CountedFieldsForgeNothingInAType2Packet) {
    // A complete packed Type 2 message with its own sender and subject. The length of 41 takes in
    // the literal's closing NUL after the 40 bytes written out.
    const std::string forged = std::string("\x02\x00\x01\x00\x01\x00\x01\x00\x01\x00\x00\x00\x00\x00", 14) +
                               std::string("01 Jan 24  00:00:00\0All\0INJECTED\0Forged\0", 41) + "evil\r";
    const std::string text = "Hello\r" + std::string(1, '\0') + forged;
    const std::string in = dir / "f.p2k";
    // The kludge value and the message id each hold a carriage return and ^A, which in a Type 2
    // packet would begin a new kludge line: a REPLY in one case, a TOPT in the other.
    WriteFileBytes(in, P2kHeader() +
                           P2kMessage(0, (uint32_t)text.size(), text, "s",
                                      {"PID: x\r\x01REPLY: 9:9/9 forged"}, "2:1/1 abcd\r\x01TOPT 7") +
                           P2kMessage(0, 5, "after", "next"));
    TFidoPacket p2k(log);
    ASSERT_TRUE(p2k.OpenPacket(in.c_str()));
    TFidoPacketsWrite set(log, &nodes);
    set.SetPktDirectory((dir / "out").c_str(), nullptr);
    TFidoPacketWrite* out = set.CreatePacket(TAddress(2, 5020, 1, 0), TAddress(2, 5020, 2, 0));
    ASSERT_TRUE(out);
    TFidoMsg m(log);
    while (p2k.IsMessage() && p2k.ReadMessage(m))
        ASSERT_TRUE(out->WriteMessage(m));
    ASSERT_TRUE(set.ClosePacket(out));
    EXPECT_TRUE(log.Has("Header strings or kludge lines holding line ends or ^A made single lines: 2"));
    // The 15 are the NUL after "Hello", nine in the forged fixed part and five in its strings.
    // Left in, the first of them would end the text in a Type 2 packet and make the rest look like
    // the next message.
    EXPECT_TRUE(log.Has("Message text holding NUL bytes: 15 dropped (s)"));
    const auto names = ListDir(dir / "out");
    ASSERT_EQ(names.size(), 1u);

    TFidoPacket pkt(log);
    ASSERT_TRUE(pkt.OpenPacket((dir / "out/" + names[0]).c_str()));
    std::vector<std::string> from;
    ASSERT_TRUE(pkt.ReadMessage(m));
    from.emplace_back(m.Header.fromUserName);
    EXPECT_STREQ(m.Header.subject, "s");
    // A TOPT line that came through would set the destination point to 7, so 0 shows that it
    // stayed part of the message id.
    EXPECT_EQ(m.Dest.Point, 0);
    EXPECT_EQ(m.SubFields.Topt.GetLineCount(), 0);
    // Only the line end and ^A are taken out; the pieces on either side are joined, so nothing
    // else of the value is lost.
    EXPECT_STREQ(TFidoSubFields::GetText(m.SubFields.MsgId), "2:1/1 abcdTOPT 7");
    EXPECT_STREQ(TFidoSubFields::GetText(m.SubFields.Pid), "xREPLY: 9:9/9 forged");
    EXPECT_EQ(m.SubFields.Reply.GetLineCount(), 0);
    const std::string body(m.GetTextStart(), m.GetTextLength());
    EXPECT_EQ(body.find('\0'), std::string::npos);
    // The forged bytes are not thrown away. They remain as ordinary text inside the first message.
    EXPECT_NE(body.find("INJECTED"), std::string::npos);
    while (pkt.IsMessage() && pkt.ReadMessage(m))
        from.emplace_back(std::string(m.Header.fromUserName) + "/" + m.Header.subject);
    // Two messages went in and two come out, both from F; a sender INJECTED here would mean the
    // text had been split.
    EXPECT_EQ(from, (std::vector<std::string>{"F", "F/next"}));
    EXPECT_FALSE(pkt.IsDamaged());
}

TEST_F(PacketTest, ReadPositionCanBeSetBack) {
    const std::string name = dir / "r.pkt";
    WriteFileBytes(name, Header58() + Packed("one") + Packed("two") + std::string(2, '\0'));
    TFidoPacket pkt(log);
    ASSERT_TRUE(pkt.OpenPacket(name.c_str()));
    TFidoMsg m(log);
    ASSERT_TRUE(pkt.IsMessage());
    // Taken while the first message is next, so it is the position to return to after both
    // messages have been read.
    const unsigned long first = pkt.GetReadPosition();
    ASSERT_TRUE(pkt.ReadMessage(m));
    ASSERT_TRUE(pkt.ReadMessage(m));
    // Offset 10 lies inside the 58-byte header, where no message can start, so it is refused and
    // the packet remains usable.
    EXPECT_FALSE(pkt.SetReadPosition(10));
    ASSERT_TRUE(pkt.SetReadPosition(first));
    ASSERT_TRUE(pkt.ReadMessage(m));
    EXPECT_EQ(std::string(m.GetTextStart(), 3), "one");
}

} // namespace
