/*
 * Checks which template expressions of a text UntrustedInputs picks out: those that read certain
 * github fields, such as an issue title, a commit message or a head branch name. A table pairs
 * each text with the whole list expected, so order, repeats and spelling count. Text outside `${{
 * }}` gives nothing.
 */
#include "actions/untrusted.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn::actions {
namespace {

// Names match as whole parts and without regard to case: `title.foo`, below a listed field,
// counts, while `title_x` and `mygithub.head_ref` don't. Spaces around the dots and the ['name']
// form make no difference.
TEST(UntrustedInputs, Found) {
  struct ucase {
    std::string text;
    // The expressions as written, without the delimiters and the spaces next to them. A repeated
    // one is listed each time. One expression that doesn't parse, as `github.head_ref.`, empties
    // the list, even of the good one before it.
    std::vector<std::string> found;
  };
  const std::vector<ucase> cases = {
      {"echo ${{ toJSON(github.event.issue.body) }}", {"toJSON(github.event.issue.body)"}},
      {"${{ github.event.issue.title.foo }}", {"github.event.issue.title.foo"}},
      {"${{ github.event.issue.title_x }}", {}},
      {"${{ github.event.issue.title }}", {"github.event.issue.title"}},
      {"${{ GITHUB.HEAD_REF }}", {"GITHUB.HEAD_REF"}},
      {"${{ github . event . pull_request . head . ref }}", {"github . event . pull_request . head . ref"}},
      {"${{ github.event['pull_request']['body'] }}", {"github.event['pull_request']['body']"}},
      {"${{ github.event['issue']['title'] }}", {"github.event['issue']['title']"}},
      {"${{ github.event.commits[0].message }}", {"github.event.commits[0].message"}},
      {"${{ github.event.commits[0].author.email }}", {"github.event.commits[0].author.email"}},
      {"${{ github.event.head_commit.author.name }}", {"github.event.head_commit.author.name"}},
      {"${{ github.event.head_commit.message }}", {"github.event.head_commit.message"}},
      {"${{ github.event.pages[0].page_name }}", {"github.event.pages[0].page_name"}},
      {"${{ github.event.discussion.body }}", {"github.event.discussion.body"}},
      {"${{ github.event.comment.body }}", {"github.event.comment.body"}},
      {"${{ github.event.review.body }}", {"github.event.review.body"}},
      {"${{ github.event.review_comment.body }}", {"github.event.review_comment.body"}},
      {"${{ github.event.pull_request.head.label }}", {"github.event.pull_request.head.label"}},
      {"${{ github.event.pull_request.head.repo.default_branch }}",
       {"github.event.pull_request.head.repo.default_branch"}},
      {"${{ github.event.workflow_run.head_branch }}", {"github.event.workflow_run.head_branch"}},
      {"${{ github.event.workflow_run.display_title }}", {"github.event.workflow_run.display_title"}},
      {"${{ github.event.workflow_run.head_commit.message }}",
       {"github.event.workflow_run.head_commit.message"}},
      {"${{ github.event.issue.number }}", {}},
      {"${{ github.ref_name }}", {}},
      {"${{ github.event.pull_request.base.ref }}", {}},
      {"${{ github.event.commits }}", {}},
      {"${{ mygithub.head_ref }}", {}},
      {"echo ${{ github.head_ref }} ${{ github.sha }} ${{ github.head_ref }}",
       {"github.head_ref", "github.head_ref"}},
      {"echo ${{ github.head_ref }} and ${{ github.head_ref. }}", {}},
      {"echo github.head_ref", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UntrustedInputs(c.text), c.found) << c.text;
  }
}

}  // namespace
}  // namespace vorn::actions
