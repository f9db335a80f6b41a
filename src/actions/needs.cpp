// The check of the jobs' needs once the walk is over: jobs that need themselves or jobs
// the file lacks, and the first cycle a depth-first search in job order meets.
#include <string_view>
#include <unordered_map>

#include "actions/workflow_parser.h"

namespace vorn::actions {

namespace {

enum class Visit { unvisited, onPath, finished };

const Node* nodeAt(const std::map<std::string, std::vector<const Node*>>& needs, const std::string& id,
                   size_t i) {
  auto it = needs.find(id);
  return it != needs.end() && i < it->second.size() ? it->second[i] : nullptr;
}

}  // namespace

void parser::checkNeeds(const Workflow& wf) {
  const auto& jobs = wf.Jobs;
  // id to the first job with it, as Workflow::Job finds it, without its linear search
  std::unordered_map<std::string_view, size_t> index;
  for (size_t j = 0; j < jobs.size(); j++) index.try_emplace(jobs[j].ID, j);
  auto find = [&](std::string_view id) -> const actions::Job* {
    auto it = index.find(id);
    return it == index.end() ? nullptr : &jobs[it->second];
  };

  for (const auto& job : jobs) {
    std::string path = "jobs." + job.ID + ".needs";
    for (size_t i = 0; i < job.Needs.size(); i++) {
      const std::string& entry = job.Needs[i];
      const Node* n = nodeAt(needs, job.ID, i);
      if (entry == job.ID)
        errorf(n, path, "job %q can't need itself", job.ID);
      else if (!find(entry))
        errorf(n, path, "unknown job %q", entry);
    }
  }

  // The search keeps its path on an explicit stack: a chain of jobs may be as long as the
  // file allows.
  std::vector<Visit> state(jobs.size(), Visit::unvisited);
  std::vector<size_t> pathPos(jobs.size(), 0);  // a job's place on the path while on it
  struct frame {
    size_t job;
    size_t next;  // the next needs entry to follow
  };
  std::vector<frame> path;

  // One search from start; false when it met a cycle, which it has recorded.
  auto visit = [&](size_t start) {
    state[start] = Visit::onPath;
    pathPos[start] = 0;
    path.push_back({start, 0});
    while (!path.empty()) {
      frame& f = path.back();
      const actions::Job& job = jobs[f.job];
      if (f.next == job.Needs.size()) {
        state[f.job] = Visit::finished;
        path.pop_back();
        continue;
      }
      const std::string& entry = job.Needs[f.next++];
      const actions::Job* target = find(entry);
      if (entry == job.ID || !target) continue;  // reported above
      size_t t = index.at(entry);
      if (state[t] == Visit::unvisited) {
        state[t] = Visit::onPath;
        pathPos[t] = path.size();
        path.push_back({t, 0});
      } else if (state[t] == Visit::onPath) {
        std::string cycle;
        for (size_t i = pathPos[t]; i < path.size(); i++) cycle += jobs[path[i].job].ID + " → ";
        cycle += entry;
        auto keyIt = jobKeys.find(entry);
        errorf(keyIt == jobKeys.end() ? nullptr : keyIt->second, "jobs." + entry + ".needs",
               "jobs form a cycle: %s", cycle);
        return false;
      }
    }
    return true;
  };

  for (size_t j = 0; j < jobs.size(); j++) {
    size_t first = index.at(jobs[j].ID);
    if (state[first] == Visit::unvisited && !visit(first)) return;
  }
}

}  // namespace vorn::actions
