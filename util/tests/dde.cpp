// The DDE instance, its routing callback and the string and data wrappers.
#include "util/dde.h"

#include "util/ddeconv.h"

#include "tools/testkit/scratch.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// Whatever this program maps of the shared segment stays in a run directory of its own, away from
// other test programs running at the same time.
kaztest::TPrivateRunDirectory privateRunDirectory;

class DdeWrappers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = kaztest::MakeShortScratchDir("kazutil-dde");
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        setenv("KAZORIN_SERVER", "UtilDde", 1);
    }
    static void TearDownTestSuite() { kaztest::RemoveTree(dir); }
    static inline std::string dir;

    HDDEDATA Data(const std::string& bytes) {
        return DdeCreateDataHandle(instance.GetInstId(), bytes.data(), bytes.size(), 0, nullptr, CF_TEXT, 0);
    }

    TDdeInstance instance{nullptr};
};

TEST_F(DdeWrappers, InstanceIsFoundByItsProgram) {
    EXPECT_NE(instance.GetInstId(), 0u);
    EXPECT_EQ(TDdeInstance::GetTaskInstance(), &instance);
    TDdeString s("Vesk");
    EXPECT_EQ(s.GetInstId(), instance.GetInstId());
}

TEST_F(DdeWrappers, StringCopiesKeepTheCountRight) {
    TDdeString probe("Marrok");
    HSZ h = probe.GetHandle();
    unsigned before = kazplat::DdeStringHandleRefs(h);
    {
        TDdeString a("MARROK");
        EXPECT_EQ(a.GetHandle(), h);
        TDdeString b(a);
        TDdeString c(h);
        EXPECT_EQ(kazplat::DdeStringHandleRefs(h), before + 3);
        TDdeString d("Other");
        HSZ other = d.GetHandle();
        d = a; // frees its own, takes a reference on a's
        EXPECT_EQ(kazplat::DdeStringHandleRefs(other), 0u);
        d = d;
        EXPECT_EQ(kazplat::DdeStringHandleRefs(h), before + 4);
        EXPECT_EQ(b.KeepStringHandle(), 1);
        EXPECT_EQ(kazplat::DdeStringHandleRefs(h), before + 5);
        DdeFreeStringHandle(b.GetInstId(), h); // the kept reference is the caller's to free
        EXPECT_EQ(b.FreeStringHandle(), 1);
        EXPECT_EQ(b.FreeStringHandle(), 0); // nothing left to free
    }
    EXPECT_EQ(kazplat::DdeStringHandleRefs(h), before);
    {
        // Re-made from its own, last reference: the handle must survive.
        TDdeString alone("OnlyMine");
        HSZ mine = alone.GetHandle();
        EXPECT_EQ(alone.CreateStringHandle(mine), mine);
        EXPECT_EQ(kazplat::DdeStringHandleRefs(mine), 1u);
    }
    TDdeString none(static_cast<const char*>(nullptr));
    EXPECT_EQ(none.GetHandle(), nullptr);
    EXPECT_EQ(none.KeepStringHandle(), 0);
}

TEST_F(DdeWrappers, TextCopiesOfReceivedData) {
    struct Case {
        std::string sent;
        std::string text;
        unsigned size;
    } cases[] = {
        {std::string("ab", 2), "ab", 3},   // no terminator: one is appended, nothing is lost
        {std::string("ab\0", 3), "ab", 3}, // the sender's own
        {std::string(), "", 1},
        {std::string("a\0b", 3), "a", 4}, // a text ends at its first NUL
    };
    unsigned live = kazplat::DdeLiveDataHandles();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        TDdeXDataString s(Data(k.sent));
        EXPECT_STREQ(s.GetText(), k.text.c_str());
        EXPECT_EQ(s.GetSize(), k.size);
    }
    EXPECT_EQ(kazplat::DdeLiveDataHandles(), live); // each owned its handle
    TDdeXDataString empty(nullptr);
    EXPECT_STREQ(empty.GetText(), "");

    TDdeXData raw(Data(std::string("x\0y", 3)));
    EXPECT_EQ(raw.GetSize(), 3);
    EXPECT_EQ(std::string(raw.GetData(), 3), std::string("x\0y", 3));
    // The size is 16 bits: longer data is cut to what fits, never wrapped.
    TDdeXData big(Data(std::string(70000, 'z')));
    EXPECT_EQ(big.GetSize(), 65535);
    TDdeXDataString bigText(Data(std::string(70000, 'z')));
    EXPECT_EQ(strlen(bigText.GetText()), 65534u);
}

TEST_F(DdeWrappers, CreatedDataAndMappedData) {
    TDdeString item("A");
    TDdeCreateData d;
    ASSERT_NE(d.Initialize(nullptr, 0, 0, item, CF_TEXT, 1), nullptr);
    d.AddLine("Exit");
    d.AddNull();
    EXPECT_EQ(d.IsOwner(), 0); // handed to the DDE layer by whoever answers with it
    {
        TDdeAccessData m(d.GetHandle());
        ASSERT_EQ(m.GetSize(), 7u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.GetPointer()), 7),
                  std::string("Exit\r\n\0", 7));
    }
    char buf[4];
    EXPECT_EQ(d.GetData(buf, sizeof buf, 2), 4u); // still there after the mapping ended
    EXPECT_EQ(std::string(buf, 4), "it\r\n");
    EXPECT_EQ(d.GetData(nullptr, 0, 0), 7u);
    d.FreeDataHandle();
    EXPECT_EQ(d.GetHandle(), nullptr);
}

// A server and a client of one service and topic, recording what reaches them.
struct Server : TDdeServer {
    using TDdeServer::TDdeServer;
    int connects = 0;
    int XConnect(tagCONVCONTEXT* c, int same) override {
        ++connects;
        return TDdeServer::XConnect(c, same);
    }
};

TEST_F(DdeWrappers, RoutingOfTransactions) {
    // Nothing owns an unknown conversation, and an unknown name finds nobody.
    TDdeString vesk("Vesk"), kazorin("Kazorin"), other("Other");
    EXPECT_EQ(
        TheDdeCallback(XTYP_EXECUTE, CF_TEXT, reinterpret_cast<HCONV>(0x1234), vesk, nullptr, nullptr, 0, 0),
        nullptr);
    EXPECT_EQ(TheDdeCallback(XTYP_CONNECT, 0, nullptr, other, kazorin, nullptr, 0, 0), nullptr);
    EXPECT_EQ(TheDdeCallback(XTYP_CONNECT, 0, nullptr, nullptr, kazorin, nullptr, 0, 0), nullptr);

    // Two servers of the same names: connects go to the first one made.
    Server first("Kazorin", "Vesk"), second("Kazorin", "Vesk");
    TDdeClient client("kazorin", "VESK", CF_TEXT);
    ASSERT_EQ(client.Connect(), 1);
    EXPECT_EQ(first.connects, 1);
    EXPECT_EQ(second.connects, 0);
    EXPECT_EQ(first.GetConversationCount(), 1);
    EXPECT_EQ(instance.FindServer(first.GetConversation(0)), &first);
    EXPECT_EQ(instance.FindClient(client.GetConversation()), &client);
    EXPECT_EQ(instance.FindServer(kazorin, vesk), &first);
    EXPECT_EQ(instance.FindClient(kazorin, vesk), &client);
    EXPECT_EQ(instance.FindServer(nullptr), nullptr);
}

TEST(DdeWithoutInstance, EverythingFailsQuietly) {
    TDdeString s("Vesk");
    EXPECT_EQ(s.GetInstId(), 0u);
    EXPECT_EQ(s.GetHandle(), nullptr);
    TDdeClient client("Kazorin", "Vesk", CF_TEXT);
    EXPECT_EQ(client.Connect(), 0);
    EXPECT_EQ(client.ExecuteInfo("Show"), 0);
    EXPECT_EQ(TheDdeCallback(XTYP_CONNECT, 0, nullptr, nullptr, nullptr, nullptr, 0, 0), nullptr);
}

} // namespace
