// The dialog base: where it is placed, what it translates, help on F1 and on its help button, and
// the surface that acts as an OK button.
#include "app/dialog.h"
#include "app/tests/dlgtest.h"
#include "app/tests/support/testframe.h"
#include <QLabel>
#include <QLineEdit>
#include <vector>

namespace {

kaztest::TPrivateRunDirectory privateRunDirectory;

using ZazDialogTest = kaztest::TDialogTest;

int Margin() {
    return 3 * GetSystemMetrics(SM_CYCAPTION) / 2;
}

// A dialog that records its place and answers with Cancel.
TRect PlaceOf(TDialog& dlg) {
    TRect at;
    kazwin::SetDialogResponder([&](TDialog& d) {
        at = d.GetWindowRect();
        return IDCANCEL;
    });
    dlg.Execute();
    return at;
}

TEST_F(ZazDialogTest, SubDialogCascadesFromItsParentDialog) {
    Frame->SetWindowPos(nullptr, 200, 150, 500, 400, SWP_NOZORDER);
    TZazDialog outer(Frame, 0);
    new TStatic(&outer, -1, "Outer", 0, 0, 0, 0);
    TRect inner, parent;
    kazwin::SetDialogResponder([&](TDialog& d) {
        parent = d.GetWindowRect();
        kazwin::SetDialogResponder([&](TDialog& sub) {
            inner = sub.GetWindowRect();
            return IDCANCEL;
        });
        TZazDialog sub(&d, 0);
        new TStatic(&sub, -1, "Inner", 0, 0, 0, 0);
        sub.Execute();
        return IDCANCEL;
    });
    outer.Execute();
    EXPECT_EQ(inner.left, parent.left + Margin() / 2);
    EXPECT_EQ(inner.top, parent.top + Margin() / 2);
}

TEST_F(ZazDialogTest, CentredOverTheMainWindowButNotAboveItsTopMargin) {
    // A low frame: centring would put the dialog's top above the frame's top plus the margin.
    Frame->SetWindowPos(nullptr, 100, 200, 600, 40, SWP_NOZORDER);
    TRect f = Frame->GetWindowRect();
    TZazDialog dlg(Frame, 0);
    new TStatic(&dlg, -1, "Centred", 0, 0, 300, 0);
    TRect at = PlaceOf(dlg);
    EXPECT_EQ(at.top, f.top + Margin());
    EXPECT_NEAR(at.left + at.Width() / 2, f.left + f.Width() / 2, 1);
}

TEST_F(ZazDialogTest, KeptOnTheScreen) {
    int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    {
        // Over a frame in the far corner: pulled back inside the margins.
        Frame->SetWindowPos(nullptr, sw - 100, sh - 60, 400, 300, SWP_NOZORDER);
        TZazDialog dlg(Frame, 0);
        new TStatic(&dlg, -1, "Corner", 0, 0, 300, 0);
        TRect at = PlaceOf(dlg);
        EXPECT_EQ(at.right, sw - Margin());
        EXPECT_EQ(at.bottom, sh - 2 * Margin());
    }
    {
        // Wider than the screen: the left edge stays one margin inside.
        Frame->SetWindowPos(nullptr, 0, 0, 400, 300, SWP_NOZORDER);
        TZazDialog dlg(Frame, 0);
        new TStatic(&dlg, -1, "Wide", 0, 0, sw + 200, 0);
        TRect at = PlaceOf(dlg);
        EXPECT_EQ(at.left, Margin());
        EXPECT_GE(at.top, Margin());
    }
}

TEST_F(ZazDialogTest, CaptionAndButtonTextsTranslatedEditsKept) {
    ASSERT_TRUE(Translate({{"Options", "Optionen"},
                           {"&Name:", "&Name (de):"},
                           {"Cancel", "Abbrechen"},
                           {"keep me", "changed"}}));
    App->SetDialog(5, {"Options",
                       {{TDialogItemRes::Static, -1, "&Name:"},
                        {TDialogItemRes::Edit, 11},
                        {TDialogItemRes::CheckBox, 12, "Untranslated"},
                        {TDialogItemRes::DefPushButton, IDOK, "OK"},
                        {TDialogItemRes::PushButton, IDCANCEL, "Cancel"}}});
    TZazDialog dlg(Frame, 5);
    auto* edit = new TEdit(&dlg, 11, 20);
    std::string label, cancel, box, text;
    kazwin::SetDialogResponder([&](TDialog& d) {
        char buf[64];
        for (TWindow* c : d.GetChildren())
            if (c->GetId() == -1) {
                c->GetWindowText(buf, sizeof buf);
                label = buf;
            }
        d.GetControl(IDCANCEL)->GetWindowText(buf, sizeof buf);
        cancel = buf;
        d.GetControl(12)->GetWindowText(buf, sizeof buf);
        box = buf;
        edit->GetText(buf, sizeof buf);
        text = buf;
        return IDCANCEL;
    });
    edit->SetText("keep me");
    dlg.Execute();
    EXPECT_STREQ(dlg.GetCaption(), "Optionen");
    EXPECT_EQ(label, "&Name (de):");
    EXPECT_EQ(cancel, "Abbrechen");
    EXPECT_EQ(box, "Untranslated"); // no translation: the English text stays
    EXPECT_EQ(text, "keep me");
}

// A program's frame whose help records the topics it is asked for (hasHelp 0: a program
// without help).
class THelpFrame : public kaztest::TTestFrame {
public:
    using TTestFrame::TTestFrame;
    int ShowContextHelp(unsigned long topic) override {
        if (hasHelp) Topics.push_back(topic);
        return hasHelp;
    }
    int hasHelp = 1;
    std::vector<unsigned long> Topics;
};
class THelpApplication : public kaztest::TTestApplication {
public:
    TZazFrameWindow* CreateFrameWindow() override { return new THelpFrame(*this); }
};

// The help button and F1 ask the program's frame for the dialog's topic; without a frame, or
// when the program has no help, the dialog asks "What's this?".
TEST_F(ZazDialogTest, HelpButtonAndF1AskTheFrameForTheDialogsTopic) {
    App->SetDialog(
        2230, {"Event time", {{TDialogItemRes::Edit, 11}, {TDialogItemRes::PushButton, IDHELP, "&Help"}}});
    struct Case {
        const char* what;
        bool frame;
        int hasHelp;
        std::vector<unsigned long> topics;
        size_t boxes;
    } cases[] = {
        {"no frame", false, 0, {}, 2},
        {"a frame without help", true, 0, {}, 2},
        {"a frame with help", true, 1, {2230, 2230}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kaztest::TTestInstall install;
        std::unique_ptr<THelpApplication> app;
        THelpFrame* frame = nullptr;
        if (c.frame) {
            app = std::make_unique<THelpApplication>();
            frame = kaztest::ShowTestFrame<THelpFrame>(*app);
            ASSERT_NE(frame, nullptr);
            frame->hasHelp = c.hasHelp;
        }
        std::vector<std::pair<std::string, std::string>> boxes;
        auto old = kazplat::SetMessageBoxResponder([&](const kazplat::TMessageBoxRequest& r) {
            boxes.push_back({r.text, r.caption});
            return IDOK;
        });
        TZazDialog dlg(Frame, 2230);
        new TEdit(&dlg, 11, 10);
        kazwin::SetDialogResponder([&](TDialog& d) {
            static_cast<TButton*>(d.GetControl(IDHELP))->Click();
            kazwin::SendKey(d.GetControl(11), VK_F1);
            return IDCANCEL;
        });
        dlg.Execute();
        kazplat::SetMessageBoxResponder(old);
        if (frame) EXPECT_EQ(frame->Topics, c.topics);
        ASSERT_EQ(boxes.size(), c.boxes);
        for (auto& [text, caption] : boxes) {
            EXPECT_EQ(text, "What's this?");
            EXPECT_EQ(caption, "TZazDialog::CmZazHelp()");
        }
        app.reset();
        kazwin::ProcessEvents();
    }
}

class TPressDialog : public TZazDialog {
public:
    TPressDialog(TWindow* parent) : TZazDialog(parent, 0) {
        PressSurface = true;
        new TStatic(this, -1, "Click anywhere", 0, 0, 200, 0);
    }
};

void Mouse(TWindow* w, QEvent::Type type, QPoint p) {
    Qt::MouseButton b = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(p), QPointF(w->GetWidget()->mapToGlobal(p)), b,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton),
                  Qt::NoModifier);
    QApplication::sendEvent(w->GetWidget(), &e);
}

TEST_F(ZazDialogTest, PressSurfaceClosesWithOkOnlyWhenReleasedInside) {
    TPressDialog dlg(Frame);
    bool pressed = false, releasedOutside = false;
    int ticks = 0;
    UINT_PTR timer = 0;
    kazwin::SetDialogResponder([&](TDialog& d) {
        auto& p = static_cast<TPressDialog&>(d);
        Mouse(&d, QEvent::MouseButtonPress, QPoint(5, 5));
        pressed = p.IsPressed();
        Mouse(&d, QEvent::MouseMove, QPoint(-20, -20));
        Mouse(&d, QEvent::MouseButtonRelease, QPoint(-20, -20));
        releasedOutside = !p.IsPressed();
        // Nothing was posted: the dialog still runs a while later; then a press inside ends it.
        timer = kazplat::SetTimer(nullptr, 0, 10, [&](HWND, UINT_PTR, uint64_t) {
            if (++ticks != 3) return;
            Mouse(&p, QEvent::MouseButtonPress, QPoint(5, 5));
            Mouse(&p, QEvent::MouseButtonRelease, QPoint(6, 6));
        });
        return kazwin::KeepOpen;
    });
    EXPECT_EQ(dlg.Execute(), IDOK);
    KillTimer(nullptr, timer);
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(releasedOutside);
    EXPECT_GE(ticks, 3);
}

} // namespace
