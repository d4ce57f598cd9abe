// Threads: State's window and COM fields are used on the window's thread
// only; `hwnd` is also read by other threads to post to it (atomic);
// `dispatch` and the page address never change after construction. Page-call
// workers are detached threads, one per call, as on Linux: calls are few and
// human-paced, and the process ends with _exit, so none is waited for.
#include "window/window_win.h"

#include <shlwapi.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/screen.h"
#include "platform/support_win.h"
#include "window/webview2.h"
#include "window/webview2_loader.h"

using Json = nlohmann::ordered_json;
namespace wv = quelvar::platform::webview2;

namespace quelvar::platform {

// Generated from ui/ with the .rc file (cmake/page_bundle.cmake): each page
// file's name and the id of its RCDATA resource.
struct PageResourceEntry {
  const char* name;
  int id;
};
extern const PageResourceEntry PAGE_RESOURCES[];
extern const std::size_t PAGE_RESOURCE_COUNT;

const char* const MISSING_RUNTIME_TEXT =
    "No se puede mostrar el lanzador porque falta el componente \"Microsoft Edge WebView2 Runtime\".\n\n"
    "Instálelo desde la página de Microsoft \"Descargar Microsoft Edge WebView2\" "
    "(https://developer.microsoft.com/microsoft-edge/webview2/) y vuelva a abrir el lanzador.";

namespace {

// The page's own origin: https, so the page counts as secure, under a name
// that the filter answers before any network lookup.
constexpr std::string_view PAGE_ORIGIN = "https://quelvar.app/";
constexpr const wchar_t* PAGE_FILTER = L"https://quelvar.app/*";
constexpr const wchar_t* WINDOW_CLASS = L"QuelvarWindow";
constexpr const char* ANSWER_FUNCTION = "__quelvarAnswer";

// Posted to the window's thread by any thread: the queue has work.
constexpr UINT WM_RUN_QUEUED = WM_APP + 1;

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

constexpr IID IID_IUNKNOWN = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// One COM handler object around a function: the only COM object we make.
template <class Interface, const IID& INTERFACE_ID, class... Args>
class Handler final : public Interface {
 public:
  explicit Handler(std::function<HRESULT(Args...)> invoke) : invoke_(std::move(invoke)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (!IsEqualIID(id, IID_IUNKNOWN) && !IsEqualIID(id, INTERFACE_ID)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return invoke_(args...); }

 private:
  std::atomic<ULONG> references_{1};
  std::function<HRESULT(Args...)> invoke_;
};

using EnvironmentCreated =
    Handler<wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            wv::IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, wv::ICoreWebView2Environment*>;
using ControllerCreated =
    Handler<wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            wv::IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, wv::ICoreWebView2Controller*>;
using MessageReceived =
    Handler<wv::ICoreWebView2WebMessageReceivedEventHandler, wv::IID_ICoreWebView2WebMessageReceivedEventHandler,
            wv::ICoreWebView2*, wv::ICoreWebView2WebMessageReceivedEventArgs*>;
using NavigationStarting =
    Handler<wv::ICoreWebView2NavigationStartingEventHandler, wv::IID_ICoreWebView2NavigationStartingEventHandler,
            wv::ICoreWebView2*, wv::ICoreWebView2NavigationStartingEventArgs*>;
using NewWindowRequested =
    Handler<wv::ICoreWebView2NewWindowRequestedEventHandler, wv::IID_ICoreWebView2NewWindowRequestedEventHandler,
            wv::ICoreWebView2*, wv::ICoreWebView2NewWindowRequestedEventArgs*>;
using ResourceRequested =
    Handler<wv::ICoreWebView2WebResourceRequestedEventHandler, wv::IID_ICoreWebView2WebResourceRequestedEventHandler,
            wv::ICoreWebView2*, wv::ICoreWebView2WebResourceRequestedEventArgs*>;
using ScriptDone = Handler<wv::ICoreWebView2ExecuteScriptCompletedHandler,
                           wv::IID_ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>;

// Releases what it holds; COM pointers here never leave their owner.
template <class T>
void release(T*& pointer) {
  if (pointer != nullptr) pointer->Release();
  pointer = nullptr;
}

// The bytes of the page file `name` among the executable's resources.
std::optional<std::string_view> page_resource(const std::string& name) {
  for (std::size_t i = 0; i < PAGE_RESOURCE_COUNT; ++i) {
    if (name != PAGE_RESOURCES[i].name) continue;
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(PAGE_RESOURCES[i].id), MAKEINTRESOURCEW(10));
    HGLOBAL loaded = found != nullptr ? LoadResource(nullptr, found) : nullptr;
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (bytes == nullptr) return std::nullopt;
    return std::string_view(static_cast<const char*>(bytes), SizeofResource(nullptr, found));
  }
  return std::nullopt;
}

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
  wv::ICoreWebView2* view = nullptr;
  ScriptDone* script_done = nullptr;
  bool runtime_missing = false;
  int exit_status = 0;

  // The pusher that finds the queue empty wakes the window's thread once for all that follows.
  void post(QueuedWork work) {
    if (!queue.push(std::move(work))) return;
    if (HWND window = hwnd.load(); window != nullptr) PostMessageW(window, WM_RUN_QUEUED, 0, 0);
  }
};

using State = WebWindow::State;

namespace {

// Any step of making the web view failed: the window goes, and run() tells
// the player once the loop has ended.
void fail_runtime(State& s, const char* step, HRESULT result) {
  std::fprintf(stderr, "quelvar: WebView2: %s (0x%08lX)\n", step, static_cast<unsigned long>(result));
  s.runtime_missing = true;
  s.exit_status = 1;
  if (HWND window = s.hwnd.load(); window != nullptr) DestroyWindow(window);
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
  // As a press on a title bar: Windows moves the window until the button is up.
  ReleaseCapture();
  SendMessageW(s.hwnd.load(), WM_NCLBUTTONDOWN, HTCAPTION, 0);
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

HRESULT on_navigation(State& s, wv::ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR uri = nullptr;
  const std::string target = SUCCEEDED(args->get_Uri(&uri)) ? take_text(uri) : std::string();
  if (!is_page_uri(target, s.page_address)) {
    std::fprintf(stderr, "quelvar: navigation refused: %s\n", target.c_str());
    args->put_Cancel(TRUE);
  }
  return S_OK;
}

// Answers every request under the page's origin from the executable's
// resources, 404 for the rest; nothing under it reaches the network.
HRESULT on_resource(State& s, wv::ICoreWebView2WebResourceRequestedEventArgs* args) {
  wv::ICoreWebView2WebResourceRequest* request = nullptr;
  if (FAILED(args->get_Request(&request)) || request == nullptr) return S_OK;
  LPWSTR uri = nullptr;
  const std::string address = SUCCEEDED(request->get_Uri(&uri)) ? take_text(uri) : std::string();
  release(request);

  std::optional<std::string_view> bytes;
  std::optional<std::string> name;
  if (address.starts_with(PAGE_ORIGIN)) {
    std::string path = address.substr(PAGE_ORIGIN.size() - 1);
    path = path.substr(0, path.find_first_of("?#"));
    if ((name = page_file_name(path))) bytes = page_resource(*name);
  }
  IStream* stream = nullptr;
  wv::ICoreWebView2WebResourceResponse* response = nullptr;
  HRESULT result;
  if (bytes) {
    stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes->data()), static_cast<UINT>(bytes->size()));
    const std::wstring headers = L"Content-Type: " + widen(page_mime_type(*name));
    result = s.environment->CreateWebResourceResponse(stream, 200, L"OK", headers.c_str(), &response);
  } else {
    result = s.environment->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", &response);
  }
  if (SUCCEEDED(result) && response != nullptr) args->put_Response(response);
  release(response);
  release(stream);
  return S_OK;
}

// Everything the page must not do: tools, menus, zoom, browser keys.
void lock_down(wv::ICoreWebView2* view) {
  wv::ICoreWebView2Settings* settings = nullptr;
  if (FAILED(view->get_Settings(&settings)) || settings == nullptr) return;
  settings->put_AreDevToolsEnabled(FALSE);
  settings->put_AreDefaultContextMenusEnabled(FALSE);
  settings->put_IsZoomControlEnabled(FALSE);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_AreHostObjectsAllowed(FALSE);
  settings->put_IsWebMessageEnabled(TRUE);
  wv::ICoreWebView2Settings3* keys = nullptr;
  if (SUCCEEDED(settings->QueryInterface(wv::IID_ICoreWebView2Settings3, reinterpret_cast<void**>(&keys))) &&
      keys != nullptr) {
    // Reload (F5, Ctrl+R), print (Ctrl+P), find, and the rest.
    keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    release(keys);
  }
  release(settings);
}

template <class H, class Add, class F>
HRESULT subscribe(Add add, F&& on_event) {
  auto* handler = new H(std::forward<F>(on_event));
  EventRegistrationToken token{};
  const HRESULT result = add(handler, &token);
  handler->Release();
  return result;
}

HRESULT on_controller(const std::shared_ptr<State>& state, HRESULT result, wv::ICoreWebView2Controller* created) {
  State& s = *state;
  if (s.hwnd.load() == nullptr) return S_OK;
  if (FAILED(result) || created == nullptr) {
    fail_runtime(s, "no se pudo crear el control", result);
    return S_OK;
  }
  s.controller = created;
  s.controller->AddRef();
  if (FAILED(result = s.controller->get_CoreWebView2(&s.view)) || s.view == nullptr) {
    fail_runtime(s, "el control no tiene vista", result);
    return S_OK;
  }
  lock_down(s.view);
  wv::ICoreWebView2* view = s.view;
  std::weak_ptr<State> weak = state;
  auto with_state = [weak](auto&& on_event) {
    return [weak, on_event](wv::ICoreWebView2*, auto* args) -> HRESULT {
      auto held = weak.lock();
      return held ? on_event(*held, args) : S_OK;
    };
  };
  subscribe<MessageReceived>([view](auto* h, auto* t) { return view->add_WebMessageReceived(h, t); },
                             with_state(on_message));
  subscribe<NavigationStarting>([view](auto* h, auto* t) { return view->add_NavigationStarting(h, t); },
                                with_state(on_navigation));
  subscribe<NavigationStarting>([view](auto* h, auto* t) { return view->add_FrameNavigationStarting(h, t); },
                                with_state(on_navigation));
  subscribe<NewWindowRequested>([view](auto* h, auto* t) { return view->add_NewWindowRequested(h, t); },
                                [](wv::ICoreWebView2*, wv::ICoreWebView2NewWindowRequestedEventArgs* args) {
                                  // window.open and target=_blank: no second window, ever.
                                  args->put_Handled(TRUE);
                                  return S_OK;
                                });
  view->AddWebResourceRequestedFilter(PAGE_FILTER, wv::COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  subscribe<ResourceRequested>([view](auto* h, auto* t) { return view->add_WebResourceRequested(h, t); },
                               with_state(on_resource));
  view->AddScriptToExecuteOnDocumentCreated(widen(BRIDGE_SCRIPT).c_str(), nullptr);

  RECT bounds{};
  GetClientRect(s.hwnd.load(), &bounds);
  s.controller->put_Bounds(bounds);
  s.controller->put_IsVisible(TRUE);
  if (FAILED(result = view->Navigate(widen(s.page_address).c_str()))) fail_runtime(s, "Navigate", result);
  return S_OK;
}

HRESULT on_environment(const std::shared_ptr<State>& state, HRESULT result, wv::ICoreWebView2Environment* created) {
  State& s = *state;
  if (s.hwnd.load() == nullptr) return S_OK;
  if (FAILED(result) || created == nullptr) {
    fail_runtime(s, "no se pudo crear el entorno", result);
    return S_OK;
  }
  s.environment = created;
  s.environment->AddRef();
  auto* handler =
      new ControllerCreated([state](HRESULT r, wv::ICoreWebView2Controller* c) { return on_controller(state, r, c); });
  result = s.environment->CreateCoreWebView2Controller(s.hwnd.load(), handler);
  handler->Release();
  if (FAILED(result)) fail_runtime(s, "CreateCoreWebView2Controller", result);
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
    case WM_MOVE:
      if (s->controller != nullptr) s->controller->NotifyParentWindowPositionChanged();
      return 0;
    case WM_DESTROY:
      s->hwnd.store(nullptr);
      s->queue.close();
      if (s->controller != nullptr) s->controller->Close();
      release(s->view);
      release(s->controller);
      release(s->environment);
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
  // Without a runtime there is nothing to show: no window flashes up
  // empty before the player is told what to install.
  if (webview2::find_runtime_library().empty()) {
    std::fprintf(stderr, "quelvar: WebView2: no hay ningún entorno instalado\n");
    s.runtime_missing = true;
    s.exit_status = 1;
    s.queue.close();
    return;
  }

  // WebView2 wants a single-threaded apartment on the window's thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com) && com != RPC_E_CHANGED_MODE) throw WindowError("no se pudo iniciar COM");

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

  // Centred in the work area (the screen without the taskbar).
  RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  const int x = area.left + (area.right - area.left - s.width) / 2;
  const int y = area.top + (area.bottom - area.top - s.height) / 2;
  // WS_POPUP: no title bar, no borders, no sizing frame; the minimize box
  // keeps minimizing from the taskbar.
  HWND hwnd = CreateWindowExW(WS_EX_APPWINDOW, WINDOW_CLASS, widen(s.title).c_str(),
                              WS_POPUP | WS_MINIMIZEBOX | WS_SYSMENU | WS_CLIPCHILDREN, x, y, s.width, s.height,
                              nullptr, nullptr, instance, nullptr);
  if (hwnd == nullptr) throw WindowError("no se pudo crear la ventana");
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&s));
  s.hwnd.store(hwnd);
}

WebWindow::~WebWindow() {
  if (HWND hwnd = state_->hwnd.load(); hwnd != nullptr) DestroyWindow(hwnd);
  release(state_->script_done);
}

int WebWindow::run() {
  State& s = *state_;
  HWND hwnd = s.hwnd.load();
  if (hwnd == nullptr) {
    if (s.runtime_missing) s.report_missing_runtime(MISSING_RUNTIME_TEXT);
    return s.exit_status;
  }
  std::shared_ptr<State> state = state_;
  auto* handler = new EnvironmentCreated(
      [state](HRESULT r, wv::ICoreWebView2Environment* e) { return on_environment(state, r, e); });
  const HRESULT result = wv::create_environment(handler);
  handler->Release();
  if (FAILED(result)) {
    fail_runtime(s, "no hay entorno instalado", result);
  } else {
    ShowWindow(hwnd, SW_SHOWNORMAL);
    UpdateWindow(hwnd);
  }
  // Also after a failure, to take the quit message: a message box would
  // close at once on a quit message still waiting.
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (s.runtime_missing) s.report_missing_runtime(MISSING_RUNTIME_TEXT);
  return s.exit_status;
}

void WebWindow::run_script(const std::string& code) { state_->post({code}); }

void WebWindow::minimize() { state_->post({{}, WindowAction::minimize}); }

void WebWindow::close() { state_->post({{}, WindowAction::close}); }

std::string page_address(std::string_view path) { return page_address(PAGE_ORIGIN, path); }

std::optional<PageFile> read_page_file(std::string_view path, const std::string& folder) {
  const auto name = folder.empty() ? page_file_name(path) : std::nullopt;
  const auto bytes = name ? page_resource(*name) : std::nullopt;
  if (!bytes) return std::nullopt;
  return PageFile{std::string(*bytes), page_mime_type(*name)};
}

void drop_inspector_environment() {
  for (const wchar_t* name :
       {L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"WEBVIEW2_USER_DATA_FOLDER",
        L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", L"WEBVIEW2_PIPE_FOR_SCRIPT_DEBUGGER"})
    SetEnvironmentVariableW(name, nullptr);
}

}  // namespace quelvar::platform
