/*
 * Turns a status, content type and body into a WebKit URI-scheme response. The body's container is
 * moved into a GBytes, wrapped in a memory stream, and answered with CORS headers that let any
 * origin read it. The two finish_request overloads differ only in the container type.
 */
#include "shell/scheme_response.h"

#include <libsoup/soup.h>

namespace ostrel::shell {

namespace {

// Any status not listed, 201 included, gets "Internal Server Error" as its phrase. The numeric
// status itself is sent unchanged.
const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    default: return "Internal Server Error";
  }
}

// Hands the container's storage to GLib without copying (a 10 MB result is
// served straight from the vector the command produced).
template <typename Container>
GBytes* bytes_taking(Container body) {
  // Moved to the heap so that data() stays valid until GLib runs the free function on the last
  // unref of the bytes.
  auto* owned = new Container(std::move(body));
  return g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer data) { delete static_cast<Container*>(data); },
      owned);
}

void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type,
            GBytes* bytes) {
  const gsize size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream keeps its own reference to the bytes, so this one is dropped at once. The size was
  // read before that.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, status, reason_phrase(status));
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST, GET, OPTIONS");
  soup_message_headers_append(headers, "Access-Control-Allow-Headers", "Content-Type");
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                    std::string body) {
  finish(request, status, content_type, bytes_taking(std::move(body)));
}

void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                    std::vector<unsigned char> body) {
  finish(request, status, content_type, bytes_taking(std::move(body)));
}

}  // namespace ostrel::shell
