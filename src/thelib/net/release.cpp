/*
 * Holds the process-wide release server settings in one static object. A mutex guards it: the
 * getters copy under the lock and the setters write under it. release_url builds every server
 * address from the base URL.
 */
#include "thelib/net/release.h"

#include <mutex>

#include "thelib/net/release_settings.h"

namespace thelib::net {
namespace {

struct Overrides {
  std::mutex mutex;
  // Starts from the build setting until set_release_base_url replaces it; ca_file starts empty.
  std::string base_url = QUILLMARSH_RELEASE_BASE_URL_SETTING;
  std::string ca_file;
};

Overrides& overrides() {
  // A function-local static is made once, thread-safely, on first use.
  static Overrides value;
  return value;
}

}  // namespace

bool is_https_url(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return false;
  }
  return true;
}

std::string release_base_url() {
  std::lock_guard lock(overrides().mutex);
  return overrides().base_url;
}

std::string release_url(std::string_view path) {
  std::string url = release_base_url();
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url.append(path);
}

Status set_release_base_url(const std::string& url) {
  // The URL is checked before the lock is taken; a refused URL leaves the old base in place.
  if (!is_https_url(url)) return fail("the release server's base URL must be an https URL: " + url);
  std::lock_guard lock(overrides().mutex);
  overrides().base_url = url;
  return {};
}

void set_extra_ca_file(const std::string& path) {
  std::lock_guard lock(overrides().mutex);
  overrides().ca_file = path;
}

std::string extra_ca_file() {
  std::lock_guard lock(overrides().mutex);
  return overrides().ca_file;
}

}  // namespace thelib::net
