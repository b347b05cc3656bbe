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
class Walk {
 public:
  explicit Walk(FilesCounter& counter) : counter_(counter) {}
  ~Walk() {
    for (auto& level : stack_) ::closedir(level.dir);
  }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  // Takes `root_fd`, an open folder.
  Status run(int root_fd, const struct stat& root_st) {
    DIR* root = ::fdopendir(root_fd);
    if (!root) {
      std::string err = last_sys_error_text();
      ::close(root_fd);
      return fail(err);
    }
    stack_.push_back({root, {root_st.st_dev, root_st.st_ino}, false, {}, {}});
    while (!stack_.empty()) {
      errno = 0;
      const dirent* entry = ::readdir(stack_.back().dir);
      if (!entry) {
        if (errno != 0) return fail(last_sys_error_text());
        finish_top();
        continue;
      }
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      QM_TRY(visit(entry->d_name, entry->d_type));
    }
    return {};
  }

 private:
  bool on_stack(const FolderId& id) const {
    for (const auto& level : stack_)
      if (level.id == id) return true;
    return false;
  }

  // The top folder's listing is done: its counts go to the folder that holds it.
  void finish_top() {
    ::closedir(stack_.back().dir);
    Level done = std::move(stack_.back());
    stack_.pop_back();
    if (done.through_link) {
      done.link_targets.insert(done.id);
      remembered_[done.id] = {done.inside, done.link_targets};
    }
    if (stack_.empty()) {
      counter_.add(done.inside);
      return;
    }
    stack_.back().inside.add(done.inside);
    stack_.back().link_targets.insert(done.link_targets.begin(), done.link_targets.end());
  }

  // One entry of the top folder: a file is counted, a folder is entered or, reached through a
  // link again, counted from what was remembered.
  Status visit(const char* name, unsigned char type) {
    Level& top = stack_.back();
    const int dir_fd = ::dirfd(top.dir);
    struct stat st{};
    if (::fstatat(dir_fd, name, &st, 0) != 0) return fail(last_sys_error_text());
    if (S_ISREG(st.st_mode)) {
      top.inside.add_file(type_key(file_path::name_extension(name)), static_cast<std::uint64_t>(st.st_size));
      return {};
    }
    top.inside.dir_quantity += 1;
    const FolderId id{st.st_dev, st.st_ino};
    if (on_stack(id)) return fail(sys_error_text(ELOOP));
    bool through_link = type == DT_LNK;
    if (type == DT_UNKNOWN) {
      struct stat lst{};
      through_link = ::fstatat(dir_fd, name, &lst, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(lst.st_mode);
    }
    if (through_link) {
      if (auto it = remembered_.find(id); it != remembered_.end()) return add_remembered(top, it->second);
    }
    int fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
      std::string err = last_sys_error_text();
      if (fd >= 0) ::close(fd);
      return fail(err);
    }
    stack_.push_back({dir, id, through_link, {}, {}});
    return {};
  }

  Status add_remembered(Level& top, const Remembered& seen) {
    for (const auto& target : seen.link_targets)
      if (on_stack(target)) return fail(sys_error_text(ELOOP));
    top.inside.add(seen.inside);
    top.link_targets.insert(seen.link_targets.begin(), seen.link_targets.end());
    return {};
  }

  std::vector<Level> stack_;
  std::map<FolderId, Remembered> remembered_;
  FilesCounter& counter_;
};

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
  QM_TRY(Walk(counter).run(fd, st));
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
