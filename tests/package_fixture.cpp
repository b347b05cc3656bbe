/*
 * Implements InstalledFunctions. It installs the fixture functions as the app-data functions
 * folder for version 0.7.3, copies the fake tool beside it, and empties both function registries
 * so the next load reads the fresh copy. The destructor empties the registries again, removes the
 * functions, tools and models folders, and restores the saved version. The fake tool is steered
 * through side files next to it: a ".fail" flag and a ".runs" log.
 */
#include "package_fixture.h"

#include <fstream>

#include "functions/file/read.h"
#include "functions/tool/read.h"
#include "test_env.h"
#include "thelib/platform/sys.h"

namespace qmtest {
namespace fs = std::filesystem;

namespace {

void clear_registries() {
  functions::file::read::FILE_FUNCTIONS().lock()->clear();
  functions::tool::read::TOOL_FUNCTIONS().lock()->clear();
}

}  // namespace

// The running version is saved before it is overwritten so the destructor can put it back.
InstalledFunctions::InstalledFunctions() : old_version_(thelib::sys::get_app_version()) {
  thelib::sys::set_app_version("0.7.3");
  dir_ = app_data_dir() / "functions" / "v0.7";
  // An existing folder is removed first because fs::copy with recursive does not clear stale
  // files.
  fs::remove_all(dir_);
  fs::create_directories(dir_.parent_path());
  fs::copy(fs::path(QM_SOURCE_DIR) / "tests/fixtures/functions", dir_, fs::copy_options::recursive);
  fake_tool_ = app_data_dir() / "tools" / "fake-tool";
  fs::remove_all(fake_tool_.parent_path());
  fs::create_directories(fake_tool_.parent_path());
  fs::copy_file(fs::path(QM_SOURCE_DIR) / "tests/fixtures/tools/fake-tool", fake_tool_);
  clear_registries();
}

InstalledFunctions::~InstalledFunctions() {
  clear_registries();
  std::error_code ec;
  // The error_code overloads keep cleanup from throwing inside a destructor.
  fs::remove_all(app_data_dir() / "functions", ec);
  fs::remove_all(app_data_dir() / "tools", ec);
  fs::remove_all(app_data_dir() / "models", ec);
  thelib::sys::set_app_version(old_version_);
}

void InstalledFunctions::set_fake_tool_failing(bool failing) const {
  fs::path flag = fake_tool_.string() + ".fail";
  // Creates the flag file with one byte when failing, or removes it otherwise.
  if (failing) std::ofstream(flag).put('x');
  else fs::remove(flag);
}

int InstalledFunctions::fake_tool_runs() const {
  std::ifstream in(fake_tool_.string() + ".runs");
  int lines = 0;
  // Counts one run per line; a missing ".runs" file gives 0.
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

void InstalledFunctions::install_fake_model() const {
  fs::create_directories(app_data_dir() / "models");
  std::ofstream(app_data_dir() / "models" / "fake.onnx") << "model";
}

}  // namespace qmtest
