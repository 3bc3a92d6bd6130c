// The embedded pages, served to the views through the launcher's scheme.
#include <gio/gio.h>
#include <libsoup/soup.h>

#include <optional>
#include <string>

#include "shell/gtk/launcher_window.h"
#include "shell/gtk/shell.h"

namespace cinderhold::shell::gtk {

// `data` is the shell that prepare_engine registered along with the scheme.
void ContentCallbacks::content_request(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<GtkShell*>(data)->answer_content(request);
}

void GtkShell::answer_content(WebKitURISchemeRequest* request) {
  std::string_view uri = text_or_empty(webkit_uri_scheme_request_get_uri(request));
  std::optional<ContentResponse> content;
  // A bare prefix match would also accept a longer host that begins with the same characters, so
  // the origin must be followed by the end of the address, '/', '?' or '#'. The size test comes
  // first and keeps the index in range.
  bool local = uri.substr(0, kLocalPagesOrigin.size()) == kLocalPagesOrigin &&
               (uri.size() == kLocalPagesOrigin.size() || uri[kLocalPagesOrigin.size()] == '/' ||
                uri[kLocalPagesOrigin.size()] == '?' || uri[kLocalPagesOrigin.size()] == '#');
  if (local && options_.content) {
    content = options_.content(text_or_empty(webkit_uri_scheme_request_get_path(request)));
  }
  // An address outside the origin, an absent content hook and a page the hook does not have all
  // end in the same "not found".
  if (!content) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    // WebKit does not take ownership of the error, so it is freed here.
    g_error_free(error);
    return;
  }
  // g_bytes_new copies the body: WebKit may read the stream after this function has returned and
  // `content` is gone.
  GBytes* bytes = g_bytes_new(content->body.data(), content->body.size());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  // The stream holds its own reference to the bytes.
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(content->body.size())));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), content->content_type.c_str());
  // The header set replaces every header, the content type included.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content->content_type.c_str());
  if (content->security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                content->security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace cinderhold::shell::gtk
