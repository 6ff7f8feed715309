// Subfield records (byte layout, damaged lists, removal) and kludge lines (parsing off the start and
// the end of a text, writing back).
#include "util/kludge.h"

#include "tools/testkit/scratch.h"
#include <gtest/gtest.h>

#include <string>

namespace {

// The shared segment this program maps (main address, levels) stays in a run directory of its own,
// away from other test programs running at the same time.
kaztest::TPrivateRunDirectory privateRunDirectory;

std::string Content(const TMemBuffer& b) {
    return std::string(b.GetPointer(b.GetReadMark()), b.GetUnread());
}

std::string Bytes(const TSubFields& f) {
    TLongBuffer out(100, 100);
    f.Write(out);
    return Content(out);
}

void Load(TSubFields& f, const std::string& bytes) {
    TLongBuffer in(100, 100);
    in.PutBlock(bytes.data(), bytes.size());
    ASSERT_EQ(f.Read(in, bytes.size()), 1);
}

std::string Written(TKludges& set) {
    TLongBuffer out(1000, 1000);
    EXPECT_EQ(set.WriteKludges(out), 1);
    return Content(out);
}

// The kinds of a message, as the message code sets them up.
struct TMessageKludges {
    TSubFields Fields{TLogWrite::GetNoLog(), 4000};
    TKludges Set{Fields, 10};
    TKludge MsgId{Set, 4, "\x01MSGID:", 1, 0};
    TKludge Pid{Set, 7, "\x01PID:", 1, 0};
    TKludge Via{Set, 8, "\x01Via", 1, 0};
    TKludge SeenBy{Set, 2001, "SEEN-BY:", 1, 0};
    TKludge Path{Set, 2002, "\x01PATH:", 1, 0};
};

} // namespace

TEST(SubFields, RecordsAreLittleEndianFieldByField) {
    TSubFields f(TLogWrite::GetNoLog(), 100);
    ASSERT_NE(f.AddField(0x1234, "ab"), nullptr);
    ASSERT_NE(f.AddField(0x0102), nullptr);
    ASSERT_NE(f.AddFieldData("xyz", 3), nullptr);
    EXPECT_EQ(Bytes(f), std::string("\x34\x12\0\0\x02\0\0\0ab"
                                    "\x02\x01\0\0\x03\0\0\0xyz",
                                    21));
    // Read back into another list and walk it.
    TSubFields g(TLogWrite::GetNoLog(), 10);
    Load(g, Bytes(f));
    unsigned char* r = g.NextField();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(TSubFields::GetLoID(r), 0x1234);
    EXPECT_EQ(TSubFields::GetDatLen(r), 2u);
    r = g.NextField();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string((char*)TSubFields::GetData(r), TSubFields::GetDatLen(r)), "xyz");
    EXPECT_EQ(g.NextField(), nullptr);
    EXPECT_EQ(TSubFieldString(g).GetField(0x0102), std::string("xyz"));
    EXPECT_EQ(TSubFieldString(g).GetField(9), std::string(""));
}

TEST(SubFields, DamagedListsEndTheWalk) {
    TSubFields f(TLogWrite::GetNoLog(), 100);
    EXPECT_EQ(f.NextField(), nullptr);
    // The second record claims 200 bytes of data that are not there.
    Load(f, std::string("\x01\0\0\0\x01\0\0\0A"
                        "\x02\0\0\0\xC8\0\0\0BB",
                        19));
    EXPECT_NE(f.NextField(), nullptr);
    EXPECT_EQ(f.NextField(), nullptr);
    EXPECT_EQ(f.FindField(2, 1), nullptr);
    // A header cut short is no record either.
    Load(f, std::string("\x01\0\0\0\0\0\0\0\x05\0", 10));
    EXPECT_NE(f.NextField(), nullptr);
    EXPECT_EQ(f.NextField(), nullptr);
    // Asking for more than the buffer holds fails.
    TLongBuffer in(10, 10);
    in.PutBlock("1234", 4);
    EXPECT_EQ(f.Read(in, 8), 0);
}

TEST(SubFields, RoomAndGrowthRules) {
    TSubFields f(TLogWrite::GetNoLog(), 20);
    ASSERT_NE(f.AddField(1, "12345678"), nullptr); // 16 bytes
    EXPECT_EQ(f.AddField(2), nullptr);             // 4 bytes left: no header fits
    EXPECT_EQ(f.AddField(2, ""), nullptr);
    EXPECT_EQ(f.AddField(2, nullptr), nullptr);
    EXPECT_EQ(f.AddFieldData("12345", 5), nullptr);
    EXPECT_NE(f.AddFieldData("1234", 4), nullptr);
    EXPECT_EQ(TSubFields::GetDatLen(f.GetCurrent()), 12u);

    // Only the last record may grow: data added to a middle one would corrupt the list.
    TSubFields g(TLogWrite::GetNoLog(), 100);
    g.AddField(1, "a");
    g.AddField(2, "b");
    g.FindField(1, 1);
    EXPECT_EQ(g.AddFieldData("zz", 2), nullptr);
    EXPECT_EQ(Bytes(g).size(), 18u);
}

TEST(SubFields, RemoveMarksAndCompactDrops) {
    TSubFields f(TLogWrite::GetNoLog(), 100);
    f.AddField(1, "a");
    f.AddField(2, "b");
    f.AddField(1, "c");
    f.RemoveField(1);
    unsigned char* r = f.FindField(1, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(TSubFields::GetHiID(r), 0xFFFF);
    EXPECT_STREQ(TSubFieldInfo(r).GetName(), "No name table");
    f.Compact();
    EXPECT_EQ(f.FindField(1, 1), nullptr);
    EXPECT_EQ(Bytes(f), std::string("\x02\0\0\0\x01\0\0\0b", 9));
}

TEST(SubFieldInfo, NamesAndTexts) {
    struct TNamed : TSubFieldInfo {
        using TSubFieldInfo::TSubFieldInfo;
        const TSubFieldName* GetNameTable() const override {
            static const TSubFieldName table[] = {{4, "MSGID"}, {7, "PID"}, {0, nullptr}};
            return table;
        }
    };
    TSubFields f(TLogWrite::GetNoLog(), 100);
    unsigned char* r = f.AddField(4, "a\x01z");
    EXPECT_STREQ(TNamed(r).GetName(), "MSGID");
    char out[20];
    EXPECT_STREQ(TNamed(r).GetAsPrintableString(out, sizeof out), "a<01>z");
    EXPECT_STREQ(TNamed(r).GetAsString(out, 3), "a\x01");
    EXPECT_STREQ(TNamed(f.AddField(5, "x")).GetName(), "Unknown");
    EXPECT_STREQ(TNamed(r).GetAsPrintableString(out, 7), "a<01>");
    EXPECT_STREQ(TNamed(r).GetAsPrintableString(out, 6), "a"); // stops with 5 bytes of room or less
    // Message bytes are OEM: CP437 0x82 is e-acute, 0xE9 in the Windows set.
    EXPECT_STREQ(TNamed(f.AddField(6, "caf\x82")).GetAsPrintableString(out, sizeof out), "caf\xE9");
}

TEST(Kludges, ParseStartAndEndAndWriteBackExactly) {
    const std::string head = "\x01MSGID: 2:5020/1 12345678\r\x01PID: Kaz 1.0\r";
    const std::string body = "Hello,\rthis is the text.\r--- \r * Origin: here (2:5020/1)\r";
    const std::string tail = "SEEN-BY: 5020/1 2 3\rSEEN-BY: 5030/4\r\x01PATH: 5020/1\r";
    TMessageKludges k;
    TLongBuffer text(1000, 1000);
    const std::string all = head + body + tail + std::string(3, '\0');
    text.PutBlock(all.data(), all.size());

    EXPECT_EQ(k.Set.ParseTextAtStart(text), head.size());
    EXPECT_STREQ(k.MsgId.GetText(), "2:5020/1 12345678");
    EXPECT_STREQ(k.Pid.GetText(), "Kaz 1.0");
    EXPECT_EQ(Written(k.Set), head);

    TMessageKludges e;
    EXPECT_EQ(e.Set.ParseTextAtEnd(text), tail.size());
    EXPECT_EQ(Content(text), body + std::string(3, '\0'));
    EXPECT_EQ(e.SeenBy.GetLineCount(), 2);
    EXPECT_EQ(Written(e.Set), tail);
}

TEST(Kludges, LineRules) {
    TSubFields f(TLogWrite::GetNoLog(), 2000);
    TKludges set(f, 2);
    TKludge intl(set, 2000, "\x01INTL", 1, 1);
    TKludge seen(set, 2001, "SEEN-BY:", 1, 0);
    TKludge third(set, 2002, "PATH:", 1, 0);
    EXPECT_EQ(set.GetCount(), 2); // beyond the capacity: ignored
    EXPECT_EQ(set.FindKludge("PATH: 1/1", 9), nullptr);

    EXPECT_EQ(intl.AddLine(":  1:2/3"), 1);
    EXPECT_STREQ(intl.GetText(), "1:2/3");
    EXPECT_EQ(intl.AddLine(" : "), 1); // nothing left: nothing added
    EXPECT_EQ(intl.GetLineCount(), 1);

    // Keywords match in any case; a line that is no kludge stops the reading.
    const std::string text = "seen-by: 1/1 2/2\r\nSEEN-BY: 3/3\rbody\r";
    EXPECT_EQ(set.ParseText(text.data(), (unsigned)text.size()), 31u);
    EXPECT_EQ(seen.GetLineCount(), 2);
    EXPECT_EQ(set.ParseText("body\r", 5), 0u);

    // A line of another kind in between drops nothing: both lines stay, in order.
    set.Flush();
    seen.AddLine("1/1");
    intl.AddLine("1:1/1 2:2/2");
    seen.AddLine("2/2");
    EXPECT_EQ(seen.GetLineCount(), 2);
    EXPECT_STREQ(seen.GetText(), "1/1");

    TLongBuffer out(100, 100);
    seen.WriteKludge(out);
    EXPECT_EQ(Content(out), "SEEN-BY: 1/1\rSEEN-BY: 2/2\r");

    // A written line is cut to 300 bytes, CR included.
    set.Flush();
    seen.AddLine(std::string(400, 'x').c_str());
    TLongBuffer big(1000, 1000);
    seen.WriteKludge(big);
    EXPECT_EQ(big.GetUnread(), 299u);
    EXPECT_EQ(Content(big).back(), '\r');
}

TEST(Kludges, LinesGoToAndFromSubfields) {
    TMessageKludges k;
    k.Via.AddLine("2:5020/1 @20260101.000000 Kaz");
    k.Via.AddLine("2:5030/1 @20260101.000001 Kaz");
    TSubFields jam(TLogWrite::GetNoLog(), 500);
    EXPECT_EQ(k.Via.WriteKludge(jam, 8), 1);
    EXPECT_EQ(TSubFields::GetDatLen(jam.FindField(8, 1)), 29u); // without the zero byte
    TMessageKludges back;
    EXPECT_EQ(back.Via.AddLines(jam, 8), 1);
    EXPECT_EQ(Written(back.Set), Written(k.Set));
    // Reading from its own subfields takes only the records that were there.
    EXPECT_EQ(k.Via.AddLines(k.Fields, 8), 1);
    EXPECT_EQ(k.Via.GetLineCount(), 2);
    // Lines whose records were flushed away are not read.
    k.Fields.Flush();
    EXPECT_EQ(k.Via.GetText(), nullptr);
}

TEST(Kludges, EndBlockAcrossChunksAndTrailingText) {
    TMessageKludges k;
    std::string seen;
    for (int i = 0; i < 12; i++)
        seen += "SEEN-BY: 5020/1 2 3 4 5 6 7 8 9 10 11 12\r"; // ~500 bytes
    const std::string body = "text line one\rtext line two\r";
    std::string all = body + seen + "\x01PATH: 5020/1\r" + "\r  \r";
    TLongBuffer text(2000, 2000);
    text.PutBlock(all.data(), all.size());
    unsigned offset = 0, length = 0;
    ASSERT_EQ(k.Set.FindTextAtEnd(text, offset, length), 1);
    EXPECT_EQ(offset, body.size());
    EXPECT_EQ(length, seen.size() + 14);
    k.Set.ParseTextAtEnd(text);
    EXPECT_EQ(Content(text), body + "\r  \r"); // empty and blank lines after the block stay
    EXPECT_EQ(k.SeenBy.GetLineCount(), 12);

    // Ordinary lines after a run of kludge lines: the run does not end the text, so it is no block
    // and the text keeps it where it stands.
    for (const std::string& t : {std::string("SEEN-BY: 1/1\rBody\r"), body + seen + "trailing words\r"}) {
        TLongBuffer mid(2000, 2000);
        mid.PutBlock(t.data(), t.size());
        EXPECT_EQ(k.Set.FindTextAtEnd(mid, offset, length), 0) << t;
        EXPECT_EQ(k.Set.ParseTextAtEnd(mid), 0u);
        EXPECT_EQ(Content(mid), t);
    }

    // A text of kludge lines only, and one without any.
    TLongBuffer only(200, 200);
    only.PutString("SEEN-BY: 1/1\r\x01PATH: 1/1");
    ASSERT_EQ(k.Set.FindTextAtEnd(only, offset, length), 1);
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(length, 23u);
    TLongBuffer none(200, 200);
    none.PutString("just text\rmore\r");
    EXPECT_EQ(k.Set.FindTextAtEnd(none, offset, length), 0);
}

TEST(Kludges, InterleavedLinesAreNotLost) {
    // Via lines with other kludges between them, at the start and at the end of a text: every line
    // is read, and writing the set back loses none (lines come back grouped by kind).
    const std::string head =
        "\x01Via 2:5020/1 @20260101.000000\r\x01PID: Kaz\r\x01Via 2:5030/1 @20260101.000001\r";
    const std::string tail = "\x01Via 2:5020/1 @1\r\x01PATH: 5020/1\r\x01Via 2:5030/1 @2\r\x01PATH: 5030/1\r";
    TMessageKludges k;
    TLongBuffer text(1000, 1000);
    const std::string all = head + "body\r" + tail;
    text.PutBlock(all.data(), all.size());

    EXPECT_EQ(k.Set.ParseTextAtStart(text), head.size());
    EXPECT_EQ(k.Via.GetLineCount(), 2);
    EXPECT_EQ(Written(k.Set),
              "\x01PID: Kaz\r\x01Via 2:5020/1 @20260101.000000\r\x01Via 2:5030/1 @20260101.000001\r");

    TMessageKludges e;
    EXPECT_EQ(e.Set.ParseTextAtEnd(text), tail.size());
    EXPECT_EQ(Content(text), "body\r");
    EXPECT_EQ(e.Via.GetLineCount(), 2);
    EXPECT_EQ(e.Path.GetLineCount(), 2);
    EXPECT_EQ(Written(e.Set),
              "\x01Via 2:5020/1 @1\r\x01Via 2:5030/1 @2\r\x01PATH: 5020/1\r\x01PATH: 5030/1\r");

    // The same lines go to subfield records and come back whole.
    TSubFields jam(TLogWrite::GetNoLog(), 500);
    EXPECT_EQ(e.Via.WriteKludge(jam, 8), 1);
    TMessageKludges back;
    EXPECT_EQ(back.Via.AddLines(jam, 8), 1);
    EXPECT_EQ(back.Via.GetLineCount(), 2);
}

TEST(Kludges, ZeroByteEndsTheLineAndTheText) {
    // Message texts end with a zero byte: a kludge line ended by one reads as one ended by a CR, and
    // nothing after it is read. An empty line is dropped either way.
    using namespace std::string_literals;
    struct {
        std::string text;
        unsigned read;
        std::string written;
    } cases[] = {
        {"\x01MSGID:\r"s, 8, ""},
        {"\x01MSGID:\0"s, 7, ""},
        {"\x01MSGID: \0\x01PATH: 1/1\r"s, 8, ""},
        {"\x01MSGID: 1:2/3 abc\0\x01PATH: 1/1\r"s, 17, "\x01MSGID: 1:2/3 abc\r"},
        {"\x01PATH: 1/1\r\x01MSGID: 1:2/3 abc\0\r"s, 28, "\x01MSGID: 1:2/3 abc\r\x01PATH: 1/1\r"},
        {"\0\x01MSGID: 1:2/3 abc\r"s, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TMessageKludges k;
        EXPECT_EQ(k.Set.ParseText(c.text.data(), (unsigned)c.text.size()), c.read);
        EXPECT_EQ(Written(k.Set), c.written);
    }

    // Read off the start of a text, the zero byte stays as the end of what is left.
    TMessageKludges k;
    TLongBuffer text(100, 100);
    const std::string all = "\x01MSGID: 1:2/3 abc\0\x01PATH: 1/1\r"s;
    text.PutBlock(all.data(), all.size());
    EXPECT_EQ(k.Set.ParseTextAtStart(text), 17u);
    EXPECT_EQ(Content(text), all.substr(17));
    EXPECT_EQ(k.Path.GetLineCount(), 0);
}

TEST(Kludges, AKeywordAllowedBareStandsAloneOnItsLine) {
    TSubFields fields(TLogWrite::GetNoLog(), 1000);
    TKludges set(fields, 2);
    TKludge tear(set, 2000, "--- ", 0, 0), origin(set, 2000, " * Origin: ", 0, 0);
    tear.AllowBare(); // the origin is not: its keyword alone stays text
    const struct {
        std::string line;
        bool isTear;
        const char* text;
    } cases[] = {
        {"---", true, ""},   {"--- ", true, ""}, {"--- x y", true, "x y"},  {"----", false, ""},
        {"---x", false, ""}, {"--", false, ""},  {" * Origin:", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(set.FindKludge(c.line.data(), unsigned(c.line.size())) == &tear, c.isTear);
        TLongBuffer text(200, 200);
        const std::string all = "body\r" + c.line + "\r";
        text.PutBlock(all.data(), all.size());
        set.ParseTextAtEnd(text);
        if (!c.isTear) {
            EXPECT_EQ(Content(text), all);
            continue;
        }
        EXPECT_EQ(Content(text), "body\r");
        ASSERT_EQ(tear.GetLineCount(), 1);
        EXPECT_STREQ(tear.GetText(), c.text);
        // Written back: the bare keyword alone, or keyword and text.
        EXPECT_EQ(Written(set), *c.text ? "--- " + std::string(c.text) + "\r" : std::string("---\r"));
    }
}
