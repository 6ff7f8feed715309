// DOS paths and the operations on names: TPath (whole and split path, searches, copy, rename,
// directories, free names by numbering), XPath, the generators of new names (TUniqueFileName,
// TTempFiles, TMakeShortName), mail archive names and the current-directory helpers.
// A text that does not fit its field is refused (the result is 0 and the field empty), never cut.
#pragma once
#include "platform/dospath.h"
#include "util/file.h"

#include <cstdint>

class XLogBase;
class TLogWrite;
class TStringCat;

class TPath {
public:
    static constexpr unsigned PathSize = kPathFieldSize;
    static constexpr unsigned NameExtSize = 14;
    static constexpr unsigned DriveSize = 3;
    static constexpr unsigned DirSize = kPathFieldSize;
    static constexpr unsigned NameSize = 9;
    static constexpr unsigned ExtSize = 5;
    // Every attribute except the volume label.
    static constexpr unsigned SearchAttributes = kazplat::kDosAttrReadOnly | kazplat::kDosAttrHidden |
                                                 kazplat::kDosAttrSystem | kazplat::kDosAttrDirectory |
                                                 kazplat::kDosAttrArchive;

    TPath() = default;

    void Clear();
    // Directory and name; with own set, a name with a drive or directory of its own overrides the
    // directory. 0 when the result does not fit (the path is then empty).
    int SetPath(const char* dir, const char* name, int own);
    int SetPath(const TPath& dir, const char* name, int own);
    int SetExt(const char* ext);
    // Drive and directory into buf; an empty text when they do not fit.
    char* GetDirectory(char* buf, int size) const;
    int MergePath();

    int FindFirst();
    int FindNext();
    static int Exist(const char* name);
    int Exist() const { return Exist(path); }
    int Remove();
    int RemoveAllFiles();
    int Truncate();
    int CopyFile(const char* target);
    int Rename(const char* target);
    int CreatePath() const;
    int RemovePath() const;
    int GetFileTime();
    int SetFileTime();
    int CheckFileTime(long time) const;
    int FindUniqueFile(int inName);
    int RenameExt(const char* ext);
    int IsNameDigits() const;

    const char* GetPath() const { return path; }
    const char* GetNameExt() const { return nameExt; }
    const char* GetDrive() const { return drive; }
    const char* GetDir() const { return dir; }
    const char* GetName() const { return name; }
    const char* GetExt() const { return ext; }
    long GetSize() const { return size; }
    unsigned long GetTime() const { return time; }
    void SetTime(unsigned long t) { time = uint32_t(t); }
    int IsValid() const { return valid; }
    int IsSearching() const { return searching; }

private:
    // Takes drive, directory, name and extension of a text; false when one does not fit.
    static bool Split(const char* text, char* drv, char* directory, char* nm, char* ex);
    int TakeFound();

    char path[PathSize] = {};
    char nameExt[NameExtSize] = {};
    char drive[DriveSize] = {};
    char dir[DirSize] = {};
    char name[NameSize] = {};
    char ext[ExtSize] = {};
    int32_t size = 0;
    uint32_t time = 0;
    int16_t valid = 0;
    int16_t searching = 0;
    kazplat::DosFindData search;
};

class XPath {
public:
    static constexpr unsigned PathSize = 260;

    XPath() = default;
    explicit XPath(const char* text) { SetPath(text); }
    XPath(const char* dir, const char* name) { SetPath(dir, name); }

    const char* SetPath(const char* dir, const char* name);
    const char* SetPath(const char* text);
    void AddEndingSlash();
    void StripEndingSlash();
    void LowerCase();
    void SetLowerCase(int on) { lowerCase = int16_t(on ? 1 : 0); }

    const char* GetPath() const { return path; }
    operator const char*() const { return path; }

private:
    int16_t lowerCase = 1;
    char path[PathSize] = {};
};

// Names for mail files that no program of the system has handed out before.
class TUniqueFileName {
public:
    static constexpr unsigned ExtSize = 5;
    static constexpr unsigned DirSize = kPathFieldSize;
    static constexpr int MaxTries = 1000;

    TUniqueFileName(const char* ext, const char* dir);
    int SetExt(const char* ext);
    int SetDirectory(const char* dir);
    // Claims the next unique name as an empty file.
    int GetFileName(TPath& path, XLogBase* log);
    // Puts a finished file under the next unique name in one step: the rename never replaces, so
    // a name taken meanwhile by another program passes on to the next. file then holds the new name.
    int RenameFile(TPath& file, XLogBase* log);
    // Creates the next unique name exclusively and keeps it open in file.
    int CreateFile(TZazFile& file, TZazFile::TAccess access, TZazFile::TShare share, XLogBase* log,
                   bool ownerOnly = false);

    const char* GetExt() const { return ext; }
    const char* GetDirectory() const { return directory; }

private:
    template <class Take> int TakeName(TPath& path, XLogBase* log, Take take);

    char ext[ExtSize] = {};
    char directory[DirSize] = {};
};

class TTempFiles {
public:
    static constexpr unsigned DirSize = kPathFieldSize;

    int SetDir(const char* dir);
    int GetPath(TPath& path);
    int GetPath(TPath& path, const char* ext);

private:
    char directory[DirSize] = {};
    uint16_t last = 0;
};

// 8.3 names made from long ones that no file of the target directory carries.
class TMakeShortName {
public:
    TMakeShortName(TLogWrite& log, const char* dir);
    int MakeName(const char* longName, char* buf, int size);

private:
    // Whether no file of the target directory has this name with any extension.
    bool IsFree(const char* candidate) const;

    TLogWrite& log;
    TPath target;
    char work[kPathFieldSize] = {};
};

int IsXmailArchiveName(const char* name);

class TFileNames {
public:
    static TStringCat& StripPath(TStringCat& out, const char* paths);
};

class TCurrentDirectory {
public:
    static constexpr unsigned DirSize = kPathFieldSize;

    TCurrentDirectory() = default;
    int GetCurrent();
    int SetCurrent(const char* dir);
    const char* GetDirectory() const { return directory; }

protected:
    char directory[DirSize] = {};
};

class TOriginalDirectory : public TCurrentDirectory {
public:
    explicit TOriginalDirectory(int restore);
    ~TOriginalDirectory();

private:
    int16_t restore;
};

int ChangeToProgramDirectory(const char* commandLine);
