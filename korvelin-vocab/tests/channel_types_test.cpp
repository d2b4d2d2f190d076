#include <gtest/gtest.h>

#include <string_view>

#include "korvelin-vocab/channel_types.hpp"

namespace {

namespace ct = korvelin::vocab::channel_types;

// The names are what a stored turn error holds.
TEST(TurnErrorNames, CategoryAndSourceNames) {
  const struct {
    ct::TurnErrorCategory category;
    std::string_view name;
  } categories[] = {
      {ct::TurnErrorCategory::auth_required, "auth_required"},
      {ct::TurnErrorCategory::model_unavailable, "model_unavailable"},
      {ct::TurnErrorCategory::quota_exceeded, "quota_exceeded"},
      {ct::TurnErrorCategory::rate_limited, "rate_limited"},
      {ct::TurnErrorCategory::upstream_transient, "upstream_transient"},
      {ct::TurnErrorCategory::other, "other"},
      {ct::TurnErrorCategory::unclassified, "other"},
  };
  for (const auto& row : categories) {
    EXPECT_EQ(ct::category_name(row.category), row.name) << static_cast<int>(row.category);
  }
  EXPECT_EQ(static_cast<int>(ct::TurnErrorCategory::unclassified), 6);

  EXPECT_EQ(ct::source_name(ct::TurnErrorSource::native), "native");
  EXPECT_EQ(ct::source_name(ct::TurnErrorSource::standard_error), "stderr");
  EXPECT_EQ(ct::source_name(ct::TurnErrorSource::local), "local");
  EXPECT_EQ(ct::source_name(ct::TurnErrorSource::none), "none");
}

// A failure code is the fixed text itself, not a copy of it.
TEST(ChannelEvent, FailureKeepsTheFixedText) {
  static constexpr std::string_view code = "native_control_write_failed";
  ct::ChannelEvent event = ct::channel_event::Failure{code};
  const ct::ChannelEvent moved = std::move(event);
  ASSERT_EQ(moved.kind(), ct::ChannelEventKind::Failure);
  const auto& failure = std::get<ct::channel_event::Failure>(moved);
  EXPECT_EQ(failure.code.data(), code.data());
  EXPECT_EQ(static_cast<int>(moved.kind()), 32);
}

}  // namespace
