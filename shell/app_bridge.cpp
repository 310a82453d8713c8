// App's side of the command bridge: the page's script messages and their
// replies, the dispatch of plug-in commands, the page scripts and the events.
#include <fmt/format.h>

#include "lib/dispatcher.hpp"
#include "shell/app.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/main_queue.hpp"
#include "shell/render_policy.hpp"
#include "shell/scheme.hpp"

namespace shell {

namespace {

// The web view's reply object and the JavaScript context to build the answer
// in. Both are GLib objects of the main thread: whichever thread drops the last
// reference, they are released there.
struct ReplySlot {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
};

// The slot takes its own references, so reply and context outlive the signal handler. The deleter
// only queues the release; the slot stays allocated until the main loop runs that closure.
std::shared_ptr<ReplySlot> make_slot(WebKitScriptMessageReply* reply, JSCContext* js) {
  auto* slot = new ReplySlot{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(js))};
  return std::shared_ptr<ReplySlot>(slot, [](ReplySlot* s) {
    post_to_main([s] {
      webkit_script_message_reply_unref(s->reply);
      g_object_unref(s->js);
      delete s;
    });
  });
}

// {ok: true, body: JSON text} or {ok: false, error: text}; the bridge script
// resolves or rejects the page's promise with it.
void answer(ReplySlot& slot, const lib::Reply& r) {
  JSCValue* obj = jsc_value_new_object(slot.js, nullptr, nullptr);
  JSCValue* ok = jsc_value_new_boolean(slot.js, r.ok);
  JSCValue* body = jsc_value_new_string(slot.js, r.body.c_str());
  jsc_value_object_set_property(obj, "ok", ok);
  jsc_value_object_set_property(obj, r.ok ? "body" : "error", body);
  webkit_script_message_reply_return_value(slot.reply, obj);
  g_object_unref(body);
  g_object_unref(ok);
  g_object_unref(obj);
}

// The responder's function and the closure it queues both hold the shared slot, so it lives until
// answer() has run, even when a command replies long after on_message() returned.
lib::Responder responder_for(std::shared_ptr<ReplySlot> slot) {
  return lib::Responder(
      [slot](lib::Reply r) { post_to_main([slot, r = std::move(r)] { answer(*slot, r); }); });
}

}  // namespace

// Only moves the strings into a queued closure. That closure holds a bare App pointer, so the App
// must outlive the queue.
void App::emit(std::string event, std::string json_payload) {
  post_to_main([this, event = std::move(event), payload = std::move(json_payload)] {
    deliver_event(event, payload);
  });
}

void App::deliver_event(const std::string& event, const std::string& json_payload) {
  // Tested at delivery, not in emit(): by then the window may be destroyed, which nulls view_, or
  // a new document may have cleared listening_. Such an event is dropped, not kept.
  if (!view_ || !listening_.count(event)) return;
  const auto script = event_script(event, json_payload);
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

bool App::page_is_local() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri && is_local_uri(uri);
}

void App::install_user_scripts() {
  // Clearing first lets this run again without injecting a script twice.
  webkit_user_content_manager_remove_all_scripts(content_);
  std::vector<std::string> sources{bridge_script(token_)};
  if (cpu_painting_) sources.push_back(opaque_panels_script());
  for (const auto& p : plugins_) {
    auto s = p->page_script();
    if (!s.empty()) sources.push_back(std::move(s));
  }
  // The bridge script is built with token_, which on_message() hands to the message parser. The
  // address list and the top-frame setting keep it out of other sites' documents and out of
  // subframes.
  const gchar* allow[] = {"brenvik://localhost/*", nullptr};
  for (const auto& s : sources) {
    WebKitUserScript* script =
        webkit_user_script_new(s.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
  }
}

gboolean App::on_message_signal(WebKitUserContentManager*, JSCValue* value,
                                WebKitScriptMessageReply* reply, gpointer data) {
  static_cast<App*>(data)->on_message(value, reply);
  // TRUE marks the message as handled; the answer may come later through make_slot()'s reference.
  return TRUE;
}

// Each path must answer or hand the responder on, or the page's promise stays pending. Form is
// checked first, then the page's origin; only then is the call routed to a plug-in or to
// commands_.
void App::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto responder = responder_for(make_slot(reply, jsc_value_get_context(value)));
  if (!jsc_value_is_string(value)) {
    responder.send(lib::Reply::error("The command message is not valid"));
    return;
  }
  gchar* text = jsc_value_to_string(value);
  auto parsed = parse_bridge_message(text ? text : "", token_);
  g_free(text);
  if (auto* err = std::get_if<std::string>(&parsed)) {
    responder.send(lib::Reply::error(*err));
    return;
  }
  auto& call = std::get<BridgeCall>(parsed);
  if (!page_is_local()) {
    responder.send(lib::Reply::error("Commands are accepted only from the application's own page"));
    return;
  }
  if (split_plugin_name(call.cmd)) {
    dispatch_plugin(call.cmd, std::move(call.args), std::move(responder));
    return;
  }
  commands_->deliver(lib::CommandCall{std::move(call.cmd), std::move(call.args), responder});
}

void App::dispatch_plugin(const std::string& cmd, lib::Payload args, lib::Responder responder) {
  // Dereferenced unchecked: the caller must already have found that cmd splits, as on_message()
  // does.
  const auto name = *split_plugin_name(cmd);
  const auto it = by_name_.find(name.module);
  if (it == by_name_.end()) {
    responder.send(lib::Reply::error(fmt::format("plugin {} not found", name.module)));
    return;
  }
  Plugin& plugin = *it->second;
  const auto permission = plugin.permission(name.command);
  if (!lib::is_granted(ctx_, permission, window_label_, page_is_local())) {
    responder.send(
        lib::Reply::error(fmt::format("{}.{} not allowed: the window's page has no grant for {}",
                                      name.module, name.command, permission)));
    return;
  }
  PluginCall pc;
  pc.command = name.command;
  pc.responder = responder;
  if (auto* j = std::get_if<nlohmann::json>(&args)) {
    // Null arguments become {}, so a handler can look up keys without testing for null.
    pc.args = j->is_null() ? nlohmann::json::object() : std::move(*j);
  } else {
    responder.send(lib::Reply::error(fmt::format("{}: expected JSON arguments", cmd)));
    return;
  }
  try {
    // False means the command is unknown to the plug-in. After true nothing is sent here: the
    // answer is left to the handler, through its copy of the responder.
    if (!plugin.handle(*this, pc)) responder.send(lib::Reply::error(lib::command_not_found(cmd)));
  } catch (const std::exception& e) {
    // An exception becomes an error reply instead of unwinding through the C signal code.
    responder.send(lib::Reply::error(e.what()));
  }
}

}  // namespace shell
