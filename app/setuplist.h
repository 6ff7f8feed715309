// The base of the setup lists: an MDI list that shows the records of one kind from one INI file, one
// row per record tag, sorted by tag, and turns Edit, Add, Duplicate and Delete into a few operations
// each setup list supplies. After every change the whole list is read again from the configuration.
#pragma once
#include "app/listwin.h"

class TProfile;
class TStringCat;
class TStringList;

class TSetupListBoxItem : public TSmartListBoxItem {
public:
    static constexpr unsigned TagSize = 100;
    static constexpr unsigned EntrySize = 200;
    // What a row shows when its list wrote no text for it.
    static constexpr const char* NoEntry = "!@#@!";

    explicit TSetupListBoxItem(const char* tag);

    const char* GetListBoxItemKey() override { return tag; }
    void GetListBoxItemString(TStringCat& text) override;
    void ViewListBoxItem() override;
    int AskDeleteItem() override;
    void DeletingListBoxItem() override;

    const char* GetTag() const { return tag; }
    char* GetEntryBuffer() { return entry; }

private:
    char tag[TagSize] = {};
    char entry[EntrySize] = {};
};

class TSetupListBoxOwner : public TZazMDIListBox {
public:
    static constexpr unsigned ResourceId = 101;
    static constexpr unsigned TagBufferSize = 20000;

    explicit TSetupListBoxOwner(TZazFrameWindow& frame);
    ~TSetupListBoxOwner() override;

    // What each setup list supplies.
    virtual void GetProfileTags(TStringList& tags) = 0;
    // The row text: two columns separated by a tab.
    virtual void GetEntryString(const char* tag, TStringCat& text) = 0;
    virtual int GetEntryEnabled(const char*) { return 0; }
    // The record's editor (an empty tag: a new record); nonzero when the configuration changed.
    virtual int EditProfileEntry(const char* tag) = 0;
    virtual void DeleteProfileEntry(const char* tag) = 0;
    virtual TProfile& GetProfile() = 0;

    void ReadList();
    void FlushList();

    void NoteSetupWindow() override;
    void NoteCleanupWindow() override { FlushList(); }
    void AddListBoxItem() override;
    void CopyListBoxItem(TSmartListBoxItem* item) override;
};
