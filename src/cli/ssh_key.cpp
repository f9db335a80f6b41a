/*
 * Adds a public key file to the user's keys and lists those already there. sshKeyCommand passes
 * the words after the subcommand on unparsed, and addKey parses them itself. readPublicKey stands
 * between the file and the request: only text it has accepted goes into the POST body.
 */
#include "cli/ssh_key.h"

#include <cstdint>
#include <variant>

#include "base/flags.h"
#include "base/format.h"
#include "base/text.h"
#include "cli/simple_command.h"
#include "cli/subcommand.h"
#include "platform/files.h"

namespace vorn::cli {

namespace {

struct sshKeyResponse {
  std::int64_t ID = 0;
  std::string Name;
  std::string Fingerprint;
};
VORN_JSON(sshKeyResponse, (ID, "id"), (Name, "name"), (Fingerprint, "fingerprint"))

constexpr std::string_view kUsage =
    "Usage:\n"
    "  vorn ssh-key add [FILE.pub] [--name NAME]   add an SSH public key (default ~/.ssh/id_ed25519.pub)\n"
    "  vorn ssh-key list   your SSH keys\n";

// Order matters: flags, then the file name, then readPublicKey, and only then the request, so a
// refused or unreadable file sends nothing.
int addKey(const Context& ctx, const client& c, const std::vector<std::string>& rest, Writer& out,
           Writer& err) {
  base::FlagSet fs("vorn ssh-key add", err);
  auto& name = fs.string("name", "", "a name for the key (default: the key's comment)");
  if (base::parseFlags(fs, rest)) return 2;
  if (fs.args().size() > 1) return 2;
  std::string file = fs.args().empty() ? "" : fs.args()[0];
  if (file.empty()) {
    auto home = platform::userHomeDir();
    // Without a home directory the default becomes relative to the working directory.
    file = home.ok() ? *home + "/.ssh/id_ed25519.pub" : ".ssh/id_ed25519.pub";
  }
  auto key = readPublicKey(file);
  if (!key.ok()) return reportError(err, key.error());
  Body body;
  // The name is put in the body even when it is empty.
  body.text("name", name).text("key", std::move(key).value());
  Call s{ctx, c, out, err, kUsage};
  return s.fetch<sshKeyResponse>("POST", "/user/keys", body.json(), [](const sshKeyResponse& k) {
    return base::format("Added SSH key %q (%s)\n", k.Name, k.Fingerprint);
  });
}

const Rows<SubCall>& sshKeyRows() {
  // "add" must take any count because its flags are still among the operands: "add k.pub --name
  // laptop" arrives as three.
  static const Rows<SubCall> rows = {
      {"add", anyOperands, [](SubCall& s) { return addKey(s.ctx, s.api, s.ops, s.out, s.err); }},
      {"list", anyOperands,
       [](SubCall& s) {
         return s.table<sshKeyResponse>("/user/keys", "", [](const sshKeyResponse& k) {
           return base::format("%d\t%s\t%s\n", k.ID, k.Name, k.Fingerprint);
         });
       }},
  };
  return rows;
}

}  // namespace

// The name is tested before the read and the content after it. The content test searches the whole
// text, so a public key whose comment contains those capital words is refused too.
base::Result<std::string> readPublicKey(const std::string& file) {
  if (!base::hasSuffix(file, ".pub"))
    return base::Error::with(keyFileRefused{}, "give the public key file (.pub), never the private key");
  std::string text = VORN_TRY_VALUE(platform::readFile(file));
  // A private key saved under a .pub name must never leave the machine.
  if (text.find("PRIVATE KEY") != std::string::npos)
    return base::Error::with(keyFileRefused{},
                             base::format("%s holds a private key: give the public key file (.pub)", file));
  // Drops the newline that usually ends a key file, so it does not become part of the JSON value.
  return std::string(base::trimSpace(text));
}

int sshKeyCommand(const Context& ctx, const Args& args, Reader&, Writer& out, Writer& err, const Env& env) {
  const auto& a = argList(args);
  if (a.empty()) return usageError(err, kUsage);
  // SubCall keeps a reference to this vector, so it has to live until runSubcommand returns.
  const std::vector<std::string> rest(a.begin() + 1, a.end());
  // The login comes before the word is looked at; add parses its own flags.
  return runSubcommand(Family<SubCall>{sshKeyRows(), kUsage, UsageCheck::afterLogin}, a[0], rest.size(), env,
                       err, [&](const client& c, const Row<SubCall>* row) -> std::variant<SubCall, int> {
                         // The callback's int alternative ends the command with that code in place
                         // of a call.
                         if (!row) return unknownCommand(err, "ssh-key", a[0]);
                         return SubCall{{ctx, c, out, err, kUsage}, rest};
                       });
}

}  // namespace vorn::cli
