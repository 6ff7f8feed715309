// File request answers on real folders: what is sent, what the reply says, and that nothing outside
// the areas and magic names leaves the system.
#include "engine/freq.h"

#include "tools/testkit/capturelog.h"
#include "tools/testkit/files.h"
#include "tools/testkit/scratch.h"
#include "util/strings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

void Write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class FileRequest : public ::testing::Test {
protected:
    void SetUp() override {
        Write(dir + "/pub/a.txt", "A");
        Write(dir + "/pub/b.txt", "B");
        Write(dir + "/priv/c.zip", "C");
        Write(dir + "/pub2/c.zip", "C2");
        Write(dir + "/outside.txt", "SECRET");
        Write(dir + "/magic/list1.txt", "L1");
        std::error_code ec;
        fs::create_symlink(dir + "/outside.txt", dir + "/pub/link.txt", ec);
        server.areas.push_back(Area("PRIV", dir + "/priv", "Sesame", ""));
        server.areas.push_back(Area("PUB", dir + "/pub", "", ""));
        server.areas.push_back(Area("PUB2", dir + "/pub2", "", ""));
        TMagicRequestOptions m{};
        szcopy(m.Tag, "FILES", sizeof m.Tag);
        szcopy(m.Name, "All lists", sizeof m.Name);
        szcopy(m.MagicFiles, (dir + "/magic/*.txt").c_str(), sizeof m.MagicFiles);
        szcopy(m.MagicPassword, "Magic", sizeof m.MagicPassword);
        m.MagicEnabled = 1;
        server.magics.push_back(m);
    }
    void TearDown() override { kaztest::RemoveTree(dir); }
    static TFileAreaOptions Area(const char* tag, const std::string& path, const char* password,
                                 const char* group) {
        TFileAreaOptions a{};
        szcopy(a.Tag, tag, sizeof a.Tag);
        szcopy(a.Name, tag, sizeof a.Name);
        szcopy(a.AreaPath, path.c_str(), sizeof a.AreaPath);
        szcopy(a.AreaPassword, password, sizeof a.AreaPassword);
        szcopy(a.AreaGroup, group, sizeof a.AreaGroup);
        a.AreaEnabled = 1;
        return a;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> n;
        for (const std::string& f : server.files)
            n.push_back(fs::path(f).lexically_relative(dir).string());
        return n;
    }

    std::string dir = kaztest::MakeScratchDir("kazfreq");
    TCaptureLog log;
    TFileRequestServer server{log};
};

TEST(FileRequestLine, NameAndPassword) {
    const struct {
        const char* line;
        const char* name;
        const char* password;
    } cases[] = {
        {"FILES", "FILES", ""},
        {"  a.txt  secret \r", "a.txt", "secret"},
        {"a.txt !pw", "a.txt", "pw"},
        {"a.txt\t! pw ", "a.txt", "pw"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        std::string name, password;
        SplitRequestLine(c.line, name, password);
        EXPECT_EQ(name, c.name) << c.line;
        EXPECT_EQ(password, c.password) << c.line;
    }
}

TEST_F(FileRequest, ARequestFileServesMagicAndAreasAndNothingOutside) {
    Write(dir + "/in/0000abcd.req",
          "FILES !Magic\r\nc.zip Sesame\r\n../outside.txt\r\nlink.txt\r\nnothing.here\r\n" + dir +
              "/outside.txt\r\n");
    ASSERT_TRUE(server.ServeRequestFile(dir + "/in/0000abcd.req"));
    EXPECT_EQ(Names(), (std::vector<std::string>{"magic/list1.txt", "priv/c.zip", "pub2/c.zip"}));
    const std::string& r = server.reply;
    EXPECT_NE(r.find("\rMagic request <FILES>, All lists\r   list1.txt\r"), std::string::npos) << r;
    EXPECT_NE(r.find("\rFile request <c.zip>\r   c.zip (PRIV)\r   c.zip (PUB2)\r"), std::string::npos) << r;
    EXPECT_NE(r.find("\rRequest <../outside.txt> not found\r"), std::string::npos) << r;
    EXPECT_NE(r.find("\rRequest <link.txt> not found\r"), std::string::npos) << r; // a link out of the area
    EXPECT_NE(r.find("\rRequest <nothing.here> not found\r"), std::string::npos) << r;
    EXPECT_NE(r.find("Full-path requests are not allowed <" + dir + "/outside.txt>"), std::string::npos) << r;
}

TEST_F(FileRequest, PasswordsGroupsAndSwitches) {
    server.nodeGroups = "A";
    server.areas.push_back(Area("GROUPB", dir + "/pub", "", "B"));
    server.common.FullPathEnabled = 1;
    const struct {
        const char* name;
        const char* password;
        const char* fullPathPassword;
        int taken;
        size_t files;
        const char* replyPart;
    } cases[] = {
        {"FILES", "wrong", "", 1, 0, "Magic request <FILES>, wrong password!"},
        {"c.zip", "", "", 1, 1, "   wrong password (PRIV)\r   c.zip (PUB2)"},
        {"@/outside.txt", "", "", 1, 0, "Full-path requests are not allowed"},
        {"@/outside.txt", "Pw", "PW", 1, 0, "Wrong password for full-path request"},
        {"@/outside.txt", "PW", "PW", 1, 1, "Full-path request <"},
        {"@/nothing.here", "PW", "PW", 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.files.clear();
        server.reply.clear();
        szcopy(server.common.FullPathPassword, c.fullPathPassword, sizeof server.common.FullPathPassword);
        std::string name = c.name[0] == '@' ? dir + (c.name + 1) : c.name;
        EXPECT_EQ(server.ServeName(name, c.password), c.taken);
        EXPECT_EQ(server.files.size(), c.files);
        EXPECT_NE(server.reply.find(c.replyPart), std::string::npos) << server.reply;
    }
    // A full-path request from a node outside the group is refused even with the password.
    szcopy(server.common.FullPathGroup, "Z", sizeof server.common.FullPathGroup);
    server.reply.clear();
    EXPECT_TRUE(server.ServeName(dir + "/outside.txt", "PW"));
    EXPECT_NE(server.reply.find("This node is not allowed to make a full-path request"), std::string::npos);
    // A disabled magic name is looked up in the areas instead.
    server.magics[0].MagicEnabled = 0;
    EXPECT_FALSE(server.ServeName("FILES", "Magic"));
}

TEST_F(FileRequest, TwentyAreaFilesPerRun) {
    for (int i = 0; i < 30; ++i)
        Write(dir + "/many/f" + std::to_string(100 + i) + ".dat", "x");
    server.areas.push_back(Area("MANY", dir + "/many", "", ""));
    EXPECT_TRUE(server.ServeName("*.dat", ""));
    EXPECT_EQ(server.files.size(), 20u);
    EXPECT_NE(server.reply.find("Too many files...\r"), std::string::npos);
    server.NewRun();
    server.files.clear();
    EXPECT_TRUE(server.ServeName("f1*.dat", ""));
    EXPECT_EQ(server.files.size(), 20u);
}

// A file asked for by several lines, or found again by a wider pattern, goes once and counts once.
TEST_F(FileRequest, EachFileIsSentOnceHoweverOftenItIsAskedFor) {
    for (int i = 0; i < 30; ++i)
        Write(dir + "/many/f" + std::to_string(100 + i) + ".dat", "x");
    server.areas.push_back(Area("MANY", dir + "/many", "", ""));
    server.areas.push_back(Area("MANY2", dir + "/many/", "", "")); // the same folder twice
    Write(dir + "/in/0000abcd.req", "FILES !Magic\r\nf10*.dat\r\nF10*.DAT\r\nFILES !Magic\r\nf1*.dat\r\n");
    ASSERT_TRUE(server.ServeRequestFile(dir + "/in/0000abcd.req"));
    std::vector<std::string> want{"magic/list1.txt"};
    for (int i = 0; i < 20; ++i)
        want.push_back("many/f" + std::to_string(100 + i) + ".dat");
    EXPECT_EQ(Names(), want);
    EXPECT_NE(server.reply.find("Too many files...\r"), std::string::npos);
}

TEST_F(FileRequest, AnEndlessRequestFileIsReadOnlyInPart) {
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "none" + std::to_string(i) + ".zip\r\n";
    Write(dir + "/in/0000abcd.req", text);
    ASSERT_TRUE(server.ServeRequestFile(dir + "/in/0000abcd.req"));
    EXPECT_NE(server.reply.find("\rRequest <none199.zip> not found\r"), std::string::npos);
    EXPECT_EQ(server.reply.find("none200.zip"), std::string::npos);
    EXPECT_NE(server.reply.find("\rMore than 200 names requested, the rest ignored\r"), std::string::npos);
    EXPECT_TRUE(log.Has("more than 200 names, the rest ignored"));
}

} // namespace
