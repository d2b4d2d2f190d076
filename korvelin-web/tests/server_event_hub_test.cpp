#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>

#include "korvelin-web/service/event_hub.hpp"

namespace korvelin::web {
namespace {

using namespace korvelin::web::service;

std::vector<ServiceEvent> events(const EventHub& hub, std::uint64_t after) {
  auto result = hub.events_after(after);
  EXPECT_TRUE(std::holds_alternative<std::vector<ServiceEvent>>(result));
  return std::get<std::vector<ServiceEvent>>(result);
}

TEST(EventHub, KeepsTheLast512AndTellsReadersWhenTheyMissedSome) {
  EventHub hub;
  for (int i = 0; i < 600; ++i) hub.publish("feed", "p/" + std::to_string(i), json::Value::object());
  EXPECT_EQ(hub.seq(), 600u);
  EXPECT_EQ(hub.latest(), 600u);
  // Oldest kept is 89: a reader at 88 has missed nothing, one at 87 has.
  EXPECT_EQ(events(hub, 88).size(), 512u);
  EXPECT_TRUE(std::holds_alternative<EventHub::Lagged>(hub.events_after(87)));
  // A number from an earlier run.
  EXPECT_TRUE(std::holds_alternative<EventHub::Lagged>(hub.events_after(601)));
  EXPECT_TRUE(events(hub, 600).empty());
}

TEST(EventHub, FoldsByKindAndKeyKeepingTheNewest) {
  EventHub hub;
  hub.publish("service", json::Value{{"phase", "running"}, {"version", 1}});
  hub.publish("feed", "a", json::Value{{"rev", "1"}});
  hub.publish("service", json::Value{{"phase", "stopping"}, {"version", 2}});
  hub.publish("feed", "b", json::Value{{"rev", "1"}});
  const auto list = events(hub, 0);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].seq, 2u);
  EXPECT_EQ(list[1].seq, 3u);
  EXPECT_EQ(list[1].payload["phase"], "stopping");
  EXPECT_EQ(list[2].seq, 4u);
}

TEST(EventHub, OperationAndAgentEventsCarryTheirShapes) {
  EventHub hub;
  hub.publish_operation("directory_picker", "req-1", "pending");
  hub.publish_agents_changed();
  hub.publish_agents_changed();
  const auto list = events(hub, 0);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].kind, "operation");
  EXPECT_EQ(list[0].key, "directory_picker:req-1");
  EXPECT_EQ(list[0].payload, (json::Value{{"kind", "directory_picker"}, {"id", "req-1"}, {"state", "pending"}}));
  EXPECT_EQ(list[1].payload["generation"], 2);
}

TEST(EventHub, CloseWakesReadersAndDropsLaterEvents) {
  EventHub hub;
  boost::asio::io_context io;
  const auto seen = hub.latest_changes();
  auto woke = boost::asio::co_spawn(io, hub.wait_latest_change(seen), boost::asio::use_future);
  std::jthread runner([&] { io.run(); });
  hub.close();
  EXPECT_EQ(woke.get(), seen + 1);
  EXPECT_TRUE(hub.closed());
  EXPECT_EQ(hub.publish("feed", json::Value::object()), 0u);
  EXPECT_TRUE(events(hub, 0).empty());
}

}  // namespace
}  // namespace korvelin::web
