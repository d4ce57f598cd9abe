// A TCP relay that behaves like a player's access link for benchmarks: it
// adds a round-trip time to every exchange (half each way, and one whole
// for the connection's set-up) and holds everything the server sends to all
// clients together to one rate, as a last mile shared by the launcher's
// connections would.
//   relay LISTEN_PORT TARGET_HOST:TARGET_PORT [--rtt-ms N] [--rate-mbit N]
//         [--buffer-kib N]
// Listens on 127.0.0.1. --rate-mbit 0 (the default) is no limit; the
// buffer is what the link holds per connection and direction before the
// sender is held back (default 1024 KiB).
// The bytes delivered each way, all connections together, go to stderr as
//   relay: delivered <server to client> bytes down, <client to server> bytes up
// on SIGUSR1 (it goes on) and on SIGTERM or SIGINT (it then exits 0).
//
// Threads: the main thread accepts; each connection has a reader and a
// writer thread per direction, detached (a connection lives until its ends
// close it; the last thread out closes both sockets); one more waits for the
// signals, which every other thread blocks. A direction's queue is guarded
// by its own mutex; the shared link's clock by LINK.mutex; the totals are
// atomic.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;

struct Settings {
  Duration one_way{};
  Duration set_up{};
  double bytes_per_second = 0;  // 0: no limit
  std::size_t buffer = 1 << 20;
};
Settings SETTINGS;

// The shared bottleneck: when it is next free to send.
struct Link {
  std::mutex mutex;
  Clock::time_point free_at{};
} LINK;

// Bytes written to the far end, per way, since the start.
std::atomic<std::uint64_t> DELIVERED_DOWN{0}, DELIVERED_UP{0};

// Bytes read per piece: small enough that a piece takes ~1 ms at 100 Mbit/s.
constexpr std::size_t PIECE = 16 * 1024;

struct Piece {
  Clock::time_point due;
  std::vector<char> bytes;
};

// One direction: what was read from `from`, each piece due at the far end
// at its time, written to `to`.
struct Direction {
  int from = -1, to = -1;
  bool shaped = false;  // server to client: through the shared link
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Piece> queue;
  std::size_t queued = 0;
  bool ended = false;   // the reader saw the end or an error
  bool broken = false;  // the writer failed: stop reading
};

struct Connection {
  int client = -1, server = -1;
  Direction up, down;
  ~Connection() {
    ::close(client);
    ::close(server);
  }
};

Clock::time_point due_time(std::size_t bytes, bool shaped) {
  const auto now = Clock::now();
  if (!shaped || SETTINGS.bytes_per_second <= 0) return now + SETTINGS.one_way;
  std::lock_guard lock(LINK.mutex);
  const auto start = std::max(now, LINK.free_at);
  LINK.free_at = start + std::chrono::duration_cast<Duration>(
                             std::chrono::duration<double>(double(bytes) / SETTINGS.bytes_per_second));
  return LINK.free_at + SETTINGS.one_way;
}

void read_side([[maybe_unused]] std::shared_ptr<Connection> keep, Direction& d) {
  std::vector<char> buffer(PIECE);
  for (;;) {
    {
      std::unique_lock lock(d.mutex);
      d.changed.wait(lock, [&] { return d.broken || d.queued < SETTINGS.buffer; });
      if (d.broken) break;
    }
    const ssize_t n = ::recv(d.from, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    Piece piece{due_time(static_cast<std::size_t>(n), d.shaped), {buffer.begin(), buffer.begin() + n}};
    std::lock_guard lock(d.mutex);
    d.queued += piece.bytes.size();
    d.queue.push_back(std::move(piece));
    d.changed.notify_all();
  }
  std::lock_guard lock(d.mutex);
  d.ended = true;
  d.changed.notify_all();
}

bool send_all(int fd, const std::vector<char>& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

void write_side([[maybe_unused]] std::shared_ptr<Connection> keep, Direction& d) {
  for (;;) {
    Piece piece;
    {
      std::unique_lock lock(d.mutex);
      d.changed.wait(lock, [&] { return !d.queue.empty() || d.ended; });
      if (d.queue.empty()) break;
      piece = std::move(d.queue.front());
      d.queue.pop_front();
    }
    std::this_thread::sleep_until(piece.due);
    const bool sent = send_all(d.to, piece.bytes);
    if (sent) (d.shaped ? DELIVERED_DOWN : DELIVERED_UP) += piece.bytes.size();
    std::lock_guard lock(d.mutex);
    d.queued -= piece.bytes.size();
    d.changed.notify_all();
    if (!sent) {
      d.broken = true;
      ::shutdown(d.from, SHUT_RD);  // wakes the reader
      break;
    }
  }
  ::shutdown(d.to, SHUT_WR);
}

int connect_to(const std::string& host, const std::string& port) {
  addrinfo hints{}, *found = nullptr;
  hints.ai_socktype = SOCK_STREAM;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

void serve(int client, std::string host, std::string port) {
  const int server = connect_to(host, port);
  if (server < 0) {
    std::fprintf(stderr, "relay: cannot reach %s:%s\n", host.c_str(), port.c_str());
    ::close(client);
    return;
  }
  const int on = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // The handshake's round trip on a real link: nothing passes before it.
  std::this_thread::sleep_for(SETTINGS.set_up);
  auto c = std::make_shared<Connection>();
  c->client = client;
  c->server = server;
  c->up.from = client, c->up.to = server;
  c->down.from = server, c->down.to = client, c->down.shaped = true;
  // Detached: each holds the connection, which closes when the last ends.
  std::thread(read_side, c, std::ref(c->up)).detach();
  std::thread(write_side, c, std::ref(c->up)).detach();
  std::thread(read_side, c, std::ref(c->down)).detach();
  std::thread(write_side, c, std::ref(c->down)).detach();
}

void report_totals() {
  std::fprintf(stderr, "relay: delivered %llu bytes down, %llu bytes up\n",
               static_cast<unsigned long long>(DELIVERED_DOWN.load()),
               static_cast<unsigned long long>(DELIVERED_UP.load()));
  std::fflush(stderr);
}

// Detached: lives as long as the process; a stop ends the process from here.
void wait_for_signals(sigset_t signals) {
  for (;;) {
    int signal = 0;
    if (sigwait(&signals, &signal) != 0) continue;
    report_totals();
    if (signal != SIGUSR1) std::_Exit(0);
  }
}

bool number(const char* text, double& out) {
  const char* end = text + std::strlen(text);
  const auto [at, ec] = std::from_chars(text, end, out);
  return ec == std::errc() && at == end && out >= 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: relay LISTEN_PORT TARGET_HOST:TARGET_PORT [--rtt-ms N] [--rate-mbit N] [--buffer-kib N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::vector<std::string> positional;
  double rtt_ms = 0, rate_mbit = 0, buffer_kib = 1024;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    double* slot = a == "--rtt-ms"       ? &rtt_ms
                   : a == "--rate-mbit"  ? &rate_mbit
                   : a == "--buffer-kib" ? &buffer_kib
                                         : nullptr;
    if (slot != nullptr) {
      if (i + 1 >= argc || !number(argv[++i], *slot)) return usage();
    } else if (a.starts_with("-")) {
      return usage();
    } else {
      positional.push_back(a);
    }
  }
  double port_value = 0;
  const auto colon = positional.size() == 2 ? positional[1].rfind(':') : std::string::npos;
  if (colon == std::string::npos || !number(positional[0].c_str(), port_value) || port_value > 65535 || buffer_kib < 16)
    return usage();
  const std::string host = positional[1].substr(0, colon), port = positional[1].substr(colon + 1);
  const auto half = std::chrono::duration<double, std::milli>(rtt_ms / 2);
  SETTINGS.one_way = std::chrono::duration_cast<Duration>(half);
  SETTINGS.set_up = std::chrono::duration_cast<Duration>(half * 2);
  SETTINGS.bytes_per_second = rate_mbit * 1e6 / 8;
  SETTINGS.buffer = static_cast<std::size_t>(buffer_kib * 1024);
  std::signal(SIGPIPE, SIG_IGN);
  // Blocked before any thread starts, so only the waiting thread takes them.
  sigset_t signals;
  sigemptyset(&signals);
  for (const int s : {SIGUSR1, SIGTERM, SIGINT}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread(wait_for_signals, signals).detach();

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port_value));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 128) != 0) {
    std::perror("relay: listen");
    return 1;
  }
  std::fprintf(stderr, "relay: 127.0.0.1:%d -> %s:%s, rtt %.1f ms, rate %s\n", static_cast<int>(port_value),
               host.c_str(), port.c_str(), rtt_ms,
               rate_mbit > 0 ? (std::to_string(rate_mbit) + " Mbit/s").c_str() : "unlimited");
  for (;;) {
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR) continue;
      std::perror("relay: accept");
      return 1;
    }
    // Detached: the set-up delay must not hold up the next accept.
    std::thread(serve, client, host, port).detach();
  }
}
