// What every subcommand's action works with, whatever its family: the context, the
// logged-in client, the output streams and the family's usage text. The error line, the
// usage and the request are here once; a family's call adds what it parsed beside them.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "base/io.h"
#include "base/json.h"
#include "base/table.h"
#include "cli/frame.h"
#include "cli/names.h"
#include "cli/subcommand.h"

namespace vorn::cli {

// Prints the usage text on err; returns 2.
inline int usageError(Writer& err, std::string_view text) {
  (void)err.write(text);
  return 2;
}

// The error line of a command line the family refuses; returns 2.
inline int refuse(Writer& err, const base::Error& e) {
  (void)reportError(err, e);
  return 2;
}

// The login's client; else its error line on err and nothing (the command then exits 1).
inline std::optional<client> login(const Env& env, Writer& err) {
  auto c = loggedIn(env);
  if (!c.ok()) {
    (void)reportError(err, c.error());
    return std::nullopt;
  }
  return std::move(c).value();
}

struct Call {
  const Context& ctx;
  const client& api;
  Writer& out;
  Writer& err;
  std::string_view usageText;

  // "vorn: " and the error on err; returns 1.
  int fail(const base::Error& e) const { return reportError(err, e); }
  // 0 for no error; otherwise the error line and 1.
  int outcome(const base::Error& e) const { return e ? fail(e) : 0; }
  // The usage text on err; returns 2.
  int usage() const { return usageError(err, usageText); }
  // The error line of a refused command line; returns 2.
  int refuse(const base::Error& e) const { return cli::refuse(err, e); }

  // One request, its reply decoded into *reply when reply is set; a path's error comes
  // back unsent.
  template <class B = std::nullptr_t, class R = std::nullptr_t>
  base::Error request(std::string_view method, const base::Result<std::string>& path, const B& body = nullptr,
                      R* reply = nullptr) const {
    if (!path.ok()) return path.error();
    return api.do_(ctx, method, *path, body, reply);
  }

  // The request, and the error line when it fails: 0 or 1.
  template <class B = std::nullptr_t, class R = std::nullptr_t>
  int send(std::string_view method, const base::Result<std::string>& path, const B& body = nullptr,
           R* reply = nullptr) const {
    return outcome(request(method, path, body, reply));
  }

  // One request whose reply is ignored; on success prints text.
  template <class B = std::nullptr_t>
  int line(std::string_view method, const base::Result<std::string>& path, const B& body,
           const std::string& text) const {
    if (int rc = send(method, path, body)) return rc;
    (void)out.write(text);
    return 0;
  }

  // One request whose reply is decoded into R; on success prints text(reply).
  template <class R, class B = std::nullptr_t>
  int fetch(std::string_view method, const base::Result<std::string>& path, const B& body,
            const std::function<std::string(const R&)>& text) const {
    R reply{};
    if (int rc = send(method, path, body, &reply)) return rc;
    (void)out.write(text(reply));
    return 0;
  }

  // The value as JSON indented by two blanks, and a newline.
  template <class T>
  int printJSON(const T& v) const {
    auto text = base::jsonEncodeIndent(v);
    if (!text.ok()) return fail(text.error());
    (void)out.write(*text + "\n");
    return 0;
  }

  // A GET of a list, printed through the aligned-column writer: heading (when not empty)
  // and one row per element in the reply's order; nothing at all for an empty list
  // without heading.
  template <class T>
  int table(const base::Result<std::string>& path, std::string_view heading,
            const std::function<std::string(const T&)>& row, bool reportWrite = false) const {
    std::vector<T> items;
    if (int rc = send("GET", path, nullptr, &items)) return rc;
    base::TabWriter tw(out);
    (void)tw.write(heading);
    for (const auto& it : items) (void)tw.write(row(it));
    auto e = tw.flush();
    if (e && reportWrite) return fail(e);
    return 0;
  }
};

// The frame of a family's subcommand (base::runFrame) with the login from env.
template <class C, class Open, class Before = base::nothingBefore>
int runSubcommand(const Family<C>& family, std::string_view word, size_t n, const Env& env, Writer& err,
                  Open&& open, Before&& before = {}) {
  return base::runFrame(
      family, word, n, err, [&] { return loggedIn(env); }, std::forward<Open>(open),
      std::forward<Before>(before));
}

// The same for a row the family has found already (nullptr for none).
template <class C, class Open, class Before = base::nothingBefore>
int runSubcommand(const Family<C>& family, const Row<C>* row, size_t n, const Env& env, Writer& err,
                  Open&& open, Before&& before = {}) {
  return base::runFrame(
      family, row, n, err, [&] { return loggedIn(env); }, std::forward<Open>(open),
      std::forward<Before>(before));
}

// The same for a family below one that has logged in already: its login is that client.
template <class C, class Open, class Before = base::nothingBefore>
int runSubcommand(const Family<C>& family, std::string_view word, size_t n, const client& loggedInAs,
                  Writer& err, Open&& open, Before&& before = {}) {
  return base::runFrame(
      family, word, n, err,
      [&]() -> base::Result<std::reference_wrapper<const client>> { return std::cref(loggedInAs); },
      std::forward<Open>(open), std::forward<Before>(before));
}

// "vorn: unknown FAMILY command "WORD"" on err; returns 2.
inline int unknownCommand(Writer& err, std::string_view family, std::string_view word) {
  return refuse(err, base::errorf("unknown %s command %q", family, word));
}

}  // namespace vorn::cli
