// The Binkley-style outbound as the queue sees it: every mail packet (?ut) and file list (?lo)
// becomes a queued file of its address; a packet travels under a fresh unique .pkt name and is
// deleted once sent; a file list shrinks with each file sent and is deleted when empty.
//
// File-list lines: blanks stripped at both ends; empty and "~" lines skipped; "^" delete after
// sending, "#" truncate after sending. A rewritten list goes to a new file in the same folder that
// is renamed over the old one, so a crash never leaves half a list.
#include "engine/outbound.h"

#include "app/startup.h"
#include "util/langtrans.h"
#include "util/strings.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Reads the entries of a file list; false when it cannot be opened. A line longer than the line
// size is read whole and refused: a cut path would name another file.
template <class F> bool ReadFileList(const char* path, TLogWrite& log, F take) {
    FILE* in = fopen(path, "rb");
    if (!in) return false;
    char line[TBinkleyOutbound::LineSize + 3]; // the line, CR, LF and the end
    while (fgets(line, sizeof line, in)) {
        size_t n = strlen(line);
        if (n && line[n - 1] != '\n' && !feof(in)) {
            int c;
            while ((c = fgetc(in)) != EOF && c != '\n') {
            }
            log.Printf(1, "BinkOut: line longer than %u bytes in %s", TBinkleyOutbound::LineSize, path);
            continue;
        }
        szstrip(line, 1);
        while ((n = strlen(line)) && (line[n - 1] == '\r' || line[n - 1] == '\n'))
            line[n - 1] = 0;
        szstrip(line, 1);
        if (!line[0] || line[0] == '~') continue;
        uint32_t mark = 0;
        if (line[0] == '^')
            mark = QueDeleteAfter;
        else if (line[0] == '#')
            mark = QueTruncateAfter;
        if (mark) {
            line[0] = ' ';
            szstrip(line, 1);
            if (!line[0]) continue;
        }
        take(line, mark);
    }
    fclose(in);
    return true;
}

} // namespace

TBinkleyOutbound::TBinkleyOutbound(TOutbound& queue, TZazAppData& appData, TBinkleyFLO& outbound)
    : TOutboundBase(queue, appData), Outbound(outbound) {}

void TBinkleyOutbound::Initialize() {
    Outbound.Initialize();
}

void TBinkleyOutbound::ScanOutbound() {
    Initialize();
    if (!Outbound.IsUsable()) return;
    char text[300];
    snprintf(text, sizeof text, "%s", (const char*)TLangTrans("Scanning Binkley outbound (%s%s)"));
    log.Printf(text, Outbound.GetParentDir(), Outbound.GetBaseName());
    SingleAddress = 0;
    Outbound.BinkleyScan(this);
}

void TBinkleyOutbound::ScanAddress(TQueueAddress& entry) {
    Initialize();
    if (!Outbound.IsUsable()) return;
    SingleAddress = 1;
    Single = entry.Address;
    Outbound.BinkleyScan(this);
    SingleAddress = 0;
}

void TBinkleyOutbound::BinkleyScanFile(const TAddress& address, const char* ext, int explicitZone) {
    if (SingleAddress && address.Compare(Single) != 0) return;
    uint32_t attr = uint32_t(TBinkleyFLO::GetControlFileAttr(ext));
    if (!attr) return;
    if (explicitZone) attr |= QueZoneExt;
    TPath path;
    if (!Outbound.GetControlFilePath(path, address, attr)) {
        // A control file the queue cannot name would never be sent: say so.
        TAddressString text{TAddressX(address)};
        log.Printf(*log.errorLevel, "BinkOut: control file path of %s longer than %u bytes, not queued",
                   text.GetString(), TQueueFile::NameSize - 1);
        return;
    }
    // The listing has just found the file: it is looked up only when its path is not the one found.
    if (Outbound.GetFoundPath() != path.GetPath() && !path.Exist()) return;
    TQueueAddress* e = Queue.FindOrAddAddress(address);
    if (!e) return;
    if (TQueueFile* f = e->AddFile(attr))
        if (!f->SetName(path.GetPath())) {
            log.Printf(*log.errorLevel, "BinkOut: path longer than %u bytes, not queued: %s",
                       TQueueFile::NameSize - 1, path.GetPath());
            f->Kill();
        }
}

int TBinkleyOutbound::GetSendFiles(TQueueFile& file, TSendFiles& list) {
    TPath path;
    // A count follows the scan that found the file: the list's own read, or the packet's record,
    // tells whether it is still there.
    const bool counting = Queue.GetCountLock().GetLockCount() != 0;
    if (!Outbound.GetControlFilePath(path, file.Address, file.Attr) || (!counting && !path.GetFileTime()))
        return 0;
    if (file.Attr & TQueAttr::Netmail) {
        TPath unique;
        // A count needs no name to send the packet under; claiming one would make and remove a file
        // for every packet of the outbound at every rescan.
        if (!counting) {
            if (!Queue.GetUniquePacketName(unique)) return 0;
            // The name was claimed by creating an empty file; only the name travels.
            unique.Remove();
        }
        TSendFile f(file.Address, file.Attr | QueDeleteAfter, path.GetPath(), unique.GetNameExt());
        if (!f.LocalPath[0] || (counting && !f.Time)) return 0;
        list.AddSendFile(f);
        return 1;
    }
    return ReadFileList(path.GetPath(), log, [&](const char* name, uint32_t mark) {
        TSendFile f(file.Address, file.Attr | mark, name, nullptr);
        if (f.LocalPath[0])
            list.AddSendFile(f);
        else
            log.Printf(1, "BinkOut: path longer than %u bytes: %s", TSendFile::PathSize - 1, name);
    });
}

void TBinkleyOutbound::NotifyFileSent(TQueueFile& file, const TSendFile& sent) {
    if (file.Attr & TQueAttr::Netmail) return;
    TSendFiles left(TLogWrite::GetNoLog());
    if (!GetSendFiles(file, left)) return;
    TPath path;
    if (!Outbound.GetControlFilePath(path, file.Address, file.Attr)) return;
    std::vector<const TSendFile*> keep;
    bool removed = false;
    for (int i = 0; i < left.GetN(); ++i) {
        const TSendFile& f = left.GetFile(i);
        if (!removed && f == sent) {
            removed = true;
            continue;
        }
        keep.push_back(&f);
    }
    if (keep.empty()) {
        path.Remove();
        return;
    }
    std::string temp = std::string(path.GetPath()) + ".kzn";
    FILE* out = fopen(temp.c_str(), "wb");
    bool ok = out != nullptr;
    for (const TSendFile* f : keep) {
        if (!ok) break;
        // Plain entries are written without a prefix character: every reader of file lists takes
        // a bare path.
        const char* mark = (f->Attr & QueDeleteAfter) ? "^" : (f->Attr & QueTruncateAfter) ? "#" : "";
        ok = fprintf(out, "%s%s\n", mark, f->LocalPath) > 0;
    }
    if (out) ok = fflush(out) == 0 && fsync(fileno(out)) == 0 && ok;
    if (out) ok = fclose(out) == 0 && ok;
    if (!ok || rename(temp.c_str(), path.GetPath()) != 0) {
        unlink(temp.c_str());
        log.Printf(1, "%s", (const char*)TLangTrans("BinkOut: error creating control file"));
    }
}

int TBinkleyOutbound::AllFilesSent(TQueueFile& file) {
    // A file list with nothing left in it (a poll, or lines already sent) is done: left on disk it
    // would be queued and called for again at every scan.
    if (file.Attr & TQueAttr::Netmail) return 1;
    TSendFiles left(TLogWrite::GetNoLog());
    if (!GetSendFiles(file, left) || left.GetN()) return 1;
    TPath path;
    if (Outbound.GetControlFilePath(path, file.Address, file.Attr)) path.Remove();
    return 1;
}
