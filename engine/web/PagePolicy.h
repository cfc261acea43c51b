// The page's Content-Security-Policy: its own inline script and style, named by their SHA-256,
// and nothing else, so that even markup that slipped into the page could run nothing.
#pragma once

#include <string>
#include <string_view>

namespace tavro::engine::web {

std::string PagePolicy(std::string_view page);

}  // namespace tavro::engine::web
