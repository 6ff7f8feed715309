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
    }
    std::string Root() const { return dir / "root"; }
    std::string Home() const { return dir / "home"; }

    kaztest::TScratchDir dir;
};

} // namespace tolverntest
