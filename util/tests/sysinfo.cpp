// System information: EMSI codes both ways, addresses, assignment, the log summary and the text form.
#include "util/sysinfo.h"

#include "tools/testkit/capturelog.h"
#include "tools/testkit/childtest.h"
#include "util/datetime.h"
#include "util/membuf.h"
#include "util/strings.h"

#include "tools/testkit/scratch.h"
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The trace switch lives in the shared segment: keep it in this program's own run directory.
kaztest::TPrivateRunDirectory privateRunDirectory;

// Gives nearly every text field a different value, so that a line read into the wrong field shows
// up in a comparison. The five switches set at the end are the five ones in the last line of the
// text form.
void Fill(TSystemInfo& s) {
    szcopy(s.Mailer.Name, "Kazorin", sizeof s.Mailer.Name);
    szcopy(s.Mailer.Version, "1.0", sizeof s.Mailer.Version);
    szcopy(s.Mailer.ProductCode, "1FF", sizeof s.Mailer.ProductCode);
    szcopy(s.System.Name, "Test System", sizeof s.System.Name);
    szcopy(s.System.Location, "Moscow", sizeof s.System.Location);
    szcopy(s.System.Sysop, "A Sysop", sizeof s.System.Sysop);
    szcopy(s.System.MainAddress, "2:5020/1", sizeof s.System.MainAddress);
    szcopy(s.MailerSerial, "SN1", sizeof s.MailerSerial);
    szcopy(s.Banner, "Welcome", sizeof s.Banner);
    szcopy(s.Phone, "7-095-1234567", sizeof s.Phone);
    szcopy(s.Speed, "33600", sizeof s.Speed);
    szcopy(s.Flags, "CM,XA,V34", sizeof s.Flags);
    // One call sets the primary address (the first in the list), the AKA list, which holds the
    // primary address too, and the password.
    s.SetAddresses("2:5020/1 2:5020/1.1 3:100/1", "secret");
    szcopy(s.LinkCodes, "8N1,PUP", sizeof s.LinkCodes);
    szcopy(s.CompatCodes, "ZAP,ZMO,NRQ", sizeof s.CompatCodes);
    s.Pickup = 1;
    s.HoldAll = 1;
    s.HoldRequests = 1;
    s.NoRequests = 1;
    s.FileNameConversion = 1;
}

// Returns what WriteText left unread in the buffer, taken by length from the read mark.
std::string Text(const TSystemInfo& s) {
    TLongBuffer out(2000, 2000);
    s.WriteText(out);
    return std::string(out.GetPointer(out.GetReadMark()), out.GetUnread());
}

// The short form leaves out what an address shares with the one before it: 2:5020/1.1 after
// 2:5020/1 is printed as "1.1".
std::string Short(const TAddressList& l) {
    char out[200];
    TAddressX printer;
    l.GetShortList(out, sizeof out, printer);
    return out;
}

} // namespace

TEST(SystemInfo, BuildsEmsiCodes) {
    TSystemInfo s(TLogWrite::GetNoLog(), 0);
    // The argument picks which codes follow the line settings. With 0 it is a pickup code, PUA by
    // default; with 1 it is the hold codes, of which a new object has none. With no protocol set,
    // the compatibility codes say NCP.
    s.SetEmsiStrings(0);
    EXPECT_STREQ(s.LinkCodes, "8N1,PUA");
    EXPECT_STREQ(s.CompatCodes, "NCP");
    s.SetEmsiStrings(1);
    EXPECT_STREQ(s.LinkCodes, "8N1");

    s.Protocols = TSystemInfo::ProtocolZap | TSystemInfo::ProtocolZmo;
    s.NoRequests = s.FileNameConversion = 1;
    s.HoldAll = s.HoldRequests = 1;
    s.Parity = TSystemInfo::EvenParity;
    s.DataBits = 7;
    // Each blank in the flags becomes one underscore, so the two blanks before V34 give two
    // underscores.
    szcopy(s.Flags, "CM XA  V34", sizeof s.Flags);
    s.SetEmsiStrings(1);
    EXPECT_STREQ(s.CompatCodes, "ZAP,ZMO,NRQ,FNC");
    EXPECT_STREQ(s.LinkCodes, "7E1,HAT,HRQ");
    EXPECT_STREQ(s.Flags, "CM_XA__V34");
    s.Pickup = 2;
    // HoldAll and HoldRequests are still set here, yet with argument 0 only the pickup code is
    // written: Pickup 2 gives NPU.
    s.SetEmsiStrings(0);
    EXPECT_STREQ(s.LinkCodes, "7E1,NPU");
}

TEST(SystemInfo, ParsesEmsiCodes) {
    TCaptureLog log;
    // ParseEmsiStrings logs only while this switch is on. It is shared state that outlives the
    // test, so it is turned off again at the end; TraceReachesOtherPrograms requires it to be 0 at
    // its start.
    TSystemInfo::GetTraceLevel().enabled = 1;
    TSystemInfo s(log, 1);
    szcopy(s.LinkCodes, "8N1,PUP,HRQ", sizeof s.LinkCodes);
    szcopy(s.CompatCodes, "ZAP,ZMO,ARC,XMA", sizeof s.CompatCodes);
    s.ParseEmsiStrings();
    EXPECT_EQ(s.DataBits, 8);
    EXPECT_EQ(s.Parity, 0);
    EXPECT_EQ(s.StopBits, 1);
    EXPECT_EQ(s.Pickup, 1);
    EXPECT_EQ(s.HoldRequests, 1);
    EXPECT_EQ(s.HoldAll, 0);
    EXPECT_EQ(s.Protocols, (uint32_t)(TSystemInfo::ProtocolZap | TSystemInfo::ProtocolZmo));
    EXPECT_EQ(s.ArcMail, 1);
    EXPECT_EQ(s.OtherMail, 1);
    EXPECT_EQ(s.NoRequests, 0);
    ASSERT_EQ(log.lines.size(), 1u);
    // The numbers in brackets are the parsed data bits, parity and stop bits: 8N1 gives 8, 0 and
    // 1.
    EXPECT_EQ(log.lines[0], "TSystemInfo::ParseEmsiStrings() bits=8N1 (8 0 1)");

    // A first item that is not 3 characters long leaves the line settings.
    s.DataBits = 7;
    // "28800" has five characters, so DataBits keeps the 7 set above instead of going back to 8.
    // The remaining items are still parsed, and NPU changes Pickup from 1 to 2.
    szcopy(s.LinkCodes, "28800,NPU,hat", sizeof s.LinkCodes);
    s.ParseEmsiStrings();
    EXPECT_EQ(s.DataBits, 7);
    EXPECT_EQ(s.Pickup, 2);
    EXPECT_EQ(s.HoldAll, 0); // codes are case-sensitive
    EXPECT_EQ(log.lines.back(), "TSystemInfo::ParseEmsiStrings() !bits");
    szcopy(s.LinkCodes, "7O2", sizeof s.LinkCodes);
    s.ParseEmsiStrings();
    EXPECT_EQ(s.Parity, 2);
    EXPECT_EQ(s.StopBits, 2);
    // Each parse starts the pickup setting afresh: with no pickup code in the string, the 2 from
    // the previous parse does not survive.
    EXPECT_EQ(s.Pickup, 0);
    TSystemInfo::GetTraceLevel().enabled = 0;
}

TEST(SystemInfo, AddressesAndAssignment) {
    TSystemInfo s(TLogWrite::GetNoLog(), 0);
    // The repeated address is dropped, leaving two AKAs out of three words, and the password of 40
    // characters is cut to 29.
    s.SetAddresses("2:5020/1 2:5020/1.1 2:5020/1", std::string(40, 'p').c_str());
    EXPECT_EQ(s.PrimaryAddress.Compare(TAddress(2, 5020, 1, 0)), 0);
    EXPECT_EQ(s.Akas.GetItemsInContainer(), 2);
    EXPECT_EQ(strlen(s.Password), 29u);

    TSystemInfo a(TLogWrite::GetNoLog(), 1);
    Fill(a);
    TSystemInfo b(TLogWrite::GetNoLog(), 0);
    // Assignment carries over the names, the serial number, the password and the addresses.
    // Banner, phone, link codes and the hold switch do not come across, and b stays a local system
    // although a is a remote one.
    b = a;
    EXPECT_STREQ(b.Password, "secret");
    EXPECT_EQ(Short(b.Akas), "2:5020/1 1.1 3:100/1");
    EXPECT_STREQ(b.System.Sysop, "A Sysop");
    EXPECT_STREQ(b.MailerSerial, "SN1");
    EXPECT_STREQ(b.Banner, "");
    EXPECT_STREQ(b.Phone, "");
    EXPECT_STREQ(b.LinkCodes, "");
    EXPECT_EQ(b.HoldAll, 0);
    EXPECT_EQ(b.Remote, 0);
    // Assigning an object to itself must not lose its contents.
    b = b;
    EXPECT_STREQ(b.Password, "secret");
}

TEST(SystemInfo, TextFormRoundTrips) {
    TSystemInfo a(TLogWrite::GetNoLog(), 1);
    Fill(a);
    const std::string text = Text(a);
    EXPECT_EQ(text, "Kazorin\n1.0\n1FF\nTest System\nMoscow\nA Sysop\n2:5020/1\nWelcome\n7-095-1234567\n"
                    "33600\nCM,XA,V34\n2:5020/1\nsecret\n8N1,PUP\nZAP,ZMO,NRQ\n2:5020/1 1.1 3:100/1\n"
                    "pick 1 hold 1 0 1 compat 1 0 0 1\n");
    TLongBuffer in(2000, 2000);
    in.PutString(text.c_str());
    TSystemInfo b(TLogWrite::GetNoLog(), 1);
    b.Protocols = 5; // outside the text form: kept
    EXPECT_EQ(b.ReadText(in), 1);
    EXPECT_EQ(Text(b), text);
    EXPECT_EQ(b.Protocols, 5u);
    EXPECT_EQ(b.System.AlwaysMain, 0);
}

TEST(SystemInfo, TextFormCutShortOrDamaged) {
    TSystemInfo a(TLogWrite::GetNoLog(), 1);
    Fill(a);
    std::string text = Text(a);
    size_t cut = 0;
    // Steps past 12 line ends, so the text stops right after the primary address and the password
    // is the first line missing.
    for (int i = 0; i < 12; i++)
        cut = text.find('\n', cut) + 1;
    TLongBuffer in(2000, 2000);
    in.PutString(text.substr(0, cut).c_str());
    TSystemInfo b(TLogWrite::GetNoLog(), 1);
    // Filled beforehand to show that a short text clears the fields it does not reach rather than
    // leaving their old values.
    Fill(b);
    EXPECT_EQ(b.ReadText(in), 0);
    EXPECT_EQ(b.PrimaryAddress.Compare(TAddress(2, 5020, 1, 0)), 0);
    EXPECT_STREQ(b.Password, "");
    EXPECT_STREQ(b.LinkCodes, "");
    EXPECT_EQ(b.Akas.GetItemsInContainer(), 0);
    EXPECT_EQ(b.Pickup, 0);
    EXPECT_EQ(b.HoldAll, 0);

    // An overlong line fills its field and does not spill into the next ones.
    TLongBuffer big(4000, 4000);
    big.PutLine(std::string(1500, 'n').c_str());
    big.PutLine("2.0");
    TMailerInfo m;
    // The rest of the long line is skipped, so "2.0" is still read as the version. The result is 0
    // because the text ends after two lines.
    EXPECT_EQ(m.ReadText(big), 0);
    EXPECT_EQ(strlen(m.Name), 39u);
    EXPECT_STREQ(m.Version, "2.0");

    // A damaged flags line reads as 0, never as a wrapped number.
    TLongBuffer flags(200, 200);
    for (int i = 0; i < 16; i++)
        flags.PutLine("");
    // 99999999999 is beyond 32 bits. HoldAll is 0 afterwards too, although its own "1" is well
    // formed.
    flags.PutLine("pick 99999999999 hold 1 1 1 compat 1");
    b.ReadText(flags);
    EXPECT_EQ(b.Pickup, 0);
    EXPECT_EQ(b.HoldAll, 0);
}

TEST(SystemInfo, LineBreaksInValuesDoNotShiftTheTextForm) {
    TSystemInfo a(TLogWrite::GetNoLog(), 1);
    Fill(a);
    // WriteText has to turn the breaks into blanks, as a reader could not tell them from line
    // ends. The line feed alone would push all later lines down by one, and the primary address
    // would be read as the password.
    szcopy(a.System.Name, "Evil\rsecret2\n2:1/1", sizeof a.System.Name);
    TLongBuffer in(2000, 2000);
    in.PutString(Text(a).c_str());
    TSystemInfo b(TLogWrite::GetNoLog(), 1);
    b.ReadText(in);
    EXPECT_STREQ(b.System.Name, "Evil secret2 2:1/1");
    EXPECT_STREQ(b.Password, "secret");
}

TEST(SystemInfo, DisplaysSummary) {
    TCaptureLog log;
    TSystemInfo s(log, 1);
    Fill(s);
    TZazTime now;
    now.SetTime(2026, 12, 21, 12, 0, 0);
    // Static because a lambda without captures can use only such a variable of this function.
    static unsigned long fixed;
    fixed = now.GetUnixTime();
    TZazTime::SetClockOverride([] { return fixed; });
    // The remote clock is 1 hour, 30 minutes and 30 seconds behind, so 12:00:00 here is 10:29:30
    // there. The difference is shown in hours and minutes only, as -01:30.
    s.RemoteClock = (uint32_t)(fixed - 90 * 60 - 30);
    s.DisplayInfo();
    // The override applies to the whole program, so it is removed before the checks and the tests
    // that follow.
    TZazTime::SetClockOverride(nullptr);
    std::vector<std::string> want = {
        "Connected to: Test System",
        "Remote clock: 2026.12.21 10:29:30 (-01:30)",
        "Location: Moscow",
        "Sysop: A Sysop",
        "Mailer: Kazorin 1.0 SN1 1FF",
        "Primary address: 2:5020/1",
        "Aka's: 2:5020/1.1 3:100/1",
        "Phone, speed and nodelist flags: 7-095-1234567 33600 CM,XA,V34",
        "Link and capability flags: 8N1,PUP,ZAP,ZMO,NRQ",
    };
    EXPECT_EQ(log.lines, want);

    TCaptureLog log2;
    TSystemInfo local(log2, 0);
    local.SetAddresses("2:5020/1", "");
    local.DisplayInfo();
    EXPECT_EQ(log2.lines[0], "Local name: ");
    EXPECT_EQ(log2.lines[5], "Aka's: <none>");
    EXPECT_EQ(log2.lines.size(), 7u); // no code line without codes

    // What the remote sent cannot end a summary line nor forge another.
    TCaptureLog log3;
    TSystemInfo remote(log3, 1);
    Fill(remote);
    szcopy(remote.System.Name, "Evil\r\n  27 Dec 10:00:00 forged", sizeof remote.System.Name);
    szcopy(remote.System.Sysop, "A\x1b[2J", sizeof remote.System.Sysop);
    remote.DisplayInfo();
    // In the log, a control character becomes a visible hex code; the text form puts a blank in
    // place of a line break.
    EXPECT_EQ(log3.lines[0], "Connected to: Evil\\x0D\\x0A  27 Dec 10:00:00 forged");
    EXPECT_TRUE(log3.Has("Sysop: A\\x1B[2J"));
}

// The trace switch belongs to all programs of the server: one switched in another program (the
// server's trace dialog) holds where the EMSI data are parsed (the line program).
TEST(SystemInfoShared, ChildSwitchesTrace) {
    // Does its work only when the next test starts it as a child; in an ordinary run it is
    // skipped. The test name and the variable name must match those passed to RunChildTest.
    if (!kaztest::IsChildTest("KAZ_SYSINFO_TEST_CHILD"))
        GTEST_SKIP() << "started by TraceReachesOtherPrograms";
    TSystemInfo::GetTraceLevel().enabled = 1;
}

TEST(SystemInfoShared, TraceReachesOtherPrograms) {
    TCaptureLog log;
    TSystemInfo s(log, 1);
    szcopy(s.LinkCodes, "8N1", sizeof s.LinkCodes);
    ASSERT_EQ(TSystemInfo::GetTraceLevel().enabled, 0);
    s.ParseEmsiStrings();
    EXPECT_TRUE(log.lines.empty());
    ASSERT_TRUE(kaztest::RunChildTest("SystemInfoShared.ChildSwitchesTrace", "KAZ_SYSINFO_TEST_CHILD"));
    // The same object logs now, so the switch is looked up at each parse and not remembered from
    // construction.
    s.ParseEmsiStrings();
    EXPECT_EQ(log.lines.size(), 1u);
    TSystemInfo::GetTraceLevel().enabled = 0;
}

// A remote system's primary address that is no address is refused, from the text form and from an
// address text alike, so that what is written reads back the same.
TEST(SystemInfo, GarbagePrimaryAddressIsRefused) {
    // "want" is the primary address expected afterwards, and "refused" tells whether a log line
    // must say so. An empty text and 0:0/0 give the empty address silently, and a missing zone is
    // read as zone 0. Once a zone is given, the net must be a number other than 0 that fits its
    // range: 70000 is more than 16 bits can hold.
    struct {
        const char* address;
        TAddress want;
        bool refused;
    } cases[] = {
        {"2:5020/1.7@fidonet", TAddress(2, 5020, 1, 7), false},
        {"0:0/0", TAddress(), false},
        {"5020/1", TAddress(0, 5020, 1), false},
        {"", TAddress(), false},
        {"2:M", TAddress(), true},
        {"2:", TAddress(), true},
        {"2:0/1", TAddress(), true},
        {"2:5020/x", TAddress(), true},
        {"2:5020x/1", TAddress(), true},
        {"2:5020/1.1.1", TAddress(), true},
        {"2:70000/1", TAddress(), true},
        {"2:/1", TAddress(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        TSystemInfo a(TLogWrite::GetNoLog(), 1);
        Fill(a);
        std::string text = Text(a);
        size_t at = 0;
        for (int i = 0; i < 11; i++)
            at = text.find('\n', at) + 1;
        text.replace(at, text.find('\n', at) - at, c.address);

        TCaptureLog log;
        TSystemInfo b(log, 1);
        TLongBuffer in(2000, 2000);
        in.PutString(text.c_str());
        // A refused address does not make the reading fail: the address is left empty, the refusal
        // is logged and the result is still 1.
        EXPECT_EQ(b.ReadText(in), 1);
        EXPECT_EQ(b.PrimaryAddress.Compare(c.want), 0);
        EXPECT_EQ(log.lines.size(), c.refused ? 1u : 0u);
        // EXPECT_EQ does not stop the test, so the size is checked again before the first line is
        // used.
        if (c.refused && !log.lines.empty())
            EXPECT_EQ(log.lines[0], std::string("Bad primary address refused: ") + c.address);

        // With the primary address among the AKAs, as after the summary, the text form reads back
        // to what was written.
        b.DisplayInfo();
        const std::string first = Text(b);
        TSystemInfo back(TLogWrite::GetNoLog(), 1);
        TLongBuffer again(2000, 2000);
        again.PutString(first.c_str());
        EXPECT_EQ(back.ReadText(again), 1);
        // Compared with the first output and not with the damaged text, since a refused address is
        // not written back as it came.
        EXPECT_EQ(Text(back), first);

        if (!*c.address) continue; // an address text's first word is the next one
        TCaptureLog log2;
        TSystemInfo s(log2, 1);
        // A valid address follows on purpose: when the first word is refused, the primary address
        // must stay empty and not pass to 2:5030/1.
        s.SetAddresses((std::string(c.address) + " 2:5030/1").c_str(), "");
        EXPECT_EQ(s.PrimaryAddress.Compare(c.want), 0);
        EXPECT_EQ(log2.lines.size(), c.refused ? 1u : 0u);
    }
}
