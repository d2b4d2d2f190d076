#include "korvelin-domain/experiment_metrics.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {
using namespace korvelin::domain::experiment_metrics;
namespace ev = orx_event;

TEST(OrxParse, AcceptedLines) {
  struct Row {
    std::string line;
    OrxEvent event;
  };
  const Row rows[] = {
      {"  ::orx::metric step=3 loss=0.5 acc=0.9  ", ev::Metric{3, {{"acc", 0.9}, {"loss", 0.5}}}},
      {"::orx::metric\tx=-1.5e3 step=+7", ev::Metric{7, {{"x", -1500.0}}}},
      {"::orx::metric _a=.5", ev::Metric{std::nullopt, {{"_a", 0.5}}}},
      {"::orx::metric " + std::string(64, 'k') + "=1", ev::Metric{std::nullopt, {{std::string(64, 'k'), 1.0}}}},
      {"::orx::progress done=5 total=4 unit=steps eta_sec=12", ev::Progress{12, "steps", 5, 4}},
      {R"(::orx::status phase=train note="say \"hi\" \\ ok")", ev::Status{"train", R"(say "hi" \ ok)"}},
      {R"(::orx::artifact path=out\run1\.\model.bin kind=model label="final weights")",
       ev::Artifact{"out/run1/model.bin", "model", "final weights"}},
      {"::orx::artifact path=a//./b/", ev::Artifact{"a/b", std::nullopt, std::nullopt}},
      {"::orx::artifact path=x/C:/y", ev::Artifact{"x/C:/y", std::nullopt, std::nullopt}},
      {"::orx::status phase=a note=x=y", ev::Status{"a", "x=y"}},
  };
  for (const Row& row : rows) {
    const auto got = parse_line(row.line);
    ASSERT_TRUE(got.has_value()) << row.line;
    EXPECT_TRUE(*got == row.event) << row.line;
  }
}

TEST(OrxParse, RejectedLines) {
  const std::string rejected[] = {
      "::orx::metric step=3",
      "::orx::metric a=1 a=2",
      "::orx::metric step=1 step=2 a=1",
      "::orx::metric a=inf",
      "::orx::metric a=NaN",
      "::orx::metric a=1e999",
      "::orx::metric a=1 word",
      "::orx::metric " + std::string(65, 'k') + "=1",
      "::orx::metric 1a=1",
      "::orx::metric a=0x10",
      "::orx::metric step=-1 a=1",
      R"(::orx::status phase=a note="a\tb")",
      R"(::orx::status phase=a note="ab"c)",
      R"(::orx::status phase=a note="open)",
      "::orx::status phase=a note=\"tab\there\"",
      "::orx::status phase=a note=x\"y",
      "::orx::status note=x",
      "::orx::status phase=a extra=1",
      "::orx::status phase=a phase=b",
      "::orx::status phase=a b",
      "::orx::progress total=0 done=1",
      "::orx::progress total=1",
      "::orx::progress total=1 done=-1",
      "::orx::progress total=1 done=0 unit=",
      "::orx::artifact path=/etc/x",
      "::orx::artifact path=C:\\x",
      "::orx::artifact path=c:x",
      "::orx::artifact path=../x",
      "::orx::artifact path=a/../b",
      "::orx::artifact path=.",
      "::orx::artifact path=./",
      "::orx::artifact path=a kind=bad!",
      "::orx::event a=1",
      "::orx:: metricx a=1",
      "orx::metric a=1",
      "::orx::metric a=1 " + std::string(4096, ' '),
  };
  for (const std::string& line : rejected) EXPECT_FALSE(parse_line(line).has_value()) << line;
}

TEST(OrxFold, SeriesCapsAndPointWindow) {
  OrxState state;
  for (int i = 0; i < 63; ++i) ASSERT_TRUE(build_series(state, "::orx::metric m" + std::to_string(100 + i) + "=1", 1));
  // The 64th slot goes to the first name in byte order.
  ASSERT_TRUE(build_series(state, "::orx::metric b=1 a=2", 2));
  EXPECT_EQ(state.series.size(), 64u);
  EXPECT_TRUE(state.series.contains("a"));
  EXPECT_FALSE(state.series.contains("b"));
  ASSERT_TRUE(build_series(state, "::orx::metric a=3 zz=1", 3));
  EXPECT_EQ(state.series.at("a").points.size(), 2u);
  EXPECT_FALSE(state.series.contains("zz"));

  OrxState window;
  for (int i = 0; i < 513; ++i) {
    ASSERT_TRUE(build_series(window, "::orx::metric step=" + std::to_string(i) + " loss=" + std::to_string(i == 0 ? -5 : i), 10));
  }
  const MetricSeries& loss = window.series.at("loss");
  EXPECT_EQ(loss.points.size(), 512u);
  EXPECT_EQ(loss.dropped_points, 1u);
  EXPECT_EQ(loss.points.front().step, 1u);
  EXPECT_EQ(loss.min, -5.0);
  EXPECT_EQ(loss.max, 512.0);
  EXPECT_EQ(loss.latest, 512.0);

  const OrxState before = window;
  EXPECT_FALSE(build_series(window, "not an orx line", 11));
  EXPECT_EQ(window, before);
}

TEST(OrxFold, ArtifactsProgressAndStatus) {
  OrxState state;
  ASSERT_TRUE(build_series(state, "::orx::artifact path=a kind=k1", 1));
  ASSERT_TRUE(build_series(state, "::orx::artifact path=b", 2));
  ASSERT_TRUE(build_series(state, "::orx::artifact path=a label=L", 3));
  ASSERT_EQ(state.artifacts.size(), 2u);
  EXPECT_EQ(state.artifacts[0], (ArtifactRecord{"a", std::nullopt, "L", 3}));
  for (int i = 0; i < 127; ++i) ASSERT_TRUE(build_series(state, "::orx::artifact path=p" + std::to_string(i), 4));
  EXPECT_EQ(state.artifacts.size(), 128u);
  EXPECT_EQ(state.artifacts[0].path, "b");

  OrxState p;
  ASSERT_TRUE(build_series(p, "::orx::progress done=10 total=100 unit=steps", 0));
  EXPECT_EQ(p.progress->estimated_eta_sec, std::nullopt);
  ASSERT_TRUE(build_series(p, "::orx::progress done=20 total=100", 5000));
  EXPECT_EQ(p.progress->estimated_eta_sec, 40u);
  EXPECT_EQ(p.progress->unit, std::nullopt);
  ASSERT_TRUE(build_series(p, "::orx::progress done=30 total=100", 5000));  // time did not advance
  EXPECT_EQ(p.progress->estimated_eta_sec, std::nullopt);
  ASSERT_TRUE(build_series(p, "::orx::progress done=100 total=100", 5000));
  EXPECT_EQ(p.progress->estimated_eta_sec, 0u);

}

TEST(OrxFold, JsonForm) {
  OrxState state;
  ASSERT_TRUE(build_series(state, "::orx::metric step=3 loss=0.5", 9));
  ASSERT_TRUE(build_series(state, "::orx::metric acc=1", 9));
  ASSERT_TRUE(build_series(state, "::orx::progress done=1 total=4 eta_sec=3", 9));
  ASSERT_TRUE(build_series(state, "::orx::artifact path=m.bin", 9));
  ASSERT_TRUE(build_series(state, "::orx::status phase=eval", 7));
  EXPECT_EQ(korvelin::json::to_text(state),
            R"({"series":{"acc":{"name":"acc","points":[{"step":null,"value":1.0,"observed_at_ms":9}],)"
            R"("min":1.0,"max":1.0,"latest":1.0,"dropped_points":0},"loss":{"name":"loss","points":)"
            R"([{"step":3,"value":0.5,"observed_at_ms":9}],"min":0.5,"max":0.5,"latest":0.5,"dropped_points":0}},)"
            R"("progress":{"done":1.0,"total":4.0,"unit":null,"reported_eta_sec":3,"estimated_eta_sec":null,)"
            R"("observed_at_ms":9},"artifacts":[{"path":"m.bin","kind":null,"label":null,"observed_at_ms":9}],)"
            R"("latest_status":{"phase":"eval","note":null,"observed_at_ms":7}})");
}

}  // namespace
