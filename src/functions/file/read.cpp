#include "functions/file/read.h"

#include <vector>

#include "functions/common/packages.h"
#include "thelib/log.h"

namespace functions::file::read {
namespace {
constexpr const char* kLog = "project::functions::file::read";
}

thelib::Guarded<FileFunctionMap>& FILE_FUNCTIONS() {
  static auto* map = new thelib::Guarded<FileFunctionMap>();
  return *map;
}

thelib::Status load_functions() {
  QM_TRY_ASSIGN(packages, common::read_category("files", "file", "file.js", kLog));
  // Every package is read and checked before the lock is taken; the map changes all at once.
  auto kept = common::accepted_packages<FileFunction>(packages, kLog);
  {
    auto map = FILE_FUNCTIONS().lock();
    if (map.poisoned()) return thelib::fail(common::kPoisonedLock);
    map->clear();
    for (auto& f : kept) {
      std::string id = f.name;
      map->insert_or_assign(std::move(id), std::move(f));
    }
  }
  LOG_INFO(kLog, "Loaded {} file functions", kept.size());
  return {};
}

}  // namespace functions::file::read
