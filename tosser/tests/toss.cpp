// Tossing packets of our own writer into JAM areas: netmail, echomail with export to the other
// link, duplicates, unknown and unlinked areas, packet checks, abort and resume, and the totals.
#include "support/tosstest.h"

#include "platform/writefault.h"
#include "tools/testkit/files.h"

#include <algorithm>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tosstest;

namespace {

// Returns the folder's names whose last four characters equal ext, so ext has to be exactly four
// characters long, dot included. The match is case-sensitive: a name ending in ".PKT" is not
// listed for ".pkt". A folder that cannot be opened gives an empty list, just as an empty one
// does. The result is sorted because readdir promises no order.
std::vector<std::string> Files(const std::string& dir, const char* ext) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 4 && n.substr(n.size() - 4) == ext) out.push_back(dir + "/" + n);
        }
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The messages of the packets of a folder, with the destination of each packet.
struct TOut {
    TAddress to;
    std::string subject;
    std::string seenBy;
};
// Flattens the packets into one list, in order of file name and then of position within the
// packet. A packet that does not open is passed over without a failure, and reading a packet ends
// at its first unreadable message, so callers compare counts or subjects to notice a loss. The log
// is a private one, which keeps these reads out of the log of the toss under test.
std::vector<TOut> ReadPackets(const std::string& dir) {
    std::vector<TOut> out;
    TCaptureLog log;
    TFidoPacket pkt(log);
    TFidoMsg m(log);
    for (const std::string& f : Files(dir, ".pkt")) {
        if (!pkt.OpenPacket(f.c_str())) continue;
        while (pkt.IsMessage() && pkt.ReadMessage(m)) {
            m.StripEndKludges();
            out.push_back({pkt.Header.Key.To, m.Header.subject, TFidoSubFields::GetText(m.SubFields.SeenBy)});
        }
        pkt.ClosePacket();
    }
    return out;
}

// Members are built in order of declaration and destroyed in reverse, so run is in place before
// setup and outlives it. The disk-full test has no fixture and keeps the same order by hand.
class Toss : public ::testing::Test {
protected:
    kaztest::TPrivateRunDirectory run;
    // GoogleTest builds a new fixture for each test, but not for the rounds of a loop inside a
    // test. Loops that need untouched areas in each round therefore make a TTossSetup of their
    // own, while the others reuse this one and clear away what the last round left.
    TTossSetup setup;
};

} // namespace

TEST_F(Toss, NetmailAndEchomailAreStoredAndEchoesGoToTheOtherLink) {
    TPacketMaker maker(setup.Path("in"));
    maker.Echo("TEST.ECHO", "Echo one");
    // The lower-case tag has to land in the same area as the upper-case one, between the first and
    // third echo, as the subject list below requires.
    maker.Echo("test.echo", "Echo two");
    // Four of these flags describe the file or state at the sending system and must not survive
    // the toss, while Private must. KillSent is not given here, yet it is expected on the stored
    // message.
    maker.Net("Hello sysop", TFidoAttr::Private | TFidoAttr::FileAttach | TFidoAttr::Local | TFidoAttr::Sent |
                                 TFidoAttr::FileReq);
    maker.Echo("TEST.ECHO", "Echo three");
    const std::string pkt = maker.Close();

    TTossRun run1(setup);
    ASSERT_TRUE(run1.Toss());
    // access returns 0 while the file exists, so a non-zero result means that the packet is gone.
    EXPECT_NE(access(pkt.c_str(), F_OK), 0) << "a tossed packet is deleted";
    EXPECT_EQ(setup.Subjects("TEST.ECHO"), (std::vector<std::string>{"Echo one", "Echo two", "Echo three"}));
    EXPECT_EQ(setup.Subjects("Netmail"), std::vector<std::string>{"Hello sysop"});
    TCaptureLog log;
    auto net = setup.Message("Netmail", 0, log);
    ASSERT_TRUE(net);
    EXPECT_EQ(net->Attr & (TFidoAttr::FileAttach | TFidoAttr::Local | TFidoAttr::Sent | TFidoAttr::FileReq),
              0u);
    EXPECT_TRUE(net->Attr & TFidoAttr::KillSent);
    EXPECT_TRUE(net->Attr & TFidoAttr::Private);

    // One packet to the other link only, with SEEN-BY of both links and us.
    auto out = ReadPackets(setup.Path("pout"));
    ASSERT_EQ(out.size(), 3u);
    for (auto& o : out) {
        EXPECT_EQ(o.to, Downlink);
        // In a SEEN-BY line a node without a net takes the net before it, so "999/1 2 3" stands
        // for 999/1, 999/2 and 999/3.
        EXPECT_NE(o.seenBy.find("999/1 2 3"), std::string::npos) << o.seenBy;
    }
    EXPECT_EQ(Files(setup.Path("pout"), ".pkt").size(), 1u);

    EXPECT_TRUE(run1.log.Has("Tossing packet: "));
    EXPECT_TRUE(run1.log.Has("All done with packet: "));
    EXPECT_TRUE(run1.log.Has("   : 1 messages"));
    EXPECT_TRUE(run1.log.Has("   TEST.ECHO: 3 messages"));
    EXPECT_TRUE(run1.log.Has("Netmail: 1 read, 0 written, 1 in"));
    EXPECT_TRUE(
        run1.log.Has("Echomail: 3 read, 3 written, 3 in, 0 out, 0 bad, 0 dupe, 0 pass-through, 0 seen dupe"));
    EXPECT_TRUE(run1.log.Has("Packets: 1 tossed, 1 created"));
    // The total adds up the figures of the lines checked above: netmail gives 1 read and 1 in,
    // echomail gives 3 read, 3 written and 3 in, so 2 + 9 = 11.
    EXPECT_TRUE(run1.log.Has("Grand total 11 messages in/out ("));
}

TEST_F(Toss, TheSamePacketTwiceStoresNothingTheSecondTime) {
    // With both options on, duplicates are kept in the DUPES area, which lets the test name the
    // messages that were recognised instead of just counting them.
    setup.options.dupeStore = 1;
    setup.options.dupeArea = 1;
    setup.WriteOptions();
    std::string copy;
    {
        TPacketMaker maker(setup.Path("in"));
        maker.Echo("TEST.ECHO", "First");
        maker.Echo("TEST.ECHO", "Second");
        const std::string pkt = maker.Close();
        // The bytes are saved before the toss, since a tossed packet is deleted. Writing them back
        // later gives messages identical to the first ones, which a second maker might not.
        copy = kaztest::ReadFile(pkt);
    }
    {
        // The first run ends with its block, so the second one can recognise the duplicates just
        // from what was left on disk, not from anything held in memory.
        TTossRun r(setup);
        ASSERT_TRUE(r.Toss());
    }
    std::ofstream(setup.Path("in/00000002.pkt"), std::ios::binary) << copy;
    TTossRun r(setup);
    ASSERT_TRUE(r.Toss());
    EXPECT_EQ(setup.Subjects("TEST.ECHO").size(), 2u);
    EXPECT_EQ(setup.Subjects("DUPES"), (std::vector<std::string>{"First", "Second"}));
    EXPECT_EQ(r.tosser.Count.EchoDupe, 2u);
    // The folder still holds the exports of the first toss, so 2 is the sum over both tosses. If
    // the duplicates were exported again it would be 4.
    EXPECT_EQ(ReadPackets(setup.Path("pout")).size(), 2u) << "duplicates are not exported again";
}

TEST_F(Toss, UnknownAndUnlinkedEchomailGoesToBadEcho) {
    // There are two ways into BADECHO here: a known area with a sender that is not linked to it,
    // and a tag that no area has. "Fine" follows the unknown one in the same packet and shows that
    // the toss goes on after a refused message.
    TPacketMaker stranger(setup.Path("in"), Stranger, Own, "");
    stranger.Echo("TEST.ECHO", "Injected");
    stranger.Close();
    TPacketMaker maker(setup.Path("in"));
    maker.Echo("NO.SUCH.ECHO", "Unknown area");
    maker.Echo("TEST.ECHO", "Fine");
    maker.Close();
    TTossRun r(setup);
    ASSERT_TRUE(r.Toss());
    EXPECT_EQ(setup.Subjects("TEST.ECHO"), std::vector<std::string>{"Fine"});
    auto bad = setup.Subjects("BADECHO");
    // The two bad messages come from different packets, so their order hangs on the packet names.
    // Sorting keeps that out of the comparison.
    std::sort(bad.begin(), bad.end());
    EXPECT_EQ(bad, (std::vector<std::string>{"Injected", "Unknown area"}));
    EXPECT_EQ(r.tosser.Count.EchoBad, 2u);
    EXPECT_TRUE(r.log.Has("Echomail from 2:999/7, which is not linked to area TEST.ECHO"));
    EXPECT_TRUE(r.log.Has("Storing bad messages in BADECHO"));
    for (auto& o : ReadPackets(setup.Path("pout")))
        EXPECT_EQ(o.subject, "Fine") << "nothing unlinked is passed on";
}

TEST_F(Toss, BadMailIsDeletedOrStopsTheTossByTheOptions) {
    // BADECHO stays empty in the first two cases for different reasons: with newDelete the message
    // is dropped, with newAbort it is still waiting in the packet. In the third case no option is
    // set, and the message is kept in BADECHO.
    struct {
        int del, bad, abort;
        bool ok;
        const char* line;
        std::vector<std::string> badEcho;
    } cases[] = {{1, 0, 0, true, "Deleting bad messages", {}},
                 {0, 0, 1, false, "Message area not defined: NO.SUCH.ECHO", {}},
                 // New areas are configured, but not for this sender: kept aside, not a stop.
                 {0, 0, 0, true, "Node 2:999/1 is not allowed to create new areas", {"Unknown area"}}};
    for (auto& c : cases) {
        TTossSetup s;
        s.options.newDelete = (int16_t)c.del;
        s.options.newBad = (int16_t)c.bad;
        s.options.newAbort = (int16_t)c.abort;
        s.WriteOptions();
        TPacketMaker maker(s.Path("in"));
        maker.Echo("NO.SUCH.ECHO", "Unknown area");
        maker.Echo("TEST.ECHO", "Fine");
        const std::string pkt = maker.Close();
        TTossRun r(s);
        EXPECT_EQ(r.Toss(), c.ok) << c.line;
        EXPECT_TRUE(r.log.Has(c.line)) << c.line;
        EXPECT_EQ(s.Subjects("BADECHO"), c.badEcho) << c.line;
        // Stopped at the message of the unknown area: the packet stays to be resumed there.
        EXPECT_EQ(access(pkt.c_str(), F_OK) == 0, !c.ok) << c.line;
    }
}

// Mail refused for its sender never stops the toss, whatever the choice for unknown areas is: only
// newAbort for an area that does not exist does.
TEST_F(Toss, EchomailFromASenderNotLinkedGoesToBadEchoUnderEveryChoice) {
    struct {
        // A pointer to member lets one loop body switch on a different option in each round.
        int16_t TMarrokOptions::*choice;
        const char* name;
    } cases[] = {{&TMarrokOptions::newConfigure, "newConfigure"},
                 {&TMarrokOptions::newDelete, "newDelete"},
                 {&TMarrokOptions::newBad, "newBad"},
                 {&TMarrokOptions::newAbort, "newAbort"}};
    for (auto& c : cases) {
        TTossSetup s;
        // Cleared first so that newBad does not stand beside the choice under test. In the newBad
        // round the next line sets it to 1 again.
        s.options.newBad = 0;
        s.options.*c.choice = 1;
        s.WriteOptions();
        // Linked to 2:999/1 alone. The downlink, 2:999/3, is thus refused here although the same
        // packet's message for TEST.ECHO is accepted, which shows that the link is checked for
        // each area and not once for the sender.
        s.AddArea("UPLINK.ONLY", "JAM", "uplinkonly", "2:999/1");
        TPacketMaker stranger(s.Path("in"), Stranger, Own, "");
        stranger.Echo("TEST.ECHO", "Injected");
        stranger.Close();
        TPacketMaker down(s.Path("in"), Downlink, Own, "");
        down.Echo("UPLINK.ONLY", "Not his area");
        down.Echo("TEST.ECHO", "Downlink fine");
        down.Close();
        TPacketMaker maker(s.Path("in"));
        maker.Echo("TEST.ECHO", "Fine");
        maker.Close();
        TTossRun r(s);
        EXPECT_TRUE(r.Toss()) << c.name << "\n" << Joined(r.log);
        auto echo = s.Subjects("TEST.ECHO");
        std::sort(echo.begin(), echo.end());
        EXPECT_EQ(echo, (std::vector<std::string>{"Downlink fine", "Fine"})) << c.name;
        auto bad = s.Subjects("BADECHO");
        std::sort(bad.begin(), bad.end());
        EXPECT_EQ(bad, (std::vector<std::string>{"Injected", "Not his area"})) << c.name;
        EXPECT_TRUE(r.log.Has("Echomail from 2:999/7, which is not linked to area TEST.ECHO")) << c.name;
        EXPECT_TRUE(r.log.Has("Echomail from 2:999/3, which is not linked to area UPLINK.ONLY")) << c.name;
        EXPECT_FALSE(r.log.Has("Message area not defined")) << c.name;
        EXPECT_FALSE(r.log.Has("Toss aborted")) << c.name;
        // Refused mail does not hold its packet back: the three packets are gone even though two
        // of them carried refused messages.
        EXPECT_TRUE(Files(s.Path("in"), ".pkt").empty()) << c.name;
        EXPECT_TRUE(s.Subjects("UPLINK.ONLY").empty()) << c.name;
    }
}

// An area is reported missing only when it can neither be opened nor made.
TEST_F(Toss, AnAreaIsReportedMissingOnlyWhenItCannotBeMade) {
    // Needed for BRAND.NEW, which is in no area list yet. TEST.ECHO is configured but has received
    // no mail, so the same toss covers both an area made from nothing and a first message in a
    // known one.
    setup.ConfigureNewAreas();
    {
        TPacketMaker maker(setup.Path("in"));
        maker.Echo("TEST.ECHO", "First ever");
        maker.Echo("BRAND.NEW", "New area");
        maker.Close();
        TTossRun r(setup);
        ASSERT_TRUE(r.Toss()) << Joined(r.log);
        EXPECT_EQ(setup.Subjects("TEST.ECHO"), std::vector<std::string>{"First ever"});
        EXPECT_EQ(setup.Subjects("BRAND.NEW"), std::vector<std::string>{"New area"});
        EXPECT_FALSE(r.log.Has("Unable to open or message area does not exist")) << Joined(r.log);
    }
    // Its files are folders: the area can neither be opened nor made, and that is said.
    for (const char* ext : {".jhr", ".jdt", ".jdx"})
        mkdir((setup.Path("msg") + "/blocked" + ext).c_str(), 0700);
    // The base name "blocked" has to match the folders made above, or the toss would simply create
    // a new base beside them and succeed.
    setup.AddArea("BLOCKED.ECHO", "JAM", "blocked", "2:999/1");
    TPacketMaker maker(setup.Path("in"));
    maker.Echo("BLOCKED.ECHO", "Nowhere to go");
    maker.Close();
    TTossRun r(setup);
    EXPECT_FALSE(r.Toss());
    EXPECT_TRUE(r.log.Has("Unable to open or message area does not exist: BLOCKED.ECHO")) << Joined(r.log);
}

// Of a one-choice group in the file, the first counts; the tosser says which was ignored.
TEST_F(Toss, AnIgnoredSecondChoiceIsNamed) {
    TProfileFullPath ini(setup.Path("ini").c_str());
    {
        // The writing profile is destroyed with its block, before a second one reads the flags
        // back. Both use the same ini object, which has to outlive them.
        TMailerProfile mailer(ini);
        mailer.WriteString("Marrok", "Flags", "newConfigure newBad fixDelete fixMove dupeCheck");
    }
    TMailerProfile mailer(ini);
    TMarrokOptions o{};
    mailer.GetData(o);
    // newConfigure and newBad are rivals, as are fixDelete and fixMove, and the one standing first
    // in the line wins each time. dupeCheck has no rival here and is kept, so a dropped flag does
    // not affect those after it.
    EXPECT_TRUE(o.newConfigure && !o.newBad && o.fixDelete && !o.fixMove && o.dupeCheck);
    // The dropped names are joined by a space in the order they had in the file.
    EXPECT_EQ(mailer.GetDroppedMarrokFlags(), "newBad fixMove");
    // The inbound folder is empty, so the warning comes from reading the options and does not
    // depend on finding mail.
    TTossRun r(setup);
    ASSERT_TRUE(r.Toss());
    EXPECT_TRUE(r.log.Has("ignored: newBad fixMove")) << Joined(r.log);
}

TEST_F(Toss, PacketPasswordsCompareWithoutRegardToCase) {
    // "SECRE" checks that a matching beginning is not enough, and the empty string that a packet
    // without a password is refused when the link has one.
    struct {
        const char* password;
        bool tossed;
    } cases[] = {{"secret", true}, {"SeCrEt", true}, {"SECRET", true}, {"SECRE", false}, {"", false}};
    for (auto& c : cases) {
        TPacketMaker maker(setup.Path("in"), Uplink, Own, c.password);
        // The password serves as the subject too. The area is shared by the rounds and keeps
        // growing, so counting this subject tells whether this round's packet was stored.
        maker.Echo("TEST.ECHO", c.password);
        const std::string pkt = maker.Close();
        TTossRun r(setup);
        ASSERT_TRUE(r.Toss());
        EXPECT_EQ(access(pkt.c_str(), F_OK) != 0, c.tossed) << c.password;
        EXPECT_EQ(r.log.Has("Wrong packet password"), !c.tossed) << c.password;
        const auto subjects = setup.Subjects("TEST.ECHO");
        EXPECT_EQ(std::count(subjects.begin(), subjects.end(), c.password), c.tossed ? 1 : 0) << c.password;
        // A refused packet stays in the folder and would be met again in the next round, where its
        // log line would spoil the check. For a tossed packet the file is already gone and the
        // call has no effect.
        unlink(pkt.c_str());
    }
}

TEST_F(Toss, ANodeOnHolidayGetsNoEchomailNorLaterTheMailOfItsHoliday) {
    // Sets the holiday flag of the downlink, then tosses one new echo from the uplink. Both calls
    // work on the same setup, so the second toss finds the area with the message of the first
    // still in it.
    auto tossWith = [&](int holiday, const char* subject) {
        setup.EditNode("2:999/3", [&](TNodeOptions& n) { n.onHoliday = (int16_t)holiday; });
        TPacketMaker maker(setup.Path("in"));
        maker.Echo("TEST.ECHO", subject);
        maker.Close();
        TTossRun r(setup);
        EXPECT_TRUE(r.Toss()) << Joined(r.log);
    };
    tossWith(1, "While away");
    EXPECT_EQ(setup.Subjects("TEST.ECHO"), std::vector<std::string>{"While away"});
    EXPECT_TRUE(ReadPackets(setup.Path("pout")).empty());
    tossWith(0, "Back home");
    const auto out = ReadPackets(setup.Path("pout"));
    // One message and not two: "While away" is in the area but is not sent afterwards. Export
    // belongs to the toss that stores a message, and a node on holiday at that moment has missed
    // it.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].subject, "Back home");
    EXPECT_EQ(out[0].to, Downlink);
}

TEST_F(Toss, PacketsThatAreNotOursOrHaveTheWrongPasswordStay) {
    // Each case breaks one condition. The orphan carries the right password, so that it is the
    // destination which gets it skipped, and the local packet has our own address at both ends.
    struct {
        TAddress from, to;
        const char* password;
        const char* line;
    } cases[] = {{Uplink, Own, "WRONG", "Wrong packet password"},
                 {Uplink, Stranger, "SECRET", "Skipping orphan packet: "},
                 {Own, Own, "", "Skipping local packet: "}};
    for (auto& c : cases) {
        TPacketMaker maker(setup.Path("in"), c.from, c.to, c.password);
        maker.Echo("TEST.ECHO", "Kept");
        const std::string pkt = maker.Close();
        TTossRun r(setup);
        // A skipped packet is no error: the toss still succeeds, and just the log and the
        // untouched file tell that it was passed over.
        ASSERT_TRUE(r.Toss());
        EXPECT_TRUE(r.log.Has(c.line)) << c.line;
        EXPECT_EQ(access(pkt.c_str(), F_OK), 0) << c.line;
        EXPECT_TRUE(setup.Subjects("TEST.ECHO").empty()) << c.line;
        unlink(pkt.c_str());
    }
}

TEST_F(Toss, ADamagedPacketIsRenamedBadAfterItsGoodMessages) {
    TPacketMaker maker(setup.Path("in"));
    maker.Echo("TEST.ECHO", "Good one");
    maker.Echo("TEST.ECHO", "Cut off");
    const std::string pkt = maker.Close();
    std::string bytes = kaztest::ReadFile(pkt);
    // The cut falls inside the second message. The first one remains whole and must still be
    // stored before the packet is set aside.
    bytes.resize(bytes.size() - 40);
    std::ofstream(pkt, std::ios::binary | std::ios::trunc) << bytes;
    TTossRun r(setup);
    // Damage in one packet does not make the toss fail. The new extension is what marks the
    // packet, and it no longer ends in ".pkt".
    ASSERT_TRUE(r.Toss());
    EXPECT_EQ(setup.Subjects("TEST.ECHO"), std::vector<std::string>{"Good one"});
    EXPECT_EQ(Files(setup.Path("in"), ".bad").size(), 1u);
    EXPECT_TRUE(Files(setup.Path("in"), ".pkt").empty());
}

// Stops after the fifth message as an operator's Abort would.
class TAbortAfter : public TFidoTosser {
public:
    using TFidoTosser::TFidoTosser;
    bool StoreEchomail(int kind) override {
        // The base class stores the message before the count is taken, so the fifth message is
        // already in the area when the button is pressed. Its result is handed on unchanged: the
        // toss is to stop because of the button, not because of a failed store.
        const bool ok = TFidoTosser::StoreEchomail(kind);
        if (++stored == after) GetAbort().PressAbort();
        return ok;
    }
    int stored = 0;
    int after = 5;
};

TEST_F(Toss, AnAbortedPacketIsResumedAtTheNextMessage) {
    TPacketMaker maker(setup.Path("in"));
    for (int i = 1; i <= 9; i++)
        maker.Echo("TEST.ECHO", ("Message " + std::to_string(i)).c_str());
    const std::string pkt = maker.Close();
    {
        TCaptureLog log;
        TAbortButton::SetStartupComplete();
        TAbortButton button(log);
        // Built by hand because TTossRun brings its own tosser, and here the derived class is
        // needed. The log and the button are declared first, so they outlive the tosser that uses
        // them.
        TAbortAfter t(log, button, setup.root.Path().c_str());
        t.SetJobs("Toss Scan");
        EXPECT_FALSE(t.RunJobs());
        EXPECT_TRUE(log.Has("Packet resume position: "));
        EXPECT_EQ(access(pkt.c_str(), F_OK), 0);
    }
    char value[300] = {};
    {
        TProfileFullPath ini(setup.Path("ini").c_str());
        TTossingProfile tossing(ini);
        tossing.GetString("TossPacket", "AbortedPacket", value, sizeof value);
    }
    // rfind with position 0 can match just at the start, so this asks whether the record begins
    // with the packet's path and a comma. What follows the comma is left open.
    EXPECT_EQ(std::string(value).rfind(pkt + ",", 0), 0u) << value;
    EXPECT_EQ(setup.Subjects("TEST.ECHO").size(), 5u);
    TTossRun r(setup);
    ASSERT_TRUE(r.Toss());
    EXPECT_TRUE(r.log.Has("Resuming packet " + pkt + " aborted at "));
    std::vector<std::string> want;
    for (int i = 1; i <= 9; i++)
        want.push_back("Message " + std::to_string(i));
    // Messages 1 to 5 come from the aborted run and 6 to 9 from this one. Both the order and the
    // absence of a second copy matter, so the list is not sorted.
    EXPECT_EQ(setup.Subjects("TEST.ECHO"), want);
    // Starting again from the first message would also leave nine in the area, but with five
    // counted as duplicates. Zero shows that the toss went on behind the fifth.
    EXPECT_EQ(r.tosser.Count.EchoDupe, 0u);
}

TEST_F(Toss, AResumeRecordOfAChangedPacketIsStale) {
    TPacketMaker maker(setup.Path("in"));
    maker.Echo("TEST.ECHO", "Only");
    const std::string pkt = maker.Close();
    {
        TProfileFullPath ini(setup.Path("ini").c_str());
        TTossingProfile tossing(ini);
        // The path is right but the numbers after it were not taken from this packet. A matching
        // path alone must not lead to a resume, otherwise the message would be skipped. The record
        // is ignored and the packet tossed from its start.
        tossing.WriteString("TossPacket", "AbortedPacket", (pkt + ",5000,1 2").c_str());
    }
    TTossRun r(setup);
    ASSERT_TRUE(r.Toss());
    EXPECT_FALSE(r.log.Has("Resuming packet"));
    EXPECT_EQ(setup.Subjects("TEST.ECHO"), std::vector<std::string>{"Only"});
}

TEST_F(Toss, AJobThatFindsNothingSaysSo) {
    TTossRun r(setup);
    ASSERT_TRUE(r.Toss());
    // With no messages the rate is still printed, as 0.
    EXPECT_TRUE(r.log.Has("Total messages processed: 0 (0 msgs/sec)"));
    EXPECT_TRUE(r.log.Has("No mail tossed"));
    EXPECT_TRUE(r.log.Has("All done."));
    EXPECT_TRUE(setup.Subjects("Netmail").empty()) << "no report without echoIn";
}

TEST_F(Toss, TheReportGoesToTheSysopAsNetmail) {
    // Switches the report on. The test before this one leaves the option alone and finds no
    // netmail.
    setup.options.echoIn = 1;
    setup.WriteOptions();
    TPacketMaker maker(setup.Path("in"));
    maker.Echo("TEST.ECHO", "One");
    maker.Close();
    TTossRun r(setup);
    ASSERT_TRUE(r.Toss());
    TCaptureLog log;
    // Index 0 is the report itself, since the packet held an echo and no netmail.
    auto report = setup.Message("Netmail", 0, log);
    ASSERT_TRUE(report);
    EXPECT_STREQ(report->Header.fromUserName, "Mail Tosser");
    EXPECT_STREQ(report->Header.toUserName, "Test Sysop");
    EXPECT_STREQ(report->Header.subject, "Tossing incoming mail");
    const std::string text(report->GetTextStart(), report->GetTextLength());
    EXPECT_NE(text.find("TEST.ECHO: 1 messages"), std::string::npos) << text;
}

TEST_F(Toss, SetUpRefusesABadConfiguration) {
    // The change functions are lambdas without captures, as a plain function pointer allows no
    // others, so the setup is handed to them as an argument. A null pointer stands for the case in
    // which the setup itself is made without the Netmail area.
    struct {
        void (*change)(TTossSetup&);
        const char* line;
    } cases[] = {
        {[](TTossSetup& s) {
             s.options.OutXmail = 0;
             s.WriteOptions();
         },
         "Unsupported outbound queue style (Setup | Mail | Marrok options)"},
        {[](TTossSetup& s) {
             TProfileFullPath ini(s.Path("ini").c_str());
             TMailerProfile m(ini);
             TMailPathOptions p{};
             // The stored paths are read first and written back with one field changed, so that
             // Inbound is the one entry the toss can object to.
             m.GetData(p);
             szcopy(p.Inbound, "relative/in", sizeof p.Inbound);
             m.WriteData(p);
         },
         "Invalid or not defined Inbound directory: relative/in"},
        {nullptr, "Message area Netmail must be defined"},
    };
    for (auto& c : cases) {
        TTossSetup s(c.change != nullptr);
        if (c.change) c.change(s);
        TTossRun r(s);
        EXPECT_FALSE(r.Toss()) << c.line;
        EXPECT_TRUE(r.log.Has(c.line)) << c.line;
        EXPECT_TRUE(r.log.Has("Toss aborted - check Kazorin configuration")) << c.line;
    }
}

TEST_F(Toss, AMissingDirectoryIsCreated) {
    TProfileFullPath ini(setup.Path("ini").c_str());
    TMailerProfile m(ini);
    TMailPathOptions p{};
    m.GetData(p);
    // Two parent folders are missing as well, so creating just the last level would not do. Unlike
    // the relative path in the test above, a full path that does not exist is made and not
    // refused.
    const std::string deep = setup.Path("new/deeper/in");
    szcopy(p.Inbound, deep.c_str(), sizeof p.Inbound);
    m.WriteData(p);
    TTossRun r(setup);
    ASSERT_TRUE(r.Toss());
    EXPECT_TRUE(r.log.Has("Creating Inbound directory: " + deep));
    EXPECT_EQ(access(deep.c_str(), F_OK), 0);
}

TEST_F(Toss, ExportedMailLeftUnderATemporaryNameIsRecovered) {
    // A writer killed after two whole messages and part of a third.
    std::string qqq;
    {
        // Own to Downlink, in the temporary folder: the packet looks like one that a toss was
        // writing for export.
        TPacketMaker maker(setup.Path("ptmp"), Own, Downlink, "");
        maker.Echo("TEST.ECHO", "Out one");
        maker.Echo("TEST.ECHO", "Out two");
        maker.Echo("TEST.ECHO", "Out three, cut");
        // The name is taken now because the packet object is deleted below. Closing it with
        // CloseQQQ instead of the maker's Close leaves the file under its temporary name, and
        // clearing the pointer keeps the maker from using the deleted object.
        qqq = maker.pkt->GetName();
        maker.pkt->CloseQQQ();
        delete maker.pkt;
        maker.pkt = nullptr;
    }
    std::string bytes = kaztest::ReadFile(qqq);
    bytes.resize(bytes.size() - 30);
    std::ofstream(qqq, std::ios::binary | std::ios::trunc) << bytes;
    TTossRun r(setup);
    ASSERT_TRUE(r.Toss());
    EXPECT_NE(access(qqq.c_str(), F_OK), 0);
    auto out = ReadPackets(setup.Path("pout"));
    // The cut of 30 bytes lies in the third message. The two whole ones are delivered in a proper
    // packet, the remainder is dropped, and the temporary file is gone.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].subject, "Out two");
    EXPECT_TRUE(r.log.Has("Recovered packet "));
}

TEST(TossText, SizesAndWeekdays) {
    // The unit changes at twice its size, not at once its size: 2047 is still shown in bytes,
    // while 2048 = 2 * 1024 becomes 2K. Fractions are cut off, so 2097151, one byte short of 2 *
    // 1024 * 1024, gives 2047K and the next value 2M.
    struct {
        unsigned long bytes;
        const char* text;
    } cases[] = {{0, "0b"}, {2047, "2047b"}, {2048, "2K"}, {2097151, "2047K"}, {2097152, "2M"}};
    for (auto& c : cases) {
        char buf[20];
        EXPECT_STREQ(TFidoTosser::FormatSize(buf, c.bytes), c.text);
    }
    const std::string day = TFidoTosser::WeekdayText();
    // The text depends on the day of the run, so the check just looks for it in the list of
    // weekdays.
    EXPECT_NE(std::string("su mo tu we th fr sa").find(day), std::string::npos);
}

TEST(TossText, TheGrandTotalTakesTheSingularAfterOne) {
    // The singular goes with numbers that end in 1 but not in 11: 21 and 101 take no "s", while 11
    // and 111 do.
    for (long n : {1L, 21L, 101L})
        EXPECT_STREQ(OneS(n), "") << n;
    for (long n : {0L, 2L, 11L, 111L})
        EXPECT_STREQ(OneS(n), "s") << n;
}

// A base that refuses the third message once, as a full disk would.
class TFailOnce : public TFidoTosser {
public:
    using TFidoTosser::TFidoTosser;
    bool StoreEchomail(int kind) override {
        // The base class is not called for the third message, so nothing of it reaches the area.
        // Later calls pass through again.
        if (++calls == 3) return false;
        return TFidoTosser::StoreEchomail(kind);
    }
    int calls = 0;
};

// Four echoes of one packet tossed by a tosser of kind T, whose toss is to stop part way.
template <class T> void TossFourEchoesStoppedBy(TTossSetup& setup) {
    TPacketMaker maker(setup.Path("in"));
    for (int i = 1; i <= 4; i++)
        maker.Echo("TEST.ECHO", ("Message " + std::to_string(i)).c_str());
    maker.Close();
    TCaptureLog log;
    TAbortButton::SetStartupComplete();
    TAbortButton button(log);
    T t(log, button, setup.root.Path().c_str());
    t.SetJobs("Toss");
    EXPECT_FALSE(t.RunJobs());
}

TEST_F(Toss, AMessageThatCouldNotBeStoredIsStoredOnResumeNotTakenForADuplicate) {
    TossFourEchoesStoppedBy<TFailOnce>(setup);
    // The third message was refused and the fourth never reached. If the third had been remembered
    // as seen before it was stored, the resume would drop it as a duplicate and the list below
    // would lack it.
    EXPECT_EQ(setup.Subjects("TEST.ECHO").size(), 2u);
    TTossRun r(setup);
    ASSERT_TRUE(r.Toss());
    EXPECT_EQ(setup.Subjects("TEST.ECHO"),
              (std::vector<std::string>{"Message 1", "Message 2", "Message 3", "Message 4"}));
    EXPECT_EQ(r.tosser.Count.EchoDupe, 0u);
}

// The export of the second message stops the toss after the message was stored (its outgoing
// packet could not be created or written): the next toss exports it, and does not take it for its
// own duplicate.
class TExportFailsOnce : public TFidoTosser {
public:
    using TFidoTosser::TFidoTosser;
    bool ExportEchomail(int kind) override {
        // Returning before the base class runs leaves the second message stored in the area but
        // not written to an outgoing packet.
        if (++calls == 2) return false;
        return TFidoTosser::ExportEchomail(kind);
    }
    int calls = 0;
};

TEST_F(Toss, AMessageStoredWhoseExportStoppedTheTossIsExportedOnResume) {
    TossFourEchoesStoppedBy<TExportFailsOnce>(setup);
    TTossRun r(setup);
    ASSERT_TRUE(r.Toss());
    EXPECT_EQ(setup.Subjects("TEST.ECHO"),
              (std::vector<std::string>{"Message 1", "Message 2", "Message 3", "Message 4"}));
    std::vector<std::string> sent;
    for (const TOut& o : ReadPackets(setup.Path("pout")))
        if (o.to == Downlink) sent.push_back(o.subject);
    // The exports of the two tosses may lie in different packets, whose names need not follow the
    // order of the messages. Sorting leaves one question: whether each subject was sent exactly
    // once.
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{"Message 1", "Message 2", "Message 3", "Message 4"}))
        << Joined(r.log);
    EXPECT_EQ(r.tosser.Count.EchoDupe, 0u);
}

TEST_F(Toss, LoosePacketsComeFirstAndEachFolderIsTakenInNameOrder) {
    // The rows are out of order on purpose, so that neither the order of creation nor a sort
    // across both folders gives the expected result: 00000001.pkt is the lowest name of all, yet
    // it comes after the three in "in". The row with ".PKT" shows that an upper-case extension is
    // accepted.
    struct {
        const char* dir;
        const char* name;
        const char* subject;
    } packets[] = {{"pin", "00000001.pkt", "Unpacked first"},
                   {"in", "0000000c.pkt", "Loose second"},
                   {"in", "0000000a.pkt", "Loose first"},
                   {"pin", "00000003.PKT", "Unpacked second"},
                   {"in", "0000000b.pkt", "Loose between"}};
    for (auto& p : packets) {
        TPacketMaker maker(setup.Path("ptmp"));
        maker.Echo("TEST.ECHO", p.subject);
        // The maker chooses the file name itself, so the packet is made in another folder and then
        // moved to the name the test wants. Nothing is left behind in "ptmp" for the toss to find.
        const std::string made = maker.Close();
        ASSERT_EQ(rename(made.c_str(), (setup.Path(p.dir) + "/" + p.name).c_str()), 0);
    }
    TTossRun r(setup);
    ASSERT_TRUE(r.Toss()) << [&] {
        std::string t;
        for (auto& l : r.log.lines)
            t += l + "\n";
        return t;
    }();
    EXPECT_EQ(setup.Subjects("TEST.ECHO"),
              (std::vector<std::string>{"Loose first", "Loose between", "Loose second", "Unpacked first",
                                        "Unpacked second"}));
}

// Bases and packets hold private mail and packet passwords: what a toss creates is readable by its
// owner only, whatever the umask lets other files be.
TEST_F(Toss, BasesAndPacketsATossCreatesAreTheOwnersOnly) {
    // With this umask a file created in the usual way would come out as 0644. Setting it here
    // keeps a stricter umask of the calling shell from hiding such a file. It holds for the whole
    // process, hence the reset at the end.
    const mode_t umaskWas = umask(022);
    struct {
        int format;
        const char* name;
    } formats[] = {{3, "JAM"}, {2, "*.MSG"}, {4, "Squish"}};
    for (auto& f : formats) {
        TTossSetup s;
        s.UseFormatAreas(f.format);
        {
            TPacketMaker maker(s.Path("in"));
            maker.Echo("FMT.ECHO", "An echo");
            maker.Net("A netmail");
            maker.Close();
        }
        TTossRun r(s);
        ASSERT_TRUE(r.Toss()) << f.name << "\n" << Joined(r.log);
        ASSERT_EQ(s.Subjects("FMT.ECHO"), std::vector<std::string>{"An echo"}) << f.name;
        std::vector<std::string> made;
        for (const char* dir : {"msg", "pout"})
            for (const auto& e : std::filesystem::recursive_directory_iterator(s.Path(dir)))
                if (e.is_regular_file()) made.push_back(e.path().string());
        // The echo, the netmail and the exported packet need at least one file each. Without this
        // check an empty list would pass the loop below.
        EXPECT_GE(made.size(), 3u) << f.name;
        EXPECT_FALSE(ReadPackets(s.Path("pout")).empty()) << f.name;
        for (const std::string& file : made) {
            struct stat st {};
            ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
            // The mask 0777 removes the file type bits that st_mode also carries.
            EXPECT_EQ(st.st_mode & 0777, 0600u) << f.name << ": " << file;
        }
    }
    umask(umaskWas);
}

TEST_F(Toss, NetmailAndEchomailGoIntoMsgAndSquishAreasToo) {
    struct {
        int format;
        const char* name;
    } formats[] = {{2, "*.MSG"}, {4, "Squish"}};
    for (auto& f : formats) {
        TTossSetup s;
        s.UseFormatAreas(f.format);
        std::string copy;
        {
            TPacketMaker maker(s.Path("in"));
            maker.Echo("FMT.ECHO", "First echo");
            // The file-attach flag is given so that its removal is checked for these two formats
            // as well, not just for JAM.
            maker.Net("A netmail", TFidoAttr::FileAttach);
            maker.Echo("FMT.ECHO", "Second echo");
            copy = kaztest::ReadFile(maker.Close());
        }
        {
            TTossRun r(s);
            ASSERT_TRUE(r.Toss()) << f.name;
        }
        std::ofstream(s.Path("in/00000002.pkt"), std::ios::binary) << copy;
        TTossRun again(s);
        ASSERT_TRUE(again.Toss()) << f.name;
        // The packet held three messages, but this counter covers just the two echoes. The
        // repeated netmail shows up in the log line below.
        EXPECT_EQ(again.tosser.Count.EchoDupe, 2u) << f.name;
        EXPECT_EQ(s.Subjects("FMT.ECHO"), (std::vector<std::string>{"First echo", "Second echo"})) << f.name;
        // The netmail too is known by its MSGID: the second toss skips it.
        EXPECT_EQ(s.Subjects("Netmail"), (std::vector<std::string>{"A netmail"})) << f.name;
        EXPECT_TRUE(again.log.Has("Duplicate netmail skipped: ")) << f.name;
        TCaptureLog log;
        auto net = s.Message("Netmail", 0, log);
        ASSERT_TRUE(net) << f.name;
        EXPECT_FALSE(net->Attr & TFidoAttr::FileAttach) << f.name << " " << std::hex << (uint32_t)net->Attr;
        EXPECT_EQ(ReadPackets(s.Path("pout")).size(), 2u) << f.name;
    }
}

// The disk fills at one step of a toss: it stays full, or has room again after one or two steps
// (the flush of the exported copies that removes the packet, and the one of the resume record
// after it). Whatever the step, the toss with room after it stores each message once and sends
// each once to the other link: the packet goes only once its exports are written, and messages
// taken again from the last safe point are not taken for their own duplicates.
TEST(TossDiskFull, EachMessageIsStoredAndSentOnceWhateverStepFails) {
    kaztest::TPrivateRunDirectory run;
    const std::vector<std::string> subjects = {"Message 1", "Message 2", "Message 3"};
    const auto prepare = [&](TTossSetup& setup) {
        TPacketMaker maker(setup.Path("in"));
        for (const std::string& s : subjects)
            maker.Echo("TEST.ECHO", s.c_str());
        maker.Close();
    };
    const auto sent = [](TTossSetup& setup) {
        std::vector<std::string> out;
        for (const TOut& o : ReadPackets(setup.Path("pout")))
            if (o.to == Downlink) out.push_back(o.subject);
        std::sort(out.begin(), out.end());
        return out;
    };
    // A first toss without any failure counts the write steps, and that number bounds the loop
    // below. It also proves that the expected result is reached when nothing goes wrong.
    uint64_t steps = 0;
    {
        TTossSetup setup;
        prepare(setup);
        kazplat::ClearWriteFailure();
        TTossRun r(setup);
        ASSERT_TRUE(r.Toss());
        steps = kazplat::WriteStepsTaken();
        ASSERT_EQ(sent(setup), subjects);
    }
    ASSERT_GT(steps, 3u);
    // A count of 0 means that writing fails from step nth on without end, while 1 or 2 is the
    // number of steps that fail. With 10 steps, for example, this makes 30 rounds of three tosses
    // each. After a first failure no further round is started, since the inner condition is
    // checked for the other counts too.
    for (uint64_t count : {uint64_t(0), uint64_t(1), uint64_t(2)})
        for (uint64_t nth = 1; nth <= steps && !::testing::Test::HasFailure(); nth++) {
            SCOPED_TRACE("from step " + std::to_string(nth) + " for " +
                         (count ? std::to_string(count) : std::string("good")));
            TTossSetup setup;
            prepare(setup);
            std::string failed;
            {
                // Set after prepare, so that the failure strikes the toss and not the making of
                // its packet.
                kazplat::SetWriteFailure(nth, count);
                TTossRun r(setup);
                // The result is not checked: depending on the step that fails, the toss may
                // succeed or stop. What counts is the state after the later runs.
                r.Toss();
                // Cleared while r still exists, so that anything written when it is destroyed
                // finds room again. The log has to be saved here too, since it goes with r at the
                // end of the block.
                kazplat::ClearWriteFailure();
                failed = Joined(r.log);
            }
            TTossRun r(setup);
            r.Toss();
            // What a full disk left may take a second run to clear up (a resume record, a kept packet).
            TTossRun again(setup);
            again.Toss();
            EXPECT_EQ(setup.Subjects("TEST.ECHO"), subjects) << failed << Joined(r.log);
            EXPECT_EQ(sent(setup), subjects) << failed << Joined(r.log);
            EXPECT_TRUE(setup.Subjects("DUPES").empty()) << failed << Joined(r.log);
        }
    // The failure setting belongs to the process and not to a setup, so it is cleared for the
    // tests that follow.
    kazplat::ClearWriteFailure();
}
