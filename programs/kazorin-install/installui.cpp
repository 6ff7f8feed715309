// The installer's front ends: unattended, terminal and windows.
#include "programs/kazorin-install/installui.h"

#include "platform/win/application.h"
#include "platform/win/dc.h"
#include "platform/win/dialog.h"
#include "platform/win/frame.h"
#include "platform/win/shell.h"

#include <cstring>
#include <map>

namespace kazinstall {

namespace {

// Answers the installer's questions in three ways behind one interface. The unattended front end
// decides from its stored answers and prints what it decided; the terminal one derives from it and
// offers the same answers as defaults; the windows one runs a modal dialog per question and keeps
// one modeless dialog open during the copy. Dialogs are found by number, so RegisterInstallDialogs
// has to run before the first one opens, and the control ids in its templates must agree with the
// ids the dialog classes fill and read. Field texts travel in a map from control id to string,
// which is filled before a dialog runs and read after it ends.
const char* DirectoryPrompt(int resId) {
    return resId == 1102 ? "Kazorin source directory" : "Kazorin root directory";
}

} // namespace

// ---- unattended

bool TBatchUi::DefaultAnswer(const std::string& text, const std::string& caption) const {
    // Questions are recognised by their caption or the start of their text, so rewording one where
    // it is asked also changes its unattended answer. The CRC answer is inverted: with ignoreCrc
    // set the reply is No.
    if (caption == "File exists!") return answers_.replace;
    if (text.rfind("Bad file CRC", 0) == 0) return !answers_.ignoreCrc;
    return true; // every other question asks whether to stop: an unattended run stops
}

bool TBatchUi::Welcome() {
    // The first call sees 0 and goes ahead; a second call means the steps came round to the start
    // again, and the same answers would only repeat the same run.
    if (welcomes_++ == 0) return true;
    fprintf(out_, "Installation stopped.\n");
    return false;
}

// Leaves dir as it came in, so the caller's proposal or the folder from the command line stands,
// and Back is not among the answers.
TInstallUi::TAnswer TBatchUi::AskDirectory(int resId, std::string& dir) {
    fprintf(out_, "%s: %s\n", DirectoryPrompt(resId), dir.c_str());
    return Ok;
}

// False would mean Back, and as the folders get the same answer each time, going back could change
// nothing.
bool TBatchUi::Confirm(const std::string&, const std::string&) {
    return true;
}

void TBatchUi::CopyingFile(const std::string& source, const std::string& dest, const std::string&) {
    fprintf(out_, "Copying %s to %s\n", source.c_str(), dest.c_str());
}

bool TBatchUi::Ask(const std::string& text, const std::string& caption, bool okCancel) {
    const bool yes = DefaultAnswer(text, caption);
    // okCancel alters only the word printed: a true answer reads "OK" or "Yes", a false one
    // "Cancel" or "No".
    fprintf(out_, "%s %s\n", text.c_str(), yes ? (okCancel ? "OK" : "Yes") : (okCancel ? "Cancel" : "No"));
    return yes;
}

// Prints just the explanation out of the error's fields and gives Abort whatever the cause was.
TInstallUi::TFileErrorAnswer TBatchUi::FileError(const TFileError& error) {
    fprintf(out_, "%s\n", error.explanation.c_str());
    return Abort;
}

bool TBatchUi::KeepCurrent() {
    fprintf(out_, "There are old files in Kazorin INI directory! %s\n",
            answers_.newConfig ? "New INI files are created." : "The current configuration is kept.");
    return !answers_.newConfig;
}

bool TBatchUi::SelectGroup(const std::vector<std::string>&, std::string& name) {
    // skipGroup is looked at first, so it wins when a group name was given too. With neither set,
    // name keeps the caller's proposal.
    if (answers_.skipGroup) return false;
    if (!answers_.group.empty()) name = answers_.group;
    fprintf(out_, "Program group: %s\n", name.c_str());
    return true;
}

bool TBatchUi::Success() {
    fprintf(out_, "Kazorin files successfully installed!\n");
    return answers_.start;
}

void TBatchUi::Message(const std::string& text, const std::string& caption) {
    fprintf(out_, "%s: %s\n", caption.c_str(), text.c_str());
}

// ---- terminal

bool TTerminalUi::ReadLine(const char* prompt, std::string& line) {
    fprintf(out_, "%s", prompt);
    // The prompt has no line end, so without the flush it could stay in the buffer while the
    // program already waits for input.
    fflush(out_);
    char buf[1024];
    // At the end of the input the line break closes the prompt's line, and false tells the caller
    // to fall back on its default; line is left unchanged.
    if (!fgets(buf, sizeof buf, in_)) {
        fprintf(out_, "\n");
        return false;
    }
    // strcspn gives the index of the first CR or LF, or the length when there is none, so a last
    // line without a line end stays whole.
    buf[strcspn(buf, "\r\n")] = 0;
    line = buf;
    return true;
}

// Asks again until the line is a known answer. End of input counts as an empty line and returns
// byDefault, so the loop cannot spin on a closed input. With byDefault false, "maybe" repeats the
// question and an empty line gives No.
bool TTerminalUi::YesNo(const std::string& prompt, bool byDefault) {
    for (;;) {
        std::string line;
        if (!ReadLine((prompt + (byDefault ? " [Y/n] " : " [y/N] ")).c_str(), line) || line.empty())
            return byDefault;
        if (line == "y" || line == "Y" || line == "yes") return true;
        if (line == "n" || line == "N" || line == "no") return false;
    }
}

bool TTerminalUi::Welcome() {
    return YesNo("Install Kazorin 0.400?", true);
}

TInstallUi::TAnswer TTerminalUi::AskDirectory(int resId, std::string& dir) {
    std::string line;
    const std::string prompt = std::string(DirectoryPrompt(resId)) + " [" + dir + "] (- to go back): ";
    // One line carries three meanings: empty keeps dir, "-" goes back, and other text replaces
    // dir. The folder is therefore changed only on the last path, and Back leaves it as it was.
    if (!ReadLine(prompt.c_str(), line) || line.empty()) return Ok;
    if (line == "-") return Back;
    dir = line;
    return Ok;
}

bool TTerminalUi::Confirm(const std::string& source, const std::string& root) {
    fprintf(out_, "Kazorin source directory: %s\nKazorin root directory: %s\n", source.c_str(), root.c_str());
    // No is returned as false, which the interface defines as Back rather than as quitting.
    return YesNo("Install now?", true);
}

bool TTerminalUi::Ask(const std::string& text, const std::string& caption, bool) {
    // The prompt takes y or n for OK/Cancel questions too. The default comes from the same rule as
    // the unattended run, so pressing Enter on a "File exists!" question replaces the file only
    // when replace is set.
    return YesNo(caption + ": " + text, DefaultAnswer(text, caption));
}

TInstallUi::TFileErrorAnswer TTerminalUi::FileError(const TFileError& error) {
    fprintf(out_, "File copying error\n%s\n", error.explanation.c_str());
    for (;;) {
        std::string line;
        // Replace is typed as p because r already stands for Retry. An empty line and the end of
        // the input both abort; other text asks again.
        if (!ReadLine("[r]etry, re[p]lace, [s]kip or [a]bort? ", line)) return Abort;
        if (line == "r") return Retry;
        if (line == "p") return Replace;
        if (line == "s") return Skip;
        if (line == "a" || line.empty()) return Abort;
    }
}

bool TTerminalUi::KeepCurrent() {
    return YesNo("There are old files in Kazorin INI directory! Keep the current configuration?",
                 !answers_.newConfig);
}

bool TTerminalUi::SelectGroup(const std::vector<std::string>& groups, std::string& name) {
    // The name from the command line takes the place of the proposal before the prompt is built,
    // so it is shown as the default.
    if (!answers_.group.empty()) name = answers_.group;
    std::string line;
    fprintf(out_, "Program groups:");
    for (const std::string& g : groups)
        fprintf(out_, " %s", g.c_str());
    fprintf(out_, "\n");
    const std::string prompt = "Program group [" + name + "] (- to skip): ";
    // With skipGroup set an empty line means skip, yet a name typed at the prompt still creates
    // that group.
    if (!ReadLine(prompt.c_str(), line) || line.empty()) return !answers_.skipGroup;
    if (line == "-") return false;
    name = line;
    return true;
}

bool TTerminalUi::Success() {
    fprintf(out_, "Kazorin files successfully installed!\n");
    return YesNo("Start Kazorin now?", answers_.start);
}

// ---- windows

namespace {

// IdBack has the value of the standard IDCANCEL, so the Back button and a cancelled dialog end
// with the same result.
enum { IdHelp = 12, IdBack = 2 };
// The edit style of several lines (the value the window layer reads for it).
constexpr uint32_t kMultiLine = 0x0004;

// A dialog of the installer: every button ends it with its id (Help opens the help page instead), and
// the texts of its edit fields are taken before it goes.
class TInstallDialog : public TDialog {
public:
    // The map's keys are control ids. It serves both as the list of fields to fill at the start
    // and as the list to read back at the end, so a field that is not in it is never read.
    TInstallDialog(TWindow* parent, int resId, std::map<int, std::string> texts = {})
        : TDialog(parent, resId), Texts(std::move(texts)) {}

    void SetupWindow() override {
        TDialog::SetupWindow();
        for (auto& [id, text] : Texts)
            if (auto* c = dynamic_cast<TStatic*>(GetControl(id))) c->SetText(text.c_str());
    }
    LRESULT EvCommand(UINT id, HWND ctl, UINT notify) override {
        // Only clicks on controls of this dialog are handled here; other notifications and ids
        // without a control go to the base class.
        if (notify != BN_CLICKED || !GetControl(int(id))) return TDialog::EvCommand(id, ctl, notify);
        if (id == IdHelp) {
            // Help leaves the dialog open and passes the dialog's own resource number as the help
            // context, so a new dialog needs a matching entry in the help page.
            WinHelp(GetHandle(), "install.html", HELP_CONTEXT, GetResId().GetInt());
            return 1;
        }
        // The fields are read while their controls still exist; callers ask for Text only after
        // Execute has returned.
        Take();
        EndDialog(int(id));
        return 1;
    }
    // This and the next two overrides cover the ways a dialog can end without passing through
    // EvCommand. Each takes the texts first, so Text gives the edited values whichever way the
    // dialog went.
    void CmOk() override {
        Take();
        EndDialog(IDOK);
    }
    void CmCancel() override {
        Take();
        EndDialog(IDCANCEL);
    }
    void CloseWindow(int retVal) override {
        Take();
        TDialog::CloseWindow(retVal);
    }
    // Gives the stored text, not the live field: until Take has run it is still the text passed to
    // the constructor. An id that is not in the map gives an empty string.
    std::string Text(int id) const {
        auto it = Texts.find(id);
        return it == Texts.end() ? std::string() : it->second;
    }

private:
    void Take() {
        for (auto& [id, text] : Texts) {
            auto* c = dynamic_cast<TStatic*>(GetControl(id));
            if (!c) continue;
            // The extra byte holds the terminating zero: a field with "/opt" has length 4 and gets
            // a buffer of 5. The vector starts zeroed, so an empty field yields an empty string.
            std::vector<char> buf(size_t(c->GetTextLen()) + 1);
            c->GetText(buf.data(), int(buf.size()));
            text = buf.data();
        }
    }

protected:
    std::map<int, std::string> Texts;
};

// Offers the existing groups in a combo box that also accepts a new name. The proposal goes in as
// text 114 and the choice is read back under the same id.
class TGroupDialog : public TInstallDialog {
public:
    TGroupDialog(TWindow* parent, const std::vector<std::string>& groups, const std::string& name)
        : TInstallDialog(parent, 1111, {{114, name}}), Groups(groups) {}
    void SetupWindow() override {
        TInstallDialog::SetupWindow();
        if (auto* combo = dynamic_cast<TComboBox*>(GetControl(114))) {
            for (const std::string& g : Groups)
                combo->AddString(g.c_str());
            // Nothing has been taken from the controls yet, so Text(114) is still the proposed
            // name here.
            combo->SetText(Text(114).c_str());
        }
    }

private:
    std::vector<std::string> Groups;
};

// The product name painted on the main window.
class TInstallClient : public TWindow {
public:
    TInstallClient() : TWindow(nullptr) {}
    void Paint(TDC& dc, bool, TRect&) override {
        // A negative height asks for 40 units of character height, without the internal leading
        // that a positive cell height would include.
        TFont font("Arial", -40, 0, 0, 0, FW_BOLD, DEFAULT_PITCH | FF_DONTCARE, true);
        dc.SelectObject(font);
        dc.SetTextColor(TColor(128, 0, 0));
        dc.SetBkMode(TRANSPARENT);
        dc.TextOut(60, 40, "Kazorin 0.400");
    }
};

} // namespace

// The progress dialog of the copy. It does not end itself: its Abort button only raises a flag,
// which TakeAbortRequest polls, and the dialog stays up until CopyingHide. A click can arrive only
// while messages are being pumped.
class TWindowUi::TCopying : public TInstallDialog {
public:
    explicit TCopying(TWindow* parent) : TInstallDialog(parent, 1104, {{105, ""}, {106, ""}, {107, ""}}) {}
    LRESULT EvCommand(UINT id, HWND ctl, UINT notify) override {
        // Caught ahead of the base class, which would end the dialog on this click as it does for
        // other buttons.
        if (notify == BN_CLICKED && id == IDCANCEL) {
            AbortRequest = true;
            return 1;
        }
        return TInstallDialog::EvCommand(id, ctl, notify);
    }
    void CmCancel() override { AbortRequest = true; }
    void Show(const std::string& source, const std::string& dest, const std::string& description) {
        const std::pair<int, const std::string*> fields[] = {
            {105, &description}, {106, &source}, {107, &dest}};
        for (auto [id, text] : fields)
            if (auto* c = dynamic_cast<TStatic*>(GetControl(id))) c->SetText(text->c_str());
    }
    // Stays set until TakeAbortRequest reads it, so a press between two polls is not lost.
    bool AbortRequest = false;
};

bool TWindowUi::Welcome() {
    return TInstallDialog(owner_, 1101).Execute() == IDOK;
}

TInstallUi::TAnswer TWindowUi::AskDirectory(int resId, std::string& dir) {
    // The two folder dialogs use different edit ids, 103 for the source and 104 for the root; both
    // must match the templates.
    const int edit = resId == 1102 ? 103 : 104;
    TInstallDialog d(owner_, resId, {{edit, dir}});
    const int r = d.Execute();
    // The edited text is handed back for Back as well, so what was typed survives a step
    // backwards.
    dir = d.Text(edit);
    return r == IDOK ? Ok : Back;
}

bool TWindowUi::Confirm(const std::string& source, const std::string& root) {
    return TInstallDialog(owner_, 1110, {{103, source}, {104, root}}).Execute() == IDOK;
}

void TWindowUi::CopyingShow() {
    // Pair each call with CopyingHide, which deletes the dialog. While the pointer is set,
    // questions and file errors use this dialog as their owner.
    copying_ = new TCopying(owner_);
    copying_->Create();
}

void TWindowUi::CopyingFile(const std::string& source, const std::string& dest,
                            const std::string& description) {
    if (copying_) copying_->Show(source, dest, description);
}

void TWindowUi::CopyingHide() {
    // The window is destroyed before its object is deleted. Clearing the pointer then sends later
    // questions back to the main window and turns a repeated call into a no-op.
    if (copying_) copying_->Destroy(IDCANCEL);
    delete copying_;
    copying_ = nullptr;
}

bool TWindowUi::TakeAbortRequest() {
    if (!copying_ || !copying_->AbortRequest) return false;
    // Reading the request clears it, so one press yields one true and a copy that is continued is
    // not stopped again by the same press.
    copying_->AbortRequest = false;
    return true;
}

bool TWindowUi::Ask(const std::string& text, const std::string& caption, bool okCancel) {
    // While the copy is shown, the box belongs to the copying dialog, so it appears above that
    // dialog and not behind it.
    HWND owner = copying_ ? copying_->GetHandle() : owner_->GetHandle();
    const int r =
        MessageBox(owner, text.c_str(), caption.c_str(), (okCancel ? MB_OKCANCEL : MB_YESNO) | MB_ICONHAND);
    return r == IDOK || r == IDYES;
}

TInstallUi::TFileErrorAnswer TWindowUi::FileError(const TFileError& e) {
    TInstallDialog d(copying_ ? static_cast<TWindow*>(copying_) : owner_, 1105,
                     {{105, e.description},
                      {106, e.source},
                      {107, e.destination},
                      {108, e.current},
                      {112, e.explanation},
                      {103, e.sourceDir}});
    // The Replace and Skip buttons carry the enum values as their ids, so the dialog's result can
    // be compared with them directly. Retry is the IDOK button, and closing the dialog falls into
    // Abort.
    switch (d.Execute()) {
    case IDOK:
        return Retry;
    case Replace:
        return Replace;
    case Skip:
        return Skip;
    default:
        return Abort;
    }
}

bool TWindowUi::KeepCurrent() {
    return TInstallDialog(owner_, 1112).Execute() == IDYES;
}

bool TWindowUi::SelectGroup(const std::vector<std::string>& groups, std::string& name) {
    TGroupDialog d(owner_, groups, name);
    const int r = d.Execute();
    // The Skip button's id 115 ends the dialog too, and like any result other than IDOK it means
    // no group.
    if (r != IDOK) return false;
    name = d.Text(114);
    // An emptied name counts as Skip; by then the caller's name has already been overwritten.
    return !name.empty();
}

bool TWindowUi::Success() {
    return TInstallDialog(owner_, 1107).Execute() == IDOK;
}

void TWindowUi::Message(const std::string& text, const std::string& caption) {
    MessageBox(owner_->GetHandle(), text.c_str(), caption.c_str(), MB_OK | MB_ICONHAND);
}

void TWindowUi::Pump() {
    // Serves the messages that are waiting and returns. Without an application object there is
    // nothing to pump.
    if (TApplication* app = TApplication::GetApplicationObject()) app->PumpWaitingMessages();
}

void RegisterInstallDialogs() {
    TApplication* app = TApplication::GetApplicationObject();
    if (!app) return;
    using I = TDialogItemRes;
    // Shared by all the templates. Its id is the one TInstallDialog::EvCommand tests for, so the
    // button works without code in each dialog. Labels use -1 as they are never looked up.
    const I help = {I::PushButton, IdHelp, "&Help"};
    app->SetDialog(1101, {"Welcome",
                          {{I::Static, -1, "Kazorin 0.400"},
                           {I::Static, -1, "Click 'OK' to install Kazorin 0.400"},
                           {I::DefPushButton, IDOK, "&OK"},
                           {I::PushButton, IDCANCEL, "&Quit"},
                           help}});
    // Field 103 is the one AskDirectory reads for this dialog; 1103 below uses 104 in the same
    // way.
    app->SetDialog(1102,
                   {"Source directory",
                    {{I::Static, -1, "Enter directory name where Kazorin distribution files are located."},
                     {I::Static, -1, "Kazorin source &directory:"},
                     {I::Edit, 103, nullptr, ES_AUTOHSCROLL},
                     {I::DefPushButton, IDOK, "OK"},
                     {I::PushButton, IdBack, "Back..."},
                     help}});
    app->SetDialog(
        1103, {"Root directory",
               {{I::Static, -1, "Enter directory name for Kazorin program, data and configuration files."},
                {I::Static, -1, "Kazorin root &directory:"},
                {I::Edit, 104, nullptr, ES_AUTOHSCROLL},
                {I::DefPushButton, IDOK, "OK"},
                {I::PushButton, IdBack, "Back..."},
                help}});
    // Shows both folders under the ids they were edited with, read-only, so a change has to go
    // through Back.
    app->SetDialog(1110, {"Confirmation",
                          {{I::Static, -1, "Kazorin source directory:"},
                           {I::Edit, 103, nullptr, ES_READONLY},
                           {I::Static, -1, "Kazorin root directory:"},
                           {I::Edit, 104, nullptr, ES_READONLY},
                           {I::Static, -1, "Click 'Install' to start the installation process . . ."},
                           {I::DefPushButton, IDOK, "Install"},
                           {I::PushButton, IdBack, "Back..."},
                           help}});
    // The three fields start empty and are filled for each file by TCopying::Show. Abort must keep
    // IDCANCEL, the id TCopying intercepts.
    app->SetDialog(1104, {"Copying files",
                          {{I::Static, 105, ""},
                           {I::Static, -1, "Source file:"},
                           {I::Edit, 106, nullptr, ES_READONLY},
                           {I::Static, -1, "Destination file:"},
                           {I::Edit, 107, nullptr, ES_READONLY},
                           {I::PushButton, IDCANCEL, "Abort"},
                           help}});
    // Button ids are the TFileErrorAnswer values that FileError switches on. Only the explanation
    // field takes several lines.
    app->SetDialog(1105, {"File copying error",
                          {{I::Static, -1, "File description:"},
                           {I::Edit, 105, nullptr, ES_READONLY},
                           {I::Static, -1, "Source file:"},
                           {I::Edit, 106, nullptr, ES_READONLY},
                           {I::Static, -1, "Destination file:"},
                           {I::Edit, 107, nullptr, ES_READONLY},
                           {I::Static, -1, "Current file:"},
                           {I::Edit, 108, nullptr, ES_READONLY},
                           {I::Static, -1, "Error e&xplanation:"},
                           {I::Edit, 112, nullptr, ES_READONLY | kMultiLine},
                           {I::Static, -1, "Source directory:"},
                           {I::Edit, 103, nullptr, ES_READONLY | WS_DISABLED},
                           {I::DefPushButton, IDOK, "Retry"},
                           {I::PushButton, TInstallUi::Replace, "&Replace"},
                           {I::PushButton, TInstallUi::Skip, "&Skip"},
                           {I::PushButton, TInstallUi::Abort, "&Abort"},
                           help}});
    // Only "Create group" ends with IDOK; SelectGroup relies on that to tell it from Skip.
    app->SetDialog(
        1111,
        {"Program Group",
         {{I::Static, -1, "Program &group:"},
          {I::ComboDropDown, 114},
          {I::Static, -1,
           "Enter a group name and click 'Create group' to create a Kazorin program group. Click 'Skip' "
           "if you do not want to create a program group."},
          {I::DefPushButton, IDOK, "Create group"},
          {I::PushButton, 115, "&Skip"},
          help}});
    app->SetDialog(1112, {"Keep current configuration?",
                          {{I::Static, -1, "There are old files in Kazorin INI directory!"},
                           {I::Static, -1, ""},
                           {I::Static, -1, "Click 'Yes' to keep current configuration"},
                           {I::Static, -1, "Click 'No' to create new INI files"},
                           {I::DefPushButton, IDYES, "&Yes"},
                           {I::PushButton, IDNO, "&No"},
                           help}});
    app->SetDialog(1107, {"Success",
                          {{I::Static, -1, "Kazorin files successfully installed!"},
                           {I::Static, -1, "Start Kazorin to complete the installation . . ."},
                           {I::DefPushButton, IDOK, "Start Kazorin now"},
                           {I::PushButton, IDCANCEL, "Quit"},
                           help}});
}

TWindow* MakeInstallClient() {
    return new TInstallClient;
}

namespace {

// The main window cannot be closed while the installer runs.
class TInstallFrame : public TFrameWindow {
public:
    TInstallFrame() : TFrameWindow(nullptr, "Kazorin 0.400 Installation", new TInstallClient) {}
    // Running is true from construction on, so the frame refuses to close before the first step as
    // well as during the steps.
    bool CanClose() override { return !Running; }
    bool Running = true;
};

} // namespace

TFrameWindow* MakeInstallFrame() {
    return new TInstallFrame;
}

void InstallFinished(TFrameWindow* frame) {
    // A null pointer or a frame of another class fails the cast and is left alone.
    if (auto* f = dynamic_cast<TInstallFrame*>(frame)) f->Running = false;
}

} // namespace kazinstall
