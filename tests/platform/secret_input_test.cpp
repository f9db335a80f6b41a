/*
 * Checks on reading one secret line, from a pseudo-terminal and from a string. The terminal test
 * plays both sides: a thread reads on the slave while the test types on the master, and the
 * terminal's flags are compared before and after the read.
 */
#include "platform/secret_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace vorn::platform {
namespace {

TEST(SecretInput, EchoOffWhileReadingAndRestored) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  ASSERT_TRUE(before.c_lflag & ECHO);
  // The terminal echoes as input arrives, so type only once echo is off.
  base::FdReader in(slave);
  std::string line;
  base::Result<bool> r = false;
  std::thread reader([&] { r = readSecretLine(in, line); });
  // Tries 5,000 times, 1 ms apart, so a reader that never clears ECHO can't hang the test here.
  for (int i = 0; i < 5000; i++) {
    termios now{};
    tcgetattr(slave, &now);
    if (!(now.c_lflag & ECHO)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(write(master, "tok-123\n", 8), 8);
  reader.join();
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(*r);
  EXPECT_EQ(line, "tok-123");
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  // Nothing of the token came back to the terminal.
  char buf[64];
  // With nothing echoed a blocking read would wait for ever; now it returns -1 and echoed stays
  // empty.
  fcntl(master, F_SETFL, O_NONBLOCK);
  ssize_t n = read(master, buf, sizeof buf);
  std::string echoed = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  EXPECT_EQ(echoed.find("tok"), std::string::npos) << echoed;
  close(master);
  close(slave);
}

TEST(SecretInput, PlainReaderReadsALine) {
  base::StringReader in("abc\nrest");
  std::string line;
  ASSERT_TRUE(readSecretLine(in, line).ok());
  EXPECT_EQ(line, "abc");
}

}  // namespace
}  // namespace vorn::platform
