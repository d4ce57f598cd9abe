// Runs on the window's thread (the runtime's events) and on any thread for
// read_page_file: the resources are read-only for the life of the process.
#include "window/page_resources_win.h"

#include <shlwapi.h>

#include "platform/win32/support_win.h"
#include "window/com_handler_win.h"
#include "window/page_messages.h"
#include "window/webview2_policy.h"

namespace quelvar::platform {

// Generated from ui/ with the .rc file (cmake/page_bundle.cmake): each page
// file's name and the id of its RCDATA resource.
struct PageResourceEntry {
  const char* name;
  int id;
};
extern const PageResourceEntry PAGE_RESOURCES[];
extern const std::size_t PAGE_RESOURCE_COUNT;

namespace webview2 {

namespace {

// A text the runtime allocated for us, freed with CoTaskMemFree.
std::string take_text(LPWSTR text) {
  std::string utf8 = text != nullptr ? narrow(text) : std::string();
  CoTaskMemFree(text);
  return utf8;
}

// The request's address, or nullopt when it cannot be read.
std::optional<std::string> request_address(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ICoreWebView2WebResourceRequest* request = nullptr;
  if (FAILED(args->get_Request(&request)) || request == nullptr) return std::nullopt;
  LPWSTR uri = nullptr;
  const HRESULT result = request->get_Uri(&uri);
  release(request);
  if (FAILED(result) || uri == nullptr) return std::nullopt;
  return take_text(uri);
}

// The page file `address` names under the page's origin.
std::optional<std::pair<std::string, std::string_view>> page_file_at(const std::string& address) {
  if (!address.starts_with(PAGE_ORIGIN)) return std::nullopt;
  std::string path = address.substr(PAGE_ORIGIN.size() - 1);
  path = path.substr(0, path.find_first_of("?#"));
  auto name = page_file_name(path);
  if (!name) return std::nullopt;
  auto bytes = page_resource(*name);
  if (!bytes) return std::nullopt;
  return std::pair{std::move(*name), *bytes};
}

}  // namespace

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

HRESULT answer_page_request(ICoreWebView2Environment* environment, ICoreWebView2WebResourceRequestedEventArgs* args,
                            ICoreWebView2WebResourceResponse* spare_404) {
  const auto address = request_address(args);
  const auto file = address ? page_file_at(*address) : std::nullopt;
  ICoreWebView2WebResourceResponse* response = nullptr;
  if (file) {
    IStream* stream =
        SHCreateMemStream(reinterpret_cast<const BYTE*>(file->second.data()), static_cast<UINT>(file->second.size()));
    const std::wstring headers = L"Content-Type: " + widen(page_mime_type(file->first));
    if (stream != nullptr &&
        FAILED(environment->CreateWebResourceResponse(stream, 200, L"OK", headers.c_str(), &response)))
      release(response);
    release(stream);
  }
  if (response == nullptr && FAILED(environment->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", &response)))
    release(response);
  if (response == nullptr && spare_404 != nullptr) {
    response = spare_404;
    response->AddRef();
  }
  if (response == nullptr) return E_POINTER;
  const HRESULT result = args->put_Response(response);
  release(response);
  return result;
}

}  // namespace webview2

std::optional<PageFile> read_page_file(std::string_view path, const std::string& folder) {
  const auto name = folder.empty() ? page_file_name(path) : std::nullopt;
  const auto bytes = name ? webview2::page_resource(*name) : std::nullopt;
  if (!bytes) return std::nullopt;
  return PageFile{std::string(*bytes), page_mime_type(*name)};
}

}  // namespace quelvar::platform
