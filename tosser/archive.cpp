// Mail archives: received bundles are unpacked through the script runner into a private folder from
// which only regular packet files move on; the packets written for links are packed into new
// bundles in the outbound, and bundles and packets are handed to the outbound as netmail attaches,
// file-list entries or files in a node's own folder.
#include "app/abort.h"
#include "fido/binkley.h"
#include "prof/compress.h"
#include "tosser/scripter.h"
#include "tosser/tosser.h"
#include "util/path.h"
#include "util/strings.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool IsPlainName(const char* name) {
    if (!*name || *name == '-' || *name == '.') return false;
    for (const char* p = name; *p; p++) {
        const unsigned char c = (unsigned char)*p;
        if (!(isalnum(c) || c == '.' || c == '_' || c == '-')) return false;
    }
    return true;
}

std::vector<std::string> SplitWords(const char* text) {
    std::vector<std::string> words;
    std::string w;
    for (const char* p = text;; p++) {
        if (!*p || *p == ' ' || *p == '\t') {
            if (!w.empty()) words.push_back(w);
            w.clear();
            if (!*p) break;
        } else {
            w += *p;
        }
    }
    return words;
}

// The archiver's program must be an absolute path to an executable file: never one found in the
// folder an archive is unpacked in.
bool IsUsableProgram(const std::string& word) {
    struct stat st {};
    return !word.empty() && word[0] == '/' && stat(word.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           access(word.c_str(), X_OK) == 0;
}

std::vector<std::string> ListDir(const char* dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir)) {
        while (const dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.emplace_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

int RemoveEntry(const char* path, const struct stat*, int, FTW*) {
    return remove(path);
}

void RemoveTree(const std::string& dir) {
    nftw(dir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

bool HasPacketExt(const std::string& name) {
    const size_t n = name.size();
    return n > 4 && (!strcasecmp(name.c_str() + n - 4, ".pkt") || !strcasecmp(name.c_str() + n - 4, ".p2k"));
}

std::vector<std::string> KeysOf(TProfile& p, const char* section) {
    std::vector<char> buf(10000);
    const int n = p.BaseGetEntries(section, buf.data(), (unsigned)buf.size());
    std::vector<std::string> keys;
    for (int i = 0; i < n;) {
        const char* k = buf.data() + i;
        const size_t len = strlen(k);
        if (!len) break;
        keys.emplace_back(k);
        i += (int)len + 1;
    }
    return keys;
}

std::string FormatBytes(unsigned long size) {
    char b[40];
    if (size < 2048)
        snprintf(b, sizeof b, "%lub", size);
    else if (size <= 2097151)
        snprintf(b, sizeof b, "%luK", size >> 10);
    else
        snprintf(b, sizeof b, "%luM", size >> 20);
    return b;
}

bool MoveFile(const std::string& from, const char* to) {
    if (rename(from.c_str(), to) == 0) return true;
    TPath src;
    src.SetPath("", from.c_str(), 1);
    return src.CopyFile(to) && unlink(from.c_str()) == 0;
}

} // namespace

std::string TFidoTosser::ScripterProgram() const {
    if (!ScripterPath.empty()) return ScripterPath;
    std::string own = std::string(Root) + "/bin/pendrel";
    if (access(own.c_str(), X_OK) == 0) return own;
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = 0;
        if (char* slash = strrchr(exe, '/')) {
            *slash = 0;
            return std::string(exe) + "/pendrel";
        }
    }
    return own;
}

std::string TFidoTosser::ScripterLog() const {
    return std::string(Root) + "/log/pendrel.log";
}

bool TFidoTosser::FindInboundArchiver(const char* path, TArchiverOptions& result) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    TCompressProfile compress(IniPath);
    bool found = false;
    for (const std::string& tag : KeysOf(compress, TCompressProfile::Archiver())) {
        TArchiverOptions o{};
        compress.GetData(o, tag.c_str());
        if (!o.Enabled || !o.CheckInbound || !o.Extract[0]) continue;
        unsigned char ident[100];
        unsigned n = 0;
        for (const char* p = o.Ident; *p && n < 99; p++) {
            unsigned v = 0;
            if (p[0] == '\\' && isxdigit((unsigned char)p[1]) && isxdigit((unsigned char)p[2]) &&
                sscanf(p + 1, "%2x", &v) == 1) {
                ident[n++] = (unsigned char)v;
                p += 2;
            } else {
                ident[n++] = (unsigned char)*p;
            }
        }
        if (!n) continue;
        const off_t at = lseek(fd, o.Position, o.AtEnd ? SEEK_END : SEEK_SET);
        if (at < 0) continue;
        unsigned char got[100];
        if (read(fd, got, n) != (ssize_t)n || memcmp(got, ident, n)) continue;
        const std::vector<std::string> words = SplitWords(o.Extract);
        if (words.empty()) {
            log.Printf(1, "Bad archiver options: %s", o.Tag);
        } else if (!IsUsableProgram(words[0])) {
            log.Printf(1, "Archiver %s does not exist: %s", o.Tag, o.Extract);
        } else {
            result = o;
            found = true;
        }
        break;
    }
    close(fd);
    return found;
}

void TFidoTosser::CheckArchivers() {
    TCompressProfile compress(IniPath);
    for (const std::string& tag : KeysOf(compress, TCompressProfile::Archiver())) {
        TArchiverOptions o{};
        compress.GetData(o, tag.c_str());
        if (!o.Enabled) continue;
        for (const char* command : {o.Move, o.Extract}) {
            const std::vector<std::string> words = SplitWords(command);
            if (!words.empty() && words[0][0] != '/')
                log.Printf(1, "Archiver %s needs the program's absolute path: %s", o.Tag, command);
        }
    }
}

bool TFidoTosser::SetAsideArchive(const char* path) {
    TPath file;
    file.SetPath("", path, 1);
    if (!file.RenameExt(".bad")) return false;
    log.Printf("File renamed to %s", file.GetNameExt());
    return true;
}

// Moves the regular packet files found below dir (links and other files stay behind) into the
// inbound-packets folder under names of their own; false when the bundle holds more than the cap.
bool TFidoTosser::TakeUnpackedPackets(const std::string& dir, int depth, unsigned long long& total) {
    for (const std::string& name : ListDir(dir.c_str())) {
        const std::string path = dir + "/" + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (depth < 4 && !TakeUnpackedPackets(path, depth + 1, total)) return false;
            continue;
        }
        if (!S_ISREG(st.st_mode) || !HasPacketExt(name)) continue;
        total += (unsigned long long)st.st_size;
        if (total > UnpackLimit) return false;
        TUniqueFileName names(
            HasPacketExt(name) && !strcasecmp(name.c_str() + name.size() - 4, ".p2k") ? ".p2k" : ".pkt",
            Paths.PacketsIn);
        TPath file;
        file.SetPath("", path.c_str(), 1);
        if (!names.RenameFile(file, &log)) {
            // The bundle is kept (set aside) rather than losing the packet with the folder.
            log.Printf(1, "Unable to move unpacked packet: %s", path.c_str());
            return false;
        }
    }
    return true;
}

bool TFidoTosser::DecompressXmail() {
    for (const std::string& name : ListDir(Paths.Inbound)) {
        if (Abort.IsAbortedPump()) return false;
        const std::string path = std::string(Paths.Inbound) + "/" + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (!IsXmailArchiveName(name.c_str())) continue;
        if (!IsPlainName(name.c_str())) {
            // A name of another system's making that could be taken for an option or split apart.
            log.Printf(1, "Xmail archive name refused: %s", name.c_str());
            const std::string bad = path + ".bad";
            if (rename(path.c_str(), bad.c_str()) == 0)
                log.Printf("File renamed to %s", (name + ".bad").c_str());
            continue;
        }
        TArchiverOptions arc{};
        if (!FindInboundArchiver(path.c_str(), arc)) {
            log.Printf("Unknown Xmail archive type: %s", name.c_str());
            continue;
        }
        log.Printf("Xmail archive: %s (%s, %s)", name.c_str(), path.c_str(), FormatBytes(st.st_size).c_str());
        log.Printf("Archiver: %s, %s", arc.Tag, arc.Name);
        std::string work = std::string(Paths.PacketsIn) + "/.unpackXXXXXX";
        std::vector<char> tmpl(work.begin(), work.end());
        tmpl.push_back(0);
        if (!mkdtemp(tmpl.data())) {
            log.Printf(1, "Unable to create folder for unpacking: %s", work.c_str());
            return false;
        }
        work = tmpl.data();
        TZazScripter scripter(log, Abort, ScripterProgram().c_str(), Paths.PacketsTemp,
                              ScripterLog().c_str());
        scripter.SetFileLimit(UnpackLimit);
        scripter.SetLimit(ArchiverLimit);
        std::vector<std::string> x = SplitWords(arc.Extract);
        x.push_back(path);
        if (!scripter.OpenScripter() || !scripter.AddLine(1, "d", {work}) || !scripter.AddLine(2, "x", x) ||
            !scripter.RunScripter()) {
            RemoveTree(work);
            return false;
        }
        log.Printf("Processing Scripter results");
        bool ok = false;
        for (const auto& r : scripter.ReadResults())
            if (r.first == 2 && r.second == 0) {
                ok = true;
                break;
            }
        unsigned long long total = 0;
        if (ok && !TakeUnpackedPackets(work, 0, total)) {
            log.Printf(1, "Xmail archive not unpacked in full (at most %llu bytes): %s", UnpackLimit,
                       name.c_str());
            ok = false;
        }
        RemoveTree(work);
        if (ok) {
            log.Printf("Removing Xmail archive: %s", name.c_str());
            unlink(path.c_str());
            return true;
        }
        log.Printf(1, "Errors decompressing Xmail archive: %s", name.c_str());
        if (!SetAsideArchive(path.c_str())) return false;
    }
    return false;
}

bool TFidoTosser::CompressXmail() {
    TUnixTime timer;
    const std::vector<std::string> keys = KeysOf(Tossing, TTossingProfile::PktOut());
    if (keys.empty()) return true;
    TZazScripter scripter(log, Abort, ScripterProgram().c_str(), Paths.PacketsTemp, ScripterLog().c_str());
    scripter.SetLimit(ArchiverLimit);
    if (!scripter.OpenScripter()) return false;
    TBinkleyFLO outbound(log, OutboundSet, Akas);
    outbound.Initialize();
    TBinkleyFlag Busy(outbound, log);
    struct TLine {
        long label;
        std::string tag, from, to, archive, packet;
        unsigned long packetSize, previous;
        bool append;
    };
    std::vector<TLine> lines;
    std::string lastDir;
    long label = 1;
    for (const std::string& key : keys) {
        char value[100] = {};
        Tossing.GetString(TTossingProfile::PktOut(), key.c_str(), value, sizeof value);
        char* comma = strchr(value, ',');
        unsigned long time = 0, size = 0;
        struct stat st {};
        if (!comma || !comma[1] || lstat(key.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            TLockProfile lock(Tossing);
            Tossing.WriteString(TTossingProfile::PktOut(), key.c_str(), nullptr);
            continue;
        }
        (void)time;
        size = (unsigned long)st.st_size;
        *comma = 0;
        const std::string from = value, to = comma + 1;
        Nodes.GetData(Node, to.c_str());
        const char* tag = Node.altArc && Node.arc[0] ? Node.arc : Options.DefaultArchiver;
        if (!strcasecmp(tag, "Pkt")) {
            TPath file;
            file.SetPath("", key.c_str(), 1);
            TUniqueFileName names(".pkt", Paths.Outbound);
            if (!names.RenameFile(file, &log)) {
                log.Printf("Error moving packet: %s -> %s", key.c_str(), Paths.Outbound);
                continue;
            }
            log.Printf("Uncompressed Xmail packet %s: %s -> %s", file.GetPath(), from.c_str(), to.c_str());
            char v[80];
            snprintf(v, sizeof v, "%s,%s", from.c_str(), to.c_str());
            TLockProfile lock(Tossing);
            Tossing.WriteString(TTossingProfile::XmailOut(), file.GetPath(), v);
            Tossing.WriteString(TTossingProfile::PktOut(), key.c_str(), nullptr);
            continue;
        }
        TCompressProfile compress(IniPath);
        TArchiverOptions arc{};
        if (tag[0]) compress.GetData(arc, tag);
        const std::vector<std::string> words = SplitWords(arc.Move);
        if (!tag[0] || words.empty() || !IsUsableProgram(words[0])) {
            log.Printf(1, "Archiver %s does not exist: %s", tag, arc.Move);
            break;
        }
        std::string archivePath;
        unsigned long previous = 0;
        bool append = false;
        if (Options.AddXmail) {
            char last[300] = {};
            Tossing.GetString(TTossingProfile::LastXmail(), to.c_str(), last, sizeof last);
            if (char* c = strchr(last, ',')) {
                *c = 0;
                const std::string stored = c + 1;
                char named[40] = {}, now[160] = {};
                struct stat ast {};
                Tossing.GetString(TTossingProfile::LastXmailName(), stored.c_str(), named, sizeof named);
                if (named[0] && stat(stored.c_str(), &ast) == 0) {
                    snprintf(now, sizeof now, "%s %lu %lu", tag, (unsigned long)ast.st_mtime,
                             (unsigned long)ast.st_size);
                    // A mailer must not send the archive while it grows: hold the node's busy flag.
                    TAddressX node;
                    node.ParseAddress(to.c_str());
                    if (!strcmp(now, last) && Busy.TestAndSetFlag(node)) {
                        append = true;
                        archivePath = stored;
                        previous = (unsigned long)ast.st_size;
                    }
                }
                if (!append) {
                    TLockProfile lock(Tossing);
                    Tossing.WriteString(TTossingProfile::LastXmail(), to.c_str(), nullptr);
                    Tossing.WriteString(TTossingProfile::LastXmailName(), stored.c_str(), nullptr);
                }
            }
        }
        if (!append) {
            TUniqueFileName names("", Paths.Outbound);
            char ext[8];
            snprintf(ext, sizeof ext, ".%s1", WeekdayText());
            for (char* p = ext; *p; p++)
                *p = (char)tolower((unsigned char)*p);
            names.SetExt(ext);
            TPath archive;
            if (!names.GetFileName(archive, &log)) {
                log.Printf(1, "!UniqueArcName");
                return false;
            }
            unlink(archive.GetPath());
            archivePath = archive.GetPath();
        }
        const std::string dir = key.substr(0, key.rfind('/'));
        if (dir != lastDir) {
            if (!scripter.AddLine(label++, "d", {dir})) break;
            lastDir = dir;
        }
        std::vector<std::string> x = words;
        x.push_back(archivePath);
        x.push_back(key);
        if (!scripter.AddLine(label, "x", x)) continue;
        lines.push_back({label++, tag, from, to, archivePath, key, size, previous, append});
    }
    if (lines.empty()) return true;
    if (!scripter.RunScripter()) return false;
    unsigned long long in = 0, out = 0;
    for (const auto& r : scripter.ReadResults()) {
        auto line =
            std::find_if(lines.begin(), lines.end(), [&](const TLine& l) { return l.label == r.first; });
        if (line == lines.end()) continue;
        struct stat st {};
        if (r.second != 0 || stat(line->archive.c_str(), &st) != 0) {
            log.Printf(1, "Error creating archive %s: %s -> %s", line->archive.c_str(), line->from.c_str(),
                       line->to.c_str());
            continue;
        }
        in += line->packetSize;
        out += (unsigned long long)st.st_size - std::min<unsigned long long>(st.st_size, line->previous);
        // The move command has taken the packet; a copy left behind would be packed again.
        unlink(line->packet.c_str());
        log.Printf("Xmail archive %s: %s -> %s", line->archive.c_str(), line->from.c_str(), line->to.c_str());
        char v[80];
        snprintf(v, sizeof v, "%s,%s", line->from.c_str(), line->to.c_str());
        TLockProfile lock(Tossing);
        if (Options.AddXmail) {
            char last[400];
            snprintf(last, sizeof last, "%s %lu %lu,%s", line->tag.c_str(), (unsigned long)st.st_mtime,
                     (unsigned long)st.st_size, line->archive.c_str());
            Tossing.WriteString(TTossingProfile::LastXmail(), line->to.c_str(), last);
            Tossing.WriteString(TTossingProfile::LastXmailName(), line->archive.c_str(), line->to.c_str());
        }
        if (!line->append) Tossing.WriteString(TTossingProfile::XmailOut(), line->archive.c_str(), v);
        Tossing.WriteString(TTossingProfile::PktOut(), line->packet.c_str(), nullptr);
    }
    if (in) {
        const unsigned long kin = std::max<unsigned long>(1, (unsigned long)(in >> 10));
        const unsigned long kout = (unsigned long)(out >> 10);
        const long seconds = std::max<long>(1, (long)timer.GetElapsed());
        char text[80];
        snprintf(text, sizeof text, "Compression rate %lu%%, speed %luK/sec.", kout * 100 / kin,
                 kin / seconds);
        log.Printf("%s", text);
    }
    return true;
}

bool TFidoTosser::CreateNetmailAttaches() {
    const std::vector<std::string> keys = KeysOf(Tossing, TTossingProfile::XmailOut());
    if (keys.empty()) return false;
    TBinkleyFLO outbound(log, OutboundSet, Akas);
    outbound.Initialize();
    TBinkleyFlag flags(outbound, log);
    auto drop = [&](const std::string& key) {
        TLockProfile lock(Tossing);
        Tossing.WriteString(TTossingProfile::XmailOut(), key.c_str(), nullptr);
    };
    for (const std::string& key : keys) {
        char value[100] = {};
        Tossing.GetString(TTossingProfile::XmailOut(), key.c_str(), value, sizeof value);
        char* comma = strchr(value, ',');
        struct stat st {};
        TAddressX from, to;
        if (stat(key.c_str(), &st) != 0 || !comma || !comma[1]) {
            drop(key);
            continue;
        }
        *comma = 0;
        from.ParseAddress(value);
        to.ParseAddress(comma + 1);
        if (from.IsBadNumber() || to.IsBadNumber() || !to.Zone) {
            drop(key);
            continue;
        }
        Nodes.GetData(Node, comma + 1);
        int how = Node.AltXmail;
        if (how == 0) how = Options.OutXmail == 2 ? 1 : Options.OutXmail == 3 ? 2 : 0;
        bool done = false;
        if (how == 1) {
            if (TraceMsg) log.Printf("File attach for %s: %s", comma + 1, key.c_str());
            if (flags.TestAndSetFlag(to)) {
                uint32_t attr = TFidoAttr::Private | TFidoAttr::Direct | TFidoAttr::KillSent |
                                TFidoAttr::Local | TFidoAttr::FileAttach | TFidoAttr::Xmail |
                                TFidoAttr::FileKill;
                if (Node.XmailFlavor == 2) attr |= TFidoAttr::Hold;
                if (Node.XmailFlavor == 3) attr |= TFidoAttr::Immediate;
                done = WriteNetmail(from, to, GetFidoVersionText(), "Sysop", key.c_str(), attr, "");
            }
        } else if (how == 2) {
            if (TraceMsg) log.Printf("File attach (BT) for %s: %s", comma + 1, key.c_str());
            if (flags.TestAndSetFlag(to)) {
                const unsigned long flavour = Node.XmailFlavor == 2   ? 0x2000
                                              : Node.XmailFlavor == 3 ? 0x8000
                                                                      : 0x1000;
                done = outbound.WriteFLO(to, key.c_str(), TBinkleyFLO::DeleteAfter | 0x200 | flavour);
            }
        } else if (how == 3) {
            const std::string target = std::string(Node.OutFiles) + "/" + key.substr(key.rfind('/') + 1);
            TPath file;
            file.SetPath("", target.c_str(), 1);
            if (Node.OutFiles[0] == '/' && file.FindUniqueFile(0) && MoveFile(key, file.GetPath())) {
                if (TraceMsg) log.Printf("File for %s: %s", comma + 1, file.GetPath());
                done = true;
            } else {
                log.Printf(1, "Unable to move mail packet to: %s", target.c_str());
            }
        } else {
            log.Printf(1, "Bad 'Outbound queue type' setting: node %s", comma + 1);
        }
        if (done) drop(key);
    }
    return true;
}
