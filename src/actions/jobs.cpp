// The reader of a workflow's `jobs` value: every job and step, with runners,
// environments, strategies and matrices, containers and services, and the `uses` forms.
#include <re2/re2.h>

#include <unordered_set>

#include "actions/workflow_parser.h"

namespace vorn::actions {

namespace {

using platform::YamlKind;
using platform::YamlValue;

// A scalar whose text holds a template: stored as written, never parsed.
bool exprScalar(const Node* n) { return n->kind == YamlKind::Scalar && !isNull(n) && isExpr(n->value); }

// The readers below `jobs`, sharing the walker.
struct jobReader {
  parser& p;

  // This helper and the four below return handlers that keep a reference to out and to this
  // reader. Both must live until p.mapping has returned, which holds for members of the local
  // object being filled.
  field text(std::string& out) {
    return [this, &out](const std::string& path, const Node*, const Node* v) { out = p.str(v, path); };
  }
  field textMap(TextMap& out) {
    return [this, &out](const std::string& path, const Node*, const Node* v) {
      // When strMap gives no map, out keeps what it had.
      if (auto m = p.strMap(v, path)) out = std::move(*m);
    };
  }
  field textList(TextList& out) {
    return [this, &out](const std::string& path, const Node*, const Node* v) { out = p.strList(v, path); };
  }
  field flag(std::string& out) {
    return [this, &out](const std::string& path, const Node*, const Node* v) { out = p.boolish(v, path); };
  }
  field number(std::string& out) {
    return [this, &out](const std::string& path, const Node*, const Node* v) { out = p.positive(v, path); };
  }

  // Reads one job from its key k and its value v. Errors go to the parser and don't stop the
  // reading, so the job comes back with whatever could be read.
  actions::Job job(const Node* k, const Node* v, const std::string& path) {
    actions::Job j;
    j.ID = std::string(k->value);
    j.Line = k->line;
    // One handler serves uses, with and secrets. It reports at the key and names it, so each of
    // them present gets its own error.
    auto refused = [this](const std::string& kp, const Node* key, const Node*) {
      p.errorf(key, kp, "calling reusable workflows (jobs.<job_id>.%s) is not supported", key->value);
    };
    bool isMap = p.mapping(
        v, path,
        {{"name", text(j.Name)},
         {"needs",
          [&](const std::string& np, const Node*, const Node* nv) {
            // The texts go into the job, while their nodes go into p.needs under the job's id,
            // where checkNeeds finds the place for an error about entry i.
            j.Needs = p.strList(nv, np);
            // entry i of Needs has its node at place i
            auto& nodes = p.needs[j.ID];
            // The slot belongs to the id, not to this job object. Without the clear, a second job
            // with the same id would append to the first one's nodes and the places would no
            // longer match its Needs.
            nodes.clear();
            if (nv->kind == YamlKind::Sequence)
              for (const Node* item : nv->children) nodes.push_back(resolve(item));
            else
              nodes.push_back(nv);
          }},
         {"if", [&](const std::string& ip, const Node*, const Node* iv) { j.If = p.cond(iv, ip); }},
         {"runs-on", [&](const std::string& rp, const Node*, const Node* rv) { j.RunsOn = runsOn(rv, rp); }},
         {"environment",
          [&](const std::string& ep, const Node*, const Node* ev) { j.Environment = environment(ev, ep); }},
         {"concurrency",
          [&](const std::string& cp, const Node*, const Node* cv) { j.Concurrency = p.concurrency(cv, cp); }},
         {"outputs",
          [&](const std::string& op, const Node*, const Node* ov) {
            if (auto m = p.strMap(ov, op)) j.Outputs = std::move(*m);
            if (j.Outputs.count("vorn_environment_url"))
              p.errorf(ov, join(op, "vorn_environment_url"),
                       "is reserved: it carries the job's environment.url");
          }},
         {"env", textMap(j.Env)},
         {"defaults",
          [&](const std::string& dp, const Node*, const Node* dv) {
            auto [shell, dir] = p.defaults(dv, dp);
            j.Defaults = {std::move(shell), std::move(dir)};
          }},
         {"timeout-minutes", number(j.TimeoutMinutes)},
         {"continue-on-error", flag(j.ContinueOnError)},
         {"strategy",
          [&](const std::string& sp, const Node*, const Node* sv) { j.Strategy = strategy(sv, sp); }},
         {"container", [&](const std::string& cp, const Node*,
                           const Node* cv) { j.Container = container(cv, cp, false); }},
         {"services",
          [&](const std::string& sp, const Node*, const Node* sv) {
            j.Services.clear();
            p.entries(sv, sp, [&](const std::string& np, const Node* nk, const Node* nv) {
              // A bad name is reported but the service is still read and stored, so errors inside
              // it show up in the same run.
              if (!RE2::FullMatch(nk->value, idPattern()))
                p.errorf(nk, np, "invalid service name %q", nk->value);
              j.Services[std::string(nk->value)] = container(nv, np, true);
            });
          }},
         {"steps", [&](const std::string& sp, const Node*, const Node* sv) { j.Steps = steps(sv, sp); }},
         {"permissions",
          [&](const std::string& pp, const Node*, const Node* pv) { j.Permissions = p.permissions(pv, pp); }},
         {"uses", refused},
         {"with", refused},
         {"secrets", refused}});
    // A job with uses has already been refused, so it isn't also told that runs-on and steps are
    // missing. The same goes for a value that isn't a mapping.
    if (isMap && !key(v, "uses")) {
      for (std::string_view required : {"runs-on", "steps"})
        if (!key(v, required)) p.errorf(k, path, "missing required key %q", required);
    }
    return j;
  }

  TextList runsOn(const Node* n, const std::string& path) {
    n = p.follow(n);
    // Returns before strList, so a runner group gets this one error and not a second one about
    // missing labels.
    if (n->kind == YamlKind::Mapping) {
      p.errorf(n, path, "runner groups are not supported; use a label or a list of labels");
      return {};
    }
    TextList labels = p.strList(n, path);
    if (labels.empty()) p.errorf(n, path, "must name at least one runner label");
    return labels;
  }

  actions::Environment environment(const Node* n, const std::string& path) {
    actions::Environment e;
    n = p.follow(n);
    // The short form: a scalar is the environment's name, and URL stays empty.
    if (n->kind == YamlKind::Scalar) {
      e.Name = p.str(n, path);
      return e;
    }
    // The order matters: p.mapping runs the handlers that fill e.Name, and only then can the name
    // be tested. If n isn't a mapping, the missing name isn't reported.
    if (p.mapping(n, path, {{"name", text(e.Name)}, {"url", text(e.URL)}}) && e.Name.empty())
      p.errorf(n, path, "name is required");
    return e;
  }

  actions::Strategy strategy(const Node* n, const std::string& path) {
    actions::Strategy s;
    p.mapping(
        n, path,
        {{"matrix", [&](const std::string& mp, const Node*, const Node* mv) { s.Matrix = matrix(mv, mp); }},
         {"fail-fast", flag(s.FailFast)},
         {"max-parallel", number(s.MaxParallel)}});
    return s;
  }

  // include or exclude: an expression, or a list of maps.
  void combos(const Node* n, const std::string& path, std::vector<std::map<std::string, YamlValue>>& out,
              std::string& expr) {
    // An expression goes to expr as written and leaves out untouched, so at most one of the two is
    // filled.
    if (exprScalar(n)) {
      expr = std::string(n->value);
      return;
    }
    if (n->kind != YamlKind::Sequence) {
      p.errorf(n, path, "must be a list of mappings");
      return;
    }
    for (size_t i = 0; i < n->children.size() && !p.exhausted; i++) {
      const Node* item = p.follow(n->children[i]);
      if (item->kind == YamlKind::Mapping) {
        // An item that fails to decode, or decodes to something other than a map, falls through to
        // the error below.
        auto v = p.decode(item);
        if (v.ok() && v->kind == YamlValue::Map) {
          out.push_back(std::move(v->map));
          continue;
        }
      }
      // The flag is tested again because it may have been set since the loop's own test. The index
      // counts from 0, so the second item of "include" is reported at "include[1]".
      if (!p.exhausted) p.errorf(item, base::format("%s[%d]", path, i), "must be a mapping");
    }
  }

  actions::Matrix matrix(const Node* n, const std::string& path) {
    actions::Matrix m;
    n = p.follow(n);
    if (n->kind == YamlKind::Scalar) {
      // The text is kept in Expr even when it holds no template and is reported.
      m.Expr = p.str(n, path);
      if (!isExpr(m.Expr)) p.errorf(n, path, "must be a mapping or an expression");
      return m;
    }
    // Every key but include and exclude is a dimension, so a matrix has no unsupported key.
    p.entries(n, path, [&](const std::string& kp, const Node* k, const Node* v) {
      if (k->value == "include") return combos(v, kp, m.Include, m.IncludeExpr);
      if (k->value == "exclude") return combos(v, kp, m.Exclude, m.ExcludeExpr);
      // The dimension is added before its value is checked, so a bad value leaves one with a key
      // but neither values nor an expression. The reference is good only until Dims grows again,
      // so it must not outlive this callback.
      MatrixDim& dim = m.Dims.emplace_back();
      dim.Key = std::string(k->value);
      if (exprScalar(v)) {
        dim.Expr = std::string(v->value);
      } else if (v->kind == YamlKind::Sequence) {
        auto values = p.decode(v);
        if (values.ok())
          dim.Values = std::move(values->list);
        else if (!p.exhausted)
          p.errorf(v, kp, "invalid values: %v", values.error());
      } else {
        p.errorf(v, kp, "must be a list of values or an expression");
      }
    });
    return m;
  }

  // Reads a job's container or, with service set, one of its services. Only the former may be a
  // bare scalar, taken as the image; a service's scalar goes on to p.mapping like any other value.
  actions::Container container(const Node* n, const std::string& path, bool service) {
    actions::Container c;
    n = p.follow(n);
    if (!service && n->kind == YamlKind::Scalar) {
      c.Image = p.str(n, path);
      return c;
    }
    bool isMap = p.mapping(
        n, path,
        {{"image", text(c.Image)},
         {"credentials",
          [&](const std::string& cp, const Node*, const Node* cv) {
            // Emplaced before the mapping is read, so Credentials is set whenever the key is
            // present, even if both fields stay empty.
            auto& cred = c.Credentials.emplace();
            p.mapping(cv, cp, {{"username", text(cred.Username)}, {"password", text(cred.Password)}});
          }},
         {"env", textMap(c.Env)},
         {"ports", textList(c.Ports)},
         {"volumes", textList(c.Volumes)},
         {"options", text(c.Options)}});
    // Tested after the handlers have run. An image written as empty text is refused just like a
    // missing one.
    if (isMap && c.Image.empty()) p.errorf(n, path, "image is required");
    return c;
  }

  std::vector<Step> steps(const Node* n, const std::string& path) {
    n = p.follow(n);
    if (n->kind != YamlKind::Sequence) {
      p.errorf(n, path, "must be a list of steps");
      return {};
    }
    if (n->children.empty()) p.errorf(n, path, "must have at least one step");
    std::vector<Step> out;
    out.reserve(n->children.size());
    std::unordered_set<std::string> ids;
    // The walk stops as soon as the parser is exhausted, so the result may hold fewer steps than
    // the file.
    for (size_t i = 0; i < n->children.size() && !p.exhausted; i++) {
      const Node* item = p.follow(n->children[i]);
      std::string sp = base::format("%s[%d]", path, i);
      Step s = step(item, sp);
      // insert gives false in second when the id was seen before. Empty ids are left out, or two
      // steps without an id would clash. The comparison is exact, so "build" and "Build" are
      // different ids.
      if (!s.ID.empty() && !ids.insert(s.ID).second)
        p.errorf(key(item, "id"), sp + ".id", "duplicate step id %q", s.ID);
      out.push_back(std::move(s));
    }
    return out;
  }

  Step step(const Node* n, const std::string& path) {
    Step s;
    s.Line = n->line;
    bool isMap = p.mapping(
        n, path,
        {{"id",
          [&](const std::string& ip, const Node*, const Node* iv) {
            // The id is stored before it is checked, so an invalid one still takes part in the
            // duplicate test in steps.
            s.ID = p.str(iv, ip);
            if (!RE2::FullMatch(s.ID, idPattern()))
              p.errorf(iv, ip,
                       "invalid step id %q: use letters, digits, - and _, starting with a letter or _", s.ID);
          }},
         {"name", text(s.Name)},
         {"if", [&](const std::string& ip, const Node*, const Node* iv) { s.If = p.cond(iv, ip); }},
         {"uses", [&](const std::string& up, const Node*, const Node* uv) { s.Uses = uses(uv, up); }},
         {"run", text(s.Run)},
         {"shell", text(s.Shell)},
         {"with", textMap(s.With)},
         {"env", textMap(s.Env)},
         {"working-directory", text(s.WorkingDirectory)},
         {"continue-on-error", flag(s.ContinueOnError)},
         {"timeout-minutes", number(s.TimeoutMinutes)}});
    // The rules below look up keys in n, which makes sense only for a mapping.
    if (!isMap) return s;
    // Presence is judged by the key, not by the text read from it, so a run key with an empty
    // value still counts as run.
    const Node* usesKey = key(n, "uses");
    const Node* runKey = key(n, "run");
    if (!usesKey && !runKey) {
      p.errorf(n, path, "a step needs either uses or run");
    } else if (usesKey && runKey) {
      p.errorf(runKey, path, "a step can't have both uses and run");
    } else if (runKey) {
      if (const Node* w = key(n, "with")) p.errorf(w, path, "with is only valid on a uses step");
    } else {
      // Reached only with uses and without run. Both keys are looked up, so a step with shell and
      // working-directory gets two errors.
      for (std::string_view k : {"shell", "working-directory"})
        if (const Node* kn = key(n, k)) p.errorf(kn, path, "%s is only valid on a run step", k);
    }
    return s;
  }

  // Accepts a docker image, a local path or a repository reference, tried in that order. The text
  // is returned even when it was reported.
  std::string uses(const Node* n, const std::string& path) {
    n = p.follow(n);
    std::string text = p.str(n, path);
    std::string_view t = text;
    constexpr std::string_view docker = "docker://";
    if (t.starts_with(docker)) {
      std::string_view image = t.substr(docker.size());
      if (image.empty() || image.find_first_of(" \t") != std::string_view::npos || image[0] == '-')
        p.errorf(n, path, "docker:// needs an image, got %q", text);
    } else if (!t.starts_with("./") && !RE2::FullMatch(text, usesPattern())) {
      p.errorf(n, path, "must be ./path or owner/repo[/path]@ref, got %q", text);
    }
    return text;
  }
};

}  // namespace

// Reads the jobs in the order entries visits them and records in jobKeys and needs the nodes that
// checkNeeds later uses to place its errors.
std::vector<actions::Job> parser::jobs(const Node* n, const std::string& path) {
  std::vector<actions::Job> out;
  jobReader r{*this};
  bool isMap = entries(n, path, [&](const std::string& jp, const Node* k, const Node* v) {
    // A job with an invalid id is still read and kept, so its other errors are reported and a
    // needs entry naming it is not also called unknown.
    if (!RE2::FullMatch(k->value, idPattern()))
      errorf(k, jp, "invalid job id %q: use letters, digits, - and _, starting with a letter or _", k->value);
    // If an id comes twice, the later key replaces the earlier one here, while out keeps both
    // jobs.
    jobKeys[std::string(k->value)] = k;
    out.push_back(r.job(k, v, jp));
  });
  // An exhausted walk may have stopped before the first job, so an empty result proves nothing
  // then.
  if (isMap && out.empty() && !exhausted) errorf(resolve(n), path, "must define at least one job");
  return out;
}

}  // namespace vorn::actions
