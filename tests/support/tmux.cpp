#include "support/tmux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace vorn::testing {

std::string shellQuote(const std::string& s) {
  std::string r = "'";
  for (char c : s) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

std::string sh(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

namespace {

// s as one word of a tmux command line, in double quotes: escaped, nothing in it is expanded
// and no character ends the line.
std::string tmuxQuote(const std::string& s) {
  std::string r = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\' || c == '$') {
      r += '\\';
      r += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\%03o", c);
      r += esc;
    } else {
      r += static_cast<char>(c);
    }
  }
  return r + "\"";
}

}  // namespace

// The tmux server of this process, one for all its panes, and a client of it in control
// mode: a pane costs a session of its own in a server already up, a command a line written
// and its reply read, and each pane's output is announced as it comes (for the panes of the
// session the client is switched to), so that a wait reads the screen again as soon as it
// may have changed. The client leaves the windows' sizes to the tests (ignore-size), and
// stays when a pane's session ends (detach-on-destroy off).
class tmuxControl {
 public:
  tmuxControl() {
    const std::string socket = "vorn-test-" + std::to_string(getpid());
    // The server's own session holds a program that never ends, so that the server stays.
    std::vector<std::string> args = {"tmux", "-L",          socket, "-f", "/dev/null", "-C", "new-session",
                                     "-f",   "ignore-size", "-x",   "20", "-y",        "5",  "cat"};
    // A socket for the commands: a write after the client is gone fails, and raises no
    // SIGPIPE.
    int toTmux[2], fromTmux[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, toTmux) != 0) return;
    if (pipe2(fromTmux, O_CLOEXEC) != 0) {
      close(toTmux[0]);
      close(toTmux[1]);
      return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, toTmux[0], 0);
    posix_spawn_file_actions_adddup2(&fa, fromTmux[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // tmux, its server and the pane's programs start with no signal blocked or ignored, as
    // from a person's shell: this process blocks SIGINT, SIGTERM and SIGHUP for a thread that
    // waits for them, and a server that inherits that never ends at kill-server, nor does
    // its pane's program when its terminal hangs up.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "tmux", &fa, &attr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    close(toTmux[0]);
    close(fromTmux[1]);
    if (pid_ < 0) {
      close(toTmux[1]);
      close(fromTmux[0]);
      return;
    }
    in_ = toTmux[1];
    out_ = fromTmux[0];
    reader_ = std::thread([this] { read(); });
    // The first reply is new-session's own: the server is up.
    (void)reply();
    (void)run("set -s escape-time 0");
    (void)run("set -g status off");
    (void)run("set -g detach-on-destroy off");
    // The server ends with its last client, this one, which ends when its input does: a
    // test process killed at its time-out takes the server and its panes with it.
    (void)run("set -s exit-unattached on");
  }
  ~tmuxControl() {
    if (pid_ < 0) return;
    (void)run("kill-server");
    close(in_);
    if (reader_.joinable()) reader_.join();
    close(out_);
    waitpid(pid_, nullptr, 0);
  }
  tmuxControl(const tmuxControl&) = delete;
  tmuxControl& operator=(const tmuxControl&) = delete;

  // Runs a tmux command line; its output, each line ended by a newline.
  std::string run(const std::string& line) {
    std::lock_guard<std::mutex> one(commandMu_);
    if (!send(line)) return "";
    return reply();
  }
  // Runs a command line without waiting for it: its reply is dropped as it comes.
  void start(const std::string& line) {
    std::lock_guard<std::mutex> one(commandMu_);
    // Counted before it goes: its reply may come before send returns.
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++unwanted_;
    }
    if (send(line)) return;
    std::lock_guard<std::mutex> lock(mu_);
    --unwanted_;
  }
  // How often the pane (its id, "%N") or its window ("@N") has changed so far: its program
  // wrote, or tmux rewrapped it.
  uint64_t changes(const std::string& pane, const std::string& window) {
    std::lock_guard<std::mutex> lock(mu_);
    return changed(pane, window);
  }
  // Waits until they have changed more than seen times, or the time is up.
  void awaitChange(const std::string& pane, const std::string& window, uint64_t seen,
                   std::chrono::steady_clock::time_point until) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_until(lock, until, [&] { return changed(pane, window) > seen || ended_; });
  }
  // Forgets a pane that is gone.
  void forget(const std::string& pane, const std::string& window) {
    std::lock_guard<std::mutex> lock(mu_);
    changes_.erase(pane);
    changes_.erase(window);
  }

 private:
  bool send(const std::string& line) {
    std::string l = line + "\n";
    for (size_t done = 0; done < l.size();) {
      ssize_t n = ::send(in_, l.data() + done, l.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  uint64_t changed(const std::string& pane, const std::string& window) {
    auto p = changes_.find(pane), w = changes_.find(window);
    return (p == changes_.end() ? 0 : p->second) + (w == changes_.end() ? 0 : w->second);
  }
  // Counts a change of the pane or window the notification's first word names.
  void note(std::string_view rest) {
    std::lock_guard<std::mutex> lock(mu_);
    ++changes_[std::string(rest.substr(0, rest.find(' ')))];
    cv_.notify_all();
  }
  // The next command's reply, in the order the commands went; "" once the client is gone.
  std::string reply() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return !replies_.empty() || ended_; });
    if (replies_.empty()) return "";
    std::string r = std::move(replies_.front());
    replies_.pop_front();
    return r;
  }
  void read() {
    std::string pending, block, closing;
    bool inBlock = false;
    std::array<char, 65536> buf;
    for (;;) {
      ssize_t n = ::read(out_, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buf.data(), static_cast<size_t>(n));
      size_t start = 0;
      for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string_view line(pending.data() + start, nl - start);
        if (inBlock) {
          // A reply ends with the numbers it began with.
          if ((line.starts_with("%end ") && line.substr(5) == closing) ||
              (line.starts_with("%error ") && line.substr(7) == closing)) {
            inBlock = false;
            std::lock_guard<std::mutex> lock(mu_);
            // The replies come in the order the commands went: those of the commands
            // started before the one waited for come first.
            if (unwanted_ > 0) {
              --unwanted_;
            } else {
              replies_.push_back(std::move(block));
              cv_.notify_all();
            }
            block.clear();
          } else {
            block.append(line);
            block += '\n';
          }
        } else if (line.starts_with("%begin ")) {
          inBlock = true;
          closing = std::string(line.substr(7));
        } else if (line.starts_with("%output ")) {
          note(line.substr(8));
        } else if (line.starts_with("%extended-output ")) {
          note(line.substr(17));
        } else if (line.starts_with("%layout-change ")) {
          note(line.substr(15));
        }
      }
      pending.erase(0, start);
    }
    std::lock_guard<std::mutex> lock(mu_);
    ended_ = true;
    cv_.notify_all();
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::thread reader_;
  std::mutex commandMu_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> replies_;
  size_t unwanted_ = 0;  // replies to drop, of commands started and not waited for
  std::map<std::string, uint64_t> changes_;
  bool ended_ = false;
};

namespace {

tmuxControl& server() {
  static tmuxControl control;
  return control;
}

}  // namespace

Tmux::Tmux(const std::string& command, int cols, int rows) : ctl_(server()) {
  static int serial = 0;
  session_ = "t" + std::to_string(++serial);
  std::string made =
      ctl_.run("new-session -d -s " + session_ + " -x " + std::to_string(cols) + " -y " +
               std::to_string(rows) + " -P -F '#{pane_id} #{window_id} #{pane_tty}' " + tmuxQuote(command));
  if (!made.empty() && made.back() == '\n') made.pop_back();
  size_t blank = made.find(' '), second = made.find(' ', blank == std::string::npos ? 0 : blank + 1);
  if (blank == std::string::npos || second == std::string::npos) {
    ADD_FAILURE() << "tmux made no pane: " << made;
    return;
  }
  pane_ = made.substr(0, blank);
  window_ = made.substr(blank + 1, second - blank - 1);
  tty_ = open(made.substr(second + 1).c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // The client follows the pane's session, so that its output is announced.
  (void)ctl_.run("switch-client -t " + session_);
}

Tmux::~Tmux() {
  // Its programs get the hangup of a terminal that closes.
  ctl_.start("kill-session -t " + session_);
  ctl_.forget(pane_, window_);
  if (tty_ >= 0) close(tty_);
}

void Tmux::keys(const std::string& args) { ctl_.run("send-keys -t " + pane_ + " " + args); }

void Tmux::text(const std::string& t) { keys("-l " + tmuxQuote(t)); }

void Tmux::paste(const std::string& t) {
  ctl_.run("set-buffer -b " + session_ + " " + tmuxQuote(t));
  ctl_.run("paste-buffer -d -p -b " + session_ + " -t " + pane_);
}

std::string Tmux::screen() { return ctl_.run("capture-pane -p -t " + pane_); }

std::pair<int, int> Tmux::cursor() {
  std::string r = ctl_.run("display -p -t " + pane_ + " '#{cursor_x} #{cursor_y}'");
  int x = -1, y = -1;
  if (std::sscanf(r.c_str(), "%d %d", &x, &y) != 2) return {-1, -1};
  return {x, y};
}

std::string Tmux::history() { return ctl_.run("capture-pane -p -S - -t " + pane_); }

void Tmux::resize(int cols, int rows) {
  ctl_.run("resize-window -t " + window_ + " -x " + std::to_string(cols) + " -y " + std::to_string(rows));
}

bool Tmux::sized(int cols, int rows, std::chrono::milliseconds within) {
  auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    winsize ws{};
    if (tty_ >= 0 && ioctl(tty_, TIOCGWINSZ, &ws) == 0 && ws.ws_col == cols && ws.ws_row == rows) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool Tmux::waitFor(const std::string& want, std::string* seen, std::chrono::milliseconds within) {
  return waitUntil([&](const std::string& s) { return s.find(want) != std::string::npos; }, seen, within);
}

bool Tmux::waitUntil(const std::function<bool(const std::string&)>& ok, std::string* seen,
                     std::chrono::milliseconds within) {
  return until(false, ok, seen, within);
}

bool Tmux::pressUntil(const std::string& key, const std::function<bool(const std::string&)>& ok,
                      std::string* seen, std::chrono::milliseconds within) {
  return until(false, ok, seen, within, key);
}

bool Tmux::historyUntil(const std::function<bool(const std::string&)>& ok, std::string* seen,
                        std::chrono::milliseconds within) {
  return until(true, ok, seen, within);
}

bool Tmux::until(bool all, const std::function<bool(const std::string&)>& ok, std::string* seen,
                 std::chrono::milliseconds within, const std::string& press) {
  auto deadline = std::chrono::steady_clock::now() + within;
  std::chrono::steady_clock::time_point pressed{};
  bool once = false;
  for (;;) {
    // Counted before the screen is read: a change after it wakes the wait below.
    uint64_t changes = ctl_.changes(pane_, window_);
    std::string s = all ? history() : screen();
    bool found = ok(s);
    if (seen) *seen = std::move(s);
    // A screen read while tmux had taken only the start of a write (a redraw, erased and
    // half drawn again) may pass: the next read, once tmux has gone round its loop and
    // taken what was left, must pass too.
    if (found && once) return true;
    once = found;
    if (found) continue;
    auto now = std::chrono::steady_clock::now();
    if (now > deadline) return false;
    if (!press.empty() && now - pressed >= std::chrono::milliseconds(20)) {
      keys(press);
      pressed = now;
    }
    // A change tmux does not announce is read within 20 ms all the same.
    ctl_.awaitChange(pane_, window_, changes, std::min(deadline, now + std::chrono::milliseconds(20)));
  }
}

}  // namespace vorn::testing
