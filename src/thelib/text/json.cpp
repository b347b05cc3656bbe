/*
 * Wraps nlohmann::json for text output, parsing under a nesting limit, deep merging and a log
 * notation for values and strings. parse runs a quick bracket scan before the library parser, so a
 * too-deep document is refused before any value is built. debug and the list and set quoters all
 * rely on debug_quote for string escaping.
 */
#include "thelib/text/json.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "thelib/errors.h"

namespace thelib::json {

std::string to_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string to_pretty_text(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

namespace {

// Copying, writing and logging a value recurse once per level of nesting, so a document nested
// some ten thousand levels deep would overflow a thread's stack; no document of ours comes near.
constexpr std::size_t kMaxDepth = 512;

// Counts opening brackets outside string literals, tracking escapes so that a quoted \" does not
// end the string; unmatched closers never take depth below zero. It returns true at the first
// bracket past the limit even if the text would not parse, e.g. 513 '[' in a row against a limit
// of 512.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

Result<Json> parse(std::string_view text) {
  if (nests_deeper_than(text, kMaxDepth)) return fail(fmt::format("JSON nested deeper than {} levels", kMaxDepth));
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    // The library parser reports failures as exceptions; they become the error text.
    return fail(e.what());
  }
}

void merge_json_value(Json& target, const Json& source) {
  if (target.is_object() && source.is_object()) {
    // operator[] creates a null member for a missing key, and the recursive call then replaces it.
    // Example: {"a":{"b":1,"c":2}} merged with {"a":{"b":3},"d":4} gives
    // {"a":{"b":3,"c":2},"d":4}; a null source overwrites rather than deletes.
    for (const auto& [key, value] : source.items()) merge_json_value(target[key], value);
    return;
  }
  target = source;
}

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

namespace {

template <class Texts>
std::string debug_quote_all(const Texts& texts, char open, char close) {
  std::string out(1, open);
  for (const auto& text : texts) {
    // Any length past the opening character means an item has been written, so the separator goes
    // before every item but the first; an empty container gives just the two brackets.
    if (out.size() > 1) out += ", ";
    out += debug_quote(text);
  }
  return out + close;
}

}  // namespace

std::string debug_quote_list(const std::vector<std::string>& texts) { return debug_quote_all(texts, '[', ']'); }

std::string debug_quote_set(const std::set<std::string>& texts) { return debug_quote_all(texts, '{', '}'); }

namespace {

void debug_into(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    // Discarded values, and binary ones further down, have no notation of their own and print as
    // Null.
    case Json::value_t::discarded: out += "Null"; break;
    case Json::value_t::boolean: out += value.get<bool>() ? "Bool(true)" : "Bool(false)"; break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: out += "Number(" + to_text(value) + ")"; break;
    case Json::value_t::string: out += "String(" + debug_quote(value.get_ref<const std::string&>()) + ")"; break;
    case Json::value_t::array: {
      out += "Array [";
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ", ";
        first = false;
        debug_into(out, item);
      }
      out += "]";
      break;
    }
    case Json::value_t::object: {
      out += "Object {";
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ", ";
        first = false;
        out += debug_quote(key);
        out += ": ";
        debug_into(out, item);
      }
      out += "}";
      break;
    }
    case Json::value_t::binary: out += "Null"; break;
  }
}

}  // namespace

std::string debug(const Json& value) {
  std::string out;
  debug_into(out, value);
  return out;
}

}  // namespace thelib::json
