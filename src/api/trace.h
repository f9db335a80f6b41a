// The process's trace value, sent as the Traceparent header with every request so that the
// server can tie one command's requests together.
#pragma once

#include <string>

namespace vorn::api {

// A fresh W3C trace context: "00-" 32 hex digits "-" 16 hex digits "-01"; "" when the
// system has no secure random bytes to give.
std::string newTraceparent();

// The process's one trace value, made on first use (start-up makes it).
const std::string& processTraceparent();

}  // namespace vorn::api
