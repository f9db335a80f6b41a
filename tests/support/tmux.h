// A program in a tmux pane of its own, for end-to-end tests of the terminal: keys typed into
// it and the screen read back. The panes of a test process are sessions of one tmux server,
// started with the first and ended with the process; a pane's session ends with its object.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>

namespace vorn::testing {

// s in single quotes for sh.
std::string shellQuote(const std::string& s);
// The standard output of sh -c cmd (its standard error dropped).
std::string sh(const std::string& cmd);

class tmuxControl;

class Tmux {
 public:
  // Runs command (a shell line) in a pane of cols x rows.
  explicit Tmux(const std::string& command, int cols = 60, int rows = 20);
  ~Tmux();
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // tmux send-keys arguments, as tmux reads them ("Enter", "C-c", "-l text").
  void keys(const std::string& args);
  // Literal text typed.
  void text(const std::string& t);
  // Text pasted as a bracketed paste.
  void paste(const std::string& t);
  std::string screen();
  // The cursor's column and row on the pane, counted from 0.
  std::pair<int, int> cursor();
  // The pane's scrolled-off lines and its screen.
  std::string history();
  // Gives the pane a new size, as a person resizing the window does.
  void resize(int cols, int rows);
  // Waits until the program's terminal has the size: tmux hands a pane the sizes it is
  // given apart in time, the last one up to 250 ms after it was given.
  bool sized(int cols, int rows, std::chrono::milliseconds within = std::chrono::seconds(15));
  // Waits until the screen holds want; seen gets the screen last read.
  bool waitFor(const std::string& want, std::string* seen = nullptr,
               std::chrono::milliseconds within = std::chrono::seconds(15));
  // The same for a screen that passes ok.
  bool waitUntil(const std::function<bool(const std::string&)>& ok, std::string* seen = nullptr,
                 std::chrono::milliseconds within = std::chrono::seconds(15));
  // The same, pressing the key (send-keys arguments) every 20 ms meanwhile: with a key that
  // only redraws, the program's area comes back as soon as it takes the pane's size, not at
  // its next tick.
  bool pressUntil(const std::string& key, const std::function<bool(const std::string&)>& ok,
                  std::string* seen = nullptr, std::chrono::milliseconds within = std::chrono::seconds(15));
  // The same for the pane's history.
  bool historyUntil(const std::function<bool(const std::string&)>& ok, std::string* seen = nullptr,
                    std::chrono::milliseconds within = std::chrono::seconds(15));

 private:
  // Waits on the screen, or on the history when all.
  bool until(bool all, const std::function<bool(const std::string&)>& ok, std::string* seen,
             std::chrono::milliseconds within, const std::string& press = "");
  tmuxControl& ctl_;
  std::string session_, pane_, window_;  // the pane's session, its id ("%N") and its window's ("@N")
  int tty_ = -1;                         // the pane's terminal, opened only to read its size
};

}  // namespace vorn::testing
