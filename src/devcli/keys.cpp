/*
 * Turns raw console bytes into keys in two layers. A stateless decoder walks the bytes from left
 * to right and stops at the first piece it cannot finish, handing that tail back. The stream class
 * holds the tail in pending_, so that feed() can join it to the next read and decode again. A
 * paste that reaches the cap without its end marker switches the stream to skipping, which
 * discards bytes until the marker turns up. The reader calls expire() when wait()'s delay passes
 * in silence.
 */
#include "devcli/keys.h"

#include <algorithm>

#include "base/text.h"

namespace vorn::devcli {

namespace {

constexpr std::string_view kPasteOpen = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";

Key named(std::string name) { return Key{0, std::move(name), ""}; }

Key pasteKey(std::string_view body) {
  std::string t(body);
  for (char& c : t) {
    if (c == '\r') c = '\n';
  }
  return Key{0, "paste", std::move(t)};
}

// The name of a one-byte control key, or "" when the byte is dropped.
const char* controlName(unsigned char b) {
  switch (b) {
    case 1:
      return "home";
    case 3:
      return "ctrl-c";
    case 4:
      return "ctrl-d";
    case 5:
      return "end";
    case 12:
      return "ctrl-l";
    case 15:
      return "ctrl-o";
    case 18:
      return "ctrl-r";
    case 20:
      return "ctrl-t";
    case 21:
      return "ctrl-u";
    case 23:
      return "ctrl-w";
    case 24:
      return "ctrl-x";
    default:
      return "";
  }
}

// A complete CSI or SS3 sequence's key, or "" for none.
std::string sequenceName(std::string_view params, char final) {
  if (final == '~') {
    if (params == "3") return "delete";
    if (params == "1" || params == "7") return "home";
    if (params == "4" || params == "8") return "end";
    return "";
  }
  if (final == 'u' && params == "13;2") return "newline";
  // A modified cursor key such as ESC [ 1 ; 5 C stops here: its parameters are "1;5", so it gets
  // no name and Keys drops the sequence whole.
  if (!params.empty()) return "";
  switch (final) {
    case 'A':
      return "up";
    case 'B':
      return "down";
    case 'C':
      return "right";
    case 'D':
      return "left";
    case 'H':
      return "home";
    case 'F':
      return "end";
    default:
      return "";
  }
}

}  // namespace

keysResult Keys(std::string_view b) {
  keysResult r;
  size_t i = 0;
  while (i < b.size()) {
    auto c = static_cast<unsigned char>(b[i]);
    if (c == 27) {
      if (i + 1 == b.size()) break;
      if (b[i + 1] == '[' || b[i + 1] == 'O') {
        size_t j = i + 2;
        while (j < b.size() && static_cast<unsigned char>(b[j]) >= 0x20 &&
               static_cast<unsigned char>(b[j]) <= 0x3F) {
          j++;
        }
        if (j == b.size()) break;
        std::string_view params = b.substr(i + 2, j - i - 2);
        char final = b[j];
        if (params == "200" && final == '~') {
          size_t body = j + 1;
          size_t end = b.find(kPasteEnd, body);
          // Breaking with i still on the ESC makes rest begin with kPasteOpen, which is how
          // pasting() recognises the open paste later.
          if (end == std::string_view::npos) break;
          r.keys.push_back(pasteKey(b.substr(body, end - body)));
          i = end + kPasteEnd.size();
          continue;
        }
        std::string name = sequenceName(params, final);
        if (!name.empty()) r.keys.push_back(named(std::move(name)));
        i = j + 1;
        continue;
      }
      r.keys.push_back(named("esc"));
      // Steps over the ESC alone, so the next byte is decoded in its own right: ESC x gives "esc",
      // then the character x.
      i++;
      continue;
    }
    if (c == 8 || c == 127) {
      r.keys.push_back(named("backspace"));
    } else if (c == 9) {
      r.keys.push_back(named("tab"));
    } else if (c == 10) {
      r.keys.push_back(named("newline"));
    } else if (c == 13) {
      r.keys.push_back(named("enter"));
    } else if (c >= 32 && c <= 126) {
      r.keys.push_back(Key{c, "", ""});
    } else if (c >= 128) {
      std::string_view tail = b.substr(i);
      // A UTF-8 character takes at most four bytes, so a shorter tail may have been cut by the
      // read and waits for more.
      if (tail.size() < 4 && base::partialRune(tail)) break;
      size_t n = 0;
      char32_t rune = base::decodeRune(tail, n);
      r.keys.push_back(Key{rune, "", ""});
      i += n;
      continue;
    } else if (const char* name = controlName(c); *name) {
      r.keys.push_back(named(name));
    }
    i++;
  }
  r.rest = std::string(b.substr(i));
  return r;
}

bool keyStream::pasting() const { return base::hasPrefix(pending_, kPasteOpen); }

std::vector<Key> keyStream::settle(keysResult r) {
  pending_ = std::move(r.rest);
  // The cap concerns a paste still without its end marker; Keys has already turned a finished one
  // into a key, whatever its length.
  if (pasting() && pending_.size() - kPasteOpen.size() >= kPasteCap) {
    // Deliver the first MiB now and drop the rest of this paste.
    r.keys.push_back(pasteKey(std::string_view(pending_).substr(kPasteOpen.size(), kPasteCap)));
    std::string over = pending_.substr(kPasteOpen.size() + kPasteCap);
    pending_.clear();
    skipping_ = true;
    auto more = skip(over);
    r.keys.insert(r.keys.end(), more.begin(), more.end());
  }
  return std::move(r.keys);
}

std::vector<Key> keyStream::skip(std::string_view bytes) {
  pending_ += bytes;
  size_t end = pending_.find(kPasteEnd);
  if (end == std::string::npos) {
    // Keep only what could be the start of a split end marker.
    if (pending_.size() >= kPasteEnd.size()) pending_.erase(0, pending_.size() - (kPasteEnd.size() - 1));
    return {};
  }
  // Must be reset before feed() runs, or feed() would pass the bytes straight back to skip().
  skipping_ = false;
  std::string after = pending_.substr(end + kPasteEnd.size());
  pending_.clear();
  return feed(after);
}

std::vector<Key> keyStream::feed(std::string_view bytes) {
  if (skipping_) return skip(bytes);
  if (pending_.empty()) return settle(Keys(bytes));
  // The search below backs up five bytes, one less than the marker's length, to catch a marker
  // split between reads: with 106 bytes held, it starts at 101. The inner min keeps the unsigned
  // subtraction from wrapping.
  size_t before = pending_.size();
  pending_ += bytes;
  if (pasting()) {
    // Look for the end marker only in what is new, so a long paste is scanned once.
    size_t from = std::max(kPasteOpen.size(), before - std::min(before, kPasteEnd.size() - 1));
    if (pending_.find(kPasteEnd, from) == std::string::npos &&
        pending_.size() - kPasteOpen.size() < kPasteCap) {
      return {};
    }
  }
  return settle(Keys(pending_));
}

std::optional<std::chrono::milliseconds> keyStream::wait() const {
  if (skipping_ || pasting()) return kPasteQuiet;
  if (pending_ == "\x1b") return kEscWait;
  // Other tails, such as part of a UTF-8 character, get no deadline, and expire() leaves them
  // pending.
  return std::nullopt;
}

std::vector<Key> keyStream::expire() {
  std::vector<Key> keys;
  if (skipping_) {
    skipping_ = false;
    // These bytes may be the start of a split end marker and belong to the dropped paste, so they
    // yield no key.
    pending_.clear();
  } else if (pending_ == "\x1b") {
    keys.push_back(named("esc"));
    pending_.clear();
  } else if (pasting()) {
    keys.push_back(pasteKey(std::string_view(pending_).substr(kPasteOpen.size())));
    pending_.clear();
  }
  return keys;
}

}  // namespace vorn::devcli
