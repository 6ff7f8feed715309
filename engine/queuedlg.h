// The dialogs that edit a node's send and request lists of the system's own layout: one row per
// record, the row being edited mirrored in the edit fields below the list. Empty rows vanish when
// editing moves on, so the dialog can always offer a fresh row at the end.
#pragma once
#include "engine/outbound.h"
#include "setup/form.h"

#include <string>
#include <vector>

class TListBox;

// The list-editing part common to both dialogs. The record the form transfers holds only the edit
// fields; the records themselves live in the dialog and go to send.x on OK.
class TDialogArt : public TLogOwner, public TSetupDialog {
public:
    TDialogArt(TWindow* parent, const TForm& form, void* record, TZazOutbound& scanner,
               const TAddress& address);

    void SetupWindow() override;
    UINT TransferData(TTransferDirection direction) override;
    LRESULT EvCommand(UINT id, HWND hWndCtl, UINT notifyCode) override;

    void Add();
    void Delete();
    void FinishEdit();
    void EditRow(int row);
    int GetEditRow() const { return editRow; }
    TListBox& GetList() const { return *list; }

protected:
    virtual void LoadRecords() = 0;
    virtual void SaveRecords() = 0;
    virtual int GetRecordCount() const = 0;
    virtual void AppendEmptyRecord() = 0;
    virtual int IsRecordEmpty(int i) const = 0;
    virtual void DeleteRecord(int i) = 0;
    virtual std::string GetRecordText(int i) const = 0;
    virtual void RecordToFields(int i) = 0;
    virtual void FieldsToRecord(int i) = 0;

    void FillList();
    // Puts the text into the field, gives it the focus and selects it whole.
    void PutField(int id, const char* text);
    std::string FieldText(int id, unsigned size);
    static const TDialogRes& ListTemplate(const TForm& form, const char* label);

    TZazOutbound& Scanner;
    TAddressX Address;
    TListBox* list;
    int16_t editRow = -1;
};

struct TSendFilesRecord {
    char Address[40];
    char File[TSendFile::PathSize];
};

class TSendFilesDialog : public TDialogArt {
public:
    static constexpr int ResId = 1503;
    // A bare file name is taken in the queue's outbound directory.
    TSendFilesDialog(TWindow* parent, TOutbound& queue, const TAddress& address);
    static const TForm& Form();
    void CmBrowse();
    const std::vector<TSendFile>& GetRecords() const { return records; }

protected:
    void LoadRecords() override;
    void SaveRecords() override;
    int GetRecordCount() const override { return int(records.size()); }
    void AppendEmptyRecord() override;
    int IsRecordEmpty(int i) const override;
    void DeleteRecord(int i) override { records.erase(records.begin() + i); }
    std::string GetRecordText(int i) const override;
    void RecordToFields(int i) override;
    void FieldsToRecord(int i) override;

private:
    TSendFilesRecord fields{};
    TOutbound& queue;
    std::vector<TSendFile> records;
};

struct TRequestFilesRecord {
    char Address[40];
    char Name[80];
    char Password[30];
};

class TRequestFilesDialog : public TDialogArt {
public:
    static constexpr int ResId = 1504;
    TRequestFilesDialog(TWindow* parent, TZazOutbound& scanner, const TAddress& address);
    static const TForm& Form();
    void CmMagicName(int id);

protected:
    void LoadRecords() override;
    void SaveRecords() override;
    int GetRecordCount() const override { return int(records.size()); }
    void AppendEmptyRecord() override { records.emplace_back(); }
    int IsRecordEmpty(int i) const override { return records[i].FileName[0] == 0; }
    void DeleteRecord(int i) override { records.erase(records.begin() + i); }
    std::string GetRecordText(int i) const override;
    void RecordToFields(int i) override;
    void FieldsToRecord(int i) override;

private:
    TRequestFilesRecord fields{};
    std::vector<TRequestFile> records;
};

// Run over the queue's frame; on OK the entry's own-layout files are rescanned. 1 on OK.
int ExecuteSendFilesDialog(TOutbound& queue, TQueueAddress& entry);
int ExecuteRequestFilesDialog(TOutbound& queue, TQueueAddress& entry);
