// `vorn assistant chat`: follows one conversation and writes in it. A reader task hands
// each typed line to the loop, which posts it and then fetches what is new; between lines
// the loop fetches every two seconds.
#pragma once

#include <chrono>
#include <string>

#include "base/clock.h"
#include "cli/frame.h"
#include "cli/names.h"
#include "platform/cancel_reader.h"

namespace vorn::cli {

// How often the chat asks for new messages.
inline constexpr std::chrono::seconds kChatPoll{2};

// Runs the chat on the conversation at convPath until the input ends or the context does.
// No request's failure ends it: each is printed as "vorn: ..." on err and the chat goes on.
// Returns 0, or 1 after "vorn: line too long" when a line is over kMaxChatLine (the lines
// before it were posted, none after it).
int assistantChat(const Context& ctx, const client& c, const std::string& convPath, Reader& in, Writer& out,
                  Writer& err, base::Clock& clock);

// The most one typed line may take, its line end included.
inline constexpr size_t kMaxChatLine = 64 * 1024;

// Reads in line by line for the chat: each line without its "\n" and without a "\r" just
// before it; a last line without a line end counts too. Returns false at the end of input,
// on a read error, on a line longer than kMaxChatLine (tooLong() then says so) and when
// ctx ends; reads on a descriptor wake when ctx ends.
class chatLineReader {
 public:
  chatLineReader(Reader& in, const Context& ctx) : in_(ctx, in), ctx_(ctx) {}
  bool next(std::string& line);
  bool tooLong() const { return tooLong_; }

 private:
  static bool trimmed(std::string& line);
  // Reads more into buf_; false at the end, on an error or when ctx ends.
  bool fill();
  // A descriptor may block for ever (a terminal, a pipe): its reads end with the context,
  // so that the end of the chat ends this task too.
  platform::cancelReader in_;
  const Context& ctx_;
  std::string buf_;
  bool eof_ = false;
  bool tooLong_ = false;
};

}  // namespace vorn::cli
