// The component's core: construction and the instance registry, Active, ReportError and the
// reaction to a lost link.
#include "component/TavroSMSServer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "component/ComponentDispatch.h"
#include "component/InstanceRoutes.h"
#include "component/NotificationQueue.h"
#include "platform/AnsiCodePage.h"
#include "tavro/DefaultPassword.h"

namespace tavro {

std::array<TTavroSMSServer*, kServerInstanceSlots> ServerInstances{};
std::int32_t ServerInstanceCount = 0;

TTavroSMSServer::TTavroSMSServer(TComponent* owner)
    : TComponent(owner),
      ServerIP("127.0.0.1"),
      ServerPort(9334),
      UserName("admin"),
      UserPassword(kDefaultPassword),
      AutoReconnectIfLinkDown(false),
      active_(false),
      instance_(ServerInstanceCount),
      driver_(0),
      window_(0),
      connectionState_("offline"),
      lastErrorCode_(0),
      ownerThread_(std::this_thread::get_id()),
      queue_(std::make_unique<NotificationQueue>()) {
  // Instance numbers are never handed out twice, so the slots run out after 1001 components.
  if (ServerInstanceCount >= kServerInstanceSlots) {
    throw ETooManyComponents("Cannot create another SMS server component: this program has already created " +
                             std::to_string(kServerInstanceSlots) +
                             ", the most one process can have (instance numbers are not reused). "
                             "Keep and reuse the components you have instead of creating new ones.");
  }
  driver_ = createTransportDriver("", "", ServerInstanceCount, &DriverNotify, &DriverFree);
  ServerInstances[static_cast<std::size_t>(ServerInstanceCount)] = this;
  ++ServerInstanceCount;
  try {
    window_ = AllocateHWnd([this](TMessage& message) { NotificationWndProc(message); });
  } catch (...) {
    ServerInstances[static_cast<std::size_t>(instance_)] = nullptr;
    WithdrawInstanceRoute(instance_);  // its driver instance hears that nobody is there
    throw;
  }
  // Only now can a notification from the driver's thread find the component.
  PublishInstanceRoute(instance_, InstanceRoute{window_, ownerThread_, queue_.get()});
}

TTavroSMSServer::~TTavroSMSServer() {
  // The driver offers no way to release its instance: empty the slot so that nothing reaches
  // this component again, and its next notification is answered TAVRO_NOTIFY_GONE, which makes
  // the driver stop the instance. From here on no other thread touches the queue, and what is
  // still in it is freed with it, on this thread.
  WithdrawInstanceRoute(instance_);
  ServerInstances[static_cast<std::size_t>(instance_)] = nullptr;
  // A link still up would go on taking the SMSC's messages for nobody: end it now rather than
  // at its next notification (an idle link may have none for a long time).
  if (active_ || connectionState_ != "offline") infoReceivedStart(driver_, "disconnect", nullptr);
  DeallocateHWnd(window_);
}

std::size_t TTavroSMSServer::MaxWaitingNotifications() const { return queue_->MaxCount(); }
void TTavroSMSServer::SetMaxWaitingNotifications(std::size_t count) { queue_->SetMaxCount(count); }
std::size_t TTavroSMSServer::MaxWaitingNotificationBytes() const { return queue_->MaxBytes(); }
void TTavroSMSServer::SetMaxWaitingNotificationBytes(std::size_t bytes) { queue_->SetMaxBytes(bytes); }

void TTavroSMSServer::SetActive(bool value) {
  active_ = value;
  if (value) {
    // The state is the driver's word: while it says anything but "offline" a link is underway.
    if (connectionState_ != "offline") return;
    setLogin(driver_, ServerIP.c_str(), ServerPort, UserName.c_str(), UserPassword.c_str());
    infoReceivedStart(driver_, "connect", nullptr);
  } else {
    infoReceivedStart(driver_, "disconnect", nullptr);
  }
}

void TTavroSMSServer::ReportError(std::int32_t code, AnsiString message) {
  lastErrorCode_ = code;
  lastErrorMessage_ = message;
  ComponentDispatch::RaiseError(*this, code, message);
}

void TTavroSMSServer::HandleLinkDown() {
  if (connectionState_ == "connecting") {
    ComponentDispatch::Raise(*this, OnServerCouldNotConnect);
  } else {
    ComponentDispatch::Raise(*this, OnServerDisconnected);
  }
  connectionState_ = "offline";
  if (!AutoReconnectIfLinkDown) SetActive(false);
}

AnsiString StripLineBreaks(AnsiString text) {
  // Every code page of the platform maps each byte to one UTF-16 code unit and back, so the
  // byte-by-byte round trip through wide text leaves every other byte as it was.
  // Most texts (every notification the driver makes) hold no line break: two memchr scans find
  // that far faster than a loop over the bytes.
  const char* const data = text.data();
  const auto* cr = static_cast<const char*>(std::memchr(data, '\r', text.size()));
  const auto* lf = static_cast<const char*>(std::memchr(data, '\n', text.size()));
  if (cr == nullptr && lf == nullptr) return text;
  const char* const first = cr == nullptr ? lf : lf == nullptr ? cr : std::min(cr, lf);
  const auto kept =
      std::remove_if(text.begin() + (first - data), text.end(), [](char c) { return c == '\r' || c == '\n'; });
  text.erase(kept, text.end());
  return text;
}

extern "C" void TAVRO_STDCALL DriverFree(void* block) { std::free(block); }

// The numbers of the interface are the platform's.
static_assert(TAVRO_CODE_PAGE_WINDOWS_1252 == static_cast<int>(AnsiCodePage::Windows1252) &&
              TAVRO_CODE_PAGE_ISO_8859_1 == static_cast<int>(AnsiCodePage::Iso8859_1) &&
              TAVRO_CODE_PAGE_ISO_8859_15 == static_cast<int>(AnsiCodePage::Iso8859_15) &&
              TAVRO_CODE_PAGE_WINDOWS_874 == static_cast<int>(AnsiCodePage::Windows874) &&
              TAVRO_CODE_PAGE_WINDOWS_1250 == static_cast<int>(AnsiCodePage::Windows1250) &&
              TAVRO_CODE_PAGE_WINDOWS_1251 == static_cast<int>(AnsiCodePage::Windows1251) &&
              TAVRO_CODE_PAGE_WINDOWS_1253 == static_cast<int>(AnsiCodePage::Windows1253) &&
              TAVRO_CODE_PAGE_WINDOWS_1254 == static_cast<int>(AnsiCodePage::Windows1254) &&
              TAVRO_CODE_PAGE_WINDOWS_1255 == static_cast<int>(AnsiCodePage::Windows1255) &&
              TAVRO_CODE_PAGE_WINDOWS_1256 == static_cast<int>(AnsiCodePage::Windows1256) &&
              TAVRO_CODE_PAGE_WINDOWS_1257 == static_cast<int>(AnsiCodePage::Windows1257) &&
              TAVRO_CODE_PAGE_WINDOWS_1258 == static_cast<int>(AnsiCodePage::Windows1258));

// In the same file as the constructor, so that every program that creates a component links
// it, from the static library too. Default visibility even in a host's shared library built with
// hidden symbols, so that the driver finds it.
extern "C" __attribute__((visibility("default"))) int tavro_ansi_code_page(void) {
  return static_cast<int>(GetAnsiCodePage());
}

}  // namespace tavro
