// The live console: a live area at the bottom of the screen (working line, question, menu,
// attention band, the framed input box, key hints, status, the work's other sessions)
// with scrolling output printed above it, and the line editor of the input box.
//
// Several tasks share one Terminal (the attach loop, the key reader, the width watch, the
// restore step, the pacer). Every operation holds one lock from start to end and writes its
// whole console output in one write, so scrolled text and the area never interleave. Every
// text it writes is cleaned first; only its own sequences reach the console.
//
// With a pace (SetPace), what the loop writes and shows goes out as frames, at most one a
// pace: text and area changes that come sooner are held, in order, and a task of the
// terminal's own writes them once the pace has passed. What the person must see before a key
// can mean anything goes out at once: a key's own echo, a question asked anew, a page's or a
// confirmation's prompt, a resize.
//
// The area never takes more than the console's rows but one: a question's text and options
// are cut to fit with a mark of how many are left out, the highlighted option in a window
// that follows it. Every cut, pad, wrap and row count is in display columns
// (base::displayWidth), and the line editor moves and deletes by grapheme cluster
// (base::clusterBefore, base::clusterAfter). After a resize the area is erased whole once
// the size has held (kSettle). The keys of one read keep what showed when they were read
// (KeysRead): the confirmation shown then, and the time a pick is judged by
// (typedLine::tooSoon). Tested in tests/devcli/terminal_test.cpp and press_test.cpp, and
// under tmux in console_tmux_test.cpp.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/io.h"
#include "devcli/key_owner.h"
#include "devcli/live.h"

namespace vorn::devcli {

// A submitted line, with what the console knew when the person made it.
struct typedLine {
  std::string text;
  // The key that picked it from the question's options (a digit, or Enter on an empty
  // line: the highlighted option); none for a line typed, or an empty Enter's empty text.
  std::optional<keyKind> picked;
  // The request id of the question shown when the line's first key came (for a pick, the
  // question it picked from): 0 when none showed; none when the console cannot tell (a
  // plain line).
  std::optional<std::int64_t> question;
  // Its place among what the console handed over (1 for the first); 0 when unknown.
  std::uint64_t order = 0;
  // Which asking of that question it was typed at (loopControl::timesAsked, as the loop first
  // took it); 0 when unknown.
  std::uint64_t asked = 0;
  // The confirmation shown when its first key came (Terminal::SetConfirming's id): 0 when
  // none showed; none when the console cannot tell (a plain line).
  std::optional<std::uint64_t> confirmation = std::nullopt;
  // When its first key was read (for a pick, the key that picked); none when the console
  // cannot tell (a pipe's line, judged when it is taken).
  std::optional<base::SteadyTime> readAt = std::nullopt;
  // A pick whose key, or a line begun at the question whose Enter, was read less than
  // kReadingTime after the question was first drawn, or a plain console's line read so soon
  // after it was printed: too soon to be that question's answer.
  bool tooSoon = false;
  // An empty Enter that picked nothing because a page ended just before it (kAfterPaging):
  // the loop says so.
  bool afterPage = false;
};

// The least time between a question's first drawing and a key that answers it: no one reads
// a question faster, so a key sooner was meant for what showed before it.
inline constexpr std::chrono::seconds kReadingTime{1};

class Terminal : public base::Writer {
 public:
  // out is the raw console (not a sanitiser); a width below 20 counts as 20. The clock
  // gives the question's time left; it must outlive the terminal. height is the console's
  // rows, 0 when unknown: the area is then never cut to fit.
  Terminal(base::Writer& out, int width, base::Clock& clock, int height = 0);
  ~Terminal() override;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Frames at most one each pace, by the terminal's clock; zero (the default) writes each
  // at once, and what is held goes out now.
  void SetPace(std::chrono::nanoseconds pace);

  // Replaces the menu's commands; does not redraw.
  void SetCommands(std::vector<Command> commands);
  // Replaces what the area shows (cleaned with safeLive), then redraws (paced, but at once
  // for a question other than the one shown). The highlighted
  // option stays while the question's text does, and so does the mark that a key answered
  // it; the row focus goes with its row.
  void SetLive(const Live& live);
  // Set while a paged text waits for Enter: Enter on an empty line then submits an empty
  // text, never the highlighted option. Redraws; a change, and the write after it, at once.
  void SetMore(bool more);
  // Set while a [y/N] confirmation waits: it owns every key (keyRows), so no digit, arrow
  // or Enter picks a question's option meanwhile; Enter on an empty line submits its no.
  // The id is the one the lines begun at it carry (typedLine::confirmation). Once opened,
  // the write after it (its prompt) goes out at once.
  void SetConfirming(bool confirming, std::uint64_t id = 0);
  // Takes a width of 20 or more, ignores a smaller one; redraws in both cases.
  void SetWidth(int columns);
  // Takes the console's size: the columns as SetWidth does, the rows when above 0 (the
  // area then takes at most all of them but one). Redraws.
  void SetSize(int columns, int rows);
  // The console was resized, perhaps back to the size the area was drawn at, which it may
  // have rewrapped meanwhile: the area is erased whole and drawn again once the size holds
  // (a look kSettle later draws it).
  void Resized();
  // A size the console reports is taken once it has held this long: a storm of resizes
  // (a corner dragged) is drawn at its end, not at sizes it is leaving as it is drawn.
  static constexpr std::chrono::milliseconds kSettle{200};
  // How long after a resize the console is looked at again, to draw the area once its size
  // has held.
  static constexpr std::chrono::milliseconds kSettleLook{kSettle + std::chrono::milliseconds(50)};
  int Width();
  // The console's rows as last taken, 0 when unknown (richTerminal::height asks the
  // console itself).
  int KnownRows();
  // Asks the console its size (columns, rows; false when it cannot tell) before each
  // erasure, so that an area drawn at another size is erased whole as soon as anything is
  // written, not only once the resize watch sees the change.
  void SetSizeProbe(std::function<bool(int& columns, int& rows)> probe);
  // Prints the bytes above the area: erasure, the cleaned text with CR LF line ends (and
  // one more when it does not end in a line feed), the area again, all in one write.
  // An empty write redraws. Returns the console write's error: this one's, or when it is
  // held, the first error of a frame before it.
  base::Error write(std::string_view bytes) override;
  // A bell and an OSC 9 notification carrying the text (control characters as blanks).
  void Bell(std::string_view text);
  // Erases the area for good, after what is held; later writes print plainly.
  void Hide();
  // The same as the process ends at a signal, when no other operation holds the console:
  // one that does (a write to a console that takes no more) is not waited for.
  void HideIfFree();
  // Applies one key to the line, the history, the menu, the option and row selections, as
  // keyRows says for the console's state; returns what the key means beyond editing, with
  // its text. Redraws.
  std::pair<Action, std::string> Press(const Key& key);
  // The same, with a submitted line's whole record.
  struct pressed {
    Action act = ActionNone;
    typedLine line;
  };
  pressed PressKey(const Key& key);
  // The keys pressed from now on were read now: they were read before any confirmation
  // shown after this, whatever the time they are applied (typedLine::confirmation).
  void KeysRead();

 private:
  void clear(std::string& buf);
  void draw(std::string& buf);
  // Writes what is held and the area, now: erasure, the held text, the area. A redraw
  // leaves an area that is being resized as it is (see redraw in terminal.cpp) unless text
  // is held; a write erases it either way.
  // Returns the console write's error, kept when it is the first.
  base::Error frame(bool writing = false);
  void redraw() { (void)frame(); }
  // The text and the area changed: out now when the pace allows (the frame's error), else
  // held for the pacer (the first error of a frame before).
  base::Error paced(bool writing);
  bool due();   // a pace has passed since the last frame
  void pace();  // starts the pacer's task
  // The question box in at most limit lines, its text and options cut to fit; least gets
  // the fewest lines it can be cut to.
  std::vector<std::string> questionBox(const Question& q, size_t limit, size_t* least = nullptr);
  // Notes a size the console has: false while it has not held for kSettle (the console is
  // being resized). look asks the probe (true when there is none or it cannot tell).
  bool see(int columns, int rows);
  bool look();
  // Takes the size noted last for the layout and the erasure.
  void takeSeen();
  // The columns lines are drawn in: the width, or fewer on a console narrower than 20.
  int consoleColumns() const;
  std::vector<Command> menu() const;
  // The input box's text, W-4 columns, with the cursor's column in it and what is drawn
  // before the cursor; uncertain when it holds a character terminals draw in different
  // widths (counted at the widest).
  struct boxLine {
    std::string text;
    int column = 0;
    std::string before;
    bool uncertain = false;
  };
  boxLine boxText() const;

  // The line editor's key tables and their handlers (terminal_press.cpp).
  struct Editing;
  pressed pressLocked(const Key& key);
  std::pair<Action, std::string> owned(const Key& key);
  // The request id of the question shown, 0 for none.
  std::int64_t shownQuestion() const;
  // When the keys being applied were read; whether a key read then is too soon to answer
  // the question shown (typedLine::tooSoon).
  base::SteadyTime readAt() const;
  bool tooSoon(base::SteadyTime read) const;
  std::pair<Action, std::string> send(const std::vector<Command>& menu);
  void hideLocked();
  void browse(int step);
  void insert(std::u32string_view text);

  std::mutex mu;
  base::Writer& out;
  int width;
  Live live;
  // What live was cleaned from: the loop gives the area after every event, mostly as it
  // was, and cleaning it again cost a flood more than the rest of the loop's work.
  Live given_;
  std::u32string buf;
  size_t cur = 0;
  std::vector<std::u32string> history;
  size_t hpos = 0;
  std::u32string draft;
  size_t selected = 0;
  bool answered = false;           // a key answered the open question: an empty Enter picks no option
  std::optional<keyKind> picked_;  // the key that picked the option being submitted
  size_t menuSel = 0;
  int rowFocus = -1;
  std::vector<Command> commands;
  int drawn = 0;
  int below = 0;
  bool hidden = false;
  bool more = false;
  bool confirming_ = false;
  std::uint64_t confirmingId_ = 0;
  std::uint64_t readConfirming_ = 0;  // the confirmation shown when the keys were read
  bool readerStamps_ = false;         // a reader tells when it read (KeysRead)
  base::SteadyTime readAt_{};         // and when
  // When the last line was submitted: an empty Enter soon after it picks no option; and
  // when the last page was answered (its Enter, or "q"): nor soon after that.
  std::optional<base::SteadyTime> lastLine_;
  std::optional<base::SteadyTime> lastPage_;
  // The question and the confirmation shown when the typed line's first key came.
  bool lineBegun_ = false;
  std::int64_t lineQuestion_ = 0;
  std::uint64_t lineConfirmation_ = 0;
  base::SteadyTime lineReadAt_{};
  bool pickTooSoon_ = false;
  bool enterAfterPage_ = false;  // the Enter being applied picked nothing after a page
  // When the question shown was first drawn.
  base::SteadyTime questionDrawnAt_{};
  base::Clock& clock_;
  int height_ = 0;  // the console's rows; 0: unknown, no limit
  int cols_ = 0;    // the console's own columns, below 20 too; 0: unknown, the width
  // Lines are drawn without wrapping for a while after a resize (see draw).
  static constexpr std::chrono::seconds kUnwrapped{2};
  int seenCols_ = 0, seenRows_ = 0;  // the size noted last; 0: none yet
  base::SteadyTime seenSince_{};     // when the console took it
  bool resizedOnce_ = false;         // it is not the first size noted
  // Since the area was drawn: the fewest rows and columns noted, and whether the size
  // changed at all; and the most rows the console has had.
  int shortest_ = 0;
  int narrowest_ = 0;
  bool moved_ = false;
  int tallest_ = 0;
  // The size the area was drawn at (the console's own columns), the visible columns of its
  // lines and the cursor's column: after a resize they say how many rows the area takes
  // once rewrapped.
  int drawnWidth_ = 0;
  int drawnHeight_ = 0;
  std::vector<int> drawnCols_;
  int cursorCol_ = 0;
  // The area erased last was drawn at another size: the console may be resized still.
  bool resized_ = false;
  // The first option and the first row shown when they are cut to fit; the window moves
  // only as far as the selection makes it.
  size_t optTop_ = 0;
  size_t rowTop_ = 0;
  std::function<bool(int&, int&)> probe_;
  // The pace and what it holds: the text written since the last frame (cleaned, with its
  // CR LFs), whether the area changed since, and whether the next write goes out at once.
  std::chrono::nanoseconds pace_{0};
  std::optional<base::SteadyTime> framedAt_;
  std::string heldText_;
  bool heldArea_ = false;
  bool urgent_ = false;
  base::Error failed_;  // the first frame whose write failed
  std::condition_variable held_;
  bool stopping_ = false;
  std::function<void()> stopPacer_;
  std::thread pacer_;
};

}  // namespace vorn::devcli
