// The reader of `jobs` and the check of the jobs' needs are not built yet: until they
// are, the value is accepted without being read, and no job is listed.
#include "actions/workflow_parser.h"

namespace vorn::actions {

std::vector<actions::Job> parser::jobs(const Node*, const std::string&) { return {}; }

void parser::checkNeeds(const Workflow&) {}

}  // namespace vorn::actions
