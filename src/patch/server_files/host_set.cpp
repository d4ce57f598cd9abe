#include "patch/server_files/host_set.h"

#include <algorithm>
#include <utility>

#include "app/settings.h"
#include "net/https.h"
#include "patch/server_files/server_files.h"
#include "platform/files/files.h"
#include "util/path.h"
#include "util/text.h"

namespace quelvar::patch {

HostSet::HostSet(net::Server server, Notice notice)
    : server_(std::move(server)), notice_(std::move(notice)), active_(server_.hosts()) {}

net::Server HostSet::for_slot(std::size_t slot) const {
  std::lock_guard lock(mutex_);
  return server_.on(active_[slot % active_.size()]);
}

std::vector<std::string> HostSet::active() const {
  std::lock_guard lock(mutex_);
  return active_;
}

bool HostSet::set_aside(const std::string& host, const std::string& reason) {
  {
    std::lock_guard lock(mutex_);
    const auto at = std::find(active_.begin(), active_.end(), host);
    if (at == active_.end()) return true;
    if (active_.size() == 1) return false;
    active_.erase(at);
  }
  if (notice_) notice_(host, reason);
  return true;
}

std::string host_failure_reason(const std::exception& e) {
  if (const auto* status = dynamic_cast<const net::HttpStatusError*>(&e))
    return "HTTP " + std::to_string(status->status);
  if (dynamic_cast<const net::TransportError*>(&e) != nullptr) return "no se pudo conectar";
  if (dynamic_cast<const net::TransferError*>(&e) != nullptr) return "respuesta interrumpida";
  return util::first_chars(e.what(), 60);
}

net::Server download_version_file(HostSet& hosts, const std::string& dest) {
  for (;;) {
    const std::vector<std::string> active = hosts.active();
    const net::Server server = hosts.for_slot(0);
    const bool last = active.size() == 1;
    try {
      download_file(server, server.base() + std::string(REMOTE_VERSION), dest, VERSION_FILE_LIMITS,
                    last ? TIMEOUT : HOST_PROBE_TIMEOUT);
      return server;
    } catch (const platform::DiskFull&) {
      throw;  // no host's fault
    } catch (const platform::NotWritable&) {
      throw;
    } catch (const std::exception& e) {
      // The last host's failure is the check's or run's own, as with one host.
      if (last || !hosts.set_aside(server.host, host_failure_reason(e))) throw;
    }
  }
}

namespace {

std::string temp_version_in(const std::string& game_dir) {
  return util::path_text(util::to_path(game_dir) / util::to_path(LOCAL_TEMP_VERSION));
}

}  // namespace

ServerRelease fetch_version_file(HostSet& hosts, const std::string& game_dir) {
  const std::string dest = temp_version_in(game_dir);
  net::Server host = download_version_file(hosts, dest);
  return {std::move(host), read_server_file(dest)};
}

ServerRelease fetch_version_file(const net::Server& host, const std::string& game_dir) {
  const std::string dest = temp_version_in(game_dir);
  download_file(host, host.base() + std::string(REMOTE_VERSION), dest, VERSION_FILE_LIMITS);
  return {host, read_server_file(dest)};
}

}  // namespace quelvar::patch
