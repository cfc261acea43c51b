/*
 * Counts sends and outcomes per SMS ID and judges from them whether each send ended exactly once.
 * Both kinds of outcome go through one matching step that looks only at sends already recorded, so
 * a send must be entered before its outcome. The verdict is worked out afresh from the entries at
 * each call.
 */
#include "OutcomeLedger.h"

#include <sstream>

namespace tavro::test {

void OutcomeLedger::Sent(const std::string& smsid) {
  ++entries_[smsid].sent;
  ++sent_;
  ++pending_;
}

void OutcomeLedger::Accepted(const std::string& smsid) { Outcome(smsid, true); }

void OutcomeLedger::Rejected(const std::string& smsid) { Outcome(smsid, false); }

void OutcomeLedger::Outcome(const std::string& smsid, bool accepted) {
  // An ID never sent gets an entry here with sent 0, so its outcome counts as unmatched and Check
  // still finds it.
  Entry& entry = entries_[smsid];
  // Only an outcome that a send of this ID is waiting for ends it; any other is one too many,
  // even if a send of the same ID comes later.
  if (entry.accepted + entry.rejected - entry.unmatched < entry.sent) {
    --pending_;
  } else {
    ++entry.unmatched;
  }
  ++(accepted ? entry.accepted : entry.rejected);
  ++(accepted ? accepted_ : rejected_);
}

OutcomeLedger::Entry OutcomeLedger::Of(const std::string& smsid) const {
  const auto it = entries_.find(smsid);
  return it == entries_.end() ? Entry{} : it->second;
}

OutcomeLedger::Verdict OutcomeLedger::Check() const {
  constexpr std::size_t kExamples = 5;
  Verdict verdict;
  for (const auto& [id, entry] : entries_) {
    // A rejection before its send leaves rejected 1, unmatched 1, sent 1: matched is 0, giving one
    // silent and one extra.
    const std::size_t matched = entry.accepted + entry.rejected - entry.unmatched;
    bool bad = false;
    if (matched < entry.sent) {
      verdict.silent += entry.sent - matched;
      bad = true;
    }
    if (entry.unmatched > 0) {
      verdict.extra += entry.unmatched;
      bad = true;
    }
    // With two sends of one ID, one of each outcome is legitimate.
    if (entry.sent == 1 && entry.accepted > 0 && entry.rejected > 0) {
      ++verdict.both;
      bad = true;
    }
    // The cap limits only the examples; the counts still cover every entry.
    if (bad && verdict.examples.size() < kExamples) {
      std::ostringstream out;
      out << "'" << id << "' sent " << entry.sent << ", accepted " << entry.accepted << ", rejected " << entry.rejected;
      verdict.examples.push_back(out.str());
    }
  }
  return verdict;
}

std::string OutcomeLedger::Summary() const {
  std::ostringstream out;
  out << sent_ << " sent, " << accepted_ << " accepted, " << rejected_ << " rejected, " << pending_ << " pending";
  const Verdict verdict = Check();
  if (!verdict.Clean()) {
    out << "; " << verdict.silent << " without an outcome, " << verdict.both << " both accepted and rejected, "
        << verdict.extra << " outcomes too many";
    for (const std::string& example : verdict.examples) out << "\n  " << example;
  }
  return out.str();
}

}  // namespace tavro::test
