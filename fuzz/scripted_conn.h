// A connection that serves a fuzzer's input in reads of a size the input chose, then the
// end of the stream, and keeps what the client writes.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net.h"

namespace vorn::fuzzing {

class ScriptedConn : public platform::Conn {
 public:
  ScriptedConn(std::string_view in, size_t step) : in_(in), step_(step) {}
  base::Result<size_t> read(char* buf, size_t n) override {
    if (closed_) return base::Error("closed");
    size_t k = std::min({n, step_, in_.size()});
    std::copy_n(in_.data(), k, buf);
    in_.remove_prefix(k);
    return k;
  }
  base::Error write(std::string_view bytes) override {
    if (closed_) return base::Error("closed");
    written_ += bytes;
    return {};
  }
  void setReadDeadline(std::optional<base::SteadyTime>) override {}
  void setWriteDeadline(std::optional<base::SteadyTime>) override {}
  base::Error close() override {
    bool was = closed_;
    closed_ = true;
    return was ? base::Error("closed") : base::Error();
  }
  const std::string& written() const { return written_; }

 private:
  std::string_view in_;
  size_t step_;
  std::string written_;
  bool closed_ = false;
};

}  // namespace vorn::fuzzing
