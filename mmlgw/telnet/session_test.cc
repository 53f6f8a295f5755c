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

// The three layers a connection reads through, over one socket.
struct Conn {
  explicit Conn(int fd) : writer(fd), reader(fd, writer), input(reader) {}
  Writer writer;
  Reader reader;
  Input input;

  // What `input` gives up to the end of the stream, line ends as kLineEnd.
  std::string Rest() {
    std::string rest;
    while (auto b = input.ReadByte()) rest.push_back(static_cast<char>(*b));
    return rest;
  }
};

struct InputCase {
  const char* name;
  std::string sent;
  std::string read;
};

class InputTest : public testing::TestWithParam<InputCase> {};

TEST_P(InputTest, ReadsTheBytesTyped) {
  const InputCase& c = GetParam();
  Pair pair(c.sent);
  Conn conn(pair.server());
  EXPECT_EQ(conn.Rest(), c.read);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InputTest,
    testing::Values(
        // Every form of line end is one, and only the byte right after a CR pairs with it.
        InputCase{"CrLf", "a\r\nb", "a\nb"}, InputCase{"CrNul", "a\r\0b"s, "a\nb"},
        InputCase{"CrAlone", "a\rb", "a\nb"}, InputCase{"LfAlone", "a\nb", "a\nb"},
        InputCase{"CrCr", "\r\r", "\n\n"}, InputCase{"CrLfLf", "\r\n\n", "\n\n"},
        InputCase{"LfCrLf", "\n\r\n", "\n\n"}, InputCase{"CrNulNul", "\r\0\0"s, "\n\0"s},
        InputCase{"NulElsewhereIsData", "a\0b"s, "a\0b"s},
        InputCase{"CommandBetweenCrAndLf", "a\r\xff\xfd\x01\nb", "a\nb"},
        // Option requests and answers, whatever the option.
        InputCase{"OptionAnswersDropped",
                  "\xff\xfd\x01"
                  "a\xff\xfd\x03"
                  "b\xff\xfe\x01"
                  "c",
                  "abc"},
        InputCase{"PuttysOpeningDropped",
                  "\xff\xfb\x1f\xff\xfb\x20\xff\xfb\x18\xff\xfb\x27\xff\xfd\x01\xff\xfb\x03"
                  "\xff\xfd\x03"
                  "admin\n",
                  "admin\n"},
        InputCase{"IacIacIsData",
                  "a\xff\xff"
                  "b",
                  "a\xff"
                  "b"},
        InputCase{"CrThenIacIac", "\r\xff\xff", "\n\xff"},
        InputCase{"TwoByteCommandsDropped",
                  "a\xff\xf1"
                  "b\xff\xf6"
                  "c",
                  "abc"},
        InputCase{"OptionBytesAloneAreData", "\xfe\x01\xfb", "\xfe\x01\xfb"},
        InputCase{"Subnegotiation",
                  "a\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0"
                  "b"s,
                  "ab"},
        InputCase{"SubnegotiationHoldingIacIac",
                  "\xff\xfa\x18\x00x\xff\xffy\xff\xf0"
                  "b"s,
                  "b"},
        // A subnegotiation cut short by another command ends there and that command is read.
        InputCase{"SubnegotiationCutShort",
                  "\xff\xfa\x18"
                  "abc\xff\xfd\x01"
                  "d",
                  "d"},
        InputCase{"SubnegotiationCutShortBySubnegotiation",
                  "\xff\xfa\x18"
                  "a\xff\xfa\x1f"
                  "b\xff\xf0"
                  "c",
                  "c"}),
    [](const testing::TestParamInfo<InputCase>& info) { return info.param.name; });

TEST(InputTest, AnLfArrivingLaterStillPairsWithItsCr) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  {
    Conn conn(fds[0]);
    ASSERT_EQ(::send(fds[1], "a\r", 2, 0), 2);
    EXPECT_EQ(conn.input.ReadByte(), 'a');
    // The line ends at the CR, without waiting to see what follows it.
    EXPECT_EQ(conn.input.ReadByte(), kLineEnd);
    ASSERT_EQ(::send(fds[1], "\nb", 2, 0), 2);
    ::shutdown(fds[1], SHUT_WR);
    EXPECT_EQ(conn.Rest(), "b");
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(InputTest, CommandCutOffByTheEndOfTheStreamFails) {
  for (const std::string& sent : {"\xff"s, "\xff\xfd"s,
                                  "\xff\xfa\x18"
                                  "abc"s,
                                  "\xff\xfa\xff"s}) {
    Pair pair(sent);
    Conn conn(pair.server());
    auto byte = conn.input.ReadByte();
    ASSERT_FALSE(byte) << testing::PrintToString(sent);
    EXPECT_EQ(byte.error(), "EOF");
  }
}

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
  Conn conn(pair.server());
  const bool left = HandleCommands("admin", "ne01", conn.input, conn.writer);
  ASSERT_TRUE(conn.writer.Flush());
  EXPECT_EQ(pair.ClientReceived(), c.output);
  // Only the leaving words count as a logout; the end of the stream is a drop.
  EXPECT_EQ(left, c.output.ends_with("Goodbye!\r\n"));
}

const std::string kPrompt = "\33[2K\r[admin@ne01]> ";
const std::string kHello = "hello\r\nHello, world!\r\n" + kPrompt;

INSTANTIATE_TEST_SUITE_P(
    Cases, HandleCommandsTest,
    testing::Values(
        CommandCase{"PromptBeforeTheFirstLine", "", kPrompt},
        CommandCase{"EmptyLine", "\n", kPrompt + kPrompt},
        // One prompt a line, whichever line end the client sends.
        CommandCase{"CrLf", "hello\r\n", kPrompt + kHello},
        CommandCase{"CrNul", "hello\r\0"s, kPrompt + kHello},
        CommandCase{"CrAlone", "hello\r", kPrompt + kHello},
        CommandCase{"LfAlone", "hello\n", kPrompt + kHello},
        CommandCase{"EmptyLinesCrLf", "\r\n\r\n", kPrompt + kPrompt + kPrompt},
        CommandCase{"Exit", "exit\r", kPrompt + "exit\r\n\r\nGoodbye!\r\n"},
        CommandCase{"QuitStopsReading", "quit\rhello\r", kPrompt + "quit\r\n\r\nGoodbye!\r\n"},
        CommandCase{"SpacesAroundWord", "  hello \t\r",
                    kPrompt + "  hello \t\r\nHello, world!\r\n" + kPrompt},
        CommandCase{"OnlySpaces", "   \r", kPrompt + "   " + kPrompt},
        CommandCase{"CaseMatters", "HELLO\r", kPrompt + "HELLO\r\nUnknown command\r\n" + kPrompt},
        CommandCase{"Unknown", "show\r", kPrompt + "show\r\nUnknown command\r\n" + kPrompt},
        // Both erase keys take the last character off the line and off the screen.
        CommandCase{"DelOnEmptyLine", "\x7f\r", kPrompt + kPrompt},
        CommandCase{"BackspaceOnEmptyLine", "\b\r", kPrompt + kPrompt},
        CommandCase{"DelErases", "helloo\x7f\r", kPrompt + "helloo\b \b" + kHello.substr(5)},
        CommandCase{"BackspaceErases", "hellp\bo\r", kPrompt + "hellp\b \bo" + kHello.substr(5)},
        CommandCase{"EraseTakesAWholeUtf8Character", "hell\xc3\xb6\x7fo\r",
                    kPrompt + "hell\xc3\xb6\b \bo" + kHello.substr(5)},
        CommandCase{"EraseBacksOverAWideCharacter", "\xe6\xbc\xa2\x7f\r",
                    kPrompt + "\xe6\xbc\xa2\b\b  \b\b" + kPrompt},
        CommandCase{"EraseTakesOneStrayByte", "hello\x80\x7f\r",
                    kPrompt + "hello\x80\b \b\r\nHello, world!\r\n" + kPrompt},
        // The client's answers to the negotiation never reach the line or its echo.
        CommandCase{"OptionAnswersDropped", "\xff\xfd\x03\xff\xfd\x01hel\xff\xfe\x01lo\r\n",
                    kPrompt + kHello},
        CommandCase{"DataByte255EchoedDoubled", "\xff\xff\r",
                    kPrompt + "\xff\xff\r\nUnknown command\r\n" + kPrompt},
        CommandCase{"EscapeSequenceEchoed", "\33[A\r",
                    kPrompt + "\33[A\r\nUnknown command\r\n" + kPrompt},
        CommandCase{"EndOfStreamWithoutFarewell", "hel", kPrompt + "hel"},
        // At the cap every further byte rings the bell instead of its echo, up to the line end.
        CommandCase{"FullLineRingsTheBell", std::string(kMaxCommandLineBytes, 'x') + "abc\rhello\r",
                    kPrompt + std::string(kMaxCommandLineBytes, 'x') +
                        "\a\a\a\r\nUnknown command\r\n" + kPrompt + kHello},
        CommandCase{
            "LineJustAtTheCap", std::string(kMaxCommandLineBytes, 'x') + "\r",
            kPrompt + std::string(kMaxCommandLineBytes, 'x') + "\r\nUnknown command\r\n" + kPrompt},
        // The bytes dropped never count: the kept ones are the line's first, and DEL makes room.
        CommandCase{"DelMakesRoomInAFullLine",
                    std::string(kMaxCommandLineBytes - 5, ' ') + "hellx!\x7fo\r",
                    kPrompt + std::string(kMaxCommandLineBytes - 5, ' ') +
                        "hellx\a\b \bo\r\nHello, world!\r\n" + kPrompt}),
    [](const testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

TEST(HandleCommandsTimeTest, WritesCurrentTimeInRfc1123Form) {
  Pair pair("time\r");
  Conn conn(pair.server());
  HandleCommands("admin", "ne01", conn.input, conn.writer);
  ASSERT_TRUE(conn.writer.Flush());
  const std::regex expected(
      "\x1b\\[2K\r\\[admin@ne01\\]> time\r\nCurrent time: [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} "
      "[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} [A-Za-z+0-9-]+\r\n\x1b\\[2K\r\\[admin@ne01\\]> ");
  const std::string received = pair.ClientReceived();
  EXPECT_TRUE(std::regex_match(received, expected)) << received;
}

// The user name and the password follow the same rules; neither writes anything back.
struct LoginLineCase {
  const char* name;
  std::string input;
  std::string line;
  std::string rest;
};

class LoginLineTest : public testing::TestWithParam<LoginLineCase> {
 protected:
  void Check(std::expected<std::string, std::string> (*read)(Input&)) {
    const LoginLineCase& c = GetParam();
    Pair pair(c.input);
    Conn conn(pair.server());
    auto line = read(conn.input);
    ASSERT_TRUE(line) << line.error();
    EXPECT_EQ(*line, c.line);
    EXPECT_EQ(conn.Rest(), c.rest);
    ASSERT_TRUE(conn.writer.Flush());
    EXPECT_EQ(pair.ClientReceived(), "");
  }
};

TEST_P(LoginLineTest, UserName) { Check(ReadUserName); }
TEST_P(LoginLineTest, Password) { Check(ReadPassword); }

INSTANTIATE_TEST_SUITE_P(
    Cases, LoginLineTest,
    testing::Values(
        LoginLineCase{"CrLf", "pw\r\nnext", "pw", "next"},
        LoginLineCase{"CrNul", "pw\r\0next"s, "pw", "next"},
        LoginLineCase{"CrAlone", "pw\rnext", "pw", "next"},
        LoginLineCase{"LfAlone", "pw\nnext", "pw", "next"},
        // The pair's second byte is dropped in the next phase, as its first ended this one.
        LoginLineCase{"CrLfThenAnEmptyLine", "pw\r\n\r\n", "pw", "\n"},
        LoginLineCase{"Empty", "\r", "", ""}, LoginLineCase{"KeepsSpaces", " p w \r", " p w ", ""},
        LoginLineCase{"DelErases", "pwx\x7f\r", "pw", ""},
        LoginLineCase{"BackspaceErases", "pwx\b\r", "pw", ""},
        LoginLineCase{"EraseOnEmptyLine", "\x7f\b\x7fpw\r", "pw", ""},
        LoginLineCase{"EraseEverything", "pw\b\b\b\r", "", ""},
        LoginLineCase{"EraseTakesAWholeUtf8Character", "p\xe2\x82\xac\x7fw\r", "pw", ""},
        LoginLineCase{"DoEchoAnswerDropped", "\xff\xfd\x01pw\r", "pw", ""},
        LoginLineCase{"AnswersInTheMiddle", "p\xff\xfd\x03\xff\xfd\x01w\r", "pw", ""},
        LoginLineCase{"IacIacIsKept", "p\xff\xffw\r", "p\xffw", ""},
        // IAC and a byte that is no option verb is a two-byte command: only the byte goes.
        LoginLineCase{"TwoByteCommand",
                      "\xff"
                      "abcd\r",
                      "bcd", ""}),
    [](const testing::TestParamInfo<LoginLineCase>& info) { return info.param.name; });

// Login lines come from anyone: each is capped, and a longer one fails without waiting for its end.
struct LoginCapCase {
  const char* name;
  std::string input;
  // Holds for the user name and the password alike, as both tests run over the same rows.
  bool accepted;
};

class LoginLineCapTest : public testing::TestWithParam<LoginCapCase> {};

// Exactly at the cap, so one more kept byte must fail.
const std::string kLongest(kMaxLoginLineBytes, 'a');

TEST_P(LoginLineCapTest, UserName) {
  const LoginCapCase& c = GetParam();
  Pair pair(c.input + "rest");
  Conn conn(pair.server());
  auto line = ReadUserName(conn.input);
  ASSERT_EQ(line.has_value(), c.accepted);
  if (c.accepted) {
    EXPECT_EQ(*line, kLongest);
    EXPECT_EQ(conn.Rest(), "rest");  // not a byte past the line end was taken
  } else {
    EXPECT_TRUE(conn.reader.ReadByte());  // given up at the cap, not at the line's end
  }
}

TEST_P(LoginLineCapTest, Password) {
  const LoginCapCase& c = GetParam();
  Pair pair(c.input);
  Conn conn(pair.server());
  auto password = ReadPassword(conn.input);
  ASSERT_EQ(password.has_value(), c.accepted);
  if (c.accepted) {
    EXPECT_EQ(*password, kLongest);
  } else {
    EXPECT_TRUE(conn.reader.ReadByte());  // given up at the cap, not at the line's end
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoginLineCapTest,
    testing::Values(LoginCapCase{"LongestWithCrLf", kLongest + "\r\n", true},
                    LoginCapCase{"LongestWithCrNul", kLongest + "\r\0"s, true},
                    LoginCapCase{"LongestWithLf", kLongest + "\n", true},
                    // Erased bytes do not count, so long as the line never held more.
                    LoginCapCase{"LongestAfterErasing", "xy\b\b" + kLongest + "\r", true},
                    LoginCapCase{"OneOverWithCrLf", kLongest + "b\r\n", false},
                    LoginCapCase{"OneOverWithLf", kLongest + "b\n", false},
                    LoginCapCase{"OneOverThoughErasedAfter", kLongest + "b\x7f\r", false},
                    LoginCapCase{"FarOverWithoutLineEnd", std::string(4 * kConnBufferSize, 'a'),
                                 false}),
    [](const testing::TestParamInfo<LoginCapCase>& info) { return info.param.name; });

TEST(ReadPasswordCapTest, OptionAnswersDoNotCount) {
  Pair pair("\xff\xfd\x01" + kLongest + "\xff\xfe\x01\r");
  Conn conn(pair.server());
  auto password = ReadPassword(conn.input);
  ASSERT_TRUE(password) << password.error();
  EXPECT_EQ(*password, kLongest);
}

TEST(ReadPasswordFailureTest, FailsAtEndOfStream) {
  for (const std::string& input : {"pw"s, "p\xff\xfd"s}) {
    Pair pair(input);
    Conn conn(pair.server());
    EXPECT_FALSE(ReadPassword(conn.input)) << input;
  }
}

TEST(ReadUserNameTest, AReadErrorEndsTheLineAsItWas) {
  Pair pair("admin");
  Conn conn(pair.server());
  auto line = ReadUserName(conn.input);
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(*line, "admin");
  EXPECT_FALSE(conn.reader.ReadByte());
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
