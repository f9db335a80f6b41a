#include "platform/secret_input.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "platform/console.h"
#include "platform/signals.h"

namespace vorn::platform {

namespace {

// Turns echo off on a terminal for its own lifetime; SIGTERM and SIGHUP put it back too.
class noEcho {
 public:
  explicit noEcho(int fd) : fd_(fd) {
    if (fd_ < 0 || !::isatty(fd_) || ::tcgetattr(fd_, &saved_) != 0) return;
    restore_ =
        std::make_unique<onTermination>([fd = fd_, saved = saved_] { ::tcsetattr(fd, TCSANOW, &saved); });
    termios t = saved_;
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    t.c_lflag |= ECHONL;
    active_ = ::tcsetattr(fd_, TCSANOW, &t) == 0;
  }
  ~noEcho() {
    if (active_) ::tcsetattr(fd_, TCSANOW, &saved_);
  }
  noEcho(const noEcho&) = delete;
  noEcho& operator=(const noEcho&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
  std::unique_ptr<onTermination> restore_;  // dropped after the destructor's own restore
};

}  // namespace

base::Result<bool> readSecretLine(base::Reader& in, std::string& line) {
  noEcho guard(in.fd());
  return base::readLine(in, line);
}

base::Result<bool> promptSecretLine(base::Reader& in, base::Writer& err, std::string_view prompt,
                                    std::string& line) {
  if (isConsole(in.fd())) (void)err.write(prompt);
  return readSecretLine(in, line);
}

base::Result<std::string> readSecretAll(base::Reader& in, size_t limit) {
  noEcho guard(in.fd());
  std::string value;
  char buf[8192];
  // One byte past the limit tells a value that is too long from one that fits exactly.
  while (value.size() <= limit) {
    auto n = in.read(buf, std::min(sizeof buf, limit + 1 - value.size()));
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    value.append(buf, *n);
  }
  return value;
}

}  // namespace vorn::platform
