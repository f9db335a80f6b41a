// The readers of `on` and `jobs` and the check of the jobs' needs are not built yet: until
// they are, both values are accepted without being read, and no job is listed.
#include "actions/workflow_parser.h"

namespace vorn::actions {

Triggers parser::triggers(const Node*, const std::string&) { return {}; }

std::vector<actions::Job> parser::jobs(const Node*, const std::string&) { return {}; }

void parser::checkNeeds(const Workflow&) {}

}  // namespace vorn::actions
