// The send and request list dialogs. The list box shows one row per record; the edit fields hold
// the row being edited, which is written back into its record whenever editing moves on.
#include "engine/queuedlg.h"

#include "app/frame.h"
#include "app/startup.h"
#include "platform/win/control.h"
#include "platform/win/dialog.h"
#include "platform/win/module.h"
#include "setup/execute.h"
#include "util/langtrans.h"
#include "util/strings.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

namespace {

enum : int { IdAddress = 100, IdList = 101, IdAdd = 110, IdDelete = 111, IdField = 201, IdSecond = 202 };

std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

const char* const kMagicNames[] = {"About", "Files",    "AllFiles", "NewFiles", "FileList",
                                   "Areas", "Nodelist", "Nodediff", "Policy",   "Kazorin"};

} // namespace

// ---- list editing

const TDialogRes& TDialogArt::ListTemplate(const TForm& form, const char* label) {
    // The form lays out the fields; the list goes right after the address.
    static std::map<const TForm*, std::unique_ptr<TDialogRes>> made;
    auto& res = made[&form];
    if (res) return *res;
    res = std::make_unique<TDialogRes>(form.Template());
    auto at = std::find_if(res->Items.begin(), res->Items.end(),
                           [](const TDialogItemRes& i) { return i.Id == IdAddress; });
    if (at != res->Items.end()) ++at;
    TDialogItemRes caption, box;
    caption.Kind = TDialogItemRes::Static;
    caption.Text = label;
    box.Kind = TDialogItemRes::ListBox;
    box.Id = IdList;
    at = res->Items.insert(at, caption);
    res->Items.insert(at + 1, box);
    return *res;
}

TDialogArt::TDialogArt(TWindow* parent, const TForm& form, void* record, TZazOutbound& scanner,
                       const TAddress& address)
    : TLogOwner(TLogWrite::GetNoLog()), TSetupDialog(parent, form, record, nullptr, false), Scanner(scanner) {
    Address = address;
    Template = &ListTemplate(form, "File &list:");
    Build();
    list = new TListBox(this, IdList);
    AddCommand(IdAdd, [this] { Add(); });
    AddCommand(IdDelete, [this] { Delete(); });
}

void TDialogArt::SetupWindow() {
    TSetupDialog::SetupWindow();
    Add();
}

UINT TDialogArt::TransferData(TTransferDirection direction) {
    if (direction == tdSetData) {
        TAddressString text(Address);
        szcopy(static_cast<char*>(GetRecord()), text.GetString(), 40);
        UINT n = TSetupDialog::TransferData(direction);
        LoadRecords();
        FillList();
        return n;
    }
    if (direction == tdGetData) {
        FinishEdit();
        UINT n = TSetupDialog::TransferData(direction);
        SaveRecords();
        return n;
    }
    return TSetupDialog::TransferData(direction);
}

LRESULT TDialogArt::EvCommand(UINT id, HWND hWndCtl, UINT notifyCode) {
    if (int(id) == IdList && notifyCode == LBN_SELCHANGE) {
        int row = list->GetSelIndex();
        if (row != editRow) {
            FinishEdit();
            // Finishing may have dropped an empty row above the caret.
            EditRow(std::min(row, GetRecordCount() - 1));
        }
        return 0;
    }
    return TSetupDialog::EvCommand(id, hWndCtl, notifyCode);
}

void TDialogArt::FillList() {
    int16_t keep = editRow;
    editRow = -1; // the list's own selection changes are not the user's
    list->ClearList();
    for (int i = 0; i < GetRecordCount(); ++i)
        list->AddString(GetRecordText(i).c_str());
    editRow = keep;
}

void TDialogArt::FinishEdit() {
    if (editRow < 0) return;
    int row = editRow;
    editRow = -1;
    if (row >= GetRecordCount()) return;
    FieldsToRecord(row);
    if (IsRecordEmpty(row)) DeleteRecord(row);
    FillList();
}

void TDialogArt::EditRow(int row) {
    if (row < 0 || row >= GetRecordCount()) {
        editRow = -1;
        return;
    }
    editRow = -1;
    list->SetSelIndex(row);
    editRow = int16_t(row);
    RecordToFields(row);
}

void TDialogArt::Add() {
    FinishEdit();
    AppendEmptyRecord();
    FillList();
    EditRow(GetRecordCount() - 1);
}

void TDialogArt::Delete() {
    int row = editRow >= 0 ? editRow : list->GetSelIndex();
    int before = GetRecordCount();
    FinishEdit();
    // Finishing an empty row has removed it already; otherwise the selected row goes now.
    if (GetRecordCount() == before && row >= 0 && row < GetRecordCount()) DeleteRecord(row);
    FillList();
    EditRow(std::min(row, GetRecordCount() - 1));
    list->SetFocus();
}

void TDialogArt::PutField(int id, const char* text) {
    if (auto* c = dynamic_cast<TEdit*>(GetControl(id))) {
        c->SetText(text);
        c->SetFocus();
        c->SetSelection(0, -1);
    }
}

std::string TDialogArt::FieldText(int id, unsigned size) {
    std::string out;
    if (TControl* c = GetControl(id)) {
        std::vector<char> buf(size + 1);
        c->GetWindowText(buf.data(), int(size + 1));
        out = buf.data();
    }
    return Trim(out);
}

// ---- send files

const TForm& TSendFilesDialog::Form() {
    using R = TSendFilesRecord;
    static const TForm form(
        ResId, "Send files", sizeof(R),
        {FEdit(IdAddress, "Address:", KAZ_FIELD(R, Address)), FEdit(IdField, "&File:", KAZ_FIELD(R, File)),
         FButton(IdSecond, "&Browse...",
                 [](TSetupDialog& d) { static_cast<TSendFilesDialog&>(d).CmBrowse(); }),
         FButton(IdAdd, "&Add", [](TSetupDialog& d) { static_cast<TDialogArt&>(d).Add(); }),
         FButton(IdDelete, "&Delete", [](TSetupDialog& d) { static_cast<TDialogArt&>(d).Delete(); })});
    return form;
}

TSendFilesDialog::TSendFilesDialog(TWindow* parent, TOutbound& queue, const TAddress& address)
    : TDialogArt(parent, Form(), &fields, queue.GetZazOutbound(), address), queue(queue) {
    if (TControl* a = GetControl(IdAddress)) a->Attr.Style |= ES_READONLY;
}

void TSendFilesDialog::LoadRecords() {
    records.clear();
    Scanner.ReadSendList(Address, records);
    std::sort(records.begin(), records.end(),
              [](const TSendFile& a, const TSendFile& b) { return strcmp(a.LocalPath, b.LocalPath) < 0; });
}

void TSendFilesDialog::SaveRecords() {
    Scanner.ReplaceSendList(Address, records);
}

void TSendFilesDialog::AppendEmptyRecord() {
    TSendFile f;
    f.Address = Address;
    records.push_back(f);
}

int TSendFilesDialog::IsRecordEmpty(int i) const {
    const char* p = records[i].LocalPath;
    size_t n = strlen(p);
    return n == 0 || p[n - 1] == '\\' || p[n - 1] == '/';
}

std::string TSendFilesDialog::GetRecordText(int i) const {
    return IsRecordEmpty(i) ? " - - - " : std::string(" ") + records[i].LocalPath + " ";
}

void TSendFilesDialog::RecordToFields(int i) {
    PutField(IdField, records[i].LocalPath);
}

void TSendFilesDialog::FieldsToRecord(int i) {
    if (i < 0 || i >= int(records.size())) {
        log.Printf("x = %d / %d", i, int(records.size()));
        return;
    }
    std::string text = FieldText(IdField, TSendFile::PathSize - 1);
    std::string path = text;
    TSendFile& r = records[i];
    // A bare name is a file of the outbound directory; a name with its own place stays as typed.
    const char* outbound = queue.GetAppData().mailPaths.Outbound;
    if (!text.empty() && text.find_first_of("/\\:") == std::string::npos && *outbound) {
        TPath inOutbound;
        // A path too long for TPath is too long for the record as well: the check below names it.
        path = queue.GetOutboundPath(inOutbound, text.c_str()) ? std::string(inOutbound.GetPath())
                                                               : std::string(outbound) + "/" + text;
    }
    if (path.size() >= sizeof r.LocalPath) {
        log.Printf("Path too long (limit %u): %s", unsigned(sizeof r.LocalPath - 1), path.c_str());
        r.LocalPath[0] = 0;
        return;
    }
    szcopy(r.LocalPath, path.c_str(), sizeof r.LocalPath);
}

void TSendFilesDialog::CmBrowse() {
    Add();
    char filter[64];
    snprintf(filter, sizeof filter, "%s (*.*)|*.*|", TLangTrans("All files").GetString());
    char defExt[] = "*";
    TOpenSaveDialog::TData data(OFN_PATHMUSTEXIST | OFN_HIDEREADONLY, filter, nullptr, nullptr, defExt,
                                int(TSendFile::PathSize));
    TLangTrans title("Send file");
    if (TFileOpenDialog(this, data, 0, title.GetString()).Execute() != IDOK) return;
    PutField(IdField, data.FileName);
    Add();
}

// ---- request files

const TForm& TRequestFilesDialog::Form() {
    using R = TRequestFilesRecord;
    static const TForm form = [] {
        std::vector<TFormItem> items{
            FEdit(IdAddress, "Address:", KAZ_FIELD(R, Address)),
            FEdit(IdField, "&File name / magic name:", KAZ_FIELD(R, Name)),
            FEdit(IdSecond, "&Password:", KAZ_FIELD(R, Password)),
            FButton(IdAdd, "&Add", [](TSetupDialog& d) { static_cast<TDialogArt&>(d).Add(); }),
            FButton(IdDelete, "&Delete", [](TSetupDialog& d) { static_cast<TDialogArt&>(d).Delete(); })};
        for (int i = 0; i < 10; ++i)
            items.push_back(FButton(230 + i, kMagicNames[i], [i](TSetupDialog& d) {
                static_cast<TRequestFilesDialog&>(d).CmMagicName(230 + i);
            }));
        return TForm(ResId, "Request files", sizeof(R), std::move(items));
    }();
    return form;
}

TRequestFilesDialog::TRequestFilesDialog(TWindow* parent, TZazOutbound& scanner, const TAddress& address)
    : TDialogArt(parent, Form(), &fields, scanner, address) {
    if (TControl* a = GetControl(IdAddress)) a->Attr.Style |= ES_READONLY;
    if (TControl* p = GetControl(IdSecond)) p->Attr.Style |= ES_PASSWORD;
}

void TRequestFilesDialog::LoadRecords() {
    records.clear();
    Scanner.ReadRequestList(Address, records);
    std::sort(records.begin(), records.end(), [](const TRequestFile& a, const TRequestFile& b) {
        return strcmp(a.FileName, b.FileName) < 0;
    });
}

void TRequestFilesDialog::SaveRecords() {
    Scanner.ReplaceRequestList(Address, records);
}

std::string TRequestFilesDialog::GetRecordText(int i) const {
    if (IsRecordEmpty(i)) return " - - - ";
    return std::string(" ") + records[i].FileName + "  " + std::string(strlen(records[i].Password), '*') +
           " ";
}

void TRequestFilesDialog::RecordToFields(int i) {
    PutField(IdSecond, records[i].Password);
    PutField(IdField, records[i].FileName);
}

void TRequestFilesDialog::FieldsToRecord(int i) {
    if (i < 0 || i >= int(records.size())) return;
    records[i].Set(FieldText(IdField, 79).c_str(), FieldText(IdSecond, 29).c_str());
}

void TRequestFilesDialog::CmMagicName(int id) {
    char caption[30] = {};
    if (TControl* b = GetControl(id)) b->GetWindowText(caption, sizeof caption);
    if (!caption[0]) {
        int i = id - 230;
        if (i >= 0 && i < 10) szcopy(caption, kMagicNames[i], sizeof caption);
    }
    Add();
    PutField(IdSecond, "");
    PutField(IdField, caption);
    Add();
}

// ---- commands

int ExecuteSendFilesDialog(TOutbound& queue, TQueueAddress& entry) {
    TZazFrameWindow& frame = *queue.GetAppData().frame;
    TSendFilesDialog d(&frame, queue, entry.Address);
    if (d.Execute() != IDOK) return 0;
    queue.RescanAddress(entry, TQueAttr::Zaz);
    return 1;
}

int ExecuteRequestFilesDialog(TOutbound& queue, TQueueAddress& entry) {
    TZazFrameWindow& frame = *queue.GetAppData().frame;
    TRequestFilesDialog d(&frame, queue.GetZazOutbound(), entry.Address);
    if (d.Execute() != IDOK) return 0;
    queue.RescanAddress(entry, TQueAttr::Zaz);
    return 1;
}
