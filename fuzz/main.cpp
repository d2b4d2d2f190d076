// korvelin-fuzz: a mutation driver for the JSON value reader and the record
// readers, run under AddressSanitizer and UndefinedBehaviorSanitizer.
//
//   korvelin-fuzz [--seconds N] [--runs N] [--seed N] [--out DIR]
//                 [--source DIR] [--max-bytes N] [--timeout N]
//   korvelin-fuzz [options] PATH...     reads each file (or each file of a
//                                       directory) once and reports
//
// Seeds come from the tests' own JSON (see corpus.hpp). Each round takes an
// input from the pool, mutates it and runs every check of checks.hpp; an
// input that reaches blocks not reached before joins the pool. A fault, a
// sanitizer report, an escaped exception or an input that runs longer than
// the timeout writes the input to DIR/crash-<hash>.json, prints how to run
// it again and ends the program with a non-zero status.
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fuzz/checks.hpp"
#include "fuzz/corpus.hpp"
#include "fuzz/mutate.hpp"
#include "fuzz/trace/trace.hpp"

namespace fs = std::filesystem;
using namespace korvelin::fuzz;
namespace json = korvelin::json;

namespace {

struct Options {
  double seconds = 60;
  std::optional<std::uint64_t> runs;
  std::optional<std::uint64_t> seed;
  fs::path out = ".";
  fs::path source = KORVELIN_SOURCE_DIR;
  std::size_t max_bytes = 64 * 1024;
  double timeout = 10;
  std::vector<fs::path> files;
};

// ------------------------------------------------------------ saving a failing input
// Sanitizer reports, aborts and the watchdog reach here from places where
// only async-signal-safe calls are allowed, so this part uses nothing else.

std::atomic<const std::string*> current{nullptr};
std::atomic<bool> saved{false};
bool replaying = false;
char crash_dir[4096];
char program[4096];

void put(const char* text) { (void)!::write(2, text, std::strlen(text)); }

std::uint64_t fnv1a(const std::string& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  return h;
}

void save_current(const char* reason) {
  const std::string* input = current.load();
  if (input == nullptr || saved.exchange(true)) return;
  put("\nkorvelin-fuzz: ");
  put(reason);
  put("\n");
  if (replaying) return;
  char path[4200];
  std::size_t n = 0;
  auto append = [&](const char* text) {
    for (; *text != 0 && n + 1 < sizeof path; ++text) path[n++] = *text;
  };
  append(crash_dir);
  append("/crash-");
  const std::uint64_t h = fnv1a(*input);
  for (int shift = 60; shift >= 0; shift -= 4) {
    path[n++] = "0123456789abcdef"[(h >> shift) & 0xF];
  }
  path[n] = 0;
  append(".json");
  path[n] = 0;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    put("korvelin-fuzz: cannot write the crash file ");
    put(path);
    put("\n");
    return;
  }
  for (std::size_t done = 0; done < input->size();) {
    const ssize_t wrote = ::write(fd, input->data() + done, input->size() - done);
    if (wrote <= 0) break;
    done += static_cast<std::size_t>(wrote);
  }
  ::close(fd);
  put("korvelin-fuzz: input saved to ");
  put(path);
  put("\nreproduce with:  ./dev fuzz ");
  put(path);
  put("\n            or:  ");
  put(program);
  put(" ");
  put(path);
  put("\n");
}

void on_sanitizer_death() { save_current("the sanitizer report above came from this input"); }

void on_signal(int signal) {
  save_current(signal == SIGABRT ? "aborted on this input" : "crashed on this input");
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void on_terminate() {
  save_current("std::terminate on this input");
  std::abort();
}

// ------------------------------------------------------------ running one input

struct Clock {
  std::atomic<std::int64_t> started_ns{0};  // 0 while no input runs
};
Clock clock_of_input;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Outcome {
  std::optional<std::string> fault;  // the first fault any check finds, as "target: what"
  bool read_as_record = false;       // some record reader accepted the input
};

Outcome run_one(const std::string& input) {
  current.store(&input);
  clock_of_input.started_ns.store(now_ns());
  trace::reset();
  Outcome outcome;
  const json::Decoded<json::Value> value = read_value(input);
  const Input shared{input, value};
  for (Target& target : targets()) {
    bool accepted = false;
    auto fault = target.check(shared, accepted);
    if (accepted) {
      ++target.accepted;
      if (&target != &targets().front()) outcome.read_as_record = true;
    }
    if (fault) {
      outcome.fault = std::string(target.name) + ": " + *fault;
      break;
    }
  }
  clock_of_input.started_ns.store(0);
  if (!outcome.fault) current.store(nullptr);
  return outcome;
}

// Hit counts grouped into eight classes, one bit each, as coverage-guided
// fuzzers usually do: a loop that runs 5 times instead of 4 is not news.
std::uint8_t bucket(std::uint8_t count) {
  if (count == 0) return 0;
  if (count <= 3) return static_cast<std::uint8_t>(1u << (count - 1));
  if (count <= 7) return 8;
  if (count <= 15) return 16;
  if (count <= 31) return 32;
  if (count <= 127) return 64;
  return 128;
}

class Coverage {
 public:
  // Folds the last run into what has been seen; true when it saw more.
  bool merge() {
    const std::uint8_t* counters = trace::counters();
    bool more = false;
    for (std::size_t k = 0; k < trace::kSlots; ++k) {
      if (counters[k] == 0) continue;
      const std::uint8_t bits = bucket(counters[k]);
      if ((bits & ~seen_[k]) != 0) {
        if (seen_[k] == 0) ++slots_;
        seen_[k] |= bits;
        more = true;
      }
    }
    return more;
  }
  std::size_t slots() const { return slots_; }

 private:
  std::vector<std::uint8_t> seen_ = std::vector<std::uint8_t>(trace::kSlots, 0);
  std::size_t slots_ = 0;
};

[[noreturn]] void fail(const std::string& fault) {
  save_current(fault.c_str());
  std::exit(1);
}

void watchdog(double timeout_seconds) {
  const auto limit = static_cast<std::int64_t>(timeout_seconds * 1e9);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const std::int64_t started = clock_of_input.started_ns.load();
    if (started != 0 && now_ns() - started > limit) {
      save_current("this input ran longer than the timeout");
      std::_Exit(3);
    }
  }
}

// ------------------------------------------------------------ options

[[noreturn]] void usage(const char* problem) {
  std::fprintf(stderr,
               "korvelin-fuzz: %s\n"
               "usage: korvelin-fuzz [--seconds N] [--runs N] [--seed N] [--out DIR] [--source DIR]\n"
               "                     [--max-bytes N] [--timeout SECONDS] [FILE...]\n",
               problem);
  std::exit(2);
}

template <class N>
N number(std::string_view text) {
  N value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) usage(("not a number: " + std::string(text)).c_str());
  return value;
}

Options parse(int argc, char** argv) {
  Options options;
  for (int k = 1; k < argc; ++k) {
    const std::string_view arg = argv[k];
    auto value = [&]() -> std::string_view {
      if (k + 1 >= argc) usage(("missing value after " + std::string(arg)).c_str());
      return argv[++k];
    };
    if (arg == "--seconds") options.seconds = number<double>(value());
    else if (arg == "--runs") options.runs = number<std::uint64_t>(value());
    else if (arg == "--seed") options.seed = number<std::uint64_t>(value());
    else if (arg == "--out") options.out = value();
    else if (arg == "--source") options.source = value();
    else if (arg == "--max-bytes") options.max_bytes = number<std::size_t>(value());
    else if (arg == "--timeout") options.timeout = number<double>(value());
    else if (arg == "--help" || arg == "-h") usage("a JSON reader fuzzer");
    else if (arg.starts_with("--")) usage(("unknown option " + std::string(arg)).c_str());
    else options.files.emplace_back(arg);
  }
  return options;
}

void copy_into(char* buffer, std::size_t size, const std::string& text) {
  std::snprintf(buffer, size, "%s", text.c_str());
}

std::string accepted_counts() {
  std::string out;
  for (const Target& target : targets()) {
    out += (out.empty() ? "" : ", ") + std::string(target.name) + " " + std::to_string(target.accepted);
  }
  return out;
}

int replay(const Options& options) {
  replaying = true;
  int failed = 0;
  std::vector<fs::path> files;
  for (const fs::path& path : options.files) {
    if (!fs::is_directory(path)) {
      files.push_back(path);
      continue;
    }
    const std::size_t first = files.size();
    for (const auto& entry : fs::directory_iterator(path)) {
      if (entry.is_regular_file() && entry.path().extension() != ".md") files.push_back(entry.path());
    }
    std::sort(files.begin() + static_cast<std::ptrdiff_t>(first), files.end());
  }
  for (const fs::path& file : files) {
    const std::string input = read_file(file);
    saved = false;
    if (const auto fault = run_one(input).fault) {
      std::printf("FAIL %s\n  %s\n", file.c_str(), fault->c_str());
      current.store(nullptr);
      failed = 1;
    } else {
      std::printf("ok   %s\n", file.c_str());
    }
  }
  return failed;
}

// The pool of inputs and what has been learnt from running them.
class Campaign {
 public:
  Campaign(std::vector<std::string> seeds, std::uint64_t seed, std::size_t max_bytes)
      : pool_(std::move(seeds)), seed_count_(pool_.size()), mutator_(seed, pool_), max_bytes_(max_bytes) {}

  // Runs every seed once; a seed that fails ends the program.
  void run_seeds() {
    for (std::size_t k = 0; k < seed_count_; ++k) {
      const Outcome outcome = run_one(pool_[k]);
      if (outcome.fault) fail("a seed fails: " + *outcome.fault);
      if (outcome.read_as_record) records_.push_back(k);
      coverage_.merge();
    }
  }

  // Mutates one parent and runs the child; a fault ends the program.
  void step() {
    std::string child = mutator_.mutate(pool_[pick_parent()], pool_, max_bytes_);
    ++executions_;
    const Outcome outcome = run_one(child);
    if (outcome.fault) {
      report("failed at");
      fail(*outcome.fault);
    }
    if (coverage_.merge() && pool_.size() < kMaxPool) {
      if (outcome.read_as_record) records_.push_back(pool_.size());
      pool_.push_back(std::move(child));
    }
  }

  std::uint64_t executions() const { return executions_; }

  void report(const char* label) const {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::printf("%s #%llu  %.0fs  %.0f exec/s  pool %zu (+%zu)  coverage %zu  accepted: %s\n", label,
                static_cast<unsigned long long>(seed_count_ + executions_), elapsed,
                elapsed > 0 ? static_cast<double>(executions_) / elapsed : 0.0, pool_.size(),
                pool_.size() - seed_count_, coverage_.slots(), accepted_counts().c_str());
    std::fflush(stdout);
  }

 private:
  static constexpr std::size_t kMaxPool = 50000;

  // A third from the inputs some record reads (most mutants of anything
  // else never get past a record's first member), a third from the newer
  // finds (the frontier), a third from the whole pool.
  std::size_t pick_parent() {
    auto below = [this](std::size_t n) { return static_cast<std::size_t>(mutator_.rng()() % n); };
    const std::size_t grown = pool_.size() - seed_count_;
    const std::size_t roll = below(3);
    const std::size_t any = below(pool_.size());
    if (roll == 0 && !records_.empty()) return records_[below(records_.size())];
    if (roll == 1 && grown > 0) return seed_count_ + below(grown);
    return any;
  }

  std::vector<std::string> pool_;
  std::size_t seed_count_;
  Mutator mutator_;
  std::size_t max_bytes_;
  Coverage coverage_;
  std::vector<std::size_t> records_;  // pool entries some record reads
  std::uint64_t executions_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  copy_into(program, sizeof program, fs::absolute(argv[0]).string());
  std::error_code ec;
  fs::create_directories(options.out, ec);
  copy_into(crash_dir, sizeof crash_dir, fs::absolute(options.out).lexically_normal().string());
  __sanitizer_set_death_callback(&on_sanitizer_death);
  std::set_terminate(&on_terminate);
  for (const int s : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) ::signal(s, &on_signal);
  std::thread(watchdog, options.timeout).detach();

  if (!options.files.empty()) return replay(options);

  const std::uint64_t seed = options.seed.value_or(std::random_device{}());
  Seeds seeds = load_seeds(options.source, options.max_bytes);
  for (const Target& target : targets()) {
    for (std::string& text : target.examples()) seeds.texts.push_back(std::move(text));
  }
  std::printf("korvelin-fuzz: seed %llu (--seed %llu repeats this run), %zu seeds: %zu from test sources, %zu files\n",
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed), seeds.texts.size(),
              seeds.from_sources, seeds.from_files);
  if (seeds.texts.empty()) usage(("no seeds under " + options.source.string()).c_str());
  std::fflush(stdout);

  Campaign campaign(std::move(seeds.texts), seed, options.max_bytes);
  campaign.run_seeds();
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(options.seconds));
  auto next_report = start + std::chrono::seconds(10);
  while (options.runs ? campaign.executions() < *options.runs : std::chrono::steady_clock::now() < deadline) {
    campaign.step();
    if (std::chrono::steady_clock::now() >= next_report) {
      campaign.report("      ");
      next_report += std::chrono::seconds(10);
    }
  }
  campaign.report("done  ");
  return 0;
}
