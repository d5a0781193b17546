// The page scheme: every request answered from the embedded set, for our views only.
#include "config/assets.h"
#include "config/identity.h"
#include "platform/linux/linux_shell.h"

namespace platform::linux_gtk {

namespace {

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<LinuxShell*>(data);
  // Any view of the context may ask; only the launcher's windows get an answer.
  if (!shell->owns_view(webkit_uri_scheme_request_get_web_view(request))) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not a launcher window");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }

  auto asset = config::serve_asset(shell->context(), webkit_uri_scheme_request_get_uri(request));
  // WebKit reads the bytes where the asset set keeps them; the GBytes holds a share of them.
  using Share = std::shared_ptr<const std::string>;
  auto* body = new Share(std::move(asset.body));
  GBytes* bytes = g_bytes_new_with_free_func((*body)->data(), (*body)->size(),
                                             [](gpointer p) { delete static_cast<Share*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(asset.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, asset.content_type.c_str());
  // Setting the headers drops the type given above, so it goes in with them.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", asset.content_type.c_str());
  for (const auto& [name, value] : asset.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_page_scheme(LinuxShell& shell) {
  const std::string scheme(config::page_scheme);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell.web_context());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(shell.web_context(), scheme.c_str(), on_request, &shell, nullptr);
}

}  // namespace platform::linux_gtk
