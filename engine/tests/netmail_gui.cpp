// The netmail layout offscreen: messages of the "netmail" area routed by route.ini (crash mail to
// its own destination, the host shortcut through the nodelist), tied to queued files by flavour and
// packed at send time into one temporary packet with the files of local attach messages; messages
// to this system, sent or locked ones never queued; empty netmail left out for NoEmptyNetmail;
// KillSent messages deleted and the others marked sent after the session.
#include "engine/fidoout.h"
#include "engine/tests/support/queuetest.h"
#include "fido/packet.h"
#include "nodelist/compile.h"
#include "nodelist/job.h"
#include "platform/writefault.h"
#include "prof/nodelist.h"
#include "tools/testkit/capturelog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace {

kaztest::TPrivateRunDirectory privateRunDirectory;
namespace fs = std::filesystem;
using kaztest::ReadFile;
using kaztest::TQueueFixture;
using kaztest::WriteText;

class NetmailTest : public ::testing::Test {
protected:
    void SetUp() override {
        TZazData* z = TZazData::GetZazData();
        TOutboundSetOptions o{};
        o.ScanFrontDoor = 1;
        z->mailer.WriteData(o);
        fx.WriteNetmailArea("NETJAM", 3);
        Route("HUB", "2:999/1", "2:998/All");
    }

    // The queue with a new, empty netmail area.
    TOutbound& Start() {
        TOutbound& q = fx.Start();
        TFidoOutbound& fido = q.GetFidoOutbound();
        fido.Initialize();
        EXPECT_TRUE(fido.GetArea().Create(0));
        fido.GetArea().Close();
        return q;
    }

    static void Route(const char* tag, const char* to, const char* filter) {
        TRouteOptions r{};
        szcopy(r.Tag, tag, sizeof r.Tag);
        r.Enabled = 1;
        szcopy(r.To, to, sizeof r.To);
        szcopy(r.Filter, filter, sizeof r.Filter);
        TZazData::GetZazData()->route.WriteData(r);
    }

    // A netmail from this system to dest; its number.
    unsigned long Write(TOutbound& q, const TAddress& dest, uint32_t attr, const char* subject = "Hello",
                        const char* body = "Some text\r") {
        TFidoMsg m(TLogWrite::GetNoLog());
        m.CreateMessage(TAddress(2, 999, 2), dest, "Alice Sender", "Bob", subject, attr);
        m.Text.PutBlock(body, strlen(body));
        EXPECT_TRUE(q.WriteNetmailMessage(m)) << subject;
        return m.MsgNum;
    }

    // Every queued file: "address attributes".
    static std::vector<std::string> Queued(TOutbound& q) {
        std::vector<std::string> out;
        for (unsigned i = 0; i < q.GetEntryCount(); ++i)
            for (TQueueFile* f : q.GetEntry(i)->Files) {
                if (!f->IsLive()) continue;
                char key[60];
                snprintf(key, sizeof key, "%s %x", q.GetEntry(i)->AddressText.GetString(), f->Attr);
                out.push_back(key);
            }
        std::sort(out.begin(), out.end());
        return out;
    }

    // The subjects of the messages of a packet.
    static std::vector<std::string> Subjects(const char* packet) {
        TFidoPacket p(TLogWrite::GetNoLog());
        std::vector<std::string> out;
        if (!p.OpenPacket(packet)) return out;
        TFidoMsg m(TLogWrite::GetNoLog());
        while (p.IsMessage() && p.ReadMessage(m))
            out.push_back(m.Header.subject);
        return out;
    }

    // Attributes of the stored message of a number, or 0xFFFFFFFF when it is gone.
    uint32_t StoredAttr(TOutbound& q, unsigned long number) {
        TMsgArea& area = q.GetFidoOutbound().GetArea();
        TMsgAreaOpen open(area);
        area.ScanMsgNumbers();
        TFidoMsg m(TLogWrite::GetNoLog());
        for (int i = 0; i < area.GetNumMessages(); ++i)
            if (area.ReadMessage(m, i) && m.MsgNum == number) return m.Attr;
        return 0xFFFFFFFFu;
    }

    TQueueFixture fx{false};
};

const uint32_t L = TFidoAttr::Local | TFidoAttr::Private;

TEST_F(NetmailTest, MessagesAreRoutedAndTiedByFlavour) {
    TOutbound& q = Start();
    Write(q, TAddress(2, 998, 5), L, "routed one");
    Write(q, TAddress(2, 998, 6), L, "routed two");
    Write(q, TAddress(2, 998, 7), L | TFidoAttr::Crash, "crash goes direct");
    Write(q, TAddress(2, 998, 8), L | TFidoAttr::Hold, "hold routed");
    Write(q, TAddress(3, 50, 1), L, "no route waits");
    Write(q, TAddress(2, 999, 2), L | TFidoAttr::Crash, "to ourselves");
    Write(q, TAddress(2, 998, 9), L | TFidoAttr::Sent, "already sent");
    Write(q, TAddress(2, 998, 9), L | TFidoAttr::Lock, "locked");
    Write(q, TAddress(2, 998, 9), L | TFidoAttr::FileAttach, (fx.root + "/a.bin").c_str());
    q.ScanOutbound();
    // Two normal messages share one file, the hold one has its own flavour; the attach its own
    // file; the crash message is queued for its destination, not along the route.
    EXPECT_EQ(Queued(q),
              (std::vector<std::string>{"2:998/7 4102", "2:999/1 1102", "2:999/1 1302", "2:999/1 2102"}));
    EXPECT_EQ(q.FindAddress(TAddress(3, 50, 1)), nullptr);
    EXPECT_EQ(q.FindAddress(TAddress(2, 999, 2)), nullptr);
    EXPECT_NE(fx.Log().find("Scanning FrontDoor outbound"), std::string::npos);
    // A second scan ties the same messages afresh, never twice.
    q.ScanOutbound();
    EXPECT_EQ(Queued(q).size(), 4u);
}

TEST_F(NetmailTest, PackedAtSendTimeAndNotedSentAfterwards) {
    // A file attach names its file in the message's subject of 71 characters: a short folder.
    kaztest::TScratchDir shortDir("kza", true);
    WriteText(shortDir.Path() + "/kill.bin", "killed\n");
    TOutbound& q = Start();
    unsigned long one = Write(q, TAddress(2, 998, 5), L, "first");
    unsigned long two = Write(q, TAddress(2, 998, 6), L | TFidoAttr::KillSent, "second");
    unsigned long attach =
        Write(q, TAddress(2, 999, 1), L | TFidoAttr::Crash | TFidoAttr::FileAttach | TFidoAttr::FileKill,
              (shortDir.Path() + "/kill.bin").c_str(), "");
    q.ScanOutbound();
    TQueueAddress* e = q.FindAddress(TAddress(2, 999, 1));
    ASSERT_NE(e, nullptr);
    TQueueFile *mail = nullptr, *files = nullptr;
    for (TQueueFile* f : e->Files)
        (f->Attr & TQueAttr::File ? files : mail) = f;
    ASSERT_TRUE(mail && files) << testing::PrintToString(Queued(q));

    TSendFiles list(TLogWrite::GetNoLog());
    ASSERT_TRUE(q.GetSendFiles(*mail, list, 0));
    ASSERT_EQ(list.GetN(), 1);
    const TSendFile packet = list.GetFile(0);
    EXPECT_EQ(uint32_t(packet.Attr), uint32_t(QueTemporary) | TQueAttr::Netmail | TQueAttr::Fido);
    EXPECT_EQ(fs::path(packet.LocalPath).extension(), ".pkt");
    EXPECT_EQ(Subjects(packet.LocalPath), (std::vector<std::string>{"first", "second"}));
    TFidoPacket header(TLogWrite::GetNoLog());
    ASSERT_TRUE(header.OpenPacket(packet.LocalPath));
    EXPECT_EQ(header.Header.Key.From, TAddress(2, 999, 2));
    EXPECT_EQ(header.Header.Key.To, TAddress(2, 999, 1));
    header.ClosePacket();

    // The attach: its file marked for deletion, and its packet (an empty text still travels
    // without NoEmptyNetmail).
    TSendFiles attached(TLogWrite::GetNoLog());
    ASSERT_TRUE(q.GetSendFiles(*files, attached, 0));
    ASSERT_EQ(attached.GetN(), 2);
    EXPECT_EQ(std::string(attached.GetFile(0).LocalPath), shortDir.Path() + "/kill.bin");
    EXPECT_EQ(uint32_t(attached.GetFile(0).Attr), uint32_t(TQueAttr::File | TQueAttr::Fido) | QueDeleteAfter);
    EXPECT_TRUE(uint32_t(attached.GetFile(1).Attr) & QueTemporary);

    for (TSendFiles* l : {&list, &attached})
        for (int i = 0; i < l->GetN(); ++i)
            q.NoteFileSent(l == &list ? *mail : *files, l->GetFile(i), TMailSessionDoor::FileSent);
    q.AllFilesSent(*mail, 1);
    q.AllFilesSent(*files, 1);
    EXPECT_FALSE(fs::exists(packet.LocalPath)) << "the temporary packet is gone once sent";
    EXPECT_FALSE(fs::exists(shortDir.Path() + "/kill.bin"));
    EXPECT_TRUE(StoredAttr(q, one) & TFidoAttr::Sent);
    EXPECT_EQ(StoredAttr(q, two), 0xFFFFFFFFu) << "KillSent is deleted";
    EXPECT_TRUE(StoredAttr(q, attach) & TFidoAttr::Sent);
    // Sent messages are never queued again.
    q.ScanOutbound();
    EXPECT_TRUE(Queued(q).empty());
}

TEST_F(NetmailTest, APacketThatCannotBeWrittenLeavesItsMessagesUnsent) {
    // A disk that fills at each write step of packing in turn: the messages stay unsent and tied,
    // no temporary is left, the queue keeps the file, and with room again one packet holds both.
    TOutbound& q = Start();
    const std::string big(9000, 'x');
    unsigned long one = Write(q, TAddress(2, 998, 5), L, "first", (big + "\r").c_str());
    unsigned long two = Write(q, TAddress(2, 998, 6), L, "second", (big + "\r").c_str());
    q.ScanOutbound();
    TQueueAddress* e = q.FindAddress(TAddress(2, 999, 1));
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->Files.size(), 1u);
    TQueueFile* mail = e->Files.at(0);
    auto leftovers = [&] {
        std::vector<std::string> names;
        for (const char* d : {"/pktout", "/pktout/session", "/pkttemp"})
            for (const auto& f : fs::directory_iterator(fx.root + d))
                if (!f.is_directory()) names.push_back(f.path().filename().string());
        return names;
    };
    int failed = 0;
    for (uint64_t nth = 1; nth < 40; ++nth) {
        TSendFiles list(TLogWrite::GetNoLog());
        kazplat::SetWriteFailure(nth);
        const int listed = q.GetSendFiles(*mail, list, 0);
        kazplat::ClearWriteFailure();
        if (listed != kSendFilesFailed) {
            ASSERT_EQ(listed, 1) << nth;
            q.DeleteUnsentTemporaries(list);
            break;
        }
        ++failed;
        EXPECT_EQ(list.GetN(), 0) << nth;
        EXPECT_TRUE(leftovers().empty()) << nth << ": " << testing::PrintToString(leftovers());
        // Neither the count of the entry's files nor a rescan finishes it.
        q.CountFiles(*e);
        EXPECT_TRUE(mail->IsLive()) << nth;
        EXPECT_FALSE(StoredAttr(q, one) & TFidoAttr::Sent) << nth;
        EXPECT_FALSE(StoredAttr(q, two) & TFidoAttr::Sent) << nth;
        // Reading the area afresh forgets the ties; the next scan makes them again.
        q.ScanOutbound();
        e = q.FindAddress(TAddress(2, 999, 1));
        ASSERT_NE(e, nullptr);
        mail = nullptr;
        for (TQueueFile* f : e->Files)
            if (f->IsLive()) mail = f;
        ASSERT_NE(mail, nullptr);
    }
    EXPECT_GE(failed, 2) << "the packet is written in more than one step";
    EXPECT_NE(fx.Log().find("Netmail for 2:999/1 left unsent"), std::string::npos);
    TSendFiles list(TLogWrite::GetNoLog());
    ASSERT_EQ(q.GetSendFiles(*mail, list, 0), 1);
    ASSERT_EQ(list.GetN(), 1);
    EXPECT_EQ(Subjects(list.GetFile(0).LocalPath), (std::vector<std::string>{"first", "second"}));
    q.NoteFileSent(*mail, list.GetFile(0), TMailSessionDoor::FileSent);
    q.AllFilesSent(*mail, 1);
    EXPECT_TRUE(StoredAttr(q, one) & TFidoAttr::Sent);
    EXPECT_TRUE(StoredAttr(q, two) & TFidoAttr::Sent);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(NetmailTest, FileALineHoldsKeepsItsMessagesThroughARescan) {
    // A file attach names its file in the message's subject of 71 characters: a short folder.
    kaztest::TScratchDir shortDir("kza", true);
    WriteText(shortDir.Path() + "/a.bin", "attached\n");
    TOutbound& q = Start();
    Write(q, TAddress(2, 999, 1), L | TFidoAttr::Crash | TFidoAttr::FileAttach,
          (shortDir.Path() + "/a.bin").c_str());
    q.ScanOutbound();
    TQueueAddress* e = q.FindAddress(TAddress(2, 999, 1));
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->Files.size(), 1u);
    // A line's walk holds the file while a rescan runs: the attach stays tied to it and is not
    // queued a second time (an attach always gets a file of its own).
    TQueueFileI walk(q, nullptr);
    TQueueFile* held = walk.GetNextFile(e);
    ASSERT_NE(held, nullptr);
    q.ScanOutbound();
    ASSERT_EQ(Queued(q).size(), 1u);
    EXPECT_EQ(e->Files.at(0), held);
    TSendFiles list(TLogWrite::GetNoLog());
    ASSERT_TRUE(q.GetSendFiles(*held, list, 0));
    ASSERT_EQ(list.GetN(), 2);
    EXPECT_EQ(std::string(list.GetFile(0).LocalPath), shortDir.Path() + "/a.bin");
    q.DeleteUnsentTemporaries(list);
}

TEST_F(NetmailTest, OnlyTheMessagesItsPacketTookAreMarkedSentWithAFile) {
    TOutbound& q = Start();
    const unsigned long one = Write(q, TAddress(2, 999, 1), L | TFidoAttr::Crash, "listed");
    q.ScanOutbound();
    TQueueAddress* e = q.FindAddress(TAddress(2, 999, 1));
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->Files.size(), 1u);
    TQueueFile* mail = e->Files.at(0);
    TSendFiles list(TLogWrite::GetNoLog());
    ASSERT_EQ(q.GetSendFiles(*mail, list, 0), 1);
    ASSERT_EQ(list.GetN(), 1);
    EXPECT_EQ(Subjects(list.GetFile(0).LocalPath), std::vector<std::string>{"listed"});
    // A message that comes to the file after its packet was made, whatever the way, did not travel.
    const unsigned long two = Write(q, TAddress(2, 999, 1), L | TFidoAttr::Crash, "later");
    {
        TMsgArea& area = q.GetFidoOutbound().GetArea();
        TMsgAreaOpen open(area);
        bool tied = false;
        for (int i = 0; i < area.GetNumMessages(); ++i)
            if (TFidoMessageStamp* s = area.GetMessageStamp(i); s && s->Number == two) {
                s->Reserved = mail->GetID();
                tied = true;
            }
        ASSERT_TRUE(tied);
    }
    q.NoteFileSent(*mail, list.GetFile(0), TMailSessionDoor::FileSent);
    q.AllFilesSent(*mail, 1);
    EXPECT_TRUE(StoredAttr(q, one) & TFidoAttr::Sent);
    EXPECT_FALSE(StoredAttr(q, two) & TFidoAttr::Sent);
    // It goes with the next packet.
    q.ScanOutbound();
    e = q.FindAddress(TAddress(2, 999, 1));
    ASSERT_NE(e, nullptr);
    TQueueFile* next = nullptr;
    for (TQueueFile* f : e->Files)
        if (f->IsLive()) next = f;
    ASSERT_NE(next, nullptr);
    TSendFiles again(TLogWrite::GetNoLog());
    ASSERT_EQ(q.GetSendFiles(*next, again, 0), 1);
    EXPECT_EQ(Subjects(again.GetFile(0).LocalPath), std::vector<std::string>{"later"});
    q.DeleteUnsentTemporaries(again);
}

TEST_F(NetmailTest, AttachBitsCountOnlyOnLocalMessages) {
    // Netmail in transit that names this system's files with FileKill: it travels as mail, but no
    // file is listed, sent or deleted for it.
    WriteText(fx.root + "/secret.txt", "secret\n");
    TOutbound& q = Start();
    for (const std::string& subject : {std::string("/etc/passwd"), fx.root + "/secret.txt"})
        Write(q, TAddress(2, 999, 1),
              TFidoAttr::Private | TFidoAttr::Crash | TFidoAttr::FileAttach | TFidoAttr::FileKill,
              subject.c_str());
    Write(q, TAddress(2, 999, 1),
          TFidoAttr::Private | TFidoAttr::Crash | TFidoAttr::Xmail | TFidoAttr::FileTruncate,
          (fx.root + "/secret.txt").c_str());
    q.ScanOutbound();
    EXPECT_EQ(Queued(q), (std::vector<std::string>{"2:999/1 4102"})) << "plain netmail, one packet";
    TQueueFile* f = q.FindAddress(TAddress(2, 999, 1))->Files.at(0);
    TSendFiles list(TLogWrite::GetNoLog());
    ASSERT_TRUE(q.GetSendFiles(*f, list, 0));
    ASSERT_EQ(list.GetN(), 1);
    EXPECT_TRUE(uint32_t(list.GetFile(0).Attr) & QueTemporary);
    EXPECT_EQ(Subjects(list.GetFile(0).LocalPath).size(), 3u);
    q.NoteFileSent(*f, list.GetFile(0), TMailSessionDoor::FileSent);
    q.AllFilesSent(*f, 1);
    EXPECT_EQ(ReadFile(fx.root + "/secret.txt"), "secret\n");
    EXPECT_TRUE(fs::exists("/etc/passwd"));
}

TEST_F(NetmailTest, EmptyNetmailForNoEmptyNetmailNodes) {
    TNodeOptions n{};
    szcopy(n.tag, "2:999/1", sizeof n.tag);
    n.NoEmptyNetmail = 1;
    TZazData::GetZazData()->node.WriteData(n);
    TOutbound& q = Start();
    Write(q, TAddress(2, 999, 1), L | TFidoAttr::Crash, "nothing", "\x01MSGID: 2:999/2 1\r \r\r");
    q.ScanOutbound();
    TQueueAddress* e = q.FindAddress(TAddress(2, 999, 1));
    ASSERT_NE(e, nullptr);
    TSendFiles list(TLogWrite::GetNoLog());
    EXPECT_FALSE(q.GetSendFiles(*e->Files.at(0), list, 0));
    EXPECT_EQ(list.GetN(), 0);
    EXPECT_NE(fx.Log().find("Empty netmail with no attaches"), std::string::npos);
    // Counting the entry's files finishes the empty one.
    q.CountAllFiles();
    EXPECT_FALSE(e->Files.at(0)->IsLive());
}

TEST_F(NetmailTest, HostRouteGoesToTheNearestHubOrHost) {
    TZazData* z = TZazData::GetZazData();
    // Short: the index keeps each nodelist file's full path in a field of 99 characters.
    kaztest::TScratchDir shortNl("kznl", true);
    std::string nl = shortNl.Path();
    TNodelistPathOptions paths{};
    szcopy(paths.Files, nl.c_str(), sizeof paths.Files);
    z->nodelist.WriteData(paths);
    TNodelistOptions list{};
    szcopy(list.Tag, "WORLD", sizeof list.Tag);
    szcopy(list.Name, "WORLD", sizeof list.Name);
    list.Enabled = 1;
    list.Type = 1;
    szcopy(list.MainFile, "NODELIST.999", sizeof list.MainFile);
    z->nodelist.WriteData(list);
    WriteText(nl + "/nodelist.001", ";A test\r\nZone,2,Z,Place,Sysop,-Unpublished-,9600,CM\r\n"
                                    "Host,997,Net,City,Guy,-Unpublished-,9600,CM\r\n"
                                    ",1,A,City,Guy,-Unpublished-,9600,CM\r\n"
                                    "Hub,10,H,City,Guy,-Unpublished-,9600,CM\r\n"
                                    ",11,B,City,Guy,-Unpublished-,9600,CM\r\n\x1a");
    TCaptureLog nlLog;
    TNodelistHost host{nlLog, z->nodelist, nullptr, TNodelistAbort::None()};
    ASSERT_EQ(MakeNodelistIndex(host), 1) << (nlLog.lines.empty() ? "" : nlLog.lines.back());
    SetNodelistFinderHooks({[](TLogWrite& log, TNodeProfile& nodes, TNodelistProfile& profile,
                               unsigned size) { return new TNodelistFind(log, nodes, profile, size); },
                            [](TNodelistFind& f) { return f.InitNodelist(); },
                            [](TNodelistFind* f) { delete f; }});
    struct TUnhook {
        ~TUnhook() { SetNodelistFinderHooks({}); }
    } unhook;
    Route("HOST", "Host", "2:997/All 2:996/All");
    TOutbound& q = Start();
    Write(q, TAddress(2, 997, 11), L, "below the hub");
    Write(q, TAddress(2, 997, 1), L, "below the host");
    Write(q, TAddress(2, 996, 4), L, "net not listed");
    q.ScanOutbound();
    EXPECT_EQ(Queued(q), (std::vector<std::string>{"2:996/0 1102", "2:997/0 1102", "2:997/10 1102"}));
}

} // namespace
