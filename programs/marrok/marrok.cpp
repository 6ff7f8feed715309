// The tosser program's application, frame and server conversation.
//
// The runner is a timer notification: each job it starts returns only when the job is over and
// asks for the next step through UserCommandDone, and a step that finds a process running does
// nothing, so a notification that arrives while a job pumps messages cannot start a second one.
#include "programs/marrok/marrok.h"

#include "app/abort.h"
#include "app/stdmenus.h"
#include "platform/eventloop.h"
#include "platform/msgbox.h"
#include "platform/rundir.h"
#include "platform/win/gadget.h"
#include "platform/win/menu.h"
#include "util/datetime.h"
#include "util/dde.h"
#include "util/langtrans.h"

#include <cstring>

namespace {

constexpr const char* kServerTopic = "Vesk";
constexpr const char* kAdviseItem = "Marrok";

const char* const kScanBmp[] = {
    "16 16 2 1",        "k c #000080",      ". c None",         "................", "....kkkkk.......",
    "...kk...kk......", "..kk.....kk.....", "..k.......k.....", "..k.......k.....", "..k.......k.....",
    "..kk.....kk.....", "...kk...kkk.....", "....kkkkk.kk....", "..........kk....", "...........kk...",
    "............kk..", ".............k..", "................", "................"};
const char* const kTossBmp[] = {
    "16 16 2 1",        "k c #006000",      ". c None",         "................", ".kkkkkkkkkkkkkk.",
    ".k............k.", ".kk..........kk.", ".k.k........k.k.", ".k..k......k..k.", ".k...k....k...k.",
    ".k....kkkk....k.", ".k............k.", ".kkkkkkkkkkkkkk.", "................", ".......kk.......",
    "......kkkk......", ".....kkkkkk.....", "................", "................"};
const char* const kTosserIcon[] = {
    "16 16 3 1",        "k c #000000",      ". c None",         "y c #E0C000",      "................",
    ".kkkkkkkkkkkkkk.", ".kyyyyyyyyyyyyk.", ".kkyyyyyyyyyykk.", ".kykyyyyyyyykyk.", ".kyykyyyyyykyyk.",
    ".kyyykkkkkkyyyk.", ".kyyyyyyyyyyyyk.", ".kkkkkkkkkkkkkk.", "................", "................",
    "................", "................", "................", "................", "................"};

TMenuRes TosserMenu() {
    return {
        {"&File",
         {{"&Commander\tF9", TTosserOwner::CmCommander},
          {},
          {"&Abort\tCtrl + A", CmAbortButton},
          {"E&xit\tAlt + F4", CM_EXIT}}},
        {"&View", {{"&Information", CmOpenInfoLog}, {"&Log", CmOpenLog}}},
        {"&Tosser",
         {{"&Scan\tF7", TTosserOwner::CmScan},
          {"Scan all areas", TTosserOwner::CmScanAll},
          {"Process &Netmail area\tShift + F7", TTosserOwner::CmScanNet},
          {"&Toss\tF8", TTosserOwner::CmToss},
          {"Toss messages from &BADECHO\tShift + F8", TTosserOwner::CmTossBad},
          {},
          {"&Commander\tF9", TTosserOwner::CmCommander},
          {"Message area &maintenance\tShift + F9", TTosserOwner::CmMaint},
          {},
          {"Scan Vovir E-mail\tCtrl + G", TTosserOwner::CmVovirEmail},
          {"Scan Vovir conferences\tCtrl + Shift + G", TTosserOwner::CmVovirConf},
          {"Scan Po&werBBS Netmail\tCtrl + R", TTosserOwner::CmPowerEmail}}},
        WindowMenu(),
        HelpMenu(),
    };
}

TAccelTable TosserAccelerators() {
    return {VirtualKey(FCONTROL, 'A', CmAbortButton),
            VirtualKey(FCONTROL, 'I', CmOpenInfoLog),
            VirtualKey(FCONTROL, 'L', CmOpenLog),
            VirtualKey(0, VK_F7, TTosserOwner::CmScan),
            VirtualKey(FSHIFT, VK_F7, TTosserOwner::CmScanNet),
            VirtualKey(0, VK_F8, TTosserOwner::CmToss),
            VirtualKey(FSHIFT, VK_F8, TTosserOwner::CmTossBad),
            VirtualKey(0, VK_F9, TTosserOwner::CmCommander),
            VirtualKey(FSHIFT, VK_F9, TTosserOwner::CmMaint),
            VirtualKey(FCONTROL, 'G', TTosserOwner::CmVovirEmail),
            VirtualKey(FCONTROL | FSHIFT, 'G', TTosserOwner::CmVovirConf),
            VirtualKey(FCONTROL, 'R', TTosserOwner::CmPowerEmail),
            VirtualKey(0, VK_F1, CmKazorinHelpF1),
            VirtualKey(FSHIFT, VK_F1, CmKazorinAbout)};
}

constexpr unsigned kTosserCommands[] = {TTosserOwner::CmScan,      TTosserOwner::CmToss,
                                        TTosserOwner::CmTossBad,   TTosserOwner::CmMaint,
                                        TTosserOwner::CmScanNet,   TTosserOwner::CmVovirEmail,
                                        TTosserOwner::CmVovirConf, TTosserOwner::CmPowerEmail,
                                        TTosserOwner::CmScanAll,   TTosserOwner::CmCommander};

} // namespace

const TMarrokJob MarrokJobs[9] = {
    {TTosserOwner::CmToss, &TMarrokCmdOptions::toss},
    {TTosserOwner::CmScan, &TMarrokCmdOptions::scan},
    {TTosserOwner::CmScanAll, &TMarrokCmdOptions::scanAll},
    {TTosserOwner::CmTossBad, &TMarrokCmdOptions::tossBad},
    {TTosserOwner::CmScanNet, &TMarrokCmdOptions::scanNetmail},
    {TTosserOwner::CmMaint, &TMarrokCmdOptions::maintenance},
    {TTosserOwner::CmPowerEmail, &TMarrokCmdOptions::powerBbsMail},
    {TTosserOwner::CmVovirEmail, &TMarrokCmdOptions::vovirMail},
    {TTosserOwner::CmVovirConf, &TMarrokCmdOptions::vovirConferences},
};

bool IsExitAdvise(const char* text) {
    if (!text) return false;
    while (*text == '\r' || *text == '\n')
        ++text;
    while (*text == ' ')
        ++text;
    size_t n = 0;
    while (text[n] && text[n] != ' ' && text[n] != '\r' && text[n] != '\n')
        ++n;
    return n == 4 && std::strncmp(text, "Exit", 4) == 0;
}

// ---- TMarrokApplication

TMarrokApplication::TMarrokApplication(int argc, char** argv) {
    options.ParseCommandLine(argc, argv);
    RegisterTosserResources();
}

void TMarrokApplication::RegisterTosserResources() {
    SetMenu(101, TosserMenu());
    SetAccelerators(101, TosserAccelerators());
    const std::pair<unsigned, const char*> hints[] = {
        {101, "Export new messages from Kazorin echomail areas"},
        {102, "Process incoming mail packets"},
        {103, "Toss 'bad' mail stored in BADECHO area"},
        {104, "Pack message areas and renumber messages"},
        {106, "Scan Netmail area and process AreaFix requests etc."},
        {108, "Export new E-mail messages from Excalibur Vovir Database"},
        {109, "Export new conference messages from Excalibur Vovir Database"},
        {111, "Export new messages from PowerBBS Fido Netmail forum"},
        {121, "Open Marrok Commander window"},
        {558, "Stop current process"},
        {24310, "Close Marrok window"},
    };
    for (const auto& [id, text] : hints)
        SetString(id, text);
    SetBitmap(TTosserOwner::CmScan, kScanBmp);
    SetBitmap(TTosserOwner::CmToss, kTossBmp);
    SetIcon(101, kTosserIcon);
}

TZazFrameWindow* TMarrokApplication::CreateFrameWindow() {
    return new TMarrokFrame(*this);
}

// ---- DDE

TMarrokDdeServer::TMarrokDdeServer(TMarrokFrame& frame) : TZazDdeServer(frame), owner(frame) {}

TMarrokDdeClient::TMarrokDdeClient(TMarrokFrame& frame)
    : TDdeClient(kazplat::ServerName().c_str(), kServerTopic, CF_TEXT), frame(frame) {}

int TMarrokDdeClient::XAdvData(unsigned, const HSZ__*, const HDDEDATA__* data) {
    TDdeXDataString text(data);
    text.Disown();
    if (IsExitAdvise(text.GetText())) frame.ServerExit();
    return int(DDE_FACK);
}

// ---- TMarrokFrame

TMarrokFrame::TMarrokFrame(TMarrokApplication& app)
    : TZazFrameWindow(app, 101, 110),
      TTosserOwner(static_cast<TZazFrameWindow&>(*this), app.GetMarrokOptions()), app(app),
      options(app.GetMarrokOptions()), timer(*this, 1.0f) {
    appData = std::make_unique<TZazAppData>(*this);
    ddeServer = std::make_unique<TMarrokDdeServer>(*this);
    client = std::make_unique<TMarrokDdeClient>(*this);
    ZazSetIcon(101);
    SetAccelerators(101);
    for (unsigned id : kTosserCommands) {
        AddCommand(id, [this, id] { CmUserCommand(id); });
        AddCommandEnable(id, [this](TCommandEnabler& ce) { CeUserCommand(ce); });
    }
}

TMarrokFrame::~TMarrokFrame() {
    client.reset();
    ddeServer.reset();
}

void TMarrokFrame::OpenDefaultWindows() {
    CmOpenInfoLog();
    CmOpenLog();
    SendCommand(24363);
}

void TMarrokFrame::InsertToolButtons(TControlBar& bar) {
    bar.Insert(*new TButtonGadget(::CmAbortButton, ::CmAbortButton, TButtonGadget::Command, false));
    ComposeTosserControlBar(&bar);
}

void TMarrokFrame::NoteSetupFrame() {
    firstTick = true;
    StepSoon();
    InitTosserOwner(*appData);
}

// The runner's next step as soon as the loop is back: the timer service notifies only on its
// 100 ms passes, and a run of the tosser waited for three of them (start, after the connection,
// after the last job) each time the server started it.
void TMarrokFrame::StepSoon() {
    if (stepPosted) return;
    stepPosted = true;
    std::weak_ptr<bool> alive = frameAlive;
    kazplat::PostCallback([this, alive] {
        if (alive.expired()) return;
        stepPosted = false;
        TimerNotifyNow();
    });
}

void TMarrokFrame::NoteCleanupFrame() {
    if (!IsClosingEndSession()) DisconnectFromServer();
}

bool TMarrokFrame::AnyJobSwitch() const {
    for (const TMarrokJob& job : MarrokJobs)
        if (options.*job.flag) return true;
    return false;
}

bool TMarrokFrame::CanRunUserCommand() {
    if (closing) return false;
    if (IsConnected()) return true;
    PostClose();
    return false;
}

void TMarrokFrame::UserCommandDone() {
    if (AnyJobSwitch() || options.anyJob) StepSoon();
}

void TMarrokFrame::TimerNotifyNow() {
    if (closing) return;
    if (firstTick) {
        firstTick = false;
        PutStartupMessage();
        TAbortButton::SetStartupComplete();
        UserCommandDone();
        if (!ConnectToServer()) {
            MessageBox(TLangTrans("Vesk must be running"), TLangTrans("Marrok Stop"), MB_ICONHAND);
            PostClose();
        }
        return;
    }
    if (abortButton.GetProcesses() > 0) return;
    if (abortButton.GetAborts() > 0 && (AnyJobSwitch() || options.anyJob)) {
        options.ClearAutoFlags();
        UserCommandDone();
        return;
    }
    if (!IsConnected()) {
        PostClose();
        return;
    }
    for (const TMarrokJob& job : MarrokJobs) {
        if (!(options.*job.flag)) continue;
        // The job's switch goes as it starts, so that the next step finds the next job even when
        // the job itself does not clear it.
        options.*job.flag = 0;
        CmUserCommand(job.command);
        return;
    }
    if (options.anyJob) {
        options.anyJob = 0;
        TZazTime now;
        now.SetCurrentTime();
        char when[24];
        mainLog.Printf(TLangTrans("Marrok self-closing: %s"), now.GetTimeString(when, 1));
        if (!TZazApplication::SleepPeekAll(SelfCloseMs)) {
            // The quit was taken by the wait: it is given back to the message loop.
            closing = true;
            PostQuitMessage(0);
            return;
        }
        PostClose();
    }
}

int TMarrokFrame::ConnectToServer() {
    if (client->IsConnected()) return 1;
    if (!client->Connect()) {
        mainLog.PutLine(*mainLog.errorLevel, TLangTrans("Unable to connect to Vesk"));
        return 0;
    }
    TDdeString item(kAdviseItem);
    if (!client->ClientTransaction(XTYP_ADVSTART, nullptr, 0, item)) {
        mainLog.PutLine(*mainLog.errorLevel, TLangTrans("Error talking to Vesk"));
        client->Disconnect();
        return 0;
    }
    mainLog.Printf("%s", TLangTrans("Connected to Vesk").GetString());
    return 1;
}

void TMarrokFrame::DisconnectFromServer() {
    if (!client || !client->IsConnected()) return;
    TDdeString item(kAdviseItem);
    client->ClientTransaction(XTYP_ADVSTOP, nullptr, 0, item);
    client->Disconnect();
}

void TMarrokFrame::PostClose() {
    if (closing) return;
    closing = true;
    if (GetHandle()) PostMessage(GetHandle(), WM_CLOSE, 0, 0);
}

void TMarrokFrame::ServerExit() {
    options.anyJob = 1;
    // With switched jobs still to run, a close now (between two jobs no process runs) would drop
    // them: the runner closes the program once they are done.
    if (AnyJobSwitch() || abortButton.GetProcesses() > 0) return;
    if (GetHandle()) PostMessage(GetHandle(), WM_COMMAND, CM_EXIT, 0);
}
