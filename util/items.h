// Per-task registries (one object per program), listable items with ids unique across all running
// programs and a live-item count, owning arrays of items, the library's one fatal message, and the
// re-entrancy flags and counting locks that postpone work until the outermost holder lets go.
#pragma once
#include "util/containers.h"
#include "util/tasklock.h"

#include <cstdint>
#include <sys/types.h>
#include <unistd.h>

// Shows the text in a message box captioned "kazorin" the first time any program calls it; later
// calls do nothing. The caller goes on.
void ZazTerminate(const char* text);

// A task is a process here.
typedef pid_t TTaskHandle;
inline TTaskHandle GetCurrentTask() {
    return getpid();
}

// One registered task of the older per-task reference counts.
struct XZazInstance {
    char* object; // the one-byte object the record owns
    TTaskHandle task;
    int32_t count;
};

// Keeps the calling task's record: made on the first construction, removed with the last.
class XZazInstanceItem {
public:
    static constexpr int MaxInstances = 100;
    XZazInstanceItem();
    ~XZazInstanceItem();
    XZazInstanceItem(const XZazInstanceItem&) = delete;
    XZazInstanceItem& operator=(const XZazInstanceItem&) = delete;

    // The calling task's count (0 without a record), and the number of records.
    static int32_t GetTaskCount();
    static int GetInstanceCount();

private:
    bool registered = false;
};

// One object per task, at most 30. Objects hold pointers, so the registry belongs to the process.
template <class T> class TZazTaskInstances : public TZazSync {
public:
    static constexpr int MaxEntries = 30;

    // A full registry leaves the object unregistered, silently.
    void Add(T* object, TTaskHandle task = GetCurrentTask()) {
        TLock lock(*this);
        if (count >= MaxEntries) return;
        entries[count].object = object;
        entries[count].task = task;
        ++count;
    }
    T* Find(TTaskHandle task = GetCurrentTask()) {
        TLock lock(*this);
        for (int i = 0; i < count; ++i)
            if (entries[i].task == task) return entries[i].object;
        return nullptr;
    }
    void Detach(T* object) {
        TLock lock(*this);
        for (int i = 0; i < count; ++i)
            if (entries[i].object == object) {
                for (int j = i + 1; j < count; ++j)
                    entries[j - 1] = entries[j];
                --count;
                return;
            }
    }
    int GetCount() const { return count; }

private:
    struct {
        T* object;
        TTaskHandle task;
    } entries[MaxEntries] = {};
    int16_t count = 0;
};

// The base of listable items.
class TItem {
public:
    TItem();
    TItem(const TItem&) = delete;
    TItem& operator=(const TItem&) = delete;
    virtual ~TItem();
    // By id, as unsigned numbers: -1, 0 or 1.
    virtual int CompareItem(const TItem& other) const;

    // Takes the next id of all programs (the first is 1) and gives it to the item.
    uint32_t SetID();
    uint32_t GetID() const { return id; }
    int IsLocked() const { return locked; }
    void SetLocked(int on) { locked = int16_t(on ? 1 : 0); }

    // The shared counters: items alive, items created, the last id given.
    static uint32_t GetLiveItems();
    static uint32_t GetCreatedItems();
    static uint32_t GetLastID();

private:
    uint32_t id = 0;
    int16_t locked = 0;
};

typedef TSmartArray<TItem*> TItemArrayImp;

// An array of item pointers; which operations delete the items is said at each.
class TItemArray {
public:
    TItemArray(int initialCapacity, int growthStep);
    ~TItemArray(); // the items stay alive
    TItemArray(const TItemArray&) = delete;
    TItemArray& operator=(const TItemArray&) = delete;

    int Add(TItem* item);                         // index, or -1
    int Find(TItem* item) const;                  // index, or 32767
    int Detach(TItem* item);                      // index, or 32767; the item stays alive
    int Destroy(TItem* item);                     // deletes it; index, or 32767
    TItem* Get(int i) const { return (*imp)[i]; } // no range check
    int GetN() const { return imp->GetN(); }
    int GetMaxN() const { return imp->GetMaxN(); }
    void Flush() { imp->Flush(); } // the items stay alive
    void DestroyAllItems();
    // Deletes the unlocked items; the locked ones stay, in their order.
    void DestroyAllUnlocked();

private:
    TItemArrayImp* imp;
};

// A re-entrancy flag that can ask for one notification when it is cleared.
class TBoolFlag {
public:
    explicit TBoolFlag(int on = 0) : flag(int16_t(on ? 1 : 0)) {}
    virtual ~TBoolFlag() = default;

    // Notifies (once, and not from inside its own notification) when asked to, then clears.
    void Clear();
    // A set flag is cleared without notification and gives 1; a clear one gives 0.
    int IsNotifyClear();
    virtual void NotifyFlagCleared() {}

    int IsSet() const { return flag; }
    void Set() { flag = 1; }
    void SetNotify(int on) { notifyRequested = int16_t(on ? 1 : 0); }
    int IsNotifyRequested() const { return notifyRequested; }

protected:
    int16_t flag;
    int16_t notifyRequested = 0;
    int16_t notifying = 0;
};

// A counting lock whose flag means locked; the last Unlock clears it (and notifies when asked).
class TBoolLock : public TBoolFlag {
public:
    TBoolLock() : TBoolFlag(0) {}
    int Lock(); // the old count
    void Unlock();
    // Held: asks for the notification and gives 1. Free: withdraws any request and gives 0.
    int IsLockedSetNotify();
    int GetLockCount() const { return count; }

private:
    int16_t count = 0;
};

// Holds a TBoolLock for its scope, optionally asking for the notification.
class TLockBoolLock {
public:
    TLockBoolLock(TBoolLock& lock, int notify = 0);
    ~TLockBoolLock();
    TLockBoolLock(const TLockBoolLock&) = delete;
    TLockBoolLock& operator=(const TLockBoolLock&) = delete;

private:
    TBoolLock* lock;
};
