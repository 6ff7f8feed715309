// Tests of the own addresses: AKA choice by the most specific pattern, the presented set, domains
// and 5D texts.
#include "prof/aka.h"

#include "support/proftemp.h"
#include "util/strings.h"

#include <gtest/gtest.h>

namespace {

class Akas : public ::testing::Test {
protected:
    Akas() : dir(temp.dir.c_str()) {}

    // A zaz.ini with the main address 1:1/1 and the given AKA and domain sections.
    void Setup(const std::string& rest, int alwaysMain = 0) {
        temp.Write("zaz.ini", "[System]\r\nMainAddress=1:1/1\r\nAlwaysMain=" + std::to_string(alwaysMain) +
                                  "\r\n" + rest);
    }
    TAddress One(TAkaList& list, const TAddress& remote) {
        TAddress aka;
        list.GetOneMatch(remote, aka);
        return aka;
    }

    TProfTempDir temp;
    TProfileFullPath dir;
};

const char kAkas[] = "[Aka]\r\n2:2/2=A\r\n3:3/3=B\r\n4:4/4=C\r\n5:5/5=D\r\n"
                     "[Aka2:2/2]\r\nAkaAddressMatch=1:2/All\r\n"
                     "[Aka3:3/3]\r\nAkaAddressMatch=1:2/3, 1:2/9\r\nAkaAllSystems=1\r\n"
                     "[Aka4:4/4]\r\nAkaAddressMatch=All\r\nAkaAllSystems=1\r\n"
                     "[Aka5:5/5]\r\nAkaAddressMatch=2:All 1:2/9\r\nAkaOnlyThis=1\r\n";

} // namespace

TEST_F(Akas, MostSpecificPatternWinsAndWildcardsComeLast) {
    Setup(kAkas);
    TMailerProfile p(dir);
    TAkaList list(TLogWrite::GetNoLog(), p);
    EXPECT_EQ(One(list, TAddress(1, 2, 3)), TAddress(0, 0, 0)); // empty until read
    list.ReadAkas();
    struct Case {
        TAddress remote, aka;
    } cases[] = {
        {{1, 2, 3, 0}, {3, 3, 3}}, // 1:2/3 beats 1:2/All
        {{1, 2, 4, 0}, {2, 2, 2}},
        {{1, 2, 3, 1}, {2, 2, 2}}, // a pattern without All names its point too
        {{2, 7, 7, 0}, {5, 5, 5}}, // 2:All beats All
        {{9, 9, 9, 0}, {4, 4, 4}},
        {{1, 2, 9, 0}, {3, 3, 3}}, // listed by two AKAs: the first in the file keeps it
    };
    for (const Case& c : cases)
        EXPECT_EQ(One(list, c.remote), c.aka) << TAddressString(c.remote).GetString();

    Setup(kAkas, 1);
    list.ReadAkas();
    EXPECT_EQ(One(list, TAddress(1, 2, 3)), TAddress(1, 1, 1));
}

TEST_F(Akas, PresentedSetIsSortedUniqueAndHonoursOnlyThis) {
    Setup(kAkas);
    TMailerProfile p(dir);
    TAkaList list(TLogWrite::GetNoLog(), p);
    list.ReadAkas();
    TAddressList all(10, 10);
    list.GetAllMatch(TAddress(9, 9, 9), all); // chosen 4:4/4, also for all systems
    ASSERT_EQ(all.GetItemsInContainer(), 2);
    EXPECT_EQ(all.GetItem(0), TAddress(3, 3, 3));
    EXPECT_EQ(all.GetItem(1), TAddress(4, 4, 4));
    list.GetAllMatch(TAddress(2, 1, 1), all); // chosen 5:5/5, only this one
    ASSERT_EQ(all.GetItemsInContainer(), 1);
    EXPECT_EQ(all.GetItem(0), TAddress(5, 5, 5));

    Setup(""); // no AKA at all
    list.ReadAkas();
    list.GetAllMatch(TAddress(9, 9, 9), all);
    ASSERT_EQ(all.GetItemsInContainer(), 1);
    EXPECT_EQ(all.GetItem(0), TAddress(1, 1, 1));
}

TEST_F(Akas, DomainsByTagAndZoneAndTheir5DTexts) {
    Setup("[Domain]\r\ndom2=second\r\ndom1=first\r\n"
          "[Domaindom1]\r\nZones=1 2 3\r\nDomainName=testnet\r\n"
          "[Domaindom2]\r\nZones=2\r\nDomainName=othernet\r\n");
    TMailerProfile p(dir);
    TAkaList list(TLogWrite::GetNoLog(), p);
    EXPECT_EQ(list.FindDomainByZone(1), nullptr);
    list.ReadAkas();
    ASSERT_EQ(list.GetDomainCount(), 2);
    EXPECT_STREQ(list.GetDomain(0)->tag, "dom1"); // sorted by tag
    EXPECT_STREQ(list.FindDomainByZone(2)->tag, "dom1");
    EXPECT_EQ(list.FindDomainByZone(4), nullptr);
    ASSERT_NE(list.FindDomainByTag("DOM2"), nullptr);
    EXPECT_STREQ(list.FindDomainByTag("DOM2")->name, "second");

    char text[TAkaList::Text5DSize];
    EXPECT_EQ(list.GetAddress5D(TAddress(1, 2, 3), text), 1);
    EXPECT_STREQ(text, "1:2/3@testnet");
    EXPECT_EQ(list.GetAddress5D(TAddress(7, 2, 3, 4), text), 0);
    EXPECT_STREQ(text, "7:2/3.4");

    TAddressList two(4, 4);
    two.Add(TAddressX(1, 2, 3));
    two.Add(TAddressX(7, 1, 1));
    TStringCat out(100);
    EXPECT_EQ(list.GetList5D(two, out), 2);
    EXPECT_STREQ(out.GetString(), "1:2/3@testnet 7:1/1");
}

TEST_F(Akas, RecordsRoundTripUnderTheirTags) {
    TMailerProfile p(dir);
    TAkaOptions a{};
    szcopy(a.tag, "2:2/2", sizeof a.tag);
    szcopy(a.name, "Second", sizeof a.name);
    szcopy(a.AkaAddressMatch, "1:All", sizeof a.AkaAddressMatch);
    a.AkaOnlyThis = 1;
    p.WriteData(a);
    EXPECT_STREQ(p.AkaTag.Section, "Aka2:2/2");
    TAkaOptions back{};
    p.GetData(back, "2:2/2");
    EXPECT_STREQ(back.name, "Second");
    EXPECT_STREQ(back.AkaAddressMatch, "1:All");
    EXPECT_EQ(back.AkaOnlyThis, 1);

    TDomainOptions d{};
    szcopy(d.tag, "fidonet", sizeof d.tag);
    szcopy(d.DomainName, "fidonet.org", sizeof d.DomainName);
    d.PrimaryDomain = 1;
    p.WriteData(d);
    TDomainOptions db{};
    p.GetData(db, "FIDONET");
    EXPECT_STREQ(db.DomainName, "fidonet.org");
    EXPECT_EQ(db.PrimaryDomain, 1);
}
