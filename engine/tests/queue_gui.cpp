// Queue entries and the queue offscreen, on the virtual clock: the call states with their forced
// flags, dial counters and pauses (also across the 32-bit tick boundary), the node's dial string,
// files and use counts, the full scan merging the layouts by address, the round robin of the next
// call, qstate.x written and read back, and the zero address, which is never queued.
#include "engine/tests/support/queuetest.h"
#include "engine/trace.h"
#include "nodelist/compile.h"
#include "nodelist/job.h"
#include "platform/writefault.h"
#include "prof/nodelist.h"
#include "tools/testkit/capturelog.h"

#include <gtest/gtest.h>

namespace {

// At namespace scope it is constructed before the test runner enters any test, and it lives until
// the process ends.
kaztest::TPrivateRunDirectory privateRunDirectory;
using kaztest::TQueueFixture;
using kaztest::WriteText;

// Stands in for a mail event and records what the entry reports to it: AddAddress appends to done,
// LeaveQueueEntry counts in left. Tests set limits before attaching the event, as GetDialLimits
// returns a reference to that field.
class TTestEvent : public TQueueMailEvent {
public:
    const TDialLimits& GetDialLimits() const override { return limits; }
    void AddAddress(const TAddress& a) override { done.push_back(a); }
    void LeaveQueueEntry() override { ++left; }
    TDialLimits limits;
    std::vector<TAddress> done;
    int left = 0;
};

class QueueTest : public ::testing::Test {
protected:
    // gtest builds a new QueueTest for every TEST_F, so each test gets its own fixture and calls
    // Start itself, after it has written the files it wants in place.
    TQueueFixture fx;
};

// The table fixes which rule wins when several apply. A forced Hold beats both crash mail and an
// attached event, an event beats hold mail, and a forced Immediate needs no files at all.
TEST_F(QueueTest, WhatMakesAnEntryWantACall) {
    TOutbound& q = fx.Start();
    TTestEvent event;
    struct {
        const char* name;
        uint32_t files;  // attributes of one queued file, 0 for none
        uint32_t forced; // forced flags
        bool withEvent;
        TQueueAddress::TState state;
    } const cases[] = {
        {"crash mail", TQueAttr::Netmail | TQueAttr::Crash, 0, false, TQueueAddress::Ready},
        {"immediate files", TQueAttr::File | TQueAttr::Immediate, 0, false, TQueueAddress::Ready},
        {"normal mail alone", TQueAttr::Netmail | TQueAttr::Normal, 0, false, TQueueAddress::None},
        {"hold mail alone", TQueAttr::Netmail | TQueAttr::Hold, 0, false, TQueueAddress::None},
        {"forced hold over crash", TQueAttr::Netmail | TQueAttr::Crash, TQueAttr::Hold, false,
         TQueueAddress::None},
        {"forced hold over an event", TQueAttr::Netmail, TQueAttr::Hold, true, TQueueAddress::None},
        {"a mail event", TQueAttr::Netmail | TQueAttr::Hold, 0, true, TQueueAddress::Ready},
        {"forced immediate, nothing to send", 0, TQueAttr::Immediate | TQueAttr::Keep, false,
         TQueueAddress::Ready},
        {"forced immediate over hold mail", TQueAttr::File | TQueAttr::Hold, TQueAttr::Immediate, false,
         TQueueAddress::Ready},
    };
    // A new node number for every row gives each case a new entry, so no flags, files or counters
    // carry over from the row before.
    uint16_t node = 1;
    for (auto& c : cases) {
        TQueueAddress* e = q.FindOrAddAddress(TAddress(2, 999, node++));
        ASSERT_NE(e, nullptr);
        if (c.files) e->AddFile(c.files);
        if (c.withEvent) e->AttachEvent(&event);
        if (c.forced) e->SetForced(c.forced);
        // The recount comes after the file, the event and the forced flags are all in place, so
        // State is judged from the whole combination and not from a partial one.
        e->RecountAttributes();
        EXPECT_EQ(e->State, c.state) << c.name;
        // An entry in state None is still live: it has mail or flags worth keeping and is merely
        // not to be called.
        EXPECT_TRUE(e->IsLive()) << c.name;
        // The event is a local of this test, while the entries belong to the fixture, which is
        // destroyed later. Detaching it leaves no entry with a pointer to an object that is gone.
        e->AttachEvent(nullptr);
    }
}

// Walks one entry through failed calls of each kind up to its limit, then through a reset and a
// successful call. The attached event supplies the limits, so the entry's own ones play no part.
TEST_F(QueueTest, DialLimitsCountersAndPausesOnTheMonotonicClock) {
    // Start just below 2^32 ms: a pause that ends past it must not wrap to "already over".
    kazplat::EnableVirtualClock(0xFFFFF000ull);
    TOutbound& q = fx.Start();
    TTestEvent event;
    // The 60 is the pause in seconds and the 3 is the number of busy calls allowed. The zeros set
    // no limit: the no-connect and the failure call below each end in a pause, not in Limit.
    event.limits = {60, 0, 3, 0, 0};
    TQueueAddress* e = q.FindOrAddAddress(TAddress(2, 999, 1));
    e->AttachEvent(&event);
    // The entry has neither files nor forced flags. The attached event alone makes it Ready,
    // without a call of RecountAttributes.
    ASSERT_EQ(e->State, TQueueAddress::Ready);

    struct {
        int code;
        TQueueAddress::TState state; // right after the call
        // Running totals after the call, not what the call itself adds. Each result raises its own
        // counter and leaves the others: the fourth call takes busy from 1 to 2, the fifth takes
        // it to 3 and so to the limit.
        uint16_t busy, noConnect, failure;
    } const calls[] = {
        {SessionBusy, TQueueAddress::Pause, 1, 0, 0},    {SessionNoConnect, TQueueAddress::Pause, 1, 1, 0},
        {SessionFailure, TQueueAddress::Pause, 1, 1, 1}, {SessionBusy, TQueueAddress::Pause, 2, 1, 1},
        {SessionBusy, TQueueAddress::Limit, 3, 1, 1},
    };
    for (auto& c : calls) {
        e->StartDialing();
        ASSERT_EQ(e->State, TQueueAddress::Dialing);
        // Dialing holds one use of the entry, and CallCompleted must give it back whatever the
        // result was.
        EXPECT_EQ(e->UseCount, 1);
        e->CallCompleted(c.code);
        EXPECT_EQ(e->State, c.state) << c.code;
        EXPECT_EQ(e->UseCount, 0);
        EXPECT_EQ(e->LastSessionCode, c.code);
        EXPECT_EQ(e->BusyCount, c.busy);
        EXPECT_EQ(e->NoConnectCount, c.noConnect);
        EXPECT_EQ(e->FailureCount, c.failure);
        // The last row ends at Limit, where there is no pause to wait out, so the clock checks
        // below are skipped.
        if (c.state != TQueueAddress::Pause) break;
        // The clock starts 4096 ms below 2^32, so the first pause of 60000 ms ends 55904 ms beyond
        // it. Cut to 32 bits that end would be 55904, far below the current time, and the pause
        // would seem to be over.
        EXPECT_GT(e->PauseEnd, 0xFFFFFFFFull) << "the pause end is past the 32-bit boundary";
        kazplat::AdvanceVirtualClock(59000);
        EXPECT_FALSE(e->IsReadyToCall()) << "one second of the pause is left";
        // The search through the queue has to respect the pause as well. This is the only entry,
        // so nothing may be found.
        EXPECT_EQ(q.NextReadyEntry(nullptr), nullptr);
        // 59000 and 1000 make up the 60000 ms exactly: the entry is ready at the moment the pause
        // ends, not one tick later.
        kazplat::AdvanceVirtualClock(1000);
        EXPECT_TRUE(e->IsReadyToCall());
    }
    // Dials counts every call whatever its result: three busy, one without a connection and one
    // failure.
    EXPECT_EQ(e->Dials, 5);
    // Resetting the counters also lifts the Limit state. The entry goes straight to Ready because
    // the event is still attached.
    e->ResetDialCounters();
    EXPECT_EQ(e->State, TQueueAddress::Ready);
    EXPECT_EQ(e->BusyCount, 0);

    // Success: the event learns the address and lets the entry go; forced Poll and Immediate end.
    e->SetForced(TQueAttr::Poll | TQueAttr::Immediate);
    e->StartDialing();
    e->CallCompleted(SessionSuccess);
    EXPECT_EQ(e->State, TQueueAddress::Success);
    EXPECT_EQ(e->Forced & (TQueAttr::Poll | TQueAttr::Immediate), 0u);
    EXPECT_EQ(e->Event, nullptr);
    // Counted over the whole test, so this also proves that none of the five failed calls released
    // the event. The same goes for the single address in done.
    EXPECT_EQ(event.left, 1);
    ASSERT_EQ(event.done.size(), 1u);
    EXPECT_EQ(event.done[0], TAddress(2, 999, 1));
}

// Without an event the entry falls back on its own limits, which count dials of any result and let
// it be called again at once.
TEST_F(QueueTest, OwnLimitsStopAtFifteenDialsAndHaveNoPause) {
    TOutbound& q = fx.Start();
    TQueueAddress* e = q.FindOrAddAddress(TAddress(2, 999, 1));
    e->AddFile(TQueAttr::Netmail | TQueAttr::Crash);
    e->RecountAttributes();
    // The clock is not moved in this loop. The check at the top of each round therefore shows that
    // the entry is Ready directly after the failed call before it.
    for (int i = 0; i < 14; ++i) {
        ASSERT_EQ(e->State, TQueueAddress::Ready) << i;
        e->StartDialing();
        e->CallCompleted(SessionNoConnect);
    }
    EXPECT_EQ(e->State, TQueueAddress::Ready) << "no pause with the own limits";
    // Fourteen dials are behind it, so this is the fifteenth and last one allowed.
    e->StartDialing();
    e->CallCompleted(SessionNoConnect);
    EXPECT_EQ(e->State, TQueueAddress::Limit);
    e->ResetDialCounters();
    EXPECT_EQ(e->State, TQueueAddress::Ready);

    // A second start while dialling changes nothing; losing the line while dialling is a stop.
    e->StartDialing();
    // The counters were reset just above, so Dials is 1 after the first start and has to stay
    // there. The ignored start still leaves a line in the log.
    e->StartDialing();
    EXPECT_EQ(e->Dials, 1);
    EXPECT_NE(fx.Log().find("TQueueAddress::StartDialing() Z"), std::string::npos);
    // No real line object is needed. Any non-null address will do here, provided that it is only
    // stored and compared and never followed.
    int line;
    e->SetOutboundLine(reinterpret_cast<TKazorinValve*>(&line));
    // One use belongs to the dialling and one to the line.
    EXPECT_EQ(e->UseCount, 2);
    // Taking the line away in mid-call must release both uses and finish the call with
    // SessionStop, although CallCompleted is never called.
    e->SetOutboundLine(nullptr);
    EXPECT_EQ(e->State, TQueueAddress::Stop);
    EXPECT_EQ(e->UseCount, 0);
    EXPECT_EQ(e->LastSessionCode, SessionStop);
}

// Commands given by name are run against one entry that has used up its dials. What they return,
// what they do to the forced flavour and what they log are checked together.
TEST_F(QueueTest, ASysopsPollOrRowCommandReachesANodeAtItsDialLimit) {
    TOutbound& q = fx.Start();
    // There is no mail for this node. The forced Immediate is what makes it callable, and Keep
    // lets it stay in the queue without files.
    TQueueAddress* e = q.AddForcedAddress(TAddress(2, 999, 1), TQueAttr::Immediate | TQueAttr::Keep);
    ASSERT_NE(e, nullptr);
    // Brings the entry back to the same starting point before each group of checks: fifteen failed
    // dials and a forced Immediate. A failed ASSERT in here leaves only the lambda, not the test.
    auto toTheLimit = [&] {
        e->ResetDialCounters();
        for (int i = 0; i < 15; ++i) {
            e->StartDialing();
            e->CallCompleted(SessionNoConnect);
        }
        // Setting the forced flavour again does not by itself take the entry out of Limit, as the
        // next check shows. Only a command that resets the counters does.
        e->SetForced(TQueAttr::Immediate);
        ASSERT_EQ(e->State, TQueueAddress::Limit);
    };
    toTheLimit();
    e->Poll();
    EXPECT_EQ(e->State, TQueueAddress::Ready) << "a poll is a fresh start, as Immediate is";
    EXPECT_EQ(e->Dials, 0);
    EXPECT_EQ(e->NoConnectCount, 0);

    // The row commands by name, each acting or saying why not.
    using R = TOutbound::TQueueCommandResult;
    toTheLimit();
    EXPECT_EQ(q.QueueCommand("ResetCounters", "2:999/1"), R::Done);
    EXPECT_EQ(e->State, TQueueAddress::Ready);
    // A single copy of the log serves both searches below, so that the positions found belong to
    // the same text.
    const std::string logText = fx.Log();
    const size_t done = logText.find("Queue: ResetCounters 2:999/1, state ready");
    ASSERT_NE(done, std::string::npos) << logText;
    // A command done is a normal line, not one with the error mark.
    const size_t lineStart = logText.rfind('\n', done);
    // rfind gives npos when the entry is on the first line of the log. The line then starts at
    // position 0, otherwise one past the line break.
    EXPECT_NE(logText[lineStart == std::string::npos ? 0 : lineStart + 1], '!') << logText;
    struct {
        const char* name;
        const char* argument;
        R result;
        // Compared under FlavourMask, so the Keep and Poll bits do not count. Forced Normal reads
        // as 0, because it means that no flavour is forced.
        uint32_t forced; // the forced flavour after it
        // Null where the log is not checked.
        const char* logLine;
    } const cases[] = {
        {"Hold", "2:999/1", R::Done, TQueAttr::Hold, nullptr},
        {"Hold", "2:999/1", R::Done, TQueAttr::Hold, nullptr}, // no toggle by name
        {"Normal", "2:999/1", R::Done, 0, nullptr},
        {"Immediate", "2:999/1", R::Done, TQueAttr::Immediate, nullptr},
        {"Immediate", "2:999/1", R::Done, TQueAttr::Immediate, nullptr},
        {"CallNext", "2:999/1", R::Done, TQueAttr::Immediate, nullptr},
        {"Hold", "2:999/7", R::Refused, TQueAttr::Immediate,
         "Vesk: Hold: 2:999/7 is not in the outbound queue"},
        {"Hold", "", R::Refused, TQueAttr::Immediate, "Vesk: Hold needs a node address"},
        {"Hold", "nonsense", R::Refused, TQueAttr::Immediate, "Vesk: Hold needs a node address"},
        {"Rescan", "2:999/1", R::NotQueueCommand, TQueAttr::Immediate, nullptr},
    };
    // The rows run in order on the same entry, and each expects the flavour left by the one
    // before. The refused rows expect Immediate to show that a refusal changes nothing on this
    // entry, even when the command was Hold.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.argument);
        EXPECT_EQ(q.QueueCommand(c.name, c.argument), c.result);
        EXPECT_EQ(e->Forced & TQueAttr::FlavourMask, c.forced);
        if (c.logLine) EXPECT_NE(fx.Log().find(c.logLine), std::string::npos) << fx.Log();
    }
    // Mail of an entry a line is calling stays; once free, the entry goes with its Poll.
    e->Poll();
    // The call in progress is what makes DeleteMail refuse. The same command succeeds once
    // CallCompleted has ended the call.
    e->StartDialing();
    EXPECT_EQ(q.QueueCommand("DeleteMail", "2:999/1"), R::Refused);
    EXPECT_NE(fx.Log().find("Vesk: DeleteMail: 2:999/1 is in a call now"), std::string::npos);
    e->CallCompleted(SessionSuccess);
    EXPECT_EQ(q.QueueCommand("DeleteMail", "2:999/1"), R::Done);
    EXPECT_EQ(e->Forced & TQueAttr::Poll, 0u);
}

// Called directly, ForceHold and ForceImmediate act as switches: a second call takes the flag off
// again. Commands given by name through QueueCommand do not.
TEST_F(QueueTest, CommandsToggleForcedFlags) {
    TOutbound& q = fx.Start();
    TQueueAddress* e = q.FindOrAddAddress(TAddress(2, 999, 1));
    e->AddFile(TQueAttr::Netmail | TQueAttr::Crash);
    e->RecountAttributes();
    e->ForceHold();
    EXPECT_EQ(e->Forced, uint32_t(TQueAttr::Hold));
    // Hold suppresses the call although crash mail is waiting, so the state drops to None and not
    // to Ready.
    EXPECT_EQ(e->State, TQueueAddress::None);
    // The new flavour replaces Hold and is not added to it: Forced holds exactly one flavour
    // afterwards.
    e->ForceImmediate();
    EXPECT_EQ(e->Forced, uint32_t(TQueAttr::Immediate));
    EXPECT_EQ(e->State, TQueueAddress::Ready);
    e->ForceImmediate();
    EXPECT_EQ(e->Forced, 0u);
    e->Poll();
    EXPECT_EQ(e->Forced, uint32_t(TQueAttr::Immediate | TQueAttr::Poll));
    // Only the forced flavour is removed. The Poll flag is not a flavour and survives.
    e->ResetForced();
    EXPECT_EQ(e->Forced, uint32_t(TQueAttr::Poll));
    // A stop clears a forced Immediate, so a forced call is made once.
    e->SetForced(TQueAttr::Immediate);
    e->SetState(TQueueAddress::Stop);
    EXPECT_EQ(e->Forced & TQueAttr::Immediate, 0u);
}

// Covers the life of the file records in one entry: the cap on their number, the search by
// attribute parts, and the use count that protects a record from being dropped.
TEST_F(QueueTest, FilesAreCappedFoundByPartsAndKeptWhileHeld) {
    TOutbound& q = fx.Start();
    TQueueAddress* e = q.FindOrAddAddress(TAddress(2, 999, 1));
    // Indexes 0 to 2000 fill the entry with 2001 files. The next AddFile must return null and log
    // an error, which is why callers have to check its result.
    for (int i = 0; i < 2001; ++i)
        ASSERT_NE(e->AddFile(TQueAttr::File | TQueAttr::Zaz), nullptr) << i;
    EXPECT_EQ(e->AddFile(TQueAttr::File | TQueAttr::Zaz), nullptr);
    EXPECT_NE(fx.Log().find("ERROR: TQueueAddress::AddFile"), std::string::npos);
    // With 0 the drop is not limited to one layout, so every file goes that nothing is holding.
    e->DropFiles(0);
    ASSERT_TRUE(e->Files.empty());

    TQueueFile* bink = e->AddFile(TQueAttr::Binkley | TQueAttr::Netmail | TQueAttr::Crash);
    TQueueFile* own = e->AddFile(TQueAttr::Zaz | TQueAttr::File);
    EXPECT_EQ(own->Attr & TQueAttr::FlavourMask, uint32_t(TQueAttr::Normal)) << "no flavour gets Normal";
    // The second argument selects which parts of the attributes are compared: 1 the layout, 2 the
    // kind of file, 8 the flavour. Bits outside the chosen parts are ignored.
    EXPECT_EQ(e->FindFile(TQueAttr::Binkley, 1), bink);
    EXPECT_EQ(e->FindFile(TQueAttr::File, 2), own);
    EXPECT_EQ(e->FindFile(TQueAttr::Crash, 8), bink);
    // Both parts have to match in the same record. The Binkley record is netmail and the File
    // record has the Zaz layout, so neither will do.
    EXPECT_EQ(e->FindFile(TQueAttr::Binkley | TQueAttr::File, 1 | 2), nullptr);

    // Dropping one layout keeps the other; a held file survives every drop.
    e->DropFiles(TQueAttr::Zaz);
    EXPECT_EQ(e->Files.size(), 1u);
    {
        // The walk holds one use on its current file and one on that file's entry. The inner scope
        // ends the walk before the entry's count is checked again.
        TQueueFileI walk(q, nullptr);
        ASSERT_EQ(walk.GetNextFile(), bink);
        EXPECT_EQ(bink->UseCount, 1);
        EXPECT_EQ(e->UseCount, 1);
        e->DropFiles(0);
        EXPECT_EQ(e->Files.size(), 1u);
        // Moving on releases the file that was held. The record is not freed by this, so its count
        // can still be read on the next line.
        EXPECT_EQ(walk.GetNextFile(), nullptr);
        EXPECT_EQ(bink->UseCount, 0);
    }
    EXPECT_EQ(e->UseCount, 0);
    // The drop that had no effect during the walk succeeds now that nothing holds the file.
    e->DropFiles(0);
    EXPECT_TRUE(e->Files.empty());
}

TEST_F(QueueTest, TheWalkFollowsItsAddressFilter) {
    TOutbound& q = fx.Start();
    TQueueAddress* a = q.FindOrAddAddress(TAddress(2, 999, 1));
    TQueueAddress* b = q.FindOrAddAddress(TAddress(2, 999, 3));
    TQueueFile* fa = a->AddFile(TQueAttr::File);
    TQueueFile* fb = b->AddFile(TQueAttr::File);
    TAddressList only(4, 4);
    // Only the second entry is in the filter, so the walk has to pass over the file of 2:999/1,
    // which comes first in the queue.
    only.Add(TAddressX(2, 999, 3));
    TQueueFileI walk(q, &only);
    EXPECT_EQ(walk.GetNextFile(), fb);
    EXPECT_EQ(walk.GetNextFile(), nullptr);
    TQueueFileI all(q, nullptr);
    EXPECT_EQ(all.GetNextFile(), fa);
    // Entry b still has a file, but a is given as the only entry to look in, and its one file has
    // already been returned.
    EXPECT_EQ(all.GetNextFile(a), nullptr) << "only the given entry";
}

// Tries each way into the queue: a direct add, a forced add, the saved state and the scan. Address
// text that cannot be read must not turn into an entry either.
TEST_F(QueueTest, TheZeroAddressIsNeverQueued) {
    WriteText(fx.root + "/ini/send.x",
              "[Send]\r\nnot an address=x\r\n[Sendnot an address]\r\n/etc/hostname=\r\n");
    WriteText(fx.root + "/ini/qstate.x",
              "[Outbound State]\r\n0:0/0.0=4000 8080  0 0 0 0  2 0\r\njunk=4000 0  0 0 0 0  2 0\r\n");
    // Both files are written before the queue is made, so it has them from its start. The 0:0/0.0
    // line has attributes and forced flags set, so only its address can keep it out.
    TOutbound& q = fx.Start();
    EXPECT_EQ(q.FindOrAddAddress(TAddress()), nullptr);
    EXPECT_EQ(q.AddForcedAddress(TAddress(), TQueAttr::Poll | TQueAttr::Immediate), nullptr);
    q.LoadState();
    q.ScanOutbound();
    EXPECT_EQ(q.GetEntryCount(), 0u);
    EXPECT_EQ(q.NextReadyEntry(nullptr), nullptr);
}

// The search has two starting points: the mark NextToCall when null is passed, or the row after a
// given entry. In both cases it runs round the end of the list and stops at the mark.
TEST_F(QueueTest, NextReadyEntryGoesRoundRobin) {
    TOutbound& q = fx.Start();
    EXPECT_EQ(q.NextReadyEntry(nullptr), nullptr);
    std::vector<TQueueAddress*> e;
    for (uint16_t n : {5, 1, 3, 4})
        e.push_back(q.AddForcedAddress(TAddress(2, 999, n), TQueAttr::Keep));
    // Rows sort by address: 1, 3, 4, 5. Make 1, 4 and 5 ready.
    for (uint16_t n : {1, 4, 5})
        q.FindAddress(TAddress(2, 999, n))->SetForced(TQueAttr::Immediate);
    // The entries were added as 5, 1, 3, 4, so this shows the sorting on which the row numbers
    // below depend: node 1 is row 0, 3 is row 1, 4 is row 2 and 5 is row 3.
    ASSERT_EQ(q.GetEntry(0)->Address, TAddress(2, 999, 1));
    TQueueAddress* first = q.NextReadyEntry(nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Address, TAddress(2, 999, 1));
    // Node 3 lies between the two but is not ready, so it is skipped.
    EXPECT_EQ(q.NextReadyEntry(first)->Address, TAddress(2, 999, 4));
    // Dialling moves the mark behind the dialled row; the search then starts there and wraps.
    first->StartDialing();
    EXPECT_EQ(q.NextToCall, 1u);
    // The search begins at row 1, where node 3 is not ready, and finds node 4 in row 2.
    EXPECT_EQ(q.NextReadyEntry(nullptr)->Address, TAddress(2, 999, 4));
    TQueueAddress* five = q.FindAddress(TAddress(2, 999, 5));
    // From row 3 the walk wraps to row 0, which is being dialled, and ends at the mark in row 1.
    // Node 4 is ready but lies beyond the mark, so it is not offered a second time.
    EXPECT_EQ(q.NextReadyEntry(five), nullptr) << "the walk stops at the mark";
    // Success removes the forced Immediate, so node 1 is no longer ready either.
    first->CallCompleted(SessionSuccess);
    // The only ready entry carrying the mark is found; given as the start, nothing is.
    q.FindAddress(TAddress(2, 999, 4))->ForceHold();
    five->ForceHold();
    // Puts the mark on the entry's own row, 3, even though it is on hold at this moment.
    five->CallNext();
    EXPECT_EQ(q.NextToCall, 3u);
    // Replaces the Hold, which makes node 5 the only ready entry in the queue.
    five->ForceImmediate();
    EXPECT_EQ(q.NextReadyEntry(nullptr), five);
    // Starting behind node 5, the walk goes once round and stops on reaching the mark, without
    // looking at the marked row itself.
    EXPECT_EQ(q.NextReadyEntry(five), nullptr);
}

// A state line holds attributes and forced flags in hexadecimal, then dials, busy, no-connect and
// failure counts, then the state and the last session code. In 4208 1  1 1 0 0  2 1 the entry has
// Keep forced, one dial that was busy, and is Ready.
TEST_F(QueueTest, StateFileIsWrittenAndReadBackExactly) {
    TOutbound& q = fx.Start();
    TQueueAddress* e = q.AddForcedAddress(TAddress(2, 999, 7), TQueAttr::Keep);
    e->AddFile(TQueAttr::Zaz | TQueAttr::File | TQueAttr::Crash);
    e->RecountAttributes();
    e->StartDialing();
    e->CallCompleted(SessionBusy);
    q.AddForcedAddress(TAddress(1, 2, 3, 4), TQueAttr::Poll | TQueAttr::Hold);
    q.SaveState();
    // The file is read from disk on the next line, so what SaveState has stored must be written
    // out first.
    q.GetStateFile().Flush();
    std::string text = kaztest::ReadFile(fx.root + "/ini/qstate.x");
    EXPECT_NE(text.find("2:999/7=4208 1  1 1 0 0  2 1"), std::string::npos) << text;
    // This entry has no files. The forced Hold outweighs the Poll, so its state is written as 0,
    // which is None.
    EXPECT_NE(text.find("1:2/3.4=0 2080  0 0 0 0  0 0"), std::string::npos) << text;
    // Only one queue works on the state file at a time: the first is destroyed before the file is
    // replaced and a second queue is built on it.
    fx.queue.reset();

    // Back from the file, with hand-written values of every kind.
    WriteText(fx.root + "/ini/qstate.x",
              "[Outbound State]\r\n"
              "2:999/7=8 0  3 0 0 1  1 2\r\n"       // restored whole
              "2:999/8=4000 ffff  0 0 0 0  3 1\r\n" // dialing comes back as none; forced keeps 0xF081
              "2:999/9=4000 1  0 0 0 0  9 7\r\n"    // out of range: state and code 0
              "2:999/10=4000 1  0 0 0 0  2\r\n"     // seven fields: a dead entry
              "2:999/11=\r\n");
    // The fixture owns the new queue as it owned the first. The reference r is good only until
    // fx.queue is reset again.
    TOutbound& r = *(fx.queue = std::make_unique<TOutbound>(nullptr, *fx.appData));
    r.LoadState();
    struct {
        TAddress a;
        uint32_t attr, forced;
        int dials, failures;
        TQueueAddress::TState state;
        int code;
        // Whether the line counted as complete. Both the line with seven fields and the empty one
        // still make an entry, but one that is not live; the fields that could be read are kept,
        // so 2:999/10 still shows Ready.
        bool live;
    } const want[] = {
        {{2, 999, 7}, 0x8, 0, 3, 1, TQueueAddress::Pause, 2, true},
        {{2, 999, 8}, 0x4000, 0xF081, 0, 0, TQueueAddress::None, 1, true},
        {{2, 999, 9}, 0x4000, 0x1, 0, 0, TQueueAddress::None, 0, true},
        {{2, 999, 10}, 0x4000, 0x1, 0, 0, TQueueAddress::Ready, 0, false},
        {{2, 999, 11}, 0, 0, 0, 0, TQueueAddress::None, 0, false},
    };
    EXPECT_NE(fx.Log().find("qstate.x: 2:999/9 has state 9, which names none"), std::string::npos)
        << fx.Log();
    // 2:999/7 shows the plain case: 3 dials, 1 failure, state 1 as Pause and code 2 all come back.
    // For 2:999/8 only the state 3 is replaced, since no call outlives the queue that made it; its
    // code 1 stays.
    for (auto& w : want) {
        TQueueAddress* x = r.FindAddress(w.a);
        ASSERT_NE(x, nullptr) << TAddressString(TAddressX(w.a)).GetString();
        EXPECT_EQ(x->Attr, w.attr) << x->AddressText.GetString();
        EXPECT_EQ(x->Forced, w.forced) << x->AddressText.GetString();
        EXPECT_EQ(x->Dials, w.dials) << x->AddressText.GetString();
        EXPECT_EQ(x->FailureCount, w.failures) << x->AddressText.GetString();
        EXPECT_EQ(x->State, w.state) << x->AddressText.GetString();
        EXPECT_EQ(x->LastSessionCode, w.code) << x->AddressText.GetString();
        EXPECT_EQ(bool(x->IsLive()), w.live) << x->AddressText.GetString();
    }
    // Saving rewrites the section whole: entries gone from the queue are gone from the file.
    r.ScanOutbound();
    // Its forced field had the Keep bit, 1, just like that of 2:999/8. A dead entry is dropped by
    // the scan all the same.
    EXPECT_EQ(r.FindAddress(TAddress(2, 999, 10)), nullptr);
    EXPECT_EQ(r.FindAddress(TAddress(2, 999, 7)), nullptr) << "no files, no Keep";
    EXPECT_NE(r.FindAddress(TAddress(2, 999, 8)), nullptr) << "Keep";
    r.SaveState();
    r.GetStateFile().Flush();
    text = kaztest::ReadFile(fx.root + "/ini/qstate.x");
    EXPECT_EQ(text.find("2:999/7="), std::string::npos) << text;
    EXPECT_NE(text.find("2:999/8="), std::string::npos) << text;
}

TEST_F(QueueTest, AStateSaveOnAFullDiskKeepsTheOldFileAndSaysSo) {
    TOutbound& q = fx.Start();
    q.AddForcedAddress(TAddress(2, 999, 7), TQueAttr::Keep);
    q.SaveState();
    q.GetStateFile().Flush();
    const std::string before = kaztest::ReadFile(fx.root + "/ini/qstate.x");
    // Without this check the comparison at the end could succeed on two empty texts.
    ASSERT_NE(before.find("2:999/7="), std::string::npos);
    // Makes the state differ from what is on disk, so that a save which did go through would show
    // in the file.
    q.AddForcedAddress(TAddress(2, 999, 8), TQueAttr::Keep);
    kazplat::SetWriteFailure(1, 0);
    q.SaveState();
    // The failure stays armed across the save and the flush, so it does not matter which of the
    // two does the writing.
    q.GetStateFile().Flush();
    // Ended before the checks, so that nothing after the failed save runs into it.
    kazplat::ClearWriteFailure();
    EXPECT_EQ(kaztest::ReadFile(fx.root + "/ini/qstate.x"), before);
    EXPECT_NE(fx.Log().find("Outbound queue state not saved"), std::string::npos) << fx.Log();
}

TEST_F(QueueTest, StateOfALargeQueueSurvivesARestart) {
    TOutbound& q = fx.Start();
    // The net grows by one for every hundred nodes, from 5000 to 5040, so the entries are spread
    // over many nets. The last one is 2:5040/4000, which is looked up at the end.
    for (uint16_t n = 1; n <= 4000; ++n)
        q.AddForcedAddress(TAddress(2, 5000 + n / 100, n), TQueAttr::Keep);
    q.SaveState();
    fx.queue.reset();
    TOutbound& r = *(fx.queue = std::make_unique<TOutbound>(nullptr, *fx.appData));
    r.LoadState();
    EXPECT_EQ(r.GetEntryCount(), 4000u);
    EXPECT_NE(r.FindAddress(TAddress(2, 5040, 4000)), nullptr);
}

// An entry gets its phone and flags from the node options and the nodelist, and its dial string
// from the phone. The test sets up both sources first and then compares entries with a number from
// either, or from none.
TEST_F(QueueTest, DialStringFromNodeOptionsAndNodelist) {
    // A nodelist with one dialable and one lettered phone, and a translation of the prefix 7-.
    TZazData* z = TZazData::GetZazData();
    // Short: the index keeps each nodelist file's full path in a field of 99 characters.
    kaztest::TScratchDir shortNl("kznl", true);
    std::string nl = shortNl.Path();
    TNodelistPathOptions paths{};
    szcopy(paths.Files, nl.c_str(), sizeof paths.Files);
    z->nodelist.WriteData(paths);
    TNodelistOptions list{};
    szcopy(list.Tag, "WORLD", sizeof list.Tag);
    szcopy(list.Name, "WORLD", sizeof list.Name);
    list.Enabled = 1;
    list.Type = 1;
    // The extension and the case differ from the file written below, nodelist.001. The index is
    // still built from it, so the name here need not match exactly.
    szcopy(list.MainFile, "NODELIST.999", sizeof list.MainFile);
    z->nodelist.WriteData(list);
    // Applied to the start of a phone: 7-555-0103 becomes 9,555-0103.
    TPhoneTranslationOptions t{};
    szcopy(t.Tag, "7-", sizeof t.Tag);
    szcopy(t.Value, "9,", sizeof t.Value);
    z->nodelist.WriteData(t);
    WriteText(
        nl + "/nodelist.001",
        ";A test\r\nZone,2,Z,Place,Sysop,7-555-0002,9600,CM\r\nHost,999,Net,City,Guy,7-555-0999,9600,XA\r\n"
        ",1,Lettered,City,Guy,7-555-CALL,9600,CM,IBN\r\n,3,Plain,City,Guy,7-555-0103,9600,CM,XA\r\n\x1a");
    TCaptureLog nlLog;
    TNodelistHost host{nlLog, z->nodelist, nullptr, TNodelistAbort::None()};
    // On failure the last line the index builder logged is shown, if there is one.
    ASSERT_EQ(MakeNodelistIndex(host), 1) << (nlLog.lines.empty() ? "" : nlLog.lines.back());
    // The three hooks create, open and delete the finder. They belong together, as what the first
    // makes with new the last has to delete.
    SetNodelistFinderHooks({[](TLogWrite& log, TNodeProfile& nodes, TNodelistProfile& profile,
                               unsigned size) { return new TNodelistFind(log, nodes, profile, size); },
                            [](TNodelistFind& f) { return f.InitNodelist(); },
                            [](TNodelistFind* f) { delete f; }});
    // Takes the hooks away on every way out of the test, also when an ASSERT returns early, so
    // that later tests do not inherit them.
    struct TUnhook {
        ~TUnhook() { SetNodelistFinderHooks({}); }
    } unhook;

    TQueueFixture::SetNode("2:999/5", "000-192-168-1-5-24554");
    TQueueFixture::SetNode("2:999/6", "000-10-0-0-7");
    TQueueFixture::SetNode("2:999/7", "000-fido.example.org");
    TQueueFixture::SetNode("2:999/8", "  fido.example.org  ", "#");
    TQueueFixture::SetNode("2:999/9", "7-555-HOME");
    // The phone is left empty, so the one for 2:999/3 has to come from the nodelist.
    TQueueFixture::SetNode("2:999/3", "", "AB");
    // Started only after the nodelist index, the hooks and the node options are ready, because an
    // entry looks up its phone as soon as it is added.
    TOutbound& q = fx.Start();
    ASSERT_NE(q.GetNodelistFind(), nullptr);
    struct {
        TAddress a;
        const char* phone;
        const char* dial;
        int ip, bad;
        const char* flags;
    } const cases[] = {
        {{2, 999, 5}, "000-192-168-1-5-24554", "192.168.1.5:24554", 1, 0, ""},
        {{2, 999, 6}, "000-10-0-0-7", "10.0.0.7", 1, 0, ""},
        {{2, 999, 7}, "000-fido.example.org", "fido.example.org", 1, 0, ""},
        {{2, 999, 8}, "fido.example.org", "fido.example.org", 1, 0, ""},
        {{2, 999, 9}, "7-555-HOME", "9,555-HOME", 0, 0, ""},
        {{2, 999, 1}, "7-555-CALL", "", 0, 1, "CM,IBN"},
        {{2, 999, 3}, "7-555-0103", "9,555-0103", 0, 0, "CM,XA"},
        {{2, 999, 4}, "", "", 0, 0, ""},
    };
    for (auto& c : cases) {
        TQueueAddress* e = q.FindOrAddAddress(c.a);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->Phone, c.phone) << e->AddressText.GetString();
        EXPECT_STREQ(e->DialString, c.dial) << e->AddressText.GetString();
        EXPECT_EQ(e->IpFlag, c.ip) << e->AddressText.GetString();
        EXPECT_EQ(e->BadPhone, c.bad) << e->AddressText.GetString();
        EXPECT_STREQ(e->NodelistFlags, c.flags) << e->AddressText.GetString();
    }
}

TEST_F(QueueTest, CommandsAskForAnAddressAndQueueIt) {
    class TChooser : public TQueueAddressChooser {
    public:
        int ChooseAddress(const char* caption, TAddress& a) override {
            captions.push_back(caption);
            // The address is handed over even when ok is 0, so the caller must go by the return
            // value and not by whether an address was filled in.
            a = next;
            return ok;
        }
        std::vector<std::string> captions;
        TAddress next;
        int ok = 1;
    } chooser;
    TOutbound& q = fx.Start();
    EXPECT_EQ(q.ExecutePoll(), nullptr) << "no chooser, no command";
    q.SetAddressChooser(&chooser);
    chooser.next = TAddress(2, 999, 1);
    TQueueAddress* polled = q.ExecutePoll();
    ASSERT_NE(polled, nullptr);
    EXPECT_EQ(polled->Forced, uint32_t(TQueAttr::Poll | TQueAttr::Immediate));
    EXPECT_EQ(polled->State, TQueueAddress::Ready);
    chooser.next = TAddress(2, 999, 9);
    TQueueAddress* kept = q.AddPermanentAddress();
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->Forced, uint32_t(TQueAttr::Keep));
    chooser.next = TAddress();
    EXPECT_EQ(q.ExecuteSendFiles(), nullptr) << "the zero address is refused";
    chooser.ok = 0;
    // A valid address with a cancelled dialog: nothing may be queued for it, which the entry count
    // at the end confirms.
    chooser.next = TAddress(2, 999, 5);
    EXPECT_EQ(q.ExecuteRequestFiles(), nullptr);
    // Four captions for five commands, as the first had no chooser to ask. The refused zero
    // address and the cancelled choice were both asked for.
    EXPECT_EQ(chooser.captions,
              (std::vector<std::string>{"Poll", "Add permanent address", "Send files", "Request files"}));
    q.ScanOutbound();
    EXPECT_EQ(q.GetEntryCount(), 2u) << "polled and permanent entries outlive a scan";
}

// A poll by name needs no chooser: it polls the address as the poll dialog's answer would. Without
// an address it is the menu's dialog, which the caller runs.
TEST_F(QueueTest, APollByNameQueuesTheAddressWithoutTheChooser) {
    TOutbound& q = fx.Start();
    using R = TOutbound::TQueueCommandResult;
    EXPECT_EQ(q.QueueCommand("Poll", "2:999/3"), R::Done);
    TQueueAddress* polled = q.FindAddress(TAddress(2, 999, 3));
    ASSERT_NE(polled, nullptr);
    EXPECT_EQ(polled->Forced, uint32_t(TQueAttr::Poll | TQueAttr::Immediate));
    EXPECT_EQ(polled->State, TQueueAddress::Ready);
    struct {
        const char* name;
        const char* argument;
        R result;
        // Command names are matched without regard to case, and Poll ignores text after the
        // address. An empty and a null argument are treated alike: the command is left to the
        // caller, with no log line.
        const char* logLine;
    } const cases[] = {
        {"poll", "2:999/4 anything after", R::Done, nullptr},
        {"Poll", "", R::NotQueueCommand, nullptr},
        {"Poll", nullptr, R::NotQueueCommand, nullptr},
        {"SendFiles", nullptr, R::NotQueueCommand, nullptr},
        {"Poll", "0:0/0", R::Refused, "Vesk: bad address \"0:0/0\""},
        {"SendFiles", "2:999/3", R::Refused, "Vesk: SendFiles needs a file after the address"},
        {"RequestFiles", "2:999/3", R::Refused, "Vesk: RequestFiles needs a file after the address"},
    };
    for (const auto& c : cases) {
        // The null argument is replaced because a null pointer must not be appended to a
        // std::string.
        SCOPED_TRACE(std::string(c.name) + " " + (c.argument ? c.argument : "(none)"));
        EXPECT_EQ(q.QueueCommand(c.name, c.argument), c.result);
        if (c.logLine) {
            EXPECT_NE(fx.Log().find(c.logLine), std::string::npos) << fx.Log();
        }
    }
    EXPECT_NE(q.FindAddress(TAddress(2, 999, 4)), nullptr);
    // Only 2:999/3 and 2:999/4 are there, so no refused command left an entry behind.
    EXPECT_EQ(q.GetEntryCount(), 2u);
}

TEST_F(QueueTest, TheQueueWindowShowsARowPerEntryWithTheNextCallMarked) {
    TOutbound& q = fx.Start();
    q.AddForcedAddress(TAddress(2, 999, 3), TQueAttr::Keep);
    q.AddForcedAddress(TAddress(2, 999, 1), TQueAttr::Poll | TQueAttr::Immediate);
    q.OpenWindow();
    // Lets the pending window events run before the rows are looked at.
    kazwin::ProcessEvents();
    ASSERT_TRUE(q.IsWindowOpen());
    EXPECT_TRUE(q.IsWindowTitle("Outbound Queue"));
    ASSERT_EQ(q.GetListBoxData().GetNumLines(), 2);
    // Builds the string from the given length, so the row's text need not end in a zero byte.
    auto text = [&](long n) {
        TSmartViewLine line{};
        EXPECT_TRUE(q.GetListBoxData().GetLine(n, line));
        return std::string(line.text, line.length);
    };
    // Node 1 was added second but sorts first. Tabs part the columns, and 0/15 is the dials made
    // against the entry's own limit of fifteen. The row of node 3 has an empty state column, as it
    // is kept but not to be called.
    EXPECT_EQ(text(0), "> 2:999/1 \t*I P, 0 files (0b)\t<0/15 0/0 0/0 0/0> <ready>\t<unlisted node>");
    EXPECT_EQ(text(1), "2:999/3 \t K, 0 files (0b)\t \t<unlisted node>");
    q.CloseWindow();
}

TEST_F(QueueTest, RoutingTraceFollowsDebugIni) {
    TOutbound& q = fx.Start();
    TZazData* z = TZazData::GetZazData();
    TDebugOptions d{};
    d.MsgRoute = 1;
    z->debug.WriteData(d);
    // The switches are kept in memory, so writing the options has no effect until they are read
    // again.
    ReadDebugSwitches(*fx.appData->profilePaths);
    EXPECT_EQ(GetInoutSwitches().MsgRoute.enabled, 1);
    EXPECT_EQ(GetInoutSwitches().SendingFiles.enabled, 0);
    TQueueFixture::SetNode("2:999/5", "000-10-0-0-7");
    // Adding the entry is what looks up the node's options, and with the switch on that lookup is
    // logged.
    q.FindOrAddAddress(TAddress(2, 999, 5));
    EXPECT_NE(
        fx.Log().find("GetNodeOptions() 2:999/5 phone=[000-10-0-0-7] overide=1 translated=[10.0.0.7] ip=1"),
        std::string::npos)
        << fx.Log();
    d.MsgRoute = 0;
    z->debug.WriteData(d);
    ReadDebugSwitches(*fx.appData->profilePaths);
    EXPECT_EQ(GetInoutSwitches().MsgRoute.enabled, 0);
    // Another node is needed here: 2:999/5 already has its entry, and its line from the first half
    // is still in the log.
    q.FindOrAddAddress(TAddress(2, 999, 6));
    EXPECT_EQ(fx.Log().find("GetNodeOptions() 2:999/6"), std::string::npos);
}

} // namespace

// The queue's rows hold MaxEntries entries: an address beyond them is refused with a log line
// (inside a scan, one line with the count at its end) instead of becoming an entry that is never
// called, counted or freed; its mail stays where it is.
TEST_F(QueueTest, AFullQueueRefusesMoreAddressesWithALogLine) {
    TOutbound& q = fx.Start();
    {
        // As a scan does: the rows are sorted once, not after every entry.
        TLockBoolLock rows(q.GetRescanLock(), 1);
        // Dividing by 1000 gives the net and the remainder gives the node, so every address
        // differs. The last, number 32766, is 2:1032/766.
        for (unsigned i = 0; i < TOutbound::MaxEntries; ++i)
            ASSERT_NE(q.FindOrAddAddress(TAddress(2, uint16_t(1000 + i / 1000), uint16_t(i % 1000))), nullptr)
                << i;
    }
    EXPECT_EQ(q.GetEntryCount(), TOutbound::MaxEntries);
    // The lock was released with the block above, so this refusal is outside a scan and is logged
    // at once with its address.
    EXPECT_EQ(q.FindOrAddAddress(TAddress(3, 1, 1)), nullptr);
    EXPECT_NE(q.FindOrAddAddress(TAddress(2, 1000, 5)), nullptr) << "entries already there are still found";
    // Several files of one address ask for its entry once each: the line counts addresses.
    std::string packet = fx.Control(1, 2, "cut");
    for (const char* ext : {"flo", "hut"})
        fx.Control(1, 2, ext);
    // Three files for each of two nodes make six refusals within the scan, but the line at its end
    // must say 2.
    for (const char* ext : {"cut", "clo", "hlo"})
        fx.Control(1, 3, ext);
    q.ScanOutbound();
    EXPECT_EQ(q.FindAddress(TAddress(2, 1, 2)), nullptr);
    EXPECT_EQ(q.FindAddress(TAddress(2, 1, 3)), nullptr);
    // A refused address must not cost its mail: the packet is still on disk after the scan.
    EXPECT_TRUE(std::filesystem::exists(packet));
    std::string log = fx.Log();
    EXPECT_NE(log.find("Outbound queue full (32767 entries): 3:1/1 is not queued"), std::string::npos);
    EXPECT_NE(log.find("Outbound queue full (32767 entries): 2 more addresses with mail are not queued"),
              std::string::npos)
        << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
}
