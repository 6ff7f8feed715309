// The server's commands: menu 1, accelerator table 1, the hint strings and tool-bar pictures, the
// frame's response table, and the same commands reached from outside by DDE executes on the topic
// "Vesk" ("[Rescan]", "[Poll(2:280/1)]", "[Command(84)]", ...).
//
// A command from outside runs as its menu item would: a greyed command is refused, every other
// is posted to the frame and runs once the execute has been answered, so a long job never holds
// the caller's transaction. The commands that take an address (Poll, SendFiles and RequestFiles
// with one, and the queue window's row commands) are the queue's and are done at once, without the
// dialogs: they are the queue commands of a server nobody sits at. Without a display a command
// that would open a modal dialog is refused, since nobody could answer it.
#include "programs/vesk/frame.h"

#include "app/abort.h"
#include "app/stdmenus.h"
#include "engine/engine.h"
#include "engine/lineswin.h"
#include "engine/mailevent.h"
#include "engine/outbound.h"
#include "nodelist/find.h"
#include "nodelist/framejobs.h"
#include "platform/win/testing.h"
#include "prof/registry.h"
#include "programs/vesk/veskjobs.h"
#include "setup/files.h"
#include "setup/handshake.h"
#include "setup/lists.h"
#include "setup/mailflow.h"
#include "setup/nodelist.h"
#include "setup/powerbbs.h"
#include "setup/system.h"
#include "setup/tcpip.h"
#include "util/dde.h"
#include "util/langtrans.h"
#include "util/strings.h"

#include <cctype>
#include <cstdlib>
#include <string>
#include <strings.h>

namespace {

// The pictures of the server's own tool-bar buttons.
const char* const kPollBmp[] = {
    "16 16 3 1",        "b c #000080",      ". c None",         "y c #E0C000",      "................",
    "......bbbb......", ".....byyyyb.....", "....byyyyyyb....", "....byyyyyyb....", "....byyyyyyb....",
    "....byyyyyyb....", "...byyyyyyyyb...", "...byyyyyyyyb...", "..byyyyyyyyyyb..", "..bbbbbbbbbbbb..",
    "......byyb......", ".......bb.......", "................", "................", "................"};
const char* const kSendBmp[] = {
    "16 16 2 1",        "g c #006000",      ". c None",         "................", "........g.......",
    "........gg......", "........ggg.....", "ggggggggggggg...", "gggggggggggggg..", "ggggggggggggggg.",
    "gggggggggggggg..", "ggggggggggggg...", "........ggg.....", "........gg......", "........g.......",
    "................", "................", "................", "................"};
const char* const kRequestBmp[] = {
    "16 16 2 1",        "r c #800000",      ". c None",         "................", ".......r........",
    "......rr........", ".....rrr........", "...rrrrrrrrrrrrr", "..rrrrrrrrrrrrrr", ".rrrrrrrrrrrrrrr",
    "..rrrrrrrrrrrrrr", "...rrrrrrrrrrrrr", ".....rrr........", "......rr........", ".......r........",
    "................", "................", "................", "................"};
const char* const kRescanBmp[] = {
    "16 16 2 1",        "k c #004080",      ". c None",         "................", ".....kkkkkk.....",
    "...kk......kk...", "..k..........k..", ".k............k.", ".k............k.", "k..............k",
    "k..............k", "k..............k", "k...........kkkk", ".k...........kk.", ".k...........k..",
    "..k.............", "...kk...........", ".....kkk........", "................"};

// Commands that run a modal dialog, either of their own or through a queue command's chooser.
bool IsDialogId(unsigned id) {
    switch (id) {
    case 203:
    case 201:
    case 198:
    case 174:
    case 505:
    case 173:
    case 172:
    case 170:
    case 142:
    case 402:
    case 275:
    case 401:
    case CmVeskPoll:
    case CmVeskSendFiles:
    case CmVeskRequestFiles:
    case CmVeskBrowseNodelist:
    case CmKazorinAbout:
        return true;
    default:
        return false;
    }
}

} // namespace

void RegisterVeskResources(TModule& module) {
    TMenuRes menu{
        {"&File",
         {{"&Language", {{"English", 700}}, 699},
          {"&Abort\tCtrl + A", ::CmAbortButton},
          {"E&xit\tAlt + F4", CM_EXIT}},
         698},
        {"&View",
         {{"&Information\tCtrl + I", ::CmOpenInfoLog},
          {"&Log\tCtrl + L", ::CmOpenLog},
          {"&Outbound queue\tCtrl + O", CmVeskOutboundQueue},
          {"&Mail events\tCtrl + M", CmVeskMailEvents},
          {"&External events\tCtrl + E", CmVeskExternalEvents},
          {},
          {"&No layout", 560},
          {"Layout &1", 561},
          {"Layout &2", 562},
          {"Layout &3", 563}}},
        {"&Action",
         {{"Rescan &outbound queue\tF6", CmVeskRescanQueue},
          {"Restart &mail events\tShift + F6", CmVeskRestartMailEvents},
          {"Restart e&xternal events\tShift + F3", CmVeskRestartExternalEvents},
          {"Start mail tosser\tCtrl + F9", CmVeskStartTosser},
          {},
          {"&Poll\tCtrl + P", CmVeskPoll},
          {"&Send files\tCtrl + T", CmVeskSendFiles},
          {"&Request files\tCtrl + F", CmVeskRequestFiles},
          {},
          {"&Check nodelist files", CmVeskCheckNodelist},
          {"&Update nodelist files\tCtrl + N", CmVeskUpdateNodelist},
          {"&Browse nodelist ...\tF5", CmVeskBrowseNodelist},
          {},
          {"Refresh &INI files", CmVeskRefreshIni}}},
        {"&Setup",
         {{"&System",
           {{"Kazorin &directories...", 203},
            {"System &a.k.a. addresses", 2204},
            {"&System name...", 201},
            {"Do&mains", 2118}}},
          {"&Nodelist",
           {{"Nodelist &directories...", 198},
            {"Nodelist &files", 1116},
            {"Phone &translation", 1117},
            {},
            {"&Remote nodes", 1178}}},
          {"&Mail",
           {{"Mail &directories...", 174},
            {"&Outbound queue settings...", 505},
            {"&Compression programs", 1176},
            {"Mail &tosser...", 173},
            {"&Marrok options...", 172},
            {"Netmail &routing", 1175},
            {},
            {"Message area &groups", 1181},
            {"Message &bases", 1179},
            {"Message &areas", 1180},
            {},
            {"Po&werBBS...", 170},
            {"&Excalibur BBS",
             {{"Vovir database &options...", 142}, {"Vovir database &conferences", 1143}}}}},
          {"&Files",
           {{"File &areas", 1135},
            {"&Magic requests", 1136},
            {"&Service requests", 1137},
            {"&Common request options...", 402}}},
          {"&Connection",
           {{"&Ports", 1304},
            {"&Modem", 1302},
            {"&Behaviour", 1193},
            {"&Line", CmVeskLines},
            {"&Handshake", 1303},
            {"&Common handshake options...", 275}}},
          {},
          {"&Export", {{"AREAS.BBS", CmVeskExportAreasBbs}}},
          {"&Import",
           {{"AREAS.BBS", CmVeskImportAreasBbs},
            {"ECHOMAIL.NA", CmVeskImportEchomailNa},
            {"FASTECHO.CFG", CmVeskImportFastEcho}}},
          {},
          {"&Debug options...", 401}}},
        WindowMenu(),
        HelpMenu(),
    };
    module.SetMenu(TVeskFrame::MenuId, std::move(menu));

    // The line program's and the tosser's keys are here too, with their ids; the server has no
    // handler for them, so they do nothing here.
    const unsigned char C = FCONTROL, S = FSHIFT, A = FALT;
    TAccelTable keys{
        VirtualKey(C, 'A', 558),     VirtualKey(C, 'I', 1032),  VirtualKey(C, 'L', 1031),
        VirtualKey(C, 'O', 2501),    VirtualKey(C, 'M', 2034),  VirtualKey(C, 'E', 2107),
        VirtualKey(A, '0', 560),     VirtualKey(A, '1', 561),   VirtualKey(A, '2', 562),
        VirtualKey(A, '3', 563),     VirtualKey(C, '1', 301),   VirtualKey(0, VK_F6, 84),
        VirtualKey(S, VK_F6, 85),    VirtualKey(S, VK_F3, 105), VirtualKey(C, VK_F9, 171),
        VirtualKey(C, 'P', 81),      VirtualKey(C, 'T', 82),    VirtualKey(C, 'F', 83),
        VirtualKey(C, 'N', 113),     VirtualKey(0, VK_F5, 112), VirtualKey(0, VK_F7, 101),
        VirtualKey(S, VK_F7, 106),   VirtualKey(0, VK_F8, 102), VirtualKey(S, VK_F8, 103),
        VirtualKey(0, VK_F9, 121),   VirtualKey(S, VK_F9, 104), VirtualKey(C, 'G', 108),
        VirtualKey(C | S, 'G', 109), VirtualKey(C, 'R', 111),   VirtualKey(0, VK_F4, 10),
        VirtualKey(C, 'S', 71),      VirtualKey(S, VK_F2, 45),  VirtualKey(0, VK_F2, 43),
        VirtualKey(0, VK_F3, 44),    VirtualKey(C, VK_F2, 46),  VirtualKey(C, 'W', 48),
        VirtualKey(C, 'Q', 47),      VirtualKey(C, 'H', 49),    VirtualKey(0, VK_F1, 555),
        VirtualKey(S, VK_F1, 556),
    };
    module.SetAccelerators(TVeskFrame::AccelId, std::move(keys));

    static const struct {
        unsigned id;
        const char* text;
    } hints[] = {
        {81, "Call remote system to pickup mail on hold"},
        {82, "Select files to send to remote system"},
        {83, "Select files to request from remote system"},
        {84, "Refresh outbound queue window"},
        {85, "Rescan and start mail events"},
        {105, "Rescan and start external events"},
        {112, "Open a Nodelist Browse window"},
        {113, "Update nodelist files and build the nodelist index"},
        {114, "Check integrity of nodelist files"},
        {163, "Check configuration (INI) files and update to current version"},
        {171, "Start program defined in Mail Tosser options dialog"},
        {401, "Configure various tracing options"},
        {554, "Open Kazorin Help contents"},
        {555, "Open context sensitive Kazorin Help topic"},
        {558, "Stop current action"},
        {560, "Do not store child window positions"},
        {561, "Restore first child window layout"},
        {562, "Restore second child window layout"},
        {563, "Restore third child window layout"},
        {700, "Use English language translation file"},
        {741, "Import message area configuration from AREAS.BBS file"},
        {742, "Import message area descriptions from ECHOMAIL.NA area description file"},
        {743, "Import area configuration from FASTECHO.CFG file (FastEcho v1.46)"},
        {751, "Export message area configuration to AREAS.BBS"},
        {752, "Export Vovir Database tables to text file"},
        {1031, "Open log window"},
        {1032, "Open information window"},
        {1304, "Set up the COM ports: serial devices, TCP addresses and virtual modems"},
        {2034, "Open mail events window"},
        {2107, "Open external events window"},
        {2501, "Open outbound queue window"},
        {24310, "Shutdown Kazorin and close Vesk window"},
    };
    for (const auto& h : hints)
        module.SetString(h.id, h.text);
    module.SetBitmap(CmVeskPoll, kPollBmp);
    module.SetBitmap(CmVeskSendFiles, kSendBmp);
    module.SetBitmap(CmVeskRequestFiles, kRequestBmp);
    module.SetBitmap(CmVeskRescanQueue, kRescanBmp);
}

const std::vector<TVeskDdeCommand>& VeskDdeCommands() {
    static const std::vector<TVeskDdeCommand> commands{
        {"Exit", CM_EXIT},
        {"Abort", ::CmAbortButton},
        {"OpenInformation", ::CmOpenInfoLog},
        {"OpenLog", ::CmOpenLog},
        {"OpenQueue", CmVeskOutboundQueue},
        {"OpenMailEvents", CmVeskMailEvents},
        {"OpenExternalEvents", CmVeskExternalEvents},
        {"Rescan", CmVeskRescanQueue},
        {"RestartMailEvents", CmVeskRestartMailEvents},
        {"RestartExternalEvents", CmVeskRestartExternalEvents},
        {"StartTosser", CmVeskStartTosser},
        {"Poll", CmVeskPoll},
        {"SendFiles", CmVeskSendFiles},
        {"RequestFiles", CmVeskRequestFiles},
        {"CheckNodelist", CmVeskCheckNodelist},
        {"UpdateNodelist", CmVeskUpdateNodelist},
        {"BrowseNodelist", CmVeskBrowseNodelist},
        {"RefreshIni", CmVeskRefreshIni},
        {"OpenLines", CmVeskLines},
        {"ImportAreasBbs", CmVeskImportAreasBbs},
        {"ImportEchomailNa", CmVeskImportEchomailNa},
        {"ImportFastEcho", CmVeskImportFastEcho},
        {"ExportAreasBbs", CmVeskExportAreasBbs},
        {"ExportVovirUsers", CmVeskExportVovirUsers},
    };
    return commands;
}

// ---- the response table

void TVeskFrame::Guarded(void (TVeskFrame::*work)()) {
    TAbortButtonProcess process(GetAbortButton());
    if (!process.CanStartProcess()) return;
    (this->*work)();
}

void TVeskFrame::OpenSetupList(unsigned id) {
    if (TSetupProfileList* list = FindSetupList(id)) list->OpenWindow();
}

void TVeskFrame::CmRescanOutboundQueue() {
    if (engine) engine->RescanOutboundQueue();
}

void TVeskFrame::CmCheckNodelistFiles() {
    CheckNodelistFiles(*this);
}

void TVeskFrame::CmBrowseNodelist() {
    if (TNodelistFind* finder = GetNodelistFind())
        finder->ExecSelectAddressDialog(*this, TLangTrans("Nodelist browse"));
}

void TVeskFrame::CmImportExport(unsigned id) {
    switch (id) {
    case CmVeskImportAreasBbs:
    case CmVeskImportEchomailNa:
    case CmVeskImportFastEcho:
    case CmVeskExportAreasBbs:
        RunAreaImportExport(*this, int(id));
        return;
    case CmVeskExportVovirUsers:
        ExportVovirUsers(*this);
        return;
    default:
        GetMainLog().Printf(TDebugBasic().GetLogLevel(1), "TVeskFrame::CmImportExport() id=%d", int(id));
    }
}

void TVeskFrame::AddCommands() {
    auto idle = [this](TCommandEnabler& ce) { CeCanStartProcess(ce); };
    AddCommandEnable(CM_EXIT, idle);
    AddCommand(CmVeskCheckNodelist, [this] { Guarded(&TVeskFrame::CmCheckNodelistFiles); });
    AddCommand(CmVeskUpdateNodelist, [this] {
        if (engine) engine->CmNodelistUpdate();
    });
    AddCommand(CmVeskBrowseNodelist, [this] { CmBrowseNodelist(); });
    for (unsigned id : {CmVeskCheckNodelist, CmVeskUpdateNodelist, CmVeskBrowseNodelist})
        AddCommandEnable(id, idle);

    // The option dialogs, each on the frame's window with its profile.
    TZazData* z = registry;
    auto dialog = [this](unsigned id, std::function<int(HWND)> run) {
        AddCommand(id, [this, run] { run(GetHandle()); });
    };
    dialog(203, [z](HWND w) { return ExecuteKazorinDirectoriesDialog(w, z->mailer); });
    dialog(201, [z](HWND w) { return ExecuteSystemDialog(w, z->mailer); });
    dialog(198, [z](HWND w) { return ExecuteNodelistPathDialog(w, z->nodelist); });
    dialog(174, [z](HWND w) { return ExecuteMailPathDialog(w, z->mailer); });
    dialog(505, [z](HWND w) { return ExecuteOutboundSetDialog(w, z->mailer); });
    dialog(173, [z](HWND w) { return ExecuteMailProcessDialog(w, z->mailer); });
    dialog(172, [z](HWND w) { return ExecuteMarrokDialog(w, z->mailer); });
    dialog(170, [z](HWND w) { return ExecutePowerBBSDialog(w, z->mailer); });
    dialog(142, [z](HWND w) { return ExecuteVovirDialog(w, z->vovir); });
    dialog(402, [z](HWND w) { return ExecuteCommonRequestDialog(w, z->files); });
    dialog(275, [z](HWND w) { return ExecuteCommonHandshakeDialog(w, z->line); });
    dialog(401, [z](HWND w) { return ExecuteDebugDialog(w, z->debug); });

    // The setup lists: the window id of each is its command.
    for (auto& list : setupLists) {
        unsigned id = unsigned(list->GetWindowId());
        AddCommand(id, [this, id] { OpenSetupList(id); });
    }
    AddCommand(CmVeskLines, [this] {
        if (linesWindow) linesWindow->OpenWindow();
    });
    AddCommand(CmVeskRefreshIni, [this] { RefreshIni(*this); });
    AddCommand(CmVeskStartTosser, [this] {
        if (engine) engine->GetMarrokStarter().StartTosser(0);
    });
    AddCommand(CmVeskOutboundQueue, [this] {
        if (outbound) outbound->OpenWindow();
    });
    AddCommand(CmVeskRescanQueue, [this] {
        TAbortButtonProcess process(GetAbortButton());
        if (process.CanStartProcess())
            CmRescanOutboundQueue();
        else if (engine)
            engine->RequestRescan(); // acknowledged to whoever asked: it must not be lost
    });
    AddCommand(CmVeskPoll, [this] {
        if (outbound) outbound->ExecutePoll();
    });
    AddCommand(CmVeskSendFiles, [this] {
        if (outbound) outbound->ExecuteSendFiles();
    });
    AddCommand(CmVeskRequestFiles, [this] {
        if (outbound) outbound->ExecuteRequestFiles();
    });
    AddCommand(CmVeskMailEvents, [this] {
        if (engine && engine->GetMailEvents()) engine->GetMailEvents()->OpenWindow();
    });
    AddCommand(CmVeskRestartMailEvents, [this] {
        TMailEvents* events = engine ? engine->GetMailEvents() : nullptr;
        if (!events) {
            GetMainLog().Printf(TDebugBasic().GetLogLevel(1),
                                "Mail events not restarted: the engine has not started");
            return;
        }
        events->StartEvents(0);
        TEvent* active = events->FindActiveEvent();
        GetMainLog().Printf("Mail events restarted: %d events, %s", events->GetEventsN(),
                            active ? (std::string("active ") + active->GetTag()).c_str() : "none active");
    });
    AddCommand(CmVeskExternalEvents, [this] {
        if (engine && engine->GetExternalEvents()) engine->GetExternalEvents()->OpenWindow();
    });
    AddCommand(CmVeskRestartExternalEvents, [this] {
        if (engine && engine->GetExternalEvents()) engine->GetExternalEvents()->StartEvents(0);
    });
    for (unsigned id : {CmVeskImportAreasBbs, CmVeskImportEchomailNa, CmVeskImportFastEcho,
                        CmVeskExportAreasBbs, CmVeskExportVovirUsers})
        AddCommand(id, [this, id] { CmImportExport(id); });
}

// ---- commands from outside

int TVeskFrame::IsDialogCommand(unsigned id) const {
    return IsDialogId(id) ? 1 : 0;
}

int TVeskFrame::IsCommandEnabled(unsigned id) {
    if (!HasCommand(id)) return 0;
    TCommandEnabler ce(id, GetHandle());
    EvCommandEnable(ce);
    return ce.Enabled ? 1 : 0;
}

int TVeskFrame::RunMenuCommand(unsigned id) {
    if (!IsCommandEnabled(id)) return 0;
    EvCommand(id, nullptr, 0);
    return 1;
}

int TVeskFrame::DispatchServerCommand(const char* name, const char* argument) {
    const int ack = int(DDE_FACK);
    if (!name) return 0;
    if (strcasecmp(name, "Show") == 0) {
        if (IsIconic())
            Show(SW_RESTORE);
        else
            BringWindowToTop();
        return ack;
    }
    // The commands that take an address are the queue's.
    if (outbound) switch (outbound->QueueCommand(name, argument)) {
        case TOutbound::TQueueCommandResult::Done:
            return ack;
        case TOutbound::TQueueCommandResult::Refused:
            return 0;
        case TOutbound::TQueueCommandResult::NotQueueCommand:
            break;
        }
    unsigned id = 0;
    if (strcasecmp(name, "Command") == 0) {
        // Digits only: strtoul would take blanks, a sign and a negated number that wraps round.
        char* end = nullptr;
        const bool digits = argument && isdigit((unsigned char)argument[0]);
        unsigned long n = digits ? std::strtoul(argument, &end, 10) : 0;
        if (!digits || *end || n == 0 || n > 0xFFFF) {
            GetMainLog().Printf(TDebugBasic().GetLogLevel(1), "Vesk: bad command number \"%s\"",
                                ShowControls(argument ? argument : "").c_str());
            return 0;
        }
        id = unsigned(n);
        argument = "";
    } else {
        for (const TVeskDdeCommand& c : VeskDdeCommands())
            if (strcasecmp(c.name, name) == 0) id = c.id;
    }
    if (id == 0) {
        GetMainLog().Printf(TDebugBasic().GetLogLevel(1), "TZazDdeServer::DispatchExecute: %s",
                            ShowControls(name).c_str());
        return 0;
    }
    if (!IsCommandEnabled(id)) {
        GetMainLog().Printf(TDebugBasic().GetLogLevel(1), "Vesk: command %s refused now", name);
        return 0;
    }
    if (IsDialogCommand(id) && !kazwin::HasDisplay() && !kazwin::HaveDialogResponder()) {
        GetMainLog().Printf(TDebugBasic().GetLogLevel(1),
                            "Vesk: command %s needs a display (it opens a dialog)", name);
        return 0;
    }
    PostMessage(GetHandle(), WM_COMMAND, id, 0);
    return ack;
}
