// Window layouts: the file "winorder.x" keeps the frame's placement and, for three numbered
// layouts, which child windows were open, topmost first, and where; it also keeps the column
// widths of list windows.
#pragma once
#include "util/ini.h"
#include <cstdint>
#include <string>
#include <vector>

class TButtonGadget;
class TControlBar;
class TStringCat;
class TZazChildWindow;
class TZazChildWindowOwner;
class TZazFrameWindow;
struct WINDOWPLACEMENT;

class TWinOrderProfile : public TProfile {
public:
    static constexpr unsigned TagSize = 80;
    static constexpr unsigned SectionSize = 90;

    explicit TWinOrderProfile(TProfileFullPath& path);

    static const char* DefaultProfileName() { return "winorder.x"; }
    static const char* GeneralName() { return "General"; }
    static const char* FrameName() { return "Frame"; }
    static const char* LayoutName() { return "Layout"; }
    static const char* ChildMaxName() { return "ChildMax"; }
    static const char* LayName() { return "lay"; }
    static const char* OrderName() { return "Order"; }
    static const char* CellName() { return "cell"; }

    void SetGeneralTag(const char* tag);
    void SetLayoutTag(const char* tag);
    const char* GetGeneralSection() const { return generalSection; }
    const char* GetLayoutSection() const { return layoutSection; }

private:
    char generalTag[TagSize];
    char generalSection[SectionSize];
    char layoutTag[TagSize];
    char layoutSection[SectionSize];
};

// A placement as the file keeps it: show command, left, top, width, height.
struct TWinPlacement {
    static constexpr int DefaultShow = 5;
    static constexpr int DefaultPos = -32768;
    static constexpr int DefaultWidth = 200;
    static constexpr int DefaultHeight = 100;

    int show = DefaultShow, left = DefaultPos, top = DefaultPos, width = DefaultWidth, height = DefaultHeight;

    // 1 when the text gives five numbers; otherwise the defaults and 0.
    int Parse(const char* text);
    void Format(char* buf, unsigned size) const;
    void FromWindow(const WINDOWPLACEMENT& place);
};

class TWinOrder {
public:
    static constexpr unsigned CmNoLayout = 560;
    static constexpr int Layouts = 3;
    static constexpr unsigned OrderSize = 200;
    static constexpr int MaxOrderIds = 100;

    explicit TWinOrder(TZazFrameWindow& frame);
    TWinOrder(const TWinOrder&) = delete;
    TWinOrder& operator=(const TWinOrder&) = delete;

    void AddButtons(TControlBar& bar);
    void SelectLayout(int n);
    int SwitchLayout(int n);
    int IsLayoutStored();
    void StoreWindowOrder(int close);
    int RestoreLayout();
    void StoreFrame();
    void LoadFrame();
    void StorePosition(TZazChildWindow& child);
    void LoadPosition(TZazChildWindow& child);
    int GetCells(TZazChildWindowOwner& owner, TStringCat& text);
    int PutCells(TZazChildWindowOwner& owner, const TStringCat& text);

    int GetCurrentLayout() const { return currentLayout; }
    TWinOrderProfile& GetProfile() { return profile; }

private:
    void SetGeneralSection();
    TZazChildWindowOwner* FindOwnerByTitle(const char* title);
    TZazChildWindowOwner* FindOwnerById(int id);
    // Writes of one store go out as one rewrite of the file, and none when nothing changed.
    void Put(const char* section, const char* key, const char* value);
    void Commit();

    struct PendingWrite {
        std::string section, key, value;
    };
    std::vector<PendingWrite> pending;
    int batching = 0;
    TZazFrameWindow* frame;
    TWinOrderProfile profile;
    bool buttonsAdded = false;
    TButtonGadget* layoutButtons[Layouts + 1] = {};
    int currentLayout = 0;
};

// Stores the layout and closes its windows for a while (a rebuild of the menus), then brings the
// windows back.
class TStoreReloadLayout {
public:
    explicit TStoreReloadLayout(TZazFrameWindow& frame);
    ~TStoreReloadLayout();
    TStoreReloadLayout(const TStoreReloadLayout&) = delete;
    TStoreReloadLayout& operator=(const TStoreReloadLayout&) = delete;

private:
    TZazFrameWindow* frame;
    TWinOrder* layouts;
    bool childMaximized;
    int savedLayout;
};
