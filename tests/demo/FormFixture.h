// The fixture of a window's tests against the driver double, where the test plays the driver's
// notifications itself.
#pragma once

#include <gtest/gtest.h>

#include <QPushButton>

#include <cstdint>
#include <memory>
#include <string>

#include "tests/demo/FormTestKit.h"
#include "tests/driver_double/DriverDouble.h"

namespace tavro::test {

// A fresh window of class Form for each test, on the driver double: the notifications a test
// plays to its component and the envelopes it handed over.
template <class Form>
class FormFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    DriverDouble::Get().Reset();
    form = std::make_unique<Form>();
    instance = form->TavroSMSServer1().InstanceNumber();
    driver = DriverDouble::Get().DriverOf(instance).value();
  }

  QPushButton& Button(const char* name) { return Child<QPushButton>(*form, name); }

  // A notification from the driver, as the component's driver instance would send it.
  void Notify(const char* command, const std::string& payload) {
    DriverDouble::Get().Notify(instance, command, payload.c_str());
  }

  // The envelope text of the last "envelope" command, or "" when none was sent.
  std::string LastEnvelope() const {
    const auto commands = DriverDouble::Get().CommandsFor(driver);
    for (auto it = commands.rbegin(); it != commands.rend(); ++it) {
      if (it->command == "envelope") return it->payload.value_or("");
    }
    return "";
  }

  std::unique_ptr<Form> form;
  std::int32_t instance = -1;
  TDriverHandle driver = 0;
};

}  // namespace tavro::test
