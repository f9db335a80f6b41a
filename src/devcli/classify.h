// The classing of attachment errors into the words the attach loop prints, and whether a
// failed command may simply be sent again once the attachment has reconnected.
#pragma once

#include <string>

#include "base/error.h"

namespace vorn::devcli {

struct classedError {
  std::string Code;  // "SESSION", "TRANSPORT" or "REFUSED"
  std::string Message;
  bool Ok = false;  // false: print nothing
};

// No error, a cancellation, the end of the stream and a normal close print nothing; a
// close from the server is "SESSION", a network failure or the attachment's own dropped
// connection "TRANSPORT", anything else "REFUSED" with the error's text. Errors are told
// apart by their payloads, wrapped causes included, never by their words.
classedError Classify(const base::Error& err);

// A close from the server other than 1000 and 4401, or any "TRANSPORT" error.
bool Dropped(const base::Error& err);

}  // namespace vorn::devcli
