// The ids of a message's parts as one text, each as its length, ':' and the id as the SMSC
// wrote it ("6:0001f3,2:a7"), so that no id can run into the next whatever it holds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "driver/store/StoredMessage.h"

namespace tavro::driver::store {

std::string JoinIds(const std::vector<StoredPart>& parts);
// Replaces parts with one per id, each with its key worked out and no state; false (parts
// left empty) when text is not such a list.
bool SplitIds(std::string_view text, std::vector<StoredPart>& parts);

}  // namespace tavro::driver::store
