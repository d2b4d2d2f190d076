#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

#include "korvelin-support/json/record.hpp"
#include "korvelin-support/json/value.hpp"
#include "korvelin-web/routes/errors.hpp"
#include "korvelin-web/service/directory_picker.hpp"
#include "korvelin-web/service/event_hub.hpp"
#include "korvelin-web/tests/server_test_support.hpp"

namespace korvelin::web::service::directory_picker {
namespace {

using Outcome = std::expected<std::optional<std::filesystem::path>, DialogFailure>;
using testing::TempDir;

// A dialog that stays open until the test closes it with an outcome.
class ScriptedDialog final : public FolderDialog {
 public:
  bool supported = true;

  bool available() override { return supported; }
  Outcome pick_folder() override {
    std::unique_lock lock(mutex_);
    ++opened_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !outcomes_.empty(); });
    auto next = std::move(outcomes_.front());
    outcomes_.pop_front();
    if (std::holds_alternative<std::monostate>(next)) throw std::runtime_error("dialog broke");
    return std::get<Outcome>(next);
  }

  // Closes the open dialog (or the next one) with `outcome`.
  void close_with(Outcome outcome) { push(std::move(outcome)); }
  void break_down() { push(std::monostate{}); }
  // Waits until `count` dialogs have been opened.
  bool wait_opened(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return opened_ >= count; });
  }
  int opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  void push(std::variant<std::monostate, Outcome> next) {
    std::lock_guard lock(mutex_);
    outcomes_.push_back(std::move(next));
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::variant<std::monostate, Outcome>> outcomes_;
  int opened_ = 0;
};

// Waits (with a deadline) until the request leaves "pending".
PickerRequest settled(DirectoryPicker& picker, const std::string& id) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    auto request = picker.status(id);
    if (!request || request->state != PickerState::Pending || std::chrono::steady_clock::now() > deadline) {
      return request.value_or(PickerRequest{});
    }
    std::this_thread::yield();
  }
}

// The state word, or the API code that the routes answer for the failure.
std::string code_of(const std::expected<PickerRequest, ServiceError>& result) {
  return result ? std::string(json::word(result->state)) : std::string(routes::from_service_error(result.error()).code);
}

class Picker : public ::testing::Test {
 protected:
  ~Picker() override {
    // Lets every dialog thread that is still open finish.
    for (int i = 0; i < 4; ++i) dialog_->close_with(std::nullopt);
  }
  std::shared_ptr<ScriptedDialog> dialog_ = std::make_shared<ScriptedDialog>();
  support::WatchedFlag stop_;
  std::shared_ptr<DirectoryPicker> picker_ = create(dialog_, stop_);
};

TEST_F(Picker, RequestIdRule) {
  dialog_->supported = false;  // a well-formed id goes on to the next check
  struct Row {
    std::string id;
    std::string code;
  };
  const Row rows[] = {
      {std::string(128, 'a'), "directory_picker_unsupported"},
      {"A-z_09", "directory_picker_unsupported"},
      {std::string(129, 'a'), "invalid_request"},
      {"", "invalid_request"},
      {"a b", "invalid_request"},
      {"a.b", "invalid_request"},
      {"caf\xC3\xA9", "invalid_request"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(code_of(picker_->pick({row.id})), row.code);
    EXPECT_EQ(code_of(picker_->status(row.id)), row.code == "invalid_request" ? "invalid_request" : "not_found");
  }
}

TEST_F(Picker, OneDialogAtATime) {
  ASSERT_EQ(code_of(picker_->pick({"first"})), "pending");
  ASSERT_TRUE(dialog_->wait_opened(1));
  EXPECT_EQ(picker_->pick({"second"}).error(), ServiceError::PickerBusy);
  EXPECT_EQ(code_of(picker_->pick({"first"})), "pending");  // the same id again opens nothing
  EXPECT_EQ(code_of(picker_->status("second")), "not_found");

  TempDir chosen;
  dialog_->close_with(chosen.path());
  const PickerRequest done = settled(*picker_, "first");
  EXPECT_EQ(done, (PickerRequest{"first", PickerState::Selected, chosen.path().native(), std::nullopt}));
  // A start with the id of a finished request answers its final state.
  EXPECT_EQ(picker_->pick({"first"}), done);
  EXPECT_EQ(dialog_->opened(), 1);
}

TEST_F(Picker, DialogOutcomes) {
  TempDir folder;
  TempDir links;
  const auto link = links.path() / "link";
  struct Row {
    const char* what;
    std::function<void(ScriptedDialog&)> close;
    PickerState state;
    std::optional<std::string> directory;
    std::optional<std::string_view> message;
  };
  const Row rows[] = {
      {"a folder", [&](auto& d) { d.close_with(folder.path()); }, PickerState::Selected, folder.path().native(),
       std::nullopt},
      {"a link to a folder",
       [&](auto& d) {
         std::filesystem::create_directory_symlink(folder.path(), link);
         d.close_with(link);
       },
       PickerState::Selected, link.native(), std::nullopt},
      {"no choice", [](auto& d) { d.close_with(std::nullopt); }, PickerState::Cancelled, std::nullopt, std::nullopt},
      {"a relative path", [](auto& d) { d.close_with(std::filesystem::path("relative/dir")); }, PickerState::Failed,
       std::nullopt, kChosenUnavailable},
      {"a missing folder", [&](auto& d) { d.close_with(folder.path() / "gone"); }, PickerState::Failed, std::nullopt,
       kChosenUnavailable},
      {"a file", [&](auto& d) {
         testing::write_file(folder.path() / "file.txt", "x");
         d.close_with(folder.path() / "file.txt");
       },
       PickerState::Failed, std::nullopt, kChosenUnavailable},
      {"a path that is not UTF-8", [](auto& d) { d.close_with(std::filesystem::path("/tmp/\xFF")); },
       PickerState::Failed, std::nullopt, kChosenUnavailable},
      {"a dialog that cannot open", [](auto& d) { d.close_with(std::unexpected(DialogFailure::CannotOpen)); },
       PickerState::Failed, std::nullopt, kCannotOpen},
      {"a choice the dialog calls unusable",
       [](auto& d) { d.close_with(std::unexpected(DialogFailure::ChosenUnavailable)); }, PickerState::Failed,
       std::nullopt, kChosenUnavailable},
      {"a dialog that breaks down", [](auto& d) { d.break_down(); }, PickerState::Failed, std::nullopt, kCannotOpen},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string id = "r" + std::to_string(++n);
    ASSERT_EQ(code_of(picker_->pick({id})), "pending");
    ASSERT_TRUE(dialog_->wait_opened(n));
    row.close(*dialog_);
    const PickerRequest done = settled(*picker_, id);
    EXPECT_EQ(done.state, row.state);
    EXPECT_EQ(done.directory, row.directory);
    EXPECT_EQ(done.message, row.message ? std::optional<std::string>(*row.message) : std::nullopt);
  }
}

TEST_F(Picker, KeepsTheLast64Requests) {
  for (int i = 0; i < 65; ++i) {
    const std::string id = "id-" + std::to_string(i);
    ASSERT_EQ(code_of(picker_->pick({id})), "pending");
    dialog_->close_with(std::nullopt);
    ASSERT_EQ(settled(*picker_, id).state, PickerState::Cancelled);
  }
  EXPECT_EQ(code_of(picker_->status("id-0")), "not_found");
  EXPECT_EQ(code_of(picker_->status("id-1")), "cancelled");
}

TEST_F(Picker, StopCancelsTheOpenRequestAndRefusesNewOnes) {
  auto hub = std::make_shared<EventHub>();
  picker_->attach_events(hub);
  ASSERT_EQ(code_of(picker_->pick({"open"})), "pending");
  ASSERT_TRUE(dialog_->wait_opened(1));

  stop_.set();
  const auto cancelled = picker_->status("open");
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_EQ(*cancelled, (PickerRequest{"open", PickerState::Cancelled, std::nullopt, std::string(kCancelledByStop)}));
  EXPECT_EQ(picker_->pick({"later"}).error(), ServiceError::PickerStopping);

  // The dialog still on screen is chosen from after all: nothing changes.
  TempDir chosen;
  dialog_->close_with(chosen.path());
  picker_->complete("open", chosen.path());
  EXPECT_EQ(picker_->status("open"), cancelled);

  const auto events = std::get<std::vector<ServiceEvent>>(hub->events_after(0));
  ASSERT_EQ(events.size(), 1u);  // folded by request: the newest state
  EXPECT_EQ(events[0].kind, "operation");
  EXPECT_EQ(events[0].key, "directory_picker:open");
  EXPECT_EQ(json::dump(events[0].payload), R"({"id":"open","kind":"directory_picker","state":"cancelled"})");
}

TEST_F(Picker, ShutdownCancelsWithoutTheSignal) {
  ASSERT_EQ(code_of(picker_->pick({"open"})), "pending");
  picker_->cancel_for_shutdown();
  EXPECT_EQ(picker_->status("open")->message, std::string(kCancelledByStop));
  EXPECT_EQ(picker_->pick({"open"})->state, PickerState::Cancelled);  // kept requests are still answered
  EXPECT_EQ(picker_->pick({"other"}).error(), ServiceError::PickerStopping);
}

TEST_F(Picker, EventsFollowEachRequest) {
  auto hub = std::make_shared<EventHub>();
  picker_->attach_events(hub);
  picker_->attach_events(std::make_shared<EventHub>());  // a second hub is ignored
  ASSERT_EQ(code_of(picker_->pick({"a"})), "pending");
  auto events = std::get<std::vector<ServiceEvent>>(hub->events_after(0));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(json::dump(events[0].payload), R"({"id":"a","kind":"directory_picker","state":"pending"})");
  const std::uint64_t seen = events[0].seq;
  dialog_->close_with(std::nullopt);
  settled(*picker_, "a");
  events = std::get<std::vector<ServiceEvent>>(hub->events_after(seen));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(json::dump(events[0].payload), R"({"id":"a","kind":"directory_picker","state":"cancelled"})");
}

TEST_F(Picker, PoisonedLock) {
  picker_->poison_for_test();
  EXPECT_EQ(code_of(picker_->pick({"a"})), "storage_error");
  EXPECT_EQ(code_of(picker_->status("a")), "storage_error");
  picker_->cancel_for_shutdown();  // ends without effect
}

TEST(PickerRecords, WrittenForms) {
  EXPECT_EQ(json::to_text(PickerRequest{"a-1", PickerState::Pending, std::nullopt, std::nullopt}),
            R"({"request_id":"a-1","state":"pending","directory":null,"message":null})");
  EXPECT_EQ(json::to_text(PickerRequest{"a-1", PickerState::Failed, std::nullopt, std::string(kCannotOpen)}),
            R"({"request_id":"a-1","state":"failed","directory":null,"message":"无法打开目录选择。请重试，或输入目录路径。"})");
  EXPECT_EQ(json::to_text(PickerSupport{true}), R"({"supported":true})");
}

}  // namespace
}  // namespace korvelin::web::service::directory_picker
