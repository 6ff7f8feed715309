// Items, item arrays, per-task registries, the one fatal message, and the flags and counting locks.
#include "util/items.h"

#include "platform/msgbox.h"
#include "platform/rundir.h"

#include "tools/testkit/scratch.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Each test gets a fresh run directory, so the shared counters start from zero.
class Shared : public ::testing::Test {
protected:
    void SetUp() override {
        // The fresh directory must be in the environment before the shared counters are first
        // used. If it cannot be made, the ASSERT stops the test before it touches counters kept
        // elsewhere.
        root = kaztest::MakeScratchDir("kazitems");
        ASSERT_FALSE(root.empty());
        setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
        kazplat::SetServerName("Items");
    }
    void TearDown() override { kaztest::RemoveTree(root); }
    std::string root;
};

// Records its own destruction.
struct Probe : TItem {
    // The log belongs to the test and must outlive the probe, which writes its name there when
    // deleted. A nonzero lockedFlag protects the probe from DestroyAllUnlocked.
    explicit Probe(std::vector<std::string>* log, const char* name, int lockedFlag = 0)
        : log(log), name(name) {
        SetLocked(lockedFlag);
    }
    ~Probe() override { log->push_back(name); }
    std::vector<std::string>* log;
    std::string name;
};

TEST_F(Shared, IdsRunInCreationOrderAndCountersFollow) {
    EXPECT_EQ(TItem::GetLiveItems(), 0u);
    TItem* first = new TItem;
    EXPECT_EQ(first->GetID(), 1u);
    // Deleting lowers the live count and leaves the last id alone. After the second item there is
    // 1 live, 2 were created and the last id is 2.
    delete first;
    TItem second;
    EXPECT_EQ(second.GetID(), 2u) << "an id is never given twice";
    EXPECT_EQ(TItem::GetLiveItems(), 1u);
    EXPECT_EQ(TItem::GetCreatedItems(), 2u);
    EXPECT_EQ(TItem::GetLastID(), 2u);
}

TEST_F(Shared, CompareItemByIds) {
    TItem a, b;
    // Ids 1 and 2 here; unsigned order.
    EXPECT_EQ(a.CompareItem(b), -1);
    EXPECT_EQ(b.CompareItem(a), 1);
    EXPECT_EQ(a.CompareItem(a), 0);
}

TEST_F(Shared, ItemArrayOwnsOnlyWhenAsked) {
    std::vector<std::string> dead;
    {
        // Room for two at first, so the third Add has to make the array grow.
        TItemArray arr(2, 2);
        Probe* a = new Probe(&dead, "A", 1);
        Probe* b = new Probe(&dead, "B");
        Probe* c = new Probe(&dead, "C", 1);
        EXPECT_EQ(arr.Add(a), 0);
        EXPECT_EQ(arr.Add(b), 1);
        EXPECT_EQ(arr.Add(c), 2);
        EXPECT_EQ(arr.Find(c), 2);
        EXPECT_GE(arr.GetMaxN(), 3);

        // Only B is unlocked and deleted. The gap closes: A stays at index 0 and C moves from 2 to
        // 1.
        arr.DestroyAllUnlocked();
        EXPECT_EQ(dead, std::vector<std::string>{"B"});
        ASSERT_EQ(arr.GetN(), 2);
        EXPECT_EQ(arr.Get(0), a);
        EXPECT_EQ(arr.Get(1), c);

        // Find and Detach answer 32767 for an item that is not in the array; otherwise Detach and
        // Destroy return the index the item had.
        EXPECT_EQ(arr.Find(b), 32767);
        EXPECT_EQ(arr.Detach(a), 0);
        EXPECT_EQ(arr.Detach(a), 32767);
        EXPECT_EQ(dead.size(), 1u) << "a detached item stays alive";
        EXPECT_EQ(arr.Destroy(c), 0);
        EXPECT_EQ(dead.back(), "C");
        EXPECT_EQ(arr.GetN(), 0);

        arr.Add(a);
        arr.Add(nullptr);
        arr.Flush();
        EXPECT_EQ(dead.size(), 2u) << "Flush leaves the items alive";
        arr.Add(a);
        // Null entries are accepted, and DestroyAllItems has to pass over them while it deletes A.
        arr.Add(nullptr);
        arr.DestroyAllItems();
        EXPECT_EQ(dead.back(), "A");
        EXPECT_EQ(arr.GetN(), 0);
        // D is still in the array when the scope ends. The three deaths are B, C and A, and D is
        // the one live item counted at the end.
        arr.Add(new Probe(&dead, "D"));
    }
    EXPECT_EQ(dead.size(), 3u) << "the array's destructor never deletes items";
    EXPECT_EQ(TItem::GetLiveItems(), 1u);
}

TEST_F(Shared, FatalMessageShownOnce) {
    std::vector<std::string> shown;
    kazplat::SetMessageBoxResponder([&](const kazplat::TMessageBoxRequest& r) {
        shown.push_back(r.caption + ": " + r.text);
        EXPECT_EQ(r.type & MB_MODEMASK, UINT(MB_TASKMODAL));
        return IDOK;
    });
    ZazTerminate("instance: 19");
    ZazTerminate("second");
    // The responder holds references to locals of this test, so it has to be removed before they
    // go out of scope.
    kazplat::SetMessageBoxResponder(nullptr);
    EXPECT_EQ(shown, std::vector<std::string>{"kazorin: instance: 19"});
}

TEST_F(Shared, FatalMessageOfAnEndedProgramSilencesNoOne) {
    std::vector<std::string> shown;
    kazplat::SetMessageBoxResponder([&](const kazplat::TMessageBoxRequest& r) {
        shown.push_back(r.text);
        return IDOK;
    });
    // The child fills its own copy of shown, so its message does not appear in the parent's list.
    // What the parent checks is that the message of an ended program does not use up its own.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ZazTerminate("in the child");
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ZazTerminate("after it ended");
    ZazTerminate("again");
    kazplat::SetMessageBoxResponder(nullptr);
    EXPECT_EQ(shown, std::vector<std::string>{"after it ended"});
}

TEST(TaskInstances, OnePerTaskAndAtMostThirty) {
    // One object more than the registry takes; just their addresses matter. The Add for task 1030
    // is dropped without a sign.
    int objects[31];
    TZazTaskInstances<int> reg;
    for (int i = 0; i < 31; ++i)
        reg.Add(&objects[i], TTaskHandle(1000 + i));
    EXPECT_EQ(reg.GetCount(), 30);
    EXPECT_EQ(reg.Find(TTaskHandle(1000)), &objects[0]);
    EXPECT_EQ(reg.Find(TTaskHandle(1029)), &objects[29]);
    EXPECT_EQ(reg.Find(TTaskHandle(1030)), nullptr) << "the thirty-first task is not registered";

    reg.Detach(&objects[0]);
    reg.Detach(&objects[30]); // never registered: nothing changes
    EXPECT_EQ(reg.GetCount(), 29);
    EXPECT_EQ(reg.Find(TTaskHandle(1000)), nullptr);
    EXPECT_EQ(reg.Find(TTaskHandle(1001)), &objects[1]);

    // Without a task argument, Add and Find work for the calling task.
    TZazTaskInstances<int> mine;
    EXPECT_EQ(mine.Find(), nullptr);
    mine.Add(&objects[5]);
    EXPECT_EQ(mine.Find(), &objects[5]);
}

TEST(InstanceItem, RecordLivesWhileItsItemsDo) {
    EXPECT_EQ(XZazInstanceItem::GetTaskCount(), 0);
    {
        // The task count follows the items made by this program, while both items share one
        // instance record, which goes with the last of them.
        XZazInstanceItem a;
        XZazInstanceItem b;
        EXPECT_EQ(XZazInstanceItem::GetTaskCount(), 2);
        EXPECT_EQ(XZazInstanceItem::GetInstanceCount(), 1);
    }
    EXPECT_EQ(XZazInstanceItem::GetTaskCount(), 0);
    EXPECT_EQ(XZazInstanceItem::GetInstanceCount(), 0);
}

struct Watched : TBoolLock {
    void NotifyFlagCleared() override {
        ++calls;
        // Read before Clear, so the 1 checked later proves that the notification comes while the
        // flag is still set.
        flagDuringCall = IsSet();
        Clear(); // from inside the notification: no second one
    }
    int calls = 0;
    int flagDuringCall = -1;
};

TEST(BoolLock, NotifiesOnceWhenTheOutermostHolderLetsGo) {
    Watched w;
    {
        TLockBoolLock outer(w);
        {
            // The second argument asks for a notification. The request outlives this inner holder
            // and is met when outer lets go, the point where the count drops from 1 to 0.
            TLockBoolLock inner(w, 1);
            EXPECT_EQ(w.GetLockCount(), 2);
        }
        EXPECT_EQ(w.calls, 0);
        EXPECT_TRUE(w.IsSet());
    }
    EXPECT_EQ(w.calls, 1);
    EXPECT_EQ(w.flagDuringCall, 1);
    EXPECT_FALSE(w.IsSet());
    EXPECT_FALSE(w.IsNotifyRequested());

    // The postponing pattern: a held lock takes the request, a free one withdraws it.
    {
        TLockBoolLock batch(w);
        // Answers 1 while the lock is held and leaves a request behind. Two requests still give
        // one notification, so calls goes from 1 to 2.
        EXPECT_EQ(w.IsLockedSetNotify(), 1);
        EXPECT_EQ(w.IsLockedSetNotify(), 1);
    }
    EXPECT_EQ(w.calls, 2);
    w.SetNotify(1);
    EXPECT_EQ(w.IsLockedSetNotify(), 0);
    EXPECT_FALSE(w.IsNotifyRequested());
    // Without a request nothing is told.
    { TLockBoolLock plain(w); }
    EXPECT_EQ(w.calls, 2);
}

TEST(BoolFlag, IsNotifyClearClearsWithoutNotifying) {
    struct Counted : TBoolFlag {
        Counted() : TBoolFlag(1) {}
        void NotifyFlagCleared() override { ++calls; }
        int calls = 0;
    } f;
    // The flag starts set through the constructor. With a request pending, IsNotifyClear answers 1
    // and takes the request away, so the second call answers 0.
    f.SetNotify(1);
    EXPECT_EQ(f.IsNotifyClear(), 1);
    EXPECT_EQ(f.IsNotifyClear(), 0);
    EXPECT_EQ(f.calls, 0);
    f.Clear(); // already clear
    EXPECT_EQ(f.calls, 0);
}

TEST(BoolLock, UnbalancedUnlockLeavesTheFlag) {
    TBoolLock l;
    l.Unlock();
    EXPECT_EQ(l.GetLockCount(), -1);
    // Lock returns the count from before the call, here the -1 left by the extra Unlock, and
    // brings it back to 0.
    EXPECT_EQ(l.Lock(), -1);
    EXPECT_EQ(l.GetLockCount(), 0);
}

} // namespace
