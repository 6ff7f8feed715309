// Queue attributes, the transfer records and the send list of a session.
#include "util/xferfile.h"

#include "tools/testkit/capturelog.h"
#include "util/strings.h"

#include "tools/testkit/scratch.h"
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The outbound trace levels live in the shared segment: this program keeps its own run directory.
kaztest::TPrivateRunDirectory privateRunDirectory;

std::string Letters(uint32_t attr, unsigned long mask = 0) {
    char out[40];
    TStringCat cat(out, sizeof out);
    return TQueAttr(attr).GetAttrString(cat, mask).GetString();
}

std::string Words(uint32_t attr, unsigned long mask = 0) {
    char out[200];
    TStringCat cat(out, sizeof out);
    return TQueAttr(attr).GetAttrLongString(cat, mask).GetString();
}

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        Dir = kaztest::MakeScratchDir("kaz-xferfile");
        ASSERT_FALSE(Dir.empty());
    }
    void TearDown() override { kaztest::RemoveTree(Dir); }
    std::string Make(const std::string& name, size_t bytes) {
        std::string path = Dir + "/" + name;
        std::ofstream(path) << std::string(bytes, 'x');
        return path;
    }
    std::string Dir;
};

const TAddress Node(2, 5020, 1, 0);

} // namespace

TEST(QueAttr, Texts) {
    using A = TQueAttr;
    EXPECT_EQ(Letters(A::Crash | A::Netmail | A::Poll | A::Keep), "KPNC");
    EXPECT_EQ(Letters(A::Crash | A::Netmail | A::Poll | A::Keep, 0xF000), "C");
    EXPECT_EQ(Letters(0), "");
    EXPECT_EQ(Letters(0xFFFFFFFF), "KFBMOPNFRXNHCI");
    EXPECT_EQ(Words(A::Normal | A::Netmail), "Netmail");
    EXPECT_EQ(Words(A::Keep | A::Netmail | A::Crash), "Keep Netmail Crash");
    EXPECT_EQ(Words(A::Keep | A::Netmail | A::Crash, A::Netmail), "Netmail");
    EXPECT_EQ(Words(0x0060), "");
}

TEST(QueAttr, ParseAndValidate) {
    TQueAttr a;
    a.ParseAttrString("fn");
    EXPECT_EQ(a.Attr, (uint32_t)(TQueAttr::Fido | TQueAttr::File | TQueAttr::Netmail | TQueAttr::Normal));
    a.ParseAttrString("KPNC");
    char out[40];
    TStringCat cat(out, sizeof out);
    EXPECT_STREQ(a.GetAttrString(cat, 0).GetString(), "KPNNC");

    struct {
        uint32_t in, out;
    } cases[] = {
        {TQueAttr::Hold | TQueAttr::Immediate, TQueAttr::Hold},
        {TQueAttr::Immediate | TQueAttr::Normal | TQueAttr::Binkley, TQueAttr::Normal | TQueAttr::Binkley},
        {TQueAttr::Crash | TQueAttr::Immediate | 0x10000, TQueAttr::Crash | 0x10000},
        {TQueAttr::Keep, TQueAttr::Keep},
    };
    for (auto& c : cases) {
        TQueAttr v(c.in);
        v.Validate();
        EXPECT_EQ(v.Attr, c.out) << std::hex << c.in;
    }
}

TEST_F(TempDir, SendFileTakesSizeTimeAndName) {
    std::string path = Make("Mail.PKT", 123);
    TSendFile f(Node, TQueAttr::Crash, path.c_str(), nullptr);
    EXPECT_EQ(f.Size, 123u);
    EXPECT_NE(f.Time, 0u);
    EXPECT_STREQ(f.RemoteName, "Mail.PKT");
    EXPECT_EQ(f.Attr.Attr, (uint32_t)TQueAttr::Crash);
    EXPECT_EQ(f.Address.Compare(Node), 0);

    TSendFile g(Node, 0, (Dir + "/MAIL.pkt").c_str(), "c:\\out\\other.pkt");
    EXPECT_TRUE(f == g); // same path in another case
    EXPECT_STREQ(g.RemoteName, "other.pkt");

    TSendFile missing(Node, 0, (Dir + "/none").c_str(), nullptr);
    EXPECT_EQ(missing.Size, 0u);
    EXPECT_EQ(missing.Time, 0u);

    // A path too long for its field is refused, not cut into another name.
    std::string longPath = Dir + "/" + std::string(260, 'a');
    TSendFile tooLong;
    EXPECT_EQ(tooLong.SetLocalName(Node, longPath.c_str()), 0);
    EXPECT_STREQ(tooLong.LocalPath, "");
}

TEST(TransferRecords, ReceiveAndRequest) {
    TReceiveFile a("Mail.Pkt", 100, 5), b("MAIL.PKT", 200, 6);
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.SetLocalName("/in/mail.pkt", 40), 1);
    EXPECT_EQ(a.StartOffset, 40u);
    EXPECT_EQ(a.SetLocalName(("/" + std::string(255, 'b')).c_str(), 0), 0);
    EXPECT_STREQ(a.LocalName, "");
    a.SetRemoteName("x", 1, 2);
    EXPECT_EQ(a.StartOffset, 0u);

    TRequestFile r, s;
    r.Set("FILES", std::string(40, 'p').c_str());
    EXPECT_EQ(strlen(r.Password), 29u);
    s.Set("files", "");
    EXPECT_TRUE(r == s);
}

// Paths and names of every length up to 255 bytes are kept whole, just under and over the old
// widths of the fields as well; a longer one is refused, never cut into another name.
TEST(TransferRecords, PathsAndNamesOfAnyLengthUpToTheLimitAreKeptWhole) {
    for (size_t length : {79u, 80u, 81u, 99u, 100u, 101u, 255u, 256u}) {
        SCOPED_TRACE(length);
        const bool fits = length <= 255;
        const std::string path = "/" + std::string(length - 1, 'p');
        const std::string name = std::string(length, 'n');

        TSendFile send;
        EXPECT_EQ(send.SetLocalName(Node, path.c_str()), fits ? 1 : 0);
        EXPECT_EQ(std::string(send.LocalPath), fits ? path : "");
        TSendFile named(Node, 0, "/a", nullptr);
        EXPECT_EQ(named.SetRemoteName(("/dir/" + name).c_str()), fits ? 1 : 0);
        EXPECT_EQ(std::string(named.RemoteName), fits ? name : "a") << "a refused name changes nothing";

        TReceiveFile receive;
        EXPECT_EQ(receive.SetRemoteName(name.c_str(), 10, 20), fits ? 1 : 0);
        EXPECT_EQ(std::string(receive.RemoteName), fits ? name : "");
        EXPECT_EQ(receive.SetLocalName(path.c_str(), 0), fits ? 1 : 0);
        EXPECT_EQ(std::string(receive.LocalName), fits ? path : "");

        TRequestFile request;
        EXPECT_EQ(request.Set(name.c_str(), "pw"), fits ? 1 : 0);
        EXPECT_EQ(std::string(request.FileName), fits ? name : "");
    }
}

TEST(SendFiles, HandsOutAndCountsBack) {
    TCaptureLog log;
    TSendFiles list(log);
    for (const char* name : {"/a", "/b", "/c"})
        list.AddSendFile(TSendFile(Node, 0, name, nullptr));
    EXPECT_EQ(list.GetN(), 3);
    TSendFile f;
    for (const char* name : {"/a", "/b", "/c"}) {
        ASSERT_EQ(list.GetSendFile(f), 1);
        EXPECT_STREQ(f.LocalPath, name);
    }
    EXPECT_EQ(list.GetSendFile(f), 0);
    EXPECT_EQ(list.GetToSendN(), 0);
    list.NotifyFileSent();
    list.NotifyFileSent();
    EXPECT_EQ(list.GetN(), 1);
    list.NotifyFileSent();
    EXPECT_EQ(list.GetN(), 0); // emptied itself
    EXPECT_TRUE(log.lines.empty());
    list.NotifyFileSent();
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "TSendFiles::NotifyFileSent() A1");
}

TEST(SendFiles, HoldsAtMost501) {
    TCaptureLog log;
    TSendFiles list(log);
    TSendFile f(Node, 0, "/x", nullptr);
    for (int i = 0; i < 501; i++)
        ASSERT_EQ(list.AddSendFile(f), 1);
    EXPECT_EQ(list.AddSendFile(f), 0);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "TSendFiles::AddSendFile: Two many files to send");
    list.Flush();
    EXPECT_EQ(list.AddSendFile(f), 1);
}

TEST(SendFiles, CopiesOnlyFilesNotYetSent) {
    TSendFiles from(TLogWrite::GetNoLog()), to(TLogWrite::GetNoLog());
    for (const char* name : {"/a", "/b", "/c"})
        from.AddSendFile(TSendFile(Node, 0, name, nullptr));
    TSendFile f;
    from.GetSendFile(f);
    from.NotifyFileSent();
    EXPECT_EQ(to.AddSendFileArray(from), 1);
    ASSERT_EQ(to.GetN(), 2);
    EXPECT_STREQ(to.GetFile(0).LocalPath, "/b");
    EXPECT_STREQ(to.GetFile(1).LocalPath, "/c");
}

TEST_F(TempDir, AddsFilesByWildcard) {
    Make("one.pkt", 1);
    Make("TWO.PKT", 2);
    Make("three.txt", 3);
    Make(".hidden.pkt", 4);
    mkdir((Dir + "/sub.pkt").c_str(), 0700);
    TCaptureLog log;
    TSendFiles list(log);
    EXPECT_EQ(list.AddSendFiles(Node, TQueAttr::Hold, (Dir + "/*.pkt").c_str(), ""), 3);
    std::vector<std::string> names;
    for (int i = 0; i < list.GetN(); i++) {
        names.push_back(list.GetFile(i).RemoteName);
        EXPECT_EQ(list.GetFile(i).Attr.Attr, (uint32_t)TQueAttr::Hold);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden.pkt", "TWO.PKT", "one.pkt"}));

    list.Flush();
    EXPECT_EQ(list.AddMultiSendFiles(Node, 0, (Dir + "/one.pkt " + Dir + "/three.txt").c_str(), "same.bin"),
              2);
    EXPECT_STREQ(list.GetFile(1).RemoteName, "same.bin");
    EXPECT_EQ(list.GetFile(1).Size, 3u);

    // A directory, or nothing at all, is reported as missing.
    EXPECT_EQ(list.AddSendFiles(Node, 0, (Dir + "/sub.pkt").c_str(), nullptr), 0);
    EXPECT_EQ(log.lines.back(), "File does not exist: " + Dir + "/sub.pkt");
    EXPECT_EQ(list.AddSendFiles(Node, 0, nullptr, nullptr), 0);
    EXPECT_EQ(log.lines.back(), "TSendFiles::AddSendFiles() !fileNames");
    EXPECT_EQ(list.AddMultiSendFiles(Node, 0, nullptr, nullptr), 0);
    EXPECT_EQ(log.lines.back(), "TSendFiles::AddMultiSendFiles() !fileNames");
}

TEST(DebugOutbound, LevelsWithBasicTableNested) {
    TDebugOutbound d;
    EXPECT_STREQ(d.GetLogLevel(12).name, "Create message");
    EXPECT_STREQ(d.GetLogLevel(14).name, "When message is sent");
    EXPECT_STREQ(d.GetLogLevel(1).name, "Error messages");
}
