/*
 * Opens paths in the desktop through GIO: showing an item in the file manager, launching a URI or
 * path with its default handler, and moving items to the Trash. Paths are turned into file URIs
 * with GFile first. GLib-allocated strings and objects are held in unique_ptr wrappers, so each
 * return path frees them. Failures come back as a Status that carries the GError's message.
 */
#include "thelib/platform/desktop.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include <gio/gio.h>

#include "thelib/log.h"

namespace thelib::platform {
namespace {

constexpr const char* kLog = "project::thelib::platform_desktop";
constexpr int kBusTimeoutMs = 5000;

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
struct GUnref {
  void operator()(void* p) const { g_object_unref(p); }
};
using GText = std::unique_ptr<char, GFree>;
using GFilePtr = std::unique_ptr<GFile, GUnref>;

// Frees the GError it is given, so a caller must not touch it afterwards; a null error gives
// "unknown error".
std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// Only an explicit session bus is used: GIO's fallback would autolaunch a bus daemon.
bool session_bus_configured() {
  // An address set in the environment wins; otherwise the per-user socket $XDG_RUNTIME_DIR/bus
  // must exist.
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st;
  return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0;
}

Status show_items(const std::string& uri) {
  if (!session_bus_configured()) return fail("no session bus");
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return fail(take_error(error));
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri.c_str());
  // Calls ShowItems with a one-element array of URIs and an empty startup id, waiting at most
  // kBusTimeoutMs; a missing service comes back as a null reply with an error.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr,
      &error);
  g_object_unref(bus);
  if (!reply) return fail(take_error(error));
  g_variant_unref(reply);
  return {};
}

Status launch_default(const char* uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) return fail(take_error(error));
  return {};
}

}  // namespace

Status show_in_file_manager(const std::string& path) {
  GFilePtr file(g_file_new_for_path(path.c_str()));
  GText uri(g_file_get_uri(file.get()));
  auto shown = show_items(uri.get());
  if (shown) return {};
  LOG_DEBUG(kLog, "ShowItems failed: {}; opening the parent folder", shown.error());
  GFilePtr parent(g_file_get_parent(file.get()));
  // A path with no parent, such as "/", opens itself instead.
  GText parent_uri(g_file_get_uri(parent ? parent.get() : file.get()));
  return launch_default(parent_uri.get());
}

Status open_with_default_handler(const std::string& uri_or_path) {
  // Text with a scheme such as "https:" goes out untouched; anything else is read as a local path.
  GText scheme(g_uri_parse_scheme(uri_or_path.c_str()));
  if (scheme) return launch_default(uri_or_path.c_str());
  GFilePtr file(g_file_new_for_path(uri_or_path.c_str()));
  GText uri(g_file_get_uri(file.get()));
  return launch_default(uri.get());
}

Status move_to_trash(const std::string& path) {
  GFilePtr file(g_file_new_for_path(path.c_str()));
  GError* error = nullptr;
  if (!g_file_trash(file.get(), nullptr, &error)) return fail(take_error(error));
  return {};
}

}  // namespace thelib::platform
