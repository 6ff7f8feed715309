// The setup lists of tagged records: one MDI list per kind of record, rows "tag<tab>name" (marked
// "* " when the record's mark key is set), the record's dialog for Add, Edit and Duplicate, and a
// delete that removes the record's key and its section. A list whose file is changed by another
// program reads itself again.
#pragma once
#include "app/setuplist.h"
#include "util/timer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TMailerProfile;
class TZazData;

// What a list shows: its window, the records' section prefix, the key that marks a row (null:
// never marked) and the order of its rows.
struct TSetupListKind {
    const char* title;
    int id;
    const char* prefix;
    const char* markKey;
    TSmartListBoxOwner::TSort sort;
    // The records are plain keys of the one section, with no section of their own.
    bool plainKeys = false;
};

class TSetupProfileList : public TSetupListBoxOwner, private TTimerCallback {
public:
    // How often the list looks whether its file was changed.
    static constexpr float WatchSeconds = 1.0f;

    TSetupProfileList(TZazFrameWindow& frame, TProfile& profile, const TSetupListKind& kind);
    ~TSetupProfileList() override;

    const char* GetWindowTitle() override { return kind.title; }
    int GetWindowId() override { return kind.id; }
    void GetProfileTags(TStringList& tags) override;
    void GetEntryString(const char* tag, TStringCat& text) override;
    int GetEntryEnabled(const char* tag) override;
    void DeleteProfileEntry(const char* tag) override;
    TProfile& GetProfile() override { return profile; }
    const TSetupListKind& GetKind() const { return kind; }
    void NoteSetupWindow() override;

    // Reads the list again when the file is not what it was at the last read.
    void CheckFileChanged();

protected:
    HWND FrameHandle() const;
    TProfile& profile;
    const TSetupListKind& kind;

private:
    struct TStamp {
        int64_t mtimeNs = -1;
        int64_t size = -1;
        bool operator==(const TStamp&) const = default;
    };
    TStamp FileStamp() const;
    void TimerNotification() override { CheckFileChanged(); }

    TTimerClient watch;
    TStamp readStamp;
};

// A list whose records are edited by the given function (none: the list only shows and deletes).
class TSetupRecordList : public TSetupProfileList {
public:
    using TEditor = std::function<int(HWND owner, const char* tag)>;
    TSetupRecordList(TZazFrameWindow& frame, TProfile& profile, const TSetupListKind& kind,
                     TEditor editor = {});
    int EditProfileEntry(const char* tag) override { return editor ? editor(FrameHandle(), tag) : 0; }
    void SetEditor(TEditor e) { editor = std::move(e); }

private:
    TEditor editor;
};

class TSetupAkas : public TSetupProfileList {
public:
    TSetupAkas(TZazFrameWindow& frame, TMailerProfile& profile);
    int EditProfileEntry(const char* tag) override;
    std::string GetEmptyText() override;
    static const TSetupListKind& Kind();

private:
    TMailerProfile& mailer;
};

class TSetupDomains : public TSetupProfileList {
public:
    TSetupDomains(TZazFrameWindow& frame, TMailerProfile& profile);
    int EditProfileEntry(const char* tag) override;
    static const TSetupListKind& Kind();

private:
    TMailerProfile& mailer;
};

// The kinds of the other lists, over the profiles of the registry.
namespace setuplists {
const TSetupListKind& Nodelists();
const TSetupListKind& PhoneTranslations();
const TSetupListKind& Nodes();
const TSetupListKind& Archivers();
const TSetupListKind& Routes();
const TSetupListKind& MsgAreaGroups();
const TSetupListKind& MsgBases();
const TSetupListKind& MsgAreas();
const TSetupListKind& FixForwards();
const TSetupListKind& VovirConferences();
const TSetupListKind& Modems();
const TSetupListKind& Behaves();
const TSetupListKind& Handshakes();
const TSetupListKind& FileAreas();
const TSetupListKind& MagicRequests();
const TSetupListKind& ServiceRequests();
const TSetupListKind& FileEchos();
} // namespace setuplists

// Every setup list of a frame, over the registry's profiles; none is opened.
std::vector<std::unique_ptr<TSetupProfileList>> MakeSetupLists(TZazFrameWindow& frame, TZazData& registry);
