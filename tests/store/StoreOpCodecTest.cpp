/*
 * Checks that changes written by EncodeOp read back through DecodeOps. Both tests append several
 * changes to one string and decode it as a batch. The first looks at which changes survive
 * decoding and where a batch may be cut; the second compares decoding into a used vector with
 * decoding into an empty one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "driver/store/StoreOpCodec.h"

namespace tavro::driver::store {
namespace {

StoredMessage Message(const std::string& key) {
  StoredMessage m;
  m.message = key;
  // The length is given because the link holds a NUL byte: 4 + 1 + 4 + 1 + 9 = 19. Without it the
  // string would end after "link".
  m.link = std::string("link\0with\nodd:bytes", 19);
  m.smsId = "4711";
  m.owner = "token/3";
  m.transmittedReported = true;
  m.expires = 4'102'444'800;
  // The first part's key differs from its ID, so swapping the two fields would show; the second
  // has both at 70 characters.
  m.parts = {{"0001F3A0", "1f3a0", PartState::Enroute},
             {std::string(70, 'x'), std::string(70, 'x'), PartState::Delivered}};
  return m;
}

std::string Kinds(const std::vector<StoreOp>& ops) {
  std::string kinds;
  // index() is the position in the StoreOp variant, so the letters must follow its order: 0 put, 1
  // update, 2 removal.
  for (const StoreOp& op : ops) kinds += "PUR"[op.index()];
  return kinds;
}

TEST(StoreOpCodec, ChangesReadBackAsTheyWereAndOnlyTheLastUpdateOfAnEntryCounts) {
  const StoredMessage a = Message("a"), b = Message("b");
  std::string bytes;
  std::vector<std::size_t> ends;  // where each change ends: a batch may stop there, nowhere else
  for (const StoreOp& op : std::vector<StoreOp>{
           PutMessage{a},
           UpdateMessage{"a", a.link, {"1f3a0", std::string(70, 'x')}, "21", true},  // kept: after the put
           UpdateMessage{"b", b.link, {"k"}, "1", false},                            // superseded below
           UpdateMessage{"b", b.link, {"k"}, "2", true},                             // superseded by the removal
           RemoveMessage{"b", b.link, {"k"}},
           UpdateMessage{"c", "l", {"k"}, "1", true},
           UpdateMessage{"c", "l", {"k"}, "2", true},
       }) {
    EncodeOp(bytes, op);
    ends.push_back(bytes.size());
  }

  std::vector<StoreOp> ops;
  ASSERT_TRUE(DecodeOps(bytes, ops));
  // Seven changes go in and four come out: the put and update of a, the removal of b without its
  // two earlier updates, and the second update of c.
  ASSERT_EQ(Kinds(ops), "PURU");
  EXPECT_EQ(std::get<PutMessage>(ops[0]).message, a);
  const auto& update = std::get<UpdateMessage>(ops[1]);
  EXPECT_EQ(update.keys, (std::vector<std::string>{"1f3a0", std::string(70, 'x')}));
  EXPECT_EQ(update.states, "21");
  EXPECT_TRUE(update.transmittedReported);
  EXPECT_EQ(std::get<RemoveMessage>(ops[2]).message, "b");
  EXPECT_EQ(std::get<UpdateMessage>(ops[3]).states, "2");

  // Tries each non-empty proper prefix: a cut inside a change must fail, a cut right after one
  // must succeed.
  for (std::size_t size = 1; size < bytes.size(); ++size) {
    std::vector<StoreOp> partial;
    const bool whole = std::find(ends.begin(), ends.end(), size) != ends.end();
    EXPECT_EQ(DecodeOps(std::string_view(bytes).substr(0, size), partial), whole) << size;
  }
}

TEST(StoreOpCodec, DecodingIntoAnEarlierBatchsChangesReadsWhatAFreshDecodeReads) {
  // The store's thread decodes each transaction into the changes of the one before: whatever
  // kind and size each held, only the new batch may come out.
  StoredMessage longer = Message("a-message-key-longer-than-the-next");
  longer.parts.push_back({"ff", "ff", PartState::Failed});
  // Slot 0 holds a put, then a removal, then an update, and the batches shrink from three changes
  // to one, so leftovers would show.
  const std::vector<std::vector<StoreOp>> batches = {
      {PutMessage{longer}, RemoveMessage{"r", "l", {"k1", "k2", "k3"}}, UpdateMessage{"u", "l", {"k"}, "3", true}},
      {RemoveMessage{"b", "l", {"k"}}, PutMessage{Message("b")}},
      {UpdateMessage{"c", "l", {"k1", "k2"}, "12", false}},
  };
  std::vector<StoreOp> reused;
  for (const auto& batch : batches) {
    std::string bytes;
    for (const StoreOp& op : batch) EncodeOp(bytes, op);
    std::vector<StoreOp> fresh;
    ASSERT_TRUE(DecodeOps(bytes, fresh));
    std::size_t used = 0;
    ASSERT_TRUE(DecodeOps(bytes, reused, used));
    // Only the first used elements belong to this batch; the size of reused itself is not
    // compared.
    ASSERT_EQ(used, fresh.size());
    for (std::size_t i = 0; i < used; ++i) {
      ASSERT_EQ(reused[i].index(), fresh[i].index()) << i;
      if (const auto* put = std::get_if<PutMessage>(&fresh[i])) {
        EXPECT_EQ(std::get<PutMessage>(reused[i]).message, put->message);
      } else if (const auto* update = std::get_if<UpdateMessage>(&fresh[i])) {
        const auto& got = std::get<UpdateMessage>(reused[i]);
        EXPECT_EQ(std::tie(got.message, got.link, got.keys, got.states, got.transmittedReported),
                  std::tie(update->message, update->link, update->keys, update->states, update->transmittedReported));
      } else {
        const auto& want = std::get<RemoveMessage>(fresh[i]);
        const auto& got = std::get<RemoveMessage>(reused[i]);
        EXPECT_EQ(std::tie(got.message, got.link, got.keys), std::tie(want.message, want.link, want.keys));
      }
    }
  }
}

}  // namespace
}  // namespace tavro::driver::store
