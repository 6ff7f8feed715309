// The queue over outbounds written by independent programs: crashmail's mail packets, file lists
// and bundles, and the poll files of binkd's -P, each queued with its flavour and files.
#include "engine/tests/support/queuetest.h"
#include "tools/testkit/peer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

namespace {

kaztest::TPrivateRunDirectory privateRunDirectory;
namespace fs = std::filesystem;
using kaztest::ReadFile;
using kaztest::TQueueFixture;
using kaztest::WriteText;

// A stored netmail of the kind crashmail's scan exports.
void WriteMsg(const std::string& file, uint16_t destNode, uint16_t attr, const std::string& subject) {
    std::string h(190, '\0');
    auto text = [&](size_t at, size_t size, const std::string& s) {
        h.replace(at, std::min(s.size(), size - 1), s.substr(0, size - 1));
    };
    auto word = [&](size_t at, uint16_t v) {
        h[at] = char(v & 0xff);
        h[at + 1] = char(v >> 8);
    };
    text(0, 36, "Alice");
    text(36, 36, "Bob");
    text(72, 72, subject);
    text(144, 20, "21 Dec 26  14:20:20");
    word(166, destNode);
    word(168, 2);
    word(172, 999);
    word(174, 999);
    word(176, 2);
    word(178, 2);
    word(186, attr);
    WriteText(file,
              h + "\x01INTL 2:999/" + std::to_string(destNode) + " 2:999/2\rhi\r" + std::string(1, '\0'));
}

// Every queued file of the queue: "address attributes", and the files each lists.
std::map<std::string, std::vector<std::string>> Queued(TOutbound& q) {
    std::map<std::string, std::vector<std::string>> out;
    for (unsigned i = 0; i < q.GetEntryCount(); ++i) {
        TQueueAddress* e = q.GetEntry(i);
        for (TQueueFile* f : e->Files) {
            char key[60];
            snprintf(key, sizeof key, "%s %x", e->AddressText.GetString(), f->Attr);
            TSendFiles list(TLogWrite::GetNoLog());
            auto& files = out[key];
            if (q.GetSendFiles(*f, list, 1))
                for (int j = 0; j < list.GetN(); ++j)
                    files.push_back(list.GetFile(j).LocalPath);
        }
    }
    return out;
}

TEST(OutboundPeers, CrashmailsOutboundIsQueuedWithItsFlavoursAndFiles) {
    if (!kaztest::HaveProgram("crashmail") || !kaztest::HaveProgram("crashwrite"))
        GTEST_SKIP() << "crashmail is not installed (Debian package crashmail)";
    TQueueFixture fx;
    // crashmail overflows a buffer of its own on long paths: its folders, and so the Binkley
    // outbound it writes for us, lie in a short folder.
    kaztest::TScratchDir peer("kzc", true);
    std::string t = peer.Path();
    fx.SetBinkley(t + "/outb");
    for (const char* sub : {"log", "cin", "tmp", "msg", "outb"})
        fs::create_directories(t + "/" + sub);
    std::ostringstream c;
    c << "SYSOP \"Crash Tester\"\nLOGFILE \"" << t << "/log/crashmail.log\"\nLOGLEVEL 5\nSTATSFILE \"" << t
      << "/log/stats\"\nDUPEFILE \"" << t << "/log/dupes\" 200\nDUPEMODE BAD\nLOOPMODE LOG\nDEFAULTZONE 2\n"
      << "INBOUND \"" << t << "/cin\"\nOUTBOUND \"" << t << "/outb\"\nPACKETDIR \"" << t
      << "/outb\"\nTEMPDIR \"" << t << "/tmp\"\nCREATEPKTDIR \"" << t
      << "/tmp\"\nFORCEINTL\nIMPORTSEENBY\nAKA 2:999/2\nDOMAIN \"fidonet\"\n"
      << "PACKER \"ZIP\" \"/usr/bin/zip -qj %a %f\" \"/usr/bin/unzip -qjo %a\" \"PK\"\n"
      << "NODE 2:999/1 \"\" \"SECRET\"\nFILEATTACH \"2:999/1\"\nNODE 2:999/3 \"ZIP\" \"\"\nNODE 3:50/7 \"\" "
         "\"\"\n"
      << "NODE 2:999/3.4 \"\" \"\"\nNODE 2:999/5 \"\" \"\"\nROUTE \"*:*/*.*\" \"*:*/*.0\" 2:999/2\n"
      << "MSG_HIGHWATER\nNETMAIL \"NETMAIL\" 2:999/2 MSG \"" << t
      << "/msg/NETMAIL\"\nAREA \"BAD\" 2:999/2 MSG \"" << t << "/msg/BAD\"\nAREA \"TEST.ECHO\" 2:999/2 MSG \""
      << t << "/msg/TESTECHO\"\n"
      << "EXPORT 2:999/1 2:999/3 3:50/7 2:999/3.4\n";
    WriteText(t + "/crashmail.prefs", c.str());
    WriteText(t + "/text.txt", "hello\n");
    WriteText(t + "/attach.bin", "attached file\n");
    std::string out = t + "/crashmail.out";
    ASSERT_EQ(kaztest::RunPeer(
                  {"crashwrite", "DIR",    t + "/cin", "FROMNAME", "Alice",         "FROMADDR", "2:999/1",
                   "TONAME",     "All",    "TOADDR",   "2:999/2",  "SUBJECT",       "s",        "AREA",
                   "TEST.ECHO",  "ORIGIN", "o",        "TEXT",     t + "/text.txt", "PASSWORD", "SECRET"},
                  90, out),
              0);
    ASSERT_EQ(kaztest::RunPeer({"crashmail", "SETTINGS", t + "/crashmail.prefs", "TOSS"}, 90, out), 0)
        << ReadFile(out);
    std::string net = t + "/msg/NETMAIL";
    WriteMsg(net + "/2.msg", 3, 0x0100 | 0x0002, "crash");
    WriteMsg(net + "/3.msg", 1, 0x0100 | 0x0200, "hold");
    WriteMsg(net + "/4.msg", 5, 0x0100, "normal");
    WriteMsg(net + "/5.msg", 1, 0x0100 | 0x0010, t + "/attach.bin");
    ASSERT_EQ(kaztest::RunPeer({"crashmail", "SETTINGS", t + "/crashmail.prefs", "SCAN"}, 90, out), 0)
        << ReadFile(out);

    TOutbound& q = fx.Start();
    q.ScanOutbound();
    q.CountAllFiles();
    auto queued = Queued(q);
    std::vector<std::string> keys;
    for (auto& [k, files] : queued)
        keys.push_back(k);
    // Packets: 3 crash, 1 hold, 5 normal, 1 immediate; file lists: echomail for 3 (a bundle), the
    // point and 3:50/7, and the attach for 1 sent immediately.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"2:999/1 2104", "2:999/1 8104", "2:999/1 8204", "2:999/3 1204",
                                        "2:999/3 4104", "2:999/3.4 1204", "2:999/5 1104", "3:50/7 1204"}))
        << ReadFile(out);
    for (auto& [k, files] : queued) {
        ASSERT_EQ(files.size(), 1u) << k;
        EXPECT_TRUE(fs::exists(files[0])) << k << ": " << files[0];
    }
    EXPECT_EQ(ReadFile(queued["2:999/1 8204"][0]), "attached file\n") << "the attach";
    // The states follow the flavours: crash and immediate mail are called for, the others wait.
    std::map<std::string, std::string> states;
    for (unsigned i = 0; i < q.GetEntryCount(); ++i)
        states[q.GetEntry(i)->AddressText.GetString()] = q.GetEntry(i)->GetStateName();
    EXPECT_EQ(states, (std::map<std::string, std::string>{{"2:999/1", "ready"},
                                                          {"2:999/3", "ready"},
                                                          {"2:999/3.4", "none"},
                                                          {"2:999/5", "none"},
                                                          {"3:50/7", "none"}}));

    // Sending 2:999/3's bundle removes it with its list, as the list asks.
    TQueueAddress* three = q.FindAddress(TAddress(2, 999, 3));
    TQueueFile* list = three->FindFile(uint32_t(TQueAttr::Binkley) | TQueAttr::File, 1 | 2);
    ASSERT_NE(list, nullptr);
    TSendFiles files(TLogWrite::GetNoLog());
    ASSERT_TRUE(q.GetSendFiles(*list, files, 0));
    std::string bundle = files.GetFile(0).LocalPath;
    q.NoteFileSent(*list, files.GetFile(0), TMailSessionDoor::FileSent);
    q.AllFilesSent(*list, 1);
    EXPECT_FALSE(fs::exists(list->Name));
    EXPECT_NE(files.GetFile(0).Attr & (QueDeleteAfter | QueTruncateAfter), 0u);
}

TEST(OutboundPeers, BinkdPollFilesAreQueuedAsImmediateCalls) {
    if (!kaztest::HaveProgram("binkd")) GTEST_SKIP() << "binkd is not installed (Debian package binkd)";
    TQueueFixture fx;
    std::string t = fx.root;
    for (const char* sub : {"binb", "btmp", "log"})
        fs::create_directories(t + "/" + sub);
    WriteText(t + "/binkd.cfg",
              "domain fidonet " + t +
                  "/outb 2\naddress 2:999/2@fidonet\nsysname \"Test\"\n"
                  "sysop \"Tester\"\nlocation \"Loopback\"\nnodeinfo 9600,TCP,BINKP\ninbound " +
                  t + "/binb\ntemp-inbound " + t + "/btmp\nlog " + t +
                  "/log/binkd.log\n"
                  "node 2:999/1@fidonet 127.0.0.1:9 -\n");
    std::string out = t + "/binkd.out";
    // -n ends binkd once the polls are made (its exit code then is 1).
    int rc = kaztest::RunPeer(
        {"binkd", "-n", "-P", "2:999/1", "-P", "2:999/3.4", "-P", "3:50/7", t + "/binkd.cfg"}, 30, out, t);
    ASSERT_TRUE(rc == 0 || rc == 1) << rc << ReadFile(out);

    TOutbound& q = fx.Start();
    q.ScanOutbound();
    q.CountAllFiles();
    auto queued = Queued(q);
    std::vector<std::string> keys;
    for (auto& [k, files] : queued) {
        keys.push_back(k);
        EXPECT_TRUE(files.empty()) << k << " is a poll";
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"2:999/1 8204", "2:999/3.4 8204", "3:50/7 8204"}))
        << ReadFile(t + "/log/binkd.log");
    for (unsigned i = 0; i < q.GetEntryCount(); ++i)
        EXPECT_STREQ(q.GetEntry(i)->GetStateName(), "ready") << q.GetEntry(i)->AddressText.GetString();

    // A finished poll is gone from the outbound, so the next scan calls nobody.
    TQueueFileI walk(q, nullptr);
    while (TQueueFile* f = walk.GetNextFile())
        q.AllFilesSent(*f, 1);
    walk.ReleaseFile();
    q.ScanOutbound();
    EXPECT_EQ(q.GetEntryCount(), 0u);
    int left = 0;
    for (const char* d : {"/outb", "/outb.003"})
        for (auto& f : fs::recursive_directory_iterator(t + d))
            left += f.is_regular_file();
    EXPECT_EQ(left, 0);
}

} // namespace
