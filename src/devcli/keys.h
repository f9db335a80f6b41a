// The key decoder: raw console bytes to keys (characters, editing and cursor keys, control
// keys, Shift+Enter and bracketed pastes), and the key reader's pending-byte state around it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devcli/live.h"

namespace vorn::devcli {

struct keysResult {
  std::vector<Key> keys;
  // The unfinished tail (a lone ESC, a sequence or paste not complete yet, part of a UTF-8
  // character): the caller puts it in front of the next bytes it reads.
  std::string rest;
};

// Decodes the bytes into keys. Keeps no state.
keysResult Keys(std::string_view bytes);

// The key reader's pending bytes between reads, with the two timed decisions Keys cannot
// make: a lone ESC that stays alone for 50 ms is the Esc key, and a paste whose end marker
// does not come is ended after a quiet second or once it holds 1 MiB, so that a lost end
// marker never swallows the keys after it.
class keyStream {
 public:
  static constexpr std::chrono::milliseconds kEscWait{50};
  static constexpr std::chrono::milliseconds kPasteQuiet{1000};
  static constexpr size_t kPasteCap = 1 << 20;

  // Decodes the pending bytes followed by these.
  std::vector<Key> feed(std::string_view bytes);
  // How long to wait for more bytes before expire() decides; none to wait for ever.
  std::optional<std::chrono::milliseconds> wait() const;
  // Nothing came within wait(): the lone ESC becomes "esc", an unfinished paste becomes
  // a "paste" of what came.
  std::vector<Key> expire();

 private:
  std::vector<Key> settle(keysResult r);
  std::vector<Key> skip(std::string_view bytes);
  bool pasting() const;

  std::string pending_;
  // After a capped paste: bytes are dropped up to the end marker (or a quiet second).
  bool skipping_ = false;
};

}  // namespace vorn::devcli
