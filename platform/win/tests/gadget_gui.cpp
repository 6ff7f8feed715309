// Gadget windows whose window was destroyed before the object: the gadgets let go of their
// widgets, so deleting the bar later (after Qt has deleted the widgets) touches nothing dead, and a
// bar created again gets new widgets.
#include "platform/win/application.h"
#include "platform/win/frame.h"
#include "platform/win/gadget.h"
#include "platform/win/testing.h"
#include <gtest/gtest.h>

namespace {

TEST(GadgetLifetime, BarOutlivesItsDestroyedWindow) {
    TApplication app("Gadgets");
    auto* frame = new TDecoratedMDIFrame("Gadgets", 0, *new TMDIClient);
    auto* bar = new TControlBar(frame);
    bar->Insert(*new TButtonGadget(1, 101, TButtonGadget::Exclusive));
    bar->Insert(*new TSeparatorGadget(6));
    frame->Insert(*bar, TDecoratedFrame::Top);
    auto* status = new TStatusBar(frame);
    status->Insert(*new TTextGadget(7));
    frame->Insert(*status, TDecoratedFrame::Bottom);
    ASSERT_TRUE(frame->Create());
    kazwin::ProcessEvents();
    ASSERT_NE(bar->FirstGadget()->GetQWidget(), nullptr);

    frame->Destroy(0);
    kazwin::ProcessEvents(20); // Qt deletes the widgets now
    EXPECT_EQ(bar->FirstGadget()->GetQWidget(), nullptr);
    EXPECT_STREQ(status->GetText(), "");

    // Created again: the gadgets come back with widgets of their own.
    ASSERT_TRUE(frame->Create());
    kazwin::ProcessEvents();
    EXPECT_NE(bar->FirstGadget()->GetQWidget(), nullptr);
    frame->Destroy(0);
    kazwin::ProcessEvents(20);
    delete frame; // deletes both bars and their gadgets
    kazwin::ProcessEvents();
}

} // namespace
