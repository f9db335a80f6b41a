#include "support/tmux.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <thread>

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

Tmux::Tmux(const std::string& command, int cols, int rows) {
  static int serial = 0;
  socket_ = "vorn-test-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
  std::string conf = dir_.write("tmux.conf", "set -s escape-time 0\nset -g status off\n");
  sh("tmux -L " + socket_ + " -f " + shellQuote(conf) + " new-session -d -x " + std::to_string(cols) +
     " -y " + std::to_string(rows) + " " + shellQuote(command));
}

Tmux::~Tmux() { sh("tmux -L " + socket_ + " kill-server"); }

void Tmux::keys(const std::string& args) { sh("tmux -L " + socket_ + " send-keys -t 0 " + args); }

void Tmux::text(const std::string& t) { keys("-l " + shellQuote(t)); }

void Tmux::paste(const std::string& t) {
  sh("tmux -L " + socket_ + " set-buffer " + shellQuote(t));
  sh("tmux -L " + socket_ + " paste-buffer -p -t 0");
}

std::string Tmux::screen() { return sh("tmux -L " + socket_ + " capture-pane -p -t 0"); }

std::string Tmux::history() { return sh("tmux -L " + socket_ + " capture-pane -p -S - -t 0"); }

void Tmux::resize(int cols, int rows) {
  sh("tmux -L " + socket_ + " resize-window -t 0 -x " + std::to_string(cols) + " -y " + std::to_string(rows));
}

bool Tmux::waitFor(const std::string& want, std::string* seen, std::chrono::milliseconds within) {
  return waitUntil([&](const std::string& s) { return s.find(want) != std::string::npos; }, seen, within);
}

bool Tmux::waitUntil(const std::function<bool(const std::string&)>& ok, std::string* seen,
                     std::chrono::milliseconds within) {
  auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    std::string s = screen();
    bool found = ok(s);
    if (seen) *seen = std::move(s);
    if (found) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace vorn::testing
