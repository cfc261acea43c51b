#include "qtloop/TavroMessagePump.h"

#include <QSocketNotifier>

#include "platform/Messages.h"

namespace tavro {

TavroMessagePump::TavroMessagePump(QObject* parent)
    : QObject(parent), notifier_(new QSocketNotifier(MessageQueueFd(), QSocketNotifier::Read, this)) {
  connect(notifier_, &QSocketNotifier::activated, this, &TavroMessagePump::Pump);
}

TavroMessagePump::~TavroMessagePump() = default;

void TavroMessagePump::Pump() {
  // The descriptor stays readable while a message is queued, so whatever a handler posts now is
  // dispatched on this round or the next.
  dispatched_ += ProcessMessages();
}

}  // namespace tavro
