// An installation for the line program in a scratch folder: kazorin.ini in the Windows directory
// with a section per server name and COM1 on the virtual modem, and line A ("Test line") on COM1
// with a modem that answers the usual way.
#pragma once
#include "prof/line.h"
#include "prof/modem.h"
#include "prof/zaz.h"
#include "tools/testkit/capturelog.h"
#include "tools/testkit/files.h"
#include "tools/testkit/scratch.h"
#include "util/strings.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tolverntest {

// The log, tool and temporary folders of an installation under its root, so that no program of a
// test writes next to the test.
inline void WriteTestDirectories(const std::string& root) {
    std::filesystem::create_directories(root + "/ini");
    TProfileFullPath ini((root + "/ini").c_str());
    TMailerProfile mailer(ini);
    TKazorinDirectoriesOptions dirs{};
    szcopy(dirs.LogFiles, (root + "/log").c_str(), sizeof dirs.LogFiles);
    szcopy(dirs.ToolFiles, (root + "/tools").c_str(), sizeof dirs.ToolFiles);
    szcopy(dirs.TempFiles, (root + "/tmp").c_str(), sizeof dirs.TempFiles);
    mailer.WriteData(dirs);
}

// The processes running the program whose environment names this test's private run directory:
// the test's own, even when a program it started started them.
inline std::vector<pid_t> ProgramsOfThisTest(const std::string& program, const std::string& runDirectory) {
    std::vector<pid_t> found;
    const std::string mine = "KAZ_TEST_PRIVATE_RUN=" + runDirectory;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string cmdline = kaztest::ReadFile(e.path() / "cmdline");
        if (cmdline.compare(0, program.size() + 1, program + std::string(1, '\0')) != 0) continue;
        const std::string environ = kaztest::ReadFile(e.path() / "environ");
        size_t at = 0;
        for (size_t end; (end = environ.find('\0', at)) != std::string::npos; at = end + 1)
            if (environ.compare(at, end - at, mine) == 0) {
                found.push_back(pid_t(std::stoi(name)));
                break;
            }
    }
    return found;
}

class TLineInstall {
public:
    explicit TLineInstall(std::initializer_list<const char*> servers) : dir("kaz-line") {
        std::filesystem::create_directories(dir / "home");
        std::filesystem::create_directories(dir / "root/ini");
        setenv("KAZORIN_HOME", (dir / "home").c_str(), 1);
        std::string ini;
        for (const char* s : servers)
            ini += std::string("[") + s + "]\r\nVersion=1\r\nRoot=" + Root() + "\r\n";
        ini += "[Ports]\r\nCOM1=vmodem:\r\n";
        std::ofstream(dir / "home/kazorin.ini", std::ios::binary) << ini;
        TCaptureLog quiet;
        TProfileFullPath path((dir / "root/ini").c_str());
        {
            TLineProfile lines(quiet, path);
            TLineOptions line{};
            szcopy(line.Tag, "A", sizeof line.Tag);
            szcopy(line.Name, "Test line", sizeof line.Name);
            szcopy(line.ComPort, "COM1", sizeof line.ComPort);
            szcopy(line.LineModem, "M1", sizeof line.LineModem);
            szcopy(line.LineBehave, "A", sizeof line.LineBehave);
            line.LineAutoAnswer = 1;
            line.Answer.AnswerRing = 1;
            lines.WriteData(line);
        }
        {
            TModemProfile modems(path);
            TModemOptions m{};
            szcopy(m.Tag, "M1", sizeof m.Tag);
            szcopy(m.Name, "Virtual modem", sizeof m.Name);
            szcopy(m.Init, "ATZ^r^wATE0^r^w", sizeof m.Init);
            szcopy(m.DialPrefix, "ATDT", sizeof m.DialPrefix);
            szcopy(m.DialSuffix, "^r", sizeof m.DialSuffix);
            szcopy(m.Answer, "ATA^r", sizeof m.Answer);
            szcopy(m.Abort, "^r^p", sizeof m.Abort);
            szcopy(m.Hangup, "^d^p^u", sizeof m.Hangup);
            m.Response.SetDefaultValues();
            modems.WriteData(m);
            modems.WriteData(m.Response);
        }
        WriteTestDirectories(Root());
        TMailerProfile mailer(path);
        TMailPathOptions paths{};
        for (const char* d : {"inb", "outb", "pktin", "pktout", "pkttmp"})
            std::filesystem::create_directories(dir / ("root/" + std::string(d)));
        szcopy(paths.Inbound, (dir / "root/inb").c_str(), sizeof paths.Inbound);
        szcopy(paths.Outbound, (dir / "root/outb").c_str(), sizeof paths.Outbound);
        szcopy(paths.PacketsIn, (dir / "root/pktin").c_str(), sizeof paths.PacketsIn);
        szcopy(paths.PacketsOut, (dir / "root/pktout").c_str(), sizeof paths.PacketsOut);
        szcopy(paths.PacketsTemp, (dir / "root/pkttmp").c_str(), sizeof paths.PacketsTemp);
        mailer.WriteData(paths);
        TSystemOptions system{};
        szcopy(system.Name, "Test system", sizeof system.Name);
        szcopy(system.Sysop, "Test Sysop", sizeof system.Sysop);
        szcopy(system.MainAddress, "2:999/1", sizeof system.MainAddress);
        mailer.WriteData(system);
    }
    std::string Root() const { return dir / "root"; }
    std::string Home() const { return dir / "home"; }

    kaztest::TScratchDir dir;
};

} // namespace tolverntest
