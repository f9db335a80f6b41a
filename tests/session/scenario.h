// The console's scenarios and their records. A scenario is a text file of what the console is
// given, one input a line, in the order given: the terminal kind and the session it starts
// on, then the person's keys and lines, interrupts and the end of input, the server's
// messages, closes and command replies, and the clock's advances. Its record is everything the
// console printed and everything the server received, step by step, in order.
//
// The format is the harness's inputs, not its calls, so that any driver of the console can
// play the same files. A line of a scenario:
//
//   console live | plain | plain-terminal     the terminal kind (first)
//   size COLS ROWS                            the live console's size
//   session JSON                              the session record the ready message carries
//   may-act no                                no write access
//   last-seq N                                the ready message's last sequence number
//   steer paging                              lines "!page N" page N lines
//   hold OP | reply OP JSON | fail OP ERROR   how the server answers commands of OP
//   hold-send OP | release-send OP            commands of OP slow to go out, and let go
//   start                                     the attachment opens (the ready message)
//   push JSON | events FROM TO                messages of the stream
//   set-session JSON                          what a status refresh gives from now on
//   answer OP [JSON] | answer-error OP ERROR  the oldest held command of OP answered
//   late-reply OP JSON | late-reply OP ERROR  the reply to a command whose bound ran out
//   close ERROR                               the stream ends with ERROR
//   keys "BYTES" | line "TEXT"                one read of the terminal; a typed line
//   lines DURATION "TEXT"...                  lines read at once, taken DURATION later
//   interrupt | end-input | ctrl-d | keys-end the signal; the pipe's end; Ctrl+D; the terminal gone
//   advance DURATION                          the clock moves (123ms, 5s, 10ns)
//
// An ERROR is `refusal STATUS CODE "TEXT"`, `close CODE "REASON"`, `dropped sent|unsent
// ERROR` or `error "TEXT"`. Lines beginning "#" are comments.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vorn::testing::scenario {

// The string quoted at the start of text, as base::quote writes it, taken off it; nullopt
// when text begins with none.
std::optional<std::string> unquote(std::string_view& text);

std::string duration(std::chrono::nanoseconds d);
std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text);

// An error as the format says it; nullopt when the format cannot say it (its text would not
// come back the same).
std::optional<std::string> describe(const base::Error& e);
std::optional<base::Error> parseError(std::string_view text);

// One line of a scenario: its word and the rest of it.
struct input {
  std::string word;
  std::string rest;
  int lineNo = 0;
};
// The inputs of a scenario's text, comments and empty lines left out.
std::vector<input> parse(std::string_view text);

// Plays a scenario on the harness and returns its record; a line the player cannot take
// fails the test and ends the record there.
std::string play(std::string_view text);

}  // namespace vorn::testing::scenario
