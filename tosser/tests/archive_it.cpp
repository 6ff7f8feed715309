// Bundles through the script runner with Debian's archivers: received bundles unpacked and tossed,
// the packets for links packed into new bundles and listed in the link's file list, and hostile
// bundles that must not reach beyond the folder they are unpacked in.
#include "support/tosstest.h"

#include "prof/compress.h"
#include "tools/testkit/files.h"
#include "tools/testkit/peer.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace tosstest;

namespace {

std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.emplace_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool Exists(const std::string& p) {
    return access(p.c_str(), F_OK) == 0;
}

std::string Joined(const TCaptureLog& log) {
    std::string s;
    for (const std::string& l : log.lines)
        s += l + "\n";
    return s;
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
        TProfileFullPath ini(setup.Path("ini").c_str());
        TMailerProfile mailer(ini);
        TOutboundSetOptions out{};
        out.ScanBinkley = 1;
        szcopy(out.BinkleyQueue, setup.Path("bink").c_str(), sizeof out.BinkleyQueue);
        out.DefBinkleyZone = 2;
        mailer.WriteData(out);
        mkdir(setup.Path("bink").c_str(), 0700);
        TCompressProfile compress(ini);
        for (const TArchiver* a : {&kZip, &kArj}) {
            TArchiverOptions o{};
            szcopy(o.Tag, a->tag, sizeof o.Tag);
            szcopy(o.Name, a->tag, sizeof o.Name);
            o.Enabled = o.CheckInbound = o.Allowed = 1;
            szcopy(o.Move, a->move, sizeof o.Move);
            szcopy(o.Extract, a->extract, sizeof o.Extract);
            szcopy(o.Ident, a->ident, sizeof o.Ident);
            compress.WriteData(o);
        }
    }
    void UseArchiver(const char* tag) {
        szcopy(setup.options.DefaultArchiver, tag, sizeof setup.options.DefaultArchiver);
        setup.WriteOptions();
    }
    // The FLO lines of the downlink.
    std::vector<std::string> FloLines() {
        std::vector<std::string> lines;
        std::ifstream f(setup.Path("bink") + "/03e70003.flo");
        for (std::string l; std::getline(f, l);)
            lines.push_back(l);
        return lines;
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
        const std::string sent = Slurp(flo[0].substr(1));
        const std::string ident = a == &kZip ? std::string("PK\3\4") : std::string("\x60\xea");
        EXPECT_EQ(sent.substr(0, ident.size()), ident);
        EXPECT_FALSE(Exists(setup.Path("bink/03e70001.flo")));
        EXPECT_TRUE(Names(setup.Path("pout")).empty());
    }
    EXPECT_EQ(setup.Subjects("TEST.ECHO").size(), 2u);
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
    std::ofstream(setup.Path("in") + "/-o.we0") << Slurp(bundle);
    std::ofstream(setup.Path("in") + "/a b.we1") << Slurp(bundle);
    TTossRun r(setup);
    ASSERT_TRUE(r.Toss()) << Joined(r.log);
    EXPECT_EQ(setup.Subjects("TEST.ECHO"), std::vector<std::string>{"Echo in a bundle"}) << Joined(r.log);
    EXPECT_FALSE(Exists(setup.Path("x.pkt")));
    EXPECT_FALSE(Exists(setup.Path("in/../x.pkt")));
    EXPECT_FALSE(Exists("/tmp/abs.pkt") && Slurp("/tmp/abs.pkt") == "x");
    EXPECT_FALSE(Exists(planted));
    EXPECT_EQ(Slurp(secret), "not a packet");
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
