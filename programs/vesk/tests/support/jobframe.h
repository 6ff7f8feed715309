// A frame for the server's configuration jobs under test: a scratch installation, the frame with its
// log in a file, start-up marked complete, and file dialogs answered from a queue of paths.
#pragma once
#include "app/tests/support/testframe.h"
#include "platform/msgbox.h"
#include "platform/win/dialog.h"
#include "platform/win/testing.h"
#include "prof/registry.h"

#include <deque>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace kaztest {

class TJobFrameTest : public ::testing::Test {
protected:
    explicit TJobFrameTest(bool shortRoot = false) : install("VeskJobs", shortRoot) {}
    TTestInstall install;
    std::unique_ptr<TTestApplication> app;
    TZazFrameWindow* frame = nullptr;
    // Paths the next file dialogs choose; an empty queue cancels.
    std::deque<std::string> chosen;
    // What the file dialogs were shown with.
    std::vector<std::string> titles, filters, startDirs;
    std::string logPath = install.Path() + "/jobs.log";

    void SetUp() override {
        app = std::make_unique<TTestApplication>();
        app->InitInstance();
        frame = app->GetFrameWindow();
        ASSERT_NE(frame, nullptr);
        frame->GetMainLog().OpenFile(logPath.c_str());
        TAbortButton::SetStartupComplete();
        kazwin::SetDialogResponder([this](TDialog& d) {
            auto* fd = dynamic_cast<TOpenSaveDialog*>(&d);
            if (!fd) return IDCANCEL;
            titles.push_back(fd->GetCaption() ? fd->GetCaption() : "");
            filters.push_back(fd->GetData().Filter ? fd->GetData().Filter : "");
            startDirs.push_back(fd->GetData().InitialDir ? fd->GetData().InitialDir : "");
            if (chosen.empty()) return IDCANCEL;
            std::string path = chosen.front();
            chosen.pop_front();
            return fd->SetChosen(path.c_str()) ? IDOK : IDCANCEL;
        });
    }
    void TearDown() override {
        kazwin::SetDialogResponder(nullptr);
        kazplat::SetMessageBoxResponder(nullptr);
        if (app) {
            delete app->GetFrameWindow();
            app.reset();
        }
        kazwin::ProcessEvents();
    }
    std::string Log() {
        frame->GetMainLog().GetLogFile().WriteBuffer();
        return ReadFile(logPath);
    }
    TZazData& Reg() { return *frame->GetZazData(); }
    // The records of msgarea.ini as the registry holds them.
    TMsgAreaOptions Area(const char* tag) {
        TMsgAreaOptions a;
        Reg().jam.GetData(a, tag);
        return a;
    }
    TMsgBaseOptions Base(const char* tag) {
        TMsgBaseOptions b;
        Reg().jam.GetData(b, tag);
        return b;
    }
    std::string IniDir() const { return install.Root() + "/ini"; }
    // Saves what the registry's profiles hold and reads a file of the INI folder.
    std::string Ini(const std::string& name) { return install.Ini(name); }
    static int Count(const std::string& text, const std::string& part) {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
            n++;
        return n;
    }
};

} // namespace kaztest
