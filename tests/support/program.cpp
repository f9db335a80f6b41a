/*
 * Starts a child on a new pseudo-terminal and gathers what it prints into screen_. The constructor
 * resets the child's signals before exec; readUntil and wait then poll in short steps, with pump
 * doing the reading. The destructor kills and reaps a child that wait has not collected.
 */
#include "support/program.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorn::testing {

Program::Program(const std::string& path, const std::vector<std::string>& args,
                 const std::vector<std::string>& env, const std::vector<int>& ignored) {
  // Built before the fork, since allocating in the child of a threaded process could deadlock;
  // argv and envCopy own the bytes that av and ev point into.
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> av, ev;
  for (auto& a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  std::vector<std::string> envCopy = env;
  for (auto& e : envCopy) ev.push_back(e.data());
  ev.push_back(nullptr);
  pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
  if (pid_ == 0) {
    // Only what is safe between fork and exec: sigaction and sigprocmask.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; sig++) (void)sigaction(sig, &dfl, nullptr);
    struct sigaction ign = dfl;
    ign.sa_handler = SIG_IGN;
    for (int sig : ignored) (void)sigaction(sig, &ign, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // A Ctrl+\ typed at it dumps no core file.
    rlimit noCore{0, 0};
    (void)setrlimit(RLIMIT_CORE, &noCore);
    execve(av[0], av.data(), ev.data());
    _exit(127);
  }
  EXPECT_GT(pid_, 0);
}

Program::~Program() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

void Program::type(const std::string& s) {
  ASSERT_EQ(write(master_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
}

std::string Program::readUntil(const std::string& want, std::chrono::milliseconds within) {
  auto deadline = std::chrono::steady_clock::now() + within;
  // The search covers everything since the start, so text shown earlier matches at once. A timeout
  // returns the screen too, so the caller must check it.
  while (screen_.find(want) == std::string::npos && std::chrono::steady_clock::now() < deadline)
    pump(std::chrono::milliseconds(20));
  return screen_;
}

int Program::wait(std::chrono::milliseconds within) {
  auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      // Picks up output written just before the exit. The status is waitpid's raw one: exit code 3
      // comes back as 768.
      pump(std::chrono::milliseconds(50));
      return status;
    }
    // Reading while waiting keeps a full terminal from blocking the program.
    pump(std::chrono::milliseconds(20));
  }
  return -1;
}

void Program::pump(std::chrono::milliseconds d) {
  pollfd p{master_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(d.count())) <= 0) return;
  char buf[4096];
  ssize_t n = read(master_, buf, sizeof buf);
  if (n > 0) screen_.append(buf, static_cast<size_t>(n));
}

}  // namespace vorn::testing
