// The system's own containers: growable arrays of fixed-size plain items (an untyped core under
// small typed templates), intrusive chains whose items link themselves into their owner, and the
// quicksort used by the sorted arrays, string tables and list windows.
#pragma once
#include <cstring>
#include <functional>
#include <type_traits>

// Index values reserved by every array: not found, and an item that could not be added.
constexpr int kSmartNotFound = 0x7fff;
constexpr int kSmartAddFailed = -1;

// Sorts n items of the given size in place (quicksort, middle pivot, not stable).
void qsortZaz(void* first, unsigned n, unsigned size, int (*compare)(const void*, const void*));
// Sorts n integers ascending in place with the same algorithm.
void QuickSort(int* values, unsigned n);

// Untyped growable array of plain items, packed at the start of one block.
class TSmartArrayImp {
public:
    // The most items an array holds: every index stays below the reserved not-found value.
    static constexpr int kMaxItems = kSmartNotFound;

    TSmartArrayImp(int itemSize, int initialCapacity, int growthStep);
    ~TSmartArrayImp();
    TSmartArrayImp(const TSmartArrayImp&) = delete;
    TSmartArrayImp& operator=(const TSmartArrayImp&) = delete;

    // Room for at least n items; on allocation failure the array stays as it was.
    void Expand(int n);
    // Storage never shrinks.
    void Compact() {}
    // Removes n items at index and closes the gap; out-of-range arguments do nothing.
    void DetachItem(int index, int n);

protected:
    // Appends one item's bytes; its index, or -1 when the array cannot grow.
    int AddItem(const void* item);
    void* ItemAt(int i) const { return storage + i * itemSize; }

    int itemSize;
    int growthStep;
    char* storage = nullptr;
    int capacity = 0;
    int count = 0;
};

// How items are compared by Find and Sort; specialise for types without == and <.
template <class T> struct TSmartItemTraits {
    static bool Equal(const T& a, const T& b) { return a == b; }
    static int Compare(const T& a, const T& b) {
        if constexpr (std::is_pointer_v<T>)
            return std::less<T>()(a, b) ? -1 : (std::less<T>()(b, a) ? 1 : 0);
        else
            return a < b ? -1 : (b < a ? 1 : 0);
    }
};

template <class T> class TSmartSimpleArray : public TSmartArrayImp {
    static_assert(std::is_trivially_copyable_v<T>, "array items are copied as plain bytes");

public:
    TSmartSimpleArray(int initialCapacity, int growthStep)
        : TSmartArrayImp(int(sizeof(T)), initialCapacity, growthStep) {}

    // No range check: callers keep i below the count.
    T& operator[](int i) { return *static_cast<T*>(ItemAt(i)); }
    const T& operator[](int i) const { return *static_cast<const T*>(ItemAt(i)); }
    T& GetItem(int i) { return (*this)[i]; }
    const T& GetItem(int i) const { return (*this)[i]; }
    int GetN() const { return count; }
    int GetMaxN() const { return capacity; }
    int GetItemsInContainer() const { return count; }
    bool IsEmpty() const { return count == 0; }
    // Empties the array; the storage stays.
    void Flush() { count = 0; }
    // Appends a copy; its index, or -1.
    int Add(const T& item) { return AddItem(&item); }
};

template <class T> class TSmartArray : public TSmartSimpleArray<T> {
public:
    using TSmartSimpleArray<T>::TSmartSimpleArray;

    int Find(const T& item) const {
        for (int i = 0; i < this->count; i++)
            if (TSmartItemTraits<T>::Equal((*this)[i], item)) return i;
        return kSmartNotFound;
    }
    int Detach(const T& item) {
        int i = Find(item);
        if (i != kSmartNotFound) this->DetachItem(i, 1);
        return i;
    }
};

template <class T> class TSmartSortedArray : public TSmartArray<T> {
public:
    using TSmartArray<T>::TSmartArray;

    // Ascending; with unique set only the first of each run of equal items stays.
    void Sort(int unique) {
        if (this->count == 0) return;
        qsortZaz(this->storage, unsigned(this->count), sizeof(T), &CompareItems);
        if (!unique) return;
        int w = 0;
        for (int i = 1; i < this->count; i++) {
            if (TSmartItemTraits<T>::Compare((*this)[i], (*this)[w]) == 0) continue;
            if (++w != i) memcpy(this->ItemAt(w), this->ItemAt(i), sizeof(T));
        }
        this->count = w + 1;
    }

private:
    static int CompareItems(const void* a, const void* b) {
        return TSmartItemTraits<T>::Compare(*static_cast<const T*>(a), *static_cast<const T*>(b));
    }
};

template <class T> class TSmartSortedArrayDup : public TSmartSortedArray<T> {
public:
    using TSmartSortedArray<T>::TSmartSortedArray;
};

class TSmartChainItemImp;

// Owner of an intrusive chain; the newest item comes first.
class TSmartChainOwnerImp {
public:
    explicit TSmartChainOwnerImp(int ownsItems);
    ~TSmartChainOwnerImp();
    TSmartChainOwnerImp(const TSmartChainOwnerImp&) = delete;
    TSmartChainOwnerImp& operator=(const TSmartChainOwnerImp&) = delete;

    // Deletes every item still linked.
    void DeleteChainItems();
    int GetChainCount() const { return itemCount; }
    TSmartChainItemImp* GetFirstChainItemImp() const { return firstItem; }

private:
    friend class TSmartChainItemImp;
    bool ownsItems;
    int itemCount = 0;
    TSmartChainItemImp* firstItem = nullptr;
};

// An item of a chain: linked at construction, unlinked at destruction.
class TSmartChainItemImp {
public:
    explicit TSmartChainItemImp(TSmartChainOwnerImp& owner) : TSmartChainItemImp(&owner) {}
    // Without an owner nothing is linked.
    explicit TSmartChainItemImp(TSmartChainOwnerImp* owner);
    virtual ~TSmartChainItemImp();
    TSmartChainItemImp(const TSmartChainItemImp&) = delete;
    TSmartChainItemImp& operator=(const TSmartChainItemImp&) = delete;

    TSmartChainItemImp* GetNextChainItemImp() const { return next; }
    TSmartChainOwnerImp* GetChainOwner() const { return owner; }

private:
    friend class TSmartChainOwnerImp;
    TSmartChainOwnerImp* owner;
    TSmartChainItemImp* next = nullptr;
};

template <class T> class TSmartChainOwner : public TSmartChainOwnerImp {
public:
    explicit TSmartChainOwner(int ownsItems) : TSmartChainOwnerImp(ownsItems) {}
    T* GetFirstChainItem() const { return dynamic_cast<T*>(GetFirstChainItemImp()); }
};

template <class T> class TSmartChainItem : public TSmartChainItemImp {
public:
    explicit TSmartChainItem(TSmartChainOwnerImp& owner) : TSmartChainItemImp(owner) {}
    explicit TSmartChainItem(TSmartChainOwnerImp* owner = nullptr) : TSmartChainItemImp(owner) {}
    T* GetNextChainItem() const { return dynamic_cast<T*>(GetNextChainItemImp()); }
};
