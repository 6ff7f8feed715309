// The language submenu of a frame: the installed translation files listed as commands 701 and up
// beside 700 "English", the translation switched when one is chosen and remembered in
// "language.ini", and the whole menu bar shown translated. Also the progress window shown while a
// translation index is compiled.
#pragma once
#include "util/langtrans.h"
#include <memory>
#include <string>

class TFrameWindow;
class XLogBase;

// What the switch asks of the frame: its window layout stored and reopened around the switch, and
// the switch admitted as a long operation (refused while another runs or before start-up is done).
class TLanguageMenuHost {
public:
    virtual ~TLanguageMenuHost() = default;
    virtual void StoreLayout() {}
    virtual void ReloadLayout() {}
    virtual bool BeginLongOperation() { return true; }
    virtual void EndLongOperation() {}
};

class TLanguageMenu {
public:
    enum { CmEnglish = 700, CmFirstLanguage = 701, MarkSubmenu = 699, MarkFirstEntry = 698 };

    struct TDirs {
        std::string Doc;  // the translation files "lang_%s.txt"
        std::string Data; // the index "language.idx"
        std::string Ini;  // "language.ini"
    };

    // Takes the frame's current menu as the English menu (kept unchanged, destroyed with this object)
    // and answers the language commands in the frame's command table.
    TLanguageMenu(TFrameWindow& frame, XLogBase& log, TDirs dirs, TLanguageMenuHost* host = nullptr);
    ~TLanguageMenu();
    TLanguageMenu(const TLanguageMenu&) = delete;
    TLanguageMenu& operator=(const TLanguageMenu&) = delete;

    void FindLanguageFiles();
    void SetTranslationLanguage(int index);
    void CmZazLanguage(unsigned id);
    bool IsLanguageCommand(unsigned id) const;
    void CreateForeignMenu();
    void RestoreEnglishMenu();
    void FillLanguageMenu();

    const TLangArray& GetLanguages() const { return Languages; }
    int GetCurrentLanguage() const { return Current; }

private:
    void ShowCopy(bool translate);
    TFrameWindow& Frame;
    XLogBase& Log;
    TDirs Dirs;
    TLanguageMenuHost* Host;
    TLanguageMenuHost NoHost;
    TLangArray Languages;
    int Current = -1;
    struct HMENU__* English = nullptr;
    std::shared_ptr<bool> Alive = std::make_shared<bool>(true);
};

// Makes compiling a translation index show its progress window (dialog 111: the language, the line
// and a spinner). Safe to call more than once.
void InstallLanguageProgressWindow();
