// Drives the platform's message windows from Qt's event loop, so components work in a Qt program.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace tavro {

// Watches the calling thread's message queue and dispatches its messages (ProcessMessages) when
// the queue's descriptor becomes readable. Create one per thread that owns components, on that
// thread and before the components, and keep it for as long as they live.
class TavroMessagePump : public QObject {
  Q_OBJECT

 public:
  explicit TavroMessagePump(QObject* parent = nullptr);
  ~TavroMessagePump() override;

  // How many messages the pump has dispatched so far.
  long long Dispatched() const { return dispatched_; }

 private:
  void Pump();

  QSocketNotifier* notifier_;
  long long dispatched_ = 0;
};

}  // namespace tavro
