// Against independent nodelist software: ifcico's nlpatch applies the same difference files as our
// update (and agrees on the CRC), and crashmail's crashgetnode reads the same fields from the same
// nodelist as our lookup.
#include "nodelist/compile.h"
#include "nodelist/find.h"
#include "nodelist/tests/support/nltest.h"
#include "nodelist/update.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char kNlpatch[] = "/usr/lib/ifmail/nlpatch";
const char kCrashlist[] = "/usr/bin/crashlist";
const char kCrashgetnode[] = "/usr/bin/crashgetnode";

// Runs a program in a folder under a time limit, its output into a file; its exit code.
int RunPeer(const std::vector<std::string>& args, const std::string& cwd, const std::string& output) {
    std::vector<std::string> all = {"timeout", "60"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = open("/dev/null", O_RDONLY);
        if (fd >= 0) dup2(fd, 1), dup2(fd, 2);
        if (in >= 0) dup2(in, 0);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execvp("timeout", argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A nodelist body of a few nets with every keyword, and points after some nodes.
std::vector<std::string> Body(unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> out;
    const char* kinds[] = {"", "", "", "Hub", "Pvt", "Hold", "Down"};
    for (unsigned z = 1; z <= 2; ++z) {
        out.push_back("Zone," + std::to_string(z) + ",Zone_" + std::to_string(z) +
                      ",Place,Zed,1-1-1,9600,CM,XA");
        for (unsigned h = 0; h < 4; ++h) {
            unsigned net = z * 100 + h;
            out.push_back("Host," + std::to_string(net) + ",Net_" + std::to_string(net) + ",City,Host_" +
                          std::to_string(net) + ",1-555-" + std::to_string(net) + ",9600,CM");
            for (unsigned n = 1; n <= 6; ++n) {
                const char* kw = kinds[rng() % 7];
                std::string phone =
                    std::string(kw) == "Pvt" ? "-Unpublished-" : "1-555-" + std::to_string(rng() % 10000);
                // Flags are optional: the fifth node of each net has no flags field at all.
                const std::string flags = n == 5 ? "" : rng() % 2 ? ",CM,XA" : ",XA,V34,U,XYZ";
                out.push_back(std::string(kw) + "," + std::to_string(n) + ",System_" +
                              std::to_string(rng() % 1000) + ",Town_" + std::to_string(n) + ",Sysop_" +
                              std::to_string(n) + "," + phone + ",9600" + flags);
                if (n == 3)
                    for (unsigned p = 1; p <= 2; ++p)
                        out.push_back("Point," + std::to_string(p) + ",Point_" + std::to_string(p) +
                                      ",Town,Pt_" + std::to_string(p) + ",1-556-" + std::to_string(p) +
                                      ",9600,");
            }
        }
    }
    return out;
}

} // namespace

TEST(NodelistPeers, DifferenceFilesAsNlpatchAppliesThem) {
    if (access(kNlpatch, X_OK) != 0) GTEST_SKIP() << "nlpatch is not installed (Debian package ifcico)";
    TNlFixture fx;
    fx.AddNodelist("NL", 1, "NODELIST.999", "", "NODEDIFF.999");
    const std::vector<std::string> oldBody = Body(1);
    // The new body: some lines changed, some dropped, some added.
    std::vector<std::string> newBody;
    std::vector<std::string> diff;
    std::string oldFirst = ";A Nodelist -- Day number 123 : " + std::to_string(Xmodem(CrLf(oldBody)));
    std::mt19937 rng(7);
    std::vector<std::string> ops;
    for (size_t i = 0; i < oldBody.size(); ++i) {
        unsigned r = rng() % 6;
        if (r == 0) {
            ops.push_back("D");
        } else if (r == 1 && oldBody[i][0] == ',') {
            ops.push_back("D");
            ops.push_back("A" + oldBody[i] + ",CHANGED");
            newBody.push_back(oldBody[i] + ",CHANGED");
        } else {
            ops.push_back("C");
            newBody.push_back(oldBody[i]);
        }
    }
    std::string newFirst = ";A Nodelist -- Day number 130 : " + std::to_string(Xmodem(CrLf(newBody)));
    diff.push_back(oldFirst);
    diff.push_back("D1");
    diff.push_back("A1");
    diff.push_back(newFirst);
    // Runs of one command become one command line with its count.
    for (size_t i = 0; i < ops.size();) {
        char kind = ops[i][0];
        size_t j = i;
        while (j < ops.size() && ops[j][0] == kind)
            ++j;
        diff.push_back(std::string(1, kind) + std::to_string(j - i));
        if (kind == 'A')
            for (size_t k = i; k < j; ++k)
                diff.push_back(ops[k].substr(1));
        i = j;
    }
    const std::string oldList = oldFirst + "\r\n" + CrLf(oldBody) + "\x1a";
    // nlpatch reads a final end-of-file mark as a command: its difference files have none.
    const std::string diffText = CrLf(diff);
    fx.Write("NODELIST.123", oldList);
    fx.Write("NODEDIFF.130", diffText);

    const std::string peer = fx.scratch / "peer";
    fs::create_directories(peer);
    std::ofstream(peer + "/NODELIST.123", std::ios::binary) << oldList;
    std::ofstream(peer + "/NODEDIFF.130", std::ios::binary) << diffText;
    std::ofstream(peer + "/config") << "logfile " << peer << "/iflog\nerrfile " << peer
                                    << "/iferr\ndebugfile " << peer << "/ifdebug\naddress 2:250/1\ninbound "
                                    << peer << "\noutbound " << peer << "\n";
    ASSERT_EQ(
        RunPeer({kNlpatch, "-I", peer + "/config", "NODELIST.123", "NODEDIFF.130"}, peer, peer + "/out"), 0)
        << ReadAll(peer + "/out") << ReadAll(peer + "/iflog");

    TNodelistFind finder(fx.log, fx.nodes, fx.profile, 1000);
    TNodelistHost host = fx.Host(&finder);
    ASSERT_EQ(UpdateNodelistFiles(host), 1);
    std::string ours = fx.Read("NODELIST.130");
    ASSERT_FALSE(ours.empty());
    ASSERT_EQ(ours.back(), '\x1a');
    ours.pop_back(); // our lists end with the end-of-file mark, nlpatch's without
    EXPECT_EQ(ours, ReadAll(peer + "/NODELIST.130"));

    // A wrong CRC in the new first line: nlpatch refuses too.
    fs::remove(peer + "/NODELIST.130");
    std::vector<std::string> bad = diff;
    bad[3] = ";A Nodelist -- Day number 130 : " + std::to_string((Xmodem(CrLf(newBody)) + 1) & 0xFFFF);
    std::ofstream(peer + "/NODEDIFF.130", std::ios::binary) << CrLf(bad);
    EXPECT_EQ(
        RunPeer({kNlpatch, "-I", peer + "/config", "NODELIST.123", "NODEDIFF.130"}, peer, peer + "/out"), 4);
    fx.Write("NODELIST.123", oldList);
    fx.Write("NODEDIFF.130", CrLf(bad));
    fs::remove(fx.Path("NODELIST.130"));
    EXPECT_EQ(UpdateNodelistFiles(host), 0);
    EXPECT_FALSE(fx.Exists("NODELIST.130"));
}

TEST(NodelistPeers, LookupsReadWhatCrashgetnodeReads) {
    if (access(kCrashlist, X_OK) != 0 || access(kCrashgetnode, X_OK) != 0)
        GTEST_SKIP() << "crashlist or crashgetnode is not installed (Debian package crashmail)";
    TNlFixture fx;
    fx.AddNodelist("NL", 1, "NODELIST");
    const std::vector<std::string> body = Body(3);
    fx.Write("NODELIST", ";A Nodelist -- Day number 001 : 0\r\n" + CrLf(body) + "\x1a");
    fx.Write("cmnodelist.prefs", "NODELIST\n");
    ASSERT_EQ(RunPeer({kCrashlist, fx.nl}, fx.nl, fx.scratch / "crashlist.out"), 0);
    TNodelistFind finder(fx.log, fx.nodes, fx.profile, 1000);
    TNodelistHost host = fx.Host(&finder);
    ASSERT_EQ(MakeNodelistIndex(host), 1);

    TAddress a;
    int compared = 0;
    for (const std::string& l : body) {
        std::string kw = l.substr(0, l.find(','));
        uint16_t n = uint16_t(atoi(l.c_str() + l.find(',') + 1));
        if (kw == "Zone")
            a = TAddress(n, n, 0);
        else if (kw == "Host")
            a = TAddress(a.Zone, n, 0);
        else if (kw == "Point")
            a.Point = n;
        else
            a = TAddress(a.Zone, a.Net, n);
        const std::string text = TAddressString(TAddressX(a)).GetString();
        if (kw == "Down") continue; // crashlist leaves nodes that are down out of its index
        ASSERT_EQ(RunPeer({kCrashgetnode, text, fx.nl}, fx.nl, fx.scratch / "node.out"), 0) << text;
        std::map<std::string, std::string> peer;
        std::istringstream out(ReadAll(fx.scratch / "node.out"));
        for (std::string line; std::getline(out, line);) {
            size_t colon = line.find(": ");
            if (colon != std::string::npos) peer[line.substr(0, colon)] = line.substr(colon + 2);
            if (line.rfind("Node is listed as a ", 0) == 0) peer["Keyword"] = line.substr(20);
        }
        for (auto& [k, v] : peer)
            for (char& c : v)
                if (c == '_') c = ' ';
        char buf[300];
        ASSERT_EQ(finder.GetLine(a, buf, sizeof buf), 1) << text;
        TNodelistLine f;
        ASSERT_EQ(f.ParseLine(buf, 0, 0), 1);
        EXPECT_EQ(peer["Keyword"], *f.Keyword ? f.Keyword : "Node") << text;
        EXPECT_EQ(peer["Name"], f.Name) << text;
        EXPECT_EQ(peer["Location"], f.Place) << text;
        EXPECT_EQ(peer["Sysop"], f.Sysop) << text;
        EXPECT_EQ(peer["Phone"], f.Phone) << text;
        EXPECT_EQ(peer["Baud"], f.Speed) << text;
        EXPECT_EQ(peer["Flags"], f.Flags) << text;
        if (kw != "Point") a.Point = 0;
        ++compared;
    }
    EXPECT_GT(compared, 50);
}
