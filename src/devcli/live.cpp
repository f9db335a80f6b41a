#include "devcli/live.h"

#include "base/sanitize.h"

namespace vorn::devcli {

using base::Plain;

namespace {

void plainAll(std::vector<std::string>& texts) {
  for (auto& t : texts) t = Plain(t);
}

// A text the area draws on one line, cleaned and with each line break a blank: one the
// area does not count would leave a stale copy of the area behind at every refresh.
std::string flat(std::string_view text) {
  std::string t = Plain(text);  // a CR, and a CR LF, are one line feed by now
  for (char& c : t) {
    if (c == '\n') c = ' ';
  }
  return t;
}

void flatAll(std::vector<std::string>& texts) {
  for (auto& t : texts) t = flat(t);
}

}  // namespace

Live safeLive(const Live& live) {
  Live c = live;
  plainAll(c.Queued);  // drawn as their first lines
  c.Working = flat(c.Working);
  c.Hint = flat(c.Hint);
  c.Actions = flat(c.Actions);
  c.Status = flat(c.Status);
  if (c.Question) {
    auto& q = *c.Question;
    q.Text = Plain(q.Text);  // wrapped, its lines kept
    q.Default = flat(q.Default);
    q.Who = flat(q.Who);
    q.Work = flat(q.Work);
    flatAll(q.Options);
    flatAll(q.Refs);
  }
  if (c.Band) {
    c.Band->Level = flat(c.Band->Level);
    c.Band->Reason = flat(c.Band->Reason);
    c.Band->Commands = flat(c.Band->Commands);
  }
  for (auto& r : c.Rows) r.Text = flat(r.Text);
  return c;
}

}  // namespace vorn::devcli
