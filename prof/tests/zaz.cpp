// Tests of "zaz.ini": stored bytes of the tosser records, flag words and radio groups, value
// rules, the main address and the migration of the older main file.
#include "prof/zaz.h"

#include "support/proftemp.h"
#include "util/address.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class Zaz : public ::testing::Test {
protected:
    Zaz() : dir(temp.dir.c_str()) {}
    TProfTempDir temp;
    TProfileFullPath dir;
};

} // namespace

TEST_F(Zaz, MarrokIsRewrittenWholeAndPowerBBSKeepsForeignKeys) {
    temp.Write("zaz.ini", "[Marrok]\r\nStale=1\r\n[PowerBBS]\r\nForeign=keep\r\n");
    TMailerProfile p(dir);
    TMarrokOptions m{};
    m.newDelete = m.newBad = 1; // two of one group: the first stays
    m.dupeCheck = 1;
    m.DupeTableSize = 2500;
    m.OutXmail = 3;
    szcopy(m.DefaultArchiver, "ZIP", sizeof m.DefaultArchiver);
    p.WriteData(m);
    EXPECT_EQ(m.DupeTableSize, 2000);
    EXPECT_EQ(m.newBad, 0);
    EXPECT_EQ(m.fixDelete, 1); // an empty group gets its first flag

    TPowerBBSOptions b{};
    b.ConfigureForums = 1;
    szcopy(b.PowerConfPath, "/bbs/POWRCONF.BBS", sizeof b.PowerConfPath);
    b.ForumTemplate = 2;
    b.PowerMove = 7; // stored as it stands
    p.WriteData(b);

    // The cleared [Marrok] is written anew at the end; [PowerBBS] keeps its place and its key.
    EXPECT_EQ(temp.Read("zaz.ini"), "[PowerBBS]\r\n"
                                    "Foreign=keep\r\n"
                                    "ConfigureForums=1\r\n"
                                    "PowerConfPath=/bbs/POWRCONF.BBS\r\n"
                                    "ForumTemplate=2\r\n"
                                    "PowerEmailArea=\r\n"
                                    "PowerMove=7\r\n"
                                    "\r\n"
                                    "[Marrok]\r\n"
                                    "Flags=newDelete fixDelete dupeCheck\r\n"
                                    "DefaultArchiver=ZIP\r\n"
                                    "AddXmail=0\r\n"
                                    "OutXmail=3\r\n"
                                    "DupeTableSize=2000\r\n"
                                    "ScanEchoLogName=\r\n");
    TPowerBBSOptions back{};
    p.GetData(back);
    EXPECT_EQ(back.PowerMove, 0);
    EXPECT_EQ(back.ForumTemplate, 2);
}

TEST_F(Zaz, TosserChoiceKeepsTheFirstFlagInFieldOrder) {
    TMailerProfile p(dir);
    TMailProcessOptions w{};
    w.tossNone = w.tossExt = 1;
    w.mrokToss = w.mrokGMess = 1;
    szcopy(w.Tosser, "ext.exe -t", sizeof w.Tosser);
    p.WriteData(w);
    EXPECT_EQ(w.tossNone, 0);
    EXPECT_EQ(temp.Read("zaz.ini"),
              "[MailProcess]\r\nTosserFlags=tossExt mrokToss mrokGMess\r\nTosser=ext.exe -t\r\n");

    struct Case {
        const char* text;
        int tossInt, tossExt, tossNone, mrokScan;
    } cases[] = {
        {"tossExt tossInt", 1, 0, 0, 0},
        {"", 1, 0, 0, 0},
        {"xxtossIntyy mrokScan", 1, 0, 0, 1},
        {"tossNone", 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        p.WriteString("MailProcess", "TosserFlags", c.text);
        TMailProcessOptions r{};
        p.GetData(r);
        EXPECT_EQ(r.tossInt, c.tossInt) << c.text;
        EXPECT_EQ(r.tossExt, c.tossExt) << c.text;
        EXPECT_EQ(r.tossNone, c.tossNone) << c.text;
        EXPECT_EQ(r.mrokScan, c.mrokScan) << c.text;
    }
}

TEST_F(Zaz, NumbersAndTablesNormaliseOnReading) {
    TMailerProfile p(dir);
    struct Case {
        const char* stored;
        int size;
    } sizes[] = {{"0", 1000},    {"3", 3000},  {"8", 8000}, {"9", 1000},    {"2500", 2000},
                 {"9000", 8000}, {"-5", 1000}, {"", 1000},  {"1999", 1000}, {"70000", 8000}};
    for (const Case& c : sizes) {
        p.WriteString("Marrok", "DupeTableSize", c.stored);
        TMarrokOptions m{};
        p.GetData(m);
        EXPECT_EQ(m.DupeTableSize, c.size) << c.stored;
    }
    p.WriteString("Marrok", "OutXmail", "1");
    p.WriteString("Marrok", "Flags", "newAbort fixMove tossOrphan");
    TMarrokOptions m{};
    p.GetData(m);
    EXPECT_EQ(m.OutXmail, 0);
    EXPECT_EQ(m.newAbort, 1);
    EXPECT_EQ(m.newConfigure, 0);
    EXPECT_EQ(m.fixMove, 1);
    EXPECT_EQ(m.tossOrphan, 1);

    TKazorinDirectoriesOptions d{};
    p.GetData(d);
    EXPECT_STREQ(d.LogFiles, "..\\log");
}

TEST_F(Zaz, SystemRecordPublishesTheMainAddress) {
    TMailerProfile p(dir);
    TSystemOptions s{};
    szcopy(s.Name, "Test BBS", sizeof s.Name);
    szcopy(s.MainAddress, "1:2/3", sizeof s.MainAddress);
    p.WriteData(s);
    EXPECT_EQ(GetMainKazorinAddress(), TAddress(1, 2, 3, 0));
    TSystemOptions back{};
    p.GetData(back);
    EXPECT_STREQ(back.Name, "Test BBS");
    EXPECT_EQ(back.AlwaysMain, 0);
    p.WriteString("System", "AlwaysMain", "5"); // a flag reads as 0 or 1
    p.WriteString("System", "MainAddress", nullptr);
    p.GetData(back);
    EXPECT_EQ(back.AlwaysMain, 1);
    EXPECT_EQ(GetMainKazorinAddress(), TAddress(0, 0, 0, 0));
}

TEST_F(Zaz, OlderMainFileIsCopiedOnlyWhenZazIniIsMissing) {
    const std::string old = "[System]\r\nName=Old System\r\n";
    temp.Write("kazorin.ini", old);
    {
        TMailerProfile p(dir);
        TSystemOptions s{};
        p.GetData(s);
        EXPECT_STREQ(s.Name, "Old System");
        EXPECT_NE(p.GetHeaderVersion()[0], 0);
    }
    EXPECT_EQ(temp.Read("kazorin.ini"), old);

    // A main file without its header keeps its own contents.
    temp.Write("zaz.ini", "[System]\r\nName=Current\r\n");
    TMailerProfile p(dir);
    TSystemOptions s{};
    p.GetData(s);
    EXPECT_STREQ(s.Name, "Current");
}

TEST_F(Zaz, SectionsAndKeysAsGolden) {
    {
        TMailerProfile p(dir);
        TSystemOptions s{};
        szcopy(s.Name, "Test BBS", sizeof s.Name);
        szcopy(s.Location, "Town", sizeof s.Location);
        szcopy(s.Sysop, "Op", sizeof s.Sysop);
        szcopy(s.MainAddress, "1:2/3", sizeof s.MainAddress);
        s.AlwaysMain = 1;
        p.WriteData(s);
        TKazorinDirectoriesOptions d{};
        szcopy(d.LogFiles, "/k/log", sizeof d.LogFiles);
        szcopy(d.ToolFiles, "/k/tool", sizeof d.ToolFiles);
        szcopy(d.TempFiles, "/k/tmp", sizeof d.TempFiles);
        p.WriteData(d);
        TMailPathOptions m{};
        szcopy(m.Inbound, "/k/in", sizeof m.Inbound);
        szcopy(m.Outbound, "/k/out", sizeof m.Outbound);
        szcopy(m.PacketsIn, "/k/pin", sizeof m.PacketsIn);
        szcopy(m.PacketsOut, "/k/pout", sizeof m.PacketsOut);
        szcopy(m.PacketsTemp, "/k/ptmp", sizeof m.PacketsTemp);
        p.WriteData(m);
        TOutboundSetOptions o{};
        o.ScanFrontDoor = o.ScanBinkley = o.BinkleyDomains = 1;
        szcopy(o.BinkleyQueue, "/k/bink", sizeof o.BinkleyQueue);
        o.DefBinkleyZone = 2;
        szcopy(o.SemOutbound, "/k/sem", sizeof o.SemOutbound);
        p.WriteData(o);
        TPowerBBSOptions b{};
        b.ConfigureForums = 1;
        szcopy(b.PowerConfPath, "/bbs/POWRCONF.BBS", sizeof b.PowerConfPath);
        b.ForumTemplate = 1;
        szcopy(b.PowerEmailArea, "NETMAIL", sizeof b.PowerEmailArea);
        b.PowerMove = 2;
        p.WriteData(b);
        TMailProcessOptions t{};
        t.tossInt = 1;
        t.mrokToss = t.mrokScan = t.mrokBad = t.mrokNet = t.mrokMaint = 1;
        t.mrokPower = t.mrokGMail = t.mrokGMess = 1;
        szcopy(t.Tosser, "tosser -a", sizeof t.Tosser);
        p.WriteData(t);
        TMarrokOptions k{};
        k.newConfigure = k.fixMove = k.tossLocal = k.tossOrphan = 1;
        szcopy(k.DefaultArchiver, "ZIP", sizeof k.DefaultArchiver);
        k.AddXmail = 1;
        k.OutXmail = 2;
        k.dupeCheck = k.dupeStore = k.dupeArea = k.KillEmptyNetmail = k.ScanEchoLog = 1;
        k.DupeTableSize = 4000;
        szcopy(k.ScanEchoLogName, "echotoss.log", sizeof k.ScanEchoLogName);
        k.echoIn = k.echoOut = 1;
        p.WriteData(k);

        TMarrokOptions kb;
        memset(&kb, 0, sizeof kb);
        p.GetData(kb);
        EXPECT_EQ(0, memcmp(&k, &kb, sizeof k));
        TMailProcessOptions tb;
        memset(&tb, 0, sizeof tb);
        p.GetData(tb);
        EXPECT_EQ(0, memcmp(&t, &tb, sizeof t));
        TOutboundSetOptions ob;
        memset(&ob, 0, sizeof ob);
        p.GetData(ob);
        EXPECT_EQ(0, memcmp(&o, &ob, sizeof o));
    }
    ExpectGolden(temp.Read("zaz.ini"), "zaz.ini");
}

TEST_F(Zaz, PathFieldsHoldLinuxPathsAndRefuseLongerOnes) {
    const std::string fits = "/" + std::string(254, 'i'); // 255 bytes
    const std::string longer = fits + "x";
    temp.Write("zaz.ini", "[MailPath]\r\nInbound=" + fits + "\r\nOutbound=" + longer +
                              "\r\nPacketsIn=/in\r\n" + "[OutboundSet]\r\nBinkleyQueue=" + longer + "\r\n");
    TCaptureLog log;
    SetProfileLog(&log);
    TMailerProfile p(dir);
    TMailPathOptions m{};
    p.GetData(m);
    TOutboundSetOptions o{};
    p.GetData(o);
    SetProfileLog(nullptr);
    EXPECT_EQ(std::string(m.Inbound), fits);
    EXPECT_STREQ(m.Outbound, ""); // never cut into another folder
    EXPECT_STREQ(m.PacketsIn, "/in");
    EXPECT_STREQ(o.BinkleyQueue, "");
    EXPECT_TRUE(log.Has("Path longer than 255 bytes refused: [MailPath] Outbound"));
    EXPECT_TRUE(log.Has("Path longer than 255 bytes refused: [OutboundSet] BinkleyQueue"));
    EXPECT_EQ(log.lines.size(), 2u);
}
