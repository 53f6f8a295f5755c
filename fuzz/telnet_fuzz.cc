// The Telnet service's byte loops: the password read (with the Telnet commands and line ends
// taken out of the input) followed by the command loop, as one connection would run them, over
// a socket pair holding the input; and the trimming of the words it reads.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/text/trim.h"
#include "mmlgw/telnet/conn_io.h"
#include "mmlgw/telnet/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A socket pair's buffer holds the whole input and the echo, so nothing blocks; longer
  // inputs are not worth the time.
  if (size > 16384) return 0;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  const int bufsize = 1 << 20;
  ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &bufsize, sizeof bufsize);
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &bufsize, sizeof bufsize);
  ::setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &bufsize, sizeof bufsize);
  ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &bufsize, sizeof bufsize);
  if (size > 0 && ::send(fds[1], data, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) {
    std::abort();
  }
  ::shutdown(fds[1], SHUT_WR);
  {
    mmlgw::telnet::Writer writer(fds[0]);
    mmlgw::telnet::Reader reader(fds[0], writer);
    mmlgw::telnet::Input input(reader);
    auto password = mmlgw::telnet::ReadPassword(input);
    if (password) {
      if (password->find_first_of("\r\n") != std::string::npos) std::abort();
      mmlgw::telnet::HandleCommands("admin", "ne01", input, writer);
    }
    (void)writer.Flush();
  }
  ::close(fds[0]);
  ::close(fds[1]);
  text::TrimUnicodeSpace(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
