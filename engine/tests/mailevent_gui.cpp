// Mail events of line.ini offscreen, on the virtual clock: the event in force on a line (no line
// tags meaning every line), the next event of a line (mail-only, disabled), a before
// command holding back the queue's start until the program has ended, the queue told of the end,
// and renaming an event through its dialog.
#include "app/tests/support/eventkit.h"
#include "engine/mailevent.h"
#include "engine/tests/support/queuetest.h"
#include "platform/eventloop.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

namespace {

kaztest::TPrivateRunDirectory privateRunDirectory;
using kaztest::At;
using kaztest::TQueueFixture;
using kaztest::TVirtualTime;

// The fields that vary between test events; Write fills in the rest of the options.
struct TRecord {
    const char* tag;
    int level;
    const char* lines;
    const char* time;
    const char* behave;
};

class MailEventTest : public ::testing::Test {
protected:
    // Stores one enabled event in the line profile. Tests call it before Start, so the records are
    // in place when the event list is built. The before command is switched on only when its text
    // is not empty.
    static void Write(const TRecord& r, const char* poll = "", const char* before = "") {
        TEventOptions o{};
        // Zeroed, so the flags not set here, such as the one for an after command, stay off.
        szcopy(o.Tag, r.tag, sizeof o.Tag);
        szcopy(o.EventBehave, r.behave, sizeof o.EventBehave);
        o.Enabled = 1;
        o.Level = int16_t(r.level);
        szcopy(o.EventLine, r.lines, sizeof o.EventLine);
        szcopy(o.Time, r.time, sizeof o.Time);
        szcopy(o.Poll, poll, sizeof o.Poll);
        if (before[0]) {
            o.RunBeforeEvent = 1;
            szcopy(o.CommandBeforeEvent, before, sizeof o.CommandBeforeEvent);
        }
        TZazData::GetZazData()->line.WriteData(o);
    }
    // Stores a behaviour under a tag that events name in their EventBehave field; that is how an
    // event becomes mail-only.
    static void Behave(const char* tag, int mailOnly) {
        TBehaveOptions b{};
        szcopy(b.Tag, tag, sizeof b.Tag);
        b.MailOnly = int16_t(mailOnly);
        TZazData::GetZazData()->line.WriteData(b);
    }
    // The queue has to be started first, because the event list is built on it. The returned
    // reference is good only until events is reset.
    TMailEvents& Start() {
        TOutbound& q = fx.Start();
        events = std::make_unique<TMailEvents>(q);
        events->StartEvents(0);
        return *events;
    }
    // Destroys the list while the queue and the virtual clock, both fixture members, still exist.
    void TearDown() override { events.reset(); }

    TQueueFixture fx{false};
    TVirtualTime clock{At(21, 22, 0, 30)}; // Monday 22:00:30
    std::unique_ptr<TMailEvents> events;
};

const char* const kNow = "W12345 L0100 2200";   // running now
const char* const kLater = "W12345 L0100 2300"; // an hour from now
// In force from 22:30 to 23:30, the times around which the command tests below move the clock.
const char* const kSoon = "W12345 L0100 2230";

// E3 names no lines and is running, so it is the active event for A, B, C and even Z. The other
// three lie ahead and differ in line, time and behaviour, so that each rule for choosing the next
// event decides at least one case.
TEST_F(MailEventTest, EventInForceAndNextEventOfALine) {
    Behave("MAILONLY", 1);
    Behave("ANY", 0);
    const TRecord records[] = {
        {"E3", 3, "", kNow, "ANY"},
        {"N1", 0, "AB", kSoon, "ANY"},
        {"N2", 0, "B", kLater, "MAILONLY"},
        {"N3", 0, "C", kLater, "ANY"},
    };
    for (auto& r : records)
        Write(r);
    TMailEvents& list = Start();
    ASSERT_EQ(list.GetEventsN(), 4);
    TVirtualTime::RunTo(At(21, 22, 0, 32));
    ASSERT_EQ(list.FindEvent("E3")->GetState(), TEvent::Active);
    // Line B shows the choice best. N1 at 22:30 comes before N2 at 23:00, so N1 is next; when only
    // mail-only events are asked for, N1 drops out because its behaviour is ANY, and N2 is the
    // answer. Line Z has only E3, which is already running and so is not counted as next.
    struct {
        char line;
        const char* active;
        const char* next;
        const char* nextMailOnly;
    } const cases[] = {
        {'A', "E3", "N1", nullptr},
        {'B', "E3", "N1", "N2"},
        {'C', "E3", "N3", nullptr},
        {'Z', "E3", nullptr, nullptr},
    };
    // Turns a null event into text, so a missing result shows up as a readable mismatch instead of
    // a crash.
    auto tag = [](TMailEvent* e) { return std::string(e ? e->GetTag() : "(none)"); };
    for (auto& c : cases) {
        EXPECT_EQ(tag(list.FindActiveEventForLine(c.line)), c.active ? c.active : "(none)") << c.line;
        EXPECT_EQ(tag(list.FindNextEventForLine(c.line, 0)), c.next ? c.next : "(none)") << c.line;
        EXPECT_EQ(tag(list.FindNextEventForLine(c.line, 1)), c.nextMailOnly ? c.nextMailOnly : "(none)")
            << c.line;
    }
    // Disabled events are never next.
    TEventOptions o{};
    // Read first and written back whole, so only Enabled changes.
    TZazData::GetZazData()->line.GetData(o, "N1");
    o.Enabled = 0;
    TZazData::GetZazData()->line.WriteData(o);
    // The event object keeps its own view of the record, and the rescan brings in the changed
    // flag. Line A had only N1 ahead of it, so nothing is left.
    list.FindEvent("N1")->CmRescan();
    EXPECT_EQ(tag(list.FindNextEventForLine('A', 0)), "(none)");
    // Rows name their lines.
    TSmartViewLine line;
    list.GetListBoxData().GetLine(list.GetListBoxData().GetItemIndex(list.FindEvent("E3")), line);
    EXPECT_NE(std::string(line.text, line.length).find("<any line>"), std::string::npos);
    list.GetListBoxData().GetLine(list.GetListBoxData().GetItemIndex(list.FindEvent("N2")), line);
    EXPECT_NE(std::string(line.text, line.length).find("<line B>"), std::string::npos);
}

// The event turns active on time, but its poll address enters the queue only after the command has
// ended. At the stop time the entry stays and merely loses its link to the event.
TEST_F(MailEventTest, BeforeCommandHoldsBackTheStartAndTheEndDetaches) {
    Write({"POLL", 0, "", kSoon, ""}, "2:999/5", "sleep 1");
    TMailEvents& list = Start();
    TMailEvent* e = static_cast<TMailEvent*>(list.FindEvent("POLL"));
    ASSERT_NE(e, nullptr);
    TVirtualTime::RunTo(At(21, 22, 30, 1));
    ASSERT_EQ(e->GetState(), TEvent::Active);
    EXPECT_EQ(e->GetRunningCommand(), TMailEvent::CommandBefore);
    EXPECT_EQ(fx.queue->FindAddress(TAddress(2, 999, 5)), nullptr) << "the queue waits for the command";
    // The program ends; the starter sees it at its next look, 500 ms apart.
    siginfo_t info{};
    // The command is a real process, which the virtual clock does not hurry, so this waits for its
    // actual end. WNOWAIT leaves the exit status uncollected; without it the starter could no
    // longer collect that status itself.
    ASSERT_EQ(waitid(P_PID, id_t(e->GetStarter().GetProcess()), &info, WEXITED | WNOWAIT), 0);
    ASSERT_TRUE(kazplat::RunUntil([&] { return e->GetRunningCommand() == TMailEvent::CommandNone; },
                                  GetTickCount() + 5000));
    TQueueAddress* entry = fx.queue->FindAddress(TAddress(2, 999, 5));
    ASSERT_NE(entry, nullptr);
    // The entry is compared with the event as a TQueueMailEvent, so the cast brings the pointer to
    // that base first.
    EXPECT_EQ(entry->Event, static_cast<TQueueMailEvent*>(e));
    EXPECT_STREQ(entry->GetStateName(), "ready");
    // At its stop time the event ends and lets the entry go.
    TVirtualTime::RunTo(At(21, 23, 30, 2));
    EXPECT_EQ(entry->Event, nullptr);
    EXPECT_EQ(e->GetUseCount(), 0);
    EXPECT_NE(e->GetState(), TEvent::Active);
}

// At the stop time two things happen in order: the queue entry is released, then the after command
// runs. Until that program ends the event stays in TimeEnded, and only then does it return to
// Pending.
TEST_F(MailEventTest, AfterCommandHoldsBackTheCompletion) {
    Write({"LATE", 0, "", kSoon, ""}, "2:999/5");
    // Write has no parameter for an after command, so the stored record is read, extended and
    // written again before the list is built.
    TEventOptions o{};
    TZazData::GetZazData()->line.GetData(o, "LATE");
    o.RunAfterEvent = 1;
    szcopy(o.CommandAfterEvent, "sleep 1", sizeof o.CommandAfterEvent);
    TZazData::GetZazData()->line.WriteData(o);
    TMailEvents& list = Start();
    TMailEvent* e = static_cast<TMailEvent*>(list.FindEvent("LATE"));
    ASSERT_NE(e, nullptr);
    TVirtualTime::RunTo(At(21, 22, 30, 2));
    TQueueAddress* entry = fx.queue->FindAddress(TAddress(2, 999, 5));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Event, static_cast<TQueueMailEvent*>(e)) << "no before command: attached at once";
    TVirtualTime::RunTo(At(21, 23, 30, 1));
    EXPECT_EQ(entry->Event, nullptr) << "the queue hears of the end before the command runs";
    ASSERT_EQ(e->GetRunningCommand(), TMailEvent::CommandAfter);
    EXPECT_EQ(e->GetState(), TEvent::TimeEnded);
    // As with the before command, the real process is awaited but left for the starter to collect.
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, id_t(e->GetStarter().GetProcess()), &info, WEXITED | WNOWAIT), 0);
    ASSERT_TRUE(kazplat::RunUntil([&] { return e->GetRunningCommand() == TMailEvent::CommandNone; },
                                  GetTickCount() + 5000));
    EXPECT_EQ(e->GetState(), TEvent::Pending) << "completed, waiting for tomorrow";
}

TEST_F(MailEventTest, ListDestroyedWhileAnEventRunsLetsItsEntriesGo) {
    Write({"NOW", 0, "", kNow, ""}, "2:999/5");
    Start();
    TVirtualTime::RunTo(At(21, 22, 0, 32));
    TQueueAddress* entry = fx.queue->FindAddress(TAddress(2, 999, 5));
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(entry->Event, nullptr);
    // The queue lives on after the list, so destroying the list must clear the link, or the entry
    // would point at a deleted event. The entry itself has to survive, since it is read right
    // after.
    events.reset();
    EXPECT_EQ(entry->Event, nullptr);
}

// The dialog comes back after each refused tag. The empty one is refused, then "other", which
// clashes with OTHER although the letter case differs, and "Renamed" is accepted on the third try.
TEST_F(MailEventTest, RenamingThroughTheDialog) {
    Write({"FIRST", 0, "", kLater, ""});
    Write({"OTHER", 0, "", kLater, ""});
    TMailEvents& list = Start();
    std::vector<std::string> tries = {"", "other", "Renamed"};
    size_t at = 0;
    list.SetEventDialog([&](TEventOptions& o, TLineProfile&) {
        // Once the tries are used up the dialog answers 0, which stands for Cancel.
        if (at >= tries.size()) return 0;
        szcopy(o.Tag, tries[at++].c_str(), sizeof o.Tag);
        return 1;
    });
    TEvent* e = list.FindEvent("FIRST");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->EditEventOptions(), 1);
    EXPECT_EQ(fx.boxes,
              (std::vector<std::string>{"Item tag cannot be null", "Such item tag already exists"}));
    EXPECT_STREQ(e->GetTag(), "Renamed");
    TLineProfile& p = TZazData::GetZazData()->line;
    TStringList tags(100, 100);
    p.GetTagList(TLineProfile::Event(), tags);
    // The old tag must be gone from the index, or the rename would have left two events behind.
    EXPECT_EQ(tags.Find("FIRST", 0), nullptr);
    EXPECT_NE(tags.Find("Renamed", 0), nullptr);
    TEventOptions o{};
    p.GetData(o, "Renamed");
    // The time was never touched in the dialog, so finding it under the new tag shows that the
    // rest of the record moved along.
    EXPECT_STREQ(o.Time, kLater);
    // Cancel changes nothing.
    EXPECT_EQ(e->EditEventOptions(), 0);
}

} // namespace
