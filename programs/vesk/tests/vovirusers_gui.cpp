// The Vovir user export of the server (command 752) against the stand-in database: user.csv with
// its header and one quoted line per user, the question answered No, an empty user list and a
// database that is not there.
#include "app/abort.h"
#include "app/tests/support/testframe.h"
#include "platform/msgbox.h"
#include "programs/vesk/veskjobs.h"
#include "tools/testkit/files.h"
#include "tools/testkit/vovirserver.h"
#include "util/dde.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

kaztest::TPrivateRunDirectory gRun;

class VovirUsers : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kaztest::TVovirServer::IsBuilt())
            GTEST_SKIP() << "the stand-in server " << kaztest::TVovirServer::Program() << " is not built";
        TAbortButton::SetStartupComplete();
        app = new kaztest::TTestApplication;
        frame = kaztest::ShowTestFrame(*app);
        ASSERT_NE(frame, nullptr);
        kazplat::SetMessageBoxResponder([this](const kazplat::TMessageBoxRequest& r) {
            asked.push_back(r.caption + "|" + r.text);
            return answer;
        });
    }
    void TearDown() override {
        kazplat::SetMessageBoxResponder({});
        delete app;
        kazwin::ProcessEvents();
    }
    std::string Csv() const { return kaztest::ReadFile(install.Root() + "/data/user.csv"); }

    kaztest::TTestInstall install{"VovirUsersTest"};
    TDdeInstance dde{nullptr};
    kaztest::TVovirServer server;
    kaztest::TTestApplication* app = nullptr;
    TZazFrameWindow* frame = nullptr;
    int answer = IDYES;
    std::vector<std::string> asked;
};

TEST_F(VovirUsers, WritesTheHeaderAndOneQuotedLinePerUser) {
    ASSERT_TRUE(server.Start({"Fido:Fido::Gateway", "jdoe:John::Public", "smith:John, Jr:Q:O\"Neil"},
                             install.server));
    EXPECT_EQ(ExportVovirUsers(*frame), 1);
    EXPECT_EQ(Csv(), "ID,First,Middle,Last,Handle\n"
                     "1,Fido,,Gateway,Fido\n"
                     "2,John,,Public,jdoe\n"
                     "3,\"John, Jr\",Q,\"O\"\"Neil\",smith\n");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].rfind(
                  "Export|This will create 'user.csv' file in '" + install.Root() + "/data' directory.", 0),
              0u)
        << asked[0];
}

TEST_F(VovirUsers, NoLeavesTheFileAndAnEmptyListGivesTheHeader) {
    ASSERT_TRUE(server.Start({}, install.server));
    mkdir((install.Root() + "/data").c_str(), 0700);
    std::ofstream(install.Root() + "/data/user.csv") << "old contents\n";
    answer = IDNO;
    EXPECT_EQ(ExportVovirUsers(*frame), 1);
    EXPECT_EQ(Csv(), "old contents\n");
    answer = IDYES;
    EXPECT_EQ(ExportVovirUsers(*frame), 1);
    EXPECT_EQ(Csv(), "ID,First,Middle,Last,Handle\n");
}

TEST_F(VovirUsers, AFileThatCannotBeCreatedIsReported) {
    ASSERT_TRUE(server.Start({"Fido"}, install.server));
    // The data directory is taken by a file.
    std::ofstream(install.Root() + "/data") << "in the way";
    EXPECT_EQ(ExportVovirUsers(*frame), 1);
    EXPECT_EQ(kaztest::ReadFile(install.Root() + "/data"), "in the way");
}

TEST_F(VovirUsers, WithoutTheDatabaseNothingIsAskedOrWritten) {
    EXPECT_EQ(ExportVovirUsers(*frame), 0);
    EXPECT_TRUE(asked.empty());
    EXPECT_NE(access((install.Root() + "/data/user.csv").c_str(), F_OK), 0);
}

} // namespace
