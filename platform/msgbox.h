// MessageBox with the Windows constants. The box is described to a responder: the window layer
// installs one that shows a real box, tests install one that answers. With none, the box is written
// to the log (stderr until the log layer sets its hook) and the default button is the answer.
#pragma once
#include <functional>
#include <string>
#include <vector>

struct HWND__;
typedef HWND__* HWND;
typedef unsigned int UINT;

enum : UINT {
    MB_OK = 0x0000,
    MB_OKCANCEL = 0x0001,
    MB_ABORTRETRYIGNORE = 0x0002,
    MB_YESNOCANCEL = 0x0003,
    MB_YESNO = 0x0004,
    MB_RETRYCANCEL = 0x0005,
    MB_TYPEMASK = 0x000F,
    MB_ICONHAND = 0x0010,
    MB_ICONSTOP = 0x0010,
    MB_ICONERROR = 0x0010,
    MB_ICONQUESTION = 0x0020,
    MB_ICONEXCLAMATION = 0x0030,
    MB_ICONWARNING = 0x0030,
    MB_ICONASTERISK = 0x0040,
    MB_ICONINFORMATION = 0x0040,
    MB_ICONMASK = 0x00F0,
    MB_DEFBUTTON1 = 0x0000,
    MB_DEFBUTTON2 = 0x0100,
    MB_DEFBUTTON3 = 0x0200,
    MB_DEFMASK = 0x0F00,
    MB_APPLMODAL = 0x0000,
    MB_SYSTEMMODAL = 0x1000,
    MB_TASKMODAL = 0x2000,
    MB_MODEMASK = 0x3000,
    MB_NOFOCUS = 0x8000,
};

enum { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

namespace kazplat {

// One box as asked for.
struct TMessageBoxRequest {
    HWND owner = nullptr;
    std::string caption;
    std::string text;
    UINT type = MB_OK;
    std::vector<int> buttons; // ids in the order shown, e.g. IDYES, IDNO
    int defaultAnswer = IDOK; // the button the box starts on
};

// Gives the id of the chosen button; 0 means "not answered" and falls back to the log and default.
using TMessageBoxResponder = std::function<int(const TMessageBoxRequest&)>;
// Receives the one line that describes an unanswered box.
using TMessageBoxLogHook = std::function<void(const char* line)>;

// Both setters give back what was set before; an empty function removes it.
TMessageBoxResponder SetMessageBoxResponder(TMessageBoxResponder responder);
TMessageBoxLogHook SetMessageBoxLogHook(TMessageBoxLogHook hook);

// The buttons and the default answer of a box type (an unknown button set counts as MB_OK; a
// default button past the last one means the first).
std::vector<int> MessageBoxButtons(UINT type);
int MessageBoxDefault(UINT type);
// The name of a button id as the log line shows it ("Yes", "Cancel").
const char* MessageBoxButtonName(int id);

// The last box asked for in this process (for callers' tests).
TMessageBoxRequest LastMessageBox();

} // namespace kazplat

// The responder's answer when it is one of the box's buttons; otherwise the box is logged and the
// default button is the answer.
int MessageBox(HWND owner, const char* text, const char* caption, UINT type);
