#pragma once
// The fixture functions folder (tests/fixtures/functions) installed as the application-data
// functions folder of version 0.7.3, with the fake tool program beside it.
#include <filesystem>
#include <string>

namespace qmtest {

class InstalledFunctions {
 public:
  InstalledFunctions();
  ~InstalledFunctions();
  InstalledFunctions(const InstalledFunctions&) = delete;
  InstalledFunctions& operator=(const InstalledFunctions&) = delete;

  // The functions folder in use ("<app data>/functions/v0.7").
  const std::filesystem::path& dir() const { return dir_; }
  // The fake tool program, where the package "tool.exe.fake" expects it.
  const std::filesystem::path& fake_tool() const { return fake_tool_; }
  // Makes every run of the fake tool fail, or work again.
  void set_fake_tool_failing(bool failing) const;
  // How often the fake tool was run.
  int fake_tool_runs() const;
  // Creates the model file of "tool.model.fake".
  void install_fake_model() const;

 private:
  std::string old_version_;
  std::filesystem::path dir_;
  std::filesystem::path fake_tool_;
};

}  // namespace qmtest
