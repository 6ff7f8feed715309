// Mail bags through the facade: a bag of three messages (one multipart) with RFC kludges, parsed
// dates, the escapes of tear and origin lines and names from the name map; what cannot be imported
// kept in the ".bad" bag; a bag still being written left alone; names, addresses and dates parsed.
#include "fido/bag.h"
#include "prof/namemap.h"
#include "support/areatest.h"
#include "util/ini.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <utime.h>

namespace {

std::string Body(const TFidoMsg& m) {
    return std::string(m.GetTextStart(), m.GetTextLength());
}

const char kFirst[] = "From: \"John Doe\" <john@example.org>\n"
                      "To: Fido Sysop <sysop@example.net>\n"
                      "Subject: re:   Hello   there\n"
                      "Date: Thu, 1 Jan 04 00:00:00 GMT\n"
                      "Message-Id: <abc def@example.org>\n"
                      "\n"
                      "Body line one\n"
                      "--- not a tear\n"
                      " * not an origin\n"
                      "ctrl \001 byte\n"
                      "\n"
                      "Second paragraph\n"
                      "\n";
const char kMultipart[] = "From: a@b\n"
                          "To: c@d\n"
                          "Subject: Parts\n"
                          "Date: 17 Mar 95 10:20\n"
                          "Message-Id: <m2@b>\n"
                          "Content-Type: multipart/mixed; boundary=x\n"
                          "\n"
                          "--x\n"
                          "part\n"
                          "--x--\n"
                          "\n";
const char kThird[] = "FROM: mary@example.com (Mary Major)\n"
                      "to: sysop@example.net\n"
                      "SUBJECT: RE:Third\n"
                      "date: 17 mar 95 10:20\n"
                      "message-id: <m3@example.com>\n"
                      "\n"
                      "Third body\n";

class Bag : public ::testing::Test {
protected:
    void SetUp() override {
        TMsgBaseOptions b{};
        szcopy(b.tag, "BAG", sizeof b.tag);
        szcopy(b.name, "Bags", sizeof b.name);
        b.Format = 11;
        b.Type = 2;
        szcopy(b.BaseName, (s.dir / "bags").c_str(), sizeof b.BaseName);
        szcopy(b.OriginLine, "Bag gate", sizeof b.OriginLine);
        szcopy(b.OriginAka, "2:999/9", sizeof b.OriginAka);
        s.areas.WriteData(b);
        s.AddArea("UUCP", "BAG", "in");
        s.list.ReadAreaTags();
        mkdir((s.dir / "bags").c_str(), 0700);
        mkdir(Dir().c_str(), 0700);
        // The name map under a root of its own.
        const std::string home = getenv("KAZORIN_HOME");
        WriteFileBytes(home + "/kazorin.ini", "[BagTest]\r\nVersion=1\r\nRoot=" + s.dir.Path() + "\r\n");
        mkdir((s.dir / "data").c_str(), 0700);
        WriteFileBytes(s.dir / "data/namemap.txt", "sysop@example.net,Sysop Kazorin\nMary Major,Mary M.\n");
        path = std::make_unique<TProfilePath>("BagTest");
        map = std::make_unique<TMapAddressNames>(*path);
        TUucpbagArea::SetNameMap(map.get());
    }
    void TearDown() override { TUucpbagArea::SetNameMap(nullptr); }
    std::string Dir() const { return s.dir / "bags/in"; }
    // A bag written some minutes ago.
    void PutBag(const std::string& name, const std::string& text, long age = 600) {
        WriteFileBytes(Dir() + "/" + name, text);
        utimbuf t{time(nullptr) - age, time(nullptr) - age};
        utime((Dir() + "/" + name).c_str(), &t);
    }
    TAreaSetup s;
    std::unique_ptr<TProfilePath> path;
    std::unique_ptr<TMapAddressNames> map;
};

TEST_F(Bag, ThreeMessagesOneMultipart) {
    PutBag("0001.bag", std::string(kFirst) + kMultipart + kThird);
    TMsgArea area(s.list, "UUCP");
    ASSERT_EQ(area.GetFormat(), 11);
    ASSERT_TRUE(area.Open());
    EXPECT_EQ(std::string(area.BagFileName), Dir() + "/0001.bag");

    TFidoMsg m(s.log);
    ASSERT_TRUE(area.ReadOneMessage(m));
    EXPECT_STREQ(m.Header.fromUserName, "John Doe");
    EXPECT_STREQ(m.Header.toUserName, "Sysop Kazorin");
    EXPECT_STREQ(m.Header.subject, "Hello there");
    EXPECT_STREQ(m.Header.DateTime, "01 Jan 04  00:00:00");
    EXPECT_STREQ(TFidoSubFields::GetText(m.SubFields.RfcId), "abc_def@example.org");
    EXPECT_STREQ(TFidoSubFields::GetText(m.SubFields.RfcFrom), "\"John Doe\" <john@example.org>");
    EXPECT_STREQ(TFidoSubFields::GetText(m.SubFields.RfcTo), "Fido Sysop <sysop@example.net>");
    EXPECT_STREQ(TFidoSubFields::GetText(m.SubFields.RfcDate), "Thu, 1 Jan 04 00:00:00 GMT");
    EXPECT_EQ(Body(m),
              "Body line one\r-.- not a tear\r . not an origin\rctrl ^ byte\r\rSecond paragraph\r\r");
    EXPECT_EQ((uint32_t)m.Attr, (uint32_t)TFidoAttr::Local);
    EXPECT_TRUE(m.Echomail);
    EXPECT_EQ(std::string(TFidoSubFields::GetText(m.SubFields.MsgId)).rfind("2:999/9 ", 0), 0u);
    EXPECT_STREQ(TFidoSubFields::GetText(m.SubFields.Origin), "Bag gate (2:999/9)");
    EXPECT_NE(std::string(TFidoSubFields::GetText(m.SubFields.Pid)), "");
    EXPECT_NE(std::string(TFidoSubFields::GetText(m.SubFields.Tear)), "");

    ASSERT_TRUE(area.ReadOneMessage(m));
    EXPECT_STREQ(m.Header.fromUserName, "Mary M.");
    EXPECT_STREQ(m.Header.toUserName, "Sysop Kazorin");
    EXPECT_STREQ(m.Header.subject, "Third");
    EXPECT_STREQ(m.Header.DateTime, "17 Mar 95  10:20:00");
    EXPECT_STREQ(TFidoSubFields::GetText(m.SubFields.RfcId), "m3@example.com");
    EXPECT_EQ(Body(m), "Third body\r");
    EXPECT_FALSE(area.ReadOneMessage(m));

    // The multipart message is kept, byte for byte, in the bad bag.
    EXPECT_EQ(ReadFile(Dir() + "/0001.bag.bad"), kMultipart);
    EXPECT_TRUE(s.log.Has("multipart message"));
    EXPECT_TRUE(area.Remove());
    EXPECT_EQ(ListDir(Dir()), (std::vector<std::string>{"0001.bag.bad"}));
    // The bad bag is never read as a bag.
    EXPECT_FALSE(area.Open());
}

TEST_F(Bag, WhatCannotBeImportedIsKept) {
    const std::string noId = "From: x@y\nTo: z@w\nSubject: No id\nDate: 17 Mar 95 10:20\n\nLost body?\n\n";
    PutBag("a.bag", "Preamble text\n\n" + noId + kThird + "\n" + kFirst);
    TMsgArea area(s.list, "UUCP");
    ASSERT_TRUE(area.Open());
    TFidoMsg m(s.log);
    ASSERT_TRUE(area.ReadOneMessage(m));
    EXPECT_STREQ(m.Header.subject, "Third");
    EXPECT_EQ(ReadFile(Dir() + "/a.bag.bad"), "Preamble text\n\n" + noId);
    // Removed before the last message was read: it goes to the bad bag too.
    EXPECT_TRUE(area.Remove());
    EXPECT_EQ(ReadFile(Dir() + "/a.bag.bad"), "Preamble text\n\n" + noId + kFirst);
    EXPECT_EQ(ListDir(Dir()), (std::vector<std::string>{"a.bag.bad"}));
}

TEST_F(Bag, ABagStillBeingWrittenWaits) {
    PutBag("new.bag", kThird, 5);
    TMsgArea area(s.list, "UUCP");
    EXPECT_FALSE(area.Open());
    EXPECT_TRUE(s.log.Has("left for the next run"));
    PutBag("new.bag", kThird, 120);
    ASSERT_TRUE(area.Open());
    TFidoMsg m(s.log);
    EXPECT_TRUE(area.ReadOneMessage(m));
    // The engine stores nothing and numbers nothing.
    EXPECT_TRUE(area.WriteMessage(m));
    EXPECT_EQ(ListDir(Dir()), (std::vector<std::string>{"new.bag"}));
}

TEST(BagParsing, NamesAndAddresses) {
    struct {
        const char* value;
        const char* name;
        const char* address;
    } table[] = {
        {"John Doe <jd@example.org>", "John Doe", "jd@example.org"},
        {"jd@example.org (John Doe)", "John Doe", "jd@example.org"},
        {"\"John Doe\" <jd@example.org>", "John Doe", "jd@example.org"},
        {"\"(John   Doe)\" <jd@example.org>", "John Doe", "jd@example.org"},
        {"  jd@example.org  ", "", "jd@example.org"},
        {"John  Q   Doe <jd@example.org>", "John Q Doe", "jd@example.org"},
    };
    for (const auto& t : table) {
        std::string name, address;
        TUucpbagArea::ParseNameAddress(t.value, name, address);
        EXPECT_EQ(name, t.name) << t.value;
        EXPECT_EQ(address, t.address) << t.value;
    }
}

TEST(BagParsing, Dates) {
    struct {
        const char* text;
        bool ok;
        unsigned y, mo, d, h, mi, s;
    } table[] = {
        {"17 Mar 95 10:20", true, 1995, 3, 17, 10, 20, 0},
        {"Thu, 1 Jan 04 00:00:00 GMT", true, 2004, 1, 1, 0, 0, 0},
        {"17 mar 95 10:20", true, 1995, 3, 17, 10, 20, 0},
        {"Mon 2 Feb 1998 23:59:58 +0100", true, 1998, 2, 2, 23, 59, 58},
        {"5 Dec 69 01:02", true, 2069, 12, 5, 1, 2, 0},
        {"17 Mar 1995", false, 0, 0, 0, 0, 0, 0},
        {"0 Mar 95 10:20", false, 0, 0, 0, 0, 0, 0},
        {"17 Foo 95 10:20", false, 0, 0, 0, 0, 0, 0},
        {"17 Mar 95 noon", false, 0, 0, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& t : table) {
        TZazTime got;
        EXPECT_EQ(TUucpbagArea::ParseDate(t.text, got), t.ok) << t.text;
        if (!t.ok) continue;
        EXPECT_EQ(got.year, t.y) << t.text;
        EXPECT_EQ(got.month, t.mo) << t.text;
        EXPECT_EQ(got.day, t.d) << t.text;
        EXPECT_EQ(got.hour, t.h) << t.text;
        EXPECT_EQ(got.minute, t.mi) << t.text;
        EXPECT_EQ(got.second, t.s) << t.text;
    }
}

} // namespace
