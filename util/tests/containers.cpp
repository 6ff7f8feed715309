// Tests of the growable arrays, the intrusive chains and the quicksort routines.
#include "util/containers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

// Copies the items in index order into a vector, so that a whole array can be compared and printed
// in one check.
template <class A> static std::vector<int> Items(const A& a) {
    std::vector<int> v;
    for (int i = 0; i < a.GetN(); i++)
        v.push_back(int(a[i]));
    return v;
}

TEST(SmartArray, GrowsByStepOrByOne) {
    // With a step of 10 the first item brings storage for ten and the eleventh raises it to
    // twenty. Add returns the index of the new item, and the old items keep their values across
    // the move.
    TSmartArray<int> a(0, 10);
    EXPECT_EQ(a.GetMaxN(), 0);
    EXPECT_EQ(a.Add(7), 0);
    EXPECT_EQ(a.GetMaxN(), 10);
    for (int i = 1; i < 11; i++)
        EXPECT_EQ(a.Add(i), i);
    EXPECT_EQ(a.GetMaxN(), 20);
    EXPECT_EQ(a[0], 7);
    EXPECT_EQ(a[10], 10);

    // A step of 0 still grows, by one item at a time once the first two places are used.
    TSmartArray<int> b(2, 0);
    for (int i = 0; i < 5; i++) {
        b.Add(i);
        EXPECT_EQ(b.GetMaxN(), std::max(2, i + 1));
    }
    b.Flush();
    EXPECT_EQ(b.GetN(), 0);
    EXPECT_EQ(b.GetMaxN(), 5) << "Flush keeps the storage";
}

TEST(SmartArray, RefusesGrowthAtTheIndexLimit) {
    // The large step keeps the number of moves small. Every index below the limit must be usable,
    // whether or not the limit is a multiple of the step; only the Add after that is refused, and
    // it leaves the count alone.
    TSmartArray<uint8_t> a(0, 30000);
    for (int i = 0; i < TSmartArrayImp::kMaxItems; i++)
        ASSERT_EQ(a.Add(uint8_t(i)), i);
    EXPECT_EQ(a.Add(1), kSmartAddFailed);
    EXPECT_EQ(a.GetN(), TSmartArrayImp::kMaxItems);
    // Large items no longer wrap the block size into something small.
    struct Big {
        char bytes[4096];
    };
    TSmartSimpleArray<Big> big(20, 20);
    Big item{};
    // Forty items of 4096 bytes need 163840 bytes, more than a 16-bit size can express. The mark
    // in the last byte of the last item shows that its whole length was stored.
    item.bytes[4095] = 'z';
    for (int i = 0; i < 40; i++)
        ASSERT_EQ(big.Add(item), i);
    EXPECT_EQ(big[39].bytes[4095], 'z');
}

TEST(SmartArray, FindDetachAndDetachItem) {
    TSmartArray<int> a(5, 5);
    EXPECT_EQ(a.Find(1), kSmartNotFound);
    for (int v : {10, 20, 30, 20, 50})
        a.Add(v);
    EXPECT_EQ(a.Find(20), 1);
    EXPECT_EQ(a.Find(99), kSmartNotFound);
    EXPECT_EQ(a.Detach(99), kSmartNotFound);
    EXPECT_EQ(a.GetN(), 5);
    // Only the first of the two equal items goes, and the items behind it move down in order.
    EXPECT_EQ(a.Detach(20), 1);
    EXPECT_EQ(Items(a), (std::vector<int>{10, 30, 20, 50}));
    a.Add(60);

    struct Case {
        int index, n;
        std::vector<int> left;
    };
    // An index outside the array or a count of 0 changes nothing, and a count that runs past the
    // end is cut there: {2, 100} leaves the first two items. Each case works on a new copy of the
    // five items.
    const Case cases[] = {
        {5, 1, {10, 30, 20, 50, 60}}, {-1, 1, {10, 30, 20, 50, 60}}, {1, 0, {10, 30, 20, 50, 60}},
        {2, 100, {10, 30}},           {0, 1, {30, 20, 50, 60}},      {1, 2, {10, 50, 60}},
    };
    for (const Case& c : cases) {
        TSmartArray<int> b(5, 5);
        for (int v : Items(a))
            b.Add(v);
        b.DetachItem(c.index, c.n);
        EXPECT_EQ(Items(b), c.left) << c.index << "," << c.n;
        EXPECT_EQ(b.GetMaxN(), 5);
    }
}

TEST(SmartArray, PointersAreNotOwned) {
    static int x = 1, y = 2;
    TSmartArray<int*> a(2, 2);
    a.Add(&x);
    a.Add(&y);
    EXPECT_EQ(a.Find(&y), 1);
    // Removing an entry drops the pointer only. The targets are static variables, so deleting one
    // here would be an error.
    a.DetachItem(0, 1);
    EXPECT_EQ(*a[0], 2);
}

TEST(SmartSortedArray, SortWithAndWithoutUnique) {
    TSmartSortedArrayDup<int> a(0, 4);
    for (int v : {3, 1, 3, 2, 1})
        a.Add(v);
    // 0 keeps equal items and 1 leaves one of each. Sorting an empty array is allowed.
    a.Sort(0);
    EXPECT_EQ(Items(a), (std::vector<int>{1, 1, 2, 3, 3}));
    a.Sort(1);
    EXPECT_EQ(Items(a), (std::vector<int>{1, 2, 3}));
    a.Flush();
    a.Sort(1);
    EXPECT_EQ(a.GetN(), 0);
}

namespace {
// Only the key takes part in comparisons; the tag makes items with equal keys distinct.
struct Pair {
    int key, tag;
};
// Compares instead of subtracting, since the difference of two distant ints can overflow and give
// the wrong sign.
int ByKey(const void* a, const void* b) {
    int x = static_cast<const Pair*>(a)->key, y = static_cast<const Pair*>(b)->key;
    return x < y ? -1 : (x > y ? 1 : 0);
}
int calls = 0;
// Counts its calls and claims every pair to be in order, whatever the items are. It ignores its
// arguments, so it can stand in for a comparison that should never happen.
int Counting(const void*, const void*) {
    calls++;
    return -1;
}
} // namespace

// The specialization has to come before the first use of an array of Pair, or the general template
// would be chosen. Equality looks at the key alone, which is why a search for Pair{2, 9} finds an
// item with another tag.
template <> struct TSmartItemTraits<Pair> {
    static bool Equal(const Pair& a, const Pair& b) { return a.key == b.key; }
    static int Compare(const Pair& a, const Pair& b) { return ByKey(&a, &b); }
};

TEST(SmartSortedArray, UniqueKeepsFirstOfEachRunOfSortedOrder) {
    TSmartSortedArray<Pair> a(4, 4);
    for (Pair p : {Pair{2, 0}, Pair{1, 1}, Pair{2, 2}})
        a.Add(p);
    // The keys 2, 1, 2 sort to 1, 2, 2 and then shrink to 1, 2. The checks look at keys only, not
    // at which tag stayed.
    a.Sort(1);
    ASSERT_EQ(a.GetN(), 2);
    EXPECT_EQ(a[0].key, 1);
    EXPECT_EQ(a[1].key, 2);
    EXPECT_EQ(a.Find(Pair{2, 9}), 1);
}

TEST(QsortZaz, SortsAnyItemSize) {
    // The fixed seed gives the same numbers on every run. With keys below 50, the longer runs hold
    // many equal ones.
    std::mt19937 rng(42);
    for (unsigned n : {2u, 3u, 17u, 1000u}) {
        std::vector<Pair> v(n);
        for (unsigned i = 0; i < n; i++)
            v[i] = {int(rng() % 50), int(i)};
        qsortZaz(v.data(), n, sizeof(Pair), ByKey);
        EXPECT_TRUE(std::is_sorted(v.begin(), v.end(), [](auto& a, auto& b) { return a.key < b.key; }));
    }
    // Already sorted, reversed and constant inputs, large enough to show deep recursion (equal
    // items make this partitioning quadratic, so the constant run is shorter).
    for (int pattern = 0; pattern < 3; pattern++) {
        std::vector<int> v(pattern == 2 ? 20000 : 200000);
        // Pattern 0 rises, 1 falls and 2 is constant.
        for (int i = 0; i < int(v.size()); i++)
            v[i] = pattern == 0 ? i : pattern == 1 ? -i : 5;
        QuickSort(v.data(), unsigned(v.size()));
        EXPECT_TRUE(std::is_sorted(v.begin(), v.end())) << pattern;
    }
    std::vector<int> w{5, -3, 0, 32767, -32768, 5};
    QuickSort(w.data(), unsigned(w.size()));
    EXPECT_EQ(w, (std::vector<int>{-32768, -3, 0, 5, 5, 32767}));
}

TEST(QsortZaz, TrivialInputsAreLeftAlone) {
    int one[2] = {9, 1};
    // One item, or items of size 0, must return before the first comparison. The values 9 and 1
    // are out of order, so a sort that went ahead would show in them.
    qsortZaz(one, 1, sizeof(int), Counting);
    qsortZaz(one, 2, 0, Counting);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(one[0], 9);
    EXPECT_EQ(one[1], 1);
}

namespace {
std::vector<std::string> destroyed;
// Links itself to its owner while being built and records its name when destroyed, so the tests
// can see which items were deleted and in which order.
struct Node : TSmartChainItem<Node> {
    Node(TSmartChainOwnerImp& o, std::string n) : TSmartChainItem<Node>(o), name(std::move(n)) {}
    ~Node() override { destroyed.push_back(name); }
    std::string name;
};
std::vector<std::string> Walk(const TSmartChainOwner<Node>& o) {
    std::vector<std::string> v;
    for (Node* n = o.GetFirstChainItem(); n; n = n->GetNextChainItem())
        v.push_back(n->name);
    return v;
}
} // namespace

TEST(SmartChain, NewestFirstAndUnlinkAnywhere) {
    TSmartChainOwner<Node> owner(0);
    EXPECT_EQ(owner.GetFirstChainItem(), nullptr);
    Node* a = new Node(owner, "A");
    Node* b = new Node(owner, "B");
    Node* c = new Node(owner, "C");
    EXPECT_EQ(Walk(owner), (std::vector<std::string>{"C", "B", "A"}));
    // The three deletions take an item from the middle, then the newest, then the last one left.
    // Each item unlinks itself, so the chain stays whole without a call to the owner.
    delete b;
    EXPECT_EQ(Walk(owner), (std::vector<std::string>{"C", "A"}));
    EXPECT_EQ(owner.GetChainCount(), 2);
    delete c;
    EXPECT_EQ(Walk(owner), (std::vector<std::string>{"A"}));
    delete a;
    EXPECT_EQ(owner.GetChainCount(), 0);

    TSmartChainItem<Node> loose; // no owner: links nothing
    EXPECT_EQ(loose.GetChainOwner(), nullptr);
}

TEST(SmartChain, OwnerDeletesItemsOnlyWhenOwning) {
    destroyed.clear();
    {
        TSmartChainOwner<Node> owner(1);
        // The pointer is not kept, because the chain holds it. The owner made with 1 deletes its
        // items at the end of the block, newest first.
        new Node(owner, "x");
        new Node(owner, "y");
    }
    EXPECT_EQ(destroyed, (std::vector<std::string>{"y", "x"}));

    destroyed.clear();
    Node* survivor;
    {
        TSmartChainOwner<Node> owner(0);
        // An owner made with 0 leaves its items alive but must clear their link to it when it
        // goes, or the item would later unlink itself from memory no longer in use.
        survivor = new Node(owner, "s");
    }
    EXPECT_TRUE(destroyed.empty());
    EXPECT_EQ(survivor->GetChainOwner(), nullptr);
    delete survivor; // must not touch the owner that is gone
    EXPECT_EQ(destroyed, (std::vector<std::string>{"s"}));

    TSmartChainOwner<Node> owner(0);
    new Node(owner, "p");
    new Node(owner, "q");
    // The explicit call empties the chain even though this owner was made with 0.
    owner.DeleteChainItems();
    EXPECT_EQ(owner.GetChainCount(), 0);
}
