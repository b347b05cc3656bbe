#include "thelib/files/file_count.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "thelib/errors.h"
#include "thelib/files/file_path.h"
#include "thelib/text/strings.h"

namespace thelib::file_count {
namespace {

std::string type_key(std::string_view ext) { return is_valid_utf8(ext) ? std::string(ext) : utf8_lossy(ext); }

struct Level {
  DIR* dir;
  dev_t dev;
  ino_t ino;
};

// Depth-first, one open listing per level. Entries are reached relative to their folder's
// descriptor, so a deep tree costs no long path look-ups.
Status walk(int root_fd, const struct stat& root_st, FilesCounter& counter) {
  std::vector<Level> stack;
  auto close_all = [&stack] {
    for (auto& level : stack) ::closedir(level.dir);
  };
  DIR* root = ::fdopendir(root_fd);
  if (!root) {
    std::string err = last_sys_error_text();
    ::close(root_fd);
    return fail(err);
  }
  stack.push_back({root, root_st.st_dev, root_st.st_ino});
  while (!stack.empty()) {
    Level& top = stack.back();
    errno = 0;
    const dirent* entry = ::readdir(top.dir);
    if (!entry) {
      if (errno != 0) {
        std::string err = last_sys_error_text();
        close_all();
        return fail(err);
      }
      ::closedir(top.dir);
      stack.pop_back();
      continue;
    }
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat st{};
    if (::fstatat(::dirfd(top.dir), name, &st, 0) != 0) {
      std::string err = last_sys_error_text();
      close_all();
      return fail(err);
    }
    if (S_ISREG(st.st_mode)) {
      auto ext = file_path::name_extension(name);
      counter.add_file(type_key(ext), static_cast<std::uint64_t>(st.st_size));
      continue;
    }
    counter.dir_quantity += 1;
    for (const auto& level : stack) {
      if (level.dev == st.st_dev && level.ino == st.st_ino) {
        close_all();
        return fail(sys_error_text(ELOOP));
      }
    }
    int fd = ::openat(::dirfd(top.dir), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
      std::string err = last_sys_error_text();
      if (fd >= 0) ::close(fd);
      close_all();
      return fail(err);
    }
    stack.push_back({dir, st.st_dev, st.st_ino});
  }
  return {};
}

}  // namespace

void FilesCounter::add_file(const std::string& ext, std::uint64_t size) {
  file_quantity += 1;
  file_size_sum += size;
  file_quantity_of_types[ext] += 1;
  file_size_of_types[ext] += size;
  file_type_quantity = file_quantity_of_types.size();
}

void FilesCounter::add(const FilesCounter& other) {
  dir_quantity += other.dir_quantity;
  file_quantity += other.file_quantity;
  file_size_sum += other.file_size_sum;
  for (const auto& [ext, n] : other.file_quantity_of_types) file_quantity_of_types[ext] += n;
  for (const auto& [ext, n] : other.file_size_of_types) file_size_of_types[ext] += n;
  file_type_quantity = file_quantity_of_types.size();
}

nlohmann::json FilesCounter::to_json() const {
  // nlohmann objects are ordered maps, so the members come out in ascending byte order.
  nlohmann::json quantities = nlohmann::json::object(), sizes = nlohmann::json::object();
  for (const auto& [ext, n] : file_quantity_of_types) quantities[ext] = n;
  for (const auto& [ext, n] : file_size_of_types) sizes[ext] = n;
  return {{"dir_quantity", dir_quantity},       {"file_quantity", file_quantity},
          {"file_quantity_of_types", quantities}, {"file_size_of_types", sizes},
          {"file_size_sum", file_size_sum},     {"file_type_quantity", file_type_quantity}};
}

Status count_size_and_quantity(const std::string& path, FilesCounter& counter) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return fail(last_sys_error_text());
  if (S_ISREG(st.st_mode)) {
    counter.add_file(type_key(file_path::split_file_path(path).ext), static_cast<std::uint64_t>(st.st_size));
    return {};
  }
  // Anything that is not a regular file is taken for a folder; opening a special file as one
  // fails with "Not a directory".
  counter.dir_quantity += 1;
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(last_sys_error_text());
  QM_TRY(walk(fd, st, counter));
  counter.file_type_quantity = counter.file_quantity_of_types.size();
  return {};
}

Result<nlohmann::json> count_in_paths(const std::vector<std::string>& paths) {
  nlohmann::json result = nlohmann::json::object();
  FilesCounter total;
  for (const auto& path : paths) {
    FilesCounter counter;
    QM_TRY(count_size_and_quantity(path, counter));
    result[file_path::get_relative_path_with_home_dir(path)] = counter.to_json();
    total.add(counter);
  }
  result["total"] = total.to_json();
  return result;
}

}  // namespace thelib::file_count
