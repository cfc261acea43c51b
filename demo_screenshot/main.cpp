// demo_screenshot: the documentation's pictures of the two demo windows. It opens one window,
// clicks it through Connect, Send and the echo of the message against tavro-engine at the
// window's stored address (127.0.0.1:9334), and saves a picture of it.
//
//   demo_screenshot unicode|ansi FILE.png
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include <QApplication>
#include <QMainWindow>

#include "demo_ansi/Unit1.h"
#include "demo_screenshot/ScreenshotSession.h"
#include "demo_unicode/Unit1.h"
#include "qtloop/TavroMessagePump.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  const bool unicode = argc == 3 && std::strcmp(argv[1], "unicode") == 0;
  const bool ansi = argc == 3 && std::strcmp(argv[1], "ansi") == 0;
  if (!unicode && !ansi) {
    std::fprintf(stderr, "usage: demo_screenshot unicode|ansi FILE.png\n");
    return 2;
  }
  tavro::TavroMessagePump pump;
  std::unique_ptr<QMainWindow> form;
  try {
    if (unicode) {
      form = std::make_unique<tavro::demo_unicode::TForm1>();
    } else {
      form = std::make_unique<tavro::demo_ansi::TForm1>();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "demo_screenshot: cannot create the window: %s\n", e.what());
    return 1;
  }
  form->show();
  tavro::demo::StartScreenshotSession(*form, QString::fromLocal8Bit(argv[2]));
  return application.exec();
}
