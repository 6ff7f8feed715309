// Waiting without dispatching (ZazSleep), the nesting lock between tasks (TZazSync), the task and
// resource report (TTasksInfo) and the stand-ins for threads (TZazThreads, TZazThread2).
#pragma once
#include "util/log.h"

#include <cstdint>
#include <sys/types.h>

// Waits ms milliseconds and returns the tick count at which it stopped. The caller's own messages stay
// queued (nothing is dispatched); other programs run meanwhile. Under the virtual clock it moves the
// clock instead of sleeping.
uint64_t ZazSleep(unsigned long ms);

// A lock that one task (process) at a time may hold; it nests within the holder. Plain data without
// pointers or virtual operations, zero-initialised = free, so it can also sit in a block that several
// programs map; its state is one word changed atomically. A holder that has ended without letting go
// is taken over instead of being waited for forever.
class TZazSync {
public:
    TZazSync() = default;

    class TLock {
    public:
        explicit TLock(TZazSync& sync);
        ~TLock();
        TLock(const TLock&) = delete;
        TLock& operator=(const TLock&) = delete;

    private:
        TZazSync& sync;
    };

    int GetCount() const;   // nesting depth of the holder; 0 = free
    pid_t GetOwner() const; // the task that took it last (kept when the count drops to 0)

private:
    void Take();
    void Release();
    uint64_t state = 0; // owner pid << 32 | count
};

// The empty base of classes that take no task lock of their own.
class TZazNoSync {};

// Writes the running tasks and the free resources to its owner's log.
class TTasksInfo : public TLogOwner {
public:
    explicit TTasksInfo(TLogWrite& log) : TLogOwner(log) {}
    void PrintTasks();
    void PrintFreeResources();

    static constexpr unsigned MaxText = 999;
};

// One thread per program: the main thread is the only one.
class TZazThreads {
public:
    TZazThreads() { SetMainThreadId(); }
    void SetMainThreadId() { mainThreadId = 0; }
    int IsMainThread() const { return 1; }

private:
    uint32_t mainThreadId = 0;
};

// A "second thread" that runs its job at once, inside the call.
class TZazThread2 {
public:
    virtual ~TZazThread2() = default;
    int StartThread2();
    int IsThread2() const { return nesting > 0; }

protected:
    virtual void Thread2Job() = 0;

private:
    int16_t nesting = 0;
};
