// Forms: controls, template and transfer from one list.
#include "setup/form.h"

#include "app/combo.h"
#include "app/edits.h"
#include "prof/registry.h"
#include "setup/execute.h"
#include "util/addrlist.h"
#include "util/strings.h"

#include <functional>
#include <vector>

namespace {

// An address list that keeps "All" parts: patterns of routes and of the systems an event mails to.
// Written in full: a pattern's short form ("2:All" after "2:5030/All" gives "All") reads back as
// another pattern.
class TWildAddressListEdit : public TZazEditAddressList {
public:
    using TZazEditAddressList::TZazEditAddressList;
    // The same buffer is input and output: the list must be parsed completely before GetLongList
    // writes the sorted text back. The parser starts from the main address, the printer from a
    // default one.
    void DoUpdateText(TStringCat& text) override {
        TAddressList list(50, 50);
        TAddressWild parser(GetMainKazorinAddress());
        list.ParseList(parser, text.GetString());
        list.SortList(1);
        TAddressWild printer;
        list.GetLongList(text, printer, 1);
    }
};

// The common start of the item functions. The label pointer is stored as it is, so the text must
// live as long as the form; string literals do. An item given {} as its place keeps offset -1 and
// is not a field.
TFormItem Field(TFormItem::TKind kind, int id, const char* label, TFieldAt at) {
    TFormItem item;
    item.kind = kind;
    item.id = id;
    item.label = label;
    item.at = at;
    return item;
}

} // namespace

// The items must stay unchanged once a dialog uses the form: its field list and button commands
// hold pointers into Items.
TForm::TForm(int resId, const char* caption, size_t recordSize, std::vector<TFormItem> items)
    : ResId(resId), Caption(caption), RecordSize(recordSize), Items(std::move(items)) {}

// Returns the first item with the id, or null. Groups and notes share the id -1, so only ids from
// 0 up pick out one control.
const TFormItem* TForm::Find(int id) const {
    for (const TFormItem& item : Items)
        if (item.id == id && item.kind != TFormItem::EndGroup) return &item;
    return nullptr;
}

// Built on the first call and kept, so later calls return the same object. Dialogs store its
// address, which means the form must outlive them.
const TDialogRes& TForm::Template() const {
    if (res) return *res;
    res = std::make_unique<TDialogRes>();
    res->Caption = Caption;
    auto add = [this](TDialogItemRes::TKind kind, int id, const char* text) {
        TDialogItemRes it;
        it.Kind = kind;
        it.Id = id;
        it.Text = text;
        res->Items.push_back(it);
    };
    // A std::function rather than auto, because the lambda calls itself for items laid out after
    // this one.
    std::function<void(const TFormItem&)> place = [&](const TFormItem& item) {
        // Remembers where this item's entries begin: a path adds three (label, edit, button), a
        // check box one, and the loop below has to reach them all.
        size_t first = res->Items.size();
        switch (item.kind) {
        case TFormItem::Group:
            add(TDialogItemRes::GroupBox, -1, item.label);
            break;
        case TFormItem::EndGroup:
            add(TDialogItemRes::EndGroup, -1, nullptr);
            break;
        case TFormItem::Check:
            add(TDialogItemRes::CheckBox, item.id, item.label);
            break;
        case TFormItem::Note:
            add(TDialogItemRes::Static, -1, item.label);
            break;
        case TFormItem::Radio:
            add(TDialogItemRes::RadioButton, item.id, item.label);
            break;
        case TFormItem::Button:
            add(TDialogItemRes::PushButton, item.id, item.label);
            break;
        case TFormItem::Combo:
            add(TDialogItemRes::Static, -1, item.label);
            add(item.editable ? TDialogItemRes::ComboDropDown : TDialogItemRes::ComboBox, item.id, nullptr);
            break;
        case TFormItem::TimeList:
            add(TDialogItemRes::Static, -1, item.label);
            add(TDialogItemRes::ListBox, item.id, nullptr);
            break;
        case TFormItem::Path:
            add(TDialogItemRes::Static, -1, item.label);
            add(TDialogItemRes::Edit, item.id, nullptr);
            // The browse button beside its edit.
            add(TDialogItemRes::PushButton, item.id + 1000, "...");
            break;
        // The remaining text kinds look alike in the template, a label and an edit; only the
        // control class made in Build() tells them apart.
        default:
            add(TDialogItemRes::Static, -1, item.label);
            add(TDialogItemRes::Edit, item.id, nullptr);
            break;
        }
        // Style bits in the low word mean different things to different window classes, so
        // ES_PASSWORD or ES_UPPERCASE must not reach the label. For a hidden path with id 150, the
        // edit gets the full style, while the label (-1) and button 1150 get only WS_DISABLED. All
        // three go below.
        for (size_t i = first; i < res->Items.size(); ++i) {
            TDialogItemRes& it = res->Items[i];
            it.Below = item.below;
            // The label and the browse button are disabled with their control; the other styles are its own.
            it.Style |= it.Id == item.id ? item.style : (item.style & uint32_t(WS_DISABLED));
        }
        // Followers come right after their anchor, and chains work: if B follows A and C follows
        // B, the order is A, B, C. The test for id >= 0 matters because layoutAfter is -1 by
        // default: without it a group, whose id is also -1, would take every ordinary item as its
        // follower.
        if (item.id >= 0 && item.kind != TFormItem::EndGroup)
            for (const TFormItem& next : Items)
                if (next.layoutAfter == item.id) place(next);
    };
    // Items with an anchor are skipped here and placed by it, so layoutAfter must name an id in
    // the form; otherwise the control gets no place in the template. Build() ignores layoutAfter
    // and keeps the record's order.
    for (const TFormItem& item : Items)
        if (item.layoutAfter < 0) place(item);
    // These three belong to the template only. They are not in Items, so Find() does not return
    // them.
    add(TDialogItemRes::DefPushButton, IDOK, "OK");
    add(TDialogItemRes::PushButton, IDCANCEL, "Cancel");
    add(TDialogItemRes::PushButton, IDHELP, "&Help");
    return *res;
}

// The profile is asked for only when the control is made, so a static form can be set up before
// any dialog or profile exists. The section and key pointers are kept, not their text, and must
// stay valid as long as the form.
TFormItem FProfileCombo(int id, const char* label, TFieldAt at, TProfileOf profile, const char* section,
                        const char* key, bool sorted) {
    return FCombo(id, label, at,
                  [profile = std::move(profile), section, key, sorted](TSetupDialog& d,
                                                                       const TFormItem& it) -> TControl* {
                      auto* box = new TZazComboBoxProf(&d, it.id, it.at.size, profile(d), section, key);
                      if (sorted) box->Attr.Style |= CBS_SORT;
                      return box;
                  });
}

// Stores the function, not its result: the table is fetched each time a dialog makes the control.
TFormItem FValueList(int id, const char* label, TFieldAt at, const TIntString* (*table)()) {
    return FCombo(id, label, at, [table](TSetupDialog& d, const TFormItem& it) -> TControl* {
        return new TZazComboBoxIntString(&d, it.id, table());
    });
}

// Uses the defaults of FProfileCombo: no key filter, and a sorted list.
TFormItem FAkaCombo(int id, const char* label, TFieldAt at) {
    return FProfileCombo(
        id, label, at, [](TSetupDialog& d) -> TProfile& { return d.GetZazData().mailer; },
        TMailerProfile::Aka());
}

TFormItem FEdit(int id, const char* label, TFieldAt at) {
    return Field(TFormItem::Edit, id, label, at);
}
// The browse button takes id + 1000, so that id must be free in the form.
TFormItem FPath(int id, const char* label, TFieldAt at, const char* browseTitle) {
    TFormItem item = Field(TFormItem::Path, id, label, at);
    item.browseTitle = browseTitle;
    return item;
}
TFormItem FInt(int id, const char* label, TFieldAt at) {
    return Field(TFormItem::Int, id, label, at);
}
TFormItem FAddress(int id, const char* label, TFieldAt at) {
    return Field(TFormItem::Address, id, label, at);
}
TFormItem FAddressList(int id, const char* label, TFieldAt at) {
    return Field(TFormItem::AddressList, id, label, at);
}
TFormItem FCheck(int id, const char* label, TFieldAt at) {
    return Field(TFormItem::Check, id, label, at);
}
// Set firstOfGroup on the first button of each set. Windows ends a group of radio buttons at the
// next control with WS_GROUP, and that style is what the flag turns into in Build().
TFormItem FRadio(int id, const char* label, TFieldAt at, bool firstOfGroup) {
    TFormItem item = Field(TFormItem::Radio, id, label, at);
    item.firstOfGroup = firstOfGroup;
    return item;
}
// make runs once per dialog, inside Build(), and gets the dialog as parent and the item for its id
// and field size.
TFormItem FCombo(int id, const char* label, TFieldAt at,
                 std::function<TControl*(TSetupDialog&, const TFormItem&)> make) {
    TFormItem item = Field(TFormItem::Combo, id, label, at);
    item.make = std::move(make);
    return item;
}
TFormItem FNote(const char* text) {
    return Field(TFormItem::Note, -1, text, {});
}
TFormItem FGroup(const char* label) {
    return Field(TFormItem::Group, -1, label, {});
}
TFormItem FEndGroup() {
    return Field(TFormItem::EndGroup, -1, nullptr, {});
}
// The id doubles as the command the dialog answers to. A button has no place in the record, so it
// takes no part in the transfer.
TFormItem FButton(int id, const char* label, std::function<void(TSetupDialog&)> press) {
    TFormItem item = Field(TFormItem::Button, id, label, {});
    item.press = std::move(press);
    return item;
}

TFormItem FLong(int id, const char* label, TFieldAt at) {
    return Field(TFormItem::Long, id, label, at);
}
TFormItem FAddressTo(int id, const char* label, TFieldAt at) {
    return Field(TFormItem::AddressTo, id, label, at);
}
TFormItem FGroups(int id, const char* label, TFieldAt at) {
    return Field(TFormItem::Groups, id, label, at);
}
TFormItem FLineTags(int id, const char* label, TFieldAt at) {
    return Styled(Field(TFormItem::LineTags, id, label, at), ES_UPPERCASE);
}
TFormItem FNlFilter(int id, const char* label, TFieldAt at) {
    return Field(TFormItem::NlFilter, id, label, at);
}
TFormItem FTimeList(int id, const char* label, TFieldAt at) {
    return Field(TFormItem::TimeList, id, label, at);
}
TFormItem FWildList(int id, const char* label, TFieldAt at) {
    return Styled(Field(TFormItem::WildList, id, label, at), ES_MULTILINE);
}
// Adds to the styles already there, so modifiers can be nested, as in Masked(Hidden(item)).
TFormItem Styled(TFormItem item, uint32_t style) {
    item.style |= style;
    return item;
}
TFormItem Masked(TFormItem item) {
    return Styled(std::move(item), ES_PASSWORD);
}
// Disabled as well as out of sight, so that the Tab key cannot move the focus to a control the
// user does not see. The field is still transferred.
TFormItem Hidden(TFormItem item) {
    item.below = true;
    return Styled(std::move(item), WS_DISABLED);
}
// Only a Combo looks at this flag: its template entry becomes ComboDropDown instead of ComboBox.
TFormItem Editable(TFormItem item) {
    item.editable = true;
    return item;
}
TFormItem LaidOutAfter(TFormItem item, int id) {
    item.layoutAfter = id;
    return item;
}

// Made on the first call and shared by every setup dialog that is given no module of its own.
TModule& SetupModule() {
    static TModule module("kazini");
    return module;
}

// ---- TSetupDialog

TSetupDialog::TSetupDialog(TWindow* parent, const TForm& form, void* record, TModule* module, bool build)
    : TZazDialog(parent, form.ResId, module ? module : &SetupModule()), form(form), record(record) {
    // A template already found through the module wins; the form's own template and caption are
    // used only when there is none. A resource template must therefore use the form's ids,
    // including id + 1000 for browse buttons.
    if (!Template) {
        Template = &form.Template();
        Title = Template->Caption;
    }
    SetTransferBuffer(record);
    if (build) Build();
}

// Makes the controls in the order of the form's items. The check for existing fields keeps a
// second call from making them twice. Combo makers receive this dialog, so whatever they read from
// it must exist by now.
void TSetupDialog::Build() {
    if (!fields.empty()) return;
    for (const TFormItem& item : form.Items) {
        TControl* c = nullptr;
        switch (item.kind) {
        case TFormItem::Edit:
            c = new TZazEdit(this, item.id, item.at.size);
            break;
        case TFormItem::Path: {
            auto* path = new TZazEditPath(this, item.id, item.at.size, item.browseTitle);
            // Must match the id that TForm::Template() gives the browse button: edit 150 is served
            // by command 1150.
            AddCommand(item.id + 1000, [path] { path->CmEditPath(); });
            c = path;
            break;
        }
        case TFormItem::Int:
            c = new TZazEditInt(this, item.id);
            break;
        case TFormItem::Address:
            c = new TZazEditAddress(this, item.id, item.at.size);
            break;
        case TFormItem::AddressList:
            c = new TZazEditAddressList(this, item.id, item.at.size);
            break;
        case TFormItem::Check:
            c = new TCheckBox(this, item.id);
            break;
        case TFormItem::Radio:
            c = new TRadioButton(this, item.id);
            if (item.firstOfGroup) c->Attr.Style |= WS_GROUP;
            break;
        case TFormItem::Combo:
            c = item.make(*this, item);
            break;
        case TFormItem::Long:
            c = new TZazEditLong(this, item.id);
            break;
        case TFormItem::AddressTo:
            c = new TZazEditAddressTo(this, item.id, item.at.size);
            break;
        case TFormItem::Groups:
            c = new TZazEditZazGroups(this, item.id);
            break;
        case TFormItem::LineTags:
            c = new TZazEditLineTags(this, item.id);
            break;
        case TFormItem::NlFilter:
            c = new TZazEditNlFilter(this, item.id);
            break;
        case TFormItem::WildList:
            c = new TWildAddressListEdit(this, item.id, item.at.size);
            break;
        case TFormItem::TimeList:
            c = new TZazListBoxTime(this, item.id, (unsigned short)item.at.size);
            break;
        case TFormItem::Button: {
            // Points into the form's items, so it stays valid after the loop, for as long as the
            // form lives.
            const TFormItem* it = &item;
            AddCommand(item.id, [this, it] { it->press(*this); });
            break;
        }
        default:
            break;
        }
        // Buttons, notes and groups end here without a control and are left out, so the transfer
        // and FieldControl() see only controls bound to a field.
        if (c && item.IsField()) fields.push_back({&item, c});
    }
}

// Null for an unknown id, for a button or note, and for every id before Build() has run.
TControl* TSetupDialog::FieldControl(int id) const {
    for (auto& [item, control] : fields)
        if (item->id == id) return control;
    return nullptr;
}

// Each control gets the address of its own field: offset 12 means buffer + 12. Without a buffer
// only a size request goes on, with null for each control. The result is the size of the whole
// record, not the sum of the controls, since padding and uncovered fields count too.
UINT TSetupDialog::TransferData(TTransferDirection direction) {
    char* bytes = static_cast<char*>(TransferBuffer);
    if (!bytes && direction != tdSizeData) return 0;
    for (auto& [item, control] : fields)
        control->Transfer(bytes ? bytes + item->at.offset : nullptr, direction);
    return UINT(form.RecordSize);
}

// The editor works on the live record, and the copy is what a result of 0 brings back. With offset
// 40 and size 16, bytes 40 to 55 are saved and restored, and changes outside them stay. The part
// is copied as raw bytes, so it must be plain data, and it needs a real offset, not -1.
int TSetupDialog::RunOnCopy(TFieldAt part, const std::function<int(HWND, void*)>& edit) {
    char* at = static_cast<char*>(record) + part.offset;
    std::vector<char> saved(at, at + part.size);
    int result = edit(GetHandle(), at);
    if (!result) memcpy(at, saved.data(), part.size);
    return result;
}

// Moves every control into the record, not just this combo, so the record changes as a side
// effect. The text is cut at the field size: an 8-byte field without a terminating zero gives 8
// characters. An unknown id or an item without a field gives an empty string.
std::string TSetupDialog::CurrentText(int comboId) {
    TransferData(tdGetData);
    const TFormItem* item = form.Find(comboId);
    if (!item || !item->IsField()) return "";
    const char* at = static_cast<const char*>(record) + item->at.offset;
    return std::string(at, strnlen(at, item->at.size));
}
