// The server frame offscreen, in this process: its caption, the 20 setup lists behind their
// commands (the Ports list adding what the Line dialog then offers), the first-tick start-up with readiness
// and the one nodelist update it asks for, the close that goes through the engine's shutdown and the clean-up
// that saves qstate.x, the enabling of the guarded commands, the accelerators, the commands from outside, and
// a picture of the main window.
#include "programs/vesk/frame.h"
#include "programs/vesk/tests/support/veskframe.h"

#include "app/abort.h"
#include "app/tests/support/testframe.h"
#include "engine/engine.h"
#include "engine/extevent.h"
#include "engine/lineswin.h"
#include "engine/mailevent.h"
#include "engine/outbound.h"
#include "nodelist/find.h"
#include "platform/clock.h"
#include "platform/eventloop.h"
#include "platform/msgbox.h"
#include "platform/profile.h"
#include "platform/win/control.h"
#include "platform/win/dialog.h"
#include "platform/win/shell.h"
#include "platform/win/testing.h"
#include "platform/writefault.h"
#include "prof/registry.h"
#include "setup/lists.h"
#include "setup/ports.h"
#include "setup/tests/support/rows.h"
#include "tools/testkit/files.h"
#include "util/dde.h"
#include "util/strings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

kaztest::TPrivateRunDirectory privateRunDirectory;

using kaztest::Count;
using kaztest::kNoNodelist;

class VeskFrameTest : public kaztest::TVeskFrameFixture {};

TEST_F(VeskFrameTest, CaptionNamesAServerOtherThanTheProductWord) {
    struct {
        std::vector<std::string> args;
        const char* caption;
    } cases[] = {
        {{"-S", "Kazorin"}, "Vesk"},
        {{"-S", "Other"}, "Vesk (Other)"},
        {{"-S", "KAZORIN"}, "Vesk"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.caption);
        // The test's own server stays in force for the run directory.
        Make(c.args);
        EXPECT_EQ(std::string(frame->GetCaption() ? frame->GetCaption() : ""), c.caption);
        Close();
        kazplat::SetServerName("VeskTest");
    }
}

TEST_F(VeskFrameTest, EverySetupListOpensFromItsCommandIncludingThoseWithoutMenuItem) {
    Make();
    const unsigned ids[] = {1302, 1303, 1304, 2118, 2204, 1116, 1117, 1175, 1176, 1179,
                            1180, 1181, 1178, 177,  1136, 1137, 1135, 138,  1193, 1143};
    ASSERT_EQ(frame->GetSetupLists().size(), size_t(TVeskFrame::SetupListCount));
    for (size_t i = 0; i < frame->GetSetupLists().size(); ++i)
        EXPECT_EQ(unsigned(frame->GetSetupLists()[i]->GetWindowId()), ids[i]);
    ASSERT_TRUE(frame->Create());
    for (unsigned id : ids) {
        SCOPED_TRACE(id);
        TSetupProfileList* list = frame->FindSetupList(id);
        ASSERT_NE(list, nullptr);
        EXPECT_FALSE(list->IsWindowOpen());
        frame->SendCommand(id);
        EXPECT_TRUE(list->IsWindowOpen());
    }
    // The lines window is the engine's.
    frame->SendCommand(CmVeskLines);
    EXPECT_TRUE(frame->GetLinesWindow()->IsWindowOpen());
}

TEST_F(VeskFrameTest, EveryMenuItemHasItsHandler) {
    Make();
    ASSERT_TRUE(frame->Create());
    const TMenuRes* menu = app->FindMenu(TVeskFrame::MenuId);
    ASSERT_NE(menu, nullptr);
    std::vector<unsigned> ids;
    std::function<void(const TMenuRes&)> walk = [&](const TMenuRes& items) {
        for (const TMenuItemRes& item : items) {
            if (!item.Popup.empty())
                walk(item.Popup);
            else if (item.Text)
                ids.push_back(item.Id);
        }
    };
    walk(*menu);
    EXPECT_EQ(ids.size(), 65u);
    for (unsigned id : ids)
        EXPECT_TRUE(frame->HasCommand(id)) << id;
    // Every name that reaches a command from outside stands for a command of the menu (the
    // Vovir user export has no menu item).
    ids.push_back(CmVeskExportVovirUsers);
    for (const TVeskDdeCommand& c : VeskDdeCommands()) {
        EXPECT_TRUE(frame->HasCommand(c.id)) << c.name;
        EXPECT_NE(std::find(ids.begin(), ids.end(), c.id), ids.end()) << c.name;
    }
}

TEST_F(VeskFrameTest, FirstTickStartsTheEngineSetsReadinessAndAsksOneNodelistUpdate) {
    EXPECT_FALSE(TZazApplication::IsVeskRunning());
    Make();
    // Before the window exists nothing has started and Exit is grey.
    EXPECT_FALSE(frame->IsStartupFlagSet());
    Start();
    EXPECT_TRUE(frame->GetEngine() != nullptr);
    EXPECT_FALSE(frame->GetEngine()->IsStartingUp());
    // No index compiled: the failed opening shows, and the next tick asks the engine once.
    kazwin::ProcessEvents(1500);
    std::string log = Log();
    EXPECT_NE(log.find("Can't open nodelist index"), std::string::npos);
    EXPECT_NE(log.find("Loading outbound queue state"), std::string::npos);
    EXPECT_NE(log.find("Starting mail events"), std::string::npos);
    EXPECT_EQ(Count(log, "Updating nodelist files"), 1);
    EXPECT_FALSE(frame->IsNodelistUpdateFlagSet());
    // The default windows: the external events and the log.
    EXPECT_TRUE(frame->GetEngine()->GetExternalEvents()->IsWindowOpen());
    EXPECT_TRUE(frame->GetMainLog().IsWindowOpen());
    // No -L: no line is opened at start.
    for (char c = 'A'; c <= 'Z'; ++c)
        EXPECT_EQ(frame->GetEngine()->GetLineAction(c), 0);
}

TEST_F(VeskFrameTest, LinesNamedAtStartAreOpenedOneAfterTheOtherOnceTheEngineRuns) {
    Start({"-L", "ab"});
    ASSERT_TRUE(WaitForLog("Starting Tolvern B"));
    std::string log = Log();
    size_t loaded = log.find("Loading outbound queue state");
    size_t a = log.find("Starting Tolvern A");
    size_t b = log.find("Starting Tolvern B");
    ASSERT_NE(a, std::string::npos);
    EXPECT_LT(loaded, a);
    EXPECT_LT(a, b);
    EXPECT_NE(log.find(root + "/bin/tolvern -L A -RM"), std::string::npos);
    EXPECT_EQ(Count(log, "Starting Tolvern"), 2);
}

TEST_F(VeskFrameTest, CloseGoesThroughTheEngineAndCleanUpSavesTheQueueState) {
    Start();
    const std::string qstate = root + "/ini/qstate.x";
    std::filesystem::remove(qstate);
    ASSERT_TRUE(frame->GetQueue()->FindOrAddAddress(TAddressX(2, 999, 5)) != nullptr);
    frame->GetQueue()->AddForcedAddress(TAddressX(2, 999, 5), TQueAttr::Keep);
    // The close request never closes the window itself.
    EXPECT_FALSE(frame->CanClose());
    EXPECT_TRUE(frame->IsWindow());
    std::string log = Log();
    EXPECT_NE(log.find("Kazorin shutdown"), std::string::npos);
    EXPECT_NE(log.find("Shutdown completed"), std::string::npos);
    // The program ends through the quit message; the clean-up stops and deletes the engine.
    kazwin::ProcessEvents();
    EXPECT_TRUE(kazwin::QuitPending());
    DrainQuit();
    frame->Destroy(0);
    EXPECT_EQ(frame->GetEngine(), nullptr);
    std::string state = kaztest::ReadFile(qstate);
    EXPECT_NE(state.find("[Outbound State]"), std::string::npos);
    EXPECT_NE(state.find("2:999/5="), std::string::npos);
}

TEST_F(VeskFrameTest, EndOfSessionClosesAtOnceWithoutTheShutdownAndStillStopsTheEngine) {
    Start();
    frame->GetQueue()->AddForcedAddress(TAddressX(2, 999, 5), TQueAttr::Keep);
    EXPECT_TRUE(frame->EvQueryEndSession());
    EXPECT_EQ(Log().find("Kazorin shutdown"), std::string::npos);
    frame->Destroy(0);
    EXPECT_EQ(frame->GetEngine(), nullptr);
    EXPECT_NE(kaztest::ReadFile(root + "/ini/qstate.x").find("[Outbound State]"), std::string::npos);
}

TEST_F(VeskFrameTest, GuardedCommandsAreGreyWhileALongOperationRuns) {
    Start();
    for (unsigned id : {unsigned(CM_EXIT), 112u, 113u, 114u})
        EXPECT_TRUE(frame->IsCommandEnabled(id)) << id;
    {
        TAbortButtonProcess running(frame->GetAbortButton());
        ASSERT_TRUE(running.CanStartProcess());
        for (unsigned id : {unsigned(CM_EXIT), 112u, 113u, 114u})
            EXPECT_FALSE(frame->IsCommandEnabled(id)) << id;
        // The queue and event commands stay enabled; a rescan asked for now waits for the end of
        // the operation (a tosser's new bundles would otherwise wait for the next scan).
        EXPECT_TRUE(frame->IsCommandEnabled(CmVeskOutboundQueue));
        EXPECT_TRUE(frame->IsCommandEnabled(CmVeskRescanQueue));
        EXPECT_FALSE(frame->RunMenuCommand(CM_EXIT));
        EXPECT_TRUE(frame->IsWindow());
        EXPECT_FALSE(frame->GetEngine()->IsRescanRequested());
        frame->RunMenuCommand(CmVeskRescanQueue);
        kazwin::ProcessEvents(3500); // the checkup asks again, and is refused again
        EXPECT_TRUE(frame->GetEngine()->IsRescanRequested());
    }
    EXPECT_TRUE(
        kazplat::RunUntil([&] { return !frame->GetEngine()->IsRescanRequested(); }, GetTickCount() + 10000));
    EXPECT_TRUE(frame->IsCommandEnabled(CM_EXIT));
    // Commands the server has no handler for (the line program's and the tosser's keys).
    for (unsigned id : {10u, 101u, 301u})
        EXPECT_FALSE(frame->IsCommandEnabled(id)) << id;
}

TEST_F(VeskFrameTest, UnknownImportExportIdIsOnlyLogged) {
    Start();
    frame->CmImportExport(999);
    EXPECT_NE(Log().find("TVeskFrame::CmImportExport() id=999"), std::string::npos);
}

TEST_F(VeskFrameTest, RestartingTheMailEventsSaysWhatItDid) {
    Start();
    EXPECT_EQ(frame->DispatchServerCommand("RestartMailEvents", ""), int(DDE_FACK));
    kazwin::ProcessEvents();
    EXPECT_TRUE(WaitForLog("Mail events restarted: ", 5000)) << Log();
}

TEST_F(VeskFrameTest, AcceleratorsOpenTheWindowsAndStartTheTosserAtOnce) {
    TMailProcessOptions tosser{};
    tosser.tossExt = 1;
    szcopy(tosser.Tosser, "/bin/true", sizeof tosser.Tosser);
    TZazData::GetZazData()->mailer.WriteData(tosser);
    Start();
    TKazorinEngine& engine = *frame->GetEngine();
    TWindow* target = frame;
    struct {
        unsigned key, modifiers;
        std::function<bool()> opened;
    } keys[] = {
        {'O', MK_CONTROL, [&] { return frame->GetQueue()->IsWindowOpen() != 0; }},
        {'M', MK_CONTROL, [&] { return engine.GetMailEvents()->IsWindowOpen() != 0; }},
        {'I', MK_CONTROL, [&] { return frame->GetInfoLog().IsWindowOpen() != 0; }},
    };
    for (auto& k : keys) {
        SCOPED_TRACE(k.key);
        EXPECT_FALSE(k.opened());
        kazwin::SendKey(target, k.key, k.modifiers);
        kazwin::ProcessEvents();
        EXPECT_TRUE(k.opened());
    }
    // Ctrl+F9: at once, not after the delay of a mail session.
    kazwin::SendKey(target, VK_F9, MK_CONTROL);
    EXPECT_TRUE(WaitForLog("Starting External Tosser", 5000));
    EXPECT_FALSE(engine.GetMarrokStarter().IsDelayed());
    // F4 and F7 belong to the other programs: nothing happens here.
    std::string before = Log();
    kazwin::SendKey(target, VK_F4);
    kazwin::SendKey(target, VK_F7);
    kazwin::ProcessEvents(50);
    EXPECT_EQ(Log(), before);
}

TEST_F(VeskFrameTest, AcceleratorTableCarriesTheFortyKeys) {
    Make();
    const TAccelTable* table = app->FindAccelerators(TVeskFrame::AccelId);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->size(), 40u);
    struct {
        unsigned char flags;
        unsigned short key, cmd;
    } some[] = {
        {FCONTROL, 'A', 558},   {0, VK_F6, 84},       {FSHIFT, VK_F6, 85}, {FSHIFT, VK_F3, 105},
        {FCONTROL, VK_F9, 171}, {FCONTROL, 'N', 113}, {FALT, '2', 562},    {FCONTROL | FSHIFT, 'G', 109},
        {FSHIFT, VK_F1, 556}};
    for (auto& s : some) {
        bool found = false;
        for (const TAccel& a : *table)
            found |= a.Key == s.key && a.Cmd == s.cmd && a.Flags == (FVIRTKEY | s.flags);
        EXPECT_TRUE(found) << s.cmd;
    }
    // Every key names a distinct key combination.
    for (size_t i = 0; i < table->size(); ++i)
        for (size_t j = i + 1; j < table->size(); ++j)
            EXPECT_FALSE((*table)[i].Key == (*table)[j].Key && (*table)[i].Flags == (*table)[j].Flags)
                << i << j;
}

TEST_F(VeskFrameTest, CommandsFromOutsideRunAsTheirMenuItems) {
    Start();
    const int ack = int(DDE_FACK);
    TOutbound& queue = *frame->GetQueue();
    const std::string file = root + "/outbound/hello.txt";
    std::ofstream(file) << "hello";
    const std::string sendArgument = "2:999/8 " + file;
    struct {
        const char* name;
        const char* argument;
        int answer;
    } cases[] = {
        {"Show", "", ack},
        {"Rescan", "", ack},
        {"rescan", "", ack},
        {"Nonsense", "", 0},
        {"Command", "abc", 0},
        {"Command", "", 0},
        {"Command", "70000", 0},
        {"Poll", "2:999/7", ack},
        {"Poll", "2:99999/7", 0},
        {"Poll", "nothing", 0},
        {"SendFiles", sendArgument.c_str(), ack},
        {"SendFiles", "2:999/8 relative.txt", 0},
        {"SendFiles", "2:999/8", 0},
        {"RequestFiles", "2:999/9 FILES secret", ack},
        // The queue window's row commands, on the entry polled above.
        {"Hold", "2:999/7", ack},
        {"ResetCounters", "2:999/7", ack},
        {"Hold", "2:999/77", 0}, // not in the queue
        {"Normal", "", 0},
        // Nobody could answer a dialog here.
        {"Command", "201", 0},
        {"Poll", "", 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "(" + c.argument + ")");
        EXPECT_EQ(frame->DispatchServerCommand(c.name, c.argument), c.answer);
    }
    kazwin::ProcessEvents(50);
    EXPECT_NE(Log().find("needs a display"), std::string::npos);
    TQueueAddress* polled = queue.FindAddress(TAddressX(2, 999, 7));
    ASSERT_NE(polled, nullptr);
    EXPECT_EQ(polled->Forced & TQueAttr::FlavourMask, uint32_t(TQueAttr::Hold));
    EXPECT_NE(Log().find("Vesk: Hold: 2:999/77 is not in the outbound queue"), std::string::npos);
    std::vector<TSendFile> sends;
    EXPECT_TRUE(queue.GetZazOutbound().ReadSendList(TAddressX(2, 999, 8), sends));
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(std::string(sends[0].LocalPath), file);
    EXPECT_NE(queue.FindAddress(TAddressX(2, 999, 8)), nullptr);
    std::vector<TRequestFile> requests;
    queue.GetZazOutbound().ReadRequestList(TAddressX(2, 999, 9), requests);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_STREQ(requests[0].FileName, "FILES");
    EXPECT_STREQ(requests[0].Password, "secret");

    // A posted command runs once the answer has gone: the queue window opens on the next pass.
    EXPECT_FALSE(queue.IsWindowOpen());
    EXPECT_EQ(frame->DispatchServerCommand("Command", "2501"), ack);
    EXPECT_FALSE(queue.IsWindowOpen());
    kazwin::ProcessEvents();
    EXPECT_TRUE(queue.IsWindowOpen());
    // A greyed command is refused.
    TAbortButtonProcess running(frame->GetAbortButton());
    ASSERT_TRUE(running.CanStartProcess());
    EXPECT_EQ(frame->DispatchServerCommand("Exit", ""), 0);
    EXPECT_EQ(frame->DispatchServerCommand("CheckNodelist", ""), 0);
}

// Arguments a DDE client may send that are no command: each is refused with its own line, nothing
// is queued and the frame goes on (a blank after the address once threw out of the parser).
TEST_F(VeskFrameTest, MalformedExecuteArgumentsAreRefusedWithALine) {
    Start();
    TOutbound& queue = *frame->GetQueue();
    const std::string file = root + "/outbound/hello.txt";
    std::ofstream(file) << "hello";
    struct {
        const char* name;
        std::string argument;
        const char* line;
    } cases[] = {
        {"Poll", "2:5020/2 ", "Vesk: Poll: blank at an end of \"2:5020/2 \""},
        {"Poll", "2:5020/2\t", "Vesk: Poll: blank at an end of \"2:5020/2\\x09\""},
        {"Poll", " 2:5020/2", "Vesk: Poll: blank at an end of \" 2:5020/2\""},
        {"Poll", "   ", "Vesk: Poll: blank at an end of \"   \""},
        {"Poll", "2:99999/1", "Vesk: bad address \"2:99999/1\""},
        {"Poll", "\x01\x1b", "Vesk: bad address \"\\x01\\x1B\""},
        {"SendFiles", "2:5020/2 ", "Vesk: SendFiles: blank at an end of \"2:5020/2 \""},
        {"SendFiles", "2:5020/2 " + file + " ", "Vesk: SendFiles: blank at an end of"},
        {"SendFiles", "2:5020/2\t\t", "Vesk: SendFiles: blank at an end of"},
        {"SendFiles", "2:5020/2 /no/such\x01", "Vesk: no such file to send: /no/such\\x01"},
        {"SendFiles", "0:0/0 " + file, "Vesk: bad address \"0:0/0\""},
        {"SendFiles", "2:5020/2 " + std::string(300, 'x'), "Vesk: no such file to send"},
        {"RequestFiles", "2:5020/2 ", "Vesk: RequestFiles: blank at an end of \"2:5020/2 \""},
        {"RequestFiles", "2:5020/2 FILES ", "Vesk: RequestFiles: blank at an end of \"2:5020/2 FILES \""},
        {"RequestFiles", "2:5020/2 FILES\t", "Vesk: RequestFiles: blank at an end of"},
        {"RequestFiles", "2:5020/2 " + std::string(300, 'F'), "Vesk: request name longer than"},
        {"RequestFiles", "2:5020/2 F " + std::string(300, 'p'), "Vesk: request name longer than"},
        {"Command", " 12", "Vesk: bad command number \" 12\""},
        {"Command", "+12", "Vesk: bad command number \"+12\""},
        {"Command", "-18446744073709551615", "Vesk: bad command number \"-18446744073709551615\""},
        {"Command", "12 ", "Vesk: bad command number \"12 \""},
        {"Command", "99999999999999999999999", "Vesk: bad command number"},
        {"Hold", "2:5020/2 ", "Vesk: Hold: 2:5020/2 is not in the outbound queue"},
        {"DeleteMail", "x", "Vesk: DeleteMail needs a node address, not \"x\""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "(" + c.argument + ")");
        EXPECT_EQ(frame->DispatchServerCommand(c.name, c.argument.c_str()), 0);
        EXPECT_NE(Log().find(c.line), std::string::npos) << Log();
    }
    EXPECT_EQ(queue.FindAddress(TAddressX(2, 5020, 2)), nullptr);
    std::vector<TSendFile> sends;
    queue.GetZazOutbound().ReadSendList(TAddressX(2, 5020, 2), sends);
    EXPECT_TRUE(sends.empty());
    std::vector<TRequestFile> requests;
    queue.GetZazOutbound().ReadRequestList(TAddressX(2, 5020, 2), requests);
    EXPECT_TRUE(requests.empty());
    // And the frame still serves a sound one.
    EXPECT_EQ(frame->DispatchServerCommand("Poll", "2:5020/2"), int(DDE_FACK));
}

TEST_F(VeskFrameTest, AListCommandOnAFullDiskFailsAndKeepsTheListsBefore) {
    Start();
    const int ack = int(DDE_FACK);
    TOutbound& queue = *frame->GetQueue();
    const std::string first = root + "/outbound/first.txt", second = root + "/outbound/second.txt";
    std::ofstream(first) << "first";
    std::ofstream(second) << "second";
    ASSERT_EQ(frame->DispatchServerCommand("SendFiles", ("2:999/8 " + first).c_str()), ack);
    ASSERT_EQ(frame->DispatchServerCommand("RequestFiles", "2:999/8 FILES"), ack);
    const std::string sendx = root + "/ini/send.x";
    const std::string before = kaztest::ReadFile(sendx);
    // Every write fails: both executes fail with a line, and the lists are what they were.
    kazplat::SetWriteFailure(1, 0);
    EXPECT_EQ(frame->DispatchServerCommand("SendFiles", ("2:999/8 " + second).c_str()), 0);
    EXPECT_EQ(frame->DispatchServerCommand("RequestFiles", "2:999/8 OTHER"), 0);
    kazplat::ClearWriteFailure();
    EXPECT_EQ(kaztest::ReadFile(sendx), before);
    EXPECT_NE(Log().find("Vesk: SendFiles " + second + " not queued"), std::string::npos) << Log();
    EXPECT_NE(Log().find("Vesk: RequestFiles OTHER not queued"), std::string::npos);
    // With room the second file joins the first.
    ASSERT_EQ(frame->DispatchServerCommand("SendFiles", ("2:999/8 " + second).c_str()), ack);
    std::vector<TSendFile> sends;
    queue.GetZazOutbound().ReadSendList(TAddressX(2, 999, 8), sends);
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(std::string(sends[0].LocalPath), first);
    EXPECT_EQ(std::string(sends[1].LocalPath), second);
}

// Both event windows edit through their dialogs: Add makes a record, Copy opens the source's
// record under an empty tag, Edit and Enter open the selected one, and each OK is in the INI file.
TEST_F(VeskFrameTest, EventWindowsAddCopyAndEditThroughTheirDialogs) {
    TZazData* z = TZazData::GetZazData();
    const char kTime[] = "W12345 L0100 2200";
    TEventOptions mail{};
    szcopy(mail.Tag, "NIGHT", sizeof mail.Tag);
    szcopy(mail.Name, "Night run", sizeof mail.Name);
    szcopy(mail.Time, kTime, sizeof mail.Time);
    z->line.WriteData(mail);
    TExternalEventOptions external{};
    szcopy(external.Tag, "NIGHT", sizeof external.Tag);
    szcopy(external.Name, "Night run", sizeof external.Name);
    szcopy(external.Time, kTime, sizeof external.Time);
    z->extEvent.WriteData(external);
    Start();
    frame->SendCommand(CmVeskMailEvents);
    kazwin::ProcessEvents(50);

    struct Kind {
        const char* caption;
        TEventList* list;
        std::function<std::string(const char* tag, std::string* time)> read;
    } kinds[] = {
        {"Mail Event", frame->GetEngine()->GetMailEvents(),
         [z](const char* tag, std::string* time) {
             TEventOptions o{};
             z->line.GetData(o, tag);
             if (time) *time = o.Time;
             return std::string(o.Name);
         }},
        {"External Event", frame->GetEngine()->GetExternalEvents(),
         [z](const char* tag, std::string* time) {
             TExternalEventOptions o{};
             z->extEvent.GetData(o, tag);
             if (time) *time = o.Time;
             return std::string(o.Name);
         }},
    };
    auto text = [](TDialog& d, int id) {
        char buffer[100] = "";
        static_cast<TEdit*>(d.GetControl(id))->GetText(buffer, sizeof buffer);
        return std::string(buffer);
    };
    for (Kind& kind : kinds) {
        SCOPED_TRACE(kind.caption);
        TEventList& list = *kind.list;
        ASSERT_TRUE(list.IsWindowOpen());
        TSmartListBox& box = *list.GetListBox();
        // Answers the next dialog: the caption and tag it opened with, then the new tag and comment.
        std::vector<std::string> opened;
        auto answer = [&](const char* tag, const char* comment) {
            opened.clear();
            kazwin::SetDialogResponder([&, tag, comment](TDialog& d) {
                opened = {d.GetCaption() ? d.GetCaption() : "", text(d, 100), text(d, 101)};
                if (tag) kazwin::SetControlText(d.GetControl(100), tag);
                kazwin::SetControlText(d.GetControl(101), comment);
                return IDOK;
            });
        };

        answer("ADDED", "Added here");
        box.EvCommand(CM_ADDITEM, nullptr, 0);
        EXPECT_EQ(opened, (std::vector<std::string>{kind.caption, "", ""}));
        ASSERT_NE(list.FindEvent("ADDED"), nullptr);
        EXPECT_EQ(kind.read("ADDED", nullptr), "Added here");

        answer("COPIED", "Copied here");
        list.SelectListBoxItem(list.FindEvent("NIGHT"));
        box.EvCommand(CM_COPYITEM, nullptr, 0);
        EXPECT_EQ(opened, (std::vector<std::string>{kind.caption, "", "Night run"}));
        ASSERT_NE(list.FindEvent("COPIED"), nullptr);
        std::string time;
        EXPECT_EQ(kind.read("COPIED", &time), "Copied here");
        EXPECT_EQ(time, kTime);
        EXPECT_EQ(kind.read("NIGHT", nullptr), "Night run");

        answer(nullptr, "Edited");
        list.SelectListBoxItem(list.FindEvent("NIGHT"));
        box.EvCommand(CM_VIEWITEM, nullptr, 0);
        EXPECT_EQ(opened, (std::vector<std::string>{kind.caption, "NIGHT", "Night run"}));
        EXPECT_EQ(kind.read("NIGHT", nullptr), "Edited");

        answer(nullptr, "Entered");
        list.SelectListBoxItem(list.FindEvent("ADDED"));
        kazwin::SendKey(&box, VK_RETURN);
        EXPECT_EQ(opened, (std::vector<std::string>{kind.caption, "ADDED", "Added here"}));
        EXPECT_EQ(kind.read("ADDED", nullptr), "Entered");
        kazwin::SetDialogResponder(nullptr);
    }
}

// A language switch stores the window layout and closes the windows, then opens them again with
// the menu translated; while another long operation runs it is refused and changes nothing.
TEST_F(VeskFrameTest, ALanguageSwitchStoresTheLayoutAndWaitsForALongOperation) {
    std::filesystem::create_directories(root + "/doc");
    std::ofstream(root + "/doc/lang_de.txt", std::ios::binary)
        << "# Language: de\n# English name: German\n# Native name: Deutsch\n# Translators: Someone\n\n"
           "\"&File\"\nde: \"&Datei\"\n\n";
    Start();
    frame->SendCommand(CmVeskMailEvents);
    kazwin::ProcessEvents(50);
    TEventList& mail = *frame->GetEngine()->GetMailEvents();
    ASSERT_TRUE(mail.IsWindowOpen());
    const std::string winorder = root + "/ini/winorder.x";
    auto order = [&] {
        std::string text = kaztest::ReadFile(winorder);
        size_t at = text.find("Order=");
        return at == std::string::npos ? std::string() : text.substr(at, text.find_first_of("\r\n", at) - at);
    };
    auto menuText = [&] {
        char text[40] = "";
        GetMenuString(frame->GetMenu(), 0, text, sizeof text, MF_BYPOSITION);
        return std::string(text);
    };
    ASSERT_EQ(menuText(), "&File");
    EXPECT_EQ(order().find("2034"), std::string::npos) << order();

    {
        TAbortButtonProcess other(frame->GetAbortButton());
        ASSERT_TRUE(other.CanStartProcess());
        frame->SendCommand(701);
        kazwin::ProcessEvents(50);
        EXPECT_EQ(menuText(), "&File") << "refused while another long operation runs";
        EXPECT_TRUE(mail.IsWindowOpen()) << "the layout comes back after a refusal";
    }
    frame->SendCommand(701);
    kazwin::ProcessEvents(50);
    EXPECT_EQ(menuText(), "&Datei");
    EXPECT_NE(order().find("2034"), std::string::npos) << "stored with the mail events window: " << order();
    EXPECT_TRUE(mail.IsWindowOpen()) << "opened again";
}

TEST_F(VeskFrameTest, DialogCommandsRunTheirDialogWhenSomeoneAnswers) {
    Start();
    std::vector<std::string> shown;
    kazwin::SetDialogResponder([&](TDialog& d) {
        shown.push_back(d.GetCaption() ? d.GetCaption() : "");
        return IDCANCEL;
    });
    for (unsigned id : {203u, 201u, 198u, 174u, 505u, 173u, 172u, 170u, 142u, 402u, 275u, 401u}) {
        SCOPED_TRACE(id);
        size_t before = shown.size();
        EXPECT_TRUE(frame->RunMenuCommand(id));
        EXPECT_EQ(shown.size(), before + 1);
    }
}

// Setup | Connection | Ports: two ports added through the dialog land in [Ports] of kazorin.ini in
// the comm layer's syntax, the list shows what each is, and the Line dialog then offers them.
TEST_F(VeskFrameTest, PortsAddedInTheirListAreWhatTheLineDialogOffers) {
    Make();
    ASSERT_TRUE(frame->Create());
    frame->Show(SW_SHOWNORMAL);
    ASSERT_TRUE(frame->RunMenuCommand(TSetupPorts::Kind().id));
    TSetupProfileList* list = frame->FindSetupList(unsigned(TSetupPorts::Kind().id));
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->IsWindowOpen());
    EXPECT_EQ(list->GetListBoxData().GetListBoxItemCount(), 0u);
    auto rows = [list] {
        std::vector<std::string> out;
        for (unsigned i = 0; i < list->GetListBoxData().GetListBoxItemCount(); ++i) {
            TSmartViewLine line;
            list->GetListBoxData().GetLine(long(i), line);
            out.emplace_back(line.text, line.length);
        }
        return out;
    };
    using Fields = std::vector<std::pair<int, std::string>>;
    using D = TDlgPortOptions;
    const Fields ports[] = {
        {{D::IdNumber, "3"},
         {D::IdKind, "Virtual modem"},
         {D::IdListen, "45101"},
         {D::IdRing, "500"},
         {D::IdDial, "1002=127.0.0.1:45102\r\n1003=127.0.0.1:45103"}},
        {{D::IdNumber, "COM4"},
         {D::IdKind, "TCP address"},
         {D::IdHost, "127.0.0.1"},
         {D::IdTcpPort, "24554"}},
    };
    for (const Fields& fields : ports) {
        std::string caption;
        kazwin::SetDialogResponder([&](TDialog& d) {
            caption = d.GetCaption();
            for (const auto& [id, value] : fields)
                kaztest::SetControl(d, id, value);
            return IDOK;
        });
        static_cast<TSmartListBoxOwner*>(list)->EvCommand(CM_ADDITEM, nullptr, 0);
        EXPECT_EQ(caption, "Comm Port");
    }
    kazwin::SetDialogResponder(nullptr);
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    EXPECT_EQ(rows(), (std::vector<std::string>{"COM3\tvirtual modem, listens on 45101, dials 1002 1003",
                                                "COM4\tTCP to 127.0.0.1:24554"}));
    const std::string ini = kaztest::ReadFile(kazplat::WindowsDirectory() + "/kazorin.ini");
    EXPECT_EQ(kaztest::IniValue(ini, "Ports", "COM3"),
              "vmodem:listen=45101;ring=500;dial=1002=127.0.0.1:45102;dial=1003=127.0.0.1:45103");
    EXPECT_EQ(kaztest::IniValue(ini, "Ports", "COM4"), "tcp:127.0.0.1:24554");

    // The Line dialog of a new line lists both with what they are.
    frame->SendCommand(CmVeskLines);
    ASSERT_TRUE(frame->GetLinesWindow()->IsWindowOpen());
    std::vector<std::string> offered;
    kazwin::SetDialogResponder([&](TDialog& d) {
        offered = kaztest::ComboItems(d, 107);
        return IDCANCEL;
    });
    static_cast<TSmartListBoxOwner*>(frame->GetLinesWindow())->EvCommand(CM_ADDITEM, nullptr, 0);
    kazwin::SetDialogResponder(nullptr);
    ASSERT_EQ(offered.size(), 10u);
    EXPECT_EQ(offered[1], "COM1 - /dev/ttyS0");
    EXPECT_EQ(offered[3], "COM3 - virtual modem, listens on 45101, dials 1002 1003");
    EXPECT_EQ(offered[4], "COM4 - TCP to 127.0.0.1:24554");
}

// F1 in a dialog of the server opens the help file at the dialog's topic, through the frame's help;
// without a help file the sysop is told which one is missing.
TEST_F(VeskFrameTest, F1InADialogOpensItsTopicInTheHelpFile) {
    std::vector<std::string> urls;
    kazwin::SetShellLauncher([&](const kazwin::TShellRequest& r) {
        urls.push_back(kazwin::ShellUrl(r));
        return true;
    });
    Start();
    for (bool present : {false, true}) {
        SCOPED_TRACE(present ? "help file present" : "no help file");
        const std::string page = root + "/doc/kazorin.html";
        if (present) {
            std::filesystem::create_directories(root + "/doc");
            std::ofstream(page) << "<html></html>";
        }
        urls.clear();
        boxes.clear();
        unsigned long topic = 0;
        kazwin::SetDialogResponder([&](TDialog& d) {
            topic = static_cast<unsigned long>(d.GetResId().GetInt());
            kazwin::SendKey(&d, VK_F1);
            return IDCANCEL;
        });
        EXPECT_TRUE(frame->RunMenuCommand(203));
        kazwin::SetDialogResponder(nullptr);
        ASSERT_NE(topic, 0u);
        if (present) {
            EXPECT_EQ(urls, (std::vector<std::string>{"file://" + page + "#" + std::to_string(topic)}));
            EXPECT_TRUE(boxes.empty());
        } else {
            EXPECT_TRUE(urls.empty());
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0], "Help file does not exist: " + page);
        }
    }
    kazwin::SetShellLauncher(nullptr);
}

// With no nodelist set up yet the start says so once, calmly, asks for no update, and writes no
// error line: the window as a sysop first sees it (the README's picture is VeskOnScreen's).
TEST_F(VeskFrameTest, AFirstStartWithoutANodelistIsCalm) {
    TNodelistPathOptions none{};
    TZazData::GetZazData()->nodelist.WriteData(none);
    Start();
    kazwin::ProcessEvents(1500);
    std::string log = Log();
    EXPECT_EQ(Count(log, kNoNodelist), 1) << log;
    EXPECT_EQ(Count(log, "Can't open nodelist index"), 0) << log;
    EXPECT_EQ(Count(log, "Updating nodelist files"), 0) << log;
    EXPECT_FALSE(frame->IsNodelistUpdateFlagSet());
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        EXPECT_NE(line.rfind("!", 0), 0u) << line;
    Screenshot("vesk-first-start.png");
}

TEST_F(VeskFrameTest, MainWindowPicture) {
    Start();
    EXPECT_EQ(frame->DispatchServerCommand("Poll", "2:999/5"), int(DDE_FACK));
    frame->SendCommand(CmVeskOutboundQueue);
    frame->SendCommand(::CmOpenInfoLog);
    frame->SendCommand(CM_TILECHILDRENHORIZ);
    Screenshot("vesk-main.png");
}

} // namespace
