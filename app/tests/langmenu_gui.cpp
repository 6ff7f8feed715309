// The language submenu of a frame: the languages found, the switch from the menu, the translated
// menu bar and dialogs, what "language.ini" remembers, and the index's progress window.
#include "app/dialog.h"
#include "app/langmenu.h"
#include "app/tests/dlgtest.h"
#include "platform/profile.h"
#include "platform/win/frame.h"
#include "platform/win/menu.h"
#include "util/langindex.h"
#include <filesystem>
#include <fstream>

namespace {

kaztest::TPrivateRunDirectory privateRunDirectory;

const char* kGerman =
    "# Language: de\n# English name: German\n# Native name: Deutsch\n# Translators: Someone\n\n"
    "\"&File\"\nde: \"&Datei\"\n\n"
    "\"&Language\"\nde: \"&Sprache\"\n\n"
    "\"English\"\nde: \"Englisch\"\n\n"
    "\"Options\"\nde: \"Optionen\"\n\n";
const char* kLithuanian =
    "# Language: lt\n# English name: Lithuanian\n# Native name: Lietuviu\n# Translators: Kitas\n\n"
    "\"&File\"\nlt: \"&Failas\"\n\n";

class TRefusingHost : public TLanguageMenuHost {
public:
    bool BeginLongOperation() override { return Admit; }
    void StoreLayout() override { ++Stored; }
    void ReloadLayout() override { ++Reloaded; }
    bool Admit = true;
    int Stored = 0, Reloaded = 0;
};

class LangMenuTest : public kaztest::TDialogTest {
protected:
    void SetUp() override {
        TDialogTest::SetUp();
        for (const char* d : {"doc", "data", "ini"})
            std::filesystem::create_directories(Scratch / d);
        std::ofstream(Scratch / "doc/lang_de.txt", std::ios::binary) << kGerman;
        std::ofstream(Scratch / "doc/LANG_LT.TXT", std::ios::binary) << kLithuanian;
        std::ofstream(Scratch / "doc/lang_none.txt", std::ios::binary) << "# Language: xx\n\n"; // incomplete
        App->SetMenu(1, {{"&File",
                          {{"&Language", {{"English", TLanguageMenu::CmEnglish}}, TLanguageMenu::MarkSubmenu},
                           {"&Open", 101},
                           {},
                           {"E&xit", 102}},
                          TLanguageMenu::MarkFirstEntry},
                         {"&Help", {{"&About", 556}}}});
        Main = new TFrameWindow(nullptr, "Vesk");
        Main->AssignMenu(1);
        Main->Create();
    }
    void TearDown() override {
        Menu.reset();
        delete Main;
        TDialogTest::TearDown();
    }
    void Attach(TLanguageMenuHost* host = nullptr) {
        Menu = std::make_unique<TLanguageMenu>(
            *Main, Log, TLanguageMenu::TDirs{Scratch / "doc", Scratch / "data", Scratch / "ini"}, host);
        Menu->FindLanguageFiles();
    }
    std::string Text(HMENU m, int pos) {
        char buf[100] = "";
        GetMenuString(m, unsigned(pos), buf, sizeof buf, MF_BYPOSITION);
        return buf;
    }
    HMENU File() { return GetSubMenu(Main->GetMenu(), 0); }
    HMENU Languages() { return GetSubMenu(File(), 0); }
    std::string Remembered() {
        char buf[20] = "?";
        GetPrivateProfileString("Language", "Current", "?", buf, sizeof buf,
                                (Scratch / "ini/language.ini").c_str());
        return buf;
    }
    bool Checked(unsigned id) {
        TCommandEnabler ce(id);
        Main->EvCommandEnable(ce);
        return ce.Enabled && ce.Check == TCommandEnabler::Checked;
    }
    TFrameWindow* Main = nullptr;
    std::unique_ptr<TLanguageMenu> Menu;
};

TEST_F(LangMenuTest, ListsTheLanguagesSortedAfterEnglish) {
    Attach();
    HMENU langs = Languages();
    ASSERT_EQ(GetMenuItemCount(langs), 4);
    EXPECT_EQ(Text(langs, 0), "English (English)");
    EXPECT_TRUE(GetMenuState(langs, 1, MF_BYPOSITION) & MF_SEPARATOR);
    EXPECT_EQ(Text(langs, 2), "German (Deutsch)");
    EXPECT_EQ(GetMenuItemID(langs, 2), 701u);
    EXPECT_EQ(Text(langs, 3), "Lithuanian (Lietuviu)");
    EXPECT_EQ(GetMenuItemID(langs, 3), 702u);
    EXPECT_TRUE(Checked(700));
    EXPECT_FALSE(Checked(701));
    TCommandEnabler beyond(703);
    Main->EvCommandEnable(beyond);
    EXPECT_FALSE(beyond.Enabled);
}

TEST_F(LangMenuTest, ChoosingALanguageTranslatesTheRunningMenuAndDialogs) {
    Attach();
    Main->SendCommand(701);
    EXPECT_TRUE(TLanguageTranslation::IsTranslation());
    EXPECT_EQ(Remembered(), "de");
    EXPECT_TRUE(Checked(701));
    EXPECT_FALSE(Checked(700));
    EXPECT_EQ(Text(Main->GetMenu(), 0), "&Datei");
    EXPECT_EQ(Text(Main->GetMenu(), 1), "&Help"); // no translation: the English text stays
    EXPECT_EQ(Text(File(), 0), "&Sprache (Language)");
    EXPECT_EQ(Text(File(), 1), "&Open");
    HMENU langs = Languages();
    ASSERT_EQ(GetMenuItemCount(langs), 4); // rebuilt from the English menu: listed once
    EXPECT_EQ(Text(langs, 0), "English (Englisch)");
    App->SetDialog(9, {"Options", {{TDialogItemRes::DefPushButton, IDOK, "OK"}}});
    std::string caption;
    kazwin::SetDialogResponder([&](TDialog& d) {
        caption = d.GetCaption();
        return IDOK;
    });
    TZazDialog(Main, 9).Execute();
    EXPECT_EQ(caption, "Optionen");
    // The other language, a file whose name differs in case.
    Main->SendCommand(702);
    EXPECT_EQ(Remembered(), "lt");
    EXPECT_EQ(Text(Main->GetMenu(), 0), "&Failas");
    EXPECT_EQ(Text(File(), 0), "&Language (Language)");
}

TEST_F(LangMenuTest, EnglishAgainAndTheCurrentChoice) {
    Attach();
    Main->SendCommand(701);
    std::filesystem::remove(Scratch / "ini/language.ini");
    Main->SendCommand(701); // already current: nothing at all
    EXPECT_FALSE(std::filesystem::exists(Scratch / "ini/language.ini"));
    Main->SendCommand(700);
    EXPECT_FALSE(TLanguageTranslation::IsTranslation());
    EXPECT_EQ(Remembered(), "");
    EXPECT_TRUE(Checked(700));
    EXPECT_EQ(Text(Main->GetMenu(), 0), "&File");
    EXPECT_EQ(Text(File(), 0), "&Language");
}

TEST_F(LangMenuTest, RefusedSwitchChangesNothingButTheFile) {
    TRefusingHost host;
    Attach(&host);
    Main->SendCommand(701);
    EXPECT_EQ(host.Stored, 1);
    EXPECT_EQ(host.Reloaded, 1);
    host.Admit = false;
    Main->SendCommand(702);
    EXPECT_EQ(Menu->GetCurrentLanguage(), 0);
    EXPECT_EQ(Text(Main->GetMenu(), 0), "&Datei");
    EXPECT_EQ(Remembered(), "de"); // rewritten with the unchanged choice
    EXPECT_EQ(host.Reloaded, 2);
    Main->SendCommand(700); // English is never refused
    EXPECT_FALSE(TLanguageTranslation::IsTranslation());
}

TEST_F(LangMenuTest, LanguageAlreadyActiveAtStartIsMarked) {
    ASSERT_EQ(TLanguageTranslation::SetTranslationFile(Log, (Scratch / "doc/LANG_LT.TXT").c_str(),
                                                       (Scratch / "data/language.idx").c_str(), "LT", 0),
              1);
    Attach();
    EXPECT_EQ(Menu->GetCurrentLanguage(), 1);
    EXPECT_TRUE(Checked(702));
    EXPECT_EQ(Text(Main->GetMenu(), 0), "&Failas");
}

TEST_F(LangMenuTest, SubmenuMarkedItselfAndNoFiles) {
    App->SetMenu(2, {{"&Language", {{"English", TLanguageMenu::CmEnglish}}, TLanguageMenu::MarkSubmenu}});
    Main->AssignMenu(2);
    Attach();
    HMENU langs = GetSubMenu(Main->GetMenu(), 0);
    EXPECT_EQ(GetMenuItemCount(langs), 4);
    Menu.reset();
    std::filesystem::remove_all(Scratch / "doc");
    Main->AssignMenu(2);
    Attach();
    EXPECT_EQ(GetMenuItemCount(GetSubMenu(Main->GetMenu(), 0)), 1); // only "English"
}

TEST_F(LangMenuTest, TranslateMenuKeepsSeparatorsAndUntranslatedItems) {
    ASSERT_TRUE(Translate({{"&Open", "&Oeffnen"}, {"Tools", "Werkzeuge"}}));
    HMENU m = CreateMenu();
    HMENU tools = CreatePopupMenu();
    AppendMenu(tools, MF_STRING, 5, "&Open");
    AppendMenu(tools, MF_SEPARATOR, 0, nullptr);
    AppendMenu(tools, MF_STRING, 6, "&Close");
    AppendMenu(m, MF_POPUP, reinterpret_cast<uintptr_t>(tools), "Tools");
    EXPECT_EQ(TLanguageTranslation::TranslateMenuLanguage(Log, m), 1);
    EXPECT_EQ(Text(m, 0), "Werkzeuge");
    EXPECT_EQ(GetSubMenu(m, 0), tools);
    EXPECT_EQ(Text(tools, 0), "&Oeffnen");
    EXPECT_EQ(GetMenuItemID(tools, 0), 5u);
    EXPECT_TRUE(GetMenuState(tools, 1, MF_BYPOSITION) & MF_SEPARATOR);
    EXPECT_EQ(Text(tools, 2), "&Close");
    DestroyMenu(m);
}

TEST_F(LangMenuTest, ProgressWindowShowsTheLanguage) {
    InstallLanguageProgressWindow();
    TLangOptions o;
    TLanguageTranslation::ReadLangOptions(o, (Scratch / "doc/lang_de.txt").c_str(), nullptr);
    TInfoDialog info;
    info.Open(o);
    ASSERT_TRUE(info.IsOpen());
    TWindow* w = kazwin::FindWindowByCaption("Compiling language index...");
    ASSERT_NE(w, nullptr);
    char text[100] = "";
    static_cast<TStatic*>(kazwin::FindWindowById(101, w))->GetText(text, sizeof text);
    EXPECT_STREQ(text, "German / Deutsch / de");
    info.Close();
    EXPECT_EQ(kazwin::FindWindowByCaption("Compiling language index..."), nullptr);
}

} // namespace
