// Texts kept together as one: each as its length, ':' and the text, separated by ','
// ("6:0001f3,2:a7"), so that no text can run into the next whatever it holds. The ids of a
// message's parts are stored so; the owner channel sends its fields so.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "driver/store/StoredMessage.h"

namespace tavro::driver::store {

std::string JoinFields(const std::vector<std::string>& fields);
// false (fields left empty) when text is not such a list.
bool SplitFields(std::string_view text, std::vector<std::string>& fields);

std::string JoinIds(const std::vector<StoredPart>& parts);
// Replaces parts with one per id, each with its key worked out and no state; false (parts
// left empty) when text is not such a list or holds no id.
bool SplitIds(std::string_view text, std::vector<StoredPart>& parts);

// A whole stored message as fields and back, for the owner channel.
std::vector<std::string> MessageFields(const StoredMessage& message);
bool ReadMessageFields(const std::vector<std::string>& fields, std::size_t first, StoredMessage& message);

}  // namespace tavro::driver::store
