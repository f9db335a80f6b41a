#include "devcli/live.h"

#include "base/sanitize.h"
#include "devcli/live_text.h"

namespace vorn::devcli {

using base::Plain;

namespace {

// A text as the area draws it: cleaned, each tab the mark it is typed as.
std::string shown(std::string_view text) { return markTabs(Plain(text)); }

// A text the area draws on one line, cleaned and with each line break a blank: one the
// area does not count would leave a stale copy of the area behind at every refresh.
std::string flat(std::string_view text) {
  std::string t = Plain(text);  // a CR, and a CR LF, are one line feed by now
  for (char& c : t) {
    if (c == '\n') c = ' ';
  }
  return t;
}

std::string shownFlat(std::string_view text) { return markTabs(flat(text)); }

void shownFlatAll(std::vector<std::string>& texts) {
  for (auto& t : texts) t = shownFlat(t);
}

}  // namespace

Live safeLive(const Live& live) {
  Live c = live;
  for (auto& q : c.Queued) q = Plain(q);  // drawn as their first lines, tabs marked then
  c.Working = shownFlat(c.Working);
  c.Hint = shownFlat(c.Hint);
  c.Actions = shownFlat(c.Actions);
  c.Status = shownFlat(c.Status);
  if (c.Question) {
    auto& q = *c.Question;
    q.Text = shown(q.Text);  // wrapped, its lines kept
    q.Default = shownFlat(q.Default);
    q.Who = shownFlat(q.Who);
    q.Work = shownFlat(q.Work);
    // An option keeps its tabs: picked, it is the answer sent (they are marked as drawn).
    for (auto& o : q.Options) o = flat(o);
    shownFlatAll(q.Refs);
  }
  if (c.Band) {
    c.Band->Level = shownFlat(c.Band->Level);
    c.Band->Reason = shownFlat(c.Band->Reason);
    c.Band->Commands = shownFlat(c.Band->Commands);
  }
  for (auto& r : c.Rows) r.Text = shownFlat(r.Text);
  return c;
}

}  // namespace vorn::devcli
