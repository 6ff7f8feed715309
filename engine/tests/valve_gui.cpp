// The valve on the real queue, driven by a scripted line program over the line link: which entries a
// line takes, the call from "CallPending" to "CallCompleted", and the end of a mail session.
#include "engine/valve.h"

#include "engine/enginequeue.h"
#include "engine/outbound.h"
#include "engine/tests/support/enginetest.h"
#include "engine/tests/support/queuetest.h"
#include "prof/registry.h"
#include "prof/zaz.h"
#include "util/membuf.h"
#include "util/strings.h"
#include "util/sysinfo.h"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

kaztest::TPrivateRunDirectory privateRunDirectory;

struct TEntrySetup {
    const char* what;
    const char* outLines;
    const char* phone;
    const char* dial;
    int16_t badPhone;
    int16_t ip;
    int result;
    int bound;
    int held;
    const char* logLine;
};

class ValveTest : public ::testing::Test {
protected:
    void SetUp() override {
        TAbortButton::SetStartupComplete();
        queue = &fx.Start();
        adapter = std::make_unique<TOutboundEngineQueue>(*queue);
        site.inbound = fx.root + "/inb";
        engine = std::make_unique<TKazorinEngine>(log, site, adapter.get(), "ValveTest");
        engine->SetValveFactory([this](TKazorinEngine& e, char letter) {
            return std::unique_ptr<TLineValve>(std::make_unique<TKazorinValve>(e, letter, queue));
        });
        engine->Initialize();
    }
    void TearDown() override {
        lines.clear();
        engine.reset();
    }
    TQueueAddress* Entry(uint16_t node, const char* phone, const char* dial, const char* outLines = "") {
        TQueueAddress* e =
            queue->AddForcedAddress(TAddress(2, 999, node), TQueAttr::Immediate | TQueAttr::Keep);
        if (!e) return nullptr;
        szcopy(e->Phone, phone, sizeof e->Phone);
        szcopy(e->DialString, dial, sizeof e->DialString);
        szcopy(e->NodeOptions.OutLines, outLines, sizeof e->NodeOptions.OutLines);
        e->BadPhone = 0;
        e->IpFlag = 0;
        return e;
    }
    TKazorinValve& Valve(const char* tag) { return static_cast<TKazorinValve&>(*engine->FindLine(tag, 1)); }
    kaztest::TFakeLine& Line(const char* letter) {
        lines.push_back(std::make_unique<kaztest::TFakeLine>("ValveTest", letter));
        return *lines.back();
    }

    kaztest::TQueueFixture fx;
    TOutbound* queue = nullptr;
    std::unique_ptr<TOutboundEngineQueue> adapter;
    TDdeInstance instance{nullptr};
    TCaptureLog log;
    kaztest::TTestSite site{log};
    std::unique_ptr<TKazorinEngine> engine;
    std::vector<std::unique_ptr<kaztest::TFakeLine>> lines;
};

TEST_F(ValveTest, CanCallTakesDialableEntriesAndHoldsTheOthers) {
    const TEntrySetup cases[] = {
        {"dialable", "", "7-095-1", "ATDT1", 0, 0, 1, 1, 0, nullptr},
        {"listed for A", "AB", "7-095-1", "ATDT1", 0, 0, 1, 1, 0, nullptr},
        {"only line B", "B", "7-095-1", "ATDT1", 0, 0, 0, 0, 0, nullptr},
        {"over TCP/IP", "#", "host.example", "host.example", 0, 1, 0, 0, 0, nullptr},
        {"no phone", "", "", "", 0, 0, 1, 0, 1, "No phone number for node 2:999/1, node placed on hold"},
        {"bad phone", "", "CALLME", "", 1, 0, 1, 0, 1,
         "Bad phone number CALLME for node 2:999/1, node placed on hold"},
        {"no translation", "", "7-095-1", "", 0, 0, 1, 0, 1,
         "No phone translation (7-095-1) for node 2:999/1, node placed on hold"},
    };
    for (const TEntrySetup& c : cases) {
        SCOPED_TRACE(c.what);
        TQueueAddress* e = Entry(1, c.phone, c.dial, c.outLines);
        ASSERT_NE(e, nullptr);
        e->BadPhone = c.badPhone;
        e->IpFlag = c.ip;
        TKazorinValve& a = Valve("A");
        EXPECT_EQ(a.CheckCanCall(*e), 0); // no "CanCall" yet
        a.Command(kazlink::CmdCanCall, nullptr);
        log.Clear();
        EXPECT_EQ(a.CheckCanCall(*e), c.result);
        EXPECT_EQ(a.GetPendingEntry() == e, c.bound != 0);
        EXPECT_EQ(e->Line == &a, c.bound != 0);
        EXPECT_EQ((e->Forced & TQueAttr::Hold) != 0, c.held != 0);
        if (c.logLine) EXPECT_TRUE(log.Has(c.logLine)) << (log.lines.empty() ? "" : log.lines.back());
        if (c.held) {
            // Offered again while held, it stays held.
            a.CheckCanCall(*e);
            EXPECT_NE(e->Forced & TQueAttr::Hold, 0u);
        }
        // A line with a pending entry declines every other one.
        if (c.bound) {
            TQueueAddress* other = Entry(2, "7-095-2", "ATDT2");
            EXPECT_EQ(a.CheckCanCall(*other), 0);
            EXPECT_EQ(other->Line, nullptr);
        }
        a.Command(kazlink::CmdCallCompleted, "4");
        EXPECT_EQ(a.GetPendingEntry(), nullptr);
        EXPECT_FALSE(e->IsInUse());
        e->ResetForced();
        a.Command(kazlink::CmdCannotCall, nullptr);
    }
}

TEST_F(ValveTest, ACallFromPendingToCompletedOverTheLink) {
    TQueueAddress* e = Entry(1, "7-095-1", "ATDT1");
    ASSERT_NE(e, nullptr);
    kaztest::TFakeLine& a = Line("A");
    ASSERT_TRUE(a.Start());
    std::string address;
    a.onAdvise = [&](const std::string& name) {
        if (name == "CallPending") address = a.Request("GetCallAddress");
    };
    engine->CheckPendingCalls(); // the line may not call yet
    kaztest::PumpDde();
    EXPECT_TRUE(address.empty());

    ASSERT_NE(a.Execute("CanCall"), 0);
    engine->CheckPendingCalls();
    kaztest::PumpDde();
    EXPECT_EQ(address, "2:999/1\r\n7-095-1\r\nATDT1\r\n");
    ASSERT_NE(a.Execute("StartCallOut"), 0);
    EXPECT_EQ(e->State, TQueueAddress::Dialing);
    EXPECT_EQ(e->Dials, 1);
    EXPECT_EQ(Valve("A").MayCall(), 0); // a new "CanCall" is due before the next call

    ASSERT_NE(a.Execute("CallCompleted(2)"), 0);
    kaztest::PumpDde();
    EXPECT_EQ(a.advises.back(), "A:CallNotPending");
    EXPECT_EQ(e->NoConnectCount, 1);
    EXPECT_EQ(e->Line, nullptr);
    EXPECT_FALSE(e->IsInUse());
    EXPECT_EQ(Valve("A").GetPendingEntry(), nullptr);
}

TEST_F(ValveTest, AnAddressThatCannotBeGivenLetsTheEntryGo) {
    TQueueAddress* e = Entry(1, "7-095-1", "ATDT1");
    ASSERT_NE(e, nullptr);
    kaztest::TFakeLine& a = Line("A");
    ASSERT_TRUE(a.Start());
    ASSERT_NE(a.Execute("CanCall"), 0);
    engine->CheckPendingCalls();
    kaztest::PumpDde();
    ASSERT_EQ(Valve("A").GetPendingEntry(), e);
    e->DialString[0] = 0; // the node's record changed since
    EXPECT_EQ(a.Request("GetCallAddress"), "<none>");
    kaztest::PumpDde();
    EXPECT_EQ(a.advises.back(), "A:CallNotPending");
    EXPECT_EQ(Valve("A").GetPendingEntry(), nullptr);
    EXPECT_FALSE(e->IsInUse());
    // Without a pending entry there is no address at all.
    EXPECT_EQ(a.Request("GetCallAddress"), "<none>");
}

std::string RemoteInfoText(const char* addresses) {
    TSystemInfo info(TLogWrite::GetNoLog(), 1);
    info.SetAddresses(addresses, "");
    TLongBuffer out(1000, 60000);
    info.WriteText(out);
    return std::string(out.GetPointer(0), out.GetEndOfData());
}

TEST_F(ValveTest, ASessionSendsTheCallersMailThenOnlineFilesAndPlacesWhatArrives) {
    std::string cut = fx.Control(999, 1, "cut", "PACKET-FOR-1");
    std::string other = fx.Control(999, 5, "cut", "PACKET-FOR-5");
    queue->ScanOutbound();
    kaztest::TFakeLine& a = Line("A");
    ASSERT_TRUE(a.Start());
    ASSERT_NE(a.Execute("StartCallIn"), 0);
    ASSERT_NE(a.Poke("RemoteSystemInfo", RemoteInfoText("2:999/1")), 0);
    ASSERT_NE(a.Execute("StartMailSession"), 0);
    ASSERT_NE(a.Execute("StartSending"), 0);

    kazlink::TSendFileReply sent;
    ASSERT_TRUE(kazlink::ParseSendFileReply(a.Request("GetSendFile").c_str(), sent));
    EXPECT_EQ(sent.address, "2:999/1");
    EXPECT_EQ(sent.localPath, cut);
    EXPECT_EQ(sent.remoteName.substr(sent.remoteName.size() - 4), ".pkt");
    // A reply made meanwhile goes out once the queued file in hand is done.
    std::string reply = fx.root + "/temp/reply.pkt";
    kaztest::WriteText(reply, "REPLY");
    Valve("A").AddOnlineFile(QueTemporary, reply.c_str(), "reply.pkt");
    ASSERT_NE(a.Execute("NotifyFileSent(1)"), 0);
    EXPECT_FALSE(std::filesystem::exists(cut));
    ASSERT_TRUE(kazlink::ParseSendFileReply(a.Request("GetSendFile").c_str(), sent));
    EXPECT_EQ(sent.localPath, reply);
    ASSERT_NE(a.Execute("NotifyFileSent(1)"), 0);
    EXPECT_FALSE(std::filesystem::exists(reply)); // a temporary goes once sent
    // Nothing of another node's.
    EXPECT_EQ(a.Request("GetSendFile"), "<none>");
    EXPECT_TRUE(std::filesystem::exists(other));
    ASSERT_NE(a.Execute("SendingDone"), 0);

    // A received file is placed, completed and moved into the inbound.
    std::string place = a.Request("QueryFile 0000abcd.pkt, 5, 1000000");
    std::string local = place.substr(0, place.find('\r'));
    EXPECT_EQ(place.substr(place.find('\n') + 1), "0\r\n");
    EXPECT_EQ(a.Request("QueryFile noargs"), "<none>");
    kaztest::WriteText(local, "HELLO");
    ASSERT_NE(a.Execute("NotifyFileReceived(1)"), 0);
    EXPECT_FALSE(std::filesystem::exists(local));
    EXPECT_EQ(kaztest::ReadFile(fx.root + "/inb/0000abcd.pkt"), "HELLO");
    EXPECT_EQ(Valve("A").GetReceivedCount(), 1);

    ASSERT_NE(a.Execute("MailSessionCompleted(4)"), 0);
    EXPECT_TRUE(engine->GetMarrokStarter().IsDelayed());
    ASSERT_NE(a.Execute("CallCompleted(4)"), 0); // an answered call touches no entry
}

TEST_F(ValveTest, ASessionWithoutMailReceivedStartsNoTosser) {
    kaztest::TFakeLine& a = Line("A");
    ASSERT_TRUE(a.Start());
    ASSERT_NE(a.Execute("StartCallIn"), 0);
    ASSERT_NE(a.Execute("StartMailSession"), 0);
    ASSERT_NE(a.Execute("StartSending"), 0);
    EXPECT_EQ(a.Request("GetSendFile"), "<none>");
    ASSERT_NE(a.Execute("NotifyFileSent(1)"), 0); // nothing was handed out: logged, nothing changes
    EXPECT_TRUE(log.Has("TKazorinValve::NotifyFileSent B"));
    ASSERT_NE(a.Execute("MailSessionCompleted(4)"), 0);
    EXPECT_FALSE(engine->GetMarrokStarter().IsDelayed());
    EXPECT_EQ(Valve("A").IsIncoming(), 1);
}

TEST_F(ValveTest, ARequestFileIsAnsweredInTheSameSession) {
    kaztest::WriteText(fx.root + "/pub/a.txt", "AREA-FILE");
    kaztest::WriteText(fx.root + "/outside.txt", "SECRET");
    TFileAreaOptions area{};
    szcopy(area.Tag, "PUB", sizeof area.Tag);
    szcopy(area.Name, "Public", sizeof area.Name);
    szcopy(area.AreaPath, (fx.root + "/pub").c_str(), sizeof area.AreaPath);
    area.AreaEnabled = 1;
    TZazData::GetZazData()->files.WriteData(area);

    kaztest::TFakeLine& a = Line("A");
    ASSERT_TRUE(a.Start());
    ASSERT_NE(a.Execute("StartCallIn"), 0);
    ASSERT_NE(a.Poke("LocalSystemInfo", RemoteInfoText("2:999/2")), 0);
    ASSERT_NE(a.Poke("RemoteSystemInfo", RemoteInfoText("2:999/1")), 0);
    ASSERT_NE(a.Execute("StartMailSession"), 0);
    std::string place = a.Request("QueryFile 03E70002.REQ, 22, 1000000");
    std::string local = place.substr(0, place.find('\r'));
    EXPECT_EQ(fs::path(local).parent_path(), fs::path(fx.root + "/inb")); // straight into the inbound
    kaztest::WriteText(local, "a.txt\r\n../outside.txt\r\n");
    ASSERT_NE(a.Execute("NotifyFileReceived(1)"), 0);
    ASSERT_NE(a.Execute("ReceivingDone"), 0);
    EXPECT_FALSE(fs::exists(local));
    EXPECT_EQ(Valve("A").GetReceivedCount(), 0);
    const std::string& reply = Valve("A").GetLastReply();
    EXPECT_NE(reply.find("\rFile request <a.txt>\r   a.txt (Public)\r"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\rRequest <../outside.txt> not found\r"), std::string::npos) << reply;

    ASSERT_NE(a.Execute("StartSending"), 0);
    kazlink::TSendFileReply sent;
    ASSERT_TRUE(kazlink::ParseSendFileReply(a.Request("GetSendFile").c_str(), sent));
    EXPECT_EQ(sent.localPath, fx.root + "/pub/a.txt");
    ASSERT_NE(a.Execute("NotifyFileSent(1)"), 0);
    EXPECT_TRUE(fs::exists(fx.root + "/pub/a.txt")); // area files stay
    EXPECT_EQ(a.Request("GetSendFile"), "<none>");
    EXPECT_EQ(a.Execute("StartSend3"), 0); // answering: only a request of ours makes a third batch
    // A second batch without requests leaves the reply alone.
    ASSERT_NE(a.Execute("ReceivingDone"), 0);
    EXPECT_EQ(Valve("A").GetLastReply(), reply);
    ASSERT_NE(a.Execute("MailSessionCompleted(4)"), 0);
    EXPECT_FALSE(engine->GetMarrokStarter().IsDelayed()); // only a request arrived
}

TEST_F(ValveTest, AServiceRequestKeepsTheSessionAndSendsItsResult) {
    std::string program = fx.root + "/svc.sh";
    kaztest::WriteText(program, "#!/bin/sh\nsleep 1\necho done > \"" + fx.root + "/result.txt\"\necho \"" +
                                    fx.root + "/result.txt\" > \"$2\"\n");
    chmod(program.c_str(), 0755);
    TServiceRequestOptions o{};
    szcopy(o.Tag, "LISTS", sizeof o.Tag);
    szcopy(o.Name, "Lists", sizeof o.Name);
    szcopy(o.ServiceProgram, program.c_str(), sizeof o.ServiceProgram);
    o.ServiceEnabled = 1;
    TZazData::GetZazData()->files.WriteData(o);

    kaztest::TFakeLine& a = Line("A");
    ASSERT_TRUE(a.Start());
    ASSERT_NE(a.Execute("StartCallIn"), 0);
    ASSERT_NE(a.Poke("RemoteSystemInfo", RemoteInfoText("2:999/1")), 0);
    ASSERT_NE(a.Execute("StartMailSession"), 0);
    std::string place = a.Request("QueryFile lists, 4, 1000000");
    std::string local = place.substr(0, place.find('\r'));
    EXPECT_EQ(fs::path(local).parent_path(), fs::path(fx.root + "/inb"));
    kaztest::WriteText(local, "LIST");
    ASSERT_NE(a.Execute("NotifyFileReceived(1)"), 0);
    EXPECT_EQ(Valve("A").GetReceivedCount(), 0); // not mail for the tosser
    EXPECT_NE(a.Execute("KeepSession"), 0);
    for (int i = 0; i < 400 && a.Execute("KeepSession"); ++i)
        usleep(50000);
    EXPECT_EQ(a.Execute("KeepSession"), 0);
    kaztest::PumpDde();
    EXPECT_EQ(a.advises.back(), "A:SendNextFile");
    EXPECT_NE(Valve("A").GetLastReply().find("    result.txt\r"), std::string::npos)
        << Valve("A").GetLastReply();
    kazlink::TSendFileReply sent;
    ASSERT_TRUE(kazlink::ParseSendFileReply(a.Request("GetSendFile").c_str(), sent));
    EXPECT_EQ(sent.localPath, fx.root + "/result.txt");

    // A result left over is never offered to the next session's remote.
    Valve("A").AddOnlineFile(0, (fx.root + "/result.txt").c_str(), nullptr);
    ASSERT_NE(a.Execute("StartMailSession"), 0);
    ASSERT_NE(a.Execute("StartSending"), 0);
    EXPECT_EQ(a.Request("GetSendFile"), "<none>");
}

TEST_F(ValveTest, DisplayFollowsStateEventAndLocks) {
    TKazorinValve& a = Valve("A");
    EXPECT_EQ(a.GetInfoText(), "Inactive");
    kaztest::TFakeLine& line = Line("A");
    ASSERT_TRUE(line.Start());
    EXPECT_EQ(a.GetInfoText(), "Port closed");
    ASSERT_NE(line.Execute("PortOpened"), 0);
    EXPECT_EQ(a.GetInfoText(), "Port open, no event active");
    a.SetMailEvent("NIGHT");
    a.ShowCurrentState();
    EXPECT_EQ(a.GetInfoText(), "Port open, event NIGHT");
    ASSERT_TRUE(engine->ExtLockLine("A"));
    a.ShowCurrentState();
    EXPECT_EQ(a.GetInfoText(), "Port open, event NIGHT  <lock 1>");
}

} // namespace
