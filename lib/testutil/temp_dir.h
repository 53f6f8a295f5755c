// A folder of the test's own under the system's temporary folder, removed with what it holds
// when the object goes.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace mmlgw::testutil {

struct TempDir {
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mmlgw-testXXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~TempDir() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string path;  // empty when the folder could not be made
};

}  // namespace mmlgw::testutil
