// File request answers. The reply lines keep the carriage returns of a FidoNet message text.
#include "engine/freq.h"

#include "util/addrlist.h"
#include "util/file.h"

#include <fnmatch.h>

#include <algorithm>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <strings.h>

namespace fs = std::filesystem;

namespace {

// Regular files in the folder whose names match the pattern, sorted; the pattern holds no folder.
std::vector<fs::path> Matching(const fs::path& folder, const std::string& pattern) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD | FNM_PERIOD) != 0) continue;
        std::error_code sec;
        if (fs::is_regular_file(it->path(), sec)) found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Whether the file, links resolved, lies inside the folder, links resolved.
bool Inside(const fs::path& file, const fs::path& folder) {
    std::error_code ec1, ec2;
    fs::path real = fs::canonical(file, ec1);
    fs::path root = fs::canonical(folder, ec2);
    if (ec1 || ec2) return false;
    auto r = root.begin(), f = real.begin();
    for (; r != root.end(); ++r, ++f)
        if (f == real.end() || *r != *f) return false;
    return f != real.end();
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

} // namespace

void SplitRequestLine(const std::string& line, std::string& name, std::string& password) {
    std::string text = Trim(line);
    size_t cut = text.find_first_of(" \t");
    name = text.substr(0, cut);
    password = cut == std::string::npos ? std::string() : Trim(text.substr(cut));
    if (!password.empty() && password[0] == '!') password = Trim(password.substr(1));
}

bool TFileRequestServer::IsListed(const fs::path& file) const {
    for (const std::string& f : files) {
        std::error_code ec;
        if (fs::equivalent(f, file, ec)) return true;
    }
    return false;
}

int TFileRequestServer::GroupAllowed(const char* group) const {
    return TZazGroups(nodeGroups.c_str()).Contains(TZazGroups(group));
}

void TFileRequestServer::Reply(const char* format, const char* a, const char* b) {
    char text[600];
    snprintf(text, sizeof text, format, a, b ? b : "");
    reply += text;
}

int TFileRequestServer::ServeRequestFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        log.Printf(1, "Unable to open request file <%s>", path.c_str());
        Reply("Unable to open request file <%s>\r\r", path.c_str());
        return 0;
    }
    std::string line;
    int names = 0;
    while (std::getline(in, line)) {
        // A name of 255 bytes and its password; a longer line is refused, never cut into another name.
        constexpr size_t LineChars = kPathFieldSize + 99;
        if (line.size() > LineChars) {
            log.Printf(1, "Request file <%s>: line longer than %zu characters refused", path.c_str(),
                       LineChars);
            continue;
        }
        std::string name, password;
        SplitRequestLine(line, name, password);
        if (name.empty()) continue;
        if (++names > NameLimit) {
            log.Printf(1, "Request file <%s>: more than %d names, the rest ignored", path.c_str(), NameLimit);
            char text[80];
            snprintf(text, sizeof text, "\rMore than %d names requested, the rest ignored\r", NameLimit);
            reply += text;
            break;
        }
        if (!ServeName(name, password)) {
            log.Printf(1, "File request <%s> not found", name.c_str());
            Reply("\rRequest <%s> not found\r", name.c_str());
        }
    }
    return 1;
}

int TFileRequestServer::ServeName(const std::string& name, const std::string& password) {
    return ServeMagicRequest(name, password) || ServeFullPathRequest(name, password) ||
           ServeAreaRequest(name, password);
}

int TFileRequestServer::ServeMagicRequest(const std::string& name, const std::string& password) {
    const TMagicRequestOptions* m = nullptr;
    for (const TMagicRequestOptions& o : magics)
        if (strcasecmp(o.Tag, name.c_str()) == 0 && o.MagicEnabled) m = &o;
    if (!m) return 0;
    if (!GroupAllowed(m->MagicGroup)) {
        log.Printf(1, "Magic request %s is not allowed for this node!", m->Tag);
        Reply("\rMagic request %s is not allowed for this node!\r", m->Tag);
        return 1;
    }
    if (m->MagicPassword[0] && strcasecmp(m->MagicPassword, password.c_str()) != 0) {
        log.Printf(1, "Magic request <%s>, wrong password!", m->Tag);
        Reply("\rMagic request <%s>, wrong password!\r", m->Tag);
        return 1;
    }
    log.Printf(0, "Magic request <%s>, %s", m->Tag, m->Name);
    Reply("\rMagic request <%s>, %s\r", m->Tag, m->Name);
    int any = 0;
    std::string list = m->MagicFiles;
    for (size_t at = 0; at < list.size();) {
        size_t b = list.find_first_not_of(" \t", at);
        if (b == std::string::npos) break;
        size_t e = list.find_first_of(" \t", b);
        fs::path p = list.substr(b, e == std::string::npos ? std::string::npos : e - b);
        at = e == std::string::npos ? list.size() : e;
        for (const fs::path& f : Matching(p.parent_path(), p.filename().string())) {
            any = 1;
            if (IsListed(f)) continue; // each file goes once, however often it is asked for
            files.push_back(f.string());
            log.Printf(0, "   %s", f.c_str());
            Reply("   %s\r", f.filename().c_str());
        }
    }
    if (!any) {
        log.Printf(1, "   No files found!");
        reply += "   No files found!";
    }
    return 1;
}

int TFileRequestServer::ServeFullPathRequest(const std::string& name, const std::string& password) {
    // A full path on this system starts at the root; "../x" and "dir/x" are not full paths and
    // are refused by the areas, which take bare names only.
    if (name.empty() || name[0] != '/' || name.find_last_of('/') == 0) return 0;
    if (!common.FullPathEnabled || !common.FullPathPassword[0]) {
        log.Printf(1, "Full-path requests are not allowed");
        Reply("\rFull-path requests are not allowed <%s>\r", name.c_str());
        return 1;
    }
    if (password != common.FullPathPassword) {
        log.Printf(1, "Wrong password for full-path request <%s>", name.c_str());
        Reply("\rWrong password for full-path request <%s>\r", name.c_str());
        return 1;
    }
    if (!GroupAllowed(common.FullPathGroup)) {
        log.Printf(1, "This node is not allowed to make full-path requests <%s>", name.c_str());
        Reply("\rThis node is not allowed to make a full-path request <%s>\r", name.c_str());
        return 1;
    }
    fs::path p(name);
    std::vector<fs::path> found = Matching(p.parent_path(), p.filename().string());
    if (found.empty()) return 0;
    log.Printf(0, "Full-path request <%s>", name.c_str());
    Reply("\rFull-path request <%s>\r", name.c_str());
    for (const fs::path& f : found) {
        if (IsListed(f)) continue;
        files.push_back(f.string());
        log.Printf(0, "   %s", f.c_str());
        Reply("   %s\r", f.filename().c_str());
    }
    return 1;
}

int TFileRequestServer::ServeAreaRequest(const std::string& name, const std::string& password) {
    // Only a bare name may meet an area's folder.
    if (name.find_first_of("/\\:") != std::string::npos || name == "." || name == "..") return 0;
    int matched = 0;
    for (const TFileAreaOptions& a : areas) {
        if (!a.AreaEnabled || !GroupAllowed(a.AreaGroup)) continue;
        std::vector<fs::path> found;
        for (const fs::path& f : Matching(a.AreaPath, name))
            if (Inside(f, a.AreaPath)) found.push_back(f);
        if (found.empty()) continue;
        if (!matched) {
            log.Printf(0, "File request <%s>", name.c_str());
            Reply("\rFile request <%s>\r", name.c_str());
        }
        matched = 1;
        if (a.AreaPassword[0] && strcasecmp(a.AreaPassword, password.c_str()) != 0) {
            log.Printf(1, "   wrong password (%s)", a.Tag);
            Reply("   wrong password (%s)\r", a.Tag);
            continue;
        }
        for (const fs::path& f : found) {
            // Asked for by another line (or found in another area) already: sent once, counted once.
            if (IsListed(f)) continue;
            if (requestCount >= FileLimit) {
                log.Printf(1, "Too many files...");
                reply += "Too many files...\r";
                return 1;
            }
            ++requestCount;
            files.push_back(f.string());
            log.Printf(0, "   %s (%s)", f.c_str(), a.Name);
            Reply("   %s (%s)\r", f.filename().c_str(), a.Name);
        }
    }
    return matched;
}
