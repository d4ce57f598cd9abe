// The patch hosts of one check or run: those still in use, in order of
// preference, and the choice of the host that serves the release's own
// files (version file, list).
//
// Threads: one HostSet is shared by the check or run and its transfer
// workers; `mutex_` guards `active_`. The notice is called without it held.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "net/server.h"

namespace quelvar::patch {

// How long a host may take to connect or answer while another host could
// serve in its place: a dead preferred host costs a player little.
inline constexpr int HOST_PROBE_TIMEOUT = 5;

class HostSet {
 public:
  // Told once per host set aside, with a short reason.
  using Notice = std::function<void(const std::string& host, const std::string& reason)>;

  // Every host of `server` is in use at first.
  explicit HostSet(net::Server server, Notice notice = {});
  HostSet(const HostSet&) = delete;
  HostSet& operator=(const HostSet&) = delete;

  // `server` aimed at the host for worker `slot`: the hosts in use, taken
  // in turn, so the workers' connections spread over them.
  net::Server for_slot(std::size_t slot) const;
  // The hosts in use, the preferred first.
  std::vector<std::string> active() const;

  // Leaves `host` out for the rest of the run unless it is the last host
  // in use, which then serves as a single host would. True when `host` is
  // (now or already) out, so the next attempt goes elsewhere.
  bool set_aside(const std::string& host, const std::string& reason);

 private:
  const net::Server server_;
  const Notice notice_;
  mutable std::mutex mutex_;
  std::vector<std::string> active_;
};

// The short reason a log line gives for setting a host aside after `e`:
// "no se pudo conectar", "HTTP 503", "respuesta interrumpida".
std::string host_failure_reason(const std::exception& e);

// Fetches the server's version file into `dest` from the first host in use
// that answers, in order, setting aside each that does not while another
// remains; a host with another behind it has HOST_PROBE_TIMEOUT seconds,
// the last one the usual TIMEOUT. Returns the server aimed at the host
// that answered: the list of the same release comes from there. With one
// host this is download_file; the last host's failure goes to the caller.
net::Server download_version_file(HostSet& hosts, const std::string& dest);

// A version file as one host served it, fetched into the game folder's
// tempversion.dat and read once (read_server_file): the release's list must
// come from `host` too.
struct ServerRelease {
  net::Server host;
  std::string version_file;
};

// download_version_file into game_dir's tempversion.dat, then its bytes.
ServerRelease fetch_version_file(HostSet& hosts, const std::string& game_dir);
// The same from `host` alone, with the usual TIMEOUT.
ServerRelease fetch_version_file(const net::Server& host, const std::string& game_dir);

}  // namespace quelvar::patch
