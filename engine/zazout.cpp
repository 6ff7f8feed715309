// The system's own outbound layout: per node a list of files to send and a list of files to
// request, both in send.x, and the node's own files directory, whose files go to that node
// whenever it is called and are deleted once sent.
//
// send.x: [Send] <address>=x, [Send<address>] <local path>=<name to send under>;
//         [Request] <address>=x, [Request<address>] <file or magic name>=<password>.
#include "engine/outbound.h"

#include "app/frame.h"
#include "app/startup.h"
#include "prof/registry.h"
#include "util/file.h"
#include "util/inifile.h"
#include "util/langtrans.h"
#include "util/strings.h"
#include "util/stringtable.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

bool IsDirectory(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

TZazOutbound::TZazOutbound(TOutbound& queue, TZazAppData& appData, TRequestProfile& lists)
    : TOutboundBase(queue, appData), Lists(lists) {
    Initialize();
}

void TZazOutbound::Initialize() {
    SendAttr = TQueAttr::File | TQueAttr::Zaz;
    RequestAttr = uint32_t(QueTemporary) | TQueAttr::Request | TQueAttr::Zaz;
    FileBoxAttr = uint32_t(QueFileBox) | uint32_t(QueDeleteAfter) | TQueAttr::Zaz;
}

void TZazOutbound::ScanOutbound() {
    // The scan reads send.x once into memory: the profile calls read the whole file for every
    // key, which over a list per node would cost the square of the file.
    TSmartProfile image(TLogWrite::GetNoLog(), Lists.GetProfilePath(), Lists.GetFileName());
    TLockProfile lock(image);
    struct {
        const char* index;
        uint32_t attr;
    } const kinds[] = {{TRequestProfile::Send(), SendAttr}, {TRequestProfile::Request(), RequestAttr}};
    TStringList keys(5000, 1000);
    TStringList entries(200, 200);
    for (auto& kind : kinds) {
        keys.Flush();
        if (!image.GetTagList(kind.index, keys)) continue;
        for (unsigned i = 0; const char* key = keys.GetString(i); ++i) {
            TAddressX a;
            a.ParseAddress(key);
            if (a == TAddress()) {
                // An address that does not parse names nobody: its list goes.
                Lists.WriteString(kind.index, key, nullptr);
                continue;
            }
            TQueueAddress* e = Queue.FindOrAddAddress(a);
            if (!e) return;
            char tag[TProfileTag::TagSize], section[TProfileTag::SectionSize];
            TProfile::SetTag(kind.index, e->AddressText, tag, sizeof tag, section, sizeof section);
            entries.Flush();
            if (image.GetTagList(section, entries))
                e->AddFile(kind.attr);
            else if (kind.attr == SendAttr)
                ClearSendList(a);
            else
                ClearRequestList(a);
        }
    }
    keys.Flush();
    TNodeProfile& nodes = *AppData.nodeProfile;
    if (nodes.GetTagList(TNodeProfile::Node(), keys))
        for (unsigned i = 0; const char* key = keys.GetString(i); ++i) {
            TAddressX a;
            a.ParseAddress(key);
            if (a == TAddress()) continue;
            TNodeOptions node{};
            nodes.GetData(node, key);
            QueueFileBox(a, node);
        }
}

int TZazOutbound::QueueFileBox(const TAddress& address, const TNodeOptions& node) {
    if (!node.OutFiles[0]) return 0;
    TPath p;
    if (!p.SetPath(node.OutFiles, "*.*", 0) || !*p.GetDir()) return 0;
    int found = 0;
    for (int more = p.FindFirst(); more; more = p.FindNext())
        if (!IsDirectory(p.GetPath())) {
            found = 1;
            break;
        }
    if (!found) return 0;
    TQueueAddress* e = Queue.FindOrAddAddress(address);
    if (!e) return 0;
    return e->AddFile(FileBoxAttr) != nullptr;
}

void TZazOutbound::ScanAddress(TQueueAddress& entry) {
    QueueSendList(entry);
    QueueRequestList(entry);
}

int TZazOutbound::GetSendFiles(TQueueFile& file, TSendFiles& list) {
    list.Flush();
    if (file.Attr & TQueAttr::Request) return MakeRequestFile(file, list);
    if (file.Attr & QueFileBox) return ListFileBox(file, list);
    if (file.Attr & TQueAttr::File) {
        std::vector<TSendFile> files;
        if (!ReadSendList(file.Address, files)) {
            ClearSendList(file.Address);
            return 0;
        }
        for (TSendFile& f : files) {
            f.Attr = SendAttr;
            if (!list.AddSendFile(f)) break;
        }
        return 1;
    }
    log.Printf(0, "TZazOutbound::GetSendFiles X1");
    return 0;
}

int TZazOutbound::ListFileBox(TQueueFile& file, TSendFiles& list) {
    TNodeOptions node{};
    TAddressString text = TAddressX(file.Address);
    AppData.nodeProfile->GetData(node, text);
    if (!node.OutFiles[0]) return 0;
    TPath p;
    if (!p.SetPath(node.OutFiles, "*.*", 0) || !*p.GetDir()) return 0;
    for (int more = p.FindFirst(); more; more = p.FindNext()) {
        if (IsDirectory(p.GetPath())) continue;
        TSendFile f(file.Address, FileBoxAttr, p.GetPath(), nullptr);
        if (!f.LocalPath[0]) continue;
        if (!list.AddSendFile(f)) break;
    }
    return list.GetN() > 0;
}

void TZazOutbound::NotifyFileSent(TQueueFile& file, const TSendFile& sent) {
    if ((file.Attr & TQueAttr::File) && !(file.Attr & QueFileBox)) RemoveSentFile(sent);
}

int TZazOutbound::AllFilesSent(TQueueFile& file) {
    if (file.Attr & TQueAttr::Request) ClearRequestList(file.Address);
    return 1;
}

int TZazOutbound::ReadSendList(const TAddress& address, std::vector<TSendFile>& files) {
    TAddressString text = TAddressX(address);
    Lists.SendTag.Set(TRequestProfile::Send(), text);
    TStringList keys(2000, 1000);
    if (!Lists.GetTagList(Lists.SendTag.Section, keys)) return 0;
    int n = 0;
    for (unsigned i = 0; const char* key = keys.GetString(i); ++i) {
        TSendFile f;
        if (!Lists.GetData(f, key)) continue; // logged
        f.Address = address;
        TSendFile made(address, f.Attr, f.LocalPath, f.RemoteName[0] ? f.RemoteName : nullptr);
        files.push_back(made);
        ++n;
    }
    return n;
}

int TZazOutbound::WriteSendList(const TAddress& address, const std::vector<TSendFile>& files) {
    if (files.empty()) return 1;
    TAddressString text = TAddressX(address);
    if (Lists.ReplaceSendList(log, text, files, true)) return 1;
    log.Printf(1, "Send list of %s not written: the list stays as it was", text.GetString());
    return 0;
}

int TZazOutbound::ReplaceSendList(const TAddress& address, const std::vector<TSendFile>& files) {
    TAddressString text = TAddressX(address);
    if (Lists.ReplaceSendList(log, text, files)) return 1;
    log.Printf(1, "Send list of %s not written: the list stays as it was", text.GetString());
    return 0;
}

void TZazOutbound::ClearSendList(const TAddress& address) {
    TAddressString text = TAddressX(address);
    TLockProfile lock(Lists);
    Lists.WriteString(TRequestProfile::Send(), text, nullptr);
    Lists.SendTag.Set(TRequestProfile::Send(), text);
    Lists.WriteString(Lists.SendTag.Section, nullptr, nullptr);
}

void TZazOutbound::RemoveSentFile(const TSendFile& sent) {
    TAddressString text = TAddressX(sent.Address);
    Lists.SendTag.Set(TRequestProfile::Send(), text);
    if (!Lists.WriteString(Lists.SendTag.Section, sent.LocalPath, nullptr))
        log.Printf(1, "Send list of %s not written: %s stays listed", text.GetString(), sent.LocalPath);
}

int TZazOutbound::ReadRequestList(const TAddress& address, std::vector<TRequestFile>& requests) {
    TAddressString text = TAddressX(address);
    Lists.RequestTag.Set(TRequestProfile::Request(), text);
    TStringList keys(2000, 1000);
    if (!Lists.GetTagList(Lists.RequestTag.Section, keys)) return 0;
    int n = 0;
    for (unsigned i = 0; const char* key = keys.GetString(i); ++i) {
        TRequestFile r;
        if (!Lists.GetData(r, key)) continue; // logged
        requests.push_back(r);
        ++n;
    }
    return n;
}

int TZazOutbound::WriteRequestList(const TAddress& address, const std::vector<TRequestFile>& requests) {
    if (requests.empty()) return 1;
    TAddressString text = TAddressX(address);
    if (Lists.ReplaceRequestList(log, text, requests, true)) return 1;
    log.Printf(1, "Request list of %s not written: the list stays as it was", text.GetString());
    return 0;
}

int TZazOutbound::ReplaceRequestList(const TAddress& address, const std::vector<TRequestFile>& requests) {
    TAddressString text = TAddressX(address);
    if (Lists.ReplaceRequestList(log, text, requests)) return 1;
    log.Printf(1, "Request list of %s not written: the list stays as it was", text.GetString());
    return 0;
}

void TZazOutbound::ClearRequestList(const TAddress& address) {
    TAddressString text = TAddressX(address);
    TLockProfile lock(Lists);
    Lists.WriteString(TRequestProfile::Request(), text, nullptr);
    Lists.RequestTag.Set(TRequestProfile::Request(), text);
    Lists.WriteString(Lists.RequestTag.Section, nullptr, nullptr);
}

void TZazOutbound::QueueSendList(TQueueAddress& entry) {
    std::vector<TSendFile> files;
    if (ReadSendList(entry.Address, files))
        entry.AddFile(SendAttr);
    else
        ClearSendList(entry.Address);
}

void TZazOutbound::QueueRequestList(TQueueAddress& entry) {
    std::vector<TRequestFile> requests;
    if (ReadRequestList(entry.Address, requests))
        entry.AddFile(RequestAttr);
    else
        ClearRequestList(entry.Address);
}

int TZazOutbound::MakeRequestFile(TQueueFile& file, TSendFiles& list) {
    std::vector<TRequestFile> requests;
    if (!ReadRequestList(file.Address, requests)) return 0;
    TPath temp;
    Queue.GetTempFile(temp);
    std::string text;
    for (const TRequestFile& r : requests) {
        text += r.FileName;
        if (r.Password[0]) text += std::string(" !") + r.Password;
        text += "\r\n";
    }
    TZazFile out(temp.GetPath());
    const bool opened =
        temp.GetPath()[0] && out.Open(TZazFile::ReadWrite, TZazFile::DenyNone, TZazFile::CreateOrEmpty);
    const bool written = opened && out.Write(text.data(), text.size()) && out.Close();
    if (!written) {
        char line[300];
        snprintf(line, sizeof line, TLangTrans("Unable to create request control file %s"), temp.GetPath());
        log.Printf(1, "%s", line);
        out.Close();
        if (temp.GetPath()[0]) temp.Remove();
        // The requests stay in send.x for the next call.
        return kSendFilesFailed;
    }
    char name[20];
    TOutbound::GetRequestFileName(file.Address, name, sizeof name);
    TSendFile f(file.Address, file.Attr, temp.GetPath(), name);
    if (!f.LocalPath[0]) {
        temp.Remove();
        return 0;
    }
    list.AddSendFile(f);
    return 1;
}
