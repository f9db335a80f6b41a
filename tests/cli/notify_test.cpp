/*
 * Checks which request each vorn notify command sends and how it words the server's reply. A row
 * given to runCases holds the command line, the expected method, path and body, the reply to
 * serve, and then the expected output; error text and exit code follow where they matter. Rows
 * with an empty method are malformed command lines, which must end in the usage text with code 2.
 */
#include "cli/notify.h"

#include <gtest/gtest.h>

#include "simple_command_cases.h"

namespace vorn::cli {
namespace {

const std::string kNotifyUsage =
    "Usage:\n"
    "  vorn notify show            where your pushes for work that needs you go\n"
    "  vorn notify set TOPIC       send them to your topic on this server's ntfy (subscribe to it in the "
    "ntfy app)\n"
    "  vorn notify off             no pushes\n"
    "Pushes come for Vorn Core's holds, agents' questions, and candidates ready for your approval or\n"
    "triage, on work you own or whose repository you administer.\n";

TEST(Notify, Requests) {
  // The printed sentence comes from these replies, not from the topic sent: " ann 7 " goes out
  // with its spaces kept, yet ann-7 is printed.
  const std::string on = R"({"ntfy_url":"https://ntfy.example","ntfy_topic":"ann-7"})";
  const std::string off = R"({"ntfy_url":"https://ntfy.example","ntfy_topic":""})";
  cases::runCases({
      {{"notify", "show"},
       "GET",
       "/user/notifications",
       "",
       on,
       "Pushes go to https://ntfy.example/ann-7: subscribe to it in the ntfy app.\n"},
      {{"notify", "show"}, "GET", "/user/notifications", "", "{}", "This server sends no pushes.\n"},
      {{"notify", "set", " ann 7 "},
       "PUT",
       "/user/notifications",
       R"({"ntfy_topic":" ann 7 "})",
       on,
       "Pushes go to https://ntfy.example/ann-7: subscribe to it in the ntfy app.\n"},
      {{"notify", "off"},
       "PUT",
       "/user/notifications",
       R"({"ntfy_topic":""})",
       off,
       "No pushes: name a topic on https://ntfy.example with vorn notify set TOPIC.\n"},
      {{"notify"}, "", "", "", "", "", kNotifyUsage, 2},
      {{"notify", "set"}, "", "", "", "", "", kNotifyUsage, 2},
      {{"notify", "show", "extra"}, "", "", "", "", "", kNotifyUsage, 2},
      {{"notify", "on"}, "", "", "", "", "", kNotifyUsage, 2},
  });
}

}  // namespace
}  // namespace vorn::cli
