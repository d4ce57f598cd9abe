// What the launcher window of every platform does that is no call into a
// web view: the page's address and files, reading a page call and serving it
// from the operation table, the reply script, the page's drag regions, and
// the queue that carries call-outs to the window's thread in order.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quelvar::platform {

// Serves one page call: the operation's name and its arguments (a JSON
// array). Runs on a worker thread; whatever it throws fails the call in the
// page with the exception's what() as the Error's message.
using PageDispatcher =
    std::function<nlohmann::ordered_json(const std::string& operation, const nlohmann::ordered_json& args)>;

// `origin` (ending in '/') followed by `path` with every byte but the
// unreserved ones and '/' percent-escaped.
std::string page_address(std::string_view origin, std::string_view path);

// Whether `uri` is the page's address itself (any fragment, no query): the
// only place the web view may go and the only page the bridge serves.
bool is_page_uri(std::string_view uri, std::string_view page_address);

// The relative name of the page file that an address's path ("/img/a%20b.png")
// asks for, unescaped, or nullopt when it asks for a folder, climbs out of
// the page files, or hides a separator, a drive or a NUL in an escape.
std::optional<std::string> page_file_name(std::string_view path);

// The type the page file `name` is served with, by its extension.
const char* page_mime_type(std::string_view name);

// One call of the page: {"op": name, "args": [...], "id": n}. The id is
// there where the channel has no reply of its own (WebView2's messages).
struct PageCall {
  std::string operation;
  nlohmann::ordered_json args = nlohmann::ordered_json::array();
  std::optional<std::uint64_t> id;
};

// nullopt for anything but an object with a text "op", an array "args" (or
// none) and, when present, a whole non-negative "id".
std::optional<PageCall> read_page_call(const nlohmann::ordered_json& message);
std::optional<PageCall> parse_page_call(std::string_view json_text);

struct PageAnswer {
  bool ok = false;
  std::string text;  // the result as JSON text, or the error message
};

// Runs the call through `dispatch`; never throws.
PageAnswer serve_page_call(const PageDispatcher& dispatch, const PageCall& call);

// The script that settles call `id` in the page through the bridge's
// `answer_function`: "f(7, true, <result>)" or "f(7, false, "<message>")",
// both JSON texts, which JavaScript reads as literals.
std::string page_answer_script(std::string_view answer_function, std::uint64_t id, const PageAnswer& answer);

// A call-out as the window runs it: a trailing comment in `code` cannot
// swallow the suffix, and void 0 keeps results that cannot cross to the
// launcher (nodes, Promises) from failing.
std::string callout_statement(std::string_view code);

// Whether `code` is one expression of the plain shape the launcher's
// call-outs and answers have: a name, property steps and calls whose
// arguments are JSON-like literals (strings in either quote), at most one
// assignment of such a literal, comments, one closing ';'; valid UTF-8, no
// NUL. The launcher's call-outs (src/bridge) and answers are all of it.
// Such a code always parses, declares nothing and ends its comments, so it
// can share a script with others; anything else may not.
bool joinable_callout(std::string_view code);

// The call-outs `codes`, in order, as the scripts the window evaluates: each
// run of joinable codes as one script, where every code is its own statement
// in its own try/catch (one that throws does not stop the rest) and the
// completion value is void 0; any other code alone, as callout_statement,
// since a code that fails to parse would take a whole joined script with it.
std::vector<std::string> callout_scripts(const std::vector<std::string>& codes);

// Runs what a window's thread took from its queue, in the order pushed: each
// run of consecutive call-outs (the items for which `code` gives a code)
// through `evaluate`, as the scripts callout_scripts makes of them; every
// other item (an answer, a window action) through `act`, after the call-outs
// before it and before those after it.
template <class Item, class Code, class Evaluate, class Act>
void run_in_order(std::vector<Item>& items, Code code, Evaluate evaluate, Act act) {
  std::vector<std::string> callouts;
  auto evaluate_run = [&] {
    for (const std::string& script : callout_scripts(callouts)) evaluate(script);
    callouts.clear();
  };
  for (Item& item : items) {
    if (std::string* text = code(item)) {
      callouts.push_back(std::move(*text));
      continue;
    }
    evaluate_run();
    act(item);
  }
  evaluate_run();
}

// A rectangle in CSS pixels of the viewport where a primary press moves the window.
struct DragRegion {
  double x, y, width, height;
  bool contains(double px, double py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};

// The regions from what the page's launcherDragRegions() returned (as a JSON
// value or its text); entries without a positive size or with missing
// numbers are skipped, anything but an array gives none.
std::vector<DragRegion> read_drag_regions(const nlohmann::ordered_json& list);
std::vector<DragRegion> parse_drag_regions(std::string_view json_text);
bool in_drag_region(const std::vector<DragRegion>& regions, double x, double y);

// Work on its way to the window's thread: call-outs, answers to page calls,
// window actions. Any thread pushes; the window's thread takes
// it all at once and runs it in the order pushed, so what one thread sends
// arrives in order. `push` tells whether the queue was empty, that is
// whether the window's thread needs waking.
template <class Item>
class OrderedQueue {
 public:
  bool push(Item item) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    items_.push_back(std::move(item));
    return items_.size() == 1;
  }
  std::vector<Item> take_all() {
    std::lock_guard lock(mutex_);
    return std::exchange(items_, {});
  }
  // After close, pushes are dropped: the window is gone.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    items_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<Item> items_;
  bool closed_ = false;
};

// Thrown when the window itself cannot be made (no display, no web view).
class WindowError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The address at which the platform's window serves the page file `path`
// ("quelvar://app/index.html" with GTK, "https://quelvar.example/index.html" with
// WebView2); relative links in the page resolve below it.
std::string page_address(std::string_view path);

struct PageFile {
  std::string bytes;
  std::string mime_type;
};

// The page file that a request for `path` (the address's path, as written
// there: "/img/emblem.svg", escapes included) is answered with: from the
// page files built into the executable when `folder` is empty, else (GTK
// test pages only; never on Windows) from `folder`. nullopt for a path that
// names no file or would leave the page's files.
std::optional<PageFile> read_page_file(std::string_view path, const std::string& folder);

// Neutralizes the environment variables through which the web engine would
// open its inspector or a debugging port, or take another runtime or profile
// (removed with GTK; set empty with WebView2, whose runtime would otherwise
// read the machine's policy in their place). Call first thing in main,
// before any thread.
void drop_inspector_environment();

}  // namespace quelvar::platform
