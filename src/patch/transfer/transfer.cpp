#include "patch/transfer/transfer.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "app/settings.h"
#include "patch/list/update_list.h"
#include "patch/server_files/host_set.h"
#include "patch/transfer/body_decode.h"
#include "patch/transfer/delta_transfer.h"
#include "patch/transfer/resume.h"
#include "patch/verify/verify.h"
#include "platform/crypto/digest.h"
#include "platform/files/files.h"
#include "platform/files/game_folder.h"
#include "util/text.h"

namespace quelvar::patch {

namespace {

struct ThreadConnection {
  std::string host;
  std::string ca_pem;
  std::unique_ptr<net::Connection> connection;
};

thread_local ThreadConnection tls_connection;

// Whether a failed write or folder creation found the disk full.
bool is_disk_full(const std::exception& e) { return dynamic_cast<const platform::DiskFull*>(&e) != nullptr; }

// The same for the exception in flight.
bool disk_full_in_flight() {
  try {
    throw;
  } catch (const std::exception& e) {
    return is_disk_full(e);
  } catch (...) {
    return false;
  }
}

// Receives one answer's body into the temporary file as it arrives, decoded
// on the way (patch/transfer/body_decode.h), so neither memory nor disk use depends
// on what the server sends beyond the entry's ceiling. With a kept part
// (patch/transfer/resume.h) a matching 206 answer is appended to it instead.
class BodyReceiver {
 public:
  BodyReceiver(platform::GameFolder& game, std::string tmp, const UpdateEntry& entry, std::uint64_t ceiling,
               std::optional<KeptPart> kept)
      : game_(game),
        tmp_(std::move(tmp)),
        entry_(entry),
        has_digest_(entry.hash.size() >= 8),
        ceiling_(ceiling),
        kept_(std::move(kept)) {}

  bool take(const net::Response& head, std::string_view chunk) {
    const bool first = received_ == 0;
    status_ = head.status;
    received_ += static_cast<std::int64_t>(chunk.size());
    if (first && kept_ && !continues(head)) {
      // Anything but the rest as asked: a 200 is the whole file from its
      // start; any other answer is given up for a request of the whole.
      if (head.status != 200) {
        restart_ = true;
        return false;
      }
      kept_.reset();
    }
    if (kept_) return append(chunk);
    // Without a digest nothing would reject an error page in the file's place.
    if (!has_digest_ && (head.status < 200 || head.status > 299)) return false;
    if (!decoder_ && !start(head)) return false;
    if (resumable_ && !recorded_) note_lead(chunk);
    if (decoder_->take(chunk)) return true;
    decoder_ok_ = false;
    return false;
  }

  std::int64_t received() const { return received_; }
  // The status of the answer taken; 0 before one arrived.
  long status() const { return status_; }
  // The attempt failed on this side (the temporary file), not the server's.
  bool failed_here() const { return failed_here_ || disk_full(); }
  // A write found the disk full.
  bool disk_full() const { return disk_full_ || (decoder_ && decoder_->disk_full()); }
  // The temporary file's way crosses a link: why, else empty.
  const std::string& crossing() const { return crossing_; }
  // The answer to a request for the rest was refused as not the rest.
  bool refused_rest() const { return restart_; }
  // After a whole answer: it was not the rest (a matching one has at least
  // a byte).
  bool rest_missing() const { return restart_ || (kept_ && received_ == 0); }
  // Whether the temporary file holds the start of the file, recorded, to be
  // taken up by a later attempt or run.
  bool keep_part() const {
    if (finished_ || restart_ || !error_.empty()) return false;
    if (kept_) return true;
    return recorded_ && decoder_ok_ && out_ && out_->size() < static_cast<std::uint64_t>(entry_.size);
  }

  // Leaves the content in the temporary file and returns its MD5; throws
  // for an archive without members and for every failure.
  std::string finish(const net::Response& head) {
    finished_ = true;
    status_ = head.status;
    if (kept_) {
      if (!error_.empty()) throw std::runtime_error(error_);
      if (kept_->file.size() != static_cast<std::uint64_t>(entry_.size)) throw std::runtime_error("resto incompleto");
      kept_->file.close();
      return kept_->md5.hex_digest();
    }
    if (!has_digest_ && (head.status < 200 || head.status > 299))
      throw std::runtime_error("HTTP " + std::to_string(head.status));
    if (!decoder_ && !start(head)) throw std::runtime_error(error_);
    DecodedBody decoded = decoder_->finish();
    decoder_.reset();
    if (decoded.disk_full) throw platform::DiskFull(decoded.error);
    if (decoded.outcome != DecodedBody::Content) throw std::runtime_error(decoded.error);
    out_->close();
    return decoded.md5;
  }

 private:
  // A 206 that carries exactly the bytes after the kept part, uncoded, of
  // the representation the part came from.
  bool continues(const net::Response& head) const {
    if (head.status != 206 || !head.content_encoding.empty()) return false;
    if (kept_->validator.starts_with('"') && !head.etag.empty() && head.etag != kept_->validator) return false;
    return range_matches(head.content_range, kept_->file.size(), static_cast<std::uint64_t>(entry_.size));
  }

  bool append(std::string_view chunk) {
    if (kept_->file.size() + chunk.size() > static_cast<std::uint64_t>(entry_.size)) {
      error_ = "resto mayor de lo esperado";
      return false;
    }
    try {
      kept_->file.write(chunk);
    } catch (const std::exception& e) {
      error_ = e.what();
      failed_here_ = true;
      disk_full_ = is_disk_full(e);
      return false;
    }
    kept_->md5.update(chunk);
    return true;
  }

  // Runs within the HTTPS client's callback too, where nothing may be thrown.
  bool start(const net::Response& head) {
    try {
      out_.emplace(start_part(game_, tmp_, entry_));
    } catch (const platform::CrossesLink& e) {
      error_ = crossing_ = e.what();
      failed_here_ = true;
      return false;
    } catch (const std::exception& e) {
      error_ = e.what();
      failed_here_ = true;
      disk_full_ = is_disk_full(e);
      return false;
    }
    // Scratch files beside the file, in the folder held for it.
    decoder_.emplace(
        *out_, [this] { return game_.scratch_beside(tmp_); }, head.content_encoding, ceiling_);
    if (resumable_entry(entry_) && head.status == 200 && head.content_encoding.empty()) {
      validator_ = if_range_value(head);
      resumable_ = validator_.has_value();
    }
    return true;
  }

  // Once the body's first two bytes show it is no ZIP archive, the record
  // is written, before any byte reaches the temporary file.
  void note_lead(std::string_view chunk) {
    lead_.append(chunk.substr(0, 2 - lead_.size()));
    if (lead_.size() < 2) return;
    resumable_ = lead_ != "PK";
    if (!resumable_) return;
    try {
      write_resume_record(game_, tmp_, entry_, *validator_);
      recorded_ = true;
    } catch (const std::exception&) {
      resumable_ = false;  // fetched whole next time, as before
    }
  }

  platform::GameFolder& game_;
  const std::string tmp_;  // the ".tmp" file's name under game_
  const UpdateEntry& entry_;
  const bool has_digest_;
  const std::uint64_t ceiling_;
  std::optional<KeptPart> kept_;
  std::int64_t received_ = 0;
  std::optional<platform::NewFile> out_;
  std::optional<BodyDecoder> decoder_;
  bool decoder_ok_ = true;
  std::string error_;
  std::optional<std::string> validator_;
  std::string lead_;
  bool resumable_ = false;
  bool recorded_ = false;
  bool restart_ = false;
  bool finished_ = false;
  long status_ = 0;
  bool failed_here_ = false;
  std::string crossing_;
  bool disk_full_ = false;
};

void pause_seconds(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// Why an attempt that failed with the exception in flight counts against
// its host: the answer's status when it was no success, else the failure.
std::string spoiled_reason(long status) {
  if (status != 0 && (status < 200 || status > 299)) return "HTTP " + std::to_string(status);
  try {
    throw;
  } catch (const std::exception& e) {
    return host_failure_reason(e);
  } catch (...) {
    return "error inesperado";
  }
}

}  // namespace

net::Connection& _get_conn(const net::Server& server) {
  ThreadConnection& t = tls_connection;
  if (!t.connection || t.host != server.host || t.ca_pem != server.ca_pem) {
    t.connection = std::make_unique<net::Connection>(server, TIMEOUT);
    t.host = server.host;
    t.ca_pem = server.ca_pem;
  }
  return *t.connection;
}

void _reset_conn() {
  try {
    tls_connection.connection.reset();
  } catch (...) {
  }
}

std::string download_target(const UpdateEntry& entry) {
  std::string sent = entry.file;
  for (char& c : sent)
    if (c == '\\') c = '/';
  std::string target = std::string(PATCH_PATH) + "dl.php?f=" + platform::base64_encode(sent);
  // The listed digest makes each content version an address of its own,
  // which no cache can answer with another version's bytes.
  const bool hex = entry.hash.size() >= 8 && std::all_of(entry.hash.begin(), entry.hash.end(), [](char c) {
                     return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
                   });
  if (hex) target += "&h=" + util::to_lower_ascii(entry.hash);
  return target;
}

TransferResult download_single(const net::Server& server, const UpdateEntry& entry, const std::string& game_dir,
                               const SpeedTracker& speed_tracker) {
  net::Server one = server;
  one.other_hosts.clear();
  HostSet hosts(std::move(one));
  return download_single(hosts, 0, entry, game_dir, speed_tracker);
}

TransferResult download_single(HostSet& hosts, std::size_t slot, const UpdateEntry& entry, const std::string& game_dir,
                               const SpeedTracker& speed_tracker) {
  TransferResult result;
  try {
    result.name = local_name_of(entry.file);
  } catch (...) {
    result.name = entry.file;
    return result;
  }
  // The run's game folder, held since start-up: the folders on each file's
  // way are opened once and shared by every worker.
  std::shared_ptr<platform::GameFolder> game;
  try {
    game = platform::GameFolder::shared(game_dir);
    // A way through a link fails the file before anything is asked for it.
    game->look(result.name);
  } catch (const std::exception& e) {
    result.reason = e.what();
    return result;
  }
  const std::string target_text = download_target(entry);
  const std::string tmp = result.name + ".tmp";
  const bool has_digest = entry.hash.size() >= 8;
  const std::uint64_t ceiling = output_ceiling(entry.size);
  const std::vector<std::string> whole = {"Connection: keep-alive", "Accept-Encoding: gzip, deflate"};
  // A big file the folder holds an older version of is built from it, once:
  // whatever stops that, the whole file follows in the same attempt.
  bool delta_tried = false;

  for (int attempt = 0; attempt < MAX_RETRIES; ++attempt) {
    const bool last = attempt == MAX_RETRIES - 1;
    const net::Server server = hosts.for_slot(slot);
    std::optional<BodyReceiver> receiver;
    bool asked = false;    // the request went out: a failure from here on may be the host's
    bool placing = false;  // the file arrived whole: a failure from here on is this side's
    std::string crossing;  // the file's way crosses a link: no attempt can succeed
    // The file whole in the temporary file, its digest checked: into place.
    auto place = [&](std::int64_t received) {
      placing = true;
      game->place(tmp, result.name);
      if (resumable_entry(entry)) game->remove(resume_record_path(tmp));
      result.success = true;
      result.nbytes = received;
      return result;
    };
    try {
      if (!delta_tried && delta_wanted(*game, result.name, entry)) {
        delta_tried = true;
        const DeltaResult delta = build_by_delta(server, *game, result.name, tmp, entry, speed_tracker);
        if (delta.built) {
          place(delta.received);
          result.delta_received = delta.received;
          return result;
        }
      }
      std::optional<KeptPart> kept = take_kept_part(*game, tmp, entry);
      std::vector<std::string> headers = whole;
      if (kept) {
        // A range of a gzip body would be of no use: the rest as it is.
        headers = {"Connection: keep-alive", "Accept-Encoding: identity",
                   "Range: bytes=" + std::to_string(kept->file.size()) + "-", "If-Range: " + kept->validator};
      }
      receiver.emplace(*game, tmp, entry, ceiling, std::move(kept));
      auto on_chunk = [&](const net::Response& h, std::string_view chunk) { return receiver->take(h, chunk); };
      auto exchange = [&](const std::vector<std::string>& lines) {
        try {
          return _get_conn(server).get(target_text, lines, ceiling, on_chunk);
        } catch (const net::TransportError&) {
          // A dropped keep-alive connection costs a reconnect, not an attempt.
          _reset_conn();
          return _get_conn(server).get(target_text, lines, ceiling, on_chunk);
        }
      };
      net::Response head;
      bool whole_wanted = false;
      asked = true;
      try {
        head = exchange(headers);
        whole_wanted = receiver->rest_missing();
      } catch (const net::TransferError&) {
        if (!receiver->refused_rest()) throw;
        whole_wanted = true;
      }
      if (whole_wanted) {
        // The kept part cannot be continued: the whole file, in this attempt.
        _reset_conn();
        receiver.reset();
        drop_part(*game, tmp);
        receiver.emplace(*game, tmp, entry, ceiling, std::nullopt);
        head = exchange(whole);
      }
      const std::int64_t body_size = receiver->received();
      if (speed_tracker) speed_tracker(body_size);

      const std::string digest = receiver->finish(head);
      receiver.reset();
      if (has_digest && digest != util::to_lower_ascii(entry.hash)) {
        // Whatever was kept is no start of this file.
        drop_part(*game, tmp);
        // Bytes other than the listed ones: another host, while one remains,
        // serves this file and the rest.
        hosts.set_aside(server.host, head.status >= 200 && head.status <= 299 ? "contenido distinto del listado"
                                                                              : "HTTP " + std::to_string(head.status));
        if (!last) pause_seconds(0.3);
        continue;  // the connection stays open
      }
      return place(body_size);
    } catch (const platform::CrossesLink& e) {
      crossing = e.what();
    } catch (...) {
      if ((receiver && receiver->disk_full()) || disk_full_in_flight()) {
        // Nothing is kept: the part's bytes are what the disk needs back,
        // and a part cut by a failed write is no file's start.
        receiver.reset();
        _reset_conn();
        drop_part(*game, tmp);
        result.disk_full = true;
        return result;
      }
      if (receiver) crossing = receiver->crossing();
      if (crossing.empty()) {
        const bool keep = receiver && receiver->keep_part();
        const bool here = !asked || placing || (receiver && receiver->failed_here());
        const std::string reason = here ? std::string() : spoiled_reason(receiver ? receiver->status() : 0);
        receiver.reset();
        _reset_conn();
        // A plain body broken off is taken up where it broke by the next
        // attempt or run; anything else starts afresh.
        if (!keep) drop_part(*game, tmp);
        if (!here) hosts.set_aside(server.host, reason);
        if (!last) pause_seconds(0.5);
        continue;
      }
    }
    // Only a link swapped in during the transfer gets here.
    receiver.reset();
    _reset_conn();
    result.reason = crossing;
    return result;
  }
  return result;
}

}  // namespace quelvar::patch
