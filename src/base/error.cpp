/*
 * Builds error texts and chains: wrap puts the context before a copy of the cause's text and keeps
 * the cause itself, so its payload can still be found.
 */
#include "base/error.h"

namespace vorn::base {

Error::Error(std::string text) : impl_(std::make_shared<Impl>()) { impl_->text = std::move(text); }

Error Error::wrap(const Error& cause, std::string_view context) {
  std::string text;
  text.reserve(context.size() + 2 + cause.text().size());
  text.append(context).append(": ").append(cause.text());
  Error e(std::move(text));
  e.impl_->cause = std::make_shared<const Error>(cause);
  return e;
}

const std::string& Error::text() const {
  static const std::string empty;
  return impl_ ? impl_->text : empty;
}

}  // namespace vorn::base
