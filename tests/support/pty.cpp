/*
 * Holds both ends of a pseudo-terminal and reads the master in one of two ways. read polls it on
 * the calling thread, while drain starts a thread that appends to out_ under mu_ and signals
 * grown_, on which output and shows rely. closeMaster stops that thread before closing
 * descriptors, and the destructor goes through it too.
 */
#include "support/pty.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace vorn::testing {

Pty::Pty(int cols, int rows) {
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) {
    ADD_FAILURE() << "openpty failed";
    return;
  }
  // A program the test starts must not inherit the master: an extra copy would keep the terminal
  // from hanging up at closeMaster.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
}

Pty::~Pty() {
  closeMaster();
  if (slave_ >= 0) close(slave_);
}

void Pty::resize(int cols, int rows) {
  winsize ws{};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  ioctl(master_, TIOCSWINSZ, &ws);
}

void Pty::type(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      ADD_FAILURE() << "write to the pseudo-terminal failed";
      return;
    }
    done += static_cast<size_t>(n);
  }
}

std::string Pty::read(std::chrono::milliseconds within, const std::string& want) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    // Searches all that has come, as want may be split over two reads; with no want, reading goes
    // on to the deadline or a failed read.
    if (!want.empty() && got.find(want) != std::string::npos) break;
  }
  return got;
}

void Pty::drain() {
  if (pipe2(wake_, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  drainer_ = std::thread([this] {
    while (!stop_) {
      pollfd p[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      // The wake byte stays unread; continue goes back to the test of stop_, which was set before
      // the byte was written.
      if (poll(p, 2, -1) <= 0 || p[1].revents) continue;
      char buf[4096];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      std::lock_guard<std::mutex> lock(mu_);
      out_.append(buf, static_cast<size_t>(n));
      grown_.notify_all();
    }
  });
}

std::string Pty::output() {
  std::lock_guard<std::mutex> lock(mu_);
  return out_;
}

bool Pty::shows(const std::string& want, std::chrono::milliseconds within) {
  std::unique_lock<std::mutex> lock(mu_);
  return grown_.wait_for(lock, within, [&] { return out_.find(want) != std::string::npos; });
}

void Pty::closeMaster() {
  stop_ = true;
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  // Joined before the closes, or the thread could poll a descriptor number already reused. A
  // second call finds nothing to join and -1 in each descriptor.
  if (drainer_.joinable()) drainer_.join();
  for (int& fd : wake_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  if (master_ >= 0) close(master_);
  master_ = -1;
}

}  // namespace vorn::testing
