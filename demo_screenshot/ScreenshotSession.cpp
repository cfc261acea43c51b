/*
 * Drives a demo window from a 50 ms timer: a tick reads the whole log and moves stage_ on when the
 * awaited text is there, from visible window to connection, echo and picture. It learns of
 * progress only through the log's wording and finds the widgets by object name, so both must match
 * the windows. The ticks come from the application's event loop, so nothing happens until exec()
 * runs. The session ends by asking that loop to exit with 0 or 1.
 */
#include "demo_screenshot/ScreenshotSession.h"

#include <cstdio>

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

namespace tavro::demo {

namespace {

class Session : public QObject {
 public:
  Session(QWidget& form, QString path) : QObject(&form), form_(form), path_(std::move(path)) {
    connect(&timer_, &QTimer::timeout, this, [this] { Step(); });
    timer_.start(50);
    // Started once and not restarted between stages, so the 30 seconds cover the whole run,
    // including the wait for the window to show.
    clock_.start();
  }

 private:
  // Object names are case-sensitive, so both spellings are tried. With neither found the log reads
  // as empty, and the session waits until its time limit.
  QString Log() const {
    auto* log = form_.findChild<QPlainTextEdit*>("memo1");
    if (log == nullptr) log = form_.findChild<QPlainTextEdit*>("Memo1");
    return log != nullptr ? log->toPlainText() : QString();
  }

  void Click(const char* name) {
    if (auto* button = form_.findChild<QPushButton*>(name)) button->click();
  }

  // exit() only asks the event loop to end, so the timer is stopped first to keep another tick
  // from running.
  void Fail(const char* why) {
    std::fprintf(stderr, "screenshot session: %s\n", why);
    timer_.stop();
    QApplication::exit(1);
  }

  void Step() {
    if (clock_.elapsed() > 30000) return Fail("no echo within 30 seconds; is tavro-engine running on 127.0.0.1:9334?");
    const QString log = Log();
    switch (stage_) {
      case 0:
        if (form_.isVisible()) {
          Click("bConnect");
          stage_ = 1;
        }
        break;
      case 1:
        if (log.contains("Could not connect")) return Fail("could not connect to the message engine");
        if (log.contains("Connected to")) {
          Click("bSend");
          stage_ = 2;
        }
        break;
      case 2:
        if (log.contains("SMS received")) {
          stage_ = 3;
          // An echo seen at 2000 ms sets 2300; the picture is taken on the first tick at or after
          // that.
          readyAt_ = clock_.elapsed() + 300;  // let the last line paint
        }
        break;
      case 3:
        if (clock_.elapsed() >= readyAt_) {
          timer_.stop();
          if (!form_.grab().save(path_, "PNG")) return Fail("could not write the picture");
          QApplication::exit(0);
        }
        break;
    }
  }

  QWidget& form_;
  QString path_;
  QTimer timer_;
  QElapsedTimer clock_;
  int stage_ = 0;
  qint64 readyAt_ = 0;
};

}  // namespace

// The form is the session's parent and deletes it, so no pointer is kept.
void StartScreenshotSession(QWidget& form, const QString& path) { new Session(form, path); }

}  // namespace tavro::demo
