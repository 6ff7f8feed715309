// Tests of the line profile: lines, behaviours, events, handshakes, common handshake settings and
// EMSI system names.
#include "prof/line.h"

#include "support/proftemp.h"
#include "util/addrlist.h"

#include <gtest/gtest.h>

namespace {

class Line : public ::testing::Test {
protected:
    Line() : dir(temp.dir.c_str()), p(log, dir) {}
    void File(const std::string& body) { temp.Write("line.ini", body); }

    TProfTempDir temp;
    TCaptureLog log;
    TProfileFullPath dir;
    TLineProfile p;
};

} // namespace

TEST_F(Line, WritesEveryRecordAsGolden) {
    TLineOptions line{};
    szcopy(line.Tag, "A", sizeof line.Tag);
    szcopy(line.Name, "First line", sizeof line.Name);
    szcopy(line.ComPort, "COM2", sizeof line.ComPort);
    line.Speed = 57600;
    szcopy(line.NlFlags, " v34,cm ", sizeof line.NlFlags);
    szcopy(line.LineModem, "USR", sizeof line.LineModem);
    szcopy(line.LineBehave, "A", sizeof line.LineBehave);
    szcopy(line.Phone, "49-30-1234", sizeof line.Phone);
    line.ModemSpeed = 33600;
    szcopy(line.Flags, "CM,XA,V34", sizeof line.Flags);
    line.Answer = {2, 60, 45, 8, 30};
    line.HoldAllMail = 1;
    line.LineAutoAnswer = 1;
    p.WriteData(line);
    EXPECT_STREQ(line.NlFlags, "V34,CM"); // normalised in the record too

    TBehaveOptions behave{};
    szcopy(behave.Name, "Default", sizeof behave.Name);
    szcopy(behave.MainAddress, "2:240/1", sizeof behave.MainAddress);
    behave.AutoAnswer = 1;
    szcopy(behave.BehaveHandshakes, "AB", sizeof behave.BehaveHandshakes);
    behave.MailType.PickMail = behave.MailType.AcceptFreq = 1;
    behave.Dial = {30, 10, 5, 5, 3};
    p.WriteData(behave);
    EXPECT_STREQ(behave.Tag, "@");

    TEventOptions event{};
    szcopy(event.Tag, "ZMH", sizeof event.Tag);
    szcopy(event.Name, "Zone mail hour", sizeof event.Name);
    szcopy(event.EventBehave, "MAIL", sizeof event.EventBehave);
    event.Enabled = 1;
    event.Level = 20000;
    szcopy(event.EventLine, "AB", sizeof event.EventLine);
    szcopy(event.Time, "Mo-Su 02:30 60", sizeof event.Time);
    szcopy(event.Poll, "2:240/5", sizeof event.Poll);
    p.WriteData(event);
    EXPECT_EQ(event.Level, 10000);

    THandshakeOptions hs{};
    hs.SetData("BBS", "Terminal callers", "CONNECT BBS", "", THandshakeOptions::ExecuteWait, "bbs.exe");
    hs.Type = THandshakeOptions::Ansi;
    szcopy(hs.HandshakeGroup, "B", sizeof hs.HandshakeGroup);
    hs.ExtProgram.ShowState = 7;
    p.WriteData(hs);

    TCommonHandshakeOptions common{};
    common.TimeoutEscTwice = 20;
    common.FastType = 1;
    common.ZedZap = common.Emsi = common.YooHoo = 1;
    p.WriteData(common);

    TEmsiSystemOptions emsi{};
    szcopy(emsi.Tag, "2:240/1", sizeof emsi.Tag);
    szcopy(emsi.Value, "Kazorin Test System", sizeof emsi.Value);
    p.WriteData(emsi);

    ExpectGolden(temp.Read("line.ini"), "line.ini");

    // Everything reads back as written.
    TLineOptions line2{};
    p.GetData(line2, "A");
    EXPECT_EQ(0, memcmp(&line, &line2, sizeof line));
    TEventOptions event2{};
    p.GetData(event2, "ZMH");
    EXPECT_EQ(0, memcmp(&event, &event2, sizeof event));
    THandshakeOptions hs2{};
    p.GetData(hs2, "BBS");
    EXPECT_EQ(0, memcmp(&hs, &hs2, sizeof hs));
}

TEST_F(Line, LineDefaultsToItsOwnBehaviourAndModem) {
    File("[LineB]\r\nAnswerTimeout=0\r\nDialTimeout=5\r\n");
    TLineOptions o{};
    p.GetData(o, "B");
    EXPECT_STREQ(o.LineBehave, "B");
    EXPECT_STREQ(o.LineModem, "B");
    EXPECT_EQ(o.Answer.AnswerTimeout, 60); // stored 0
    EXPECT_EQ(o.Answer.DialTimeout, 5);
    p.GetData(o, "C");
    EXPECT_EQ(o.Answer.DialTimeout, 60); // missing
}

TEST_F(Line, EventLevelIsClampedBeforeWriting) {
    TEventOptions o{};
    szcopy(o.Tag, "E", sizeof o.Tag);
    o.Level = -5;
    p.WriteData(o);
    EXPECT_EQ(o.Level, 0);
    TEventOptions back{};
    p.GetData(back, "E");
    EXPECT_EQ(back.Level, 0);
    EXPECT_STREQ(back.EventBehave, "E"); // empty reads as the event's tag
    p.GetData(back, "");
    EXPECT_STREQ(back.EventBehave, "");
}

TEST_F(Line, BehaviourMailTypeGroupsAndSubRecords) {
    File("[BehaveX]\r\nMailType=acceptFreq   pickMailx\r\nBehaveHandshakes=bAAb\r\nDialTries=7\r\n"
         "[BehaveY]\r\nDialTries=3\r\n");
    TBehaveOptions o{};
    p.GetData(o, "X");
    const TMailOptions want{0, 0, 1, 0, 1, 0};
    EXPECT_EQ(0, memcmp(&o.MailType, &want, sizeof want));
    TBehaveOptions fresh{};
    p.GetData(fresh, "X");
    EXPECT_STREQ(fresh.BehaveHandshakes, o.BehaveHandshakes);
    TZazGroups g("bAAb");
    g.Validate();
    EXPECT_STREQ(o.BehaveHandshakes, g.GetGroups());

    // The sub-record readers read the section of the last behaviour read or written.
    TDialOptions dial{};
    p.GetData(dial);
    EXPECT_EQ(dial.DialTries, 7);
    p.GetData(o, "Y");
    p.GetData(dial);
    EXPECT_EQ(dial.DialTries, 3);

    p.GetData(o, "X");
    p.WriteData(o.MailType);
    EXPECT_NE(temp.Read("line.ini").find("MailType=pickMail acceptFreq\r\n"), std::string::npos);
}

TEST_F(Line, HandshakeValuesOutsideTheirTablesReadAsTheFirst) {
    File("[HandshakeH]\r\ntype=3\r\nAction=2\r\nFileProtocol=12\r\nHandshakeLine=cab\r\n");
    THandshakeOptions o{};
    p.GetData(o, "H");
    EXPECT_EQ(o.Type, 0);
    EXPECT_EQ(o.Action, 0);
    EXPECT_STREQ(o.GetShortString(THandshakeOptions::Execute), "Execute");
    EXPECT_STREQ(o.GetShortString(THandshakeOptions::Detect), "Detect");
    EXPECT_EQ(o.FileProtocol, 12);
    EXPECT_EQ(o.ExtProgram.ShowState, 1); // missing: "Normal"
    EXPECT_EQ(o.ExtProgram.PortType, 0);
    TZazLineTags tags("cab");
    tags.Validate();
    EXPECT_STREQ(o.HandshakeLine, tags.GetTags());
}

TEST_F(Line, CommonHandshakeDefaults) {
    struct Case {
        const char* file;
        TCommonHandshakeOptions want; // only the protocols are compared
    } cases[] = {
        {"", {}},
        {"[CommonHandshake]\r\nEnabledProtocols=YOOHOO\r\n", {}},
        {"[CommonHandshake]\r\nEnabledProtocols=ZedZap FTS0001\r\n", {}},
    };
    cases[0].want.ZedZip = cases[0].want.ZedZap = cases[0].want.DirectZap = cases[0].want.Emsi = 1;
    cases[1].want.ZedZip = cases[1].want.ZedZap = cases[1].want.DirectZap = cases[1].want.YooHoo = 1;
    cases[2].want.ZedZap = cases[2].want.Fts0001 = 1;
    for (const Case& c : cases) {
        File(c.file);
        TCommonHandshakeOptions o{};
        p.GetData(o);
        EXPECT_EQ(0, memcmp(&o.ZedZip, &c.want.ZedZip, 6 * sizeof(int16_t))) << c.file;
        EXPECT_STREQ(o.TextEscTwice, "Press ESC twice (2 x ESC) for BBS...");
        EXPECT_STREQ(o.TextMailOnly, "Mail only event - please hangup...");
        EXPECT_EQ(o.TimeoutEscTwice, 30);
        EXPECT_EQ(o.TimeoutHuman, 60);
    }
}

TEST_F(Line, EmsiSystemNames) {
    File("[EmsiSystem]\r\n2:240/1=Home\r\n");
    TEmsiSystemOptions o{};
    p.GetData(o, "2:240/1");
    EXPECT_STREQ(o.Tag, "2:240/1");
    EXPECT_STREQ(o.Value, "Home");
    p.GetData(o, "2:240/2");
    EXPECT_STREQ(o.Value, "");
    p.GetData(o, nullptr); // names no entry: not the list of keys
    EXPECT_STREQ(o.Tag, "");
    EXPECT_STREQ(o.Value, "");

    // A tag cut to its field is not written back.
    const std::string longTag = "21:1234/5678.9999@fidonet.org";
    File("[EmsiSystem]\r\n" + longTag + "x=Long\r\n");
    p.GetData(o, (longTag + "x").c_str());
    EXPECT_STREQ(o.Value, "Long");
    p.WriteData(o);
    EXPECT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(temp.Read("line.ini"), "[EmsiSystem]\r\n" + longTag + "x=Long\r\n");
}

// Port names are Linux paths or device texts: kept whole up to 255 bytes under the same key, refused
// (empty, with a line naming the limit) beyond, never cut into another device.
TEST_F(Line, PortNamesHoldLinuxPathsAndRefuseLongerOnes) {
    const std::string fits = "/dev/" + std::string(250, 'p'); // 255 bytes
    struct Case {
        std::string stored, read;
    } cases[] = {
        {"COM2", "COM2"},
        {"/dev/ttyS2", "/dev/ttyS2"},
        {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A900abcd-if00-port0",
         "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A900abcd-if00-port0"},
        {"vmodem:listen=0;ring=500;dial=200=127.0.0.1:40000",
         "vmodem:listen=0;ring=500;dial=200=127.0.0.1:40000"},
        {fits, fits},
        {fits + "x", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        File("[Line]\r\nA=First line\r\n[LineA]\r\nComPort=" + c.stored + "\r\nSpeed=38400\r\n");
        TCaptureLog profileLog;
        SetProfileLog(&profileLog);
        TLineProfile fresh(log, dir);
        TLineOptions o{};
        fresh.GetData(o, "A");
        SetProfileLog(nullptr);
        EXPECT_EQ(std::string(o.ComPort), c.read);
        EXPECT_EQ(o.Speed, 38400) << "the fields after the port are read as before";
        EXPECT_EQ(profileLog.Has("Path longer than 255 bytes refused: [LineA] ComPort"), c.read.empty());
        if (c.read.empty()) continue;
        // Written back under the same key, whole.
        szcopy(o.Name, "First line", sizeof o.Name);
        fresh.WriteData(o);
        EXPECT_NE(temp.Read("line.ini").find("\r\nComPort=" + c.read + "\r\n"), std::string::npos)
            << temp.Read("line.ini");
    }
}
