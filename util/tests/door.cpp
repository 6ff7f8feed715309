// The session door: the attaching of senders.
#include "util/door.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The least a door must supply; the sinks are never asked for here.
class TTestDoor : public TMailSessionDoor {
public:
    TLogSendFilesBase& GetLogSendFiles() override { std::abort(); }
    TLogReceiveFilesBase& GetLogReceiveFiles() override { std::abort(); }
    uint32_t GetConnectSpeed() override { return 33600; }
    int SessionPickupMail() override { return 1; }
    int SessionAllowPickup() override { return 0; }
    void MailSessionCompleted(TSessionCode code) override { Result = code; }
    int Result = -1;
};

class TTestSender : public TMailSender {
public:
    using TMailSender::TMailSender;
    void SendNextFile() override { Wakes++; }
    int Wakes = 0;
};

} // namespace

TEST(MailSessionDoor, WakesOnlyTheAttachedSender) {
    TTestDoor door;
    door.SendNextFile(); // no sender: nothing happens
    {
        TTestSender first(door);
        EXPECT_EQ(door.GetMailSender(), &first);
        door.SendNextFile();
        EXPECT_EQ(first.Wakes, 1);
        {
            TTestSender second(door);
            door.SendNextFile();
            EXPECT_EQ(second.Wakes, 1);
            EXPECT_EQ(first.Wakes, 1);
        }
        // The second detached itself; the first was replaced and is no longer woken.
        EXPECT_EQ(door.GetMailSender(), nullptr);
        door.SendNextFile();
        EXPECT_EQ(first.Wakes, 1);
    }
    EXPECT_EQ(door.GetMailSender(), nullptr);
    door.SendNextFile();
}
