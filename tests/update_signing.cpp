/*
 * Makes the fixtures the update tests need by running outside tools: minisign for key pairs and
 * signatures, and python3's zipfile for archives. Each helper returns the form the update
 * description or the plugin settings carry: Base64 text or a file path. A failing tool is reported
 * through EXPECT, so the caller still gets a path or text back and the test goes on. InstalledApp
 * seeds a scratch folder with an old program, a resource and the list of installed files for an
 * update to replace, and leftovers reports what an update left beside that folder.
 */
#include "update_signing.h"

#include <gtest/gtest.h>

#include "thelib/text/base64.h"

namespace qmtest {

namespace fs = std::filesystem;

KeyPair make_keys(const TempDir& dir, const std::string& name) {
  const auto pub = dir / (name + ".pub");
  const auto sec = dir / (name + ".key");
  // -G generates the pair, -W leaves the secret key without a password and -f overwrites files
  // left from an earlier key of the same name.
  auto made = run({"minisign", "-G", "-W", "-f", "-p", pub.string(), "-s", sec.string()});
  EXPECT_EQ(made.code, 0) << made.err;
  // The setting is the Base64 of the whole .pub file, its comment line included, not of the bare
  // key.
  return {sec, thelib::base64::encode(read_file(pub))};
}

std::string sign(const KeyPair& keys, const fs::path& file, bool legacy, const std::string& version) {
  std::vector<std::string> argv = {"minisign", "-S", "-s", keys.secret.string(), "-m", file.string(),
                                   "-t", "release version:" + version};
  if (legacy) argv.push_back("-l");
  auto signed_ = run(argv);
  EXPECT_EQ(signed_.code, 0) << signed_.err;
  return thelib::base64::encode(read_file(file.string() + ".minisig"));
}

fs::path make_zip(const TempDir& dir, const std::string& name, const nlohmann::json& entries) {
  const auto zip = dir / name;
  // A string content is written with zipfile's default attributes. Otherwise create_system 3 marks
  // the entry as made on Unix, and external_attr holds the regular-file type bits ORed with the
  // mode in its upper 16 bits; for mode 0755 that is 0o100755 << 16.
  auto made = run({"python3", "-c",
                   "import json,sys,zipfile\n"
                   "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                   "    for n, c in json.loads(sys.argv[2]).items():\n"
                   "        if isinstance(c, str): z.writestr(n, c); continue\n"
                   "        info = zipfile.ZipInfo(n)\n"
                   "        info.create_system, info.external_attr = 3, (0o100000 | c['mode']) << 16\n"
                   "        z.writestr(info, c['text'])\n",
                   zip.string(), entries.dump()});
  EXPECT_EQ(made.code, 0) << made.err;
  return zip;
}

// 0755 is an octal literal, so the JSON holds 493, which the Python script reads back as 0o755.
nlohmann::json program(const std::string& text) { return {{"text", text}, {"mode", 0755}}; }

nlohmann::json release_files(const std::string& program_text, nlohmann::json more) {
  // These two names overwrite any entries of the same name in `more`.
  more["quillmarsh"] = program(program_text);
  more["quillmarsh-svg-render"] = program("svg helper");
  return more;
}

InstalledApp::InstalledApp() {
  // Made executable so the old install holds a runnable program, as an update's does.
  fs::permissions(dir.write("app/quillmarsh", "old program"), fs::perms(0755));
  dir.write("app/resources/version", "1.0.0");
  // Folders are listed with a final "/", and each name ends with a newline.
  dir.write("app/.installed-files", "quillmarsh\nresources/\nresources/version\n");
}

std::vector<std::string> InstalledApp::leftovers() const {
  std::vector<std::string> names;
  // Only direct children whose names begin with ".app." count, so the folder "app" itself is never
  // reported.
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename().string().starts_with(".app.") && e.path().filename() != ".app.swap-lock")
      names.push_back(e.path().filename().string());
  return names;
}

}  // namespace qmtest
