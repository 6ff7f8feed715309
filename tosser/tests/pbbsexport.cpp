// The PowerBBS netmail export: new forum messages move into the netmail area as local private
// netmail, handled ones stay, and the forum's own address stands in for a missing origin.
#include "support/tosstest.h"

#include <gtest/gtest.h>

using namespace tosstest;

namespace {

const TAddress ForumAddress(2, 999, 20, 0);

class PowerBBSExport : public ::testing::Test {
protected:
    void SetUp() override {
        setup.AddBaseDir("PBBS", 8, 4, setup.Path("pbbs"));
        mkdir(setup.Path("pbbs").c_str(), 0700);
        setup.Edit<TMsgBaseOptions>(
            "PBBS", [](TMsgBaseOptions& b) { szcopy(b.OriginAka, "2:999/20", sizeof b.OriginAka); });
        setup.AddArea("PBBSMAIL", "PBBS", "netmail", "");
        SetForum("PBBSMAIL");
    }
    void SetForum(const char* tag) {
        TProfileFullPath ini(setup.Path("ini").c_str());
        TMailerProfile mailer(ini);
        TPowerBBSOptions p{};
        mailer.GetData(p);
        szcopy(p.PowerEmailArea, tag, sizeof p.PowerEmailArea);
        mailer.WriteData(p);
    }
    // Writes messages into the forum as the bulletin board would.
    void Post(const char* subject, uint32_t attr, const TAddress& orig, const TAddress& dest) {
        TOpenAreas open(setup, quiet);
        TMsgArea forum(open.list, "PBBSMAIL");
        ASSERT_TRUE(OpenOrCreateArea(forum, true));
        TFidoMsg m(quiet);
        m.CreateMessage(orig, dest, "Board User", "Far Away", subject, TFidoAttr(attr));
        m.Text.PutBlock("Netmail from the board\r", 23);
        ASSERT_TRUE(forum.WriteMessage(m));
        CloseArea(forum);
    }
    bool Run(TCaptureLog& log) {
        TAbortButton::SetStartupComplete();
        TAbortButton button(log);
        TFidoTosser tosser(log, button, setup.root.Path().c_str());
        tosser.SetJobs("PowerEmail");
        return tosser.RunJobs();
    }

    kaztest::TPrivateRunDirectory run;
    TTossSetup setup;
    TCaptureLog quiet;
};

TEST_F(PowerBBSExport, NewMessagesMoveAsLocalPrivateNetmail) {
    const TAddress far(1, 2, 3, 0);
    Post("No origin", 0, TAddress(), far);
    Post("Already sent", TFidoAttr::Sent, TAddress(2, 999, 5, 0), far);
    Post("With origin", TFidoAttr::Crash | TFidoAttr::FileAttach, TAddress(2, 999, 5, 0), far);
    TCaptureLog log;
    ASSERT_TRUE(Run(log));
    EXPECT_TRUE(log.Has("PowerBBS netmail folder: "));
    EXPECT_TRUE(log.Has("2 messages exported"));
    ASSERT_EQ(setup.Subjects("Netmail"), (std::vector<std::string>{"No origin", "With origin"}));
    EXPECT_EQ(setup.Subjects("PBBSMAIL"), std::vector<std::string>{"Already sent"});
    const TAddress origins[] = {ForumAddress, TAddress(2, 999, 5, 0)};
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        auto m = setup.Message("Netmail", i, quiet);
        ASSERT_TRUE(m);
        EXPECT_EQ((uint32_t)m->Attr & ~TFidoAttr::JamSecond,
                  (uint32_t)(TFidoAttr::Local | TFidoAttr::Private));
        EXPECT_EQ(m->Orig, origins[i]);
        EXPECT_STREQ(m->Header.fromUserName, "Board User");
        EXPECT_STREQ(m->Header.toUserName, "Far Away");
    }
    // A second run finds nothing new.
    TCaptureLog again;
    ASSERT_TRUE(Run(again));
    EXPECT_TRUE(again.Has("0 messages exported"));
    EXPECT_EQ(setup.Subjects("Netmail").size(), 2u);
}

TEST_F(PowerBBSExport, MissingForumFilesAreCreatedAndAnUnknownTagFails) {
    TCaptureLog log;
    ASSERT_TRUE(Run(log));
    EXPECT_TRUE(log.Has("0 messages exported"));
    SetForum("NO.SUCH.AREA");
    TCaptureLog unknown;
    EXPECT_FALSE(Run(unknown));
    EXPECT_TRUE(unknown.Has("Unable to open PowerBBS Netmail forum"));
}

} // namespace
