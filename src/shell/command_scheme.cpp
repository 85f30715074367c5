/*
 * Serves the ostrel-ipc scheme: on_command_request checks the method, reads the POST body up to
 * kMaxCommandPayloadBytes, parses it into JSON arguments and hands them to CommandTable::dispatch
 * together with a reply callback. The callback made by reply_to holds a reference on the request
 * and posts the finishing work to the main thread, so a command may answer later and from another
 * thread. The App and CommandTable pointers live in a heap Endpoint owned by the scheme
 * registration.
 */
#include "shell/command_scheme.h"

#include <optional>
#include <string>

#include "shell/main_thread.h"
#include "shell/scheme_response.h"
#include "support/json_text.h"

namespace ostrel::shell {

namespace {

struct Endpoint {
  const App* app;
  const CommandTable* commands;
};

std::string command_name(WebKitURISchemeRequest* request) {
  const char* raw = webkit_uri_scheme_request_get_path(request);
  char* decoded = g_uri_unescape_string(raw ? raw : "", nullptr);
  std::string name = decoded ? decoded : "";
  g_free(decoded);
  // Only one leading slash is removed: "/speak" becomes "speak".
  if (!name.empty() && name.front() == '/') name.erase(0, 1);
  return name;
}

// The request body, or nullopt once it grows past the payload cap.
std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  // No body stream counts as an empty body, which becomes an empty argument object.
  if (!stream) return body;
  char buffer[16384];
  bool within = true;
  for (;;) {
    const gssize got = g_input_stream_read(stream, buffer, sizeof(buffer), nullptr, nullptr);
    // A read error is treated like the end of the body.
    if (got <= 0) break;
    // The cap is checked before appending, so a body of exactly the cap is accepted while one byte
    // more is refused.
    if (body.size() + static_cast<size_t>(got) > kMaxCommandPayloadBytes) {
      within = false;
      break;
    }
    body.append(buffer, static_cast<size_t>(got));
  }
  g_object_unref(stream);
  if (!within) return std::nullopt;
  return body;
}

// Finishes the request on the main thread, whichever thread the result came from.
CommandReply reply_to(WebKitURISchemeRequest* request) {
  // The reference keeps the request alive after on_command_request returns; it is dropped only
  // after the request is finished, so the reply must be called once.
  g_object_ref(request);
  return [request](CommandResult result) {
    run_on_main_thread([request, result = std::move(result)]() mutable {
      if (!result) {
        finish_request(request, 400, "text/plain; charset=utf-8", std::move(result.error()));
      } else if (auto* bytes = std::get_if<Bytes>(&result->value)) {
        finish_request(request, 200, "application/octet-stream", std::move(*bytes));
      } else {
        finish_request(request, 200, "application/json", compact_json(result->to_json()));
      }
      g_object_unref(request);
    });
  };
}

void on_command_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* endpoint = static_cast<const Endpoint*>(data);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && g_strcmp0(method, "OPTIONS") == 0) {  // a cross-scheme preflight
    finish_request(request, 204, "text/plain", std::string());
    return;
  }
  if (!method || g_strcmp0(method, "POST") != 0) {
    finish_request(request, 405, "text/plain; charset=utf-8",
                   std::string("commands are called with POST"));
    return;
  }
  const std::string name = command_name(request);
  const std::optional<std::string> body = read_body(request);
  std::expected<nlohmann::json, PayloadError> args = nlohmann::json::object();
  if (!body) {
    args = std::unexpected(
        PayloadError{.over_cap = true,
                     .text = "larger than " + std::to_string(kMaxCommandPayloadBytes) + " bytes"});
  } else if (!body->empty()) {
    args = parse_command_payload(*body);
  }
  if (!args) {
    std::string message = "invalid JSON arguments for command " + name;
    // Only the cap error's text is passed on; other parse errors get just the generic message.
    if (args.error().over_cap) message += ": " + args.error().text;
    finish_request(request, 400, "text/plain; charset=utf-8", std::move(message));
    return;
  }
  CommandReply reply = reply_to(request);
  endpoint->commands->dispatch(*endpoint->app, name, std::move(*args), std::move(reply));
}

}  // namespace

void register_command_scheme(WebKitWebContext* context, const App& app,
                             const CommandTable& commands) {
  // The Endpoint is freed by the destroy callback when the registration goes away.
  webkit_web_context_register_uri_scheme(
      context, kCommandScheme, on_command_request, new Endpoint{&app, &commands},
      [](gpointer data) { delete static_cast<Endpoint*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kCommandScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, kCommandScheme);
}

}  // namespace ostrel::shell
