// The test's side of launcher_harness: starts it from its copy in a game
// folder, reads the page through its control channel and clicks the page's
// elements with real pointer events. Everything waits with a time limit and
// gives up with the launcher's output in the message.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace quelvar::testing {

class DrivenLauncher {
 public:
  using Json = nlohmann::ordered_json;
  using Environment = std::vector<std::pair<std::string, std::string>>;

  // Runs `exe` from `cwd` with `args` and `env` added to this process's
  // environment; its output goes to `output`.
  DrivenLauncher(const std::filesystem::path& exe, const std::vector<std::string>& args,
                 const std::filesystem::path& cwd, const std::filesystem::path& output, const Environment& env)
      : output_(output) {
    signal(SIGPIPE, SIG_IGN);  // a launcher that died answers with an error, not with our end
    int requests[2], answers[2];
    if (pipe2(requests, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");

    // Built before fork: the child may only make async-signal-safe calls.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const auto eq = entry.find('=');
      if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) vars[name] = value;
    std::vector<std::string> env_text, argv_text{exe.string()};
    for (const auto& [name, value] : vars) env_text.push_back(name + "=" + value);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> envp, argv;
    for (auto& e : env_text) envp.push_back(e.data());
    for (auto& a : argv_text) argv.push_back(a.data());
    envp.push_back(nullptr);
    argv.push_back(nullptr);
    const std::string out_path = output.string(), dir = cwd.string();

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      setpgid(0, 0);
      // Out of the way of 3 and 4 first: a pipe end may sit on either.
      const int in = fcntl(requests[0], F_DUPFD, 10), out = fcntl(answers[1], F_DUPFD, 10);
      const int log = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int null = open("/dev/null", O_RDONLY);
      if (in < 0 || out < 0 || log < 0 || null < 0 || chdir(dir.c_str()) != 0) _exit(126);
      dup2(null, STDIN_FILENO);
      dup2(log, STDOUT_FILENO);
      dup2(log, STDERR_FILENO);
      dup2(in, 3);
      dup2(out, 4);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    setpgid(pid_, pid_);
    close(requests[0]);
    close(answers[1]);
    requests_ = requests[1];
    answers_ = answers[0];
  }

  ~DrivenLauncher() { finish(std::chrono::seconds(5)); }
  DrivenLauncher(const DrivenLauncher&) = delete;
  DrivenLauncher& operator=(const DrivenLauncher&) = delete;

  // The value of `script` in the page (a JSON copy; undefined reads null).
  Json eval(const std::string& script, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    Json answer = request(Json{{"eval", script}}, limit);
    if (answer.contains("error")) throw std::runtime_error("script failed: " + answer["error"].dump() + context());
    return answer["value"];
  }

  // Whether `condition` (a script) became true within `limit`; asks every
  // 50 ms. A condition that throws (the page not there yet) is not true.
  bool wait_until(const std::string& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
      const Json answer = request(Json{{"eval", "!!(" + condition + ")"}}, std::chrono::seconds(10));
      if (answer.value("value", Json()) == true) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  // A real primary-button click at the middle of the element `selector`
  // names, which must be in view.
  void click(const std::string& selector) {
    const Json centre = eval("(() => { const e = document.querySelector(" + Json(selector).dump() +
                             "); if (!e) return null; const r = e.getBoundingClientRect();"
                             " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()");
    if (!centre.is_array()) throw std::runtime_error("no element " + selector + context());
    const Json answer = request(Json{{"click", centre}}, std::chrono::seconds(10));
    if (answer.contains("error")) throw std::runtime_error("click failed: " + answer["error"].dump() + context());
  }

  // A real key press, by X keysym name ("8", "Return").
  void key(const std::string& keysym) {
    const Json answer = request(Json{{"key", keysym}}, std::chrono::seconds(10));
    if (answer.contains("error")) throw std::runtime_error("key failed: " + answer["error"].dump() + context());
  }

  // Ends the control channel, which closes the window, and waits up to
  // `limit` for the launcher to exit. Its exit status, or -1 when it had to
  // be killed. The process group goes in any case: no web process outlives
  // the test.
  int finish(std::chrono::seconds limit = std::chrono::seconds(10)) {
    if (pid_ <= 0) return status_;
    if (requests_ >= 0) close(requests_);
    requests_ = -1;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int wait_status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid_, &wait_status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(-pid_, SIGKILL);
    if (done == 0) waitpid(pid_, &wait_status, 0);
    status_ = done == pid_ && WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    pid_ = 0;
    if (answers_ >= 0) close(answers_);
    answers_ = -1;
    return status_;
  }

  std::string output() const {
    std::ifstream in(output_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string context() const { return "\nlauncher output:\n" + output(); }

  Json request(const Json& message, std::chrono::milliseconds limit) {
    if (requests_ < 0) throw std::runtime_error("the launcher was finished");
    const std::string line = message.dump() + "\n";
    if (write(requests_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      throw std::runtime_error("the launcher is gone" + context());
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto newline = pending_.find('\n');
      if (newline != std::string::npos) {
        Json answer = Json::parse(pending_.substr(0, newline), nullptr, false);
        pending_.erase(0, newline + 1);
        if (!answer.is_object()) throw std::runtime_error("bad answer from the launcher" + context());
        return answer;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                             std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        // A late answer would pair with the next request: no further requests.
        const std::string why = "no answer from the launcher in time" + context();
        finish(std::chrono::seconds(0));
        throw std::runtime_error(why);
      }
      pollfd p{answers_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(answers_, buffer, sizeof buffer);
      if (n <= 0) throw std::runtime_error("the launcher is gone" + context());
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  std::filesystem::path output_;
  pid_t pid_ = 0;
  int requests_ = -1;
  int answers_ = -1;
  int status_ = -1;
  std::string pending_;
};

}  // namespace quelvar::testing
