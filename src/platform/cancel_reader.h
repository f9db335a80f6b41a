// A reader whose reads end when a context does. A read of a terminal or a pipe may wait
// for ever, and an interrupt reaches the program as a cancelled context, not as EINTR:
// the frame wraps standard input in one of these so that Ctrl+C ends every read of it.
#pragma once

#include <optional>

#include "base/context.h"
#include "base/io.h"
#include "platform/wake_pipe.h"

namespace vorn::platform {

class cancelReader : public base::Reader {
 public:
  cancelReader(const base::Context& ctx, base::Reader& inner) : ctx_(ctx), inner_(inner) {}
  cancelReader(const cancelReader&) = delete;
  cancelReader& operator=(const cancelReader&) = delete;

  // The context's error once it has ended; otherwise, on a descriptor, waits until it is
  // readable or the context ends, then reads.
  base::Result<size_t> read(char* buf, size_t n) override;
  int fd() override { return inner_.fd(); }

 private:
  base::Context ctx_;
  base::Reader& inner_;
  // Made on the first wait.
  std::optional<contextWake> wake_;
};

}  // namespace vorn::platform
