// What the framework's window tests share: an application and an owner window, responders reset
// after each test, a private run directory, and a translation file of their own.
#pragma once
#include "platform/msgbox.h"
#include "platform/win/application.h"
#include "platform/win/dialog.h"
#include "platform/win/testing.h"
#include "tools/testkit/capturelog.h"
#include "tools/testkit/scratch.h"
#include "util/langtrans.h"
#include <QApplication>
#include <QFocusEvent>
#include <QWidget>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace kaztest {

class TDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        App = new TApplication("AppDlg");
        Frame = new TWindow(nullptr, "Owner");
        Frame->Create();
        Frame->Show(SW_SHOWNORMAL);
    }
    void TearDown() override {
        kazwin::SetDialogResponder(nullptr);
        TLanguageTranslation::SetNoTranslation();
        delete Frame;
        delete App;
        kazwin::ProcessEvents();
    }
    // Turns on a translation (language "de") whose entries are "English" -> "translation" pairs.
    bool Translate(std::initializer_list<std::pair<const char*, const char*>> entries) {
        std::string body =
            "# Language: de\n# English name: German\n# Native name: Deutsch\n# Translators: Someone\n\n";
        for (auto& e : entries)
            body += std::string("\"") + e.first + "\"\nde: \"" + e.second + "\"\n\n";
        std::ofstream(Scratch / "lang_de.txt", std::ios::binary) << body;
        return TLanguageTranslation::SetTranslationFile(Log, (Scratch / "lang_de.txt").c_str(),
                                                        (Scratch / "language.idx").c_str(), "de", 0) == 1;
    }
    // The focus leaves the control as when the user tabs away.
    static void LeaveFocus(TWindow* control) {
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(control->GetWidget(), &out);
    }
    TApplication* App = nullptr;
    TWindow* Frame = nullptr;
    TScratchDir Scratch{"kaz-appdlg"};
    TCaptureLog Log;
};

} // namespace kaztest
