// Chat messages stored once by id with their feed positions, rewritten by the
// buffered feed writer, and read back as the delivery queue, on a real
// conversation database.
#include <gtest/gtest.h>

#include <string>

#include "korvelin-collaboration/lab_state/message_references.hpp"
#include "korvelin-collaboration/store/messages.hpp"
#include "korvelin-collaboration/tests/store_chat_fixture.hpp"

namespace {

namespace store = korvelin::collab::store;
using namespace korvelin::collab;
using korvelin::collab::testing::ChatStoreTest;
using korvelin::collab::testing::ids_of;
using korvelin::collab::testing::Kind;

class MessagesTest : public ChatStoreTest {
 protected:
  std::optional<std::int64_t> observed_ms(const std::string& id) {
    return store_->connection
        .query_one<std::optional<std::int64_t>>("SELECT observed_ms FROM messages WHERE id=?1", id)
        .value();
  }
  void set_delivery(const std::string& id, lab_state::MessageDelivery delivery,
                    std::optional<std::string> turn = std::nullopt) {
    auto m = message_record(id);
    m.delivery = delivery;
    m.turn_id = std::move(turn);
    ASSERT_TRUE(store_->connection.execute("UPDATE messages SET delivery=?1,record=?2 WHERE id=?3",
                                           store::delivery_text(delivery), korvelin::json::to_text(m), id));
  }
};

TEST_F(MessagesTest, NewMessageTakesTheNextOrderAndRevInItsTransaction) {
  stored(message("m0"));  // counters at 1 and 1
  auto m = message("m1");
  m.task_id = "task-1";
  auto first = append(m);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->sequence, 2u);

  const auto [delivery, record, rev] = message_row("m1");
  EXPECT_EQ(delivery, "queued");
  EXPECT_EQ(rev, 2);
  m.sequence = 0;  // the column, not the record, holds the position
  EXPECT_EQ(record, korvelin::json::to_text(m));
  EXPECT_EQ(store_->connection.query_one<std::int64_t>("SELECT seq FROM messages WHERE id='m1'").value(), 2);
  EXPECT_EQ(*store_->connection.query_one<std::optional<std::string>>("SELECT task FROM messages WHERE id='m1'"),
            "task-1");
  EXPECT_EQ(observed_ms("m1"), kNow);

  // The same message again is the stored one and takes no counter value.
  auto again = append(m);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->sequence, 2u);
  EXPECT_EQ(counter("order"), 2);
  EXPECT_EQ(counter("rev"), 2);

  auto read = store::read_message(*store_, "m1");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, *first);
  EXPECT_EQ(store::read_message(*store_, "none").error(), Kind::NotFound);
  EXPECT_TRUE(store::message_exists(*store_, "m1").value());
  EXPECT_FALSE(store::message_exists(*store_, "none").value());
}

TEST_F(MessagesTest, ClockBefore1970StoresNoTime) {
  clock_.set_wall_ms(-5);
  stored(message("m1"));
  EXPECT_EQ(observed_ms("m1"), std::nullopt);
}

TEST_F(MessagesTest, RepeatAfterATurnTookTheMessageShowsTheStoredDelivery) {
  const lab_state::ChatMessage original = stored(message("m1"));
  set_delivery("m1", lab_state::MessageDelivery::writing, "turn-1");

  auto again = append(message("m1"));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->delivery, lab_state::MessageDelivery::writing);
  EXPECT_EQ(again->turn_id, "turn-1");
  EXPECT_EQ(again->sequence, original.sequence);
}

TEST_F(MessagesTest, RepeatWithOtherContentOrStoredReferencesIsRefused) {
  stored(message("m1"));
  const auto before = message_row("m1");

  struct Case {
    const char* name;
    void (*change)(lab_state::ChatMessage&);
  };
  const Case cases[] = {
      {"text", [](lab_state::ChatMessage& m) { m.text = "other"; }},
      {"author", [](lab_state::ChatMessage& m) { m.author = lab_state::MessageRole::lab; }},
      {"target run", [](lab_state::ChatMessage& m) { m.target_run = "run-1"; }},
      {"recipient", [](lab_state::ChatMessage& m) { m.recipient = "exec"; }},
  };
  for (const Case& c : cases) {
    auto m = message("m1");
    c.change(m);
    EXPECT_EQ(append(m).error(), Kind::IdempotencyConflict) << c.name;
  }

  references_.listed.insert("m1");
  EXPECT_EQ(append(message("m1")).error(), Kind::IdempotencyConflict);
  references_.listed.clear();
  references_.failure = Kind::CorruptStore;
  EXPECT_EQ(append(message("m1")).error(), Kind::CorruptStore);

  EXPECT_EQ(message_row("m1"), before);
  EXPECT_EQ(counter("order"), 1);
}

TEST_F(MessagesTest, IdAndTextLimits) {
  struct Case {
    const char* name;
    std::string id;
    std::size_t text_bytes;
    bool stored;
  };
  const Case cases[] = {
      {"id of 512 bytes", std::string(512, 'a'), 5, true},
      {"id of 513 bytes", std::string(513, 'b'), 5, false},
      {"empty id", "", 5, false},
      {"id of spaces", "   ", 5, false},
      {"id with a control character", "a\nb", 5, false},
      {"text of 1 MiB", "big", store::kMaxMessageTextBytes, true},
      {"text of 1 MiB and a byte", "bigger", store::kMaxMessageTextBytes + 1, false},
  };
  for (const Case& c : cases) {
    auto m = message(c.id);
    m.text = std::string(c.text_bytes, 'x');
    auto result = append(m);
    if (c.stored) {
      EXPECT_TRUE(result.has_value()) << c.name;
    } else {
      EXPECT_EQ(result.error(), Kind::InvalidInput) << c.name;
    }
  }
  EXPECT_EQ(counter("order"), 2);
}

TEST_F(MessagesTest, PendingHandoffLocksOnlyQueuedMessages) {
  auto locked = state();
  locked.pending_handoff = handoff::PendingHandoff{"handoff-1", {}};
  write_state(locked);

  EXPECT_EQ(append(message("queued")).error(), Kind::CoordinatorLocked);
  auto processed = message("processed");
  processed.delivery = lab_state::MessageDelivery::processed;
  EXPECT_TRUE(append(processed).has_value());
  EXPECT_FALSE(store::message_exists(*store_, "queued").value());
  EXPECT_EQ(counter("order"), 1);
}

TEST_F(MessagesTest, UnreadableStoredStateOrRecordIsCorrupt) {
  ASSERT_TRUE(store_->connection.execute(
      "INSERT INTO messages(seq,id,delivery,record) VALUES(50,'broken','queued','{\"id\":')"));
  EXPECT_EQ(store::read_message(*store_, "broken").error(), Kind::CorruptStore);
  EXPECT_EQ(append(message("broken")).error(), Kind::CorruptStore);
  EXPECT_EQ(store::messages_after(*store_, std::nullopt, std::nullopt, 10).error(), Kind::CorruptStore);

  ASSERT_TRUE(store_->connection.execute("UPDATE lab_state SET state='[' WHERE singleton=1"));
  EXPECT_EQ(append(message("m2")).error(), Kind::CorruptStore);
}

TEST_F(MessagesTest, PagesOfAllMessages) {
  for (int i = 0; i < 300; ++i) {
    auto m = message("m" + std::to_string(i));
    if (i % 2 == 1) m.task_id = "task-odd";
    stored(m);
  }
  auto first = store::messages_after(*store_, std::nullopt, std::nullopt, 256);
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->messages.size(), 256u);
  EXPECT_EQ(first->messages.front().sequence, 1u);
  EXPECT_EQ(first->next_cursor, 256);

  auto rest = store::messages_after(*store_, first->next_cursor, std::nullopt, 256);
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(rest->messages.size(), 44u);
  EXPECT_EQ(rest->next_cursor, std::nullopt);

  // Exactly a page's worth left: no cursor.
  auto exact = store::messages_after(*store_, 44, std::nullopt, 256);
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->messages.size(), 256u);
  EXPECT_EQ(exact->next_cursor, std::nullopt);

  auto odd = store::messages_after(*store_, 290, std::string("task-odd"), 10);
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(ids_of(odd->messages), (std::vector<std::string>{"m291", "m293", "m295", "m297", "m299"}));

  EXPECT_EQ(store::messages_after(*store_, std::nullopt, std::nullopt, 0).error(), Kind::InvalidInput);
  EXPECT_EQ(store::messages_after(*store_, std::nullopt, std::nullopt, 257).error(), Kind::InvalidInput);
  EXPECT_EQ(store::messages_after(*store_, -1, std::nullopt, 10).error(), Kind::InvalidInput);
}

TEST_F(MessagesTest, QueueReadsPerRecipientTargetRunAndDelivery) {
  auto plain = message("plain");
  auto for_run = message("for-run");
  for_run.target_run = "run-1";
  auto lab_for_run = message("lab-for-run");
  lab_for_run.author = lab_state::MessageRole::lab;
  lab_for_run.kind = lab_state::ChatMessageKind::status;
  lab_for_run.target_run = "run-1";
  auto task_text = message("task-text");
  task_text.task_id = "task-1";
  auto outbox_text = message("outbox-text");
  outbox_text.source_outbox = 7;
  auto other = message("other-recipient", "exec");
  auto taken = message("taken");
  auto done = message("done");
  auto failed = message("failed");
  for (const auto& m : {plain, for_run, lab_for_run, task_text, outbox_text, other, taken, done, failed}) stored(m);
  set_delivery("taken", lab_state::MessageDelivery::writing, "turn-1");
  set_delivery("done", lab_state::MessageDelivery::processed, "turn-1");
  set_delivery("failed", lab_state::MessageDelivery::failed, "turn-1");

  EXPECT_TRUE(store::has_queued_for_run(*store_, "coord", std::nullopt).value());
  EXPECT_TRUE(store::has_queued_for_run(*store_, "coord", std::string("run-1")).value());
  EXPECT_FALSE(store::has_queued_for_run(*store_, "coord", std::string("run-2")).value());
  EXPECT_FALSE(store::has_queued_for_run(*store_, "nobody", std::nullopt).value());

  EXPECT_EQ(ids_of(store::queued_for_run(*store_, "coord", std::nullopt, std::nullopt, 10).value()),
            (std::vector<std::string>{"plain", "task-text", "outbox-text"}));
  EXPECT_EQ(ids_of(store::queued_for_run(*store_, "coord", std::string("run-1"), std::nullopt, 10).value()),
            (std::vector<std::string>{"for-run", "lab-for-run"}));
  const auto after_plain = static_cast<std::int64_t>(store::read_message(*store_, "plain")->sequence);
  EXPECT_EQ(ids_of(store::queued_for_run(*store_, "coord", std::nullopt, after_plain, 1).value()),
            (std::vector<std::string>{"task-text"}));
  EXPECT_EQ(store::queued_for_run(*store_, "coord", std::nullopt, std::nullopt, 0).error(), Kind::InvalidInput);
  EXPECT_EQ(store::queued_for_run(*store_, "coord", std::nullopt, -1, 1).error(), Kind::InvalidInput);

  const auto bounds = store::queued_run_input_bounds(*store_, "coord", "run-1").value();
  ASSERT_TRUE(bounds.has_value());
  EXPECT_EQ(bounds->lowest_seq, static_cast<std::int64_t>(store::read_message(*store_, "for-run")->sequence));
  EXPECT_TRUE(bounds->has_user_text);
  set_delivery("for-run", lab_state::MessageDelivery::writing, "turn-2");
  const auto lab_only = store::queued_run_input_bounds(*store_, "coord", "run-1").value();
  ASSERT_TRUE(lab_only.has_value());
  EXPECT_FALSE(lab_only->has_user_text);
  EXPECT_EQ(store::queued_run_input_bounds(*store_, "coord", "run-2").value(), std::nullopt);

  EXPECT_EQ(ids_of(store::queued_user_texts(*store_, "coord").value()), (std::vector<std::string>{"plain"}));
  EXPECT_EQ(ids_of(store::pending_direct_messages(*store_, "coord").value()),
            (std::vector<std::string>{"plain", "task-text", "outbox-text", "taken"}));

  EXPECT_EQ(store::message_delivery(*store_, "taken").value(), "writing");
  EXPECT_EQ(store::message_delivery(*store_, "none").value(), std::nullopt);
  EXPECT_EQ(store::message_delivery(*store_, " ").error(), Kind::InvalidInput);
}

TEST_F(MessagesTest, QueuedUserTextsStopAtSixteen) {
  for (int i = 0; i < 20; ++i) stored(message("u" + std::to_string(i)));
  const auto texts = store::queued_user_texts(*store_, "coord").value();
  ASSERT_EQ(texts.size(), 16u);
  EXPECT_EQ(texts.front().id, "u0");
  EXPECT_EQ(texts.back().id, "u15");
}

TEST_F(MessagesTest, ResourcesNoticeOfTheRun) {
  auto notice = [](std::string id, std::string run) {
    auto m = message(std::move(id));
    m.author = lab_state::MessageRole::lab;
    m.kind = lab_state::ChatMessageKind::status;
    m.task_id = "task-1";
    m.run_id = run;
    m.target_run = run;
    return m;
  };
  stored(notice("a-resources", "run-1"));
  stored(notice("b-resources", "run-1"));
  stored(notice("c-resources", "run-2"));
  stored(notice("not-a-notice", "run-1"));
  set_delivery("b-resources", lab_state::MessageDelivery::accepted, "turn-1");

  EXPECT_EQ(store::resources_notice_delivery(*store_, "task-1", "run-1").value(), "accepted");
  EXPECT_EQ(store::resources_notice_delivery(*store_, "task-1", "run-3").value(), std::nullopt);
  // No length limit, but the text check.
  EXPECT_EQ(store::resources_notice_delivery(*store_, std::string(600, 't'), "run-1").value(), std::nullopt);
  for (const auto& [task, run] : {std::pair{"", "run-1"}, std::pair{"task-1", " "}, std::pair{"t\x01", "run-1"}}) {
    EXPECT_EQ(store::resources_notice_delivery(*store_, task, run).error(), Kind::InvalidInput) << task << run;
  }
}

TEST_F(MessagesTest, AnswerCommandsAndSendsWithoutTheirMessage) {
  auto journal = [&](const std::string& id, const std::string& request) {
    ASSERT_TRUE(store_->connection.execute("INSERT INTO lab_commands(id,request) VALUES(?1,?2)", id, request));
  };
  EXPECT_FALSE(store::has_unrecorded_sends(*store_).value());
  journal("z-user", R"([null,["answer","q1","yes",null]])");
  journal("a-coord", R"([null,["answer","q1","yes","coord-1"]])");
  journal("b-user", R"([null,["answer","q1","yes",null]])");
  journal("other", R"([3,["control","paused"]])");

  // The earliest recorded, not the lowest id.
  EXPECT_EQ(store::find_answer_command(*store_, "q1", "yes", std::nullopt).value(), "z-user");
  EXPECT_EQ(store::find_answer_command(*store_, "q1", "yes", std::string("coord-1")).value(), "a-coord");
  EXPECT_EQ(store::find_answer_command(*store_, "q1", "no", std::nullopt).value(), std::nullopt);

  EXPECT_TRUE(store::has_unrecorded_sends(*store_).value());
  for (const char* id : {"z-user", "a-coord", "b-user"}) stored(message(id));
  EXPECT_FALSE(store::has_unrecorded_sends(*store_).value());
  journal("send-1", R"([4,["send","hi"]])");
  EXPECT_TRUE(store::has_unrecorded_sends(*store_).value());
  stored(message("send-1"));
  EXPECT_FALSE(store::has_unrecorded_sends(*store_).value());
}

TEST_F(MessagesTest, UpsertOfAnUnknownIdAppends) {
  stored(message("m0"));
  ASSERT_TRUE(store::upsert_message(*store_, message("m1"), true, references_, clock_).has_value());
  EXPECT_EQ(store::read_message(*store_, "m1")->sequence, 2u);
  EXPECT_EQ(store::read_message(*store_, "m1")->text, "hello");
}

TEST_F(MessagesTest, UpsertReplacesOrExtendsTheText) {
  stored(message("m1"));
  auto more = message("m1");
  more.text = " world";
  ASSERT_TRUE(store::upsert_message(*store_, more, true, references_, clock_).has_value());
  EXPECT_EQ(store::read_message(*store_, "m1")->text, "hello world");
  EXPECT_EQ(std::get<2>(message_row("m1")), 2);

  more.text = "replaced";
  ASSERT_TRUE(store::upsert_message(*store_, more, false, references_, clock_).has_value());
  EXPECT_EQ(store::read_message(*store_, "m1")->text, "replaced");
  EXPECT_EQ(counter("order"), 1);

  more.text = std::string(store::kMaxMessageTextBytes - 8, 'x');
  EXPECT_TRUE(store::upsert_message(*store_, more, true, references_, clock_).has_value());
  more.text = "x";
  const auto before = message_row("m1");
  EXPECT_EQ(store::upsert_message(*store_, more, true, references_, clock_).error(), Kind::InvalidInput);
  EXPECT_EQ(message_row("m1"), before);
}

TEST_F(MessagesTest, UpsertRefusesAnotherAuthorOrTurn) {
  stored(message("m1"));
  set_delivery("m1", lab_state::MessageDelivery::writing, "turn-1");
  const auto before = message_row("m1");

  auto other_author = message("m1");
  other_author.turn_id = "turn-1";
  other_author.author = lab_state::MessageRole::coordinator;
  auto other_turn = message("m1");
  other_turn.turn_id = "turn-2";
  auto no_turn = message("m1");
  for (const auto& m : {other_author, other_turn, no_turn}) {
    EXPECT_EQ(store::upsert_message(*store_, m, false, references_, clock_).error(), Kind::IdempotencyConflict);
  }
  EXPECT_EQ(message_row("m1"), before);
}

// A buffered writer's copy from before the turn took the message must not
// put it back in the queue; the columns follow the record it writes.
TEST_F(MessagesTest, UpsertKeepsTheStoredDeliveryAndColumnsAgreeWithTheRecord) {
  stored(message("m1"));
  set_delivery("m1", lab_state::MessageDelivery::writing, "turn-1");

  auto stale = message("m1", "exec");
  stale.turn_id = "turn-1";
  stale.delivery = lab_state::MessageDelivery::queued;
  stale.kind = lab_state::ChatMessageKind::status;
  stale.task_id = "task-9";
  ASSERT_TRUE(store::upsert_message(*store_, stale, false, references_, clock_).has_value());

  const auto record = message_record("m1");
  EXPECT_EQ(record.delivery, lab_state::MessageDelivery::writing);
  EXPECT_EQ(record.kind, lab_state::ChatMessageKind::status);
  EXPECT_EQ(record.recipient, "exec");
  EXPECT_EQ(record.sequence, 0u);
  const auto [delivery, recipient, task] =
      store_->connection
          .query_one<std::string, std::optional<std::string>, std::optional<std::string>>(
              "SELECT delivery,recipient,task FROM messages WHERE id='m1'")
          .value();
  EXPECT_EQ(delivery, "writing");
  EXPECT_EQ(recipient, "exec");
  EXPECT_EQ(task, "task-9");
  EXPECT_TRUE(store::queued_for_run(*store_, "exec", std::nullopt, std::nullopt, 10)->empty());
}

// The store's own reading of the references kept beside a message.
TEST_F(MessagesTest, StoredReferencesDecideTheReplay) {
  store::StoredMessageReferences references;
  for (const char* id : {"plain", "excerpts-only", "mentions", "broken"}) stored(message(id));
  auto keep = [&](const std::string& id, const std::string& record) {
    ASSERT_TRUE(store_->connection.execute("INSERT INTO message_references(message_id,record) VALUES(?1,?2)", id,
                                           record));
  };
  lab_state::ResolvedMessageReferences excerpts_only;
  excerpts_only.excerpts = {"quoted"};
  keep("excerpts-only", korvelin::json::to_text(excerpts_only));
  lab_state::ResolvedMessageReferences mentions;
  mentions.references.member_refs = {lab_state::MemberMention{"exec-1", "Executor"}};
  keep("mentions", korvelin::json::to_text(mentions));
  keep("broken", R"({"references":{"unknown":[]},"excerpts":[]})");

  auto repeat = [&](const char* id) { return store::append_message_tx(*store_, message(id), references, clock_); };
  EXPECT_TRUE(repeat("plain").has_value());
  EXPECT_TRUE(repeat("excerpts-only").has_value());
  EXPECT_EQ(repeat("mentions").error(), Kind::IdempotencyConflict);
  EXPECT_EQ(repeat("broken").error(), Kind::CorruptStore);
}

}  // namespace
