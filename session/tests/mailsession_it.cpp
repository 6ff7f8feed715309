// The door's mail session on real Zmodem batches against another Zmodem end over a socket pair, every
// file through the server: answered (receive, send, receive again on "StartSend3") and placed (send,
// receive, send again), a server entry whose file is gone, and the call's end.
#include "comm/tests/support/sessionkit.h"
#include "comm/zmodem.h"
#include "engine/tests/support/enginetest.h"
#include "session/mailsession.h"
#include "session/protocols.h"

#include <gtest/gtest.h>

using namespace kaztest;

namespace {

using kazdoor::TState;
using kazdoor::TTolvernDoor;

// A port that does nothing, so the door can go through its call states without a modem. The mail
// bytes travel through commOurs and commFar instead, and Open reports success.
class TNoPort : public kazdoor::TDoorPort {
public:
    bool Open(int) override { return true; }
    void Close() override {}
    void ModemInitialize() override {}
    void ModemReset() override {}
    void ModemAnswer() override {}
    void ModemHangup() override {}
    void ModemDeinit() override {}
    void ModemDial(const std::string&) override {}
    void RunSessionState(TState) override {}
};

// The far end, which may ask for a third batch.
class TFarDoor : public TTestDoor {
public:
    using TTestDoor::TTestDoor;
    // The answer comes from a field that a test sets before the transfer; at 0 the far end asks
    // for no third batch.
    int StartSend3() override { return send3; }
    int send3 = 0;
};

// Both ends of a call run in one process. Our end is the real door and mail session, which talk to
// a real engine whose line valve records each command and serves prepared answers. The far end is
// a test door with its own Zmodem object, joined to ours by a socket pair. Tests fill the valve's
// answers, start both batches and let Run drive everything.
class DoorMail : public ::testing::Test, public TCommTestBase {
protected:
    // The variable is set once, before the first fixture is built, so engine and door see the same
    // runtime directory throughout the suite.
    static void SetUpTestSuite() {
        rundir = MakeShortScratchDir("kazdoorms");
        setenv("XDG_RUNTIME_DIR", rundir.c_str(), 1);
    }
    static void TearDownTestSuite() { RemoveTree(rundir); }
    static inline std::string rundir;

    DoorMail()
        : commOurs(owner, log, trace), commFar(owner, log, trace), sendLog(progress), receiveLog(progress),
          far(farProgress, base + "/far") {
        TAbortButton::SetStartupComplete();
        std::filesystem::create_directories(base + "/far");
        std::filesystem::create_directories(base + "/send");
        site.inbound = base + "/in";
        engine = std::make_unique<TKazorinEngine>(log, site, nullptr, Service);
        // The factory is installed before Initialize, so that the engine builds its lines with
        // recording valves. Valve() relies on this for its cast.
        engine->SetValveFactory([this](TKazorinEngine& e, char letter) {
            return std::unique_ptr<TLineValve>(std::make_unique<TRecordingValve>(e, letter, record));
        });
        engine->Initialize();
        kazdoor::TDoorLine line;
        door = std::make_unique<TTolvernDoor>(Service, line, port, doorLog);
        session = std::make_unique<kazdoor::TDoorMailSession>(*door, doorLog, sendLog, receiveLog);
        commOurs.Open(pair.Device().c_str());
        farFd = pair.theirs;
        // The far descriptor now belongs to commFar. Clearing it here keeps the pair from holding
        // a descriptor that another object uses.
        pair.theirs = -1;
        commFar.Open(("fd:" + std::to_string(farFd)).c_str());
        zmOurs = std::make_unique<TZmodem>(*session, commOurs, *session);
        zmFar = std::make_unique<TZmodem>(far, commFar, far);
        zmOurs->SetType(TZmodem::ZedZap);
        zmFar->SetType(TZmodem::ZedZap);
    }
    // Users go before what they use: the Zmodem objects hold references to the session, the
    // session to the door, and the door talks to the engine.
    ~DoorMail() override {
        zmOurs.reset();
        zmFar.reset();
        session.reset();
        door.reset();
        engine.reset();
    }
    TRecordingValve* Valve() { return static_cast<TRecordingValve*>(engine->FindLine("A", 0)); }
    // Reduces the record to the bare command names of line A, leaving out entries that contain
    // "Call" or "Ready". The prefix and the arguments are cut off, so "A:NotifyFileSent(1)"
    // becomes "NotifyFileSent"; a leading question mark stays.
    std::vector<std::string> Commands() const {
        std::vector<std::string> out;
        for (const std::string& r : record)
            if (r.rfind("A:", 0) == 0 && r.find("Call") == std::string::npos &&
                r.find("Ready") == std::string::npos)
                out.push_back(r.substr(2, r.find('(') - 2));
        return out;
    }
    // Waits for both ends, because the far side can finish while our door still has its last
    // commands to pass to the server. Returns false when the limit runs out first.
    bool Run() {
        return Pump(
            [&] {
                // The server conversation is pumped inside the condition, so that it moves on
                // together with the transfer; our session needs the server's answers to continue.
                PumpDde(1);
                return far.done != 0 && !door->IsMailSessionActive();
            },
            60000);
    }
    std::string File(const std::string& name, const std::string& text) {
        std::string p = base + "/send/" + name;
        WriteFile(p, text);
        return p;
    }

    // Engine and door are given the same service name, which is how the door finds this engine.
    static constexpr const char* Service = "DoorMailTest";
    TDdeInstance instance{nullptr};
    TScratchDir scratch{"kazdoormail"};
    // Declaration order matters here: base is taken from scratch, and far is later built from base
    // and farProgress.
    std::string base = scratch.Path().c_str();
    TCaptureLog log, trace, doorLog, progress, farProgress;
    TCommOwner owner{log};
    TSocketPair pair;
    int farFd = -1;
    TComm commOurs, commFar;
    TTestSendLog sendLog;
    TTestReceiveLog receiveLog;
    TFarDoor far;
    TTestSite site{log};
    std::vector<std::string> record;
    std::unique_ptr<TKazorinEngine> engine;
    TNoPort port;
    std::unique_ptr<TTolvernDoor> door;
    std::unique_ptr<kazdoor::TDoorMailSession> session;
    std::unique_ptr<TZmodem> zmOurs, zmFar;
};

TEST_F(DoorMail, AnsweredCallReceivesSendsAndThroughTheServer) {
    ASSERT_EQ(door->Hello(), 1);
    far.Add(File("in.pkt", std::string(3000, 'i')), "in.pkt");
    // The first entry points to a file that was never created. The session must log it, still
    // report the entry to the server and go on to the next one, which is why two NotifyFileSent
    // commands are expected for one file sent.
    Valve()->sendFiles = {
        kazlink::SendFileReply("2:5020/1", (base + "/send/gone.pkt").c_str(), "gone.pkt"),
        kazlink::SendFileReply("2:5020/1", File("out.pkt", std::string(5000, 'o')).c_str(), "out.pkt")};
    far.send3 = 1; // the caller sends once more, the server wants us to receive once more
    door->StartCallIn();
    door->StartMailSession("");
    // The two ends must start in opposite roles: the answering side receives first while the
    // caller sends.
    zmOurs->StartInboundBatch();
    zmFar->StartOutboundBatch();
    ASSERT_TRUE(Run()) << ::testing::PrintToString(progress.lines);
    EXPECT_EQ(far.done, 1);
    // Receive, send, and receive again when the server says a third batch follows.
    std::vector<std::string> c = Commands();
    // At most 12 entries are copied, so a shorter list fails the comparison instead of being read
    // past its end.
    std::vector<std::string> head(c.begin(), c.begin() + std::min<size_t>(c.size(), 12));
    EXPECT_EQ(head, (std::vector<std::string>{"StartMailSession", "StartReceiving", "?QueryFile",
                                              "NotifyFileReceived", "ReceivingDone", "StartSending",
                                              "?GetSendFile", "NotifyFileSent", "?GetSendFile",
                                              "NotifyFileSent", "?GetSendFile", "KeepSession"}))
        << ::testing::PrintToString(c);
    // After the sending batch: "StartSend3", then a second receiving batch.
    auto send3 = std::find(c.begin(), c.end(), "StartSend3");
    ASSERT_NE(send3, c.end());
    EXPECT_LT(std::find(c.begin(), c.end(), "SendingDone"), send3);
    // The third batch carries no file, so ReceivingDone follows StartReceiving with no
    // "?QueryFile" between them.
    EXPECT_EQ(std::vector<std::string>(send3, c.end()),
              (std::vector<std::string>{"StartSend3", "StartReceiving", "ReceivingDone", "SendingDone",
                                        "MailSessionCompleted"}));
    EXPECT_TRUE(doorLog.Has("File does not exist: " + base + "/send/gone.pkt"));
    EXPECT_EQ(ReadFile(base + "/far/out.pkt"), std::string(5000, 'o'));
    // The raw record is searched here because Commands() drops entries that contain "Call".
    EXPECT_TRUE(std::find(record.begin(), record.end(), "A:CallCompleted(4)") != record.end());
    EXPECT_TRUE(std::find(record.begin(), record.end(), "A:MailSessionCompleted(4)") != record.end());
    EXPECT_EQ(door->GetNextState(), TState::ModemInitialize);
    // The received file is where the server placed it.
    bool found = false;
    // The server chooses the folder and may change the name, so any path containing "in.pkt" is
    // accepted and the contents decide.
    for (auto& e : std::filesystem::recursive_directory_iterator(base + "/in"))
        if (e.path().filename() == "in.pkt" || e.path().string().find("in.pkt") != std::string::npos)
            found = ReadFile(e.path().string()) == std::string(3000, 'i') || found;
    EXPECT_TRUE(found);
}

TEST_F(DoorMail, PlacedCallSendsFirst) {
    ASSERT_EQ(door->Hello(), 1);
    far.Add(File("back.pkt", std::string(2000, 'b')), "back.pkt");
    Valve()->sendFiles = {
        kazlink::SendFileReply("2:5020/1", File("mail.pkt", std::string(4000, 'm')).c_str(), "mail.pkt")};
    // The server asks for no third batch, so this call ends after one batch each way.
    Valve()->send3 = 0;
    door->StartCallOut("2:5020/1");
    door->StartMailSession("");
    zmOurs->StartOutboundBatch();
    zmFar->StartInboundBatch();
    ASSERT_TRUE(Run()) << ::testing::PrintToString(progress.lines);
    std::vector<std::string> c = Commands();
    ASSERT_GE(c.size(), 2u);
    // Index 1 is the first command after the session has been opened, and it shows which direction
    // the door chose.
    EXPECT_EQ(c[1], "StartSending") << ::testing::PrintToString(c);
    EXPECT_NE(std::find(c.begin(), c.end(), "StartReceiving"), c.end());
    EXPECT_EQ(ReadFile(base + "/far/mail.pkt"), std::string(4000, 'm'));
    EXPECT_EQ(door->GetFilesSent(), 1);
    EXPECT_EQ(door->GetFilesReceived(), 1);
}

} // namespace

#include "engine/trace.h"
#include "fido/packet.h"

namespace {

// The send list without a transfer: what the protocol gets for each kind of request, and what the
// server hears.
TEST_F(DoorMail, AWildcardEntrySendsEachFileAndIsReportedOnce) {
    ASSERT_EQ(door->Hello(), 1);
    for (const char* n : {"w1.pkt", "w2.pkt", "w3.pkt"})
        File(n, n);
    // The entry names a pattern and no remote name, so each file goes out under its own name. The
    // second entry shows when the session moves on.
    Valve()->sendFiles = {kazlink::SendFileReply("2:5020/1", (base + "/send/w*.pkt").c_str(), ""),
                          kazlink::SendFileReply("2:5020/1", File("last.pkt", "x").c_str(), "last.pkt")};
    door->StartCallOut("2:5020/1");
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        TSendFile f;
        ASSERT_TRUE(session->GetSendFile(f)) << i;
        names.push_back(f.RemoteName);
        // Commands reach the record only when the conversation is pumped; without this the zero
        // count below could pass just because a report was still waiting.
        PumpDde();
        EXPECT_EQ(std::count(record.begin(), record.end(), "A:NotifyFileSent(1)"), 0) << i;
        session->NotifyFileSent(TMailSessionDoor::FileSent);
        PumpDde();
    }
    // A directory listing has no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"w1.pkt", "w2.pkt", "w3.pkt"}));
    EXPECT_EQ(std::count(record.begin(), record.end(), "A:NotifyFileSent(1)"), 1);
    // The door counts files while the server counts entries: three here against the single report
    // above.
    EXPECT_EQ(door->GetFilesSent(), 3);
    // Only then is the next entry asked for.
    TSendFile f;
    ASSERT_TRUE(session->GetSendFile(f));
    EXPECT_STREQ(f.RemoteName, "last.pkt");
}

TEST_F(DoorMail, AnAnswerThatIsNoEntryEndsTheBatchAtOnce) {
    ASSERT_EQ(door->Hello(), 1);
    // The first answer cannot be read as an entry. The good one behind it must stay in the queue,
    // since the batch ends rather than skipping ahead.
    Valve()->sendFiles = {"no entry here",
                          kazlink::SendFileReply("2:5020/1", File("a.pkt", "a").c_str(), "a.pkt")};
    door->StartCallOut("2:5020/1");
    TSendFile f;
    EXPECT_FALSE(session->GetSendFile(f));
    EXPECT_EQ(Valve()->sendFiles.size(), 1u); // the next entry was not asked for
}

TEST_F(DoorMail, TheFts0001NetmailPacketIsMadeWhenWantedAndNeverReported) {
    ASSERT_EQ(door->Hello(), 1);
    std::string tmp = base + "/tmp";
    std::filesystem::create_directories(tmp);
    // The packet settings are filled in before the call: the folder for the temporary file, our
    // address, the remote address and the session password. The header read back below must hold
    // the same values.
    session->mailPacket = {tmp, TAddress(2, 5020, 1), TAddress(2, 5020, 2), "SeCrEt"};
    door->StartCallOut("2:5020/2");
    // Kind 1 (the answering side's pickup) with nothing to send gives nothing.
    TSendFile pickup;
    pickup.Kind = TSendFile::PickupPacket;
    EXPECT_FALSE(session->GetSendFile(pickup));
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
    // Kind 2 (the caller's packet) always gives one: a header with the session password, no message.
    // Its header is logged under the switch, never its password.
    TSendFile mail;
    mail.Kind = TSendFile::MailPacket;
    GetInoutSwitches().SendingFiles.enabled = 1;
    bool made = session->GetSendFile(mail);
    // The switch is global, so it is turned off before the assertion; a failure there would leave
    // the test with the switch still on for later ones.
    GetInoutSwitches().SendingFiles.enabled = 0;
    ASSERT_TRUE(made);
    EXPECT_TRUE(doorLog.Has("Temporary FTS-0001 netmail packet created"));
    for (const std::string& l : doorLog.lines)
        EXPECT_EQ(l.find("SeCrEt"), std::string::npos) << l;
    std::string path = mail.LocalPath;
    // Searching at position 0 only tests that the path starts with the temporary folder.
    EXPECT_EQ(path.rfind(tmp, 0), 0u) << path;
    TFidoPacket packet(log);
    ASSERT_TRUE(packet.OpenPacket(path.c_str()));
    EXPECT_EQ(packet.Header.Key.From, TAddress(2, 5020, 1));
    EXPECT_EQ(packet.Header.Key.To, TAddress(2, 5020, 2));
    EXPECT_STREQ(packet.Header.Key.Password, "SeCrEt");
    // Right after the header there must be no message: the packet exists only to carry the
    // addresses and the password.
    EXPECT_FALSE(packet.IsMessage());
    packet.ClosePacket();
    // Confirming the packet deletes its temporary file. The server never queued it, so no report
    // may reach the record.
    session->NotifyFileSent(TMailSessionDoor::FileSent);
    PumpDde();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(std::count(record.begin(), record.end(), "A:NotifyFileSent(1)"), 0);
    // With a file waiting, kind 1 gives the packet first.
    Valve()->sendFiles = {kazlink::SendFileReply("2:5020/2", File("p.pkt", "p").c_str(), "p.pkt")};
    ASSERT_TRUE(session->GetSendFile(pickup));
    EXPECT_EQ(std::string(pickup.LocalPath).rfind(tmp, 0), 0u);
    session->NotifyFileSent(TMailSessionDoor::FileSent);
    TSendFile next;
    // The packet did not use up the server's entry, so the waiting file comes out next.
    ASSERT_TRUE(session->GetSendFile(next));
    EXPECT_STREQ(next.RemoteName, "p.pkt");
}

} // namespace

namespace {

// Files of an entry that a broken call left unsent never go to the next caller.
TEST_F(DoorMail, ANewCallStartsWithAnEmptySendList) {
    ASSERT_EQ(door->Hello(), 1);
    // This test uses the mail session owned by the door, not the fixture's separate one, because a
    // new call has to clear the list the door itself holds.
    door->UseProtocols(kazdoor::TDoorConfig());
    kazdoor::TDoorMailSession& mail = door->GetProtocols()->GetMailSession();
    for (const char* n : {"x1.pkt", "x2.pkt"})
        File(n, n);
    Valve()->sendFiles = {kazlink::SendFileReply("2:5020/1", (base + "/send/x*.pkt").c_str(), "")};
    door->StartCallOut("2:5020/1");
    TSendFile f;
    ASSERT_TRUE(mail.GetSendFile(f));
    EXPECT_TRUE(mail.KeepSession()); // one more waits in the list
    // The call breaks off with one of the two matching files still unsent, which is the leftover
    // the next call must not see.
    door->CallCompleted(kazlink::SessionFailure);
    door->StartCallOut("2:5020/9");
    PumpDde();
    // The first call also asked for a file. Clearing the record makes sure that the request found
    // below belongs to the second call.
    record.clear();
    EXPECT_FALSE(mail.GetSendFile(f)); // the server has nothing for 2:5020/9
    PumpDde();
    // A false result alone could mean that nobody was asked; this proves that the list was empty
    // and the session turned to the server.
    EXPECT_NE(std::find(record.begin(), record.end(), "A:?GetSendFile()"), record.end());
}

} // namespace
