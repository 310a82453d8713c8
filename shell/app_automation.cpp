// App's WebDriver session: with automation allowed, WebKitWebDriver drives
// the program's own window.
#include "shell/app.hpp"

namespace shell {

void App::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                gpointer data) {
  auto* app = static_cast<App*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app->ctx_.product_name.c_str());
  const auto& v = app->ctx_.package.version;
  webkit_application_info_set_version(info, static_cast<guint64>(v.major),
                                      static_cast<guint64>(v.minor), static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The session drives the program's own window.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                     return static_cast<App*>(d)->view_;
                   }),
                   app);
}

}  // namespace shell
