// The reader of a workflow's `on` value: the events, their filters, activity types,
// manual inputs and schedules.
#include <re2/re2.h>

#include <algorithm>
#include <array>

#include "actions/cron.h"
#include "actions/workflow_parser.h"

namespace vorn::actions {

namespace {

using platform::YamlKind;

// typesInto checks against this list and also prints it in this order, so a type added here shows
// up in the error text as well.
constexpr std::array<std::string_view, 7> pullRequestTypes = {
    "opened", "synchronize", "reopened", "closed", "edited", "ready_for_review", "converted_to_draft"};
constexpr std::array<std::string_view, 1> mergeGroupTypes = {"checks_requested"};
// The message in input spells these names out again, so the two have to change together.
constexpr std::array<std::string_view, 5> inputTypes = {"string", "boolean", "choice", "number",
                                                        "environment"};

template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// The separator goes in front of an item once s holds text, so a list of one, such as
// mergeGroupTypes, comes out without any.
template <size_t N>
std::string joined(const std::array<std::string_view, N>& list, std::string_view sep) {
  std::string s;
  for (auto item : list) {
    if (!s.empty()) s += sep;
    s += item;
  }
  return s;
}

// The readers of one event's value. A missing or null value names the event with an
// empty record.
struct eventReader {
  parser& p;

  // The list and word forms pass nullptr, and "push:" without a value passes a null scalar. isNull
  // does not look through aliases; it need not, as entries hands over resolved values.
  static bool empty(const Node* v) { return !v || isNull(v); }

  // The handler keeps a reference to out, so the record it fills must stay in place until mapping
  // returns; the readers below use a local for that.
  field filterInto(TextList& out) {
    return [this, &out](const std::string& path, const Node*, const Node* v) { out = p.filters(v, path); };
  }

  // supported is captured by reference and event as a view, so both must outlive the handler; the
  // callers pass namespace constants and literals.
  template <size_t N>
  field typesInto(TextList& out, std::string_view event, const std::array<std::string_view, N>& supported) {
    return [this, &out, event, &supported](const std::string& path, const Node*, const Node* v) {
      // out keeps the unsupported types too. Each of them adds a problem, placed at the whole
      // value and not at the item.
      out = p.strList(v, path);
      std::string all = joined(supported, ", ");
      for (const auto& t : out)
        if (!listed(supported, t))
          p.errorf(resolve(v), path, "unsupported %s type %q; vorn supports %s", event, t, all);
    };
  }

  PushTrigger push(const Node* v, const std::string& path) {
    PushTrigger t;
    if (empty(v)) return t;
    p.mapping(v, path,
              {{"branches", filterInto(t.Branches)},
               {"branches-ignore", filterInto(t.BranchesIgnore)},
               {"tags", filterInto(t.Tags)},
               {"tags-ignore", filterInto(t.TagsIgnore)},
               {"paths", filterInto(t.Paths)},
               {"paths-ignore", filterInto(t.PathsIgnore)}});
    // Only a filter and its own "-ignore" form exclude each other; branches and tags may be
    // combined. The problem lands on the second key named here, and t keeps both lists.
    p.exclusive(v, path, "branches", "branches-ignore");
    p.exclusive(v, path, "tags", "tags-ignore");
    p.exclusive(v, path, "paths", "paths-ignore");
    return t;
  }

  // The table has no tag filters, so "tags" under this event is reported as an unsupported key.
  PullRequestTrigger pullRequest(const Node* v, const std::string& path) {
    PullRequestTrigger t;
    if (empty(v)) return t;
    p.mapping(v, path,
              {{"types", typesInto(t.Types, "pull_request", pullRequestTypes)},
               {"branches", filterInto(t.Branches)},
               {"branches-ignore", filterInto(t.BranchesIgnore)},
               {"paths", filterInto(t.Paths)},
               {"paths-ignore", filterInto(t.PathsIgnore)}});
    p.exclusive(v, path, "branches", "branches-ignore");
    p.exclusive(v, path, "paths", "paths-ignore");
    return t;
  }

  MergeGroupTrigger mergeGroup(const Node* v, const std::string& path) {
    MergeGroupTrigger t;
    if (empty(v)) return t;
    p.mapping(v, path,
              {{"types", typesInto(t.Types, "merge_group", mergeGroupTypes)},
               {"branches", filterInto(t.Branches)},
               {"branches-ignore", filterInto(t.BranchesIgnore)}});
    p.exclusive(v, path, "branches", "branches-ignore");
    return t;
  }

  // Serves both qa_campaign and qa_browser, which differ only in the field of Triggers where event
  // stores the result.
  QATrigger qa(const Node* v, const std::string& path) {
    QATrigger t;
    if (empty(v)) return t;
    p.mapping(v, path, {{"defects", [&](const std::string& dp, const Node*, const Node* dv) {
                           // Read with scalar, not boolish: the flag is settled while reading, so
                           // an expression is refused here, and so is an empty value.
                           std::string text = p.scalar(dv, dp);
                           if (text != "true" && text != "false")
                             p.errorf(resolve(dv), dp, "must be true or false");
                           t.Defects = text == "true";
                         }}});
    return t;
  }

  WorkflowDispatchTrigger dispatch(const Node* v, const std::string& path) {
    WorkflowDispatchTrigger t;
    if (empty(v)) return t;
    p.mapping(v, path, {{"inputs", [&](const std::string& ip, const Node*, const Node* iv) {
                           if (empty(iv)) return;
                           p.entries(iv, ip, [&](const std::string& np, const Node* k, const Node* nv) {
                             // A bad name is reported but the input is still read, so that
                             // problems inside it come out in the same run.
                             if (!RE2::FullMatch(k->value, idPattern()))
                               p.errorf(k, np, "invalid input name %q", k->value);
                             t.Inputs.push_back(input(std::string(k->value), nv, np));
                           });
                         }}});
    return t;
  }

  // Reads all fields first and compares them afterwards, because type, default and options may
  // stand in any order in the file.
  Input input(std::string name, const Node* v, const std::string& path) {
    Input in;
    in.Name = std::move(name);
    auto text = [&](std::string& out) {
      return [this, &out](const std::string& kp, const Node*, const Node* kv) { out = p.str(kv, kp); };
    };
    p.mapping(v, path,
              {{"description", text(in.Description)},
               {"required", [&](const std::string& kp, const Node*,
                                const Node* kv) { in.Required = p.boolish(kv, kp) == "true"; }},
               {"default", text(in.Default)},
               {"type",
                [&](const std::string& kp, const Node*, const Node* kv) {
                  in.Type = p.str(kv, kp);
                  if (!listed(inputTypes, in.Type))
                    p.errorf(resolve(kv), kp,
                             "unsupported input type %q; use string, boolean, choice, number or environment",
                             in.Type);
                }},
               {"options", [&](const std::string& kp, const Node*, const Node* kv) {
                  in.Options = p.strList(kv, kp);
                }}});

    // These are the key nodes, or nullptr for an absent key. Options are judged by their key, so
    // even "options: []" is refused on an input that is not a choice.
    const Node* defaultKey = key(v, "default");
    const Node* optionsKey = key(v, "options");
    bool choice = in.Type == "choice";
    // At most one problem comes from this chain. With options a and b, a default of "c" is
    // refused, while an absent or empty default passes.
    if (choice && in.Options.empty()) {
      p.errorf(resolve(v), path, "a choice input needs options");
    } else if (choice && !in.Default.empty() &&
               !std::count(in.Options.begin(), in.Options.end(), in.Default)) {
      p.errorf(defaultKey, path, "default %q is not one of the options", in.Default);
    } else if (!choice && optionsKey) {
      p.errorf(optionsKey, path, "options are only valid for a choice input");
    } else if (in.Type == "boolean" && !in.Default.empty() && in.Default != "true" && in.Default != "false") {
      p.errorf(defaultKey, path, "default of a boolean input must be true or false");
    }
    // Stands outside the chain, so a number input with both options and a default of "ten" gets
    // two problems. The parsed value is dropped; Default keeps the text.
    double number = 0;
    if (in.Type == "number" && !in.Default.empty() && !readNumber(in.Default, number))
      p.errorf(defaultKey, path, "default of a number input must be a number");
    return in;
  }

  // keyNode only gives the problem a position when there is no value, as in "on: schedule".
  std::vector<Schedule> schedule(const Node* keyNode, const Node* v, const std::string& path) {
    const Node* list = v ? p.follow(v) : nullptr;
    if (!list || list->kind != YamlKind::Sequence || list->children.empty()) {
      p.errorf(list ? list : keyNode, path, "must be a list of cron entries");
      return {};
    }
    std::vector<Schedule> out;
    // exhausted is tested on each turn because an alias followed inside an item can spend the
    // budget.
    for (size_t i = 0; i < list->children.size() && !p.exhausted; i++) {
      // The first entry gets the path "on.schedule[0]", and its cron key "on.schedule[0].cron".
      std::string itemPath = base::format("%s[%d]", path, i);
      const Node* item = list->children[i];
      Schedule s;
      bool isMap =
          p.mapping(item, itemPath, {{"cron", [&](const std::string& cp, const Node*, const Node* cv) {
                                        s.Cron = p.str(cv, cp);
                                        // Parsed only to check it; what is stored is the text.
                                        auto parsed = ParseCron(s.Cron);
                                        if (!parsed.ok()) p.errorf(resolve(cv), cp, "%v", parsed.error());
                                      }}});
      // Without the isMap test, an item of another kind would get this problem on top of "must be
      // a mapping".
      if (isMap && !key(item, "cron")) p.errorf(resolve(item), itemPath, "missing required key \"cron\"");
      out.push_back(std::move(s));
    }
    return out;
  }

  // One named event: its key node (the naming item or scalar in the list and word forms)
  // and its value, none in those forms.
  void event(Triggers& t, std::string_view name, const Node* keyNode, const Node* v,
             const std::string& path) {
    // A name repeated in the list form, as in "[push, push]", just stores the same empty record
    // again; in the mapping form entries has already dropped the repeat.
    if (name == "push") {
      t.Push = push(v, path);
    } else if (name == "pull_request") {
      t.PullRequest = pullRequest(v, path);
    } else if (name == "merge_group") {
      t.MergeGroup = mergeGroup(v, path);
    } else if (name == "workflow_dispatch") {
      t.WorkflowDispatch = dispatch(v, path);
    } else if (name == "schedule") {
      t.Schedule = schedule(keyNode, v, path);
    } else if (name == "regression") {
      t.Regression = true;
    } else if (name == "qa_campaign") {
      t.QACampaign = qa(v, path);
    } else if (name == "qa_browser") {
      t.QABrowser = qa(v, path);
    } else if (name == "workflow_call") {
      p.errorf(keyNode, path, "reusable workflows (on.workflow_call) are not supported");
    } else {
      p.errorf(
          keyNode, path,
          "unsupported event %q; vorn supports push, pull_request, merge_group, workflow_dispatch, schedule, "
          "regression, qa_campaign and qa_browser",
          name);
    }
  }
};

// A null scalar gives an empty name however it is spelled, so "~" is reported as an unsupported
// event with no name.
std::string_view eventName(const Node* n) { return isNull(n) ? std::string_view() : n->value; }

}  // namespace

// Brings the three forms together in event: "on: push", "on: [push]" and a mapping with the key
// push all give the path "on.push". n is used without a null check, so callers must pass a node.
Triggers parser::triggers(const Node* n, const std::string& path) {
  Triggers t;
  eventReader r{*this};
  n = follow(n);
  if (n->kind == YamlKind::Sequence) {
    for (size_t i = 0; i < n->children.size() && !exhausted; i++) {
      // List items may be aliases and have to be followed here; in the mapping form entries does
      // that for the values.
      const Node* item = follow(n->children[i]);
      if (item->kind != YamlKind::Scalar) {
        errorf(item, base::format("%s[%d]", path, i), "must be an event name");
        continue;
      }
      r.event(t, eventName(item), item, nullptr, join(path, eventName(item)));
    }
  } else if (n->kind == YamlKind::Mapping) {
    entries(n, path,
            [&](const std::string& p, const Node* k, const Node* v) { r.event(t, k->value, k, v, p); });
  } else if (n->kind == YamlKind::Scalar) {
    r.event(t, eventName(n), n, nullptr, join(path, eventName(n)));
  } else {
    errorf(n, path, "must be an event name, a list of events or a mapping of events");
  }

  // Names in byte order; "qa_browser" < "qa_campaign" < "regression".
  std::vector<std::string_view> own;
  if (t.QABrowser) own.push_back("qa_browser");
  if (t.QACampaign) own.push_back("qa_campaign");
  if (t.Regression) own.push_back("regression");
  // Runs once all events are read, so it covers the list and mapping forms alike. With regression
  // and qa_campaign named, in either order, names becomes "qa_campaign and regression".
  if (own.size() > 1) {
    std::string names;
    for (auto name : own) names += (names.empty() ? "" : " and ") + std::string(name);
    errorf(n, path,
           "a workflow is stored as one Core pipeline, so it takes only one of regression, qa_campaign and "
           "qa_browser, not %s",
           names);
  }
  return t;
}

}  // namespace vorn::actions
