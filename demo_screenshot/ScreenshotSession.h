// For the documentation's pictures only: runs a demo window through Connect, Send and the echo
// of the message, then saves a picture of the window and ends the program.
#pragma once

#include <QString>

class QWidget;

namespace tavro::demo {

// Clicks bConnect, then bSend once the log shows the connection, and when the log shows the
// received echo saves form.grab() as a PNG at path and quits the application with 0. Quits with
// 1 and a message on stderr when that does not happen within 30 seconds.
void StartScreenshotSession(QWidget& form, const QString& path);

}  // namespace tavro::demo
