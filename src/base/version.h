// The version of this vorn: what `vorn version` prints and every request's User-Agent names.
#pragma once

#include <string>
#include <string_view>

namespace vorn::base {

inline constexpr std::string_view kVersion = "v0.1.13";

// "vorn/" and the version: the User-Agent of every HTTP request and WebSocket handshake.
inline std::string userAgent() { return "vorn/" + std::string(kVersion); }

}  // namespace vorn::base
