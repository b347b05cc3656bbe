#pragma once
// The process-wide logger: records with a level, a target (the writing module's path) and a
// message, filtered by a specification from QUILLMARSH_LOG ("info" when unset or invalid),
// written to rotating files in the application-data "logs" folder and to standard error.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "thelib/result.h"

namespace thelib::logger {

enum class Level { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

inline constexpr const char* kLevelEnv = "QUILLMARSH_LOG";
inline constexpr std::uintmax_t kRotateBytes = 5 * 1024 * 1024;
inline constexpr int kKeepFiles = 5;

// Installs the logger writing into the folder, filtered by the specification (app/log_setup.h
// picks the application-data "logs" folder and QUILLMARSH_LOG).
thelib::Status setup_logger_in(const std::filesystem::path& dir, std::string_view spec);
// Removes the logger; later records reach no sink.
void reset_logger();

// Whether a record of this level and target passes the filter. Cheap: callers test it before
// formatting anything.
bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

// Tests observe records that pass the filter; an empty function removes the hook.
using Capture = std::function<void(Level, std::string_view target, std::string_view message)>;
void set_capture(Capture capture);

// Parses a specification ("debug", "info,project::thelib=debug"); false when it does not parse.
bool valid_spec(std::string_view spec);

// The file line's time stamp for a point in time: "2024-05-01 10:20:30.123456 +08:00".
std::string format_timestamp(std::int64_t unix_nanos);
// The current log file, empty before the first record.
std::filesystem::path current_file();

}  // namespace thelib::logger

#define QM_LOG(level, target, ...)                                              \
  do {                                                                          \
    if (::thelib::logger::enabled(level, target))                               \
      ::thelib::logger::write(level, target, ::fmt::format(__VA_ARGS__));       \
  } while (0)
#define LOG_ERROR(target, ...) QM_LOG(::thelib::logger::Level::Error, target, __VA_ARGS__)
#define LOG_WARN(target, ...) QM_LOG(::thelib::logger::Level::Warn, target, __VA_ARGS__)
#define LOG_INFO(target, ...) QM_LOG(::thelib::logger::Level::Info, target, __VA_ARGS__)
#define LOG_DEBUG(target, ...) QM_LOG(::thelib::logger::Level::Debug, target, __VA_ARGS__)
