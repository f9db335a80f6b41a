/*
 * Checks the knowledge upload, list and remove commands from their arguments through to the HTTP
 * request, the printed text and the exit code. A table of cases covers ordinary requests and wrong
 * usage. The other tests run the command line against a fake server, or with no server configured,
 * where a header, an exact size or the absence of a request matters. Uploads read real files from
 * a temporary folder, so a document's local name and its name in the org can differ.
 */
#include "cli/knowledge.h"

#include <gtest/gtest.h>

#include "simple_command_cases.h"

namespace vorn::cli {
namespace {

// The 46 spaces are the width of the upload line up to its description, so that the continuation
// lines start in the same column. The text is compared whole, so any change of wording or spacing
// in the command's help has to be made here too.
const std::string kKnowledgeUsage =
    "Usage:\n"
    "  vorn knowledge upload ORG PATH [--as NAME]  upload a Markdown or text file to the "
    "org's knowledge (any member);\n" +
    std::string(46, ' ') + "NAME (default: the file's name) is its path there, like brief.md or\n" +
    std::string(46, ' ') +
    "product/brief.md; uploading to a NAME it has replaces that document\n"
    "  vorn knowledge list ORG                     the org's uploaded documents\n"
    "  vorn knowledge remove ORG NAME              remove a document from the org's knowledge "
    "(any member)\n"
    "A document is UTF-8 Markdown or text, at most 1 MiB; an org holds at most 50.\n";

// The path in this reply is fixed. The case that uploads as "my docs/#1 plan.md" gets it as well
// and still expects "Uploaded Guide.TXT", which shows that the printed name comes from the
// server's answer and not from --as.
const std::string kUploaded =
    R"({"path":"Guide.TXT","size":5,"sha256":"ab12","replaced":false,"revision":1})";

// A row gives the arguments, method, path, request body, reply and expected output; rows for wrong
// usage leave the request empty and add the usage text and exit code 2. Paths stand without the
// /api/v1 that the tests below spell out.
TEST(Knowledge, Requests) {
  testing::TempDir dir;
  // The file lies in a subfolder to show that the default name is the last part of the path alone,
  // with its case kept: docs/Guide.TXT becomes Guide.TXT.
  std::string guide = dir.write("docs/Guide.TXT", "hello");
  // Names are percent-encoded but keep their slashes: "my docs/#1 plan.md" is requested as
  // my%20docs/%231%20plan.md. A bare # would begin a URL fragment and cut the name short.
  cases::runCases({
      {{"knowledge", "upload", "acme", guide},
       "PUT",
       "/orgs/acme/knowledge/documents/Guide.TXT",
       "hello",
       kUploaded,
       "Uploaded Guide.TXT in acme's knowledge (5 bytes, sha256 ab12), revision 1 of its uploads\n"},
      {{"knowledge", "upload", "acme", guide, "--as", "product/brief.md"},
       "PUT",
       "/orgs/acme/knowledge/documents/product/brief.md",
       "hello",
       R"({"path":"product/brief.md","size":5,"sha256":"ab12","replaced":true,"revision":4,
           "job":{"id":31,"state":"queued"}})",
       "Replaced product/brief.md in acme's knowledge (5 bytes, sha256 ab12), revision 4 of its uploads\n"
       "Vorn Core is indexing it (job 31, queued); search finds it once that's done.\n"},
      {{"knowledge", "upload", "acme", guide, "--as", "my docs/#1 plan.md"},
       "PUT",
       "/orgs/acme/knowledge/documents/my%20docs/%231%20plan.md",
       "hello",
       kUploaded,
       "Uploaded Guide.TXT in acme's knowledge (5 bytes, sha256 ab12), revision 1 of its uploads\n"},
      {{"knowledge", "list", "acme"},
       "GET",
       "/orgs/acme/knowledge/documents",
       "",
       R"({"documents":[{"path":"brief.md","title":"Brief","tokens":120,"updated_at":"2026-03-05T08:00:00Z"},
                        {"path":"product/roadmap.md","title":"Roadmap 2026","tokens":4031,"updated_at":"x"}],
           "max_documents":50})",
       "PATH                TITLE         TOKENS  UPDATED\n"
       "brief.md            Brief         120     2026-03-05T08:00:00Z\n"
       "product/roadmap.md  Roadmap 2026  4031    x\n"
       "2 of the 50 documents acme may hold\n"},
      {{"knowledge", "list", "acme"},
       "GET",
       "/orgs/acme/knowledge/documents",
       "",
       R"({"documents":[],"max_documents":50})",
       "acme has no uploaded documents (it may hold 50)\n"},
      {{"knowledge", "remove", "acme", "product/brief.md"},
       "DELETE",
       "/orgs/acme/knowledge/documents/product/brief.md",
       "",
       "",
       "Removed product/brief.md from acme's knowledge\n"},
      {{"knowledge"}, "", "", "", "", "", kKnowledgeUsage, 2},
      {{"knowledge", "list"}, "", "", "", "", "", kKnowledgeUsage, 2},
      {{"knowledge", "upload", "acme"}, "", "", "", "", "", kKnowledgeUsage, 2},
      {{"knowledge", "search", "acme"}, "", "", "", "", "", kKnowledgeUsage, 2},
  });
}

// The type follows the --as name, since the local file is "notes" throughout. Only the last
// extension counts, in either case: Guide.TXT is plain text, a.txt.md is Markdown, and so is a
// name with no extension.
TEST(Knowledge, ContentTypeByName) {
  testing::TempDir dir;
  std::string file = dir.write("notes", "x");
  // The first element names std::pair so that the list's type can be deduced; the bare braces
  // after it rely on that.
  for (auto [as, type] : {std::pair{"a.txt", "text/plain; charset=utf-8"},
                          {"Guide.TXT", "text/plain; charset=utf-8"},
                          {"a.md", "text/markdown; charset=utf-8"},
                          {"a.txt.md", "text/markdown; charset=utf-8"},
                          {"notes", "text/markdown; charset=utf-8"}}) {
    testing::FakeServer srv;
    srv.on("PUT", std::string("/api/v1/orgs/o/knowledge/documents/") + as).json(200, "{}");
    auto r = testing::runCli({"knowledge", "upload", "o", file, "--as", as}, "", srv.env());
    EXPECT_EQ(r.code, 0) << as << r.err;
    EXPECT_EQ(srv.last().header("Content-Type"), type) << as;
  }
}

// Pins both sides of the limit: a file of exactly kMaxDocument bytes is sent whole, and one byte
// more is refused.
TEST(Knowledge, SizeLimitIsCheckedBeforeTheLogin) {
  testing::TempDir dir;
  std::string exact = dir.write("exact.md", std::string(kMaxDocument, 'a'));
  std::string over = dir.write("over.md", std::string(kMaxDocument + 1, 'a'));
  testing::FakeServer srv;
  srv.on("PUT", "/api/v1/orgs/o/knowledge/documents/exact.md").json(200, "{}");
  auto r = testing::runCli({"knowledge", "upload", "o", exact}, "", srv.env());
  EXPECT_EQ(r.code, 0) << r.err;
  // Stops the test here if nothing arrived, because the next line reads the last request.
  ASSERT_EQ(srv.count(), 1u);
  EXPECT_EQ(srv.last().body.size(), kMaxDocument);

  // Not logged in: the file's faults come first.
  r = testing::runCli({"knowledge", "upload", "o", over}, "", {{"XDG_CONFIG_HOME", dir.path()}});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "vorn: " + over +
                " is more than 1 MiB, the most a document uploaded here may hold: split it into several "
                "documents\n");
  r = testing::runCli({"knowledge", "upload", "o", dir.file("missing.md")}, "", {});
  EXPECT_EQ(r.code, 1);
  // Only the start is compared, which leaves the reason after the path open.
  EXPECT_EQ(r.err.rfind("vorn: open " + dir.file("missing.md") + ": ", 0), 0u) << r.err;
  EXPECT_EQ(srv.count(), 1u);
}

// Covers "." and ".." segments and empty ones at the start, middle and end. Unchecked,
// "../../user/keys/3" after /orgs/acme/knowledge/documents/ would resolve to
// /orgs/acme/user/keys/3, so a remove could delete something other than a document.
TEST(Knowledge, NamesNeverStepOutOfTheDocuments) {
  testing::TempDir dir;
  // The file exists, so an upload that fails below fails for its name and not for a missing file.
  std::string file = dir.write("a.md", "x");
  for (std::string name : {"../../user/keys/3", "a/./b", "a//b", "/a", "a/", ".."}) {
    for (std::vector<std::string> args : {std::vector<std::string>{"knowledge", "remove", "acme", name},
                                          {"knowledge", "upload", "acme", file, "--as", name}}) {
      testing::FakeServer srv;
      auto r = testing::runCli(args, "", srv.env());
      EXPECT_EQ(r.code, 1) << name;
      EXPECT_EQ(r.err.rfind("vorn: invalid ", 0), 0u) << r.err;
      EXPECT_EQ(srv.count(), 0u) << name;
    }
  }
  // Called directly, the path builder encodes the org as well as the name's segments, and a slash
  // inside the name stays a separator.
  EXPECT_EQ(documentPath("a b", "x/y z").value(), "/orgs/a%20b/knowledge/documents/x/y%20z");
}

}  // namespace
}  // namespace vorn::cli
