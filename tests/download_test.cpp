// "http.download_file" against the fake release server: streaming, resume, statuses, headers,
// schemes, redirects and stalls, and what each failure leaves on disk.
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command_router.h"
#include "release_server.h"
#include "test_env.h"
#include "thelib/net/download.h"
#include "thelib/net/release.h"
#include "thelib/text/json.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;
using qmtest::TempDir;

namespace {

// Goes through the router rather than download_file, so parameter checks and the answer's JSON
// shape are tested as callers see them; an error comes back as its text alone.
thelib::Result<Json> download(const Json& params) {
  auto outcome = commands::command_router::route("http.download_file", params);
  if (!outcome) return std::move(outcome).take_error();
  return outcome->to_json();
}

// The success answer echoes the output path exactly as passed, so a relative path stays relative.
Json ok_answer(const std::string& output) {
  return {{"content", output}, {"message", "File downloaded successfully"}, {"output_paths", {output}}, {"status", "ok"}};
}

// Lists only direct entries, enough to spot a leftover temporary file or a folder created next to
// the target.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server.url().empty());
    // The download code trusts the fake server's certificate authority only while a test runs;
    // TearDown clears it again, so other tests see the default trust.
    thelib::net::set_extra_ca_file(server.ca_file().string());
  }
  void TearDown() override { thelib::net::set_extra_ca_file(""); }

  std::string url(const std::string& path) const { return server.url() + path; }
  Json params(const std::string& path, const fs::path& output) const {
    return {{"url", url(path)}, {"output_file", output.string()}};
  }

  qmtest::ReleaseServer server;
  TempDir dir;
};

// No server runs here: each case fails validation before any connection, and the cases show the
// order of checks, url first, then output_file, with a null output_file falling back to
// output_path.
TEST(DownloadParameters, EachErrorHasItsTextAndTouchesNoFile) {
  TempDir dir;
  const std::string out = (dir / "out.bin").string();
  struct Case {
    Json params;
    std::string error;
  } cases[] = {
      {Json::object(), "`url` is required"},
      {{{"url", nullptr}, {"output_file", out}}, "`url` is required"},
      {{{"url", 5}, {"output_file", out}}, "`url` is required"},
      {{{"url", "https://127.0.0.1:1/x"}}, "Missing parameter: output_file"},
      {{{"url", "https://127.0.0.1:1/x"}, {"output_file", 5}}, "Invalid parameter: output_file"},
      {{{"url", "https://127.0.0.1:1/x"}, {"output_file", ""}}, "Missing value for parameter: output_file"},
      {{{"url", "https://127.0.0.1:1/x"}, {"output_file", nullptr}, {"output_path", 1}}, "Invalid parameter: output_path"},
  };
  for (const auto& c : cases) {
    auto answer = download(c.params);
    ASSERT_FALSE(answer) << c.params.dump();
    EXPECT_EQ(answer.error(), c.error) << c.params.dump();
  }
  // No failing case may create the output file or its folder.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The parent path runs through a regular file, so creating the folder "sub" fails with errno 20,
// not a directory; the error carries the system's detail in the form shown, whether resuming or
// not.
TEST_F(Download, AFolderThatCannotBeMadeFailsWithTheSystemsDetail) {
  server.set_routes({{"/a", {{"body", "x"}}}});
  const fs::path blocker = dir.write("file.txt", "a file, not a folder");
  for (bool resume : {false, true}) {
    auto answer = download({{"url", url("/a")}, {"output_file", (blocker / "sub" / "out.bin").string()}, {"resume", resume}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), R"(Failed to create parent directory: Os { code: 20, kind: NotADirectory, message: "Not a directory" })");
  }
}

TEST_F(Download, StreamsTheBodyIntoARelativePathKeptAsGiven) {
  const std::string body = qmtest::pattern_body(3 * 1024 * 1024 + 17);
  server.set_routes({{"/big.bin", {{"body_size", body.size()}}}});
  const fs::path cwd = fs::current_path();
  // The relative output path resolves against the working folder, so the test moves into the temp
  // folder and moves back before any ASSERT can end the test early.
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  // output_path is accepted as the name when output_file is absent.
  auto answer = download({{"url", url("/big.bin")}, {"output_path", "sub/dir/big.bin"}});
  fs::current_path(cwd);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, ok_answer("sub/dir/big.bin"));
  EXPECT_TRUE(qmtest::read_file(dir / "sub/dir/big.bin") == body);
  EXPECT_EQ(names_in(dir / "sub/dir"), std::set<std::string>{"big.bin"});
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/big.bin");
  // Without resume no Range header is sent.
  EXPECT_FALSE(requests[0].header("Range"));
}

TEST_F(Download, SendsExtraHeadersAndReplacesWithoutRangeUnlessResumeIsTrue) {
  server.set_routes({{"/a", {{"body", "new body"}}}});
  const fs::path out = dir.write("out.txt", "old content that is longer");
  Json p = params("/a", out);
  // The string "true" is not the boolean, so this call does not resume: the longer old file is
  // replaced whole and no Range goes out.
  p["resume"] = "true";
  p["headers"] = {{"X-Five", 5}, {"X-Text", "a\tb \xc3\xa9"}, {"X-Null", nullptr}};
  auto answer = download(p);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(qmtest::read_file(out), "new body");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // A number and a null header value both reach the server as empty values, while a tab and UTF-8
  // bytes in a string pass unchanged.
  EXPECT_EQ(requests[0].header("X-Five"), "");
  EXPECT_EQ(requests[0].header("X-Null"), "");
  EXPECT_EQ(requests[0].header("X-Text"), "a\tb \xc3\xa9");
  EXPECT_FALSE(requests[0].header("Range"));

  // A "headers" value that is not an object is ignored.
  p = params("/a", out);
  p["headers"] = Json::array({"X-Array: 1"});
  ASSERT_TRUE(download(p));
  // The array's element is not parsed as a header line.
  EXPECT_FALSE(server.requests().back().header("X-Array"));
}

TEST_F(Download, HeadersThatCouldInjectAreRefusedBeforeAnyRequest) {
  server.set_routes({{"/a", {{"body", "new"}}}});
  const fs::path out = dir.write("out.txt", "kept");
  const Json bad_headers[] = {
      {{"Bad Name", "x"}},       {{"a:b", "x"}},          {{"", "x"}},
      {{"X-Split", "x\r\nEvil: 1"}}, {{"X-Nul", std::string("a\0b", 3)}}, {{"X-Del", "a\x7f"}},
      {{"X-Nl", "a\nb"}},
  };
  // Each bad header is tried with and without resume; in both the error must mention "Invalid
  // header" and the server must see no request at all.
  for (const auto& headers : bad_headers) {
    for (bool resume : {false, true}) {
      Json p = params("/a", out);
      p["headers"] = headers;
      p["resume"] = resume;
      auto answer = download(p);
      ASSERT_FALSE(answer) << headers.dump();
      EXPECT_NE(answer.error().find("Invalid header"), std::string::npos) << answer.error();
    }
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(qmtest::read_file(out), "kept");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out.txt"});
}

// Every non-success status fails with the code, its phrase and the URL, e.g. "404 Not Found. URL:
// " followed by the server's /missing address; 599 has no known phrase and gets the placeholder
// text.
TEST_F(Download, OtherStatusesFailWithTheCodeAndPhraseAndLeaveTheTargetAsItWas) {
  server.set_routes({
      {"/missing", {{"status", 404}, {"body", "not here"}}},
      {"/odd", {{"status", 599}, {"reason", "Odd"}}},
      {"/boom", {{"status", 500}, {"reason", "Boom"}}},
      {"/range", {{"status", 416}}},
      {"/moved", {{"status", 304}}},
  });
  struct Case {
    std::string path;
    std::string text;
    bool also_resuming = true;
  } cases[] = {
      {"/missing", "404 Not Found"},
      {"/odd", "599 <unknown status code>"},
      {"/boom", "500 Internal Server Error"},
      {"/range", "416 Range Not Satisfiable", false},  // no Range was sent; to one, 416 means complete
      {"/moved", "304 Not Modified"},
  };
  // Nothing is made before the server said yes: not the file, not its folders, also when resuming.
  const fs::path existing = dir.write("existing.bin", "keep me");
  for (const auto& c : cases) {
    // Three targets: a file that exists, an absent file, and an absent file in an absent folder;
    // none may be created or changed.
    for (const fs::path& out : {existing, dir / "absent.bin", dir / "new" / "absent.bin"}) {
      // For /range also_resuming is false, so the loop runs the plain download twice and never
      // sends a Range.
      for (bool resume : {false, c.also_resuming}) {
        Json p = params(c.path, out);
        p["resume"] = resume;
        auto answer = download(p);
        ASSERT_FALSE(answer) << c.path;
        EXPECT_EQ(answer.error(), c.text + ". URL: " + url(c.path));
      }
    }
  }
  EXPECT_EQ(qmtest::read_file(existing), "keep me");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"existing.bin"});
}

TEST_F(Download, ABrokenBodyLeavesAnExistingTargetWholeAndNoTemporaryFile) {
  // The server ends the body after 70000 of 200000 bytes.
  server.set_routes({{"/cut", {{"body_size", 200000}, {"cut_after", 70000}}}});
  const fs::path existing = dir.write("existing.bin", "previous download");
  // Without resume a broken transfer must keep the old file whole and, for an absent target, leave
  // nothing at all.
  EXPECT_FALSE(download(params("/cut", existing)));
  EXPECT_FALSE(download(params("/cut", dir / "absent.bin")));
  EXPECT_EQ(qmtest::read_file(existing), "previous download");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"existing.bin"});
}

TEST_F(Download, AnInterruptedDownloadResumesToIdenticalBytesAndA416EndsIt) {
  const std::string body = qmtest::pattern_body(1000003);
  // The first response breaks after 300000 bytes of 1000003; the second serves the body in full.
  server.set_routes({{"/file", {{"responses", Json::array({
                                                  {{"body_size", body.size()}, {"cut_after", 300000}},
                                                  {{"body_size", body.size()}},
                                              })}}}});
  const fs::path out = dir / "new" / "file.bin";
  Json p = params("/file", out);
  // With resume the first request already carries "bytes=0-" although no file exists yet.
  p["resume"] = true;
  auto first = download(p);
  ASSERT_FALSE(first);
  // What arrived before the break stays, so the next call continues from there.
  const auto partial = fs::file_size(out);
  EXPECT_GT(partial, 0u);
  EXPECT_LE(partial, 300000u);
  EXPECT_EQ(qmtest::read_file(out), body.substr(0, partial));

  // The second request asks from the partial size onward, and the bytes join into the exact body.
  auto second = download(p);
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(qmtest::read_file(out) == body);

  // The third asks from the full size; success with an unchanged write time shows the file was not
  // rewritten.
  const auto before = fs::last_write_time(out);
  auto third = download(p);
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(*third, ok_answer(out.string()));
  EXPECT_TRUE(qmtest::read_file(out) == body);
  EXPECT_EQ(fs::last_write_time(out), before);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].header("Range"), "bytes=0-");
  EXPECT_EQ(requests[1].header("Range"), "bytes=" + std::to_string(partial) + "-");
  EXPECT_EQ(requests[2].header("Range"), "bytes=" + std::to_string(body.size()) + "-");
}

TEST_F(Download, ResumingAnEmptyFileFromNothingMakesAnEmptyFile) {
  // An empty body answers "bytes=0-" with 416: the file is complete, and empty.
  server.set_routes({{"/empty", {{"body", ""}}}});
  // The folder "sub" does not exist yet; the 416 must still lead to it and the empty file being
  // created.
  const fs::path out = dir / "sub" / "empty.bin";
  Json p = params("/empty", out);
  p["resume"] = true;
  auto answer = download(p);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, ok_answer(out.string()));
  ASSERT_TRUE(fs::is_regular_file(out));
  EXPECT_EQ(fs::file_size(out), 0u);
  EXPECT_EQ(server.requests().at(0).header("Range"), "bytes=0-");
}

TEST_F(Download, A416EndsAResumeOnlyWhenItsTotalIsTheFilesSizeElseTheWholeFileIsFetchedAgain) {
  const std::string body = "the server's file";
  const Json whole = {{"body", body}};
  const auto answers = [&](const Json& first, const Json& second) { return Json{{"responses", Json::array({first, second})}}; };
  const Json no_total = {{"status", 416}};
  const auto total_of = [](std::size_t n) { return Json{{"status", 416}, {"headers", {{"Content-Range", "bytes */" + std::to_string(n)}}}}; };
  struct Case {
    std::string name;
    std::string kept;  // what the file holds before the resume
    Json route;
    std::string after;  // the file after it, and the failure when the restart is refused
    std::string error = "";
  } cases[] = {
      {"longer-leftover", "a page of a proxy, longer than the file", whole, body},
      {"no-total", "abc", answers(no_total, whole), body},
      {"other-total", "abc", answers(total_of(99), whole), body},
      {"garbled-total", "abc", answers({{"status", 416}, {"headers", {{"Content-Range", "bytes */3x"}}}}, whole), body},
      {"same-total", "abc", answers(total_of(3), whole), "abc"},
      {"complete", body, whole, body},
      {"restart-refused", "abc", answers(no_total, {{"status", 404}}), "abc", "404 Not Found"},
  };
  // All routes are set at once and requests accumulate on the server, so each case below filters
  // them by its own path.
  Json routes = Json::object();
  for (const auto& c : cases) routes["/" + c.name] = c.route;
  server.set_routes(routes);
  for (const auto& c : cases) {
    const fs::path out = dir.write(c.name + ".part", c.kept);
    Json p = params("/" + c.name, out);
    p["resume"] = true;
    auto answer = download(p);
    // "restart-refused" keeps "abc": when the fresh request gets 404 the leftover must survive and
    // the error names that status.
    if (c.error.empty()) {
      ASSERT_TRUE(answer) << c.name << ": " << answer.error();
    } else {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error(), c.error + ". URL: " + url("/" + c.name));
    }
    EXPECT_EQ(qmtest::read_file(out), c.after) << c.name;
    std::vector<std::optional<std::string>> ranges;
    for (const auto& r : server.requests())
      if (r.path == "/" + c.name) ranges.push_back(r.header("Range"));
    // E.g. "abc" gives "bytes=3-"; "longer-leftover" asks past the end of the server's body and
    // ends with the full body through a second request without a range.
    const std::optional<std::string> asked = "bytes=" + std::to_string(c.kept.size()) + "-";
    // A confirmed end asks once; a restart asks again for the whole file, without a range.
    if (c.after == c.kept && c.error.empty()) EXPECT_EQ(ranges, (std::vector{asked})) << c.name;
    else EXPECT_EQ(ranges, (std::vector<std::optional<std::string>>{asked, std::nullopt})) << c.name;
  }
}

// /whole ignores the Range and answers with the whole body, so the file must be rewritten to ten
// bytes rather than having them appended after "012".
TEST_F(Download, ResumeRewritesWhenTheRangeIsIgnoredAndRefusesAMisplacedPart) {
  server.set_routes({
      {"/whole", {{"body", "0123456789"}, {"range", "ignore"}}},
      {"/misplaced", {{"status", 206}, {"range", "ignore"}, {"body", "56789"}, {"headers", {{"Content-Range", "bytes 5-9/10"}}}}},
      {"/unlabelled", {{"status", 206}, {"range", "ignore"}, {"body", "x"}}},
  });
  const fs::path out = dir.write("part.bin", "012");
  Json p = params("/whole", out);
  p["resume"] = true;
  ASSERT_TRUE(download(p));
  EXPECT_EQ(qmtest::read_file(out), "0123456789");

  const fs::path part = dir.write("other.bin", "012");
  // A 206 whose Content-Range starts at byte 5, or that has none, does not continue a 3-byte file;
  // both are refused and the file keeps "012".
  for (const char* path : {"/misplaced", "/unlabelled"}) {
    Json q = params(path, part);
    q["resume"] = true;
    auto answer = download(q);
    ASSERT_FALSE(answer) << path;
    EXPECT_NE(answer.error().find("does not start at byte 3"), std::string::npos) << answer.error();
    EXPECT_EQ(qmtest::read_file(part), "012");
  }
}

TEST_F(Download, OnlyHttpAndHttpsAreFetchedAlsoAfterRedirects) {
  server.set_routes({
      {"/file", {{"body", "payload"}}},
      {"/to-file", {{"status", 302}, {"headers", {{"Location", "file:///etc/passwd"}}}}},
      {"/to-ftp", {{"status", 301}, {"headers", {{"Location", "ftp://127.0.0.1/x"}}}}},
      {"/to-https", {{"status", 307}, {"headers", {{"Location", "/file"}}}}},
      {"/loop", {{"status", 302}, {"headers", {{"Location", "/loop"}}}}},
  });
  const fs::path out = dir.write("out.bin", "kept");
  // Refused: other schemes, an empty or malformed URL, a path with a space, redirects to file: or
  // ftp:, and a redirect loop.
  for (const std::string& bad : {std::string("ftp://127.0.0.1/x"), std::string("file:///etc/passwd"), std::string(""),
                                 std::string("not a url"), url("/fi le"), url("/to-file"), url("/to-ftp"), url("/loop")}) {
    for (bool resume : {false, true}) {
      auto answer = download({{"url", bad}, {"output_file", out.string()}, {"resume", resume}});
      ASSERT_FALSE(answer) << bad;
      EXPECT_EQ(qmtest::read_file(out), "kept") << bad;
    }
  }
  // A refused URL with resume must not create an absent target either.
  EXPECT_FALSE(download({{"url", "ftp://127.0.0.1/x"}, {"output_file", (dir / "absent").string()}, {"resume", true}}));
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out.bin"});

  // A 307 to a relative location on the same server is followed.
  auto followed = download(params("/to-https", out));
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(qmtest::read_file(out), "payload");
}

TEST_F(Download, TheServerCertificateIsVerified) {
  // With the extra authority cleared the server's certificate is not trusted; the handshake fails
  // before any request reaches the server and before the folder "sub" is made.
  thelib::net::set_extra_ca_file("");
  server.set_routes({{"/a", {{"body", "x"}}}});
  for (bool resume : {false, true}) {
    Json p = params("/a", dir / "sub" / "a.bin");
    p["resume"] = resume;
    EXPECT_FALSE(download(p));
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Download, AStalledTransferFailsAndLeavesTheTargetAsItWas) {
  server.set_routes({{"/stall", {{"body_size", 100000}, {"stall_after", 1000}}}});
  const fs::path out = dir.write("out.bin", "kept");
  // download_file is called directly to set a 2-second stall timeout; the server stops sending
  // after 1000 of 100000 bytes.
  thelib::download::Options options;
  options.stall_timeout = std::chrono::seconds(2);
  auto done = thelib::download::download_file(url("/stall"), out.string(), false, {}, options);
  ASSERT_FALSE(done);
  // The stall leaves the old content and no other file in the folder.
  EXPECT_EQ(qmtest::read_file(out), "kept");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out.bin"});
}

TEST(DownloadStatusText, NamesTheCodeAndItsPhrase) {
  EXPECT_EQ(thelib::download::status_text(404), "404 Not Found");
  // 413 uses its current name, Content Too Large.
  EXPECT_EQ(thelib::download::status_text(413), "413 Content Too Large");
  EXPECT_EQ(thelib::download::status_text(599), "599 <unknown status code>");
}

}  // namespace
