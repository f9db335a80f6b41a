/*
 * Turns the bytes of a workflow file into either a complete Workflow or one error that carries the
 * problems found. Parse checks the size, builds the YAML tree and hands its root to
 * parser::workflow, whose handlers each fill one field. Problems gather in the parser's list
 * during the walk and are sorted at the end; those that make the whole file unreadable go through
 * fileProblem instead.
 */
#include "actions/workflow.h"

#include <algorithm>

#include "actions/workflow_parser.h"
#include "base/format.h"
#include "platform/yaml_tree.h"

namespace vorn::actions {

namespace {

constexpr size_t kMaxFileSize = 1 << 20;

// text has to be taken before list is moved from. Without a line it reads like "ci.yml: empty
// workflow file".
base::Error fileProblem(std::string_view file, std::string msg) {
  ErrorList list;
  list.push_back(Error{std::string(file), 0, 0, "", std::move(msg)});
  std::string text = list.text();
  return base::Error::with(std::move(list), std::move(text));
}

}  // namespace

const actions::Job* Workflow::Job(std::string_view id) const {
  for (const auto& j : Jobs)
    if (j.ID == id) return &j;
  return nullptr;
}

// With all parts present this gives "ci.yml:3:5: on.push: must be a mapping". The space is added
// only when a file or position precedes it.
std::string Error::text() const {
  std::string s;
  if (!File.empty()) s += File + ":";
  if (Line > 0) s += base::format("%d:%d:", Line, Column);
  if (!s.empty()) s += " ";
  if (!Path.empty()) s += Path + ": ";
  s += Msg;
  return s;
}

std::string ErrorList::text() const {
  std::string s;
  for (size_t i = 0; i < size(); i++) {
    if (i) s += "\n";
    s += (*this)[i].text();
  }
  return s;
}

void parser::workflow(const Node* doc, Workflow& wf) {
  const Node* top = doc->children[0];
  // Handlers run in the order of the keys in the file, so none may count on another field of wf
  // being filled.
  bool isMap = mapping(
      top, "",
      {
          {"name", [&](const std::string& p, const Node*, const Node* v) { wf.Name = str(v, p); }},
          {"run-name", [&](const std::string& p, const Node*, const Node* v) { wf.RunName = str(v, p); }},
          {"on", [&](const std::string& p, const Node*, const Node* v) { wf.On = triggers(v, p); }},
          {"env", [&](const std::string& p, const Node*, const Node* v) { wf.Env = strMap(v, p); }},
          {"defaults",
           [&](const std::string& p, const Node*, const Node* v) {
             auto [shell, dir] = defaults(v, p);
             wf.Defaults = {std::move(shell), std::move(dir)};
           }},
          {"permissions",
           [&](const std::string& p, const Node*, const Node* v) { wf.Permissions = permissions(v, p); }},
          {"concurrency",
           [&](const std::string& p, const Node*, const Node* v) { wf.Concurrency = concurrency(v, p); }},
          {"jobs", [&](const std::string& p, const Node*, const Node* v) { wf.Jobs = jobs(v, p); }},
      });
  if (!isMap) return;
  // resolve and not follow, as mapping has already charged an alias here to the budget.
  const Node* m = resolve(top);
  for (std::string_view required : {"on", "jobs"})
    if (!key(m, required)) errorf(m, "", "missing required key %q", required);
}

base::Result<Workflow> Parse(std::string_view file, std::string_view bytes) {
  if (bytes.size() > kMaxFileSize)
    return fileProblem(file, base::format("the workflow file is larger than %d KiB", kMaxFileSize / 1024));
  auto tree = platform::readYamlTree(bytes);
  if (!tree.ok()) return fileProblem(file, base::format("invalid YAML: %v", tree.error()));
  const Node* doc = tree->root();
  if (!doc) return fileProblem(file, "empty workflow file");

  parser p(file);
  Workflow wf;
  if (!doc->children.empty()) {
    p.workflow(doc, wf);
    if (!p.exhausted) p.checkNeeds(wf);
  }
  // Problems gathered so far are dropped: after exhaustion the readers were given kSpent and not
  // the file's own nodes.
  if (p.exhausted)
    return fileProblem(file,
                       base::format("invalid YAML: aliases expand to more than %d nodes", kAliasBudget));
  if (p.errs.empty()) return wf;
  std::stable_sort(p.errs.begin(), p.errs.end(), [](const Error& a, const Error& b) {
    return a.Line != b.Line ? a.Line < b.Line : a.Column < b.Column;
  });
  std::string text = p.errs.text();
  return base::Error::with(std::move(p.errs), std::move(text));
}

}  // namespace vorn::actions
