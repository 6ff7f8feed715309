// Tests of the modem profile: commands and result texts stored only where they differ.
#include "prof/modem.h"

#include "support/proftemp.h"

#include <gtest/gtest.h>

namespace {
class Modem : public ::testing::Test {
protected:
    Modem() : dir(temp.dir.c_str()), p(dir) {}
    TProfTempDir temp;
    TProfileFullPath dir;
    TModemProfile p;
};
} // namespace

TEST_F(Modem, WritesAsGoldenAndReadsBack) {
    TModemOptions o{};
    szcopy(o.Tag, "USR", sizeof o.Tag);
    szcopy(o.Name, "Courier", sizeof o.Name);
    szcopy(o.Preinit, "ATZ", sizeof o.Preinit);
    szcopy(o.Init, "AT&F1", sizeof o.Init);
    o.CarrierOn = 1;
    szcopy(o.Answer, "ATA", sizeof o.Answer);
    szcopy(o.DialPrefix, "ATDT", sizeof o.DialPrefix);
    o.Response.SetDefaultValues();
    szcopy(o.Response.Connect, "Connect", sizeof o.Response.Connect); // differs in case only
    szcopy(o.Response.Noconnect1, "NO CARRIER 2", sizeof o.Response.Noconnect1);
    p.WriteData(o);
    ExpectGolden(temp.Read("modem.ini"), "modem.ini");
    TModemOptions back{};
    p.GetData(back, "USR");
    EXPECT_EQ(0, memcmp(&o, &back, sizeof o));
}

TEST_F(Modem, MissingResultTextsReadAsStandardAndAreNotStored) {
    temp.Write("modem.ini", "[ModemX]\r\nInit=ATZ\r\nBusy=\r\nConnect=CONNECT 12345678901234\r\n");
    TModemOptions o{};
    p.GetData(o, "X");
    TModemResponseOptions standard{};
    standard.SetDefaultValues();
    EXPECT_STREQ(o.Response.Busy, "BUSY");
    EXPECT_STREQ(o.Response.Connect, "CONNECT 123456"); // 20 characters cut to 14
    EXPECT_STREQ(o.Response.Noconnect1, "");
    EXPECT_STREQ(o.Response.Nodialtone, "NO DIAL TONE");

    // Equal to the standard: an earlier key of that text goes away, and none is added.
    o.Response = standard;
    p.WriteData(o);
    EXPECT_EQ(temp.Read("modem.ini"),
              "[ModemX]\r\nInit=ATZ\r\nPreinit=\r\nDeinit=\r\nModemAnswers=0\r\nCarrierOn=0\r\n"
              "Answer=\r\nAbort=\r\nHangup=\r\nDialPrefix=\r\nDialSuffix=\r\nPrefix2=\r\n\r\n"
              "[Modem]\r\nX=\r\n");
}
