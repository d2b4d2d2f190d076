#pragma once
// A private temporary directory for one benchmark's database files, removed
// with everything in it when the benchmark ends.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace korvelin::bench {

class TempDirectory {
 public:
  TempDirectory() {
    std::string base = std::filesystem::temp_directory_path().string() + "/korvelin-bench-XXXXXX";
    path_ = ::mkdtemp(base.data());
  }
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;
  ~TempDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace korvelin::bench
