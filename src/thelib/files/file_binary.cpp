#include "thelib/files/file_binary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>

#include <fmt/format.h>

#include "thelib/errors.h"
#include "thelib/files/file_io.h"
#include "thelib/files/file_path.h"
#include "thelib/log.h"
#include "thelib/text/json.h"

namespace thelib::file_binary {
namespace {

constexpr const char* kLog = "project::thelib::file_binary";

// The number after a part path's last "."; parts without one sort after the numbered ones.
std::uint64_t trailing_number(std::string_view path) {
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return UINT64_MAX;
  std::uint64_t n = 0;
  auto digits = path.substr(dot + 1);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return UINT64_MAX;
  return n;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

std::string part_number(std::uint64_t n) { return fmt::format("{:03}", n); }

Result<std::vector<std::string>> split_in_bytes(const std::string& input_file, std::uint64_t chunk_size,
                                                const std::string& output_dir) {
  struct stat st{};
  if (::stat(input_file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("Not a file");
  if (::stat(output_dir.c_str(), &st) != 0) {
    std::error_code ec;
    std::filesystem::create_directories(output_dir, ec);
    if (ec) return fail(sys_error_text(ec));
  }
  QM_TRY_ASSIGN(in, open_for_reading(input_file, "Not a file"));
  ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  const auto parts = file_path::split_file_path(input_file);

  std::vector<std::string> paths;
  if (chunk_size == 0) return paths;
  // A part file is made only once a first byte for it was read, so the input's end never
  // leaves an empty part behind.
  std::vector<char> head(static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size, 64 * 1024)));
  for (std::uint64_t n = 1;; ++n) {
    QM_TRY_ASSIGN(got, read_some(in.get(), head.data(), head.size()));
    if (got == 0) break;

    std::string path = file_path::join_path(output_dir, fmt::format("{}.{}.{}", parts.stem, parts.ext, part_number(n)));
    Fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out.valid()) return fail(last_sys_error_text());
    QM_TRY(write_all(out.get(), std::string_view(head.data(), got)));
    QM_TRY(copy_fd(in.get(), out.get(), chunk_size - got));
    if (::close(out.release()) != 0) return fail(last_sys_error_text());
    paths.push_back(std::move(path));
  }
  return paths;
}

std::vector<std::string> numbered_parts(const std::string& first_part) {
  // One ".001" comes off: the parts of "x.001" are "x.001.001" ..., and they join back to "x.001".
  const auto split = file_path::split_file_path(first_part);
  const std::string base = split.file_name.substr(0, split.file_name.size() - std::min<std::size_t>(4, split.file_name.size()));
  std::vector<std::string> parts;
  for (std::uint64_t n = 1;; ++n) {
    std::string part = file_path::join_path(split.parent, base + "." + part_number(n));
    struct stat st{};
    if (::stat(part.c_str(), &st) != 0) break;
    parts.push_back(std::move(part));
  }
  return parts;
}

Result<std::string> join_in_bytes(const std::vector<std::string>& input_files, const std::string& output_file,
                                  const Output& out) {
  LOG_INFO(kLog, "join_in_bytes - input_files: {}, output_file: {}", json::debug_quote_list(input_files), output_file);
  if (input_files.empty()) return fail("Not found .001 file");

  // Joining into one of the parts would read that part while it is being replaced.
  struct stat out_st{};
  const bool output_exists = ::stat(output_file.c_str(), &out_st) == 0;
  for (const auto& part : input_files) {
    struct stat part_st{};
    if (part == output_file || (output_exists && ::stat(part.c_str(), &part_st) == 0 && same_file(part_st, out_st)))
      return fail("The output file is one of the parts: " + output_file);
  }

  // Every part must be a file that can be read before anything is created: a FIFO among them
  // would otherwise hold the join for ever.
  for (const auto& part : input_files) QM_TRY(open_for_reading(part));

  std::vector<std::string> ordered = input_files;
  std::stable_sort(ordered.begin(), ordered.end(), [](const std::string& a, const std::string& b) {
    return trailing_number(a) < trailing_number(b);
  });

  QM_TRY(out.make_parent_dirs(output_file));
  QM_TRY_ASSIGN(pending, out.pending(output_file, false));
  for (const auto& part : ordered) {
    QM_TRY_ASSIGN(in, open_for_reading(part));
    QM_TRY(copy_fd(in.get(), pending.fd()));
  }
  // No flush to the device: the parts stay where they are, so whatever a crash might cost can be
  // joined again, and waiting for a gigabyte to reach the disk would triple the time of a join.
  QM_TRY(pending.commit(false));
  return output_file;
}

}  // namespace thelib::file_binary
