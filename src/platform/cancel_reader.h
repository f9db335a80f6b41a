// A reader whose reads end when a context does. A read of a terminal or a pipe may wait
// for ever, and an interrupt reaches the program as a cancelled context, not as EINTR:
// the frame wraps standard input in one of these so that Ctrl+C ends every read of it.
#pragma once

#include <memory>

#include "base/context.h"
#include "base/io.h"

namespace vorn::platform {

class CancelReader : public base::Reader {
 public:
  CancelReader(const base::Context& ctx, base::Reader& inner) : ctx_(ctx), inner_(inner) {}
  ~CancelReader() override;
  CancelReader(const CancelReader&) = delete;
  CancelReader& operator=(const CancelReader&) = delete;

  // The context's error once it has ended; otherwise, on a descriptor, waits until it is
  // readable or the context ends, then reads.
  base::Result<size_t> read(char* buf, size_t n) override;
  int fd() override { return inner_.fd(); }

  struct Wake;

 private:
  base::Context ctx_;
  base::Reader& inner_;
  std::shared_ptr<Wake> wake_;  // made on the first wait
  base::Context::CallbackId callback_ = 0;
};

}  // namespace vorn::platform
