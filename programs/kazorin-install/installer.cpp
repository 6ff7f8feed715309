// The installer's steps: the dialog sequence, copying the listed files, the configuration step.
#include "programs/kazorin-install/installer.h"

#include "platform/profile.h"
#include "programs/kazorin-install/progman.h"
#include "util/checksum.h"
#include "util/ini.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace kazinstall {

namespace {

std::string CurrentDirectory() {
    char buf[4096];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string("/");
}

std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return std::string();
    const size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

std::string Format(const char* format, const std::string& a, const std::string& b = std::string()) {
    char buf[4096];
    snprintf(buf, sizeof buf, format, a.c_str(), b.c_str());
    return buf;
}

// Creates every missing folder of a path; false when one cannot be made.
bool MakeFolders(const std::string& dir) {
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/') continue;
        const std::string part = dir.substr(0, pos);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

std::string FileNamePart(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A [File] key as a path below the root: backslashes become slashes; false for a key that would
// leave the root (absolute, a drive letter, or a ".." part) or names no file.
bool RelativeKey(const std::string& key, std::string& out) {
    out = key;
    for (char& c : out)
        if (c == '\\') c = '/';
    if (out.empty() || out[0] == '/' || (out.size() > 1 && out[1] == ':') || out.back() == '/') return false;
    size_t start = 0;
    while (start <= out.size()) {
        size_t end = out.find('/', start);
        if (end == std::string::npos) end = out.size();
        const std::string part = out.substr(start, end - start);
        if (part == ".." || part.empty()) return false;
        start = end + 1;
    }
    return true;
}

bool HasIniFile(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent* e = readdir(d)) {
        const size_t n = strlen(e->d_name);
        if (n > 4 && strcasecmp(e->d_name + n - 4, ".ini") == 0) found = true;
    }
    closedir(d);
    return found;
}

} // namespace

std::string Upper(std::string text) {
    for (char& c : text)
        c = char(toupper(static_cast<unsigned char>(c)));
    return text;
}

// ---- TInstall

TInstall::TInstall(TInstallUi& ui, const std::string& sourceDir, const std::string& destDir)
    : ui_(ui), sourceDir_(sourceDir), destDir_(Trim(destDir)) {
    while (destDir_.size() > 1 && destDir_.back() == '/')
        destDir_.pop_back();
}

unsigned TInstall::Copy(const std::string& source, const std::string& dest, bool force, int* error) {
    *error = 0;
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        *error = errno;
        return CannotReadSrc;
    }
    struct stat st;
    fstat(in, &st);
    std::string temp = dest.substr(0, dest.rfind('/') + 1) + ".kazinst-XXXXXX";
    const int out = mkstemp(temp.data());
    if (out < 0) {
        *error = errno;
        close(in);
        if (*error == ENOSPC || *error == EDQUOT) return OutOfSpace | CannotCreate;
        if (*error == EROFS) return WriteProtect | CannotCreate;
        if (*error == EACCES || *error == EPERM) return AccessViolation | CannotCreate;
        return CannotCreate;
    }
    unsigned result = 0;
    char buf[65536];
    for (;;) {
        const ssize_t n = read(in, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            *error = errno;
            result = CannotReadSrc;
            break;
        }
        for (ssize_t done = 0; done < n && !result;) {
            const ssize_t w = write(out, buf + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                *error = w < 0 ? errno : ENOSPC;
                result = (*error == ENOSPC || *error == EDQUOT) ? OutOfSpace : AccessViolation;
            } else {
                done += w;
            }
        }
        if (result) break;
    }
    close(in);
    if (!result) {
        fchmod(out, st.st_mode & 07777);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        futimens(out, times);
        if (fsync(out) != 0) {
            *error = errno;
            result = (*error == ENOSPC || *error == EDQUOT) ? OutOfSpace : AccessViolation;
        }
    }
    if (close(out) != 0 && !result) {
        *error = errno;
        result = OutOfSpace;
    }
    if (!result) {
        if (force) unlink(dest.c_str());
        if (rename(temp.c_str(), dest.c_str()) != 0) {
            *error = errno;
            if (*error == ETXTBSY || *error == EBUSY)
                result = FileInUse;
            else if (*error == EACCES || *error == EPERM)
                result = AccessViolation | CannotRename;
            else if (*error == EISDIR || *error == ENOTEMPTY || *error == EEXIST)
                result = CannotDelete;
            else
                result = CannotRename;
        }
    }
    if (result) {
        unlink(temp.c_str());
        return result;
    }
    const std::string dir = dest.substr(0, dest.rfind('/') + 1);
    const int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
        fsync(d);
        close(d);
    }
    return 0;
}

std::string TInstall::Explain(unsigned result, int error, const std::string& sourceName,
                              const std::string& dest) {
    struct TText {
        unsigned flag;
        const char* text;
    };
    // In the order the explanations are given.
    static const TText kTexts[] = {
        {CannotReadSrc,
         "The function cannot read source file %s. This could mean that the source directory was "
         "not specified properly."},
        {WriteProtect, "%s The preexisting file is write protected. This error can be overridden by calling "
                       "VerInstallFile again with the VIFF_FORCEINSTALL flag set."},
        {FileInUse, "The preexisting file is in use by Windows and cannot be deleted."},
        {OutOfSpace, "%s The function cannot create the temporary file due to insufficient disk space on the "
                     "destination drive."},
        {AccessViolation,
         "%s A read, create, delete, or rename operation failed due to an access violation."},
        {CannotCreate,
         "%s The function cannot create the temporary file. The specific error may be described by "
         "another flag."},
        {CannotDelete,
         "%s The function cannot delete the destination file, or cannot delete the existing version "
         "of the file located in another directory. If the VIF_TEMPFILE bit is set, the installation "
         "failed, and the destination file probably cannot be deleted."},
        {CannotRename,
         "%s The function cannot rename the temporary file, but already deleted the destination file."},
        {OutOfMemory,
         "%s The function cannot complete the requested operation due to insufficient memory. "
         "Generally, this means the application ran out of memory attempting to expand a compressed "
         "file."},
    };
    std::string text = Format("Error installing %s (%s).", dest, sourceName);
    bool any = false;
    for (const TText& t : kTexts) {
        if (!(result & t.flag)) continue;
        text += "\n\n" + Format(t.text, sourceName);
        any = true;
    }
    if (!any) {
        char buf[512];
        snprintf(buf, sizeof buf, "%s error=0x%X.", sourceName.c_str(), result);
        text += "\n\n";
        text += buf;
    }
    if (error) text += "\n\n(" + std::string(strerror(error)) + ")";
    return text;
}

int TInstall::InstallFile(const std::string& description, const std::string& sourceName,
                          const std::string& destName) {
    const std::string source = sourceDir_ + "/" + sourceName;
    const std::string dest = destDir_ + "/" + destName;
    bool force = false;
    for (;;) {
        int error = 0;
        const unsigned result = Copy(source, dest, force, &error);
        if (result == 0) return 1;
        TInstallUi::TFileError e;
        e.description = description;
        e.source = source;
        e.destination = dest;
        e.current = access(dest.c_str(), F_OK) == 0 ? dest : "none";
        e.sourceDir = sourceDir_;
        e.explanation = Explain(result, error, sourceName, dest);
        switch (ui_.FileError(e)) {
        case TInstallUi::Replace:
            force = true;
            break;
        case TInstallUi::Skip:
            return 1;
        case TInstallUi::Abort:
            if (ui_.Ask("Abort Kazorin installation?", "Abort", true)) return 0;
            force = false;
            break;
        case TInstallUi::Retry:
            force = false;
            break;
        }
    }
}

// ---- TZazInstall

TZazInstall::TZazInstall(TInstallUi& ui, const TInstallOptions& options)
    : ui_(ui), options_(options), startDir_(CurrentDirectory()) {
    installIni_ = startDir_ + "/install.ini";
    sourceDir_ = options_.source.empty() ? startDir_ : options_.source;
    // A proposed root longer than a path holds is not proposed at all, never cut into another folder.
    const std::string proposed = IniValue("General", "RootDir", 4 * kMaxPath);
    if (proposed.size() <= kMaxPath)
        rootDir_ = proposed;
    else
        ui_.Message("The root directory of install.ini is longer than 255 bytes.", "Directory too long");
    char root[kMaxPath + 1] = {};
    GetPrivateProfileString(options_.server.c_str(), "Root", "", root, sizeof root, "kazorin.ini");
    if (*root) rootDir_ = root;
    if (!options_.root.empty()) rootDir_ = options_.root;
}

std::string TZazInstall::IniValue(const char* section, const std::string& key, size_t size) {
    std::vector<char> buf(size + 1);
    GetPrivateProfileString(section, key.c_str(), "", buf.data(), int(buf.size()), installIni_.c_str());
    return buf.data();
}

std::string TZazInstall::ServerProgram() const {
    return rootDir_ + "/" + kProgramDir + "/vesk";
}

// Takes an edited folder: made absolute from the start folder, refused when longer than a path may be.
bool TZazInstall::SetDirectory(std::string& target, const std::string& value, const char* what) {
    std::string dir = Trim(value);
    if (!dir.empty() && dir[0] != '/') dir = startDir_ + "/" + dir;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    if (dir.size() > kMaxPath) {
        char text[128];
        snprintf(text, sizeof text, "The %s directory is longer than %zu bytes.", what, kMaxPath);
        ui_.Message(text, "Directory too long");
        return false;
    }
    target = dir;
    return true;
}

bool TZazInstall::Run() {
    int state = 0;
    while (state != 12) {
        switch (state) {
        case 0:
            state = ui_.Welcome() ? 2 : 12;
            break;
        case 2: {
            std::string dir = sourceDir_;
            const TInstallUi::TAnswer a = ui_.AskDirectory(1102, dir);
            if (!SetDirectory(sourceDir_, dir, "source")) break;
            state = a == TInstallUi::Ok ? 4 : 0;
            break;
        }
        case 4: {
            std::string dir = rootDir_;
            const TInstallUi::TAnswer a = ui_.AskDirectory(1103, dir);
            if (!SetDirectory(rootDir_, dir, "root")) break;
            state = a == TInstallUi::Ok ? 6 : 2;
            break;
        }
        case 6:
            state = ui_.Confirm(sourceDir_, rootDir_) ? 8 : 4;
            break;
        case 8:
            if (rootDir_.empty() || !TProfilePath::IsUsableRoot(rootDir_.c_str())) {
                ui_.Message("The root directory \"" + rootDir_ + "\" cannot be used.", "Root directory");
                state = 4;
                break;
            }
            if (CopyFiles()) {
                UpdateConfiguration();
                CreateProgramGroup();
                ui_.Pump();
                installed_ = true;
                state = 11;
            } else {
                state = 0;
            }
            break;
        case 11:
            startServer_ = ui_.Success();
            state = 12;
            break;
        }
    }
    return installed_;
}

int TZazInstall::CopyFiles() {
    std::vector<char> keys(1 << 20);
    const int n =
        GetPrivateProfileString("File", nullptr, "", keys.data(), int(keys.size()), installIni_.c_str());
    std::vector<std::string> list;
    for (const char* k = keys.data(); k < keys.data() + n && *k; k += strlen(k) + 1)
        list.push_back(k);
    ui_.CopyingShow();
    ui_.TakeAbortRequest();
    int result = 1;
    char windowsDir[kMaxPath + 1] = {};
    GetWindowsDirectory(windowsDir, sizeof windowsDir);
    for (size_t i = 0; i < list.size() && result; ++i) {
        const std::string& key = list[i];
        if (ui_.TakeAbortRequest() && ui_.Ask("Abort install?", "Stop!", true)) {
            result = 0;
            break;
        }
        const std::string value = Trim(IniValue("File", key, 199));
        const size_t blank = value.find_first_of(" \t");
        const std::string sourceName = value.substr(0, blank);
        if (sourceName.empty()) continue;
        std::string description = blank == std::string::npos ? std::string() : Trim(value.substr(blank));
        if (description.empty()) description = "???";

        std::string relative;
        if (!RelativeKey(key, relative)) {
            if (ui_.Ask(Format("File name %s leaves the root directory. Abort install?", key),
                        "Abort install?", false))
                result = 0;
            continue;
        }
        const std::string source = sourceDir_ + "/" + sourceName;
        const bool system = !IniValue("System", key, 79).empty();
        const std::string destDir =
            system ? std::string(windowsDir)
                   : (rootDir_ + "/" + relative).substr(0, rootDir_.size() + 1 + relative.rfind('/') + 1);
        std::string folder = destDir;
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        const std::string destName = FileNamePart(relative);
        const std::string dest = folder + "/" + destName;
        if (dest.size() > kMaxPath || source.size() > kMaxPath) {
            if (ui_.Ask(Format("Path %s is longer than 255 bytes. Abort install?",
                               dest.size() > kMaxPath ? dest : source),
                        "Abort install?", false))
                result = 0;
            continue;
        }
        ui_.CopyingFile(source, dest, description);
        ui_.Pump();
        if (!system && !MakeFolders(folder)) {
            if (ui_.Ask(Format("Cannot create directory %s (%s). Abort install?", folder, strerror(errno)),
                        "Abort install?", false))
                result = 0;
            continue;
        }
        if (access(source.c_str(), F_OK) != 0) {
            if (ui_.Ask(Format("File %s does not exist. Abort install?", source), "Abort install?", false))
                result = 0;
            continue;
        }
        const std::string crc = IniValue("Crc32", key, 19);
        if (!crc.empty()) {
            TFileCrc32 check;
            check.Calculate(source.c_str());
            if (crc != check.GetText() &&
                ui_.Ask(Format("Bad file CRC (%s). Abort install?", source), "Abort install?", false)) {
                result = 0;
                continue;
            }
        }
        if (strcasecmp(destName.c_str(), "install.exe") == 0 ||
            strcasecmp(destName.c_str(), "kazorin-install") == 0)
            continue; // the running installer is never replaced
        if (!IniValue("AskReplace", key, 79).empty() && access(dest.c_str(), F_OK) == 0 &&
            !ui_.Ask(Format("File %s exists. Replace it with a new file?", dest), "File exists!", false))
            continue;
        TInstall install(ui_, sourceDir_, folder);
        if (!install.InstallFile(description, sourceName, destName)) result = 0;
        ui_.Pump();
    }
    ui_.CopyingHide();
    return result;
}

void TZazInstall::UpdateConfiguration() {
    TProfilePath path(options_.server.c_str());
    path.Create(rootDir_.c_str());
    path.WriteUpdate((rootDir_ + "/ini/example").c_str());
    if (HasIniFile(rootDir_ + "/ini") && ui_.KeepCurrent()) return;
    path.WriteString("FirstTime", "1");
}

int TZazInstall::CreateProgramGroup() {
    return CreateDesktopGroup(ui_, rootDir_);
}

} // namespace kazinstall
