// Answers one file request file of a remote system: magic names, full-path requests and the file
// areas, each behind its password and group. Every name a remote sends is hostile: area requests
// take a bare file name only, and a file is served only when its real path (links resolved) lies
// inside the area, or inside the folder a magic name lists.
#pragma once
#include "prof/files.h"
#include "util/log.h"

#include <filesystem>
#include <string>
#include <vector>

class TFileRequestServer {
public:
    static constexpr int FileLimit = 20;
    // Names read of one request file; a remote's file is not a reason to scan the areas forever.
    static constexpr int NameLimit = 200;

    TFileRequestServer(TLogWrite& log) : log(log) {}

    // What files.ini holds and which groups the remote node is in.
    std::vector<TMagicRequestOptions> magics;
    std::vector<TFileAreaOptions> areas;
    TCommonRequestOptions common{};
    std::string nodeGroups;

    // Serves every line of one request file; 0 when it cannot be read (the reply says so).
    int ServeRequestFile(const std::string& path);
    // Restarts the count of area files for a new run.
    void NewRun() { requestCount = 0; }

    std::vector<std::string> files; // full paths to send
    std::string reply;

    int ServeName(const std::string& name, const std::string& password);

private:
    int ServeMagicRequest(const std::string& name, const std::string& password);
    int ServeFullPathRequest(const std::string& name, const std::string& password);
    int ServeAreaRequest(const std::string& name, const std::string& password);
    int GroupAllowed(const char* group) const;
    // Whether the file (under any of its names) is among the files to send already.
    bool IsListed(const std::filesystem::path& file) const;
    void Reply(const char* format, const char* a, const char* b = nullptr);

    TLogWrite& log;
    int requestCount = 0;
};

// Splits one request line into name and password ("name !password" and "name password").
void SplitRequestLine(const std::string& line, std::string& name, std::string& password);
