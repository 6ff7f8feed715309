// Tests of the user and door profiles.
#include "prof/user.h"

#include "support/proftemp.h"

#include <gtest/gtest.h>

namespace {
class UserDoor : public ::testing::Test {
protected:
    UserDoor() : dir(temp.dir.c_str()), users(dir), doors(dir) {}
    TProfTempDir temp;
    TProfileFullPath dir;
    TUserProfile users;
    TDoorProfile doors;
};
} // namespace

TEST_F(UserDoor, UsersAreStoredAsGoldenInAnOwnerOnlyFile) {
    TUserOptions u{};
    szcopy(u.Tag, "Heinrich Oberbaumgartner-Weissenfels", sizeof u.Tag);
    szcopy(u.Name, "HOW", sizeof u.Name);
    szcopy(u.DoorGroup, "AB", sizeof u.DoorGroup);
    szcopy(u.Password, "s3cret", sizeof u.Password);
    users.WriteData(u);
    EXPECT_EQ(temp.Mode("user.ini"), 0600);
    ExpectGolden(temp.Read("user.ini"), "user.ini");

    temp.Write("user.ini", "[User]\r\nAnna=AVeryLongHandleOfTwentySix\r\n");
    users.GetData(u, "Anna");
    EXPECT_STREQ(u.Name, "AVeryLongHandleOfTw"); // 19 characters
}

TEST_F(UserDoor, DoorProgramPart) {
    temp.Write("door.ini", "[DoorG]\r\ne=1\r\nk=G\r\np=game.exe\r\n");
    TDoorOptions d{};
    doors.GetData(d, "G");
    EXPECT_EQ(d.Enabled, 1);
    EXPECT_STREQ(d.ExtProgram.Program, "game.exe");
    EXPECT_EQ(d.ExtProgram.ShowState, 1);
    EXPECT_EQ(d.ExtProgram.PortType, 0);
    szcopy(d.Name, "Game", sizeof d.Name);
    d.ExtProgram.PortType = 2;
    doors.WriteData(d);
    ExpectGolden(temp.Read("door.ini"), "door.ini");
}
