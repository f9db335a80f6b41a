#include "devcli/classify.h"

#include "base/format.h"
#include "platform/net.h"
#include "sdk/attach.h"
#include "sdk/ws.h"

namespace vorn::devcli {

namespace {

bool network(const base::Error& err) {
  return err.is<platform::NetTimeout>() || err.is<platform::NetClosed>() || err.is<platform::NetOpError>() ||
         err.is<base::DeadlineExceeded>();
}

}  // namespace

classedError Classify(const base::Error& err) {
  if (!err || err.is<base::Cancelled>() || err.is<platform::NetEOF>()) return {};
  if (const auto* c = err.as<sdk::CloseError>()) {
    if (c->normal()) return {};
    if (c->accessEnded()) {
      return {"SESSION", "your access to the session ended: Vorn Dev stopped renewing it, or it expired",
              true};
    }
    return {"SESSION", base::format("the session closed the connection (%d)", c->Code), true};
  }
  if (network(err)) return {"TRANSPORT", "the connection was interrupted", true};
  // Only the attachment's own drop: a refusal whose words mention one is still a refusal,
  // and sending its command again would only be refused again.
  if (err.is<sdk::ConnectionDropped>()) {
    return {"TRANSPORT", "the connection dropped before Vorn answered; try again", true};
  }
  return {"REFUSED", err.text(), true};
}

bool Dropped(const base::Error& err) {
  if (!err) return false;
  if (const auto* c = err.as<sdk::CloseError>()) return !c->normal() && !c->accessEnded();
  classedError k = Classify(err);
  return k.Ok && k.Code == "TRANSPORT";
}

}  // namespace vorn::devcli
