/*
 * Declares the settings document that config::caller routes get, set, get_all and set_all to. make
 * sets only the name.
 */
#pragma once
#include <filesystem>
#include <string>

#include "thelib/result.h"
#include "thelib/text/json.h"

namespace config {

using thelib::Result;
using thelib::Status;
using Json = nlohmann::json;

// One settings document, kept in memory and in "settings/<category>/<name>.json".
struct AppConfig {
  // The folder between "settings" and the file; both documents share it.
  std::string category = "user";
  std::string name;
  Json data = Json::object();

  static AppConfig make(std::string name);

  Result<std::filesystem::path> get_file() const;
  Status load_from_file();
  Status save_to_file() const;
  Json get_all() const;
  Result<Json> get(const Json& args) const;
  Result<Json> set(const Json& args);
  Result<Json> set_all(const Json& value);
};

}  // namespace config
