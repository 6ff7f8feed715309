// The language menu, menu translation and the translation index's progress window.
#include "app/langmenu.h"
#include "platform/win/dialog.h"
#include "platform/win/frame.h"
#include "platform/win/menu.h"
#include "platform/win/testing.h"
#include "util/ini.h"
#include "util/langindex.h"
#include "util/log.h"
#include "util/strings.h"
#include <cctype>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

int TLanguageTranslation::TranslateMenuLanguage(XLogBase& log, HMENU menu) {
    if (!IsMenu(menu)) return 0;
    int n = GetMenuItemCount(menu);
    for (int pos = 0; pos < n; ++pos) {
        char text[100];
        if (GetMenuString(menu, unsigned(pos), text, sizeof text, MF_BYPOSITION) <= 0)
            continue; // separators too
        HMENU popup = GetSubMenu(menu, pos);
        char translated[1000];
        if (Translate(text, translated, sizeof translated)) {
            if (popup) {
                // A pop-up keeps the identifier that marks it (the language submenu's 698 and 699).
                unsigned mark = menu->Items[size_t(pos)].Id;
                ModifyMenu(menu, unsigned(pos), MF_BYPOSITION | MF_POPUP, reinterpret_cast<uintptr_t>(popup),
                           translated);
                menu->Items[size_t(pos)].Id = mark;
            } else {
                ModifyMenu(menu, unsigned(pos), MF_BYPOSITION | MF_STRING, GetMenuItemID(menu, pos),
                           translated);
            }
        }
        if (popup) TranslateMenuLanguage(log, popup);
    }
    return 1;
}

namespace {
bool EqualNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (tolower((unsigned char)*a) != tolower((unsigned char)*b)) return false;
    return *a == *b;
}

bool IsLangFileName(const char* name) {
    size_t n = strlen(name);
    if (n < 9) return false; // "lang_" + at least one character + ".txt"
    std::string low(name);
    for (char& c : low)
        c = char(tolower((unsigned char)c));
    return low.compare(0, 5, "lang_") == 0 && low.compare(n - 4, 4, ".txt") == 0;
}

// The file of the folder with that name, found without regard to case; "" when there is none.
std::string FindNoCase(const std::string& dir, const std::string& name) {
    std::string exact = dir + "/" + name;
    struct stat st;
    if (stat(exact.c_str(), &st) == 0) return exact;
    std::string found;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (EqualNoCase(e->d_name, name.c_str())) {
                found = dir + "/" + e->d_name;
                break;
            }
        closedir(d);
    }
    return found;
}

// The progress window: a small modeless dialog of three texts.
class TInfoWindow : public TInfoDialogWindow {
public:
    // The texts of dialog 111: the language, the line and the spinner.
    TInfoWindow() : Dialog(nullptr, 0) {
        for (int id : {101, 102, 103})
            new TStatic(&Dialog, id, "", 0, 0, id == 101 ? 240 : 0, 0, 100);
        Dialog.Create();
    }
    void SetTitle(const char* title) override { Dialog.SetWindowText(title); }
    void SetItemText(int id, const char* text) override {
        if (auto* s = dynamic_cast<TStatic*>(Dialog.GetControl(id))) s->SetText(text);
    }
    const char* GetItemText(int id) const override {
        auto* s = dynamic_cast<TStatic*>(Dialog.GetControl(id));
        if (!s) return "";
        s->GetText(Text[id % 4], sizeof Text[0]);
        return Text[id % 4];
    }
    void DispatchMessages() override { kazwin::ProcessEvents(0); }
    TDialog Dialog;
    mutable char Text[4][100] = {};
};

TInfoDialogWindow* MakeInfoWindow() {
    return new TInfoWindow;
}
} // namespace

void InstallLanguageProgressWindow() {
    TInfoDialog::SetWindowFactory(&MakeInfoWindow);
}

TLanguageMenu::TLanguageMenu(TFrameWindow& frame, XLogBase& log, TDirs dirs, TLanguageMenuHost* host)
    : Frame(frame), Log(log), Dirs(std::move(dirs)), Host(host ? host : &NoHost), Languages(log) {
    InstallLanguageProgressWindow();
    English = frame.GetMenu();
    if (English) {
        // The frame shows copies from now on; the English menu stays as it was loaded.
        frame.SetMenu(CopyMenuTree(English));
    }
    for (unsigned id = CmEnglish; id < CmFirstLanguage + TLangArray::MaxLanguages; ++id) {
        frame.AddCommand(id, [this, id, alive = Alive] {
            if (*alive && IsLanguageCommand(id)) CmZazLanguage(id);
        });
        frame.AddCommandEnable(id, [this, id, alive = Alive](TCommandEnabler& ce) {
            if (!*alive) return ce.Enable(false);
            ce.Enable(IsLanguageCommand(id));
            ce.SetCheck(int(id) - CmFirstLanguage == Current ? TCommandEnabler::Checked
                                                             : TCommandEnabler::Unchecked);
        });
    }
    CreateForeignMenu();
}

TLanguageMenu::~TLanguageMenu() {
    *Alive = false; // the frame's table keeps the commands
    if (English && Frame.GetMenu() == English) Frame.SetMenu(nullptr);
    if (English) DestroyMenu(English);
}

bool TLanguageMenu::IsLanguageCommand(unsigned id) const {
    return id >= CmEnglish && id <= unsigned(CmEnglish + Languages.GetCount());
}

void TLanguageMenu::FindLanguageFiles() {
    Languages.Flush();
    if (DIR* d = opendir(Dirs.Doc.c_str())) {
        while (dirent* e = readdir(d)) {
            if (!IsLangFileName(e->d_name)) continue;
            std::string path = Dirs.Doc + "/" + e->d_name;
            struct stat st;
            if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
            TLangOptions options;
            if (TLanguageTranslation::ReadLangOptions(options, path.c_str(), nullptr))
                Languages.AddLanguage(options);
        }
        closedir(d);
    }
    Languages.Sort(1);
    Current = -1;
    TLangOptions active;
    if (TLanguageTranslation::GetLangOptions(active))
        for (int i = 0; i < Languages.GetCount(); ++i)
            if (EqualNoCase(Languages[i].language, active.language)) Current = i;
    CreateForeignMenu();
}

void TLanguageMenu::SetTranslationLanguage(int index) {
    Host->StoreLayout();
    if (index < 0 || index >= Languages.GetCount()) {
        TLanguageTranslation::SetNoTranslation();
        Current = -1;
    } else {
        if (!Host->BeginLongOperation()) {
            Host->ReloadLayout();
            return;
        }
        Current = index;
        const TLangOptions& lang = Languages[index];
        std::string name = std::string("lang_") + lang.language + ".txt";
        std::string text = FindNoCase(Dirs.Doc, name);
        if (text.empty()) text = Dirs.Doc + "/" + name;
        std::string idx = Dirs.Data + "/language.idx";
        InstallLanguageProgressWindow();
        TLanguageTranslation::SetTranslationFile(Log, text.c_str(), idx.c_str(), lang.language, 1);
        Host->EndLongOperation();
    }
    CreateForeignMenu();
    Host->ReloadLayout();
}

void TLanguageMenu::CmZazLanguage(unsigned id) {
    if (int(id) == Current + CmFirstLanguage) return;
    SetTranslationLanguage(int(id) - CmFirstLanguage);
    TLangOptions active;
    TLanguageTranslation::GetLangOptions(active); // cleared under English
    TProfileFullPath path(Dirs.Ini.c_str());
    TProfile profile(path, "language.ini");
    profile.WriteString("Language", "Current", active.language);
    profile.Flush();
}

void TLanguageMenu::ShowCopy(bool translate) {
    if (!English) return;
    HMENU copy = CopyMenuTree(English);
    if (translate) TLanguageTranslation::TranslateMenuLanguage(TLogWrite::GetNoLog(), copy);
    HMENU old = Frame.GetMenu();
    Frame.SetMenu(copy);
    if (old && old != English && old != copy) DestroyMenu(old);
    FillLanguageMenu();
    Frame.DrawMenuBar();
}

void TLanguageMenu::CreateForeignMenu() {
    if (TLanguageTranslation::IsTranslation())
        ShowCopy(true);
    else
        RestoreEnglishMenu();
}

void TLanguageMenu::RestoreEnglishMenu() {
    ShowCopy(false);
}

void TLanguageMenu::FillLanguageMenu() {
    HMENU menu = Frame.GetMenu();
    if (Languages.GetCount() == 0 || !IsMenu(menu)) return;
    HMENU sub = nullptr;
    for (size_t i = 0; i < menu->Items.size() && !sub; ++i) {
        const auto& it = menu->Items[i];
        if (!it.Popup) continue;
        if (it.Id == MarkSubmenu) {
            sub = it.Popup;
        } else if (it.Id == MarkFirstEntry) {
            sub = GetSubMenu(it.Popup, 0);
            if (sub && TLanguageTranslation::IsTranslation()) {
                // Recognisable in any language.
                char caption[100];
                GetMenuString(it.Popup, 0, caption, sizeof caption, MF_BYPOSITION);
                std::string extended = std::string(caption) + " (Language)";
                unsigned mark = it.Popup->Items[0].Id;
                ModifyMenu(it.Popup, 0, MF_BYPOSITION | MF_POPUP, reinterpret_cast<uintptr_t>(sub),
                           extended.substr(0, 99).c_str());
                it.Popup->Items[0].Id = mark;
            }
        }
    }
    if (!sub) return;
    AppendMenu(sub, MF_SEPARATOR, 0, nullptr);
    for (int i = 0; i < Languages.GetCount(); ++i) {
        std::string text = std::string(Languages[i].englishName) + " (" + Languages[i].nativeName + ")";
        AppendMenu(sub, MF_STRING, uintptr_t(CmFirstLanguage + i), text.substr(0, 99).c_str());
    }
    std::string english = std::string("English (") + TLangTrans("English").GetString() + ")";
    ModifyMenu(sub, CmEnglish, MF_BYCOMMAND | MF_STRING, CmEnglish, english.c_str());
}
