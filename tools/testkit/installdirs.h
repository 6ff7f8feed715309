// The log, tool and temporary folders of a test installation, all under its root.
#pragma once
#include "prof/zaz.h"
#include "util/strings.h"

#include <filesystem>
#include <string>

namespace kaztest {

// Writes the folders into root/ini, so that no program of a test writes next to the test.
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

} // namespace kaztest
