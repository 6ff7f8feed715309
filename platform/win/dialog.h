// Dialogs: modal or modeless, built from a template of the module or from controls made in code,
// laid out automatically in their order; a transfer record carries the controls' values in and out.
#pragma once
#include "platform/win/control.h"
#include "platform/win/window.h"
#include <utility>
#include <vector>

class TDialog : public TWindow {
public:
    const char* GetClassName() const override { return "#32770"; }
    TDialog(TWindow* parent, TResId resId, TModule* module = nullptr);
    ~TDialog() override;

    // Runs the dialog modally: the result of the button that ended it (IDOK, IDCANCEL, ...). The
    // process's timers, fds and posted messages are served meanwhile. A test responder (testing.h)
    // answers it; with neither a responder nor a display it ends at once with IDCANCEL.
    virtual int Execute();
    bool Create() override; // modeless
    bool IsModal() const { return Modal; }

    void SetTransferBuffer(void* buffer) { TransferBuffer = buffer; }
    void* GetTransferBuffer() const { return TransferBuffer; }
    // Walks the controls in creation order; each takes its field. Returns the record's size.
    virtual UINT TransferData(TTransferDirection direction);

    virtual void CmOk();     // CanClose, transfer out, end with IDOK
    virtual void CmCancel(); // end with IDCANCEL, nothing transferred
    void CloseWindow(int retVal = IDCANCEL) override;
    void Destroy(int retVal = IDCANCEL) override;
    void EvClose() override { CmCancel(); }
    void EndDialog(int retVal);

    LRESULT EvCommand(UINT id, HWND hWndCtl, UINT notifyCode) override;
    void SetupWindow() override;

    TResId GetResId() const { return ResId; }
    const TDialogRes* GetTemplate() const { return Template; }
    const TDialogItemRes* FindItemRes(int id) const;
    // The control with the id (made in code or from the template).
    TControl* GetControl(int id) const;
    int GetResult() const { return Result; }

protected:
    QWidget* CreateWidget(QWidget* parentWidget) override;
    virtual void Layout();
    TResId ResId;
    const TDialogRes* Template = nullptr;
    void* TransferBuffer = nullptr;
    bool Modal = false;
    bool Ended = false;
    int Result = IDCANCEL;
    std::vector<std::pair<const TDialogItemRes*, TControl*>> Implicit; // made from the template
};

// A prompt with one line of text.
class TInputDialog : public TDialog {
public:
    enum { ID_PROMPT = 4091, ID_INPUT = 4092 };
    TInputDialog(TWindow* parent, const char* title, const char* prompt, char* buffer, int bufferSize,
                 TModule* module = nullptr);
    char* GetBuffer() const { return Buffer; }
    int GetBufferSize() const { return BufferSize; }
    TEdit* GetEdit() const { return Edit; }
    UINT TransferData(TTransferDirection direction) override;

protected:
    char* Buffer;
    int BufferSize;
    TEdit* Edit;
};

enum : uint32_t {
    OFN_READONLY = 1,
    OFN_OVERWRITEPROMPT = 2,
    OFN_HIDEREADONLY = 4,
    OFN_NOCHANGEDIR = 8,
    OFN_PATHMUSTEXIST = 0x800,
    OFN_FILEMUSTEXIST = 0x1000
};
enum { FNERR_BUFFERTOOSMALL = 0x3003 };

class TOpenSaveDialog : public TDialog {
public:
    // What the dialog starts from and gives back; texts are ANSI. Filter: "text|patterns|..." pairs.
    struct TData {
        TData(uint32_t flags = 0, const char* filter = nullptr, char* customFilter = nullptr,
              char* initialDir = nullptr, char* defExt = nullptr, int maxPath = 0, int filterIndex = 0);
        ~TData();
        TData(const TData&) = delete;
        TData& operator=(const TData&) = delete;
        void SetFilter(const char* filter);
        uint32_t Flags;
        uint32_t Error = 0;
        char* FileName;         // MaxPath bytes, owned
        char* Filter = nullptr; // owned copy
        char* CustomFilter;
        int FilterIndex;
        char* InitialDir;
        char* DefExt;
        int MaxPath;
    };
    TOpenSaveDialog(TWindow* parent, TData& data, TResId templateId = 0, const char* title = nullptr,
                    TModule* module = nullptr);
    TData& GetData() const { return Data; }
    // Sets the chosen name as the dialog would (refused with FNERR_BUFFERTOOSMALL when it does not fit).
    bool SetChosen(const char* path);

protected:
    int RunFileDialog(bool save);
    TData& Data;
};

class TFileOpenDialog : public TOpenSaveDialog {
public:
    TFileOpenDialog(TWindow* parent, TData& data, TResId templateId = 0, const char* title = nullptr,
                    TModule* module = nullptr)
        : TOpenSaveDialog(parent, data, templateId, title, module) {}
    int Execute() override { return RunFileDialog(false); }
};

class TFileSaveDialog : public TOpenSaveDialog {
public:
    TFileSaveDialog(TWindow* parent, TData& data, TResId templateId = 0, const char* title = nullptr,
                    TModule* module = nullptr)
        : TOpenSaveDialog(parent, data, templateId, title, module) {}
    int Execute() override { return RunFileDialog(true); }
};
