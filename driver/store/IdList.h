// Texts kept together as one: each as its length, ':' and the text, separated by ','
// ("6:0001f3,2:a7"), so that no text can run into the next whatever it holds. The ids of a
// message's parts are stored so; an inbox keeps its reports so.
#pragma once

#include <cstdint>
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

// A whole stored message as fields and back, for the inboxes.
std::vector<std::string> MessageFields(const StoredMessage& message);
bool ReadMessageFields(const std::vector<std::string>& fields, std::size_t first, StoredMessage& message);

// A receipt for part of message (its state as the receipt's message_state) as the text an
// inbox keeps: the message as the store had it, with its recipient's digest. No phone number.
std::string InboxReportText(const StoredMessage& message, std::size_t part, std::uint8_t state);
bool ReadInboxReport(std::string_view text, StoredMessage& message, std::size_t& part, std::uint8_t& state);

}  // namespace tavro::driver::store
