#include "fuzz/corpus.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>

namespace korvelin::fuzz {
namespace {

bool is_ident(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A scanner over C++ text that knows comments, character literals and the
// two kinds of string literal, which is all it takes to find the strings.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  // The next string literal group (adjacent literals joined), or none at
  // the end.
  std::optional<std::string> next_group() {
    while (i_ < s_.size()) {
      if (skip_comment()) continue;
      const char c = s_[i_];
      if (c == '\'') {
        skip_char_literal();
        continue;
      }
      if (c == '"') {
        std::string group = read_literal();
        for (;;) {
          skip_space_and_comments();
          if (!at_literal_start()) break;
          group += read_literal();
        }
        return group;
      }
      ++i_;
    }
    return std::nullopt;
  }

 private:
  bool skip_comment() {
    if (s_.compare(i_, 2, "//") == 0) {
      const auto end = s_.find('\n', i_);
      i_ = end == std::string_view::npos ? s_.size() : end + 1;
      return true;
    }
    if (s_.compare(i_, 2, "/*") == 0) {
      const auto end = s_.find("*/", i_ + 2);
      i_ = end == std::string_view::npos ? s_.size() : end + 2;
      return true;
    }
    return false;
  }

  void skip_space_and_comments() {
    while (i_ < s_.size()) {
      if (std::isspace(static_cast<unsigned char>(s_[i_]))) {
        ++i_;
      } else if (!skip_comment()) {
        return;
      }
    }
  }

  // A literal may carry an encoding prefix and R; the prefix letters sit
  // right before the quote and are not part of a longer identifier.
  bool at_literal_start() {
    std::size_t k = i_;
    while (k < s_.size() && k - i_ < 3 && (s_[k] == 'u' || s_[k] == '8' || s_[k] == 'L' || s_[k] == 'U' || s_[k] == 'R')) ++k;
    if (k >= s_.size() || s_[k] != '"') return false;
    i_ = k;
    return true;
  }

  void skip_char_literal() {
    // A digit separator (1'000) is not a literal.
    if (i_ > 0 && std::isxdigit(static_cast<unsigned char>(s_[i_ - 1])) && i_ + 1 < s_.size() &&
        std::isxdigit(static_cast<unsigned char>(s_[i_ + 1]))) {
      ++i_;
      return;
    }
    for (++i_; i_ < s_.size() && s_[i_] != '\'' && s_[i_] != '\n'; ++i_) {
      if (s_[i_] == '\\') ++i_;
    }
    ++i_;
  }

  // At the opening quote; the R, if any, is just before it.
  std::string read_literal() {
    const bool raw = i_ > 0 && s_[i_ - 1] == 'R' && (i_ < 2 || !is_ident(s_[i_ - 2]) || s_[i_ - 2] == '8' ||
                                                   s_[i_ - 2] == 'u' || s_[i_ - 2] == 'U' || s_[i_ - 2] == 'L');
    ++i_;
    if (raw) {
      const auto open = s_.find('(', i_);
      if (open == std::string_view::npos) {
        i_ = s_.size();
        return {};
      }
      const std::string close = ")" + std::string(s_.substr(i_, open - i_)) + "\"";
      const auto end = s_.find(close, open + 1);
      if (end == std::string_view::npos) {
        i_ = s_.size();
        return {};
      }
      std::string out(s_.substr(open + 1, end - open - 1));
      i_ = end + close.size();
      return out;
    }
    std::string out;
    while (i_ < s_.size() && s_[i_] != '"' && s_[i_] != '\n') {
      if (s_[i_] != '\\' || i_ + 1 >= s_.size()) {
        out += s_[i_++];
        continue;
      }
      const char e = s_[i_ + 1];
      i_ += 2;
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'v': out += '\v'; break;
        case 'a': out += '\a'; break;
        case 'x': {
          unsigned value = 0;
          while (i_ < s_.size() && hex_digit(s_[i_]) >= 0) value = value * 16 + static_cast<unsigned>(hex_digit(s_[i_++]));
          out += static_cast<char>(value & 0xFF);
          break;
        }
        case 'u':
        case 'U': {
          const int digits = e == 'u' ? 4 : 8;
          char32_t value = 0;
          for (int k = 0; k < digits && i_ < s_.size() && hex_digit(s_[i_]) >= 0; ++k) {
            value = value * 16 + static_cast<char32_t>(hex_digit(s_[i_++]));
          }
          append_utf8(out, value);
          break;
        }
        default:
          if (e >= '0' && e <= '7') {
            unsigned value = static_cast<unsigned>(e - '0');
            for (int k = 0; k < 2 && i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '7'; ++k) {
              value = value * 8 + static_cast<unsigned>(s_[i_++] - '0');
            }
            out += static_cast<char>(value & 0xFF);
          } else {
            out += e;  // \" \\ \' \?
          }
      }
    }
    ++i_;
    return out;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

bool starts_like_json_document(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && (text[first] == '{' || text[first] == '[');
}

bool is_source(const std::filesystem::path& path) {
  const auto ext = path.extension();
  return ext == ".cpp" || ext == ".hpp";
}

bool under_tests(const std::filesystem::path& relative) {
  return std::any_of(relative.begin(), relative.end(), [](const auto& part) { return part == "tests"; });
}

}  // namespace

std::vector<std::string> json_literals(std::string_view source) {
  std::vector<std::string> out;
  Scanner scanner(source);
  while (auto group = scanner.next_group()) {
    if (starts_like_json_document(*group)) out.push_back(std::move(*group));
  }
  return out;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Seeds load_seeds(const std::filesystem::path& root, std::size_t max_bytes) {
  namespace fs = std::filesystem;
  Seeds seeds;
  std::set<std::string> seen;
  auto add = [&](std::string text, std::size_t& count) {
    if (text.size() > max_bytes || !seen.insert(text).second) return;
    seeds.texts.push_back(std::move(text));
    ++count;
  };

  // Sorted paths keep the seed order, and so a seeded run, reproducible.
  std::vector<fs::path> sources, files;
  for (const auto& entry : fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied)) {
    if (!entry.is_regular_file()) continue;
    const fs::path relative = entry.path().lexically_relative(root);
    const std::string first = relative.begin()->string();
    if (first.starts_with("build") || first.starts_with(".")) continue;
    if (under_tests(relative) && is_source(relative)) sources.push_back(entry.path());
    const bool fixture = under_tests(relative) && relative.parent_path().filename() == "fixtures" &&
                         relative.extension() == ".json";
    const bool curated = first == "fuzz" && relative.begin() != relative.end() &&
                         (std::next(relative.begin())->string() == "corpus" ||
                          std::next(relative.begin())->string() == "regressions");
    if (fixture || (curated && relative.extension() != ".md")) files.push_back(entry.path());
  }
  std::sort(sources.begin(), sources.end());
  std::sort(files.begin(), files.end());
  for (const fs::path& path : sources) {
    for (std::string& text : json_literals(read_file(path))) add(std::move(text), seeds.from_sources);
  }
  for (const fs::path& path : files) add(read_file(path), seeds.from_files);
  return seeds;
}

}  // namespace korvelin::fuzz
