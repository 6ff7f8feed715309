// The message-area facade over the JAM engine: the bytes of a new base and of stored messages, the
// round trip of every field, deletion in both forms, stamps, last-read records, lock nesting and the
// lock against other opens, and the cleaning of texts read.
#include "app/abort.h"
#include "support/areatest.h"
#include "util/endian.h"
#include "util/path.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Reads a field of a file image by its byte offset, independent of the byte order of the machine.
// The four bytes from off on must lie within s, which is why several tests assert a file's size
// first.
uint32_t Le32(const std::string& s, size_t off) {
    return GetLe32((const unsigned char*)s.data() + off);
}

// Joins the lines with a bar so that one comparison covers their number, order and content: two
// lines "a" and "b" give "a|b".
std::string Lines(const TKludge& kind) {
    std::string out;
    TKludgeLines walk(kind);
    while (const char* l = walk.GetNext())
        out += std::string(out.empty() ? "" : "|") + l;
    return out;
}

// Takes the length from the message and not from a terminating zero, so a zero byte inside the
// text would show up in a comparison.
std::string Body(const TFidoMsg& m) {
    return std::string(m.GetTextStart(), m.GetTextLength());
}

class Jam : public ::testing::Test {
protected:
    void SetUp() override {
        s.StandardJam();
        // Set through a reference obtained without any area object, so it holds for the engine as
        // a whole and not for one area. It bounds how long the tests that run into a held lock
        // have to wait.
        TJamMsgArea::LockWait() = 200;
    }
    // Reads the file from disk at each call, so it shows what has really been written out and not
    // what an open area still holds in memory.
    std::string File(const char* ext) const { return ReadFile(s.dir / (std::string("msg/testecho") + ext)); }
    // The subjects start again at "Subject 1" with each call, while the message numbers go on. A
    // failed write ends only this helper, not the test that called it.
    void WriteEchoes(TMsgArea& area, int n) {
        TFidoMsg msg(s.log);
        for (int i = 0; i < n; i++) {
            const std::string subject = "Subject " + std::to_string(i + 1);
            MakeEcho(msg, subject.c_str(), "Some text\r");
            ASSERT_TRUE(area.WriteMessage(msg)) << i;
        }
    }
    TAreaSetup s;
};

TEST_F(Jam, NewBaseAndStoredBytes) {
    TMsgArea area(s.list, "TEST.ECHO");
    ASSERT_EQ(area.GetFormat(), 3);
    ASSERT_TRUE(area.Create(0));
    // Closed before the files are read, so the bytes checked are those a different program would
    // find.
    area.Close();
    const std::string fixed = File(".jhr");
    ASSERT_EQ(fixed.size(), 1024u);
    EXPECT_EQ(fixed.substr(0, 4), std::string("JAM\0", 4));
    EXPECT_EQ(Le32(fixed, 16), 0xFFFFFFFFu); // password CRC
    EXPECT_EQ(Le32(fixed, 20), 1u);          // base number
    EXPECT_EQ(File(".jdt").size(), 0u);
    EXPECT_EQ(File(".jdx").size(), 0u);
    EXPECT_EQ(File(".jlr").size(), 0u);

    TFidoMsg msg(s.log);
    MakeEcho(msg, "Hello", "Body line\r");
    // A reply id is set so that the header's field at offset 20 has something to hold: the CRC of
    // exactly this text, compared below.
    TFidoSubFields::SetLine(msg.SubFields.Reply, "2:999/3 11111111");
    ASSERT_TRUE(area.WriteMessage(msg));
    EXPECT_EQ(msg.MsgNum, 1u);
    area.Close();

    const std::string hdr = File(".jhr"), idx = File(".jdx"), txt = File(".jdt");
    ASSERT_EQ(idx.size(), 8u);
    EXPECT_EQ(Le32(idx, 0), 0xc4e78e22u); // the JAM CRC of "all"
    // An index entry is two words of four bytes: the CRC of the recipient's name, then the offset
    // of the message header. The first header must follow the 1024 bytes of the fixed header
    // directly.
    const size_t h = Le32(idx, 4);
    ASSERT_EQ(h, 1024u);
    EXPECT_EQ(hdr.substr(h, 4), std::string("JAM\0", 4));
    EXPECT_EQ(GetLe16((const unsigned char*)hdr.data() + h + 4), 1);
    EXPECT_EQ(Le32(hdr, h + 48), 1u);                        // number
    // The mask keeps only the type bits, so other attributes that a message carries do not disturb
    // the comparison.
    EXPECT_EQ(Le32(hdr, h + 52) & 0x03000000u, 0x01000000u); // echomail type
    EXPECT_EQ(Le32(hdr, h + 52) & 1u, 1u);                   // local
    EXPECT_EQ(Le32(hdr, h + 60), 0u);                        // text offset
    EXPECT_EQ(Le32(hdr, h + 64), txt.size());                // text length covers all bytes
    EXPECT_EQ(Le32(hdr, h + 20), TJamMsgArea::JamCrc("2:999/3 11111111", 16));
    EXPECT_EQ(Le32(hdr, 12), 1u); // active messages
    EXPECT_EQ(Le32(hdr, 8), 1u);  // one changed unlock
    // The text holds the body with tear and origin, no AREA, SEEN-BY or PATH lines.
    EXPECT_EQ(txt.find("AREA:"), std::string::npos);
    EXPECT_EQ(txt.find("SEEN-BY"), std::string::npos);
    EXPECT_NE(txt.find("Body line\r"), std::string::npos);
    EXPECT_NE(txt.find(" * Origin: Kazorin test (2:999/1)"), std::string::npos);
    // The subfields, in order, with their ids.
    std::vector<std::pair<int, std::string>> fields;
    const size_t subLen = Le32(hdr, h + 8);
    // A subfield is a lead of 8 bytes, with the id at 0 and the length at 4, and then its data
    // without padding. The first one holds the 7 characters "2:999/1", takes 15 bytes and puts the
    // next at h + 91. The lengths must add up to subLen exactly for the walk to end on the
    // boundary.
    for (size_t off = h + 76; off < h + 76 + subLen;) {
        const int id = GetLe16((const unsigned char*)hdr.data() + off);
        const size_t len = Le32(hdr, off + 4);
        fields.emplace_back(id, hdr.substr(off + 8, len));
        off += 8 + len;
    }
    std::vector<int> ids;
    for (auto& f : fields)
        ids.push_back(f.first);
    // The order is that of writing, not of the ids: 6 comes ahead of 4 and 5, and 2004 ahead of
    // 2000. Id 2000 appears twice because it carries whole kludge lines, here CHRS and TID, while
    // 2001 and 2002 hold the SEEN-BY and PATH values without their names.
    EXPECT_EQ(ids, (std::vector<int>{0, 1, 2, 3, 6, 4, 5, 7, 2004, 2000, 2000, 2001, 2002}));
    EXPECT_EQ(fields[0].second, "2:999/1");
    EXPECT_EQ(fields[2].second, "Alice Sender");
    EXPECT_EQ(fields[9].second, "CHRS: IBMPC 2");
    EXPECT_EQ(fields[10].second, "TID: Kazorin 0.400");
    EXPECT_EQ(fields[11].second, "999/1 2");
    EXPECT_EQ(fields[12].second, "999/1");
}

TEST_F(Jam, RoundTripOfEchomailAndNetmail) {
    TMsgArea echo(s.list, "TEST.ECHO");
    TFidoMsg msg(s.log);
    MakeEcho(msg, "Echo subject", "First line\rSecond line\r");
    TZazTime written;
    written.SetTime(2026, 12, 21, 12, 30, 4);
    msg.Header.SetDateWritten(written);
    TFidoSubFields::SetLine(msg.SubFields.Reply, "2:999/5 abcdef01");
    msg.SubFields.Via.AddLine("2:999/2 @20261221.123004 Kazorin");
    ASSERT_TRUE(echo.WriteMessage(msg));
    // Copied into a string of its own, so the comparison after reading does not depend on what
    // becomes of msg.
    const std::string msgid = TFidoSubFields::GetText(msg.SubFields.MsgId);

    TMsgArea net(s.list, "NETMAIL");
    TFidoMsg n(s.log);
    // The sender is a point in another zone than the recipient. The zones need an INTL line and
    // the point number an FMPT line, and both must survive so that the full addresses can be
    // rebuilt.
    n.CreateMessage(TAddress(1, 100, 200, 5), TAddress(2, 999, 2, 0), "Pointy", "Crash Tester", "Netmail",
                    TFidoAttr::Private | TFidoAttr::KillSent | TFidoAttr::Crash);
    n.SubFields.SetAddressKludges(n.Orig, n.Dest);
    n.Text.PutBlock("Across\r", 7);
    ASSERT_TRUE(net.WriteMessage(n));

    ASSERT_EQ(echo.GetNumMessages(), 1);
    TFidoMsg r(s.log);
    // ReadMessage takes the index in the list, which starts at 0. The number of the same message
    // starts at 1, as the next check shows.
    ASSERT_TRUE(echo.ReadMessage(r, 0));
    EXPECT_EQ(r.MsgNum, 1u);
    EXPECT_STREQ(r.Header.fromUserName, "Alice Sender");
    EXPECT_STREQ(r.Header.toUserName, "All");
    EXPECT_STREQ(r.Header.subject, "Echo subject");
    EXPECT_STREQ(r.Header.DateTime, "21 Dec 26  12:30:04");
    EXPECT_EQ(r.Orig, TAddress(2, 999, 1, 0));
    EXPECT_TRUE(r.Echomail);
    EXPECT_EQ(TFidoSubFields::GetText(r.SubFields.MsgId), msgid);
    EXPECT_STREQ(TFidoSubFields::GetText(r.SubFields.Reply), "2:999/5 abcdef01");
    EXPECT_STREQ(TFidoSubFields::GetText(r.SubFields.Chrs), "IBMPC 2");
    EXPECT_STREQ(TFidoSubFields::GetText(r.SubFields.Tid), "Kazorin 0.400");
    EXPECT_EQ(Lines(r.SubFields.SeenBy), "999/1 2");
    EXPECT_EQ(Lines(r.SubFields.Path), "999/1");
    EXPECT_EQ(Lines(r.SubFields.Via), "2:999/2 @20261221.123004 Kazorin");
    // Only the first 23 bytes are compared, 11 and 12 for the two lines, because the tear and
    // origin lines follow them in the body.
    EXPECT_EQ(Body(r).substr(0, 23), "First line\rSecond line\r");
    EXPECT_TRUE(r.Attr & TFidoAttr::Local);
    TZazTime arrived;
    r.Header.GetDateArrived(arrived);
    EXPECT_GT(arrived.GetUnixTime(), written.GetUnixTime()); // set when it was stored

    // Read into the object that just held the echomail message. The cleared echomail flag and the
    // SEEN-BY count of 0 further down show that nothing of the earlier message is left over.
    ASSERT_TRUE(net.ReadMessage(r, 0));
    EXPECT_FALSE(r.Echomail);
    EXPECT_EQ(r.Orig, TAddress(1, 100, 200, 5));
    EXPECT_EQ(r.Dest, TAddress(2, 999, 2, 0));
    // INTL names the destination first and leaves the point out, so 1:100/200.5 writing to 2:999/2
    // gives "2:999/2 1:100/200" and the 5 goes into FMPT.
    EXPECT_EQ(Lines(r.SubFields.Intl), "2:999/2 1:100/200");
    EXPECT_EQ(Lines(r.SubFields.Fmpt), "5");
    EXPECT_EQ(r.Attr & (TFidoAttr::Private | TFidoAttr::KillSent | TFidoAttr::Crash),
              TFidoAttr::Private | TFidoAttr::KillSent | TFidoAttr::Crash);
    EXPECT_EQ(r.SubFields.SeenBy.GetLineCount(), 0);
    const std::string idx = ReadFile(s.dir / "msg/netmail.jhr");
    // The first message header stands at 1024, right behind the fixed header, and its attribute
    // word is 52 bytes into it.
    EXPECT_EQ(Le32(idx, 1024 + 52) & 0x03000000u, 0x02000000u); // netmail type
}

// The date of a JAM message counts seconds: an odd second is not lost to the two-second packed date.
TEST_F(Jam, DatesKeepTheirSeconds) {
    TMsgArea echo(s.list, "TEST.ECHO");
    // Two of the dates end in an odd second. Stored with two-second steps they would come back as
    // 00:00:00 and 23:59:58.
    const char* dates[] = {"01 Jan 99  00:00:01", "31 Dec 26  23:59:59", "21 Dec 26  12:30:04"};
    TFidoMsg msg(s.log);
    for (const char* date : dates) {
        MakeEcho(msg, date, "x\r");
        // Overwrites the date that MakeEcho provided. CheckDateWritten has to come after the copy,
        // since it works on the header as it then stands.
        szcopy(msg.Header.DateTime, date, sizeof msg.Header.DateTime);
        msg.Header.CheckDateWritten();
        ASSERT_TRUE(echo.WriteMessage(msg));
    }
    TMsgAreaLock lock(echo);
    ASSERT_EQ(echo.GetNumMessages(), 3);
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(echo.ReadMessage(msg, i));
        EXPECT_STREQ(msg.Header.DateTime, dates[i]);
    }
}

// Numbers are 32 bits: a base numbered past 2^32 is refused as damaged, and one that reaches the last
// number keeps its messages readable but stores no more; neither reports a store that did not happen.
TEST_F(Jam, NumbersPast32BitsAreRefused) {
    const std::string hdr = s.dir / "msg/testecho.jhr";
    // Changes the base number at offset 20 of the fixed header, leaving the index and the message
    // headers alone. A message's number is the base plus its place in the index, so this renumbers
    // the stored messages.
    auto setBase = [&](uint32_t base) {
        std::string bytes = ReadFile(hdr);
        PutLe32((unsigned char*)&bytes[20], base);
        WriteFileBytes(hdr, bytes);
    };
    TMsgArea area(s.list, "TEST.ECHO");
    WriteEchoes(area, 2);
    area.Close();
    TFidoMsg msg(s.log);
    MakeEcho(msg, "Third", "x\r");

    // Two messages from 4294967295 on would need the number 4294967296, which 32 bits cannot hold.
    setBase(0xFFFFFFFFu);
    const std::string before = File(".jhr") + File(".jdx") + File(".jdt");
    EXPECT_FALSE(area.WriteMessage(msg));
    EXPECT_TRUE(s.log.Has("message numbers from 4294967295 for 2 messages pass 2^32: damaged base"));
    // The three files are compared as one string: a refused write must not have appended a text or
    // header before the refusal.
    EXPECT_EQ(File(".jhr") + File(".jdx") + File(".jdt"), before);

    // Now the two messages just fit, as 4294967294 and 4294967295. They can be read, but the next
    // number would be 2^32, so only the write is refused.
    setBase(0xFFFFFFFEu);
    {
        TMsgAreaLock lock(area);
        ASSERT_EQ(area.GetNumMessages(), 2);
        TFidoMsg r(s.log);
        ASSERT_TRUE(area.ReadMessage(r, 1));
        EXPECT_EQ(r.MsgNum, 0xFFFFFFFFul);
        EXPECT_STREQ(r.Header.subject, "Subject 2");
        EXPECT_FALSE(area.WriteMessage(msg));
    }
    EXPECT_TRUE(s.log.Has("no message number left below 2^32"));
    // Still two index entries of 8 bytes.
    EXPECT_EQ(File(".jdx").size(), 16u);
}

TEST_F(Jam, DeletedMessagesInEitherFormReadAsAbsent) {
    TMsgArea area(s.list, "TEST.ECHO");
    WriteEchoes(area, 4);
    {
        TMsgAreaLock lock(area);
        ASSERT_EQ(area.GetNumMessages(), 4);
        // Index 1 is the message numbered 2. The engine call below takes the number, so both name
        // the same message.
        ASSERT_TRUE(area.DeleteMessageIdx(1));
        EXPECT_EQ(area.GetEngine()->DeleteMessage(2), 0) << "a second delete of the same number";
    }
    std::string idx = File(".jdx"), hdr = File(".jhr");
    // Entries are 8 bytes, so message 2 occupies bytes 8 to 15. Both words are overwritten, but
    // the entry stays in place: removing it would shift the numbers of the messages behind it.
    EXPECT_EQ(Le32(idx, 8), 0xFFFFFFFFu);
    EXPECT_EQ(Le32(idx, 12), 0xFFFFFFFFu);
    // The header of message 2 is still there, marked deleted.
    size_t pos = hdr.find(std::string("JAM\0\1\0", 6), 1024 + 1);
    // The search started one byte past 1024, which skips the header of message 1. The next
    // signature is then that of message 2, and the number at offset 48 confirms it.
    ASSERT_NE(pos, std::string::npos);
    EXPECT_EQ(Le32(hdr, pos + 48), 2u);
    EXPECT_TRUE(Le32(hdr, pos + 52) & 0x80000000u);
    EXPECT_EQ(Le32(hdr, 12), 3u); // active

    // Another program marks message 3 deleted only in its header; a third form sets the top bit of
    // the index offset.
    std::string h = hdr;
    // Message 3 has its index entry at 16, with the header offset in the second word at 20.
    // Message 4 has its entry at 24 and its offset at 28, which is the word changed below.
    const size_t h3 = Le32(idx, 20);
    PutLe32((unsigned char*)h.data() + h3 + 52, Le32(hdr, h3 + 52) | 0x80000000u);
    WriteFileBytes(s.dir / "msg/testecho.jhr", h);
    PutLe32((unsigned char*)idx.data() + 28, Le32(idx, 28) | 0x80000000u);
    WriteFileBytes(s.dir / "msg/testecho.jdx", idx);

    TMsgArea again(s.list, "TEST.ECHO");
    TMsgAreaLock lock(again);
    std::vector<std::string> subjects;
    TFidoMsg m(s.log);
    // A deleted message may show itself by a missing list entry or by a read that fails. The loop
    // accepts both, and only what can be read counts.
    for (int i = 0; i < again.GetNumMessages(); i++)
        if (again.ReadMessage(m, i)) subjects.push_back(m.Header.subject);
    EXPECT_EQ(subjects, (std::vector<std::string>{"Subject 1"}));
}

TEST_F(Jam, StampsNoticeChangesAndMissingMessages) {
    TMsgArea area(s.list, "TEST.ECHO");
    WriteEchoes(area, 3);
    {
        TMsgAreaLock lock(area);
        ASSERT_EQ(area.GetNumMessages(), 3);
        EXPECT_EQ(area.Num2Idx(2, 1), 1);
        // With exact set to 0 the lookup falls back to the nearest lower number: 99 finds index 2,
        // the message numbered 3. Nothing lies below 0, so that gives -1, as does an exact search
        // for a number not in the list.
        EXPECT_EQ(area.Num2Idx(0, 0), -1);
        EXPECT_EQ(area.Num2Idx(99, 0), 2);
        EXPECT_EQ(area.Num2Idx(99, 1), -1);
        // Both stamps are taken under this lock and kept past it. They record the state that the
        // checks after the other program's changes are measured against.
        ASSERT_TRUE(area.CheckMessageStamp(0));
        ASSERT_TRUE(area.GetMessageStamp(1));
        EXPECT_EQ(area.GetLastMsgNum(1), 3u);
    }
    // Another program marks message 1 sent and deletes message 3 while we hold no lock.
    {
        TMsgArea other(s.list, "TEST.ECHO");
        TMsgAreaLock lock(other);
        ASSERT_TRUE(other.SetMessageAttr(1, TFidoAttr::Sent, 0));
        ASSERT_TRUE(other.GetEngine()->DeleteMessage(3));
    }
    TMsgAreaLock lock(area);
    EXPECT_EQ(area.CheckMessageStamp(0), nullptr) << "changed since stamped";
    EXPECT_EQ(area.CheckMessageStamp(0), nullptr) << "the stamp stays invalid";
    // Message 2 was not touched, so its stamp must stay valid. A change elsewhere in the base does
    // not spoil all stamps.
    ASSERT_TRUE(area.CheckMessageStamp(1));
    // The list still has three entries, because it was made before the deletion and is renewed
    // only by the rescan below.
    EXPECT_EQ(area.GetMessageStamp(2), nullptr) << "gone since it was counted";
    // A held stamp survives a rescan; unheld ones are replaced, and no number is stamped twice.
    TFidoMessageStamp* held = area.GetMessageStamp(1);
    held->SetLocked(1);
    area.ScanMsgNumbers();
    EXPECT_EQ(area.GetNumMessages(), 2);
    // The held stamp belongs to message 2 but moves to index 0, and message 1 follows behind it.
    // The pointer is the same object as before, so a caller holding it across a rescan can go on
    // using it.
    EXPECT_EQ(area.GetMessageStamp(0), held);
    held->SetLocked(0);
}

// An area without gaps is counted from its header; every reader must see the same list as if each
// number had been listed: appends, a held stamp across a rescan, a deleted message, the lookups.
TEST_F(Jam, AnAreaWithoutGapsNumbersAsAList) {
    TMsgArea area(s.list, "TEST.ECHO");
    WriteEchoes(area, 5);
    // Opened on a base that is already filled, so its numbers come from the files and not from
    // messages it wrote itself.
    TMsgArea fresh(s.list, "TEST.ECHO");
    TMsgAreaLock lock(fresh);
    const auto numbers = [&fresh] {
        std::vector<unsigned long> out;
        const int n = fresh.GetNumMessages();
        for (int i = 0; i < n; i++)
            out.push_back(fresh.GetEngine()->GetNumberAt(i));
        return out;
    };
    ASSERT_EQ(fresh.GetNumMessages(), 5);
    EXPECT_EQ(fresh.GetLastMsgNum(1), 5u);
    // Index 5 is one past the end. The answer is 0, which is no valid number, as the messages here
    // count from 1.
    EXPECT_EQ(fresh.GetEngine()->GetNumberAt(5), 0u);
    struct {
        unsigned long number;
        int exact, index;
    } lookups[] = {{1, 1, 0}, {5, 1, 4}, {0, 1, -1}, {6, 1, -1}, {0, 0, -1}, {9, 0, 4}, {3, 0, 2}};
    for (const auto& l : lookups)
        EXPECT_EQ(fresh.Num2Idx(l.number, l.exact), l.index) << l.number << " exact " << l.exact;
    TFidoMsg m(s.log);
    ASSERT_TRUE(fresh.ReadMessage(m, 4));
    EXPECT_STREQ(m.Header.subject, "Subject 5");

    // Written while open: numbered on, found, and the last number follows.
    MakeEcho(m, "Subject 6", "Some text\r");
    ASSERT_TRUE(fresh.WriteMessage(m));
    // No rescan is needed after the area's own write: the count, the lookup and the last number
    // take in message 6 at once.
    EXPECT_EQ(fresh.GetNumMessages(), 6);
    EXPECT_EQ(fresh.Num2Idx(6, 1), 5);
    EXPECT_EQ(fresh.GetLastMsgNum(1), 6u);
    ASSERT_TRUE(fresh.ReadMessage(m, 5));
    EXPECT_STREQ(m.Header.subject, "Subject 6");

    // A held stamp keeps its place in front; the others follow in order, none twice.
    TFidoMessageStamp* held = fresh.GetMessageStamp(2);
    ASSERT_TRUE(held);
    held->SetLocked(1);
    fresh.ScanMsgNumbers();
    // From here on the index no longer follows from the number, since message 3 sits in front. A
    // reader that computed index = number - 1 would find message 2 instead of message 1 at index
    // 1.
    EXPECT_EQ(numbers(), (std::vector<unsigned long>{3, 1, 2, 4, 5, 6}));
    EXPECT_EQ(fresh.GetMessageStamp(0), held);
    EXPECT_EQ(fresh.Num2Idx(1, 1), 1);
    EXPECT_EQ(fresh.GetLastMsgNum(1), 6u);
    ASSERT_TRUE(fresh.ReadMessage(m, 1));
    EXPECT_STREQ(m.Header.subject, "Subject 1");
    // Released before the next rescan. Still held, message 3 would keep the front place and the
    // list checked below would not be in order.
    held->SetLocked(0);

    // A gap: the deleted number is no longer listed, the rest keep their order.
    ASSERT_TRUE(fresh.GetEngine()->DeleteMessage(2));
    fresh.ScanMsgNumbers();
    EXPECT_EQ(fresh.GetNumMessages(), 5);
    EXPECT_EQ(fresh.Num2Idx(2, 1), -1);
    // The inexact search for the deleted 2 falls back to message 1 at index 0, while message 3 has
    // moved up to index 1.
    EXPECT_EQ(fresh.Num2Idx(2, 0), 0);
    EXPECT_EQ(fresh.Num2Idx(3, 1), 1);
    EXPECT_EQ(numbers(), (std::vector<unsigned long>{1, 3, 4, 5, 6}));
    ASSERT_TRUE(fresh.ReadMessage(m, 4));
    EXPECT_STREQ(m.Header.subject, "Subject 6");
}

TEST_F(Jam, NoteMessageSentDeletesKillSentAndMarksTheRest) {
    TMsgArea net(s.list, "NETMAIL");
    TFidoMsg n(s.log);
    // Two messages that differ only in KillSent: number 1 has it and is to vanish once sent,
    // number 2 does not and is to stay.
    for (TFidoAttr a : {TFidoAttr(TFidoAttr::KillSent | TFidoAttr::Local), TFidoAttr(TFidoAttr::Local)}) {
        n.CreateMessage(TAddress(2, 999, 1, 0), TAddress(2, 999, 2, 0), "A", "B", "S", a);
        ASSERT_TRUE(net.WriteMessage(n));
    }
    TMsgAreaLock lock(net);
    ASSERT_EQ(net.GetNumMessages(), 2);
    TFidoMessageStamp* first = net.GetMessageStamp(0);
    TFidoMessageStamp* second = net.GetMessageStamp(1);
    ASSERT_TRUE(first && second);
    net.NoteMessageSent(*first);
    net.NoteMessageSent(*second);
    // Both stamps become invalid, one because its message is gone, the other because its
    // attributes changed. Whoever holds them must fetch new ones.
    EXPECT_FALSE(first->IsValid());
    EXPECT_FALSE(second->IsValid());
    net.ScanMsgNumbers();
    ASSERT_EQ(net.GetNumMessages(), 1);
    TFidoMsg r(s.log);
    ASSERT_TRUE(net.ReadMessage(r, 0));
    // The survivor keeps its number 2 although it is now at index 0.
    EXPECT_EQ(r.MsgNum, 2u);
    EXPECT_TRUE(r.Attr & TFidoAttr::Sent);
}

TEST_F(Jam, LastReadRecords) {
    TMsgArea area(s.list, "TEST.ECHO");
    TJamLRead rec;
    // Nothing has been stored yet, so the read fails but still fills the record: the id asked for,
    // no CRC, and both positions 0. A caller can start from it as a new reader.
    EXPECT_FALSE(area.ReadLastRead(rec, 7));
    EXPECT_EQ(rec.UserCrc, 0xFFFFFFFFu);
    EXPECT_EQ(rec.UserId, 7u);
    EXPECT_EQ(rec.LastRead + rec.HighRead, 0u);
    WriteEchoes(area, 1);
    // The rest of the base stays, only the last-read file is gone. Reading must make up for that
    // and still report that no record was found.
    remove((s.dir / "msg/testecho.jlr").c_str());
    TMsgAreaLock lock(area);
    EXPECT_FALSE(area.ReadLastRead(rec, 7));
    EXPECT_TRUE(TPath::Exist((s.dir / "msg/testecho.jlr").c_str())) << "created empty";
    // User 7 comes twice with user 9 in between, so the second write has to find its record again
    // and not just compare with the last one. Two records of 16 bytes make the 32 checked below.
    for (uint32_t user : {7u, 9u, 7u}) {
        TJamLRead w{0x1234, user, user * 10, user * 10 + 1};
        ASSERT_TRUE(area.WriteLastRead(w));
    }
    EXPECT_EQ(ReadFile(s.dir / "msg/testecho.jlr").size(), 32u) << "the second write of 7 overwrites";
    ASSERT_TRUE(area.ReadLastRead(rec, 9));
    EXPECT_EQ(rec.LastRead, 90u);
}

TEST_F(Jam, ModificationCounterCountsChangedUnlocksOnly) {
    TMsgArea area(s.list, "TEST.ECHO");
    WriteEchoes(area, 1);
    // Offset 8 of the fixed header is the modification counter. Other programs can tell from it
    // that the base changed, so a lock that only reads must leave it alone.
    const uint32_t before = Le32(File(".jhr"), 8);
    {
        TMsgAreaLock lock(area);
        area.GetNumMessages();
    }
    EXPECT_EQ(Le32(File(".jhr"), 8), before);
    {
        TMsgAreaLock lock(area);
        // One changed message under one lock gives one step of the counter, made when the lock is
        // released.
        area.MarkMessageSent(1);
    }
    EXPECT_EQ(Le32(File(".jhr"), 8), before + 1);
}

TEST_F(Jam, LockNestingAndTheLockAgainstOtherOpens) {
    TMsgArea area(s.list, "TEST.ECHO");
    WriteEchoes(area, 1);
    // Closed on purpose, so that the Lock below has to open the base itself. The outermost Unlock
    // must then close it again.
    area.Close();
    ASSERT_TRUE(area.Lock());
    ASSERT_TRUE(area.Lock());
    // The first Unlock only takes back one level of nesting. Its return of 0 tells the caller that
    // the base is still locked.
    EXPECT_TRUE(area.Unlock() == 0) << "still locked";
    EXPECT_TRUE(area.IsLocked());

    // A second open of this process cannot lock while the first holds the lock.
    TMsgArea other(s.list, "TEST.ECHO");
    s.log.Clear();
    TFidoMsg msg(s.log);
    MakeEcho(msg, "Late", "x\r");
    EXPECT_FALSE(other.WriteMessage(msg));
    EXPECT_TRUE(s.log.Has("Unable to lock message area: TEST.ECHO")) << s.log.lines.size();

    // Close keeps the count; the outermost Unlock releases and closes what the lock opened.
    EXPECT_TRUE(area.Unlock());
    EXPECT_FALSE(area.IsOpen());
    // The same write that was refused above goes through now, which shows that only the lock stood
    // in its way.
    EXPECT_TRUE(other.WriteMessage(msg));
    ASSERT_TRUE(area.Open());
    ASSERT_TRUE(area.Lock());
    // Closing an area that is locked gives up the file lock, but not the count. The Unlock that
    // the caller still owes then finds its level and brings the count back to 0.
    area.Close();
    EXPECT_EQ(area.GetLockCount(), 1);
    EXPECT_FALSE(area.IsLocked());
    area.Unlock();
}

TEST_F(Jam, SelectionAndBadAreas) {
    TMsgArea area(s.list, "TEST.ECHO");
    ASSERT_TRUE(area.Create(1));
    // Area tags are compared without regard to case. Selecting the area that is already selected
    // must not close it.
    EXPECT_TRUE(area.SelectArea("test.echo", 1)) << "same area open: nothing changes";
    EXPECT_TRUE(area.IsOpen());
    EXPECT_TRUE(area.SelectArea(nullptr, 0));
    EXPECT_FALSE(area.IsOpen());

    TMsgArea none(s.list, nullptr);
    EXPECT_EQ(none.GetFormat(), 0);
    EXPECT_FALSE(none.WriteMessage(*std::make_unique<TFidoMsg>(s.log)));

    // Format 9 is one the areas do not support. The tags must be read again after the additions,
    // or the new areas would not be found by name.
    s.AddBase("ODD", 9, 2, s.dir / "msg");
    s.AddArea("ODD.ECHO", "ODD", "odd");
    s.AddArea("NONAME", "JAM", "");
    s.list.ReadAreaTags();
    s.log.Clear();
    TMsgArea odd(s.list, "ODD.ECHO");
    EXPECT_TRUE(s.log.Has("Message base format not supported (ODD.ECHO, 0)"));
    // A failed selection leaves nothing of the area selected before: no write reaches its base.
    TMsgArea switched(s.list, "TEST.ECHO");
    // The object has TEST.ECHO selected when the switch fails. If it kept that area, the message
    // meant for ODD.ECHO would be written into the wrong base.
    EXPECT_FALSE(switched.SelectArea("ODD.ECHO", 0));
    EXPECT_EQ(switched.GetFormat(), 0);
    TFidoMsg stray(s.log);
    MakeEcho(stray, "Stray", "x\r");
    EXPECT_FALSE(switched.WriteMessage(stray));
    {
        TMsgArea check(s.list, "TEST.ECHO");
        TMsgAreaLock lock(check);
        // TEST.ECHO was created empty at the start of this test, so any message in it could only
        // be the stray one.
        EXPECT_EQ(check.GetNumMessages(), 0);
    }
    TMsgArea noname(s.list, "NONAME");
    EXPECT_FALSE(noname.Open());
    EXPECT_TRUE(s.log.Has("Bad message area file name: NONAME <>"));
    EXPECT_FALSE(noname.Create(0));
}

TEST_F(Jam, AreaInfoAndShortTexts) {
    TMsgArea area(s.list, "TEST.ECHO");
    WriteEchoes(area, 2);
    {
        TMsgAreaLock lock(area);
        area.GetNumMessages();
        ASSERT_TRUE(area.DeleteMessageIdx(0));
        // The values differ from one another where possible so that the printed fields can be told
        // apart: CRC 000000AB and id 00000005 in hexadecimal, both positions 2 in decimal.
        TJamLRead r{0xAB, 5, 2, 2};
        ASSERT_TRUE(area.WriteLastRead(r));
        s.log.Clear();
        area.PrintAreaInfo();
    }
    // The second index entry is printed as n=1 with message number 2. Its CRC is that of "all",
    // the recipient in lower case, the same value as in the index of a new base.
    for (const char* line :
         {"JAM area: TEST.ECHO, ", "Signature: JAM<00>", "Messages: 2, active 1, deleted 1",
          "First message number: 1", "Last read pointers", "last: crc=000000AB id=00000005 last=2 high=2",
          "n=1 msgNum=2 UserCRC=C4E78E22"})
        EXPECT_TRUE(s.log.Has(line)) << line;

    // A text cut short by another program reads as far as it goes, with a line saying so.
    const std::string txt = File(".jdt");
    // The text of message 2 is the last in the file, so losing 5 bytes cuts into that one only.
    // Its header still gives the full length.
    WriteFileBytes(s.dir / "msg/testecho.jdt", txt.substr(0, txt.size() - 5));
    TMsgArea again(s.list, "TEST.ECHO");
    TMsgAreaLock lock(again);
    TFidoMsg m(s.log);
    s.log.Clear();
    ASSERT_EQ(again.GetNumMessages(), 1);
    ASSERT_TRUE(again.ReadMessage(m, 0));
    EXPECT_TRUE(s.log.Has("JAM: Read error: msg=2")) << (s.log.lines.empty() ? "" : s.log.lines[0]);
    // Asks whether the body starts with the text: searching backwards from position 0 can only
    // match there.
    EXPECT_EQ(Body(m).rfind("Some text\r", 0), 0u);
}

// A counted subfield may hold CR and ^A; read back, it is still one kludge and starts none of its own.
TEST_F(Jam, CountedSubfieldsMakeNoKludgesOfTheirOwn) {
    ExpectKludgeValuesStaySingle(s, "TEST.ECHO");
}

TEST_F(Jam, ABaseThatCannotBeOpenedIsNeverEmptied) {
    TMsgArea area(s.list, "TEST.ECHO");
    WriteEchoes(area, 2);
    area.Close();
    const std::string hdr = File(".jhr"), txt = File(".jdt");
    // Without its index the base cannot be opened, yet headers and texts are still there. The
    // write then goes on to creating the area, and that attempt must fail instead of replacing the
    // remaining files with empty ones.
    ASSERT_EQ(remove((s.dir / "msg/testecho.jdx").c_str()), 0);
    TFidoMsg msg(s.log);
    MakeEcho(msg, "Third", "x\r");
    s.log.Clear();
    EXPECT_FALSE(area.WriteMessage(msg));
    EXPECT_TRUE(s.log.Has("Unable to create message area: TEST.ECHO"));
    EXPECT_EQ(File(".jhr"), hdr);
    EXPECT_EQ(File(".jdt"), txt);
}

TEST_F(Jam, PathsLongerThanTheirFieldAreRefused) {
    // A folder of 251 characters: with the file name the path passes 255.
    const std::string folder = s.dir / std::string(251 - s.dir.Path().size() - 1, 'd');
    s.AddBase("LONG", 3, 2, folder);
    s.AddArea("LONG.ECHO", "LONG", "longname");
    s.list.ReadAreaTags();
    TMsgAreaData a;
    s.log.Clear();
    // The folder's 251 characters, a separator and the 8 of "longname" make 260. The refusal comes
    // when the area is loaded, so no shortened path gets as far as opening some other file.
    EXPECT_FALSE(s.list.LoadArea(a, "LONG.ECHO"));
    EXPECT_TRUE(s.log.Has("Message area path longer than 255 characters: LONG.ECHO"));
}

TEST_F(Jam, PassThroughAreasStoreNothing) {
    s.AddBase("PASS", 1, 2, "");
    s.AddArea("PASS.ECHO", "PASS", "pass");
    s.AddBase("BAG", 11, 2, s.dir / "msg");
    s.AddArea("BAG.IN", "BAG", "bag");
    s.list.ReadAreaTags();
    TMsgArea pass(s.list, "PASS.ECHO"), temporary(s.list, nullptr);
    EXPECT_EQ(pass.GetFormat(), 1);
    // Opening and locking succeed although there are no files, so callers need no special path for
    // such an area. The write alone says that nothing was stored.
    EXPECT_TRUE(pass.Open());
    EXPECT_TRUE(pass.Lock());
    TFidoMsg msg(s.log);
    MakeEcho(msg, "Gone", "x\r");
    s.log.Clear();
    EXPECT_FALSE(pass.WriteMessage(msg));
    EXPECT_TRUE(s.log.Has("Error storing message: (area PASS.ECHO)"));
    EXPECT_EQ(pass.GetNumMessages(), 0);
    s.log.Clear();
    pass.PackMessages(temporary);
    // Packing an area that holds nothing is no error and is not logged. The other area below has a
    // format that packing does not handle, and there it must say so.
    EXPECT_TRUE(s.log.lines.empty());
    pass.Unlock();
    TMsgArea bag(s.list, "BAG.IN");
    bag.PackMessages(temporary);
    EXPECT_TRUE(s.log.Has("TMsgArea::PackMessages ?"));
}

TEST_F(Jam, TextsReadAreCleaned) {
    // chrs is the character set the message declares, null for none. keep8d tells whether byte 8D
    // stays as it is: it does for the first four, while for LATIN-1 and ASCII it is replaced by a
    // space when read.
    struct Case {
        const char* chrs;
        bool keep8d;
    } cases[] = {{nullptr, true},   {"IBMPC 2", true},    {"CP866 2", true},
                 {"UTF-8 4", true}, {"LATIN-1 2", false}, {"ASCII 1", false}};
    TMsgArea area(s.list, "TEST.ECHO");
    TFidoMsg msg(s.log);
    for (const Case& c : cases) {
        MakeEcho(msg, "S", "");
        // MakeEcho has set a CHRS line of its own. It must go, or the case without a character set
        // would be read as IBMPC.
        msg.SubFields.Chrs.Flush();
        if (c.chrs) TFidoSubFields::SetLine(msg.SubFields.Chrs, c.chrs);
        // The literal is split after \x8D because the c would otherwise count as a further hex
        // digit. The length of 6 is given explicitly, as the text contains a zero byte.
        msg.Text.PutBlock("a\0b\x8D"
                          "c\r",
                          6);
        ASSERT_TRUE(area.WriteMessage(msg));
    }
    TMsgAreaLock lock(area);
    ASSERT_EQ(area.GetNumMessages(), (int)std::size(cases));
    for (int i = 0; i < (int)std::size(cases); i++) {
        TFidoMsg r(s.log);
        ASSERT_TRUE(area.ReadMessage(r, i));
        // The zero byte becomes a star in all cases; only the fourth character depends on the
        // character set.
        EXPECT_EQ(Body(r).substr(0, 5), cases[i].keep8d ? "a*b\x8D"
                                                          "c"
                                                        : "a*b c")
            << (cases[i].chrs ? cases[i].chrs : "none");
    }
}

} // namespace

namespace {

// Patches the count of active messages at offset 12 and nothing else. The base should be closed
// meanwhile, since the whole file is read and written back.
void PutHeaderCount(const std::string& path, uint32_t count) {
    std::string jhr = ReadFile(path);
    PutLe32((unsigned char*)jhr.data() + 12, count);
    WriteFileBytes(path, jhr);
}

} // namespace

// The header's count of active messages is set right at the next lock when a crash left it behind
// the index (or another program left it wrong), and the lock says so once.
TEST_F(Jam, AWrongMessageCountIsRepairedWhenTheBaseIsLocked) {
    struct {
        const char* what;
        uint32_t stored;
        bool deleteOne;
        uint32_t expected;
    } cases[] = {
        {"behind the index after a kill", 3, false, 10}, {"zero after a kill", 0, false, 10},
        {"ahead of the index", 25, false, 10},           {"behind, with a deleted message", 2, true, 9},
        {"right, with a deleted message", 9, true, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A setup of its own for each case, so that every base starts empty and its log holds only
        // what this case caused.
        TAreaSetup t;
        t.StandardJam();
        const std::string jhr = t.dir / "msg/testecho.jhr";
        {
            TMsgArea area(t.list, "TEST.ECHO");
            TFidoMsg msg(t.log);
            for (int i = 0; i < 10; i++) {
                MakeEcho(msg, ("Subject " + std::to_string(i)).c_str(), "Text\r");
                ASSERT_TRUE(area.WriteMessage(msg));
            }
            if (c.deleteOne) {
                TMsgAreaLock lock(area);
                // The deletion goes by index, so the list of numbers has to be up to date first.
                // One message less leaves the 9 expected in these cases.
                area.ScanMsgNumbers();
                ASSERT_TRUE(area.DeleteMessageIdx(4));
            }
        }
        PutHeaderCount(jhr, c.stored);
        t.log.lines.clear();
        TMsgArea area(t.list, "TEST.ECHO");
        ASSERT_TRUE(area.Open());
        EXPECT_EQ(area.GetNumMessages(), (int)c.expected);
        EXPECT_EQ(Le32(ReadFile(jhr), 12), c.expected);
        // The message in the log is tied to a real difference. The case with 9 stored and 9
        // expected must stay silent, or each base with a deleted message would be reported.
        EXPECT_EQ(t.log.Has("in the header"), c.stored != c.expected);
        area.Close();
        // Cleared so that the second opening is judged alone. The header was corrected in the
        // file, so there is nothing left to repair.
        t.log.lines.clear();
        ASSERT_TRUE(area.Open());
        EXPECT_EQ(area.GetNumMessages(), (int)c.expected);
        EXPECT_FALSE(t.log.Has("in the header")) << "repaired once";
    }
}

// Messages written under the caller's lock go out as one batch: none is in the files before the
// flush or the unlock, all are after it, and the header counts them with the batch.
TEST_F(Jam, MessagesWrittenUnderALockGoOutAsOneBatch) {
    TMsgArea area(s.list, "TEST.ECHO");
    WriteEchoes(area, 2);
    {
        TMsgAreaLock lock(area);
        area.SetBatching(true);
        WriteEchoes(area, 5);
        // Only the two messages from before the lock are in the file, while the area itself
        // already counts seven. Another program would see the old state until the flush.
        EXPECT_EQ(File(".jdx").size(), 2u * 8) << "held back";
        EXPECT_EQ(area.GetNumMessages(), 7) << "the writer sees its own messages";
        ASSERT_TRUE(area.Flush());
        EXPECT_EQ(File(".jdx").size(), 7u * 8);
        EXPECT_EQ(Le32(File(".jhr"), 12), 7u) << "the count goes out with the batch";
        // Left unflushed on purpose: the end of the block releases the lock, and that has to write
        // it out.
        WriteEchoes(area, 1);
    }
    EXPECT_EQ(File(".jdx").size(), 8u * 8) << "the unlock flushes";
    area.SetBatching(false);
    WriteEchoes(area, 1);
    EXPECT_EQ(File(".jdx").size(), 9u * 8) << "without batching each write goes out";
    TMsgArea again(s.list, "TEST.ECHO");
    ASSERT_TRUE(again.Open());
    ASSERT_EQ(again.GetNumMessages(), 9);
    TFidoMsg m(s.log);
    ASSERT_TRUE(again.ReadMessage(m, 7));
    // Index 7 is the eighth message, the single one written after the flush. Subjects restart with
    // each call of WriteEchoes, hence "Subject 1".
    EXPECT_STREQ(m.Header.subject, "Subject 1");
}

// A batch that cannot be written (the file size limit here, a full disk elsewhere) leaves none of
// its messages in the base, says so to its flush, and the base takes them whole when written again.
TEST_F(Jam, ABatchThatCannotBeWrittenLeavesNothingOfItself) {
    TMsgArea area(s.list, "TEST.ECHO");
    WriteEchoes(area, 3);
    // Closed before the fork, so that the child opens files of its own and shares neither position
    // nor lock with the parent.
    area.Close();
    const uint64_t jdt = File(".jdt").size();
    const pid_t child = fork();
    if (child == 0) {
        // Ignoring the signal makes a write past the limit fail with an error. By default it would
        // end the child before the engine could react.
        signal(SIGXFSZ, SIG_IGN);
        // The limit leaves 300 bytes for new texts. The bodies alone need 20 times 25, that is 500
        // bytes, so the batch begins to be written and breaks off in the middle. Limits set in the
        // child do not touch the parent.
        struct rlimit limit = {(rlim_t)(jdt + 300), (rlim_t)(jdt + 300)};
        setrlimit(RLIMIT_FSIZE, &limit);
        TMsgArea a(s.list, "TEST.ECHO");
        TFidoMsg msg(s.log);
        int failed = 0;
        {
            TMsgAreaLock lock(a);
            a.SetBatching(true);
            for (int i = 0; i < 20; i++) {
                MakeEcho(msg, ("Lost " + std::to_string(i)).c_str(), "Some text of the message\r");
                // The writes themselves must succeed, since they are only held back in memory. The
                // failure belongs to the flush, and exit code 3 tells this case from a flush that
                // wrongly reports success with 4.
                if (!a.WriteMessage(msg)) _exit(3);
            }
            failed = !a.Flush();
        }
        // Leaves the child at once, so it neither goes on with the remaining tests nor runs the
        // destructor of the fixture, whose files the parent still needs. The lock was released at
        // the end of the block above, and that must not write the failed batch either.
        _exit(failed ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the flush reports the failure";
    // All three files are back at their state before the batch: no leftover text, no index entry
    // and a count of 3.
    EXPECT_EQ(File(".jdt").size(), jdt);
    EXPECT_EQ(File(".jdx").size(), 3u * 8);
    EXPECT_EQ(Le32(File(".jhr"), 12), 3u);
    WriteEchoes(area, 20);
    TMsgArea again(s.list, "TEST.ECHO");
    ASSERT_TRUE(again.Open());
    EXPECT_EQ(again.GetNumMessages(), 23);
    TFidoMsg m(s.log);
    // The 3 old messages and the 20 new ones make 23, so index 22 is the last, with the subject of
    // the last write.
    ASSERT_TRUE(again.ReadMessage(m, 22));
    EXPECT_STREQ(m.Header.subject, "Subject 20");
}

namespace {

// The program's button, counting its pumps.
class TCountingButton : public TAbortButton {
public:
    explicit TCountingButton(TLogWrite& log) : TAbortButton(log) {}
    int pumps = 0;

protected:
    // Counts the call and dispatches nothing. A call that reaches this method is what the test
    // below looks for.
    int DoOurPump() override {
        ++pumps;
        return 1;
    }
};

} // namespace

// While another program holds the base, the wait for its lock dispatches nothing: a timer or
// command run then would work inside the operation that waits.
TEST_F(Jam, TheWaitForAnotherProgramsLockPumpsNothing) {
    TCaptureLog buttonLog;
    TCountingButton button(buttonLog);
    // Creating the button makes it the one the program uses. Without this check a count of 0 could
    // simply mean that a different button was pumped.
    ASSERT_EQ(&TAbortButton::GetAbortButton(), &button);
    TMsgArea area(s.list, "TEST.ECHO");
    ASSERT_TRUE(area.Create(0));
    area.Close();
    TZazFile other((s.dir / "msg/testecho.jhr").c_str());
    ASSERT_TRUE(other.Open(TZazFile::ReadWrite, TZazFile::DenyNone, TZazFile::OpenExisting));
    // Locks the first byte of the header file through a separate open, which is what stops the
    // area from getting its own lock.
    ASSERT_TRUE(other.Lock(0, 1));
    EXPECT_FALSE(area.Lock());
    area.Unlock();
    // The lock attempt ran through its whole wait before it failed, so any pumping during the wait
    // would have been counted by now.
    EXPECT_EQ(button.pumps, 0);
    other.Close();
    EXPECT_TRUE(area.Lock()) << "the other program's lock was what it waited for";
    area.Unlock();
}
