/*
 * Builds the script that gives the page its bridge object, checks the messages that script posts
 * back, and wraps events as script calls. The token links the first two: bridge_script writes it
 * into the script and parse_bridge_message refuses a message that does not repeat it, so both must
 * be given the same one. Nothing here keeps state or touches a web view; callers pass text in and
 * get text or a parsed call out.
 */
#include "shell/bridge_protocol.hpp"

#include <random>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/json_depth.hpp"

namespace shell {

namespace {

// A listener is stored before the shell is told of it, so an event sent ahead of the reply is not
// lost, and it is dropped again if the call fails. dispatch walks a copy of the map, so handlers
// may add or remove listeners meanwhile; one removed in mid-walk still gets that event.
constexpr const char* kBridgeScript = R"JS((() => {
  if (window.__BRENVIK__ || !window.webkit || !window.webkit.messageHandlers) return;
  const handler = window.webkit.messageHandlers.%HANDLER%;
  if (!handler) return;
  const token = "%TOKEN%";
  const listeners = new Map();
  let nextId = 1;

  function message(cmd, args) {
    if (args instanceof ArrayBuffer) args = new Uint8Array(args);
    if (ArrayBuffer.isView(args)) {
      const bytes = new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      return JSON.stringify({ token, cmd, bytes: Array.from(bytes) });
    }
    return JSON.stringify({ token, cmd, args: args === undefined ? {} : args });
  }

  function invoke(cmd, args) {
    let text;
    try {
      text = message(String(cmd), args);
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return handler.postMessage(text).then(
      (reply) => {
        if (reply && reply.ok === true) return JSON.parse(reply.body);
        throw reply && typeof reply.error === "string" ? reply.error : "The shell gave no reply";
      },
      (e) => {
        throw e && e.message !== undefined ? e.message : String(e);
      });
  }

  async function listen(event, fn) {
    const id = nextId++;
    listeners.set(id, { event: String(event), fn });
    try {
      await invoke("plugin:event|listen", { event: String(event) });
    } catch (e) {
      listeners.delete(id);
      throw e;
    }
    return () => {
      if (listeners.delete(id)) {
        invoke("plugin:event|unlisten", { event: String(event) }).catch(() => {});
      }
    };
  }

  function dispatch(msg) {
    for (const [id, l] of Array.from(listeners)) {
      if (l.event !== msg.event) continue;
      try {
        l.fn({ event: msg.event, id, payload: msg.payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  const fixed = { configurable: false, enumerable: false, writable: false };
  Object.defineProperty(window, "__BRENVIK__",
                        Object.assign({ value: Object.freeze({ invoke, listen }) }, fixed));
  Object.defineProperty(window, "__BRENVIK_DISPATCH__", Object.assign({ value: dispatch }, fixed));
})();
)JS";

// The search resumes after the inserted text, so a replacement containing `from` is not expanded
// again. `from` must not be empty, or the loop would never end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

}  // namespace

std::string bridge_script(std::string_view token) {
  std::string s = kBridgeScript;
  replace_all(s, "%HANDLER%", kMessageHandler);
  // The token lands unescaped in a JavaScript string literal, so it must hold no quote, backslash
  // or line break; hex digits meet this.
  replace_all(s, "%TOKEN%", token);
  return s;
}

std::string make_bridge_token() {
  std::random_device rd;
  std::string out;
  // Zero padding fixes the length at 4 x 8 = 32 digits: a draw of 0x1f adds 0000001f, not 1f.
  for (int i = 0; i < 4; ++i) out += fmt::format("{:08x}", rd());
  return out;
}

std::variant<BridgeCall, std::string> parse_bridge_message(std::string_view text,
                                                           std::string_view token) {
  // Copying, printing or comparing a value recurses once per level: a deeply
  // nested message would exhaust the stack of the thread handling it.
  if (platform::json_nesting_depth(text) > kMaxMessageNesting) {
    return fmt::format("The command message is nested more than {} levels deep",
                       kMaxMessageNesting);
  }
  // With exceptions turned off, bad JSON comes back as a discarded value.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::string("The command message is not valid");
  const auto t = j.find("token");
  if (t == j.end() || !t->is_string() || t->get_ref<const std::string&>() != token) {
    return std::string("Commands are accepted only from the application's own page");
  }
  const auto c = j.find("cmd");
  if (c == j.end() || !c->is_string() || c->get_ref<const std::string&>().empty()) {
    return std::string("The command message has no command name");
  }
  BridgeCall call;
  call.cmd = c->get<std::string>();
  // When a message has both "bytes" and "args", the bytes win.
  if (const auto b = j.find("bytes"); b != j.end()) {
    std::vector<std::uint8_t> bytes;
    if (!b->is_array()) return std::string("The command message's bytes are not a list");
    for (const auto& v : *b) {
      // Negative numbers and fractions fail the first test, 256 fails the second; without them the
      // cast below would silently wrap.
      if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 255) {
        return std::string("The command message's bytes are not bytes");
      }
      bytes.push_back(static_cast<std::uint8_t>(v.get<std::uint64_t>()));
    }
    call.args = std::move(bytes);
  } else if (const auto a = j.find("args"); a != j.end()) {
    call.args = std::move(*a);
  } else {
    call.args = nlohmann::json::object();
  }
  return call;
}

std::optional<PluginName> split_plugin_name(std::string_view cmd) {
  constexpr std::string_view prefix = "plugin:";
  if (cmd.substr(0, prefix.size()) != prefix) return std::nullopt;
  cmd.remove_prefix(prefix.size());
  const auto bar = cmd.find('|');
  // "plugin:event|listen" gives "event" and "listen". The first bar splits, so later ones stay in
  // the command; an empty half on either side is refused.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 >= cmd.size()) return std::nullopt;
  return PluginName{std::string(cmd.substr(0, bar)), std::string(cmd.substr(bar + 1))};
}

std::string event_script(std::string_view event, std::string_view json_payload) {
  const nlohmann::json name = std::string(event);
  // The payload is pasted in as it stands, so it must already be JSON text; only the name is
  // quoted here. The leading test makes the script do nothing in a page without the bridge.
  return fmt::format(
      "window.__BRENVIK_DISPATCH__ && window.__BRENVIK_DISPATCH__({{event:{},payload:{}}});",
      name.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), json_payload);
}

}  // namespace shell
