// The valve on the real queue, driven by a scripted line program over the line link: which entries a
// line takes, the call from "CallPending" to "CallCompleted", and the end of a mail session.
#include "engine/valve.h"

#include "app/tests/support/eventkit.h"
#include "engine/enginequeue.h"
#include "engine/fidoout.h"
#include "engine/mailevent.h"
#include "engine/outbound.h"
#include "engine/tests/support/enginetest.h"
#include "engine/tests/support/queuetest.h"
#include "engine/trace.h"
#include "fido/message.h"
#include "fido/msgarea.h"
#include "fido/packet.h"
#include "platform/writefault.h"
#include "prof/registry.h"
#include "prof/zaz.h"
#include "util/membuf.h"
#include "util/strings.h"
#include "util/sysinfo.h"

#include <filesystem>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Drives real valves through a scripted line client and checks the queue entries, the files on
// disk, the log and the advises. The fixture starts a queue, wraps it in an adapter and gives it
// to an engine whose factory makes TKazorinValve objects. A session runs from StartCallIn or
// StartCallOut through the remote's data and StartMailSession to StartSending, then through pairs
// of GetSendFile and NotifyFileSent to MailSessionCompleted and CallCompleted. Valves are looked
// up by letter in the engine, so a later client with the same letter meets the state the earlier
// one left.
kaztest::TPrivateRunDirectory privateRunDirectory;

// One row of the CanCall table: how the entry is set up, and what must be true after it was
// offered. The result and the binding are separate columns because they can differ: an entry
// without a phone returns 1 but is put on hold instead of becoming the line's pending call.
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
        // The factory is in place before Initialize, so a valve the engine makes from then on is a
        // real one working on this queue.
        engine->SetValveFactory([this](TKazorinEngine& e, char letter) {
            return std::unique_ptr<TLineValve>(std::make_unique<TKazorinValve>(e, letter, queue));
        });
        engine->Initialize();
    }
    void TearDown() override {
        // The clients go while the engine still exists to see them disconnect, then the engine
        // goes with its valves. The adapter and the queue they point at are destroyed later, with
        // the members.
        lines.clear();
        engine.reset();
    }
    TQueueAddress* Entry(uint16_t node, const char* phone, const char* dial, const char* outLines = "") {
        // Asking again for the same node gives back the same entry, as the test of a dying line
        // checks. The fields below are therefore set afresh each time, which makes the entry
        // dialable again after a case that spoiled it.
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
    // Starts line a and its mail session on a call in or out with the remote that info describes (and
    // this system as local describes it, when given).
    static void StartSession(kaztest::TFakeLine& a, const char* call, const std::string& info,
                             const std::string& local = "") {
        // A fatal assertion leaves just this helper, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_TRUE(a.Start());
        ASSERT_NE(a.Execute(call), 0);
        // The local data goes before the remote's. Without it this poke is left out, and a test
        // that checks the signature of a reply has to supply it.
        if (!local.empty()) ASSERT_NE(a.Poke("LocalSystemInfo", local), 0);
        ASSERT_NE(a.Poke("RemoteSystemInfo", info), 0);
        ASSERT_NE(a.Execute("StartMailSession"), 0);
    }
    // An enabled file area of the requests with its files in root/dir.
    void AddFileArea(const char* tag, const char* name, const char* dir, const char* password = "") {
        TFileAreaOptions area{};
        szcopy(area.Tag, tag, sizeof area.Tag);
        szcopy(area.Name, name, sizeof area.Name);
        szcopy(area.AreaPath, (fx.root + "/" + dir).c_str(), sizeof area.AreaPath);
        szcopy(area.AreaPassword, password, sizeof area.AreaPassword);
        // The record starts zeroed, so without this flag the area would stay disabled.
        area.AreaEnabled = 1;
        TZazData::GetZazData()->files.WriteData(area);
    }
    // The service request "LISTS" answered by program.
    static void AddService(const char* program, const char* group = "", bool enabled = true) {
        TServiceRequestOptions o{};
        szcopy(o.Tag, "LISTS", sizeof o.Tag);
        szcopy(o.Name, "Lists", sizeof o.Name);
        szcopy(o.ServiceProgram, program, sizeof o.ServiceProgram);
        szcopy(o.ServiceGroup, group, sizeof o.ServiceGroup);
        // With false the record is still written but switched off, which lets a test tell a
        // disabled service from one that the node's groups exclude.
        o.ServiceEnabled = int16_t(enabled);
        TZazData::GetZazData()->files.WriteData(o);
    }
    // A new, empty netmail area for replies that cannot travel in their session.
    bool MakeNetmailArea() {
        fx.WriteNetmailArea("NETJAM", 3);
        TFidoOutbound& fido = queue->GetFidoOutbound();
        fido.Initialize();
        if (!fido.GetArea().Create(0)) return false;
        // Closed again after it is made, so that the code under test and the checks open the area
        // themselves.
        fido.GetArea().Close();
        return true;
    }
    // The netmail area made and scanned as the queue's netmail layout.
    bool UseNetmail() {
        if (!MakeNetmailArea()) return false;
        TZazData* z = TZazData::GetZazData();
        TOutboundSetOptions o{};
        // The stored options are read first and one field is changed, so the Binkley folder set by
        // the fixture stays in force and both layouts are scanned.
        z->mailer.GetData(o);
        o.ScanFrontDoor = 1;
        z->mailer.WriteData(o);
        return true;
    }
    // A crash netmail from 2:999/2 to 2:999/node stored in the netmail area; its number.
    unsigned long WriteCrashNetmail(const char* subject, uint16_t node = 1) {
        TFidoMsg m(TLogWrite::GetNoLog());
        m.CreateMessage(TAddress(2, 999, 2), TAddress(2, 999, node), "Alice", "Bob", subject,
                        TFidoAttr::Local | TFidoAttr::Private | TFidoAttr::Crash);
        m.Text.PutBlock("Text\r", 5);
        // Returns 0 when the message could not be stored, so a test compares the number with 0
        // before it relies on it. The 5 is the length of "Text" and its CR.
        return queue->WriteNetmailMessage(m) ? m.MsgNum : 0;
    }
    // A request of "FILES" from 2:999/1 in its request list, and whether such a list waits.
    bool RequestFiles() {
        TRequestFile request;
        request.Set("FILES", "");
        // ReplaceRequestList is used, so a test that calls this once per pass ends up with a list
        // of one name and not a growing one.
        return queue->GetZazOutbound().ReplaceRequestList(TAddress(2, 999, 1), {request});
    }
    int RequestsWaiting() {
        std::vector<TRequestFile> list;
        // Gives back what ReadRequestList returns: the tests see 1 while the list waits and 0 once
        // it has been cleared.
        return queue->GetZazOutbound().ReadRequestList(TAddress(2, 999, 1), list);
    }
    // Whether the message of that number carries the Sent attribute (false when it is gone).
    bool MarkedSent(unsigned long number) {
        TMsgArea& area = queue->GetFidoOutbound().GetArea();
        TMsgAreaOpen open(area);
        // The numbers are scanned anew because the queue may have written or changed messages
        // since the area was last read. The message is then found by its number, not by its index,
        // since an index can shift.
        area.ScanMsgNumbers();
        TFidoMsg read(TLogWrite::GetNoLog());
        for (int i = 0; i < area.GetNumMessages(); ++i)
            if (area.ReadMessage(read, i) && read.MsgNum == number) return (read.Attr & TFidoAttr::Sent) != 0;
        return false;
    }
    // The cast holds because the factory in SetUp makes no other kind of valve. The valve can be
    // fetched before a client has connected, which the display and busy flag tests make use of.
    TKazorinValve& Valve(const char* tag) { return static_cast<TKazorinValve&>(*engine->FindLine(tag, 1)); }
    kaztest::TFakeLine& Line(const char* letter) {
        // The list owns the client. Its address stays the same when the list grows, so the
        // returned reference is good until lines.clear(). The client is not connected yet; the
        // test calls Start.
        lines.push_back(std::make_unique<kaztest::TFakeLine>("ValveTest", letter));
        return *lines.back();
    }

    // Declared first and thus destroyed last, after the engine and the adapter that point into its
    // queue.
    kaztest::TQueueFixture fx;
    TOutbound* queue = nullptr;
    std::unique_ptr<TOutboundEngineQueue> adapter;
    TDdeInstance instance{nullptr};
    TCaptureLog log;
    kaztest::TTestSite site{log};
    std::unique_ptr<TKazorinEngine> engine;
    std::vector<std::unique_ptr<kaztest::TFakeLine>> lines;
};

// Entries are offered straight to the valve, without the engine's poll. A result of 0 leaves the
// entry for another line, as with the row for line B. A result of 1 means this line dealt with it,
// either by taking it as its pending call or by putting it on hold when it cannot be dialled.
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
    kaztest::TFakeLine& line = Line("A");
    ASSERT_TRUE(line.Start());
    for (const TEntrySetup& c : cases) {
        SCOPED_TRACE(c.what);
        TQueueAddress* e = Entry(1, c.phone, c.dial, c.outLines);
        ASSERT_NE(e, nullptr);
        e->BadPhone = c.badPhone;
        e->IpFlag = c.ip;
        TKazorinValve& a = Valve("A");
        EXPECT_EQ(a.CheckCanCall(*e), 0); // no "CanCall" yet
        ASSERT_NE(line.Execute("CanCall"), 0);
        // Cleared after the refused first offer, so the expected line must come from the offer
        // that follows.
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
        // Accepted in the rows where nothing was bound too, so one ending serves the whole table.
        ASSERT_NE(line.Execute("CallCompleted(4)"), 0);
        EXPECT_EQ(a.GetPendingEntry(), nullptr);
        EXPECT_FALSE(e->IsInUse());
        // Drops the hold that some rows set. Entry puts the forced attributes back in the next
        // round, which works on the same node.
        e->ResetForced();
        // Takes the permission to call away again; the first offer of the next row counts on being
        // declined for that reason.
        ASSERT_NE(line.Execute("CannotCall"), 0);
    }
}

TEST_F(ValveTest, ACallFromPendingToCompletedOverTheLink) {
    TQueueAddress* e = Entry(1, "7-095-1", "ATDT1");
    ASSERT_NE(e, nullptr);
    kaztest::TFakeLine& a = Line("A");
    ASSERT_TRUE(a.Start());
    std::string address;
    // The request is sent from within the advise, as soon as the line hears that a call is
    // pending. An address that stays empty thus proves that no such advise came.
    a.onAdvise = [&](const std::string& name) {
        if (name == "CallPending") address = a.Request("GetCallAddress");
    };
    engine->CheckPendingCalls(); // the line may not call yet
    kaztest::PumpDde();
    EXPECT_TRUE(address.empty());

    ASSERT_NE(a.Execute("CanCall"), 0);
    engine->CheckPendingCalls();
    kaztest::PumpDde();
    // Three lines ended by CR LF: the address, the phone number as written, and the string to
    // dial.
    EXPECT_EQ(address, "2:999/1\r\n7-095-1\r\nATDT1\r\n");
    ASSERT_NE(a.Execute("StartCallOut"), 0);
    EXPECT_EQ(e->State, TQueueAddress::Dialing);
    // The dial is counted when the line starts to call. An entry that was merely offered keeps its
    // count, as the next test shows.
    EXPECT_EQ(e->Dials, 1);
    EXPECT_EQ(Valve("A").MayCall(), 0); // a new "CanCall" is due before the next call

    // The number in brackets is the outcome of the call. 2 raises the count of failed connections
    // here, while 4 makes the entry's state Success in the next test. Either way the entry is
    // released and the line is told.
    ASSERT_NE(a.Execute("CallCompleted(2)"), 0);
    kaztest::PumpDde();
    EXPECT_EQ(a.advises.back(), "A:CallNotPending");
    EXPECT_EQ(e->NoConnectCount, 1);
    EXPECT_EQ(e->Line, nullptr);
    EXPECT_FALSE(e->IsInUse());
    EXPECT_EQ(Valve("A").GetPendingEntry(), nullptr);
}

TEST_F(ValveTest, ALineThatDiesIdleGivesBackWhatItHeldAndTakesTheNodeOnItsReturn) {
    // Killed before an entry was offered to it (the sysop's poll comes while it is gone), and killed
    // after one was offered but before it dialled.
    for (const bool offered : {false, true}) {
        SCOPED_TRACE(offered ? "killed holding an offered entry" : "killed with nothing offered");
        // A different node in each pass keeps the entry of the first pass, which ended in success,
        // out of the second.
        const uint16_t node = offered ? 2 : 1;
        kaztest::TFakeLine& a = Line("A");
        ASSERT_TRUE(a.Start());
        ASSERT_NE(a.Execute("CanCall"), 0);
        TQueueAddress* e = nullptr;
        if (offered) {
            e = Entry(node, "7-095-1", "ATDT1");
            ASSERT_NE(e, nullptr);
            engine->CheckPendingCalls();
            kaztest::PumpDde();
            ASSERT_EQ(Valve("A").GetPendingEntry(), e);
        }
        // The client leaves without CallCompleted, so the valve has to notice the broken link and
        // let go of the entry by itself.
        a.Disconnect();
        kaztest::PumpDde();
        if (!offered) {
            // The sysop's poll; the node's record then gets a number to dial.
            TQueueAddress* polled = queue->FindOrAddAddress(TAddress(2, 999, node));
            ASSERT_NE(polled, nullptr);
            polled->Poll();
            e = Entry(node, "7-095-1", "ATDT1");
            // The poll created the entry, and Entry now fills the same one with a number instead
            // of adding a second for the node.
            ASSERT_EQ(e, polled);
        }
        // This is the moment that matters: the permission from before the disconnect must not let
        // the absent line take the entry. If it did, the entry would stay bound with nobody to
        // dial it.
        engine->CheckPendingCalls();
        kaztest::PumpDde();
        EXPECT_EQ(Valve("A").GetPendingEntry(), nullptr) << "a line that is gone takes no call";
        EXPECT_EQ(Valve("A").GetCall(), TLineCall::Idle);
        EXPECT_EQ(e->Line, nullptr);
        EXPECT_FALSE(e->IsInUse());
        EXPECT_EQ(e->State, TQueueAddress::Ready);
        EXPECT_EQ(e->Dials, 0);

        // A new client with the same letter is served by the valve of the old one, so anything
        // that valve had kept would show here as a missing or wrong address.
        kaztest::TFakeLine& again = Line("A");
        std::string address;
        again.onAdvise = [&](const std::string& name) {
            if (name == "CallPending") address = again.Request("GetCallAddress");
        };
        ASSERT_TRUE(again.Start());
        ASSERT_NE(again.Execute("CanCall"), 0);
        engine->CheckPendingCalls();
        kaztest::PumpDde();
        EXPECT_EQ(address, "2:999/" + std::to_string(node) + "\r\n7-095-1\r\nATDT1\r\n");
        EXPECT_EQ(Valve("A").GetPendingEntry(), e);
        ASSERT_NE(again.Execute("StartCallOut"), 0);
        ASSERT_NE(again.Execute("CallCompleted(4)"), 0);
        kaztest::PumpDde();
        EXPECT_EQ(e->State, TQueueAddress::Success);
        // The next pass begins by connecting as line A, so this client leaves first.
        again.Disconnect();
        kaztest::PumpDde();
    }
}

TEST_F(ValveTest, CommandsThatDoNotFitTheCallAreRefused) {
    kaztest::TFakeLine& a = Line("A");
    ASSERT_TRUE(a.Start());
    // A session outside a call, or ended twice, would finish the queue's files twice.
    EXPECT_EQ(a.Execute("StartMailSession"), 0);
    EXPECT_EQ(a.Execute("MailSessionCompleted(4)"), 0);
    EXPECT_TRUE(log.Has("Line A: StartMailSession refused in state idle"));
    ASSERT_NE(a.Execute("StartCallIn"), 0);
    // A call already answered cannot turn into a placed one; the refusal leaves the state alone,
    // so the session can still start.
    EXPECT_EQ(a.Execute("StartCallOut"), 0);
    ASSERT_NE(a.Execute("StartMailSession"), 0);
    EXPECT_EQ(Valve("A").GetCall(), TLineCall::SessionIn);
    ASSERT_NE(a.Execute("MailSessionCompleted(4)"), 0);
    // The first ending was accepted. The repeated one returns 0, although the call itself is still
    // open until CallCompleted.
    EXPECT_EQ(a.Execute("MailSessionCompleted(4)"), 0);
    ASSERT_NE(a.Execute("CallCompleted(4)"), 0);
    EXPECT_EQ(Valve("A").GetCall(), TLineCall::Idle);
}

TEST_F(ValveTest, AnAddressThatCannotBeGivenLetsTheEntryGo) {
    queue->ScanOutbound(); // sets up the outbound where busy flags go
    TQueueAddress* e = Entry(1, "7-095-1", "ATDT1");
    ASSERT_NE(e, nullptr);
    kaztest::TFakeLine& a = Line("A");
    ASSERT_TRUE(a.Start());
    ASSERT_NE(a.Execute("CanCall"), 0);
    engine->CheckPendingCalls();
    kaztest::PumpDde();
    ASSERT_EQ(Valve("A").GetPendingEntry(), e);
    // The flag appears as soon as the entry is bound, before the line dials. Its name is the node
    // in hex: net 999 is 03e7, node 1 is 0001.
    EXPECT_TRUE(fs::exists(fx.root + "/outb/03e70001.bsy"));
    e->DialString[0] = 0; // the node's record changed since
    // The request itself gives the entry up when no complete address can be formed. Without that
    // the line would keep a call it can never place, and the node's busy flag would stay.
    EXPECT_EQ(a.Request("GetCallAddress"), "<none>");
    kaztest::PumpDde();
    EXPECT_EQ(a.advises.back(), "A:CallNotPending");
    EXPECT_EQ(Valve("A").GetPendingEntry(), nullptr);
    EXPECT_FALSE(e->IsInUse());
    EXPECT_FALSE(fs::exists(fx.root + "/outb/03e70001.bsy")); // no call, no flag
    // Without a pending entry there is no address at all.
    EXPECT_EQ(a.Request("GetCallAddress"), "<none>");
}

std::string RemoteInfoText(const char* addresses) {
    TSystemInfo info(TLogWrite::GetNoLog(), 1);
    info.SetAddresses(addresses, "");
    TLongBuffer out(1000, 60000);
    info.WriteText(out);
    // The text is taken by its length, so it does not depend on a terminating zero in the buffer.
    return std::string(out.GetPointer(0), out.GetEndOfData());
}

TEST_F(ValveTest, ASessionSendsTheCallersMailThenOnlineFilesAndPlacesWhatArrives) {
    std::string cut = fx.Control(999, 1, "cut", "PACKET-FOR-1");
    // Mail for node 5, who is not in this session. It must be neither offered nor removed.
    std::string other = fx.Control(999, 5, "cut", "PACKET-FOR-5");
    queue->ScanOutbound();
    kaztest::TFakeLine& a = Line("A");
    ASSERT_NO_FATAL_FAILURE(StartSession(a, "StartCallIn", RemoteInfoText("2:999/1")));
    ASSERT_NE(a.Execute("StartSending"), 0);
    // As if the tosser still meant to add to it.
    TTossingProfile& tossing = TZazData::GetZazData()->tossing;
    // Notes this packet in the tosser's profile as the one last written for the node. Handing the
    // file out has to clear the note, or mail could be added to a file already on its way.
    tossing.WriteString(TTossingProfile::LastXmailName(), cut.c_str(), "2:999/1");

    kazlink::TSendFileReply sent;
    ASSERT_TRUE(kazlink::ParseSendFileReply(a.Request("GetSendFile").c_str(), sent));
    EXPECT_EQ(sent.address, "2:999/1");
    EXPECT_EQ(sent.localPath, cut);
    char named[40] = {};
    tossing.GetString(TTossingProfile::LastXmailName(), cut.c_str(), named, sizeof named);
    EXPECT_STREQ(named, ""); // handed out: no longer the tosser's to grow
    // The local file ends in ".cut", but the remote gets a name ending in ".pkt", so the two names
    // of one reply differ.
    EXPECT_EQ(sent.remoteName.substr(sent.remoteName.size() - 4), ".pkt");
    // A reply made meanwhile goes out once the queued file in hand is done.
    std::string reply = fx.root + "/temp/reply.pkt";
    kaztest::WriteText(reply, "REPLY");
    // Added while the queued packet is still in hand, so it has to wait for the report on that
    // packet. The QueTemporary attribute makes the valve delete the file after it was sent.
    Valve("A").AddOnlineFile(QueTemporary, reply.c_str(), "reply.pkt");
    ASSERT_NE(a.Execute("NotifyFileSent(1)"), 0);
    EXPECT_FALSE(std::filesystem::exists(cut));
    ASSERT_TRUE(kazlink::ParseSendFileReply(a.Request("GetSendFile").c_str(), sent));
    EXPECT_EQ(sent.localPath, reply);
    ASSERT_NE(a.Execute("NotifyFileSent(1)"), 0);
    EXPECT_FALSE(std::filesystem::exists(reply)); // a temporary goes once sent
    // A path too long to hold is refused with a log line, never cut to another file's name.
    std::string longPath = fx.root + "/temp/" + std::string(300, 'x');
    Valve("A").AddOnlineFile(0, longPath.c_str(), nullptr);
    EXPECT_TRUE(log.Has("Not sent, the path is longer than 255 bytes"));
    // Nothing of another node's.
    EXPECT_EQ(a.Request("GetSendFile"), "<none>");
    EXPECT_TRUE(std::filesystem::exists(other));
    ASSERT_NE(a.Execute("SendingDone"), 0);

    // A received file is placed, completed and moved into the inbound.
    std::string place = a.Request("QueryFile 0000abcd.pkt, 5, 1000000");
    std::string local = place.substr(0, place.find('\r'));
    EXPECT_EQ(place.substr(place.find('\n') + 1), "0\r\n");
    // Arguments that cannot be parsed give no answer at all, which differs from the skip reply
    // checked next.
    EXPECT_EQ(a.Request("QueryFile noargs"), "<none>");
    // One that no inbound path here can hold is to be skipped: asking again would not help.
    EXPECT_EQ(a.Request("QueryFile " + std::string(240, 'n') + ".pkt, 5, 1000000"),
              kazlink::QueryFileSkipReply());
    EXPECT_TRUE(log.Has("Path longer than 255 bytes refused: " + fx.root + "/inb/" + std::string(240, 'n')));
    // The test plays the part of the line and writes the received data to the path it was given.
    // The file gets its final name in the inbound only after NotifyFileReceived reports success.
    kaztest::WriteText(local, "HELLO");
    ASSERT_NE(a.Execute("NotifyFileReceived(1)"), 0);
    EXPECT_FALSE(std::filesystem::exists(local));
    EXPECT_EQ(kaztest::ReadFile(fx.root + "/inb/0000abcd.pkt"), "HELLO");
    EXPECT_EQ(Valve("A").GetReceivedCount(), 1);

    ASSERT_NE(a.Execute("MailSessionCompleted(4)"), 0);
    // The file received counts as mail, so the end of the session leaves a delayed start of the
    // tosser behind.
    EXPECT_TRUE(engine->GetMarrokStarter().IsDelayed());
    ASSERT_NE(a.Execute("CallCompleted(4)"), 0); // an answered call touches no entry
}

// The node has a packet, a list naming a plain file and a list naming a held file. Two rounds with
// failed transfers check order and choice without using anything up, and a last round with
// successful transfers checks what is removed.
TEST_F(ValveTest, QueuedKindsGoNetmailFirstAndHeldFilesOnlyAsTheNodeAllows) {
    // Scanned in name order the file list comes first; netmail still leaves before it.
    std::string attached = fx.root + "/files/report.txt";
    kaztest::WriteText(attached, "REPORT");
    fx.Control(999, 1, "clo", attached + "\r\n");
    std::string cut = fx.Control(999, 1, "cut", "PACKET-FOR-1");
    std::string held = fx.root + "/files/held.txt";
    kaztest::WriteText(held, "HELD");
    fx.Control(999, 1, "hlo", held + "\r\n");
    queue->ScanOutbound();
    for (int sendAlways : {0, 1}) {
        SCOPED_TRACE(sendAlways);
        TQueueAddress* entry = queue->FindAddress(TAddress(2, 999, 1));
        ASSERT_NE(entry, nullptr);
        // Set on the entry itself and before the session begins. The entry is looked up again in
        // each round, because the scan at the end of the round may have replaced it.
        entry->NodeOptions.HoldSend = int16_t(sendAlways);
        kaztest::TFakeLine& a = Line("A");
        ASSERT_NO_FATAL_FAILURE(StartSession(a, "StartCallOut", RemoteInfoText("2:999/1")));
        ASSERT_NE(a.Execute("StartSending"), 0);
        std::vector<std::string> order;
        // A file reported as failed is not offered a second time in the same session, so the loop
        // ends. The limit of 10 stops a valve that would go on offering it.
        for (std::string r = a.Request("GetSendFile"); r != "<none>"; r = a.Request("GetSendFile")) {
            kazlink::TSendFileReply sent;
            ASSERT_TRUE(kazlink::ParseSendFileReply(r.c_str(), sent));
            order.push_back(fs::path(sent.localPath).filename().string());
            ASSERT_LT(order.size(), 10u);
            // A failed transfer leaves every file where it was, for the next round.
            ASSERT_NE(a.Execute("NotifyFileSent(3)"), 0);
        }
        // The scan meets "clo" before "cut" by name, yet the packet comes first. The attached file
        // is offered itself, not the list that names it.
        std::vector<std::string> want = {fs::path(cut).filename().string(), "report.txt"};
        if (sendAlways) want.push_back("held.txt"); // a placed call sends held files only so
        EXPECT_EQ(order, want);
        ASSERT_NE(a.Execute("MailSessionCompleted(3)"), 0);
        ASSERT_NE(a.Execute("CallCompleted(3)"), 0);
        lines.clear();
        // Makes the files that failed available again for the next round.
        queue->ScanOutbound();
    }
    EXPECT_TRUE(fs::exists(fx.root + "/outb/03e70001.clo")); // nothing failed was lost
    // Sent, the lists and the packet go; the plain files they named stay.
    TQueueAddress* entry = queue->FindAddress(TAddress(2, 999, 1));
    ASSERT_NE(entry, nullptr);
    entry->NodeOptions.HoldSend = 1;
    queue->CountAllFiles(); // as the queue's window does
    // The packet, report.txt and held.txt. The counts have to be filled in before the session, so
    // that the zeros checked afterwards show a change.
    EXPECT_EQ(entry->FileCount, 3);
    kaztest::TFakeLine& a = Line("A");
    ASSERT_NO_FATAL_FAILURE(StartSession(a, "StartCallOut", RemoteInfoText("2:999/1")));
    ASSERT_NE(a.Execute("StartSending"), 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(a.Request("GetSendFile"), "<none>");
        ASSERT_NE(a.Execute("NotifyFileSent(1)"), 0);
    }
    EXPECT_EQ(a.Request("GetSendFile"), "<none>");
    ASSERT_NE(a.Execute("MailSessionCompleted(4)"), 0);
    // A list is removed once the file it names has gone, so the next scan does not queue that file
    // again.
    for (const char* ext : {"cut", "clo", "hlo"})
        EXPECT_FALSE(fs::exists(fx.root + "/outb/03e70001." + ext)) << ext;
    // The row tells at once that nothing is left, not at the next rescan.
    EXPECT_EQ(entry->FileCount, 0);
    EXPECT_EQ(entry->ByteCount, 0u);
    TStringCat row(200);
    entry->GetListBoxItemString(row);
    // The dashes after the address stand in the row of an entry with nothing left to send.
    EXPECT_EQ(std::string(row.GetString()).rfind("2:999/1\t---", 0), 0u) << row.GetString();
    EXPECT_TRUE(fs::exists(attached));
    EXPECT_TRUE(fs::exists(held));
}

// Netmail and file requests are turned into temporary files for a session, while the originals
// stay where they are. The message may be marked and the list cleared only after delivery; the
// temporaries must vanish in either case.
TEST_F(ValveTest, AFileThatDidNotArriveKeepsItsMessagesAndRequestsForTheNextCall) {
    ASSERT_TRUE(UseNetmail());
    const unsigned long number = WriteCrashNetmail("kept");
    ASSERT_NE(number, 0u);
    ASSERT_TRUE(RequestFiles());
    auto markedSent = [&] { return MarkedSent(number); };
    auto requests = [&] { return RequestsWaiting(); };
    // The line reports the file failed, or its batch breaks before it reports anything.
    for (const char* failure : {"NotifyFileSent(3)", ""}) {
        SCOPED_TRACE(failure);
        queue->ScanOutbound();
        kaztest::TFakeLine& a = Line("A");
        ASSERT_NO_FATAL_FAILURE(StartSession(a, "StartCallOut", RemoteInfoText("2:999/1")));
        ASSERT_NE(a.Execute("StartSending"), 0);
        std::vector<std::string> temporaries;
        for (std::string r = a.Request("GetSendFile"); r != "<none>"; r = a.Request("GetSendFile")) {
            kazlink::TSendFileReply sent;
            ASSERT_TRUE(kazlink::ParseSendFileReply(r.c_str(), sent));
            EXPECT_TRUE(fs::exists(sent.localPath));
            temporaries.push_back(sent.localPath);
            ASSERT_LT(temporaries.size(), 5u);
            if (!*failure) break;
            ASSERT_NE(a.Execute(failure), 0);
        }
        // With failures reported, the line is offered both files. When it breaks off, it has seen
        // the packet alone, because the next file is made or offered on the next request.
        EXPECT_EQ(temporaries.size(), *failure ? 2u : 1u) << "the packet, then the request file";
        ASSERT_NE(a.Execute("SendingDone"), 0);
        ASSERT_NE(a.Execute("MailSessionCompleted(3)"), 0);
        ASSERT_NE(a.Execute("CallCompleted(3)"), 0);
        lines.clear();
        for (const std::string& t : temporaries)
            EXPECT_FALSE(fs::exists(t)) << "no temporary is left: " << t;
        EXPECT_FALSE(markedSent());
        EXPECT_EQ(requests(), 1);
    }
    // Delivered at last: the message is marked sent and the request list cleared, once.
    queue->ScanOutbound();
    kaztest::TFakeLine& a = Line("A");
    ASSERT_NO_FATAL_FAILURE(StartSession(a, "StartCallOut", RemoteInfoText("2:999/1")));
    ASSERT_NE(a.Execute("StartSending"), 0);
    int delivered = 0;
    // The limit of 5 ends the loop if files already delivered were offered again; the exact count
    // is checked after it.
    for (std::string r = a.Request("GetSendFile"); r != "<none>" && delivered < 5;
         r = a.Request("GetSendFile")) {
        ++delivered;
        ASSERT_NE(a.Execute("NotifyFileSent(1)"), 0);
    }
    EXPECT_EQ(delivered, 2);
    ASSERT_NE(a.Execute("SendingDone"), 0);
    ASSERT_NE(a.Execute("MailSessionCompleted(4)"), 0);
    EXPECT_TRUE(markedSent());
    EXPECT_EQ(requests(), 0);
    queue->ScanOutbound();
    // With nothing left to send the entry may be gone after the scan. If it is still there, none
    // of its files may be live, or the message would travel twice.
    if (TQueueAddress* e = queue->FindAddress(TAddress(2, 999, 1)))
        for (TQueueFile* f : e->Files)
            EXPECT_FALSE(f->IsLive()) << std::hex << f->Attr;
}

TEST_F(ValveTest, ASessionWithoutMailReceivedStartsNoTosser) {
    kaztest::TFakeLine& a = Line("A");
    ASSERT_TRUE(a.Start());
    ASSERT_NE(a.Execute("StartCallIn"), 0);
    ASSERT_NE(a.Execute("StartMailSession"), 0);
    ASSERT_NE(a.Execute("StartSending"), 0);
    EXPECT_EQ(a.Request("GetSendFile"), "<none>");
    // The report is answered with success even though no file is in hand, so a stray report does
    // not make the line see an error.
    ASSERT_NE(a.Execute("NotifyFileSent(1)"), 0); // nothing was handed out: logged, nothing changes
    EXPECT_TRUE(log.Has("TKazorinValve::NotifyFileSent B"));
    ASSERT_NE(a.Execute("MailSessionCompleted(4)"), 0);
    EXPECT_FALSE(engine->GetMarrokStarter().IsDelayed());
    // The call is still open here, since CallCompleted has not been sent.
    EXPECT_EQ(Valve("A").IsIncoming(), 1);
}

// The line's own behaviour (line.ini names the line's letter when it names none).
void WriteBehaviour(const char* tag, int accept, int pickup, int netOnly = 0) {
    TBehaveOptions b{};
    szcopy(b.Tag, tag, sizeof b.Tag);
    // AcceptFreq decides when the line answered the call and PickFreq when it placed it, as the
    // test of served requests shows.
    b.MailType.AcceptFreq = int16_t(accept);
    b.MailType.PickFreq = int16_t(pickup);
    b.MailType.NetOnly = int16_t(netOnly);
    TZazData::GetZazData()->line.WriteData(b);
}

// Holds copies of the fields, so the messages of a packet can be compared after the packet is
// closed and the one message object used for reading is gone.
struct TPacketMsg {
    TAddress orig, dest;
    std::string from, to, subject, text, tear;
    uint32_t attr = 0;
};

std::vector<TPacketMsg> ReadPacketFile(const std::string& path) {
    std::vector<TPacketMsg> out;
    TFidoPacket pkt(TLogWrite::GetNoLog());
    // A file that cannot be opened gives an empty list. Callers check the number of messages
    // before they touch the first one.
    if (!pkt.OpenPacket(path.c_str())) return out;
    TFidoMsg m(TLogWrite::GetNoLog());
    // One message object is refilled in each round, so its fields are copied out before the next
    // read overwrites them.
    while (pkt.IsMessage() && pkt.ReadMessage(m)) {
        TPacketMsg r;
        r.orig = m.Orig;
        r.dest = m.Dest;
        r.from = m.Header.fromUserName;
        r.to = m.Header.toUserName;
        r.subject = m.Header.subject;
        r.text = std::string(m.GetTextStart(), m.GetTextLength());
        r.tear = TFidoSubFields::GetText(m.SubFields.Tear);
        r.attr = m.Attr.Bits;
        out.push_back(r);
    }
    pkt.ClosePacket();
    return out;
}

std::string SystemInfoText(const char* addresses, const char* sysop) {
    TSystemInfo info(TLogWrite::GetNoLog(), 1);
    info.SetAddresses(addresses, "");
    // The sysop's name is what the reply text greets and what its message is addressed to, so
    // tests of replies use this form instead of the bare addresses.
    szcopy(info.System.Sysop, sysop, sizeof info.System.Sysop);
    szcopy(info.System.Name, "Test BBS", sizeof info.System.Name);
    TLongBuffer out(1000, 60000);
    info.WriteText(out);
    return std::string(out.GetPointer(0), out.GetEndOfData());
}

// The subjects of the messages in a packet file.
std::vector<std::string> PacketSubjects(const std::string& path) {
    std::vector<std::string> subjects;
    for (const TPacketMsg& m : ReadPacketFile(path))
        subjects.push_back(m.subject);
    return subjects;
}

TEST_F(ValveTest, NetmailWrittenDuringItsNodesSessionTravelsOnceAndIsMarkedSentOnlyThen) {
    // The packet is built for the session; a message for the node is written while the packet is on
    // its way, the sysop looks at another node's mail (which reads the area afresh), and a rescan
    // finds the new message. The line is stopped after that packet, or goes on asking.
    ASSERT_TRUE(UseNetmail());
    // Gives the queue an entry for node 5, which is needed later: counting the files of that entry
    // reads the netmail area while the packet for node 1 is on its way.
    ASSERT_NE(WriteCrashNetmail("for another node", 5), 0u);
    for (const bool goOn : {false, true}) {
        SCOPED_TRACE(goOn ? "the session goes on" : "the line stops after the packet");
        // The subjects carry the pass in their names, so a message from the first pass that
        // travelled again in the second would be seen as one too many.
        const std::string tag = goOn ? "on" : "stop";
        std::map<std::string, unsigned long> numbers;
        numbers["first-" + tag] = WriteCrashNetmail(("first-" + tag).c_str());
        std::map<std::string, int> delivered;
        queue->ScanOutbound();
        // Two sessions would be enough to deliver both messages. The third finds out whether
        // something already delivered is sent again.
        for (int session = 0; session < 3; ++session) {
            SCOPED_TRACE(session);
            kaztest::TFakeLine& a = Line("A");
            ASSERT_NO_FATAL_FAILURE(StartSession(a, "StartCallOut", RemoteInfoText("2:999/1")));
            ASSERT_NE(a.Execute("StartSending"), 0);
            bool stopped = false;
            int packets = 0;
            for (std::string r = a.Request("GetSendFile"); r != "<none>"; r = a.Request("GetSendFile")) {
                kazlink::TSendFileReply sent;
                ASSERT_TRUE(kazlink::ParseSendFileReply(r.c_str(), sent));
                ASSERT_LT(++packets, 5);
                // The session's packet lies in the server's own folder, which the tosser never
                // takes packets from.
                EXPECT_EQ(fs::path(sent.localPath).parent_path(), fs::path(fx.root + "/pktout/session"));
                const std::vector<std::string> subjects = PacketSubjects(sent.localPath);
                // Only the first packet of a pass is interrupted this way. At this point it holds
                // the first message and has not been reported yet.
                if (session == 0 && packets == 1) {
                    EXPECT_EQ(subjects, std::vector<std::string>{"first-" + tag});
                    // The new message is written after the packet was built, so it is not in the
                    // packet and must not be marked when the packet arrives.
                    numbers["late-" + tag] = WriteCrashNetmail(("late-" + tag).c_str());
                    TQueueAddress* other = queue->FindAddress(TAddress(2, 999, 5));
                    ASSERT_NE(other, nullptr);
                    queue->CountFiles(*other);
                    queue->ScanOutbound();
                    TQueueAddress* e = queue->FindAddress(TAddress(2, 999, 1));
                    ASSERT_NE(e, nullptr);
                    // The packet in hand counts as in use and is left out. If the new message had
                    // been added to that queued file, the sum would be 0 and the message would be
                    // taken for sent.
                    int waiting = 0;
                    for (TQueueFile* f : e->Files)
                        waiting += f->IsLive() && !f->IsInUse();
                    EXPECT_EQ(waiting, 1) << "the new message waits in a queued file of its own";
                }
                ASSERT_NE(a.Execute("NotifyFileSent(1)"), 0);
                // Counted from what the packet really held when it was reported as sent, so the
                // comparison with the Sent marks does not depend on the queue's own view.
                for (const std::string& subject : subjects)
                    ++delivered[subject];
                if (!goOn) {
                    stopped = true;
                    break;
                }
            }
            ASSERT_NE(a.Execute("SendingDone"), 0);
            // The session that was broken off ends with 3, the complete one with 4. The packet had
            // been reported before the break, so its message counts as delivered in both.
            ASSERT_NE(a.Execute(stopped ? "MailSessionCompleted(3)" : "MailSessionCompleted(4)"), 0);
            ASSERT_NE(a.Execute(stopped ? "CallCompleted(3)" : "CallCompleted(4)"), 0);
            lines.clear();
            // Marked sent exactly when it went in a packet that arrived.
            for (const auto& [subject, number] : numbers)
                EXPECT_EQ(MarkedSent(number), delivered[subject] > 0) << subject;
            queue->ScanOutbound();
        }
        // Exactly one delivery over the three sessions. When the session goes on, the late message
        // may leave in the same session or in the next; the test accepts either.
        for (const auto& [subject, number] : numbers)
            EXPECT_EQ(delivered[subject], 1) << subject;
    }
}

TEST_F(ValveTest, NetmailAndRequestsWhoseFilesCannotBeMadeWaitForTheNextCall) {
    // Files that cannot be made while the session runs: every write fails (a full disk), or the
    // folder of the session packets is gone. Nothing is offered, nothing is marked sent or
    // cleared, and the queued files stay for the next call, which sends them.
    ASSERT_TRUE(UseNetmail());
    const std::string folder = fx.root + "/pktout/session";
    // One kind of trouble: how to cause it, how to end it, the line it leaves in the log, and
    // whether the request list is hit too. With the folder blocked only the packet fails, and the
    // request still goes out.
    struct TFault {
        const char* what;
        std::function<void()> make, clear;
        const char* logLine;
        bool requestKept;
    };
    const std::vector<TFault> faults = {
        {"every write fails", [] { kazplat::SetWriteFailure(1, 1000); }, [] { kazplat::ClearWriteFailure(); },
         "Unable to create request control file", true},
        {"no folder for the packet",
         [&] {
             fs::remove_all(folder);
             // A plain file under the folder's name, so that the server cannot simply create the
             // folder again.
             kaztest::WriteText(folder, "not a folder");
         },
         [&] {
             fs::remove(folder);
             fs::create_directory(folder);
         },
         "Cannot create a temporary mail packet", false},
    };
    for (const TFault& fault : faults) {
        SCOPED_TRACE(fault.what);
        const unsigned long number = WriteCrashNetmail(fault.what);
        ASSERT_TRUE(RequestFiles());
        auto requests = [&] { return RequestsWaiting(); };
        queue->ScanOutbound();
        kaztest::TFakeLine& a = Line("A");
        ASSERT_NO_FATAL_FAILURE(StartSession(a, "StartCallOut", RemoteInfoText("2:999/1")));
        ASSERT_NE(a.Execute("StartSending"), 0);
        // Caused after StartSending, because the temporary files are made when the line asks for
        // them and not when the session starts.
        fault.make();
        std::vector<std::string> offered;
        for (std::string r = a.Request("GetSendFile"); r != "<none>" && offered.size() < 5;
             r = a.Request("GetSendFile")) {
            kazlink::TSendFileReply sent;
            ASSERT_TRUE(kazlink::ParseSendFileReply(r.c_str(), sent));
            offered.push_back(sent.remoteName);
            // Success is reported for whatever was offered, so a message marked sent afterwards
            // would have been marked without its packet.
            ASSERT_NE(a.Execute("NotifyFileSent(1)"), 0);
        }
        // Ended before the session does, so its closing steps run in normal conditions, and the
        // message must still not be marked by them.
        fault.clear();
        // With failing writes nothing can be offered. With the blocked folder one file goes, the
        // request file.
        EXPECT_EQ(offered.size(), fault.requestKept ? 0u : 1u) << testing::PrintToString(offered);
        ASSERT_NE(a.Execute("SendingDone"), 0);
        ASSERT_NE(a.Execute("MailSessionCompleted(4)"), 0);
        ASSERT_NE(a.Execute("CallCompleted(4)"), 0);
        lines.clear();
        EXPECT_TRUE(fx.Log().find(fault.logLine) != std::string::npos);
        EXPECT_TRUE(fx.Log().find("Netmail for 2:999/1 left unsent") != std::string::npos);
        EXPECT_FALSE(MarkedSent(number));
        EXPECT_EQ(requests(), fault.requestKept ? 1 : 0);
        TQueueAddress* e = queue->FindAddress(TAddress(2, 999, 1));
        ASSERT_NE(e, nullptr);
        int live = 0;
        for (TQueueFile* f : e->Files)
            live += f->IsLive();
        // Two live files when both the netmail and the request wait, one when the request has
        // already gone and the netmail alone remains.
        EXPECT_EQ(live, fault.requestKept ? 2 : 1) << "the queued files are kept";
        // With room again the next call sends what waited, and marks it then.
        queue->ScanOutbound();
        // The first client went with lines.clear(), and its reference with it, so the second
        // session needs a client of its own on the same letter.
        kaztest::TFakeLine& b = Line("A");
        ASSERT_NO_FATAL_FAILURE(StartSession(b, "StartCallOut", RemoteInfoText("2:999/1")));
        ASSERT_NE(b.Execute("StartSending"), 0);
        std::vector<std::string> subjects;
        int sent = 0;
        for (std::string r = b.Request("GetSendFile"); r != "<none>" && sent < 5;
             r = b.Request("GetSendFile")) {
            kazlink::TSendFileReply file;
            ASSERT_TRUE(kazlink::ParseSendFileReply(r.c_str(), file));
            // The length is checked first, because substr with a start beyond the end would throw.
            if (file.remoteName.size() > 4 && file.remoteName.substr(file.remoteName.size() - 4) == ".pkt")
                subjects = PacketSubjects(file.localPath);
            ++sent;
            ASSERT_NE(b.Execute("NotifyFileSent(1)"), 0);
        }
        // The same split as before seen from the other side: netmail and request in the first
        // case, netmail alone in the second.
        EXPECT_EQ(sent, fault.requestKept ? 2 : 1);
        EXPECT_EQ(subjects, std::vector<std::string>{fault.what});
        ASSERT_NE(b.Execute("SendingDone"), 0);
        ASSERT_NE(b.Execute("MailSessionCompleted(4)"), 0);
        ASSERT_NE(b.Execute("CallCompleted(4)"), 0);
        lines.clear();
        EXPECT_TRUE(MarkedSent(number));
        EXPECT_EQ(requests(), 0);
    }
}

TEST_F(ValveTest, AtItsStartTheServerRemovesItsOwnLeftTemporariesAndNothingOfTheTossers) {
    // Left by a server that was killed in a session; their messages wait unsent in the netmail area.
    const std::string own = fx.root + "/pktout/session";
    // Four leftovers with three different endings, one of them in the subfolder for replies. They
    // may be deleted, since the messages in them can be packed again.
    for (const char* name : {"0000abcd.pkt", "0000abce.p2k", "0000abcf.qqq", "replies/0000abd0.qqq"})
        kaztest::WriteText(own + "/" + name, "LEFT");
    // A reply packet the session did not send: it holds the only copy of the reply.
    kaztest::WriteText(own + "/replies/0000abd1.pkt", "REPLY");
    // The tosser's: a packet waiting to be bundled and one it is writing.
    const std::vector<std::string> tossers = {fx.root + "/pktout/00001234.pkt",
                                              fx.root + "/pkttemp/00001235.qqq"};
    for (const std::string& t : tossers)
        kaztest::WriteText(t, "TOSSER");
    // Called directly, after the leftovers are in place, so the clean-up runs on them and not on
    // the empty folders the fixture started with.
    adapter->PrepareOutbound();
    std::vector<std::string> left;
    // Searches the subfolders as well but collects files only; the folders themselves may stay.
    for (const auto& f : fs::recursive_directory_iterator(own))
        if (!f.is_directory()) left.push_back(f.path().string());
    EXPECT_EQ(left, std::vector<std::string>{}) << "nothing of the earlier run stays";
    // The reply is looked for by its content, because the name it gets on its way to the tosser is
    // not fixed by the test.
    std::vector<std::string> replies;
    for (const auto& f : fs::directory_iterator(fx.root + "/pktout"))
        if (f.is_regular_file() && kaztest::ReadFile(f.path()) == "REPLY")
            replies.push_back(f.path().string());
    EXPECT_EQ(replies.size(), 1u) << "the reply is handed to the tosser";
    EXPECT_TRUE(fx.Log().find("Temporary packet of an earlier run removed") != std::string::npos);
    for (const std::string& t : tossers)
        EXPECT_EQ(kaztest::ReadFile(t), "TOSSER") << t;
}

// A request file is received, answered with files and a reply message, and followed by a batch
// without requests and one with a new request. The names asked for are a plain file, a magic name,
// a file behind a password, a path that leads out of the area and a file that does not exist.
TEST_F(ValveTest, ARequestFileIsAnsweredInTheSameSession) {
    kaztest::WriteText(fx.root + "/pub/a.txt", "AREA-FILE");
    kaztest::WriteText(fx.root + "/outside.txt", "SECRET");
    AddFileArea("PUB", "Public", "pub");
    kaztest::WriteText(fx.root + "/priv/p.zip", "PRIVATE");
    AddFileArea("PRIV", "Private", "priv", "Secret");
    kaztest::WriteText(fx.root + "/magic/files.lst", "LIST");
    TMagicRequestOptions magic{};
    szcopy(magic.Tag, "FILES", sizeof magic.Tag);
    szcopy(magic.Name, "File list", sizeof magic.Name);
    szcopy(magic.MagicFiles, (fx.root + "/magic/*.lst").c_str(), sizeof magic.MagicFiles);
    magic.MagicEnabled = 1;
    TZazData::GetZazData()->files.WriteData(magic);
    // This line answers the call, so accepting requests is the setting that counts; pickup stays
    // off.
    WriteBehaviour("A", 1, 0);

    kaztest::TFakeLine& a = Line("A");
    ASSERT_NO_FATAL_FAILURE(StartSession(a, "StartCallIn", SystemInfoText("2:999/1", "Remote Sysop"),
                                         SystemInfoText("2:999/2", "Local Sysop")));
    // The name is our own address in hex, 999 as 03e7 and 2 as 0002. It is given in capitals here
    // and in small letters further down, and both are taken as a request.
    std::string place = a.Request("QueryFile 03E70002.REQ, 22, 1000000");
    std::string local = place.substr(0, place.find('\r'));
    EXPECT_EQ(fs::path(local).parent_path(), fs::path(fx.root + "/inb")); // straight into the inbound
    // The password is sent as "secret" while the area has "Secret", so case does not count.
    // "../outside.txt" does exist next to the area's folder, yet it has to be answered like a
    // missing file.
    kaztest::WriteText(local, "a.txt\r\nFILES\r\np.zip !secret\r\n../outside.txt\r\nnothing.zip\r\n");
    ASSERT_NE(a.Execute("NotifyFileReceived(1)"), 0);
    ASSERT_NE(a.Execute("ReceivingDone"), 0);
    EXPECT_FALSE(fs::exists(local));
    // A request file is used up by ReceivingDone and is not counted as received mail, which is
    // also why the tosser is not started at the end.
    EXPECT_EQ(Valve("A").GetReceivedCount(), 0);
    const std::string& reply = Valve("A").GetLastReply();
    EXPECT_NE(reply.find("\rFile request <a.txt>\r   a.txt (Public)\r"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\rRequest <../outside.txt> not found\r"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\rRequest <nothing.zip> not found\r"), std::string::npos) << reply;

    ASSERT_NE(a.Execute("StartSending"), 0);
    kazlink::TSendFileReply sent;
    for (const std::string& want :
         {fx.root + "/pub/a.txt", fx.root + "/magic/files.lst", fx.root + "/priv/p.zip"}) {
        ASSERT_TRUE(kazlink::ParseSendFileReply(a.Request("GetSendFile").c_str(), sent));
        EXPECT_EQ(sent.localPath, want);
        ASSERT_NE(a.Execute("NotifyFileSent(1)"), 0);
        EXPECT_TRUE(fs::exists(want)); // served files stay
    }
    // The reply travels in the same session as a packet to the remote's sysop.
    ASSERT_TRUE(kazlink::ParseSendFileReply(a.Request("GetSendFile").c_str(), sent));
    EXPECT_EQ(sent.address, "2:999/1");
    // Read before the packet is reported as sent, because that report deletes it.
    std::vector<TPacketMsg> msgs = ReadPacketFile(sent.localPath);
    ASSERT_EQ(msgs.size(), 1u) << sent.localPath;
    EXPECT_EQ(msgs[0].subject, "File request(s) info");
    EXPECT_EQ(msgs[0].orig, TAddress(2, 999, 2));
    EXPECT_EQ(msgs[0].dest, TAddress(2, 999, 1));
    EXPECT_EQ(msgs[0].from, "Local Sysop");
    EXPECT_EQ(msgs[0].to, "Remote Sysop");
    EXPECT_EQ(msgs[0].text.find("Hello Remote Sysop,\r\rthis is a reply message to your file request(s).\r"),
              0u)
        << msgs[0].text;
    EXPECT_NE(msgs[0].text.find("\rRequest <../outside.txt> not found\r"), std::string::npos);
    EXPECT_NE(msgs[0].text.find("\r/ Local Sysop\r"), std::string::npos);
    EXPECT_EQ(msgs[0].tear.rfind("File Request Processor (", 0), 0u) << msgs[0].tear;
    EXPECT_NE(msgs[0].attr & TFidoAttr::Private, 0u);
    ASSERT_NE(a.Execute("NotifyFileSent(1)"), 0);
    EXPECT_FALSE(fs::exists(sent.localPath)); // a reply packet goes once sent
    EXPECT_EQ(a.Request("GetSendFile"), "<none>");
    EXPECT_EQ(a.Execute("StartSend3"), 0); // answering: only a request of ours makes a third batch
    // A second batch without requests sends no reply at all.
    ASSERT_NE(a.Execute("ReceivingDone"), 0);
    ASSERT_NE(a.Execute("StartSending"), 0);
    EXPECT_EQ(a.Request("GetSendFile"), "<none>");
    // A second batch with a request gets a reply of its own, without the first one's text.
    kaztest::WriteText(fx.root + "/pub/b.txt", "B");
    // The second request arrives in the same session, so text or files kept from the first one
    // would show up in its answer.
    place = a.Request("QueryFile 03e70002.req, 6, 1000000");
    local = place.substr(0, place.find('\r'));
    kaztest::WriteText(local, "b.txt\r\n");
    ASSERT_NE(a.Execute("NotifyFileReceived(1)"), 0);
    ASSERT_NE(a.Execute("ReceivingDone"), 0);
    ASSERT_NE(a.Execute("StartSending"), 0);
    ASSERT_TRUE(kazlink::ParseSendFileReply(a.Request("GetSendFile").c_str(), sent));
    EXPECT_EQ(sent.localPath, fx.root + "/pub/b.txt");
    ASSERT_NE(a.Execute("NotifyFileSent(1)"), 0);
    ASSERT_TRUE(kazlink::ParseSendFileReply(a.Request("GetSendFile").c_str(), sent));
    msgs = ReadPacketFile(sent.localPath);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_NE(msgs[0].text.find("   b.txt (Public)\r"), std::string::npos) << msgs[0].text;
    EXPECT_EQ(msgs[0].text.find("a.txt"), std::string::npos) << msgs[0].text;
    // The first and the last greeting are at the same place, so there is just one.
    EXPECT_EQ(msgs[0].text.find("Hello"), msgs[0].text.rfind("Hello"));
    ASSERT_NE(a.Execute("NotifyFileSent(1)"), 0);
    ASSERT_NE(a.Execute("MailSessionCompleted(4)"), 0);
    EXPECT_FALSE(engine->GetMarrokStarter().IsDelayed()); // only a request arrived
}

// Builds a reply line by line until it cannot fit one message, and checks that it ends after a
// whole line with a note about the rest.
TEST_F(ValveTest, AReplyTooLongForOneMessageIsCutAtALine) {
    kaztest::TFakeLine& a = Line("A");
    ASSERT_NO_FATAL_FAILURE(StartSession(a, "StartCallIn", SystemInfoText("2:999/1", "Remote Sysop")));
    TKazorinValve& v = Valve("A");
    v.CreateReplyMessage("Long");
    // A line takes 80 to 82 bytes: 8 for the words, 1 to 3 digits, 70 dots and the CR. All 1000
    // together come to 81,890 bytes.
    for (int i = 0; i < 1000; ++i)
        v.AppendReplyText("   line " + std::to_string(i) + std::string(70, '.') + "\r");
    v.StoreReplyMessage(1);
    EXPECT_TRUE(log.Has("Reply <Long> cut to"));
    ASSERT_NE(a.Execute("StartSending"), 0);
    kazlink::TSendFileReply sent;
    ASSERT_TRUE(kazlink::ParseSendFileReply(a.Request("GetSendFile").c_str(), sent));
    std::vector<TPacketMsg> msgs = ReadPacketFile(sent.localPath);
    ASSERT_EQ(msgs.size(), 1u);
    // The note has to fit within the limit as well, so room for it must be kept when the text is
    // cut.
    EXPECT_LT(msgs[0].text.size(), size_t(TFidoMsg::TextSize));
    EXPECT_NE(msgs[0].text.find("   line 0."), std::string::npos);
    // The note is searched together with what stands before it: the last dot of a line, its CR and
    // an empty line. A cut in the middle of a line would leave no dot followed by a CR there.
    const std::string note = ".\r\r(the rest of this reply was cut: it was too long)\r";
    EXPECT_NE(msgs[0].text.find(note), std::string::npos) << msgs[0].text.substr(msgs[0].text.size() - 200);
}

TEST_F(ValveTest, AReplyThatDidNotArriveGoesToTheTosserWithTheNodesMail) {
    // The reply travels in a packet of the server's own while the session runs; one that did not
    // arrive (refused, or the session ended first) is renamed into the packets-out folder, where
    // the tosser bundles it for the node like its own.
    for (const char* failure : {"NotifyFileSent(3)", ""}) {
        SCOPED_TRACE(failure);
        // Removes what the earlier pass handed over, so that exactly one file can be expected
        // below. Folders stay, among them the one for session packets.
        for (const auto& f : fs::directory_iterator(fx.root + "/pktout"))
            if (f.is_regular_file()) fs::remove(f.path());
        kaztest::TFakeLine& a = Line("A");
        ASSERT_NO_FATAL_FAILURE(StartSession(a, "StartCallIn", SystemInfoText("2:999/1", "Remote Sysop")));
        TKazorinValve& v = Valve("A");
        const char* subject = *failure ? "refused" : "never reported";
        v.CreateReplyMessage(subject);
        v.AppendReplyText("Hello\r");
        v.StoreReplyMessage(1);
        ASSERT_NE(a.Execute("StartSending"), 0);
        kazlink::TSendFileReply sent;
        ASSERT_TRUE(kazlink::ParseSendFileReply(a.Request("GetSendFile").c_str(), sent));
        // During the session the packet lies in a subfolder of its own, apart from the packets
        // that wait for the tosser.
        EXPECT_EQ(fs::path(sent.localPath).parent_path(), fs::path(fx.root + "/pktout/session/replies"));
        EXPECT_EQ(PacketSubjects(sent.localPath), std::vector<std::string>{subject});
        // In the second pass nothing is reported, and the end of the session has to hand the reply
        // over instead.
        if (*failure) ASSERT_NE(a.Execute(failure), 0);
        ASSERT_NE(a.Execute("SendingDone"), 0);
        ASSERT_NE(a.Execute("MailSessionCompleted(3)"), 0);
        lines.clear();
        EXPECT_FALSE(fs::exists(sent.localPath));
        std::vector<std::string> handed;
        // Looks at the top folder alone, so a reply left behind in the session's subfolder would
        // not be counted as handed over.
        for (const auto& f : fs::directory_iterator(fx.root + "/pktout"))
            if (f.is_regular_file()) handed.push_back(f.path().string());
        ASSERT_EQ(handed.size(), 1u);
        EXPECT_EQ(fs::path(handed[0]).extension(), ".pkt");
        EXPECT_EQ(PacketSubjects(handed[0]), std::vector<std::string>{subject});
    }
}

TEST_F(ValveTest, AReplyThatCannotBePackedIsKeptInTheNetmailArea) {
    // The area must exist before the folders are spoiled, since it is the place left for the
    // reply.
    ASSERT_TRUE(MakeNetmailArea());
    // No packet can be made where packets go.
    for (const char* d : {"/pktout", "/pkttemp"}) {
        fs::remove_all(fx.root + d);
        kaztest::WriteText(fx.root + d, "not a folder");
    }
    kaztest::TFakeLine& a = Line("A");
    ASSERT_NO_FATAL_FAILURE(StartSession(a, "StartCallIn", SystemInfoText("2:999/1", "Remote Sysop")));
    TKazorinValve& v = Valve("A");
    v.CreateReplyMessage("Kept");
    v.AppendReplyText("Hello\r");
    v.StoreReplyMessage(1);
    // The log line and the area are checked at once after storing the reply, without waiting for
    // the session to end.
    EXPECT_TRUE(log.Has("Cannot create a reply packet for <Kept>: stored in the netmail area"));
    TFidoOutbound& fido = queue->GetFidoOutbound();
    TMsgAreaOpen open(fido.GetArea());
    ASSERT_EQ(fido.GetArea().GetNumMessages(), 1);
    TFidoMsg m(TLogWrite::GetNoLog());
    ASSERT_TRUE(fido.GetArea().ReadMessage(m, 0));
    EXPECT_STREQ(m.Header.subject, "Kept");
    EXPECT_EQ(m.Dest, TAddress(2, 999, 1));
}

// Of the two switches one applies per direction: accepting when the line answers, picking up when
// it places the call. Each is tried with the other one set the wrong way round, so a valve that
// mixed them up would fail all four rows.
TEST_F(ValveTest, RequestsAreServedAsTheBehaviourSays) {
    kaztest::WriteText(fx.root + "/pub/a.txt", "AREA-FILE");
    AddFileArea("PUB", "Public", "pub");
    struct {
        const char* what;
        const char* call;
        int accept, pickup, served;
    } cases[] = {
        {"answered, accept on", "StartCallIn", 1, 0, 1},
        {"answered, only pickup on", "StartCallIn", 0, 1, 0},
        {"placed, pickup on", "StartCallOut", 0, 1, 1},
        {"placed, only accept on", "StartCallOut", 1, 0, 0},
    };
    kaztest::TFakeLine& a = Line("A");
    ASSERT_TRUE(a.Start());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBehaviour("A", c.accept, c.pickup);
        // The same client and the same log serve the four rows, so the message about refused
        // requests would otherwise carry over from the row before.
        log.Clear();
        ASSERT_NE(a.Execute(c.call), 0);
        ASSERT_NE(a.Poke("LocalSystemInfo", SystemInfoText("2:999/2", "Local Sysop")), 0);
        ASSERT_NE(a.Poke("RemoteSystemInfo", SystemInfoText("2:999/1", "Remote Sysop")), 0);
        ASSERT_NE(a.Execute("StartMailSession"), 0);
        std::string place = a.Request("QueryFile 03e70002.req, 6, 1000000");
        std::string local = place.substr(0, place.find('\r'));
        // The test writes the request file again in each row, because ReceivingDone takes it out
        // even when it is refused.
        kaztest::WriteText(local, "a.txt\r\n");
        ASSERT_NE(a.Execute("NotifyFileReceived(1)"), 0);
        ASSERT_NE(a.Execute("ReceivingDone"), 0);
        EXPECT_FALSE(fs::exists(local)); // taken out either way
        EXPECT_EQ(log.Has("File requests not allowed, removing"), !c.served);
        ASSERT_NE(a.Execute("StartSending"), 0);
        std::string first = a.Request("GetSendFile");
        if (c.served) {
            kazlink::TSendFileReply sent;
            ASSERT_TRUE(kazlink::ParseSendFileReply(first.c_str(), sent));
            EXPECT_EQ(sent.localPath, fx.root + "/pub/a.txt");
        } else {
            EXPECT_EQ(first, "<none>"); // nothing, and no reply either
        }
        ASSERT_NE(a.Execute("SendingDone"), 0);
        // On a placed call the third batch is granted in both rows, whether the remote's request
        // was served or not.
        if (std::string(c.call) == "StartCallOut") EXPECT_NE(a.Execute("StartSend3"), 0);
        ASSERT_NE(a.Execute("MailSessionCompleted(4)"), 0);
        ASSERT_NE(a.Execute("CallCompleted(4)"), 0);
    }
}

// A request list goes after every file queued for the node, whatever its place in the scan: an
// FTS-0001 session asks for the names after its batch, so files after it would wait for the next call.
TEST_F(ValveTest, ARequestListGoesAfterEveryFile) {
    TRequestFile r;
    r.Set("files.lst", "");
    // The request list is stored first and the other files after it, so the order in which they
    // were queued would put it in front.
    queue->GetZazOutbound().WriteRequestList(TAddress(2, 999, 1), {r});
    std::string attached = fx.root + "/files/report.txt";
    kaztest::WriteText(attached, "REPORT");
    fx.Control(999, 1, "clo", attached + "\r\n");
    fx.Control(999, 1, "cut", "PACKET-FOR-1");
    queue->ScanOutbound();
    WriteBehaviour("A", 0, 0);
    kaztest::TFakeLine& a = Line("A");
    ASSERT_NO_FATAL_FAILURE(StartSession(a, "StartCallOut", SystemInfoText("2:999/1", "Remote Sysop")));
    ASSERT_NE(a.Execute("StartSending"), 0);
    std::vector<std::string> order;
    for (std::string reply = a.Request("GetSendFile"); reply != "<none>"; reply = a.Request("GetSendFile")) {
        kazlink::TSendFileReply sent;
        ASSERT_TRUE(kazlink::ParseSendFileReply(reply.c_str(), sent));
        order.push_back(sent.remoteName);
        ASSERT_LT(order.size(), 10u);
        ASSERT_NE(a.Execute("NotifyFileSent(1)"), 0);
    }
    ASSERT_EQ(order.size(), 3u) << ::testing::PrintToString(order); // the packet, the file, the list
    EXPECT_EQ(fs::path(order[0]).extension(), ".pkt");
    EXPECT_EQ(order[1], "report.txt");
    // The list travels under the name made from the address of the node it is for, 2:999/1.
    EXPECT_EQ(order[2], "03e70001.req");
    ASSERT_NE(a.Execute("MailSessionCompleted(4)"), 0);
    ASSERT_NE(a.Execute("CallCompleted(4)"), 0);
}

TEST_F(ValveTest, NetmailOnlyKeepsOurRequestsBack) {
    for (int netOnly : {0, 1}) {
        SCOPED_TRACE(netOnly);
        TRequestFile r;
        // Written anew in each pass, because the first pass delivers the list and so uses it up.
        r.Set("files.lst", "");
        queue->GetZazOutbound().WriteRequestList(TAddress(2, 999, 1), {r});
        queue->ScanOutbound();
        WriteBehaviour("A", 0, 0, netOnly);
        kaztest::TFakeLine& a = Line("A");
        ASSERT_NO_FATAL_FAILURE(StartSession(a, "StartCallOut", SystemInfoText("2:999/1", "Remote Sysop")));
        ASSERT_NE(a.Execute("StartSending"), 0);
        std::string reply = a.Request("GetSendFile");
        if (netOnly) {
            // Nothing is offered at all. The list was the only thing queued for the node, so the
            // session has nothing else to send.
            EXPECT_EQ(reply, "<none>");
        } else {
            kazlink::TSendFileReply sent;
            ASSERT_TRUE(kazlink::ParseSendFileReply(reply.c_str(), sent));
            EXPECT_EQ(sent.remoteName, "03e70001.req");
        }
        ASSERT_NE(a.Execute("MailSessionCompleted(4)"), 0);
        ASSERT_NE(a.Execute("CallCompleted(4)"), 0);
        lines.clear();
    }
}

TEST_F(ValveTest, BusyFlagsAreHeldForTheCallAndRespected) {
    const std::string flag1 = fx.root + "/outb/03e70001.bsy";
    const std::string flag3 = fx.root + "/outb/03e70003.bsy";
    // Another program, alive, is in a session with node 3.
    kaztest::WriteText(flag3, std::to_string(getppid()) + "\n");
    std::string cut3 = fx.Control(999, 3, "cut", "PACKET-FOR-3");
    std::string cut1 = fx.Control(999, 1, "cut", "PACKET-FOR-1");
    queue->ScanOutbound();

    TKazorinValve& v = Valve("A");
    kaztest::TFakeLine& a = Line("A");
    ASSERT_TRUE(a.Start());
    ASSERT_NE(a.Execute("CanCall"), 0);
    TQueueAddress* busyNode = Entry(3, "7-095-3", "ATDT3");
    ASSERT_NE(busyNode, nullptr);
    // The entry can be dialled and the line may call; it is the other program's flag alone that
    // stands in the way.
    EXPECT_EQ(v.CheckCanCall(*busyNode), 0);
    EXPECT_EQ(v.GetPendingEntry(), nullptr);
    EXPECT_EQ(kaztest::ReadFile(flag3), std::to_string(getppid()) + "\n"); // not taken over

    // Taking a node for a call flags it; the call's end removes the flag.
    TQueueAddress* node1 = Entry(1, "7-095-1", "ATDT1");
    ASSERT_NE(node1, nullptr);
    ASSERT_EQ(v.CheckCanCall(*node1), 1);
    EXPECT_TRUE(fs::exists(flag1));
    ASSERT_NE(a.Execute("StartCallOut"), 0);
    // The remote presents both addresses: only the one not busy elsewhere gets its mail.
    ASSERT_NE(a.Poke("RemoteSystemInfo", SystemInfoText("2:999/1 2:999/3", "Remote Sysop")), 0);
    // One flag for two addresses: node 1 was flagged when the call was taken and is not counted
    // again, and node 3 belongs to the other program.
    EXPECT_EQ(v.GetBusyFlags().GetItemsInContainer(), 1);
    ASSERT_NE(a.Execute("StartMailSession"), 0);
    ASSERT_NE(a.Execute("StartSending"), 0);
    kazlink::TSendFileReply sent;
    ASSERT_TRUE(kazlink::ParseSendFileReply(a.Request("GetSendFile").c_str(), sent));
    EXPECT_EQ(sent.localPath, cut1);
    ASSERT_NE(a.Execute("NotifyFileSent(1)"), 0);
    // The packet for node 3 stays behind although the remote presented that address, since another
    // program is busy with the node.
    EXPECT_EQ(a.Request("GetSendFile"), "<none>");
    EXPECT_TRUE(fs::exists(cut3));
    ASSERT_NE(a.Execute("MailSessionCompleted(4)"), 0);
    ASSERT_NE(a.Execute("CallCompleted(4)"), 0);
    EXPECT_FALSE(fs::exists(flag1));
    EXPECT_TRUE(fs::exists(flag3)); // never ours to remove
    EXPECT_EQ(v.GetBusyFlags().GetItemsInContainer(), 0);

    // An answered call flags the caller's addresses; a line that goes mid-call leaves none behind.
    ASSERT_NE(a.Execute("StartCallIn"), 0);
    // For an answered call the addresses are known only now, so the flag appears with the remote's
    // data and not with StartCallIn.
    ASSERT_NE(a.Poke("RemoteSystemInfo", SystemInfoText("2:999/1", "Remote Sysop")), 0);
    EXPECT_TRUE(fs::exists(flag1));
    // Drops the client without CallCompleted or an end of session. The valve must remove its flag
    // when the link breaks, or the node would look busy from then on.
    lines.clear();
    kaztest::PumpDde();
    EXPECT_FALSE(fs::exists(flag1));
}

TEST_F(ValveTest, TwoLinesCallTwoNodesAndNeverOneTwice) {
    queue->ScanOutbound(); // the outbound, where the flags go, is set up by its scan
    TQueueAddress* n1 = Entry(1, "7-095-1", "ATDT1");
    TQueueAddress* n2 = Entry(2, "7-095-2", "ATDT2");
    ASSERT_TRUE(n1 && n2);
    kaztest::TFakeLine& a = Line("A");
    kaztest::TFakeLine& b = Line("B");
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    ASSERT_NE(a.Execute("CanCall"), 0);
    ASSERT_NE(b.Execute("CanCall"), 0);
    engine->CheckPendingCalls();
    // Both lines already have a pending entry, so neither may be given another nor the entries be
    // swapped.
    engine->CheckPendingCalls(); // a second round changes nothing
    kaztest::PumpDde();
    TQueueAddress* onA = Valve("A").GetPendingEntry();
    TQueueAddress* onB = Valve("B").GetPendingEntry();
    ASSERT_TRUE(onA && onB);
    // Which line gets which node is left open; the test asks only that they differ.
    EXPECT_NE(onA, onB);
    EXPECT_EQ(a.advises.back(), "A:CallPending");
    EXPECT_EQ(b.advises.back(), "B:CallPending");
    EXPECT_TRUE(fs::exists(fx.root + "/outb/03e70001.bsy"));
    EXPECT_TRUE(fs::exists(fx.root + "/outb/03e70002.bsy"));

    // Line B, free again, does not take the node line A is calling: the flag is A's.
    ASSERT_NE(b.Execute("CallCompleted(4)"), 0);
    ASSERT_NE(b.Execute("CanCall"), 0);
    log.Clear();
    // The entry is in use by line A of the same server, so B is to pass it over without a message,
    // unlike a node that another program holds.
    EXPECT_EQ(Valve("B").CheckCanCall(*onA), 0);
    EXPECT_EQ(Valve("B").GetPendingEntry(), nullptr);
    EXPECT_FALSE(log.Has("busy")) << "declined quietly";
    EXPECT_EQ(Valve("A").GetBusyFlags().GetItemsInContainer(), 1);
    ASSERT_NE(a.Execute("CallCompleted(4)"), 0);
    EXPECT_FALSE(fs::exists(fx.root + "/outb/03e70001.bsy"));
    // B's flag went with its own CallCompleted and did not come back with the declined offer.
    EXPECT_FALSE(fs::exists(fx.root + "/outb/03e70002.bsy"));
}

TEST_F(ValveTest, AServiceRequestKeepsTheSessionAndSendsItsResult) {
    std::string program = fx.root + "/svc.sh";
    // The second of sleep keeps the program running long enough for KeepSession to be seen as 1.
    // The program puts the name of its result into the file given as its second word.
    kaztest::WriteText(program, "#!/bin/sh\nsleep 1\necho done > \"" + fx.root + "/result.txt\"\necho \"" +
                                    fx.root + "/result.txt\" > \"$2\"\n");
    chmod(program.c_str(), 0755);
    AddService(program.c_str());

    kaztest::TFakeLine& a = Line("A");
    ASSERT_NO_FATAL_FAILURE(StartSession(a, "StartCallIn", RemoteInfoText("2:999/1")));
    // The request is recognised by its name, "lists" for the tag "LISTS", so case does not count
    // here either.
    std::string place = a.Request("QueryFile lists, 4, 1000000");
    std::string local = place.substr(0, place.find('\r'));
    EXPECT_EQ(fs::path(local).parent_path(), fs::path(fx.root + "/inb"));
    EXPECT_TRUE(log.Has("Receiving service request <LISTS> Lists"));
    kaztest::WriteText(local, "LIST");
    ASSERT_NE(a.Execute("NotifyFileReceived(1)"), 0);
    EXPECT_EQ(Valve("A").GetReceivedCount(), 0); // not mail for the tosser
    EXPECT_NE(a.Execute("KeepSession"), 0);
    // KeepSession is asked as a line would ask it, at most 400 times with 50 ms between, about 20
    // s. The first 0 ends the loop.
    for (int i = 0; i < 400 && a.Execute("KeepSession"); ++i)
        usleep(50000);
    EXPECT_EQ(a.Execute("KeepSession"), 0);
    kaztest::PumpDde();
    // The line may have run out of files while it waited, so it is told to ask again when the
    // results are ready.
    EXPECT_EQ(a.advises.back(), "A:SendNextFile");
    EXPECT_NE(Valve("A").GetLastReply().find("    result.txt\r"), std::string::npos)
        << Valve("A").GetLastReply();
    kazlink::TSendFileReply sent;
    ASSERT_TRUE(kazlink::ParseSendFileReply(a.Request("GetSendFile").c_str(), sent));
    EXPECT_EQ(sent.localPath, fx.root + "/result.txt");
    ASSERT_NE(a.Execute("NotifyFileSent(1)"), 0);
    // Its reply follows in the same session.
    ASSERT_TRUE(kazlink::ParseSendFileReply(a.Request("GetSendFile").c_str(), sent));
    std::vector<TPacketMsg> msgs = ReadPacketFile(sent.localPath);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].subject, "Lists");
    EXPECT_EQ(msgs[0].dest, TAddress(2, 999, 1));
    EXPECT_NE(msgs[0].text.find("your service request <LISTS> completed successfully in"), std::string::npos)
        << msgs[0].text;
    EXPECT_NE(msgs[0].text.find("The following files attached:\r\r    result.txt\r"), std::string::npos);
    EXPECT_EQ(msgs[0].tear.rfind("Service Request Processor (", 0), 0u) << msgs[0].tear;
    ASSERT_NE(a.Execute("NotifyFileSent(1)"), 0);
    EXPECT_FALSE(fs::exists(sent.localPath));

    // A result left over is never offered to the next session's remote.
    Valve("A").AddOnlineFile(0, (fx.root + "/result.txt").c_str(), nullptr);
    ASSERT_NE(a.Execute("MailSessionCompleted(4)"), 0);
    ASSERT_NE(a.Execute("CallCompleted(4)"), 0);
    ASSERT_NE(a.Execute("StartCallIn"), 0);
    ASSERT_NE(a.Execute("StartMailSession"), 0);
    ASSERT_NE(a.Execute("StartSending"), 0);
    EXPECT_EQ(a.Request("GetSendFile"), "<none>");
}

TEST_F(ValveTest, AServiceOutsideTheNodesGroupsOrDisabledIsAnOrdinaryFile) {
    for (int disabled : {0, 1}) {
        SCOPED_TRACE(disabled);
        // In the first pass the service is enabled but limited to group B; in the second it has no
        // group but is disabled. Both end alike, except that only the first one is logged.
        AddService("/bin/true", disabled ? "" : "B", !disabled); // the node has no groups
        kaztest::TFakeLine& a = Line("A");
        ASSERT_NO_FATAL_FAILURE(StartSession(a, "StartCallIn", RemoteInfoText("2:999/1")));
        log.Clear();
        std::string place = a.Request("QueryFile lists, 4, 1000000");
        kaztest::WriteText(place.substr(0, place.find('\r')), "LIST");
        ASSERT_NE(a.Execute("NotifyFileReceived(1)"), 0);
        EXPECT_EQ(log.Has("Service request LISTS is not allowed for node 2:999/1"), !disabled);
        EXPECT_EQ(a.Execute("KeepSession"), 0);      // nothing runs
        EXPECT_EQ(Valve("A").GetReceivedCount(), 1); // mail for the tosser like any file
        ASSERT_NE(a.Execute("MailSessionCompleted(4)"), 0);
        // Taken as an ordinary file, it leads to a start of the tosser, which a real service
        // request does not.
        EXPECT_TRUE(engine->GetMarrokStarter().IsDelayed());
        lines.clear();
    }
}

TEST_F(ValveTest, LateServiceResultsGoToTheRequesterNotTheNextCaller) {
    // The netmail area that takes replies whose session is over.
    TFidoOutbound& fido = queue->GetFidoOutbound();
    ASSERT_TRUE(MakeNetmailArea());

    const std::string result = fx.root + "/late.txt";
    std::string program = fx.root + "/tools/svc.sh"; // named without its folder: a tool file
    // The service is registered as plain "svc.sh", so it is looked for in the folder for tool
    // files that the fixture set.
    kaztest::WriteText(program, "#!/bin/sh\nsleep 1\necho late > \"" + result + "\"\necho \"" + result +
                                    "\" > \"$2\"\n");
    chmod(program.c_str(), 0755);
    AddService("svc.sh");

    kaztest::TFakeLine& a = Line("A");
    ASSERT_NO_FATAL_FAILURE(StartSession(a, "StartCallIn", SystemInfoText("2:999/1", "Remote Sysop"),
                                         SystemInfoText("2:999/2", "Local Sysop")));
    std::string place = a.Request("QueryFile lists, 4, 1000000");
    kaztest::WriteText(place.substr(0, place.find('\r')), "LIST");
    ASSERT_NE(a.Execute("NotifyFileReceived(1)"), 0);
    // The caller hangs up while the program runs.
    ASSERT_NE(a.Execute("MailSessionCompleted(3)"), 0);
    ASSERT_NE(a.Execute("CallCompleted(3)"), 0);

    // The next caller is neither held for it nor given its results.
    ASSERT_NE(a.Execute("StartCallIn"), 0);
    // The second caller has another address and another sysop, so results given to the wrong
    // remote would be noticed.
    ASSERT_NE(a.Poke("RemoteSystemInfo", SystemInfoText("2:999/5", "Other Sysop")), 0);
    ASSERT_NE(a.Execute("StartMailSession"), 0);
    for (int i = 0; i < 400 && !log.Has("ended after its session"); ++i) {
        // Asked in each round, because the new session must not be held up by a program that
        // belongs to the earlier one.
        EXPECT_EQ(a.Execute("KeepSession"), 0);
        usleep(50000);
    }
    ASSERT_TRUE(log.Has("Service request <Lists> ended after its session: results queued for 2:999/1"));
    ASSERT_NE(a.Execute("StartSending"), 0);
    EXPECT_EQ(a.Request("GetSendFile"), "<none>");

    // The requester's send list holds the result, its queue entry the file, the netmail area the reply.
    std::vector<TSendFile> listed;
    // The list on disk keeps the result for the requester's next call; the queue entry checked
    // below makes it known without waiting for a new scan.
    ASSERT_EQ(queue->GetZazOutbound().ReadSendList(TAddress(2, 999, 1), listed), 1);
    EXPECT_STREQ(listed[0].LocalPath, result.c_str());
    TQueueAddress* entry = queue->FindAddress(TAddress(2, 999, 1));
    ASSERT_NE(entry, nullptr);
    EXPECT_GT(entry->Files.size(), 0u);
    TMsgAreaOpen open(fido.GetArea());
    ASSERT_EQ(fido.GetArea().GetNumMessages(), 1);
    TFidoMsg m(TLogWrite::GetNoLog());
    ASSERT_TRUE(fido.GetArea().ReadMessage(m, 0));
    EXPECT_STREQ(m.Header.subject, "Lists");
    // The name comes from the session that made the request, although the valve has by now taken
    // the data of the next caller.
    EXPECT_STREQ(m.Header.toUserName, "Remote Sysop");
    EXPECT_EQ(m.Dest, TAddress(2, 999, 1));
    std::string text(m.GetTextStart(), m.GetTextLength());
    EXPECT_NE(text.find("    late.txt\r"), std::string::npos) << text;
}

// With the mail events of line.ini, on a local clock that moves with the virtual one.
class ValveEventTest : public ValveTest {
protected:
    static void WriteEvent(const char* tag, const char* lineTags, const char* time, const char* nlFlags,
                           int mailOnly) {
        TEventOptions o{};
        szcopy(o.Tag, tag, sizeof o.Tag);
        // The event and its behaviour are two records joined by name, so both get the same tag and
        // the event names it here.
        szcopy(o.EventBehave, tag, sizeof o.EventBehave);
        o.Enabled = 1;
        szcopy(o.EventLine, lineTags, sizeof o.EventLine);
        szcopy(o.Time, time, sizeof o.Time);
        TZazData::GetZazData()->line.WriteData(o);
        TBehaveOptions b{};
        szcopy(b.Tag, tag, sizeof b.Tag);
        szcopy(b.NlFlags, nlFlags, sizeof b.NlFlags);
        b.MailOnly = int16_t(mailOnly);
        TZazData::GetZazData()->line.WriteData(b);
    }
    void StartEvents() {
        // The tests write their event records before this call, so that they are there when the
        // events are created.
        engine->CreateEvents(*queue, TZazData::GetZazData()->extEvent);
        engine->GetMailEvents()->StartEvents(0);
    }
    kaztest::TVirtualTime clock{kaztest::At(21, 22, 0, 30)}; // Monday 22:00:30
};

TEST_F(ValveEventTest, CanCallAppliesTheEventsLinesAndFlagsAndTheLinesFilter) {
    WriteEvent("ONB", "B", "W12345 L0060 2300", "", 0);
    WriteEvent("CMONLY", "A", "W12345 L0060 2300", "CM", 0);
    TLineOptions line{};
    szcopy(line.Tag, "A", sizeof line.Tag);
    TZazData::GetZazData()->line.WriteData(line);
    StartEvents();
    // These switches are not part of the fixture, so the test turns the calls off again at its
    // end.
    GetInoutSwitches().MakeCalls.enabled = 1;
    struct {
        const char* what;
        const char* event;
        const char* lineFilter;
        const char* nodeFlags;
        int taken;
        const char* trace;
    } cases[] = {
        {"no event", "", "", "XA", 1, nullptr},
        {"event of another line", "ONB", "", "CM,XA", 0,
         "CheckCanCall() Behaviour: line=A  address=2:999/1  lines=B"},
        {"event's flags missing", "CMONLY", "", "XA", 0, nullptr},
        {"event's flags present", "CMONLY", "", "CM,XA", 1, nullptr},
        {"line's own filter", "", "V34", "CM,XA", 0, nullptr},
        {"line's own filter met", "", "V34", "V34,CM", 1, nullptr},
    };
    TKazorinValve& a = Valve("A");
    kaztest::TFakeLine& program = Line("A");
    ASSERT_TRUE(program.Start());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        szcopy(line.NlFlags, c.lineFilter, sizeof line.NlFlags);
        // The filter is stored in the line's record, and the valve reads it with the next CanCall.
        // It must therefore be written before that command.
        TZazData::GetZazData()->line.WriteData(line);
        a.SetMailEvent(c.event);
        ASSERT_NE(program.Execute("CanCall"), 0); // reads the line's filter afresh
        TQueueAddress* e = Entry(1, "7-095-1", "ATDT1");
        ASSERT_NE(e, nullptr);
        // The node carries the flags and the event or the line demands them. "XA" lacks the "CM"
        // that the event asks for, while "CM,XA" has it.
        szcopy(e->NodelistFlags, c.nodeFlags, sizeof e->NodelistFlags);
        log.Clear();
        EXPECT_EQ(a.CheckCanCall(*e), c.taken);
        EXPECT_EQ(a.GetPendingEntry() == e, c.taken != 0);
        if (c.trace) {
            EXPECT_TRUE(log.Has(c.trace));
        }
        // Sent in the rows where the entry was declined as well, so the next row starts with an
        // idle line.
        ASSERT_NE(program.Execute("CallCompleted(4)"), 0);
    }
    GetInoutSwitches().MakeCalls.enabled = 0;
}

TEST_F(ValveEventTest, MailOnlyEventRemainingCountsTheMinutesToTheNextOne) {
    kaztest::TFakeLine& a = Line("A");
    ASSERT_TRUE(a.Start());
    // 999 is the answer when no mail-only event lies ahead for the line.
    EXPECT_EQ(a.Request("MailOnlyEventRemaining"), "999"); // no events at all
    WriteEvent("ZMH", "A", "W12345 L0060 2230", "", 1);
    WriteEvent("LATER", "A", "W12345 L0060 2340", "", 1);
    WriteEvent("SOON", "A", "W12345 L0060 2210", "", 0); // not mail-only
    WriteEvent("OTHER", "B", "W12345 L0060 2205", "", 1);
    StartEvents();
    // From 22:00:30 to 22:30 there are 29 and a half minutes, and the half is dropped. The event
    // at 22:10 is not mail-only, the one at 22:05 belongs to line B, and the one at 23:40 comes
    // later.
    EXPECT_EQ(a.Request("MailOnlyEventRemaining"), "29");
    kaztest::TFakeLine& b = Line("B");
    ASSERT_TRUE(b.Start());
    // For line B the time runs to 22:05, four and a half minutes, so 4. Counting whole minutes
    // downwards never promises the line more time than it has.
    EXPECT_EQ(b.Request("MailOnlyEventRemaining"), "4");
    kaztest::TFakeLine& c = Line("C");
    ASSERT_TRUE(c.Start());
    EXPECT_EQ(c.Request("MailOnlyEventRemaining"), "999");
}

TEST_F(ValveTest, BehaviourIsPostedOnChangeAndAfterReady) {
    kaztest::TFakeLine& a = Line("A");
    ASSERT_TRUE(a.Start());
    // Pumps first, so that advises still under way are counted. The prefix fits both forms, with
    // an event's name and without one.
    auto behaviours = [&] {
        kaztest::PumpDde();
        int n = 0;
        for (const std::string& advise : a.advises)
            n += advise.rfind("A:Behaviour", 0) == 0;
        return n;
    };
    ASSERT_NE(a.Execute("TolvernReady"), 0);
    EXPECT_EQ(behaviours(), 1); // posted though nothing changed
    // The engine finds the same event as before, so nothing is posted and the count stays.
    engine->SetMailEvents();
    EXPECT_EQ(behaviours(), 1);
    Valve("A").SetMailEvent("NIGHT");
    // The repeated name changes nothing and posts nothing, so the two calls together add one
    // advise.
    Valve("A").SetMailEvent("NIGHT");
    EXPECT_EQ(behaviours(), 2);
    EXPECT_EQ(a.advises.back(), "A:Behaviour NIGHT");
    ASSERT_NE(a.Execute("TolvernReady"), 0); // the engine finds no event: the line hears so
    EXPECT_EQ(behaviours(), 3);
    EXPECT_EQ(a.advises.back(), "A:Behaviour");
}

TEST_F(ValveTest, DisplayFollowsStateEventAndLocks) {
    // The valve is fetched before a client connects, so the first text is that of a line with no
    // program behind it.
    TKazorinValve& a = Valve("A");
    EXPECT_EQ(a.GetInfoText(), "Inactive");
    kaztest::TFakeLine& line = Line("A");
    ASSERT_TRUE(line.Start());
    EXPECT_EQ(a.GetInfoText(), "Port closed");
    ASSERT_NE(line.Execute("PortOpened"), 0);
    EXPECT_EQ(a.GetInfoText(), "Port open, no event active");
    a.SetMailEvent("NIGHT");
    // The event was set on the valve directly, and the display is brought up to date here before
    // its text is read.
    a.ShowCurrentState();
    EXPECT_EQ(a.GetInfoText(), "Port open, event NIGHT");
    ASSERT_TRUE(engine->ExtLockLine("A"));
    a.ShowCurrentState();
    // The lock count is added after the event's name and does not replace it.
    EXPECT_EQ(a.GetInfoText(), "Port open, event NIGHT  <lock 1>");
}

} // namespace
