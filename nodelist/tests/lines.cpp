// The block line reader: line ends, the end-of-file mark, offsets, CR LF split across two blocks, and
// lines longer than a block.
#include "nodelist/lines.h"

#include "nodelist/tests/support/nltest.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct Line {
    std::string text;
    uint32_t offset;
    int cut;
    bool operator==(const Line& o) const { return text == o.text && offset == o.offset && cut == o.cut; }
};

std::ostream& operator<<(std::ostream& os, const Line& l) {
    return os << "{" << l.text.substr(0, 40) << "(" << l.text.size() << ")@" << l.offset
              << (l.cut ? " cut" : "") << "}";
}

std::vector<Line> All(TNlLineReader& r) {
    std::vector<Line> out;
    const char* t;
    unsigned n;
    uint32_t off;
    while (r.Next(t, n, off))
        out.push_back({std::string(t, n), off, r.GetCut()});
    return out;
}

} // namespace

TEST(NodelistLines, EndsMarksAndOffsets) {
    const struct {
        const char* what;
        std::string bytes;
        std::vector<Line> lines;
    } cases[] = {
        {"CR LF", "ab\r\ncd\r\n", {{"ab", 0, 0}, {"cd", 4, 0}}},
        {"LF and lone CR", "ab\ncd\ref\r\n", {{"ab", 0, 0}, {"cd", 3, 0}, {"ef", 6, 0}}},
        {"empty lines", "\r\n\r\nx", {{"", 0, 0}, {"", 2, 0}, {"x", 4, 0}}},
        {"final mark", "ab\r\n\x1a", {{"ab", 0, 0}}},
        {"mark ends the data",
         "ab\r\ncd\x1a"
         "ef\r\n",
         {{"ab", 0, 0}, {"cd", 4, 0}}},
        {"no final line end", "ab\r\ncd", {{"ab", 0, 0}, {"cd", 4, 0}}},
        {"nothing", "", {}},
        {"LF-only lines longer than the scan window",
         std::string(700, 'a') + "\n" + std::string(1100, 'b') + "\n" + std::string(1500, 'c') + "\x1a",
         {{std::string(700, 'a'), 0, 0},
          {std::string(1100, 'b'), 701, 0},
          {std::string(1500, 'c'), 1802, 0}}},
        {"a lone CR far on",
         std::string(1030, 'a') + "\rb\r\n",
         {{std::string(1030, 'a'), 0, 0}, {"b", 1031, 0}}},
    };
    TNlFixture fx;
    for (const auto& c : cases) {
        TNlLineReader mem;
        mem.OpenMemory(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(All(mem), c.lines) << c.what;
        fx.Write("f", c.bytes);
        TNlLineReader file;
        ASSERT_TRUE(file.Open(fx.Path("f").c_str()));
        EXPECT_EQ(All(file), c.lines) << c.what;
        ASSERT_TRUE(file.Rewind());
        EXPECT_EQ(All(file), c.lines) << c.what << " again";
    }
}

TEST(NodelistLines, EachEndAroundTheScanWindow) {
    for (const char* end : {"\r\n", "\n", "\r", "\x1a"})
        for (unsigned n = 505; n <= 520; ++n) {
            std::string bytes = std::string(n, 'x') + end + "y\r\n";
            TNlLineReader r;
            r.OpenMemory(bytes.data(), bytes.size());
            std::vector<Line> want = {{std::string(n, 'x'), 0, 0}};
            if (end[0] != 0x1a) want.push_back({"y", uint32_t(n + strlen(end)), 0});
            EXPECT_EQ(All(r), want) << n << " " << int(end[0]);
        }
}

TEST(NodelistLines, BlockBoundariesAndLongLines) {
    const unsigned B = TNlLineReader::BlockSize;
    TNlFixture fx;
    // CR LF split by the block end, for each position near it.
    for (unsigned first = B - 3; first <= B + 2; ++first) {
        std::string a(first, 'a');
        std::string bytes = a + "\r\nnext\r\n";
        fx.Write("f", bytes);
        TNlLineReader r;
        ASSERT_TRUE(r.Open(fx.Path("f").c_str()));
        std::vector<Line> want;
        if (first > B)
            want = {{a.substr(0, B), 0, 1}, {"next", first + 2, 0}};
        else
            want = {{a, 0, 0}, {"next", first + 2, 0}};
        EXPECT_EQ(All(r), want) << first;
    }
    // Many lines across several blocks keep their offsets.
    std::string many;
    std::vector<Line> want;
    for (int i = 0; i < 20000; ++i) {
        std::string l = ",", n = std::to_string(i);
        l += n + ",Name_" + n + ",Place,Sysop,1-555-" + n + ",9600,CM";
        want.push_back({l, uint32_t(many.size()), 0});
        many += l + "\r\n";
    }
    fx.Write("many", many + "\x1a");
    TNlLineReader r;
    ASSERT_TRUE(r.Open(fx.Path("many").c_str()));
    EXPECT_EQ(All(r), want);
    // A line longer than a block: its first part, then the next line whole.
    std::string huge(3 * B, 'h');
    fx.Write("huge", "x\r\n" + huge + "\r\ny\r\n");
    ASSERT_TRUE(r.Open(fx.Path("huge").c_str()));
    EXPECT_EQ(All(r),
              (std::vector<Line>{{"x", 0, 0}, {huge.substr(0, B), 3, 1}, {"y", uint32_t(3 * B + 5), 0}}));
    EXPECT_FALSE(r.Open(fx.Path("missing").c_str()));
}
