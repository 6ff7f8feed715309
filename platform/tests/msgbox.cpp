// MessageBox: what a responder is told, how its answer is taken, and the logged default without one.
#include "platform/msgbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Message boxes are answered by a responder function instead of a person, and the tests check the
// request it receives, the answer that comes back and the line logged when no usable answer is
// given. The responder and the log hook are set for the whole process, so a test that installs
// either declares this object first. Its destructor clears both on every way out, including an
// early return from a failed ASSERT.
struct Restore {
    ~Restore() {
        kazplat::SetMessageBoxResponder(nullptr);
        kazplat::SetMessageBoxLogHook(nullptr);
    }
};

TEST(MessageBox, ButtonsAndDefaultsOfEachType) {
    // The low bits choose the buttons and MB_DEFBUTTONn picks one by position: MB_YESNO with
    // MB_DEFBUTTON2 gives IDNO. Icon bits change neither result.
    struct Case {
        UINT type;
        std::vector<int> buttons;
        int def;
    } cases[] = {
        {MB_OK, {IDOK}, IDOK},
        {MB_OKCANCEL | MB_ICONQUESTION, {IDOK, IDCANCEL}, IDOK},
        {MB_YESNO | MB_DEFBUTTON2, {IDYES, IDNO}, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, {IDYES, IDNO, IDCANCEL}, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, {IDABORT, IDRETRY, IDIGNORE}, IDRETRY},
        {MB_RETRYCANCEL | MB_DEFBUTTON3, {IDRETRY, IDCANCEL}, IDRETRY}, // past the last: the first
        {0x000E, {IDOK}, IDOK},                                         // unknown set
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kazplat::MessageBoxButtons(c.type), c.buttons) << std::hex << c.type;
        EXPECT_EQ(kazplat::MessageBoxDefault(c.type), c.def) << std::hex << c.type;
    }
}

TEST(MessageBox, ResponderIsToldTheBoxAndAnswers) {
    Restore restore;
    kazplat::TMessageBoxRequest seen;
    kazplat::SetMessageBoxResponder([&](const kazplat::TMessageBoxRequest& r) {
        // Copied so that the request can be examined after the call has returned.
        seen = r;
        return IDNO;
    });
    std::vector<std::string> logged;
    kazplat::SetMessageBoxLogHook([&](const char* line) { logged.push_back(line); });

    // An arbitrary handle value that is only compared, to show that the owner is passed through.
    HWND owner = reinterpret_cast<HWND>(0x10);
    EXPECT_EQ(MessageBox(owner, "Delete the area?", "Kazorin", MB_YESNO | MB_ICONQUESTION), IDNO);
    EXPECT_EQ(seen.owner, owner);
    EXPECT_EQ(seen.caption, "Kazorin");
    EXPECT_EQ(seen.text, "Delete the area?");
    EXPECT_EQ(seen.type, UINT(MB_YESNO | MB_ICONQUESTION));
    EXPECT_EQ(seen.buttons, (std::vector<int>{IDYES, IDNO}));
    EXPECT_EQ(seen.defaultAnswer, IDYES);
    EXPECT_EQ(kazplat::LastMessageBox().text, "Delete the area?");
    EXPECT_TRUE(logged.empty()) << "an answered box is not logged";
}

TEST(MessageBox, UnansweredBoxIsLoggedWithItsDefault) {
    Restore restore;
    std::vector<std::string> logged;
    kazplat::SetMessageBoxLogHook([&](const char* line) { logged.push_back(line); });

    // No responder at all.
    EXPECT_EQ(MessageBox(nullptr, "Line 1\nline 2", "Setup", MB_YESNOCANCEL | MB_DEFBUTTON2), IDNO);
    ASSERT_EQ(logged.size(), 1u);
    // The line break in the text becomes " | ", which keeps the entry on a single line.
    EXPECT_EQ(logged[0], "MessageBox \"Setup\": Line 1 | line 2 [Yes/No/Cancel] answered No");

    // A responder that declines (0), or answers with a button the box does not have.
    for (int answer : {0, int(IDRETRY)}) {
        // IDRETRY is a real button id, but an OK/Cancel box does not offer it, so it counts as no
        // answer, just as 0 does.
        kazplat::SetMessageBoxResponder([answer](const kazplat::TMessageBoxRequest&) { return answer; });
        EXPECT_EQ(MessageBox(nullptr, "Sure?", nullptr, MB_OKCANCEL), IDOK) << answer;
    }
    // One entry from the first box plus one for each of the two rejected answers.
    ASSERT_EQ(logged.size(), 3u);
    // A null caption is shown as "Error".
    EXPECT_EQ(logged[2], "MessageBox \"Error\": Sure? [OK/Cancel] answered OK");
}

} // namespace
