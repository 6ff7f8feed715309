// The message model: stored and packed layouts, attributes in their three forms, kludges, MSGID
// serials and the TZUTC offset.
#include "fido/message.h"

#include "support/fidotest.h"
#include "util/file.h"
#include "util/strings.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A buffer over fixed bytes, for reading.
struct TBytes : TLongBuffer {
    explicit TBytes(const std::string& bytes) : TLongBuffer(bytes.size() + 16, 1000) {
        PutBlock(bytes.data(), bytes.size());
    }
    TBytes() : TLongBuffer(1000, 60000) {}
    std::string Str() const { return std::string(GetPointer(GetReadMark()), GetUnread()); }
};

uint16_t W(const std::string& s, size_t off) {
    return (uint16_t)((unsigned char)s[off] | (unsigned char)s[off + 1] << 8);
}

std::string Kludges(TFidoMsg& m) {
    TBytes out;
    m.SubFields.KludgeSet.WriteKludges(out);
    return out.Str();
}

std::string Body(const TFidoMsg& m) {
    return std::string(m.GetTextStart(), m.GetTextLength());
}

std::string StoredHeader(const std::string& from, const std::string& to, const std::string& subj,
                         uint16_t attr) {
    std::string h(190, '\0');
    memcpy(&h[0], from.data(), std::min<size_t>(from.size(), 36));
    memcpy(&h[36], to.data(), std::min<size_t>(to.size(), 36));
    memcpy(&h[72], subj.data(), std::min<size_t>(subj.size(), 72));
    memcpy(&h[144], "07 Mar 98  12:34:56", 19);
    h[168] = 7;                // orig node
    h[172] = 0x10, h[173] = 1; // orig net 272
    h[166] = 9;                // dest node
    h[174] = 0x20, h[175] = 1; // dest net 288
    h[186] = (char)(attr & 0xFF);
    h[187] = (char)(attr >> 8);
    return h;
}

class MessageTest : public ::testing::Test {
protected:
    TCaptureLog log;
    TFidoMsg msg{log};
};

TEST_F(MessageTest, StoredLayoutIsByteExact) {
    msg.CreateMessage(TAddress(2, 5020, 1, 3), TAddress(2, 5030, 7, 0), "Alice Sender", "Bob", "Hello",
                      TFidoAttr::Private | TFidoAttr::Local);
    msg.Text.PutBlock("Line one\rLine two\r", 18);
    TBytes out;
    ASSERT_TRUE(msg.WriteMessage(out));
    const std::string s = out.Str();
    ASSERT_GT(s.size(), 190u);
    EXPECT_EQ(std::string(s.c_str()), "Alice Sender");
    EXPECT_EQ(std::string(s.c_str() + 36), "Bob");
    EXPECT_EQ(std::string(s.c_str() + 72), "Hello");
    EXPECT_EQ(strlen(s.c_str() + 144), 19u);
    EXPECT_EQ(W(s, 166), 7);    // dest node
    EXPECT_EQ(W(s, 168), 1);    // orig node
    EXPECT_EQ(W(s, 172), 5020); // orig net
    EXPECT_EQ(W(s, 174), 5030); // dest net
    EXPECT_NE(W(s, 176), 0);    // date written
    EXPECT_EQ(W(s, 186), 0x0101);
    const std::string text = s.substr(190);
    EXPECT_EQ(text.back(), '\0');
    EXPECT_NE(text.find("\001INTL 2:5030/7 2:5020/1\r"), std::string::npos);
    EXPECT_NE(text.find("\001FMPT 3\r"), std::string::npos);
    EXPECT_EQ(text.find("TOPT"), std::string::npos);
    EXPECT_NE(text.find("\001MSGID: 2:5020/1.3 "), std::string::npos);
    EXPECT_NE(text.find("\001FLAGS PVT\r"), std::string::npos);
    EXPECT_NE(text.find("Line one\rLine two\r\r"), std::string::npos);

    // Reading it back gives the same message, and writing that again the same bytes.
    TFidoMsg again(log);
    TBytes in(s);
    ASSERT_TRUE(again.ReadMessage(in, TAddress(1, 1, 1, 0)));
    EXPECT_EQ(again.Orig, TAddress(2, 5020, 1, 3));
    EXPECT_EQ(again.Dest, TAddress(2, 5030, 7, 0));
    EXPECT_EQ(again.Attr.Bits, TFidoAttr::Private | TFidoAttr::Local);
    EXPECT_EQ(Body(again), "Line one\rLine two\r\r");
    TBytes out2;
    ASSERT_TRUE(again.WriteMessage(out2));
    EXPECT_EQ(out2.Str(), s);
}

TEST_F(MessageTest, StoredNamesAreCleaned) {
    TBytes in(StoredHeader(std::string(40, 'N'), "  Bob  ", "", 0) + std::string("Body", 5));
    ASSERT_TRUE(msg.ReadMessage(in, TAddress(2, 0, 0, 0)));
    EXPECT_EQ(std::string(msg.Header.fromUserName), std::string(35, 'N'));
    EXPECT_STREQ(msg.Header.toUserName, "Bob");
    EXPECT_STREQ(msg.Header.subject, "...");
    EXPECT_EQ(msg.Orig, TAddress(2, 272, 7, 0));
    EXPECT_EQ(msg.Dest, TAddress(2, 288, 9, 0));
    EXPECT_EQ(Body(msg), "Body");
}

TEST_F(MessageTest, ShortStoredHeaderFails) {
    TBytes in(std::string(189, 'x'));
    EXPECT_FALSE(msg.ReadMessage(in, TAddress()));
}

TEST_F(MessageTest, TextEnds) {
    // Without its NUL the text runs to the end of the data; with nothing left it is empty and logged.
    TBytes unterminated(StoredHeader("A", "B", "S", 0) + "no terminator");
    ASSERT_TRUE(msg.ReadMessage(unterminated, TAddress()));
    EXPECT_EQ(Body(msg), "no terminator");
    EXPECT_FALSE(log.Has("Error reading message text"));
    TBytes none(StoredHeader("A", "B", "Subj", 0));
    ASSERT_TRUE(msg.ReadMessage(none, TAddress()));
    EXPECT_EQ(msg.GetTextLength(), 0u);
    EXPECT_TRUE(log.Has("Error reading message text (Subj)"));
}

TEST_F(MessageTest, OverlongTextIsCutNotOverrun) {
    TScratchDir dir;
    WriteFileBytes(dir / "m.msg",
                   StoredHeader("A", "B", "S", 0) + std::string(70000, 'x') + std::string(1, '\0') + "next");
    TFileBuffer in((dir / "m.msg").c_str(), 4096, TMemBuffer::Binary);
    ASSERT_TRUE(in.Open(TZazFile::ReadOnly, TZazFile::DenyNone, 0));
    ASSERT_TRUE(msg.ReadMessage(in, TAddress()));
    EXPECT_LE(msg.GetTextLength(), TMemBuffer::kMaxBufferSize);
    EXPECT_TRUE(log.Has("Message truncated"));
    char rest[8] = {};
    in.GetBlock(rest, 4);
    EXPECT_STREQ(rest, "next");
}

TEST(FidoAttr, Fts0001Word) {
    struct {
        uint16_t word;
        uint32_t attr;
    } table[] = {
        {0x0001, TFidoAttr::Private},    {0x0002, TFidoAttr::Crash},
        {0x0004, TFidoAttr::Received},   {0x0008, TFidoAttr::Sent},
        {0x0010, TFidoAttr::FileAttach}, {0x0020, TFidoAttr::Transit},
        {0x0040, TFidoAttr::Orphan},     {0x0080, TFidoAttr::KillSent},
        {0x0100, TFidoAttr::Local},      {0x0200, TFidoAttr::Hold},
        {0x0800, TFidoAttr::FileReq},    {0x1000, TFidoAttr::ReceiptReq},
        {0x2000, TFidoAttr::IsReceipt},  {0x4000, TFidoAttr::ConfirmReq},
        {0x8000, TFidoAttr::UpdateReq},  {0x0400, 0},
    };
    for (auto& t : table) {
        TFidoAttr a;
        a.SetAttrFTS0001(t.word, 1);
        EXPECT_EQ(a.Bits, t.attr) << std::hex << t.word;
        if (t.attr) {
            EXPECT_EQ(TFidoAttr(t.attr).GetAttrFTS0001(), t.word);
        }
    }
    TFidoAttr a(TFidoAttr::Direct);
    a.SetAttrFTS0001(0x0001, 0);
    EXPECT_EQ(a.Bits, TFidoAttr::Direct | TFidoAttr::Private);
}

TEST(FidoAttr, FlagsKludge) {
    struct {
        const char* text;
        uint32_t attr;
    } table[] = {
        {"dir cra", TFidoAttr::Direct | TFidoAttr::Crash},
        {"XKFSX", TFidoAttr::FileKill},
        {"IMM FPU LOK", TFidoAttr::Immediate | TFidoAttr::ForcePickup | TFidoAttr::Lock},
        {"A/S K/S", TFidoAttr::ArchiveSent | TFidoAttr::KillSent},
        {"", 0},
    };
    for (auto& t : table) {
        TFidoAttr a;
        a.SetAttrFTS53(t.text, 1);
        EXPECT_EQ(a.Bits, t.attr) << t.text;
    }
    char out[200];
    TStringCat cat(out, sizeof out);
    TFidoAttr(TFidoAttr::Crash | TFidoAttr::Exclusive | TFidoAttr::ForcePickup | TFidoAttr::Private)
        .GetAttrFTS53(cat, 1);
    EXPECT_STREQ(out, "EXC PVT CRA FPU");
    TFidoAttr(TFidoAttr::Hold | TFidoAttr::Local | TFidoAttr::Transit).GetAsString(cat, 1);
    EXPECT_STREQ(out, "Hold Local Transit");
}

TEST(FidoAttr, JamWords) {
    struct {
        unsigned long jam;
        uint32_t attr;
    } table[] = {
        {0x00000001, TFidoAttr::Local},        {0x00000002, TFidoAttr::Transit},
        {0x00000004, TFidoAttr::Private},      {0x00000008, TFidoAttr::Received},
        {0x00000010, TFidoAttr::Sent},         {0x00000020, TFidoAttr::KillSent},
        {0x00000040, TFidoAttr::ArchiveSent},  {0x00000080, TFidoAttr::Hold},
        {0x00000100, TFidoAttr::Crash},        {0x00000200, TFidoAttr::Immediate},
        {0x00000400, TFidoAttr::Direct},       {0x00000800, TFidoAttr::Zone},
        {0x00001000, TFidoAttr::FileReq},      {0x00002000, TFidoAttr::FileAttach},
        {0x00004000, TFidoAttr::FileTruncate}, {0x00008000, TFidoAttr::FileKill},
        {0x00010000, TFidoAttr::ReceiptReq},   {0x00020000, TFidoAttr::ConfirmReq},
        {0x00040000, TFidoAttr::Orphan},       {0x00400000, TFidoAttr::ForcePickup},
        {0x40000000, TFidoAttr::Lock},         {0x80000000, TFidoAttr::Deleted},
    };
    for (auto& t : table) {
        TFidoAttr a(TFidoAttr::Sent);
        a.SetAttrJAM(t.jam, 0);
        EXPECT_EQ(a.Bits, t.attr);
        unsigned long second = 1;
        EXPECT_EQ(TFidoAttr(t.attr).GetAttrJAM(&second), t.jam);
        EXPECT_EQ(second, 0u);
    }
    TFidoAttr a;
    a.SetAttrJAM(0, 0x8001);
    EXPECT_EQ(a.Bits, TFidoAttr::JamSecond);
    unsigned long second = 0;
    EXPECT_EQ(a.GetAttrJAM(&second), 0u);
    EXPECT_EQ(second, 0x8000u);
}

TEST_F(MessageTest, KludgesAreSortedIntoKinds) {
    const std::string text = "AREA:TEST.ECHO\r\001msgid: 1:2/3 abcd\r\001REPLY 1:2/4 1234\r\001PID: X 1\r"
                             "\001CHARSET: LATIN-1\r\001FLAGS dir cra\r\001XYZZY odd\r"
                             "Body\r\001NOT: a kludge\r\r--- tear\r * Origin: Home (1:2/3)\r"
                             "SEEN-BY: 2/3 4\r\001PATH: 2/3\r";
    TBytes in(StoredHeader("A", "B", "S", 0) + text + std::string(1, '\0'));
    ASSERT_TRUE(msg.ReadMessage(in, TAddress(2, 0, 0, 0)));
    TFidoSubFields& s = msg.SubFields;
    EXPECT_STREQ(TFidoSubFields::GetText(s.AreaLine), "TEST.ECHO");
    EXPECT_STREQ(TFidoSubFields::GetText(s.MsgId), "1:2/3 abcd");
    EXPECT_STREQ(TFidoSubFields::GetText(s.Reply), "1:2/4 1234");
    EXPECT_EQ(s.ReplyBare.GetLineCount(), 0);
    EXPECT_STREQ(TFidoSubFields::GetText(s.Chrs), "LATIN-1");
    EXPECT_STREQ(TFidoSubFields::GetText(s.OtherKludge), "XYZZY odd");
    EXPECT_STREQ(TFidoSubFields::GetText(s.Tear), "tear");
    EXPECT_STREQ(TFidoSubFields::GetText(s.Origin), "Home (1:2/3)");
    EXPECT_STREQ(TFidoSubFields::GetText(s.SeenBy), "2/3 4");
    EXPECT_STREQ(TFidoSubFields::GetText(s.Path), "2/3");
    EXPECT_EQ(Body(msg), "Body\r\001NOT: a kludge\r\r");
    EXPECT_TRUE(msg.Echomail);
    EXPECT_EQ(msg.Attr.Bits, TFidoAttr::Direct | TFidoAttr::Crash);
    // The zone of the MSGID address is the zone of both addresses.
    EXPECT_EQ(msg.Orig.Zone, 1);
    EXPECT_EQ(msg.Dest.Zone, 1);
}

TEST_F(MessageTest, AddressKludges) {
    // A created netmail gets its lines from the addresses.
    msg.CreateMessage(TAddress(2, 5020, 1, 3), TAddress(1, 100, 200, 0), "A", "B", "S", 0);
    TBytes out;
    ASSERT_TRUE(msg.WriteMessage(out));
    EXPECT_NE(Kludges(msg).find("\001INTL 1:100/200 2:5020/1\r\001FMPT 3\r"), std::string::npos);
    EXPECT_EQ(Kludges(msg).find("TOPT"), std::string::npos);

    // A read message keeps its own lines when its addresses change afterwards.
    TFidoMsg read(log);
    TBytes in(out.Str());
    ASSERT_TRUE(read.ReadMessage(in, TAddress(2, 0, 0, 0)));
    EXPECT_EQ(read.Orig, TAddress(2, 5020, 1, 3));
    EXPECT_EQ(read.Dest, TAddress(1, 100, 200, 0));
    read.SetAddresses(TAddress(3, 3, 3, 3), TAddress(4, 4, 4, 4));
    TBytes out2;
    ASSERT_TRUE(read.WriteMessage(out2));
    EXPECT_NE(out2.Str().find("\001INTL 1:100/200 2:5020/1\r"), std::string::npos);
    EXPECT_EQ(out2.Str().find("4:4/4"), std::string::npos);
}

TEST_F(MessageTest, EchomailHasNoAddressKludges) {
    msg.CreateMessage(TAddress(2, 5020, 1, 0), TAddress(2, 5020, 0, 0), "A", "All", "S", 0);
    TFidoSubFields::SetLine(msg.SubFields.AreaLine, "AN.AREA");
    msg.Echomail = 1;
    msg.SubFields.SetTear(nullptr);
    msg.SubFields.SetOrigin("Somewhere", msg.Orig);
    msg.Text.PutBlock("Hi\r", 3);
    TBytes out;
    ASSERT_TRUE(msg.WriteMessageText(out));
    const std::string s = out.Str();
    EXPECT_EQ(s.rfind("AREA:AN.AREA\r", 0), 0u);
    EXPECT_EQ(s.find("INTL"), std::string::npos);
    EXPECT_NE(s.find("Hi\r\r--- Kazorin 0.400\r * Origin: Somewhere (2:5020/1)\r"), std::string::npos);
}

TEST_F(MessageTest, PackedLayout) {
    msg.CreateMessage(TAddress(2, 5020, 1, 0), TAddress(2, 5030, 7, 0), "From", "To", "Subject",
                      TFidoAttr::Private | TFidoAttr::KillSent | TFidoAttr::Local | TFidoAttr::Hold |
                          TFidoAttr::Crash);
    msg.Header.cost = 5;
    msg.Text.PutBlock("Text\r", 5);
    TBytes out;
    ASSERT_TRUE(msg.WritePackedMessage(out, TAddress()));
    const std::string s = out.Str();
    EXPECT_EQ(W(s, 0), 1);
    EXPECT_EQ(W(s, 2), 7);
    EXPECT_EQ(W(s, 4), 5020);
    EXPECT_EQ(W(s, 6), 5030);
    EXPECT_EQ(W(s, 8), 0x0003); // only Private and Crash travel
    EXPECT_EQ(W(s, 10), 5);
    EXPECT_EQ(strlen(s.c_str() + 12), 19u);
    EXPECT_EQ(std::string(s.c_str() + 32), "To");
    EXPECT_EQ(std::string(s.c_str() + 35), "From");
    EXPECT_EQ(std::string(s.c_str() + 40), "Subject");
    EXPECT_EQ(s.back(), '\0');

    TFidoMsg read(log);
    TBytes in(s);
    ASSERT_TRUE(read.ReadPackedMessage(in, TAddress(2, 0, 0, 0)));
    EXPECT_EQ(read.Orig, TAddress(2, 5020, 1, 0));
    EXPECT_EQ(read.Dest, TAddress(2, 5030, 7, 0));
    EXPECT_STREQ(read.Header.subject, "Subject");
    EXPECT_EQ(Body(read), "Text\r\r");
    EXPECT_EQ(in.GetUnread(), 0u);
}

TEST_F(MessageTest, PackedAttributesAreMasked) {
    std::string raw = std::string("\x01\x00\x02\x00\x03\x00\x04\x00\x81\x03\x00\x00", 12) +
                      std::string("01 Jan 99  00:00:00\0to\0from\0subj\0text\0", 39);
    TBytes in(raw);
    ASSERT_TRUE(msg.ReadPackedMessage(in, TAddress(2, 0, 0, 0)));
    EXPECT_EQ(msg.Attr.Bits, TFidoAttr::Private);
    EXPECT_EQ(msg.Header.Attribute, 0x0001);
}

TEST_F(MessageTest, PackedDatesOfEveryTwoDigitYearFitTheDosStamp) {
    // 80-99 are 1980-1999, 00-79 2000-2079; each keeps its day and time, never wrapped.
    const struct {
        const char* date;
        unsigned year, month, day, hour, minute, second;
    } cases[] = {
        {"31 Dec 79  23:59:58", 2079, 12, 31, 23, 59, 58}, {"01 Jan 80  00:00:00", 1980, 1, 1, 0, 0, 0},
        {"05 Mar 98  14:07:08", 1998, 3, 5, 14, 7, 8},     {"29 Feb 00  12:00:00", 2000, 2, 29, 12, 0, 0},
        {"01 Jan 70  00:00:00", 2070, 1, 1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        std::string raw = std::string("\x01\x00\x02\x00\x03\x00\x04\x00\x00\x00\x00\x00", 12) + c.date +
                          std::string("\0to\0from\0subj\0text\0", 20);
        TBytes in(raw);
        ASSERT_TRUE(msg.ReadPackedMessage(in, TAddress(2, 0, 0, 0)));
        TZazTime t;
        msg.Header.GetDateWritten(t);
        EXPECT_EQ(t.year, c.year);
        // The same moment to the second, and the Unix time a JAM base keeps is not wrapped.
        TZazTime expected;
        expected.SetTime(c.year, c.month, c.day, c.hour, c.minute, c.second);
        EXPECT_EQ(t.GetUnixTime(), expected.GetUnixTime());
        EXPECT_GT(t.GetUnixTime(), 315532799ul); // after 1979
    }
}

TEST_F(MessageTest, PackedDamage) {
    struct {
        std::string bytes;
        const char* line;
    } table[] = {
        {std::string(11, '\0'), "Error reading message header (11 bytes read)"},
        {std::string(12, '\0') + "01 Jan 99", "Unexpected end of message"},
        {std::string(12, '\0') + std::string("date\0to\0from", 12), "Unexpected end of message"},
    };
    for (auto& t : table) {
        log.Clear();
        TBytes in(t.bytes);
        EXPECT_FALSE(msg.ReadPackedMessage(in, TAddress()));
        EXPECT_TRUE(log.Has(t.line)) << t.line;
    }
}

TEST_F(MessageTest, MsgIdSerialsFollowEachOther) {
    TFidoMsg other(log);
    msg.CreateMessage(TAddress(2, 1, 1, 0), TAddress(2, 1, 2, 0), "A", "B", "S", 0);
    other.CreateMessage(TAddress(2, 1, 1, 0), TAddress(2, 1, 2, 0), "A", "B", "S", 0);
    const unsigned long a = strtoul(strchr(TFidoSubFields::GetText(msg.SubFields.MsgId), ' '), nullptr, 16);
    const unsigned long b = strtoul(strchr(TFidoSubFields::GetText(other.SubFields.MsgId), ' '), nullptr, 16);
    EXPECT_EQ(b, a + 1);
    EXPECT_STREQ(TFidoSubFields::GetText(msg.SubFields.Chrs), "IBMPC 2");
    EXPECT_STREQ(TFidoSubFields::GetText(msg.SubFields.Pid), "Kazorin 0.400");
}

TEST(MsgIdSerial, UniqueAcrossProcesses) {
    // Four programs taking serials at once never get the same one.
    constexpr int kChildren = 4, kEach = 500;
    int fds[kChildren][2];
    for (auto& fd : fds) {
        ASSERT_EQ(pipe(fd), 0);
        if (fork() == 0) {
            close(fd[0]);
            for (int i = 0; i < kEach; i++) {
                const uint32_t s = (uint32_t)NextMsgIdSerial();
                if (write(fd[1], &s, sizeof s) != (ssize_t)sizeof s) _exit(2);
            }
            _exit(0);
        }
        close(fd[1]);
    }
    std::set<uint32_t> seen;
    size_t total = 0;
    for (auto& fd : fds) {
        uint32_t s;
        while (read(fd[0], &s, sizeof s) == (ssize_t)sizeof s) {
            seen.insert(s);
            total++;
        }
        close(fd[0]);
    }
    while (wait(nullptr) > 0) {
    }
    EXPECT_EQ(total, (size_t)kChildren * kEach);
    EXPECT_EQ(seen.size(), total);
}

TEST(Tzutc, RealLocalOffsetWithDaylightSaving) {
    const char* old = getenv("TZ");
    std::string saved = old ? old : "";
    struct {
        const char* tz;
        time_t at;
        const char* text;
    } table[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1736000000, "0100"}, // January
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1751000000, "0200"}, // June, daylight saving
        {"EST5EDT,M3.2.0,M11.1.0", 1736000000, "-0500"},
        {"EST5EDT,M3.2.0,M11.1.0", 1751000000, "-0400"},
        {"IST-5:30", 1736000000, "0530"},
        {"UTC0", 1736000000, "0000"},
    };
    for (auto& t : table) {
        setenv("TZ", t.tz, 1);
        tzset();
        char out[12];
        GetTzutcText(out, sizeof out, t.at);
        EXPECT_STREQ(out, t.text) << t.tz;
    }
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(MessageTest, PlainTextForPeople) {
    msg.CreateMessage(TAddress(2, 1, 1, 0), TAddress(2, 1, 2, 0), "Ann", "Ben", "Topic", 0);
    msg.Text.PutBlock("Hello\r", 6);
    TLongBuffer out(1000, 1000);
    ASSERT_TRUE(msg.WriteText(out));
    const std::string s(out.GetPointer(0), out.GetEndOfData());
    EXPECT_EQ(s.rfind("From: Ann, 2:1/1\nTo: Ben, 2:1/2\nSubject: Topic\nDate: ", 0), 0u);
    EXPECT_NE(s.find("\n\nHello\r"), std::string::npos);
    EXPECT_EQ(s.back(), '\0');
}

} // namespace
