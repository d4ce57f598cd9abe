// Work for later on the thread that created the environment (the
// launcher's window thread), carried by a message-only window's messages:
// the runtime's callbacks come the same way, from the thread's message loop.
#include <deque>
#include <map>

#include "standin.h"

namespace standin {

namespace {

constexpr UINT WM_POSTED = WM_APP + 7;

HWND mailbox = nullptr;
std::deque<std::function<void()>> posted;
std::map<UINT_PTR, std::function<void()>> timers;
UINT_PTR next_timer = 1;
const char* running = nullptr;

LRESULT CALLBACK mailbox_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_POSTED && !posted.empty()) {
    auto work = std::move(posted.front());
    posted.pop_front();
    work();
    return 0;
  }
  if (message == WM_TIMER) {
    KillTimer(hwnd, wparam);
    auto found = timers.find(wparam);
    if (found == timers.end()) return 0;
    auto work = std::move(found->second);
    timers.erase(found);
    work();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

void post(std::function<void()> work, unsigned ms) {
  if (mailbox == nullptr) {
    WNDCLASSW mailbox_class{};
    mailbox_class.lpfnWndProc = mailbox_procedure;
    mailbox_class.hInstance = GetModuleHandleW(nullptr);
    mailbox_class.lpszClassName = L"QuelvarStandInMailbox";
    RegisterClassW(&mailbox_class);
    mailbox = CreateWindowExW(0, mailbox_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              mailbox_class.hInstance, nullptr);
  }
  if (ms == 0) {
    posted.push_back(std::move(work));
    PostMessageW(mailbox, WM_POSTED, 0, 0);
    return;
  }
  const UINT_PTR id = next_timer++;
  timers[id] = std::move(work);
  SetTimer(mailbox, id, ms, nullptr);
}

void run_handler(const char* name, const std::function<void()>& invoke) {
  // Dispatched inside the handler only by a message loop there.
  post([] {
    if (running != nullptr) record(std::string("page: message loop inside the ") + running + " handler");
  });
  const char* outer = running;
  running = name;
  invoke();
  running = outer;
}

const char* running_handler() { return running; }

}  // namespace standin
