// MessageBox without windows: a settable responder, else a log line and the default answer.
#include "platform/msgbox.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace kazplat {
namespace {

// Turns a message box call into a request record, offers it to the installed responder and takes
// the result only when it is one of the box's buttons; otherwise the request becomes one log line
// and the default button is the answer. The responder, the log hook and the last request are
// shared by the whole process and touched only with the mutex held. Callbacks are copied under the
// mutex and run after it is released.
std::mutex g_mutex;
TMessageBoxResponder g_responder;
TMessageBoxLogHook g_logHook;
TMessageBoxRequest g_last;

// Keeps a log entry on one line: "a\r\nb" becomes "a | b", as the CR is dropped and the LF
// replaced.
std::string OneLine(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\r') continue;
        if (c == '\n')
            out += " | ";
        else
            out += c;
    }
    return out;
}

void Log(const TMessageBoxRequest& r, int answer) {
    std::string line = "MessageBox \"" + OneLine(r.caption) + "\": " + OneLine(r.text) + " [";
    for (size_t i = 0; i < r.buttons.size(); ++i) {
        if (i) line += '/';
        line += MessageBoxButtonName(r.buttons[i]);
    }
    line += "] answered ";
    line += MessageBoxButtonName(answer);
    TMessageBoxLogHook hook;
    {
        // The hook runs from a copy after the lock is gone, so it may call the setters here
        // without deadlocking on the non-recursive mutex.
        std::lock_guard<std::mutex> lock(g_mutex);
        hook = g_logHook;
    }
    if (hook)
        hook(line.c_str());
    else
        fprintf(stderr, "%s\n", line.c_str());
}

} // namespace

TMessageBoxResponder SetMessageBoxResponder(TMessageBoxResponder responder) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The swap leaves the previous responder in the parameter, so a caller can keep it and put it
    // back later.
    std::swap(g_responder, responder);
    return responder;
}

TMessageBoxLogHook SetMessageBoxLogHook(TMessageBoxLogHook hook) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::swap(g_logHook, hook);
    return hook;
}

std::vector<int> MessageBoxButtons(UINT type) {
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
        return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
        return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
        return {IDYES, IDNO};
    case MB_RETRYCANCEL:
        return {IDRETRY, IDCANCEL};
    default:
        return {IDOK};
    }
}

int MessageBoxDefault(UINT type) {
    std::vector<int> b = MessageBoxButtons(type);
    // The default bits count in steps of 0x100, so the shift gives an index: MB_YESNO with
    // MB_DEFBUTTON2 gives 1 and so IDNO, while MB_DEFBUTTON3 gives 2, past the end, and so IDYES.
    size_t i = (type & MB_DEFMASK) >> 8;
    return i < b.size() ? b[i] : b[0];
}

const char* MessageBoxButtonName(int id) {
    switch (id) {
    case IDOK:
        return "OK";
    case IDCANCEL:
        return "Cancel";
    case IDABORT:
        return "Abort";
    case IDRETRY:
        return "Retry";
    case IDIGNORE:
        return "Ignore";
    case IDYES:
        return "Yes";
    case IDNO:
        return "No";
    default:
        return "?";
    }
}

TMessageBoxRequest LastMessageBox() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_last;
}

} // namespace kazplat

int MessageBox(HWND owner, const char* text, const char* caption, UINT type) {
    using namespace kazplat;
    TMessageBoxRequest r;
    r.owner = owner;
    r.caption = caption ? caption : "Error"; // a null caption shows "Error" on Windows
    r.text = text ? text : "";
    r.type = type;
    r.buttons = MessageBoxButtons(type);
    r.defaultAnswer = MessageBoxDefault(type);
    TMessageBoxResponder responder;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Stored before the responder runs, so LastMessageBox called from inside it already gives
        // this box.
        g_last = r;
        responder = g_responder;
    }
    // Called outside the lock: a responder may show a box that asks further boxes.
    if (responder) {
        int answer = responder(r);
        // An id the box does not have, such as IDCANCEL for MB_YESNO, counts as no answer.
        if (std::find(r.buttons.begin(), r.buttons.end(), answer) != r.buttons.end()) return answer;
    }
    Log(r, r.defaultAnswer);
    return r.defaultAnswer;
}
