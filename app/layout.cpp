// Window layouts kept in "winorder.x".
#include "app/layout.h"
#include "app/application.h"
#include "app/frame.h"
#include "platform/profile.h"
#include "platform/win/gadget.h"
#include "util/cmdline.h"
#include "util/strings.h"
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

namespace {
constexpr unsigned PlacementSize = 80;
constexpr unsigned CaptionSize = 80; // 79 characters
constexpr int ServerAppId = 31;

int Clamp(int n) {
    return n < 0 ? 0 : n > TWinOrder::Layouts ? TWinOrder::Layouts : n;
}
} // namespace

// ---- TWinOrderProfile

TWinOrderProfile::TWinOrderProfile(TProfileFullPath& path) : TProfile(path, DefaultProfileName()) {
    SetGeneralTag(nullptr);
    SetLayoutTag(nullptr);
}

void TWinOrderProfile::SetGeneralTag(const char* tag) {
    SetTag(GeneralName(), tag, generalTag, TagSize, generalSection, SectionSize);
}

void TWinOrderProfile::SetLayoutTag(const char* tag) {
    SetTag(LayName(), tag, layoutTag, TagSize, layoutSection, SectionSize);
}

// ---- TWinPlacement

int TWinPlacement::Parse(const char* text) {
    TWinPlacement p;
    char extra;
    if (text &&
        std::sscanf(text, "%d %d %d %d %d %c", &p.show, &p.left, &p.top, &p.width, &p.height, &extra) == 5) {
        *this = p;
        return 1;
    }
    *this = TWinPlacement();
    return 0;
}

void TWinPlacement::Format(char* buf, unsigned size) const {
    std::snprintf(buf, size, "%d %d %d %d %d", show, left, top, width, height);
}

void TWinPlacement::FromWindow(const WINDOWPLACEMENT& place) {
    show = int(place.showCmd);
    left = place.rcNormalPosition.left;
    top = place.rcNormalPosition.top;
    width = place.rcNormalPosition.Width();
    height = place.rcNormalPosition.Height();
}

// ---- TWinOrder

TWinOrder::TWinOrder(TZazFrameWindow& frame) : frame(&frame), profile(frame.GetProfilePaths()) {
    // A new file gets the header every INI file carries.
    if (!profile.Initialize()) profile.Create();
}

void TWinOrder::SetGeneralSection() {
    profile.SetGeneralTag(frame->GetCmdOptions().title);
}

void TWinOrder::AddButtons(TControlBar& bar) {
    if (buttonsAdded) return;
    buttonsAdded = true;
    bar.Insert(*new TSeparatorGadget(6));
    for (int i = 0; i <= Layouts; ++i) {
        layoutButtons[i] = new TButtonGadget(CmNoLayout + i, CmNoLayout + i, TButtonGadget::Exclusive);
        bar.Insert(*layoutButtons[i]);
    }
    SetGeneralSection();
    SelectLayout(profile.GetInt(profile.GetGeneralSection(), TWinOrderProfile::LayoutName(), 0));
}

void TWinOrder::SelectLayout(int n) {
    currentLayout = Clamp(n);
    if (buttonsAdded)
        for (int i = 0; i <= Layouts; ++i)
            if (layoutButtons[i])
                layoutButtons[i]->SetButtonState(i == currentLayout ? TButtonGadget::Down
                                                                    : TButtonGadget::Up);
    char tag[TWinOrderProfile::TagSize];
    std::snprintf(tag, sizeof tag, "%s %d", frame->GetCmdOptions().title, int(currentLayout));
    profile.SetLayoutTag(tag);
}

int TWinOrder::SwitchLayout(int n) {
    n = Clamp(n);
    if (n == currentLayout) return 0;
    StoreWindowOrder(n != 0);
    SelectLayout(n);
    SetGeneralSection();
    profile.WriteInt(profile.GetGeneralSection(), TWinOrderProfile::LayoutName(), currentLayout);
    RestoreLayout();
    return 1;
}

int TWinOrder::IsLayoutStored() {
    SetGeneralSection();
    char value[20];
    profile.GetString(profile.GetGeneralSection(), TWinOrderProfile::LayoutName(), value, sizeof value);
    return *value ? 1 : 0;
}

TZazChildWindowOwner* TWinOrder::FindOwnerByTitle(const char* title) {
    for (TZazChildWindowOwner* o = frame->GetFirstChainItem(); o; o = o->GetNextChainItem())
        if (o->IsWindowTitle(title)) return o;
    return nullptr;
}

TZazChildWindowOwner* TWinOrder::FindOwnerById(int id) {
    for (TZazChildWindowOwner* o = frame->GetFirstChainItem(); o; o = o->GetNextChainItem())
        if (o->GetWindowId() == id) return o;
    return nullptr;
}

void TWinOrder::Put(const char* section, const char* key, const char* value) {
    if (batching == 0) {
        char now[TWinOrderProfile::SectionSize + OrderSize];
        if (!profile.GetString(section, key, now, sizeof now) || std::strcmp(now, value) != 0)
            profile.WriteString(section, key, value);
        return;
    }
    for (PendingWrite& w : pending)
        if (strcasecmp(w.section.c_str(), section) == 0 && strcasecmp(w.key.c_str(), key) == 0) {
            w.value = value;
            return;
        }
    pending.push_back({section, key, value});
}

void TWinOrder::Commit() {
    std::vector<ProfileEntryWrite> writes;
    for (const PendingWrite& w : pending) {
        char now[TWinOrderProfile::SectionSize + OrderSize];
        if (profile.GetString(w.section.c_str(), w.key.c_str(), now, sizeof now) && w.value == now) continue;
        writes.push_back({w.section.c_str(), w.key.c_str(), w.value.c_str()});
    }
    if (!writes.empty() && *profile.GetFullPath())
        WritePrivateProfileStrings(writes.data(), writes.size(), profile.GetFullPath());
    pending.clear();
}

void TWinOrder::StoreWindowOrder(int close) {
    ++batching;
    StoreFrame();
    std::string order;
    if (TMDIClient* client = frame->GetMDIClient())
        for (TMDIChild* child : client->GetChildrenInZOrder()) {
            char caption[CaptionSize];
            child->GetWindowText(caption, sizeof caption);
            TZazChildWindowOwner* owner = FindOwnerByTitle(caption);
            if (!owner || owner->GetWindowId() == 0) continue;
            order += ' ';
            order += std::to_string(owner->GetWindowId());
            if (!owner->IsWindowOpen()) continue;
            if (close)
                owner->CloseWindow(); // stores its position while it closes
            else
                StorePosition(*owner->GetChildWindow());
        }
    Put(profile.GetGeneralSection(), TWinOrderProfile::LayoutName(), std::to_string(currentLayout).c_str());
    if (currentLayout != 0) {
        char text[OrderSize];
        szcopy(text, order.c_str(), sizeof text);
        LeaveOneSpace(text);
        Put(profile.GetLayoutSection(), TWinOrderProfile::OrderName(), text);
    }
    if (close) currentLayout = 0;
    if (--batching == 0) Commit();
}

int TWinOrder::RestoreLayout() {
    if (currentLayout == 0) return 0;
    char text[OrderSize];
    profile.GetString(profile.GetLayoutSection(), TWinOrderProfile::OrderName(), text, sizeof text);
    int ids[MaxOrderIds];
    int count = 0;
    for (char* p = std::strtok(text, " \t,"); p && count < MaxOrderIds; p = std::strtok(nullptr, " \t,"))
        ids[count++] = std::atoi(p);
    for (int i = count; i-- > 0;)
        if (ids[i] != 0)
            if (TZazChildWindowOwner* owner = FindOwnerById(ids[i])) owner->OpenWindow();
    if (profile.GetInt(profile.GetGeneralSection(), TWinOrderProfile::ChildMaxName(), 0) == 1)
        if (TMDIClient* client = frame->GetMDIClient())
            if (TMDIChild* active = client->GetActiveMDIChild()) active->Show(SW_SHOWMAXIMIZED);
    return 1;
}

void TWinOrder::StoreFrame() {
    SetGeneralSection();
    WINDOWPLACEMENT place;
    if (frame->GetWindowPlacement(&place)) {
        TWinPlacement p;
        p.FromWindow(place);
        char text[PlacementSize];
        p.Format(text, sizeof text);
        Put(profile.GetGeneralSection(), TWinOrderProfile::FrameName(), text);
    }
    TMDIClient* client = frame->GetMDIClient();
    TMDIChild* active = client ? client->GetActiveMDIChild() : nullptr;
    Put(profile.GetGeneralSection(), TWinOrderProfile::ChildMaxName(),
        active && active->IsZoomed() ? "1" : "0");
}

void TWinOrder::LoadFrame() {
    if (frame->IsWindow()) return;
    SetGeneralSection();
    char text[PlacementSize];
    profile.GetString(profile.GetGeneralSection(), TWinOrderProfile::FrameName(), text, sizeof text);
    TWinPlacement p;
    TKazorinCmdOptions& options = frame->GetCmdOptions();
    if (p.Parse(text)) {
        frame->Attr.X = p.left;
        frame->Attr.Y = p.top;
        frame->Attr.W = p.width;
        frame->Attr.H = p.height;
    } else if (options.appId == ServerAppId) {
        int caption = GetSystemMetrics(SM_CYCAPTION);
        frame->Attr.X = frame->Attr.Y = caption;
        frame->Attr.W = GetSystemMetrics(SM_CXFULLSCREEN) - 2 * caption;
        frame->Attr.H = GetSystemMetrics(SM_CYFULLSCREEN) - 2 * caption;
    }
    if (options.showCommand != TKazorinCmdOptions::ShowNormal)
        frame->GetZazApplication().nCmdShow = options.showCommand;
}

void TWinOrder::StorePosition(TZazChildWindow& child) {
    TZazChildWindowOwner* owner = child.GetOwner();
    if (currentLayout == 0 || !owner || owner->GetWindowId() == 0) return;
    WINDOWPLACEMENT place;
    if (!child.GetWindowPlacement(&place)) return;
    TWinPlacement p;
    p.FromWindow(place);
    char key[16], text[PlacementSize];
    std::snprintf(key, sizeof key, "%d", owner->GetWindowId());
    p.Format(text, sizeof text);
    Put(profile.GetLayoutSection(), key, text);
}

void TWinOrder::LoadPosition(TZazChildWindow& child) {
    TZazChildWindowOwner* owner = child.GetOwner();
    // Layout 1 reopens its windows in their order but at the default places.
    if (currentLayout == 0 || currentLayout == 1 || !owner || owner->GetWindowId() == 0) return;
    char key[16], text[PlacementSize];
    std::snprintf(key, sizeof key, "%d", owner->GetWindowId());
    profile.GetString(profile.GetLayoutSection(), key, text, sizeof text);
    TWinPlacement p;
    if (!p.Parse(text)) return;
    child.Attr.X = p.left;
    child.Attr.Y = p.top;
    child.Attr.W = p.width;
    child.Attr.H = p.height;
}

int TWinOrder::GetCells(TZazChildWindowOwner& owner, TStringCat& text) {
    char key[16];
    std::snprintf(key, sizeof key, "%d", owner.GetWindowId());
    return profile.GetString(TWinOrderProfile::CellName(), key, text);
}

int TWinOrder::PutCells(TZazChildWindowOwner& owner, const TStringCat& text) {
    char key[16];
    std::snprintf(key, sizeof key, "%d", owner.GetWindowId());
    return profile.WriteString(TWinOrderProfile::CellName(), key, text);
}

// ---- TStoreReloadLayout

TStoreReloadLayout::TStoreReloadLayout(TZazFrameWindow& frame) : frame(&frame), layouts(frame.GetWinOrder()) {
    TMDIClient* client = frame.GetMDIClient();
    TMDIChild* active = client ? client->GetActiveMDIChild() : nullptr;
    childMaximized = active && active->IsZoomed();
    savedLayout = layouts ? layouts->GetCurrentLayout() : 0;
    if (layouts) layouts->StoreWindowOrder(1);
}

TStoreReloadLayout::~TStoreReloadLayout() {
    if (!layouts) return;
    layouts->SwitchLayout(savedLayout);
    if (childMaximized)
        if (TMDIClient* client = frame->GetMDIClient())
            if (TMDIChild* active = client->GetActiveMDIChild()) active->Show(SW_SHOWMAXIMIZED);
}
