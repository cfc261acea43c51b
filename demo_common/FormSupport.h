// What the two demo windows build the same way: the design font, the status bar's panels and
// the loading of the window description's components.
#pragma once

#include <array>

#include <QString>

#include "component/TavroSMSServer.h"
#include "platform/ComponentStream.h"

class QLabel;
class QStatusBar;
class QWidget;

namespace tavro::demo {

// The windows were designed in "MS Sans Serif" at 13 pixels. Linux has no such font: it is kept
// as the family, with metric-compatible Sans fonts as its substitutes.
void UseDesignFont(QWidget& form);

// Panel 0 "Connection state:" 120 wide (more when its font needs it), panel 1 "not connected"
// taking the rest of the bar.
std::array<QLabel*, 2> CreateStatusPanels(QStatusBar& bar);

// A log line as the log pane takes it: a received text's CR LF becomes one line break, not two.
QString LogText(const WideString& line);

// Reads the description compiled in as resourcePath and creates its components, owned by owner.
// Returns the component named componentName. Throws EReadError for a bad description and
// std::runtime_error when the resource or that component is missing.
TTavroSMSServer& LoadComponents(const QString& resourcePath, TComponent& owner, const TMethodTable& methods,
                                const char* componentName);

}  // namespace tavro::demo
