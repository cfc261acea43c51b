#include "platform/Component.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tavro {
namespace {

// Logs its name when destroyed, after the components it owns.
class Probe : public TComponent {
 public:
  Probe(TComponent* owner, const char* name, std::vector<std::string>& log) : TComponent(owner), log_(log) {
    Name = name;
  }
  ~Probe() override {
    // Freeing the owned components here puts their names in the log before this one's. Left to the
    // base destructor, it would happen after this body, and "Form" would come before "Timer".
    DestroyComponents();
    log_.push_back(Name);
    if (onDestroy) onDestroy();
  }
  std::function<void()> onDestroy;

 private:
  std::vector<std::string>& log_;
};

TEST(TComponent, AnOwnerFreesWhatItOwnsLastInsertedFirst) {
  std::vector<std::string> log;
  auto* form = new Probe(nullptr, "Form", log);
  auto* panel = new Probe(form, "Panel", log);
  new Probe(panel, "Button", log);
  new Probe(panel, "Edit", log);
  new Probe(form, "Server", log);
  new Probe(form, "Timer", log);
  EXPECT_EQ(form->ComponentCount(), 3);
  EXPECT_EQ(panel->Owner(), form);
  delete form;
  // Timer, Server and Panel go in reverse order of insertion, and Panel first frees Edit, then
  // Button, before it logs itself.
  EXPECT_EQ(log, (std::vector<std::string>{"Timer", "Server", "Edit", "Button", "Panel", "Form"}));
}

TEST(TComponent, AComponentFreedOnItsOwnLeavesItsOwnersList) {
  std::vector<std::string> log;
  {
    Probe form(nullptr, "Form", log);
    auto* a = new Probe(&form, "A", log);
    auto* b = new Probe(&form, "B", log);
    auto* c = new Probe(&form, "C", log);
    delete b;
    ASSERT_EQ(form.ComponentCount(), 2);
    EXPECT_EQ(form.Components(0), a);
    EXPECT_EQ(form.Components(1), c);
    EXPECT_THROW(form.Components(2), std::out_of_range);
    EXPECT_THROW(form.Components(-1), std::out_of_range);
  }
  EXPECT_EQ(log, (std::vector<std::string>{"B", "C", "A", "Form"}));
}

TEST(TComponent, ADestructorThatFreesASiblingDoesNotFreeItTwice) {
  std::vector<std::string> log;
  auto* form = new Probe(nullptr, "Form", log);
  auto* first = new Probe(form, "First", log);
  auto* second = new Probe(form, "Second", log);
  // Second goes first, being inserted last, and deletes First from inside its own destructor. The
  // owner's loop must then find First gone from the list; a loop over a saved copy would free it
  // again.
  second->onDestroy = [first] { delete first; };
  delete form;
  EXPECT_EQ(log, (std::vector<std::string>{"Second", "First", "Form"}));
}

TEST(TComponent, DestroyComponentsFreesThemEarly) {
  std::vector<std::string> log;
  Probe form(nullptr, "Form", log);
  new Probe(&form, "A", log);
  new Probe(&form, "B", log);
  form.DestroyComponents();
  EXPECT_EQ(form.ComponentCount(), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"B", "A"}));
}

TEST(TComponent, FindComponentByName) {
  std::vector<std::string> log;
  Probe form(nullptr, "Form", log);
  auto* server = new Probe(&form, "TavroSMSServer1", log);
  auto* edit = new Probe(&form, "eSMSPhone", log);
  auto* duplicate = new Probe(&form, "eSMSPhone", log);
  auto* unnamed = new Probe(&form, "", log);
  auto* grandchild = new Probe(server, "Nested", log);
  struct Case {
    const char* name;
    TComponent* found;
  };
  const Case cases[] = {
      {"TavroSMSServer1", server}, {"tavrosmsserver1", server},  // names compare ignoring case
      {"eSMSPhone", edit},                                       // the first of two
      {"ESMSPHONE", edit},         {"", nullptr},                // never finds the unnamed one
      {"Nested", nullptr},                                       // only directly owned components
      {"Missing", nullptr},        {"TavroSMSServer", nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(form.FindComponent(c.name), c.found) << "'" << c.name << "'";
  EXPECT_EQ(server->FindComponent("nested"), grandchild);
  (void)duplicate;
  (void)unnamed;
}

}  // namespace
}  // namespace tavro
