// State files of inbound, tosser and send lists.
#include "prof/statefiles.h"

#include "util/address.h"
#include "util/inifile.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/xferfile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace {

int Refuse(const char* file, const char* key) {
    GetProfileLog().Printf(*GetProfileLog().errorLevel, "Name refused as key of %s: %s", file,
                           key ? key : "");
    return 0;
}

// A name read from the file that its field cannot hold is refused, never cut into another name.
bool Fits(const char* file, const char* text, unsigned size) {
    if (strlen(text) < size) return true;
    GetProfileLog().Printf(*GetProfileLog().errorLevel, "Name longer than %u bytes refused in %s: %s",
                           size - 1, file, text);
    return false;
}

} // namespace

bool IsSafeProfileKey(const char* key) {
    if (!key) return false;
    const char* p = key;
    while (*p == ' ' || *p == '\t')
        p++;
    if (!*p || *p == '[' || *p == ';') return false;
    return !strpbrk(key, "\r\n=");
}

char* SafeProfileValue(char* buf, const char* value, unsigned size) {
    szcopy(buf, value, size);
    for (char* p = buf; p && *p; p++)
        if (*p == '\r' || *p == '\n') *p = '_';
    return buf;
}

namespace {

// Decimal to the next ':' (or the end), as a 32-bit number; the text after the ':' or null.
const char* TakeNumber(const char* text, int32_t& number) {
    number = int32_t(strtol(text, nullptr, 10));
    const char* colon = strchr(text, ':');
    return colon ? colon + 1 : nullptr;
}

} // namespace

// ---- TInboundProfile

TInboundProfile::TInboundProfile(TProfileFullPath& path, const char* name)
    : TProfile(path, name ? name : DefaultProfileName()) {}

int TInboundProfile::GetData(TInboundFileOptions& o, const char* key) {
    memset(&o, 0, sizeof o);
    if (!key || !Fits(GetFileName(), key, sizeof o.LocalName)) return 0;
    szcopy(o.LocalName, key, sizeof o.LocalName);
    char value[2 * kPathFieldSize];
    GetString(File(), key, value, sizeof value);
    if (!*value) return 1;
    const char* rest = TakeNumber(value, o.Size);
    if (rest) rest = TakeNumber(rest, o.Time);
    // Whatever follows the second ':' is the remote name, colons and all.
    if (rest && !Fits(GetFileName(), rest, sizeof o.RemoteName)) {
        memset(&o, 0, sizeof o);
        return 0;
    }
    if (rest) szcopy(o.RemoteName, rest, sizeof o.RemoteName);
    return 1;
}

int TInboundProfile::WriteData(TInboundFileOptions& o) {
    if (!IsSafeProfileKey(o.LocalName)) return Refuse(GetFileName(), o.LocalName);
    char remote[sizeof o.RemoteName];
    SafeProfileValue(remote, o.RemoteName, sizeof remote);
    char value[2 * kPathFieldSize];
    snprintf(value, sizeof value, "%ld:%ld:%s", long(o.Size), long(o.Time), remote);
    return WriteString(File(), o.LocalName, value);
}

int TInboundProfile::NoteSecureFile(const char* name, unsigned long size, unsigned long time,
                                    const char* address) {
    if (!IsSafeProfileKey(name)) return 0;
    TLockProfile lock(*this);
    if (!address) return WriteString(Secure(), name, nullptr);
    char text[60];
    char value[120];
    snprintf(value, sizeof value, "%lu %lu %s", size, time, SafeProfileValue(text, address, sizeof text));
    return WriteString(Secure(), name, value);
}

bool TInboundProfile::IsSecureFile(const char* name, unsigned long size, unsigned long time) {
    if (!IsSafeProfileKey(name)) return false;
    char value[120] = {};
    GetString(Secure(), name, value, sizeof value);
    unsigned long s = 0, t = 0;
    return sscanf(value, "%lu %lu", &s, &t) == 2 && s == size && t == time;
}

std::string InboundRestartDirectory(const char* inbound) {
    return inbound && inbound[0] ? std::string(inbound) + "/restart" : std::string();
}

// ---- TTossingProfile

TTossingProfile::TTossingProfile(TProfileFullPath& path, const char* name)
    : TProfile(path, name ? name : DefaultProfileName()) {}

// ---- TRequestProfile

TRequestProfile::TRequestProfile(TProfileFullPath& path, const char* name)
    : TSecretProfile(path, name ? name : DefaultProfileName()) {
    RequestTag.Set(Request(), "@");
    SendTag.Set(Send(), "@");
}

int TRequestProfile::GetData(TRequestFile& f, const char* key) {
    f.Clear();
    if (!key || !Fits(GetFileName(), key, sizeof f.FileName)) return 0;
    szcopy(f.FileName, key, sizeof f.FileName);
    GetString(RequestTag.Section, key, f.Password, sizeof f.Password);
    return 1;
}

int TRequestProfile::GetData(TSendFile& f, const char* key) {
    f.Clear();
    if (!key || !Fits(GetFileName(), key, sizeof f.LocalPath)) return 0;
    char remote[2 * TSendFile::RemoteSize];
    GetString(SendTag.Section, key, remote, sizeof remote);
    if (!Fits(GetFileName(), remote, sizeof f.RemoteName)) return 0;
    szcopy(f.LocalPath, key, sizeof f.LocalPath);
    szcopy(f.RemoteName, remote, sizeof f.RemoteName);
    TAddressX address;
    address.ParseAddress(SendTag.Tag);
    f.Address = address;
    return 1;
}

namespace {

// One save of one list: the index key, the section emptied, then its keys.
// add: the keys join the list under the same lock (a key already there takes the new value),
// so nothing another program listed meanwhile is lost; otherwise they become the whole list.
int ReplaceList(TLogWrite& log, TRequestProfile& lists, const char* index, const char* addressText,
                const std::vector<std::pair<std::string, std::string>>& keys, bool add = false) {
    TProfileTag tag;
    tag.Set(index, addressText);
    TSecretSmartProfile image(log, lists.GetProfilePath(), lists.GetFileName());
    {
        TLockProfile lock(image);
        if (!image.IsLocked()) return 0;
        if (!add) {
            image.WriteString(index, tag.Tag, nullptr);
            image.WriteString(tag.Section, nullptr, nullptr);
        }
        if (!keys.empty()) image.WriteString(index, tag.Tag, "x");
        for (const auto& [key, value] : keys)
            image.WriteString(tag.Section, key.c_str(), value.c_str());
    }
    if (!image.HasPendingChanges()) return 1;
    // Failed is final: no later try may write what the caller was told is not there.
    image.DiscardPendingChanges();
    return 0;
}

} // namespace

int TRequestProfile::ReplaceSendList(TLogWrite& log, const char* addressText,
                                     const std::vector<TSendFile>& files, bool add) {
    std::vector<std::pair<std::string, std::string>> keys;
    for (const TSendFile& f : files) {
        // An empty row is no file; a name that cannot be a key is refused alone.
        if (!f.LocalPath[0]) continue;
        if (!IsSafeProfileKey(f.LocalPath)) {
            Refuse(GetFileName(), f.LocalPath);
            continue;
        }
        char remote[sizeof f.RemoteName];
        SafeProfileValue(remote, f.RemoteName, sizeof remote);
        keys.emplace_back(f.LocalPath, remote);
    }
    return ReplaceList(log, *this, Send(), addressText, keys, add);
}

int TRequestProfile::ReplaceRequestList(TLogWrite& log, const char* addressText,
                                        const std::vector<TRequestFile>& requests, bool add) {
    std::vector<std::pair<std::string, std::string>> keys;
    for (const TRequestFile& r : requests) {
        if (!r.FileName[0]) continue;
        if (!IsSafeProfileKey(r.FileName)) {
            Refuse(GetFileName(), r.FileName);
            continue;
        }
        char password[sizeof r.Password];
        SafeProfileValue(password, r.Password, sizeof password);
        keys.emplace_back(r.FileName, password);
    }
    return ReplaceList(log, *this, Request(), addressText, keys, add);
}
