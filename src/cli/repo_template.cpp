/*
 * Prints the server's starter templates: a table of them with their descriptions, or one
 * template's files, together or singly. One function does the work: it checks the word, registers
 * the flags that word takes, checks the number of operands and sends one GET. Both answers are
 * read into the same type.
 */
#include "base/flags.h"
#include "base/format.h"
#include "base/table.h"
#include "base/url.h"
#include "cli/repo.h"

namespace vorn::cli {

namespace {

struct templateFile {
  std::string path, content;
};
VORN_JSON(templateFile, (path, "path"), (content, "content"))

struct starterTemplate {
  std::string name, description, sha256, placeholder;
  // list takes its file count from paths, while show takes names and text from files.
  std::vector<std::string> paths;
  std::vector<templateFile> files;
};
VORN_JSON(starterTemplate, (name, "name"), (description, "description"), (sha256, "sha256"),
          (placeholder, "placeholder"), (paths, "paths"), (files, "files"))

const char* const kTemplateUsage =
    "Usage:\n"
    "  vorn repo template list                          the starter templates, with their content hashes\n"
    "  vorn repo template show NAME [--file PATH]       a template's files (or one of them), as committed "
    "but for "
    "{{name}}\n";

}  // namespace

int templateCommand(const Context& ctx, const client& c, const StrList& args, Writer& out, Writer& err) {
  auto usage = [&err] {
    (void)err.write(kTemplateUsage);
    return 2;
  };
  if (args.empty() || (args[0] != "list" && args[0] != "show")) return usage();
  const bool show = args[0] == "show";
  base::FlagSet fs("vorn repo template " + args[0], err);
  // --file is registered for show alone, so list refuses it as an unknown flag. The pointer is
  // null for list, which returns before it is dereferenced.
  std::string* file = show ? &fs.string("file", "", "print only this file's text, as it is") : nullptr;
  if (base::parseFlags(fs, StrList(args.begin() + 1, args.end()))) return usage();
  if (fs.args().size() != (show ? 1u : 0u)) return usage();
  if (!show) {
    std::vector<starterTemplate> all;
    if (auto e = c.do_(ctx, "GET", "/starter-templates", nullptr, &all)) return reportError(err, e);
    base::TabWriter tw(out);
    for (const auto& t : all)
      (void)base::fprintf(tw, "%s\t%d files\tsha256 %s\n", t.name, t.paths.size(), t.sha256);
    (void)tw.flush();
    // The descriptions go straight to out, so the table must be flushed first; otherwise they
    // could come out ahead of rows the TabWriter still holds.
    for (const auto& t : all) (void)base::fprintf(out, "\n%s: %s\n", t.name, t.description);
    return 0;
  }
  auto name = base::pathSegment(fs.args()[0]);
  if (!name.ok()) return reportError(err, name.error());
  starterTemplate t;
  if (auto e = c.do_(ctx, "GET", "/starter-templates/" + *name, nullptr, &t)) return reportError(err, e);
  // An empty --file counts as none given, and the whole template is shown.
  if (!file->empty()) {
    // The path must match exactly. The text goes out unchanged, with no heading and no newline
    // added, so it can be redirected into a file.
    for (const auto& f : t.files) {
      if (f.path == *file) {
        (void)out.write(f.content);
        return 0;
      }
    }
    return reportError(err, base::errorf("the %s template has no file %s", t.name, *file));
  }
  (void)base::fprintf(out, "%s: %s\nsha256 %s (the hash the Guide's create_repos confirmation carries)\n",
                      t.name, t.description, t.sha256);
  (void)base::fprintf(out,
                      "A repository created from it gets exactly these %d files in its first commit, with %s "
                      "replaced by its name.\n",
                      t.files.size(), t.placeholder);
  for (const auto& f : t.files) {
    // A copy gets a final newline if it lacks one, so that the next heading starts on its own
    // line; an empty file becomes a single newline. Use --file when the exact bytes matter.
    std::string content = f.content;
    if (content.empty() || content.back() != '\n') content += "\n";
    (void)base::fprintf(out, "\n==> %s <==\n%s", f.path, content);
  }
  return 0;
}

}  // namespace vorn::cli
