// The about box, and the help and web commands every program's frame shares: help contents (554),
// context help (555, F1), the about box (556) and the web pages and documents (570 to 573). Help
// files are HTML pages in the documentation folder, opened by the desktop; a topic (a window's or a
// dialog's id) is the page's anchor.
#pragma once
#include "app/dialog.h"
#include <functional>
#include <string>

class TLogWrite;

class TAboutDlg : public TZazDialog {
public:
    enum { ResId = 101 };
    explicit TAboutDlg(TWindow* parent, TModule* module = nullptr);
    void SetupWindow() override;
    static const TDialogRes& DefaultTemplate();
};

// Runs the about box modally over the window.
void KazorinAboutDialog(TWindow* parent);

// The product's web page and file download site (commands 570 and 571).
inline constexpr const char* KazorinWebPage = "https://kazorin.example.org/";
inline constexpr const char* KazorinDownloadPage = "https://kazorin.example.org/files/";

class TKazorinHelp {
public:
    enum { CmHelpContents = 554, CmHelpContext = 555, CmAbout = 556, CmFirstWww = 570, CmLastWww = 573 };

    // docDir: the "doc" folder under the root. The frame's commands are added to its table.
    TKazorinHelp(TWindow& frame, TLogWrite& log, std::string docDir);
    ~TKazorinHelp();
    TKazorinHelp(const TKazorinHelp&) = delete;
    TKazorinHelp& operator=(const TKazorinHelp&) = delete;

    // The help file to use: the current language's, else the product's. 1 when it exists; else the
    // missing file is logged and shown, and 0.
    int GetKazorinHelpFile(std::string& path);
    void ShowContextHelp(unsigned long topic);
    void CmKazorinHelp();
    // The topic of the active child window (0: none, the frame's own topic, which is the contents).
    void CmKazorinHelpF1();
    void CmKazorinWWW(unsigned id);
    void CmKazorinAbout();

    // Where F1 finds the active child window's topic (the frame's child windows provide it).
    std::function<unsigned long()> ActiveTopic;
    virtual unsigned long GetFrameHelpID() const { return 0; }

private:
    TWindow& Frame;
    TLogWrite& Log;
    std::string DocDir;
    std::shared_ptr<bool> Alive = std::make_shared<bool>(true);
};
