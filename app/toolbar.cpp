// The extra tool bar: the button records from "extevent.ini", the gadgets with their pictures and
// hints, and the commands 600 and up.
#include "app/toolbar.h"

#include "app/application.h"
#include "app/eventlist.h"
#include "app/frame.h"
#include "platform/win/dc.h"
#include "platform/win/dib.h"
#include "util/path.h"
#include "util/strings.h"
#include "util/stringtable.h"

#include <cstring>

namespace {

void CopyCut(char* to, unsigned size, const char* from) {
    size_t n = from ? strnlen(from, size - 1) : 0;
    if (n) memcpy(to, from, n);
    to[n] = 0;
}

// The icon drawn on the window background in a bitmap of the system icon size.
TDib* IconGlyph(HICON icon) {
    int w = GetSystemMetrics(SM_CXICON), h = GetSystemMetrics(SM_CYICON);
    auto* dib = new TDib(w > 0 ? w : 32, h > 0 ? h : 32, TColor(GetSysColor(COLOR_WINDOW)));
    {
        TMemoryDC dc(*dib);
        DrawIcon(dc, 0, 0, icon);
    }
    return dib;
}

} // namespace

// ---- the bar

TExtraBar::TExtraBar(TLogWrite& log, TExtraBarCallback& callback, TProfileFullPath& path)
    : TLogOwner(log), callback(callback), profilePath(path), profile(path) {}

TExtraBar::~TExtraBar() {
    DeleteButtonData();
}

void TExtraBar::DeleteButtonData() {
    buttons.reset();
    count = 0;
    nextId = firstId;
}

void TExtraBar::LoadButtonData() {
    DeleteButtonData();
    TStringList tags(2000, 2000);
    profile.GetTagList(TExternalEventProfile::ExternalEvent(), tags);
    tags.Sort();
    if (!tags.GetCount()) return;
    unsigned room = tags.GetCount() < MaxButtons ? tags.GetCount() : MaxButtons;
    buttons = std::make_unique<TExtraButtonData[]>(room);
    count = 0;
    firstId = nextId = FirstCommandId;
    for (unsigned i = 0; i < tags.GetCount() && unsigned(count) < room; ++i) {
        TExternalEventOptions options{};
        profile.GetData(options, tags.GetString(i));
        if (!options.AddButton) continue;
        TExtraButtonData& b = buttons[count++];
        memset(&b, 0, sizeof b);
        CopyCut(b.Tag, sizeof b.Tag, options.Tag);
        CopyCut(b.Name, sizeof b.Name, options.Name);
        CopyCut(b.DibFile, sizeof b.DibFile, options.DibFile);
        b.CommandId = nextId++;
    }
}

void TExtraBar::CreateButtons(TControlBar* bar) {
    if (!buttons) LoadButtonData();
    if (!buttons || !count || !bar) return;
    for (int i = 0; i < count; ++i) {
        TExtraButtonData& b = buttons[i];
        TExternalEventOptions options{};
        profile.GetData(options, b.Tag);
        TPath picture;
        if (*options.DibFile) {
            callback.GetExtraBarToolFile(picture, options.DibFile);
            if (!*picture.GetPath())
                log.Printf(*log.errorLevel, "Tool bar picture path longer than %u bytes: %s",
                           kPathFieldSize - 1, options.DibFile);
        }
        CopyCut(options.DibFile, sizeof options.DibFile, picture.GetPath());
        bar->Insert(*new TSeparatorGadget(i == 0 ? 6 : 3));
        bar->Insert(
            *new TZazGadget(*this, b.CommandId, options, TButtonGadget::Command, 1, TButtonGadget::Up, 0));
    }
}

int TExtraBar::IsCommand(unsigned id) const {
    return buttons && count && id >= firstId && id < nextId;
}

int TExtraBar::DoCommand(unsigned id) {
    if (!IsCommand(id)) return 0;
    StartProgram(buttons[id - firstId]);
    return 1;
}

int TExtraBar::StartProgram(TExtraButtonData& record) {
    callback.StartExtraBarProgram(record.Tag);
    return 1;
}

// ---- the gadget

TZazGadget::TZazGadget(TExtraBar& bar, unsigned id, TExternalEventOptions& options, TButtonGadget::TType type,
                       int enabled, TButtonGadget::TState state, int repeat)
    : TLogOwner(bar.GetLog()), TButtonGadget(TResId(id), int(id), type, enabled != 0, state, repeat != 0),
      bar(bar) {
    CopyCut(tag, sizeof tag, options.Tag);
    CopyCut(name, sizeof name, options.Name);
    if (*options.DibFile) {
        auto dib = std::make_unique<TDib>(options.DibFile);
        if (dib->IsOK()) {
            dib->MapUIColors(TDib::MapFace | TDib::MapText | TDib::MapShadow | TDib::MapHighlight);
            glyph = std::move(dib);
            source = FromBitmap;
        }
    }
    if (!glyph) {
        HICON icon = *options.DibFile ? ExtractIcon(bar.GetCallback().GetExtraBarModule(), options.DibFile, 0)
                                      : nullptr;
        if (icon) {
            glyph.reset(IconGlyph(icon));
            DestroyIcon(icon);
            source = FromIcon;
        } else {
            glyph.reset(IconGlyph(LoadIcon(nullptr, IDI_QUESTION)));
            source = FromQuestionMark;
        }
    }
}

TZazGadget::~TZazGadget() = default;

void TZazGadget::SetZazGadgetHint(int on) {
    bar.GetCallback().SetExtraBarStatusText(on ? name : nullptr);
}

void TZazGadget::MouseEnter(UINT modKeys, const TPoint& point) {
    TButtonGadget::MouseEnter(modKeys, point);
    SetZazGadgetHint(1);
}

void TZazGadget::MouseLeave(UINT modKeys, const TPoint& point) {
    TButtonGadget::MouseLeave(modKeys, point);
    SetZazGadgetHint(0);
}

void TZazGadget::BeginPressed(const TPoint& point) {
    pressed = true;
    TButtonGadget::BeginPressed(point);
}

// ---- the engine's callback

void TExtraBarEventCallback::StartExtraBarProgram(const char* record) {
    events.StartEvent(record);
}

void TExtraBarEventCallback::GetExtraBarToolFile(TPath& path, const char* name) {
    frame.GetToolFile(path, name);
}

void TExtraBarEventCallback::SetExtraBarStatusText(const char* text) {
    if (TZazStatusBar* status = frame.GetStatusBar()) status->SetHintText(text ? text : "");
}

TModule* TExtraBarEventCallback::GetExtraBarModule() {
    return &frame.GetZazApplication();
}
