// `pr diff`, `review`, `comment` and `implements`.
#include "base/format.h"
#include "base/text.h"
#include "base/url.h"
#include "cli/display.h"
#include "cli/names.h"
#include "cli/pr.h"
#include "cli/pr_frame.h"
#include "workstate/records.h"

namespace vorn::cli {

namespace {

// Keys are the field names themselves, matched without case.
struct pullFile {
  std::string Filename;
  // Filled for a file that moved; prDiff then shows both names. Empty means Filename alone is
  // shown.
  std::string PreviousFilename;
  std::string Status;
  std::string Patch;
  std::int64_t Additions = 0;
  std::int64_t Deletions = 0;
  bool Binary = false;
  // Can be set with or without a Patch: prDiff tells a patch that was left out from one that was
  // cut short.
  bool Truncated = false;
};
VORN_JSON(pullFile, (Filename), (PreviousFilename), (Status), (Patch), (Additions), (Deletions), (Binary),
          (Truncated))

struct reviewAnswer {
  std::string State;
};
VORN_JSON(reviewAnswer, (State))

struct commentRequest {
  std::string body;
  std::string path;
  // Path and line have no omitempty, so a comment without a place goes out with "" and 0.
  std::int64_t line = 0;
};
VORN_JSON(commentRequest, (body), (path), (line))

struct implementsRequest {
  std::string work;
};
VORN_JSON(implementsRequest, (work))

}  // namespace

int prDiff(const prCall& p) {
  std::string path = p.pullPath + "/files";
  // The query is added only when a commit is given; without it the request asks for the files of
  // the pull request as a whole.
  if (!p.f.commit.empty()) path += base::Query().set("commit", p.f.commit).suffix();
  std::vector<pullFile> files;
  if (int rc = p.send("GET", path, nullptr, &files)) return rc;
  for (const auto& file : files) {
    // A file moved from a.cpp to b.cpp is named "a.cpp → b.cpp", in the --stat line as well as in
    // the full heading.
    std::string name =
        file.PreviousFilename.empty() ? file.Filename : file.PreviousFilename + " → " + file.Filename;
    // One line of padded columns per file; the continue skips the heading and the patch.
    if (p.f.stat) {
      (void)base::fprintf(p.out, "%-9s +%-5d -%-5d %s\n", file.Status, file.Additions, file.Deletions, name);
      continue;
    }
    (void)base::fprintf(p.out, "=== %s (%s, +%d -%d)\n", name, file.Status, file.Additions, file.Deletions);
    // The order matters: a binary file gets its note whatever its patch holds, and "too large to
    // show" is kept for a truncated file with no patch at all.
    if (file.Binary) {
      (void)p.out.write("(binary file)\n");
    } else if (file.Truncated && file.Patch.empty()) {
      (void)p.out.write("(too large to show)\n");
    } else {
      (void)p.out.write(file.Patch);
      // Follows the part of the patch that did arrive, so a reader doesn't take it for the whole.
      if (file.Truncated) (void)p.out.write("(cut: too large to show in full)\n");
    }
  }
  return 0;
}

int prReview(const prCall& p) {
  const auto& f = p.f;
  // Exactly one is needed, unlike the method flags of prMerge: there is no default verdict, so a
  // count of 0 is refused as well as 2 or 3.
  if (int(f.approve) + int(f.requestChanges) + int(f.comment) != 1) {
    return p.fail(base::Error("choose one of --approve, --request-changes and --comment"));
  }
  // The check above leaves --comment as the last case, so COMMENT can't stand for a missing
  // choice.
  std::string event = f.approve ? "APPROVE" : f.requestChanges ? "REQUEST_CHANGES" : "COMMENT";
  reviewAnswer ans;
  if (int rc =
          p.send("POST", p.pullPath + "/reviews", workstate::reviewRequest{event, f.body, f.commit}, &ans))
    return rc;
  (void)base::fprintf(p.out, "Reviewed #%d: %s.\n", p.number, spaced(ans.State));
  return 0;
}

int prComment(const prCall& p) {
  if (p.f.body.empty()) return p.fail(base::Error("--body is required"));
  // No answer object is passed: the confirmation needs nothing beyond the number already known.
  if (int rc = p.send("POST", p.pullPath + "/comments", commentRequest{p.f.body, p.f.path, p.f.line}))
    return rc;
  (void)base::fprintf(p.out, "Commented on #%d.\n", p.number);
  return 0;
}

int prImplements(const prCall& p) {
  if (p.f.work.empty()) return p.fail(base::Error("--work is required: the work item's key or id"));
  // The key or id is sent as typed; no lookup is made here first.
  if (int rc = p.send("POST", p.pullPath + "/implements", implementsRequest{p.f.work})) return rc;
  (void)base::fprintf(p.out,
                      "#%d implements %s: its approved design and confirmed criteria count at the gate.\n",
                      p.number, p.f.work);
  return 0;
}

}  // namespace vorn::cli
