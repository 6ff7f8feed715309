// The setup lists of tagged records.
#include "setup/lists.h"

#include "app/frame.h"
#include "prof/zaz.h"
#include "setup/system.h"
#include "util/ini.h"
#include "util/strings.h"
#include "util/stringtable.h"

#include <sys/stat.h>

TSetupProfileList::TSetupProfileList(TZazFrameWindow& frame, TProfile& profile, const TSetupListKind& kind)
    : TSetupListBoxOwner(frame), profile(profile), kind(kind), watch(*this, WatchSeconds) {
    SetSortOrder(kind.sort);
}

TSetupProfileList::~TSetupProfileList() {
    watch.periodicEnabled = 0;
}

HWND TSetupProfileList::FrameHandle() const {
    return GetFrame().GetHandle();
}

void TSetupProfileList::GetProfileTags(TStringList& tags) {
    profile.GetTagList(kind.prefix, tags);
    readStamp = FileStamp();
}

void TSetupProfileList::GetEntryString(const char* tag, TStringCat& text) {
    char name[100] = "";
    profile.GetString(kind.prefix, tag, name, sizeof name);
    if (GetEntryEnabled(tag)) text.Cat("* ");
    text.Cat(tag);
    text.Cat("\t");
    text.Cat(name);
}

int TSetupProfileList::GetEntryEnabled(const char* tag) {
    if (!kind.markKey) return 0;
    char key[TSetupListBoxItem::TagSize], section[TSetupListBoxItem::TagSize + 30];
    TProfile::SetTag(kind.prefix, tag, key, sizeof key, section, sizeof section);
    return profile.GetInt(section, kind.markKey, 0);
}

void TSetupProfileList::DeleteProfileEntry(const char* tag) {
    TLockProfile lock(profile);
    char key[TSetupListBoxItem::TagSize], section[TSetupListBoxItem::TagSize + 30];
    TProfile::SetTag(kind.prefix, tag, key, sizeof key, section, sizeof section);
    profile.WriteString(kind.prefix, key, nullptr);
    profile.WriteString(section, nullptr, nullptr);
    profile.Flush();
}

void TSetupProfileList::NoteSetupWindow() {
    TSetupListBoxOwner::NoteSetupWindow();
    watch.periodicEnabled = 1;
}

TSetupProfileList::TStamp TSetupProfileList::FileStamp() const {
    TStamp stamp;
    struct stat st;
    if (stat(profile.GetFullPath(), &st) == 0) {
        stamp.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        stamp.size = int64_t(st.st_size);
    }
    return stamp;
}

void TSetupProfileList::CheckFileChanged() {
    if (!IsWindowOpen()) return;
    if (!(FileStamp() == readStamp)) ReadList();
}

// ---- the lists of the system's own addresses

const TSetupListKind& TSetupAkas::Kind() {
    static const TSetupListKind kind{"Aka Addresses", 2204, TMailerProfile::Aka(),
                                     TMailerProfile::AkaOnlyThis(), TSmartListBoxOwner::SortByAddress};
    return kind;
}

TSetupAkas::TSetupAkas(TZazFrameWindow& frame, TMailerProfile& profile)
    : TSetupProfileList(frame, profile, Kind()), mailer(profile) {}

int TSetupAkas::EditProfileEntry(const char* tag) {
    return ExecuteAkaDialog(FrameHandle(), mailer, tag);
}

const TSetupListKind& TSetupDomains::Kind() {
    static const TSetupListKind kind{"Domains", 2118, TMailerProfile::Domain(),
                                     TMailerProfile::PrimaryDomain(), TSmartListBoxOwner::SortByKey};
    return kind;
}

TSetupDomains::TSetupDomains(TZazFrameWindow& frame, TMailerProfile& profile)
    : TSetupProfileList(frame, profile, Kind()), mailer(profile) {}

int TSetupDomains::EditProfileEntry(const char* tag) {
    return ExecuteDomainDialog(FrameHandle(), mailer, tag);
}
