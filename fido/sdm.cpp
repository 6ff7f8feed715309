// The *.MSG message base engine.
//
// Names: a message's file is its number in decimal, lower case ("12.msg"); the scan also takes
// other spellings ("0012.MSG") and remembers them, so the message opens under the name it has.
// The directory is handled with plain POSIX calls on the exact names: a case-blind lookup per new
// file would read the whole directory every time, and an area may hold many thousands of files.
//
// A new message is written whole into a temporary file of the area (not a "*.msg" name), then
// linked to the first free number above the highest (never 1, see WriteMessage): the link fails on a name
// that exists, so two programs writing at once never take the same number, and a reader never meets a
// half-written message. A writer killed in the middle leaves at most a temporary file, never a broken
// message.
#include "fido/sdm.h"
#include "app/abort.h"

#include "platform/dosfile.h"
#include "platform/dospath.h"
#include "util/endian.h"
#include "util/file.h"
#include "util/langtrans.h"
#include "util/membuf.h"
#include "util/strings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Through the platform's write, whose failures a test can inject as a full disk.
bool WriteAll(int fd, const char* p, size_t n) {
    return kazplat::DosWrite(fd, p, n) == (ssize_t)n;
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeDirectories(const std::string& path) {
    for (size_t i = 1; i <= path.size(); i++) {
        if (i < path.size() && path[i] != '/') continue;
        const std::string part = path.substr(0, i);
        if (IsDirectory(part)) continue;
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    return IsDirectory(path);
}

// The message files of a directory: number and name, in the directory's order.
std::vector<std::pair<unsigned long, std::string>> ListMessages(const std::string& dir) {
    std::vector<std::pair<unsigned long, std::string>> out;
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        const unsigned long n = TSdmMsgArea::NumberOfName(e->d_name);
        if (!n) continue;
        if (e->d_type == DT_DIR) continue;
        if (e->d_type == DT_UNKNOWN && IsDirectory(dir + "/" + e->d_name)) continue;
        out.emplace_back(n, e->d_name);
    }
    closedir(d);
    return out;
}

} // namespace

TSdmMsgArea::TSdmMsgArea(TMsgArea& owner) : TMsgAreaImp(owner), MainAddress(GetMainKazorinAddress()) {}

TSdmMsgArea::~TSdmMsgArea() = default;

unsigned long TSdmMsgArea::NumberOfName(const char* name) {
    const size_t len = strlen(name);
    if (len < 5 || strcasecmp(name + len - 4, ".msg") != 0) return 0;
    unsigned long n = 0;
    for (size_t i = 0; i + 4 < len; i++) {
        if (name[i] < '0' || name[i] > '9') return 0;
        n = n * 10 + (unsigned long)(name[i] - '0');
        if (n > 0x7FFFFFFFul) return 0;
    }
    return n;
}

std::string TSdmMsgArea::FilePath(const std::string& name) {
    std::string p = Dir + "/" + name;
    if (p.size() > MaxPath) {
        log.Printf(*log.basicLevels[0], TLangTrans("Message file path longer than %d characters: %s"),
                   (int)MaxPath, p.c_str());
        return std::string();
    }
    return p;
}

std::string TSdmMsgArea::MessagePath(unsigned long number) {
    auto it = OtherNames.find(number);
    if (it != OtherNames.end()) return FilePath(it->second);
    char name[24];
    snprintf(name, sizeof name, "%lu.msg", number);
    return FilePath(name);
}

int TSdmMsgArea::SetFileNames() {
    std::string dir;
    if (kazplat::DosResolve(Owner.GetPath(), dir) != 0) dir = Owner.GetPath();
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    Dir = dir;
    OtherNames.clear();
    LastWritten = 0;
    return CreateFiles();
}

int TSdmMsgArea::CreateFiles() {
    if (Dir.empty()) return 0;
    if (IsDirectory(Dir)) return 1;
    if (MakeDirectories(Dir)) {
        log.Printf(*log.basicLevels[1], TLangTrans("Directory created (%s)"), Owner.GetPath());
        return 1;
    }
    log.Printf(*log.basicLevels[0], TLangTrans("Unable to create directory (%s)"), Owner.GetPath());
    return 0;
}

int TSdmMsgArea::RemoveFiles() {
    for (const auto& [n, name] : ListMessages(Dir))
        unlink((Dir + "/" + name).c_str());
    OtherNames.clear();
    if (!IsDirectory(Dir)) return 1;
    return rmdir(Dir.c_str()) == 0;
}

void TSdmMsgArea::PrintAreaInfo() {
    log.Printf(*log.errorLevel, "TSdmMsgArea::PrintAreaInfo()");
}

void TSdmMsgArea::ScanMsgNumbers() {
    OtherNames.clear();
    char plain[24];
    auto list = ListMessages(Dir);
    Pending.reserve(Pending.size() + list.size());
    for (const auto& [n, name] : list) {
        snprintf(plain, sizeof plain, "%lu.msg", n);
        if (name != plain) OtherNames[n] = name;
        AddMsgNumber(n);
    }
}

int TSdmMsgArea::ReadHeader(TFidoMsg& msg) {
    const std::string path = MessagePath(msg.MsgNum);
    if (path.empty()) return 0;
    TFileBuffer file(path.c_str(), 4096, TMemBuffer::Binary);
    if (!file.Open(TZazFile::ReadWrite, TZazFile::DenyWrite, TZazFile::OpenExisting) &&
        !file.Open(TZazFile::ReadOnly, TZazFile::DenyNone, TZazFile::OpenExisting))
        return 0;
    const unsigned long number = msg.MsgNum;
    const int16_t echo = msg.Echomail;
    if (!msg.ReadMessage(file, MainAddress)) return 0;
    msg.MsgNum = number;
    if (echo) msg.Echomail = 1;
    return 1;
}

int TSdmMsgArea::WriteMessage(TFidoMsg& msg) {
    TStringSink sink;
    if (!msg.WriteMessage(sink)) return 0;
    const std::string& bytes = sink.Take();

    // The whole message first, in a file without a name where the system allows one (one change
    // of the directory per message), else in a temporary file of the area.
    std::string tmp;
    bool anonymous = true;
    int fd = open(Dir.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (fd < 0) {
        anonymous = false;
        char tmpName[48];
        snprintf(tmpName, sizeof tmpName, "kaz%ld-%lu.tmp", (long)getpid(), ++TempSerial);
        tmp = FilePath(tmpName);
        if (tmp.empty()) return 0;
        fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    }
    if (fd < 0) {
        if (TMsgAreaSwitches::Get().SdmAreaAll) log.Printf(*log.normalLevel, "!OPEN file=%s", Dir.c_str());
        return 0;
    }
    bool written = WriteAll(fd, bytes.data(), bytes.size());
    if (!anonymous) {
        written = close(fd) == 0 && written;
        fd = -1;
    }
    if (!written) {
        if (fd >= 0) close(fd);
        if (!tmp.empty()) unlink(tmp.c_str());
        return 0;
    }
    char self[40];
    if (anonymous) snprintf(self, sizeof self, "/proc/self/fd/%d", fd);

    // 1.msg is left free: other *.MSG software keeps its high-water mark there and never exports
    // or tosses into it, so a message of ours in it would not go out.
    unsigned long number = std::max({Owner.GetLastMsgNum(0), LastWritten, 1ul});
    bool stored = false;
    for (unsigned tries = 0; tries < MaxTries && !stored; tries++) {
        number++;
        char name[24];
        snprintf(name, sizeof name, "%lu.msg", number);
        const std::string target = FilePath(name);
        if (target.empty()) break;
        const int r = anonymous ? linkat(AT_FDCWD, self, AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW)
                                : link(tmp.c_str(), target.c_str());
        if (r == 0) {
            stored = true;
        } else if (errno == EEXIST) {
            continue;
        } else if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP || errno == ENOENT) {
            // No hard links here (or no /proc): the name is still claimed exclusively.
            const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (out < 0) {
                if (errno == EEXIST) continue;
                break;
            }
            const bool ok = WriteAll(out, bytes.data(), bytes.size());
            if (close(out) != 0 || !ok) {
                unlink(target.c_str());
                break;
            }
            stored = true;
        } else {
            break;
        }
    }
    if (fd >= 0 && close(fd) != 0 && stored) {
        // The data may not have reached the file: the message does not count as stored.
        char name[24];
        snprintf(name, sizeof name, "%lu.msg", number);
        unlink(FilePath(name).c_str());
        stored = false;
    }
    if (!tmp.empty()) unlink(tmp.c_str());
    if (!stored) return 0;
    LastWritten = number;
    msg.MsgNum = number;
    AddMsgNumber(number);
    return 1;
}

int TSdmMsgArea::PatchAttribute(unsigned long number, uint16_t word, int clear) {
    const std::string path = MessagePath(number);
    if (path.empty()) return 0;
    TZazFile file(path.c_str());
    if (!file.Open(TZazFile::ReadWrite, TZazFile::DenyWrite, TZazFile::OpenExisting)) {
        if (TMsgAreaSwitches::Get().SdmAreaAll) log.Printf(*log.normalLevel, "!OPEN file=%s", path.c_str());
        return 0;
    }
    unsigned char raw[TFidoMsgHeader::StoredSize];
    if (file.Read(raw, sizeof raw) != sizeof raw) return 0;
    uint16_t attr = GetLe16(raw + 186);
    attr = clear ? (uint16_t)(attr & ~word) : (uint16_t)(attr | word);
    PutLe16(raw + 186, attr);
    return file.Seek(0, TZazFile::FromStart) && file.Write(raw, sizeof raw) == sizeof raw && file.Close();
}

int TSdmMsgArea::SetMessageAttr(unsigned long number, unsigned long bits, int clear) {
    return PatchAttribute(number, TFidoAttr((uint32_t)bits).GetAttrFTS0001(), clear);
}

int TSdmMsgArea::MarkMessageSent(unsigned long number) {
    return PatchAttribute(number, 0x0008, 0);
}

int TSdmMsgArea::DeleteMessage(unsigned long number) {
    if (TMsgAreaSwitches::Get().SdmAreaSome) log.Printf(*log.normalLevel, "msgNum=%ld", (long)number);
    const std::string path = MessagePath(number);
    if (path.empty()) return 0;
    if (unlink(path.c_str()) == 0 || errno == ENOENT) {
        OtherNames.erase(number);
        return 1;
    }
    return 0;
}

int TSdmMsgArea::ReadLastRead(TJamLRead& record, unsigned long user) {
    record.UserCrc = record.UserId = record.LastRead = record.HighRead = 0;
    const std::string path = FilePath("lastread");
    if (!path.empty()) {
        const int fd = open(path.c_str(), O_RDONLY);
        if (fd >= 0) {
            unsigned char raw[2];
            if (pread(fd, raw, 2, 0) == 2) record.LastRead = record.HighRead = GetLe16(raw);
            close(fd);
        }
    }
    record.UserId = (uint32_t)user;
    return 1;
}

int TSdmMsgArea::WriteLastRead(const TJamLRead& record) {
    const std::string path = FilePath("lastread");
    if (path.empty()) return 0;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return 0;
    unsigned char raw[2];
    PutLe16(raw, (uint16_t)record.LastRead);
    const bool ok = WriteAll(fd, (const char*)raw, 2);
    return close(fd) == 0 && ok;
}

int TSdmMsgArea::ReadAllLastRead(TSmartSimpleArray<TJamLRead>& records) {
    TJamLRead r;
    ReadLastRead(r, 1);
    records.Add(r);
    return 1;
}

// Renumbering in place: message 1 stays; the others, in ascending order, take 2, 3, ... Every
// target name is free when it is reached, being below every entry still to come or the entry itself.
void TSdmMsgArea::PackMessages(TMsgArea&) {
    const bool trace = TMsgAreaSwitches::Get().SdmRenumber != 0;
    TLogLevel& normal = *log.normalLevel;
    Abort.Pump();
    if (trace) log.Printf(normal, TLangTrans("Area %s, reading message numbers"), Owner.GetTag());
    TJamLRead lastRead;
    ReadLastRead(lastRead, 1);
    std::vector<std::pair<unsigned long, std::string>> list;
    int kept = 0;
    for (auto& entry : ListMessages(Dir)) {
        Abort.Pump();
        if (trace) log.Printf(normal, "  %s (%lu)", entry.second.c_str(), entry.first);
        if (entry.first == 1)
            kept++;
        else
            list.push_back(std::move(entry));
    }
    if (list.empty()) {
        log.Printf(normal, TLangTrans("Area %s (%s): no messages"), Owner.GetTag(), Owner.GetPath());
        return;
    }
    if (trace) log.Printf(normal, TLangTrans("Area %s, renumbering"), Owner.GetTag());
    std::sort(list.begin(), list.end());
    unsigned long next = 2, newLastRead = 0;
    for (const auto& [old, oldName] : list) {
        Abort.Pump();
        char newName[24];
        snprintf(newName, sizeof newName, "%lu.msg", next);
        if (old == lastRead.LastRead) newLastRead = next;
        if (old == next && oldName == newName) {
            kept++;
            if (trace) log.Printf(normal, "  %s o.k.", oldName.c_str());
        } else {
            const std::string from = Dir + "/" + oldName, to = Dir + "/" + newName;
            if (trace) log.Printf(normal, "  %s -> %s", oldName.c_str(), newName);
            struct stat st;
            if (lstat(from.c_str(), &st) == 0) {
                // A second spelling of a number already taken (5.msg and 05.msg) must not replace it.
                const bool taken = lstat(to.c_str(), &st) == 0;
                if (taken || rename(from.c_str(), to.c_str()) != 0)
                    log.Printf(*log.errorLevel, TLangTrans("Error renaming: %s -> %s"), from.c_str(),
                               newName);
                kept++;
            } else {
                if (trace) log.Printf(normal, "  %s: does not exist?!", oldName.c_str());
            }
        }
        next++;
    }
    OtherNames.clear();
    lastRead.LastRead = (uint32_t)newLastRead;
    WriteLastRead(lastRead);
    log.Printf(normal, TLangTrans("Area %s (%s): %d messages"), Owner.GetTag(), Owner.GetPath(), kept);
}
