// The lines window: the lines of line.ini, one row each, edited through the line dialog and
// opened through the engine.
#pragma once
#include "app/listwin.h"

class TKazorinEngine;
class TLineProfile;
class TModemProfile;

// What the window needs of the engine: opening a line starts its line program, or tells a
// running one to open its port.
class TLineOpener {
public:
    virtual ~TLineOpener() = default;
    virtual int OpenZazLine(const char* tag) = 0;
};

// The engine's own opener.
class TEngineLineOpener : public TLineOpener {
public:
    explicit TEngineLineOpener(TKazorinEngine& engine) : Engine(engine) {}
    int OpenZazLine(const char* tag) override;

private:
    TKazorinEngine& Engine;
};

enum : unsigned { CM_OPENLINE = 761 };

class TSetupLines;

class TSetupLineItem : public TSmartListBoxItem {
public:
    static constexpr unsigned TextSize = 200;

    TSetupLineItem(TSetupLines& window, const char* tag);

    const char* GetListBoxItemKey() override { return Tag; }
    void GetListBoxItemString(TStringCat& text) override;
    void CmSelectedItemCommand(unsigned id) override;
    int CeSelectedItemCommand(unsigned, TCommandEnabler&) override { return 0; }
    int ZazEvKeyDown(unsigned key, unsigned flags) override;
    void ViewListBoxItem() override;
    int AskDeleteItem() override;
    void DeletingListBoxItem() override;

    const char* GetTag() const { return Tag; }
    char* GetText() { return Text; }

private:
    TSetupLines& Window;
    char Tag[2] = {};
    char Text[TextSize] = {};
};

class TSetupLines : public TZazMDIListBox {
public:
    static constexpr unsigned ResId = 1301;
    static constexpr unsigned TagListSize = 5000;

    TSetupLines(TZazFrameWindow& frame, TLineOpener& engine, TLineProfile& lines, TModemProfile& modems);
    ~TSetupLines() override;

    const char* GetWindowTitle() override { return "Lines"; }
    int GetWindowId() override { return int(ResId); }
    void NoteSetupWindow() override;
    void NoteCleanupWindow() override;
    void AddListBoxItem() override;
    void CopyListBoxItem(TSmartListBoxItem* item) override;

    void LoadRows();
    // The line dialog on the tag's record; on OK the rows are read again. 1 on OK.
    int EditLine(const char* tag);
    void DeleteLine(const char* tag);
    void OpenLine(const char* tag) { Engine.OpenZazLine(tag); }

    unsigned GetRowCount() { return GetListBoxData().GetListBoxItemCount(); }
    TSetupLineItem* GetRow(unsigned i) {
        return static_cast<TSetupLineItem*>(GetListBoxData().GetListBoxItem(i));
    }

private:
    void FlushRows();

    TLineOpener& Engine;
    TLineProfile& Lines;
    TModemProfile& Modems;
};
