// The installer's three front ends: unattended (answers from the command line), a terminal (prompts
// with the same answers as defaults), and windows (the installer's dialogs).
#pragma once
#include "programs/kazorin-install/installer.h"

#include <cstdio>
#include <memory>

class TWindow;
class TFrameWindow;

namespace kazinstall {

// The answers an unattended run gives.
struct TBatchAnswers {
    bool replace = false;   // replace files that ask before being replaced
    bool ignoreCrc = false; // install a file whose CRC-32 does not match
    bool newConfig = false; // write new INI files over an existing configuration
    bool skipGroup = false; // make no desktop menu group
    bool start = false;     // start the server at the end
    std::string group;      // the menu group; empty: the one proposed
};

// Answers every question from its answers, writing each question and answer to out. It installs
// once: a stopped copy ends the run instead of starting over.
class TBatchUi : public TInstallUi {
public:
    TBatchUi(const TBatchAnswers& answers, FILE* out) : answers_(answers), out_(out) {}
    bool Welcome() override;
    TAnswer AskDirectory(int resId, std::string& dir) override;
    bool Confirm(const std::string& source, const std::string& root) override;
    void CopyingFile(const std::string& source, const std::string& dest,
                     const std::string& description) override;
    bool Ask(const std::string& text, const std::string& caption, bool okCancel) override;
    TFileErrorAnswer FileError(const TFileError& error) override;
    bool KeepCurrent() override;
    bool SelectGroup(const std::vector<std::string>& groups, std::string& name) override;
    bool Success() override;
    void Message(const std::string& text, const std::string& caption) override;

protected:
    // The unattended answer of a question.
    bool DefaultAnswer(const std::string& text, const std::string& caption) const;

    TBatchAnswers answers_;
    FILE* out_;
    int welcomes_ = 0;
};

// Asks in the terminal; an empty answer (or the end of the input) takes the unattended answer.
class TTerminalUi : public TBatchUi {
public:
    TTerminalUi(const TBatchAnswers& answers, FILE* in, FILE* out) : TBatchUi(answers, out), in_(in) {}
    bool Welcome() override;
    TAnswer AskDirectory(int resId, std::string& dir) override;
    bool Confirm(const std::string& source, const std::string& root) override;
    bool Ask(const std::string& text, const std::string& caption, bool okCancel) override;
    TFileErrorAnswer FileError(const TFileError& error) override;
    bool KeepCurrent() override;
    bool SelectGroup(const std::vector<std::string>& groups, std::string& name) override;
    bool Success() override;

private:
    // One line of input; false at the end of the input.
    bool ReadLine(const char* prompt, std::string& line);
    bool YesNo(const std::string& prompt, bool byDefault);

    FILE* in_;
};

// The dialogs, modal over the installer's main window.
class TWindowUi : public TInstallUi {
public:
    explicit TWindowUi(TWindow* owner) : owner_(owner) {}
    bool Welcome() override;
    TAnswer AskDirectory(int resId, std::string& dir) override;
    bool Confirm(const std::string& source, const std::string& root) override;
    void CopyingShow() override;
    void CopyingFile(const std::string& source, const std::string& dest,
                     const std::string& description) override;
    void CopyingHide() override;
    bool TakeAbortRequest() override;
    bool Ask(const std::string& text, const std::string& caption, bool okCancel) override;
    TFileErrorAnswer FileError(const TFileError& error) override;
    bool KeepCurrent() override;
    bool SelectGroup(const std::vector<std::string>& groups, std::string& name) override;
    bool Success() override;
    void Message(const std::string& text, const std::string& caption) override;
    void Pump() override;

private:
    TWindow* owner_;
    class TCopying;
    TCopying* copying_ = nullptr;
};

// Registers the installer's dialogs with the application.
void RegisterInstallDialogs();

// The installer's main window: the product name painted on its client. It refuses to close until
// InstallFinished.
TWindow* MakeInstallClient();
TFrameWindow* MakeInstallFrame();
void InstallFinished(TFrameWindow* frame);

} // namespace kazinstall
