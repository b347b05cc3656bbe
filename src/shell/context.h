#pragma once
// The compiled-in description of the application that the shell needs before it opens a window.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/assets.h"
#include "thelib/result.h"

namespace shell {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
  std::string to_string() const;
};
// major.minor.patch with an optional "-pre-release" and "+build"; numbers without leading zeros.
thelib::Result<SemVer> parse_semver(const std::string& text);

struct WindowConfig {
  std::string label;
  std::string page;  // served from the asset table
  std::string title;
  int width = 0;
  int height = 0;
  bool fullscreen = false;
  bool decorations = true;
};

struct AppContext {
  std::string product_name;
  SemVer version;
  std::string identifier;
  std::string description;
  std::string authors;
  std::string package_name;
  // Debug builds only: the page comes from the front end's development server instead.
  std::optional<std::string> dev_url;
  std::vector<WindowConfig> windows;
  int icon_width = 0, icon_height = 0;
  std::vector<std::uint8_t> default_window_icon;  // RGBA
  nlohmann::ordered_json plugins;                 // {"updater": {"active", "dialog", "endpoints", "pubkey"}}
  const assets::Table* assets = nullptr;
};

// Fails when one of the parsed values (the version, the development-server address) does not parse.
thelib::Result<AppContext> build_app_context();

}  // namespace shell
