// Support for tests and for running without a person: message boxes, modal dialogs and popup menus
// answered by responders, windows grabbed as PNG, windows and controls found by id and driven with
// commands, keys, clicks and texts, and an observer of paints.
#pragma once
#include "platform/win/window.h"
#include <functional>
#include <string>

class TDialog;
class TFrameWindow;

namespace kazwin {

// The message box of the layer: platform/msgbox.h's MessageBox, whose responder shows a real box
// when a display is there (installed with the Qt application) and is answered by tests otherwise.
int ShowMessageBox(HWND owner, const char* text, const char* caption, UINT type);

// A modal dialog, once shown and filled, is handed to the responder, which may drive its controls;
// its result ends the dialog as if that button was pressed (IDOK transfers the controls). KeepOpen
// leaves the dialog running (something else closes it, a timer say). Null: dialogs wait for a person.
inline constexpr int KeepOpen = -1;
void SetDialogResponder(std::function<int(TDialog&)> responder);
bool HaveDialogResponder();
int AnswerDialog(TDialog& dialog); // KeepOpen when no responder is installed

// Popup menus: the responder gives the chosen command (0: none).
void SetPopupMenuResponder(std::function<unsigned(HMENU)> responder);
bool HavePopupMenuResponder();
unsigned AnswerPopupMenu(HMENU menu);

// Paints: every paint of a window with its rectangle and erase flag.
void SetPaintObserver(std::function<void(TWindow*, const TRect&, bool erase)> observer);

// Lets Qt and the loop run for ms milliseconds (0: what is waiting now).
void ProcessEvents(int ms = 0);
// Draws the window (its outer frame for top-level windows) into a PNG file.
bool GrabPng(TWindow* window, const char* path);
// The window in the tree under root (any window when root is null) with the id.
TWindow* FindWindowById(int id, TWindow* root = nullptr);
// Finds a window by its caption among the live ones.
TWindow* FindWindowByCaption(const char* caption);

// Driving. Keys are virtual keys; modifiers MK_SHIFT and MK_CONTROL, plus KF_ALTDOWN for Alt.
void SendKey(TWindow* window, UINT vkey, UINT modifiers = 0, bool autoRepeat = false);
void SendChar(TWindow* window, char ch);
void Click(TWindow* window, const TPoint& point, bool right = false, bool doubleClick = false);
void MouseMove(TWindow* window, const TPoint& point, UINT modKeys = 0);
// Text of an edit or combo box (as a user would type it, ANSI).
void SetControlText(TWindow* control, const char* text);
// Opens the frame's menu that holds the command and highlights its item (hint texts show); false
// when the command is in no popup. CloseMenus closes it again.
bool HighlightMenuItem(TFrameWindow* frame, UINT id);
void CloseMenus();

} // namespace kazwin
