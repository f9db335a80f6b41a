#include "devcli/classify.h"

#include <gtest/gtest.h>

#include "platform/net.h"
#include "sdk/ws.h"

namespace vorn::devcli {
namespace {

TEST(Classify, Errors) {
  using base::Error;
  auto close = [](int code) { return sdk::makeCloseError({code, "bye"}); };
  auto dropped = [](const Error& e) { return Error::wrap(e, "the connection dropped"); };
  struct Case {
    const char* name;
    Error err;
    bool ok;
    std::string code = "";
    std::string message = "";
    bool dropped = false;
  };
  Case cases[] = {
      {"none", Error(), false},
      {"cancelled", Error::with(base::Cancelled{}, "context canceled"), false},
      {"wrapped cancel", dropped(Error::with(base::Cancelled{}, "context canceled")), false},
      {"end of stream", Error("EOF"), false},
      {"wrapped end of stream", Error::wrap(Error("EOF"), "reading"), false},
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
      {"reset", Error("read: Connection reset by peer"), true, "TRANSPORT", "the connection was interrupted",
       true},
      {"reset text", Error("read tcp: connection reset by peer"), true, "TRANSPORT",
       "the connection was interrupted", true},
      {"drop", dropped(Error("tls: bad record")), true, "TRANSPORT",
       "the connection dropped before Vorn answered; try again", true},
      {"refused", sdk::makeError({403, "forbidden", "you may not guide"}), true, "REFUSED",
       sdk::Error{403, "forbidden", "you may not guide"}.text()},
      {"unexpected end", Error("unexpected EOF"), true, "REFUSED", "unexpected EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Classed k = Classify(c.err);
    EXPECT_EQ(k.Ok, c.ok);
    EXPECT_EQ(k.Code, c.code);
    EXPECT_EQ(k.Message, c.message);
    EXPECT_EQ(Dropped(c.err), c.dropped);
  }
}

}  // namespace
}  // namespace vorn::devcli
