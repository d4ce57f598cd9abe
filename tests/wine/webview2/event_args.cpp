// The arguments of the events the page raises, and the resource response:
// what the launcher reads and sets while it handles an event.
#include "standin.h"

namespace standin {

namespace {

class NavigationStartingArgs final : public Object<wv::ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationStartingArgs(std::wstring uri, bool user_initiated, UINT64 id)
      : uri_(std::move(uri)), user_initiated_(user_initiated), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = allocated(uri_);
    return call("NavigationStartingArgs.get_Uri");
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    *value = user_initiated_;
    return call("NavigationStartingArgs.get_IsUserInitiated");
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override {
    *value = FALSE;
    return call("NavigationStartingArgs.get_IsRedirected");
  }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(wv::ICoreWebView2HttpRequestHeaders**) override {
    return not_implemented("NavigationStartingArgs.get_RequestHeaders");
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override {
    *value = cancel_;
    return call("NavigationStartingArgs.get_Cancel");
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    const HRESULT result = call("NavigationStartingArgs.put_Cancel", std::to_string(value));
    if (SUCCEEDED(result)) cancel_ = value;
    return result;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    *id = id_;
    return call("NavigationStartingArgs.get_NavigationId");
  }
  bool cancelled() const { return cancel_; }

 protected:
  bool offers(REFIID id) override { return IsEqualIID(id, wv::IID_ICoreWebView2NavigationStartingEventArgs); }

 private:
  std::wstring uri_;
  bool user_initiated_;
  UINT64 id_;
  BOOL cancel_ = FALSE;
};

class NavigationCompletedArgs final : public Object<wv::ICoreWebView2NavigationCompletedEventArgs> {
 public:
  NavigationCompletedArgs(bool success, int error_status, UINT64 id)
      : success_(success), error_status_(error_status), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override {
    *value = success_;
    return call("NavigationCompletedArgs.get_IsSuccess");
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(wv::COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
    *status = static_cast<wv::COREWEBVIEW2_WEB_ERROR_STATUS>(error_status_);
    return call("NavigationCompletedArgs.get_WebErrorStatus");
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    *id = id_;
    return call("NavigationCompletedArgs.get_NavigationId");
  }

 protected:
  bool offers(REFIID id) override { return IsEqualIID(id, wv::IID_ICoreWebView2NavigationCompletedEventArgs); }

 private:
  bool success_;
  int error_status_;
  UINT64 id_;
};

class NewWindowArgs final : public Object<wv::ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = allocated(uri_);
    return call("NewWindowArgs.get_Uri");
  }
  HRESULT STDMETHODCALLTYPE put_NewWindow(wv::ICoreWebView2*) override {
    return not_implemented("NewWindowArgs.put_NewWindow");
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(wv::ICoreWebView2**) override {
    return not_implemented("NewWindowArgs.get_NewWindow");
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    const HRESULT result = call("NewWindowArgs.put_Handled", std::to_string(value));
    if (SUCCEEDED(result)) handled_ = value;
    return result;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
    *value = handled_;
    return call("NewWindowArgs.get_Handled");
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    *value = TRUE;
    return call("NewWindowArgs.get_IsUserInitiated");
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(wv::ICoreWebView2Deferral**) override {
    return not_implemented("NewWindowArgs.GetDeferral");
  }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(wv::ICoreWebView2WindowFeatures**) override {
    return not_implemented("NewWindowArgs.get_WindowFeatures");
  }
  bool handled() const { return handled_; }

 protected:
  bool offers(REFIID id) override { return IsEqualIID(id, wv::IID_ICoreWebView2NewWindowRequestedEventArgs); }

 private:
  std::wstring uri_;
  BOOL handled_ = FALSE;
};

class Request final : public Object<wv::ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = allocated(uri_);
    return call("Request.get_Uri");
  }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR) override { return not_implemented("Request.put_Uri"); }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    *method = allocated(L"GET");
    return call("Request.get_Method");
  }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override { return not_implemented("Request.put_Method"); }
  HRESULT STDMETHODCALLTYPE get_Content(IStream**) override { return not_implemented("Request.get_Content"); }
  HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return not_implemented("Request.put_Content"); }
  HRESULT STDMETHODCALLTYPE get_Headers(wv::ICoreWebView2HttpRequestHeaders**) override {
    return not_implemented("Request.get_Headers");
  }

 protected:
  bool offers(REFIID id) override { return IsEqualIID(id, wv::IID_ICoreWebView2WebResourceRequest); }

 private:
  std::wstring uri_;
};

class Response final : public Object<wv::ICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, LPCWSTR headers)
      : content_(content), status_(status), headers_(headers != nullptr ? utf8(headers) : std::string()) {
    if (content_ != nullptr) content_->AddRef();
  }
  ~Response() override {
    if (content_ != nullptr) content_->Release();
  }
  HRESULT STDMETHODCALLTYPE get_Content(IStream**) override { return not_implemented("Response.get_Content"); }
  HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return not_implemented("Response.put_Content"); }
  HRESULT STDMETHODCALLTYPE get_Headers(wv::ICoreWebView2HttpResponseHeaders**) override {
    return not_implemented("Response.get_Headers");
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
    *status = status_;
    return call("Response.get_StatusCode");
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int) override { return not_implemented("Response.put_StatusCode"); }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR*) override { return not_implemented("Response.get_ReasonPhrase"); }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR) override { return not_implemented("Response.put_ReasonPhrase"); }

  // What the page receives: the status, the body's size and the headers.
  ResourceAnswer answer() const {
    ResourceAnswer answer{true, true, status_, 0, headers_};
    ULARGE_INTEGER end{};
    if (content_ != nullptr && SUCCEEDED(content_->Seek({}, STREAM_SEEK_END, &end)))
      answer.size = static_cast<std::size_t>(end.QuadPart);
    return answer;
  }

 protected:
  bool offers(REFIID id) override { return IsEqualIID(id, wv::IID_ICoreWebView2WebResourceResponse); }

 private:
  IStream* content_;
  int status_;
  std::string headers_;
};

class ResourceArgs final : public Object<wv::ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit ResourceArgs(std::wstring uri) : request_(new Request(std::move(uri))) {}
  ~ResourceArgs() override {
    request_->Release();
    if (response_ != nullptr) response_->Release();
  }
  HRESULT STDMETHODCALLTYPE get_Request(wv::ICoreWebView2WebResourceRequest** request) override {
    const HRESULT result = call("ResourceArgs.get_Request");
    request_->AddRef();
    *request = request_;
    return result;
  }
  HRESULT STDMETHODCALLTYPE get_Response(wv::ICoreWebView2WebResourceResponse**) override {
    return not_implemented("ResourceArgs.get_Response");
  }
  HRESULT STDMETHODCALLTYPE put_Response(wv::ICoreWebView2WebResourceResponse* response) override {
    const HRESULT result = call("ResourceArgs.put_Response");
    if (FAILED(result)) return result;
    if (response != nullptr) response->AddRef();
    if (response_ != nullptr) response_->Release();
    // Only the environment makes responses, so each is one of ours.
    response_ = static_cast<Response*>(response);
    return result;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(wv::ICoreWebView2Deferral**) override {
    return not_implemented("ResourceArgs.GetDeferral");
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(wv::COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    *context = wv::COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL;
    return call("ResourceArgs.get_ResourceContext");
  }
  ResourceAnswer answer() const {
    if (response_ != nullptr) return response_->answer();
    ResourceAnswer none;
    none.filtered = true;
    return none;
  }

 protected:
  bool offers(REFIID id) override { return IsEqualIID(id, wv::IID_ICoreWebView2WebResourceRequestedEventArgs); }

 private:
  Request* request_;
  Response* response_ = nullptr;
};

class MessageArgs final : public Object<wv::ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::wstring source, std::wstring json) : source_(std::move(source)), json_(std::move(json)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override {
    *source = allocated(source_);
    return call("MessageArgs.get_Source");
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
    *json = allocated(json_);
    return call("MessageArgs.get_WebMessageAsJson");
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    *text = nullptr;
    // The page posts objects, never a bare string.
    call("MessageArgs.TryGetWebMessageAsString");
    return E_INVALIDARG;
  }

 protected:
  bool offers(REFIID id) override { return IsEqualIID(id, wv::IID_ICoreWebView2WebMessageReceivedEventArgs); }

 private:
  std::wstring source_;
  std::wstring json_;
};

class ProcessFailedArgs final : public Object<wv::ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(int kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(wv::COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    *kind = static_cast<wv::COREWEBVIEW2_PROCESS_FAILED_KIND>(kind_);
    return call("ProcessFailedArgs.get_ProcessFailedKind");
  }

 protected:
  bool offers(REFIID id) override { return IsEqualIID(id, wv::IID_ICoreWebView2ProcessFailedEventArgs); }

 private:
  int kind_;
};

class AcceleratorArgs final : public Object<wv::ICoreWebView2AcceleratorKeyPressedEventArgs> {
 public:
  explicit AcceleratorArgs(UINT key) : key_(key) {}
  HRESULT STDMETHODCALLTYPE get_KeyEventKind(wv::COREWEBVIEW2_KEY_EVENT_KIND* kind) override {
    *kind = static_cast<wv::COREWEBVIEW2_KEY_EVENT_KIND>(0);  // KEY_DOWN
    return call("AcceleratorArgs.get_KeyEventKind");
  }
  HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* key) override {
    *key = key_;
    return call("AcceleratorArgs.get_VirtualKey");
  }
  HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT* lparam) override {
    *lparam = 1;
    return call("AcceleratorArgs.get_KeyEventLParam");
  }
  HRESULT STDMETHODCALLTYPE get_PhysicalKeyStatus(wv::COREWEBVIEW2_PHYSICAL_KEY_STATUS* status) override {
    *status = {1, 0, FALSE, FALSE, FALSE, FALSE};
    return call("AcceleratorArgs.get_PhysicalKeyStatus");
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
    *value = handled_;
    return call("AcceleratorArgs.get_Handled");
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    const HRESULT result = call("AcceleratorArgs.put_Handled", std::to_string(value));
    if (SUCCEEDED(result)) handled_ = value;
    return result;
  }
  bool handled() const { return handled_; }

 protected:
  bool offers(REFIID id) override { return IsEqualIID(id, wv::IID_ICoreWebView2AcceleratorKeyPressedEventArgs); }

 private:
  UINT key_;
  BOOL handled_ = FALSE;
};

}  // namespace

wv::ICoreWebView2NavigationStartingEventArgs* new_navigation_starting_args(const std::wstring& uri, bool user_initiated,
                                                                           UINT64 id) {
  return new NavigationStartingArgs(uri, user_initiated, id);
}
bool cancelled(wv::ICoreWebView2NavigationStartingEventArgs* args) {
  return static_cast<NavigationStartingArgs*>(args)->cancelled();
}
wv::ICoreWebView2NavigationCompletedEventArgs* new_navigation_completed_args(bool success, int error_status,
                                                                             UINT64 id) {
  return new NavigationCompletedArgs(success, error_status, id);
}
wv::ICoreWebView2NewWindowRequestedEventArgs* new_new_window_args(const std::wstring& uri) {
  return new NewWindowArgs(uri);
}
bool handled(wv::ICoreWebView2NewWindowRequestedEventArgs* args) {
  return static_cast<NewWindowArgs*>(args)->handled();
}
wv::ICoreWebView2WebResourceRequestedEventArgs* new_resource_args(const std::wstring& uri) {
  return new ResourceArgs(uri);
}
ResourceAnswer response_of(wv::ICoreWebView2WebResourceRequestedEventArgs* args) {
  return static_cast<ResourceArgs*>(args)->answer();
}
wv::ICoreWebView2WebResourceResponse* new_response(IStream* content, int status, LPCWSTR headers) {
  return new Response(content, status, headers);
}
wv::ICoreWebView2WebMessageReceivedEventArgs* new_message_args(const std::wstring& source, const std::wstring& json) {
  return new MessageArgs(source, json);
}
wv::ICoreWebView2ProcessFailedEventArgs* new_process_failed_args(int kind) { return new ProcessFailedArgs(kind); }
wv::ICoreWebView2AcceleratorKeyPressedEventArgs* new_accelerator_args(UINT virtual_key) {
  return new AcceleratorArgs(virtual_key);
}
bool handled(wv::ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
  return static_cast<AcceleratorArgs*>(args)->handled();
}

}  // namespace standin
