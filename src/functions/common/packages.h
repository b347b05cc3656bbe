#pragma once
// Reading the package folders of one category ("files", "executables", "models").
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "thelib/log.h"
#include "thelib/result.h"

namespace functions::common {

struct PackageFiles {
  std::string id;  // "<prefix>.<folder name>"
  nlohmann::json config;
  std::string worker_file;
  std::string worker_utils_file;  // the shared script in "_utils"; stored, not checked
};

// The packages of a category folder of the functions folder in use, in listing order. A package
// whose "config.json" does not parse or whose "worker.js" is missing is skipped with a warning
// under the log target. Fails only when the folders cannot be determined.
thelib::Result<std::vector<PackageFiles>> read_category(const std::string& category, const std::string& id_prefix,
                                                        const std::string& utils_script, const char* log_target);

// The packages whose config the record accepts (Record::create); a rejected one is skipped with
// the warning "Ignore function <id>, <reason>".
template <class Record>
std::vector<Record> accepted_packages(const std::vector<PackageFiles>& packages, const char* log_target) {
  std::vector<Record> kept;
  for (const auto& p : packages) {
    auto record = Record::create(p.id, p.config, p.worker_file, p.worker_utils_file);
    if (!record) {
      LOG_WARN(log_target, "Ignore function {}, {}", p.id, record.error());
      continue;
    }
    kept.push_back(std::move(*record));
  }
  return kept;
}

// The poisoned registry's error text.
inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

}  // namespace functions::common
