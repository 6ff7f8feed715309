// Event handlers that are no windows: a view's owner takes the commands its window passes on.
#include "platform/win/eventhandler.h"
#include <gtest/gtest.h>
#include <vector>

namespace {

class TOwner : public virtual TEventHandler {
public:
    TOwner() {
        AddCommand(841, [this] { Ran.push_back(841); });
        AddCommandEnable(841, [this](TCommandEnabler& ce) { ce.Enable(HaveRow); });
    }
    std::vector<UINT> Ran;
    bool HaveRow = false;
};

TEST(EventHandlerTest, CommandsAndEnablersOfAnObjectThatIsNoWindow) {
    TOwner owner;
    TEventHandler& h = owner;
    EXPECT_TRUE(h.HasCommand(841));
    EXPECT_FALSE(h.HasCommand(842));
    EXPECT_EQ(h.EvCommand(841, nullptr, 0), 1);
    EXPECT_EQ(h.EvCommand(842, nullptr, 0), 0);
    EXPECT_EQ(owner.Ran, std::vector<UINT>{841});

    TCommandEnabler ce(841);
    h.EvCommandEnable(ce);
    EXPECT_TRUE(ce.GetHandled());
    EXPECT_FALSE(ce.Enabled);
    TCommandEnabler other(842);
    h.EvCommandEnable(other);
    EXPECT_FALSE(other.GetHandled());

    // A handler may replace its own entry while it runs.
    owner.AddCommand(843, [&] {
        owner.AddCommand(843, [] {});
        owner.Ran.push_back(843);
    });
    EXPECT_EQ(h.EvCommand(843, nullptr, 0), 1);
    EXPECT_EQ(h.EvCommand(843, nullptr, 0), 1);
    EXPECT_EQ(owner.Ran, (std::vector<UINT>{841, 843}));
}

} // namespace
