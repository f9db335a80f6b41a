#include "devcli/live.h"

#include "devcli/sanitize.h"

namespace vorn::devcli {

namespace {
void plainAll(std::vector<std::string>& texts) {
  for (auto& t : texts) t = Plain(t);
}
}  // namespace

Live safeLive(const Live& live) {
  Live c = live;
  plainAll(c.Queued);
  c.Working = Plain(c.Working);
  c.Hint = Plain(c.Hint);
  c.Actions = Plain(c.Actions);
  c.Status = Plain(c.Status);
  if (c.Question) {
    auto& q = *c.Question;
    q.Text = Plain(q.Text);
    q.Default = Plain(q.Default);
    q.Who = Plain(q.Who);
    q.Work = Plain(q.Work);
    plainAll(q.Options);
    plainAll(q.Refs);
  }
  if (c.Band) {
    c.Band->Level = Plain(c.Band->Level);
    c.Band->Reason = Plain(c.Band->Reason);
    c.Band->Commands = Plain(c.Band->Commands);
  }
  for (auto& r : c.Rows) r.Text = Plain(r.Text);
  return c;
}

}  // namespace vorn::devcli
