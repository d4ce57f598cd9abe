// Threads: State's GTK fields (window, view, drag regions, flags) are read
// and written on the GTK thread only; `dispatch` and the page address never
// change after construction and are read by the workers; `page_work` carries
// call-outs, answers and window actions from any thread to the GTK thread
// under its own mutex. Page-call workers
// are detached threads, one per call: calls are few and human-paced, and a
// fixed pool would let a few blocking operations (the game start's wait,
// hardware queries) hold up the rest; the process ends with _exit, so none is
// ever waited for.
#include "window/window_gtk.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/crypto/digest.h"
#include "platform/system/screen.h"
#include "window/page_scheme_gtk.h"

using Json = nlohmann::ordered_json;

// The emblem at each icon size (generated/icon, compiled in by CMake).
extern "C" void quelvar_icon_register_resource(void);

namespace quelvar::platform {

namespace {

// Taken during static initialisation, before main: the start-up trace counts from here.
const auto PROCESS_START = std::chrono::steady_clock::now();

constexpr const char* HANDLER_NAME = "quelvar";

// Below input and redraw, so a flood of log lines from download workers
// never freezes the window.
constexpr int CALLBACK_PRIORITY = G_PRIORITY_DEFAULT_IDLE;

// Defines window.launcher in the page before its own scripts run. The
// handler is captured at once so the page cannot swap it later.
constexpr const char* BRIDGE_SCRIPT = R"JS((() => {
  'use strict';
  const handler = window.webkit.messageHandlers.quelvar;
  const post = handler.postMessage.bind(handler);
  const clone = window.structuredClone;
  const call = (op, args) => new Promise((resolve) => {
    // postMessage silently drops a value it cannot clone and its Promise
    // never settles; cloning first turns that into a rejection.
    resolve(post(clone({op, args})));
  }).catch((error) => {
    throw error instanceof Error ? error : new Error(String(error));
  });
  const launcher = new Proxy(Object.freeze(Object.create(null)), {
    get: (target, name) =>
      typeof name === 'string' && name !== 'then' ? (...args) => call(name, args) : undefined,
  });
  Object.defineProperty(window, 'launcher', {value: launcher, enumerable: true});
})();)JS";

constexpr const char* DRAG_REGIONS_SCRIPT = R"JS((() => {
  try {
    return typeof launcherDragRegions === 'function' ? JSON.stringify(launcherDragRegions()) : '[]';
  } catch (error) {
    return '[]';
  }
})())JS";

std::string error_text(GError* error) { return error != nullptr && error->message ? error->message : "?"; }

}  // namespace

// One step of what the page sees happen, in the order it must see it: a
// call-out's code, or (with `action` set) a page call's answer, minimize or
// close.
struct PageWork {
  std::string callout;
  std::function<void(WebWindow::State&)> action;
};

struct WebWindow::State : std::enable_shared_from_this<WebWindow::State> {
  PageDispatcher dispatch;
  std::string page_address;
  bool trace_startup = false;
  // Call-outs and answers share one queue: a page may rely on seeing an
  // operation's status before or after its result, and with answers on a
  // path of their own a batch taken later could carry call-outs pushed after
  // an answer ahead of it. Never closed: what is left when the loop has
  // ended is let go with the process, as queued GLib sources were.
  OrderedQueue<PageWork> page_work;

  // GTK thread only. `window` and `view` are null once the window is destroyed.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::vector<DragRegion> drag_regions;
  bool page_loaded = false;
  bool load_traced = false;
  int exit_status = 0;
};

using State = WebWindow::State;

namespace {

void evaluate_callouts(State& s, const std::string& script) {
  if (s.view == nullptr) return;
  webkit_web_view_evaluate_javascript(s.view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// Everything queued, in order: consecutive call-outs as one evaluation (one
// message to the web process, one parse); an answer or a window action ends
// the batch before it. Evaluations and answers go to the web process over
// one channel, in the order they are issued here.
void run_page_work(State& s) {
  std::vector<PageWork> work = s.page_work.take_all();
  run_in_order(
      work, [](PageWork& w) { return w.action ? nullptr : &w.callout; },
      [&s](const std::string& script) { evaluate_callouts(s, script); }, [&s](PageWork& w) { w.action(s); });
}

gboolean run_page_work_source(gpointer data) {
  run_page_work(**static_cast<std::shared_ptr<State>*>(data));
  return G_SOURCE_REMOVE;
}

void release_state(gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); }

// The pusher that finds the queue empty wakes the GTK thread once for all
// that follows until it runs. Always through a source on the default
// context, also on the GTK thread itself: run at once there, from within a
// window action's signals, it would overtake the rest of the batch in hand.
void post_page_work(const std::shared_ptr<State>& state, PageWork work) {
  if (state->page_work.push(std::move(work)))
    g_idle_add_full(CALLBACK_PRIORITY, run_page_work_source, new std::shared_ptr<State>(state), release_state);
}

// One page call on its way: read on the GTK thread, served on a worker,
// answered and freed on the GTK thread.
struct PendingCall {
  std::shared_ptr<State> state;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  PageCall call;
  PageAnswer answer;
};

void free_page_call(gpointer data) {
  auto* call = static_cast<PendingCall*>(data);
  webkit_script_message_reply_unref(call->reply);
  g_object_unref(call->context);
  delete call;
}

void answer_page_call(PendingCall* call) {
  // After the view's destroy the reply has nowhere to go.
  if (call->state->view == nullptr) return;
  if (call->answer.ok) {
    JSCValue* value = jsc_value_new_from_json(call->context, call->answer.text.c_str());
    if (value != nullptr) {
      webkit_script_message_reply_return_value(call->reply, value);
      g_object_unref(value);
    } else {
      jsc_context_clear_exception(call->context);
      webkit_script_message_reply_return_error_message(call->reply, "Respuesta no válida");
    }
  } else {
    webkit_script_message_reply_return_error_message(call->reply, call->answer.text.c_str());
  }
}

// Answered and freed on the GTK thread, in its place among the call-outs.
void post_answer(PendingCall* call) {
  // Held here: once pushed, the call may be answered and freed at once.
  const std::shared_ptr<State> state = call->state;
  post_page_work(state, {{}, [call](State&) {
                           answer_page_call(call);
                           free_page_call(call);
                         }});
}

void serve_on_worker(PendingCall* call) {
  call->answer = serve_page_call(call->state->dispatch, call->call);
  post_answer(call);
}

// The message is {op: text, args: array}, already cloned by the page.
std::optional<PageCall> read_call(JSCValue* value) {
  char* text = jsc_value_to_json(value, 0);
  if (text == nullptr) {
    jsc_context_clear_exception(jsc_value_get_context(value));
    return std::nullopt;
  }
  auto call = parse_page_call(std::string_view(text));
  g_free(text);
  return call;
}

gboolean on_page_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* state = static_cast<State*>(data);
  const char* uri = state->view != nullptr ? webkit_web_view_get_uri(state->view) : nullptr;
  if (uri == nullptr || !is_page_uri(uri, state->page_address)) {
    webkit_script_message_reply_return_error_message(reply, "Llamada rechazada fuera de la página del lanzador");
    return TRUE;
  }
  auto message = read_call(value);
  if (!message) {
    webkit_script_message_reply_return_error_message(reply, "Llamada no válida");
    return TRUE;
  }
  auto* call = new PendingCall{state->shared_from_this(),
                               webkit_script_message_reply_ref(reply),
                               JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))),
                               std::move(*message),
                               {}};
  try {
    std::thread(serve_on_worker, call).detach();
  } catch (const std::system_error&) {
    call->answer = {false, "No se pudo atender la llamada " + call->call.operation};
    post_answer(call);
  }
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* state = static_cast<State*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri != nullptr && is_page_uri(uri, state->page_address)) {
    webkit_policy_decision_use(decision);
  } else {
    std::fprintf(stderr, "quelvar: navigation refused: %s\n", uri != nullptr ? uri : "(none)");
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// window.open and target=_blank: no second window, ever.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) { return TRUE; }

gboolean on_print(WebKitWebView*, WebKitPrintOperation*, gpointer) { return TRUE; }

void on_drag_regions(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<State>> holder(static_cast<std::shared_ptr<State>*>(data));
  State& state = **holder;
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    g_clear_error(&error);
    return;
  }
  std::vector<DragRegion> regions;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    regions = parse_drag_regions(std::string_view(text));
    g_free(text);
  }
  g_object_unref(value);
  state.drag_regions = std::move(regions);
}

void refresh_drag_regions(State* state) {
  if (state->view == nullptr) return;
  webkit_web_view_evaluate_javascript(state->view, DRAG_REGIONS_SCRIPT, -1, nullptr, nullptr, nullptr, on_drag_regions,
                                      new std::shared_ptr<State>(state->shared_from_this()));
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* state = static_cast<State*>(data);
  // A failed first load finishes too, on its way out.
  if (event != WEBKIT_LOAD_FINISHED || state->exit_status != 0) return;
  state->page_loaded = true;
  if (state->trace_startup && !state->load_traced) {
    state->load_traced = true;
    auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - PROCESS_START);
    std::fprintf(stderr, "quelvar: page loaded after %s ms: %s\n", std::to_string(elapsed.count()).c_str(),
                 state->page_address.c_str());
  }
  refresh_drag_regions(state);
}

// Ends the loop with status 1 on the next turn: destroying the view inside
// one of its own signals pulls it from under WebKit.
void fail_soon(State* state) {
  state->exit_status = 1;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        State& s = **static_cast<std::shared_ptr<State>*>(data);
        if (s.window != nullptr) gtk_widget_destroy(s.window);
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<State>(state->shared_from_this()),
      [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* state = static_cast<State*>(data);
  if (state->page_loaded || uri == nullptr || !is_page_uri(uri, state->page_address) ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
    return FALSE;
  std::fprintf(stderr, "quelvar: no se pudo cargar la página %s: %s\n", state->page_address.c_str(),
               error_text(error).c_str());
  fail_soon(state);
  return TRUE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* state = static_cast<State*>(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "sin memoria" : "fallo";
  if (!state->page_loaded) {
    std::fprintf(stderr, "quelvar: no se pudo mostrar la página: el proceso web terminó (%s)\n", why);
    fail_soon(state);
    return;
  }
  // Background work goes on; give the player the page back.
  std::fprintf(stderr, "quelvar: el proceso web terminó (%s); se recarga la página\n", why);
  state->page_loaded = false;
  webkit_web_view_reload(view);
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* state = static_cast<State*>(data);
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY || state->window == nullptr) return FALSE;
  const double zoom = webkit_web_view_get_zoom_level(state->view);
  const double x = event->x / zoom;
  const double y = event->y / zoom;
  if (!in_drag_region(state->drag_regions, x, y)) return FALSE;
  gtk_window_begin_move_drag(GTK_WINDOW(state->window), static_cast<gint>(event->button),
                             static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
  return TRUE;
}

// A click may open or close part of the page (a dialog over the title
// area): read the regions again so the next press meets the page as it is.
gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer data) {
  refresh_drag_regions(static_cast<State*>(data));
  return FALSE;
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* state = static_cast<State*>(data);
  if (state->view != nullptr) g_signal_handlers_disconnect_by_data(state->view, state);
  if (state->content != nullptr) g_signal_handlers_disconnect_by_data(state->content, state);
  state->window = nullptr;
  state->view = nullptr;
  if (gtk_main_level() > 0) gtk_main_quit();
}

// The address of the first window for a game folder: an abstract socket,
// gone with its process, so a crashed first start leaves nothing to clear.
struct InstanceAddress {
  sockaddr_un address{};
  socklen_t size = 0;
};

InstanceAddress instance_address(const std::string& folder) {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::weakly_canonical(folder, ec);
  if (ec) path = folder;
  Md5 md5;
  md5.update(path.string());
  const std::string name = "quelvar-" + std::to_string(getuid()) + "-" + md5.hex_digest();
  InstanceAddress at;
  at.address.sun_family = AF_UNIX;
  std::memcpy(at.address.sun_path + 1, name.data(), name.size());
  at.size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return at;
}

// Asks the first window for this folder to come forward: true once it said
// so. A hung one does not hold this start up for more than a moment.
bool bring_forward_first(const InstanceAddress& at) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  char answer = 0;
  pollfd ready{fd, POLLIN, 0};
  // The connection itself is the request: the first may answer and close
  // before anything could be sent, so nothing is.
  const bool done = connect(fd, reinterpret_cast<const sockaddr*>(&at.address), at.size) == 0 &&
                    poll(&ready, 1, 3000) == 1 && read(fd, &answer, 1) == 1 && answer == 'k';
  ::close(fd);
  return done;
}

gboolean on_instance_knock(gint listener, GIOCondition, gpointer data) {
  auto* state = static_cast<State*>(data);
  const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return G_SOURCE_CONTINUE;
  if (state->window != nullptr) gtk_window_present(GTK_WINDOW(state->window));
  const ssize_t sent = send(fd, "k", 1, MSG_NOSIGNAL);
  (void)sent;
  ::close(fd);
  return G_SOURCE_CONTINUE;
}

// As Windows reports the screen: the primary monitor in device pixels.
void report_primary_screen_size(GdkDisplay* display) {
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return;
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(monitor, &geometry);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  set_primary_screen_size(geometry.width * scale, geometry.height * scale);
}

void on_monitors_changed(GdkDisplay* display, GdkMonitor*, gpointer) { report_primary_screen_size(display); }

void set_window_icon(GtkWindow* window) {
  constexpr const char* ICON_FOLDER = "/quelvar/icon/";
  quelvar_icon_register_resource();
  char** names = g_resources_enumerate_children(ICON_FOLDER, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  GList* icons = nullptr;
  for (char** name = names; name != nullptr && *name != nullptr; ++name) {
    const std::string path = std::string(ICON_FOLDER) + *name;
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(path.c_str(), nullptr)) icons = g_list_append(icons, icon);
  }
  g_strfreev(names);
  gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace

WebWindow::WebWindow(WebWindowOptions options) : state_(std::make_shared<State>()) {
  // The window's WM_CLASS, which the desktop entry's StartupWMClass names
  // (scripts/desktop_entry.sh); without argv GTK would take no name at all.
  g_set_prgname("quelvar");
  gdk_set_program_class("Quelvar");
  if (!gtk_init_check(nullptr, nullptr)) throw WindowError("no se puede abrir la pantalla (¿falta DISPLAY?)");
  // Held for good: work queued by other threads then always waits for this
  // thread's loop instead of running on the queuing thread while no loop runs.
  if (!g_main_context_acquire(g_main_context_default())) throw WindowError("el bucle de eventos pertenece a otro hilo");

  State& s = *state_;
  // One window per game folder: a second start brings the first forward and
  // ends; a first that is gone or does not answer holds nothing up.
  int listener = -1;
  if (!options.instance_folder.empty()) {
    const InstanceAddress at = instance_address(options.instance_folder);
    if (bring_forward_first(at)) {
      std::fprintf(stderr, "quelvar: el lanzador ya está abierto para esta carpeta\n");
      return;
    }
    listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener >= 0 &&
        (bind(listener, reinterpret_cast<const sockaddr*>(&at.address), at.size) != 0 || listen(listener, 4) != 0)) {
      ::close(listener);
      listener = -1;
    }
  }
  s.dispatch = std::move(options.dispatch);
  s.page_address = page_address(options.page);
  const char* trace = std::getenv("QUELVAR_TRACE_STARTUP");
  s.trace_startup = trace != nullptr && std::strcmp(trace, "1") == 0;

  GdkDisplay* display = gdk_display_get_default();
  report_primary_screen_size(display);
  g_signal_connect(display, "monitor-added", G_CALLBACK(on_monitors_changed), nullptr);
  g_signal_connect(display, "monitor-removed", G_CALLBACK(on_monitors_changed), nullptr);

  // One window per process: the context and content manager live as long as
  // the process, so they are never released here.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_page_scheme(context, options.page_folder);
  s.content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(BRIDGE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(s.content, script);
  webkit_user_script_unref(script);
  g_signal_connect(s.content, "script-message-with-reply-received::quelvar", G_CALLBACK(on_page_call), &s);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(s.content, HANDLER_NAME, nullptr))
    throw WindowError("no se pudo crear el puente de la página");

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE, nullptr);
  GObject* view = static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                     "user-content-manager", s.content, "settings", settings, nullptr));
  g_object_unref(settings);
  if (view == nullptr || !WEBKIT_IS_WEB_VIEW(view)) throw WindowError("no se pudo crear la vista web");
  s.view = WEBKIT_WEB_VIEW(view);

  s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(s.window);
  gtk_window_set_title(window, options.title.c_str());
  set_window_icon(window);
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_default_size(window, options.width, options.height);
  GdkGeometry hints{};
  hints.min_width = options.width;
  hints.min_height = options.height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_widget_set_size_request(GTK_WIDGET(s.view), options.width, options.height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(s.view));

  g_signal_connect(s.view, "decide-policy", G_CALLBACK(on_decide_policy), &s);
  g_signal_connect(s.view, "create", G_CALLBACK(on_create), &s);
  g_signal_connect(s.view, "context-menu", G_CALLBACK(on_context_menu), &s);
  g_signal_connect(s.view, "print", G_CALLBACK(on_print), &s);
  g_signal_connect(s.view, "load-changed", G_CALLBACK(on_load_changed), &s);
  g_signal_connect(s.view, "load-failed", G_CALLBACK(on_load_failed), &s);
  g_signal_connect(s.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &s);
  g_signal_connect(s.view, "button-press-event", G_CALLBACK(on_button_press), &s);
  g_signal_connect(s.view, "button-release-event", G_CALLBACK(on_button_release), &s);
  g_signal_connect(s.window, "destroy", G_CALLBACK(on_window_destroy), &s);
  // Kept open with the process, which ends with the window.
  if (listener >= 0) g_unix_fd_add(listener, G_IO_IN, on_instance_knock, &s);
}

WebWindow::~WebWindow() {
  if (state_->window != nullptr) gtk_widget_destroy(state_->window);
}

int WebWindow::run() {
  State& s = *state_;
  if (s.window == nullptr) return s.exit_status;
  webkit_web_view_load_uri(s.view, s.page_address.c_str());
  gtk_widget_show_all(s.window);
  gtk_main();
  return s.exit_status;
}

void WebWindow::run_script(const std::string& code) { post_page_work(state_, {code, {}}); }

// Through the page's queue, so both come after the call-outs sent before them.
void WebWindow::minimize() {
  post_page_work(state_, {{}, [](State& s) {
                            if (s.window != nullptr) gtk_window_iconify(GTK_WINDOW(s.window));
                          }});
}

void WebWindow::close() {
  post_page_work(state_, {{}, [](State& s) {
                            if (s.window != nullptr) gtk_widget_destroy(s.window);
                          }});
}

GtkWindow* WebWindow::gtk_window() const { return state_->window != nullptr ? GTK_WINDOW(state_->window) : nullptr; }

WebKitWebView* WebWindow::web_view() const { return state_->view; }

void drop_inspector_environment() {
  unsetenv("WEBKIT_INSPECTOR_SERVER");
  unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
}

}  // namespace quelvar::platform
