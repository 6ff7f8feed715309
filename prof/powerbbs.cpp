// Reading and changing the PowerBBS forum file in place, record by record.
#include "prof/powerbbs.h"

#include "prof/debug.h"
#include "prof/msgarea.h"
#include "util/file.h"
#include "util/langtrans.h"
#include "util/path.h"
#include "util/strings.h"

#include <cstring>
#include <string>

namespace {

long RecordOffset(int n) {
    return long(int32_t(n) * int32_t(TPowerBBSForum0::Size));
}

// The forum file as named in the settings; 0 when the name is no usable path.
int ForumPath(const TPowerBBSOptions& o, TPath& path) {
    return o.PowerConfPath[0] && path.SetPath("", o.PowerConfPath, 1);
}

int OpenForumFile(const TPowerBBSOptions& o, TZazFile& file, int create) {
    TPath path;
    if (!ForumPath(o, path)) return 0;
    file.SetName(path.GetPath());
    return file.Open(TZazFile::ReadWrite, TZazFile::DenyNone, create);
}

int ReadRecord(TZazFile& file, int n, TPowerBBSForum0& record) {
    if (!file.Seek(RecordOffset(n), TZazFile::FromStart)) return 0;
    return file.Read(record.Bytes, TPowerBBSForum0::Size) == TPowerBBSForum0::Size;
}

int WriteRecord(TZazFile& file, int n, const TPowerBBSForum0& record) {
    if (!file.Seek(RecordOffset(n), TZazFile::FromStart)) return 0;
    return file.Write(record.Bytes, TPowerBBSForum0::Size) == TPowerBBSForum0::Size;
}

int RecordCount(TZazFile& file) {
    long size = file.GetSize();
    return size > 0 ? int(size / long(TPowerBBSForum0::Size)) : 0;
}

// A forum's entry in the forum list: its message base as a path, "???" when it has none.
std::string ForumListEntry(const TPowerBBSForum& f) {
    TPath base;
    if (f.MsgBase[0] && base.SetPath("", f.MsgBase, 1)) return base.GetPath();
    return "???";
}

// visit(number, forum) for every whole record in order, until a read fails.
template <class F> void ForEachForum(TZazFile& file, F visit) {
    int n = RecordCount(file);
    for (int i = 0; i < n; i++) {
        TPowerBBSForum0 record;
        if (!ReadRecord(file, i, record)) break;
        TPowerBBSForum f;
        f.SetPacked(record);
        visit(i, f);
    }
}

} // namespace

// ---- TPowerBBSForum

void TPowerBBSForum::SetPacked(const TPowerBBSForum0& r) {
    PascalToC(r.Bytes + TPowerBBSForum0::NameOffset, Name, sizeof Name);
    PascalToC(r.Bytes + TPowerBBSForum0::BaseOffset, MsgBase, sizeof MsgBase);
    PascalToC(r.Bytes + TPowerBBSForum0::DescOffset, Description, sizeof Description);
}

void TPowerBBSForum::GetPacked(TPowerBBSForum0& r) const {
    CToPascal(Name, r.Bytes + TPowerBBSForum0::NameOffset, TPowerBBSForum0::NameSize);
    CToPascal(MsgBase, r.Bytes + TPowerBBSForum0::BaseOffset, TPowerBBSForum0::BaseSize);
    CToPascal(Description, r.Bytes + TPowerBBSForum0::DescOffset, TPowerBBSForum0::DescSize);
}

// ---- TPowerBBSForums

TPowerBBSForums::TPowerBBSForums(TLogWrite& l, TMailerProfile& p)
    : TLogOwner(l), profile(p), forums(1000, 1000) {
    memset(&options, 0, sizeof options);
}

void TPowerBBSForums::ReloadDebug() {
    trace = TDebugOptions::GetDebugOptions().CommentImp ? 1 : 0;
}

int TPowerBBSForums::PrintAllForums(TLogWrite& out) {
    profile.GetData(options);
    TZazFile file;
    if (!OpenForumFile(options, file, TZazFile::OpenExisting)) {
        out.Printf(*out.errorLevel, TLangTrans("Cannot open file: %s"), options.PowerConfPath);
        return 0;
    }
    out.Printf(*out.normalLevel, TLangTrans("Contents of POWRCONF.BBS: %s"), file.GetName());
    TLangTrans line("i=%d name='%s' msgbase='%s' desc='%s' len=%d");
    ForEachForum(file, [&](int i, const TPowerBBSForum& f) {
        out.Printf(*out.normalLevel, line, i, f.Name, f.MsgBase, f.Description, int(strlen(f.Description)));
    });
    file.Close();
    return 1;
}

int TPowerBBSForums::ReadForumTemplate(TPowerBBSForum0& record) {
    profile.GetData(options);
    TZazFile file;
    if (!OpenForumFile(options, file, TZazFile::OpenExisting)) return 0;
    int n = options.ForumTemplate;
    int ok = n >= 1 && ReadRecord(file, n, record);
    file.Close();
    return ok;
}

int TPowerBBSForums::WriteForum(TPowerBBSForum0& record, int& number) {
    profile.GetData(options);
    number = -1;
    TZazFile file;
    // The fallback only claims a name that is free: a forum file that merely failed to open is
    // never emptied.
    if (!OpenForumFile(options, file, TZazFile::OpenExisting) &&
        !OpenForumFile(options, file, TZazFile::CreateNew))
        return 0;
    int n = RecordCount(file);
    number = n;
    // Record 0 is the forum file's own: a file without it is no forum file yet.
    int ok = n >= 1 && WriteRecord(file, n, record);
    if (!file.Close()) ok = 0;
    return ok;
}

int TPowerBBSForums::ReadForumFileNames() {
    profile.GetData(options);
    ReloadDebug();
    forums.Flush();
    if (trace)
        log.Printf(*log.basicLevels[1], TLangTrans("ReadForumFileNames() path=%s"), options.PowerConfPath);
    TZazFile file;
    if (!OpenForumFile(options, file, TZazFile::OpenExisting)) {
        if (trace)
            log.Printf(*log.basicLevels[0], TLangTrans("Cannot open PowerBBS config file: %s"),
                       options.PowerConfPath);
        return 0;
    }
    TLangTrans line("Forum i=%d name='%s' msgbase='%s' desc='%s' len=%d");
    ForEachForum(file, [&](int i, const TPowerBBSForum& f) {
        if (trace)
            log.Printf(*log.basicLevels[2], line, i, f.Name, f.MsgBase, f.Description,
                       int(strlen(f.Description)));
        forums.Add(ForumListEntry(f).c_str());
    });
    file.Close();
    return 1;
}

int TPowerBBSForums::UpdateForumComment(const char* path, const TMsgAreaOptions& area) {
    if (!area.name[0] || !path) return 0;
    TZazFile file;
    if (!OpenForumFile(options, file, TZazFile::OpenExisting)) return 0;
    int ok = 0;
    for (unsigned i = 0; i < forums.GetCount(); i++) {
        const char* entry = forums.GetString(i);
        if (!entry || !szieq(entry, path)) continue;
        TPowerBBSForum0 record;
        if (!ReadRecord(file, int(i), record)) break;
        TPowerBBSForum f;
        f.SetPacked(record);
        // PowerBBS may have changed its file since the list was read: never describe another forum.
        if (!szieq(ForumListEntry(f).c_str(), path)) break;
        szcopy(f.Description, area.name, sizeof f.Description);
        // Only the description is packed: the other fields stay byte for byte as read.
        CToPascal(f.Description, record.Bytes + TPowerBBSForum0::DescOffset, TPowerBBSForum0::DescSize);
        if (!WriteRecord(file, int(i), record)) break;
        if (trace)
            log.Printf(*log.basicLevels[2],
                       TLangTrans("Forum updated: i=%d name='%s' msgbase='%s' desc='%s' len=%d"), int(i),
                       f.Name, f.MsgBase, f.Description, int(strlen(f.Description)));
        ok = 1;
        break;
    }
    if (!file.Close()) ok = 0;
    return ok;
}
