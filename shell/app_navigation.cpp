// App's answers to the web view's navigation signals: which navigations and
// responses load, and what a committed or finished load means for the page.
#include "lib/log.hpp"
#include "shell/app.hpp"
#include "shell/desktop_opener.hpp"
#include "shell/navigation.hpp"

namespace shell {

gboolean App::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType type, gpointer data) {
  auto* app = static_cast<App*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Nothing is ever downloaded or handed to a plug-in.
    if (!webkit_response_policy_decision_is_mime_type_supported(
            WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  auto* nav = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  switch (classify_navigation(app->ctx_, uri ? uri : "", new_window)) {
    case NavigationVerdict::Allow:
      webkit_policy_decision_use(decision);
      break;
    case NavigationVerdict::OpenExternally:
      webkit_policy_decision_ignore(decision);
      if (auto err = open_with_default_handler(uri)) {
        lib::log::warn("brenvik_shell", "{}", *err);
      }
      break;
    case NavigationVerdict::Refuse:
      webkit_policy_decision_ignore(decision);
      lib::log::warn("brenvik_shell", "Refused to navigate to {}", uri ? uri : "");
      break;
  }
  return TRUE;
}

void App::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* app = static_cast<App*>(data);
  // A new document starts without listeners.
  if (event == WEBKIT_LOAD_COMMITTED) app->listening_.clear();
  if (event == WEBKIT_LOAD_FINISHED && app->unseen_) app->arm_reveal_timer(kRevealTimeoutMs);
}

}  // namespace shell
