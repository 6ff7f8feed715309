// The echomail scan and the BADECHO retoss on JAM, *.MSG and Squish areas: local messages exported
// once and marked sent, ECHOTOSS.LOG taken and emptied (tags past the limit kept), both bases of
// an area, and parked messages tossed again once their area exists.
#include "support/tosstest.h"

#include "platform/writefault.h"
#include "tools/testkit/files.h"
#include "util/cmdline.h"

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace tosstest;

namespace {

struct TOut {
    TAddress to;
    std::string area, subject, seenBy, path, origin;
};

std::vector<TOut> ReadPackets(const std::string& dir) {
    std::vector<std::string> files;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > 4 && n.substr(n.size() - 4) == ".pkt") files.push_back(dir + "/" + n);
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    std::vector<TOut> out;
    TCaptureLog log;
    TFidoPacket pkt(log);
    TFidoMsg m(log);
    for (const std::string& f : files) {
        if (!pkt.OpenPacket(f.c_str())) continue;
        while (pkt.IsMessage() && pkt.ReadMessage(m)) {
            m.StripEndKludges();
            // Every origin line, in the text or taken out of it.
            std::string origin = TFidoSubFields::GetText(m.SubFields.Origin);
            const std::string body(m.GetTextStart(), m.GetTextLength());
            for (size_t at = body.find(" * Origin: "); at != std::string::npos;
                 at = body.find(" * Origin: ", at + 1))
                origin += body.substr(at + 11, body.find('\r', at) - at - 11);
            out.push_back({pkt.Header.Key.To, TFidoSubFields::GetText(m.SubFields.AreaLine), m.Header.subject,
                           TFidoSubFields::GetText(m.SubFields.SeenBy),
                           TFidoSubFields::GetText(m.SubFields.Path), origin});
        }
        pkt.ClosePacket();
    }
    return out;
}

// "subject>zone:net/node" for every exported copy, sorted.
std::vector<std::string> Copies(const std::vector<TOut>& out) {
    std::vector<std::string> s;
    for (const TOut& o : out) {
        TAddressString a{TAddressX(o.to)};
        s.push_back(o.subject + ">" + a.GetString());
    }
    std::sort(s.begin(), s.end());
    return s;
}

class Scan : public ::testing::Test {
protected:
    // A message written on this system, as a mail reader leaves it.
    void Local(const char* tag, const char* subject, uint32_t attr = TFidoAttr::Local,
               const char* body = "Written here\r") {
        LocalIn(setup, tag, subject, attr, body);
    }
    static void LocalIn(TTossSetup& setup, const char* tag, const char* subject,
                        uint32_t attr = TFidoAttr::Local, const char* body = "Written here\r") {
        TCaptureLog quiet;
        TOpenAreas open(setup, quiet);
        TMsgArea area(open.list, tag);
        TFidoMsg msg(quiet);
        msg.CreateMessage(Own, TAddress(2, 999, 0, 0), "Local Writer", "All", subject, TFidoAttr(attr));
        msg.Echomail = 1;
        msg.Text.PutBlock(body, (unsigned)strlen(body));
        ASSERT_TRUE(area.WriteMessage(msg)) << tag;
    }
    std::vector<uint32_t> Attributes(const char* tag) { return AttributesIn(setup, tag); }
    static std::vector<uint32_t> AttributesIn(TTossSetup& setup, const char* tag) {
        std::vector<uint32_t> out;
        TCaptureLog log;
        for (int i = 0;; i++) {
            auto m = setup.Message(tag, i, log);
            if (!m) break;
            out.push_back(m->Attr);
        }
        return out;
    }
    void UseEchoLog(const std::string& text) {
        std::ofstream(setup.Path("echotoss.log"), std::ios::binary) << text;
        setup.options.ScanEchoLog = 1;
        szcopy(setup.options.ScanEchoLogName, setup.Path("echotoss.log").c_str(),
               sizeof setup.options.ScanEchoLogName);
        setup.WriteOptions();
    }
    std::string EchoLog() { return kaztest::ReadFile(setup.Path("echotoss.log")); }
    // Runs the jobs in a fresh tosser; its log lines go to last.
    bool Run(const char* jobs) { return RunIn(setup, jobs); }
    bool RunIn(TTossSetup& setup, const char* jobs) {
        TTossRun r(setup);
        r.tosser.SetJobs(jobs);
        const bool ok = r.tosser.RunJobs();
        last = r.log.lines;
        out = r.tosser.Count.EchoOut;
        return ok;
    }
    bool Logged(const std::string& part) const {
        return std::any_of(last.begin(), last.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }

    kaztest::TPrivateRunDirectory run;
    TTossSetup setup;
    std::vector<std::string> last;
    unsigned long out = 0;
};

} // namespace

TEST_F(Scan, LocalMessagesOfTheLoggedAreaAreExportedOnceAndMarkedSent) {
    Local("TEST.ECHO", "First local");
    Local("TEST.ECHO", "Already sent", TFidoAttr::Local | TFidoAttr::Sent);
    Local("TEST.ECHO", "Received here", 0);
    Local("TEST.ECHO", "Second local", TFidoAttr::Local,
          "Text\r--- Reader\r * Origin: Own words (2:999/2)\r");
    UseEchoLog("TEST.ECHO\r\n");
    ASSERT_TRUE(Run("Scan"));
    EXPECT_TRUE(Logged("Using ECHOTOSS.LOG: " + setup.Path("echotoss.log") + ", 1 areas to scan"));
    EXPECT_EQ(out, 2u);
    EXPECT_EQ(EchoLog(), "");
    const std::vector<TOut> sent = ReadPackets(setup.Path("pout"));
    EXPECT_EQ(Copies(sent), (std::vector<std::string>{"First local>2:999/1", "First local>2:999/3",
                                                      "Second local>2:999/1", "Second local>2:999/3"}));
    for (const TOut& o : sent) {
        EXPECT_EQ(o.area, "TEST.ECHO");
        // Both links and this system in the SEEN-BY, this system in the PATH.
        EXPECT_EQ(o.seenBy, "999/1 2 3") << o.subject;
        EXPECT_EQ(o.path, "999/2") << o.subject;
        // Its own origin line kept, ours added where it had none.
        EXPECT_EQ(o.origin, o.subject == "First local" ? "Test system (2:999/2)" : "Own words (2:999/2)");
    }
    const std::vector<uint32_t> attrs = Attributes("TEST.ECHO");
    ASSERT_EQ(attrs.size(), 4u);
    EXPECT_TRUE(attrs[0] & TFidoAttr::Sent);
    EXPECT_TRUE(attrs[3] & TFidoAttr::Sent);
    EXPECT_FALSE(attrs[2] & TFidoAttr::Sent) << "a received message is left as it is";

    // Nothing new: the second scan exports nothing, whatever the log names.
    UseEchoLog("TEST.ECHO\n");
    ASSERT_TRUE(Run("Scan"));
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(ReadPackets(setup.Path("pout")).size(), sent.size());
    EXPECT_EQ(setup.Subjects("TEST.ECHO").size(), 4u);
}

TEST_F(Scan, TagsPastTheLimitStayInTheLogForTheNextScan) {
    // 1500 tags with blank lines between them; the echo with new mail comes after the first 1001.
    std::ostringstream text;
    for (int i = 1; i <= 1500; i++) {
        if (i % 100 == 0) text << "   \r\n\n";
        if (i == 1200)
            text << "  test.echo \r\n";
        else
            text << "AREA" << i << "\r\n";
    }
    std::string rest;
    {
        std::istringstream lines(text.str());
        int tags = 0;
        for (std::string l; std::getline(lines, l);) {
            const bool blank = l.find_first_not_of(" \r") == std::string::npos;
            if (tags >= 1001) rest += l + "\n";
            if (!blank) tags++;
        }
    }
    Local("TEST.ECHO", "Named late");
    UseEchoLog(text.str());
    ASSERT_TRUE(Run("Scan"));
    EXPECT_TRUE(Logged("1001 areas to scan"));
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(EchoLog(), rest);
    ASSERT_TRUE(Run("Scan"));
    EXPECT_TRUE(Logged("499 areas to scan"));
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(EchoLog(), "");
    EXPECT_EQ(Copies(ReadPackets(setup.Path("pout"))),
              (std::vector<std::string>{"Named late>2:999/1", "Named late>2:999/3"}));
}

TEST_F(Scan, ScanAllTakesEveryAreaButBadechoAndLeavesTheLog) {
    setup.AddArea("SECOND.ECHO", "JAM", "second", "2:999/3");
    Local("TEST.ECHO", "In test");
    Local("SECOND.ECHO", "In second");
    Local("BADECHO", "Parked");
    UseEchoLog("NOT.THERE\n");
    ASSERT_TRUE(Run("ScanAll"));
    EXPECT_EQ(out, 2u);
    EXPECT_EQ(EchoLog(), "NOT.THERE\n");
    EXPECT_EQ(Copies(ReadPackets(setup.Path("pout"))),
              (std::vector<std::string>{"In second>2:999/3", "In test>2:999/1", "In test>2:999/3"}));
    EXPECT_FALSE(Attributes("BADECHO")[0] & TFidoAttr::Sent);

    // The log switched off: "Scan" scans every area too.
    Local("SECOND.ECHO", "Later");
    setup.options.ScanEchoLog = 0;
    setup.WriteOptions();
    ASSERT_TRUE(Run("Scan"));
    EXPECT_EQ(out, 1u);
}

TEST_F(Scan, AMessageInTheFirstBaseIsCopiedToTheSecondAndExportedOnce) {
    setup.SetSecondBase("TEST.ECHO", "JAM", "testech2");
    Local("TEST.ECHO", "Twice stored");
    UseEchoLog("TEST.ECHO\n");
    ASSERT_TRUE(Run("Scan"));
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(Copies(ReadPackets(setup.Path("pout"))),
              (std::vector<std::string>{"Twice stored>2:999/1", "Twice stored>2:999/3"}));
    // The copy in the second base is no local message: the next scan does not send it again.
    TCaptureLog quiet;
    TOpenAreas open(setup, quiet);
    TMsgArea second(open.list, nullptr);
    ASSERT_TRUE(second.SelectArea("TEST.ECHO", 1));
    ASSERT_TRUE(second.Open());
    second.ScanMsgNumbers();
    ASSERT_EQ(second.GetNumMessages(), 1);
    TFidoMsg m(quiet);
    ASSERT_TRUE(second.ReadMessage(m, 0));
    EXPECT_STREQ(m.Header.subject, "Twice stored");
    EXPECT_FALSE(m.IsForExport());
    second.Close();
    UseEchoLog("TEST.ECHO\n");
    ASSERT_TRUE(Run("Scan"));
    EXPECT_EQ(out, 0u);
}

// The BADECHO area in a base of the format (3 JAM, 2 *.MSG, 4 Squish).
class Retoss : public Scan, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        if (GetParam() != 3) {
            setup.AddBaseDir("BADBASE", GetParam(), 2, setup.Path("msg"));
            setup.AddArea("BADECHO", "BADBASE", "badecho", "");
        }
    }
};

TEST_P(Retoss, ParkedMessagesAreTossedOnceTheirAreaExistsAndNoneIsSkipped) {
    {
        TPacketMaker maker(setup.Path("in"));
        for (int i = 1; i <= 5; i++)
            maker.Echo(i == 3 ? "LATER.ECHO" : "NEW.ECHO", ("Parked " + std::to_string(i)).c_str());
        maker.Close();
    }
    ASSERT_TRUE(Run("Toss"));
    {
        TPacketMaker stranger(setup.Path("in"), Stranger, Own, "");
        stranger.Echo("NEW.ECHO", "From a stranger");
        stranger.Close();
    }
    ASSERT_TRUE(Run("Toss"));
    ASSERT_EQ(setup.Subjects("BADECHO").size(), 6u);
    const size_t before = ReadPackets(setup.Path("pout")).size();

    // The area is there now; LATER.ECHO is not: its message stays, and blocks none after it.
    setup.AddArea("NEW.ECHO", "JAM", "newecho", "2:999/1 2:999/3 2:999/7");
    EXPECT_TRUE(Run("TossBad"));
    EXPECT_TRUE(Logged("Message area not defined: LATER.ECHO, message stays in BADECHO"));
    EXPECT_EQ(setup.Subjects("NEW.ECHO"),
              (std::vector<std::string>{"Parked 1", "Parked 2", "Parked 4", "Parked 5", "From a stranger"}));
    EXPECT_EQ(setup.Subjects("BADECHO"), std::vector<std::string>{"Parked 3"});

    setup.AddArea("LATER.ECHO", "JAM", "laterech", "2:999/1 2:999/3");
    ASSERT_TRUE(Run("TossBad"));
    EXPECT_EQ(setup.Subjects("NEW.ECHO"),
              (std::vector<std::string>{"Parked 1", "Parked 2", "Parked 4", "Parked 5", "From a stranger"}));
    EXPECT_EQ(setup.Subjects("LATER.ECHO"), std::vector<std::string>{"Parked 3"});
    EXPECT_TRUE(setup.Subjects("BADECHO").empty());
    // Each went to the other links, never back to the uplink it came from.
    std::vector<TOut> sent = ReadPackets(setup.Path("pout"));
    sent.erase(sent.begin(), sent.begin() + (long)before);
    std::map<std::string, std::string> to;
    for (const std::string& c : Copies(sent)) {
        const size_t gt = c.find('>');
        to[c.substr(0, gt)] += c.substr(gt + 1) + " ";
    }
    EXPECT_EQ(to["Parked 1"], "2:999/3 2:999/7 ");
    EXPECT_EQ(to["Parked 3"], "2:999/3 ");
    EXPECT_EQ(to["From a stranger"], "2:999/1 2:999/3 ");
}

TEST_P(Retoss, WhatCannotBeRetossedStaysInBadecho) {
    {
        TPacketMaker stranger(setup.Path("in"), Stranger, Own, "");
        stranger.Echo("TEST.ECHO", "Not from a link");
        stranger.Close();
    }
    ASSERT_TRUE(Run("Toss"));
    Local("BADECHO", "Written by hand", 0);
    Local("BADECHO", "Without its tag", 0, "FROM: 2:999/1\rBody\r");
    ASSERT_EQ(setup.Subjects("BADECHO").size(), 3u);
    ASSERT_TRUE(Run("TossBad"));
    EXPECT_TRUE(Logged("No 'FROM:' kludge in BADECHO message"));
    EXPECT_TRUE(Logged("No 'AREA:' line in BADECHO message, left in BADECHO: Without its tag"));
    EXPECT_TRUE(Logged("Echomail from 2:999/7, which is not linked to area TEST.ECHO"));
    EXPECT_EQ(setup.Subjects("BADECHO"),
              (std::vector<std::string>{"Not from a link", "Written by hand", "Without its tag"}));
    EXPECT_TRUE(setup.Subjects("TEST.ECHO").empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, Retoss, ::testing::Values(3, 2, 4), [](const auto& info) {
    return std::string(info.param == 3 ? "Jam" : info.param == 2 ? "Msg" : "Squish");
});

// The echo area in a base of the format (2 *.MSG, 4 Squish).
class ScanFormat : public Scan, public ::testing::WithParamInterface<int> {};

TEST_P(ScanFormat, LocalMessagesAreExportedOnceAndMarkedSent) {
    setup.AddBaseDir("OTHER", GetParam(), 2, setup.Path("msg"));
    setup.AddArea("TEST.ECHO", "OTHER", "testecho", "2:999/1 2:999/3");
    Local("TEST.ECHO", "Received", 0);
    Local("TEST.ECHO", "Local one");
    Local("TEST.ECHO", "Local two");
    UseEchoLog("TEST.ECHO\n");
    ASSERT_TRUE(Run("Scan"));
    EXPECT_EQ(Copies(ReadPackets(setup.Path("pout"))),
              (std::vector<std::string>{"Local one>2:999/1", "Local one>2:999/3", "Local two>2:999/1",
                                        "Local two>2:999/3"}));
    const std::vector<uint32_t> attrs = Attributes("TEST.ECHO");
    ASSERT_EQ(attrs.size(), 3u);
    EXPECT_FALSE(attrs[0] & TFidoAttr::Sent);
    EXPECT_TRUE((attrs[1] & TFidoAttr::Sent) && (attrs[2] & TFidoAttr::Sent));
    UseEchoLog("TEST.ECHO\n");
    ASSERT_TRUE(Run("Scan"));
    EXPECT_EQ(out, 0u);
}

INSTANTIATE_TEST_SUITE_P(Formats, ScanFormat, ::testing::Values(2, 4),
                         [](const auto& info) { return std::string(info.param == 2 ? "Msg" : "Squish"); });

TEST_F(Scan, TheReportListsTheExportedMessagesAndTheSwitchIsCleared) {
    setup.options.echoOut = 1;
    setup.WriteOptions();
    Local("TEST.ECHO", "Reported");
    TMarrokCmdOptions options;
    options.scanAll = 1;
    TTossRun r(setup);
    TFidoTosser tosser(r.log, r.button, setup.root.Path().c_str(), &options);
    ASSERT_TRUE(tosser.ScanEchomail(true));
    EXPECT_EQ(options.scanAll, 0) << "a job given on the command line runs once";
    TCaptureLog log;
    auto report = setup.Message("Netmail", 0, log);
    ASSERT_TRUE(report);
    EXPECT_STREQ(report->Header.subject, "Scanning echomail areas");
    EXPECT_STREQ(report->Header.fromUserName, "Mail Tosser");
    const std::string body(report->GetTextStart(), report->GetTextLength());
    EXPECT_NE(body.find("TEST.ECHO: Local Writer (2:999/2) -> All, Reported"), std::string::npos) << body;
}

TEST_F(Scan, MailBagsAreImportedExportedCopiedAndDeleted) {
    const std::string bags = setup.Path("msg") + "/bags";
    mkdir(bags.c_str(), 0700);
    mkdir((bags + "/in").c_str(), 0700);
    setup.AddBaseDir("BAG", 11, 2, bags);
    setup.AddArea("UUCP.IN", "BAG", "in", "2:999/1");
    setup.SetSecondBase("UUCP.IN", "JAM", "uucpin");
    const std::string bag = bags + "/in/0001.bag";
    std::ofstream(bag) << "From: a@example.org\nTo: b@example.net\nSubject: First bag\n"
                          "Date: 17 Mar 95 10:20\nMessage-Id: <m1@example.org>\n\nBag body one\n\n"
                          "From: c@example.org\nTo: b@example.net\nSubject: Second bag\n"
                          "Date: 17 Mar 95 10:21\nMessage-Id: <m2@example.org>\n\nBag body two\n";
    // Written a while ago, so no writer is still at it.
    utimbuf t{time(nullptr) - 600, time(nullptr) - 600};
    utime(bag.c_str(), &t);
    ASSERT_TRUE(Run("ScanAll"));
    EXPECT_TRUE(Logged("Scanning bag file: 0001.bag (UUCP.IN)"));
    EXPECT_NE(access(bag.c_str(), F_OK), 0) << "a bag read to its end is deleted";
    EXPECT_EQ(Copies(ReadPackets(setup.Path("pout"))),
              (std::vector<std::string>{"First bag>2:999/1", "Second bag>2:999/1"}));
    TCaptureLog quiet;
    TOpenAreas open(setup, quiet);
    TMsgArea second(open.list, nullptr);
    ASSERT_TRUE(second.SelectArea("UUCP.IN", 1));
    ASSERT_TRUE(second.Open());
    second.ScanMsgNumbers();
    EXPECT_EQ(second.GetNumMessages(), 2);
    second.Close();
}

// The echo area in a base of the format (3 JAM, 2 *.MSG, 4 Squish), its disk full from one step
// of the scan on, each step in turn.
class ScanDiskFull : public Scan, public ::testing::WithParamInterface<int> {
protected:
    void Prepare(TTossSetup& where) {
        if (GetParam() != 3) {
            where.AddBaseDir("OTHER", GetParam(), 2, where.Path("msg"));
            where.AddArea("TEST.ECHO", "OTHER", "testecho", "2:999/1 2:999/3");
        }
        for (int i = 1; i <= 3; i++)
            LocalIn(where, "TEST.ECHO", ("Local " + std::to_string(i)).c_str());
        // Named by the mail reader: a scan that stops must leave the name for the next one.
        std::ofstream(where.Path("echotoss.log"), std::ios::binary) << "TEST.ECHO\n";
        where.options.ScanEchoLog = 1;
        szcopy(where.options.ScanEchoLogName, where.Path("echotoss.log").c_str(),
               sizeof where.options.ScanEchoLogName);
        where.WriteOptions();
    }
    void TearDown() override { kazplat::ClearWriteFailure(); }
};

// What is marked sent is in a packet file by then (a finished one, or one kept under its
// temporary name that the next run finishes); no packet is set aside as bad; ECHOTOSS.LOG keeps
// the area; and once there is room the scan sends each message once to each link.
TEST_P(ScanDiskFull, NothingIsMarkedSentBeforeItsPacketIsWrittenAndTheRetrySendsEachOnce) {
    const std::vector<std::string> expected = {"Local 1>2:999/1", "Local 1>2:999/3", "Local 2>2:999/1",
                                               "Local 2>2:999/3", "Local 3>2:999/1", "Local 3>2:999/3"};
    uint64_t steps = 0;
    {
        TTossSetup clean;
        Prepare(clean);
        kazplat::ClearWriteFailure();
        ASSERT_TRUE(RunIn(clean, "Scan"));
        steps = kazplat::WriteStepsTaken();
        ASSERT_EQ(Copies(ReadPackets(clean.Path("pout"))), expected);
    }
    ASSERT_GT(steps, 3u);
    // The disk stays full, or has room again from the next step on.
    for (uint64_t count : {uint64_t(0), uint64_t(1)})
        for (uint64_t nth = 1; nth <= steps; nth++) {
            SCOPED_TRACE("from step " + std::to_string(nth) + " for " +
                         (count ? std::to_string(count) : std::string("good")));
            TTossSetup where;
            Prepare(where);
            kazplat::SetWriteFailure(nth, count);
            RunIn(where, "Scan");
            kazplat::ClearWriteFailure();
            const std::string failed = [&] {
                std::string s;
                for (const std::string& l : last)
                    s += l + "\n";
                return s;
            }();
            for (const char* dir : {"pout", "ptmp"})
                for (const std::string& name : Names(where.Path(dir)))
                    EXPECT_EQ(name.find(".bad"), std::string::npos) << name;
            ASSERT_TRUE(RunIn(where, "Scan"));
            EXPECT_EQ(Copies(ReadPackets(where.Path("pout"))), expected) << failed;
            EXPECT_EQ(kaztest::ReadFile(where.Path("echotoss.log")), "");
            for (uint32_t attr : AttributesIn(where, "TEST.ECHO"))
                EXPECT_TRUE(attr & TFidoAttr::Sent);
            if (HasFailure()) return;
        }
}

INSTANTIATE_TEST_SUITE_P(Formats, ScanDiskFull, ::testing::Values(3, 2, 4), [](const auto& info) {
    return std::string(info.param == 3 ? "Jam" : info.param == 2 ? "Msg" : "Squish");
});
