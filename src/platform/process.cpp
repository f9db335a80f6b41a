#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>

#include "base/format.h"
#include "platform/fd.h"
#include "platform/signals.h"
#include "platform/wake_pipe.h"

extern char** environ;

namespace vorn::platform {

namespace {

std::string errnoText(int e) { return std::strerror(e); }

// Where each output stream goes: a pipe we read (capture, or copy into a writer), or a
// descriptor handed straight to the child.
struct OutPlan {
  Fd readEnd, writeEnd;
  int direct = -1;
  base::Writer* copyTo = nullptr;
  std::string* capture = nullptr;
};

base::Error plan(const ChildStream& s, OutPlan& p, std::string* captureInto) {
  if (s.kind == ChildStream::Null) return {};
  if (s.kind == ChildStream::Pass && s.to && s.to->fd() >= 0) {
    p.direct = s.to->fd();
    return {};
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return base::Error("pipe: " + errnoText(errno));
  p.readEnd.reset(fds[0]);
  p.writeEnd.reset(fds[1]);
  if (s.kind == ChildStream::Capture)
    p.capture = captureInto;
  else
    p.copyTo = s.to;
  return {};
}

std::string_view nameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// This process's environment with the added entries in place of inherited ones of the same
// name: the C library's lookup takes a name's first entry, so a duplicate would lose. Of two
// added entries of one name the later wins.
std::vector<char*> childEnv(const std::vector<std::string>& added) {
  std::map<std::string_view, size_t> last;  // each added name's last entry
  for (size_t i = 0; i < added.size(); i++) last[nameOf(added[i])] = i;
  std::vector<char*> envp;
  for (char** e = environ; *e; e++)
    if (!last.count(nameOf(*e))) envp.push_back(*e);
  for (size_t i = 0; i < added.size(); i++)
    if (last[nameOf(added[i])] == i) envp.push_back(const_cast<char*>(added[i].c_str()));
  envp.push_back(nullptr);
  return envp;
}

// Kills the child and waits a moment for it to be gone. Only through its process
// descriptor: a number alone could name another process once the child is reaped.
void endChild(int pidfd) {
  if (pidfd < 0 || syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) != 0) return;
  pollfd p{pidfd, POLLIN, 0};
  (void)::poll(&p, 1, 2000);
}

std::string sizeText(size_t n) {
  if (n % (1u << 20) == 0) return base::format("%d MiB", n >> 20);
  if (n % 1024 == 0) return base::format("%d KiB", n >> 10);
  return base::format("%d bytes", n);
}

std::string timeText(std::chrono::nanoseconds d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms % 1000 == 0) return base::format("%ds", ms / 1000);
  return base::format("%dms", ms);
}

}  // namespace

base::Result<ChildResult> runChild(const base::Context& ctx, const ChildSpec& spec) {
  if (spec.argv.empty()) return base::Error("exec: no command");
  if (auto err = ctx.err()) return err;
  ChildResult result;
  OutPlan outPlan, errPlan;
  if (auto e = plan(spec.out, outPlan, &result.out)) return e;
  if (auto e = plan(spec.err, errPlan, &result.err)) return e;

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (spec.stdinFd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, spec.stdinFd, 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  auto wire = [&](OutPlan& p, int target) {
    if (p.direct >= 0) {
      posix_spawn_file_actions_adddup2(&fa, p.direct, target);
    } else if (p.writeEnd.valid()) {
      posix_spawn_file_actions_adddup2(&fa, p.writeEnd.get(), target);
    } else {
      posix_spawn_file_actions_addopen(&fa, target, "/dev/null", O_WRONLY, 0);
    }
  };
  wire(outPlan, 1);
  wire(errPlan, 2);
  if (!spec.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, spec.dir.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child must not inherit our blocked signals or ignored SIGPIPE. The signals our
  // caller ignored stay so: a shell's background job hands its children SIGINT and SIGQUIT
  // ignored.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp = childEnv(spec.env);

  pid_t pid = 0;
  int rc = 0;
  // Watched through a process descriptor, which names this child alone even once reaped.
  Fd pidfd;
  // SIGTERM and SIGHUP end the child as an interrupt does, before the cleanups registered
  // before it (a folder it reads) run and the process ends; held from the spawn on, so the
  // signal cannot come in between.
  std::optional<onTermination> ending;
  {
    terminationHold hold;
    rc = posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
    if (rc == 0) {
      pidfd.reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
      ending.emplace(hold, [pfd = pidfd.get()] { endChild(pfd); });
    }
  }
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    if (rc == ENOENT && spec.argv[0].find('/') == std::string::npos) {
      return base::errorf("exec: %q: executable file not found in $PATH", spec.argv[0]);
    }
    return base::errorf("exec: %q: %s", spec.argv[0], errnoText(rc));
  }
  outPlan.writeEnd.reset();
  errPlan.writeEnd.reset();

  // Wake the loop when the context ends, or the time the child has.
  base::Context bounded = ctx;
  std::function<void()> unbound = [] {};
  if (spec.maxTime.count() > 0) std::tie(bounded, unbound) = base::withTimeout(ctx, spec.maxTime);
  contextWake wake(bounded);

  bool killed = false;
  bool tooMuch = false;
  int status = 0;
  bool reaped = false;
  char buf[16384];
  base::Error copyErr;
  size_t written = 0;
  auto deliver = [&](OutPlan& p, std::string_view chunk) {
    written += chunk.size();
    if (spec.maxOutput && written > spec.maxOutput) {
      tooMuch = true;
      return;
    }
    if (p.capture) {
      p.capture->append(chunk);
    } else if (p.copyTo && !copyErr) {
      copyErr = p.copyTo->write(chunk);
    }
  };
  // The pipes are read for as long as the child runs, not until their end: a process the
  // child left behind (a server it started) may hold them open for as long as it lives.
  while (!reaped) {
    std::vector<pollfd> fds;
    OutPlan* owners[2];
    size_t nOwners = 0;
    for (OutPlan* p : {&outPlan, &errPlan}) {
      if (p->readEnd.valid()) {
        fds.push_back({p->readEnd.get(), POLLIN, 0});
        owners[nOwners++] = p;
      }
    }
    // Once the child is killed only its end is waited for; the wake stays readable.
    size_t wakeIdx = fds.size();
    if (!killed) fds.push_back({wake.fd(), POLLIN, 0});
    size_t pidIdx = fds.size();
    if (pidfd.valid()) fds.push_back({pidfd.get(), POLLIN, 0});
    int n = ::poll(fds.data(), fds.size(), pidfd.valid() ? -1 : 20);
    if (n < 0 && errno != EINTR) break;
    if (n > 0 && !killed && wakeIdx < pidIdx && (fds[wakeIdx].revents & POLLIN)) {
      // Not yet reaped, so the number still names the child.
      ::kill(pid, SIGKILL);
      killed = true;
    }
    for (size_t i = 0; i < nOwners; i++) {
      if (!owners[i]->readEnd.valid() || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t k = ::read(owners[i]->readEnd.get(), buf, sizeof buf);
      if (k > 0) {
        deliver(*owners[i], std::string_view(buf, static_cast<size_t>(k)));
      } else if (k == 0 || (errno != EINTR && errno != EAGAIN)) {
        owners[i]->readEnd.reset();
      }
      if (tooMuch) {
        // Nothing more is read: what the child says past the bound is never held. Not yet
        // reaped, so the number still names the child.
        if (!killed) ::kill(pid, SIGKILL);
        killed = true;
        outPlan.readEnd.reset();
        errPlan.readEnd.reset();
      }
    }
    if (!pidfd.valid() || (pidIdx < fds.size() && (fds[pidIdx].revents & POLLIN))) {
      pid_t w = ::waitpid(pid, &status, !pidfd.valid() ? WNOHANG : 0);
      if (w == pid) reaped = true;
    }
  }
  if (!reaped) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // What the child wrote before it ended is in the pipes by now: that much is taken, and no
  // more, so that a writer it left behind cannot keep this loop going either.
  for (OutPlan* p : {&outPlan, &errPlan}) {
    int held = 0;
    if (!p->readEnd.valid() || ::ioctl(p->readEnd.get(), FIONREAD, &held) != 0) continue;
    while (held > 0 && !tooMuch) {
      ssize_t k = ::read(p->readEnd.get(), buf, std::min(sizeof buf, static_cast<size_t>(held)));
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) break;
      deliver(*p, std::string_view(buf, static_cast<size_t>(k)));
      held -= static_cast<int>(k);
    }
    p->readEnd.reset();
  }
  // Read before the bound's timer is let go, which ends its context too.
  bool late = bounded.err().is<base::DeadlineExceeded>();
  unbound();
  if (killed || tooMuch) {
    // An interrupt wins over a bound: the command ends as every interrupted one does.
    if (auto e = ctx.err()) return e;
    if (tooMuch)
      return base::Error::with(childRefused{},
                               "its output passed the " + sizeText(spec.maxOutput) + " limit");
    if (late) return base::Error::with(childRefused{}, "no answer within " + timeText(spec.maxTime));
    return base::cancelledError();
  }
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else {
    result.exitCode = -1;
  }
  return result;
}

base::Result<std::string> executablePath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return base::Error("finding this program: " + errnoText(errno));
  buf[n] = 0;
  char resolved[PATH_MAX];
  if (!::realpath(buf, resolved)) return base::Error("resolving this program's path: " + errnoText(errno));
  return std::string(resolved);
}

}  // namespace vorn::platform
