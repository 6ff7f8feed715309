// The about box and the shared help commands.
#include "app/about.h"
#include "platform/msgbox.h"
#include "platform/win/shell.h"
#include "util/langtrans.h"
#include "util/log.h"
#include "util/version.h"
#include <cstdio>
#include <sys/stat.h>

namespace {
// The help files keep their names with the pages' extension: "kazorin.hlp" is "kazorin.html".
std::string HtmlName(std::string name) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".hlp") == 0)
        name.replace(name.size() - 4, 4, ".html");
    return name;
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void SetItem(TDialog& d, int id, const char* text) {
    if (auto* s = dynamic_cast<TStatic*>(d.GetControl(id))) s->SetText(text);
}
} // namespace

const TDialogRes& TAboutDlg::DefaultTemplate() {
    static const TDialogRes res{"About",
                                {{TDialogItemRes::Static, 101, ""},
                                 {TDialogItemRes::Static, 103, ""},
                                 {TDialogItemRes::Static, 102, ""},
                                 {TDialogItemRes::Static, 121, ""},
                                 {TDialogItemRes::Static, 104, ""},
                                 {TDialogItemRes::Static, 105, ""},
                                 {TDialogItemRes::Static, 122, ""},
                                 {TDialogItemRes::Static, 106, ""},
                                 {TDialogItemRes::Static, 107, ""},
                                 {TDialogItemRes::Static, 108, ""},
                                 {TDialogItemRes::DefPushButton, IDOK, "OK"}}};
    return res;
}

TAboutDlg::TAboutDlg(TWindow* parent, TModule* module) : TZazDialog(parent, ResId, module) {
    if (!Template) {
        Template = &DefaultTemplate();
        Title = Template->Caption;
    }
    PressSurface = true; // a click anywhere closes it
}

void TAboutDlg::SetupWindow() {
    TZazDialog::SetupWindow();
    TKazorinVersion& v = TKazorinVersion::GetKazorinVersion();
    char text[200];
    SetItem(*this, 101, v.kind);
    snprintf(text, sizeof text, TLangTrans("%s version").GetString(), XOsVersionInfo().text);
    SetItem(*this, 103, text);
    SetItem(*this, 102, v.productVersion);
    SetItem(*this, 104, TLangTrans("FidoNet mail system for Linux"));
    snprintf(text, sizeof text, TLangTrans("FidoNet product code %s").GetString(), v.productCodeText);
    SetItem(*this, 105, text);
    TLangOptions lang;
    if (TLanguageTranslation::GetLangOptions(lang)) {
        snprintf(text, sizeof text, "Translated to %s language by", lang.englishName);
        SetItem(*this, 106, TLangTrans(text));
        SetItem(*this, 107, TLangTrans("Translator"));
        TLangTrans second("Translator2");
        SetItem(*this, 108, strcmp(second.GetString(), "Translator2") != 0 ? second.GetString() : "");
    } else {
        SetItem(*this, 106, "Foreign language translation files");
        snprintf(text, sizeof text, "are available at %s", KazorinDownloadPage);
        SetItem(*this, 107, text);
        SetItem(*this, 108, "");
    }
}

void KazorinAboutDialog(TWindow* parent) {
    TAboutDlg(parent).Execute();
}

TKazorinHelp::TKazorinHelp(TWindow& frame, TLogWrite& log, std::string docDir)
    : Frame(frame), Log(log), DocDir(std::move(docDir)) {
    // The frame's folder names end in a slash; the file names are joined with one.
    while (DocDir.size() > 1 && DocDir.back() == '/')
        DocDir.pop_back();
    frame.AddCommand(CmHelpContents, [this, a = Alive] {
        if (*a) CmKazorinHelp();
    });
    frame.AddCommand(CmHelpContext, [this, a = Alive] {
        if (*a) CmKazorinHelpF1();
    });
    frame.AddCommand(CmAbout, [this, a = Alive] {
        if (*a) CmKazorinAbout();
    });
    for (unsigned id = CmFirstWww; id <= CmLastWww; ++id)
        frame.AddCommand(id, [this, id, a = Alive] {
            if (*a) CmKazorinWWW(id);
        });
}

TKazorinHelp::~TKazorinHelp() {
    *Alive = false;
}

int TKazorinHelp::GetKazorinHelpFile(std::string& path) {
    TLangOptions lang;
    if (TLanguageTranslation::GetLangOptions(lang)) {
        char name[40];
        snprintf(name, sizeof name, "zaz_%s.hlp", lang.language);
        path = DocDir + "/" + HtmlName(name);
        if (Exists(path)) return 1;
    }
    TKazorinVersion& v = TKazorinVersion::GetKazorinVersion();
    path = DocDir + "/" + HtmlName(v.helpFile);
    if (Exists(path)) return 1;
    char text[400];
    snprintf(text, sizeof text, TLangTrans("Help file does not exist: %s").GetString(), path.c_str());
    Log.Printf(1, "%s", text);
    Frame.MessageBox(text, v.kind, MB_OK | MB_ICONHAND);
    return 0;
}

void TKazorinHelp::ShowContextHelp(unsigned long topic) {
    std::string path;
    if (GetKazorinHelpFile(path)) WinHelp(Frame.GetHandle(), path.c_str(), HELP_CONTEXT, topic);
}

void TKazorinHelp::CmKazorinHelp() {
    std::string path;
    if (GetKazorinHelpFile(path)) WinHelp(Frame.GetHandle(), path.c_str(), HELP_CONTENTS, 0);
}

void TKazorinHelp::CmKazorinHelpF1() {
    unsigned long topic = GetFrameHelpID();
    if (ActiveTopic)
        if (unsigned long child = ActiveTopic()) topic = child;
    if (topic)
        ShowContextHelp(topic);
    else
        CmKazorinHelp();
}

void TKazorinHelp::CmKazorinWWW(unsigned id) {
    std::string target;
    switch (id) {
    case 571:
        target = KazorinDownloadPage;
        break;
    case 572:
        target = DocDir + "/info.htm";
        break;
    case 573:
        target = DocDir + "/history.htm";
        break;
    default:
        target = KazorinWebPage;
        break;
    }
    if (ShellExecute(Frame.GetHandle(), "open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL) > 32)
        Log.Printf(TLangTrans("Openning Web Page: %s").GetString(), target.c_str());
    else
        Log.Printf(0, TLangTrans("Can't open Web Page: %s").GetString(), target.c_str());
}

void TKazorinHelp::CmKazorinAbout() {
    KazorinAboutDialog(&Frame);
}
