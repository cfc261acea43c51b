/*
 * Prepares a demo window: its font size, the two labels of its status bar, and the components read
 * from its description with their event handlers bound. The functions keep no state of their own,
 * but the font substitutes go into Qt's table for the whole process. The labels belong to the bar
 * and the components to the owner passed in, so the returned pointers and reference are good only
 * as long as those live.
 */
#include "demo_common/FormSupport.h"

#include <stdexcept>

#include <QFile>
#include <QFont>
#include <QLabel>
#include <QStatusBar>
#include <QWidget>

#include "component/TavroSMSServerStream.h"
#include "demo_common/EventLines.h"
#include "qtloop/QtText.h"

namespace tavro::demo {

// Changes only the size of the form's current font; the substitutes matter only where a font
// already asks for that family.
void UseDesignFont(QWidget& form) {
  QFont::insertSubstitutions("MS Sans Serif", {"Liberation Sans", "Arial", "Nimbus Sans", "Helvetica", "DejaVu Sans"});
  QFont font = form.font();
  font.setPixelSize(13);
  form.setFont(font);
}

std::array<QLabel*, 2> CreateStatusPanels(QStatusBar& bar) {
  auto* label = new QLabel("Connection state:", &bar);
  label->setObjectName("StatusBar1Panel0");
  label->setMinimumWidth(120);  // wider when the font needs it
  auto* state = new QLabel(kStatusNotConnected, &bar);
  state->setObjectName("StatusBar1Panel1");
  state->setMinimumWidth(50);
  bar.addWidget(label);
  // Stretch 1 hands this panel the spare width; the first panel has the default 0.
  bar.addWidget(state, 1);
  return {label, state};
}

QString LogText(const WideString& line) {
  QString text = ToQString(line);
  // The pair must go first: replacing single CRs first would turn "a\r\nb" into "a\n\nb", a blank
  // line too many.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

TTavroSMSServer& LoadComponents(const QString& resourcePath, TComponent& owner, const TMethodTable& methods,
                                const char* componentName) {
  QFile file(resourcePath);
  if (!file.open(QIODevice::ReadOnly)) {
    throw std::runtime_error("The window description " + resourcePath.toStdString() +
                             " is missing from the program; rebuild it.");
  }
  const QByteArray text = file.readAll();
  RegisterTavroSMSServerClass();
  ReadComponents(std::string_view(text.constData(), static_cast<std::size_t>(text.size())), &owner, methods);
  // The cast gives null both when no component has the name and when the one found is of another
  // class, so one check covers both.
  auto* server = dynamic_cast<TTavroSMSServer*>(owner.FindComponent(componentName));
  if (server == nullptr) {
    throw std::runtime_error("The window description " + resourcePath.toStdString() + " has no TTavroSMSServer named " +
                             componentName + ".");
  }
  return *server;
}

}  // namespace tavro::demo
