#include "thelib/files/file_count.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "thelib/errors.h"
#include "thelib/files/file_path.h"
#include "thelib/text/strings.h"

namespace thelib::file_count {
namespace {

std::string type_key(std::string_view ext) { return is_valid_utf8(ext) ? std::string(ext) : utf8_lossy(ext); }

using FolderId = std::pair<dev_t, ino_t>;

// What was found below a folder reached through a link, and the folders that links below it
// lead to: reached again, the folder is not walked again, but a loop it would close still fails.
struct Remembered {
  FilesCounter inside;
  std::set<FolderId> link_targets;
};

struct Level {
  DIR* dir;
  FolderId id;
  bool through_link;
  FilesCounter inside;  // what lies below this folder
  std::set<FolderId> link_targets;
};

// Depth-first, one open listing per level. Entries are reached relative to their folder's
// descriptor, so a deep tree costs no long path look-ups. A folder reached through a link is
// walked once per walk: its counts are remembered by device and inode and added again wherever it
// is reached, so a diamond of links costs the distinct folders, not the paths through them.
Status walk(int root_fd, const struct stat& root_st, FilesCounter& counter) {
  std::vector<Level> stack;
  std::map<FolderId, Remembered> remembered;
  auto close_all = [&stack] {
    for (auto& level : stack) ::closedir(level.dir);
  };
  auto on_stack = [&stack](const FolderId& id) {
    for (const auto& level : stack)
      if (level.id == id) return true;
    return false;
  };
  DIR* root = ::fdopendir(root_fd);
  if (!root) {
    std::string err = last_sys_error_text();
    ::close(root_fd);
    return fail(err);
  }
  stack.push_back({root, {root_st.st_dev, root_st.st_ino}, false, {}, {}});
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
      Level done = std::move(top);
      stack.pop_back();
      if (done.through_link) {
        done.link_targets.insert(done.id);
        remembered[done.id] = {done.inside, done.link_targets};
      }
      FilesCounter& parent = stack.empty() ? counter : stack.back().inside;
      parent.add(done.inside);
      if (!stack.empty()) stack.back().link_targets.insert(done.link_targets.begin(), done.link_targets.end());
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
      top.inside.add_file(type_key(ext), static_cast<std::uint64_t>(st.st_size));
      continue;
    }
    top.inside.dir_quantity += 1;
    const FolderId id{st.st_dev, st.st_ino};
    if (on_stack(id)) {
      close_all();
      return fail(sys_error_text(ELOOP));
    }
    bool through_link = entry->d_type == DT_LNK;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat lst{};
      through_link = ::fstatat(::dirfd(top.dir), name, &lst, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(lst.st_mode);
    }
    if (through_link) {
      if (auto it = remembered.find(id); it != remembered.end()) {
        for (const auto& target : it->second.link_targets) {
          if (on_stack(target)) {
            close_all();
            return fail(sys_error_text(ELOOP));
          }
        }
        top.inside.add(it->second.inside);
        top.link_targets.insert(it->second.link_targets.begin(), it->second.link_targets.end());
        continue;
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
    stack.push_back({dir, id, through_link, {}, {}});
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
