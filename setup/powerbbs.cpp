// The PowerBBS gateway dialog and its forum boxes.
#include "setup/powerbbs.h"

#include "prof/msgarea.h"
#include "prof/powerbbs.h"
#include "prof/registry.h"
#include "setup/execute.h"
#include "util/file.h"
#include "util/strings.h"
#include "util/stringtable.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Edits the PowerBBS gateway settings in a dialog whose two combo boxes build their choices when
// data is put into them. One lists the forums found in the configuration file and stores a 16-bit
// forum number; the other lists message areas whose base is a PowerBBS netmail base and stores an
// area tag. Both show entries as 'key - name' and recover the key from the front of the shown
// text. The entry functions edit either the caller's record or one from the mailer profile.
constexpr int NetmailType = 4;

} // namespace

// ---- TPowerForumComboBox

TPowerForumComboBox::TPowerForumComboBox(TWindow* parent, int resourceId, TMailerProfile& profile,
                                         TModule* module)
    : TZazComboBox(parent, resourceId, 0, module), profile(profile) {}

void TPowerForumComboBox::FillComboBox() {
    ClearList();
    // The blank entry stands for no forum, and it is the sole entry when no path is set or the
    // file does not open.
    AddString("");
    // The file named in the stored settings, not what the open dialog's path field shows.
    TPowerBBSOptions options{};
    profile.GetData(options);
    if (!options.PowerConfPath[0]) return;
    TZazFile file(options.PowerConfPath);
    if (!file.Open(TZazFile::ReadOnly, TZazFile::DenyNone, 0)) return;
    // The first record is no forum.
    if (file.Seek(long(TPowerBBSForum0::Size), TZazFile::FromStart)) {
        // n counts from 1 because record 0 was skipped, so it equals the record's index in the
        // file. A short read ends the loop, so a partial last record is not listed.
        for (int n = 1;; ++n) {
            TPowerBBSForum0 record;
            if (file.Read(record.Bytes, TPowerBBSForum0::Size) != TPowerBBSForum0::Size) break;
            TPowerBBSForum forum;
            forum.SetPacked(record);
            char entry[40];
            snprintf(entry, sizeof entry, "%d - %s", n, forum.Name);
            AddString(entry);
        }
    }
    file.Close();
}

UINT TPowerForumComboBox::Transfer(void* buffer, TTransferDirection direction) {
    if (buffer && direction == tdSetData) {
        FillComboBox();
        int16_t number;
        memcpy(&number, buffer, 2);
        char prefix[16];
        // The separator is part of the search text, so that 1 looks for '1 - ' and does not match
        // '12 - '.
        snprintf(prefix, sizeof prefix, "%d - ", int(number));
        SetSelIndex(FindString(prefix));
    } else if (buffer && direction == tdGetData) {
        char shown[21] = "";
        GetText(shown, sizeof shown);
        // atoi stops at the blank after the digits: '12 - General' gives 12, and the blank entry
        // gives 0. Cutting the shown text to 20 characters still leaves the number whole.
        int16_t number = int16_t(atoi(shown));
        memcpy(buffer, &number, 2);
    }
    return 2;
}

// ---- TPowerEmailComboBox

TPowerEmailComboBox::TPowerEmailComboBox(TWindow* parent, int resourceId, TJamProfile& profile,
                                         TModule* module)
    : TZazComboBox(parent, resourceId, TagSize, module), profile(profile) {}

void TPowerEmailComboBox::FillComboBox() {
    ClearList();
    // One lock spans both the tag list and the record reads that follow from it.
    TLockProfile lock(profile);
    TStringList tags(2000, 1000);
    profile.GetTagList(TJamProfile::MsgArea(), tags);
    tags.Sort();
    for (unsigned i = 0; i < tags.GetCount(); ++i) {
        const char* tag = tags.GetString(i);
        if (!tag || !*tag) continue;
        // The format and type belong to the message base, not to the area, so each area needs a
        // second lookup through its BaseTag. Areas that name no base are passed over.
        TMsgAreaOptions area{};
        profile.GetData(area, tag);
        if (!area.BaseTag[0]) continue;
        TMsgBaseOptions base{};
        profile.GetData(base, area.BaseTag);
        if (!base.BaseName[0] || base.GetFormat() != TMsgBaseOptions::TFormat::PowerBbs ||
            base.Type != NetmailType)
            continue;
        AddString((std::string(tag) + " - " + area.name).c_str());
    }
}

UINT TPowerEmailComboBox::Transfer(void* buffer, TTransferDirection direction) {
    if (buffer && direction == tdSetData) {
        FillComboBox();
        std::string tag(static_cast<const char*>(buffer),
                        strnlen(static_cast<const char*>(buffer), TagSize - 1));
        // The entry of exactly that tag, not one whose tag merely begins with it.
        SetSelIndex(tag.empty() ? -1 : FindString((tag + " - ").c_str()));
    } else if (buffer && direction == tdGetData) {
        // The tag comes first, so an area name cut off at the end of this buffer does not affect
        // the result.
        char shown[TagSize + 100] = "";
        GetText(shown, sizeof shown);
        if (char* cut = strstr(shown, " - ")) *cut = 0;
        szcopy(static_cast<char*>(buffer), shown, TagSize);
    }
    return TagSize;
}

// ---- TDlgPowerBBSOptions

const TForm& TDlgPowerBBSOptions::Form() {
    using R = TPowerBBSOptions;
    static const TForm form(1222, "PowerBBS", sizeof(R),
                            {FCheck(101, "&Configure new echomail forums", KAZ_FIELD(R, ConfigureForums)),
                             FPath(IdConfPath, "&Location of POWRCONF.BBS file:", KAZ_FIELD(R, PowerConfPath),
                                   "PowerBBS Configuration File"),
                             FCombo(103, "&Template for new forums:", KAZ_FIELD(R, ForumTemplate),
                                    [](TSetupDialog& d, const TFormItem& it) -> TControl* {
                                        return new TPowerForumComboBox(&d, it.id, d.GetZazData().mailer);
                                    }),
                             FCombo(104, "PowerBBS &Netmail forum:", KAZ_FIELD(R, PowerEmailArea),
                                    [](TSetupDialog& d, const TFormItem& it) -> TControl* {
                                        return new TPowerEmailComboBox(&d, it.id, d.GetZazData().jam);
                                    }),
                             FValueList(105, "&Move netmail to PowerBBS Netmail forum:",
                                        KAZ_FIELD(R, PowerMove), TPowerBBSOptions::GetPowerMoveTable)});
    return form;
}

TDlgPowerBBSOptions::TDlgPowerBBSOptions(TWindow* parent, TPowerBBSOptions& options, TProfileFullPath&,
                                         TModule* module)
    : TSetupDialog(parent, Form(), &options, module) {}

int ExecutePowerBBSDialog(HWND owner, TPowerBBSOptions& options, TProfileFullPath& path) {
    return TExecuteZazDialogProf<TDlgPowerBBSOptions, TPowerBBSOptions>(owner, options, path).Execute();
}
int ExecutePowerBBSDialog(HWND owner, TMailerProfile& profile) {
    // The profile is captured by reference because the dialog also needs its path; the overload
    // above then runs on the record r.
    return EditProfileRecord<TPowerBBSOptions>(profile, [owner, &profile](TPowerBBSOptions& r) {
        return ExecutePowerBBSDialog(owner, r, profile.GetProfilePath());
    });
}
