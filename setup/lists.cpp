// The setup lists of tagged records.
#include "setup/lists.h"

#include "app/frame.h"
#include "prof/compress.h"
#include "prof/files.h"
#include "prof/line.h"
#include "prof/modem.h"
#include "prof/msgarea.h"
#include "prof/nodelist.h"
#include "prof/nodes.h"
#include "prof/registry.h"
#include "prof/route.h"
#include "prof/zaz.h"
#include "setup/files.h"
#include "setup/handshake.h"
#include "setup/line.h"
#include "setup/msgbase.h"
#include "setup/nodelist.h"
#include "setup/nodes.h"
#include "setup/system.h"
#include "setup/tcpip.h"
#include "util/ini.h"
#include "util/langtrans.h"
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
    if (!kind.markKey || kind.plainKeys) return 0;
    char key[TSetupListBoxItem::TagSize], section[TSetupListBoxItem::TagSize + 30];
    TProfile::SetTag(kind.prefix, tag, key, sizeof key, section, sizeof section);
    return profile.GetInt(section, kind.markKey, 0);
}

void TSetupProfileList::DeleteProfileEntry(const char* tag) {
    TLockProfile lock(profile);
    if (kind.plainKeys) {
        profile.WriteString(kind.prefix, tag, nullptr);
    } else {
        char key[TSetupListBoxItem::TagSize], section[TSetupListBoxItem::TagSize + 30];
        TProfile::SetTag(kind.prefix, tag, key, sizeof key, section, sizeof section);
        profile.WriteString(kind.prefix, key, nullptr);
        profile.WriteString(section, nullptr, nullptr);
    }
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

std::string TSetupAkas::GetEmptyText() {
    return TLangTrans("No address yet: press Insert, or choose Add from the right-click menu").GetString();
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

// ---- the other lists

TSetupRecordList::TSetupRecordList(TZazFrameWindow& frame, TProfile& profile, const TSetupListKind& kind,
                                   TEditor editor)
    : TSetupProfileList(frame, profile, kind), editor(std::move(editor)) {}

namespace setuplists {
namespace {
constexpr auto ByKey = TSmartListBoxOwner::SortByKey;
constexpr auto ByAddress = TSmartListBoxOwner::SortByAddress;
} // namespace

#define KAZ_LIST_KIND(Name, ...)                                                                             \
    const TSetupListKind& Name() {                                                                           \
        static const TSetupListKind kind{__VA_ARGS__};                                                       \
        return kind;                                                                                         \
    }
KAZ_LIST_KIND(Nodelists, "Nodelist Files", 1116, TNodelistProfile::Nodelist(), TNodelistProfile::Enabled(),
              ByKey)
KAZ_LIST_KIND(PhoneTranslations, "Phone Translations", 1117, TNodelistProfile::PhoneTranslation(), nullptr,
              ByKey, true)
KAZ_LIST_KIND(Nodes, "Remote Nodes", 1178, TNodeProfile::Node(), nullptr, ByAddress)
KAZ_LIST_KIND(Archivers, "Compression Programs", 1176, TCompressProfile::Archiver(),
              TCompressProfile::Enabled(), ByKey)
KAZ_LIST_KIND(Routes, "Netmail Routing", 1175, TRouteProfile::Route(), TRouteProfile::Enabled(), ByKey)
KAZ_LIST_KIND(MsgAreaGroups, "Message Area Groups", 1181, TJamProfile::MsgAreaGroup(), nullptr, ByKey)
KAZ_LIST_KIND(MsgBases, "Message Bases", 1179, TJamProfile::MsgBase(), nullptr, ByKey)
KAZ_LIST_KIND(MsgAreas, "Message Areas", 1180, TJamProfile::MsgArea(), TJamProfile::IsAreaTemplate(), ByKey)
KAZ_LIST_KIND(FixForwards, "AreaFix Forwarding", 177, TNodeProfile::FixForward(),
              TNodeProfile::Unconditional(), ByKey)
KAZ_LIST_KIND(VovirConferences, "Vovir Database Conferences", 1143, TVovirProfile::VovirConference(), nullptr,
              ByKey)
KAZ_LIST_KIND(Modems, "Modems", 1302, TModemProfile::Modem(), nullptr, ByKey)
KAZ_LIST_KIND(Behaves, "Behaviours", 1193, TLineProfile::Behave(), nullptr, ByKey)
KAZ_LIST_KIND(Handshakes, "Handshakes", 1303, TLineProfile::Handshake(), TLineProfile::HandshakeEnabled(),
              ByKey)
KAZ_LIST_KIND(FileAreas, "File Areas", 1135, TFilesProfile::FileArea(), TFilesProfile::IsAreaTemplate(),
              ByKey)
KAZ_LIST_KIND(MagicRequests, "Magic Requests", 1136, TFilesProfile::MagicRequest(),
              TFilesProfile::MagicEnabled(), ByKey)
KAZ_LIST_KIND(ServiceRequests, "Service Requests", 1137, TFilesProfile::ServiceRequest(),
              TFilesProfile::ServiceEnabled(), ByKey)
KAZ_LIST_KIND(FileEchos, "File Echo Areas", 138, TFileEchoProfile::FileEcho(), nullptr, ByKey)
#undef KAZ_LIST_KIND
} // namespace setuplists

namespace {
// Binds a record dialog's profile-level entry function to the list's own profile.
template <class TProf>
TSetupRecordList::TEditor Editor(TProf& profile, int (*run)(HWND, TProf&, const char*)) {
    return [&profile, run](HWND owner, const char* tag) { return run(owner, profile, tag); };
}
// The behaviour dialog fills its lists from the same line profile that holds the behaviour.
int EditBehave(HWND owner, TLineProfile& profile, const char* tag) {
    return ExecuteBehaveDialog(owner, profile, profile, tag);
}
} // namespace

std::vector<std::unique_ptr<TSetupProfileList>> MakeSetupLists(TZazFrameWindow& frame, TZazData& r) {
    using namespace setuplists;
    std::vector<std::unique_ptr<TSetupProfileList>> lists;
    lists.push_back(std::make_unique<TSetupAkas>(frame, r.mailer));
    lists.push_back(std::make_unique<TSetupDomains>(frame, r.mailer));
    struct TOther {
        TProfile& profile;
        const TSetupListKind& kind;
        TSetupRecordList::TEditor editor;
    };
    const TOther others[] = {
        {r.nodelist, Nodelists(), Editor(r.nodelist, ExecuteNodelistDialog)},
        {r.nodelist, PhoneTranslations(), Editor(r.nodelist, ExecutePhoneTranslationDialog)},
        {r.node, Nodes(), Editor(r.node, ExecuteNodeDialog)},
        {r.compress, Archivers(), Editor(r.compress, ExecuteArchiverDialog)},
        {r.route, Routes(), Editor(r.route, ExecuteRouteDialog)},
        {r.jam, MsgAreaGroups(), Editor(r.jam, ExecuteMsgAreaGroupDialog)},
        {r.jam, MsgBases(), Editor(r.jam, ExecuteMsgBaseDialog)},
        {r.jam, MsgAreas(), Editor(r.jam, ExecuteMsgAreaDialog)},
        {r.node, FixForwards(), Editor(r.node, ExecuteFixForwardDialog)},
        {r.vovir, VovirConferences(), Editor(r.vovir, ExecuteVovirConferenceDialog)},
        {r.modem, Modems(), Editor(r.modem, ExecuteModemDialog)},
        {r.line, Behaves(), Editor(r.line, EditBehave)},
        {r.line, Handshakes(), Editor(r.line, ExecuteHandshakeDialog)},
        {r.files, FileAreas(), Editor(r.files, ExecuteFileAreaDialog)},
        {r.files, MagicRequests(), Editor(r.files, ExecuteMagicRequestDialog)},
        {r.files, ServiceRequests(), Editor(r.files, ExecuteServiceRequestDialog)},
        {r.fileEcho, FileEchos(), Editor(r.fileEcho, ExecuteFileEchoDialog)},
    };
    for (const TOther& o : others)
        lists.push_back(std::make_unique<TSetupRecordList>(frame, o.profile, o.kind, o.editor));
    return lists;
}
