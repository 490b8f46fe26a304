/*
 * Routes the page's commands by name through a fixed table to handlers that read their arguments,
 * call the command and send exactly one answer through the invocation's respond. Each argument
 * goes through lookup, which finds the JSON value, then convert, which checks its type, and
 * read_arg wraps any failure with the command and key. Most commands answer at once. The clipboard
 * commands take over respond and answer later from their own thread. The two update commands run
 * as spawned tasks holding a share of the state. command_names exposes the same table order.
 */
#include "app/dispatch.h"

#include <optional>
#include <utility>

#include "app/commands/clipboard.h"
#include "app/commands/cursor.h"
#include "app/commands/host.h"
#include "app/commands/input.h"
#include "app/commands/restart.h"
#include "app/commands/restricted_site.h"
#include "app/commands/session.h"
#include "app/commands/update.h"
#include "update/updater.h"

namespace quorvel {
namespace {

using shell::BytesPayload;
using shell::Invocation;
using shell::TaskSpawner;

// Example: cmd "set_api_url", key "url" and inner "invalid type: ..." give "invalid args `url` for
// command `set_api_url`: invalid type: ...".
std::string wrap_arg_error(std::string_view cmd, std::string_view key, const std::string& inner) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(cmd) + "`: " + inner;
}

// Builds the inner text that wrap_arg_error later prefixes; `expected` names the type the command
// wanted.
std::string mismatch(const Json& v, const char* expected) {
  return "invalid type: " + describe_json_value(v) + ", expected " + expected;
}

// One argument's JSON value: absent when the key is missing (or the payload
// is not an object); an error for a bytes payload.
Result<const Json*> lookup(const Invocation& inv, std::string_view key) {
  // A bytes payload has no keys, so every argument lookup on it fails instead of reporting the key
  // as missing.
  if (std::holds_alternative<BytesPayload>(inv.payload)) {
    return err("command " + inv.command + " expected a value for key " + std::string(key) +
               " but the IPC call used a bytes payload");
  }
  const Json& obj = std::get<Json>(inv.payload);
  // A payload that is not an object, such as an array or null, acts as if every key were missing:
  // required arguments then fail as missing and optional ones come back empty.
  if (!obj.is_object()) return static_cast<const Json*>(nullptr);
  auto it = obj.find(std::string(key));
  // The pointer refers into the invocation's own payload, so it is valid only while `inv` lives
  // and its payload is unchanged.
  return it == obj.end() ? nullptr : &*it;
}

// Only declared here; only the specializations below exist, so read_arg with any other type does
// not build.
template <typename T>
Result<T> convert(const Json& v);

template <>
Result<std::string> convert(const Json& v) {
  if (!v.is_string()) return err(mismatch(v, "a string"));
  return v.get<std::string>();
}
template <>
Result<bool> convert(const Json& v) {
  if (!v.is_boolean()) return err(mismatch(v, "a boolean"));
  return v.get<bool>();
}
template <>
Result<double> convert(const Json& v) {
  // Any JSON number is accepted, integers included: 3 comes back as 3.0.
  if (!v.is_number()) return err(mismatch(v, "f64"));
  return v.get<double>();
}
template <>
Result<std::vector<std::string>> convert(const Json& v) {
  // The first element that is not a string fails the whole list with that element's error: ["a",
  // 1] fails on 1.
  if (!v.is_array()) return err(mismatch(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto s = convert<std::string>(item);
    if (!s) return Error{s.error()};
    out.push_back(std::move(s).value());
  }
  return out;
}
template <>
Result<commands::InputEventArg> convert(const Json& v) {
  // All checking of the event's shape is left to read_input_event.
  return commands::read_input_event(v);
}

// Lets read_arg tell optional arguments apart at compile time.
template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

// Reads one argument; every failure comes back already wrapped for the page.
template <typename T>
Result<T> read_arg(const Invocation& inv, std::string_view key) {
  auto found = lookup(inv, key);
  if (!found) return err(wrap_arg_error(inv.command, key, found.error()));
  const Json* v = found.value();
  if constexpr (is_optional<T>::value) {
    // For an optional argument, a missing key and an explicit null both give an empty optional; a
    // present value of the wrong type still fails.
    if (v == nullptr || v->is_null()) return T{};
    auto r = convert<typename T::value_type>(*v);
    if (!r) return err(wrap_arg_error(inv.command, key, r.error()));
    return T{std::move(r).value()};
  } else {
    // Only a missing key counts as absent here; a null value goes on to convert and fails as a
    // type mismatch.
    if (v == nullptr) {
      return err(wrap_arg_error(inv.command, key,
                                "command " + inv.command + " missing required key " + std::string(key)));
    }
    auto r = convert<T>(*v);
    if (!r) return err(wrap_arg_error(inv.command, key, r.error()));
    return r;
  }
}

template <typename J>
Result<std::string> to_answer(const Result<J>& r) {
  if (!r) return Error{r.error()};
  // Compact output (indent -1) with non-ASCII left unescaped; the replace handler turns invalid
  // UTF-8 in strings into U+FFFD instead of throwing.
  return r.value().dump(-1, ' ', false, J::error_handler_t::replace);
}

template <typename J>
void answer(Invocation& inv, const Result<J>& r) {
  inv.respond(to_answer(r));
}
// A command that already wrote its answer as JSON text (a frame's bytes never
// become a tree of JSON values).
void answer(Invocation& inv, Result<std::string> json_text) { inv.respond(std::move(json_text)); }

// For a command that answers from a thread of its own once it is done.
commands::ClipboardAnswer answer_later(Invocation& inv) {
  // respond is moved out of `inv`, so after this the returned callback is the only way to answer
  // the invocation.
  return [respond = std::move(inv.respond)](Result<Json> r) { respond(to_answer(r)); };
}

template <typename T>
void refuse(Invocation& inv, const Result<T>& failed) {
  // The error is passed on unchanged because read_arg has already wrapped it.
  inv.respond(Error{failed.error()});
}

// Holds references only, valid for one dispatch call; a task that outlives the call must copy what
// it needs.
struct Ctx {
  shell::AppHandle& app;
  const std::shared_ptr<AppState>& state;
  const TaskSpawner& spawn;
};

// The task owns a copy of the answer and a share of the state; one that
// cannot start is answered here. The update commands take the updater from
// the manifest's settings; they replace its endpoint.
void run_as_task(Invocation& inv, Ctx& c,
                 Result<Json> (*body)(AppState&, const update::UpdaterBuilder&)) {
  // respond is copied, not moved, because `inv` must still answer if the spawn fails. The
  // shared_ptr copy keeps AppState alive until the task ends, and a fresh UpdaterBuilder is made
  // inside each task run.
  auto started = c.spawn([respond = inv.respond, state = c.state, body]() {
    respond(to_answer(body(*state, update::UpdaterBuilder(update::manifest_settings()))));
  });
  // A task that never started cannot answer, so the single answer is sent from here.
  if (!started) inv.respond(Error{started.error()});
}

using Handler = void (*)(Invocation&, Ctx&);

struct Entry {
  std::string_view name;
  Handler handler;
};

// Command names point at string literals of static lifetime. Lookup is a linear scan where the
// first match wins, so a repeated name would never reach its later entry.
const Entry kCommands[] = {
    {"get_session_info", [](Invocation& inv, Ctx& c) { answer(inv, commands::get_session_info(*c.state)); }},
    {"regenerate_session", [](Invocation& inv, Ctx& c) { answer(inv, commands::regenerate_session(*c.state)); }},
    {"set_signaling_url",
     [](Invocation& inv, Ctx& c) {
       auto url = read_arg<std::string>(inv, "url");
       if (!url) return refuse(inv, url);
       answer(inv, commands::set_signaling_url(url.value(), *c.state));
     }},
    {"set_api_url",
     [](Invocation& inv, Ctx& c) {
       auto url = read_arg<std::string>(inv, "url");
       if (!url) return refuse(inv, url);
       answer(inv, commands::set_api_url(url.value(), *c.state));
     }},
    {"get_api_url", [](Invocation& inv, Ctx& c) { answer(inv, commands::get_api_url(*c.state)); }},
    {"get_device_info", [](Invocation& inv, Ctx& c) { answer(inv, commands::get_device_info(*c.state)); }},
    {"sign_device_challenge",
     [](Invocation& inv, Ctx& c) {
       auto challenge = read_arg<std::string>(inv, "challenge");
       if (!challenge) return refuse(inv, challenge);
       answer(inv, commands::sign_device_challenge(challenge.value(), *c.state));
     }},
    {"start_host", [](Invocation& inv, Ctx& c) { answer(inv, commands::start_host(*c.state, c.app)); }},
    {"stop_host", [](Invocation& inv, Ctx& c) { answer(inv, commands::stop_host(*c.state, c.app)); }},
    {"set_capture_jpeg_only",
     [](Invocation& inv, Ctx& c) {
       auto enabled = read_arg<bool>(inv, "enabled");
       if (!enabled) return refuse(inv, enabled);
       answer(inv, commands::set_capture_jpeg_only(*c.state, enabled.value()));
     }},
    {"set_capture_quality",
     [](Invocation& inv, Ctx& c) {
       auto level = read_arg<std::string>(inv, "level");
       if (!level) return refuse(inv, level);
       answer(inv, commands::set_capture_quality(*c.state, level.value()));
     }},
    {"take_host_frame", [](Invocation& inv, Ctx& c) { answer(inv, commands::take_host_frame(*c.state)); }},
    {"request_host_keyframe", [](Invocation& inv, Ctx& c) { answer(inv, commands::request_host_keyframe(*c.state)); }},
    {"get_screen_size", [](Invocation& inv, Ctx&) { answer(inv, commands::get_screen_size()); }},
    {"set_host_cursor_hidden",
     [](Invocation& inv, Ctx&) {
       auto hidden = read_arg<bool>(inv, "hidden");
       if (!hidden) return refuse(inv, hidden);
       answer(inv, commands::set_host_cursor_hidden(hidden.value()));
     }},
    {"is_headless_host", [](Invocation& inv, Ctx&) { answer(inv, commands::is_headless_host()); }},
    {"get_cursor_shape", [](Invocation& inv, Ctx&) { answer(inv, commands::get_cursor_shape()); }},
    {"restart_host_pc", [](Invocation& inv, Ctx&) { answer(inv, commands::restart_host_pc()); }},
    {"open_restricted_site",
     [](Invocation& inv, Ctx& c) {
       // allowedSites is read before allowedSite, so when both are malformed only the error for
       // allowedSites is reported.
       auto sites = read_arg<std::optional<std::vector<std::string>>>(inv, "allowedSites");
       if (!sites) return refuse(inv, sites);
       auto site = read_arg<std::optional<std::string>>(inv, "allowedSite");
       if (!site) return refuse(inv, site);
       answer(inv, commands::open_restricted_site(*c.state, c.app, sites.value(), site.value()));
     }},
    {"clear_restricted_site",
     [](Invocation& inv, Ctx& c) { answer(inv, commands::clear_restricted_site(*c.state, c.app)); }},
    {"get_clipboard_text", [](Invocation& inv, Ctx&) { commands::get_clipboard_text(answer_later(inv)); }},
    {"set_clipboard_text",
     [](Invocation& inv, Ctx&) {
       auto text = read_arg<std::string>(inv, "text");
       if (!text) return refuse(inv, text);
       commands::set_clipboard_text(std::move(text).value(), answer_later(inv));
     }},
    {"check_update_available", [](Invocation& inv, Ctx& c) { run_as_task(inv, c, commands::check_update_available); }},
    {"check_and_install_update",
     [](Invocation& inv, Ctx& c) { run_as_task(inv, c, commands::check_and_install_update); }},
    {"inject_input",
     [](Invocation& inv, Ctx& c) {
       auto event = read_arg<commands::InputEventArg>(inv, "event");
       if (!event) return refuse(inv, event);
       answer(inv, commands::inject_input(*c.state, c.app, event.value()));
     }},
    {"set_pointer",
     [](Invocation& inv, Ctx& c) {
       // x is checked before y, so only the first failing coordinate is reported.
       auto x = read_arg<double>(inv, "x");
       if (!x) return refuse(inv, x);
       auto y = read_arg<double>(inv, "y");
       if (!y) return refuse(inv, y);
       answer(inv, commands::set_pointer(*c.state, c.app, x.value(), y.value()));
     }},
};

}  // namespace

bool dispatch_command(shell::Invocation& inv, shell::AppHandle& app, const std::shared_ptr<AppState>& state,
                      const shell::TaskSpawner& spawn) {
  for (const auto& entry : kCommands) {
    if (entry.name == inv.command) {
      // Ctx is built for this one call and refers to the caller's app, state and spawner.
      Ctx ctx{app, state, spawn};
      entry.handler(inv, ctx);
      return true;
    }
  }
  // The invocation is left unanswered, so the caller must handle it.
  return false;
}

const std::vector<std::string_view>& command_names() {
  // Built once, on the first call, by thread-safe static initialization; later calls return the
  // same vector.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> v;
    for (const auto& e : kCommands) v.push_back(e.name);
    return v;
  }();
  return names;
}

}  // namespace quorvel
