#include "actions/workflow_parser.h"

namespace vorn::actions {

std::pair<std::string, std::string> parser::defaults(const Node* n, const std::string& path) {
  std::string shell, dir;
  // No test for null first: an empty block is "must be a mapping".
  mapping(n, path,
          {{"run", [&](const std::string& runPath, const Node*, const Node* run) {
              mapping(
                  run, runPath,
                  {{"shell", [&](const std::string& p, const Node*, const Node* v) { shell = str(v, p); }},
                   {"working-directory",
                    [&](const std::string& p, const Node*, const Node* v) { dir = str(v, p); }}});
            }}});
  return {std::move(shell), std::move(dir)};
}

}  // namespace vorn::actions
