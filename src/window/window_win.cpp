// Threads: State's window and COM fields are used on the window's thread
// only; `hwnd` is also read by other threads to post to it (atomic);
// `dispatch` and the page address never change after construction. Page-call
// workers are detached threads, one per call, as on Linux: calls are few and
// human-paced, and the process ends with _exit, so none is waited for.
#include "window/window_win.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/crypto/digest.h"
#include "platform/system/screen.h"
#include "platform/win32/support_win.h"
#include "window/com_handler_win.h"
#include "window/page_resources_win.h"
#include "window/webview2.h"
#include "window/webview2_loader.h"
#include "window/webview2_lock_down_win.h"
#include "window/webview2_policy.h"

using Json = nlohmann::ordered_json;
namespace wv = quelvar::platform::webview2;
using wv::Handler;
using wv::release;
using wv::subscribe;

namespace quelvar::platform {

const char* const MISSING_RUNTIME_TEXT =
    "No se puede mostrar el lanzador porque falta el componente \"Microsoft Edge WebView2 Runtime\".\n\n"
    "Instálelo desde la página de Microsoft \"Descargar Microsoft Edge WebView2\" "
    "(https://developer.microsoft.com/microsoft-edge/webview2/) y vuelva a abrir el lanzador.";

namespace {

constexpr const wchar_t* WINDOW_CLASS = L"QuelvarWindow";
constexpr const char* ANSWER_FUNCTION = "__quelvarAnswer";

// Posted to the window's thread by any thread: the queue has work.
constexpr UINT WM_RUN_QUEUED = WM_APP + 1;
// Posted by a runtime event that found the page unsafe or gone: the window
// ends once the event has returned to the runtime.
constexpr UINT WM_END_FAILED = WM_APP + 2;
// Sent by a second start for the same game folder: this window comes to the front.
constexpr UINT WM_COME_FORWARD = WM_APP + 3;
// The window's property that names its game folder (the digest's first bits).
constexpr const wchar_t* INSTANCE_PROPERTY = L"QuelvarInstance";
constexpr UINT WM_DPI_CHANGED = 0x02E0;  // WM_DPICHANGED, Windows 8.1
constexpr int MDT_EFFECTIVE_DPI = 0;
constexpr UINT BASE_DPI = 96;

// Defines window.launcher in the page before its own scripts run, over the
// web-message channel: each call carries an id, and the launcher settles it
// through __quelvarAnswer. A primary press reports itself with the page's
// drag regions, which the launcher tests as the GTK window does.
constexpr const char* BRIDGE_SCRIPT = R"JS((() => {
  'use strict';
  const channel = window.chrome.webview;
  const post = channel.postMessage.bind(channel);
  const clone = window.structuredClone;
  const pending = new Map();
  let next = 0;
  Object.defineProperty(window, '__quelvarAnswer', {value: (id, ok, value) => {
    const call = pending.get(id);
    if (call === undefined) return;
    pending.delete(id);
    if (ok) call.resolve(value); else call.reject(new Error(value));
  }});
  const call = (op, args) => new Promise((resolve, reject) => {
    const id = next++;
    pending.set(id, {resolve, reject});
    try {
      post({id, op, args: clone(args)});
    } catch (error) {
      pending.delete(id);
      reject(error instanceof Error ? error : new Error(String(error)));
    }
  });
  const launcher = new Proxy(Object.freeze(Object.create(null)), {
    get: (target, name) =>
      typeof name === 'string' && name !== 'then' ? (...args) => call(name, args) : undefined,
  });
  Object.defineProperty(window, 'launcher', {value: launcher, enumerable: true});
  window.addEventListener('mousedown', (event) => {
    if (event.button !== 0) return;
    try {
      const regions = typeof launcherDragRegions === 'function' ? launcherDragRegions() : [];
      post({drag: {x: event.clientX, y: event.clientY, regions: clone(regions)}});
    } catch (error) {
    }
  }, true);
})();)JS";

// A text the runtime allocated for us, freed with CoTaskMemFree.
std::string take_text(LPWSTR text) {
  std::string utf8 = text != nullptr ? narrow(text) : std::string();
  CoTaskMemFree(text);
  return utf8;
}

// The DPI calls of newer Windows, looked up: a static import of any of them
// would keep the launcher from loading on Windows 7.
struct DpiCalls {
  UINT(WINAPI* for_window)(HWND) = nullptr;                              // Windows 10 1607
  BOOL(WINAPI* adjust_rect)(RECT*, DWORD, BOOL, DWORD, UINT) = nullptr;  // Windows 10 1607
  HRESULT(WINAPI* for_monitor)(HMONITOR, int, UINT*, UINT*) = nullptr;   // shcore, Windows 8.1
};

template <class F>
void look_up(HMODULE module, const char* name, F& function) {
  if (module != nullptr) function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const DpiCalls& dpi_calls() {
  static const DpiCalls calls = [] {
    DpiCalls found;
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    look_up(user32, "GetDpiForWindow", found.for_window);
    look_up(user32, "AdjustWindowRectExForDpi", found.adjust_rect);
    look_up(LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), "GetDpiForMonitor",
            found.for_monitor);
    return found;
  }();
  return calls;
}

// The screen's DPI for the whole session: all Windows before 8.1 knows.
UINT system_dpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : BASE_DPI;
}

UINT monitor_dpi(HMONITOR monitor) {
  UINT x = 0;
  UINT y = 0;
  if (dpi_calls().for_monitor != nullptr && SUCCEEDED(dpi_calls().for_monitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) &&
      x > 0)
    return x;
  return system_dpi();
}

UINT window_dpi(HWND hwnd) {
  const UINT dpi = dpi_calls().for_window != nullptr ? dpi_calls().for_window(hwnd) : 0;
  return dpi > 0 ? dpi : monitor_dpi(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST));
}

// The window's rectangle for a client of WIDTH x HEIGHT device-independent pixels at DPI.
RECT window_rect(int width, int height, DWORD style, DWORD ex_style, UINT dpi) {
  RECT rect{0, 0, MulDiv(width, static_cast<int>(dpi), BASE_DPI), MulDiv(height, static_cast<int>(dpi), BASE_DPI)};
  if (dpi_calls().adjust_rect == nullptr || !dpi_calls().adjust_rect(&rect, style, FALSE, ex_style, dpi))
    AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  return rect;
}

// The game folder as one name for every way of writing it: full, without
// a trailing separator, in lower case (Windows paths ignore case).
std::string instance_digest(const std::string& folder) {
  std::wstring path = widen(folder);
  std::wstring full(MAX_PATH, L'\0');
  for (DWORD size = MAX_PATH;;) {
    full.resize(size);
    const DWORD needed = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (needed == 0) {
      full = path;
      break;
    }
    if (needed < size) {
      full.resize(needed);
      break;
    }
    size = needed;
  }
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  if (!full.empty()) CharLowerBuffW(full.data(), static_cast<DWORD>(full.size()));
  Md5 md5;
  md5.update(narrow(full));
  return md5.hex_digest();
}

HANDLE instance_tag(const std::string& digest) {
  return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(std::stoull(digest.substr(0, 8), nullptr, 16) | 1));
}

// The window of the first start for the same game folder, brought to the
// front: true when it answered. A hung or vanished one does not hold this start up.
bool bring_forward_first(const std::string& digest) {
  const HANDLE tag = instance_tag(digest);
  // The first start may still be making its window.
  for (int attempt = 0; attempt < 20; ++attempt) {
    for (HWND other = FindWindowExW(nullptr, nullptr, WINDOW_CLASS, nullptr); other != nullptr;
         other = FindWindowExW(nullptr, other, WINDOW_CLASS, nullptr)) {
      if (GetPropW(other, INSTANCE_PROPERTY) != tag) continue;
      DWORD process = 0;
      GetWindowThreadProcessId(other, &process);
      // Only the process the player just started may give the foreground away.
      AllowSetForegroundWindow(process);
      DWORD_PTR answer = 0;
      return SendMessageTimeoutW(other, WM_COME_FORWARD, 0, 0, SMTO_ABORTIFHUNG, 3000, &answer) != 0 && answer == 1;
    }
    Sleep(100);
  }
  return false;
}

using EnvironmentCreated =
    Handler<wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            wv::IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, wv::ICoreWebView2Environment*>;
using ControllerCreated =
    Handler<wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            wv::IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, wv::ICoreWebView2Controller*>;
using BridgeAdded = Handler<wv::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                            wv::IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
using MessageReceived =
    Handler<wv::ICoreWebView2WebMessageReceivedEventHandler, wv::IID_ICoreWebView2WebMessageReceivedEventHandler,
            wv::ICoreWebView2*, wv::ICoreWebView2WebMessageReceivedEventArgs*>;
using NavigationStarting =
    Handler<wv::ICoreWebView2NavigationStartingEventHandler, wv::IID_ICoreWebView2NavigationStartingEventHandler,
            wv::ICoreWebView2*, wv::ICoreWebView2NavigationStartingEventArgs*>;
using NavigationCompleted =
    Handler<wv::ICoreWebView2NavigationCompletedEventHandler, wv::IID_ICoreWebView2NavigationCompletedEventHandler,
            wv::ICoreWebView2*, wv::ICoreWebView2NavigationCompletedEventArgs*>;
using NewWindowRequested =
    Handler<wv::ICoreWebView2NewWindowRequestedEventHandler, wv::IID_ICoreWebView2NewWindowRequestedEventHandler,
            wv::ICoreWebView2*, wv::ICoreWebView2NewWindowRequestedEventArgs*>;
using ResourceRequested =
    Handler<wv::ICoreWebView2WebResourceRequestedEventHandler, wv::IID_ICoreWebView2WebResourceRequestedEventHandler,
            wv::ICoreWebView2*, wv::ICoreWebView2WebResourceRequestedEventArgs*>;
using ProcessFailed =
    Handler<wv::ICoreWebView2ProcessFailedEventHandler, wv::IID_ICoreWebView2ProcessFailedEventHandler,
            wv::ICoreWebView2*, wv::ICoreWebView2ProcessFailedEventArgs*>;
using ScriptDone = Handler<wv::ICoreWebView2ExecuteScriptCompletedHandler,
                           wv::IID_ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>;

enum class WindowAction { none, minimize, close };

// A script for the page (a call-out, or a page call's answer, which is a
// script here too) or a window action: one queue keeps them in the order
// they were sent, so an answer keeps its place among the call-outs and a
// close comes after the call-outs sent before it, whichever thread sent them.
struct QueuedWork {
  std::string script;
  WindowAction action = WindowAction::none;
};

}  // namespace

struct WebWindow::State : std::enable_shared_from_this<WebWindow::State> {
  PageDispatcher dispatch;
  std::string page_address;
  std::string title;
  int width = 0;
  int height = 0;
  std::function<void(const std::string&)> report_missing_runtime;
  OrderedQueue<QueuedWork> queue;
  std::atomic<HWND> hwnd{nullptr};

  // The window's thread only.
  wv::ICoreWebView2Environment* environment = nullptr;
  wv::ICoreWebView2Controller* controller = nullptr;
  // Offered by runtimes since 1.0.774: the page's scale is ours to set.
  wv::ICoreWebView2Controller3* scaled_controller = nullptr;
  UINT dpi = BASE_DPI;
  HANDLE instance_mutex = nullptr;
  wv::ICoreWebView2* view = nullptr;
  // Made with the view: the answer to a page request when no other can be made.
  wv::ICoreWebView2WebResourceResponse* spare_404 = nullptr;
  ScriptDone* script_done = nullptr;
  // The page has finished loading (again, after a renderer crash).
  bool page_loaded = false;
  // The navigation that loads the page, while it is not loaded.
  std::optional<UINT64> page_navigation;
  // Something failed: no more navigation, the window ends.
  bool failed = false;
  int exit_status = 0;

  // The pusher that finds the queue empty wakes the window's thread once for all that follows.
  void post(QueuedWork work) {
    if (!queue.push(std::move(work))) return;
    if (HWND window = hwnd.load(); window != nullptr) PostMessageW(window, WM_RUN_QUEUED, 0, 0);
  }
};

using State = WebWindow::State;

namespace {

// Any step of making or keeping the web view failed: the window ends (from
// the message loop, not inside the runtime's event), and run() tells the
// player once the loop has ended.
void fail(State& s, const char* step, HRESULT result) {
  std::fprintf(stderr, "quelvar: WebView2: %s (0x%08lX)\n", step, static_cast<unsigned long>(result));
  if (s.failed) return;
  s.failed = true;
  s.exit_status = 1;
  // Until then nothing more loads (a navigation whose refusal failed) and nothing shows.
  if (s.view != nullptr) s.view->Stop();
  if (s.controller != nullptr) s.controller->put_IsVisible(FALSE);
  if (HWND window = s.hwnd.load(); window != nullptr) PostMessageW(window, WM_END_FAILED, 0, 0);
}

// A step the lock-down rests on: false (and the window ends) when it failed.
bool held(State& s, const char* step, HRESULT result) {
  if (SUCCEEDED(result)) return true;
  fail(s, step, result);
  return false;
}

// The page keeps its CSS size at the monitor's scale whatever the text
// scale is; a runtime that refuses keeps its own scale, and the page shows.
void set_page_scale(State& s) {
  if (s.scaled_controller != nullptr)
    s.scaled_controller->put_RasterizationScale(static_cast<double>(s.dpi) / BASE_DPI);
}

// The web view covers the client area, in physical pixels.
void fit_page(State& s) {
  HWND hwnd = s.hwnd.load();
  if (s.controller == nullptr || hwnd == nullptr) return;
  RECT bounds{};
  GetClientRect(hwnd, &bounds);
  s.controller->put_Bounds(bounds);
}

void serve_on_worker(std::shared_ptr<State> state, PageCall call) {
  const PageAnswer answer = serve_page_call(state->dispatch, call);
  state->post({page_answer_script(ANSWER_FUNCTION, *call.id, answer)});
}

void on_drag(State& s, const Json& drag) {
  if (!drag.is_object() || !drag.contains("x") || !drag.contains("y") || !drag["x"].is_number() ||
      !drag["y"].is_number())
    return;
  const auto regions = read_drag_regions(drag.contains("regions") ? drag["regions"] : Json());
  if (!in_drag_region(regions, drag["x"].get<double>(), drag["y"].get<double>())) return;
  // As a press on a title bar: Windows moves the window until the button is
  // up, in a modal loop that must not run inside the runtime's event, so it
  // is posted.
  POINT cursor{};
  GetCursorPos(&cursor);
  ReleaseCapture();
  PostMessageW(s.hwnd.load(), WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
}

HRESULT on_message(State& s, wv::ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR source = nullptr;
  if (FAILED(args->get_Source(&source)) || !is_page_uri(take_text(source), s.page_address)) return S_OK;
  LPWSTR text = nullptr;
  if (FAILED(args->get_WebMessageAsJson(&text))) return S_OK;
  const Json message = Json::parse(take_text(text), nullptr, false);
  if (message.is_object() && message.contains("drag")) {
    on_drag(s, message["drag"]);
    return S_OK;
  }
  auto call = read_page_call(message);
  // Without an id nothing could be answered; the page's promise is ours, so this is no page of ours.
  if (!call || !call->id) return S_OK;
  try {
    std::thread(serve_on_worker, s.shared_from_this(), std::move(*call)).detach();
  } catch (const std::system_error&) {
    const PageAnswer answer{false, "No se pudo atender la llamada " + call->operation};
    s.post({page_answer_script(ANSWER_FUNCTION, *call->id, answer)});
  }
  return S_OK;
}

// Only the page itself, in the window or in a frame; a refusal that does not
// hold ends the window.
HRESULT on_navigation(State& s, wv::ICoreWebView2NavigationStartingEventArgs* args, bool top_level) {
  LPWSTR uri = nullptr;
  const std::string target = SUCCEEDED(args->get_Uri(&uri)) ? take_text(uri) : std::string();
  if (!s.failed && is_page_uri(target, s.page_address)) {
    UINT64 id = 0;
    if (top_level && !s.page_loaded && SUCCEEDED(args->get_NavigationId(&id))) s.page_navigation = id;
    return S_OK;
  }
  std::fprintf(stderr, "quelvar: navigation refused: %s\n", target.c_str());
  held(s, "put_Cancel", args->put_Cancel(TRUE));
  return S_OK;
}

// Until the page has loaded, its own navigation failing ends the window;
// other navigations (the refused ones end cancelled) do not count.
HRESULT on_navigation_completed(State& s, wv::ICoreWebView2NavigationCompletedEventArgs* args) {
  if (s.page_loaded) return S_OK;
  UINT64 id = 0;
  if (SUCCEEDED(args->get_NavigationId(&id)) && s.page_navigation && id != *s.page_navigation) return S_OK;
  BOOL success = FALSE;
  if (FAILED(args->get_IsSuccess(&success)) || !success) {
    wv::COREWEBVIEW2_WEB_ERROR_STATUS status = wv::COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    args->get_WebErrorStatus(&status);
    fail(s, "no se pudo cargar la página", static_cast<HRESULT>(status));
    return S_OK;
  }
  s.page_loaded = true;
  s.page_navigation.reset();
  return S_OK;
}

// As on Linux: a renderer that ends (or hangs) after the page loaded gets
// the page back, as background work goes on; one that ends before, or the
// browser itself gone, ends the window.
HRESULT on_process_failed(State& s, wv::ICoreWebView2ProcessFailedEventArgs* args) {
  wv::COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  if (!held(s, "get_ProcessFailedKind", args->get_ProcessFailedKind(&kind))) return S_OK;
  const bool exited = kind == wv::COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
  const bool hung = kind == wv::COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
  if (kind == wv::COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED || (exited && !s.page_loaded)) {
    fail(s, "el proceso del navegador terminó", static_cast<HRESULT>(kind));
    return S_OK;
  }
  // GPU, utility and frame processes: the runtime starts them again itself.
  // A hang reported again while the page loads: that load is the cure.
  if (!(exited || hung) || !s.page_loaded) return S_OK;
  std::fprintf(stderr, "quelvar: el proceso web terminó (%d); se recarga la página\n", static_cast<int>(kind));
  s.page_loaded = false;
  s.page_navigation.reset();
  held(s, "Reload", s.view->Reload());
  return S_OK;
}

// window.open and target=_blank: no second window, ever.
HRESULT on_new_window(State& s, wv::ICoreWebView2NewWindowRequestedEventArgs* args) {
  held(s, "put_Handled", args->put_Handled(TRUE));
  return S_OK;
}

HRESULT on_resource(State& s, wv::ICoreWebView2WebResourceRequestedEventArgs* args) {
  held(s, "put_Response", wv::answer_page_request(s.environment, args, s.spare_404));
  return S_OK;
}

// The bridge is in place for every document from now on: only now the page.
HRESULT on_bridge_added(State& s, HRESULT result) {
  if (s.failed || !held(s, "AddScriptToExecuteOnDocumentCreated", result)) return S_OK;
  held(s, "Navigate", s.view->Navigate(widen(s.page_address).c_str()));
  return S_OK;
}

// Every handler holds the state weakly: the runtime may call after the window is gone.
template <class F>
auto with_state(const std::shared_ptr<State>& state, F on_event) {
  std::weak_ptr<State> weak = state;
  return [weak, on_event](auto, auto* args) -> HRESULT {
    auto held_state = weak.lock();
    return held_state && held_state->view != nullptr ? on_event(*held_state, args) : S_OK;
  };
}

// The handlers the page's safety and its life rest on, in the order the
// runtime should have them; false once one could not be added.
bool add_handlers(const std::shared_ptr<State>& state) {
  State& s = *state;
  wv::ICoreWebView2* view = s.view;
  auto top = [](State& st, wv::ICoreWebView2NavigationStartingEventArgs* a) { return on_navigation(st, a, true); };
  auto frame = [](State& st, wv::ICoreWebView2NavigationStartingEventArgs* a) { return on_navigation(st, a, false); };
  return held(s, "add_NavigationStarting",
              subscribe<NavigationStarting>([view](auto* h, auto* t) { return view->add_NavigationStarting(h, t); },
                                            with_state(state, top))) &&
         held(
             s, "add_FrameNavigationStarting",
             subscribe<NavigationStarting>([view](auto* h, auto* t) { return view->add_FrameNavigationStarting(h, t); },
                                           with_state(state, frame))) &&
         held(s, "add_NewWindowRequested",
              subscribe<NewWindowRequested>([view](auto* h, auto* t) { return view->add_NewWindowRequested(h, t); },
                                            with_state(state, on_new_window))) &&
         held(s, "CreateWebResourceResponse",
              s.environment->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", &s.spare_404)) &&
         held(s, "CreateWebResourceResponse", s.spare_404 != nullptr ? S_OK : E_POINTER) &&
         held(s, "AddWebResourceRequestedFilter",
              view->AddWebResourceRequestedFilter(std::wstring(wv::PAGE_FILTER).c_str(),
                                                  wv::COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL)) &&
         held(s, "add_WebResourceRequested",
              subscribe<ResourceRequested>([view](auto* h, auto* t) { return view->add_WebResourceRequested(h, t); },
                                           with_state(state, on_resource))) &&
         held(s, "add_WebMessageReceived",
              subscribe<MessageReceived>([view](auto* h, auto* t) { return view->add_WebMessageReceived(h, t); },
                                         with_state(state, on_message))) &&
         held(s, "add_ProcessFailed",
              subscribe<ProcessFailed>([view](auto* h, auto* t) { return view->add_ProcessFailed(h, t); },
                                       with_state(state, on_process_failed))) &&
         held(s, "add_NavigationCompleted",
              subscribe<NavigationCompleted>([view](auto* h, auto* t) { return view->add_NavigationCompleted(h, t); },
                                             with_state(state, on_navigation_completed)));
}

HRESULT on_controller(const std::shared_ptr<State>& state, HRESULT result, wv::ICoreWebView2Controller* created) {
  State& s = *state;
  if (s.hwnd.load() == nullptr || s.failed) return S_OK;
  if (!held(s, "CreateCoreWebView2Controller", FAILED(result) || created != nullptr ? result : E_POINTER)) return S_OK;
  s.controller = created;
  s.controller->AddRef();
  result = s.controller->get_CoreWebView2(&s.view);
  if (!held(s, "get_CoreWebView2", FAILED(result) || s.view != nullptr ? result : E_POINTER)) return S_OK;
  if (const auto failure = wv::lock_down(s.controller, s.view)) {
    fail(s, failure->step, failure->result);
    return S_OK;
  }
  if (!add_handlers(state)) return S_OK;

  void* scaled = nullptr;
  if (SUCCEEDED(s.controller->QueryInterface(wv::IID_ICoreWebView2Controller3, &scaled)) && scaled != nullptr) {
    s.scaled_controller = static_cast<wv::ICoreWebView2Controller3*>(scaled);
    s.scaled_controller->put_ShouldDetectMonitorScaleChanges(FALSE);
    set_page_scale(s);
  }
  fit_page(s);
  s.controller->put_IsVisible(TRUE);
  // The keyboard reaches the page without a click first.
  s.controller->MoveFocus(wv::COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);

  std::weak_ptr<State> weak = state;
  auto* added = new BridgeAdded([weak](HRESULT r, LPCWSTR) {
    auto held_state = weak.lock();
    return held_state && held_state->view != nullptr ? on_bridge_added(*held_state, r) : S_OK;
  });
  result = s.view->AddScriptToExecuteOnDocumentCreated(widen(BRIDGE_SCRIPT).c_str(), added);
  added->Release();
  held(s, "AddScriptToExecuteOnDocumentCreated", result);
  return S_OK;
}

HRESULT on_environment(const std::shared_ptr<State>& state, HRESULT result, wv::ICoreWebView2Environment* created) {
  State& s = *state;
  if (s.hwnd.load() == nullptr || s.failed) return S_OK;
  if (!held(s, "no se pudo crear el entorno", FAILED(result) || created != nullptr ? result : E_POINTER)) return S_OK;
  s.environment = created;
  s.environment->AddRef();
  auto* handler =
      new ControllerCreated([state](HRESULT r, wv::ICoreWebView2Controller* c) { return on_controller(state, r, c); });
  result = s.environment->CreateCoreWebView2Controller(s.hwnd.load(), handler);
  handler->Release();
  held(s, "CreateCoreWebView2Controller", result);
  return S_OK;
}

// Everything queued, in order: consecutive scripts joined, as one
// ExecuteScript (one message to the browser process, one parse); a window
// action ends the batch before it.
void run_queued(State& s) {
  std::vector<QueuedWork> work = s.queue.take_all();
  run_in_order(
      work, [](QueuedWork& w) { return w.action == WindowAction::none ? &w.script : nullptr; },
      [&s](const std::string& script) {
        if (s.view != nullptr) s.view->ExecuteScript(widen(script).c_str(), s.script_done);
      },
      [&s](QueuedWork& w) {
        // A close runs WM_DESTROY at once, which lets the view go: the rest is dropped.
        HWND hwnd = s.hwnd.load();
        if (hwnd == nullptr) return;
        if (w.action == WindowAction::minimize) {
          ShowWindow(hwnd, SW_MINIMIZE);
        } else {
          DestroyWindow(hwnd);
        }
      });
}

LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* s = reinterpret_cast<State*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (s == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  switch (message) {
    case WM_RUN_QUEUED:
      run_queued(*s);
      return 0;
    case WM_END_FAILED:
      DestroyWindow(hwnd);
      return 0;
    case WM_MOVE:
      if (s->controller != nullptr) s->controller->NotifyParentWindowPositionChanged();
      return 0;
    case WM_SIZE:
      if (wparam != SIZE_MINIMIZED) fit_page(*s);
      return 0;
    // Moved to a monitor of another scale: Windows' rectangle keeps the
    // same device-independent size there.
    case WM_DPI_CHANGED: {
      s->dpi = HIWORD(wparam);
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      set_page_scale(*s);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_COME_FORWARD:
      if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
      SetForegroundWindow(hwnd);
      return 1;
    case WM_DESTROY:
      s->hwnd.store(nullptr);
      s->queue.close();
      if (s->controller != nullptr) s->controller->Close();
      release(s->view);
      release(s->scaled_controller);
      release(s->controller);
      release(s->spare_404);
      release(s->environment);
      RemovePropW(hwnd, INSTANCE_PROPERTY);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

}  // namespace

void show_missing_runtime(const std::string& text) {
  std::fprintf(stderr, "quelvar: %s\n", text.c_str());
  MessageBoxW(nullptr, widen(text).c_str(), L"Osmira Vaeloria", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

WebWindow::WebWindow(WebWindowOptions options) : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.dispatch = std::move(options.dispatch);
  s.page_address = page_address(options.page);
  s.title = options.title;
  s.width = options.width;
  s.height = options.height;
  s.report_missing_runtime =
      options.report_missing_runtime ? std::move(options.report_missing_runtime) : show_missing_runtime;
  s.script_done = new ScriptDone([](HRESULT, LPCWSTR) { return S_OK; });

  // WebView2 wants a single-threaded apartment on the window's thread; a
  // thread already in another one is a fault of ours, not a missing runtime.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (com == RPC_E_CHANGED_MODE) throw WindowError("la ventana no puede usar COM: el hilo ya es multihilo");
  if (FAILED(com)) throw WindowError("no se pudo iniciar COM");

  // Without a runtime there is nothing to show: no window flashes up
  // empty before the player is told what to install.
  if (webview2::find_runtime_library().empty()) {
    std::fprintf(stderr, "quelvar: WebView2: no hay ningún entorno instalado\n");
    s.failed = true;
    s.exit_status = 1;
    s.queue.close();
    return;
  }

  set_primary_screen_size(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));

  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  window_class.lpszClassName = WINDOW_CLASS;
  window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    throw WindowError("no se pudo registrar la ventana");

  // One window per game folder: a second start brings the first forward
  // and ends. A crashed first start's mutex went with its process.
  std::string digest;
  if (!options.instance_folder.empty()) {
    digest = instance_digest(options.instance_folder);
    s.instance_mutex = CreateMutexW(nullptr, FALSE, widen("Local\\Quelvar-" + digest).c_str());
    if (s.instance_mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS && bring_forward_first(digest)) {
      std::fprintf(stderr, "quelvar: el lanzador ya está abierto para esta carpeta\n");
      s.queue.close();
      return;
    }
  }

  // Centred in the work area (the screen without the taskbar) of the
  // primary monitor, at that monitor's scale.
  HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (GetMonitorInfoW(monitor, &info)) area = info.rcWork;
  s.dpi = monitor_dpi(monitor);
  // WS_POPUP: no title bar, no borders, no sizing frame; the minimize box
  // keeps minimizing from the taskbar.
  constexpr DWORD STYLE = WS_POPUP | WS_MINIMIZEBOX | WS_SYSMENU | WS_CLIPCHILDREN;
  constexpr DWORD EX_STYLE = WS_EX_APPWINDOW;
  RECT rect = window_rect(s.width, s.height, STYLE, EX_STYLE, s.dpi);
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  const int x = area.left + (area.right - area.left - width) / 2;
  const int y = area.top + (area.bottom - area.top - height) / 2;
  HWND hwnd = CreateWindowExW(EX_STYLE, WINDOW_CLASS, widen(s.title).c_str(), STYLE, x, y, width, height, nullptr,
                              nullptr, instance, nullptr);
  if (hwnd == nullptr) throw WindowError("no se pudo crear la ventana");
  // Windows may place it on a monitor of another scale than the one asked for.
  if (const UINT placed = window_dpi(hwnd); placed != s.dpi) {
    s.dpi = placed;
    rect = window_rect(s.width, s.height, STYLE, EX_STYLE, s.dpi);
    SetWindowPos(hwnd, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (!digest.empty()) SetPropW(hwnd, INSTANCE_PROPERTY, instance_tag(digest));
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&s));
  s.hwnd.store(hwnd);
}

WebWindow::~WebWindow() {
  if (HWND hwnd = state_->hwnd.load(); hwnd != nullptr) DestroyWindow(hwnd);
  if (state_->instance_mutex != nullptr) CloseHandle(state_->instance_mutex);
  release(state_->script_done);
}

int WebWindow::run() {
  State& s = *state_;
  HWND hwnd = s.hwnd.load();
  if (hwnd == nullptr) {
    if (s.failed) s.report_missing_runtime(MISSING_RUNTIME_TEXT);
    return s.exit_status;
  }
  std::shared_ptr<State> state = state_;
  auto* handler = new EnvironmentCreated(
      [state](HRESULT r, wv::ICoreWebView2Environment* e) { return on_environment(state, r, e); });
  const HRESULT result = wv::create_environment(handler);
  handler->Release();
  if (held(s, "no hay entorno instalado", result)) {
    ShowWindow(hwnd, SW_SHOWNORMAL);
    UpdateWindow(hwnd);
  }
  // Until the window is gone: a modal loop (the window's move, which the
  // page may start) can take the quit message for itself.
  MSG message;
  while (s.hwnd.load() != nullptr && GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // A message box would close at once on a quit message still waiting.
  while (PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  if (s.failed) s.report_missing_runtime(MISSING_RUNTIME_TEXT);
  return s.exit_status;
}

void WebWindow::run_script(const std::string& code) { state_->post({code}); }

void WebWindow::minimize() { state_->post({{}, WindowAction::minimize}); }

void WebWindow::close() { state_->post({{}, WindowAction::close}); }

std::string page_address(std::string_view path) { return page_address(wv::PAGE_ORIGIN, path); }

// Set empty rather than removed: where one is absent the runtime reads the
// same setting from the machine's policy in the registry instead.
void drop_inspector_environment() {
  for (const wchar_t* name :
       {L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"WEBVIEW2_USER_DATA_FOLDER", L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
        L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", L"WEBVIEW2_RELEASE_CHANNELS", L"WEBVIEW2_CHANNEL_SEARCH_KIND",
        L"WEBVIEW2_WAIT_FOR_SCRIPT_DEBUGGER", L"WEBVIEW2_PIPE_FOR_SCRIPT_DEBUGGER",
        L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR"})
    SetEnvironmentVariableW(name, L"");
}

}  // namespace quelvar::platform
