// What one remote pointer event costs on the host before any injection:
// set_pointer only stores the position; inject_input first reads the event.
#include <benchmark/benchmark.h>

#include "app/commands/input.h"
#include "input/input_event.h"

namespace {

// A shell without windows: no site window, so the position is only stored.
class NoWindows : public quorvel::shell::AppHandle {
 public:
  std::shared_ptr<quorvel::shell::Window> get_window(const std::string&) override { return nullptr; }
  quorvel::Result<std::shared_ptr<quorvel::shell::Window>> create_window(const quorvel::shell::WindowSettings&,
                                                                         quorvel::shell::NavigationFilter) override {
    return quorvel::err("no windows here");
  }
  void emit(const std::string&, const std::string&) override {}
};

void BM_SetPointer(benchmark::State& state) {
  quorvel::AppState app("https://api.example", quorvel::SessionInfo{}, quorvel::DeviceIdentity{});
  NoWindows shell;
  double x = 0;
  for (auto _ : state) {
    x = x > 1 ? 0 : x + 0.001;
    benchmark::DoNotOptimize(quorvel::commands::set_pointer(app, shell, x, 0.5));
  }
}
BENCHMARK(BM_SetPointer);

void BM_ReadMouseDown(benchmark::State& state) {
  const quorvel::Json event = quorvel::Json::parse(R"({"type":"mouse_down","button":"left","x":0.25,"y":0.75})");
  for (auto _ : state) benchmark::DoNotOptimize(quorvel::input::deserialize_input_event(event));
}
BENCHMARK(BM_ReadMouseDown);

}  // namespace
