// The line program's application and frame.
//
// The door runs on the frame's 100 ms timer: each tick runs whatever the door has due and then
// compares what the title and the state lines show with the door's state, so changes made from an
// advise of the server show at the next tick. A server that goes away ends the program (the door
// posts the quit); the door decides when a close request may go through.
#include "programs/tolvern/tolvern.h"

#include "app/stdmenus.h"

#include "platform/eventloop.h"
#include "platform/msgbox.h"
#include "platform/rundir.h"
#include "platform/win/gadget.h"
#include "platform/win/menu.h"
#include "prof/debug.h"
#include "prof/line.h"
#include "prof/modem.h"
#include "prof/registry.h"
#include "util/langtrans.h"
#include "util/strings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

using namespace kazdoor;

// Tool-bar pictures of the line commands.
const char* const kOpenBmp[] = {
    "16 16 3 1",        "k c #404040",      ". c None",         "g c #00A000",      "................",
    "................", "...kkkkkkkkkk...", "...k........k...", "...k.gggggg.k...", "...k.gggggg.k...",
    "...k.gggggg.k...", "...k........k...", "...kkkkkkkkkk...", ".....kk..kk.....", ".....kk..kk.....",
    "....kkkkkkkk....", "................", "................", "................", "................"};
const char* const kResetBmp[] = {
    "16 16 2 1",        "k c #800000",      ". c None",         "................", "......kkkk......",
    "....kk....kk....", "...k........k...", "..k..........k..", "..k..........k..", ".k......kkkkkk..",
    ".k.......kkkk...", ".k........kk....", "..k.............", "..k..........k..", "...k........k...",
    "....kk....kk....", "......kkkk......", "................", "................"};
const char* const kAnswerBmp[] = {
    "16 16 2 1",        "k c #000080",      ". c None",         "................", "................",
    "..kkk......kkk..", ".kkkkk....kkkkk.", ".kkkkkkkkkkkkkk.", "..kk..kkkk..kk..", "......kkkk......",
    ".....kkkkkk.....", "....kkkkkkkk....", "....kkkkkkkk....", "....kkkkkkkk....", "....kkkkkkkk....",
    "................", "................", "................", "................"};
const char* const kQuickBmp[] = {
    "16 16 2 1",        "k c #806000",      ". c None",         "................", ".........kk.....",
    "........kk......", ".......kk.......", "......kk........", ".....kkkkkkk....", "..........kk....",
    ".........kk.....", "........kk......", ".......kk.......", "......kk........", ".....kk.........",
    "....kk..........", "................", "................", "................"};
const char* const kAutoBmp[] = {
    "16 16 2 1",        "k c #006000",      ". c None",         "................", "......kkkk......",
    ".....kk..kk.....", "....kk....kk....", "....kk....kk....", "....kkkkkkkk....", "....kk....kk....",
    "....kk....kk....", "....kk....kk....", "................", "..kk..kk..kk....", "..kk..kk..kk....",
    "................", "................", "................", "................"};
const char* const kHoldBmp[] = {
    "16 16 2 1",        "k c #C00000",      ". c None",         "................", "................",
    "....kk....kk....", "....kk....kk....", "....kk....kk....", "....kkkkkkkk....", "....kkkkkkkk....",
    "....kk....kk....", "....kk....kk....", "....kk....kk....", "................", "................",
    "................", "................", "................", "................"};
const char* const kLineIcon[] = {
    "16 16 3 1",        "k c #000000",      ". c None",         "b c #0060C0",      "................",
    ".kkkkkkkkkkkkkk.", ".kbbbbbbbbbbbbk.", ".kbbbbbbbbbbbbk.", ".kkkkkkkkkkkkkk.", "......kkkk......",
    "......kkkk......", "....kkkkkkkk....", "................", "..kk..kk..kk....", "..kk..kk..kk....",
    "................", "..kk..kk..kk....", "..kk..kk..kk....", "................", "................"};

TMenuRes LineMenu() {
    return {
        {"&File", {{"E&xit\tAlt + F4", CM_EXIT}}},
        {"&View",
         {{"&Information", CmOpenInfoLog},
          {"&Log", CmOpenLog},
          {"&Modem response", CmViewModemResponse},
          {},
          {"&No layout", 560},
          {"Layout &1", 561},
          {"Layout &2", 562},
          {"Layout &3", 563}}},
        {"&Line",
         {{"&Open line\tF4", CmOpenLine},
          {"&Close line\tF4", CmCloseLine},
          {},
          {"&Skip file\tCtrl + S", CmSkipInboundFile},
          {},
          {"Start &inbound session", CmHandshakeInbound},
          {"Start &outbound session", CmHandshakeOutbound}}},
        {"&Modem",
         {{"&Reset\tF2", CmModemReset},
          {"&Initialize\tShift + F2", CmModemInitialize},
          {"&Answer\tF3", CmModemAnswer},
          {"&Disconnect\tCtrl + F2", CmModemHangup},
          {},
          {"Aut&o answer mode\tCtrl + W", CmAutoAnswer},
          {"&Quick dial mode\tCtrl + Q", CmQuickDial},
          {"&Hold outgoing calls\tCtrl + H", CmHoldAllMail}}},
        {"&Setup", {{"&Line...", CmLineOptions}, {"&Modem...", CmModemOptions}}},
        WindowMenu({{"&Pretty tile\tCtrl + P", TTolvernFrame::CmPrettyTile}}),
        HelpMenu(),
    };
}

TAccelTable LineAccelerators() {
    return {VirtualKey(FCONTROL, 'I', CmOpenInfoLog),
            VirtualKey(FCONTROL, 'L', CmOpenLog),
            VirtualKey(FCONTROL, 'M', CmViewModemResponse),
            VirtualKey(FALT, '0', 560),
            VirtualKey(FALT, '1', 561),
            VirtualKey(FALT, '2', 562),
            VirtualKey(FALT, '3', 563),
            VirtualKey(0, VK_F4, CmLineOpenClose),
            VirtualKey(FCONTROL, 'S', CmSkipInboundFile),
            VirtualKey(FSHIFT, VK_F2, CmModemInitialize),
            VirtualKey(0, VK_F2, CmModemReset),
            VirtualKey(0, VK_F3, CmModemAnswer),
            VirtualKey(FCONTROL, VK_F2, CmModemHangup),
            VirtualKey(FCONTROL, 'W', CmAutoAnswer),
            VirtualKey(FCONTROL, 'Q', CmQuickDial),
            VirtualKey(FCONTROL, 'H', CmHoldAllMail),
            VirtualKey(FCONTROL, 'P', TTolvernFrame::CmPrettyTile),
            VirtualKey(0, VK_F1, CmKazorinHelpF1),
            VirtualKey(FSHIFT, VK_F1, CmKazorinAbout)};
}

// Every command of the line program's own; the frame routes each to the owner.
constexpr unsigned kLineCommands[] = {
    CmLineOpenClose,     CmOpenLine,         CmCloseLine,        CmLineOptions, CmModemOptions,
    CmBehaveOptions,     CmViewModemControl, CmModemReset,       CmModemAnswer, CmModemInitialize,
    CmModemHangup,       CmQuickDial,        CmAutoAnswer,       CmHoldAllMail, CmHandshakeInbound,
    CmHandshakeOutbound, CmSkipInboundFile,  CmViewModemResponse};

} // namespace

// ---- the pretty tile

TPrettyTile PrettyTileRects(int w, int h, int captionHeight) {
    TPrettyTile t;
    const int m = std::max(3, captionHeight / 10);
    t.margin = m;
    const int third2 = 2 * (w / 3);
    const int lowerTop = h / 2 + 2 * m;
    const int lowerHeight = h - h / 2 - 3 * m;
    t.log = TRect(TPoint(m, m), TSize(w - 2 * m, h / 2));
    t.info = TRect(TPoint(m, lowerTop), TSize(third2, lowerHeight));
    t.modem = TRect(TPoint(third2 + 2 * m, lowerTop), TSize(w - third2 - 3 * m, lowerHeight));
    return t;
}

// ---- the line record

TDoorLine DoorLineFromOptions(const TLineOptions& line, const TBehaveOptions& behave,
                              const TTolvernCmdOptions& options) {
    TDoorLine d;
    d.letter = options.lineLetter[0];
    d.tag = std::string(1, d.letter);
    d.port = line.ComPort;
    d.modem = line.LineModem;
    d.autoAnswer = line.LineAutoAnswer;
    d.quickDial = line.QuickDial;
    d.holdAllMail = line.HoldAllMail;
    d.behaveAutoAnswer = behave.AutoAnswer;
    d.dialPause = behave.Dial.DialPause > 0 ? behave.Dial.DialPause : 60;
    d.answerRings = line.Answer.AnswerRing > 0 ? line.Answer.AnswerRing : 1;
    d.answerTimeout = line.Answer.AnswerTimeout > 0 ? line.Answer.AnswerTimeout : 60;
    d.dialTimeout = line.Answer.DialTimeout > 0 ? line.Answer.DialTimeout : 60;
    d.initInterval = line.Answer.InitDelay;
    d.inheritedHandle = options.portHandle;
    d.startSession = options.forceOpen;
    return d;
}

// ---- TTolvernApplication

TTolvernApplication::TTolvernApplication(int argc, char** argv) {
    options.ParseCommandLine(argc, argv);
    RegisterLineResources();
}

void TTolvernApplication::RegisterLineResources() {
    SetMenu(1, LineMenu());
    SetAccelerators(1, LineAccelerators());
    const std::pair<unsigned, const char*> hints[] = {
        {10, "Open or close communications port"},
        {11, "Open communications port"},
        {12, "Close communications port"},
        {21, "Edit Line Options for current line"},
        {22, "Edit Modem Options for current line"},
        {42, "Open Modem Control window"},
        {43, "Send 'reset' script string"},
        {44, "Send 'answer' script string"},
        {45, "Send 'initialize' script string"},
        {46, "Send 'hangup' script string"},
        {47, "Toggle 'quick dial' mode (do not pause between outgoing calls)"},
        {48, "Toggle 'auto answer' mode (answer incoming calls on RING)"},
        {49, "Toggle 'hold calls' mode (do not make any outgoing calls)"},
        {61, "Start (immediate) session handshake as an answering system"},
        {62, "Start (immediate) session handshake as a calling system"},
        {71, "Skip the file being received"},
        {91, "Arrange child windows a nice way"},
        {1041, "Open Modem Response window"},
        {24310, "Close communications port and exit program"},
    };
    for (const auto& [id, text] : hints)
        SetString(id, text);
    SetBitmap(CmLineOpenClose, kOpenBmp);
    SetBitmap(CmModemReset, kResetBmp);
    SetBitmap(CmModemAnswer, kAnswerBmp);
    SetBitmap(CmQuickDial, kQuickBmp);
    SetBitmap(CmAutoAnswer, kAutoBmp);
    SetBitmap(CmHoldAllMail, kHoldBmp);
    SetIcon(101, kLineIcon);
}

TZazFrameWindow* TTolvernApplication::CreateFrameWindow() {
    return new TTolvernFrame(*this);
}

// ---- TTolvernDdeServer

TTolvernDdeServer::TTolvernDdeServer(TTolvernFrame& frame) : TZazDdeServer(frame), owner(frame) {}

int TTolvernDdeServer::DispatchExecute(const HCONV__* conv, char* command, char* argument) {
    static const struct {
        const char* name;
        unsigned id;
        const char* text;
    } kToggles[] = {{"AutoAnswer", CmAutoAnswer, "Auto answer mode"},
                    {"QuickDial", CmQuickDial, "Quick dial mode"},
                    {"HoldAllMail", CmHoldAllMail, "Hold outgoing calls"}};
    for (const auto& t : kToggles) {
        if (!command || strcasecmp(command, t.name) != 0) continue;
        const bool set = argument && *argument;
        if (set && strcmp(argument, "0") != 0 && strcmp(argument, "1") != 0) {
            TLogOwner::log.Printf(1, "%s: the argument is 0 or 1, not \"%s\"", t.name, argument);
            return 0;
        }
        kazdoor::TCommandEnable e = owner.Enable(t.id);
        if (!e.enabled) {
            TLogOwner::log.Printf(1, "%s: the line is not ready", t.name);
            return 0;
        }
        if (!set || (argument[0] == '1') != e.checked) owner.Command(t.id);
        TLogOwner::log.Printf("%s %s", t.text, owner.Enable(t.id).checked ? "on" : "off");
        return int(DDE_FACK);
    }
    return TZazDdeServer::DispatchExecute(conv, command, argument);
}

// ---- TTolvernFrame

TTolvernFrame::TTolvernFrame(TTolvernApplication& app)
    : TZazFrameWindow(app, 1, 0), app(app), options(app.GetTolvernOptions()) {
    // Profile records refused on reading (a path too long, say) are told in the line's log.
    SetProfileLog(&mainLog);
    const char* const infoTitles[] = {"Line state", "Time elapsed (remaining)", "Current behaviour",
                                      "Handshake"};
    for (int i = 0; i < TTolvernDoor::InfoLines; ++i)
        infoLines[i] = std::make_unique<TInfoLogLine>(GetInfoLog(), infoTitles[i]);
    sendFiles = std::make_unique<TLogSendFiles>(GetInfoLog());
    receiveFiles = std::make_unique<TLogReceiveFiles>(GetInfoLog());
    ZazSetIcon(101);
    SetAccelerators(1);
    ddeServer = std::make_unique<TTolvernDdeServer>(*this);
    MakeDoor();
    AddCommand(CmPrettyTile, [this] { CmPrettyTileWindows(); });
    AddCommandEnable(CmPrettyTile, [](TCommandEnabler& ce) { ce.Enable(true); });
    for (unsigned id : kLineCommands) {
        AddCommand(id, [this, id] { Command(id); });
        AddCommandEnable(id, [this, id](TCommandEnabler& ce) {
            TCommandEnable e = Enable(id);
            if (!e.handled) return;
            ce.Enable(e.enabled);
            ce.SetCheck(e.checked ? TCommandEnabler::Checked : TCommandEnabler::Unchecked);
        });
    }
}

TTolvernFrame::~TTolvernFrame() {
    SetProfileLog(nullptr);
    SetDoor(nullptr);
    door2.reset();
    door.reset();
    port.reset();
    ddeServer.reset();
}

void TTolvernFrame::MakeDoor() {
    const char letter[2] = {options.lineLetter[0], 0};
    TLineProfile& lines = registry->line;
    lines.GetData(lineOptions, letter);
    TBehaveOptions behave{};
    lines.GetData(behave, lineOptions.LineBehave);
    TDoorLine line = DoorLineFromOptions(lineOptions, behave, options);

    port = std::make_unique<TConnectorPort>(mainLog, lines, line.port);
    port->lineTag = letter;

    TDoorSite site;
    // A server this line has to start comes up minimised and not activated.
    site.startServerAndWait = [this] {
        if (app.StartVeskAndWait(mainLog, TKazorinCmdOptions::ShowMinNoActive)) return 1;
        mainLog.Printf(*mainLog.errorLevel, "Vesk is not ready after %lu seconds",
                       TZazApplication::ServerWaitMs / 1000);
        return 0;
    };
    site.postQuit = [](int code) { PostQuitMessage(code); };
    site.postExit = [this] {
        if (GetHandle()) PostMessage(GetHandle(), WM_CLOSE, 0, 0);
    };
    site.writeLineKey = [this](const char* key, int value) { WriteLineKey(key, value); };
    site.ask = [this](const char* text, const char* caption) { return Ask(text, caption); };
    site.otherOperationRunning = [this] { return abortButton.GetProcesses() > 0; };
    site.toolFile = [this](const std::string& name) {
        TPath path;
        return std::string(GetToolFile(path, name.c_str()).GetPath());
    };
    door =
        std::make_unique<TTolvernDoor>(kazplat::ServerName().c_str(), line, *port, mainLog, std::move(site));
    port->SetDoor(door.get());
    SetDoor(door.get());
    door->setInfoLine = [this](int which, const std::string& text) {
        if (which >= 0 && which < TTolvernDoor::InfoLines) infoLines[which]->SetText(text.c_str());
    };
    // From here on the door reads its options from the profiles whenever the line opens or a call
    // starts, and runs the handshakes and transfers on its own protocol objects.
    TDoorProfiles profiles;
    profiles.line = &lines;
    profiles.modem = &registry->modem;
    profiles.nodes = &registry->node;
    profiles.mailer = &registry->mailer;
    // The addresses the line presents: without them a call shows 0:0/0.
    registry->akaList.ReadAkas();
    profiles.akas = &registry->akaList;
    profiles.nodelist = GetNodelistFind();
    TPath file;
    char dir[TPath::PathSize];
    GetLogFile(file, "x").GetDirectory(dir, sizeof dir);
    profiles.logDir = dir;
    GetToolFile(file, "x").GetDirectory(dir, sizeof dir);
    profiles.toolsDir = dir;
    profiles.tempDir = GetDirectories().TempFiles[0] ? GetDirectories().TempFiles : profiles.logDir;
    TDebugOptions debug{};
    GetDebugProfile().GetData(debug);
    profiles.debugComm = debug.CommTxRx || debug.Handshake || debug.ZmHeader || debug.ZmData;
    profiles.sendLog = sendFiles.get();
    profiles.receiveLog = receiveFiles.get();
    door->SetProfiles(profiles);
    door2 = std::make_unique<TTolvernDoor2>(*door, *this, port->GetResponses());
    showModemResponse = [this] { door2->ShowModemResponse(); };
}

void TTolvernFrame::WriteLineKey(const char* key, int value) {
    TLineOptions o{};
    const char letter[2] = {options.lineLetter[0], 0};
    registry->line.GetData(o, letter);
    if (!strcmp(key, TLineProfile::LineAutoAnswer()))
        o.LineAutoAnswer = int16_t(value);
    else if (!strcmp(key, TLineProfile::QuickDial()))
        o.QuickDial = int16_t(value);
    else if (!strcmp(key, TLineProfile::HoldAllMail()))
        o.HoldAllMail = int16_t(value);
    else
        return;
    registry->line.WriteData(o);
}

bool TTolvernFrame::Ask(const char* text, const char* caption) {
    return ::MessageBox(GetHandle(), TLangTrans(text), TLangTrans(caption), MB_OKCANCEL | MB_ICONQUESTION) ==
           IDOK;
}

void TTolvernFrame::InsertToolButtons(TControlBar& bar) {
    for (const TToolItem& item : TTolvernOwner::ToolBar()) {
        if (!item.command)
            bar.Insert(*new TSeparatorGadget(item.separatorSize ? item.separatorSize : 6));
        else
            bar.Insert(*new TButtonGadget(item.command, int(item.command),
                                          item.toggle ? TButtonGadget::NonExclusive : TButtonGadget::Command,
                                          true));
    }
}

void TTolvernFrame::NoteStartup() {
    // The door needs nothing more before the conversation: its line record is read.
    ShowCurrentState();
}

void TTolvernFrame::NoteSetupFrame() {
    {
        TLockBoolLock lock(GetLockNotify(), 1);
        PutStartupMessage();
        TAbortButton::SetStartupComplete();
        if (door->Hello() && options.openAtStart) door->OpenLine();
    }
    SetTimer(TimerDoor, TimerDoorMs);
}

void TTolvernFrame::EvTimer(UINT id) {
    if (id != TimerDoor) {
        TZazFrameWindow::EvTimer(id);
        return;
    }
    if (!door || cleanedUp) return;
    door->Tick();
    TShown now{door->IsPortOpen(), int(door->GetState()), door->GetBehaviour()};
    if (!(now == shown)) ShowTitle();
}

void TTolvernFrame::NoteCleanupFrame() {
    cleanedUp = true;
    KillTimer(TimerDoor);
    if (door) {
        door->CloseLine(0);
        if (!IsClosingEndSession()) door->GoodBye();
    }
    SetDoor(nullptr);
    door2.reset();
    door.reset();
    ddeServer.reset();
}

int TTolvernFrame::CanCloseFrame() {
    return !door || door->ZazCanClose() ? 1 : 0;
}

LRESULT TTolvernFrame::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_SYSCOMMAND && (wParam & 0xFFF0) == (SysCmLineOpenClose & 0xFFF0) &&
        wParam == SysCmLineOpenClose) {
        Command(CmLineOpenClose);
        return 0;
    }
    return TZazFrameWindow::WindowProc(msg, wParam, lParam);
}

void TTolvernFrame::ShowTitle() {
    if (cleanedUp || !IsMainThread()) return;
    char title[120];
    if (door && door->IsPortOpen())
        std::snprintf(title, sizeof title, "%s - %s", options.lineLetter, lineOptions.Name);
    else
        std::snprintf(title, sizeof title, "%s", options.lineLetter);
    shownTitle = title;
    SetCaption(title);
    ShowCurrentState();
}

void TTolvernFrame::ShowCurrentState() {
    if (!door) return;
    TShown now{door->IsPortOpen(), int(door->GetState()), door->GetBehaviour()};
    if (now.behaviour != shown.behaviour)
        mainLog.Printf(TLangTrans("Behaviour: %s"), now.behaviour.empty() ? "none" : now.behaviour.c_str());
    shown = now;
    door->ShowCurrentState();
}

void TTolvernFrame::OpenDefaultWindows() {
    CmPrettyTileWindows();
    // The frame gets its size only when it is shown: the windows are placed again then.
    if (GetHandle()) PostMessage(GetHandle(), WM_COMMAND, CmPrettyTile, 0);
}

void TTolvernFrame::CmPrettyTileWindows() {
    TMDIClient* client = GetMDIClient();
    if (!client) return;
    if (TMDIChild* active = client->GetActiveMDIChild())
        if (active->IsZoomed()) active->Show(SW_RESTORE);
    TRect r = GetFullClientRect();
    const int w = r.Width(), h = r.Height();
    TPrettyTile t = PrettyTileRects(w, h, GetSystemMetrics(SM_CYCAPTION));
    TModemResponseWindow& modemWindow = door2->GetModemResponseWindow();
    modemWindow.OpenWindow();
    CmOpenLog();
    CmOpenInfoLog();
    auto place = [](TZazChildWindowOwner& owner, const TRect& rect) {
        if (TZazChildWindow* child = owner.GetChildWindow()) child->MoveWindow(rect, true);
    };
    place(mainLog, t.log);
    place(infoLog, t.info);
    place(modemWindow, t.modem);
    // A window that keeps a larger minimum size is moved left to end at the margin.
    if (TZazChildWindow* child = modemWindow.GetChildWindow()) {
        TRect placed = child->GetWindowRect();
        TPoint origin = client->ScreenToClient(TPoint(placed.left, placed.top));
        const int width = placed.Width();
        if (origin.x + width > w - t.margin)
            child->MoveWindow(TRect(TPoint(w - t.margin - width, origin.y), placed.Size()), true);
    }
}
