#include "korvelin-domain/experiment_metrics.hpp"

#include "korvelin-support/json/table.hpp"
#include "korvelin-support/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace korvelin::domain::experiment_metrics {
namespace {

namespace utf8 = support::utf8;
using namespace json::table;

constexpr json::Field point_fields[] = {
    field<&MetricPoint::step>("step"),
    field<&MetricPoint::value>("value"),
    field<&MetricPoint::observed_at_ms>("observed_at_ms"),
};
constexpr json::Record point_record{"MetricPoint", point_fields, json::Unknown::skip};
constexpr json::Field series_fields[] = {
    field<&MetricSeries::name>("name"),     field<&MetricSeries::points>("points"),
    field<&MetricSeries::min>("min"),       field<&MetricSeries::max>("max"),
    field<&MetricSeries::latest>("latest"), field<&MetricSeries::dropped_points>("dropped_points"),
};
constexpr json::Record series_record{"MetricSeries", series_fields, json::Unknown::skip};
constexpr json::Field progress_fields[] = {
    field<&ProgressReport::done>("done"),
    field<&ProgressReport::total>("total"),
    field<&ProgressReport::unit>("unit"),
    field<&ProgressReport::reported_eta_sec>("reported_eta_sec"),
    field<&ProgressReport::estimated_eta_sec>("estimated_eta_sec"),
    field<&ProgressReport::observed_at_ms>("observed_at_ms"),
};
constexpr json::Record progress_record{"ProgressReport", progress_fields, json::Unknown::skip};
constexpr json::Field artifact_fields[] = {
    field<&ArtifactRecord::path>("path"),
    field<&ArtifactRecord::kind>("kind"),
    field<&ArtifactRecord::label>("label"),
    field<&ArtifactRecord::observed_at_ms>("observed_at_ms"),
};
constexpr json::Record artifact_record{"ArtifactRecord", artifact_fields, json::Unknown::skip};
constexpr json::Field status_fields[] = {
    field<&StatusReport::phase>("phase"),
    field<&StatusReport::note>("note"),
    field<&StatusReport::observed_at_ms>("observed_at_ms"),
};
constexpr json::Record status_record{"StatusReport", status_fields, json::Unknown::skip};
constexpr json::Field state_fields[] = {
    field<&OrxState::series>("series"),
    field<&OrxState::progress>("progress"),
    field<&OrxState::artifacts>("artifacts"),
    field<&OrxState::latest_status>("latest_status"),
};
constexpr json::Record state_record{"OrxState", state_fields, json::Unknown::skip};

using Pairs = std::vector<std::pair<std::string, std::string>>;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_valid_name(std::string_view key) {
  if (key.empty() || key.size() > kMaxNameChars) return false;
  if (!is_ascii_letter(key[0]) && key[0] != '_') return false;
  for (char c : key) {
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '_') return false;
  }
  return true;
}

bool has_control(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = utf8::decode_next(text, pos);
    if (!c || utf8::is_control(*c)) return true;
  }
  return false;
}

// The code point at `pos` (or none at the end / on a bad byte) and its size.
std::optional<char32_t> peek(std::string_view text, std::size_t pos, std::size_t& next) {
  next = pos;
  return utf8::decode_next(text, next);
}

void skip_white_space(std::string_view text, std::size_t& pos) {
  std::size_t next = pos;
  while (pos < text.size()) {
    const auto c = peek(text, pos, next);
    if (!c || !utf8::is_white_space(*c)) return;
    pos = next;
  }
}

// Up to the next white space or the end.
std::string_view read_token(std::string_view text, std::size_t& pos) {
  const std::size_t start = pos;
  std::size_t next = pos;
  while (pos < text.size()) {
    const auto c = peek(text, pos, next);
    if (c && utf8::is_white_space(*c)) break;
    pos = next == pos ? pos + 1 : next;
  }
  return text.substr(start, pos - start);
}

bool at_white_space(std::string_view text, std::size_t pos) {
  std::size_t next = pos;
  const auto c = peek(text, pos, next);
  return c && utf8::is_white_space(*c);
}

std::optional<Pairs> read_pairs(std::string_view text, std::size_t pos) {
  Pairs pairs;
  while (true) {
    skip_white_space(text, pos);
    if (pos >= text.size()) return pairs;
    const std::size_t key_start = pos;
    while (pos < text.size() && text[pos] != '=') {
      if (at_white_space(text, pos)) return std::nullopt;  // a bare word
      ++pos;
    }
    if (pos >= text.size()) return std::nullopt;
    std::string key(text.substr(key_start, pos - key_start));
    if (!is_valid_name(key)) return std::nullopt;
    ++pos;  // "="
    std::string value;
    if (pos < text.size() && text[pos] == '"') {
      ++pos;
      bool closed = false;
      while (pos < text.size()) {
        const char c = text[pos];
        if (c == '"') {
          closed = true;
          ++pos;
          break;
        }
        if (c == '\\') {
          if (pos + 1 >= text.size() || (text[pos + 1] != '\\' && text[pos + 1] != '"')) return std::nullopt;
          value.push_back(text[pos + 1]);
          pos += 2;
          continue;
        }
        value.push_back(c);
        ++pos;
      }
      if (!closed || has_control(value)) return std::nullopt;
      if (pos < text.size() && !at_white_space(text, pos)) return std::nullopt;
    } else {
      const std::string_view raw = read_token(text, pos);
      if (raw.find('"') != std::string_view::npos || has_control(raw)) return std::nullopt;
      value = raw;
    }
    pairs.emplace_back(std::move(key), std::move(value));
  }
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Decimal floating point: [+-] digits [. digits] | . digits, [e [+-] digits].
std::optional<double> parse_finite(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t mantissa = i;
  std::size_t digits = 0;
  while (i < text.size() && is_ascii_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_ascii_digit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t exponent = i;
    while (i < text.size() && is_ascii_digit(text[i])) ++i;
    if (i == exponent) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  const bool negative = mantissa > 0 && text[0] == '-';
  std::string_view body = text.substr(mantissa);
  double value = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec != std::errc{} || end != body.data() + body.size() || !std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

bool is_word(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '-' && c != '.' && c != '/' && c != '_') return false;
  }
  return true;
}

// Each key at most once, and only the allowed ones.
bool keys_unique_and_allowed(const Pairs& pairs, std::initializer_list<std::string_view> allowed) {
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (std::find(allowed.begin(), allowed.end(), pairs[i].first) == allowed.end()) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (pairs[j].first == pairs[i].first) return false;
    }
  }
  return true;
}

const std::string* value_of(const Pairs& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::optional<std::string> copy_of(const std::string* value) {
  if (value == nullptr) return std::nullopt;
  return *value;
}

std::optional<OrxEvent> read_metric(const Pairs& pairs) {
  orx_event::Metric metric;
  bool saw_step = false;
  for (const auto& [key, value] : pairs) {
    if (key == "step") {
      if (saw_step) return std::nullopt;
      saw_step = true;
      metric.step = parse_unsigned(value);
      if (!metric.step) return std::nullopt;
    } else {
      const auto number = parse_finite(value);
      if (!number || !metric.values.emplace(key, *number).second) return std::nullopt;
    }
  }
  if (metric.values.empty()) return std::nullopt;
  return metric;
}

std::optional<OrxEvent> read_progress(const Pairs& pairs) {
  if (!keys_unique_and_allowed(pairs, {"eta_sec", "total", "done", "unit"})) return std::nullopt;
  orx_event::Progress progress;
  const std::string* total = value_of(pairs, "total");
  const std::string* done = value_of(pairs, "done");
  if (total == nullptr || done == nullptr) return std::nullopt;
  const auto t = parse_finite(*total);
  const auto d = parse_finite(*done);
  if (!t || *t <= 0 || !d || *d < 0) return std::nullopt;
  progress.total = *t;
  progress.done = *d;
  if (const std::string* eta = value_of(pairs, "eta_sec")) {
    progress.reported_eta_sec = parse_unsigned(*eta);
    if (!progress.reported_eta_sec) return std::nullopt;
  }
  if (const std::string* unit = value_of(pairs, "unit")) {
    if (unit->empty()) return std::nullopt;
    progress.unit = *unit;
  }
  return progress;
}

std::optional<OrxEvent> read_artifact(const Pairs& pairs) {
  if (!keys_unique_and_allowed(pairs, {"path", "kind", "label"})) return std::nullopt;
  const std::string* path = value_of(pairs, "path");
  if (path == nullptr) return std::nullopt;
  auto normalised = normalise_artifact_path(*path);
  if (!normalised) return std::nullopt;
  orx_event::Artifact artifact{std::move(*normalised), copy_of(value_of(pairs, "kind")), copy_of(value_of(pairs, "label"))};
  if (artifact.kind && !is_word(*artifact.kind)) return std::nullopt;
  if (artifact.label && artifact.label->empty()) return std::nullopt;
  return artifact;
}

std::optional<OrxEvent> read_status(const Pairs& pairs) {
  if (!keys_unique_and_allowed(pairs, {"phase", "note"})) return std::nullopt;
  const std::string* phase = value_of(pairs, "phase");
  if (phase == nullptr || !is_word(*phase)) return std::nullopt;
  orx_event::Status status{*phase, copy_of(value_of(pairs, "note"))};
  if (status.note && status.note->empty()) return std::nullopt;
  return status;
}

std::optional<std::uint64_t> estimate_eta(const OrxState& state, double done, double total, std::uint64_t now) {
  if (done >= total) return 0;
  if (!state.previous_progress) return std::nullopt;
  const auto [previous_done, previous_time] = *state.previous_progress;
  if (now <= previous_time || done <= previous_done) return std::nullopt;
  const double x = ((total - done) / (done - previous_done)) * (static_cast<double>(now - previous_time) / 1000.0);
  constexpr double kTwoTo64 = 18446744073709551616.0;
  if (!std::isfinite(x) || x > kTwoTo64) return std::nullopt;
  const double up = std::ceil(x);
  if (up >= kTwoTo64) return std::nullopt;
  return static_cast<std::uint64_t>(up);
}

void fold(OrxState& state, const orx_event::Metric& metric, std::uint64_t now) {
  for (const auto& [name, value] : metric.values) {
    auto it = state.series.find(name);
    if (it == state.series.end()) {
      if (state.series.size() >= kMaxSeries) continue;
      it = state.series.emplace(name, MetricSeries{name, {}, value, value, value, 0}).first;
    }
    MetricSeries& series = it->second;
    if (series.points.size() >= kMaxPoints) {
      series.points.erase(series.points.begin());
      if (series.dropped_points != std::numeric_limits<std::uint64_t>::max()) ++series.dropped_points;
    }
    series.points.push_back(MetricPoint{metric.step, value, now});
    series.min = std::min(series.min, value);
    series.max = std::max(series.max, value);
    series.latest = value;
  }
}

void fold(OrxState& state, const orx_event::Progress& progress, std::uint64_t now) {
  const auto estimate = estimate_eta(state, progress.done, progress.total, now);
  state.progress =
      ProgressReport{progress.done, progress.total, progress.unit, progress.reported_eta_sec, estimate, now};
  state.previous_progress = std::pair{progress.done, now};
}

void fold(OrxState& state, const orx_event::Artifact& artifact, std::uint64_t now) {
  for (ArtifactRecord& held : state.artifacts) {
    if (held.path == artifact.path) {
      held = ArtifactRecord{artifact.path, artifact.kind, artifact.label, now};
      return;
    }
  }
  if (state.artifacts.size() >= kMaxArtifacts) state.artifacts.erase(state.artifacts.begin());
  state.artifacts.push_back(ArtifactRecord{artifact.path, artifact.kind, artifact.label, now});
}

void fold(OrxState& state, const orx_event::Status& status, std::uint64_t now) {
  state.latest_status = StatusReport{status.phase, status.note, now};
}

}  // namespace

const json::Record& describe(json::of<MetricPoint>) { return point_record; }
const json::Record& describe(json::of<MetricSeries>) { return series_record; }
const json::Record& describe(json::of<ProgressReport>) { return progress_record; }
const json::Record& describe(json::of<ArtifactRecord>) { return artifact_record; }
const json::Record& describe(json::of<StatusReport>) { return status_record; }
const json::Record& describe(json::of<OrxState>) { return state_record; }

std::optional<std::string> normalise_artifact_path(std::string_view path) {
  if (has_control(path)) return std::nullopt;
  std::string p(path);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  if (p.starts_with('/')) return std::nullopt;
  const std::string_view first = std::string_view(p).substr(0, p.find('/'));
  if (first.size() >= 2 && is_ascii_letter(first[0]) && first[1] == ':') return std::nullopt;
  std::string out;
  std::size_t start = 0;
  while (start <= p.size()) {
    const std::size_t slash = p.find('/', start);
    const std::string_view piece = std::string_view(p).substr(start, slash == std::string::npos ? p.npos : slash - start);
    if (piece == "..") return std::nullopt;
    if (!piece.empty() && piece != ".") {
      if (!out.empty()) out.push_back('/');
      out.append(piece);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<OrxEvent> parse_line(std::string_view line) {
  if (line.size() > kMaxLineBytes) return std::nullopt;
  const std::string_view text = utf8::trim(line);
  constexpr std::string_view kPrefix = "::orx::";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  std::size_t pos = kPrefix.size();
  skip_white_space(text, pos);
  const std::string_view kind = read_token(text, pos);
  const auto pairs = read_pairs(text, pos);
  if (!pairs) return std::nullopt;
  if (kind == "metric") return read_metric(*pairs);
  if (kind == "progress") return read_progress(*pairs);
  if (kind == "artifact") return read_artifact(*pairs);
  if (kind == "status") return read_status(*pairs);
  return std::nullopt;
}

std::optional<OrxEvent> build_series(OrxState& state, std::string_view line, std::uint64_t observed_at_ms) {
  auto event = parse_line(line);
  if (event) std::visit([&](const auto& e) { fold(state, e, observed_at_ms); }, *event);
  return event;
}

}  // namespace korvelin::domain::experiment_metrics
