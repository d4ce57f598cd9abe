// A stand-in WebView2 runtime for the tests under wine, which has none: a
// DLL named as the runtime's EmbeddedBrowserWebView.dll, with the entry the
// launcher's loader calls. It implements the environment, the controller,
// the web view and its settings on the interfaces that src/window/webview2.h
// declares, records every call in order, and plays the page from a
// scenario file (scenario.cpp says what a scenario holds).
//
// The record has a line per launcher call, "Interface.Method detail" (with
// " -> E_FAIL" or " -> E_NOTIMPL" when so answered), and "page: …" lines
// for what the page did and saw: loads, resources, refused navigations,
// scripts seen, the window dragged or minimized, a message loop run inside
// a handler.
//
// Threads: everything runs on the thread that created the environment (the
// launcher's window thread), as with the real runtime; the record file
// alone is guarded, since the launcher's loader could call from another.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "window/webview2.h"

namespace standin {

namespace wv = quelvar::platform::webview2;

// --- recording.cpp: the record file and the text forms in it.

// Opens the record (QUELVAR_STANDIN_RECORD, else record.txt beside the DLL).
void open_record();
// Appends one line to the record, at once (a crash loses nothing before it).
void record(const std::string& line);
std::string utf8(LPCWSTR text);
std::wstring wide(const std::string& text);
// A text on one line: line ends and backslashes escaped.
std::string one_line(const std::string& text);
// A copy the caller frees with CoTaskMemFree, as the runtime's texts are.
LPWSTR allocated(const std::wstring& text);
// The file the test names in VARIABLE, else NAME beside this DLL.
std::wstring test_file(LPCWSTR variable, LPCWSTR name);

// --- scenario.cpp: the page and the test's script; mailbox.cpp: work for later.

// Reads the scenario (QUELVAR_STANDIN_SCENARIO, else scenario.txt beside the DLL).
void load_scenario();
// Records the launcher's call NAME (with DETAIL) and answers it: E_FAIL
// when the scenario fails that call, otherwise S_OK.
HRESULT call(const std::string& name, const std::string& detail = {});
// Records a method the launcher is not expected to use; E_NOTIMPL.
HRESULT not_implemented(const std::string& name);
// Runs WORK later on this thread's message loop, as the runtime's own
// callbacks come; after MS milliseconds when given.
void post(std::function<void()> work, unsigned ms = 0);
// Calls the launcher's handler of NAME (an event or a completion) through
// INVOKE. A message loop that the launcher runs inside it (a message box, a
// window's move loop) is reentrancy the runtime does not support: recorded
// as "page: message loop inside the NAME handler".
void run_handler(const char* name, const std::function<void()>& invoke);
// The handler running now, or null.
const char* running_handler();
// The web view's navigation and the scripts it runs, seen by the page.
void page_navigate(const std::wstring& uri, const char* how);
// The controller is closed: the page is gone, and does nothing more.
void page_close();
void page_script(const std::string& script);
// Whether a runtime of this kind offers interface level N of the settings,
// of the controller.
bool settings_level_offered(int level);
bool controller_level_offered(int level);
// Watches the launcher's window for what the page's messages make it do:
// a drag, a minimize.
void watch_window(HWND window);

// --- objects.cpp / web_view.cpp / event_args.cpp: the COM objects.

// IUnknown for an object whose interfaces form one chain (each derives from
// the one before), so one pointer serves them all.
template <class Most>
class Object : public Most {
 public:
  virtual ~Object() = default;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(id, IID_IUnknown) && !offers(id)) return E_NOINTERFACE;
    *out = static_cast<Most*>(this);
    AddRef();
    return S_OK;
  }

 protected:
  // Whether the object answers for interface `id` besides IUnknown.
  virtual bool offers(REFIID id) = 0;

 private:
  std::atomic<ULONG> references_{1};
};

// Handlers the launcher registered for one event, in registration order.
class Subscribers {
 public:
  HRESULT add(IUnknown* handler, EventRegistrationToken* token);
  HRESULT remove(EventRegistrationToken token);
  // Each handler, as its own interface, for the event in progress.
  template <class Handler, class F>
  void each(F&& invoke) {
    const auto held = handlers_;
    for (const auto& [token, handler] : held) invoke(static_cast<Handler*>(handler));
  }

 private:
  std::vector<std::pair<INT64, IUnknown*>> handlers_;
  INT64 next_ = 1;
};

// The launcher's handlers for the event NAME (NavigationStarting, …), of
// whichever object it was registered on.
Subscribers& subscribers(const std::string& name);
// Calls each of the launcher's handlers of the event NAME, as its interface.
template <class Handler, class F>
void raise(const char* name, F&& invoke) {
  subscribers(name).each<Handler>([&](Handler* handler) { run_handler(name, [&] { invoke(handler); }); });
}
// `add_NAME` / `remove_NAME` on OBJECT: recorded, then (un)registered.
HRESULT subscribe(const std::string& object, const std::string& name, IUnknown* handler, EventRegistrationToken* token);
HRESULT unsubscribe(const std::string& object, const std::string& name, EventRegistrationToken token);

// The settings as they stand, one line for the record.
std::string settings_summary();

// The one environment, controller and web view of the process.
wv::ICoreWebView2Environment* environment();
wv::ICoreWebView2Controller* controller();
wv::ICoreWebView2* web_view();
wv::ICoreWebView2Settings* settings();
wv::ICoreWebView2* new_web_view();

// What the page does to the launcher through the web view's events; each
// returns what the launcher answered.
struct NavigationAnswer {
  bool cancelled = false;
};
NavigationAnswer fire_navigation_starting(const std::wstring& uri, bool frame, bool user_initiated);
// ERROR_STATUS: a COREWEBVIEW2_WEB_ERROR_STATUS, 0 on success.
void fire_navigation_completed(bool success, int error_status);
bool fire_new_window(const std::wstring& uri);
struct ResourceAnswer {
  bool filtered = false;  // some filter of the launcher's covers the address
  bool answered = false;  // the launcher put a response
  int status = 0;
  std::size_t size = 0;
  std::string headers;
};
ResourceAnswer fire_resource_requested(const std::wstring& uri);
void fire_web_message(const std::wstring& source, const std::wstring& json);
void fire_process_failed(int kind);
bool fire_accelerator_key(UINT virtual_key);

// event_args.cpp: the event arguments and the resource response.
wv::ICoreWebView2NavigationStartingEventArgs* new_navigation_starting_args(const std::wstring& uri, bool user_initiated,
                                                                           UINT64 id);
bool cancelled(wv::ICoreWebView2NavigationStartingEventArgs* args);
wv::ICoreWebView2NavigationCompletedEventArgs* new_navigation_completed_args(bool success, int error_status, UINT64 id);
wv::ICoreWebView2NewWindowRequestedEventArgs* new_new_window_args(const std::wstring& uri);
bool handled(wv::ICoreWebView2NewWindowRequestedEventArgs* args);
wv::ICoreWebView2WebResourceRequestedEventArgs* new_resource_args(const std::wstring& uri);
// What the launcher put as the response to ARGS.
ResourceAnswer response_of(wv::ICoreWebView2WebResourceRequestedEventArgs* args);
wv::ICoreWebView2WebResourceResponse* new_response(IStream* content, int status, LPCWSTR headers);
wv::ICoreWebView2WebMessageReceivedEventArgs* new_message_args(const std::wstring& source, const std::wstring& json);
wv::ICoreWebView2ProcessFailedEventArgs* new_process_failed_args(int kind);
wv::ICoreWebView2AcceleratorKeyPressedEventArgs* new_accelerator_args(UINT virtual_key);
bool handled(wv::ICoreWebView2AcceleratorKeyPressedEventArgs* args);

}  // namespace standin
