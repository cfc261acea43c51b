// What became of every message a test sent: each send must end in exactly one OnSMSAccepted or
// OnSMSRejected.
//
// SMS IDs are random numbers below 9,999,999, so a run of tens of thousands of messages draws
// some ID twice. The ledger therefore counts per ID: an ID sent n times must see n outcomes in
// all. An ID sent once that is both accepted and rejected, or an outcome for an ID nobody sent,
// is a fault of its own.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavro::test {

class OutcomeLedger {
 public:
  struct Entry {
    std::size_t sent = 0;
    std::size_t accepted = 0;
    std::size_t rejected = 0;
    std::size_t unmatched = 0;  // outcomes that came when no send of this ID was waiting
  };

  struct Verdict {
    std::size_t silent = 0;             // sends still without an outcome
    std::size_t both = 0;               // IDs sent once that were accepted and rejected
    std::size_t extra = 0;              // outcomes beyond the sends of their ID (or for an ID never sent)
    std::vector<std::string> examples;  // a few offending IDs, for the failure message
    bool Clean() const { return silent == 0 && both == 0 && extra == 0; }
  };

  void Sent(const std::string& smsid);
  void Accepted(const std::string& smsid);
  void Rejected(const std::string& smsid);

  std::size_t SentCount() const { return sent_; }
  std::size_t AcceptedCount() const { return accepted_; }
  std::size_t RejectedCount() const { return rejected_; }
  // Sends that have not ended yet.
  std::size_t Pending() const { return pending_; }

  Entry Of(const std::string& smsid) const;
  Verdict Check() const;
  // "20000 sent, 19950 accepted, 50 rejected, 0 pending" and, when unclean, what is wrong.
  std::string Summary() const;

 private:
  void Outcome(const std::string& smsid, bool accepted);

  std::unordered_map<std::string, Entry> entries_;
  std::size_t sent_ = 0;
  std::size_t accepted_ = 0;
  std::size_t rejected_ = 0;
  std::size_t pending_ = 0;
};

}  // namespace tavro::test
