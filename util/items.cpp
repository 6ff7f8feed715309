// Items, instances and flags. The item counters and the fatal-message flag live in the shared
// segment and change atomically, so ids never repeat across the running programs.
#include "util/items.h"

#include "platform/msgbox.h"
#include "platform/rundir.h"
#include "platform/sharedseg.h"
#include "platform/tasks.h"

#include <mutex>

namespace {

struct ItemCounters {
    uint32_t live;
    uint32_t created;
    uint32_t lastId;
    int32_t fatalShownBy; // the program that showed the fatal message, 0 before any
};

ItemCounters& Counters() {
    // The block follows the server name, which a program sets after start: it is looked up again
    // only when the name was set since, not for every item (an area of a million messages makes a
    // million stamps).
    static ItemCounters local;
    static ItemCounters* cached = nullptr;
    static unsigned long cachedFor = 0;
    const unsigned long changes = kazplat::ServerNameChanges();
    if (__atomic_load_n(&cachedFor, __ATOMIC_ACQUIRE) == changes + 1)
        if (ItemCounters* c = __atomic_load_n(&cached, __ATOMIC_ACQUIRE)) return *c;
    ItemCounters* c = kazplat::SharedBlock<ItemCounters>("util.items");
    if (!c) c = &local;
    __atomic_store_n(&cached, c, __ATOMIC_RELEASE);
    __atomic_store_n(&cachedFor, changes + 1, __ATOMIC_RELEASE);
    return *c;
}

// The per-task records; a process is one task, so the table only ever holds the tasks of this
// process (and of forked children that have not started their own).
std::mutex g_instancesMutex;
XZazInstance g_instances[XZazInstanceItem::MaxInstances];
int g_instanceCount = 0;

int FindInstance(TTaskHandle task) {
    for (int i = 0; i < g_instanceCount; ++i)
        if (g_instances[i].task == task) return i;
    return -1;
}

} // namespace

void ZazTerminate(const char* text) {
    ItemCounters& c = Counters();
    pid_t me = getpid();
    {
        kazplat::SharedLock lock;
        // Silent while the program that showed it runs. The segment outlives the programs, so a
        // mark left by one that has ended (an earlier run) must not silence every later run.
        pid_t by = pid_t(c.fatalShownBy);
        if (by != 0 && (by == me || kazplat::IsTaskAlive(by))) return;
        c.fatalShownBy = int32_t(me);
    }
    MessageBox(nullptr, text, "kazorin", MB_OK | MB_TASKMODAL);
}

XZazInstanceItem::XZazInstanceItem() {
    TTaskHandle me = GetCurrentTask();
    bool full = false;
    {
        std::lock_guard<std::mutex> lock(g_instancesMutex);
        int i = FindInstance(me);
        if (i < 0 && g_instanceCount < MaxInstances) {
            i = g_instanceCount++;
            g_instances[i] = XZazInstance{new char(0), me, 0};
        }
        if (i >= 0) {
            ++g_instances[i].count;
            registered = true;
        } else {
            full = true;
        }
    }
    if (full) ZazTerminate("instance: 19");
}

XZazInstanceItem::~XZazInstanceItem() {
    if (!registered) return;
    std::lock_guard<std::mutex> lock(g_instancesMutex);
    int i = FindInstance(GetCurrentTask());
    if (i < 0) return;
    if (--g_instances[i].count > 0) return;
    delete g_instances[i].object;
    for (int j = i + 1; j < g_instanceCount; ++j)
        g_instances[j - 1] = g_instances[j];
    --g_instanceCount;
}

int32_t XZazInstanceItem::GetTaskCount() {
    std::lock_guard<std::mutex> lock(g_instancesMutex);
    int i = FindInstance(GetCurrentTask());
    return i < 0 ? 0 : g_instances[i].count;
}

int XZazInstanceItem::GetInstanceCount() {
    std::lock_guard<std::mutex> lock(g_instancesMutex);
    return g_instanceCount;
}

// ---- TItem

TItem::TItem() {
    ItemCounters& c = Counters();
    __atomic_add_fetch(&c.live, 1u, __ATOMIC_ACQ_REL);
    __atomic_add_fetch(&c.created, 1u, __ATOMIC_ACQ_REL);
    SetID();
}

TItem::~TItem() {
    __atomic_sub_fetch(&Counters().live, 1u, __ATOMIC_ACQ_REL);
}

uint32_t TItem::SetID() {
    id = __atomic_add_fetch(&Counters().lastId, 1u, __ATOMIC_ACQ_REL);
    return id;
}

int TItem::CompareItem(const TItem& other) const {
    return id < other.id ? -1 : id > other.id ? 1 : 0;
}

uint32_t TItem::GetLiveItems() {
    return __atomic_load_n(&Counters().live, __ATOMIC_ACQUIRE);
}
uint32_t TItem::GetCreatedItems() {
    return __atomic_load_n(&Counters().created, __ATOMIC_ACQUIRE);
}
uint32_t TItem::GetLastID() {
    return __atomic_load_n(&Counters().lastId, __ATOMIC_ACQUIRE);
}

// ---- TItemArray

TItemArray::TItemArray(int initialCapacity, int growthStep)
    : imp(new TItemArrayImp(initialCapacity, growthStep)) {}

TItemArray::~TItemArray() {
    delete imp;
}

int TItemArray::Add(TItem* item) {
    return imp->Add(item);
}

int TItemArray::Find(TItem* item) const {
    return imp->Find(item);
}

int TItemArray::Detach(TItem* item) {
    return imp->Detach(item);
}

int TItemArray::Destroy(TItem* item) {
    int i = imp->Detach(item);
    delete item;
    return i;
}

void TItemArray::DestroyAllItems() {
    for (int i = 0; i < imp->GetN(); ++i)
        delete (*imp)[i];
    imp->Flush();
}

void TItemArray::DestroyAllUnlocked() {
    int n = imp->GetN();
    TItem** all = new TItem*[n > 0 ? n : 1];
    for (int i = 0; i < n; ++i)
        all[i] = (*imp)[i];
    imp->Flush();
    for (int i = 0; i < n; ++i) {
        if (!all[i]) continue;
        if (all[i]->IsLocked())
            imp->Add(all[i]);
        else
            delete all[i];
    }
    delete[] all;
}

// ---- flags and locks

void TBoolFlag::Clear() {
    if (!flag) return;
    if (notifyRequested) {
        if (!notifying) {
            notifying = 1;
            NotifyFlagCleared();
            notifying = 0;
        }
        notifyRequested = 0;
    }
    flag = 0;
}

int TBoolFlag::IsNotifyClear() {
    if (!flag) return 0;
    flag = 0;
    return 1;
}

int TBoolLock::Lock() {
    int old = count++;
    if (old == 0) flag = 1;
    return old;
}

void TBoolLock::Unlock() {
    int old = count--;
    if (old == 1) Clear();
}

int TBoolLock::IsLockedSetNotify() {
    if (count > 0) {
        notifyRequested = 1;
        return 1;
    }
    notifyRequested = 0;
    return 0;
}

TLockBoolLock::TLockBoolLock(TBoolLock& l, int notify) : lock(&l) {
    lock->Lock();
    if (notify) lock->SetNotify(1);
}

TLockBoolLock::~TLockBoolLock() {
    lock->Unlock();
}
