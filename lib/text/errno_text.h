// The text of an errno value, in the two wordings the gateway's messages use.
//
// Contract: the C library's message for the value ("Unknown error N" for one it does not know),
// never empty. The process locale stays "C", so the texts are glibc's English ones. Thread-safe
// (strerror_r): any thread may call.
#pragma once

#include <string>

namespace text {

// As the C library writes it: "No such file or directory". For the messages whose wording
// operators and scripts already know, such as "Read yaml config file error: open FILE: ...".
std::string ErrnoText(int error);

// With a small first letter, so that it reads on after a colon: "bind: address already in use".
// The wording of the network layer's errors.
std::string ErrnoTextLowerFirst(int error);

}  // namespace text
