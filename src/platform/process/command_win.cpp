// Threads: run_shell_query reads the query's output on a thread of its own,
// joined before it returns; that thread alone appends to the output.
// clang-format off
#include <windows.h>
#include <dxgi.h>
// clang-format on

#include <thread>

#include "platform/process/command.h"
#include "platform/win32/support_win.h"

namespace quelvar::platform {

const char* const VIDEO_ADAPTER_QUERY = "wmic path win32_videocontroller get name";

namespace {

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ~Handle() {
    if (h != nullptr) CloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

// The system folder (System32), where the interpreter lies; empty when the
// system does not say.
std::wstring system_folder() {
  wchar_t folder[MAX_PATH];
  const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return std::wstring(folder, n);
}

// A job that ends every process in it once closed: the time limit then ends
// wmic along with cmd.
HANDLE make_job() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

}  // namespace

CommandResult run_shell_query(const std::string& command_line, std::chrono::milliseconds limit) {
  CommandResult result;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The interpreter by its full path, never through the search order (a
  // "cmd.exe" planted in the game folder is never run), and started in the
  // system folder: cmd looks for the query's program in its current folder
  // first, and a "wmic.bat" there would run in its place.
  const std::wstring system = system_folder();
  if (system.empty()) return result;
  const std::wstring cmd = system + L"\\cmd.exe";

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_raw = nullptr, write_raw = nullptr;
  if (!CreatePipe(&read_raw, &write_raw, &inherit, 0)) return result;
  Handle read_end(read_raw), write_end(write_raw);
  SetHandleInformation(read_end.h, HANDLE_FLAG_INHERIT, 0);
  // wmic reads its input when that is a pipe; the null device ends it at once.
  Handle null_device(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 OPEN_EXISTING, 0, nullptr));
  if (null_device.h == nullptr) return result;
  Handle job(make_job());
  if (job.h == nullptr) return result;

  // Only these two handles reach the child, however many other threads are
  // making inheritable handles at the same moment.
  HANDLE inherited[] = {write_end.h, null_device.h};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::string storage(size, '\0');
  auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return result;
  const bool listed = UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                sizeof inherited, nullptr, nullptr);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_device.h;
  startup.StartupInfo.hStdOutput = write_end.h;
  startup.StartupInfo.hStdError = null_device.h;
  startup.lpAttributeList = attributes;

  std::wstring line = widen(windows_query_command_line(narrow(cmd), command_line));
  PROCESS_INFORMATION process{};
  // Suspended until it is in the job, so nothing it starts escapes it.
  const BOOL started = listed && CreateProcessW(cmd.c_str(), line.data(), nullptr, nullptr, TRUE,
                                                CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT |
                                                    CREATE_UNICODE_ENVIRONMENT,
                                                nullptr, system.c_str(), &startup.StartupInfo, &process);
  DeleteProcThreadAttributeList(attributes);
  if (!started) return result;
  Handle child(process.hProcess), thread(process.hThread);
  if (!AssignProcessToJobObject(job.h, child.h)) {
    TerminateProcess(child.h, 1);
    return result;
  }
  ResumeThread(thread.h);
  // Our copy closed, the pipe ends when the job's processes are gone.
  CloseHandle(write_end.h);
  write_end.h = nullptr;

  std::string output;
  std::thread reader([&output, pipe = read_end.h] {
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got > 0) output.append(buf, got);
  });
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  const DWORD wait = WaitForSingleObject(child.h, left.count() > 0 ? static_cast<DWORD>(left.count()) : 0);
  DWORD code = 0;
  const bool finished = wait == WAIT_OBJECT_0 && GetExitCodeProcess(child.h, &code);
  // Whatever cmd left running ends here, which also closes the pipe.
  TerminateJobObject(job.h, 1);
  reader.join();
  if (!finished) {
    result.status = CommandResult::Status::timed_out;
    return result;
  }
  result.status = CommandResult::Status::finished;
  result.exit_code = static_cast<int>(code);
  result.output = std::move(output);
  return result;
}

std::optional<std::string> list_adapters_directly() {
  IDXGIFactory1* factory = nullptr;
  if (FAILED(CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory)))) return std::nullopt;
  std::vector<std::string> names;
  IDXGIAdapter1* adapter = nullptr;
  for (UINT i = 0; SUCCEEDED(factory->EnumAdapters1(i, &adapter)); ++i) {
    DXGI_ADAPTER_DESC1 description{};
    // The software rasterizer is no adapter that wmic would list.
    if (SUCCEEDED(adapter->GetDesc1(&description)) && (description.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) == 0)
      names.push_back(narrow(std::wstring_view(description.Description, wcsnlen(description.Description, 128))));
    adapter->Release();
  }
  factory->Release();
  return adapter_listing(names);
}

}  // namespace quelvar::platform
