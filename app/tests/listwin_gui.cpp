// List windows offscreen: rows as objects, the sort orders, the rescan lock that holds the rows
// still while a batch is applied, condemned rows, the list commands and keys routed to the row and
// its owner, and the delete question answered by a responder.
#include "app/listwin.h"
#include "app/tests/support/viewkit.h"
#include "platform/msgbox.h"
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

kaztest::TPrivateRunDirectory privateRunDirectory;
using kaztest::TViewHost;

std::vector<std::string> gDestroyed;
int gKeyCalls = 0;

class TRow : public TSmartListBoxItem {
public:
    explicit TRow(std::string key, std::string text = "") : key(std::move(key)), text(std::move(text)) {}
    ~TRow() override { gDestroyed.push_back(key); }
    const char* GetListBoxItemKey() override {
        ++gKeyCalls;
        return key.c_str();
    }
    void GetListBoxItemString(TStringCat& s) override { s.Cat((text.empty() ? key : text).c_str()); }
    void CmSelectedItemCommand(unsigned id) override { commands.push_back(id); }
    int CeSelectedItemCommand(unsigned id, TCommandEnabler& ce) override {
        if (id != disable) return 0;
        ce.Enable(false);
        return 1;
    }
    int ZazEvKeyDown(unsigned k, unsigned) override { return k == takeKey; }
    void ViewListBoxItem() override {
        ++views;
        // A row whose own operation re-reads the list and so removes itself.
        if (removeOnView) GetListBoxData()->DestroyListBoxItem(this);
        key += "-viewed"; // still alive: condemned, not deleted
    }
    int AskDeleteItem() override {
        if (!confirm) return 1;
        char question[100];
        snprintf(question, sizeof question, "Delete %s ?", key.c_str());
        return ConfirmDeleteItem(question);
    }
    void DeletingListBoxItem() override { ++deleting; }

    std::string key, text;
    std::vector<unsigned> commands;
    unsigned disable = 0;
    unsigned takeKey = 0;
    bool removeOnView = false;
    bool confirm = false;
    int views = 0, deleting = 0;
};

class TList : public TSmartListBoxOwner {
public:
    TList() : TSmartListBoxOwner(2) {}
    void AddListBoxItem() override { ++adds; }
    void CopyListBoxItem(TSmartListBoxItem* row) override { copies.push_back(row); }
    TRow* Add(std::string key, std::string text = "") {
        rows.push_back(std::make_unique<TRow>(std::move(key), std::move(text)));
        GetListBoxData().AddListBoxItem(rows.back().get());
        return rows.back().get();
    }
    std::vector<std::string> Keys() {
        std::vector<std::string> k;
        for (unsigned i = 0; i < GetListBoxData().GetListBoxItemCount(); ++i)
            k.push_back(static_cast<TRow*>(GetListBoxData().GetListBoxItem(i))->key);
        return k;
    }
    int adds = 0;
    std::vector<TSmartListBoxItem*> copies;
    std::vector<std::unique_ptr<TRow>> rows;
};

class ListTest : public ::testing::Test {
protected:
    void SetUp() override {
        gDestroyed.clear();
        gKeyCalls = 0;
        host = std::make_unique<TViewHost>([this](TWindow* top) { return new TSmartListBox(list, top); }, 400,
                                           200);
    }
    void TearDown() override {
        kazplat::SetMessageBoxResponder(nullptr);
        kazwin::SetPopupMenuResponder(nullptr);
        kazwin::SetPaintObserver(nullptr);
        host.reset();
        list.GetListBoxData().DeleteCondemned();
    }
    TSmartListBox& Box() { return *static_cast<TSmartListBox*>(host->view); }
    void Select(long n) {
        Box().SetCurrentLine(n);
        ASSERT_EQ(Box().GetCurrentLine(), n);
    }
    TList list;
    std::unique_ptr<TViewHost> host;
};

TEST_F(ListTest, SortOrdersByKeyAddressAndCreation) {
    struct {
        TSmartListBoxOwner::TSort order;
        std::vector<std::string> added, sorted;
    } const cases[] = {
        {TSmartListBoxOwner::SortByKey, {"b", "A", "_c"}, {"A", "b", "_c"}},
        {TSmartListBoxOwner::SortByAddress, {"3:1/1", "1:2/3.1", "1:2/3"}, {"1:2/3", "1:2/3.1", "3:1/1"}},
        {TSmartListBoxOwner::SortByCompare, {"first", "second", "third"}, {"first", "second", "third"}},
        {TSmartListBoxOwner::SortNone, {"x", "y", "z"}, {"z", "y", "x"}},
    };
    for (auto& c : cases) {
        TList l;
        {
            // Added in reverse creation order for the comparison case: ids decide, not arrival.
            std::vector<std::unique_ptr<TRow>> made;
            for (auto& k : c.added)
                made.push_back(std::make_unique<TRow>(k));
            for (size_t i = made.size(); i-- > 0;)
                l.GetListBoxData().AddListBoxItem(made[i].get());
            l.SetSortOrder(c.order);
            l.RescanListBox();
            EXPECT_EQ(l.Keys(), c.sorted) << "order " << c.order;
            l.GetListBoxData().DeleteAllItems();
        }
    }
}

TEST_F(ListTest, TheSameSortOrderAgainNeitherSortsNorRedraws) {
    list.Add("b");
    list.Add("a");
    list.SetSortOrder(TSmartListBoxOwner::SortByKey);
    EXPECT_EQ(list.Keys(), (std::vector<std::string>{"a", "b"}));
    gKeyCalls = 0;
    list.SetSortOrder(TSmartListBoxOwner::SortByKey);
    EXPECT_EQ(gKeyCalls, 0);
}

TEST_F(ListTest, RowsStayStillUnderTheRescanLockAndAreSortedOnceWhenItIsReleased) {
    host->Open();
    list.SetSortOrder(TSmartListBoxOwner::SortByKey);
    host->view->UpdateWindow();
    std::vector<TRect> paints;
    kazwin::SetPaintObserver([&](TWindow* w, const TRect& r, bool) {
        if (w == host->view) paints.push_back(r);
    });
    gKeyCalls = 0;
    {
        TLockBoolLock batch(list.GetRescanLock(), 1);
        for (int i = 500; i-- > 0;) {
            char key[16];
            snprintf(key, sizeof key, "r%03d", i);
            TRow* row = list.Add(key);
            row->UpdateListBoxItem();
        }
        EXPECT_EQ(gKeyCalls, 0);
        EXPECT_EQ(list.Keys().front(), "r499"); // in arrival order while held
        host->view->UpdateWindow();
        EXPECT_TRUE(paints.empty());
    }
    EXPECT_GT(gKeyCalls, 0);
    EXPECT_EQ(list.Keys().front(), "r000");
    EXPECT_EQ(list.Keys().back(), "r499");
    host->view->UpdateWindow();
    EXPECT_FALSE(paints.empty());
    EXPECT_EQ(host->view->Scroller->YRange > 0, true);
}

TEST_F(ListTest, LinesComeFromTheRowsCutTo999Characters) {
    list.Add("a", "short\ttext");
    TRow* longRow = list.Add("b", std::string(1500, 'x'));
    TSmartViewLine line;
    ASSERT_TRUE(list.GetListBoxData().GetLine(0, line));
    EXPECT_EQ(std::string(line.text, line.length), "short\ttext");
    ASSERT_TRUE(list.GetListBoxData().GetLine(1, line));
    EXPECT_EQ(line.length, 999);
    EXPECT_FALSE(list.GetListBoxData().GetLine(2, line));
    EXPECT_FALSE(list.GetListBoxData().GetLine(-1, line));
    TRow stranger("z");
    EXPECT_EQ(list.GetListBoxData().GetItemIndex(&stranger), 32767);
    EXPECT_EQ(list.GetListBoxData().GetItemIndex(longRow), 1);
    EXPECT_EQ(list.GetListBoxData().GetListBoxItem(2), nullptr);
    // A row destroyed by its creator leaves the list.
    list.rows.back().reset();
    EXPECT_EQ(list.GetListBoxData().GetListBoxItemCount(), 1u);
}

// A row is found where it stands now, after adds, a sort and removals, and a row added twice is
// listed once.
TEST_F(ListTest, RowsAreFoundWhereTheyStandAfterSortsAndRemovals) {
    TSmartListBoxData& data = list.GetListBoxData();
    const auto placesHold = [&data] {
        for (unsigned i = 0; i < data.GetListBoxItemCount(); ++i)
            if (data.GetItemIndex(data.GetListBoxItem(i)) != int(i)) return false;
        return true;
    };
    for (const char* key : {"d", "b", "e", "a", "c"})
        list.Add(key);
    TRow* b = list.rows[1].get();
    EXPECT_EQ(data.GetItemIndex(b), 1);
    data.AddListBoxItem(b);
    EXPECT_EQ(data.GetListBoxItemCount(), 5u);
    data.SortItemsByKey();
    EXPECT_EQ(list.Keys(), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_TRUE(placesHold());
    data.DeleteListBoxItem(list.rows[3].get()); // "a"
    EXPECT_EQ(data.GetItemIndex(list.rows[3].get()), 32767);
    EXPECT_EQ(data.GetItemIndex(b), 0);
    EXPECT_TRUE(placesHold());
    list.Add("f");
    EXPECT_EQ(data.GetItemIndex(list.rows.back().get()), 4);
    EXPECT_TRUE(placesHold());
    data.DeleteAllItems();
    EXPECT_EQ(data.GetItemIndex(b), 32767);
}

TEST_F(ListTest, DeletedRowsAreCondemnedAndGoOnlyWithDeleteCondemned) {
    host->Open();
    list.Add("a");
    TRow* b = list.Add("b");
    list.Add("c");
    Select(1);
    kazwin::SendKey(&Box(), VK_DELETE);
    EXPECT_EQ(b->deleting, 1);
    EXPECT_EQ(list.Keys(), (std::vector<std::string>{"a", "c"}));
    EXPECT_TRUE(gDestroyed.empty());
    EXPECT_EQ(list.GetListBoxData().GetCondemned(), b);
    // Condemned rows are the list's now; their creator lets go of them.
    list.rows[1].release();
    list.GetListBoxData().DeleteCondemned();
    EXPECT_EQ(gDestroyed, (std::vector<std::string>{"b"}));

    // A row that removes itself while it runs survives its own operation.
    TRow* c = list.rows[2].get();
    c->removeOnView = true;
    Select(1);
    kazwin::SendKey(&Box(), VK_RETURN);
    EXPECT_EQ(c->views, 1);
    EXPECT_EQ(c->key, "c-viewed");
    EXPECT_EQ(list.Keys(), (std::vector<std::string>{"a"}));
    list.rows[2].release();
    list.GetListBoxData().DeleteCondemned();
    EXPECT_EQ(gDestroyed.back(), "c-viewed");
}

TEST_F(ListTest, DeleteAsksTheRowAndDoesNothingInsideAnotherOperation) {
    host->Open();
    TRow* a = list.Add("Alpha");
    a->confirm = true;
    std::vector<kazplat::TMessageBoxRequest> asked;
    int answer = IDCANCEL;
    kazplat::SetMessageBoxResponder([&](const kazplat::TMessageBoxRequest& r) {
        asked.push_back(r);
        return answer;
    });
    Select(0);
    kazwin::SendKey(&Box(), VK_DELETE, MK_SHIFT);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].caption, "Delete");
    EXPECT_EQ(asked[0].text, "Delete Alpha ?");
    EXPECT_EQ(asked[0].buttons, (std::vector<int>{IDOK, IDCANCEL}));
    EXPECT_EQ(list.Keys().size(), 1u);
    {
        TSmartViewDataLock busy(list.GetListBoxData());
        answer = IDOK;
        list.CmDeleteItem();
        EXPECT_EQ(asked.size(), 1u);
        EXPECT_EQ(list.Keys().size(), 1u);
    }
    list.EvCommand(CM_DELETEITEM, nullptr, 0);
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_TRUE(list.Keys().empty());
    EXPECT_EQ(a->deleting, 1);
    list.rows[0].release();
    // Without a view there is nobody to ask: no.
    TList alone;
    TRow row("x");
    alone.GetListBoxData().AddListBoxItem(&row);
    EXPECT_EQ(row.ConfirmDeleteItem("Delete x ?"), 0);
    alone.GetListBoxData().DeleteListBoxItem(&row);
}

TEST_F(ListTest, KeysReachTheSelectedRowFirstThenTheListCommands) {
    host->Open();
    kazwin::SendKey(&Box(), VK_INSERT, MK_SHIFT); // no row: nothing to duplicate
    EXPECT_TRUE(list.copies.empty());
    kazwin::SendKey(&Box(), VK_INSERT);
    EXPECT_EQ(list.adds, 1);
    TRow* a = list.Add("a");
    list.Add("b");
    Select(0);
    struct {
        UINT key, mods;
        int views, adds;
        size_t copies;
    } const steps[] = {
        {VK_RETURN, 0, 1, 1, 0},
        {VK_SPACE, 0, 2, 1, 0},
        {VK_INSERT, 0, 2, 2, 0},
        {VK_INSERT, MK_SHIFT, 2, 2, 1},
    };
    for (auto& s : steps) {
        kazwin::SendKey(&Box(), s.key, s.mods);
        EXPECT_EQ(a->views, s.views) << "key " << s.key;
        EXPECT_EQ(list.adds, s.adds) << "key " << s.key;
        EXPECT_EQ(list.copies.size(), s.copies) << "key " << s.key;
    }
    EXPECT_EQ(list.copies[0], a);
    a->takeKey = VK_RETURN;
    kazwin::SendKey(&Box(), VK_RETURN);
    EXPECT_EQ(a->views, 2);
    kazwin::SendKey(&Box(), VK_DOWN);
    EXPECT_EQ(Box().GetCurrentLine(), 1);
    // A double click views the row.
    Box().EvLButtonDblClk(0, TPoint(5, 5));
    EXPECT_EQ(static_cast<TRow*>(list.GetSelectedListBoxItem())->views, 1);
}

TEST_F(ListTest, MenuCommandsReachTheOwnerAndTheirItemsFollowTheSelection) {
    host->Open();
    TRow* a = list.Add("a");
    std::vector<std::pair<unsigned, unsigned>> states; // id, enabled
    unsigned choose = 0;
    host->app->SetMenu(
        9, TMenuRes{
               TMenuItemRes("Row", {TMenuItemRes("View", CM_VIEWITEM), TMenuItemRes("Add", CM_ADDITEM),
                                    TMenuItemRes("Delete", CM_DELETEITEM), TMenuItemRes("Copy", CM_COPYITEM),
                                    TMenuItemRes("Rescan", CM_RESCANLISTBOX), TMenuItemRes("Own", 900)})});
    Box().SetPopupMenu(9, 0);
    kazwin::SetPopupMenuResponder([&](HMENU m) {
        states.clear();
        for (int i = 0; i < GetMenuItemCount(m); ++i)
            states.push_back(
                {GetMenuItemID(m, i), (GetMenuState(m, unsigned(i), MF_BYPOSITION) & MF_GRAYED) ? 0u : 1u});
        return choose;
    });
    list.AddCommand(900, [&] { list.CmSelectedItemCommand(900); });
    Box().SetCurrentLine(0);
    Box().SetCurrentLine(-1); // clamped: stays on the first row
    a->disable = CM_COPYITEM;
    Box().DisplayMenu(TPoint(5, 5));
    ASSERT_EQ(states.size(), 6u);
    EXPECT_EQ(states[0].second, 1u); // view
    EXPECT_EQ(states[2].second, 1u); // delete
    EXPECT_EQ(states[3].second, 0u); // copy: the row says no
    struct {
        unsigned id;
        int adds, views;
        size_t rowCommands;
    } const picks[] = {{CM_ADDITEM, 1, 0, 0}, {CM_VIEWITEM, 1, 1, 0}, {900, 1, 1, 1}};
    for (auto& p : picks) {
        choose = p.id;
        Box().DisplayMenu(TPoint(5, 5));
        kazwin::ProcessEvents(); // the chosen command is posted
        EXPECT_EQ(list.adds, p.adds) << p.id;
        EXPECT_EQ(a->views, p.views) << p.id;
        EXPECT_EQ(a->commands.size(), p.rowCommands) << p.id;
    }
    // Without rows the row commands are disabled.
    choose = 0;
    list.GetListBoxData().DeleteAllItems();
    list.RescanListBox();
    Box().DisplayMenu(TPoint(5, 5));
    ASSERT_EQ(states.size(), 6u);
    EXPECT_EQ(states[0].second, 0u);
    EXPECT_EQ(states[1].second, 1u);
    EXPECT_EQ(states[2].second, 0u);
    EXPECT_EQ(states[4].second, 1u);
}

} // namespace
