// The launcher as src/app/main_window.cpp puts it together: the folder of
// the executable as the game folder, the page built into it, the real Api
// and operation table behind the real window. Two things differ, for tests:
// the patch server comes from the command line instead of the build, and a
// control channel lets the test read the page and send real X input.
//
// usage: launcher_harness HOST CA_FILE      (CA_FILE empty: the system store)
// Requests on fd 3 and answers on fd 4, one JSON object per line:
//   {"eval": SCRIPT}      -> {"value": JSON}  the script's value in the page; undefined gives null
//   {"click": [X, Y]}     -> {"value": null}  a primary-button click at page point (X, Y), through XTest
//   {"key": KEYSYM}       -> {"value": null}  a key press and release, through XTest
//   a failure             -> {"error": TEXT}
// The end of fd 3 closes the window.
//
// Threads: the control thread reads requests and waits for each answer; the
// window and the web view are touched on the GTK thread only.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/api.h"
#include "app/entry.h"
#include "app/operations.h"
#include "app/settings.h"
#include "platform/process/process.h"
#include "window/window_gtk.h"

using quelvar::Json;
using quelvar::platform::WebWindow;

namespace {

constexpr int REQUESTS_FD = 3;
constexpr int ANSWERS_FD = 4;

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Runs `work` on the GTK thread; `work` calls `done` once, there or later.
Json on_gtk_thread(std::function<void(std::function<void(Json)> done)> work) {
  struct Job {
    std::function<void(std::function<void(Json)>)> work;
    std::promise<Json> answer;
  };
  Job job{std::move(work), {}};
  auto answer = job.answer.get_future();
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        auto* j = static_cast<Job*>(data);
        j->work([j](Json value) { j->answer.set_value(std::move(value)); });
        return G_SOURCE_REMOVE;
      },
      &job);
  return answer.get();
}

struct Evaluation {
  std::function<void(Json)> done;
};

void evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    std::string message = error != nullptr ? error->message : "evaluation failed";
    g_clear_error(&error);
    evaluation->done(Json{{"error", message}});
    return;
  }
  Json answer = {{"value", nullptr}};
  if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
    char* text = jsc_value_to_json(value, 0);
    if (text != nullptr) answer["value"] = Json::parse(text, nullptr, false);
    g_free(text);
  }
  g_object_unref(value);
  evaluation->done(std::move(answer));
}

Json evaluate(WebWindow& window, const std::string& script) {
  return on_gtk_thread([&window, &script](std::function<void(Json)> done) {
    WebKitWebView* view = window.web_view();
    if (view == nullptr) return done(Json{{"error", "the window is gone"}});
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, evaluated, new Evaluation{std::move(done)});
  });
}

std::pair<int, int> window_origin(WebWindow& window) {
  Json at = on_gtk_thread([&window](std::function<void(Json)> done) {
    GtkWindow* w = window.gtk_window();
    if (w == nullptr) return done(nullptr);
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(w)), &x, &y);
    done(Json::array({x, y}));
  });
  if (!at.is_array()) throw std::runtime_error("the window is gone");
  return {at[0].get<int>(), at[1].get<int>()};
}

// A display connection of our own: XTest events arrive as a player's would.
struct XConnection {
  Display* display = XOpenDisplay(nullptr);
  XConnection() {
    if (display == nullptr) throw std::runtime_error("no X display");
  }
  ~XConnection() { XCloseDisplay(display); }
};

void click_at(int x, int y) {
  XConnection d;
  XTestFakeMotionEvent(d.display, -1, x, y, CurrentTime);
  XSync(d.display, False);
  pause_ms(50);
  XTestFakeButtonEvent(d.display, 1, True, CurrentTime);
  XSync(d.display, False);
  pause_ms(50);
  XTestFakeButtonEvent(d.display, 1, False, CurrentTime);
  XSync(d.display, False);
}

void press_key(const std::string& name) {
  XConnection d;
  const KeySym sym = XStringToKeysym(name.c_str());
  const KeyCode code = sym != NoSymbol ? XKeysymToKeycode(d.display, sym) : 0;
  if (code == 0) throw std::runtime_error("no key " + name);
  XTestFakeKeyEvent(d.display, code, True, CurrentTime);
  XSync(d.display, False);
  pause_ms(30);
  XTestFakeKeyEvent(d.display, code, False, CurrentTime);
  XSync(d.display, False);
}

Json serve(WebWindow& window, const Json& request) {
  if (request.contains("eval")) return evaluate(window, request["eval"].get<std::string>());
  if (request.contains("click")) {
    const auto [x, y] = window_origin(window);
    click_at(x + request["click"][0].get<int>(), y + request["click"][1].get<int>());
    return {{"value", nullptr}};
  }
  if (request.contains("key")) {
    press_key(request["key"].get<std::string>());
    return {{"value", nullptr}};
  }
  return {{"error", "unknown request"}};
}

// Detached: it blocks on fd 3 until the test ends it, and the process ends
// with _exit once the window is gone.
void control(WebWindow& window) {
  FILE* requests = fdopen(REQUESTS_FD, "r");
  FILE* answers = fdopen(ANSWERS_FD, "w");
  if (requests == nullptr || answers == nullptr) {
    std::cerr << "launcher_harness: no control channel on fds 3 and 4\n";
    window.close();
    return;
  }
  char* line = nullptr;
  std::size_t capacity = 0;
  while (getline(&line, &capacity, requests) > 0) {
    Json answer;
    try {
      answer = serve(window, Json::parse(line));
    } catch (const std::exception& e) {
      answer = {{"error", e.what()}};
    }
    std::fputs((answer.dump() + "\n").c_str(), answers);
    std::fflush(answers);
  }
  std::free(line);
  window.close();
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  quelvar::platform::drop_inspector_environment();
  if (argc != 3) {
    std::cerr << "usage: launcher_harness HOST CA_FILE\n";
    return 2;
  }
  // Neither the web processes nor the game client keep the channel open.
  for (int fd : {REQUESTS_FD, ANSWERS_FD}) fcntl(fd, F_SETFD, FD_CLOEXEC);

  try {
    quelvar::net::Server server{argv[1], argv[2][0] != '\0' ? read_all(argv[2]) : "", ""};
    const std::string game_dir = quelvar::get_game_dir();
    quelvar::Api api(game_dir, server);
    WebWindow window({
        .title = std::string(quelvar::WINDOW_TITLE),
        .width = quelvar::WINDOW_WIDTH,
        .height = quelvar::WINDOW_HEIGHT,
        .page = "index.html",
        .page_folder = {},  // the page files built into the executable
        .dispatch = [&api](const std::string& operation,
                           const Json& args) { return quelvar::call_operation(api, operation, args); },
        .instance_folder = {},  // the tests start several in one folder
    });
    api.set_window(&window);
    std::thread(control, std::ref(window)).detach();
    quelvar::platform::exit_now(window.run());
  } catch (const std::exception& e) {
    std::cerr << "launcher_harness: " << e.what() << "\n";
    quelvar::platform::exit_now(1);
  }
}
