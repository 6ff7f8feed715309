// The in-memory INI engine: TSmartProfile keeps an index of its file's sections, loads a section's
// lines when one of its keys is used, changes keys in memory and rewrites the whole file when the
// outermost lock is released. The rewrite goes through a renamed temporary file under the file's
// write lock; when another program changed the file meanwhile, it is read again and only this
// program's own changes are applied to it.
#pragma once
#include "util/ini.h"
#include "util/log.h"

class TSmartProfileImp;

class TSmartProfile : public TLogOwner, public TProfile {
public:
    TSmartProfile(TLogWrite& log, TProfileFullPath& path, const char* fileName);
    TSmartProfile(TProfileFullPath& path, const char* fileName);
    ~TSmartProfile() override;

    int IsLocked() const override;
    int BaseGetEntries(const char* section, char* buf, unsigned size) override;
    int BaseGetEntry(const char* section, const char* key, char* buf, unsigned size) override;
    int BaseWriteEntry(const char* section, const char* key, const char* value) override;
    int BaseFlush() override;
    // 1, or 0 when the file could not be read (a line on the log says why).
    int Lock() override;
    // The remaining depth; the outermost one saves our changes and reports a failed save on the log.
    int Unlock() override;

    int GetLockCount() const { return lockCount; }
    // Whether changes of ours still wait to reach the file (a save that could not get the lock).
    bool HasPendingChanges() const;
    // Forgets changes a failed save left, for a caller that reports the failure as final.
    void DiscardPendingChanges();

private:
    int lockCount = 0;
    TSmartProfileImp* image = nullptr;
};
