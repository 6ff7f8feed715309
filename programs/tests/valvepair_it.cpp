// Two whole installations on one machine, ALPHA (2:5020/1) and BETA (2:5020/2), each its own server
// with one line on a virtual modem, exchanging what flow files attach: files sent and then deleted,
// truncated or left, a carrier cut in the middle of a file, the resume of that file in the next call,
// and a call refused for its password. Every step runs the programs as a sysop would and is bounded.
#include "fido/message.h"
#include "fido/packet.h"
#include "programs/tests/support/pair.h"
#include "programs/tests/support/process.h"
#include "programs/tests/support/system.h"
#include "tools/testkit/files.h"
#include "tools/testkit/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>

namespace {

using e2etest::Contains;
using e2etest::FilesBelow;
using e2etest::FreePort;
using e2etest::ProcessesOfRunDirectory;
using e2etest::QueueState;
using e2etest::TProcess;
using e2etest::TSystem;
using e2etest::WaitFor;
using kaztest::ReadFile;

// Shared by the tests of this binary: its path goes into the environment of each program started
// here, and TearDown and CloseBoth find those processes again by it.
kaztest::TPrivateRunDirectory privateRunDirectory;

const std::string kBin = KAZ_BIN_DIR;

// The files of the inbound proper (not of its restart folder) with that name.
std::vector<std::filesystem::path> Received(const TSystem& s, const std::string& name) {
    // directory_iterator does not descend, which is what leaves the restart folder out. A folder
    // that cannot be opened gives an empty list through the error code, so callers may poll before
    // it exists.
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(s.Inbound(), ec))
        if (e.is_regular_file(ec) && e.path().filename() == name) found.push_back(e.path());
    return found;
}

// Repeatable test bytes. The i >> 12 term shifts the values by one every 4096 bytes; without it
// the sequence would repeat every 256 bytes and a block put in the wrong place could go unnoticed.
// With mul 7 and add 1, byte 0 is 1, byte 1 is 8 and byte 4096 is 2.
std::string Pattern(size_t size, int mul, int add) {
    std::string s(size, 0);
    for (size_t i = 0; i < size; ++i)
        s[i] = char(i * mul + add + (i >> 12));
    return s;
}

// The lines of a flow file, as written.
std::vector<std::string> FlowLines(const std::string& flo) {
    // Line ends and empty lines are dropped, so a test can compare the entries without caring
    // whether the file was rewritten with "\r\n" or "\n".
    std::vector<std::string> out;
    std::istringstream in(ReadFile(flo));
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (!l.empty()) out.push_back(l);
    }
    return out;
}

// A test writes both configurations, puts mail in an outbound, starts the answering side and then
// the caller, waits for effects on disk or in the logs, and ends with CloseBoth. What is read
// after CloseBoth is final, because no process of the run is left to change it.
class ValvePair : public ::testing::Test {
protected:
    void SetUp() override {
        // Both ports are chosen before any configuration is written, since each device string
        // names its own listening port and the port of the other side. "0" is taken as no port
        // found.
        pa = std::to_string(FreePort());
        pb = std::to_string(FreePort());
        ASSERT_NE(pa, "0");
        ASSERT_NE(pb, "0");
        ASSERT_NE(pa, pb);
        std::filesystem::create_directories(alpha.Root() + "/files");
    }
    void TearDown() override {
        // Runs after a failed assertion too, when CloseBoth was not reached, and ends what is left
        // before the fixture's members and their scratch folder are destroyed.
        for (pid_t pid : ProcessesOfRunDirectory(privateRunDirectory.Path()))
            kill(pid, SIGKILL);
    }
    // ALPHA's modem (with extra knobs, "dropat=N;") dials BETA; BETA knows ALPHA with its password.
    void WriteBoth(const std::string& alphaKnobs = "", const std::string& betaPasswordForAlpha = "SECRET") {
        // ALPHA's own entry keeps "SECRET" whatever is passed; a different betaPasswordForAlpha
        // therefore makes the two sides disagree. The phone numbers 1001 and 1002 match the dial=
        // entries that lead to the other side's port on 127.0.0.1.
        const std::string prefix = e2etest::kLocalPrefix;
        alpha.Write(AlphaDevice(alphaKnobs), {{"2:5020/2", "SECRET", prefix + "1002"}});
        beta.Write("vmodem:listen=" + pb + ";ring=500;dial=1001=127.0.0.1:" + pa,
                   {{"2:5020/1", betaPasswordForAlpha, prefix + "1001"}});
    }
    // The knobs are pasted in as they are, so they must be empty or end in ';': "dropat=1000000;"
    // gives "vmodem:dropat=1000000;listen=...".
    std::string AlphaDevice(const std::string& knobs) const {
        return "vmodem:" + knobs + "listen=" + pa + ";ring=500;dial=1002=127.0.0.1:" + pb;
    }
    // Another device under ALPHA's COM1, read at the server's next start.
    void SetAlphaDevice(const std::string& knobs) {
        // Replaces the whole file, hence the repeated name, version and root; COM1 is the one port
        // left in it. The temporary stream is closed at the end of the statement, so the file is
        // complete before a following Start.
        std::ofstream(alpha.Home() + "/kazorin.ini", std::ios::binary)
            << "[" << alpha.name << "]\r\nVersion=1\r\nRoot=" << alpha.Root()
            << "\r\n[Ports]\r\nCOM1=" << AlphaDevice(knobs) << "\r\n";
    }
    // The counter gives each start its own output file. When BETA and ALPHA are started and ALPHA
    // again, the files are BETA1.out, ALPHA2.out and ALPHA3.out, and the second run's output is
    // not mixed with the first's.
    std::unique_ptr<TProcess> Start(const TSystem& s) {
        return std::make_unique<TProcess>(std::vector<std::string>{kBin + "/vesk", "-S", s.name, "-L", "A"},
                                          s.Env(privateRunDirectory.Path()),
                                          scratch / (s.name + std::to_string(++starts) + ".out"), s.Root());
    }
    // Sends one command to the running server of s and returns the exit code of the sending
    // program, which Close expects to be 0.
    int Kazdde(const TSystem& s, const std::string& command) {
        TProcess p({kBin + "/kazdde", "-S", s.name, "-t", "10000", "execute", s.name, "Vesk", command},
                   s.Env(privateRunDirectory.Path()), scratch / "kazdde.out", "", 30);
        return p.Wait(40000);
    }
    // Text for failure messages: each output and log file under a heading with its name. gtest
    // evaluates what is streamed into an assertion when it fails, so passing checks do not pay for
    // reading it all.
    std::string Outputs() const {
        std::string all;
        for (const auto& p :
             FilesBelow(scratch.Path(), [](const auto& p) { return p.extension() == ".out"; }))
            all += "---- " + p.filename().string() + "\n" + ReadFile(p);
        for (auto* s : {&alpha, &beta})
            for (const auto& p :
                 FilesBelow(s->Root() + "/log", [](const auto& p) { return p.extension() == ".log"; }))
                all += "---- " + s->name + " " + p.filename().string() + "\n" + ReadFile(p);
        return all;
    }
    // Everything the two installations logged, output and log files.
    std::string Logged(const TSystem& s) const {
        // Covers the one installation s, so a test can tell which side wrote a message.
        return e2etest::InstallationLog(scratch.Path(), s.name, s.Root());
    }
    // Does nothing for a null pointer, so a test may close one side early and still end with
    // CloseBoth. The checks are EXPECTs, so the process object is released even if one fails; its
    // output has to be read before that.
    void Close(const TSystem& s, std::unique_ptr<TProcess>& p) {
        if (!p) return;
        SCOPED_TRACE(s.name);
        EXPECT_EQ(Kazdde(s, "[Exit]"), 0);
        EXPECT_EQ(p->Wait(60000), 0) << Outputs();
        EXPECT_TRUE(Contains(p->Output(), "Shutdown completed")) << p->Output();
        p.reset();
    }
    void CloseBoth() {
        Close(alpha, a);
        Close(beta, b);
        // The servers having exited is not enough: other processes of the same run directory must
        // be gone too, or they would carry over into the next test.
        EXPECT_TRUE(
            WaitFor([] { return ProcessesOfRunDirectory(privateRunDirectory.Path()).empty(); }, 30000))
            << ProcessesOfRunDirectory(privateRunDirectory.Path()).size() << " processes left";
    }

    // Declared first because both installations take their folders from it; members are destroyed
    // in reverse, so the folder outlives the installations and the processes below.
    kaztest::TScratchDir scratch{"kaz-vp"};
    TSystem alpha{scratch / "alpha", "ALPHA", "2:5020/1"};
    TSystem beta{scratch / "beta", "BETA", "2:5020/2"};
    // The running servers of ALPHA and BETA, null until started and again after Close.
    std::unique_ptr<TProcess> a, b;
    std::string pa, pb;
    int starts = 0;
};

TEST_F(ValvePair, FlowFilePrefixesDecideWhatBecomesOfEachSentFile) {
    WriteBoth();
    const std::string files = alpha.Root() + "/files";
    // Different sizes and multipliers, so one file's content cannot pass for another's.
    const std::string da = Pattern(40000, 7, 1), db = Pattern(50000, 11, 3), dc = Pattern(30000, 13, 5);
    std::ofstream(files + "/a.bin", std::ios::binary) << da;
    std::ofstream(files + "/b.bin", std::ios::binary) << db;
    std::ofstream(files + "/c.bin", std::ios::binary) << dc;
    // The name is the address in hexadecimal: 5020 is 139c and node 2 is 0002, so this flow file
    // is for BETA.
    const std::string flo = alpha.Outbound() + "/139c0002.clo";
    std::ofstream(flo, std::ios::binary)
        << "^" << files << "/a.bin\r\n#" << files << "/b.bin\r\n~" << files << "/c.bin\r\n";
    b = Start(beta);
    a = Start(alpha);
    // Contents are compared as well as names, since a file may be seen before it is complete. The
    // size checks come first because they make the [0] valid.
    ASSERT_TRUE(WaitFor(
        [&] {
            return Received(beta, "a.bin").size() == 1 && Received(beta, "b.bin").size() == 1 &&
                   ReadFile(Received(beta, "a.bin")[0]) == da && ReadFile(Received(beta, "b.bin")[0]) == db;
        },
        90000))
        << Outputs();
    // BETA having the files does not mean ALPHA has finished its own bookkeeping, so the flow file
    // and the sent files get waits of their own.
    EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(flo); }, 30000)) << ReadFile(flo);
    // "^" deleted, "#" truncated, "~" skipped and left alone.
    EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(files + "/a.bin"); }, 10000));
    // Fatal on purpose: file_size throws for a file that is not there.
    ASSERT_TRUE(std::filesystem::exists(files + "/b.bin"));
    EXPECT_EQ(std::filesystem::file_size(files + "/b.bin"), 0u);
    EXPECT_EQ(ReadFile(files + "/c.bin"), dc);
    EXPECT_TRUE(Received(beta, "c.bin").empty());
    CloseBoth();
    // Read after CloseBoth, when ALPHA can no longer rewrite it. The size is asserted before the
    // last field is used; that field is 4 here and 5 after the refused call in the next test.
    std::vector<long> state = QueueState(alpha.Root() + "/ini/qstate.x", "2:5020/2");
    ASSERT_EQ(state.size(), 8u) << ReadFile(alpha.Root() + "/ini/qstate.x");
    EXPECT_EQ(state[7], 4) << "the call ended in success";
}

TEST_F(ValvePair, AWrongPasswordIsLoggedOnBothSidesAndNothingMoves) {
    WriteBoth("", "OTHER");
    const std::string files = alpha.Root() + "/files";
    const std::string da = Pattern(20000, 7, 1);
    std::ofstream(files + "/a.bin", std::ios::binary) << da;
    const std::string flo = alpha.Outbound() + "/139c0002.clo";
    std::ofstream(flo, std::ios::binary) << "^" << files << "/a.bin\r\n";
    // Mail of the second kind, a packet beside the flow file, so that the refusal is checked for
    // both. Its bytes are a mere pattern, as the test just compares them afterwards.
    const std::string packet = Pattern(3000, 5, 9);
    std::ofstream(alpha.Outbound() + "/139c0002.cut", std::ios::binary) << packet;
    b = Start(beta);
    a = Start(alpha);
    ASSERT_TRUE(WaitFor(
        [&] { return Contains(Logged(beta), "Wrong password received from remote: 2:5020/1"); }, 90000))
        << Outputs();
    ASSERT_TRUE(
        WaitFor([&] { return Contains(Logged(beta), "Wrong remote password - disconnecting"); }, 30000))
        << Outputs();
    // The caller is answered with no protocol to speak and gives up on the call.
    ASSERT_TRUE(
        WaitFor([&] { return Contains(Logged(alpha), "No compatible protocols - disconnecting"); }, 30000))
        << Outputs();
    CloseBoth();
    std::vector<long> state = QueueState(alpha.Root() + "/ini/qstate.x", "2:5020/2");
    ASSERT_EQ(state.size(), 8u);
    EXPECT_EQ(state[7], 5) << "the call ends in a stop";
    // Nothing moved either way.
    EXPECT_EQ(ReadFile(files + "/a.bin"), da);
    EXPECT_EQ(ReadFile(alpha.Outbound() + "/139c0002.cut"), packet);
    EXPECT_TRUE(std::filesystem::exists(flo));
    // Searches below the inbound and matches packets by extension, so one stored under another
    // name would be found too.
    EXPECT_TRUE(FilesBelow(beta.Inbound(), [](const auto& p) {
                    return p.filename() == "a.bin" || p.extension() == ".pkt";
                }).empty());
}

// The value of a key in restart.x's [File] section ("" none), and the keys it has.
std::map<std::string, std::string> RestartRecords(const TSystem& s) {
    // Maps the name of each partial file in the restart folder to its record. Lines are split at
    // the first '=', so a value may hold more of them; a line without one is skipped, and a
    // repeated key keeps its last value.
    std::map<std::string, std::string> out;
    std::istringstream in(ReadFile(s.Inbound() + "/restart/restart.x"));
    bool inFile = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            // Any other section header turns this off again, so keys of the same form elsewhere
            // are not taken for files.
            inFile = line == "[File]";
            continue;
        }
        const size_t eq = line.find('=');
        if (inFile && eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

TEST_F(ValvePair, ACarrierCutMidFileKeepsTheEntryAndTheNextCallResumesIt) {
    // The carrier goes after about 1 MB of a 5 MB file.
    WriteBoth("dropat=1000000;");
    const std::string files = alpha.Root() + "/files";
    const std::string big = Pattern(5000000, 29, 17);
    std::ofstream(files + "/big.bin", std::ios::binary) << big;
    const std::string flo = alpha.Outbound() + "/139c0002.clo";
    const std::string entry = "^" + files + "/big.bin";
    std::ofstream(flo, std::ios::binary) << entry << "\r\n";
    b = Start(beta);
    a = Start(alpha);
    // BETA keeps what came in the restart folder, recorded as "size:time:name".
    std::string partial;
    // The time in the middle of the record is left open here and checked below. ":big.bin" has 8
    // characters, and the size test keeps value.size() - 8 from wrapping. The lambda also sets
    // partial, the path that the rest of the test uses.
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const auto& [key, value] : RestartRecords(beta))
                if (value.rfind("5000000:", 0) == 0 && value.size() > 8 &&
                    value.compare(value.size() - 8, 8, ":big.bin") == 0)
                    partial = beta.Inbound() + "/restart/" + key;
            return !partial.empty() && Contains(Logged(alpha), "Carrier lost");
        },
        90000))
        << Outputs();
    // ALPHA is stopped before anything is compared, so that no redial can change the partial file
    // or the flow file meanwhile. BETA keeps running for the second call.
    Close(alpha, a);
    // A missing key gives an empty string, which then fails the comparison below.
    const std::string record = RestartRecords(beta)[std::filesystem::path(partial).filename().string()];
    // The recorded time must be the modification time of the sender's file, in seconds.
    struct stat st {};
    ASSERT_EQ(stat((files + "/big.bin").c_str(), &st), 0);
    EXPECT_EQ(record, "5000000:" + std::to_string(st.st_mtime) + ":big.bin");
    // The entry stays, the file with it; nothing complete reached the inbound.
    EXPECT_EQ(FlowLines(flo), std::vector<std::string>{entry});
    EXPECT_EQ(ReadFile(files + "/big.bin"), big);
    EXPECT_TRUE(Received(beta, "big.bin").empty());
    ASSERT_TRUE(std::filesystem::exists(partial));
    // Above zero, or there would be nothing to resume; below 1000000, the point where the line was
    // dropped.
    const uintmax_t offset = std::filesystem::file_size(partial);
    EXPECT_GT(offset, 0u);
    EXPECT_LT(offset, 1000000u);
    EXPECT_EQ(ReadFile(partial), big.substr(0, offset)) << "what came in is the file's start";

    // The next call resumes where the first one broke: its line holds for 4.5 MB, enough for the
    // rest of the file but not for all of it again.
    SetAlphaDevice("dropat=4500000;");
    // The device is read at the start, so it had to be changed first. If 900000 bytes had arrived,
    // 4100000 remain, which fits in 4500000; sending all 5000000 again would lose the carrier once
    // more.
    a = Start(alpha);
    ASSERT_TRUE(WaitFor(
        [&] {
            return Received(beta, "big.bin").size() == 1 && ReadFile(Received(beta, "big.bin")[0]) == big;
        },
        120000))
        << Outputs();
    EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(flo); }, 30000));
    EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(files + "/big.bin"); }, 10000));
    // Taken before CloseBoth releases the process. It is the output of the second run alone, so
    // exactly one call here means the rest of the file came in a single session.
    const std::string second = a->Output();
    size_t calls = 0;
    for (size_t at = 0; (at = second.find("Calling 2:5020/2", at)) != std::string::npos; ++at)
        ++calls;
    EXPECT_EQ(calls, 1u) << second;
    CloseBoth();
}

// The subjects and texts of the messages of the packets below a folder.
std::vector<std::pair<std::string, std::string>> PacketMessages(const std::string& dir) {
    std::vector<std::pair<std::string, std::string>> out;
    // A packet that does not open is passed over, which lets a test poll this while mail is still
    // arriving. Reading stops at the first message that fails.
    for (const auto& p : FilesBelow(dir, [](const auto& p) { return p.extension() == ".pkt"; })) {
        TFidoPacket pkt(TLogWrite::GetNoLog());
        if (!pkt.OpenPacket(p.c_str())) continue;
        // One message object serves the whole packet, so subject and text are copied out before
        // the next read. The text is taken by its length, not up to a terminator.
        TFidoMsg m(TLogWrite::GetNoLog());
        while (pkt.IsMessage() && pkt.ReadMessage(m))
            out.emplace_back(m.Header.subject, std::string(m.GetTextStart(), m.GetTextLength()));
        pkt.ClosePacket();
    }
    return out;
}

// The search moves on by one character, so overlapping matches count: "aa" is found twice in
// "aaa".
size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; ++at)
        ++n;
    return n;
}

TEST_F(ValvePair, AServiceRequestKeepsTheSessionUntilItsResultAndReplyAreSent) {
    WriteBoth();
    // ALPHA serves "report.srv" to nodes of group S with a program that takes five seconds and
    // lists one result file.
    const std::string files = alpha.Root() + "/files";
    // The script gets the request file as $1, the file in which to list its results as $2 and a
    // further file as $3. It notes the last two paths in "temporary", so that the test can later
    // check that both were removed.
    const std::string program = alpha.Root() + "/tools/report.sh";
    std::ofstream(program) << "#!/bin/sh\n"
                           << "echo \"$2\" > " << files << "/temporary\n"
                           << "echo \"$3\" >> " << files << "/temporary\n"
                           << "sleep 5\n"
                           << "{ echo result; cat \"$1\"; } > " << files << "/result.txt\n"
                           << "echo " << files << "/result.txt > \"$2\"\n";
    // A file made by ofstream has no execute permission, and the server has to run this one.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    alpha.AddService("report.srv", "report.sh", "S");
    alpha.SetNodeFileGroups("2:5020/2", "S");
    // BETA sends the request in a call of its own.
    const std::string request = beta.Root() + "/files/report.srv";
    // The script copies the request behind its own first line, so the expected result is
    // "result\nplease\n"; this shows that the request's content reached the program.
    std::ofstream(request, std::ios::binary) << "please\n";
    std::ofstream(beta.Outbound() + "/139c0001.clo", std::ios::binary) << "^" << request << "\r\n";
    a = Start(alpha);
    b = Start(beta);

    // Both the reply and the complete result file are awaited, in either order. The five second
    // sleep puts them well after the request itself, so the session has to stay open for them.
    ASSERT_TRUE(WaitFor(
        [&] {
            bool replied = false;
            for (const auto& [subject, text] : PacketMessages(beta.Inbound()))
                replied |= subject == "report.srv service";
            return replied && Received(beta, "result.txt").size() == 1 &&
                   ReadFile(Received(beta, "result.txt")[0]) == "result\nplease\n";
        },
        90000))
        << Outputs();
    // Collected again in order to count: the wait above accepts one or more replies, while exactly
    // one is right. The expected text stops just before the elapsed time, which varies.
    std::vector<std::string> replies;
    for (const auto& [subject, text] : PacketMessages(beta.Inbound()))
        if (subject == "report.srv service") replies.push_back(text);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(Contains(replies[0], "Hello BETA Sysop,\r\ryour service request <report.srv> completed "
                                     "successfully in "))
        << replies[0];
    EXPECT_TRUE(Contains(replies[0], "The following files attached:\r\r    result.txt\r")) << replies[0];
    EXPECT_TRUE(Contains(Logged(alpha), "Service request <report.srv> completed")) << Outputs();
    // The program's output and info files go once it is done.
    std::istringstream temporary(ReadFile(files + "/temporary"));
    std::vector<std::string> names;
    for (std::string l; std::getline(temporary, l);)
        names.push_back(l);
    ASSERT_EQ(names.size(), 2u);
    for (const std::string& name : names)
        EXPECT_TRUE(WaitFor([&] { return !std::filesystem::exists(name); }, 10000)) << name;
    CloseBoth();
    // All of it in the one call that brought the request.
    EXPECT_EQ(Count(ReadFile(beta.Log("line-A.log")), "Calling 2:5020/1"), 1u) << Outputs();
    EXPECT_FALSE(std::filesystem::exists(beta.Outbound() + "/139c0001.clo"));
}

TEST_F(ValvePair, ANodeWithoutAPhoneIsHeldAndTheLineCallsTheOther) {
    const std::string prefix = e2etest::kLocalPrefix;
    // Written out instead of using WriteBoth, because ALPHA needs a second node whose phone number
    // is empty.
    alpha.Write(AlphaDevice(""), {{"2:5020/2", "SECRET", prefix + "1002"}, {"2:5020/5", "", ""}});
    beta.Write("vmodem:listen=" + pb + ";ring=500;dial=1001=127.0.0.1:" + pa,
               {{"2:5020/1", "SECRET", prefix + "1001"}});
    // Crash mail waits for both: 2:5020/5 has no number to dial.
    const std::string packet = Pattern(2000, 3, 4);
    std::ofstream(alpha.Outbound() + "/139c0002.cut", std::ios::binary) << packet;
    std::ofstream(alpha.Outbound() + "/139c0005.cut", std::ios::binary) << packet;
    b = Start(beta);
    a = Start(alpha);
    ASSERT_TRUE(WaitFor(
        [&] { return Contains(Logged(alpha), "No phone number for node 2:5020/5, node placed on hold"); },
        60000))
        << Outputs();
    // Mail for BETA must still go out after the other node was put on hold.
    ASSERT_TRUE(WaitFor([&] { return !std::filesystem::exists(alpha.Outbound() + "/139c0002.cut"); }, 90000))
        << Outputs();
    // The packet is recognised by its content, since the name it gets in the inbound is not fixed
    // here.
    EXPECT_EQ(FilesBelow(beta.Inbound(),
                         [&](const auto& p) { return p.extension() == ".pkt" && ReadFile(p) == packet; })
                  .size(),
              1u);
    CloseBoth();
    // Read after the shutdown, so the zero calls to 2:5020/5 hold for the whole run and not just
    // up to some moment.
    const std::string line = ReadFile(alpha.Log("line-A.log"));
    EXPECT_EQ(Count(line, "Calling 2:5020/2"), 1u) << line;
    EXPECT_EQ(Count(line, "Calling 2:5020/5"), 0u) << line;
    // The held node keeps its mail, never dialled, on forced hold.
    EXPECT_EQ(ReadFile(alpha.Outbound() + "/139c0005.cut"), packet);
    const std::string qstate = alpha.Root() + "/ini/qstate.x";
    std::vector<long> held = QueueState(qstate, "2:5020/5");
    ASSERT_EQ(held.size(), 8u) << ReadFile(qstate);
    // Tested as a single bit, because other flags may be set in the same field.
    EXPECT_NE(held[1] & 0x2000, 0) << ReadFile(qstate);
    EXPECT_EQ(held[2], 0) << "dials";
}

// The nodes a line log names in its "Calling" lines, in order.
std::vector<std::string> CalledNodes(const std::string& log) {
    // Takes the text between "Calling " and the next comma, so "Calling 2:5020/2, ..." gives
    // "2:5020/2". Without a comma it runs to the end of the log, as substr cuts the length to what
    // is there.
    std::vector<std::string> out;
    const std::string mark = "Calling ";
    for (size_t at = 0; (at = log.find(mark, at)) != std::string::npos; ++at) {
        const size_t start = at + mark.size();
        out.push_back(log.substr(start, log.find(',', start) - start));
    }
    return out;
}

TEST_F(ValvePair, TwoLinesCallTwoPendingNodesAtOnceAndNeverTheSameOne) {
    const std::string prefix = e2etest::kLocalPrefix;
    const std::string pa2 = std::to_string(FreePort());
    ASSERT_NE(pa2, "0");
    // 2:5020/2 is BETA; 2:5020/7 rings a while and does not answer.
    const std::string table = ";ring=500;dial=1002=127.0.0.1:" + pb + ";dial=1007=RINGING*40,NO ANSWER";
    alpha.Write("vmodem:listen=" + pa + table,
                {{"2:5020/2", "SECRET", prefix + "1002"}, {"2:5020/7", "", prefix + "1007"}});
    alpha.AddLine("B", "COM2");
    alpha.WritePorts({{"COM1", "vmodem:listen=" + pa + table}, {"COM2", "vmodem:listen=" + pa2 + table}});
    beta.Write("vmodem:listen=" + pb + ";ring=500;dial=1001=127.0.0.1:" + pa,
               {{"2:5020/1", "SECRET", prefix + "1001"}});
    const std::string packet = Pattern(2000, 3, 4);
    std::ofstream(alpha.Outbound() + "/139c0002.cut", std::ios::binary) << packet;
    std::ofstream(alpha.Outbound() + "/139c0007.cut", std::ios::binary) << packet;
    b = Start(beta);
    // Start would run line A alone; here one server runs both lines, so they work on the same
    // queue.
    a = std::make_unique<TProcess>(std::vector<std::string>{kBin + "/vesk", "-S", "ALPHA", "-L", "AB"},
                                   alpha.Env(privateRunDirectory.Path()), scratch / "ALPHA-AB.out",
                                   alpha.Root());
    // Reads the log afresh on each use, as it grows while the lines work.
    auto called = [&](const char* line) { return CalledNodes(ReadFile(alpha.Log(line))); };
    ASSERT_TRUE(
        WaitFor([&] { return !called("line-A.log").empty() && !called("line-B.log").empty(); }, 60000))
        << Outputs();
    // Each line took one of the two.
    EXPECT_NE(called("line-A.log")[0], called("line-B.log")[0]) << Outputs();
    ASSERT_TRUE(WaitFor([&] { return !std::filesystem::exists(alpha.Outbound() + "/139c0002.cut"); }, 90000))
        << Outputs();
    // Line A is free again while line B still dials 2:5020/7 (twenty seconds of ringing): a few
    // checkups pass and line A leaves 2:5020/7 to line B.
    ASSERT_TRUE(WaitFor([&] { return Contains(ReadFile(alpha.Log("line-A.log")), "files sent"); }, 30000))
        << Outputs();
    // The passing case uses up the full 6 seconds, which fit within the 20 seconds of ringing on
    // line B. The local a hides the fixture's process of that name.
    EXPECT_FALSE(WaitFor(
        [&] {
            std::vector<std::string> a = called("line-A.log");
            return std::count(a.begin(), a.end(), "2:5020/7") > 0;
        },
        6000))
        << Outputs();
    EXPECT_EQ(called("line-B.log"), std::vector<std::string>{"2:5020/7"}) << Outputs();
    CloseBoth();
    // The two logs are joined because the rule holds across lines: BETA is called once in all,
    // whichever line did it.
    std::vector<std::string> all = called("line-A.log");
    for (const std::string& n : called("line-B.log"))
        all.push_back(n);
    EXPECT_EQ(std::count(all.begin(), all.end(), "2:5020/2"), 1) << Outputs();
    EXPECT_EQ(FilesBelow(beta.Inbound(),
                         [&](const auto& p) { return p.extension() == ".pkt" && ReadFile(p) == packet; })
                  .size(),
              1u);
}

} // namespace
