/*
 * Answers which loaded file functions apply to a selection by filtering the FILE_FUNCTIONS
 * registry in two passes. First, plain extensions narrow the set; then kind markers remove or
 * restore single functions. The registry lock is held for the whole call, so every collected id
 * stays valid for map->at.
 */
#include "functions/file/methods.h"

#include "functions/common/packages.h"
#include "functions/file/read.h"
#include "thelib/log.h"
#include "thelib/text/json.h"

namespace functions::file::methods {
namespace {

constexpr const char* kLog = "project::functions::file::methods";
constexpr const char* kMarkers[] = {"/file", "/dir", "/files", "/dirs", "/paths"};

}  // namespace

nlohmann::json get_supported_file_functions(const std::set<std::string>& exts) {
  // The enabled check avoids building the quoted set when debug logging is off.
  if (thelib::logger::enabled(thelib::logger::Level::Debug, kLog))
    LOG_DEBUG(kLog, "get_supported_functions for exts: {}", thelib::json::debug_quote_set(exts));
  auto map = read::FILE_FUNCTIONS().lock();
  if (map.poisoned()) {
    LOG_ERROR(kLog, "get_supported_functions: lock FILE_FUNCTIONS error: {}", common::kPoisonedLock);
    return nlohmann::json::object();
  }
  std::set<std::string> supported;
  for (const auto& [id, function] : *map) supported.insert(id);

  // Every plain extension must be accepted, by name or by "*" / "/all".
  for (const auto& ext : exts) {
    // Markers are handled in the next loop, and an empty text counts as a plain extension. With an
    // empty exts set, every function is kept.
    if (!ext.empty() && ext[0] == '/') continue;
    for (auto it = supported.begin(); it != supported.end();) {
      const auto& accepted = map->at(*it).matches.extensions;
      bool accepts = accepted.count("*") || accepted.count("/all") || accepted.count(ext);
      it = accepts ? std::next(it) : supported.erase(it);
    }
  }
  // A marker then refuses ("!/dir") or adds back ("/dir") a function, whatever its extensions.
  for (const char* marker : kMarkers) {
    if (!exts.count(marker)) continue;
    const std::string refusal = std::string("!") + marker;
    for (const auto& [id, function] : *map) {
      const auto& accepted = function.matches.extensions;
      if (accepted.count(refusal)) supported.erase(id);
      else if (accepted.count(marker)) supported.insert(id);
    }
  }
  if (thelib::logger::enabled(thelib::logger::Level::Debug, kLog))
    LOG_DEBUG(kLog, "supported_function_names: {}", thelib::json::debug_quote_set(supported));

  nlohmann::json items = nlohmann::json::object();
  nlohmann::json names = nlohmann::json::array();
  // supported is an ordered set, so the names come out sorted.
  for (const auto& id : supported) {
    items[id] = map->at(id).to_json();
    names.push_back(id);
  }
  return {{"items", std::move(items)}, {"names", std::move(names)}};
}

}  // namespace functions::file::methods
