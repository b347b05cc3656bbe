/*
 * Implements the process-wide logger: a filter parsed from a comma-separated spec, a lazily opened
 * file in a set-up folder, standard error, and an optional capture hook. setup_logger_in stores
 * the folder and filter. write checks enabled and formats both line variants outside the lock.
 * Under the state mutex it then opens or rotates the file, appends to it and to standard error,
 * and copies the hook, which it calls after unlocking. The filter is published through an atomic
 * shared pointer, so enabled reads it without the mutex. Each newly opened file triggers a
 * clean-up of the folder down to kKeepFiles log files.
 */
#include "thelib/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "thelib/errors.h"
#include "thelib/files/file_io.h"

namespace thelib::logger {
namespace fs = std::filesystem;

namespace {

struct Directive {
  std::string module;  // empty: the default level
  Level level;
};

struct Filter {
  std::vector<Directive> directives;  // longest module first, the default last
  // Highest level any directive allows, which lets enabled reject most records without scanning.
  Level max_level = Level::Off;
};

std::optional<Level> parse_level(std::string_view word) {
  std::string w(word);
  std::transform(w.begin(), w.end(), w.begin(), [](unsigned char c) { return std::tolower(c); });
  if (w == "off") return Level::Off;
  if (w == "error") return Level::Error;
  if (w == "warn") return Level::Warn;
  if (w == "info") return Level::Info;
  if (w == "debug") return Level::Debug;
  if (w == "trace") return Level::Trace;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Returns nullopt for an unknown level word, an entry with an empty module name, or a spec with no
// entries. Example: info,project::thelib=debug yields project::thelib=debug followed by the
// default info, with max_level Debug.
std::optional<Filter> parse_spec(std::string_view spec) {
  Filter filter;
  bool has_default = false;
  // Default used when the spec gives only module entries.
  Level default_level = Level::Error;
  std::size_t pos = 0;
  // The comparison is <= so that the part after the last comma, or a spec without commas, is still
  // read.
  while (pos <= spec.size()) {
    std::size_t comma = spec.find(',', pos);
    if (comma == std::string_view::npos) comma = spec.size();
    std::string_view part = trim(spec.substr(pos, comma - pos));
    pos = comma + 1;
    // Empty parts between commas are skipped; an empty part at the end stops the loop.
    if (part.empty()) {
      if (comma == spec.size()) break;
      continue;
    }
    std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      auto level = parse_level(part);
      if (!level) return std::nullopt;
      has_default = true;
      // A later bare level replaces an earlier one.
      default_level = *level;
    } else {
      std::string_view module = trim(part.substr(0, eq));
      auto level = parse_level(trim(part.substr(eq + 1)));
      if (!level || module.empty()) return std::nullopt;
      filter.directives.push_back({std::string(module), *level});
    }
  }
  if (!has_default && filter.directives.empty()) return std::nullopt;
  // Longest module names come first, so the most specific prefix matches first; the stable sort
  // keeps spec order among names of equal length.
  std::stable_sort(filter.directives.begin(), filter.directives.end(),
                   [](const Directive& a, const Directive& b) { return a.module.size() > b.module.size(); });
  filter.directives.push_back({"", default_level});
  for (const auto& d : filter.directives) filter.max_level = std::max(filter.max_level, d.level);
  return filter;
}

struct State {
  std::mutex mutex;
  fs::path dir;
  fs::path file;
  int fd = -1;
  std::uintmax_t size = 0;
  Capture capture;
};

State& state() {
  static State s;
  return s;
}

// Read without the state lock on every record; replaced only at set-up.
std::atomic<std::shared_ptr<const Filter>>& current_filter() {
  static std::atomic<std::shared_ptr<const Filter>> f;
  return f;
}
// Lets write skip copying the capture function when none is set.
std::atomic<bool> g_capture_set{false};

const char* level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    case Level::Off: break;
  }
  return "OFF";
}

// A message carries no raw line breaks or control bytes: a logged parameter cannot forge a line.
std::string escape_controls(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (unsigned char c : message) {
    // A newline is written as backslash-n, ESC as \x1b, and tabs pass through unchanged.
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if ((c < 0x20 && c != '\t') || c == 0x7f) out += fmt::format("\\x{:02x}", c);
    else out.push_back(static_cast<char>(c));
  }
  return out;
}

bool is_log_file_name(const std::string& name) {
  // Accepts names that begin with app_r followed by a digit and end in .log or .log.gz.
  if (name.rfind("app_r", 0) != 0 || name.size() < 6 || !std::isdigit(static_cast<unsigned char>(name[5])))
    return false;
  auto ends = [&](std::string_view suffix) {
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  return ends(".log") || ends(".log.gz");
}

void clean_up(const fs::path& dir) {
  std::error_code ec;
  std::vector<std::pair<fs::file_time_type, fs::path>> files;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_log_file_name(name)) continue;
    std::error_code tec;
    // A time that cannot be read is file_time_type::min(), so that file sorts as the oldest.
    auto t = fs::last_write_time(it->path(), tec);
    files.emplace_back(t, it->path());
  }
  // Newest first, with ties broken by descending name, so everything from index kKeepFiles onward
  // is the oldest and gets removed.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second.filename() > b.second.filename();
  });
  for (std::size_t i = kKeepFiles; i < files.size(); ++i) fs::remove(files[i].second, ec);
}

// Opens a new file named after the current local time; never truncates an existing one.
void open_new_file(State& s) {
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &tm);
  // O_EXCL makes an existing name fail with EEXIST, so the next restart suffix is tried. Any other
  // error leaves fd at -1, and write tries again on the next record.
  for (int n = 0; n < 10000; ++n) {
    std::string name = n == 0 ? fmt::format("app_r{}.log", stamp) : fmt::format("app_r{}.restart-{:04}.log", stamp, n);
    fs::path path = s.dir / name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_APPEND, 0600);
    if (fd >= 0) {
      s.fd = fd;
      s.file = path;
      s.size = 0;
      clean_up(s.dir);
      return;
    }
    if (errno != EEXIST) return;
  }
}


std::int64_t now_nanos() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

std::string format_timestamp(std::int64_t unix_nanos) {
  std::time_t secs = static_cast<std::time_t>(unix_nanos / 1000000000);
  long nanos = static_cast<long>(unix_nanos % 1000000000);
  // Division truncates toward zero, so a negative remainder is moved into the seconds: -1 ns
  // becomes secs -1 and nanos 999999999.
  if (nanos < 0) {
    nanos += 1000000000;
    --secs;
  }
  std::tm tm{};
  localtime_r(&secs, &tm);
  char base[32];
  std::strftime(base, sizeof base, "%Y-%m-%d %H:%M:%S", &tm);
  std::string fraction;
  // Trailing zero groups are dropped: 123456000 ns prints .123456, and a whole second prints no
  // fraction.
  if (nanos != 0) {
    if (nanos % 1000000 == 0) fraction = fmt::format(".{:03}", nanos / 1000000);
    else if (nanos % 1000 == 0) fraction = fmt::format(".{:06}", nanos / 1000);
    else fraction = fmt::format(".{:09}", nanos);
  }
  // tm_gmtoff is seconds east of UTC: 28800 prints +08:00.
  long offset = tm.tm_gmtoff;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  return fmt::format("{}{} {}{:02}:{:02}", base, fraction, sign, offset / 3600, (offset % 3600) / 60);
}

bool valid_spec(std::string_view spec) { return parse_spec(spec).has_value(); }

thelib::Status setup_logger_in(const fs::path& dir, std::string_view spec) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return thelib::fail(thelib::sys_error_text(ec));
  // The folder is private to the user; chmod again in case it already existed with wider bits.
  ::chmod(dir.c_str(), 0700);
  auto filter = parse_spec(spec);
  // An invalid spec falls back to info instead of failing the set-up.
  if (!filter) filter = parse_spec("info");
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // The file is not reopened here: write opens it on the first record, so current_file stays empty
  // until then.
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  s.dir = dir;
  s.file.clear();
  current_filter().store(std::make_shared<const Filter>(std::move(*filter)));
  return {};
}

void reset_logger() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  current_filter().store(nullptr);
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  s.dir.clear();
  s.file.clear();
}

bool enabled(Level level, std::string_view target) {
  auto filter = current_filter().load();
  if (!filter || level > filter->max_level) return false;
  for (const auto& d : filter->directives) {
    // The first directive whose module is a prefix of target decides; the empty default matches
    // every target.
    if (d.module.empty() || target.substr(0, d.module.size()) == d.module) return level <= d.level;
  }
  return false;
}

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level, target)) return;
  // Escaping and formatting happen before the mutex is taken, which keeps the locked section
  // short.
  const std::string text = escape_controls(message);
  const std::string stamp = format_timestamp(now_nanos());
  const std::string file_line = fmt::format("{} {} {}: {}\n", stamp, level_name(level), target, text);
  const std::string err_line = fmt::format("{} [{}] {}\n", level_name(level), target, text);
  auto& s = state();
  Capture capture;
  {
    std::lock_guard lock(s.mutex);
    if (!s.dir.empty()) {
      // Rotates once the file has passed kRotateBytes; size counts only the bytes this process
      // wrote.
      if (s.fd < 0 || s.size > kRotateBytes) open_new_file(s);
      if (s.fd >= 0) {
        (void)thelib::write_all(s.fd, file_line);
        s.size += file_line.size();
      }
    }
    (void)thelib::write_all(STDERR_FILENO, err_line);
    if (g_capture_set.load()) capture = s.capture;
  }
  // The hook is copied under the lock and called after it, so it may log again without blocking on
  // the non-recursive mutex. It receives the unescaped message.
  if (capture) capture(level, target, message);
}

void set_capture(Capture capture) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // The flag is updated under the same lock as the function it describes.
  g_capture_set.store(static_cast<bool>(capture));
  s.capture = std::move(capture);
}

fs::path current_file() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.file;
}

}  // namespace thelib::logger
