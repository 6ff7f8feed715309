// The layouts under the queue: a full scan merging the Binkley outbound, send.x and the node file
// boxes by address; file lists and mail packets listed, shrunk and removed as their files are sent;
// request files; the disposal of sent files; and a failed send, which changes nothing.
#include "engine/tests/support/queuetest.h"
#include "engine/trace.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

kaztest::TPrivateRunDirectory privateRunDirectory;
namespace fs = std::filesystem;
using kaztest::ReadFile;
using kaztest::TQueueFixture;
using kaztest::WriteText;

class QueueLayoutTest : public ::testing::Test {
protected:
    std::vector<TSendFile> List(TOutbound& q, TQueueFile& f, int force = 1) {
        TSendFiles list(TLogWrite::GetNoLog());
        std::vector<TSendFile> out;
        if (!q.GetSendFiles(f, list, force)) return out;
        for (int i = 0; i < list.GetN(); ++i)
            out.push_back(list.GetFile(i));
        return out;
    }
    // Sends every listed file of the queued file with the given outcome, as a line would.
    void SendAll(TOutbound& q, TQueueFile& f, TMailSessionDoor::TSentCode code) {
        for (const TSendFile& s : List(q, f))
            q.NoteFileSent(f, s, code);
    }
    TQueueFixture fx;
    TOutbound* queue = nullptr;
};

TEST_F(QueueLayoutTest, FullScanMergesTheLayoutsByAddress) {
    std::string box = fx.root + "/box";
    WriteText(box + "/a.txt", "a");
    WriteText(box + "/b.txt", "bb");
    fs::create_directories(fx.root + "/emptybox/sub");
    TQueueFixture::SetNode("2:999/1", "", "", box.c_str());
    TQueueFixture::SetNode("2:999/6", "", "", (fx.root + "/emptybox").c_str());
    WriteText(fx.root + "/f1.bin", "12345");
    WriteText(fx.root + "/ini/send.x",
              "[Send]\r\n2:999/1=x\r\n2:999/4=x\r\n[Send2:999/1]\r\n" + fx.root +
                  "/f1.bin=one.bin\r\n[Request]\r\n2:999/1=x\r\n[Request2:999/1]\r\nFILES=\r\n");
    fx.Control(999, 1, "cut", "packet");
    fx.Control(999, 1, "flo", fx.root + "/f1.bin\r\n");
    fx.Control(999, 3, "out", "normal packet");
    fx.Control(999, 5, "hlo", "");
    fx.Control(999, 5, "bsy", "");
    fx.Control(999, 5, "req", "x\r\n");
    WriteText(fx.root + "/outb/00000001.pkt", "stray");
    TOutbound& q = fx.Start();
    q.AddForcedAddress(TAddress(2, 999, 7), TQueAttr::Keep);
    q.FindOrAddAddress(TAddress(2, 999, 8)); // nothing to do: removed by the scan
    q.ScanOutbound();
    q.CountAllFiles();

    std::vector<std::string> rows;
    for (unsigned i = 0; i < q.GetEntryCount(); ++i)
        rows.push_back(std::string(q.GetEntry(i)->AddressText) + " " + q.GetEntry(i)->GetStateName());
    EXPECT_EQ(rows,
              (std::vector<std::string>{"2:999/1 ready", "2:999/3 none", "2:999/5 none", "2:999/7 none"}));
    TQueueAddress* one = q.FindAddress(TAddress(2, 999, 1));
    ASSERT_EQ(one->Files.size(), 5u) << "send list, request, file box, packet and file list";
    EXPECT_NE(one->FindFile(uint32_t(TQueAttr::Zaz) | TQueAttr::File, 1 | 2), nullptr);
    EXPECT_NE(one->FindFile(uint32_t(TQueAttr::Zaz) | TQueAttr::Request, 1 | 2), nullptr);
    EXPECT_NE(one->FindFile(uint32_t(TQueAttr::Zaz) | QueFileBox, 1 | 2), nullptr);
    EXPECT_NE(one->FindFile(uint32_t(TQueAttr::Binkley) | TQueAttr::Netmail | TQueAttr::Crash, 1 | 2 | 8),
              nullptr);
    EXPECT_NE(one->FindFile(uint32_t(TQueAttr::Binkley) | TQueAttr::File | TQueAttr::Normal, 1 | 2 | 8),
              nullptr);
    // f1.bin twice (send list and file list), the two box files, the packet, the request file.
    EXPECT_EQ(one->FileCount, 6);
    EXPECT_EQ(one->ByteCount, 5u + 5u + 1u + 2u + 6u + 7u) << "the request file holds \"FILES\\r\\n\"";
    // The temporary request file was counted and deleted again.
    EXPECT_TRUE(fs::is_empty(fx.root + "/temp"));
    // The empty send list of 2:999/4 is cleaned out of send.x.
    EXPECT_EQ(ReadFile(fx.root + "/ini/send.x").find("2:999/4"), std::string::npos);

    // With the Binkley layout off its files go at the next scan, and the per-address scan skips it.
    fx.SetBinkley("");
    q.ScanOutbound();
    EXPECT_EQ(q.FindAddress(TAddress(2, 999, 3)), nullptr);
    EXPECT_EQ(one->Files.size(), 3u);
    // The per-address scan rereads the lists; the file box waits for the next full scan.
    one->RescanMail();
    EXPECT_EQ(one->Files.size(), 2u);
    EXPECT_EQ(one->FindFile(uint32_t(TQueAttr::Binkley), 1), nullptr);
}

TEST_F(QueueLayoutTest, FileListEntriesAreSentOneByOneAndTheListGoes) {
    WriteText(fx.root + "/a.txt", "a");
    WriteText(fx.root + "/b.txt", "bb");
    std::string flo =
        fx.Control(999, 1, "clo",
                   "^" + fx.root + "/a.txt\r\n  #" + fx.root + "/b.txt  \r\n~" + fx.root + "/c.txt\r\n\r\n");
    TOutbound& q = fx.Start();
    q.ScanOutbound();
    TQueueAddress* e = q.FindAddress(TAddress(2, 999, 1));
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->Files.size(), 1u);
    TQueueFile& f = *e->Files[0];
    EXPECT_EQ(f.Attr, 0x4204u);
    EXPECT_STREQ(f.Name, flo.c_str());
    EXPECT_EQ(e->State, TQueueAddress::Ready);
    auto files = List(q, f);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(std::string(files[0].LocalPath), fx.root + "/a.txt");
    EXPECT_EQ(files[0].Attr & (QueDeleteAfter | QueTruncateAfter), uint32_t(QueDeleteAfter));
    EXPECT_EQ(std::string(files[1].LocalPath), fx.root + "/b.txt");
    EXPECT_EQ(files[1].Attr & (QueDeleteAfter | QueTruncateAfter), uint32_t(QueTruncateAfter));

    // A failed transfer leaves the file and its line where they are.
    EXPECT_EQ(q.NoteFileSent(f, files[0], TMailSessionDoor::FileFailed), 0);
    EXPECT_TRUE(fs::exists(fx.root + "/a.txt"));
    EXPECT_EQ(List(q, f).size(), 2u);

    EXPECT_EQ(q.NoteFileSent(f, files[0], TMailSessionDoor::FileSent), 1);
    EXPECT_FALSE(fs::exists(fx.root + "/a.txt")) << "deleted after sending";
    EXPECT_EQ(ReadFile(flo), "#" + fx.root + "/b.txt\n");
    EXPECT_EQ(q.NoteFileSent(f, files[1], TMailSessionDoor::FileSkipped), 1);
    EXPECT_EQ(fs::file_size(fx.root + "/b.txt"), 0u) << "truncated after sending";
    EXPECT_FALSE(fs::exists(flo));
    EXPECT_EQ(q.AllFilesSent(f, 1), 1);
    EXPECT_FALSE(f.IsLive());
}

TEST_F(QueueLayoutTest, MailPacketTravelsUnderAFreshNameAndIsDeletedOnceSent) {
    std::string cut = fx.Control(999, 1, "cut", "packet bytes");
    TOutbound& q = fx.Start();
    q.ScanOutbound();
    TQueueAddress* e = q.FindAddress(TAddress(2, 999, 1));
    ASSERT_NE(e, nullptr);
    TQueueFile& f = *e->Files[0];
    auto files = List(q, f);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(std::string(files[0].LocalPath), cut);
    std::string remote = files[0].RemoteName;
    ASSERT_EQ(remote.size(), 12u) << remote;
    EXPECT_EQ(remote.substr(8), ".pkt");
    EXPECT_EQ(remote.find_first_not_of("0123456789abcdef"), 8u) << remote;
    EXPECT_NE(files[0].Attr & QueDeleteAfter, 0u);
    EXPECT_NE(List(q, f)[0].RemoteName, remote) << "every listing names the packet anew";
    for (const auto& entry : fs::recursive_directory_iterator(fx.root + "/pktout"))
        EXPECT_TRUE(entry.is_directory()) << "no empty packet is left behind: " << entry.path();

    q.NoteFileSent(f, files[0], TMailSessionDoor::FileFailed);
    EXPECT_TRUE(fs::exists(cut)) << "a failed send keeps the packet";
    q.NoteFileSent(f, files[0], TMailSessionDoor::FileSent);
    EXPECT_FALSE(fs::exists(cut));
    q.ScanOutbound();
    EXPECT_EQ(q.FindAddress(TAddress(2, 999, 1)), nullptr);
}

TEST_F(QueueLayoutTest, OnlyControlFilesOfTheTableAreQueued) {
    for (const char* ext : {"bsy", "csy", "req", "try", "hld", "pkt", "out.bak", "sts"})
        fx.Control(999, 1, ext, "x");
    for (const char* ext : {"cut", "dut", "out", "hut", "clo", "dlo", "flo", "hlo"})
        fx.Control(999, 2, ext, "");
    WriteText(fx.root + "/outb.003/00010002.flo", "");
    WriteText(fx.root + "/outb/03e70002.pnt/00000004.hut", "p");
    TOutbound& q = fx.Start();
    q.ScanOutbound();
    EXPECT_EQ(q.FindAddress(TAddress(2, 999, 1)), nullptr);
    TQueueAddress* e = q.FindAddress(TAddress(2, 999, 2));
    ASSERT_NE(e, nullptr);
    std::vector<uint32_t> attrs;
    for (TQueueFile* f : e->Files)
        attrs.push_back(f->Attr);
    std::sort(attrs.begin(), attrs.end());
    EXPECT_EQ(attrs, (std::vector<uint32_t>{0x1104, 0x1204, 0x2104, 0x2204, 0x4104, 0x4204, 0x8104, 0x8204}));
    ASSERT_NE(q.FindAddress(TAddress(3, 1, 2)), nullptr);
    ASSERT_NE(q.FindAddress(TAddress(2, 999, 2, 4)), nullptr);

    // A per-address scan queues that address's files only, in every folder of the outbound.
    TQueueAddress* point = q.FindAddress(TAddress(2, 999, 2, 4));
    point->DropFiles(0);
    q.RescanAddress(*point, TQueAttr::Binkley);
    EXPECT_EQ(point->Files.size(), 1u);
    EXPECT_EQ(point->Files[0]->Attr, 0x2104u);
}

// A control file is queued and listed under its whole path up to the longest a path field holds;
// one byte more is refused with a log line, never dropped without a word.
TEST_F(QueueLayoutTest, ControlFilesOfAnyPathLengthUpToTheLimitAreQueued) {
    kaztest::TScratchDir shortDir("kzq", true);
    const std::string tail = "/outb/03e70001.cut";
    for (size_t length : {79u, 80u, 81u, 99u, 100u, 101u, 255u, 256u}) {
        SCOPED_TRACE(length);
        // The shortest lengths cannot be reached under a long scratch folder.
        const std::string& base = fx.root.size() + tail.size() + 2 < length ? fx.root : shortDir.Path();
        std::string outbound =
            base + "/" + std::string(length - base.size() - tail.size() - 1, 'p') + "/outb";
        std::string cut = outbound + "/03e70001.cut";
        ASSERT_EQ(cut.size(), length);
        WriteText(cut, "packet");
        fx.SetBinkley(outbound);
        TOutbound& q = queue ? *queue : fx.Start();
        queue = &q;
        q.ScanOutbound();
        TQueueAddress* e = q.FindAddress(TAddress(2, 999, 1));
        if (length > 255) {
            EXPECT_EQ(e, nullptr);
            EXPECT_NE(
                fx.Log().find("BinkOut: control file path of 2:999/1 longer than 255 bytes, not queued"),
                std::string::npos);
            continue;
        }
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(e->Files.size(), 1u);
        EXPECT_EQ(std::string(e->Files[0]->Name), cut);
        auto files = List(q, *e->Files[0]);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(std::string(files[0].LocalPath), cut);
        fs::remove(cut);
    }
}

TEST_F(QueueLayoutTest, SendListShrinksAndEmptyListsAreCleanedOut) {
    WriteText(fx.root + "/one.bin", "1");
    WriteText(fx.root + "/two.bin", "22");
    TOutbound& q = fx.Start();
    TZazOutbound& own = q.GetZazOutbound();
    own.WriteSendList(TAddress(2, 999, 1),
                      {TSendFile(TAddress(2, 999, 1), 0, (fx.root + "/one.bin").c_str(), "first.bin"),
                       TSendFile(TAddress(2, 999, 1), 0, (fx.root + "/two.bin").c_str(), nullptr)});
    q.ScanOutbound();
    TQueueAddress* e = q.FindAddress(TAddress(2, 999, 1));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->State, TQueueAddress::None) << "files of the own list never cause a call";
    TQueueFile& f = *e->Files[0];
    auto files = List(q, f);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_STREQ(files[0].RemoteName, "first.bin");
    EXPECT_STREQ(files[1].RemoteName, "two.bin");
    q.NoteFileSent(f, files[0], TMailSessionDoor::FileFailed);
    EXPECT_EQ(List(q, f).size(), 2u) << "a failed send keeps its key";
    q.NoteFileSent(f, files[0], TMailSessionDoor::FileSent);
    EXPECT_EQ(List(q, f).size(), 1u);
    EXPECT_TRUE(fs::exists(fx.root + "/one.bin")) << "own send lists keep the file";
    q.NoteFileSent(f, files[1], TMailSessionDoor::FileSent);
    q.ScanOutbound();
    EXPECT_EQ(q.FindAddress(TAddress(2, 999, 1)), nullptr);
    EXPECT_EQ(ReadFile(fx.root + "/ini/send.x").find("2:999/1"), std::string::npos);
}

TEST_F(QueueLayoutTest, RequestsGoOutAsATemporaryRequestFile) {
    TOutbound& q = fx.Start();
    TZazOutbound& own = q.GetZazOutbound();
    TRequestFile a, b;
    a.Set("FILES", "");
    b.Set("secret.zip", "pw");
    own.WriteRequestList(TAddress(2, 5020, 0x1ab), {a, b});
    q.ScanOutbound();
    TQueueAddress* e = q.FindAddress(TAddress(2, 5020, 0x1ab));
    ASSERT_NE(e, nullptr);
    TQueueFile& f = *e->Files[0];
    EXPECT_TRUE(List(q, f, 0).empty()) << "requests are listed only when asked for";
    auto files = List(q, f);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_STREQ(files[0].RemoteName, "139c01ab.req");
    EXPECT_EQ(ReadFile(files[0].LocalPath), "FILES\r\nsecret.zip !pw\r\n");
    EXPECT_NE(files[0].Attr & QueTemporary, 0u);

    // A failed session keeps the request queued and listed.
    TQueueFileI walk(q, nullptr);
    ASSERT_EQ(walk.GetNextFile(), &f);
    q.NoteFileSent(f, files[0], TMailSessionDoor::FileSent);
    EXPECT_FALSE(fs::exists(files[0].LocalPath)) << "the temporary goes once sent";
    EXPECT_EQ(q.AllFilesSent(f, 0), 1);
    walk.ReleaseFile();
    q.NoteSessionCompleted(0);
    EXPECT_TRUE(f.IsLive());
    std::vector<TRequestFile> left;
    EXPECT_EQ(own.ReadRequestList(e->Address, left), 2);
    // A successful one finishes it and clears the list.
    q.NoteSessionCompleted(1);
    EXPECT_FALSE(f.IsLive());
    left.clear();
    EXPECT_EQ(own.ReadRequestList(e->Address, left), 0);

    // Unsent temporaries are deleted.
    TSendFiles list(TLogWrite::GetNoLog());
    own.WriteRequestList(e->Address, {a});
    q.RescanAddress(*e, TQueAttr::Zaz);
    ASSERT_TRUE(q.GetSendFiles(*e->FindFile(TQueAttr::Request, 2), list, 1));
    std::string temp = list.GetFile(0).LocalPath;
    ASSERT_TRUE(fs::exists(temp));
    q.DeleteUnsentTemporaries(list);
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_EQ(list.GetN(), 0);
}

TEST_F(QueueLayoutTest, SentFilesAreDisposedOfByTheirMark) {
    TOutbound& q = fx.Start();
    GetInoutSwitches().SendingFiles.enabled = 1;
    struct TOff {
        ~TOff() { GetInoutSwitches().SendingFiles.enabled = 0; }
    } off;
    struct {
        uint32_t attr;
        bool exists;
        uintmax_t size;
    } const cases[] = {
        {0, true, 4},
        {QueDeleteAfter, false, 0},
        {QueTruncateAfter, true, 0},
        {QueTemporary, false, 0},
        {QueTemporary | QueTruncateAfter, false, 0},
    };
    int n = 0;
    for (auto& c : cases) {
        std::string p = fx.root + "/d" + std::to_string(n++);
        WriteText(p, "data");
        q.DisposeSentFile(TSendFile(TAddress(2, 999, 1), c.attr, p.c_str(), nullptr));
        EXPECT_EQ(fs::exists(p), c.exists) << c.attr;
        if (c.exists) {
            EXPECT_EQ(fs::file_size(p), c.size) << c.attr;
        }
    }
    std::string log = fx.Log();
    EXPECT_NE(log.find("Deleting file: " + fx.root + "/d1"), std::string::npos) << log;
    EXPECT_NE(log.find("Truncating file: " + fx.root + "/d2"), std::string::npos) << log;
    EXPECT_NE(log.find("Deleting temporary file: " + fx.root + "/d3"), std::string::npos) << log;
    // With the switch off the files go all the same, without a line.
    GetInoutSwitches().SendingFiles.enabled = 0;
    WriteText(fx.root + "/quiet", "data");
    q.DisposeSentFile(TSendFile(TAddress(2, 999, 1), QueDeleteAfter, (fx.root + "/quiet").c_str(), nullptr));
    EXPECT_FALSE(fs::exists(fx.root + "/quiet"));
    EXPECT_EQ(fx.Log().find("/quiet"), std::string::npos);
}

TEST_F(QueueLayoutTest, AScanStartedDuringAScanOnlySaysSo) {
    fx.Control(999, 1, "cut", "p");
    TOutbound& q = fx.Start();
    {
        TLockBoolLock running(q.GetScanLock());
        q.ScanOutbound();
    }
    EXPECT_EQ(q.GetEntryCount(), 0u);
    EXPECT_NE(fx.Log().find("Outbound scan - lock..."), std::string::npos);
    q.ScanOutbound();
    EXPECT_EQ(q.GetEntryCount(), 1u);
}

TEST_F(QueueLayoutTest, DeletingQueuedFilesDisposesOfThemAsSent) {
    WriteText(fx.root + "/a.txt", "a");
    WriteText(fx.root + "/keep.txt", "k");
    std::string flo = fx.Control(999, 1, "flo", "^" + fx.root + "/a.txt\n" + fx.root + "/keep.txt\n");
    std::string out = fx.Control(999, 1, "out", "pkt");
    TOutbound& q = fx.Start();
    q.ScanOutbound();
    TQueueAddress* e = q.FindAddress(TAddress(2, 999, 1));
    e->DeleteFiles(TQueAttr::File);
    EXPECT_FALSE(fs::exists(flo));
    EXPECT_FALSE(fs::exists(fx.root + "/a.txt"));
    EXPECT_TRUE(fs::exists(fx.root + "/keep.txt"));
    EXPECT_TRUE(fs::exists(out)) << "only the kinds asked for";
    e->DeleteFiles(0);
    EXPECT_FALSE(fs::exists(out));
    q.RemoveDeadEntries();
    EXPECT_EQ(q.FindAddress(TAddress(2, 999, 1)), nullptr);
}

} // namespace

namespace {

TEST_F(QueueLayoutTest, WithoutAPacketFolderMailPacketsWait) {
    std::string cut = fx.Control(999, 1, "cut", "packet bytes");
    TZazData* z = TZazData::GetZazData();
    TMailPathOptions paths{};
    z->mailer.GetData(paths);
    paths.PacketsOut[0] = 0;
    z->mailer.WriteData(paths);
    TOutbound& q = fx.Start();
    q.ScanOutbound();
    TQueueAddress* e = q.FindAddress(TAddress(2, 999, 1));
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(List(q, *e->Files[0]).empty());
    EXPECT_TRUE(fs::exists(cut));
    EXPECT_NE(fx.Log().find("No outbound packet folder (PacketsOut)"), std::string::npos);
}

} // namespace

namespace {

TEST_F(QueueLayoutTest, OverlongFileListLinesAreRefusedWhole) {
    WriteText(fx.root + "/ok.txt", "ok");
    // The tail of a cut line must never pass for a file of its own.
    std::string longLine = "^" + fx.root + "/" + std::string(250, 'x') + fx.root + "/ok.txt";
    // One byte over the longest path: the line itself still fits.
    std::string wide = fx.root + "/" + std::string(255 - fx.root.size(), 'y');
    fx.Control(999, 1, "flo", longLine + "\n" + wide + "\n" + fx.root + "/ok.txt\n");
    TOutbound& q = fx.Start();
    q.ScanOutbound();
    TQueueAddress* e = q.FindAddress(TAddress(2, 999, 1));
    ASSERT_NE(e, nullptr);
    auto files = List(q, *e->Files[0]);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(std::string(files[0].LocalPath), fx.root + "/ok.txt");
    EXPECT_EQ(files[0].Attr & QueDeleteAfter, 0u);
    std::string log = fx.Log();
    EXPECT_NE(log.find("BinkOut: line longer than 257 bytes in "), std::string::npos) << log;
    EXPECT_NE(log.find("BinkOut: path longer than 255 bytes: " + wide), std::string::npos) << log;
}

} // namespace
