/*
 * Unit tests for the JSON helpers and the command-parameter utilities, called directly without the
 * harness. They cover debug rendering, recursive merge, loading a file, depth-limited parsing,
 * UTF-8-safe text output, the shape of a command result, and lookups of string, boolean and
 * file-conversion parameters. Most tests walk a table of input and expected output and print the
 * input on a mismatch.
 */
#include <gtest/gtest.h>

#include "commands/command_result.h"
#include "commands/utils.h"
#include "test_env.h"
#include "thelib/files/json_file.h"
#include "thelib/text/json.h"

namespace {
using nlohmann::json;
using namespace thelib::json;

TEST(JsonDebugNotation, RendersEveryKind) {
  const std::pair<const char*, const char*> cases[] = {
      {"null", "Null"},
      {"true", "Bool(true)"},
      {"1.5", "Number(1.5)"},
      {"-3", "Number(-3)"},
      {R"("a\"b\\c\n")", R"(String("a\"b\\c\n"))"},
      {"[1,\"x\",[]]", R"(Array [Number(1), String("x"), Array []])"},
      {R"({"b":{},"a":null})", R"(Object {"a": Null, "b": Object {}})"},
  };
  // Object keys come out sorted ("a" before "b"), and strings keep their escapes in the rendering.
  for (const auto& [text, expected] : cases) EXPECT_EQ(debug(json::parse(text)), expected) << text;
}

TEST(JsonMerge, ObjectsMergeKeyByKeyOtherValuesReplace) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {R"({"a":1,"b":{"c":1}})", R"({"b":{"d":2},"e":[1,2]})", R"({"a":1,"b":{"c":1,"d":2},"e":[1,2]})"},
      {"[1,2]", "[3]", "[3]"},
      {R"({"a":1})", R"("text")", R"("text")"},
      {R"({"a":1})", R"({"a":null})", R"({"a":null})"},
  };
  // Keys merge recursively only when both sides are objects; an array, scalar or null in the
  // source replaces the target, so {"a":null} sets a to null rather than dropping it.
  for (const auto& [target, source, expected] : cases) {
    json t = json::parse(target);
    merge_json_value(t, json::parse(source));
    EXPECT_EQ(t, json::parse(expected)) << target << " <- " << source;
  }
}

TEST(JsonFile, LoadFailsOnMissingEmptyOrTrailingValues) {
  qmtest::TempDir dir;
  // The error for a missing file carries the system message and its errno; empty text and two
  // values both fail because the file must hold exactly one value, with surrounding whitespace
  // allowed.
  EXPECT_EQ(load_json_file(dir / "missing.json").error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(load_json_file(dir.write("empty.json", "")).ok());
  EXPECT_FALSE(load_json_file(dir.write("two.json", "{} {}")).ok());
  auto ok = load_json_file(dir.write("ok.json", " {\"a\": [1]}\n"));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, json::parse(R"({"a":[1]})"));
}

// A hostile document nested far too deep is refused when read, before any handler copies or
// writes it (both recurse once per level).
TEST(JsonParse, RefusesValuesNestedTooDeep) {
  // Wraps inner in depth brackets on each side, e.g. nested(2, "1") gives "[[1]]".
  auto nested = [](std::size_t depth, const std::string& inner) {
    return std::string(depth, '[') + inner + std::string(depth, ']');
  };
  // 512 levels pass and 513 fail; brackets inside a string, even after an escaped quote, don't
  // count as nesting, and 100000 levels get the same refusal message.
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {nested(512, "1"), true},
      {nested(513, "1"), false},
      {R"({"a":")" + std::string(2000, '[') + R"("})", true},
      {R"({"a":"\")" + std::string(2000, '{') + R"("})", true},
      {R"({"array":)" + nested(100000, "") + R"(,"index":0})", false},
  };
  for (const auto& c : cases) {
    auto parsed = thelib::json::parse(c.text);
    EXPECT_EQ(parsed.ok(), c.ok) << c.text.substr(0, 40);
    if (!c.ok) {
      EXPECT_EQ(parsed.error(), "JSON nested deeper than 512 levels");
    }
  }
}

TEST(JsonText, InvalidUtf8IsReplacedNotThrown) {
  // The byte 0xFF is not valid UTF-8 and comes out as the replacement character U+FFFD (bytes EF
  // BF BD) instead of raising.
  EXPECT_EQ(to_text(json(std::string("a\xff"))), "\"a\xEF\xBF\xBD\"");
}

TEST(CommandResultJson, DefaultHasFourKeysInOrder) {
  // Keys appear in sorted order, so "status" is last.
  EXPECT_EQ(to_text(commands::CommandResult().to_json()), R"({"content":null,"message":"","output_paths":[],"status":"ok"})");
  commands::CommandResult r;
  r.add_output_path("/a");
  r.add_output_path("/b");
  // Output paths keep the order they were added in.
  EXPECT_EQ(r.to_json()["output_paths"], json::parse(R"(["/a","/b"])"));
}

TEST(StringParameter, FirstNonNullKeyDecides) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"input_path":"a.png"})", "a.png"},
      {R"({"input_file":null,"input_path":"a.png"})", "a.png"},
      {R"({"input_file":5,"input_path":"a.png"})", "ERR:Invalid parameter: input_file"},
      {R"({"input_file":"","input_path":"a.png"})", "ERR:Missing value for parameter: input_file"},
      {R"({})", "ERR:Missing parameter: input_file"},
      {R"(["input_file"])", "ERR:Missing parameter: input_file"},
  };
  for (const auto& [params, expected] : cases) {
    // Keys are tried in order and an absent or null key passes to the next; the first non-null
    // value decides and must be a non-empty string. Errors name the first key, so {} gives
    // "Missing parameter: input_file", and params that are not an object count as missing.
    auto r = commands::utils::get_string_val_from_params({"input_file", "input_path"}, json::parse(params));
    EXPECT_EQ(r ? *r : "ERR:" + r.error(), expected) << params;
  }
}

TEST(TrueParameter, OnlyTheJsonValueTrueCounts) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"on":true})", true},    {R"({"on":false})", false}, {R"({"on":"true"})", false},
      {R"({"on":1})", false},      {R"({"on":null})", false},  {R"({"on":[true]})", false},
      {R"({"off":true})", false},  {"[true]", false},
  };
  // Only a JSON true under the key counts; the string "true", 1, [true], a missing key or
  // non-object params all give false.
  for (const auto& [params, expected] : cases)
    EXPECT_EQ(commands::utils::is_true_param(json::parse(params), "on"), expected) << params;
}

TEST(FileConversionParameters, ExtensionsAreLowerCased) {
  // Extensions come from the file names and are lower-cased ("Photo.JPEG" gives "jpeg"); the
  // output is accepted under output_path, while a call with no output key reports output_file.
  auto p = commands::utils::parse_file_conversion_params(
      json::parse(R"({"input_file":"dir/Photo.JPEG","output_path":"out/result.Png"})"));
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->src_ext, "jpeg");
  EXPECT_EQ(p->target_ext, "png");
  EXPECT_EQ(p->actual_output_file, "out/result.Png");
  EXPECT_EQ(p->output_dir, "");
  EXPECT_FALSE(p->is_bulk);
  auto missing = commands::utils::parse_file_conversion_params(json::parse(R"({"input_file":"a.png"})"));
  EXPECT_EQ(missing.error(), "Missing parameter: output_file");
  auto no_input = commands::utils::parse_file_conversion_params(json::parse(R"({"output_file":"a.png"})"));
  EXPECT_EQ(no_input.error(), "Missing parameter: input_file");
}

}  // namespace
