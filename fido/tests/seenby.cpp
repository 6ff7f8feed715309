// Tear, origin, SEEN-BY, PATH and Via lines: stripping, putting back and building for forwarding.
#include "fido/message.h"
#include "fido/numtext.h"

#include "support/fidotest.h"

#include <gtest/gtest.h>

namespace {

std::string Body(const TFidoMsg& m) {
    return std::string(m.GetTextStart(), m.GetTextLength());
}

std::vector<std::string> Lines(const TKludge& kind) {
    std::vector<std::string> out;
    TKludgeLines walk(kind);
    while (const char* l = walk.GetNext())
        out.emplace_back(l);
    return out;
}

void AddList(TAddressList& list, const char* text) {
    TAddressX parser(2, 0, 0, 0);
    list.ParseList(parser, text);
}

class SeenByTest : public ::testing::Test {
protected:
    TCaptureLog log;
    TFidoMsg msg{log};

    // A message read from a text, as the readers leave it.
    void Load(const std::string& text) {
        msg.Flush(0);
        TLongBuffer in(text.size() + 1, 100);
        in.PutBlock(text.data(), text.size());
        in.PutBlock("", 1);
        msg.ReadMessageText(in);
    }
    void MakeEcho() { Load("AREA:A.B\rBody\r"); }
};

TEST_F(SeenByTest, EmptyLinesAtEndBecomeTwoCr) {
    Load("Text \r\r \r");
    msg.Text.PutBlock("\r\r  \0\0", 6);
    msg.StripEmptyLinesAtEnd();
    EXPECT_EQ(Body(msg), "Text\r\r");
    msg.Flush(0);
    msg.StripEmptyLinesAtEnd();
    EXPECT_EQ(Body(msg), "\r\r");
}

TEST_F(SeenByTest, TearLineAloneOrWithItsText) {
    // "---" alone is a tear line (FTS-0004): taken out as an empty tear and written back as it came.
    const struct {
        const char *text, *body, *tear, *written;
    } cases[] = {
        {"Body\r---\r", "Body\r", "", "Body\r\r---\r"},
        {"Body\r\r---\r * Origin: x (1:2/3)\r", "Body\r\r", "", "Body\r\r---\r * Origin: x (1:2/3)\r"},
        {"Body\r--- \r", "Body\r", "", "Body\r\r---\r"},
        {"Body\r--- Tosser 1\r * Origin: x (1:2/3)\r", "Body\r", "Tosser 1",
         "Body\r\r--- Tosser 1\r * Origin: x (1:2/3)\r"},
        // Not tear lines: more dashes, or text without the blank.
        {"Body\r----\r", "Body\r----\r", nullptr, "Body\r----\r\r"},
        {"Body\r---x\r", "Body\r---x\r", nullptr, "Body\r---x\r\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Load(c.text);
        EXPECT_EQ(Body(msg), c.body);
        if (c.tear)
            EXPECT_EQ(Lines(msg.SubFields.Tear), std::vector<std::string>{c.tear});
        else
            EXPECT_EQ(msg.SubFields.Tear.GetLineCount(), 0);
        msg.AddTearKludges();
        EXPECT_EQ(Body(msg), c.written);
    }
}

TEST_F(SeenByTest, ABareTearLineLeavesOnceWhenTheTossersTearReplacesIt) {
    // A post ending in "---" and its origin: the exporter puts its own tear in place of an empty one.
    Load("AREA:A.B\rHello\r\r---\r * Origin: Reader (2:5020/1)\r");
    if (!TFidoSubFields::GetText(msg.SubFields.Tear)[0]) msg.SubFields.SetTear(nullptr);
    msg.AddTearKludges();
    const std::string out = Body(msg);
    size_t tears = 0;
    for (size_t p = 0; (p = out.find("\r---", p)) != std::string::npos; ++p)
        ++tears;
    EXPECT_EQ(tears, 1u) << out;
    EXPECT_EQ(out, std::string("Hello\r\r--- ") + GetFidoVersionText() + "\r * Origin: Reader (2:5020/1)\r");
}

TEST_F(SeenByTest, OnlyLinesThatEndTheTextAreTaken) {
    Load("--- not a tear here\rBody goes on\r");
    EXPECT_EQ(msg.SubFields.Tear.GetLineCount(), 0);
    EXPECT_EQ(Body(msg), "--- not a tear here\rBody goes on\r");
}

TEST_F(SeenByTest, StripAndAddAreStable) {
    const std::string text = "AREA:A.B\r\001MSGID: 2:1/1 1\rBody\r\r--- t\r * Origin: o (2:1/1)\r"
                             "SEEN-BY: 1/1 2\r\001PATH: 1/1\r\001Via x\r";
    Load(text);
    EXPECT_EQ(Body(msg), "Body\r\r");
    EXPECT_EQ(Lines(msg.SubFields.Via), std::vector<std::string>{"x"});
    msg.AddEndKludges();
    const std::string once = Body(msg);
    EXPECT_EQ(once, "Body\r\r--- t\r * Origin: o (2:1/1)\rSEEN-BY: 1/1 2\r\001PATH: 1/1\r\001Via x\r");
    msg.AddEndKludges();
    msg.StripTearKludges();
    msg.AddEndKludges();
    EXPECT_EQ(Body(msg), once);
}

TEST_F(SeenByTest, SeenByIsSortedAndZoneFiltered) {
    MakeEcho();
    TAddressList seen(10, 10);
    AddList(seen, "2:5020/1 2:5020/2 2:5030/1 1:100/1 2:5020/2 2:5020/2.7");
    msg.AddSeenList(seen);
    msg.SetSeenPathKludges(TAddress(2, 5020, 1, 0), TAddress(2, 5020, 2, 0));
    EXPECT_EQ(Lines(msg.SubFields.SeenBy), std::vector<std::string>{"5020/1 2 5030/1"});
    // The Type 2000 writer sends the list whole, all zones included.
    EXPECT_EQ(msg.Imp->SeenByOut.GetItemsInContainer(), 5);
}

TEST_F(SeenByTest, PathKeepsOrderAndFirstOccurrence) {
    MakeEcho();
    AddList(msg.Imp->PathIn, "2:5030/1 2:5020/1");
    msg.SetSeenPathKludges(TAddress(2, 5040, 9, 0), TAddress(2, 5020, 2, 0));
    EXPECT_EQ(Lines(msg.SubFields.Path), std::vector<std::string>{"5030/1 5020/1 5040/9"});
    msg.Imp->PathIn.Flush();
    AddList(msg.Imp->PathIn, "2:5030/1 2:5020/1");
    msg.SetSeenPathKludges(TAddress(2, 5030, 1, 0), TAddress(2, 5020, 2, 0));
    EXPECT_EQ(Lines(msg.SubFields.Path), std::vector<std::string>{"5030/1 5020/1"});
}

TEST_F(SeenByTest, LongListsWrapAt70) {
    MakeEcho();
    TAddressList many(50, 50);
    for (int i = 1; i <= 40; i++)
        many.Add(TAddressX(2, 5020, (uint16_t)(i * 100), 0));
    many.Add(TAddressX(2, 6000, 1, 0));
    msg.AddSeenList(many);
    msg.SetSeenPathKludges(TAddress(2, 5020, 100, 0), TAddress(2, 5020, 200, 0));
    const auto lines = Lines(msg.SubFields.SeenBy);
    ASSERT_GT(lines.size(), 2u);
    for (const std::string& l : lines) {
        EXPECT_LE(l.size() + 9, 70u) << l; // "SEEN-BY: " and the text
        EXPECT_NE(l.find('/'), std::string::npos) << "each line starts with net/node: " << l;
    }
    // Put back into the text, the lines read in again give the same addresses.
    msg.AddEndKludges();
    const std::string text = "AREA:A.B\r" + Body(msg);
    TFidoMsg again(log);
    TLongBuffer in(text.size() + 1, 100);
    in.PutBlock(text.data(), text.size() + 1);
    again.ReadMessageText(in);
    again.ParseSeenPathLists(2);
    EXPECT_EQ(again.Imp->SeenByIn.GetItemsInContainer(), 41);
}

TEST_F(SeenByTest, NetmailLosesSeenByAndPath) {
    Load("Body\r\rSEEN-BY: 1/1\r\001PATH: 1/1\r");
    ASSERT_EQ(msg.SubFields.SeenBy.GetLineCount(), 1);
    msg.SetSeenPathKludges(TAddress(2, 1, 1, 0), TAddress(2, 1, 2, 0));
    EXPECT_EQ(msg.SubFields.SeenBy.GetLineCount(), 0);
    EXPECT_EQ(msg.SubFields.Path.GetLineCount(), 0);
}

TEST_F(SeenByTest, HiddenSeenByGoesToTheKludges) {
    Load("AREA:A.B\rBody\rSEEN-BY: 1/1 2\rSEEN-BY: 3/4\r");
    msg.HideSeenList();
    TLongBuffer out(2000, 1000);
    ASSERT_TRUE(msg.WriteMessageText(out));
    const std::string s(out.GetPointer(0), out.GetEndOfData());
    EXPECT_NE(s.find("\001SEEN-BY: 1/1 2\r\001SEEN-BY: 3/4\r"), std::string::npos);
    EXPECT_EQ(s.find("\rSEEN-BY:"), std::string::npos);
}

TEST_F(SeenByTest, ListsFromLinesTakeMissingParts) {
    Load("AREA:A.B\rBody\rSEEN-BY: 5020/1 2 5030/7\r\001PATH: 5030/7 5020/1\r");
    msg.ParseSeenPathLists(2);
    ASSERT_EQ(msg.Imp->SeenByIn.GetItemsInContainer(), 3);
    EXPECT_EQ(msg.Imp->SeenByIn.GetItem(1), TAddress(2, 5020, 2, 0));
    ASSERT_EQ(msg.Imp->PathIn.GetItemsInContainer(), 2);
    EXPECT_EQ(msg.Imp->PathIn.GetItem(0), TAddress(2, 5030, 7, 0));
}

} // namespace

namespace {

TEST(NetNodeList, ReadsAsTheAddressGrammar) {
    const char* texts[] = {
        "5020/1 2 5030/7", "  5020/1,2\t3 ", "1:2/3 4 5/6",        "5020/1.5 3 4/5", "99999/1 2",
        "5020/ 7",         "/5 6",           "2:5020/1@fidonet 3", "abc 5020/1",     "",
        "0/0 0",
    };
    for (const char* text : texts) {
        TAddressList fast(10, 10), full(10, 10);
        TAddressX a(2, 0, 0, 0), b(2, 0, 0, 0);
        ParseNetNodeList(fast, a, text);
        full.ParseList(b, text);
        ASSERT_EQ(fast.GetItemsInContainer(), full.GetItemsInContainer()) << text;
        for (int i = 0; i < fast.GetItemsInContainer(); i++)
            EXPECT_EQ(fast.GetItem(i), full.GetItem(i)) << text << " #" << i;
        EXPECT_EQ(TAddress(a), TAddress(b)) << text;
    }
}

TEST(AddressText, SameAsTheAddressGrammar) {
    const TAddress cases[] = {
        {0, 0, 0, 0},  {2, 5020, 1, 0},  {2, 5020, 1, 7}, {1, 2, 3, 4}, {65535, 65535, 65535, 65535},
        {10, 0, 9, 0}, {9, 10, 99, 100}, {3, 65534, 0, 1}};
    for (const TAddress& a : cases) {
        char fast[TAddressString::Size], full[TAddressString::Size];
        const unsigned n = PutAddressText(fast, a);
        TAddressX(a).GetAddress(full);
        EXPECT_STREQ(fast, full);
        EXPECT_EQ(n, strlen(full)) << full;
    }
}

} // namespace
