#pragma once
// One URL into one file over HTTP(S), streamed to disk, with resume by a Range request.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "thelib/result.h"

namespace thelib::download {

using Headers = std::unordered_map<std::string, std::string>;

struct Options {
  // Refuse every scheme but https, also after redirects.
  bool https_only = false;
  // A transfer that receives no byte for this long fails; there is no other time limit.
  std::chrono::seconds stall_timeout{120};
  // Told the body's length once its head arrived (0 when the server does not say), then the
  // length of every piece written; for progress reports.
  std::function<void(std::uint64_t)> on_start;
  std::function<void(std::size_t)> on_chunk;
};

// The application's own downloads (updates and packs) trust only the release server's verified
// HTTPS.
inline Options https_only_options() {
  Options options;
  options.https_only = true;
  return options;
}

// Nothing is created (neither the file nor its folders) until the server has answered with success,
// so a refused or failed request leaves the disk as it was.
// Without resume the body goes to a temporary file beside the target, which replaces the target
// only after a complete 2xx body: a failed download leaves the target as it was.
// With resume the body is appended to the target from its current size ("Range: bytes=N-", also
// for 0); a 416 answer to that means the file is complete when its "Content-Range: bytes */T"
// says T = N, and otherwise that the file is no part of the server's (the whole file is then
// fetched again without a range and replaces it); a 200 rewrites it from the start, and a 206
// must start at N. A body that breaks off leaves what arrived, for the next try to continue.
// Every other status fails with "<status text>. URL: <url>".
Status download_file(const std::string& url, const std::string& output_path, bool resume,
                     const Headers& headers, const Options& options = {});

// The code and its reason phrase: "404 Not Found", "599 <unknown status code>".
std::string status_text(long code);

}  // namespace thelib::download
