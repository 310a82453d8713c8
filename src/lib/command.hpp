// A command call as the shell hands it over, and its one reply.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace lib {

// A success carries JSON text; an error carries one message string.
struct Reply {
  bool ok = true;
  std::string body;

  static Reply json_text(std::string text) { return Reply{true, std::move(text)}; }
  static Reply value(const nlohmann::ordered_json& v) { return Reply{true, v.dump()}; }
  static Reply null() { return Reply{true, "null"}; }
  static Reply error(std::string message) { return Reply{false, std::move(message)}; }
};

// Sends exactly one reply; later sends are ignored. Copies share the guard.
class Responder {
 public:
  Responder() = default;
  explicit Responder(std::function<void(Reply)> send)
      : state_(std::make_shared<State>(std::move(send))) {}

  void send(Reply r) const {
    if (!state_ || state_->sent.exchange(true)) return;
    state_->fn(std::move(r));
  }
  bool sent() const { return state_ && state_->sent.load(); }

 private:
  struct State {
    explicit State(std::function<void(Reply)> f) : fn(std::move(f)) {}
    std::function<void(Reply)> fn;
    std::atomic<bool> sent{false};
  };
  std::shared_ptr<State> state_;
};

// The arguments come as one JSON value, or as raw bytes when the page sent a
// binary payload.
using Payload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

struct CommandCall {
  std::string name;
  Payload args = nlohmann::json::object();
  Responder responder;
};

}  // namespace lib
