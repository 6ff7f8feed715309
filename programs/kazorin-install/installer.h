// The installer: copies the files that the distribution's install.ini lists into the root folder,
// checks their CRC-32 values, writes the product's section of kazorin.ini so that the server builds
// its configuration on its first start, and creates the desktop menu group. The steps run the same
// under windows, in a terminal and unattended; each front end answers the same questions.
#pragma once
#include <string>
#include <vector>

namespace kazinstall {

constexpr size_t kMaxPath = 255;            // longest folder or file path taken
constexpr const char* kProgramDir = "bin";  // where the programs go below the root
constexpr const char* kProduct = "Kazorin"; // the section of kazorin.ini without -S

// What the installer asks. Each front end (windows, terminal, unattended) answers it its own way.
class TInstallUi {
public:
    enum TAnswer { Ok, Back };
    enum TFileErrorAnswer { Retry = 1, Replace = 109, Skip = 110, Abort = 113 };

    struct TFileError {
        std::string description, source, destination, current, sourceDir, explanation;
    };

    virtual ~TInstallUi() = default;
    // "Welcome": true to install, false to quit.
    virtual bool Welcome() = 0;
    // "Source directory" (1102) or "Root directory" (1103): the folder as edited, OK or Back.
    virtual TAnswer AskDirectory(int resId, std::string& dir) = 0;
    // "Confirmation": true for Install, false for Back.
    virtual bool Confirm(const std::string& source, const std::string& root) = 0;
    // "Copying files": shown for the copy, updated per file, and its Abort button.
    virtual void CopyingShow() {}
    virtual void CopyingFile(const std::string& source, const std::string& dest,
                             const std::string& description) {}
    virtual void CopyingHide() {}
    // True once after the copying dialog's Abort was pressed.
    virtual bool TakeAbortRequest() { return false; }
    // A question: true for Yes (or OK with okCancel).
    virtual bool Ask(const std::string& text, const std::string& caption, bool okCancel) = 0;
    virtual TFileErrorAnswer FileError(const TFileError& error) = 0;
    // "Keep current configuration?": true for Yes.
    virtual bool KeepCurrent() = 0;
    // "Program Group": false for Skip; otherwise name holds the chosen or typed group.
    virtual bool SelectGroup(const std::vector<std::string>& groups, std::string& name) = 0;
    // "Success": true for "Start Kazorin now".
    virtual bool Success() = 0;
    // A message with one OK button.
    virtual void Message(const std::string& text, const std::string& caption) = 0;
    // Lets windows and DDE be served during long work.
    virtual void Pump() {}
};

// Installs one file: a copy into a temporary file in the destination folder, synced, then renamed
// over the destination, so a destination is either the old file or the whole new one.
class TInstall {
public:
    // Result bits, after the version-checking installer's flags the explanations are written for.
    enum : unsigned {
        TempFile = 0x1,
        CannotReadSrc = 0x4,
        FileInUse = 0x80,
        OutOfSpace = 0x100,
        AccessViolation = 0x200,
        CannotCreate = 0x800,
        CannotDelete = 0x1000,
        CannotRename = 0x2000,
        OutOfMemory = 0x8000,
        WriteProtect = 0x40,
    };

    TInstall(TInstallUi& ui, const std::string& sourceDir, const std::string& destDir);
    // 1 when installed or skipped, 0 to stop.
    int InstallFile(const std::string& description, const std::string& sourceName,
                    const std::string& destName);
    // The copy itself: 0 on success, else result bits; *error is the errno of the failure.
    unsigned Copy(const std::string& source, const std::string& dest, bool force, int* error);
    // The text of the error dialog's explanation field.
    static std::string Explain(unsigned result, int error, const std::string& sourceName,
                               const std::string& dest);

private:
    TInstallUi& ui_;
    std::string sourceDir_, destDir_;
};

struct TInstallOptions {
    std::string server = kProduct; // the section of kazorin.ini
    std::string source, root;      // given on the command line; empty: the usual proposals
};

class TZazInstall {
public:
    TZazInstall(TInstallUi& ui, const TInstallOptions& options);

    // Runs the steps from the welcome dialog to the end. True when everything was installed.
    bool Run();
    bool StartServer() const { return startServer_; }
    const std::string& SourceDir() const { return sourceDir_; }
    const std::string& RootDir() const { return rootDir_; }
    // The server program to start at the end.
    std::string ServerProgram() const;

    // The steps, also for tests.
    int CopyFiles();
    void UpdateConfiguration();
    int CreateProgramGroup();

private:
    std::string IniValue(const char* section, const std::string& key, size_t size);
    bool SetDirectory(std::string& target, const std::string& value, const char* what);

    TInstallUi& ui_;
    TInstallOptions options_;
    std::string startDir_, sourceDir_, rootDir_, installIni_;
    bool startServer_ = false;
    bool installed_ = false;
};

// The installer's texts.
std::string Upper(std::string text);

} // namespace kazinstall
