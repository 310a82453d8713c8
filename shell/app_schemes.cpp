// App's answers to the web view's requests for brenvik:// pages and for
// application icons.
#include "shell/app.hpp"
#include "shell/asset_scheme.hpp"
#include "shell/scheme.hpp"

namespace shell {

namespace {

// The body is copied into the GBytes, so r may go away while WebKit still reads the stream. The
// references made here are dropped at the end because stream, response and request hold their own;
// the headers are the exception, being handed over.
void finish_scheme_request(WebKitURISchemeRequest* request, const SchemeResponse& r) {
  GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, r.mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // With headers set, the page sees these and not the content type above.
  soup_message_headers_append(headers, "Content-Type", r.mime.c_str());
  // Appending adds to a header and does not replace it, so r.headers should not name Content-Type
  // again.
  for (const auto& [k, v] : r.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

// The request is finished before this returns, so it needs no extra reference. A refusal travels
// the same way, as a response with its own status.
void App::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<App*>(data);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  finish_scheme_request(request, serve_request(app->ctx_, method ? method : "GET",
                                               webkit_uri_scheme_request_get_uri(request)));
}

// Differs from on_scheme_request() only in the function that builds the response.
void App::on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<App*>(data);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  finish_scheme_request(request, serve_asset_request(app->ctx_, method ? method : "GET",
                                                     webkit_uri_scheme_request_get_uri(request)));
}

}  // namespace shell
