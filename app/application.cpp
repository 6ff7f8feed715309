// The application object of the windowed programs and the life of a program.
#include "app/application.h"
#include "app/frame.h"
#include "app/startup.h"
#include "platform/clock.h"
#include "platform/eventloop.h"
#include "platform/msgbox.h"
#include "platform/rundir.h"
#include "platform/win/dialog.h"
#include "prof/registry.h"
#include "util/cmdline.h"
#include "util/dde.h"
#include "util/langtrans.h"
#include "util/startprog.h"
#include "util/strings.h"
#include "util/timer.h"
#include "util/version.h"
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
constexpr unsigned LanguageSize = 10;
constexpr unsigned CommandLineSize = TKazorinCmdOptions::PathSize + 40;
// Room for a long folder, so what the user types is never cut; the root check refuses what is too long.
constexpr unsigned ProposalSize = 256;
constexpr unsigned UpdateSize = 30;

// The framework's own tool-bar pictures.
const char* const kAboutBmp[] = {
    "16 16 3 1",        "b c #000080",      ". c None",         "w c #FFFFFF",      "................",
    "......bbbb......", "....bbwwwwbb....", "...bwwwbbwwwb...", "..bwwwwbbwwwwb..", "..bwwwwwwwwwwb..",
    ".bwwwwbbbwwwwwb.", ".bwwwwwbbwwwwwb.", ".bwwwwwbbwwwwwb.", ".bwwwwwbbwwwwwb.", "..bwwwwbbwwwwb..",
    "..bwwwbbbbwwwb..", "...bwwwwwwwwb...", "....bbwwwwbb....", "......bbbb......", "................"};
const char* const kAbortBmp[] = {
    "16 16 3 1",        "r c #C00000",      ". c None",         "w c #FFFFFF",      "................",
    ".....rrrrrr.....", "....rrrrrrrr....", "...rrrrrrrrrr...", "..rrwrrrrrrwrr..", ".rrrwwrrrrwwrrr.",
    ".rrrrwwrrwwrrrr.", ".rrrrrwwwwrrrrr.", ".rrrrrrwwrrrrrr.", ".rrrrrwwwwrrrrr.", ".rrrrwwrrwwrrrr.",
    "..rrwwrrrrwwrr..", "...rrrrrrrrrr...", "....rrrrrrrr....", ".....rrrrrr.....", "................"};
const char* const kLayout0Bmp[] = {
    "16 16 2 1",        "k c #404040",      ". c None",         "................", "................",
    ".....kkkkkk.....", "....kk....kk....", "...kk......kk...", "...k........k...", "...k........k...",
    "...k........k...", "...k........k...", "...k........k...", "...k........k...", "...kk......kk...",
    "....kk....kk....", ".....kkkkkk.....", "................", "................"};
const char* const kLayout1Bmp[] = {
    "16 16 2 1",        "k c #006000",      ". c None",         "................", "................",
    ".......kk.......", "......kkk.......", ".....kkkk.......", "....kk.kk.......", ".......kk.......",
    ".......kk.......", ".......kk.......", ".......kk.......", ".......kk.......", ".......kk.......",
    ".......kk.......", ".....kkkkkk.....", "................", "................"};
const char* const kLayout2Bmp[] = {
    "16 16 2 1",        "k c #006000",      ". c None",         "................", "................",
    ".....kkkkkk.....", "....kk....kk....", "..........kk....", "..........kk....", ".........kk.....",
    "........kk......", ".......kk.......", "......kk........", ".....kk.........", "....kk..........",
    "....kk..........", "....kkkkkkkk....", "................", "................"};
const char* const kLayout3Bmp[] = {
    "16 16 2 1",        "k c #006000",      ". c None",         "................", "................",
    ".....kkkkkk.....", "....kk....kk....", "..........kk....", "..........kk....", "..........kk....",
    "......kkkkk.....", "..........kk....", "..........kk....", "..........kk....", "....kk....kk....",
    "....kk....kk....", ".....kkkkkk.....", "................", "................"};
// The caption of the log window: a page of lines, one of them red; the information window has the "i".
const char* const kLogIcon[] = {
    "16 16 4 1",        "k c #000000",      "w c #FFFFFF",      "r c #C00000",      ". c None",
    "..kkkkkkkkkkk...", "..kwwwwwwwwwk...", "..kwkkkkkkwwk...", "..kwwwwwwwwwk...", "..kwkkkkwwwwk...",
    "..kwwwwwwwwwk...", "..kwkkkkkkkwk...", "..kwwwwwwwwwk...", "..kwkkkkkwwwk...", "..kwwwwwwwwwk...",
    "..kwrrrrrrwwk...", "..kwwwwwwwwwk...", "..kwkkkkwwwwk...", "..kwwwwwwwwwk...", "..kkkkkkkkkkk...",
    "................"};

bool IsQuit(const MSG& m) {
    return m.message == WM_QUIT || m.message == WM_ENDSESSION;
}
} // namespace

TZazApplication::TZazApplication(TModule*& module)
    : TApplication("Zaz", module), timerServer(std::make_unique<TTimerServer>(nullptr)) {
    RegisterResources();
}

TZazApplication::TZazApplication()
    : TApplication("Zaz"), timerServer(std::make_unique<TTimerServer>(nullptr)) {
    RegisterResources();
}

TZazApplication::~TZazApplication() {
    // The frame forgets itself here as it goes: it must go while this is still whole.
    if (TFrameWindow* frame = GetMainWindow()) {
        ForgetMainWindow();
        delete frame;
    }
    timerServer.reset();
}

void TZazApplication::RegisterResources() {
    SetString(CmKazorinHelp, "Open Kazorin Help contents");
    SetString(CmKazorinHelpF1, "Open context sensitive Kazorin Help topic");
    SetString(560, "Do not store child window positions");
    SetString(561, "Restore first child window layout");
    SetString(562, "Restore second child window layout");
    SetString(563, "Restore third child window layout");
    SetString(CmOpenLog, "Open log window");
    SetString(CmOpenInfoLog, "Open information window");
    SetBitmap(CmKazorinAbout, kAboutBmp);
    SetBitmap(CmAbortButton, kAbortBmp);
    SetBitmap(560, kLayout0Bmp);
    SetBitmap(561, kLayout1Bmp);
    SetBitmap(562, kLayout2Bmp);
    SetBitmap(563, kLayout3Bmp);
    SetIcon(CmOpenLog, kLogIcon);
    SetIcon(CmOpenInfoLog, kAboutBmp);
}

void TZazApplication::InitMainWindow() {
    frameWindow = CreateFrameWindow();
    frameWindow->InsertControlBar();
    frameWindow->InsertStatusBar();
    SetMainWindow(frameWindow);
}

int TZazApplication::EnableMailSlotTracing() {
    tracing = true;
    return 0;
}

void TZazApplication::LoadLanguage() {
    TProfilePath path(kazplat::ServerName().c_str());
    if (!path.Initialize()) return;
    TProfile language(path, "language.ini");
    char code[LanguageSize];
    language.GetString("Language", "Current", code, sizeof code);
    if (!*code) return;
    std::string root = path.GetRoot();
    std::string text = root + "/doc/lang_" + code + ".txt";
    std::string index = root + "/data/language.idx";
    TLanguageTranslation::SetTranslationFile(TLogWrite::GetNoLog(), text.c_str(), index.c_str(), code, 1);
    if (!TLanguageTranslation::IsTranslation()) language.WriteString("Language", "Current", nullptr);
}

int TZazApplication::RunZazApplication() {
    EnableMailSlotTracing();
    TKazorinCmdOptions& options = GetCmdOptions();
    // The shared data, the registry and the DDE names all belong to the server name: it is in
    // force before anything of them is used.
    kazplat::SetServerName(options.serverName);
    LoadLanguage();
    TDdeInstance dde(nullptr);
    TZazAppMutex mutex(options.appId);
    if (!mutex.IsOwner()) {
        CheckRunning();
        return 1;
    }
    if (!SetMessageQueue() || ShouldStartVesk() || !CheckKazorinSection() ||
        !SleepPeekAll(unsigned(options.startDelay) * 1000u))
        return 1;
    // The desktop session went away: end as Windows ends a session. The watch stays with the
    // process, so it reaches only the application that is running.
    static TZazApplication* running = nullptr;
    static bool watching = false;
    running = this;
    if (!watching)
        watching = kazplat::WatchSignal(SIGHUP, [] {
            TZazFrameWindow* frame = running ? running->frameWindow : nullptr;
            if (frame && frame->IsWindow()) {
                frame->EvQueryEndSession();
                frame->EvEndSession(true);
            }
        });
    Run();
    if (TZazFrameWindow* frame = frameWindow) {
        if (frame->IsWindow()) frame->Destroy(0);
        delete frame;
    }
    frameWindow = nullptr;
    running = nullptr;
    // Last: the profiles that could not save earlier (a busy lock) get their last try.
    TZazData::DeleteZazData();
    return 0;
}

int TZazApplication::CheckRunning() {
    TKazorinCmdOptions& options = GetCmdOptions();
    TDdeClient client(kazplat::ServerName().c_str(), options.name, CF_TEXT);
    if (!client.Connect()) return 0;
    char command[] = "[Show]";
    client.ClientTransaction(XTYP_EXECUTE, command, sizeof command, nullptr);
    client.Disconnect();
    return 1;
}

int TZazApplication::SetMessageQueue() {
    for (int size = 100; size >= 10; size -= 10)
        if (::SetMessageQueue(size)) return 1;
    ::MessageBox(nullptr, "No queue", GetCmdOptions().title, MB_ICONHAND);
    return 0;
}

int TZazApplication::ShouldStartVesk() {
    TKazorinCmdOptions& options = GetCmdOptions();
    if (options.isServer) return 0;
    TProfilePath path(kazplat::ServerName().c_str());
    char update[UpdateSize];
    path.GetUpdate(update, sizeof update);
    if (!*update) return 0;
    StartVesk(TLogWrite::GetNoLog(), SW_SHOWMAXIMIZED);
    return 1;
}

int TZazApplication::StartVesk(XLogBase& log, unsigned short show) {
    TKazorinCmdOptions& options = GetCmdOptions();
    char serverBuf[40];
    TStringCat server(serverBuf, sizeof serverBuf);
    options.CatServer(server);
    std::string line = std::string(options.programDirectory) +
                       TKazorinVersion::GetKazorinVersion().serverProgramFile + server.GetString();
    // Program folders here can be longer than the command lines of old: the line gets room for a
    // full path, and one that still does not fit is refused rather than cut.
    if (line.size() >= CommandLineSize) {
        log.Printf("Unable to start Vesk: the command line is longer than %u characters",
                   CommandLineSize - 1);
        return 0;
    }
    // The server outlives this program: the process object only starts it.
    XCreateProcess process(log);
    return process.Execute(line.c_str(), show, "Vesk", nullptr, 0);
}

int TZazApplication::IsVeskRunning() {
    TZazAppReady server(AppIdServer, 0);
    return server.IsReady();
}

int TZazApplication::StartVeskAndWait(XLogBase& log, unsigned short show) {
    if (IsVeskRunning()) return 1;
    if (!StartVesk(log, show)) return 0;
    uint64_t start = GetTickCount();
    while (GetTickCount() - start <= ServerWaitMs) {
        if (IsVeskRunning()) return 1;
        if (!SleepPeekAll(ServerPollMs)) return 0;
    }
    return 0;
}

int TZazApplication::CheckKazorinSection() {
    const std::string server = kazplat::ServerName();
    TProfilePath path(server.c_str());
    if (path.Initialize()) return 1;
    TKazorinVersion& version = TKazorinVersion::GetKazorinVersion();
    char text[300];
    std::snprintf(text, sizeof text,
                  "Unable to find [%s] section in kazorin.ini file in Windows root directory! Do you want to "
                  "create this section?",
                  server.c_str());
    if (::MessageBox(nullptr, text, version.productVersion, MB_ICONHAND | MB_YESNO) != IDYES) return 0;
    for (;;) {
        char proposal[ProposalSize] = {};
        path.GetString("Root", proposal, sizeof proposal);
        if (!*proposal) {
            const char* home = std::getenv("HOME");
            std::snprintf(proposal, sizeof proposal, "%s/kazorin", home && *home ? home : "");
        }
        char prompt[200];
        std::snprintf(prompt, sizeof prompt, TLangTrans("Please specify the %s root directory:"),
                      server.c_str());
        TInputDialog dialog(nullptr, version.productVersion, prompt, proposal, int(sizeof proposal), this);
        if (dialog.Execute() != IDOK) return 0;
        if (path.Create(proposal)) return 1;
    }
}

int TZazApplication::SleepPeekAll(unsigned int ms) {
    if (ms == 0) return 1;
    uint64_t end = GetTickCount() + ms;
    while (GetTickCount() < end) {
        MSG msg;
        if (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (IsQuit(msg)) return 0;
            TranslateMessage(&msg);
            DispatchMessage(&msg);
            continue;
        }
        // Nothing waiting: block until something comes or the time is up, rather than spin.
        kazplat::WaitForWork(int64_t(end - GetTickCount()));
    }
    return 1;
}
