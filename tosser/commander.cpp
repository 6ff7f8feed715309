// The commander: message-area housekeeping by hand, one command line at a time from the
// "Marrok Commander" input dialog, or from a list of lines when the tosser runs headless.
#include "tosser/tosser.h"

#include "platform/dospath.h"
#include "platform/msgbox.h"
#include "platform/win/dialog.h"
#include "prof/powerbbs.h"

#include <cctype>
#include <cstring>
#include <dirent.h>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// The dialog shows the previous command again.
char CommandLine[100];

std::vector<std::string> Words(const char* line) {
    std::vector<std::string> words;
    std::string word;
    for (const char* p = line;; p++) {
        if (!*p || *p == ' ' || *p == '\t') {
            if (!word.empty()) words.push_back(word);
            word.clear();
            if (!*p) break;
        } else {
            word += *p;
        }
    }
    return words;
}

// A base file name as the area record holds it: a plain name of up to 8 characters.
bool IsPlainFileName(const std::string& name, unsigned size) {
    if (name.empty() || name.size() >= size || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c < 0x21 || c == '/' || c == '\\' || c == ':' || c == '.' || c == '*' || c == '?') return false;
    return true;
}

// Whether files of that name (any extension) or a directory of it lie in the base's directory.
bool NameInUse(const char* basePath, const std::string& name) {
    const std::string base = basePath;
    const size_t cut = base.find_last_of("/\\");
    std::string dir;
    if (kazplat::DosResolve(cut == std::string::npos ? "." : base.substr(0, cut + 1).c_str(), dir) != 0)
        return false;
    bool found = false;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (!strncasecmp(e->d_name, name.c_str(), name.size()) &&
                (e->d_name[name.size()] == 0 || e->d_name[name.size()] == '.'))
                found = true;
        closedir(d);
    }
    return found;
}

} // namespace

bool TFidoTosser::RunCommander(TWindow* parent, const std::vector<std::string>* lines) {
    if (!SetupTosser(false)) return false;
    bool ok = true;
    for (size_t next = 0;;) {
        if (lines) {
            if (next >= lines->size()) break;
            szcopy(CommandLine, (*lines)[next++].c_str(), sizeof CommandLine);
        } else {
            TInputDialog dialog(parent, "Marrok Commander", "Enter command:", CommandLine,
                                sizeof CommandLine);
            if (dialog.Execute() != IDOK) break;
        }
        if (Words(CommandLine).empty()) break;
        ok = RunCommand(CommandLine, parent) && ok;
    }
    CloseArea(StoreArea1);
    CloseArea(ScanArea);
    NetArea.Close();
    Reopen = 1;
    return ok;
}

void TFidoTosser::PrintArea(const char* tag) {
    (void)tag;
    StoreArea1.PrintAreaInfo();
}

bool TFidoTosser::RunCommand(const char* line, TWindow* parent) {
    std::vector<std::string> words = Words(line ? line : "");
    if (words.empty()) return true;
    std::string key = words[0];
    for (char& c : key)
        c = (char)tolower((unsigned char)c);
    // The commands change bases and msgarea.ini: no job may run on them meanwhile.
    TLockProfile lock(Jam);
    if (!Jam.IsLocked()) {
        log.Printf(1, "Unable to lock INI file(s)");
        return false;
    }
    AreaList.ReadAreaTags();
    Area.Clear();
    Reopen = 1;
    bool ok = true;
    if (key == "mprint" || key == "mcreate" || key == "mpack") {
        for (size_t i = 1; i < words.size(); i++) {
            const char* tag = words[i].c_str();
            CloseArea(StoreArea1);
            if (!FindMsgArea(tag, false)) {
                log.Printf(1, "Message area not defined: %s", tag);
                ok = false;
                continue;
            }
            if (!StoreArea1.SelectArea(Area.Area.tag, 0)) {
                log.Printf(1, "Message area not defined: %s", tag);
                ok = false;
                continue;
            }
            if (key == "mprint") {
                PrintArea(Area.Area.tag);
            } else if (key == "mcreate") {
                ok = StoreArea1.Create(0) && ok;
                CloseArea(StoreArea1);
            } else {
                log.Printf("Pack: %s", Area.Area.tag);
                CloseArea(ScanArea);
                if (!strcasecmp(Area.Area.tag, "Netmail")) NetArea.Close();
                PackFirstBase();
            }
        }
    } else if (key == "mrename") {
        if (words.size() != 3) {
            log.Printf(1, "syntax: mrename area_tag new_file_name");
            return false;
        }
        CloseArea(StoreArea1);
        if (!StoreArea1.SelectArea(words[1].c_str(), 0)) {
            log.Printf(1, "No such area %s", words[1].c_str());
            return false;
        }
        const std::string& name = words[2];
        // The record keeps 8 characters: a longer name would leave it pointing at no files. The
        // base's rename replaces what has the new name, so a name in use would cost those files.
        if (!IsPlainFileName(name, sizeof Area.Area.FileName)) {
            log.Printf(1, "File name must be a plain name of at most %d characters: %s",
                       (int)sizeof Area.Area.FileName - 1, name.c_str());
            return false;
        }
        if (NameInUse(StoreArea1.GetPath(), name)) {
            log.Printf(1, "Files of the name %s exist already; area %s not renamed", name.c_str(),
                       StoreArea1.GetTag());
            return false;
        }
        if (!strcasecmp(StoreArea1.GetTag(), "Netmail")) NetArea.Close();
        char tag[80];
        szcopy(tag, StoreArea1.GetTag(), sizeof tag);
        if (StoreArea1.RenameFiles(name.c_str()))
            log.Printf("Area %s: Files renamed to %s", tag, name.c_str());
        else
            ok = false;
        CloseArea(StoreArea1);
        AreaList.ReadAreaTags();
        Area.Clear();
    } else if (key == "pbbs") {
        TPowerBBSForums forums(log, Mailer);
        ok = forums.PrintAllForums(log) != 0;
    } else {
        char text[200];
        snprintf(text, sizeof text, "Unknown command: '%s'", key.c_str());
        if (parent)
            parent->MessageBox(text, "Marrok Commander", MB_OK);
        else
            MessageBox(nullptr, text, "Marrok Commander", MB_OK);
        log.Printf("Available commander keywords:");
        for (const char* k : {"   mprint area_tag ...", "   mcreate area_tag ...", "   mpack area_tag ...",
                              "   mrename area_tag new_file_name", "   pbbs"})
            log.Printf("%s", k);
        return false;
    }
    return ok;
}
