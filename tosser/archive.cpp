// Mail archives: received bundles are unpacked through the script runner into a private folder from
// which only regular packet files move on; the packets written for links are packed into new
// bundles in the outbound, and bundles and packets are handed to the outbound as netmail attaches,
// file-list entries or files in a node's own folder.
#include "app/abort.h"
#include "fido/binkley.h"
#include "platform/profile.h"
#include "prof/compress.h"
#include "tosser/scripter.h"
#include "tosser/tosser.h"
#include "util/path.h"
#include "util/strings.h"

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// What a program writes to its standard output, at most limit bytes, within seconds; false when it
// cannot be started, runs too long or fails.
bool ReadProgramOutput(const std::vector<std::string>& words, size_t limit, int seconds, std::string& out) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    std::vector<char*> argv;
    std::vector<std::string> w = words;
    for (std::string& x : w)
        argv.push_back(x.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(fds[1], 1);
        dup2(devnull, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return false;
    }
    const time_t deadline = time(nullptr) + seconds;
    bool ok = true;
    char buf[4096];
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        const int r = poll(&p, 1, 200);
        if (r > 0) {
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            if (out.size() < limit) out.append(buf, std::min<size_t>((size_t)n, limit - out.size()));
        }
        if (time(nullptr) > deadline) {
            ok = false;
            kill(pid, SIGKILL);
            break;
        }
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The unpacked size of all members as the archiver's own listing gives it (unzip -Zt, arj l,
// lha l); false when the program gives no listing we know.
bool ListedSize(const std::string& program, const std::string& archive, unsigned long long& total) {
    const std::string base = program.substr(program.rfind('/') + 1);
    std::vector<std::string> words;
    if (base == "unzip")
        words = {program, "-Zt", archive};
    else if (base == "arj" || base == "lha" || base == "lhasa")
        words = {program, "l", archive};
    else
        return false;
    std::string out;
    if (!ReadProgramOutput(words, 1u << 20, 30, out)) return false;
    size_t at = 0;
    bool found = false;
    unsigned long long files = 0, size = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(at, end - at);
        at = end + 1;
        char word[16] = {};
        if (base == "unzip") {
            // "2 files, 105000 bytes uncompressed, 5114 bytes compressed:  95.1%"
            if (sscanf(line.c_str(), "%llu file%*[s], %llu bytes uncompressed", &files, &size) == 2 ||
                sscanf(line.c_str(), "%llu file, %llu bytes uncompressed", &files, &size) == 2)
                found = true;
        } else if (base == "arj") {
            // The totals under the second rule: "     2 files     105000       5060 0.048"
            if (sscanf(line.c_str(), " %llu %15s %llu", &files, word, &size) == 3 &&
                (!strcmp(word, "files") || !strcmp(word, "file")))
                found = true;
        } else if (sscanf(line.c_str(), " Total %llu %15s %llu", &files, word, &size) == 3 &&
                   (!strcmp(word, "files") || !strcmp(word, "file"))) {
            found = true;
        }
    }
    if (found) total = size;
    return found;
}

// Bytes of the regular files below dir, counted no deeper than an unpack may go.
unsigned long long TreeSize(const std::string& dir, int depth = 0) {
    unsigned long long total = 0;
    for (const std::string& name : ListDir(dir.c_str())) {
        const std::string path = dir + "/" + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode) && depth < 8)
            total += TreeSize(path, depth + 1);
        else if (S_ISREG(st.st_mode))
            total += (unsigned long long)st.st_size;
    }
    return total;
}

bool MoveFile(const std::string& from, const char* to) {
    if (rename(from.c_str(), to) == 0) return true;
    TPath src;
    src.SetPath("", from.c_str(), 1);
    return src.CopyFile(to) && unlink(from.c_str()) == 0;
}

} // namespace

std::vector<std::string> FolderNames(const char* dir) {
    return ListDir(dir);
}

void RemoveUnpackFolder(const std::string& dir) {
    RemoveTree(dir);
}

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

// The archive's own listing first: one that says it unpacks beyond the cap is not unpacked. A
// listing can lie and not every archiver gives one, so the folder is watched while it fills too.
TFidoTosser::TUnpack TFidoTosser::UnpackArchive(const std::string& path, const TArchiverOptions& arc,
                                                const char* parent, std::string& work) {
    const char* name = strrchr(path.c_str(), '/') ? strrchr(path.c_str(), '/') + 1 : path.c_str();
    std::vector<std::string> x = SplitWords(arc.Extract);
    unsigned long long listed = 0;
    if (ListedSize(x[0], path, listed) && listed > UnpackLimit) {
        log.Printf(1, "Archive would unpack to %llu bytes, more than %llu: %s", listed, UnpackLimit, name);
        return TUnpack::OverCap;
    }
    work = std::string(parent) + "/.unpackXXXXXX";
    std::vector<char> tmpl(work.begin(), work.end());
    tmpl.push_back(0);
    if (!mkdtemp(tmpl.data())) {
        log.Printf(1, "Unable to create folder for unpacking: %s", work.c_str());
        work.clear();
        return TUnpack::NotRun;
    }
    work = tmpl.data();
    TZazScripter scripter(log, Abort, ScripterProgram().c_str(), Paths.PacketsTemp, ScripterLog().c_str());
    scripter.SetFileLimit(UnpackLimit);
    scripter.SetLimit(ArchiverLimit);
    x.push_back(path);
    const auto withinCap = [&] { return TreeSize(work) <= UnpackLimit; };
    if (!scripter.OpenScripter() || !scripter.AddLine(1, "d", {work}) || !scripter.AddLine(2, "x", x) ||
        !scripter.RunScripter(withinCap)) {
        if (!scripter.Stopped()) return TUnpack::NotRun;
        log.Printf(1, "Archive not unpacked in full (at most %llu bytes): %s", UnpackLimit, name);
        return TUnpack::OverCap;
    }
    log.Printf("Processing Scripter results");
    for (const auto& r : scripter.ReadResults())
        if (r.first == 2 && r.second == 0) return TUnpack::Done;
    return TUnpack::Failed;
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
        std::string work;
        const TUnpack result = UnpackArchive(path, arc, Paths.PacketsIn, work);
        if (result == TUnpack::NotRun) {
            RemoveTree(work);
            return false;
        }
        bool ok = result == TUnpack::Done;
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

// ---- packing

std::string TPackEntry::Text() const {
    char sizes[40];
    snprintf(sizes, sizeof sizes, "%lu %lu", previous, packetSize);
    return mode + "," + tag + "," + from + "," + to + "," + archive + "," + packet + "," + sizes;
}

bool TPackEntry::Parse(const char* text) {
    std::vector<std::string> f;
    std::string cur;
    for (const char* p = text;; p++) {
        if (!*p || *p == ',') {
            f.push_back(cur);
            cur.clear();
            if (!*p) break;
        } else {
            cur += *p;
        }
    }
    if (f.size() < 6 || f[5].empty() || f[4].empty()) return false;
    mode = f[0], tag = f[1], from = f[2], to = f[3], archive = f[4], packet = f[5];
    previous = packetSize = 0;
    if (f.size() > 6) sscanf(f[6].c_str(), "%lu %lu", &previous, &packetSize);
    return true;
}

namespace {
bool IsRegular(const std::string& path, struct stat& st) {
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
} // namespace

// The bookkeeping of one packet now in its bundle: the packet goes, the bundle is listed for the
// outbound (a new one in XmailOut; an updated one is listed already) and remembered for appending.
// The state's changes are added to the batch: the caller writes them in one rewrite, each being a
// durable write, and a kill before it leaves the lines in Scripter for FinishPacking, which notes
// them again.
void TFidoTosser::NotePacked(const TPackEntry& e, const struct stat& archive, const char* scripterKey,
                             TPackNotes& notes) {
    // The move command has taken the packet; a copy left behind would be packed again.
    unlink(e.packet.c_str());
    char v[80], last[400];
    snprintf(v, sizeof v, "%s,%s", e.from.c_str(), e.to.c_str());
    auto keep = [&notes](const std::string& text) { return notes.texts.emplace_back(text).c_str(); };
    if (Options.AddXmail) {
        snprintf(last, sizeof last, "%s %lu %lu,%s", e.tag.c_str(), (unsigned long)archive.st_mtime,
                 (unsigned long)archive.st_size, e.archive.c_str());
        notes.writes.push_back({TTossingProfile::LastXmail(), keep(e.to), keep(last)});
        notes.writes.push_back({TTossingProfile::LastXmailName(), keep(e.archive), keep(e.to)});
    }
    if (e.mode == "x") notes.writes.push_back({TTossingProfile::XmailOut(), keep(e.archive), keep(v)});
    if (e.mode == "z") HandedToOutbound = true;
    notes.writes.push_back({TTossingProfile::PktOut(), keep(e.packet), nullptr});
    if (scripterKey) notes.writes.push_back({TTossingProfile::Scripter(), keep(scripterKey), nullptr});
}

void TFidoTosser::WriteNotes(TPackNotes& notes) {
    if (notes.writes.empty()) return;
    TLockProfile lock(Tossing);
    WritePrivateProfileStrings(notes.writes.data(), notes.writes.size(), Tossing.GetFullPath());
    notes.writes.clear();
    notes.texts.clear();
}

// A packing run that did not end (killed, stopped) left its lines in the Scripter section: each
// is finished when its bundle holds the packet, or undone so that the packet is packed again.
void TFidoTosser::FinishPacking() {
    TPackNotes notes;
    for (const std::string& key : KeysOf(Tossing, TTossingProfile::Scripter())) {
        char value[600] = {};
        Tossing.GetString(TTossingProfile::Scripter(), key.c_str(), value, sizeof value);
        TPackEntry e;
        struct stat pst {
        }, ast{};
        if (e.Parse(value)) {
            const bool packet = IsRegular(e.packet, pst), archive = IsRegular(e.archive, ast);
            // The archivers build a bundle under another name and put it in place whole, and
            // remove the packet only after that.
            const bool made =
                archive && (!packet || (e.mode == "z" && (unsigned long)ast.st_size != e.previous));
            if (made) {
                log.Printf("Packing of %s into %s finished", e.packet.c_str(), e.archive.c_str());
                NotePacked(e, ast, key.c_str(), notes);
                continue;
            } else if (archive && e.mode == "x") {
                log.Printf("Unfinished Xmail archive removed, its packet is packed again: %s",
                           e.archive.c_str());
                unlink(e.archive.c_str());
            }
        }
        notes.writes.push_back({TTossingProfile::Scripter(), notes.texts.emplace_back(key).c_str(), nullptr});
    }
    WriteNotes(notes);
}

// Packets in the packets-out folder that PktOut does not list (their entry was never written: a
// kill, a full disk) are listed again from their own headers, so they are bundled too. Only the
// tosser's packets lie there: the server keeps its session packets in a folder of its own below,
// which this sweep never enters.
void TFidoTosser::AdoptLeftPackets() {
    const std::vector<std::string> listed = KeysOf(Tossing, TTossingProfile::PktOut());
    for (const std::string& name : ListDir(Paths.PacketsOut)) {
        if (!HasPacketExt(name)) continue;
        const std::string path = std::string(Paths.PacketsOut) + "/" + name;
        struct stat st {};
        if (!IsRegular(path, st)) continue;
        if (std::any_of(listed.begin(), listed.end(),
                        [&](const std::string& k) { return !strcasecmp(k.c_str(), path.c_str()); }))
            continue;
        TFidoPacket packet(log);
        if (!packet.OpenPacket(path.c_str())) {
            log.Printf(1, "Packet left in the outbound packets folder cannot be read: %s", path.c_str());
            SetAsideArchive(path.c_str());
            continue;
        }
        const TAddressX from(packet.Header.Key.From), to(packet.Header.Key.To);
        packet.ClosePacket();
        TAddressString f(from), t(to);
        char v[80];
        snprintf(v, sizeof v, "%s,%s", f.GetString(), t.GetString());
        if (!IsSafeProfileKey(path.c_str())) continue;
        TLockProfile lock(Tossing);
        Tossing.WriteString(TTossingProfile::PktOut(), path.c_str(), v);
        log.Printf("Packet left in the outbound packets folder taken up: %s (%s -> %s)", name.c_str(),
                   f.GetString(), t.GetString());
    }
}

// The x and d lines for the packets of PktOut, each x line's entry written to the Scripter section
// before the script runs; -1 when no bundle name can be made (nothing is run then).
int TFidoTosser::WriteCompressScript(TZazScripter& scripter, std::vector<TPackEntry>& lines,
                                     TBinkleyFlag& busy) {
    std::string lastDir;
    long label = 1;
    for (const std::string& key : KeysOf(Tossing, TTossingProfile::PktOut())) {
        char value[100] = {};
        Tossing.GetString(TTossingProfile::PktOut(), key.c_str(), value, sizeof value);
        char* comma = strchr(value, ',');
        struct stat st {};
        if (!comma || !comma[1] || !IsRegular(key, st)) {
            TLockProfile lock(Tossing);
            Tossing.WriteString(TTossingProfile::PktOut(), key.c_str(), nullptr);
            continue;
        }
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
        TPackEntry e{"x", tag, from, to, "", key, 0, (unsigned long)st.st_size, 0};
        // A bundle is made or grown only while the node's busy flag is ours: a session with the
        // node may be sending its bundles now, and the packet waits listed for the next run.
        TAddressX node;
        node.ParseAddress(to.c_str());
        if (!busy.TestAndSetFlag(node)) continue;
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
                    if (!strcmp(now, last)) {
                        e.mode = "z";
                        e.archive = stored;
                        e.previous = (unsigned long)ast.st_size;
                    }
                }
                if (e.mode != "z") {
                    TLockProfile lock(Tossing);
                    Tossing.WriteString(TTossingProfile::LastXmail(), to.c_str(), nullptr);
                    Tossing.WriteString(TTossingProfile::LastXmailName(), stored.c_str(), nullptr);
                }
            }
        }
        if (e.mode == "x") {
            TUniqueFileName names("", Paths.Outbound);
            char ext[8];
            snprintf(ext, sizeof ext, ".%s1", WeekdayText());
            for (char* p = ext; *p; p++)
                *p = (char)tolower((unsigned char)*p);
            names.SetExt(ext);
            TPath archive;
            if (!names.GetFileName(archive, &log)) {
                log.Printf(1, "!UniqueArcName");
                return -1;
            }
            unlink(archive.GetPath());
            e.archive = archive.GetPath();
        }
        const std::string dir = key.substr(0, key.rfind('/'));
        if (dir != lastDir) {
            if (!scripter.AddLine(label++, "d", {dir})) break;
            lastDir = dir;
        }
        std::vector<std::string> x = words;
        x.push_back(e.archive);
        x.push_back(key);
        if (!scripter.AddLine(label, "x", x)) continue;
        e.label = label;
        lines.push_back(e);
        label++;
    }
    // The lines' entries go in one rewrite before the script runs. Without its entry a kill would
    // leave a bundle nothing names, so without them the script is not run.
    std::vector<std::string> labels, texts;
    std::vector<ProfileEntryWrite> writes;
    for (const TPackEntry& e : lines) {
        labels.push_back(std::to_string(e.label));
        texts.push_back(e.Text());
    }
    for (size_t i = 0; i < lines.size(); i++)
        writes.push_back({TTossingProfile::Scripter(), labels[i].c_str(), texts[i].c_str()});
    TLockProfile lock(Tossing);
    if (!writes.empty() && !WritePrivateProfileStrings(writes.data(), writes.size(), Tossing.GetFullPath())) {
        for (const TPackEntry& e : lines)
            log.Printf(1, "Unable to note the packing of %s: left for the next run", e.packet.c_str());
        lines.clear();
    }
    return (int)lines.size();
}

// Applies the runner's results to the lines of the script.
void TFidoTosser::ReadCompressResults(const std::vector<std::pair<long, int>>& results,
                                      const std::vector<TPackEntry>& lines, const TUnixTime& timer) {
    char elapsed[20];
    log.Printf("Scripter closed, active for %s - processing results.", timer.GetTimeString(elapsed, 0));
    unsigned long long in = 0, out = 0;
    TPackNotes notes;
    for (const auto& r : results) {
        const auto at =
            std::find_if(lines.begin(), lines.end(), [&](const TPackEntry& l) { return l.label == r.first; });
        if (at == lines.end()) continue;
        const TPackEntry& line = *at;
        struct stat st {};
        if (r.second != 0 || stat(line.archive.c_str(), &st) != 0) {
            log.Printf(1, "Error creating archive %s: %s -> %s", line.archive.c_str(), line.from.c_str(),
                       line.to.c_str());
            continue;
        }
        in += line.packetSize;
        out += (unsigned long long)st.st_size - std::min<unsigned long long>(st.st_size, line.previous);
        log.Printf("%s %s (%s): %s -> %s", line.mode == "z" ? "Updated Xmail archive" : "New Xmail archive",
                   line.archive.c_str(), FormatBytes((unsigned long)st.st_size).c_str(), line.from.c_str(),
                   line.to.c_str());
        NotePacked(line, st, std::to_string(r.first).c_str(), notes);
    }
    WriteNotes(notes);
    if (in) {
        const unsigned long kin = std::max<unsigned long>(1, (unsigned long)(in >> 10));
        const unsigned long kout = (unsigned long)(out >> 10);
        const long seconds = std::max<long>(1, (long)timer.GetElapsed());
        char text[80];
        snprintf(text, sizeof text, "Compression rate %lu%%, speed %luK/sec.", kout * 100 / kin,
                 kin / seconds);
        log.Printf("%s", text);
    }
}

bool TFidoTosser::CompressXmail() {
    TUnixTime timer;
    // What a killed run left is finished or undone first, then every packet waiting is listed.
    FinishPacking();
    AdoptLeftPackets();
    if (KeysOf(Tossing, TTossingProfile::PktOut()).empty()) return true;
    TZazScripter scripter(log, Abort, ScripterProgram().c_str(), Paths.PacketsTemp, ScripterLog().c_str());
    scripter.SetLimit(ArchiverLimit);
    if (!scripter.OpenScripter()) return false;
    TBinkleyFLO outbound(log, OutboundSet, Akas);
    outbound.Initialize();
    TBinkleyFlag busy(outbound, log);
    std::vector<TPackEntry> lines;
    const int written = WriteCompressScript(scripter, lines, busy);
    if (written < 0) {
        FinishPacking();
        return false;
    }
    if (!written) return true;
    const bool ran = scripter.RunScripter();
    if (ran) ReadCompressResults(scripter.ReadResults(), lines, timer);
    // Lines without a result (a failed archiver, a runner stopped) are finished or undone now.
    FinishPacking();
    return ran;
}

namespace {
// Whether the node's flow file of these bits lists the file already (with any mark).
bool FloLists(const TBinkleyFLO& outbound, const TAddress& to, unsigned long bits, const std::string& file) {
    TPath flo;
    if (!outbound.GetControlFilePath(flo, to, bits)) return false;
    FILE* f = fopen(flo.GetPath(), "r");
    if (!f) return false;
    bool found = false;
    char line[1024];
    while (!found && fgets(line, sizeof line, f)) {
        line[strcspn(line, "\r\n")] = 0;
        const char* name = strchr("^#", line[0]) && line[0] ? line + 1 : line;
        found = file == name;
    }
    fclose(f);
    return found;
}
} // namespace

bool TFidoTosser::CreateNetmailAttaches() {
    const std::vector<std::string> keys = KeysOf(Tossing, TTossingProfile::XmailOut());
    if (keys.empty()) return false;
    TBinkleyFLO outbound(log, OutboundSet, Akas);
    outbound.Initialize();
    TBinkleyFlag flags(outbound, log);
    // The entries handed on go in one rewrite at the end: a kill before it hands them on again,
    // which finds a bundle already listed (a netmail attach cannot be told so: its entry goes at once).
    TPackNotes notes;
    auto drop = [&](const std::string& key) {
        notes.writes.push_back({TTossingProfile::XmailOut(), notes.texts.emplace_back(key).c_str(), nullptr});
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
        if (how == 1 && key.size() >= sizeof TFidoMsgHeader::subject) {
            // A cut subject would attach another file and the bundle would be forgotten.
            log.Printf(1, "File attach path longer than %u characters, kept for the next run: %s",
                       unsigned(sizeof TFidoMsgHeader::subject - 1), key.c_str());
        } else if (how == 1) {
            if (TraceMsg) log.Printf("File attach for %s: %s", comma + 1, key.c_str());
            if (flags.TestAndSetFlag(to)) {
                uint32_t attr = TFidoAttr::Private | TFidoAttr::Direct | TFidoAttr::KillSent |
                                TFidoAttr::Local | TFidoAttr::FileAttach | TFidoAttr::Xmail |
                                TFidoAttr::FileKill;
                if (Node.XmailFlavor == 2) attr |= TFidoAttr::Hold;
                if (Node.XmailFlavor == 3) attr |= TFidoAttr::Immediate;
                done = WriteNetmail(from, to, GetFidoVersionText(), "Sysop", key.c_str(), attr, "");
                if (done) {
                    drop(key);
                    WriteNotes(notes);
                    HandedToOutbound = true;
                    continue;
                }
            }
        } else if (how == 2) {
            if (TraceMsg) log.Printf("File attach (BT) for %s: %s", comma + 1, key.c_str());
            if (flags.TestAndSetFlag(to)) {
                const unsigned long flavour = Node.XmailFlavor == 2   ? 0x2000
                                              : Node.XmailFlavor == 3 ? 0x8000
                                                                      : 0x1000;
                const unsigned long bits = TBinkleyFLO::DeleteAfter | 0x200 | flavour;
                done = FloLists(outbound, to, bits, key) || outbound.WriteFLO(to, key.c_str(), bits);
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
        if (done) {
            drop(key);
            HandedToOutbound = true;
        }
    }
    WriteNotes(notes);
    return true;
}
