// Answers to requests on the shell's custom schemes.
#pragma once

#include <string>
#include <vector>

#include <webkit2/webkit2.h>

namespace ostrel::shell {

// Finishes `request` with `body`; the answer may be read from any origin
// (commands are fetched across schemes).
void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                    std::string body);
void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                    std::vector<unsigned char> body);

}  // namespace ostrel::shell
