// The records of a work item's pull request and review that the session and the command
// line both read or send: the pull request, what its merge made, whom a request
// for a synthesis started, and a review. A missing key leaves its field at the zero value. A record's
// name shows in the error of a reply that does not fit it, so each keeps the name that
// the command line, where it reads the record, has always shown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"

namespace vorn::workstate {

// A branch of a pull request: its name and its commit.
struct pullBranch {
  std::string Ref;
  std::string SHA;
};
VORN_JSON(pullBranch, (Ref, "ref"), (SHA, "sha"))

// One pull request as the server returns it: `vorn pr` reads it whole; the work's and the
// session's /pr read the one they open, and the session's end the open ones, into it too.
struct pullResponse {
  std::int64_t Number = 0;
  std::string Title;
  std::string Body;
  std::string State;  // "open", "closed" or "merged"
  bool Draft = false;
  std::string Author;
  std::string Mergeable;  // "clean", "conflict", or not known
  std::vector<std::string> ConflictFiles;
  std::string MergedBy;
  pullBranch Head;
  pullBranch Base;
  base::Time CreatedAt;
};
VORN_JSON(pullResponse, (Number, "number"), (Title, "title"), (Body, "body"), (State, "state"),
          (Draft, "draft"), (Author, "author"), (Mergeable, "mergeable"), (ConflictFiles, "conflict_files"),
          (MergedBy, "merged_by"), (Head, "head"), (Base, "base"), (CreatedAt, "created_at"))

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
