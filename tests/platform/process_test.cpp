#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/harness.h"

namespace vorn::platform {
namespace {

using namespace std::chrono_literals;

TEST(Child, CapturesOutputAndExitCode) {
  ChildSpec spec;
  spec.argv = {"sh", "-c", "echo out; echo err >&2; exit 3"};
  spec.out = ChildStream::capture();
  spec.err = ChildStream::capture();
  auto r = runChild(base::Context::background(), spec);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->exitCode, 3);
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");
}

TEST(Child, ArgumentsAreNeverShellText) {
  ChildSpec spec;
  spec.argv = {"printf", "%s|", "a b", "$(echo x)", ";rm"};
  spec.out = ChildStream::capture();
  auto r = runChild(base::Context::background(), spec);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "a b|$(echo x)|;rm|");
}

TEST(Child, PassesToWritersAndDescriptors) {
  vorn::testing::TempDir dir;
  base::StringWriter mem;
  int fd = ::open(dir.file("log").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  base::FdWriter file(fd);
  ChildSpec spec;
  spec.argv = {"sh", "-c", "pwd; echo e >&2"};
  spec.dir = dir.path();
  spec.out = ChildStream::pass(mem);
  spec.err = ChildStream::pass(file);
  auto r = runChild(base::Context::background(), spec);
  ::close(fd);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exitCode, 0);
  char real[4096];
  ASSERT_TRUE(realpath(dir.path().c_str(), real));
  EXPECT_EQ(mem.str(), std::string(real) + "\n");
  EXPECT_EQ(vorn::testing::readFile(dir.file("log")), "e\n");
}

// An added variable replaces the inherited one of its name (the C library reads a name's
// first entry, so a second would be lost), the last of two added ones wins, and the rest is
// inherited as it was. The child's environment is read as the system handed it over.
TEST(Child, AddedVariablesReplaceInheritedOnes) {
  vorn::testing::ScopedEnv replaced("VORN_CHILD_A", "inherited"), kept("VORN_CHILD_B", "inherited");
  ChildSpec spec;
  spec.argv = {"cat", "/proc/self/environ"};
  spec.env = {"VORN_CHILD_A=first", "VORN_CHILD_C=new", "VORN_CHILD_A=added"};
  spec.out = ChildStream::capture();
  auto r = runChild(base::Context::background(), spec);
  ASSERT_TRUE(r.ok()) << r.error().text();
  std::vector<std::string> ours;
  std::stringstream entries(r->out);
  for (std::string e; std::getline(entries, e, '\0');)
    if (e.rfind("VORN_CHILD_", 0) == 0) ours.push_back(e);
  std::sort(ours.begin(), ours.end());
  EXPECT_EQ(ours,
            (std::vector<std::string>{"VORN_CHILD_A=added", "VORN_CHILD_B=inherited", "VORN_CHILD_C=new"}));
}

TEST(Child, MissingProgramIsAnError) {
  ChildSpec spec;
  spec.argv = {"vorn-no-such-program"};
  auto r = runChild(base::Context::background(), spec);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "exec: \"vorn-no-such-program\": executable file not found in $PATH");
}

TEST(Child, KilledWhenTheContextEnds) {
  auto [ctx, cancel] = base::withCancel(base::Context::background());
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(50ms);
    c();
  });
  ChildSpec spec;
  spec.argv = {"sleep", "30"};
  spec.out = ChildStream::capture();
  auto start = std::chrono::steady_clock::now();
  auto r = runChild(ctx, spec);
  t.join();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is<base::Cancelled>());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(Child, ExecutablePathResolves) {
  auto p = executablePath();
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->front(), '/');
  EXPECT_NE(p->find("platform_tests"), std::string::npos);
}

}  // namespace
}  // namespace vorn::platform
