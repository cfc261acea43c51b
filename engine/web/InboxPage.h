// The inbox's page (inbox.html), compiled into the program.
#pragma once

#include <string_view>

namespace tavro::engine::web {

std::string_view InboxPage();

}  // namespace tavro::engine::web
