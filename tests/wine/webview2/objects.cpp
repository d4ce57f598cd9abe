// The runtime's entry, the environment, the controller and the settings.
// Every method of each declared interface is here, in its slot; those the
// launcher has no business calling are recorded and give E_NOTIMPL.
#include <cstdio>
#include <map>

#include "standin.h"

namespace standin {

// Tokens come from next_, which rises with each add, so a removed handler's token is not given out
// again. The same handler added twice gets two entries and two tokens.
HRESULT Subscribers::add(IUnknown* handler, EventRegistrationToken* token) {
  if (handler == nullptr || token == nullptr) return E_INVALIDARG;
  // The list holds its own reference until remove gives it back, so the caller may release its
  // pointer straight after subscribing.
  handler->AddRef();
  handlers_.emplace_back(next_, handler);
  token->value = next_++;
  return S_OK;
}

HRESULT Subscribers::remove(EventRegistrationToken token) {
  for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
    if (it->first != token.value) continue;
    it->second->Release();
    handlers_.erase(it);
    // Leaves at once: the erase has made the iterator invalid, and no second entry can carry this
    // token.
    return S_OK;
  }
  // A token that is not in the list still counts as success.
  return S_OK;
}

// The list for an event is made empty the first time its name is asked for. A std::map never moves
// its elements, so a returned reference stays good while other names are added. The key is the
// event's name alone, without the object it belongs to.
Subscribers& subscribers(const std::string& name) {
  static std::map<std::string, Subscribers> events;
  return events[name];
}

// The recorded name is built from both parts, e.g. "Controller.add_AcceleratorKeyPressed", and a
// scenario's fail line must spell it that way. When the call is set to fail, no handler is kept
// and the token is left untouched.
HRESULT subscribe(const std::string& object, const std::string& name, IUnknown* handler,
                  EventRegistrationToken* token) {
  const HRESULT result = call(object + ".add_" + name);
  return FAILED(result) ? result : subscribers(name).add(handler, token);
}

// A removal that is set to fail leaves the handler subscribed.
HRESULT unsubscribe(const std::string& object, const std::string& name, EventRegistrationToken token) {
  const HRESULT result = call(object + ".remove_" + name);
  return FAILED(result) ? result : subscribers(name).remove(token);
}

namespace {

// A getter and a setter of one on/off setting, kept by name.
#define STANDIN_FLAG(NAME)                                                                      \
  HRESULT STDMETHODCALLTYPE get_##NAME(BOOL* value) override { return get_flag(#NAME, value); } \
  HRESULT STDMETHODCALLTYPE put_##NAME(BOOL value) override { return put_flag(#NAME, value); }

// The on/off settings live in one map, changed by the put methods and written out by summary,
// which page_navigate records before a page loads.
class Settings final : public Object<wv::ICoreWebView2Settings5> {
 public:
  // The macro turns the name into text that serves both as the key in flags_ and as part of the
  // recorded call. A flag added here therefore needs an entry in flags_ too, or at() throws.
  STANDIN_FLAG(IsScriptEnabled)
  STANDIN_FLAG(IsWebMessageEnabled)
  STANDIN_FLAG(AreDefaultScriptDialogsEnabled)
  STANDIN_FLAG(IsStatusBarEnabled)
  STANDIN_FLAG(AreDevToolsEnabled)
  STANDIN_FLAG(AreDefaultContextMenusEnabled)
  STANDIN_FLAG(AreHostObjectsAllowed)
  STANDIN_FLAG(IsZoomControlEnabled)
  STANDIN_FLAG(IsBuiltInErrorPageEnabled)
  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* value) override {
    *value = allocated(L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) stand-in");
    return call("Settings.get_UserAgent");
  }
  // The text is recorded but not kept: get_UserAgent goes on giving its fixed string.
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) override {
    return call("Settings.put_UserAgent", utf8(value));
  }
  STANDIN_FLAG(AreBrowserAcceleratorKeysEnabled)
  STANDIN_FLAG(IsPasswordAutosaveEnabled)
  STANDIN_FLAG(IsGeneralAutofillEnabled)
  STANDIN_FLAG(IsPinchZoomEnabled)

  std::string summary() const {
    // The map is sorted, so the order is alphabetical whatever order the launcher set them in:
    // "AreBrowserAcceleratorKeysEnabled=1 AreDefaultContextMenusEnabled=1 ...".
    std::string line;
    for (const auto& [name, value] : flags_) line += (line.empty() ? "" : " ") + name + "=" + (value ? "1" : "0");
    return line;
  }

 protected:
  // The first level is there in any scenario, the later ones up to the scenario's limit. With
  // settings_level 3, the ids of levels 2 and 3 are accepted and those of 4 and 5 refused, as an
  // older runtime would.
  bool offers(REFIID id) override {
    const IID* levels[] = {&wv::IID_ICoreWebView2Settings, &wv::IID_ICoreWebView2Settings2,
                           &wv::IID_ICoreWebView2Settings3, &wv::IID_ICoreWebView2Settings4,
                           &wv::IID_ICoreWebView2Settings5};
    // Levels count from 1 and the array from 0, hence the level - 1.
    for (int level = 1; level <= 5; ++level)
      if (IsEqualIID(id, *levels[level - 1])) return level == 1 || settings_level_offered(level);
    return false;
  }

 private:
  HRESULT get_flag(const std::string& name, BOOL* value) {
    *value = flags_.at(name);
    return call("Settings.get_" + name);
  }
  // The call is recorded first and the flag changes only if it succeeds, so the summary shows what
  // the page really got. The record has the number as passed, the map only on or off: a value of 5
  // is recorded as 5 and summed up as 1.
  HRESULT put_flag(const std::string& name, BOOL value) {
    const HRESULT result = call("Settings.put_" + name, std::to_string(value));
    if (SUCCEEDED(result)) flags_.at(name) = value;
    return result;
  }

  // The runtime's defaults: everything on but saving passwords.
  std::map<std::string, bool> flags_{
      {"IsScriptEnabled", true},
      {"IsWebMessageEnabled", true},
      {"AreDefaultScriptDialogsEnabled", true},
      {"IsStatusBarEnabled", true},
      {"AreDevToolsEnabled", true},
      {"AreDefaultContextMenusEnabled", true},
      {"AreHostObjectsAllowed", true},
      {"IsZoomControlEnabled", true},
      {"IsBuiltInErrorPageEnabled", true},
      {"AreBrowserAcceleratorKeysEnabled", true},
      {"IsPasswordAutosaveEnabled", false},
      {"IsGeneralAutofillEnabled", true},
      {"IsPinchZoomEnabled", true},
  };
};

#undef STANDIN_FLAG

// The client rectangle of the window the controller was made in, as "WxH".
std::string client_size(HWND window) {
  // Gives "none" when there is no window to measure, as before set_parent has been called.
  RECT client{};
  if (!GetClientRect(window, &client)) return "none";
  return std::to_string(client.right - client.left) + "x" + std::to_string(client.bottom - client.top);
}

// Two decimals keep the record's text the same for the same scale: 1.5 becomes "1.50".
std::string scale_text(double scale) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.2f", scale);
  return text;
}

// Calls the launcher makes go through call, so a scenario can make them fail or wait for them.
// Those answered by not_implemented are only written to the record: neither a fail line nor a call
// step has any effect on them.
class Controller final : public Object<wv::ICoreWebView2Controller3> {
 public:
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* value) override {
    *value = visible_;
    return call("Controller.get_IsVisible");
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
    visible_ = value;
    return call("Controller.put_IsVisible", std::to_string(value));
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    *bounds = bounds_;
    return call("Controller.get_Bounds");
  }
  // Records the size asked for beside the parent's client size at that moment, so a test can see
  // whether the view fills the window. Left 10 and right 810 give a width of 800; the position
  // itself is not recorded.
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    bounds_ = bounds;
    return call("Controller.put_Bounds", std::to_string(bounds.right - bounds.left) + "x" +
                                             std::to_string(bounds.bottom - bounds.top) +
                                             " client=" + client_size(parent_));
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double*) override { return not_implemented("Controller.get_ZoomFactor"); }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override { return not_implemented("Controller.put_ZoomFactor"); }
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(wv::ICoreWebView2ZoomFactorChangedEventHandler*,
                                                  EventRegistrationToken*) override {
    return not_implemented("Controller.add_ZoomFactorChanged");
  }
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken) override {
    return not_implemented("Controller.remove_ZoomFactorChanged");
  }
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) override {
    return not_implemented("Controller.SetBoundsAndZoomFactor");
  }
  // Only the reason's number is recorded; no focus is moved.
  HRESULT STDMETHODCALLTYPE MoveFocus(wv::COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    return call("Controller.MoveFocus", std::to_string(static_cast<int>(reason)));
  }
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(wv::ICoreWebView2MoveFocusRequestedEventHandler*,
                                                   EventRegistrationToken*) override {
    return not_implemented("Controller.add_MoveFocusRequested");
  }
  HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken) override {
    return not_implemented("Controller.remove_MoveFocusRequested");
  }
  HRESULT STDMETHODCALLTYPE add_GotFocus(wv::ICoreWebView2FocusChangedEventHandler*, EventRegistrationToken*) override {
    return not_implemented("Controller.add_GotFocus");
  }
  HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken) override {
    return not_implemented("Controller.remove_GotFocus");
  }
  HRESULT STDMETHODCALLTYPE add_LostFocus(wv::ICoreWebView2FocusChangedEventHandler*,
                                          EventRegistrationToken*) override {
    return not_implemented("Controller.add_LostFocus");
  }
  HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken) override {
    return not_implemented("Controller.remove_LostFocus");
  }
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(wv::ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
                                                      EventRegistrationToken* token) override {
    // The handler goes into the list named AcceleratorKeyPressed, which any code can reach through
    // subscribers.
    return subscribe("Controller", "AcceleratorKeyPressed", handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) override {
    return unsubscribe("Controller", "AcceleratorKeyPressed", token);
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND*) override { return not_implemented("Controller.get_ParentWindow"); }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) override { return not_implemented("Controller.put_ParentWindow"); }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    return call("Controller.NotifyParentWindowPositionChanged");
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    const HRESULT result = call("Controller.Close");
    // From here on the scenario is closed: steps and page loads already posted return without
    // doing anything when their turn comes. A Close set to fail leaves the page running.
    if (SUCCEEDED(result)) page_close();
    return result;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(wv::ICoreWebView2** view) override {
    const HRESULT result = call("Controller.get_CoreWebView2");
    *view = SUCCEEDED(result) ? web_view() : nullptr;
    // The caller gets a reference of its own to release, as COM asks of a returned pointer; the
    // one web_view holds stays.
    if (*view != nullptr) (*view)->AddRef();
    return result;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(wv::COREWEBVIEW2_COLOR*) override {
    return not_implemented("Controller.get_DefaultBackgroundColor");
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(wv::COREWEBVIEW2_COLOR) override {
    return not_implemented("Controller.put_DefaultBackgroundColor");
  }
  HRESULT STDMETHODCALLTYPE get_RasterizationScale(double* scale) override {
    *scale = scale_;
    return call("Controller.get_RasterizationScale");
  }
  // A scale that is refused is not kept, so the getter still gives the earlier one.
  HRESULT STDMETHODCALLTYPE put_RasterizationScale(double scale) override {
    const HRESULT result = call("Controller.put_RasterizationScale", scale_text(scale));
    if (SUCCEEDED(result)) scale_ = scale;
    return result;
  }
  HRESULT STDMETHODCALLTYPE get_ShouldDetectMonitorScaleChanges(BOOL* value) override {
    *value = detects_scale_changes_;
    return call("Controller.get_ShouldDetectMonitorScaleChanges");
  }
  HRESULT STDMETHODCALLTYPE put_ShouldDetectMonitorScaleChanges(BOOL value) override {
    const HRESULT result = call("Controller.put_ShouldDetectMonitorScaleChanges", std::to_string(value));
    if (SUCCEEDED(result)) detects_scale_changes_ = value;
    return result;
  }
  HRESULT STDMETHODCALLTYPE add_RasterizationScaleChanged(wv::ICoreWebView2RasterizationScaleChangedEventHandler*,
                                                          EventRegistrationToken*) override {
    return not_implemented("Controller.add_RasterizationScaleChanged");
  }
  HRESULT STDMETHODCALLTYPE remove_RasterizationScaleChanged(EventRegistrationToken) override {
    return not_implemented("Controller.remove_RasterizationScaleChanged");
  }
  HRESULT STDMETHODCALLTYPE get_BoundsMode(wv::COREWEBVIEW2_BOUNDS_MODE*) override {
    return not_implemented("Controller.get_BoundsMode");
  }
  HRESULT STDMETHODCALLTYPE put_BoundsMode(wv::COREWEBVIEW2_BOUNDS_MODE) override {
    return not_implemented("Controller.put_BoundsMode");
  }
  // The window is only measured for the record in put_Bounds; the controller does not own it.
  void set_parent(HWND parent) { parent_ = parent; }

 protected:
  // Each later interface is checked against the scenario's limit by its own number:
  // controller_level 2 offers the second and refuses the third.
  bool offers(REFIID id) override {
    return IsEqualIID(id, wv::IID_ICoreWebView2Controller) ||
           (IsEqualIID(id, wv::IID_ICoreWebView2Controller2) && controller_level_offered(2)) ||
           (IsEqualIID(id, wv::IID_ICoreWebView2Controller3) && controller_level_offered(3));
  }

 private:
  // The view starts hidden until the launcher shows it.
  BOOL visible_ = FALSE;
  RECT bounds_{};
  double scale_ = 1.0;
  BOOL detects_scale_changes_ = TRUE;
  HWND parent_ = nullptr;
};

// Gives the concrete type, since set_parent is not part of the COM interface. The object is made
// on first use and kept by this pointer.
Controller* the_controller() {
  static Controller* one = new Controller();
  return one;
}

// Creates the controller and the responses. The controller arrives through a posted callback, so
// the launcher must run its message loop to get it.
class Environment final : public Object<wv::ICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    // Whether the parent is a real window is noted in the record, not used to refuse the call.
    const HRESULT result =
        call("Environment.CreateCoreWebView2Controller", IsWindow(parent) ? "parent=window" : "parent=none");
    // A failure is told by the return value alone; the handler is not called as well.
    if (FAILED(result)) return result;
    // The window is hooked before the controller is handed over, so drags and minimizes are seen
    // from the first page on. Later calls leave the first hook in place.
    watch_window(parent);
    the_controller()->set_parent(parent);
    // Keeps the handler alive until the posted work has run, after this method has returned; the
    // Release there pairs with it.
    handler->AddRef();
    post([handler] {
      record("page: controller created");
      // Run under a name so that a message loop or window drag inside the launcher's handler shows
      // up in the record. The handler must add its own reference to the controller if it keeps it.
      run_handler("CreateCoreWebView2Controller", [handler] { handler->Invoke(S_OK, controller()); });
      handler->Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      wv::ICoreWebView2WebResourceResponse** response) override {
    // one_line escapes the line ends between headers, so several headers still make one record
    // line, in brackets after the status and reason.
    const HRESULT result = call("Environment.CreateWebResourceResponse",
                                std::to_string(status) + " " + utf8(reason) + " [" + one_line(utf8(headers)) + "]");
    *response = SUCCEEDED(result) ? new_response(content, status, headers) : nullptr;
    return result;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    *version = allocated(L"86.0.616.0");
    return call("Environment.get_BrowserVersionString");
  }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(wv::ICoreWebView2NewBrowserVersionAvailableEventHandler*,
                                                           EventRegistrationToken*) override {
    return not_implemented("Environment.add_NewBrowserVersionAvailable");
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override {
    return not_implemented("Environment.remove_NewBrowserVersionAvailable");
  }

 protected:
  bool offers(REFIID id) override { return IsEqualIID(id, wv::IID_ICoreWebView2Environment); }
};

Settings* the_settings() {
  static Settings* one = new Settings();
  return one;
}

}  // namespace

// One environment serves the whole process, made on first use.
wv::ICoreWebView2Environment* environment() {
  static Environment* one = new Environment();
  return one;
}

wv::ICoreWebView2Controller* controller() { return the_controller(); }

// The reference new_web_view gives stays with this pointer; code that hands the view out adds
// another.
wv::ICoreWebView2* web_view() {
  static wv::ICoreWebView2* one = new_web_view();
  return one;
}

wv::ICoreWebView2Settings* settings() { return the_settings(); }

// Lets page_navigate read the flags without knowing the Settings class, which is private to this
// file.
std::string settings_summary() { return the_settings()->summary(); }

}  // namespace standin

// The entry Microsoft's loader calls: (check for a running browser process,
// runtime kind, user data folder, options, completion handler).
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool check_running, int runtime_kind, PCWSTR user_data_folder, IUnknown* options,
    quelvar::platform::webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  using namespace standin;
  // The order matters: record drops lines until the file is open, and load_scenario ends by
  // recording its counts. The scenario must in turn be loaded before the first call, or a fail
  // line for this entry would come too late.
  open_record();
  load_scenario();
  const HRESULT result = call("CreateWebViewEnvironmentWithOptionsInternal",
                              "check=" + std::to_string(check_running) + " kind=" + std::to_string(runtime_kind) +
                                  " data=" + utf8(user_data_folder) + " options=" + (options ? "given" : "none"));
  if (FAILED(result)) return result;
  // The runtime reads these in place of its registry policy unless they are set, even empty.
  for (const char* name : {"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", "WEBVIEW2_USER_DATA_FOLDER",
                           "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "WEBVIEW2_RELEASE_CHANNEL_PREFERENCE",
                           "WEBVIEW2_WAIT_FOR_SCRIPT_DEBUGGER", "WEBVIEW2_PIPE_FOR_SCRIPT_DEBUGGER"}) {
    char value[256] = {};
    // Size 0 means either unset or empty, and only the last error tells them apart. Without the
    // reset, a "not found" left from the variable before could make an empty one look unset.
    SetLastError(ERROR_SUCCESS);
    const DWORD size = GetEnvironmentVariableA(name, value, sizeof(value));
    const bool unset = size == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND;
    record(std::string("environment ") + name + (unset ? " unset" : size == 0 ? " empty" : " = " + std::string(value)));
  }
  // Held for the posted work below, which releases it after the handler has run.
  handler->AddRef();
  post([handler] {
    record("page: environment created");
    run_handler("CreateWebViewEnvironment", [handler] { handler->Invoke(S_OK, environment()); });
    handler->Release();
  });
  return S_OK;
}
