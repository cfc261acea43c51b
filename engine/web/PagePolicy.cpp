/*
 * Builds the policy header by hashing the page's inline blocks, so the hashes follow the page's
 * text whenever it changes. Only bare tags are matched: a block whose opening tag has attributes
 * gets no hash.
 */
#include "engine/web/PagePolicy.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace tavro::engine::web {
namespace {

std::string Sha256Base64(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  // Base64 takes 4 characters for each 3 octets begun: 32 octets give 4 * 11 = 44, plus one for
  // the NUL that EVP_EncodeBlock writes but leaves out of n.
  unsigned char base64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(base64, digest, SHA256_DIGEST_LENGTH);
  return std::string(reinterpret_cast<const char*>(base64), static_cast<std::size_t>(n));
}

// "'sha256-...' 'sha256-...'" for the contents of every <tag>...</tag> in page.
std::string Hashes(std::string_view page, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  std::string out;
  for (std::size_t at = page.find(open); at != std::string_view::npos; at = page.find(open, at)) {
    const std::size_t start = at + open.size();
    const std::size_t end = page.find(close, start);
    if (end == std::string_view::npos) break;
    // Browsers hash the exact text between the tags, line breaks included, so nothing may be
    // trimmed here.
    out += (out.empty() ? "'sha256-" : " 'sha256-") + Sha256Base64(page.substr(start, end - start)) + "'";
    at = end + close.size();
  }
  return out.empty() ? "'none'" : out;
}

}  // namespace

std::string PagePolicy(std::string_view page) {
  return "default-src 'none'; script-src " + Hashes(page, "script") + "; style-src " + Hashes(page, "style") +
         "; connect-src 'self'; img-src data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

}  // namespace tavro::engine::web
