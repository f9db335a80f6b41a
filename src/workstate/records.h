// The records of a work item's pull request and review that the session and the command
// line both read or send: a side of the pull request, what its merge made, whom a request
// for a synthesis started, and a review. A missing key leaves its field at the zero value. A record's
// name shows in the error of a reply that does not fit it, so each keeps the name that
// the command line, where it reads the record, has always shown.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"

namespace vorn::workstate {

// The head or base of a pull request: its branch.
struct pullRef {
  std::string Ref;
};
VORN_JSON(pullRef, (Ref, "ref"))

// The reply of a pull request's merge: the commit it made, empty when the server names none.
struct mergeAnswer {
  std::string SHA;
};
VORN_JSON(mergeAnswer, (SHA, "sha"))

// The reply of a request for the review cohort's synthesis: the synthesizer's session.
struct synthesisStarted {
  std::int64_t Session = 0;
};
VORN_JSON(synthesisStarted, (Session, "session"))

// A review of a pull request, as the session's /approve and /reject and `vorn pr review`
// send it: the commit only when one is named.
struct reviewRequest {
  std::string Event;
  std::string Body;
  std::string CommitID;
};
VORN_JSON(reviewRequest, (Event, "event"), (Body, "body"), (CommitID, "commit_id", omitempty))

}  // namespace vorn::workstate
