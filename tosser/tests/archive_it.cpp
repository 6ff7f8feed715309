// Bundles through the script runner with Debian's archivers: received bundles unpacked and tossed,
// the packets for links packed into new bundles and listed in the link's file list, and hostile
// bundles that must not reach beyond the folder they are unpacked in.
#include "support/tosstest.h"

#include "nodelist/update.h"
#include "prof/compress.h"
#include "prof/nodelist.h"
#include "prof/statefiles.h"
#include "tools/testkit/archivers.h"
#include "tools/testkit/files.h"
#include "tools/testkit/peer.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tosstest;

namespace {

bool Exists(const std::string& p) {
    return access(p.c_str(), F_OK) == 0;
}

struct TArchiver {
    const char* tag;
    const char* program;
    const char* move;
    const char* extract;
    const char* ident;
    const char* package;
};

const TArchiver kZip{"ZIP",        "zip",       "/usr/bin/zip -q -j -m", "/usr/bin/unzip -o -qq",
                     "PK\\03\\04", "zip, unzip"};
const TArchiver kArj{"ARJ", "arj", "/usr/bin/arj m -y -e", "/usr/bin/arj e -y", "\\60\\ea", "arj"};

class ArchiveIt : public ::testing::Test {
protected:
    void SetUp() override {
        setup.UseBinkleyOutbound();
        for (const TArchiver* a : {&kZip, &kArj})
            setup.AddArchiver(a->tag, a->move, a->extract, a->ident);
    }
    void UseArchiver(const char* tag) {
        szcopy(setup.options.DefaultArchiver, tag, sizeof setup.options.DefaultArchiver);
        setup.WriteOptions();
    }
    // Makes the downlink 2:999/3 a node whose archiver is "Pkt", its packets delivered the given way.
    void UnpackedPacketsFor(int altXmail, int flavour = 0, const std::string& outFiles = "") {
        TProfileFullPath ini(setup.Path("ini").c_str());
        TNodeProfile nodes(ini);
        TNodeOptions n{};
        nodes.GetData(n, "2:999/3");
        szcopy(n.arc, "pKt", sizeof n.arc);
        n.altArc = 1;
        n.AltXmail = (int16_t)altXmail;
        n.XmailFlavor = (int16_t)flavour;
        szcopy(n.OutFiles, outFiles.c_str(), sizeof n.OutFiles);
        nodes.WriteData(n);
    }
    // Changes one record of the mailer profile.
    template <class TRecord, class F> void EditMailer(F edit) {
        TProfileFullPath ini(setup.Path("ini").c_str());
        TMailerProfile mailer(ini);
        TRecord record{};
        mailer.GetData(record);
        edit(record);
        mailer.WriteData(record);
    }
    // The FLO lines of the downlink.
    std::vector<std::string> FloLines() {
        std::vector<std::string> lines;
        std::ifstream f(setup.Path("bink") + "/03e70003.flo");
        for (std::string l; std::getline(f, l);)
            lines.push_back(l);
        return lines;
    }
    // The semaphore through which the tosser tells the server to rescan; its path.
    std::string UseRescanSemaphore() {
        const std::string sem = setup.Path("sem.out");
        EditMailer<TOutboundSetOptions>(
            [&](TOutboundSetOptions& out) { szcopy(out.SemOutbound, sem.c_str(), sizeof out.SemOutbound); });
        return sem;
    }
    // What tossing.x lists for each packet waiting in the packets-out folder ("from,to").
    std::vector<std::string> WaitingPackets() {
        TProfileFullPath ini(setup.Path("ini").c_str());
        TTossingProfile tossing(ini);
        std::vector<std::string> listed;
        for (const std::string& name : Names(setup.Path("pout"))) {
            char value[100] = {};
            tossing.GetString(TTossingProfile::PktOut(), (setup.Path("pout") + "/" + name).c_str(), value,
                              sizeof value);
            listed.push_back(value);
        }
        return listed;
    }
    std::string Packet() {
        TPacketMaker m(setup.Path("scratch"));
        m.Echo("TEST.ECHO", "Echo in a bundle", "Line one\rLine two\r");
        return m.Close();
    }

    kaztest::TPrivateRunDirectory run;
    TTossSetup setup;
};

} // namespace

TEST_F(ArchiveIt, BundlesAreUnpackedTossedAndPackedForTheLink) {
    for (const TArchiver* a : {&kZip, &kArj}) {
        SCOPED_TRACE(a->tag);
        if (!kaztest::HaveProgram(a->program))
            GTEST_SKIP() << a->program << " missing (Debian " << a->package << ")";
    }
    mkdir(setup.Path("scratch").c_str(), 0700);
    const mode_t umaskWas = umask(022);
    for (const TArchiver* a : {&kZip, &kArj}) {
        SCOPED_TRACE(a->tag);
        UseArchiver(a->tag);
        const std::string pkt = Packet();
        // The uplink's bundle, made by the archiver itself.
        const std::string bundle = setup.Path("in") + "/0000abcd.mo0";
        std::vector<std::string> pack = a == &kZip
                                            ? std::vector<std::string>{"zip", "-q", "-j", "-m", bundle, pkt}
                                            : std::vector<std::string>{"arj", "m", "-y", "-e", bundle, pkt};
        ASSERT_EQ(kaztest::RunPeer(pack, 30, setup.Path("arc.out")), 0);
        unlink(setup.Path("bink/03e70003.flo").c_str());
        TTossRun r(setup);
        ASSERT_TRUE(r.Toss()) << Joined(r.log);
        EXPECT_TRUE(Names(setup.Path("in")).empty()) << Joined(r.log);
        const auto flo = FloLines();
        ASSERT_EQ(flo.size(), 1u) << Joined(r.log);
        // Deleted after sending, and a bundle of the configured archiver.
        ASSERT_EQ(flo[0][0], '^');
        const std::string sent = kaztest::ReadFile(flo[0].substr(1));
        // The bundle carries the link's packet password: its owner's only, whatever the umask.
        struct stat st {};
        ASSERT_EQ(stat(flo[0].substr(1).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        const std::string ident = a == &kZip ? std::string("PK\3\4") : std::string("\x60\xea");
        EXPECT_EQ(sent.substr(0, ident.size()), ident);
        EXPECT_FALSE(Exists(setup.Path("bink/03e70001.flo")));
        EXPECT_TRUE(Names(setup.Path("pout")).empty());
    }
    EXPECT_EQ(setup.Subjects("TEST.ECHO").size(), 2u);
    umask(umaskWas);
}

TEST_F(ArchiveIt, HostileBundlesGoNowhere) {
    if (!kaztest::HaveProgram("zip") || !kaztest::HaveProgram("python3"))
        GTEST_SKIP() << "zip or python3 missing (Debian zip, python3)";
    UseArchiver("ZIP");
    mkdir(setup.Path("scratch").c_str(), 0700);
    const std::string good = Packet();
    const std::string climbing = setup.Path("in") + "/0000beef.tu0";
    const std::string bundle = setup.Path("in") + "/0000cafe.tu1";
    // Members climbing out of the folder; a link to a file of ours and a program named like the
    // archiver beside a good packet.
    const std::string script = "import zipfile,sys\n"
                               "z=zipfile.ZipFile(sys.argv[1],'w')\n"
                               "z.writestr('../x.pkt','x')\n"
                               "z.writestr('/tmp/abs.pkt','x')\n"
                               "z.close()\n"
                               "z=zipfile.ZipFile(sys.argv[2],'w')\n"
                               "z.write(sys.argv[3],'good.pkt')\n"
                               "i=zipfile.ZipInfo('link.pkt');i.external_attr=(0o120777<<16)\n"
                               "z.writestr(i,sys.argv[4])\n"
                               "i=zipfile.ZipInfo('unzip');i.external_attr=(0o100755<<16)\n"
                               "z.writestr(i,'#!/bin/sh\\ntouch '+sys.argv[5]+'\\n')\n"
                               "z.close()\n";
    std::ofstream(setup.Path("mk.py")) << script;
    const std::string secret = setup.Path("secret.pkt");
    std::ofstream(secret) << "not a packet";
    const std::string planted = setup.Path("planted");
    ASSERT_EQ(kaztest::RunPeer({"python3", setup.Path("mk.py"), climbing, bundle, good, secret, planted}, 30),
              0);
    // Names of another system's making that must never become arguments.
    std::ofstream(setup.Path("in") + "/-o.we0") << kaztest::ReadFile(bundle);
    std::ofstream(setup.Path("in") + "/a b.we1") << kaztest::ReadFile(bundle);
    TTossRun r(setup);
    ASSERT_TRUE(r.Toss()) << Joined(r.log);
    EXPECT_EQ(setup.Subjects("TEST.ECHO"), std::vector<std::string>{"Echo in a bundle"}) << Joined(r.log);
    EXPECT_FALSE(Exists(setup.Path("x.pkt")));
    EXPECT_FALSE(Exists(setup.Path("in/../x.pkt")));
    EXPECT_FALSE(Exists("/tmp/abs.pkt") && kaztest::ReadFile("/tmp/abs.pkt") == "x");
    EXPECT_FALSE(Exists(planted));
    EXPECT_EQ(kaztest::ReadFile(secret), "not a packet");
    EXPECT_EQ(Names(setup.Path("in")),
              (std::vector<std::string>{"-o.we0.bad", "0000beef.bad", "a b.we1.bad"}))
        << Joined(r.log);
    // Only the good packet moved on, and nothing of the unpacking is left.
    EXPECT_TRUE(Names(setup.Path("pin")).empty());
    DIR* d = opendir(setup.Path("pin").c_str());
    int hidden = 0;
    while (const dirent* e = readdir(d))
        if (e->d_name[0] == '.' && strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) hidden++;
    closedir(d);
    EXPECT_EQ(hidden, 0);
}

namespace {

// One crashmail system in its own short folder (crashmail keeps paths in short fields).
struct TCrash {
    TCrash(const char* aka, const std::string& links) : dir("kzc", true) {
        T = dir.Path();
        for (const char* d : {"log", "inb", "outb", "tmp", "msg", "pktin"})
            mkdir((T + "/" + d).c_str(), 0700);
        std::ofstream(T + "/crashmail.prefs")
            << "SYSOP \"Crash Tester\"\nLOGFILE \"" << T << "/log/crashmail.log\"\nLOGLEVEL 5\nSTATSFILE \""
            << T << "/log/stats\"\nDUPEFILE \"" << T
            << "/log/dupes\" 200\nDUPEMODE BAD\nLOOPMODE LOG\nDEFAULTZONE 2\n"
            << "INBOUND \"" << T << "/inb\"\nOUTBOUND \"" << T << "/outb\"\nPACKETDIR \"" << T << "/outb\"\n"
            << "TEMPDIR \"" << T << "/tmp\"\nCREATEPKTDIR \"" << T
            << "/tmp\"\nFORCEINTL\nNOROUTE\nIMPORTSEENBY\n"
            << "PACKER \"ZIP\" \"/usr/bin/zip -qj %a %f\" \"/usr/bin/unzip -qjo %a\" \"PK\"\n"
            << "PACKER \"ARJ\" \"/usr/bin/arj a -e -y %a %f\" \"/usr/bin/arj e -y %a\" \"$60$EA\"\n"
            << "AKA " << aka << "\nDOMAIN \"fidonet\"\n"
            << links << "MSG_HIGHWATER\nNETMAIL \"NETMAIL\" " << aka << " MSG \"" << T << "/msg/NETMAIL\"\n"
            << "AREA \"BAD\" " << aka << " MSG \"" << T << "/msg/BAD\"\n"
            << "AREA \"TEST.ECHO\" " << aka << " MSG \"" << T << "/msg/TESTECHO\"\n";
    }
    void Export(const std::string& line) {
        std::ofstream(T + "/crashmail.prefs", std::ios::app) << line << "\n";
    }
    int Run(const char* what) {
        return kaztest::RunPeer({"crashmail", "SETTINGS", T + "/crashmail.prefs", what}, 60,
                                T + "/log/output", T);
    }
    // The files listed in a flo file of the outbound, without their prefix.
    std::vector<std::string> Listed(const std::string& flo) {
        std::vector<std::string> out;
        std::ifstream f(flo);
        for (std::string l; std::getline(f, l);)
            if (!l.empty()) out.push_back(l[0] == '^' || l[0] == '#' ? l.substr(1) : l);
        return out;
    }
    kaztest::TScratchDir dir;
    std::string T;
};

void CopyFile(const std::string& from, const std::string& to) {
    std::ofstream(to, std::ios::binary) << kaztest::ReadFile(from);
}

} // namespace

TEST_F(ArchiveIt, EchomailPassesThroughUsBetweenTwoCrashmailSystems) {
    if (!kaztest::HaveProgram("crashmail") || !kaztest::HaveProgram("crashwrite"))
        GTEST_SKIP() << "crashmail and crashwrite are not installed (Debian package crashmail)";
    for (const TArchiver* a : {&kZip, &kArj}) {
        SCOPED_TRACE(a->tag);
        if (!kaztest::HaveProgram(a->program))
            GTEST_SKIP() << a->program << " missing (Debian " << a->package << ")";
        UseArchiver(a->tag);
        // A (2:999/1) gets the message from a leaf and bundles it for us; a leaf of its own for each
        // round, so the second message is no duplicate of the first (same second, same serial).
        const std::string leafNode = a == &kZip ? "4" : "5", leaf = "2:999/" + leafNode;
        TCrash A("2:999/1",
                 std::string("NODE 2:999/2 \"") + a->tag + "\" \"SECRET\"\nNODE " + leaf + " \"\" \"\"\n");
        A.Export("EXPORT 2:999/2 " + leaf);
        TCrash B("2:999/3", "NODE 2:999/2 \"\" \"\"\n");
        B.Export("EXPORT 2:999/2");
        const std::string text = A.T + "/t.txt";
        // A body of its own for each round, so the second is no duplicate of the first.
        std::ofstream(text) << "Round trip body\nSecond line " << a->tag << "\n";
        ASSERT_EQ(kaztest::RunPeer({"crashwrite", "DIR", A.T + "/inb", "FROMNAME", "Alice", "FROMADDR", leaf,
                                    "TONAME", "All", "TOADDR", "2:999/1", "SUBJECT",
                                    std::string("Round trip ") + a->tag, "AREA", "TEST.ECHO", "ORIGIN",
                                    "Leaf", "TEXT", text},
                                   30, A.T + "/log/cw"),
                  0);
        ASSERT_EQ(A.Run("TOSS"), 0);
        const auto bundles = A.Listed(A.T + "/outb/03e70002.flo");
        ASSERT_EQ(bundles.size(), 1u) << kaztest::ReadFile(A.T + "/log/crashmail.log");
        const std::string name = bundles[0].substr(bundles[0].rfind('/') + 1);
        CopyFile(bundles[0], setup.Path("in") + "/" + name);
        unlink(setup.Path("bink/03e70003.flo").c_str());
        const size_t before = setup.Subjects("TEST.ECHO").size();
        TTossRun r(setup);
        ASSERT_TRUE(r.Toss()) << Joined(r.log);
        EXPECT_EQ(setup.Subjects("TEST.ECHO").size(), before + 1) << Joined(r.log);
        EXPECT_TRUE(Names(setup.Path("in")).empty()) << Joined(r.log);
        EXPECT_FALSE(Exists(setup.Path("bink/03e70001.flo")));
        const auto flo = FloLines();
        ASSERT_EQ(flo.size(), 1u) << Joined(r.log);
        EXPECT_EQ(flo[0][0], '^');
        const std::string ours = flo[0].substr(1);
        CopyFile(ours, B.T + "/inb/" + ours.substr(ours.rfind('/') + 1));
        ASSERT_EQ(B.Run("TOSS"), 0);
        std::string stored;
        for (const std::string& n : Names(B.T + "/msg/TESTECHO"))
            if (n != "1.msg") stored += kaztest::ReadFile(B.T + "/msg/TESTECHO/" + n);
        EXPECT_NE(stored.find(std::string("Round trip body\rSecond line ") + a->tag + "\r"),
                  std::string::npos)
            << kaztest::ReadFile(B.T + "/log/crashmail.log");
        EXPECT_NE(stored.find("SEEN-BY: 999/1 2 3 " + leafNode), std::string::npos) << stored;
        EXPECT_NE(stored.find("\1PATH: 999/1 2"), std::string::npos) << stored;
    }
}

TEST_F(ArchiveIt, PacketsAndBundlesReachTheOutboundEachWayTheNodeAsks) {
    // An attach names its file in the message's subject of 71 characters: the outbound is short.
    kaztest::TScratchDir shortOut("kzo", true);
    const std::string outDir = shortOut.Path();
    EditMailer<TMailPathOptions>(
        [&](TMailPathOptions& paths) { szcopy(paths.Outbound, outDir.c_str(), sizeof paths.Outbound); });
    // A node whose archiver is "Pkt" gets its packets unpacked; the delivery follows its setting.
    struct {
        int alt, flavour;
    } cases[] = {{1, 2}, {2, 2}, {2, 0}, {3, 0}};
    mkdir(setup.Path("scratch").c_str(), 0700);
    mkdir(setup.Path("files").c_str(), 0700);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "AltXmail " << c.alt << " flavour " << c.flavour);
        UnpackedPacketsFor(c.alt, c.flavour, setup.Path("files"));
        for (const std::string& n : Names(setup.Path("bink")))
            unlink((setup.Path("bink") + "/" + n).c_str());
        const std::string pkt = Packet();
        rename(pkt.c_str(), (setup.Path("in") + "/" + pkt.substr(pkt.rfind('/') + 1)).c_str());
        TTossRun r(setup);
        ASSERT_TRUE(r.Toss()) << Joined(r.log);
        const std::vector<std::string> out = Names(outDir);
        if (c.alt == 1) {
            // A netmail attach of the packet, held, with the file killed after sending.
            ASSERT_EQ(out.size(), 1u) << Joined(r.log);
            auto msg = setup.Message("Netmail", (int)setup.Subjects("Netmail").size() - 1, r.log);
            ASSERT_TRUE(msg);
            EXPECT_EQ(std::string(msg->Header.subject), outDir + "/" + out[0]);
            const uint32_t attr = msg->Attr;
            EXPECT_TRUE(attr & TFidoAttr::FileAttach);
            EXPECT_TRUE(attr & TFidoAttr::Hold);
            EXPECT_TRUE(attr & TFidoAttr::FileKill);
            unlink((outDir + "/" + out[0]).c_str());
        } else if (c.alt == 2) {
            const std::string list =
                setup.Path("bink") + (c.flavour == 2 ? "/03e70003.hlo" : "/03e70003.flo");
            std::ifstream f(list);
            std::string line;
            ASSERT_TRUE(std::getline(f, line)) << Joined(r.log);
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(line, "^" + outDir + "/" + out[0]);
            // The busy flag was given back.
            EXPECT_FALSE(Exists(setup.Path("bink") + "/03e70003.bsy"));
            unlink((outDir + "/" + out[0]).c_str());
        } else {
            EXPECT_TRUE(out.empty());
            EXPECT_EQ(Names(setup.Path("files")).size(), 1u) << Joined(r.log);
        }
        TProfileFullPath ini(setup.Path("ini").c_str());
        TTossingProfile tossing(ini);
        char keys[200] = {};
        EXPECT_EQ(tossing.BaseGetEntries(TTossingProfile::XmailOut(), keys, sizeof keys), 0) << keys;
    }
}

TEST_F(ArchiveIt, AHangingOrPromptingArchiverIsStoppedAndItsBundleSetAside) {
    // Reads an answer from its input (there is none), then hangs.
    const std::string hang = kaztest::WriteScript(setup.Path("ini"), "slow", "read answer\nexec sleep 60");
    {
        TProfileFullPath ini(setup.Path("ini").c_str());
        TCompressProfile compress(ini);
        TArchiverOptions o{};
        compress.GetData(o, "ZIP");
        snprintf(o.Extract, sizeof o.Extract, "%s", hang.c_str());
        compress.WriteData(o);
    }
    std::ofstream(setup.Path("in") + "/00000001.fr0") << "PK\3\4 not much of a bundle";
    TTossRun r(setup);
    r.tosser.ArchiverLimit = 1;
    ASSERT_TRUE(r.Toss()) << Joined(r.log);
    EXPECT_EQ(Names(setup.Path("in")), std::vector<std::string>{"00000001.bad"}) << Joined(r.log);
    EXPECT_TRUE(r.log.Has("Errors decompressing Xmail archive: 00000001.fr0"));
}

TEST_F(ArchiveIt, AnArchiverGivenWithoutItsFolderIsNeverRun) {
    // A program of that name in the inbound must not be taken for the archiver.
    const std::string planted = setup.Path("planted");
    kaztest::WriteScript(setup.Path("in"), "unzip", "touch " + planted);
    {
        TProfileFullPath ini(setup.Path("ini").c_str());
        TCompressProfile compress(ini);
        TArchiverOptions o{};
        compress.GetData(o, "ZIP");
        snprintf(o.Extract, sizeof o.Extract, "unzip -o");
        compress.WriteData(o);
    }
    std::ofstream(setup.Path("in") + "/00000002.fr0") << "PK\3\4 not much of a bundle";
    TTossRun r(setup);
    ASSERT_TRUE(r.Toss()) << Joined(r.log);
    EXPECT_FALSE(Exists(planted));
    EXPECT_TRUE(r.log.Has("Archiver ZIP needs the program's absolute path: unzip -o")) << Joined(r.log);
    EXPECT_TRUE(r.log.Has("Archiver ZIP does not exist: unzip -o")) << Joined(r.log);
    EXPECT_TRUE(Exists(setup.Path("in") + "/00000002.fr0"));
}

TEST_F(ArchiveIt, LhaBundlesAreUnpackedButANodeWithLhaKeepsItsPacketsUntilItCanBePacked) {
    // lhasa unpacks; there is no packer for LHA here, so the node's packets wait in PktOut.
    if (!kaztest::HaveProgram("lhasa") || !kaztest::HaveProgram("python3"))
        GTEST_SKIP() << "lhasa or python3 missing (Debian lhasa, python3)";
    {
        TProfileFullPath ini(setup.Path("ini").c_str());
        TCompressProfile compress(ini);
        kaztest::WriteArchiver(compress, "LHA", "/usr/bin/lhasa a", "/usr/bin/lhasa xqf", "-lh", 2);
    }
    UseArchiver("LHA");
    mkdir(setup.Path("scratch").c_str(), 0700);
    const std::string pkt = Packet();
    // A stored (-lh0-) member: the level 0 header, the data and the end mark.
    const std::string script =
        "import sys,struct\n"
        "def crc16(d):\n"
        "    c=0\n"
        "    for b in d:\n"
        "        c^=b\n"
        "        for _ in range(8): c=(c>>1)^0xA001 if c&1 else c>>1\n"
        "    return c\n"
        "data=open(sys.argv[2],'rb').read()\n"
        "name=b'bb000001.pkt'\n"
        "h=b'-lh0-'+struct.pack('<IIIBBB',len(data),len(data),0x5a210000,0x20,0,len(name))"
        "+name+struct.pack('<H',crc16(data))\n"
        "open(sys.argv[1],'wb').write(bytes([len(h),sum(h)&255])+h+data+b'\\0')\n";
    std::ofstream(setup.Path("lzh.py")) << script;
    ASSERT_EQ(
        kaztest::RunPeer({"python3", setup.Path("lzh.py"), setup.Path("in") + "/0000abce.we0", pkt}, 30), 0);
    unlink(pkt.c_str());
    TTossRun r(setup);
    ASSERT_TRUE(r.Toss()) << Joined(r.log);
    EXPECT_EQ(setup.Subjects("TEST.ECHO"), std::vector<std::string>{"Echo in a bundle"}) << Joined(r.log);
    EXPECT_TRUE(Names(setup.Path("in")).empty()) << Joined(r.log);
    EXPECT_TRUE(r.log.Has("Error creating archive")) << Joined(r.log);
    EXPECT_TRUE(FloLines().empty());
    EXPECT_EQ(WaitingPackets(), std::vector<std::string>{"2:999/2,2:999/3"});

    // The LHA listing bounds a bundle too.
    const std::string big = setup.Path("scratch") + "/big.pkt";
    std::ofstream(big) << std::string(2u << 20, 'x');
    ASSERT_EQ(
        kaztest::RunPeer({"python3", setup.Path("lzh.py"), setup.Path("in") + "/0000abcf.we0", big}, 30), 0);
    TTossRun r2(setup);
    r2.tosser.UnpackLimit = 1u << 20;
    ASSERT_TRUE(r2.Toss()) << Joined(r2.log);
    EXPECT_TRUE(r2.log.Has("would unpack to 2097152 bytes, more than 1048576: 0000abcf.we0"))
        << Joined(r2.log);
    EXPECT_EQ(Names(setup.Path("in")), std::vector<std::string>{"0000abcf.bad"});
}

TEST_F(ArchiveIt, WithAddXmailTheNextPacketsJoinTheNodesUnsentBundle) {
    if (!kaztest::HaveProgram("zip") || !kaztest::HaveProgram("unzip"))
        GTEST_SKIP() << "zip missing (Debian zip, unzip)";
    setup.options.AddXmail = 1;
    UseArchiver("ZIP");
    mkdir(setup.Path("scratch").c_str(), 0700);
    const std::string sem = UseRescanSemaphore();
    std::vector<std::string> bundles;
    for (const char* subject : {"First", "Second"}) {
        SCOPED_TRACE(subject);
        unlink(sem.c_str());
        TPacketMaker m(setup.Path("in"));
        m.Echo("TEST.ECHO", subject);
        m.Close();
        TTossRun r(setup);
        ASSERT_TRUE(r.Toss()) << Joined(r.log);
        for (const std::string& n : Names(setup.Path("out")))
            bundles.push_back(n);
        // A bundle that grew has changed size too: the server counts it afresh.
        EXPECT_TRUE(Exists(sem)) << "the server is told to rescan\n" << Joined(r.log);
    }
    // One bundle, listed once, holding both packets; the busy flag is given back.
    std::sort(bundles.begin(), bundles.end());
    bundles.erase(std::unique(bundles.begin(), bundles.end()), bundles.end());
    ASSERT_EQ(bundles.size(), 1u);
    EXPECT_EQ(FloLines().size(), 1u);
    EXPECT_FALSE(Exists(setup.Path("bink") + "/03e70003.bsy"));
    const std::string listing = setup.Path("listing");
    ASSERT_EQ(kaztest::RunPeer({"unzip", "-Z1", setup.Path("out") + "/" + bundles[0]}, 30, listing), 0);
    const std::string members = kaztest::ReadFile(listing);
    EXPECT_EQ(std::count(members.begin(), members.end(), '\n'), 2) << members;
    // Once the bundle has gone out (the session drops its name), the next packet starts a new one.
    {
        TProfileFullPath ini(setup.Path("ini").c_str());
        TTossingProfile tossing(ini);
        tossing.WriteString(TTossingProfile::LastXmailName(), (setup.Path("out") + "/" + bundles[0]).c_str(),
                            nullptr);
    }
    TPacketMaker m(setup.Path("in"));
    m.Echo("TEST.ECHO", "Third");
    m.Close();
    TTossRun r(setup);
    ASSERT_TRUE(r.Toss()) << Joined(r.log);
    EXPECT_EQ(Names(setup.Path("out")).size(), 2u);
    EXPECT_EQ(FloLines().size(), 2u);
}

TEST_F(ArchiveIt, ABusyNodesPacketWaitsUnbundledForTheNextRun) {
    if (!kaztest::HaveProgram("zip")) GTEST_SKIP() << "zip missing (Debian zip)";
    UseArchiver("ZIP");
    // Another program (one that lives on: pid 1) holds the downlink's busy flag, as a session does.
    const std::string flag = setup.Path("bink") + "/03e70003.bsy";
    std::ofstream(flag) << "1\n";
    {
        TPacketMaker m(setup.Path("in"));
        m.Echo("TEST.ECHO", "While busy");
        m.Close();
    }
    {
        TTossRun r(setup);
        ASSERT_TRUE(r.Toss()) << Joined(r.log);
    }
    // No bundle is made for the node meanwhile: its packet stays listed where it was.
    EXPECT_TRUE(FloLines().empty());
    EXPECT_TRUE(Names(setup.Path("out")).empty());
    EXPECT_EQ(WaitingPackets(), std::vector<std::string>{"2:999/2,2:999/3"});
    EXPECT_EQ(kaztest::ReadFile(flag), "1\n") << "another's flag is left alone";
    // Free again: the next job bundles and lists it, and lets the flag go.
    unlink(flag.c_str());
    TTossRun r(setup);
    ASSERT_TRUE(r.Toss()) << Joined(r.log);
    const auto out = Names(setup.Path("out"));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(FloLines(), std::vector<std::string>{"^" + setup.Path("out") + "/" + out[0]});
    EXPECT_TRUE(Names(setup.Path("pout")).empty());
    EXPECT_FALSE(Exists(flag));
}

TEST_F(ArchiveIt, ABundleUnpackingBeyondTheCapIsSetAside) {
    if (!kaztest::HaveProgram("zip")) GTEST_SKIP() << "zip missing (Debian zip)";
    mkdir(setup.Path("scratch").c_str(), 0700);
    // A few megabytes of one letter pack into very little.
    const std::string pkt = setup.Path("scratch") + "/big.pkt";
    std::ofstream(pkt) << std::string(3u << 20, 'x');
    const std::string bundle = setup.Path("in") + "/0000dead.th0";
    ASSERT_EQ(kaztest::RunPeer({"zip", "-q", "-j", bundle, pkt}, 30), 0);
    TTossRun r(setup);
    r.tosser.UnpackLimit = 1u << 20;
    ASSERT_TRUE(r.Toss()) << Joined(r.log);
    EXPECT_EQ(Names(setup.Path("in")), std::vector<std::string>{"0000dead.bad"}) << Joined(r.log);
    EXPECT_TRUE(setup.Subjects("TEST.ECHO").empty());
    EXPECT_TRUE(Names(setup.Path("pin")).empty());
}

// The cap bounds the whole bundle: many members each under it are refused by the listing, and an
// archiver without a listing we read is stopped once the folder it fills is past the cap.
TEST_F(ArchiveIt, TheCapBoundsTheWholeBundleNotEachMember) {
    if (!kaztest::HaveProgram("zip") || !kaztest::HaveProgram("arj")) GTEST_SKIP() << "zip or arj missing";
    mkdir(setup.Path("scratch").c_str(), 0700);
    std::vector<std::string> members;
    for (int i = 0; i < 8; i++) {
        members.push_back(setup.Path("scratch") + "/m" + std::to_string(i) + ".pkt");
        std::ofstream(members.back()) << std::string(600u << 10, 'x');
    }
    std::vector<std::string> zip = {"zip", "-q", "-j", setup.Path("in") + "/0000aaaa.th0"};
    std::vector<std::string> arj = {"arj", "a", "-e", "-y", "-i", setup.Path("in") + "/0000bbbb.fr0"};
    for (const std::string& m : members) {
        zip.push_back(m);
        arj.push_back(m);
    }
    ASSERT_EQ(kaztest::RunPeer(zip, 60), 0);
    ASSERT_EQ(kaztest::RunPeer(arj, 60, setup.Path("arj.out")), 0);
    rename((setup.Path("in") + "/0000bbbb.fr0.arj").c_str(), (setup.Path("in") + "/0000bbbb.fr0").c_str());
    std::ofstream(setup.Path("in") + "/keep.txt") << "not a bundle";
    TTossRun r(setup);
    r.tosser.UnpackLimit = 1u << 20;
    ASSERT_TRUE(r.Toss()) << Joined(r.log);
    EXPECT_EQ(Names(setup.Path("in")), (std::vector<std::string>{"0000aaaa.bad", "0000bbbb.bad", "keep.txt"}))
        << Joined(r.log);
    EXPECT_TRUE(r.log.Has("0000aaaa.th0")) << Joined(r.log);
    EXPECT_TRUE(r.log.Has("would unpack to 4915200 bytes, more than 1048576: 0000aaaa.th0")) << Joined(r.log);
    EXPECT_TRUE(r.log.Has("would unpack to 4915200 bytes, more than 1048576: 0000bbbb.fr0")) << Joined(r.log);
    EXPECT_TRUE(Names(setup.Path("pin")).empty());

    // The same bundle through an archiver we know no listing of: a wrapper that notes each member.
    const std::string wrapper = setup.Path("scratch") + "/slowunpack";
    std::ofstream(wrapper) << "#!/bin/sh\n"
                              "for m in " +
                                  setup.Path("scratch") +
                                  "/m*.pkt; do\n"
                                  "  cp \"$m\" . && echo x >> " +
                                  setup.Path("scratch") +
                                  "/written; sleep 0.2\n"
                                  "done\n";
    chmod(wrapper.c_str(), 0755);
    setup.AddArchiver("SLOW", "/usr/bin/zip -q -j -m", wrapper.c_str(), "PK\\03\\04");
    {
        TProfileFullPath ini(setup.Path("ini").c_str());
        TCompressProfile compress(ini);
        TArchiverOptions o{};
        compress.GetData(o, "ZIP");
        o.CheckInbound = 0;
        compress.WriteData(o);
    }
    rename((setup.Path("in") + "/0000aaaa.bad").c_str(), (setup.Path("in") + "/0000cccc.sa0").c_str());
    TTossRun r2(setup);
    r2.tosser.UnpackLimit = 1u << 20;
    ASSERT_TRUE(r2.Toss()) << Joined(r2.log);
    EXPECT_TRUE(r2.log.Has("not unpacked in full (at most 1048576 bytes): 0000cccc.sa0")) << Joined(r2.log);
    EXPECT_EQ(access((setup.Path("in") + "/0000cccc.bad").c_str(), F_OK), 0) << Joined(r2.log);
    std::ifstream written(setup.Path("scratch") + "/written");
    int copies = 0;
    for (std::string l; std::getline(written, l);)
        copies++;
    EXPECT_LE(copies, 3) << "stopped once past the cap, not after all eight members";
    sleep(1);
    std::ifstream again(setup.Path("scratch") + "/written");
    int later = 0;
    for (std::string l; std::getline(again, l);)
        later++;
    EXPECT_EQ(later, copies) << "nothing goes on writing after the stop";
    EXPECT_TRUE(Names(setup.Path("pin")).empty());
    EXPECT_EQ(access((setup.Path("in") + "/keep.txt").c_str(), F_OK), 0);
}

// A packet whose path does not fit a file attach's subject of 71 characters is not attached under a
// cut name: it stays in the outbound, listed for the next run, and the log says why.
TEST_F(ArchiveIt, APacketTooDeepForTheAttachSubjectStaysListed) {
    // Deeper than a subject holds, whatever the scratch folder's own depth.
    kaztest::TScratchDir shortOut("kzo", true);
    const std::string outDir = shortOut.Path() + "/" + std::string(72, 'd');
    mkdir(outDir.c_str(), 0700);
    EditMailer<TMailPathOptions>(
        [&](TMailPathOptions& paths) { szcopy(paths.Outbound, outDir.c_str(), sizeof paths.Outbound); });
    UnpackedPacketsFor(1);
    mkdir(setup.Path("scratch").c_str(), 0700);
    const std::string pkt = Packet();
    rename(pkt.c_str(), (setup.Path("in") + "/" + pkt.substr(pkt.rfind('/') + 1)).c_str());
    TTossRun r(setup);
    ASSERT_TRUE(r.Toss()) << Joined(r.log);
    const std::vector<std::string> out = Names(outDir);
    ASSERT_EQ(out.size(), 1u) << Joined(r.log);
    EXPECT_TRUE(r.log.Has("File attach path longer than 71 characters, kept for the next run: " + outDir +
                          "/" + out[0]))
        << Joined(r.log);
    for (const std::string& subject : setup.Subjects("Netmail"))
        EXPECT_EQ(subject.find(outDir.substr(0, 20)), std::string::npos) << "no attach under a cut name";
    TProfileFullPath ini(setup.Path("ini").c_str());
    TTossingProfile tossing(ini);
    char value[100] = {};
    tossing.GetString(TTossingProfile::XmailOut(), (outDir + "/" + out[0]).c_str(), value, sizeof value);
    EXPECT_STRNE(value, "") << "still listed for the next run";
}

// A packing run killed at any step is finished or undone by the next run: the bundle made is listed
// for the node, an unfinished one goes and its packet is packed again, and a packet that no
// PktOut entry names is bundled all the same; each time the engine is told to rescan.
TEST_F(ArchiveIt, APackingRunKilledAtAnyStepLeavesNoBundleUnlisted) {
    if (!kaztest::HaveProgram("zip")) GTEST_SKIP() << "zip missing (Debian zip)";
    UseArchiver("ZIP");
    const std::string sem = UseRescanSemaphore();
    enum TStep { NotStarted, ArchiveMade, PacketTaken, NoEntry };
    for (TStep step : {NotStarted, ArchiveMade, PacketTaken, NoEntry}) {
        SCOPED_TRACE(step);
        for (const char* dir : {"bink", "out", "pout"})
            for (const std::string& n : Names(setup.Path(dir)))
                unlink((setup.Path(dir) + "/" + n).c_str());
        unlink(sem.c_str());
        TPacketMaker maker(setup.Path("pout"), Own, Downlink, "");
        maker.Echo("TEST.ECHO", "Waiting to be packed");
        const std::string pkt = maker.Close();
        const std::string archive = setup.Path("out") + "/0000beef.mo1";
        if (step == ArchiveMade) ASSERT_EQ(kaztest::RunPeer({"zip", "-q", "-j", archive, pkt}, 30), 0);
        if (step == PacketTaken) ASSERT_EQ(kaztest::RunPeer({"zip", "-q", "-j", "-m", archive, pkt}, 30), 0);
        {
            TProfileFullPath ini(setup.Path("ini").c_str());
            TTossingProfile tossing(ini);
            if (step != NoEntry) {
                tossing.WriteString(TTossingProfile::PktOut(), pkt.c_str(), "2:999/2,2:999/3");
                const std::string entry = "x,ZIP,2:999/2,2:999/3," + archive + "," + pkt + ",0 100";
                tossing.WriteString(TTossingProfile::Scripter(), "2", entry.c_str());
            }
        }
        TTossRun r(setup);
        ASSERT_TRUE(r.Toss()) << Joined(r.log);
        const auto flo = FloLines();
        ASSERT_EQ(flo.size(), 1u) << Joined(r.log);
        const auto out = Names(setup.Path("out"));
        ASSERT_EQ(out.size(), 1u) << "no bundle left that no flow file names\n" << Joined(r.log);
        EXPECT_EQ(flo[0], "^" + setup.Path("out") + "/" + out[0]);
        EXPECT_EQ(step == PacketTaken, out[0] == "0000beef.mo1") << Joined(r.log);
        EXPECT_TRUE(Names(setup.Path("pout")).empty()) << Joined(r.log);
        // The bundle holds the packet once.
        const std::string list = setup.Path("list.out");
        unlink(list.c_str());
        ASSERT_EQ(kaztest::RunPeer({"unzip", "-Z1", setup.Path("out") + "/" + out[0]}, 30, list), 0);
        EXPECT_EQ(kaztest::ReadFile(list), pkt.substr(pkt.rfind('/') + 1) + "\n");
        EXPECT_TRUE(Exists(sem)) << "the engine is told to rescan";
        TProfileFullPath ini(setup.Path("ini").c_str());
        TTossingProfile tossing(ini);
        char keys[200] = {};
        EXPECT_EQ(tossing.BaseGetEntries(TTossingProfile::Scripter(), keys, sizeof keys), 0) << keys;
        EXPECT_EQ(tossing.BaseGetEntries(TTossingProfile::PktOut(), keys, sizeof keys), 0) << keys;
    }
}

// Notes a file of the inbound as the server does for a remote that gave its session password.
void NoteFromPasswordSession(const std::string& inbound, const char* name) {
    const std::string dir = InboundRestartDirectory(inbound.c_str());
    mkdir(dir.c_str(), 0700);
    struct stat st {};
    ASSERT_EQ(stat((inbound + "/" + name).c_str(), &st), 0) << name;
    TProfileFullPath path(dir.c_str());
    TInboundProfile restart(path);
    ASSERT_TRUE(
        restart.NoteSecureFile(name, (unsigned long)st.st_size, (unsigned long)st.st_mtime, "2:999/1"));
}

// Nodelist files arriving with the mail, one packed and one loose, reach the nodelist folder in the
// toss, and the nodelist update then makes the next nodelist from them.
TEST_F(ArchiveIt, NodelistFilesOfTheInboundReachTheNodelistUpdate) {
    if (!kaztest::HaveProgram("zip")) GTEST_SKIP() << "zip missing (Debian zip)";
    // Short: the index keeps each nodelist file's full path in a field of 99 characters.
    kaztest::TScratchDir shortNl("kznl", true);
    const std::string nl = shortNl.Path() + "/nodelist";
    TProfileFullPath ini(setup.Path("ini").c_str());
    TNodelistProfile profile(ini);
    {
        TNodelistPathOptions paths{};
        szcopy(paths.Files, nl.c_str(), sizeof paths.Files);
        profile.WriteData(paths);
        TNodelistOptions o{};
        szcopy(o.Tag, "FIDONET", sizeof o.Tag);
        szcopy(o.Name, "FidoNet", sizeof o.Name);
        o.Enabled = 1;
        szcopy(o.MainFile, "NODELIST.999", sizeof o.MainFile);
        szcopy(o.DiffFile, "NODEDIFF.999", sizeof o.DiffFile);
        szcopy(o.ArcFile, "NODE*.*", sizeof o.ArcFile);
        profile.WriteData(o);
    }
    mkdir(nl.c_str(), 0700);
    mkdir(setup.Path("scratch").c_str(), 0700);
    const std::string head = ";A FidoNet Nodelist for Monday, May 3, 2027 -- Day number 123";
    std::ofstream(setup.Path("scratch") + "/NODELIST.123", std::ios::binary)
        << head << "\r\nZone,2,Z,P,S,1-1,300,\r\n,1,One,P,S,1-1,300,\r\n";
    // Beside the nodelist, a file that must not reach the nodelist folder.
    std::ofstream(setup.Path("scratch") + "/nodelist.idx") << "not an index";
    ASSERT_EQ(
        kaztest::RunPeer({"zip", "-q", "-j", setup.Path("in") + "/NODELIST.Z23",
                          setup.Path("scratch") + "/NODELIST.123", setup.Path("scratch") + "/nodelist.idx"},
                         30),
        0);
    std::ofstream(setup.Path("in") + "/NODEDIFF.130", std::ios::binary)
        << head << "\r\nD1\r\nA1\r\n;A FidoNet Nodelist for Monday, May 10, 2027 -- Day number 130\r\n"
        << "C2\r\nA1\r\n,2,Two,P,S,1-1,300,\r\n";
    // Both came in a session in which the remote gave its password, as the server notes them; a
    // third came from a caller without one and stays.
    for (const char* name : {"NODELIST.Z23", "NODEDIFF.130"})
        NoteFromPasswordSession(setup.Path("in"), name);
    std::ofstream(setup.Path("in") + "/NODEDIFF.131", std::ios::binary) << head << "\r\nD3\r\n";
    TTossRun r(setup);
    ASSERT_TRUE(r.Toss()) << Joined(r.log);
    EXPECT_TRUE(
        r.log.Has("Nodelist file not received in a session with password, left in the inbound: NODEDIFF.131"))
        << Joined(r.log);
    for (const char* line :
         {"Decompressing nodelist archive: NODELIST.Z23", "Archiver: ZIP, ZIP",
          "Copied to nodelist directory: NODELIST.123", "Copied to nodelist directory: NODEDIFF.130"})
        EXPECT_TRUE(r.log.Has(line)) << line << "\n" << Joined(r.log);
    EXPECT_EQ(Names(setup.Path("in")), (std::vector<std::string>{"NODEDIFF.131", "restart"}))
        << Joined(r.log);
    EXPECT_EQ(Names(nl), (std::vector<std::string>{"NODEDIFF.130", "NODELIST.123"}));
    EXPECT_TRUE(r.log.Has("Not a nodelist file, left out: nodelist.idx")) << Joined(r.log);
    EXPECT_TRUE(Exists(setup.Path("sem") + "/nlupdate.zaz"));

    TCaptureLog log;
    TNodelistAbort never;
    TNodelistHost host{log, profile, nullptr, never};
    EXPECT_EQ(UpdateNodelistFiles(host), 1) << Joined(log);
    EXPECT_TRUE(log.Has("New nodelist file created: " + nl + "/NODELIST.130")) << Joined(log);
    EXPECT_NE(kaztest::ReadFile(nl + "/NODELIST.130").find(",2,Two,P,S,1-1,300,"), std::string::npos);
}

// Each step of an export that must survive a kill rewrites tossing.x once, not once per packet and
// per list: two packets for two links, bundled and listed, cost a fixed number of rewrites.
TEST_F(ArchiveIt, ATwoPacketExportRewritesTheTossingStateOncePerStep) {
    if (!kaztest::HaveProgram("zip")) GTEST_SKIP() << "zip missing (Debian zip)";
    UseArchiver("ZIP");
    {
        TProfileFullPath ini(setup.Path("ini").c_str());
        TNodeProfile nodes(ini);
        TTossSetup::AddNode(nodes, "2:999/4", "", 0);
    }
    setup.AddArea("TEST.ECHO", "JAM", "testecho", "2:999/1 2:999/3 2:999/4");
    TPacketMaker m(setup.Path("in"));
    m.Echo("TEST.ECHO", "To both links");
    m.Close();
    // Every rewrite puts a new file in place under the name.
    const int watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, setup.Path("ini").c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
    TTossRun r(setup);
    ASSERT_TRUE(r.Toss()) << Joined(r.log);
    int rewrites = 0;
    alignas(inotify_event) char buf[65536];
    for (ssize_t n; (n = read(watch, buf, sizeof buf)) > 0;)
        for (char* p = buf; p < buf + n;) {
            const auto* e = (const inotify_event*)p;
            if (e->len && !strcmp(e->name, "tossing.x")) rewrites++;
            p += sizeof(inotify_event) + e->len;
        }
    close(watch);
    EXPECT_EQ(Names(setup.Path("out")).size(), 2u) << Joined(r.log);
    EXPECT_EQ(FloLines().size(), 1u);
    EXPECT_TRUE(Names(setup.Path("pout")).empty());
    // The packets listed, the packing noted before the run, its results, the bundles handed on.
    EXPECT_LE(rewrites, 4) << Joined(r.log);
}

// A run killed after listing a bundle but before noting it: the next run finds the bundle listed
// and does not list it twice (the node would be sent it twice).
TEST_F(ArchiveIt, ABundleListedBeforeAKillIsNotListedAgain) {
    const std::string bundle = setup.Path("out") + "/0000beef.mo1";
    std::ofstream(bundle) << "PK";
    std::ofstream(setup.Path("bink") + "/03e70003.flo") << "^" << bundle << "\n";
    {
        TProfileFullPath ini(setup.Path("ini").c_str());
        TTossingProfile tossing(ini);
        tossing.WriteString(TTossingProfile::XmailOut(), bundle.c_str(), "2:999/2,2:999/3");
    }
    TTossRun r(setup);
    ASSERT_TRUE(r.Toss()) << Joined(r.log);
    EXPECT_EQ(FloLines(), std::vector<std::string>{"^" + bundle}) << Joined(r.log);
    TProfileFullPath ini(setup.Path("ini").c_str());
    TTossingProfile tossing(ini);
    char keys[200] = {};
    EXPECT_EQ(tossing.BaseGetEntries(TTossingProfile::XmailOut(), keys, sizeof keys), 0) << keys;
}
