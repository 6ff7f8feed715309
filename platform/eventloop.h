// The one event loop of a process: a message queue with posted messages, timers, fd watches, child-exit
// and signal events, and the PeekMessage/GetMessage/DispatchMessage pumps that serve them.
//
// Everything the loop notices becomes a message in the one queue, so a pump that dispatches messages
// runs every kind of callback in the order the events were noticed, and a peek without removal
// (PM_NOREMOVE) runs none of them. Callbacks run only inside DispatchMessage (or DispatchPending), on
// the thread that pumps; only posting (PostMessage, PostAppMessage, PostCallback) may come from another
// thread. Signals reach the loop through a self-pipe, never run code in the handler.
//
// Driving the loop from Qt (kazwin): put a QSocketNotifier (Read) on WakeupFd() and one single-shot
// QTimer on NextTimeout(). The fd becomes readable whenever a posted message, a ready fd watch, a signal
// or a child exit waits; timers are not fd-based and come from NextTimeout(). In both slots call
// DispatchPending(), then restart the QTimer with NextTimeout() (-1: stop it, 0: fire at once). So that
// blocking waits of the loop (WaitMessage, GetMessage, RunUntil) keep the windows alive, install
// SetWaitHook with a function that waits in Qt (QEventLoop::processEvents with WaitForMoreEvents, bounded
// by the given time-out); the socket notifier then wakes it as well. SetPeekHook, with a function that
// serves the waiting Qt events without blocking, does the same for the pumps that do not wait.
//
// Virtual clock (platform/clock.h): a wait that finds nothing ready moves virtual time to the next timer
// due (or to the end of its time-out) instead of sleeping, so long waits run instantly in tests. With
// no timer and no time-out it waits for real (for an fd, a signal, a child or a post from a thread).
#pragma once
#include <cstdint>
#include <functional>
#include <sys/types.h>

// Windows-shaped types of the message layer.
struct HWND__;
using HWND = HWND__*;
using HTASK = pid_t;
using UINT = unsigned int;
using BOOL = int;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using UINT_PTR = uintptr_t;

struct MSG {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    uint64_t time = 0; // tick count when the message was queued
};

// The timer procedure gets the 64-bit tick count of the moment it was dispatched.
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, uint64_t);

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ENDSESSION = 0x0016;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;
// Internal messages of the loop (fd readiness, queued callbacks); DispatchMessage handles them.
constexpr UINT WM_KAZ_FIRST = 0x7F00;
constexpr UINT WM_KAZ_FD = 0x7F00;
constexpr UINT WM_KAZ_CALLBACK = 0x7F01;
constexpr UINT WM_KAZ_LAST = 0x7FFF;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

namespace kazplat {

using TWindowProc = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;
using TTimerFunc = std::function<void(HWND, UINT_PTR id, uint64_t tick)>;
using TFdFunc = std::function<void(int fd, short revents)>; // revents: POLLIN, POLLOUT, POLLERR, POLLHUP
using TChildFunc = std::function<void(pid_t pid, int waitStatus)>;

// Message targets. A window layer registers each window with its procedure and gets the handle that
// messages and timers are addressed to. Destroying a target drops its queued messages and its timers.
HWND CreateMessageWindow(TWindowProc proc);
void DestroyMessageWindow(HWND hwnd);
// Thread message procedures receive the messages posted without a window (thread messages) that are
// not the loop's own, WM_QUIT included when it is dispatched. Several may be installed: each gets every
// such message, in the order they were added; DispatchMessage returns the first non-zero result.
// Returns an id (> 0) for RemoveThreadMessageProc; 0 for an empty procedure.
int AddThreadMessageProc(TWindowProc proc);
void RemoveThreadMessageProc(int id);
// The same as AddThreadMessageProc: it adds to the others rather than replacing them.
int SetThreadMessageProc(TWindowProc proc);

// Timers with a callback (run by DispatchMessage of their WM_TIMER). Same rules as ::SetTimer.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TTimerFunc func);

// Fd watches, level-triggered: while the fd is ready the callback is queued again after each dispatch.
// events: POLLIN, POLLOUT and/or POLLPRI (a socket's urgent byte). Returns a watch id (> 0), 0 on failure.
int WatchFd(int fd, short events, TFdFunc func);
bool ChangeFdEvents(int watchId, short events);
void UnwatchFd(int watchId);

// Child exits: the callback is queued once, with the waitpid status, when the child has been reaped.
// Only watched pids are reaped (children of others in this process are left alone).
bool WatchChild(pid_t pid, TChildFunc func);
void UnwatchChild(pid_t pid);
// Reaps a watched child now when it has ended (its callback is queued). True when it has ended or is
// not watched (any more): an ended child is forgotten once reaped.
bool PollChild(pid_t pid);

// Signals: the callback is queued each time the signal arrives. Installs a handler for the signal.
bool WatchSignal(int sig, std::function<void()> func);

// Queues a callback behind the messages already waiting. Safe from any thread.
void PostCallback(std::function<void()> func);

// Pumps for code that waits. DispatchPending dispatches what is ready now (not what those dispatches
// post in turn) and returns how many messages it dispatched. WaitForWork blocks, without dispatching,
// until something is ready or timeoutMs passed (-1: no limit); true when something is ready.
int DispatchPending();
bool WaitForWork(int64_t timeoutMs);
// Dispatches until done() is true (checked before each wait) or the tick count reaches deadline
// (0: no deadline). Returns done().
bool RunUntil(const std::function<bool()>& done, uint64_t deadline = 0);

// Qt integration (see the top of this file).
int WakeupFd();
int64_t NextTimeout(); // ms until the next timer is due; 0 when something is ready now; -1 nothing
void SetWaitHook(std::function<void(int64_t timeoutMs)> hook);
// Runs at the start of every pump (PeekMessage, GetMessage, DispatchPending) before the queue is looked
// at, so a program that only polls keeps an outside loop (the windows) served. The hook must not
// dispatch the loop's own messages (a peek without removal runs none of them); it is not re-entered.
void SetPeekHook(std::function<void()> hook);

// Number of messages waiting (tests and diagnostics).
size_t QueuedMessages();

// Tests: forget every message, timer, watch and target (fds of watches are not closed).
void ResetEventLoop();

} // namespace kazplat

// The Windows names, over the process's loop.
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam); // null window: a thread message
// To our own process: a thread message. To another task: only WM_CLOSE is deliverable, as SIGTERM
// to the task's process group when it leads one, else to the process.
BOOL PostAppMessage(HTASK task, UINT msg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
BOOL GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax); // 0 on WM_QUIT
LRESULT DispatchMessage(const MSG* msg);
BOOL TranslateMessage(const MSG* msg);
BOOL WaitMessage();
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam); // calls the procedure now
BOOL IsWindow(HWND hwnd);
// With a window: replaces that window's timer of the same id and returns the id (1 for id 0).
// Without: a new timer with a fresh id, or the replaced one when id names an existing one. 0 on failure.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);
