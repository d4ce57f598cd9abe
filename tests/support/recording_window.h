// A Window that records the script texts it is asked to run, for tests that
// check exactly what the page would receive.
#pragma once

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/window.h"

namespace quelvar::testing {

class RecordingWindow : public bridge::Window {
 public:
  void run_script(const std::string& code) override {
    std::lock_guard lock(mutex_);
    if (destroyed_) throw std::runtime_error("window destroyed");
    scripts_.push_back(code);
  }
  void minimize() override {
    std::lock_guard lock(mutex_);
    ++minimized_;
  }
  void close() override {
    std::lock_guard lock(mutex_);
    destroyed_ = true;
  }

  std::vector<std::string> scripts() const {
    std::lock_guard lock(mutex_);
    return scripts_;
  }
  int minimized() const {
    std::lock_guard lock(mutex_);
    return minimized_;
  }
  bool destroyed() const {
    std::lock_guard lock(mutex_);
    return destroyed_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    scripts_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> scripts_;
  int minimized_ = 0;
  bool destroyed_ = false;
};

}  // namespace quelvar::testing
