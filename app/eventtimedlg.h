// The "Event time" dialog: the weekdays, start times, length and repeat of one event-time entry.
#pragma once
#include "app/dialog.h"
#include "util/eventtime.h"

class TDlgEventTimeOptions : public TZazDialog {
public:
    enum {
        ResId = 2230,
        IdSunday = 101,
        IdAll = 108,
        IdNone = 109,
        IdStartHours = 110,
        IdLength = 111,
        IdRepeat = 112
    };
    // The record is the transfer buffer: seven day flags, start hours, length and repeat, in that order.
    TDlgEventTimeOptions(TWindow* parent, TEventTimeOptions& options, TModule* module = nullptr);

    void CheckDays(UINT state); // "Al&l" and "&None"

    // The dialog's template, used when the program's resources hold none of their own.
    static const TDialogRes& DefaultTemplate();
};

// Runs the dialog modally over the window; 1 when closed with OK (the record then holds the edited
// entry), 0 otherwise (the record is unchanged).
int ExecuteEventTimeDialog(HWND owner, TEventTimeOptions& options);
