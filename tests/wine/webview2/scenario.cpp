// The page and the test's script. A scenario file holds one line each:
//   fail NAME               mode: the launcher's call NAME (as recorded,
//                           e.g. Settings.put_AreDevToolsEnabled) gives E_FAIL
//   fail_first_navigation   mode: the first page load does not succeed
//   crash_first_load        mode: the renderer goes away during the first
//                           page load, which never completes
//   settings_level N        mode: the settings offer ICoreWebView2SettingsN
//                           at most (default 5)
//   controller_level N      mode: the controller offers
//                           ICoreWebView2ControllerN at most (default 3)
// and the steps, run in order once the first page has loaded:
//   message JSON            the page posts JSON (as the bridge script does)
//   message_from URI JSON   a document at URI (a frame) posts JSON
//   script TEXT             waits for an ExecuteScript holding TEXT after
//                           the text the last such step saw
//   call NAME[|NAME...]     waits for one of these calls, made since the
//                           step before began (it may have caused it)
//   navigate URI            the page navigates (a link the player follows)
//   frame_navigate URI      a frame in the page navigates
//   new_window URI          the page asks for a new window
//   resource URI            the page requests a file
//   key [ctrl+][shift+][alt+]VK  an accelerator key (a number) is pressed
//   crash renderer|browser  the renderer or the browser process goes away
//   fail_now NAME           from here on the call NAME gives E_FAIL
//   dpi N W H               Windows moves the window to a monitor of N DPI:
//                           WM_DPICHANGED with a suggested W x H rectangle
//   second_start            the launcher's executable started again (its
//                           record beside ours, no scenario): its status,
//                           and whether this window is shown and in front
//   wait MS
// A wait gives up after 20 s: "page: timeout …" in the record, and the
// steps stop there. Lines starting with # are comments.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "standin.h"

namespace standin {

namespace {

constexpr unsigned WAIT_LIMIT_MS = 20000;
// COREWEBVIEW2_WEB_ERROR_STATUS: a page that cannot be reached, a navigation cancelled.
constexpr int CANNOT_CONNECT = 12;
constexpr int OPERATION_CANCELED = 14;

struct Step {
  std::string verb;
  std::string argument;
};

struct Scenario {
  std::set<std::string> failing_calls;
  bool fail_first_navigation = false;
  bool crash_first_load = false;
  int settings_level = 5;
  int controller_level = 3;
  std::vector<Step> steps;

  // Where the steps are: the next one to run, and what the running one waits for.
  bool started = false;
  std::size_t next = 0;
  std::string waiting_verb;
  std::vector<std::string> waiting_for;
  unsigned wait_number = 0;
  std::vector<std::string> scripts;
  // Where the last `script` step's text ended: a script, and a place in it
  // (the launcher may join several call-outs into one script).
  std::size_t seen_script = 0;
  std::size_t seen_offset = 0;
  // The launcher's calls, and where the last step began among them.
  std::vector<std::string> calls;
  std::size_t step_began = 0;

  std::wstring source;  // the page's address once loaded
  int loads = 0;
  bool closed = false;
};

Scenario scenario;

WNDPROC launcher_procedure = nullptr;
HWND window = nullptr;

// The launcher's executable once more, as the player would start it again,
// waited for (10 s at most): "status=N shown=0|1 front=0|1".
std::string second_start() {
  wchar_t exe[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  const std::wstring record_path = test_file(L"QUELVAR_STANDIN_RECORD", L"record.txt") + L".second";
  SetEnvironmentVariableW(L"QUELVAR_STANDIN_RECORD", record_path.c_str());
  SetEnvironmentVariableW(L"QUELVAR_STANDIN_SCENARIO", (record_path + L".scenario").c_str());
  std::wstring command = L"\"" + std::wstring(exe) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(exe, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return "failed";
  // The first window's thread is this one: its messages must flow meanwhile.
  DWORD status = STILL_ACTIVE;
  const ULONGLONG until = GetTickCount64() + 10000;
  while (GetTickCount64() < until) {
    if (MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, 100, QS_ALLINPUT) == WAIT_OBJECT_0) break;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  GetExitCodeProcess(process.hProcess, &status);
  if (status == STILL_ACTIVE) TerminateProcess(process.hProcess, 9);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return (status == STILL_ACTIVE ? std::string("status=running") : "status=" + std::to_string(status)) +
         " shown=" + (IsWindowVisible(window) && !IsIconic(window) ? "1" : "0") +
         " front=" + (GetForegroundWindow() == window ? "1" : "0");
}
// The launcher's window, seen from here: a drag must come after the
// message's handler has returned (a move loop inside it is reentrancy the
// runtime does not support), and is not carried out, since no button is
// held; a minimize is recorded.
LRESULT CALLBACK watched_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCLBUTTONDOWN && wparam == HTCAPTION) {
    record(std::string("page: window drag ") +
           (running_handler() != nullptr ? "inside the handler" : "after the handler"));
    return 0;
  }
  if (message == WM_SIZE && wparam == SIZE_MINIMIZED) record("page: window minimized");
  return CallWindowProcW(launcher_procedure, hwnd, message, wparam, lparam);
}

void run_next_step();

// The last step's end is recorded at once: after a step that closes the
// window, nothing posted would run.
void step_done() {
  if (scenario.next < scenario.steps.size()) {
    post(run_next_step);
  } else {
    record("page: scenario done");
  }
}

void start_wait(const std::string& verb, std::vector<std::string> texts) {
  scenario.waiting_verb = verb;
  scenario.waiting_for = std::move(texts);
  const unsigned number = ++scenario.wait_number;
  post(
      [number] {
        if (scenario.waiting_verb.empty() || scenario.wait_number != number) return;
        std::string texts;
        for (const auto& text : scenario.waiting_for) texts += (texts.empty() ? "" : "|") + text;
        record("page: timeout waiting for " + scenario.waiting_verb + " " + texts);
        scenario.waiting_verb.clear();
      },
      WAIT_LIMIT_MS);
}

void end_wait(const std::string& seen) {
  record("page: seen " + scenario.waiting_verb + " " + seen);
  scenario.waiting_verb.clear();
  step_done();
}

// Scripts from the last one a `script` step saw on, in order.
void look_at_scripts() {
  if (scenario.waiting_verb != "script") return;
  const std::string& text = scenario.waiting_for[0];
  for (std::size_t i = scenario.seen_script; i < scenario.scripts.size(); ++i) {
    const auto found = scenario.scripts[i].find(text, i == scenario.seen_script ? scenario.seen_offset : 0);
    if (found == std::string::npos) continue;
    scenario.seen_script = i;
    scenario.seen_offset = found + text.size();
    end_wait(text);
    return;
  }
}

std::vector<std::string> alternatives(const std::string& text) {
  std::vector<std::string> names;
  std::istringstream in(text);
  for (std::string name; std::getline(in, name, '|');) names.push_back(name);
  return names;
}

// A navigation the page starts itself, as when the player follows a link.
void page_follows(const std::wstring& uri, bool frame) {
  const auto answer = fire_navigation_starting(uri, frame, true);
  record(std::string("page: ") + (frame ? "frame_navigate " : "navigate ") + utf8(uri.c_str()) +
         (answer.cancelled ? " cancelled" : " allowed"));
  if (!answer.cancelled && !frame) {
    page_navigate(uri, "followed");
    return;
  }
  // As the runtime does, a cancelled navigation still completes, unsuccessfully.
  if (!frame) fire_navigation_completed(false, OPERATION_CANCELED);
  step_done();
}

// A key with its modifiers held ("ctrl+shift+82"): the launcher reads them
// with GetKeyState, which follows this thread's keyboard state.
bool press_key(const std::string& text) {
  BYTE keys[256] = {};
  std::string rest = text;
  for (const auto& [name, key] :
       {std::pair<std::string, int>{"ctrl+", VK_CONTROL}, {"shift+", VK_SHIFT}, {"alt+", VK_MENU}}) {
    if (!rest.starts_with(name)) continue;
    keys[key] = 0x80;
    rest = rest.substr(name.size());
  }
  SetKeyboardState(keys);
  const bool handled = fire_accelerator_key(std::stoul(rest, nullptr, 0));
  BYTE none[256] = {};
  SetKeyboardState(none);
  return handled;
}

void run_next_step() {
  if (scenario.closed) return;
  const Step step = scenario.steps[scenario.next++];
  const std::wstring argument = wide(step.argument);
  const std::size_t previous_step_began = scenario.step_began;
  scenario.step_began = scenario.calls.size();
  if (step.verb == "message" || step.verb == "message_from") {
    record("page: " + step.verb + " " + step.argument);
    const auto blank = argument.find(L' ');
    const bool from_page = step.verb == "message";
    fire_web_message(from_page ? scenario.source : argument.substr(0, blank),
                     from_page ? argument : argument.substr(blank + 1));
    step_done();
  } else if (step.verb == "script") {
    start_wait("script", {step.argument});
    look_at_scripts();
  } else if (step.verb == "call") {
    const auto names = alternatives(step.argument);
    for (std::size_t i = previous_step_began; i < scenario.calls.size(); ++i) {
      if (std::find(names.begin(), names.end(), scenario.calls[i]) == names.end()) continue;
      record("page: seen call " + scenario.calls[i]);
      step_done();
      return;
    }
    start_wait("call", names);
  } else if (step.verb == "navigate" || step.verb == "frame_navigate") {
    page_follows(argument, step.verb == "frame_navigate");
  } else if (step.verb == "new_window") {
    record("page: new_window " + step.argument + " handled=" + (fire_new_window(argument) ? "1" : "0"));
    step_done();
  } else if (step.verb == "resource") {
    const auto answer = fire_resource_requested(argument);
    record("page: resource " + step.argument + " -> " +
           (!answer.filtered   ? std::string("network")
            : !answer.answered ? std::string("no response")
                               : std::to_string(answer.status) + " size=" + std::to_string(answer.size) +
                                     (answer.headers.empty() ? "" : " " + one_line(answer.headers))));
    step_done();
  } else if (step.verb == "key") {
    record("page: key " + step.argument + " handled=" + (press_key(step.argument) ? "1" : "0"));
    step_done();
  } else if (step.verb == "crash") {
    record("page: crash " + step.argument);
    // COREWEBVIEW2_PROCESS_FAILED_KIND: 0 the browser process exited, 1 the render process.
    fire_process_failed(step.argument == "browser" ? 0 : 1);
    step_done();
  } else if (step.verb == "fail_now") {
    scenario.failing_calls.insert(step.argument);
    step_done();
  } else if (step.verb == "dpi") {
    std::istringstream in(step.argument);
    unsigned dpi = 0;
    int width = 0;
    int height = 0;
    in >> dpi >> width >> height;
    RECT now{};
    GetWindowRect(window, &now);
    RECT suggested{now.left, now.top, now.left + width, now.top + height};
    record("page: dpi " + step.argument);
    SendMessageW(window, 0x02E0 /* WM_DPICHANGED */, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
    step_done();
  } else if (step.verb == "second_start") {
    record("page: second start " + second_start());
    step_done();
  } else if (step.verb == "wait") {
    post(step_done, std::stoul(step.argument));
  } else {
    record("page: unknown step " + step.verb);
  }
}

}  // namespace

void load_scenario() {
  std::ifstream in(std::filesystem::path(test_file(L"QUELVAR_STANDIN_SCENARIO", L"scenario.txt")));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const auto blank = line.find(' ');
    Step step{line.substr(0, blank), blank == std::string::npos ? std::string() : line.substr(blank + 1)};
    if (step.verb == "fail") {
      scenario.failing_calls.insert(step.argument);
    } else if (step.verb == "fail_first_navigation") {
      scenario.fail_first_navigation = true;
    } else if (step.verb == "crash_first_load") {
      scenario.crash_first_load = true;
    } else if (step.verb == "settings_level") {
      scenario.settings_level = std::stoi(step.argument);
    } else if (step.verb == "controller_level") {
      scenario.controller_level = std::stoi(step.argument);
    } else {
      scenario.steps.push_back(step);
    }
  }
  record("scenario: " + std::to_string(scenario.steps.size()) + " steps, " +
         std::to_string(scenario.failing_calls.size()) + " failing calls");
}

HRESULT call(const std::string& name, const std::string& detail) {
  const bool fails = scenario.failing_calls.contains(name);
  scenario.calls.push_back(name);
  record(name + (detail.empty() ? "" : " " + detail) + (fails ? " -> E_FAIL" : ""));
  if (scenario.waiting_verb == "call" &&
      std::find(scenario.waiting_for.begin(), scenario.waiting_for.end(), name) != scenario.waiting_for.end()) {
    // The next step after the call has been answered, as the page would see its effect.
    scenario.waiting_verb.clear();
    post([name] {
      record("page: seen call " + name);
      step_done();
    });
  }
  return fails ? E_FAIL : S_OK;
}

HRESULT not_implemented(const std::string& name) {
  record(name + " -> E_NOTIMPL");
  return E_NOTIMPL;
}

void page_navigate(const std::wstring& uri, const char* how) {
  post([uri, how = std::string(how)] {
    if (scenario.closed) return;
    // A navigation the launcher started (Navigate, Reload) asks the launcher first, like any other.
    if (how != "followed" && fire_navigation_starting(uri, false, false).cancelled) {
      record("page: " + how + " " + utf8(uri.c_str()) + " cancelled");
      fire_navigation_completed(false, OPERATION_CANCELED);
      return;
    }
    record("page: settings " + settings_summary());
    if (scenario.loads == 0 && scenario.crash_first_load) {
      ++scenario.loads;
      record("page: crash renderer while loading " + utf8(uri.c_str()));
      fire_process_failed(1);
      return;
    }
    const auto answer = fire_resource_requested(uri);
    bool success = answer.filtered && answer.answered && answer.status == 200;
    if (scenario.loads++ == 0 && scenario.fail_first_navigation) success = false;
    record("page: load " + utf8(uri.c_str()) + " -> " +
           (!answer.filtered ? std::string("network") : std::to_string(answer.status)) +
           (success ? " loaded" : " failed"));
    if (success) scenario.source = uri;
    fire_navigation_completed(success, success ? 0 : CANNOT_CONNECT);
    if (how == "followed") {
      step_done();
    } else if (success && !scenario.started) {
      scenario.started = true;
      step_done();
    }
  });
}

void page_close() { scenario.closed = true; }

void page_script(const std::string& script) {
  scenario.scripts.push_back(script);
  look_at_scripts();
}

bool settings_level_offered(int level) { return level <= scenario.settings_level; }

bool controller_level_offered(int level) { return level <= scenario.controller_level; }

void watch_window(HWND launcher_window) {
  if (launcher_procedure != nullptr || !IsWindow(launcher_window)) return;
  window = launcher_window;
  launcher_procedure =
      reinterpret_cast<WNDPROC>(SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(watched_procedure)));
}

}  // namespace standin
