// Message windows: the stand-in for hidden utility windows, PostMessage and a message loop.
//
// A window is bound to a handler and belongs to the thread that created it. Each thread has
// one queue; posting to it is thread-safe and wakes a file descriptor, so any event loop
// (Qt's, poll) can drive it by calling ProcessMessages() when the descriptor is readable.
// Handles are never reused.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace tavro {

using HWND = std::uint64_t;  // 0 is never a window
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

struct TMessage {
  UINT Msg;
  WPARAM WParam;
  LPARAM LParam;
  LRESULT Result;
};

// The window procedure: an object's method, bound with a lambda or std::bind.
using TWndMethod = std::function<void(TMessage&)>;

// Frees what a message carried in lParam when the message is discarded undelivered (posted
// to a dead window, or queued when its window was destroyed). A delivered message's lParam
// belongs to the window procedure.
using TLParamDeleter = void (*)(LPARAM);

// System messages a top-level window may receive besides its own.
inline constexpr UINT WM_QUERYENDSESSION = 0x0011;
inline constexpr UINT WM_ENDSESSION = 0x0016;
inline constexpr UINT WM_USER = 0x0400;

HWND AllocateHWnd(TWndMethod method);
// Destroys the window; messages still queued for it are discarded and their lParam freed.
// Unknown and already destroyed handles are ignored. Call it on the thread that created the
// window.
void DeallocateHWnd(HWND window);

// Queues a message for the window's thread. Thread-safe. Fails (false) for a destroyed or
// unknown window, after calling deleter on lParam if one was given.
bool PostMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam, TLParamDeleter deleter = nullptr);

// Delivers a message at once on the calling thread, which must own the window, and returns
// the procedure's result (0 for a destroyed window, and 0 without delivering it when called on
// another thread: a procedure runs only on its window's thread).
LRESULT SendMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);

// Sends the message to every live window of the calling thread, like the system's broadcasts.
void BroadcastMessage(UINT msg, WPARAM wParam, LPARAM lParam);

// The answer of a window without a procedure of its own: 1 for WM_QUERYENDSESSION (the session
// may end), 0 otherwise.
LRESULT DefWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);

// Dispatches the calling thread's pending messages in the order posted, including those posted
// while it runs, and returns how many it dispatched. A procedure may call it again, post, or
// destroy windows (its own included) while it runs. An exception thrown by a procedure leaves
// through this call; the messages after it stay queued.
int ProcessMessages();

// Readable while the calling thread's queue holds a message. Stays valid for the thread's life.
int MessageQueueFd();

// Blocks until the calling thread's queue holds a message or the timeout passes; true if one is
// pending.
bool WaitForMessage(std::chrono::milliseconds timeout);

// Dispatches the calling thread's messages as they arrive until done() is true (checked after
// every dispatch, and every few milliseconds while idle, so a condition another thread changes
// is seen too) or the timeout passes; returns done().
bool ProcessMessagesUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// A console host's message loop: dispatches until PostQuitMessage is called on this thread
// (from a handler) and returns its code.
int RunMessageLoop();
void PostQuitMessage(int exitCode);

}  // namespace tavro
