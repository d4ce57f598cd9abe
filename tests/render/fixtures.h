// A game folder for the rendering-mode and game-start tests: the wrapper's
// storage folder, the wrapper files in use, and a stand-in game client.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/platform_stand_ins.h"
#include "support/scratch_dir.h"
#include "support/temp_dir.h"
#include "util/path.h"

namespace quelvar::testing {

struct GameFolder {
  ScratchDir dir{"game"};
  std::filesystem::path path = dir.path;
  std::filesystem::path storage = dir.path / "dgvoodoo2";

  // Storage files hold their own names, so a copy shows where it came from.
  void store(std::initializer_list<const char*> names) {
    std::filesystem::create_directories(storage);
    for (const char* name : names) write_file(storage / name, std::string("stored ") + name);
  }

  // The stand-in client program in place of the client: it records its
  // working folder and arguments, one per line, into "client_record.txt".
  void install_client(const std::string& name = "Brenmark.exe") {
    std::filesystem::copy_file(stand_in_program("stand_in_client"), path / util::to_path(name),
                               std::filesystem::copy_options::overwrite_existing);
  }

  // The folder as the client sees it when started there (links resolved).
  std::string canonical() const { return util::path_text(std::filesystem::canonical(path)); }
  std::string text() const { return util::path_text(path); }

  // The client's record, once it has run; empty if it did not within 20 s.
  // On Windows the record stays held for a moment after it has appeared:
  // the client's rename still has it open, without sharing it for reading.
  std::vector<std::string> client_record() const {
    const auto record = path / "client_record.txt";
    std::string text;
    for (int i = 0; i < 2000; ++i) {
      std::error_code ignored;
      if (std::filesystem::exists(record, ignored)) {
        try {
          text = read_file(record);
          break;
        } catch (const std::runtime_error&) {
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::string in_use(const char* name) const {
    return std::filesystem::exists(path / name) ? read_file(path / name) : "<none>";
  }
};

}  // namespace quelvar::testing
