// The information window: one status line per running activity of a program, each with a short
// title and a text its owner rewrites as the activity goes on. The lines belong to the components
// that made them; deleting one removes its row.
#pragma once
#include "app/listwin.h"
#include "util/log.h"

#include <cstdint>

class TInfoLog;

// Where a component writes its status text without knowing where it is shown.
class TInfoLine {
public:
    virtual ~TInfoLine() = default;
    virtual void SetText(const char* text) = 0;
    virtual const char* GetText() = 0;
};

class TInfoLogLine : public TInfoLine, public TSmartListBoxItem {
public:
    static constexpr unsigned TitleSize = 30;
    static constexpr unsigned TextSize = 100;

    TInfoLogLine(TInfoLog& window, const char* title, int insert = 1);
    ~TInfoLogLine() override;

    void SetTitle(const char* title);
    void SetText(const char* text) override;
    const char* GetText() override { return text; }
    const char* GetTitle() const { return title; }
    void ClearText();
    void UpdateThisLine();
    void GetListBoxItemString(TStringCat& line) override;
    // The line belongs to the component that made it: the list never deletes it, and its delete
    // command stays disabled.
    int AskDeleteItem() override { return 0; }
    int CeSelectedItemCommand(unsigned id, TCommandEnabler& ce) override;
    int IsInserted() const { return inserted; }
    uint64_t GetLastUpdateTick() const { return lastUpdateTick; }
    unsigned long GetLastUpdateTime() const { return lastUpdateTime; }

private:
    TInfoLog& window;
    bool inserted;
    char title[TitleSize] = {};
    char text[TextSize] = {};
    uint64_t lastUpdateTick = 0;
    unsigned long lastUpdateTime = 0;
};

class TInfoLog : public TLogOwner, public TZazMDIListBox {
public:
    static constexpr int WindowId = 1032;

    TInfoLog(TZazFrameWindow& frame, TZazTabItemOwner* tabOwner, TLogWrite& log);

    void InsertLine(TInfoLogLine* line);
    void RemoveLine(TInfoLogLine* line);
    void UpdateLine(TInfoLogLine* line);

    void NoteSetupWindow() override;
    void NoteCleanupWindow() override {}
    const char* GetWindowTitle() override { return "Information"; }
    int GetWindowId() override { return WindowId; }
    int LoadCellSize(TCellSize&) override { return 0; }
};
