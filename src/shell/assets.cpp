/*
 * Serves the page's assets from a table built at compile time. find hashes a key with the table's
 * seed and checks the one slot that the bucket's displacements select. resolve percent-decodes a
 * request path and falls back to /index.html for extensionless paths. decompress inflates a Brotli
 * entry to its recorded size, and content_security_policy picks the header for HTML assets.
 */
#include "shell/assets.h"

#include <cstring>

#include <brotli/decode.h>

#include "shell/asset_hash.h"
#include "thelib/text/strings.h"

namespace shell::assets {
namespace {

// Images may also come from the release server (the chat groups' QR codes).
constexpr std::string_view kPagePolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: https:; "
    "font-src 'self' data:; connect-src 'self'; frame-src 'self'; worker-src 'none'; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
// The same as the frame document's own <meta> policy (web/src/lib/task-frame.ts).
constexpr std::string_view kWorkerFramePolicy =
    "default-src 'none'; script-src 'unsafe-inline' 'unsafe-eval'; style-src 'unsafe-inline'; form-action 'none'";

}  // namespace

const Asset* find(std::string_view key) {
  const Table& table = kTable;
  if (table.count == 0 || table.buckets == 0) return nullptr;
  const KeyHashes h = hash_key(key, table.seed);
  const Displacement& d = table.displacements[h.g % table.buckets];
  const Asset& entry = table.entries[displaced_slot(h, d.d1, d.d2, static_cast<std::uint32_t>(table.count))];
  // Any string lands in some slot, not only the table's keys, so this comparison is what rejects
  // unknown paths.
  return key == entry.key ? &entry : nullptr;
}

const Asset* resolve(std::string_view request_path) {
  const std::string path = thelib::percent_decode(request_path);
  if (const Asset* exact = find(path)) return exact;
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  // For example, /settings/general has no dot in its last segment and gets index.html, while a
  // missing /app.js gets nullptr.
  if (!path.empty() && path.front() == '/' && last.find('.') == std::string_view::npos) return find("/index.html");
  return nullptr;
}

thelib::Result<std::string> decompress(const Asset& asset) {
  std::string out(asset.original_size, '\0');
  std::size_t decoded = out.size();
  auto* target = reinterpret_cast<std::uint8_t*>(out.data());
  // The buffer holds exactly original_size bytes, and the decoded check rejects output of any
  // other length.
  if (BrotliDecoderDecompress(asset.size, asset.data, &decoded, target) != BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != asset.original_size)
    return thelib::fail(std::string("Failed to decompress the asset ") + asset.key);
  return out;
}

std::string_view content_security_policy(const Asset& asset) {
  // Non-HTML assets get an empty view, meaning no policy header.
  if (std::string_view(asset.mime) != "text/html") return {};
  return std::string_view(asset.key) == "/worker.html" ? kWorkerFramePolicy : kPagePolicy;
}

}  // namespace shell::assets
