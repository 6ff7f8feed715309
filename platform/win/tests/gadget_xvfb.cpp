// Status bar text gadgets on a real X display, where a changed text repaints only its gadget: a
// text replaced by a shorter one or by a hint leaves no pixels of the old, and a gadget sized for N
// characters shows N digits whole.
#include "platform/win/application.h"
#include "platform/win/frame.h"
#include "platform/win/gadget.h"
#include "platform/win/testing.h"
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// What the X server shows of the widget now (not a fresh rendering of it).
QImage OnScreen(QWidget* w) {
    kazwin::ProcessEvents();
    QPoint g = w->mapToGlobal(QPoint(0, 0));
    return QGuiApplication::primaryScreen()->grabWindow(0, g.x(), g.y(), w->width(), w->height()).toImage();
}

struct StatusBarOnScreen : ::testing::Test {
    TApplication app{"GadgetsX"};
    TDecoratedMDIFrame* frame = new TDecoratedMDIFrame("Gadgets", 0, *new TMDIClient);
    TStatusBar* status = new TStatusBar(frame);
    TTextGadget* clock = new TTextGadget(7, TGadget::Recessed, TTextGadget::Left, 8);
    TTextGadget* wide = new TTextGadget(8, TGadget::Recessed, TTextGadget::Center, 20);

    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        status->Insert(*clock);
        status->Insert(*wide);
        frame->Insert(*status, TDecoratedFrame::Bottom);
        ASSERT_TRUE(frame->Create());
        frame->GetWidget()->resize(700, 300);
        frame->Show(SW_SHOWNORMAL);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame->GetWidget()->window()));
        kazwin::ProcessEvents(20);
    }
    void TearDown() override {
        frame->Destroy(0);
        kazwin::ProcessEvents(20);
        delete frame;
        kazwin::ProcessEvents();
    }
};

TEST_F(StatusBarOnScreen, AReplacedTextLeavesNothingOfTheOld) {
    struct Case {
        const char* what;
        std::function<void(const char*)> set;
        QWidget* widget;
        const char* longText;
        const char* shortText;
    };
    TTextGadget* message = dynamic_cast<TTextGadget*>(status->FirstGadget());
    ASSERT_NE(message, nullptr);
    std::vector<Case> cases = {
        {"clock", [&](const char* t) { clock->SetText(t); }, clock->GetQWidget(), "06:33:33", "1:1"},
        {"message text", [&](const char* t) { status->SetText(t); }, message->GetQWidget(),
         "Kazorin 0.400 linux", "Ok"},
        {"hint over the message", [&](const char* t) { status->SetHintText(t); }, message->GetQWidget(),
         "Exit the program and all its windows", "Ok"},
    };
    for (const Case& c : cases) {
        auto* label = qobject_cast<QLabel*>(c.widget);
        ASSERT_NE(label, nullptr) << c.what;
        c.set("");
        QImage blank = OnScreen(label);
        c.set(c.longText);
        QImage full = OnScreen(label);
        EXPECT_NE(full, blank) << c.what << ": the text is not on the screen";
        c.set("");
        EXPECT_EQ(OnScreen(label), blank) << c.what << ": an emptied text left pixels";
        // A shorter text: right of it the gadget is as blank as before.
        c.set(c.longText);
        OnScreen(label);
        c.set(c.shortText);
        QImage shorter = OnScreen(label);
        int from =
            label->contentsRect().left() + QFontMetrics(label->font()).horizontalAdvance(c.shortText) + 4;
        QRect rest(from, 0, label->width() - from - 3, label->height());
        EXPECT_EQ(shorter.copy(rest), blank.copy(rest))
            << c.what << ": the old text shows past \"" << c.shortText << "\"";
    }
}

TEST_F(StatusBarOnScreen, AGadgetHoldsItsCharactersWhole) {
    struct Case {
        TTextGadget* gadget;
        const char* text;
    } cases[] = {{clock, "06:33:38"},
                 {clock, "88888888"},
                 {wide, "1998.05.17 14:03:27"},
                 {wide, "00000000000000000000"}};
    for (const Case& c : cases) {
        c.gadget->SetText(c.text);
        auto* label = qobject_cast<QLabel*>(c.gadget->GetQWidget());
        ASSERT_NE(label, nullptr);
        EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(c.text), label->contentsRect().width())
            << c.text;
    }
}

} // namespace
