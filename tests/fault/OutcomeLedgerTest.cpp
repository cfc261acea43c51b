// The ledger is the judge of every fault test, so it must see each kind of fault.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "OutcomeLedger.h"

namespace tavro::test {
namespace {

struct Event {
  char kind;  // 's' sent, 'a' accepted, 'r' rejected
  const char* id;
};

struct LedgerCase {
  const char* name;
  std::vector<Event> events;
  std::size_t silent, both, extra, pending;
};

// Named in test output by its name, not by its bytes.
void PrintTo(const LedgerCase& c, std::ostream* out) { *out << c.name; }

class OutcomeLedgerCases : public ::testing::TestWithParam<LedgerCase> {};

TEST_P(OutcomeLedgerCases, FindsWhatWentWrong) {
  const LedgerCase& c = GetParam();
  OutcomeLedger ledger;
  for (const Event& e : c.events) {
    if (e.kind == 's') ledger.Sent(e.id);
    if (e.kind == 'a') ledger.Accepted(e.id);
    if (e.kind == 'r') ledger.Rejected(e.id);
  }
  const OutcomeLedger::Verdict verdict = ledger.Check();
  EXPECT_EQ(verdict.silent, c.silent) << ledger.Summary();
  EXPECT_EQ(verdict.both, c.both) << ledger.Summary();
  EXPECT_EQ(verdict.extra, c.extra) << ledger.Summary();
  EXPECT_EQ(ledger.Pending(), c.pending);
  EXPECT_EQ(verdict.Clean(), c.silent == 0 && c.both == 0 && c.extra == 0);
  EXPECT_EQ(verdict.examples.empty(), verdict.Clean());
}

INSTANTIATE_TEST_SUITE_P(
    Ledger, OutcomeLedgerCases,
    ::testing::Values(LedgerCase{"EachEndsOnce", {{'s', "1"}, {'s', "2"}, {'a', "1"}, {'r', "2"}}, 0, 0, 0, 0},
                      LedgerCase{"OneNeverEnds", {{'s', "1"}, {'s', "2"}, {'a', "1"}}, 1, 0, 0, 1},
                      LedgerCase{"AcceptedAndRejected", {{'s', "1"}, {'a', "1"}, {'r', "1"}}, 0, 1, 1, 0},
                      LedgerCase{"AcceptedTwice", {{'s', "1"}, {'a', "1"}, {'a', "1"}}, 0, 0, 1, 0},
                      LedgerCase{"OutcomeForAnIdNeverSent", {{'s', "1"}, {'a', "1"}, {'a', "9"}}, 0, 0, 1, 0},
                      // Two sends drew the same ID: one may be accepted and the other rejected.
                      LedgerCase{"SameIdTwiceBothEnd", {{'s', "7"}, {'s', "7"}, {'a', "7"}, {'r', "7"}}, 0, 0, 0, 0},
                      LedgerCase{"SameIdTwiceOneEnds", {{'s', "7"}, {'s', "7"}, {'r', "7"}}, 1, 0, 0, 1},
                      // The caller holds the SMS ID before any event about it is raised: an outcome that comes
                      // first answers nothing, and the send still waits for its own.
                      LedgerCase{"OutcomeBeforeItsSend", {{'r', "3"}, {'s', "3"}}, 1, 0, 1, 1},
                      LedgerCase{"EmptyIdOutcome", {{'s', "1"}, {'a', "1"}, {'r', ""}}, 0, 0, 1, 0}),
    [](const ::testing::TestParamInfo<LedgerCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tavro::test
