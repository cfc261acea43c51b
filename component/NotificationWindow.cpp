// The hidden notification window: the deferred refusal of a send, and the wake-up for driver
// notifications waiting in the component's queue.
#include <cstdlib>
#include <cstring>

#include "component/ComponentDispatch.h"
#include "component/NotificationQueue.h"

namespace tavro {
namespace {

void FreeTextBlock(LPARAM block) { DriverFree(reinterpret_cast<void*>(block)); }

// Notifications raised per wake-up at most, so that a flood for one component does not hold
// back the other windows of its thread.
constexpr std::size_t kNotificationsPerWake = 1024;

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

void TTavroSMSServer::TellRaised() {
  if (envelopesRaised_ == envelopesTold_) return;
  envelopesTold_ = envelopesRaised_;
  // One command per batch of notifications; a driver that does not know it says "unknown
  // command" and answered the SMSC when it handed the envelopes over.
  const std::string count = std::to_string(envelopesRaised_);
  infoReceivedEnd(infoReceivedStart(driver_, "raised", count.c_str()));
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
        const bool more =
            queue_->Drain(kNotificationsPerWake, [this](std::string_view command, std::string_view payload) {
              if (command == "envelope") ++envelopesRaised_;
              try {
                ComponentDispatch::Dispatch(*this, command, payload);
              } catch (...) {
                // Out of memory while copying the payload: this notification is lost, the rest go on.
              }
            });
        TellRaised();
        if (more) PostMessage(window_, MSG_DRIVER_NOTIFICATION, 0, 0);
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
