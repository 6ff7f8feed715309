// Events and their list on the virtual clock: the walk of an event through its window and the next
// days, repeats and windows over midnight, completion before and at the stop time, forced starts,
// missed windows, the state file across a restart, the searches for the next and the active event,
// and the list window's commands.
#include "app/tests/support/eventkit.h"
#include "platform/msgbox.h"
#include "tools/testkit/files.h"
#include <gtest/gtest.h>
#include <memory>

namespace {

kaztest::TPrivateRunDirectory privateRunDirectory;
using kaztest::At;
using kaztest::TTestEventList;
using kaztest::TVirtualTime;

class EventTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = new kaztest::TCountingApplication;
        app->InitMainWindow();
        frame = static_cast<kaztest::TCountingFrame*>(app->GetFrameWindow());
        ASSERT_NE(frame, nullptr);
        frame->GetMainLog().OpenFile(logPath.c_str());
        list = std::make_unique<TTestEventList>(*frame);
    }
    void TearDown() override {
        list.reset();
        delete app;
        kazwin::ProcessEvents();
    }
    std::string Log() {
        frame->GetMainLog().GetLogFile().WriteBuffer();
        return kaztest::ReadFile(logPath);
    }
    std::string StateFile() { return install.Ini("event.x"); }
    void WriteStateFile(const std::string& lines) {
        std::ofstream(install.Root() + "/ini/event.x", std::ios::binary) << "[Mail event]\r\n" << lines;
    }
    // A new list on the same frame, as after a restart of the program.
    void Restart() {
        list.reset();
        list = std::make_unique<TTestEventList>(*frame);
    }

    TVirtualTime clock{At(21, 21, 0)}; // Monday 21:00
    kaztest::TTestInstall install;
    kaztest::TScratchDir dir{"kaz-events"};
    std::string logPath = dir / "vesk.log";
    kaztest::TCountingApplication* app = nullptr;
    kaztest::TCountingFrame* frame = nullptr;
    std::unique_ptr<TTestEventList> list;
};

TEST_F(EventTest, NightWalksThroughItsWindowAndTheNextDays) {
    list->records["NIGHT"] = {1, 1, "W12345 L0100 2200", 0};
    list->finishAtOnce = false;
    list->StartEvents(1);
    kaztest::TTestEvent* night = list->Event("NIGHT");
    ASSERT_NE(night, nullptr);
    EXPECT_EQ(list->Row("NIGHT"), "* NIGHT\tPending\tMon 22:00 - 23:00");
    EXPECT_EQ(list->GetNextEvent(), night);
    EXPECT_EQ(list->TimeUntilNextEvent(0), 60);

    TVirtualTime::RunTo(At(21, 21, 59, 58));
    EXPECT_EQ(night->GetState(), TEvent::Pending);
    TVirtualTime::RunTo(At(21, 22, 0, 2));
    EXPECT_EQ(list->Row("NIGHT"), "* NIGHT\tActive\tMon 22:00 - 23:00");
    EXPECT_EQ(list->work, (std::vector<std::string>{"NIGHT+"}));
    EXPECT_NE(Log().find("Mail event NIGHT started"), std::string::npos);
    EXPECT_EQ(list->TimeUntilNextEvent(0), 999); // nothing is pending now

    // At the stop time the work is asked to end; until it has, the row reads "Time ended".
    TVirtualTime::RunTo(At(21, 23, 0, 2));
    EXPECT_EQ(list->Row("NIGHT"), "* NIGHT\tTime ended\tMon 22:00 - 23:00");
    EXPECT_EQ(list->work.back(), "NIGHT-0");
    night->DoEventCompleted();
    EXPECT_EQ(list->Row("NIGHT"), "* NIGHT\tPending\tTue 22:00 - 23:00");
    EXPECT_NE(Log().find("Mail event NIGHT completed"), std::string::npos);

    // Tuesday the work ends on its own before the stop: "Completed" until the stop time.
    TVirtualTime::SleepTo(At(22, 21, 59)); // nothing is due before 22:00
    TVirtualTime::RunTo(At(22, 22, 0, 2));
    EXPECT_EQ(night->GetState(), TEvent::Active);
    TVirtualTime::RunTo(At(22, 22, 30));
    night->DoEventCompleted();
    EXPECT_EQ(list->Row("NIGHT"), "* NIGHT\tCompleted\tTue 22:00 - 23:00");
    TVirtualTime::RunTo(At(22, 22, 59, 58));
    EXPECT_EQ(night->GetState(), TEvent::Completed);
    TVirtualTime::RunTo(At(22, 23, 0, 2));
    EXPECT_EQ(list->Row("NIGHT"), "* NIGHT\tPending\tWed 22:00 - 23:00");
    EXPECT_EQ(list->work, (std::vector<std::string>{"NIGHT+", "NIGHT-0", "NIGHT+"}));
}

TEST_F(EventTest, TimeTextsAndStatesOfARescan) {
    struct {
        const char* text;
        int enabled;
        unsigned long now;
        TEvent::TState state;
        const char* row;
    } cases[] = {
        {"W12345 L0100 2200", 1, At(21, 21, 0), TEvent::Pending, "* E\tPending\tMon 22:00 - 23:00"},
        // A window over midnight names both weekdays; one within a day only the hours after " - ".
        {"W6 L0830 2200", 1, At(21, 21, 0), TEvent::Pending, "* E\tPending\tSat 22:00 - Sun 06:30"},
        {"W6 L0200 1000", 1, At(21, 21, 0), TEvent::Pending, "* E\tPending\tSat 10:00 - 12:00"},
        // Open now: its start lies in the past.
        {"W0 L0800 2200", 1, At(21, 3, 0), TEvent::Pending, "* E\tPending\tSun 22:00 - Mon 06:00"},
        {"W1 L0100 +00:15 0800", 1, At(21, 8, 20), TEvent::Pending, "* E\tPending\tMon 08:15 - 08:30"},
        {"Wn L0100 0800", 1, At(21, 7, 0), TEvent::Stopped, "* E\tStopped\tNo time given"},
        {"W1 L0100 0800", 0, At(21, 7, 0), TEvent::Disabled, "E\t---\t---"},
    };
    for (auto& c : cases) {
        TVirtualTime::Set(c.now);
        list->records = {{"E", {c.enabled, 1, c.text, 0}}};
        list->StartEvents(0);
        ASSERT_EQ(list->GetEventsN(), 1);
        EXPECT_EQ(list->Event("E")->GetState(), c.state) << c.text;
        EXPECT_EQ(list->Row("E"), c.row) << c.text;
        EXPECT_EQ(list->Event("E")->GetTimer().IsArmed(), c.state == TEvent::Pending) << c.text;
    }
}

TEST_F(EventTest, RepeatsMidnightAndMissedWindowsOnTheClock) {
    // Each repeat slot is an occurrence of its own: started, completed at its end, the next one started.
    TVirtualTime::Set(At(21, 7, 50));
    list->records["REP"] = {1, 1, "W1 L0100 +00:20 0800", 0};
    list->StartEvents(1);
    TVirtualTime::RunTo(At(21, 9, 0, 2));
    EXPECT_EQ(list->work, (std::vector<std::string>{"REP+", "REP-0", "REP+", "REP-0", "REP+", "REP-0"}));
    EXPECT_EQ(list->Row("REP"), "* REP\tPending\tMon 08:00 - 08:20");
    EXPECT_EQ(list->Event("REP")->GetStartTime(), At(28, 8, 0));

    // A window over midnight runs into the next day and ends there.
    list->work.clear();
    TVirtualTime::Set(At(21, 22, 50));
    list->records = {{"LATE", {1, 1, "W1 L0200 2300", 0}}};
    list->StartEvents(0);
    EXPECT_EQ(list->Row("LATE"), "* LATE\tPending\tMon 23:00 - Tue 01:00");
    TVirtualTime::RunTo(At(22, 0, 30));
    EXPECT_EQ(list->Event("LATE")->GetState(), TEvent::Active);
    TVirtualTime::RunTo(At(22, 1, 0, 2));
    EXPECT_EQ(list->Row("LATE"), "* LATE\tPending\tMon 23:00 - Tue 01:00");
    EXPECT_EQ(list->Event("LATE")->GetStartTime(), At(28, 23, 0));
    EXPECT_EQ(list->work, (std::vector<std::string>{"LATE+", "LATE-0"}));

    // The machine slept over a whole window: the event is rescanned, never started late.
    list->work.clear();
    TVirtualTime::Set(At(21, 21, 0));
    list->records = {{"NIGHT", {1, 1, "W12345 L0100 2200", 0}}};
    list->StartEvents(0);
    TVirtualTime::SleepTo(At(21, 23, 30));
    EXPECT_TRUE(list->work.empty());
    EXPECT_EQ(list->Row("NIGHT"), "* NIGHT\tPending\tTue 22:00 - 23:00");
}

TEST_F(EventTest, CommandsOnTheStateMachine) {
    list->records["NIGHT"] = {1, 1, "W12345 L0100 2200", 0};
    list->StartEvents(1);
    TEvent* night = list->FindEvent("NIGHT");
    int steps = int(list->GetActivationSteps());
    int notes = frame->stateChanges;

    // Stop on a pending event does nothing; rescan is refused while active.
    night->CmStop();
    EXPECT_EQ(night->GetState(), TEvent::Pending);

    // A forced start before the window: active at once, one activation step, no stop time armed.
    night->CmForce();
    EXPECT_EQ(night->GetState(), TEvent::Active);
    EXPECT_EQ(int(list->GetActivationSteps()), steps + 1);
    EXPECT_EQ(frame->stateChanges, notes + 1);
    EXPECT_FALSE(night->GetTimer().IsArmed());
    night->CmRescan();
    EXPECT_EQ(night->GetState(), TEvent::Active);
    TVirtualTime::RunTo(At(21, 23, 30));
    EXPECT_EQ(night->GetState(), TEvent::Active); // still running past its stop time
    EXPECT_EQ(list->work, (std::vector<std::string>{"NIGHT+"}));

    // Stop: the work is told, the event waits for nothing.
    night->CmStop();
    EXPECT_EQ(night->GetState(), TEvent::Stopped);
    EXPECT_FALSE(night->GetTimer().IsArmed());
    EXPECT_EQ(list->work.back(), "NIGHT-1");
    EXPECT_NE(Log().find("Mail event NIGHT stopped"), std::string::npos);

    // Complete while the window is open: the next occurrence, not the same window again.
    TVirtualTime::Set(At(22, 22, 10));
    night->CmRescan();
    TVirtualTime::RunTo(At(22, 22, 10, 2));
    ASSERT_EQ(night->GetState(), TEvent::Active);
    list->work.clear();
    night->CmComplete();
    EXPECT_EQ(list->Row("NIGHT"), "* NIGHT\tPending\tWed 22:00 - 23:00");
    TVirtualTime::RunTo(At(22, 23, 30));
    EXPECT_EQ(list->work, (std::vector<std::string>{"NIGHT-0"}));
    EXPECT_EQ(night->TimeUntilStart(), 22 * 60 + 30);
}

TEST_F(EventTest, CompletingAForcedRunBeforeTheWindowKeepsTheWindow) {
    list->records["NIGHT"] = {1, 1, "W12345 L0100 2200", 0};
    list->StartEvents(1);
    TEvent* night = list->FindEvent("NIGHT");
    night->CmForce();
    TVirtualTime::RunTo(At(21, 21, 30));
    night->CmComplete();
    EXPECT_EQ(list->Row("NIGHT"), "* NIGHT\tPending\tMon 22:00 - 23:00");
    TVirtualTime::RunTo(At(21, 22, 0, 2));
    EXPECT_EQ(night->GetState(), TEvent::Active);
    EXPECT_FALSE(night->IsForced());
    EXPECT_EQ(list->work, (std::vector<std::string>{"NIGHT+", "NIGHT-0", "NIGHT+"}));
}

TEST_F(EventTest, MenuItemsAndKeysFollowTheState) {
    list->records["NIGHT"] = {1, 1, "W12345 L0100 2200", 0};
    list->StartEvents(1);
    TEvent* night = list->FindEvent("NIGHT");
    auto enabled = [&] {
        std::string on;
        for (unsigned id = 330; id <= 336; ++id) {
            TCommandEnabler ce(id);
            EXPECT_EQ(night->CeSelectedItemCommand(id, ce), 1);
            on += ce.Enabled ? '1' : '0';
        }
        return on;
    };
    EXPECT_EQ(enabled(), "1111000"); // pending: rescan, start, force, activate
    TCommandEnabler other(CM_VIEWITEM);
    EXPECT_EQ(night->CeSelectedItemCommand(CM_VIEWITEM, other), 0);
    EXPECT_EQ(night->ZazEvKeyDown('S', 0), 1);
    EXPECT_EQ(night->GetState(), TEvent::Active);
    EXPECT_EQ(enabled(), "0000011"); // suspend only in exclusive lists
    EXPECT_EQ(night->ZazEvKeyDown('O', 0), 1);
    EXPECT_EQ(night->GetState(), TEvent::Pending);
    EXPECT_EQ(night->ZazEvKeyDown('X', 0), 0);
}

TEST_F(EventTest, StateFileLineIsWrittenAndRestoredOnce) {
    list->records["NIGHT"] = {1, 1, "W12345 L0100 2200", 0};
    list->records["IDLE"] = {1, 1, "W12345 L0100 0500", 0};
    list->finishAtOnce = false;
    list->StartEvents(1);
    TVirtualTime::RunTo(At(21, 22, 10));
    ASSERT_EQ(list->Event("NIGHT")->GetState(), TEvent::Active);
    list->StopEvents(1);
    char line[100];
    snprintf(line, sizeof line, "NIGHT=state 4 start %lu stop %lu", At(21, 22, 0), At(21, 23, 0));
    std::string file = StateFile();
    EXPECT_NE(file.find("[Mail event]"), std::string::npos) << file;
    EXPECT_NE(file.find(line), std::string::npos) << file;
    EXPECT_EQ(file.find("IDLE="), std::string::npos) << file; // only started events are kept
    EXPECT_EQ(list->work, (std::vector<std::string>{"NIGHT+", "NIGHT-1"}));

    // Restart inside the window: the interrupted work runs once more, once.
    Restart();
    list->records["NIGHT"] = {1, 1, "W12345 L0100 2200", 0};
    list->StartEvents(1);
    EXPECT_EQ(StateFile().find("[Mail event]"), std::string::npos);
    TVirtualTime::RunTo(At(21, 22, 30));
    EXPECT_EQ(list->work, (std::vector<std::string>{"NIGHT+"}));
    list->FindEvent("NIGHT")->DoEventCompleted(); // done on its own
    list->StopEvents(1);
    snprintf(line, sizeof line, "NIGHT=state 7 start %lu stop %lu", At(21, 22, 0), At(21, 23, 0));
    EXPECT_NE(StateFile().find(line), std::string::npos);

    // Restart again: the completed occurrence is not run twice, and the next day runs as usual.
    Restart();
    list->records["NIGHT"] = {1, 1, "W12345 L0100 2200", 0};
    list->StartEvents(1);
    EXPECT_EQ(list->Row("NIGHT"), "* NIGHT\tCompleted\tMon 22:00 - 23:00");
    TVirtualTime::RunTo(At(21, 23, 0, 2));
    EXPECT_EQ(list->Row("NIGHT"), "* NIGHT\tPending\tTue 22:00 - 23:00");
    EXPECT_TRUE(list->work.empty());
    EXPECT_EQ(StateFile().find("NIGHT="), std::string::npos);
}

TEST_F(EventTest, OnlyTheSavedOccurrenceIsRestored) {
    TVirtualTime::Set(At(21, 22, 10));
    unsigned long start = At(21, 22, 0), stop = At(21, 23, 0), week = 7 * 86400;
    struct {
        int state;
        unsigned long start, stop;
        TEvent::TState after; // a second after the start
    } cases[] = {
        {7, start, stop, TEvent::Completed},
        // A completion from an earlier window leaves this one to run.
        {7, start - week, stop - week, TEvent::Active},
        {2, start, stop, TEvent::Active},
        {3, start, stop, TEvent::Active},
        {4, start, stop, TEvent::Active},
        {5, start, stop, TEvent::Active},
        {6, start, stop, TEvent::Active},
        {9, start, stop, TEvent::Active},
    };
    for (auto& c : cases) {
        TVirtualTime::Set(At(21, 22, 10));
        char line[100];
        snprintf(line, sizeof line, "NIGHT=state %d start %lu stop %lu\r\nOTHER=state 7 start 1 stop 2\r\n",
                 c.state, c.start, c.stop);
        WriteStateFile(line);
        Restart();
        list->records["NIGHT"] = {1, 1, "W12345 L0100 2200", 0};
        list->StartEvents(1);
        TVirtualTime::RunTo(At(21, 22, 10, 2));
        EXPECT_EQ(list->Event("NIGHT")->GetState(), c.after) << c.state << " " << c.start;
        EXPECT_EQ(StateFile().find("[Mail event]"), std::string::npos) << c.state;
    }
    // Unreadable lines and disabled events restore nothing.
    WriteStateFile("NIGHT=state seven\r\n");
    Restart();
    list->records["NIGHT"] = {1, 1, "W12345 L0100 2200", 0};
    list->StartEvents(1);
    EXPECT_EQ(list->Event("NIGHT")->LoadEvent(), 0);
    WriteStateFile(std::string("NIGHT=state 7 start ") + std::to_string(start) + " stop " +
                   std::to_string(stop));
    Restart();
    list->records["NIGHT"] = {0, 1, "W12345 L0100 2200", 0};
    list->StartEvents(1);
    EXPECT_EQ(list->Event("NIGHT")->GetState(), TEvent::Disabled);
}

TEST_F(EventTest, NextEventSearches) {
    list->records["B"] = {1, 1, "W1 L0100 2300", 0};
    list->records["A"] = {1, 1, "W1 L0100 2300", 0};
    list->records["EXT"] = {1, 0, "W1 L0100 2230", 0};
    list->records["OFF"] = {0, 1, "W1 L0100 2130", 0};
    list->refuse["GONE"] = 1;
    list->records["GONE"] = {1, 1, "W1 L0100 2100", 0};
    list->StartEvents(1);
    EXPECT_EQ(list->GetEventsN(), 4); // an event that cannot be made is skipped
    EXPECT_EQ(list->GetNextEvent(), list->FindEvent("EXT"));
    EXPECT_EQ(list->GetNextMailEvent(), list->FindEvent("A")); // equal starts: the first tag
    EXPECT_EQ(list->TimeUntilNextEvent(0), 90);
    EXPECT_EQ(list->TimeUntilNextEvent(1), 120);
    EXPECT_EQ(list->FindEvent("ext"), list->FindEvent("EXT"));
    EXPECT_EQ(list->StartEvent("nothing"), 0);
    EXPECT_EQ(list->GetEvent(4), nullptr);
    EXPECT_EQ(list->IsEventActive(0), 0); // a list that is not exclusive has no active event
    EXPECT_EQ(list->StartEvent("b"), 1);
    EXPECT_EQ(list->FindEvent("B")->GetState(), TEvent::Active);
    EXPECT_EQ(list->IsEventActive(0), 0);
    list->records.clear();
    list->StartEvents(0);
    EXPECT_EQ(list->TimeUntilNextEvent(0), 999);
    EXPECT_EQ(list->TimeUntilNextEvent(1), 999);
}

TEST_F(EventTest, ExclusiveListRunsOneEventByLevel) {
    list.reset();
    list = std::make_unique<TTestEventList>(*frame, 1);
    list->records["LOW"] = {1, 1, "W1 L0100 2300", 1};
    list->records["HIGH"] = {1, 0, "W1 L0100 2300", 2};
    list->StartEvents(1);
    list->StartEvent("LOW");
    EXPECT_EQ(list->FindEvent("LOW")->GetState(), TEvent::Active);
    EXPECT_EQ(list->IsEventActive(1), 1);
    list->StartEvent("HIGH");
    EXPECT_EQ(list->FindEvent("HIGH")->GetState(), TEvent::Active);
    EXPECT_EQ(list->FindEvent("LOW")->GetState(), TEvent::Suspended);
    EXPECT_EQ(list->GetActiveEvent(), list->FindEvent("HIGH"));
    EXPECT_EQ(list->IsEventActive(1), 0); // the active one is not mail-only
    // The higher one completes: the suspended one resumes; a completed one is not picked again.
    list->FindEvent("HIGH")->DoEventCompleted();
    EXPECT_EQ(list->FindEvent("HIGH")->GetState(), TEvent::Completed);
    EXPECT_EQ(list->FindEvent("LOW")->GetState(), TEvent::Active);
    EXPECT_NE(Log().find("Mail event LOW resumed"), std::string::npos);
    EXPECT_NE(Log().find("Mail event LOW suspended"), std::string::npos);
    EXPECT_EQ(list->work, (std::vector<std::string>{"LOW+", "HIGH+", "LOW+"}));
}

TEST_F(EventTest, AddDuplicateEditAndDelete) {
    list->records["NIGHT"] = {1, 1, "W12345 L0100 2200", 0};
    list->StartEvents(1);
    // Add, cancelled: nothing changes; accepted: a new row with its record.
    list->AddListBoxItem();
    EXPECT_EQ(list->GetEventsN(), 1);
    list->onNew = [&](kaztest::TTestEvent& e) {
        e.edit = [&](kaztest::TTestEvent& ev) {
            ev.SetEventTag("DAY");
            list->records["DAY"] = {1, 1, "W12345 L0100 1000", 0};
            return 1;
        };
    };
    list->AddListBoxItem();
    ASSERT_EQ(list->GetEventsN(), 2);
    EXPECT_EQ(list->GetEvent(0)->GetTag(), std::string("DAY")); // sorted by tag
    EXPECT_EQ(list->Row("DAY"), "* DAY\tPending\tTue 10:00 - 11:00");

    // Duplicate reads the source record, then edits it under an empty tag.
    std::string seenTime;
    list->onNew = [&](kaztest::TTestEvent& e) {
        e.edit = [&](kaztest::TTestEvent& ev) {
            seenTime = ev.record.time;
            EXPECT_STREQ(ev.GetTag(), "");
            return 0;
        };
    };
    list->CopyListBoxItem(list->FindEvent("NIGHT"));
    EXPECT_EQ(seenTime, "W12345 L0100 2200");
    EXPECT_EQ(list->GetEventsN(), 2);
    list->refuse["NIGHT"] = 1;
    list->CopyListBoxItem(list->FindEvent("NIGHT"));
    EXPECT_EQ(list->GetEventsN(), 2);

    // A renamed event shows "#" until its next rescan.
    list->FindEvent("NIGHT")->SetEventTag("NIGHT");
    EXPECT_EQ(list->Row("NIGHT"), "* NIGHT#\tPending\tMon 22:00 - 23:00");
    list->FindEvent("NIGHT")->CmRescan();
    EXPECT_EQ(list->Row("NIGHT"), "* NIGHT\tPending\tMon 22:00 - 23:00");

    // Deleting stops the event and removes its record; it never wakes up afterwards.
    TEvent* night = list->FindEvent("NIGHT");
    night->DeletingListBoxItem();
    EXPECT_EQ(list->records.count("NIGHT"), 0u);
    EXPECT_FALSE(night->GetTimer().IsArmed());
    EXPECT_EQ(list->GetNextEvent(), list->FindEvent("DAY"));
}

} // namespace

namespace {

// The popup menu's items: id and whether enabled, "-" for a separator.
std::string MenuItems(HMENU m) {
    std::string items;
    for (int i = 0; i < GetMenuItemCount(m); ++i) {
        unsigned id = GetMenuItemID(m, i);
        if (!items.empty()) items += ' ';
        if (id == 0) {
            items += '-';
            continue;
        }
        items += std::to_string(id);
        if (GetMenuState(m, unsigned(i), MF_BYPOSITION) & MF_GRAYED) items += 'x';
    }
    return items;
}

TEST_F(EventTest, ListWindowMenusAndCommandsReachTheSelectedEvent) {
    list->records["NIGHT"] = {1, 1, "W12345 L0100 2200", 0};
    list->records["DAY"] = {1, 1, "W12345 L0100 1000", 0};
    list->StartEvents(1);
    ASSERT_TRUE(frame->Create());
    frame->Show(SW_SHOWNORMAL);
    list->OpenWindow();
    ASSERT_TRUE(list->IsWindowOpen());
    TSmartListBox* box = list->GetListBox();
    ASSERT_NE(box, nullptr);
    std::string items;
    unsigned choose = 0;
    kazwin::SetPopupMenuResponder([&](HMENU m) {
        items = MenuItems(m);
        return choose;
    });
    list->SelectListBoxItem(list->FindEvent("NIGHT"));
    box->DisplayMenu(TPoint(5, 5));
    EXPECT_EQ(items, "330 331 332 335x 336x - 842 844 843 841");
    choose = 331;
    box->DisplayMenu(TPoint(5, 5));
    kazwin::ProcessEvents();
    EXPECT_EQ(list->FindEvent("NIGHT")->GetState(), TEvent::Active);
    choose = 0;
    box->DisplayMenu(TPoint(5, 5));
    EXPECT_EQ(items, "330x 331x 332x 335 336 - 842 844 843 841");
    EXPECT_EQ(list->FindEvent("DAY")->GetState(), TEvent::Pending);

    // Editing an active event re-sorts and selects it, but its rescan waits.
    list->Event("NIGHT")->edit = [](kaztest::TTestEvent&) { return 1; };
    list->EvCommand(CM_VIEWITEM, nullptr, 0);
    EXPECT_EQ(list->Event("NIGHT")->edits, 1);
    EXPECT_EQ(list->FindEvent("NIGHT")->GetState(), TEvent::Active);
    EXPECT_EQ(list->GetSelectedListBoxItem(), list->FindEvent("NIGHT"));

    // Delete asks with the event's tag; OK stops the work and removes the record.
    std::vector<kazplat::TMessageBoxRequest> asked;
    kazplat::SetMessageBoxResponder([&](const kazplat::TMessageBoxRequest& r) {
        asked.push_back(r);
        return IDOK;
    });
    list->EvCommand(CM_DELETEITEM, nullptr, 0);
    kazplat::SetMessageBoxResponder(nullptr);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].caption, "Delete");
    EXPECT_EQ(asked[0].text, "Delete event NIGHT?");
    EXPECT_EQ(list->GetEventsN(), 1);
    EXPECT_EQ(list->records.count("NIGHT"), 0u);
    EXPECT_EQ(list->work, (std::vector<std::string>{"NIGHT+", "NIGHT-1"}));

    // An exclusive list offers Activate and Suspend as well.
    TTestEventList exclusive(*frame, 1);
    exclusive.records["X"] = {1, 1, "W12345 L0100 2200", 0};
    exclusive.StartEvents(1);
    exclusive.OpenWindow();
    exclusive.SelectListBoxItem(exclusive.FindEvent("X"));
    ASSERT_NE(exclusive.GetListBox(), nullptr);
    exclusive.GetListBox()->DisplayMenu(TPoint(5, 5));
    EXPECT_EQ(items, "330 331 332 333 334x 335x 336x - 842 844 843 841");
    kazwin::SetPopupMenuResponder(nullptr);
}

} // namespace

namespace {
// What each state allows, named state by state; the list follows the state file's numbers.
TEST_F(EventTest, EachStateNamesWhatItAllows) {
    list->records["E"] = {1, 1, "W12345 L0100 2200", 0};
    list->StartEvents(0);
    TEvent* e = list->Event("E");
    ASSERT_NE(e, nullptr);
    const struct {
        TEvent::TState state;
        int number;
        const char* text;
        bool canStart, started, canActivate;
    } cases[] = {
        {TEvent::Disabled, 0, "---", true, false, true},
        {TEvent::Stopped, 1, "Stopped", true, false, true},
        {TEvent::Pending, 2, "Pending", true, false, true},
        {TEvent::TimeStarted, 3, "Time started", false, true, true},
        {TEvent::Active, 4, "Active", false, true, false},
        {TEvent::TimeEnded, 5, "Time ended", false, true, false},
        {TEvent::Suspended, 6, "Suspended", false, true, true},
        {TEvent::Completed, 7, "Completed", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        e->SetState(c.state);
        EXPECT_EQ(int(e->GetState()), c.number);
        EXPECT_STREQ(TEvent::GetStateString(c.state), c.text);
        EXPECT_EQ(e->CeStart() != 0, c.canStart);
        EXPECT_EQ(e->IsStarted() != 0, c.started);
        EXPECT_EQ(e->CeComplete() != 0, c.started);
        EXPECT_EQ(e->CeActivate() != 0, c.canActivate);
    }
    EXPECT_STREQ(TEvent::GetStateString(TEvent::TState(8)), "???");
    e->SetState(TEvent::Stopped);
}
} // namespace
