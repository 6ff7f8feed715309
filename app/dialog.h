// The dialog base of every option dialog: placed on the screen (a cascade over a parent dialog,
// centred over a main window, kept on the screen), its caption and labels translated, context help
// on F1 and the "&Help" button, and optionally the whole surface acting as an OK button.
#pragma once
#include "platform/win/dialog.h"

class TZazData;

class TZazDialog : public TDialog {
public:
    enum { CmHelp = IDHELP };

    TZazDialog(TWindow* parent, TResId resId, TModule* module = nullptr);

    void SetupWindow() override;
    bool Create() override;
    UINT TransferData(TTransferDirection direction) override { return TDialog::TransferData(direction); }
    LRESULT EvCommand(UINT id, HWND hWndCtl, UINT notifyCode) override;
    void EvKeyDown(UINT key, UINT repeatCount, UINT flags) override;
    void EvLButtonDown(UINT modKeys, const TPoint& point) override;
    void EvLButtonUp(UINT modKeys, const TPoint& point) override;
    void EvMouseMove(UINT modKeys, const TPoint& point) override;
    virtual void CmZazHelp();

    void Press();
    void Release();
    bool IsPressed() const { return Pressed; }

    // The configuration registry, for the dialogs that edit its profiles (built on first use).
    TZazData& GetZazData();

protected:
    // Moves the dialog where it belongs, without resizing it.
    void Place();
    bool PressSurface = false;
    bool Captured = false;
    bool Pressed = false;
    TZazData* Registry = nullptr;
};
