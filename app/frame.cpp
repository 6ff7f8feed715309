// The frame window of every program.
#include "app/frame.h"

#include "app/application.h"
#include "app/clock.h"
#include "app/layout.h"
#include "platform/msgbox.h"
#include "platform/profile.h"
#include "platform/win/application.h"
#include "platform/win/bridge.h"
#include "prof/registry.h"
#include "util/cmdline.h"
#include "util/langtrans.h"
#include "util/strings.h"
#include "util/tasklock.h"
#include "util/version.h"
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {
// Runs the main window of a program from launch to exit: it sets up logs, window layouts, bars and
// the optional nodelist finder, and turns configured directories into file paths. SetupWindow
// opens the log file, PutStartupMessage then restores the layout and reports the launch, and
// CleanupWindow stores the layout and ends the log. CanClose, CloseWindow and CleanupWindow share
// the application's closing count, which tells a first close from a nested or late one. The frame
// is entered in a registry, through which GetZazFrameWindow finds it.
TZazTaskInstances<TZazFrameWindow>& FrameRegistry() {
    static TZazTaskInstances<TZazFrameWindow> registry;
    return registry;
}

// Built on first use, so hooks may be installed even while other static objects are still being
// constructed.
TNodelistFinderHooks& FinderHooks() {
    static TNodelistFinderHooks hooks;
    return hooks;
}

const TLogLevel& ErrorLevel() {
    return TDebugBasic().GetLogLevel(1);
}
const TLogLevel& NormalLevel() {
    return TDebugBasic().GetLogLevel(0);
}
const TLogLevel& TraceLevel() {
    return TDebugBasic().GetLogLevel(2);
}

// Directory and name joined into the path; the directory is created when asked and missing.
TPath& JoinInto(TPath& path, const std::string& dir, const char* name, bool create) {
    path.SetPath(dir.c_str(), name ? name : "", 1);
    // An empty directory is never created, even when creation is asked for.
    if (create && !dir.empty()) kazplat::CreateDirectories(dir);
    return path;
}
} // namespace

// Must run before a frame is constructed to have a finder made, because the create hook is
// consulted only in the constructor. The init and destroy hooks are looked up later, so they
// should belong to the same set.
void SetNodelistFinderHooks(TNodelistFinderHooks hooks) {
    FinderHooks() = std::move(hooks);
}

// ---- TZazStatusBar

TZazStatusBar::TZazStatusBar(TWindow* parent)
    : TStatusBar(parent, TGadget::Recessed, 0, new TGadgetWindowFont(8)) {}

void TZazStatusBar::SetHintText(const char* text) {
    if (!text || !*text) {
        TStatusBar::SetHintText(nullptr);
        return;
    }
    TLangTrans translated(text);
    // The bar holds translated text, so the comparison is made after translation; an unchanged
    // hint is not set again.
    if (std::strcmp(GetHintText(), translated) != 0) TStatusBar::SetHintText(translated);
}

// ---- TZazClientWindow

const char* const TZazClientWindow::BackgroundLines[3] = {"Windows 3.1 version", "FidoNet mail system",
                                                          "Kazorin 1996-2026"};

TZazClientWindow::TZazClientWindow(TModule* module) : TMDIClient(module) {
    // Keeps the background text from being painted over the child windows.
    Attr.Style |= WS_CLIPCHILDREN;
}

void TZazClientWindow::EvSize(UINT sizeType, const TSize& size) {
    TMDIClient::EvSize(sizeType, size);
    // The text hangs on the lower right corner, so a new size moves all of it; without a full
    // repaint old copies would stay behind.
    if (sizeType == SIZE_RESTORED || sizeType == SIZE_MAXIMIZED) Invalidate(true);
}

void TZazClientWindow::Paint(TDC& dc, bool erase, TRect& rect) {
    TMDIClient::Paint(dc, erase, rect);
    TFont font("Times New Roman", 15, 0, 0, 0, FW_BOLD);
    dc.SelectObject(font);
    dc.SetTextAlign(TA_BOTTOM | TA_RIGHT);
    dc.SetBkMode(TRANSPARENT);
    TEXTMETRIC tm;
    dc.GetTextMetrics(tm);
    // Lines are drawn from the bottom up, so the first array entry ends up lowest. With a height
    // of 15 and a leading of 1, line is 16: x is right - 24, and the three texts are drawn at
    // bottom - 17, - 33 and - 49, each one pixel left of x.
    int line = tm.tmHeight + tm.tmExternalLeading;
    TRect client = GetClientRect();
    int x = client.right - 3 * line / 2;
    int y = client.bottom - line;
    dc.SetTextColor(TColor(192, 192, 192));
    for (const char* text : BackgroundLines) {
        dc.TextOut(x - 1, y - 1, text);
        y -= line;
    }
}

// ---- TZazFrameWindow

void TZazFrameWindow::TLockNotify::NotifyFlagCleared() {
    frame->NoteStateChange();
}

// TLogOwner receives a reference to mainLog before that member is built, so its constructor may
// only keep the reference and not log through it.
TZazFrameWindow::TZazFrameWindow(TZazApplication& app, TResId menu, TResId second)
    : TSmartChainOwner<TZazChildWindowOwner>(0),
      TDecoratedMDIFrame(nullptr, menu, *new TZazClientWindow(&app), true, &app), TLogOwner(mainLog),
      registry(TZazData::GetZazData()), application(&app), menuResId(menu), secondResId(second),
      cmdOptions(&app.GetCmdOptions()), readyFlag(cmdOptions->appId, 1), profilePaths(&registry->path),
      mailerProfile(&registry->mailer), nodeProfile(&registry->node), debugProfile(&registry->debug),
      directories(), tempFiles(".tmp", ""), mainLog(*this, this, TLogWrite::WallClock, MainLogSize),
      infoLog(*this, this, mainLog), versionLine(infoLog, "Version"), abortButton(mainLog, app),
      lockNotify(*this), nodelistProfile(&registry->nodelist) {
    ownedWinOrder = std::make_unique<TWinOrder>(*this);
    winOrder = ownedWinOrder.get();
    if (FinderHooks().create)
        nodelistFind = FinderHooks().create(mainLog, *nodeProfile, *nodelistProfile, NodelistLineSize);
    // Read already here because SetupWindow needs the log directory before PutStartupMessage reads
    // the record again.
    mailerProfile->GetData(directories);
    // Without a display nobody sees the log window: its lines go to standard output as well.
    if (!kazwin::HasDisplay()) mainLog.SetEcho(stdout);
    Attr.Style &= ~WS_VISIBLE;
    SetCaption(cmdOptions->title);

    // The range includes both ends, from no layout up to the last one. The id is captured by
    // value, as the loop variable is gone when a command arrives.
    for (unsigned id = TWinOrder::CmNoLayout; id <= TWinOrder::CmNoLayout + TWinOrder::Layouts; ++id)
        AddCommand(id, [this, id] { CmFrameLayout(id); });
    AddCommand(::CmOpenLog, [this] { CmOpenLog(); });
    AddCommand(::CmOpenInfoLog, [this] { CmOpenInfoLog(); });
    AddCommand(::CmAbortButton, [this] { CmAbortButton(); });
    AddCommandEnable(::CmAbortButton, [this](TCommandEnabler& ce) { CeAbortButton(ce); });
    FrameRegistry().Add(this);
}

TZazFrameWindow::~TZazFrameWindow() {
    // Leaves the registry first, so that nobody looks up a frame that is being taken apart.
    FrameRegistry().Detach(this);
    application->ForgetFrameWindow(this);
    if (application->GetMainWindow() == this) application->ForgetMainWindow();
    // The children store their places as they go, while the layouts are still there.
    if (IsWindow()) Destroy(0);
    // The finder was created with a reference to mainLog, so it has to go here, while the members
    // still exist.
    if (nodelistFind && FinderHooks().destroy) FinderHooks().destroy(nodelistFind);
    nodelistFind = nullptr;
    ownedWinOrder.reset();
    winOrder = nullptr;
    readyFlag.SayNo();
}

void TZazFrameWindow::InsertControlBar() {
    // A second call leaves the existing bar alone. The button order is fixed by the calls below:
    // About, the layouts, then the derived frame's own.
    if (toolBar) return;
    toolBar = new TControlBar(this, TGadgetWindow::Horizontal, new TGadgetWindowFont(10));
    toolBar->Insert(*new TButtonGadget(::CmKazorinAbout, ::CmKazorinAbout));
    winOrder->AddButtons(*toolBar);
    winOrder->LoadFrame();
    InsertToolButtons(*toolBar);
    Insert(*toolBar, TDecoratedFrame::Top);
}

void TZazFrameWindow::InsertStatusBar() {
    if (statusBar) return;
    statusBar = new TZazStatusBar(this);
    statusBar->Insert(*new TClockTimerGadget(ClockGadgetId, TGadget::None));
    Insert(*statusBar, TDecoratedFrame::Bottom);
}

bool TZazFrameWindow::ZazSetIcon(TResId id) {
    return SetIcon(application, id);
}

TRect TZazFrameWindow::GetFullClientRect() {
    TMDIClient* client = GetMDIClient();
    if (!client) return TRect();
    // The scroll bars are hidden before measuring, so the rectangle includes the space they would
    // take.
    client->ShowScrollBars(false);
    return client->GetClientRect();
}

void TZazFrameWindow::SetupWindow() {
    TDecoratedMDIFrame::SetupWindow();
    TPath file;
    GetLogFile(file, cmdOptions->logFileName);
    // Without a log file name no file is opened, though GetLogFile has already created a
    // configured log directory.
    if (*cmdOptions->logFileName) mainLog.OpenFile(file.GetPath());
    englishMenu = GetMenu();
    NoteSetupFrame();
}

void TZazFrameWindow::PutStartupMessage() {
    // Taken afresh, so the temporary directory follows the configuration as it stands at launch
    // and not as it was at construction.
    mailerProfile->GetData(directories);
    tempFiles.SetDirectory(ConfiguredDirectory(directories.TempFiles).c_str());
    TAbortButton::SetStartupComplete();
    TDebugOptions debug;
    debugProfile->GetData(debug);
    if (debug.MsgRen || debug.MsgRoute || debug.SendingFiles || debug.CommTxRx || debug.Handshake ||
        debug.ZmHeader || debug.ZmData)
        mainLog.PutLine(ErrorLevel(),
                        TLangTrans("Some debugging options are enabled (Setup | Debug options)"));
    SetStatusBarText();
    LoadWindowOrder();
    mainLog.Printf(NormalLevel(), TLangTrans("%s launched"), cmdOptions->title);
    mainLog.Printf(NormalLevel(), TLangTrans("Command line: %s"), cmdOptions->ownCommandLine);
    XOsVersionInfo os;
    mainLog.Printf(TraceLevel(), TLangTrans("Running under %s"), os.text);
    NoteStartup();
    if (nodelistFind && FinderHooks().init) FinderHooks().init(*nodelistFind);
    NoteApplicationStarted();
}

void TZazFrameWindow::NoteApplicationStarted() {
    // The armed flag lets startupPending drop only once. CanClose refuses at any value but 0, so a
    // repeated decrement would keep the program from closing; a repeated call shows a message box
    // instead.
    if (startupNoteArmed) {
        startupNoteArmed = false;
        --startupPending;
        return;
    }
    ::MessageBox(nullptr, "TZazFrameWindow::NoteApplicationStarted() Z", nullptr, MB_OK);
}

bool TZazFrameWindow::CanClose() {
    // A count of 1 is the normal case, since CloseWindow raises it before the base class asks this
    // question. A second CloseWindow inside the first makes it 2 and is refused.
    if (startupPending != 0 || application->closing > 1 || abortButton.GetProcesses() > 0) return false;
    // Every child window is asked as well: one that holds unsaved work keeps the program open.
    return CanCloseFrame() != 0 && TDecoratedMDIFrame::CanClose();
}

void TZazFrameWindow::CloseWindow(int retVal) {
    ++application->closing;
    TDecoratedMDIFrame::CloseWindow(retVal);
    --application->closing;
}

void TZazFrameWindow::CleanupWindow() {
    ++application->closing; // never lowered: closing from here on is refused
    // The order matters: the layout is stored while the child windows still exist, and the closing
    // message is written before the log file is closed.
    if (winOrder) winOrder->StoreWindowOrder(1);
    NoteCleanupFrame();
    PutClosingMessage();
    CmCloseLog();
    mainLog.CloseFile();
    TDecoratedMDIFrame::CleanupWindow();
}

void TZazFrameWindow::PutClosingMessage() {
    TTasksInfo tasks(mainLog);
    tasks.PrintTasks();
    tasks.PrintFreeResources();
    mainLog.PutLine(NormalLevel(), TLangTrans("The End."));
}

int TZazFrameWindow::IsClosingEndSession() const {
    return application->endingSession ? 1 : 0;
}

bool TZazFrameWindow::EvQueryEndSession() {
    TKazorinVersion& version = TKazorinVersion::GetKazorinVersion();
    // Both flags hold only while the question is asked, because the session may still go on if
    // another program refuses. EvEndSession sets them again once the end is certain.
    version.SetSessionEnding(1);
    application->endingSession = true;
    bool answer = CanClose();
    version.SetSessionEnding(0);
    application->endingSession = false;
    return answer;
}

void TZazFrameWindow::EvEndSession(bool ending) {
    if (!ending) return;
    TKazorinVersion::GetKazorinVersion().SetSessionEnding(1);
    application->endingSession = true;
    // Destroys the window directly, without asking CanClose again; the answer was given in
    // EvQueryEndSession.
    Destroy(0);
    kazwin::CondemnWindow(this);
}

TZazChildWindowOwner* TZazFrameWindow::FindActiveChildOwner() {
    for (TZazChildWindowOwner* owner = GetFirstChainItem(); owner; owner = owner->GetNextChainItem())
        if (owner->IsWindowOpen()) return owner;
    return nullptr;
}

void TZazFrameWindow::CloseActiveChildren() {
    TZazChildWindowOwner* last = nullptr;
    while (TZazChildWindowOwner* owner = FindActiveChildOwner()) {
        // The search starts from the front each time, so getting the same owner twice means its
        // window is still open. With A, B and C open and B refusing, A closes, B is asked once,
        // and the loop ends with C still open.
        if (owner == last) break; // it refused to close
        last = owner;
        owner->CloseWindow();
    }
}

TZazFrameWindow* TZazFrameWindow::GetZazFrameWindow() {
    return FrameRegistry().Find();
}

void TZazFrameWindow::CmOpenLog() {
    mainLog.OpenWindow();
}
void TZazFrameWindow::CmCloseLog() {
    mainLog.CloseWindow();
}
void TZazFrameWindow::CmOpenInfoLog() {
    infoLog.OpenWindow();
}
void TZazFrameWindow::CmCloseInfoLog() {
    infoLog.CloseWindow();
}

void TZazFrameWindow::CeAbortButton(TCommandEnabler& ce) {
    ce.Enable(abortButton.GetProcesses() > 0);
}

void TZazFrameWindow::CmAbortButton() {
    mainLog.PutLine(ErrorLevel(), TLangTrans("Aborting..."));
    abortButton.PressAbort();
}

void TZazFrameWindow::CeCanStartProcess(TCommandEnabler& ce) {
    // Only a result of exactly 1 enables the command.
    ce.Enable(abortButton.CanStartProcess() == 1);
}

int TZazFrameWindow::UpdateButtons() {
    return abortButton.UpdateButtons();
}

void TZazFrameWindow::SetStatusBarText() {
    TKazorinVersion& version = TKazorinVersion::GetKazorinVersion();
    char text[100];
    std::snprintf(text, sizeof text, "%s %s", version.kind, version.platform);
    // The status bar is optional, but the version line gets the text either way, cut to 99
    // characters.
    if (statusBar) statusBar->SetText(text);
    versionLine.SetText(text);
}

void TZazFrameWindow::LoadChildPosition(TZazChildWindow& child) {
    if (winOrder) winOrder->LoadPosition(child);
}

void TZazFrameWindow::StoreChildPosition(TZazChildWindow& child) {
    if (winOrder) winOrder->StorePosition(child);
}

void TZazFrameWindow::CmFrameLayout(unsigned id) {
    // Reverses the numbering of the constructor: CmNoLayout gives 0, CmNoLayout + 2 gives layout
    // 2.
    SelectWindowLayout(int(id - TWinOrder::CmNoLayout));
}

void TZazFrameWindow::SelectWindowLayout(int n) {
    if (winOrder) winOrder->SwitchLayout(n);
}

void TZazFrameWindow::LoadWindowOrder() {
    if (!winOrder) return;
    if (winOrder->IsLayoutStored()) {
        winOrder->RestoreLayout();
        return;
    }
    // Nothing is stored on a first run. The layout is chosen before the default windows open and
    // saved after them, so the next start finds it and takes the branch above.
    winOrder->SwitchLayout(2);
    OpenDefaultWindows();
    winOrder->StoreWindowOrder(0);
}

TPath& TZazFrameWindow::GetTempFile(TPath& path) {
    // The path is returned even when no name was found; the log line is the only sign of the
    // failure given here.
    if (!tempFiles.GetFileName(path, &mainLog))
        mainLog.PutLine(ErrorLevel(), TLangTrans("Unable to find a temporary file"));
    return path;
}

std::string TZazFrameWindow::ConfiguredDirectory(const char* dir) const {
    std::string d = dir ? dir : "";
    for (char& c : d)
        if (c == '\\') c = '/';
    // An empty setting stays empty, which JoinInto relies on to create nothing. A leading slash
    // marks a full path and is returned with only its backslashes changed.
    if (d.empty() || d[0] == '/') return d;
    // A relative directory is taken from the program's directory, where the programs always ran,
    // never from wherever this one was started.
    std::string base = *cmdOptions->programDirectory ? std::string(cmdOptions->programDirectory)
                                                     : std::string(registry->path.GetRoot()) + "/bin";
    // Normalising works on the text alone, so the directory need not exist yet. With the program
    // in /kazorin/bin, "..\logs" becomes "../logs" and then /kazorin/logs.
    return (std::filesystem::path(base) / d).lexically_normal().string();
}

TPath& TZazFrameWindow::GetLogFile(TPath& path, const char* name) {
    return JoinInto(path, ConfiguredDirectory(directories.LogFiles), name, true);
}

TPath& TZazFrameWindow::GetToolFile(TPath& path, const char* name) {
    return JoinInto(path, ConfiguredDirectory(directories.ToolFiles), name, true);
}

TPath& TZazFrameWindow::GetKazorinBinFile(TPath& path, const char* name) {
    // The program directory is used as given, without ConfiguredDirectory, and is not created when
    // missing, unlike those for logs and tools.
    return JoinInto(path, cmdOptions->programDirectory, name, false);
}

void TZazFrameWindow::RootFile(TPath& path, const char* dir, const char* name) {
    char folder[TPath::PathSize];
    // A root of /kazorin and "doc" give /kazorin/doc; a longer result is cut to fit the buffer.
    // The folder is not created.
    std::snprintf(folder, sizeof folder, "%s/%s", registry->path.GetRoot(), dir);
    JoinInto(path, std::string(folder), name, false);
}

TPath& TZazFrameWindow::GetKazorinDocFile(TPath& path, const char* name) {
    RootFile(path, "doc", name);
    return path;
}

TPath& TZazFrameWindow::GetKazorinDataFile(TPath& path, const char* name) {
    RootFile(path, "data", name);
    return path;
}
