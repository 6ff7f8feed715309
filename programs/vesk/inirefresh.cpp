// The INI refresh: files.ini of 0.91 and older into the record layout, and msgarea.ini and line.ini
// rewritten with their records in tag order. A sort writes a ".new" file beside the old one, keeps a
// ".bak" copy and only then renames the new file over the old, so an abort or failure leaves the
// file as it was.
#include "app/abort.h"
#include "app/frame.h"
#include "platform/profile.h"
#include "prof/files.h"
#include "prof/line.h"
#include "prof/msgarea.h"
#include "prof/registry.h"
#include "programs/vesk/veskjobs.h"
#include "util/langtrans.h"
#include "util/path.h"
#include "util/strings.h"
#include "util/stringtable.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>

namespace {

class TIniRefresh : public TLogOwner {
public:
    explicit TIniRefresh(TZazFrameWindow& f)
        : TLogOwner(f.GetMainLog()), abortButton(f.GetAbortButton()), registry(*f.GetZazData()) {}

    void Run();

private:
    // 1 when every old entry was converted, 0 when the operator aborted.
    int RefreshFileAreas();
    int RefreshMagicRequests();
    // The old layout keeps each field of a record in a section of its own, keyed by the tag.
    struct TOldField {
        const char* section;
        char* to;
        unsigned size;
    };
    // Makes one record of o for every tag of keySection, its fields read from their sections, and
    // removes the sections; 0 when aborted.
    template <class TOptions>
    int ConvertOldSections(const char* keySection, TOptions& o, int16_t& enabled,
                           std::initializer_list<TOldField> fields);
    void SortMsgAreaIni();
    void SortLineIni();
    int Backup(TProfile& profile, const char* name, const char* bak);
    // Copies each record of the kinds in tag order (index entry and the record's whole section, so
    // the sub-records that share a section come along); 0 when aborted.
    int CopySorted(TProfile& from, TProfile& to, std::initializer_list<const char*> kinds);
    // Copies the sections of the file that no kind holds (old sections such as line.ini's
    // [Password], which an update still reads), so the sort loses nothing.
    void CopyOthers(TProfile& from, TProfile& to, std::initializer_list<const char*> kinds,
                    std::initializer_list<const char*> copied);

    TAbortButton& abortButton;
    TZazData& registry;
};

void TIniRefresh::Run() {
    TAbortButtonProcess process(abortButton);
    if (!process.CanStartProcess()) return;
    TFilesProfile& files = registry.files;
    if (files.GetVersionMajor() == 0 && files.GetVersionMinor() < 92) {
        int done = RefreshFileAreas();
        if (done) done = RefreshMagicRequests();
        // Only a finished conversion gets the new header: after an abort it is offered again.
        if (done) files.Create();
    }
    SortMsgAreaIni();
    SortLineIni();
}

template <class TOptions>
int TIniRefresh::ConvertOldSections(const char* keySection, TOptions& o, int16_t& enabled,
                                    std::initializer_list<TOldField> fields) {
    TFilesProfile& files = registry.files;
    TStringList keys(2000, 2000);
    files.GetTagList(keySection, keys);
    for (unsigned i = 0; const char* key = keys.GetString(i); i++) {
        if (abortButton.CheckAborted()) return 0;
        memset(&o, 0, sizeof o);
        szcopy(o.Tag, key, sizeof o.Tag);
        for (const TOldField& f : fields)
            files.GetString(f.section, key, f.to, f.size);
        enabled = 1;
        files.WriteData(o);
        log.Printf(*log.normalLevel, "<%s>, %s", o.Tag, o.Name);
    }
    for (const TOldField& f : fields)
        files.WriteString(f.section, nullptr, nullptr);
    return 1;
}

int TIniRefresh::RefreshFileAreas() {
    log.Printf(*log.normalLevel, "--- Refresh file areas ---");
    TFileAreaOptions o;
    return ConvertOldSections("AreaPath", o, o.AreaEnabled,
                              {{"FileArea", o.Name, sizeof o.Name},
                               {"AreaPath", o.AreaPath, sizeof o.AreaPath},
                               {"AreaPassword", o.AreaPassword, sizeof o.AreaPassword}});
}

int TIniRefresh::RefreshMagicRequests() {
    log.Printf(*log.normalLevel, "--- Refresh magic requests ---");
    TMagicRequestOptions o;
    return ConvertOldSections("MagicRequest", o, o.MagicEnabled,
                              {{"MagicRequest", o.Name, sizeof o.Name},
                               {"MagicFiles", o.MagicFiles, sizeof o.MagicFiles},
                               {"MagicPassword", o.MagicPassword, sizeof o.MagicPassword}});
}

int TIniRefresh::Backup(TProfile& profile, const char* name, const char* bak) {
    profile.Flush();
    TPath path;
    if (path.SetPath("", profile.GetFullPath(), 1) && path.CopyFile(bak)) return 1;
    log.Printf(*log.basicLevels[0], TLangTrans("Cannot create backup of %s"), name);
    return 0;
}

int TIniRefresh::CopySorted(TProfile& from, TProfile& to, std::initializer_list<const char*> kinds) {
    for (const char* prefix : kinds) {
        TStringList tags(5000, 5000);
        from.GetTagList(prefix, tags);
        tags.Sort();
        for (unsigned i = 0; const char* tag = tags.GetString(i); i++) {
            char name[200];
            from.GetString(prefix, tag, name, sizeof name);
            to.WriteString(prefix, tag, name);
            char section[TProfileTag::SectionSize + 100];
            snprintf(section, sizeof section, "%s%s", prefix, tag);
            CopySection(from, to, section);
            if (abortButton.CheckAborted()) return 0;
        }
    }
    return 1;
}

void TIniRefresh::CopyOthers(TProfile& from, TProfile& to, std::initializer_list<const char*> kinds,
                             std::initializer_list<const char*> copied) {
    std::set<std::string> done;
    auto lower = [](std::string s) {
        for (char& c : s)
            c = char(tolower((unsigned char)c));
        return s;
    };
    for (const char* s : copied)
        done.insert(lower(s));
    done.insert(lower("Kazorin Info"));
    for (const char* prefix : kinds) {
        done.insert(lower(prefix));
        TStringList tags(5000, 5000);
        from.GetTagList(prefix, tags);
        for (unsigned i = 0; const char* tag = tags.GetString(i); i++)
            done.insert(lower(std::string(prefix) + tag));
    }
    std::ifstream in(kazplat::ProfileFilePath(from.GetFullPath()), std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        size_t end = line.find(']');
        if (line.empty() || line[0] != '[' || end == std::string::npos) continue;
        const std::string section = line.substr(1, end - 1);
        if (done.insert(lower(section)).second) CopySection(from, to, section.c_str());
    }
}

void TIniRefresh::SortMsgAreaIni() {
    TJamProfile& jam = registry.jam;
    log.Printf(*log.normalLevel, TLangTrans("Sorting %s"), "msgarea.ini");
    if (!Backup(jam, "msgarea.ini", "msgarea.bak")) return;
    TJamProfile sorted(log, registry.path, "msgarea.new");
    const auto kinds = {TJamProfile::MsgAreaGroup(), TJamProfile::MsgBase(), TJamProfile::MsgArea()};
    sorted.CreateFile();
    int copied = 0;
    {
        const int a = jam.Lock(), b = sorted.Lock();
        if (!a || !b)
            log.Printf(*log.errorLevel, "%s", TLangTrans("Unable to lock INI file(s)").GetString());
        else if ((copied = CopySorted(jam, sorted, kinds)))
            CopyOthers(jam, sorted, kinds, {});
        sorted.Unlock();
        jam.Unlock();
    }
    if (!copied) {
        sorted.RemoveFile();
        return;
    }
    jam.Flush();
    if (sorted.RenameFile(jam.GetFileName()))
        log.Printf(*log.normalLevel, TLangTrans("%s sorted"), "Msgarea.ini");
}

void TIniRefresh::SortLineIni() {
    TLineProfile& line = registry.line;
    log.Printf(*log.normalLevel, TLangTrans("Sorting %s"), "line.ini");
    if (!Backup(line, "line.ini", "line.bak")) return;
    TLineProfile sorted(TLogWrite::GetNoLog(), registry.path, "line.new");
    sorted.CreateFile();
    int copied = 0;
    {
        // Only the new file is held for the copy: nobody else reads it, and the old one stays open
        // to the lines, record by record.
        sorted.Lock();
        const auto kinds = {TLineProfile::Behave(), TLineProfile::Line(), TLineProfile::Event(),
                            TLineProfile::Handshake()};
        copied = CopySorted(line, sorted, kinds);
        if (copied) {
            CopySection(line, sorted, TLineProfile::CommonHandshake());
            CopySection(line, sorted, TLineProfile::EmsiSystem());
            CopyOthers(line, sorted, kinds, {TLineProfile::CommonHandshake(), TLineProfile::EmsiSystem()});
        }
        sorted.Unlock();
    }
    if (!copied) {
        sorted.RemoveFile();
        return;
    }
    line.Flush();
    if (sorted.RenameFile(line.GetFileName()))
        log.Printf(*log.normalLevel, TLangTrans("%s sorted"), "Line.ini");
}

} // namespace

int RefreshIni(TZazFrameWindow& frame) {
    TIniRefresh(frame).Run();
    return 0;
}
