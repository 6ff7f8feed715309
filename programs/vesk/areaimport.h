// Area list jobs of the server: AREAS.BBS import and export, ECHOMAIL.NA descriptions, and the
// shared steps that store an imported area in a matching (or new "Echo%d") message base. A job
// lives for one command: the frame creates it, runs it and deletes it.
#pragma once
#include "fido/arealist.h"
#include "prof/msgarea.h"
#include "util/addrlist.h"
#include "util/file.h"
#include "util/ini.h"
#include "util/log.h"
#include "util/sysinfo.h"

#include <cstdint>
#include <memory>

class TAbortButton;
class TJamProfile;
class TMailerProfile;
class TNodeProfile;
class TPowerBBSForums;
class TProfilePath;
class TStringList;
class TZazFrameWindow;

class TImportAreas : public TLogOwner {
public:
    static constexpr unsigned LineSize = 500;
    static constexpr unsigned DirKeySize = kPathFieldSize - 1; // the folder last chosen, remembered whole

    explicit TImportAreas(TZazFrameWindow& frame);
    virtual ~TImportAreas();
    TImportAreas(const TImportAreas&) = delete;
    TImportAreas& operator=(const TImportAreas&) = delete;

    // The guarded, locked run of Initialize, Import, Finish and Uninitialize; 1 when Finish ran.
    int RunImport();

    virtual int Initialize();
    virtual void Uninitialize() {}
    virtual int Import() = 0;
    virtual void Finish();

    // The file dialog; the directory chosen is remembered in data.ini under the key.
    int SelectFile(const char* key, const char* defName, TZazFile& file, const char* title, int mustExist);
    int OpenImportFile(TZazFile& file);
    int CreateExportFile(TZazFile& file);

    // Area-storing steps shared by every import.
    void PrepareArea(const char* tag);
    // 0 when the line is to be skipped (no format or type, or a location without a file name).
    int SetAreaLocation(const char* location);
    void StoreImportedArea();
    int BaseMatches(TMsgBaseOptions& candidate);

    int GetTotal() const { return total; }
    int GetUpdated() const { return updated; }

protected:
    // Sets aF to the location's name cut to the field, made unique among the areas of the base's
    // folder, so that two areas never share one base file.
    void SetUniqueFileName(const char* name);
    void NoteFileUsed(const char* dir, const char* name, const char* tag);

    TZazFrameWindow& frame;
    TAbortButton& abortButton;
    TProfilePath& profilePath;
    TJamProfile& jamProfile;
    TNodeProfile& nodeProfile;
    TMailerProfile& mailerProfile;
    TProfile dataProfile;
    TMsgAreaList areaList;
    TSystemOptions system;
    TMsgAreaData area;
    int16_t areaExists = 0;
    TMsgBaseOptions newBase;
    std::unique_ptr<TStringList> baseTags;
    // "folder|name|tag" of every area file in use, to keep cut names apart.
    std::unique_ptr<TStringList> usedFiles;
    TZazGroups groups;
    int16_t total = 0;
    int16_t updated = 0;
};

class TImportAreasBbs : public TImportAreas {
public:
    explicit TImportAreasBbs(TZazFrameWindow& frame);
    ~TImportAreasBbs() override;

    // 1 when both files were written.
    int RunExport();

    int Initialize() override;
    void Uninitialize() override {}
    int Import() override;
    void Finish() override { TImportAreas::Finish(); }
    virtual int ExportInitialize();
    virtual int Export();
    virtual void ExportFinish() {}

    // Splits an area line: location, tag and links; 0 when the line holds no area.
    static int SplitLine(char* line, char*& location, char*& tag, char*& links);
    // Whether the line is the "system ! sysop" header; the two names are stripped in place.
    static int SplitHeader(char* line, char*& name, char*& sysop);

private:
    int ImportLine(char* line, TAddressList& allLinks);

    TFileBuffer areasFile;
    TFileBuffer echoFile;
    char line[LineSize + 1] = {};
    int16_t pendingLine = 0;
};

class TImportEchoTxt : public TImportAreas {
public:
    explicit TImportEchoTxt(TZazFrameWindow& frame);
    ~TImportEchoTxt() override;

    int Initialize() override;
    int Import() override;

    // Splits an ECHOMAIL.NA line into tag and description; 0 when it has none.
    static int SplitLine(char* line, char*& tag, char*& text);

private:
    TFileBuffer echoFile;
    char line[LineSize + 1] = {};
    std::unique_ptr<TPowerBBSForums> forums;
    int16_t forumsRead = 0;
};
