// Runs the real launcher window on a test page with test operations behind
// it, and appends each report of the page to an events file, one per line.
// The page's folder is served in place of the built-in page files.
// usage: window_harness PAGE EVENTS
//
// Threads: the operations run on the window's page-call workers; the events
// file is guarded by `events_mutex`. GTK state is read only on the GTK thread
// (through on_gtk_thread below).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "platform/process/process.h"
#include "platform/system/screen.h"
#include "window/window_gtk.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using quelvar::platform::WebWindow;

namespace {

std::mutex events_mutex;
std::ofstream events;

void record(const std::string& line) {
  std::lock_guard lock(events_mutex);
  events << line << "\n" << std::flush;
}

// Runs `work` on the GTK thread and waits for its answer.
Json on_gtk_thread(std::function<Json()> work) {
  struct Job {
    std::function<Json()> work;
    std::promise<Json> answer;
  };
  Job job{std::move(work), {}};
  auto answer = job.answer.get_future();
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        auto* j = static_cast<Job*>(data);
        j->answer.set_value(j->work());
        return G_SOURCE_REMOVE;
      },
      &job);
  return answer.get();
}

std::pair<int, int> origin(WebWindow& window) {
  Json at = on_gtk_thread([&window] {
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window.gtk_window())), &x, &y);
    return Json::array({x, y});
  });
  return {at[0].get<int>(), at[1].get<int>()};
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Real pointer events through XTest, on a display connection of our own.
void press_and_move(int x, int y, int button, int dx, int dy) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) throw std::runtime_error("no X display");
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XFlush(display);
  pause_ms(50);
  XTestFakeButtonEvent(display, button, True, CurrentTime);
  XFlush(display);
  pause_ms(150);
  for (int step = 1; step <= 5; ++step) {
    XTestFakeMotionEvent(display, -1, x + dx * step / 5, y + dy * step / 5, CurrentTime);
    XFlush(display);
    pause_ms(30);
  }
  XTestFakeButtonEvent(display, button, False, CurrentTime);
  XSync(display, False);
  XCloseDisplay(display);
  pause_ms(100);
}

// The X window's WM_CLASS and the edges of the icons in its _NET_WM_ICON,
// as a desktop reads them.
Json x_window_facts(GtkWindow* w) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(w));
  Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
  const Window xid = GDK_WINDOW_XID(gdk_window);
  Json wm_class = Json::array();
  XClassHint hint{};
  if (XGetClassHint(display, xid, &hint) != 0) {
    wm_class = {hint.res_name, hint.res_class};
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  Json icon_sizes = Json::array();
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, xid, XInternAtom(display, "_NET_WM_ICON", False), 0, 1 << 24, False, XA_CARDINAL,
                         &type, &format, &count, &left, &data) == Success &&
      data != nullptr) {
    // Each icon: width, height, then width * height pixels; 32-bit items come as longs.
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i + 2 <= count; i += 2 + items[i] * items[i + 1])
      icon_sizes.push_back({items[i], items[i + 1]});
    XFree(data);
  }
  return {{"wm_class", wm_class}, {"icon_sizes", icon_sizes}};
}

Json facts(WebWindow& window) {
  return on_gtk_thread([&window] {
    GtkWindow* w = window.gtk_window();
    WebKitWebView* view = window.web_view();
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(w)), &x, &y);
    gboolean developer_extras = TRUE;
    g_object_get(webkit_web_view_get_settings(view), "enable-developer-extras", &developer_extras, nullptr);
    Json screen = nullptr;
    if (auto size = quelvar::platform::primary_screen_size()) screen = {size->first, size->second};
    return Json{{"title", gtk_window_get_title(w)},
                {"decorated", gtk_window_get_decorated(w) == TRUE},
                {"resizable", gtk_window_get_resizable(w) == TRUE},
                {"size", {width, height}},
                {"origin", {x, y}},
                {"developer_extras", developer_extras == TRUE},
                {"ephemeral", webkit_web_view_is_ephemeral(view) == TRUE},
                {"screen", screen},
                {"x_window", x_window_facts(w)}};
  });
}

// What thread `t` sends as its call-out `i`: mostly plain calls, some with a
// trailing comment, and now and then one that throws, one that does not
// parse and one of another shape, so joined scripts meet all of them.
std::string burst_code(int t, int i) {
  const std::string args = std::to_string(t) + ", " + std::to_string(i);
  switch (i % 50) {
    case 7:
      return "noSuchFunction(" + args + ")";
    case 19:
      return "burst(" + args;
    case 31:
      return "if (true) burst(" + args + ")";
    default:
      return "burst(" + args + ")" + (i % 10 == 3 ? " // " + std::to_string(i) : "");
  }
}

// `threads` threads send `each` call-outs at once. With `hold` the GTK
// thread waits meanwhile, so it finds them all queued together. Answers
// with what each thread's calls should leave in the page, and how many of
// them run alone.
Json callout_burst(WebWindow& window, int threads, int each, bool hold) {
  std::promise<void> held, release;
  auto released = release.get_future().share();
  if (hold) {
    struct Hold {
      std::promise<void>* held;
      std::shared_future<void> released;
    } hold{&held, released};
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
          auto* h = static_cast<Hold*>(data);
          // Copied first: `hold` may be gone once `held` is set.
          const auto released = h->released;
          h->held->set_value();
          released.wait();
          return G_SOURCE_REMOVE;
        },
        &hold);
    held.get_future().wait();
  }
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t)
    senders.emplace_back([&window, t, each] {
      for (int i = 0; i < each; ++i) window.run_script(burst_code(t, i));
    });
  for (auto& sender : senders) sender.join();
  release.set_value();
  Json expected = Json::array();
  int alone = 0;
  for (int t = 0; t < threads; ++t) {
    Json arrived = Json::array();
    for (int i = 0; i < each; ++i) {
      if (i % 50 == 19 || i % 50 == 31) ++alone;
      if (i % 50 != 7 && i % 50 != 19) arrived.push_back(i);
    }
    expected.push_back(arrived);
  }
  return {{"expected", expected}, {"alone", alone}};
}

int visible_toplevels() {
  return on_gtk_thread([] {
           int count = 0;
           GList* all = gtk_window_list_toplevels();
           for (GList* l = all; l != nullptr; l = l->next)
             if (gtk_widget_get_visible(GTK_WIDGET(l->data))) ++count;
           g_list_free(all);
           return Json(count);
         })
      .get<int>();
}

}  // namespace

int main(int argc, char** argv) {
  quelvar::platform::drop_inspector_environment();
  if (argc != 3) {
    std::cerr << "usage: window_harness PAGE EVENTS\n";
    return 2;
  }
  events.open(argv[2], std::ios::app);
  const auto gtk_thread = std::this_thread::get_id();
  WebWindow* window = nullptr;
  std::atomic<int> loads{0};

  auto dispatch = [&](const std::string& op, const Json& args) -> Json {
    if (std::this_thread::get_id() == gtk_thread) record("served on the GTK thread: " + op);
    auto number = [&args](std::size_t i) { return args.at(i).get<int>(); };
    if (op == "report") return record(args.at(0).get<std::string>()), nullptr;
    if (op == "echo") return args;
    if (op == "block_one_second") return pause_ms(1000), "slow";
    if (op == "fail") throw std::runtime_error(args.at(0).get<std::string>());
    if (op == "send_callouts") {
      for (int i = 0; i < number(0); ++i) window->run_script("callouts.push(" + std::to_string(i) + ")");
      return nullptr;
    }
    if (op == "callout_burst") return callout_burst(*window, number(0), number(1), args.at(2).get<bool>());
    if (op == "facts") return facts(*window);
    if (op == "drag") {
      const auto before = origin(*window);
      press_and_move(before.first + number(0), before.second + number(1), 1, number(2), number(3));
      // A busy machine may move the window late: give it a second before calling it still.
      auto after = origin(*window);
      for (int i = 0; i < 20 && after == before; ++i) {
        pause_ms(50);
        after = origin(*window);
      }
      return Json::array({after.first - before.first, after.second - before.second});
    }
    if (op == "right_click") {
      auto [x, y] = origin(*window);
      press_and_move(x + number(0), y + number(1), 3, 0, 0);
      return {{"visible_windows", visible_toplevels()}};
    }
    if (op == "count_load") return ++loads;
    if (op == "close_window") return window->close(), nullptr;
    throw std::runtime_error("Operación desconocida: " + op);
  };

  try {
    WebWindow launcher_window({.title = std::string(quelvar::WINDOW_TITLE),
                               .width = quelvar::WINDOW_WIDTH,
                               .height = quelvar::WINDOW_HEIGHT,
                               .page = fs::path(argv[1]).filename().string(),
                               .page_folder = fs::path(argv[1]).parent_path().string(),
                               .dispatch = dispatch,
                               .instance_folder = {}});
    window = &launcher_window;
    const int status = launcher_window.run();
    record("loop ended " + std::to_string(status));
    quelvar::platform::exit_now(status);
  } catch (const std::exception& e) {
    std::cerr << "window_harness: " << e.what() << "\n";
    quelvar::platform::exit_now(1);
  }
}
