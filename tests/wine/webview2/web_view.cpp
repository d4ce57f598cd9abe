// The web view: the launcher's calls, and the events the page raises
// through it. Every method of ICoreWebView2 is here, in its slot.
#include "standin.h"

namespace standin {

namespace {

// Written by AddWebResourceRequestedFilter and read by fire_resource_requested, a free function
// with no WebView at hand, so the list lives at file scope. Entries stay for the life of the
// process, since RemoveWebResourceRequestedFilter is answered with E_NOTIMPL.
std::vector<std::wstring> filters;

// A filter's '*' stands for any text, as the runtime's does.
bool matches(const std::wstring& pattern, const std::wstring& uri) {
  const auto star = pattern.find(L'*');
  if (star == std::wstring::npos) return pattern == uri;
  const std::wstring head = pattern.substr(0, star), tail = pattern.substr(star + 1);
  // The length test keeps head and tail from sharing characters: "ab*ba" refuses "aba", which
  // starts and ends correctly but has 3 characters where 4 are needed. A second star is not a
  // wildcard here; a pattern holding one matches nothing.
  return uri.size() >= head.size() + tail.size() && uri.starts_with(head) && uri.ends_with(tail) &&
         tail.find(L'*') == std::wstring::npos;
}

// One event slot of the web view: add_NAME and remove_NAME.
#define STANDIN_EVENT(NAME, HANDLER)                                                                   \
  HRESULT STDMETHODCALLTYPE add_##NAME(wv::HANDLER* handler, EventRegistrationToken* token) override { \
    return subscribe("WebView", #NAME, reinterpret_cast<IUnknown*>(handler), token);                   \
  }                                                                                                    \
  HRESULT STDMETHODCALLTYPE remove_##NAME(EventRegistrationToken token) override {                     \
    return unsubscribe("WebView", #NAME, token);                                                       \
  }

// The launcher's side of the web view. Methods go through call(), which records them and lets the
// scenario fail them, or through not_implemented(). State changes and page reactions follow only
// when call() succeeds, so a failed call leaves the page as it was.
class WebView final : public Object<wv::ICoreWebView2> {
 public:
  HRESULT STDMETHODCALLTYPE get_Settings(wv::ICoreWebView2Settings** out) override {
    const HRESULT result = call("WebView.get_Settings");
    *out = SUCCEEDED(result) ? settings() : nullptr;
    // The caller receives a reference of its own to the shared settings object and releases it
    // when finished.
    if (*out != nullptr) (*out)->AddRef();
    return result;
  }
  // Hands out a copy of the address last accepted by Navigate, or an empty string before the first
  // one.
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    *uri = allocated(uri_);
    return call("WebView.get_Source");
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    const HRESULT result = call("WebView.Navigate", utf8(uri));
    // A failed Navigate keeps the earlier address, which get_Source and Reload go on using.
    if (FAILED(result)) return result;
    // Stored before the page is told, so anything page_navigate sets off already finds the new
    // address through get_Source.
    uri_ = uri;
    page_navigate(uri_, "navigate");
    return result;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override { return not_implemented("WebView.NavigateToString"); }
  // The event name given here is also the key that raise() looks up in subscribers(). The string
  // in the matching fire_ function must be spelled the same, or the handlers registered here are
  // not found.
  STANDIN_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  STANDIN_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler)
  STANDIN_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler)
  STANDIN_EVENT(HistoryChanged, ICoreWebView2HistoryChangedEventHandler)
  STANDIN_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  STANDIN_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  STANDIN_EVENT(FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  STANDIN_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler)
  STANDIN_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler)
  STANDIN_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler)
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, wv::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    const HRESULT result = call("WebView.AddScriptToExecuteOnDocumentCreated", one_line(utf8(script)));
    if (FAILED(result) || handler == nullptr) return result;
    // The launcher may drop its own reference as soon as this method returns, while the completion
    // runs later. This reference keeps the handler alive until the posted work releases it; the
    // lambda holds a bare pointer and counts nothing itself.
    handler->AddRef();
    post([handler] {
      record("page: AddScriptToExecuteOnDocumentCreated completed");
      // Each script is given the same id, "1".
      run_handler("AddScriptToExecuteOnDocumentCreated", [handler] { handler->Invoke(S_OK, L"1"); });
      handler->Release();
    });
    return result;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override {
    return not_implemented("WebView.RemoveScriptToExecuteOnDocumentCreated");
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                          wv::ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    const std::string text = utf8(script);
    const HRESULT result = call("WebView.ExecuteScript", one_line(text));
    if (FAILED(result)) return result;
    // The page gets the script text as it was passed; only the record gets the escaped, one-line
    // form. It sees the script during the call, ahead of the posted completion.
    page_script(text);
    if (handler == nullptr) return result;
    handler->AddRef();
    post([handler] {
      // The completion reports success with the JSON value null, whatever the script was.
      run_handler("ExecuteScript", [handler] { handler->Invoke(S_OK, L"null"); });
      handler->Release();
    });
    return result;
  }
  HRESULT STDMETHODCALLTYPE CapturePreview(wv::COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                                           wv::ICoreWebView2CapturePreviewCompletedHandler*) override {
    return not_implemented("WebView.CapturePreview");
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    const HRESULT result = call("WebView.Reload");
    // Repeats the stored address, marked "reload" so the page can tell it from a fresh navigation.
    if (SUCCEEDED(result)) page_navigate(uri_, "reload");
    return result;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    return call("WebView.PostWebMessageAsJson", utf8(json));
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    return call("WebView.PostWebMessageAsString", utf8(text));
  }
  STANDIN_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler)
  HRESULT STDMETHODCALLTYPE
  CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, wv::ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override {
    return not_implemented("WebView.CallDevToolsProtocolMethod");
  }
  // As with the other methods answered by not_implemented, the out parameter is left unwritten, so
  // a caller must look at the result first.
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32*) override {
    return not_implemented("WebView.get_BrowserProcessId");
  }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL*) override { return not_implemented("WebView.get_CanGoBack"); }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL*) override { return not_implemented("WebView.get_CanGoForward"); }
  HRESULT STDMETHODCALLTYPE GoBack() override { return not_implemented("WebView.GoBack"); }
  HRESULT STDMETHODCALLTYPE GoForward() override { return not_implemented("WebView.GoForward"); }
  HRESULT STDMETHODCALLTYPE
  GetDevToolsProtocolEventReceiver(LPCWSTR, wv::ICoreWebView2DevToolsProtocolEventReceiver**) override {
    return not_implemented("WebView.GetDevToolsProtocolEventReceiver");
  }
  HRESULT STDMETHODCALLTYPE Stop() override { return call("WebView.Stop"); }
  STANDIN_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler)
  STANDIN_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler)
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR*) override { return not_implemented("WebView.get_DocumentTitle"); }
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override {
    return not_implemented("WebView.AddHostObjectToScript");
  }
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override {
    return not_implemented("WebView.RemoveHostObjectFromScript");
  }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override { return not_implemented("WebView.OpenDevToolsWindow"); }
  STANDIN_EVENT(ContainsFullScreenElementChanged, ICoreWebView2ContainsFullScreenElementChangedEventHandler)
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL*) override {
    return not_implemented("WebView.get_ContainsFullScreenElement");
  }
  STANDIN_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler)
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                          wv::COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    // The context goes into the record as a number but is not stored: matching later goes by
    // address alone.
    const HRESULT result =
        call("WebView.AddWebResourceRequestedFilter", utf8(uri) + " " + std::to_string(static_cast<int>(context)));
    if (SUCCEEDED(result)) filters.push_back(uri);
    return result;
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR, wv::COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    return not_implemented("WebView.RemoveWebResourceRequestedFilter");
  }
  STANDIN_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler)

 protected:
  // Object answers for IUnknown itself. A query for a later web view interface gets E_NOINTERFACE,
  // so the launcher sees only the base level.
  bool offers(REFIID id) override { return IsEqualIID(id, wv::IID_ICoreWebView2); }

 private:
  std::wstring uri_;
};

#undef STANDIN_EVENT

// The id for the next navigation to start, counted from 1. Frame and top-level starts draw from
// the same counter. The first start takes 1 and leaves 2 here, from which
// fire_navigation_completed gets 1 again by subtracting one.
UINT64 next_navigation = 1;

}  // namespace

// The new object starts with one reference, which belongs to the caller.
wv::ICoreWebView2* new_web_view() { return new WebView(); }

NavigationAnswer fire_navigation_starting(const std::wstring& uri, bool frame, bool user_initiated) {
  // The arguments start with one reference held here. The handlers are called one after another on
  // this same object, so a later handler sees what an earlier one set.
  auto* args = new_navigation_starting_args(uri, user_initiated, next_navigation++);
  raise<wv::ICoreWebView2NavigationStartingEventHandler>(frame ? "FrameNavigationStarting" : "NavigationStarting",
                                                         [args](auto* handler) { handler->Invoke(web_view(), args); });
  // Read after the last handler has run and before Release, which may destroy the arguments.
  const NavigationAnswer answer{cancelled(args)};
  args->Release();
  return answer;
}

void fire_navigation_completed(bool success, int error_status) {
  // It completes the navigation that started last.
  auto* args = new_navigation_completed_args(success, error_status, next_navigation - 1);
  raise<wv::ICoreWebView2NavigationCompletedEventHandler>("NavigationCompleted",
                                                          [args](auto* handler) { handler->Invoke(web_view(), args); });
  args->Release();
}

bool fire_new_window(const std::wstring& uri) {
  auto* args = new_new_window_args(uri);
  raise<wv::ICoreWebView2NewWindowRequestedEventHandler>("NewWindowRequested",
                                                         [args](auto* handler) { handler->Invoke(web_view(), args); });
  const bool answer = handled(args);
  args->Release();
  return answer;
}

ResourceAnswer fire_resource_requested(const std::wstring& uri) {
  // Without a filter that covers it, the runtime fetches the address from the network.
  bool filtered = false;
  // However many filters cover the address, the event is raised once.
  for (const auto& pattern : filters) filtered = filtered || matches(pattern, uri);
  // An uncovered address reaches no handler, and the default answer says neither filtered nor
  // answered.
  if (!filtered) return {};
  auto* args = new_resource_args(uri);
  raise<wv::ICoreWebView2WebResourceRequestedEventHandler>(
      "WebResourceRequested", [args](auto* handler) { handler->Invoke(web_view(), args); });
  // The local flag is not copied into the answer; its fields, filtered included, come from
  // response_of.
  ResourceAnswer answer = response_of(args);
  args->Release();
  return answer;
}

void fire_web_message(const std::wstring& source, const std::wstring& json) {
  auto* args = new_message_args(source, json);
  raise<wv::ICoreWebView2WebMessageReceivedEventHandler>("WebMessageReceived",
                                                         [args](auto* handler) { handler->Invoke(web_view(), args); });
  args->Release();
}

void fire_process_failed(int kind) {
  auto* args = new_process_failed_args(kind);
  raise<wv::ICoreWebView2ProcessFailedEventHandler>("ProcessFailed",
                                                    [args](auto* handler) { handler->Invoke(web_view(), args); });
  args->Release();
}

// Unlike the other events here, this one names the controller as sender, and the web view above
// has no add method for it. The result tells whether the launcher marked the key as handled.
bool fire_accelerator_key(UINT virtual_key) {
  auto* args = new_accelerator_args(virtual_key);
  raise<wv::ICoreWebView2AcceleratorKeyPressedEventHandler>(
      "AcceleratorKeyPressed", [args](auto* handler) { handler->Invoke(controller(), args); });
  const bool answer = handled(args);
  args->Release();
  return answer;
}

}  // namespace standin
