// What this system offers and picks in a handshake, how a failed Zmodem session is counted, and the
// door's records read from the line, modem and behaviour profiles.
#include "session/protocols.h"

#include "prof/modem.h"
#include "tools/testkit/scratch.h"
#include "util/strings.h"

#include <gtest/gtest.h>

namespace {

using namespace kazdoor;

TCommonHandshakeOptions Enabled(bool direct, bool zap, bool zip) {
    TCommonHandshakeOptions c{};
    c.DirectZap = direct;
    c.ZedZap = zap;
    c.ZedZip = zip;
    return c;
}

TEST(DoorProtocols, TheAnsweringSidePicksTheFirstProtocolBothHave) {
    struct Case {
        TCommonHandshakeOptions common;
        uint32_t remote, picked;
    } cases[] = {
        {Enabled(1, 1, 1), ProtocolDirectZap | ProtocolZedZap | ProtocolZedZip, ProtocolDirectZap},
        {Enabled(0, 1, 1), ProtocolDirectZap | ProtocolZedZap | ProtocolZedZip, ProtocolZedZap},
        {Enabled(1, 1, 1), ProtocolZedZip, ProtocolZedZip},
        {Enabled(1, 0, 0), ProtocolZedZap | ProtocolZedZip, 0}, // nothing in common
        {Enabled(1, 1, 1), TSystemInfo::ProtocolJan, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SelectGoodProtocol(c.common, c.remote), c.picked) << c.remote;
}

TEST(DoorProtocols, APlacedCallOffersWhatTheNodeIsForcedTo) {
    struct Case {
        int forced;
        TCommonHandshakeOptions common;
        uint32_t offered, selected;
    } cases[] = {
        {0, Enabled(1, 1, 1), ProtocolDirectZap | ProtocolZedZap | ProtocolZedZip, 0},
        {0, Enabled(0, 1, 0), ProtocolZedZap, 0},
        {22, Enabled(1, 1, 1), ProtocolZedZap | ProtocolZedZip, 0}, // YooHoo has no DirectZap
        {21, Enabled(1, 1, 1), 0, 0},                               // FTS-0001: no Zmodem at all
        // One Zmodem kind forced: offered and chosen even when the options disable it.
        {13, Enabled(1, 1, 0), ProtocolZedZip, ProtocolZedZip},
        {11, Enabled(0, 0, 0), ProtocolDirectZap, ProtocolDirectZap},
    };
    for (const Case& c : cases) {
        uint32_t selected = 99;
        EXPECT_EQ(OfferedProtocols(c.common, c.forced, selected), c.offered) << c.forced;
        EXPECT_EQ(selected, c.selected) << c.forced;
    }
}

TEST(DoorProtocols, AZmodemFailureBreaksTheCallOffOrStopsCallingTheRemote) {
    // Line trouble and a file one side could not store (a full disk) are worth another try; a
    // broken protocol is not.
    for (int r : {TZm::ZmAborted, TZm::ZmCarrierDrop, TZm::ZmFatalTimeout, TZm::ZmGotEcho, TZm::ZmRemoteAbort,
                  TZm::ZmFileError, TZm::ZmRemoteFileError})
        EXPECT_EQ(ZmodemFailureCode(r), kazlink::SessionFailure) << r;
    for (int r : {int(TZm::ZmCommError), int(TZm::ZmFatalError), 42})
        EXPECT_EQ(ZmodemFailureCode(r), kazlink::SessionStop) << r;
}

TEST(DoorProtocols, TheDoorsRecordsComeFromTheProfiles) {
    kaztest::TScratchDir home("kazdooropt");
    TLogWrite& log = TLogWrite::GetNoLog();
    TProfileFullPath path(home.Path().c_str());
    TLineProfile lines(log, path);
    TModemProfile modems(path);
    TLineOptions l{};
    szcopy(l.Tag, "C", sizeof l.Tag);
    szcopy(l.ComPort, "COM3", sizeof l.ComPort);
    szcopy(l.LineModem, "M1", sizeof l.LineModem);
    l.Answer.AnswerRing = 3;
    l.Answer.DialTimeout = 45;
    l.HoldAllMail = 1;
    lines.WriteData(l);
    for (const char* tag : {"C", "Night"}) {
        TBehaveOptions b{};
        szcopy(b.Tag, tag, sizeof b.Tag);
        b.AutoAnswer = tag[0] == 'N';
        b.Dial.DialPause = tag[0] == 'N' ? 300 : 30;
        lines.WriteData(b);
    }
    TModemOptions m{};
    szcopy(m.Tag, "M1", sizeof m.Tag);
    szcopy(m.Init, "ATZ^r", sizeof m.Init);
    m.ModemAnswers = 1;
    modems.WriteData(m);

    TDoorProfiles p;
    p.line = &lines;
    p.modem = &modems;
    p.logDir = "/logs";
    TDoorLine line;
    TDoorConfig config;
    ASSERT_TRUE(ReadDoorOptions(p, 'C', "", line, config));
    EXPECT_EQ(line.port, "COM3");
    EXPECT_EQ(line.modem, "M1");
    EXPECT_EQ(line.answerRings, 3);
    EXPECT_EQ(line.dialTimeout, 45);
    EXPECT_EQ(line.answerTimeout, 60); // 0 reads as 60
    EXPECT_EQ(line.holdAllMail, 1);
    EXPECT_EQ(line.modemAnswers, 1);
    EXPECT_STREQ(config.modem.Init, "ATZ^r");
    EXPECT_EQ(line.dialPause, 30); // the line's own behaviour
    EXPECT_EQ(line.behaveAutoAnswer, 0);
    EXPECT_EQ(config.logDir, "/logs");
    // A mail event's behaviour replaces the line's own.
    ASSERT_TRUE(ReadDoorOptions(p, 'C', "Night", line, config));
    EXPECT_EQ(line.dialPause, 300);
    EXPECT_EQ(line.behaveAutoAnswer, 1);
    // A line without a port cannot be opened.
    EXPECT_FALSE(ReadDoorOptions(p, 'D', "", line, config));
}

} // namespace
