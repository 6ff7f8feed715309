// Tests of the TCP/IP profile: protocol, port and connection-count defaults.
#include "prof/tcpip.h"

#include "support/proftemp.h"

#include <gtest/gtest.h>

namespace {
class Ip : public ::testing::Test {
protected:
    Ip() : dir(temp.dir.c_str()), p(log, dir) {}
    TProfTempDir temp;
    TCaptureLog log;
    TProfileFullPath dir;
    TIpProfile p;
};
} // namespace

TEST_F(Ip, EmptyCommonSectionReadsAsDefaults) {
    temp.Write("tcpip.ini", "[IpCommon]\r\n");
    TIpCommonOptions o{};
    p.GetData(o);
    EXPECT_EQ(o.EnableIp, 0);
    EXPECT_EQ(o.IpRaw + o.IpBinkp + o.IpTelnet, 3);
    EXPECT_STREQ(o.PortsRaw, "60179");
    EXPECT_STREQ(o.PortsBinkp, "24554");
    EXPECT_STREQ(o.PortsTelnet, "23 60177");
    EXPECT_EQ(o.SocksIn, 10);
    EXPECT_EQ(o.SocksOut, 10);
    TIpLineOptions line{};
    p.GetData(line);
    EXPECT_EQ(line.NlSpeed, 9600);
}

TEST(IpCommon, ConnectionCountsAndProtocols) {
    struct Case {
        int16_t in, out, wantIn, wantOut;
    } cases[] = {{150, 30, 100, 0}, {60, 60, 60, 40}, {-1, 50, 10, 10}, {0, 0, 10, 10}, {5, 0, 5, 0}};
    for (const Case& c : cases) {
        TIpCommonOptions o{};
        o.IpBinkp = 1;
        o.SocksIn = c.in;
        o.SocksOut = c.out;
        o.Validate();
        EXPECT_EQ(o.SocksIn, c.wantIn) << c.in << "/" << c.out;
        EXPECT_EQ(o.SocksOut, c.wantOut) << c.in << "/" << c.out;
        EXPECT_EQ(o.IpRaw, 0); // only binkp stays on
        EXPECT_EQ(o.IpTelnet, 0);
    }
}

TEST_F(Ip, WritesValidatedRecordsAsGolden) {
    TIpCommonOptions c{};
    c.EnableIp = 1;
    c.SocksIn = 150;
    c.SocksOut = 30;
    p.WriteData(c);
    EXPECT_EQ(c.SocksIn, 100); // the caller's record changes too
    TIpLineOptions l{};
    szcopy(l.SystemName, "Kazorin IP", sizeof l.SystemName);
    szcopy(l.NlFilter, " ibn ", sizeof l.NlFilter);
    szcopy(l.LineBehave, "I", sizeof l.LineBehave);
    szcopy(l.NlPhone, "192.0.2.7", sizeof l.NlPhone);
    szcopy(l.NlFlags, "CM,IBN", sizeof l.NlFlags);
    p.WriteData(l);
    ExpectGolden(temp.Read("tcpip.ini"), "tcpip.ini");
}
