// The answering handshake and its entries: the fingerprint matcher, the order and checks of the
// entries, which configured entries a line takes, and whole handshakes against a caller on a socket
// pair, on the virtual clock.
#include "comm/answer.h"

#include "comm/tests/support/portkit.h"
#include "util/path.h"
#include "util/strings.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace kaztest;

namespace {

THandshakeOptions Entry(const char* tag, const char* finger, int type = THandshakeOptions::Client,
                        int action = 0) {
    THandshakeOptions o{};
    o.SetData(tag, tag, finger, "", THandshakeOptions::None, "");
    o.Type = int16_t(type);
    o.Action = int16_t(action);
    return o;
}

// ---- the matcher

struct TMatchCase {
    const char* name;
    const char* finger;
    int type;
    std::vector<std::string> blocks;
    bool found;
};

TEST(HandshakeItem, FindsFingerprintsInTheStream) {
    const TMatchCase cases[] = {
        {"one block", "**EMSI_INQ", THandshakeOptions::Client, {"xx**EMSI_INQyy"}, true},
        {"split over blocks", "**EMSI_INQ", THandshakeOptions::Client, {"junk**EM", "SI_", "INQ"}, true},
        {"false start inside", "**EMSI_INQ", THandshakeOptions::Client, {"***EMSI_INQ"}, true},
        {"false start over blocks", "aab", THandshakeOptions::Client, {"aa", "aab"}, true},
        {"restart after mismatch", "abcabd", THandshakeOptions::Client, {"abcab", "cabd"}, true},
        {"broken",
         "**EMSI_INQ",
         THandshakeOptions::Client,
         {"**EMSI_", "IN", "Q"[0] == 'Q' ? "X" : ""},
         false},
        {"case matters for clients", "CONNECT BBS", THandshakeOptions::Client, {"connect bbs"}, false},
        {"case ignored for ANSI terminals", "Connect BBS", THandshakeOptions::Ansi, {"xxCONNECT bbs"}, true},
        {"escaped bytes", "\\1b[0n", THandshakeOptions::Detect, {"\x1b[0n"}, true},
        {"single byte", "\\ae", THandshakeOptions::Client, {"\x01\xae"}, true},
        {"backslash without hex stands for itself", "a\\zz", THandshakeOptions::Client, {"a\\zz"}, true},
    };
    for (const auto& c : cases) {
        THandshakeItem item(Entry("T", c.finger, c.type));
        for (const auto& b : c.blocks)
            item.Look(reinterpret_cast<const uint8_t*>(b.data()), unsigned(b.size()));
        EXPECT_EQ(item.IsFound(), c.found) << c.name;
    }
}

TEST(HandshakeItem, FoundItemLooksNoFurtherUntilReset) {
    THandshakeItem item(Entry("T", "ab"));
    item.Look(reinterpret_cast<const uint8_t*>("abab"), 4);
    EXPECT_EQ(item.matchCount, 1);
    item.Look(reinterpret_cast<const uint8_t*>("ab"), 2);
    EXPECT_EQ(item.matchCount, 1);
    item.Reset();
    EXPECT_FALSE(item.IsFound());
    item.Look(reinterpret_cast<const uint8_t*>("b"), 1); // no partial match survived the reset
    EXPECT_FALSE(item.IsFound());
}

TEST(HandshakeItem, DecodingIsBoundedToTheField) {
    std::string longText(49, 'x');
    THandshakeOptions o{};
    szcopy(o.Fingerprint, longText.c_str(), sizeof o.Fingerprint);
    szcopy(o.CustomPing, "\\0d\\0a", sizeof o.CustomPing);
    THandshakeItem item(o);
    EXPECT_EQ(item.fingerLen, 49u);
    EXPECT_EQ(item.pingLen, 2u);
    EXPECT_EQ(item.ping[0], 0x0d);
    uint8_t out[4];
    EXPECT_EQ(THandshakeItem::Decode("\\41\\42\\43\\44\\45", out, 4), 4u);
    EXPECT_EQ(out[3], 'D');
}

// ---- the entries of a line

class HandshakeItemsTest : public ::testing::Test {
protected:
    HandshakeItemsTest() : dir("kazhs"), path(dir.Path().c_str()), profile(log, path) {
        szcopy(line.Tag, "A", sizeof line.Tag);
    }
    void Write(THandshakeOptions o, const char* lines = "", const char* groups = "") {
        szcopy(o.HandshakeLine, lines, sizeof o.HandshakeLine);
        szcopy(o.HandshakeGroup, groups, sizeof o.HandshakeGroup);
        profile.WriteData(o);
    }
    std::vector<std::string> Tags(THandshakeItems& items) {
        std::vector<std::string> t;
        for (int i = 0; i < items.GetN(); ++i)
            t.push_back(items.Get(i).options.Tag);
        return t;
    }

    TScratchDir dir;
    TCaptureLog log;
    TProfileFullPath path;
    TLineProfile profile;
    TLineOptions line{};
    TBehaveOptions behave{};
};

TEST_F(HandshakeItemsTest, LongerFingerprintComesFirstAndFaultsAreLogged) {
    THandshakeItems items(log, profile, line, behave);
    items.AddHandshakeItem(Entry("Short", "AB"));
    items.AddHandshakeItem(Entry("Long", "ABC"));
    items.AddHandshakeItem(Entry("Zed", "ab", THandshakeOptions::Ansi));
    items.AddHandshakeItem(Entry("Empty", ""));
    items.AddHandshakeItem(Entry("Fast", ""));
    THandshakeOptions send = Entry("Files", "FILES", THandshakeOptions::Ansi, THandshakeOptions::SendFiles);
    items.AddHandshakeItem(send);
    items.SetFastHandshake("Fast");
    items.CheckHandshakeFingers(1);
    EXPECT_EQ(Tags(items), (std::vector<std::string>{"Long", "Short", "Zed", "Files", "Empty", "Fast"}));
    EXPECT_TRUE(log.Has("Handshakes ordered by fingerprint:"));
    EXPECT_TRUE(log.Has("Zero length fingerprint: Empty"));
    EXPECT_FALSE(log.Has("Zero length fingerprint: Fast"));
    EXPECT_TRUE(log.Has("Must specify file transfer protocol for Files (Files)"));
    EXPECT_TRUE(log.Has("Two identical fingerprints: Short, Zed")); // AB and ab: Zed ignores case
}

// The list of entries names types and actions by the record's short names, and the connector's
// built-in actions by its own.
TEST_F(HandshakeItemsTest, TheListNamesEachTypeAndAction) {
    THandshakeItems items(log, profile, line, behave);
    items.AddHandshakeItem(Entry("Bbs", "B1", THandshakeOptions::Client, THandshakeOptions::ExecuteDde));
    items.AddHandshakeItem(Entry("Files", "F1", THandshakeOptions::Ansi, THandshakeOptions::SendFiles));
    items.AddHandshakeItem(Entry("Emsi", "E1", THandshakeOptions::Detect, ActionEmsi));
    items.AddHandshakeItem(Entry("Odd", "O1", THandshakeOptions::Connect, 40));
    items.PrintHandshakeItems();
    EXPECT_TRUE(log.Has("Bbs  line=  type=Client  action=6?  finger=<B1>"))
        << ::testing::PrintToString(log.lines);
    EXPECT_TRUE(log.Has("Files  line=  type=Ansi  action=SendFiles  finger=<F1>"))
        << ::testing::PrintToString(log.lines);
    EXPECT_TRUE(log.Has("Emsi  line=  type=Detect  action=Emsi  finger=<E1>"))
        << ::testing::PrintToString(log.lines);
    EXPECT_TRUE(log.Has("Odd  line=  type=Connect  action=?  finger=<O1>"))
        << ::testing::PrintToString(log.lines);
}

TEST_F(HandshakeItemsTest, ALineTakesItsEnabledEntriesOfItsGroups) {
    Write(Entry("Mine", "M1"), "A", "B");
    Write(Entry("OtherLine", "M2"), "C");
    Write(Entry("AllLines", "M3"));
    Write(Entry("OtherGroup", "M4"), "", "X");
    Write(Entry("Modem", "CONNECT FAX", THandshakeOptions::Connect));
    THandshakeOptions off = Entry("Off", "M5");
    Write(off);
    off.HandshakeEnabled = 0;
    Write(off);
    szcopy(behave.BehaveHandshakes, "B", sizeof behave.BehaveHandshakes);

    THandshakeItems items(log, profile, line, behave);
    items.ReadHandshakeItems(0);
    items.SortHandshakeItemsByTag();
    EXPECT_EQ(Tags(items), (std::vector<std::string>{"Mine"}));

    behave.BehaveHandshakes[0] = 0;
    items.FlushHandshakeItems();
    items.ReadHandshakeItems(0);
    items.SortHandshakeItemsByTag();
    EXPECT_EQ(Tags(items), (std::vector<std::string>{"AllLines", "Mine", "OtherGroup"}));

    items.FlushHandshakeItems();
    items.ReadHandshakeItems(1);
    EXPECT_EQ(Tags(items), (std::vector<std::string>{"Modem"}));

    behave.MailOnly = 1; // mail only and no groups: no configured entry at all
    items.FlushHandshakeItems();
    items.ReadHandshakeItems(0);
    EXPECT_EQ(items.GetN(), 0);
}

// ---- whole handshakes

class HandshakeTest : public ::testing::Test,
                      public TVirtualTime,
                      public TCommTestBase,
                      public THandshakeCallback {
protected:
    HandshakeTest() : tools("kaztools"), path(home.Path().c_str()), profile(log, path) {
        szcopy(line.Tag, "A", sizeof line.Tag);
        common.FastType = 1;
        common.Emsi = common.YooHoo = common.Fts0001 = 1;
        szcopy(common.TextEscTwice, "Press ESC twice", sizeof common.TextEscTwice);
    }
    void Start() {
        profile.WriteData(common);
        comm = std::make_unique<TComm>(owner, log, trace);
        ASSERT_TRUE(comm->Open(pair.Device().c_str()));
        hs = std::make_unique<THandshake>(*this, *comm, profile, line, info);
        hs->StartHandshake();
    }
    void Send(const std::string& s) { ASSERT_TRUE(WriteAllPumping(pair.theirs, s.data(), s.size())); }
    // Pumps until the caller has seen that text.
    bool See(const std::string& text, uint64_t ms = 20000) {
        return Pump(
            [&] {
                ReadAvailable(pair.theirs, seen);
                return seen.find(text) != std::string::npos;
            },
            ms);
    }
    bool Ended(uint64_t ms = 120000) {
        return Pump([&] { return successes + failures > 0; }, ms);
    }
    void Tool(const std::string& name, const std::string& text) {
        std::ofstream(tools / name, std::ios::binary) << text;
    }

    const TBehaveOptions& GetBehaveOptions() override { return behave; }
    void GetToolFile(TPath& p, const char* name) override { p.SetPath(tools.Path().c_str(), name, 0); }
    void HandshakeSuccess() override {
        ++successes;
        attachedAtReport = comm->GetCallback() != nullptr;
    }
    void HandshakeFailure() override {
        ++failures;
        attachedAtReport = comm->GetCallback() != nullptr;
    }

    struct TInfo : TCommInfoLine {
        void SetText(const char* t) override { texts.push_back(t ? t : ""); }
        std::vector<std::string> texts;
    } info;

    TScratchDir tools;
    TCaptureLog log;
    TCaptureLog trace;
    TCommOwner owner{log};
    TSocketPair pair;
    TProfileFullPath path;
    TLineProfile profile;
    TLineOptions line{};
    TBehaveOptions behave{};
    TCommonHandshakeOptions common{};
    std::unique_ptr<TComm> comm;
    std::unique_ptr<THandshake> hs;
    std::string seen;
    int successes = 0;
    int failures = 0;
    bool attachedAtReport = true;
};

TEST_F(HandshakeTest, AnsiTerminalIsProbedThenAMailerIsRecognised) {
    Start();
    ASSERT_TRUE(See("\r\x1b[5n"));
    EXPECT_NE(seen.find("\r\n\n "), std::string::npos);  // the banner came first
    EXPECT_EQ(seen.find("EMSI_REQ"), std::string::npos); // only the ANSI probe while determining
    Send("\x1b[0n");
    ASSERT_TRUE(See("**EMSI_REQA77E"));
    EXPECT_TRUE(log.Has("ANSI detected"));
    EXPECT_TRUE(hs->IsAnsiDetected());
    EXPECT_NE(seen.find("\r\x1b[K"), std::string::npos);
    EXPECT_NE(seen.find("Press ESC twice"), std::string::npos);
    Send("**EMSI_INQ");
    ASSERT_TRUE(Ended());
    EXPECT_EQ(successes, 1);
    EXPECT_FALSE(attachedAtReport);
    EXPECT_STREQ(hs->GetMatched().Tag, "EMSI");
    EXPECT_TRUE(log.Has("Handshake successful (EMSI)"));
}

// A mailer shows the ANSI question as text: it goes out only when a human may stay on the line (ESC
// twice, or the mail-only notice) or an entry waits for an ANSI terminal.
TEST_F(HandshakeTest, TheAnsiQuestionGoesOutOnlyWhereATerminalMayStay) {
    struct TCase {
        const char* name;
        int fastType;
        int mailOnly;
        bool ansiEntry;
        bool asked;
    };
    const TCase cases[] = {
        {"mailers only", 0, 0, false, false},
        {"humans get a greeting", 1, 0, false, true},
        {"mail-only notice", 0, 1, false, true},
        {"an ANSI-terminal entry", 0, 0, true, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        common.FastType = int16_t(c.fastType);
        behave.MailOnly = int16_t(c.mailOnly);
        if (c.ansiEntry) {
            THandshakeOptions o = Entry("Term", "BBS", THandshakeOptions::Ansi, THandshakeOptions::SendFiles);
            o.HandshakeEnabled = 1;
            profile.WriteData(o);
        }
        TSocketPair caller;
        std::string heard;
        successes = failures = 0;
        profile.WriteData(common);
        comm = std::make_unique<TComm>(owner, log, trace);
        ASSERT_TRUE(comm->Open(caller.Device().c_str()));
        hs = std::make_unique<THandshake>(*this, *comm, profile, line, info);
        hs->StartHandshake();
        ASSERT_TRUE(Pump(
            [&] {
                ReadAvailable(caller.theirs, heard);
                return heard.find("**EMSI_REQA77E") != std::string::npos; // pinging has begun
            },
            20000));
        EXPECT_EQ(heard.find("\x1b[5n") != std::string::npos, c.asked) << heard;
        ASSERT_TRUE(WriteAllPumping(caller.theirs, "**EMSI_INQ", 10));
        ASSERT_TRUE(Ended());
        EXPECT_EQ(successes, 1);
        hs.reset();
        comm.reset();
    }
}

// Each state's row holds its step time as the handshake is defined, and the handshake keeps them: the
// banner after a second, the pings two seconds later and every five seconds after, the detection
// limit (30 s when none is set); the human limit is held by EscapeTwiceSendsTheLinesGreeting.
TEST_F(HandshakeTest, EveryStateKeepsItsTime) {
    using S = THandshake::TState;
    struct TWant {
        S state;
        int seconds;
    };
    for (const TWant& w :
         {TWant{S::Pausing, 1}, TWant{S::Determining, 2}, TWant{S::Waiting, 5}, TWant{S::Human, 0},
          TWant{S::HumanMailOnly, 0}, TWant{S::Success, 5}, TWant{S::Failure, 5}})
        EXPECT_EQ(THandshake::Row(w.state).seconds, w.seconds) << int(w.state);
    EXPECT_EQ(THandshake::DefaultDetectSec, 30);
    EXPECT_EQ(THandshake::DefaultHumanSec, 60);
    common.TimeoutEscTwice = 0;
    common.TimeoutHuman = 0;
    uint64_t start = GetTickCount();
    Start();
    ASSERT_TRUE(See("\r\n\n "));
    uint64_t banner = GetTickCount();
    EXPECT_GE(banner - start, 1000u);
    EXPECT_LT(banner - start, 1200u);
    ASSERT_TRUE(See("**EMSI_REQA77E"));
    uint64_t pinged = GetTickCount();
    EXPECT_GE(pinged - banner, 2000u);
    EXPECT_LT(pinged - banner, 2200u);
    seen.clear();
    ASSERT_TRUE(See("**EMSI_REQA77E"));
    EXPECT_GE(GetTickCount() - pinged, 5000u);
    EXPECT_LT(GetTickCount() - pinged, 5200u);
    ASSERT_TRUE(Ended());
    EXPECT_TRUE(log.Has("Handshake failure (fatal timeout)"));
    EXPECT_GE(GetTickCount() - start, 30000u);
    EXPECT_LT(GetTickCount() - start, 30300u);
}

TEST_F(HandshakeTest, MailerAnsweringDuringTheBannerIsRecognisedWhenPingingBegins) {
    Start();
    Send("**EMSI_INQ\r");
    ASSERT_TRUE(Ended());
    EXPECT_EQ(successes, 1);
    EXPECT_STREQ(hs->GetMatched().Tag, "EMSI");
    EXPECT_EQ(seen.find("EMSI_REQA77E"), std::string::npos); // recognised before any ping to it
}

// With EMSI on, the single bytes of the older handshakes count only after their delays.
TEST_F(HandshakeTest, SingleByteCallersCountOnlyAfterTheirDelay) {
    Start();
    ASSERT_TRUE(See("EMSI_REQA77E")); // pinging: about 3 s after the start
    Send("\xae\xf1");
    Pump([] { return false; }, 1500);
    EXPECT_EQ(successes, 0);
    Pump([] { return false; }, 3000); // past 5 s
    Send("\xf1");
    ASSERT_TRUE(Ended());
    EXPECT_STREQ(hs->GetMatched().Tag, "YOOHOO");
}

TEST_F(HandshakeTest, SilentCallerEndsWithTheFatalTimeout) {
    Start();
    uint64_t start = GetTickCount();
    ASSERT_TRUE(Ended());
    EXPECT_EQ(failures, 1);
    EXPECT_TRUE(log.Has("Handshake failure (fatal timeout)"));
    EXPECT_GE(GetTickCount() - start, 30000u);
    EXPECT_STREQ(hs->GetResult(), "Handshake failure (fatal timeout)");
    EXPECT_EQ(info.texts.back(), "Handshake failure (fatal timeout)");
}

TEST_F(HandshakeTest, CarrierDropEndsIt) {
    Start();
    ASSERT_TRUE(See("\x1b[5n"));
    pair.CloseTheirs();
    ASSERT_TRUE(Ended());
    EXPECT_EQ(failures, 1);
    EXPECT_TRUE(log.Has("Handshake failure (carrier drop)"));
}

// ESC ESC: a line's own greeting file, no complaint about the general one; then the human limit.
TEST_F(HandshakeTest, EscapeTwiceSendsTheLinesGreeting) {
    Tool("hello-A.txt", "Welcome to line A\r\n");
    Start();
    ASSERT_TRUE(See("Press ESC twice"));
    Send("\x1b\x1b");
    ASSERT_TRUE(See("Welcome to line A"));
    EXPECT_EQ(hs->GetState(), THandshake::Human);
    EXPECT_TRUE(log.Has("Sending greetings file: "));
    EXPECT_FALSE(log.Has("File does not exist"));
    uint64_t at = GetTickCount();
    ASSERT_TRUE(Ended(200000));
    EXPECT_GE(GetTickCount() - at, 60000u);
    EXPECT_LT(GetTickCount() - at, 60300u);
    EXPECT_TRUE(log.Has("Handshake failure (fatal timeout)"));
}

TEST_F(HandshakeTest, MissingGreetingIsLoggedAndNoPathReachesTheCaller) {
    Start();
    ASSERT_TRUE(See("Press ESC twice"));
    Send("\x1b\x1b");
    ASSERT_TRUE(Pump([&] { return log.Has("File does not exist: "); }));
    EXPECT_EQ(hs->GetState(), THandshake::Human);
    Pump([] { return false; }, 200);
    ReadAvailable(pair.theirs, seen);
    EXPECT_EQ(seen.find(tools.Path()), std::string::npos);
}

TEST_F(HandshakeTest, EscapeTwiceDoesNothingWhenHumansAreNotAllowed) {
    common.FastType = 0;
    Start();
    ASSERT_TRUE(See("EMSI_REQA77E"));
    Send("\x1b\x1b");
    Pump([] { return false; }, 1000);
    EXPECT_EQ(hs->GetState(), THandshake::Waiting);
    EXPECT_EQ(seen.find("Press ESC twice"), std::string::npos);
}

// An ANSI-terminal entry counts only with a human online, and then in any case.
TEST_F(HandshakeTest, AnsiTerminalEntryCountsOnlyForAHumanOnline) {
    THandshakeOptions bbs =
        Entry("BBS", "bbs please", THandshakeOptions::Ansi, THandshakeOptions::ExecuteWait);
    profile.WriteData(bbs);
    Tool("hello", "hi\r\n");
    Start();
    ASSERT_TRUE(See("Press ESC twice"));
    Send("bbs please");
    Pump([] { return false; }, 500);
    EXPECT_EQ(successes, 0);
    Send("\x1b\x1b");
    ASSERT_TRUE(See("hi\r\n"));
    Send("BBS Please");
    ASSERT_TRUE(Ended());
    EXPECT_STREQ(hs->GetMatched().Tag, "BBS");
}

} // namespace

namespace {

// ESC ESC by the kind of line: the fast handshake entry, an unknown one, and a mail-only behaviour.
TEST_F(HandshakeTest, EscapeTwiceByFastTypeAndBehaviour) {
    common.FastType = 2;
    szcopy(common.FastHandshake, "BBS", sizeof common.FastHandshake);
    THandshakeOptions bbs = Entry("BBS", "", THandshakeOptions::Ansi, THandshakeOptions::ExecuteWait);
    szcopy(bbs.Name, "The BBS", sizeof bbs.Name);
    profile.WriteData(bbs);
    Start();
    ASSERT_TRUE(See("Press ESC twice"));
    EXPECT_FALSE(log.Has("Zero length fingerprint: BBS")); // the fast entry needs none
    Send("\x1b\x1b");
    ASSERT_TRUE(Ended());
    EXPECT_EQ(successes, 1);
    EXPECT_STREQ(hs->GetMatched().Tag, "BBS");
    EXPECT_TRUE(log.Has("Handshake successful (The BBS)"));
}

TEST_F(HandshakeTest, UnknownFastHandshakeFails) {
    common.FastType = 2;
    szcopy(common.FastHandshake, "Nowhere", sizeof common.FastHandshake);
    Start();
    ASSERT_TRUE(See("Press ESC twice"));
    Send("\x1b\x1b");
    ASSERT_TRUE(Ended());
    EXPECT_EQ(failures, 1);
    EXPECT_TRUE(log.Has("Unknown handshake 'Nowhere' (see Common Handshake Options)"));
}

TEST_F(HandshakeTest, MailOnlyLineSendsItsNotice) {
    behave.MailOnly = 1;
    szcopy(common.TextMailOnly, "Mail only here", sizeof common.TextMailOnly);
    Tool("mailonly.asc", "This line takes mail only.\r\n");
    Start();
    ASSERT_TRUE(See("Mail only here"));
    EXPECT_EQ(seen.find("Press ESC twice"), std::string::npos);
    Send("\x1b\x1b");
    ASSERT_TRUE(See("This line takes mail only."));
    EXPECT_EQ(hs->GetState(), THandshake::HumanMailOnly);
    EXPECT_TRUE(log.Has("Sending 'Mail only' notification file: "));
}

} // namespace
