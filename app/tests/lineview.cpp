// The formatted-line array of the line view: its checks report a bad call in a box and go on.
#include "app/lineview.h"
#include "platform/msgbox.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct Boxes {
    Boxes() {
        kazplat::SetMessageBoxResponder([this](const kazplat::TMessageBoxRequest& r) {
            seen.push_back(r.caption + ": " + r.text);
            return IDOK;
        });
    }
    ~Boxes() { kazplat::SetMessageBoxResponder(nullptr); }
    std::vector<std::string> seen;
};

TSmartLinePosition At(long line, int64_t top, int64_t height = 10) {
    TSmartLinePosition p;
    p.line = line;
    p.top = top;
    p.height = height;
    return p;
}

TEST(LinePositions, BadRemovalsAreReportedAndCutOrRefused) {
    Boxes boxes;
    TLinPositionArray a;
    for (long n = 0; n < 4; ++n)
        a.Add(At(n, n * 10));
    struct {
        int item, n;
        int left;
        const char* box;
    } const cases[] = {
        {-1, 1, 4, "SMARTV2: line 95: item >= 0"},
        {5, 1, 4, "SMARTV2: line 96: item <= NItems"},
        {0, -1, 4, "SMARTV2: line 99: n >= 0"},
        {2, 9, 2, "SMARTV2: line 102: n <= NItems - item"},
    };
    for (auto& c : cases) {
        boxes.seen.clear();
        a.Remove(c.item, c.n);
        EXPECT_EQ(a.GetN(), c.left) << c.box;
        ASSERT_FALSE(boxes.seen.empty()) << c.box;
        EXPECT_EQ(boxes.seen.front(), c.box);
    }
    boxes.seen.clear();
    a.Remove(0, 1);
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(a[0].line, 1);
    EXPECT_EQ(a.Find(1), 0);
    EXPECT_EQ(a.Find(0), TLinPositionArray::NotFound);
}

TEST(LinePositions, SortedByLineAndGrownPastTheirStep) {
    TLinPositionArray a;
    for (long n = 250; n-- > 0;)
        a.Add(At(n - 100, 0));
    a.Sort();
    ASSERT_EQ(a.GetN(), 250);
    for (int i = 0; i < 250; ++i)
        ASSERT_EQ(a[i].line, i - 100);
    // Neighbours by geometry.
    TSmartLinePosition p = At(7, 70, 12), before, after;
    before.height = 9;
    before.InsertBefore(p);
    after.InsertAfter(p);
    EXPECT_EQ(before.line, 6);
    EXPECT_EQ(before.top, 61);
    EXPECT_EQ(after.line, 8);
    EXPECT_EQ(after.top, 82);
    // Positions far down a document of 2^31 lines do not overflow.
    TSmartLinePosition far = At(2147483000L, int64_t(2147483000L) * 40, 40);
    after.InsertAfter(far);
    EXPECT_EQ(after.top, int64_t(2147483001L) * 40);
}

} // namespace
