/*
 * Checks the text commands through the command router with tables of cases. Each Case names a
 * command and its parameters as JSON text. It also holds either the expected content as JSON text
 * or, when `fails` is set, the exact error text, and one parameterised test runs every table.
 * Successful answers must also carry status "ok", an empty message and no output paths.
 */
#include <gtest/gtest.h>

#include "commands/command_router.h"

namespace {

using commands::Json;

struct Case {
  const char* command;
  const char* params;  // JSON text
  const char* expected;  // JSON text of the content, or the error text when `fails`
  bool fails = false;
};

// googletest finds this overload by argument-dependent lookup and uses it to show a failing
// parameter instead of the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.command << " " << c.params; }

class TextCommand : public ::testing::TestWithParam<Case> {};

TEST_P(TextCommand, AnswersContentOrError) {
  const Case& c = GetParam();
  auto result = commands::command_router::route(c.command, Json::parse(c.params));
  if (c.fails) {
    // The streamed text is evaluated only when the assertion fails, that is when result is ok, so
    // dereferencing result there is valid.
    ASSERT_FALSE(result.ok()) << result->to_json().dump();
    EXPECT_EQ(result.error(), c.expected);
  } else {
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->content, Json::parse(c.expected));
    EXPECT_EQ(result->status, "ok");
    EXPECT_EQ(result->message, "");
    EXPECT_TRUE(result->output_paths.empty());
  }
}

// Traces: map {"a":"b","b":"c"} on "ab" first gives "bb", then "cc"; "aa"→"x" on "aaa" replaces
// from the left without overlap, giving "xa"; an empty key inserts its value at every code-point
// boundary, so "é€" becomes "|é|€|" without splitting a character, and "$0" in a value is no group
// reference. For replace_words only whole words match: "catalog" keeps its "cat" while "cat."
// becomes "dog.", and "cafés" is not "café".
const Case kReplace[] = {
    // Members apply in key order, each on the previous result.
    {"text.replace", R"({"text":"ab","map":{"a":"b","b":"c"}})", R"("cc")"},
    {"text.replace", R"({"text":"ab","map":{"b":"c","a":"b"}})", R"("cc")"},
    {"text.replace", R"({"text":"aaa","map":{"aa":"x"}})", R"("xa")"},
    {"text.replace", R"({"text":"ab","map":{"":"-"}})", R"("-a-b-")"},
    {"text.replace", R"({"text":"é€","map":{"":"|"}})", R"("|é|€|")"},
    {"text.replace", R"({"text":"a$1","map":{"a":"$0"}})", R"("$0$1")"},
    {"text.replace", R"({"text":"ab","map":{"a":"x","b":5}})", "map value must be a string", true},
    {"text.replace", R"({"map":{}})", "text must be a string", true},
    {"text.replace", R"({"text":null,"map":{}})", "text must be a string", true},
    {"text.replace", R"({"text":"a","map":[]})", "map must be a object", true},
    {"text.replace", R"({"text":"a"})", "map must be a object", true},
    {"text.replace_words", R"({"text":"cat catalog cat.","map":{"cat":"dog"}})", R"("dog catalog dog.")"},
    // Keys are literal text, values are inserted as they are.
    {"text.replace_words", R"({"text":"a.b axb","map":{"a.b":"$1"}})", R"("$1 axb")"},
    {"text.replace_words", R"({"text":"c++ is","map":{"is":"was"}})", R"("c++ was")"},
    // Words of other scripts are words too.
    {"text.replace_words", R"({"text":"café cafés","map":{"café":"bar"}})", R"("bar cafés")"},
    {"text.replace_words", R"({"text":"照片 2024","map":{"照片":"photo"}})", R"("photo 2024")"},
    {"text.replace_words", R"({"text":"ab cd","map":{"":"|"}})", R"("|ab| |cd|")"},
    {"text.replace_words", R"({"text":"a","map":{"a":null}})", "map value must be a string", true},
    {"text.replace_words", R"({"text":1,"map":{}})", "text must be a string", true},
};
INSTANTIATE_TEST_SUITE_P(Replace, TextCommand, ::testing::ValuesIn(kReplace));

// Traces: extract answers the listed captures of the first match in the order asked, so [0,2,1] on
// "12-34" gives the whole match, then "34", then "12"; the case x(.*)y expects the capture "  a  "
// back as "a". A group that took no part, as (b)? in "ac", counts as out of range, and "1", -1 and
// 1.0 are refused alike as indices.
const Case kRegex[] = {
    {"text.regex.extract", R"j({"text":"a 12-34 b","pattern":"(\\d+)-(\\d+)","captures":[0,2,1]})j", R"j(["12-34","34","12"])j"},
    {"text.regex.extract", R"j({"text":"x  a  y","pattern":"x(.*)y","captures":[1]})j", R"j(["a"])j"},
    {"text.regex.extract", R"j({"text":"a 12-34 b","pattern":"(\\d+)-(\\d+)","captures":[]})j", R"j([])j"},
    {"text.regex.extract", R"j({"text":"a 12-34 b","pattern":"(\\d+)-(\\d+)","captures":[3]})j", "capture index out of range", true},
    {"text.regex.extract", R"j({"text":"ac","pattern":"a(b)?c","captures":[1]})j", "capture index out of range", true},
    {"text.regex.extract", R"j({"text":"a 12-34 b","pattern":"(\\d+)","captures":["1"]})j", "capture index must be a number", true},
    {"text.regex.extract", R"j({"text":"a 12-34 b","pattern":"(\\d+)","captures":[-1]})j", "capture index must be a number", true},
    {"text.regex.extract", R"j({"text":"a 12-34 b","pattern":"(\\d+)","captures":[1.0]})j", "capture index must be a number", true},
    {"text.regex.extract", R"j({"text":"abc","pattern":"\\d","captures":[0]})j", "pattern not match", true},
    {"text.regex.extract", R"j({"text":"abc","pattern":"(","captures":[0]})j", "pattern error: missing ): (", true},
    {"text.regex.extract", R"j({"pattern":"a","captures":[]})j", "`text` is required", true},
    {"text.regex.extract", R"j({"text":null,"pattern":"a","captures":[]})j", "`text` must be a string", true},
    {"text.regex.extract", R"j({"text":"a","captures":[]})j", "`pattern` is required", true},
    {"text.regex.extract", R"j({"text":"a","pattern":7,"captures":[]})j", "`pattern` must be a string", true},
    {"text.regex.extract", R"j({"text":"a","pattern":"a"})j", "`captures` is required", true},
    {"text.regex.extract", R"j({"text":"a","pattern":"a","captures":{}})j", "`captures` must be a array", true},
    {"text.regex.find_all", R"j({"text":"a1b22c333","pattern":"\\d+"})j", R"j(["1","22","333"])j"},
    {"text.regex.find_all", R"j({"text":"abc","pattern":"\\d+"})j", R"j([])j"},
    // Empty matches step one code point and never split a character.
    {"text.regex.find_all", R"j({"text":"aé","pattern":""})j", R"j(["","",""])j"},
    {"text.regex.find_all", R"j({"text":"éa","pattern":"a*"})j", R"j(["","a"])j"},
    {"text.regex.find_all", R"j({"text":"ab","pattern":"\\b"})j", R"j(["",""])j"},
    {"text.regex.find_all", R"j({"text":"x","pattern":"[z-a]"})j", "pattern error: invalid character class range: z-a", true},
    {"text.regex.find_all", R"j({"pattern":"a"})j", "`text` is required", true},
    {"text.regex.match", R"j({"text":"photo.JPG","patterns":["\\.png$","\\.JPG$"]})j", "true"},
    {"text.regex.match", R"j({"text":"photo.JPG","patterns":["\\.png$"]})j", "false"},
    {"text.regex.match", R"j({"text":"x","patterns":["x","("]})j", "true"},
    {"text.regex.match", R"j({"text":"x","patterns":["(","x"]})j", "pattern error: missing ): (", true},
    {"text.regex.match", R"j({"text":"x","patterns":[5]})j", "true"},
    {"text.regex.match", R"j({"text":"x","patterns":[],"pattern":"y"})j", "false"},
    {"text.regex.match", R"j({"text":"x","patterns":"x","pattern":"x"})j", "true"},
    {"text.regex.match", R"j({"text":"x","patterns":[]})j", "Missing `patterns` or `pattern` parameter", true},
    {"text.regex.match", R"j({"text":"x","pattern":""})j", "Missing `patterns` or `pattern` parameter", true},
    {"text.regex.match", R"j({"patterns":["x"]})j", "Missing `text` parameter", true},
};
// In kRegex, find_all on "aé" with the empty pattern matches at byte 0, byte 1 and the end at byte
// 3, three matches; on "éa", a* matches empty before é, then "a", with no empty match right after
// it. For regex.match the patterns are tried in order and stop at the first match, so an invalid
// pattern after it is never reached while one before it fails; an empty list falls back to
// `pattern`, and an empty `pattern` counts as missing.
INSTANTIATE_TEST_SUITE_P(Regex, TextCommand, ::testing::ValuesIn(kRegex));

// Every separator splits, so adjacent or edge separators yield empty strings: ",a," gives
// ["","a",""]. An empty separator splits at each code-point boundary including both ends, so "ab"
// gives four parts and "" gives two; empty text with a real separator gives one empty part.
const Case kSplit[] = {
    {"text.split", R"({"text":"a,,b","separator":","})", R"(["a","","b"])"},
    {"text.split", R"({"text":",a,","separator":","})", R"(["","a",""])"},
    {"text.split", R"({"text":"a--b","separator":"--"})", R"(["a","b"])"},
    {"text.split", R"({"text":"ab","separator":""})", R"(["","a","b",""])"},
    {"text.split", R"({"text":"","separator":","})", R"([""])"},
    {"text.split", R"({"text":"","separator":""})", R"(["",""])"},
    {"text.split", R"({"text":"a"})", "separator must be a string", true},
    {"text.split", R"({"separator":","})", "text must be a string", true},
};
INSTANTIATE_TEST_SUITE_P(Split, TextCommand, ::testing::ValuesIn(kSplit));

// Builds the expected answer's JSON text with keys in byte order: "timezone" comes first because
// 't' is 0x74 and '{' is 0x7B. The arguments are string literals pasted between the raw-string
// pieces.
#define DT(y, mo, d, h, mi, s, tz)                                                                         \
  R"({"timezone":")" tz R"(","{day}":")" d R"(","{hour}":")" h R"(","{minute}":")" mi R"(","{month}":")" mo \
  R"(","{second}":")" s R"(","{year}":")" y R"("})"

// Traces: a trailing Z gives an empty timezone, while +08:00 and a space-separated -05:00 are
// kept; -05:00 written straight after the seconds is expected inside {second} as "30-05", and with
// fractional seconds the offset is dropped. Missing seconds become "00", ideographic spaces
// (U+3000) separate like ASCII ones, and a trailing word is ignored. A non-string datetime is
// reported as missing.
const Case kDatetime[] = {
    {"text.datetime.split", R"({"datetime":"2024-03-05T10:20:30Z"})", DT("2024", "03", "05", "10", "20", "30", "")},
    {"text.datetime.split", R"({"datetime":"2024-03-05T10:20:30+08:00"})", DT("2024", "03", "05", "10", "20", "30", "+08:00")},
    {"text.datetime.split", R"({"datetime":"2024-03-05 10:20:30 -05:00"})", DT("2024", "03", "05", "10", "20", "30", "-05:00")},
    {"text.datetime.split", R"({"datetime":"2024-03-05T10:20:30-05:00"})", DT("2024", "03", "05", "10", "20", "30-05", "")},
    {"text.datetime.split", R"({"datetime":"2024-03-05T10:20:30.123+08:00"})", DT("2024", "03", "05", "10", "20", "30", "")},
    {"text.datetime.split", R"({"datetime":"2024-03-05 10:20"})", DT("2024", "03", "05", "10", "20", "00", "")},
    {"text.datetime.split", "{\"datetime\":\"2024-03-05\u300010:20:30\u3000X\"}", DT("2024", "03", "05", "10", "20", "30", "")},
    {"text.datetime.split", R"({"datetime":"2024:03:05 10:20:30"})", "Invalid date format", true},
    {"text.datetime.split", R"({"datetime":"10:20:30"})", "Invalid datetime format", true},
    {"text.datetime.split", R"({"datetime":"2024-03-05 1020"})", "Invalid time format", true},
    {"text.datetime.split", R"({"datetime":5})", "Missing `datetime` parameter", true},
};
INSTANTIATE_TEST_SUITE_P(Datetime, TextCommand, ::testing::ValuesIn(kDatetime));

// The tables compare parsed objects; this test compares the written text, so it pins the order of
// the answer's keys as well as their values.
TEST(TextCommandKeys, DatetimeObjectKeysAreWrittenInByteOrder) {
  auto result = commands::command_router::route("text.datetime.split", Json{{"datetime", "2024-03-05 10:20"}});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->content.dump(),
            R"({"timezone":"","{day}":"05","{hour}":"10","{minute}":"20","{month}":"03","{second}":"00","{year}":"2024"})");
}

}  // namespace
