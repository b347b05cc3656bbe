/*
 * Tests the table of front-end files built into the program. Every file in the build output
 * directory must be found under its "/"-prefixed relative path and must decompress to the same
 * bytes, and the table must hold nothing else. Further tests check MIME types, how request paths
 * resolve to entries, the content security policy attached to HTML documents, and that undecodable
 * data becomes an error.
 */
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "shell/assets.h"
#include "test_env.h"

namespace {
namespace fs = std::filesystem;
using shell::assets::kTable;

TEST(AssetTable, EveryFrontEndFileRoundTripsByteForByte) {
  // QM_WEB_DIST comes from the build. The assertion stops early with a hint when the front end has
  // not been built.
  const fs::path dist = QM_WEB_DIST;
  ASSERT_TRUE(fs::is_regular_file(dist / "index.html")) << "build the front end first";
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // generic_string gives forward slashes on every platform, so dist/assets/app.js becomes the
    // key "/assets/app.js".
    const std::string key = "/" + fs::relative(entry.path(), dist).generic_string();
    const shell::assets::Asset* asset = shell::assets::find(key);
    ASSERT_NE(asset, nullptr) << key;
    auto bytes = shell::assets::decompress(*asset);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_TRUE(*bytes == qmtest::read_file(entry.path())) << key;
  }
  // Nothing in the table that the build output does not have.
  EXPECT_EQ(kTable.count, files);
  std::set<std::string> keys;
  for (std::size_t i = 0; i < kTable.count; ++i) keys.insert(kTable.entries[i].key);
  EXPECT_EQ(keys.size(), files);
}

TEST(AssetTable, TypesAndServingPaths) {
  const shell::assets::Asset* index = shell::assets::find("/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_STREQ(index->mime, "text/html");
  for (std::size_t i = 0; i < kTable.count; ++i) {
    const std::string key = kTable.entries[i].key;
    // The size guards keep compare from starting before the first character on keys shorter than
    // the suffix.
    if (key.size() > 3 && key.compare(key.size() - 3, 3, ".js") == 0) {
      EXPECT_STREQ(kTable.entries[i].mime, "text/javascript") << key;
    }
    if (key.size() > 4 && key.compare(key.size() - 4, 4, ".css") == 0) {
      EXPECT_STREQ(kTable.entries[i].mime, "text/css") << key;
    }
  }
  // resolve does more than find: it sends "/" and routes such as "/tasks" to index.html and
  // decodes percent escapes. It still returns null for a missing .js file, a wrong case, a
  // near-miss name, or a path without the leading slash.
  const std::pair<const char*, const shell::assets::Asset*> cases[] = {
      {"/index.html", index},
      {"/", index},                    // the page's root
      {"/tasks", index},               // a client-side route reloaded
      {"/%69ndex.html", index},        // percent-encoded
      {"/index.htm", nullptr},         // exact keys only
      {"/INDEX.HTML", nullptr},
      {"/assets/missing.js", nullptr},
      {"index.html", nullptr},
      {"", nullptr},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(shell::assets::resolve(path), expected) << path;
  EXPECT_EQ(shell::assets::find("/"), nullptr);
}

TEST(AssetTable, DocumentsCarryTheirContentPolicy) {
  const shell::assets::Asset* index = shell::assets::find("/index.html");
  const shell::assets::Asset* frame = shell::assets::find("/worker.html");
  ASSERT_NE(index, nullptr);
  ASSERT_NE(frame, nullptr);
  // The main page limits scripts and styles to its own origin and has no "unsafe" source anywhere
  // in its policy.
  const std::string page_policy(shell::assets::content_security_policy(*index));
  EXPECT_NE(page_policy.find("script-src 'self';"), std::string::npos) << page_policy;
  EXPECT_NE(page_policy.find("style-src 'self';"), std::string::npos) << page_policy;
  EXPECT_EQ(page_policy.find("unsafe"), std::string::npos) << page_policy;

  // The frame's header states what its own document's <meta> states.
  const std::string frame_policy(shell::assets::content_security_policy(*frame));
  // The worker frame's policy must begin with default-src 'none', and the same text must appear as
  // a content attribute in its decompressed HTML, so the header and the document cannot drift
  // apart.
  EXPECT_EQ(frame_policy.rfind("default-src 'none';", 0), 0u) << frame_policy;
  auto document = shell::assets::decompress(*frame);
  ASSERT_TRUE(document) << document.error();
  EXPECT_NE(document->find("content=\"" + frame_policy + "\""), std::string::npos);

  // Only HTML entries carry a policy. Every other entry gives an empty one.
  for (std::size_t i = 0; i < kTable.count; ++i) {
    const shell::assets::Asset& entry = kTable.entries[i];
    if (std::string_view(entry.mime) != "text/html") {
      EXPECT_TRUE(shell::assets::content_security_policy(entry).empty()) << entry.key;
    }
  }
}

TEST(AssetTable, CorruptDataIsAnErrorNotAPage) {
  // Bytes that are not valid compressed data must produce an error naming the asset's key, not a
  // page body.
  const unsigned char junk[] = {0xff, 0x00, 0x13, 0x37};
  const shell::assets::Asset asset{"/x.js", "text/javascript", junk, sizeof junk, 100};
  auto bytes = shell::assets::decompress(asset);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "Failed to decompress the asset /x.js");
}

}  // namespace
