#include "devcli/classify.h"

#include <string_view>

#include "base/format.h"
#include "base/text.h"
#include "platform/net.h"
#include "sdk/ws.h"

namespace vorn::devcli {

namespace {

bool endOfStream(const base::Error& err) {
  for (const base::Error* e = &err; e && *e; e = e->cause()) {
    if (e->text() == "EOF") return true;
  }
  return false;
}

bool network(const base::Error& err) {
  if (err.is<platform::NetTimeout>() || err.is<platform::NetClosed>() || err.is<base::DeadlineExceeded>()) {
    return true;
  }
  // The platform words a reset as strerror does ("Connection reset by peer").
  std::string t = base::toLower(err.text());
  return t.find("use of closed network connection") != std::string::npos ||
         t.find("connection reset") != std::string::npos;
}

}  // namespace

Classed Classify(const base::Error& err) {
  if (!err || err.is<base::Cancelled>() || endOfStream(err)) return {};
  if (const auto* c = err.as<sdk::CloseError>()) {
    if (c->Code == 1000) return {};
    if (c->Code == 4401) {
      return {"SESSION", "your access to the session ended: Vorn Dev stopped renewing it, or it expired",
              true};
    }
    return {"SESSION", base::format("the session closed the connection (%d)", c->Code), true};
  }
  if (network(err)) return {"TRANSPORT", "the connection was interrupted", true};
  if (err.text().find("dropped") != std::string::npos) {
    return {"TRANSPORT", "the connection dropped before Vorn answered; try again", true};
  }
  return {"REFUSED", err.text(), true};
}

bool Dropped(const base::Error& err) {
  if (!err) return false;
  if (const auto* c = err.as<sdk::CloseError>()) return c->Code != 1000 && c->Code != 4401;
  Classed k = Classify(err);
  return k.Ok && k.Code == "TRANSPORT";
}

}  // namespace vorn::devcli
