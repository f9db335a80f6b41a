// The reader of `jobs` is not built yet: until it is, the value is accepted without being
// read, and no job is listed.
#include "actions/workflow_parser.h"

namespace vorn::actions {

std::vector<actions::Job> parser::jobs(const Node*, const std::string&) { return {}; }

}  // namespace vorn::actions
