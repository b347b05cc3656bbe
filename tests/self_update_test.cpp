#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test_env.h"
#include "update_signing.h"
#include "thelib/net/self_update.h"
#include "thelib/text/base64.h"

namespace {

namespace fs = std::filesystem;
using thelib::self_update::install;
using thelib::self_update::read_description;
using qmtest::make_keys;
using qmtest::make_zip;
using qmtest::sign;

using Installed = qmtest::InstalledApp;

TEST(SelfUpdate, SignedArchiveReplacesTheInstalledFolder) {
  for (bool legacy : {false, true}) {
    Installed installed;
    auto keys = make_keys(installed.dir, "k");
    auto key = thelib::minisign::parse_public_key(keys.pubkey_setting);
    ASSERT_TRUE(key.ok()) << key.error();
    auto zip = make_zip(installed.dir, "update.zip", {{"quillmarsh", "new program"}, {"lib/part", "x"}});
    auto done = install(zip.string(), sign(keys, zip, legacy), key.value(), installed.app, "quillmarsh");
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(installed.program(), "new program");
    EXPECT_TRUE(fs::exists(installed.app / "lib" / "part"));
    EXPECT_FALSE(fs::exists(installed.app / "resources"));
    EXPECT_TRUE(installed.leftovers().empty());
  }
}

TEST(SelfUpdate, RefusesWithoutTouchingTheInstalledFolder) {
  Installed installed;
  auto keys = make_keys(installed.dir, "k");
  auto other = make_keys(installed.dir, "other");
  auto key = thelib::minisign::parse_public_key(keys.pubkey_setting).value();
  auto good = make_zip(installed.dir, "good.zip", {{"quillmarsh", "new"}});
  const std::string good_signature = sign(keys, good);
  // The signed digest is read in pieces of a mebibyte: a change far into a larger file counts too.
  const fs::path large = installed.dir / "large.zip";
  ASSERT_EQ(qmtest::run({"python3", "-c",
                         "import sys, zipfile\n"
                         "with zipfile.ZipFile(sys.argv[1], 'w') as z: z.writestr('quillmarsh', 'p' * (3 << 20))\n",
                         large.string()})
                .code,
            0);
  const std::string large_signature = sign(keys, large);
  const auto flip = [&](const fs::path& from, const char* name, std::size_t at) {
    std::string bytes = qmtest::read_file(from);
    bytes[at < bytes.size() ? at : bytes.size() / 2] ^= 1;
    return installed.dir.write(name, bytes);
  };
  auto flipped = flip(good, "flipped.zip", SIZE_MAX);
  auto flipped_late = flip(large, "flipped_late.zip", (3 << 20) - 10);
  auto no_program = make_zip(installed.dir, "empty.zip", {{"readme", "x"}});
  auto escaping = make_zip(installed.dir, "escape.zip", {{"quillmarsh", "new"}, {"../evil", "x"}});

  struct Case {
    const char* what;
    fs::path archive;
    std::string signature;
    const char* error;
  } cases[] = {
      {"a flipped byte", flipped, good_signature, "The signature does not match the file"},
      {"a flipped byte after two mebibytes", flipped_late, large_signature, "The signature does not match the file"},
      {"another key", good, sign(other, good), "The signature was made with another key"},
      {"no signature", good, "", "Invalid signature"},
      {"a malformed signature", good, thelib::base64::encode("untrusted comment: x\nAAAA\n"), "Invalid signature"},
      {"no program", no_program, sign(keys, no_program), "does not hold the program quillmarsh"},
      {"an entry outside the folder", escaping, sign(keys, escaping), "outside its folder: ../evil"},
  };
  for (const auto& c : cases) {
    auto done = install(c.archive.string(), c.signature, key, installed.app, "quillmarsh");
    ASSERT_FALSE(done.ok()) << c.what;
    EXPECT_NE(done.error().find(c.error), std::string::npos) << c.what << ": " << done.error();
    EXPECT_EQ(installed.program(), "old program") << c.what;
    EXPECT_TRUE(installed.leftovers().empty()) << c.what;
    EXPECT_FALSE(fs::exists(installed.dir / "evil")) << c.what;
  }
}

TEST(SelfUpdate, PublicKeyMustBeAMinisignKey) {
  for (const char* setting : {"", "not base64!", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKUldRPT0K"}) {
    EXPECT_FALSE(thelib::minisign::parse_public_key(setting).ok()) << setting;
  }
}

TEST(SelfUpdate, DescriptionOffersOnlyNewerVersions) {
  auto description = [](const std::string& version, nlohmann::json notes, const std::string& url) {
    return nlohmann::json{{"version", version},
                          {"notes", notes},
                          {"pub_date", "2026-12-01T10:00:00Z"},
                          {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", "c2ln"}}}}}};
  };
  const std::string https = "https://releases.example.invalid/app.zip";
  auto newer = read_description(description("0.10.0", "Fixes", https), "linux-x86_64", "0.7.3");
  ASSERT_TRUE(newer.ok()) << newer.error();
  ASSERT_TRUE(newer.value().has_value());
  EXPECT_EQ(newer.value()->version, "0.10.0");
  EXPECT_EQ(newer.value()->notes, "Fixes");
  EXPECT_EQ(newer.value()->url, https);
  EXPECT_EQ(newer.value()->date, "2026-12-01T10:00:00Z");

  auto per_language = read_description(description("1.0.0", {{"en", "New"}, {"zh", "新"}}, https), "linux-x86_64", "0.7.3");
  ASSERT_TRUE(per_language.ok());
  EXPECT_EQ(per_language.value()->notes["zh"], "新");

  for (const char* version : {"0.7.3", "0.7.0", "0.6.9"}) {
    auto same = read_description(description(version, "", https), "linux-x86_64", "0.7.3");
    ASSERT_TRUE(same.ok()) << version;
    EXPECT_FALSE(same.value().has_value()) << version;
  }

  struct Bad {
    nlohmann::json description;
    const char* error;
  } bad[] = {
      {nlohmann::json::array(), "not a JSON object"},
      {description("", "", https), "missing `version`"},
      {description("1.0.0", "", "http://releases.example.invalid/app.zip"), "not https"},
      {description("1.0.0", "", "file:///etc/passwd"), "not https"},
  };
  for (const auto& b : bad) {
    auto read = read_description(b.description, "linux-x86_64", "0.7.3");
    ASSERT_FALSE(read.ok()) << b.description.dump();
    EXPECT_NE(read.error().find(b.error), std::string::npos) << read.error();
  }
  auto other_platform = read_description(description("1.0.0", "", https), "macos-aarch64", "0.7.3");
  ASSERT_FALSE(other_platform.ok());
  EXPECT_EQ(other_platform.error(), "The update 1.0.0 has no download for macos-aarch64");
}

}  // namespace
