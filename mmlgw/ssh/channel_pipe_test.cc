#include "mmlgw/ssh/channel_pipe.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace mmlgw {
namespace {

class ChannelPipeTest : public ::testing::Test {
 protected:
  ~ChannelPipeTest() override { close(wake_); }
  const int wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
};

struct InterruptCase {
  const char* name;
  bool terminal;
  bool commandRuns;
  std::vector<std::string> pieces;  // pushed one after the other
  bool stopped;
  std::string leftAsInput;
};

class InterruptTest : public ChannelPipeTest,
                      public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(InterruptTest, CtrlCStopsOnlyARunningCommandOnATerminal) {
  const InterruptCase& c = GetParam();
  ChannelPipe pipe(wake_, c.terminal, 80, 24);
  std::stop_token stop;
  if (c.commandRuns) stop = pipe.BeginCommand();
  for (const std::string& piece : c.pieces) pipe.PushInput(piece);
  EXPECT_EQ(stop.stop_requested(), c.stopped);
  const ShellChannel::Input input = pipe.TryRead();
  EXPECT_EQ(input.bytes, c.leftAsInput);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InterruptTest,
    ::testing::Values(
        InterruptCase{"TypeaheadBeforeTheKeyIsDropped", true, true, {"LST B", "\x03", "time"},
                      true, "time"},
        InterruptCase{"KeyInTheMiddleOfAPiece", true, true, {"ab\x03" "cd"}, true, "cd"},
        InterruptCase{"AtThePromptItIsText", true, false, {"ab\x03"}, false, "ab\x03"},
        InterruptCase{"WithoutATerminalItIsData", false, true, {"ab\x03"}, false, "ab\x03"},
        InterruptCase{"InsideAPasteItIsText", true, true, {"\x1b[200~a\x03" "b\x1b[201~"}, false,
                      "\x1b[200~a\x03" "b\x1b[201~"},
        InterruptCase{"PasteMarkersSplitAcrossPieces", true, true,
                      {"\x1b[20", "0~a\x03", "\x1b[2", "01~"}, false,
                      "\x1b[200~a\x03\x1b[201~"},
        InterruptCase{"AfterThePasteEndsTheKeyActs", true, true, {"\x1b[200~a\x1b[201~x\x03y"},
                      true, "y"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChannelPipeTest, ReadSaysInterruptedOnceAndEndCommandForgetsIt) {
  ChannelPipe pipe(wake_, true, 80, 24);
  pipe.BeginCommand();
  pipe.PushInput("\x03");
  auto first = pipe.Read();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->interrupted);
  pipe.PushInput("\x03");  // the command is stopped already: nothing more to say
  pipe.EndCommand();
  pipe.PushInput("q");
  auto next = pipe.Read();
  ASSERT_TRUE(next);
  EXPECT_FALSE(next->interrupted);
  EXPECT_EQ(next->bytes, "q");
}

TEST_F(ChannelPipeTest, WaitReadableReturnsOnceTheCommandIsInterrupted) {
  ChannelPipe pipe(wake_, true, 80, 24);
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  const std::stop_token stop = pipe.BeginCommand();
  std::thread typist([&] { pipe.PushInput("\x03"); });
  EXPECT_TRUE(pipe.WaitReadable(fds[0]));  // never readable: only the interrupt ends the wait
  EXPECT_TRUE(stop.stop_requested());
  typist.join();
  close(fds[0]);
  close(fds[1]);
}

TEST_F(ChannelPipeTest, AWriterAheadOfTheClientWaitsUntilOutputIsTaken) {
  ChannelPipe pipe(wake_, false, 80, 24);
  std::atomic<bool> written = false;
  std::thread writer([&] {
    pipe.Write(std::string(ChannelPipe::kMaxQueuedOutput, 'x'));
    pipe.Write("more");  // waits: the queue is full
    written = true;
  });
  size_t taken = 0;
  while (taken < ChannelPipe::kMaxQueuedOutput + 4) {
    if (auto out = pipe.TakeOutput(64 * 1024)) taken += out->bytes.size();
  }
  writer.join();
  EXPECT_TRUE(written);
  EXPECT_FALSE(pipe.TakeOutput(1));
}

TEST_F(ChannelPipeTest, StoppingEndsTheInputButKeepsTheGoodbye) {
  ChannelPipe pipe(wake_, true, 80, 24);
  pipe.PushInput("typed");
  pipe.Stop();
  auto input = pipe.Read();
  ASSERT_TRUE(input);
  EXPECT_TRUE(input->ended);
  EXPECT_TRUE(input->stopping);
  pipe.Write("bye");
  auto out = pipe.TakeOutput(100);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->bytes, "bye");
  EXPECT_TRUE(pipe.ending());
}

TEST_F(ChannelPipeTest, AClosedChannelDropsWritesAndEndsWaits) {
  ChannelPipe pipe(wake_, false, 80, 24);
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  pipe.Write("queued");
  pipe.Close();
  pipe.Write("after");
  EXPECT_FALSE(pipe.TakeOutput(100));
  EXPECT_FALSE(pipe.WaitReadable(fds[0]));
  EXPECT_TRUE(pipe.Read()->ended);
  close(fds[0]);
  close(fds[1]);
}

TEST_F(ChannelPipeTest, EndOfInputComesAfterWhatWasQueued) {
  ChannelPipe pipe(wake_, false, 80, 24);
  pipe.PushInput("last line\n");
  pipe.EndInput();
  ShellChannel::Input input = pipe.TryRead();
  EXPECT_EQ(input.bytes, "last line\n");
  EXPECT_FALSE(input.ended);
  EXPECT_TRUE(pipe.TryRead().ended);
}

TEST_F(ChannelPipeTest, OutputKeepsItsStreamsApartAndInOrder) {
  ChannelPipe pipe(wake_, false, 80, 24);
  pipe.Write("a");
  pipe.WriteStderr("b");
  pipe.Write("c");
  std::string seen;
  while (auto out = pipe.TakeOutput(100)) {
    seen += (out->stderrStream ? "err:" : "out:") + out->bytes + " ";
  }
  EXPECT_EQ(seen, "out:a err:b out:c ");
  // What could not be written goes back in front.
  pipe.Write("12345");
  auto out = pipe.TakeOutput(100);
  out->bytes.erase(0, 2);
  pipe.Unwrite(std::move(*out));
  pipe.Write("6");
  EXPECT_EQ(pipe.TakeOutput(100)->bytes, "3456");
}

}  // namespace
}  // namespace mmlgw
