#pragma once
// The system folder dialog, shown by the service on the workbench's behalf.
// The workbench starts a request under an id of its own, the dialog runs on a
// thread of its own, and the outcome reaches the workbench as an "operation"
// event or through the request's status. One dialog at a time; the last 64
// requests are kept. Once the service begins to stop, the open request is
// cancelled, no dialog is started again, and a dialog still on screen is
// left alone: its outcome is dropped.
#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "korvelin-support/json/record.hpp"
#include "korvelin-support/poisonable.hpp"
#include "korvelin-support/watched_flag.hpp"
#include "korvelin-web/service/error.hpp"

namespace korvelin::web::service {
class EventHub;
}

namespace korvelin::web::service::directory_picker {

enum class PickerState : std::uint8_t { Pending, Selected, Cancelled, Failed };
const json::Words& describe(json::of<PickerState>);

struct PickerRequest {
  std::string request_id;
  PickerState state = PickerState::Pending;
  std::optional<std::string> directory;  // only when selected
  std::optional<std::string> message;    // only when failed, or cancelled by a stop
  bool operator==(const PickerRequest&) const = default;
};
const json::Record& describe(json::of<PickerRequest>);

// The body of the start route.
struct StartRequest {
  std::string request_id;
  bool operator==(const StartRequest&) const = default;
};
const json::Record& describe(json::of<StartRequest>);

// The answer of GET /api/v1/directory-picker.
struct PickerSupport {
  bool supported = false;
  bool operator==(const PickerSupport&) const = default;
};
const json::Record& describe(json::of<PickerSupport>);

inline constexpr std::string_view kCannotOpen = "无法打开目录选择。请重试，或输入目录路径。";
inline constexpr std::string_view kChosenUnavailable = "所选目录已不可用。请重新选择，或输入目录路径。";
inline constexpr std::string_view kCancelledByStop = "服务正在退出，本次目录选择已取消。";

inline constexpr std::size_t kKeptRequests = 64;
// The largest start body.
inline constexpr std::size_t kBodyLimit = 1'024;
inline constexpr std::string_view kDialogTitle = "选择目录 — Korvelin";

// A failure that the dialog reports, by the message it earns.
enum class DialogFailure : std::uint8_t { CannotOpen, ChosenUnavailable };

// The folder dialog: whether this machine can show one, and showing it
// (blocking until it closes): a chosen path, nothing when it was closed
// without a choice, or a failure.
class FolderDialog {
 public:
  virtual ~FolderDialog() = default;
  virtual bool available() = 0;
  virtual std::expected<std::optional<std::filesystem::path>, DialogFailure> pick_folder() = 0;
};

// 1 to 128 bytes of ASCII letters, digits, "_" and "-".
bool is_valid_request_id(std::string_view id);

class DirectoryPicker : public std::enable_shared_from_this<DirectoryPicker> {
 public:
  DirectoryPicker(std::shared_ptr<FolderDialog> dialog, support::WatchedFlag stop_signal)
      : dialog_(std::move(dialog)), stop_signal_(std::move(stop_signal)) {}

  FolderDialog& dialog() { return *dialog_; }

  // Sets the event hub once; until then nothing is published.
  void attach_events(std::shared_ptr<EventHub> hub);

  std::expected<PickerRequest, ServiceError> pick(const StartRequest& start);
  std::expected<PickerRequest, ServiceError> status(std::string_view request_id);
  // Cancels the open request, if any, and starts no dialog from then on.
  void cancel_for_shutdown();

  // Records a dialog's outcome for the open request; an outcome for any
  // other request, or after the stop, is dropped.
  void complete(const std::string& request_id,
                const std::expected<std::optional<std::filesystem::path>, DialogFailure>& outcome);

  void poison_for_test() { state_.poison(); }

 private:
  struct State {
    std::deque<PickerRequest> kept;  // oldest first
    std::optional<std::string> active;
    bool stopping = false;
  };
  using Locked = support::Poisonable<State>::Locked;

  // Takes the lock and applies a raised stop signal first.
  std::expected<Locked, ServiceError> lock();
  void stop_locked(State& state);
  void publish(const PickerRequest& request);
  // False when no thread could be started.
  bool start_dialog_thread(const std::string& request_id);

  std::shared_ptr<FolderDialog> dialog_;
  support::WatchedFlag stop_signal_;
  std::atomic<std::shared_ptr<EventHub>> hub_;
  support::Poisonable<State> state_;
};

// The service's one picker; `dialog` none: the system folder dialog.
std::shared_ptr<DirectoryPicker> create(std::shared_ptr<FolderDialog> dialog, support::WatchedFlag stop_signal);

}  // namespace korvelin::web::service::directory_picker
