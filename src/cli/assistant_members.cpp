#include <string_view>

#include "base/format.h"
#include "cli/assistant_frame.h"

namespace vorn::cli {

std::optional<int> assistantPeopleCommand(AssistantCall& a) {
  for (std::string_view w : {"members", "invite", "revoke", "accept", "decline", "leave", "handoffs", "handoff"}) {
    if (w == a.word) {
      (void)base::fprintf(a.err, "vorn: assistant %s is not available in this build\n", a.word);
      return 1;
    }
  }
  return std::nullopt;
}

}  // namespace vorn::cli
