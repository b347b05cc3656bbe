/*
 * The GTK 3 and WebKitGTK backend of the bridge. run() sets up GTK and creates a GtkShell that is
 * never deleted. start() makes a random token, collects the allowed origins and creates each
 * configured window. Every window gets its own web context with a custom scheme serving the
 * compiled assets, plus a script message handler with replies. The bridge script is injected with
 * the token, and page messages that pass the origin and token checks go to Bridge::invoke, whose
 * answers return through finish(). The class also locks navigation to the own origins, turns file
 * drops into "drag-drop" events and shows native file choosers. GTK state is only touched on the
 * main thread; other threads reach it through post().
 */
#include "shell/gtk_window.h"

#include <memory>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/assets.h"
#include "thelib/log.h"
#include "thelib/platform/process.h"
#include "thelib/text/json.h"
#include "thelib/text/strings.h"

namespace shell::gtk {
namespace {

constexpr const char* kLog = "project::shell::gtk";
constexpr const char* kScheme = "quillmarsh";
constexpr const char* kSchemeOrigin = "quillmarsh://localhost";
constexpr const char* kHandlerName = "quillmarsh";

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The script every page of the application's origin gets before its own scripts run. It keeps the
// message handler and the token in a closure: frames of other origins (the sandboxed worker frames)
// can post to the handler but cannot learn the token, so their messages are refused.
std::string bridge_script(const std::string& token) {
  // The injected function sends {command, args, token}, with args defaulting to {} when null or
  // undefined. It parses the reply text, throws `err` and returns `ok`. The global is defined
  // non-writable and non-configurable, so page scripts cannot replace it.
  return R"JS((() => {
  const handler = window.webkit.messageHandlers.)JS" +
         std::string(kHandlerName) + R"JS(;
  const post = handler.postMessage.bind(handler);
  const token = ")JS" + token + R"JS(";
  const invoke = (command, args) =>
    post({ command, args: args ?? {}, token }).then((text) => {
      const answer = JSON.parse(text);
      if ('err' in answer) throw answer.err;
      return answer.ok;
    });
  Object.defineProperty(window, '__QUILLMARSH_IPC__', { value: invoke, writable: false, configurable: false });
})();)JS";
}

// One pending answer to a script message. Released on the main thread only, by finish().
struct PendingReply {
  // Both the reply and the JS context are referenced, because the answer may be built after the
  // message handler has returned.
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

struct DialogRequest;

class GtkShell final : public Backend {
 public:
  // bridge_ receives a reference to context_, which must already be built; this works because
  // context_ is declared before bridge_.
  GtkShell(AppContext context, const AppBuilder& builder)
      : context_(std::move(context)), builder_(builder), bridge_(*this, context_, "WebKitGTK " + webkit_version(), builder.invoke) {}

  thelib::Status start();

  void post(std::function<void()> fn) override {
    // The function lives on the heap and is freed by the destroy notify after it runs once. On the
    // default main context a call from the thread that owns it runs before post returns.
    auto* job = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  void emit(const std::string& event, const Json& payload) override {
    // Skipped when the window is gone or the view has left the own origins. Both values are
    // JSON-encoded, so they enter the script as literals, and a page without the handler ignores
    // the event.
    if (!view_ || !is_own_page()) return;
    const std::string script = "if (typeof window.__QUILLMARSH_EVENT__ === 'function') window.__QUILLMARSH_EVENT__(" +
                               thelib::json::to_text(event) + ", " + thelib::json::to_text(payload) + ");";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  void show_dialog(const DialogOptions& options, Respond respond) override;

  thelib::Status restart(const std::string& program) override {
    // The window is destroyed only after the new process has started, so a spawn failure leaves
    // this instance running and returns the error. Destroying the window runs on_destroy, which
    // ends the main loop.
    QM_TRY(thelib::process::spawn_detached(program));
    LOG_INFO(kLog, "Restarting: {}", program);
    post([this] {
      if (window_) gtk_widget_destroy(window_);
    });
    return {};
  }

 private:
  bool is_own_uri(std::string_view uri) const {
    for (const std::string& origin : origins_) {
      if (uri == origin || starts_with(uri, origin + "/") || starts_with(uri, "blob:" + origin + "/")) return true;
    }
    return false;
  }
  bool is_own_page() const {
    // This checks the view's current URI, so it follows navigation.
    const gchar* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri && is_own_uri(uri);
  }

  void create_window(const WindowConfig& config);
  void finish(PendingReply* pending, const Answer& answer);

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer self);
  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self);
  static void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                    GtkSelectionData* data, guint info, guint time, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);

  AppContext context_;
  AppBuilder builder_;
  Bridge bridge_;
  std::string label_;
  // The scheme origin comes first, then the development origin if set; create_window takes back()
  // as the development URL.
  std::vector<std::string> origins_;
  std::string token_;
  // create_window overwrites label_, window_ and view_, so they refer to the last window created.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;  // null once the window is destroyed
  // Set by on_drag_drop and cleared when the data arrives, so only data requested for a drop
  // becomes an event; drop_x_ and drop_y_ keep the drop position until then.
  bool drop_pending_ = false;
  int drop_x_ = 0, drop_y_ = 0;
};

// Drags from outside the application that carry files; drags inside the page stay the page's.
bool is_file_drag(GtkWidget* widget, GdkDragContext* context) {
  // A drag with a source widget comes from this process and is left to the page; an external drag
  // must offer text/uri-list.
  if (gtk_drag_get_source_widget(context)) return false;
  const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  return false;
}

thelib::Status GtkShell::start() {
  // The token and origins must exist before any window, because create_window builds the injected
  // script and URL patterns from them. A builder start failure returns before any window opens.
  token_ = random_token();
  origins_.push_back(kSchemeOrigin);
  if (context_.dev_url) {
    std::string dev = *context_.dev_url;
    while (!dev.empty() && dev.back() == '/') dev.pop_back();
    origins_.push_back(dev);
  }
  App app{context_, bridge_};
  QM_TRY(builder_.start(app));
  for (const WindowConfig& config : context_.windows) create_window(config);
  return {};
}

void GtkShell::create_window(const WindowConfig& config) {
  label_ = config.label;
  // Each window gets a fresh web context whose scheme handler receives this shell.
  WebKitWebContext* web_context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(web_context, kScheme, &GtkShell::on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Signals are connected with the handler name as detail, so only messages to this handler reach
  // on_script_message.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
  g_signal_connect(content, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                   G_CALLBACK(&GtkShell::on_script_message), this);
  // Content patterns have no port: the handler and the navigation lock check the whole origin.
  std::vector<std::string> patterns;
  for (const std::string& origin : origins_) {
    GUri* uri = g_uri_parse(origin.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) continue;
    patterns.push_back(std::string(g_uri_get_scheme(uri)) + "://" + (g_uri_get_host(uri) ? g_uri_get_host(uri) : "") + "/*");
    g_uri_unref(uri);
  }
  std::vector<const gchar*> allow;
  for (const std::string& p : patterns) allow.push_back(p.c_str());
  // WebKit expects the allow list to end in a null entry.
  allow.push_back(nullptr);
  // Injected into the top frame only, at document start, so it runs before the page's own scripts
  // and never inside subframes.
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script(token_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                       content, nullptr));
  // The view was given both objects as construction properties, so the local references are
  // released here.
  g_object_unref(content);
  g_object_unref(web_context);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  // Developer tools and console output to stdout are on only when a development server is
  // configured.
  webkit_settings_set_enable_developer_extras(settings, context_.dev_url.has_value());
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, context_.dev_url.has_value());
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // New windows are also refused by on_create returning null and by on_decide_policy ignoring
  // new-window actions.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&GtkShell::on_create), this);
  g_signal_connect(view_, "drag-motion", G_CALLBACK(&GtkShell::on_drag_motion), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(&GtkShell::on_drag_drop), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(&GtkShell::on_drag_data_received), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
  gtk_window_set_decorated(GTK_WINDOW(window_), config.decorations);
  // With the 32×32 icon the check is 32*32*4 = 4096 bytes. The pixbuf reads RGBA with 8-bit
  // samples and a row stride of width×4.
  if (context_.default_window_icon.size() == static_cast<std::size_t>(context_.icon_width * context_.icon_height * 4)) {
    GBytes* bytes = g_bytes_new(context_.default_window_icon.data(), context_.default_window_icon.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, context_.icon_width,
                                                context_.icon_height, context_.icon_width * 4);
    gtk_window_set_icon(GTK_WINDOW(window_), icon);
    g_object_unref(icon);
    g_bytes_unref(bytes);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(&GtkShell::on_destroy), this);
  if (config.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window_));

  // With the page "index.html" this loads the scheme origin or the development origin, followed by
  // "/index.html".
  const std::string url = (context_.dev_url ? origins_.back() : std::string(kSchemeOrigin)) + "/" + config.page;
  webkit_web_view_load_uri(view_, url.c_str());
  gtk_widget_show_all(window_);
}

void GtkShell::on_destroy(GtkWidget*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  // From here on, answers still on their way find no page to go to.
  shell->view_ = nullptr;
  shell->window_ = nullptr;
  if (shell->builder_.window_event) shell->builder_.window_event(shell->label_, WindowEvent::Destroyed);
  // Ends gtk_main, which lets run() return.
  gtk_main_quit();
}

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  const assets::Asset* asset = nullptr;
  // Only requests from this view under the scheme origin are served, so another host on the scheme
  // gets "Not found".
  if (webkit_uri_scheme_request_get_web_view(request) == shell->view_ && starts_with(uri, std::string(kSchemeOrigin) + "/") && path)
    asset = assets::resolve(path);
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", uri.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto bytes = assets::decompress(*asset);
  if (!bytes) {
    LOG_ERROR(kLog, "{}", bytes.error());
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "%s", bytes.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The decompressed text moves to the heap and is owned by the GBytes, so it is freed by the free
  // function when the last reference drops, without a copy.
  auto* owned = new std::string(std::move(*bytes));
  GBytes* data = g_bytes_new_with_free_func(owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
  webkit_uri_scheme_response_set_content_type(response, asset->mime);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  // The policy header is added only when the asset defines one, which by the assets contract means
  // documents.
  if (const std::string_view policy = assets::content_security_policy(*asset); !policy.empty()) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", std::string(policy).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

gboolean GtkShell::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                     gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  // Returning TRUE marks the message as handled here, and the reply is answered with an error when
  // the window is gone or shows another origin.
  if (!shell->view_ || !shell->is_own_page()) {
    webkit_script_message_reply_return_error_message(reply, "IPC is only available to the application's page");
    return TRUE;
  }
  gchar* text = jsc_value_to_json(value, 0);
  // A value that cannot be turned into JSON text parses "", which fails and is refused below.
  auto message = thelib::json::parse(text ? text : "");
  g_free(text);
  const bool well_formed = message && message->is_object() && message->contains("command") &&
                           (*message)["command"].is_string() && message->contains("token") &&
                           (*message)["token"].is_string();
  // Frames without the injected script cannot send the token, so their messages stop here.
  if (!well_formed || (*message)["token"].get<std::string>() != shell->token_) {
    LOG_WARN(kLog, "Refused an IPC message that did not come from the application's bridge");
    webkit_script_message_reply_return_error_message(reply, "IPC message refused");
    return TRUE;
  }
  // Both references are held until finish, which releases them whether or not the page still
  // exists.
  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  const Json args = message->value("args", Json::object());
  shell->bridge_.invoke(shell->label_, (*message)["command"].get<std::string>(), args,
                        [shell, pending](Answer answer) { shell->finish(pending, answer); });
  return TRUE;
}

void GtkShell::finish(PendingReply* pending, const Answer& answer) {
  if (view_) {
    // The page receives {"ok": value} or {"err": message} as text, the form the bridge script
    // parses.
    const std::string text = thelib::json::to_text(answer ? Json{{"ok", *answer}} : Json{{"err", answer.error()}});
    JSCValue* value = jsc_value_new_string(pending->context, text.c_str());
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
  }
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->context);
  delete pending;
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  // New-window actions are always refused. Decisions other than navigation return FALSE, leaving
  // WebKit's default.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Frames without a document of their own (the worker frames) load about:blank or about:srcdoc.
  if (shell->is_own_uri(uri) || uri == "about:blank" || uri == "about:srcdoc") {
    webkit_policy_decision_use(decision);
  } else {
    LOG_WARN(kLog, "Refused navigation to {}", uri);
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

gboolean GtkShell::on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  // Returning FALSE leaves drags inside the page to WebKit; external file drags are offered as a
  // copy.
  if (!is_file_drag(widget, context)) return FALSE;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean GtkShell::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self) {
  if (!is_file_drag(widget, context)) return FALSE;
  auto* shell = static_cast<GtkShell*>(self);
  shell->drop_pending_ = true;
  shell->drop_x_ = x;
  shell->drop_y_ = y;
  // The drop position is kept, and the file list arrives later in on_drag_data_received.
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void GtkShell::on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                                     guint, guint time, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  // Data deliveries that were not requested by a drop are passed on untouched.
  if (!shell->drop_pending_) return;
  shell->drop_pending_ = false;
  // Emission stops so WebKit's own handler does not also process this drop.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  const guchar* bytes = gtk_selection_data_get_data(data);
  const gint length = gtk_selection_data_get_length(data);
  const bool ok = bytes && length > 0;
  if (ok) {
    const Json payload = drop_payload(
        std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)), shell->drop_x_,
        shell->drop_y_);
    LOG_DEBUG(kLog, "drag-drop: {}", thelib::json::to_text(payload));
    shell->emit("drag-drop", payload);
  }
  // gtk_drag_finish reports whether any data arrived, and FALSE means the source is not asked to
  // delete anything.
  gtk_drag_finish(context, ok, FALSE, time);
}

// ---- dialogs

struct DialogRequest {
  // The respond callback is carried to the response handler; multiple decides whether a list or a
  // single path is read.
  GtkShell* shell;
  Respond respond;
  bool multiple;
};

// GTK 3 patterns are case-sensitive; "*.[jJ][pP][gG]" matches what users expect of "jpg".
std::string case_insensitive_pattern(const std::string& extension) {
  // "jpg" becomes "*.[jJ][pP][gG]" and "tar.gz" becomes "*.[tT][aA][rR].[gG][zZ]". Glob characters
  // are bracketed so they match literally; "*" or an empty extension matches everything.
  if (extension == "*" || extension.empty()) return "*";
  std::string pattern = "*.";
  for (unsigned char c : extension) {
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(g_ascii_tolower(c));
      pattern += static_cast<char>(g_ascii_toupper(c));
      pattern += ']';
    } else if (c == '[' || c == ']' || c == '*' || c == '?') {
      pattern += '[';
      pattern += static_cast<char>(c);
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

void GtkShell::show_dialog(const DialogOptions& options, Respond respond) {
  // Without a window the answer is null, the same as a cancelled dialog.
  if (!window_) {
    respond(Json(nullptr));
    return;
  }
  const GtkFileChooserAction action = options.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                          : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(), GTK_WINDOW(window_), action,
                                  nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  // A save dialog always picks a single file, so multiple is ignored there; save also takes
  // precedence over directory.
  const bool multiple = options.multiple && !options.save;
  gtk_file_chooser_set_select_multiple(fc, multiple);
  if (options.save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  for (const DialogFilter& f : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions) gtk_file_filter_add_pattern(filter, case_insensitive_pattern(ext).c_str());
    gtk_file_chooser_add_filter(fc, filter);
  }
  if (!options.default_path.empty()) {
    const std::string& path = options.default_path;
    // For a save with default "/tmp/out.csv", the chooser opens in "/tmp" with "out.csv" as the
    // name. For opening, a file is preselected only if it exists.
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(fc, path.c_str());
    } else {
      gchar* dir = g_path_get_dirname(path.c_str());
      gchar* base = g_path_get_basename(path.c_str());
      if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(fc, dir);
      if (options.save) gtk_file_chooser_set_current_name(fc, base);
      else if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) gtk_file_chooser_set_filename(fc, path.c_str());
      g_free(dir);
      g_free(base);
    }
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  auto* request = new DialogRequest{this, std::move(respond), multiple};
  // Accept with multiple answers an array, even for one file. Accept without a filename answers
  // null, and every other response also answers null. The request is freed and the chooser's
  // initial reference dropped here, so the chooser lives until it answers.
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     auto* request = static_cast<DialogRequest*>(data);
                     Json answer = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GtkFileChooser* fc = GTK_FILE_CHOOSER(dialog);
                       if (request->multiple) {
                         answer = Json::array();
                         GSList* files = gtk_file_chooser_get_filenames(fc);
                         for (GSList* f = files; f; f = f->next) answer.push_back(thelib::utf8_lossy(static_cast<char*>(f->data)));
                         g_slist_free_full(files, g_free);
                       } else if (gchar* file = gtk_file_chooser_get_filename(fc)) {
                         answer = thelib::utf8_lossy(file);
                         g_free(file);
                       }
                     }
                     request->respond(std::move(answer));
                     delete request;
                     g_object_unref(dialog);
                   }),
                   request);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

// The version of the WebKitGTK library loaded at run time, which the bridge reports as the shell
// version.
std::string webkit_version() {
  return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

thelib::Status run(const AppBuilder& builder, AppContext context) {
  // The program name and application name are set before GTK initialises.
  g_set_prgname("quillmarsh");
  g_set_application_name(context.product_name.c_str());
  // gtk_init_check with no arguments fails without a display, and that failure becomes the error
  // returned here.
  if (!gtk_init_check(nullptr, nullptr)) return thelib::fail("cannot open the display");
  // The page is dark; the file dialogs and the window frame follow it.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  // The shell lives as long as the process: answers of calls still running may arrive after the
  // event loop has ended.
  auto* shell = new GtkShell(std::move(context), builder);
  // A start failure returns before the main loop runs, and the shell object is still never freed.
  QM_TRY(shell->start());
  // gtk_main runs until on_destroy calls gtk_main_quit.
  gtk_main();
  return {};
}

}  // namespace shell::gtk
