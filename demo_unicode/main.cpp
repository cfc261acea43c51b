// SmsDemoUnicode: one window to connect to the message engine, send a message and watch the
// component's events.
#include <cstdio>
#include <exception>
#include <memory>

#include <QApplication>
#include <QMessageBox>

#include "demo_unicode/Unit1.h"
#include "qtloop/TavroMessagePump.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  tavro::TavroMessagePump pump;
  std::unique_ptr<tavro::demo_unicode::TForm1> Form1;
  try {
    Form1 = std::make_unique<tavro::demo_unicode::TForm1>();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "SmsDemoUnicode: cannot create the window: %s\n", e.what());
    QMessageBox::critical(nullptr, "Tavro SMS demo", QString("Cannot create the window: ") + e.what());
    return 1;
  }
  Form1->show();
  return application.exec();
}
