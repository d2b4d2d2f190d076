#pragma once
// Where the driver's first inputs come from: the JSON texts that the tests
// already hold (string literals in their sources and their fixture files),
// the curated files of fuzz/corpus/ and the saved reproducers of
// fuzz/regressions/.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace korvelin::fuzz {

// The string literals of one C++ source (raw or escaped, adjacent pieces
// joined as the compiler joins them) whose text starts with '{' or '['.
std::vector<std::string> json_literals(std::string_view source);

// Every file's bytes, whole.
std::string read_file(const std::filesystem::path& path);

struct Seeds {
  std::vector<std::string> texts;     // distinct, in a stable order
  std::size_t from_sources = 0;       // literals in test sources
  std::size_t from_files = 0;         // fixtures, corpus and regression files
};

// Seeds from the tree at `root`: the literals of every `tests/` source, the
// `.json` files under `tests/fixtures/`, and every file in fuzz/corpus and
// fuzz/regressions. Texts longer than `max_bytes` are left out.
Seeds load_seeds(const std::filesystem::path& root, std::size_t max_bytes);

}  // namespace korvelin::fuzz
