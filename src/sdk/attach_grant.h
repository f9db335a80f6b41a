// What an attached session is: the attach grant the server hands out (the connection's
// session grant plus the org, repository, work item and people it belongs to), a work
// item's session rows, and the interface of an open attachment that the attach loop, the
// one-shot views and a held run's resume use alike.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "sdk/records.h"

namespace vorn::sdk {

// The answer of a grant request: the session grant's own keys at the top level, then the
// session's place. Work is greater than 0 only for a work item's session.
struct attachGrant {
  SessionGrant Grant;
  std::string Org;
  std::string Repository;
  std::int64_t Work = 0;
  std::map<std::int64_t, std::string> People;  // person id -> display name
  std::string Key;                             // the work item's key, may be empty
};

// Decodes a grant reply leniently; the people object's keys are person ids in decimal
// (a key that is not one is skipped).
base::Result<attachGrant> decodeAttachGrant(std::string_view json);

// One session of a work item as the server lists it.
struct workSessionRef {
  std::int64_t ID = 0;
  std::string Action;
  std::string State;
};
VORN_JSON(workSessionRef, (ID, "id"), (Action, "action"), (State, "state"))

// An open attachment. Close ends it with a normal close (1000); every opener calls it on
// every way out.
// Where a command sits among an attachment's messages, by their Queued numbers: the last
// message queued when it went out, and the last queued before its result came (set before
// any later message is queued). -1 until known.
// An answer that comes after the command's wait ended at its bound (its context's deadline,
// or bound set before the context is cancelled) is queued as a message of its own, a late
// reply (kLateReplyMessage), in order; without a place it is dropped. wentOut, when set, is
// called once the command is written, on the sending thread.
struct commandPlace {
  std::atomic<std::int64_t> sent{-1};
  std::atomic<std::int64_t> result{-1};
  std::atomic<bool> bound{false};
  std::function<void()> wentOut;
};

class sessionAttachment {
 public:
  virtual ~sessionAttachment() = default;
  virtual base::Error Close() = 0;
  // A command's result. place, when given, is told where the command sits among the
  // messages as it goes.
  virtual base::Result<base::JsonRaw> Command(const base::Context& ctx, const sdk::Command& command,
                                              commandPlace* place = nullptr) = 0;
  virtual base::Result<AttachMessage> Next(const base::Context& ctx) = 0;
};

}  // namespace vorn::sdk
