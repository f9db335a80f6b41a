// Whatever a workflow file holds, linting it (parse driver, triggers, jobs and steps, the
// needs check, the untrusted-input scan of each run: script) gives a workflow or its
// problems, never crashes; every problem names the file and they come sorted.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "actions/untrusted.h"
#include "actions/workflow.h"

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto wf = actions::Parse("ci.yml", bytes);
  if (!wf.ok()) {
    const auto* list = wf.error().as<actions::ErrorList>();
    if (!list || list->empty()) std::abort();
    for (size_t i = 0; i < list->size(); i++) {
      const auto& e = (*list)[i];
      if (e.File != "ci.yml" || e.Msg.empty()) std::abort();
      if (i > 0) {
        const auto& p = (*list)[i - 1];
        if (e.Line < p.Line || (e.Line == p.Line && e.Column < p.Column)) std::abort();
      }
    }
    if (wf.error().text().empty()) std::abort();
    return 0;
  }
  for (const auto& job : wf->Jobs)
    for (const auto& step : job.Steps) (void)actions::UntrustedInputs(step.Run);
  return 0;
}
