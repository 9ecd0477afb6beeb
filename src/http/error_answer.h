#pragma once

#include <string_view>

#include "http/response_writer.h"

namespace quillmon::http {

// Every error answer the server writes comes from here. Their bytes are
// fixed: clients and monitoring compare status, Content-Type and body, so
// each text is used exactly as given.

// A handler's error: the text and a line break, with
// "text/plain; charset=utf-8" and "X-Content-Type-Options: nosniff".
void WriteError(ResponseWriter& writer, std::string_view text, unsigned status);

// The 404 answer for a path that no route takes.
void NotFound(ResponseWriter& writer);

// A request the server could not read (400, 413, 431): the text alone, as
// "text/plain; charset=utf-8". The connection closes after it.
void WriteRefusal(ResponseWriter& writer, std::string_view text, unsigned status);

// The rate limit's refusal: 429, "text/html" and the body "rate limited"
// without a line break, as the exporters' rate limit answers.
void WriteRateLimited(ResponseWriter& writer);

}  // namespace quillmon::http
