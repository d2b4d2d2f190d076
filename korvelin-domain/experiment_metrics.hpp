#pragma once
// Folds ORX report lines ("::orx::metric step=3 loss=0.5", progress,
// artifact and status lines) into a bounded summary: named metric series,
// the latest progress with an estimated time to completion, the artifacts
// and the latest status. Any other line is ignored, so whole logs can be fed
// in; caps drop the oldest entries or ignore new names instead of failing.
// Pure computation: the observation time is an argument.
#include "korvelin-support/json/record.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace korvelin::domain::experiment_metrics {

inline constexpr std::size_t kMaxLineBytes = 4096;
inline constexpr std::size_t kMaxNameChars = 64;
inline constexpr std::size_t kMaxSeries = 64;
inline constexpr std::size_t kMaxPoints = 512;
inline constexpr std::size_t kMaxArtifacts = 128;

namespace orx_event {
struct Metric {
  std::optional<std::uint64_t> step;
  std::map<std::string, double> values;  // never empty
  bool operator==(const Metric&) const = default;
};
struct Progress {
  std::optional<std::uint64_t> reported_eta_sec;
  std::optional<std::string> unit;
  double done = 0;
  double total = 1;
  bool operator==(const Progress&) const = default;
};
struct Artifact {
  std::string path;  // normalised, relative
  std::optional<std::string> kind;
  std::optional<std::string> label;
  bool operator==(const Artifact&) const = default;
};
struct Status {
  std::string phase;
  std::optional<std::string> note;
  bool operator==(const Status&) const = default;
};
}  // namespace orx_event

using OrxEvent = std::variant<orx_event::Metric, orx_event::Progress, orx_event::Artifact, orx_event::Status>;

struct MetricPoint {
  std::optional<std::uint64_t> step;
  double value = 0;
  std::uint64_t observed_at_ms = 0;
  bool operator==(const MetricPoint&) const = default;
};
const json::Record& describe(json::of<MetricPoint>);

struct MetricSeries {
  std::string name;
  std::vector<MetricPoint> points;  // oldest first, at most 512
  double min = 0;
  double max = 0;
  double latest = 0;
  std::uint64_t dropped_points = 0;
  bool operator==(const MetricSeries&) const = default;
};
const json::Record& describe(json::of<MetricSeries>);

struct ProgressReport {
  double done = 0;
  double total = 1;
  std::optional<std::string> unit;
  std::optional<std::uint64_t> reported_eta_sec;
  std::optional<std::uint64_t> estimated_eta_sec;
  std::uint64_t observed_at_ms = 0;
  bool operator==(const ProgressReport&) const = default;
};
const json::Record& describe(json::of<ProgressReport>);

struct ArtifactRecord {
  std::string path;
  std::optional<std::string> kind;
  std::optional<std::string> label;
  std::uint64_t observed_at_ms = 0;
  bool operator==(const ArtifactRecord&) const = default;
};
const json::Record& describe(json::of<ArtifactRecord>);

struct StatusReport {
  std::string phase;
  std::optional<std::string> note;
  std::uint64_t observed_at_ms = 0;
  bool operator==(const StatusReport&) const = default;
};
const json::Record& describe(json::of<StatusReport>);

struct OrxState {
  // (done, observation time) of the last progress line; never reported.
  std::optional<std::pair<double, std::uint64_t>> previous_progress;
  std::optional<ProgressReport> progress;
  std::vector<ArtifactRecord> artifacts;  // at most 128, in order of first report
  std::optional<StatusReport> latest_status;
  std::map<std::string, MetricSeries> series;  // at most 64, by name
  bool operator==(const OrxState&) const = default;
};
// Written as `series`, `progress`, `artifacts`, `latest_status`.
const json::Record& describe(json::of<OrxState>);

// None when the line is not a well-formed ORX line.
std::optional<OrxEvent> parse_line(std::string_view line);

// Parses the line and, when it gives an event, folds it into `state` at
// `observed_at_ms` and returns it; otherwise the state is left untouched.
std::optional<OrxEvent> build_series(OrxState& state, std::string_view line, std::uint64_t observed_at_ms);

// The relative form of an artifact path ("out\\run1\\.\\m.bin" gives
// "out/run1/m.bin"); none for absolute, drive, parent or empty paths.
std::optional<std::string> normalise_artifact_path(std::string_view path);

}  // namespace korvelin::domain::experiment_metrics
