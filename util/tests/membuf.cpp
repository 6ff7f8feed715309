// Tests of the memory buffers: line-end conversion, reads of blocks, strings and lines, growth.
#include "util/membuf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Data(const TMemBuffer& b) {
    return std::string(b.GetPointer(b.GetReadMark()), b.GetUnread());
}

std::vector<std::string> Lines(TMemBuffer& b, unsigned long size = 100) {
    std::vector<std::string> lines;
    std::vector<char> buf(size);
    while (b.GetLine(buf.data(), size))
        lines.push_back(buf.data());
    return lines;
}

// A buffer that refills itself from a text a few bytes at a time, as a file window does.
class TDripBuffer : public TMemBuffer {
public:
    TDripBuffer(std::string text, unsigned chunk, TText mode)
        : TMemBuffer(chunk, mode), source(std::move(text)), step(chunk) {}

protected:
    void UpdateGet() override {
        Empty();
        size_t n = std::min<size_t>(step, source.size() - offset);
        memcpy(GetPointer(0), source.data() + offset, n);
        offset += n;
        SkipHead(long(n));
    }
    int MakePutSpace(unsigned long) override { return 0; }
    void GetStarting() override {}
    void GetCompleted() override {}

private:
    std::string source;
    size_t offset = 0;
    unsigned step;
};

} // namespace

TEST(MemBuffer, WritingConvertsLineEnds) {
    struct Case {
        TMemBuffer::TText mode;
        std::string in, out;
    };
    const Case cases[] = {
        {TMemBuffer::TextCrLf, "a\r\nb\nc\r", "a\r\nb\r\nc\r\n"},
        {TMemBuffer::TextCrLf, "a\n\rb", "a\r\n\r\nb"},
        {TMemBuffer::TextCr, "a\r\nb", "a\rb"},
        {TMemBuffer::TextCr, "a\nb\n\n", "a\rb\r\r"},
        {TMemBuffer::Binary, "a\r\nb\n\rc", "a\r\nb\n\rc"},
    };
    for (const Case& c : cases) {
        TLongBuffer b(10, 10);
        b.SetTextMode(c.mode);
        EXPECT_EQ(b.PutBlock(c.in.data(), c.in.size()), 1);
        EXPECT_EQ(Data(b), c.out) << "mode " << c.mode;
        EXPECT_TRUE(b.IsModified());
    }
}

TEST(MemBuffer, PutLineEndsPerMode) {
    const std::pair<TMemBuffer::TText, std::string> cases[] = {
        {TMemBuffer::TextCrLf, "x\r\n"}, {TMemBuffer::TextCr, "x\r"}, {TMemBuffer::Binary, "x\n"}};
    for (const auto& [mode, out] : cases) {
        TLongBuffer b(4, 4);
        b.SetTextMode(mode);
        EXPECT_EQ(b.PutLine("x"), 1);
        EXPECT_EQ(Data(b), out);
    }
    TLongBuffer b(4, 4);
    EXPECT_EQ(b.PutString(nullptr), 1);
    EXPECT_EQ(b.GetUnread(), 0u);
}

TEST(MemBuffer, FidoMessageTextKeepsCrLineEnds) {
    TTextBuffer text(5000);
    text.SetTextMode(TMemBuffer::TextCr);
    text.PutLine("\x01MSGID: 1:2/3 12345678");
    text.PutLine("Hello");
    text.PutString("two\nlines\r\n");
    text.Printf("--- %s\n", "Kazorin");
    EXPECT_EQ(Data(text), "\x01MSGID: 1:2/3 12345678\rHello\rtwo\rlines\r--- Kazorin\r");
    EXPECT_EQ(Lines(text), (std::vector<std::string>{"\x01MSGID: 1:2/3 12345678", "Hello", "two", "lines",
                                                     "--- Kazorin"}));
}

TEST(MemBuffer, ReadingLines) {
    struct Case {
        TMemBuffer::TText mode;
        std::string data;
        unsigned long size;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {TMemBuffer::TextCrLf, "a\r\nb\nc", 100, {"a", "b", "c"}},
        {TMemBuffer::TextCrLf, "a\rb\n", 100, {"a\rb"}},
        {TMemBuffer::TextCrLf, "\n\nx\n", 100, {"", "", "x"}},
        {TMemBuffer::Binary, "abcdef\n", 4, {"abc", "def"}},
        {TMemBuffer::Binary, "abc\r\nd", 4, {"abc", "", "d"}},
        {TMemBuffer::Binary, "abc\r\nd", 5, {"abc", "d"}},
        {TMemBuffer::TextCr, "a\rb\r\nc", 100, {"a", "b", "c"}},
        {TMemBuffer::TextCr, "a\nb\r", 100, {"a\nb"}},
        {TMemBuffer::TextCr, "abc\r\ndef", 4, {"abc", "def"}},
    };
    for (const Case& c : cases) {
        TLongBuffer b(16, 16);
        b.PutBlock(c.data.data(), c.data.size());
        b.SetTextMode(c.mode);
        EXPECT_EQ(Lines(b, c.size), c.lines) << "mode " << c.mode << " size " << c.size;
        char one[2];
        EXPECT_EQ(b.GetLine(one, 1), 0);
    }
}

TEST(MemBuffer, ReadingLinesAcrossRefills) {
    for (unsigned chunk : {1u, 2u, 3u, 7u}) {
        TDripBuffer b("one\r\ntwo\nthree\r\n\r\nfour", chunk, TMemBuffer::TextCrLf);
        EXPECT_EQ(Lines(b), (std::vector<std::string>{"one", "two", "three", "", "four"})) << chunk;
        TDripBuffer cr("a\r\nbb\rccc", chunk, TMemBuffer::TextCr);
        EXPECT_EQ(Lines(cr), (std::vector<std::string>{"a", "bb", "ccc"})) << chunk;
    }
}

TEST(MemBuffer, ReadingStrings) {
    TLongBuffer b(16, 16);
    b.PutBlock("abcdef\0gh\0tail", 14);
    char s[4];
    EXPECT_EQ(b.GetString(s, sizeof s), 1);
    EXPECT_STREQ(s, "abc");
    EXPECT_EQ(b.GetString(s, sizeof s), 1);
    EXPECT_STREQ(s, "def");
    EXPECT_EQ(b.GetString(s, sizeof s), 1);
    EXPECT_STREQ(s, "gh");
    EXPECT_EQ(b.GetLastCount(), 2u);

    TLongBuffer target(4, 4);
    EXPECT_EQ(b.GetString(target), 1) << "the data ended without NUL";
    EXPECT_EQ(std::string(target.GetPointer(0), target.GetUnread()), std::string("tail\0", 5));
    EXPECT_EQ(b.GetString(target), 0);
    EXPECT_EQ(b.GetString(s, sizeof s), 0);
    EXPECT_STREQ(s, "");

    TLongBuffer c(16, 16);
    c.PutBlock("long string\0x", 13);
    EXPECT_EQ(c.GetString(target), 1);
    EXPECT_STREQ(target.GetPointer(0), "long string");
    EXPECT_EQ(c.GetLastCount(), 11u);
    EXPECT_EQ(c.GetByte(), 'x');
}

TEST(MemBuffer, ReadingBlocksBytesAndBuffers) {
    TLongBuffer b(8, 8);
    EXPECT_EQ(b.GetByte(), -1);
    b.PutString("key=value;rest");
    char out[32] = {};
    EXPECT_TRUE(b.GetBlockChar(out, '=', sizeof out));
    EXPECT_STREQ(out, "key=");
    memset(out, 0, sizeof out);
    EXPECT_TRUE(b.GetBlock(out, 5)); // the stop character was reset
    EXPECT_STREQ(out, "value");
    EXPECT_EQ(b.GetByte(), ';');

    TLongBuffer target(2, 2);
    EXPECT_EQ(b.GetBuffer(target, 3), 1);
    EXPECT_EQ(Data(target), "res");
    EXPECT_EQ(b.GetBuffer(target, 10), 1);
    EXPECT_EQ(Data(target), "t");
    EXPECT_EQ(b.GetBuffer(target, 10), 0);
    EXPECT_EQ(b.GetBuffer(target, 0), 1);
    EXPECT_FALSE(b.GetBlock(out, 4));
}

TEST(MemBuffer, GrowsToTheLimitAndNoFurther) {
    TLongBuffer b(TMemBuffer::kMaxBufferSize - 3000, 4096);
    std::string fill(TMemBuffer::kMaxBufferSize - 3000, 'f');
    ASSERT_EQ(b.PutBlock(fill.data(), fill.size()), 1);
    EXPECT_EQ(b.GetBufferSize(), TMemBuffer::kMaxBufferSize - 3000);
    EXPECT_EQ(b.PutBlock(fill.data(), 100), 1);
    EXPECT_EQ(b.GetBufferSize(), TMemBuffer::kMaxBufferSize);
    std::string rest(2900, 'r');
    EXPECT_EQ(b.PutBlock(rest.data(), rest.size()), 1);
    EXPECT_EQ(b.PutBlock("x", 1), 0);
    EXPECT_EQ(b.GetUnread(), TMemBuffer::kMaxBufferSize);
    // Consuming makes room again without growing.
    EXPECT_EQ(b.SkipTail(10), 10u);
    EXPECT_EQ(b.PutBlock("0123456789", 10), 1);
    EXPECT_EQ(b.GetBufferSize(), TMemBuffer::kMaxBufferSize);
}

TEST(MemBuffer, QueueDrainedAsFilledKeepsItsSize) {
    TLongBuffer q(64, 64);
    char out[16];
    for (int i = 0; i < 1000; i++) {
        ASSERT_EQ(q.PutBlock("0123456789", 10), 1);
        ASSERT_TRUE(q.GetBlock(out, 10));
    }
    EXPECT_EQ(q.GetBufferSize(), 64u);
}

TEST(MemBuffer, SkipHeadStaysBetweenReadMarkAndSize) {
    TLongBuffer b(20, 20);
    b.PutString("abcde");
    EXPECT_EQ(b.SkipHead(-10), 0u);
    EXPECT_EQ(b.GetEndOfData(), 0u) << "no unwritten bytes may become data";

    b.PutString("abcdefgh");
    b.SkipTail(3);
    b.SkipHead(-100);
    EXPECT_EQ(b.GetEndOfData(), 3u);
    EXPECT_EQ(b.GetUnread(), 0u);
    EXPECT_EQ(b.GetByte(), -1);

    // Bytes written straight into the storage are taken in, up to the size.
    TLongBuffer raw(8, 8);
    memcpy(raw.GetPointer(0), "wxyz", 4);
    raw.SkipHead(4);
    EXPECT_EQ(Data(raw), "wxyz");
    raw.SkipHead(100);
    EXPECT_EQ(raw.GetEndOfData(), 8u);
    EXPECT_EQ(raw.GetPointer(1000), raw.GetPointer(8));
}

TEST(MemBuffer, RemoveAtSkipTailAndResize) {
    TLongBuffer b(16, 16);
    b.PutString("0123456789");
    b.SkipTail(2);
    b.RemoveAt(1, 3);  // below the read mark: ignored
    b.RemoveAt(10, 1); // at the end: ignored
    EXPECT_EQ(Data(b), "23456789");
    b.RemoveAt(4, 2);
    EXPECT_EQ(Data(b), "236789");
    EXPECT_EQ(b.GetPosition(), 4u);
    b.RemoveAt(6, 100);
    EXPECT_EQ(Data(b), "2367");
    EXPECT_EQ(b.SkipTail(100), 4u);

    b.PutString("keep");
    b.SkipTail(1);
    EXPECT_EQ(b.SetBufferSize(5), 1);
    EXPECT_EQ(b.GetReadMark(), 0u);
    EXPECT_EQ(Data(b), "eep");
    EXPECT_EQ(b.SetBufferSize(2), 1);
    EXPECT_EQ(b.GetUnread(), 0u) << "unread bytes that do not fit are dropped";
    EXPECT_EQ(b.SetBufferSize(TMemBuffer::kMaxBufferSize + 1), 0);
    EXPECT_EQ(b.GetBufferSize(), 2u);
    EXPECT_EQ(b.SetSizeCheck(1), 1);
    EXPECT_EQ(b.GetBufferSize(), 2u);
    EXPECT_EQ(b.SetBufferSize(0), 1);
    EXPECT_EQ(b.GetPointer(0), nullptr);
    EXPECT_EQ(b.PutString("again"), 1) << "a freed buffer grows back";
    EXPECT_EQ(Data(b), "again");
}

TEST(MemBuffer, PrintfAndDump) {
    TLongBuffer b(8, 8);
    std::string big(2000, 'z');
    b.Printf("%s", big.c_str());
    EXPECT_EQ(b.GetUnread(), 999u);

    TLongBuffer d(8, 8);
    d.PutBlock("ok\r\x01 x", 6);
    char dump[64];
    EXPECT_STREQ(d.GetAsText(dump, sizeof dump), "ok<0d>\r\n<01> x");
    EXPECT_EQ(d.GetUnread(), 6u) << "the dump consumes nothing";
    TLongBuffer oem(8, 8);
    oem.PutString("\x84");
    EXPECT_STREQ(oem.GetAsText(dump, sizeof dump), "\xe4") << "the dump is shown in the Windows set";
    char small[10];
    EXPECT_STREQ(d.GetAsText(small, sizeof small), "ok<0d>\r\n");
    std::string words;
    for (int i = 0; i < 20; i++)
        words += "word ";
    TLongBuffer w(128, 128);
    w.PutString(words.c_str());
    char wrapped[256];
    w.GetAsText(wrapped, sizeof wrapped);
    const char* brk = strstr(wrapped, "\r\n");
    ASSERT_NE(brk, nullptr);
    EXPECT_EQ(brk - wrapped, 74) << "a blank after more than 70 characters breaks the line";
}
