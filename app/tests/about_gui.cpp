// The about box, the choice of the help file, context help for windows and dialogs, and the web
// commands, with the desktop's opener replaced by a recorder.
#include "app/about.h"
#include "app/tests/dlgtest.h"
#include "platform/win/shell.h"
#include "util/version.h"
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

kaztest::TPrivateRunDirectory privateRunDirectory;

class AboutTest : public kaztest::TDialogTest {
protected:
    void SetUp() override {
        TDialogTest::SetUp();
        Doc = Scratch / "doc";
        std::filesystem::create_directories(Doc);
        kazwin::SetShellLauncher([this](const kazwin::TShellRequest& r) {
            Urls.push_back(kazwin::ShellUrl(r));
            return true;
        });
        kazplat::SetMessageBoxResponder([this](const kazplat::TMessageBoxRequest& r) {
            Boxes.push_back(r);
            return IDOK;
        });
    }
    void TearDown() override {
        kazwin::SetShellLauncher(nullptr);
        kazplat::SetMessageBoxResponder(nullptr);
        TDialogTest::TearDown();
    }
    // The about box's texts by id.
    std::map<int, std::string> AboutTexts() {
        std::map<int, std::string> texts;
        kazwin::SetDialogResponder([&](TDialog& d) {
            for (int id : {101, 102, 103, 104, 105, 106, 107, 108}) {
                char buf[200] = "";
                if (auto* s = dynamic_cast<TStatic*>(d.GetControl(id))) s->GetText(buf, sizeof buf);
                texts[id] = buf;
            }
            return IDOK;
        });
        KazorinAboutDialog(Frame);
        return texts;
    }
    std::string Doc;
    std::vector<std::string> Urls;
    std::vector<kazplat::TMessageBoxRequest> Boxes;
};

TEST_F(AboutTest, AboutBoxUnderEnglish) {
    auto t = AboutTexts();
    TKazorinVersion& v = TKazorinVersion::GetKazorinVersion();
    EXPECT_EQ(t[101], v.kind);
    EXPECT_EQ(t[102], v.productVersion);
    EXPECT_EQ(t[103], std::string(XOsVersionInfo().text) + " version");
    EXPECT_EQ(t[106], "Foreign language translation files");
    EXPECT_NE(t[107].find(KazorinDownloadPage), std::string::npos);
    EXPECT_EQ(t[108], "");
}

TEST_F(AboutTest, AboutBoxNamesTheTranslator) {
    ASSERT_TRUE(Translate(
        {{"Translated to German language by", "Ins Deutsche uebersetzt von"}, {"Translator", "Jonas J."}}));
    auto t = AboutTexts();
    EXPECT_EQ(t[106], "Ins Deutsche uebersetzt von");
    EXPECT_EQ(t[107], "Jonas J.");
    EXPECT_EQ(t[108], ""); // "Translator2" has no translation
}

TEST_F(AboutTest, ClickAnywhereClosesTheAboutBox) {
    int result = 0;
    kazwin::SetDialogResponder([](TDialog& d) {
        QWidget* w = d.GetControl(102)->GetWidget();
        QPoint p = w->mapTo(d.GetWidget(), QPoint(2, 2));
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent e(type, QPointF(p), QPointF(d.GetWidget()->mapToGlobal(p)), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(d.GetWidget(), &e);
        }
        return kazwin::KeepOpen;
    });
    TAboutDlg dlg(Frame);
    result = dlg.Execute();
    EXPECT_EQ(result, IDOK);
}

TEST_F(AboutTest, HelpFileFollowsTheLanguage) {
    TKazorinHelp help(*Frame, Log, Doc);
    std::ofstream(Doc + "/kazorin.html") << "<html></html>";
    std::string path;
    EXPECT_EQ(help.GetKazorinHelpFile(path), 1);
    EXPECT_EQ(path, Doc + "/kazorin.html");
    ASSERT_TRUE(Translate({}));
    EXPECT_EQ(help.GetKazorinHelpFile(path), 1); // no page of the language yet
    EXPECT_EQ(path, Doc + "/kazorin.html");
    std::ofstream(Doc + "/zaz_de.html") << "<html></html>";
    EXPECT_EQ(help.GetKazorinHelpFile(path), 1);
    EXPECT_EQ(path, Doc + "/zaz_de.html");
    EXPECT_TRUE(Boxes.empty());
}

TEST_F(AboutTest, MissingHelpFileIsLoggedAndShown) {
    TKazorinHelp help(*Frame, Log, Doc);
    Frame->SendCommand(TKazorinHelp::CmHelpContents);
    EXPECT_TRUE(Urls.empty());
    EXPECT_TRUE(Log.Has("Help file does not exist: " + Doc + "/kazorin.html"));
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].caption, TKazorinVersion::GetKazorinVersion().kind);
    EXPECT_TRUE(Boxes[0].type & MB_ICONHAND);
}

TEST_F(AboutTest, ContextHelpOpensTheTopicOfTheWindowOrDialog) {
    std::ofstream(Doc + "/kazorin.html") << "<html></html>";
    std::string page = "file://" + Doc + "/kazorin.html";
    TKazorinHelp help(*Frame, Log, Doc);
    unsigned long active = 0;
    help.ActiveTopic = [&] { return active; };
    Frame->SendCommand(TKazorinHelp::CmHelpContext); // no child window: the contents
    active = 1031;
    Frame->SendCommand(TKazorinHelp::CmHelpContext);
    help.ShowContextHelp(2230); // a dialog's topic, which the program's frame passes on
    EXPECT_EQ(Urls, (std::vector<std::string>{page, page + "#1031", page + "#2230"}));
}

TEST_F(AboutTest, WebPagesAndDocuments) {
    std::ofstream(Doc + "/info.htm") << "<html></html>";
    TKazorinHelp help(*Frame, Log, Doc);
    for (unsigned id = 570; id <= 573; ++id)
        Frame->SendCommand(id);
    EXPECT_EQ(Urls,
              (std::vector<std::string>{KazorinWebPage, KazorinDownloadPage, "file://" + Doc + "/info.htm"}));
    EXPECT_TRUE(Log.Has(std::string("Openning Web Page: ") + KazorinWebPage));
    EXPECT_TRUE(Log.Has("Can't open Web Page: " + Doc + "/history.htm"));
}

} // namespace
