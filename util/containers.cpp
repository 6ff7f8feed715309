// The untyped array and chain cores and the quicksort routines.
#include "util/containers.h"

#include <cstdlib>
#include <cstring>
#include <new>

// ---- qsortZaz

namespace {

// Holds what stays the same through the recursion, so that only the two bounds are passed down.
// temp is a scratch buffer of one item, allocated and freed by qsortZaz and shared by the whole
// recursion.
struct TSortRange {
    char* base;
    unsigned size;
    int (*compare)(const void*, const void*);
    char* temp;

    char* At(unsigned i) const { return base + size_t(i) * size; }
    void Swap(unsigned a, unsigned b) const {
        // Besides saving work, this keeps memcpy from getting the same block as source and target,
        // which it does not allow. It happens while each item so far is smaller than the pivot,
        // when ++store equals i.
        if (a == b) return;
        memcpy(temp, At(a), size);
        memcpy(At(a), At(b), size);
        memcpy(At(b), temp, size);
    }

    // Sorts first..last inclusive. The smaller side recurses and the larger loops, so the stack
    // stays shallow; the parts are disjoint, so the outcome equals plain left-then-right recursion.
    void Sort(unsigned first, unsigned last) const {
        while (first < last) {
            Swap(first, first + (last - first) / 2);
            // The pivot now sits at first, and first+1..store holds the items found smaller. The
            // last swap puts the pivot at store, its final place. With 3,1,2 the pivot 1 gives
            // 1,3,2 and store = 0, then the loop sorts 3,2.
            unsigned store = first;
            for (unsigned i = first + 1; i <= last; i++)
                if (compare(At(i), At(first)) < 0) Swap(++store, i);
            Swap(first, store);
            // The size checks below also guard the unsigned bounds: store - 1 is used only with at
            // least two items on the left, so it cannot wrap below zero.
            unsigned leftN = store - first, rightN = last - store;
            if (leftN < rightN) {
                if (leftN > 1) Sort(first, store - 1);
                if (rightN < 2) return;
                first = store + 1;
            } else {
                if (rightN > 1) Sort(store + 1, last);
                if (leftN < 2) return;
                last = store - 1;
            }
        }
    }
};

// Compares instead of subtracting, as a difference such as INT_MIN - 1 would overflow.
int CompareInts(const void* a, const void* b) {
    int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

} // namespace

void qsortZaz(void* first, unsigned n, unsigned size, int (*compare)(const void*, const void*)) {
    // n must be at least 2 here, since n - 1 would wrap for an empty array. If the scratch item
    // cannot be allocated, the items keep their order.
    if (!first || n < 2 || size == 0 || !compare) return;
    char* temp = static_cast<char*>(malloc(size));
    if (!temp) return;
    TSortRange range{static_cast<char*>(first), size, compare, temp};
    range.Sort(0, n - 1);
    free(temp);
}

void QuickSort(int* values, unsigned n) {
    qsortZaz(values, n, sizeof(int), &CompareInts);
}

// ---- TSmartArrayImp

TSmartArrayImp::TSmartArrayImp(int size, int initialCapacity, int step)
    : itemSize(size > 0 ? size : 1), growthStep(step > 0 ? step : 0) {
    Expand(initialCapacity);
}

TSmartArrayImp::~TSmartArrayImp() {
    free(storage);
}

// Grows by the larger of the shortfall and growthStep, up to kMaxItems. With capacity 10 and step
// 5, a request for 11 gives 15. A successful growth moves the block, so earlier item pointers and
// references become invalid.
void TSmartArrayImp::Expand(int n) {
    if (n > kMaxItems) n = kMaxItems;
    if (capacity >= n) return;
    int increase = n - capacity;
    if (increase < growthStep) increase = growthStep;
    if (increase > kMaxItems - capacity) increase = kMaxItems - capacity;
    int newCapacity = capacity + increase;
    char* block = static_cast<char*>(malloc(size_t(newCapacity) * size_t(itemSize)));
    if (!block) return;
    // An empty array may have no storage yet, and memcpy must not get a null source.
    if (count) memcpy(block, storage, size_t(count) * size_t(itemSize));
    free(storage);
    storage = block;
    capacity = newCapacity;
}

void TSmartArrayImp::DetachItem(int index, int n) {
    if (index < 0 || index >= count || n <= 0) return;
    if (n > count - index) n = count - index;
    // Source and target can overlap, hence memmove. With 5 items, index 1 and n 2, the last two
    // items move down to index 1 and count becomes 3.
    memmove(ItemAt(index), ItemAt(index + n), size_t(count - index - n) * size_t(itemSize));
    count -= n;
}

int TSmartArrayImp::AddItem(const void* item) {
    if (count == capacity) Expand(count + 1);
    // Expand reports nothing, so an unchanged capacity is the sign that allocation failed or
    // kMaxItems was reached.
    if (count == capacity) return kSmartAddFailed;
    memcpy(ItemAt(count), item, size_t(itemSize));
    return count++;
}

// ---- chains

TSmartChainOwnerImp::TSmartChainOwnerImp(int owns) : ownsItems(owns != 0) {}

TSmartChainOwnerImp::~TSmartChainOwnerImp() {
    if (ownsItems) DeleteChainItems();
    // Items that outlive a non-owning owner must not reach back into it when they go.
    while (TSmartChainItemImp* item = firstItem) {
        firstItem = item->next;
        item->owner = nullptr;
        item->next = nullptr;
    }
}

void TSmartChainOwnerImp::DeleteChainItems() {
    // Ends only because the item's destructor unlinks it and moves firstItem on to the next one.
    while (firstItem)
        delete firstItem;
}

TSmartChainItemImp::TSmartChainItemImp(TSmartChainOwnerImp* chainOwner) : owner(chainOwner) {
    if (!owner) return;
    next = owner->firstItem;
    owner->firstItem = this;
    owner->itemCount++;
}

// Removing the first item takes one step; any other needs a walk to its predecessor, because the
// links run one way. Items without an owner, or whose owner has gone, have nothing to undo.
TSmartChainItemImp::~TSmartChainItemImp() {
    if (!owner) return;
    owner->itemCount--;
    if (owner->firstItem == this) {
        owner->firstItem = next;
        return;
    }
    for (TSmartChainItemImp* item = owner->firstItem; item; item = item->next)
        if (item->next == this) {
            item->next = next;
            return;
        }
}
