/*
 * Decodes the same reply text twice, once for the session grant and once for its place, then turns
 * the people's text keys into numeric ids.
 */
#include "sdk/attach_grant.h"

#include <charconv>

namespace vorn::sdk {
namespace {
// The grant's place beside its connection data, read from the same object.
struct grantPlace {
  std::string Org;
  std::string Repository;
  std::int64_t Work = 0;
  base::JsonMap<std::string> People;
  std::string Key;
};
VORN_JSON(grantPlace, (Org, "org"), (Repository, "repository"), (Work, "work"), (People, "people"),
          (Key, "key"))
}  // namespace

base::Result<attachGrant> decodeAttachGrant(std::string_view json) {
  attachGrant g;
  if (base::Error err = base::jsonDecode(json, g.Grant)) return err;
  grantPlace place;
  if (base::Error err = base::jsonDecode(json, place)) return err;
  g.Org = std::move(place.Org);
  g.Repository = std::move(place.Repository);
  g.Work = place.Work;
  g.Key = std::move(place.Key);
  for (auto& [key, name] : place.People) {
    std::int64_t id = 0;
    auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), id);
    // Both checks are needed: from_chars reads "12x" as 12 without an error, and only the end
    // pointer shows the leftover x.
    if (ec != std::errc() || end != key.data() + key.size()) continue;
    g.People[id] = name;
  }
  return g;
}

}  // namespace vorn::sdk
