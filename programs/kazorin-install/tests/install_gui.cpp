// The installer's dialogs, offscreen, answered by a responder: the whole sequence with Back, Help,
// the group dialog's list, and the file error dialog's explanation.
#include "platform/win/application.h"
#include "platform/win/dialog.h"
#include "platform/win/frame.h"
#include "platform/win/shell.h"
#include "platform/win/testing.h"
#include "programs/kazorin-install/installui.h"
#include "support/distribution.h"
#include "util/dde.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using installtest::TDistribution;

std::string EditText(TDialog& d, int id) {
    auto* c = dynamic_cast<TStatic*>(d.GetControl(id));
    if (!c) return "<none>";
    char buf[512] = {};
    c->GetText(buf, sizeof buf);
    return buf;
}

TEST(InstallerWindows, RunsTheDialogSequence) {
    kaztest::TPrivateRunDirectory run;
    TDistribution d;
    // The source dialog is expected to propose the current folder, while install.ini names
    // /nonexistent/source. That makes this change of folder part of the test's input.
    ASSERT_EQ(chdir(d.dist.c_str()), 0);
    TApplication app("KazorinInstall");
    TDdeInstance dde(nullptr);
    kazinstall::RegisterInstallDialogs();
    TFrameWindow* frame = kazinstall::MakeInstallFrame();
    app.SetMainWindow(frame);
    ASSERT_TRUE(frame->Create());

    // Help requests end up in this list instead of a viewer; returning true tells the caller that
    // the launch worked.
    std::vector<kazwin::TShellRequest> help;
    kazwin::SetShellLauncher([&](const kazwin::TShellRequest& r) {
        help.push_back(r);
        return true;
    });
    std::vector<int> shown;
    std::vector<std::string> sourceShown, groups;
    const std::string typedRoot = d.scratch / "typed";
    // Plays the user: it is called with each dialog and its return value is the answer. The id is
    // recorded before the switch, so a dialog nobody expected is cancelled and still appears in
    // shown.
    kazwin::SetDialogResponder([&](TDialog& dlg) -> int {
        const int id = dlg.GetResId().GetInt();
        shown.push_back(id);
        switch (id) {
        case 1101:
            return IDOK;
        case 1102:
            sourceShown.push_back(EditText(dlg, 103));
            // The text was pushed just above, so size 1 means the first visit and size 2 the
            // return after Back.
            if (sourceShown.size() == 1) {
                // Help first, then Back with an edited folder: the welcome comes again and the
                // source dialog shows the edited text.
                dlg.EvCommand(12, nullptr, BN_CLICKED);
                kazwin::SetControlText(dlg.GetControl(103), "/edited/source");
                // 2 is the answer that leads back here: shown has 1101 again after the first 1102.
                return 2;
            }
            // The second visit finds /edited/source in the field and must put the real
            // distribution back, because the files are copied from there.
            kazwin::SetControlText(dlg.GetControl(103), d.dist.c_str());
            return IDOK;
        case 1103:
            // This differs from the RootDir in install.ini, so files found below typedRoot prove
            // that the dialog's text was used.
            kazwin::SetControlText(dlg.GetControl(104), typedRoot.c_str());
            return IDOK;
        case 1110:
            // This dialog must show both folders chosen earlier, the source from 1102 and the root
            // from 1103.
            EXPECT_EQ(EditText(dlg, 103), d.dist);
            EXPECT_EQ(EditText(dlg, 104), typedRoot);
            return IDOK;
        case 1111:
            // If control 114 were no combo box, groups would stay empty and the comparison with
            // "Kazorin" below would fail.
            if (auto* combo = dynamic_cast<TComboBox*>(dlg.GetControl(114)))
                for (int i = 0; i < combo->GetCount(); ++i) {
                    char buf[64] = {};
                    combo->GetString(buf, i);
                    groups.push_back(buf);
                }
            return IDOK;
        case 1107:
            // Declining the last dialog doesn't undo the install: Run() still returns true, and
            // only StartServer() turns false.
            return IDCANCEL;
        }
        return IDCANCEL;
    });
    kazinstall::TWindowUi ui(frame);
    kazinstall::TZazInstall install(ui, {});
    EXPECT_TRUE(install.Run());
    EXPECT_FALSE(frame->CanClose()) << "the main window refuses to close while the installer runs";
    kazinstall::InstallFinished(frame);
    EXPECT_TRUE(frame->CanClose());
    EXPECT_FALSE(install.StartServer());
    // Both hooks capture locals of this test by reference, so they are removed before those locals
    // go out of scope.
    kazwin::SetDialogResponder(nullptr);
    kazwin::SetShellLauncher(nullptr);

    // The Help click adds no entry, since it is handled while 1102 is still open; Back accounts
    // for the second 1101 and 1102.
    EXPECT_EQ(shown, (std::vector<int>{1101, 1102, 1101, 1102, 1103, 1110, 1111, 1107}));
    ASSERT_EQ(sourceShown.size(), 2u);
    EXPECT_EQ(sourceShown[0], d.dist) << "the source proposed is the folder the installer started in";
    EXPECT_EQ(sourceShown[1], "/edited/source") << "Back keeps the edited source folder";
    ASSERT_EQ(help.size(), 1u);
    EXPECT_EQ(help[0].HelpData, 1102u);
    EXPECT_EQ(groups, std::vector<std::string>{"Kazorin"});
    EXPECT_EQ(access((typedRoot + "/bin/vesk").c_str(), X_OK), 0);
    EXPECT_EQ(access((d.data + "/applications/kazorin-kazorin-16-vesk.desktop").c_str(), F_OK), 0);
    frame->Destroy();
}

TEST(InstallerFiles, CopyFailuresAreExplained) {
    kaztest::TScratchDir t("kazinst");
    installtest::Write(t / "src/a.bin", "data");
    struct TNoUi : kazinstall::TInstallUi {
        bool Welcome() override { return false; }
        TAnswer AskDirectory(int, std::string&) override { return Ok; }
        bool Confirm(const std::string&, const std::string&) override { return false; }
        bool Ask(const std::string&, const std::string&, bool) override { return true; }
        TFileErrorAnswer FileError(const TFileError& e) override {
            errors.push_back(e);
            // The error is stored first, so the first call sees size 1 and answers Retry, and a
            // later call answers Skip.
            return errors.size() == 1 ? Retry : Skip;
        }
        bool KeepCurrent() override { return true; }
        bool SelectGroup(const std::vector<std::string>&, std::string&) override { return false; }
        bool Success() override { return false; }
        void Message(const std::string&, const std::string&) override {}
        std::vector<TFileError> errors;
    } ui;
    kazinstall::TInstall install(ui, t / "src", t / "missing-folder");
    // The destination folder does not exist: the temporary copy cannot be made. Retry, then Skip.
    EXPECT_EQ(install.InstallFile("A file", "a.bin", "a.bin"), 1);
    // One error per attempt: Retry copies again and fails the same way, then Skip ends it.
    // InstallFile returned 1 even so.
    ASSERT_EQ(ui.errors.size(), 2u);
    const std::string& text = ui.errors[0].explanation;
    // With start position 0, rfind can match only at the beginning, which makes this a prefix
    // test.
    EXPECT_EQ(text.rfind("Error installing " + t / "missing-folder/a.bin (a.bin).", 0), 0u) << text;
    EXPECT_NE(text.find("The function cannot create the temporary file."), std::string::npos) << text;
    EXPECT_NE(text.find("(No such file or directory)"), std::string::npos) << text;
    EXPECT_EQ(ui.errors[0].current, "none");

    const std::string full = kazinstall::TInstall::Explain(
        kazinstall::TInstall::OutOfSpace | kazinstall::TInstall::CannotCreate, ENOSPC, "a.bin", "/r/a.bin");
    EXPECT_LT(full.find("insufficient disk space"), full.find("The specific error may be described")) << full;
    EXPECT_NE(full.find("(No space left on device)"), std::string::npos);

    // A good copy replaces the destination whole and leaves no temporary file behind.
    installtest::Write(t / "dst/a.bin", "old and longer");
    kazinstall::TInstall good(ui, t / "src", t / "dst");
    // The result 1 also follows a Skip, so the content check below is what proves the copy.
    EXPECT_EQ(good.InstallFile("A file", "a.bin", "a.bin"), 1);
    // The old text is longer on purpose: writing 4 bytes over its 14 without truncation would
    // leave "dataand longer".
    EXPECT_EQ(kaztest::ReadFile(t / "dst/a.bin"), "data");
    EXPECT_EQ(installtest::Listing(t / "dst"), std::set<std::string>{"a.bin"});
}

} // namespace
