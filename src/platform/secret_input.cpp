#include "platform/secret_input.h"

#include <termios.h>
#include <unistd.h>

namespace vorn::platform {

namespace {

// Turns echo off on a terminal for its own lifetime.
class NoEcho {
 public:
  explicit NoEcho(int fd) : fd_(fd) {
    if (fd_ < 0 || !::isatty(fd_) || ::tcgetattr(fd_, &saved_) != 0) return;
    termios t = saved_;
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    t.c_lflag |= ECHONL;
    active_ = ::tcsetattr(fd_, TCSANOW, &t) == 0;
  }
  ~NoEcho() {
    if (active_) ::tcsetattr(fd_, TCSANOW, &saved_);
  }
  NoEcho(const NoEcho&) = delete;
  NoEcho& operator=(const NoEcho&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

}  // namespace

base::Result<bool> readSecretLine(base::Reader& in, std::string& line) {
  NoEcho guard(in.fd());
  return base::readLine(in, line);
}

}  // namespace vorn::platform
