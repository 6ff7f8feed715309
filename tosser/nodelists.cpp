// The nodelist step of the toss: nodelist and difference files that arrived in the inbound, loose or
// in an archive, go to the nodelist folder, and sem/nlupdate.zaz tells that they came. An archive is
// unpacked into a private folder first, and only its regular files move on.
#include "app/abort.h"
#include "prof/nodelist.h"
#include "prof/statefiles.h"
#include "tosser/tosser.h"
#include "util/path.h"
#include "util/stringtable.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fnmatch.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Moves the file into dir under its own name (a newer file of that name replaces the old one).
bool MoveInto(const std::string& from, const std::string& dir, const std::string& name) {
    const std::string to = dir + "/" + name;
    if (rename(from.c_str(), to.c_str()) == 0) return true;
    TPath src;
    src.SetPath("", from.c_str(), 1);
    const std::string temp = to + ".new";
    if (!src.CopyFile(temp.c_str())) {
        unlink(temp.c_str());
        return false;
    }
    if (rename(temp.c_str(), to.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return unlink(from.c_str()) == 0;
}

// Whether a file of an archive is the record's nodelist or difference file ("NODELIST.999" stands
// for any three-digit extension): nothing else of an archive reaches the nodelist folder.
bool IsNodelistName(const TNodelistOptions& record, const std::string& name) {
    for (const char* configured : {record.MainFile, record.DiffFile}) {
        const char* slash = strrchr(configured, '/');
        const std::string want = slash ? slash + 1 : configured;
        if (want.empty()) continue;
        const size_t n = want.size();
        if (n > 4 && want.compare(n - 4, 4, ".999") == 0) {
            if (name.size() == n && !strncasecmp(name.c_str(), want.c_str(), n - 3) &&
                isdigit((unsigned char)name[n - 3]) && isdigit((unsigned char)name[n - 2]) &&
                isdigit((unsigned char)name[n - 1]))
                return true;
        } else if (!strcasecmp(name.c_str(), want.c_str())) {
            return true;
        }
    }
    return false;
}

} // namespace

bool TFidoTosser::UpdateNodelists() {
    TNodelistProfile profile(IniPath);
    TNodelistPathOptions paths{};
    profile.GetData(paths);
    const std::string target = paths.Files;
    TStringList tags(1000, 1000);
    profile.GetTagList(TNodelistProfile::Nodelist(), tags);
    tags.Sort();
    int handled = 0;
    // A nodelist file replaces every node's record: only what a remote that gave its session
    // password sent is taken (the server notes those files in restart.x).
    TProfileFullPath restartPath(InboundRestartDirectory(Paths.Inbound).c_str());
    TInboundProfile restart(restartPath);
    for (unsigned i = 0; const char* tag = tags.GetString(i); i++) {
        if (Abort.IsAbortedPump()) return false;
        TNodelistOptions record{};
        profile.GetData(record, tag);
        if (!record.ArcFile[0]) continue;
        const char* pattern = strrchr(record.ArcFile, '/');
        pattern = pattern ? pattern + 1 : record.ArcFile;
        for (const std::string& name : FolderNames(Paths.Inbound)) {
            if (Abort.IsAbortedPump()) return false;
            const std::string path = std::string(Paths.Inbound) + "/" + name;
            if (fnmatch(pattern, name.c_str(), FNM_CASEFOLD) != 0 || !IsRegularFile(path)) continue;
            if (target.empty() || target[0] != '/') {
                log.Printf(1, "Invalid or not defined %s directory: %s", "Nodelist", target.c_str());
                return true;
            }
            struct stat st {};
            if (stat(path.c_str(), &st) != 0 ||
                !restart.IsSecureFile(name.c_str(), (unsigned long)st.st_size, (unsigned long)st.st_mtime)) {
                log.Printf(1,
                           "Nodelist file not received in a session with password, left in the inbound: %s",
                           name.c_str());
                continue;
            }
            TArchiverOptions arc{};
            if (FindInboundArchiver(path.c_str(), arc)) {
                log.Printf("Decompressing nodelist archive: %s (%s)", name.c_str(), path.c_str());
                log.Printf("Archiver: %s, %s", arc.Tag, arc.Name);
                const int result = UnpackNodelistArchive(path, arc, target, record);
                if (result < 0) break;
                // Gone from the inbound either way: a file of that name later is another file.
                restart.NoteSecureFile(name.c_str(), 0, 0, nullptr);
                handled++;
                if (result > 0) {
                    unlink(path.c_str());
                } else {
                    log.Printf(1, "Can't decompress archive: %s", name.c_str());
                    SetAsideArchive(path.c_str());
                }
                continue;
            }
            if (MoveInto(path, target, name)) {
                restart.NoteSecureFile(name.c_str(), 0, 0, nullptr);
                log.Printf("Copied to nodelist directory: %s", name.c_str());
                handled++;
            } else {
                log.Printf(1, "Can't copy nodelist file: %s", name.c_str());
            }
        }
    }
    if (handled) {
        const std::string sem = std::string(Root) + "/sem";
        mkdir(sem.c_str(), 0700);
        const std::string flag = sem + "/nlupdate.zaz";
        if (FILE* f = fopen(flag.c_str(), "w"))
            fclose(f);
        else
            log.Printf(1, "Unable to signal the nodelist update: %s", flag.c_str());
    }
    return true;
}

// 1 when unpacked and its files moved to the nodelist folder, 0 when the archive is bad, -1 when
// the runner cannot run (the archive stays for the next toss).
int TFidoTosser::UnpackNodelistArchive(const std::string& path, const TArchiverOptions& arc,
                                       const std::string& target, const TNodelistOptions& record) {
    std::string work;
    const TUnpack unpacked = UnpackArchive(path, arc, Paths.PacketsTemp, work);
    int result = unpacked == TUnpack::Done ? 1 : unpacked == TUnpack::NotRun ? -1 : 0;
    // Only plain files at the top of the archive are nodelist files.
    if (result > 0)
        for (const std::string& name : FolderNames(work.c_str())) {
            const std::string file = work + "/" + name;
            if (!IsRegularFile(file)) continue;
            if (!IsNodelistName(record, name)) {
                log.Printf(1, "Not a nodelist file, left out: %s", name.c_str());
                continue;
            }
            if (MoveInto(file, target, name))
                log.Printf("Copied to nodelist directory: %s", name.c_str());
            else {
                log.Printf(1, "Can't copy nodelist file: %s", name.c_str());
                result = 0;
            }
        }
    if (!work.empty()) RemoveUnpackFolder(work);
    return result;
}
