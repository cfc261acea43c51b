// The hidden notification window: the deferred refusal of a send, and driver notifications
// carried over from another thread.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "component/ComponentDispatch.h"

namespace tavro {
namespace {

void FreeTextBlock(LPARAM block) { DriverFree(reinterpret_cast<void*>(block)); }

// A posted text block, freed when the handler is done with it, also if a handler throws.
class TextBlock {
 public:
  explicit TextBlock(LPARAM block) : block_(reinterpret_cast<char*>(block)) {}
  ~TextBlock() { DriverFree(block_); }
  TextBlock(const TextBlock&) = delete;
  TextBlock& operator=(const TextBlock&) = delete;

  AnsiString Text() const { return block_ ? AnsiString(block_) : AnsiString(); }

 private:
  char* block_;
};

}  // namespace

void PostTextBlock(HWND window, UINT msg, WPARAM wParam, const AnsiString& text) {
  // Without memory the message still goes, with no block: it reads as the empty text.
  auto* block = static_cast<char*>(std::malloc(text.size() + 1));
  if (block) std::memcpy(block, text.c_str(), text.size() + 1);
  PostMessage(window, msg, wParam, reinterpret_cast<LPARAM>(block), &FreeTextBlock);
}

void TTavroSMSServer::NotificationWndProc(TMessage& message) {
  message.Result = 0;
  try {
    switch (message.Msg) {
      case MSG_DEFERRED_REJECTED: {
        TextBlock block(message.LParam);
        if (OnSMSRejected) ComponentDispatch::Raise(*this, OnSMSRejected, block.Text());
        break;
      }
      case MSG_DEFERRED_ERROR: {
        TextBlock block(message.LParam);
        ReportError(static_cast<std::int32_t>(message.WParam), block.Text());
        break;
      }
      case MSG_DRIVER_NOTIFICATION: {
        std::unique_ptr<PostedNotification> notification(reinterpret_cast<PostedNotification*>(message.LParam));
        if (notification) ComponentDispatch::Dispatch(*this, notification->command, notification->payload);
        break;
      }
      default:
        message.Result = DefWindowProc(window_, message.Msg, message.WParam, message.LParam);
        return;
    }
    ComponentDispatch::ReportHandlerFailure(*this);
  } catch (...) {
    // Nothing leaves the window procedure into the host's message loop.
  }
}

}  // namespace tavro
