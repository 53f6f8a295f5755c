// The table formats ("getnf", "getdb") read straight from an answer's text, without decoding it
// into a document first. Every query command pays for reading its answer, and for the answers a
// management system sends nearly always (an object whose first member holds rows of plain
// values) this reader is several times faster than decoding the whole answer into a tree.
//
// It answers only for that plain shape. For anything else it returns nullopt and the caller
// takes the general path, which knows the rule for every other case: a body that is not valid
// JSON or nests too deep, a format other than the two table formats, a first member that is not
// a non-empty array, a row that is not an object, a repeated member name that decides what is
// shown, a shown value that is an array or an object, a "getdb" element without rows, a single
// row shown as a list, an answer larger than kMaxDirectTableBytes. Where it answers, its text is byte for byte the general path's (the render
// property test and the render fuzz target hold the two side by side).
//
// Thread-safe; nothing is kept between calls.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "lib/render/output_desc.h"

namespace mmlgw::mmlp {

// Larger answers go the general way. The reader needs up to about 13 bytes for each byte of an
// answer made of tiny values ("[0,0,0,...]"), where the general path needs about 8; for the
// rows of real answers it needs far less than the general path.
inline constexpr size_t kMaxDirectTableBytes = size_t{16} << 20;

// The table of a success answer `body` in the format of `output` (its heading line, rows and End
// line, as TryParseNFTableOutput / TryParseTableOutput give it), or nullopt as above.
std::optional<std::string> ReadTableDirectly(const MmlOutput& output, std::string_view body);

}  // namespace mmlgw::mmlp
