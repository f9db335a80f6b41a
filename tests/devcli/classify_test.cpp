/*
 * Sorts the errors that can end or interrupt an attachment into SESSION, TRANSPORT and REFUSED, or
 * into none of them when the end is an ordinary one. Each row builds an error, often wrapped the
 * way the attachment code would wrap it, and passes it to both Classify and Dropped. The two have
 * to agree on what a lost connection is, and both go by the error's type, not by its words.
 */
#include "devcli/classify.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "api/client.h"
#include "platform/net.h"
#include "sdk/attach.h"
#include "sdk/ws.h"

namespace vorn::devcli {
namespace {

// A refused grant request ends an attachment because the REST refusal and the
// attachment's are one payload.
static_assert(std::is_same_v<api::apiError, sdk::Error>);

TEST(Classify, Errors) {
  using base::Error;
  // Two ways to build the input: a WebSocket close with the given code, and a drop wrapped around
  // some inner error. Rows combine them to show that the inner error decides where it is
  // recognized.
  auto close = [](int code) { return sdk::makeCloseError({code, "bye"}); };
  auto dropped = [](const Error& e) { return sdk::droppedError(e); };
  struct Case {
    const char* name;
    Error err;
    // False for endings that need no report: no error, cancellation, end of stream and close code
    // 1000. Code and message then stay empty.
    bool ok;
    std::string code = "";
    std::string message = "";
    bool dropped = false;
  };
  // Close code 4401 is the exception among the reported closes: it is a SESSION error but not a
  // drop, even inside a drop wrapper, while 1001 and 1011 are both. A drop around EPIPE gets the
  // "interrupted" message of its cause; one around an unrecognized TLS error gets the general "try
  // again" text. A typed end of stream is silent, but an error that merely reads "EOF" is a
  // refusal.
  Case cases[] = {
      {"none", Error(), false},
      {"cancelled", Error::with(base::Cancelled{}, "context canceled"), false},
      {"wrapped cancel", dropped(Error::with(base::Cancelled{}, "context canceled")), false},
      {"end of stream", platform::eofError(), false},
      {"wrapped end of stream", Error::wrap(platform::eofError(), "reading"), false},
      {"dropped at the end of the stream", dropped(platform::eofError()), false},
      {"normal close", close(1000), false},
      {"expired", close(4401), true, "SESSION",
       "your access to the session ended: Vorn Dev stopped renewing it, or it expired"},
      {"expired, wrapped in a drop", dropped(close(4401)), true, "SESSION",
       "your access to the session ended: Vorn Dev stopped renewing it, or it expired"},
      {"other close", close(1011), true, "SESSION", "the session closed the connection (1011)", true},
      {"wrapped close", dropped(close(1001)), true, "SESSION", "the session closed the connection (1001)",
       true},
      {"timeout", platform::netTimeoutError(), true, "TRANSPORT", "the connection was interrupted", true},
      {"closed", Error::wrap(platform::netClosedError(), "read"), true, "TRANSPORT",
       "the connection was interrupted", true},
      {"reset", platform::netOpError("read", ECONNRESET), true, "TRANSPORT", "the connection was interrupted",
       true},
      {"reset, wrapped in a drop", dropped(platform::netOpError("write", EPIPE)), true, "TRANSPORT",
       "the connection was interrupted", true},
      {"drop", dropped(Error("tls: bad record")), true, "TRANSPORT",
       "the connection dropped before Vorn answered; try again", true},
      {"refused", sdk::makeError({403, "forbidden", "you may not guide"}), true, "REFUSED",
       sdk::errorText({403, "forbidden", "you may not guide"})},
      {"unexpected end", Error("unexpected EOF"), true, "REFUSED", "unexpected EOF"},
      // Words alone class nothing: a refusal that mentions a drop, a reset or the end of a
      // stream is a refusal, and its command is not sent again.
      {"refusal that says dropped", sdk::makeError({409, "conflict", "the guidance was dropped"}), true,
       "REFUSED", sdk::errorText({409, "conflict", "the guidance was dropped"})},
      {"REST refusal", api::refusedError({403, "forbidden", "grants are not yours"}), true, "REFUSED",
       "grants are not yours (HTTP 403)"},
      {"text that reads like a reset", Error("read: connection reset by peer"), true, "REFUSED",
       "read: connection reset by peer"},
      {"text that reads like the end", Error("EOF"), true, "REFUSED", "EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    classedError k = Classify(c.err);
    EXPECT_EQ(k.Ok, c.ok);
    EXPECT_EQ(k.Code, c.code);
    EXPECT_EQ(k.Message, c.message);
    // Checked on the same error as the class, so a row fails if a retryable drop and its reported
    // code drift apart.
    EXPECT_EQ(Dropped(c.err), c.dropped);
  }
}

}  // namespace
}  // namespace vorn::devcli
