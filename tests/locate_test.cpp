// Revealing paths: "path.locate" asks the file manager over a private session bus, where the
// test plays org.freedesktop.FileManager1 and notes what it was asked to show.
#include <signal.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "commands/command_router.h"
#include "test_env.h"

namespace {
namespace fs = std::filesystem;
using Json = nlohmann::json;

// Declares the one method the fake answers, ShowItems(as uris, s startup_id); on_call unpacks the
// same signature with "(as&s)".
const char kIntrospection[] =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup_id' direction='in'/></method>"
    "</interface></node>";

// Starts its own dbus-daemon, points DBUS_SESSION_BUS_ADDRESS at it, and serves the file manager
// interface from a separate thread that owns its own main context. The constructor returns only
// once that thread has either served or failed, and shown() hands the test the URIs received so
// far.
class FakeFileManager {
 public:
  FakeFileManager() {
    // Both print options write to standard output: the bus address on the first line, then the
    // pid.
    auto started = qmtest::run({"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"});
    std::istringstream out(started.out);
    std::getline(out, address_);
    out >> daemon_pid_;
    // If the daemon did not start, no thread is created and the state stays Starting, so ready()
    // reports false and the test stops.
    if (started.code != 0 || address_.empty() || daemon_pid_ <= 0) return;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    // Waits until serve() has either registered and owned the name or failed, so no call reaches
    // the bus before the fake can answer.
    changed_.wait(lock, [this] { return state_ != State::Starting; });
  }

  // The loop is quit before the join so serve() can return. loop_ exists whenever the thread ran,
  // because serve() creates it before notifying the waiting constructor.
  ~FakeFileManager() {
    if (loop_) g_main_loop_quit(loop_);
    if (thread_.joinable()) thread_.join();
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (daemon_pid_ > 0) ::kill(daemon_pid_, SIGTERM);
  }

  // True only when serve() registered the object and its name request got a reply.
  bool ready() const { return state_ == State::Serving; }

  // Returns a copy under the mutex, since on_call appends from the serving thread.
  std::vector<std::string> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  enum class State { Starting, Serving, Failed };

  void serve() {
    GMainContext* context = g_main_context_new();
    // Making this context the thread default ties the connection's callbacks to this thread's loop
    // instead of the test thread's.
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    GDBusNodeInfo* node = bus ? g_dbus_node_info_new_for_xml(kIntrospection, &error) : nullptr;
    // Only the method-call handler is set; the interface has no properties.
    static const GDBusInterfaceVTable vtable = {&FakeFileManager::on_call, nullptr, nullptr, {}};
    // Registration answers an id above zero on success, so zero counts as failure.
    bool ok = node && g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0],
                                                         &vtable, this, nullptr, &error) > 0;
    if (ok) {
      // Asks for the well-known name with flags 0; any reply counts as success and its value is
      // not read.
      GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "RequestName",
                                                    g_variant_new("(su)", "org.freedesktop.FileManager1", 0u),
                                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
      ok = reply != nullptr;
      if (reply) g_variant_unref(reply);
    }
    if (error) g_error_free(error);
    // Created even on failure so the destructor's quit and the unref below always have an object.
    loop_ = g_main_loop_new(context, FALSE);
    {
      std::lock_guard lock(mutex_);
      state_ = ok ? State::Serving : State::Failed;
    }
    changed_.notify_all();
    // Blocks here serving calls until the destructor quits the loop; on failure it goes straight
    // to cleanup.
    if (ok) g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    if (node) g_dbus_node_info_unref(node);
    if (bus) g_object_unref(bus);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
                      GDBusMethodInvocation* invocation, gpointer self) {
    auto* fake = static_cast<FakeFileManager*>(self);
    GVariantIter* uris = nullptr;
    const char* startup_id = nullptr;
    // "&s" borrows startup_id without copying, while the uris iterator is allocated and freed
    // below.
    g_variant_get(parameters, "(as&s)", &uris, &startup_id);
    const char* uri;
    {
      // Appends under the mutex because shown() reads from the test thread; the reply carries no
      // values.
      std::lock_guard lock(fake->mutex_);
      while (g_variant_iter_next(uris, "&s", &uri)) fake->shown_.push_back(uri);
    }
    g_variant_iter_free(uris);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  std::string address_;
  pid_t daemon_pid_ = 0;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::Starting;
  std::vector<std::string> shown_;
};

TEST(Locate, ShowsExistingPathsAsFileUris) {
  FakeFileManager manager;
  ASSERT_TRUE(manager.ready()) << "no private session bus";
  qmtest::TempDir dir;
  const auto plain = dir.write("a b.txt", "");
  const auto option_like = dir.write("--help", "");
  auto located = commands::command_router::route(
      "path.locate", {{"input_paths", {plain.string(), option_like.string(), (dir / "missing").string(), 1}}});
  ASSERT_TRUE(located.ok()) << located.error();
  EXPECT_TRUE(located->content.is_null());
  const std::string base = "file://" + dir.path().string();
  EXPECT_EQ(manager.shown(), (std::vector<std::string>{base + "/a%20b.txt", base + "/--help"}));

  // The folder is created first because only existing paths get shown.
  fs::create_directories(qmtest::app_data_dir());
  ASSERT_TRUE(commands::command_router::route("path.locate.app_data_dir", Json::object()).ok());
  EXPECT_EQ(manager.shown().back(), "file://" + qmtest::app_data_dir().string());
}

}  // namespace
