/*
 * Drives the login readers, the command loop and the buffered socket classes over local socket
 * pairs, comparing exact bytes. Most tests queue the client's whole input and its end of stream
 * first, then run the code on the same thread, so no wait for input can hang. Output is read back
 * after the server side is closed. The tables give one row to each input form, and the tests at
 * the end use raw pairs where the client must stay open or be gone.
 */
#include "mmlgw/telnet/session.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <string>

namespace mmlgw::telnet {
namespace {

using namespace std::string_literals;

// A connected socket pair: the server side for the code under test, the client side for the
// test. Everything the client sends is queued before the server reads, followed by the end of
// the stream.
class Pair {
 public:
  // The input goes out in one blocking send before anyone reads, so it must fit the socket's
  // buffer; the longest case here is slightly over 64 KiB.
  explicit Pair(const std::string& clientSends) {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    EXPECT_EQ(::send(fds_[1], clientSends.data(), clientSends.size(), 0),
              static_cast<ssize_t>(clientSends.size()));
    ::shutdown(fds_[1], SHUT_WR);
  }
  ~Pair() {
    // Skipped once ClientReceived has closed it: the number may by then belong to another
    // descriptor.
    if (fds_[0] >= 0) ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int server() const { return fds_[0]; }
  // Closes the server side and returns all it wrote.
  std::string ClientReceived() {
    ::close(fds_[0]);
    fds_[0] = -1;
    std::string all;
    char buf[4096];
    // Ends because the server side is closed: recv first hands over what is buffered, then returns
    // 0. With that side open it would block.
    for (ssize_t n; (n = ::recv(fds_[1], buf, sizeof buf, 0)) > 0;) all.append(buf, n);
    return all;
  }

 private:
  int fds_[2] = {-1, -1};
};

struct CommandCase {
  const char* name;
  // Raw client bytes; the end of the stream follows them, so a case without a leaving word still
  // ends the loop.
  std::string input;
  // All that the client receives, echo included.
  std::string output;
};

class HandleCommandsTest : public testing::TestWithParam<CommandCase> {};

TEST_P(HandleCommandsTest, WritesExactly) {
  const CommandCase& c = GetParam();
  Pair pair(c.input);
  Writer writer(pair.server());
  Reader reader(pair.server(), writer);
  const bool left = HandleCommands("admin", "ne01", reader, writer);
  // The farewell is still queued when HandleCommands returns; without this flush it would be lost
  // when the pair closes.
  ASSERT_TRUE(writer.Flush());
  EXPECT_EQ(pair.ClientReceived(), c.output);
  // Only the leaving words count as a logout; the end of the stream is a drop.
  EXPECT_EQ(left, c.output.ends_with("Goodbye!\r\n"));
}

// Must match the user name and tag passed to HandleCommands above. The clearing sequence belongs
// to it because the loop writes both after each answered line.
const std::string kPrompt = "\33[2K\r[admin@ne01]> ";

// In the CR LF case, CR runs "hello" and LF ends an empty line, hence the second prompt. Only byte
// 127 erases; a backspace is kept, so that "hello" is no longer the known word. In the last case
// the spaces and "hellx" fill the line, "!" rings the bell, DEL removes the "x" and "o" fits,
// which leaves "hello" after trimming.
INSTANTIATE_TEST_SUITE_P(
    Cases, HandleCommandsTest,
    testing::Values(
        CommandCase{"NothingBeforeFirstLine", "", ""}, CommandCase{"EmptyLine", "\n", kPrompt},
        CommandCase{"CrLfGivesTwoPrompts", "hello\r\n",
                    "hello\r\nHello, world!\r\n" + kPrompt + kPrompt},
        CommandCase{"Exit", "exit\r", "exit\r\n\r\nGoodbye!\r\n"},
        CommandCase{"QuitStopsReading", "quit\rhello\r", "quit\r\n\r\nGoodbye!\r\n"},
        CommandCase{"SpacesAroundWord", "  hello \t\r",
                    "  hello \t\r\nHello, world!\r\n" + kPrompt},
        CommandCase{"OnlySpaces", "   \r", "   " + kPrompt},
        CommandCase{"CaseMatters", "HELLO\r", "HELLO\r\nUnknown command\r\n" + kPrompt},
        CommandCase{"Unknown", "show\r", "show\r\nUnknown command\r\n" + kPrompt},
        CommandCase{"DelOnEmptyLine", "\x7f\r", kPrompt},
        CommandCase{"DelErasesLastByte", "helloo\x7f\r",
                    "helloo\b \b\r\nHello, world!\r\n" + kPrompt},
        CommandCase{"BackspaceIsAByte", "hello\b\r", "hello\b\r\nUnknown command\r\n" + kPrompt},
        // IAC DONT ECHO: 255, 254 and 1 are each dropped.
        CommandCase{"OptionBytesDropped", "\xff\xfe\x01hel\x01lo\r",
                    "hello\r\nHello, world!\r\n" + kPrompt},
        CommandCase{"EscapeSequenceEchoed", "\33[A\r", "\33[A\r\nUnknown command\r\n" + kPrompt},
        CommandCase{"EndOfStreamWithoutFarewell", "hel", "hel"},
        // At the cap every further byte rings the bell instead of its echo, up to the line end.
        CommandCase{"FullLineRingsTheBell", std::string(kMaxCommandLineBytes, 'x') + "abc\rhello\r",
                    std::string(kMaxCommandLineBytes, 'x') + "\a\a\a\r\nUnknown command\r\n" +
                        kPrompt + "hello\r\nHello, world!\r\n" + kPrompt},
        CommandCase{"LineJustAtTheCap", std::string(kMaxCommandLineBytes, 'x') + "\r",
                    std::string(kMaxCommandLineBytes, 'x') + "\r\nUnknown command\r\n" + kPrompt},
        // The bytes dropped never count: the kept ones are the line's first, and DEL makes room.
        CommandCase{"DelMakesRoomInAFullLine",
                    std::string(kMaxCommandLineBytes - 5, ' ') + "hellx!\x7fo\r",
                    std::string(kMaxCommandLineBytes - 5, ' ') +
                        "hellx\a\b \bo\r\nHello, world!\r\n" + kPrompt}),
    [](const testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

TEST(HandleCommandsTimeTest, WritesCurrentTimeInRfc1123Form) {
  // No leaving word follows, so the loop returns when it next reads and finds the end of the
  // stream.
  Pair pair("time\r");
  Writer writer(pair.server());
  Reader reader(pair.server(), writer);
  HandleCommands("admin", "ne01", reader, writer);
  ASSERT_TRUE(writer.Flush());
  // The time itself varies, so only its form is matched; the zone may be letters or a signed
  // offset.
  const std::regex expected(
      "time\r\nCurrent time: [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
      "[0-9]{2}:[0-9]{2}:[0-9]{2} [A-Za-z+0-9-]+\r\n\x1b\\[2K\r\\[admin@ne01\\]> ");
  const std::string received = pair.ClientReceived();
  EXPECT_TRUE(std::regex_match(received, expected)) << received;
}

struct PasswordCase {
  const char* name;
  std::string input;
  std::string password;
  // What the reader still holds after the password's line end, up to the end of the stream.
  std::string leftOver;
};

class ReadPasswordTest : public testing::TestWithParam<PasswordCase> {};

TEST_P(ReadPasswordTest, DropsOptionAnswers) {
  const PasswordCase& c = GetParam();
  Pair pair(c.input);
  Writer writer(pair.server());
  Reader reader(pair.server(), writer);
  auto password = ReadPassword(reader);
  ASSERT_TRUE(password) << password.error();
  EXPECT_EQ(*password, c.password);
  // Drains the reader to show that only one line-end byte was taken: after "pw\r\nnext" the LF is
  // still there.
  std::string rest;
  while (auto b = reader.ReadByte()) rest.push_back(static_cast<char>(*b));
  EXPECT_EQ(rest, c.leftOver);
}

// The string after 255 is written as a separate literal because a hex escape takes in every hex
// digit that follows, and "abcd" consists of them. DEL and backspace stay in the password as plain
// bytes, unlike in the command loop.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadPasswordTest,
    testing::Values(PasswordCase{"CrLf", "pw\r\nnext", "pw", "\nnext"},
                    PasswordCase{"LfAlone", "pw\nx", "pw", "x"},
                    PasswordCase{"DoEchoAnswerDropped", "\xff\xfd\x01pw\r", "pw", ""},
                    PasswordCase{"AnswerInTheMiddle", "p\xff\xfd\x01w\r", "pw", ""},
                    // 255 drops the two bytes after it, whatever they are.
                    PasswordCase{"IacSwallowsTwoBytes",
                                 "\xff"
                                 "abcd\r",
                                 "cd", ""},
                    PasswordCase{"NoEraseHandling", "pw\x7f\b\r", "pw\x7f\b", ""},
                    PasswordCase{"Empty", "\r", "", ""},
                    PasswordCase{"KeepsSpaces", " p w \r", " p w ", ""}),
    [](const testing::TestParamInfo<PasswordCase>& info) { return info.param.name; });

// Login lines come from anyone: each is capped, and a longer one fails without waiting for its end.
struct LoginLineCase {
  const char* name;
  std::string input;
  // Holds for the user name and the password alike, as both tests run over the same rows.
  bool accepted;
};

class LoginLineCapTest : public testing::TestWithParam<LoginLineCase> {};

// Exactly at the cap, so one more kept byte must fail.
const std::string kLongest(kMaxLoginLineBytes, 'a');

TEST_P(LoginLineCapTest, UserName) {
  const LoginLineCase& c = GetParam();
  // The extra text stands for input of the next step, which the user name read must leave alone.
  Pair pair(c.input + "rest");
  Writer writer(pair.server());
  Reader reader(pair.server(), writer);
  auto line = ReadUserName(reader);
  ASSERT_EQ(line.has_value(), c.accepted);
  if (c.accepted) {
    // The line end is part of the result: 258 bytes in the CR LF case.
    EXPECT_EQ(*line, c.input);
    EXPECT_EQ(reader.ReadLine(), "rest");  // not a byte past the line feed was taken
  } else {
    EXPECT_TRUE(reader.ReadByte());  // given up at the cap, not at the line's end
  }
}

TEST_P(LoginLineCapTest, Password) {
  const LoginLineCase& c = GetParam();
  // Nothing is appended here; in the rejected rows the unread line end or further letters are what
  // the last check finds.
  Pair pair(c.input);
  Writer writer(pair.server());
  Reader reader(pair.server(), writer);
  auto password = ReadPassword(reader);
  ASSERT_EQ(password.has_value(), c.accepted);
  if (c.accepted) {
    // Unlike the user name, the password comes back without its line end.
    EXPECT_EQ(*password, c.input.substr(0, c.input.find_first_of("\r\n")));
  } else {
    EXPECT_TRUE(reader.ReadByte());  // given up at the cap, not at the line's end
  }
}

// With CR LF the 257th byte is a CR, which the user name read lets pass, and the LF then ends the
// line. With "b" as the 257th byte it fails at once. The last row has no line end and spans four
// reader buffers, so failing there cannot depend on seeing one.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoginLineCapTest,
    testing::Values(LoginLineCase{"LongestWithCrLf", kLongest + "\r\n", true},
                    LoginLineCase{"LongestWithLf", kLongest + "\n", true},
                    LoginLineCase{"OneOverWithCrLf", kLongest + "b\r\n", false},
                    LoginLineCase{"OneOverWithLf", kLongest + "b\n", false},
                    LoginLineCase{"FarOverWithoutLineEnd", std::string(4 * kConnBufferSize, 'a'),
                                  false}),
    [](const testing::TestParamInfo<LoginLineCase>& info) { return info.param.name; });

TEST(ReadPasswordCapTest, OptionAnswersDoNotCount) {
  // One answer comes before the password and one when it is already full. If their bytes counted,
  // the first three would leave room for only 253 letters.
  Pair pair("\xff\xfd\x01" + kLongest + "\xff\xfe\x01\r");
  Writer writer(pair.server());
  Reader reader(pair.server(), writer);
  auto password = ReadPassword(reader);
  ASSERT_TRUE(password) << password.error();
  EXPECT_EQ(*password, kLongest);
}

TEST(ReadPasswordFailureTest, FailsAtEndOfStream) {
  // The first input ends where a password byte is expected, the second inside the two bytes
  // skipped after 255; ReadPassword has a separate error return for each.
  for (const std::string& input : {"pw"s, "p\xff\xfd"s}) {
    Pair pair(input);
    Writer writer(pair.server());
    Reader reader(pair.server(), writer);
    EXPECT_FALSE(ReadPassword(reader)) << input;
  }
}

TEST(ReadUserNameTest, AReadErrorEndsTheLineAsItWas) {
  Pair pair("admin");
  Writer writer(pair.server());
  Reader reader(pair.server(), writer);
  auto line = ReadUserName(reader);
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(*line, "admin");
  // The end of the stream was swallowed by ReadUserName but stays in the reader, so the password
  // read that follows a login name fails.
  EXPECT_FALSE(reader.ReadByte());
}

TEST(ReaderTest, ReadLineKeepsTextBeforeAnErrorAndTheErrorSticks) {
  Pair pair("admin");
  Writer writer(pair.server());
  Reader reader(pair.server(), writer);
  std::string error;
  EXPECT_EQ(reader.ReadLine(&error), "admin");
  // This text is made by Fill when recv returns 0; ReadLine passes it on unchanged.
  EXPECT_EQ(error, "EOF");
  EXPECT_FALSE(reader.ReadByte());
}

TEST(ReaderTest, DeadlineEndsAWaitForInput) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  Writer writer(fds[0]);
  Reader reader(fds[0], writer);
  // The client sends nothing and keeps its end open, so the deadline alone can end the wait.
  reader.SetDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
  // Only queued at this point; the read below has to send it.
  writer.Write("Username: ");
  const auto start = std::chrono::steady_clock::now();
  auto byte = reader.ReadByte();
  ASSERT_FALSE(byte);
  EXPECT_EQ(byte.error(), "read: i/o timeout");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  // The output queued before the wait reached the peer.
  char buf[32];
  // Ten is the length of "Username: ". Without waiting, missing output fails the test instead of
  // hanging it.
  EXPECT_EQ(::recv(fds[1], buf, sizeof buf, MSG_DONTWAIT), 10);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(WriterTest, LargeOutputArrivesWhole) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  // The "a" written first shifts this text against the buffer's edges. Of the 12306 bytes in all,
  // Write sends three full buffers itself and leaves 18 for Flush.
  const std::string big(3 * kConnBufferSize + 17, 'x');
  {
    Writer writer(fds[0]);
    writer.Write("a");
    writer.Write(big);
    // Writer sends nothing when destroyed, so the rest has to go out here.
    ASSERT_TRUE(writer.Flush());
  }
  ::close(fds[0]);
  std::string all;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fds[1], buf, sizeof buf, 0)) > 0;) all.append(buf, n);
  EXPECT_EQ(all, "a" + big);
  ::close(fds[1]);
}

TEST(WriterTest, FailureToAGonePeerIsReported) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  ::close(fds[1]);
  Writer writer(fds[0]);
  // One byte does not fill the buffer, so this only queues it and the send is first tried by
  // Flush.
  writer.Write("x");
  EXPECT_FALSE(writer.Flush());  // and no SIGPIPE ends the test
  // Nothing is queued any more; this failure comes from the kept error, not from a new send.
  EXPECT_FALSE(writer.Flush());
  ::close(fds[0]);
}

}  // namespace
}  // namespace mmlgw::telnet
