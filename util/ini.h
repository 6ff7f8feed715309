// INI access: TProfile (one INI file with its [Kazorin Info] header, read and written through
// four storage operations that the in-memory engine replaces), TProfileFullPath (the INI folder and
// the chain of its profiles), TProfilePath (kazorin.ini in the Windows directory, naming the root)
// and the scoped TLockProfile taken around every record.
#pragma once
#include "util/containers.h"
#include "util/file.h"

class TPath;
class TStringCat;
class TStringList;
class TProfile;

// The product and version text written as "Version" into kazorin.ini.
const char* ProfileVersionText();
// The kind text (by default the product and version text) written as "Version" into headers.
const char* ProfileKindText();
// The local time as "%04u.%02u.%02u %02u:%02u:%02u".
void ProfileDateText(char* buf, unsigned size);

class TProfileFullPath : public TSmartChainOwner<TProfile> {
public:
    static constexpr unsigned DirSize = kPathFieldSize;

    TProfileFullPath();
    explicit TProfileFullPath(const char* dir);

    // Sets the INI folder and initialises every profile of the chain.
    void Initialize(const char* dir);
    void InitializeProfiles();
    const char* GetDirectory() const { return iniDirectory; }

protected:
    // 0 when the folder does not fit (it is then left empty).
    int SetDirectory(const char* dir);

    char iniDirectory[DirSize] = {};
};

class TProfilePath : public TProfileFullPath {
public:
    static constexpr unsigned SectionSize = 30;
    static constexpr unsigned VersionSize = 30;
    static constexpr unsigned RootSize = kPathFieldSize;

    explicit TProfilePath(const char* section);

    // 1 when kazorin.ini names a usable root; the INI folder is then root/ini.
    int Initialize();
    // Rewrites the section with this root, then Initialize.
    int Create(const char* root);
    int GetString(const char* key, char* buf, unsigned size);
    int WriteString(const char* key, const char* value);
    int GetInt(const char* key);
    int WriteUpdate(const char* text);
    int GetUpdate(char* buf, unsigned size);

    const char* GetSection() const { return section; }
    const char* GetVersion() const { return version; }
    const char* GetRoot() const { return root; }

    // Whether a text can serve as the root: an absolute folder below "/", without drive letter.
    static bool IsUsableRoot(const char* root);
    // For tests: forget that WIN.INI was tried.
    static void ResetWinIniTried();

private:
    char section[SectionSize] = {};
    char version[VersionSize] = {};
    char root[RootSize] = {};
};

class TProfile : public TSmartChainItem<TProfile> {
public:
    static constexpr unsigned FileNameSize = 15;
    static constexpr unsigned FullPathSize = kPathFieldSize;
    static constexpr unsigned HeaderSize = 30;

    TProfile(TProfileFullPath& path, const char* fileName);
    ~TProfile() override;

    virtual int IsLocked() const { return 1; }
    virtual int BaseGetEntries(const char* section, char* buf, unsigned size);
    virtual int BaseGetEntry(const char* section, const char* key, char* buf, unsigned size);
    virtual int BaseWriteEntry(const char* section, const char* key, const char* value);
    virtual int BaseFlush();
    virtual int Lock() { return 1; }
    virtual int Unlock() { return 0; }

    int Initialize(const char* fileName);
    int Initialize();
    int Create();
    int CreateFile();
    int RenameFile(const char* newName);
    int RemoveFile();

    int GetString(const char* section, const char* key, char* buf, unsigned size);
    int WriteString(const char* section, const char* key, const char* value);
    int GetString(const char* section, const char* key, TStringCat& text);
    int WriteString(const char* section, const char* key, const TStringCat& text);
    int GetInt(const char* section, const char* key, int def);
    long GetLong(const char* section, const char* key);
    int WriteInt(const char* section, const char* key, int value);
    int WriteLong(const char* section, const char* key, long value);
    int GetTagList(const char* section, TStringList& list);
    int GetTagList(const char* section, char* buf, unsigned size);
    int GetTagList(const char* section, char* buf, unsigned size, int blanks);
    static char* SetTag(const char* prefix, const char* tag, char* tagBuf, unsigned tagSize, char* sectionBuf,
                        unsigned sectionSize);

    int ProfileGetPath(const char* section, const char* key, TPath& path);
    int ProfileGetFileName(const char* section, const char* key, TPath& path);
    int ProfileGetFullPath(const char* section, const char* dirKey, const char* nameKey, TPath& path);
    int ProfileWritePath(const char* section, const char* key, TPath& path);
    int ProfileWriteFileName(const char* section, const char* key, TPath& path);

    int Flush() { return BaseFlush(); }

    TProfileFullPath& GetProfilePath() const { return path; }
    const char* GetFileName() const { return fileName; }
    const char* GetFullPath() const { return fullPath; }
    const char* GetHeaderVersion() const { return headerVersion; }
    int GetVersionMajor() const { return versionMajor; }
    int GetVersionMinor() const { return versionMinor; }
    int GetVersionRelease() const { return versionRelease; }
    int NeedsLock() const { return needsLock; }

protected:
    TProfileFullPath& path;
    char fileName[FileNameSize] = {};
    char fullPath[FullPathSize] = {};
    char headerVersion[HeaderSize] = {};
    int versionMajor = 0;
    int versionMinor = 0;
    int versionRelease = 0;
    int needsLock = 0;
};

// Copies every key of a section from one profile to another (the section is emptied first).
void CopySection(TProfile& from, TProfile& to, const char* section);

class TLockProfile {
public:
    explicit TLockProfile(TProfile& profile);
    ~TLockProfile();
    TLockProfile(const TLockProfile&) = delete;
    TLockProfile& operator=(const TLockProfile&) = delete;

private:
    TProfile& profile;
    bool locked = false;
};
