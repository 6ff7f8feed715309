// The program group as freedesktop menu entries, reached through the "PROGMAN" DDE commands.
//
// Commands the stand-in takes (each a bracketed execute):
//   CreateGroup(name)            the group's directory entry and merged menu; the group becomes current
//   ShowGroup(name,n)            makes the group current
//   ReplaceItem("name")          accepted: an item of the same name is rewritten under the same id
//   AddItem(cmd,"name",,,,,dir)  one .desktop file "kazorin-<group>-<item>.desktop" with Exec and Path
// Request "Groups": the names of the groups made so far, each ended by CR LF.
// Files are written to a temporary name and renamed, so a second install replaces them in place.
#include "programs/kazorin-install/progman.h"

#include "platform/process.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kazinstall {

namespace {

// Builds the menu group by holding both ends of a DDE conversation in one process.
// CreateDesktopGroup sets up the server, connects a client to it, requests the existing groups,
// lets the front end choose one and sends bracketed commands that the server turns into menu
// files. The server must exist before the client, which connects in its constructor. A group must
// be made current before AddItem, since the item's category and file name are derived from it.
const char* const kService = "PROGMAN";
const char* const kPrefix = "kazorin-";

bool MakeFolders(const std::string& dir) {
    // Makes each parent in turn: "/a/b" creates "/a" at pos 2 and "/a/b" at pos 4, the end of the
    // string. Starting at 1 steps over the leading slash. A folder that already exists is no
    // error.
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/') continue;
        if (mkdir(dir.substr(0, pos).c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

bool WriteWhole(const std::string& path, const std::string& text) {
    const std::string temp = path + ".tmp";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // A short write counts as a failure. The sync comes before the rename so that the final name
    // does not point to data still missing from the disk after a crash.
    bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size()) && fsync(fd) == 0;
    // close stands first in the condition so that the descriptor is released even when the write
    // failed.
    ok = close(fd) == 0 && ok;
    if (ok && rename(temp.c_str(), path.c_str()) == 0) return true;
    unlink(temp.c_str());
    return false;
}

std::string Unquote(std::string s) {
    // The size test keeps a single quote character from being taken as both the opening and the
    // closing one.
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    return s;
}

// Splits at commas outside double quotes.
std::vector<std::string> SplitFields(const std::string& text) {
    // Starting with one field means even an empty text yields fields[0], which ShowGroup relies
    // on. The quotes stay in the fields: "a,b" x,"N",,,,,/d gives seven fields, the first being
    // "a,b" x and the last /d.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (char c : text) {
        if (c == '"') quoted = !quoted;
        if (c == ',' && !quoted)
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

// A desktop entry's string value: no line breaks, backslashes escaped.
std::string EntryString(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n' || c == '\r')
            out += ' ';
        else
            out += c;
    }
    return out;
}

bool WritableFolder(const std::string& dir) {
    return MakeFolders(dir) && access(dir.c_str(), W_OK) == 0;
}

} // namespace

std::string DataHome() {
    const char* d = getenv("XDG_DATA_HOME");
    // A relative path in the variable is ignored and the default below the home folder is used;
    // ConfigHome does the same.
    if (d && *d == '/') return d;
    const char* home = getenv("HOME");
    return std::string(home ? home : "") + "/.local/share";
}

std::string ConfigHome() {
    const char* d = getenv("XDG_CONFIG_HOME");
    if (d && *d == '/') return d;
    const char* home = getenv("HOME");
    return std::string(home ? home : "") + "/.config";
}

// ---- client

TProgmanDdeClient::TProgmanDdeClient() : TDdeClient(kService, kService, CF_TEXT) {
    // The constructor cannot report a failure, so callers check IsConnected before they rely on
    // the conversation.
    Connect();
}

TProgmanDdeClient::~TProgmanDdeClient() {
    if (IsConnected()) Disconnect();
}

int TProgmanDdeClient::Execute(const std::string& command) {
    if (!IsConnected()) return 0;
    std::string text = command;
    // Cleared first so that an acknowledgement left by the previous command is not read as this
    // one's. The length sent includes the terminating zero.
    result = 0;
    ClientTransaction(XTYP_EXECUTE, text.data(), text.size() + 1, nullptr);
    return (result & DDE_FACK) ? 1 : 0;
}

bool TProgmanDdeClient::Request(const char* item, std::string& text) {
    if (!IsConnected()) return false;
    TDdeString name(item);
    HDDEDATA data = ClientTransaction(XTYP_REQUEST, nullptr, 0, name);
    if (!data) return false;
    TDdeXDataString copy(data);
    text = copy.GetText();
    return true;
}

// ---- stand-in

TProgmanStandIn::TProgmanStandIn(const std::string& dataHome, const std::string& configHome)
    : TDdeServer(kService, kService), data_(dataHome), config_(configHome) {}

// Makes a name fit for file names and categories: "16 Line A" becomes "16-line-a". A run of other
// characters gives one dash, leading and trailing dashes are dropped, and a name with no letters
// or digits becomes "item". Names that differ only in case or punctuation share a slug and
// therefore a file.
std::string TProgmanStandIn::Slug(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        if (isalnum(c))
            out += char(tolower(c));
        else if (!out.empty() && out.back() != '-')
            out += '-';
    }
    while (!out.empty() && out.back() == '-')
        out.pop_back();
    return out.empty() ? "item" : out;
}

std::string TProgmanStandIn::ExecValue(const std::string& commandLine) {
    std::vector<std::string> words;
    kazplat::SplitCommandLine(commandLine.c_str(), words);
    std::string exec;
    for (const std::string& w : words) {
        // A word made only of letters, digits and the listed signs goes in bare; an empty word or
        // one with a blank has to be quoted to stay one argument.
        bool plain = !w.empty();
        for (unsigned char c : w)
            if (!isalnum(c) && !strchr("_-./+:@=", c)) plain = false;
        std::string word;
        if (plain) {
            word = w;
        } else {
            word = "\"";
            for (char c : w) {
                if (strchr("\"`$\\", c)) word += '\\';
                word += c;
            }
            word += "\"";
        }
        std::string escaped;
        for (char c : word) {
            // A single percent sign starts a field code in an Exec line, so a literal one is
            // doubled: 50% is written as "50%%".
            if (c == '%') escaped += '%';
            escaped += c;
        }
        if (!exec.empty()) exec += ' ';
        exec += escaped;
    }
    // The entry-file escaping comes last, on top of the quoting: a$b is first quoted as "a\$b" and
    // then stored as "a\\$b". Reversing the two would leave the quoting's backslashes unescaped.
    return EntryString(exec);
}

bool TProgmanStandIn::CreateGroup(const std::string& name) {
    const std::string slug = Slug(name);
    const std::string dirs = data_ + "/desktop-directories", merged = config_ + "/menus/applications-merged";
    if (!MakeFolders(dirs) || !MakeFolders(merged)) return false;
    const std::string directory = kPrefix + slug + ".directory";
    const std::string entry = "[Desktop Entry]\nType=Directory\nName=" + EntryString(name) + "\n";
    // The category named here is what ties items to the group: AddItem writes the same X-Kazorin-
    // slug, so the two must change together.
    const std::string menu = "<!DOCTYPE Menu PUBLIC \"-//freedesktop//DTD Menu 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/menu-spec/1.0/menu.dtd\">\n"
                             "<Menu>\n  <Name>Applications</Name>\n  <Menu>\n    <Name>" +
                             name + "</Name>\n    <Directory>" + directory +
                             "</Directory>\n    <Include>\n      <Category>X-Kazorin-" + slug +
                             "</Category>\n    </Include>\n  </Menu>\n</Menu>\n";
    // The name goes into the menu's XML unescaped, so markup characters are refused before a file
    // is written or the current group changes.
    if (name.find_first_of("<>&") != std::string::npos) return false;
    group_ = name;
    return WriteWhole(dirs + "/" + directory, entry) &&
           WriteWhole(merged + "/" + kPrefix + slug + ".menu", menu);
}

bool TProgmanStandIn::AddItem(const std::string& argument) {
    const std::vector<std::string> fields = SplitFields(argument);
    if (fields.size() < 2 || group_.empty()) return false;
    std::string dir;
    // Fields 2 to 5 are ignored and the folder starts at 6. It is sent unquoted, so one with a
    // comma was split: "/srv/a,b" arrives as "/srv/a" and "b" and is joined again here.
    for (size_t i = 6; i < fields.size(); ++i)
        dir += (i > 6 ? "," : "") + fields[i];
    const std::string name = Unquote(fields[1]);
    const std::string exec = ExecValue(fields[0]);
    if (name.empty() || exec.empty()) return false;
    const std::string apps = data_ + "/applications";
    if (!MakeFolders(apps)) return false;
    std::string entry =
        "[Desktop Entry]\nType=Application\nName=" + EntryString(name) + "\nExec=" + exec + "\n";
    if (!dir.empty()) entry += "Path=" + EntryString(dir) + "\n";
    entry += "Terminal=false\nCategories=X-Kazorin-" + Slug(group_) + ";\n";
    return WriteWhole(apps + "/" + kPrefix + Slug(group_) + "-" + Slug(name) + ".desktop", entry);
}

int TProgmanStandIn::DispatchExecute(const HCONV__*, char* name, char* argument) {
    const std::string arg = argument ? argument : "";
    bool ok = false;
    if (strcmp(name, "CreateGroup") == 0) {
        ok = CreateGroup(Unquote(arg));
    } else if (strcmp(name, "ShowGroup") == 0) {
        // Takes the name up to the first comma outside quotes and ignores the number after it. It
        // does not look for the group's files.
        group_ = Unquote(SplitFields(arg)[0]);
        ok = !group_.empty();
    } else if (strcmp(name, "ReplaceItem") == 0) {
        ok = true;
    } else if (strcmp(name, "AddItem") == 0) {
        ok = AddItem(arg);
    }
    return ok ? int(DDE_FACK) : 0;
}

HDDEDATA TProgmanStandIn::XRequest(unsigned, const HCONV__*, const HSZ__* item) {
    char name[64] = {};
    DdeQueryString(TDdeString().GetInstId(), item, name, sizeof name, CP_WINANSI);
    if (strcasecmp(name, "Groups") != 0) return nullptr;
    std::string text;
    if (DIR* d = opendir((data_ + "/desktop-directories").c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string file = e->d_name;
            // 10 is the length of ".directory". The size test comes before substr, where a shorter
            // name would make the unsigned start position wrap around.
            if (file.rfind(kPrefix, 0) != 0 || file.size() < 10 ||
                file.substr(file.size() - 10) != ".directory")
                continue;
            FILE* f = fopen((data_ + "/desktop-directories/" + file).c_str(), "r");
            if (!f) continue;
            char line[512];
            while (fgets(line, sizeof line, f))
                if (strncmp(line, "Name=", 5) == 0) {
                    line[strcspn(line, "\r\n")] = 0;
                    text += std::string(line + 5) + "\r\n";
                    break;
                }
            fclose(f);
        }
        closedir(d);
    }
    TDdeCreateData data;
    // The terminating zero is sent too, so an empty list still goes out as data, while nullptr
    // means the item is unknown.
    return data.Initialize(const_cast<char*>(text.c_str()), text.size() + 1, 0, item, CF_TEXT, 0);
}

// ---- the group step

int CreateDesktopGroup(TInstallUi& ui, const std::string& root) {
    const std::string data = DataHome(), config = ConfigHome();
    // Both places are created and tested before the conversation starts, so a read-only home ends
    // the step without asking the user for a group.
    if (!WritableFolder(data + "/applications") || !WritableFolder(config + "/menus/applications-merged")) {
        fprintf(stderr, "Desktop menu entries not created: %s or %s is not writable\n", data.c_str(),
                config.c_str());
        return 0;
    }
    // Declared before the client, so it is there to accept the connection and is destroyed after
    // the client has disconnected.
    TProgmanStandIn standIn(data, config);
    TProgmanDdeClient progman;
    std::string groups;
    if (!progman.IsConnected() || !progman.Request("Groups", groups)) {
        fprintf(stderr, "Desktop menu entries not created: the menu service did not answer\n");
        return 0;
    }
    std::vector<std::string> names;
    std::string proposed;
    for (size_t start = 0; start < groups.size();) {
        // For "A\r\nB\r\n" the first name ends at 1 and the next starts at 3. A last name without
        // its line end runs to the end of the text, and end + 2 then stops the loop.
        size_t end = groups.find("\r\n", start);
        if (end == std::string::npos) end = groups.size();
        const std::string g = groups.substr(start, end - start);
        if (!g.empty()) {
            names.push_back(g);
            // The first group that matches the product name without regard to case is proposed in
            // its existing spelling, so a repeated install offers the same group.
            if (strcasecmp(g.c_str(), kProduct) == 0 && proposed.empty()) proposed = g.substr(0, 19);
        }
        start = end + 2;
    }
    if (proposed.empty()) {
        // With no such group yet, the product name is proposed and also added to the list shown.
        proposed = kProduct;
        names.push_back(proposed);
    }
    std::string group = proposed;
    // Skipping is a valid choice and returns 1; 0 is kept for a step that could not be carried
    // out.
    if (!ui.SelectGroup(names, group)) return 1;
    group = group.substr(0, 49);
    progman.Execute("[CreateGroup(" + group + ")]");
    ui.Pump();
    progman.Execute("[ShowGroup(" + group + ",1)]");
    ui.Pump();

    struct TItem {
        std::string dir, program, arguments, name;
    };
    // A program path is quoted so that a root with blanks stays one word.
    auto program = [&](const char* name) { return "\"" + root + "/" + kProgramDir + "/" + name + "\""; };
    const std::string bin = root + "/" + kProgramDir, doc = root + "/doc";
    const TItem items[] = {
        {root, "xdg-open", "readme.txt", "Read Me First"}, {doc, "xdg-open", "kazorin.html", "User's Guide"},
        {doc, "xdg-open", "areafix.txt", "AreaFix Help"},  {bin, program("vesk"), "", "16 Vesk"},
        {bin, program("tolvern"), "", "16 Line A"},        {bin, program("tolvern"), "-L B -DO", "16 Line B"},
        {bin, program("marrok"), "", "16 Marrok"},         {doc, "xdg-open", "kazorin.html", "User's Guide"},
    };
    for (const TItem& item : items) {
        progman.Execute("[ReplaceItem(\"" + item.name + "\")]");
        ui.Pump();
        // A finished command looks like [AddItem("/srv/k/bin/tolvern" -L B -DO,"16 Line
        // B",,,,,/srv/k/bin)]. The five commas after the name put the folder in field 6, where
        // AddItem expects it.
        const std::string command = "[AddItem(" + item.program + " " + item.arguments + ",\"" + item.name +
                                    "\",,,,," + item.dir + ")]";
        // An item that fails is reported and the remaining ones are still tried.
        if (!progman.Execute(command)) ui.Message(command, "Cannot create Progman item");
        ui.Pump();
    }
    return 1;
}

} // namespace kazinstall
