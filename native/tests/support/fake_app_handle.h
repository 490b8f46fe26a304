// An in-memory shell for command and capture tests: records events and windows.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/shell.h"

namespace quorvel::test {

class FakeWindow : public shell::Window {
 public:
  FakeWindow(shell::WindowSettings s, shell::NavigationFilter f) : settings(std::move(s)), filter(std::move(f)) {}
  std::string label() const override { return settings.label; }
  Result<void> set_title(const std::string& t) override {
    settings.title = t;
    return {};
  }
  Result<void> close() override {
    closed = true;
    return {};
  }
  Result<void> set_focus() override {
    ++focus_count;
    return {};
  }
  Result<std::uint64_t> native_id() override {
    if (closed) return err("window " + settings.label + " is closed");
    return id;
  }
  Result<void> send_input(const shell::ViewInput& input) override {
    if (closed) return err("window " + settings.label + " is closed");
    inputs.push_back(input);
    return {};
  }

  shell::WindowSettings settings;
  shell::NavigationFilter filter;
  bool closed = false;
  int focus_count = 0;
  std::vector<shell::ViewInput> inputs;  // what send_input was given, in order
  std::uint64_t id = 0;  // given by the shell, a new one per window
};

class FakeAppHandle : public shell::AppHandle {
 public:
  std::shared_ptr<shell::Window> get_window(const std::string& label) override {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = windows.find(label);
    if (it == windows.end() || it->second->closed) return nullptr;
    return it->second;
  }
  // As the real shell: a label stays taken until its window has closed.
  Result<std::shared_ptr<shell::Window>> create_window(const shell::WindowSettings& s,
                                                       shell::NavigationFilter f) override {
    std::lock_guard<std::mutex> g(mutex_);
    if (!create_error.empty()) return err(create_error);
    if (auto it = windows.find(s.label); it != windows.end() && !it->second->closed) {
      return err("a window with label `" + s.label + "` already exists");
    }
    auto w = std::make_shared<FakeWindow>(s, std::move(f));
    w->id = next_id++;
    windows[s.label] = w;
    return std::shared_ptr<shell::Window>(w);
  }
  void emit(const std::string& event, const std::string& payload) override {
    std::lock_guard<std::mutex> g(mutex_);
    events.emplace_back(event, payload);
  }
  std::vector<std::pair<std::string, std::string>> take_events() {
    std::lock_guard<std::mutex> g(mutex_);
    return std::exchange(events, {});
  }

  std::map<std::string, std::shared_ptr<FakeWindow>> windows;
  std::vector<std::pair<std::string, std::string>> events;
  std::string create_error;  // when set, create_window fails with it
  std::uint64_t next_id = 0x1200001;  // the system id the next window gets

 private:
  std::mutex mutex_;
};

}  // namespace quorvel::test
