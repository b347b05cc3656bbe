#include "thelib/net/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "thelib/errors.h"
#include "thelib/files/file_io.h"
#include "thelib/log.h"
#include "thelib/net/release.h"
#include "thelib/text/json.h"

namespace thelib::download {
namespace fs = std::filesystem;
namespace {

constexpr const char* kLog = "project::thelib::download";
constexpr long kMaxRedirects = 10;

const char* reason_phrase(long code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 426: return "Upgrade Required";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return nullptr;
  }
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Only http and https, decided on the parsed URL before any file is touched; libcurl's own
// protocol limits keep redirects to the same schemes.
Status check_url(const std::string& url, const Options& options) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed) return fail("out of memory");
  if (CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
    return fail(std::string(curl_url_strerror(rc)) + ". URL: " + url);
  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return fail("No scheme in the URL: " + url);
  const std::string s(scheme);
  curl_free(scheme);
  if (s == "https" || (s == "http" && !options.https_only)) return {};
  return fail(std::string(options.https_only ? "Only https URLs are downloaded" : "Only http and https URLs are downloaded") +
              ". URL: " + url);
}

bool is_token_char(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// libcurl sends header lines as given, so a line break in a value would add headers or requests
// of the caller's making; names must be HTTP tokens and values free of control bytes but the tab.
Status check_headers(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (name.empty()) return fail("Invalid header name: " + json::debug_quote(name));
    for (unsigned char c : name)
      if (c == 0 || !is_token_char(c)) return fail("Invalid header name: " + json::debug_quote(name));
    for (unsigned char c : value)
      if (c <= 8 || (c >= 10 && c <= 31) || c == 127) return fail("Invalid header value for " + name);
  }
  return {};
}

struct CurlSlist {
  curl_slist* list = nullptr;
  ~CurlSlist() { curl_slist_free_all(list); }
  void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

// Adds the certificates of a PEM file to the verification store beside the system's.
CURLcode add_extra_certificates(CURL*, void* ssl_ctx, void* userdata) {
  const auto* path = static_cast<const std::string*>(userdata);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  BIO* bio = BIO_new_file(path->c_str(), "r");
  if (!bio) return CURLE_SSL_CACERT_BADFILE;
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  BIO_free(bio);
  ERR_clear_error();
  return added > 0 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

// Makes the target's missing folders.
Status create_parent_dir(const fs::path& path) {
  if (!path.has_parent_path()) return {};
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (!ec) return {};
  LOG_ERROR(kLog, "Failed to create parent directory: {}", sys_error_debug(ec));
  return fail("Failed to create parent directory: " + sys_error_debug(ec));
}

// Where the body goes, opened only once the server has answered with success, so that a refused
// or failed request leaves no file and no folder behind. With resume it is the target itself,
// appended to; without, a pending file that replaces the target when the body is whole.
class Target {
 public:
  Target(const fs::path& path, bool resume) : path_(path), resume_(resume) {}

  Status open() {
    if (fd() >= 0) return {};
    QM_TRY(create_parent_dir(path_));
    LOG_DEBUG(kLog, "file open");
    if (!resume_) {
      QM_TRY_ASSIGN(pending, PendingFile::create(path_));
      pending_.emplace(std::move(pending));
      return {};
    }
    file_ = Fd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    if (!file_.valid()) return fail(last_sys_error_text());
    return {};
  }

  int fd() const { return pending_ ? pending_->fd() : file_.get(); }

  Status close() {
    if (pending_) return pending_->commit(false);
    if (file_.valid() && ::close(file_.release()) != 0) return fail(last_sys_error_text());
    return {};
  }

 private:
  fs::path path_;
  bool resume_;
  Fd file_;
  std::optional<PendingFile> pending_;
};

// What the transfer's callbacks share. Body bytes are written to the target as each piece
// arrives, so the file holds every byte received so far and memory stays at one piece.
struct Transfer {
  CURL* curl = nullptr;
  const std::string* url = nullptr;
  const Options* options = nullptr;
  Target* target = nullptr;
  bool range_sent = false;
  std::uint64_t offset = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // of the response being received

  enum class Stop { None, Status, Complete, Restart, Error };
  Stop stop = Stop::None;
  long stop_status = 0;
  std::string error;

  long response_code() const {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  const std::string* header(std::string_view name) const {
    for (const auto& [k, v] : headers)
      if (k.size() == name.size() && strncasecmp(k.data(), name.data(), name.size()) == 0) return &v;
    return nullptr;
  }

  void log_response(long code) const {
    if (!thelib::logger::enabled(thelib::logger::Level::Debug, kLog)) return;
    char* effective = nullptr;
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
    std::string list;
    for (const auto& [k, v] : headers) {
      if (!list.empty()) list += ", ";
      list += json::debug_quote(k) + ": " + json::debug_quote(v);
    }
    LOG_DEBUG(kLog, "url {} Response: Response {{ url: {}, status: {}, headers: {{{}}} }}", json::debug_quote(*url),
              json::debug_quote(effective ? effective : ""), code, list);
  }

  // The head of a final answer: decides whether its body is wanted. False stops the transfer.
  bool on_head(long code) {
    log_response(code);
    if (code >= 200 && code <= 299 && options->on_start) {
      curl_off_t length = -1;
      curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      options->on_start(length > 0 ? static_cast<std::uint64_t>(length) : 0);
    }
    if (code >= 200 && code <= 299) {
      if (range_sent && code == 206) {
        const std::string* range = header("Content-Range");
        const std::string expected = "bytes " + std::to_string(offset) + "-";
        if (!range || !range->starts_with(expected)) {
          return stop_with("The server's partial answer does not start at byte " + std::to_string(offset) +
                           " (Content-Range: " + (range ? *range : std::string()) + "). URL: " + *url);
        }
      }
      if (auto opened = target->open(); !opened) return stop_with(opened.error());
      // Only a 206 to our range continues the file; any other body is the whole file and
      // replaces what the file held (a range the server ignored, or a restart after a 416).
      if (!(range_sent && code == 206)) {
        if (range_sent) LOG_DEBUG(kLog, "range ignored by the server, rewriting from the start");
        if (::ftruncate(target->fd(), 0) != 0) return stop_with(last_sys_error_text());
      }
      return true;
    }
    if (code == 416 && range_sent) {
      stop = announces_total(offset) ? Stop::Complete : Stop::Restart;
    } else {
      stop = Stop::Status;
    }
    stop_status = code;
    return false;
  }

  // A 416 says the file is complete only when its "Content-Range: bytes */N" names the size the
  // file has: a longer leftover (another file, a page of a proxy) is no part of this file.
  bool announces_total(std::uint64_t size) const {
    const std::string* range = header("Content-Range");
    if (!range) return false;
    std::string_view text(*range);
    if (!text.starts_with("bytes */")) return false;
    text.remove_prefix(8);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    std::uint64_t total = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), total);
    return ec == std::errc() && end == text.data() + text.size() && total == size;
  }

  bool stop_with(std::string message) {
    stop = Stop::Error;
    error = std::move(message);
    return false;
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      self->headers.clear();
    } else if (line.empty()) {
      const long code = self->response_code();
      // Interim answers and redirects (which libcurl follows, or which end as a failure below)
      // carry no body of ours.
      if (code >= 100 && code <= 199) return n;
      if (code >= 300 && code <= 399) return n;
      if (!self->on_head(code)) return 0;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      self->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return n;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const size_t n = size * count;
    const long code = self->response_code();
    if (code < 200 || code > 299) return n;
    if (auto written = write_all(self->target->fd(), std::string_view(data, n)); !written) {
      self->stop_with(written.error());
      return 0;
    }
    if (self->options->on_chunk) self->options->on_chunk(n);
    return n;
  }
};

Status fail_status(long code, const std::string& url) {
  const std::string message = status_text(code) + ". URL: " + url;
  LOG_ERROR(kLog, "Error downloading file: {}", message);
  return fail(message);
}

// Sends the request and streams the answer into the transfer's target; success means a 2xx body
// arrived whole or, for a range request, that the file was already complete (or, with
// Stop::Restart, that it is no part of the server's file).
Status run_transfer(Transfer& transfer, const std::string& url, const Headers& headers, const Options& options) {
  init_curl_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail("Failed to create the HTTP client");
  transfer.curl = curl.get();
  CURL* c = curl.get();
  CurlSlist lines;
  for (const auto& [name, value] : headers) lines.add(value.empty() ? name + ";" : name + ": " + value);
  if (transfer.range_sent) lines.add("Range: bytes=" + std::to_string(transfer.offset) + "-");
  const char* protocols = options.https_only ? "https" : "http,https";
  const std::string ca_file = net::extra_ca_file();
  char error_buffer[CURL_ERROR_SIZE] = "";

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file.empty()) {
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, add_extra_certificates);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &ca_file);
  }
  // A silent server would otherwise hold the task for ever: no byte for the stall time fails.
  const long stall = static_cast<long>(options.stall_timeout.count());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, stall);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, stall);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 64L * 1024);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, lines.list);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);

  LOG_DEBUG(kLog, "request send");
  const CURLcode rc = curl_easy_perform(c);
  switch (transfer.stop) {
    case Transfer::Stop::Complete:
      LOG_INFO(kLog, "File already downloaded");
      return {};
    case Transfer::Stop::Restart: return {};
    case Transfer::Stop::Status: return fail_status(transfer.stop_status, url);
    case Transfer::Stop::Error: return fail(transfer.error);
    case Transfer::Stop::None: break;
  }
  if (rc != CURLE_OK) return fail(error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(rc)));
  // A redirect that was not followed ends here.
  const long code = transfer.response_code();
  if (code < 200 || code > 299) return fail_status(code, url);
  return {};
}

}  // namespace

std::string status_text(long code) {
  const char* reason = reason_phrase(code);
  return std::to_string(code) + " " + (reason ? reason : "<unknown status code>");
}

Status download_file(const std::string& url, const std::string& output_path, bool resume, const Headers& headers,
                     const Options& options) {
  LOG_INFO(kLog, "Downloading file from {} to {}", url, json::debug_quote(output_path));
  QM_TRY(check_url(url, options));
  QM_TRY(check_headers(headers));

  const fs::path path(output_path);
  Target target(path, resume);
  Transfer transfer;
  transfer.url = &url;
  transfer.options = &options;
  transfer.target = &target;
  if (resume) {
    struct stat st {};
    transfer.offset = ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    transfer.range_sent = true;
    LOG_DEBUG(kLog, "file seek to start: {}", transfer.offset);
  }
  QM_TRY(run_transfer(transfer, url, headers, options));
  if (transfer.stop == Transfer::Stop::Restart) {
    // The file is not the start of what the server holds: fetch the whole of it again, without a
    // range, into the same file from its first byte.
    LOG_INFO(kLog, "The server's file is not {} bytes long; downloading it again from the start", transfer.offset);
    transfer.range_sent = false;
    transfer.offset = 0;
    transfer.stop = Transfer::Stop::None;
    QM_TRY(run_transfer(transfer, url, headers, options));
  }
  // A 416 to "bytes=0-" says the whole file is empty: it is made all the same.
  QM_TRY(target.open());
  QM_TRY(target.close());
  LOG_DEBUG(kLog, "Downloaded file: {}", json::debug_quote(output_path));
  return {};
}

}  // namespace thelib::download
