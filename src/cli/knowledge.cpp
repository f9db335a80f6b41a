/*
 * Uploads, lists and removes an org's documents, addressed by a name that may contain slashes. An
 * upload's file is read and its name chosen in a step before the login; both are then moved into
 * the call that the table row receives. Upload and remove build the address with the same
 * function, so one name reaches the same document in both. Bad names and oversized files are
 * turned into errors here, without waiting for the server to refuse them.
 */
#include "cli/knowledge.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "base/flags.h"
#include "base/format.h"
#include "base/text.h"
#include "base/url.h"
#include "cli/simple_command.h"
#include "cli/subcommand.h"
#include "platform/files.h"

namespace vorn::cli {

namespace {

struct indexJob {
  std::int64_t ID = 0;
  std::string State;
};
VORN_JSON(indexJob, (ID, "id"), (State, "state"))

struct documentUploadResponse {
  std::string Path;
  std::int64_t Size = 0;
  std::string SHA256;
  bool Replaced = false;
  std::int64_t Revision = 0;
  // Absent when the reply names no indexing job; the upload's message then leaves out the sentence
  // about indexing.
  std::optional<indexJob> Job;
};
VORN_JSON(documentUploadResponse, (Path, "path"), (Size, "size"), (SHA256, "sha256"), (Replaced, "replaced"),
          (Revision, "revision"), (Job, "job"))

struct documentJSON {
  std::string Path;
  std::string Title;
  std::int64_t Tokens = 0;
  std::string UpdatedAt;
};
VORN_JSON(documentJSON, (Path, "path"), (Title, "title"), (Tokens, "tokens"), (UpdatedAt, "updated_at"))

struct documentListResponse {
  std::vector<documentJSON> Documents;
  std::int64_t MaxDocuments = 0;
};
VORN_JSON(documentListResponse, (Documents, "documents"), (MaxDocuments, "max_documents"))

constexpr std::string_view kUsage =
    "Usage:\n"
    "  vorn knowledge upload ORG PATH [--as NAME]  upload a Markdown or text file to the org's knowledge "
    "(any "
    "member);\n"
    "                                              NAME (default: the file's name) is its path there, like "
    "brief.md "
    "or\n"
    "                                              product/brief.md; uploading to a NAME it has replaces "
    "that "
    "document\n"
    "  vorn knowledge list ORG                     the org's uploaded documents\n"
    "  vorn knowledge remove ORG NAME              remove a document from the org's knowledge (any member)\n"
    "A document is UTF-8 Markdown or text, at most 1 MiB; an org holds at most 50.\n";

std::string contentType(std::string_view name) {
  // The ending is compared in lower case, so "NOTES.TXT" is plain text. Any other name, also one
  // without an ending, is sent as Markdown.
  return base::hasSuffix(base::toLower(name), ".txt") ? "text/plain; charset=utf-8"
                                                      : "text/markdown; charset=utf-8";
}

std::string baseName(std::string_view path) {
  // "docs/brief.md" gives "brief.md", and a path without a slash is returned whole. A path that
  // ends in a slash gives an empty name, which documentPath refuses.
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

int upload(SubCall& s, const std::string& name, const std::string& data) {
  const std::string& org = s.ops[0];
  // The content type follows the name in the org's knowledge, not the local file: notes.txt
  // uploaded with --as notes.md is sent as Markdown.
  return s.fetch<documentUploadResponse>(
      "PUT", documentPath(org, name), rawBody{contentType(name), data}, [&](const documentUploadResponse& r) {
        std::string text =
            base::format("%s %s in %s's knowledge (%d bytes, sha256 %s), revision %d of its uploads\n",
                         r.Replaced ? "Replaced" : "Uploaded", r.Path, org, r.Size, r.SHA256, r.Revision);
        if (r.Job) {
          text += base::format("Vorn Core is indexing it (job %d, %s); search finds it once that's done.\n",
                               r.Job->ID, r.Job->State);
        }
        return text;
      });
}

int list(SubCall& s) {
  const std::string& org = s.ops[0];
  documentListResponse r;
  if (int rc = s.send("GET", base::joinPath({"orgs", org, "knowledge", "documents"}), nullptr, &r)) return rc;
  // An empty list gets a sentence in place of a table with only a header. The limit shown comes
  // from the reply, not from a constant here.
  if (r.Documents.empty()) {
    (void)base::fprintf(s.out, "%s has no uploaded documents (it may hold %d)\n", org, r.MaxDocuments);
    return 0;
  }
  // The tab writer needs the rows to line up its columns, so it is flushed before the count is
  // written straight to the output; otherwise the count could come out ahead of the table.
  base::TabWriter tw(s.out);
  (void)tw.write("PATH\tTITLE\tTOKENS\tUPDATED\n");
  for (const auto& d : r.Documents) {
    (void)base::fprintf(tw, "%s\t%s\t%d\t%s\n", d.Path, d.Title, d.Tokens, d.UpdatedAt);
  }
  (void)tw.flush();
  (void)base::fprintf(s.out, "%d of the %d documents %s may hold\n", r.Documents.size(), r.MaxDocuments, org);
  return 0;
}

// A knowledge subcommand's call: for upload, the document's name there and its bytes, read
// before the login.
struct knowledgeCall : SubCall {
  std::string name;
  std::string data;
};

const Rows<knowledgeCall>& knowledgeRows() {
  static const Rows<knowledgeCall> rows = {
      {"upload", 2, [](knowledgeCall& k) { return upload(k, k.name, k.data); }},
      {"list", 1, [](knowledgeCall& k) { return list(k); }},
      {"remove", 2,
       [](knowledgeCall& k) {
         // The name goes through documentPath as in an upload, so "product/brief.md" is removed
         // under the same path it was stored at.
         return k.line("DELETE", documentPath(k.ops[0], k.ops[1]), nullptr,
                       base::format("Removed %s from %s's knowledge\n", k.ops[1], k.ops[0]));
       }},
  };
  return rows;
}

}  // namespace

base::Result<std::string> documentPath(std::string_view org, std::string_view name) {
  std::string path = VORN_TRY_VALUE(base::joinPath({"orgs", org, "knowledge", "documents"}));
  // The name is escaped piece by piece, which keeps its slashes as separators: "product/brief.md"
  // adds "/product" and then "/brief.md". Escaping it in one go would make it a single segment.
  std::string_view rest = name;
  while (true) {
    size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    // Refuses an empty name as well as "/a", "a//b" and "a/", since each has a piece with nothing
    // in it.
    if (seg.empty()) return base::errorf("invalid document name %q: it has an empty segment", name);
    std::string escaped = VORN_TRY_VALUE(base::pathSegment(seg));
    path += "/" + escaped;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return path;
}

base::Result<std::string> readDocument(const std::string& path) {
  // One byte past the limit tells a file of exactly 1 MiB from a larger one.
  std::string data = VORN_TRY_VALUE(platform::readFile(path, kMaxDocument + 1));
  // A file of 5 MiB is read only up to 1,048,577 bytes, one more than the limit of 1,048,576, and
  // that is enough to refuse it.
  if (data.size() > kMaxDocument) {
    return base::errorf(
        "%s is more than 1 MiB, the most a document uploaded here may hold: split it into several documents",
        path);
  }
  return data;
}

int knowledgeCommand(const Context& ctx, const Args& args, Reader&, Writer& out, Writer& err,
                     const Env& env) {
  const auto& a = argList(args);
  if (a.empty()) return usageError(err, kUsage);
  base::FlagSet fs("vorn knowledge " + a[0], err);
  auto& as = fs.string("as", "", "the document's path in the org's knowledge (default: the file's name)");
  if (base::parseFlags(fs, {a.begin() + 1, a.end()})) return 2;
  const auto& ops = fs.args();
  // These live outside both lambdas because the step before the login fills them and the later one
  // moves them into the call. For list and remove they stay empty.
  std::string data, name;
  return runSubcommand(
      Family<knowledgeCall>{knowledgeRows(), kUsage}, a[0], ops.size(), env, err,
      [&](const client& c, const Row<knowledgeCall>*) -> std::variant<knowledgeCall, int> {
        // The move empties both strings, so this may build a call only once per command.
        return knowledgeCall{{{ctx, c, out, err, kUsage}, ops}, std::move(name), std::move(data)};
      },
      [&](const Row<knowledgeCall>& row) {
        // The document is read before the login: a file that cannot be sent needs none.
        if (row.word != "upload") return 0;
        // Reading ops[1] relies on the operand count having been checked against the row before
        // this step runs.
        auto doc = readDocument(ops[1]);
        if (!doc.ok()) return reportError(err, doc.error());
        data = std::move(doc).value();
        // An empty --as counts as none: "upload acme docs/brief.md" stores "brief.md", and adding
        // --as product/brief.md stores it under that name.
        name = as.empty() ? baseName(ops[1]) : as;
        return 0;
      });
}

}  // namespace vorn::cli
