// Option dialogs described by their controls: a form lists, in the order of the record's fields,
// each field's control with its id, label and place in the record, and the group boxes and buttons
// between them. The one list gives the controls (made in that order), the dialog's template (laid
// out by the window layer in that order) and the transfer: each control moves the bytes at its
// field's offset, so padding and fields no control covers pass through untouched.
#pragma once
#include "app/dialog.h"

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TSetupDialog;
class TProfile;
struct TIntString;
class TStringCat;

// Where a field lies in its record.
struct TFieldAt {
    int offset = -1;
    unsigned size = 0;
};
#define KAZ_FIELD(Record, field)                                                                             \
    TFieldAt {                                                                                               \
        int(offsetof(Record, field)), unsigned(sizeof(Record::field))                                        \
    }

struct TFormItem {
    enum TKind : uint8_t {
        Group,
        EndGroup,
        Edit,
        Path,
        Int,
        Address,
        AddressList,
        Check,
        Radio,
        Combo,
        Button,
        Long,
        AddressTo,
        Groups,
        LineTags,
        NlFilter,
        TimeList,
        WildList,
        Note, // a line of text that says what the fields before it may hold
    };
    TKind kind = Edit;
    int id = -1;
    const char* label = nullptr;
    TFieldAt at;
    const char* browseTitle = nullptr; // Path: the title of its file browser
    bool firstOfGroup = false;         // Radio: starts a new group of buttons
    // Combo: makes the control on the dialog (a profile's records, a value table, ...).
    std::function<TControl*(TSetupDialog&, const TFormItem&)> make;
    // Button: what it does.
    std::function<void(TSetupDialog&)> press;
    // Styles the template gives the control (ES_PASSWORD, ES_UPPERCASE, ES_MULTILINE, WS_DISABLED).
    uint32_t style = 0;
    bool below = false;    // placed out of sight, still carrying its field
    bool editable = false; // Combo: the text may be typed
    int layoutAfter = -1;  // laid out after the item of this id, not at its place in the record

    bool IsField() const { return at.offset >= 0; }
};

// The items of a dialog with its resource id, caption and record size.
class TForm {
public:
    TForm(int resId, const char* caption, size_t recordSize, std::vector<TFormItem> items);
    int ResId;
    const char* Caption;
    size_t RecordSize;
    std::vector<TFormItem> Items;

    // The template the window layer lays out: labels, controls, groups and buttons in the form's
    // order, then OK, Cancel and Help.
    const TDialogRes& Template() const;
    const TFormItem* Find(int id) const;

private:
    mutable std::unique_ptr<TDialogRes> res;
};

// Items.
TFormItem FEdit(int id, const char* label, TFieldAt at);
TFormItem FPath(int id, const char* label, TFieldAt at, const char* browseTitle);
TFormItem FInt(int id, const char* label, TFieldAt at);
TFormItem FAddress(int id, const char* label, TFieldAt at);
TFormItem FAddressList(int id, const char* label, TFieldAt at);
TFormItem FCheck(int id, const char* label, TFieldAt at);
TFormItem FRadio(int id, const char* label, TFieldAt at, bool firstOfGroup = false);
TFormItem FCombo(int id, const char* label, TFieldAt at,
                 std::function<TControl*(TSetupDialog&, const TFormItem&)> make);
TFormItem FNote(const char* text);
TFormItem FGroup(const char* label);
TFormItem FEndGroup();
TFormItem FButton(int id, const char* label, std::function<void(TSetupDialog&)> press);
TFormItem FLong(int id, const char* label, TFieldAt at);
TFormItem FAddressTo(int id, const char* label, TFieldAt at);
TFormItem FGroups(int id, const char* label, TFieldAt at);
TFormItem FLineTags(int id, const char* label, TFieldAt at);
TFormItem FNlFilter(int id, const char* label, TFieldAt at);
TFormItem FTimeList(int id, const char* label, TFieldAt at);
// A list of addresses whose parts may be "All", several lines.
TFormItem FWildList(int id, const char* label, TFieldAt at);
// A drop-down list of the records a profile names in its index section; profile picks the profile
// from the dialog when the list is made. key: only records whose key is nonzero.
using TProfileOf = std::function<TProfile&(TSetupDialog&)>;
TFormItem FProfileCombo(int id, const char* label, TFieldAt at, TProfileOf profile, const char* section,
                        const char* key = nullptr, bool sorted = true);
// A drop-down list of the values of a table of the record's type.
TFormItem FValueList(int id, const char* label, TFieldAt at, const TIntString* (*table)());
// The system's own addresses (AKA records of the configuration in use).
TFormItem FAkaCombo(int id, const char* label, TFieldAt at);
// Modifiers.
TFormItem Styled(TFormItem item, uint32_t style);
TFormItem Masked(TFormItem item); // a password: shown as dots, moved as typed
TFormItem Hidden(TFormItem item); // disabled and below the visible area
TFormItem Editable(TFormItem item);
TFormItem LaidOutAfter(TFormItem item, int id);

// The module whose resources the setup dialogs look up first (a program may put its own templates
// there); a dialog without one uses its form's template.
TModule& SetupModule();

class TSetupDialog : public TZazDialog {
public:
    // record: the transfer buffer, form.RecordSize bytes, which the dialog edits in place. A dialog
    // whose controls need members of its own passes build = false and calls Build() once they exist.
    TSetupDialog(TWindow* parent, const TForm& form, void* record, TModule* module = nullptr,
                 bool build = true);
    void Build();

    UINT TransferData(TTransferDirection direction) override;

    const TForm& GetForm() const { return form; }
    void* GetRecord() const { return record; }
    TControl* FieldControl(int id) const;

    // A nested editor over a part of the record (a nested struct of the record type), run on the
    // part; when it returns 0 the part is restored byte for byte.
    int RunOnCopy(TFieldAt part, const std::function<int(HWND, void*)>& edit);
    // The entry that a combo box shows: the controls are transferred into the record first and the
    // field's text is returned.
    std::string CurrentText(int comboId);

protected:
    const TForm& form;
    void* record;
    std::vector<std::pair<const TFormItem*, TControl*>> fields;
};

// Runs a profile-level edit: record read, edited, written back only on 1.
template <class Record, class Profile, class Edit> int EditProfileRecord(Profile& profile, Edit edit) {
    Record record{};
    profile.GetData(record);
    if (!edit(record)) return 0;
    profile.WriteData(record);
    return 1;
}
template <class Record, class Profile, class Edit>
int EditProfileRecord(Profile& profile, const char* tag, Edit edit) {
    Record record{};
    profile.GetData(record, tag ? tag : "");
    if (!edit(record)) return 0;
    profile.WriteData(record);
    return 1;
}
