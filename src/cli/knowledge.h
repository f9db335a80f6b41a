// `vorn knowledge`: an org's knowledge documents, which Vorn Core indexes for search.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/frame.h"

namespace vorn::cli {

// The most a document may hold: 1 MiB.
inline constexpr size_t kMaxDocument = 1024 * 1024;

int knowledgeCommand(const Context& ctx, const Args& args, Reader& in, Writer& out, Writer& err,
                     const Env& env);

// "/orgs/ORG/knowledge/documents/NAME", the name's "/" kept as separators and each of its
// segments escaped; a segment that is empty, "." or ".." is refused, so a name can never
// step out of the org's documents.
base::Result<std::string> documentPath(std::string_view org, std::string_view name);

// The file's bytes, or an error when it cannot be read or holds more than kMaxDocument.
base::Result<std::string> readDocument(const std::string& path);

}  // namespace vorn::cli
