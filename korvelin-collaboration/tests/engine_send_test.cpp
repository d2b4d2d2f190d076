// A user's message: the "send" command's stored request, the queued message
// it leaves, the checks before either, replays (also after a turn took the
// message) and the references a plain send cannot carry yet.
#include <gtest/gtest.h>

#include <string>

#include "korvelin-collaboration/commands/engine_commands.hpp"
#include "korvelin-collaboration/engine/instance_settings.hpp"
#include "korvelin-collaboration/engine/selection.hpp"
#include "korvelin-collaboration/engine/send.hpp"
#include "korvelin-collaboration/tests/engine_user_commands_fixture.hpp"

namespace korvelin::collab {
namespace {

using engine::send_message;
using testing::Kind;

class SendTest : public testing::UserCommandsFixture {
 protected:
  void SetUp() override {
    UserCommandsFixture::SetUp();
    lead("coord");
  }
  // Creates the instance and makes it the coordinator.
  void lead(const std::string& id) {
    if (!state().instances.contains(id)) {
      ASSERT_TRUE(engine::update_instance_settings(e(), "create-" + id, 0, instance(id), std::nullopt).has_value());
    }
    ASSERT_TRUE(engine::select_coordinator(e(), "select-" + id, version(), id, {}, lab_state::ControlMode::Automatic)
                    .has_value());
  }
  void move_to_writing(const std::string& id, const std::string& recipient) {
    ASSERT_TRUE(collab()
                    .connection
                    .execute("UPDATE messages SET delivery='writing',recipient=?2,record=json_set(record,"
                             "'$.delivery','writing','$.turn_id','turn-1','$.recipient',?2) WHERE id=?1",
                             id, recipient)
                    .has_value());
  }
};

TEST_F(SendTest, StoresTheRequestAndQueuesTheMessageForTheCoordinator) {
  const std::uint64_t v = version();
  ASSERT_TRUE(send_message(e(), "c1", v, "hi").has_value());
  EXPECT_EQ(request_of("c1"), "[" + std::to_string(v) + ",[\"send\",\"hi\"]]");
  EXPECT_EQ(version(), v + 1);
  const auto stored = messages();
  ASSERT_EQ(stored.size(), 1u);
  lab_state::ChatMessage expected;
  expected.id = "c1";
  expected.sequence = stored[0].sequence;
  expected.text = "hi";
  expected.recipient = "coord";
  EXPECT_EQ(stored[0], expected);
  EXPECT_GT(stored[0].sequence, 0u);
}

TEST_F(SendTest, ChecksTheTextFirstAndKeepsItUntrimmed) {
  struct Case {
    std::string text;
    std::optional<Kind> refused;
  };
  const std::vector<Case> cases = {
      {std::string(16384, 'a'), std::nullopt},
      {std::string(16385, 'a'), Kind::InvalidInput},
      {"x" + std::string(16384, ' '), Kind::InvalidInput},
      {" \t\r\n\u3000", Kind::InvalidInput},
      {"", Kind::InvalidInput},
      {"  spaced out \n", std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "send-" + std::to_string(++n);
    const auto sent = send_message(e(), id, version(), c.text);
    if (c.refused) {
      EXPECT_EQ(sent, std::unexpected(*c.refused)) << id;
      EXPECT_EQ(request_of(id), std::nullopt) << id;
    } else {
      ASSERT_TRUE(sent.has_value()) << id;
      EXPECT_EQ(messages().back().text, c.text) << id;
    }
  }
  ASSERT_TRUE(engine::close(e()).has_value());
  EXPECT_EQ(send_message(e(), "late", 1, ""), std::unexpected(Kind::InvalidInput));
  EXPECT_EQ(send_message(e(), "late", 1, "hi"), std::unexpected(Kind::NotFound));
}

TEST_F(SendTest, RefusalsLeaveNothingWritten) {
  struct Case {
    const char* name;
    std::function<void(lab_state::LabState&)> edit;
    bool stale = false;
    Kind refused;
  };
  const std::vector<Case> cases = {
      // The coordinator is looked at before the authorization.
      {"no coordinator",
       [](lab_state::LabState& s) {
         s.coordinator.reset();
         s.authorization.native_config = false;
       },
       false, Kind::InvalidTransition},
      {"native configuration", [](lab_state::LabState& s) { s.authorization.native_config = false; }, false,
       Kind::AuthorizationRequired},
      {"model calls", [](lab_state::LabState& s) { s.authorization.model_calls = false; }, false,
       Kind::AuthorizationRequired},
      {"stale version", [](lab_state::LabState&) {}, true, Kind::VersionConflict},
      {"handoff pending", [](lab_state::LabState& s) { s.pending_handoff.emplace(); }, false,
       Kind::CoordinatorLocked},
  };
  for (const Case& c : cases) {
    const lab_state::LabState before = state();
    seed(c.edit);
    const std::int64_t commands = command_count();
    const std::uint64_t v = version();
    EXPECT_EQ(send_message(e(), "c1", c.stale ? v - 1 : v, "hi"), std::unexpected(c.refused)) << c.name;
    EXPECT_EQ(command_count(), commands) << c.name;
    EXPECT_TRUE(messages().empty()) << c.name;
    seed([&](lab_state::LabState& s) {
      s.coordinator = before.coordinator;
      s.authorization = before.authorization;
      s.pending_handoff = before.pending_handoff;
    });
  }
}

TEST_F(SendTest, ARepeatIsOkWithOneMessageAndAnotherTextUnderTheIdIsAConflict) {
  const std::uint64_t v = version();
  ASSERT_TRUE(send_message(e(), "c1", v, "hi").has_value());
  ASSERT_TRUE(send_message(e(), "c1", v, "hi").has_value());
  EXPECT_EQ(version(), v + 1);
  EXPECT_EQ(messages().size(), 1u);
  EXPECT_EQ(send_message(e(), "c1", v, "other"), std::unexpected(Kind::IdempotencyConflict));
  EXPECT_EQ(send_message(e(), "c1", v + 1, "hi"), std::unexpected(Kind::IdempotencyConflict));
  EXPECT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].text, "hi");
}

TEST_F(SendTest, ARetryAfterATurnTookTheMessageOrAHandoffReboundItIsOk) {
  const std::uint64_t v = version();
  ASSERT_TRUE(send_message(e(), "c1", v, "hi").has_value());
  move_to_writing("c1", "coord");
  ASSERT_TRUE(send_message(e(), "c1", v, "hi").has_value());
  move_to_writing("c1", "someone-else");
  ASSERT_TRUE(send_message(e(), "c1", v, "hi").has_value());
  const auto stored = messages();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].delivery, lab_state::MessageDelivery::writing);
  EXPECT_EQ(stored[0].turn_id, "turn-1");
}

TEST_F(SendTest, ARetryCompletesASendWhoseMessageWasNotStored) {
  const std::uint64_t v = version();
  ASSERT_TRUE(commands::send_message(collab(), "c1", v, "hi").has_value());
  EXPECT_TRUE(messages().empty());
  ASSERT_TRUE(send_message(e(), "c1", v, "hi").has_value());
  EXPECT_EQ(version(), v + 1);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].recipient, "coord");
}

TEST_F(SendTest, APausedConversationTakesMessagesForTheCoordinatorOfTheMoment) {
  seed([](lab_state::LabState& s) { s.control = lab_state::ControlState::Paused; });
  ASSERT_TRUE(send_message(e(), "c1", version(), "first").has_value());
  lead("other");
  ASSERT_TRUE(send_message(e(), "c2", version(), "second").has_value());
  std::vector<lab_state::ChatMessage> sent;
  for (const lab_state::ChatMessage& message : messages()) {
    if (message.author == lab_state::MessageRole::user) sent.push_back(message);
  }
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].recipient, "coord");
  EXPECT_EQ(sent[0].delivery, lab_state::MessageDelivery::queued);
  EXPECT_EQ(sent[1].recipient, "other");
}

TEST_F(SendTest, ReferencesAreSentOnlyWhenThereAreNone) {
  const std::uint64_t v = version();
  ASSERT_TRUE(engine::send_message_with_references(e(), "c1", v, "hi", {}).has_value());
  EXPECT_EQ(request_of("c1"), "[" + std::to_string(v) + ",[\"send\",\"hi\"]]");
  lab_state::MessageReferences mention;
  mention.member_refs.push_back({"coord", "Agent"});
  EXPECT_EQ(engine::send_message_with_references(e(), "c2", version(), "hi", mention),
            std::unexpected(Kind::Unsupported));
  EXPECT_EQ(request_of("c2"), std::nullopt);
  EXPECT_EQ(messages().size(), 1u);
}

TEST_F(SendTest, ReferencesAreCheckedAgainstTheTeamAndTheConversation) {
  ASSERT_TRUE(engine::update_instance_settings(e(), "create-w", 0, instance("w", "Worker"), std::nullopt));
  struct Case {
    const char* name;
    lab_state::MessageReferences references;
    std::vector<std::string> team;
    std::optional<Kind> refused;
  };
  auto members = [](std::vector<lab_state::MemberMention> mentions) {
    lab_state::MessageReferences references;
    references.member_refs = std::move(mentions);
    return references;
  };
  auto evidence = [](std::string project, std::string conversation) {
    lab_state::MessageReferences references;
    references.evidence_refs.emplace_back();
    references.evidence_refs.back().owner = {std::move(project), std::move(conversation)};
    return references;
  };
  lab_state::MessageReferences file;
  file.file_refs.push_back({"notes.md", std::nullopt, std::nullopt});
  const std::vector<Case> cases = {
      {"nothing", {}, {}, std::nullopt},
      {"any instance of an automatic team", members({{"w", "Worker"}, {"coord", "Agent"}}), {}, std::nullopt},
      {"unknown instance", members({{"w", "Worker"}, {"ghost", "Ghost"}}), {}, Kind::Forbidden},
      {"outside the named team", members({{"w", "Worker"}}), {"coord"}, Kind::Forbidden},
      {"inside the named team", members({{"w", "Worker"}}), {"w"}, std::nullopt},
      {"relabelled", members({{"w", "Old name"}}), {}, Kind::ConfigurationChanged},
      {"evidence of this conversation", evidence("proj", "default"), {}, std::nullopt},
      {"evidence of another project", evidence("other", "default"), {}, Kind::Forbidden},
      {"evidence of another conversation", evidence("proj", "kv-c-1"), {}, Kind::Forbidden},
      {"workspace file", file, {}, Kind::Unsupported},
  };
  for (const Case& c : cases) {
    seed([&](lab_state::LabState& s) { s.executor_ids = c.team; });
    const auto checked = engine::validate_message_references(e(), c.references);
    if (c.refused) {
      EXPECT_EQ(checked, std::unexpected(*c.refused)) << c.name;
    } else {
      EXPECT_TRUE(checked.has_value()) << c.name;
    }
  }
}

}  // namespace
}  // namespace korvelin::collab
